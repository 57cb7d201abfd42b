// 16-bit flags as the instrument logic uses them: true is -1, false is 0.
// Depends on the standard library only.
#pragma once

#include <cstdint>

namespace velmora {

using Flag = std::int16_t;
inline constexpr Flag kTrue = -1;
inline constexpr Flag kFalse = 0;

constexpr Flag toFlag(bool value) { return value ? kTrue : kFalse; }
constexpr bool isSet(Flag flag) { return flag != kFalse; }

}  // namespace velmora
