#!/usr/bin/env bash
# Runs every test of the plain and the ASan+UBSan build, and the concurrency
# tests of the TSan build.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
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
exit $status
