// The evaluation frame shared by every node's _Evaluate callback: the guard that keeps exceptions
// out of the host, port structure checks, the warning log, and the strand pass-through fallback.
#pragma once

#include <cstddef>
#include <exception>

#include "xsi/xsi.h"

namespace quillmere {

// Logs a warning (severity 4) or an information (severity 8) to the host's log.
void log_warning(const XSI::CString& message);
void log_info(const XSI::CString& message);

// The resolved structure code of an input port, 0 when the host does not know the port.
XSI::ULONG structure_of(const XSI::ICENodeContext& context, XSI::ULONG port);
inline bool is_array(const XSI::ICENodeContext& context, XSI::ULONG port) {
  return structure_of(context, port) == XSI::code(XSI::Structure::Array);
}

// An input that must be an array, and the warning logged when it is not.
struct ArrayCheck {
  XSI::ULONG port;
  const char* message;
};

// Runs every check in order, logging the warning of each input that is not an array (so one
// call may log several). True when all of them are arrays.
template <std::size_t N>
bool check_arrays(const XSI::ICENodeContext& context, const ArrayCheck (&checks)[N]) {
  bool all = true;
  for (const ArrayCheck& check : checks) {
    if (!is_array(context, check.port)) {
      log_warning(check.message);
      all = false;
    }
  }
  return all;
}

// Fallback output of the strand nodes: every element's input strand copied to the evaluated
// output, or one point (0, 0, 0) per element when the strand port is not an array.
void write_strand_fallback(XSI::ICENodeContext& context, XSI::ULONG strand_port);

// Runs an evaluation body so that nothing escapes into the host: an exception is logged as a
// warning naming the node, and the callback returns a failed status so the host can tell. A
// node's own input rejections return normally from the body and stay a success.
template <class Body>
XSI::CStatus evaluate_guarded(const char* node_name, XSI::ICENodeContext& context,
                              Body&& body) noexcept {
  try {
    body(context);
    return XSI::CStatus::OK;
  } catch (const std::exception& e) {
    try {
      log_warning(XSI::CString(node_name) + ": evaluation stopped: " + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      log_warning(XSI::CString(node_name) + ": evaluation stopped.");
    } catch (...) {
    }
  }
  return XSI::CStatus::Fail;
}

}  // namespace quillmere
