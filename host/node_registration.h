// The plug-in side of the host contract that every node library compiles in: its identity and
// port table as plain data, the load and unload entry points, and the registration sequence that
// turns the table into a node definition.
//
// A node library declares one `NodeTable` and writes QUILLMERE_PLUGIN(table); it then exports
// XSILoadPlugin and XSIUnloadPlugin beside its own evaluation callbacks.
#pragma once

#include <cstddef>

#include "xsi/xsi.h"

#define QUILLMERE_EXPORT extern "C" __attribute__((visibility("default")))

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
  const T* begin() const { return items; }
  const T* end() const { return items + count; }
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

// Builds the node definition from the table and registers it: create, colour, threading model or
// custom type, port group, inputs and outputs in table order (each step's status handed to
// AssertSucceeded, registration going on regardless), register, category. Returns success.
XSI::CStatus register_node(XSI::PluginRegistrar& registrar, const NodeTable& table);

// Author, name and version, then register_node. Returns success whatever happened.
XSI::CStatus load_plugin(XSI::PluginRegistrar& registrar, const NodeTable& table);

// Logs "<plug-in name> has been unloaded." at verbose severity; frees nothing.
XSI::CStatus unload_plugin(const XSI::PluginRegistrar& registrar);

}  // namespace quillmere

// The two plug-in entry points of a node library.
#define QUILLMERE_PLUGIN(table)                                                            \
  QUILLMERE_EXPORT XSI::CStatus XSILoadPlugin(XSI::PluginRegistrar& registrar) {          \
    return quillmere::load_plugin(registrar, table);                                      \
  }                                                                                       \
  QUILLMERE_EXPORT XSI::CStatus XSIUnloadPlugin(const XSI::PluginRegistrar& registrar) { \
    return quillmere::unload_plugin(registrar);                                           \
  }
