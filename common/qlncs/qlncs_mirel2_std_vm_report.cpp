// The standard machine's exception report: registers and call trace to the
// debugger, the message and the first frames in a message box.
//
// Frame layout read by the call trace: the word at bp is the caller's bp;
// the return address lies at bp + 8, or at bp + 8m when the function
// starts with "push r9..r9+m-1" (the range push from bp). When the return
// address points at "add.sp imm32", the caller pushed imm32 / 8 argument
// slots right behind the return address.
//
// Every read of VM memory goes through a block record: code through the
// module's code image (its pre-JIT copy, companion 1, when there is one),
// stack words through TranslateAddress, and argument slots are counted only
// as far as the stack block reaches. A forged bp or argument count thus
// reads nothing outside VM memory.
#include <cstring>

#include "common/qlncs/qlncs_executable_module.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_opcodes.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "platform/message_box.h"
#include "system/mgl_abstract_window.h"
#include "system/s_synchronism.h"
#include "system/s_system.h"
#include "system/s_trace.h"

namespace ZCSMirel2 {

namespace {

constexpr uint32_t kTraceFrames = 256;
constexpr uint32_t kBoxFrames = 8;
constexpr uint32_t kDumpRows = 4;
using ZCSMirel2Processor::InstructionLength;
using ZCSMirel2Processor::kOpAddSp;
using ZCSMirel2Processor::kOpPushRange;
constexpr uint32_t kAddSpLength = InstructionLength(kOpAddSp);
constexpr const char* kBoxCaption = "Quillon4 - Mirel2VM";

void AppendHex8(MSystem::SString& out, uint32_t value) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  char16_t text[8];
  for (int i = 7; i >= 0; --i, value >>= 4) text[i] = digits[value & 15];
  out.Append(text, 8);
}

void AppendHex(MSystem::SString& out, uint64_t value) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  char16_t text[16];
  int n = 0;
  do text[15 - n++] = digits[value & 15];
  while (value >>= 4);
  out.Append(text + 16 - n, static_cast<uint32_t>(n));
}

void AppendAddress(MSystem::SString& out, uint64_t address) {
  AppendHex8(out, SegmentOf(address));
  out += u":";
  AppendHex8(out, OffsetOf(address));
}

uint64_t ReadWord(const uint8_t* host) {
  uint64_t word;
  std::memcpy(&word, host, 8);
  return word;
}

// Traces a UTF-16 text in the ANSI code page with the format.
void TraceText(const char* format, const MSystem::SString& text) {
  MSystem::SArray<unsigned char> bytes;
  const unsigned char* ansi = text.ToMultiByte(bytes);
  MSystem::Trace(format, ansi ? reinterpret_cast<const char*>(ansi) : "");
}

// The code bytes of a module's code image, for a code address: null when the
// address is no code address or its module has no code.
struct CodeView {
  const uint8_t* bytes = nullptr;
  uint32_t base = 0;
  uint32_t length = 0;
  ExecutableModule* module = nullptr;
  // The host address of n bytes at offset, or null.
  const uint8_t* At(uint32_t offset, uint32_t n) const {
    const uint32_t d = offset - base;
    if (static_cast<int32_t>(d) < 0 || d > length || n > length - d) return nullptr;
    return bytes + d;
  }
};

}  // namespace

// Under the machine's lock (the caller's or taken here).
static bool ViewCode(StandardVM& machine, uint64_t address, CodeView& view) {
  const uint32_t segment = SegmentOf(address);
  if (segment >> 24 != kSegmentCode || OffsetOf(address) == 0xFFFFFFFF) return false;
  ExecutableModule* module = machine.GetModuleAt(static_cast<int32_t>(segment & 0xFFFFFF));
  if (!module) return false;
  const DualBufferObject& image = module->m_imageCode;
  const uint8_t* bytes = image.GetCompanion1() ? image.GetCompanion1() : image.GetBuffer();
  if (!bytes || !image.GetLength()) return false;
  view = {bytes, image.GetBase(), image.GetLength(), module};
  return true;
}

uint32_t StandardVM::GetCallerFrame(FRAME_INFO& frame, uint64_t ip, uint64_t bp) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  CodeView code;
  if (!ViewCode(*this, ip, code)) return 1;
  const uint64_t end = uint64_t{code.base} + code.length;
  const ExecutableModule::FUNCTION_INFO* info = nullptr;
  const char16_t* name = code.module->FindFunctionByOffset(OffsetOf(ip), &info);
  if (!info || info->offsetCode >= end) return 1;

  const uint8_t* frameWord = static_cast<const uint8_t*>(TranslateAddress(OffsetOf(bp), SegmentOf(bp), 16));
  if (!frameWord) return 1;
  uint64_t slotReturn = uint64_t{OffsetOf(bp)} + 8;
  if (const uint8_t* start = code.At(info->offsetCode, InstructionLength(kOpPushRange));
      start && start[0] == kOpPushRange && start[1] == ZCSMirel2Processor::REG_BP)
    slotReturn = uint64_t{OffsetOf(bp)} + 8 * uint64_t{start[2]};
  // The return slot and the argument slots behind it must lie in bp's block.
  BufferInfo stack{};
  if (!GetMemoryBlock(&stack, SegmentOf(bp)) || !stack.host) return 1;
  const uint64_t stackEnd = uint64_t{stack.base} + stack.length;
  if (slotReturn < stack.base || slotReturn + 8 > stackEnd) return 1;
  const uint8_t* returnWord = stack.host + (slotReturn - stack.base);
  const uint64_t addressReturn = ReadWord(returnWord);

  CodeView caller;
  if (!ViewCode(*this, addressReturn, caller)) return 1;
  if (uint64_t{OffsetOf(addressReturn)} + kAddSpLength > uint64_t{caller.base} + caller.length) return 1;
  const uint8_t* callerCode = caller.At(OffsetOf(addressReturn), kAddSpLength);

  frame.name = name;
  frame.function = info;
  frame.frameCaller = ReadWord(frameWord);
  frame.addressReturn = addressReturn;
  frame.arguments = nullptr;
  frame.countArgument = 0;
  if (callerCode && callerCode[0] == kOpAddSp) {
    uint32_t operand;
    std::memcpy(&operand, callerCode + 1, 4);
    const uint64_t slotsInBlock = (stackEnd - (slotReturn + 8)) / 8;
    const uint64_t count = operand >> 3;
    frame.arguments = returnWord + 8;
    frame.countArgument = static_cast<uint32_t>(count < slotsInBlock ? count : slotsInBlock);
  }
  return 0;
}

MSystem::SString StandardVM::FormatArguments(const FRAME_INFO& frame) {
  MSystem::SString out;
  if (!frame.arguments) return out;
  for (uint32_t k = 0; k < frame.countArgument; ++k) {
    if (k) out += u", ";
    out += FormatValue(ReadWord(frame.arguments + 8 * k));
  }
  return out;
}

MSystem::SString StandardVM::FormatValue(uint64_t value) {
  MSystem::SString out;
  const int64_t signedValue = static_cast<int64_t>(value);
  const uint32_t high = SegmentOf(value), low = OffsetOf(value);
  if (signedValue >= -1000000 && signedValue <= 1000000) {
    out.SetInteger(signedValue, 0, 10);
    return out;
  }
  if (high & 0xFFF00000) {
    double x;
    std::memcpy(&x, &value, 8);
    if (x >= -1000000.0 && x <= 1000000.0 && (x <= -0.01 || x >= 0.01) && !GetObjectLocked(high)) {
      out.SetNumber(x, 0);
      return out;
    }
  }
  if (high == 0) {
    out = u"0x";
    AppendHex(out, low);
  } else if (high == 0xFFFFFFFF && static_cast<int32_t>(low) < 0) {
    out = u"-0x";
    AppendHex(out, 0 - value);
  } else {
    out = u"0x";
    AppendAddress(out, value);
  }
  return out;
}

bool StandardVM::FormatObject(MSystem::SString& out, const char16_t* label, uint64_t address) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  const uint32_t high = SegmentOf(address);
  Object* object = GetObject(high);
  if (!object) return false;
  out += label;
  out += u"=";
  AppendAddress(out, address);
  out += u"\nObject #";
  AppendHex8(out, high);
  out += u" : ";
  out += object->GetTypeName();
  BufferInfo info{};
  info.segment = high;
  if (object->GetBufferInfo(&info)) {
    out += u"; ";
    AppendHex8(out, info.base);
    out += u"-";
    AppendHex8(out, info.base + info.length);
    for (uint32_t i = 0; i < kDumpRows; ++i) {
      out += u"\n";
      out += label;
      out += u"+0";
      AppendHex(out, i);
      out += u" : ";
      out += FormatMemoryRow(address + 16 * i);
    }
  }
  out += u"\n";
  return true;
}

MSystem::SString StandardVM::FormatMemoryRow(uint64_t address) {
  MSystem::SString out;
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  for (uint32_t i = 0; i < 16; ++i) {
    if (i) out += u" ";
    const uint64_t at = address + i;
    BufferInfo info{};
    const bool block = GetMemoryBlock(&info, SegmentOf(at)) && info.host;
    const uint32_t d = OffsetOf(at) - info.base;
    if (block && static_cast<int32_t>(d) >= 0 && d < info.length) {
      const uint8_t byte = info.host[d];
      char16_t text[2] = {u"0123456789ABCDEF"[byte >> 4], u"0123456789ABCDEF"[byte & 15]};
      out.Append(text, 2);
    } else {
      out += u"??";
    }
  }
  return out;
}

void StandardVM::ReportException(ZCSMirel2Processor::Context* context, const char16_t* message) {
  using ZCSMirel2Processor::REG_BP;
  using ZCSMirel2Processor::REG_SP;
  using ZCSMirel2Processor::REG_TP;
  if (m_pExceptionHandler && m_pExceptionHandler->HandleException(this, context, message)) return;
  // Sets the run state and STATUS_STATE_CHANGE, so the context's loop returns.
  context->SetRunState(ZCSMirel2Processor::RUN_STATE_IDLE);
  const MSystem::SString text(message ? message : u"");
  const uint64_t ip = context->GetIP();
  MSystem::Trace("unhandle exception error\n");
  TraceText("%s\n\n", text);
  context->TraceRegisters();

  MSystem::SString report(u"例外エラーが発生しました (");
  AppendAddress(report, ip);
  report += u")\n";
  report += text;
  report += u"\n\n";
  {
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    MSystem::Trace("\ncall trace;\n");
    report += u"call trace;\n";
    FRAME_INFO first;
    bool haveFirst = false;
    uint64_t ipFrame = ip, bpFrame = context->m_registers[REG_BP];
    for (uint32_t n = 0; n < kTraceFrames; ++n) {
      FRAME_INFO frame;
      if (GetCallerFrame(frame, ipFrame, bpFrame) != 0) {
        if (n > 0) break;
        // No frame where the exception arose (say, in a function's entry):
        // go on from the return address at sp.
        const uint64_t sp = context->m_registers[REG_SP];
        const uint8_t* top = static_cast<const uint8_t*>(TranslateAddress(OffsetOf(sp), SegmentOf(sp), 8));
        if (!top) break;
        ipFrame = ReadWord(top);
        continue;
      }
      if (n == 0) first = frame, haveFirst = true;
      if (frame.name) {
        MSystem::SString line(frame.name);
        line += u"( ";
        line += FormatArguments(frame);
        line += u" ) at ";
        AppendAddress(line, ipFrame);
        if (n < kBoxFrames) {
          report += line;
          report += u"\n";
        } else if (n == kBoxFrames) {
          report += u"...";
        }
        TraceText("%s\n", line);
      }
      ipFrame = frame.addressReturn;
      bpFrame = frame.frameCaller;
    }
    MSystem::Trace("\n");
    const uint64_t tp = context->m_registers[REG_TP];
    MSystem::SString dump;
    if (FormatObject(dump, u"tp", tp)) {
      report += u"\n";
      report += dump;
      report += u"\n";
      TraceText("%s\n", dump);
    }
    if (haveFirst && first.arguments) {
      for (uint32_t k = 0; k < first.countArgument; ++k) {
        const uint64_t slot = ReadWord(first.arguments + 8 * k);
        if (slot == tp) continue;
        MSystem::SString label(u"arg[");
        label += MSystem::SString(int64_t{k}, 0, 10);
        label += u"]";
        MSystem::SString argument;
        if (FormatObject(argument, label.GetString(), slot)) TraceText("\n%s\n", argument);
      }
    }
  }

  // The box waits for the user; on Linux the UI thread that shows it takes
  // MSystem::g_mutexGlobal to dispatch, which a failing host call holds.
  // Its levels are given up around the box and taken again after it.
  void* owner = MirelGL::MGLAbstractWindow::GetFirstWindowHandle();
  MSystem::SArray<unsigned char> bytes;
  const unsigned char* ansi = report.ToMultiByte(bytes);
  const int32_t levels = MSystem::UnlockAllSystem();
  platform::MessageBox(owner, ansi ? reinterpret_cast<const char*>(ansi) : "", kBoxCaption,
                       platform::MB_OK | platform::MB_ICONINFORMATION);
  if (levels) MSystem::RelockSystem(levels);
}

}  // namespace ZCSMirel2
