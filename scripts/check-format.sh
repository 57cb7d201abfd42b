#!/usr/bin/env bash
# Fails, listing the files, when a C++ source differs from the tree's .clang-format.
# With --fix, formats them in place instead.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
mapfile -d '' files < <(find . -path ./.git -prune -o -path './build*' -prune -o \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -type f -print0)
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("${f#./}")
done
if [ "${#bad[@]}" -gt 0 ]; then
  echo "These files differ from .clang-format (scripts/check-format.sh --fix formats them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "Every C++ file matches .clang-format"
