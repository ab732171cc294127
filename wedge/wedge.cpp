/*
 * Drives the wedge command from options to exit code. It checks `--run` and, for Slurm, that
 * sbatch can be found. It then plans and writes every wedge scene, runs the wedges as local
 * processes or as a Slurm array, and writes the summary table and the picture. Each stage has its
 * own try block, which turns an exception into one line on standard error and an exit code through
 * `fail`. The order is fixed: nothing runs until every scene is planned and written, and the
 * summary and picture are made only when no signal stopped the runs.
 */
#include "wedge/wedge.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/errors.h"
#include "wedge/child_process.h"
#include "wedge/wedge_runs.h"
#include "wedge/wedge_scenes.h"
#include "wedge/wedge_summary.h"

namespace quillmere {
namespace wedge {
namespace {

// Prints the message with the program prefix and returns `code`, so a caller can report and exit
// in one `return`.
int fail(int code, const std::string& message) {
  std::fprintf(stderr, "quillmere: %s\n", message.c_str());
  return code;
}

// This program, for the runs to start: the same build as the one that planned them.
std::string this_program() {
  char path[PATH_MAX];
  // readlink does not add a terminating null, so the string is built from the length `n`. An error
  // or an empty result (`n <= 0`) throws, and `run_wedge` turns that into a usage exit.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("/proc/self/exe: cannot be read, so the runs cannot start this program");
  return std::string(path, static_cast<std::size_t>(n));
}

std::string absolute(const std::string& path) {
  char resolved[PATH_MAX];
  // When realpath fails, for example on a missing folder, the path is kept exactly as given.
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The one line of the end: all done, or how many failed and the first of them.
int finish(const WedgeSet& set, const RunResult& result) {
  // `first` starts at the wedge count as a "none" mark. `failed++ == 0` holds only at the first
  // nonzero exit, so `first` keeps the lowest failing index. Example: exits 0,3,0,5 give failed 2,
  // first 1, and a returned code of 3.
  std::size_t failed = 0, first = set.wedges.size();
  for (std::size_t w = 0; w < set.wedges.size(); ++w) {
    if (result.outcomes[w].exit_code == 0) continue;
    if (failed++ == 0) first = w;
  }
  if (failed == 0) {
    std::fprintf(stderr, "quillmere: %zu wedges done: %s/summary.csv, %s/wedges.png\n", set.wedges.size(),
                 set.out.c_str(), set.out.c_str());
    return app::kExitOk;
  }
  const Wedge& w = set.wedges[first];
  const WedgeOutcome& o = result.outcomes[first];
  // The returned code is the first failing wedge's own exit code, not a fixed failure code.
  return fail(o.exit_code, fmt::format("{} of {} wedges failed; the first, {} ({}), with exit {}: {} (see {}/summary.csv)",
                                       failed, set.wedges.size(), w.name, app::one_line(w.label), o.exit_code,
                                       app::one_line(o.line), set.out));
}

}  // namespace

int run_wedge(const WedgeOptions& options) {
  const bool slurm = options.run == "slurm";
  if (!slurm && options.run != "local")
    return fail(app::kExitUsage, "--run " + app::printable(options.run) + ": expected local or slurm");
  // sbatch is only needed to submit. With `--no-submit` the job script is still written without
  // it.
  if (slurm && !options.no_submit && !on_path("sbatch")) {
    return fail(app::kExitUsage, "--run slurm: sbatch is not on PATH (install the Slurm client, or add --no-submit "
                                 "to write the job script only)");
  }
  WedgeSet set;
  RunOptions run;
  try {
    // An empty `--out` falls back to the folder "wedges". Planning checks every wedge before
    // `write_wedges` makes any scene file.
    set = plan_wedges(options.base, options.sets, options.out.empty() ? "wedges" : options.out, options.plugins);
    run.program = this_program();
    run.plugins = absolute(options.plugins);
    write_wedges(set);
  } catch (const app::CaseError& e) {
    return fail(app::kExitUsage, e.what());
  } catch (const app::LoadError& e) {
    return fail(app::kExitLoad, e.what());
  } catch (const std::runtime_error& e) {
    return fail(app::kExitUsage, e.what());
  }

  RunResult result;
  try {
    if (slurm) {
      run.jobs = options.jobs;
      // For Slurm, `jobs` passes through unchanged, so 0 means no limit on tasks at a time.
      // Threads default to 1.
      run.threads = options.threads != 0 ? options.threads : 1;
      const std::string script = write_job_script(set, run);
      if (options.no_submit) {
        std::fprintf(stderr, "quillmere: %zu wedges written; submit them with: sbatch %s\n", set.wedges.size(),
                     script.c_str());
        return app::kExitOk;
      }
      result = run_slurm(set, script);
    } else {
      if (options.no_submit) {
        std::fprintf(stderr, "quillmere: %zu wedges written under %s (not run)\n", set.wedges.size(), set.out.c_str());
        return app::kExitOk;
      }
      run.jobs = options.jobs != 0 ? options.jobs : 1;
      // hardware_concurrency may report 0, so it is floored at 1. The share per job is floored at
      // 1 as well. Example: 8 processors with 3 jobs give 2 threads each; 2 processors with 4 jobs
      // give 0, raised to 1.
      const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
      run.threads = options.threads != 0 ? options.threads : std::max(1u, processors / run.jobs);
      result = run_local(set, run);
    }
  } catch (const app::CaseError& e) {
    return fail(app::kExitUsage, e.what());
  } catch (const std::runtime_error& e) {
    return fail(app::kExitUsage, e.what());
  }
  // A stop by signal skips the summary and the picture. The exit is 128 plus the signal number,
  // for example 130 for SIGINT, and the message counts the outcomes marked finished.
  if (result.stop_signal != 0) {
    std::size_t finished = 0;
    for (const WedgeOutcome& o : result.outcomes) finished += o.finished ? 1 : 0;
    return fail(128 + result.stop_signal,
                fmt::format("stopped by signal {} ({}): {} of {} wedges had finished, their outputs are kept{}",
                            result.stop_signal, result.stop_signal == SIGINT ? "SIGINT" : "SIGTERM", finished,
                            set.wedges.size(), result.message.empty() ? "" : "; " + result.message));
  }
  try {
    // Only reached when the runs ended without a stop signal, so every outcome has had its chance
    // to finish.
    write_summary(set, result.outcomes);
    write_wedge_picture(set, result.outcomes);
  } catch (const std::runtime_error& e) {
    return fail(app::kExitUsage, e.what());
  }
  return finish(set, result);
}

}  // namespace wedge
}  // namespace quillmere
