#!/bin/sh
# Installs the udev rule beside this script (60-velmora.rules) into
# /etc/udev/rules.d, through sudo when not run as root, and applies it.
# Unplug the instrument and plug it in again afterwards.
# Refuses where the Debian package has installed its own copy of the rule:
# a second one in /etc would override the packaged rule and outlive the package.
# VELMORA_UDEV_ROOT (default /) is the root those two rule folders are found in.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
rule="$here/60-velmora.rules"
root=${VELMORA_UDEV_ROOT:-/}
root=${root%/}
packaged="$root/usr/lib/udev/rules.d/60-velmora.rules"
dest="$root/etc/udev/rules.d/60-velmora.rules"

if [ -e "$packaged" ]; then
  echo "install-udev-rule.sh: the package's udev rule $packaged is already in force; plug the instrument in again" \
    "(udevadm info --query=property --name=/dev/bus/usb/BBB/DDD shows TAGS with uaccess, or check with udevadm test)" >&2
  exit 1
fi
if [ ! -f "$rule" ]; then
  echo "install-udev-rule.sh: $rule not found" >&2
  exit 1
fi
if ! command -v udevadm >/dev/null 2>&1; then
  echo "install-udev-rule.sh: udevadm not found; is udev running on this machine?" >&2
  exit 1
fi

sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=sudo
fi

$sudo_cmd install -D -m 0644 "$rule" "$dest"
$sudo_cmd udevadm control --reload
$sudo_cmd udevadm trigger --subsystem-match=usb
echo "Installed $dest."
echo "Unplug the instrument and plug it in again."
