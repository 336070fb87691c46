#!/usr/bin/env bash
# Runs one test program once for each GoogleTest filter given, all at once, for cases that mostly
# wait: side by side they take the time of the longest, not of all. Each run's output follows whole,
# in the order given; fails when any run fails.
set -u
program=$1
shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
pids=()
for i in $(seq 1 $#); do
    "$program" "--gtest_filter=${!i}" >"$out/$i" 2>&1 &
    pids+=($!)
done
status=0
for i in $(seq 1 $#); do
    wait "${pids[$((i - 1))]}" || status=1
    cat "$out/$i"
done
exit $status
