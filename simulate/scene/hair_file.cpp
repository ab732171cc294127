#include "simulate/scene/hair_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "app/errors.h"
#include "app/formats/case_file.h"

namespace quillmere {
namespace sim {
namespace {

enum HairFlag : std::uint32_t {
  kSegmentsArray = 1u << 0,
  kPointsArray = 1u << 1,
  kThicknessArray = 1u << 2,
  kTransparencyArray = 1u << 3,
  kColourArray = 1u << 4,
};
constexpr std::uint32_t kKnownFlags =
    kSegmentsArray | kPointsArray | kThicknessArray | kTransparencyArray | kColourArray;

// Little-endian values at a byte offset the caller has checked against the size.
std::uint32_t u32_at(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t u16_at(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
float f32_at(const unsigned char* p) {
  const std::uint32_t bits = u32_at(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

[[noreturn]] void refuse(const std::string& problem) { throw std::runtime_error(problem); }

std::string u64(std::uint64_t v) { return std::to_string(v); }

struct Header {
  std::uint32_t strands, points, flags, default_segments;
  bool has(HairFlag f) const { return (flags & f) != 0; }
};

// The exact file size the header's counts and flags imply, in 64 bits: no count can wrap it.
std::uint64_t implied_size(const Header& h) {
  const std::uint64_t p = h.points;
  std::uint64_t size = kHairHeaderBytes;
  if (h.has(kSegmentsArray)) size += 2 * std::uint64_t{h.strands};
  if (h.has(kPointsArray)) size += 12 * p;
  if (h.has(kThicknessArray)) size += 4 * p;
  if (h.has(kTransparencyArray)) size += 4 * p;
  if (h.has(kColourArray)) size += 12 * p;
  return size;
}

Header read_header(const unsigned char* data, std::size_t size) {
  if (size < kHairHeaderBytes) {
    refuse("holds " + u64(size) + " bytes, fewer than the " + u64(kHairHeaderBytes) + " of a HAIR header");
  }
  if (std::memcmp(data, "HAIR", 4) != 0) refuse("does not start with \"HAIR\" (not a HAIR file)");
  const Header h{u32_at(data + 4), u32_at(data + 8), u32_at(data + 12), u32_at(data + 16)};
  if ((h.flags & ~kKnownFlags) != 0) {
    refuse("flags " + u64(h.flags) + " hold bits this reader does not know (it knows bits 0 to 4)");
  }
  if (!h.has(kPointsArray)) refuse("holds no points array (flag bit 1 is not set)");
  if (h.strands == 0) refuse("holds no strand");
  const std::uint64_t expected = implied_size(h);
  if (expected != size) {
    refuse("holds " + u64(size) + " bytes where its header (" + u64(h.strands) + " strands, " + u64(h.points) +
           " points, flags " + u64(h.flags) + ") makes " + u64(expected));
  }
  if (h.points > kMaxHairPoints) refuse("holds " + u64(h.points) + " points, more than " + u64(kMaxHairPoints));
  return h;
}

// Each strand's point count, from the segments array or the default; they must add up to the
// header's point count, and every strand needs a segment.
std::vector<std::uint32_t> strand_offsets(const Header& h, const unsigned char* segments) {
  std::vector<std::uint32_t> offsets;
  // Every strand the checks below let through has at least two points, so a header that claims
  // more strands than that cannot make the list longer than this (it is refused first).
  offsets.reserve(std::min<std::size_t>(h.strands, h.points / 2) + 1);
  offsets.push_back(0);
  if (!h.has(kSegmentsArray)) {
    if (h.default_segments == 0) {
      refuse("has no segments array and a default of 0 segments: every strand would be a single point "
             "(a strand needs at least two points)");
    }
    const std::uint64_t total = std::uint64_t{h.strands} * (std::uint64_t{h.default_segments} + 1);
    if (total != h.points) {
      refuse(u64(h.strands) + " strands of " + u64(h.default_segments) + " segments (the default) make " +
             u64(total) + " points, the header says " + u64(h.points));
    }
    for (std::uint32_t e = 0; e < h.strands; ++e) offsets.push_back(offsets.back() + h.default_segments + 1);
    return offsets;
  }
  std::uint64_t total = 0;
  for (std::uint32_t e = 0; e < h.strands; ++e) {
    const std::uint16_t n = u16_at(segments + 2 * std::size_t{e});
    if (n == 0) refuse("strand " + u64(e) + " has no segment (a strand needs at least two points)");
    total += std::uint64_t{n} + 1;
    // The sum can only pass the point count (at most kMaxHairPoints) after it did so here.
    if (total > h.points) break;
    offsets.push_back(static_cast<std::uint32_t>(total));
  }
  if (total != h.points) {
    refuse("the strands' segment counts make " + (total > h.points ? "more than " + u64(h.points) : u64(total)) +
           " points, the header says " + u64(h.points));
  }
  return offsets;
}

}  // namespace

HairStrands parse_hair(const unsigned char* data, std::size_t size) {
  const Header h = read_header(data, size);
  const unsigned char* at = data + kHairHeaderBytes;
  const unsigned char* segments = at;
  if (h.has(kSegmentsArray)) at += 2 * std::size_t{h.strands};
  HairStrands hair;
  hair.strands.offsets = strand_offsets(h, segments);
  const std::vector<std::uint32_t>& offsets = hair.strands.offsets;
  // Names a point by its place in the file and in its strand.
  std::size_t strand = 0;
  const auto where = [&](std::size_t i) {
    while (offsets[strand + 1] <= i) ++strand;
    return "point " + u64(i) + " (strand " + u64(strand) + ", point " + u64(i - offsets[strand]) + ")";
  };
  hair.strands.points.resize(h.points);
  for (std::size_t i = 0; i < h.points; ++i, at += 12) {
    const Vec3f p{f32_at(at), f32_at(at + 4), f32_at(at + 8)};
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) refuse(where(i) + " is not finite");
    hair.strands.points[i] = p;
  }
  if (h.has(kThicknessArray)) {
    strand = 0;
    hair.thickness.resize(h.points);
    for (std::size_t i = 0; i < h.points; ++i, at += 4) {
      const float t = f32_at(at);
      if (!(t >= 0.0f && std::isfinite(t))) refuse("the thickness of " + where(i) + " is negative or not finite");
      hair.thickness[i] = t;
    }
  }
  return hair;
}

HairStrands read_hair_file(const std::string& path) {
  const simdjson::padded_string bytes = app::read_json_file(path, "hair file");
  try {
    return parse_hair(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  } catch (const std::runtime_error& e) {
    throw app::CaseError(path, "", e.what());
  }
}

}  // namespace sim
}  // namespace quillmere
