#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need; quiet when all are there.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config git
      liblz4-dev libsodium-dev libcurl4-openssl-dev libclang-14-dev libdw-dev libacl1-dev
      googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libpng-dev
      libstb-dev libfmt-dev libmetrohash-dev libjsmn-dev libeigen3-dev clang-14 libclang-rt-14-dev
      clang-format-14 lld)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
