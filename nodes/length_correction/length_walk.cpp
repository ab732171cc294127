#include "nodes/length_correction/length_walk.h"

namespace quillmere {
namespace length_correction {
namespace {

float target_length(float l) { return l < 0.0f ? 0.0f : l; }

// Places points i+1 .. n-1 at arc lengths A + L[j] along the polyline the working strand has when
// the pass starts; points 0 .. i of `out` are final. Points past the end continue straight on
// along the last segment.
void resample_pass(std::size_t i, const std::vector<Vec3f>& p, Span<const float> lengths,
                   float accumulated, ResampleScratch& scratch, std::vector<Vec3f>& out) {
  const std::size_t n = p.size();
  std::vector<Vec3f>& g = scratch.segments;
  std::vector<float>& c = scratch.cumulative;
  g.clear();
  c.clear();
  c.push_back(0.0f);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    g.push_back(p[k + 1] - p[k]);
    c.push_back(c[k] + length(g[k]));
  }
  const float total = c[n - 1];

  float a = accumulated;
  std::size_t b = 0;  // where the next search starts: arc positions only grow
  for (std::size_t j = i; j + 1 < n; ++j) {
    const float l = target_length(lengths[j]);
    const float u = a + l;
    std::size_t k = b;
    while (k + 1 < n && !(c[k] <= u && u <= c[k + 1])) ++k;
    if (k + 1 < n) {
      out[j + 1] = p[k] + rescaled(g[k], u - c[k]);
      a = u;
      b = k;
    } else if (u > total) {
      Vec3f& last = g[n - 2];
      last = rescaled(last, u - total);
      out[j + 1] = p[n - 1] + last;
      a = u;
      b = n;
    } else {
      // Only reached with values that are not numbers. The point stays on the one placed before
      // it, so no output point is left undefined.
      out[j + 1] = out[j];
    }
  }
}

}  // namespace

void correct_strand(std::vector<Vec3f>& working, Span<const float> lengths,
                    const WalkSettings& settings, ResampleScratch& scratch,
                    std::vector<Vec3f>& out) {
  std::vector<Vec3f>& p = working;
  const std::size_t n = p.size();
  out.resize(n);
  if (n == 0) return;
  out[0] = p[0];
  float a = 0.0f;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const float l = target_length(lengths[i]);
    Vec3f d = p[i + 1] - p[i];
    const float s = length(d);
    if (settings.resample && s > l * settings.resample_threshold) {
      resample_pass(i, p, lengths, a, scratch, out);
      return;
    }
    if (settings.push_strand || s >= l) {
      d = rescaled(d, l);
      p[i + 1] = p[i] + d;
      out[i + 1] = p[i + 1];
      a += l;
    } else {
      out[i + 1] = p[i + 1];
      a += s;
    }
  }
}

}  // namespace length_correction
}  // namespace quillmere
