// HAIR files made in tests: the header and arrays written byte by byte (little-endian), so that a
// test can lay out a valid file and then spoil one field of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quillmere {
namespace testing {

struct HairBytes {
  std::uint32_t strands = 0, points = 0, flags = 0, default_segments = 0;
  std::vector<std::uint16_t> segments;  // written when flags bit 0 is set
  std::vector<float> xyz;               // 3 per point, bit 1
  std::vector<float> thickness;         // bit 2
  std::vector<float> transparency;      // bit 3
  std::vector<float> colour;            // 3 per point, bit 4

  std::string bytes() const {
    std::string out = "HAIR";
    u32(out, strands);
    u32(out, points);
    u32(out, flags);
    u32(out, default_segments);
    for (float f : {0.25f, 0.0f, 1.0f, 1.0f, 1.0f}) f32(out, f);  // default thickness, transparency, colour
    out.append(88, '\0');
    if (flags & 1u)
      for (std::uint16_t n : segments) out += {static_cast<char>(n & 0xff), static_cast<char>(n >> 8)};
    for (const auto& [bit, values] : {std::pair<std::uint32_t, const std::vector<float>*>{2u, &xyz},
                                      {4u, &thickness}, {8u, &transparency}, {16u, &colour}})
      if (flags & bit)
        for (float f : *values) f32(out, f);
    return out;
  }

  static void u32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
  }
  static void f32(std::string& out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    u32(out, bits);
  }
};

// Two strands, of two and three points, with every array present (flags 31).
inline HairBytes two_strands() {
  HairBytes h;
  h.strands = 2;
  h.points = 5;
  h.flags = 31;
  h.default_segments = 7;
  h.segments = {1, 2};
  h.xyz = {0.0f, 1.0f, 0.0f, 0.0f, 0.9f, 0.0f, 0.1f, 1.0f, 0.0f, 0.1f, 0.9f, 0.0f, 0.1f, 0.8f, 0.0f};
  h.thickness = {0.02f, 0.01f, 0.04f, 0.02f, 0.0f};
  h.transparency = {0.0f, 0.5f, 0.0f, 0.25f, 1.0f};
  h.colour.assign(15, 0.5f);
  return h;
}

}  // namespace testing
}  // namespace quillmere
