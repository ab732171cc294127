// quillmere: the host program. Loads the plug-ins, shows what they register, evaluates their nodes
// on case files, runs strand simulations. Exit codes: 0 success, 2 an unusable command line, case
// file or scene (also one that needs more memory than the process can get), 3 a plug-in library
// that cannot be used or a node nobody registers, 4 a node that wrote into its input, 5 a node
// whose evaluation failed, 6 a simulation that diverged.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "app/evaluation/evaluation.h"
#include "app/formats/case_file.h"
#include "app/formats/case_reader.h"
#include "app/formats/describe.h"
#include "app/formats/json_document.h"
#include "app/formats/result_writer.h"
#include "app/formats/value_codec.h"
#include "app/interrupts.h"
#include "app/plugins/plugin_registry.h"
#include "simulate/simulate.h"
#include "wedge/wedge.h"

namespace quillmere {
namespace app {
namespace {

// Each registry warning is printed as one stderr line and does not change the exit code.
void warn(const PluginRegistry& registry) {
  for (const std::string& w : registry.warnings()) {
    std::fprintf(stderr, "quillmere: warning: %s\n", w.c_str());
  }
}

// Reports the libraries that could not be used; true when there was one.
bool report_unusable(const PluginRegistry& registry) {
  bool any = false;
  for (const LoadedPlugin& p : registry.plugins()) {
    // Usable libraries are skipped; each unusable one is named with its error.
    if (p.usable()) continue;
    std::fprintf(stderr, "quillmere: %s: %s\n", printable(p.path).c_str(),
                 printable(p.error).c_str());
    any = true;
  }
  return any;
}

// The libraries are unloaded before describing, so the description comes only from what they
// registered. The exit code is 3 in these cases: loading the folder throws, a named node has no
// registrant, any library is unusable, or the folder holds no library. In the last two cases the
// description is still printed first.
int run_describe(const std::string& folder, bool json, const std::string& node) {
  std::unique_ptr<PluginRegistry> registry;
  try {
    registry = PluginRegistry::load_folder(folder);
  } catch (const LoadError& e) {
    return fail(kExitLoad, e.what());
  }
  registry->unload_all();
  warn(*registry);
  const bool broken = report_unusable(*registry);

  const std::vector<PluginDescription> shown = describe_registry(*registry, node);
  if (!node.empty() && shown.empty()) {
    return fail(kExitLoad, "no loaded plug-in registers the node \"" + printable(node) + "\"");
  }
  std::cout << (json ? dump_result(describe_json(shown)) : describe_text(shown));
  std::cout.flush();
  // With a node named and no libraries, `shown` is already empty and the function has returned
  // above. An empty folder therefore reaches this line only when no node was named.
  if (broken || (registry->plugins().empty() && node.empty())) {
    if (registry->plugins().empty()) {
      return fail(kExitLoad, printable(folder) + ": holds no plug-in library");
    }
    return kExitLoad;
  }
  return kExitOk;
}

// The steps run in this order: read and parse the case, load the libraries, prepare, evaluate,
// write the result, then unload. Each failure maps to its own exit code.
int run_eval(const std::string& folder, unsigned threads, unsigned batch,
             const std::string& case_file) {
  stop_on_interrupt(case_file);
  // The file is read and parsed before any plug-in is loaded.
  std::unique_ptr<JsonDocument> document;
  try {
    const simdjson::padded_string text = read_case_file(case_file);
    document = std::make_unique<JsonDocument>(text, case_file);
  } catch (const CaseError& e) {
    return fail(kExitUsage, e.what());
  } catch (const std::bad_alloc&) {
    // A failed allocation while reading or parsing is worded as the case file being too large,
    // with exit code 2.
    return fail(kExitUsage, printable(case_file) + ": $: the file needs more memory to read than "
                                                   "this machine has");
  }
  std::unique_ptr<PluginRegistry> registry;
  try {
    registry = PluginRegistry::load_folder(folder);
    warn(*registry);
    const auto prepared = prepare_case(*document, case_file, *registry);
    // The parsed document is freed once the prepared case exists, so its memory is not held while
    // the node runs.
    document.reset();
    const EvaluationResult result = evaluate(*prepared, {threads, batch});
    const InterruptsHeld whole_result;  // a signal now waits until the result is written
    if (!write_result(result, stdout)) {
      return fail(kExitNotWritten, std::string("cannot write the result: ") + std::strerror(errno));
    }
    // Unreleased arrays or index sets only produce a warning; the exit code stays 0.
    if (result.unreleased_arrays != 0 || result.unreleased_index_sets != 0) {
      std::fprintf(stderr, "quillmere: warning: the node left %d arrays and %d index sets acquired\n",
                   result.unreleased_arrays, result.unreleased_index_sets);
    }
  } catch (const CaseError& e) {
    return fail(kExitUsage, e.what());
  } catch (const NodeError& e) {
    return fail(kExitNodeFailed, e.what());
  } catch (const ResourceError& e) {
    return fail(kExitUsage, printable(case_file) + ": $: " + e.what());
  } catch (const std::bad_alloc&) {
    // Running out of memory while loading, preparing or evaluating is reported against $.elements
    // with exit code 2.
    return fail(kExitUsage, printable(case_file) + ": $.elements: the case needs more memory "
                                                   "than this machine has");
  } catch (const LoadError& e) {
    // One line: the node nobody registers, and the libraries that could not be looked at.
    std::string message = e.what();
    // The registry is still null when load_folder itself threw. In that case only the loader's
    // message is printed.
    if (registry) {
      for (const LoadedPlugin& p : registry->plugins()) {
        if (!p.usable()) {
          message += "; " + printable(p.path) + " is unusable: " + printable(p.error);
        }
      }
    }
    return fail(kExitLoad, message);
  }
  // Unloading happens here only when every step succeeded; each failure returns above.
  registry->unload_all();
  return kExitOk;
}

int run(int argc, char** argv) {
  CLI::App cli{"quillmere: loads the Quillmere plug-ins, shows what they register, evaluates "
               "their nodes on case files and runs strand simulations"};
  cli.require_subcommand(1);
  // One folder variable is bound to the --plugins option of all four subcommands. Whichever
  // subcommand is parsed fills it, and it starts at the default folder.
  std::string folder = default_plugin_folder();

  bool json = false;
  std::string node;
  CLI::App* describe = cli.add_subcommand("describe", "show what every plug-in registers");
  describe->add_option("--plugins", folder, "folder of plug-in libraries");
  describe->add_flag("--json", json, "print one JSON document");
  describe->add_option("NODE", node, "show only the plug-in that registers this node");

  // A value of 0 means not given on the command line, so the case's own value is used. The range
  // checks below accept only values of 1 and above.
  unsigned threads = 0, batch = 0;
  std::string case_file;
  CLI::App* eval = cli.add_subcommand("eval", "evaluate one node on a case file");
  eval->add_option("--plugins", folder, "folder of plug-in libraries");
  eval->add_option("--threads", threads, "worker threads (overrides the case)")
      ->check(CLI::Range(1u, kMaxThreads));
  eval->add_option("--batch", batch, "elements per evaluation call (overrides the case)")
      ->check(CLI::Range(1u, 100000000u));
  eval->add_option("CASE", case_file, "case file (JSON)")->required();

  sim::SimulateOptions sim_options;
  CLI::App* simulate = cli.add_subcommand("simulate", "run a strand simulation (built-in scene "
                                                      "without SCENE)");
  simulate->add_option("SCENE", sim_options.scene_file, "scene file (JSON)");
  simulate->add_option("--plugins", folder, "folder of plug-in libraries");
  simulate->add_option("--out", sim_options.out, "folder for the outputs (default out)");
  simulate->add_option("--threads", sim_options.threads, "worker threads (default: one per processor)")
      ->check(CLI::Range(1u, kMaxThreads));
  simulate->add_option("--frames", sim_options.frames, "frames to simulate (overrides the scene)")
      ->check(CLI::Range(1, 100000));
  simulate->add_flag("--quiet", sim_options.quiet, "no progress or summary");
  simulate->add_flag("--no-usd", sim_options.no_usd, "write no USD curve cache (strands.usda)");
  simulate->add_flag("--no-obj", sim_options.no_obj, "write no per-frame OBJ files");
  simulate->footer("Exit codes: 0 success, 2 an unusable scene, command line or output folder, 3 a plug-in "
                   "library that cannot be used or an unknown node, 4 a node that wrote into its input, 5 a "
                   "node whose evaluation failed, 6 the simulation diverged (a position stopped being a finite "
                   "number).");

  wedge::WedgeOptions wedge_options;
  CLI::App* wedge = cli.add_subcommand("wedge", "many simulations: every combination of --set values, "
                                                "run locally or as a Slurm job array");
  wedge->add_option("BASE", wedge_options.base, "base scene file (JSON)")->required();
  wedge->add_option("--set", wedge_options.sets, "KEY=V1,V2,...: a JSON path into the scene and its values")
      ->required()->allow_extra_args(false);
  wedge->add_option("--out", wedge_options.out, "folder for the wedges, the summary and the picture")->required();
  wedge->add_option("--plugins", folder, "folder of plug-in libraries");
  wedge->add_option("--run", wedge_options.run, "local (child processes) or slurm (a job array)")
      ->check(CLI::IsMember({"local", "slurm"}));
  wedge->add_option("--jobs", wedge_options.jobs, "runs at a time (Slurm: tasks of the array at a time)")
      ->check(CLI::Range(1u, 4096u));
  wedge->add_option("--threads", wedge_options.threads, "worker threads per run (Slurm: --cpus-per-task)")
      ->check(CLI::Range(1u, 256u));
  wedge->add_flag("--no-submit", wedge_options.no_submit, "write the wedges (and the job script) without running them");

  // The first argument is checked before CLI11 parses, so an unknown command gets a message
  // listing the four commands. An empty first argument, or one starting with '-', is left to the
  // parser.
  const std::string first = argc > 1 ? argv[1] : "";
  if (!first.empty() && first[0] != '-' && first != "describe" && first != "eval" &&
      first != "simulate" && first != "wedge") {
    return fail(kExitUsage, "unknown command \"" + printable(argv[1]) +
                                "\" (commands: describe, eval, simulate, wedge)");
  }
  // Help requests exit through cli.exit. Any other parse error is reported with exit code 2.
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    return fail(kExitUsage, e.what());
  }
  // Exactly one subcommand is required, so at most one of these branches runs.
  if (describe->parsed()) return run_describe(folder, json, node);
  if (eval->parsed()) return run_eval(folder, threads, batch, case_file);
  if (simulate->parsed()) {
    sim_options.plugins = folder;
    // Besides hiding progress and the summary, --quiet also turns off the thread warnings.
    if (sim_options.quiet) show_thread_warnings(false);
    return sim::run_simulate(sim_options);
  }
  if (wedge->parsed()) {
    wedge_options.plugins = folder;
    return wedge::run_wedge(wedge_options);
  }
  // This line is reached only when no subcommand was parsed, and it returns exit code 2.
  return kExitUsage;
}

}  // namespace
}  // namespace app
}  // namespace quillmere

// An exception that escapes every handler in run is printed, and the program exits with 1, a code
// outside the documented ones.
int main(int argc, char** argv) {
  try {
    return quillmere::app::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillmere: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "quillmere: unexpected failure\n");
  }
  return 1;
}
