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
# A desktop entry's values hold no control characters (not even escaped, bar
# a few), so a folder named with one cannot be written into it.
case $here in
  *[[:cntrl:]]*)
    echo "install-desktop-entry.sh: the folder name $here holds a control character (a line break, a tab)," \
      "which a menu entry cannot name; rename the folder" >&2
    exit 1
    ;;
esac

# The desktop entry format's escapes. A string value writes \ as \\. Exec is
# a string value too, and beneath that a command line: the program path in
# double quotes with " ` $ \ escaped by a backslash, and % written as %%.
string_value() {
  printf '%s\n' "$1" | sed -e 's/\\/\\\\/g'
}
exec_value() {
  string_value "$(printf '%s\n' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/^/"/' -e 's/$/"/')"
}
exec_line="Exec=$(exec_value "$here/Velmora")"
path_line="Path=$(string_value "$here")"

mkdir -p "$apps" "$icons"
install -m 0644 "$here/velmora.svg" "$icons/velmora.svg"
# The folder goes in as data, never into a sed script, so no character of its
# name can change what is written.
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    Exec=*) printf '%s\n%s\n' "$exec_line" "$path_line" ;;
    Path=*) ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$here/velmora.desktop" >"$apps/velmora.desktop"
chmod 0644 "$apps/velmora.desktop"
echo "Added $apps/velmora.desktop."
