#!/usr/bin/env bash
# Runs every test of the plain and the ASan+UBSan build, and the concurrency
# tests of the TSan build.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Runs of each fuzz target after its corpus is replayed.
fuzz_runs=20000
status=0
tools/check_layers.sh || status=1
ctest --test-dir build -j "$jobs" --output-on-failure || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure || status=1
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tools/tsan.supp" ctest --test-dir build-tsan -j "$jobs" --output-on-failure || status=1
# Tests remove what they make; a tests/tmp left holding anything is a leak.
for tree in build build-asan build-tsan; do
  rmdir "$tree/tests/tmp" 2>/dev/null || true
  if [ -d "$tree/tests/tmp" ]; then
    echo "left behind in $tree/tests/tmp:" >&2
    ls -A "$tree/tests/tmp" | head -5 >&2
    status=1
  fi
done

# Every fuzz target replays its corpus, then runs fuzz_runs new inputs; a
# finding fails the run and leaves its input in build-fuzz/findings/.
mkdir -p build-fuzz/findings
for exe in build-fuzz/fuzz/*_fuzz; do
  [ -x "$exe" ] || continue
  target=$(basename "$exe" _fuzz)
  corpus=fuzz/corpus/$target
  dict=()
  [ -f "fuzz/dict/$target.dict" ] && dict=(-dict="fuzz/dict/$target.dict")
  flags=(-seed=1 -rss_limit_mb=2048 -timeout=10 -artifact_prefix=build-fuzz/findings/"$target"- "${dict[@]}")
  "$exe" "${flags[@]}" -runs=0 "$corpus" || { echo "fuzz: $target failed on its corpus"; status=1; continue; }
  # These write and sync files or compile a whole filter set per input.
  case $target in ini|registry|text_form|spam_rules|filter_set) runs=$((fuzz_runs / 10)) ;; *) runs=$fuzz_runs ;; esac
  work=$(mktemp -d)
  "$exe" "${flags[@]}" -runs="$runs" "$work" "$corpus" || { echo "fuzz: $target found a fault"; status=1; }
  rm -rf "$work"
done
exit $status
