// The fix the device list gives for an instrument the user may not open.
// Depends on the standard library only.
#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// Where the Debian package puts the udev rule.
inline constexpr const char* kPackagedUdevRule = "/usr/lib/udev/rules.d/60-velmora.rules";

// The device list's fix for an instrument the user may not open: with the
// package's rule installed, plugging it in again (never a second copy of the
// rule, which would override the packaged one and outlive the package);
// otherwise the rule installer in the program's folder (appFolder ends in "/").
std::string udevFixHint(const std::string& appFolder, const std::filesystem::path& packagedRule = kPackagedUdevRule);

}  // namespace velmora
