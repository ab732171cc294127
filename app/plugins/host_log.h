// The host's message log: what plug-ins write through the SDK lands in the collector that is
// active at the time. Safe to call from several evaluation threads at once.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "xsi/codes.h"

namespace quillmere {
namespace app {

struct LogEntry {
  XSI::ULONG severity = 0;
  std::string message;
};

// Collects every message logged while it lives (the innermost collector wins). Installs the
// SDK's log and assert sinks on first use.
class LogCollector {
 public:
  LogCollector();
  ~LogCollector();
  LogCollector(const LogCollector&) = delete;
  LogCollector& operator=(const LogCollector&) = delete;

  std::vector<LogEntry> take();
  std::vector<std::string> take_assert_failures();

  void add(XSI::ULONG severity, const std::string& message);
  void add_assert_failure(const std::string& message);

 private:
  std::mutex mutex_;
  std::vector<LogEntry> entries_;
  std::vector<std::string> asserts_;
  LogCollector* outer_;
};

// While it lives, keeps the message its thread logs last while a collector is active, so a
// failed call can be reported with what it said. The thread's only per-thread state is a plain
// pointer: a thread-local object with a destructor would make the C library register that
// destructor on the thread's first call, and when memory is short it aborts the process there.
class LastMessage {
 public:
  LastMessage();
  ~LastMessage();
  LastMessage(const LastMessage&) = delete;
  LastMessage& operator=(const LastMessage&) = delete;

  const std::string& text() const { return text_; }
  // Keeps `message` in the calling thread's innermost LastMessage, if it has one.
  static void record(const std::string& message);

 private:
  std::string text_;
  LastMessage* outer_;
};

}  // namespace app
}  // namespace quillmere
