#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then
# configures and builds one build folder. Sourced by run.sh and test.sh.
#   setup.sh run   -> build/       (optimised program)
#   setup.sh test  -> build-test/  (sanitizers, warnings as errors, fuzzers)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-run}"

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev
  libftdi1-dev libusb-1.0-0-dev
  libx11-dev
  fonts-dejavu-core fonts-liberation2
)
if [ "$kind" = test ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format xvfb xauth openbox xdotool x11-utils locales
             qt6-wayland weston xwayland python3-pyvisa python3-pyvisa-py lintian dpkg-dev fakeroot file lxi-tools python3-pymeasure socat desktop-file-utils
             python3-pyatspi at-spi2-core dbus-daemon fonts-droid-fallback
             prometheus)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "$kind" = test ]; then
  # Makes a UTF-8 locale (de_DE, ja_JP) when the system lacks it.
  ensure_locale() {
    locale -a 2>/dev/null | grep -qi "^$1\.utf-\?8$" && return 0
    echo "Generating the $1.UTF-8 locale"
    local sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    if [ -f /etc/locale.gen ]; then
      "${sudo_cmd[@]}" sed -i "s/^# *$1.UTF-8 UTF-8/$1.UTF-8 UTF-8/" /etc/locale.gen
      grep -q "^$1.UTF-8 UTF-8" /etc/locale.gen || echo "$1.UTF-8 UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
      "${sudo_cmd[@]}" locale-gen >/dev/null
    else
      "${sudo_cmd[@]}" localedef -i "$1" -f UTF-8 "$1.UTF-8"
    fi
  }
  # A comma-decimal locale, so that number parsing is tested against it.
  ensure_locale de_DE
  # The Japanese locale, whose fallback font (fonts-droid-fallback) has tall
  # lines, so that the chart's axis labels are tested against it.
  ensure_locale ja_JP
  builddir="$here/build-test"
  cfg=(-DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON -DVELMORA_FUZZ=ON)
else
  builddir="$here/build"
  cfg=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF)
fi

if [ ! -f "$builddir/build.ninja" ]; then
  cmake -S "$here" -B "$builddir" -G Ninja "${cfg[@]}"
fi
cmake --build "$builddir" --parallel "$(nproc)"
