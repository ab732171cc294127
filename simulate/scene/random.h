// A small seeded generator (xorshift) and a smooth seeded noise in time: the same numbers on
// every machine, so scenes replay exactly.
#pragma once

#include <cmath>
#include <cstdint>

namespace quillmere {
namespace sim {

class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed * 2654435761u + 0x9e3779b9u) {
    if (state_ == 0) state_ = 1;
  }
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  float uniform(float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(next() >> 8) * (1.0f / 16777216.0f);
  }

 private:
  std::uint32_t state_;
};

// Value noise: a seeded random value at every whole t, eased in between; about -1..1.
inline float noise(std::uint32_t seed, float t) {
  const float cell = std::floor(t);
  const auto at = [seed](float c) {
    Random r(seed ^ (static_cast<std::uint32_t>(static_cast<std::int32_t>(c)) * 0x27d4eb2du));
    r.next();
    return r.uniform(-1.0f, 1.0f);
  };
  float f = t - cell;
  f = f * f * (3.0f - 2.0f * f);
  return at(cell) + (at(cell + 1.0f) - at(cell)) * f;
}

}  // namespace sim
}  // namespace quillmere
