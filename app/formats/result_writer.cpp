/*
 * Writes the result document as JSON text piece by piece, with no intermediate tree. Output
 * gathers text in a 64 KiB buffer and hands it on whenever it fills, either to a FILE or to the
 * end of a string. write_document walks the outputs and the log. write_output and write_element
 * read each output column's raw storage: bit words for booleans, texts for strings and custom
 * data, fixed-size entries for everything else. write_entry and write_rotation format one entry.
 * Each public writer must call drain() after write_document, or the buffer's last contents are
 * lost.
 */
#include "app/formats/result_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/formats/value_codec.h"
#include "xsi/math.h"
#include "xsi/rotation.h"

namespace quillmere {
namespace app {
namespace {

using XSI::DataType;
using XSI::ULONG;

// Text collected in a fixed buffer and handed on whenever it fills: to the file, or to the end
// of a string when there is no file.
class Output {
 public:
  Output(std::FILE* file, std::string* text) : file_(file), text_(text) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool failed() const { return failed_; }

  void put(char c) {
    room(1);
    buffer_[used_++] = c;
  }

  // A text longer than kLongest skips the buffer. What is already buffered is drained first so the
  // order is kept, and then the text goes straight to the file or string.
  void put(std::string_view s) {
    if (s.size() > kLongest) {
      drain();
      hand_on(s.data(), s.size());
      return;
    }
    room(s.size());
    std::memcpy(buffer_ + used_, s.data(), s.size());
    used_ += s.size();
  }

  // Non-finite values become quoted strings because JSON has no literal for them. Otherwise room()
  // guarantees kLongestNumber free bytes, to_chars with no format gives the shortest text that
  // reads back as the same float, and used_ is moved to just past what it wrote.
  void number(float f) {
    if (std::isnan(f)) {
      put("\"NaN\"");
    } else if (std::isinf(f)) {
      put(f > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    } else {
      room(kLongestNumber);
      used_ = static_cast<std::size_t>(
          std::to_chars(buffer_ + used_, buffer_ + used_ + kLongestNumber, f).ptr - buffer_);
    }
  }

  void number(long long i) {
    room(kLongestNumber);
    used_ = static_cast<std::size_t>(
        std::to_chars(buffer_ + used_, buffer_ + used_ + kLongestNumber, i).ptr - buffer_);
  }

  // As the generic JSON library writes a string: non-ASCII kept, ill-formed UTF-8 replaced.
  void string(const std::string& s) {
    // Printable ASCII with no quote or backslash needs no escaping and is written as is. Anything
    // else goes through the library's dump, where the replace handler substitutes ill-formed UTF-8
    // and the false ensure_ascii flag leaves non-ASCII bytes unescaped.
    const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
      return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
      put('"');
      put(s);
      put('"');
    } else {
      put(nlohmann::ordered_json(s).dump(-1, ' ', false,
                                         nlohmann::ordered_json::error_handler_t::replace));
    }
  }

  void floats(const float* f, std::size_t n) {
    put('[');
    for (std::size_t i = 0; i < n; ++i) {
      if (i) put(',');
      number(f[i]);
    }
    put(']');
  }

  void drain() {
    hand_on(buffer_, used_);
    used_ = 0;
  }

 private:
  static constexpr std::size_t kSize = std::size_t{1} << 16;
  static constexpr std::size_t kLongest = 1024;      // longer texts bypass the buffer
  static constexpr std::size_t kLongestNumber = 32;  // a float or integer in its shortest form

  // Drains only when n more bytes would overflow. Every n passed here is at most kLongest, so the
  // emptied buffer always has room.
  void room(std::size_t n) {
    if (used_ + n > kSize) drain();
  }

  // With no file the bytes go to the string. A short fwrite sets failed_, which stays set while
  // later writes are still attempted.
  void hand_on(const char* data, std::size_t n) {
    if (n == 0) return;
    if (file_ == nullptr) {
      text_->append(data, n);
    } else if (std::fwrite(data, 1, n, file_) != n) {
      failed_ = true;
    }
  }

  std::FILE* file_;
  std::string* text_;
  bool failed_ = false;
  std::size_t used_ = 0;
  // The 64 KiB array makes an Output large, so write_result and result_text create it on the heap
  // with make_unique.
  char buffer_[kSize];
};

// Entries sit at arbitrary byte offsets in host storage, so each is copied out with memcpy rather
// than read through a cast pointer.
template <class T>
T load(const unsigned char* entry) {
  T value;
  std::memcpy(&value, entry, sizeof(T));
  return value;
}

// Bit i of packed 32-bit words, the layout ValueBuffer::append_bool builds. For example, i = 37
// reads word 1 (37 >> 5), bit 5 (37 & 31).
bool bit(const std::uint32_t* words, ULONG i) { return ((words[i >> 5] >> (i & 31u)) & 1u) != 0; }

// Going through unsigned char keeps a byte such as 0xff at 255 instead of -1.
void write_custom(Output& out, const std::string& bytes) {
  out.put('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.put(',');
    out.number(static_cast<long long>(static_cast<unsigned char>(bytes[i])));
  }
  out.put(']');
}

// Writes the rotation in the form it holds, using the keys read_rotation accepts. The quaternion
// is written w first, and any form other than axis-angle or Euler is written as a quaternion.
void write_rotation(Output& out, const XSI::MATH::CRotationf& r) {
  using XSI::MATH::CRotationf;
  switch (r.GetForm()) {
    case CRotationf::Form::AxisAngle: {
      float angle = 0.0f;
      const XSI::MATH::CVector3f axis = r.GetAxisAngle(angle);
      const float a[3] = {axis.x, axis.y, axis.z};
      out.put("{\"axis\":");
      out.floats(a, 3);
      out.put(",\"angle\":");
      out.number(angle);
      out.put('}');
      break;
    }
    case CRotationf::Form::Euler: {
      const XSI::MATH::CVector3f e = r.GetEulerAngles();
      const float a[3] = {e.x, e.y, e.z};
      out.put("{\"euler\":");
      out.floats(a, 3);
      out.put('}');
      break;
    }
    default: {
      const XSI::MATH::CQuaternionf q = r.GetQuaternion();
      const float a[4] = {q.w, q.x, q.y, q.z};
      out.put("{\"quat\":");
      out.floats(a, 4);
      out.put('}');
    }
  }
}

// One entry of plain host storage (not boolean, custom data or string).
void write_entry(Output& out, ULONG type, const unsigned char* entry) {
  // Vector, quaternion, color and matrix types are float_components() floats in a row. They are
  // copied into a local array and written as one list.
  if (const std::size_t n = float_components(type)) {
    float f[16];
    std::memcpy(f, entry, n * sizeof(float));
    out.floats(f, n);
    return;
  }
  switch (static_cast<DataType>(type)) {
    case DataType::Integer:
      out.number(static_cast<long long>(load<XSI::LONG>(entry)));
      break;
    case DataType::Float:
      out.number(load<float>(entry));
      break;
    case DataType::Rotation:
      write_rotation(out, load<XSI::MATH::CRotationf>(entry));
      break;
    case DataType::Shape:
      out.put("{\"shape\":");
      out.number(static_cast<long long>(load<XSI::CShape>(entry).type));
      out.put('}');
      break;
    default:
      out.put("null");
  }
}

// A single-structure column keeps every element in one storage indexed by element: a bit, a text,
// or an entry at entry_size(type) * element bytes. An array-structure column has separate storage
// per element, read through data(element) and size(element), or through texts(element) for strings
// and custom data.
void write_element(Output& out, const XSI::host::OutputColumn& column, ULONG element) {
  const ULONG type = column.type();
  const bool boolean = type == XSI::code(DataType::Boolean);
  const bool text = type == XSI::code(DataType::String);
  const bool custom = type == XSI::code(DataType::Custom);
  if (column.structure() != XSI::code(XSI::Structure::Array)) {
    if (boolean) {
      out.put(bit(static_cast<const std::uint32_t*>(column.single_values()), element) ? "true"
                                                                                      : "false");
    } else if (text) {
      out.string(column.texts(0)[element]);
    } else if (custom) {
      write_custom(out, column.texts(0)[element]);
    } else {
      const auto* base = static_cast<const unsigned char*>(column.single_values());
      write_entry(out, type, base + XSI::host::entry_size(type) * element);
    }
    return;
  }
  out.put('[');
  if (text || custom) {
    bool first = true;
    for (const std::string& t : column.texts(element)) {
      if (!first) out.put(',');
      first = false;
      if (text) {
        out.string(t);
      } else {
        write_custom(out, t);
      }
    }
  } else {
    const ULONG n = column.size(element);
    const auto* base = static_cast<const unsigned char*>(column.data(element));
    // Booleans are packed bits read with bit(), so no entry size applies to them.
    const std::size_t size = boolean ? 0 : XSI::host::entry_size(type);
    for (ULONG i = 0; i < n; ++i) {
      if (i) out.put(',');
      if (boolean) {
        out.put(bit(static_cast<const std::uint32_t*>(column.data(element)), i) ? "true" : "false");
      } else {
        write_entry(out, type, base + size * i);
      }
    }
  }
  out.put(']');
}

void write_output(Output& out, const EvaluatedOutput& output) {
  out.put("{\"type\":");
  out.string(type_name(output.type));
  out.put(",\"structure\":");
  out.put(output.structure == XSI::code(XSI::Structure::Array) ? "\"array\"" : "\"single\"");
  out.put(",\"context\":");
  out.put(output.singleton ? "\"singleton\"" : "\"per_point\"");
  out.put(",\"values\":[");
  for (ULONG e = 0; e < output.column->element_count(); ++e) {
    if (e) out.put(',');
    write_element(out, *output.column, e);
  }
  out.put("]}");
}

void write_document(Output& out, const EvaluationResult& result) {
  out.put("{\"node\":");
  out.string(result.node);
  out.put(",\"outputs\":{");
  // A name given twice is written once, where it first appears, with its last output's values.
  const auto& outputs = result.outputs;
  const auto name = [&outputs](std::size_t i) -> const std::string& {
    return outputs[i].port->script_name.str();
  };
  bool first = true;
  // Names are compared by a quadratic scan. For outputs named a, b, a, "a" is written first with
  // outputs[2]'s values, then "b" follows, and the third output is skipped as already seen.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) seen = name(j) == name(i);
    if (seen) continue;
    std::size_t last = i;
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (name(j) == name(i)) last = j;
    }
    if (!first) out.put(',');
    first = false;
    out.string(name(i));
    out.put(':');
    write_output(out, outputs[last]);
  }
  out.put("},\"log\":[");
  for (std::size_t i = 0; i < result.log.size(); ++i) {
    if (i) out.put(',');
    out.put("{\"severity\":");
    out.number(static_cast<long long>(result.log[i].severity));
    out.put(",\"message\":");
    out.string(result.log[i].message);
    out.put('}');
  }
  out.put("]}\n");
}

}  // namespace

// Returns false when any fwrite fell short or the final fflush fails, even though the whole
// document was still passed on.
bool write_result(const EvaluationResult& result, std::FILE* out) {
  const auto output = std::make_unique<Output>(out, nullptr);
  write_document(*output, result);
  output->drain();
  return !output->failed() && std::fflush(out) == 0;
}

std::string result_text(const EvaluationResult& result) {
  std::string text;
  const auto output = std::make_unique<Output>(nullptr, &text);
  write_document(*output, result);
  output->drain();
  return text;
}

}  // namespace app
}  // namespace quillmere
