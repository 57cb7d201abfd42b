// The device list's fix hint, fitted to how the program is installed.
#include "app/UdevHint.hpp"

#include <system_error>

namespace velmora {

std::string udevFixHint(const std::string& appFolder, const std::filesystem::path& packagedRule) {
  std::error_code error;  // a rule folder that cannot be read counts as no rule
  if (std::filesystem::exists(packagedRule, error)) {
    return "the package's udev rule is installed: plug the instrument in again (udevadm info --query=property "
           "--name=/dev/bus/usb/BBB/DDD shows TAGS=…uaccess… when it is in force)";
  }
  return "sudo " + appFolder + "udev/install-udev-rule.sh";
}

}  // namespace velmora
