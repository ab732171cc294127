#include "simulate/simulate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "app/errors.h"
#include "app/evaluation/evaluation.h"
#include "app/evaluation/evaluation_memory.h"
#include "simulate/graph/graph.h"
#include "simulate/output/pictures.h"
#include "simulate/output/progress.h"
#include "simulate/output/viewer_and_usd.h"
#include "simulate/scene/scene_reader.h"
#include "simulate/simulate_scene.h"
#include "simulate/solver/colliders.h"

namespace quillmere {
namespace sim {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
// A frame's OBJ text while it grows: a vertex line of about 36 characters, twice over as the
// string doubles.
constexpr std::size_t kObjBytesPerPoint = 72;

// What the host keeps per point for the whole run: the scene's strands and the state's rest copy,
// the positions and their two previous copies, the hit and contact marks, and per segment (about
// one a point) the rest length, collision radius and three orientation frames.
constexpr std::size_t kStateBytesPerPoint = 2 * sizeof(Vec3f) + 3 * sizeof(Vec3f) + sizeof(std::uint8_t) +
                                            sizeof(float) + 2 * sizeof(float) + 3 * sizeof(Quaternion);
// A scene's memory per point, checked against the machine before anything is made: the state
// (above, 121 bytes), the collision soup with strand segments (its current and previous copies and
// the lists it is built from, about 80), the nodes' laid-out inputs and kept outputs (positions,
// previous positions, lengths, 20-byte rotations, results) and the frame's OBJ text (72). The
// built-in scene's peak memory grows by about 450 bytes per added point (2,000 to 8,000 strands).
// This rough figure only refuses a scene that cannot fit at all; the exact check follows once the
// graph is planned (graph_memory_bytes).
constexpr double kSceneBytesPerPoint = 400.0;
static_assert(kStateBytesPerPoint + kObjBytesPerPoint < static_cast<std::size_t>(kSceneBytesPerPoint),
              "the rough figure must cover at least the state and the OBJ text");

// Why the run stops before its frames, or after them: the exit code and the one-line message.
struct Stop {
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

// A segment this many times its rest length is warned about (once per run).
constexpr float kStretchWarning = 10.0f;

// After the integration or a graph step: a position that is not finite stops the run; the first
// segment stretched past kStretchWarning times its rest length is warned about.
void check_after(Run& run, const SimulateOptions& options, int frame, int sub, const std::string& step) {
  const StepCheck check = check_step(run.state, !run.stretch_warned, kStretchWarning);
  if (check.finite && !check.overstretched) return;
  const std::string where = fmt::format("{}: frame {}, substep {}, {}", run.scene_name, frame, sub + 1, step);
  if (!check.finite) throw Divergence(where + ": the simulation diverged (a position is no longer a finite number)");
  run.stretch_warned = true;
  if (!options.quiet)
    std::fprintf(stderr, "quillmere: warning: %s: a segment is stretched beyond %g times its rest length (warned "
                         "once per run)\n", where.c_str(), static_cast<double>(kStretchWarning));
}

FrameStats measure(const Scene& scene, const SolverState& s, int frame) {
  FrameStats r;
  r.frame = frame;
  r.time = frame / static_cast<double>(scene.fps);
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t e = 0; e < s.strand_count(); ++e) {
    const std::uint32_t first = s.rest.offsets[e];
    for (std::uint32_t k = 0; k + 1 < s.rest.size(e); ++k) {
      const float rest = s.rest_lengths[s.segment_base(e) + k];
      if (!(rest > 0.0f)) continue;
      const float len = length(s.positions[first + k + 1] - s.positions[first + k]);
      const double err = static_cast<double>(std::fabs(len - rest) / rest);
      r.max_length_error = std::max(r.max_length_error, err);
      r.max_stretch = std::max(r.max_stretch, static_cast<double>(len / rest));
      sum += err;
      ++count;
    }
  }
  r.mean_length_error = count ? sum / static_cast<double>(count) : 0.0;
  const EnergyStats energy = energy_stats(s, scene.forces.gravity, step_length(scene.fps, scene.substeps));
  r.kinetic = energy.kinetic;
  r.potential = energy.potential;
  const std::vector<float> gap = surface_distances(scene, s, static_cast<float>(frame));
  const float touching = scene.strand_radius + kContactMargin;
  for (std::size_t i = 0; i < s.positions.size(); ++i) {
    r.points_inside += gap[i] < -1e-4f ? 1 : 0;
    r.contacts += gap[i] < touching ? 1 : 0;
    r.hits += s.hits[i] ? 1 : 0;
    r.contact_measure += static_cast<double>(s.contact[i]);
  }
  return r;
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

// A scene that cannot fit in the machine's memory at all is refused before the work starts.
void check_machine_memory(const Run& run) {
  const double estimate = static_cast<double>(run.scene.strands.points.size()) * kSceneBytesPerPoint;
  const double machine = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  if (machine > 0 && estimate > machine) {
    throw Stop{app::kExitUsage, fmt::format("{}: $.strands: the scene needs about {:.1f} GB, more memory than this "
                                            "machine has ({:.1f} GB)",
                                            run.scene_name, estimate / 1e9, machine / 1e9)};
  }
}

// The scene with the command line's frame count, its pictures past a shortened run given way to
// its last frame.
void read_scene(Run& run, const SimulateOptions& options) {
  try {
    run.scene = run.given                   ? std::move(*run.given)
                : options.scene_file.empty() ? read_scene_text(default_scene_text(), "", ".")
                                             : read_scene_file(options.scene_file);
  } catch (const app::CaseError& e) {
    throw Stop{app::kExitUsage, e.what()};
  }
  Scene& scene = run.scene;
  if (options.frames > 0) scene.frames = options.frames;
  scene.usd = scene.usd && !options.no_usd;
  scene.obj = scene.obj && !options.no_obj;
  run.scene_name = scene.file.empty() ? "(built-in scene)" : scene.file;
  check_machine_memory(run);
  const std::size_t asked = scene.pictures.size();
  scene.pictures.erase(std::remove_if(scene.pictures.begin(), scene.pictures.end(),
                                      [&](int f) { return f >= scene.frames; }),
                       scene.pictures.end());
  if (scene.pictures.size() < asked || scene.pictures.empty()) scene.pictures.push_back(scene.frames - 1);
  if (options.no_pictures) {
    scene.pictures.clear();
    scene.sheet_frames = 0;
  }
}

// One per processor by default, within the evaluator's limit of threads.
unsigned thread_count(const SimulateOptions& options) {
  return options.threads != 0 ? options.threads
                              : std::clamp(std::thread::hardware_concurrency(), 1u, app::kMaxThreads);
}

// The plug-ins loaded and the scene's graph planned against them.
void plan_run(Run& run, const SimulateOptions& options) {
  try {
    run.registry = app::PluginRegistry::load_folder(options.plugins);
    run.plan = plan_graph(run.scene, *run.registry);
  } catch (const app::CaseError& e) {
    throw Stop{app::kExitUsage, e.what()};
  } catch (const app::LoadError& e) {
    if (run.registry) {
      for (const app::LoadedPlugin& p : run.registry->plugins())
        if (!p.usable()) std::fprintf(stderr, "quillmere: %s: %s\n", p.path.c_str(), p.error.c_str());
    }
    throw Stop{app::kExitLoad, e.what()};
  }
  for (const StepPlan& s : run.plan.steps) run.labels.push_back(s.step->label);
}

// The output folders, and the contact sheet drawn into while the frames run.
void prepare_outputs(Run& run, const SimulateOptions& options) {
  run.out = options.out.empty() ? "out" : options.out;
  run.frames_dir = run.out + "/frames";
  for (const std::string& folder : {run.out, run.scene.obj ? run.frames_dir : run.out}) {
    const std::string problem = prepare_folder(folder);
    if (!problem.empty()) throw Stop{app::kExitUsage, folder + ": " + problem};
  }
  run.sheet = sheet_frames(run.scene.frames, run.scene.sheet_frames);
  if (!run.sheet.empty()) run.contact_sheet = std::make_unique<ContactSheet>(run.scene, static_cast<int>(run.sheet.size()));
}

// The rest state, and the memory the graph's evaluations and the frame files need: every step's
// outputs stay from frame to frame, so they are refused here rather than after frames are written
// when they cannot fit.
void start_run(Run& run) {
  try {
    run.state = start_state(run.scene);
  } catch (const std::bad_alloc&) {
    throw Stop{app::kExitUsage, run.scene_name + ": $.strands: the scene needs more memory than this machine has"};
  }
  try {
    const std::size_t need = graph_memory_bytes(run.plan, run.state, run.threads) +
                             run.state.positions.size() * kObjBytesPerPoint;
    const std::size_t have = app::available_memory_bytes();
    if (need > have) {
      throw Stop{app::kExitUsage, fmt::format("{}: $.strands: the node evaluations and frame files need about {:.0f} "
                                              "MiB, more than the {:.0f} MiB this process can still get",
                                              run.scene_name, static_cast<double>(need) / kMiB,
                                              static_cast<double>(have) / kMiB)};
    }
  } catch (const std::bad_alloc&) {
    throw Stop{app::kExitUsage, run.scene_name + ": $.strands: the scene needs more memory than this process can get"};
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
  check_after(run, options, frame, sub, "the integration");
  update_soup(state, scene, at, false);
  update_frames(state, run.threads);
  std::vector<std::string> messages;
  run_graph(run.plan, state, run.threads, run.results, step_seconds, messages, [&](std::size_t si) {
    const GraphStep& g = *run.plan.steps[si].step;
    check_after(run, options, frame, sub, fmt::format("step {} \"{}\" ({})", g.path, app::printable(g.label), g.node));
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
  for (int sub = 0; frame > 0 && sub < run.scene.substeps; ++sub) run_substep(run, options, frame, sub, step_seconds);
  const double frame_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - frame_start).count();
  FrameStats stats = measure(run.scene, run.state, frame);
  double nodes = 0;
  for (double s : step_seconds) {
    stats.step_ms.push_back(s * 1e3);
    nodes += s;
  }
  stats.host_ms = std::max(0.0, frame_seconds - nodes) * 1e3;
  run.rows.push_back(stats);
}

// The frame's OBJ polylines, its picture when the scene asks for one, its cell of the sheet.
void write_frame(Run& run, int frame) {
  const Scene& scene = run.scene;
  if (scene.obj) write_whole(fmt::format("{}/frame_{:04d}.obj", run.frames_dir, frame), obj_text(run.state.positions, run.state.rest, frame));
  run.caches->add_frame(frame, scene, run.state);
  if (std::find(scene.pictures.begin(), scene.pictures.end(), frame) != scene.pictures.end())
    write_frame_picture(fmt::format("{}/frame_{:04d}.png", run.out, frame), scene, run.state, frame);
  const auto cell = std::find(run.sheet.begin(), run.sheet.end(), frame);
  if (cell != run.sheet.end()) run.contact_sheet->draw(static_cast<int>(cell - run.sheet.begin()), scene, run.state, frame);
}

// What was simulated is kept, also after a failure; the contact sheet only after a whole run.
void write_summary(const Run& run, bool whole) {
  try {
    write_whole(run.out + "/stats.csv", stats_csv(run.rows, run.labels));
    run.caches->finish();
    if (!run.rows.empty() && run.plot) write_stats_plot(run.out + "/stats.png", run.rows, run.labels);
    if (run.contact_sheet && whole) run.contact_sheet->write(run.out + "/contact_sheet.png");
  } catch (const std::runtime_error& e) {
    throw Stop{app::kExitUsage, e.what()};
  }
}

// Runs the frames and writes the summary files; a node failure or memory refusal stops the frames
// but keeps what was written.
void simulate_frames(Run& run, const SimulateOptions& options) {
  Progress progress(run.scene.frames, options.quiet);
  Stop failure{app::kExitOk, ""};
  int written = 0;  // frames whose files are all written
  try {
    for (int frame = 0; frame < run.scene.frames; ++frame) {
      simulate_frame(run, options, frame);
      write_frame(run, frame);
      progress.frame_done(frame + 1);
      written = frame + 1;
    }
  } catch (const Divergence& e) {
    failure = {app::kExitDiverged, e.what()};
  } catch (const NodeFailure& e) {
    failure = {app::kExitNodeFailed, e.what()};
  } catch (const MemoryRefusal& e) {
    failure = {app::kExitUsage, e.what()};
  } catch (const std::bad_alloc&) {
    failure = {app::kExitUsage, fmt::format("{}: frame {}: the host ran out of memory", run.scene_name, written)};
  } catch (const std::runtime_error& e) {
    progress.finish();
    throw Stop{app::kExitUsage, e.what()};
  }
  progress.finish();
  write_summary(run, failure.code == app::kExitOk);
  run.registry->unload_all();
  if (failure.code != app::kExitOk) {
    failure.message += written > 0 ? fmt::format(" (frames 0 to {} are written)", written - 1) : " (no frame is written)";
    throw failure;
  }
}

int simulate(std::optional<Scene> given, const SimulateOptions& options) {
  Run run;
  run.given = std::move(given);
  run.plot = !options.no_pictures;
  try {
    read_scene(run, options);
    run.threads = thread_count(options);
    plan_run(run, options);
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
