#!/usr/bin/env bash
# Builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs every test through CTest,
# then builds the threaded code's tests with ThreadSanitizer and runs those.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=0}
# small_string is 20 bytes and 4-aligned: every second element's heap pointer sits where the leak
# checker does not look by default.
export LSAN_OPTIONS=${LSAN_OPTIONS:-use_unaligned=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKM_SANITIZE=address,undefined >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKM_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$jobs"
# Only the threaded code's tests are built here. TSan's runtime needs the classic address-space layout on kernels with high mmap entropy.
setarch "$(uname -m)" -R ctest --test-dir build/tsan -j "$jobs" --output-on-failure
