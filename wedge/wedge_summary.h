// What the wedges' runs left: a row of figures per wedge read from its stats.csv, written as
// DIR/summary.csv, and DIR/wedges.png, a row of the same frames per wedge.
#pragma once

#include <string>
#include <vector>

#include "wedge/wedge_runs.h"
#include "wedge/wedge_scenes.h"

namespace quillmere {
namespace wedge {

// A run's figures from its stats.csv text (a header line, then a line per frame). Fields that
// cannot be found are "".
struct RunFigures {
  int frames = 0;
  std::string final_max_length_error;  // as the last row writes it
  std::string mean_contact_points;
  std::string energy;                  // the last row's energy (kinetic + potential per unit mass), when known
  std::string frames_per_second;       // frames over the time the rows measure
};
RunFigures read_figures(const std::string& stats_csv_text);

// The summary table: index, folder, each setting's value, exit code, frames simulated, final largest length
// error, mean points in contact, energy, frames per second. Throws std::runtime_error.
void write_summary(const WedgeSet& set, const std::vector<WedgeOutcome>& outcomes);

// The comparison picture (PNG). Throws std::runtime_error.
void write_wedge_picture(const WedgeSet& set, const std::vector<WedgeOutcome>& outcomes);

}  // namespace wedge
}  // namespace quillmere
