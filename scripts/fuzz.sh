#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour checks) and runs each
# for a bounded time: scripts/fuzz.sh [SECONDS_PER_TARGET [BUILD_DIR [TARGET...]]].
# Each target starts from its seed corpus fuzz/corpus/<target> (new inputs go to
# BUILD_DIR/fuzz-corpus/<target>), first replays fuzz/regressions/<target>/*, and saves what it
# finds under BUILD_DIR/fuzz-artifacts/. Exits non-zero when any target fails. (The test suite of
# any build replays the saved regressions and seeds without libFuzzer: ctest -R '^fuzz\.'.)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-40}
dir=${2:-build-fuzz}
shift $(($# < 2 ? $# : 2))
CXX=${FUZZ_CXX:-clang++} scripts/build.sh "$dir" RelWithDebInfo -DQUILLMERE_FUZZ=ON \
  -DBUILD_TESTING=OFF -DQUILLMERE_BENCHMARKS=OFF >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$dir"/bin/fuzz_*; do targets+=("$(basename "$t")"); done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:malloc_context_size=10}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Leaks of system libraries that are not ours to fix (fontconfig behind the pictures' labels) are
# not reported, as in the test suite.
export LSAN_OPTIONS="suppressions=$(pwd)/tests/sanitizers/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
mkdir -p "$dir/fuzz-artifacts"
failed=()
for t in "${targets[@]}"; do
  corpus="$dir/fuzz-corpus/$t"
  mkdir -p "$corpus"
  log="$dir/fuzz-artifacts/$t.log"
  if [ -d "fuzz/regressions/$t" ] && ls "fuzz/regressions/$t"/* >/dev/null 2>&1; then
    if ! "$dir/bin/$t" "fuzz/regressions/$t"/* >"$log.regressions" 2>&1; then
      echo "$t: a saved regression input fails (see $log.regressions)"
      failed+=("$t")
      continue
    fi
  fi
  # The dictionaries speak the file formats: they help the targets that read text.
  extra=()
  [ "$t" = fuzz_case ] && extra=(-dict=fuzz/case.dict)
  # Scene texts may grow past libFuzzer's default bound (the largest seed, at least 4 KB): a slow
  # reading shows only in long texts.
  [ "$t" = fuzz_scene ] && extra=(-dict=fuzz/scene.dict -max_len=1048576)
  if "$dir/bin/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
       "${extra[@]}" -print_final_stats=1 -artifact_prefix="$dir/fuzz-artifacts/$t-" \
       "$corpus" "fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
    echo "$t: ${runs:-?} runs in ${seconds}s, $last"
  else
    echo "$t: FAILED (see $log)"
    grep -E 'ERROR|invariant|SUMMARY|runtime error' "$log" | head -5 || true
    failed+=("$t")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "failing fuzz targets: ${failed[*]}"; exit 1; }
