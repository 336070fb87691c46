#!/usr/bin/env bash
# Builds the libFuzzer programs with clang in build/fuzz and runs each for a bounded time, on a
# scratch copy of its seed corpus (the corpus in the repository does not grow). A failed check,
# a sanitizer report, a hang or running out of memory fails the run; the input that did it is
# left in build/fuzz/artifacts/ and its path printed.
# KM_FUZZ_SECONDS sets the time per program (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${KM_FUZZ_SECONDS:-10}
jobs=$(nproc)
build=$root/build/fuzz

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# small_string keeps heap pointers at 4-byte alignment.
export LSAN_OPTIONS=${LSAN_OPTIONS:-use_unaligned=1}

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKM_FUZZ=ON >/dev/null
cmake --build "$build" --target km_fuzz -j "$jobs"

artifacts=$build/artifacts
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Programs that write files do so below the scratch folder, which goes at the end whatever happened.
mkdir -p "$scratch/tmp"
export TMPDIR=$scratch/tmp

failed=()
while read -r name corpus; do
    [ -n "$name" ] || continue
    work=$scratch/$name
    mkdir -p "$work"
    if [ -d "$corpus" ]; then cp -R "$corpus/." "$work/"; fi
    log=$build/$name.log
    printf 'fuzz: %-24s %ss ... ' "$name" "$seconds"
    if "$build/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work" </dev/null >"$log" 2>&1; then
        echo "ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') inputs)"
    else
        echo "FAILED"
        grep -E 'check failed|ERROR:|SUMMARY:|runtime error|ALARM|out-of-memory' "$log" | head -n 6 | sed 's/^/    /'
        grep -o 'Test unit written to .*' "$log" | sed 's/^Test unit written to /    input left in /'
        echo "    log: $log"
        failed+=("$name")
    fi
done <"$build/fuzz_targets.txt"

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}"
    exit 1
fi
echo "fuzz: every program held"
