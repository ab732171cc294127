// The plug-in side of the host contract that every node library compiles in: the load and unload
// entry points, and the registration sequence that turns a node table into a node definition.
//
// A node library writes QUILLMERE_PLUGIN(table) with its `NodeTable`; it then exports
// XSILoadPlugin and XSIUnloadPlugin beside its own evaluation callbacks.
#pragma once

#include "host/node_table.h"
#include "xsi/xsi.h"

#define QUILLMERE_EXPORT extern "C" __attribute__((visibility("default")))

// The host contract's entry points return the SDK's status class with C linkage; every file that
// defines them includes this header.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

namespace quillmere {

// Builds the node definition from the table and registers it: create, colour, threading model or
// custom type, port group, inputs and outputs in table order (each step's status handed to
// AssertSucceeded, registration going on regardless), register, category. Returns success.
XSI::CStatus register_node(XSI::PluginRegistrar& registrar, const NodeTable& table);

// Author, name and version, then register_node. Returns success whatever happened.
XSI::CStatus load_plugin(XSI::PluginRegistrar& registrar, const NodeTable& table);

// Logs "<plug-in name> has been unloaded." at verbose severity; frees nothing.
XSI::CStatus unload_plugin(const XSI::PluginRegistrar& registrar);

}  // namespace quillmere

// The two plug-in entry points of a node library.
#define QUILLMERE_PLUGIN(table)                                                            \
  QUILLMERE_EXPORT XSI::CStatus XSILoadPlugin(XSI::PluginRegistrar& registrar) {          \
    return quillmere::load_plugin(registrar, table);                                      \
  }                                                                                       \
  QUILLMERE_EXPORT XSI::CStatus XSIUnloadPlugin(const XSI::PluginRegistrar& registrar) { \
    return quillmere::unload_plugin(registrar);                                           \
  }
