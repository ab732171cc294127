#!/usr/bin/env bash
# The main job: set up, build the host program and the plug-ins (tests and benchmarks are
# scripts/test.sh's business), run the built-in strand simulation and say where its outputs are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_WERROR=ON >/dev/null
# The host program's target pulls in the six plug-ins; nothing else is built.
cmake --build build -j"$(nproc)" --target quillmere
build/bin/quillmere simulate --out out "$@"
echo "Outputs in $(pwd)/out: pictures out/frame_*.png, contact sheet out/contact_sheet.png,"
echo "statistics out/stats.csv and out/stats.png, OBJ polylines out/frames/frame_*.obj."
echo "Example scenes: build/bin/quillmere simulate examples/scenes/<scene>.json --out <folder>"
