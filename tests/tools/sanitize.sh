#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the unit and scripted end-to-end tests on that build. Any sanitizer report fails.
#   tests/tools/sanitize.sh [BUILD_DIR]      (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-asan}
jobs=${JOBS:-$(nproc)}
tests/tools/ensure-tools.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DSCRIVLET_SANITIZE=ON >/dev/null
mkdir -p "$build"
cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }

# Reports go to files (and stop the process), so that a report in a program that a test
# runs, whose end the test might not look at closely, still fails the run.
reports=$(mktemp -d "${TMPDIR:-/tmp}/scrivlet-asan.XXXXXX")
trap 'rm -rf "$reports"' EXIT
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:print_stacktrace=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
status=0
echo "sanitizer build: running the tests"
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitizer reports:" >&2
  for report in "$reports"/*; do
    echo "--- $report" >&2
    cat "$report" >&2
  done
  status=1
fi
exit "$status"
