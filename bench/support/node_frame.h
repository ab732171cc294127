// Running a built plug-in's callbacks on hand-built evaluation frames, without the host program's
// case reading: the plug-in looked up by name, and input ports over data the benchmark owns.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/vec3.h"
#include "xsi/host_frame.h"
#include "xsi/xsi.h"

namespace quillmere {
namespace bench {

using NodeCallback = XSI::CStatus (*)(XSI::ICENodeContext&);

// A callback exported by build/plugins/<library>; the library stays loaded. Throws when the
// library or the callback is missing.
inline NodeCallback node_callback(const std::string& library, const std::string& name) {
  const std::string path = std::string(QUILLMERE_PLUGIN_DIR) + "/" + library;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(dlerror());
  auto callback = reinterpret_cast<NodeCallback>(dlsym(handle, name.c_str()));
  if (callback == nullptr) throw std::runtime_error(library + " does not export " + name);
  return callback;
}

// A per-point array input: `count` sub-arrays over `values`, delimited by `offsets`.
inline XSI::host::InputPortData array_port(XSI::ULONG id, XSI::DataType type, XSI::ULONG count,
                                           const void* values, const XSI::ULONG* offsets) {
  XSI::host::InputPortData port;
  port.id = id;
  port.info = {XSI::code(type), XSI::code(XSI::Structure::Array),
               XSI::code(XSI::ContextType::PerPoint)};
  port.has_data = true;
  port.count = count;
  port.values = values;
  port.offsets = offsets;
  return port;
}

// A single-valued input whose one value every element reads.
inline XSI::host::InputPortData constant_port(XSI::ULONG id, XSI::DataType type,
                                              const void* value) {
  XSI::host::InputPortData port;
  port.id = id;
  port.info = {XSI::code(type), XSI::code(XSI::Structure::Single),
               XSI::code(XSI::ContextType::PerPoint)};
  port.has_data = true;
  port.constant = true;
  port.count = 1;
  port.values = value;
  return port;
}

// A frame over `ports` for the calls of one node instance (whose user data is `user_data`) on
// the elements `indices`. Callers set the evaluated output and its column before each call.
template <std::size_t N>
XSI::host::EvaluationFrame node_frame(const XSI::host::InputPortData (&ports)[N],
                                      const XSI::ULONG* indices, XSI::ULONG index_count,
                                      XSI::CValue& user_data) {
  XSI::host::EvaluationFrame frame;
  frame.inputs = ports;
  frame.input_count = static_cast<XSI::ULONG>(N);
  frame.indices = indices;
  frame.index_count = index_count;
  frame.user_data = &user_data;
  return frame;
}

// Calls `callback` on `frame` once per benchmark iteration.
inline void time_calls(benchmark::State& state, NodeCallback callback,
                       XSI::host::EvaluationFrame& frame) {
  for (auto _ : state) {
    XSI::ICENodeContext context(frame);
    callback(context);
    benchmark::ClobberMemory();
  }
}

// Whether sub-array `element` of a 3D vector output holds exactly `expected`, bit for bit.
inline bool holds_points(const XSI::host::OutputColumn& column, XSI::ULONG element,
                         const std::vector<Vec3f>& expected) {
  if (column.size(element) != expected.size()) return false;
  const auto* out = static_cast<const XSI::MATH::CVector3f*>(column.data(element));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!(out[i].x == expected[i].x && out[i].y == expected[i].y && out[i].z == expected[i].z)) {
      return false;
    }
  }
  return true;
}

}  // namespace bench
}  // namespace quillmere
