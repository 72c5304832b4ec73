#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the unit and scripted end-to-end tests on that build. Any sanitizer report fails.
#   tests/tools/sanitize.sh [BUILD_DIR]      (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/tools/sanitized.sh
build=${1:-build-asan}
sanitized_build "$build" -DSCRIVLET_SANITIZE=ON
make_report_dir asan
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:print_stacktrace=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
sanitized_tests "$build" sanitizer
