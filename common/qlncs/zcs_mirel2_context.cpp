// The context's own operations: set-up, address translation, run state,
// the exception message, register dumps and the interpreter loop.
#include <cstring>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/zcs_mirel2_instructions.h"
#include "common/qlncs/zcs_mirel2_virtual_machine.h"
#include "system/s_critical_section.h"
#include "system/s_string.h"
#include "system/zsl_stub.h"
#include "zsl/zsl_result.h"

namespace ZCSMirel2Processor {

namespace {

void FailRecord(BlockRecord* record, uint32_t segment) {
  // The record now answers for the segment with nothing, so a second access
  // to it faults at once; the table cannot change during a run.
  record->segment = segment;
  record->base = 0;
  record->length = 0;
  record->host = nullptr;
}

void AppendHex8(MSystem::SString& out, uint32_t value) {
  char16_t digits[8];
  for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = u"0123456789ABCDEF"[value & 15];
  out.Append(digits, 8);
}

void AppendDecimal(MSystem::SString& out, uint32_t value) {
  char16_t digits[10];
  int n = 0;
  do digits[9 - n++] = static_cast<char16_t>(u'0' + value % 10);
  while (value /= 10);
  out.Append(digits + 10 - n, n);
}

}  // namespace

Context::~Context() { zsl_stub_free(m_pszException); }

void Context::ResetRegisters() {
  std::memset(m_registers, 0, sizeof m_registers);
  m_registers[REG_ONE] = 1;
  m_registers[REG_FILL] = 0xFFFFFFFFFFFFFFFF;
  m_registers[REG_FFFFFFFF] = 0xFFFFFFFF;
  m_registers[REG_FFFF] = 0xFFFF;
  m_registers[REG_FF] = 0xFF;
  m_registers[REG_DOUBLE_ONE] = 0x3FF0000000000000;
  m_registers[REG_DOUBLE_PI] = 0x400921FB54442D18;
}

void Context::Initialize(uint64_t sp) {
  ResetRegisters();
  m_registers[REG_SP] = sp;
  m_ip.segment = kInitialCodeSegment;
  m_status.store(0);
  m_numberSystemCall = 0;
  m_reserved = 0;
  m_runState = RUN_STATE_IDLE;
  m_pCodeImage = nullptr;
  m_pNativeEntry = nullptr;
  m_lengthCode = 0;
  m_pEntryBitmap = nullptr;
  m_refill = RefillAddress;
  m_refillLocked = RefillAddressLocked;
  std::memset(&m_stack, 0, sizeof m_stack);
  std::memset(m_cacheRead, 0, sizeof m_cacheRead);
  std::memset(m_cacheWrite, 0, sizeof m_cacheWrite);
  m_maskCache2 = 0;
  std::memset(m_cache2, 0, sizeof m_cache2);
  std::memcpy(m_load, g_loadRoutines.data(), sizeof m_load);
  std::memcpy(m_store, g_storeRoutines.data(), sizeof m_store);
  std::memcpy(m_handlers, g_handlers.data(), sizeof m_handlers);
}

void Context::FlushAddressCache() {
  for (int i = 0; i < 4; ++i) {
    m_cacheRead[i].segment = m_cacheRead[i].length = 0;
    m_cacheWrite[i].segment = m_cacheWrite[i].length = 0;
  }
  m_maskCache2 = 0;
  ++m_countCacheFlushes;
}

bool Context::RefillAddress(Context* context, BlockRecord* record, uint32_t, uint32_t segment) {
  const uint32_t e = ((segment >> 21) ^ segment) & 31;
  BlockRecord& entry = context->m_cache2[e];
  if (!(context->m_maskCache2 >> e & 1) || entry.segment != segment) {
    // The entry is rewritten by the lookup, valid or not.
    context->m_maskCache2 &= ~(1u << e);
    if (!context->m_pMachine || !context->m_pMachine->GetMemoryBlock(&entry, segment)) {
      FailRecord(record, segment);
      return false;
    }
    entry.segment = segment;
    context->m_maskCache2 |= 1u << e;
  }
  *record = entry;
  return true;
}

bool Context::RefillAddressLocked(Context* context, BlockRecord* record, uint32_t, uint32_t segment) {
  ZCSMirel2::VirtualMachine* machine = context->m_pMachine;
  bool found = false;
  if (machine) {
    MSystem::SCriticalSection::AutoLock lock(&machine->GetLock());
    found = machine->GetMemoryBlock(record, segment) != nullptr;
  }
  if (!found) {
    FailRecord(record, segment);
    return false;
  }
  record->segment = segment;
  return true;
}

uint8_t* Context::TranslateCached(uint32_t offset, uint32_t segment) {
  BlockRecord record{};
  if (!m_refill(this, &record, offset, segment)) return nullptr;
  return RecordAddress(record, offset, 8);
}

uint8_t* Context::TranslateLocked(uint32_t offset, uint32_t segment, uint64_t size) {
  BlockRecord record{};
  if (!m_refillLocked(this, &record, offset, segment)) return nullptr;
  return RecordAddress(record, offset, size);
}

uint32_t Context::SetRunState(uint32_t state) {
  uint32_t previous;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    previous = m_runState;
    m_runState = state;
  }
  OrStatus(STATUS_STATE_CHANGE);
  return previous;
}

void Context::SleepFrames(int64_t count) {
  m_countSleep = count;
  SetRunState(RUN_STATE_SLEEPING);
}

void Context::SetErrorMessage(const char16_t* text) {
  char16_t* copy = nullptr;
  if (text) {
    const size_t bytes = (size_t{MSystem::SString::GetTextLength(text)} + 1) * sizeof(char16_t);
    copy = static_cast<char16_t*>(zsl_stub_malloc(bytes));
    if (copy) std::memcpy(copy, text, bytes);
  }
  zsl_stub_free(m_pszException);
  m_pszException = copy;
  if (text)
    OrStatus(STATUS_MESSAGE);
  else
    ClearStatus(STATUS_MESSAGE);
}

uint32_t Context::CountStackSlots() const {
  const uint64_t sp = m_registers[REG_SP];
  if (!m_stack.host || static_cast<uint32_t>(sp >> 32) != m_stack.segment) return 0;
  const uint32_t top = static_cast<uint32_t>(sp) - m_stack.base;
  if (top > m_stack.length) return 0;
  return (m_stack.length - top) / 8;
}

void Context::TraceRegisters() const {
  zslTrace("ip=%08X:%08X\n", m_ip.segment, m_ip.offset);
  for (uint32_t i = 0; i < 256; i += 4) {
    auto hi = [&](uint32_t k) { return static_cast<uint32_t>(m_registers[k] >> 32); };
    auto lo = [&](uint32_t k) { return static_cast<uint32_t>(m_registers[k]); };
    zslTrace("r%d=%08X:%08X r%d=%08X:%08X r%d=%08X:%08X r%d=%08X:%08X\n", i, hi(i), lo(i), i + 1, hi(i + 1),
             lo(i + 1), i + 2, hi(i + 2), lo(i + 2), i + 3, hi(i + 3), lo(i + 3));
  }
}

void Context::FormatRegisters(MSystem::SString& out) const {
  out += u"ip=";
  AppendHex8(out, m_ip.segment);
  out += u":";
  AppendHex8(out, m_ip.offset);
  out += u"\n";
  for (uint32_t i = 0; i < 256; ++i) {
    if (i % 4) out += u" ";
    out += u"r";
    AppendDecimal(out, i);
    out += u"=";
    AppendHex8(out, static_cast<uint32_t>(m_registers[i] >> 32));
    out += u":";
    AppendHex8(out, static_cast<uint32_t>(m_registers[i]));
    if (i % 4 == 3) out += u"\r\n";
  }
}

namespace {
thread_local uint32_t t_interpreterLoops = 0;
}  // namespace

bool Context::IsInInterpreterLoop() { return t_interpreterLoops != 0; }

uint32_t Context::ExecuteCore(const uint64_t* preparedAt) {
  struct Inside {
    Inside() { ++t_interpreterLoops; }
    ~Inside() { --t_interpreterLoops; }
  } inside;
  countRuningContext.fetch_add(1);
  // Counted in, no lock is granted any more. The bit clear and no release
  // since the preparation: what it read still stands (the mask first: a
  // release raises the count before it clears the bit). The bit set may be
  // a lock granted before the count and released right now, before the
  // loop's first look at the mask: the run would go on with what was read
  // under that lock, so it leaves as the loop would, to wait and prepare
  // again.
  if (preparedAt) {
    const uint32_t mask = maskGlobalInterrupt.load();
    if (mask & STATUS_GLOBAL_INTERRUPT) {
      countRuningContext.fetch_sub(1);
      return m_status.load() | mask;
    }
    if (countWorldReleases.load() != *preparedAt) {
      countRuningContext.fetch_sub(1);
      return 0;
    }
  }
  uint32_t flags;
  try {
    flags = RunInstructions(this);
  } catch (...) {
    zslTrace("exception in Context::ExecuteCore\n");
    OrStatus(STATUS_INVALID_INSTRUCTION);
    countRuningContext.fetch_sub(1);
    return m_status.load();
  }
  countRuningContext.fetch_sub(1);
  return flags;
}

}  // namespace ZCSMirel2Processor
