#include "app/evaluation/evaluation_pool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "app/evaluation/evaluation_memory.h"

namespace quillmere {
namespace app {

namespace {

// The address space a new thread maps for its stack.
std::size_t thread_stack_bytes() {
  pthread_attr_t attr;
  std::size_t bytes = 0;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &bytes);
    pthread_attr_destroy(&attr);
  }
  return bytes;
}

// Watches `ready()` for a short while without sleeping, and says whether it became true. Runs
// come back to back (the nodes of a simulated frame, one after the other), and a thread asleep
// takes tens of microseconds to wake, a tenth of a run on a production-sized call. Only when
// each of the run's `threads` has a core of its own: otherwise the watch would take a core from a
// thread with work.
template <class Ready>
bool watch(Ready ready, std::size_t threads) {
  static const unsigned cores = std::thread::hardware_concurrency();
  if (threads > cores) return ready();
  constexpr auto kWatch = std::chrono::microseconds(200);
  const auto end = std::chrono::steady_clock::now() + kWatch;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

}  // namespace

std::thread start_thread(std::function<void()> body) {
  // Under an address-space limit, a thread starts only while a quarter of the limit stays free
  // after its stack: a process whose stacks took it all would fail at its next allocation, or the
  // C library would abort it.
  if (!keeps_quarter_of_address_space(thread_stack_bytes())) {
    throw std::system_error(std::make_error_code(std::errc::not_enough_memory),
                            "the address space left is kept for the work");
  }
  return std::thread(std::move(body));
}

WorkerPool::WorkerPool(ThreadStarter start, bool watch)
    : start_(std::move(start)), watch_(watch) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void WorkerPool::serve(unsigned index, std::uint64_t seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Threads of the run this one just worked in, 0 if it had no part: the next run may well want
  // it again.
  unsigned worked_with = 0;
  for (;;) {
    if (worked_with != 0 && watch_) {
      lock.unlock();
      watch([&] { return stopping_.load() || generation_.load() != seen; }, worked_with);
      lock.lock();
    }
    wake_.wait(lock, [&] { return stopping_ || generation_.load() != seen; });
    if (stopping_) return;
    seen = generation_.load();
    worked_with = index < wanted_ ? wanted_ : 0;
    if (worked_with == 0) continue;
    const std::function<void(unsigned)>* work = work_;
    lock.unlock();
    (*work)(index);  // catches everything itself
    lock.lock();
    if (busy_.fetch_sub(1) == 1) done_.notify_one();
  }
}

PoolRun WorkerPool::run(unsigned threads, const std::function<void(unsigned index)>& work) {
  std::lock_guard<std::mutex> one_run(run_mutex_);
  if (threads <= 1) {
    // The calling thread alone: no pool thread to wake or wait for.
    work(0);
    return {1, {}};
  }
  // What the first part to fail threw. The parts are guarded through one reference, which
  // std::function holds without allocating.
  struct Guard {
    const std::function<void(unsigned)>& work;
    std::mutex mutex;
    std::exception_ptr failure;
    void operator()(unsigned index) {
      try {
        work(index);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  } guard{work, {}, {}};
  const std::function<void(unsigned)> guarded = [&guard](unsigned index) { guard(index); };

  PoolRun run;
  // Only this run changes the generation, so a thread started now joins the run below.
  const std::uint64_t current = generation_;
  const std::size_t wanted = threads > 0 ? threads - 1 : 0;
  if (!refused_.empty() && wanted > threads_.size()) {
    // The system refused a thread before: not asked again, the run shares out its work.
    run.start_error = refused_;
  } else try {
    // Room first: a started thread must never be lost to a failing push_back.
    if (threads_.capacity() < wanted) threads_.reserve(wanted);
    while (threads_.size() < wanted) {
      const auto index = static_cast<unsigned>(threads_.size() + 1);
      threads_.push_back(start_([this, index, current] { serve(index, current); }));
    }
  } catch (const std::system_error& e) {
    run.start_error = refused_ = e.what();
  } catch (const std::bad_alloc&) {
    run.start_error = "out of memory";
  }
  run.threads = static_cast<unsigned>(std::min(threads_.size(), wanted) + 1);

  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = &guarded;
    wanted_ = run.threads;
    busy_.store(run.threads - 1);
    generation_.fetch_add(1);
  }
  wake_.notify_all();
  guarded(0);
  if (watch_) watch([&] { return busy_.load() == 0; }, run.threads);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_.load() == 0; });
    work_ = nullptr;
  }
  if (guard.failure) std::rethrow_exception(guard.failure);
  return run;
}

PoolRun run_on_threads(unsigned threads, const std::function<void(unsigned index)>& work,
                       const ThreadStarter& start) {
  using StartFunction = std::thread (*)(std::function<void()>);
  const StartFunction* ordinary = start.target<StartFunction>();
  if (ordinary != nullptr && *ordinary == &start_thread) {
    // Never destroyed: its idle threads end with the process, and no exit path has to join them.
    static WorkerPool* const process_pool = new WorkerPool(start_thread);
    return process_pool->run(threads, work);
  }
  if (threads <= 1) {
    work(0);  // no thread to start
    return {1, {}};
  }
  WorkerPool own(start, /*watch=*/false);
  return own.run(threads, work);
}

}  // namespace app
}  // namespace quillmere
