// The simulation's motion against closed forms: free fall with a starting velocity, drag and
// per-second factors at several step rates, a pendulum's period and the period of a hanging
// chain of equal masses, and runs that blow up. Scenes run through `quillmere simulate` with the
// build's plug-ins; every test states its prediction and the tolerance it allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/vec3.h"
#include "tests/support/case_runner.h"
#include "tests/support/simulation_files.h"

namespace quillmere {
namespace {

using nlohmann::json;
using testing::run_quillmere;
using testing::slurp;
using testing::stats_column;

constexpr double kPi = 3.14159265358979323846;
constexpr double kG = 9.81;

using Strand = std::vector<Vec3f>;

// A folder of its own for every run, removed when the test ends.
struct Folder {
  std::filesystem::path path;
  explicit Folder(const std::string& name)
      : path(std::filesystem::temp_directory_path() / ("quillmere_physics_" + name + "_" + std::to_string(getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::string write_obj(const std::filesystem::path& path, const std::vector<Strand>& strands) {
  std::ofstream out(path);
  out.precision(9);
  std::size_t next = 1;
  for (const Strand& s : strands) {
    for (const Vec3f& p : s) out << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
    out << 'l';
    for (std::size_t i = 0; i < s.size(); ++i) out << ' ' << next++;
    out << '\n';
  }
  return path.string();
}

// Every point of every frame: frames[f][i].
std::vector<std::vector<Vec3f>> read_frames(const std::filesystem::path& out, int count) {
  std::vector<std::vector<Vec3f>> frames;
  for (int f = 0; f < count; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.obj", f);
    std::istringstream in(slurp(out / "frames" / name));
    std::vector<Vec3f> points;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("v ", 0) != 0) continue;
      std::istringstream v(line.substr(2));
      Vec3f p;
      v >> p.x >> p.y >> p.z;
      points.push_back(p);
    }
    frames.push_back(points);
  }
  return frames;
}

// A scene of the strands in `obj`, static emitter, no collider or wind, no damping; one picture
// and no contact sheet, so that the run writes little besides its frames.
json scene(const std::string& obj, int frames, int fps, int substeps, json graph) {
  return {{"version", 1},
          {"frames", frames},
          {"fps", fps},
          {"substeps", substeps},
          {"strands", {{"obj", obj}}},
          {"strand_radius", 0.0},
          {"forces", {{"gravity", {0.0, -kG, 0.0}}, {"damping", 0.0}}},
          {"graph", std::move(graph)},
          {"output", {{"pictures", {0}}, {"sheet", 0}}}};
}

// A step that reads the strands and changes nothing.
json passive_graph() {
  return json::array({{{"node", "Dovrik"}, {"inputs", {{"Attribute", "rest_lengths"}}},
                       {"outputs", {{"Array", {{"keep", "lengths"}}}}}}});
}

// Two-sided length relaxation run to convergence from a pinned root: a rigid length constraint.
json converged_length_graph(int iterations) {
  return json::array({{{"node", "Kestrane_Core"},
                       {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"}, {"Iterations", iterations},
                                   {"Factor", 0.5}, {"Skip_First", true}}},
                       {"outputs", {{"Result", "positions"}}}}});
}

// The length-keeping steps of the built-in scene: length limit, two-sided length, length walk.
json builtin_length_graph() {
  return json::array(
      {{{"node", "Jorvath_Core"},
        {"inputs", {{"Strands", "positions"}, {"Length", {{"quantity", "rest_lengths"}, {"scale", 1.01}}},
                    {"Weight", {{"per_point", 1.0}}}, {"Range", 2.0}, {"Iterations", 2}, {"Skip_First", true}}},
        {"outputs", {{"Result", "positions"}}}},
       {{"node", "Kestrane_Core"},
        {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"}, {"Iterations", 2}, {"Factor", 0.5},
                    {"Skip_First", true}}},
        {"outputs", {{"Result", "positions"}}}},
       {{"node", "Ulbrisk_Core"},
        {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"}, {"Push_Strand", true}}},
        {"outputs", {{"Result", "walked_positions"}}}}});
}

testing::CliRun simulate(const json& s, const std::filesystem::path& out) {
  return run_quillmere({"simulate", "{case}", "--out", out.string(), "--threads", "1", "--quiet"}, s);
}

// Times at which x crosses zero, linearly interpolated between frames.
std::vector<double> zero_crossings(const std::vector<double>& x, double frame_seconds) {
  std::vector<double> times;
  for (std::size_t f = 1; f < x.size(); ++f) {
    if ((x[f - 1] > 0.0) != (x[f] > 0.0)) {
      const double u = x[f - 1] / (x[f - 1] - x[f]);
      times.push_back((static_cast<double>(f - 1) + u) * frame_seconds);
    }
  }
  return times;
}

// ---------------------------------------------------------------------------------------------
// Free fall and starting velocity

TEST(Physics, FreeFallWithAStartingVelocityFollowsTheParabolaAtEveryFrame) {
  // Prediction: every moving point at x0 + v0 t + g t^2 / 2 at every frame, for any substeps
  // (Verlet is exact under constant acceleration once it starts with the right previous
  // position); tolerance 2e-4 m, float rounding over 24 frames of up to 4 substeps. The kinetic
  // and potential energies per unit mass in stats.csv follow the same motion (tolerance 0.2 %).
  // Pinned roots stay where they are; free roots fall with the rest.
  Folder dir("free_fall");
  const Strand strand{{0.0f, 2.0f, 0.0f}, {0.1f, 1.9f, 0.0f}, {0.2f, 1.8f, 0.05f}};
  const std::string obj = write_obj(dir.path / "s.obj", {strand});
  const Vec3f v0{0.5f, 1.5f, -0.25f};
  const Vec3f g{0.0f, static_cast<float>(-kG), 0.0f};
  struct Case {
    int substeps;
    bool pin_roots;
  } cases[] = {{1, false}, {2, false}, {4, false}, {3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("substeps " + std::to_string(c.substeps) + (c.pin_roots ? ", pinned roots" : ", free roots"));
    json s = scene(obj, 24, 24, c.substeps, passive_graph());
    s["strands"]["velocity"] = {v0.x, v0.y, v0.z};
    s["pin_roots"] = c.pin_roots;
    const auto out = dir.path / ("out" + std::to_string(c.substeps));
    const auto run = simulate(s, out);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto frames = read_frames(out, 24);
    for (int f = 0; f < 24; ++f) {
      const float t = static_cast<float>(f) / 24.0f;
      for (std::size_t i = 0; i < strand.size(); ++i) {
        const bool moves = i > 0 || !c.pin_roots;
        const Vec3f want = moves ? strand[i] + v0 * t + g * (0.5f * t * t) : strand[i];
        EXPECT_LT(length(frames[f][i] - want), 2e-4f) << "frame " << f << " point " << i;
      }
    }
    // The kinetic energy is the integration's velocity, half a step back: |v0 + g (t - h / 2)|^2 / 2;
    // the potential -g . (v0 t + g t^2 / 2); mean over the moving points, which all move alike.
    const auto kinetic = stats_column(out / "stats.csv", "kinetic");
    const auto potential = stats_column(out / "stats.csv", "potential");
    ASSERT_EQ(kinetic.size(), 24u);
    const float h = 1.0f / (24.0f * static_cast<float>(c.substeps));
    for (std::size_t f = 1; f < kinetic.size(); ++f) {
      const float t = static_cast<float>(f) / 24.0f;
      const Vec3f v = v0 + g * (t - 0.5f * h);
      EXPECT_NEAR(kinetic[f], 0.5 * static_cast<double>(dot(v, v)), 2e-3 * (1.0 + kinetic[f])) << "frame " << f;
      EXPECT_NEAR(potential[f], -static_cast<double>(dot(g, v0 * t + g * (0.5f * t * t))), 2e-3 * (1.0 + std::fabs(potential[f])))
          << "frame " << f;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Drag per second and rates per second

TEST(Physics, DragTakesTheSameShareOfTheVelocityPerSecondAtAnyStepRate) {
  // No gravity, free strand moving at v0 with drag d = 2/s. Prediction after one second: speed
  // v0 e^-d exactly (kinetic energy per unit mass v0^2 e^-2d / 2, tolerance 0.1 %), distance
  // v0 (1 - e^-d) / d; the scheme takes the drag at the end of each step, which shortens the
  // distance by a share of about d h / 2 (tolerance d h).
  Folder dir("drag");
  const Strand strand{{0.0f, 1.0f, 0.0f}, {0.0f, 0.9f, 0.0f}};
  const std::string obj = write_obj(dir.path / "s.obj", {strand});
  const double d = 2.0, v0 = 1.0;
  for (int substeps : {1, 2, 4}) {
    SCOPED_TRACE("substeps " + std::to_string(substeps));
    json s = scene(obj, 25, 24, substeps, passive_graph());
    s["strands"]["velocity"] = {v0, 0.0, 0.0};
    s["pin_roots"] = false;
    s["forces"] = {{"gravity", {0, 0, 0}}, {"damping", 0.0}, {"drag", d}};
    const auto out = dir.path / ("out" + std::to_string(substeps));
    const auto run = simulate(s, out);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto kinetic = stats_column(out / "stats.csv", "kinetic");
    ASSERT_EQ(kinetic.size(), 25u);
    const double want_kinetic = 0.5 * v0 * v0 * std::exp(-2.0 * d);
    EXPECT_NEAR(kinetic[24] / want_kinetic, 1.0, 1e-3);
    const auto frames = read_frames(out, 25);
    const double distance = static_cast<double>(frames[24][0].x - frames[0][0].x);
    const double want_distance = v0 * (1.0 - std::exp(-d)) / d;
    const double h = 1.0 / (24.0 * substeps);
    EXPECT_NEAR(distance / want_distance, 1.0, d * h);
  }
}

TEST(Physics, ARateFactorRelaxesTheSameShareEverySecondAtAnyStepRate) {
  // One free segment held 1.5 times its rest length (the rest shape comes from its own file), no
  // inertia (damping 1), relaxed by the two-sided length step with Factor {"rate": 3}: every step
  // takes 1 - e^(-3 h) of the stretch, so the stretch is 0.5 e^(-3 t) at every frame whatever
  // the substeps (tolerance 1e-4 of the rest length).
  Folder dir("rate");
  const std::string obj = write_obj(dir.path / "s.obj", {{{0.0f, 1.0f, 0.0f}, {1.5f, 1.0f, 0.0f}}});
  const std::string rest = write_obj(dir.path / "rest.obj", {{{0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}}});
  for (int substeps : {1, 2, 4}) {
    SCOPED_TRACE("substeps " + std::to_string(substeps));
    json graph = json::array({{{"node", "Kestrane_Core"},
                               {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"}, {"Iterations", 1},
                                           {"Factor", {{"rate", 3.0}}}, {"Skip_First", false}}},
                               {"outputs", {{"Result", "positions"}}}}});
    json s = scene(obj, 25, 24, substeps, std::move(graph));
    s["strands"]["rest_obj"] = rest;
    s["pin_roots"] = false;
    s["forces"] = {{"gravity", {0, 0, 0}}, {"damping", 1.0}};
    const auto out = dir.path / ("out" + std::to_string(substeps));
    const auto run = simulate(s, out);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto stretch = stats_column(out / "stats.csv", "max_stretch");
    ASSERT_EQ(stretch.size(), 25u);
    for (int f = 0; f < 25; ++f)
      EXPECT_NEAR(stretch[static_cast<std::size_t>(f)] - 1.0, 0.5 * std::exp(-3.0 * f / 24.0), 1e-4) << "frame " << f;
  }
}

// ---------------------------------------------------------------------------------------------
// Swinging: pendulum and hanging chain

// The tip's x over the frames of a run that must succeed.
std::vector<double> tip_x(const json& s, const std::filesystem::path& out, int frames) {
  const auto run = simulate(s, out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<double> x;
  if (run.exit_code != 0) return x;
  for (const auto& points : read_frames(out, frames)) x.push_back(static_cast<double>(points.back().x));
  return x;
}

TEST(Physics, APendulumSwingsAtTheSchemesPeriodAndLosesTheSchemesShareOfItsSwing) {
  // One segment of 1 m from a pinned root, released at rest 5 degrees out, under a rigid length
  // constraint (the two-sided length step run until the length settles). For small swings a
  // Verlet step followed by the projection onto the circle is theta' = q (2 theta - theta_prev)
  // with q = 1 / (1 + w0^2 h^2), w0^2 = g / L: per step the swing turns by atan(w0 h) and keeps
  // sqrt(q) of its size. Predictions: period 2 pi h / atan(w0 h) (1 + theta0^2 / 16) (tolerance
  // 0.3 %, over four periods), which tends to 2 pi sqrt(L / g) (1 + theta0^2 / 16) as h shrinks;
  // swing kept per period q^(pi / atan(w0 h)) (tolerance 2 % of it, over three periods).
  Folder dir("pendulum");
  const double theta0 = 5.0 * kPi / 180.0, L = 1.0, w0 = std::sqrt(kG / L);
  const Strand strand{{0.0f, 2.0f, 0.0f},
                      {static_cast<float>(L * std::sin(theta0)), static_cast<float>(2.0 - L * std::cos(theta0)), 0.0f}};
  const std::string obj = write_obj(dir.path / "s.obj", {strand});
  for (int substeps : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(24 * substeps) + " steps/s");
    const double h = 1.0 / (24.0 * substeps);
    const int frames = 24 * 9;
    const std::vector<double> x = tip_x(scene(obj, frames, 24, substeps, converged_length_graph(80)),
                                        dir.path / ("out" + std::to_string(substeps)), frames);
    ASSERT_EQ(x.size(), static_cast<std::size_t>(frames));
    const auto crossings = zero_crossings(x, 1.0 / 24.0);
    ASSERT_GE(crossings.size(), 9u);
    const double period = (crossings[8] - crossings[0]) / 4.0;
    const double amplitude = 1.0 + theta0 * theta0 / 16.0;
    const double scheme = 2.0 * kPi * h / std::atan(w0 * h) * amplitude;
    const double continuous = 2.0 * kPi * std::sqrt(L / kG) * amplitude;
    EXPECT_NEAR(period / scheme, 1.0, 0.003) << "period " << period << " s, predicted " << scheme << " s";
    // The largest swings of the second period and of the fifth, both sampled at the frames.
    const auto swing = [&](double from, double to) {
      double most = 0;
      for (std::size_t f = static_cast<std::size_t>(from * 24.0); f <= static_cast<std::size_t>(to * 24.0) && f < x.size(); ++f)
        most = std::max(most, std::fabs(x[f]));
      return most;
    };
    const double kept = std::pow(swing(crossings[6], crossings[8]) / swing(crossings[0], crossings[2]), 1.0 / 3.0);
    const double q = 1.0 / (1.0 + w0 * w0 * h * h);
    const double kept_predicted = std::pow(q, kPi / std::atan(w0 * h));
    EXPECT_NEAR(kept / kept_predicted, 1.0, 0.02);
    std::printf("[ pendulum ] %3d steps/s: period %.5f s, scheme %.5f (%.4f), continuous %.5f (%.4f); swing kept "
                "per period %.4f, predicted %.4f (%.4f)\n",
                24 * substeps, period, scheme, period / scheme, continuous, period / continuous, kept, kept_predicted,
                kept / kept_predicted);
  }
}

// The lowest eigenvalue and its eigenvector of the hanging chain's matrix A (n masses below a
// pin: A_ii = 2(n - i) + 1, A_i,i+1 = A_i+1,i = -(n - i), i = 1..n) by inverse iteration.
struct ChainMode {
  double lambda = 0.0;
  std::vector<double> shape;  // horizontal displacement of masses 1..n, largest 1
};

ChainMode lowest_chain_mode(int n) {
  const auto diag = [n](int i) { return 2.0 * (n - i) + 1.0; };  // i from 1
  const auto off = [n](int i) { return -static_cast<double>(n - i); };  // between i and i + 1
  std::vector<double> x(static_cast<std::size_t>(n), 1.0);
  for (int iteration = 0; iteration < 200; ++iteration) {
    // Solve A y = x (tridiagonal, Thomas algorithm).
    std::vector<double> c(static_cast<std::size_t>(n)), dd(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
      const std::size_t k = static_cast<std::size_t>(i - 1);
      const double below = i > 1 ? off(i - 1) : 0.0;
      const double m = diag(i) - (i > 1 ? below * c[k - 1] : 0.0);
      c[k] = i < n ? off(i) / m : 0.0;
      dd[k] = (x[k] - (i > 1 ? below * dd[k - 1] : 0.0)) / m;
    }
    std::vector<double> y(static_cast<std::size_t>(n));
    for (int i = n; i >= 1; --i) {
      const std::size_t k = static_cast<std::size_t>(i - 1);
      y[k] = dd[k] - (i < n ? c[k] * y[k + 1] : 0.0);
    }
    const double top = *std::max_element(y.begin(), y.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    for (double& v : y) v /= top;
    x = y;
  }
  // Rayleigh quotient.
  double num = 0, den = 0;
  for (int i = 1; i <= n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    double ax = diag(i) * x[k];
    if (i > 1) ax += off(i - 1) * x[k - 1];
    if (i < n) ax += off(i) * x[k + 1];
    num += x[k] * ax;
    den += x[k] * x[k];
  }
  return {num / den, x};
}

// A chain of `points` points (a pinned root and points - 1 masses) 0.5 m long, displaced in its
// lowest mode by 1 % of its length at the tip, every link exactly its rest length.
Strand displaced_chain(int points, const ChainMode& mode) {
  const double l = 0.5 / (points - 1), amplitude = 0.005;
  Strand s{{0.0f, 2.0f, 0.0f}};
  double x = 0, y = 2.0, previous = 0;
  for (int i = 1; i < points; ++i) {
    const double target = amplitude * mode.shape[static_cast<std::size_t>(i - 1)];
    const double dx = target - previous;
    x += dx;
    y -= std::sqrt(l * l - dx * dx);
    previous = target;
    s.push_back({static_cast<float>(x), static_cast<float>(y), 0.0f});
  }
  return s;
}

// The tip's x at every frame (60 frames/s, 100 frames) of a chain released in its lowest mode;
// `correction` is the walk's velocity correction, the scene's default when negative.
std::vector<double> chain_tip(const Folder& dir, int points, int steps_per_second, const json& graph,
                              const std::string& tag, double correction = -1.0) {
  const ChainMode mode = lowest_chain_mode(points - 1);
  const std::string obj = write_obj(dir.path / (tag + ".obj"), {displaced_chain(points, mode)});
  const int fps = 60, frames = 100;
  json s = scene(obj, frames, fps, steps_per_second / fps, graph);
  if (correction >= 0.0) s["walk_velocity_correction"] = correction;
  return tip_x(s, dir.path / ("out_" + tag), frames);
}

// The first period of a chain released in its lowest mode, from the tip's first and third zero
// crossings.
double chain_period(const Folder& dir, int points, int steps_per_second, const json& graph, const std::string& tag) {
  const auto crossings = zero_crossings(chain_tip(dir, points, steps_per_second, graph, tag), 1.0 / 60.0);
  if (crossings.size() < 3) return 0.0;
  return crossings[2] - crossings[0];
}

// The first period of a swing read off the tip's x at 60 frames/s: from the first and third zero
// crossings, with its two half periods (a clean swing has them equal), and the largest swing in
// the half period that ends it as a share of the swing at release. All 0 when the tip crosses
// fewer than three times.
struct SwingReading {
  double period = 0.0, first_half = 0.0, second_half = 0.0, kept = 0.0;
};

SwingReading read_swing(const std::vector<double>& x) {
  const double frame = 1.0 / 60.0;
  const auto crossings = zero_crossings(x, frame);
  SwingReading r;
  if (crossings.size() < 3 || x.empty() || x[0] == 0.0) return r;
  r.period = crossings[2] - crossings[0];
  r.first_half = crossings[1] - crossings[0];
  r.second_half = crossings[2] - crossings[1];
  const std::size_t from = static_cast<std::size_t>(crossings[1] / frame);
  const std::size_t to = std::min(static_cast<std::size_t>(crossings[2] / frame) + 1, x.size() - 1);
  for (std::size_t f = from; f <= to; ++f) r.kept = std::max(r.kept, std::fabs(x[f]) / std::fabs(x[0]));
  return r;
}

double predicted_chain_period(int points) {
  const double l = 0.5 / (points - 1);
  return 2.0 * kPi / std::sqrt(kG / l * lowest_chain_mode(points - 1).lambda);
}

TEST(Physics, TheLowestModeOfTheChainMatrixIsTheKnownOne) {
  // One mass on a 0.5 m link is a pendulum: omega^2 = g / l. Two masses on links l: the
  // eigenvalues of [[3, -1], [-1, 1]] are 2 -+ sqrt(2).
  EXPECT_NEAR(lowest_chain_mode(1).lambda, 1.0, 1e-12);
  EXPECT_NEAR(lowest_chain_mode(2).lambda, 2.0 - std::sqrt(2.0), 1e-12);
  // Many links approach the continuous chain: omega = (j0,1 / 2) sqrt(g / L), j0,1 = 2.404826.
  const double n = 400, omega = std::sqrt(kG / (0.5 / n) * lowest_chain_mode(400).lambda);
  EXPECT_NEAR(omega / (2.404826 / 2.0 * std::sqrt(kG / 0.5)), 1.0, 2e-3);
}

TEST(Physics, AHangingChainSwingsAtTheDiscreteChainsPeriod) {
  // Released in its lowest mode, a chain under a rigid length constraint (the two-sided length
  // step run until the lengths settle: 100, 300 and 600 iterations for 8, 16 and 32 points; more
  // only adds float rounding) swings at 2 pi / omega1, omega1^2 the lowest eigenvalue of
  // (g / l) A. Tolerance 1.5 % at 60 and 240 steps/s.
  Folder dir("chain");
  struct Case {
    int points;
    int iterations;
  } cases[] = {{8, 100}, {16, 300}, {32, 600}};
  for (const Case& c : cases) {
    for (int rate : {60, 240}) {
      const std::string tag = std::to_string(c.points) + "_" + std::to_string(rate);
      SCOPED_TRACE(std::to_string(c.points) + " points, " + std::to_string(rate) + " steps/s");
      const double predicted = predicted_chain_period(c.points);
      const double period = chain_period(dir, c.points, rate, converged_length_graph(c.iterations), tag);
      EXPECT_NEAR(period / predicted, 1.0, 0.015) << period << " s, predicted " << predicted << " s";
      std::printf("[ chain    ] %2d points %3d steps/s, rigid lengths: predicted %.5f s, measured %.5f (%.4f)\n",
                  c.points, rate, predicted, period, period / predicted);
    }
  }
}

TEST(Physics, TheLengthWalksDefaultVelocityCorrectionKeepsTheChainsPeriod) {
  // The built-in scene's length steps (length limit, two-sided length, length walk). The walk
  // hands each point's reaction to the point above at the next step, so its tension climbs the
  // chain one segment per step (at l / h) where the chain's own waves run at up to sqrt(g L) near
  // the root; the period's error shrinks with that ratio. With the default correction (all of the
  // next point's move) the chain swings at the discrete chain's period within 2 % for 8 and 16
  // points and 2.5 % for 32 at 240 steps/s (l / h 7.7, 3.6 and 1.7 times sqrt(g L)), and within
  // 0.5 % for all three at 960 steps/s, where a correction below 1 would keep an error of its own
  // (0.995: 0.7 % fast for 32 points). With 0.9 the chain swings 3 to 14 % fast at 240 steps/s.
  // At 60 steps/s (l / h 1.9, 0.9 and 0.4 times sqrt(g L)) the walk slows and drains the swing
  // whatever the correction; those figures are printed, not checked.
  Folder dir("walk");
  struct Case {
    int points;
    double tolerance_240;
  } cases[] = {{8, 0.02}, {16, 0.02}, {32, 0.025}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.points) + " points");
    const std::string n = std::to_string(c.points);
    const double predicted = predicted_chain_period(c.points);
    const SwingReading at_240 = read_swing(chain_tip(dir, c.points, 240, builtin_length_graph(), "d" + n));
    EXPECT_NEAR(at_240.period / predicted, 1.0, c.tolerance_240)
        << at_240.period << " s, predicted " << predicted << " s";
    const SwingReading at_960 = read_swing(chain_tip(dir, c.points, 960, builtin_length_graph(), "f" + n));
    EXPECT_NEAR(at_960.period / predicted, 1.0, 0.005) << at_960.period << " s, predicted " << predicted << " s";
    const SwingReading old = read_swing(chain_tip(dir, c.points, 240, builtin_length_graph(), "p" + n, 0.9));
    ASSERT_GT(old.period, 0.0);
    EXPECT_LT(std::fabs(at_240.period / predicted - 1.0), std::fabs(old.period / predicted - 1.0));
    const SwingReading at_60 = read_swing(chain_tip(dir, c.points, 60, builtin_length_graph(), "s" + n));
    std::printf("[ walk     ] %2d points: predicted %.5f s; default at 240 steps/s %.4f, at 960 %.4f; 0.9 at 240 "
                "%.4f; default at 60: %.4f (half periods %.3f, %.3f; swing kept %.2f; 240: %.3f, %.3f; %.2f)\n",
                c.points, predicted, at_240.period / predicted, at_960.period / predicted, old.period / predicted,
                at_60.period / predicted, 2.0 * at_60.first_half / predicted, 2.0 * at_60.second_half / predicted,
                at_60.kept, 2.0 * at_240.first_half / predicted, 2.0 * at_240.second_half / predicted, at_240.kept);
  }
}

TEST(Physics, AtTheBuiltInStepRateAStrandKeepsThreeQuartersOfItsSwingPerPeriod) {
  // A 0.34 m strand of 24 points (the built-in hair's) released in its lowest mode, 2 cm out at
  // the tip, under the built-in scene's stiffness (24.5/s along the root ramp) and length steps,
  // no drag, 24 steps a frame at 24 frames/s. Prediction: the scheme keeps at least 75 % of the
  // swing per period (the swing in the second period over the first).
  Folder dir("builtin_rate");
  const int points = 24;
  const ChainMode mode = lowest_chain_mode(points - 1);
  Strand strand{{0.0f, 2.0f, 0.0f}};
  const double l = 0.34 / (points - 1);
  double x = 0, y = 2.0, previous = 0;
  for (int i = 1; i < points; ++i) {
    const double target = 0.02 * mode.shape[static_cast<std::size_t>(i - 1)];
    x += target - previous;
    y -= std::sqrt(l * l - (target - previous) * (target - previous));
    previous = target;
    strand.push_back({static_cast<float>(x), static_cast<float>(y), 0.0f});
  }
  json graph = json::array({{{"node", "Holvane"},
                             {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"},
                                         {"Current_Orientation", "frames"}, {"Local_Orientation", "rest_local_frames"},
                                         {"Start_Orientation", "root_frames"},
                                         {"Factor", {{"quantity", "root_ramp"}, {"rate", 24.5}}}, {"Iterations", 1},
                                         {"Constrain_First", true}, {"Lock_First", true}}},
                             {"outputs", {{"Result", "walked_positions"}}}}});
  for (json& step : builtin_length_graph()) graph.push_back(step);
  const int frames = 72;
  const std::vector<double> tip =
      tip_x(scene(write_obj(dir.path / "s.obj", {strand}), frames, 24, 24, graph), dir.path / "out", frames);
  const auto crossings = zero_crossings(tip, 1.0 / 24.0);
  ASSERT_GE(crossings.size(), 5u);
  const auto swing = [&](double from, double to) {
    double most = 0;
    for (std::size_t f = static_cast<std::size_t>(from * 24.0); f <= static_cast<std::size_t>(to * 24.0); ++f)
      most = std::max(most, std::fabs(tip[f]));
    return most;
  };
  const double kept = swing(crossings[2], crossings[4]) / swing(crossings[0], crossings[2]);
  EXPECT_GE(kept, 0.75);
  std::printf("[ built-in ] 576 steps/s: swing kept per period %.3f\n", kept);
}

// ---------------------------------------------------------------------------------------------
// Runs that blow up

TEST(Physics, ABlowUpStopsTheRunWithExitSixAndKeepsTheFramesWritten) {
  // A two-sided length factor of 3 overshoots: each iteration turns the stretch e into -2 e, and
  // 400 iterations leave no finite position in the first step.
  Folder dir("blow_up");
  const std::string obj = write_obj(dir.path / "s.obj", {{{0.0f, 1.0f, 0.0f}, {0.1f, 0.9f, 0.0f}, {0.2f, 0.8f, 0.0f}}});
  json graph = json::array({{{"node", "Kestrane_Core"}, {"name", "overshoot"},
                             {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"}, {"Iterations", 400},
                                         {"Factor", 3.0}, {"Skip_First", true}}},
                             {"outputs", {{"Result", "positions"}}}}});
  const auto out = dir.path / "out";
  const auto run = simulate(scene(obj, 10, 24, 2, std::move(graph)), out);
  EXPECT_EQ(run.exit_code, 6) << run.err;
  EXPECT_NE(run.err.find("frame 1, substep 1, step $.graph[0] \"overshoot\" (Kestrane_Core): the simulation diverged"),
            std::string::npos) << run.err;
  EXPECT_NE(run.err.find("(frames 0 to 0 are written)"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_TRUE(std::filesystem::exists(out / "frames/frame_0000.obj"));
  EXPECT_FALSE(std::filesystem::exists(out / "frames/frame_0001.obj"));
  EXPECT_EQ(stats_column(out / "stats.csv", "max_stretch").size(), 1u);
}

TEST(Physics, AStretchPastTenTimesTheRestLengthIsWarnedOncePerRun) {
  // A level segment of 0.1 m with nothing holding its tip: the tip falls g t^2 / 2, and the
  // segment passes 10 times its rest length when the fall passes sqrt(1 - 0.01) m, at
  // t = 0.4504 s: within frame 11 at 24 frames/s. It keeps stretching; the warning comes once.
  Folder dir("stretch");
  const std::string obj = write_obj(dir.path / "s.obj", {{{0.0f, 1.0f, 0.0f}, {0.1f, 1.0f, 0.0f}}});
  const auto out = dir.path / "out";
  const auto run = run_quillmere({"simulate", "{case}", "--out", out.string(), "--threads", "1"},
                                 scene(obj, 24, 24, 1, passive_graph()));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::size_t warnings = 0;
  for (std::size_t at = run.err.find("stretched beyond 10 times"); at != std::string::npos;
       at = run.err.find("stretched beyond 10 times", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << run.err;
  EXPECT_NE(run.err.find("quillmere: warning: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(": frame 11, substep 1, the integration: a segment is stretched beyond 10 times its rest length"),
            std::string::npos) << run.err;
  const auto stretch = stats_column(out / "stats.csv", "max_stretch");
  ASSERT_EQ(stretch.size(), 24u);
  EXPECT_LT(stretch[10], 10.0);
  EXPECT_GT(stretch[11], 10.0);
}

// ---------------------------------------------------------------------------------------------
// The new scene keys refused when they cannot be used

TEST(Physics, ARestShapeOrRateThatDoesNotFitIsRefusedNamingTheFile) {
  Folder dir("refused");
  const std::string obj = write_obj(dir.path / "s.obj", {{{0, 1, 0}, {0, 0.9f, 0}, {0, 0.8f, 0}}, {{1, 1, 0}, {1, 0.9f, 0}}});
  const std::string one = write_obj(dir.path / "one.obj", {{{0, 1, 0}, {0, 0.9f, 0}, {0, 0.8f, 0}}});
  const std::string short_one = write_obj(dir.path / "short.obj", {{{0, 1, 0}, {0, 0.9f, 0}}, {{1, 1, 0}, {1, 0.9f, 0}}});
  json rate_on_vectors = passive_graph();
  rate_on_vectors[0]["inputs"]["Attribute"] = {{"quantity", "positions"}, {"rate", 2.0}};
  struct Case {
    const char* what;
    json rest;  // strands.rest_obj, or null
    json graph;
    std::string message;
  } cases[] = {
      {"fewer strands", one, passive_graph(), "$.strands.rest_obj: " + one + ": holds 1 strands, the scene has 2"},
      {"fewer points", short_one, passive_graph(),
       "$.strands.rest_obj: " + short_one + ": strand 0 has 2 points, the scene's has 3"},
      {"no such file", (dir.path / "none.obj").string(), passive_graph(),
       "$.strands.rest_obj: " + (dir.path / "none.obj").string() + ": cannot be read"},
      {"a rate on a vector quantity", nullptr, rate_on_vectors,
       "$.graph[0].inputs.Attribute: \"rate\" applies to float quantities only"},
  };
  for (const Case& c : cases) {
    json s = scene(obj, 3, 24, 1, c.graph);
    if (!c.rest.is_null()) s["strands"]["rest_obj"] = c.rest;
    const auto run = simulate(s, dir.path / "out");
    EXPECT_EQ(run.exit_code, 2) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
  }
}

}  // namespace
}  // namespace quillmere
