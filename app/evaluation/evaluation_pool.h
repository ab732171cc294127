// The worker threads of the evaluations: the calling thread plus pool threads, which are kept from
// run to run so that an evaluation after the first pays no thread starts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere {
namespace app {

// Starts a thread running `body`; throws std::system_error when the system refuses one (or
// std::bad_alloc).
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// The ordinary starter: a std::thread.
std::thread start_thread(std::function<void()> body);

struct PoolRun {
  unsigned threads = 0;     // threads that ran the work, the calling one included
  std::string start_error;  // why the first refused thread could not start; empty when none was
};

// Threads started with `start` as runs need them and kept, idle, between runs; all of them are
// stopped and joined when the pool goes away. One run at a time: a run asked for from another
// thread meanwhile waits for the current one.
class WorkerPool {
 public:
  // `watch`: after a run, its threads watch briefly for the next one before they sleep (see
  // watch() in the source), as runs of a busy pool come back to back. A pool of one run does
  // not: its threads would only take cores from the work until the pool stops.
  explicit WorkerPool(ThreadStarter start = start_thread, bool watch = true);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs work(index) once on each of `threads` threads, index 0 on the calling thread. When the
  // system refuses to start a thread, no further one is tried and the work runs on the threads
  // the pool has (`work` must then share out everything among whichever indices run). Returns
  // once every thread has finished its part, or then rethrows the first thing `work` threw.
  // Once the system has refused a thread, later runs do not ask it for more.
  PoolRun run(unsigned threads, const std::function<void(unsigned index)>& work);

 private:
  void serve(unsigned index, std::uint64_t seen);

  ThreadStarter start_;
  bool watch_;
  std::mutex run_mutex_;  // held for a whole run
  std::mutex mutex_;      // guards what follows
  std::condition_variable wake_;  // a new run, or the pool stopping
  std::condition_variable done_;  // the last pool thread of a run finished its part
  std::vector<std::thread> threads_;  // threads_[k] runs index k + 1
  const std::function<void(unsigned)>* work_ = nullptr;
  // Changed under mutex_ only; atomic so that a thread may watch it briefly before sleeping.
  std::atomic<std::uint64_t> generation_{0};  // counts runs; a pool thread waits for it to change
  std::atomic<unsigned> busy_{0};  // pool threads of the current run still working
  unsigned wanted_ = 0;  // indices below this take part in the current run
  // Set under mutex_ only; atomic so that a thread watching for the next run sees the pool stop
  // at once instead of at the end of its watch (which a pool of one run would wait out).
  std::atomic<bool> stopping_{false};
  std::string refused_;  // why the system refused a thread; no more are tried once it has
};

// run() on the process's own pool when `start` is the ordinary starter; with any other starter
// (tests that refuse threads, runs whose threads must end with them) on a pool of its own, which
// does not watch and is stopped when the run ends. One thread runs on the caller, with no pool.
PoolRun run_on_threads(unsigned threads, const std::function<void(unsigned index)>& work,
                       const ThreadStarter& start = start_thread);

}  // namespace app
}  // namespace quillmere
