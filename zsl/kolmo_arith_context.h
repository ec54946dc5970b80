// Kolmo coding: an adaptive arithmetic (range) coder with 16-bit registers
// over the frequency models, coding bytes of order 1 with zero runs, or
// 16-bit values.
//
// Coding an entry of a model with total T, the entry's count c and the
// counts S of the entries before it (32-bit unsigned arithmetic):
//   encoder  L += (S * A + T - 1) / T; A = c * A / T; a carry out of L's 16
//            bits goes into the pending word W, and one out of W into the
//            pending bits (a 0 followed by k 1 bits, or none);
//   decoder  x = (T * C / A) & 0xFFFF picks the entry whose count range
//            holds x; C -= (S * A + T - 1) / T; A = c * A / T;
//   both     while A < 0x8000 double A and shift one bit through: the
//            encoder's W:L pair shifts out at the top of W, the decoder's C
//            takes the next code bit (0 past the end of the data, counted;
//            256 such bits make every later decode fail).
// The encoder finishes with the pending bits, then W and L, 16 bits each; a
// coded stream therefore starts with 16 zero bits, which the decoder loads
// into C with the first 32.
//
// Byte block: each byte c is coded with the current model; a zero is
// followed by the number (0..255) of zeros after it within the call, coded
// with the zero-run model. The next current model is model c (0 after a
// run). 16-bit block: values in -128..127 are coded as their low byte, the
// next model being that byte's; others as the escape, then the high byte
// with the high-byte model and the low byte with the low-byte model, the
// next model being model 256. Zero values are followed by runs as bytes are.
//
// The order-1 models (257) are allocated as one block; the three extra
// models as another. (The original block held a table of 260 pointers in
// front of the models, 405,504 bytes; the pointers are dropped here since
// every one pointed at its own model.)
#pragma once
#include <cstdint>

#include "zsl/kolmo_abstract_context.h"
#include "zsl/kolmo_adaptive_model.h"

namespace Kolmo {

constexpr uint32_t KOLMO_ORDER1_MODELS = 257;     // one per byte, and model 256 after an escaped value
constexpr uint32_t KOLMO_OVERRUN_LIMIT = 256;     // zero bits past the end that end decoding
constexpr uint32_t KOLMO_RUN_LIMIT = 255;         // longest zero run one symbol codes

// The three models besides the order-1 ones. Kolmo-N gives them new roles.
struct KolmoExtraModels {
  AdaptiveFrequencyModel low;      // low byte of escaped values; Kolmo-N: match lengths
  AdaptiveFrequencyModel high;     // high byte of escaped values; Kolmo-N: copy index
  AdaptiveFrequencyModel zeroRun;  // zero runs; Kolmo-N: run lengths
};

class MGLKolmoDecodeContext : public MGLAbstractDecodeContext {
  ZSL_DECLARE_CLASS(MGLKolmoDecodeContext, MGLAbstractDecodeContext)
 public:
  explicit MGLKolmoDecodeContext(MGLDecodeBitStream* bits) : MGLAbstractDecodeContext(bits) {}
  ~MGLKolmoDecodeContext() override;

  // Allocates what is missing, resets every model and loads the registers;
  // 0, or 1 when out of memory (Read then delivers nothing).
  uint32_t PrepareToDecode();
  // Reloads the registers only; the models keep their statistics.
  void RestartDecoding();

  // The decoded entry's index (not yet counted), or -1 on damaged or
  // exhausted data.
  int32_t DecodeKolmoCodeIndex(AdaptiveFrequencyModel* model);
  // The decoded entry's symbol, counted; -1 on failure (and for the escape,
  // which the block forms never code).
  int32_t DecodeKolmoCode(AdaptiveFrequencyModel* model);

  uint32_t DecodeSymbols(uint8_t* out, uint32_t n);
  uint32_t DecodeSymbols(int16_t* out, uint32_t n);

  uint32_t Read(void* buffer, uint32_t bytes) override {
    return DecodeSymbols(static_cast<uint8_t*>(buffer), bytes);
  }

  uint32_t OverrunCount() const { return m_nOverrun; }
  // The models (null before the first preparation).
  AdaptiveFrequencyModel* OrderModel(uint32_t i) const { return m_pModels && i < KOLMO_ORDER1_MODELS ? &m_pModels[i] : nullptr; }
  KolmoExtraModels* ExtraModels() const { return m_pExtra; }

 protected:
  // Decodes an entry and counts it: true with its symbol, false on failure.
  bool DecodeEntry(AdaptiveFrequencyModel* model, int32_t* symbol);
  bool AllocateExtraModels();
  void ResetRegisters();

  uint32_t m_nCode = 0;        // C
  uint32_t m_nAugend = 0;      // A
  uint32_t m_nZeroRunLeft = 0;
  uint32_t m_nOverrun = 0;
  AdaptiveFrequencyModel* m_pModels = nullptr;  // KOLMO_ORDER1_MODELS
  KolmoExtraModels* m_pExtra = nullptr;
  AdaptiveFrequencyModel* m_pCurrentModel = nullptr;
};

class MGLKolmoEncodeContext : public MGLAbstractEncodeContext {
  ZSL_DECLARE_CLASS(MGLKolmoEncodeContext, MGLAbstractEncodeContext)
 public:
  explicit MGLKolmoEncodeContext(MGLEncodeBitStream* bits) : MGLAbstractEncodeContext(bits) {}
  ~MGLKolmoEncodeContext() override;

  // 0, or 1 when out of memory (Write then takes nothing).
  uint32_t PrepareToEncode();
  // Codes the entry (S = the counts before it) and counts it.
  void EncodeKolmoCodeIndex(AdaptiveFrequencyModel* model, uint32_t index, uint32_t cumulative);
  // Finds the symbol's entry and codes it; a symbol the model lacks codes
  // nothing.
  void EncodeKolmoCode(AdaptiveFrequencyModel* model, int32_t symbol);
  // Writes out what the registers still hold. Returns 0.
  uint32_t FinishKolmoCode();

  uint32_t EncodeSymbols(const uint8_t* in, uint32_t n);
  uint32_t EncodeSymbols(const int16_t* in, uint32_t n);

  uint32_t Write(const void* data, uint32_t bytes) override {
    return EncodeSymbols(static_cast<const uint8_t*>(data), bytes);
  }
  // Finishes the code, then flushes the bit stream; the latter's result.
  uint32_t Flush() override;

  AdaptiveFrequencyModel* OrderModel(uint32_t i) const { return m_pModels && i < KOLMO_ORDER1_MODELS ? &m_pModels[i] : nullptr; }
  KolmoExtraModels* ExtraModels() const { return m_pExtra; }

 protected:
  bool AllocateExtraModels();
  void ResetRegisters();
  // Writes the pending 0 and its k 1 bits.
  void OutPendingBits();
  void OutOnes(uint32_t k);

  uint32_t m_nLow = 0;          // L
  uint32_t m_nAugend = 0;       // A
  uint32_t m_nPendingWord = 0;  // W
  int32_t m_nPendingBits = -1;  // -1 none; k >= 0: a 0 and k 1 bits
  AdaptiveFrequencyModel* m_pModels = nullptr;
  KolmoExtraModels* m_pExtra = nullptr;
  AdaptiveFrequencyModel* m_pCurrentModel = nullptr;
};

}  // namespace Kolmo
