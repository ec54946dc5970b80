// The per-pixel stages of the software paint buffer's image draws, on
// 32-bit working pixels (A in the top byte, the three colour channels
// below, in the target's colour type).
//
// Sources are treated as premultiplied: a source whose format says its
// colours are not multiplied by alpha goes through MGLPaintPremultiply
// first. A blend function (the top byte of the paint flags, 0x80 to 0x8A)
// replaces the default blend; with a transparency t it is applied to the
// source scaled by (256 - t) / 256 on all four channels, except Move,
// which has its own lerp. The default blend is chosen by whether the source
// has alpha and whether t is 0: opaque copy, opaque lerp, over, faded over.
#pragma once
#include <cstdint>

namespace MirelGL {

// B, G, R: s * (sA + 1) >> 8; alpha kept.
uint32_t MGLPaintPremultiply(uint32_t s);

// One pixel's draw: function is the flags' top byte (0 for the default
// blend), t the transparency 0..256, alpha whether the source has alpha.
class MGLPaintBlender;

// ---- Row stages of the paint buffer's pixel pipeline ----
//
// The state a paint call's stages read: never written while rows are
// painted, so parallel rows share it. Tables: opacity[i] = i * (256 - t) >> 8,
// transparency[i] = i * t >> 8.
struct MGLPaintStageState;
typedef void (*MGLPaintApplyRow)(const MGLPaintStageState& st, uint32_t* s, uint32_t n);
// d the target pixels, z the z values (null without z order), s the source.
typedef void (*MGLPaintBlendRow)(const MGLPaintStageState& st, uint32_t* d, float* z, const uint32_t* s, uint32_t n);

struct MGLPaintStageState {
  int32_t t = 0;           // transparency 0..256
  float zValue = 0.0f;     // z of the call
  uint32_t applyColor = 0; // colour parameter of the call
  bool zWrite = true;      // z-tested stages store zValue where they paint
  MGLPaintBlendRow function = nullptr;  // the function of the z-tested function stage
  uint8_t opacityTable[256] = {};
  uint8_t transparencyTable[256] = {};
  uint32_t palette[256] = {};

  void MakeTables();
};

// Blend function of the flags' top byte by its low four bits; null for the
// empty entries (7, 11..15), which fall back to the default blend.
MGLPaintBlendRow mglPaintFunctionRow(uint32_t index);
// Move with t != 0: opacity[s] + transparency[d] on all four channels.
void mglPaintMoveFadedRow(const MGLPaintStageState& st, uint32_t* d, float* z, const uint32_t* s, uint32_t n);
// Default blends.
void mglPaintCopyRow(const MGLPaintStageState& st, uint32_t* d, float* z, const uint32_t* s, uint32_t n);
void mglPaintLerpRow(const MGLPaintStageState& st, uint32_t* d, float* z, const uint32_t* s, uint32_t n);
void mglPaintOverRow(const MGLPaintStageState& st, uint32_t* d, float* z, const uint32_t* s, uint32_t n);
void mglPaintFadedOverRow(const MGLPaintStageState& st, uint32_t* d, float* z, const uint32_t* s, uint32_t n);
// Z order without a function: skips s = 0 and zValue > z; sA < 0xFE is
// blended over without storing z, else copied opaque and z stored.
void mglPaintZOverRow(const MGLPaintStageState& st, uint32_t* d, float* z, const uint32_t* s, uint32_t n);
// Z order with a function: where zValue <= z the function's result is
// written (and z stored); elsewhere the target stays.
void mglPaintZFunctionRow(const MGLPaintStageState& st, uint32_t* d, float* z, const uint32_t* s, uint32_t n);

// Apply function by bits 16-19 of the flags; null for the empty entries.
MGLPaintApplyRow mglPaintApplyRow(uint32_t index);
void mglPaintPaletteRow(const MGLPaintStageState& st, uint32_t* s, uint32_t n);
void mglPaintPremultiplyRow(const MGLPaintStageState& st, uint32_t* s, uint32_t n);
void mglPaintTransparencyRow(const MGLPaintStageState& st, uint32_t* s, uint32_t n);

class MGLPaintBlender {
 public:
  MGLPaintBlender(uint32_t function, int32_t t, bool alpha);
  uint32_t Blend(uint32_t d, uint32_t s) const;

 private:
  enum Kind { kCopy, kLerp, kOver, kFadedOver, kFunction };
  Kind m_kind;
  uint32_t m_function;
  int32_t m_t;
};

}  // namespace MirelGL
