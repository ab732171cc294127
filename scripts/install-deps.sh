#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need (only those missing).
set -euo pipefail

packages=(
  cmake g++ make binutils
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libfmt-dev
  libhwy-dev libsimdjson-dev libcairo2-dev pkg-config
  clang libclang-rt-14-dev
  python3
  chromium
  slurmctld slurmd slurm-client munge  # the wedge test's one-node cluster on loopback
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm build the viewer page's script (npm ci, esbuild) and run its checks; a Node.js
# that brings its own npm counts.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}"
