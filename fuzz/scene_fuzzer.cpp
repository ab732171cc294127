// The scene reader of `quillmere simulate` on raw bytes: any text as a scene file. The reader
// either gives a scene or refuses the text with one CaseError whose message is one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "fuzz/fuzz_host.h"
#include "simulate/scene/scene_reader.h"

namespace {

// Counts past this (strands, points, frames, picture sizes) are work, not faults: texts that hold
// a larger number are left out so that every run stays short.
constexpr double kMaxNumber = 2000;

bool within_bounds(const nlohmann::json& value) {
  if (value.is_number()) return std::abs(value.get<double>()) <= kMaxNumber;
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (!within_bounds(item)) return false;
    }
  }
  return true;
}

// An empty folder of our own, removed when the fuzzer exits.
struct EmptyFolder {
  std::string path;
  EmptyFolder() {
    char name[] = "/tmp/quillmere-fuzz-scene-XXXXXX";
    const char* made = mkdtemp(name);
    path = made != nullptr ? made : "/nonexistent";
  }
  ~EmptyFolder() {
    std::error_code ignored;
    if (path != "/nonexistent") std::filesystem::remove_all(path, ignored);
  }
  EmptyFolder(const EmptyFolder&) = delete;
  EmptyFolder& operator=(const EmptyFolder&) = delete;
};

// Where relative OBJ paths of a scene start.
const std::string& scene_folder() {
  static const EmptyFolder folder;
  return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scene_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded() && !within_bounds(parsed)) return 0;
  try {
    quillmere::sim::read_scene_text(text, "scene.json", scene_folder());
  } catch (const quillmere::app::CaseError& e) {
    quillmere::fuzz::check_one_line(e.what());
  } catch (const std::exception& e) {
    quillmere::fuzz::fail(std::string("the scene reader failed with something else than a "
                                      "refusal: ") + e.what());
  }
  return 0;
}
