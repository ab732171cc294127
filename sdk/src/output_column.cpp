#include <cstring>

#include "xsi/host_frame.h"

namespace XSI {
namespace host {
namespace {

std::size_t words_for(ULONG type, ULONG n) {
  if (type == code(DataType::Boolean)) return (static_cast<std::size_t>(n) + 31u) / 32u;
  return (entry_size(type) * n + 3u) / 4u;
}

bool holds_texts(ULONG type) {
  return type == code(DataType::Custom) || type == code(DataType::String);
}

}  // namespace

std::size_t entry_size(ULONG type) {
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

OutputColumn::OutputColumn(ULONG type, ULONG structure, ULONG element_count)
    : type_(type), structure_(structure) {
  sizes_.assign(element_count, 0);
  if (structure == code(Structure::Array)) {
    if (holds_texts(type)) {
      texts_.resize(element_count);
    } else {
      words_.resize(element_count);
    }
  } else if (holds_texts(type)) {
    texts_.resize(1);
    texts_[0].resize(element_count);
  } else {
    single_.assign(words_for(type, element_count), 0u);
  }
}

void* OutputColumn::resize(ULONG element, ULONG n) {
  if (structure_ != code(Structure::Array) || element >= sizes_.size()) return nullptr;
  if (holds_texts(type_)) {
    texts_[element].resize(n);
    sizes_[element] = n;
    return nullptr;
  }
  std::vector<std::uint32_t>& w = words_[element];
  const ULONG old = sizes_[element];
  if (type_ == code(DataType::Boolean) && n > old && old % 32u != 0) {
    // Clear the stale bits above the old length in its last word before growing.
    w[old / 32u] &= (1u << (old % 32u)) - 1u;
  }
  w.resize(words_for(type_, n), 0u);
  sizes_[element] = n;
  return w.data();
}

void* OutputColumn::data(ULONG element) {
  if (element >= words_.size()) return nullptr;
  return words_[element].data();
}

const void* OutputColumn::data(ULONG element) const {
  if (element >= words_.size()) return nullptr;
  return words_[element].data();
}

const InputPortData* EvaluationFrame::find_input(ULONG port, ULONG instance) const {
  for (ULONG i = 0; i < input_count; ++i)
    if (inputs[i].id == port && inputs[i].instance == instance) return &inputs[i];
  return nullptr;
}

}  // namespace host
}  // namespace XSI
