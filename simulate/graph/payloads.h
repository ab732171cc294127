// A graph step's inputs laid out as the host hands them to the node: quantities of the solver
// state, constants, what earlier steps kept and the ports' defaults.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "simulate/graph/case_builder.h"
#include "simulate/graph/data_shape.h"
#include "simulate/graph/graph.h"

namespace quillmere {
namespace sim {

// What one run of the graph lays its inputs out from: the state, the offsets shared by the
// per-segment and per-strand quantities, and what earlier steps kept.
struct RunData {
  const SolverState& state;
  std::vector<XSI::ULONG> segment_offsets;
  std::vector<XSI::ULONG> range_offsets;
  const StepResults& results;  // per step
};

RunData run_data(const SolverState& state, const StepResults& results);

// Something a graph step can read from the solver state, by the name the scene binds it with.
struct Quantity {
  const char* name;
  DataShape shape;
  // Points the payload at the quantity's values (or a copy of them, scaled by `scale` where it is
  // not 1) and at their offsets; the payload's port information and count are already set.
  void (*lay_out)(PortPayload& payload, float scale, RunData& run);
  // Rotations: the state's quaternions they are made from; null for every other quantity.
  const std::vector<Quaternion>& (*quaternions)(const SolverState& state) = nullptr;
};

// A rotation input whose entries are written straight into read-only memory from the state's
// quaternions, with no copy of them in between.
struct RotationInput {
  std::size_t port;  // index of the input port
  const std::vector<Quaternion>* quaternions;
};

// Bytes of read-only memory the rotation inputs take.
std::size_t rotation_bytes(const std::vector<RotationInput>& rotations);

// Writes the rotation inputs into a sealed read-only mapping of their own and points the prepared
// case's inputs at them; null when they take no bytes. The mapping must outlive the evaluation;
// it is made for the one step, so that its memory is not held while the other steps run. A
// write the node makes into it is reported naming the node and the port.
std::unique_ptr<app::ReadOnlyMemory> lay_out_rotations(const std::vector<RotationInput>& rotations,
                                                       app::PreparedCase& prepared);

// The quantity of that name; null when there is none.
const Quantity* find_quantity(const std::string& name);

// Every quantity's name, comma separated, for messages.
std::string quantity_names();

// Whether the input is the same on every run: a constant, or an unconnected port's default.
bool is_fixed(const InputSource& source);

// The step's fixed inputs laid out for the state's strands, one entry per input port (empty for
// those that are not fixed).
std::vector<PortPayload> fixed_payloads(const StepPlan& step, const SolverState& state);

// The step's inputs, one per input port: the fixed ones borrowed from `fixed` (made by
// fixed_payloads, which must outlive the result), the others laid out from the run. `estimating`:
// before any run, when no step has kept anything yet, so kept inputs stand in as the port's
// default. `apart`, when given, receives the rotation quantities, whose payloads are then left
// without values (lay_out_rotations writes them); otherwise the payloads hold them.
std::vector<PortPayload> step_payloads(const StepPlan& step, RunData& run,
                                       const std::vector<PortPayload>& fixed, bool estimating,
                                       std::vector<RotationInput>* apart = nullptr);

}  // namespace sim
}  // namespace quillmere
