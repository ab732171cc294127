#!/usr/bin/env bash
# Sets up, builds and runs every test: scripts/test.sh [BUILD_DIR [BUILD_TYPE [CMAKE_ARGS...]]].
# With clang: CXX=clang++ scripts/test.sh build-clang Release.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=${1:-build}
type=${2:-Release}
scripts/build.sh "$dir" "$type" "${@:3}"
# Leaks of system libraries that are not ours to fix (see the file) are not reported.
export LSAN_OPTIONS="suppressions=$(pwd)/tests/sanitizers/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
