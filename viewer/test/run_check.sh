#!/usr/bin/env bash
# Runs `quillmere simulate` on the built-in scene for 4 frames into a temporary folder, then one
# check on what it wrote:
#   usd      the USD cache through an independent parser, and a damaged copy that it must refuse;
#   browser  the viewer page in headless Chromium (skipped, exit 77, when Chromium is absent),
#            keeping its screenshots in SHOTS.
# Usage: run_check.sh usd|browser QUILLMERE PLUGINS NODE_MODULES [SHOTS]
set -euo pipefail
mode=$1 quillmere=$2 plugins=$3 modules=$4 shots=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

chromium=""
if [ "$mode" = browser ]; then
  for candidate in /usr/bin/chromium /usr/bin/chromium-browser; do
    [ -x "$candidate" ] && chromium=$candidate && break
  done
  if [ -z "$chromium" ]; then
    echo "SKIPPED: no Chromium at /usr/bin/chromium (scripts/install-deps.sh installs it)"
    exit 77
  fi
fi

run=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-viewer-check-XXXXXX")
trap 'rm -rf "$run"' EXIT
"$quillmere" simulate --plugins "$plugins" --out "$run" --frames 4 --threads 2 --quiet

case "$mode" in
  usd)
    node "$here/usd_parse_check.mjs" "$modules" "$run/strands.usda" 4 4
    # The check must be able to fail: a token without its quotes is not USD text.
    sed 's/uniform token type = "linear"/uniform token type = linear/' "$run/strands.usda" > "$run/damaged.usda"
    if node "$here/usd_parse_check.mjs" "$modules" "$run/damaged.usda" 4 4 > "$run/damaged.log" 2>&1; then
      echo "FAIL the parser took a damaged cache"; exit 1
    fi
    echo "ok   the parser refuses a damaged cache"
    ;;
  browser)
    node "$here/browser_check.mjs" "$modules" "$chromium" "$run" 4 "$shots"
    ;;
  *) echo "unknown check: $mode"; exit 2 ;;
esac
