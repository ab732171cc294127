// The host as the fuzz targets drive it: the build's plug-ins loaded once, cases prepared as the
// command line prepares them, and evaluations checked against everything a node must keep to.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/evaluation/prepared_case.h"

namespace quillmere {
namespace fuzz {

// The plug-ins of $QUILLMERE_FUZZ_PLUGINS, or of the build's plug-in folder. Loaded on first use
// and kept (never unloaded) for the life of the process.
const app::PluginRegistry& plugins();

// Makes plugins() load only the library `file` of that folder (e.g. "Jorvath.so"): a target of
// one node needs no other, and libFuzzer scans every loaded library's coverage counters after
// each run. Called before the first use of plugins().
void load_only(const std::string& file);

// The case text read as `quillmere eval` reads it; null when the host refuses it (the reason in
// *why when given), with a message that must be one line.
std::shared_ptr<const app::PreparedCase> prepare(std::string_view text,
                                                 std::string* why = nullptr);

// Evaluates a prepared case and stops the process with a message when an invariant breaks: the
// inputs changed, an array left acquired, an output sized against the node's rules, a message
// the node never logs, or (with `write_result`) a result document that does not read back.
void evaluate_checked(const app::PreparedCase& prepared, bool write_result);

// Every byte a node could reach through one input: its values, texts and offsets. Without
// `addresses`, a text's size stands for its entry (whose pointer is only this layout's), so that
// two layouts of the same data compare equal.
std::vector<unsigned char> input_bytes(const XSI::host::InputPortData& in, bool addresses = true);
// The same bytes appended to `bytes`.
void append_input_bytes(const XSI::host::InputPortData& in, std::vector<unsigned char>& bytes,
                        bool addresses = true);

// A refusal is one line: no line break or other control character in the message.
void check_one_line(const std::string& message);

// Reports a broken invariant on stderr and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const std::string& what);

}  // namespace fuzz
}  // namespace quillmere
