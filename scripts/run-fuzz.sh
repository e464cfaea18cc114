#!/bin/bash
# Builds the libFuzzer targets in fuzz/ with clang and runs each one for a
# fixed number of runs from a fixed seed, so a run can be repeated exactly.
#
#   scripts/run-fuzz.sh [build-dir]        default build-dir: build-fuzz
#   FUZZ_RUNS=N   runs per target (default 200000)
#   FUZZ_SEED=N   libFuzzer seed (default 1)
#   JOBS=N        build jobs (default 2)
#
# Exits non-zero when a target finds a difference or a crash; the input that
# caused it is left in the build directory as <target>-crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build-fuzz}
RUNS=${FUZZ_RUNS:-200000}
SEED=${FUZZ_SEED:-1}
TARGETS="fuzz_mystackr fuzz_display"

cmake -S fuzz -B "$BUILD_DIR" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-2}" >/dev/null

failed=0
for target in $TARGETS; do
    log="$BUILD_DIR/$target.log"
    # No corpus directory: each run starts from nothing, so the seed alone
    # decides what is tried.
    if "$BUILD_DIR/$target" -runs="$RUNS" -seed="$SEED" -max_len=4096 \
        -artifact_prefix="$BUILD_DIR/$target-" >"$log" 2>&1; then
        done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1)
        echo "$target: ${done_line#Done } without a difference (seed $SEED)"
    else
        failed=1
        echo "$target: FAILED (seed $SEED); log: $log" >&2
        grep -E 'differs|buffer:|argument:|got:|want:|input|ERROR|SUMMARY|Test unit written' \
            "$log" >&2 || tail -n 30 "$log" >&2
    fi
done
exit "$failed"
