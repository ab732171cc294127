#include "quillmere/evaluation_pool.h"

#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace quillmere {
namespace app {
namespace {

// Joins every thread it holds when it goes away, so no joinable thread is ever destroyed.
class JoiningThreads {
 public:
  ~JoiningThreads() { join(); }
  void add(std::thread t) { threads_.push_back(std::move(t)); }
  void reserve(std::size_t n) { threads_.reserve(n); }
  void join() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace

std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

PoolRun run_on_threads(unsigned threads, const std::function<void(unsigned index)>& work,
                       const ThreadStarter& start) {
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto guarded = [&](unsigned index) {
    try {
      work(index);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };

  PoolRun run;
  run.threads = 1;
  {
    JoiningThreads pool;
    pool.reserve(threads > 0 ? threads - 1 : 0);
    for (unsigned index = 1; index < threads; ++index) {
      try {
        pool.add(start([&guarded, index] { guarded(index); }));
      } catch (const std::system_error& e) {
        run.start_error = e.what();
        break;
      } catch (const std::bad_alloc&) {
        run.start_error = "out of memory";
        break;
      }
      ++run.threads;
    }
    guarded(0);
  }
  if (failure) std::rethrow_exception(failure);
  return run;
}

}  // namespace app
}  // namespace quillmere
