#include "common/qlncs/zcs_mirel2_context_shell.h"

#include <xmmintrin.h>

#include <cassert>
#include <cstdint>
#include <cstring>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_virtual_machine.h"
#include "platform/clock.h"
#include "system/s_critical_section.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"
#include "system/zsl_stub.h"
#include "zsl/zsl_result.h"

namespace ZCSMirel2Processor {

ZSL_IMPLEMENT_NAMED_CLASS(ContextShell, "ZCSMirel2Processor::ContextShell")

namespace {

using ZCSMirel2::MakeAddress;
using ZCSMirel2::OffsetOf;
using ZCSMirel2::SegmentOf;

constexpr uint32_t kStillSleeping = 5;
constexpr uint32_t kPollMs = 10;

constexpr char16_t kNoMachine[] = u"仮想マシンが見つかりません";
constexpr char16_t kInvalidInstructionPointer[] = u"命令ポインタが不正です";
constexpr char16_t kStackOverflow[] = u"スタックオーバーフローが発生しました";

// Runs nest on one thread when a call made from VM code runs another
// context's code (a frame thread begun or continued by a program, which
// may begin another, ...). Past this depth a run ends as a stack overflow
// instead of exhausting the thread's own stack; a level takes about 1 KB.
constexpr uint32_t kMaxNestedRuns = 256;
thread_local uint32_t t_nestedRuns = 0;

// The message of each fault bit, in the order they are looked for.
struct BitMessage {
  uint32_t bit;
  const char16_t* text;
};
constexpr BitMessage kFaultMessages[] = {
    {STATUS_READ_FAULT, u"メモリ読み込み例外が発生しました"},
    {STATUS_WRITE_FAULT, u"メモリ書き出し例外が発生しました"},
    {STATUS_STACK_OVERFLOW, u"スタックオーバーフロー例外が発生しました"},
    {STATUS_INVALID_INSTRUCTION, u"不正な命令が実行されました"},
    {STATUS_ZERO_DIVIDE, u"ゼロ除算例外が発生しました"},
};
constexpr BitMessage kControlMessages[] = {
    {STATUS_STACK_EXTENSION, u"処理されないスタック拡張例外が発生しました"},
    {STATUS_FAR_JUMP, u"処理されない far jump 例外が発生しました"},
    {STATUS_OBJECT_MODE, u"object mode 例外が発生しました"},
    {STATUS_SYSTEM_CALL, u"処理されないシステムコール例外が発生しました"},
};

}  // namespace

void* ContextShell::operator new(size_t size) noexcept {
  void* raw = zsl_stub_malloc(size + 16 + sizeof(void*));
  if (!raw) return nullptr;
  const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 15) & ~uintptr_t{15};
  reinterpret_cast<void**>(at)[-1] = raw;
  return reinterpret_cast<void*>(at);
}

void ContextShell::operator delete(void* pointer) noexcept {
  if (pointer) zsl_stub_free(static_cast<void**>(pointer)[-1]);
}

void ContextShell::StoreRunState(uint32_t state) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  m_runState = state;
}

bool ContextShell::PrepareToRun() {
  FlushAddressCache();
  m_pCodeImage = nullptr;
  m_pNativeEntry = nullptr;
  m_lengthCode = 0;
  // The entry bitmap comes with the code block (the compiling module's);
  // without it no native-entry byte is entered.
  m_pEntryBitmap = nullptr;
  // Bits no operation consumed (0x2000) are dropped, but not a state change
  // another thread may have set since Run last looked: its stop would be
  // lost and the loop would run on.
  ClearStatus(~STATUS_STATE_CHANGE);
  OrStatus(STATUS_FAR_JUMP);
  if (m_pMachine) {
    ZCSMirel2::Object* code;
    {
      MSystem::SCriticalSection::AutoLock lock(&m_pMachine->GetLock());
      code = m_pMachine->GetObject(m_ip.segment);
    }
    ZCSMirel2::BufferInfo info{};
    if (code && code->GetBufferInfo(&info)) {
      m_pCodeImage = info.host;
      m_lengthCode = info.host ? info.length : 0;
      m_pNativeEntry = static_cast<const uint8_t*>(code->GetBufferAt(0));
      m_pEntryBitmap = static_cast<const uint8_t*>(code->GetBufferAt(2));
      ClearStatus(STATUS_FAR_JUMP);
    }
  }
  const uint64_t sp = m_registers[REG_SP];
  return m_refill(this, &m_stack, OffsetOf(sp), SegmentOf(sp));
}

uint32_t ContextShell::Run() {
  // Contexts run with round to nearest, no flush-to-zero and no
  // denormals-are-zero (every thread's default); results depend on it.
  assert((_mm_getcsr() & 0xE040) == 0);
  struct Counted {
    std::atomic<uint32_t>& runs;
    explicit Counted(std::atomic<uint32_t>& n) : runs(n) { ++runs; }
    ~Counted() { --runs; }
  } counted(m_countRuns);
  if (m_runState == RUN_STATE_SLEEPING && CountDownSleep() == kStillSleeping) return 0;
  StoreRunState(RUN_STATE_RUNNING);
  // The tables are compared at each preparation of the run and kept with
  // it: another thread replaces entries under a world lock, whose release
  // prepares the run again. A run nested in a run of this context (a host
  // call from one of its system calls) compares them itself, and hands back
  // its finding.
  struct TablesSeen {
    uint32_t& seen;
    const uint32_t outer;
    explicit TablesSeen(uint32_t& s) : seen(s), outer(s) { seen = 1; }
    ~TablesSeen() { seen = outer == 0 ? 0 : seen == 2 ? 2 : 1; }
  } tablesSeen(m_standardTablesSeen);
  // What the last preparation read: a system call that released no world
  // lock, flushed no cache (a nested run of this context, a stack growth)
  // and left ip in the same block goes on with it.
  bool prepared = false;
  uint64_t preparedReleases = 0;
  uint32_t preparedFlushes = 0;
  uint32_t preparedSegment = 0;
  bool afterSystemCall = false;
  for (;;) {
    uint32_t flags = maskGlobalInterrupt.load();
    if (!(flags & STATUS_GLOBAL_INTERRUPT)) {
      // The run is prepared outside the loop's count: a world lock held
      // meanwhile (a module giving back its code and bitmap, or patching new
      // ones) may have made it stale, and ExecuteCore then answers 0.
      const uint64_t released = countWorldReleases.load();
      if (afterSystemCall && prepared && released == preparedReleases && m_countCacheFlushes == preparedFlushes &&
          m_ip.segment == preparedSegment) {
        // As the preparation would: bits no operation consumed are dropped.
        ClearStatus(~STATUS_STATE_CHANGE);
      } else {
        // A run whose code block is not found is prepared again each time.
        PrepareToRun();
        m_standardTablesSeen = 1;
        prepared = m_pCodeImage != nullptr;
        preparedReleases = released;
        preparedFlushes = m_countCacheFlushes;
        preparedSegment = m_ip.segment;
      }
      afterSystemCall = false;
      flags = ExecuteCore(&released);
    }
    if (flags & STATUS_CONTROL_MASK) {
      if (flags & STATUS_GLOBAL_INTERRUPT) {
        flags = OnGlobalInterrupt(flags);
        if (!flags) continue;
      }
      if (flags & STATUS_SYSTEM_CALL) {
        flags = OnSystemCall(flags);
        if (!flags) {
          afterSystemCall = true;
          continue;
        }
      }
      if (flags & STATUS_STACK_EXTENSION) flags = OnStackExtension(flags);
      if (flags & STATUS_FAR_JUMP) flags = OnFarJump(flags);
      if (flags & STATUS_STATE_CHANGE) {
        ClearStatus(STATUS_STATE_CHANGE);
        flags &= ~STATUS_STATE_CHANGE;
      }
      if (flags & STATUS_MACHINE_INTERRUPT) flags = OnMachineInterrupt(flags);
      if (m_runState != RUN_STATE_RUNNING) return flags;
    }
    if (flags) return flags;
  }
}

const char16_t* ContextShell::Execute() {
  if (t_nestedRuns >= kMaxNestedRuns) return kStackOverflow;
  struct Nested {
    Nested() { ++t_nestedRuns; }
    ~Nested() { --t_nestedRuns; }
  } nested;
  for (;;) {
    const uint32_t flags = Run();
    const char16_t* text = GetExceptionMessage(flags);
    if (text) {
      if (const char16_t* unhandled = RaiseException(text)) return unhandled;
    } else {
      if (flags & STATUS_CONTROL_MASK) return nullptr;
      if (m_runState == RUN_STATE_SUSPENDED && WaitWhileSuspended() == RUN_STATE_SUSPENDED) return nullptr;
    }
    if (m_runState != RUN_STATE_RUNNING) return nullptr;
  }
}

const char16_t* ContextShell::RaiseException(const char16_t* message) {
  const uint64_t xp = m_registers[REG_XP];
  const uint8_t* record = TranslateLocked(OffsetOf(xp), SegmentOf(xp), 16);
  if (!record) return message;
  uint64_t address = 0;
  if (message) {
    const uint32_t bytes = (MSystem::SString::GetTextLength(message) + 1) * sizeof(char16_t);
    auto* text = new ZCSMirel2::BufferObject;
    if (text && text->Allocate(bytes, 0) == 0) {
      std::memcpy(text->GetBuffer(), message, bytes);
      AutoLockAllContexts world;
      address = m_pMachine->RegisterObject(text, ZCSMirel2::kKindLocal);
    } else {
      delete text;
    }
  }
  m_registers[REG_EXCEPTION] = kProcessorExceptionCode;
  m_registers[REG_EXCEPTION + 1] = address;
  m_registers[REG_EXCEPTION + 2] = 0;
  m_registers[REG_EXCEPTION + 3] = 0;
  uint64_t handler;
  std::memcpy(&handler, record, 8);
  const uint32_t segment = m_ip.segment;
  SetIP(handler);
  if (m_ip.segment != segment) OrStatus(STATUS_FAR_JUMP);
  return nullptr;
}

uint32_t ContextShell::WaitWhileSuspended() {
  while (m_runState == RUN_STATE_SUSPENDED) platform::Sleep(kPollMs);
  return 0;
}

uint32_t ContextShell::CountDownSleep() {
  if (m_countSleep < 0) return kStillSleeping;
  if (m_countSleep == 0) return 0;
  return --m_countSleep > 0 ? kStillSleeping : 0;
}

const char16_t* ContextShell::CallFunction(uint64_t entry, const uint64_t* arguments, uint32_t count) {
  if (const char16_t* text = PushValues(arguments, count)) return text;
  const uint64_t sentinel = kHostReturnSentinel;
  if (const char16_t* text = PushValues(&sentinel, 1)) return text;
  SetIP(entry);
  // The faults and message of an earlier call that ended in an exception
  // are not this call's: a run that starts while the processor-wide lock
  // is held reads the status before it is prepared, and would raise them
  // again at the entry.
  ClearStatus(STATUS_FAULT_MASK);
  SetErrorMessage(nullptr);
  if (const char16_t* text = Execute()) {
    if (m_pMachine) m_pMachine->ReportException(this, text);
    return text;
  }
  // Returned to the sentinel: drop the arguments. A sleeping or suspended
  // call keeps them.
  if (m_runState == RUN_STATE_IDLE) FreeStack(count);
  return nullptr;
}

bool ContextShell::TranslateVirtualEntry(uint64_t object, uint32_t index, uint64_t* entry) {
  const uint8_t* self = TranslateLocked(OffsetOf(object), SegmentOf(object), 8);
  if (!self) {
    zslTrace("invalid object %08X:%08X to call virtual #%d\n", SegmentOf(object), OffsetOf(object), index);
    return false;
  }
  uint64_t table;
  std::memcpy(&table, self, 8);
  const uint8_t* slot = TranslateLocked(OffsetOf(table) + 8 * index, SegmentOf(table), 8);
  if (!slot) {
    zslTrace("invalid index %08X:%08X to call virtual #%d\n", SegmentOf(object), OffsetOf(object), index);
    return false;
  }
  std::memcpy(entry, slot, 8);
  return true;
}

const char16_t* ContextShell::CallVirtual(uint64_t object, uint32_t index, const uint64_t* arguments,
                                          uint32_t count) {
  uint64_t entry;
  if (!TranslateVirtualEntry(object, index, &entry)) return nullptr;
  return CallFunction(entry, arguments, count);
}

const char16_t* ContextShell::AllocateStack(uint8_t** host, int32_t slots) {
  if (slots < 1) return nullptr;
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(slots)} * 8;
  const uint32_t low = static_cast<uint32_t>(m_registers[REG_SP]) - static_cast<uint32_t>(bytes);
  m_registers[REG_SP] = (m_registers[REG_SP] & 0xFFFFFFFF00000000) | low;
  const uint32_t segment = SegmentOf(m_registers[REG_SP]);
  uint8_t* at = TranslateLocked(low, segment, bytes);
  if (!at) {
    // sp stays lowered in both failure cases.
    if (OnStackExtension(STATUS_STACK_EXTENSION) & STATUS_STACK_OVERFLOW) return kStackOverflow;
    at = TranslateLocked(low, segment, bytes);
    if (!at) return kStackOverflow;
  }
  *host = at;
  return nullptr;
}

const char16_t* ContextShell::PushValues(const uint64_t* values, uint32_t count) {
  if (!count) return nullptr;
  // AllocateStack takes a signed count: a larger one would allocate nothing.
  if (count > static_cast<uint32_t>(INT32_MAX)) return kStackOverflow;
  uint8_t* host = nullptr;
  if (const char16_t* text = AllocateStack(&host, static_cast<int32_t>(count))) return text;
  std::memcpy(host, values, size_t{count} * 8);
  return nullptr;
}

const char16_t* ContextShell::PushBytes(uint32_t* slots, const void* bytes, uint32_t count) {
  const uint32_t n = static_cast<uint32_t>((uint64_t{count} + 7) / 8);
  *slots = n;
  if (!n) return nullptr;
  uint8_t* host = nullptr;
  if (const char16_t* text = AllocateStack(&host, static_cast<int32_t>(n))) return text;
  std::memset(host, 0, size_t{n} * 8);
  std::memcpy(host, bytes, count);
  return nullptr;
}

const char16_t* ContextShell::PushString(uint32_t* slots, const char16_t* text, int32_t length) {
  if (!text || length == 0 || (length < 0 && text[0] == 0)) {
    const uint64_t terminator = 0;
    *slots = 1;
    return PushValues(&terminator, 1);
  }
  // A length only tells that the text is not empty; it is measured anew.
  const uint32_t units = MSystem::SString::GetTextLength(text) + 1;
  return PushBytes(slots, text, units * sizeof(char16_t));
}

uint32_t ContextShell::FreeStack(uint32_t slots) {
  const uint32_t bytes = slots * 8;
  const uint32_t low = static_cast<uint32_t>(m_registers[REG_SP]) + bytes;
  m_registers[REG_SP] = (m_registers[REG_SP] & 0xFFFFFFFF00000000) | low;
  return bytes;
}

uint32_t ContextShell::OnGlobalInterrupt(uint32_t flags) {
  if (MSystem::SSignalEvent* leave = signalLeave) leave->SetSignal();
  MSystem::SSignalEvent* unlocked = signalUnlocked;
  if (m_pMachine && unlocked) {
    m_pMachine->WaitForContext(this, unlocked, -1);
  } else {
    while (m_runState == RUN_STATE_RUNNING) {
      if (unlocked ? unlocked->Wait(kPollMs) == 0 : !(maskGlobalInterrupt.load() & STATUS_GLOBAL_INTERRUPT))
        break;
      if (!unlocked) platform::Sleep(kPollMs);
    }
  }
  return (GetStatus() | flags) & ~STATUS_GLOBAL_INTERRUPT;
}

uint32_t ContextShell::OnSystemCall(uint32_t flags) {
  ClearStatus(STATUS_SYSTEM_CALL);
  flags &= ~STATUS_SYSTEM_CALL;
  if (!m_pMachine) {
    SetErrorMessage(kNoMachine);
    return flags | STATUS_MESSAGE;
  }
  // The arguments lie at sp. Near the stack's end, with sp outside it or
  // not 8-aligned, the function gets a copy padded with zeros, so that
  // reading its fixed arguments never leaves the block; the copy is not
  // written back.
  const uint32_t inside = CountStackSlots();
  uint64_t padded[kNakedArgumentSlots];
  uint64_t* arguments = padded;
  uint8_t* atSp = inside ? m_stack.host + (static_cast<uint32_t>(m_registers[REG_SP]) - m_stack.base) : nullptr;
  if (inside >= kNakedArgumentSlots && reinterpret_cast<uintptr_t>(atSp) % 8 == 0) {
    arguments = reinterpret_cast<uint64_t*>(atSp);
  } else {
    // Slot by slot: the block copies of a library call cost more than the
    // call they serve.
    for (uint32_t i = 0; i < kNakedArgumentSlots; ++i) {
      padded[i] = 0;
      if (i < inside) std::memcpy(&padded[i], atSp + 8 * i, 8);
    }
  }
  if (const char16_t* text = m_pMachine->CallNakedFunction(this, m_numberSystemCall, arguments)) {
    SetErrorMessage(text);
    return flags | STATUS_MESSAGE;
  }
  return flags | GetStatus();
}

uint32_t ContextShell::OnFarJump(uint32_t flags) {
  if (GetIP() == kHostReturnSentinel) {
    StoreRunState(RUN_STATE_IDLE);
    ClearStatus(STATUS_FAR_JUMP);
    return flags & ~STATUS_FAR_JUMP;
  }
  // Only an object with a buffer is code: any other would leave the far
  // jump set by every preparation and the run would spin.
  bool isCode = false;
  if (m_pMachine) {
    MSystem::SCriticalSection::AutoLock lock(&m_pMachine->GetLock());
    ZCSMirel2::BufferInfo info{};
    ZCSMirel2::Object* code = m_pMachine->GetObject(m_ip.segment);
    isCode = code && code->GetBufferInfo(&info);
  }
  if (isCode) {
    ClearStatus(STATUS_FAR_JUMP);
    return flags & ~STATUS_FAR_JUMP;
  }
  SetErrorMessage(kInvalidInstructionPointer);
  return (flags | STATUS_MESSAGE) & ~STATUS_FAR_JUMP;
}

uint32_t ContextShell::OnMachineInterrupt(uint32_t flags) {
  if (m_pMachine) return m_pMachine->ClearInterrupt(this, flags);
  ClearStatus(STATUS_MACHINE_INTERRUPT);
  return flags & ~STATUS_MACHINE_INTERRUPT;
}

const char16_t* ContextShell::GetExceptionMessage(uint32_t flags) {
  if (flags & STATUS_FAULT_MASK) {
    for (const BitMessage& row : kFaultMessages)
      if (flags & row.bit) return row.text;
    return (flags & STATUS_MESSAGE) ? m_pszException : nullptr;
  }
  for (const BitMessage& row : kControlMessages)
    if (flags & row.bit) return row.text;
  return nullptr;
}

}  // namespace ZCSMirel2Processor
