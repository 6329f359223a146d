#!/usr/bin/env bash
# scripts/run without a display, as over ssh: one line on standard error and
# a failing status, before anything is installed, built or started (each of
# which would say so on standard output).
#   run_without_display_test.sh SOURCE_DIR
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

status=0
env -i PATH="$PATH" HOME="$dir" bash "$1/scripts/run" >"$dir/out" 2>"$dir/err" || status=$?

failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
((status == 1)) || fail "exit status $status, not 1"
[[ ! -s "$dir/out" ]] || fail "standard output is not empty: $(cat "$dir/out")"
lines=$(wc -l <"$dir/err")
((lines == 1)) && grep -q "needs a graphical session" "$dir/err" ||
  fail "standard error is not the one line that asks for a graphical session: $(cat "$dir/err")"
exit $((failures > 0))
