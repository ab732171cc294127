// The evaluation context a node's callbacks receive, with the host's low-level data operations.
// Nodes normally use the scoped typed access of xsi/data_arrays.h, which acquires in its
// constructor and releases in its destructor.
#pragma once

#include <cstdint>

#include "xsi/codes.h"
#include "xsi/status.h"
#include "xsi/value.h"

namespace XSI {

namespace host {
struct EvaluationFrame;
class OutputColumn;
}  // namespace host

// An acquired index set: an explicit list, or the range [0, count) when `list` is null.
struct IndexSetHandle {
  const ULONG* list = nullptr;
  ULONG count = 0;
  bool acquired = false;
  ULONG operator[](ULONG i) const { return list ? list[i] : i; }
};

// An acquired data array. Input arrays point at host storage that nodes must never write.
struct ArrayHandle {
  ULONG type = 0;
  bool two_d = false;
  bool output = false;
  bool constant = false;
  ULONG count = 0;  // entries (single) or sub-arrays (array); 0 when the port carries no data
  const void* values = nullptr;
  const ULONG* offsets = nullptr;
  host::OutputColumn* column = nullptr;
  bool acquired = false;
};

// One sub-array of a 2D array: its storage and length. Booleans are bits starting at `first_bit`
// of the 32-bit word at `data`.
struct SubArrayView {
  const void* data = nullptr;
  ULONG size = 0;
  ULONG first_bit = 0;
};

class Context {
 public:
  explicit Context(host::EvaluationFrame& frame) : frame_(&frame) {}

  // The node instance's user data: empty until a callback puts a value.
  CValue GetUserData() const;
  CStatus PutUserData(const CValue& value);

 protected:
  host::EvaluationFrame* frame_;
};

class ICENodeContext : public Context {
 public:
  explicit ICENodeContext(host::EvaluationFrame& frame) : Context(frame) {}

  ULONG GetEvaluatedOutputPortID() const;
  // The resolved type, structure and context of an input port; fails for an unknown port.
  CStatus GetPortInfo(ULONG port, ULONG& type, ULONG& structure, ULONG& context,
                      ULONG instance = 0) const;
  ULONG GetEvaluationThreadCount() const;
  // Below GetEvaluationThreadCount().
  ULONG GetCurrentThreadIndex() const;

  CStatus AcquireIndexSet(IndexSetHandle& out);
  // Every element index of an input port: 0 to its element count - 1.
  CStatus AcquireIndexSetFromPort(ULONG port, ULONG instance, IndexSetHandle& out);
  void ReleaseIndexSet(IndexSetHandle& set);

  // Each fails, leaving `out` empty (count 0), for an unknown port, a type other than the port's
  // resolved type, or a structure other than the form asked for.
  CStatus AcquireInputDataArray(ArrayHandle& out, ULONG type, ULONG port, ULONG instance = 0);
  CStatus AcquireInputDataArray2D(ArrayHandle& out, ULONG type, ULONG port, ULONG instance = 0);
  CStatus AcquireOutputDataArray(ArrayHandle& out, ULONG type);
  CStatus AcquireOutputDataArray2D(ArrayHandle& out, ULONG type);
  void ReleaseDataArray(ArrayHandle& array);

  // A sub-array of a 2D array: sub-array 0 when the array is constant, an empty one for an element
  // beyond the array or a port without data.
  SubArrayView GetSubArray(const ArrayHandle& array, ULONG element) const;
  // Sets an output sub-array to length n (new entries zero) and returns its storage; null for an
  // input array, an element beyond the output, or custom data and strings.
  void* ResizeSubArray(ArrayHandle& array, ULONG element, ULONG n);
};

}  // namespace XSI
