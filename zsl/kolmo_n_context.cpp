/*
 * Codes bytes with adaptive frequency models chosen by up to four preceding bytes, and repeated
 * stretches as copies from a ring of recent bytes. Walk finds the deepest model q for the history;
 * a byte is coded in q, or as q's escape and then in the root, after which Grow may add a model.
 * Escapes in both q and the root announce a copy or the end mark. Encoder and decoder must change
 * their KolmoNState and models in the same order, or the rest of the stream decodes wrongly.
 */
#include "zsl/kolmo_n_context.h"

#include <cstring>


namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLKolmoNDecodeContext, "MGLKolmoNDecodeContext")
ZSL_IMPLEMENT_NAMED_CLASS(MGLKolmoNEncodeContext, "Kolmo::MGLKolmoNEncodeContext")

namespace {

// Older bytes are keyed more coarsely: 0x41 gives key 0x20 at level 0 (shared with 0x40) but 2 at
// level 3.
constexpr uint32_t kShift[KOLMO_N_LEVELS] = {1, 3, 4, 5};      // key of level i: byte >> kShift[i]
constexpr uint32_t kGrowth[KOLMO_N_LEVELS] = {1, 8, 16, 32};   // link count that creates a child
constexpr uint32_t kOccurrenceWords = KOLMO_N_OCCURRENCES + 1;

template <class T>
bool AllocateOnce(T** block, size_t bytes, const KolmoMemory* memory) {
  if (!*block) *block = static_cast<T*>(memory->allocate(bytes));
  return *block != nullptr;
}

// Seeds a new pool model from its parent q: q's entries other than the
// escape whose count / 16 is non-zero, in q's order, with that count, then
// the escape with 1.
void SeedModel(AdaptiveFrequencyModel* model, const AdaptiveFrequencyModel* q) {
  const uint32_t entries = q->entryCount < KOLMO_FREQUENCY_ENTRIES ? q->entryCount : KOLMO_FREQUENCY_ENTRIES;
  uint32_t n = 0, total = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const AdaptiveFrequencyEntry e = q->entries[i];
    const uint16_t count = static_cast<uint16_t>(e.count / 16);
    if (e.symbol == KOLMO_FREQUENCY_ESCAPE || count == 0) continue;
    model->entries[n++] = {count, e.symbol};
    total += count;
  }
  // Without an escape, a symbol dropped above could not be coded in this model. Counts 40 and 15
  // plus an escape in q become 2 and escape 1, total 3.
  model->entries[n++] = {1, KOLMO_FREQUENCY_ESCAPE};
  model->entryCount = n;
  model->total = total + 1;
  for (AdaptiveFrequencyEntry& e : model->subModel) e = {0, -1};
}

}  // namespace

// --- shared state ---

KolmoNState::~KolmoNState() {
  m_pMemory->release(m_pRing);
  m_pMemory->release(m_pOccurrences);
  m_pMemory->release(m_pArea);
}

// On failure the blocks already obtained stay held, so a later call asks only for the rest. On
// success the root, history, ring and occurrences start over.
bool KolmoNState::Prepare(const KolmoMemory& memory) {
  // Blocks already held stay with the source they came from.
  if (!m_pArea && !m_pRing && !m_pOccurrences) m_pMemory = &memory;
  if (!AllocateOnce(&m_pArea, sizeof(KolmoNContextArea), m_pMemory) || !AllocateOnce(&m_pRing, KOLMO_N_RING, m_pMemory) ||
      !AllocateOnce(&m_pOccurrences, 256 * kOccurrenceWords * sizeof(uint32_t), m_pMemory))
    return false;
  KolmoNContextArea* area = m_pArea;
  area->pool = area->models;
  area->poolUsed = 0;
  area->spare[0] = area->spare[1] = 0;
  area->root.Reset();
  // The pool models keep their old contents: SeedModel fills one in when Grow takes it, and Walk
  // stops at links at or past poolUsed.
  for (uint32_t i = 0; i < KOLMO_N_POOL_MODELS; ++i) area->poolTable[i] = &area->models[i];
  std::memset(m_History, 0, sizeof m_History);
  m_nHistoryIndex = 0;
  std::memset(m_pRing, 0, KOLMO_N_RING);
  std::memset(m_pOccurrences, 0, 256 * kOccurrenceWords * sizeof(uint32_t));
  m_nRingPosition = 0;
  return true;
}

// Follows one link per preceding byte, newest first, until one is missing; depth is the number
// followed, 0 meaning the root. The index wraps: with historyIndex 0 the newest byte is
// history[3].
AdaptiveFrequencyModel* KolmoNState::Walk(const uint8_t history[4], uint32_t historyIndex, uint32_t* depth) const {
  AdaptiveFrequencyModel* model = &m_pArea->root;
  uint32_t d = 0;
  for (; d < KOLMO_N_LEVELS; ++d) {
    const uint32_t key = history[(historyIndex - 1 - d) & 3] >> kShift[d];
    const int32_t link = model->subModel[key].symbol;
    if (link < 0 || static_cast<uint32_t>(link) >= m_pArea->poolUsed) break;
    model = m_pArea->poolTable[link];
  }
  *depth = d;
  return model;
}

// Expects c already in the history, while q and depth come from the Walk made before c was
// appended. The path searched is therefore one level longer than q's: at depth 1 it is c, then the
// byte before c. Once the pool is full, no counter moves and no model is added.
void KolmoNState::Grow(AdaptiveFrequencyModel* q, uint32_t depth, uint8_t c) {
  KolmoNContextArea* area = m_pArea;
  if (area->poolUsed >= KOLMO_N_POOL_MODELS || depth >= KOLMO_N_LEVELS) return;
  AdaptiveFrequencyEntry& counter = q->subModel[c >> kShift[depth]];
  counter.count = static_cast<uint16_t>(counter.count + 1);
  // The count is not cleared: at depth 1 the 8th hit adds the first missing child, and the 9th can
  // add the next one along the path.
  if (counter.count < kGrowth[depth]) return;
  // The first missing link along the next symbol's context gets a child.
  AdaptiveFrequencyModel* model = &area->root;
  for (uint32_t level = 0; level <= depth; ++level) {
    const uint32_t key = m_History[(m_nHistoryIndex - 1 - level) & 3] >> kShift[level];
    const int32_t link = model->subModel[key].symbol;
    if (link < 0) {
      const uint32_t index = area->poolUsed++;
      SeedModel(area->poolTable[index], q);
      model->subModel[key].symbol = static_cast<int16_t>(index);
      return;
    }
    model = area->poolTable[link];
  }
}

// --- decoding ---

uint32_t MGLKolmoNDecodeContext::PrepareToDecode() {
  m_pCurrentModel = nullptr;
  if (!m_State.Prepare(*m_pMemory) || !AllocateExtraModels()) return 1;
  ResetRegisters();
  m_nCopyLeft = 0;
  m_nCopySource = -1;
  m_bEnd = 0;
  return 0;
}

// Returns fewer than n bytes when decoding stops early. A copy cut off by the end of out resumes
// in the next call through m_nCopyLeft and m_nCopySource.
uint32_t MGLKolmoNDecodeContext::DecodeSymbols(uint8_t* out, uint32_t n) {
  if (m_bEnd || !m_State.IsPrepared() || !m_pExtra) return 0;
  KolmoNState& s = m_State;
  AdaptiveFrequencyModel* root = s.Root();
  uint32_t count = 0;
  while (count < n) {
    if (m_nCopyLeft > 0) {
      const uint32_t room = n - count;
      const uint32_t k = static_cast<uint32_t>(m_nCopyLeft) < room ? static_cast<uint32_t>(m_nCopyLeft) : room;
      for (uint32_t i = 0; i < k; ++i) {
        uint8_t b;
        if (m_nCopySource >= 0) {
          b = s.m_pRing[m_nCopySource];
          m_nCopySource = (m_nCopySource + 1) & 0xFFFF;
        } else {
          b = s.PreviousByte();
        }
        // Copied bytes go through Append alone: no model counts them and nothing grows, as in the
        // encoder's copy loop.
        s.Append(b);
        out[count++] = b;
      }
      m_nCopyLeft -= static_cast<int32_t>(k);
      continue;
    }

    uint32_t depth;
    AdaptiveFrequencyModel* q = s.Walk(&depth);
    int32_t symbol;
    if (!DecodeEntry(q, &symbol)) break;
    if (symbol == KOLMO_FREQUENCY_ESCAPE && q != root) {
      if (!DecodeEntry(root, &symbol)) break;
      if (symbol != KOLMO_FREQUENCY_ESCAPE) {
        // The encoder escapes only bytes q lacks; anything else is damage
        // (and would push q past its 257 entries).
        if (q->FindSymbol(symbol) >= 0 || q->entryCount >= KOLMO_FREQUENCY_ENTRIES) {
          m_bEnd = 1;
          break;
        }
        q->AppendSymbol(symbol);
      }
    }
    if (symbol != KOLMO_FREQUENCY_ESCAPE) {
      const uint8_t c = static_cast<uint8_t>(symbol);
      s.Append(c);
      out[count++] = c;
      s.Grow(q, depth, c);
      continue;
    }

    // A copy, or the end mark.
    int32_t f;
    // An escape here is what EncodeEndMark writes; m_bEnd then makes later calls return 0 until
    // PrepareToDecode.
    if (!DecodeEntry(&m_pExtra->high, &f) || f == KOLMO_FREQUENCY_ESCAPE) {
      m_bEnd = 1;
      break;
    }
    int32_t length;
    if (!DecodeEntry(f == 0 ? &m_pExtra->zeroRun : &m_pExtra->low, &length) || length == KOLMO_FREQUENCY_ESCAPE) break;
    m_nCopyLeft = length;
    // Resolved before any copied byte is appended, in the same state the encoder searched. Copying
    // starts one past the occurrence, so one at 0xFFFF gives source 0.
    m_nCopySource = f == 0 ? -1 : static_cast<int32_t>((s.Occurrence(s.PreviousByte(), static_cast<uint32_t>(f)) + 1) & 0xFFFF);
  }
  return count;
}

// --- encoding ---

uint32_t MGLKolmoNEncodeContext::PrepareToEncode() {
  m_pCurrentModel = nullptr;
  if (!m_State.Prepare(*m_pMemory) || !AllocateExtraModels()) return 1;
  ResetRegisters();
  m_nOptionFlags = KOLMO_N_FIND_COPIES;
  return 0;
}

// q and depth must come from a Walk made before this call, since the append changes the context. q
// learns c only after the escape and the root's code are out, which is when the decoder learns it
// too.
void MGLKolmoNEncodeContext::EncodeLiteral(AdaptiveFrequencyModel* q, uint32_t depth, uint8_t c) {
  m_State.Append(c);
  if (q->FindSymbol(c) >= 0) {
    EncodeKolmoCode(q, c);
  } else {
    EncodeKolmoCode(q, KOLMO_FREQUENCY_ESCAPE);
    EncodeKolmoCode(m_State.Root(), c);
    q->AppendSymbol(c);
  }
  m_State.Grow(q, depth, c);
}

// Works on its own copy of the history and changes nothing; the models are taken as they stand,
// without the counts and growth that real coding brings. It stops once the cost reaches limit, so
// such a result is only a lower bound.
uint32_t MGLKolmoNEncodeContext::LiteralCost(const uint8_t* bytes, uint32_t n, uint32_t limit) const {
  uint8_t history[4];
  std::memcpy(history, m_State.m_History, sizeof history);
  uint32_t index = m_State.m_nHistoryIndex;
  const AdaptiveFrequencyModel* root = m_State.Root();
  uint32_t cost = 0;
  for (uint32_t i = 0; i < n && cost < limit; ++i) {
    uint32_t depth;
    const AdaptiveFrequencyModel* q = m_State.Walk(history, index, &depth);
    if (q->FindSymbol(bytes[i]) >= 0)
      cost += q->SymbolCost(bytes[i]);
    else
      cost += q->SymbolCost(KOLMO_FREQUENCY_ESCAPE) + root->SymbolCost(bytes[i]);
    history[index] = bytes[i];
    index = (index + 1) & 3;
  }
  return cost;
}

// Decides one step at a time: a copy or run of at least 2 bytes when it costs no more than the
// same bytes as literals, else a single literal. A copy at 30 against literals at 30 is taken.
uint32_t MGLKolmoNEncodeContext::EncodeSymbols(const uint8_t* in, uint32_t n) {
  if (!m_State.IsPrepared() || !m_pExtra) return 0;
  KolmoNState& s = m_State;
  AdaptiveFrequencyModel* root = s.Root();
  const uint8_t* ring = s.m_pRing;
  uint32_t i = 0;
  while (i < n) {
    uint32_t depth;
    AdaptiveFrequencyModel* q = s.Walk(&depth);
    const uint8_t prev = s.PreviousByte();
    const uint32_t room = n - i < KOLMO_N_MAX_COPY ? n - i : KOLMO_N_MAX_COPY;
    const uint8_t* ahead = in + i;

    uint32_t run = 0;
    if (m_nOptionFlags & KOLMO_N_FIND_RUNS)
      while (run < room && ahead[run] == prev) ++run;

    // The first f with the longest match after an earlier occurrence of the
    // previous byte.
    uint32_t bestLength = 0, bestF = 0;
    if (m_nOptionFlags & KOLMO_N_FIND_COPIES) {
      for (uint32_t f = 1; f <= 255; ++f) {
        const uint32_t p = s.Occurrence(prev, f);
        if (ring[p] != prev) break;
        // The match may not reach the ring position, so the decoder finds each source byte already
        // written. With ring position 10 and p 6, at most 3 bytes (7, 8 and 9) can match.
        const uint32_t distance = (s.m_nRingPosition - p - 1) & 0xFFFF;
        const uint32_t limit = room < distance ? room : distance;
        // Only a longer match counts: its byte at bestLength must agree.
        if (limit <= bestLength || ahead[bestLength] != ring[(p + 1 + bestLength) & 0xFFFF]) continue;
        uint32_t length = 0;
        while (length < limit && ahead[length] == ring[(p + 1 + length) & 0xFFFF]) ++length;
        if (length > bestLength) {
          bestLength = length;
          bestF = f;
        }
      }
    }

    if (bestLength >= 2 || run >= 2) {
      const uint32_t escape = q->SymbolCost(KOLMO_FREQUENCY_ESCAPE) + (q != root ? root->SymbolCost(KOLMO_FREQUENCY_ESCAPE) : 0);
      constexpr uint32_t kNone = 0xFFFFFFFFu;
      const uint32_t matchCost = bestLength >= 2 ? escape + m_pExtra->high.SymbolCost(static_cast<int32_t>(bestF)) +
                                                       m_pExtra->low.SymbolCost(static_cast<int32_t>(bestLength))
                                                 : kNone;
      const uint32_t runCost = run >= 2 ? escape + m_pExtra->high.SymbolCost(0) +
                                              m_pExtra->zeroRun.SymbolCost(static_cast<int32_t>(run))
                                        : kNone;
      // At least one cost is real here, as the branch needs a length of 2; a tie goes to the run.
      const bool useRun = runCost <= matchCost;
      const uint32_t f = useRun ? 0 : bestF;
      const uint32_t length = useRun ? run : bestLength;
      const uint32_t copyCost = useRun ? runCost : matchCost;
      // A literal only when strictly cheaper than the copy.
      if (LiteralCost(ahead, length, copyCost) >= copyCost) {
        // DecodeSymbols reads in this order: the escape in q, the root's escape unless q is the
        // root, the selector f, then the length.
        EncodeKolmoCode(q, KOLMO_FREQUENCY_ESCAPE);
        if (q != root) EncodeKolmoCode(root, KOLMO_FREQUENCY_ESCAPE);
        EncodeKolmoCode(&m_pExtra->high, static_cast<int32_t>(f));
        EncodeKolmoCode(f == 0 ? &m_pExtra->zeroRun : &m_pExtra->low, static_cast<int32_t>(length));
        for (uint32_t k = 0; k < length; ++k) s.Append(ahead[k]);
        i += length;
        continue;
      }
    }
    EncodeLiteral(q, depth, in[i++]);
  }
  return n;
}

// Belongs after the last EncodeSymbols call, because the decoder delivers nothing past this mark.
void MGLKolmoNEncodeContext::EncodeEndMark() {
  if (!m_State.IsPrepared() || !m_pExtra) return;
  uint32_t depth;
  AdaptiveFrequencyModel* q = m_State.Walk(&depth);
  EncodeKolmoCode(q, KOLMO_FREQUENCY_ESCAPE);
  if (q != m_State.Root()) EncodeKolmoCode(m_State.Root(), KOLMO_FREQUENCY_ESCAPE);
  EncodeKolmoCode(&m_pExtra->high, KOLMO_FREQUENCY_ESCAPE);
}

}  // namespace Kolmo
