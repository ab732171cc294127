/*
 * Draws DIR/wedges.png, a grid comparing the wedges. Each row is one wedge: a label column with
 * its folder name, the settings that vary and a failure or stop mark, then one cell per chosen
 * frame. A cell holds that wedge's frame PNG scaled to fit, or a grey box when the file cannot be
 * read. Cell sizes come from the first readable frame picture and are shrunk so the whole image
 * stays within Cairo's side limit. The image is written under a temporary name and then committed
 * to its final path.
 */
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "simulate/output/cairo_handles.h"
#include "simulate/output/output_files.h"
#include "wedge/wedge_summary.h"

namespace quillmere {
namespace wedge {
namespace {

constexpr int kMaxColumns = 8;
constexpr double kCellHeight = 200.0;
constexpr double kLabelWidth = 300.0;
constexpr double kHeader = 28.0;
constexpr double kGap = 6.0;
// Cairo's image limit on either side.
constexpr double kLargestSide = 32000.0;

using Surface = sim::SurfaceHandle;
using Context = sim::ContextHandle;

// A frame picture of a wedge's run, or null when there is none.
Surface frame_picture(const Wedge& w, int frame) {
  // Reads FOLDER/frame_NNNN.png, so frame 7 becomes frame_0007.png. A missing or unreadable file
  // gives a surface with an error status, which is returned as null.
  Surface s(cairo_image_surface_create_from_png(fmt::format("{}/frame_{:04d}.png", w.folder, frame).c_str()));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_height(s.get()) <= 0) return nullptr;
  return s;
}

// The frames a run draws, as `simulate` chooses them.
std::vector<int> drawn_frames(const Wedge& w) {
  std::vector<int> frames = w.pictures;
  // With no picture list, a run of `frames` > 0 draws only its last frame: 12 frames give frame
  // 11. Zero frames give an empty list.
  if (frames.empty() && w.frames > 0) frames.push_back(w.frames - 1);
  return frames;
}

// The columns: every frame some wedge draws, at most kMaxColumns spread evenly over them.
std::vector<int> columns_of(const WedgeSet& set) {
  // std::set sorts the frames and drops duplicates shared by several wedges.
  std::set<int> all;
  for (const Wedge& w : set.wedges)
    for (const int f : drawn_frames(w)) all.insert(f);
  const std::vector<int> frames(all.begin(), all.end());
  if (frames.size() <= kMaxColumns) return frames;
  std::vector<int> chosen;
  for (int i = 0; i < kMaxColumns; ++i)
    chosen.push_back(frames[static_cast<std::size_t>(i) * (frames.size() - 1) / (kMaxColumns - 1)]);
  return chosen;
}

void text(cairo_t* cr, double x, double y, const std::string& line, double size, bool bold = false) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, line.c_str());
}

// A line cut to fit the label column.
std::string fitted(const std::string& line, std::size_t characters) {
  if (line.size() <= characters) return line;
  std::size_t cut = characters - 3;
  // Not inside a UTF-8 sequence: cairo draws nothing more after an invalid string.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut) + "...";
}

}  // namespace

void write_wedge_picture(const WedgeSet& set, const std::vector<WedgeOutcome>& outcomes) {
  const std::vector<int> columns = columns_of(set);
  // The size of a frame picture, from the first one found; pictures are not drawn larger.
  double aspect = 0.875, largest = kCellHeight;
  for (const Wedge& w : set.wedges) {
    Surface s = columns.empty() ? nullptr : frame_picture(w, drawn_frames(w).front());
    if (!s) continue;
    // The first readable picture sets the cell height, clamped to 64..200, and the aspect ratio.
    // Later wedges are not examined.
    largest = std::clamp(static_cast<double>(cairo_image_surface_get_height(s.get())), 64.0, kCellHeight);
    aspect = cairo_image_surface_get_width(s.get()) / static_cast<double>(cairo_image_surface_get_height(s.get()));
    break;
  }
  const std::size_t count = set.wedges.size();
  // Cells shrink so that every row fits in 32000 pixels, with a floor of 24 and a ceiling of
  // `largest`. Example: 100 wedges give 319.72 less the 6-pixel gap, about 313.7, which is clamped
  // to at most 200. 2000 wedges give about 10, which is raised to 24.
  const double cell_h = std::clamp((kLargestSide - kHeader) / static_cast<double>(count) - kGap, 24.0, largest);
  // At the 24-pixel floor not every wedge fits. 31972/30 allows 1065 rows, so of 2000 wedges only
  // the first 1065 are drawn.
  const std::size_t rows = std::min(count, static_cast<std::size_t>((kLargestSide - kHeader) / (cell_h + kGap)));
  // Width follows the aspect ratio but is capped so that eight columns plus the label column stay
  // within the side limit.
  const double cell_w = std::min(cell_h * aspect, (kLargestSide - kLabelWidth) / kMaxColumns - kGap);
  // Keeps at least one column's width when no wedge draws any frame.
  const int width = static_cast<int>(kLabelWidth + static_cast<double>(std::max<std::size_t>(columns.size(), 1)) * (cell_w + kGap));
  const int height = static_cast<int>(kHeader + static_cast<double>(rows) * (cell_h + kGap));

  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  Context cr(cairo_create(surface.get()));
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_set_source_rgb(cr.get(), 0.2, 0.2, 0.2);
  for (std::size_t c = 0; c < columns.size(); ++c)
    text(cr.get(), kLabelWidth + static_cast<double>(c) * (cell_w + kGap) + 4, 19, fmt::format("frame {}", columns[c]), 14, true);

  // Font size is one twelfth of the cell height, within 8..14. `characters` estimates how many
  // glyphs fit the label column: at size 14 that is 300/7.7, giving 38.
  const double font = std::clamp(cell_h / 12.0, 8.0, 14.0);
  const std::size_t characters = static_cast<std::size_t>(kLabelWidth / (font * 0.55));
  for (std::size_t r = 0; r < rows; ++r) {
    const Wedge& w = set.wedges[r];
    const WedgeOutcome& o = outcomes[r];
    const double top = kHeader + static_cast<double>(r) * (cell_h + kGap);
    // The label: the wedge's folder, then each setting on its own line, then how it ended.
    double y = top + font * 1.4;
    cairo_set_source_rgb(cr.get(), 0.1, 0.1, 0.1);
    text(cr.get(), 8, y, w.name, font, true);
    // Stops adding setting lines once the next one would reach the bottom line, which is kept for
    // the failure mark.
    for (std::size_t k = 0; k < set.settings.size() && y + font * 2.6 < top + cell_h; ++k) {
      if (!varies(set.settings, k)) continue;
      y += font * 1.3;
      text(cr.get(), 8, y, fitted(set.settings[k].key + " = " + value_text(set.settings[k].values[w.choice[k]]), characters), font);
    }
    // An unfinished run is marked "stopped", and a finished one with a nonzero exit "failed: exit
    // N".
    if (!o.finished || o.exit_code != 0) {
      cairo_set_source_rgb(cr.get(), 0.75, 0.1, 0.1);
      text(cr.get(), 8, top + cell_h - font * 0.6, o.finished ? fmt::format("failed: exit {}", o.exit_code) : "stopped", font, true);
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const double x = kLabelWidth + static_cast<double>(c) * (cell_w + kGap);
      const Surface picture = frame_picture(w, columns[c]);
      if (!picture) {
        cairo_set_source_rgb(cr.get(), 0.9, 0.9, 0.9);
        cairo_rectangle(cr.get(), x, top, cell_w, cell_h);
        cairo_fill(cr.get());
        continue;
      }
      // Width and height are scaled separately to fill the cell, so a picture whose aspect differs
      // from the first one is stretched.
      const double sx = cell_w / cairo_image_surface_get_width(picture.get());
      const double sy = cell_h / cairo_image_surface_get_height(picture.get());
      // save/restore keep each cell's translate and scale from carrying into the next cell.
      cairo_save(cr.get());
      cairo_translate(cr.get(), x, top);
      cairo_scale(cr.get(), sx, sy);
      cairo_set_source_surface(cr.get(), picture.get(), 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
      cairo_paint(cr.get());
      cairo_restore(cr.get());
    }
  }
  cairo_surface_flush(surface.get());
  const std::string path = set.out + "/wedges.png";
  const std::string temporary = sim::temporary_name(path);
  // A failed PNG write removes the temporary file and throws, naming wedges.png.
  if (cairo_surface_write_to_png(surface.get(), temporary.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::remove(temporary.c_str());
    throw std::runtime_error(path + ": cannot be written");
  }
  sim::commit(temporary, path);
}

}  // namespace wedge
}  // namespace quillmere
