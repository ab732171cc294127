#include "app/formats/case_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/errors.h"

namespace quillmere {
namespace app {
namespace {

// Closes the file on every path.
struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

simdjson::padded_string read_case_file(const std::string& path) {
  return read_json_file(path, "case file");
}

simdjson::padded_string read_json_file(const std::string& path, std::string_view kind) {
  // Non-blocking, so that opening a pipe with no writer returns at once; the checks below refuse
  // it before anything is read.
  const OpenFile file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat info {};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0) throw CaseError(path, "", "cannot be read");
  if (S_ISDIR(info.st_mode)) throw CaseError(path, "", "is a directory");
  if (!S_ISREG(info.st_mode)) {
    throw CaseError(path, "",
                    "not a regular file (a device, pipe or socket cannot be a " + std::string(kind) + ")");
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxCaseFileBytes) {
    throw CaseError(path, "",
                    "the file holds " + std::to_string(size) + " bytes, more than the limit of " +
                        std::to_string(kMaxCaseFileBytes) + " bytes (1 GiB)");
  }
  simdjson::padded_string text(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CaseError(path, "", "cannot be read");
    if (n == 0) break;  // the file shrank while it was read
    got += static_cast<std::size_t>(n);
  }
  if (got < text.size()) {
    simdjson::padded_string shorter(text.data(), got);
    return shorter;
  }
  return text;
}

}  // namespace app
}  // namespace quillmere
