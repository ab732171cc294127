// Running the wedges: as local child processes (`quillmere simulate` of this same program), or as
// a Slurm job array. Each wedge's run writes its outputs into its own folder.
#pragma once

#include <string>
#include <vector>

#include "wedge/wedge_scenes.h"

namespace quillmere {
namespace wedge {

struct WedgeOutcome {
  bool finished = false;  // the run ended and its exit code is known
  int exit_code = 1;
  std::string line;       // the run's last message (its failure line)
};

struct RunOptions {
  std::string program;  // this program, absolute
  std::string plugins;  // absolute
  unsigned jobs = 1;    // local: runs at a time; Slurm: 0 for no limit
  unsigned threads = 1;
};

// How a run of several wedges ended.
struct RunResult {
  std::vector<WedgeOutcome> outcomes;  // one per wedge
  int stop_signal = 0;                 // SIGINT or SIGTERM stopped the runs
  std::string message;                 // what stopped them, when one did
};

// One line on standard error per finished wedge.
void report_finished(const Wedge& wedge, const WedgeOutcome& outcome, std::size_t done, std::size_t total);

// `--jobs` runs at a time, each `quillmere simulate SCENE --out FOLDER --threads T --quiet` with its
// messages in FOLDER/simulate.log. SIGINT or SIGTERM stops the running ones.
RunResult run_local(const WedgeSet& set, const RunOptions& options);

// The job array script: task N runs wedge N with --threads $SLURM_CPUS_PER_TASK, its messages in
// FOLDER/slurm.log and its exit code in FOLDER/exit_code. Returns the script's path
// (DIR/wedge.sbatch). Throws std::runtime_error.
std::string write_job_script(const WedgeSet& set, const RunOptions& options);

// Submits the script with `sbatch --wait` and waits for the array, reporting the tasks as they end.
// Throws app::CaseError when sbatch refuses the job.
RunResult run_slurm(const WedgeSet& set, const std::string& script);

// Text quoted for a POSIX shell.
std::string shell_quoted(const std::string& text);

}  // namespace wedge
}  // namespace quillmere
