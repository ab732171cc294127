// HAIR files: a valid file read back exactly, every malformed header or array refused with one
// line, and the scene's "hair" strands with their per-point radii.
#include "simulate/scene/hair_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "app/errors.h"
#include "simulate/scene/scene_reader.h"
#include "tests/support/hair_bytes.h"

namespace quillmere {
namespace sim {
namespace {

using testing::HairBytes;
using testing::two_strands;

// Passes the string's bytes with their full length, so a zero byte inside a HAIR file is read like
// any other byte and does not end the input.
HairStrands parse(const std::string& bytes) {
  return parse_hair(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The refusal of some bytes, or "" when they read.
std::string refusal(const std::string& bytes) {
  // Only std::runtime_error is caught, so a refusal of any other exception type escapes and fails
  // the test instead of being compared. A parse that succeeds has its result dropped and yields
  // "", which is why "" can stand for "these bytes read".
  try {
    parse(bytes);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// The process id in the name keeps two runs of the test binary at once from writing over each
// other's files.
std::filesystem::path temp_path(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("quillmere_hair_" + std::to_string(::getpid()) + "_" + name);
}

// Offsets {0, 2, 5} mean strand 0 owns points 0 and 1 and strand 1 owns points 2 to 4. Each point
// is compared with EXPECT_EQ against the three floats HairBytes wrote, so the read must give back
// the same bits, not just close values.
TEST(ParseHair, ReadsEveryArrayBackExactly) {
  const HairBytes h = two_strands();
  const HairStrands hair = parse(h.bytes());
  EXPECT_EQ(hair.strands.offsets, (std::vector<std::uint32_t>{0, 2, 5}));
  ASSERT_EQ(hair.strands.points.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(hair.strands.points[i], (Vec3f{h.xyz[3 * i], h.xyz[3 * i + 1], h.xyz[3 * i + 2]})) << i;
  }
  EXPECT_EQ(hair.thickness, h.thickness);
}

// None of these flags has the segments array (flags 2 alone has none, as the "default of no
// segment" case below shows), so every strand takes the header's default. Two segments make three
// points: 3 strands give offsets {0, 3, 6, 9}. Point 8 is xyz[24..26], i.e. 24, 25 and 26 times
// 0.125 = (3, 3.125, 3.25). Thickness and colour are filled in every case, but thickness comes
// back only under the flags that carry it.
TEST(ParseHair, TakesTheDefaultSegmentCountWithoutASegmentsArray) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    bool thickness;
  };
  for (const Case c : {Case{"points only", 2u, false}, Case{"points and colour", 18u, false},
                       Case{"points and thickness", 6u, true}}) {
    HairBytes h;
    h.strands = 3;
    h.points = 9;
    h.flags = c.flags;
    h.default_segments = 2;
    for (int i = 0; i < 27; ++i) h.xyz.push_back(static_cast<float>(i) * 0.125f);
    h.thickness.assign(9, 0.5f);
    h.colour.assign(27, 0.25f);
    const HairStrands hair = parse(h.bytes());
    EXPECT_EQ(hair.strands.offsets, (std::vector<std::uint32_t>{0, 3, 6, 9})) << c.what;
    ASSERT_EQ(hair.strands.points.size(), 9u) << c.what;
    EXPECT_EQ(hair.strands.points[8], (Vec3f{3.0f, 3.125f, 3.25f})) << c.what;
    EXPECT_EQ(hair.thickness.size(), c.thickness ? 9u : 0u) << c.what;
  }
}

TEST(ParseHair, RefusesMalformedFilesWithOneLine) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    std::string problem;
  };
  // Each spoilt case starts from a fresh two_strands() and changes one field before the bytes are
  // built, so the cases never share a changed value.
  const auto spoilt = [](std::function<void(HairBytes&)> change) {
    return [change] {
      HairBytes h = two_strands();
      change(h);
      return h.bytes();
    };
  };
  const std::size_t size = two_strands().bytes().size();  // 128 + 2 * 2 + 5 * 32 = 292
  // Traces of the numbers: 31 | 32 = 63 and 31 | 2^31 = 2147483679. For the wrapping count, 32 *
  // (2^27 + 5) + 128 + 4 = 4294967588, which is 292 modulo 2^32. Segments {1, 1} make 2 + 2 = 4
  // points, and {65535, 2} make 65536 + 3. A default of 1 makes 2 strands of 2 points = 4. A
  // default of 0xffffffff makes 2 * 2^32 = 8589934592. xyz[7] belongs to point 2, the first of
  // strand 1. xyz[14] belongs to point 4, the third of strand 1.
  const std::vector<Case> cases = {
      {"a cut header", [] { return two_strands().bytes().substr(0, 100); },
       "holds 100 bytes, fewer than the 128 of a HAIR header"},
      {"no bytes", [] { return std::string(); }, "holds 0 bytes, fewer than the 128 of a HAIR header"},
      {"another signature", [] { return "HAIX" + two_strands().bytes().substr(4); },
       "does not start with \"HAIR\" (not a HAIR file)"},
      {"an unknown flag bit", spoilt([](HairBytes& h) { h.flags |= 32u; }),
       "flags 63 hold bits this reader does not know (it knows bits 0 to 4)"},
      {"a flag in the top bit", spoilt([](HairBytes& h) { h.flags |= 0x80000000u; }),
       "flags 2147483679 hold bits this reader does not know (it knows bits 0 to 4)"},
      {"no points array", spoilt([](HairBytes& h) { h.flags &= ~2u; }),
       "holds no points array (flag bit 1 is not set)"},
      {"no strand", spoilt([](HairBytes& h) { h.strands = 0; }), "holds no strand"},
      {"a byte short", [] { std::string b = two_strands().bytes(); b.pop_back(); return b; },
       "holds " + std::to_string(size - 1) + " bytes where its header (2 strands, 5 points, flags 31) makes " +
           std::to_string(size)},
      {"a byte more", [] { return two_strands().bytes() + "x"; },
       "holds " + std::to_string(size + 1) + " bytes where its header (2 strands, 5 points, flags 31) makes " +
           std::to_string(size)},
      // 32 bytes a point times 2^27 + 5 points is the true size plus 2^32: it only matches in
      // 32-bit arithmetic.
      {"a point count that wraps 32 bits", spoilt([](HairBytes& h) { h.points = (1u << 27) + 5; }),
       "holds 292 bytes where its header (2 strands, 134217733 points, flags 31) makes 4294967588"},
      {"segments short of the points", spoilt([](HairBytes& h) { h.segments = {1, 1}; }),
       "the strands' segment counts make 4 points, the header says 5"},
      {"segments past the points", spoilt([](HairBytes& h) { h.segments = {65535, 2}; }),
       "the strands' segment counts make more than 5 points, the header says 5"},
      {"a single-point strand", spoilt([](HairBytes& h) { h.segments = {0, 3}; }),
       "strand 0 has no segment (a strand needs at least two points)"},
      {"a default of no segment", spoilt([](HairBytes& h) { h.flags = 2u; h.default_segments = 0; }),
       "has no segments array and a default of 0 segments: every strand would be a single point (a strand "
       "needs at least two points)"},
      {"a default that does not fit", spoilt([](HairBytes& h) { h.flags = 2u; h.default_segments = 1; }),
       "2 strands of 1 segments (the default) make 4 points, the header says 5"},
      // default + 1 wraps to 0 in 32 bits.
      {"the largest default", spoilt([](HairBytes& h) { h.flags = 2u; h.default_segments = 0xffffffffu; }),
       "2 strands of 4294967295 segments (the default) make 8589934592 points, the header says 5"},
      {"a NaN coordinate", spoilt([nan](HairBytes& h) { h.xyz[7] = nan; }),
       "point 2 (strand 1, point 0) is not finite"},
      {"an infinite coordinate", spoilt([inf](HairBytes& h) { h.xyz[14] = -inf; }),
       "point 4 (strand 1, point 2) is not finite"},
      {"a negative thickness", spoilt([](HairBytes& h) { h.thickness[1] = -0.01f; }),
       "the thickness of point 1 (strand 0, point 1) is negative or not finite"},
      {"a NaN thickness", spoilt([nan](HairBytes& h) { h.thickness[3] = nan; }),
       "the thickness of point 3 (strand 1, point 1) is negative or not finite"},
      {"an infinite thickness", spoilt([inf](HairBytes& h) { h.thickness[0] = inf; }),
       "the thickness of point 0 (strand 0, point 0) is negative or not finite"},
  };
  // The whole message is compared exactly, so any change to a refusal's wording must be made here
  // too.
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.bytes()), c.problem) << c.what;
  }
  // What no array carries is not looked at: the transparency and colour arrays may hold anything.
  EXPECT_EQ(refusal(spoilt([nan](HairBytes& h) { h.transparency[0] = nan; h.colour[4] = nan; })()), "");
}

// Every refusal is an app::CaseError whose text starts with the path as given. The file holds 18
// bytes, the length of the text written. The directory and /dev/zero exist but are refused for
// what they are, not for their content.
TEST(ReadHairFile, NamesTheFileInEveryRefusal) {
  const std::filesystem::path file = temp_path("bad.hair");
  std::ofstream(file, std::ios::binary) << "HAIR but no header";
  const std::filesystem::path missing = temp_path("missing.hair");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {file, file.string() + ": holds 18 bytes, fewer than the 128 of a HAIR header"},
      {missing, missing.string() + ": cannot be read"},
      {std::filesystem::temp_directory_path(), std::filesystem::temp_directory_path().string() + ": is a directory"},
      {"/dev/zero", "/dev/zero: not a regular file (a device, pipe or socket cannot be a hair file)"},
  };
  for (const auto& [path, message] : cases) {
    try {
      read_hair_file(path.string());
      ADD_FAILURE() << path << " was read";
    } catch (const app::CaseError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  const std::string good = two_strands().bytes();
  // Writing good bytes to the same path afterwards shows that the first refusal came from the
  // content, not from the path.
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(good.data(), static_cast<std::streamsize>(good.size()));
  EXPECT_EQ(read_hair_file(file.string()).strands.count(), 2u);
  std::filesystem::remove(file);
}

// A scene of the strands in `hair`, written next to it as "h.hair".
std::string hair_scene(const std::string& strands = R"({"hair": "h.hair"})") {
  // The strands text is spliced into the JSON unchecked, so a caller can pass a wrong value type
  // or a second strand source to test the reader's refusals.
  return R"({"version": 1, "strand_radius": 0.5, "strands": )" + strands +
         R"(, "graph": [{"node": "Jorvath_Core", "inputs": {"Strands": "positions"}, "outputs": {"Result": "positions"}}]})";
}

// The file is named relative to the folder given to read_scene_text, not relative to the process's
// working folder.
TEST(SceneHairStrands, ReadTheFileNextToTheSceneWithHalfTheThicknessAsRadius) {
  const std::filesystem::path folder = temp_path("scene");
  std::filesystem::create_directories(folder);
  const auto write = [&](const HairBytes& h) {
    const std::string b = h.bytes();
    std::ofstream(folder / "h.hair", std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
  };
  HairBytes h = two_strands();
  write(h);
  const Scene scene = read_scene_text(hair_scene(), "s.json", folder.string());
  EXPECT_EQ(scene.strands.offsets, (std::vector<std::uint32_t>{0, 2, 5}));
  EXPECT_EQ(scene.strand_radius, 0.5f);
  // Each radius is half of that point's thickness in two_strands. The scene-wide strand_radius of
  // 0.5 is kept beside them.
  EXPECT_EQ(scene.point_radii, (std::vector<float>{0.01f, 0.005f, 0.02f, 0.01f, 0.0f}));

  h.flags = 19u;  // no thickness array: strand_radius everywhere
  write(h);
  EXPECT_TRUE(read_scene_text(hair_scene(), "s.json", folder.string()).point_radii.empty());

  const std::string hair_path = (folder / "h.hair").string();
  h.flags = 31u;
  // A thickness of 3e4 is a radius of 1.5e4, above both limits the message names. The scene reader
  // reports only the point index here, without the strand and point pair that parse_hair gives.
  h.thickness[2] = 3e4f;
  write(h);
  struct Case {
    std::string strands, message;
  };
  // The messages nest from the outside in: the scene name, then the JSON path, then the hair
  // file's own path and problem. A missing file is resolved against the scene's folder before it
  // is reported.
  const Case cases[] = {
      {R"({"hair": "h.hair"})",
       "s.json: $.strands.hair: " + hair_path + ": the thickness of point 2 is above 20000 (a radius above 10000)"},
      {R"({"hair": 3})", "s.json: $.strands.hair: expected a file name"},
      {R"({"hair": "none.hair"})", "s.json: $.strands.hair: " + (folder / "none.hair").string() + ": cannot be read"},
      {R"({"hair": "h.hair", "obj": "h.obj"})",
       "s.json: $.strands: give exactly one of \"sphere\", \"curtain\", \"obj\", \"hair\""},
  };
  for (const Case& c : cases) {
    try {
      read_scene_text(hair_scene(c.strands), "s.json", folder.string());
      ADD_FAILURE() << c.strands << " was read";
    } catch (const app::CaseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Only reached if no ASSERT above ended the test early.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sim
}  // namespace quillmere
