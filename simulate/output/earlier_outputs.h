// What an earlier run left in an output folder. A run starts by removing every file of the names
// it writes itself (frames/frame_NNNN.obj, frame_NNNN.png, contact_sheet.png, stats.csv,
// stats.png, viewer.html, viewer_data.js, strands.usda, and the temporary files of those names
// that a killed run left), so that the folder never mixes two runs. Nothing else is touched.
#pragma once

#include <string>

namespace quillmere {
namespace sim {

// True for a file name the simulation writes into its output folder (`in_frames`: into its
// frames/ subfolder), or a temporary file of such a name.
bool is_output_name(const std::string& name, bool in_frames);

// Removes the earlier run's files from `out` and `out`/frames. Returns the first file that could
// not be removed with the reason, or "".
std::string remove_earlier_outputs(const std::string& out);

}  // namespace sim
}  // namespace quillmere
