/*
 * Emits SSE2 code for VM instructions, with the eight low XMM registers as a write-back cache over
 * the context's cells. An operation acquires its registers (found, reshaped or loaded), emits on
 * them, marks the result modified and releases them so they can be evicted. Cells lag behind
 * modified XMM registers, so code that may leave, branch or read the cells comes after
 * FlushRegisters, and copies of cells that other code rewrites are dropped. registerKind remembers
 * the shape a register last had and steers uncached integers to RAX. Where a constant finds no
 * room, the base classes' code is used.
 */
#include "common/qlncs/jit/zcs_jit_x86_sse2_assembler.h"

#include <cstring>

#include "common/qlncs/jit/zcs_jit_code_buffer.h"

namespace ZCSMirel2JIT {

namespace {

using M = X86Operand;
using W = X86Width;

// Even registers lie at multiples of 16 from RBX (r = 6 gives RBX + 48), which the aligned pair
// moves below count on; an odd r lies 8 bytes off such a multiple.
M Cell(uint32_t r, int32_t extra = 0) { return M::Mem(kRbx, static_cast<int32_t>(8 * r) + extra); }
M X(int32_t x) { return M::Reg(static_cast<uint8_t>(x)); }
uint8_t U8(int32_t x) { return static_cast<uint8_t>(x); }

// Loads and stores of each kind between an XMM register and memory.
constexpr X86SseOp kLoadOf[5] = {X86Sse::kMovqLoad, X86Sse::kMovsdLoad, X86Sse::kMovdqaLoad, {0x66, 0x28}, {0x00, 0x28}};
// Both tables are indexed by XmmKind. The last three entries are aligned 16-byte moves, which
// fault on a misaligned address, so a pair kind may be loaded or stored only at an even register's
// cell; AcquireXmm clears the low bit of r for that.
constexpr X86SseOp kStoreOf[5] = {X86Sse::kMovqStore, X86Sse::kMovsdStore, X86Sse::kMovdqaStore, {0x66, 0x29},
                                  {0x00, 0x29}};
constexpr X86SseOp kMovlpdStore{0x66, 0x13}, kMovhpdLoad{0x66, 0x16}, kMovhpdStore{0x66, 0x17};
constexpr X86SseOp kMovlpsLoad{0x00, 0x12}, kMovlpsStore{0x00, 0x13}, kMovhpsLoad{0x00, 0x16}, kMovhpsStore{0x00, 0x17};
// The same opcodes as the MOVLPS and MOVHPS loads above: with a register as source the processor
// takes them as MOVHLPS (high half to low) and MOVLHPS (low half to high). Changing an operand
// from memory to register therefore changes which half moves.
constexpr X86SseOp kMovhlps{0x00, 0x12}, kMovlhps{0x00, 0x16};
constexpr X86SseOp kMovupsLoad{0x00, 0x10}, kMovupsStore{0x00, 0x11}, kMovapsLoad{0x00, 0x28}, kMovapsStore{0x00, 0x29};
constexpr X86SseOp kMovupdLoad{0x66, 0x10}, kMovupdStore{0x66, 0x11}, kShufpd{0x66, 0xC6};

// The shared constants as four 32-bit words, lowest first.
constexpr uint32_t kConstantWords[kXmmConstantCount][4] = {
    {0, 0x80000000, 0, 0x80000000},
    {0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF},
    {0x80000000, 0, 0x80000000, 0},
    {15, 0, 0, 0},
    {31, 0, 0, 0},
    {63, 0, 0, 0},
    {0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
};

// The address slots' keys, as the generic assembler forms them: an access
// whose key and range a slot already holds emits no code there.
constexpr uint32_t kNoIndexKey = 0xFF;
// A base number with bit 0x100 would lose it in the 8-bit base field and look like a plain
// register (0x100 like register 0), so the key keeps that bit here.
constexpr uint32_t kFrameKeyBit = 1u << 24;
// Base in bits 0 to 7, index in 8 to 15, scale in 16 and 17: base 5, index 7, scale 3 gives
// 0x30705, and base 5 alone with scale 0 gives 0xFF05. The layout must stay equal to that of
// AddressSlot::key, since AcquireAddress compares the two.
uint32_t SlotKey(uint32_t base, int32_t index, uint32_t scale) {
  const uint32_t i = index < 0 ? kNoIndexKey : static_cast<uint32_t>(index) & 0xFF;
  return (base & 0xFF) | i << 8 | (scale & 3) << 16 | (base & 0x100 ? kFrameKeyBit : 0);
}

}  // namespace

// Half i belongs to XMM register i / 2: the even index is its low 64 bits, the odd one its high 64
// bits. The code relies on this numbering wherever it writes 2 * x, h / 2 or h & 1.
X86SSE2Assembler::X86SSE2Assembler() {
  for (int32_t i = 0; i < 16; ++i) xmmHalves[i].index = i;
}

X86SSE2Assembler::~X86SSE2Assembler() = default;

// --- constants

const uint8_t* X86SSE2Assembler::Constant(XmmConstant c) {
  // Made at the first request and shared afterwards. A failed allocation leaves the entry null, so
  // a later request tries again; null must be ruled out before the address goes into a RIP
  // operand.
  if (constantPool[c]) return constantPool[c];
  // The words are stored lowest first: the row {63, 0, 0, 0} gives low = 63 and high = 0, and the
  // row {0, 0x80000000, 0, 0x80000000} gives 0x8000000000000000 in both halves. The rows must keep
  // the order of XmmConstant, which indexes them.
  const uint64_t low = uint64_t{kConstantWords[c][1]} << 32 | kConstantWords[c][0];
  const uint64_t high = uint64_t{kConstantWords[c][3]} << 32 | kConstantWords[c][2];
  constantPool[c] = InstructionConstant(low, high);
  return constantPool[c];
}

// Places 16 bytes in the main buffer even while output points to another one. The 16-byte
// alignment is needed because memory operands of instructions such as PAND or PADDQ fault without
// it. Nothing is shared here: two calls with the same value take 32 bytes. Null means no room, and
// the caller then needs a way without the constant.
const uint8_t* X86SSE2Assembler::InstructionConstant(uint64_t low, uint64_t high) {
  CodeBuffer* buffer = mainBuffer ? mainBuffer : output;
  uint8_t* data = buffer->AllocateData(16, 16);
  if (!data) return nullptr;
  std::memcpy(data, &low, 8);
  std::memcpy(data + 8, &high, 8);
  return data;
}

// --- the cache

void X86SSE2Assembler::EmitLoadKind(int32_t x, XmmKind kind, uint32_t r) {
  // With a pair kind this reads cells r and r + 1 at once, so both must be current and r must be
  // even.
  Emit(X86::Sse(kLoadOf[kind], U8(x), Cell(r)));
}

void X86SSE2Assembler::EmitStoreKind(int32_t x, XmmKind kind, uint32_t r) {
  Emit(X86::Sse(kStoreOf[kind], U8(x), Cell(r)));
}

// Returns a half index, not an XMM number: 2x when r is in the low half of register x, 2x + 1 in
// the high half, -1 when r is uncached. AcquireXmm keeps a VM register from sitting in two XMM
// registers, so the first match is the one. Temporaries carry -1 and cannot match.
int32_t X86SSE2Assembler::FindHalf(uint32_t r) const {
  for (int32_t h = 0; h < 16; ++h)
    if (xmmHalves[h].valid && xmmHalves[h].vmRegister == static_cast<int32_t>(r)) return h;
  return -1;
}

// Makes x the youngest register and counts one more user. The count is what protects x from
// eviction, so a touch has to be matched by ReleaseXmm or FreeXmm. For a pair the halves age in
// two steps, which leaves the low half one older than the high one.
void X86SSE2Assembler::TouchXmm(int32_t x, XmmKind kind) {
  for (XmmHalf& h : xmmHalves) ++h.age;
  xmmHalves[2 * x].age = 0;
  ++xmmHalves[2 * x].useCount;
  if (IsPairKind(kind)) {
    for (XmmHalf& h : xmmHalves) ++h.age;
    xmmHalves[2 * x + 1].age = 0;
    ++xmmHalves[2 * x + 1].useCount;
  }
}

// Drops both halves without storing them: a modified value is lost unless it was written back or
// is about to be replaced. The use counts are cleared too, so this also ends the use of a
// temporary.
void X86SSE2Assembler::FreeXmm(int32_t x) {
  for (int32_t k = 0; k < 2; ++k) {
    xmmHalves[2 * x + k].valid = 0;
    xmmHalves[2 * x + k].modified = 0;
    xmmHalves[2 * x + k].useCount = 0;
  }
}

// Sets both marks even for a scalar. The high mark has no effect while the high half is invalid,
// because the write-back and the victim choice test valid first.
void X86SSE2Assembler::MarkXmmModified(int32_t x) {
  xmmHalves[2 * x].modified = 1;
  xmmHalves[2 * x + 1].modified = 1;
}

// Ends one use. A temporary (VM register -1) has no cell to go back to and is freed at once; a
// cached register stays valid and becomes evictable when its low count reaches 0. With rD = rS the
// same XMM register is acquired twice and so has to be released twice.
void X86SSE2Assembler::ReleaseXmm(int32_t x, XmmKind kind) {
  XmmHalf& low = xmmHalves[2 * x];
  XmmHalf& high = xmmHalves[2 * x + 1];
  if (low.vmRegister == -1) {
    FreeXmm(x);
    return;
  }
  if (low.useCount > 0) --low.useCount;
  if ((IsPairKind(kind) || high.valid) && high.useCount > 0) --high.useCount;
}

// Returns the low half's index (2x), or -1 when the registers are all in use. A free register wins
// at once, then the oldest clean one, which costs no store, and a modified one only when no clean
// one is available. With x2 clean at age 3 and x5 modified at age 9, the answer is 4, register x2.
int32_t X86SSE2Assembler::ChooseVictimXmm() const {
  int32_t clean = -1, dirty = -1;
  for (int32_t x = 0; x < 8; ++x) {
    const XmmHalf& low = xmmHalves[2 * x];
    if (!low.valid) return 2 * x;
    if (low.useCount) continue;
    const bool modified = low.modified || (xmmHalves[2 * x + 1].valid && xmmHalves[2 * x + 1].modified);
    if (!modified) {
      if (clean < 0 || low.age > xmmHalves[2 * clean].age) clean = x;
    } else if (clean < 0) {
      if (dirty < 0 || low.age > xmmHalves[2 * dirty].age) dirty = x;
    }
  }
  if (clean >= 0) return 2 * clean;
  return dirty >= 0 ? 2 * dirty : -1;
}

// Stores the XMM register to its cells if either half is modified; a pair is stored whole, so one
// modified half rewrites both cells. keep leaves the marks set, for callers that treat the store
// as a copy. The register stays valid either way. Temporaries are not stored.
void X86SSE2Assembler::WriteBackXmm(int32_t x, bool keep) {
  XmmHalf& low = xmmHalves[2 * x];
  XmmHalf& high = xmmHalves[2 * x + 1];
  if (!low.valid) return;
  bool m = low.modified != 0;
  if (!keep) low.modified = 0;
  XmmKind kind = low.kind;
  if (high.valid) {
    m |= high.modified != 0;
    if (!keep) high.modified = 0;
    kind = PairForm(kind);
  }
  if (m && low.vmRegister >= 0) EmitStoreKind(x, kind, static_cast<uint32_t>(low.vmRegister));
}

// Reads a cached register back from its cells, which must be current by then: anything modified
// and not yet stored would be replaced by the old cell value. Free registers and temporaries are
// skipped.
void X86SSE2Assembler::ReloadXmm(int32_t x) {
  const XmmHalf& low = xmmHalves[2 * x];
  if (!low.valid || low.vmRegister < 0) return;
  EmitLoadKind(x, xmmHalves[2 * x + 1].valid ? PairForm(low.kind) : low.kind, static_cast<uint32_t>(low.vmRegister));
}

// Hands out an XMM register as a temporary in use, with undefined contents. A free one is taken
// first, otherwise the chosen victim is written back and reused. The caller frees it with FreeXmm
// or ReleaseXmm, or AcquireXmm turns it into a cached register by filling in vmRegister.
int32_t X86SSE2Assembler::AllocateXmm(XmmKind kind) {
  int32_t x = -1;
  for (int32_t k = 0; k < 8 && x < 0; ++k)
    if (!xmmHalves[2 * k].valid) x = k;
  if (x < 0) {
    const int32_t victim = ChooseVictimXmm();
    // Fewer registers are ever in use than exist; the last one is taken
    // if a caller broke that.
    x = victim < 0 ? 7 : victim / 2;
    WriteBackXmm(x, false);
  }
  for (XmmHalf& h : xmmHalves) ++h.age;
  XmmHalf& low = xmmHalves[2 * x];
  XmmHalf& high = xmmHalves[2 * x + 1];
  low.valid = 1;
  low.modified = 0;
  // -1 marks a temporary: FindHalf cannot find it, WriteBackXmm does not store it and ReleaseXmm
  // frees it.
  low.vmRegister = -1;
  low.useCount = 0;
  low.age = 0;
  low.kind = kind;
  high.useCount = 0;
  if (IsPairKind(kind)) {
    high.valid = 1;
    high.modified = 0;
    high.vmRegister = -1;
    high.age = 0;
    high.kind = kind;
  } else {
    high.valid = 0;
  }
  TouchXmm(x, kind);
  return x;
}

// Returns the XMM register that holds r (for a pair kind, r and its partner, with r rounded down
// to even), its use count raised. With load false the contents may be stale or undefined, so the
// caller must write the full value and mark it modified. Later acquisitions cannot evict the
// register until it is released.
int32_t X86SSE2Assembler::AcquireXmm(uint32_t r, XmmKind kind, bool load) {
  if (IsPairKind(kind)) r &= ~1u;
  const int32_t found = FindCachedXmm(r, kind, load);
  if (found >= 0) return found;
  const int32_t x = AllocateXmm(kind);
  registerKind[r] = kind;
  xmmHalves[2 * x].vmRegister = static_cast<int32_t>(r);
  if (IsPairKind(kind)) {
    registerKind[r | 1] = kind;
    xmmHalves[2 * x + 1].vmRegister = static_cast<int32_t>(r | 1);
  }
  if (load) EmitLoadKind(x, kind, r);
  return x;
}

// Gives -1 and emits nothing when r is uncached, or for a pair when neither register is cached.
// Otherwise it brings the XMM register into the wanted shape, by splitting a pair, joining two
// scalars or building the pair around a lone partner. A change between scalar kinds, or between
// pair kinds, needs no code because the bits are the same.
int32_t X86SSE2Assembler::FindCachedXmm(uint32_t r, XmmKind kind, bool load) {
  const bool wantPair = IsPairKind(kind);
  if (wantPair) r &= ~1u;
  const int32_t h = FindHalf(r);
  if (h >= 0) {
    const int32_t x = h / 2;
    XmmHalf& low = xmmHalves[2 * x];
    XmmHalf& high = xmmHalves[2 * x + 1];
    const XmmKind k = low.kind;
    if (!wantPair && IsPairKind(k)) {
      // Split: the other register goes to the context, r stays alone in
      // the low half.
      if (h & 1) {
        // r was the high half. Its partner r - 1 is stored whether modified or not, then r's 64
        // bits are brought down, since a lone register has to sit in the low half. Without load
        // the move is left out, as the caller replaces r anyway.
        const uint32_t other = r - 1;
        const X86SseOp store = k == XmmInt128 ? X86Sse::kMovqStore : k == XmmDouble2 ? kMovlpdStore : kMovlpsStore;
        Emit(X86::Sse(store, U8(x), Cell(other)));
        if (load) {
          if (k == XmmInt128)
            Emit(X86::SseImm(X86Sse::kShiftQ, 3, X(x), 8));
          else if (k == XmmDouble2)
            Emit(X86::SseImm(kShufpd, U8(x), X(x), 1));
          else
            Emit(X86::Sse(kMovhlps, U8(x), X(x)));
        }
        low.vmRegister = static_cast<int32_t>(r);
      } else {
        // r already sits in the low half, so only r + 1 has to reach its cell. The integer form
        // stores all 16 bytes at once, which brings cell r up to date as well.
        if (k == XmmInt128)
          Emit(X86::Sse(X86Sse::kMovdqaStore, U8(x), Cell(r)));
        else
          Emit(X86::Sse(k == XmmDouble2 ? kMovhpdStore : kMovhpsStore, U8(x), Cell(r + 1)));
      }
      // The pair's marks may sit on either half (a join takes the
      // partner's, a pair built around its partner keeps it low): r keeps
      // both.
      low.modified |= high.modified;
      high.valid = 0;
      high.modified = 0;
      high.useCount = 0;
      low.kind = kind;
      registerKind[r] = kind;
      TouchXmm(x, kind);
      return x;
    }
    if (!wantPair) {
      registerKind[r] = kind;
      TouchXmm(x, kind);
      return x;
    }
    if (IsPairKind(k)) {
      registerKind[r] = registerKind[r | 1] = kind;
      TouchXmm(x, kind);
      return x;
    }
    // Join r (scalar, low half of x) with its partner p.
    const uint32_t p = r | 1;
    // If the partner has an XMM register of its own, y, its bits move into the high half of x and
    // y is freed. Its modified mark has to come along, or a value not yet stored would be lost at
    // the next write-back.
    const int32_t ph = FindHalf(p);
    uint8_t takenModified = 0;
    if (ph >= 0) {
      const int32_t y = ph / 2;
      if (load) {
        if (kind == XmmInt128) {
          Emit(X86::Sse(X86Sse::kPunpcklqdq, U8(x), X(y)));
        } else if (kind == XmmDouble2) {
          // The double form goes through the partner's cell: store the low half of y, then load
          // that cell into the high half of x.
          Emit(X86::Sse(kMovlpdStore, U8(y), Cell(p)));
          Emit(X86::Sse(kMovhpdLoad, U8(x), Cell(p)));
        } else {
          Emit(X86::Sse(kMovlhps, U8(x), X(y)));
        }
      }
      takenModified = xmmHalves[2 * y].modified;
      FreeXmm(y);
    } else if (load) {
      if (kind == XmmInt128) {
        // Acquiring the partner may evict a register, and x need not be counted as used at this
        // point. The raised count keeps x out of ChooseVictimXmm until the two are merged.
        ++low.useCount;
        const int32_t q = AcquireXmm(p, XmmInt64, true);
        Emit(X86::Sse(X86Sse::kPunpcklqdq, U8(x), X(q)));
        --low.useCount;
        FreeXmm(q);
      } else {
        Emit(X86::Sse(kind == XmmDouble2 ? kMovhpdLoad : kMovhpsLoad, U8(x), Cell(p)));
      }
    }
    high.valid = 1;
    high.modified = takenModified;
    high.vmRegister = static_cast<int32_t>(p);
    high.useCount = 0;
    high.age = 0;
    low.kind = high.kind = kind;
    registerKind[r] = registerKind[p] = kind;
    TouchXmm(x, kind);
    return x;
  }
  if (!wantPair) return -1;
  // The partner alone is cached: the pair is built in its register.
  const uint32_t p = r | 1;
  // A lone partner sits in the low half, but in a pair it belongs in the high one. Its bits
  // therefore move up and r is put below them.
  const int32_t i = FindHalf(p);
  if (i < 0) return -1;
  const int32_t x = i / 2;
  if (load) {
    if (kind == XmmInt128) {
      ++xmmHalves[i].useCount;
      const int32_t q = AcquireXmm(r, XmmInt64, true);
      // q becomes r low and p high, and is then copied to x, which is the register the pair keeps.
      // q is only a carrier and is freed, so r is again held in one place.
      Emit(X86::Sse(X86Sse::kPunpcklqdq, U8(q), X(x)));
      Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(x), X(q)));
      --xmmHalves[i].useCount;
      FreeXmm(q);
    } else if (kind == XmmDouble2) {
      Emit(X86::Sse(kMovlpdStore, U8(x), Cell(p)));
      Emit(X86::Sse(kLoadOf[XmmDouble2], U8(x), Cell(r)));
    } else {
      // p is copied to the high half before the load overwrites the low one. The other order would
      // lose p, which may not be in its cell yet.
      Emit(X86::Sse(kMovlhps, U8(x), X(x)));
      Emit(X86::Sse(kMovlpsLoad, U8(x), Cell(r)));
    }
  }
  XmmHalf& low = xmmHalves[2 * x];
  XmmHalf& high = xmmHalves[2 * x + 1];
  // The low half keeps the partner's modified mark: it is written back
  // with the pair.
  low.valid = 1;
  low.vmRegister = static_cast<int32_t>(r);
  low.useCount = 0;
  low.age = 0;
  high.valid = 1;
  high.modified = 0;
  high.vmRegister = static_cast<int32_t>(p);
  high.useCount = 0;
  high.age = 0;
  low.kind = high.kind = kind;
  registerKind[r] = registerKind[p] = kind;
  TouchXmm(x, kind);
  return x;
}

// --- cache slots

void X86SSE2Assembler::FlushRegisters() {
  // Afterwards the cells are current and the registers valid but clean, so later reads still find
  // them and a second flush emits nothing.
  for (int32_t x = 0; x < 8; ++x) WriteBackXmm(x, false);
}

// Differs from FlushRegisters in leaving the modified marks set. The cells are current for the
// called routine, and RestoreRegistersAfterCall loads the registers again afterwards.
void X86SSE2Assembler::SaveRegistersForCall() {
  for (int32_t x = 0; x < 8; ++x) WriteBackXmm(x, true);
}

// A partner held in the same XMM register is stored and marked clean along with r, because
// WriteBackXmm works on whole registers.
void X86SSE2Assembler::FlushRegister(uint32_t r) {
  const int32_t h = FindHalf(r);
  if (h >= 0) WriteBackXmm(h / 2, false);
}

// System V calls preserve no XMM register, so the cached ones are read again from their cells.
// This also picks up a cell that the routine changed. It has to be preceded by
// SaveRegistersForCall or a flush.
void X86SSE2Assembler::RestoreRegistersAfterCall() {
  for (int32_t x = 0; x < 8; ++x) ReloadXmm(x);
}

// Forgets the cache without a store. Values not yet written back are gone, so where they still
// matter FlushRegisters has to run first, as LoadBaseAddress and AcquireAddress do.
void X86SSE2Assembler::DiscardRegisters() {
  for (XmmHalf& h : xmmHalves) {
    h.valid = 0;
    h.modified = 0;
    h.useCount = 0;
  }
}

void X86SSE2Assembler::ForgetState() {
  DiscardRegisters();
  X86GenericAssembler::ForgetState();
}

// Called when other code has written cell r, which makes the cached copy stale. If r shares a
// modified pair, the partner is stored alone: a 16-byte store would put the old r over the new
// cell. The whole XMM register is then freed, and the generic assembler's records of r are
// invalidated too.
void X86SSE2Assembler::OnRegisterStored(uint32_t r) {
  const int32_t h = FindHalf(r);
  if (h >= 0) {
    const int32_t x = h / 2;
    const XmmHalf& low = xmmHalves[2 * x];
    const XmmHalf& high = xmmHalves[2 * x + 1];
    if (high.valid && (low.modified || high.modified)) {
      // The other register of the modified pair, its half alone.
      if (h & 1)
        Emit(X86::Sse(kMovlpsStore, U8(x), Cell(r - 1)));
      else
        Emit(X86::Sse(kMovhpsStore, U8(x), Cell(r + 1)));
    }
    FreeXmm(x);
  }
  InvalidateRegister(r);
}

// Frees the XMM registers that hold first to first + count - 1, stopping at register 255. Nothing
// is stored, so the caller must have flushed before.
void X86SSE2Assembler::DropCached(uint32_t first, uint32_t count) {
  for (uint32_t k = 0; k < count && first + k < 256; ++k) {
    const int32_t h = FindHalf(first + k);
    if (h < 0) continue;
    // Written back already: the partner in the same register is in the
    // context too.
    FreeXmm(h / 2);
  }
}

// --- memory operands

X86Operand X86SSE2Assembler::SlotAccess(int32_t slot, int32_t disp, int32_t size) {
  // The frame base has no AddressSlot, so it is answered before slots is indexed: slot 3 would lie
  // past the array's three entries.
  if (slot == kFrameSlot) return M::Mem(kRbp, disp);
  AddressSlot& s = slots[slot];
  // Makes the slot's range check cover these bytes as well. The operand is valid only together
  // with this widening, so an access must not build it in another way.
  WidenRange(&s.range, disp, disp + size);
  if (s.indexRegister >= 0) {
    const M operand = M::Mem(U8(s.hostRegister), U8(s.indexRegister), 0, disp);
    // The index register serves one access: it is cleared here, and a later access through the
    // slot uses the host register alone.
    s.indexRegister = -1;
    return operand;
  }
  return M::Mem(U8(s.hostRegister), disp);
}

// The float4 pair that contains r, with the same use count rules as AcquireXmm: r = 7 gives the
// register holding r6 and r7. The caller then works on the half chosen by r & 1.
int32_t X86SSE2Assembler::Float4PairOf(uint32_t r) { return AcquireXmm(r & ~1u, XmmFloat4, true); }

// The type selects width and extension: 0 is 64 bits, 1 to 3 are sign-extended 32, 16 and 8 bits,
// 4 is a single widened to double, and 5 to 7 are zero-extended 32, 16 and 8 bits. The destination
// shape follows registerKind, so that a register last used as a double is loaded as one.
void X86SSE2Assembler::LoadFromSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) {
  type &= 7;
  r &= 0xFF;
  // Pairs hold an even register and its partner; anything else is loaded
  // one register at a time.
  if (pair && ((r & 1) || (type != 0 && type != 5))) {
    LoadFromSlot(r, slot, disp, type, false);
    if (type == 0 && r < 255) LoadFromSlot(r + 1, slot, disp + 8, 0, false);
    return;
  }
  if (pair && type == 5) {
    // A uint32 fused with "move r + 1, #zero": MOVD clears the rest.
    const M m = SlotAccess(slot, disp, 4);
    const int32_t d = AcquireXmm(r, XmmInt128, false);
    Emit(X86::Sse(X86Sse::kMovToXmm, U8(d), m));
    MarkXmmModified(d);
    ReleaseXmm(d, XmmInt128);
    return;
  }
  if (pair) {
    const M m = SlotAccess(slot, disp, 16);
    // The three forms move the same 16 bytes; the kind only decides which shape the pair is cached
    // in. VM memory has no known 16-byte alignment, so the unaligned moves are used.
    const XmmKind k = static_cast<XmmKind>(registerKind[r]);
    const XmmKind kind = k == XmmFloat4 ? XmmFloat4 : ScalarForm(k) == XmmDouble ? XmmDouble2 : XmmInt128;
    const int32_t d = AcquireXmm(r, kind, false);
    Emit(X86::Sse(kind == XmmInt128 ? X86Sse::kMovdquLoad : kind == XmmDouble2 ? kMovupdLoad : kMovupsLoad, U8(d), m));
    MarkXmmModified(d);
    ReleaseXmm(d, kind);
    return;
  }
  // A 64-bit load takes this way only when r last held an integer, since the bits may otherwise be
  // a double or a float pair. The narrower integer types do not depend on what r held before.
  if (type != 4 && FindHalf(r) < 0 && (type != 0 || registerKind[r] == XmmInt64)) {
    // An integer for a register no XMM register holds goes through RAX to
    // its cell, as the generic assembler loads it: in an XMM register the
    // compares and additions that follow (a call's argument tested, a
    // count moved on) would cross between the vector and the integer units.
    const M a = SlotAccess(slot, disp, static_cast<int32_t>(kTypeBytes[type]));
    switch (type) {
      case 0: Emit(X86::MovLoad(W::k64, kRax, a)); break;
      case 1: Emit(X86::Movsx(kRax, W::k32, a)); break;
      case 2: Emit(X86::Movsx(kRax, W::k16, a)); break;
      case 3: Emit(X86::Movsx(kRax, W::k8, a)); break;
      case 5: Emit(X86::MovLoad(W::k32, kRax, a)); break;
      case 6: Emit(X86::Movzx(kRax, W::k16, a)); break;
      default: Emit(X86::Movzx(kRax, W::k8, a)); break;
    }
    // Stores the cell and records that RAX holds r, so an instruction that reads r next can do
    // without a load.
    StoreRaxToCell(r);
    registerKind[r] = XmmInt64;
    return;
  }
  const M m = SlotAccess(slot, disp, static_cast<int32_t>(kTypeBytes[type]));
  int32_t d = -1;
  XmmKind kind = XmmInt64;
  switch (type) {
    case 1: case 2: case 3:
      // Sign-extended through RAX, then into the register.
      Emit(X86::Movsx(kRax, type == 1 ? W::k32 : type == 2 ? W::k16 : W::k8, m));
      d = AcquireXmm(r, XmmInt64, false);
      // The 64-bit form is needed, since the sign extension in RAX reaches up to bit 63. The
      // zero-extended cases below can move 32 bits, because MOVD clears the rest.
      Emit(X86::Sse(X86Sse::kMovToXmm, U8(d), M::Reg(kRax), true));
      break;
    case 4:
      kind = XmmDouble;
      d = AcquireXmm(r, XmmDouble, false);
      Emit(X86::Sse(X86Sse::kCvtss2sd, U8(d), m));
      break;
    case 5:
      d = AcquireXmm(r, XmmInt64, false);
      Emit(X86::Sse(X86Sse::kMovToXmm, U8(d), m));
      break;
    case 6: case 7:
      Emit(X86::Movzx(kRax, type == 6 ? W::k16 : W::k8, m));
      d = AcquireXmm(r, XmmInt64, false);
      Emit(X86::Sse(X86Sse::kMovToXmm, U8(d), M::Reg(kRax)));
      break;
    default: {
      const XmmKind k = static_cast<XmmKind>(registerKind[r]);
      if (k == XmmFloat4) {
        // Only r's half of the cached float4 pair is replaced.
        kind = XmmFloat4;
        d = Float4PairOf(r);
        // The pair was loaded by Float4PairOf because half of it survives: the partner's bits must
        // be right when the pair is written back as a whole.
        Emit(X86::Sse(r & 1 ? kMovhpsLoad : kMovlpsLoad, U8(d), m));
      } else if (ScalarForm(k) == XmmDouble) {
        kind = XmmDouble;
        d = AcquireXmm(r, XmmDouble, false);
        Emit(X86::Sse(X86Sse::kMovsdLoad, U8(d), m));
      } else {
        d = AcquireXmm(r, XmmInt64, false);
        Emit(X86::Sse(X86Sse::kMovqLoad, U8(d), m));
      }
      break;
    }
  }
  MarkXmmModified(d);
  ReleaseXmm(d, kind);
}

// Mirrors LoadFromSlot. Signedness does not matter for a store, so types 1 and 5, 2 and 6, and 3
// and 7 share their code. The register itself is not changed, so nothing is marked modified here.
void X86SSE2Assembler::StoreToSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) {
  type &= 7;
  r &= 0xFF;
  if (pair && ((r & 1) || type != 0)) {
    StoreToSlot(r, slot, disp, type, false);
    if (type == 0 && r < 255) StoreToSlot(r + 1, slot, disp + 8, 0, false);
    return;
  }
  if (pair) {
    const M m = SlotAccess(slot, disp, 16);
    const XmmKind k = static_cast<XmmKind>(registerKind[r]);
    const XmmKind kind = k == XmmFloat4 ? XmmFloat4 : ScalarForm(k) == XmmDouble ? XmmDouble2 : XmmInt128;
    const int32_t d = AcquireXmm(r, kind, true);
    Emit(X86::Sse(kind == XmmInt128 ? X86Sse::kMovdquStore : kind == XmmDouble2 ? kMovupdStore : kMovupsStore, U8(d),
                  m));
    ReleaseXmm(d, kind);
    return;
  }
  // An uncached register is current in its cell, so the cell can be read directly and no XMM
  // register is taken.
  if (type != 4 && FindHalf(r) < 0 && registerKind[r] == XmmInt64) {
    // An integer no XMM register holds: from its cell through RAX.
    const M a = SlotAccess(slot, disp, static_cast<int32_t>(kTypeBytes[type]));
    // The full cell can come from what RAX already holds. For the narrower types a 32-bit load is
    // enough, as at most the low 32 bits are stored.
    if (type == 0) {
      LoadCellToRax(r);
    } else {
      Emit(X86::MovLoad(W::k32, kRax, Cell(r)));
    }
    const W width = type == 0 ? W::k64 : type == 1 || type == 5 ? W::k32 : type == 2 || type == 6 ? W::k16 : W::k8;
    Emit(X86::MovStore(width, a, kRax));
    return;
  }
  const M m = SlotAccess(slot, disp, static_cast<int32_t>(kTypeBytes[type]));
  switch (type) {
    case 1: case 5: {
      // The first float of a pair already lies in the low lane, so MOVSS stores it without
      // splitting the pair. For an odd r the float sits in the third lane, and the integer path
      // below splits the pair to reach it.
      if (registerKind[r] == XmmFloat4 && !(r & 1)) {
        const int32_t d = AcquireXmm(r, XmmFloat4, true);
        Emit(X86::Sse(X86Sse::kMovssStore, U8(d), m));
        ReleaseXmm(d, XmmFloat4);
      } else {
        const int32_t d = AcquireXmm(r, XmmInt64, true);
        Emit(X86::Sse(X86Sse::kMovFromXmm, U8(d), m));
        ReleaseXmm(d, XmmInt64);
      }
      return;
    }
    case 2: case 6:
      // SSE2 has no byte or word store from the low lane of an XMM register, so the value goes
      // through RAX.
      LoadRegisterToHost(kRax, kRdx, r, true);
      Emit(X86::MovStore(W::k16, m, kRax));
      return;
    case 3: case 7:
      LoadRegisterToHost(kRax, kRdx, r, true);
      Emit(X86::MovStore(W::k8, m, kRax));
      return;
    case 4: {
      // The double narrowed as the interpreter rounds it; an uncached one
      // straight from the context, left uncached.
      const int32_t s = FindCachedXmm(r, XmmDouble, true);
      // s is acquired before t: its use count keeps the allocation of t from evicting it. t is
      // needed because the narrowing must not change r itself.
      const int32_t t = AllocateXmm(XmmDouble);
      if (s < 0) {
        Emit(X86::Sse(X86Sse::kCvtsd2ss, U8(t), Cell(r)));
      } else {
        Emit(X86::Sse(X86Sse::kCvtsd2ss, U8(t), X(s)));
        ReleaseXmm(s, XmmDouble);
      }
      Emit(X86::Sse(X86Sse::kMovssStore, U8(t), m));
      FreeXmm(t);
      return;
    }
    default: {
      const XmmKind k = static_cast<XmmKind>(registerKind[r]);
      if (k == XmmFloat4) {
        const int32_t d = Float4PairOf(r);
        // MOVHPS and MOVLPS store just r's 64 bits and leave the pair joined.
        Emit(X86::Sse(r & 1 ? kMovhpsStore : kMovlpsStore, U8(d), m));
        ReleaseXmm(d, XmmFloat4);
      } else if (ScalarForm(k) == XmmDouble) {
        const int32_t d = AcquireXmm(r, XmmDouble, true);
        Emit(X86::Sse(X86Sse::kMovsdStore, U8(d), m));
        ReleaseXmm(d, XmmDouble);
      } else {
        const int32_t d = AcquireXmm(r, XmmInt64, true);
        Emit(X86::Sse(X86Sse::kMovqStore, U8(d), m));
        ReleaseXmm(d, XmmInt64);
      }
      return;
    }
  }
}

// --- transfers with host registers: lo takes all 64 bits on x86-64 (hi
// is free for the caller)

void X86SSE2Assembler::LoadRegisterToHost(uint32_t lo, uint32_t hi, uint32_t r, bool lowOnly) {
  // The index found here is a half, so its low bit tells whether r lies in the high 64 bits, which
  // MOVD and MOVQ cannot read.
  int32_t h = FindHalf(r);
  // Uncached: from the cell, or sp from R14 as the generic assembler takes
  // it (an access through sp right after a call or at a block start would
  // wait for the cell's store).
  if (h < 0) {
    X86GenericAssembler::LoadRegisterToHost(lo, hi, r, lowOnly);
    return;
  }
  // For a high half the whole register is written back, if modified, and r is read from its cell.
  // The XMM register stays cached and is clean afterwards.
  if (h >= 0 && (h & 1)) {
    WriteBackXmm(h / 2, false);
    h = -1;
  }
  if (h >= 0)
    Emit(X86::Sse(X86Sse::kMovFromXmm, U8(h / 2), M::Reg(U8(lo)), !lowOnly));
  else
    Emit(X86::MovLoad(lowOnly ? W::k32 : W::k64, U8(lo), Cell(r)));
}

// With an index, both lo and hi are overwritten: hi receives the base for the addition. For index
// value 3, shift 3 and base value 0x1000 the result in lo is 0x1018.
void X86SSE2Assembler::LoadScaledIndex(uint32_t lo, uint32_t hi, uint32_t base, int32_t index, uint32_t shift) {
  if (index < 0) {
    LoadRegisterToHost(lo, hi, base, false);
    return;
  }
  LoadRegisterToHost(lo, hi, static_cast<uint32_t>(index), false);
  if (shift) Emit(X86::ShiftImm(X86Shift::kShl, W::k64, M::Reg(U8(lo)), static_cast<uint8_t>(shift)));
  // lo already holds the shifted index, so this step depends on LoadRegisterToHost leaving its
  // second register alone.
  LoadRegisterToHost(hi, lo, base, false);
  Emit(X86::AluStore(X86Alu::kAdd, W::k64, M::Reg(U8(lo)), U8(hi)));
}

// An uncached r is written straight to its cell, and a lowOnly store writes 4 bytes there, which
// keeps the upper half by itself. A cached r is updated in its XMM register instead, since the
// next write-back would otherwise put the old value over the cell.
void X86SSE2Assembler::StoreHostToRegister(uint32_t r, uint32_t lo, uint32_t, bool lowOnly) {
  if (FindHalf(r) < 0) {
    Emit(X86::MovStore(lowOnly ? W::k32 : W::k64, Cell(r), U8(lo)));
    return;
  }
  if (!lowOnly) {
    const int32_t d = AcquireXmm(r, XmmInt64, false);
    Emit(X86::Sse(X86Sse::kMovToXmm, U8(d), M::Reg(U8(lo)), true));
    MarkXmmModified(d);
    ReleaseXmm(d, XmmInt64);
    return;
  }
  // The low 32 bits replaced, the high ones kept.
  const int32_t d = AcquireXmm(r, XmmInt64, true);
  // t keeps the old upper 32 bits while MOVD clears them in d, and PUNPCKLDQ puts them back. With
  // r = 0x1111111122222222 and lo = 0x33333333, t is 0x11111111 and r ends as 0x1111111133333333.
  const int32_t t = AllocateXmm(XmmInt64);
  Emit(X86::Sse(X86Sse::kMovqLoad, U8(t), X(d)));
  Emit(X86::SseImm(X86Sse::kShiftQ, 2, X(t), 32));
  Emit(X86::Sse(X86Sse::kMovToXmm, U8(d), M::Reg(U8(lo))));
  Emit(X86::Sse(X86Sse::kPunpckldq, U8(d), X(t)));
  FreeXmm(t);
  MarkXmmModified(d);
  ReleaseXmm(d, XmmInt64);
}

// Through one XMM register: 16-byte blocks, then 8, then 4. Aligned moves
// only where alignment is known: the register file at an even register.
// VM memory (8-aligned stack slots, heap blocks) takes unaligned moves
// whatever the caller says: an aligned move on a misaligned address would
// end the process.
void X86SSE2Assembler::CopyDwords(bool, uint32_t dstBase, int32_t dstDisp, int32_t dstIndex, uint32_t dstScale, bool,
                                  uint32_t srcBase, int32_t srcDisp, int32_t srcIndex, uint32_t srcScale,
                                  uint32_t count, uint32_t scratch) {
  // Copies count 32-bit words between memory operands, which may be context cells. Cells are read
  // as they stand, so modified registers among them must be flushed before the call. For count = 7
  // it moves 16, then 8, then 4 bytes.
  if (count == 0) return;
  // One register (a push or a pop of one): through the general scratch
  // register, without taking an XMM register and merging into it.
  if (count <= 2) {
    X86GenericAssembler::CopyDwords(true, dstBase, dstDisp, dstIndex, dstScale, true, srcBase, srcDisp, srcIndex,
                                    srcScale, count, scratch);
    return;
  }
  // Borrows an XMM register without entering it in the cache. If none is free the victim is stored
  // with its marks kept, and ReloadXmm at the end gives it its contents back.
  int32_t x = -1;
  for (int32_t k = 0; k < 8 && x < 0; ++k)
    if (!xmmHalves[2 * k].valid) x = k;
  if (x < 0) {
    const int32_t victim = ChooseVictimXmm();
    x = victim < 0 ? 7 : victim / 2;
    WriteBackXmm(x, true);
  }
  auto operand = [](uint32_t base, int32_t index, uint32_t scale, int32_t disp) {
    return index < 0 ? M::Mem(U8(static_cast<int32_t>(base)), disp)
                     : M::Mem(U8(static_cast<int32_t>(base)), U8(index), static_cast<uint8_t>(scale), disp);
  };
  // Tested on the starting displacement alone, which holds for the whole loop because each step
  // adds 16. r6 lies at 48 and passes; r7 at 56 does not.
  auto aligned = [](uint32_t base, int32_t index, int32_t disp) { return base == kRbx && index < 0 && disp % 16 == 0; };
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const auto o = static_cast<int32_t>(4 * i);
    Emit(X86::Sse(aligned(srcBase, srcIndex, srcDisp) ? kMovapsLoad : kMovupsLoad, U8(x),
                  operand(srcBase, srcIndex, srcScale, srcDisp + o)));
    Emit(X86::Sse(aligned(dstBase, dstIndex, dstDisp) ? kMovapsStore : kMovupsStore, U8(x),
                  operand(dstBase, dstIndex, dstScale, dstDisp + o)));
  }
  for (; i + 2 <= count; i += 2) {
    const auto o = static_cast<int32_t>(4 * i);
    Emit(X86::Sse(kMovlpsLoad, U8(x), operand(srcBase, srcIndex, srcScale, srcDisp + o)));
    Emit(X86::Sse(kMovlpsStore, U8(x), operand(dstBase, dstIndex, dstScale, dstDisp + o)));
  }
  if (i < count) {
    const auto o = static_cast<int32_t>(4 * i);
    Emit(X86::Sse(X86Sse::kMovssLoad, U8(x), operand(srcBase, srcIndex, srcScale, srcDisp + o)));
    Emit(X86::Sse(X86Sse::kMovssStore, U8(x), operand(dstBase, dstIndex, dstScale, dstDisp + o)));
  }
  // Does nothing for a register that was free. For a borrowed one the cells are read after the
  // copy, so it also gets the new values if the copy wrote to them.
  ReloadXmm(x);
}

// Bitwise select: where a bit of rM is set rD takes the bit of rS, elsewhere it keeps its own.
// With m = 0xFF, s = 0x1234 and d = 0xABCD the result is 0xAB34.
void X86SSE2Assembler::MaskMove(uint32_t rD, uint32_t rS, uint32_t rM, bool pair) {
  rD &= 0xFF;
  rS &= 0xFF;
  rM &= 0xFF;
  if (pair && (!EvenPair(rD, rS) || (rM & 1))) {
    MaskMove(rD, rS, rM, false);
    if (rD < 255 && rS < 255 && rM < 255) MaskMove(rD + 1, rS + 1, rM + 1, false);
    return;
  }
  const XmmKind kind = pair ? XmmInt128 : XmmInt64;
  // The three operands and both temporaries are held at once, up to five of the eight XMM
  // registers. They are released after the last instruction, so no allocation in between can evict
  // one of them.
  const int32_t m = AcquireXmm(rM, kind, true);
  const int32_t s = AcquireXmm(rS, kind, true);
  const int32_t d = AcquireXmm(rD, kind, true);
  const int32_t t = AllocateXmm(kind);
  const int32_t u = AllocateXmm(kind);
  // (s AND m) OR (d AND NOT m), d written last whichever registers agree.
  Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(t), X(s)));
  Emit(X86::Sse(X86Sse::kPand, U8(t), X(m)));
  Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(u), X(m)));
  // PANDN complements its destination, so u must start as the mask: u = NOT m AND d.
  Emit(X86::Sse(X86Sse::kPandn, U8(u), X(d)));
  Emit(X86::Sse(X86Sse::kPor, U8(t), X(u)));
  Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(d), X(t)));
  FreeXmm(t);
  FreeXmm(u);
  MarkXmmModified(d);
  ReleaseXmm(d, kind);
  ReleaseXmm(s, kind);
  ReleaseXmm(m, kind);
}

// The count modulo 64 from the low lane, one count for both lanes.
void X86SSE2Assembler::RegisterShift(uint32_t rD, uint32_t rCount, bool pair, uint8_t opcode) {
  rD &= 0xFF;
  if (pair && ((rD & 1) || rD >= 255)) pair = false;
  // Both constants are fetched before anything is emitted or acquired, so the fallback to the base
  // class starts from an untouched state.
  const uint8_t* mask = Constant(kShiftMask63);
  const uint8_t* sign = Constant(kSignMask64);
  if (!mask || !sign) {
    if (opcode == 0xD3) Mirel2Assembler::ShiftRightLogical(rD, rCount, pair);
    else if (opcode == 0xF3) Mirel2Assembler::ShiftLeft(rD, rCount, pair);
    else Mirel2Assembler::ShiftRightArith(rD, rCount, pair);
    return;
  }
  const XmmKind kind = pair ? XmmInt128 : XmmInt64;
  const int32_t c = AcquireXmm(rCount, XmmInt64, true);
  const int32_t t = AllocateXmm(XmmInt64);
  Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(t), M::Rip(mask)));
  // The masked count lives in t from here on, so rCount may be released, and acquiring rD may
  // reshape or overwrite it even when both are the same register. A count of 68 becomes 4.
  Emit(X86::Sse(X86Sse::kPand, U8(t), X(c)));
  ReleaseXmm(c, XmmInt64);
  const int32_t d = AcquireXmm(rD, kind, true);
  // SSE2 has no 64-bit arithmetic right shift, so it is built from the sign bit. For -16 shifted
  // by 4: u = 0x0800000000000000 after the shift, 0 - u = 0xF800000000000000, d =
  // 0x0FFFFFFFFFFFFFFF, and the OR gives -1. For a non-negative value u is 0 and the OR changes
  // nothing.
  if (opcode == 0) {
    const int32_t u = AllocateXmm(kind);
    const int32_t v = AllocateXmm(kind);
    Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(u), M::Rip(sign)));
    Emit(X86::Sse(X86Sse::kPand, U8(u), X(d)));
    Emit(X86::Sse(X86Sse::kPxor, U8(v), X(v)));
    Emit(X86::Sse(X86Sse::kPsrlq, U8(u), X(t)));
    Emit(X86::Sse(X86Sse::kPsrlq, U8(d), X(t)));
    Emit(X86::Sse(X86Sse::kPsubq, U8(v), X(u)));
    Emit(X86::Sse(X86Sse::kPor, U8(d), X(v)));
    FreeXmm(u);
    FreeXmm(v);
  } else {
    Emit(X86::Sse({0x66, opcode}, U8(d), X(t)));
  }
  FreeXmm(t);
  MarkXmmModified(d);
  ReleaseXmm(d, kind);
}

void X86SSE2Assembler::ShiftRightLogical(uint32_t rD, uint32_t rCount, bool pair) {
  RegisterShift(rD, rCount, pair, 0xD3);
}
void X86SSE2Assembler::ShiftLeft(uint32_t rD, uint32_t rCount, bool pair) { RegisterShift(rD, rCount, pair, 0xF3); }
void X86SSE2Assembler::ShiftRightArith(uint32_t rD, uint32_t rCount, bool pair) {
  RegisterShift(rD, rCount, pair, 0);
}

// PMULUDQ reads the low 32 bits of the lane and ignores the upper ones, so neither operand has to
// be zero-extended first. The full 64-bit product replaces rD.
void X86SSE2Assembler::MulU32(uint32_t rD, uint32_t rS) {
  const int32_t d = AcquireXmm(rD, XmmInt64, true);
  const int32_t s = AcquireXmm(rS, XmmInt64, true);
  Emit(X86::Sse(X86Sse::kPmuludq, U8(d), X(s)));
  MarkXmmModified(d);
  ReleaseXmm(d, XmmInt64);
  ReleaseXmm(s, XmmInt64);
}

// PMULUDQ is unsigned, so the signed product is formed in host registers. The low halves are
// sign-extended and multiplied as 64-bit values, which cannot overflow: the largest magnitude is
// 2^62.
void X86SSE2Assembler::MulI32(uint32_t rD, uint32_t rS) {
  LoadRegisterToHost(kRax, kRdx, rD, true);
  LoadRegisterToHost(kRdx, kRax, rS, true);
  Emit(X86::Movsx(kRax, W::k32, M::Reg(kRax)));
  Emit(X86::Movsx(kRdx, W::k32, M::Reg(kRdx)));
  Emit(X86::Imul(W::k64, kRax, M::Reg(kRdx)));
  StoreHostToRegister(rD, kRax, kRdx, false);
}

// A 64-bit dividend by the low 32 bits of rS, zero- or sign-extended, with
// a 64-bit DIV or IDIV: the quotient may need all 64 bits (a 32-bit divide
// would raise a divide error). A divisor of -1 negates (INT64_MIN stays,
// the remainder is 0), where IDIV would fault. Only a zero divisor leaves.
Fixup X86SSE2Assembler::Divide32(uint8_t* exitTarget, uint32_t rD, uint32_t rS, bool isSigned, bool remainder) {
  // The zero-divisor jump may leave native code, so the cells are made current before it. The
  // registers stay cached, and the result goes to rD through StoreHostToRegister, which also
  // updates a cached copy.
  FlushRegisters();
  LoadRegisterToHost(kRcx, kRdx, rS, true);
  // The test looks at the low 32 bits: a divisor cell of 0x100000000 counts as zero here and takes
  // the exit.
  Emit(X86::Test(W::k32, M::Reg(kRcx), kRcx));
  const X86Code jz = X86::Jcc(kCondE, nullptr);
  const Fixup zero = Bound(FieldOf(Emit(jz), jz), exitTarget);
  LoadRegisterToHost(kRax, kRdx, rD, false);
  if (isSigned) {
    Emit(X86::Movsx(kRcx, W::k32, M::Reg(kRcx)));
    // Done after the sign extension, so a low half of 0xFFFFFFFF compares equal to -1 whatever the
    // upper half of the cell held.
    Emit(X86::AluImm(X86Alu::kCmp, W::k64, M::Reg(kRcx), -1));
    const X86Code jne = X86::Jcc(kCondNE, nullptr);
    uint8_t* jneAt = Emit(jne);
    if (remainder)
      Emit(X86::AluStore(X86Alu::kXor, W::k32, M::Reg(kRdx), kRdx));
    else
      Emit(X86::Unary(X86Unary::kNeg, W::k64, M::Reg(kRax)));
    const X86Code jmp = X86::JmpRel(nullptr);
    uint8_t* jmpAt = Emit(jmp);
    BindFixup(FieldOf(jneAt, jne), output->GetPosition());
    // Fills RDX with the sign of RAX, because IDIV divides the 128-bit value RDX:RAX. For -7 by 2
    // it gives quotient -3 in RAX and remainder -1 in RDX.
    Emit(X86::SignExtendAccumulator(W::k64));
    Emit(X86::Unary(X86Unary::kIdiv, W::k64, M::Reg(kRcx)));
    BindFixup(FieldOf(jmpAt, jmp), output->GetPosition());
  } else {
    // DIV takes RDX:RAX as the dividend, so RDX must be 0: a leftover value there would change the
    // quotient or raise a divide error. 0x500000000 divided by 2 gives 0x280000000, more than 32
    // bits.
    Emit(X86::AluStore(X86Alu::kXor, W::k32, M::Reg(kRdx), kRdx));
    Emit(X86::Unary(X86Unary::kDiv, W::k64, M::Reg(kRcx)));
  }
  StoreHostToRegister(rD, remainder ? kRdx : kRax, kRcx, false);
  return zero;
}

Fixup X86SSE2Assembler::DivU32(uint8_t* exitTarget, uint32_t rD, uint32_t rS) {
  return Divide32(exitTarget, rD, rS, false, false);
}
Fixup X86SSE2Assembler::DivI32(uint8_t* exitTarget, uint32_t rD, uint32_t rS) {
  return Divide32(exitTarget, rD, rS, true, false);
}
Fixup X86SSE2Assembler::ModU32(uint8_t* exitTarget, uint32_t rD, uint32_t rS) {
  return Divide32(exitTarget, rD, rS, false, true);
}
Fixup X86SSE2Assembler::ModI32(uint8_t* exitTarget, uint32_t rD, uint32_t rS) {
  return Divide32(exitTarget, rD, rS, true, true);
}

// Writes all ones to rD when the condition holds and 0 otherwise. Uncached integers go to the
// generic compare; the others are compared in RAX and RDX. selfResult is the answer for rD
// compared with itself: true for the conditions that include equality.
void X86SSE2Assembler::CompareInt(uint32_t rD, uint32_t rS, bool pair, X86Condition cc, bool selfResult) {
  if (!pair && rD != rS && UncachedInteger(rD, rS)) {
    CompareToMask(rD, rS, false, cc);
    registerKind[rD & 0xFF] = XmmInt64;
    return;
  }
  const uint32_t lanes = pair && rD < 255 && rS < 255 ? 2 : 1;
  for (uint32_t k = 0; k < lanes; ++k) {
    // The answer is known without reading the register, so it is not loaded: PCMPEQD of a register
    // with itself gives all ones and PXOR gives 0 whatever the contents.
    if (rD == rS) {
      const int32_t d = AcquireXmm(rD + k, XmmInt64, false);
      Emit(X86::Sse(selfResult ? X86Sse::kPcmpeqd : X86Sse::kPxor, U8(d), X(d)));
      MarkXmmModified(d);
      ReleaseXmm(d, XmmInt64);
      continue;
    }
    LoadRegisterToHost(kRax, kRdx, rD + k, false);
    LoadRegisterToHost(kRdx, kRax, rS + k, false);
    // RCX has to be cleared before the CMP, because XOR changes the flags, and SETcc writes only
    // the low byte.
    Emit(X86::AluStore(X86Alu::kXor, W::k32, M::Reg(kRcx), kRcx));
    Emit(X86::AluStore(X86Alu::kCmp, W::k64, M::Reg(kRax), kRdx));
    Emit(X86::Setcc(cc, M::Reg(kRcx)));
    // Turns 1 into all ones and leaves 0 alone.
    Emit(X86::Unary(X86Unary::kNeg, W::k64, M::Reg(kRcx)));
    StoreHostToRegister(rD + k, kRcx, kRdx, false);
    // Lets a conditional jump right after the compare test RCX instead of rD. With two lanes RCX
    // ends with the mask of rD + 1, so nothing is noted then.
    if (lanes == 1) NoteCompareMask(rD);
  }
}

void X86SSE2Assembler::CompareNE(uint32_t rD, uint32_t rS, bool pair) { CompareInt(rD, rS, pair, kCondNE, false); }
void X86SSE2Assembler::CompareEQ(uint32_t rD, uint32_t rS, bool pair) { CompareInt(rD, rS, pair, kCondE, true); }
void X86SSE2Assembler::CompareLT(uint32_t rD, uint32_t rS, bool pair) { CompareInt(rD, rS, pair, kCondL, false); }
void X86SSE2Assembler::CompareLE(uint32_t rD, uint32_t rS, bool pair) { CompareInt(rD, rS, pair, kCondLE, true); }
void X86SSE2Assembler::CompareGT(uint32_t rD, uint32_t rS, bool pair) { CompareInt(rD, rS, pair, kCondG, false); }
void X86SSE2Assembler::CompareGE(uint32_t rD, uint32_t rS, bool pair) { CompareInt(rD, rS, pair, kCondGE, true); }
// These two use the unsigned conditions, the ones above the signed: with rD = -1 and rS = 1,
// CompareLT gives all ones while CompareC gives 0.
void X86SSE2Assembler::CompareC(uint32_t rD, uint32_t rS, bool pair) { CompareInt(rD, rS, pair, kCondB, false); }
void X86SSE2Assembler::CompareCZ(uint32_t rD, uint32_t rS, bool pair) { CompareInt(rD, rS, pair, kCondBE, true); }

// The predicate is the immediate of CMPSD or CMPPD: 0 equal, 1 less, 2 less or equal, 4 not equal.
// With a NaN operand the first three give 0 and not equal gives all ones. The result is a full
// 64-bit mask in rD's lane.
void X86SSE2Assembler::CompareDouble(uint32_t rD, uint32_t rS, bool pair, uint8_t predicate, bool swap) {
  rD &= 0xFF;
  rS &= 0xFF;
  if (pair && !EvenPair(rD, rS)) {
    CompareDouble(rD, rS, false, predicate, swap);
    if (rD < 255 && rS < 255) CompareDouble(rD + 1, rS + 1, false, predicate, swap);
    return;
  }
  const XmmKind kind = pair ? XmmDouble2 : XmmDouble;
  const X86SseOp cmp = pair ? X86Sse::kCmppd : X86Sse::kCmpsd;
  // Both operands are loaded before the compare; with rD = rS they are the same XMM register, and
  // a NaN then makes even the equality false, as IEEE comparison requires.
  const int32_t d = AcquireXmm(rD, kind, true);
  const int32_t s = AcquireXmm(rS, kind, true);
  if (!swap) {
    Emit(X86::SseImm(cmp, U8(d), X(s), predicate));
  } else {
    // Greater as less with the operands swapped: false on NaN, as the
    // interpreter (the "not less" predicates would be true).
    const int32_t t = AllocateXmm(kind);
    Emit(X86::Sse({0x66, 0x28}, U8(t), X(s)));
    Emit(X86::SseImm(cmp, U8(t), X(d), predicate));
    Emit(X86::Sse({0x66, 0x28}, U8(d), X(t)));
    FreeXmm(t);
  }
  MarkXmmModified(d);
  ReleaseXmm(d, kind);
  ReleaseXmm(s, kind);
}

void X86SSE2Assembler::CompareNEDouble(uint32_t rD, uint32_t rS, bool pair) { CompareDouble(rD, rS, pair, 4, false); }
void X86SSE2Assembler::CompareEQDouble(uint32_t rD, uint32_t rS, bool pair) { CompareDouble(rD, rS, pair, 0, false); }
void X86SSE2Assembler::CompareLTDouble(uint32_t rD, uint32_t rS, bool pair) { CompareDouble(rD, rS, pair, 1, false); }
void X86SSE2Assembler::CompareLEDouble(uint32_t rD, uint32_t rS, bool pair) { CompareDouble(rD, rS, pair, 2, false); }
void X86SSE2Assembler::CompareGTDouble(uint32_t rD, uint32_t rS, bool pair) { CompareDouble(rD, rS, pair, 1, true); }
void X86SSE2Assembler::CompareGEDouble(uint32_t rD, uint32_t rS, bool pair) { CompareDouble(rD, rS, pair, 2, true); }

// Rounded by MXCSR (to nearest); NaN and out of range give
// 0x8000000000000000, as the interpreter.
void X86SSE2Assembler::ConvertF2I(uint32_t rD, uint32_t rS) {
  // The result passes through RAX, so rD may be the same register as rS. Ties go to the even
  // integer: 2.5 gives 2 and 3.5 gives 4.
  const int32_t s = AcquireXmm(rS, XmmDouble, true);
  Emit(X86::Sse(X86Sse::kCvtsd2si, kRax, X(s), true));
  ReleaseXmm(s, XmmDouble);
  // With no XMM register holding rD the cell is written directly. A cached rD must be updated in
  // its register, or its write-back would later undo the cell.
  if (FindHalf(rD) < 0) {
    Emit(X86::MovStore(W::k64, Cell(rD), kRax));
    return;
  }
  const int32_t d = AcquireXmm(rD, XmmInt64, false);
  Emit(X86::Sse(X86Sse::kMovToXmm, U8(d), M::Reg(kRax), true));
  MarkXmmModified(d);
  ReleaseXmm(d, XmmInt64);
}

// The integer is taken into RAX before rD is acquired, so rD = rS works although the acquisition
// does not load. Magnitudes above 2^53 may be rounded.
void X86SSE2Assembler::ConvertI2F(uint32_t rD, uint32_t rS) {
  LoadRegisterToHost(kRax, kRdx, rS, false);
  const int32_t d = AcquireXmm(rD, XmmDouble, false);
  Emit(X86::Sse(X86Sse::kCvtsi2sd, U8(d), M::Reg(kRax), true));
  MarkXmmModified(d);
  ReleaseXmm(d, XmmDouble);
}

// "fabs", "fsqrt" and "fround" inline; the rest through the interpreter's
// routines.
void X86SSE2Assembler::MathOp(uint32_t sub, uint32_t rD, uint32_t rS) {
  using ZCSMirel2Processor::kMathAbs, ZCSMirel2Processor::kMathRound, ZCSMirel2Processor::kMathSqrt;
  sub &= 0xFF;
  if (sub == kMathRound) {
    ConvertF2I(rD, rS);
    return;
  }
  // The mask is requested only for the absolute value; if it finds no room, that case joins the
  // sub-operations handled by the base class.
  const uint8_t* abs = sub == kMathAbs ? Constant(kAbsMask64) : nullptr;
  if ((sub != kMathAbs && sub != kMathSqrt) || (sub == kMathAbs && !abs)) {
    Mirel2Assembler::MathOp(sub, rD, rS);
    return;
  }
  const int32_t s = AcquireXmm(rS, XmmDouble, true);
  // With rD = rS this returns the register s already names. Otherwise the old value of rD is not
  // read, because both forms write the whole low lane.
  const int32_t d = AcquireXmm(rD, XmmDouble, rD == rS);
  if (sub == kMathSqrt) {
    Emit(X86::Sse(X86Sse::kSqrtsd, U8(d), X(s)));
  } else {
    if (rD != rS) Emit(X86::Sse(X86Sse::kMovqLoad, U8(d), X(s)));
    // Clears the sign bit, so -0.0 becomes +0.0 and a NaN stays a NaN.
    Emit(X86::Sse(X86Sse::kAndpd, U8(d), M::Rip(abs)));
  }
  MarkXmmModified(d);
  ReleaseXmm(d, XmmDouble);
  ReleaseXmm(s, XmmDouble);
}

// --- packed and single-precision groups: every sub-operation with an
// SSE2 sequence that gives the interpreter's lanes bit for bit.

namespace {

// One table entry for a packed operation that a single SSE2 instruction can do. An opcode of 0
// tells PackedOp that this table has no entry.
struct PackedForm {
  uint8_t opcode;  // 66 0F opcode, d = d op s; 0: none
  bool swap;       // d = s op d (less as greater)
};

PackedForm PackedFormOf(uint32_t sub) {
  switch (sub) {
    case 0x00: return {0xDC, false};  // paddusb
    case 0x01: return {0xEC, false};
    case 0x02: return {0xFC, false};
    case 0x03: return {0xDD, false};
    case 0x04: return {0xED, false};
    case 0x05: return {0xFD, false};
    case 0x06: return {0xFE, false};
    case 0x10: return {0xD8, false};  // psubusb
    case 0x11: return {0xE8, false};
    case 0x12: return {0xF8, false};
    case 0x13: return {0xD9, false};
    case 0x14: return {0xE9, false};
    case 0x15: return {0xF9, false};
    case 0x16: return {0xFA, false};
    case 0x48: return {0x74, false};  // pcmpeqb
    case 0x49: return {0x75, false};
    case 0x4A: return {0x76, false};
    case 0x50: return {0x64, true};  // less: pcmpgtb with swapped operands
    case 0x51: return {0x65, true};
    case 0x52: return {0x66, true};
    case 0x60: return {0x64, false};
    case 0x61: return {0x65, false};
    case 0x62: return {0x66, false};
    case 0x80: return {0xD5, false};  // pmullw
    case 0x81: return {0xE5, false};
    case 0x82: return {0xE4, false};
    case 0x83: return {0xF5, false};  // pmaddwd
    default: return {0, false};
  }
}


// The lane compare opcode (PCMPEQx or PCMPGTx) of a "ne", "le" or "ge"
// sub-operation by its lane width; 0 for others.
uint8_t InvertedCompareOf(uint32_t sub, bool* greater, bool* swap) {
  // The low three bits give the lane width: 0 bytes, 1 words, 2 dwords, matching the order of the
  // compare opcodes. Sub-operation 0x59 has width 1 and base 0x58, so it gives 0x64 + 1 = 0x65
  // with greater set. The outputs are written only for the listed groups.
  const uint32_t width = sub & 7;
  if (width > 2) return 0;
  switch (sub & 0xF8) {
    case 0x40: *greater = false, *swap = false; return static_cast<uint8_t>(0x74 + width);  // not equal
    case 0x58: *greater = true, *swap = false; return static_cast<uint8_t>(0x64 + width);   // not greater
    case 0x68: *greater = true, *swap = true; return static_cast<uint8_t>(0x64 + width);    // not less
    default: return 0;
  }
}

// The count shifts: the SSE2 opcode and the count mask (words & 15,
// dwords & 31, as the interpreter).
uint8_t CountShiftOf(uint32_t sub, XmmConstant* mask) {
  *mask = sub & 1 ? kShiftMask31 : kShiftMask15;
  // The lowest bit of sub separates words from dwords, which is what picked the mask above: 0x29
  // is odd and gets opcode 0xE2 with the dword mask. The mask output is set even when 0 is
  // returned and means nothing then.
  switch (sub) {
    case 0x20: return 0xD1;
    case 0x21: return 0xD2;
    case 0x28: return 0xE1;
    case 0x29: return 0xE2;
    case 0x30: return 0xF1;
    case 0x31: return 0xF2;
    default: return 0;
  }
}

// The unpacks and packs, one 64-bit register at a time: second the pack
// after PUNPCKLQDQ (the words of rD low, those of rS high), 0 for unpacks.
bool PerRegisterOf(uint32_t sub, uint8_t* first, uint8_t* second) {
  // first combines rD and rS in rD's XMM register; second, when not 0, packs that register against
  // itself so that the result lands in its low 64 bits.
  switch (sub) {
    case 0x90: *first = 0x60, *second = 0; return true;
    case 0x91: *first = 0x61, *second = 0; return true;
    case 0x92: *first = 0x62, *second = 0; return true;
    case 0xA0: *first = 0x6C, *second = 0x63; return true;
    case 0xA1: *first = 0x6C, *second = 0x67; return true;
    case 0xA2: *first = 0x6C, *second = 0x6B; return true;
    default: return false;
  }
}

}  // namespace

// A sub-operation without a routine: the invalid-instruction status, as
// the interpreter raises it.
void X86SSE2Assembler::InvalidSubOperation() {
  // The flush makes the cells current before the status is set. The cached registers stay valid.
  FlushRegisters();
  SetStatus(ZCSMirel2Processor::STATUS_INVALID_INSTRUCTION);
}

void X86SSE2Assembler::PackedCountShift(uint8_t opcode, XmmConstant maskConstant, uint32_t rD, uint32_t rS,
                                        bool pair) {
  if (pair && ((rD & 1) || rD >= 255)) {
    PackedCountShift(opcode, maskConstant, rD, rS, false);
    if (rD < 255) PackedCountShift(opcode, maskConstant, rD + 1, rS, false);
    return;
  }
  // PackedOp has requested this constant already and returned early on null, so the lookup gives
  // the pooled copy.
  const uint8_t* mask = Constant(maskConstant);
  const XmmKind kind = pair ? XmmInt128 : XmmInt64;
  // The masked count in a temporary first: acquiring rD's pair may take
  // rS's register when rS is rD + 1.
  const int32_t c = AcquireXmm(rS, XmmInt64, true);
  const int32_t t = AllocateXmm(XmmInt64);
  Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(t), M::Rip(mask)));
  // The shift instructions take one count from the low 64 bits for all lanes, so the mask keeps
  // the low bits and clears the rest of that quadword. A word shift by 0x13 becomes a shift by 3.
  Emit(X86::Sse(X86Sse::kPand, U8(t), X(c)));
  ReleaseXmm(c, XmmInt64);
  const int32_t d = AcquireXmm(rD, kind, true);
  Emit(X86::Sse({0x66, opcode}, U8(d), X(t)));
  FreeXmm(t);
  MarkXmmModified(d);
  ReleaseXmm(d, kind);
}

void X86SSE2Assembler::PackedOp(uint32_t sub, uint32_t rD, uint32_t rS, bool pair) {
  sub &= 0xFF;
  rD &= 0xFF;
  rS &= 0xFF;
  XmmConstant maskConstant;
  // The sub-operation tables are tried in turn: count shifts, then unpacks and packs, then plain
  // and inverted lane operations. A value found in none of them raises the invalid-instruction
  // status.
  if (const uint8_t opcode = CountShiftOf(sub, &maskConstant)) {
    if (!Constant(maskConstant)) {
      Mirel2Assembler::PackedOp(sub, rD, rS, pair);
      return;
    }
    PackedCountShift(opcode, maskConstant, rD, rS, pair);
    return;
  }
  uint8_t first = 0, second = 0;
  if (PerRegisterOf(sub, &first, &second)) {
    // Handled one register at a time because a 16-byte unpack would draw both results from the low
    // register alone, and a pack would mix the pair's registers.
    for (uint32_t k = 0; k < (pair && rD < 255 && rS < 255 ? 2u : 1u); ++k) {
      const int32_t s = AcquireXmm(rS + k, XmmInt64, true);
      const int32_t d = AcquireXmm(rD + k, XmmInt64, true);
      Emit(X86::Sse({0x66, first}, U8(d), X(s)));
      // After PUNPCKLQDQ the register holds rD's 64 bits low and rS's high. Packing it against
      // itself leaves the narrowed rD in the low half of the result and the narrowed rS above it.
      if (second) Emit(X86::Sse({0x66, second}, U8(d), X(d)));
      MarkXmmModified(d);
      ReleaseXmm(d, XmmInt64);
      ReleaseXmm(s, XmmInt64);
    }
    return;
  }
  bool greater = false, swapped = false;
  const uint8_t inverted = InvertedCompareOf(sub, &greater, &swapped);
  const PackedForm f = PackedFormOf(sub);
  if (!f.opcode && !inverted) {
    InvalidSubOperation();
    return;
  }
  if (pair && !EvenPair(rD, rS)) {
    PackedOp(sub, rD, rS, false);
    if (rD < 255 && rS < 255) PackedOp(sub, rD + 1, rS + 1, false);
    return;
  }
  const XmmKind kind = pair ? XmmInt128 : XmmInt64;
  const int32_t d = AcquireXmm(rD, kind, true);
  const int32_t s = AcquireXmm(rS, kind, true);
  if (inverted) {
    // The complement of equal, greater or less: all ones in t.
    const int32_t t = AllocateXmm(kind);
    if (!swapped) {
      // A register compared equal with itself gives all ones. For the greater forms the opcode
      // cannot serve for this, since nothing is greater than itself, so 0x75 is used instead.
      Emit(X86::Sse({0x66, static_cast<uint8_t>(greater ? 0x75 : inverted)}, U8(t), X(t)));
      Emit(X86::Sse({0x66, inverted}, U8(d), X(s)));
      Emit(X86::Sse(X86Sse::kPxor, U8(d), X(t)));
    } else {
      // Computes s > d, which is d < s, in t and complements it into d. d is set to all ones only
      // after the compare has read it.
      Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(t), X(s)));
      Emit(X86::Sse({0x66, inverted}, U8(t), X(d)));
      Emit(X86::Sse({0x66, 0x75}, U8(d), X(d)));
      Emit(X86::Sse(X86Sse::kPxor, U8(d), X(t)));
    }
    FreeXmm(t);
  } else if (!f.swap) {
    Emit(X86::Sse({0x66, f.opcode}, U8(d), X(s)));
  } else {
    // The compare overwrites its destination, which has to be a copy of s here, so it is done in t
    // to leave rS unchanged.
    const int32_t t = AllocateXmm(kind);
    Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(t), X(s)));
    Emit(X86::Sse({0x66, f.opcode}, U8(t), X(d)));
    Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(d), X(t)));
    FreeXmm(t);
  }
  MarkXmmModified(d);
  ReleaseXmm(d, kind);
  ReleaseXmm(s, kind);
}

// Word counts & 15, dword counts & 31, as the interpreter takes them.
void X86SSE2Assembler::PackedShiftImm(uint32_t sub, uint32_t rD, uint32_t rS, uint32_t imm8, bool pair) {
  sub &= 0xFF;
  rD &= 0xFF;
  rS &= 0xFF;
  uint16_t opcode = 0;
  uint8_t extension = 0;
  // The extension is the opcode's ModRM field: 2 shifts right logically, 4 right arithmetically, 6
  // left. Opcode 0x71 works on words and 0x72 on dwords.
  switch (sub) {
    case 0x00: opcode = 0x71, extension = 2; break;
    case 0x01: opcode = 0x72, extension = 2; break;
    case 0x08: opcode = 0x71, extension = 4; break;
    case 0x09: opcode = 0x72, extension = 4; break;
    case 0x10: opcode = 0x71, extension = 6; break;
    case 0x11: opcode = 0x72, extension = 6; break;
    case 0x20: {
      // PSHUFLW shuffles the low four words: one 64-bit register at a time.
      for (uint32_t k = 0; k < (pair && rD < 255 && rS < 255 ? 2u : 1u); ++k) {
        const int32_t s = AcquireXmm(rS + k, XmmInt64, true);
        // When rD = rS, d is the register s already holds. Otherwise PSHUFLW replaces the low 64
        // bits completely and the old rD need not be loaded.
        const int32_t d = AcquireXmm(rD + k, XmmInt64, rD == rS);
        Emit(X86::SseImm({0xF2, 0x70}, U8(d), X(s), static_cast<uint8_t>(imm8)));
        MarkXmmModified(d);
        ReleaseXmm(d, XmmInt64);
        ReleaseXmm(s, XmmInt64);
      }
      return;
    }
    default: break;
  }
  if (!opcode) {
    InvalidSubOperation();
    return;
  }
  if (pair && !EvenPair(rD, rS)) {
    PackedShiftImm(sub, rD, rS, imm8, false);
    if (rD < 255 && rS < 255) PackedShiftImm(sub, rD + 1, rS + 1, imm8, false);
    return;
  }
  // The instruction would give 0 or sign fill for a count past the lane width, so the count is
  // reduced first: an imm8 of 17 shifts words by 1, and 16 leaves them unchanged.
  const uint8_t count = static_cast<uint8_t>(imm8 & (opcode == 0x71 ? 15 : 31));
  const XmmKind kind = pair ? XmmInt128 : XmmInt64;
  const int32_t s = AcquireXmm(rS, kind, true);
  const int32_t d = AcquireXmm(rD, kind, rD == rS);
  // A count of 0 still needs this copy when the registers differ.
  if (rD != rS) Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(d), X(s)));
  if (count) Emit(X86::SseImm({0x66, opcode}, extension, X(d), count));
  MarkXmmModified(d);
  ReleaseXmm(d, kind);
  ReleaseXmm(s, kind);
}

// Scalar singles work on the low float (the high one stays); vectors on
// the even pairs as four floats. Vectors on odd registers keep the
// interpreter's routines.
namespace {

// Each 64-bit value holds the single twice, so passing it for both halves of InstructionConstant
// fills four lanes.
constexpr uint64_t kOneSingles = 0x3F8000003F800000ull;
constexpr uint64_t kOneDouble = 0x3FF0000000000000ull;
constexpr uint64_t kMaxWordSingles = 0x46FFFE0046FFFE00ull;  // 32767.0f

constexpr X86SseOp kMovaps{0x00, 0x28}, kMovapd{0x66, 0x28}, kXorps{0x00, 0x57}, kMinps{0x00, 0x5D};
constexpr X86SseOp kDivss{0xF3, 0x5E}, kDivps{0x00, 0x5E}, kDivsd{0xF2, 0x5E}, kDivpd{0x66, 0x5E};
constexpr X86SseOp kSqrtpd{0x66, 0x51}, kCvtps2dq{0x66, 0x5B}, kCvtdq2ps{0x00, 0x5B};
constexpr X86SseOp kCvtss2sdReg{0xF3, 0x5A}, kCvtsd2ssReg{0xF2, 0x5A}, kPunpcklwd{0x66, 0x61};

}  // namespace

// Reciprocals divide exactly (single division, or the interpreter's double
// path for the square roots); conversions clamp as the interpreter does.
bool X86SSE2Assembler::FloatSpecial(uint32_t sub, uint32_t rD, uint32_t rS) {
  // Returns false, with nothing emitted, for a sub-operation outside these groups, for a vector
  // form on odd registers and when a constant finds no room. FloatOp can then still take its own
  // way.
  const bool scalar = sub == 0x05 || sub == 0x06;
  const bool vector = sub == 0x15 || sub == 0x16 || (sub >= 0x30 && sub <= 0x37);
  if (!scalar && !vector) return false;
  if (vector && ((rD | rS) & 1)) return false;
  const uint8_t* one = sub == 0x06 || sub == 0x16 ? InstructionConstant(kOneDouble, kOneDouble)
                                                  : InstructionConstant(kOneSingles, kOneSingles);
  const uint8_t* maxWord = sub == 0x34 ? InstructionConstant(kMaxWordSingles, kMaxWordSingles) : one;
  if (!one || !maxWord) return false;
  if (scalar) {
    // The low float of rD replaced, the other 32 bits kept.
    const int32_t s = AcquireXmm(rS, XmmInt64, true);
    // Loaded although its low float is replaced, because the upper 32 bits of rD are kept: the
    // final register-to-register MOVSS changes the low lane alone.
    const int32_t d = AcquireXmm(rD, XmmInt64, true);
    const int32_t t = AllocateXmm(XmmInt64);
    if (sub == 0x05) {
      Emit(X86::Sse(X86Sse::kMovssLoad, U8(t), M::Rip(one)));
      Emit(X86::Sse(kDivss, U8(t), X(s)));
    } else {
      // Works in double and rounds to single once at the end. For s = 4.0 u becomes 2.0 and t
      // becomes 0.5.
      const int32_t u = AllocateXmm(XmmInt64);
      Emit(X86::Sse(kCvtss2sdReg, U8(u), X(s)));
      Emit(X86::Sse(X86Sse::kSqrtsd, U8(u), X(u)));
      Emit(X86::Sse(X86Sse::kMovsdLoad, U8(t), M::Rip(one)));
      Emit(X86::Sse(kDivsd, U8(t), X(u)));
      Emit(X86::Sse(kCvtsd2ssReg, U8(t), X(t)));
      FreeXmm(u);
    }
    Emit(X86::Sse(X86Sse::kMovssLoad, U8(d), X(t)));
    FreeXmm(t);
    MarkXmmModified(d);
    ReleaseXmm(d, XmmInt64);
    ReleaseXmm(s, XmmInt64);
    return true;
  }
  // The source and destination shapes of each conversion. They decide the kinds rS and rD are
  // cached in, so a new sub-operation has to be added to both lines and to the vector test above.
  const XmmKind from = sub == 0x31 || sub == 0x35 || sub == 0x37 ? XmmInt128 : sub == 0x32 ? XmmDouble2 : XmmFloat4;
  const XmmKind to = sub == 0x30 || sub == 0x34 || sub == 0x36 ? XmmInt128 : sub == 0x33 ? XmmDouble2 : XmmFloat4;
  const int32_t s = AcquireXmm(rS, from, true);
  // A pair is one XMM register whatever its shape: with rD = rS, d is s.
  const int32_t d = AcquireXmm(rD, to, false);
  const int32_t t = AllocateXmm(XmmInt128);
  switch (sub) {
    case 0x15:
      Emit(X86::Sse(kMovaps, U8(t), M::Rip(one)));
      Emit(X86::Sse(kDivps, U8(t), X(s)));
      Emit(X86::Sse(kMovaps, U8(d), X(t)));
      break;
    case 0x16: {
      // Each pair of lanes widened, 1 / sqrt in double, narrowed.
      const int32_t u = AllocateXmm(XmmInt128);
      const int32_t v = AllocateXmm(XmmInt128);
      Emit(X86::Sse(X86Sse::kCvtps2pd, U8(t), X(s)));
      // CVTPS2PD widens the two low lanes only, so the upper two floats are first brought down
      // into v.
      Emit(X86::Sse(kMovhlps, U8(v), X(s)));
      Emit(X86::Sse(X86Sse::kCvtps2pd, U8(v), X(v)));
      Emit(X86::Sse(kSqrtpd, U8(t), X(t)));
      Emit(X86::Sse(kSqrtpd, U8(v), X(v)));
      Emit(X86::Sse(kMovapd, U8(u), M::Rip(one)));
      Emit(X86::Sse(kDivpd, U8(u), X(t)));
      Emit(X86::Sse(kMovapd, U8(t), M::Rip(one)));
      Emit(X86::Sse(kDivpd, U8(t), X(v)));
      Emit(X86::Sse(X86Sse::kCvtpd2ps, U8(u), X(u)));
      Emit(X86::Sse(X86Sse::kCvtpd2ps, U8(t), X(t)));
      Emit(X86::Sse(kMovlhps, U8(u), X(t)));
      // d is written last because it may be the same register as s, which the steps above still
      // read.
      Emit(X86::Sse(kMovaps, U8(d), X(u)));
      FreeXmm(u);
      FreeXmm(v);
      break;
    }
    case 0x30:
    case 0x31:
      // Two lanes converted, rD + 1 cleared.
      Emit(X86::Sse(kXorps, U8(t), X(t)));
      Emit(X86::Sse(sub == 0x30 ? kCvtps2dq : kCvtdq2ps, U8(d), X(s)));
      // Copies the zero low half of t over the upper half of d, so that rD + 1 becomes 0.
      Emit(X86::Sse(kMovlhps, U8(d), X(t)));
      break;
    // Two doubles give two singles in the low half; the instruction clears the upper half, so rD +
    // 1 becomes 0.
    case 0x32: Emit(X86::Sse(X86Sse::kCvtpd2ps, U8(d), X(s))); break;
    case 0x33: Emit(X86::Sse(X86Sse::kCvtps2pd, U8(d), X(s))); break;
    case 0x34:
      // Clamped to 32767 first (NaN stays NaN: MINPS answers its source),
      // so that no lane converts to the integer indefinite but NaN and
      // those below -2^31, which saturate to -32768.
      Emit(X86::Sse(kMovaps, U8(t), M::Rip(maxWord)));
      Emit(X86::Sse(kMinps, U8(t), X(s)));
      Emit(X86::Sse(kCvtps2dq, U8(d), X(t)));
      Emit(X86::Sse(X86Sse::kPxor, U8(t), X(t)));
      // Packing with the zeroed t puts the four words in rD and 0 in rD + 1. For an input of
      // 40000.0 the clamp gives 32767, and an input of -40000.0 converts to -40000 and saturates
      // here to -32768.
      Emit(X86::Sse(X86Sse::kPackssdw, U8(d), X(t)));
      break;
    case 0x35:
      // Words sign-extended into dwords, then converted.
      Emit(X86::Sse(kPunpcklwd, U8(t), X(s)));
      // The unpack put each word into the upper half of a dword, so the arithmetic shift brings it
      // down with its sign and pushes out whatever t held below: 0xFFFE becomes -2, then -2.0.
      Emit(X86::SseImm(X86Sse::kShiftD, 4, X(t), 16));
      Emit(X86::Sse(kCvtdq2ps, U8(d), X(t)));
      break;
    case 0x36: Emit(X86::Sse(kCvtps2dq, U8(d), X(s))); break;
    case 0x37: Emit(X86::Sse(kCvtdq2ps, U8(d), X(s))); break;
    default: break;
  }
  FreeXmm(t);
  MarkXmmModified(d);
  ReleaseXmm(d, to);
  ReleaseXmm(s, from);
  return true;
}

void X86SSE2Assembler::FloatOp(uint32_t sub, uint32_t rD, uint32_t rS) {
  sub &= 0xFF;
  rD &= 0xFF;
  rS &= 0xFF;
  // The sub-operations that exist. Others raise the invalid-instruction status here and do not
  // reach the base class.
  const bool listed = sub <= 0x09 || (sub >= 0x10 && sub <= 0x19) || (sub >= 0x20 && sub <= 0x25) ||
                      (sub >= 0x28 && sub <= 0x2B) || (sub >= 0x30 && sub <= 0x37);
  if (!listed) {
    InvalidSubOperation();
    return;
  }
  // The reciprocals and conversions go first. If FloatSpecial declines one, no opcode is chosen
  // for it below and it ends in the base class call.
  if (FloatSpecial(sub, rD, rS)) return;
  const bool vector = sub >= 0x10;
  X86SseOp op{0, 0};
  int8_t predicate = -1;
  bool swap = false;
  const uint8_t prefix = vector ? 0x00 : 0xF3;
  // Clearing bit 0x10 lets the scalar and vector forms share a case: 0x02 and 0x12 both give
  // opcode 0x59, with prefix F3 for one lane and none for four.
  switch (sub & 0xEF) {
    case 0x00: op = {prefix, 0x58}; break;
    case 0x01: op = {prefix, 0x5C}; break;
    case 0x02: op = {prefix, 0x59}; break;
    case 0x03: op = {prefix, 0x5E}; break;
    case 0x04: op = {prefix, 0x51}; break;
    case 0x07: op = {0x00, 0x54}; break;  // and with the absolute mask
    case 0x08: op = {prefix, 0x5F}; break;
    case 0x09: op = {prefix, 0x5D}; break;
    default: break;
  }
  if (vector && sub >= 0x20) {
    switch (sub) {
      case 0x20: predicate = 4; break;
      case 0x21: predicate = 0; break;
      case 0x22: predicate = 1; break;
      case 0x23: predicate = 2; break;
      case 0x24: predicate = 1, swap = true; break;
      case 0x25: predicate = 2, swap = true; break;
      case 0x28: op = {0x00, 0x28}; break;
      case 0x29: op = {0x00, 0x54}; break;
      case 0x2A: op = {0x00, 0x56}; break;
      case 0x2B: op = {0x00, 0x57}; break;
      default: break;
    }
    if (predicate >= 0) op = {0x00, 0xC2};
    if (sub >= 0x30) op = {0, 0};
  } else if (vector && sub > 0x19) {
    op = {0, 0};
  }
  const bool absolute = (sub & 0xEF) == 0x07;
  // The scalar form must leave the upper float of rD untouched, so it has a mask of its own that
  // clears a sign bit in the lowest lane alone.
  const uint8_t* mask = absolute ? Constant(vector ? kAbsMaskFloat4 : kAbsMaskFloat) : nullptr;
  if (!op.opcode || (vector && ((rD | rS) & 1)) || (absolute && !mask)) {
    Mirel2Assembler::FloatOp(sub, rD, rS);
    return;
  }
  if (sub == 0x28 && rD == rS) return;
  const XmmKind kind = vector ? XmmFloat4 : XmmInt64;
  // Square root and absolute value read only the source.
  const bool unary = (sub & 0xEF) == 0x04 || absolute || sub == 0x28;
  const int32_t s = AcquireXmm(rS, kind, true);
  // The old rD is left unloaded only for a vector form that reads just its source. The scalar
  // forms need it even then, since they keep the upper 32 bits of rD.
  const int32_t d = AcquireXmm(rD, kind, !unary || rD == rS || !vector);
  if (absolute) {
    if (rD != rS) {
      if (vector) {
        Emit(X86::Sse({0x00, 0x28}, U8(d), X(s)));
      } else {
        // The low float from s, the high one of d kept.
        const int32_t t = AllocateXmm(kind);
        Emit(X86::Sse(X86Sse::kMovqLoad, U8(t), X(s)));
        Emit(X86::Sse(X86Sse::kMovssLoad, U8(d), X(t)));
        FreeXmm(t);
      }
    }
    Emit(X86::Sse(op, U8(d), M::Rip(mask)));
  } else if (predicate >= 0 && swap) {
    // Greater is computed as s less than d. The compare overwrites its first operand, so it runs
    // on a copy and rS keeps its value.
    const int32_t t = AllocateXmm(kind);
    Emit(X86::Sse({0x00, 0x28}, U8(t), X(s)));
    Emit(X86::SseImm(op, U8(t), X(d), static_cast<uint8_t>(predicate)));
    Emit(X86::Sse({0x00, 0x28}, U8(d), X(t)));
    FreeXmm(t);
  } else if (predicate >= 0) {
    Emit(X86::SseImm(op, U8(d), X(s), static_cast<uint8_t>(predicate)));
  } else {
    Emit(X86::Sse(op, U8(d), X(s)));
  }
  MarkXmmModified(d);
  ReleaseXmm(d, kind);
  ReleaseXmm(s, kind);
}

// "vmaskmove" and "vshuf.32" on even pairs; odd registers keep the
// interpreter's routines.
void X86SSE2Assembler::VectorOp(uint32_t sub, uint32_t rD, uint32_t rS, uint32_t imm8) {
  sub &= 0xFF;
  rD &= 0xFF;
  rS &= 0xFF;
  if (sub > 0x01) {
    InvalidSubOperation();
    return;
  }
  // The four lanes must be one even pair in one XMM register; with an odd register they would be
  // spread over two.
  if ((rD | rS) & 1) {
    Mirel2Assembler::VectorOp(sub, rD, rS, imm8);
    return;
  }
  if (sub == 0x00) {
    // (s AND m) OR (d AND NOT m), the mask the even pair below imm8.
    const int32_t m = AcquireXmm(imm8 & 0xFE, XmmFloat4, true);
    const int32_t s = AcquireXmm(rS, XmmFloat4, true);
    const int32_t d = AcquireXmm(rD, XmmFloat4, true);
    const int32_t t = AllocateXmm(XmmFloat4);
    const int32_t u = AllocateXmm(XmmFloat4);
    // Bitwise select as in MaskMove, with the float forms of the same operations: t = s AND m, u =
    // NOT m AND d, and their OR goes to d.
    Emit(X86::Sse(kMovaps, U8(t), X(s)));
    Emit(X86::Sse({0x00, 0x54}, U8(t), X(m)));
    Emit(X86::Sse(kMovaps, U8(u), X(m)));
    Emit(X86::Sse({0x00, 0x55}, U8(u), X(d)));
    Emit(X86::Sse({0x00, 0x56}, U8(t), X(u)));
    Emit(X86::Sse(kMovaps, U8(d), X(t)));
    FreeXmm(t);
    FreeXmm(u);
    MarkXmmModified(d);
    ReleaseXmm(d, XmmFloat4);
    ReleaseXmm(s, XmmFloat4);
    ReleaseXmm(m, XmmFloat4);
    return;
  }
  // Two bits a lane, lowest lane first, name the source lane: 0x1B takes lanes 3, 2, 1, 0 and so
  // reverses the four.
  const uint8_t order = static_cast<uint8_t>(imm8);
  // PSHUFD reads s and writes d in one step. The float form has to copy s first, since SHUFPS
  // takes its two low lanes from its own destination.
  if (registerKind[rD] == XmmInt128) {
    const int32_t s = AcquireXmm(rS, XmmInt128, true);
    const int32_t d = AcquireXmm(rD, XmmInt128, false);
    Emit(X86::SseImm(X86Sse::kPshufd, U8(d), X(s), order));
    MarkXmmModified(d);
    ReleaseXmm(d, XmmInt128);
    ReleaseXmm(s, XmmInt128);
    return;
  }
  const int32_t s = AcquireXmm(rS, XmmFloat4, true);
  const int32_t d = AcquireXmm(rD, XmmFloat4, false);
  if (d != s) Emit(X86::Sse(kMovaps, U8(d), X(s)));
  Emit(X86::SseImm({0x00, 0xC6}, U8(d), X(d), order));
  MarkXmmModified(d);
  ReleaseXmm(d, XmmFloat4);
  ReleaseXmm(s, XmmFloat4);
}

// --- generic code on the context cells

Fixup X86SSE2Assembler::LoadBaseAddress(int32_t slot, uint32_t base, AddressRange* range, uint8_t* exitTarget) {
  // The check may leave native code and the refill routine may destroy
  // every XMM register: the context first, the cache forgotten after.
  FlushRegisters();
  const Fixup fixup = X86GenericAssembler::LoadBaseAddress(slot, base, range, exitTarget);
  DiscardRegisters();
  return fixup;
}

int32_t X86SSE2Assembler::AcquireAddress(uint32_t base, int32_t index, uint32_t scale, int32_t low, int32_t high,
                                         Fixup* fixup) {
  // Predicts whether the generic assembler will emit code. If a valid slot has the same key and
  // covers the range, the cache can stay as it is: with [0, 16) held, an access to [8, 16) is
  // reused, while [8, 24) is not.
  bool reused = base == kStackFrameBase && index < 0;
  const uint32_t key = SlotKey(base, index, scale);
  for (const AddressSlot& s : slots)
    reused |= s.valid && s.key == key && low >= s.range.low && high <= s.range.high;
  if (reused) return X86GenericAssembler::AcquireAddress(base, index, scale, low, high, fixup);
  // The emitted check may leave native code, so the cells are made current first. The cache is
  // forgotten afterwards, as for LoadBaseAddress.
  FlushRegisters();
  const int32_t slot = X86GenericAssembler::AcquireAddress(base, index, scale, low, high, fixup);
  DiscardRegisters();
  return slot;
}

Fixup X86SSE2Assembler::EmitStackCheck(int32_t delta, uint8_t* exitTarget) {
  // The exit jump comes after the stores, so the interpreter finds current cells. The registers
  // are clean but still cached on the path that goes on. The two divisor checks below follow the
  // same order.
  FlushRegisters();
  return X86GenericAssembler::EmitStackCheck(delta, exitTarget);
}

Fixup X86SSE2Assembler::EmitDivisorCheck64(uint32_t r, uint8_t* exitTarget) {
  FlushRegisters();
  return X86GenericAssembler::EmitDivisorCheck64(r, exitTarget);
}

Fixup X86SSE2Assembler::EmitDivisorCheck32(uint32_t r, uint8_t* exitTarget) {
  FlushRegisters();
  return X86GenericAssembler::EmitDivisorCheck32(r, exitTarget);
}

Fixup X86SSE2Assembler::EmitBranchOnBit0(uint32_t r, bool jumpIfSet, uint8_t* target) {
  // Stored before the jump, so both the taken and the fall-through path start from current cells.
  FlushRegisters();
  return X86GenericAssembler::EmitBranchOnBit0(r, jumpIfSet, target);
}

// --- register moves and integer operations in the cache

void X86SSE2Assembler::Move(uint32_t rD, uint32_t rS, bool pair) {
  if (rD == rS) return;
  rD &= 0xFF;
  rS &= 0xFF;
  // A 64-bit integer move between uncached registers stays on the cells. Recording rD as an
  // integer keeps its next integer use on that path as well.
  if (!pair && UncachedInteger(rD, rS)) {
    X86GenericAssembler::Move(rD, rS, false);
    registerKind[rD] = XmmInt64;
    return;
  }
  if (pair && !EvenPair(rD, rS)) {
    Move(rD, rS, false);
    if (rD < 255 && rS < 255) Move(rD + 1, rS + 1, false);
    return;
  }
  const int32_t h = FindHalf(rD);
  // rD shares a double or float pair, and replacing its half in place avoids splitting the pair.
  // An integer pair is not handled there: AcquireXmm below splits it.
  if (!pair && h >= 0 && xmmHalves[h | 1].valid && xmmHalves[h & ~1].kind != XmmInt128) {
    MoveIntoHalf(rD, rS, h);
    return;
  }
  const XmmKind from = static_cast<XmmKind>(registerKind[rS]);
  // The source's kind is used for both registers, so the copy keeps the shape the value was last
  // used in.
  const XmmKind kind = pair ? PairForm(from) : ScalarForm(from);
  const int32_t s = AcquireXmm(rS, kind, true);
  const int32_t d = AcquireXmm(rD, kind, false);
  static constexpr X86SseOp kMoveOf[5] = {X86Sse::kMovqLoad, X86Sse::kMovsdLoad, X86Sse::kMovdqaLoad, {0x66, 0x28},
                                          {0x00, 0x28}};
  Emit(X86::Sse(kMoveOf[kind], U8(d), X(s)));
  MarkXmmModified(d);
  ReleaseXmm(d, kind);
  ReleaseXmm(s, kind);
}

// rD is one half of a double or float pair in XMM register d: only that
// half is replaced, the other one kept.
void X86SSE2Assembler::MoveIntoHalf(uint32_t, uint32_t rS, int32_t h) {
  const int32_t d = h / 2;
  const bool high = (h & 1) != 0;
  // The pair is treated as floats if either the destination or the source is; the choice only
  // affects which instructions move the bits and the kind recorded afterwards.
  const bool float4 = xmmHalves[2 * d].kind == XmmFloat4 || PairForm(static_cast<XmmKind>(registerKind[rS])) == XmmFloat4;
  const XmmKind shape = float4 ? XmmFloat4 : XmmDouble2;
  TouchXmm(d, shape);
  const int32_t hs = FindHalf(rS);
  const int32_t s = hs < 0 ? -1 : hs / 2;
  const bool sourceHigh = hs >= 0 && (hs & 1) != 0;
  const XmmKind sourceKind = s < 0 ? XmmInt64 : xmmHalves[hs].valid && xmmHalves[2 * s + 1].valid
                                                     ? PairForm(xmmHalves[2 * s].kind)
                                                     : xmmHalves[2 * s].kind;
  if (s >= 0) TouchXmm(s, sourceKind);
  const X86SseOp highLoad = float4 ? kMovhpsLoad : kMovhpdLoad;
  const X86SseOp lowLoad = float4 ? kMovlpsLoad : X86SseOp{0x66, 0x12};
  // An uncached source is current in its cell and can be loaded straight into the wanted half; the
  // other half of d is left as it is.
  if (s < 0) {
    Emit(X86::Sse(high ? highLoad : lowLoad, U8(d), Cell(rS)));
  } else if (high) {
    // High to high: immediate 0xE4 keeps d's two low floats and takes the two high ones of s, and
    // SHUFPD with 2 does the same for doubles. A low source is copied up by MOVLHPS or UNPCKLPD.
    if (sourceHigh)
      Emit(float4 ? X86::SseImm({0x00, 0xC6}, U8(d), X(s), 0xE4) : X86::SseImm(kShufpd, U8(d), X(s), 2));
    else
      Emit(X86::Sse(float4 ? kMovlhps : X86SseOp{0x66, 0x14}, U8(d), X(s)));
  } else if (float4 && sourceHigh) {
    Emit(X86::Sse(kMovhlps, U8(d), X(s)));
  } else {
    // The remaining cases go through the source's cell, which the write-back makes current. The
    // load from memory replaces the low half of d and keeps its high one.
    WriteBackXmm(s, false);
    Emit(X86::Sse(lowLoad, U8(d), Cell(rS)));
  }
  for (int32_t k = 0; k < 2; ++k) xmmHalves[2 * d + k].kind = shape;
  // Both registers of the pair take the new shape, including the one whose value did not change,
  // since they share one XMM register.
  registerKind[xmmHalves[2 * d].vmRegister] = registerKind[xmmHalves[2 * d + 1].vmRegister] = shape;
  MarkXmmModified(d);
  ReleaseXmm(d, shape);
  if (s >= 0) ReleaseXmm(s, sourceKind);
}

void X86SSE2Assembler::MoveImm64(uint32_t rD, uint32_t low32, uint32_t high32) {
  // Takes 16 bytes of constant data for each instruction compiled. MOVQ reads the low 8 and clears
  // the upper half of the register.
  const uint8_t* c = InstructionConstant(uint64_t{high32} << 32 | low32, 0);
  if (!c) {
    // The generic code writes the cell. The flush first secures a partner cached with rD, and
    // DropCached afterwards removes the stale copy; without it the next read of rD would see the
    // old value.
    FlushRegisters();
    X86GenericAssembler::MoveImm64(rD, low32, high32);
    DropCached(rD, 1);
    return;
  }
  const int32_t d = AcquireXmm(rD, XmmInt64, false);
  Emit(X86::Sse(X86Sse::kMovqLoad, U8(d), M::Rip(c)));
  MarkXmmModified(d);
  ReleaseXmm(d, XmmInt64);
}

// Integer work on registers that no XMM register holds stays in the
// context's cells through RAX, as the generic assembler does: a loop
// counter or a compare kept in XMM registers would cross between the
// vector and the integer units on every use, and the flush before each
// branch would store and reload it.
bool X86SSE2Assembler::UncachedInteger(uint32_t rD, uint32_t rS) const {
  // True when both registers are uncached and rS last held an integer. What rD last held is not
  // asked: its cell has the right bits in any case, and callers that write rD set its kind.
  return FindHalf(rD & 0xFF) < 0 && FindHalf(rS & 0xFF) < 0 && registerKind[rS & 0xFF] == XmmInt64;
}

void X86SSE2Assembler::AddImm(uint32_t rD, uint32_t rS, int32_t imm, bool pair) {
  if (!pair && UncachedInteger(rD, rS)) {
    X86GenericAssembler::AddImm(rD, rS, imm, false);
    registerKind[rD & 0xFF] = XmmInt64;
    return;
  }
  if (pair && !EvenPair(rD, rS)) {
    AddImm(rD, rS, imm, false);
    if (rD < 255 && rS < 255) AddImm(rD + 1, rS + 1, imm, false);
    return;
  }
  const XmmKind kind = pair ? XmmInt128 : XmmInt64;
  // Sign-extended to 64 bits, so that PADDQ also subtracts: -8 becomes 0xFFFFFFFFFFFFFFF8 and the
  // sum wraps. A pair needs the value in both halves of the constant.
  const auto wide = static_cast<uint64_t>(int64_t{imm});
  // An immediate of 0 needs neither a constant nor an addition; just the copy to rD remains.
  const uint8_t* c = imm ? InstructionConstant(wide, pair ? wide : 0) : nullptr;
  if (imm && !c) {
    FlushRegisters();
    X86GenericAssembler::AddImm(rD, rS, imm, pair);
    DropCached(rD, pair ? 2 : 1);
    return;
  }
  const int32_t s = AcquireXmm(rS, kind, true);
  // With rD = rS the value is already in place. Otherwise the copy below overwrites the whole of
  // d, so its old contents are not loaded.
  const int32_t d = AcquireXmm(rD, kind, rD == rS);
  if (rD != rS) Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(d), X(s)));
  if (imm) Emit(X86::Sse(X86Sse::kPaddq, U8(d), M::Rip(c)));
  MarkXmmModified(d);
  ReleaseXmm(d, kind);
  ReleaseXmm(s, kind);
}

// Counts are the instruction's byte: 64 or more gives 0, and for the
// arithmetic shift the sign fill, as the interpreter (a shift by 63).
void X86SSE2Assembler::ShiftImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair, uint8_t extension) {
  if (pair && !EvenPair(rD, rS)) {
    ShiftImm(rD, rS, count, false, extension);
    if (rD < 255 && rS < 255) ShiftImm(rD + 1, rS + 1, count, false, extension);
    return;
  }
  const bool arith = extension == 4;
  const uint8_t* sign = arith ? Constant(kSignMask64) : nullptr;
  if (arith && !sign) {
    FlushRegisters();
    X86GenericAssembler::ShiftRightArithImm(rD, rS, count, pair);
    DropCached(rD, pair ? 2 : 1);
    return;
  }
  const XmmKind kind = pair ? XmmInt128 : XmmInt64;
  count &= 0xFF;
  // A logical shift by 64 or more gives 0 in the instruction itself, but the sign fill is built
  // from a shifted bit that would vanish, so the count stops at 63. For -5 by 200: t = 1, 0 - t is
  // all ones, and the result is -1.
  if (arith && count > 63) count = 63;
  const int32_t s = AcquireXmm(rS, kind, true);
  const int32_t d = AcquireXmm(rD, kind, rD == rS);
  if (arith && count) {
    const int32_t t = AllocateXmm(kind);
    const int32_t u = AllocateXmm(kind);
    Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(t), M::Rip(sign)));
    // The sign bits are isolated from s while d may still be the same register; d is shifted
    // further down.
    Emit(X86::Sse(X86Sse::kPand, U8(t), X(s)));
    if (rD != rS) Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(d), X(s)));
    Emit(X86::Sse(X86Sse::kPxor, U8(u), X(u)));
    Emit(X86::SseImm(X86Sse::kShiftQ, 2, X(t), static_cast<uint8_t>(count)));
    Emit(X86::SseImm(X86Sse::kShiftQ, 2, X(d), static_cast<uint8_t>(count)));
    Emit(X86::Sse(X86Sse::kPsubq, U8(u), X(t)));
    Emit(X86::Sse(X86Sse::kPor, U8(d), X(u)));
    FreeXmm(t);
    FreeXmm(u);
  } else {
    if (rD != rS) Emit(X86::Sse(X86Sse::kMovdqaLoad, U8(d), X(s)));
    // Reached by the logical shifts and by an arithmetic shift by 0, for which the copy above is
    // the complete result.
    if (count) Emit(X86::SseImm(X86Sse::kShiftQ, extension, X(d), static_cast<uint8_t>(count)));
  }
  MarkXmmModified(d);
  ReleaseXmm(d, kind);
  ReleaseXmm(s, kind);
}

void X86SSE2Assembler::ShiftRightLogicalImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) {
  ShiftImm(rD, rS, count, pair, 2);
}

void X86SSE2Assembler::ShiftRightArithImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) {
  ShiftImm(rD, rS, count, pair, 4);
}

void X86SSE2Assembler::ShiftLeftImm(uint32_t rD, uint32_t rS, uint32_t count, bool pair) {
  ShiftImm(rD, rS, count, pair, 6);
}

// The common path of two-operand operations rD = rD op rS. Both registers are brought into the
// same shape; a pair with an odd register is done as two scalar operations, rD first. The integer
// forms pass the same opcode twice, since it covers both lanes anyway.
void X86SSE2Assembler::Binary(uint32_t rD, uint32_t rS, bool pair, X86SseOp scalarOp, X86SseOp pairOp,
                              XmmKind scalarKind) {
  rD &= 0xFF;
  rS &= 0xFF;
  if (pair && !EvenPair(rD, rS)) {
    Binary(rD, rS, false, scalarOp, pairOp, scalarKind);
    if (rD < 255 && rS < 255) Binary(rD + 1, rS + 1, false, scalarOp, pairOp, scalarKind);
    return;
  }
  const XmmKind kind = pair ? PairForm(scalarKind) : scalarKind;
  // d is held while s is acquired, so loading s cannot evict it.
  const int32_t d = AcquireXmm(rD, kind, true);
  const int32_t s = AcquireXmm(rS, kind, true);
  Emit(X86::Sse(pair ? pairOp : scalarOp, U8(d), X(s)));
  MarkXmmModified(d);
  ReleaseXmm(d, kind);
  ReleaseXmm(s, kind);
}

void X86SSE2Assembler::Add(uint32_t rD, uint32_t rS, bool pair) {
  // Uncached integers are added on the cells, and rD is recorded as an integer so that a following
  // integer operation finds the same path. The subtraction and the logic below do likewise.
  if (!pair && UncachedInteger(rD, rS)) {
    IntegerBinary(rD, rS, false, X86Alu::kAdd);
    registerKind[rD & 0xFF] = XmmInt64;
    return;
  }
  Binary(rD, rS, pair, X86Sse::kPaddq, X86Sse::kPaddq, XmmInt64);
}
void X86SSE2Assembler::Sub(uint32_t rD, uint32_t rS, bool pair) {
  if (!pair && UncachedInteger(rD, rS)) {
    IntegerBinary(rD, rS, false, X86Alu::kSub);
    registerKind[rD & 0xFF] = XmmInt64;
    return;
  }
  Binary(rD, rS, pair, X86Sse::kPsubq, X86Sse::kPsubq, XmmInt64);
}
// The logic works on the bits whatever the shape: the integer forms.
void X86SSE2Assembler::And(uint32_t rD, uint32_t rS, bool pair) {
  if (!pair && UncachedInteger(rD, rS)) {
    IntegerBinary(rD, rS, false, X86Alu::kAnd);
    registerKind[rD & 0xFF] = XmmInt64;
    return;
  }
  Binary(rD, rS, pair, X86Sse::kPand, X86Sse::kPand, XmmInt64);
}
void X86SSE2Assembler::Or(uint32_t rD, uint32_t rS, bool pair) {
  if (!pair && UncachedInteger(rD, rS)) {
    IntegerBinary(rD, rS, false, X86Alu::kOr);
    registerKind[rD & 0xFF] = XmmInt64;
    return;
  }
  Binary(rD, rS, pair, X86Sse::kPor, X86Sse::kPor, XmmInt64);
}
void X86SSE2Assembler::Xor(uint32_t rD, uint32_t rS, bool pair) {
  if (!pair && UncachedInteger(rD, rS)) {
    IntegerBinary(rD, rS, false, X86Alu::kXor);
    registerKind[rD & 0xFF] = XmmInt64;
    return;
  }
  Binary(rD, rS, pair, X86Sse::kPxor, X86Sse::kPxor, XmmInt64);
}
// The double operations: SSE2 gives d's NaN quieted when both are NaN, as
// the interpreter. An addition of #zero is emitted too (it turns -0.0 into
// +0.0 and quiets a signalling NaN).
void X86SSE2Assembler::AddDouble(uint32_t rD, uint32_t rS, bool pair) {
  Binary(rD, rS, pair, X86Sse::kAddsd, X86Sse::kAddpd, XmmDouble);
}
void X86SSE2Assembler::SubDouble(uint32_t rD, uint32_t rS, bool pair) {
  Binary(rD, rS, pair, X86Sse::kSubsd, X86Sse::kSubpd, XmmDouble);
}
void X86SSE2Assembler::MulDouble(uint32_t rD, uint32_t rS, bool pair) {
  Binary(rD, rS, pair, X86Sse::kMulsd, X86Sse::kMulpd, XmmDouble);
}
void X86SSE2Assembler::DivDouble(uint32_t rD, uint32_t rS, bool pair) {
  Binary(rD, rS, pair, X86Sse::kDivsd, X86Sse::kDivpd, XmmDouble);
}

// PSUBQ overwrites its first operand, so 0 - r is formed in a temporary and copied back. The
// smallest 64-bit integer wraps to itself.
void X86SSE2Assembler::Negate(uint32_t r) {
  const int32_t d = AcquireXmm(r, XmmInt64, true);
  const int32_t t = AllocateXmm(XmmInt64);
  Emit(X86::Sse(X86Sse::kPxor, U8(t), X(t)));
  Emit(X86::Sse(X86Sse::kPsubq, U8(t), X(d)));
  Emit(X86::Sse(X86Sse::kMovqLoad, U8(d), X(t)));
  FreeXmm(t);
  MarkXmmModified(d);
  ReleaseXmm(d, XmmInt64);
}

// Comparing t with itself gives all ones without a constant, and the XOR with it flips each bit of
// r.
void X86SSE2Assembler::Not(uint32_t r) {
  const int32_t d = AcquireXmm(r, XmmInt64, true);
  const int32_t t = AllocateXmm(XmmInt64);
  Emit(X86::Sse(X86Sse::kPcmpeqd, U8(t), X(t)));
  Emit(X86::Sse(X86Sse::kPxor, U8(d), X(t)));
  FreeXmm(t);
  MarkXmmModified(d);
  ReleaseXmm(d, XmmInt64);
}

void X86SSE2Assembler::NegateDouble(uint32_t r) {
  const uint8_t* sign = Constant(kSignMask64);
  if (!sign) {
    Mirel2Assembler::NegateDouble(r);
    return;
  }
  const int32_t d = AcquireXmm(r, XmmDouble, true);
  // Flips the sign bit, which differs from a subtraction from zero: +0.0 becomes -0.0, and a NaN
  // keeps its payload.
  Emit(X86::Sse(X86Sse::kXorpd, U8(d), M::Rip(sign)));
  MarkXmmModified(d);
  ReleaseXmm(d, XmmDouble);
}

// The low 64 bits of the product, through RAX and RDX.
void X86SSE2Assembler::Mul(uint32_t rD, uint32_t rS, bool pair) {
  // SSE2 has no 64-bit multiply, so this goes through host registers, one lane after the other.
  // The low 64 bits of the product are the same for signed and unsigned operands. A pair that
  // would pass register 255 is reduced to its first register.
  const uint32_t lanes = pair && rD < 255 && rS < 255 ? 2 : 1;
  for (uint32_t k = 0; k < lanes; ++k) {
    LoadRegisterToHost(kRax, kRdx, rD + k, false);
    LoadRegisterToHost(kRdx, kRax, rS + k, false);
    Emit(X86::Imul(W::k64, kRax, M::Reg(kRdx)));
    StoreHostToRegister(rD + k, kRax, kRdx, false);
  }
}

void X86SSE2Assembler::MulImm(uint32_t rD, uint32_t rS, int32_t imm, bool pair) {
  const uint32_t lanes = pair && rD < 255 && rS < 255 ? 2 : 1;
  for (uint32_t k = 0; k < lanes; ++k) {
    if (imm == 0) {
      // 0 whatever the source: the source is not read.
      const int32_t d = AcquireXmm(rD + k, XmmInt64, false);
      Emit(X86::Sse(X86Sse::kPxor, U8(d), X(d)));
      MarkXmmModified(d);
      ReleaseXmm(d, XmmInt64);
      continue;
    }
    LoadRegisterToHost(kRax, kRdx, rS + k, false);
    // -1 needs only a negation and 1 only the copy from rS to rD; other factors use IMUL, which
    // sign-extends the immediate.
    if (imm == -1)
      Emit(X86::Unary(X86Unary::kNeg, W::k64, M::Reg(kRax)));
    else if (imm != 1)
      Emit(X86::ImulImm(W::k64, kRax, M::Reg(kRax), imm));
    StoreHostToRegister(rD + k, kRax, kRdx, false);
  }
}

// The upper bits of rS are ignored: from 8 bits, 0x1280 gives 0xFFFFFFFFFFFFFF80.
void X86SSE2Assembler::SignExtend(uint32_t rD, uint32_t rS, X86Width from) {
  LoadRegisterToHost(kRax, kRdx, rS, false);
  Emit(X86::Movsx(kRax, from, M::Reg(kRax)));
  StoreHostToRegister(rD, kRax, kRdx, false);
}

void X86SSE2Assembler::SignExtend32(uint32_t rD, uint32_t rS) { SignExtend(rD, rS, W::k32); }
void X86SSE2Assembler::SignExtend16(uint32_t rD, uint32_t rS) { SignExtend(rD, rS, W::k16); }
void X86SSE2Assembler::SignExtend8(uint32_t rD, uint32_t rS) { SignExtend(rD, rS, W::k8); }

Fixup X86SSE2Assembler::AddStackPointer(int64_t vmAddress, int32_t imm) {
  FlushRegisters();
  // The generic code writes sp's cell, so an XMM copy of sp would go stale. It is dropped after
  // the flush, since DropCached stores nothing and a modified sp, or a partner in the same
  // register, would be lost. The push forms below keep this order too.
  DropCached(kRegisterSp, 1);
  return X86GenericAssembler::AddStackPointer(vmAddress, imm);
}

void X86SSE2Assembler::JumpRegister(uint32_t r) {
  // Control leaves this straight line of code, and what runs next reads the registers from their
  // cells.
  FlushRegisters();
  X86GenericAssembler::JumpRegister(r);
}

void X86SSE2Assembler::SysCallRegister(uint32_t r) {
  FlushRegisters();
  X86GenericAssembler::SysCallRegister(r);
}

Fixup X86SSE2Assembler::PushReturn(int64_t returnVmAddress) {
  FlushRegisters();
  DropCached(kRegisterSp, 1);
  return X86GenericAssembler::PushReturn(returnVmAddress);
}

Fixup X86SSE2Assembler::PushArgumentAndReturn(uint32_t r, int64_t returnVmAddress) {
  // The flush also puts r itself into its cell before the generic code stores it on the stack.
  FlushRegisters();
  DropCached(kRegisterSp, 1);
  return X86GenericAssembler::PushArgumentAndReturn(r, returnVmAddress);
}

Fixup X86SSE2Assembler::DropSlotAndPush(uint32_t r) {
  FlushRegisters();
  DropCached(kRegisterSp, 1);
  return X86GenericAssembler::DropSlotAndPush(r);
}

Fixup X86SSE2Assembler::DropSlotAndPop(uint32_t r) {
  FlushRegisters();
  DropCached(kRegisterSp, 1);
  // r receives the popped value in its cell, so a cached copy would hide it from later
  // instructions.
  DropCached(r, 1);
  return X86GenericAssembler::DropSlotAndPop(r);
}

Fixup X86SSE2Assembler::Push(uint32_t r, uint32_t count) {
  // The stack copy reads the cells of the pushed registers, and modified ones among them live in
  // XMM registers until this flush.
  FlushRegisters();
  DropCached(kRegisterSp, 1);
  return X86GenericAssembler::Push(r, count);
}

Fixup X86SSE2Assembler::Pop(uint32_t r, uint32_t count) {
  FlushRegisters();
  DropCached(kRegisterSp, 1);
  // All count registers are overwritten by the pop. A neighbour cached in one XMM register with
  // the first or last of them is freed too, which is harmless because the flush has stored it.
  DropCached(r, count);
  return X86GenericAssembler::Pop(r, count);
}

}  // namespace ZCSMirel2JIT
