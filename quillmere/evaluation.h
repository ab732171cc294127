// Evaluating one node on a case: the case checked against the node's definition, its inputs laid
// out in read-only memory, then begin-evaluation, the batches on worker threads, end-evaluation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/host_log.h"
#include "quillmere/plugin_registry.h"
#include "xsi/host_frame.h"

namespace quillmere {
namespace app {

struct EvalSettings {
  unsigned threads = 0;  // 0: the case's value (default 1)
  unsigned batch = 0;    // 0: the case's value (default: one batch of all elements)
};

class PreparedCase;

// One evaluated output port and what it holds after the evaluation.
struct EvaluatedOutput {
  const XSI::OutputPortRecord* port = nullptr;
  XSI::ULONG type = 0;       // resolved data type
  XSI::ULONG structure = 0;  // resolved structure
  bool singleton = false;    // registered with singleton context only
  std::unique_ptr<XSI::host::OutputColumn> column;
};

struct EvaluationResult {
  std::string node;
  std::vector<EvaluatedOutput> outputs;  // in the requested order
  std::vector<LogEntry> log;
  int unreleased_arrays = 0;  // arrays and index sets the node acquired and did not release
  int unreleased_index_sets = 0;
};

// Reads a case document (`file` names it in messages) against the registry's nodes. Throws
// CaseError for an unusable case and LoadError when no usable plug-in registers its node. The
// registry must outlive the prepared case.
std::shared_ptr<const PreparedCase> prepare_case(const nlohmann::json& document,
                                                 const std::string& file,
                                                 const PluginRegistry& plugins);

// Evaluates a prepared case as one node instance; may be called any number of times. Throws
// CaseError for a thread count or batch size that cannot be used.
EvaluationResult evaluate(const PreparedCase& prepared, const EvalSettings& settings);

}  // namespace app
}  // namespace quillmere
