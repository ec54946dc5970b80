#include "kolmo/psd_file_reader.h"

#include <cstring>

#include "zsl/zsl_codepage.h"

namespace PSD {

ZSL_IMPLEMENT_NAMED_CLASS(FileReader, "PSD::FileReader")
ZSL_IMPLEMENT_NAMED_CLASS(FileReadListener, "PSD::FileReadListener")
ZSL_IMPLEMENT_NAMED_CLASS(FileWriteListener, "PSD::FileWriteListener")

int32_t FileReadListener::OnReadProgress(uint32_t, uint32_t) { return 0; }
int32_t FileWriteListener::OnWriteLayer(uint32_t, uint32_t) { return 0; }
int32_t FileWriteListener::OnWriteMerged() { return 0; }

using MirelGL::MGLImageInfo;
using MirelGL::MGLImageObject;

namespace {

// Header channels of the merged picture: the format allows 1 to 56.
constexpr uint32_t kMaxMergedChannels = 56;
constexpr uint32_t kRecordHead = 18;                       // rectangle and channel count
constexpr uint32_t kRecordTail = 16;                       // blend signature to extra length
constexpr uint32_t kBlendOffset = offsetof(LAYER_ENTRY, blendSignature);

// Nothing to read is not a read: an empty record's buffer may be null.
bool ReadFull(MSystem::SFileInterface* file, void* buffer, uint32_t bytes) {
  return bytes == 0 || file->Read(buffer, bytes) == bytes;
}
bool ReadBE32(MSystem::SFileInterface* file, uint32_t* value) {
  uint8_t b[4];
  if (!ReadFull(file, b, 4)) return false;
  *value = LoadBE32(b);
  return true;
}

// The fewest bytes after the compression field that can describe rows of
// width samples: raw rows, or the row table and one run packet (2 bytes,
// at most 128 samples) for every 128 samples.
uint64_t LeastBytes(uint32_t compression, uint64_t rows, uint64_t width) {
  if (compression == 0) return rows * width;
  return rows * 2 + rows * ((width + 127) / 128) * 2;
}

// Pixel byte of a channel id in 32-bit pixels (blue, green, red, alpha).
uint32_t ByteOfChannel(int32_t id) { return id == 0 ? 2 : id == 1 ? 1 : id == 2 ? 0 : 3; }

// The image's pixels locked for writing, stepped by the image's own pixel
// size: an image class may keep a buffer other than the one asked for, and
// one whose pixels are smaller than bits is refused rather than overrun.
uint8_t* LockPixels(MGLImageObject* image, uint32_t bits, MGLImageInfo& info) {
  auto* pixels = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockReadWrite, nullptr));
  if (pixels && (info.pitchPixel <= 0 || uint32_t(info.pitchPixel) * 8 < bits)) {
    image->UnlockBuffer(MGLImageObject::lockReadWrite);
    return nullptr;
  }
  return pixels;
}

}  // namespace

// Where decoded rows go: row r of the run is plane r / rowsPerPlane, at
// line py + r % rowsPerPlane from column px; each plane is one pixel byte,
// copied or multiplied into it. Samples outside the image are dropped.
struct FileReader::Target {
  uint8_t* pixels = nullptr;
  int64_t pitchLine = 0;
  int32_t pitchPixel = 1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t px = 0;
  int32_t py = 0;
  uint32_t rowsPerPlane = 1;
  uint8_t planeByte[kMaxMergedChannels] = {};
  bool planeMultiply[kMaxMergedChannels] = {};
  bool planeDropped[kMaxMergedChannels] = {};

  // Where a whole row of n samples can be unpacked straight into the
  // pixels (a copied plane, the row inside the image); else null.
  uint8_t* DirectRow(uint32_t r, uint32_t n) const {
    uint32_t plane = r / rowsPerPlane;
    int64_t y = int64_t(py) + r % rowsPerPlane;
    if (planeMultiply[plane] || planeDropped[plane] || px != 0 || int64_t(n) > width || y < 0 || y >= height) return nullptr;
    return pixels + pitchLine * y + planeByte[plane];
  }

  void PutRow(uint32_t r, const uint8_t* row, uint32_t n) const {
    uint32_t plane = r / rowsPerPlane;
    int64_t y = int64_t(py) + r % rowsPerPlane;
    if (y < 0 || y >= height || planeDropped[plane]) return;
    int64_t x0 = px, first = 0;
    if (x0 < 0) first = -x0;
    int64_t last = int64_t(n);
    if (x0 + last > width) last = width - x0;
    if (first >= last) return;
    uint8_t* p = pixels + pitchLine * y + int64_t(pitchPixel) * (x0 + first) + planeByte[plane];
    if (planeMultiply[plane]) {
      for (int64_t i = first; i < last; ++i, p += pitchPixel) *p = uint8_t(*p * (row[i] + 1) / 256);
    } else {
      for (int64_t i = first; i < last; ++i, p += pitchPixel) *p = row[i];
    }
  }
};

namespace {

// PackBits into every step-th byte; the bytes written.
uint32_t DecodePackBitsStrided(uint8_t* destination, int32_t step, uint32_t d, const uint8_t* source, uint32_t s) {
  uint64_t i = 0, k = 0;
  uint8_t* out = destination;
  while (i < d && k + 2 <= s) {
    uint32_t h = source[k];
    uint64_t n;
    if (h >= 128) {
      n = 257 - h;
      if (n > d - i) n = d - i;
      uint8_t v = source[k + 1];
      for (uint64_t j = 0; j < n; ++j, out += step) *out = v;
      k += 2;
    } else {
      n = h + 1;
      if (n > d - i) n = d - i;
      if (n > s - k - 1) n = s - k - 1;
      const uint8_t* in = source + k + 1;
      for (uint64_t j = 0; j < n; ++j, out += step) *out = in[j];
      k += n + 1;
    }
    i += n;
  }
  return uint32_t(i);
}

// The colours of a merged picture whose first extra channel is its
// transparency (a negative layer count) are straight, or matted on white
// (colour x alpha + white x (1 - alpha)) as Photoshop composes them;
// ImageMagick reads every such picture so. They are taken as matted only
// when every partly transparent pixel can be (no colour below 255 - alpha),
// and the white is then taken out again.
void UnmatteWhite(uint8_t* pixels, int64_t pitchLine, int32_t pitchPixel, int32_t width, int32_t height) {
  bool partly = false;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = pixels + pitchLine * y;
    for (int32_t x = 0; x < width; ++x, p += pitchPixel) {
      const uint32_t a = p[3];
      if (a == 0 || a == 255) continue;
      if (p[0] < 255 - a || p[1] < 255 - a || p[2] < 255 - a) return;
      partly = true;
    }
  }
  if (!partly) return;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* p = pixels + pitchLine * y;
    for (int32_t x = 0; x < width; ++x, p += pitchPixel) {
      const uint32_t a = p[3];
      if (a == 0 || a == 255) continue;
      for (int k = 0; k < 3; ++k) p[k] = uint8_t(((p[k] - (255 - a)) * 255 + a / 2) / a);
    }
  }
}

// CMYK pixels (inverted inks in bytes 2, 1, 0, black in byte 3) to opaque
// RGB, as Pillow converts them: each colour is what its ink leaves of the
// black plane's light.
void InksToRGB(uint8_t* pixels, int64_t pitchLine, int32_t pitchPixel, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* p = pixels + pitchLine * y;
    for (int32_t x = 0; x < width; ++x, p += pitchPixel) {
      const uint32_t light = p[3];
      for (int k = 0; k < 3; ++k) {
        const uint32_t t = (255u - p[k]) * light + 128;
        p[k] = uint8_t(light - ((t + (t >> 8)) >> 8));
      }
      p[3] = 255;
    }
  }
}

}  // namespace

uint32_t DecodePackBits(uint8_t* destination, uint32_t d, const uint8_t* source, uint32_t s) {
  uint64_t i = 0, k = 0;
  while (i < d && k + 2 <= s) {
    uint32_t h = source[k];
    uint64_t n;
    if (h >= 128) {
      n = 257 - h;
      if (n > d - i) n = d - i;
      std::memset(destination + i, source[k + 1], n);
      k += 2;
    } else {
      n = h + 1;
      if (n > d - i) n = d - i;
      if (n > s - k - 1) n = s - k - 1;
      std::memcpy(destination + i, source + k + 1, n);
      k += n + 1;
    }
    i += n;
  }
  return uint32_t(i);
}

FileReader::~FileReader() { Close(); }

void FileReader::Close() {
  m_pFile = nullptr;
  m_header = FILE_HEADER{};
  m_colorModeData.FreeStorage();
  m_arrayLayer.RemoveAll();
  m_posChannelData = 0;
  m_posMergedData = 0;
  m_mergedAlpha = MergedAlpha::engine;
  m_bStraightMerged = false;
}

// Image resource blocks from start to end: whether one is the engine's mark
// of straight merged colours. Every block takes at least 12 bytes, so the
// walk ends; a block that is not one stops it.
bool FileReader::HasStraightMark(MSystem::SFileInterface* file, uint64_t start, uint64_t end) {
  uint64_t p = start;
  while (p + 12 <= end) {
    uint8_t head[7];
    if (file->Seek(int64_t(p), 0) != p || !ReadFull(file, head, 7) || std::memcmp(head, "8BIM", 4) != 0) return false;
    const uint32_t id = LoadBE16(head + 4);
    const uint64_t name = (1 + uint64_t(head[6]) + 1) & ~uint64_t(1);  // Pascal name padded to even
    uint8_t size[4];
    if (p + 6 + name + 4 > end || file->Seek(int64_t(p + 6 + name), 0) != p + 6 + name || !ReadFull(file, size, 4))
      return false;
    const uint64_t bytes = LoadBE32(size);
    const uint64_t data = p + 6 + name + 4;
    if (bytes > end - data) return false;
    if (id == mergedFormResource && bytes >= 8) {
      uint8_t mark[8];
      if (!ReadFull(file, mark, 8)) return false;
      if (LoadBE32(mark) == mergedFormSignature) return LoadBE32(mark + 4) == mergedFormStraight;
    }
    p = data + ((bytes + 1) & ~uint64_t(1));
  }
  return false;
}

// Mask data, blending ranges, name and tagged blocks; each taken only as far
// as the extra data reach.
void FileReader::ParseExtraData(Layer& layer, const uint8_t* data, uint32_t n) {
  uint64_t p = 0;
  if (n - p < 4) return;
  uint32_t maskLength = LoadBE32(data + p);
  p += 4;
  if (maskLength >= 16 && n - p >= 16) {
    for (int i = 0; i < 4; ++i) layer.mask[i] = int32_t(LoadBE32(data + p + 4 * i));
    layer.hasMask = true;
    if (maskLength >= 17 && n - p >= 17) layer.maskDefaultColor = data[p + 16];
    if (maskLength >= 18 && n - p >= 18) layer.maskFlags = data[p + 17];
  }
  p += maskLength;
  if (p > n || n - p < 4) return;
  p += 4 + uint64_t(LoadBE32(data + p));  // blending ranges
  if (p >= n) return;
  // Pascal name: length byte, text, padded to a multiple of 4.
  uint32_t nameLength = data[p];
  uint64_t available = n - p - 1;
  uint32_t take = nameLength < available ? nameLength : uint32_t(available);
  const char* text = reinterpret_cast<const char*>(data + p + 1);
  int32_t units = zslConvertSJISToWide(text, int32_t(take), nullptr, 0);
  char16_t* out = layer.name.GetBuffer(uint32_t(units) + 1);
  zslConvertSJISToWide(text, int32_t(take), out, units);
  layer.name.ReleaseBuffer(units);
  p += (1 + uint64_t(nameLength) + 3) & ~uint64_t(3);
  // Tagged blocks: "8BIM", key, length, data; the next follows directly.
  while (p <= n && n - p >= 12 && std::memcmp(data + p, "8BIM", 4) == 0) {
    uint32_t key = LoadBE32(data + p + 4);
    uint64_t length = LoadBE32(data + p + 8);
    if (length > n - p - 12) break;
    const uint8_t* block = data + p + 12;
    if (key == Key("luni") && length >= 4) {
      uint64_t count = LoadBE32(block);
      if (count > (length - 4) / 2) count = (length - 4) / 2;
      char16_t* wide = layer.name.GetBuffer(uint32_t(count) + 1);
      for (uint64_t i = 0; i < count; ++i) wide[i] = char16_t(LoadBE16(block + 4 + 2 * i));
      layer.name.ReleaseBuffer(int32_t(count));
    } else if (key == Key("lnsr") && length >= 4) {
      uint32_t kind = LoadBE32(block);
      if (kind == Key("bgnd")) layer.kind = layerBackground;
      if (kind == Key("lset")) layer.kind = layerGroup;
    } else if (key == Key("lsct")) {
      if (length < 12) {
        layer.kind = layerEndOfGroup;
      } else if (std::memcmp(block + 4, "8BIM", 4) == 0) {
        layer.kind = LoadBE32(block) == 3 ? layerEndOfGroup : layerGroup;
        layer.sectionBlend = LoadBE32(block + 8);
      }
    }
    p += 12 + length;
  }
}

int32_t FileReader::Open(MSystem::SFileInterface* file, FileReadListener*) {
  Close();
  if (!file) return 1;
  m_pFile = file;
  uint64_t fileLength = file->GetLength();
  if (!ReadFull(file, &m_header, sizeof(m_header)) || std::memcmp(m_header.signature, "8BPS", 4) != 0) return 1;

  uint32_t length;
  if (!ReadBE32(file, &length)) return 1;
  uint64_t position = file->GetPosition();
  if (length > fileLength || position > fileLength - length) return 1;
  if (length != 0 && !ReadFull(file, m_colorModeData.GetBuffer(length), length)) return 1;

  if (!ReadBE32(file, &length)) return 1;
  position = file->GetPosition() + length;
  m_bStraightMerged = HasStraightMark(file, file->GetPosition(), position < fileLength ? position : fileLength);
  if (file->Seek(int64_t(position), 0) != position) return 1;

  if (!ReadBE32(file, &length)) return 1;
  position = file->GetPosition();
  m_posMergedData = position + length;
  m_posChannelData = position;
  // Until a layer count says otherwise, the merged picture is the whole
  // document.
  m_mergedAlpha = MergedAlpha::alone;
  if (length == 0) return 0;
  // Records are read no further than the layer and mask section, nor the file.
  uint64_t sectionEnd = m_posMergedData < fileLength ? m_posMergedData : fileLength;

  // The layer information: its length (otherwise unused), then the count.
  // A section too short to hold the count, or layer information of fewer
  // than 2 bytes, has no records (a flattened document): its count field
  // is absent, and what follows belongs to other parts.
  uint32_t infoLength;
  if (length < 4 || !ReadBE32(file, &infoLength)) return length < 4 ? 0 : 1;
  if (infoLength < 2 || length < 6) return 0;
  uint8_t head[2];
  if (!ReadFull(file, head, 2)) return 1;
  int32_t count = int16_t(LoadBE16(head));
  m_mergedAlpha = count < 0 ? MergedAlpha::marked : MergedAlpha::engine;
  if (count < 0) count = -count;
  MSystem::SArray<uint8_t> extra;
  for (int32_t i = 0; i < count; ++i) {
    Layer* layer = new Layer;
    if (!layer) return 1;
    m_arrayLayer.Add(layer);
    LAYER_ENTRY& e = layer->entry;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&e);
    if (file->GetPosition() + kRecordHead > sectionEnd || !ReadFull(file, bytes, kRecordHead)) return 1;
    uint32_t channels = e.GetChannelCount();
    if (channels > maxLayerChannels) return 1;
    if (file->GetPosition() + 6 * channels + kRecordTail > sectionEnd ||
        !ReadFull(file, e.channels, 6 * channels) || !ReadFull(file, bytes + kBlendOffset, kRecordTail))
      return 1;
    int64_t width = int64_t(e.GetRight()) - e.GetLeft(), height = int64_t(e.GetBottom()) - e.GetTop();
    if (width < 0 || width > maxSide || height < 0 || height > maxSide) return 1;
    uint32_t n = e.GetExtraLength();
    if (n > sectionEnd - file->GetPosition()) return 1;
    if (!ReadFull(file, extra.GetBuffer(n), n)) return 1;
    ParseExtraData(*layer, extra.GetData(), n);
  }
  // Channel data follow the records in record order.
  uint64_t offset = file->GetPosition();
  m_posChannelData = offset;
  for (uint32_t i = 0; i < m_arrayLayer.GetLength(); ++i) {
    Layer* layer = m_arrayLayer[i];
    layer->dataOffset = offset;
    for (uint32_t c = 0; c < layer->entry.GetChannelCount(); ++c) offset += layer->entry.GetChannelLength(c);
  }
  return 0;
}

int32_t FileReader::GetLayerInfo(LAYER_INFO* info, uint32_t index) const {
  if (index >= m_arrayLayer.GetLength()) return 1;
  const Layer& layer = *m_arrayLayer[index];
  const LAYER_ENTRY& e = layer.entry;
  info->x = e.GetLeft();
  info->y = e.GetTop();
  info->width = int32_t(int64_t(e.GetRight()) - e.GetLeft());
  info->height = int32_t(int64_t(e.GetBottom()) - e.GetTop());
  if (layer.hasMask) {
    info->maskX = layer.mask[1];
    info->maskY = layer.mask[0];
    info->maskWidth = int32_t(int64_t(layer.mask[3]) - layer.mask[1]);
    info->maskHeight = int32_t(int64_t(layer.mask[2]) - layer.mask[0]);
  } else {
    info->maskX = info->x;
    info->maskY = info->y;
    info->maskWidth = info->width;
    info->maskHeight = info->height;
  }
  info->channelCount = e.GetChannelCount();
  std::memcpy(info->channels, e.channels, sizeof(info->channels));
  info->blendMode = LoadBE32(e.blendKey);
  info->transparency = 256 - e.opacity - (e.opacity >= 128 ? 1 : 0);
  info->flags = e.flags;
  info->maskFlags = layer.maskFlags;
  info->maskDefaultColor = layer.maskDefaultColor;
  info->kind = layer.kind;
  info->sectionBlend = layer.sectionBlend;
  info->name = layer.name;
  return 0;
}

int32_t FileReader::ReadRows(uint64_t position, uint64_t limit, uint32_t rows, uint32_t width, Target& target) {
  uint64_t fileLength = m_pFile->GetLength();
  if (position > fileLength) return 1;
  if (limit > fileLength - position) limit = fileLength - position;
  if (limit < 2 || m_pFile->Seek(int64_t(position), 0) != position) return 1;
  uint8_t head[2];
  if (!ReadFull(m_pFile, head, 2)) return 1;
  limit -= 2;
  uint32_t compression = LoadBE16(head);
  MSystem::SArray<uint8_t> row;
  uint8_t* line = row.GetBuffer(width ? width : 1);
  if (compression == 0) {
    if (uint64_t(rows) * width > limit) return 1;
    for (uint32_t r = 0; r < rows; ++r) {
      if (!ReadFull(m_pFile, line, width)) return 1;
      target.PutRow(r, line, width);
    }
    return 0;
  }
  if (compression != 1) return 1;
  uint64_t tableBytes = uint64_t(rows) * 2;
  if (tableBytes > limit || tableBytes > UINT32_MAX) return 1;
  MSystem::SArray<uint8_t> table, packed;
  if (!ReadFull(m_pFile, table.GetBuffer(uint32_t(tableBytes)), uint32_t(tableBytes))) return 1;
  uint64_t total = 0;
  for (uint32_t r = 0; r < rows; ++r) total += LoadBE16(table.GetData() + 2 * r);
  if (total > limit - tableBytes || total > UINT32_MAX) return 1;
  if (!ReadFull(m_pFile, packed.GetBuffer(uint32_t(total) + 1), uint32_t(total))) return 1;
  const uint8_t* source = packed.GetData();
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t n = LoadBE16(table.GetData() + 2 * r);
    // What the packets leave unwritten reads as 0.
    if (uint8_t* direct = target.DirectRow(r, width)) {
      uint32_t filled = DecodePackBitsStrided(direct, target.pitchPixel, width, source, n);
      for (uint8_t* p = direct + int64_t(filled) * target.pitchPixel; filled < width; ++filled, p += target.pitchPixel)
        *p = 0;
    } else {
      uint32_t filled = DecodePackBits(line, width, source, n);
      if (filled < width) std::memset(line + filled, 0, width - filled);
      target.PutRow(r, line, width);
    }
    source += n;
  }
  return 0;
}

bool FileReader::Describes(uint64_t position, uint64_t limit, uint64_t rows, uint64_t width) {
  uint64_t fileLength = m_pFile->GetLength();
  if (position > fileLength) return false;
  if (limit > fileLength - position) limit = fileLength - position;
  uint8_t head[2];
  if (limit < 2 || m_pFile->Seek(int64_t(position), 0) != position || !ReadFull(m_pFile, head, 2)) return false;
  uint32_t compression = LoadBE16(head);
  return compression <= 1 && LeastBytes(compression, rows, width) <= limit - 2;
}

int32_t FileReader::ReadLayerImage(MGLImageObject* image, uint32_t index, FileReadListener* listener) {
  if (!m_pFile) return 1;
  if (index == 0xFFFFFFFF) return ReadMergedImage(image, listener);
  if (index >= m_arrayLayer.GetLength() || !image) return 1;
  const Layer& layer = *m_arrayLayer[index];
  const LAYER_ENTRY& e = layer.entry;
  uint32_t c = e.GetChannelCount();
  uint32_t mode = m_header.GetMode(), depth = m_header.GetDepth();
  if (c == 0) return 1;
  // Samples are read as bytes: any other depth would misplace every row.
  if (depth != 8) return 1;
  // By its own channels, a grey or indexed document's layer is colour when
  // it has a second or third colour channel (the old layer's writer puts
  // colour layers there), so a grey layer with transparency and a mask
  // (three channels, one colour) stays grey.
  bool layerColour = c >= 3;
  if (layerColour && (mode == modeGrayscale || mode == modeIndexed)) {
    layerColour = false;
    for (uint32_t k = 0; k < c && m_bLayersByTheirChannels; ++k)
      layerColour = layerColour || e.GetChannelId(k) == 1 || e.GetChannelId(k) == 2;
  }
  bool indexed = mode == modeIndexed && !layerColour;
  uint32_t format, bits;
  if (layerColour) {
    bits = 32;
    format = c == 3 ? MirelGL::formatRGB
                    : MirelGL::formatRGB | MirelGL::formatFlagAlpha | MirelGL::formatFlagNoProductOfAlpha;
  } else if (indexed) {
    bits = 8;
    format = MirelGL::formatARGB | MirelGL::formatFlagPalette;
    c = 1;
  } else if (c == 1) {
    // A grey picture layer is opaque: grey as an image format would turn
    // into alpha = level when the layer is converted into colours.
    bits = 32;
    format = MirelGL::formatRGB;
  } else {
    bits = 32;
    format = MirelGL::formatRGB | MirelGL::formatFlagAlpha | MirelGL::formatFlagNoProductOfAlpha;
  }
  int32_t x = e.GetLeft(), y = e.GetTop();
  int32_t width = int32_t(int64_t(e.GetRight()) - x), height = int32_t(int64_t(e.GetBottom()) - y);
  // No picture is made that the channels' bytes cannot describe.
  uint64_t position = layer.dataOffset;
  for (uint32_t k = 0; k < c; ++k) {
    uint64_t rows = height, samples = width;
    if (e.GetChannelId(k) == -2 && layer.hasMask) {
      rows = uint64_t(int64_t(layer.mask[2]) - layer.mask[0]);
      samples = uint64_t(int64_t(layer.mask[3]) - layer.mask[1]);
    }
    if (!Describes(position, e.GetChannelLength(k), rows, samples)) return 1;
    position += e.GetChannelLength(k);
  }
  if (image->CreateImage(width, height, format, bits, 0, 1, 0) != 0) return 1;
  MGLImageInfo info;
  uint8_t* pixels = LockPixels(image, bits, info);
  if (!pixels) return 1;
  Target target;
  target.pixels = pixels;
  target.pitchLine = info.pitchLine;
  target.pitchPixel = info.pitchPixel;
  target.width = info.width < width ? info.width : width;
  target.height = info.height < height ? info.height : height;

  int32_t result = 0;
  bool otherSeen = false;
  uint64_t offset = layer.dataOffset;
  for (uint32_t k = 0; k < c && result == 0; ++k) {
    int32_t id = e.GetChannelId(k);
    uint64_t length = e.GetChannelLength(k);
    int64_t rx = 0, ry = 0, rw = width, rh = height;
    if (id == -2 && layer.hasMask) {
      rx = int64_t(layer.mask[1]) - x;
      ry = int64_t(layer.mask[0]) - y;
      rw = int64_t(layer.mask[3]) - layer.mask[1];
      rh = int64_t(layer.mask[2]) - layer.mask[0];
      if (rw < 0 || rw > maxSide || rh < 0 || rh > maxSide || rx < -maxSide || rx > maxSide || ry < -maxSide ||
          ry > maxSide)
        result = 1;
    }
    if (result == 0) {
      bool known = id == 0 || id == 1 || id == 2;
      target.px = int32_t(rx);
      target.py = int32_t(ry);
      target.rowsPerPlane = rh > 0 ? uint32_t(rh) : 1;
      target.planeByte[0] = uint8_t(bits == 32 ? ByteOfChannel(id) : 0);
      target.planeMultiply[0] = !known && otherSeen;
      if (!known) otherSeen = true;
      result = ReadRows(offset, length, uint32_t(rh), uint32_t(rw), target);
    }
    // Outside the mask the default colour 0 hides the layer.
    if (result == 0 && id == -2 && bits == 32 && layer.maskDefaultColor == 0) {
      for (int32_t py = 0; py < target.height; ++py) {
        for (int32_t px = 0; px < target.width; ++px) {
          if (px < rx || px >= rx + rw || py < ry || py >= ry + rh)
            pixels[target.pitchLine * py + int64_t(target.pitchPixel) * px + 3] = 0;
        }
      }
    }
    offset += length;
  }
  // Grey (and alpha): the grey level in all three colour bytes; a layer
  // of grey alone is opaque.
  if (result == 0 && bits == 32 && !layerColour) {
    for (int32_t py = 0; py < target.height; ++py) {
      uint8_t* p = pixels + target.pitchLine * py;
      for (int32_t px = 0; px < target.width; ++px, p += target.pitchPixel) {
        p[0] = p[1] = p[2];
        if (c == 1) p[3] = 255;
      }
    }
  }
  image->UnlockBuffer(MGLImageObject::lockReadWrite);
  return result;
}

int32_t FileReader::ReadMergedImage(MGLImageObject* image, FileReadListener*) {
  if (!m_pFile || !image) return 1;
  uint32_t c = m_header.GetChannels(), mode = m_header.GetMode(), depth = m_header.GetDepth();
  if (c == 0 || c > kMaxMergedChannels) return 1;
  if (depth != 8) return 1;
  if (mode == modeIndexed) c = 1;
  uint32_t format, bits;
  if (mode == modeGrayscale || mode == modeIndexed || c < 3) {
    bits = 8;
    format = mode == modeIndexed ? MirelGL::formatARGB | MirelGL::formatFlagPalette : MirelGL::formatGray;
  } else {
    bits = 32;
    // A file that marks its transparency (a negative layer count), or
    // holds nothing but the merged picture, or carries the engine's mark
    // of straight colours, has it straight, as other programs read it; the
    // engine's older files store the colours multiplied by alpha.
    format = c == 3 || mode == modeCMYK ? MirelGL::formatRGB
             : m_mergedAlpha != MergedAlpha::engine || m_bStraightMerged
                 ? MirelGL::formatRGB | MirelGL::formatFlagAlpha | MirelGL::formatFlagNoProductOfAlpha
                 : MirelGL::formatARGB;
  }
  int64_t width = m_header.GetWidth(), height = m_header.GetHeight();
  if (width > maxSide || height > maxSide) return 1;
  const bool cmyk = bits == 32 && mode == modeCMYK && c >= 4;
  if (!Describes(m_posMergedData, UINT64_MAX, uint64_t(height) * c, uint64_t(width))) return 1;
  if (image->CreateImage(int32_t(width), int32_t(height), format, bits, 0, 1, 0) != 0) return 1;
  MGLImageInfo info;
  uint8_t* pixels = LockPixels(image, bits, info);
  if (!pixels) return 1;
  Target target;
  target.pixels = pixels;
  target.pitchLine = info.pitchLine;
  target.pitchPixel = info.pitchPixel;
  target.width = info.width < width ? info.width : int32_t(width);
  target.height = info.height < height ? info.height : int32_t(height);
  target.rowsPerPlane = height > 0 ? uint32_t(height) : 1;
  for (uint32_t j = 0; j < c; ++j) {
    target.planeByte[j] = uint8_t(bits == 32 ? (j < 3 ? 2 - j : 3) : 0);
    target.planeMultiply[j] = bits == 32 ? j >= 4 : j >= 1;
    // A CMYK picture's extra channels are not its transparency.
    target.planeDropped[j] = cmyk && j >= 4;
  }
  int32_t result = ReadRows(m_posMergedData, UINT64_MAX, uint32_t(height) * c, uint32_t(width), target);
  if (result == 0 && cmyk) InksToRGB(pixels, info.pitchLine, target.pitchPixel, target.width, target.height);
  // Only a document with layers has a composed (matted) merged picture;
  // the engine's marked files hold it unmatted.
  if (result == 0 && (format & MirelGL::formatFlagNoProductOfAlpha) && m_mergedAlpha == MergedAlpha::marked &&
      !m_bStraightMerged)
    UnmatteWhite(pixels, info.pitchLine, target.pitchPixel, target.width, target.height);
  image->UnlockBuffer(MGLImageObject::lockReadWrite);
  return result;
}

}  // namespace PSD
