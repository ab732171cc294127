#!/usr/bin/env bash
# Configures and builds into a folder: scripts/build.sh [BUILD_DIR [BUILD_TYPE]].
# Warnings in the project's own code are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
type=${2:-Release}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DQUILLMERE_WERROR=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"
