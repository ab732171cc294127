// A case file for one node built from fuzzer bytes: every port connected or not, with a type,
// structure and context among those the port accepts, data of every shape (empty and one-point
// strands, lengths that match the strands or miss by one, constant and missing data, NaN,
// infinities, denormals), and random batches, threads and outputs.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include "xsi/node_definition.h"

namespace quillmere {
namespace fuzz {

nlohmann::json random_case(FuzzedDataProvider& data, const XSI::NodeDefinitionRecord& node);

}  // namespace fuzz
}  // namespace quillmere
