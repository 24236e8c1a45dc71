#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang in build-fuzz/ and runs
# each from a scratch copy of its seed corpus, so the tree's corpus does not
# grow: for SECONDS (default 60), or for RUNS inputs when RUNS is set. Every
# seed in the corpus is replayed first, whatever the limit. Exits 1 when any
# target finds a crash, a leak or a hang, naming the reproducer (kept in
# build-fuzz/findings/); replay one with `build-fuzz/tests/fuzz/<target> <file>`.
#   JOBS     compile jobs (default 4)
#   TARGETS  the targets to run, blank-separated (default all)
#   RUNS     inputs each target tries instead of running for SECONDS; with a
#            fixed SEED every machine, fast or loaded, tries the same inputs
#   SEED     libFuzzer's random seed (default: a new one each run)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
runs=${RUNS:-}
case "$seconds" in '' | *[!0-9]*) echo "usage: [RUNS=N] tools/fuzz.sh [SECONDS]" >&2; exit 2 ;; esac
case "$runs" in *[!0-9]*) echo "fuzz.sh: RUNS is a number of inputs" >&2; exit 2 ;; esac
# A count of inputs has no time limit: a loaded machine takes longer over the
# same inputs rather than trying fewer.
if [ -n "$runs" ]; then limit=-runs=$runs; else limit=-max_total_time=$seconds; fi
runtime=libclang_rt.fuzzer-$(uname -m).a
if ! command -v clang++ >/dev/null || [ ! -f "$(clang++ -print-file-name="$runtime")" ]; then
    echo "fuzz.sh: clang++ with its libFuzzer runtime ($runtime) is not installed" \
        "(Debian: clang libclang-rt-dev, as tools/setup.sh installs); nothing was fuzzed" >&2
    exit 2
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DQN_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"${JOBS:-4}" --target fuzz_targets

targets=${TARGETS:-$(for f in tests/fuzz/fuzz_*.cpp; do basename "$f" .cpp; done)}
# Memory-backed when there is one: targets that write files run far faster.
scratch=$(mktemp -d -p "$( [ -d /dev/shm ] && [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")
trap 'rm -rf "$scratch"' EXIT
findings=$PWD/build-fuzz/findings
mkdir -p "$findings"
failed=0
for t in $targets; do
    mkdir -p "$scratch/$t"
    if [ -d "tests/fuzz/corpus/$t" ]; then cp -r "tests/fuzz/corpus/$t/." "$scratch/$t/"; fi
    rm -f "$findings/$t-"*
    log=$scratch/$t.log
    # TMPDIR: the targets' own scratch directories go with ours.
    start=$SECONDS
    if TMPDIR=$scratch build-fuzz/tests/fuzz/"$t" "$scratch/$t" "$limit" -timeout=20 \
        -artifact_prefix="$findings/$t-" -print_final_stats=1 ${SEED:+-seed="$SEED"} >"$log" 2>&1; then
        done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz: $t ok, ${done_runs:-?} runs in $((SECONDS - start)) s"
    else
        failed=1
        echo "fuzz: $t FAILED"
        grep -m1 -A25 -E '^==[0-9]+==ERROR|^SUMMARY|deadly signal|Test unit written' "$log" || tail -n 40 "$log"
        for f in "$findings/$t-"*; do [ -e "$f" ] && echo "fuzz: reproducer $f"; done
    fi
done
exit $failed
