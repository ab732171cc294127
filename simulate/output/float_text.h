// Floats as the output files write them: the shortest text that reads back as the same 32-bit
// float, laid out as fixed digits when the leading digit's power of ten is within [-4, 16) and as
// d.ddde±XX otherwise ("0.0001", "1500", "1e-05", "-0"). Infinities and NaN as "inf", "-inf", "nan".
#pragma once

#include <cstddef>

namespace quillmere {
namespace sim {

// Room that write_float needs at `out`.
constexpr std::size_t kFloatTextMax = 32;

// Writes `value` at `out` (kFloatTextMax chars of room) and returns the end of the text.
char* write_float(char* out, float value);

}  // namespace sim
}  // namespace quillmere
