// The 3D texture builder procedure.
#include "common/mirelglx/render/composition/procedures/s3d_texture3d_builder_proc.h"

#include <algorithm>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_pixel_convert.h"

namespace MirelGL {

// Builds one new image whose frames are the frames of all referenced images, in reference order.
// The three switches do not affect how sources are gathered; they merely choose the buffer flags
// of the result. Run collects the source buffers through the base class, sizes the result to the
// largest of them, and converts each into the frame of the same number. The caller receives the
// image only once it is complete.
MGLX_IMPLEMENT_PROCEDURE_CLASS(S3DRsrc3DTextureBuilderProc, "MirelGL::S3DRsrc3DTextureBuilderProc")

namespace {

const PROPERTY_DESCRIPTOR kHead[] = {
    {u"tex_array", 8, 1, u"テクスチャアレイ", u"テクスチャアレイとして扱います。", 0, 0},
    {u"mipmap", 8, 1, u"ミップマップ", u"ミップマップテクスチャにします。", 0, 0},
    {u"compressed", 8, 1, u"圧縮テクスチャ化", u"圧縮テクスチャにします。", 0, 0},
    {u"ref_count", 7, 0x11, u"参照画像数", nullptr, 0, 0},
};
// The property indexes double as row numbers of kHead, so a row added without its enumerator, or
// the reverse, must not compile.
static_assert(std::size(kHead) == S3DRsrc3DTextureBuilderProc::propHead, "one row per head property");

constexpr int32_t kDefaultSources = 1;
constexpr int32_t kEmptySide = 16;

}  // namespace

S3DRsrc3DTextureBuilderProc::S3DRsrc3DTextureBuilderProc()
    : S3DReferenceImageProcedure(kKeyword, kHead, propHead, kDefaultSources) {}

S3DRsrc3DTextureBuilderProc::~S3DRsrc3DTextureBuilderProc() = default;

bool S3DRsrc3DTextureBuilderProc::GetBoolean(uint32_t index) {
  switch (index) {
    case propTexArray: return m_texArray;
    case propMipmap: return m_mipmap;
    case propCompressed: return m_compressed;
    default: return false;
  }
}

void S3DRsrc3DTextureBuilderProc::SetBoolean(uint32_t index, bool value) {
  switch (index) {
    case propTexArray: m_texArray = value; break;
    case propMipmap: m_mipmap = value; break;
    case propCompressed: m_compressed = value; break;
    default: break;
  }
}

int32_t S3DRsrc3DTextureBuilderProc::GetInteger(uint32_t index) {
  return index == propRefCount ? GetReferenceCount() : 0;
}

// Setting the count also rebuilds the reference rows, so row indexes past the head may vanish or
// appear.
void S3DRsrc3DTextureBuilderProc::SetInteger(uint32_t index, int32_t value) {
  if (index == propRefCount) SetReferenceCount(value);
}

// Array and volume exclude each other, while the mipmap and compressed flags add to either.
uint64_t S3DRsrc3DTextureBuilderProc::GetResultFlags() const {
  return (m_texArray ? kArrayFlags : kVolumeFlags) | (m_mipmap ? kMipmapFlag : 0) |
         (m_compressed ? kCompressedFlag : 0);
}

ZSLResult S3DRsrc3DTextureBuilderProc::Run(ZSLObject*& object, S3DSceneComposer::ResourceAssets* store) {
  // Cleared first, so that a pending or failed run hands out no object.
  object = nullptr;
  MSystem::SArray<MGLImageBuffer*> slices;
  // No nested list is asked for, because the source frames are only read and converted, never
  // rebound onto the result.
  if (const ZSLResult r = CollectSourceFrames(store, slices, nullptr); r != 0) return r;
  auto* image = new MGLImage;
  if (!image) return 1;
  const uint32_t count = slices.GetLength();
  if (count == 0) {
    // Without any slice the result is still a valid image: a single 16 x 16 frame with flags 0,
    // whatever the switches say.
    if (image->CreateImage(kEmptySide, kEmptySide, formatARGB, 32, 0, 1, 0) != 0) {
      delete image;
      return 1;
    }
    object = image;
    return 0;
  }
  // Width and height grow independently: slices of 64 x 128 and 256 x 32 give frames of 256 x 128,
  // larger than either.
  int32_t width = 0, height = 0;
  for (uint32_t k = 0; k < count; ++k) {
    width = std::max(width, slices[k]->info.width);
    height = std::max(height, slices[k]->info.height);
  }
  // The image services refuse sizes, byte counts and frame counts past
  // their limits.
  if (image->CreateImage(width, height, formatARGB, 32, GetResultFlags(), count, kDurationMs) != 0 ||
      image->GetFrameCount() != count) {
    // The image is still owned here, as object has not been set; a frame count other than the
    // slice count also ends here, since the loop below pairs frame k with slice k.
    delete image;
    return 1;
  }
  for (uint32_t k = 0; k < count; ++k) {
    image->SelectFrame(k, 0);
    if (MGLImageBuffer* slice = image->GetBuffer()) mglConvertImageBuffer(slice, slices[k], 0, 0, nullptr);
  }
  // The loop leaves the last frame selected; users of the result start at the first.
  image->SelectFrame(0, 0);
  object = image;
  return 0;
}

// Run puts converted pixels into an image of its own, so there are no shared buffers to report.
ZSLResult S3DRsrc3DTextureBuilderProc::CollectSourceBuffers(S3DSceneComposer::ResourceAssets*,
                                                            MSystem::SArray<MGLImageBuffer*>&) {
  return 0;
}

}  // namespace MirelGL
