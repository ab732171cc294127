// The host's output storage: entry sizes that match the element types nodes write through, and
// resizes that start every added entry at zero, stale data from a longer past size included.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "xsi/data_arrays.h"
#include "xsi/host_frame.h"

namespace {

using XSI::code;
using XSI::DataType;
using XSI::Structure;
using XSI::ULONG;
using XSI::host::OutputColumn;
namespace MATH = XSI::MATH;

template <class T>
void expect_entry_size_matches() {
  EXPECT_EQ(XSI::host::entry_size(code(XSI::TypeCode<T>::value)), sizeof(T))
      << "data type " << code(XSI::TypeCode<T>::value);
}

// Nodes cast host storage to these types, so their sizes must be the host's stride.
TEST(OutputColumn, EntrySizeIsTheElementTypesSize) {
  expect_entry_size_matches<XSI::LONG>();
  expect_entry_size_matches<float>();
  expect_entry_size_matches<MATH::CVector2f>();
  expect_entry_size_matches<MATH::CVector3f>();
  expect_entry_size_matches<MATH::CVector4f>();
  expect_entry_size_matches<MATH::CQuaternionf>();
  expect_entry_size_matches<MATH::CMatrix3f>();
  expect_entry_size_matches<MATH::CMatrix4f>();
  expect_entry_size_matches<MATH::CColor4f>();
  expect_entry_size_matches<MATH::CRotationf>();
  expect_entry_size_matches<XSI::CShape>();
  for (ULONG held_apart : {code(DataType::Boolean), code(DataType::Custom), code(DataType::String),
                           code(DataType::AnyPlain), 0u}) {
    EXPECT_EQ(XSI::host::entry_size(held_apart), 0u) << "data type " << held_apart;
  }
}

std::vector<bool> bits_of(const OutputColumn& column, ULONG element) {
  const XSI::ConstBitSpan bits(static_cast<const std::uint32_t*>(column.data(element)), 0,
                               column.size(element));
  std::vector<bool> out;
  for (ULONG i = 0; i < bits.size(); ++i) out.push_back(bits[i]);
  return out;
}

// Fill to `full` with ones, shrink to `kept`, grow to `grown`: exactly the kept bits stay set.
TEST(OutputColumn, BooleanShrinkThenGrowDoesNotResurrectStaleBits) {
  const struct {
    ULONG full, kept, grown;
  } cases[] = {
      {20, 5, 20},    // inside one word
      {40, 10, 40},   // the shrink drops a word, stale bits stay in the kept one
      {40, 10, 12},   // grows back inside the kept word
      {40, 0, 40},    // down to nothing
      {64, 32, 64},   // shrink to a word boundary
      {70, 33, 100},  // one bit into a word, then past the old length
      {96, 31, 95},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.full) + " -> " + std::to_string(c.kept) + " -> " +
                 std::to_string(c.grown));
    OutputColumn column(code(DataType::Boolean), code(Structure::Array), 2);
    XSI::BitSpan all(static_cast<std::uint32_t*>(column.resize(1, c.full)), c.full);
    for (ULONG i = 0; i < c.full; ++i) all.Set(i, true);
    column.resize(1, c.kept);
    column.resize(1, c.grown);
    ASSERT_EQ(column.size(1), c.grown);
    std::vector<bool> expected(c.grown, false);
    for (ULONG i = 0; i < c.kept; ++i) expected[i] = true;
    EXPECT_EQ(bits_of(column, 1), expected);
    EXPECT_EQ(column.size(0), 0u);
  }
}

TEST(OutputColumn, PlainResizeKeepsEntriesAndZeroFillsTheRest) {
  OutputColumn column(code(DataType::Vector3), code(Structure::Array), 3);
  auto* p = static_cast<MATH::CVector3f*>(column.resize(2, 4));
  ASSERT_NE(p, nullptr);
  for (ULONG i = 0; i < 4; ++i) EXPECT_EQ(p[i], MATH::CVector3f(0.0f, 0.0f, 0.0f));
  for (ULONG i = 0; i < 4; ++i) p[i] = MATH::CVector3f(1.0f, 2.0f, static_cast<float>(i));

  column.resize(2, 1);
  p = static_cast<MATH::CVector3f*>(column.resize(2, 3));
  ASSERT_EQ(column.size(2), 3u);
  EXPECT_EQ(p[0], MATH::CVector3f(1.0f, 2.0f, 0.0f));
  EXPECT_EQ(p[1], MATH::CVector3f(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(p[2], MATH::CVector3f(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(column.size(0), 0u);
  EXPECT_EQ(column.size(1), 0u);

  // A zero-filled rotation reads as the quaternion (0, 0, 0, 0), not as garbage of another form.
  OutputColumn rotations(code(DataType::Rotation), code(Structure::Array), 1);
  const auto* r = static_cast<const MATH::CRotationf*>(rotations.resize(0, 2));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[1].GetForm(), MATH::CRotationf::Form::Quaternion);
  EXPECT_EQ(r[1].GetQuaternion(), MATH::CQuaternionf(0.0f, 0.0f, 0.0f, 0.0f));
}

TEST(OutputColumn, ResizeRefusesWhatItCannotHold) {
  OutputColumn array(code(DataType::Float), code(Structure::Array), 2);
  EXPECT_EQ(array.resize(2, 5), nullptr);  // one past the last element
  EXPECT_EQ(array.resize(1000, 5), nullptr);
  EXPECT_EQ(array.data(2), nullptr);
  EXPECT_EQ(array.size(0), 0u);
  EXPECT_EQ(array.size(1), 0u);

  OutputColumn single(code(DataType::Float), code(Structure::Single), 2);
  EXPECT_EQ(single.resize(0, 5), nullptr);
  EXPECT_EQ(single.data(0), nullptr);
}

TEST(OutputColumn, TextEntriesStartEmptyAfterShrinkAndGrow) {
  OutputColumn strings(code(DataType::String), code(Structure::Array), 1);
  EXPECT_EQ(strings.resize(0, 3), nullptr);  // texts are reached through texts(), not storage
  ASSERT_EQ(strings.texts(0).size(), 3u);
  strings.texts(0) = {"a", "b", "c"};
  strings.resize(0, 1);
  strings.resize(0, 3);
  EXPECT_EQ(strings.size(0), 3u);
  EXPECT_EQ(strings.texts(0), (std::vector<std::string>{"a", "", ""}));
}

TEST(OutputColumn, SingleStructureStartsZero) {
  OutputColumn floats(code(DataType::Float), code(Structure::Single), 5);
  const auto* f = static_cast<const float*>(floats.single_values());
  ASSERT_NE(f, nullptr);
  for (ULONG i = 0; i < 5; ++i) EXPECT_EQ(f[i], 0.0f);

  OutputColumn bools(code(DataType::Boolean), code(Structure::Single), 20);
  const auto* w = static_cast<const std::uint32_t*>(bools.single_values());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[0], 0u);
}

// A cleared column reads as a new one of every kind, stale entries included, and its elements
// keep their storage for the next evaluation.
TEST(OutputColumn, ClearGivesBackTheStateOfANewColumn) {
  OutputColumn bools(code(DataType::Boolean), code(Structure::Array), 2);
  XSI::BitSpan set(static_cast<std::uint32_t*>(bools.resize(1, 40)), 40);
  for (ULONG i = 0; i < 40; ++i) set.Set(i, true);
  const void* storage = bools.data(1);
  bools.clear();
  EXPECT_EQ(bools.size(1), 0u);
  bools.resize(1, 33);
  EXPECT_EQ(bools.data(1), storage);
  EXPECT_EQ(bits_of(bools, 1), std::vector<bool>(33, false));

  OutputColumn texts(code(DataType::String), code(Structure::Array), 2);
  texts.resize(0, 2);
  texts.texts(0) = {"a", "b"};
  texts.clear();
  EXPECT_EQ(texts.size(0), 0u);
  EXPECT_TRUE(texts.texts(0).empty());

  OutputColumn single_texts(code(DataType::String), code(Structure::Single), 3);
  single_texts.texts(0)[2] = "c";
  single_texts.clear();
  EXPECT_EQ(single_texts.texts(0), std::vector<std::string>(3));

  OutputColumn floats(code(DataType::Float), code(Structure::Single), 5);
  static_cast<float*>(floats.single_values())[4] = 1.0f;
  floats.clear();
  EXPECT_EQ(static_cast<const float*>(floats.single_values())[4], 0.0f);
}

// Two threads grow interleaved elements entry by entry, as calls on disjoint elements do: every
// element ends with exactly its own values, whatever storage the others took meanwhile.
TEST(OutputColumn, ElementsGrownOnTwoThreadsKeepTheirOwnEntries) {
  constexpr ULONG kElements = 300;
  constexpr ULONG kEntries = 70;
  OutputColumn column(code(DataType::Integer), code(Structure::Array), kElements);
  const auto grow = [&](ULONG parity) {
    for (ULONG n = 1; n <= kEntries; ++n) {
      for (ULONG e = parity; e < kElements; e += 2) {
        auto* v = static_cast<XSI::LONG*>(column.resize(e, n));
        if (v[n - 1] != 0) return;  // a new entry must start at zero; the check below fails
        v[n - 1] = static_cast<XSI::LONG>(e * 1000 + n);
      }
    }
  };
  std::thread other(grow, 1u);
  grow(0u);
  other.join();
  for (ULONG e = 0; e < kElements; ++e) {
    ASSERT_EQ(column.size(e), kEntries);
    const auto* v = static_cast<const XSI::LONG*>(column.data(e));
    for (ULONG i = 0; i < kEntries; ++i) ASSERT_EQ(v[i], static_cast<XSI::LONG>(e * 1000 + i + 1)) << e << " " << i;
  }
}

// A thread keeps a chunk of storage of the column it last grew. Growing two columns in turn, and a
// column made where a destroyed one lived, must each get storage of their own: under the address
// sanitizer a chunk of the destroyed column used again is a use after free.
TEST(OutputColumn, ColumnsGrownInTurnAndAColumnAfterADestroyedOneKeepTheirOwnEntries) {
  for (int round = 0; round < 3; ++round) {
    auto first = std::make_unique<OutputColumn>(code(DataType::Integer), code(Structure::Array), 8);
    auto second = std::make_unique<OutputColumn>(code(DataType::Integer), code(Structure::Array), 8);
    for (ULONG e = 0; e < 8; ++e) {
      for (OutputColumn* column : {first.get(), second.get()}) {
        auto* v = static_cast<XSI::LONG*>(column->resize(e, 3));
        ASSERT_EQ(v[2], 0);
        v[0] = v[1] = v[2] = static_cast<XSI::LONG>(e + (column == first.get() ? 100 : 200));
      }
    }
    const auto expect = [&](const OutputColumn& column, XSI::LONG base) {
      for (ULONG e = 0; e < 8; ++e) {
        const auto* v = static_cast<const XSI::LONG*>(column.data(e));
        ASSERT_EQ(v[0], static_cast<XSI::LONG>(e) + base);
        ASSERT_EQ(v[2], static_cast<XSI::LONG>(e) + base);
      }
    };
    expect(*second, 200);
    second.reset();  // the first column's entries must not live in the second's storage
    expect(*first, 100);
  }
}

// The same in a form that fails without a sanitizer. On a fresh thread a column takes one block
// and the thread keeps the rest of it; the column is destroyed and the block given back, and the
// next allocation of that size (here a buffer of our own) may well get the same memory. A column
// made now must take storage of its own: were it to go on cutting from the thread's kept chunk,
// it would write into the buffer, which then no longer holds what was written into it.
TEST(OutputColumn, AColumnAfterADestroyedOneTakesNoneOfTheDestroyedOnesChunk) {
  constexpr std::size_t kBlockWords = 3 * 64;  // what three entries ask for, times the run
  constexpr std::uint32_t kPattern = 0xa5a5a5a5u;
  std::thread([&] {
    auto destroyed = std::make_unique<OutputColumn>(code(DataType::Integer), code(Structure::Array), 8);
    static_cast<XSI::LONG*>(destroyed->resize(0, 3))[0] = 1;
    destroyed.reset();
    const std::unique_ptr<std::uint32_t[]> buffer(new std::uint32_t[kBlockWords]);
    std::fill(buffer.get(), buffer.get() + kBlockWords, kPattern);

    OutputColumn column(code(DataType::Integer), code(Structure::Array), 8);
    for (ULONG e = 0; e < 8; ++e) {
      auto* v = static_cast<XSI::LONG*>(column.resize(e, 3));
      v[0] = v[1] = v[2] = static_cast<XSI::LONG>(e + 300);
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.get());
    const std::uintptr_t end = begin + kBlockWords * sizeof(std::uint32_t);
    for (ULONG e = 0; e < 8; ++e) {
      const auto p = reinterpret_cast<std::uintptr_t>(column.data(e));
      EXPECT_FALSE(p >= begin && p < end) << "element " << e << " lives in memory the column does not own";
    }
    for (std::size_t i = 0; i < kBlockWords; ++i) ASSERT_EQ(buffer[i], kPattern) << "word " << i << " of the buffer";
    std::fill(buffer.get(), buffer.get() + kBlockWords, 0u);
    for (ULONG e = 0; e < 8; ++e) {
      const auto* v = static_cast<const XSI::LONG*>(column.data(e));
      for (int i = 0; i < 3; ++i) ASSERT_EQ(v[i], static_cast<XSI::LONG>(e + 300)) << "element " << e;
    }
  }).join();
}

}  // namespace
