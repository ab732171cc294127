// A small tagged value: empty, an integer, a 3D vector, or a pointer. Node definitions use it for
// port defaults, minima and maxima; contexts use it for the node instance's user data.
#pragma once

#include "xsi/math.h"

namespace XSI {

class CValue {
 public:
  enum class Kind { Empty, Integer, Vector3, Pointer };

  CValue() = default;
  CValue(int value) : kind_(Kind::Integer), integer_(value) {}             // NOLINT
  CValue(const MATH::CVector3f& value) : kind_(Kind::Vector3), vector_(value) {}  // NOLINT
  CValue(void* value) : kind_(Kind::Pointer), pointer_(value) {}           // NOLINT
  // A pointer the host hands to `release` when the node instance that holds it as user data
  // goes away (unless a callback replaced the user data before).
  using ReleaseFunction = void (*)(void*);
  CValue(void* value, ReleaseFunction release)
      : kind_(Kind::Pointer), pointer_(value), release_(release) {}

  Kind GetKind() const { return kind_; }
  bool IsEmpty() const { return kind_ == Kind::Empty; }

  // The pointer held, or null for any other kind.
  operator void*() const { return kind_ == Kind::Pointer ? pointer_ : nullptr; }  // NOLINT
  int GetInteger() const { return kind_ == Kind::Integer ? integer_ : 0; }
  MATH::CVector3f GetVector3() const { return kind_ == Kind::Vector3 ? vector_ : MATH::CVector3f{}; }
  ReleaseFunction GetReleaseFunction() const { return kind_ == Kind::Pointer ? release_ : nullptr; }

 private:
  Kind kind_ = Kind::Empty;
  int integer_ = 0;
  MATH::CVector3f vector_{};
  void* pointer_ = nullptr;
  ReleaseFunction release_ = nullptr;
};

}  // namespace XSI
