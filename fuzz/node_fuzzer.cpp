// One node through the host on structured random cases (the node that the library
// QUILLMERE_FUZZ_LIBRARY registers): every case keeps to the port rules, so the host must accept
// it, and the evaluation must keep every invariant of fuzz_host.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/evaluation/evaluation.h"
#include "app/evaluation/prepared_case.h"
#include "app/plugins/plugin_registry.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/random_case.h"

#ifndef QUILLMERE_FUZZ_LIBRARY
#error "QUILLMERE_FUZZ_LIBRARY names the node library to fuzz, e.g. \"Jorvath.so\""
#endif

namespace {

constexpr XSI::ULONG kWrittenElements = 4;
constexpr unsigned kTextShare = 256;

const XSI::NodeDefinitionRecord& fuzzed_node() {
  static const XSI::NodeDefinitionRecord* node = [] {
    quillmere::fuzz::load_only(QUILLMERE_FUZZ_LIBRARY);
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
  using quillmere::fuzz::fail;
  // Kept from run to run: the generated case's buffers and the sealed input memory, so that a run
  // allocates little and maps no memory. (Output storage is not kept: consecutive cases rarely
  // share a shape, and a run that frees what it allocates spares libFuzzer's leak check.)
  static quillmere::fuzz::RandomCase random;
  static quillmere::app::PreparedCase prepared = [] {
    quillmere::app::PreparedCase p;
    const std::string name = fuzzed_node().name.str();
    p.node = quillmere::fuzz::plugins().find_node(name);
    if (p.node.node == nullptr || &p.node.node->definition != &fuzzed_node()) {
      fail("the registry finds another node than " QUILLMERE_FUZZ_LIBRARY "'s under its name");
    }
    p.callbacks = p.node.plugin->callbacks(name);
    if (p.callbacks.evaluate == nullptr) fail(name + " has no evaluation callback");
    return p;
  }();

  FuzzedDataProvider provider(data, size);
  // One run in kTextShare also writes the case as a case file and reads it back as `quillmere eval`
  // does: the host must accept it and lay it out byte for byte as built here. Picked by a hash of
  // the whole input, not by one of its bytes: a byte would mostly survive mutation, so the inputs
  // kept from a text run would go through the text again far more often than one run in
  // kTextShare.
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  const bool through_text = (hash >> 32) % kTextShare == 0;
  nlohmann::json document;
  quillmere::fuzz::random_case(provider, fuzzed_node(), random,
                               through_text ? &document : nullptr);
  quillmere::fuzz::lay_out_case(random, "case.json", prepared);
  if (through_text) {
    std::string why;
    const std::string text = document.dump();
    const auto read = quillmere::fuzz::prepare(text, &why);
    if (read == nullptr) {
      fail("the host refused a case that keeps to the port rules: " + why + "\n" +
           text.substr(0, 4000));
    }
    const std::string difference = quillmere::fuzz::layout_difference(*read, prepared);
    if (!difference.empty()) {
      fail("the case read from its text differs from the one built in memory: " + difference +
           "\n" + text.substr(0, 4000));
    }
  }
  // Writing the result is fuzz_case's part; here only small results of the runs through the text
  // are written, as writing and reading back a large one would take most of the run.
  // The sealed memory stays for the next case, which lays itself out in the same pages.
  quillmere::fuzz::evaluate_checked(prepared, through_text && prepared.elements <= kWrittenElements);
  return 0;
}
