#!/usr/bin/env bash
# Builds the libFuzzer programs with clang in build/fuzz (or in the tree KM_FUZZ_BUILD names, which
# scripts/test.sh configured with them beside its sanitized tests) and runs them side by side, one per core,
# each for a bounded time on a scratch copy of its seed corpus (the corpus in the repository does
# not grow). A failed check, a sanitizer report, a hang or running out of memory fails the run; the
# input that did it is left in the tree's artifacts/ folder and its path printed.
# KM_FUZZ_BUDGET sets the wall time of the whole run in seconds (default 60): each program gets
# the share of it that its round of parallel runs allows. KM_FUZZ_SECONDS sets the seconds per
# program instead. KM_FUZZ_JOBS sets how many run at once (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${KM_FUZZ_JOBS:-$(nproc)}
budget=${KM_FUZZ_BUDGET:-60}
build=${KM_FUZZ_BUILD:-$root/build/fuzz}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# small_string keeps heap pointers at 4-byte alignment.
export LSAN_OPTIONS=${LSAN_OPTIONS:-use_unaligned=1}

if [ -z "${KM_FUZZ_BUILD:-}" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKM_FUZZ=ON \
        -DKM_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target km_fuzz -j "$jobs"

targets=()
while read -r name corpus; do
    [ -n "$name" ] && targets+=("$name $corpus")
done <"$build/fuzz_targets.txt"
[ "$jobs" -ge 1 ] || jobs=1
# Programs run in rounds of `jobs`; every round must fit the budget. Each program's rss limit
# (2560 MB) times the jobs is what the run may take in memory at most.
rounds=$(((${#targets[@]} + jobs - 1) / jobs))
[ "$rounds" -ge 1 ] || rounds=1
seconds=${KM_FUZZ_SECONDS:-$((budget / rounds))}
[ "$seconds" -ge 1 ] || seconds=1

artifacts=$build/artifacts
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Programs that write files do so below the scratch folder, which goes at the end whatever happened.
mkdir -p "$scratch/tmp" "$scratch/results"
export TMPDIR=$scratch/tmp

echo "fuzz: ${#targets[@]} programs, $jobs at a time, ${seconds}s each"

# Runs one program and prints its line (and, on failure, what went wrong) in one write, so lines of
# programs that end at the same time do not interleave. Its result goes to the results folder.
run_one() {
    set +e # a grep that finds nothing must not end the job before it reports
    local name=$1 corpus=$2
    local work=$scratch/$name log=$build/$name.log report
    mkdir -p "$work"
    if [ -d "$corpus" ]; then cp -R "$corpus/." "$work/"; fi
    # An input may take a few seconds where a reader allows large sizes (colour gradings of up to
    # 256 MiB); a hang is an input still running after 25 s.
    # Inputs may grow to 4096 bytes, or to the largest seed where records are bigger than that.
    local max_len largest
    largest=$(find "$work" -type f -printf '%s\n' | sort -n | tail -n 1)
    max_len=$((${largest:-0} > 4096 ? largest : 4096))
    report=$(printf 'fuzz: %-24s %ss ... ' "$name" "$seconds")
    if "$build/bin/$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work" </dev/null >"$log" 2>&1; then
        report+="ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') inputs)"
        echo ok >"$scratch/results/$name"
    else
        report+="FAILED"
        report+=$'\n'$(grep -E 'check failed|ERROR:|SUMMARY:|runtime error|ALARM|out-of-memory' "$log" |
            head -n 6 | sed 's/^/    /')
        report+=$'\n'$(grep -o 'Test unit written to .*' "$log" | sed 's/^Test unit written to /    input left in /')
        report+=$'\n'"    log: $log"
        echo failed >"$scratch/results/$name"
    fi
    printf '%s\n' "$report" | sed '/^$/d'
}

running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    # shellcheck disable=SC2086
    run_one $target &
    running=$((running + 1))
done
wait || true

failed=()
for target in "${targets[@]}"; do
    name=${target%% *}
    if [ "$(cat "$scratch/results/$name" 2>/dev/null)" != ok ]; then failed+=("$name"); fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}"
    exit 1
fi
echo "fuzz: every program held"
