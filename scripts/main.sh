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
echo "Viewer: $(pwd)/out/viewer.html (open it in a browser from disk; drag to orbit, wheel to zoom)"
echo "Outputs in $(pwd)/out: USD curve cache out/strands.usda, pictures out/frame_*.png,"
echo "contact sheet out/contact_sheet.png, statistics out/stats.csv and out/stats.png,"
echo "OBJ polylines out/frames/frame_*.obj."
echo "Example scenes: build/bin/quillmere simulate examples/scenes/<scene>.json --out <folder>"
