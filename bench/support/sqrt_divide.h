// The arithmetic floor of the length kernels: each segment they visit takes one square root and
// one division of a float, exact IEEE operations that no reciprocal estimate may replace. Done on
// many independent values with the widest vectors the CPU has, this is their best throughput.
#pragma once

#include <cstddef>

namespace quillmere {
namespace bench {

// out[i] = 1 / sqrt(in[i]) for n values (n a multiple of 16), as one vector square root and one
// vector division per vector, on the best instruction set the CPU runs.
void sqrt_divide(const float* in, float* out, std::size_t n);

}  // namespace bench
}  // namespace quillmere
