// The worker threads of one evaluation: the calling thread plus started ones, every started thread
// joined before the run returns, whatever happened.
#pragma once

#include <functional>
#include <string>
#include <thread>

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

// Runs work(index) once on each of `threads` threads, index 0 on the calling thread. When the system
// refuses to start a thread, no further one is tried and the work runs on the threads that did
// start (`work` must then share out everything among whichever indices run). Every started thread
// is joined before this returns or rethrows what `work` threw.
PoolRun run_on_threads(unsigned threads, const std::function<void(unsigned index)>& work,
                       const ThreadStarter& start = start_thread);

}  // namespace app
}  // namespace quillmere
