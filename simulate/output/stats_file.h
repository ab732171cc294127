// stats.csv written as the frames go: each frame's row is appended to the temporary file at once,
// so that a run stopped by a failure, a full disk or a signal still keeps the rows of the frames
// it wrote. The file is renamed into place by keep(); one never kept is removed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "simulate/output/output_files.h"

namespace quillmere {
namespace sim {

class StatsFile {
 public:
  // Opens `path`'s temporary file and writes the header. Throws std::runtime_error.
  StatsFile(const std::string& path, const std::vector<std::string>& step_labels);
  ~StatsFile();
  StatsFile(const StatsFile&) = delete;
  StatsFile& operator=(const StatsFile&) = delete;

  // Appends the row. Throws std::runtime_error when it cannot be written whole; the file then
  // still ends after the last whole row.
  void append(const FrameStats& row);
  // Rows written whole so far.
  std::size_t rows() const { return rows_; }
  // Renames the file into place (once). Throws std::runtime_error.
  void keep();

 private:
  bool write_all(const std::string& text);

  std::string path_, temporary_;
  int fd_ = -1;
  long long whole_bytes_ = 0;
  std::size_t rows_ = 0;
};

}  // namespace sim
}  // namespace quillmere
