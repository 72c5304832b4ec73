#!/usr/bin/env bash
# Builds the whole project with ThreadSanitizer and runs the unit tests (several start the
# line loop's threads in-process: the ring, the line loop, the run flow) and the scripted
# and terminal end-to-end tests, which run the program built the same way. Any report of
# a data race fails the run.
#   tests/tools/threads.sh [BUILD_DIR]      (default build-tsan)
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/tools/sanitized.sh
build=${1:-build-tsan}
sanitized_build "$build" -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
make_report_dir tsan
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
sanitized_tests "$build" "thread sanitizer" -L 'unit|e2e'
