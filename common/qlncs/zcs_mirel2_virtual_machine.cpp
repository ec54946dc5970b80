/*
 * Supplies the fallback behaviour of a virtual machine: stack and heap sizes, file access and
 * paths come from whatever GetEnvironment returns, with fixed values or the URL opener behind some
 * of them. The rest turns 64-bit argument slots into formatted text. FormatString hands a parser a
 * supplier that takes one slot per argument, and string slots are read from machine memory under
 * the machine's lock.
 */
#include "common/qlncs/zcs_mirel2_virtual_machine.h"

#include <cstring>
#include <string>

#include "common/qlncs/zcs_mirel2_registers.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "system/s_file_interface.h"
#include "system/s_string_parser.h"

namespace ZCSMirel2 {

ZSL_IMPLEMENT_NAMED_CLASS(VirtualMachine, "ZCSMirel2::VirtualMachine")

namespace {
constexpr uint32_t kDefaultStackSize = 4096;
constexpr uint32_t kDefaultHeapBlockSize = 61440;
}  // namespace

// Virtual, and the methods below ask it anew at each call, so an override redirects sizes, files
// and paths together.
MSystem::SEnvironmentInterface* VirtualMachine::GetEnvironment() { return MSystem::SEnvironmentInterface::m_pDefault; }

uint32_t VirtualMachine::GetStackSize() {
  MSystem::SEnvironmentInterface* environment = GetEnvironment();
  return environment ? environment->GetInitialStackSize() : kDefaultStackSize;
}

uint32_t VirtualMachine::GetHeapBlockSize() {
  MSystem::SEnvironmentInterface* environment = GetEnvironment();
  return environment ? environment->GetHeapSize() : kDefaultHeapBlockSize;
}

uint32_t VirtualMachine::ClearInterrupt(ZCSMirel2Processor::Context* context, uint32_t flags) {
  // Only the flags: this machine does not reach into the context's status
  // word.
  (void)context;
  return flags & ~ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT;
}

MSystem::SFileInterface* VirtualMachine::OpenFile(const char16_t* name, uint32_t flags) {
  MSystem::SEnvironmentInterface* environment = GetEnvironment();
  return environment ? environment->OpenFile(name, flags) : nullptr;
}

bool VirtualMachine::CanOpenFile(const char16_t* name) {
  MSystem::SEnvironmentInterface* environment = GetEnvironment();
  if (environment && environment->IsExistingFile(name)) return true;
  return MSystem::g_pURLOpener && MSystem::g_pURLOpener->IsExistingFile(name);
}

uint32_t VirtualMachine::GetFileStatus(const char16_t* name, MSystem::FILE_STATUS& status) {
  MSystem::SEnvironmentInterface* environment = GetEnvironment();
  // Success is 0 here, so a non-zero answer from the environment falls through to the URL opener.
  if (environment && environment->GetFileStatus(name, status) == 0) return 0;
  if (MSystem::g_pURLOpener && MSystem::g_pURLOpener->GetFileStatus(name, status) == 0) return 0;
  return 1;
}

MSystem::SString& VirtualMachine::GetFullPath(MSystem::SString& out, const char16_t* name) {
  if (MSystem::SEnvironmentInterface* environment = GetEnvironment()) return environment->MakeFullPath(out, name);
  out = name ? name : u"";
  return out;
}

// --- formatting ---

bool VirtualMachine::SFormatVarArg::Next(uint64_t& slot) {
  // A failed call leaves slot untouched; the callers below that preset it to 0 rely on this.
  if (!m_pSlots || m_index >= m_count) return false;
  slot = m_pSlots[m_index++];
  return true;
}

int64_t VirtualMachine::SFormatVarArg::GetNextInteger() {
  uint64_t slot = 0;
  Next(slot);
  return static_cast<int64_t>(slot);
}

double VirtualMachine::SFormatVarArg::GetNextReal() {
  uint64_t slot = 0;
  Next(slot);
  double value;
  // The slot holds the bits of a double, not a number to convert: 0x3FF0000000000000 gives 1.0.
  std::memcpy(&value, &slot, sizeof value);
  return value;
}

char16_t VirtualMachine::SFormatVarArg::GetNextChar() {
  uint64_t slot = 0;
  Next(slot);
  // Keeps the low 16 bits: 0x10041 gives 0x0041.
  return static_cast<char16_t>(slot);
}

const char16_t* VirtualMachine::SFormatVarArg::GetNextString(MSystem::SString& out) {
  uint64_t slot;
  // Past the last slot, as for an address that does not translate.
  if (!Next(slot)) {
    out = u"(null)";
    return out.GetString();
  }
  // Collects the text locally, so that out is filled only after the lock is released.
  std::u16string text;
  bool found = false;
  if (m_pMachine) {
    // The block may be released by another thread: read it under the lock.
    MSystem::SCriticalSection::AutoLock lock(&m_pMachine->GetLock());
    BufferInfo info{};
    const uint32_t offset = OffsetOf(slot);
    if (m_pMachine->GetMemoryBlock(&info, SegmentOf(slot)) && info.host) {
      // Unsigned, so an offset below the base wraps and fails the sign test. With base 16 and
      // length 10, offset 20 gives d = 4 and at most 3 units; offset 12 wraps and is refused;
      // offset 25 leaves 1 byte, too little for a unit. Testing d <= length first keeps length - d
      // from wrapping.
      const uint32_t d = offset - info.base;
      if (static_cast<int32_t>(d) >= 0 && d <= info.length && info.length - d >= 2) {
        found = true;
        const uint8_t* p = info.host + d;
        // The text ends at its terminator or at the block's end.
        for (uint32_t units = (info.length - d) / 2; units; --units, p += 2) {
          char16_t unit;
          // Copied bytewise because a program may pass an odd offset.
          std::memcpy(&unit, p, 2);
          if (!unit) break;
          text.push_back(unit);
        }
      }
    }
  }
  if (!found) {
    out = u"(null)";
  } else {
    // An empty text at a valid address stays empty and does not become "(null)".
    out.SetString(text.data(), static_cast<int32_t>(text.size()));
  }
  return out.GetString();
}

void VirtualMachine::FormatString(StandardVM* machine, MSystem::SString& out, const char16_t* format,
                                  const uint64_t* slots, uint32_t count) {
  MSystem::SStringParser parser(format ? format : u"");
  SFormatVarArg supplier(machine, slots, count);
  parser.FormatString(out, supplier);
}

}  // namespace ZCSMirel2
