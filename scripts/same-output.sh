#!/usr/bin/env bash
# Shows that two builds (e.g. g++ and clang) give the same output bytes: runs each build's
# quillmere eval on every examples/*.json, once as the case says and once on two threads in
# batches of one, and compares stdout and the exit code byte for byte.
# Usage: scripts/same-output.sh BUILD_A BUILD_B
set -euo pipefail
cd "$(dirname "$0")/.."
a=${1:?usage: scripts/same-output.sh BUILD_A BUILD_B}
b=${2:?usage: scripts/same-output.sh BUILD_A BUILD_B}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

differ=0
compared=0
for case_file in examples/*.json; do
  for flags in "" "--threads 2 --batch 1"; do
    for side in a b; do
      build=${!side}
      out="$work/$side.out"
      # shellcheck disable=SC2086
      if "$build/bin/quillmere" eval $flags "$case_file" >"$out"; then
        echo "exit 0" >>"$out"
      else
        echo "exit $?" >>"$out"
      fi
    done
    compared=$((compared + 1))
    if ! cmp -s "$work/a.out" "$work/b.out"; then
      echo "differ: quillmere eval $flags $case_file ($a vs $b)" >&2
      differ=1
    fi
  done
done
[ "$differ" -eq 0 ] && echo "same output bytes from $a and $b on $compared runs"
exit "$differ"
