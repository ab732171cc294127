// The text of the output files, byte for byte: floats as the OBJ frames write them, the
// statistics written row by row, and which names in an output folder belong to a run.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "simulate/output/earlier_outputs.h"
#include "simulate/output/float_text.h"
#include "simulate/output/output_files.h"
#include "simulate/output/stats_file.h"

namespace quillmere {
namespace sim {
namespace {

namespace fs = std::filesystem;

// Formats v through write_float into a stack buffer of kFloatTextMax bytes; the string takes
// exactly what write_float reports as written, so no terminator is needed.
std::string text_of(float v) {
  char buf[kFloatTextMax];
  return std::string(buf, write_float(buf, v));
}

// Copies a 32-bit pattern into a float byte for byte, so any pattern, NaNs and denormals included,
// comes back unchanged without a pointer cast.
float from_bits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The files written before this writer used fmt's "{}" for a float; the bytes must not change.
TEST(FloatText, MatchesTheEarlierFormattingAtEveryEdge) {
  // Each case is checked twice: against its literal text and against fmt's "{}" for the same
  // value.
  struct Case {
    float value;
    const char* text;
  };
  const float denormal_min = std::numeric_limits<float>::denorm_min();
  // The cases cover signed zero, where fixed form gives way to exponent form (0.0001 stays fixed,
  // 1e-5 becomes "1e-05"; 1e15 stays fixed, 1e16 does not), the largest float, denormals,
  // infinities and NaN.
  const Case cases[] = {
      {0.0f, "0"},          {-0.0f, "-0"},          {1.0f, "1"},
      {-1.0f, "-1"},        {1.5f, "1.5"},          {0.1f, "0.1"},
      {0.001f, "0.001"},    {0.0001f, "0.0001"},    {0.00012345f, "0.00012345"},
      {1e-5f, "1e-05"},     {-2.5e-5f, "-2.5e-05"}, {1e-7f, "1e-07"},
      {1500.0f, "1500"},    {123456.7f, "123456.7"}, {16777216.0f, "16777216"},
      {1e15f, "1000000000000000"},     {1e16f, "1e+16"},       {3.4028235e38f, "3.4028235e+38"},
      {denormal_min, "1e-45"}, {-denormal_min, "-1e-45"}, {1.17549435e-38f, "1.1754944e-38"},
      {std::numeric_limits<float>::infinity(), "inf"}, {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(c.value), c.text) << c.text;
    EXPECT_EQ(text_of(c.value), fmt::format("{}", c.value)) << c.text;
  }
  // Around every power of ten, where the fixed and exponent forms change over, a few steps
  // either way, both signs.
  for (int p = -45; p <= 38; ++p) {
    // strtof gives the float nearest 10^p; p runs from about the smallest denormal to about the
    // largest finite float.
    const float at = std::strtof(("1e" + std::to_string(p)).c_str(), nullptr);
    std::uint32_t bits;
    std::memcpy(&bits, &at, sizeof bits);
    // For finite floats, neighbouring bit patterns are neighbouring values, so d steps up to six
    // floats either way. OR with 0x80000000 sets the sign bit for the negatives. Near the smallest
    // pattern, bits - d wraps to NaN patterns, which are compared too.
    for (std::uint32_t d = 0; d < 7; ++d) {
      for (const std::uint32_t b : {bits + d, bits - d, (bits + d) | 0x80000000u, (bits - d) | 0x80000000u}) {
        const float f = from_bits(b);
        // ASSERT stops at the first mismatch, and the hex pattern names the float that failed.
        ASSERT_EQ(text_of(f), fmt::format("{}", f)) << std::hex << b;
      }
    }
  }
}

TEST(FloatText, MatchesTheEarlierFormattingOnRandomBitPatterns) {
  // A fixed seed repeats the same values on every run.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::uint32_t> any;
  std::uniform_real_distribution<float> small(-2.0f, 2.0f);
  for (int i = 0; i < 400000; ++i) {
    // Any 32-bit pattern can come up here, so huge values, NaNs, infinities and denormals are all
    // drawn alongside the small values g.
    const float f = from_bits(any(rng));
    ASSERT_EQ(text_of(f), fmt::format("{}", f)) << std::hex << any(rng);
    const float g = small(rng);  // the scale of strand positions
    ASSERT_EQ(text_of(g), fmt::format("{}", g));
  }
}

// Builds 300 strands of 1 + e % 9 points. Their coordinates span 2^-50 to 2^40 in size, and the
// expected OBJ text is built with fmt alongside.
TEST(ObjText, IsTheEarlierFormattingByteForByte) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-50, 40);
  StrandSet layout;
  std::string expected_vertices, expected_lines;
  std::uint32_t index = 0;
  for (int e = 0; e < 300; ++e) {
    std::vector<Vec3f> strand;
    expected_lines += "l";
    for (int k = 0; k < 1 + e % 9; ++k) {
      // ldexp scales a value in [-1, 1) by 2^exponent; the smallest exponents give denormals or
      // zero.
      const auto f = [&] { return std::ldexp(unit(rng), exponent(rng)); };
      strand.push_back({f(), f(), f()});
      expected_vertices += fmt::format("v {} {} {}\n", strand.back().x, strand.back().y, strand.back().z);
      // OBJ indices are 1-based and run on across strands, so the pre-increment numbers the first
      // vertex 1 and each l record lists its own strand's next indices.
      expected_lines += fmt::format(" {}", ++index);
    }
    expected_lines += "\n";
    layout.add(strand);
  }
  // Expected layout: the header naming frame and strand count, then all v lines, then all l lines.
  EXPECT_EQ(obj_text(layout.points, layout, 12345),
            "# quillmere simulate: frame 12345, 300 strands\n" + expected_vertices + expected_lines);
}

struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::string& name)
      : path(fs::temp_directory_path() / ("quillmere_output_text_" + name + "_" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps removal from throwing in a destructor.
    fs::remove_all(path, ignored);
  }
};

std::string slurp(const fs::path& p) {
  // Binary mode reads the bytes unchanged, so comparisons are exact.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<FrameStats> some_rows(int n) {
  std::vector<FrameStats> rows;
  for (int f = 0; f < n; ++f) {
    FrameStats r;
    r.frame = f;
    r.time = f / 24.0;
    r.max_length_error = 1e-3 * f;
    r.kinetic = 0.5 * f;
    r.host_ms = 1.25;
    // 2.0 / 3.0 has no short decimal form, so the written text must carry its full precision.
    r.step_ms = {0.5, 2.0 / 3.0};
    rows.push_back(r);
  }
  return rows;
}

// The test expects rows to reach the target name only on keep(). The kept bytes must equal
// stats_csv of the same rows, and a file never kept must leave nothing behind.
TEST(StatsFile, KeepsTheSameBytesAsTheWholeTableAndLeavesNoTemporary) {
  const TempFolder dir("stats");
  const std::vector<std::string> labels = {"length, walk", "collision"};
  const std::vector<FrameStats> rows = some_rows(5);
  {
    StatsFile file((dir.path / "stats.csv").string(), labels);
    for (const FrameStats& r : rows) file.append(r);
    EXPECT_EQ(file.rows(), 5u);
    EXPECT_FALSE(fs::exists(dir.path / "stats.csv")) << "not in place before keep()";
    file.keep();
  }
  EXPECT_EQ(slurp(dir.path / "stats.csv"), stats_csv(rows, labels));
  {
    // Destroyed without keep(): neither other.csv nor any temporary may remain.
    StatsFile dropped((dir.path / "other.csv").string(), labels);
    dropped.append(rows[0]);
  }
  EXPECT_FALSE(fs::exists(dir.path / "other.csv"));
  // Temporaries have dot names, so no name in the folder may start with '.'.
  for (const auto& entry : fs::directory_iterator(dir.path))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// A file-size limit makes writes fail with EFBIG as a full disk fails them with ENOSPC. The child
// appends rows until one fails, keeps the file and reports how many rows were whole.
TEST(StatsFile, AFullDiskKeepsTheRowsWrittenWhole) {
  const TempFolder dir("stats_full");
  const std::vector<std::string> labels = {"a", "b"};
  const std::vector<FrameStats> rows = some_rows(200);
  const std::string header = stats_header(labels);
  // Leaves room for the header, three times the first row's length and 20 bytes more, so a fourth
  // row cannot fit whole; the test expects exactly three whole rows.
  const std::size_t limit = header.size() + stats_row(rows[0]).size() * 3 + 20;  // part of a row fits
  // The child takes the file-size cap, so the test process itself is never limited.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With SIGXFSZ ignored, an oversized write returns an error instead of ending the child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    // Codes 100 to 103 mark the child's own failures; any lower code is the count of whole rows.
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(100);
    int whole = 0;
    try {
      StatsFile file((dir.path / "stats.csv").string(), labels);
      try {
        for (const FrameStats& r : rows) file.append(r);
        _exit(101);  // the limit never bit
      } catch (const std::runtime_error& e) {
        // The message must name the file and carry the system's text for EFBIG.
        if (std::string(e.what()).find("stats.csv: cannot be written: File too large") == std::string::npos) _exit(102);
      }
      // rows() is read after the failed append and before keep(), so it counts only rows written
      // in full.
      whole = static_cast<int>(file.rows());
      file.keep();
    } catch (...) {
      _exit(103);
    }
    _exit(whole);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const int whole = WEXITSTATUS(status);
  ASSERT_LT(whole, 100) << "child failed with " << whole;
  EXPECT_EQ(whole, 3);
  EXPECT_EQ(slurp(dir.path / "stats.csv"),
            stats_csv(std::vector<FrameStats>(rows.begin(), rows.begin() + whole), labels));
}

TEST(EarlierOutputs, OnlyTheNamesARunWritesAreItsOwn) {
  struct Case {
    const char* name;
    bool in_frames;
    bool own;
  };
  // The temporary name a stats file takes while this process writes it.
  const std::string live = ".stats.csv.part" + std::to_string(getpid());
  // Going by these cases, the flag marks the frames folder. Frame OBJs count only there, with at
  // least four digits (frame_012 is refused), and pictures count only outside it.
  const Case cases[] = {
      {"frame_0000.obj", true, true},     {"frame_12345.obj", true, true},   {"frame_0000.obj", false, false},
      {"frame_012.obj", true, false},     {"frame_0001.obj.bak", true, false}, {"frame_abcd.obj", true, false},
      {"frame_0007.png", false, true},    {"frame_0007.png", true, false},   {"stats.csv", false, true},
      {"stats.png", false, true},         {"contact_sheet.png", false, true}, {"viewer.html", false, true},
      {"viewer_data.js", false, true},    {"strands.usda", false, true},     {"strands.usdc", false, false},
      {"scene.json", false, false},       {"simulate.log", false, false},    {"notes.txt", false, false},
      {live.c_str(), false, false},  // a run still writing
      {".notes.txt.part1", false, false},
  };
  // Name and flag are printed so a failure shows its case.
  for (const Case& c : cases) EXPECT_EQ(is_output_name(c.name, c.in_frames), c.own) << c.name << " " << c.in_frames;
}

}  // namespace
}  // namespace sim
}  // namespace quillmere
