#!/usr/bin/env bash
# Configures and builds into a folder: scripts/build.sh [BUILD_DIR [BUILD_TYPE [CMAKE_ARGS...]]].
# Warnings in the project's own code are errors. The compiler is g++ unless CXX names another,
# e.g. CXX=clang++ scripts/build.sh build-clang Release.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
type=${2:-Release}
shift $(($# < 2 ? $# : 2))
compiler=()
[ -n "${CXX:-}" ] && compiler=(-DCMAKE_CXX_COMPILER="$CXX")
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DQUILLMERE_WERROR=ON "${compiler[@]}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
