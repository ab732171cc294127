#!/usr/bin/env bash
# Makes examples/scenes/furball.hair, the strands of examples/scenes/furball.json: fetches Debian's
# embree-tools package (Apache-2.0) with apt-get download (no root needed), takes the furball
# model out of it into the build tree and converts it to a HAIR file. Then, e.g.
#   build/bin/quillmere simulate examples/scenes/furball.json --out out-furball
# Usage: scripts/furball.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
models=$build/furball
out=examples/scenes/furball.hair
model=$(find "$models" -name furBall_A.xml 2>/dev/null | head -n 1 || true)
if [ -z "$model" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && apt-get download embree-tools) ||
    { echo "furball.sh: apt-get download embree-tools failed (is the Debian mirror reachable?)" >&2; exit 1; }
  mkdir -p "$models"
  # Only the model's files, not the package's programs.
  dpkg-deb --fsys-tarfile "$tmp"/embree-tools_*.deb | tar -x -C "$models" --wildcards '*/models/furBall_A.*'
  model=$(find "$models" -name furBall_A.xml | head -n 1)
  [ -n "$model" ] || { echo "furball.sh: the package holds no furBall_A.xml" >&2; exit 1; }
fi
python3 scripts/furball_to_hair.py "$model" "$out"
