// Case file reading (text to prepared case) and result writing (evaluated outputs to bytes) on
// 10,000 strands of 32 points through the length correction node: the host's I/O around one
// evaluation, beside a plain parse of the same text into a generic JSON tree measured in the same
// run as a yardstick.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/evaluation/evaluation.h"
#include "app/formats/case_reader.h"
#include "app/formats/result_writer.h"
#include "app/plugins/plugin_registry.h"
#include "bench/support/wavy_strands.h"

namespace {

constexpr XSI::ULONG kStrands = 10000;
constexpr XSI::ULONG kPoints = 32;

void append_float(std::string& out, float f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  out += buf;
}

// The case text as a user would write it: every coordinate with nine significant digits.
std::string make_case_text() {
  const quillmere::bench::WavyStrands strands(kStrands * kPoints, kPoints,
                                              [](XSI::ULONG) { return 0.0f; });
  std::string text = "{\"node\": \"Ulbrisk_Core\", \"elements\": " + std::to_string(kStrands) +
                     ", \"inputs\": {\"Strands\": [";
  for (XSI::ULONG e = 0; e < strands.count; ++e) {
    text += e ? ",\n[" : "\n[";
    for (XSI::ULONG i = strands.point_offsets[e]; i < strands.point_offsets[e + 1]; ++i) {
      const auto& p = strands.positions[i];
      text += i == strands.point_offsets[e] ? "[" : ", [";
      append_float(text, p.x);
      text += ", ";
      append_float(text, p.y);
      text += ", ";
      append_float(text, p.z);
      text += "]";
    }
    text += "]";
  }
  text += "],\n\"Length\": {\"values\": [[";
  for (XSI::ULONG i = 0; i + 1 < kPoints; ++i) text += i ? ", 1" : "1";
  text += "]], \"constant\": true},\n\"Resample\": {\"values\": [false], \"constant\": true}}}\n";
  return text;
}

const std::string& case_text() {
  static const std::string text = make_case_text();
  return text;
}

const quillmere::app::PluginRegistry& registry() {
  static const auto r = quillmere::app::PluginRegistry::load_folder(QUILLMERE_PLUGIN_DIR);
  return *r;
}

void set_points(benchmark::State& state, std::size_t bytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kStrands * kPoints);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Yardstick: the text parsed into a generic JSON tree, nothing checked.
void BM_ParseToJsonTree(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(case_text());
    benchmark::DoNotOptimize(doc);
  }
  set_points(state, case_text().size());
}
BENCHMARK(BM_ParseToJsonTree)->Unit(benchmark::kMillisecond);

std::shared_ptr<const quillmere::app::PreparedCase> read_case() {
  return quillmere::app::prepare_case_text(case_text(), "bench.json", registry());
}

std::string write_result(const quillmere::app::EvaluationResult& result) {
  return quillmere::app::result_text(result);
}

void BM_EvalIoRead(benchmark::State& state) {
  for (auto _ : state) {
    auto prepared = read_case();
    benchmark::DoNotOptimize(prepared.get());
  }
  set_points(state, case_text().size());
}
BENCHMARK(BM_EvalIoRead)->Unit(benchmark::kMillisecond);

void BM_EvalIoWrite(benchmark::State& state) {
  const auto prepared = read_case();
  const auto result = quillmere::app::evaluate(*prepared, {1, 0});
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = write_result(result);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  set_points(state, bytes);
}
BENCHMARK(BM_EvalIoWrite)->Unit(benchmark::kMillisecond);

// As the program writes: straight to a file (here the null device), no text kept.
void BM_EvalIoWriteToFile(benchmark::State& state) {
  const auto prepared = read_case();
  const auto result = quillmere::app::evaluate(*prepared, {1, 0});
  std::FILE* out = std::fopen("/dev/null", "w");
  if (out == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    if (!quillmere::app::write_result(result, out)) state.SkipWithError("write failed");
  }
  std::fclose(out);
  set_points(state, write_result(result).size());
}
BENCHMARK(BM_EvalIoWriteToFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
