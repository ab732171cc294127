// Cairo's surfaces and drawing contexts owned by their holder, released also when drawing or
// saving throws.
#pragma once

#include <memory>

#include <cairo.h>

namespace quillmere {
namespace sim {

struct SurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextRelease {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using SurfaceHandle = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
using ContextHandle = std::unique_ptr<cairo_t, ContextRelease>;

inline SurfaceHandle image_surface(int width, int height) {
  return SurfaceHandle(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
}

inline ContextHandle drawing_context(cairo_surface_t* surface) { return ContextHandle(cairo_create(surface)); }

}  // namespace sim
}  // namespace quillmere
