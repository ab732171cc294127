// One node through the host on structured random cases (the node that the library
// QUILLMERE_FUZZ_LIBRARY registers): every case keeps to the port rules, so the host must accept
// it, and the evaluation must keep every invariant of fuzz_host.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/plugins/plugin_registry.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/random_case.h"

#ifndef QUILLMERE_FUZZ_LIBRARY
#error "QUILLMERE_FUZZ_LIBRARY names the node library to fuzz, e.g. \"Jorvath.so\""
#endif

namespace {

constexpr XSI::ULONG kWrittenElements = 4;

const XSI::NodeDefinitionRecord& fuzzed_node() {
  static const XSI::NodeDefinitionRecord* node = [] {
    for (const quillmere::app::LoadedPlugin& plugin : quillmere::fuzz::plugins().plugins()) {
      if (plugin.file != QUILLMERE_FUZZ_LIBRARY || !plugin.usable()) continue;
      if (plugin.registrar == nullptr || plugin.registrar->nodes().size() != 1) break;
      return &plugin.registrar->nodes().front()->definition;
    }
    quillmere::fuzz::fail("no usable plug-in library " QUILLMERE_FUZZ_LIBRARY
                          " that registers one node");
  }();
  return *node;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzed_node();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const nlohmann::json document = quillmere::fuzz::random_case(provider, fuzzed_node());
  std::string why;
  const std::string text = document.dump();
  const auto prepared = quillmere::fuzz::prepare(text, &why);
  if (prepared == nullptr) {
    quillmere::fuzz::fail("the host refused a case that keeps to the port rules: " + why + "\n" +
                          text.substr(0, 4000));
  }
  // Writing the result is fuzz_case's part; here only small results are written, as writing and
  // reading back a large one would take most of the run.
  quillmere::fuzz::evaluate_checked(*prepared, prepared->elements <= kWrittenElements);
  return 0;
}
