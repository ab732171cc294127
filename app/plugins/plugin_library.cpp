/*
 * Checks a file's ELF header and program headers against this machine before the system loader
 * ever sees it. It then opens the file with dlopen and looks up symbols in it. check_shared_object
 * returns the first problem it finds as a phrase, or an empty string. PluginLibrary keeps that
 * phrase, or dlopen's own message, in error_, and leaves handle_ null whenever either step fails.
 */
#include "app/plugins/plugin_library.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace quillmere {
namespace app {
namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#else
#error "the library check needs this machine's ELF machine code"
#endif

// Tests offset first and then compares bytes with the space left, so the sum is never formed and
// cannot overflow. Example: offset 100, bytes 50, size 120 fails because 50 > 20.
bool within(std::uint64_t offset, std::uint64_t bytes, std::uint64_t file_size) {
  return offset <= file_size && bytes <= file_size - offset;
}

}  // namespace

std::string check_shared_object(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "cannot be read";
  const auto size = static_cast<std::uint64_t>(in.tellg());
  Elf64_Ehdr header;
  if (size < sizeof header) return "is not a shared library (too short for an ELF header)";
  in.seekg(0);
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  if (!in) return "cannot be read";
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "is not an ELF file";
  if (header.e_ident[EI_CLASS] != ELFCLASS64) return "is not a 64-bit ELF file";
  if (header.e_ident[EI_DATA] != ELFDATA2LSB) return "is not a little-endian ELF file";
  if (header.e_machine != kMachine) return "is built for another machine";
  if (header.e_type != ET_DYN) return "is not a shared library (ELF type is not ET_DYN)";
  // e_phnum is 16 bits, so its product with the header size fits easily in 64 bits.
  if (header.e_phnum == 0 || header.e_phentsize != sizeof(Elf64_Phdr) ||
      !within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr), size)) {
    return "is truncated or damaged (program headers outside the file)";
  }
  // A file with no section headers passes: the loader itself only needs the program headers.
  if (header.e_shnum != 0 &&
      (header.e_shentsize != sizeof(Elf64_Shdr) ||
       !within(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), size))) {
    return "is truncated or damaged (section headers outside the file)";
  }
  // The loader maps every loadable segment from the file: each must lie inside it.
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  in.read(reinterpret_cast<char*>(segments.data()),
          static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr)));
  if (!in) return "cannot be read";
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type == PT_LOAD && !within(segment.p_offset, segment.p_filesz, size)) {
      return "is truncated or damaged (a loadable segment ends past the end of the file)";
    }
  }
  // Empty means every check passed.
  return {};
}

PluginLibrary::PluginLibrary(const std::string& path) {
  error_ = check_shared_object(path);
  if (!error_.empty()) return;
  // Clears any earlier error, so the dlerror() read below belongs to this dlopen.
  dlerror();
  // RTLD_NOW resolves every undefined symbol now, so a missing one fails here and not at the first
  // call. RTLD_LOCAL keeps this library's symbols out of the lookup for libraries loaded later.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = why ? why : "cannot be loaded";
  }
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* PluginLibrary::symbol(const std::string& name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name.c_str());
}

}  // namespace app
}  // namespace quillmere
