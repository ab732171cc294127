// Laying out a graph step's inputs: the quantities of the solver state (one table), constants
// repeated over the strands, what earlier steps kept and the ports' defaults.
#include "simulate/graph/payloads.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "app/evaluation/read_only_memory.h"
#include "app/formats/input_layout.h"
#include "app/formats/value_codec.h"
#include "xsi/rotation.h"

namespace quillmere {
namespace sim {
namespace {

using XSI::ULONG;

static_assert(sizeof(Vec3f) == 12, "vector entries are three floats end to end");
static_assert(sizeof(XSI::MATH::CRotationf) == 20, "rotation entries are 20 bytes");

// The payload points at the values, which the state keeps for as long as the run.
template <typename T>
void borrow(PortPayload& p, const std::vector<T>& values) {
  p.data = values.data();
  p.data_size = values.size() * sizeof(T);
}

template <typename T>
void own_bytes(PortPayload& p, const std::vector<T>& values) {
  p.bytes.resize(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(p.bytes.data(), values.data(), p.bytes.size());
}

// Floats scaled by `scale`: borrowed as they are when it is 1, else a scaled copy.
void floats(PortPayload& p, const std::vector<float>& values, float scale) {
  if (scale == 1.0f) {
    borrow(p, values);
    return;
  }
  p.bytes.resize(values.size() * sizeof(float));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float scaled = values[i] * scale;
    std::memcpy(p.bytes.data() + i * sizeof scaled, &scaled, sizeof scaled);
  }
}

// Quaternions written at `to` as the SDK's rotation entries.
void write_rotations(unsigned char* to, const std::vector<Quaternion>& values) {
  static_assert(std::is_trivially_copyable<XSI::MATH::CRotationf>::value, "rotation entries are plain bytes");
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Quaternion q = values[i];
    const XSI::MATH::CRotationf r = XSI::MATH::CRotationf::FromQuaternion({q.w, q.x, q.y, q.z});
    std::memcpy(to + i * sizeof r, &r, sizeof r);
  }
}

// Quaternions handed over as the SDK's rotation entries, written into the payload.
void rotations(PortPayload& p, const std::vector<Quaternion>& values) {
  p.bytes.resize(values.size() * sizeof(XSI::MATH::CRotationf));
  write_rotations(p.bytes.data(), values);
}

std::size_t aligned(std::size_t bytes) { return (bytes + 15u) / 16u * 16u; }

void offsets(PortPayload& p, const std::vector<ULONG>& starts) {
  p.offsets = starts.data();
  p.offset_count = starts.size();
}

// A singleton list: one array of every entry for the whole evaluation.
void one_list(PortPayload& p, std::size_t entries) { p.own_offsets = {0, static_cast<ULONG>(entries)}; }

// 1 at the root falling to 0 at the tip, squared, times `scale`: per point, made into the payload
// for the step that reads it.
void root_ramp(PortPayload& p, float scale, const SolverState& s) {
  p.bytes.resize(s.positions.size() * sizeof(float));
  for (std::size_t e = 0; e < s.strand_count(); ++e) {
    const std::uint32_t count = s.rest.size(e);
    for (std::uint32_t i = 0; i < count; ++i) {
      const float u = count > 1 ? 1.0f - static_cast<float>(i) / static_cast<float>(count - 1) : 1.0f;
      float value = u * u;
      if (scale != 1.0f) value *= scale;
      std::memcpy(p.bytes.data() + (s.rest.offsets[e] + std::size_t{i}) * sizeof value, &value, sizeof value);
    }
  }
}

constexpr DataShape kPointVectors{kVector3, true, false};
constexpr DataShape kFloatArrays{kFloat, true, false};
constexpr DataShape kRotationArrays{kRotation, true, false};

// Everything a graph step can read from the solver state. Per strand: points (offsets from the
// strand set), segments (one fewer per strand) or the strand's own pair of soup segments;
// singletons: the whole collision soup in one list. Rotations set only their offsets here; their
// values are written from the quaternions.
const Quantity kQuantities[] = {
    {"positions", kPointVectors,
     [](PortPayload& p, float, RunData& r) { borrow(p, r.state.positions); offsets(p, r.state.rest.offsets); }},
    {"previous", kPointVectors,
     [](PortPayload& p, float, RunData& r) { borrow(p, r.state.frame_prev); offsets(p, r.state.rest.offsets); }},
    {"rest_positions", kPointVectors,
     [](PortPayload& p, float, RunData& r) { borrow(p, r.state.rest_shape()); offsets(p, r.state.rest.offsets); }},
    {"rest_lengths", kFloatArrays,
     [](PortPayload& p, float k, RunData& r) { floats(p, r.state.rest_lengths, k); offsets(p, r.segment_offsets); }},
    {"root_ramp", kFloatArrays,
     [](PortPayload& p, float k, RunData& r) { root_ramp(p, k, r.state); offsets(p, r.state.rest.offsets); }},
    {"strand_radii", kFloatArrays,
     [](PortPayload& p, float k, RunData& r) { floats(p, r.state.strand_radii, k); offsets(p, r.segment_offsets); }},
    {"frames", kRotationArrays, [](PortPayload& p, float, RunData& r) { offsets(p, r.segment_offsets); },
     [](const SolverState& s) -> const std::vector<Quaternion>& { return s.frames; }},
    {"rest_local_frames", kRotationArrays, [](PortPayload& p, float, RunData& r) { offsets(p, r.segment_offsets); },
     [](const SolverState& s) -> const std::vector<Quaternion>& { return s.local_frames; }},
    {"root_frames", {kRotation, false, false}, [](PortPayload&, float, RunData&) {},
     [](const SolverState& s) -> const std::vector<Quaternion>& { return s.root_frames; }},
    {"strand_range", {kInteger, true, false},
     [](PortPayload& p, float, RunData& r) { borrow(p, r.state.strand_range); offsets(p, r.range_offsets); }},
    {"soup", {kVector3, true, true},
     [](PortPayload& p, float, RunData& r) { borrow(p, r.state.soup); one_list(p, r.state.soup.size()); }},
    {"soup_prev", {kVector3, true, true},
     [](PortPayload& p, float, RunData& r) { borrow(p, r.state.soup_prev); one_list(p, r.state.soup_prev.size()); }},
    {"soup_radii", {kFloat, true, true},
     [](PortPayload& p, float k, RunData& r) { floats(p, r.state.soup_radii, k); one_list(p, r.state.soup_radii.size()); }},
};

// Float values taken as rates per second, scaled by the binding's rate: each becomes the share
// 1 - exp(-rate * value * step) that one step takes, whatever the step rate.
void per_step_shares(PortPayload& p, const Binding& b) {
  const auto* from = static_cast<const float*>(p.data != nullptr ? p.data : static_cast<const void*>(p.bytes.data()));
  const std::size_t count = (p.data != nullptr ? p.data_size : p.bytes.size()) / sizeof(float);
  const double per_step = static_cast<double>(b.rate) * static_cast<double>(b.step_length);
  std::vector<float> shares(count);
  for (std::size_t i = 0; i < count; ++i)
    shares[i] = static_cast<float>(-std::expm1(-per_step * static_cast<double>(from[i])));
  p.data = nullptr;
  p.data_size = 0;
  own_bytes(p, shares);
}

// `apart`: a rotation quantity's values are left to lay_out_rotations; only its offsets are set.
PortPayload quantity_payload(const InputSource& source, RunData& run, bool apart) {
  const DataShape& shape = source.shape;
  PortPayload p;
  p.info = port_info(shape);
  p.has_data = true;
  p.constant = shape.singleton;
  p.count = shape.singleton ? 1 : static_cast<ULONG>(run.state.strand_count());
  source.quantity->lay_out(p, source.binding->scale, run);
  if (source.quantity->quaternions != nullptr) {
    if (!apart) rotations(p, source.quantity->quaternions(run.state));
    return p;
  }
  if (source.binding->per_second) per_step_shares(p, *source.binding);
  return p;
}

// The value repeated per point or per segment of every strand, with the strands' offsets.
void repeat_per_strand(app::ValueBuffer& values, std::vector<ULONG>& starts, const Binding& b,
                       const DataShape& shape, const SolverState& s) {
  const bool per_segment = b.spread == Binding::Spread::PerSegment;
  // One value read once and its bytes repeated; booleans (bits) and texts are appended one by one.
  app::ValueBuffer one(shape.type);
  (void)one.append(b.constant);
  const bool bytes_only = one.count == 1 && one.bits.empty() && one.texts.empty();
  const ULONG strands = static_cast<ULONG>(s.strand_count());
  const auto entries = [&](ULONG e) {
    const ULONG n = s.rest.size(e);
    return per_segment ? (n > 0 ? n - 1 : 0) : n;
  };
  if (bytes_only) {
    // Exactly the bytes the values take, not the room a growing vector would leave.
    std::size_t total = 0;
    for (ULONG e = 0; e < strands; ++e) total += entries(e);
    values.bytes.reserve(total * one.bytes.size());
  }
  starts.reserve(strands + 1);
  starts.push_back(0);
  for (ULONG e = 0; e < strands; ++e) {
    const ULONG k = entries(e);
    for (ULONG i = 0; i < k; ++i) {
      if (bytes_only) {
        values.bytes.insert(values.bytes.end(), one.bytes.begin(), one.bytes.end());
        ++values.count;
      } else {
        (void)values.append(b.constant);
      }
    }
    starts.push_back(values.count);
  }
}

// A constant binding's payload. Arrays: the value repeated per point or per segment of every
// strand, or one list for every strand. The values were checked when the graph was planned.
PortPayload constant_payload(const Binding& b, const DataShape& shape, const SolverState& s) {
  PortPayload p;
  p.info = port_info(shape);
  p.has_data = true;
  p.count = static_cast<ULONG>(s.strand_count());
  app::ValueBuffer values(shape.type);
  if (!shape.array) {
    (void)values.append(b.constant);
    p.constant = true;
  } else if (b.spread == Binding::Spread::List) {
    p.own_offsets.push_back(0);
    for (const auto& v : b.constant) (void)values.append(v);
    p.own_offsets.push_back(values.count);
    p.constant = true;
  } else {
    repeat_per_strand(values, p.own_offsets, b, shape, s);
  }
  if (!values.bits.empty()) {
    p.bytes.resize(values.bits.size() * 4u);
    std::memcpy(p.bytes.data(), values.bits.data(), p.bytes.size());
  } else {
    p.bytes = std::move(values.bytes);
  }
  return p;
}

// Boolean sub-arrays packed end to end into one run of bit words.
void packed_bits(PortPayload& p, const XSI::host::OutputColumn& c) {
  app::ValueBuffer bits(kBoolean);
  for (ULONG e = 0; e < c.element_count(); ++e) {
    const auto* words = static_cast<const std::uint32_t*>(c.data(e));
    for (ULONG i = 0; i < c.size(e); ++i) bits.append_bool((words[i >> 5] >> (i & 31u)) & 1u);
    p.own_offsets.push_back(bits.count);
  }
  p.bytes.resize(bits.bits.size() * 4u);
  if (!p.bytes.empty()) std::memcpy(p.bytes.data(), bits.bits.data(), p.bytes.size());
}

// What an earlier step kept, handed over as the host stores it.
PortPayload kept_payload(const app::EvaluatedOutput& out, const DataShape& shape) {
  const XSI::host::OutputColumn& c = *out.column;
  PortPayload p;
  p.info = port_info(shape);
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
    packed_bits(p, c);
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

// A payload that points at another's data and offsets, which must outlive it.
PortPayload borrowed(const PortPayload& from) {
  PortPayload p;
  p.info = from.info;
  p.has_data = from.has_data;
  p.constant = from.constant;
  p.count = from.count;
  if (from.data != nullptr) {
    p.data = from.data;
    p.data_size = from.data_size;
  } else {
    p.data = from.bytes.data();
    p.data_size = from.bytes.size();
  }
  if (from.offsets != nullptr) {
    p.offsets = from.offsets;
    p.offset_count = from.offset_count;
  } else {
    p.offsets = from.own_offsets.data();
    p.offset_count = from.own_offsets.size();
  }
  return p;
}

}  // namespace

RunData run_data(const SolverState& state, const StepResults& results) {
  RunData run{state, {}, {}, results};
  const std::size_t strands = state.strand_count();
  run.segment_offsets.resize(strands + 1);
  run.range_offsets.resize(strands + 1);
  for (std::size_t e = 0; e <= strands; ++e) {
    run.segment_offsets[e] = state.rest.offsets[e] - static_cast<ULONG>(e);
    run.range_offsets[e] = static_cast<ULONG>(2 * e);
  }
  return run;
}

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

bool is_fixed(const InputSource& source) {
  return source.binding == nullptr || source.binding->kind == Binding::Kind::Constant;
}

std::vector<PortPayload> fixed_payloads(const StepPlan& step, const SolverState& state) {
  const auto strands = static_cast<ULONG>(state.strand_count());
  const auto& def = step.node.node->definition;
  std::vector<PortPayload> fixed(step.inputs.size());
  for (std::size_t ii = 0; ii < step.inputs.size(); ++ii) {
    const InputSource& src = step.inputs[ii];
    if (src.binding == nullptr) {
      fixed[ii] = default_payload(def.inputs[ii], strands);
    } else if (src.binding->kind == Binding::Kind::Constant) {
      fixed[ii] = constant_payload(*src.binding, src.shape, state);
    }
  }
  return fixed;
}

std::vector<PortPayload> step_payloads(const StepPlan& step, RunData& run,
                                       const std::vector<PortPayload>& fixed, bool estimating,
                                       std::vector<RotationInput>* apart) {
  const auto strands = static_cast<ULONG>(run.state.strand_count());
  const auto& def = step.node.node->definition;
  std::vector<PortPayload> payloads;
  payloads.reserve(step.inputs.size());
  for (std::size_t ii = 0; ii < step.inputs.size(); ++ii) {
    const InputSource& src = step.inputs[ii];
    if (is_fixed(src)) {
      payloads.push_back(borrowed(fixed[ii]));
    } else if (src.binding->kind == Binding::Kind::Quantity) {
      const bool rotations_apart = apart != nullptr && src.quantity->quaternions != nullptr;
      if (rotations_apart) apart->push_back({ii, &src.quantity->quaternions(run.state)});
      payloads.push_back(quantity_payload(src, run, rotations_apart));
    } else if (estimating) {
      payloads.push_back(default_payload(def.inputs[ii], strands));
    } else {
      const app::EvaluationResult& r = run.results[static_cast<std::size_t>(src.kept_step)].result;
      payloads.push_back(kept_payload(r.outputs[static_cast<std::size_t>(src.kept_output)], src.shape));
    }
  }
  return payloads;
}

std::size_t rotation_bytes(const std::vector<RotationInput>& rotations) {
  std::size_t total = 0;
  for (const RotationInput& r : rotations) total += aligned(r.quaternions->size() * sizeof(XSI::MATH::CRotationf));
  return total;
}

std::unique_ptr<app::ReadOnlyMemory> lay_out_rotations(const std::vector<RotationInput>& rotations,
                                                       app::PreparedCase& prepared) {
  const std::size_t bytes = rotation_bytes(rotations);
  if (bytes == 0) return nullptr;
  auto memory = std::make_unique<app::ReadOnlyMemory>(bytes);
  std::string label;
  for (const RotationInput& r : rotations) {
    const std::size_t size = r.quaternions->size() * sizeof(XSI::MATH::CRotationf);
    if (size == 0) continue;
    app::input_write_label(prepared.node.node->definition, r.port, label);
    auto* to = static_cast<unsigned char*>(memory->allocate(size, label));
    write_rotations(to, *r.quaternions);
    prepared.inputs[r.port].values = to;
  }
  memory->seal();
  return memory;
}

}  // namespace sim
}  // namespace quillmere
