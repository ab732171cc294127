// What a node definition holds once built: the record the host keeps for each registered node.
#pragma once

#include <optional>
#include <vector>

#include "xsi/codes.h"
#include "xsi/string.h"
#include "xsi/value.h"

namespace XSI {

struct ConstraintIds {
  LONG type = kNoConstraint;
  LONG structure = kNoConstraint;
  LONG context = kNoConstraint;
};

struct PortGroupRecord {
  ULONG id = 0;
  ULONG min_instances = 0;
  ULONG max_instances = 0;
  CString name;
};

struct InputPortRecord {
  ULONG id = 0;
  ULONG group = 0;
  ULONG type = 0;
  ULONG structure = 0;
  ULONG context = 0;
  CString display_name;
  CString script_name;
  CValue default_value;
  bool has_min_max = false;  // false when added with the form that takes no minimum and maximum
  CValue min_value;
  CValue max_value;
  ConstraintIds constraints;
};

struct OutputPortRecord {
  ULONG id = 0;
  ULONG type = 0;
  ULONG structure = 0;
  ULONG context = 0;
  CString display_name;
  CString script_name;
  ConstraintIds constraints;
};

struct CustomTypeRecord {
  CString name;
  CString display_name;
  CString description;
  int red = 0, green = 0, blue = 0;
};

struct NodeDefinitionRecord {
  CString name;
  CString display_name;
  std::optional<int> red, green, blue;  // unset until PutColor
  std::optional<ULONG> threading_model;  // unset until PutThreadingModel
  std::vector<CustomTypeRecord> custom_types;
  std::vector<PortGroupRecord> port_groups;
  std::vector<InputPortRecord> inputs;
  std::vector<OutputPortRecord> outputs;
};

// A definition as registered, with the categories put on its plug-in item.
struct RegisteredNode {
  NodeDefinitionRecord definition;
  std::vector<CString> categories;
};

}  // namespace XSI
