#!/usr/bin/env bash
# Checks that every C++ source and header of src/, tests/, bench/ and fuzz/ stands as
# .clang-format has it, with clang-format 14, the version the tree is formatted with
# (another version formats some lines otherwise). Skips (status 77) without it.
#   tests/tools/check-format.sh [SOURCE_DIR]
set -euo pipefail
source=$(realpath "${1:-$(dirname "$0")/../..}")
format=
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1 &&
    [[ "$("$candidate" --version)" =~ version\ 14\. ]]; then
    format=$candidate
    break
  fi
done
[ -n "$format" ] || { echo "SKIP: clang-format 14 is missing"; exit 77; }
cd "$source"
mapfile -t files < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no source files under $source" >&2; exit 1; }
if ! "$format" --dry-run --Werror "${files[@]}"; then
  echo "FAIL: the lines above are not as .clang-format has them (clang-format -i FILE mends them)" >&2
  exit 1
fi
echo "formatted as .clang-format has it: ${#files[@]} files"
