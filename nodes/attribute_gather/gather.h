// Laying runs of values end to end, and the end offset of every run. Generic over the element
// type and over the containers, so one routine serves every data type:
//  - `elements` is a sequence of element indices, visited in its order;
//  - `runs[e]` is element e's run of values, anything with size() and operator[];
//  - `values[i]` is element i's single value;
//  - an output has size() and either a writable operator[] or, for runs of bits, Set(i, value).
// No routine writes at or past an output's size(), whatever the indices or lengths say.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

namespace quillmere {
namespace attribute_gather {

namespace detail {

template <class Out, class = void>
struct stores_bits : std::false_type {};
template <class Out>
struct stores_bits<Out, std::void_t<decltype(std::declval<Out&>().Set(0u, true))>>
    : std::true_type {};

template <class T, class = void>
struct has_data : std::false_type {};
template <class T>
struct has_data<T, std::void_t<decltype(std::declval<T&>().data())>> : std::true_type {};

// Both sides are contiguous runs of the same trivially copyable element type.
template <class Run, class Out>
constexpr bool plain_copy() {
  if constexpr (has_data<Run>::value && has_data<Out>::value) {
    using In = std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<Run&>().data())>>;
    using To = std::remove_pointer_t<decltype(std::declval<Out&>().data())>;
    return std::is_same_v<In, To> && std::is_trivially_copyable_v<To>;
  } else {
    return false;
  }
}

}  // namespace detail

// Writes `value` at position i of `out`, bit-wise for a run of bits.
template <class Out, class V>
void store(Out& out, std::uint32_t i, const V& value) {
  if constexpr (detail::stores_bits<Out>::value) {
    out.Set(i, static_cast<bool>(value));
  } else {
    out[i] = value;
  }
}

template <class Out>
std::uint32_t capacity_of(const Out& out) {
  return static_cast<std::uint32_t>(out.size());
}

// The number of values of all runs of `elements` together, counted in 32 bits as the host sizes
// its arrays (a total beyond that wraps; concatenate then stops at the output's end).
template <class Elements, class Runs>
std::uint32_t total_length(const Elements& elements, const Runs& runs) {
  std::uint32_t total = 0;
  for (const auto e : elements) total += static_cast<std::uint32_t>(runs[e].size());
  return total;
}

// Copies the run of every element of `elements`, in that order, end to end into `out`, values
// copied whole. Stops at the end of `out`; returns the number of values written.
template <class Elements, class Runs, class Out>
std::uint32_t concatenate(const Elements& elements, const Runs& runs, Out& out) {
  using Run = std::remove_cv_t<std::remove_reference_t<decltype(runs[*std::begin(elements)])>>;
  const std::uint32_t capacity = capacity_of(out);
  std::uint32_t offset = 0;
  if constexpr (detail::plain_copy<Run, Out>()) {
    // Runs that lie back to back in the source go out as one block: the host keeps the runs of
    // an attribute end to end, so in the common case this is a single copy.
    decltype(std::declval<const Run&>().data()) block = nullptr;
    std::uint32_t block_size = 0;
    std::uint32_t block_at = 0;
    for (const auto e : elements) {
      decltype(auto) run = runs[e];
      const std::uint32_t n = std::min(static_cast<std::uint32_t>(run.size()), capacity - offset);
      if (n == 0) continue;
      if (block_size != 0 && run.data() == block + block_size) {
        block_size += n;
      } else {
        std::copy_n(block, block_size, out.data() + block_at);
        block = run.data();
        block_size = n;
        block_at = offset;
      }
      offset += n;
    }
    std::copy_n(block, block_size, out.data() + block_at);
  } else {
    for (const auto e : elements) {
      decltype(auto) run = runs[e];
      const std::uint32_t n = std::min(static_cast<std::uint32_t>(run.size()), capacity - offset);
      for (std::uint32_t k = 0; k < n; ++k) store(out, offset + k, run[k]);
      offset += n;
    }
  }
  return offset;
}

// Writes at position k of `out`, for the k-th element of `elements`, the number of values of the
// first k runs together, its own included: one past the end of its values in the concatenation.
// An empty run repeats the previous offset. Stops at the end of `out`.
template <class Elements, class Runs, class Out>
void end_offsets(const Elements& elements, const Runs& runs, Out& out) {
  const std::uint32_t capacity = capacity_of(out);
  std::uint32_t sum = 0;
  std::uint32_t k = 0;
  for (const auto e : elements) {
    if (k == capacity) return;
    sum += static_cast<std::uint32_t>(runs[e].size());
    store(out, k, static_cast<std::int32_t>(sum));
    ++k;
  }
}

// Writes value i at position i of `out` for every index i of `elements` that lies inside `out`.
template <class Elements, class Values, class Out>
void place_by_index(const Elements& elements, const Values& values, Out& out) {
  const std::uint32_t capacity = capacity_of(out);
  for (const auto i : elements) {
    if (i < capacity) store(out, static_cast<std::uint32_t>(i), values[i]);
  }
}

// Writes i + 1 at position i of `out` for every index i of `elements` that lies inside `out`: the
// end offsets of single values.
template <class Elements, class Out>
void count_up(const Elements& elements, Out& out) {
  const std::uint32_t capacity = capacity_of(out);
  for (const auto i : elements) {
    if (i < capacity) store(out, static_cast<std::uint32_t>(i), static_cast<std::int32_t>(i + 1));
  }
}

}  // namespace attribute_gather
}  // namespace quillmere
