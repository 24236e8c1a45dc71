#!/usr/bin/env bash
# Builds the node with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every unit and black-box test through CTest, then each fuzz target for a few
# seconds from its seed corpus (clang build in build-fuzz), so a parser that
# crashes on one of them fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON -DQN_TESTS=ON >/dev/null
cmake --build build-test -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-test --output-on-failure -j"$jobs"
if command -v clang++ >/dev/null; then
    JOBS=$jobs bash tools/fuzz.sh 3
else
    echo "test.sh: clang++ is not installed, the fuzz targets were not run"
fi
