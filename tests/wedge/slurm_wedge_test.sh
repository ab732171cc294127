#!/usr/bin/env bash
# slurm_wedge_test.sh QUILLMERE PLUGIN_DIR TEST_DIR: runs wedges of a tiny scene as a job array on
# a one-node Slurm cluster on 127.0.0.1 and as local child processes, and checks that both give
# the same bytes (OBJ frames, pictures, the statistics without their timing columns), and that a
# task that fails is reported with its exit code while the other task of its array succeeds.
set -uo pipefail
quillmere=$1
plugins=$2
here=$3
source "$here/slurm_cluster.sh"

work=$(mktemp -d /tmp/quillmere-slurm-XXXXXX)
cleanup() {
  slurm_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failed=0
check() {  # description, command...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failed=1
  fi
}

slurm_start "$work/cluster"
started=$?
[ $started -eq 0 ] || exit $started

# The base scene lies in the test folder; its strands file is named relative to it.
scene=$here/tiny_scene.json
run_wedge() {  # out run [args...]
  local out=$1 run=$2
  shift 2
  "$quillmere" wedge "$scene" --plugins "$plugins" --out "$work/$out" --run "$run" --threads 1 "$@" \
    2>"$work/$out.err"
}

# Statistics without the columns that time the work.
stats_without_times() {
  python3 - "$1" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))
keep = [i for i, c in enumerate(rows[0]) if not c.endswith("_ms")]
for row in rows:
    print(",".join(row[i] for i in keep))
PY
}

same_outputs() {  # folder_a folder_b
  local a=$1 b=$2 file
  [ -n "$(ls "$a"/frames/*.obj 2>/dev/null)" ] || { echo "no OBJ frames in $a" >&2; return 1; }
  for file in "$a"/frames/*.obj "$a"/frame_*.png "$a"/contact_sheet.png "$a"/scene.json; do
    cmp "$file" "$b/${file#"$a"/}" || return 1
  done
  [ "$(ls "$a"/frames | wc -l)" = "$(ls "$b"/frames | wc -l)" ] || return 1
  diff <(stats_without_times "$a/stats.csv") <(stats_without_times "$b/stats.csv") >&2
}

run_wedge slurm slurm --set forces.damping=0.05,0.3
code=$?
check "the Slurm wedges exit 0 (got $code: $(tail -n 1 "$work/slurm.err"))" [ $code -eq 0 ]
run_wedge local local --set forces.damping=0.05,0.3
code=$?
check "the local wedges exit 0 (got $code: $(tail -n 1 "$work/local.err"))" [ $code -eq 0 ]
for w in wedge_000 wedge_001; do
  check "$w: the task ran with the array's exit code file" grep -qx 0 "$work/slurm/$w/exit_code"
  check "$w: the same bytes from Slurm and from the local run" same_outputs "$work/slurm/$w" "$work/local/$w"
done
differ() { ! cmp -s "$1" "$2"; }
check "the two wedges differ" differ "$work/slurm/wedge_000/frames/frame_0003.obj" \
  "$work/slurm/wedge_001/frames/frame_0003.obj"
check "a line per finished task" [ "$(grep -c '^quillmere: wedge [12]/2 ' "$work/slurm.err")" -eq 2 ]
check "the summary has both tasks with exit 0" \
  [ "$(cut -d, -f4 "$work/slurm/summary.csv" | tail -n +2 | tr '\n' ' ')" = "0 0 " ]
check "the comparison picture is written" test -s "$work/slurm/wedges.png"

# A task whose run fails: its exit code is reported, and the other task still runs.
run_wedge failing slurm --set graph.1.inputs.Attribute=rest_lengths,root_ramp
code=$?
check "a failed task gives the wedge its exit code 5 (got $code)" [ $code -eq 5 ]
check "the failure is named in one closing line" \
  grep -q '^quillmere: 1 of 2 wedges failed; the first, wedge_000 (graph.1.inputs.Attribute=rest_lengths), with exit 5: \$.graph\[1\] (Dovrik)' \
  "$work/failing.err"
check "the other task succeeded" grep -qx 0 "$work/failing/wedge_001/exit_code"

if [ $failed -ne 0 ]; then
  for f in "$work"/*.err; do
    echo "--- $f" >&2
    cat "$f" >&2
  done
  slurm_show_logs "$work/cluster"
  exit 1
fi
echo "slurm test: passed"
