/*
 * Answers a node's queries during one evaluation by reading the host's frame: user data, port
 * info, thread indices, and handles for index sets and for input and output data arrays. Every
 * acquire call marks its handle acquired and bumps the frame's open count before any check, so
 * even a failed acquire must be paired with its release. A release zeroes the handle and
 * decrements the count. Input handles point straight at the port's data, while output handles
 * point at the frame's output column; GetSubArray reads that column's sub-arrays and
 * ResizeSubArray grows them.
 */
#include "xsi/node_context.h"

#include "xsi/host_frame.h"

namespace XSI {
namespace {

bool is_array_structure(ULONG s) { return s == code(Structure::Array); }

// Type and constant flag are copied even when the port has no data; then count, values and offsets
// keep the zeros of the handle both callers reset just before.
void fill_input(ArrayHandle& out, const host::InputPortData& port) {
  out.type = port.info.type;
  out.constant = port.constant;
  if (port.has_data) {
    out.count = port.count;
    out.values = port.values;
    out.offsets = port.offsets;
  }
}

}  // namespace

CValue Context::GetUserData() const {
  // Without a user-data slot in the frame the empty value is returned, and PutUserData fails.
  return frame_->user_data ? *frame_->user_data : CValue();
}

CStatus Context::PutUserData(const CValue& value) {
  if (frame_->user_data == nullptr) return CStatus::Fail;
  *frame_->user_data = value;
  return CStatus::OK;
}

ULONG ICENodeContext::GetEvaluatedOutputPortID() const { return frame_->evaluated_output; }

CStatus ICENodeContext::GetPortInfo(ULONG port, ULONG& type, ULONG& structure, ULONG& context,
                                    ULONG instance) const {
  const host::InputPortData* p = frame_->find_input(port, instance);
  if (p == nullptr) return CStatus::Fail;
  type = p->info.type;
  structure = p->info.structure;
  context = p->info.context;
  return CStatus::OK;
}

ULONG ICENodeContext::GetEvaluationThreadCount() const { return frame_->thread_count; }
ULONG ICENodeContext::GetCurrentThreadIndex() const { return frame_->thread_index; }

CStatus ICENodeContext::AcquireIndexSet(IndexSetHandle& out) {
  out = IndexSetHandle{frame_->indices, frame_->index_count, true};
  // A frame without an index list yields an empty set rather than a count pointing at nothing.
  if (out.list == nullptr) out.count = 0;
  ++frame_->open_index_sets;
  return CStatus::OK;
}

CStatus ICENodeContext::AcquireIndexSetFromPort(ULONG port, ULONG instance, IndexSetHandle& out) {
  out = IndexSetHandle{};
  const host::InputPortData* p = frame_->find_input(port, instance);
  // Marked acquired and counted before the port lookup, so a failed call still needs
  // ReleaseIndexSet to balance open_index_sets.
  out.acquired = true;
  ++frame_->open_index_sets;
  if (p == nullptr) return CStatus::Fail;
  // The set carries only the port's element count; its list stays null from the reset above.
  out.count = p->has_data ? p->count : 0;
  return CStatus::OK;
}

void ICENodeContext::ReleaseIndexSet(IndexSetHandle& set) {
  // Releasing an unacquired or already released handle does nothing, so a double release cannot
  // drive the count below its acquires.
  if (!set.acquired) return;
  set = IndexSetHandle{};
  --frame_->open_index_sets;
}

CStatus ICENodeContext::AcquireInputDataArray(ArrayHandle& out, ULONG type, ULONG port,
                                              ULONG instance) {
  out = ArrayHandle{};
  out.acquired = true;
  out.type = type;
  ++frame_->open_arrays;
  const host::InputPortData* p = frame_->find_input(port, instance);
  // A port registered with array structure is refused here; AcquireInputDataArray2D takes it
  // instead. The type must match exactly.
  if (p == nullptr || p->info.type != type || is_array_structure(p->info.structure))
    return CStatus::Fail;
  fill_input(out, *p);
  return CStatus::OK;
}

CStatus ICENodeContext::AcquireInputDataArray2D(ArrayHandle& out, ULONG type, ULONG port,
                                                ULONG instance) {
  out = ArrayHandle{};
  out.acquired = true;
  out.type = type;
  out.two_d = true;
  ++frame_->open_arrays;
  const host::InputPortData* p = frame_->find_input(port, instance);
  if (p == nullptr || p->info.type != type || !is_array_structure(p->info.structure))
    return CStatus::Fail;
  fill_input(out, *p);
  return CStatus::OK;
}

CStatus ICENodeContext::AcquireOutputDataArray(ArrayHandle& out, ULONG type) {
  out = ArrayHandle{};
  out.acquired = true;
  out.type = type;
  out.output = true;
  ++frame_->open_arrays;
  host::OutputColumn* column = frame_->output;
  if (column == nullptr || column->type() != type ||
      is_array_structure(column->structure()))
    return CStatus::Fail;
  out.column = column;
  out.count = column->element_count();
  // Only single columns have one flat value block; the 2D variant below leaves values null and
  // reaches data through GetSubArray.
  out.values = column->single_values();
  return CStatus::OK;
}

CStatus ICENodeContext::AcquireOutputDataArray2D(ArrayHandle& out, ULONG type) {
  out = ArrayHandle{};
  out.acquired = true;
  out.type = type;
  out.output = true;
  out.two_d = true;
  ++frame_->open_arrays;
  host::OutputColumn* column = frame_->output;
  if (column == nullptr || column->type() != type || !is_array_structure(column->structure()))
    return CStatus::Fail;
  out.column = column;
  out.count = column->element_count();
  return CStatus::OK;
}

void ICENodeContext::ReleaseDataArray(ArrayHandle& array) {
  if (!array.acquired) return;
  array = ArrayHandle{};
  --frame_->open_arrays;
}

SubArrayView ICENodeContext::GetSubArray(const ArrayHandle& array, ULONG element) const {
  if (!array.two_d || array.count == 0) return {};
  if (array.output) {
    if (array.column == nullptr || element >= array.column->element_count()) return {};
    return {array.column->data(element), array.column->size(element), 0};
  }
  // A constant input has one sub-array shared by every element, so element 0 is read whatever was
  // asked.
  if (array.constant) element = 0;
  if (element >= array.count || array.offsets == nullptr) return {};
  const ULONG begin = array.offsets[element];
  // Sub-array e spans from offsets[e] to offsets[e + 1], so offsets needs count + 1 entries; e.g.
  // offsets {0, 3, 5} give element 1 begin 3 and size 2.
  const ULONG size = array.offsets[element + 1] - begin;
  if (array.type == code(DataType::Boolean)) {
    const auto* words = static_cast<const std::uint32_t*>(array.values);
    // Booleans are packed 32 to a word, so the view starts at the word holding the first bit plus
    // a bit offset: begin 70 gives word 2, bit 6.
    return {words + begin / 32u, size, begin % 32u};
  }
  if (array.type == code(DataType::Custom) || array.type == code(DataType::String)) {
    // Custom and string entries are ByteRun records, so the start is stepped in whole records.
    return {static_cast<const host::ByteRun*>(array.values) + begin, size, 0};
  }
  const auto* bytes = static_cast<const unsigned char*>(array.values);
  // Other types are fixed-size entries, so the start lies entry_size bytes times begin into the
  // block.
  return {bytes + host::entry_size(array.type) * begin, size, 0};
}

void* ICENodeContext::ResizeSubArray(ArrayHandle& array, ULONG element, ULONG n) {
  // Only a 2D output handle can grow; input handles and single outputs get null.
  if (!array.output || !array.two_d || array.column == nullptr) return nullptr;
  return array.column->resize(element, n);
}

}  // namespace XSI
