/*
 * Writes the statistics rows to a temporary file through a raw descriptor. It counts the bytes
 * that belong to whole rows, so a failed append can cut the file back to its last whole row. keep
 * closes the descriptor and renames the file into place; the destructor deletes any file that was
 * never kept.
 */
#include "simulate/output/stats_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quillmere {
namespace sim {

StatsFile::StatsFile(const std::string& path, const std::vector<std::string>& step_labels)
    : path_(path), temporary_(temporary_name(path)) {
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error(path_ + ": cannot be written: " + std::strerror(errno));
  // A header that cannot be written leaves no temporary file behind, and the constructor throws.
  if (!write_all(stats_header(step_labels))) {
    const std::string why = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    std::remove(temporary_.c_str());
    throw std::runtime_error(path_ + ": cannot be written: " + why);
  }
}

StatsFile::~StatsFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    std::remove(temporary_.c_str());
  }
}

bool StatsFile::write_all(const std::string& text) {
  const char* at = text.data();
  std::size_t left = text.size();
  // ::write may take only part of the text, so the loop writes the rest. It retries on EINTR and
  // treats a zero-byte write as a full disk, setting ENOSPC so the caller's strerror names it.
  while (left > 0) {
    const ssize_t n = ::write(fd_, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
    whole_bytes_ += n;
  }
  return true;
}

void StatsFile::append(const FrameStats& row) {
  if (fd_ < 0) throw std::runtime_error(path_ + ": cannot be written: the file is closed");
  // Byte count at the end of the last whole row: the length to truncate back to.
  const long long before = whole_bytes_;
  if (!write_all(stats_row(row))) {
    const std::string why = std::strerror(errno);
    // A part of the row may have gone out before the disk filled: cut it off again.
    if (::ftruncate(fd_, static_cast<off_t>(before)) == 0) ::lseek(fd_, static_cast<off_t>(before), SEEK_SET);
    whole_bytes_ = before;
    throw std::runtime_error(path_ + ": cannot be written: " + why);
  }
  ++rows_;
}

void StatsFile::keep() {
  if (fd_ < 0) return;
  const int fd = fd_;
  // fd_ is cleared before close, so a second keep or the destructor leaves the descriptor alone
  // even when close fails.
  fd_ = -1;
  if (::close(fd) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(temporary_.c_str());
    throw std::runtime_error(path_ + ": cannot be written: " + why);
  }
  commit(temporary_, path_);
}

}  // namespace sim
}  // namespace quillmere
