#include "simulate/graph/case_builder.h"

#include <cstring>
#include <utility>

#include "app/formats/value_codec.h"

namespace quillmere {
namespace sim {

using XSI::ULONG;

namespace {

std::pair<const void*, std::size_t> data_of(const PortPayload& p) {
  return p.data != nullptr ? std::make_pair(p.data, p.data_size)
                           : std::make_pair(static_cast<const void*>(p.bytes.data()), p.bytes.size());
}

std::pair<const std::uint32_t*, std::size_t> offsets_of(const PortPayload& p) {
  return p.offsets != nullptr ? std::make_pair(p.offsets, p.offset_count)
                              : std::make_pair(p.own_offsets.data(), p.own_offsets.size());
}

}  // namespace

std::size_t layout_bytes(const std::vector<PortPayload>& inputs) {
  const auto aligned = [](std::size_t n) { return (n + 15u) / 16u * 16u; };
  std::size_t total = 0;
  for (const PortPayload& p : inputs) {
    total += aligned(data_of(p).second) + aligned(offsets_of(p).second * sizeof(ULONG));
  }
  return total;
}

PortPayload default_payload(const XSI::InputPortRecord& port, ULONG elements) {
  PortPayload p;
  p.info = {port.type, port.structure, port.context};
  p.constant = true;
  app::ValueBuffer values(port.type);
  const XSI::CValue& d = port.default_value;
  const auto t = static_cast<XSI::DataType>(port.type);
  bool ok = false;
  if (d.GetKind() == XSI::CValue::Kind::Integer) {
    const int n = d.GetInteger();
    if (t == XSI::DataType::Float) {
      ok = values.append(app::Json(static_cast<double>(static_cast<float>(n)))).empty();
    } else if (t == XSI::DataType::Integer) {
      ok = values.append(app::Json(n)).empty();
    } else if (t == XSI::DataType::Boolean) {
      values.append_bool(n != 0);
      ok = true;
    }
  } else if (d.GetKind() == XSI::CValue::Kind::Vector3 && t == XSI::DataType::Vector3) {
    const XSI::MATH::CVector3f v = d.GetVector3();
    ok = values.append(app::Json::array({v.x, v.y, v.z})).empty();
  }
  if (!ok) return p;  // an empty default carries no data
  if (!values.bits.empty()) {
    p.bytes.resize(values.bits.size() * 4u);
    std::memcpy(p.bytes.data(), values.bits.data(), p.bytes.size());
  } else {
    p.bytes = values.bytes;
  }
  if (port.structure == XSI::code(XSI::Structure::Array)) p.own_offsets = {0, 1};
  p.has_data = true;
  p.count = port.context == XSI::code(XSI::ContextType::Singleton) ? 1 : elements;
  return p;
}

std::unique_ptr<app::PreparedCase> build_case(const app::NodeRef& node,
                                              const app::NodeCallbacks& callbacks,
                                              const std::string& label, ULONG elements,
                                              const std::vector<PortPayload>& inputs,
                                              const std::vector<OutputRequest>& outputs,
                                              unsigned threads, unsigned batch,
                                              std::unique_ptr<app::ReadOnlyMemory> reuse) {
  const auto& def = node.node->definition;
  auto prepared = std::make_unique<app::PreparedCase>();
  prepared->file = label;
  prepared->node = node;
  prepared->callbacks = callbacks;
  prepared->elements = elements;
  prepared->threads = threads;
  prepared->batch = batch;

  const std::size_t bytes = layout_bytes(inputs);
  if (reuse && reuse->reopen(bytes)) {
    prepared->memory = std::move(reuse);
  } else {
    reuse.reset();
    prepared->memory = std::make_unique<app::ReadOnlyMemory>(bytes);
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const PortPayload& p = inputs[i];
    const std::string text = "the node " + def.name.str() + " wrote into its input \"" +
                             def.inputs[i].script_name.str() + "\", which is read-only; stopped";
    XSI::host::InputPortData in;
    in.id = def.inputs[i].id;
    in.info = p.info;
    in.has_data = p.has_data;
    in.constant = p.constant;
    in.count = p.count;
    const auto [data, size] = data_of(p);
    if (size > 0) {
      void* dst = prepared->memory->allocate(size, text);
      std::memcpy(dst, data, size);
      in.values = dst;
    }
    const auto [offsets, count] = offsets_of(p);
    if (count > 0) {
      auto* dst = static_cast<ULONG*>(prepared->memory->allocate(count * sizeof(ULONG), text));
      std::memcpy(dst, offsets, count * sizeof(ULONG));
      in.offsets = dst;
    }
    prepared->inputs.push_back(in);
  }
  prepared->memory->seal();
  for (const OutputRequest& o : outputs) {
    app::OutputPlan plan;
    plan.port = o.port;
    plan.type = o.type;
    plan.structure = o.structure;
    plan.singleton = o.port->context == XSI::code(XSI::ContextType::Singleton);
    prepared->outputs.push_back(plan);
  }
  return prepared;
}

}  // namespace sim
}  // namespace quillmere
