#!/usr/bin/env bash
# Configures the project as on a machine without GoogleTest: the configure step succeeds,
# says that the tests are off, and leaves the program to build and no test.
#   tests/tools/check-no-gtest.sh [CMAKE]
set -euo pipefail
cmake=${1:-cmake}
source=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d "${TMPDIR:-/tmp}/scrivlet-nogtest.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
"$cmake" -S "$source" -B "$work" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/out.log" 2>"$work/err.log" ||
  { cat "$work/out.log" "$work/err.log" >&2; fail "configure failed"; }
grep -q "the tests are off" "$work/err.log" || { cat "$work/err.log" >&2; fail "no word that the tests are off"; }
targets=$("$cmake" --build "$work" --target help)
grep -qx '\.\.\. scrivlet' <<<"$targets" || fail "no target for the program"
if grep -q '_test$' <<<"$targets"; then fail "test targets without GoogleTest"; fi
echo "configured without GoogleTest: the program alone, the tests off"
