/*
 * Finds and deletes the files an earlier run wrote into an output folder and its frames/
 * subfolder. final_name matches the fixed file names and the frame_NNNN patterns that numbered
 * checks. abandoned_temporary accepts a dot-prefixed temporary of such a name, and of frames.spool
 * in the top folder, only when the process id after ".part" no longer runs. is_output_name joins
 * the two tests, and remove_earlier_outputs walks both folders, deleting each regular file that
 * passes it.
 */
#include "simulate/output/earlier_outputs.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quillmere {
namespace sim {
namespace {

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "<prefix>NNNN<suffix>" with at least four digits, as frame numbers are written.
bool numbered(const std::string& name, const std::string& prefix, const std::string& suffix) {
  // The size check requires at least four characters between prefix and suffix: "frame_12.obj"
  // fails here, while "frame_0012.obj" goes on to the digit test.
  if (name.size() < prefix.size() + 4 + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  return all_digits(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

bool final_name(const std::string& name, bool in_frames) {
  if (in_frames) return numbered(name, "frame_", ".obj");
  for (const char* fixed : {"contact_sheet.png", "stats.csv", "stats.png", "viewer.html", "viewer_data.js",
                            "strands.usda"})
    if (name == fixed) return true;
  return numbered(name, "frame_", ".png");
}

// ".NAME.part<pid>" of a process that no longer runs (a live one may be another run writing).
bool abandoned_temporary(const std::string& name, bool in_frames) {
  const auto part = name.rfind(".part");
  // part < 2 requires at least one character of the original name between the leading dot and
  // ".part".
  if (name.empty() || name[0] != '.' || part == std::string::npos || part < 2) return false;
  const std::string pid = name.substr(part + 5);
  // At most nine digits keeps the number within the range of long and of a 32-bit pid_t, so strtol
  // and the cast cannot overflow.
  if (!all_digits(pid) || pid.size() > 9) return false;
  const std::string original = name.substr(1, part - 1);
  if (!final_name(original, in_frames) && !(!in_frames && original == "frames.spool")) return false;
  const long id = std::strtol(pid.c_str(), nullptr, 10);
  // Signal 0 only probes whether the process exists. ESRCH means it does not, while EPERM (alive
  // but not ours) keeps the file. This run's own pid is excluded, so its own temporaries are never
  // deleted.
  return id != static_cast<long>(::getpid()) && ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

}  // namespace

bool is_output_name(const std::string& name, bool in_frames) {
  return final_name(name, in_frames) || abandoned_temporary(name, in_frames);
}

std::string remove_earlier_outputs(const std::string& out) {
  namespace fs = std::filesystem;
  for (const bool in_frames : {false, true}) {
    const fs::path folder = in_frames ? fs::path(out) / "frames" : fs::path(out);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;  // no such folder yet
    // An error while advancing ends the loop with ec set, and the next pass reports it.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return folder.string() + ": cannot be listed: " + ec.message();
      const fs::directory_entry& entry = *it;
      std::error_code kind;
      if (!entry.is_regular_file(kind) || !is_output_name(entry.path().filename().string(), in_frames)) continue;
      // If remove returns false with no error, the file was already gone, and that does not count
      // as a failure.
      if (!fs::remove(entry.path(), kind) && kind)
        return entry.path().string() + ": an earlier run's file cannot be removed: " + kind.message();
    }
  }
  return "";
}

}  // namespace sim
}  // namespace quillmere
