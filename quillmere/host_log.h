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

// The message logged last on the calling thread while a collector was active, so a failed call
// can be reported with what it said; cleared before each call.
std::string last_message_on_this_thread();
void clear_last_message_on_this_thread();

}  // namespace app
}  // namespace quillmere
