// The evaluation frame shared by every node's _Evaluate callback: the guard that keeps exceptions
// out of the host, port structure checks, the warning log, and the walk of a strand node's
// "Result" evaluation (check, fall back, acquire, per element copy in, kernel, copy out, or pass
// through).
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "common/vec3.h"
#include "host/point_copy.h"
#include "xsi/xsi.h"

namespace quillmere {

// Logs a warning (severity 4) or an information (severity 8) to the host's log.
void log_warning(const XSI::CString& message);
void log_info(const XSI::CString& message);

// The resolved structure code of an input port, 0 when the host does not know the port.
XSI::ULONG structure_of(const XSI::ICENodeContext& context, XSI::ULONG port);
inline bool is_array(const XSI::ICENodeContext& context, XSI::ULONG port) {
  return structure_of(context, port) == XSI::code(XSI::Structure::Array);
}

// An input that must be an array, and the warning logged when it is not (none when null).
struct ArrayCheck {
  XSI::ULONG port;
  const char* message = nullptr;
};

// Runs every check in order, logging the warning of each input that is not an array (so one
// call may log several). True when all of them are arrays.
template <std::size_t N>
bool check_arrays(const XSI::ICENodeContext& context, const ArrayCheck (&checks)[N]) {
  bool all = true;
  for (const ArrayCheck& check : checks) {
    if (!is_array(context, check.port)) {
      if (check.message != nullptr) log_warning(check.message);
      all = false;
    }
  }
  return all;
}

// Fallback output of the strand nodes: every element's input strand copied to the evaluated
// output, or one point (0, 0, 0) per element when the strand port is not an array.
void write_strand_fallback(XSI::ICENodeContext& context, XSI::ULONG strand_port);

// The arrays every strand node's "Result" evaluation holds: the output, the strand input and the
// call's elements. The node's own inputs are acquired between the strands and the index set.
struct StrandBatch {
  XSI::OutputArray2D<XSI::MATH::CVector3f>& result;
  XSI::InputArray2D<XSI::MATH::CVector3f>& strands;
  XSI::IndexSet& indices;
};

// A strand node's "Result" evaluation handed over a whole call at once: when every check passes,
// acquires the output, the strands, then `Inputs` (built from the context), then the index set,
// and calls `batch(StrandBatch&, Inputs&)`; otherwise calls `fallback()`. For nodes that process
// several elements together or keep state across them.
template <class Inputs, std::size_t N, class Batch, class Fallback>
void evaluate_strand_batch(XSI::ICENodeContext& context, XSI::ULONG strand_port,
                           const ArrayCheck (&checks)[N], Batch&& batch, Fallback&& fallback) {
  if (!check_arrays(context, checks)) {
    fallback();
    return;
  }
  XSI::OutputArray2D<XSI::MATH::CVector3f> result(context);
  XSI::InputArray2D<XSI::MATH::CVector3f> strands(context, strand_port);
  Inputs inputs(context);
  XSI::IndexSet indices(context);
  StrandBatch arrays{result, strands, indices};
  batch(arrays, inputs);
}

// The same with the strand fallback when a check fails.
template <class Inputs, std::size_t N, class Batch>
void evaluate_strand_batch(XSI::ICENodeContext& context, XSI::ULONG strand_port,
                           const ArrayCheck (&checks)[N], Batch&& batch) {
  evaluate_strand_batch<Inputs>(context, strand_port, checks, batch,
                                [&] { write_strand_fallback(context, strand_port); });
}

// The element walk of a node that solves its accepted strands together: every element's output is
// sized to its strand; an element `element.accepts(e, n)` refuses, or whose output could not be
// sized, is passed through, and the others go to `take(e, in, out)` in index-set order.
template <class Element, class Take>
void gather_strands(StrandBatch& batch, Element& element, Take&& take) {
  for (XSI::ULONG e : batch.indices) {
    const XSI::Span<const XSI::MATH::CVector3f> in = batch.strands[e];
    const XSI::ULONG n = in.size();
    const XSI::Span<XSI::MATH::CVector3f> out = batch.result.Resize(e, n);
    if (!element.accepts(e, n) || out.size() < n) {
      pass_through(in, out);
      continue;
    }
    take(e, in, out);
  }
}

// The element walk of a node whose kernel solves many strands at once (SIMD lanes): every
// accepted element becomes `element.lane(e, in, out)`, and `solve(lanes, count)` gets them all in
// index-set order; refused elements are passed through as in gather_strands.
template <class Element, std::size_t N, class Solve>
void evaluate_strand_lanes(XSI::ICENodeContext& context, XSI::ULONG strand_port,
                           const ArrayCheck (&checks)[N], Solve&& solve) {
  evaluate_strand_batch<Element>(
      context, strand_port, checks, [&solve](StrandBatch& batch, Element& element) {
        using Lane = decltype(element.lane(0, {}, {}));
        static_assert(std::is_trivially_destructible_v<Lane>, "lanes are freed without destruction");
        // Each lane is built where it stays: one assembled on the stack and copied in whole would
        // wait on its own narrow stores (a store-forwarding stall per strand).
        struct Storage {
          std::size_t capacity;
          Lane* lanes = std::allocator<Lane>().allocate(capacity);
          ~Storage() { std::allocator<Lane>().deallocate(lanes, capacity); }
        } storage{batch.indices.GetCount()};
        std::size_t count = 0;
        gather_strands(batch, element, [&](XSI::ULONG e, auto in, auto out) {
          new (storage.lanes + count) Lane(element.lane(e, in, out));
          ++count;
        });
        solve(storage.lanes, count);
      });
}

// The element walk of a strand node's "Result" evaluation. `Element` is built from the context
// (it acquires the node's inputs and keeps its scratch) and answers, per element e of n points:
//   bool accepts(XSI::ULONG e, XSI::ULONG n): false passes the strand through unchanged;
//   const std::vector<Vec3f>& solve(XSI::ULONG e, std::vector<Vec3f>& points): the solved
//     strand, from the element's points copied in; its first n points are copied out.
template <class Element, std::size_t N>
void evaluate_strands(XSI::ICENodeContext& context, XSI::ULONG strand_port,
                      const ArrayCheck (&checks)[N]) {
  evaluate_strand_batch<Element>(
      context, strand_port, checks, [](StrandBatch& batch, Element& element) {
        std::vector<Vec3f> points;
        for (XSI::ULONG e : batch.indices) {
          const XSI::Span<const XSI::MATH::CVector3f> in = batch.strands[e];
          const XSI::ULONG n = in.size();
          const XSI::Span<XSI::MATH::CVector3f> out = batch.result.Resize(e, n);
          if (!element.accepts(e, n)) {
            pass_through(in, out);
            continue;
          }
          copy_points(in, points);
          write_points(element.solve(e, points), out);
        }
      });
}

// Runs an evaluation body so that nothing escapes into the host: an exception is logged as a
// warning naming the node, and the callback returns a failed status so the host can tell. A
// node's own input rejections return normally from the body and stay a success.
template <class Body>
XSI::CStatus evaluate_guarded(const char* node_name, XSI::ICENodeContext& context,
                              Body&& body) noexcept {
  try {
    body(context);
    return XSI::CStatus::OK;
  } catch (const std::exception& e) {
    try {
      log_warning(XSI::CString(node_name) + ": evaluation stopped: " + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      log_warning(XSI::CString(node_name) + ": evaluation stopped.");
    } catch (...) {
    }
  }
  return XSI::CStatus::Fail;
}

}  // namespace quillmere
