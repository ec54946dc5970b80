// ZGLMediaLoader's PSD side: layers composed with their blend modes (or a
// frame each), the merged picture, and the layered save.
//
// Composition: each layer is drawn at its place onto a document-size
// 32-bit frame (cleared: transparent) with straight alpha, its alpha
// scaled by the layer's opacity (L = 0 only) and its colour mixed by the
// blend mode that its key names in kBlendModes. The draw flags are the
// old draw engine's codes for the modes; the mode is their top byte.
#include <algorithm>
#include <cstring>

#include "legacy/image/psd_file.h"
#include "legacy/image/zgl_media_loader.h"
#include "simd/zgl_image_buffer.h"

namespace {

constexpr uint32_t kDrawNormal = 0x00880001;
constexpr uint64_t kTrustedFrameBytes = uint64_t(64) << 20;
constexpr uint64_t kBytesPerFileByte = 4096;

struct BlendMode {
  uint32_t key;
  uint32_t drawFlags;
};
// Layer blend keys and their draw flags; any other key draws normally.
constexpr BlendMode kBlendModes[] = {
    {PSD::Key("mul "), 0x82880001},
    {PSD::Key("scrn"), 0x80880001},
    {PSD::Key("div "), 0x83880001},
    {PSD::Key("hLit"), 0x81880001},
};

enum : uint32_t { mixScreen = 0x80, mixHardLight = 0x81, mixMultiply = 0x82, mixDodge = 0x83 };

uint32_t DrawFlagsOf(uint32_t key) {
  for (const BlendMode& m : kBlendModes)
    if (m.key == key) return m.drawFlags;
  return kDrawNormal;
}

// The mixed colour channel of backdrop b and source s.
int32_t Mix(uint32_t mode, int32_t b, int32_t s) {
  switch (mode) {
    case mixMultiply: return b * s / 255;
    case mixScreen: return 255 - (255 - b) * (255 - s) / 255;
    case mixDodge: return s >= 255 ? 255 : std::min(255, b * 255 / (255 - s));
    case mixHardLight: return s < 128 ? 2 * b * s / 255 : 255 - 2 * (255 - b) * (255 - s) / 255;
    default: return s;
  }
}

// A layer pixel as B, G, R, A words.
uint32_t SourcePixel(const ZGL_IMAGE_INFO* image, int32_t x, int32_t y) {
  const uint32_t v = zglGetPixel(image, x, y);
  if (image->bitsPerPixel == 32) return (image->formatFlags & ZGL_IMAGE_ALPHA) ? v : v | 0xFF000000u;
  if (image->palette && (image->formatFlags & ZGL_IMAGE_PALETTED))
    return (v < image->paletteCount ? image->palette[v] & 0xFFFFFF : 0) | 0xFF000000u;
  return (v & 0xFF) * 0x010101u | 0xFF000000u;
}

// Draws layer at (left, top) onto frame; opacity 0..256.
void DrawLayer(ZGL_IMAGE_INFO* frame, const ZGL_IMAGE_INFO* layer, int32_t left, int32_t top, uint32_t drawFlags,
               int32_t opacity) {
  const uint32_t mode = drawFlags >> 24;
  for (int32_t y = 0; y < layer->height; ++y) {
    const int64_t fy = int64_t(top) + y;
    if (fy < 0 || fy >= frame->height) continue;
    uint8_t* row = frame->pixels + static_cast<intptr_t>(frame->pitch) * fy;
    for (int32_t x = 0; x < layer->width; ++x) {
      const int64_t fx = int64_t(left) + x;
      if (fx < 0 || fx >= frame->width) continue;
      const uint32_t s = SourcePixel(layer, x, y);
      const int32_t as = int32_t(s >> 24) * opacity / 256;
      if (as == 0) continue;
      uint8_t* d = row + 4 * fx;
      const int32_t ab = d[3];
      const int32_t ao = as + ab * (255 - as) / 255;
      for (int c = 0; c < 3; ++c) {
        const int32_t cs = int32_t((s >> (8 * c)) & 0xFF), cb = d[c];
        const int32_t mixed = ((255 - ab) * cs + ab * Mix(mode, cb, cs)) / 255;
        d[c] = uint8_t(ao ? (mixed * as + cb * ab * (255 - as) / 255) / ao : 0);
      }
      d[3] = uint8_t(ao);
    }
  }
}

// A cleared document-size frame, bottom-up like every loaded image.
ZGL_IMAGE_INFO* MakeFrame(const ZGL_IMAGE_INFO* layer, int32_t width, int32_t height) {
  const uint32_t format = layer->bitsPerPixel == 32 ? layer->formatFlags : 1;
  ZGL_IMAGE_INFO* f = zglCreateImageBuffer(format, width, height, 32, 0);
  if (f) zglFlipImageRows(f);
  return f;
}

}  // namespace

uintptr_t ZGLMediaLoader::LoadPSD(ZSLFileObject* file, uint32_t format, uint32_t bits, int32_t frameLimit,
                                  uint32_t byteLimit) {
  PSD::File psd;
  if (uintptr_t r = psd.Open(file)) return r;
  DeleteAnimation();
  PSD::File::HEADER header;
  psd.GetHeader(&header);
  const int32_t width = int32_t(header.width), height = int32_t(header.height);
  uintptr_t result = 1;
  const uint32_t layers = psd.GetLayerCount();
  if (frameLimit != -1 && layers != 0) {
    // Frames are the document's size, which the file states: sides as the
    // format allows, and frames above 64 MiB together only for a file that
    // holds at least a byte per 4,096 of them (PackBits rows of a real
    // document hold far more), so a hand-cut header takes no large
    // allocation. The frames are counted before the first is made: each
    // layer, however small its record, costs a whole frame.
    if (header.width < 1 || header.width > PSD::maxSide || header.height < 1 || header.height > PSD::maxSide)
      return 1;
    const uint64_t frameBytes = uint64_t(header.width) * header.height * 4;
    // A frame's image bytes as the byte limit counts them (lines of 16-byte multiples).
    const uint64_t bufferBytes = ((uint64_t(header.width) * 4 + 15) & ~uint64_t(15)) * header.height;
    uint64_t frames = 1;
    if (frameLimit > 0) {
      frames = std::min<uint64_t>(layers, uint64_t(frameLimit));
      if (byteLimit != 0 && bufferBytes >= byteLimit) frames = 1;  // the first frame reaches the limit
    }
    const uint64_t allFrameBytes = frameBytes * frames;
    if (allFrameBytes > kTrustedFrameBytes && file->GetLargeLength() < allFrameBytes / kBytesPerFileByte) return 1;
    ZGL_IMAGE_INFO* composite = nullptr;
    // A signed limit: one below -1 admits no layer.
    for (uint32_t i = 0; i < layers && (frameLimit == 0 || int64_t(i) < frameLimit); ++i) {
      PSD::LAYER_INFO info;
      ZGLImage layer;
      if (psd.GetLayerInfo(&info, i) != 0 || psd.ReadLayerImage(&layer, int32_t(i)) != 0) {
        result = 1;
        break;
      }
      const ZGL_IMAGE_INFO* image = layer.GetInfo();
      if (frameLimit == 0) {
        if (composite == nullptr) {
          composite = MakeFrame(image, width, height);
          if (composite == nullptr) break;
          AddFrame(composite);
        }
        DrawLayer(composite, image, info.x, info.y, DrawFlagsOf(info.blendMode), 256 - info.transparency);
        result = 0;
        continue;
      }
      ZGL_IMAGE_INFO* frame = MakeFrame(image, width, height);
      if (frame == nullptr) {
        result = 1;
        break;
      }
      DrawLayer(frame, image, info.x, info.y, kDrawNormal, 256);
      AddFrame(frame);
      result = 0;
      const int64_t bytes = frame->imageBytes < 0 ? -int64_t(frame->imageBytes) : frame->imageBytes;
      if (byteLimit != 0 && bytes >= int64_t(byteLimit)) break;
    }
  } else {
    // The merged picture: one 8-bit channel, or three or more 8-bit ones.
    const uint32_t c = header.channels, d = header.depth;
    const bool readable = c == 0 ? false : c < 3 ? (c == 1 && d == 8) : d == 8;
    ZGLImage merged;
    if (readable && psd.ReadLayerImage(&merged, -1) == 0 && merged.GetInfo() != nullptr) {
      zglAddImageReference(merged.GetInfo());
      AddFrame(merged.GetInfo());
      result = 0;
    }
  }
  for (uint32_t i = 0; i < GetFrameCount(); ++i) AddStep(i);
  if (GetFrameCount() == 0) return 1;
  if (result != 0) {
    Rewind();
    return result;
  }
  return Finish(format, bits);
}

uintptr_t ZGLMediaLoader::SavePSD(ZSLFileObject* file) {
  const ZGL_IMAGE_INFO* shown = GetInfo();
  if (shown == nullptr || file == nullptr) return 1;
  PSD::File psd;
  if (psd.Create(file, shown) != 0) return 1;
  if ((shown->formatFlags & ZGL_IMAGE_ALPHA) || GetFrameCount() > 1) {
    for (uint32_t i = 0; i < GetFrameCount(); ++i)
      if (const ZGL_IMAGE_INFO* f = GetFrameImage(i))
        if (uintptr_t r = psd.AddLayer(f)) return r;
  }
  return psd.Finish();
}
