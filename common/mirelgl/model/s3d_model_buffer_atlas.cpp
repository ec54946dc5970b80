// Merging materials of a model into one, their textures packed side by
// side into atlas textures. Texture coordinates are texels throughout.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_area_allocator.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"

namespace MirelGL {

namespace {

constexpr uint32_t kAtlasFormat = 0x4000001;
constexpr uint64_t kNormalizeFlags = 0x7F000820;
constexpr int32_t kKinds = 256;
constexpr uint32_t kMaxMaterials = 1u << 24;

const char16_t* KindName(int32_t kind) {
  switch (kind) {
    case 0: return u"main";
    case 2: return u"normal";
    case 3: return u"luminous";
    case 4: return u"environment";
    case 5: return u"alpha";
    case 6: return u"height";
    case 7: return u"specular";
    case 8: return u"global_ao";
    default: return u"";
  }
}

uint64_t KindFlag(int32_t kind) {
  switch (kind) {
    case 0: return 0x1000;
    case 2: return 0x8000;
    case 3: return 0x400000;
    case 4: return 0x2000;
    case 5: return 0x800000;
    case 6: return 0x40000000;
    case 7: return 0x8000000000;
    case 8: return 0x100000000000;
    default: return 0;
  }
}

// The slot's image when it has a usable size (a side below 1 counts as no
// image).
MGLImageObject* SlotImage(const S3DMaterial* m, int32_t slot, bool back, MGLSize* size) {
  MGLImageObject* image = back ? m->GetBackTexture(slot) : m->GetTexture(slot);
  if (!image) return nullptr;
  const MGLSize s = image->GetImageSize();
  if (s.w < 1 || s.h < 1) return nullptr;
  if (size) *size = s;
  return image;
}

// The largest multiple of step at or below v; a negative multiple goes one
// step further down.
int64_t TileStart(int64_t v, int64_t step) { return v >= 0 ? v - v % step : (v / step - 1) * step; }

// Nearest integer (ties to even) of a single-precision value.
bool RoundEdge(float v, int64_t& out) {
  const float r = std::nearbyint(v);
  if (!(std::fabs(r) <= float(1 << 30))) return false;
  out = int64_t(r);
  return true;
}

// Draws of one texture into one rectangle before it is composed first.
constexpr int64_t kMaxDraws = 4096;
constexpr int32_t kComposedSide = 256;

// Copies of image at (x0 + i * step.w, y0 + j * step.h) covering the area,
// clipped to it.
void PaintTiles(MGLImageObject* target, const MGLImageRect& area, MGLImageObject* image, MGLSize step, int64_t x0,
                int64_t y0) {
  MGLPaintBuffer painter;
  if (painter.AttachTargetImage(target, nullptr, &area) != 0) return;
  MGLPaintParam param;
  param.nFlags = paintNoBlendAlpha;
  for (int64_t y = y0; y < int64_t(area.y) + area.h; y += step.h) {
    for (int64_t x = x0; x < int64_t(area.x) + area.w; x += step.w) {
      param.ptPaint = MGLPoint(int32_t(x), int32_t(y));
      painter.DrawImage(param, image, nullptr);
    }
  }
  painter.DetachTargetImage();
}

struct KindSet {
  bool present[kKinds] = {};
  uint64_t flags = 0;
};

// The atlases of one side: the kinds in ascending order, at most five,
// every image made before any slot changes (the slots are its sources).
struct SideAtlases {
  int32_t kinds[textureMaxCount] = {};
  MGLImageObject* images[textureMaxCount] = {};
  int32_t count = 0;
};

void BuildSide(SideAtlases& side, const KindSet& set, MGLSize size, S3DMaterial* const* materials,
               const MGLImageRect* placed, const MGLImageRect* texels, bool back, uint32_t count) {
  for (int32_t k = 0; k < kKinds && side.count < textureMaxCount; ++k) {
    if (!set.present[k]) continue;
    side.kinds[side.count] = k;
    side.images[side.count] =
        S3DModelBuffer::BuildAtlasImage(size, materials, placed, texels, k, back, count);
    ++side.count;
  }
}

void FillSlots(S3DMaterial* m0, S3DTextureLibrary& textures, SideAtlases& side, const char16_t* prefix, bool back,
               uint64_t flags) {
  for (int32_t s = 0; s < side.count; ++s) {
    MSystem::SString name(prefix ? prefix : u"");
    name += KindName(side.kinds[s]);
    textures.MakeUniqueName(name);
    MGLImageObject* image = side.images[s];
    if (image && textures.AddNewTextureAs(name.GetString(), image) != 0) {
      delete image;
      image = nullptr;
    }
    side.images[s] = nullptr;
    if (back)
      m0->SetBackTexture(image, s, uint32_t(side.kinds[s]), 1.0f, 0.0f, name.GetString());
    else
      m0->SetTexture(image, s, uint32_t(side.kinds[s]), 1.0f, 0.0f, name.GetString());
  }
  for (int32_t s = side.count; s < textureMaxCount; ++s) {
    if (back)
      m0->SetBackTexture(nullptr, s, 0, 1.0f, 0.0f, nullptr);
    else
      m0->SetTexture(nullptr, s, 0, 1.0f, 0.0f, nullptr);
  }
  S3DSurfaceAttribute attr = back ? m0->BackSurfaceAttribute() : m0->SurfaceAttribute();
  attr.flagsShading |= flags;
  if (back)
    m0->SetBackSurfaceAttribute(attr);
  else
    m0->SetSurfaceAttribute(attr);
}

}  // namespace

int32_t S3DModelBuffer::MergeMaterialsIntoAtlas(S3DMaterial* const* materials, uint32_t count,
                                                const char16_t* frontPrefix, const char16_t* backPrefix) {
  if (count == 0) return 1;
  // Four texel edges a material are kept in 32-bit counts.
  if (!materials || count > kMaxMaterials) return 3;
  for (uint32_t j = 0; j < count; ++j)
    if (!materials[j]) return 3;
  S3DMaterial* m0 = materials[0];

  // Texture sizes and the kinds in use.
  MSystem::SArray<MGLImageRect> texels, placed;
  MSystem::SArray<MGLSize> requests;
  MSystem::SArray<MGLAreaAllocator::Cell*> cells;
  if (!texels.TryReserve(count) || !placed.TryReserve(count) || !requests.TryReserve(count) ||
      !cells.TryReserve(count))
    return 3;
  texels.SetLength(count);
  placed.SetLength(count);
  requests.SetLength(count);
  cells.SetLength(count);
  auto* front = new KindSet;
  auto* backSet = new KindSet;
  int32_t result = 0;
  MSystem::SArray<int64_t> edges;  // L, T, R, B per material
  if (!edges.TryReserve(4 * count)) {
    delete front;
    delete backSet;
    return 3;
  }
  edges.SetLength(4 * count);
  for (uint32_t j = 0; j < count; ++j) {
    int64_t w = 0, h = 0;
    for (int32_t s = 0; s < textureMaxCount; ++s) {
      MGLSize size;
      if (SlotImage(materials[j], s, false, &size)) {
        if (size.w > w) w = size.w;
        if (size.h > h) h = size.h;
        const int32_t kind = materials[j]->GetTextureType(s);
        front->present[kind] = true;
        front->flags |= KindFlag(kind);
      }
      if (SlotImage(materials[j], s, true, &size)) {
        if (size.w > w) w = size.w;
        if (size.h > h) h = size.h;
        const int32_t kind = materials[j]->GetBackTextureType(s);
        backSet->present[kind] = true;
        backSet->flags |= KindFlag(kind);
      }
    }
    edges[4 * j + 0] = 0;
    edges[4 * j + 1] = 0;
    edges[4 * j + 2] = w;
    edges[4 * j + 3] = h;
  }
  // Texel rectangles from the texture coordinates of the meshes.
  const uint32_t records = GetPrimitiveRecordCount();
  for (uint32_t i = 0; i < records && result == 0; ++i) {
    PrimitiveRecord* record = GetPrimitiveRecord(int32_t(i));
    if (!record) continue;
    uint32_t j = 0;
    while (j < count && materials[j] != record->pMaterial) ++j;
    if (j == count) continue;
    float left = float(edges[4 * j]), top = float(edges[4 * j + 1]);
    float right = float(edges[4 * j + 2]), bottom = float(edges[4 * j + 3]);
    const uint32_t n = record->uvs.GetLength();
    for (uint32_t v = 0; v < n; ++v) {
      const S2DFloatVector& uv = record->uvs[v];
      if (!std::isfinite(uv.x) || !std::isfinite(uv.y)) {
        result = 3;
        break;
      }
      left = std::fmin(left, uv.x);
      top = std::fmin(top, uv.y);
      right = std::fmax(right, uv.x);
      bottom = std::fmax(bottom, uv.y);
    }
    int64_t e[4];
    if (result == 0 &&
        !(RoundEdge(left - 0.49999f, e[0]) && RoundEdge(top - 0.49999f, e[1]) &&
          RoundEdge(right + 0.49999f, e[2]) && RoundEdge(bottom + 0.49999f, e[3])))
      result = 3;
    if (result == 0)
      for (int k = 0; k < 4; ++k) edges[4 * j + k] = e[k];
  }
  // Requests with a one-texel margin; an atlas past the device's largest
  // texture side is refused before anything changes.
  for (uint32_t j = 0; j < count && result == 0; ++j) {
    const int64_t x = edges[4 * j] - 1, y = edges[4 * j + 1] - 1;
    const int64_t w = edges[4 * j + 2] - edges[4 * j] + 2, h = edges[4 * j + 3] - edges[4 * j + 1] + 2;
    if (w > kMaxTextureSide || h > kMaxTextureSide) result = 3;
    texels[j] = MGLImageRect(int32_t(x), int32_t(y), int32_t(w), int32_t(h));
    requests[j] = MGLSize(int32_t(w), int32_t(h));
  }
  MGLAreaAllocator* allocator = nullptr;
  MGLSize atlas;
  if (result == 0) {
    allocator = new MGLAreaAllocator(0, MGLSize(), MGLSize(0x7FFFFFFF, 0x7FFFFFFF));
    if (allocator->AllocateAreas(cells.GetData(), requests.GetData(), count, nullptr) != count) result = 3;
    const MGLSize used = allocator->GetAreaSize();
    atlas = MGLSize(int32_t((int64_t(used.w) + 7) / 8 * 8), int32_t((int64_t(used.h) + 7) / 8 * 8));
    if (atlas.w > kMaxTextureSide || atlas.h > kMaxTextureSide) result = 3;
    for (uint32_t j = 0; j < count && result == 0; ++j) placed[j] = cells[j]->rect;
  }
  delete allocator;
  if (result != 0) {
    delete front;
    delete backSet;
    return result;
  }

  // The first material takes the first enabled back surface of the others.
  if (!m0->IsEnabledBackSurfaceAttribute()) {
    for (uint32_t j = 1; j < count; ++j) {
      if (materials[j]->IsEnabledBackSurfaceAttribute()) {
        m0->SetBackSurfaceAttribute(materials[j]->BackSurfaceAttribute());
        m0->EnableBackSurfaceAttribute(true);
        break;
      }
    }
  }
  SideAtlases frontAtlases, backAtlases;
  const bool doFront = front->flags != 0;
  const bool doBack = m0->IsEnabledBackSurfaceAttribute() && backSet->flags != 0;
  if (doFront) BuildSide(frontAtlases, *front, atlas, materials, placed.GetData(), texels.GetData(), false, count);
  if (doBack) BuildSide(backAtlases, *backSet, atlas, materials, placed.GetData(), texels.GetData(), true, count);
  if (doFront) FillSlots(m0, m_textures, frontAtlases, frontPrefix, false, front->flags);
  if (doBack) FillSlots(m0, m_textures, backAtlases, backPrefix, true, backSet->flags);
  delete front;
  delete backSet;

  // The meshes move onto the first material's places in the atlas.
  for (uint32_t i = 0; i < records; ++i) {
    PrimitiveRecord* record = GetPrimitiveRecord(int32_t(i));
    if (!record) continue;
    uint32_t j = 0;
    while (j < count && materials[j] != record->pMaterial) ++j;
    if (j == count) continue;
    record->pMaterial = m0;
    const float dx = float(placed[j].x - texels[j].x), dy = float(placed[j].y - texels[j].y);
    const uint32_t n = record->uvs.GetLength();
    for (uint32_t v = 0; v < n; ++v) {
      record->uvs[v].x += dx;
      record->uvs[v].y += dy;
    }
  }
  // The other materials leave the library (each once; never the first).
  for (uint32_t j = 1; j < count; ++j) {
    S3DMaterial* m = materials[j];
    bool seen = m == m0;
    for (uint32_t k = 1; k < j && !seen; ++k) seen = materials[k] == m;
    if (seen || m_materials.FindMaterial(m) < 0) continue;
    // Under a name of its own, so an equal name of another material is
    // never the one removed.
    MSystem::SString name(u"atlas_merged");
    m_materials.MakeUniqueName(name);
    if (m_materials.RenameMaterial(m, name.GetString()) == 0) m_materials.RemoveMaterialAs(name.GetString());
  }
  Rebuild();
  return 0;
}

MGLImageObject* S3DModelBuffer::BuildAtlasImage(MGLSize size, S3DMaterial* const* materials, const MGLImageRect* placed,
                                                const MGLImageRect* texels, int32_t kind, bool back, uint32_t count) {
  if (size.w < 1 || size.h < 1 || (count && (!materials || !placed || !texels))) return nullptr;
  auto* atlas = new MGLImage;
  if (atlas->CreateImage(size.w, size.h, kAtlasFormat, 32, 0) != 0) {
    delete atlas;
    return nullptr;
  }
  if (kind == 2) {
    const uint32_t green = 0xFF00FF00u;
    atlas->FillImage(&green, nullptr);
  }
  uint64_t sourceFlags = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const S3DMaterial* m = materials[j];
    if (!m) continue;
    MGLImageObject* image = nullptr;
    MGLSize tile;
    for (int32_t s = 0; s < textureMaxCount && !image; ++s) {
      const int32_t type = back ? m->GetBackTextureType(s) : m->GetTextureType(s);
      if (type == kind) image = SlotImage(m, s, back, &tile);
    }
    const MGLImageRect& p = placed[j];
    const MGLImageRect& r = texels[j];
    // Only the part of the rectangle inside the atlas is painted.
    const int64_t left = std::max<int64_t>(p.x, 0), top = std::max<int64_t>(p.y, 0);
    const int64_t right = std::min<int64_t>(int64_t(p.x) + p.w, size.w);
    const int64_t bottom = std::min<int64_t>(int64_t(p.y) + p.h, size.h);
    if (image) sourceFlags |= image->GetBufferFlags();
    if (right <= left || bottom <= top) continue;
    const MGLImageRect area(int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top));
    if (image) {
      const int64_t dx = int64_t(p.x) - r.x, dy = int64_t(p.y) - r.y;
      int64_t x0 = TileStart(r.x, tile.w) + dx, y0 = TileStart(r.y, tile.h) + dy;
      // Tiny textures over a large area repeat first into a larger tile of
      // the same period, so the drawing count stays small.
      MGLImage strip, composed;
      MGLImageObject* source = image;
      MGLSize step = tile;
      if ((int64_t(area.w) / tile.w + 2) * (int64_t(area.h) / tile.h + 2) > kMaxDraws) {
        // A row of copies first, then rows of that row.
        const int32_t kx = tile.w < kComposedSide ? kComposedSide / tile.w : 1;
        const int32_t ky = tile.h < kComposedSide ? kComposedSide / tile.h : 1;
        const MGLSize row(tile.w * kx, tile.h), big(tile.w * kx, tile.h * ky);
        if (strip.CreateImage(row.w, row.h, kAtlasFormat, 32, 0) == 0 &&
            composed.CreateImage(big.w, big.h, kAtlasFormat, 32, 0) == 0) {
          PaintTiles(&strip, MGLImageRect(0, 0, row.w, row.h), image, tile, 0, 0);
          PaintTiles(&composed, MGLImageRect(0, 0, big.w, big.h), &strip, row, 0, 0);
          source = &composed;
          step = big;
        }
      }
      // The first copy that reaches into the area, same period.
      if (x0 + step.w <= area.x) x0 += (area.x - x0) / step.w * step.w;
      if (y0 + step.h <= area.y) y0 += (area.y - y0) / step.h * step.h;
      PaintTiles(atlas, area, source, step, x0, y0);
    } else if (kind == 0) {
      const S3DColor& base = back ? m->BackSurfaceAttribute().colorBase : m->SurfaceAttribute().colorBase;
      const uint32_t mul = base.rgbMul;
      const uint32_t mean = ((mul & 0xFF) + ((mul >> 8) & 0xFF) + ((mul >> 16) & 0xFF)) / 3;
      const uint32_t colour = (base.rgbAdd & 0xFFFFFFu) | (255u - mean) << 24;
      atlas->FillImage(&colour, &area);
    }
  }
  if (sourceFlags & kNormalizeFlags) atlas->NormalizeToTexture(sourceFlags & kNormalizeFlags);
  return atlas;
}

}  // namespace MirelGL
