// Planning the graph against the registered ports, and running it over the solver state.
#include "simulate/graph/graph.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "app/errors.h"
#include "app/evaluation/evaluation.h"
#include "app/evaluation/evaluation_memory.h"
#include "app/formats/value_codec.h"
#include "xsi/rotation.h"

namespace quillmere {
namespace sim {
namespace {

using XSI::ULONG;

constexpr ULONG kBoolean = XSI::code(XSI::DataType::Boolean);
constexpr ULONG kInteger = XSI::code(XSI::DataType::Integer);
constexpr ULONG kFloat = XSI::code(XSI::DataType::Float);
constexpr ULONG kVector3 = XSI::code(XSI::DataType::Vector3);
constexpr ULONG kRotation = XSI::code(XSI::DataType::Rotation);
constexpr ULONG kSingle = XSI::code(XSI::Structure::Single);
constexpr ULONG kArray = XSI::code(XSI::Structure::Array);
constexpr ULONG kAnyStructure = XSI::code(XSI::Structure::Any);
constexpr ULONG kSingletonContext = XSI::code(XSI::ContextType::Singleton);
constexpr ULONG kPerPoint = XSI::code(XSI::ContextType::PerPoint);

static_assert(sizeof(XSI::MATH::CRotationf) == 20, "rotation entries are 20 bytes");

struct Quantity {
  const char* name;
  DataShape shape;
};

// Everything a graph step can read from the solver state.
const Quantity kQuantities[] = {
    {"positions", {kVector3, true, false}},
    {"previous", {kVector3, true, false}},
    {"rest_positions", {kVector3, true, false}},
    {"rest_lengths", {kFloat, true, false}},
    {"root_ramp", {kFloat, true, false}},
    {"strand_radii", {kFloat, true, false}},
    {"frames", {kRotation, true, false}},
    {"rest_local_frames", {kRotation, true, false}},
    {"root_frames", {kRotation, false, false}},
    {"strand_range", {kInteger, true, false}},
    {"soup", {kVector3, true, true}},
    {"soup_prev", {kVector3, true, true}},
    {"soup_radii", {kFloat, true, true}},
};

const Quantity* find_quantity(const std::string& name) {
  for (const Quantity& q : kQuantities)
    if (name == q.name) return &q;
  return nullptr;
}

std::string quantity_names() {
  std::string all;
  for (const Quantity& q : kQuantities) all += std::string(all.empty() ? "" : ", ") + q.name;
  return all;
}

std::string describe(const DataShape& s) {
  const char* t = app::type_name(s.type);
  return std::string(s.singleton ? "one " : "per strand ") + (*t ? t : "mixed") +
         (s.array ? " array" : " value");
}

std::string port_types(ULONG mask) {
  const char* single = app::type_name(mask);
  if (*single) return single;
  std::string all;
  for (ULONG bit = 1; bit != 0 && bit <= mask; bit <<= 1) {
    if ((mask & bit) && *app::type_name(bit))
      all += std::string(all.empty() ? "" : "/") + app::type_name(bit);
  }
  return all;
}

// Whether data of this shape may be connected to the port; the problem otherwise.
std::string fits(const XSI::InputPortRecord& port, const DataShape& s) {
  if ((port.type & s.type) == 0)
    return "the port takes " + port_types(port.type) + ", the binding gives " + describe(s);
  if (port.structure == kSingle && s.array)
    return "the port takes one value per strand, the binding gives " + describe(s);
  if (port.structure == kArray && !s.array)
    return "the port takes an array per strand, the binding gives " + describe(s);
  if (port.context == kSingletonContext && !s.singleton)
    return "the port takes one array for the whole evaluation (singleton), the binding gives " +
           describe(s);
  if (s.singleton && (port.context & kSingletonContext) == 0)
    return "the port takes per-strand data, the binding gives " + describe(s);
  return "";
}

XSI::MATH::CRotationf to_rotation(Quatf q) {
  return XSI::MATH::CRotationf::FromQuaternion({q.w, q.x, q.y, q.z});
}

// Running context of one graph run: the state, offsets and what earlier steps kept.
struct RunData {
  const SolverState& state;
  std::vector<ULONG> segment_offsets;
  std::vector<ULONG> range_offsets;
  const StepResults& results;  // per step
  std::vector<float> ramp;     // root_ramp, made when first asked for
};

RunData run_data(const SolverState& state, const StepResults& results) {
  RunData run{state, {}, {}, results, {}};
  const std::size_t strands = state.strand_count();
  run.segment_offsets.resize(strands + 1);
  run.range_offsets.resize(strands + 1);
  for (std::size_t e = 0; e <= strands; ++e) {
    run.segment_offsets[e] = state.rest.offsets[e] - static_cast<ULONG>(e);
    run.range_offsets[e] = static_cast<ULONG>(2 * e);
  }
  return run;
}

void set_array(PortPayload& p, const void* data, std::size_t bytes, const std::vector<ULONG>& offsets) {
  p.data = data;
  p.data_size = bytes;
  p.offsets = offsets.data();
  p.offset_count = offsets.size();
}

template <typename T>
void own_bytes(PortPayload& p, const std::vector<T>& values) {
  p.bytes.resize(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(p.bytes.data(), values.data(), p.bytes.size());
}

PortPayload quantity_payload(const Binding& b, const DataShape& shape, RunData& run) {
  const SolverState& s = run.state;
  PortPayload p;
  p.info = {shape.type, shape.array ? kArray : kSingle, shape.singleton ? kSingletonContext : kPerPoint};
  p.has_data = true;
  p.constant = shape.singleton;
  p.count = shape.singleton ? 1 : static_cast<ULONG>(s.strand_count());
  const std::vector<ULONG>& points = s.rest.offsets;
  const auto floats = [&](const std::vector<float>& v, const std::vector<ULONG>& offsets) {
    if (b.scale == 1.0f) {
      set_array(p, v.data(), v.size() * sizeof(float), offsets);
    } else {
      std::vector<float> scaled(v);
      for (float& x : scaled) x *= b.scale;
      own_bytes(p, scaled);
      p.offsets = offsets.data();
      p.offset_count = offsets.size();
    }
  };
  const auto rotations = [&](const std::vector<Quatf>& v, const std::vector<ULONG>* offsets) {
    std::vector<XSI::MATH::CRotationf> r(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) r[i] = to_rotation(v[i]);
    own_bytes(p, r);
    if (offsets != nullptr) {
      p.offsets = offsets->data();
      p.offset_count = offsets->size();
    }
  };
  const std::string& n = b.name;
  if (n == "positions") {
    set_array(p, s.positions.data(), s.positions.size() * 12u, points);
  } else if (n == "previous") {
    set_array(p, s.frame_prev.data(), s.frame_prev.size() * 12u, points);
  } else if (n == "rest_positions") {
    set_array(p, s.rest.points.data(), s.rest.points.size() * 12u, points);
  } else if (n == "rest_lengths") {
    floats(s.rest_lengths, run.segment_offsets);
  } else if (n == "root_ramp") {
    if (run.ramp.empty()) {
      run.ramp.resize(s.positions.size());
      for (std::size_t e = 0; e < s.strand_count(); ++e) {
        const std::uint32_t count = s.rest.size(e);
        for (std::uint32_t i = 0; i < count; ++i) {
          const float u = count > 1 ? 1.0f - static_cast<float>(i) / static_cast<float>(count - 1) : 1.0f;
          run.ramp[s.rest.offsets[e] + i] = u * u;
        }
      }
    }
    floats(run.ramp, points);
  } else if (n == "strand_radii") {
    floats(s.strand_radii, run.segment_offsets);
  } else if (n == "frames") {
    rotations(s.frames, &run.segment_offsets);
  } else if (n == "rest_local_frames") {
    rotations(s.local_frames, &run.segment_offsets);
  } else if (n == "root_frames") {
    rotations(s.root_frames, nullptr);
  } else if (n == "strand_range") {
    set_array(p, s.strand_range.data(), s.strand_range.size() * 4u, run.range_offsets);
  } else if (n == "soup" || n == "soup_prev") {
    const std::vector<Vec3f>& soup = n == "soup" ? s.soup : s.soup_prev;
    p.data = soup.data();
    p.data_size = soup.size() * 12u;
    p.own_offsets = {0, static_cast<ULONG>(soup.size())};
  } else if (n == "soup_radii") {
    own_bytes(p, s.soup_radii);
    if (b.scale != 1.0f) {
      auto* f = reinterpret_cast<float*>(p.bytes.data());
      for (std::size_t i = 0; i < s.soup_radii.size(); ++i) f[i] *= b.scale;
    }
    p.own_offsets = {0, static_cast<ULONG>(s.soup_radii.size())};
  }
  return p;
}

// A constant binding's payload. Arrays: the value repeated per point or per segment of every
// strand, or one list for every strand.
PortPayload constant_payload(const Binding& b, const DataShape& shape, const SolverState& s) {
  PortPayload p;
  p.info = {shape.type, shape.array ? kArray : kSingle, kPerPoint};
  p.has_data = true;
  const ULONG strands = static_cast<ULONG>(s.strand_count());
  p.count = strands;
  // The values were checked when the graph was planned.
  app::ValueBuffer values(shape.type);
  const auto add = [&](const nlohmann::json& v) { (void)values.append(v); };
  if (!shape.array) {
    add(b.constant);
    p.constant = true;
  } else if (b.spread == Binding::Spread::List) {
    p.own_offsets.push_back(0);
    for (const auto& v : b.constant) add(v);
    p.own_offsets.push_back(values.count);
    p.constant = true;
  } else {
    const bool per_segment = b.spread == Binding::Spread::PerSegment;
    // One value read once and its bytes repeated; booleans (bits) and texts are appended one by
    // one.
    app::ValueBuffer one(shape.type);
    (void)one.append(b.constant);
    const bool bytes_only = one.count == 1 && one.bits.empty() && one.texts.empty();
    p.own_offsets.reserve(strands + 1);
    p.own_offsets.push_back(0);
    for (ULONG e = 0; e < strands; ++e) {
      const ULONG n = s.rest.size(e);
      const ULONG k = per_segment ? (n > 0 ? n - 1 : 0) : n;
      for (ULONG i = 0; i < k; ++i) {
        if (bytes_only) {
          values.bytes.insert(values.bytes.end(), one.bytes.begin(), one.bytes.end());
          ++values.count;
        } else {
          add(b.constant);
        }
      }
      p.own_offsets.push_back(values.count);
    }
  }
  if (!values.bits.empty()) {
    p.bytes.resize(values.bits.size() * 4u);
    std::memcpy(p.bytes.data(), values.bits.data(), p.bytes.size());
  } else {
    p.bytes = std::move(values.bytes);
  }
  return p;
}

// What an earlier step kept, handed over as the host stores it.
PortPayload kept_payload(const app::EvaluatedOutput& out, const DataShape& shape) {
  const XSI::host::OutputColumn& c = *out.column;
  PortPayload p;
  p.info = {shape.type, shape.array ? kArray : kSingle, shape.singleton ? kSingletonContext : kPerPoint};
  p.has_data = true;
  p.constant = shape.singleton;
  p.count = c.element_count();
  if (c.structure() != kArray) {
    const std::size_t size = shape.type == kBoolean ? (c.element_count() + 31u) / 32u * 4u
                                                    : XSI::host::entry_size(shape.type) * c.element_count();
    p.bytes.resize(size);
    if (size) std::memcpy(p.bytes.data(), c.single_values(), size);
    return p;
  }
  p.own_offsets.push_back(0);
  if (shape.type == kBoolean) {
    app::ValueBuffer bits(kBoolean);
    for (ULONG e = 0; e < c.element_count(); ++e) {
      const auto* words = static_cast<const std::uint32_t*>(c.data(e));
      for (ULONG i = 0; i < c.size(e); ++i) bits.append_bool((words[i >> 5] >> (i & 31u)) & 1u);
      p.own_offsets.push_back(bits.count);
    }
    p.bytes.resize(bits.bits.size() * 4u);
    if (!p.bytes.empty()) std::memcpy(p.bytes.data(), bits.bits.data(), p.bytes.size());
    return p;
  }
  const std::size_t entry = XSI::host::entry_size(shape.type);
  for (ULONG e = 0; e < c.element_count(); ++e) {
    const auto* from = static_cast<const unsigned char*>(c.data(e));
    p.bytes.insert(p.bytes.end(), from, from + entry * c.size(e));
    p.own_offsets.push_back(p.own_offsets.back() + c.size(e));
  }
  return p;
}

[[noreturn]] void node_failure(const StepPlan& step, const std::string& what) {
  throw NodeFailure(step.step->path + " (" + step.step->node + "): " + what);
}

void apply_output(const StepPlan& step, const OutputUse& use, const app::EvaluatedOutput& out,
                  SolverState& s) {
  const XSI::host::OutputColumn& c = *out.column;
  const std::size_t strands = s.strand_count();
  const auto check_sizes = [&](bool per_segment) {
    for (std::size_t e = 0; e < strands; ++e) {
      const ULONG n = s.rest.size(e);
      const ULONG want = per_segment ? n - 1 : n;
      if (c.size(static_cast<ULONG>(e)) < want || (!per_segment && c.size(static_cast<ULONG>(e)) != want)) {
        node_failure(step, "output \"" + use.port + "\" holds " + std::to_string(c.size(static_cast<ULONG>(e))) +
                               " entries for strand " + std::to_string(e) + ", which has " +
                               std::to_string(n) + " points");
      }
    }
  };
  switch (use.apply) {
    case OutputUse::Apply::Positions:
    case OutputUse::Apply::WalkedPositions:
    case OutputUse::Apply::Displacement: {
      check_sizes(false);
      const bool add = use.apply == OutputUse::Apply::Displacement;
      const bool walked = use.apply == OutputUse::Apply::WalkedPositions;
      for (std::size_t e = 0; e < strands; ++e) {
        const auto* v = static_cast<const float*>(c.data(static_cast<ULONG>(e)));
        Vec3f* p = s.positions.data() + s.rest.offsets[e];
        Vec3f* prev = s.step_prev.data() + s.rest.offsets[e];
        const ULONG n = s.rest.size(e);
        for (ULONG i = 0; i < n; ++i) {
          const Vec3f x{v[3 * i], v[3 * i + 1], v[3 * i + 2]};
          const Vec3f moved = add ? p[i] + x : x;
          // The walk's correction of point i belongs to point i - 1's velocity as well.
          if (walked && i > 0) prev[i - 1] += (moved - p[i]) * s.walk_velocity_correction;
          p[i] = moved;
        }
      }
      break;
    }
    case OutputUse::Apply::Frames: {
      check_sizes(true);
      for (std::size_t e = 0; e < strands; ++e) {
        const auto* r = static_cast<const XSI::MATH::CRotationf*>(c.data(static_cast<ULONG>(e)));
        for (ULONG k = 0; k + 1 < s.rest.size(e); ++k) {
          const XSI::MATH::CQuaternionf q = r[k].GetQuaternion();
          s.frames[s.segment_base(e) + k] = {q.w, q.x, q.y, q.z};
        }
      }
      break;
    }
    case OutputUse::Apply::Hits:
    case OutputUse::Apply::Contact: {
      const bool hits = use.apply == OutputUse::Apply::Hits;
      const auto mark = [&](std::size_t point, const void* base, ULONG i) {
        if (hits) {
          if ((static_cast<const std::uint32_t*>(base)[i >> 5] >> (i & 31u)) & 1u) s.hits[point] = 1;
        } else {
          s.contact[point] = std::max(s.contact[point], static_cast<const float*>(base)[i]);
        }
      };
      if (out.singleton) {  // one flat list of every point, as the gather node lays it out
        if (c.size(0) != s.positions.size()) {
          node_failure(step, "output \"" + use.port + "\" holds " + std::to_string(c.size(0)) +
                                 " values, the strands have " + std::to_string(s.positions.size()) +
                                 " points");
        }
        for (std::size_t i = 0; i < s.positions.size(); ++i) mark(i, c.data(0), static_cast<ULONG>(i));
      } else {
        check_sizes(false);
        for (std::size_t e = 0; e < strands; ++e) {
          for (ULONG i = 0; i < s.rest.size(e); ++i)
            mark(s.rest.offsets[e] + i, c.data(static_cast<ULONG>(e)), i);
        }
      }
      break;
    }
    case OutputUse::Apply::Keep:
      break;
  }
}

// The step's inputs laid out from the state. `estimating`: before any run, when no step has kept
// anything yet, so kept inputs stand in as the port's default.
std::vector<PortPayload> step_payloads(const StepPlan& step, RunData& run, bool estimating) {
  const auto strands = static_cast<ULONG>(run.state.strand_count());
  const auto& def = step.node.node->definition;
  std::vector<PortPayload> payloads;
  payloads.reserve(step.inputs.size());
  for (std::size_t ii = 0; ii < step.inputs.size(); ++ii) {
    const InputSource& src = step.inputs[ii];
    const bool kept = src.binding != nullptr && src.binding->kind == Binding::Kind::Kept;
    if (src.binding == nullptr || (kept && estimating)) {
      payloads.push_back(default_payload(def.inputs[ii], strands));
    } else if (src.binding->kind == Binding::Kind::Quantity) {
      payloads.push_back(quantity_payload(*src.binding, src.shape, run));
    } else if (kept) {
      const app::EvaluationResult& r = run.results[static_cast<std::size_t>(src.kept_step)].result;
      payloads.push_back(kept_payload(r.outputs[static_cast<std::size_t>(src.kept_output)], src.shape));
    } else {
      payloads.push_back(constant_payload(*src.binding, src.shape, run.state));
    }
  }
  return payloads;
}

std::unique_ptr<app::PreparedCase> step_case(const StepPlan& step, const std::vector<PortPayload>& payloads,
                                             const SolverState& state, unsigned threads,
                                             std::unique_ptr<app::ReadOnlyMemory> reuse = nullptr) {
  return build_case(step.node, step.callbacks, step.step->path, static_cast<ULONG>(state.strand_count()),
                    payloads, step.outputs, threads, kBatch, std::move(reuse));
}

std::string without_prefix(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

}  // namespace

GraphPlan plan_graph(const Scene& scene, const app::PluginRegistry& registry) {
  GraphPlan plan;
  const std::string& file = scene.file.empty() ? std::string("(built-in scene)") : scene.file;
  struct KeptInfo {
    int step, output;
    DataShape shape;
  };
  std::map<std::string, KeptInfo> kept;
  for (std::size_t si = 0; si < scene.graph.size(); ++si) {
    const GraphStep& g = scene.graph[si];
    StepPlan sp;
    sp.step = &g;
    sp.node = registry.find_node(g.node);
    if (sp.node.node == nullptr) {
      throw app::LoadError(file + ": " + g.path + ".node: no loaded plug-in registers the node \"" +
                           g.node + "\"");
    }
    sp.callbacks = sp.node.plugin->callbacks(g.node);
    if (sp.callbacks.evaluate == nullptr) {
      throw app::LoadError(sp.node.plugin->file + ": the library does not export " + g.node + "_Evaluate");
    }
    const auto& def = sp.node.node->definition;
    for (const auto& input : g.inputs) {
      const std::string& name = input.first;
      const bool known = std::any_of(def.inputs.begin(), def.inputs.end(),
                                     [&](const auto& p) { return p.script_name.str() == name; });
      if (!known) throw app::CaseError(file, input.second.path, "the node " + g.node + " has no input port of this name");
    }
    for (const XSI::InputPortRecord& port : def.inputs) {
      InputSource src;
      for (const auto& [name, binding] : g.inputs)
        if (name == port.script_name.str()) src.binding = &binding;
      if (src.binding != nullptr) {
        const Binding& b = *src.binding;
        if (b.kind == Binding::Kind::Quantity) {
          const Quantity* q = find_quantity(b.name);
          if (q == nullptr) {
            throw app::CaseError(file, b.path, "unknown quantity \"" + b.name + "\" (known: " + quantity_names() + ")");
          }
          src.shape = q->shape;
          if (b.scale != 1.0f && q->shape.type != kFloat)
            throw app::CaseError(file, b.path, "\"scale\" applies to float quantities only");
        } else if (b.kind == Binding::Kind::Kept) {
          const auto it = kept.find(b.name);
          if (it == kept.end())
            throw app::CaseError(file, b.path, "no earlier step keeps an output named \"" + b.name + "\"");
          src.shape = it->second.shape;
          src.kept_step = it->second.step;
          src.kept_output = it->second.output;
        } else {
          if (!XSI::is_single_type(port.type))
            throw app::CaseError(file, b.path, "the port accepts several data types: bind a quantity or a kept output");
          // A bare value on an array port is repeated per point.
          src.shape = {port.type, port.structure == kArray || b.spread != Binding::Spread::Value, false};
          if (b.spread == Binding::Spread::List && !b.constant.is_array())
            throw app::CaseError(file, b.path, "\"list\" takes a list of values");
          app::ValueBuffer probe(port.type);
          std::string problem;
          if (b.spread == Binding::Spread::List) {
            for (const auto& v : b.constant)
              if (problem.empty()) problem = probe.append(v);
          } else {
            problem = probe.append(b.constant);
          }
          if (!problem.empty()) throw app::CaseError(file, b.path, problem);
        }
        const std::string problem = fits(port, src.shape);
        if (!problem.empty()) throw app::CaseError(file, b.path, problem);
      }
      sp.inputs.push_back(src);
    }
    if (g.outputs.empty()) throw app::CaseError(file, g.path + ".outputs", "a step needs at least one output");
    for (std::size_t oi = 0; oi < g.outputs.size(); ++oi) {
      const OutputUse& use = g.outputs[oi];
      const auto it = std::find_if(def.outputs.begin(), def.outputs.end(),
                                   [&](const auto& p) { return p.script_name.str() == use.port; });
      if (it == def.outputs.end())
        throw app::CaseError(file, use.path, "the node " + g.node + " has no output port \"" + use.port + "\"");
      OutputRequest req;
      req.port = &*it;
      req.type = it->type;
      req.structure = it->structure;
      for (std::size_t ii = 0; ii < def.inputs.size(); ++ii) {
        const XSI::InputPortRecord& in = def.inputs[ii];
        const DataShape shape = sp.inputs[ii].binding != nullptr
                                    ? sp.inputs[ii].shape
                                    : DataShape{in.type, in.structure == kArray, false};
        if (!XSI::is_single_type(req.type) && it->constraints.type != XSI::kNoConstraint &&
            in.constraints.type == it->constraints.type && XSI::is_single_type(shape.type))
          req.type = shape.type;
        if (req.structure == kAnyStructure && it->constraints.structure != XSI::kNoConstraint &&
            in.constraints.structure == it->constraints.structure && sp.inputs[ii].binding != nullptr)
          req.structure = shape.array ? kArray : kSingle;
      }
      if (req.structure == kAnyStructure) req.structure = kArray;
      if (!XSI::is_single_type(req.type))
        throw app::CaseError(file, use.path, "the output's data type cannot be resolved from the bound inputs");
      const bool singleton = it->context == kSingletonContext;
      const DataShape out_shape{req.type, req.structure == kArray, singleton};
      const auto need = [&](ULONG type, bool allow_singleton, const char* what) {
        if (req.type != type || req.structure != kArray || (singleton && !allow_singleton))
          throw app::CaseError(file, use.path, std::string("\"") + what + "\" needs " + app::type_name(type) +
                                                   " arrays per strand, the output gives " + describe(out_shape));
      };
      switch (use.apply) {
        case OutputUse::Apply::Positions: need(kVector3, false, "positions"); break;
        case OutputUse::Apply::WalkedPositions: need(kVector3, false, "walked_positions"); break;
        case OutputUse::Apply::Displacement: need(kVector3, false, "displacement"); break;
        case OutputUse::Apply::Frames: need(kRotation, false, "frames"); break;
        case OutputUse::Apply::Hits: need(kBoolean, true, "hits"); break;
        case OutputUse::Apply::Contact: need(kFloat, true, "contact"); break;
        case OutputUse::Apply::Keep:
          kept[use.keep_name] = {static_cast<int>(si), static_cast<int>(oi), out_shape};
          break;
      }
      sp.outputs.push_back(req);
      sp.uses.push_back(&use);
    }
    plan.steps.push_back(std::move(sp));
  }
  return plan;
}

void run_graph(const GraphPlan& plan, SolverState& state, unsigned threads, StepResults& results,
               std::vector<double>& step_seconds, std::vector<std::string>& messages) {
  RunData run = run_data(state, results);
  results.resize(plan.steps.size());
  step_seconds.resize(plan.steps.size(), 0.0);

  for (std::size_t si = 0; si < plan.steps.size(); ++si) {
    const StepPlan& step = plan.steps[si];
    const auto start = std::chrono::steady_clock::now();
    app::EvaluationResult& result = results[si].result;
    try {
      const auto prepared = step_case(step, step_payloads(step, run, false), state, threads,
                                      std::move(results[si].inputs));
      // The step's outputs of the previous run are cleared and refilled, and its inputs are laid
      // out in the same memory again: nothing is allocated per strand once the first frame has run.
      app::evaluate_into(*prepared, {threads, kBatch}, result);
      results[si].inputs = std::move(prepared->memory);
    } catch (const app::NodeError& e) {
      result = {};
      node_failure(step, without_prefix(e.what(), app::printable(step.step->path) + ": node \"" +
                                                      app::printable(step.step->node) + "\": "));
    } catch (const app::CaseError& e) {
      // The outputs cannot fit in the memory left (checked before any callback runs).
      result = {};
      throw MemoryRefusal(step.step->path + " (" + step.step->node + "): " +
                          without_prefix(e.what(), app::printable(step.step->path) + ": $.elements: "));
    } catch (const std::bad_alloc&) {
      result = {};
      throw MemoryRefusal(step.step->path + " (" + step.step->node +
                          "): the host ran out of memory laying out the step's inputs");
    }
    for (const app::LogEntry& entry : result.log) {
      if (entry.severity == XSI::code(XSI::Severity::Verbose)) continue;
      messages.push_back(step.step->path + " (" + step.step->node + ") logged: " + entry.message);
    }
    for (std::size_t oi = 0; oi < step.uses.size(); ++oi) apply_output(step, *step.uses[oi], result.outputs[oi], state);
    step_seconds[si] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
}

std::size_t graph_memory_bytes(const GraphPlan& plan, const SolverState& state, unsigned threads) {
  StepResults none;
  RunData run = run_data(state, none);
  std::size_t outputs = 0, inputs = 0;
  for (const StepPlan& step : plan.steps) {
    const std::vector<PortPayload> payloads = step_payloads(step, run, true);
    outputs += app::estimate_evaluation_bytes(*step_case(step, payloads, state, threads));
    inputs += layout_bytes(payloads);
  }
  // Every step's outputs and input layout stay from frame to frame.
  return outputs + inputs;
}

}  // namespace sim
}  // namespace quillmere
