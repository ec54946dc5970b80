/*
 * Codes bytes and 16-bit values, with runs of zeros, through adaptive arithmetic coding in a
 * decoder and an encoder that mirror each other step by step. PrepareToDecode or PrepareToEncode
 * comes first: it obtains and resets the models, and until it succeeds the block calls handle
 * nothing. The block calls pick a model by the value just coded and hand it to the index-level
 * calls, which narrow the registers and move bits. Both sides count an entry after coding it, so
 * their models stay equal. Registers and current model carry over between calls.
 */
#include "zsl/kolmo_arith_context.h"


namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLKolmoDecodeContext, "Kolmo::MGLKolmoDecodeContext")
ZSL_IMPLEMENT_NAMED_CLASS(MGLKolmoEncodeContext, "Kolmo::MGLKolmoEncodeContext")

namespace {

// A block that exists is kept and just reset, so preparing again needs no new allocation. The
// memory is cast without construction; Reset gives each model its starting state.
bool AllocateModels(AdaptiveFrequencyModel** models, const KolmoMemory* memory) {
  if (!*models)
    *models = static_cast<AdaptiveFrequencyModel*>(memory->allocate(KOLMO_ORDER1_MODELS * sizeof(AdaptiveFrequencyModel)));
  if (!*models) return false;
  for (uint32_t i = 0; i < KOLMO_ORDER1_MODELS; ++i) (*models)[i].Reset();
  return true;
}

// If this fails after AllocateModels succeeded, the order-1 models stay allocated. The prepare
// calls then leave m_pCurrentModel null, which is what stops the block calls.
bool AllocateExtra(KolmoExtraModels** extra, const KolmoMemory* memory) {
  if (!*extra) *extra = static_cast<KolmoExtraModels*>(memory->allocate(sizeof(KolmoExtraModels)));
  if (!*extra) return false;
  (*extra)->low.Reset();
  (*extra)->high.Reset();
  (*extra)->zeroRun.Reset();
  return true;
}

// Bounds the scans by the table size, so a wrong entryCount cannot lead outside entries.
inline uint32_t Entries(const AdaptiveFrequencyModel* m) {
  return m->entryCount < KOLMO_FREQUENCY_ENTRIES ? m->entryCount : KOLMO_FREQUENCY_ENTRIES;
}

}  // namespace

// --- decoding ---

MGLKolmoDecodeContext::~MGLKolmoDecodeContext() {
  // The blocks go back through the m_pMemory set at this moment, so it must be the one that
  // allocated them.
  m_pMemory->release(m_pModels);
  m_pMemory->release(m_pExtra);
}

bool MGLKolmoDecodeContext::AllocateExtraModels() { return AllocateExtra(&m_pExtra, m_pMemory); }

void MGLKolmoDecodeContext::ResetRegisters() {
  // These bits are read at once, so the input must be in place before preparing or restarting.
  m_nCode = m_pBitStream->GetNBits(32);
  m_nAugend = 0xFFFF;
  m_nZeroRunLeft = 0;
  m_nOverrun = 0;
}

uint32_t MGLKolmoDecodeContext::PrepareToDecode() {
  m_pCurrentModel = nullptr;
  if (!AllocateModels(&m_pModels, m_pMemory) || !AllocateExtra(&m_pExtra, m_pMemory)) return 1;
  m_pCurrentModel = &m_pModels[0];
  ResetRegisters();
  return 0;
}

void MGLKolmoDecodeContext::RestartDecoding() { ResetRegisters(); }

int32_t MGLKolmoDecodeContext::DecodeKolmoCodeIndex(AdaptiveFrequencyModel* model) {
  if (m_nOverrun >= KOLMO_OVERRUN_LIMIT) return -1;
  const uint32_t total = model->total, a = m_nAugend;
  // Both values are divisors below. The augend is 0 until the registers are first loaded.
  if (total == 0 || a == 0) return -1;
  // With counts 1, 1, 2 (total 4), A = 0xFFFF and C = 0x8000, x is 2 and the scan stops at index 2
  // with before = 2. C drops by 32768 to 0 and A becomes 32767, so one doubling to 65534 takes in
  // one bit. Rounding the subtracted part up matches the rounding down of x: x reaches S exactly
  // when C reaches S * A / T rounded up.
  uint32_t x = ((total * m_nCode) / a) & 0xFFFF;
  const uint32_t entries = Entries(model);
  uint32_t index = 0, before = 0, count;
  for (;; ++index) {
    if (index >= entries) return -1;  // past the last entry: damaged data
    count = model->entries[index].count;
    if (x < count) break;
    x -= count;
    before += count;
  }
  // A symbol that fails leaves C and A as they were before it.
  uint32_t code = m_nCode - (before * a + total - 1) / total;
  uint32_t augend = (count * a) / total;
  // An augend of 0 would never reach 0x8000, and the loop below would not end.
  if (augend == 0) return -1;
  while (augend < 0x8000) {
    augend <<= 1;
    int32_t bit = m_pBitStream->GetABit();
    // GetABit gives -1 for a 1 bit, so a result of 1 means that the data has run out.
    if (bit == 1) {
      bit = 0;
      if (++m_nOverrun >= KOLMO_OVERRUN_LIMIT) return -1;
    }
    code = (code << 1) | (bit != 0 ? 1u : 0u);
  }
  m_nCode = code & 0xFFFF;
  m_nAugend = augend;
  return static_cast<int32_t>(index);
}

// Success is reported apart from the symbol because the escape is negative too and would look like
// a failure in DecodeKolmoCode.
bool MGLKolmoDecodeContext::DecodeEntry(AdaptiveFrequencyModel* model, int32_t* symbol) {
  const int32_t index = DecodeKolmoCodeIndex(model);
  if (index < 0) return false;
  *symbol = model->entries[index].symbol;
  model->CountSymbol(static_cast<uint32_t>(index));
  return true;
}

int32_t MGLKolmoDecodeContext::DecodeKolmoCode(AdaptiveFrequencyModel* model) {
  int32_t symbol;
  return DecodeEntry(model, &symbol) ? symbol : -1;
}

uint32_t MGLKolmoDecodeContext::DecodeSymbols(uint8_t* out, uint32_t n) {
  if (!m_pCurrentModel || !m_pModels) return 0;
  // Zeros still owed from a run that did not fit into the previous call go out first. If n is 4
  // and a zero with run 10 comes first, 4 zeros are stored and 7 stay owed; a next call for 5
  // leaves 2.
  uint32_t count = n < m_nZeroRunLeft ? n : m_nZeroRunLeft;
  for (uint32_t i = 0; i < count; ++i) out[i] = 0;
  m_nZeroRunLeft -= count;
  while (count < n) {
    const int32_t c = DecodeKolmoCode(m_pCurrentModel);
    if (c < 0) break;
    out[count++] = static_cast<uint8_t>(c);
    if (c == 0) {
      const int32_t run = DecodeKolmoCode(&m_pExtra->zeroRun);
      // The zero itself is already stored and counted in the result, even though its run is lost.
      if (run < 0) break;
      const uint32_t owed = static_cast<uint32_t>(run);
      const uint32_t now = owed < n - count ? owed : n - count;
      for (uint32_t i = 0; i < now; ++i) out[count++] = 0;
      m_nZeroRunLeft = owed - now;
    }
    m_pCurrentModel = &m_pModels[c];
  }
  return count;
}

uint32_t MGLKolmoDecodeContext::DecodeSymbols(int16_t* out, uint32_t n) {
  if (!m_pCurrentModel || !m_pModels) return 0;
  uint32_t count = n < m_nZeroRunLeft ? n : m_nZeroRunLeft;
  for (uint32_t i = 0; i < count; ++i) out[i] = 0;
  m_nZeroRunLeft -= count;
  while (count < n) {
    int32_t c;
    if (!DecodeEntry(m_pCurrentModel, &c)) break;
    int16_t value;
    if (c >= 0) {
      // The cast restores the sign: symbol 0xFE gives -2, while the next model is still number
      // 254.
      value = static_cast<int8_t>(c);
      m_pCurrentModel = &m_pModels[c];
    } else {
      int32_t high, low;
      // High before low, as the encoder writes them. A failure in either one drops the whole value
      // and leaves the current model as it was.
      if (!DecodeEntry(&m_pExtra->high, &high) || high < 0) break;
      if (!DecodeEntry(&m_pExtra->low, &low) || low < 0) break;
      value = static_cast<int16_t>((static_cast<uint32_t>(high) << 8) | static_cast<uint32_t>(low));
      m_pCurrentModel = &m_pModels[256];
    }
    out[count++] = value;
    if (value == 0) {
      const int32_t run = DecodeKolmoCode(&m_pExtra->zeroRun);
      if (run < 0) break;
      const uint32_t owed = static_cast<uint32_t>(run);
      const uint32_t now = owed < n - count ? owed : n - count;
      for (uint32_t i = 0; i < now; ++i) out[count++] = 0;
      m_nZeroRunLeft = owed - now;
    }
  }
  return count;
}

// --- encoding ---

MGLKolmoEncodeContext::~MGLKolmoEncodeContext() {
  m_pMemory->release(m_pModels);
  m_pMemory->release(m_pExtra);
}

bool MGLKolmoEncodeContext::AllocateExtraModels() { return AllocateExtra(&m_pExtra, m_pMemory); }

void MGLKolmoEncodeContext::ResetRegisters() {
  m_nLow = 0;
  m_nAugend = 0xFFFF;
  m_nPendingWord = 0;
  m_nPendingBits = -1;
}

uint32_t MGLKolmoEncodeContext::PrepareToEncode() {
  m_pCurrentModel = nullptr;
  if (!AllocateModels(&m_pModels, m_pMemory) || !AllocateExtra(&m_pExtra, m_pMemory)) return 1;
  m_pCurrentModel = &m_pModels[0];
  ResetRegisters();
  return 0;
}

void MGLKolmoEncodeContext::OutOnes(uint32_t k) {
  while (k > 0) {
    // The constant holds 16 one bits at its top, so a piece cannot be longer.
    const uint32_t piece = k < 16 ? k : 16;
    m_pBitStream->OutNBits(0xFFFF0000u, piece);
    k -= piece;
  }
}

// Needs m_nPendingBits >= 0; the cast would turn -1 into a huge count.
void MGLKolmoEncodeContext::OutPendingBits() {
  m_pBitStream->OutNBits(0, 1);
  OutOnes(static_cast<uint32_t>(m_nPendingBits));
}

// The entry's count and the model's total must be nonzero, and count * A must reach the total, or
// the augend becomes 0 and the shift loop does not end.
void MGLKolmoEncodeContext::EncodeKolmoCodeIndex(AdaptiveFrequencyModel* model, uint32_t index, uint32_t cumulative) {
  const uint32_t total = model->total, a = m_nAugend;
  m_nLow += (cumulative * a + total - 1) / total;
  m_nAugend = (model->entries[index].count * a) / total;
  if (m_nLow & 0x10000) {
    m_nLow &= 0xFFFF;
    if (++m_nPendingWord & 0x10000) {
      // The carry turns the pending 0 and its 1s into a 1 and 0s; the last
      // 0 stays open to the next carry.
      m_nPendingWord &= 0xFFFF;
      m_pBitStream->OutNBits(0x80000000u, 1);
      // A pending 0111 (k = 3) becomes 1000: the 1 and two 0s are written and the last 0 stays
      // pending. With k = 0 the lone 0 became the written 1, so nothing is pending.
      if (m_nPendingBits <= 0) {
        m_nPendingBits = -1;
      } else {
        for (uint32_t k = static_cast<uint32_t>(m_nPendingBits) - 1; k > 0;) {
          const uint32_t piece = k < 16 ? k : 16;
          m_pBitStream->OutNBits(0, piece);
          k -= piece;
        }
        m_nPendingBits = 0;
      }
    }
  }
  while (m_nAugend < 0x8000) {
    m_nAugend <<= 1;
    const uint32_t out = (m_nPendingWord >> 15) & 1;
    m_nPendingWord = ((m_nPendingWord << 1) | ((m_nLow >> 15) & 1)) & 0xFFFF;
    m_nLow = (m_nLow << 1) & 0xFFFF;
    // A 1 could still be flipped by a later carry, so it is held back. A 0 would absorb that
    // carry, so the group before it can be written. W is 0 whenever nothing is pending, so the
    // first bit out is a 0 that opens a group.
    if (out) {
      ++m_nPendingBits;
    } else {
      if (m_nPendingBits >= 0) OutPendingBits();
      m_nPendingBits = 0;
    }
  }
  model->CountSymbol(index);
}

void MGLKolmoEncodeContext::EncodeKolmoCode(AdaptiveFrequencyModel* model, int32_t symbol) {
  const int16_t key = static_cast<int16_t>(symbol);
  const uint32_t entries = Entries(model);
  uint32_t before = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    if (model->entries[i].symbol == key) {
      EncodeKolmoCodeIndex(model, i, before);
      return;
    }
    before += model->entries[i].count;
  }
}

// The models and the current model stay as they are. Both sides move one bit per doubling, so
// RestartDecoding starts exactly at the next code if no flush has padded the stream between.
// Finishing with nothing coded still writes 32 zero bits.
uint32_t MGLKolmoEncodeContext::FinishKolmoCode() {
  if (m_nPendingBits >= 0) OutPendingBits();
  m_pBitStream->OutNBits(m_nPendingWord << 16, 16);
  m_pBitStream->OutNBits(m_nLow << 16, 16);
  ResetRegisters();
  return 0;
}

uint32_t MGLKolmoEncodeContext::Flush() {
  if (m_pModels || m_pExtra) FinishKolmoCode();
  return m_pBitStream->Flush();
}

// Returns n even if the output fails; the bit stream remembers that and Flush reports it. For 300
// zeros in one call, a zero with run 255 covers 256 of them and a zero with run 43 the other 44.
uint32_t MGLKolmoEncodeContext::EncodeSymbols(const uint8_t* in, uint32_t n) {
  if (!m_pCurrentModel || !m_pModels) return 0;
  uint32_t i = 0;
  while (i < n) {
    const uint8_t c = in[i++];
    EncodeKolmoCode(m_pCurrentModel, c);
    if (c == 0) {
      uint32_t run = 0;
      while (i < n && in[i] == 0 && run < KOLMO_RUN_LIMIT) ++run, ++i;
      EncodeKolmoCode(&m_pExtra->zeroRun, static_cast<int32_t>(run));
    }
    m_pCurrentModel = &m_pModels[c];
  }
  return n;
}

uint32_t MGLKolmoEncodeContext::EncodeSymbols(const int16_t* in, uint32_t n) {
  if (!m_pCurrentModel || !m_pModels) return 0;
  uint32_t i = 0;
  while (i < n) {
    const int16_t v = in[i++];
    if (v >= -128 && v <= 127) {
      const uint32_t symbol = static_cast<uint32_t>(v) & 0xFF;
      EncodeKolmoCode(m_pCurrentModel, static_cast<int32_t>(symbol));
      m_pCurrentModel = &m_pModels[symbol];
    } else {
      // For -300 the bits are 0xFED4, coded as the escape, then 254, then 212.
      const uint32_t bits = static_cast<uint16_t>(v);
      EncodeKolmoCode(m_pCurrentModel, KOLMO_FREQUENCY_ESCAPE);
      EncodeKolmoCode(&m_pExtra->high, static_cast<int32_t>(bits >> 8));
      EncodeKolmoCode(&m_pExtra->low, static_cast<int32_t>(bits & 0xFF));
      m_pCurrentModel = &m_pModels[256];
    }
    if (v == 0) {
      uint32_t run = 0;
      while (i < n && in[i] == 0 && run < KOLMO_RUN_LIMIT) ++run, ++i;
      EncodeKolmoCode(&m_pExtra->zeroRun, static_cast<int32_t>(run));
    }
  }
  return n;
}

}  // namespace Kolmo
