/*
 * Writes a text USD layer of the strand points frame by frame, streamed through a large stdio
 * buffer into a temporary file. The constructor writes the header and opens the points'
 * timeSamples; each add_frame appends one line and records that frame's extent and collider poses.
 * finish closes the points block, then writes velocities read back from the frame spool, the
 * extents and the colliders' animated placements, and renames the file into place. endTimeCode is
 * written at a fixed width so that finish can seek back and overwrite it with the frames actually
 * added.
 */
#include "simulate/output/usd_cache.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "simulate/output/output_files.h"
#include "simulate/solver/colliders.h"

namespace quillmere {
namespace sim {
namespace {

// Size of the stdio buffer, and also the amount of pending text at which put_when_full hands the
// text to it.
constexpr std::size_t kStreamBuffer = 1 << 20;
// Room for endTimeCode's value, which a run that stops early rewrites in place.
constexpr int kTimeCodeWidth = 12;
// Points read back from the spool at a time.
constexpr std::size_t kPiecePoints = kUsdPieceBytes / sizeof(Vec3f);

using Text = fmt::memory_buffer;

// "(x, y, z)" in shortest round-trip form. std::to_chars rather than a format string: the points
// and velocities are most of a run's output, and this is several times quicker.
void put_vec(Text& out, Vec3f v) {
  char text[3 * 16 + 8];
  char* at = text;
  *at++ = '(';
  for (int axis = 0; axis < 3; ++axis) {
    if (axis) *at++ = ',', *at++ = ' ';
    // The nested conditional picks x, y, z in turn; to_chars returns where its digits end, which
    // becomes the next write position.
    at = std::to_chars(at, text + sizeof text, axis == 0 ? v.x : axis == 1 ? v.y : v.z).ptr;
  }
  *at++ = ')';
  out.append(text, at);
}

// A velocity that overflowed to infinity (points some 1e37 apart) is written as still rather
// than as a number the format cannot hold.
Vec3f finite_or_zero(Vec3f v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) ? v : Vec3f{};
}

std::string prim_name(const Collider& c, std::size_t i) {
  // Kind plus the collider's index, e.g. a capsule third in the list is Capsule_2, so names differ
  // even for identical colliders.
  return fmt::format("{}_{}", c.kind == Collider::Kind::Sphere ? "Sphere" : "Capsule", i);
}

}  // namespace

float collider_axis_length(const Collider& c) {
  // A capsule's height is the distance between its end centres a and b; a sphere has none.
  return c.kind == Collider::Kind::Capsule ? length(c.b - c.a) : 0.0f;
}

std::vector<ColliderPose> collider_poses(const Scene& scene, int frame) {
  // The frame number serves as the time for both the emitter and each collider.
  const float at = static_cast<float>(frame);
  const Transform emitter = sample(scene.emitter, at);
  std::vector<ColliderPose> poses;
  poses.reserve(scene.colliders.size());
  for (const Collider& c : scene.colliders) {
    const Transform t = collider_transform(c, emitter, at);
    const Vec3f axis = c.b - c.a;
    // A capsule with no length has no axis to turn onto: it keeps its placement's rotation.
    const Quaternion local = length(axis) > 1e-6f ? shortest_arc({0.0f, 0.0f, 1.0f}, normalized(axis)) : Quaternion{};
    // The centre is the midpoint of a and b carried by the collider's transform; the orientation
    // first turns local +Z, the axis the Capsule prim is written with, onto a→b, then applies the
    // transform's rotation.
    poses.push_back({apply(t, (c.a + c.b) * 0.5f), normalized_quat(product(t.rotation, local))});
  }
  return poses;
}

// The layer under its temporary name: closed here, and removed unless it was renamed into place.
struct UsdCacheWriter::Files {
  std::string layer_name;
  std::FILE* layer = nullptr;
  // The stdio buffer is owned next to the FILE that uses it; the destructor body closes the FILE
  // before the members are destroyed.
  std::vector<char> layer_buffer = std::vector<char>(kStreamBuffer);
  Text text;  // one frame's line at a time

  ~Files() {
    close();
    // layer_name is cleared after a successful rename, so only a file that was never kept is
    // removed.
    if (!layer_name.empty()) std::remove(layer_name.c_str());
  }
  // Returns false when a write failed somewhere on the way.
  bool close() {
    if (layer == nullptr) return true;
    // ferror reports a failure in any earlier fwrite, whose result put does not check; fclose can
    // also fail while flushing the buffer's last bytes.
    const bool ok = !std::ferror(layer);
    const bool closed = std::fclose(layer) == 0;
    layer = nullptr;
    return ok && closed;
  }
  void put() {
    std::fwrite(text.data(), 1, text.size(), layer);
    text.clear();
  }
  // Puts the text once it holds a buffer's worth, so that a frame's line is never whole in memory.
  void put_when_full() {
    if (text.size() >= kStreamBuffer) put();
  }
};

UsdCacheWriter::UsdCacheWriter(const std::string& path, const Scene& scene, const StrandSet& layout,
                               int planned_frames)
    : path_(path), scene_(scene), files_(std::make_unique<Files>()) {
  Files& f = *files_;
  f.layer_name = temporary_name(path);
  f.layer = std::fopen(f.layer_name.c_str(), "wb");
  if (f.layer == nullptr) throw std::runtime_error(path + ": cannot be written: " + std::strerror(errno));
  // Set before any write to the stream.
  std::setvbuf(f.layer, f.layer_buffer.data(), _IOFBF, f.layer_buffer.size());
  auto out = std::back_inserter(f.text);
  fmt::format_to(out,
                 "#usda 1.0\n(\n    doc = \"quillmere simulate: {} strands, {} points\"\n"
                 "    defaultPrim = \"Simulation\"\n    startTimeCode = 0\n    endTimeCode = ",
                 layout.count(), layout.points.size());
  f.put();
  // ftell after the put gives the byte offset where endTimeCode's value begins.
  end_time_offset_ = std::ftell(f.layer);
  // Left-aligned and padded to kTimeCodeWidth, so a shorter number written later fills the same
  // bytes, e.g. 100 planned frames writes 99 followed by ten spaces.
  fmt::format_to(out, "{:<{}}\n", std::max(0, planned_frames - 1), kTimeCodeWidth);
  // {0} uses fps for both rates; doubled braces are literal braces in fmt.
  fmt::format_to(out,
                 "    timeCodesPerSecond = {0}\n    framesPerSecond = {0}\n    upAxis = \"Y\"\n"
                 "    metersPerUnit = 1\n)\n\n"
                 "def Xform \"Simulation\"\n{{\n    def BasisCurves \"Strands\"\n    {{\n"
                 "        uniform token type = \"linear\"\n        uniform token wrap = \"nonperiodic\"\n"
                 "        int[] curveVertexCounts = [",
                 scene.fps);
  // One vertex count per strand, separated by commas.
  for (std::size_t e = 0; e < layout.count(); ++e) fmt::format_to(out, "{}{}", e ? ", " : "", layout.size(e));
  // The width is the strand's diameter, constant over all points.
  fmt::format_to(out,
                 "]\n        float[] widths = [{}] (\n            interpolation = \"constant\"\n        )\n"
                 "        color3f[] primvars:displayColor = [(0.45, 0.3, 0.17)] (\n"
                 "            interpolation = \"constant\"\n        )\n"
                 "        point3f[] points.timeSamples = {{\n",
                 2.0f * scene.strand_radius);
  f.put();
}

UsdCacheWriter::~UsdCacheWriter() = default;

template <typename Pieces>
void UsdCacheWriter::add_points(int frame, std::size_t points, Pieces piece) {
  Files& f = *files_;
  auto out = std::back_inserter(f.text);
  Vec3f low{}, high{};
  fmt::format_to(out, "            {}: [", frame);
  for (std::size_t first = 0; first < points; first += kPiecePoints) {
    const std::size_t count = std::min(kPiecePoints, points - first);
    const Vec3f* p = piece(first, count);
    // The extent starts from the first point; with no points, low and high stay at zero.
    if (first == 0) low = high = p[0];
    for (std::size_t i = 0; i < count; ++i) {
      // A separator goes before every point but the frame's first, not each piece's first.
      if (first + i) f.text.append(std::string_view(", "));
      put_vec(f.text, p[i]);
      // Flushing mid-line keeps the text near a buffer's size however long the frame is.
      f.put_when_full();
      low = {std::min(low.x, p[i].x), std::min(low.y, p[i].y), std::min(low.z, p[i].z)};
      high = {std::max(high.x, p[i].x), std::max(high.y, p[i].y), std::max(high.z, p[i].z)};
    }
  }
  fmt::format_to(out, "],\n");
  f.put();
  // Widened by the strand radius on each axis so the extent covers the curves' thickness.
  const Vec3f half_width{scene_.strand_radius, scene_.strand_radius, scene_.strand_radius};
  extents_.emplace_back(low - half_width, high + half_width);
  // Poses are kept per added frame, and later code indexes them by count from 0, not by the frame
  // number passed in.
  poses_.push_back(collider_poses(scene_, frame));
  // points_ holds the latest frame's count; finish compares it with the spool.
  points_ = points;
  ++frames_;
}

void UsdCacheWriter::add_frame(int frame, const std::vector<Vec3f>& positions) {
  add_points(frame, positions.size(), [&](std::size_t first, std::size_t) { return positions.data() + first; });
}

void UsdCacheWriter::add_frame(int frame, FrameSpool& spooled) {
  // One buffer sized to a piece is reused for every read, so each returned pointer is valid only
  // until the next piece is read.
  std::vector<Vec3f> piece(std::min(kPiecePoints, spooled.points()));
  add_points(frame, spooled.points(), [&](std::size_t first, std::size_t count) {
    if (!spooled.read_points(frame, first, count, piece.data()))
      throw std::runtime_error(path_ + ": cannot be written: the frame spool cannot be read back");
    return piece.data();
  });
}

void UsdCacheWriter::write_velocities(FrameSpool& frames) {
  Files& f = *files_;
  fmt::format_to(std::back_inserter(f.text), "        vector3f[] velocities.timeSamples = {{\n");
  f.put();
  std::vector<Vec3f> now, previous;
  std::vector<std::uint8_t> marks;
  // The spool is read from its start, and the k-th frame read is taken as the k-th frame added.
  frames.rewind();
  for (int k = 0; k < frames_; ++k) {
    if (!frames.read(now, marks)) throw std::runtime_error(path_ + ": cannot be written: the frame spool cannot be read back");
    auto out = std::back_inserter(f.text);
    fmt::format_to(out, "            {}: [", k);
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (i) f.text.append(std::string_view(", "));
      // Backward difference times fps, e.g. a point moving 0.01 m between frames at 24 fps gives
      // 0.24 m/s; frame 0 is written as still.
      put_vec(f.text, k == 0 ? Vec3f{} : finite_or_zero((now[i] - previous[i]) * scene_.fps));
      f.put_when_full();
    }
    fmt::format_to(out, "],\n");
    f.put();
    // The current frame becomes previous, and the old buffer is reused for the next read.
    std::swap(now, previous);
  }
  fmt::format_to(std::back_inserter(f.text), "        }}\n");
  f.put();
}

void UsdCacheWriter::write_colliders() {
  Files& f = *files_;
  auto out = std::back_inserter(f.text);
  fmt::format_to(out, "    def Xform \"Colliders\"\n    {{\n");
  for (std::size_t i = 0; i < scene_.colliders.size(); ++i) {
    const Collider& c = scene_.colliders[i];
    const bool capsule = c.kind == Collider::Kind::Capsule;
    fmt::format_to(out, "        def {} \"{}\"\n        {{\n", capsule ? "Capsule" : "Sphere", prim_name(c, i));
    if (capsule)
      fmt::format_to(out, "            uniform token axis = \"Z\"\n            double height = {}\n",
                     collider_axis_length(c));
    fmt::format_to(out, "            double radius = {}\n            float3 xformOp:translate.timeSamples = {{\n", c.radius);
    // One translation sample per added frame, keyed 0 to frames_ - 1.
    for (int k = 0; k < frames_; ++k) {
      fmt::format_to(out, "                {}: ", k);
      put_vec(f.text, poses_[static_cast<std::size_t>(k)][i].centre);
      fmt::format_to(out, ",\n");
    }
    fmt::format_to(out, "            }}\n");
    if (capsule) {
      fmt::format_to(out, "            quatf xformOp:orient.timeSamples = {{\n");
      for (int k = 0; k < frames_; ++k) {
        const Quaternion q = poses_[static_cast<std::size_t>(k)][i].orient;
        // Written real part first, as usda quatf values are.
        fmt::format_to(out, "                {}: ({}, {}, {}, {}),\n", k, q.w, q.x, q.y, q.z);
      }
      // Translate after orient in effect: the capsule turns about its own centre.
      fmt::format_to(out, "            }}\n            uniform token[] xformOpOrder = [\"xformOp:translate\", "
                          "\"xformOp:orient\"]\n");
    } else {
      fmt::format_to(out, "            uniform token[] xformOpOrder = [\"xformOp:translate\"]\n");
    }
    fmt::format_to(out, "        }}\n");
    f.put();
  }
  fmt::format_to(out, "    }}\n");
  f.put();
}

void UsdCacheWriter::finish(FrameSpool& frames) {
  if (finished_) return;
  finished_ = true;
  Files& f = *files_;
  // With no frames, the points block is left open and the file is never renamed.
  if (frames_ == 0) return;  // the destructor removes the temporary file
  // Velocities come from the spool, so it must hold exactly the added frames and points.
  if (frames.frames() != frames_ || frames.points() != points_)
    throw std::runtime_error(path_ + ": cannot be written: the spooled frames are not the cache's");
  auto out = std::back_inserter(f.text);
  // Closes the points.timeSamples block the constructor opened.
  fmt::format_to(out, "        }}\n");
  f.put();
  write_velocities(frames);
  fmt::format_to(out, "        float3[] extent.timeSamples = {{\n");
  for (int k = 0; k < frames_; ++k) {
    const auto& [low, high] = extents_[static_cast<std::size_t>(k)];
    fmt::format_to(out, "            {}: [", k);
    put_vec(f.text, low);
    fmt::format_to(out, ", ");
    put_vec(f.text, high);
    fmt::format_to(out, "],\n");
  }
  fmt::format_to(out, "        }}\n    }}\n\n");
  f.put();
  write_colliders();
  fmt::format_to(out, "}}\n");
  f.put();
  // A run that stopped early ends its time range at its last frame.
  if (std::fseek(f.layer, end_time_offset_, SEEK_SET) == 0) {
    // At frames_ - 1 and the same width as the placeholder, this overwrites exactly those bytes
    // and nothing after them.
    fmt::format_to(out, "{:<{}}", frames_ - 1, kTimeCodeWidth);
    f.put();
  }
  // A failed write anywhere, the overwrite included, throws here, and the destructor then removes
  // the temporary file.
  if (!f.close()) throw std::runtime_error(path_ + ": cannot be written (disk full?)");
  commit(f.layer_name, path_);
  // Clearing the name keeps the destructor from removing the renamed file.
  f.layer_name.clear();
}

}  // namespace sim
}  // namespace quillmere
