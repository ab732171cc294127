// The shape of the data a graph binding carries (type, one value or an array per strand, per
// strand or one for the whole evaluation), with the SDK codes it is compared against.
#pragma once

#include "xsi/codes.h"
#include "xsi/host_frame.h"

namespace quillmere {
namespace sim {

inline constexpr XSI::ULONG kBoolean = XSI::code(XSI::DataType::Boolean);
inline constexpr XSI::ULONG kInteger = XSI::code(XSI::DataType::Integer);
inline constexpr XSI::ULONG kFloat = XSI::code(XSI::DataType::Float);
inline constexpr XSI::ULONG kVector3 = XSI::code(XSI::DataType::Vector3);
inline constexpr XSI::ULONG kRotation = XSI::code(XSI::DataType::Rotation);
inline constexpr XSI::ULONG kSingle = XSI::code(XSI::Structure::Single);
inline constexpr XSI::ULONG kArray = XSI::code(XSI::Structure::Array);
inline constexpr XSI::ULONG kAnyStructure = XSI::code(XSI::Structure::Any);
inline constexpr XSI::ULONG kSingletonContext = XSI::code(XSI::ContextType::Singleton);
inline constexpr XSI::ULONG kPerPoint = XSI::code(XSI::ContextType::PerPoint);

// The kinds of data a binding can carry, as the host would report them.
struct DataShape {
  XSI::ULONG type = 0;
  bool array = false;
  bool singleton = false;
};

// The port information the host hands over with data of this shape.
inline XSI::host::PortInfo port_info(const DataShape& s) {
  return {s.type, s.array ? kArray : kSingle, s.singleton ? kSingletonContext : kPerPoint};
}

}  // namespace sim
}  // namespace quillmere
