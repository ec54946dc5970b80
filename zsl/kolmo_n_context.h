// Kolmo-N: general-purpose compression of byte streams on the Kolmo
// arithmetic coder, mixing a context tree of up to four levels with copies
// from a 64 KiB history.
//
// Shared state, kept identically by encoder and decoder:
//   history      the last 4 bytes, circular; historyIndex = slot of the next.
//   ring         the last 65,536 bytes; ringPosition = where the next goes.
//   occurrences  per byte value v: word 0 = next slot (0..255), words 1..256
//                = ring positions of the last 256 occurrences of v.
//   context area the root model, then 2,048 pool models used in order
//                (poolUsed of them). The sub-model entry k of a model is its
//                link for class k: count = how often the class followed,
//                symbol = pool index of the child model, -1 for none.
// Context walk: from the root, level i (0..3) follows the link keyed by the
// (i+1)-th most recent byte >> s(i), s = 1, 3, 4, 5, while links exist; the
// model reached (q) at depth d codes the next symbol. A byte q lacks is sent
// as the escape in q and the byte in the root, and then joins q with count
// 1. The escape in q (and in the root, when q is not the root) followed by a
// copy index f in the high-byte model starts a copy: f = 0 repeats the
// previous byte, f >= 1 copies from just after the f-th most recent
// occurrence of the previous byte; its length (0..255) follows in the
// zero-run model (f = 0) or the low-byte model. f = escape ends the stream.
// After a literal c coded in q, q's link counter for c >> s(d) grows; on
// reaching t(d), t = 1, 8, 16, 32, the first missing link along the next
// symbol's context (levels 0..d) gets a new pool model seeded from q (counts
// / 16, the escape with 1). A model never holds more than 257 entries.
//
// The original allocated the context area as one 32-bit block (3,221,040
// bytes for the decoder) with a table of 4-byte pool pointers; here the
// table holds 8-byte pointers and both sides share one layout.
#pragma once
#include <cstdint>

#include "zsl/kolmo_arith_context.h"

namespace Kolmo {

constexpr uint32_t KOLMO_N_POOL_MODELS = 2048;
constexpr uint32_t KOLMO_N_LEVELS = 4;
constexpr uint32_t KOLMO_N_RING = 0x10000;
constexpr uint32_t KOLMO_N_OCCURRENCES = 256;
constexpr uint32_t KOLMO_N_MAX_COPY = 255;
constexpr uint32_t KOLMO_N_FIND_COPIES = 1;  // option flag: look for copies of earlier occurrences
constexpr uint32_t KOLMO_N_FIND_RUNS = 2;    // option flag: look for runs of the previous byte

struct KolmoNContextArea {
  AdaptiveFrequencyModel* pool;
  uint32_t poolUsed;
  uint32_t spare[2];
  AdaptiveFrequencyModel root;
  AdaptiveFrequencyModel* poolTable[KOLMO_N_POOL_MODELS];
  AdaptiveFrequencyModel models[KOLMO_N_POOL_MODELS];
};

// The state both sides keep in step: history, ring, occurrence lists and
// the context tree.
class KolmoNState {
 public:
  KolmoNState() = default;
  ~KolmoNState();
  KolmoNState(const KolmoNState&) = delete;
  KolmoNState& operator=(const KolmoNState&) = delete;

  // Allocates what is missing and clears everything; false when out of
  // memory.
  bool Prepare(const KolmoMemory& memory);
  bool IsPrepared() const { return m_pArea != nullptr; }

  // Appends a produced or consumed byte.
  void Append(uint8_t b) {
    m_History[m_nHistoryIndex] = b;
    m_nHistoryIndex = (m_nHistoryIndex + 1) & 3;
    uint32_t* list = m_pOccurrences + b * (KOLMO_N_OCCURRENCES + 1);
    list[1 + list[0]] = m_nRingPosition;
    list[0] = (list[0] + 1) & 0xFF;
    m_pRing[m_nRingPosition] = b;
    m_nRingPosition = (m_nRingPosition + 1) & 0xFFFF;
  }
  // The deepest model of the context given by a history, and its depth.
  AdaptiveFrequencyModel* Walk(const uint8_t history[4], uint32_t historyIndex, uint32_t* depth) const;
  AdaptiveFrequencyModel* Walk(uint32_t* depth) const { return Walk(m_History, m_nHistoryIndex, depth); }
  // Grows the context tree after the literal c coded in q at depth d.
  void Grow(AdaptiveFrequencyModel* q, uint32_t depth, uint8_t c);

  AdaptiveFrequencyModel* Root() const { return &m_pArea->root; }
  uint32_t PoolUsed() const { return m_pArea->poolUsed; }
  uint8_t PreviousByte() const { return m_pRing[(m_nRingPosition - 1) & 0xFFFF]; }
  // The ring position of the f-th (1..256) most recent occurrence of b.
  uint32_t Occurrence(uint8_t b, uint32_t f) const {
    const uint32_t* list = m_pOccurrences + b * (KOLMO_N_OCCURRENCES + 1);
    return list[1 + ((list[0] - f) & 0xFF)];
  }

  uint8_t m_History[4] = {};
  uint32_t m_nHistoryIndex = 0;
  uint8_t* m_pRing = nullptr;
  uint32_t m_nRingPosition = 0;
  uint32_t* m_pOccurrences = nullptr;
  KolmoNContextArea* m_pArea = nullptr;
  const KolmoMemory* m_pMemory = &g_kolmoStubMemory;  // of the blocks above
};

class MGLKolmoNDecodeContext : public MGLKolmoDecodeContext {
  ZSL_DECLARE_CLASS(MGLKolmoNDecodeContext, MGLKolmoDecodeContext)
 public:
  explicit MGLKolmoNDecodeContext(MGLDecodeBitStream* bits) : MGLKolmoDecodeContext(bits) {}

  // 0, or 1 when out of memory (Read then delivers nothing).
  uint32_t PrepareToDecode();
  // Bytes delivered; fewer than n when the data ends or is damaged, 0 for
  // good once the end mark or damage was met.
  uint32_t DecodeSymbols(uint8_t* out, uint32_t n);

  uint32_t Read(void* buffer, uint32_t bytes) override {
    return DecodeSymbols(static_cast<uint8_t*>(buffer), bytes);
  }

  bool HasEnded() const { return m_bEnd != 0; }
  const KolmoNState& State() const { return m_State; }

 private:
  KolmoNState m_State;
  int32_t m_nCopyLeft = 0;
  int32_t m_nCopySource = -1;  // -1: repeat the byte before the copy
  uint8_t m_bEnd = 0;
};

class MGLKolmoNEncodeContext : public MGLKolmoEncodeContext {
  ZSL_DECLARE_CLASS(MGLKolmoNEncodeContext, MGLKolmoEncodeContext)
 public:
  explicit MGLKolmoNEncodeContext(MGLEncodeBitStream* bits) : MGLKolmoEncodeContext(bits) {}

  // 0, or 1 when out of memory. Sets the option flags to KOLMO_N_FIND_COPIES.
  uint32_t PrepareToEncode();
  uint32_t EncodeSymbols(const uint8_t* in, uint32_t n);
  // Codes the end of the stream.
  void EncodeEndMark();

  uint32_t Write(const void* data, uint32_t bytes) override {
    return EncodeSymbols(static_cast<const uint8_t*>(data), bytes);
  }

  // Which kinds of copies are searched for (KOLMO_N_FIND_*). Streams are
  // written with KOLMO_N_FIND_COPIES; the run search is a test seam.
  void SetOptionFlags(uint32_t flags) { m_nOptionFlags = flags; }
  const KolmoNState& State() const { return m_State; }

 private:
  // Codes the byte c as a literal in q (the escape and the root when q
  // lacks it) and grows the context tree.
  void EncodeLiteral(AdaptiveFrequencyModel* q, uint32_t depth, uint8_t c);
  // Bits the coming bytes would cost as literals; stops counting at limit.
  uint32_t LiteralCost(const uint8_t* bytes, uint32_t n, uint32_t limit) const;

  KolmoNState m_State;
  uint32_t m_nOptionFlags = KOLMO_N_FIND_COPIES;
};

}  // namespace Kolmo
