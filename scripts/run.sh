#!/usr/bin/env bash
# Builds the system and runs the main job: boot with the entry module named below.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKM_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
exec build/bin/boot --home-directory "${KM_HOME:-build/home}" --load demo --demo-exit-code 0 "$@"
