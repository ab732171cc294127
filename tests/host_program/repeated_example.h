// The project's example cases made large: every per-element input repeated, each repeat's points
// moved a little so that elements differ. Tests and benchmarks evaluate them through the host.
#pragma once

#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmere {
namespace testing {

// examples/<name>.json with its elements repeated `repeats` times (its batch and threads dropped).
inline nlohmann::json repeated_example(const std::string& name, unsigned repeats) {
  using nlohmann::json;
  std::ifstream in(std::string(QUILLMERE_SOURCE_DIR) + "/examples/" + name + ".json");
  json doc = json::parse(in);
  const std::size_t elements = doc["elements"];
  doc.erase("batch");
  doc.erase("threads");
  // Points (lists of three numbers) move; everything else is copied.
  std::function<json(const json&, unsigned)> moved = [&](const json& v, unsigned r) -> json {
    if (!v.is_array()) return v;
    const bool point = v.size() == 3 && v[0].is_number() && v[1].is_number() && v[2].is_number();
    json out = json::array();
    for (std::size_t i = 0; i < v.size(); ++i)
      out.push_back(point ? json(v[i].get<double>() + 0.013 * ((r * 7 + i) % 11)) : moved(v[i], r));
    return out;
  };
  for (auto& item : doc["inputs"].items()) {
    json& input = item.value();
    json& values = input.is_object() ? input["values"] : input;
    const bool constant = input.is_object() && input.value("constant", false);
    if (constant || !values.is_array() || values.size() != elements) continue;
    json repeated = json::array();
    for (unsigned r = 0; r < repeats; ++r)
      for (const json& v : values) repeated.push_back(r == 0 || !v.is_array() ? v : moved(v, r));
    values = std::move(repeated);
  }
  doc["elements"] = elements * repeats;
  return doc;
}

}  // namespace testing
}  // namespace quillmere
