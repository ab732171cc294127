// Plug-in registration: the registrar handed to XSILoadPlugin, the factory that creates node
// definitions, the definition itself and the registered plug-in item.
#pragma once

#include <memory>
#include <vector>

#include "xsi/codes.h"
#include "xsi/node_definition.h"
#include "xsi/status.h"
#include "xsi/string.h"
#include "xsi/value.h"

namespace XSI {

// A reference to a host object; here only node definitions are referenced.
class CRef {
 public:
  CRef() = default;
  explicit CRef(std::shared_ptr<NodeDefinitionRecord> def) : definition_(std::move(def)) {}
  bool IsValid() const { return definition_ != nullptr; }
  const std::shared_ptr<NodeDefinitionRecord>& definition() const { return definition_; }

 private:
  std::shared_ptr<NodeDefinitionRecord> definition_;
};

class ICENodeDef {
 public:
  ICENodeDef() = default;
  ICENodeDef& operator=(const CRef& ref);
  bool IsValid() const { return definition_ != nullptr; }

  CStatus PutColor(int red, int green, int blue);
  CStatus PutThreadingModel(ThreadingModel model);
  CStatus DefineCustomType(const CString& name, const CString& display_name,
                           const CString& description, int red, int green, int blue);
  CStatus AddPortGroup(ULONG id, ULONG min_instances, ULONG max_instances, const CString& name);
  // The full form, with minimum and maximum values.
  CStatus AddInputPort(ULONG id, ULONG group, ULONG type, ULONG structure, ULONG context,
                       const CString& display_name, const CString& script_name,
                       const CValue& default_value, const CValue& min_value,
                       const CValue& max_value, LONG type_constraint, LONG structure_constraint,
                       LONG context_constraint);
  // The short form, without minimum and maximum.
  CStatus AddInputPort(ULONG id, ULONG group, ULONG type, ULONG structure, ULONG context,
                       const CString& display_name, const CString& script_name,
                       const CValue& default_value, LONG type_constraint,
                       LONG structure_constraint, LONG context_constraint);
  CStatus AddOutputPort(ULONG id, ULONG type, ULONG structure, ULONG context,
                        const CString& display_name, const CString& script_name,
                        LONG type_constraint, LONG structure_constraint,
                        LONG context_constraint);

  const std::shared_ptr<NodeDefinitionRecord>& definition() const { return definition_; }

 private:
  std::shared_ptr<NodeDefinitionRecord> definition_;
};

class Factory {
 public:
  // A new, empty node definition. `status`, when given, receives the result.
  CRef CreateICENodeDef(const CString& name, const CString& display_name,
                        CStatus* status = nullptr) const;
};

class Application {
 public:
  Factory GetFactory() const { return {}; }
  // Writes a message to the host's log.
  void LogMessage(const CString& message, Severity severity = Severity::Info) const;
};

// The object a registration hands back; categories are put on it.
class PluginItem {
 public:
  PluginItem() = default;
  explicit PluginItem(RegisteredNode* node) : node_(node) {}
  CStatus PutCategories(const CString& categories);

 private:
  RegisteredNode* node_ = nullptr;
};

class SIObject {
 public:
  virtual ~SIObject() = default;
  CString GetName() const { return name_; }
  CStatus PutName(const CString& name) {
    name_ = name;
    return CStatus::OK;
  }

 private:
  CString name_;
};

class PluginRegistrar : public SIObject {
 public:
  CStatus PutAuthor(const CString& author) {
    author_ = author;
    return CStatus::OK;
  }
  CStatus PutVersion(LONG major, LONG minor) {
    major_ = major;
    minor_ = minor;
    return CStatus::OK;
  }
  PluginItem RegisterICENode(const ICENodeDef& definition);

  const CString& GetAuthor() const { return author_; }
  LONG GetMajor() const { return major_; }
  LONG GetMinor() const { return minor_; }
  // Every node registered so far, in registration order. Stable addresses.
  const std::vector<std::unique_ptr<RegisteredNode>>& nodes() const { return nodes_; }

 private:
  CString author_;
  LONG major_ = 0, minor_ = 0;
  std::vector<std::unique_ptr<RegisteredNode>> nodes_;
};

}  // namespace XSI
