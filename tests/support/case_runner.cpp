/*
 * Runs case documents from tests in one of two ways. In process, it prepares and evaluates the
 * case with a plug-in registry loaded once, then reparses the printed result text. As a program,
 * it writes the case to a fresh temporary folder, runs the quillmere binary through the shell and
 * collects its exit code, stdout and stderr. The address-space variant lowers this process's own
 * RLIMIT_AS so the spawned program inherits it.
 */
#include "tests/support/case_runner.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "app/errors.h"
#include "app/evaluation/evaluation.h"
#include "app/formats/result_writer.h"
#include "app/formats/value_codec.h"
#include "app/plugins/plugin_registry.h"

namespace quillmere {
namespace testing {
namespace {

// The build's plug-ins, loaded once for the whole test program.
const app::PluginRegistry& plugins() {
  // A function-local static, so the folder is loaded on the first call and every later call reuses
  // the same registry.
  static std::unique_ptr<app::PluginRegistry> registry =
      app::PluginRegistry::load_folder(QUILLMERE_PLUGIN_DIR);
  return *registry;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  // Each single quote ends the quoted run, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

// Only CaseError and LoadError are turned into std::runtime_error; any other exception passes
// through unchanged.
nlohmann::json run_case(const nlohmann::json& case_document, unsigned threads, unsigned batch) {
  try {
    const auto prepared = app::prepare_case(case_document, "case.json", plugins());
    const app::EvaluationResult result = app::evaluate(*prepared, {threads, batch});
    // Through text, so that tests see exactly what the program prints.
    return nlohmann::json::parse(app::result_text(result));
  } catch (const app::CaseError& e) {
    throw std::runtime_error(e.what());
  } catch (const app::LoadError& e) {
    throw std::runtime_error(e.what());
  }
}

const nlohmann::json& values(const nlohmann::json& result, const std::string& output) {
  return result.at("outputs").at(output).at("values");
}

std::vector<Vec3f> points_of(const nlohmann::json& strand) {
  std::vector<Vec3f> points;
  for (const nlohmann::json& p : strand) {
    points.push_back({p[0].get<float>(), p[1].get<float>(), p[2].get<float>()});
  }
  return points;
}

CliRun run_quillmere(const std::vector<std::string>& args, const nlohmann::json& case_document) {
  static int counter = 0;
  char dir_template[] = "/tmp/quillmere-test-XXXXXX";
  // mkdtemp fills in the XXXXXX of dir_template in place, so dir points into that local array.
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) throw std::runtime_error("cannot make a temporary folder");
  const std::string base = dir;
  const std::string case_path = base + "/case" + std::to_string(counter++) + ".json";
  // A null document writes no file, so "{case}" then names a path that does not exist.
  if (case_document.is_string()) {
    std::ofstream(case_path) << case_document.get<std::string>();
  } else if (!case_document.is_null()) {
    std::ofstream(case_path) << case_document.dump();
  }

  std::string command = shell_quote(QUILLMERE_BIN);
  for (const std::string& a : args) command += " " + shell_quote(a == "{case}" ? case_path : a);
  command += " >" + base + "/out 2>" + base + "/err </dev/null";
  const int status = std::system(command.c_str());

  CliRun run;
  // A run ended by a signal reports 128 plus the signal number, as shells do, e.g. SIGKILL (9)
  // gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(base + "/out");
  run.err = read_file(base + "/err");
  std::remove((base + "/out").c_str());
  std::remove((base + "/err").c_str());
  std::remove(case_path.c_str());
  rmdir(dir);
  return run;
}

CliRun run_quillmere_with_address_space(unsigned long long bytes, const std::vector<std::string>& args,
                                        const nlohmann::json& case_document) {
  struct rlimit saved;
  // Each early return yields a default CliRun, whose exit_code is -1.
  if (getrlimit(RLIMIT_AS, &saved) != 0) return {};
  struct rlimit limited = saved;
  limited.rlim_cur = static_cast<rlim_t>(bytes);
  // A soft limit may not exceed the hard one, so a lower hard limit refuses the run.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < limited.rlim_cur) return {};
  if (setrlimit(RLIMIT_AS, &limited) != 0) return {};
  // The limit also binds this test process until the next line restores it.
  const CliRun run = run_quillmere(args, case_document);
  setrlimit(RLIMIT_AS, &saved);
  return run;
}


}  // namespace testing
}  // namespace quillmere
