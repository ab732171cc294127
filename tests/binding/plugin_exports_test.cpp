// Every built node library: its dynamic symbol table holds the two entry points and its node's
// callbacks and nothing else, and loading it registers its one node under its own identity.
// A deliverable that was not built fails, and so does a library that is not a known deliverable.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/binding/host_sinks.h"
#include "xsi/xsi.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using quillmere::testing::HostSinks;
using quillmere::testing::Reported;

// The identity one built library must show: its file name, the name and version its load entry
// sets, its node's names, its threading model (nullopt when none is set), its category, its number
// of custom types, and the callback symbols it exports besides the two entry points.
struct Deliverable {
  const char* library;
  const char* plugin_name;
  int major, minor;
  const char* node_name;
  const char* display_name;
  std::optional<XSI::ULONG> threading_model;
  const char* category;
  std::size_t custom_types;
  std::set<std::string> callbacks;
};

// Both tests walk this table. A library found in the plugin directory without a row here is
// reported as unknown.
const Deliverable kDeliverables[] = {
    {"Dovrik.so", "Dovrik Plugin", 1, 4, "Dovrik", "Dovrik", 1u, "Array", 0, {"Dovrik_Evaluate"}},
    {"Fenwarra.so", "Fenwarra Plugin", 1, 0, "Fenwarra_Core", "Fenwarra Core", std::nullopt,
     "Quillmere", 1,
     {"Fenwarra_Core_BeginEvaluate", "Fenwarra_Core_Evaluate", "Fenwarra_Core_EndEvaluate"}},
    {"Holvane.so", "Holvane", 1, 0, "Holvane", "Holvane", std::nullopt, "Quillmere", 0,
     {"Holvane_BeginEvaluate", "Holvane_Evaluate"}},
    {"Jorvath.so", "Jorvath Plugin", 1, 0, "Jorvath_Core", "Jorvath Core", std::nullopt,
     "Quillmere", 0, {"Jorvath_Core_Evaluate"}},
    {"Kestrane.so", "Kestrane Plugin", 1, 0, "Kestrane_Core", "Kestrane Core", std::nullopt,
     "Quillmere", 0, {"Kestrane_Core_Evaluate"}},
    {"Ulbrisk.so", "Ulbrisk Plugin", 1, 0, "Ulbrisk_Core", "Ulbrisk Core", std::nullopt,
     "Quillmere", 0, {"Ulbrisk_Core_Evaluate"}},
};

// Looks up a library by exact file name, returning nullptr for one that is not in the table.
const Deliverable* find_deliverable(const std::string& library) {
  for (const Deliverable& d : kDeliverables)
    if (library == d.library) return &d;
  return nullptr;
}

// If the directory cannot be opened, ec is set and the loop does not run, so the list is empty and
// each deliverable is then reported missing. The list is sorted so failures appear in a fixed
// order.
std::vector<std::filesystem::path> built_libraries() {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(QUILLMERE_PLUGIN_DIR, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".so") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The names of the defined dynamic symbols, as `nm -D --defined-only` lists them.
std::set<std::string> defined_exports(const std::filesystem::path& library) {
  // The path is single-quoted for the shell, and stderr goes into the same pipe so nm's own errors
  // appear in the failure message.
  const std::string command = "nm -D --defined-only '" + library.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return {};
  }
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  // A non-zero exit status is reported together with nm's output, but the rows read so far are
  // still parsed.
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << text;

  // Each row: address, symbol type, name.
  std::set<std::string> names;
  std::istringstream rows(text);
  for (std::string row; std::getline(rows, row);) {
    std::istringstream fields(row);
    std::string address, type, name, extra;
    // A row counts only if it has exactly three fields; any other non-blank row is reported as a
    // failure.
    if (fields >> address >> type >> name && !(fields >> extra)) {
      names.insert(name);
    } else if (!row.empty()) {
      ADD_FAILURE() << "unexpected nm output: " << row;
    }
  }
  return names;
}

// The text must be strictly longer than the suffix, so a name that is only the suffix is not taken
// for a callback.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(PluginExports, OnlyTheEntryPointsAndTheNodesCallbacks) {
  const std::vector<std::filesystem::path> libraries = built_libraries();
  for (const Deliverable& d : kDeliverables) {
    // Each table row must have a matching file in the directory, checked before any exports are
    // read.
    const bool built = std::any_of(libraries.begin(), libraries.end(), [&](const auto& path) {
      return path.filename() == d.library;
    });
    EXPECT_TRUE(built) << d.library << " is missing from " << QUILLMERE_PLUGIN_DIR;
  }
  for (const std::filesystem::path& path : libraries) {
    const std::string library = path.filename().string();
    SCOPED_TRACE(library);
    const std::set<std::string> exports = defined_exports(path);
    const Deliverable* d = find_deliverable(library);
    // For a known library the exported names must equal its callbacks plus the two entry points
    // exactly: nothing missing and nothing extra.
    if (d != nullptr) {
      std::set<std::string> expected = d->callbacks;
      expected.insert({"XSILoadPlugin", "XSIUnloadPlugin"});
      EXPECT_EQ(exports, expected);
      continue;
    }
    // An unknown library fails the test but is still checked for shape: each entry point exported
    // once, and every other name ending in a callback suffix.
    ADD_FAILURE() << "not a known node library";
    std::set<std::string> rest = exports;
    EXPECT_EQ(rest.erase("XSILoadPlugin"), 1u);
    EXPECT_EQ(rest.erase("XSIUnloadPlugin"), 1u);
    for (const std::string& name : rest) {
      const bool callback = ends_with(name, "_BeginEvaluate") || ends_with(name, "_Evaluate") ||
                            ends_with(name, "_EndEvaluate");
      EXPECT_TRUE(callback) << "exports " << name;
    }
  }
}

TEST(PluginLoad, EachLibraryRegistersOneNodeUnderItsIdentity) {
  using LoadEntry = XSI::CStatus (*)(XSI::PluginRegistrar&);
  using UnloadEntry = XSI::CStatus (*)(const XSI::PluginRegistrar&);
  for (const Deliverable& d : kDeliverables) {
    const std::filesystem::path path = std::filesystem::path(QUILLMERE_PLUGIN_DIR) / d.library;
    SCOPED_TRACE(d.library);
    ASSERT_TRUE(std::filesystem::exists(path)) << "not built";
    // RTLD_NOW makes an unresolved symbol fail here rather than at first call. RTLD_LOCAL keeps
    // each library's entry points from resolving in later libraries, which export the same names.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // dlsym returns an untyped pointer, which is cast to the entry signatures the host calls.
    const auto load = reinterpret_cast<LoadEntry>(dlsym(handle, "XSILoadPlugin"));
    const auto unload = reinterpret_cast<UnloadEntry>(dlsym(handle, "XSIUnloadPlugin"));
    ASSERT_NE(load, nullptr);
    ASSERT_NE(unload, nullptr);
    {
      HostSinks sinks;
      XSI::PluginRegistrar registrar;
      // The load entry reports success whatever happened; failed steps show as asserts.
      load(registrar);
      EXPECT_EQ(registrar.GetAuthor(), "Tervalon");
      EXPECT_EQ(registrar.GetName(), d.plugin_name);
      EXPECT_EQ(registrar.GetMajor(), d.major);
      EXPECT_EQ(registrar.GetMinor(), d.minor);
      EXPECT_THAT(sinks.asserts, IsEmpty()) << "a definition step failed";
      EXPECT_THAT(sinks.log, IsEmpty());
      ASSERT_EQ(registrar.nodes().size(), 1u);
      const XSI::RegisteredNode& node = *registrar.nodes()[0];
      const XSI::NodeDefinitionRecord& def = node.definition;
      EXPECT_EQ(def.name, d.node_name);
      EXPECT_EQ(def.display_name, d.display_name);
      // These are the same fixed colour values the registration test expects.
      EXPECT_EQ(def.red, 154);
      EXPECT_EQ(def.green, 188);
      EXPECT_EQ(def.blue, 102);
      EXPECT_EQ(def.threading_model, d.threading_model);
      EXPECT_EQ(def.custom_types.size(), d.custom_types);
      ASSERT_EQ(def.port_groups.size(), 1u);
      EXPECT_EQ(def.port_groups[0].id, 100u);
      EXPECT_EQ(def.port_groups[0].min_instances, 1u);
      EXPECT_EQ(def.port_groups[0].max_instances, 1u);
      EXPECT_TRUE(def.port_groups[0].name.IsEmpty());
      // Every input must sit in the single port group with id 100.
      for (const XSI::InputPortRecord& p : def.inputs) {
        EXPECT_EQ(p.group, 100u) << p.script_name.str();
      }
      EXPECT_THAT(node.categories, ElementsAre(XSI::CString(d.category)));

      // Unload logs the name that load set, at severity 16, after the load-time log was checked to
      // be empty.
      unload(registrar);
      EXPECT_THAT(sinks.log,
                  ElementsAre(Reported{16, std::string(d.plugin_name) + " has been unloaded."}));
    }
    dlclose(handle);
  }
}

}  // namespace
