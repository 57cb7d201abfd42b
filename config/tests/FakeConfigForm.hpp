// A window for configuration tests: its geometry (twips) and visibility are
// plain fields that the configuration file reads and sets.
#pragma once

#include <cstdint>

#include "config/ConfigWindows.hpp"

namespace velmora::testing {

struct FakeConfigForm : ConfigForm {
  std::int32_t top = 0, left = 0, height = 0, width = 0;
  bool visible = false;
  std::int32_t Top() const override { return top; }
  std::int32_t Left() const override { return left; }
  std::int32_t Height() const override { return height; }
  std::int32_t Width() const override { return width; }
  bool Visible() const override { return visible; }
  void setTop(std::int32_t v) override { top = v; }
  void setLeft(std::int32_t v) override { left = v; }
  void setHeight(std::int32_t v) override { height = v; }
  void setWidth(std::int32_t v) override { width = v; }
  void show() override { visible = true; }
  void hide() override { visible = false; }
};

}  // namespace velmora::testing
