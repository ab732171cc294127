// The result document of an evaluation, written straight from the output columns to the output:
// no document tree, no copy of the outputs, whatever their size.
#pragma once

#include <cstdio>
#include <string>

#include "app/evaluation/evaluation.h"

namespace quillmere {
namespace app {

// Writes the result of the command line contract, ending in a newline: floats in the shortest
// form that reads back as the same 32-bit float, non-finite values as "NaN", "Infinity",
// "-Infinity". Returns false when writing to `out` failed.
bool write_result(const EvaluationResult& result, std::FILE* out);

// The same document as text.
std::string result_text(const EvaluationResult& result);

}  // namespace app
}  // namespace quillmere
