// Replays saved inputs through a fuzz target without libFuzzer, so that any compiler's build can
// run them as tests: replay_<target> FILE_OR_FOLDER... calls the target's LLVMFuzzerTestOneInput
// once per file (a folder's regular files in name order). A broken invariant aborts the process
// as it does under libFuzzer; a path that cannot be read, or no input at all, fails the run with
// exit code 2, so that a test never passes on nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional in a target, as under libFuzzer.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

// The files `path` names: itself, or a folder's regular files sorted by name. Empty with an
// error message when the path cannot be read.
std::vector<fs::path> inputs_of(const fs::path& path, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    if (!fs::is_regular_file(path, ec)) error = "not a readable file or folder";
    return {path};
  }
  std::vector<fs::path> files;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) error = ec.message();
  std::sort(files.begin(), files.end());
  return files;
}

// Runs one input from a buffer of exactly its size, so that an address sanitizer catches a read
// past its end as libFuzzer's own copy would.
bool replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  if (in.bad()) return false;
  const std::size_t size = bytes.size();
  const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[size == 0 ? 1 : size]);
  std::copy(bytes.begin(), bytes.end(), data.get());
  std::printf("replaying %s (%zu bytes)\n", file.c_str(), size);
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(data.get(), size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string error;
    const std::vector<fs::path> found = inputs_of(argv[i], error);
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
      return 2;
    }
    files.insert(files.end(), found.begin(), found.end());
  }
  if (files.empty()) {
    std::fprintf(stderr, "no input to replay\n");
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  for (const fs::path& file : files) {
    if (!replay(file)) {
      std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
      return 2;
    }
  }
  std::printf("replayed %zu inputs\n", files.size());
  return 0;
}
