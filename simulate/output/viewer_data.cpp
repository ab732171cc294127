/*
 * Builds the viewer's two files. `ViewerWriter::add_frame` grows a bounding box over all positions
 * and records the colliders' poses for each frame. `finish` then writes viewer_data.js, a header
 * object followed by one pushed byte string per frame read back from the spool, and then
 * viewer.html from the fixed page head, the bundled script and the tail. Each file goes to a
 * temporary name owned by `OwnedFile`, which removes it if anything throws, and is committed under
 * its real name only after a close without errors. A frame's bytes are six per point (three
 * quantised coordinates), then the packed marks.
 */
#include "simulate/output/viewer_data.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "simulate/output/output_files.h"
#include "simulate/output/viewer_script.h"

namespace quillmere {
namespace sim {
namespace {

// 1 MiB stdio buffer for each output file.
constexpr std::size_t kStreamBuffer = 1 << 20;

// The page: the data file first, then the bundled script. The document is declared windows-1252
// so that the data file's string bytes decode one to one (the bundle itself is plain ASCII).
constexpr const char* kPageHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="windows-1252">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>quillmere simulate</title>
<style>
html, body { margin: 0; height: 100%; overflow: hidden; background: #f4f2ec; font: 14px sans-serif; color: #262626; }
#view { position: absolute; inset: 0; }
#bar { position: absolute; left: 0; right: 0; bottom: 0; display: flex; gap: 12px; align-items: center;
       padding: 8px 14px; background: rgba(255, 255, 255, 0.85); }
#slider { flex: 1; }
#label { min-width: 9em; text-align: right; font-variant-numeric: tabular-nums; }
#legend { position: absolute; left: 12px; top: 10px; line-height: 1.6; background: rgba(255, 255, 255, 0.7);
          padding: 4px 8px; border-radius: 4px; }
#legend i { display: inline-block; width: 10px; height: 10px; margin-right: 6px; }
#problem { position: absolute; left: 12px; top: 80px; color: #a00; }
</style>
</head>
<body data-frames="0" data-frame="0">
<div id="view"></div>
<div id="legend"><i style="background:#fa9a1a"></i>touching a collider<br><i style="background:#e60d0d"></i>crossing caught by the collision node<br>drag: orbit, wheel: zoom, space: play/pause</div>
<div id="problem"></div>
<div id="bar"><button id="play" type="button">Pause</button><input id="slider" type="range" min="0" max="0" value="0" step="1"><span id="label">frame 0 / 0</span></div>
<script src="viewer_data.js" charset="windows-1252"></script>
<script>
)html";
constexpr const char* kPageTail = "\n</script>\n</body>\n</html>\n";

// A file that is closed and removed however the writer leaves.
struct OwnedFile {
  // Cleared after commit, so the destructor removes nothing.
  std::string name;
  std::FILE* file = nullptr;
  // The buffer is a member so that it outlives the stream: the destructor body closes the file
  // before members are destroyed.
  std::vector<char> buffer = std::vector<char>(kStreamBuffer);
  OwnedFile(std::string n, const char* mode, const std::string& shown) : name(std::move(n)) {
    file = std::fopen(name.c_str(), mode);
    if (file == nullptr) throw std::runtime_error(shown + ": cannot be written: " + std::strerror(errno));
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  }
  ~OwnedFile() {
    if (file != nullptr) std::fclose(file);
    if (!name.empty()) std::remove(name.c_str());
  }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  // Closes the file; false when a write failed on the way.
  bool close() {
    const bool ok = !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    return ok && closed;
  }
};

// Write errors are not checked here; they show up through `ferror` in `close`.
void put(std::FILE* f, const std::string& text) { std::fwrite(text.data(), 1, text.size(), f); }

}  // namespace

// Example: marks {Contact, None, Hit, None, Hit} give byte 0 = 1 | 2<<4 = 0x21 and byte 1 = 0x02,
// so 5 marks take (5 + 3) / 4 = 2 bytes. Each mark is masked to two bits.
std::vector<std::uint8_t> pack_marks(const std::vector<PointMark>& marks) {
  std::vector<std::uint8_t> packed((marks.size() + 3) / 4, 0);
  for (std::size_t i = 0; i < marks.size(); ++i)
    packed[i / 4] = static_cast<std::uint8_t>(packed[i / 4] | (static_cast<unsigned>(marks[i]) & 3u) << (2 * (i % 4)));
  return packed;
}

// Runs of ordinary bytes are copied with a single append; only the five escaped bytes break a run.
// The reserve allows about one extra byte in 64 for escapes.
void append_js_bytes(std::string& out, const std::uint8_t* bytes, std::size_t count) {
  out.reserve(out.size() + count + count / 64);
  std::size_t plain = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < count; ++i) {
    const char* escape = nullptr;
    switch (bytes[i]) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case 0: escape = "\\x00"; break;  // "\0" would read a following digit as octal
      default: continue;
    }
    out.append(reinterpret_cast<const char*>(bytes + plain), i - plain);
    out += escape;
    plain = i + 1;
  }
  // The run after the last escaped byte, or every byte if none was escaped.
  out.append(reinterpret_cast<const char*>(bytes + plain), count - plain);
}

// Computed in double so that the difference from `low` keeps its precision. Example: low 0, high
// 2, v 0.5 gives u = 0.25, 0.25 * 65535 + 0.5 = 16384.25, so 16384. Values outside the range are
// clamped to 0 or 65535.
std::uint16_t quantise(float v, float low, float high) {
  const double range = static_cast<double>(high) - static_cast<double>(low);
  // Also true when the range is NaN, not only when it is zero or negative.
  if (!(range > 0.0)) return 0;
  const double u = std::min(1.0, std::max(0.0, (static_cast<double>(v) - static_cast<double>(low)) / range));
  return static_cast<std::uint16_t>(u * 65535.0 + 0.5);  // to the nearest step, u >= 0
}

ViewerWriter::ViewerWriter(const std::string& folder, const Scene& scene, const StrandSet& layout)
    : folder_(folder), scene_(scene), layout_(layout) {}

// The box starts from frame 0's first point, so it is exactly the hull of every position added.
// `frame` is used only to place the colliders.
void ViewerWriter::add_frame(int frame, const std::vector<Vec3f>& positions) {
  if (frames_ == 0 && !positions.empty()) low_ = high_ = positions[0];
  for (const Vec3f& p : positions) {
    low_ = {std::min(low_.x, p.x), std::min(low_.y, p.y), std::min(low_.z, p.z)};
    high_ = {std::max(high_.x, p.x), std::max(high_.y, p.y), std::max(high_.z, p.z)};
  }
  poses_.push_back(collider_poses(scene_, frame));
  ++frames_;
}

// The header object is written first; every frame's data is then appended to its `data` array by a
// `push` statement.
void ViewerWriter::write_data(const std::string& path, FrameSpool& frames) {
  OwnedFile data(temporary_name(path), "wb", path);
  const std::size_t points = layout_.points.size();
  std::string text = fmt::format(
      "\"use strict\";\n// quillmere simulate: the frames of one run for viewer.html. Each frame is a string of\n"
      "// windows-1252 bytes: the points' coordinates as little-endian 16-bit steps within \"box\", then\n"
      "// two bits a point: 1 touching a collider, 2 caught crossing one.\n"
      "window.QUILLMERE_VIEWER = {{\"version\": 1, \"frames\": {}, \"fps\": {}, \"points\": {}, \"radius\": {},\n"
      "\"box\": [{}, {}, {}, {}, {}, {}],\n\"view\": {{\"target\": [{}, {}, {}], \"yaw\": {}, \"pitch\": {}, \"height\": {}}},\n"
      "\"counts\": [",
      frames_, scene_.fps, points, scene_.strand_radius, low_.x, low_.y, low_.z, high_.x, high_.y, high_.z,
      scene_.view.target.x, scene_.view.target.y, scene_.view.target.z, scene_.view.yaw, scene_.view.pitch,
      scene_.view.height);
  for (std::size_t e = 0; e < layout_.count(); ++e) fmt::format_to(std::back_inserter(text), "{}{}", e ? ", " : "", layout_.size(e));
  text += "],\n\"colliders\": [";
  for (std::size_t i = 0; i < scene_.colliders.size(); ++i) {
    const Collider& c = scene_.colliders[i];
    fmt::format_to(std::back_inserter(text), "{}\n{{\"kind\": \"{}\", \"radius\": {}, \"length\": {}, \"poses\": [", i ? "," : "",
                   c.kind == Collider::Kind::Sphere ? "sphere" : "capsule", c.radius, collider_axis_length(c));
    // Each collider's poses form one flat list with seven numbers per frame: centre x, y, z, then
    // quaternion w, x, y, z. `poses_[k][i]` needs every frame's list to hold every collider.
    for (std::size_t k = 0; k < poses_.size(); ++k) {
      const ColliderPose& p = poses_[k][i];
      fmt::format_to(std::back_inserter(text), "{}{}, {}, {}, {}, {}, {}, {}", k ? ", " : "", p.centre.x, p.centre.y,
                     p.centre.z, p.orient.w, p.orient.x, p.orient.y, p.orient.z);
    }
    text += "]}";
  }
  text += "],\n\"data\": []};\n";
  put(data.file, text);

  // Checked after the header has been put; if this throws, `OwnedFile` removes the partial file.
  if (frames.frames() != frames_ || frames.points() != points)
    throw std::runtime_error(path + ": cannot be written: the spooled frames are not the page's");
  // Rewinds so that `read` yields the frames in order from frame 0.
  frames.rewind();
  const std::size_t packed_size = (points + 3) / 4;
  std::vector<Vec3f> positions;
  std::vector<std::uint8_t> marks;
  // Reused for every frame. For 1000 points: 6000 coordinate bytes plus 250 mark bytes, 6250 in
  // all.
  std::vector<std::uint8_t> bytes(points * 6 + packed_size);
  for (int k = 0; k < frames_; ++k) {
    if (!frames.read(positions, marks))
      throw std::runtime_error(path + ": cannot be written: the frame spool cannot be read back");
    // The marks go after all the coordinates.
    std::copy(marks.begin(), marks.end(), bytes.begin() + static_cast<std::ptrdiff_t>(points * 6));
    for (std::size_t i = 0; i < points; ++i) {
      const std::uint16_t q[3] = {quantise(positions[i].x, low_.x, high_.x), quantise(positions[i].y, low_.y, high_.y),
                                  quantise(positions[i].z, low_.z, high_.z)};
      for (std::size_t a = 0; a < 3; ++a) {
        // Low byte first, whatever the host's byte order.
        bytes[6 * i + 2 * a] = static_cast<std::uint8_t>(q[a] & 0xffu);
        bytes[6 * i + 2 * a + 1] = static_cast<std::uint8_t>(q[a] >> 8);
      }
    }
    text = "window.QUILLMERE_VIEWER.data.push(\"";
    append_js_bytes(text, bytes.data(), bytes.size());
    text += "\");\n";
    put(data.file, text);
  }
  // Only once the file has closed cleanly is it committed under its real path.
  if (!data.close()) throw std::runtime_error(path + ": cannot be written (disk full?)");
  commit(data.name, path);
  data.name.clear();
}

// With no frames, neither file is written. The data file is written before the page.
void ViewerWriter::finish(FrameSpool& frames) {
  if (frames_ == 0) return;
  write_data(folder_ + "/viewer_data.js", frames);
  std::string page = kPageHead;
  page.append(viewer_script(), viewer_script_size());
  page += kPageTail;
  write_whole(folder_ + "/viewer.html", page);
}

}  // namespace sim
}  // namespace quillmere
