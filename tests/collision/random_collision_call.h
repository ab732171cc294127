// Seeded random evaluation calls of the collision node for the tests that compare the contact
// search with and without its grid.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "nodes/collision/element_inputs.h"

namespace quillmere::collision::testing {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

struct RandomElement {
  std::vector<Vec3f> points, prev;
  std::vector<float> radii;
  std::vector<std::int32_t> range;
  ElementSettings settings;
};

// One evaluation call: the collision segments (starts then ends) and its elements in order.
struct RandomCall {
  std::vector<Vec3f> soup, soup_prev;
  std::vector<float> target_radii;
  std::vector<RandomElement> elements;
};

// Makes a coordinate NaN, infinite or huge now and then.
inline float spoil(std::mt19937& rng, float v, double rate) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  if (u(rng) >= rate) return v;
  const float odd[] = {kNaN, kInf, -kInf, 3e30f, -2e20f};
  return odd[std::uniform_int_distribution<int>(0, 4)(rng)];
}

template <class T>
T pick(std::mt19937& rng, std::initializer_list<T> values) {
  const int i = std::uniform_int_distribution<int>(0, static_cast<int>(values.size()) - 1)(rng);
  return values.begin()[i];
}

// A call of 1 to 10 elements against 0 to 900 collision segments in a box, with zero-length and
// resting segments, Strand_Range lists that may overlap, and mixed per-element settings. With
// `odd_values`, some coordinates are NaN, infinite or huge and some settings and radii odd.
inline RandomCall random_call(std::uint32_t seed, bool odd_values) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const auto direction = [&] { return normalized({normal(rng), normal(rng), normal(rng)}); };
  const double spoil_rate = odd_values ? 0.01 : 0.0;
  const float box = pick(rng, {1.5f, 4.0f, 12.0f});
  const std::uint32_t count = pick(rng, {0u, 3u, 40u, 250u, 900u});

  RandomCall call;
  std::vector<Vec3f> ends;
  for (std::uint32_t i = 0; i < count; ++i) {
    Vec3f a{unit(rng) * box, unit(rng) * box, unit(rng) * box};
    const float span = unit(rng) < 0.1f ? 0.0f : unit(rng) * 0.8f;  // some have no length
    Vec3f b = a + direction() * span;
    a.x = spoil(rng, a.x, spoil_rate);
    b.z = spoil(rng, b.z, spoil_rate);
    call.soup.push_back(a);
    ends.push_back(b);
    float radius = 0.02f + unit(rng) * 0.25f;
    if (odd_values) {
      radius = pick(rng, {radius, radius, radius, radius, radius, radius, 0.0f, -0.1f, kNaN, kInf});
    }
    call.target_radii.push_back(radius);
  }
  call.soup.insert(call.soup.end(), ends.begin(), ends.end());
  for (const Vec3f& q : call.soup) {
    // Half the collision points rest, so some pairs skip the crossing test's swept stage.
    call.soup_prev.push_back(unit(rng) < 0.5f ? q : q - direction() * (unit(rng) * 0.3f));
  }

  const int elements = std::uniform_int_distribution<int>(1, 10)(rng);
  for (int e = 0; e < elements; ++e) {
    RandomElement element;
    const int n = std::uniform_int_distribution<int>(2, 12)(rng);
    Vec3f p{unit(rng) * box, unit(rng) * box, unit(rng) * box};
    const Vec3f motion = direction() * (unit(rng) * 0.4f);
    for (int i = 0; i < n; ++i) {
      Vec3f q = p;
      q.y = spoil(rng, q.y, spoil_rate);
      element.points.push_back(q);
      element.prev.push_back(q - motion - direction() * (unit(rng) * 0.05f));
      if (unit(rng) >= 0.1f) p += direction() * (0.05f + unit(rng) * 0.3f);  // else zero length
    }
    for (int k = 0; k + 1 < n; ++k) {
      element.radii.push_back(unit(rng) < 0.05f ? 0.0f : 0.02f + unit(rng) * 0.2f);
    }
    const auto index = [&] {
      return static_cast<std::int32_t>(
          std::uniform_int_distribution<std::uint32_t>(0, count + 2)(rng));
    };
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
      case 0: element.range = {0, 0}; break;
      case 1: element.range = {index(), index()}; break;
      case 2: element.range = {index(), -1}; break;
      default: element.range = {index(), index(), index(), index()}; break;  // may overlap
    }
    ElementSettings& s = element.settings;
    s.max_distance = pick(rng, {0.25f, 1.0f, 500.0f, 0.6f});
    if (odd_values) s.max_distance = pick(rng, {s.max_distance, 0.0f, -1.0f, kNaN, kInf, 1e-30f});
    s.search_range = pick(rng, {1.0f, 2.0f, 500.0f});
    if (odd_values) s.search_range = pick(rng, {s.search_range, 0.0f, kNaN, -2.0f});
    s.damping = pick(rng, {0.0f, 0.5f, 500.0f});
    s.iteration_damping = pick(rng, {0.0f, 0.5f});
    s.iterations = pick(rng, {0, 1, 3});
    s.intersect_angle = pick(rng, {1.0f, 0.3f});
    s.check_intersections = unit(rng) < 0.5f;
    s.sort_by_distance = unit(rng) < 0.3f;
    s.move_target = unit(rng) < 0.5f;
    s.previous_frame = unit(rng) < 0.7f;
    call.elements.push_back(std::move(element));
  }
  return call;
}

}  // namespace quillmere::collision::testing
