// Evaluating one node on a case: the case checked against the node's definition, its inputs laid
// out in read-only memory, then begin-evaluation, the batches on worker threads, end-evaluation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/evaluation/evaluation_pool.h"
#include "app/plugins/host_log.h"
#include "app/plugins/plugin_registry.h"
#include "xsi/host_frame.h"

namespace quillmere {
namespace app {

// Elements per evaluation call when neither the case nor the command line sets a batch size. The
// same for every thread count, so threads alone spread the work and the results never depend on
// how many there are.
constexpr unsigned kDefaultBatch = 1024;

// The most worker threads an evaluation runs on; a case or command line asking for more is refused.
constexpr unsigned kMaxThreads = 256;

struct EvalSettings {
  unsigned threads = 0;  // 0: the case's value (default 1)
  unsigned batch = 0;    // 0: the case's value (default kDefaultBatch)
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
  // Threads the evaluation ran on: at most one per task, fewer when the system refused more.
  unsigned threads_used = 0;
  std::vector<XSI::ULONG> index_list;  // every element index, kept for the next evaluation
};

// Reads a case document (`file` names it in messages) against the registry's nodes. Throws
// CaseError for an unusable case and LoadError when no usable plug-in registers its node. The
// registry must outlive the prepared case.
std::shared_ptr<const PreparedCase> prepare_case(const nlohmann::json& document,
                                                 const std::string& file,
                                                 const PluginRegistry& plugins);

// The batch size an evaluation uses: the command line's, else the case's, else kDefaultBatch.
unsigned effective_batch(const PreparedCase& prepared, const EvalSettings& settings);

// Evaluates a prepared case as one node instance; may be called any number of times. Throws
// CaseError for a thread count that cannot be used or a case whose outputs cannot fit in the
// memory left (refused before any callback runs), and NodeError naming the node and the reason
// when a callback throws, runs out of memory or returns an error status. When fewer worker threads
// start than asked, the work is shared among those that did, and one warning goes to stderr the
// first time in the process (see show_thread_warnings).
EvaluationResult evaluate(const PreparedCase& prepared, const EvalSettings& settings);

// Whether the fewer-worker-threads warning is printed at all (default: yes, once per process).
void show_thread_warnings(bool show);

// The same into `result`, reusing the output storage and index list of the previous evaluation of
// the same case (nothing allocated per element then). `start` starts the worker threads.
void evaluate_into(const PreparedCase& prepared, const EvalSettings& settings,
                   EvaluationResult& result, const ThreadStarter& start = start_thread);

}  // namespace app
}  // namespace quillmere
