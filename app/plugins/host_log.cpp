#include "app/plugins/host_log.h"

#include <cstdio>

#include "xsi/host_hooks.h"

namespace quillmere {
namespace app {
namespace {

std::mutex g_active_mutex;
LogCollector* g_active = nullptr;
thread_local LastMessage* t_last_message = nullptr;

// Installed again by every collector, so that a sink replaced in between (by a test, say) does not
// stay in place. Collectors are made before evaluation threads start, never during.
void install_sinks() {
  XSI::host::set_log_sink([](const XSI::CString& message, XSI::ULONG severity) {
    std::lock_guard<std::mutex> lock(g_active_mutex);
    if (g_active != nullptr) {
      const std::string text = message.str();
      LastMessage::record(text);
      g_active->add(severity, text);
    } else {
      std::fprintf(stderr, "[%u] %s\n", severity, message.GetAsciiString());
    }
  });
  XSI::host::set_assert_sink([](const XSI::CString& message, XSI::ULONG code) {
    char text[64];
    std::snprintf(text, sizeof text, "status 0x%08X", code);
    std::string what = text;
    if (!message.IsEmpty()) what += ": " + message.str();
    std::lock_guard<std::mutex> lock(g_active_mutex);
    if (g_active != nullptr) {
      g_active->add_assert_failure(what);
    } else {
      std::fprintf(stderr, "quillmere: a definition step failed (%s)\n", what.c_str());
    }
  });
}

}  // namespace

LogCollector::LogCollector() {
  install_sinks();
  std::lock_guard<std::mutex> lock(g_active_mutex);
  outer_ = g_active;
  g_active = this;
}

LogCollector::~LogCollector() {
  std::lock_guard<std::mutex> lock(g_active_mutex);
  g_active = outer_;
}

// Called with g_active_mutex held by the sink, so entries_ needs no lock of its own there; the
// collector's mutex guards take() against a sink call from a late thread.
void LogCollector::add(XSI::ULONG severity, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back({severity, message});
}

void LogCollector::add_assert_failure(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  asserts_.push_back(message);
}

LastMessage::LastMessage() : outer_(t_last_message) { t_last_message = this; }
LastMessage::~LastMessage() { t_last_message = outer_; }

void LastMessage::record(const std::string& message) {
  if (t_last_message != nullptr) t_last_message->text_ = message;
}

std::vector<LogEntry> LogCollector::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(entries_);
}

std::vector<std::string> LogCollector::take_assert_failures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(asserts_);
}

}  // namespace app
}  // namespace quillmere
