// `quillmere wedge`: many runs of `simulate`, one per combination of the `--set` values, run as
// local child processes or as a Slurm job array, then a summary table and a comparison picture.
#pragma once

#include <string>
#include <vector>

namespace quillmere {
namespace wedge {

struct WedgeOptions {
  std::string base;               // the base scene file
  std::vector<std::string> sets;  // KEY=V1,V2,...
  std::string out;
  std::string plugins;
  std::string run = "local";      // "local" or "slurm"
  unsigned jobs = 0;              // local: 0 for 1; Slurm: 0 for no limit on tasks at a time
  unsigned threads = 0;           // 0: processors / jobs (local), 1 (Slurm)
  bool no_submit = false;         // write the scenes (and the job script) only
};

// Runs the command; returns the exit code: 0 when every wedge succeeded, 2 or 3 for settings, a
// scene or plug-ins that cannot be used (before anything runs), 2 also when sbatch is missing or
// refuses the job, 128 + N when SIGINT or SIGTERM stopped it, else the exit code of the first
// wedge (in index order) that failed. Each failure prints one line on standard error.
int run_wedge(const WedgeOptions& options);

}  // namespace wedge
}  // namespace quillmere
