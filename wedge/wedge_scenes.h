// The wedges of a base scene: every combination of the settings checked as `simulate` would read
// it, then written as DIR/wedge_NNN/scene.json beside the manifest DIR/wedges.csv.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "wedge/scene_edit.h"

namespace quillmere {
namespace wedge {

struct Wedge {
  std::size_t index = 0;
  std::string name;    // wedge_000
  std::string folder;  // DIR/wedge_000 (absolute)
  std::vector<std::size_t> choice;  // a value index per setting
  std::string label;   // forces.damping=0.05 frames=12
  int frames = 0;      // as the scene says
  std::vector<int> pictures;  // the frames drawn as PNG
};

struct WedgeSet {
  std::string base;    // the base scene file
  std::string out;     // DIR (absolute)
  std::vector<Setting> settings;
  std::vector<Wedge> wedges;
};

// The base scene as JSON with relative strand file paths made absolute (from the base scene's
// folder), so that a copy anywhere reads the same strands. Throws app::CaseError.
Json read_base(const std::string& base_file);

// Reads the base scene and the settings, and checks every wedge's scene with the scene reader and
// its graph against the plug-ins of `plugins`, before anything is written. Throws app::CaseError
// (exit 2) or app::LoadError (exit 3), naming the wedge's settings.
WedgeSet plan_wedges(const std::string& base_file, const std::vector<std::string>& set_texts,
                     const std::string& out, const std::string& plugins);

// Writes DIR/wedge_NNN/scene.json for every wedge and DIR/wedges.csv. Throws std::runtime_error
// naming the file that cannot be written.
void write_wedges(const WedgeSet& set);

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text);

}  // namespace wedge
}  // namespace quillmere
