#!/usr/bin/env bash
# Builds the whole project with ThreadSanitizer and runs the unit tests (several start the
# line loop's threads in-process: the ring, the line loop, the run flow) and the scripted
# and terminal end-to-end tests, which run the program built the same way. Any report of
# a data race fails the run.
#   tests/tools/threads.sh [BUILD_DIR]      (default build-tsan)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-tsan}
jobs=${JOBS:-$(nproc)}
tests/tools/ensure-tools.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
mkdir -p "$build"
cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }

# Reports go to files (and stop the process), so that a report in a program that a test
# runs, whose end the test might not look at closely, still fails the run.
reports=$(mktemp -d "${TMPDIR:-/tmp}/scrivlet-tsan.XXXXXX")
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
status=0
echo "thread sanitizer build: running the unit and end-to-end tests"
(cd "$build" && ctest --output-on-failure -j "$jobs" -L 'unit|e2e') || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "thread sanitizer reports:" >&2
  for report in "$reports"/*; do
    echo "--- $report" >&2
    cat "$report" >&2
  done
  status=1
fi
exit "$status"
