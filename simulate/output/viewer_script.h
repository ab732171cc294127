// The viewer page's script: three.js, its orbit controls and the page's own code, bundled when
// the project is built and compiled into the program, so the page needs no network and no server.
#pragma once

#include <cstddef>

namespace quillmere {
namespace sim {

const char* viewer_script();
std::size_t viewer_script_size();

}  // namespace sim
}  // namespace quillmere
