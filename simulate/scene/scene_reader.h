// Reading a scene file (format version 1) with the case files' JSON reader. Every problem throws
// app::CaseError naming the file, the JSON path and what is wrong; duplicate keys are refused.
#pragma once

#include <string>

#include "simulate/scene/scene.h"

namespace quillmere {
namespace sim {

// Reads the scene at `path`, under the case files' rules (a regular file, at most 1 GiB, checked
// before reading); strands from OBJ files are looked up next to it.
Scene read_scene_file(const std::string& path);
// Reads scene text; `file` names it in messages ("" for the built-in scene), `folder` is where
// relative OBJ paths start.
Scene read_scene_text(const std::string& text, const std::string& file, const std::string& folder);

// The built-in demo scene's text.
const char* default_scene_text();

}  // namespace sim
}  // namespace quillmere
