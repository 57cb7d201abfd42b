#!/bin/sh
# Adds Velmora to the desktop's application menu for the current user: the
# entry points at the program beside this script, wherever the folder lies.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
icons="${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor/scalable/apps"

if [ ! -x "$here/Velmora" ]; then
  echo "install-desktop-entry.sh: $here/Velmora not found" >&2
  exit 1
fi
mkdir -p "$apps" "$icons"
install -m 0644 "$here/velmora.svg" "$icons/velmora.svg"
# Exec and Path with the folder quoted, as the desktop entry format asks.
sed -e "s|^Exec=.*|Exec=\"$here/Velmora\"|" -e "/^Exec=/a Path=$here" "$here/velmora.desktop" > "$apps/velmora.desktop"
chmod 0644 "$apps/velmora.desktop"
echo "Added $apps/velmora.desktop."
