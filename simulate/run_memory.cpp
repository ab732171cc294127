#include "simulate/run_memory.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "app/evaluation/evaluation_memory.h"
#include "simulate/graph/payloads.h"
#include "simulate/output/output_files.h"
#include "simulate/output/pictures.h"
#include "simulate/output/usd_cache.h"
#include "simulate/output/viewer_data.h"
#include "simulate/solver/solver_state.h"

namespace quillmere {
namespace sim {
namespace {

template <typename Vector>
constexpr std::size_t entry = sizeof(typename Vector::value_type);

using S = SolverState;

// A frame's text, OBJ or USD, is written a piece at a time: the OBJ piece, and the USD writer's
// text (put once it holds a mebibyte, so at most twice that while it grows) with its mebibyte of
// file buffer and the piece of positions it reads back from the spool.
constexpr std::size_t kObjTextBytes = kObjPieceBytes;
constexpr std::size_t kUsdTextBytes = (std::size_t{3} << 20) + kUsdPieceBytes;
// What one worker thread reserves: its stack and the allocator's arena for the thread (64 MiB
// on 64-bit glibc).
constexpr std::size_t kThreadStackBytes = std::size_t{8} << 20;
constexpr std::size_t kArenaBytes = std::size_t{64} << 20;

constexpr double kMiB = 1024.0 * 1024.0;

std::size_t sum(std::initializer_list<std::size_t> sizes) {
  std::size_t total = 0;
  for (const std::size_t s : sizes) total += s;
  return total;
}

}  // namespace

std::size_t state_bytes(const RunSizes& n, bool rest_shape) {
  const std::size_t per_point =
      sum({entry<decltype(StrandSet::points)>,  // the scene's strands
           entry<decltype(StrandSet::points)>,  // the state's rest copy
           entry<decltype(S::positions)>, entry<decltype(S::step_prev)>, entry<decltype(S::frame_prev)>,
           entry<decltype(S::hits)>, entry<decltype(S::contact)>,
           sizeof(float)}) +  // the root ramp, when a step reads it
      (rest_shape ? entry<decltype(StrandSet::points)> + entry<decltype(S::rest_points)> : 0);
  const std::size_t per_segment =
      sum({entry<decltype(S::rest_lengths)>, entry<decltype(S::strand_radii)>, entry<decltype(S::rest_frames)>,
           entry<decltype(S::frames)>, entry<decltype(S::local_frames)>,
           // soup and soup_prev hold both ends of every segment; the lists they are made from
           // hold both ends and a radius once more.
           4 * entry<decltype(S::soup)>, entry<decltype(S::soup_radii)>, 2 * sizeof(Vec3f) + sizeof(float)});
  const std::size_t per_strand =
      sum({2 * entry<decltype(StrandSet::offsets)>, entry<decltype(S::root_local)>, entry<decltype(S::root_frames)>,
           2 * entry<decltype(S::strand_range)>, 3 * entry<decltype(RunData::segment_offsets)>});  // and the graph's offset lists
  const std::size_t soup_segments = n.segments() + n.collider_segments;
  return n.points * per_point + n.segments() * per_segment + n.strands * per_strand +
         (soup_segments - n.segments()) * (4 * sizeof(Vec3f) + 2 * sizeof(float));
}

std::size_t output_bytes(const RunSizes& n, const Scene& scene) {
  // A frame handed to the viewer and USD writer goes straight to their spool file: what is held
  // is its marks, one byte and a packed quarter.
  const std::size_t per_point = sizeof(PointMark) + 1;
  const std::size_t text = (scene.obj ? kObjTextBytes : 0) + (scene.usd ? kUsdTextBytes : 0);
  std::size_t pictures = 0;
  constexpr std::size_t kPixel = 4;  // cairo's 32-bit pixels
  if (!scene.pictures.empty())
    pictures += static_cast<std::size_t>(scene.view.width) * static_cast<std::size_t>(scene.view.image_height) * kPixel;
  if (scene.sheet_frames > 0) {
    const PictureSize sheet = contact_sheet_size(scene.view, scene.sheet_frames);
    pictures += static_cast<std::size_t>(sheet.width) * static_cast<std::size_t>(sheet.height) * kPixel;
  }
  return n.points * per_point + text + pictures;
}

std::size_t thread_reserve_bytes(unsigned threads) {
  // The workers and the viewer and USD writer's thread.
  return (static_cast<std::size_t>(threads) + 1) * (kThreadStackBytes + kArenaBytes);
}

std::string MemoryRoom::limit() const {
  return address_space_limit ? "this process's address-space limit (ulimit -v) leaves"
                             : "this machine has available";
}

MemoryRoom memory_room(unsigned threads) {
  const app::MemoryLimits limits = app::memory_limits();
  std::size_t under_limits = limits.process;
  if (under_limits != std::numeric_limits<std::size_t>::max()) {
    const std::size_t reserve = thread_reserve_bytes(threads);
    under_limits = under_limits > reserve ? under_limits - reserve : 0;
  }
  MemoryRoom room;
  room.address_space_limit = under_limits <= limits.machine;
  room.bytes = std::min(limits.machine, under_limits);
  return room;
}

std::string memory_refusal(const std::string& what, std::size_t need, const MemoryRoom& room) {
  if (need <= room.bytes) return "";
  return fmt::format("{} about {:.0f} MiB, more than the {:.0f} MiB {}", what, static_cast<double>(need) / kMiB,
                     static_cast<double>(room.bytes) / kMiB, room.limit());
}

}  // namespace sim
}  // namespace quillmere
