// Reading what `quillmere simulate` wrote, for the simulation tests: whole files, the points of an
// OBJ frame, a column of stats.csv, and fresh output folders removed when the test program ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "common/vec3.h"

namespace quillmere {
namespace testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The "v" records of an OBJ file, in order.
inline std::vector<Vec3f> obj_points(const std::filesystem::path& p) {
  std::vector<Vec3f> points;
  std::istringstream in(slurp(p));
  std::string tag;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    f >> tag;
    if (tag != "v") continue;
    Vec3f v;
    f >> v.x >> v.y >> v.z;
    points.push_back(v);
  }
  return points;
}

// Column `name` of stats.csv, one value per frame (a failed expectation when there is none).
inline std::vector<double> stats_column(const std::filesystem::path& csv, const std::string& name) {
  std::istringstream in(slurp(csv));
  std::string header;
  std::getline(in, header);
  std::istringstream h(header);
  int index = -1, i = 0;
  for (std::string cell; std::getline(h, cell, ','); ++i)
    if (cell == name) index = i;
  EXPECT_GE(index, 0) << name;
  std::vector<double> values;
  for (std::string line; index >= 0 && std::getline(in, line);) {
    std::istringstream r(line);
    std::string cell;
    for (int k = 0; k <= index; ++k) std::getline(r, cell, ',');
    values.push_back(std::stod(cell));
  }
  return values;
}

// An empty folder named after the test and the process (test runs of other build folders may
// run at the same time), removed when the test program ends.
inline std::filesystem::path fresh_folder(const std::string& name) {
  struct MadeFolders {
    std::vector<std::filesystem::path> paths;
    ~MadeFolders() {
      std::error_code ignored;
      for (const auto& p : paths) std::filesystem::remove_all(p, ignored);
    }
  };
  static MadeFolders made;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quillmere_simulate_" + name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  made.paths.push_back(dir);
  return dir;
}

}  // namespace testing
}  // namespace quillmere
