// The element type behind each data type code the gather node copies.
#pragma once

#include "xsi/xsi.h"

namespace quillmere {
namespace attribute_gather {

template <class T>
struct Element {
  using type = T;
};

// Calls f(Element<T>{}) with the element type of data type `type`: booleans, 32-bit integers,
// floats, the vector, quaternion, matrix and colour records, rotations and shapes. Returns false,
// calling nothing, for any other code (custom data, strings, masks, unknown codes).
template <class F>
bool visit_element_type(XSI::ULONG type, F&& f) {
  using XSI::DataType;
  namespace M = XSI::MATH;
  switch (static_cast<DataType>(type)) {
    case DataType::Boolean: f(Element<bool>{}); return true;
    case DataType::Integer: f(Element<XSI::LONG>{}); return true;
    case DataType::Float: f(Element<float>{}); return true;
    case DataType::Vector2: f(Element<M::CVector2f>{}); return true;
    case DataType::Vector3: f(Element<M::CVector3f>{}); return true;
    case DataType::Vector4: f(Element<M::CVector4f>{}); return true;
    case DataType::Quaternion: f(Element<M::CQuaternionf>{}); return true;
    case DataType::Matrix3: f(Element<M::CMatrix3f>{}); return true;
    case DataType::Matrix4: f(Element<M::CMatrix4f>{}); return true;
    case DataType::Color: f(Element<M::CColor4f>{}); return true;
    case DataType::Rotation: f(Element<M::CRotationf>{}); return true;
    case DataType::Shape: f(Element<XSI::CShape>{}); return true;
    default: return false;
  }
}

}  // namespace attribute_gather
}  // namespace quillmere
