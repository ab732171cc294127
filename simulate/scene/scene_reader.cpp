/*
 * Turns scene JSON text into a Scene, checking each value as it is read. Reader walks the document
 * from the root down, with one method per part of the scene. Each method takes the element and its
 * JSON path, and stores what it reads into the Scene it is given or returns a part of one. Every
 * problem goes through fail(), which throws app::CaseError with the file's shown name, the path
 * and the problem, so the first bad value stops the read. Strand counts are checked against the
 * caller's StrandBudget before a generator builds them.
 */
#include "simulate/scene/scene_reader.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <utility>

#include "app/errors.h"
#include "app/formats/case_file.h"
#include "app/formats/json_document.h"
#include "app/formats/json_fields.h"
#include "simulate/scene/hair_file.h"

namespace quillmere {
namespace sim {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using app::item;
using app::member;

// Counts as a number when simdjson parsed it as a signed, unsigned or floating value.
bool is_number(element v) {
  return v.type() == element_type::INT64 || v.type() == element_type::UINT64 ||
         v.type() == element_type::DOUBLE;
}

// Only called on elements already known to be strings, so the unchecked value is taken directly.
std::string text_of(element v) { return std::string(v.get_string().value_unsafe()); }

// Entries of a list; members of an object.
std::size_t size_of(element v) {
  // An object has no stored member count, so its members are counted by walking them.
  if (v.is_array()) return app::entry_count(app::as_array(v));
  std::size_t n = 0;
  for (const auto entry : app::as_object(v)) {
    (void)entry;
    ++n;
  }
  return n;
}

// Present means the member exists, whatever its value, including null.
bool has(element v, const char* key) { return app::field(v, key).has_value(); }

// A member known to be there.
element at(element v, const char* key) { return *app::field(v, key); }

// Holds the file name, the folder for relative paths and the budget for one read; read() is the
// only public entry and fills a fresh Scene.
class Reader {
 public:
  Reader(std::string file, std::string folder, StrandBudget budget)
      : file_(std::move(file)), folder_(std::move(folder)), budget_(std::move(budget)) {}
  Scene read(element doc);

 private:
  // Messages from the built-in scene (empty file name) name "(built-in scene)", the same name
  // read_scene gives the JSON document.
  const std::string& shown_file() const {
    static const std::string built_in = "(built-in scene)";
    return file_.empty() ? built_in : file_;
  }
  // Never returns, which lets callers such as obj_file end without a return after their catch
  // blocks.
  [[noreturn]] void fail(const std::string& path, const std::string& problem) const {
    throw app::CaseError(shown_file(), path, problem);
  }
  // Checks the type first so that refuse_unknown_keys is only given an object.
  void only(element o, const std::string& path, std::initializer_list<const char*> keys) const {
    if (!o.is_object()) fail(path, "expected an object");
    app::refuse_unknown_keys(app::as_object(o), shown_file(), path, keys);
  }
  // The negated test also refuses a value that fails either bound for any other reason, such as
  // NaN. Bounds print through fmt, so a vec position out of range reads "must be from -1e+06 to
  // 1e+06".
  float number(element v, const std::string& path, double lo, double hi) const {
    if (!is_number(v)) fail(path, "expected a number");
    const double d = v.get_double().value_unsafe();
    if (!(d >= lo && d <= hi)) fail(path, "must be from " + fmt(lo) + " to " + fmt(hi));
    return static_cast<float>(d);
  }
  // simdjson gives UINT64 only to integers above the signed 64-bit range, so those get the range
  // message, not a type one. A value written as 3.0 parses as DOUBLE and is refused as not an
  // integer.
  int integer(element v, const std::string& path, long lo, long hi) const {
    const std::string range = "must be from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (v.type() == element_type::UINT64) fail(path, range);  // above the largest signed 64-bit
    if (v.type() != element_type::INT64) fail(path, "expected an integer");
    const std::int64_t i = v.get_int64().value_unsafe();
    if (i < lo || i > hi) fail(path, range);
    return static_cast<int>(i);
  }
  bool boolean(element v, const std::string& path) const {
    if (!v.is_bool()) fail(path, "expected true or false");
    return v.get_bool().value_unsafe();
  }
  // The default limit of 1e6 matches kLargestCoordinate, the limit OBJ coordinates are held to.
  // Each component is checked against ±limit with its own path, such as "$.emitter.pivot[2]".
  Vec3f vec(element v, const std::string& path, double limit = 1e6) const {
    if (!v.is_array() || size_of(v) != 3) fail(path, "expected a list of three numbers");
    const simdjson::dom::array list = app::as_array(v);
    return {number(list.at(0).value_unsafe(), item(path, 0), -limit, limit),
            number(list.at(1).value_unsafe(), item(path, 1), -limit, limit),
            number(list.at(2).value_unsafe(), item(path, 2), -limit, limit)};
  }
  // A string member known to be there.
  std::string string_at(element o, const char* key) const { return text_of(at(o, key)); }
  // A constant as the graph keeps it: a copy of the value, refused when nested too deep to copy.
  nlohmann::json constant(element v, const std::string& path) const {
    // app::copy_value returns nothing when the value is nested deeper than app::kMaxCopiedDepth,
    // and that is reported at this value's path.
    std::optional<nlohmann::json> copy = app::copy_value(v);
    if (!copy) fail(path, "nested deeper than " + std::to_string(app::kMaxCopiedDepth) + " levels");
    return std::move(*copy);
  }
  // Uses the stream's default format, so 1e4 prints as "10000" and 1e6 as "1e+06".
  static std::string fmt(double d) {
    std::ostringstream s;
    s << d;
    return s.str();
  }
  template <typename F>
  void opt(element o, const std::string& path, const char* key, F&& f) const {
    // Runs f only when the key is present, leaving the field's default in place otherwise; f gets
    // the member's own path for its messages.
    if (const auto value = app::field(o, key)) f(*value, member(path, key));
  }
  // Each entry of a list with its path.
  template <typename F>
  void each(element list, const std::string& path, F&& f) const {
    // The index counts from 0 in list order, giving paths such as "$.graph[0]", "$.graph[1]".
    std::size_t i = 0;
    for (const element entry : app::as_array(list)) f(entry, item(path, i++));
  }

  Track track(element v, const std::string& path) const;
  std::string file_name(element v, const std::string& path) const;
  StrandSet obj_file(element v, const std::string& path) const;
  void hair_file(element v, const std::string& path, Scene& s) const;
  void rest_shape(element v, const std::string& path, Scene& s) const;
  void strands(element v, const std::string& path, Scene& s) const;
  Collider collider(element v, const std::string& path) const;
  void forces(element v, const std::string& path, Scene& s) const;
  GraphStep step(element v, const std::string& path) const;
  Binding binding(element v, const std::string& path) const;
  // A rate per second, to be taken over one step.
  void rate(element v, const std::string& path, Binding& b) const {
    // Reads a per-second rate and records the current step length beside it. This relies on read()
    // having set step_length_ before any graph step is read.
    b.per_second = true;
    b.rate = number(v, path, 0, 1e6);
    b.step_length = step_length_;
  }
  void output(element v, const std::string& path, Scene& s) const;

  // Strands of this size may be made (asked before they are).
  void within_budget(long long points, long long strands, const std::string& path) const {
    // With no budget given, every size passes.
    if (!budget_) return;
    // The budget returns an empty string to allow the size; any other text becomes the failure
    // message at the strands' path.
    const std::string problem = budget_(static_cast<std::size_t>(points), static_cast<std::size_t>(strands));
    if (!problem.empty()) fail(path, problem);
  }

  std::string file_, folder_;
  StrandBudget budget_;
  // Set in read() from fps and substeps before strands and graph are read, so rate() sees the
  // final value.
  float step_length_ = 0.0f;  // seconds, known once fps and substeps are read
};

// A transform track: an optional pivot and an optional list of keys. A track without "keys" comes
// back with none, which collider() reads as having no motion.
Track Reader::track(element o, const std::string& object_path) const {
  only(o, object_path, {"pivot", "keys"});
  Track t;
  opt(o, object_path, "pivot", [&](element x, const std::string& q) { t.pivot = vec(x, q); });
  if (!has(o, "keys")) return t;
  const element v = at(o, "keys");
  const std::string path = member(object_path, "keys");
  if (!v.is_array()) fail(path, "expected a list of keys {\"frame\", \"translate\", \"rotate\"}");
  each(v, path, [&](element key, const std::string& p) {
    only(key, p, {"frame", "translate", "rotate"});
    TransformKey k;
    if (!has(key, "frame")) fail(member(p, "frame"), "missing");
    k.frame = number(at(key, "frame"), member(p, "frame"), -1e6, 1e6);
    // Frames must rise strictly from key to key; for example, frames 0, 10, 10 fail on the third
    // key, and so do 0, 10, 5.
    if (!t.keys.empty() && !(k.frame > t.keys.back().frame))
      fail(member(p, "frame"), "keys must be in increasing frame order");
    opt(key, p, "translate", [&](element x, const std::string& q) { k.translate = vec(x, q); });
    // Rotations get a limit of 1e5 instead of the positions' 1e6.
    opt(key, p, "rotate", [&](element x, const std::string& q) { k.rotate = vec(x, q, 1e5); });
    t.keys.push_back(k);
  });
  return t;
}

// A file the scene names, relative to the scene's folder.
std::string Reader::file_name(element v, const std::string& path) const {
  if (!v.is_string()) fail(path, "expected a file name");
  std::string name = text_of(v);
  // The system would read the name only up to a NUL, which names another file.
  if (name.find('\0') != std::string::npos) fail(path, "a file name cannot hold a NUL character");
  if (!name.empty() && name[0] != '/' && !folder_.empty()) name = folder_ + "/" + name;
  return name;
}

// Reads strands from an OBJ file, re-raising any failure as a CaseError at this JSON path.
StrandSet Reader::obj_file(element v, const std::string& path) const {
  const std::string name = file_name(v, path);
  try {
    return read_obj_strands(name);
  } catch (const app::CaseError& e) {
    // A CaseError from the reader already names the file, so only its message is passed on.
    fail(path, e.what());  // names the file already
  } catch (const std::exception& e) {
    // Other failures, such as a malformed line, get the file name added in printable form.
    fail(path, app::printable(name) + ": " + e.what());
  }
}

// Strands from a HAIR file; its thickness array, where it has one, gives every point's radius.
void Reader::hair_file(element v, const std::string& path, Scene& s) const {
  const std::string name = file_name(v, path);
  HairStrands hair;
  try {
    // Any failure reading the file becomes a CaseError at this path with the reader's message.
    hair = read_hair_file(name);
  } catch (const std::exception& e) {
    fail(path, e.what());
  }
  // Strands replace whatever the scene held. Radii are cleared so that a file with no thickness
  // leaves point_radii empty.
  s.strands = std::move(hair.strands);
  s.point_radii.clear();
  for (std::size_t i = 0; i < hair.thickness.size(); ++i) {
    // The thickness is the strand's width; the radius is half of it, within strand_radius' range.
    const float radius = 0.5f * hair.thickness[i];
    // Radius is half the thickness: a thickness of 30000 gives 15000 and fails. The negated test
    // also refuses NaN.
    if (!(radius <= 1e4f))
      fail(path, app::printable(name) + ": the thickness of point " + std::to_string(i) + " is above 20000 (a radius above 10000)");
    s.point_radii.push_back(radius);
  }
}

// The rest shape of the same strands: as many, each with as many points.
void Reader::rest_shape(element v, const std::string& path, Scene& s) const {
  // The rest shape must match the current strands, so this can only run after strands() has set
  // them. In strands() it is read through "rest_obj" last for that reason.
  s.rest_shape = obj_file(v, path);
  // Messages show the name as written in the scene, not joined to the folder.
  const std::string name = app::printable(text_of(v));
  const StrandSet& rest = s.rest_shape;
  // Checks the strand count first, then each strand's point count; for example, rest strand 3 with
  // 20 points against the scene's 24 fails.
  if (rest.count() != s.strands.count()) {
    fail(path, name + ": holds " + std::to_string(rest.count()) + " strands, the scene has " +
                   std::to_string(s.strands.count()));
  }
  for (std::size_t e = 0; e < rest.count(); ++e) {
    if (rest.size(e) != s.strands.size(e)) {
      fail(path, name + ": strand " + std::to_string(e) + " has " + std::to_string(rest.size(e)) +
                     " points, the scene's has " + std::to_string(s.strands.size(e)));
    }
  }
}

// Exactly one source gives the strands. Files are measured against the budget after reading,
// generators before building.
void Reader::strands(element v, const std::string& path, Scene& s) const {
  only(v, path, {"sphere", "curtain", "obj", "hair", "velocity", "rest_obj"});
  // Each has() turns into 0 or 1, so the sum is 0 with no source and 2 or more with several, and
  // both fail.
  if (int{has(v, "sphere")} + int{has(v, "curtain")} + int{has(v, "obj")} + int{has(v, "hair")} != 1)
    fail(path, "give exactly one of \"sphere\", \"curtain\", \"obj\", \"hair\"");
  if (has(v, "hair")) {
    hair_file(at(v, "hair"), member(path, "hair"), s);
    within_budget(static_cast<long long>(s.strands.points.size()), static_cast<long long>(s.strands.count()),
                  member(path, "hair"));
  } else if (has(v, "obj")) {
    s.strands = obj_file(at(v, "obj"), member(path, "obj"));
    within_budget(static_cast<long long>(s.strands.points.size()), static_cast<long long>(s.strands.count()),
                  member(path, "obj"));
  } else if (has(v, "sphere")) {
    const std::string p = member(path, "sphere");
    const element o = at(v, "sphere");
    only(o, p, {"centre", "radius", "count", "points", "length", "min_height", "curl", "fall", "seed"});
    SphereHair h;
    opt(o, p, "centre", [&](element x, const std::string& q) { h.centre = vec(x, q); });
    opt(o, p, "radius", [&](element x, const std::string& q) { h.radius = number(x, q, 1e-4, 1e4); });
    opt(o, p, "count", [&](element x, const std::string& q) { h.count = integer(x, q, 1, 1000000); });
    opt(o, p, "points", [&](element x, const std::string& q) { h.points = integer(x, q, 2, 10000); });
    opt(o, p, "length", [&](element x, const std::string& q) { h.length = number(x, q, 1e-4, 1e4); });
    opt(o, p, "min_height", [&](element x, const std::string& q) { h.min_height = number(x, q, -1, 1); });
    opt(o, p, "curl", [&](element x, const std::string& q) { h.curl = number(x, q, 0, 100); });
    opt(o, p, "fall", [&](element x, const std::string& q) { h.fall = vec(x, q); });
    opt(o, p, "seed", [&](element x, const std::string& q) { h.seed = static_cast<std::uint32_t>(integer(x, q, 0, 2147483647)); });
    // The product is taken in long long because count and points are ints: 1000000 × 10000 = 1e10
    // would overflow int. The fixed 50 million cap is checked before the caller's budget.
    if (static_cast<long long>(h.count) * h.points > 50000000) fail(p, "too many points (count × points above 50 million)");
    within_budget(static_cast<long long>(h.count) * h.points, h.count, p);
    s.strands = generate_sphere_hair(h);
  } else {
    const std::string p = member(path, "curtain");
    const element o = at(v, "curtain");
    only(o, p, {"from", "to", "count", "points", "length", "direction", "jitter", "seed"});
    LineCurtain c;
    opt(o, p, "from", [&](element x, const std::string& q) { c.from = vec(x, q); });
    opt(o, p, "to", [&](element x, const std::string& q) { c.to = vec(x, q); });
    opt(o, p, "count", [&](element x, const std::string& q) { c.count = integer(x, q, 1, 1000000); });
    opt(o, p, "points", [&](element x, const std::string& q) { c.points = integer(x, q, 2, 10000); });
    opt(o, p, "length", [&](element x, const std::string& q) { c.length = number(x, q, 1e-4, 1e4); });
    opt(o, p, "direction", [&](element x, const std::string& q) { c.direction = vec(x, q); });
    opt(o, p, "jitter", [&](element x, const std::string& q) { c.jitter = number(x, q, 0, 1e3); });
    opt(o, p, "seed", [&](element x, const std::string& q) { c.seed = static_cast<std::uint32_t>(integer(x, q, 0, 2147483647)); });
    if (static_cast<long long>(c.count) * c.points > 50000000) fail(p, "too many points (count × points above 50 million)");
    // Checked before generating, since a zero direction gives the strands no way to hang.
    if (!(length(c.direction) > 1e-6f)) fail(member(p, "direction"), "must not be the zero vector");
    within_budget(static_cast<long long>(c.count) * c.points, c.count, p);
    s.strands = generate_curtain(c);
  }
  // Reached by every source, so an OBJ or HAIR file holding no strands is refused here too.
  if (s.strands.count() == 0) fail(path, "the generator made no strand");
  opt(v, path, "velocity", [&](element x, const std::string& q) { s.velocity = vec(x, q, 1e4); });
  // rest_obj comes after the strands are set, because rest_shape compares against them.
  opt(v, path, "rest_obj", [&](element x, const std::string& q) { rest_shape(x, q, s); });
}

// A sphere or capsule, optionally following the emitter or moving on its own track.
Collider Reader::collider(element v, const std::string& path) const {
  only(v, path, {"sphere", "capsule", "follow_emitter", "motion"});
  Collider c;
  c.path = path;
  // Equal presence means both shapes were given or neither was; either way the collider is
  // refused.
  if (has(v, "sphere") == has(v, "capsule")) fail(path, "give exactly one of \"sphere\", \"capsule\"");
  if (has(v, "sphere")) {
    const std::string p = member(path, "sphere");
    const element o = at(v, "sphere");
    only(o, p, {"centre", "radius"});
    // A sphere is stored as a capsule whose ends are the same point. Without "centre", a and b
    // keep their defaults.
    opt(o, p, "centre", [&](element x, const std::string& q) { c.a = c.b = vec(x, q); });
    if (!has(o, "radius")) fail(member(p, "radius"), "missing");
    c.radius = number(at(o, "radius"), member(p, "radius"), 1e-5, 1e4);
  } else {
    const std::string p = member(path, "capsule");
    const element o = at(v, "capsule");
    c.kind = Collider::Kind::Capsule;
    only(o, p, {"from", "to", "radius"});
    // A capsule has no defaults: from, to and radius must all be given, and the first missing one
    // is named.
    for (const char* k : {"from", "to", "radius"})
      if (!has(o, k)) fail(member(p, k), "missing");
    c.a = vec(at(o, "from"), member(p, "from"));
    c.b = vec(at(o, "to"), member(p, "to"));
    c.radius = number(at(o, "radius"), member(p, "radius"), 1e-5, 1e4);
  }
  opt(v, path, "follow_emitter", [&](element x, const std::string& q) { c.follows_emitter = boolean(x, q); });
  opt(v, path, "motion", [&](element x, const std::string& q) { c.track = track(x, q); });
  // Only keys count as motion: a track holding just a pivot may still follow the emitter.
  if (c.follows_emitter && !c.track.keys.empty()) fail(member(path, "motion"), "a collider that follows the emitter has no motion of its own");
  return c;
}

// Forces are all optional and only overwrite the defaults for the fields given.
void Reader::forces(element v, const std::string& path, Scene& s) const {
  only(v, path, {"gravity", "damping", "drag", "wind"});
  opt(v, path, "gravity", [&](element x, const std::string& q) { s.forces.gravity = vec(x, q, 1e4); });
  opt(v, path, "damping", [&](element x, const std::string& q) { s.forces.damping = number(x, q, 0, 1); });
  opt(v, path, "drag", [&](element x, const std::string& q) { s.forces.drag = number(x, q, 0, 1e4); });
  opt(v, path, "wind", [&](element w, const std::string& p) {
    only(w, p, {"direction", "strength", "gust", "frequency", "seed"});
    Wind& wind = s.forces.wind;
    opt(w, p, "direction", [&](element x, const std::string& q) {
      wind.direction = vec(x, q);
      // Checked after reading so the message names the direction's own path.
      if (!(length(wind.direction) > 1e-6f)) fail(q, "must not be the zero vector");
    });
    opt(w, p, "strength", [&](element x, const std::string& q) { wind.strength = number(x, q, 0, 1e4); });
    opt(w, p, "gust", [&](element x, const std::string& q) { wind.gust = number(x, q, 0, 100); });
    opt(w, p, "frequency", [&](element x, const std::string& q) { wind.gust_frequency = number(x, q, 0, 1e3); });
    opt(w, p, "seed", [&](element x, const std::string& q) { wind.seed = static_cast<std::uint32_t>(integer(x, q, 0, 2147483647)); });
  });
}

// Picks the binding's kind from its form, in this order: a bare string, an object with "kept" or
// "quantity", an object with "rate", an object with one spread key, and otherwise a constant copy
// of the whole value.
Binding Reader::binding(element v, const std::string& path) const {
  Binding b;
  b.path = path;
  if (v.is_string()) {
    b.name = text_of(v);
    return b;
  }
  if (v.is_object() && (has(v, "quantity") || has(v, "kept"))) {
    // "kept" wins over "quantity", and because only {"kept"} is then allowed, an object with both
    // keys is refused.
    if (has(v, "kept")) {
      only(v, path, {"kept"});
      b.kind = Binding::Kind::Kept;
      if (!at(v, "kept").is_string()) fail(member(path, "kept"), "expected the name a step keeps an output under");
      b.name = string_at(v, "kept");
      return b;
    }
    // A quantity binding may carry a scale and a per-second rate; its constant is left unset.
    only(v, path, {"quantity", "scale", "rate"});
    if (!at(v, "quantity").is_string()) fail(member(path, "quantity"), "expected a quantity name");
    b.name = string_at(v, "quantity");
    opt(v, path, "scale", [&](element x, const std::string& q) { b.scale = number(x, q, -1e6, 1e6); });
    opt(v, path, "rate", [&](element x, const std::string& q) { rate(x, q, b); });
    return b;
  }
  b.kind = Binding::Kind::Constant;
  if (v.is_object() && has(v, "rate")) {
    only(v, path, {"rate"});
    rate(at(v, "rate"), member(path, "rate"), b);
    // Gives 1 − e^(−rate·dt), with expm1 keeping precision when the product is small. For example,
    // rate 2 and step 0.01 s give about 0.0198.
    b.constant = -std::expm1(-static_cast<double>(b.rate) * static_cast<double>(b.step_length));
    return b;
  }
  // Each spread key must stand alone in its object. The first key found decides, checked in the
  // order per_point, per_segment, list, value.
  const auto spread = [&](const char* key, Binding::Spread s) {
    if (v.is_object() && has(v, key)) {
      only(v, path, {key});
      b.spread = s;
      b.constant = constant(at(v, key), member(path, key));
      return true;
    }
    return false;
  };
  if (spread("per_point", Binding::Spread::PerPoint) || spread("per_segment", Binding::Spread::PerSegment) ||
      spread("list", Binding::Spread::List) || spread("value", Binding::Spread::Value))
    return b;
  // Anything else, including an object with none of these keys, is kept whole as the constant.
  b.constant = constant(v, path);
  return b;
}

// One graph step: a node name, an optional label, the input bindings in document order, and at
// least one output.
GraphStep Reader::step(element v, const std::string& path) const {
  only(v, path, {"node", "name", "inputs", "outputs"});
  GraphStep g;
  g.path = path;
  if (!has(v, "node") || !at(v, "node").is_string()) fail(member(path, "node"), "expected the registered node name");
  g.node = string_at(v, "node");
  // The label is the node name unless "name" replaces it.
  g.label = g.node;
  opt(v, path, "name", [&](element x, const std::string& q) {
    if (!x.is_string()) fail(q, "expected a string");
    g.label = text_of(x);
  });
  opt(v, path, "inputs", [&](element x, const std::string& q) {
    if (!x.is_object()) fail(q, "expected an object keyed by input port name");
    for (const auto [name, value] : app::as_object(x)) {
      g.inputs.emplace_back(std::string(name), binding(value, member(q, name)));
    }
  });
  const std::string op = member(path, "outputs");
  // Refuses a missing outputs member, a value that is not an object, and an empty object alike.
  if (!has(v, "outputs") || !at(v, "outputs").is_object() || size_of(at(v, "outputs")) == 0)
    fail(op, "expected an object: output port name → \"positions\", \"displacement\", \"frames\", \"hits\", \"contact\" or {\"keep\": name}");
  for (const auto [name, value] : app::as_object(at(v, "outputs"))) {
    OutputUse use;
    use.port = std::string(name);
    use.path = member(op, name);
    if (value.is_object()) {
      only(value, use.path, {"keep"});
      if (!has(value, "keep") || !at(value, "keep").is_string()) fail(member(use.path, "keep"), "expected a name");
      use.apply = OutputUse::Apply::Keep;
      use.keep_name = string_at(value, "keep");
    } else {
      // A non-string value becomes "", which matches no target and falls through to the failure.
      const std::string a = value.is_string() ? text_of(value) : "";
      if (a == "positions") use.apply = OutputUse::Apply::Positions;
      else if (a == "walked_positions") use.apply = OutputUse::Apply::WalkedPositions;
      else if (a == "displacement") use.apply = OutputUse::Apply::Displacement;
      else if (a == "frames") use.apply = OutputUse::Apply::Frames;
      else if (a == "hits") use.apply = OutputUse::Apply::Hits;
      else if (a == "contact") use.apply = OutputUse::Apply::Contact;
      else fail(use.path, "expected \"positions\", \"walked_positions\", \"displacement\", \"frames\", \"hits\", \"contact\" or {\"keep\": name}");
    }
    g.outputs.push_back(use);
  }
  return g;
}

// Output settings; any field that is not given keeps the value it already had.
void Reader::output(element v, const std::string& path, Scene& s) const {
  only(v, path, {"pictures", "sheet", "view", "usd", "obj"});
  opt(v, path, "usd", [&](element x, const std::string& q) { s.usd = boolean(x, q); });
  opt(v, path, "obj", [&](element x, const std::string& q) { s.obj = boolean(x, q); });
  opt(v, path, "pictures", [&](element x, const std::string& q) {
    if (!x.is_array()) fail(q, "expected a list of frame numbers");
    // A given list replaces the defaults that read() set. An empty list leaves no pictures.
    s.pictures.clear();
    each(x, q, [&](element frame, const std::string& p) { s.pictures.push_back(integer(frame, p, 0, 1000000)); });
  });
  opt(v, path, "sheet", [&](element x, const std::string& q) { s.sheet_frames = integer(x, q, 0, 100); });
  opt(v, path, "view", [&](element w, const std::string& p) {
    only(w, p, {"target", "yaw", "pitch", "height", "width", "image_height"});
    opt(w, p, "target", [&](element x, const std::string& q) { s.view.target = vec(x, q); });
    opt(w, p, "yaw", [&](element x, const std::string& q) { s.view.yaw = number(x, q, -360, 360); });
    opt(w, p, "pitch", [&](element x, const std::string& q) { s.view.pitch = number(x, q, -90, 90); });
    opt(w, p, "height", [&](element x, const std::string& q) { s.view.height = number(x, q, 1e-4, 1e5); });
    opt(w, p, "width", [&](element x, const std::string& q) { s.view.width = integer(x, q, 16, 4096); });
    opt(w, p, "image_height", [&](element x, const std::string& q) { s.view.image_height = integer(x, q, 16, 4096); });
  });
}

// Order matters here: the version is checked first, and timing is read before strands and graph
// because step_length_ feeds rate bindings. The default pictures are set before "output" so that a
// given list replaces them.
Scene Reader::read(element doc) {
  Scene s;
  s.file = file_;
  only(doc, "$", {"version", "frames", "fps", "substeps", "strands", "strand_radius", "root_segments_free",
                  "walk_velocity_correction", "emitter", "colliders", "self_collision", "forces", "graph",
                  "output", "pin_roots"});
  if (!has(doc, "version")) fail("$.version", "missing: this reader reads version 1");
  s.version = integer(at(doc, "version"), "$.version", 1, 1000000);
  // The range check accepts any positive integer so that a later version gets this message rather
  // than a range error.
  if (s.version != 1) fail("$.version", "version " + std::to_string(s.version) + " is not known (this reader reads version 1)");
  opt(doc, "$", "frames", [&](element x, const std::string& q) { s.frames = integer(x, q, 1, 100000); });
  opt(doc, "$", "fps", [&](element x, const std::string& q) { s.fps = number(x, q, 1, 10000); });
  opt(doc, "$", "substeps", [&](element x, const std::string& q) { s.substeps = integer(x, q, 1, 1000); });
  step_length_ = step_length(s.fps, s.substeps);
  if (!has(doc, "strands")) fail("$.strands", "missing: \"sphere\", \"curtain\", \"obj\" or \"hair\"");
  strands(at(doc, "strands"), "$.strands", s);
  opt(doc, "$", "strand_radius", [&](element x, const std::string& q) { s.strand_radius = number(x, q, 0, 1e4); });
  opt(doc, "$", "root_segments_free", [&](element x, const std::string& q) { s.root_segments_free = integer(x, q, 0, 10000); });
  opt(doc, "$", "walk_velocity_correction", [&](element x, const std::string& q) { s.walk_velocity_correction = number(x, q, 0, 1); });
  opt(doc, "$", "emitter", [&](element x, const std::string& q) { s.emitter = track(x, q); });
  opt(doc, "$", "colliders", [&](element x, const std::string& q) {
    if (!x.is_array()) fail(q, "expected a list of colliders");
    each(x, q, [&](element c, const std::string& p) { s.colliders.push_back(collider(c, p)); });
  });
  opt(doc, "$", "self_collision", [&](element x, const std::string& q) { s.self_collision = boolean(x, q); });
  opt(doc, "$", "pin_roots", [&](element x, const std::string& q) { s.pin_roots = boolean(x, q); });
  opt(doc, "$", "forces", [&](element x, const std::string& q) { forces(x, q, s); });
  if (!has(doc, "graph") || !at(doc, "graph").is_array() || size_of(at(doc, "graph")) == 0)
    fail("$.graph", "expected a list of steps");
  each(at(doc, "graph"), "$.graph", [&](element g, const std::string& p) { s.graph.push_back(step(g, p)); });
  // Default pictures are spread over the run; for example, 10 frames give {0, 3, 6, 9} and 1 frame
  // gives {0, 0, 0, 0}.
  s.pictures = {0, s.frames / 3, 2 * s.frames / 3, s.frames - 1};
  opt(doc, "$", "output", [&](element x, const std::string& q) { output(x, q, s); });
  // Runs after "output" so that both default and given frame numbers are checked against the frame
  // count.
  for (std::size_t i = 0; i < s.pictures.size(); ++i)
    if (s.pictures[i] >= s.frames) fail(item("$.output.pictures", i), "the scene has only " + std::to_string(s.frames) + " frames");
  // Each strand of n points has n − 1 segments, so the total is points minus strands; for example,
  // 100 strands of 24 points give 2300.
  const long long segments = static_cast<long long>(s.strands.points.size() - s.strands.count());
  if (s.self_collision && segments > 20000)
    fail("$.self_collision", "strand-against-strand tests every pair of segments: " + std::to_string(segments) +
                                 " segments is too many (at most 20000)");
  return s;
}

Scene read_scene(simdjson::padded_string_view text, const std::string& file, const std::string& folder,
                 const StrandBudget& budget) {
  // The document takes the same shown name as Reader::shown_file, so parse errors and value errors
  // name the scene alike.
  const app::JsonDocument document(text, file.empty() ? "(built-in scene)" : file);
  return Reader(file, folder, budget).read(document.root());
}

}  // namespace

Scene read_scene_text(const std::string& text, const std::string& file, const std::string& folder,
                      const StrandBudget& budget) {
  // simdjson needs padding past the text's end, so the text is copied into a padded string first.
  const simdjson::padded_string padded(text);
  return read_scene(padded, file, folder, budget);
}

Scene read_scene_file(const std::string& path, const StrandBudget& budget) {
  const simdjson::padded_string text = app::read_json_file(path, "scene file");
  const auto slash = path.find_last_of('/');
  // Relative OBJ names start at the scene file's directory: "dir/scene.json" gives "dir", and a
  // bare "scene.json" gives ".".
  return read_scene(text, path, slash == std::string::npos ? "." : path.substr(0, slash), budget);
}

}  // namespace sim
}  // namespace quillmere
