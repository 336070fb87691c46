#!/usr/bin/env bash
# Builds the system and runs the main job: boot with the game library as entry module. The game (a
# stand-in on this machine) configures the presentation, plays its scenario, takes a screenshot
# into the home folder and quits; every stand-in prints a summary line at exit. The run folder
# (build/run, the current directory of the run) holds the archive files the game writes and the
# facilitator watches.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKM_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
root="$(pwd)"
home="${KM_HOME:-build/home}"
case "$home" in /*) ;; *) home="$root/$home" ;; esac
mkdir -p build/run "$home"
cd build/run
exec "$root/build/bin/boot" --working-dir "$root/build/run" --home-directory "$home/" --load game "$@"
