// Strands from a HAIR file, the binary strand format of hair-model research: a 128-byte header,
// then whichever per-strand and per-point arrays its flags say are present.
//
// Header (little-endian): "HAIR", uint32 strand count, uint32 point count, uint32 flags (bit 0:
// segment counts, bit 1: points, bit 2: thickness, bit 3: transparency, bit 4: colour), uint32
// default segment count, float default thickness, float default transparency, float[3] default
// colour, 88 bytes of free text. Arrays in that order: uint16 segments per strand (a strand holds
// segments + 1 points), float[3] per point, float thickness per point, float transparency per
// point, float[3] colour per point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "simulate/scene/strand_set.h"

namespace quillmere {
namespace sim {

constexpr std::size_t kHairHeaderBytes = 128;

// What the simulation takes from a HAIR file: the strands, root first, and each point's
// thickness when the file holds a thickness array (empty otherwise). Transparency and colour are
// checked for size and left.
struct HairStrands {
  StrandSet strands;
  std::vector<float> thickness;
};

// Reads a whole HAIR file held in memory. Throws std::runtime_error with a one-line problem on a
// file that is not a usable HAIR file: a wrong signature, flag bits this reader does not know, no
// points array, a size other than exactly the one the header's counts and flags imply, segment
// counts that do not add up to the point count, a strand of a single point (the simulator needs
// at least one segment per strand), a coordinate that is not finite or a thickness that is
// negative or not finite. At most kMaxHairPoints points.
HairStrands parse_hair(const unsigned char* data, std::size_t size);

// Reads the HAIR file at `path` under the case and scene files' rules (a regular file of at most
// 1 GiB, checked before reading). Throws app::CaseError naming the file and the problem.
HairStrands read_hair_file(const std::string& path);

// The scene generators' limit, for the same reason: work, memory and 32-bit point offsets.
constexpr std::uint64_t kMaxHairPoints = 50000000;

}  // namespace sim
}  // namespace quillmere
