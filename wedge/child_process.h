// Child processes of the wedge command: started with their output in a log file, polled for
// their exit, and stopped by their process id. Also SIGINT and SIGTERM caught while they run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillmere {
namespace wedge {

// Starts `argv` (argv[0] an absolute path, or a name looked up on PATH when `search_path`) with
// standard input from /dev/null and standard output and error into `log` (stdout alone into
// `stdout_file` when that is given). Returns the process id; throws std::runtime_error.
pid_t start_child(const std::vector<std::string>& argv, const std::string& log, bool search_path = false,
                  const std::string& stdout_file = "");

// The exit code of a finished child (128 + N for signal N), or -1 while it runs.
int poll_child(pid_t pid);
// Sends `signal` to the child and waits for it; returns its exit code.
int stop_child(pid_t pid, int signal);

// Whether `name` is an executable file in a folder of PATH.
bool on_path(const std::string& name);

// The last line of a log file that is not empty ("" when there is none), without the leading
// "quillmere: " of this program's messages.
std::string last_line(const std::string& file);

// SIGINT and SIGTERM set a flag while this lives, instead of ending the process; the previous
// handlers come back after.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // The signal that arrived, or 0.
  int received() const;
};

}  // namespace wedge
}  // namespace quillmere
