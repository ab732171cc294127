#include "quillmere/evaluation_pool.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "quillmere/evaluation_memory.h"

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

}  // namespace

std::thread start_thread(std::function<void()> body) {
  // Under an address-space limit, a thread starts only while a quarter of the limit stays free
  // after its stack: a process whose stacks took it all would fail at its next allocation, or the
  // C library would abort it.
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      address_space_left() < thread_stack_bytes() + static_cast<std::size_t>(limit.rlim_cur) / 4) {
    throw std::system_error(std::make_error_code(std::errc::not_enough_memory),
                            "the address space left is kept for the work");
  }
  return std::thread(std::move(body));
}

WorkerPool::WorkerPool(ThreadStarter start) : start_(std::move(start)) {}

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
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    if (index >= wanted_) continue;
    const std::function<void(unsigned)>* work = work_;
    lock.unlock();
    (*work)(index);  // catches everything itself
    lock.lock();
    if (--busy_ == 0) done_.notify_one();
  }
}

PoolRun WorkerPool::run(unsigned threads, const std::function<void(unsigned index)>& work) {
  std::lock_guard<std::mutex> one_run(run_mutex_);
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const std::function<void(unsigned)> guarded = [&](unsigned index) {
    try {
      work(index);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };

  PoolRun run;
  // Only this run changes the generation, so a thread started now joins the run below.
  const std::uint64_t current = generation_;
  const std::size_t wanted = threads > 0 ? threads - 1 : 0;
  try {
    // Room first: a started thread must never be lost to a failing push_back.
    if (threads_.capacity() < wanted) threads_.reserve(wanted);
    while (threads_.size() < wanted) {
      const auto index = static_cast<unsigned>(threads_.size() + 1);
      threads_.push_back(start_([this, index, current] { serve(index, current); }));
    }
  } catch (const std::system_error& e) {
    run.start_error = e.what();
  } catch (const std::bad_alloc&) {
    run.start_error = "out of memory";
  }
  run.threads = static_cast<unsigned>(std::min(threads_.size(), wanted) + 1);

  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = &guarded;
    wanted_ = run.threads;
    busy_ = run.threads - 1;
    ++generation_;
  }
  wake_.notify_all();
  guarded(0);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    work_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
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
  WorkerPool own(start);
  return own.run(threads, work);
}

}  // namespace app
}  // namespace quillmere
