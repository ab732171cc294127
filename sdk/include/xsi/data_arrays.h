// Scoped, typed access to the host's data arrays and index sets. Each object acquires in its
// constructor and releases in its destructor, so a node cannot forget a release. Reads never go
// outside an array: a constant array reads entry 0 (or sub-array 0), and an index beyond the data,
// or a port without data, reads as a zero value (or an empty sub-array).
#pragma once

#include <cstdint>

#include "xsi/codes.h"
#include "xsi/math.h"
#include "xsi/node_context.h"
#include "xsi/rotation.h"

namespace XSI {

// The data type code of an element type.
template <class T>
struct TypeCode;
template <> struct TypeCode<bool> { static constexpr DataType value = DataType::Boolean; };
template <> struct TypeCode<LONG> { static constexpr DataType value = DataType::Integer; };
template <> struct TypeCode<float> { static constexpr DataType value = DataType::Float; };
template <> struct TypeCode<MATH::CVector2f> { static constexpr DataType value = DataType::Vector2; };
template <> struct TypeCode<MATH::CVector3f> { static constexpr DataType value = DataType::Vector3; };
template <> struct TypeCode<MATH::CVector4f> { static constexpr DataType value = DataType::Vector4; };
template <> struct TypeCode<MATH::CQuaternionf> { static constexpr DataType value = DataType::Quaternion; };
template <> struct TypeCode<MATH::CMatrix3f> { static constexpr DataType value = DataType::Matrix3; };
template <> struct TypeCode<MATH::CMatrix4f> { static constexpr DataType value = DataType::Matrix4; };
template <> struct TypeCode<MATH::CColor4f> { static constexpr DataType value = DataType::Color; };
template <> struct TypeCode<MATH::CRotationf> { static constexpr DataType value = DataType::Rotation; };
template <> struct TypeCode<CShape> { static constexpr DataType value = DataType::Shape; };

// A contiguous run of values.
template <class T>
class Span {
 public:
  Span() = default;
  Span(T* data, ULONG size) : data_(data), size_(data ? size : 0) {}
  T* data() const { return data_; }
  ULONG size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](ULONG i) const { return data_[i]; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }

 private:
  T* data_ = nullptr;
  ULONG size_ = 0;
};

// A run of booleans stored as bits, least significant bit first.
class ConstBitSpan {
 public:
  ConstBitSpan() = default;
  ConstBitSpan(const std::uint32_t* words, ULONG first_bit, ULONG size)
      : words_(words), first_(first_bit), size_(words ? size : 0) {}
  ULONG size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool operator[](ULONG i) const {
    const ULONG bit = first_ + i;
    return (words_[bit >> 5] >> (bit & 31u)) & 1u;
  }

 private:
  const std::uint32_t* words_ = nullptr;
  ULONG first_ = 0;
  ULONG size_ = 0;
};

class BitSpan {
 public:
  BitSpan() = default;
  BitSpan(std::uint32_t* words, ULONG size) : words_(words), size_(words ? size : 0) {}
  ULONG size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool operator[](ULONG i) const { return (words_[i >> 5] >> (i & 31u)) & 1u; }
  // Atomic on its word, so calls on different elements whose bits share a word (one boolean per
  // element, evaluated in batches on several threads) never lose each other's writes.
  void Set(ULONG i, bool value) {
    const std::uint32_t mask = 1u << (i & 31u);
    if (value) {
      __atomic_fetch_or(&words_[i >> 5], mask, __ATOMIC_RELAXED);
    } else {
      __atomic_fetch_and(&words_[i >> 5], ~mask, __ATOMIC_RELAXED);
    }
  }

 private:
  std::uint32_t* words_ = nullptr;
  ULONG size_ = 0;
};

// Owns one acquired array handle. Not copyable.
class ScopedArray {
 public:
  ScopedArray(ICENodeContext& context) : context_(context) {}  // NOLINT
  ~ScopedArray() { context_.ReleaseDataArray(handle_); }
  ScopedArray(const ScopedArray&) = delete;
  ScopedArray& operator=(const ScopedArray&) = delete;

  // True when the host handed the array over: the port exists with the asked type and form.
  bool IsValid() const { return handle_.acquired && status_.Succeeded(); }
  ULONG GetCount() const { return handle_.count; }
  bool IsConstant() const { return handle_.constant; }

 protected:
  ICENodeContext& context_;
  ArrayHandle handle_;
  CStatus status_ = CStatus::Fail;
};

// A single-valued input: one value per element.
template <class T>
class InputArray : public ScopedArray {
 public:
  InputArray(ICENodeContext& context, ULONG port, ULONG instance = 0) : ScopedArray(context) {
    status_ = context.AcquireInputDataArray(handle_, code(TypeCode<T>::value), port, instance);
  }
  // The value at `index`: entry 0 when constant, a zero value beyond the data.
  T operator[](ULONG index) const {
    const T* values = static_cast<const T*>(handle_.values);
    if (handle_.count == 0 || values == nullptr) return T{};
    if (handle_.constant) return values[0];
    return index < handle_.count ? values[index] : T{};
  }
};

template <>
class InputArray<bool> : public ScopedArray {
 public:
  InputArray(ICENodeContext& context, ULONG port, ULONG instance = 0) : ScopedArray(context) {
    status_ = context.AcquireInputDataArray(handle_, code(DataType::Boolean), port, instance);
  }
  bool operator[](ULONG index) const {
    const auto* words = static_cast<const std::uint32_t*>(handle_.values);
    if (handle_.count == 0 || words == nullptr) return false;
    if (handle_.constant) index = 0;
    if (index >= handle_.count) return false;
    return (words[index >> 5] >> (index & 31u)) & 1u;
  }
};

// An array input: one sub-array per element.
template <class T>
class InputArray2D : public ScopedArray {
 public:
  InputArray2D(ICENodeContext& context, ULONG port, ULONG instance = 0) : ScopedArray(context) {
    status_ = context.AcquireInputDataArray2D(handle_, code(TypeCode<T>::value), port, instance);
  }
  // Read inline from the handle: sub-array 0 when constant, empty beyond the data.
  Span<const T> operator[](ULONG element) const {
    if (handle_.count == 0 || handle_.offsets == nullptr) return {};
    if (handle_.constant) element = 0;
    if (element >= handle_.count) return {};
    const ULONG begin = handle_.offsets[element];
    return {static_cast<const T*>(handle_.values) + begin, handle_.offsets[element + 1] - begin};
  }
};

template <>
class InputArray2D<bool> : public ScopedArray {
 public:
  InputArray2D(ICENodeContext& context, ULONG port, ULONG instance = 0) : ScopedArray(context) {
    status_ = context.AcquireInputDataArray2D(handle_, code(DataType::Boolean), port, instance);
  }
  ConstBitSpan operator[](ULONG element) const {
    if (handle_.count == 0 || handle_.offsets == nullptr) return {};
    if (handle_.constant) element = 0;
    if (element >= handle_.count) return {};
    const ULONG begin = handle_.offsets[element];
    const auto* words = static_cast<const std::uint32_t*>(handle_.values);
    return {words + begin / 32u, begin % 32u, handle_.offsets[element + 1] - begin};
  }
};

// The evaluated output, as an array per element.
template <class T>
class OutputArray2D : public ScopedArray {
 public:
  explicit OutputArray2D(ICENodeContext& context) : ScopedArray(context) {
    status_ = context.AcquireOutputDataArray2D(handle_, code(TypeCode<T>::value));
  }
  // Sets the element's sub-array to n entries (new ones zero) and returns it.
  Span<T> Resize(ULONG element, ULONG n) {
    return {static_cast<T*>(context_.ResizeSubArray(handle_, element, n)), n};
  }
  Span<T> operator[](ULONG element) const {
    const SubArrayView view = context_.GetSubArray(handle_, element);
    return {static_cast<T*>(const_cast<void*>(view.data)), view.size};
  }
};

template <>
class OutputArray2D<bool> : public ScopedArray {
 public:
  explicit OutputArray2D(ICENodeContext& context) : ScopedArray(context) {
    status_ = context.AcquireOutputDataArray2D(handle_, code(DataType::Boolean));
  }
  BitSpan Resize(ULONG element, ULONG n) {
    return {static_cast<std::uint32_t*>(context_.ResizeSubArray(handle_, element, n)), n};
  }
};

// The evaluated output in any data type, for code that only sizes it.
class UntypedOutputArray2D : public ScopedArray {
 public:
  UntypedOutputArray2D(ICENodeContext& context, ULONG type) : ScopedArray(context) {
    status_ = context.AcquireOutputDataArray2D(handle_, type);
  }
  void Resize(ULONG element, ULONG n) { context_.ResizeSubArray(handle_, element, n); }
};

// An input in any data type and form, acquired only to be held and released.
class UntypedInputArray : public ScopedArray {
 public:
  UntypedInputArray(ICENodeContext& context, ULONG type, ULONG port, bool two_d,
                    ULONG instance = 0)
      : ScopedArray(context) {
    status_ = two_d ? context.AcquireInputDataArray2D(handle_, type, port, instance)
                    : context.AcquireInputDataArray(handle_, type, port, instance);
  }
};

// The evaluated output, one value per element.
template <class T>
class OutputArray : public ScopedArray {
 public:
  explicit OutputArray(ICENodeContext& context) : ScopedArray(context) {
    status_ = context.AcquireOutputDataArray(handle_, code(TypeCode<T>::value));
  }
  Span<T> values() const {
    return {static_cast<T*>(const_cast<void*>(handle_.values)), handle_.count};
  }
};

template <>
class OutputArray<bool> : public ScopedArray {
 public:
  explicit OutputArray(ICENodeContext& context) : ScopedArray(context) {
    status_ = context.AcquireOutputDataArray(handle_, code(DataType::Boolean));
  }
  // One bit per element.
  BitSpan values() const {
    return {static_cast<std::uint32_t*>(const_cast<void*>(handle_.values)), handle_.count};
  }
};

// The call's index set, or every element index of an input port.
class IndexSet {
 public:
  explicit IndexSet(ICENodeContext& context) : context_(context) {
    context.AcquireIndexSet(handle_);
  }
  IndexSet(ICENodeContext& context, ULONG port, ULONG instance) : context_(context) {
    context.AcquireIndexSetFromPort(port, instance, handle_);
  }
  ~IndexSet() { context_.ReleaseIndexSet(handle_); }
  IndexSet(const IndexSet&) = delete;
  IndexSet& operator=(const IndexSet&) = delete;

  ULONG GetCount() const { return handle_.count; }
  ULONG operator[](ULONG i) const { return handle_[i]; }

  class iterator {
   public:
    iterator(const IndexSetHandle* set, ULONG i) : set_(set), i_(i) {}
    ULONG operator*() const { return (*set_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const IndexSetHandle* set_;
    ULONG i_;
  };
  iterator begin() const { return {&handle_, 0}; }
  iterator end() const { return {&handle_, handle_.count}; }

 private:
  ICENodeContext& context_;
  IndexSetHandle handle_;
};

}  // namespace XSI
