// PSD::File: reads through kolmo's parser into ZGLImage buffers and writes
// the old layer's layered files. Rules in psd_file.h.
#include "legacy/image/psd_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/mirelgl/mgl_image_object.h"
#include "simd/zgl_image_buffer.h"
#include "system/s_array.h"

namespace PSD {

// Reads layered PSD pictures through the parser into ZGLImage buffers, and writes new ones
// straight to a ZSLFileObject. Reading goes Open, then ReadLayerImage, where a pixel target lends
// the image's own buffer to the parser and the result is then adjusted for palette, opacity or
// grey. Writing must go Create, AddLayer for each layer, Finish: Create writes the header, palette
// and resources at once but keeps the merged picture in memory, because the layer section has to
// precede it in the file. Both directions share one object and one header, and starting either
// closes whatever was in progress.
ZSL_IMPLEMENT_NAMED_CLASS(File, "PSD::File")

const char* const File::kCannotReadHeader = "ファイルヘッダを読み込めませんでした。";
const char* const File::kSignatureMismatch = "ファイルシグネチャが一致しません。";
const char* const File::kReadFailed = "読み込みに失敗しました。";
const char* const File::kNoBaseImage = "ベース画像がありません";
const char* const File::kUnsupportedFormat = "対応していない画像フォーマットです";
const char* const File::kFileWriteFailed = "ファイルへの書き出しに失敗しました";
const char* const File::kNoLayerImage = "レイヤー画像がありません";
const char* const File::kLayerImageNotGiven = "レイヤー画像が指定されていません";
const char* const File::kBaseImageNotGiven = "ベース画像が指定されていません";
const char* const File::kNotReadyToWrite = "書き出しの準備が出来ていません";
const char* const File::kInvalidWriteState = "書き出し情報が不正です";
const char* const File::kWriteFailed = "書き出しに失敗しました";

namespace {

// Results travel as integers: 0 is success, anything else is the address of one of the static
// texts above, so a caller can cast it back and show it without freeing it.
uintptr_t Message(const char* text) { return reinterpret_cast<uintptr_t>(text); }

// Signature 4, version 2, reserved 6, channels 2, height 4, width 4, depth 2, mode 2: 26 bytes,
// read and written as one block.
constexpr uint32_t kHeaderSize = 26;
constexpr uint32_t kPaletteBytes = 768;  // R, G, B planes of 256
// The two resource blocks Create writes, byte for byte: 4 + 2 + 12 + 4 + 16 = 38 for the
// resolution and 4 + 2 + 20 + 4 + 4 = 34 for the altitude. Changing either block means changing
// this sum.
constexpr uint32_t kResourcesLength = 72;
constexpr uint16_t kResolutionId = 0x03ED;
constexpr uint16_t kAltitudeId = 0x0419;
constexpr uint32_t kFixed72 = 72u << 16;  // 72.0 in 16.16
constexpr uint32_t kAltitude = 30;
constexpr uint32_t kBlendingRangesLength = 40;
// The layer count is a signed 16-bit field (negative: the merged picture
// has alpha).
constexpr size_t kMaxLayers = 32767;

// The pixels the parser writes, in a ZGLImage's buffer.
class ZGLImagePixelTarget : public MirelGL::MGLImageObject {
 public:
  explicit ZGLImagePixelTarget(ZGLImage* image) : m_pImage(image) {}

  MirelGL::MGLImageObject* NewReference(const MirelGL::MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  // Only 32-bit and 8-bit buffers are accepted; any other depth returns 1, the failure value. An
  // 8-bit buffer is marked paletted or grey here, and ReadLayerImage later relies on that mark to
  // decide whether to load a palette.
  int32_t CreateBuffer(const MirelGL::MGLImageInfo& info, uint64_t, uint32_t, int64_t) override {
    uint32_t format;
    if (info.depth == 32) format = (info.format & MirelGL::formatFlagAlpha) ? ZGL_IMAGE_ALPHA | 1 : 1;
    else if (info.depth == 8) format = (info.format & MirelGL::formatFlagPalette) ? ZGL_IMAGE_PALETTED | 1 : 2;
    else return 1;
    ZGL_IMAGE_INFO* b = m_pImage->CreateImage(format, info.width, info.height, info.depth, 0);
    if (b == nullptr) return 1;
    zglFlipImageRows(b);  // row 0 the top, bottom-up in memory
    return 0;
  }
  uint64_t GetBufferFlags() override { return 0; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MirelGL::MGLImageRect*, uint32_t) override { return 1; }
  int32_t GetImageInfo(MirelGL::MGLImageInfo* info) override {
    const ZGL_IMAGE_INFO* b = m_pImage->GetInfo();
    if (b == nullptr) return 1;
    *info = MirelGL::MGLImageInfo{};
    // Paletted buffers are reported as grey too: both hold one byte per pixel, and the palette is
    // filled in separately after the parser is done.
    info->format = b->bitsPerPixel == 32 ? MirelGL::formatRGB : MirelGL::formatGray;
    info->depth = b->bitsPerPixel;
    info->width = b->width;
    info->height = b->height;
    info->pitchPixel = static_cast<int32_t>(b->bitsPerPixel / 8);
    info->pitchLine = b->pitch;
    return 0;
  }
  // Hands out the image's own memory, starting at row 0, so there is nothing to copy back in
  // UnlockBuffer. Only the whole picture can be locked; a request for a part gets null.
  void* LockBuffer(MirelGL::MGLImageInfo* info, int32_t, const MirelGL::MGLImageRect* rect) override {
    if (rect != nullptr || GetImageInfo(info) != 0) return nullptr;
    return m_pImage->GetInfo()->pixels;
  }
  int32_t UnlockBuffer(int32_t) override { return 0; }

 private:
  ZGLImage* m_pImage;
};

void Append(std::vector<uint8_t>& a, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  a.insert(a.end(), p, p + n);
}
// Keeps the low 16 bits of v, high byte first: 0x03ED is stored as 03 ED.
void Append16(std::vector<uint8_t>& a, uint32_t v) {
  uint8_t b[2];
  StoreBE16(b, uint16_t(v));
  Append(a, b, 2);
}
void Append32(std::vector<uint8_t>& a, uint32_t v) {
  uint8_t b[4];
  StoreBE32(b, v);
  Append(a, b, 4);
}

// The PackBits rows of one channel (byte `offset` of each pixel; byte 0
// when the pixel is smaller): compression 1, the row counts, the rows.
void EncodeChannel(const ZGL_IMAGE_INFO* image, uint32_t offset, std::vector<uint8_t>& out) {
  const uint32_t step = std::max<uint32_t>(image->bitsPerPixel / 8, 1);
  // A 24-bit pixel asked for byte 3 gives 24 < 32 and falls back to byte 0, so the read never
  // leaves the pixel.
  if (image->bitsPerPixel < 8 * (offset + 1)) offset = 0;
  // An index, not a pointer: the appends below may move the vector's memory. The row counts are
  // reserved first and filled in as each row's packed size becomes known.
  const size_t counts = out.size() + 2;
  Append16(out, 1);
  out.resize(out.size() + 2 * size_t(image->height));
  std::vector<uint8_t> row(size_t(image->width)), packed(2 * size_t(image->width) + 2);
  for (int32_t y = 0; y < image->height; ++y) {
    // The product is taken at pointer width, so a signed pitch and tall pictures both address the
    // right row.
    const uint8_t* p = image->pixels + static_cast<intptr_t>(image->pitch) * y + offset;
    for (int32_t x = 0; x < image->width; ++x, p += step) row[size_t(x)] = *p;
    const uint32_t n = EncodePackBits(packed.data(), uint32_t(packed.size()), row.data(), uint32_t(row.size()));
    StoreBE16(out.data() + counts + 2 * size_t(y), uint16_t(n));
    Append(out, packed.data(), n);
  }
}

// Write takes a 32-bit count, so large buffers go out in pieces of at most 1 GiB: 2.5 GiB takes
// three calls. A short write counts as failure, and zero bytes succeed without a call.
bool WriteAll(ZSLFileObject* file, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(n, 1u << 30));
    if (file->Write(p, chunk) != chunk) return false;
    p += chunk;
    n -= chunk;
  }
  return true;
}

bool Writable(const ZGL_IMAGE_INFO* image) {
  return image->width >= 1 && image->width <= maxSide && image->height >= 1 && image->height <= maxSide &&
         image->pixels != nullptr;
}

}  // namespace

File::~File() { Close(); }

// Returns the object to its initial state for either direction. The reader was opened on the
// adapter, so it is deleted first. The file objects are only forgotten, since they belong to the
// caller. Layers not yet passed to Finish are dropped without being written.
void File::Close() {
  delete m_pReader;
  m_pReader = nullptr;
  delete m_pAdapter;
  m_pAdapter = nullptr;
  m_pFile = nullptr;
  m_header = FILE_HEADER{};
  m_pOut = nullptr;
  m_layers.clear();
  m_nChannelBuffers = 0;
  m_merged.clear();
}

// --- reading ---

uintptr_t File::Open(ZSLFileObject* file) {
  Close();
  if (file == nullptr) return Message(kCannotReadHeader);
  const uint64_t start = file->GetLargePosition();
  if (file->Read(&m_header, kHeaderSize) != kHeaderSize) return Message(kCannotReadHeader);
  if (std::memcmp(m_header.signature, "8BPS", 4) != 0) return Message(kSignatureMismatch);
  // The parser reads the header again itself, so the file goes back to where it stood on entry,
  // which need not be position 0.
  if (file->SeekLarge(static_cast<int64_t>(start), 0) != start) return Message(kReadFailed);
  m_pAdapter = new SZSLFileInterface(file, false);
  m_pReader = new FileReader;
  // Colour layers of grey and indexed documents keep their colours.
  m_pReader->SetLayersByTheirChannels(true);
  if (m_pReader->Open(m_pAdapter) != 0) return Message(kReadFailed);
  // Set only once the parser has accepted the file; ReadLayerImage refuses to work while it is
  // null.
  m_pFile = file;
  return 0;
}

// The stored header stays in file byte order; this converts it for the caller. After Close every
// field reads as zero.
void File::GetHeader(HEADER* out) const {
  std::memcpy(out->signature, m_header.signature, 4);
  out->version = LoadBE16(m_header.version);
  std::memcpy(out->reserved, m_header.reserved, 6);
  out->channels = LoadBE16(m_header.channels);
  out->height = m_header.GetHeight();
  out->width = m_header.GetWidth();
  out->depth = LoadBE16(m_header.depth);
  out->mode = LoadBE16(m_header.mode);
}

uint32_t File::GetLayerCount() const { return m_pReader ? m_pReader->GetLayerCount() : 0; }

int32_t File::GetLayerInfo(LAYER_INFO* out, uint32_t index) const {
  return m_pReader && out ? m_pReader->GetLayerInfo(out, index) : 1;
}

int32_t File::ReadLayerImage(ZGLImage* image, int32_t index) {
  if (m_pReader == nullptr || m_pFile == nullptr || image == nullptr) return 1;
  ZGLImagePixelTarget target(image);
  // A negative index reaches the parser as 0xFFFFFFFF. It has no layer record, so the opacity and
  // grey adjustments further down are skipped for it.
  const uint32_t at = index < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(index);
  if (m_pReader->ReadLayerImage(&target, at) != 0) return 1;
  ZGL_IMAGE_INFO* b = image->GetInfo();
  if (b == nullptr) return 1;
  if (b->formatFlags & ZGL_IMAGE_PALETTED) {
    // Indexed documents: the colour-mode data holds the palette as planes.
    MSystem::SArray<uint8_t> data;
    m_pReader->GetColorModeData(data);
    // Shorter data leaves the palette as CreateImage made it.
    if (data.GetLength() >= kPaletteBytes) {
      const uint8_t* d = data.GetData();
      // Entry i gathers one byte from each plane into 0x00RRGGBB: entry 5 takes red from byte 5,
      // green from 261 and blue from 517.
      for (uint32_t i = 0; i < 256; ++i) b->palette[i] = uint32_t(d[i]) << 16 | uint32_t(d[256 + i]) << 8 | d[512 + i];
    }
    return 0;
  }
  LAYER_INFO info;
  const bool known = index >= 0 && m_pReader->GetLayerInfo(&info, at) == 0;
  if (known && b->bitsPerPixel == 32 && (b->formatFlags & ZGL_IMAGE_ALPHA)) {
    // Alpha comes from a transparency (-1) or mask (-2) channel. Without
    // one the fourth byte is an extra channel (the writer's own opaque
    // 32-bit layers store their unused byte as id 3): the layer is opaque.
    bool transparency = false;
    // The channel count comes from the file, so the loop is also bounded by the size of the table.
    // Ids are signed: FF FF reads as -1 and marks transparency.
    for (uint32_t k = 0; k < info.channelCount && k < maxLayerChannels; ++k)
      transparency = transparency || int16_t(LoadBE16(info.channels[k])) < 0;
    if (!transparency) {
      for (int32_t y = 0; y < b->height; ++y) {
        uint8_t* row = b->pixels + static_cast<intptr_t>(b->pitch) * y;
        for (int32_t x = 0; x < b->width; ++x) row[4 * x + 3] = 0xFF;
      }
      // Clears the alpha flag as well, so that users of the image treat it as plain colour.
      b->formatFlags = 1;
    }
  }
  const bool greyLayer = known && info.channelCount < 3;
  if (greyLayer && b->bitsPerPixel == 32) {
    // One- and two-channel layers are grey images; the parser spread the
    // level into all three colour bytes.
    const int32_t w = b->width, h = b->height;
    // The levels are copied out, and the size saved, before CreateImage below replaces the buffer
    // that b points into. Byte 0 of each pixel is enough because all three colour bytes are equal.
    std::vector<uint8_t> levels(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = b->pixels + static_cast<intptr_t>(b->pitch) * y;
      for (int32_t x = 0; x < w; ++x) levels[size_t(y) * size_t(w) + size_t(x)] = s[4 * x];
    }
    ZGL_IMAGE_INFO* grey = image->CreateImage(2, w, h, 8, 0);
    if (grey == nullptr) return 1;
    zglFlipImageRows(grey);
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(grey->pixels + static_cast<intptr_t>(grey->pitch) * y, levels.data() + size_t(y) * size_t(w),
                  size_t(w));
  }
  return 0;
}

// --- writing ---

uintptr_t File::Create(ZSLFileObject* file, const ZGL_IMAGE_INFO* base) {
  Close();
  if (base == nullptr) return Message(kNoBaseImage);
  m_pOut = file;
  uint32_t channels, mode;
  // Eight-bit pixels are indexed unless their colour model says grey (2), matching the formats
  // CreateBuffer assigns on reading.
  const bool indexed = base->bitsPerPixel == 8 && (base->formatFlags & ZGL_IMAGE_COLOR_MODEL_MASK) != 2;
  switch (base->bitsPerPixel) {
    case 8:
      channels = 1;
      mode = indexed ? modeIndexed : modeGrayscale;
      break;
    case 24:
      channels = 3;
      mode = modeRGB;
      break;
    case 32:
      // Without the alpha flag the fourth byte is left out of the merged picture, though AddLayer
      // still stores it as a channel of a layer.
      channels = (base->formatFlags & ZGL_IMAGE_ALPHA) ? 4 : 3;
      mode = modeRGB;
      break;
    default: return Message(kUnsupportedFormat);
  }
  if (!Writable(base) || file == nullptr) return Message(kUnsupportedFormat);
  FILE_HEADER& h = m_header;
  std::memcpy(h.signature, "8BPS", 4);
  StoreBE16(h.version, 1);
  StoreBE16(h.channels, uint16_t(channels));
  StoreBE32(h.height, uint32_t(base->height));
  StoreBE32(h.width, uint32_t(base->width));
  StoreBE16(h.depth, 8);
  StoreBE16(h.mode, uint16_t(mode));
  std::vector<uint8_t> head;
  Append(head, &h, kHeaderSize);
  // An indexed picture needs its palette, or readers see no colours.
  if (indexed) {
    Append32(head, kPaletteBytes);
    // Red, green, then blue, the plane order ReadLayerImage expects: plane 2 shifts by 16 and
    // yields red. Entries beyond the picture's palette become black, so 768 bytes are written
    // whatever its size.
    for (int plane = 2; plane >= 0; --plane)
      for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t e = base->palette && i < base->paletteCount ? base->palette[i] : 0;
        head.push_back(uint8_t(e >> (8 * plane)));
      }
  } else {
    Append32(head, 0);
  }
  Append32(head, kResourcesLength);
  Append(head, "8BIM", 4);
  Append16(head, kResolutionId);
  Append(head, "\x0AResolution", 12);  // Pascal name, its terminating zero pads to even
  Append32(head, 16);
  for (int i = 0; i < 2; ++i) {  // horizontal, then vertical
    Append32(head, kFixed72);
    Append16(head, 1);  // pixels per inch
    Append16(head, 2);  // shown in centimetres
  }
  Append(head, "8BIM", 4);
  Append16(head, kAltitudeId);
  // The literal is split because F is a hex digit and would otherwise be taken into the \x12
  // escape. Length byte, 18 letters and the terminating zero make 20.
  Append(head, "\x12" "FX Global Altitude", 20);
  Append32(head, 4);
  Append32(head, kAltitude);
  if (!WriteAll(file, head.data(), head.size())) return Message(kFileWriteFailed);
  return EncodeMergedImage(base);
}

// Builds the merged picture as one compression field, then the row counts of all channels, then
// the rows of all channels. Layers differ: there each channel carries its own field and counts.
// The channel count comes from m_header, so Create must fill that first.
uintptr_t File::EncodeMergedImage(const ZGL_IMAGE_INFO* image) {
  if (image == nullptr) return Message(kBaseImageNotGiven);
  const uint32_t channels = LoadBE16(m_header.channels);
  m_merged.clear();
  Append16(m_merged, 1);
  const size_t counts = m_merged.size();
  m_merged.resize(counts + 2 * size_t(channels) * size_t(image->height));
  std::vector<uint8_t> one;
  for (uint32_t c = 0; c < channels; ++c) {
    one.clear();
    // Pixels lie blue, green, red in memory while the file wants red first: channel 0 takes byte
    // 2, channel 2 byte 0, and alpha stays at byte 3.
    EncodeChannel(image, channels > 2 && c < 3 ? 2 - c : c, one);
    // One channel's counts and rows, without its compression field, in
    // their places of the merged layout.
    std::memcpy(m_merged.data() + counts + 2 * size_t(c) * size_t(image->height), one.data() + 2,
                2 * size_t(image->height));
    Append(m_merged, one.data() + 2 + 2 * size_t(image->height), one.size() - 2 - 2 * size_t(image->height));
  }
  return 0;
}

// Appends n channels to out and fills the matching six-byte entries, a 16-bit id and a 32-bit
// length each. With alpha and n = 4 the order is -1, 0, 1, 2 from bytes 3, 2, 1, 0, so
// transparency comes first. Opaque pixels use ids 0, 1, 2 from bytes 2, 1, 0.
uintptr_t File::EncodeLayerChannels(const ZGL_IMAGE_INFO* image, uint8_t (*entries)[6], uint32_t n,
                                    std::vector<uint8_t>& out) {
  if (image == nullptr) return Message(kLayerImageNotGiven);
  const bool alpha = (image->formatFlags & ZGL_IMAGE_ALPHA) != 0;
  for (uint32_t c = 0; c < n; ++c) {
    int32_t id;
    uint32_t offset;
    if (alpha) {
      if (c == 0) {
        id = -1;
        offset = n - 1;
      } else if (c <= 3) {
        id = int32_t(c) - 1;
        offset = 3 - c;
      } else {
        id = int32_t(c);
        offset = c - 1;
      }
    } else {
      id = int32_t(c);
      offset = c < 3 && n > 2 ? 2 - c : c;
    }
    const size_t before = out.size();
    EncodeChannel(image, offset, out);
    StoreBE16(entries[c], uint16_t(int16_t(id)));
    // The length includes the channel's two-byte compression field.
    StoreBE32(entries[c] + 2, uint32_t(out.size() - before));
  }
  return 0;
}

// Encodes the picture at once, so the caller need not keep it until Finish. Nothing is written to
// the file here. The layer sits at the top left corner, since top and left stay zero, and has its
// own size.
uintptr_t File::AddLayer(const ZGL_IMAGE_INFO* image) {
  if (image == nullptr) return Message(kNoLayerImage);
  if (m_pOut == nullptr) return Message(kNotReadyToWrite);
  if (m_layers.size() >= kMaxLayers) return Message(kInvalidWriteState);
  // The depths Create takes: 5-5-5 pixels have no bytes to split into channels.
  if (!Writable(image) || (image->bitsPerPixel != 8 && image->bitsPerPixel != 24 && image->bitsPerPixel != 32))
    return Message(kUnsupportedFormat);
  LAYER_ENTRY e = {};
  StoreBE32(e.bottom, uint32_t(image->height));
  StoreBE32(e.right, uint32_t(image->width));
  const uint32_t n = std::min<uint32_t>(image->bitsPerPixel / 8, maxLayerChannels);
  StoreBE16(e.channelCount, uint16_t(n));
  std::memcpy(e.blendSignature, "8BIM", 4);
  std::memcpy(e.blendKey, "norm", 4);
  e.opacity = 255;
  char name[32];
  const int length = std::snprintf(name, sizeof name, "Layer %u", unsigned(m_layers.size() + 1));
  const uint32_t nameLength = uint32_t(std::min(length, 255));
  // Counts what follows this field: mask length 4, ranges 4 + 40, name length 1, the name and a
  // zero, rounded up to even. "Layer 1" has 7 letters: 57 becomes 58. The padding at the end of
  // the record must agree with this.
  StoreBE32(e.extraLength, (nameLength + 51) & ~1u);
  Layer layer;
  // Must run before the record is assembled, because it fills in the channel entries copied below.
  if (uintptr_t r = EncodeLayerChannels(image, e.channels, n, layer.channels)) return r;
  std::vector<uint8_t>& a = layer.record;
  const uint8_t* fixed = reinterpret_cast<const uint8_t*>(&e);
  // The fixed part is copied in three pieces so that only the n channel entries in use are stored:
  // the rectangle and channel count (18 bytes), the entries, then blend signature to extra length
  // (16 bytes). A 24-bit "Layer 1" gives 18 + 18 + 16 + 58 = 110 bytes.
  Append(a, fixed, 18);
  Append(a, e.channels, 6 * size_t(n));
  Append(a, e.blendSignature, 16);
  Append32(a, 0);  // no mask
  Append32(a, kBlendingRangesLength);
  for (int i = 0; i < 10; ++i) Append32(a, 0x0000FFFF);
  a.push_back(uint8_t(nameLength));
  Append(a, name, nameLength);
  a.push_back(0);
  if ((nameLength + 50) % 2 != 0) a.push_back(0);
  m_layers.push_back(std::move(layer));
  ++m_nChannelBuffers;
  return 0;
}

// Writes the layer section and the merged picture behind what Create already wrote. Success or
// failure, the object then leaves the writing state, so a failed write cannot be retried without a
// new Create.
uintptr_t File::Finish() {
  if (m_pOut == nullptr) return Message(kNotReadyToWrite);
  if (m_layers.size() != m_nChannelBuffers) return Message(kInvalidWriteState);
  std::vector<uint8_t> section;
  // Summed in 64 bits so that the limit check sees the true size; the section's length field, a +
  // 4, must still fit in 32 bits.
  uint64_t a = 0;
  for (const Layer& l : m_layers) a += l.record.size() + l.channels.size();
  // The two bytes of the layer count, which is present only when there are layers.
  if (!m_layers.empty()) a += 2;
  if (a > 0xFFFFFFFFull - 4) return Message(kWriteFailed);
  bool ok;
  if (a != 0) {
    // The outer length covers the inner length field as well, hence the extra 4.
    Append32(section, uint32_t(a + 4));
    Append32(section, uint32_t(a));
    Append16(section, uint32_t(m_layers.size()));
    ok = WriteAll(m_pOut, section.data(), section.size());
    // All records come first, then all channel data in the same layer order; a reader finds each
    // layer's pixels only by adding up the lengths in the records.
    for (const Layer& l : m_layers) ok = ok && WriteAll(m_pOut, l.record.data(), l.record.size());
    for (const Layer& l : m_layers) ok = ok && WriteAll(m_pOut, l.channels.data(), l.channels.size());
  } else {
    // Without layers the section is a length of 8 followed by eight zero bytes: an empty layer
    // block and an empty mask block.
    Append32(section, 8);
    section.resize(section.size() + 8);
    ok = WriteAll(m_pOut, section.data(), section.size());
  }
  ok = ok && WriteAll(m_pOut, m_merged.data(), m_merged.size());
  // The write ends here: a second Finish would append the sections again.
  m_pOut = nullptr;
  m_layers.clear();
  m_nChannelBuffers = 0;
  m_merged.clear();
  return ok ? 0 : Message(kWriteFailed);
}

}  // namespace PSD
