// Reading a case or scene file from disk, with limits: only a regular file, and none larger than
// kMaxCaseFileBytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace quillmere {
namespace app {

// 1 GiB: tens of millions of points written as text. Reading takes several times a file's size in
// memory, so a larger file is refused before a byte of it is read.
constexpr std::uint64_t kMaxCaseFileBytes = std::uint64_t{1} << 30;

// The file's bytes, padded for parsing. Throws CaseError naming the file for one that cannot be
// read, a directory, a device, a pipe or other non-regular file, and one above the limit.
simdjson::padded_string read_case_file(const std::string& path);

// The same for a file of another kind ("scene file"), which the message for a non-regular file
// names.
simdjson::padded_string read_json_file(const std::string& path, std::string_view kind);

}  // namespace app
}  // namespace quillmere
