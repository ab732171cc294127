// What a simulation needs in memory, worked out from the sizes of the buffers it keeps, and how
// much the process can still get, with the limit that sets it: a run that cannot fit is refused
// before its strands are made and again, with the graph's evaluations counted, before frame 0.
#pragma once

#include <cstddef>
#include <string>

#include "simulate/scene/scene.h"

namespace quillmere {
namespace sim {

// The counts a run's buffers are sized by.
struct RunSizes {
  std::size_t points = 0;
  std::size_t strands = 0;
  std::size_t collider_segments = 0;
  std::size_t segments() const { return points > strands ? points - strands : 0; }
};

// Bytes the scene's strands and the solver state need while the state is made (the scene's points
// go once it holds its own): the strands as read,
// positions and their previous copies, rest lengths and frames, the collision soup and its
// previous copy (and the lists it is built from), the per-point marks. `rest_shape`: the scene
// gives a separate rest shape.
std::size_t state_bytes(const RunSizes& sizes, bool rest_shape);

// Bytes the frame files need while the frames run: a piece of the OBJ text, the marks of the
// frame handed to the viewer and USD writer and a piece of the USD text (the positions go to a
// spool file, not to a copy), a frame's picture and the contact sheet, which stays for the whole run.
std::size_t output_bytes(const RunSizes& sizes, const Scene& scene);

// Address space that worker threads reserve beyond what they allocate: a stack each and the
// allocator's own heap arena each. It counts against an address-space limit only.
std::size_t thread_reserve_bytes(unsigned threads);

// What the process can still get, and the limit that sets it. Under an address-space or data
// limit, what `threads` workers and the writer's thread will reserve is taken off first.
struct MemoryRoom {
  std::size_t bytes = 0;
  bool address_space_limit = false;  // the process's address-space or data limit (ulimit -v / -d)
  std::string limit() const;         // the limit named for a message
};
MemoryRoom memory_room(unsigned threads);

// The one-line refusal when `need` bytes do not fit in `room`; "" when they fit. `what` says what
// needs them.
std::string memory_refusal(const std::string& what, std::size_t need, const MemoryRoom& room);

}  // namespace sim
}  // namespace quillmere
