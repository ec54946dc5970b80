// Layered Photoshop documents (version 1, "8BPS"): the records shared by the
// reader and the writer.
//
// Layout handled (every number big-endian):
//   file header          26 bytes, FILE_HEADER
//   colour mode data     length (4) + bytes (the palette of indexed files)
//   image resources      length (4) + blocks "8BIM", id (2), Pascal name
//                        padded to even, length (4), data padded to even
//                        (the reader looks for the engine's merged-form
//                        block only; the writer writes that block alone)
//   layer and mask info  length (4), then
//     layer info         length (4), count (2, signed; |count| records),
//                        the records, then the channel data of every layer
//     global mask info   length (4) + bytes
//     tagged blocks      "8BIM", key, length, data
//   merged image data    compression (2), then every channel planar
// A layer record is the fixed part (LAYER_ENTRY, channel count at most 24),
// then "extra data": mask data, blending ranges, a Pascal name padded to 4
// and tagged blocks ("luni" wide name, "lnsr" kind, "lsct" group marker).
// Channel data are per layer and channel: compression (2), then raw rows
// (0) or a 2-byte count per row and the rows packed with PackBits (1).
//
// Records keep the bytes as stored; the accessors decode them. Sizes and
// file positions are 64-bit here even though the format's lengths are 32.
#pragma once
#include <cstdint>

#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace PSD {

inline uint16_t LoadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void StoreBE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
// A four-letter key as a number: "norm" is 0x6E6F726D.
constexpr uint32_t Key(const char (&k)[5]) {
  return (uint32_t(uint8_t(k[0])) << 24) | (uint32_t(uint8_t(k[1])) << 16) | (uint32_t(uint8_t(k[2])) << 8) |
         uint8_t(k[3]);
}

// Colour modes of the header.
constexpr uint16_t modeGrayscale = 1;
constexpr uint16_t modeIndexed = 2;
constexpr uint16_t modeRGB = 3;
// Ink planes stored inverted (255: no ink); the merged picture is read as
// RGB through its black plane.
constexpr uint16_t modeCMYK = 4;

// Layer kinds.
constexpr uint32_t layerNormal = 0;
constexpr uint32_t layerBackground = 1;
constexpr uint32_t layerGroup = 2;
constexpr uint32_t layerEndOfGroup = 3;

// Layer records a document holds: the section counts them in a signed
// 16-bit field (its sign marks the merged picture's transparency).
constexpr uint32_t maxLayerRecords = 32767;

// The image resource by which the engine marks a merged picture whose
// colours are stored straight (not multiplied by its transparency), as
// other readers take them: id, then 8 bytes of data, the signature and the
// form (1: straight). Files without it that have layer records and a count
// of 0 or more hold the colours multiplied by alpha (the engine's older
// files).
constexpr uint16_t mergedFormResource = 4052;
constexpr uint32_t mergedFormSignature = Key("Q4mf");
constexpr uint32_t mergedFormStraight = 1;

constexpr uint32_t maxLayerChannels = 24;
// Largest side of a layer or canvas (Photoshop's own limit for these files).
constexpr int64_t maxSide = 30000;

// 26 bytes as stored.
struct FILE_HEADER {
  uint8_t signature[4];
  uint8_t version[2];
  uint8_t reserved[6];
  uint8_t channels[2];
  uint8_t height[4];
  uint8_t width[4];
  uint8_t depth[2];
  uint8_t mode[2];

  uint32_t GetChannels() const { return LoadBE16(channels); }
  uint32_t GetHeight() const { return LoadBE32(height); }
  uint32_t GetWidth() const { return LoadBE32(width); }
  uint32_t GetDepth() const { return LoadBE16(depth); }
  uint32_t GetMode() const { return LoadBE16(mode); }
};
static_assert(sizeof(FILE_HEADER) == 26, "the stored header");

// The fixed part of a layer record as stored: rectangle and channel count
// (18 bytes), 24 channel entries of 6, then the 16 bytes from the blend
// signature to the extra data length.
struct LAYER_ENTRY {
  uint8_t top[4];
  uint8_t left[4];
  uint8_t bottom[4];
  uint8_t right[4];
  uint8_t channelCount[2];
  uint8_t channels[maxLayerChannels][6];  // id (2, signed), data length (4)
  uint8_t blendSignature[4];
  uint8_t blendKey[4];
  uint8_t opacity;
  uint8_t clipping;
  uint8_t flags;
  uint8_t filler;
  uint8_t extraLength[4];

  int32_t GetTop() const { return int32_t(LoadBE32(top)); }
  int32_t GetLeft() const { return int32_t(LoadBE32(left)); }
  int32_t GetBottom() const { return int32_t(LoadBE32(bottom)); }
  int32_t GetRight() const { return int32_t(LoadBE32(right)); }
  uint32_t GetChannelCount() const { return LoadBE16(channelCount); }
  int16_t GetChannelId(uint32_t i) const { return int16_t(LoadBE16(channels[i])); }
  uint32_t GetChannelLength(uint32_t i) const { return LoadBE32(channels[i] + 2); }
  uint32_t GetExtraLength() const { return LoadBE32(extraLength); }
};
static_assert(sizeof(LAYER_ENTRY) == 18 + 144 + 16, "the stored fixed part");

// What GetLayerInfo returns.
struct LAYER_INFO {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t maskX = 0, maskY = 0, maskWidth = 0, maskHeight = 0;
  uint32_t channelCount = 0;
  uint8_t channels[maxLayerChannels][6] = {};  // as stored, big-endian
  uint32_t blendMode = 0;
  int32_t transparency = 0;  // 0 opaque to 256 invisible
  uint32_t flags = 0;        // bit 1 (2): hidden
  uint32_t maskFlags = 0;
  uint32_t maskDefaultColor = 0;
  uint32_t kind = layerNormal;
  uint32_t sectionBlend = 0;
  MSystem::SString name;
};

// Listener interfaces: the reader and the writer accept them and do not
// call them yet.
class FileReadListener : public ZSLObject {
  ZSL_DECLARE_CLASS(FileReadListener, ZSLObject)
 public:
  virtual int32_t OnReadProgress(uint32_t done, uint32_t total);  // 0
};

class FileWriteListener : public ZSLObject {
  ZSL_DECLARE_CLASS(FileWriteListener, ZSLObject)
 public:
  virtual int32_t OnWriteLayer(uint32_t index, uint32_t count);  // 0
  virtual int32_t OnWriteMerged();                               // 0
};

// Unpacks PackBits into destination (d bytes) from source (s bytes);
// returns the bytes written. A header byte 0x80 repeats its value 129
// times; no run goes past d.
uint32_t DecodePackBits(uint8_t* destination, uint32_t d, const uint8_t* source, uint32_t s);
// PackBits-encodes size bytes of source into destination (capacity
// bytes): runs of 2 to 128 equal bytes as (1 - length, value), other bytes
// in literal groups of up to 128 (a group ends before two equal
// neighbours) as (count - 1, bytes). The bytes written; encoding stops
// before a group that would pass the capacity. 2 x size is always enough.
uint32_t EncodePackBits(uint8_t* destination, uint32_t capacity, const uint8_t* source, uint32_t size);

}  // namespace PSD
