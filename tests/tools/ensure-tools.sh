#!/usr/bin/env bash
# Installs what the tests need beyond the machine image, when it is missing: GoogleTest,
# tmux for the end-to-end tests, valgrind, clang with its sanitizer and fuzzer runtimes
# for the checked builds, lintian for the check of the package, and clang-format 14 for
# the check of the format.
set -euo pipefail
missing=()
[ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v tmux >/dev/null 2>&1 || missing+=(tmux)
command -v valgrind >/dev/null 2>&1 || missing+=(valgrind)
command -v lintian >/dev/null 2>&1 || missing+=(lintian)
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
# The tree is formatted with clang-format 14: another version formats some lines otherwise.
command -v clang-format-14 >/dev/null 2>&1 || missing+=(clang-format-14)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
  missing+=(libclang-rt-dev)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "tests need: ${missing[*]} (install them, or run as root to have them installed)" >&2
    exit 1
  fi
  echo "installing ${missing[*]}" >&2
  apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
