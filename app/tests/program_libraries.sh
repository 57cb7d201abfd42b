#!/bin/sh
# The program carries no chart code and needs no Qt Charts, Qt OpenGL or EGL:
# its dynamic section names none of them, and none of the trend window's code
# is linked into it; the chart module beside it is what needs Qt Charts.
#   program_libraries.sh VELMORA MODULE
set -u
program=$1
module=$2

fail() {
  echo "FAIL [program_libraries]: $*" >&2
  exit 1
}

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

libs=$(needed "$program")
[ -n "$libs" ] || fail "readelf found no NEEDED entries in $program"
echo "$libs" | grep -q 'libQt6Widgets' || fail "$program needs no Qt Widgets? $libs"
bad=$(echo "$libs" | grep -E 'Qt6Charts|Qt6OpenGL|libEGL|libGLX|libOpenGL')
[ -z "$bad" ] || fail "$program needs $(echo $bad)"
needed "$module" | grep -q 'libQt6Charts' || fail "$module does not need Qt Charts: $(needed "$module")"

code=$(nm -C --defined-only "$program" | grep -cE 'velmora::Trend(F|Plot)::')
[ "$code" -eq 0 ] || fail "$program holds $code functions of the trend window"
nm -D --defined-only "$module" | grep -q ' velmora_trend_module$' || fail "$module exports no velmora_trend_module"
echo "PASS [program_libraries]"
