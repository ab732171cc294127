/*
 * Runs the fuzz targets against the host: one plug-in registry loaded on first use and never
 * freed, case text prepared with the host's refusals turned into a one-line check, and each
 * evaluation surrounded by checks. Before evaluating, every input's reachable bytes are copied
 * out; afterwards they are compared, then acquired arrays and index sets, the node rules and
 * optionally the written result document are checked. Any broken invariant goes through fail(),
 * which aborts. load_only() must run before the first plugins() call, since both share the
 * function-local statics below.
 */
#include "fuzz/fuzz_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "app/evaluation/evaluation.h"
#include "app/evaluation/evaluation_pool.h"
#include "app/formats/case_reader.h"
#include "app/formats/result_writer.h"
#include "app/plugins/plugin_registry.h"
#include "fuzz/node_rules.h"
#include "xsi/codes.h"

namespace quillmere {
namespace fuzz {
namespace {

using XSI::ULONG;

// Structure code that input and output descriptions are compared against to decide whether values
// come in sub-arrays.
constexpr ULONG kArray = XSI::code(XSI::Structure::Array);

// The result as `quillmere eval` writes it must read back with the evaluated shape.
void check_result_document(const app::EvaluationResult& result) {
  const std::string text = app::result_text(result);
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Parsing without exceptions marks bad text as discarded; the message quotes at most 200
  // characters.
  if (doc.is_discarded()) fail("the result document is not valid JSON: " + text.substr(0, 200));
  if (doc.value("node", "") != result.node) fail("the result document names another node");
  const nlohmann::json& outputs = doc["outputs"];
  if (!outputs.is_object() || outputs.size() != result.outputs.size()) {
    fail("the result document holds another set of outputs");
  }
  for (const app::EvaluatedOutput& out : result.outputs) {
    const std::string name = out.port->script_name.str();
    const nlohmann::json& values = outputs[name]["values"];
    // Each output's "values" must be an array with one entry per evaluated element.
    if (!values.is_array() || values.size() != out.column->element_count()) {
      fail("the result document holds another element count for \"" + name + "\"");
    }
    // Only array outputs have per-element sub-arrays whose sizes must also match.
    if (out.structure != kArray) continue;
    for (ULONG e = 0; e < out.column->element_count(); ++e) {
      if (values[e].size() != out.column->size(e)) {
        fail("the result document holds another sub-array size for \"" + name + "\" element " +
             std::to_string(e));
      }
    }
  }
  // The log must hold as many entries as the evaluation recorded.
  if (!doc["log"].is_array() || doc["log"].size() != result.log.size()) {
    fail("the result document holds another log");
  }
}

}  // namespace

void append_input_bytes(const XSI::host::InputPortData& in, std::vector<unsigned char>& bytes,
                        bool addresses) {
  if (!in.has_data) return;
  const auto add = [&bytes](const void* p, std::size_t n) {
    if (p == nullptr || n == 0) return;
    const auto* b = static_cast<const unsigned char*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  // A constant input holds one entry whatever its count, so count 10 constant gives stored 1.
  const ULONG stored = in.constant ? 1 : in.count;  // sub-arrays or entries held
  ULONG entries = stored;
  if (in.info.structure == kArray) {
    if (in.offsets == nullptr) return;
    // Array inputs keep stored + 1 offsets and the last is the total entry count: stored 2 with
    // offsets {0, 3, 5} adds three ULONGs and gives entries 5.
    add(in.offsets, (stored + 1) * sizeof(ULONG));
    entries = in.offsets[stored];
  }
  const ULONG type = in.info.type;
  if (type == XSI::code(XSI::DataType::Boolean)) {
    // Booleans are packed 32 per 4-byte word: 33 entries take 2 words, 8 bytes.
    add(in.values, (entries + 31u) / 32u * 4u);
  } else if (type == XSI::code(XSI::DataType::Custom) ||
             type == XSI::code(XSI::DataType::String)) {
    const auto* runs = static_cast<const XSI::host::ByteRun*>(in.values);
    // With addresses the ByteRun records themselves, pointers included, are compared; without them
    // only each run's size stands in, and the run's bytes are added either way.
    if (addresses) add(runs, entries * sizeof(XSI::host::ByteRun));
    for (ULONG i = 0; runs != nullptr && i < entries; ++i) {
      if (!addresses) add(&runs[i].size, sizeof runs[i].size);
      add(runs[i].data, runs[i].size);
    }
  } else {
    add(in.values, XSI::host::entry_size(type) * entries);
  }
}

std::vector<unsigned char> input_bytes(const XSI::host::InputPortData& in, bool addresses) {
  std::vector<unsigned char> bytes;
  append_input_bytes(in, bytes, addresses);
  return bytes;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void check_one_line(const std::string& message) {
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    // Every byte below 0x20 (tab and line breaks included) and DEL counts as a break; bytes from
    // 0x80 up pass, so UTF-8 text is allowed. The dump replaces invalid UTF-8 so the report itself
    // can print.
    if (byte < 0x20 || byte == 0x7f) {
      fail("a refusal that is not one line (control character " + std::to_string(byte) +
           "): " + nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }
}

namespace {
// The one library to load, when a target asked for it before the first use of plugins().
std::string& only_library() {
  static std::string file;
  return file;
}
bool& plugins_loaded() {
  static bool loaded = false;
  return loaded;
}
}  // namespace

void load_only(const std::string& file) {
  // Once the registry exists its library set is fixed, so choosing a library later is a broken
  // order of calls.
  if (plugins_loaded()) fail("the plug-ins were loaded before a target chose " + file);
  only_library() = file;
}

const app::PluginRegistry& plugins() {
  static const app::PluginRegistry* registry = [] {
    // Set first, inside the once-only initialiser, so any later load_only() fails.
    plugins_loaded() = true;
    const char* set = std::getenv("QUILLMERE_FUZZ_PLUGINS");
    // An empty variable counts as unset.
    const std::string folder =
        set != nullptr && *set != '\0' ? std::string(set) : app::default_plugin_folder();
    auto loaded = only_library().empty()
                      ? app::PluginRegistry::load_folder(folder)
                      : app::PluginRegistry::load_files({folder + "/" + only_library()});
    for (const app::LoadedPlugin& p : loaded->plugins()) {
      if (!p.usable()) fail("plug-in " + p.path + " is unusable: " + p.error);
    }
    // Checked after the usability loop, so an unusable library is reported before an empty set.
    if (loaded->plugins().empty()) fail("no plug-in library found");
    return loaded.release();  // kept loaded: the plug-ins' coverage counters live in them
  }();
  return *registry;
}

std::shared_ptr<const app::PreparedCase> prepare(std::string_view text, std::string* why) {
  std::string refusal;
  try {
    return app::prepare_case_text(text, "case.json", plugins());
  } catch (const app::CaseError& e) {
    refusal = e.what();
  } catch (const app::LoadError& e) {
    refusal = e.what();
  }
  check_one_line(refusal);
  if (why != nullptr) *why = refusal;
  return nullptr;
}

void evaluate_checked(const app::PreparedCase& prepared, bool write_result) {
  // The inputs' bytes before and after, end to end, with where each input's begin: buffers kept
  // from run to run, so that the comparison allocates nothing once they have grown.
  static std::vector<unsigned char> before;
  static std::vector<unsigned char> after;
  static std::vector<std::size_t> starts;
  before.clear();
  starts.clear();
  for (const XSI::host::InputPortData& in : prepared.inputs) {
    // starts ends with one extra entry, the total, so starts[i + 1] - starts[i] is input i's byte
    // length.
    starts.push_back(before.size());
    append_input_bytes(in, before);
  }
  starts.push_back(before.size());

  app::EvaluationResult result;
  try {
    // A pool of this evaluation's own (not the process's): a run of one thread then starts and
    // wakes none, and a run of several starts its threads and ends them, so that no idle thread
    // is woken by later runs or spins beside them.
    app::evaluate_into(prepared, {}, result,
                       [](std::function<void()> body) { return app::start_thread(std::move(body)); });
  } catch (const app::CaseError&) {
    // No invariant is checked for a run the host refused.
    return;  // a thread count or batch size the host refuses
  } catch (const std::exception& e) {
    fail(std::string("the evaluation failed: ") + e.what());
  }

  after.clear();
  for (const XSI::host::InputPortData& in : prepared.inputs) append_input_bytes(in, after);
  // The whole snapshot is compared first; the per-input search below runs only on a mismatch, and
  // memcmp is skipped when there are no bytes.
  if (after.size() != before.size() ||
      (!before.empty() && std::memcmp(after.data(), before.data(), before.size()) != 0)) {
    for (std::size_t i = 0; i < prepared.inputs.size(); ++i) {
      const std::size_t n = starts[i + 1] - starts[i];
      if (after.size() < starts[i] + n ||
          std::memcmp(after.data() + starts[i], before.data() + starts[i], n) != 0 ||
          (i + 1 == prepared.inputs.size() && after.size() != before.size())) {
        fail("the node changed its input port " + std::to_string(prepared.inputs[i].id));
      }
    }
    // Reached only when no single input can be named.
    fail("the node changed its inputs");
  }
  if (result.unreleased_arrays != 0 || result.unreleased_index_sets != 0) {
    fail("the node left " + std::to_string(result.unreleased_arrays) + " arrays and " +
         std::to_string(result.unreleased_index_sets) + " index sets acquired");
  }
  // An empty string means every node rule held.
  const std::string broken = check_node_rules(prepared, result);
  if (!broken.empty()) fail(broken);
  // The result-document round trip runs only when the caller asks for the written result.
  if (write_result) check_result_document(result);
}

}  // namespace fuzz
}  // namespace quillmere
