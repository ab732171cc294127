// Per-thread state of the collision node: what a thread's "Result" evaluation leaves for its
// "Hits" and "Contact" evaluations. One table per node instance, one record per evaluation thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/thread_state_table.h"
#include "nodes/collision/contact_grid.h"

namespace quillmere {
namespace collision {

// One entry per strand point of every element of the thread's latest "Result" call, in the order
// the elements were processed. Both lists always have the same length.
struct CollisionThreadState {
  std::vector<std::uint8_t> hit_flags;
  std::vector<float> contact_values;
  ContactGrid grid;  // the contact search's broad phase, built afresh by every "Result" call

  void clear() {
    hit_flags.clear();
    contact_values.clear();
    reset_contact_grid(grid);
  }
  // Appends `n` entries holding false and 0.
  void grow_by(std::size_t n) {
    hit_flags.resize(hit_flags.size() + n, 0);
    contact_values.resize(contact_values.size() + n, 0.0f);
  }
};

// Created and grown only by begin-evaluation, freed by end-evaluation; never shrinks.
using CollisionStateTable = ThreadStateTable<CollisionThreadState>;

}  // namespace collision
}  // namespace quillmere
