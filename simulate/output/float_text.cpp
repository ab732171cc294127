/*
 * Formats a float by taking std::to_chars's shortest scientific text and parsing its exponent.
 * Outside [-4, 16) that text is copied as is. Otherwise its mantissa digits are rewritten as a
 * fixed-point number, padded with zeros.
 */
#include "simulate/output/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quillmere {
namespace sim {

char* write_float(char* out, float value) {
  if (std::isnan(value)) {
    if (std::signbit(value)) *out++ = '-';
    std::memcpy(out, "nan", 3);
    return out + 3;
  }
  if (std::isinf(value)) {
    if (value < 0.0f) *out++ = '-';
    std::memcpy(out, "inf", 3);
    return out + 3;
  }
  // The shortest round-trip digits come from the scientific form: [-]d[.ddd]e(+|-)XX.
  char sci[kFloatTextMax];
  const char* const end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  // Finite values in scientific form always contain 'e', so e is not null here.
  const char* const e = static_cast<const char*>(std::memchr(sci, 'e', static_cast<std::size_t>(end - sci)));
  int exponent = 0;
  // The exponent digits start two characters after 'e', past its sign: "1.5e+03" gives 3.
  for (const char* q = e + 2; q < end; ++q) exponent = exponent * 10 + (*q - '0');
  if (e[1] == '-') exponent = -exponent;
  if (exponent < -4 || exponent >= 16) {
    const std::size_t n = static_cast<std::size_t>(end - sci);
    std::memcpy(out, sci, n);
    return out + n;
  }
  if (*p == '-') *out++ = *p++;
  // A float's shortest round-trip mantissa has at most nine digits, so 16 is enough room.
  char digits[16];
  int count = 0;
  for (; p < e; ++p)
    if (*p != '.') digits[count++] = *p;
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    // For 1.25e-03 the exponent is -3, so two zeros follow the point, giving "0.00125".
    for (int z = -1; z > exponent; --z) *out++ = '0';
    for (int i = 0; i < count; ++i) *out++ = digits[i];
    return out;
  }
  const int whole = exponent + 1;  // digits before the point
  // For 1.5e+03, whole is 4 and the digits "15" are padded to "1500". No point is written because
  // count does not exceed whole.
  for (int i = 0; i < whole; ++i) *out++ = i < count ? digits[i] : '0';
  if (count > whole) {
    *out++ = '.';
    for (int i = whole; i < count; ++i) *out++ = digits[i];
  }
  return out;
}

}  // namespace sim
}  // namespace quillmere
