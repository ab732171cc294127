// The host's side of an evaluation call: the input data it hands over, the output storage the node
// fills, and the call's index set. A host application builds an EvaluationFrame and passes it to
// a node's callbacks through an ICENodeContext; nodes only see it through the context.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xsi/codes.h"
#include "xsi/value.h"

namespace XSI {
namespace host {

// Resolved type, structure and context of a port.
struct PortInfo {
  ULONG type = 0;
  ULONG structure = 0;
  ULONG context = 0;
};

// A custom-data or string entry of an input: bytes owned by the host.
struct ByteRun {
  const char* data = nullptr;
  ULONG size = 0;
};

// One connected or defaulted input port. `values` holds the entries end to end: booleans as
// 32-bit words of bits (least significant bit first), custom data and strings as ByteRun, every
// other type as its plain value. For an array input `offsets` holds count + 1 positions into
// `values`, counted in entries (bits for booleans).
struct InputPortData {
  ULONG id = 0;
  ULONG instance = 0;
  PortInfo info;
  bool has_data = false;  // false: the port carries no data
  bool constant = false;  // every read takes entry 0 (single) or sub-array 0 (array)
  ULONG count = 0;        // entries (single) or sub-arrays (array)
  const void* values = nullptr;
  const ULONG* offsets = nullptr;
};

// Size in bytes of one entry of a data type in host storage; 0 for booleans (bits), custom data
// and strings (held apart) and for codes that name no single type.
inline std::size_t entry_size(ULONG type) {
  switch (static_cast<DataType>(type)) {
    case DataType::Integer:
    case DataType::Float:
      return 4;
    case DataType::Vector2:
      return 8;
    case DataType::Vector3:
      return 12;
    case DataType::Vector4:
    case DataType::Quaternion:
    case DataType::Color:
      return 16;
    case DataType::Matrix3:
      return 36;
    case DataType::Matrix4:
      return 64;
    case DataType::Rotation:
      return 20;
    case DataType::Shape:
      return 4;
    default:
      return 0;
  }
}

// Output storage of one evaluated port: one growable sub-array per element (array structure) or
// one entry per element (single structure). Resizing zero-fills new entries. Sub-arrays are cut
// from blocks, each thread cutting from a block of its own (a handful of allocations per column,
// not one per element, all freed with it); each element's words are its own, so calls on
// disjoint elements may run on different threads. A shrunk sub-array keeps its storage.
class OutputColumn {
 public:
  OutputColumn(ULONG type, ULONG structure, ULONG element_count);
  ~OutputColumn();
  OutputColumn(const OutputColumn&) = delete;
  OutputColumn& operator=(const OutputColumn&) = delete;

  ULONG type() const { return type_; }
  ULONG structure() const { return structure_; }
  ULONG element_count() const { return static_cast<ULONG>(sizes_.size()); }

  // Back to the state of a new column (every sub-array empty, every single entry zero), keeping
  // the storage each element already has.
  void clear();

  // Array structure. Storage is bit words for booleans and null for custom data and strings
  // (their entries are reached through texts()).
  void* resize(ULONG element, ULONG n);
  void* data(ULONG element);
  const void* data(ULONG element) const;
  ULONG size(ULONG element) const { return sizes_[element]; }
  std::vector<std::string>& texts(ULONG element) { return texts_[element]; }
  const std::vector<std::string>& texts(ULONG element) const { return texts_[element]; }

  // Single structure: one entry per element, contiguous (bit words for booleans).
  void* single_values() { return single_.data(); }
  const void* single_values() const { return single_.data(); }

 private:
  // An array element's storage: words of one of the column's blocks.
  struct Slice {
    std::uint32_t* words = nullptr;
    std::size_t capacity = 0;  // in words
  };

  // `words` words from the calling thread's block of this column; safe to call from several
  // threads at once.
  std::uint32_t* take(std::size_t words);

  // Words of an array element's n entries.
  std::size_t words(ULONG n) const {
    return bits_ ? (std::size_t{n} + 31u) / 32u : (entry_bytes_ * n + 3u) / 4u;
  }

  ULONG type_;
  ULONG structure_;
  bool bits_;                // booleans, one bit each
  std::size_t entry_bytes_;  // otherwise
  std::uint64_t serial_;     // tells this column's blocks from those of any other, ever
  std::vector<Slice> slices_;
  std::vector<ULONG> sizes_;
  std::vector<std::vector<std::string>> texts_;
  std::vector<std::uint32_t> single_;
  std::mutex blocks_mutex_;  // guards blocks_
  std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
};

// Everything one evaluation call sees.
struct EvaluationFrame {
  ULONG evaluated_output = 0;
  const InputPortData* inputs = nullptr;
  ULONG input_count = 0;
  OutputColumn* output = nullptr;  // storage of the evaluated output
  const ULONG* indices = nullptr;  // the call's index set
  ULONG index_count = 0;
  ULONG thread_index = 0;
  ULONG thread_count = 1;
  CValue* user_data = nullptr;  // the node instance's user data
  // Bookkeeping of what the node acquired and has not released yet.
  int open_arrays = 0;
  int open_index_sets = 0;

  const InputPortData* find_input(ULONG port, ULONG instance) const;
};

}  // namespace host
}  // namespace XSI
