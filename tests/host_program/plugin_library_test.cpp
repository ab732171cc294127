// The check that a file is a whole shared library of this machine before the system loader sees
// it: a real plug-in passes, and each kind of damage is refused with its reason.
#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/plugins/plugin_library.h"

namespace quillmere {
namespace {

using ::testing::HasSubstr;

// Reads the file byte for byte with istreambuf iterators; if the file cannot be opened, the result
// is empty.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// name labels the case in failure messages, apply damages a copy of the library, and reason is the
// text the check must report; an empty reason means the check must pass.
struct Damage {
  const char* name;
  std::function<void(std::string&)> apply;
  const char* reason;
};

TEST(SharedObjectCheck, RefusesEachKindOfDamageAndPassesTheRealLibrary) {
  const std::string whole = read_bytes(std::string(QUILLMERE_PLUGIN_DIR) + "/Dovrik.so");
  // The library must be longer than 4096 bytes so that the 3000-byte cut really shortens it.
  ASSERT_GT(whole.size(), 4096u);
  const std::string path = ::testing::TempDir() + "check_" + std::to_string(getpid()) + ".so";
  // Treats the start of the buffer as a 64-bit ELF header so e_machine and e_type can be changed
  // in place.
  auto header = [](std::string& b) { return reinterpret_cast<Elf64_Ehdr*>(&b[0]); };
  const Damage cases[] = {
      {"whole", [](std::string&) {}, ""},
      {"cut after 3000 bytes", [](std::string& b) { b.resize(3000); }, "truncated or damaged"},
      {"last byte missing", [](std::string& b) { b.pop_back(); }, "truncated or damaged"},
      {"shorter than a header", [](std::string& b) { b.resize(20); }, "too short"},
      {"not ELF", [](std::string& b) { b[1] = 'X'; }, "not an ELF file"},
      {"32-bit", [](std::string& b) { b[EI_CLASS] = ELFCLASS32; }, "not a 64-bit"},
      {"another machine", [&](std::string& b) { header(b)->e_machine = EM_ARM; }, "another machine"},
      {"an executable", [&](std::string& b) { header(b)->e_type = ET_EXEC; }, "not a shared library"},
  };
  // Each case starts from a fresh copy of the whole library and overwrites the same temporary
  // file, truncating it first.
  for (const Damage& d : cases) {
    std::string bytes = whole;
    d.apply(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const std::string why = app::check_shared_object(path);
    if (*d.reason == '\0') {
      EXPECT_EQ(why, "") << d.name;
    } else {
      EXPECT_THAT(why, HasSubstr(d.reason)) << d.name;
    }
  }
  // Once the file is removed, the check must report that it cannot be read.
  std::remove(path.c_str());
  EXPECT_THAT(app::check_shared_object(path), HasSubstr("cannot be read"));
}

}  // namespace
}  // namespace quillmere
