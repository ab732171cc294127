// A view of contiguous values the caller owns: a pointer and a count that travel together, so a
// kernel's signature says how many values it may read. Indexing is unchecked.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

namespace quillmere {

template <class T>
class Span {
 public:
  constexpr Span() = default;
  constexpr Span(T* data, std::size_t size) : data_(data), size_(size) {}
  // A view of const values from one of mutable values.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>>>
  constexpr Span(Span<U> other) : data_(other.data()), size_(other.size()) {}  // NOLINT
  template <std::size_t N>
  constexpr Span(T (&values)[N]) : data_(values), size_(N) {}  // NOLINT
  template <class V, class = decltype(std::declval<V&>().data())>
  Span(V& values) : data_(values.data()), size_(values.size()) {}  // NOLINT

  constexpr T* data() const { return data_; }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr T& operator[](std::size_t i) const { return data_[i]; }
  constexpr T* begin() const { return data_; }
  constexpr T* end() const { return data_ + size_; }
  // The values from `offset` on (offset <= size()).
  constexpr Span subspan(std::size_t offset) const { return {data_ + offset, size_ - offset}; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quillmere
