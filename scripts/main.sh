#!/usr/bin/env bash
# The main job: set up, build, show what the plug-ins register and evaluate the example cases.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build Release
build/bin/quillmere describe
for case_file in examples/*.json; do
  echo "== quillmere eval $case_file"
  build/bin/quillmere eval "$case_file"
done
