#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ into build-fuzz, replays the kept regression
# inputs, and runs every target for a bounded time from a scratch copy of its seed corpus.
#   tests/tools/fuzz.sh [SECONDS]      (default 30 s for each target)
# Findings are copied to build-fuzz/findings/<target>/; any finding fails the run. With
# SCRIVLET_WERROR=ON (as make test runs it) the targets build with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
build=${FUZZ_BUILD:-$PWD/build-fuzz}
jobs=${JOBS:-$(nproc)}
tests/tools/ensure-tools.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DSCRIVLET_FUZZ=ON -DSCRIVLET_TESTS=OFF -DSCRIVLET_WERROR="${SCRIVLET_WERROR:-OFF}" >/dev/null
targets=()
for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$build/build.log" 2>&1 ||
  { cat "$build/build.log" >&2; exit 1; }

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:print_stacktrace=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
work="$build/corpus-work"
rm -rf "$work" && mkdir -p "$work" "$build/findings"

# One target: regressions once each, then the timed run. Its log is kept in the work dir.
run_target() {
  local target=$1 dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  if compgen -G "fuzz/corpus/$target/*" >/dev/null; then cp fuzz/corpus/"$target"/* "$dir/corpus/"; fi
  if compgen -G "fuzz/regressions/$target/*" >/dev/null; then
    "$build/fuzz/$target" -runs=1 fuzz/regressions/"$target"/* >"$dir/log" 2>&1 || return 1
  fi
  local dict=()
  if [ -f "fuzz/$target.dict" ]; then dict=(-dict="$PWD/fuzz/$target.dict"); fi
  (cd "$dir" && TMPDIR="$PWD" "$build/fuzz/$target" -max_total_time="$seconds" -timeout=120 \
     -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 -artifact_prefix=artifacts/ \
     "${dict[@]}" corpus) >>"$dir/log" 2>&1
}

# As many targets at once as there are cores.
pids=()
status=0
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_target "$target" &
  pids+=("$!")
done
passed=0
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    passed=$((passed + 1))
    echo "fuzz $target: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/$target/log" | awk '{print $2}') runs, no finding"
  else
    status=1
    failed=$((failed + 1))
    echo "fuzz $target: FINDING" >&2
    tail -n 60 "$work/$target/log" >&2
    mkdir -p "$build/findings/$target"
    cp "$work/$target"/artifacts/* "$build/findings/$target/" 2>/dev/null || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
exit "$status"
