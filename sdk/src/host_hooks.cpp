/*
 * Keeps process-wide callbacks for log messages and failed status assertions, and routes
 * Application::LogMessage and CStatus::AssertSucceeded through them. Each falls back to printing
 * on stderr when no callback has been set.
 */
#include "xsi/host_hooks.h"

#include <cstdio>

#include "xsi/registration.h"
#include "xsi/status.h"

namespace XSI {
namespace host {
namespace {

// A function-local static is built on first use, so a sink can be set before any other static
// object is constructed.
LogSink& log_sink() {
  static LogSink sink;
  return sink;
}

AssertSink& assert_sink() {
  static AssertSink sink;
  return sink;
}

}  // namespace

void set_log_sink(LogSink sink) { log_sink() = std::move(sink); }
void set_assert_sink(AssertSink sink) { assert_sink() = std::move(sink); }

}  // namespace host

void Application::LogMessage(const CString& message, Severity severity) const {
  if (host::log_sink()) {
    host::log_sink()(message, code(severity));
  } else {
    std::fprintf(stderr, "[%u] %s\n", code(severity), message.GetAsciiString());
  }
}

void CStatus::AssertSucceeded(const CString& message) const {
  if (Succeeded()) return;
  if (host::assert_sink()) {
    host::assert_sink()(message, code_);
  } else {
    std::fprintf(stderr, "assertion failed (0x%08X): %s\n", code_, message.GetAsciiString());
  }
}

}  // namespace XSI
