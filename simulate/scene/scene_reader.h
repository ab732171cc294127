// Reading a scene file (format version 1) with the case files' JSON reader. Every problem throws
// app::CaseError naming the file, the JSON path and what is wrong; duplicate keys are refused.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "simulate/scene/scene.h"

namespace quillmere {
namespace sim {

// Asked with the number of points and strands the scene's strands will have, before a generator
// makes them and once an OBJ file is read; returns what is wrong with that many ("" when they may
// be made), which the reader reports at the strands' JSON path.
using StrandBudget = std::function<std::string(std::size_t points, std::size_t strands)>;

// Reads the scene at `path`, under the case files' rules (a regular file, at most 1 GiB, checked
// before reading); strands from OBJ files are looked up next to it.
Scene read_scene_file(const std::string& path, const StrandBudget& budget = nullptr);
// Reads scene text; `file` names it in messages ("" for the built-in scene), `folder` is where
// relative OBJ paths start.
Scene read_scene_text(const std::string& text, const std::string& file, const std::string& folder,
                      const StrandBudget& budget = nullptr);

// The built-in demo scene's text.
const char* default_scene_text();

}  // namespace sim
}  // namespace quillmere
