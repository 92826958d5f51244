#!/usr/bin/env bash
# check_demo.sh EXPECTED COMMAND...: runs the demo command, which must exit
# with 0, and compares its lines without the counters with EXPECTED.
set -uo pipefail
expected=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" >"$out"
status=$?
if [ $status -ne 0 ]; then
  echo "exit status $status" >&2
  exit 1
fi
grep -v '^counters ' "$out" | diff -u "$expected" - || exit 1
