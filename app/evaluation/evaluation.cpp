// Running one node instance over a prepared case.
#include "app/evaluation/evaluation.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <numeric>

#include "app/errors.h"
#include "app/evaluation/evaluation_instance.h"
#include "app/evaluation/evaluation_memory.h"
#include "app/evaluation/evaluation_pool.h"
#include "app/evaluation/prepared_case.h"
#include "xsi/node_context.h"

namespace quillmere {
namespace app {
namespace {

// The fewer-threads warning: once per process, and not at all where the command was asked to be
// quiet.
std::atomic<bool> thread_warning_given{false};
std::atomic<bool> thread_warnings_shown{true};

using XSI::ULONG;

bool same_outputs(const PreparedCase& prepared, const EvaluationResult& result) {
  if (result.outputs.size() != prepared.outputs.size()) return false;
  for (std::size_t i = 0; i < prepared.outputs.size(); ++i) {
    const OutputPlan& plan = prepared.outputs[i];
    const EvaluatedOutput& out = result.outputs[i];
    if (out.port != plan.port || out.type != plan.type || out.structure != plan.structure ||
        out.singleton != plan.singleton || !out.column ||
        out.column->element_count() != (plan.singleton ? 1 : prepared.elements)) {
      return false;
    }
  }
  return true;
}

void refuse_what_cannot_fit(const PreparedCase& prepared) {
  const std::size_t need = estimate_evaluation_bytes(prepared);
  std::size_t have = 0;
  if (fits_in_available_memory(need, &have)) return;
  constexpr double kMiB = 1024.0 * 1024.0;
  throw CaseError(prepared.file, "$.elements",
                  fmt::format("the evaluation needs about {:.0f} MiB, more than the {:.0f} MiB "
                              "this process can still get",
                              static_cast<double>(need) / kMiB, static_cast<double>(have) / kMiB));
}

// The output storage: the previous evaluation's, cleared, when it fits the case, else new.
void make_outputs(const PreparedCase& prepared, EvaluationResult& result) {
  if (same_outputs(prepared, result)) {
    for (EvaluatedOutput& out : result.outputs) out.column->clear();
    return;
  }
  result.outputs.clear();
  refuse_what_cannot_fit(prepared);
  for (const OutputPlan& plan : prepared.outputs) {
    EvaluatedOutput out;
    out.port = plan.port;
    out.type = plan.type;
    out.structure = plan.structure;
    out.singleton = plan.singleton;
    out.column = std::make_unique<XSI::host::OutputColumn>(plan.type, plan.structure,
                                                           plan.singleton ? 1 : prepared.elements);
    result.outputs.push_back(std::move(out));
  }
}

// The first failure in task order, so the one reported does not depend on thread timing.
class FirstFailure {
 public:
  void record(std::size_t task, CallFailure failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.failed() && task >= task_) return;
    task_ = task;
    failure_ = std::move(failure);
    stop_.store(true, std::memory_order_relaxed);
  }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  CallFailure take() { return std::move(failure_); }

 private:
  std::mutex mutex_;
  std::size_t task_ = 0;
  CallFailure failure_;
  std::atomic<bool> stop_{false};
};

}  // namespace

unsigned effective_batch(const PreparedCase& prepared, const EvalSettings& settings) {
  if (settings.batch != 0) return settings.batch;
  return prepared.batch != 0 ? prepared.batch : kDefaultBatch;
}

EvaluationResult evaluate(const PreparedCase& prepared, const EvalSettings& settings) {
  EvaluationResult result;
  evaluate_into(prepared, settings, result);
  return result;
}

void evaluate_into(const PreparedCase& prepared, const EvalSettings& settings,
                   EvaluationResult& result, const ThreadStarter& start) {
  const unsigned threads = settings.threads != 0 ? settings.threads : prepared.threads;
  if (threads == 0 || threads > kMaxThreads) {
    throw CaseError(prepared.file, "threads", "must be from 1 to " + std::to_string(kMaxThreads));
  }
  const ULONG elements = prepared.elements;
  const ULONG batch = effective_batch(prepared, settings);
  result.node = prepared.node.node->definition.name.str();
  const std::string& node = result.node;
  result.log.clear();
  make_outputs(prepared, result);

  bool any_singleton = false, any_per_element = false;
  for (const EvaluatedOutput& out : result.outputs) (out.singleton ? any_singleton : any_per_element) = true;
  // Tasks 0 .. batches-1 are the batches of consecutive elements; the task after them is the one
  // call of the singleton outputs. Every index set points into one list of the element indices.
  const std::size_t batches = any_per_element ? (elements + std::size_t{batch} - 1) / batch : 0;
  const std::size_t tasks = batches + (any_singleton ? 1 : 0);
  const std::size_t listed = any_per_element ? std::max<ULONG>(elements, 1) : 1;
  if (result.index_list.size() != listed) {
    result.index_list.resize(listed);
    std::iota(result.index_list.begin(), result.index_list.end(), ULONG{0});
  }

  XSI::host::EvaluationFrame base;
  base.inputs = prepared.inputs.data();
  base.input_count = static_cast<ULONG>(prepared.inputs.size());
  base.thread_count = threads;

  LogCollector log;
  CallCounts leaks;
  FirstFailure failure;
  {
    NodeInstance instance(prepared.callbacks, node, base);
    CallFailure begun = instance.begin(leaks);
    if (begun.failed()) failure.record(0, std::move(begun));

    std::atomic<std::size_t> next{0};
    // What each thread left acquired: in place for the usual few threads, so that a small
    // evaluation allocates nothing here.
    constexpr unsigned kInPlace = 8;
    CallCounts few_leaks[kInPlace];
    std::vector<CallCounts> many_leaks(threads > kInPlace ? threads : 0);
    CallCounts* const worker_leaks = threads > kInPlace ? many_leaks.data() : few_leaks;
    auto worker = [&](unsigned thread_index) {
      XSI::host::EvaluationFrame frame = instance.frame();
      frame.thread_index = thread_index;
      for (std::size_t t; !failure.stopped() && (t = next.fetch_add(1)) < tasks;) {
        const bool singleton = t == batches;
        const ULONG first = singleton ? 0 : static_cast<ULONG>(t * batch);
        frame.indices = result.index_list.data() + first;
        frame.index_count = singleton ? 1 : std::min<ULONG>(batch, elements - first);
        for (EvaluatedOutput& out : result.outputs) {
          if (out.singleton != singleton) continue;
          frame.output = out.column.get();
          frame.evaluated_output = out.port->id;
          CallFailure call = call_node(prepared.callbacks.evaluate, node, "_Evaluate", frame,
                                       worker_leaks[thread_index]);
          if (call.failed()) {
            failure.record(t, std::move(call));
            return;
          }
        }
      }
    };
    if (!failure.stopped()) {
      // A thread with no task would only cost its start; the node still sees the asked count.
      const auto useful =
          static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(tasks, 1)));
      // Handed over as one reference, which std::function holds without allocating.
      const PoolRun run = run_on_threads(useful, [&worker](unsigned i) { worker(i); }, start);
      result.threads_used = run.threads;
      if (run.threads < useful && !thread_warning_given.exchange(true) &&
          thread_warnings_shown.load()) {
        std::fprintf(stderr,
                     "quillmere: warning: only %u of %u worker threads could be started (%s); "
                     "the evaluation goes on with %u\n",
                     run.threads, useful, run.start_error.c_str(), run.threads);
      }
    }
    for (unsigned i = 0; i < threads; ++i) {
      const CallCounts& c = worker_leaks[i];
      leaks.arrays += c.arrays;
      leaks.index_sets += c.index_sets;
    }
    if (!failure.stopped()) {
      CallFailure ended = instance.finish(leaks);
      if (ended.failed()) failure.record(tasks, std::move(ended));
    }
  }  // the node instance goes away: end-evaluation if cut short, and its user data released

  result.log = log.take();
  result.unreleased_arrays = leaks.arrays;
  result.unreleased_index_sets = leaks.index_sets;
  if (failure.stopped()) {
    throw NodeError(printable(prepared.file) + ": node \"" + printable(node) +
                    "\": " + failure.take().reason);
  }
}

void show_thread_warnings(bool show) { thread_warnings_shown.store(show); }

}  // namespace app
}  // namespace quillmere
