// Checks of a ZRI image information header and the quantities derived from it
// that size the decoder's and encoder's buffers; checks of the four header
// bytes of a lossless coded stream.
//
// Header fields that select the coding:
//   transformation 0x03020000 lossless; 1 lossy (8x8 DCT); 5 lossy (lapped).
//   architecture   -1 gamma runs, -4 adaptive Huffman, -16 arithmetic.
//   version        lossless only: 0x00020100 (gamma alone, see below) or
//                  0x00020200.
//   formatType     low 16 bits 1 or 3 (colour) or 2 (grey); 0x04000000 alpha.
//   samplingFlags  lossy only: 0x00040404 or 0x00040101.
//   blockingDegree lossless 1..8, lossy exactly 3.
// Channel count C: colour with more than 8 bits per pixel gives 3, or 4 with
// the alpha flag; otherwise 1.
// Every size is computed in 64 bits; sides are capped at mglImageMaxSide and
// a block row's samples at mglImageMaxBlockBytes, so the 32-bit fields below
// never wrap.
// Version 0x00020100 has no outside model for the Huffman and arithmetic
// coders' operation codes, so those headers are refused.
#pragma once
#include <cstdint>

#include "zsl/zri_records.h"

namespace Kolmo {

constexpr uint32_t kZRITransformLossless = 0x03020000;
constexpr uint32_t kZRITransformDCT = 0x00000001;
constexpr uint32_t kZRITransformLOT = 0x00000005;
constexpr int32_t kZRIArchitectureGamma = -1;
constexpr int32_t kZRIArchitectureHuffman = -4;
constexpr int32_t kZRIArchitectureArithmetic = -16;
constexpr uint32_t kZRIVersionLossless1 = 0x00020100;
constexpr uint32_t kZRIVersionLossless2 = 0x00020200;
constexpr uint32_t kZRIFormatAlphaFlag = 0x04000000;
constexpr uint32_t kZRISamplingFull = 0x00040404;
constexpr uint32_t kZRISamplingHalfChroma = 0x00040101;
constexpr uint32_t kZRIMaxBlockingDegree = 8;

struct ZRIImageLayout {
  bool lossless;
  uint32_t channels;          // C
  uint32_t blockEdge;         // B (8 for lossy)
  uint32_t blockArea;         // A
  uint32_t blockSamples;      // C x A (C x 64 for lossy)
  uint32_t blocksPerRow;      // lossy: macroblocks per row
  uint32_t blockRows;         // lossy: macroblock rows
  uint32_t blocksPerMacroblock;  // lossy only; 0 for lossless
  uint64_t blockCount;        // blocksPerRow x blockRows
};

// 0 and the layout filled, or 1 for a refused header.
int32_t zriCheckImageHeader(const ZRIImageInfo& header, ZRIImageLayout* layout);

struct ZRILosslessStreamHeader {
  uint8_t coderVersion;
  uint8_t streamFlags;
  uint8_t encodeFlags;
  uint8_t bitCount;
};

// 0 when the four bytes are accepted for this architecture, else 1.
int32_t zriCheckLosslessStreamHeader(const ZRILosslessStreamHeader& stream, int32_t architecture);

}  // namespace Kolmo
