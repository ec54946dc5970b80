// The state of the old-layer image and movie decoder that its block and strip
// kernels read and write. kolmo/'s KolmoDecoder holds one and calls the
// kernels; the decoder allocates every buffer before it calls them.
//
// Block layout of the strip buffer: macroblocks at 1,024-byte steps, each 16
// rows of 64 bytes. With processor flag 2 or 8 in `layoutFlags` a row is four
// groups of 16 bytes, group g = {Y x 4, Cb x 4, Cr x 4, A x 4} for pixels
// 4g..4g+3; otherwise 16 pixels of {Y, Cb, Cr, A}. `layoutFlags` is sampled
// once per strip so that packers and restores agree on the layout.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int32_t KOLMO_TRANSFORM_DCT = 1;
constexpr int32_t KOLMO_TRANSFORM_LOT = 5;
constexpr uint32_t KOLMO_FORMAT_FULL_CHROMA = 0x40404;
constexpr uint32_t KOLMO_FORMAT_HALF_CHROMA = 0x40101;
constexpr uint32_t KOLMO_DECODE_FAST = 0x100;
constexpr uint32_t KOLMO_DECODE_DIFFERENCE = 2;
constexpr int32_t KOLMO_MACROBLOCK_BYTES = 1024;
constexpr int32_t KOLMO_MAX_BLOCKS = 16;

// One per 16 x 16 block of a difference frame.
struct KolmoMotionRecord {
  const uint8_t* rowA;  // current row of reference A, or null
  const uint8_t* rowB;
  int32_t halfPixelA;   // bit 0: half a pixel right; bit 1: half a line down
  int32_t halfPixelB;
};

struct KolmoDecoderState {
  int32_t transformKind = KOLMO_TRANSFORM_DCT;
  uint32_t formatCode = KOLMO_FORMAT_FULL_CHROMA;
  int32_t channelCount = 3;
  int32_t blockCount = 12;
  uint32_t decodeFlags = 0;
  uint32_t layoutFlags = 0;  // processor flags sampled for the current strip

  int32_t scan[64] = {};
  uint8_t baseQuantizers[2][64] = {};   // luma, chroma
  uint16_t dequantizers[2][64] = {};
  int16_t coefficients[KOLMO_MAX_BLOCKS + 1][64] = {};  // the last one is scratch
  int16_t* leftStates = nullptr;        // lapped transform, 64 values per block state
  uint8_t packed[KOLMO_MAX_BLOCKS][64] = {};

  uint8_t* strip = nullptr;             // strip buffer in block layout
  uint8_t* stripWrite = nullptr;        // write position

  // Destination of the current strip.
  uint8_t* destination = nullptr;
  ptrdiff_t destinationPitch = 0;
  int32_t destinationBytesPerPixel = 4;
  int32_t width = 0;
  int32_t lines = 0;
  uint8_t* lineBuffer = nullptr;        // width x 4 bytes
  uint8_t* convertBuffer = nullptr;     // one row of width x 4 bytes per line
  ptrdiff_t convertPitch = 0;
  int32_t convertStep = 4;
  KolmoMotionRecord* motion = nullptr;  // the row of records of the current strip
  ptrdiff_t referencePitchA = 0;
  ptrdiff_t referencePitchB = 0;

  // Lossless blocks: b x b samples per plane.
  int32_t losslessBlockSize = 0;
  int32_t samplesPerPlane = 0;
  int32_t samplesPerBlock = 0;
  uint8_t* blockBuffer = nullptr;
  const uint8_t* decodedSamples = nullptr;
  const int32_t* scanOrders[4] = {};
  uint8_t* leftCarry = nullptr;         // one byte per row
};

// Processor flags that select the grouped block layout and the SIMD paths.
inline bool KolmoGroupedLayout(const KolmoDecoderState& d) { return (d.layoutFlags & (0x02 | 0x08)) != 0; }
