// Run-length gamma coding of signed bytes or 16-bit values with many zeros.
//
// Gamma code (interleaved Elias gamma) of n >= 1: n = 1 is the bit 0; n with
// the binary form 1 b1 .. bk is the bit 1 and then the pairs (bi, fi), where
// fi = 1 for i < k and fk = 0. Its length is 2 * floor(log2 n) + 1 bits.
//
// Block format (one EncodeGammaCodes call): a kind bit (1 when the first
// value is non-zero; 0 for an empty block), then runs that alternate between
// zeros and non-zeros starting with that kind, each the gamma code of its
// length; every value of a non-zero run follows its length as a sign bit
// (1 = negative) and the gamma code of its magnitude. Only PrepareToDecode
// reads the kind bit, so the decoder is prepared again before each block.
#pragma once
#include <cstdint>

#include "zsl/kolmo_abstract_context.h"

namespace Kolmo {

class MGLGammaDecodeContext : public MGLAbstractDecodeContext {
  ZSL_DECLARE_CLASS(MGLGammaDecodeContext, MGLAbstractDecodeContext)
 public:
  explicit MGLGammaDecodeContext(MGLDecodeBitStream* bits) : MGLAbstractDecodeContext(bits) {}

  // Reads the kind bit of the block's first run (non-zero when no data is
  // left) and forgets the current run.
  void PrepareToDecode();
  // The next gamma-coded integer; 0 when the data ends inside the code.
  uint32_t GetGammaCode();
  // Values delivered; fewer than n only when the data ends.
  uint32_t DecodeGammaCodes(int8_t* out, uint32_t n);
  uint32_t DecodeGammaCodes(int16_t* out, uint32_t n);

  uint32_t Read(void* buffer, uint32_t bytes) override {
    return DecodeGammaCodes(static_cast<int8_t*>(buffer), bytes);
  }

  bool RunKind() const { return m_bRunKind != 0; }
  uint32_t RunLeft() const { return m_nRunLeft; }

 protected:
  uint8_t m_bRunKind = 0;   // non-zero while the current run holds non-zero values
  uint32_t m_nRunLeft = 0;  // values of the current run not yet delivered

 private:
  template <class T>
  uint32_t DecodeRuns(T* out, uint32_t n);
};

class MGLGammaEncodeContext : public MGLAbstractEncodeContext {
  ZSL_DECLARE_CLASS(MGLGammaEncodeContext, MGLAbstractEncodeContext)
 public:
  explicit MGLGammaEncodeContext(MGLEncodeBitStream* bits) : MGLAbstractEncodeContext(bits) {}

  // Writes the gamma code of n >= 1: 0, or 1 when the bit stream failed.
  uint32_t OutGammaCode(uint32_t n);
  // Values consumed: n, or the position reached at a failed write.
  uint32_t EncodeGammaCodes(const int8_t* in, uint32_t n);
  uint32_t EncodeGammaCodes(const int16_t* in, uint32_t n);

  uint32_t Write(const void* data, uint32_t bytes) override {
    return EncodeGammaCodes(static_cast<const int8_t*>(data), bytes);
  }

  // Length of the gamma code of n in bits; 1 for n = 0.
  static uint32_t GetGammaCodeLength(uint32_t n);
  // The exact number of bits EncodeGammaCodes writes for the block.
  static uint32_t EstimateGammaCodeBits(const int8_t* in, uint32_t n);
  static uint32_t EstimateGammaCodeBits(const int16_t* in, uint32_t n);

 private:
  template <class T>
  uint32_t EncodeRuns(const T* in, uint32_t n);
};

}  // namespace Kolmo
