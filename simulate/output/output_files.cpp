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
  return folder + "." + name + ".part" + std::to_string(::getpid());
}

void commit(const std::string& temporary, const std::string& path) {
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(temporary.c_str());
    throw std::runtime_error(path + ": cannot be written: " + why);
  }
}

void write_whole(const std::string& path, const std::string& text) {
  const std::string tmp = temporary_name(path);
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error(path + ": cannot be written: " + std::strerror(errno));
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) {
    std::remove(tmp.c_str());
    throw std::runtime_error(path + ": cannot be written (disk full?)");
  }
  commit(tmp, path);
}

std::string prepare_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot create the folder: " + ec.message();
  try {
    const std::string probe = folder + "/.quillmere-write-test";
    write_whole(probe, "");
    std::remove(probe.c_str());
  } catch (const std::exception&) {
    return "the folder is not writable";
  }
  return "";
}

std::string obj_text(const std::vector<Vec3f>& points, const StrandSet& layout, int frame) {
  std::string out = fmt::format("# quillmere simulate: frame {}, {} strands\n", frame, layout.count());
  // About 30 characters a vertex line and 8 an index, so the text grows once or not at all.
  out.reserve(out.size() + points.size() * 38 + layout.count() * 2);
  char line[3 * kFloatTextMax + 8];
  for (const Vec3f& p : points) {
    char* at = line;
    *at++ = 'v';
    *at++ = ' ';
    at = write_float(at, p.x);
    *at++ = ' ';
    at = write_float(at, p.y);
    *at++ = ' ';
    at = write_float(at, p.z);
    *at++ = '\n';
    out.append(line, static_cast<std::size_t>(at - line));
  }
  for (std::size_t e = 0; e < layout.count(); ++e) {
    out.push_back('l');
    for (std::uint32_t i = layout.offsets[e]; i < layout.offsets[e + 1]; ++i) {
      char index[16] = {' '};
      const char* end = std::to_chars(index + 1, index + sizeof index, i + 1).ptr;
      out.append(index, static_cast<std::size_t>(end - index));
    }
    out.push_back('\n');
  }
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
  fmt::format_to(std::back_inserter(out), "{},{:.4f},{:.6g},{:.6g},{},{},{},{:.6g},{:.6g},{:.6g},{:.6g},{:.3f}",
                 r.frame, r.time, r.max_length_error, r.mean_length_error, r.points_inside, r.hits,
                 r.contacts, r.contact_measure, r.max_stretch, r.kinetic, r.potential, r.host_ms);
  for (double ms : r.step_ms) fmt::format_to(std::back_inserter(out), ",{:.3f}", ms);
  out.push_back('\n');
  return fmt::to_string(out);
}

std::string stats_csv(const std::vector<FrameStats>& rows, const std::vector<std::string>& step_labels) {
  std::string out = stats_header(step_labels);
  for (const FrameStats& r : rows) out += stats_row(r);
  return out;
}

}  // namespace sim
}  // namespace quillmere
