// The HAIR strand file reader on raw bytes: any bytes either read as strands that hold everything
// the simulator relies on, or are refused with one line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_host.h"
#include "simulate/scene/hair_file.h"

namespace {

using quillmere::fuzz::fail;

// What the simulator relies on: at least one strand, every strand of two points or more, the
// offsets ending at the point count, finite coordinates, and one valid thickness per point when
// there is any.
void check_strands(const quillmere::sim::HairStrands& hair) {
  const quillmere::sim::StrandSet& set = hair.strands;
  if (set.offsets.empty() || set.offsets.front() != 0) fail("the strand offsets do not start at 0");
  if (set.count() == 0) fail("a file was read with no strand");
  for (std::size_t e = 0; e < set.count(); ++e) {
    if (set.offsets[e + 1] < set.offsets[e] + 2) fail("strand " + std::to_string(e) + " has fewer than two points");
  }
  if (set.offsets.back() != set.points.size()) fail("the strand offsets do not end at the point count");
  for (const quillmere::Vec3f& p : set.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) fail("a point is not finite");
  }
  if (!hair.thickness.empty() && hair.thickness.size() != set.points.size())
    fail("the thickness is not one value per point");
  for (const float t : hair.thickness) {
    if (!(t >= 0.0f && std::isfinite(t))) fail("a thickness is negative or not finite");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    check_strands(quillmere::sim::parse_hair(data, size));
  } catch (const std::runtime_error& e) {
    quillmere::fuzz::check_one_line(e.what());
  } catch (const std::exception& e) {
    fail(std::string("the HAIR reader failed with something else than a refusal: ") + e.what());
  }
  return 0;
}
