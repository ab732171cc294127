// Captures what the SDK logs and what AssertSucceeded reports while a test runs.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "xsi/host_hooks.h"

namespace quillmere {
namespace testing {

struct Reported {
  unsigned long code;  // severity of a message, status code of an assertion
  std::string text;
  friend bool operator==(const Reported& a, const Reported& b) {
    return a.code == b.code && a.text == b.text;
  }
  friend void PrintTo(const Reported& r, std::ostream* os) {
    *os << "{" << r.code << ", \"" << r.text << "\"}";
  }
};

// Installs both sinks for its lifetime.
class HostSinks {
 public:
  HostSinks() {
    XSI::host::set_log_sink([this](const XSI::CString& message, XSI::ULONG severity) {
      log.push_back({severity, message.str()});
    });
    XSI::host::set_assert_sink([this](const XSI::CString& message, XSI::ULONG code) {
      asserts.push_back({code, message.str()});
    });
  }
  ~HostSinks() {
    XSI::host::set_log_sink(nullptr);
    XSI::host::set_assert_sink(nullptr);
  }
  HostSinks(const HostSinks&) = delete;
  HostSinks& operator=(const HostSinks&) = delete;

  std::vector<Reported> log;
  std::vector<Reported> asserts;
};

}  // namespace testing
}  // namespace quillmere
