#include "simulate/output/viewer_frame_spool.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quillmere {
namespace sim {

static_assert(sizeof(Vec3f) == 3 * sizeof(float), "positions are spooled as three packed floats");

FrameSpool::FrameSpool(std::string path, std::size_t points)
    : path_(std::move(path)), points_(points), buffer_(1 << 20) {
  file_ = std::fopen(path_.c_str(), "w+b");
  if (file_ == nullptr) throw std::runtime_error(path_ + ": cannot be written: " + std::strerror(errno));
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

FrameSpool::~FrameSpool() {
  std::fclose(file_);
  std::remove(path_.c_str());
}

void FrameSpool::append(const std::vector<Vec3f>& positions, const std::vector<std::uint8_t>& packed_marks) {
  std::fwrite(positions.data(), sizeof(Vec3f), positions.size(), file_);
  std::fwrite(packed_marks.data(), 1, packed_marks.size(), file_);
  ++frames_;
}

void FrameSpool::rewind() {
  std::fflush(file_);
  std::rewind(file_);
}

bool FrameSpool::read(std::vector<Vec3f>& positions, std::vector<std::uint8_t>& packed_marks) {
  positions.resize(points_);
  packed_marks.resize((points_ + 3) / 4);
  return std::fread(positions.data(), sizeof(Vec3f), points_, file_) == points_ &&
         std::fread(packed_marks.data(), 1, packed_marks.size(), file_) == packed_marks.size();
}

}  // namespace sim
}  // namespace quillmere
