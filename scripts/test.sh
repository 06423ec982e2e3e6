#!/usr/bin/env bash
# Installs what is missing, checks the layer order of the includes and the
# format of every C++ file, then builds
# and runs every test: a plain build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, the threaded tests under ThreadSanitizer, a
# clang build that checks the lock annotations, and a short run of every fuzz
# target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== layer order of the includes"
bash scripts/check_layers.sh

echo "== format (clang-format, .clang-format)"
bash scripts/check_format.sh

echo "== plain build and tests"
bash scripts/build.sh plain
ctest --test-dir build/plain --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/build.sh asan
ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer (threaded tests)"
bash scripts/build.sh tsan
# TSan cannot map its shadow memory under the kernel's widest address
# randomisation; run it with randomisation off for this process tree.
setarch "$(uname -m)" -R ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L threaded

echo "== clang -Wthread-safety"
bash scripts/build.sh tsa

echo "== libFuzzer targets, a few seconds each over their seeds"
bash scripts/fuzz.sh --smoke 3

echo "All test runs passed."
