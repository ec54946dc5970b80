// Shape and filter sprites: leaves of the sprite tree drawn from a colour
// by the draw engine, and a filter that passes a rectangle of what lies
// below it through four channel tables.
//
// Invariants: each shape's rectangle covers every pixel it draws, so that
// invalidating it is enough; setters invalidate (the old area and, where
// the area moves, the new one). A polygon of fewer than 3 vertices draws
// nothing and has an empty rectangle.
#pragma once
#include <cstdint>
#include <vector>

#include "legacy/sprite/e_sprite.h"

class EShapeSprite : public ESprite {
  ZSL_DECLARE_CLASS(EShapeSprite, ESprite)
 public:
  bool IsVisible() override;
  void SetColor(uint32_t colour);
  void SetTransparency(int32_t transparency);
  void SetDrawMode(uint32_t mode);
  uint32_t GetColor() const { return m_nColour; }
  int32_t GetTransparency() const { return m_nTransparency; }
  uint32_t GetDrawMode() const { return m_nDrawMode; }

 protected:
  uint32_t m_nColour = 0xFF000000;
  int32_t m_nTransparency = 0;
  uint32_t m_nDrawMode = 1;
};

class ELineSprite : public EShapeSprite {
  ZSL_DECLARE_CLASS(ELineSprite, EShapeSprite)
 public:
  ZGL_RECT& GetRectangle(ZGL_RECT& out) override { return out = m_bounds; }
  void Render(ZGLRenderContext* context) override;
  void SetPoints(const ZGL_POINT* points, uint32_t count);
  uint32_t GetPointCount() const { return static_cast<uint32_t>(m_points.size()); }

 private:
  ZGL_RECT m_bounds{0, 0, -1, -1};
  std::vector<ZGL_POINT> m_points;
};

class ERectangleSprite : public EShapeSprite {
  ZSL_DECLARE_CLASS(ERectangleSprite, EShapeSprite)
 public:
  ZGL_RECT& GetRectangle(ZGL_RECT& out) override { return out = m_rect; }
  void Render(ZGLRenderContext* context) override;
  void SetRectangle(const ZGL_RECT& rect);

 private:
  ZGL_RECT m_rect{0, 0, 0, 0};
};

class EEllipseSprite : public EShapeSprite {
  ZSL_DECLARE_CLASS(EEllipseSprite, EShapeSprite)
 public:
  ZGL_RECT& GetRectangle(ZGL_RECT& out) override;
  void Render(ZGLRenderContext* context) override;
  void SetCenter(int32_t x, int32_t y);
  void SetRadius(int32_t rx, int32_t ry);

 private:
  ZGL_POINT m_centre{0, 0};
  ZGL_POINT m_radius{0, 0};
};

class EPolygonSprite : public EShapeSprite {
  ZSL_DECLARE_CLASS(EPolygonSprite, EShapeSprite)
 public:
  ZGL_RECT& GetRectangle(ZGL_RECT& out) override { return out = m_bounds; }
  void Render(ZGLRenderContext* context) override;
  void SetPolygon(const ZGL_POINT* points, uint32_t count);

 private:
  ZGL_RECT m_bounds{0x7FFFFFFF, 0x7FFFFFFF, INT32_MIN, INT32_MIN};
  std::vector<ZGL_POINT> m_vertices;
};

class EFilterSprite : public ESprite {
  ZSL_DECLARE_CLASS(EFilterSprite, ESprite)
 public:
  EFilterSprite();
  ZGL_RECT& GetRectangle(ZGL_RECT& out) override { return out = m_rect; }
  void Render(ZGLRenderContext* context) override;
  void SetRectangle(const ZGL_RECT& rect);
  void ResetChannelTables();
  void SetChannelInversion(int32_t red, int32_t green, int32_t blue, int32_t alpha);
  void SetChannelOffset(int32_t red, int32_t green, int32_t blue, int32_t alpha);
  void SetChannelTables(int32_t red, int32_t redKind, int32_t green, int32_t greenKind, int32_t blue,
                        int32_t blueKind, int32_t alpha, int32_t alphaKind);
  void SetChannelTableData(const uint8_t red[256], const uint8_t green[256], const uint8_t blue[256],
                           const uint8_t alpha[256]);
  // Blue, green, red, alpha.
  const uint8_t* GetChannelTable(int channel) const { return m_tables[channel]; }

 private:
  enum { kBlue, kGreen, kRed, kAlpha };
  ZGL_RECT m_rect{0, 0, -1, -1};
  uint8_t m_tables[4][256];
};
