// Running one node instance over a prepared case.
#include "quillmere/evaluation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "quillmere/errors.h"
#include "quillmere/prepared_case.h"
#include "quillmere/value_codec.h"
#include "xsi/node_context.h"

namespace quillmere {
namespace app {
namespace {

using XSI::ULONG;

// Both the case's thread count and an override are checked against this; 0 or anything above it is
// refused before any callback runs.
constexpr unsigned kMaxThreads = 256;

// One batch of consecutive element indices, or the single call of the singleton outputs.
struct Task {
  ULONG first = 0;
  ULONG count = 0;
  // A singleton task runs only the outputs registered as singletons, over index 0; the other tasks
  // run only the per-element outputs.
  bool singleton = false;
};

// Arrays and index sets that callbacks left acquired, summed over calls and reported in the result
// as unreleased.
struct CallCounts {
  int arrays = 0;
  int index_sets = 0;
};

// The frame's open counters are moved into `leaks` and zeroed after each call, so the next call on
// the same frame starts from zero and no leak is counted twice.
void call(NodeCallback callback, XSI::host::EvaluationFrame& frame, CallCounts& leaks) {
  XSI::ICENodeContext context(frame);
  callback(context);
  leaks.arrays += frame.open_arrays;
  leaks.index_sets += frame.open_index_sets;
  frame.open_arrays = 0;
  frame.open_index_sets = 0;
}

}  // namespace

EvaluationResult evaluate(const PreparedCase& prepared, const EvalSettings& settings) {
  // A setting of 0 falls back to the prepared case; for example, settings.threads 0 with
  // prepared.threads 4 gives 4 threads.
  const unsigned threads = settings.threads != 0 ? settings.threads : prepared.threads;
  if (threads == 0 || threads > kMaxThreads) {
    throw CaseError(prepared.file, "threads", "must be from 1 to " + std::to_string(kMaxThreads));
  }
  const ULONG elements = prepared.elements;
  unsigned batch = settings.batch != 0 ? settings.batch : prepared.batch;
  // A batch of 0 means one batch of all elements: with 10 elements it becomes 10. It is never left
  // at 0.
  if (batch == 0) batch = std::max<ULONG>(elements, 1);

  EvaluationResult result;
  result.node = prepared.node.node->definition.name.str();
  bool any_singleton = false, any_per_element = false;
  for (const OutputPlan& plan : prepared.outputs) {
    EvaluatedOutput out;
    out.port = plan.port;
    out.type = plan.type;
    out.structure = plan.structure;
    out.singleton = plan.singleton;
    // A singleton output gets a column of one entry, and any other output gets one entry per
    // element.
    out.column = std::make_unique<XSI::host::OutputColumn>(plan.type, plan.structure,
                                                           plan.singleton ? 1 : elements);
    (plan.singleton ? any_singleton : any_per_element) = true;
    result.outputs.push_back(std::move(out));
  }

  std::vector<Task> tasks;
  if (any_per_element) {
    // The step is clipped like the count, so the last batch ends exactly at `elements`. For
    // example, 10 elements with batch 4 give (0,4), (4,4) and (8,2).
    for (ULONG first = 0; first < elements; first += std::min<ULONG>(batch, elements - first)) {
      tasks.push_back({first, std::min<ULONG>(batch, elements - first), false});
    }
  }
  if (any_singleton) tasks.push_back({0, 1, true});
  // Batches point into one list of every element index; the singleton call uses its entry 0.
  std::vector<ULONG> indices(any_per_element ? std::max<ULONG>(elements, 1) : 1);
  for (ULONG i = 0; i < indices.size(); ++i) indices[i] = i;

  // One user-data value is shared by begin, every evaluate call on every thread, and end. It lives
  // only for this evaluation.
  XSI::CValue user_data;  // the node instance's
  XSI::host::EvaluationFrame base;
  base.inputs = prepared.inputs.data();
  base.input_count = static_cast<ULONG>(prepared.inputs.size());
  base.thread_count = threads;
  base.user_data = &user_data;

  LogCollector log;
  CallCounts leaks;
  if (prepared.callbacks.begin != nullptr) {
    XSI::host::EvaluationFrame frame = base;
    call(prepared.callbacks.begin, frame, leaks);
  }

  // Each worker claims the next unclaimed task with fetch_add until the counter passes the end.
  // Every task then runs exactly once, and faster threads take more tasks.
  std::atomic<std::size_t> next{0};
  // Each thread has its own counts, so workers never write to a shared counter. The counts are
  // summed only after every thread is joined.
  std::vector<CallCounts> worker_leaks(threads);
  auto worker = [&](unsigned thread_index) {
    XSI::host::EvaluationFrame frame = base;
    frame.thread_index = thread_index;
    for (std::size_t t; (t = next.fetch_add(1)) < tasks.size();) {
      const Task& task = tasks[t];
      frame.indices = indices.data() + task.first;
      frame.index_count = task.count;
      for (EvaluatedOutput& out : result.outputs) {
        if (out.singleton != task.singleton) continue;
        frame.output = out.column.get();
        frame.evaluated_output = out.port->id;
        // One call per output port of the task's kind, with evaluated_output naming the port being
        // filled.
        call(prepared.callbacks.evaluate, frame, worker_leaks[thread_index]);
      }
    }
  };
  std::vector<std::thread> pool;
  // The calling thread works as index 0, and only threads-1 threads are started.
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker, t);
  worker(0);
  for (std::thread& t : pool) t.join();
  for (const CallCounts& c : worker_leaks) {
    leaks.arrays += c.arrays;
    leaks.index_sets += c.index_sets;
  }

  // End-evaluation runs only after every worker has been joined.
  if (prepared.callbacks.end != nullptr) {
    XSI::host::EvaluationFrame frame = base;
    call(prepared.callbacks.end, frame, leaks);
  }
  // The node instance goes away: user data that asked for it is released.
  if (const auto release = user_data.GetReleaseFunction()) release(static_cast<void*>(user_data));

  result.log = log.take();
  result.unreleased_arrays = leaks.arrays;
  result.unreleased_index_sets = leaks.index_sets;
  return result;
}

}  // namespace app
}  // namespace quillmere
