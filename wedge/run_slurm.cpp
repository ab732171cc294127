/*
 * Runs all wedges as one Slurm job array. write_job_script writes a bash script with one array
 * task per wedge. run_slurm submits that script through `sbatch --wait` as a child process and
 * follows each task through the exit_code file it leaves in its wedge folder. While sbatch waits,
 * the folders are read every fourth poll and each new code is reported. Once sbatch ends, its
 * output must hold a job id; missing files are then waited for up to 10 s, after which the task
 * counts as failed. A stop signal ends only sbatch, and the message says how to cancel the job.
 */
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/types.h>

#include <fmt/format.h>

#include "app/errors.h"
#include "simulate/output/output_files.h"
#include "wedge/child_process.h"
#include "wedge/wedge_runs.h"

namespace quillmere {
namespace wedge {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(250);
// Polls of the exit codes between two looks at the task folders.
constexpr int kPollsPerLook = 4;
// A shared folder may show a file some time after the node that wrote it finished.
constexpr auto kLateFiles = std::chrono::seconds(10);

// The exit code a task wrote, or -1 when there is none (yet).
int task_exit_code(const Wedge& w) {
  // A missing file, unreadable text or a negative number all give -1, meaning "not yet".
  std::ifstream in(w.folder + "/exit_code");
  int code = -1;
  if (!(in >> code) || code < 0) return -1;
  return code;
}

// The job id `sbatch --parsable` printed ("123" or "123;cluster"), or "".
std::string job_id(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  std::string id;
  // Keeps the leading digits only: "123;cluster" gives "123", and a line that starts with anything
  // else gives "".
  for (const char c : line) {
    if (c < '0' || c > '9') break;
    id += c;
  }
  return id;
}

// The count of characters after the first '_', that is, the zero-padded width of the wedge number:
// "wedge_007" gives 3.
std::size_t digits_of(const std::string& name) { return name.size() - name.find('_') - 1; }

}  // namespace

// Wraps the text in single quotes and turns each ' into '\'' (close, escaped quote, reopen): it's
// becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string write_job_script(const WedgeSet& set, const RunOptions& options) {
  const std::size_t digits = digits_of(set.wedges.front().name);
  // Slurm's %3a in a file name is the array index padded to 3 digits, so "OUT/wedge_%3a/slurm.log"
  // names the same folder that printf '%03d' builds in the script.
  std::string output = fmt::format("{}/wedge_%{}a/slurm.log", set.out, digits);
  // Slurm reads #SBATCH lines itself rather than through the shell, so shell_quoted cannot protect
  // this path.
  if (output.find_first_of(" \t\"'\\") != std::string::npos) {
    throw std::runtime_error(set.out + ": a Slurm job script cannot name a folder with spaces, quotes or "
                                       "backslashes in its #SBATCH lines: choose another --out");
  }
  // One task per wedge with indices 0 to size - 1; "%N" caps how many run at once: 12 wedges with
  // jobs 4 give "0-11%4".
  std::string array = fmt::format("0-{}", set.wedges.size() - 1);
  if (options.jobs > 0) array += fmt::format("%{}", options.jobs);
  // The task writes exit_code.tmp and then renames it, so task_exit_code never sees a half-written
  // number. The doubled braces are fmt escapes that produce ${SLURM_CPUS_PER_TASK:-N}.
  std::string script = fmt::format(
      "#!/bin/bash\n"
      "# {} wedges of {}: one task of the array per wedge, each running `quillmere simulate` on\n"
      "# its own scene. Submit from any folder: sbatch {}/wedge.sbatch\n"
      "#SBATCH --job-name=quillmere-wedge\n"
      "#SBATCH --array={}\n"
      "#SBATCH --cpus-per-task={}\n"
      "#SBATCH --ntasks=1\n"
      "#SBATCH --output={}\n"
      "set -u\n"
      "folder={}/wedge_$(printf '%0{}d' \"$SLURM_ARRAY_TASK_ID\")\n"
      "{} simulate \"$folder/scene.json\" --plugins {} --out \"$folder\" \\\n"
      "  --threads \"${{SLURM_CPUS_PER_TASK:-{}}}\" --quiet\n"
      "code=$?\n"
      "echo \"$code\" > \"$folder/exit_code.tmp\" && mv \"$folder/exit_code.tmp\" \"$folder/exit_code\"\n"
      "exit \"$code\"\n",
      set.wedges.size(), app::one_line(set.base), app::one_line(set.out), array, options.threads, output,
      shell_quoted(set.out), digits, shell_quoted(options.program), shell_quoted(options.plugins), options.threads);
  const std::string path = set.out + "/wedge.sbatch";
  sim::write_whole(path, script);
  chmod(path.c_str(), 0755);
  return path;
}

RunResult run_slurm(const WedgeSet& set, const std::string& script) {
  RunResult result;
  result.outcomes.resize(set.wedges.size());
  const StopSignals signals;
  const std::string out_file = set.out + "/sbatch.out", log_file = set.out + "/sbatch.log";
  // --parsable makes sbatch print only the job id, into out_file; --wait keeps it running until
  // the whole array ends, so its exit marks the end of the job.
  const pid_t sbatch = start_child({"sbatch", "--parsable", "--wait", script}, log_file, true, out_file);
  std::size_t done = 0;
  int code = -1;
  for (int poll = 0; code < 0; ++poll) {
    if (signals.received() != 0) {
      result.stop_signal = signals.received();
      stop_child(sbatch, result.stop_signal);
      // The id tells a job that was never submitted apart from one that is still queued or
      // running.
      const std::string id = job_id(out_file);
      result.message = id.empty() ? "the job was not submitted"
                                  : "the job " + id + " goes on on the cluster (scancel " + id + " stops it)";
      return result;
    }
    std::this_thread::sleep_for(kPollInterval);
    code = poll_child(sbatch);
    // At 250 ms per poll, the folders are read once a second while sbatch runs, and always on the
    // poll where it has just ended.
    if (code < 0 && poll % kPollsPerLook != 0) continue;
    for (std::size_t w = 0; w < set.wedges.size(); ++w) {
      if (result.outcomes[w].finished) continue;
      const int task = task_exit_code(set.wedges[w]);
      if (task < 0) continue;
      result.outcomes[w] = {true, task, last_line(set.wedges[w].folder + "/slurm.log")};
      report_finished(set.wedges[w], result.outcomes[w], ++done, set.wedges.size());
    }
  }
  const std::string id = job_id(out_file);
  // Without an id sbatch did not submit anything, and the last line of its error log gives the
  // reason.
  if (id.empty()) {
    const std::string why = last_line(log_file);
    throw app::CaseError(script, "", "sbatch did not submit the job (exit " + std::to_string(code) +
                                         "): " + (why.empty() ? "it printed nothing" : why));
  }
  // Covers tasks whose exit_code has not yet appeared on a shared file system after the job ended.
  const auto deadline = std::chrono::steady_clock::now() + kLateFiles;
  while (done < set.wedges.size()) {
    for (std::size_t w = 0; w < set.wedges.size(); ++w) {
      if (result.outcomes[w].finished) continue;
      const int task = task_exit_code(set.wedges[w]);
      // Before the deadline a missing file is retried; after it, the task is recorded as exit 1
      // with a pointer to its log.
      if (task < 0 && std::chrono::steady_clock::now() < deadline) continue;
      result.outcomes[w] = task >= 0 ? WedgeOutcome{true, task, last_line(set.wedges[w].folder + "/slurm.log")}
                                     : WedgeOutcome{true, 1, "task " + std::to_string(w) + " of job " + id +
                                                                 " left no exit code (see " + set.wedges[w].folder +
                                                                 "/slurm.log)"};
      report_finished(set.wedges[w], result.outcomes[w], ++done, set.wedges.size());
    }
    if (done < set.wedges.size()) std::this_thread::sleep_for(kPollInterval);
  }
  return result;
}

}  // namespace wedge
}  // namespace quillmere
