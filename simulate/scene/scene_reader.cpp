#include "simulate/scene/scene_reader.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "app/errors.h"

namespace quillmere {
namespace sim {
namespace {

using Json = nlohmann::ordered_json;

std::string member(const std::string& path, const std::string& key) {
  const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  return plain ? path + "." + key : path + "[\"" + app::printable(key) + "\"]";
}

std::string item(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

// Parses JSON, refusing duplicate keys with the path where the second one appears.
Json parse_strict(const std::string& text, const std::string& file) {
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string key;
    long index = -1;
  };
  std::vector<Frame> stack;
  const auto path = [&](std::size_t frames) {
    std::string p = "$";
    for (std::size_t i = 0; i < frames; ++i)
      p = stack[i].object ? member(p, stack[i].key) : item(p, static_cast<std::size_t>(stack[i].index));
    return p;
  };
  const auto next_in_array = [&]() {
    if (!stack.empty() && !stack.back().object) ++stack.back().index;
  };
  Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        next_in_array();
        stack.push_back({true, {}, "", -1});
        break;
      case Json::parse_event_t::array_start:
        next_in_array();
        stack.push_back({false, {}, "", -1});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        const std::string key = parsed.get<std::string>();
        Frame& top = stack.back();
        if (!top.keys.insert(key).second)
          throw app::CaseError(file, member(path(stack.size() - 1), key), "duplicate key");
        top.key = key;
        break;
      }
      case Json::parse_event_t::value:
        next_in_array();
        break;
    }
    return true;
  };
  try {
    return Json::parse(text, check);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    const auto colon = what.find("] ");
    if (colon != std::string::npos) what = what.substr(colon + 2);
    // The parser quotes the bytes it last read, which may be control characters.
    throw app::CaseError(file, "$", "not valid JSON: " + app::one_line(what));
  }
}

class Reader {
 public:
  Reader(std::string file, std::string folder) : file_(std::move(file)), folder_(std::move(folder)) {}
  Scene read(const Json& doc);

 private:
  [[noreturn]] void fail(const std::string& path, const std::string& problem) const {
    throw app::CaseError(file_.empty() ? "(built-in scene)" : file_, path, problem);
  }
  void only(const Json& o, const std::string& path, std::initializer_list<const char*> keys) const {
    if (!o.is_object()) fail(path, "expected an object");
    for (const auto& entry : o.items()) {
      const std::string& key = entry.key();
      if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; })) {
        std::string allowed;
        for (const char* k : keys) allowed += std::string(allowed.empty() ? "" : ", ") + k;
        fail(member(path, key), "unknown field (allowed: " + allowed + ")");
      }
    }
  }
  float number(const Json& v, const std::string& path, double lo, double hi) const {
    if (!v.is_number()) fail(path, "expected a number");
    const double d = v.get<double>();
    if (!(d >= lo && d <= hi)) fail(path, "must be from " + fmt(lo) + " to " + fmt(hi));
    return static_cast<float>(d);
  }
  int integer(const Json& v, const std::string& path, long lo, long hi) const {
    if (!v.is_number_integer()) fail(path, "expected an integer");
    if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(hi))
      fail(path, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
    const long long i = v.get<long long>();
    if (i < lo || i > hi) fail(path, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
    return static_cast<int>(i);
  }
  bool boolean(const Json& v, const std::string& path) const {
    if (!v.is_boolean()) fail(path, "expected true or false");
    return v.get<bool>();
  }
  Vec3f vec(const Json& v, const std::string& path, double limit = 1e6) const {
    if (!v.is_array() || v.size() != 3) fail(path, "expected a list of three numbers");
    return {number(v[0], item(path, 0), -limit, limit), number(v[1], item(path, 1), -limit, limit),
            number(v[2], item(path, 2), -limit, limit)};
  }
  static std::string fmt(double d) {
    std::ostringstream s;
    s << d;
    return s.str();
  }
  template <typename F>
  void opt(const Json& o, const std::string& path, const char* key, F&& f) const {
    const auto it = o.find(key);
    if (it != o.end()) f(*it, member(path, key));
  }

  Track track(const Json& v, const std::string& path) const;
  void strands(const Json& v, const std::string& path, Scene& s) const;
  Collider collider(const Json& v, const std::string& path) const;
  void forces(const Json& v, const std::string& path, Scene& s) const;
  GraphStep step(const Json& v, const std::string& path) const;
  Binding binding(const Json& v, const std::string& path) const;
  void output(const Json& v, const std::string& path, Scene& s) const;

  std::string file_, folder_;
};

Track Reader::track(const Json& o, const std::string& object_path) const {
  only(o, object_path, {"pivot", "keys"});
  Track t;
  opt(o, object_path, "pivot", [&](const Json& x, const std::string& q) { t.pivot = vec(x, q); });
  if (!o.contains("keys")) return t;
  const Json& v = o["keys"];
  const std::string path = member(object_path, "keys");
  if (!v.is_array()) fail(path, "expected a list of keys {\"frame\", \"translate\", \"rotate\"}");
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::string p = item(path, i);
    only(v[i], p, {"frame", "translate", "rotate"});
    TransformKey k;
    if (!v[i].contains("frame")) fail(member(p, "frame"), "missing");
    k.frame = number(v[i]["frame"], member(p, "frame"), -1e6, 1e6);
    if (!t.keys.empty() && !(k.frame > t.keys.back().frame))
      fail(member(p, "frame"), "keys must be in increasing frame order");
    opt(v[i], p, "translate", [&](const Json& x, const std::string& q) { k.translate = vec(x, q); });
    opt(v[i], p, "rotate", [&](const Json& x, const std::string& q) { k.rotate = vec(x, q, 1e5); });
    t.keys.push_back(k);
  }
  return t;
}

void Reader::strands(const Json& v, const std::string& path, Scene& s) const {
  only(v, path, {"sphere", "curtain", "obj"});
  if (v.size() != 1) fail(path, "give exactly one of \"sphere\", \"curtain\", \"obj\"");
  if (v.contains("obj")) {
    const std::string p = member(path, "obj");
    if (!v["obj"].is_string()) fail(p, "expected a file name");
    std::string name = v["obj"].get<std::string>();
    if (!name.empty() && name[0] != '/' && !folder_.empty()) name = folder_ + "/" + name;
    try {
      s.strands = read_obj_strands(name);
    } catch (const std::exception& e) {
      fail(p, name + ": " + e.what());
    }
  } else if (v.contains("sphere")) {
    const std::string p = member(path, "sphere");
    const Json& o = v["sphere"];
    only(o, p, {"centre", "radius", "count", "points", "length", "min_height", "curl", "fall", "seed"});
    SphereHair h;
    opt(o, p, "centre", [&](const Json& x, const std::string& q) { h.centre = vec(x, q); });
    opt(o, p, "radius", [&](const Json& x, const std::string& q) { h.radius = number(x, q, 1e-4, 1e4); });
    opt(o, p, "count", [&](const Json& x, const std::string& q) { h.count = integer(x, q, 1, 1000000); });
    opt(o, p, "points", [&](const Json& x, const std::string& q) { h.points = integer(x, q, 2, 10000); });
    opt(o, p, "length", [&](const Json& x, const std::string& q) { h.length = number(x, q, 1e-4, 1e4); });
    opt(o, p, "min_height", [&](const Json& x, const std::string& q) { h.min_height = number(x, q, -1, 1); });
    opt(o, p, "curl", [&](const Json& x, const std::string& q) { h.curl = number(x, q, 0, 100); });
    opt(o, p, "fall", [&](const Json& x, const std::string& q) { h.fall = vec(x, q); });
    opt(o, p, "seed", [&](const Json& x, const std::string& q) { h.seed = static_cast<std::uint32_t>(integer(x, q, 0, 2147483647)); });
    if (static_cast<long long>(h.count) * h.points > 50000000) fail(p, "too many points (count × points above 50 million)");
    s.strands = generate_sphere_hair(h);
  } else {
    const std::string p = member(path, "curtain");
    const Json& o = v["curtain"];
    only(o, p, {"from", "to", "count", "points", "length", "direction", "jitter", "seed"});
    LineCurtain c;
    opt(o, p, "from", [&](const Json& x, const std::string& q) { c.from = vec(x, q); });
    opt(o, p, "to", [&](const Json& x, const std::string& q) { c.to = vec(x, q); });
    opt(o, p, "count", [&](const Json& x, const std::string& q) { c.count = integer(x, q, 1, 1000000); });
    opt(o, p, "points", [&](const Json& x, const std::string& q) { c.points = integer(x, q, 2, 10000); });
    opt(o, p, "length", [&](const Json& x, const std::string& q) { c.length = number(x, q, 1e-4, 1e4); });
    opt(o, p, "direction", [&](const Json& x, const std::string& q) { c.direction = vec(x, q); });
    opt(o, p, "jitter", [&](const Json& x, const std::string& q) { c.jitter = number(x, q, 0, 1e3); });
    opt(o, p, "seed", [&](const Json& x, const std::string& q) { c.seed = static_cast<std::uint32_t>(integer(x, q, 0, 2147483647)); });
    if (static_cast<long long>(c.count) * c.points > 50000000) fail(p, "too many points (count × points above 50 million)");
    if (!(length(c.direction) > 1e-6f)) fail(member(p, "direction"), "must not be the zero vector");
    s.strands = generate_curtain(c);
  }
  if (s.strands.count() == 0) fail(path, "the generator made no strand");
}

Collider Reader::collider(const Json& v, const std::string& path) const {
  only(v, path, {"sphere", "capsule", "follow_emitter", "motion"});
  Collider c;
  c.path = path;
  if (v.contains("sphere") == v.contains("capsule")) fail(path, "give exactly one of \"sphere\", \"capsule\"");
  if (v.contains("sphere")) {
    const std::string p = member(path, "sphere");
    only(v["sphere"], p, {"centre", "radius"});
    opt(v["sphere"], p, "centre", [&](const Json& x, const std::string& q) { c.a = c.b = vec(x, q); });
    if (!v["sphere"].contains("radius")) fail(member(p, "radius"), "missing");
    c.radius = number(v["sphere"]["radius"], member(p, "radius"), 1e-5, 1e4);
  } else {
    const std::string p = member(path, "capsule");
    c.kind = Collider::Kind::Capsule;
    only(v["capsule"], p, {"from", "to", "radius"});
    for (const char* k : {"from", "to", "radius"})
      if (!v["capsule"].contains(k)) fail(member(p, k), "missing");
    c.a = vec(v["capsule"]["from"], member(p, "from"));
    c.b = vec(v["capsule"]["to"], member(p, "to"));
    c.radius = number(v["capsule"]["radius"], member(p, "radius"), 1e-5, 1e4);
  }
  opt(v, path, "follow_emitter", [&](const Json& x, const std::string& q) { c.follows_emitter = boolean(x, q); });
  opt(v, path, "motion", [&](const Json& x, const std::string& q) { c.track = track(x, q); });
  if (c.follows_emitter && !c.track.keys.empty()) fail(member(path, "motion"), "a collider that follows the emitter has no motion of its own");
  return c;
}

void Reader::forces(const Json& v, const std::string& path, Scene& s) const {
  only(v, path, {"gravity", "damping", "wind"});
  opt(v, path, "gravity", [&](const Json& x, const std::string& q) { s.forces.gravity = vec(x, q, 1e4); });
  opt(v, path, "damping", [&](const Json& x, const std::string& q) { s.forces.damping = number(x, q, 0, 1); });
  opt(v, path, "wind", [&](const Json& w, const std::string& p) {
    only(w, p, {"direction", "strength", "gust", "frequency", "seed"});
    Wind& wind = s.forces.wind;
    opt(w, p, "direction", [&](const Json& x, const std::string& q) {
      wind.direction = vec(x, q);
      if (!(length(wind.direction) > 1e-6f)) fail(q, "must not be the zero vector");
    });
    opt(w, p, "strength", [&](const Json& x, const std::string& q) { wind.strength = number(x, q, 0, 1e4); });
    opt(w, p, "gust", [&](const Json& x, const std::string& q) { wind.gust = number(x, q, 0, 100); });
    opt(w, p, "frequency", [&](const Json& x, const std::string& q) { wind.gust_frequency = number(x, q, 0, 1e3); });
    opt(w, p, "seed", [&](const Json& x, const std::string& q) { wind.seed = static_cast<std::uint32_t>(integer(x, q, 0, 2147483647)); });
  });
}

Binding Reader::binding(const Json& v, const std::string& path) const {
  Binding b;
  b.path = path;
  if (v.is_string()) {
    b.name = v.get<std::string>();
    return b;
  }
  if (v.is_object() && (v.contains("quantity") || v.contains("kept"))) {
    if (v.contains("kept")) {
      only(v, path, {"kept"});
      b.kind = Binding::Kind::Kept;
      if (!v["kept"].is_string()) fail(member(path, "kept"), "expected the name a step keeps an output under");
      b.name = v["kept"].get<std::string>();
      return b;
    }
    only(v, path, {"quantity", "scale"});
    if (!v["quantity"].is_string()) fail(member(path, "quantity"), "expected a quantity name");
    b.name = v["quantity"].get<std::string>();
    opt(v, path, "scale", [&](const Json& x, const std::string& q) { b.scale = number(x, q, -1e6, 1e6); });
    return b;
  }
  b.kind = Binding::Kind::Constant;
  const auto spread = [&](const char* key, Binding::Spread s) {
    if (v.is_object() && v.contains(key)) {
      only(v, path, {key});
      b.spread = s;
      b.constant = nlohmann::json::parse(v[key].dump());
      return true;
    }
    return false;
  };
  if (spread("per_point", Binding::Spread::PerPoint) || spread("per_segment", Binding::Spread::PerSegment) ||
      spread("list", Binding::Spread::List) || spread("value", Binding::Spread::Value))
    return b;
  b.constant = nlohmann::json::parse(v.dump());
  return b;
}

GraphStep Reader::step(const Json& v, const std::string& path) const {
  only(v, path, {"node", "name", "inputs", "outputs"});
  GraphStep g;
  g.path = path;
  if (!v.contains("node") || !v["node"].is_string()) fail(member(path, "node"), "expected the registered node name");
  g.node = v["node"].get<std::string>();
  g.label = g.node;
  opt(v, path, "name", [&](const Json& x, const std::string& q) {
    if (!x.is_string()) fail(q, "expected a string");
    g.label = x.get<std::string>();
  });
  opt(v, path, "inputs", [&](const Json& x, const std::string& q) {
    if (!x.is_object()) fail(q, "expected an object keyed by input port name");
    for (const auto& [name, value] : x.items()) g.inputs.emplace_back(name, binding(value, member(q, name)));
  });
  const std::string op = member(path, "outputs");
  if (!v.contains("outputs") || !v["outputs"].is_object() || v["outputs"].empty())
    fail(op, "expected an object: output port name → \"positions\", \"displacement\", \"frames\", \"hits\", \"contact\" or {\"keep\": name}");
  for (const auto& [name, value] : v["outputs"].items()) {
    OutputUse use;
    use.port = name;
    use.path = member(op, name);
    if (value.is_object()) {
      only(value, use.path, {"keep"});
      if (!value.contains("keep") || !value["keep"].is_string()) fail(member(use.path, "keep"), "expected a name");
      use.apply = OutputUse::Apply::Keep;
      use.keep_name = value["keep"].get<std::string>();
    } else {
      const std::string a = value.is_string() ? value.get<std::string>() : "";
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

void Reader::output(const Json& v, const std::string& path, Scene& s) const {
  only(v, path, {"pictures", "sheet", "view", "usd", "obj"});
  opt(v, path, "usd", [&](const Json& x, const std::string& q) { s.usd = boolean(x, q); });
  opt(v, path, "obj", [&](const Json& x, const std::string& q) { s.obj = boolean(x, q); });
  opt(v, path, "pictures", [&](const Json& x, const std::string& q) {
    if (!x.is_array()) fail(q, "expected a list of frame numbers");
    s.pictures.clear();
    for (std::size_t i = 0; i < x.size(); ++i) s.pictures.push_back(integer(x[i], item(q, i), 0, 1000000));
  });
  opt(v, path, "sheet", [&](const Json& x, const std::string& q) { s.sheet_frames = integer(x, q, 0, 100); });
  opt(v, path, "view", [&](const Json& w, const std::string& p) {
    only(w, p, {"target", "yaw", "pitch", "height", "width", "image_height"});
    opt(w, p, "target", [&](const Json& x, const std::string& q) { s.view.target = vec(x, q); });
    opt(w, p, "yaw", [&](const Json& x, const std::string& q) { s.view.yaw = number(x, q, -360, 360); });
    opt(w, p, "pitch", [&](const Json& x, const std::string& q) { s.view.pitch = number(x, q, -90, 90); });
    opt(w, p, "height", [&](const Json& x, const std::string& q) { s.view.height = number(x, q, 1e-4, 1e5); });
    opt(w, p, "width", [&](const Json& x, const std::string& q) { s.view.width = integer(x, q, 16, 4096); });
    opt(w, p, "image_height", [&](const Json& x, const std::string& q) { s.view.image_height = integer(x, q, 16, 4096); });
  });
}

Scene Reader::read(const Json& doc) {
  Scene s;
  s.file = file_;
  only(doc, "$", {"version", "frames", "fps", "substeps", "strands", "strand_radius", "root_segments_free",
                  "walk_velocity_correction", "emitter", "colliders", "self_collision", "forces", "graph",
                  "output"});
  if (!doc.contains("version")) fail("$.version", "missing: this reader reads version 1");
  s.version = integer(doc["version"], "$.version", 1, 1000000);
  if (s.version != 1) fail("$.version", "version " + std::to_string(s.version) + " is not known (this reader reads version 1)");
  opt(doc, "$", "frames", [&](const Json& x, const std::string& q) { s.frames = integer(x, q, 1, 100000); });
  opt(doc, "$", "fps", [&](const Json& x, const std::string& q) { s.fps = number(x, q, 1, 10000); });
  opt(doc, "$", "substeps", [&](const Json& x, const std::string& q) { s.substeps = integer(x, q, 1, 1000); });
  if (!doc.contains("strands")) fail("$.strands", "missing: \"sphere\", \"curtain\" or \"obj\"");
  strands(doc["strands"], "$.strands", s);
  opt(doc, "$", "strand_radius", [&](const Json& x, const std::string& q) { s.strand_radius = number(x, q, 0, 1e4); });
  opt(doc, "$", "root_segments_free", [&](const Json& x, const std::string& q) { s.root_segments_free = integer(x, q, 0, 10000); });
  opt(doc, "$", "walk_velocity_correction", [&](const Json& x, const std::string& q) { s.walk_velocity_correction = number(x, q, 0, 1); });
  opt(doc, "$", "emitter", [&](const Json& x, const std::string& q) { s.emitter = track(x, q); });
  opt(doc, "$", "colliders", [&](const Json& x, const std::string& q) {
    if (!x.is_array()) fail(q, "expected a list of colliders");
    for (std::size_t i = 0; i < x.size(); ++i) s.colliders.push_back(collider(x[i], item(q, i)));
  });
  opt(doc, "$", "self_collision", [&](const Json& x, const std::string& q) { s.self_collision = boolean(x, q); });
  opt(doc, "$", "forces", [&](const Json& x, const std::string& q) { forces(x, q, s); });
  if (!doc.contains("graph") || !doc["graph"].is_array() || doc["graph"].empty())
    fail("$.graph", "expected a list of steps");
  for (std::size_t i = 0; i < doc["graph"].size(); ++i) s.graph.push_back(step(doc["graph"][i], item("$.graph", i)));
  s.pictures = {0, s.frames / 3, 2 * s.frames / 3, s.frames - 1};
  opt(doc, "$", "output", [&](const Json& x, const std::string& q) { output(x, q, s); });
  for (std::size_t i = 0; i < s.pictures.size(); ++i)
    if (s.pictures[i] >= s.frames) fail(item("$.output.pictures", i), "the scene has only " + std::to_string(s.frames) + " frames");
  const long long segments = static_cast<long long>(s.strands.points.size() - s.strands.count());
  if (s.self_collision && segments > 20000)
    fail("$.self_collision", "strand-against-strand tests every pair of segments: " + std::to_string(segments) +
                                 " segments is too many (at most 20000)");
  return s;
}

}  // namespace

Scene read_scene_text(const std::string& text, const std::string& file, const std::string& folder) {
  const Json doc = parse_strict(text, file.empty() ? "(built-in scene)" : file);
  return Reader(file, folder).read(doc);
}

Scene read_scene_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw app::CaseError(path, "", "cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  const auto slash = path.find_last_of('/');
  return read_scene_text(text.str(), path, slash == std::string::npos ? "." : path.substr(0, slash));
}

}  // namespace sim
}  // namespace quillmere
