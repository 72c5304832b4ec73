# The steps that sanitize.sh and threads.sh share, to be sourced: a build with clang and a
# sanitizer, and its tests with the sanitizer's reports going to files (a report also
# stops the process), so that a report in a program that a test runs, whose end the test
# might not look at closely, still fails the run.

# sanitized_build BUILD_DIR CMAKE_OPTION...: configures and builds the whole project there,
# with warnings as errors where SCRIVLET_WERROR is ON; the build's output is shown only
# when it fails.
sanitized_build() {
  local build=$1
  shift
  tests/tools/ensure-tools.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DSCRIVLET_WERROR="${SCRIVLET_WERROR:-OFF}" "$@" >/dev/null
  mkdir -p "$build"
  cmake --build "$build" -j "${JOBS:-$(nproc)}" >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }
}

# A fresh directory for the reports, removed at the end: its path in `reports`.
make_report_dir() {
  reports=$(mktemp -d "${TMPDIR:-/tmp}/scrivlet-$1.XXXXXX")
  trap 'rm -rf "$reports"' EXIT
}

# sanitized_tests BUILD_DIR WHAT CTEST_OPTION...: runs the tests there; any report the
# sanitizer wrote is shown and fails the run. Exits with the run's status.
sanitized_tests() {
  local build=$1 what=$2 status=0
  shift 2
  echo "$what build: running the tests"
  (cd "$build" && ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@") || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    echo "$what reports:" >&2
    for report in "$reports"/*; do
      echo "--- $report" >&2
      cat "$report" >&2
    done
    status=1
  fi
  exit "$status"
}
