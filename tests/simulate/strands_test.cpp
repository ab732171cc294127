// Strands a scene starts from: the curtain generator's layout and the OBJ polyline reader.
#include "simulate/scene/strand_set.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/vec3_matchers.h"

namespace quillmere {
namespace sim {
namespace {

// Worked numbers: three roots over x 0..2 land at x 0, 1 and 2. Three points over length 1 step
// 0.5 down the unit direction (0,-1,0), giving y 2, 1.5 and 1. Offsets 0, 3, 6, 9 mark where each
// strand starts in the flat point array, with the total point count last.
TEST(GenerateCurtain, RootsEvenlyAlongTheLineAndPointsEvenlyDownTheDirection) {
  LineCurtain c;
  c.from = {0.0f, 2.0f, 0.0f};
  c.to = {2.0f, 2.0f, 0.0f};
  c.count = 3;
  c.points = 3;
  c.length = 1.0f;
  c.direction = {0.0f, -4.0f, 0.0f};  // only its direction counts
  const StrandSet set = generate_curtain(c);
  ASSERT_EQ(set.count(), 3u);
  EXPECT_EQ(set.offsets, (std::vector<std::uint32_t>{0, 3, 6, 9}));
  for (std::size_t e = 0; e < 3; ++e) {
    const auto x = static_cast<float>(e);
    for (std::uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(set.points[set.offsets[e] + k], (Vec3f{x, 2.0f - 0.5f * static_cast<float>(k), 0.0f}))
          << "strand " << e << " point " << k;
    }
  }
  c.count = 1;
  EXPECT_EQ(generate_curtain(c).points[0], (Vec3f{1.0f, 2.0f, 0.0f})) << "a single strand hangs from the middle";
}

TEST(ReadObjStrands, ReadsPolylinesAndNamesTheLineOfAProblem) {
  // The process id in the name keeps test processes running at once from writing the same file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quillmere_strands_" + std::to_string(::getpid()) + ".obj");
  struct Case {
    const char* text;
    const char* problem;  // "" when the file reads
  };
  // In the first case "l -2/7 -1" counts back from the four vertices read so far: -2 is vertex 3
  // and -1 is vertex 4. The part after the slash is passed over, so the second strand is
  // (1,1,0),(1,0,0).
  const Case cases[] = {
      {"v 0 1 0\nv 0 0 0\nv 1 1 0\nv 1 0 0\nl 1 2\nl -2/7 -1\n", ""},
      {"v 0 1 0\nl 1\n", "line 2: a strand needs at least two points"},
      {"v 0 1\n", "line 1: expected three finite coordinates after \"v\""},
      {"v 0 1 0\nv 0 0 0\nl 1 x\n", "line 3: \"x\" is not a vertex number"},
      {"v 0 1 0\nl 1 2\nv 0 0 0\n", "line 2: vertex 2 does not exist (yet)"},
      {"v 0 1 0\nv 0 0 0\nl 0 1\n", "line 3: vertex 0 does not exist (yet)"},
      {"v 0 1 0\nv 0 0 0\nl 1 -3\n", "line 3: vertex -3 does not exist (yet)"},
      {"# no lines\nv 0 0 0\n", "holds no polyline (\"l\" record)"},
  };
  for (const Case& c : cases) {
    // The temporary stream is flushed and closed at the end of this statement, before the reader
    // opens the file.
    std::ofstream(file) << c.text;
    try {
      // Indices are checked when their "l" line is read. A vertex defined later, index 0, or a
      // negative index reaching before the first vertex all fail with that line's number.
      const StrandSet set = read_obj_strands(file.string());
      EXPECT_STREQ(c.problem, "") << c.text;
      ASSERT_EQ(set.count(), 2u);
      EXPECT_EQ(set.points, (std::vector<Vec3f>{{0, 1, 0}, {0, 0, 0}, {1, 1, 0}, {1, 0, 0}}));
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.problem) << c.text;
    }
  }
  std::filesystem::remove(file);
  // Once the file is removed, reading it throws instead of returning an empty set.
  EXPECT_THROW(read_obj_strands(file.string()), std::runtime_error);
}

}  // namespace
}  // namespace sim
}  // namespace quillmere
