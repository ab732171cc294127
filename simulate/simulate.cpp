#include "simulate/simulate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <set>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "app/errors.h"
#include "app/evaluation/evaluation_memory.h"
#include "simulate/graph/graph.h"
#include "simulate/output/pictures.h"
#include "simulate/output/progress.h"
#include "simulate/output/viewer_and_usd.h"
#include "simulate/scene/scene_reader.h"
#include "simulate/solver/colliders.h"

namespace quillmere {
namespace sim {
namespace {

constexpr int kExitNodeFailure = 5;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr unsigned kMaxThreads = 256;  // what the evaluator accepts
// A frame's OBJ text while it grows: a vertex line of about 36 characters, twice over as the
// string doubles.
constexpr std::size_t kObjBytesPerPoint = 72;

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "quillmere: %s\n", message.c_str());
  return code;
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
      const double err = static_cast<double>(std::fabs(length(s.positions[first + k + 1] - s.positions[first + k]) - rest) / rest);
      r.max_length_error = std::max(r.max_length_error, err);
      sum += err;
      ++count;
    }
  }
  r.mean_length_error = count ? sum / static_cast<double>(count) : 0.0;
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

}  // namespace

int run_simulate(const SimulateOptions& options) {
  Scene scene;
  try {
    scene = options.scene_file.empty() ? read_scene_text(default_scene_text(), "", ".")
                                       : read_scene_file(options.scene_file);
  } catch (const app::CaseError& e) {
    return fail(app::kExitUsage, e.what());
  }
  if (options.frames > 0) scene.frames = options.frames;
  scene.usd = scene.usd && !options.no_usd;
  scene.obj = scene.obj && !options.no_obj;
  const std::string scene_name = scene.file.empty() ? "(built-in scene)" : scene.file;
  {
    // The state, the copies each evaluation lays out and the nodes' outputs: about 400 bytes a
    // point. Refused before the work starts when the machine cannot give it.
    const double estimate = static_cast<double>(scene.strands.points.size()) * 400.0;
    const double machine = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    if (machine > 0 && estimate > machine) {
      return fail(app::kExitUsage, fmt::format("{}: $.strands: the scene needs about {:.1f} GB, more memory than this "
                                               "machine has ({:.1f} GB)",
                                               scene_name, estimate / 1e9,
                                               machine / 1e9));
    }
  }
  // Pictures past a shortened run give way to its last frame.
  const std::size_t asked = scene.pictures.size();
  scene.pictures.erase(std::remove_if(scene.pictures.begin(), scene.pictures.end(),
                                      [&](int f) { return f >= scene.frames; }),
                       scene.pictures.end());
  if (scene.pictures.size() < asked || scene.pictures.empty()) scene.pictures.push_back(scene.frames - 1);
  // One per processor by default, within the evaluator's limit of threads.
  const unsigned threads = options.threads != 0 ? options.threads
                                                : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);

  std::unique_ptr<app::PluginRegistry> registry;
  GraphPlan plan;
  try {
    registry = app::PluginRegistry::load_folder(options.plugins);
    plan = plan_graph(scene, *registry);
  } catch (const app::CaseError& e) {
    return fail(app::kExitUsage, e.what());
  } catch (const app::LoadError& e) {
    if (registry) {
      for (const app::LoadedPlugin& p : registry->plugins())
        if (!p.usable()) std::fprintf(stderr, "quillmere: %s: %s\n", p.path.c_str(), p.error.c_str());
    }
    return fail(app::kExitLoad, e.what());
  }
  const std::string out = options.out.empty() ? "out" : options.out;
  const std::string frames_dir = out + "/frames";
  for (const std::string& folder : {out, scene.obj ? frames_dir : out}) {
    const std::string problem = prepare_folder(folder);
    if (!problem.empty()) return fail(app::kExitUsage, folder + ": " + problem);
  }

  std::vector<std::string> labels;
  for (const StepPlan& s : plan.steps) labels.push_back(s.step->label);
  const std::vector<int> sheet = sheet_frames(scene.frames, scene.sheet_frames);
  std::unique_ptr<ContactSheet> contact_sheet;
  if (!sheet.empty()) contact_sheet = std::make_unique<ContactSheet>(scene, static_cast<int>(sheet.size()));

  SolverState state;
  try {
    state = start_state(scene);
  } catch (const std::bad_alloc&) {
    return fail(app::kExitUsage, scene_name + ": $.strands: the scene needs more memory than this machine has");
  }
  try {
    // Every step's outputs stay from frame to frame: refused here rather than after frames are
    // written when they cannot fit.
    const std::size_t need = graph_memory_bytes(plan, state, threads) + state.positions.size() * kObjBytesPerPoint;
    const std::size_t have = app::available_memory_bytes();
    if (need > have) {
      return fail(app::kExitUsage, fmt::format("{}: $.strands: the node evaluations and frame files need about {:.0f} MiB, more "
                                               "than the {:.0f} MiB this process can still get",
                                               scene_name, static_cast<double>(need) / kMiB,
                                               static_cast<double>(have) / kMiB));
    }
  } catch (const std::bad_alloc&) {
    return fail(app::kExitUsage, scene_name + ": $.strands: the scene needs more memory than this process can get");
  }
  std::unique_ptr<ViewerAndUsd> caches;
  try {
    caches = std::make_unique<ViewerAndUsd>(out, scene, state, scene.usd, true);
  } catch (const std::runtime_error& e) {
    return fail(app::kExitUsage, e.what());
  }
  StepResults results;
  std::vector<FrameStats> rows;
  std::set<std::string> seen_messages;
  Progress progress(scene.frames, options.quiet);
  const float dt = 1.0f / (scene.fps * static_cast<float>(scene.substeps));
  int exit_code = app::kExitOk;
  std::string failure;
  int written = 0;  // frames whose files are all written
  try {
    for (int frame = 0; frame < scene.frames; ++frame) {
      std::vector<double> step_seconds(plan.steps.size(), 0.0);
      const auto frame_start = std::chrono::steady_clock::now();
      std::fill(state.hits.begin(), state.hits.end(), 0);
      std::fill(state.contact.begin(), state.contact.end(), 0.0f);
      // Frame 0 is the rest state; every later frame advances by its substeps.
      for (int sub = 0; frame > 0 && sub < scene.substeps; ++sub) {
        const float at = static_cast<float>(frame - 1) +
                         static_cast<float>(sub + 1) / static_cast<float>(scene.substeps);
        state.emitter = sample(scene.emitter, at);
        integrate(state, scene.forces, dt, at / scene.fps, threads);
        pin_roots(state, state.emitter);
        update_soup(state, scene, at, false);
        update_frames(state, threads);
        std::vector<std::string> messages;
        run_graph(plan, state, threads, results, step_seconds, messages);
        pin_roots(state, state.emitter);
        for (const Vec3f& p : state.positions) {
          if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            throw NodeFailure("frame " + std::to_string(frame) + ": the strands are no longer finite after the graph");
        }
        state.frame_prev = state.positions;
        for (const std::string& m : messages) {
          if (!options.quiet && seen_messages.insert(m).second)
            std::fprintf(stderr, "quillmere: warning: %s\n", m.c_str());
        }
      }
      const double frame_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - frame_start).count();
      FrameStats stats = measure(scene, state, frame);
      double nodes = 0;
      for (double s : step_seconds) {
        stats.step_ms.push_back(s * 1e3);
        nodes += s;
      }
      stats.host_ms = std::max(0.0, frame_seconds - nodes) * 1e3;
      rows.push_back(stats);

      if (scene.obj) write_whole(fmt::format("{}/frame_{:04d}.obj", frames_dir, frame), obj_text(state.positions, state.rest, frame));
      caches->add_frame(frame, scene, state);
      if (std::find(scene.pictures.begin(), scene.pictures.end(), frame) != scene.pictures.end())
        write_frame_picture(fmt::format("{}/frame_{:04d}.png", out, frame), scene, state, frame);
      const auto cell = std::find(sheet.begin(), sheet.end(), frame);
      if (cell != sheet.end()) contact_sheet->draw(static_cast<int>(cell - sheet.begin()), scene, state, frame);
      progress.frame_done(frame + 1);
      written = frame + 1;
    }
  } catch (const NodeFailure& e) {
    exit_code = kExitNodeFailure;
    failure = e.what();
  } catch (const MemoryRefusal& e) {
    exit_code = app::kExitUsage;
    failure = e.what();
  } catch (const std::bad_alloc&) {
    exit_code = app::kExitUsage;
    failure = fmt::format("{}: frame {}: the host ran out of memory", scene_name, written);
  } catch (const std::runtime_error& e) {
    progress.finish();
    return fail(app::kExitUsage, e.what());
  }
  progress.finish();
  // What was simulated is kept, also after a failure.
  try {
    write_whole(out + "/stats.csv", stats_csv(rows, labels));
    caches->finish();
    if (!rows.empty()) write_stats_plot(out + "/stats.png", rows, labels);
    if (contact_sheet && exit_code == app::kExitOk) contact_sheet->write(out + "/contact_sheet.png");
  } catch (const std::runtime_error& e) {
    return fail(app::kExitUsage, e.what());
  }
  registry->unload_all();
  if (exit_code != app::kExitOk) return fail(exit_code, failure + (written > 0 ? fmt::format(" (frames 0 to {} are written)", written - 1) : " (no frame is written)"));
  if (!options.quiet) {
    std::fprintf(stderr, "quillmere: simulated %d frames of %zu strands: %s/viewer.html, %s/strands.usda, "
                         "%s/frames/frame_*.obj, %s/frame_*.png, %s/contact_sheet.png, %s/stats.csv, %s/stats.png "
                         "(%.1f s writing the viewer data and the USD cache)\n",
                 scene.frames, state.strand_count(), out.c_str(), out.c_str(), out.c_str(), out.c_str(), out.c_str(),
                 out.c_str(), out.c_str(), caches->seconds());
  }
  return app::kExitOk;
}

}  // namespace sim
}  // namespace quillmere
