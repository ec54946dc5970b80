// The atlas texture procedure.
#include "common/mirelglx/render/composition/procedures/s3d_atlas_texture_proc.h"

#include <algorithm>
#include <vector>

#include "common/mirelgl/mgl_area_allocator.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_critical_section.h"

namespace MirelGL {

MGLX_IMPLEMENT_PROCEDURE_CLASS(S3DResourceAtlasTextureProc, "MirelGL::S3DResourceAtlasTextureProc")

namespace {

const PROPERTY_DESCRIPTOR kHead[] = {
    {u"init_width", 7, 1, u"画像幅", u"アトラス化した水平画像サイズ。不足した場合には自動的に伸張します。", 0, 0},
    {u"init_height", 7, 1, u"画像高", u"アトラス化した垂直画像サイズ。不足した場合には自動的に伸張します。", 0, 0},
    {u"size_pot", 8, 1, u"サイズ２の累乗化", u"アトラス化した画像サイズが不足した場合に２の累乗サイズに伸張します。",
     0, 0},
    {u"clamp_border", 8, 1, u"境界ピクセルの拡張",
     u"アトラス化する際に周囲を1ピクセル拡張する（false の場合には透明ピクセルを挿入）", 0, 0},
    {u"ref_count", 7, 0x11, u"参照画像数", nullptr, 0, 0},
};
static_assert(std::size(kHead) == S3DResourceAtlasTextureProc::propHead, "one row per head property");

constexpr int32_t kDefaultSources = 4;
constexpr int32_t kEmptySide = 16;

// A 16 x 16 transparent image, or null.
MGLImage* NewEmptyImage() {
  auto* image = new MGLImage;
  if (image && image->CreateImage(kEmptySide, kEmptySide, formatARGB, 32, 0, 1, 0) != 0) {
    delete image;
    return nullptr;
  }
  return image;
}

// The frame's border repeated into its margin around (x + 1, y + 1): the
// edge rows and columns, then the corner pixels.
void ExtendBorder(MGLImageBuffer* atlas, const MGLImageBuffer* frame, int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t sw = frame->info.width;
  const int32_t sh = frame->info.height;
  struct Piece {
    MGLImageRect from;
    int32_t x, y;
  };
  const Piece pieces[] = {
      {{0, 0, sw, 1}, x + 1, y},
      {{0, sh - 1, sw, 1}, x + 1, y + h - 1},
      {{0, 0, 1, sh}, x, y + 1},
      {{sw - 1, 0, 1, sh}, x + w - 1, y + 1},
      {{0, 0, 1, 1}, x, y},
      {{sw - 1, 0, 1, 1}, x + w - 1, y},
      {{sw - 1, sh - 1, 1, 1}, x + w - 1, y + h - 1},
      {{0, sh - 1, 1, 1}, x, y + h - 1},
  };
  for (const Piece& p : pieces) mglConvertImageBuffer(atlas, frame, p.x, p.y, &p.from);
}

}  // namespace

S3DResourceAtlasTextureProc::S3DResourceAtlasTextureProc()
    : S3DReferenceImageProcedure(kKeyword, kHead, propHead, kDefaultSources) {}

S3DResourceAtlasTextureProc::~S3DResourceAtlasTextureProc() = default;

int32_t S3DResourceAtlasTextureProc::GetInteger(uint32_t index) {
  switch (index) {
    case propInitWidth: return m_initWidth;
    case propInitHeight: return m_initHeight;
    case propRefCount: return GetReferenceCount();
    default: return 0;
  }
}

void S3DResourceAtlasTextureProc::SetInteger(uint32_t index, int32_t value) {
  switch (index) {
    case propInitWidth: m_initWidth = std::clamp(value, 1, SceneLimits::kMaxProcedureImageSide); break;
    case propInitHeight: m_initHeight = std::clamp(value, 1, SceneLimits::kMaxProcedureImageSide); break;
    case propRefCount: SetReferenceCount(value); break;
    default: break;
  }
}

bool S3DResourceAtlasTextureProc::GetBoolean(uint32_t index) {
  switch (index) {
    case propSizePOT: return m_sizePOT;
    case propClampBorder: return m_clampBorder;
    default: return false;
  }
}

void S3DResourceAtlasTextureProc::SetBoolean(uint32_t index, bool value) {
  switch (index) {
    case propSizePOT: m_sizePOT = value; break;
    case propClampBorder: m_clampBorder = value; break;
    default: break;
  }
}

ZSLResult S3DResourceAtlasTextureProc::Run(ZSLObject*& object, S3DSceneComposer::ResourceAssets* store) {
  object = nullptr;
  MSystem::SArray<MGLImageBuffer*> frames;
  MSystem::SArray<MGLImageBuffer*> nested;
  MSystem::SArray<uint32_t> formats;  // each frame's source format before the conversion
  if (const ZSLResult r = CollectSourceFrames(store, frames, &nested, &formats); r != 0) return r;

  // Frames the conversion could not make 32-bit colour (block-compressed
  // ones) cannot be copied into the atlas: they stay out and keep their
  // own pixels, as a frame without a place does.
  for (uint32_t i = frames.GetLength(); i-- > 0;)
    if (!frames[i] || (frames[i]->info.format != formatARGB && frames[i]->info.format != formatABGR)) {
      frames.RemoveAt(i);
      formats.RemoveAt(i);
    }

  const uint32_t count = frames.GetLength();
  std::vector<MGLSize> sizes(count);
  for (uint32_t i = 0; i < count; ++i) {
    // A frame wider or higher than the largest area gets no place; its
    // size is kept within 32 bits for the allocator.
    const int64_t w = int64_t(frames[i]->info.width) + 2;
    const int64_t h = int64_t(frames[i]->info.height) + 2;
    sizes[i] = MGLSize(int32_t(std::min<int64_t>(w, INT32_MAX)), int32_t(std::min<int64_t>(h, INT32_MAX)));
  }
  // The area grows up to the largest side an image may have.
  MGLAreaAllocator allocator(m_sizePOT ? MGLAreaAllocator::flagPowerOf2 : 0, MGLSize(m_initWidth, m_initHeight),
                             MGLSize(mglImageMaxSide, mglImageMaxSide));
  std::vector<MGLAreaAllocator::Cell*> cells(count, nullptr);
  const uint32_t placed = count ? allocator.AllocateAreas(cells.data(), sizes.data(), count, nullptr) : 0;
  if (placed == 0) {
    // Nothing to pack (no frames, or none fits): an empty transparent image.
    MGLImage* empty = NewEmptyImage();
    object = empty;
    return empty ? 0 : 1;
  }

  const MGLSize area = allocator.GetAreaSize();
  auto* image = new MGLImage;
  if (!image) return 1;
  // An area past the image limits is refused here, before any source
  // changes.
  if (image->CreateImage(area.w, area.h, formatARGB, 32, 0, 1, 0) != 0) {
    delete image;
    return 1;
  }
  image->NormalizeToTexture(0);
  MGLImageBuffer* atlas = image->GetBuffer();
  if (atlas) {
    std::vector<S3DReboundFrame> views;
    views.reserve(placed);
    for (uint32_t i = 0; i < count; ++i) {
      const MGLAreaAllocator::Cell* cell = cells[i];
      MGLImageBuffer* frame = frames[i];
      if (!cell || !frame) continue;
      const MGLImageRect& r = cell->rect;
      // A frame whose pixels did not reach the atlas is not made a view.
      if (mglConvertImageBuffer(atlas, frame, r.x + 1, r.y + 1, nullptr) != mglResultOK) continue;
      // A source without alpha has opaque edges: a transparent margin
      // would bleed into them when the atlas is sampled.
      if (m_clampBorder || !(formats[i] & formatFlagAlpha)) ExtendBorder(atlas, frame, r.x, r.y, r.w, r.h);
      views.push_back({frame, MGLImageRect(r.x + 1, r.y + 1, r.w - 2, r.h - 2), nullptr, MGLImageRect()});
    }
    // The rebinding and the relinking of the views that pointed into the
    // sources run under one hold of the global lock, so that no view is
    // seen pointing at a record that has become a view.
    // The views are bound to the atlas's root (the atlas's own record is a
    // view of a larger texture root when the area is no power of two), so
    // the nested views are relinked against that root.
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    S3DRebindFrames(atlas, views.data(), views.size(), nested);
    S3DSceneComposer::ResourceAssets::RebaseImageBufferViews(mglGetRootImageBuffer(atlas), nested);
  }
  object = image;
  return 0;
}

ZSLResult S3DResourceAtlasTextureProc::CollectSourceBuffers(S3DSceneComposer::ResourceAssets* store,
                                                            MSystem::SArray<MGLImageBuffer*>& buffers) {
  for (int32_t i = 0; i < GetReferenceCount(); ++i) {
    const char16_t* name = GetSourceName(static_cast<uint32_t>(i));
    if (!*name) continue;
    S3DProcedureSource source;
    if (const ZSLResult r = S3DLookUpProcedureSource(store, name, this, source); r != 0) return r;
    if (source.procedure)
      if (const ZSLResult r = source.procedure->CollectSourceBuffers(store, buffers); r == kResultPending) return r;
    S3DListImageFrames(source.image, buffers);
  }
  return 0;
}

}  // namespace MirelGL
