// Layout shared by the QMA sound encoder and decoder.
//
// Transforms: 5 lapped transform per channel, 0x105 with a rotation between
// the two channels, 0x03020000 lossless. Coders: -1 and -4 byte planes with
// the adaptive Huffman coder, -2 gamma codes, -16 the Kolmo range coder.
//
// A lossy transform of M = 2^d values carries one parameter set: a 32-bit
// band code word (bits 5k..5k+4 hold e_k + 15 for the bands k = 0..5, bits
// 30..31 the emphasis) and a 16-bit scale C. The weight table of M entries:
// w_0 below the first band centre M/128, a straight line between the centres
// M/128, 3M/128, 3M/64, 3M/32, 3M/16, 3M/8 and 3M/4 from one band's weight
// 2^(-e_k / 2) to the next (w_6 = 1), 1 from 3M/4 on; every entry at an
// index = 15 (mod 16) times (emphasis + 2) / 2; the last entry is C. A
// coefficient y is coded as round(w y / C) and restored as q C / w.
#pragma once
#include <cstdint>

#include "zsl/kolmo_arith_context.h"
#include "zsl/kolmo_huffman_context.h"

namespace Kolmo {

constexpr uint32_t kQMAVersion = 0x00020300;
constexpr uint32_t kQMATransformLapped = 5;
constexpr uint32_t kQMATransformStereo = 0x105;
constexpr uint32_t kQMATransformLossless = 0x03020000;
constexpr int32_t kQMACoderHuffman = -1;
constexpr int32_t kQMACoderGamma = -2;
constexpr int32_t kQMACoderPlanes = -4;
constexpr int32_t kQMACoderKolmo = -16;
constexpr uint32_t kQMAMinDegree = 8;
constexpr uint32_t kQMAMaxDegree = 12;
// The smallest transform with usable band boundaries (M / 128 >= 1 / 2).
constexpr uint32_t kQMAMinSubDegree = 6;
// Samples per channel in one record; the writer splits longer sound.
constexpr uint32_t kQMAMaxRecordSamples = 1u << 24;
constexpr int kQMABands = 7;

// Band centres (weight table boundaries) for M values.
void qmaBandCentres(uint32_t m, uint32_t centres[kQMABands]);
// The weight table of M entries for a code word (layout above), all but the
// last step: the caller puts the scale into the last entry.
void qmaBuildWeights(float* table, uint32_t m, uint32_t codeWord);

// Sign-adjusted high byte and low byte of a 16-bit value: the high byte is
// XORed with 0xFF when the low byte's bit 7 is set, so small negative values
// give small bytes in both planes.
inline uint8_t qmaHighPlane(int16_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  return static_cast<uint8_t>((u >> 8) ^ ((u & 0x80) ? 0xFF : 0));
}
inline uint8_t qmaLowPlane(int16_t v) { return static_cast<uint8_t>(v); }
inline int16_t qmaJoinPlanes(uint8_t high, uint8_t low) {
  return static_cast<int16_t>(static_cast<uint16_t>(low | ((high ^ ((low & 0x80) ? 0xFF : 0)) << 8)));
}

// The coding contexts bound to the bit stream of the current block: the
// codec keeps one set and rebinds it for every block.
class QMAHuffmanEncoder : public MGLHuffmanEncodeContext {
 public:
  QMAHuffmanEncoder() : MGLHuffmanEncodeContext(nullptr) {}
  void Bind(MGLEncodeBitStream* bits) { m_pBitStream = bits; }
};
class QMAKolmoEncoder : public MGLKolmoEncodeContext {
 public:
  QMAKolmoEncoder() : MGLKolmoEncodeContext(nullptr) {}
  void Bind(MGLEncodeBitStream* bits) { m_pBitStream = bits; }
  bool Prepared() const { return m_pModels != nullptr; }
};
class QMAHuffmanDecoder : public MGLHuffmanDecodeContext {
 public:
  QMAHuffmanDecoder() : MGLHuffmanDecodeContext(nullptr) {}
  void Bind(MGLDecodeBitStream* bits) { m_pBitStream = bits; }
};
class QMAKolmoDecoder : public MGLKolmoDecodeContext {
 public:
  QMAKolmoDecoder() : MGLKolmoDecodeContext(nullptr) {}
  void Bind(MGLDecodeBitStream* bits) { m_pBitStream = bits; }
  bool Prepared() const { return m_pModels != nullptr; }
};

}  // namespace Kolmo
