#!/bin/sh
# Instructions per scanned byte of our matcher: one scan of the 1,000-keyword
# machine under callgrind, counting only the instrumented scan.
#   bench/ipb.sh [path of kvaslex_bench]   (default: build/bench/kvaslex_bench)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/kvaslex_bench}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --collect-atstart=no --instr-atstart=no --callgrind-out-file="$out/cg.out" \
    "$bench" --callgrind > "$out/stdout" 2> "$out/stderr" || { cat "$out/stderr" >&2; exit 1; }
bytes=$(awk '$1 == "scanned_bytes" { print $2 }' "$out/stdout")
instructions=$(awk '$1 == "totals:" { print $2; exit }' "$out/cg.out")
[ -n "$bytes" ] && [ -n "$instructions" ] || { echo "no figures" >&2; exit 1; }
awk -v i="$instructions" -v b="$bytes" \
    'BEGIN { printf "instructions %d, scanned bytes %d, instructions per byte %.2f\n", i, b, i / b }'
