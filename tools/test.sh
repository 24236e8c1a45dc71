#!/usr/bin/env bash
# Checks the format of the lines the branch changed, then builds the node
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs every unit and
# black-box test through CTest, then each fuzz target over its seed corpus and
# a fixed number of inputs from a fixed seed (clang build in build-fuzz), so a
# parser that crashes on one of them fails the run. JOBS sets how many compile
# jobs and tests run at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh test
# The format of the lines this branch changed, before anything is built.
if ! bash tools/format.sh --check; then
  echo "format: run tools/format.sh --fix" >&2
  exit 1
fi
# The black-box tests' npm peers (playwright-core drives Debian's chromium,
# ws is a WebSocket client), as the lock file pins them.
(cd tests/blackbox && npm ci --no-audit --no-fund --loglevel=error)
jobs=${JOBS:-$(nproc)}
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON -DQN_TESTS=ON >/dev/null
cmake --build build-test -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-test --output-on-failure -j"$jobs"
if command -v clang++ >/dev/null; then
    # A fixed seed and a fixed count of inputs: every machine, fast or
    # loaded, tries the same inputs, so a run fails on one machine only when
    # it fails on all of them.
    JOBS=$jobs SEED=1 RUNS=1000 bash tools/fuzz.sh
else
    echo "test.sh: clang++ is not installed, the fuzz targets were not run"
fi
