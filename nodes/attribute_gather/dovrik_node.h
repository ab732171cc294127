// The attribute gather node's identity and port table: its plug-in registers it, and its tests and
// benchmarks take port ids and defaults from it.
#pragma once

#include "host/node_table.h"

namespace quillmere {
namespace attribute_gather {

using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;

enum Port : XSI::ULONG {
  kAttribute = 0,
  kArray = 201,
  kIds = 202,
};

inline constexpr InputPort kInputs[] = {
    {kAttribute, "Attribute", "Attribute", DataType::AnyPlain, Structure::Any,
     ContextType::Component, no_default(), {400, 500, 600}},
};

inline constexpr OutputPort kOutputs[] = {
    {kArray, "Array", "Array", DataType::AnyPlain, Structure::Array, ContextType::Singleton,
     {400, -1, -1}},
    {kIds, "IDs", "IDs", DataType::Integer, Structure::Array, ContextType::Singleton,
     {-1, -1, -1}},
};

inline constexpr NodeTable kTable = {
    "Dovrik Plugin", 1, 4, "Dovrik", "Dovrik", "Array",
    /*multi_threaded=*/true, /*custom_type=*/nullptr, InputForm::WithoutMinMax,
    kInputs, kOutputs,
};

}  // namespace attribute_gather
}  // namespace quillmere
