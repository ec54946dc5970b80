// The platform, processor, memory, time-zone, export, message-box and
// interlocked services of the system layer.
#include <iterator>
#include <string>

#include "platform/cpu.h"
#include "platform/local_time.h"
#include "platform/message_box.h"
#include "platform/program_export.h"
#include "platform/system_info.h"
#include "system/mgl_abstract_window.h"
#include "system/s_system.h"
#include "zsl/zsl_codepage.h"
#include "zsl/zsl_processor.h"

namespace MSystem {

namespace {

// Wide text in the ANSI code page (Shift-JIS); null gives "".
std::string ToAnsi(const char16_t* text) {
  if (!text) return {};
  // The cap keeps length * 2 within int32_t: 0x3FFFFFFF doubled is 0x7FFFFFFE.
  int32_t length = 0;
  while (text[length] && length < 0x3FFFFFFF) ++length;
  // Shift-JIS takes at most two bytes a unit, so one pass is enough; the string is then cut to the
  // bytes written, or to nothing on a negative result.
  std::string out(static_cast<size_t>(length) * 2 + 1, '\0');
  int32_t n = zslConvertWideToSJIS(text, length, out.data(), length * 2);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Box styles by type code; any other code is a plain OK box.
constexpr uint32_t kBoxStyles[] = {0x40, 0x21, 0x24, 0x23, 0x25, 0x22};

// Pairs a button id from the platform's box with the answer code callers see.
struct Answer {
  int pressed;
  int32_t answer;
};
constexpr Answer kAnswers[] = {
    {platform::IDOK, 0},    {platform::IDCANCEL, 1}, {platform::IDYES, 2},    {platform::IDNO, 3},
    {platform::IDRETRY, 4}, {platform::IDABORT, 5},  {platform::IDIGNORE, 6},
};

}  // namespace

int32_t GetTimeZoneInfo(char16_t* name, uint32_t length) {
  platform::TimeZoneInfo zone;
  // Without a zone the result reads as UTC with an empty name.
  if (!platform::CurrentTimeZone(&zone)) {
    if (name && length) name[0] = 0;
    return 0;
  }
  if (name) {
    uint32_t i = 0;
    // The cast stops bytes of 0x80 and above from being sign-extended. "JST" in a buffer of 4 gets
    // its terminator; in a buffer of 3 it fills all the units and gets none.
    for (; i < length && zone.name[i]; ++i) name[i] = static_cast<unsigned char>(zone.name[i]);
    if (i < length) name[i] = 0;
  }
  return zone.utcMinusLocalSeconds;
}

// The platform reads as a workstation at version 10.0, so every caller
// takes its wide-character branch.
void GetPlatformInformation(PLATFORM_INFORMATION* info) {
  // The family and reserved words are not written; g_infoPlatform has them as zero from its
  // initializer.
  info->platform = 0x1000002;
  info->version = 0xA0000;
  info->word4 = 32;
}

uint64_t GetCPUFeatures() { return qlnComputeProcessorFlags(qlnReadProcessorFacts()); }

uint32_t GetProcessorCount() {
  int n = platform::AffinityProcessorCount();
  // A negative count would otherwise turn into a huge unsigned number.
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

void GetMemoryStatus(MEMORY_STATUS* status) {
  platform::MemoryStatus m;
  platform::GetMemoryStatus(&m);
  *status = {m.totalPhysical, m.availablePhysical, m.totalVirtual, m.availableVirtual};
}

void* GetModuleExportFunction(const char16_t* name) {
  // Null is passed on as null, since ToAnsi would turn it into an empty name.
  if (!name) return platform::FindProgramExport(nullptr);
  return platform::FindProgramExport(ToAnsi(name).c_str());
}

int32_t ShowMessageBox(const char16_t* text, const char16_t* caption, int32_t type, void* owner) {
  // Type 2 picks 0x24, a Yes/No box; pressing Yes gives IDYES, which the table below turns into 2.
  // A negative type or one past the table gets style 0.
  uint32_t style = type >= 0 && type < static_cast<int32_t>(std::size(kBoxStyles)) ? kBoxStyles[type] : 0;
  int pressed = platform::MessageBox(owner, ToAnsi(text).c_str(), ToAnsi(caption).c_str(), style);
  for (const Answer& a : kAnswers)
    if (a.pressed == pressed) return a.answer;
  return pressed;
}

int32_t ShowWindowMessageBox(const char16_t* text, const char16_t* caption, int32_t type,
                             MirelGL::MGLAbstractWindow* window) {
  // A null window still gets an owner when the window list has one to offer.
  void* owner = window ? window->GetWindowHandle() : MirelGL::MGLAbstractWindow::GetFirstWindowHandle();
  return ShowMessageBox(text, caption, type, owner);
}

MirelGL::MGLAbstractWindow* GetFirstWindow() { return MirelGL::MGLAbstractWindow::GetFirstWindowUnlocked(); }

int32_t AtomicXchg(volatile int32_t* p, int32_t v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
int32_t AtomicAdd(volatile int32_t* p, int32_t v) { return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST); }
// Returning the new value lets a counter's users tell who was last: when two threads each take 1
// from 2, one gets 1 and the other gets 0.
int32_t AtomicSub(volatile int32_t* p, int32_t v) { return __atomic_sub_fetch(p, v, __ATOMIC_SEQ_CST); }
int32_t AtomicAnd(volatile int32_t* p, int32_t v) { return __atomic_and_fetch(p, v, __ATOMIC_SEQ_CST); }
int32_t AtomicOr(volatile int32_t* p, int32_t v) { return __atomic_or_fetch(p, v, __ATOMIC_SEQ_CST); }
int32_t AtomicXor(volatile int32_t* p, int32_t v) { return __atomic_xor_fetch(p, v, __ATOMIC_SEQ_CST); }

}  // namespace MSystem
