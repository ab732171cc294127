#!/usr/bin/env bash
# Sets up, builds and runs every test: scripts/test.sh [BUILD_DIR [BUILD_TYPE [CMAKE_ARGS...]]].
# With clang: CXX=clang++ scripts/test.sh build-clang Release.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=${1:-build}
type=${2:-Release}
scripts/build.sh "$dir" "$type" "${@:3}"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
