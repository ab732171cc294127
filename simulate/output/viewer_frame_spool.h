// The run's frames kept on disk while it goes: every point's position as 32-bit floats and its
// marks packed two bits a point, one record a frame. The viewer data (whose quantisation box is
// known only at the end) and the USD cache's velocities are written from it when the run ends,
// one frame in memory at a time.
#pragma once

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

  void append(const std::vector<Vec3f>& positions, const std::vector<std::uint8_t>& packed_marks);
  int frames() const { return frames_; }
  std::size_t points() const { return points_; }

  // Reading from the first frame: read() fills one frame's positions and packed marks, false
  // when a frame cannot be read back.
  void rewind();
  bool read(std::vector<Vec3f>& positions, std::vector<std::uint8_t>& packed_marks);

 private:
  std::string path_;
  std::size_t points_;
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  int frames_ = 0;
};

}  // namespace sim
}  // namespace quillmere
