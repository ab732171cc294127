// How much memory an evaluation will need, and how much the process can still get, so a case that
// cannot fit is refused before the work starts instead of failing half-way.
#pragma once

#include <cstddef>

namespace quillmere {
namespace app {

class PreparedCase;

// Bytes the evaluation of `prepared` allocates: the output storage of every element (an array
// output's sub-arrays sized like the case's longest average input sub-array) and the list of element
// indices. The inputs are already in memory. Worker threads are not counted: one that cannot start
// leaves the work to the others.
std::size_t estimate_evaluation_bytes(const PreparedCase& prepared);

// What the process can still allocate, by what limits it: the free memory the system reports
// (MemAvailable) and what the process's address-space and data-segment limits leave. SIZE_MAX
// for a figure that cannot be read or a limit that is not set.
struct MemoryLimits {
  std::size_t machine;
  std::size_t process;
};
MemoryLimits memory_limits();

// Bytes the process can still allocate: the lesser of the two memory_limits().
std::size_t available_memory_bytes();

// Whether `bytes` more fit in what the process can still allocate (that figure in *available when
// given). The figures are read afresh, unless `bytes` are at most an eighth of what a reading less
// than 100 ms old found: an evaluation of a few kilobytes then costs no reading of /proc, and a
// large one, or one that is refused, is always weighed against the present figures.
bool fits_in_available_memory(std::size_t bytes, std::size_t* available = nullptr);

// Whether the process can map `bytes` more and still keep a quarter of its address-space limit
// free; true when there is no limit.
bool keeps_quarter_of_address_space(std::size_t bytes);

}  // namespace app
}  // namespace quillmere
