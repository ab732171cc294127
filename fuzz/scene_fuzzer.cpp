// `quillmere simulate` on raw bytes: any text as a scene file. The reader either gives a scene or
// refuses the text with one CaseError whose message is one line; a scene it gives is cut down to
// a few tiny frames (a few hundred points, one substep, tiny pictures in one run in 16, no USD
// cache) and run through the whole simulator in this process, which must end with one of the
// command line's exit codes, print nothing on success and exactly one line on a failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "app/plugins/plugin_registry.h"
#include "fuzz/fuzz_host.h"
#include "simulate/scene/scene_reader.h"
#include "simulate/simulate_scene.h"

namespace {

using quillmere::fuzz::fail;
using quillmere::sim::Scene;
using quillmere::sim::StrandSet;

// Strands the reader generates itself (count × points of a sphere or curtain) past this are work,
// not faults: texts that ask for more are left out so that every run stays short. The defaults
// (1000 × 24 and 40 × 20) and the built-in scene (2000 × 24) are within it.
constexpr long long kMaxGeneratedPoints = 50000;

// What a read scene is cut down to before it runs.
constexpr int kMaxFrames = 3;
constexpr std::uint32_t kMaxPoints = 256;
constexpr std::size_t kMaxColliders = 16;
constexpr std::size_t kMaxGraphSteps = 24;
constexpr int kMaxIterations = 8;
constexpr int kPictureSize = 16;  // the smallest the reader takes
constexpr int kMaxSheetFrames = 1;
// Encoding the pictures (the statistics plot above all) would take most of a run: they are drawn
// in one run in kPictureShare.
constexpr std::uint32_t kPictureShare = 16;

// Whether this text's run draws pictures: a hash of the bytes, so that a saved input runs alike.
bool draws_pictures(const std::uint8_t* data, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash % kPictureShare == 0;
}

long long asked_points(const nlohmann::json& generator, long long count, long long points) {
  if (!generator.is_object()) return 0;
  const auto number = [&generator](const char* key, long long fallback) {
    const auto it = generator.find(key);
    return it != generator.end() && it->is_number_integer() ? it->get<long long>() : fallback;
  };
  return number("count", count) * number("points", points);
}

// The points the reader would generate for the text, as far as a plain JSON reading tells.
bool generates_few_points(const nlohmann::json& scene) {
  if (!scene.is_object()) return true;
  const auto strands = scene.find("strands");
  if (strands == scene.end() || !strands->is_object()) return true;
  const auto sphere = strands->find("sphere");
  const auto curtain = strands->find("curtain");
  const long long points =
      std::max(sphere != strands->end() ? asked_points(*sphere, 1000, 24) : 0,
               curtain != strands->end() ? asked_points(*curtain, 40, 20) : 0);
  return points <= kMaxGeneratedPoints;
}

// The first strands of the set up to kMaxPoints points (at least part of the first strand).
void cut_strands(StrandSet& strands) {
  if (strands.points.empty() || strands.count() == 0) return;
  std::size_t kept = 0;
  while (kept < strands.count() && strands.offsets[kept + 1] <= kMaxPoints) ++kept;
  if (kept == 0) {
    strands.offsets = {0, kMaxPoints};
  } else {
    strands.offsets.resize(kept + 1);
  }
  strands.points.resize(strands.offsets.back());
}

// The scene as it runs here: the same strands, colliders and graph, but a few frames of at most a
// few hundred points, one substep, tiny pictures and node iterations kept low.
void cut_down(Scene& scene) {
  scene.frames = std::min(scene.frames, kMaxFrames);
  scene.substeps = 1;
  cut_strands(scene.strands);
  if (!scene.rest_shape.points.empty()) cut_strands(scene.rest_shape);
  if (scene.colliders.size() > kMaxColliders) scene.colliders.resize(kMaxColliders);
  if (scene.graph.size() > kMaxGraphSteps) scene.graph.resize(kMaxGraphSteps);
  for (quillmere::sim::GraphStep& step : scene.graph) {
    for (auto& [port, binding] : step.inputs) {
      if (port.find("Iterations") != std::string::npos && binding.constant.is_number_integer() &&
          binding.constant.get<long long>() > kMaxIterations) {
        binding.constant = kMaxIterations;
      }
    }
  }
  scene.view.width = std::min(scene.view.width, kPictureSize);
  scene.view.image_height = std::min(scene.view.image_height, kPictureSize);
  scene.sheet_frames = std::min(scene.sheet_frames, kMaxSheetFrames);
  scene.usd = false;
}

// A folder of our own, removed when the fuzzer exits: the scene's relative OBJ paths start in it
// (it holds two small strand files a scene may name) and the runs write into out/ below it.
struct Workspace {
  std::string path;
  Workspace() {
    // In memory where the system has a folder for that: every run writes its files anew.
    char shm[] = "/dev/shm/quillmere-fuzz-scene-XXXXXX";
    char tmp[] = "/tmp/quillmere-fuzz-scene-XXXXXX";
    const char* made = mkdtemp(shm);
    if (made == nullptr) made = mkdtemp(tmp);
    if (made == nullptr) fail("cannot make a temporary folder");
    path = made;
    // Three strands of four points, and a rest shape of the same layout.
    std::ofstream strands(path + "/strands.obj");
    std::ofstream rest(path + "/rest.obj");
    for (int s = 0; s < 3; ++s) {
      for (int p = 0; p < 4; ++p) {
        strands << "v " << 0.1 * s << ' ' << 1.5 - 0.05 * p << " 0\n";
        rest << "v " << 0.1 * s << ' ' << 1.5 - 0.06 * p << " 0.01\n";
      }
    }
    for (int s = 0; s < 3; ++s) {
      strands << 'l';
      rest << 'l';
      for (int p = 1; p <= 4; ++p) {
        strands << ' ' << 4 * s + p;
        rest << ' ' << 4 * s + p;
      }
      strands << '\n';
      rest << '\n';
    }
  }
  ~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
};

const Workspace& workspace() {
  static const Workspace folder;
  return folder;
}

const std::string& plugin_folder() {
  static const std::string folder = [] {
    const char* given = std::getenv("QUILLMERE_FUZZ_PLUGINS");
    return given != nullptr && *given != '\0' ? std::string(given)
                                              : quillmere::app::default_plugin_folder();
  }();
  return folder;
}

// Standard error of the simulator while it runs, caught in memory. Only the C stream is
// redirected: the sanitizers and libFuzzer write their reports to the process's own error output.
class CaughtStderr {
 public:
  CaughtStderr() : stream_(open_memstream(&text_, &size_)), saved_(stderr) {
    if (stream_ == nullptr) fail("cannot catch standard error in memory");
    stderr = stream_;
  }
  ~CaughtStderr() {
    restore();
    std::free(text_);
  }
  CaughtStderr(const CaughtStderr&) = delete;
  CaughtStderr& operator=(const CaughtStderr&) = delete;

  // Puts standard error back and returns what was written meanwhile.
  std::string finish() {
    restore();
    return std::string(text_ != nullptr ? text_ : "", size_);
  }

 private:
  void restore() {
    if (stream_ == nullptr) return;
    stderr = saved_;
    std::fclose(stream_);
    stream_ = nullptr;
  }

  char* text_ = nullptr;
  std::size_t size_ = 0;
  FILE* stream_;
  FILE* saved_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  workspace();
  // The plug-ins stay loaded for the whole process: every run's registry then finds them loaded
  // instead of loading (and instrumenting) them anew.
  quillmere::fuzz::plugins();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded() && !generates_few_points(parsed)) return 0;
  Scene scene;
  try {
    scene = quillmere::sim::read_scene_text(text, "scene.json", workspace().path);
  } catch (const quillmere::app::CaseError& e) {
    quillmere::fuzz::check_one_line(e.what());
    return 0;
  } catch (const std::exception& e) {
    fail(std::string("the scene reader failed with something else than a refusal: ") + e.what());
  }

  cut_down(scene);
  const int frames = scene.frames;
  quillmere::sim::SimulateOptions options;
  options.plugins = plugin_folder();
  options.out = workspace().path + "/out";
  options.threads = 1;
  options.quiet = true;
  options.no_usd = true;
  options.no_pictures = !draws_pictures(data, size);
  int code = 0;
  std::string printed;
  {
    CaughtStderr caught;
    code = quillmere::sim::run_simulate_scene(std::move(scene), options);
    printed = caught.finish();
  }

  if (code < 0 || code > 6) fail("the simulation ended with exit code " + std::to_string(code));
  if (code == 0) {
    if (!printed.empty()) fail("a quiet simulation that succeeded printed: " + printed);
    // One statistics row per frame below the header.
    std::ifstream stats(options.out + "/stats.csv");
    const auto lines = std::count(std::istreambuf_iterator<char>(stats),
                                  std::istreambuf_iterator<char>(), '\n');
    if (lines != frames + 1) {
      fail("a simulation of " + std::to_string(frames) + " frames wrote " +
           std::to_string(lines) + " lines of statistics");
    }
    return 0;
  }
  if (printed.size() < 2 || printed.back() != '\n') {
    fail("a simulation that failed (exit code " + std::to_string(code) +
         ") did not print one line: " + printed);
  }
  printed.pop_back();
  quillmere::fuzz::check_one_line(printed);
  return 0;
}
