/*
 * Runs each wedge as a local `simulate` child process, with at most options.jobs running at once.
 * Each turn of the loop first checks for a caught stop signal. It then starts wedges in order up
 * to the job limit, polls every running child, and records and reports each one that has finished.
 * It sleeps only when none has. Outcomes are stored by wedge index, so result.outcomes lines up
 * with set.wedges whatever order the runs finish in. On SIGINT or SIGTERM, the running children
 * get the same signal, their partial files are removed, and the result comes back with stop_signal
 * set.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <sys/types.h>

#include "app/errors.h"
#include "wedge/child_process.h"
#include "wedge/wedge_runs.h"

namespace quillmere {
namespace wedge {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Pairs a child's pid with the index of its wedge in set.wedges.
struct Running {
  std::size_t wedge;
  pid_t pid;
};

// The report line is the last line of the wedge's simulate.log, the same file start_child sent the
// child's output to.
WedgeOutcome outcome_of(const Wedge& w, int code) {
  WedgeOutcome o;
  o.finished = true;
  o.exit_code = code;
  o.line = last_line(w.folder + "/simulate.log");
  return o;
}

// A run stopped by a signal may be writing a file under its temporary name (".NAME.part<pid>",
// renamed when whole): removed, so that only whole files are left.
void remove_partial_files(const Wedge& w, pid_t pid) {
  // For pid 4321 the tail is ".part4321"; a name matches only if it starts with '.' and is longer
  // than the tail.
  const std::string tail = ".part" + std::to_string(pid);
  for (const std::string& folder : {w.folder, w.folder + "/frames"}) {
    // With the error_code overload, a missing folder (such as no frames folder) is skipped instead
    // of throwing.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > tail.size() && name[0] == '.' && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
        std::filesystem::remove(entry.path(), ec);
    }
  }
}

}  // namespace

// done counts this wedge too, so the fourth of ten to finish prints "wedge 4/10 ...".
void report_finished(const Wedge& wedge, const WedgeOutcome& outcome, std::size_t done, std::size_t total) {
  if (outcome.exit_code == 0) {
    std::fprintf(stderr, "quillmere: wedge %zu/%zu %s (%s): done\n", done, total, wedge.name.c_str(),
                 app::one_line(wedge.label).c_str());
  } else {
    std::fprintf(stderr, "quillmere: wedge %zu/%zu %s (%s): exit %d: %s\n", done, total, wedge.name.c_str(),
                 app::one_line(wedge.label).c_str(), outcome.exit_code, app::one_line(outcome.line).c_str());
  }
}

RunResult run_local(const WedgeSet& set, const RunOptions& options) {
  RunResult result;
  result.outcomes.resize(set.wedges.size());
  const StopSignals signals;
  std::vector<Running> running;
  std::size_t next = 0, done = 0;
  // A jobs value of 0 still runs one wedge at a time.
  const std::size_t jobs = options.jobs == 0 ? 1 : options.jobs;
  while (next < set.wedges.size() || !running.empty()) {
    // Checked before any new start, so no child is started after a signal has arrived.
    if (signals.received() != 0) {
      result.stop_signal = signals.received();
      for (const Running& r : running) {
        result.outcomes[r.wedge] = outcome_of(set.wedges[r.wedge], stop_child(r.pid, result.stop_signal));
        // The exit code is kept, but finished = false marks the wedge as stopped; wedges never
        // started keep their default outcome.
        result.outcomes[r.wedge].finished = false;
        remove_partial_files(set.wedges[r.wedge], r.pid);
      }
      return result;
    }
    while (next < set.wedges.size() && running.size() < jobs) {
      const Wedge& w = set.wedges[next];
      const std::vector<std::string> argv = {options.program, "simulate", w.folder + "/scene.json",
                                             "--plugins", options.plugins, "--out", w.folder,
                                             "--threads", std::to_string(options.threads), "--quiet"};
      try {
        running.push_back({next, start_child(argv, w.folder + "/simulate.log")});
      } catch (const std::runtime_error& e) {
        // A wedge that cannot be started fails alone, like one that fails while it runs.
        result.outcomes[next] = {true, 1, e.what()};
        report_finished(w, result.outcomes[next], ++done, set.wedges.size());
      }
      ++next;
    }
    bool any = false;
    // i advances only past a child that still runs; erase shifts the next entry into slot i.
    for (std::size_t i = 0; i < running.size();) {
      const int code = poll_child(running[i].pid);
      if (code < 0) {
        ++i;
        continue;
      }
      const std::size_t index = running[i].wedge;
      result.outcomes[index] = outcome_of(set.wedges[index], code);
      report_finished(set.wedges[index], result.outcomes[index], ++done, set.wedges.size());
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      any = true;
    }
    // Sleeping only when nothing finished lets a freed slot be refilled on the next turn.
    if (!any) std::this_thread::sleep_for(kPollInterval);
  }
  return result;
}

}  // namespace wedge
}  // namespace quillmere
