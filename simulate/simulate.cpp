#include "simulate/simulate.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "app/errors.h"
#include "app/evaluation/evaluation.h"
#include "app/evaluation/evaluation_memory.h"
#include "app/interrupts.h"
#include "simulate/graph/graph.h"
#include "simulate/output/earlier_outputs.h"
#include "simulate/output/frame_measure.h"
#include "simulate/output/pictures.h"
#include "simulate/output/progress.h"
#include "simulate/output/stats_file.h"
#include "simulate/output/viewer_and_usd.h"
#include "simulate/run_memory.h"
#include "simulate/scene/scene_reader.h"
#include "simulate/simulate_scene.h"
#include "simulate/solver/colliders.h"

namespace quillmere {
namespace sim {
namespace {

// Why the run stops before its frames, or after them: the exit code and the one-line message
// (control characters of names and paths in it shown escaped, so it stays one line).
struct Stop {
  Stop(int exit_code, const std::string& text) : code(exit_code), message(app::one_line(text)) {}
  int code;
  std::string message;
};

// Everything one simulation works with, made in order before the first frame.
struct Run {
  std::optional<Scene> given;  // a scene read by the caller (run_simulate_scene)
  Scene scene;
  std::string scene_name;
  unsigned threads = 1;
  std::unique_ptr<app::PluginRegistry> registry;
  GraphPlan plan;  // points into `scene`
  std::string out, frames_dir;
  std::vector<std::string> labels;  // per graph step
  std::vector<int> sheet;           // frames on the contact sheet
  std::unique_ptr<ContactSheet> contact_sheet;
  SolverState state;
  StepResults results;
  std::vector<FrameStats> rows;
  std::unique_ptr<StatsFile> stats;  // stats.csv, a row appended as each frame is written
  std::set<std::string> seen_messages;
  std::unique_ptr<ViewerAndUsd> caches;  // the USD cache and the viewer's data, fed frame by frame
  bool plot = true;  // stats.png
  bool stretch_warned = false;  // a segment past kStretchWarning times its rest length, once per run
};

// The positions stopped being finite numbers (exit 6).
class Divergence : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SIGINT or SIGTERM arrived: the run stops before the next frame or substep.
struct Interrupted {};

// A segment this many times its rest length is warned about (once per run).
constexpr float kStretchWarning = 10.0f;

// After the integration or a graph step: a position that is not finite stops the run; the first
// segment stretched past kStretchWarning times its rest length is warned about. `step()` names
// the step, called only when there is something to report.
template <typename StepName>
void check_after(Run& run, const SimulateOptions& options, int frame, int sub, const StepName& step) {
  const StepCheck check = check_step(run.state, !run.stretch_warned, kStretchWarning, run.threads);
  if (check.finite && !check.overstretched) return;
  const std::string where = fmt::format("{}: frame {}, substep {}, {}", run.scene_name, frame, sub + 1, step());
  if (!check.finite) throw Divergence(where + ": the simulation diverged (a position is no longer a finite number)");
  run.stretch_warned = true;
  if (!options.quiet)
    std::fprintf(stderr, "quillmere: warning: %s: a segment is stretched beyond %g times its rest length (warned "
                         "once per run)\n", where.c_str(), static_cast<double>(kStretchWarning));
}

// Frames on the contact sheet: spread evenly over the run.
std::vector<int> sheet_frames(int frames, int cells) {
  std::vector<int> chosen;
  for (int i = 0; i < cells; ++i) {
    const int f = cells > 1 ? i * (frames - 1) / (cells - 1) : 0;
    if (chosen.empty() || chosen.back() != f) chosen.push_back(f);
  }
  return chosen;
}

// One per processor by default, within the evaluator's limit of threads.
unsigned thread_count(const SimulateOptions& options) {
  return options.threads != 0 ? options.threads
                              : std::clamp(std::thread::hardware_concurrency(), 1u, app::kMaxThreads);
}

// Strands that cannot fit with the solver state in the memory the process can get are refused
// before they are made (generated) or kept (read from OBJ): the problem, or "".
std::string check_machine_memory(std::size_t points, std::size_t strands, unsigned threads) {
  const std::size_t need = state_bytes({points, strands, 0}, false);
  return memory_refusal("the strands and the solver state need", need, memory_room(threads));
}

// The contact sheet must be a picture that can be drawn and written; it is drawn into while the
// frames run and written after the last one.
void check_pictures(const Run& run) {
  const Scene& scene = run.scene;
  const int cells = static_cast<int>(sheet_frames(scene.frames, scene.sheet_frames).size());
  if (cells == 0) return;
  const PictureSize sheet = contact_sheet_size(scene.view, cells);
  if (sheet.width <= kLargestPictureSide && sheet.height <= kLargestPictureSide) return;
  throw Stop{app::kExitUsage,
             fmt::format("{}: $.output.view: the contact sheet of {} frames would be {} x {} pixels, more than "
                         "the {} pixels a side a picture can have (make the view wider or \"sheet\" smaller)",
                         run.scene_name, cells, sheet.width, sheet.height, kLargestPictureSide)};
}

// The scene with the command line's frame count, its pictures past a shortened run given way to
// its last frame.
void read_scene(Run& run, const SimulateOptions& options) {
  const unsigned threads = thread_count(options);
  const StrandBudget budget = [threads](std::size_t points, std::size_t strands) {
    return check_machine_memory(points, strands, threads);
  };
  try {
    run.scene = run.given                   ? std::move(*run.given)
                : options.scene_file.empty() ? read_scene_text(default_scene_text(), "", ".", budget)
                                             : read_scene_file(options.scene_file, budget);
  } catch (const app::CaseError& e) {
    throw Stop{app::kExitUsage, e.what()};
  } catch (const std::bad_alloc&) {
    throw Stop{app::kExitUsage, app::printable(options.scene_file.empty() ? "(built-in scene)" : options.scene_file) +
                                    ": $.strands: the scene needs more memory to read than this process can get"};
  }
  Scene& scene = run.scene;
  if (options.frames > 0) scene.frames = options.frames;
  scene.usd = scene.usd && !options.no_usd;
  scene.obj = scene.obj && !options.no_obj;
  run.scene_name = app::printable(scene.file.empty() ? "(built-in scene)" : scene.file);
  const std::size_t asked = scene.pictures.size();
  scene.pictures.erase(std::remove_if(scene.pictures.begin(), scene.pictures.end(),
                                      [&](int f) { return f >= scene.frames; }),
                       scene.pictures.end());
  if (scene.pictures.size() < asked || scene.pictures.empty()) scene.pictures.push_back(scene.frames - 1);
  if (options.no_pictures) {
    scene.pictures.clear();
    scene.sheet_frames = 0;
  }
  check_pictures(run);
}

// The plug-ins loaded and the scene's graph planned against them.
void plan_run(Run& run, const SimulateOptions& options) {
  try {
    run.registry = app::PluginRegistry::load_folder(options.plugins);
    run.plan = plan_graph(run.scene, *run.registry);
    check_point_sources(run.plan, run.scene.file.empty() ? "(built-in scene)" : run.scene.file);
  } catch (const app::CaseError& e) {
    throw Stop{app::kExitUsage, e.what()};
  } catch (const app::LoadError& e) {
    // One line: what is missing, and the libraries that could not be used.
    std::string message = e.what();
    if (run.registry) {
      for (const app::LoadedPlugin& p : run.registry->plugins())
        if (!p.usable()) message += "; " + app::printable(p.path) + " is unusable: " + app::printable(p.error);
    }
    throw Stop{app::kExitLoad, message};
  }
  for (const StepPlan& s : run.plan.steps) run.labels.push_back(s.step->label);
}

// The output folders cleared of an earlier run's files, stats.csv opened, and the contact sheet
// drawn into while the frames run.
void prepare_outputs(Run& run, const SimulateOptions& options) {
  run.out = options.out.empty() ? "out" : options.out;
  run.frames_dir = run.out + "/frames";
  for (const std::string& folder : {run.out, run.scene.obj ? run.frames_dir : run.out}) {
    const std::string problem = prepare_folder(folder);
    if (!problem.empty()) throw Stop{app::kExitUsage, folder + ": " + problem};
  }
  const std::string stale = remove_earlier_outputs(run.out);
  if (!stale.empty()) throw Stop{app::kExitUsage, stale};
  try {
    run.stats = std::make_unique<StatsFile>(run.out + "/stats.csv", run.labels);
  } catch (const std::runtime_error& e) {
    throw Stop{app::kExitUsage, e.what()};
  }
  run.sheet = sheet_frames(run.scene.frames, run.scene.sheet_frames);
  if (!run.sheet.empty()) run.contact_sheet = std::make_unique<ContactSheet>(run.scene, static_cast<int>(run.sheet.size()));
}

// The state keeps its own copy of the scene's strands, rest shape and radii, which are not read
// again once it is made: they go, and the memory with them.
void release_scene_points(Scene& scene) {
  std::vector<Vec3f>().swap(scene.strands.points);
  std::vector<Vec3f>().swap(scene.rest_shape.points);
  std::vector<float>().swap(scene.point_radii);
}

// The rest state, and the memory the graph's evaluations and the frame files need: the
// evaluations take theirs again in every substep, so a run that cannot fit is refused here rather
// than after frames are written. The state is counted before it is made; the graph's evaluations, laid out
// against it, after.
void start_run(Run& run) {
  const Scene& scene = run.scene;
  const RunSizes sizes{scene.strands.points.size(), scene.strands.count(), scene.colliders.size()};
  const auto refuse_beyond = [&](const char* what, std::size_t need) {
    const std::string problem = memory_refusal(what, need, memory_room(run.threads));
    if (!problem.empty()) throw Stop{app::kExitUsage, run.scene_name + ": $.strands: " + problem};
  };
  refuse_beyond("the solver state and the frame files need",
                state_bytes(sizes, !scene.rest_shape.points.empty()) + output_bytes(sizes, scene));
  try {
    run.state = start_state(scene);
    release_scene_points(run.scene);
  } catch (const std::bad_alloc&) {
    throw Stop{app::kExitUsage, run.scene_name + ": $.strands: the solver state needs more memory than this process can get"};
  }
  try {
    refuse_beyond("the node evaluations and the frame files need",
                  graph_memory_bytes(run.plan, run.state, run.threads) + output_bytes(sizes, scene));
  } catch (const std::bad_alloc&) {
    throw Stop{app::kExitUsage, run.scene_name + ": $.strands: the node evaluations need more memory than this process can get"};
  }
  try {
    run.caches = std::make_unique<ViewerAndUsd>(run.out, run.scene, run.state, run.scene.usd, true);
  } catch (const std::runtime_error& e) {
    throw Stop{app::kExitUsage, e.what()};
  }
}

// One substep of a frame after the first: the host's own steps, the scene's graph, the roots
// pinned again. New warnings of the nodes are shown once each.
void run_substep(Run& run, const SimulateOptions& options, int frame, int sub, std::vector<double>& step_seconds) {
  const Scene& scene = run.scene;
  SolverState& state = run.state;
  const float dt = step_length(scene.fps, scene.substeps);
  const float at = static_cast<float>(frame - 1) + static_cast<float>(sub + 1) / static_cast<float>(scene.substeps);
  // What the nodes see as the strands at their previous evaluation: where the last substep left them.
  state.frame_prev = state.positions;
  state.emitter = sample(scene.emitter, at);
  integrate(state, scene.forces, dt, at / scene.fps, run.threads);
  pin_roots(state, state.emitter);
  check_after(run, options, frame, sub, [] { return std::string("the integration"); });
  update_soup(state, scene, at, false, run.threads);
  update_frames(state, run.threads);
  std::vector<std::string> messages;
  run_graph(run.plan, state, run.threads, run.results, step_seconds, messages, [&](std::size_t si) {
    const GraphStep& g = *run.plan.steps[si].step;
    check_after(run, options, frame, sub, [&g] {
      return fmt::format("step {} \"{}\" ({})", g.path, app::printable(g.label), app::printable(g.node));
    });
  });
  pin_roots(state, state.emitter);
  for (const std::string& m : messages) {
    if (!options.quiet && run.seen_messages.insert(m).second) std::fprintf(stderr, "quillmere: warning: %s\n", m.c_str());
  }
}

// Frame 0 is the rest state; every later frame advances by its substeps. Adds the frame's row of
// statistics.
void simulate_frame(Run& run, const SimulateOptions& options, int frame) {
  std::vector<double> step_seconds(run.plan.steps.size(), 0.0);
  const auto frame_start = std::chrono::steady_clock::now();
  std::fill(run.state.hits.begin(), run.state.hits.end(), 0);
  std::fill(run.state.contact.begin(), run.state.contact.end(), 0.0f);
  for (int sub = 0; frame > 0 && sub < run.scene.substeps; ++sub) {
    if (app::pending_interrupt() != 0) throw Interrupted{};
    run_substep(run, options, frame, sub, step_seconds);
  }
  const double frame_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - frame_start).count();
  FrameStats stats = measure_frame(run.scene, run.state, frame);
  double nodes = 0;
  for (double s : step_seconds) {
    stats.step_ms.push_back(s * 1e3);
    nodes += s;
  }
  stats.host_ms = std::max(0.0, frame_seconds - nodes) * 1e3;
  run.rows.push_back(stats);
}

// The frame's OBJ polylines, its picture when the scene asks for one, its cell of the sheet and
// its row of stats.csv; then the frame goes to the viewer and the USD cache. A frame counts as
// written once its row is in stats.csv.
void write_frame(Run& run, int frame) {
  const Scene& scene = run.scene;
  if (scene.obj) write_obj(fmt::format("{}/frame_{:04d}.obj", run.frames_dir, frame), run.state.positions, run.state.rest, frame);
  if (std::find(scene.pictures.begin(), scene.pictures.end(), frame) != scene.pictures.end())
    write_frame_picture(fmt::format("{}/frame_{:04d}.png", run.out, frame), scene, run.state, frame);
  const auto cell = std::find(run.sheet.begin(), run.sheet.end(), frame);
  if (cell != run.sheet.end()) run.contact_sheet->draw(static_cast<int>(cell - run.sheet.begin()), scene, run.state, frame);
  run.stats->append(run.rows.back());
  run.caches->add_frame(frame, scene, run.state);
}

// The files of a frame whose writing stopped part-way (before its row of statistics) go again,
// so that the frames on disk are the rows of stats.csv.
void drop_unwritten_frame(Run& run, int frame) {
  if (frame >= run.scene.frames) return;
  std::remove(fmt::format("{}/frame_{:04d}.obj", run.frames_dir, frame).c_str());
  std::remove(fmt::format("{}/frame_{:04d}.png", run.out, frame).c_str());
  if (run.rows.size() > static_cast<std::size_t>(frame)) run.rows.resize(static_cast<std::size_t>(frame));
}

// What was simulated is kept, also after a failure; the contact sheet only after a whole run.
// Every file is tried; returns the first that could not be written, or "".
std::string write_summary(const Run& run, bool whole) {
  std::string problem;
  const auto attempt = [&](const auto& write) {
    try {
      write();
    } catch (const std::runtime_error& e) {
      if (problem.empty()) problem = e.what();
    }
  };
  attempt([&] { run.stats->keep(); });
  attempt([&] { run.caches->finish(); });
  if (!run.rows.empty() && run.plot) attempt([&] { write_stats_plot(run.out + "/stats.png", run.rows, run.labels); });
  if (run.contact_sheet && whole) attempt([&] { run.contact_sheet->write(run.out + "/contact_sheet.png"); });
  return problem;
}

// Once the frames are done, the solver state and the graph's evaluations go before the summary
// files are written, all but the strands' layout, which the viewer and USD writers read.
void release_frame_memory(Run& run) {
  run.results = StepResults();
  SolverState layout_only;
  layout_only.rest = std::move(run.state.rest);
  run.state = std::move(layout_only);
}

std::string written_frames(int written) {
  return written > 0 ? fmt::format("frames 0 to {} are written", written - 1) : "no frame is written";
}

// Runs the frames and writes the summary files. A node failure, a memory refusal, a file that
// cannot be written (a full disk) or SIGINT/SIGTERM stops the frames but keeps what was written,
// stats.csv with a row per written frame and the viewer and USD cache of those frames.
void simulate_frames(Run& run, const SimulateOptions& options) {
  Progress progress(run.scene.frames, options.quiet);
  Stop failure{app::kExitOk, ""};
  int frame = 0;
  try {
    for (; frame < run.scene.frames; ++frame) {
      if (app::pending_interrupt() != 0) throw Interrupted{};
      simulate_frame(run, options, frame);
      write_frame(run, frame);
      progress.frame_done(frame + 1);
    }
  } catch (const Interrupted&) {
    failure.code = app::exit_code_of_signal(app::pending_interrupt());
  } catch (const Divergence& e) {
    failure = {app::kExitDiverged, e.what()};
  } catch (const NodeFailure& e) {
    failure = {app::kExitNodeFailed, e.what()};
  } catch (const MemoryRefusal& e) {
    failure = {app::kExitUsage, e.what()};
  } catch (const std::bad_alloc&) {
    failure = {app::kExitUsage, fmt::format("{}: frame {}: the host ran out of memory", run.scene_name, frame)};
  } catch (const std::runtime_error& e) {
    failure = {app::kExitUsage, e.what()};  // a frame's file that cannot be written
  }
  progress.finish();
  release_frame_memory(run);
  const int written = static_cast<int>(run.stats->rows());
  drop_unwritten_frame(run, written);
  const std::string problem = write_summary(run, failure.code == app::kExitOk);
  run.registry->unload_all();
  if (failure.code == app::kExitOk && problem.empty()) return;
  if (failure.code > 128) {
    const int signal = failure.code - 128;
    failure.message = fmt::format("{}: interrupted by signal {} ({}) at frame {}; {}", run.scene_name, signal,
                                  signal == SIGINT ? "SIGINT" : "SIGTERM", written, written_frames(written));
    if (!problem.empty()) failure.message += "; " + problem;
    throw failure;
  }
  if (failure.code == app::kExitOk) failure = {app::kExitUsage, problem};
  else if (!problem.empty()) failure.message += "; " + problem;
  failure.message += " (" + written_frames(written) + ")";
  throw failure;
}

// Buffers of a megabyte and more are taken from the system and given back when freed. The C
// library would otherwise raise that bound to the size of each such buffer freed, and the large
// buffers a frame passes around (the frame handed to the writers, a step's payloads) would then
// come from the heap and leave holes in it that count to the run's peak.
void give_back_large_buffers() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

int simulate(std::optional<Scene> given, const SimulateOptions& options) {
  give_back_large_buffers();
  Run run;
  // Until the outputs are opened a signal ends the run at once; from then on it stops the frames.
  app::stop_on_interrupt(options.scene_file.empty() ? "(built-in scene)" : options.scene_file);
  run.given = std::move(given);
  run.plot = !options.no_pictures;
  try {
    read_scene(run, options);
    run.threads = thread_count(options);
    plan_run(run, options);
    app::watch_interrupts();
    prepare_outputs(run, options);
    start_run(run);
    simulate_frames(run, options);
  } catch (const Stop& stop) {
    return app::fail(stop.code, stop.message);
  }
  if (!options.quiet) {
    const char* out = run.out.c_str();
    std::fprintf(stderr, "quillmere: simulated %d frames of %zu strands: %s/viewer.html, %s/strands.usda, "
                         "%s/frames/frame_*.obj, %s/frame_*.png, %s/contact_sheet.png, %s/stats.csv, %s/stats.png "
                         "(%.1f s writing the viewer data and the USD cache)\n",
                 run.scene.frames, run.state.strand_count(), out, out, out, out, out, out, out,
                 run.caches->seconds());
  }
  return app::kExitOk;
}

}  // namespace

int run_simulate(const SimulateOptions& options) { return simulate(std::nullopt, options); }

int run_simulate_scene(Scene scene, const SimulateOptions& options) { return simulate(std::move(scene), options); }

}  // namespace sim
}  // namespace quillmere
