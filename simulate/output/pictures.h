// Pictures drawn with cairo: a frame of the simulation (colliders and strands, contacts in
// orange, crossings caught by the collision node in red), the contact sheet, and the plot of the
// per-frame statistics.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "simulate/output/output_files.h"
#include "simulate/scene/scene.h"
#include "simulate/solver/solver_state.h"

namespace quillmere {
namespace sim {

// Writes the frame as a PNG (whole or not at all). Throws std::runtime_error.
void write_frame_picture(const std::string& path, const Scene& scene, const SolverState& state,
                         int frame);

// The longest side of a picture that cairo can draw and write (its image surfaces' limit).
constexpr int kLargestPictureSide = 32767;

// The pixel size of the contact sheet of `cells` frames: four cells a row, each 240 pixels wide
// and as high as the view's aspect asks (long-sided views make a sheet too tall to write).
struct PictureSize {
  long long width, height;
};
PictureSize contact_sheet_size(const View& view, int cells);

// A grid of small pictures, filled frame by frame and written at the end.
class ContactSheet {
 public:
  ContactSheet(const Scene& scene, int cells);
  ~ContactSheet();
  ContactSheet(const ContactSheet&) = delete;
  ContactSheet& operator=(const ContactSheet&) = delete;
  void draw(int cell, const Scene& scene, const SolverState& state, int frame);
  void write(const std::string& path);

 private:
  struct Surface;
  std::unique_ptr<Surface> surface_;
  int columns_, rows_, cell_w_, cell_h_;
};

// The statistics over the frames: length error, points inside colliders and hits, and time per
// node, one panel each.
void write_stats_plot(const std::string& path, const std::vector<FrameStats>& rows,
                      const std::vector<std::string>& step_labels);

}  // namespace sim
}  // namespace quillmere
