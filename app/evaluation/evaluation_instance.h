// One node instance over one evaluation: its user data, and its callbacks called so that nothing
// a callback does (throw, run out of memory, return an error status) escapes unreported.
#pragma once

#include <string>

#include "app/plugins/plugin_registry.h"
#include "xsi/host_frame.h"
#include "xsi/value.h"

namespace quillmere {
namespace app {

// Why one callback call failed; empty when it succeeded.
struct CallFailure {
  std::string reason;  // e.g. "Fenwarra_Core_Evaluate ran out of memory"
  bool failed() const { return !reason.empty(); }
};

// Arrays and index sets that the node acquired and did not release.
struct CallCounts {
  int arrays = 0;
  int index_sets = 0;
};

// Calls `callback` (exported as `node` + `suffix`, e.g. "_Evaluate") on `frame`. Exceptions are
// caught and described, and a status other than success is reported with the warning the call
// logged last on this thread, if any; the name is put together only then. What the call left
// acquired is added to `leaks`.
CallFailure call_node(NodeCallback callback, const std::string& node, const char* suffix,
                      XSI::host::EvaluationFrame& frame, CallCounts& leaks);

// The node instance: begin() runs the begin-evaluation callback, finish() the end-evaluation
// callback; the destructor runs end-evaluation when begin() ran and finish() did not (an evaluation
// cut short), then releases user data that asked for it.
class NodeInstance {
 public:
  // `base` gives the inputs and the thread count of every call.
  NodeInstance(const NodeCallbacks& callbacks, std::string node_name,
               const XSI::host::EvaluationFrame& base);
  ~NodeInstance();
  NodeInstance(const NodeInstance&) = delete;
  NodeInstance& operator=(const NodeInstance&) = delete;

  // The frame every call starts from: `base` with this instance's user data.
  const XSI::host::EvaluationFrame& frame() const { return base_; }

  CallFailure begin(CallCounts& leaks);
  CallFailure finish(CallCounts& leaks);

 private:
  NodeCallbacks callbacks_;
  std::string node_;
  XSI::CValue user_data_;
  XSI::host::EvaluationFrame base_;
  bool begun_ = false;
};

}  // namespace app
}  // namespace quillmere
