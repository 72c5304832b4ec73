#!/usr/bin/env bash
# Builds the tests of the line loop on several threads, and of the ring its threads meet
# at, with ThreadSanitizer and runs them.
# Any report of a data race fails the run.
#   tests/tools/threads.sh [BUILD_DIR]      (default build-tsan)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-tsan}
jobs=${JOBS:-$(nproc)}
tests/tools/ensure-tools.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" -j "$jobs" --target filter_test ring_test >"$build/build.log" 2>&1 ||
  { cat "$build/build.log" >&2; exit 1; }
echo "thread sanitizer build: running the tests of the line loop and its ring"
for test in ring_test filter_test; do
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" "$build/tests/$test" --gtest_brief=1
done
