#!/usr/bin/env bash
# Runs the built program under valgrind's memcheck on a few representative scripted runs
# (a normal run, the run-time error stop, a preference error, Esc at the output prompt,
# and without the dialogue: a pipe through -c, a batch with a missing file, --check):
# no memory error and no leak, and each run ends with its usual status.
#   tests/tools/valgrind.sh [BUILD_DIR]      (default build)
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$(realpath "${1:-build}/scrivlet")
tests/tools/ensure-tools.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/scrivlet-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
vg=(valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect
    --errors-for-leak-kinds=definite,indirect --track-origins=yes)
failed=0

# run NAME EXPECTED_STATUS KEYS INI INPUT [ARGUMENT...]: one run in a fresh directory, with
# the arguments given (in.txt when none), the keys as its standard input.
run() {
  local name=$1 expected=$2 keys=$3 ini=$4 input=$5 dir="$work/$1" status=0
  shift 5
  local arguments=("$@")
  [ ${#arguments[@]} -gt 0 ] || arguments=(in.txt)
  mkdir -p "$dir"
  printf '%b' "$ini" >"$dir/scrivlet.ini"
  printf '%b' "$input" >"$dir/in.txt"
  printf '%b' "$keys" >"$dir/keys"
  (cd "$dir" && "${vg[@]}" --log-file=valgrind.log "$program" "${arguments[@]}" <keys >out 2>err) || status=$?
  if [ "$status" -ne "$expected" ] || [ -s "$dir/valgrind.log" ]; then
    echo "valgrind $name: status $status (expected $expected)" >&2
    cat "$dir/valgrind.log" "$dir/err" >&2
    failed=1
  else
    echo "valgrind $name: clean"
  fi
}

rules='[LIGATURES]\nff -200\n[EQUIVALENCES]\ne 130 136\na 131 132 133\n[PREFERENCES]\n2th 116 -104\n3 th 0 200 201\n'
run normal 0 '\r' "$rules" 'off the shelf\r\nthe end\r\nline three\n\n\r\n'
run error-stop 1 '\r' "$rules" '\032'
run preference-error 1 'x' '[PREFERENCES]\n2ab 97\n' 'abc\r\n'
run escape 0 '\033' "$rules" 'abc\r\n'
run stdout 0 'off the shelf\r\nthe end\r\n' "$rules" '' -c
run batch 1 '' "$rules" 'off the shelf\r\n' -b in.txt missing.txt
run check 1 '' '[LIGATURES]\nff 300\n[PREFERENCES]\n2ab 97\n' '' --check
exit "$failed"
