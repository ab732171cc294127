// Strand generators and the OBJ polyline reader.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "app/errors.h"
#include "app/formats/case_file.h"
#include "simulate/scene/random.h"
#include "simulate/scene/strand_set.h"

namespace quillmere {
namespace sim {
namespace {

constexpr float kPi = 3.14159265358979f;

// A strand leaving `root` along `normal` and turning towards `fall`; `curl` sets how fast.
std::vector<Vec3f> bent_strand(Vec3f root, Vec3f normal, Vec3f fall, int points, float total,
                               float curl, Vec3f centre, float clearance) {
  std::vector<Vec3f> strand;
  // The step is the arc length of one segment. For example, a total of 0.3 over 4 points gives 3
  // segments of 0.1 each.
  const float step = total / static_cast<float>(points - 1);
  Vec3f p = root;
  strand.push_back(p);
  for (int i = 1; i < points; ++i) {
    const float s = static_cast<float>(i) / static_cast<float>(points - 1);
    // The direction blends from `normal` into `fall` as t goes from 0 to 1. With curl 0.5, t = 2s,
    // so t reaches 1 halfway along and the rest of the strand follows `fall` alone.
    const float t = std::min(1.0f, s * curl * 4.0f);
    // The blend is normalized, so each segment is exactly `step` long before the clearance push
    // below moves the point.
    p = p + normalized(normal * (1.0f - t) + fall * t) * step;
    // Drape over the sphere instead of passing through it.
    const Vec3f out = p - centre;
    // A point inside the clearance sphere is pushed radially out onto its surface.
    if (length(out) < clearance) p = centre + normalized(out) * clearance;
    strand.push_back(p);
  }
  return strand;
}

}  // namespace

namespace {

// The face (+z, below the hairline) stays bare.
bool on_face(Vec3f n) { return n.z > 0.0f && n.y < 0.85f; }

// Direction i of m spread evenly (a Fibonacci spiral) over the cap above `min_height`.
Vec3f cap_direction(int i, int m, float min_height) {
  // This is the golden angle, about 2.4 radians, turned between successive directions so
  // neighbours do not line up.
  const float golden = kPi * (3.0f - std::sqrt(5.0f));
  const float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(m);
  // Heights run evenly from just below the crown down to just above min_height. For m = 4 and
  // min_height 0, the heights are 0.875, 0.625, 0.375 and 0.125.
  const float y = 1.0f - (1.0f - min_height) * u;  // from the crown down
  const float ring = std::sqrt(std::max(0.0f, 1.0f - y * y));
  const float phi = golden * static_cast<float>(i);
  return {ring * std::cos(phi), y, ring * std::sin(phi)};
}

}  // namespace

StrandSet generate_sphere_hair(const SphereHair& hair) {
  StrandSet set;
  Random random(hair.seed);
  // Spread enough candidates over the cap that `count` of them lie off the face.
  int off_face = 0;
  // This counts how many of `count` spiral directions miss the face, to estimate the share of the
  // cap that can take hair.
  for (int i = 0; i < hair.count; ++i) off_face += on_face(cap_direction(i, hair.count, hair.min_height)) ? 0 : 1;
  const int candidates =
      off_face > 0 ? static_cast<int>(static_cast<long long>(hair.count) * hair.count / off_face) + 1 : hair.count;
  // The loop stops at `count` strands or when the candidates run out, whichever comes first.
  for (int i = 0; i < candidates && static_cast<int>(set.count()) < hair.count; ++i) {
    const Vec3f n = cap_direction(i, candidates, hair.min_height);
    if (on_face(n)) continue;
    // A seeded nudge keeps the spiral from showing.
    const Vec3f jitter{random.uniform(-1.0f, 1.0f), random.uniform(-1.0f, 1.0f), random.uniform(-1.0f, 1.0f)};
    const Vec3f normal = normalized(n + jitter * 0.02f);
    // The root sits on the sphere. The fall direction is tilted outward by 0.3 of the normal. The
    // clearance of 1.08 radii keeps the draped strands just off the surface.
    set.add(bent_strand(hair.centre + normal * hair.radius, normal, normalized(hair.fall + normal * 0.3f),
                        hair.points, hair.length * random.uniform(0.85f, 1.0f), hair.curl,
                        hair.centre, hair.radius * 1.08f));
  }
  return set;
}

StrandSet generate_curtain(const LineCurtain& curtain) {
  StrandSet set;
  Random random(curtain.seed);
  for (int i = 0; i < curtain.count; ++i) {
    // A lone strand is rooted at the midpoint of the line. With 3 strands, t takes the values 0,
    // 0.5 and 1.
    const float t = curtain.count > 1 ? static_cast<float>(i) / static_cast<float>(curtain.count - 1) : 0.5f;
    Vec3f root = curtain.from + (curtain.to - curtain.from) * t;
    // The jitter moves roots only in x and z, so the root height follows the line.
    root += Vec3f{random.uniform(-1.0f, 1.0f), 0.0f, random.uniform(-1.0f, 1.0f)} * curtain.jitter;
    std::vector<Vec3f> strand;
    const Vec3f step = normalized(curtain.direction) *
                       (curtain.length / static_cast<float>(std::max(1, curtain.points - 1)));
    for (int k = 0; k < curtain.points; ++k) strand.push_back(root + step * static_cast<float>(k));
    set.add(strand);
  }
  return set;
}

StrandSet read_obj_strands(const std::string& path) {
  // The case files' rules: a regular file within their size limit, checked before reading.
  const simdjson::padded_string text = app::read_json_file(path, "strand file");
  const std::string_view all(text.data(), text.size());
  std::vector<Vec3f> vertices;
  StrandSet set;
  std::size_t start = 0;
  for (int number = 1; start < all.size(); ++number) {
    // The last line may lack a newline. find then returns npos, which is clamped to the end, and
    // start moves past the end so the loop finishes.
    const std::size_t end = std::min(all.find('\n', start), all.size());
    std::istringstream fields(std::string(all.substr(start, end - start)));
    start = end + 1;
    std::string tag;
    // Blank lines leave the tag empty. These, and any tag other than "v" and "l", are skipped.
    fields >> tag;
    const auto bad = [&](const std::string& what) {
      throw std::runtime_error("line " + std::to_string(number) + ": " + what);
    };
    if (tag == "v") {
      float x, y, z;
      if (!(fields >> x >> y >> z) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        bad("expected three finite coordinates after \"v\"");
      if (!(std::fabs(x) <= kLargestCoordinate && std::fabs(y) <= kLargestCoordinate &&
            std::fabs(z) <= kLargestCoordinate))
        bad("a coordinate beyond the limit of " + std::to_string(static_cast<int>(kLargestCoordinate)) +
            " (metres, as for positions in the scene file)");
      vertices.push_back({x, y, z});
    } else if (tag == "l") {
      std::vector<Vec3f> strand;
      std::string ref;
      while (fields >> ref) {
        long index = 0;
        try {
          // Only the part before the first '/' is read, so a reference such as "12/5" names vertex
          // 12.
          index = std::stol(ref.substr(0, ref.find('/')));
        } catch (const std::exception&) {
          bad("\"" + app::printable(ref) + "\" is not a vertex number");
        }
        const long count = static_cast<long>(vertices.size());
        // A negative index counts back from the vertices read so far. With 10 vertices, -1 gives
        // 10 and -10 gives 1, while -11 gives 0 and is rejected.
        if (index < 0) index += count + 1;  // relative to the last vertex read
        // Zero is rejected, and so is any vertex defined later in the file, because only vertices
        // already read are counted.
        if (index < 1 || index > count) bad("vertex " + app::printable(ref) + " does not exist (yet)");
        strand.push_back(vertices[static_cast<std::size_t>(index - 1)]);
      }
      // Each "l" record becomes one strand, so an "l" with fewer than two references is an error.
      if (strand.size() < 2) bad("a strand needs at least two points");
      set.add(strand);
    }
  }
  // A file holding only vertices is refused.
  if (set.count() == 0) throw std::runtime_error("holds no polyline (\"l\" record)");
  return set;
}

}  // namespace sim
}  // namespace quillmere
