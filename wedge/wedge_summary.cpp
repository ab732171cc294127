/*
 * Turns each wedge's stats.csv into one row of DIR/summary.csv. The row holds the wedge's setting
 * values, its exit code, the number of frames counted and a few figures. `read_figures` finds its
 * columns by header name and adds up contact points and step times over the rows. The final length
 * error and the energy are taken from the last row. A missing or empty stats file gives zero
 * frames and empty figure fields.
 */
#include "wedge/wedge_summary.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "simulate/output/output_files.h"

namespace quillmere {
namespace wedge {
namespace {

// A plain split with no quote handling: "a,,b" gives three fields with an empty middle one, and an
// empty line gives one empty field.
std::vector<std::string> split_commas(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ',') {
      fields.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A number of the table, or false when the field is not one.
bool number(const std::string& field, double& value) {
  if (field.empty()) return false;
  char* end = nullptr;
  value = std::strtod(field.c_str(), &end);
  // The whole field must parse, so "1.5x" is not a number.
  return end == field.c_str() + field.size();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened yields empty text, which `read_figures` treats as no frames.
  return text.str();
}

}  // namespace

RunFigures read_figures(const std::string& text) {
  RunFigures f;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return f;
  const std::vector<std::string> header = split_commas(line);
  int error_column = -1, contact_column = -1, energy_column = -1;
  int kinetic_column = -1, potential_column = -1;  // energy per unit mass, J/kg
  std::vector<int> time_columns;  // milliseconds of the host and of every step
  for (std::size_t c = 0; c < header.size(); ++c) {
    const int column = static_cast<int>(c);
    if (header[c] == "max_length_error") error_column = column;
    if (header[c] == "contact_points") contact_column = column;
    // Only the first column whose name starts with "energy" is used.
    if (header[c].compare(0, 6, "energy") == 0 && energy_column < 0) energy_column = column;
    if (header[c] == "kinetic") kinetic_column = column;
    if (header[c] == "potential") potential_column = column;
    // Every "_ms" column is summed into one total time across all rows.
    if (ends_with(header[c], "_ms")) time_columns.push_back(column);
  }
  double contact_sum = 0, ms = 0;
  std::vector<std::string> last;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> row = split_commas(line);
    // A row whose field count differs from the header is skipped and not counted as a frame.
    if (row.size() != header.size()) continue;
    ++f.frames;
    double v = 0;
    if (contact_column >= 0 && number(row[static_cast<std::size_t>(contact_column)], v)) contact_sum += v;
    for (const int c : time_columns)
      if (number(row[static_cast<std::size_t>(c)], v)) ms += v;
    last = row;
  }
  // With no counted rows every figure stays empty, which also avoids dividing by zero below.
  if (f.frames == 0) return f;
  if (error_column >= 0) f.final_max_length_error = last[static_cast<std::size_t>(error_column)];
  double kinetic = 0, potential = 0;
  if (energy_column >= 0) {
    f.energy = last[static_cast<std::size_t>(energy_column)];
  } else if (kinetic_column >= 0 && potential_column >= 0 &&
             number(last[static_cast<std::size_t>(kinetic_column)], kinetic) &&
             number(last[static_cast<std::size_t>(potential_column)], potential)) {
    f.energy = fmt::format("{:.6g}", kinetic + potential);  // the last frame's, per unit mass
  }
  // The mean is over every counted row; a row with a non-numeric contact field adds 0. Example: 4,
  // 6 and "x" give 10/3, printed as 3.33333.
  if (contact_column >= 0) f.mean_contact_points = fmt::format("{:.6g}", contact_sum / f.frames);
  // Frames divided by the summed seconds. Example: 100 frames with a 2500 ms total give 40.
  if (ms > 0) f.frames_per_second = fmt::format("{:.3g}", f.frames / (ms / 1e3));
  return f;
}

void write_summary(const WedgeSet& set, const std::vector<WedgeOutcome>& outcomes) {
  std::string text = "index,folder";
  for (const Setting& s : set.settings) text += "," + csv_field(s.key);
  text += ",exit_code,frames_simulated,final_max_length_error,mean_contact_points,energy,frames_per_second\n";
  for (const Wedge& w : set.wedges) {
    // Outcomes are looked up by the wedge's index, the same order that `run_wedge` reports in.
    const WedgeOutcome& o = outcomes[w.index];
    const RunFigures f = read_figures(read_file(w.folder + "/stats.csv"));
    text += std::to_string(w.index) + "," + w.name;
    for (std::size_t k = 0; k < set.settings.size(); ++k)
      text += "," + csv_field(value_text(set.settings[k].values[w.choice[k]]));
    // An unfinished run leaves the exit code field empty rather than printing the default of 1.
    text += "," + (o.finished ? std::to_string(o.exit_code) : std::string()) + "," + std::to_string(f.frames) +
            "," + f.final_max_length_error + "," + f.mean_contact_points + "," + f.energy + "," +
            f.frames_per_second + "\n";
  }
  sim::write_whole(set.out + "/summary.csv", text);
}

}  // namespace wedge
}  // namespace quillmere
