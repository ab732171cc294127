// The case reader and the result writer on raw bytes: any text as a case file, read, evaluated
// and written as `quillmere eval` does, with the invariants of fuzz_host.h.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_host.h"

namespace {

// The host takes up to 10^8 elements and 256 threads: work, not a fault. Cases past these bounds
// are left out so that every run stays short.
constexpr double kMaxElements = 4096;
constexpr double kMaxThreads = 8;

bool within_bounds(const nlohmann::json& document) {
  if (!document.is_object()) return true;
  const auto over = [&document](const char* key, double limit) {
    const auto it = document.find(key);
    return it != document.end() && it->is_number() && it->get<double>() > limit;
  };
  return !over("elements", kMaxElements) && !over("threads", kMaxThreads);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillmere::fuzz::plugins();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_discarded() && !within_bounds(document)) return 0;
  const auto prepared = quillmere::fuzz::prepare(text);
  if (prepared != nullptr) quillmere::fuzz::evaluate_checked(*prepared, /*write_result=*/true);
  return 0;
}
