/*
 * Writes a layered PSD document with uncompressed pixels, front to back, into a seekable file the
 * caller supplies. The calls go in a fixed order: Create, AddLayer (or BeginLayerSet and
 * EndLayerSet) for each record, WriteLayerImages, WriteMergedImage. A record reaches the file as
 * it is added, but its pixels are read only in WriteLayerImages, so images must stay valid until
 * then. m_posSection marks ten placeholder bytes left by Create; the last two steps patch them
 * once the sizes are known, then seek back to the end.
 */
#include "kolmo/psd_file_writer.h"

#include <cstring>

#include "zsl/zsl_codepage.h"

namespace PSD {

ZSL_IMPLEMENT_NAMED_CLASS(FileWriter, "PSD::FileWriter")

using MirelGL::MGLImageInfo;
using MirelGL::MGLImageObject;

namespace {

// Bytes of extra data appended big-endian.
void Put(MSystem::SArray<uint8_t>& a, const void* data, uint32_t n) {
  uint32_t at = a.GetLength();
  a.SetLength(at + n);
  std::memcpy(a.GetData() + at, data, n);
}
void Put32(MSystem::SArray<uint8_t>& a, uint32_t v) {
  uint8_t b[4];
  StoreBE32(b, v);
  Put(a, b, 4);
}
void Put16(MSystem::SArray<uint8_t>& a, uint16_t v) {
  uint8_t b[2];
  StoreBE16(b, v);
  Put(a, b, 2);
}
// The length counts only the bytes that follow it, so the caller must append exactly that many.
// Taking the key as an array of five chars lets only four-character literals compile.
void PutBlock(MSystem::SArray<uint8_t>& a, const char (&key)[5], uint32_t length) {
  Put(a, "8BIM", 4);
  Put(a, key, 4);
  Put32(a, length);
}

// A null text counts as empty, which lets a layer be added without a name.
uint32_t TextLength(const char16_t* text) {
  uint32_t n = 0;
  while (text && text[n]) ++n;
  return n;
}

}  // namespace

// Undoes multiplication by alpha, rounding to nearest: colour 64 at alpha 128 gives (16320 + 64) /
// 128 = 128. A colour larger than its alpha would pass 255 and is clamped; alpha 0 has no colour
// to recover and gives 0.
uint8_t StraightColour(uint32_t colour, uint32_t alpha) {
  if (alpha == 0) return 0;
  const uint32_t v = (colour * 255 + alpha / 2) / alpha;
  return uint8_t(v > 255 ? 255 : v);
}

// Returns the bytes written. Packets are never split: when the next one does not fit in capacity,
// encoding stops and the rest of the source is left out. Example: 5 5 5 7 8 becomes 254 5 (a run
// of three), then 1 7 8 (two literals).
uint32_t EncodePackBits(uint8_t* destination, uint32_t capacity, const uint8_t* source, uint32_t size) {
  uint32_t out = 0, i = 0;
  while (i < size) {
    uint32_t run = 1;
    while (i + run < size && run < 128 && source[i + run] == source[i]) ++run;
    if (run >= 2) {
      if (out + 2 > capacity) break;
      destination[out++] = uint8_t(257 - run);  // 1 - run as a signed byte
      destination[out++] = source[i];
      i += run;
      continue;
    }
    // Literals stop just before two equal bytes, so that the pair starts a run of its own. At most
    // 128 are taken, since the count is stored as n - 1 in 0..127.
    uint32_t n = 1;
    while (i + n < size && n < 128 && !(i + n + 1 < size && source[i + n] == source[i + n + 1])) ++n;
    if (out + 1 + n > capacity) break;
    destination[out++] = uint8_t(n - 1);
    std::memcpy(destination + out, source + i, n);
    out += n;
    i += n;
  }
  return out;
}

FileWriter::~FileWriter() = default;

// Splits the data into pieces of at most 1 GB, because each call's count is held in 32 bits. A
// short write is a failure; zero bytes succeed without touching the pointer.
bool FileWriter::Write(const void* data, uint64_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    uint32_t n = bytes > 0x40000000 ? 0x40000000 : uint32_t(bytes);
    if (m_pFile->Write(p, n) != n) return false;
    p += n;
    bytes -= n;
  }
  return true;
}

int32_t FileWriter::Create(const FILE_INFO& info, MSystem::SFileInterface* file, FileWriteListener*) {
  m_pFile = nullptr;
  m_arrayRecord.RemoveAll();
  if (!file) return 1;
  m_pFile = file;
  FILE_HEADER& h = m_header;
  h = FILE_HEADER{};
  std::memcpy(h.signature, "8BPS", 4);
  StoreBE16(h.version, 1);
  StoreBE16(h.channels, uint16_t(info.channels));
  StoreBE32(h.height, info.height);
  StoreBE32(h.width, info.width);
  StoreBE16(h.depth, uint16_t(info.depth));
  StoreBE16(h.mode, uint16_t(info.colorMode));
  uint8_t length[4];
  StoreBE32(length, info.colorModeDataLength);
  if (!Write(&h, sizeof(h)) || !Write(length, 4)) return 1;
  // A stated length without data is refused, since the length field already written would then
  // cover bytes that never come.
  if (info.colorModeDataLength != 0 && (!info.colorModeData || !Write(info.colorModeData, info.colorModeDataLength)))
    return 1;
  // Image resources: the one block that says the merged colours are
  // straight.
  uint8_t resources[24];
  // 20 is the size of the single block after this field: signature 4, id 2, name 2, data length 4
  // and data 8.
  StoreBE32(resources, 20);
  std::memcpy(resources + 4, "8BIM", 4);
  StoreBE16(resources + 8, mergedFormResource);
  StoreBE16(resources + 10, 0);  // empty Pascal name, padded to even
  StoreBE32(resources + 12, 8);
  StoreBE32(resources + 16, mergedFormSignature);
  StoreBE32(resources + 20, mergedFormStraight);
  if (!Write(resources, sizeof(resources))) return 1;
  static const uint8_t zeros[14] = {};
  // Ten bytes are reserved here: the length of the whole layer and mask section, the length of the
  // layer information, and the layer count.
  m_posSection = file->GetPosition();
  return Write(zeros, 4 + 4 + 2) ? 0 : 1;  // filled in by the last two steps
}

int32_t FileWriter::AddLayer(const char16_t* name, MGLImageObject* image, int32_t x, int32_t y, uint32_t blendKey,
                             uint32_t opacity, uint32_t clipping, uint32_t flags, uint32_t kind,
                             uint32_t sectionBlend) {
  // One more would not fit the section's count.
  if (!m_pFile || m_arrayRecord.GetLength() >= maxLayerRecords) return 1;
  int32_t width = 0, height = 0;
  // A record without an image keeps four channels and an empty rectangle, so each channel holds
  // nothing but its compression field.
  uint32_t n = 4;
  bool bgr = false;
  MGLImageInfo info;
  if (image) {
    if (image->GetImageInfo(&info) != 0) return 1;
    width = info.width;
    height = info.height;
    uint32_t c = (info.format & MirelGL::formatFlagAlpha) ? 4 : 3;
    // Never more channels than the pixel has bytes, as WriteLayerImages reads channel k from byte
    // k.
    n = c < info.depth / 8 ? c : info.depth / 8;
    bgr = (info.format & MirelGL::formatTypeMask) == MirelGL::formatBGR;
  }
  Record* record = new Record;
  if (!record) return 1;
  record->image = image;
  m_arrayRecord.Add(record);
  LAYER_ENTRY& e = record->entry;
  StoreBE32(e.top, uint32_t(y));
  StoreBE32(e.left, uint32_t(x));
  // Added in 64 bits so that a position near the 32-bit limit does not overflow a signed sum.
  StoreBE32(e.bottom, uint32_t(int64_t(y) + height));
  StoreBE32(e.right, uint32_t(int64_t(x) + width));
  StoreBE16(e.channelCount, uint16_t(n));
  // Channels are stored in the order of the pixel's bytes, and these ids tell the reader which
  // colour each one is; -1 is transparency.
  static const int16_t idsRGB[4] = {2, 1, 0, -1}, idsBGR[4] = {0, 1, 2, -1};
  // The 2 is the compression field in front of the rows: a 10 by 4 layer announces 42 bytes per
  // channel.
  uint64_t channelLength = uint64_t(width) * uint64_t(height) + 2;
  for (uint32_t k = 0; k < n; ++k) {
    StoreBE16(e.channels[k], uint16_t((bgr ? idsBGR : idsRGB)[k]));
    StoreBE32(e.channels[k] + 2, uint32_t(channelLength));
  }
  std::memcpy(e.blendSignature, "8BIM", 4);
  StoreBE32(e.blendKey, blendKey);
  e.opacity = uint8_t(opacity > 255 ? 255 : opacity);
  e.clipping = uint8_t(clipping);
  e.flags = uint8_t(flags);

  MSystem::SArray<uint8_t>& a = record->extra;
  Put32(a, 20);
  // Copies top, left, bottom and right in one go, relying on the four fields being adjacent and
  // already filled in. The mask rectangle thus equals the layer's.
  Put(a, e.top, 16);
  Put32(a, 0);  // default colour, flags, two zero bytes
  Put32(a, 40);
  for (int i = 0; i < 10; ++i) Put32(a, 0x0000FFFF);
  // Pascal name in Shift-JIS, at most 255 bytes, never ending inside a
  // double-byte character; the whole name goes into "luni".
  uint32_t units = TextLength(name);
  char sjis[256] = {};
  int32_t bytes = zslConvertWideToSJIS(name, int32_t(units), sjis, 255);
  // Only a full buffer can have been cut. The walk steps over whole characters: after 127
  // double-byte ones it stands at 254, and a lead byte there takes it to 256, past 255, so that
  // lone byte is dropped.
  if (bytes == 255) {
    int32_t i = 0;
    while (i < bytes) i += zslIsSJISLeadByte(uint8_t(sjis[i])) ? 2 : 1;
    if (i > bytes) bytes -= 1;
  }
  uint8_t nameLength = uint8_t(bytes);
  Put(a, &nameLength, 1);
  Put(a, sjis, uint32_t(bytes));
  static const uint8_t pad[4] = {};
  // Length byte and name together are padded to a multiple of four: a 5-byte name takes 6 bytes
  // and gets 2 more.
  Put(a, pad, (4 - (1 + bytes) % 4) % 4);
  PutBlock(a, "lspf", 4);
  Put32(a, 0);
  PutBlock(a, "luni", 4 + 2 * units);
  Put32(a, units);
  for (uint32_t i = 0; i < units; ++i) Put16(a, name[i]);
  PutBlock(a, "tsly", 4);
  static const uint8_t tslyOn[4] = {1, 0, 0, 0};
  Put(a, kind == layerEndOfGroup ? pad : tslyOn, 4);
  if (kind == layerGroup || kind == layerEndOfGroup) {
    PutBlock(a, "lsct", 12);
    // In "lsct", 1 is an open group and 3 the hidden divider that bounds it.
    Put32(a, kind == layerGroup ? 1 : 3);
    Put(a, "8BIM", 4);
    Put32(a, sectionBlend);
  }
  // Must follow the last append to the extra data, whose final size it records.
  StoreBE32(e.extraLength, a.GetLength());

  const uint8_t* fixed = reinterpret_cast<const uint8_t*>(&e);
  // The entry goes out in three pieces so that only the n channels in use are stored: rectangle
  // and count (18 bytes), the channels at 6 bytes each, then the blend signature up to the extra
  // length (16 bytes).
  if (!Write(fixed, 18) || !Write(e.channels, 6 * n) || !Write(e.blendSignature, 16) ||
      !Write(a.GetData(), a.GetLength()))
    return 1;
  return 0;
}

// The group's "pass" mode goes into the section data, while the record's own blend key stays
// "norm".
int32_t FileWriter::BeginLayerSet(const char16_t* name) {
  return AddLayer(name, nullptr, 0, 0, Key("norm"), 255, 0, 0, layerGroup, Key("pass"));
}

int32_t FileWriter::EndLayerSet(const char16_t* name) {
  return AddLayer(name, nullptr, 0, 0, Key("norm"), 255, 0, 0, layerEndOfGroup, Key("norm"));
}

// Writes the channels in the order of the records. The format stores no offsets, so a reader finds
// each channel by adding up the announced lengths, and every channel must come out at exactly its
// length.
int32_t FileWriter::WriteLayerImages(FileWriteListener*) {
  if (!m_pFile) return 1;
  int32_t result = 0;
  MSystem::SArray<uint8_t> line;
  static const uint8_t zeros[2] = {};
  for (uint32_t r = 0; r < m_arrayRecord.GetLength() && result == 0; ++r) {
    Record& record = *m_arrayRecord[r];
    const LAYER_ENTRY& e = record.entry;
    uint32_t n = e.GetChannelCount();
    uint32_t width = uint32_t(e.GetRight() - e.GetLeft()), height = uint32_t(e.GetBottom() - e.GetTop());
    MGLImageInfo info;
    uint8_t* pixels = nullptr;
    if (record.image) {
      pixels = static_cast<uint8_t*>(record.image->LockBuffer(&info, MGLImageObject::lockReadWrite, nullptr));
      // A lock of another size than announced is written as zeros too.
      if (pixels && (uint32_t(info.width) != width || uint32_t(info.height) != height)) {
        record.image->UnlockBuffer(MGLImageObject::lockReadWrite);
        pixels = nullptr;
      }
    }
    uint8_t* row = line.GetBuffer(width ? width : 1);
    for (uint32_t k = 0; k < n && result == 0; ++k) {
      if (!Write(zeros, 2)) result = 1;
      // Without pixels the channel still gets the bytes its entry announced.
      if (record.image && !pixels) std::memset(row, 0, width);
      for (uint32_t y = 0; y < height && result == 0 && record.image; ++y) {
        if (pixels) {
          const uint8_t* p = pixels + int64_t(info.pitchLine) * y + k;
          for (uint32_t x = 0; x < width; ++x, p += info.pitchPixel) row[x] = *p;
        }
        if (!Write(row, width)) result = 1;
      }
    }
    if (pixels) record.image->UnlockBuffer(MGLImageObject::lockReadWrite);
  }
  if (result != 0) return 1;
  uint64_t end = m_pFile->GetPosition();
  uint8_t head[6];
  // Counts from just after the length field itself, so the layer count is included. With
  // m_posSection at 100 and the end at 1000 it is 892.
  StoreBE32(head, uint32_t(end - m_posSection - 8));
  // A negative count tells other readers that the merged picture's first
  // extra channel is its transparency.
  const uint32_t records = m_arrayRecord.GetLength();
  const bool alpha = m_header.GetMode() == modeRGB && m_header.GetChannels() >= 4;
  // Three records with alpha give 0x10000 - 3 = 0xFFFD, which is -3 in 16 bits; zero records stay
  // 0 after the cast.
  StoreBE16(head + 4, uint16_t(alpha ? 0x10000 - records : records));
  // Skips the first four placeholder bytes, the outer length, which WriteMergedImage fills in.
  // Returning to the end matters because the next writes append there.
  if (m_pFile->Seek(int64_t(m_posSection + 4), 0) != m_posSection + 4 || !Write(head, 6) ||
      m_pFile->Seek(int64_t(end), 0) != end)
    return 1;
  uint8_t mask[18] = {};
  StoreBE32(mask, 14);
  mask[16] = 128;
  if (!Write(mask, sizeof(mask))) return 1;
  uint8_t patt[12];
  std::memcpy(patt, "8BIMPatt", 8);
  StoreBE32(patt + 8, 0);
  return Write(patt, sizeof(patt)) ? 0 : 1;
}

// Must come directly after WriteLayerImages: the position at entry is taken as the end of the
// layer and mask section. The image must match the size given to Create, and at most four channels
// are supported.
int32_t FileWriter::WriteMergedImage(MGLImageObject* image) {
  if (!m_pFile || !image) return 1;
  uint64_t start = m_pFile->GetPosition();
  MGLImageInfo info;
  uint8_t* pixels = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockReadWrite, nullptr));
  if (!pixels) return 1;
  uint32_t c = m_header.GetChannels();
  if (uint32_t(info.width) != m_header.GetWidth() || uint32_t(info.height) != m_header.GetHeight() || c > 4 ||
      c > info.depth / 8) {
    image->UnlockBuffer(MGLImageObject::lockReadWrite);
    return 1;
  }
  bool bgr = (info.format & MirelGL::formatTypeMask) == MirelGL::formatBGR;
  // Colours multiplied by alpha are divided out: the file holds them
  // straight, as other readers show them.
  const bool divide = c >= 4 && (info.format & MirelGL::formatFlagAlpha) &&
                      !(info.format & MirelGL::formatFlagNoProductOfAlpha);
  // Merged planes carry no ids and must come as red, green, blue, alpha, so here the bytes are
  // reordered, unlike in the layers.
  static const uint32_t mapRGB[4] = {2, 1, 0, 3}, mapBGR[4] = {0, 1, 2, 3};
  static const uint8_t zeros[2] = {};
  MSystem::SArray<uint8_t> line;
  uint8_t* row = line.GetBuffer(info.width ? uint32_t(info.width) : 1);
  // One compression field serves all the planes, where each layer channel has its own.
  int32_t result = Write(zeros, 2) ? 0 : 1;
  for (uint32_t i = 0; i < c && result == 0; ++i) {
    uint32_t m = (bgr ? mapBGR : mapRGB)[i];
    for (int32_t y = 0; y < info.height && result == 0; ++y) {
      const uint8_t* p = pixels + int64_t(info.pitchLine) * y + m;
      const uint8_t* alpha = pixels + int64_t(info.pitchLine) * y + 3;
      if (divide && i < 3) {
        for (int32_t x = 0; x < info.width; ++x, p += info.pitchPixel, alpha += info.pitchPixel)
          row[x] = StraightColour(*p, *alpha);
      } else {
        for (int32_t x = 0; x < info.width; ++x, p += info.pitchPixel) row[x] = *p;
      }
      if (!Write(row, uint32_t(info.width))) result = 1;
    }
  }
  image->UnlockBuffer(MGLImageObject::lockReadWrite);
  if (result != 0) return 1;
  uint64_t end = m_pFile->GetPosition();
  uint8_t length[4];
  // Covers everything from after this field to the start of the merged picture, including the
  // global mask and the "Patt" block.
  StoreBE32(length, uint32_t(start - m_posSection - 4));
  if (m_pFile->Seek(int64_t(m_posSection), 0) != m_posSection || !Write(length, 4) ||
      m_pFile->Seek(int64_t(end), 0) != end)
    return 1;
  return 0;
}

}  // namespace PSD
