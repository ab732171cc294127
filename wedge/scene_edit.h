// Settings applied to a scene document: a JSON path into the scene and the values it takes, read
// from `--set KEY=V1,V2,...`, and the cross product of every setting's values.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere {
namespace wedge {

// Keeps the order of keys as written: a graph step's outputs are evaluated in that order.
using Json = nlohmann::ordered_json;

// One step of a JSON path: an object key, or an index into a list (a bare number applies to a
// list as an index and to an object as a key).
struct PathStep {
  std::string key;
  bool is_index = false;
  std::size_t index = 0;
};

// Reads `forces.damping`, `graph.0.inputs.Factor`, `$.graph[0].inputs["Factor"]` (the form the
// scene reader prints). Throws app::CaseError naming `--set` and the problem.
std::vector<PathStep> parse_path(const std::string& text);

// The path as the scene reader prints it: $.graph[0].inputs.Factor
std::string path_text(const std::vector<PathStep>& path);

// Sets the value at `path` in `scene`. The last key may be new, and missing objects on the way are
// made (the scene reader then says whether the scene allows the field); a list index must exist
// and only objects and lists can be stepped into. Throws app::CaseError.
void set_at(Json& scene, const std::vector<PathStep>& path, const Json& value,
            const std::string& setting);

// The list after `=`: split at the commas outside brackets, braces and strings. Each value is read
// as JSON; a word that is not JSON is a string (`Holvane` is "Holvane"). Throws app::CaseError.
std::vector<Json> parse_values(const std::string& text, const std::string& setting);

struct Setting {
  std::string key;  // as given on the command line
  std::vector<PathStep> path;
  std::vector<Json> values;
};

// `KEY=V1,V2,...`. Throws app::CaseError.
Setting parse_setting(const std::string& text);

// The value index of every setting for each wedge, the last setting changing fastest.
std::vector<std::vector<std::size_t>> cross_product(const std::vector<Setting>& settings);

// A value as a table or a label shows it: a string as it is, anything else as compact JSON.
std::string value_text(const Json& value);

// Whether setting k tells the wedges apart: it has several values, or no setting has.
bool varies(const std::vector<Setting>& settings, std::size_t k);

// `key=value key=value` of one wedge, values as compact JSON: the settings that vary.
std::string wedge_label(const std::vector<Setting>& settings, const std::vector<std::size_t>& choice);

}  // namespace wedge
}  // namespace quillmere
