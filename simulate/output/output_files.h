// Files that appear whole or not at all: written under a temporary name in the same folder, then
// renamed. The OBJ polylines of a frame and the statistics table.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "simulate/scene/strand_set.h"

namespace quillmere {
namespace sim {

// Creates the folder (and its parents) and checks that a file can be written into it. Returns
// the problem, or "" when it is usable.
std::string prepare_folder(const std::string& folder);

// Writes `text` to `path` through a temporary file and a rename. Throws std::runtime_error.
void write_whole(const std::string& path, const std::string& text);
// The temporary name a writer fills before the rename.
std::string temporary_name(const std::string& path);
void commit(const std::string& temporary, const std::string& path);

// The strands as OBJ: one "v" per point, one "l" per strand.
std::string obj_text(const std::vector<Vec3f>& points, const StrandSet& layout, int frame);
// The same text written to `path` as write_whole does, a piece of at most about kObjPieceBytes
// at a time. Throws std::runtime_error.
constexpr std::size_t kObjPieceBytes = std::size_t{1} << 18;
void write_obj(const std::string& path, const std::vector<Vec3f>& points, const StrandSet& layout, int frame);

// A point this much farther from a collider than the strand radius still counts as touching it.
constexpr float kContactMargin = 2e-3f;

// One row of the statistics table per frame.
struct FrameStats {
  int frame = 0;
  double time = 0.0;             // seconds of scene time
  double max_length_error = 0.0; // largest |length - rest| / rest over the segments
  double mean_length_error = 0.0;
  long points_inside = 0;        // points deeper than 1e-4 inside a collider
  long hits = 0;                 // points the collision node marked as crossing
  long contacts = 0;             // points touching a collider (within the radius + kContactMargin)
  double contact_measure = 0.0;  // sum of the collision node's contact values
  double max_stretch = 0.0;      // largest segment length / rest length
  double kinetic = 0.0;          // J/kg, mean over the moving points
  double potential = 0.0;        // J/kg from gravity, relative to frame 0, mean over the moving points
  double host_ms = 0.0;          // the host's own work
  std::vector<double> step_ms;   // per graph step
};
std::string stats_csv(const std::vector<FrameStats>& rows, const std::vector<std::string>& step_labels);
// The table's first line, and one row of it, as stats_csv writes them.
std::string stats_header(const std::vector<std::string>& step_labels);
std::string stats_row(const FrameStats& row);

}  // namespace sim
}  // namespace quillmere
