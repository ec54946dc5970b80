// ZGLImage: the buffer slots, the ZRI still loads and save, and the
// decoder's progress. Layout and rules in zgl_image.h.
#include "kolmo/zgl_image.h"

#include <cmath>
#include <cstring>

#include "kolmo/zri_animation_writer.h"
#include "kolmo/zri_image_layout.h"
#include "simd/zgl_convert.h"
#include "simd/zgl_draw_image.h"
#include "simd/zgl_kernel_context.h"
#include "system/s_limits.h"
#include "zsl/zri_file.h"

ZSL_IMPLEMENT_CLASS(ZGLImage)

const char* const ZGLImage::kCannotOpenFile = "画像ファイルを開けませんでした。";
const char* const ZGLImage::kCannotReadHeader = "ファイルヘッダを読み込めませんでした。";
const char* const ZGLImage::kNoImageData = "画像データがありません。";
const char* const ZGLImage::kNoPreview = "プレビュー画像がありません";
const char* const ZGLImage::kFrameNotFound = "画像データが見つかりません";
const char* const ZGLImage::kCannotMakeBuffer = "展開する画像バッファを確保できませんでした。";
const char* const ZGLImage::kUnsupportedFormat = "未対応の画像フォーマットです。";
const char* const ZGLImage::kDecodeFailed = "画像の展開に失敗しました。";

namespace {

uintptr_t Message(const char* text) { return reinterpret_cast<uintptr_t>(text); }

bool IsTag(const uint8_t* tag, const char* name) { return tag != nullptr && std::memcmp(tag, name, 8) == 0; }

// Pixel bytes a frame record of n bytes may ask for: 4,096 per coded byte
// above a floor that every ordinary picture fits, so a crafted header
// cannot make a huge buffer from a few bytes of file.
constexpr uint64_t kPixelFloor = uint64_t{64} << 20;
constexpr uint64_t kPixelsPerCodedByte = 4096;

int32_t DepthFor(uint32_t bits) { return bits == 24 ? 32 : static_cast<int32_t>(bits); }

// Whether a picture of this size and depth may be made for a frame record
// whose remaining bytes are `coded`: sides 1 to 32,768 (the height taken
// absolute in 64 bits) and the pixel bytes within the cap.
bool SizeAllowed(int32_t width, int32_t height, uint32_t bits, uint64_t coded) {
  const int64_t h = std::llabs(static_cast<int64_t>(height));
  if (width < 1 || width > MSystem::Limits::kMaxImageSide || h < 1 || h > MSystem::Limits::kMaxImageSide) return false;
  if (bits == 0 || bits > 32) return false;
  const uint64_t pitch = ((static_cast<uint64_t>(width) * bits + 127) & ~uint64_t{127}) / 8;
  const uint64_t bytes = pitch * static_cast<uint64_t>(h + 1);
  return bytes <= kPixelFloor || bytes / kPixelsPerCodedByte <= coded;
}

uint64_t RemainingBytes(ZSLFileObject* record) {
  const uint64_t length = record->GetLargeLength();
  const uint64_t at = record->GetLargePosition();
  return length > at ? length - at : 0;
}

void CopyPalette(ZGL_IMAGE_INFO* image, const uint8_t* entries, uint32_t bytes) {
  if (!(image->formatFlags & ZGL_IMAGE_PALETTED) || image->palette == nullptr) return;
  const uint64_t want = uint64_t{image->paletteCount} * 4;
  std::memcpy(image->palette, entries, static_cast<size_t>(want < bytes ? want : bytes));
}

// Draws source into the 32-bit destination through a software draw engine
// (a paint context), scaled by the 2 x 2 matrix {scale, 0, 0, scale}: the
// engine samples, looks up palettes and writes a key index as alpha 0.
// Depths it cannot sample (1, 2 and 4 bits, 15 bits) are drawn from their
// 32-bit copy. False when nothing could be drawn.
bool ScaleThroughDrawEngine(ZGL_IMAGE_INFO* dst, ZGL_IMAGE_INFO* src, float scale) {
  PaintKernelTable* engine = zglCreatePaintKernel();
  if (engine == nullptr) return false;
  const float transform[4] = {scale, 0.0f, 0.0f, scale};
  ZGL_DRAW_IMAGE_PARAM param{};
  param.source = src;
  param.transform = transform;
  bool drawn = false;
  ZGL_IMAGE_INFO* converted = nullptr;
  if (engine->AttachTarget(engine, dst, nullptr, nullptr) == 0) {
    int32_t prepared = engine->PrepareDrawImage(engine, &param);
    if (prepared == 1 && src->bitsPerPixel != 32) {
      converted = zglCreateImageBufferView(src, nullptr, 0);
      if (converted != nullptr) {
        param.source = converted;
        prepared = engine->PrepareDrawImage(engine, &param);
      }
    }
    drawn = prepared == 0 && engine->DrawImage(engine) == 0;
  }
  engine->Release(engine);
  if (converted) zglDeleteImageBuffer(converted);
  return drawn;
}

}  // namespace

// --- decoder ---

int32_t ZGLImage::ZGLImageDecoder::OnDecodedBlock(uint32_t, uint32_t, const Kolmo::ZRIBlockRect&) {
  if (m_bDirect) return m_pfnLoadProgress ? m_pfnLoadProgress(m_pOwner, m_nUserValue, BlocksDone(), BlocksInAll()) : 0;
  return m_pOwner ? m_pOwner->Progress(BlocksDone(), BlocksInAll()) : 0;
}

// --- buffer slots ---

ZGLImage::~ZGLImage() { Release(); }

void ZGLImage::Release() {
  if (m_nOwnership != ownerForeign && m_pImage != nullptr) zglDeleteImageBuffer(m_pImage);
  m_pImage = nullptr;
  m_nOwnership = ownerForeign;
}

void ZGLImage::AttachImage(ZGL_IMAGE_INFO* image) {
  // Releasing the held record and then holding it again would keep a
  // freed record: attaching what is held changes nothing.
  if (image != nullptr && image == m_pImage) return;
  Release();
  Hold(image, ownerForeign);
}

void ZGLImage::CreateImageView(ZGL_IMAGE_INFO* source, const ZGL_RECT* rect) {
  // A view cannot outlive its source: one of the buffer this image owns
  // changes nothing.
  if (source != nullptr && source == m_pImage && m_nOwnership == ownerOwn) return;
  // Made before the release, so the held record (a view's or a foreign
  // one) may be the source.
  ZGL_IMAGE_INFO* view = source ? zglCreateImageBufferView(source, rect, ZGL_IMAGE_CREATE_NO_CONVERT) : nullptr;
  Release();
  if (source == nullptr) return;
  Hold(view, ownerView);
}

ZGL_IMAGE_INFO* ZGLImage::CreateImage(uint32_t formatType, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                      uint32_t creationFlags) {
  Release();
  Hold(zglCreateImageBuffer(formatType, width, height, bitsPerPixel, creationFlags), ownerOwn);
  return m_pImage;
}

ZGL_IMAGE_INFO* ZGLImage::DuplicateImage(const ZGL_IMAGE_INFO* source, uint32_t creationFlags) {
  // Copied before the release: the source may be the held record.
  ZGL_IMAGE_INFO* copy = source ? zglDuplicateImageBuffer(source, creationFlags) : nullptr;
  Release();
  Hold(copy, ownerOwn);
  return m_pImage;
}

void ZGLImage::DeleteImage() { Release(); }

uint32_t ZGLImage::GetPixel(int32_t x, int32_t y) const {
  if (m_pImage == nullptr || x < 0 || y < 0 || x >= m_pImage->width || y >= m_pImage->height) return 0;
  return zglGetPixel(m_pImage, x, y);
}

int32_t ZGLImage::ReverseLineOrder() { return m_pImage ? zglFlipImageRows(m_pImage) : 1; }

int32_t ZGLImage::DrawToDC(platform::PixelImage* target, int32_t x, int32_t y, const ZGL_SIZE* size) const {
  return m_pImage ? zglDrawImageToDC(target, m_pImage, x, y, size, nullptr) : 1;
}

int32_t ZGLImage::FillImage(uint32_t pixel) { return m_pImage ? zglFillImageBuffer(m_pImage, pixel) : 1; }

int32_t ZGLImage::CopyImageFrom(const ZGL_IMAGE_INFO* source) {
  if (m_pImage == nullptr || source == nullptr) return 1;
  return zglConvertImageFormat(m_pImage, source, nullptr);
}

// --- ZRI stills ---

uintptr_t ZGLImage::DecodeInto(ZSLFileObject* record, const ZRIImageInfo& info, uint32_t flags,
                               LoadProgress progress, uintptr_t userValue) {
  ZGLImageDecoder decoder(this, progress, userValue);
  if (decoder.Initialize(info) != 0) return Message(kUnsupportedFormat);
  KolmoDecodeContext context;
  context.AttachFile(record);
  if (progress) progress(this, userValue, 0, 0);
  const int32_t result = decoder.DecodeImage(*m_pImage, &context, flags);
  context.AttachFile(nullptr);
  return result != 0 ? Message(kDecodeFailed) : 0;
}

uintptr_t ZGLImage::LoadImage(ZSLFileObject* file, LoadProgress progress, uintptr_t userValue) {
  Release();
  ZRIFile reader;
  if (file == nullptr || reader.Open(file, 3) != ZSL_SUCCESS) return Message(kCannotOpenFile);
  if (!(reader.m_dwReadFlags & ZRIFile::readImageInfo)) return Message(kNoImageData);
  const ZRIImageInfo& info = reader.m_imageInfo;
  if (!SizeAllowed(info.width, info.height, DepthFor(info.bitsPerPixel), RemainingBytes(&reader)))
    return Message(kDecodeFailed);
  const int32_t height = static_cast<int32_t>(std::llabs(static_cast<int64_t>(info.height)));
  Hold(zglCreateImageBuffer(info.formatType, info.width, height, DepthFor(info.bitsPerPixel), 0), ownerOwn);
  if (m_pImage == nullptr) return Message(kCannotMakeBuffer);
  m_pImage->key = info.colorClip;  // the transparent index SaveImage writes
  if (reader.m_dwReadFlags & ZRIFile::readPalette) CopyPalette(m_pImage, reader.m_palette, ZRIFile::kPaletteBytes);
  if (const uintptr_t failed = DecodeInto(&reader, info, 0, progress, userValue)) return failed;
  zglFlipImageRows(m_pImage);
  return 0;
}

uintptr_t ZGLImage::LoadPreviewImage(ZSLFileObject* file, int32_t maxWidth, int32_t maxHeight, uint32_t options,
                                     ZGL_SIZE* sizeOut, LoadProgress progress, uintptr_t userValue) {
  Release();
  ZRIFile reader;
  if (file == nullptr || reader.Open(file, 2) != ZSL_SUCCESS) return Message(kCannotReadHeader);
  if (!(reader.m_dwReadFlags & ZRIFile::readImageInfo)) return Message(kNoImageData);
  const int64_t fullW = reader.m_imageInfo.width;
  const int64_t fullH = std::llabs(static_cast<int64_t>(reader.m_imageInfo.height));
  if (sizeOut) *sizeOut = {reader.m_imageInfo.width, static_cast<int32_t>(fullH > INT32_MAX ? INT32_MAX : fullH)};
  ZRIImageInfo info = reader.m_imageInfo;
  const char* wanted = kZRITagImageFrame;
  if (maxWidth < fullW || maxHeight < fullH) {
    const ZRIImageInfo& p = reader.m_previewInfo;
    if ((reader.m_dwReadFlags & ZRIFile::readPreviewInfo) && p.width < fullW &&
        std::llabs(static_cast<int64_t>(p.height)) < fullH) {
      info = p;
      wanted = kZRITagPreview;
    } else if (!(options & previewAllowFull)) {
      return Message(kNoPreview);
    }
  }
  // The wanted record, palettes on the way read into the reader's table.
  for (;;) {
    if (reader.DescendFile(nullptr) != ZSL_SUCCESS) return Message(kFrameNotFound);
    const uint8_t* tag = reader.GetRecordTag();
    if (IsTag(tag, wanted)) break;
    if (IsTag(tag, kZRITagPalette)) {
      std::memset(reader.m_palette, 0, sizeof reader.m_palette);
      reader.Read(reader.m_palette, sizeof reader.m_palette);
    }
    reader.AscendFile();
  }
  const int32_t depth = DepthFor(info.bitsPerPixel);
  int64_t w = info.width;
  int64_t h = std::llabs(static_cast<int64_t>(info.height));
  uint32_t flags = 0x500;
  if (!(options & previewNoReduced) && info.transformation == Kolmo::kZRITransformLossless) {
    const uint32_t s = info.blockingDegree & 0x1F;
    const int64_t rw = s < 32 ? (w >> s) : 0, rh = s < 32 ? (h >> s) : 0;
    if (!(rw < maxWidth / 2.0 && rh < maxHeight / 2.0)) {
      w = rw;
      h = rh;
      flags = 0x1000;
    }
  }
  if (!SizeAllowed(static_cast<int32_t>(info.width), info.height, depth, RemainingBytes(&reader)) || w < 1 || h < 1)
    return Message(kDecodeFailed);
  Hold(zglCreateImageBuffer(info.formatType, static_cast<int32_t>(w), static_cast<int32_t>(h), depth, 0), ownerOwn);
  if (m_pImage == nullptr) return Message(kCannotMakeBuffer);
  m_pImage->key = info.colorClip;
  CopyPalette(m_pImage, reader.m_palette, ZRIFile::kPaletteBytes);
  if (const uintptr_t failed = DecodeInto(&reader, info, flags, progress, userValue)) return failed;

  if ((options & previewScaleToFit) && (maxWidth < m_pImage->width || maxHeight < m_pImage->height)) {
    const double scale = std::fmin(static_cast<double>(maxWidth) / m_pImage->width,
                                   static_cast<double>(maxHeight) / m_pImage->height);
    const int32_t sw = static_cast<int32_t>(std::lround(m_pImage->width * scale));
    const int32_t sh = static_cast<int32_t>(std::lround(m_pImage->height * scale));
    const uint32_t format = (m_pImage->formatFlags & ZGL_IMAGE_COLOR_MODEL_MASK) |
                            ((m_pImage->formatFlags & (ZGL_IMAGE_KEYED | ZGL_IMAGE_ALPHA)) ? ZGL_IMAGE_ALPHA : 0);
    if (sw > 0 && sh > 0) {
      if (ZGL_IMAGE_INFO* scaled = zglCreateImageBuffer(format, sw, sh, 32, 0)) {
        // A failed draw keeps the decoded picture.
        if (ScaleThroughDrawEngine(scaled, m_pImage, static_cast<float>(scale))) {
          zglDeleteImageBuffer(m_pImage);
          m_pImage = scaled;
        } else {
          zglDeleteImageBuffer(scaled);
        }
      }
    }
  }
  zglFlipImageRows(m_pImage);
  return 0;
}

uintptr_t ZGLImage::SaveImage(ZSLFileObject* file) {
  if (m_pImage == nullptr) return 1;
  ZRIAnimationWriter writer;
  if (const ZSLResult r = writer.Open(file)) return r;
  ZRIImageInfo info{};
  info.version = 0x00020100;
  info.transformation = Kolmo::kZRITransformLossless;
  info.architecture = -1;
  info.formatType = m_pImage->formatFlags;
  info.width = m_pImage->width;
  info.height = m_pImage->height;
  info.bitsPerPixel = m_pImage->bitsPerPixel;
  info.colorClip = m_pImage->key;
  info.blockingDegree = 3;
  ZSLResult r = writer.BeginFileHeader(1);
  if (r == 0) r = writer.WriteImageInfo(info);
  if (r == 0) r = writer.EndFileHeader();
  if (r == 0) r = writer.BeginStream();
  if (r == 0 && (m_pImage->formatFlags & ZGL_IMAGE_PALETTED) && m_pImage->palette != nullptr)
    r = writer.WritePalette(m_pImage->palette, m_pImage->paletteCount);
  if (r == 0) {
    zglFlipImageRows(m_pImage);
    r = writer.WriteImageFrame(*m_pImage);
    zglFlipImageRows(m_pImage);
  }
  if (r == 0) r = writer.EndStream(0);
  writer.Close();
  return r;
}
