// Running cases through the host path from tests: in process, or through the quillmere program.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/vec3.h"

namespace quillmere {
namespace testing {

// Evaluates a case document in process with the build's plug-ins and returns the result
// document. `threads` and `batch` override the case's values when not 0. Throws
// std::runtime_error carrying the host's one-line message when the case is refused.
nlohmann::json run_case(const nlohmann::json& case_document, unsigned threads = 0,
                        unsigned batch = 0);

// The output values of a result document, e.g. values(result, "Result")[element].
const nlohmann::json& values(const nlohmann::json& result, const std::string& output);

// The points of one strand of a result or case document: [[x, y, z], ...].
std::vector<Vec3f> points_of(const nlohmann::json& strand);

struct CliRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs build/bin/quillmere with `args`; a case document given as `case_document` is written to a
// temporary file whose path replaces the argument "{case}" (a JSON string is written as it is, for
// files that are not valid JSON).
CliRun run_quillmere(const std::vector<std::string>& args,
                     const nlohmann::json& case_document = nullptr);

// The same under an address-space limit of `bytes`, which the program inherits; the test's own
// limit is restored afterwards. Exit code -1 when the limit cannot be set.
CliRun run_quillmere_with_address_space(unsigned long long bytes, const std::vector<std::string>& args,
                                        const nlohmann::json& case_document = nullptr);

}  // namespace testing
}  // namespace quillmere
