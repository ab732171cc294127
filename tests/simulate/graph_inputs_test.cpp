// How a graph step's inputs are laid out from the solver state: every quantity of the table with
// the entries and offsets its shape promises, scaled floats, and constant inputs made once and
// borrowed on every run with the same bytes as when they are made anew.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "simulate/graph/payloads.h"
#include "simulate/solver/solver_state.h"
#include "xsi/rotation.h"

namespace quillmere {
namespace sim {
namespace {

using XSI::ULONG;

// Two strands of 3 and 4 points with strand-against-strand collision and one sphere, so that
// every quantity has entries of its own.
Scene small_scene() {
  // Strand one has 3 points and 2 segments, and strand two has 4 points and 3 segments. Per-point
  // runs therefore start at 0, 3, 7 and per-segment runs at 0, 2, 5.
  Scene scene;
  scene.strands.add({{0.0f, 2.0f, 0.0f}, {0.0f, 1.9f, 0.0f}, {0.05f, 1.8f, 0.0f}});
  scene.strands.add({{0.3f, 2.0f, 0.0f}, {0.3f, 1.9f, 0.02f}, {0.3f, 1.8f, 0.04f}, {0.35f, 1.7f, 0.0f}});
  Collider sphere;
  // With both ends at one point, the collider counts as a single soup segment next to the five
  // strand segments.
  sphere.a = sphere.b = {5.0f, 0.0f, 0.0f};
  sphere.radius = 0.5f;
  scene.colliders.push_back(sphere);
  scene.self_collision = true;
  scene.root_segments_free = 0;
  return scene;
}

// The bytes a payload hands over, wherever they are kept.
std::vector<unsigned char> data_bytes(const PortPayload& p) {
  // A payload either points at borrowed memory through data and data_size or owns its bytes.
  // Reading through this helper makes the checks hold for either.
  const auto* from = static_cast<const unsigned char*>(p.data != nullptr ? p.data : p.bytes.data());
  const std::size_t size = p.data != nullptr ? p.data_size : p.bytes.size();
  return std::vector<unsigned char>(from, from + size);
}

// Offsets follow the same rule: a borrowed pointer with a count, or an owned vector.
std::vector<ULONG> offsets_of(const PortPayload& p) {
  if (p.offsets != nullptr) return std::vector<ULONG>(p.offsets, p.offsets + p.offset_count);
  return p.own_offsets;
}

std::vector<float> floats_of(const PortPayload& p) {
  const std::vector<unsigned char> bytes = data_bytes(p);
  std::vector<float> values(bytes.size() / sizeof(float));
  // Copying instead of casting the byte pointer avoids reading floats through storage of another
  // type or alignment. A trailing partial float is dropped.
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// How many entries each strand contributes, which decides the offsets the test expects.
enum class Per { Point, Segment, SoupPair, Strand, SoupPoint, SoupSegment };

TEST(GraphQuantities, EachLaysOutTheEntriesAndOffsetsOfItsShape) {
  const SolverState state = start_state(small_scene());
  const StepResults none;
  RunData run = run_data(state, none);
  const std::size_t soup_segments = state.soup.size() / 2;
  ASSERT_EQ(soup_segments, 1u + 2u + 3u);  // the sphere and every strand segment

  const struct {
    const char* name;
    Per per;
    std::size_t entry_bytes;
  } cases[] = {
      {"positions", Per::Point, 12},       {"previous", Per::Point, 12},
      {"rest_positions", Per::Point, 12},  {"rest_lengths", Per::Segment, 4},
      {"root_ramp", Per::Point, 4},        {"strand_radii", Per::Segment, 4},
      {"frames", Per::Segment, 20},        {"rest_local_frames", Per::Segment, 20},
      {"root_frames", Per::Strand, 20},    {"strand_range", Per::SoupPair, 4},
      {"soup", Per::SoupPoint, 12},        {"soup_prev", Per::SoupPoint, 12},
      {"soup_radii", Per::SoupSegment, 4},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    names.push_back(c.name);
    const Quantity* q = find_quantity(c.name);
    ASSERT_NE(q, nullptr);
    PortPayload p;
    q->lay_out(p, 1.0f, run);
    // For this scene, Point gives 0, 3, 7 and Segment gives 0, 2, 5. SoupPair adds two entries per
    // strand, giving 0, 2, 4. SoupPoint gives 0, 12 and SoupSegment gives 0, 6, each as a single
    // run. Strand pushes nothing, since its loop never runs.
    std::vector<ULONG> want{0};  // the sub-array starts and the end
    for (std::size_t e = 0; e < state.strand_count() && c.per != Per::Strand; ++e) {
      const ULONG n = state.rest.size(e);
      const ULONG size = c.per == Per::Point ? n : c.per == Per::Segment ? n - 1 : 2;
      if (c.per == Per::Point || c.per == Per::Segment || c.per == Per::SoupPair) want.push_back(want.back() + size);
    }
    if (c.per == Per::SoupPoint) want.push_back(static_cast<ULONG>(2 * soup_segments));
    if (c.per == Per::SoupSegment) want.push_back(static_cast<ULONG>(soup_segments));
    // Per-strand quantities have one entry per strand, 2 here, in place of the last offset.
    const std::size_t entries = c.per == Per::Strand ? state.strand_count() : want.back();
    // Rotations are written from the state's quaternions, an entry each, where they are laid out.
    const std::size_t bytes =
        q->quaternions != nullptr ? q->quaternions(state).size() * sizeof(XSI::MATH::CRotationf) : data_bytes(p).size();
    // With 12 bytes per vector, 4 per float and 20 per rotation, frames must come to 5 times 20 =
    // 100 bytes and root_frames to 2 times 20 = 40.
    EXPECT_EQ(bytes, entries * c.entry_bytes);
    if (c.per == Per::Strand) {
      EXPECT_TRUE(offsets_of(p).empty());
    } else {
      EXPECT_EQ(offsets_of(p), want);
    }
  }
  // The table is checked against the full name list, joined with commas in the same order. A
  // quantity added without a row here therefore fails.
  EXPECT_EQ(quantity_names(), [&] {
    std::string all;
    for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
    return all;
  }()) << "every quantity is in the table above";
  // Lookup is by exact name, so a near miss of a real name finds nothing.
  EXPECT_EQ(find_quantity("position"), nullptr);
}

// Exact equality holds only if each entry is a single float product of its unscaled value, with
// the offsets left untouched.
TEST(GraphQuantities, ScaleMultipliesFloatQuantitiesEntryByEntry) {
  const SolverState state = start_state(small_scene());
  const StepResults none;
  RunData run = run_data(state, none);
  constexpr float kScale = 1.01f;
  for (const char* name : {"rest_lengths", "strand_radii", "root_ramp", "soup_radii"}) {
    SCOPED_TRACE(name);
    PortPayload plain, scaled;
    find_quantity(name)->lay_out(plain, 1.0f, run);
    find_quantity(name)->lay_out(scaled, kScale, run);
    const std::vector<float> a = floats_of(plain), b = floats_of(scaled);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(b[i], a[i] * kScale) << i;
    EXPECT_EQ(offsets_of(plain), offsets_of(scaled));
  }
}

TEST(GraphQuantities, RootRampFallsFromOneAtTheRootToZeroAtTheTipSquared) {
  const SolverState state = start_state(small_scene());
  const StepResults none;
  RunData run = run_data(state, none);
  PortPayload p;
  find_quantity("root_ramp")->lay_out(p, 1.0f, run);
  const std::vector<float> ramp = floats_of(p);
  // The second strand has 4 points: (1 - i/3)^2.
  const float want[] = {1.0f, 4.0f / 9.0f, 1.0f / 9.0f, 0.0f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(ramp[3 + static_cast<std::size_t>(i)], want[i], 1e-6f) << i;
  // The first strand has 3 points, and (1 - i/2)^2 gives 1, 0.25, 0, so its root and tip values
  // are exact.
  EXPECT_EQ(ramp[0], 1.0f);
  EXPECT_EQ(ramp[2], 0.0f);
}

// A node with a float array port bound to a constant per point, one left to its default, and one
// bound to a quantity.
struct ConstantStep {
  XSI::RegisteredNode node;
  GraphStep graph_step;
  StepPlan plan;

  // Each port's kind is picked by its first letter: Iterations is a single integer, Weight a float
  // array and Strands a vector array. All three default to 3.
  explicit ConstantStep(Binding::Spread spread) {
    for (const char* name : {"Weight", "Iterations", "Strands"}) {
      XSI::InputPortRecord port;
      port.script_name = name;
      port.type = name[0] == 'I' ? kInteger : name[0] == 'W' ? kFloat : kVector3;
      port.structure = name[0] == 'I' ? kSingle : kArray;
      port.context = kPerPoint;
      port.default_value = XSI::CValue(3);
      node.definition.inputs.push_back(port);
    }
    Binding weight;
    weight.kind = Binding::Kind::Constant;
    weight.constant = 0.25;
    weight.spread = spread;
    Binding strands;
    strands.name = "positions";
    // Only Weight and Strands are bound, so Iterations falls back to its port default.
    graph_step.inputs = {{"Weight", weight}, {"Strands", strands}};
    plan.step = &graph_step;
    plan.node.node = &node;
    plan.inputs.resize(3);
    // The plan keeps pointers into graph_step.inputs, so that vector must not grow, and the object
    // must not be copied, after this point. The Iterations slot stays default-constructed.
    plan.inputs[0] = {&graph_step.inputs[0].second, {kFloat, true, false}};
    plan.inputs[2] = {&graph_step.inputs[1].second, {kVector3, true, false}};
    // The quantity makes this input come from the state on every run rather than being fixed.
    plan.inputs[2].quantity = find_quantity("positions");
  }
};

TEST(GraphInputs, ConstantsAndDefaultsAreMadeOnceAndBorrowedWithTheBytesTheyWereMadeWith) {
  const SolverState state = start_state(small_scene());
  const StepResults none;
  for (const Binding::Spread spread : {Binding::Spread::PerPoint, Binding::Spread::PerSegment}) {
    SCOPED_TRACE(static_cast<int>(spread));
    const ConstantStep step(spread);
    EXPECT_TRUE(is_fixed(step.plan.inputs[0]));
    EXPECT_TRUE(is_fixed(step.plan.inputs[1]));
    EXPECT_FALSE(is_fixed(step.plan.inputs[2]));

    // Fixed payloads are built once per plan. The constant 0.25 is spread over the point or
    // segment runs, which gives offsets 0, 3, 7 or 0, 2, 5.
    const std::vector<PortPayload> fixed = fixed_payloads(step.plan, state);
    ASSERT_EQ(fixed.size(), 3u);
    EXPECT_FALSE(fixed[2].has_data) << "a quantity is taken from the state on every run";
    const std::vector<ULONG> want_offsets =
        spread == Binding::Spread::PerPoint ? std::vector<ULONG>{0, 3, 7} : std::vector<ULONG>{0, 2, 5};
    EXPECT_EQ(offsets_of(fixed[0]), want_offsets);
    for (const float w : floats_of(fixed[0])) EXPECT_EQ(w, 0.25f);

    // Two runs check that borrowing the fixed payloads does not change them from one run to the
    // next.
    for (int run_index = 0; run_index < 2; ++run_index) {
      RunData run = run_data(state, none);
      const std::vector<PortPayload> payloads = step_payloads(step.plan, run, fixed, false);
      ASSERT_EQ(payloads.size(), 3u);
      EXPECT_EQ(payloads[0].data, fixed[0].bytes.data()) << "borrowed, not copied";
      // The positions quantity hands over the state's own array without copying it.
      EXPECT_EQ(payloads[2].data, state.positions.data());
      const std::vector<PortPayload> fresh = fixed_payloads(step.plan, state);
      // Only the two fixed inputs are compared with a fresh build; the quantity input was checked
      // through its pointer above.
      for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(data_bytes(payloads[i]), data_bytes(fresh[i])) << i;
        EXPECT_EQ(offsets_of(payloads[i]), offsets_of(fresh[i])) << i;
        EXPECT_EQ(payloads[i].count, fresh[i].count) << i;
        EXPECT_EQ(payloads[i].constant, fresh[i].constant) << i;
        EXPECT_EQ(payloads[i].info.structure, fresh[i].info.structure) << i;
      }
      // The whole laid-out block must match whether the fixed payloads are borrowed or built anew.
      EXPECT_EQ(layout_bytes(payloads), layout_bytes(step_payloads(step.plan, run, fresh, false)));
    }
  }
}

// A node with rotation inputs bound to the per-segment frames and the per-strand root frames,
// and a float input between them.
struct RotationStep {
  XSI::RegisteredNode node;
  GraphStep graph_step;
  StepPlan plan;

  // Current reads the per-segment frames, Factor the per-point root ramp and Start the per-strand
  // root frames. Two rotation shapes thus sit on either side of a float input.
  RotationStep() {
    for (const char* name : {"Current", "Factor", "Start"}) {
      XSI::InputPortRecord port;
      port.script_name = name;
      port.type = name[0] == 'F' ? kFloat : kRotation;
      port.structure = name[0] == 'S' ? kSingle : kArray;
      port.context = kPerPoint;
      node.definition.inputs.push_back(port);
    }
    node.definition.name = "Turner";
    Binding frames, ramp, roots;
    frames.name = "frames";
    ramp.name = "root_ramp";
    roots.name = "root_frames";
    graph_step.inputs = {{"Current", frames}, {"Factor", ramp}, {"Start", roots}};
    plan.step = &graph_step;
    plan.node.node = &node;
    const char* names[] = {"frames", "root_ramp", "root_frames"};
    for (std::size_t i = 0; i < 3; ++i) {
      // Each input takes the shape of the quantity it is bound to.
      plan.inputs.push_back({&graph_step.inputs[i].second, find_quantity(names[i])->shape});
      plan.inputs.back().quantity = find_quantity(names[i]);
    }
  }
};

// Rotations written straight into read-only memory hold the same entries as the payload that
// carries them, and the case's inputs point at them.
TEST(GraphInputs, RotationsLaidOutApartHoldTheEntriesThePayloadWouldCarry) {
  const SolverState state = start_state(small_scene());
  const StepResults none;
  RunData run = run_data(state, none);
  const RotationStep step;
  const std::vector<PortPayload> fixed = fixed_payloads(step.plan, state);
  const std::vector<PortPayload> whole = step_payloads(step.plan, run, fixed, false);
  std::vector<RotationInput> apart;
  // Passing the list makes the rotation inputs, ports 0 and 2, be collected apart instead of
  // carried in the payload. With 20-byte entries, 100 bytes of frames round up to 112 and 40 bytes
  // of root frames to 48.
  const std::vector<PortPayload> without = step_payloads(step.plan, run, fixed, false, &apart);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[0].port, 0u);
  EXPECT_EQ(apart[1].port, 2u);
  // 5 segments and 2 strands of 20-byte entries, each run aligned to 16 bytes.
  EXPECT_EQ(rotation_bytes(apart), 112u + 48u);
  EXPECT_EQ(data_bytes(without[1]), data_bytes(whole[1])) << "other inputs are laid out as ever";

  app::PreparedCase prepared;
  prepared.node = step.plan.node;
  prepared.inputs.resize(3);
  EXPECT_EQ(lay_out_rotations({}, prepared), nullptr) << "no rotations, no mapping";
  {
    // The values pointers of the prepared inputs point into this memory, so every read of them
    // stays inside the block while it lives.
    const std::unique_ptr<app::ReadOnlyMemory> memory = lay_out_rotations(apart, prepared);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(prepared.inputs[1].values, nullptr) << "only the rotation inputs are laid out";
    for (const std::size_t port : {std::size_t{0}, std::size_t{2}}) {
      SCOPED_TRACE(port);
      // Payloads built with the list carry no rotation bytes but keep the offsets of the full
      // payload.
      EXPECT_TRUE(data_bytes(without[port]).empty());
      EXPECT_EQ(offsets_of(without[port]), offsets_of(whole[port]));
      const std::vector<unsigned char> want = data_bytes(whole[port]);
      ASSERT_FALSE(want.empty());
      ASSERT_NE(prepared.inputs[port].values, nullptr);
      const auto* laid = static_cast<const unsigned char*>(prepared.inputs[port].values);
      // The laid-out memory must begin with the same bytes the full payload would have carried.
      EXPECT_EQ(std::vector<unsigned char>(laid, laid + want.size()), want);
    }
  }
}

}  // namespace
}  // namespace sim
}  // namespace quillmere
