// Software drawing into 32-bit pixel images, for the windowed dialogs and
// message boxes.
//
// Pixels are 0xAARRGGBB words, rows top to bottom, no padding (the same
// layout as DialogIcon). Every primitive clips to the image and to the
// canvas's clip rectangle, so callers may draw partly outside.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct PixelImage {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;

  PixelImage() = default;
  PixelImage(int w, int h, uint32_t fill = 0) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  bool Contains(int px, int py) const { return px >= x && py >= y && px < Right() && py < Bottom(); }
  Rect Inset(int d) const { return {x + d, y + d, width - 2 * d, height - 2 * d}; }
  Rect Intersect(const Rect& o) const;
};

class Canvas {
 public:
  explicit Canvas(PixelImage& image);

  PixelImage& Image() { return m_image; }
  // Drawing is limited to the clip (and always to the image).
  void SetClip(const Rect& clip);
  const Rect& Clip() const { return m_clip; }

  void Fill(const Rect& r, uint32_t colour);
  // A one-pixel outline inside r.
  void Frame(const Rect& r, uint32_t colour);
  // A one-pixel outline of alternate pixels (the keyboard focus mark).
  void DottedFrame(const Rect& r, uint32_t colour);
  void HorizontalLine(int x0, int x1, int y, uint32_t colour);  // x1 excluded
  void VerticalLine(int x, int y0, int y1, uint32_t colour);    // y1 excluded
  // Mixes colour into the pixel by coverage 0..255 (anti-aliased shapes and
  // glyphs); the pixel keeps its alpha.
  void Blend(int x, int y, uint32_t colour, int coverage);
  // Draws an image scaled to the rectangle (area averaging, so a large icon
  // shrinks smoothly) over the background by its alpha.
  void DrawImage(const PixelImage& image, const Rect& r);
  // An anti-aliased filled disc, and a thick anti-aliased segment.
  void FillDisc(double cx, double cy, double radius, uint32_t colour);
  void Segment(double x0, double y0, double x1, double y1, double halfWidth, uint32_t colour);
  // An anti-aliased filled triangle.
  void FillTriangle(double x0, double y0, double x1, double y1, double x2, double y2, uint32_t colour);

 private:
  bool Visible(int x, int y) const { return m_clip.Contains(x, y); }
  template <typename Coverage>
  void Shape(double left, double top, double right, double bottom, uint32_t colour, Coverage coverage);

  PixelImage& m_image;
  Rect m_clip;
};

// The image scaled to width x height by area averaging with alpha weighting
// (transparent pixels do not darken the edges).
PixelImage ScaleImage(const PixelImage& image, int width, int height);

}  // namespace platform
