// The simulator's output files: a file appears whole or keeps its earlier content, OBJ frames
// read back as the very floats simulated, and the statistics table's layout.
#include "simulate/output/output_files.h"
#include "simulate/output/float_text.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmere {
namespace sim {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of its own for a test, removed when the test ends.
struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::string& name)
      : path(fs::temp_directory_path() / ("quillmere_output_" + name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(path)) all.push_back(entry.path().filename().string());
    return all;
  }
};

// A second write of a frame file that fails half-way, as on a full disk: the child process may
// write only 4 KiB into any file. The frame written before must stay whole, the failure must be
// reported, and no partial file may be left beside it.
TEST(WriteWhole, AWriteThatFailsHalfWayLeavesTheEarlierFileWhole) {
  const TempFolder dir("half_way");
  const std::string path = (dir.path / "frame_0003.obj").string();
  const std::string earlier = "# the earlier frame\nv 0 1 0\nv 0 0.5 0\nl 1 2\n";
  write_whole(path, earlier);
  ASSERT_EQ(slurp(path), earlier);

  const std::string longer(64 * 1024, 'v');
  const pid_t child = ::fork();
  ASSERT_NE(child, -1) << std::strerror(errno);
  if (child == 0) {
    // Past the limit a write fails with EFBIG instead of the signal ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    try {
      write_whole(path, longer);
    } catch (const std::runtime_error&) {
      ::_exit(0);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the writer ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the failed write was reported as a success; 2: it threw something "
                                       "else; 3: the limit could not be set";
  EXPECT_EQ(slurp(path), earlier) << "the earlier frame was lost";
  EXPECT_EQ(dir.names(), std::vector<std::string>{"frame_0003.obj"}) << "a partial file was left behind";

  // A write that goes through replaces the file whole.
  write_whole(path, longer);
  EXPECT_EQ(slurp(path), longer);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"frame_0003.obj"});
}

TEST(WriteWhole, ReportsAFolderThatCannotBeWrittenAndPrepareFolderNamesIt) {
  const TempFolder dir("blocked");
  std::ofstream(dir.path / "file") << "x";
  EXPECT_THROW(write_whole((dir.path / "missing" / "frame.obj").string(), "v 0 0 0\n"), std::runtime_error);
  EXPECT_EQ(prepare_folder((dir.path / "a" / "b").string()), "");
  EXPECT_TRUE(fs::is_directory(dir.path / "a" / "b"));
  EXPECT_TRUE(fs::is_empty(dir.path / "a" / "b")) << "the probe file is removed";
  EXPECT_NE(prepare_folder((dir.path / "file" / "out").string()).find("cannot create the folder"), std::string::npos);
}

TEST(ObjText, WritesOneVertexPerPointAndOneLinePerStrand) {
  StrandSet layout;
  layout.add({{0.0f, 1.0f, 0.0f}, {0.0f, 0.5f, -0.25f}, {0.1f, 0.0f, 0.0f}});
  layout.add({{2.0f, 1.0f, 0.0f}, {2.0f, 0.0f, 1e-7f}});
  EXPECT_EQ(obj_text(layout.points, layout, 7),
            "# quillmere simulate: frame 7, 2 strands\n"
            "v 0 1 0\nv 0 0.5 -0.25\nv 0.1 0 0\nv 2 1 0\nv 2 0 1e-07\n"
            "l 1 2 3\nl 4 5\n");
}

// The OBJ text line by line, as plainly as it can be put: what write_obj must write whatever the
// pieces it goes out in.
std::string plain_obj(const StrandSet& layout, int frame) {
  std::string out = "# quillmere simulate: frame " + std::to_string(frame) + ", " + std::to_string(layout.count()) +
                    " strands\n";
  for (const Vec3f& p : layout.points) {
    char text[3 * kFloatTextMax];
    out += "v ";
    out.append(text, write_float(text, p.x));
    out += " ";
    out.append(text, write_float(text, p.y));
    out += " ";
    out.append(text, write_float(text, p.z));
    out += "\n";
  }
  for (std::size_t e = 0; e < layout.count(); ++e) {
    out += "l";
    for (std::uint32_t i = layout.offsets[e]; i < layout.offsets[e + 1]; ++i) out += " " + std::to_string(i + 1);
    out += "\n";
  }
  return out;
}

// A frame's file is written a piece at a time: the same bytes as the whole text, also when the
// vertices and a single strand's "l" line run over several pieces; no temporary file is left.
TEST(WriteObj, WritesTheWholeTextInPieces) {
  const TempFolder dir("obj");
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
  StrandSet small, large;
  small.add({{0.0f, 1.0f, 0.0f}, {0.0f, 0.5f, -0.25f}});
  for (int e = 0; e < 3; ++e) {
    std::vector<Vec3f> strand(150000);
    for (Vec3f& p : strand) p = {unit(rng), unit(rng), unit(rng)};
    large.add(strand);
  }
  const struct {
    const char* name;
    const StrandSet& layout;
  } cases[] = {{"one piece", small}, {"many pieces", large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path / "frame_0003.obj").string();
    write_obj(path, c.layout.points, c.layout, 3);
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string want = plain_obj(c.layout, 3);
    EXPECT_TRUE(written == want) << written.size() << " bytes written, " << want.size() << " wanted";
    EXPECT_TRUE(written == obj_text(c.layout.points, c.layout, 3));
    for (const auto& entry : fs::directory_iterator(dir.path))
      EXPECT_EQ(entry.path().filename(), "frame_0003.obj") << "only the frame is left";
  }
  EXPECT_GT(plain_obj(large, 0).size(), 4 * kObjPieceBytes);
  EXPECT_THROW(write_obj((dir.path / "missing" / "frame.obj").string(), small.points, small, 0), std::runtime_error);
}

// Frames are read back by tests and tools as the simulated floats: the text must hold every bit.
TEST(ObjText, CoordinatesReadBackAsTheSameFloats) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, 30);
  StrandSet layout;
  for (int e = 0; e < 200; ++e) {
    std::vector<Vec3f> strand;
    for (int k = 0; k < 5; ++k) {
      const auto f = [&] { return std::ldexp(unit(rng), exponent(rng)); };
      strand.push_back({f(), f(), f()});
    }
    layout.add(strand);
  }
  std::istringstream in(obj_text(layout.points, layout, 0));
  std::size_t i = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("v ", 0) != 0) continue;
    std::istringstream fields(line.substr(2));
    std::string x, y, z;
    fields >> x >> y >> z;
    ASSERT_LT(i, layout.points.size());
    const Vec3f want = layout.points[i++];
    EXPECT_EQ(std::strtof(x.c_str(), nullptr), want.x) << line;
    EXPECT_EQ(std::strtof(y.c_str(), nullptr), want.y) << line;
    EXPECT_EQ(std::strtof(z.c_str(), nullptr), want.z) << line;
  }
  EXPECT_EQ(i, layout.points.size());
}

TEST(StatsCsv, OneRowPerFrameWithAColumnPerStepLabel) {
  FrameStats a;
  a.frame = 0;
  a.max_length_error = 0.25;
  a.points_inside = 3;
  a.hits = 2;
  a.contacts = 5;
  a.contact_measure = 1.5;
  a.max_stretch = 1.5;
  a.kinetic = 0.125;
  a.potential = -2.0;
  a.host_ms = 1.25;
  a.step_ms = {0.5, 2.0};
  FrameStats b = a;
  b.frame = 1;
  b.time = 1.0 / 24.0;
  b.mean_length_error = 1e-7;
  EXPECT_EQ(stats_csv({a, b}, {"length, walk", "say \"hi\"\n"}),
            "frame,time_s,max_length_error,mean_length_error,points_inside_colliders,hits,contact_points,"
            "contact_measure,max_stretch,kinetic,potential,host_ms,length  walk_ms,say  hi  _ms\n"
            "0,0.0000,0.25,0,3,2,5,1.5,1.5,0.125,-2,1.250,0.500,2.000\n"
            "1,0.0417,0.25,1e-07,3,2,5,1.5,1.5,0.125,-2,1.250,0.500,2.000\n");
}

}  // namespace
}  // namespace sim
}  // namespace quillmere
