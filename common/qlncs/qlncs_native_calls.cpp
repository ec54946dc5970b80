/*
 * Finds native functions by converted name and gives them bounded access to their arguments and to
 * text in machine memory. Blocks of sorted rows are linked into one global list during static
 * initialisation, and FindNakedCallEntry later walks that list. The block of thread functions at
 * the end is added the same way.
 */
#include "common/qlncs/qlncs_native_calls.h"

#include <cstring>

#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_virtual_machine.h"

namespace ZCSMirel2 {

namespace {
// Constant-initialised, so blocks added before this file's own
// initialisation are kept.
NakedCallRowBlock* g_pNakedCallBlocks = nullptr;
}  // namespace

// Links the block itself in at the head, without a lock, so it must outlive every lookup. Add a
// block once only: adding the head again would make it its own successor, and a search for an
// absent name would not end. Newer blocks are searched first and win over older ones with the same
// name.
bool AddNakedCallRows(NakedCallRowBlock& block) {
  block.next = g_pNakedCallBlocks;
  g_pNakedCallBlocks = &block;
  return true;
}

NakedFunction FindNakedCallEntry(const char16_t* convertedName) {
  if (!convertedName) return nullptr;
  for (const NakedCallRowBlock* block = g_pNakedCallBlocks; block; block = block->next) {
    // Signed bounds let an empty block start with hi = -1 and skip the loop.
    int64_t lo = 0, hi = int64_t{block->count} - 1;
    while (lo <= hi) {
      int64_t mid = (lo + hi) >> 1;
      int d = CompareRowName(block->rows[mid].name, convertedName);
      if (d == 0 && block->rows[mid].function) return block->rows[mid].function;
      // A row with a null function ends the search of this block only; an older block may still
      // supply the name.
      if (d == 0) break;
      if (d < 0)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  }
  return nullptr;
}

// "MSystem::Thread::Wait" becomes "MSystem_Thread_Wait", and ":::" becomes "__". Null gives an
// empty string.
std::u16string ConvertImportName(const char16_t* name) {
  std::u16string out;
  if (!name) return out;
  for (const char16_t* p = name; *p; ++p) {
    if (*p != u':') {
      out += *p;
      continue;
    }
    out += u'_';
    if (p[1] == u':') ++p;
  }
  return out;
}

uint32_t CountArgumentSlots(const ZCSMirel2Processor::Context* context, const uint64_t* arguments) {
  if (!context || !arguments) return 0;
  const BufferInfo& stack = context->m_stack;
  const uintptr_t at = reinterpret_cast<uintptr_t>(arguments);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(stack.host);
  // The end itself is accepted and yields 0 slots; 20 bytes before the end yield 2, as a partial
  // slot is dropped.
  if (stack.host && at >= begin && at <= begin + stack.length)
    return static_cast<uint32_t>((begin + stack.length - at) / 8);
  const uint32_t atSp = context->CountStackSlots();
  return atSp < ZCSMirel2Processor::kNakedArgumentSlots ? atSp : ZCSMirel2Processor::kNakedArgumentSlots;
}

bool ReadVMText(VirtualMachine* machine, uint64_t address, std::u16string& text) {
  text.clear();
  if (!machine) return false;
  MSystem::SCriticalSection::AutoLock lock(&machine->GetLock());
  BufferInfo info{};
  if (!machine->GetMemoryBlock(&info, SegmentOf(address)) || !info.host) return false;
  // An address below the block's base wraps around and shows up as negative in the signed test
  // that follows.
  const uint32_t d = OffsetOf(address) - info.base;
  if (static_cast<int32_t>(d) < 0 || d > info.length || info.length - d < 2) return false;
  const uint8_t* at = info.host + d;
  // An odd last byte is ignored: 5 bytes left give at most 2 units. The copy through memcpy allows
  // an unaligned address.
  for (uint32_t units = (info.length - d) / 2; units; --units, at += 2) {
    char16_t unit;
    std::memcpy(&unit, at, 2);
    if (!unit) break;
    text.push_back(unit);
  }
  return true;
}

namespace {
// Keep the names strictly ascending; a misplaced or repeated name stops the build.
constexpr NakedCallRow kThreadNakedRows[] = {
    {u"MSystem_Thread_BeginFrameThread", &zcs_nakedcall_MSystem_Thread_BeginFrameThread},
    {u"MSystem_Thread_BeginThread", &zcs_nakedcall_MSystem_Thread_BeginThread},
    {u"MSystem_Thread_ContinueFrameThread", &zcs_nakedcall_MSystem_Thread_ContinueFrameThread},
    {u"MSystem_Thread_GetCurrentThread", &zcs_nakedcall_MSystem_Thread_GetCurrentThread},
    {u"MSystem_Thread_GetCurrentThreadProc", &zcs_nakedcall_MSystem_Thread_GetCurrentThreadProc},
    {u"MSystem_Thread_GetLocalStorageAs", &zcs_nakedcall_MSystem_Thread_GetLocalStorageAs},
    {u"MSystem_Thread_IsRunning", &zcs_nakedcall_MSystem_Thread_IsRunning},
    {u"MSystem_Thread_SetLocalStorageAs", &zcs_nakedcall_MSystem_Thread_SetLocalStorageAs},
    {u"MSystem_Thread_ThrowException", &zcs_nakedcall_MSystem_Thread_ThrowException},
    {u"MSystem_Thread_Wait", &zcs_nakedcall_MSystem_Thread_Wait},
};
ZCS_ADD_NAKED_CALL_ROWS(kThreadNakedRows)
}  // namespace

}  // namespace ZCSMirel2
