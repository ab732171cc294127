/*
 * Reports the run's progress on standard error. On a terminal, frame_done redraws one bar line in
 * place with a carriage return; otherwise it prints a full line only when the done count enters a
 * new tenth of the run, or reaches the last frame. finish ends the bar's line.
 */
#include "simulate/output/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace quillmere {
namespace sim {

Progress::Progress(int frames, bool quiet)
    : frames_(frames), quiet_(quiet), terminal_(isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()) {}

void Progress::frame_done(int done) {
  if (quiet_) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? done / seconds : 0.0;
  const double left = rate > 0 ? (frames_ - done) / rate : 0.0;
  if (terminal_) {
    const int width = 30;
    // With no frames planned, the bar is drawn full rather than dividing by zero.
    const int filled = frames_ > 0 ? done * width / frames_ : width;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\r[%s] %d/%d frames  %.1f frames/s  %.0f s left  ", bar.c_str(), done, frames_,
                 rate, left);
    std::fflush(stderr);
    return;
  }
  // Under ten planned frames, each done count is its own step, so every frame prints a line.
  const int tenth = frames_ >= 10 ? done * 10 / frames_ : done;
  if (tenth != last_line_ || done == frames_) {
    last_line_ = tenth;
    std::fprintf(stderr, "frame %d/%d, %.1f frames/s, %.0f s left\n", done, frames_, rate, left);
  }
}

void Progress::finish() {
  if (!quiet_ && terminal_) std::fprintf(stderr, "\n");
}

}  // namespace sim
}  // namespace quillmere
