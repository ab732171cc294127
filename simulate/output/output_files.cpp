/*
 * Writes output files that appear whole or not at all, and formats their contents.
 * write_through_temporary opens a pid-suffixed temporary beside the target and lets a fill
 * callback write it. It removes the temporary on any failure, and otherwise commit renames it over
 * the target. write_whole and write_obj are fills over that path, and prepare_folder uses
 * write_whole to probe a folder. obj_pieces streams OBJ text in bounded pieces to a file or a
 * string. The stats functions build the CSV header and rows in the same column order.
 */
#include "simulate/output/output_files.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "simulate/output/float_text.h"

namespace quillmere {
namespace sim {

std::string temporary_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "out/stats.csv" becomes "out/.stats.csv.part<pid>", the shape that earlier_outputs treats as a
  // temporary.
  return folder + "." + name + ".part" + std::to_string(::getpid());
}

void commit(const std::string& temporary, const std::string& path) {
  // rename replaces the target in one step. On failure, the temporary is deleted so that it does
  // not linger.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // errno is read before std::remove can overwrite it.
    const std::string why = std::strerror(errno);
    std::remove(temporary.c_str());
    throw std::runtime_error(path + ": cannot be written: " + why);
  }
}

namespace {

// The file made under its temporary name by `fill`, which writes into it and returns false when a
// write failed, then renamed into place. Throws std::runtime_error.
template <typename Fill>
void write_through_temporary(const std::string& path, const Fill& fill) {
  const std::string tmp = temporary_name(path);
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error(path + ": cannot be written: " + std::strerror(errno));
  bool ok = false;
  try {
    ok = fill(f);
  } catch (...) {
    std::fclose(f);
    std::remove(tmp.c_str());
    throw;
  }
  // fclose flushes buffered data, so a full disk may only show up here. It is called even when a
  // write failed, so the handle is always closed.
  if (std::fclose(f) != 0 || !ok) {
    std::remove(tmp.c_str());
    throw std::runtime_error(path + ": cannot be written (disk full?)");
  }
  commit(tmp, path);
}

// OBJ text gathered into a piece of at most about kObjPieceBytes, handed to `put` whenever the
// next line might not fit, so that a frame's text is never whole in memory.
template <typename Put>
void obj_pieces(const std::vector<Vec3f>& points, const StrandSet& layout, int frame, const Put& put) {
  std::string piece = fmt::format("# quillmere simulate: frame {}, {} strands\n", frame, layout.count());
  piece.reserve(kObjPieceBytes);
  // A vertex line, or one index of an "l" line, is at most this long.
  constexpr std::size_t kLongestPart = 3 * kFloatTextMax + 8;
  const auto make_room = [&] {
    // Flushing before a part that could overrun keeps each piece within kObjPieceBytes.
    if (piece.size() + kLongestPart > kObjPieceBytes) {
      put(piece);
      piece.clear();
    }
  };
  char line[kLongestPart];
  for (const Vec3f& p : points) {
    make_room();
    char* at = line;
    *at++ = 'v';
    *at++ = ' ';
    at = write_float(at, p.x);
    *at++ = ' ';
    at = write_float(at, p.y);
    *at++ = ' ';
    at = write_float(at, p.z);
    *at++ = '\n';
    piece.append(line, static_cast<std::size_t>(at - line));
  }
  for (std::size_t e = 0; e < layout.count(); ++e) {
    make_room();
    // OBJ indices are 1-based. Strand e covers points offsets[e] to offsets[e+1]-1, so offsets
    // needs count()+1 entries.
    piece.push_back('l');
    for (std::uint32_t i = layout.offsets[e]; i < layout.offsets[e + 1]; ++i) {
      // Checking room per index may split one "l" line across two pieces. The pieces are written
      // or appended in order, so the text is unchanged.
      make_room();
      char index[16] = {' '};
      const char* end = std::to_chars(index + 1, index + sizeof index, i + 1).ptr;
      piece.append(index, static_cast<std::size_t>(end - index));
    }
    piece.push_back('\n');
  }
  if (!piece.empty()) put(piece);
}

}  // namespace

void write_whole(const std::string& path, const std::string& text) {
  write_through_temporary(path, [&](std::FILE* f) { return std::fwrite(text.data(), 1, text.size(), f) == text.size(); });
}

void write_obj(const std::string& path, const std::vector<Vec3f>& points, const StrandSet& layout, int frame) {
  write_through_temporary(path, [&](std::FILE* f) {
    bool ok = true;
    obj_pieces(points, layout, frame, [&](const std::string& piece) {
      // After a failed write, ok short-circuits so that no further fwrite is tried, though
      // obj_pieces still formats the remaining pieces.
      ok = ok && std::fwrite(piece.data(), 1, piece.size(), f) == piece.size();
    });
    return ok;
  });
}

std::string prepare_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot create the folder: " + ec.message();
  try {
    const std::string probe = folder + "/.quillmere-write-test";
    // An empty file written through the same temporary-and-rename path tests both file creation
    // and rename in the folder.
    write_whole(probe, "");
    std::remove(probe.c_str());
  } catch (const std::exception&) {
    return "the folder is not writable";
  }
  return "";
}

std::string obj_text(const std::vector<Vec3f>& points, const StrandSet& layout, int frame) {
  std::string out;
  obj_pieces(points, layout, frame, [&](const std::string& piece) { out += piece; });
  return out;
}

std::string stats_header(const std::vector<std::string>& step_labels) {
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out),
                 "frame,time_s,max_length_error,mean_length_error,points_inside_colliders,hits,"
                 "contact_points,contact_measure,max_stretch,kinetic,potential,host_ms");
  for (const std::string& label : step_labels) {
    std::string name = label;
    for (char& c : name)
      if (c == ',' || c == '"' || c == '\n') c = ' ';
    fmt::format_to(std::back_inserter(out), ",{}_ms", name);
  }
  out.push_back('\n');
  return fmt::to_string(out);
}

std::string stats_row(const FrameStats& r) {
  fmt::memory_buffer out;
  // The column order must match stats_header's names, and step_ms should hold one value per step
  // label for the row to line up.
  fmt::format_to(std::back_inserter(out), "{},{:.4f},{:.6g},{:.6g},{},{},{},{:.6g},{:.6g},{:.6g},{:.6g},{:.3f}",
                 r.frame, r.time, r.max_length_error, r.mean_length_error, r.points_inside, r.hits,
                 r.contacts, r.contact_measure, r.max_stretch, r.kinetic, r.potential, r.host_ms);
  for (double ms : r.step_ms) fmt::format_to(std::back_inserter(out), ",{:.3f}", ms);
  out.push_back('\n');
  return fmt::to_string(out);
}

std::string stats_csv(const std::vector<FrameStats>& rows, const std::vector<std::string>& step_labels) {
  std::string out = stats_header(step_labels);
  // With no rows, only the header line is returned.
  for (const FrameStats& r : rows) out += stats_row(r);
  return out;
}

}  // namespace sim
}  // namespace quillmere
