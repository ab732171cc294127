// The run as a USD layer in text form (strands.usda): one linear BasisCurves prim with its points
// and velocities sampled at every frame, and the colliders as Sphere and Capsule prims with their
// animated placement. Written while the run goes: the points of each frame go straight to the file;
// the velocities, whose samples must stand together after them, are worked out at the end from
// the frames spooled on disk (FrameSpool), one frame at a time, so nothing is ever held whole.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "simulate/output/viewer_frame_spool.h"
#include "simulate/scene/scene.h"

namespace quillmere {
namespace sim {

// One collider's placement at a frame: its centre and the turn of its local +Z onto its axis.
struct ColliderPose {
  Vec3f centre;
  Quaternion orient;
};

// Every collider of the scene at a frame: spheres at their centre, capsules at the midpoint of
// their axis, turned so that +Z runs along it.
std::vector<ColliderPose> collider_poses(const Scene& scene, int frame);
// A capsule's length between its two end centres (0 for a sphere).
float collider_axis_length(const Collider& c);

// Bytes of positions the writer reads back from the spool at a time for a frame's points.
constexpr std::size_t kUsdPieceBytes = std::size_t{1} << 18;

class UsdCacheWriter {
 public:
  // Opens `path`'s temporary file and writes the stage's metadata for `planned_frames` frames.
  // Throws std::runtime_error when it cannot be written.
  UsdCacheWriter(const std::string& path, const Scene& scene, const StrandSet& layout, int planned_frames);
  // Removes the temporary file of a cache that was never finished.
  ~UsdCacheWriter();
  UsdCacheWriter(const UsdCacheWriter&) = delete;
  UsdCacheWriter& operator=(const UsdCacheWriter&) = delete;

  // Frames come in order from 0, their positions whole or as the frame of `spooled` numbered
  // `frame`, read back a piece at a time (which throws std::runtime_error when it cannot be).
  void add_frame(int frame, const std::vector<Vec3f>& positions);
  void add_frame(int frame, FrameSpool& spooled);
  // Closes the samples, writes the velocities from `frames` (the same frames, spooled), the
  // colliders, and renames the file into place. Velocities are the backward difference to the
  // previous frame in units per second (zero at frame 0). With no frame added, nothing is
  // written. Throws std::runtime_error.
  void finish(FrameSpool& frames);

 private:
  struct Files;
  // Writes the frame's points, `points` of them, taken from `piece(first, count)`, whose pointer
  // holds until the next call.
  template <typename Pieces>
  void add_points(int frame, std::size_t points, Pieces piece);
  void write_velocities(FrameSpool& frames);
  void write_colliders();

  std::string path_;
  const Scene& scene_;
  std::unique_ptr<Files> files_;
  std::vector<std::vector<ColliderPose>> poses_;  // per frame: a few numbers per collider
  std::vector<std::pair<Vec3f, Vec3f>> extents_;  // per frame
  long end_time_offset_ = 0;                      // where endTimeCode's value stands
  std::size_t points_ = 0;  // per frame
  int frames_ = 0;
  bool finished_ = false;
};

}  // namespace sim
}  // namespace quillmere
