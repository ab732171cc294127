// The run's frames kept on disk while it goes: every point's position as 32-bit floats and its
// marks packed two bits a point, one record a frame. The viewer data (whose quantisation box is
// known only at the end) and the USD cache's velocities are written from it when the run ends,
// one frame in memory at a time. While the run goes, the USD writer's thread reads each frame's
// positions back a piece at a time through a reading handle of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/vec3.h"

namespace quillmere {
namespace sim {

class FrameSpool {
 public:
  // Creates the spool file `path` (removed again by the destructor). Throws std::runtime_error.
  FrameSpool(std::string path, std::size_t points);
  ~FrameSpool();
  FrameSpool(const FrameSpool&) = delete;
  FrameSpool& operator=(const FrameSpool&) = delete;

  // Adds a frame and hands it to the file system, so that read_points() sees it.
  void append(const std::vector<Vec3f>& positions, const std::vector<std::uint8_t>& packed_marks);
  int frames() const { return frames_; }
  std::size_t points() const { return points_; }

  // Reading from the first frame: read() fills one frame's positions and packed marks, false
  // when a frame cannot be read back.
  void rewind();
  bool read(std::vector<Vec3f>& positions, std::vector<std::uint8_t>& packed_marks);

  // `count` positions of an appended frame from point `first` into `out`, false when they cannot
  // be read back. Safe beside append() on another thread: it has a file handle of its own.
  bool read_points(int frame, std::size_t first, std::size_t count, Vec3f* out);

 private:
  std::string path_;
  std::size_t points_;
  std::FILE* file_ = nullptr;
  std::FILE* reader_ = nullptr;
  std::vector<char> buffer_;
  std::atomic<int> frames_{0};  // read by the USD writer's thread
};

}  // namespace sim
}  // namespace quillmere
