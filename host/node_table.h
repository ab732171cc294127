// A node's identity and port table as plain data: no host object is needed to read it, so the
// plug-in registers it and the tests and benchmarks take port ids and defaults from it.
#pragma once

#include <cstddef>

#include "xsi/codes.h"

namespace quillmere {

// Shared by every plug-in of the toolkit.
inline constexpr const char* kAuthor = "Tervalon";
inline constexpr int kNodeColor[3] = {154, 188, 102};
inline constexpr XSI::ULONG kPortGroup = 100;

// A port default as the definition gives it: empty, an integer (also for float and boolean
// ports; the host converts it) or a 3D vector.
struct PortDefault {
  enum class Kind { Empty, Integer, Vector3 };
  Kind kind = Kind::Empty;
  int integer = 0;
  float x = 0.0f, y = 0.0f, z = 0.0f;
};
constexpr PortDefault no_default() { return {}; }
constexpr PortDefault integer_default(int value) {
  return {PortDefault::Kind::Integer, value, 0.0f, 0.0f, 0.0f};
}
constexpr PortDefault vector3_default(float x, float y, float z) {
  return {PortDefault::Kind::Vector3, 0, x, y, z};
}

// Type, structure and context constraint ids; -1 is none.
struct Constraints {
  XSI::LONG type = XSI::kNoConstraint;
  XSI::LONG structure = XSI::kNoConstraint;
  XSI::LONG context = XSI::kNoConstraint;
};

struct InputPort {
  XSI::ULONG id;
  const char* display_name;
  const char* script_name;
  XSI::DataType type;
  XSI::Structure structure;
  XSI::ContextType context;
  PortDefault default_value;
  Constraints constraints;
};

struct OutputPort {
  XSI::ULONG id;
  const char* display_name;
  const char* script_name;
  XSI::DataType type;
  XSI::Structure structure;
  XSI::ContextType context;
  Constraints constraints;
};

struct CustomType {
  const char* name;
  const char* display_name;
  const char* description;
  int red, green, blue;
};

// How inputs are added: with empty minimum and maximum values, or with the form that takes none.
enum class InputForm { WithMinMax, WithoutMinMax };

template <class T>
struct Table {
  const T* items = nullptr;
  std::size_t count = 0;
  template <std::size_t N>
  constexpr Table(const T (&array)[N]) : items(array), count(N) {}  // NOLINT
  constexpr Table() = default;
  constexpr const T* begin() const { return items; }
  constexpr const T* end() const { return items + count; }
};

// Everything that tells one plug-in and its node apart.
struct NodeTable {
  const char* plugin_name;
  int version_major;
  int version_minor;
  const char* node_name;
  const char* display_name;
  const char* category;
  bool multi_threaded;             // false: the threading model is never set
  const CustomType* custom_type;   // null: none declared
  InputForm input_form;
  Table<InputPort> inputs;
  Table<OutputPort> outputs;
};

// The default of input `id` in `table`; empty when the table has no such input.
constexpr PortDefault default_of(const NodeTable& table, XSI::ULONG id) {
  for (const InputPort& p : table.inputs) {
    if (p.id == id) return p.default_value;
  }
  return no_default();
}

}  // namespace quillmere
