/*
 * Makes a new image from one named image of the composer: tiled, with channels inverted, or read
 * as heights for a normal map. Each run starts in the shared base class, which looks the name up
 * through the store and passes back either a source image or the code to return. The run then
 * builds its own MGLImage, deletes it on the failure paths after that, and hands it out through
 * object as its last step. The inverter and the converter finish with the same texture step, while
 * the repeater also rebinds the source's buffer and the buffers viewing it.
 */
#include "common/mirelglx/render/composition/procedures/s3d_image_single_source_procs.h"

#include <iterator>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_filter.h"
#include "common/mirelgl/mgl_normal_map.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_critical_section.h"

namespace MirelGL {

using Assets = S3DSceneComposer::ResourceAssets;

MGLX_IMPLEMENT_PROCEDURE_CLASS(S3DRsrcImageRepeaterProc, "MirelGL::S3DRsrcImageRepeaterProc")
MGLX_IMPLEMENT_PROCEDURE_CLASS(S3DRsrcImageNormalInverseProc, "MirelGL::S3DRsrcImageNormalInverseProc")
MGLX_IMPLEMENT_PROCEDURE_CLASS(S3DRsrcImageBumpNormalProc, "MirelGL::S3DRsrcImageBumpNormalProc")

namespace {

// Added ahead of a class's own table, which is what makes it index 0, the value of propSource.
const PROPERTY_DESCRIPTOR kSourceProperty = {u"ref_image", 10, 5, u"元画像", nullptr, 0, 0};

// The order has to follow the class's enum, since properties are addressed by position: entry 0
// here is property 1, propXRepeat.
const PROPERTY_DESCRIPTOR kRepeaterProperties[] = {
    {u"x_repeat", 7, 1, u"ｘ反復数", nullptr, 0, 0},
    {u"y_repeat", 7, 1, u"ｙ反復数", nullptr, 0, 0},
};
// The extra 1 is the shared source property: 2 entries + 1 = 3 = propCount. This catches a missing
// or surplus entry at compile time, but not two entries in swapped order.
static_assert(std::size(kRepeaterProperties) + 1 == S3DRsrcImageRepeaterProc::propCount);

// The four channel entries must stay adjacent and in ascending order, because the accessors
// compute the array slot as index - propChannel0.
const PROPERTY_DESCRIPTOR kInverterProperties[] = {
    {u"mipmap", 8, 1, u"ミップマップ", u"ミップマップテクスチャにします。", 0, 0},
    {u"compressed", 8, 1, u"圧縮テクスチャ化", u"圧縮テクスチャにします。", 0, 0},
    {u"channel0", 8, 1, u"x 要素反転", u"画像のチャネル0を反転する", 0, 0},
    {u"channel1", 8, 1, u"y 要素反転", u"画像のチャネル1を反転する", 0, 0},
    {u"channel2", 8, 1, u"z 要素反転", u"画像のチャネル2を反転する", 0, 0},
    {u"channel3", 8, 1, u"w 要素反転", u"画像のチャネル3を反転する", 0, 0},
};
static_assert(std::size(kInverterProperties) + 1 == S3DRsrcImageNormalInverseProc::propCount);

const PROPERTY_DESCRIPTOR kBumpProperties[] = {
    {u"mipmap", 8, 1, u"ミップマップ", u"ミップマップテクスチャにします。", 0, 0},
    {u"compressed", 8, 1, u"圧縮テクスチャ化", u"圧縮テクスチャにします。", 0, 0},
    {u"height", 6, 0x41, u"高度係数", nullptr, 0, 5},
};
static_assert(std::size(kBumpProperties) + 1 == S3DRsrcImageBumpNormalProc::propCount);

// Holds a repeat count to 1 up to the cap: -5 and 0 both become 1. The tile loops therefore run at
// least once.
int32_t ClampRepeat(int32_t v) {
  return v < 1 ? 1 : (SceneLimits::WithinCap(v, SceneLimits::kMaxImageRepeat) ? v : SceneLimits::kMaxImageRepeat);
}

}  // namespace

// --- the shared part

S3DSingleSourceImageProc::S3DSingleSourceImageProc(const char16_t* keyword, const PROPERTY_DESCRIPTOR* own,
                                                   uint32_t count)
    : S3DResourceProcedureFrame(keyword) {
  // One more than the class's own table, for the source property added next.
  ReserveProperties(count + 1);
  AddProperty(kSourceProperty);
  // own[i] lands at index i + 1, which is why the enums of the derived classes start at 1.
  for (uint32_t i = 0; i < count; ++i) AddProperty(own[i]);
}

const char16_t* S3DSingleSourceImageProc::GetString(uint32_t index) {
  return index == propSource ? m_source.GetString() : u"";
}

void S3DSingleSourceImageProc::SetString(uint32_t index, const char16_t* text) {
  // Null is stored as an empty name, which CollectSourceBuffers treats as having no source.
  if (index == propSource) m_source.SetString(text ? text : u"");
}

bool S3DSingleSourceImageProc::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != propSource) return false;
  S3DEnumImageResourceNames(m_pComposer, out);
  return true;
}

// Without a store or a source name there is nothing to share, and that counts as success with the
// list untouched.
ZSLResult S3DSingleSourceImageProc::CollectSourceBuffers(Assets* store, MSystem::SArray<MGLImageBuffer*>& buffers) {
  if (!store || m_source.IsEmpty()) return 0;
  // A procedure that names itself made nothing and shares nothing; asking
  // the store would come back here until the nesting limit answers
  // pending, and every procedure over this one would wait in vain.
  S3DProcedureSource source;
  // Only the result code of this look-up matters here; the image it finds is not used. Any
  // non-zero code goes back before the store is asked for buffers.
  if (const ZSLResult r = S3DLookUpProcedureSource(store, m_source.GetString(), this, source)) return r;
  return store->CollectImageBuffers(buffers, m_source.GetString());
}

// Common first step of the three runs. The image is cleared up front, so it is null on every
// non-zero return, and a look-up that succeeds without an image is turned into 1.
ZSLResult S3DSingleSourceImageProc::FindSource(Assets* store, MGLImageObject*& image) {
  image = nullptr;
  S3DProcedureSource source;
  if (const ZSLResult r = S3DLookUpProcedureSource(store, m_source.GetString(), this, source)) return r;
  image = source.image;
  return image ? 0 : 1;
}

uint64_t S3DSingleSourceImageProc::TextureFlags(bool mipmap, bool compressed) {
  // Tiling is set whatever the options are; the other two bits are added independently, so both
  // may be set together.
  uint64_t flags = MGLImageObject::bufferSampleTiling;
  if (mipmap) flags |= MGLImageObject::bufferForMipmapTexture;
  if (compressed) flags |= MGLImageObject::bufferCompressedTexture;
  return flags;
}

// --- repeater

S3DRsrcImageRepeaterProc::S3DRsrcImageRepeaterProc()
    : S3DSingleSourceImageProc(u"image_rep", kRepeaterProperties, uint32_t(std::size(kRepeaterProperties))) {}

int32_t S3DRsrcImageRepeaterProc::GetInteger(uint32_t index) {
  if (index == propXRepeat) return m_xRepeat;
  if (index == propYRepeat) return m_yRepeat;
  return 0;
}

// Clamping happens on the way in, so Run can multiply and loop with the members without checking
// them again.
void S3DRsrcImageRepeaterProc::SetInteger(uint32_t index, int32_t value) {
  if (index == propXRepeat) m_xRepeat = ClampRepeat(value);
  if (index == propYRepeat) m_yRepeat = ClampRepeat(value);
}

// Everything that can fail comes before the source is touched: the checks, the creation of the
// image, then the tiles. With a 100 x 50 source and 2 x 2 repeats the result is 200 x 100, and
// only afterwards is the source's buffer rebound to the first tile.
ZSLResult S3DRsrcImageRepeaterProc::Run(ZSLObject*& object, Assets* store) {
  object = nullptr;
  MGLImageObject* source = nullptr;
  if (const ZSLResult r = FindSource(store, source)) return r;
  MGLImageInfo info;
  if (source->GetImageInfo(&info) != 0 || info.width <= 0 || info.height <= 0) return 1;
  // Block-compressed pixels have no pixel rows to copy tile by tile: the
  // copy would fill the tiles, and the source viewing the first of them,
  // with scrambled blocks. Such a source is left alone.
  if (info.format & formatFlagBC1) return 1;
  // The repeat counts and the source's size come from documents: the
  // result's size is checked in 64 bits before anything is made.
  const int64_t width = int64_t(m_xRepeat) * info.width;
  const int64_t height = int64_t(m_yRepeat) * info.height;
  // The row is rounded up to whole bytes before it is multiplied by the height: 5 pixels at 4 bits
  // are 20 bits, and (20 + 7) / 8 gives 3 bytes.
  const uint64_t bytes = (uint64_t(width) * info.depth + 7) / 8 * uint64_t(height);
  if (width > mglImageMaxSide || height > mglImageMaxSide || bytes > mglImageMaxBlockBytes) return 1;

  MGLImage* image = new MGLImage;
  if (!image) return 1;
  if (image->CreateImage(int32_t(width), int32_t(height), info.format, info.depth, 0) != 0) {
    delete image;
    return 1;
  }
  // The tiles hold the source's palette indexes: they need its palette,
  // and so does the source once it views them.
  if (info.format & formatFlagPalette) {
    uint32_t palette[256];
    // An answer of 0 entries leaves the new image's palette as it was made.
    if (const uint32_t n = source->GetPaletteTable(palette, 256)) image->SetPaletteTable(palette, n);
  }
  // Tile (i, j) starts at (i * width, j * height): for a 100 x 50 source, tile (1, 1) starts at
  // (100, 50). The tiles must be filled before the rebinding below, which makes the source show
  // tile (0, 0).
  for (int32_t j = 0; j < m_yRepeat; ++j)
    for (int32_t i = 0; i < m_xRepeat; ++i) image->CopyImage(source, i * info.width, j * info.height, nullptr);

  MGLImageBuffer* sourceBuffer = source->GetBuffer();
  MGLImageBuffer* tiles = image->GetBuffer();
  // If either image has no buffer object the sharing is left out, and the tiled image is still a
  // valid result.
  if (sourceBuffer && tiles) {
    // The buffers that view the source now: its procedure's list and its
    // frames. Gathered first (it asks procedures), then rebound at once.
    MSystem::SArray<MGLImageBuffer*> views;
    store->CollectImageBuffers(views, m_source.GetString());
    const MGLImageRect first(0, 0, sourceBuffer->info.width, sourceBuffer->info.height);
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    // A single frame is rebound: the whole of the source's buffer maps to the rectangle at the
    // origin of the tiled image.
    S3DReboundFrame frame{sourceBuffer, first, nullptr, MGLImageRect()};
    S3DRebindFrames(tiles, &frame, 1, views);
    Assets::RebaseImageBufferViews(tiles, views);
  }
  object = image;
  return 0;
}

// --- channel inverter

S3DRsrcImageNormalInverseProc::S3DRsrcImageNormalInverseProc()
    : S3DSingleSourceImageProc(u"image_inverser", kInverterProperties, uint32_t(std::size(kInverterProperties))) {}

bool S3DRsrcImageNormalInverseProc::GetBoolean(uint32_t index) {
  switch (index) {
    case propMipmap: return m_mipmap;
    case propCompressed: return m_compressed;
    case propChannel0:
    case propChannel1:
    case propChannel2:
    // The case labels guarantee a slot of 0 to 3: propChannel2 - propChannel0 is 2.
    case propChannel3: return m_invert[index - propChannel0];
    default: return false;
  }
}

void S3DRsrcImageNormalInverseProc::SetBoolean(uint32_t index, bool value) {
  switch (index) {
    case propMipmap: m_mipmap = value; break;
    case propCompressed: m_compressed = value; break;
    case propChannel0:
    case propChannel1:
    case propChannel2:
    case propChannel3: m_invert[index - propChannel0] = value; break;
    default: break;
  }
}

// Works on a 32-bit ARGB copy of the source, so one 256-entry table per channel is enough whatever
// the source's format was.
ZSLResult S3DRsrcImageNormalInverseProc::Run(ZSLObject*& object, Assets* store) {
  object = nullptr;
  MGLImageObject* source = nullptr;
  if (const ZSLResult r = FindSource(store, source)) return r;
  MGLImageInfo info;
  if (source->GetImageInfo(&info) != 0 || info.width <= 0 || info.height <= 0) return 1;
  MGLImage* image = new MGLImage;
  if (!image) return 1;
  // The conversion needs the pixel block, so it is tried only after the creation succeeded; either
  // failure frees the image.
  if (image->CreateImage(info.width, info.height, formatARGB, 32, 0) != 0 ||
      image->ConvertImage(source, 0, 0, nullptr) != 0) {
    delete image;
    return 1;
  }
  // Factor -256 maps v to min(255, 256 - v): 0 and 1 to 255, 255 to 1.
  uint8_t tones[4][256];
  // A channel that is not inverted still needs a table, made with factor 256. With the default
  // flags only tones[1] gets -256.
  for (int32_t c = 0; c < 4; ++c) mglMakeOffsetMultipleTone(tones[c], m_invert[c] ? -256 : 256);
  image->ApplyToneFilter(tones[0], tones[1], tones[2], tones[3], nullptr);
  // Follows the tone filter so that the mipmaps and the compression, when asked for, are made from
  // the inverted pixels.
  image->NormalizeToTexture(TextureFlags(m_mipmap, m_compressed));
  object = image;
  return 0;
}

// --- bump to normal

S3DRsrcImageBumpNormalProc::S3DRsrcImageBumpNormalProc()
    : S3DSingleSourceImageProc(u"bump_normal", kBumpProperties, uint32_t(std::size(kBumpProperties))) {}

bool S3DRsrcImageBumpNormalProc::GetBoolean(uint32_t index) {
  if (index == propMipmap) return m_mipmap;
  if (index == propCompressed) return m_compressed;
  return false;
}

void S3DRsrcImageBumpNormalProc::SetBoolean(uint32_t index, bool value) {
  if (index == propMipmap) m_mipmap = value;
  if (index == propCompressed) m_compressed = value;
}

double S3DRsrcImageBumpNormalProc::GetScalar(uint32_t index) { return index == propHeight ? m_height : 0.0; }

void S3DRsrcImageBumpNormalProc::SetScalar(uint32_t index, double value) {
  // Infinite and NaN values are dropped and the old height stays. A finite value is stored
  // unclamped, negative ones included.
  if (index == propHeight && S3DIsFiniteOption(value)) m_height = value;
}

// Unlike the other two runs, this one neither reads the source's size nor creates the pixel block;
// the empty image goes to the normal map maker, whose status decides between success and deletion.
ZSLResult S3DRsrcImageBumpNormalProc::Run(ZSLObject*& object, Assets* store) {
  object = nullptr;
  MGLImageObject* source = nullptr;
  if (const ZSLResult r = FindSource(store, source)) return r;
  MGLImage* image = new MGLImage;
  if (!image) return 1;
  if (mglMakeNormalMapFromHeight(image, source, float(m_height)) != 0) {
    delete image;
    return 1;
  }
  image->NormalizeToTexture(TextureFlags(m_mipmap, m_compressed));
  object = image;
  return 0;
}

}  // namespace MirelGL
