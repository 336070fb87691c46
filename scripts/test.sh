#!/usr/bin/env bash
# Checks the formatting; builds the Release configuration that scripts/run.sh ships, with its
# tests, and runs every test through CTest; builds with AddressSanitizer + UndefinedBehaviorSanitizer
# (with clang, beside the libFuzzer programs) and runs every test again; builds the threaded code's
# tests with ThreadSanitizer and runs those; runs each libFuzzer program briefly (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
# One compile more than cores: a compile waiting on the disk or a link leaves a core idle otherwise.
build_jobs=$((jobs + 1))
# Every C and C++ source must be formatted (bash scripts/format.sh rewrites them).
bash scripts/format.sh --check

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=0}
# small_string is 20 bytes and 4-aligned: every second element's heap pointer sits where the leak
# checker does not look by default.
export LSAN_OPTIONS=${LSAN_OPTIONS:-use_unaligned=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# The shipped build: run.sh's configuration (Release) with the tests, in a folder of its own so
# run.sh keeps build/. Undefined behaviour that only optimized code shows fails here. The
# benchmarks are built by run.sh, not here. The test programs' own sources are built unoptimized:
# they do not ship, and the code they test keeps the shipped flags.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKM_BUILD_TESTS=ON -DKM_BUILD_BENCH=OFF \
    -DKM_TEST_CODE_FLAGS=-O0 >/dev/null
cmake --build build/release -j "$build_jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure

# The sanitizers watch optimized code (-O1 -g), as the optimizer makes it; the test programs' own
# sources stay unoptimized, which keeps this build short. clang builds this tree: it compiles the
# tests about twice as fast, and the same objects, with fuzzer coverage, make the fuzz programs.
# The test sources carry line tables only and no fuzzer coverage: the reports need no more, and
# the fuzz programs' coverage is in the code they test. A tree an earlier test command configured
# with gcc starts afresh.
if [ -f build/asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' build/asan/CMakeCache.txt; then
    rm -rf build/asan
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DKM_SANITIZE=address,undefined -DKM_FUZZ=ON \
    "-DKM_TEST_CODE_FLAGS=-O0 -gline-tables-only -fno-sanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table" \
    >/dev/null
cmake --build build/asan -j "$build_jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure

# Line tables are all the race reports use.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKM_SANITIZE=thread -DKM_SANITIZE_DEBUG_INFO=-g1 >/dev/null
cmake --build build/tsan -j "$build_jobs"
# Only the threaded code's tests are built here. TSan's runtime needs the classic address-space layout on kernels with high mmap entropy.
setarch "$(uname -m)" -R ctest --test-dir build/tsan -j "$jobs" --output-on-failure

KM_FUZZ_BUILD=$(pwd)/build/asan bash scripts/fuzz.sh
