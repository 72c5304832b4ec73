#!/usr/bin/env bash
# Runs the benchmark built in the given build directory (make bench builds build-bench).
# BENCH_MB sets the size of each corpus in megabytes (100 by default), BENCH_RUNS the runs
# of which each figure is the median (5).
set -euo pipefail
build="${1:-build-bench}"
work="$(mktemp -d "${TMPDIR:-/tmp}/scrivlet-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The program itself, for the rows of it in a pipeline.
SCRIVLET_PROGRAM="$build/scrivlet" "$build/bench/scrivlet_bench" "$build/bench/scrivlet_bench_filter" "$work" "${BENCH_MB:-100}"
