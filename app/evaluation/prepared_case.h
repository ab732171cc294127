// A case file read and checked against its node: what evaluate() needs, with the inputs in
// read-only memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/evaluation/evaluation.h"
#include "app/evaluation/read_only_memory.h"
#include "xsi/host_frame.h"
#include "xsi/node_definition.h"

namespace quillmere {
namespace app {

struct OutputPlan {
  const XSI::OutputPortRecord* port = nullptr;
  XSI::ULONG type = 0;
  XSI::ULONG structure = 0;
  bool singleton = false;
};

class PreparedCase {
 public:
  std::string file;
  NodeRef node;
  NodeCallbacks callbacks;
  XSI::ULONG elements = 0;
  unsigned threads = 1;
  unsigned batch = 0;  // 0: not given (kDefaultBatch)
  std::vector<XSI::host::InputPortData> inputs;
  std::vector<OutputPlan> outputs;
  std::unique_ptr<ReadOnlyMemory> memory;
};

}  // namespace app
}  // namespace quillmere
