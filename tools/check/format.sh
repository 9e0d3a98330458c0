#!/usr/bin/env bash
# The layout of the C++ sources: every file as clang-format 14 (Debian 12's) lays it out with the
# repository's .clang-format. Another version lays some constructs out differently, so this check
# uses version 14 only.
#   tools/check/format.sh [root]
# Prints `file:line:column: error: code should be clang-formatted` for each place that differs and
# exits with 1 if there is any. `clang-format-14 -i <file>` mends a file.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"

format=$(command -v clang-format-14 || true)
if [ -z "$format" ]; then
  echo "format: clang-format-14 is missing (Debian package clang-format-14)" >&2
  exit 2
fi

mapfile -t files < <(find src include pal siblings tests bench fuzz examples -type f \
  \( -name '*.hpp' -o -name '*.h' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \) | LC_ALL=C sort)
status=0
report=$("$format" --dry-run --Werror --style=file "${files[@]}" 2>&1) || status=1
# Keep the lines that name a place; clang-format also echoes the source line and a caret.
grep -E '^[^ ].*:[0-9]+:[0-9]+: error: ' <<<"$report" || true
if [ $status -eq 0 ]; then
  echo "format: clean (${#files[@]} files)"
fi
exit $status
