// ZCSMirel2Processor::Context: one virtual processor. Its 256 registers,
// the instruction pointer and status word, the per-context handler table
// and the address caches through which instructions reach machine memory.
//
// Layout (host, 64 bits): registers at 0, then the 256 handlers, the 8 load
// and 8 store routines, the stack record, 4 read and 4 write records, the
// second-level mask and its 32 records, ip {offset, segment}, the status
// word and the rest in the order below. Compiled code takes its
// displacements from offsetof; the static_asserts pin them.
//
// A block record {segment, base, length, host} answers an access of n bytes
// at offset o of its segment when o - base is not negative and
// o - base + n <= length. A first-level record whose segment matches is
// never refilled: the machine changes its blocks only while every context
// is held out of the loop, and each run starts by flushing the caches.
//
// The status word is changed only by atomic OR and AND; any bit set stops
// the interpreter loop after the current instruction.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/qlncs/zcs_mirel2_object.h"
#include "common/qlncs/zcs_mirel2_opcodes.h"
#include "common/qlncs/zcs_mirel2_registers.h"

namespace MSystem {
class SString;
}

namespace ZCSMirel2 {
class VirtualMachine;
}

namespace ZCSMirel2Processor {

class Context;

// The code segment of a fresh context, and the return address that ends a
// host call.
constexpr uint32_t kInitialCodeSegment = 0x01000000;
constexpr uint64_t kHostReturnSentinel = 0xFFFFFFFFFFFFFFFF;
// The code of an exception the processor raises (r144).
constexpr uint64_t kProcessorExceptionCode = 0xFFFFFFFF80000000;
// A naked function may read this many argument slots: where fewer lie
// inside the stack, the shell hands it a copy padded with zeros.
constexpr uint32_t kNakedArgumentSlots = 16;

// Run states.
constexpr uint32_t RUN_STATE_IDLE = 0;
constexpr uint32_t RUN_STATE_RUNNING = 1;
constexpr uint32_t RUN_STATE_SUSPENDED = 2;
constexpr uint32_t RUN_STATE_SLEEPING = 3;

using BlockRecord = ZCSMirel2::BufferInfo;
using Handler = void (*)(Context* context);
using LoadRoutine = uint64_t (*)(Context* context, uint64_t address) noexcept;
using StoreRoutine = void (*)(Context* context, uint64_t address, uint64_t value) noexcept;
// True when the record now describes the block of the segment.
using RefillRoutine = bool (*)(Context* context, BlockRecord* record, uint32_t offset, uint32_t segment);
// Compiled code entered by kOpNativeEntry.
using NativeEntry = void (*)(Context* context);

// The base to which the native-entry table's 32-bit offsets are added; null
// while no compiled code exists (every native-entry byte is then invalid).
extern std::atomic<const uint8_t*> g_pNativeCodeBase;

class alignas(16) Context {
 public:
  struct IP {
    uint32_t offset;
    uint32_t segment;
  };

  Context() = default;
  // Frees the exception message.
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Zeroes the registers, sets the constants and sp, ip's segment
  // 0x01000000 (its offset stays), clears the state words, the caches and
  // the code image, installs the routines and copies the static tables.
  void Initialize(uint64_t sp);
  void ResetRegisters();
  void FlushAddressCache();
  // The host address of 8 bytes, or null (second-level cache, no lock).
  uint8_t* TranslateCached(uint32_t offset, uint32_t segment);
  // The host address of size bytes, or null (under the machine's lock).
  uint8_t* TranslateLocked(uint32_t offset, uint32_t segment, uint64_t size);
  // Exchanges the run state under MSystem::g_csmutexGlobal, then sets
  // 0x20000000 so that a running loop returns.
  uint32_t SetRunState(uint32_t state);
  void SleepFrames(int64_t count);
  // A copy of the text and 0x10000; null frees it and clears the bit.
  void SetErrorMessage(const char16_t* text);
  // The 64-bit slots from sp to the end of the stack record; 0 when sp lies
  // outside it (another segment, or below or above the block).
  uint32_t CountStackSlots() const;
  void TraceRegisters() const;
  void FormatRegisters(MSystem::SString& out) const;
  // Runs instructions until a status bit or the global mask is set;
  // returns the status ORed with the mask. Given the release count read
  // before the run was prepared, it answers 0 without running when a world
  // lock was released since (the run must be prepared again), and the
  // status ORed with the mask without running when the mask bit is set.
  uint32_t ExecuteCore(const uint64_t* preparedAt = nullptr);
  // True on a thread that runs ExecuteCore (an instruction's handler or
  // native code): the processor-wide lock would wait for that thread
  // itself there. System calls run outside the loop.
  static bool IsInInterpreterLoop();

  static bool RefillAddress(Context* context, BlockRecord* record, uint32_t offset, uint32_t segment);
  static bool RefillAddressLocked(Context* context, BlockRecord* record, uint32_t offset, uint32_t segment);

  uint64_t GetIP() const { return uint64_t{m_ip.segment} << 32 | m_ip.offset; }
  void SetIP(uint64_t ip) {
    m_ip.offset = static_cast<uint32_t>(ip);
    m_ip.segment = static_cast<uint32_t>(ip >> 32);
  }
  uint32_t GetStatus() const { return m_status.load(); }
  void OrStatus(uint32_t bits) { m_status.fetch_or(bits); }
  void ClearStatus(uint32_t bits) { m_status.fetch_and(~bits); }
  void SetStatus(uint32_t value) { m_status.store(value); }

  // --- fields, in this order
  uint64_t m_registers[256];
  Handler m_handlers[256];
  LoadRoutine m_load[8];
  StoreRoutine m_store[8];
  BlockRecord m_stack;
  BlockRecord m_cacheRead[4];
  BlockRecord m_cacheWrite[4];
  uint32_t m_maskCache2;
  BlockRecord m_cache2[32];
  IP m_ip;
  std::atomic<uint32_t> m_status{0};
  uint32_t m_numberSystemCall;
  uint32_t m_reserved;
  // Written under MSystem::g_csmutexGlobal, read by the owner without it.
  std::atomic<uint32_t> m_runState{0};
  char16_t* m_pszException = nullptr;
  int64_t m_countSleep = 0;
  const uint8_t* m_pCodeImage = nullptr;
  // At every entry position's byte offset, a little-endian 32-bit offset of
  // its compiled code from g_pNativeCodeBase (entries are 4 bytes wide and
  // start at byte offsets, so they may overlap where no entry is recorded).
  const uint8_t* m_pNativeEntry;
  // The current code block's length and the bitmap of the positions that
  // have a native entry (one bit per byte offset); null for none.
  uint32_t m_lengthCode = 0;
  const uint8_t* m_pEntryBitmap;
  RefillRoutine m_refill;
  RefillRoutine m_refillLocked;
  ZCSMirel2::VirtualMachine* m_pMachine = nullptr;
  void* m_pOwner = nullptr;
  void* m_pKavrenContext = nullptr;
  // Native code: the host stack pointer at the entry stub the interpreter
  // called, below which native calls keep their frames; every exit goes
  // back to it.
  uintptr_t m_nativeStackBase = 0;
  // 0 outside a run of ContextShell::Run (the loop compares the tables at
  // each entry); within one, 1 until the loop has found the standard
  // tables, then 2 until a replaced handler runs: the loop's later entries
  // in the same run (after system calls) skip the comparison.
  uint32_t m_standardTablesSeen = 0;
  // Raised by each flush of the address cache: a run whose count is
  // unchanged since it was prepared still has what the preparation read.
  uint32_t m_countCacheFlushes = 0;
  // Native code: the host addresses of the stack block's base and end while
  // sp lies in the block (and no offset in it wraps sp's low word), else all
  // ones and 0, so that every push and pop checked against them fails. Set
  // where native code derives sp's host address, read by its stack forms.
  uintptr_t m_nativeStackLow = 0;
  uintptr_t m_nativeStackEnd = 0;
};

static_assert(std::is_standard_layout_v<Context>);
static_assert(offsetof(Context, m_registers) == 0);
static_assert(offsetof(Context, m_registers) + 242 * 8 == 1936);
static_assert(offsetof(Context, m_handlers) == 2048);
static_assert(offsetof(Context, m_load) == 4096);
static_assert(offsetof(Context, m_store) == 4160);
static_assert(offsetof(Context, m_stack) == 4224);
static_assert(offsetof(Context, m_cacheRead) == 4248);
static_assert(offsetof(Context, m_cacheWrite) == 4344);
static_assert(offsetof(Context, m_maskCache2) == 4440);
static_assert(offsetof(Context, m_cache2) == 4448);
static_assert(offsetof(Context, m_ip) == 5216);
static_assert(offsetof(Context, m_status) == 5224);
static_assert(offsetof(Context, m_numberSystemCall) == 5228);
static_assert(offsetof(Context, m_runState) == 5236);
static_assert(offsetof(Context, m_pszException) == 5240);
static_assert(offsetof(Context, m_pCodeImage) == 5256);
static_assert(offsetof(Context, m_pNativeEntry) == 5264);
static_assert(offsetof(Context, m_lengthCode) == 5272);
static_assert(offsetof(Context, m_pEntryBitmap) == 5280);
static_assert(offsetof(Context, m_refill) == 5288);
static_assert(offsetof(Context, m_pKavrenContext) == 5320);
static_assert(offsetof(Context, m_nativeStackBase) == 5328);
static_assert(offsetof(Context, m_countCacheFlushes) == 5340);
static_assert(offsetof(Context, m_nativeStackLow) == 5344);
static_assert(sizeof(Context) == 5360 && alignof(Context) == 16);

// The byte length of each primary opcode (1 for undefined ones), at most
// kMaxInstructionLength; both from the instruction list.
extern const std::array<uint8_t, 256> g_instructionLength;

}  // namespace ZCSMirel2Processor
