// The run as a page that plays it in 3D (viewer.html, opened from disk) and the data file beside
// it (viewer_data.js). The frames wait in a FrameSpool as 32-bit floats while the run goes, since
// the box the positions are quantised in is known only at the end; finish() then streams them into
// the data file, frame by frame, as 16-bit integers within that box.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulate/output/usd_cache.h"
#include "simulate/output/viewer_frame_spool.h"

namespace quillmere {
namespace sim {

// What the page draws a point as: plain, touching a collider, or caught crossing one.
enum class PointMark : std::uint8_t { None = 0, Contact = 1, Hit = 2 };

// Marks two bits a point, four points a byte, the first point in the low bits.
std::vector<std::uint8_t> pack_marks(const std::vector<PointMark>& marks);

// Bytes as the body of a JavaScript string literal in a windows-1252 file: every byte stands for
// itself but the quote, backslash, line breaks and NUL, which are escaped. About 1.02 bytes a byte.
void append_js_bytes(std::string& out, const std::uint8_t* bytes, std::size_t count);

// A coordinate as a 16-bit step between low and high (0 when the range is empty).
std::uint16_t quantise(float v, float low, float high);

class ViewerWriter {
 public:
  // `folder` receives viewer.html and viewer_data.js. Throws std::runtime_error.
  ViewerWriter(const std::string& folder, const Scene& scene, const StrandSet& layout);

  // Frames come in order from 0: the box and the colliders' placements grow with each.
  void add_frame(int frame, const std::vector<Vec3f>& positions);
  // Writes the data file from `frames` (the same frames with their marks, spooled) and the page,
  // each whole or not at all. With no frame added, nothing is written. Throws std::runtime_error.
  void finish(FrameSpool& frames);

 private:
  void write_data(const std::string& path, FrameSpool& frames);

  std::string folder_;
  const Scene& scene_;
  const StrandSet& layout_;
  std::vector<std::vector<ColliderPose>> poses_;
  Vec3f low_, high_;
  int frames_ = 0;
};

}  // namespace sim
}  // namespace quillmere
