/*
 * Turns input payloads into the data a node receives, all held in one sealed read-only memory.
 * default_payload builds a payload for an unconnected port from its registered default, using
 * read_default and then take_values. layout_bytes sizes the memory, and lay_out_inputs copies each
 * payload's values or text runs, plus any offsets, into it. It records one InputPortData per port
 * and then seals the memory. A payload may borrow its data and offsets or own them, and data_of
 * and offsets_of choose whichever is set so both cases share one layout.
 */
#include "app/formats/input_layout.h"

#include <cstring>
#include <utility>

#include "app/errors.h"

namespace quillmere {
namespace app {
namespace {

using XSI::ULONG;

// Borrowed data wins whenever its pointer is non-null; only then is data_size used, and otherwise
// the owned bytes are used.
std::pair<const void*, std::size_t> data_of(const PortPayload& p) {
  return p.data != nullptr
             ? std::make_pair(p.data, p.data_size)
             : std::make_pair(static_cast<const void*>(p.bytes.data()), p.bytes.size());
}

std::pair<const std::uint32_t*, std::size_t> offsets_of(const PortPayload& p) {
  return p.offsets != nullptr ? std::make_pair(p.offsets, p.offset_count)
                              : std::make_pair(p.own_offsets.data(), p.own_offsets.size());
}

// Rounds up to a multiple of 16: 0 gives 0, 1 gives 16, 16 gives 16 and 17 gives 32.
std::size_t aligned(std::size_t n) { return (n + 15u) / 16u * 16u; }

// The registered default as one value of the port's type; false when there is none to hand over.
bool read_default(const XSI::InputPortRecord& port, ValueBuffer& values) {
  const XSI::CValue& d = port.default_value;
  const auto t = static_cast<XSI::DataType>(port.type);
  // An integer default can feed a Float port (3 becomes 3.0f), an Integer port, or a Boolean port
  // (any non-zero value is true). A Vector3 default fits only a Vector3 port.
  if (d.GetKind() == XSI::CValue::Kind::Integer) {
    const int n = d.GetInteger();
    if (t == XSI::DataType::Float) {
      const auto f = static_cast<float>(n);
      values.append_floats(&f, 1);
      return true;
    }
    if (t == XSI::DataType::Integer) {
      values.append_integer(n);
      return true;
    }
    if (t == XSI::DataType::Boolean) {
      values.append_bool(n != 0);
      return true;
    }
  } else if (d.GetKind() == XSI::CValue::Kind::Vector3 && t == XSI::DataType::Vector3) {
    const XSI::MATH::CVector3f v = d.GetVector3();
    const float f[3] = {v.x, v.y, v.z};
    values.append_floats(f, 3);
    return true;
  }
  return false;
}

}  // namespace

// Boolean bit words are copied as 4 bytes each, so 3 words give 12 bytes; otherwise the byte
// vector is moved. The buffer is then reset to an empty one of the same type, so the caller can
// refill it.
void take_values(PortPayload& payload, ValueBuffer&& values) {
  if (!values.bits.empty()) {
    payload.bytes.resize(values.bits.size() * 4u);
    std::memcpy(payload.bytes.data(), values.bits.data(), payload.bytes.size());
  } else {
    payload.bytes = std::move(values.bytes);
  }
  payload.texts = std::move(values.texts);
  values = ValueBuffer(values.type);
}

// With no usable default, the payload keeps its info and the constant flag but has has_data false
// and a count of 0. An array gets offsets {0, 1}, one sub-array of one entry, and a singleton
// context counts 1 instead of `elements`.
PortPayload default_payload(const XSI::InputPortRecord& port, ULONG elements) {
  PortPayload p;
  p.info = {port.type, port.structure, port.context};
  p.constant = true;
  ValueBuffer values(port.type);
  if (!read_default(port, values)) return p;
  take_values(p, std::move(values));
  if (port.structure == XSI::code(XSI::Structure::Array)) p.own_offsets = {0, 1};
  p.has_data = true;
  p.count = port.context == XSI::code(XSI::ContextType::Singleton) ? 1 : elements;
  return p;
}

// Each term matches one allocate call in lay_out_inputs: the data block, the run table, each text
// and the offsets, each rounded up to 16 bytes.
std::size_t layout_bytes(const std::vector<PortPayload>& inputs) {
  std::size_t total = 0;
  for (const PortPayload& p : inputs) {
    total += aligned(data_of(p).second) + aligned(p.texts.size() * sizeof(XSI::host::ByteRun)) +
             aligned(offsets_of(p).second * sizeof(ULONG));
    for (const std::string& t : p.texts) total += aligned(t.size());
  }
  return total;
}

void input_write_label(const XSI::NodeDefinitionRecord& definition, std::size_t port, std::string& label) {
  label.assign("the node ").append(printable(definition.name.str()));
  label.append(" wrote into its input \"").append(printable(definition.inputs[port].script_name.str()));
  label.append("\", which is read-only; stopped");
}

void lay_out_inputs(const XSI::NodeDefinitionRecord& definition,
                    const std::vector<PortPayload>& inputs, PreparedCase& prepared,
                    std::unique_ptr<ReadOnlyMemory> reuse) {
  const std::size_t bytes = layout_bytes(inputs);
  // The earlier memory is kept only if it reopens at the required size; otherwise it is released
  // before a fresh one is made.
  if (reuse && reuse->reopen(bytes)) {
    prepared.memory = std::move(reuse);
  } else {
    reuse.reset();
    prepared.memory = std::make_unique<ReadOnlyMemory>(bytes);
  }
  ReadOnlyMemory& memory = *prepared.memory;
  std::string label;  // every port's in one buffer
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const PortPayload& p = inputs[i];
    const XSI::InputPortRecord& port = definition.inputs[i];
    // Rebuilt before this port's allocations, so that a later write into them is reported under
    // this port's name.
    input_write_label(definition, i, label);
    XSI::host::InputPortData in;
    in.id = port.id;
    in.info = p.info;
    in.has_data = p.has_data;
    in.constant = p.constant;
    in.count = p.count;
    const auto [data, size] = data_of(p);
    // Plain data takes precedence, and texts are laid out only for a payload with no data bytes.
    // Every text gets its own block, even an empty one, and its run records the pointer and the
    // length.
    if (size > 0) {
      void* dst = memory.allocate(size, label);
      std::memcpy(dst, data, size);
      in.values = dst;
    } else if (!p.texts.empty()) {
      auto* runs = static_cast<XSI::host::ByteRun*>(
          memory.allocate(p.texts.size() * sizeof(XSI::host::ByteRun), label));
      for (std::size_t t = 0; t < p.texts.size(); ++t) {
        char* text = static_cast<char*>(memory.allocate(p.texts[t].size(), label));
        if (!p.texts[t].empty()) std::memcpy(text, p.texts[t].data(), p.texts[t].size());
        runs[t] = {text, static_cast<ULONG>(p.texts[t].size())};
      }
      in.values = runs;
    }
    const auto [offsets, count] = offsets_of(p);
    if (count > 0) {
      auto* dst = static_cast<ULONG*>(memory.allocate(count * sizeof(ULONG), label));
      std::memcpy(dst, offsets, count * sizeof(ULONG));
      in.offsets = dst;
    }
    prepared.inputs.push_back(in);
  }
  // Sealing comes after every copy, since the memory is read-only from then on.
  memory.seal();
}

}  // namespace app
}  // namespace quillmere
