/*
 * Starts, polls and stops child processes with posix_spawn and waitpid, and catches SIGINT and
 * SIGTERM into a flag. start_child points standard input at /dev/null and standard output and
 * error at files before spawning. poll_child checks a child without blocking, while stop_child
 * signals it and then waits; both turn a wait status into one shell-style exit code. on_path scans
 * PATH folders for an executable file, and last_line picks the tail of a log for reports.
 * StopSignals installs a handler that writes one shared flag and restores the handlers it saved
 * when it is destroyed.
 */
#include "wedge/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace quillmere {
namespace wedge {
namespace {

// Written only by on_stop and read through StopSignals::received; sig_atomic_t keeps that write
// whole even when it interrupts the main flow.
volatile sig_atomic_t g_stop_signal = 0;
// The handlers that the constructor replaced, kept for the destructor; a single pair is shared by
// every StopSignals.
struct sigaction g_previous_int, g_previous_term;

void on_stop(int signal) { g_stop_signal = signal; }

// Maps a wait status the way a shell does: a normal exit gives its own code, death by signal N
// gives 128 + N (SIGTERM, 15, gives 143), and anything else gives 1.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Owns the spawn file actions.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

pid_t start_child(const std::vector<std::string>& argv, const std::string& log, bool search_path,
                  const std::string& stdout_file) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  FileActions files;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC;
  // The actions run in the child in this order: fd 0 reads /dev/null, fd 2 is the truncated log,
  // and fd 1 comes last.
  posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files.actions, 2, log.c_str(), kFlags, 0644);
  if (stdout_file.empty()) {
    // fd 1 becomes a copy of fd 2, so both streams share the log; this works only because the log
    // was opened on fd 2 first.
    posix_spawn_file_actions_adddup2(&files.actions, 2, 1);
  } else {
    posix_spawn_file_actions_addopen(&files.actions, 1, stdout_file.c_str(), kFlags, 0644);
  }
  pid_t pid = 0;
  // posix_spawnp looks args[0] up on PATH, while posix_spawn takes it as a path; both return the
  // error number instead of setting errno.
  const int error = search_path ? posix_spawnp(&pid, args[0], &files.actions, nullptr, args.data(), environ)
                                : posix_spawn(&pid, args[0], &files.actions, nullptr, args.data(), environ);
  if (error != 0) throw std::runtime_error(argv[0] + ": cannot be started: " + std::strerror(error));
  return pid;
}

int poll_child(pid_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  // WNOHANG makes waitpid return 0 while the child runs; -1 cannot be mistaken for an exit code,
  // since exit_code_of never returns a negative value.
  if (done == 0) return -1;
  if (done < 0) return 1;  // not our child any more: nothing to learn from it
  return exit_code_of(status);
}

int stop_child(pid_t pid, int signal) {
  // The blocking waitpid also reaps the child, so a child that ignores the signal keeps this call
  // waiting.
  kill(pid, signal);
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  return done < 0 ? 1 : exit_code_of(status);
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The test uses <= so the part after the last colon is visited too; start ends at size + 1.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry (leading, trailing or "::") stands for the current folder: "/bin::" tries
    // /bin, then ., then ..
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string last_line(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line, last;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) last = line;
  }
  // The runs are this program: its lines start with its name, which the wedge's own line repeats.
  const std::string own = "quillmere: ";
  if (last.compare(0, own.size(), own) == 0) last.erase(0, own.size());
  constexpr std::size_t kLongest = 400;
  // Lines longer than 400 characters are cut to 400, with "..." added.
  if (last.size() > kLongest) last = last.substr(0, kLongest) + "...";
  return last;
}

StopSignals::StopSignals() {
  // Resets the flag, so a signal caught under an earlier StopSignals is not reported again.
  g_stop_signal = 0;
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART, a signal interrupts waitpid with EINTR, which the loops in poll_child and
  // stop_child retry.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, &g_previous_int);
  sigaction(SIGTERM, &action, &g_previous_term);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &g_previous_int, nullptr);
  sigaction(SIGTERM, &g_previous_term, nullptr);
}

int StopSignals::received() const { return g_stop_signal; }

}  // namespace wedge
}  // namespace quillmere
