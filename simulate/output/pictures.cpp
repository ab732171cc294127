#include "simulate/output/pictures.h"

#include "simulate/output/cairo_handles.h"
#include "simulate/solver/colliders.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>

namespace quillmere {
namespace sim {
namespace {

constexpr float kDegrees = 3.14159265358979f / 180.0f;
// The lens: 30 degrees from the bottom to the top of the picture.
constexpr float kHalfFieldOfView = 15.0f * kDegrees;
// Nothing is nearer the eye than this share of the distance to the target: a point at or behind
// the eye is drawn as if just in front of it rather than divided by zero or mirrored.
constexpr double kNearShare = 0.05;

// A perspective camera on the view's target: at the target's distance the picture shows `height`
// metres from bottom to top, as the orthographic view it replaces did.
struct Camera {
  Vec3f target, eye, right, up, forward;
  double focal, near, cx, cy;  // focal length in pixels
  double distance(Vec3f p) const { return std::max(near, static_cast<double>(dot(p - eye, forward))); }
  double scale_at(Vec3f p) const { return focal / distance(p); }  // pixels per metre at p
  double x(Vec3f p) const { return cx + scale_at(p) * static_cast<double>(dot(p - eye, right)); }
  double y(Vec3f p) const { return cy - scale_at(p) * static_cast<double>(dot(p - eye, up)); }
  float depth(Vec3f p) const { return dot(p - target, forward); }  // behind the target is positive
};

Camera camera(const View& v, double width, double height) {
  const float yaw = v.yaw * kDegrees, pitch = v.pitch * kDegrees;
  // Looking from +z towards -z at yaw 0; yaw turns the eye about +y, pitch lifts it.
  const Vec3f back{std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
  const Vec3f right = normalized(cross(Vec3f{0.0f, 1.0f, 0.0f}, back));
  const Vec3f up = cross(back, right);
  const float distance = v.height * 0.5f / std::tan(kHalfFieldOfView);
  const double focal = height * 0.5 / static_cast<double>(std::tan(kHalfFieldOfView));
  return {v.target, v.target + back * distance, right, up, -back, focal,
          kNearShare * static_cast<double>(distance), width / 2.0, height / 2.0};
}

// Depth shading: how far a colour fades towards the background, from 0 in front of the target
// to kFarFade at `range` behind it.
constexpr double kFarFade = 0.55;
double depth_fade(float depth, float range) {
  const double d = static_cast<double>(std::max(-1.0f, std::min(1.0f, depth / range)));
  return kFarFade * std::max(0.0, d);
}
constexpr double kBackground[3] = {0.96, 0.95, 0.92};

// A collider stroked from (ax, ay) to (bx, by) with round caps, `r` pixels wide on each side, lit
// from the upper left: across its axis for a capsule, about its centre where the axis is short
// on the picture (a sphere, or a capsule seen end on). Faded towards the background by `fade`.
void set_collider_shading(cairo_t* cr, double ax, double ay, double bx, double by, double r, double fade) {
  const auto stop = [&](cairo_pattern_t* p, double at, double light) {
    const double base[3] = {0.34 + 0.5 * light, 0.36 + 0.5 * light, 0.41 + 0.5 * light};
    cairo_pattern_add_color_stop_rgb(p, at, base[0] + (kBackground[0] - base[0]) * fade,
                                     base[1] + (kBackground[1] - base[1]) * fade, base[2] + (kBackground[2] - base[2]) * fade);
  };
  const double dx = bx - ax, dy = by - ay, axis = std::hypot(dx, dy);
  cairo_pattern_t* p = nullptr;
  if (axis < 0.5 * r || !(r > 0.0)) {
    const double cx = (ax + bx) / 2, cy = (ay + by) / 2, rr = std::max(r, 1e-3);
    p = cairo_pattern_create_radial(cx - 0.35 * rr, cy - 0.35 * rr, 0.1 * rr, cx, cy, rr + 0.5 * axis);
    stop(p, 0.0, 0.95);
    stop(p, 1.0, 0.1);
  } else {
    double px = -dy / axis, py = dx / axis;  // across the axis, turned towards the upper left
    if (px + py > 0.0) px = -px, py = -py;
    const double cx = (ax + bx) / 2, cy = (ay + by) / 2;
    p = cairo_pattern_create_linear(cx + px * r, cy + py * r, cx - px * r, cy - py * r);
    stop(p, 0.0, 0.55);
    stop(p, 0.3, 0.95);
    stop(p, 1.0, 0.05);
  }
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

// A colour channel in [0, 1] as the picture stores it.
std::uint32_t eight_bits(double v) {
  return static_cast<std::uint32_t>(std::lround(std::max(0.0, std::min(1.0, v)) * 255.0));
}

void draw_scene(cairo_t* cr, const Scene& scene, const SolverState& s, int frame, double width, double height) {
  // Points closer to a collider's surface than their radius and a little are in contact.
  const std::vector<float> gap = surface_distances(scene, s, static_cast<float>(frame));
  const float touching = scene.strand_radius + kContactMargin;
  const Camera cam = camera(scene.view, width, height);
  cairo_set_source_rgb(cr, kBackground[0], kBackground[1], kBackground[2]);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);

  // Colliders and strands drawn from far to near, so the head hides the hair behind it.
  const double line_scale = height / 640.0;
  const std::size_t n = s.soup.size() / 2;
  const std::size_t colliders = std::min(scene.colliders.size(), n);
  const std::size_t strands = s.strand_count();
  std::vector<std::pair<float, std::size_t>> items;  // depth, index (colliders after strands)
  for (std::size_t e = 0; e < strands; ++e) {
    const std::uint32_t mid = s.rest.offsets[e] + s.rest.size(e) / 2;
    items.push_back({cam.depth(s.positions[mid]), e});
  }
  for (std::size_t i = 0; i < colliders; ++i)
    items.push_back({cam.depth((s.soup[i] + s.soup[i + n]) * 0.5f), strands + i});
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  cairo_set_line_width(cr, std::max(0.6, 1.1 * line_scale));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const float range = scene.view.height * 0.5f;
  for (const auto& item : items) {
    if (item.second >= strands) {
      const std::size_t i = item.second - strands;
      const Vec3f a = s.soup[i], b = s.soup[i + n];
      const Vec3f mid = (a + b) * 0.5f;
      const double r = static_cast<double>(scene.colliders[i].radius) * cam.scale_at(mid);
      cairo_set_line_width(cr, 2.0 * r);
      set_collider_shading(cr, cam.x(a), cam.y(a), cam.x(b), cam.y(b), r, depth_fade(cam.depth(mid), range));
      cairo_move_to(cr, cam.x(a), cam.y(a));
      cairo_line_to(cr, cam.x(b) + 0.01, cam.y(b));
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);  // lets the gradient go
      cairo_set_line_width(cr, std::max(0.6, 1.1 * line_scale));
      continue;
    }
    const std::size_t e = item.second;
    const std::uint32_t first = s.rest.offsets[e], count = s.rest.size(e);
    // Neighbouring segments of one colour (to the picture's 8 bits) are stroked as one polyline:
    // far fewer strokes, and the same pixels but for the joins.
    std::uint32_t run_colour = 0;
    bool open = false;
    for (std::uint32_t k = 0; k + 1 < count; ++k) {
      const Vec3f a = s.positions[first + k], b = s.positions[first + k + 1];
      // Nearer is lighter, over the depth of a head of hair, so the sheet shows volume.
      const double t = 0.5 - 0.5 * static_cast<double>(std::max(-1.0f, std::min(1.0f, cam.depth(a) / (0.4f * range))));
      double r = 0.2 + 0.6 * t, g = 0.12 + 0.46 * t, bl = 0.07 + 0.29 * t;
      const double c = (gap[first + k] < touching ? 0.5 : 0.0) + (gap[first + k + 1] < touching ? 0.5 : 0.0);
      if (c > 0.0) {
        r += (0.98 - r) * c;
        g += (0.6 - g) * c;
        bl += (0.1 - bl) * c;
      }
      if (s.hits[first + k] && s.hits[first + k + 1]) r = 0.9, g = 0.05, bl = 0.05;
      const double fade = depth_fade(cam.depth(a), range);
      r += (kBackground[0] - r) * fade;
      g += (kBackground[1] - g) * fade;
      bl += (kBackground[2] - bl) * fade;
      const std::uint32_t colour = eight_bits(r) << 16 | eight_bits(g) << 8 | eight_bits(bl);
      if (open && colour != run_colour) {
        cairo_stroke(cr);
        open = false;
      }
      if (!open) {
        cairo_set_source_rgb(cr, (colour >> 16) / 255.0, ((colour >> 8) & 0xffu) / 255.0,
                             (colour & 0xffu) / 255.0);
        cairo_move_to(cr, cam.x(a), cam.y(a));
        run_colour = colour;
        open = true;
      }
      cairo_line_to(cr, cam.x(b), cam.y(b));
    }
    if (open) cairo_stroke(cr);
  }
}

void label(cairo_t* cr, double x, double y, double size, const std::string& text) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

void save(cairo_surface_t* surface, const std::string& path) {
  const std::string tmp = temporary_name(path);
  if (cairo_surface_write_to_png(surface, tmp.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::remove(tmp.c_str());
    throw std::runtime_error(path + ": cannot be written");
  }
  commit(tmp, path);
}

// The frame with its number and the legend of the strand colours.
void draw_picture(cairo_surface_t* surface, const Scene& scene, const SolverState& state, int frame) {
  const int h = scene.view.image_height;
  const ContextHandle context = drawing_context(surface);
  cairo_t* cr = context.get();
  draw_scene(cr, scene, state, frame, scene.view.width, h);
  label(cr, 10, 22, 15, "frame " + std::to_string(frame));
  // Legend of the strand colours.
  const struct {
    double r, g, b;
    const char* text;
  } keys[] = {{0.98, 0.6, 0.1, "touching a collider"}, {0.9, 0.05, 0.05, "crossing caught by the collision node"}};
  for (int k = 0; k < 2; ++k) {
    const double y = h - 36 + 18 * k;
    cairo_set_source_rgb(cr, keys[k].r, keys[k].g, keys[k].b);
    cairo_rectangle(cr, 10, y - 9, 10, 10);
    cairo_fill(cr);
    label(cr, 26, y, 12, keys[k].text);
  }
}

// The statistics plot: five panels one above the other.
constexpr int kPlotWidth = 900, kPlotPanel = 220, kPlotHeight = kPlotPanel * 5 + 20;

// The five panels of the statistics plot, on a kPlotWidth by kPlotHeight picture.
void draw_stats_plot(cairo_t* cr, const std::vector<FrameStats>& rows, const std::vector<std::string>& step_labels) {
  const int w = kPlotWidth, panel = kPlotPanel;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const double left = 70, right = w - 200;
  const int frames = rows.empty() ? 1 : rows.back().frame + 1;
  struct Series {
    std::string name;
    std::vector<double> values;
    double r, g, b;
  };
  const auto draw_panel = [&](int index, const std::string& title, const std::vector<Series>& series) {
    const double top = 10 + index * panel + 24, bottom = 10 + (index + 1) * panel - 24;
    // From 0 (or the lowest value, when some are negative) to the highest.
    double high = 0, low = 0;
    for (const Series& s : series)
      for (double v : s.values)
        if (std::isfinite(v)) {
          high = std::max(high, v);
          low = std::min(low, v);
        }
    if (high <= low) high = low + 1;
    const double zero = bottom - (bottom - top) * (0.0 - low) / (high - low);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, left, top);
    cairo_line_to(cr, left, bottom);
    cairo_move_to(cr, left, zero);
    cairo_line_to(cr, right, zero);
    cairo_stroke(cr);
    label(cr, left, top - 8, 13, title);
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", high);
    label(cr, 8, top + 10, 11, text);
    label(cr, 8, zero, 11, "0");
    if (low < 0) {
      std::snprintf(text, sizeof text, "%.3g", low);
      label(cr, 8, bottom, 11, text);
    }
    label(cr, right - 40, bottom + 16, 11, "frame " + std::to_string(frames - 1));
    for (std::size_t k = 0; k < series.size(); ++k) {
      const Series& s = series[k];
      cairo_set_source_rgb(cr, s.r, s.g, s.b);
      cairo_set_line_width(cr, 1.5);
      for (std::size_t i = 0; i < s.values.size(); ++i) {
        const double x = left + (right - left) * rows[i].frame / std::max(1, frames - 1);
        const double v = std::isfinite(s.values[i]) ? s.values[i] : 0.0;
        const double y = bottom - (bottom - top) * (v - low) / (high - low);
        if (i == 0) cairo_move_to(cr, x, y); else cairo_line_to(cr, x, y);
      }
      cairo_stroke(cr);
      cairo_rectangle(cr, right + 15, top + 16 * static_cast<double>(k), 10, 10);
      cairo_fill(cr);
      label(cr, right + 30, top + 9 + 16 * static_cast<double>(k), 11, s.name);
    }
  };
  const auto column = [&](auto get) {
    std::vector<double> v;
    for (const FrameStats& r : rows) v.push_back(get(r));
    return v;
  };
  draw_panel(0, "relative segment length error",
             {{"largest", column([](const FrameStats& r) { return r.max_length_error; }), 0.8, 0.2, 0.1},
              {"mean", column([](const FrameStats& r) { return r.mean_length_error; }), 0.2, 0.4, 0.8}});
  draw_panel(1, "points inside colliders, hits, points in contact",
             {{"inside", column([](const FrameStats& r) { return static_cast<double>(r.points_inside); }), 0.8, 0.2, 0.1},
              {"hits", column([](const FrameStats& r) { return static_cast<double>(r.hits); }), 0.9, 0.6, 0.0},
              {"contact", column([](const FrameStats& r) { return static_cast<double>(r.contacts); }), 0.2, 0.5, 0.3}});
  draw_panel(2, "largest segment length / rest length",
             {{"stretch", column([](const FrameStats& r) { return r.max_stretch; }), 0.8, 0.2, 0.1}});
  draw_panel(3, "energy per unit mass (J/kg), mean over the moving points",
             {{"kinetic", column([](const FrameStats& r) { return r.kinetic; }), 0.8, 0.2, 0.1},
              {"potential", column([](const FrameStats& r) { return r.potential; }), 0.2, 0.4, 0.8},
              {"sum", column([](const FrameStats& r) { return r.kinetic + r.potential; }), 0.3, 0.3, 0.3}});
  const double palette[][3] = {{0.2, 0.4, 0.8}, {0.8, 0.2, 0.1}, {0.2, 0.6, 0.3}, {0.9, 0.6, 0.0},
                               {0.5, 0.3, 0.7}, {0.4, 0.4, 0.4}, {0.0, 0.6, 0.7}, {0.7, 0.5, 0.3}};
  std::vector<Series> times{{"host", column([](const FrameStats& r) { return r.host_ms; }), 0, 0, 0}};
  for (std::size_t k = 0; k < step_labels.size(); ++k) {
    const double* c = palette[k % 8];
    times.push_back({step_labels[k], column([k](const FrameStats& r) { return k < r.step_ms.size() ? r.step_ms[k] : 0.0; }),
                     c[0], c[1], c[2]});
  }
  draw_panel(4, "milliseconds per frame", times);
}

}  // namespace

void write_frame_picture(const std::string& path, const Scene& scene, const SolverState& state, int frame) {
  const SurfaceHandle surface = image_surface(scene.view.width, scene.view.image_height);
  draw_picture(surface.get(), scene, state, frame);
  save(surface.get(), path);
}

struct ContactSheet::Surface {
  SurfaceHandle surface;
};

namespace {

constexpr int kSheetColumns = 4;
constexpr int kSheetCellWidth = 240;

int sheet_columns(int cells) { return std::max(1, std::min(cells, kSheetColumns)); }
int sheet_rows(int cells) { return std::max(1, (cells + sheet_columns(cells) - 1) / sheet_columns(cells)); }
int sheet_cell_height(const View& view) {
  return std::max(16, view.image_height * kSheetCellWidth / std::max(1, view.width));
}

}  // namespace

PictureSize contact_sheet_size(const View& view, int cells) {
  return {static_cast<long long>(sheet_columns(cells)) * kSheetCellWidth,
          static_cast<long long>(sheet_rows(cells)) * sheet_cell_height(view)};
}

ContactSheet::ContactSheet(const Scene& scene, int cells) : surface_(new Surface) {
  columns_ = sheet_columns(cells);
  rows_ = sheet_rows(cells);
  cell_w_ = kSheetCellWidth;
  cell_h_ = sheet_cell_height(scene.view);
  surface_->surface = image_surface(columns_ * cell_w_, rows_ * cell_h_);
  const ContextHandle cr = drawing_context(surface_->surface.get());
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
}

ContactSheet::~ContactSheet() = default;

void ContactSheet::draw(int cell, const Scene& scene, const SolverState& state, int frame) {
  const ContextHandle context = drawing_context(surface_->surface.get());
  cairo_t* cr = context.get();
  const double x = (cell % columns_) * cell_w_, y = (cell / columns_) * cell_h_;
  cairo_rectangle(cr, x, y, cell_w_, cell_h_);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  draw_scene(cr, scene, state, frame, cell_w_, cell_h_);
  label(cr, 6, 16, 12, std::to_string(frame));
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2);
  cairo_rectangle(cr, 0, 0, cell_w_, cell_h_);
  cairo_stroke(cr);
}

void ContactSheet::write(const std::string& path) { save(surface_->surface.get(), path); }

void write_stats_plot(const std::string& path, const std::vector<FrameStats>& rows,
                      const std::vector<std::string>& step_labels) {
  const SurfaceHandle surface = image_surface(kPlotWidth, kPlotHeight);
  {
    const ContextHandle context = drawing_context(surface.get());
    draw_stats_plot(context.get(), rows, step_labels);
  }
  save(surface.get(), path);
}

}  // namespace sim
}  // namespace quillmere
