// What each node promises about its outputs and its log, written down apart from the nodes so that
// the fuzz targets can hold every evaluation to it.
#pragma once

#include <string>

#include "app/evaluation/evaluation.h"
#include "app/evaluation/prepared_case.h"

namespace quillmere {
namespace fuzz {

// Empty when every evaluated output has the sub-array sizes the node's rules give for these
// inputs and every logged message is one the node has (at its severity); else what is wrong.
std::string check_node_rules(const app::PreparedCase& prepared,
                             const app::EvaluationResult& result);

}  // namespace fuzz
}  // namespace quillmere
