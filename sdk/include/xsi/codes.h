// Numeric codes that node definitions and evaluation contexts exchange with the host.
#pragma once

#include <cstdint>

namespace XSI {

using ULONG = std::uint32_t;
using LONG = std::int32_t;

// Data type of a port. Single bits name one type; a port may accept a mask of them.
enum class DataType : ULONG {
  Boolean = 1,
  Integer = 2,
  Float = 4,
  Vector2 = 8,
  Vector3 = 16,
  Vector4 = 32,
  Quaternion = 64,
  Matrix3 = 128,
  Matrix4 = 256,
  Color = 512,
  Rotation = 16384,
  Shape = 32768,
  Custom = 65536,
  String = 131072,
  // Any of boolean to colour, or rotation.
  AnyPlain = 17407,
};

// Structure of a port: one value per element, an array per element, or either.
enum class Structure : ULONG {
  Single = 1,
  Array = 2,
  Any = 3,
};

// Evaluation context of a port. Single bits name one context; 3, 14 and 63 are masks.
enum class ContextType : ULONG {
  Singleton = 1,
  PerPoint = 2,
  PerEdge = 4,
  PerPolygon = 8,
  SingletonOrPerPoint = 3,
  Component = 14,  // per point, edge or polygon
  Any = 63,
};

// Threading model a definition may request; a definition that never sets one gets the host's.
enum class ThreadingModel : ULONG {
  MultiThreaded = 1,
};

// Severity of a logged message.
enum class Severity : ULONG {
  Warning = 4,
  Info = 8,
  Verbose = 16,
};

// Constraint id meaning "no constraint".
constexpr LONG kNoConstraint = -1;

constexpr ULONG code(DataType t) { return static_cast<ULONG>(t); }
constexpr ULONG code(Structure s) { return static_cast<ULONG>(s); }
constexpr ULONG code(ContextType c) { return static_cast<ULONG>(c); }
constexpr ULONG code(Severity s) { return static_cast<ULONG>(s); }
constexpr ULONG code(ThreadingModel m) { return static_cast<ULONG>(m); }

// True when `t` names exactly one data type (one bit set).
constexpr bool is_single_type(ULONG t) { return t != 0 && (t & (t - 1)) == 0; }

}  // namespace XSI
