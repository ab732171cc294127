/*
 * Plans and writes the wedges of a base scene. `plan_wedges` parses the `--set` texts and refuses
 * a path given twice. It then builds the scene of every cross-product choice from the base: values
 * set, relative strand file anchored, picture list fitted. Each scene is checked with the scene
 * reader and the graph planner against the loaded plug-ins. Only after every check passes does it
 * prepare the output folder and give each wedge its absolute folder. `write_wedges`, called
 * afterwards, rebuilds the same scenes, writes each one into its folder after removing outputs of
 * an earlier run, and writes the manifest wedges.csv.
 */
#include "wedge/wedge_scenes.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/errors.h"
#include "app/plugins/plugin_registry.h"
#include "simulate/graph/graph.h"
#include "simulate/output/output_files.h"
#include "simulate/scene/scene_reader.h"

namespace quillmere {
namespace wedge {
namespace {

// realpath fails on a path that does not exist; the text is then returned unchanged.
std::string absolute_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

std::string folder_of(const std::string& file) {
  const auto slash = file.find_last_of('/');
  // "scene.json" gives ".", "/scene.json" gives "/", and "a/b/s.json" gives "a/b".
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
}

// A relative strand file is read from the base scene's folder, wherever the wedge's copy lies.
void anchor_strand_file(Json& scene, const std::string& base_folder) {
  if (!scene.is_object() || !scene.contains("strands") || !scene["strands"].is_object()) return;
  Json& strands = scene["strands"];
  if (!strands.contains("obj") || !strands["obj"].is_string()) return;
  const std::string name = strands["obj"].get<std::string>();
  // Only a non-empty relative string is prefixed, so calling this again on an anchored scene
  // leaves it as it is.
  if (!name.empty() && name[0] != '/') strands["obj"] = base_folder + "/" + name;
}

// Pictures past a count of frames that a setting shortened give way to the last frame, as with
// `simulate --frames`, unless a setting says which frames to draw.
void fit_pictures(Json& scene, const std::vector<Setting>& settings) {
  bool frames_set = false;
  for (const Setting& s : settings) {
    const std::string path = path_text(s.path);
    // When a setting replaces the whole scene, the output object or any picture field, the
    // pictures stay exactly as the settings give them. The 16-character compare matches
    // "$.output.pictures" and anything longer.
    if (path == "$" || path == "$.output" || path.compare(0, 16, "$.output.picture") == 0) return;
    frames_set = frames_set || path == "$.frames";
  }
  if (!frames_set || !scene["frames"].is_number_integer() || !scene.contains("output") || !scene["output"].is_object() ||
      !scene["output"].contains("pictures") || !scene["output"]["pictures"].is_array())
    return;
  const long long frames = scene["frames"].get<long long>();
  Json kept = Json::array();
  bool dropped = false;
  for (const Json& f : scene["output"]["pictures"]) {
    // Example: frames 10 with pictures [2,8,12,15] keeps [2,8] and appends 9, giving [2,8,9].
    // Non-integer entries are kept. When `frames` < 1, the dropped entries are removed and nothing
    // is appended.
    if (f.is_number_integer() && f.get<long long>() >= frames) {
      dropped = true;
    } else {
      kept.push_back(f);
    }
  }
  if (!dropped) return;
  if (frames >= 1 && (kept.empty() || kept.back() != Json(frames - 1))) kept.push_back(frames - 1);
  scene["output"]["pictures"] = kept;
}

// The base scene with one wedge's values.
Json wedge_scene(const Json& base, const std::vector<Setting>& settings, const std::vector<std::size_t>& choice,
                 const std::string& base_folder) {
  Json scene = base;
  // Settings are applied in command-line order onto a copy of the base.
  for (std::size_t k = 0; k < settings.size(); ++k) set_at(scene, settings[k].path, settings[k].values[choice[k]], settings[k].key);
  // Anchoring runs after the settings, so a strand file named by `--set` is made absolute too.
  // Paths from the base were already anchored by `read_base`.
  anchor_strand_file(scene, base_folder);
  fit_pictures(scene, settings);
  return scene;
}

std::string wedge_name(std::size_t index, std::size_t count) {
  std::size_t digits = 3;
  // At least 3 digits, plus one for each power of ten the largest index reaches past 999. 1000
  // wedges (largest index 999) give wedge_999; 1001 wedges give wedge_0000 to wedge_1000.
  for (std::size_t n = count > 0 ? count - 1 : 0; n >= 1000 && digits < 20; n /= 10) ++digits;
  return fmt::format("wedge_{:0{}}", index, digits);
}

}  // namespace

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // Each quote is doubled inside the quoted field: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

Json read_base(const std::string& base_file) {
  // The scene reader first: it refuses duplicate keys, which a plain parse would quietly drop.
  (void)sim::read_scene_file(base_file);
  // The reader's result is discarded. The raw text is parsed again as ordered JSON, so the written
  // scenes keep the base's key order.
  std::ifstream in(base_file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Json scene = Json::parse(text.str());
  anchor_strand_file(scene, absolute_path(folder_of(base_file)));
  return scene;
}

WedgeSet plan_wedges(const std::string& base_file, const std::vector<std::string>& set_texts,
                     const std::string& out, const std::string& plugins) {
  WedgeSet set;
  set.base = base_file;
  for (const std::string& text : set_texts) {
    set.settings.push_back(parse_setting(text));
    for (std::size_t k = 0; k + 1 < set.settings.size(); ++k) {
      // Comparing printed paths treats `forces.damping` and `$.forces["damping"]` as the same key.
      if (path_text(set.settings[k].path) == path_text(set.settings.back().path))
        throw app::CaseError("--set " + text, "", "the key is already set by --set " + set.settings[k].key);
    }
  }
  if (set.settings.empty()) throw app::CaseError("--set", "", "give at least one --set KEY=V1,V2,...");
  const Json base = read_base(base_file);
  const std::string base_folder = absolute_path(folder_of(base_file));
  const std::vector<std::vector<std::size_t>> choices = cross_product(set.settings);

  // One registry serves the checks of every wedge and is unloaded once they have all passed.
  const std::unique_ptr<app::PluginRegistry> registry = app::PluginRegistry::load_folder(plugins);
  for (std::size_t w = 0; w < choices.size(); ++w) {
    Wedge wedge;
    wedge.index = w;
    wedge.name = wedge_name(w, choices.size());
    wedge.choice = choices[w];
    wedge.label = wedge_label(set.settings, wedge.choice);
    // The scene as the wedge's run will read it: a problem is named with the settings that made it.
    const Json scene = wedge_scene(base, set.settings, wedge.choice, base_folder);
    // A scene problem is reported under the base file name plus this wedge's label, so the message
    // names the values that caused it.
    const sim::Scene read = sim::read_scene_text(scene.dump(), base_file + " with " + wedge.label, base_folder);
    (void)sim::plan_graph(read, *registry);
    wedge.frames = read.frames;
    wedge.pictures = read.pictures;
    set.wedges.push_back(wedge);
  }
  registry->unload_all();
  // The folder last: nothing is made for settings that are refused.
  const std::string problem = sim::prepare_folder(out);
  if (!problem.empty()) throw app::CaseError(out, "", problem);
  set.out = absolute_path(out);
  for (Wedge& w : set.wedges) w.folder = set.out + "/" + w.name;
  return set;
}

void write_wedges(const WedgeSet& set) {
  // The base is read again rather than kept in the WedgeSet, and each scene is rebuilt from the
  // same choice as in planning.
  const Json base = read_base(set.base);
  std::string manifest = "index,folder";
  for (const Setting& s : set.settings) manifest += "," + csv_field(s.key);
  manifest += "\n";
  for (const Wedge& w : set.wedges) {
    const Json scene = wedge_scene(base, set.settings, w.choice, absolute_path(folder_of(set.base)));
    const std::string problem = sim::prepare_folder(w.folder);
    if (!problem.empty()) throw std::runtime_error(w.folder + ": " + problem);
    sim::write_whole(w.folder + "/scene.json", scene.dump(2) + "\n");
    // What an earlier run into the same folder left must not pass for this run's results.
    for (const char* old : {"exit_code", "stats.csv", "contact_sheet.png"}) std::remove((w.folder + "/" + old).c_str());
    // Only the frames this wedge will draw are removed beforehand.
    for (const int f : w.pictures) std::remove(fmt::format("{}/frame_{:04d}.png", w.folder, f).c_str());
    manifest += std::to_string(w.index) + "," + w.name;
    for (std::size_t k = 0; k < set.settings.size(); ++k)
      manifest += "," + csv_field(value_text(set.settings[k].values[w.choice[k]]));
    manifest += "\n";
  }
  // The manifest is written last, after every scene file has been written.
  sim::write_whole(set.out + "/wedges.csv", manifest);
}

}  // namespace wedge
}  // namespace quillmere
