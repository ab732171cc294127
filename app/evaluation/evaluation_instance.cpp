/*
 * Runs one node instance's callbacks and turns anything a call does wrong into a CallFailure
 * reason instead of letting it escape. begin() comes before the evaluate calls and finish() after
 * them; the destructor runs end-evaluation when finish() never ran.
 */
#include "app/evaluation/evaluation_instance.h"

#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#include "app/errors.h"
#include "app/plugins/host_log.h"
#include "xsi/node_context.h"

namespace quillmere {
namespace app {
namespace {

std::string status_text(XSI::ULONG code) {
  char text[32];
  // Eight zero-padded hex digits: code 5 becomes "0x00000005".
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

}  // namespace

CallFailure call_node(NodeCallback callback, const std::string& node, const char* suffix,
                      XSI::host::EvaluationFrame& frame, CallCounts& leaks) {
  const auto name = [&] { return node + suffix; };
  CallFailure failure;
  const LastMessage last;
  try {
    XSI::ICENodeContext context(frame);
    const XSI::CStatus status = callback(context);
    if (!status.Succeeded()) {
      failure.reason = name() + " returned the error status " + status_text(status.GetCode());
      if (!last.text().empty()) {
        failure.reason += " after logging \"" + printable(last.text()) + "\"";
      }
    }
  } catch (const std::bad_alloc&) {
    failure.reason = name() + " ran out of memory";
  } catch (const std::exception& e) {
    failure.reason = name() + " threw an exception: " + printable(e.what());
  } catch (...) {
    failure.reason = name() + " threw an exception";
  }
  // Moved into `leaks` and reset, because a worker reuses one frame for many calls and would
  // otherwise count the same open arrays again.
  leaks.arrays += frame.open_arrays;
  leaks.index_sets += frame.open_index_sets;
  frame.open_arrays = 0;
  frame.open_index_sets = 0;
  return failure;
}

NodeInstance::NodeInstance(const NodeCallbacks& callbacks, std::string node_name,
                           const XSI::host::EvaluationFrame& base)
    : callbacks_(callbacks), node_(std::move(node_name)), base_(base) {
  // Every frame copied from base_ then points at this instance's own user data.
  base_.user_data = &user_data_;
}

NodeInstance::~NodeInstance() {
  if (begun_) {
    CallCounts ignored;
    // An evaluation cut short: end-evaluation still frees what begin-evaluation made; a failure
    // here adds nothing to the one being reported.
    (void)finish(ignored);
  }
  if (const auto release = user_data_.GetReleaseFunction()) release(static_cast<void*>(user_data_));
}

CallFailure NodeInstance::begin(CallCounts& leaks) {
  // Set before the callback, so a begin-evaluation that fails still gets its end-evaluation from
  // the destructor.
  begun_ = true;
  if (callbacks_.begin == nullptr) return {};
  XSI::host::EvaluationFrame frame = base_;
  return call_node(callbacks_.begin, node_, "_BeginEvaluate", frame, leaks);
}

CallFailure NodeInstance::finish(CallCounts& leaks) {
  // Cleared first, so the destructor never calls end-evaluation a second time, even when this call
  // fails.
  begun_ = false;
  if (callbacks_.end == nullptr) return {};
  XSI::host::EvaluationFrame frame = base_;
  return call_node(callbacks_.end, node_, "_EndEvaluate", frame, leaks);
}

}  // namespace app
}  // namespace quillmere
