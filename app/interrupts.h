// SIGINT and SIGTERM as the commands want them: a long run (a simulation) reads a flag between
// frames and stops cleanly; a short one (an evaluation) stops at once with one line, except while
// it writes its result, which is then finished whole first.
#pragma once

#include <string>

namespace quillmere {
namespace app {

// Exit code of a run stopped by `signal`.
constexpr int exit_code_of_signal(int signal) { return 128 + signal; }

// From now on SIGINT and SIGTERM only set a flag that pending_interrupt() reads.
void watch_interrupts();

// 0, or the first signal received since watch_interrupts().
int pending_interrupt();

// From now on SIGINT and SIGTERM end the process at once: "quillmere: <what>: interrupted by
// signal N (NAME); no result written" on standard error, exit 128 + N.
void stop_on_interrupt(const std::string& what);

// While one lives, a signal under stop_on_interrupt() waits; when the last goes away a waiting
// signal ends the process with "quillmere: <what>: interrupted by signal N (NAME) after the result
// was written whole".
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

}  // namespace app
}  // namespace quillmere
