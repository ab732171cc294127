/*
 * Keeps frames in a temporary file as fixed-size records: each is the points' positions as packed
 * floats, then the packed marks. The file is opened twice. `file_` appends records and, after
 * `rewind`, reads them back whole and in order. `reader_`, unbuffered, reads any run of one
 * frame's positions from a computed offset without moving `file_`. The file is removed when the
 * spool is destroyed.
 */
#include "simulate/output/viewer_frame_spool.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quillmere {
namespace sim {

static_assert(sizeof(Vec3f) == 3 * sizeof(float), "positions are spooled as three packed floats");

// The read handle is opened after the write handle has created the file. If opening it fails,
// errno is saved before `fclose` and `remove` can change it, and the new file is removed.
FrameSpool::FrameSpool(std::string path, std::size_t points)
    : path_(std::move(path)), points_(points), buffer_(1 << 20) {
  file_ = std::fopen(path_.c_str(), "w+b");
  if (file_ == nullptr) throw std::runtime_error(path_ + ": cannot be written: " + std::strerror(errno));
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  reader_ = std::fopen(path_.c_str(), "rb");
  if (reader_ == nullptr) {
    const int error = errno;
    std::fclose(file_);
    std::remove(path_.c_str());
    throw std::runtime_error(path_ + ": cannot be read back: " + std::strerror(error));
  }
  // Pieces are read whole at a known place: a stream buffer would only copy them once more.
  std::setvbuf(reader_, nullptr, _IONBF, 0);
}

FrameSpool::~FrameSpool() {
  std::fclose(reader_);
  std::fclose(file_);
  std::remove(path_.c_str());
}

void FrameSpool::append(const std::vector<Vec3f>& positions, const std::vector<std::uint8_t>& packed_marks) {
  std::fwrite(positions.data(), sizeof(Vec3f), positions.size(), file_);
  std::fwrite(packed_marks.data(), 1, packed_marks.size(), file_);
  // Flushed every frame so that `read_points`, through its own handle, can see the frame just
  // appended.
  std::fflush(file_);
  ++frames_;
}

void FrameSpool::rewind() {
  std::fflush(file_);
  std::rewind(file_);
}

// Resizes the caller's vectors to one record; false on a short read, such as after the last frame.
bool FrameSpool::read(std::vector<Vec3f>& positions, std::vector<std::uint8_t>& packed_marks) {
  positions.resize(points_);
  packed_marks.resize((points_ + 3) / 4);
  return std::fread(positions.data(), sizeof(Vec3f), points_, file_) == points_ &&
         std::fread(packed_marks.data(), 1, packed_marks.size(), file_) == packed_marks.size();
}

bool FrameSpool::read_points(int frame, std::size_t first, std::size_t count, Vec3f* out) {
  // Written as `count > points_ - first` so that `first + count` cannot overflow.
  if (frame < 0 || frame >= frames_ || first > points_ || count > points_ - first) return false;
  // Example: 10 points make a 120 + 3 = 123-byte record, so frame 2 from point 4 starts at 246 +
  // 48 = 294.
  const std::size_t record = points_ * sizeof(Vec3f) + (points_ + 3) / 4;
  const std::size_t at = static_cast<std::size_t>(frame) * record + first * sizeof(Vec3f);
  // `fseek` takes a long, so larger offsets are refused.
  if (at > static_cast<std::size_t>(std::numeric_limits<long>::max())) return false;
  return std::fseek(reader_, static_cast<long>(at), SEEK_SET) == 0 &&
         std::fread(out, sizeof(Vec3f), count, reader_) == count;
}

}  // namespace sim
}  // namespace quillmere
