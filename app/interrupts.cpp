/*
 * Handles SIGINT and SIGTERM in one of two modes, set by whichever of watch_interrupts or
 * stop_on_interrupt ran last. In the first mode the handler only keeps the first signal in
 * g_pending. In the second it writes one line to standard error and calls _exit. InterruptsHeld
 * counts live holders in g_held. While any holder lives, the handler only records the signal, and
 * the last holder's destructor does the stopping instead. The handler uses only atomics, write and
 * _exit, and never allocates.
 */
#include "app/interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "app/errors.h"

namespace quillmere {
namespace app {
namespace {

// What the handler may touch: lock-free atomics and fixed buffers written before it is installed.
std::atomic<int> g_pending{0};
std::atomic<bool> g_stop_at_once{false};
std::atomic<int> g_held{0};
char g_prefix[512] = {};

// Only the two installed signals reach here, so anything that is not SIGINT is SIGTERM.
const char* signal_name(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// Appends text to buf (of size cap) from position at; returns the new end. Signal-safe.
std::size_t append(char* buf, std::size_t cap, std::size_t at, const char* text) {
  while (*text != '\0' && at + 1 < cap) buf[at++] = *text++;
  buf[at] = '\0';
  return at;
}

[[noreturn]] void stop_now(int signal, const char* tail) {
  char line[700];
  std::size_t at = append(line, sizeof line, 0, g_prefix);
  at = append(line, sizeof line, at, ": interrupted by signal ");
  // Builds the signal number from its last two decimal digits. For SIGINT (2) number is "02" and
  // the next line skips the leading '0' to print "2". For SIGTERM (15) both digits are printed.
  char number[4] = {static_cast<char>('0' + signal / 10 % 10), static_cast<char>('0' + signal % 10), 0, 0};
  at = append(line, sizeof line, at, signal >= 10 ? number : number + 1);
  at = append(line, sizeof line, at, " (");
  at = append(line, sizeof line, at, signal_name(signal));
  at = append(line, sizeof line, at, ")");
  at = append(line, sizeof line, at, tail);
  at = append(line, sizeof line, at, "\n");
  const ssize_t ignored = write(STDERR_FILENO, line, at);
  (void)ignored;
  _exit(exit_code_of_signal(signal));
}

void on_signal(int signal) {
  int none = 0;
  // Replaces 0 only, so a second signal never overwrites the first one recorded.
  g_pending.compare_exchange_strong(none, signal);
  if (g_stop_at_once.load() && g_held.load() == 0) stop_now(g_pending.load(), "; no result written");
}

void install() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void watch_interrupts() {
  g_stop_at_once.store(false);
  install();
}

int pending_interrupt() { return g_pending.load(); }

void stop_on_interrupt(const std::string& what) {
  const std::string prefix = "quillmere: " + printable(what);
  // Copies at most 511 characters and always ends with '\0'. The prefix is filled before the flag
  // is set, so a handler that sees the flag also sees a whole prefix.
  std::size_t n = prefix.size() < sizeof g_prefix - 1 ? prefix.size() : sizeof g_prefix - 1;
  std::memcpy(g_prefix, prefix.data(), n);
  g_prefix[n] = '\0';
  g_stop_at_once.store(true);
  install();
}

InterruptsHeld::InterruptsHeld() { g_held.fetch_add(1); }

InterruptsHeld::~InterruptsHeld() {
  // fetch_sub returns the old count, so 1 means this was the last holder.
  if (g_held.fetch_sub(1) == 1 && g_stop_at_once.load() && g_pending.load() != 0) {
    stop_now(g_pending.load(), " after the result was written whole");
  }
}

}  // namespace app
}  // namespace quillmere
