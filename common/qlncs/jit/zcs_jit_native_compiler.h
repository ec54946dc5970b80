// The native compiler: translates one function of a module's code image
// through the main assembler, with entry and exit stubs through the cold
// assembler.
//
// A function is compiled only when the prescan accepts it; otherwise it
// stays with the interpreter. The prescan accepts a function when
//   - every instruction lies wholly inside [0, length) and decodes to a
//     class other than 11;
//   - every branch target lies in [0, length) at the start of an
//     instruction;
//   - no memory access reaches past INT32_MAX from its base (its checked
//     range [disp, disp + size) must be a 32-bit range);
//   - no "call" jumps through sp (the jump would read sp after the push);
//   - no bp-relative access lies before the first instruction that writes
//     bp (in code order), and no branch before that write targets a place
//     after it: the frame base exists wherever a bp-relative access runs.
// Labels map positions (byte offsets in the function) to the native
// address compiled there and the fix-ups of the jumps that reach it.
// Entries are positions at which the interpreter may enter native code:
// block starts at least 4 bytes apart and at least 4 bytes before the end.
// Compile does not touch the code image: it hands the entries to the
// driver, which writes the entry table, the bitmap and the 0xFF bytes once
// the buffers are finished.
// The code given to SetFunction must hold length bytes: the driver checks a
// function's offset and size against the code image before it hands it on.
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/qlncs/jit/zcs_jit_assembler.h"
#include "common/qlncs/zcs_mirel2_decoder.h"

namespace ZCSMirel2JIT {

class NativeCompiler {
 public:
  struct Label {
    uint8_t* address = nullptr;  // native address, null until compiled
    std::vector<Fixup> fixups;
  };
  struct Entry {
    uint32_t position;  // offset in the function
    uint8_t* stub;      // its entry stub in the cold buffer
  };

  NativeCompiler() = default;
  virtual ~NativeCompiler() = default;
  NativeCompiler(const NativeCompiler&) = delete;
  NativeCompiler& operator=(const NativeCompiler&) = delete;
  // On the default ZSL heap; out of memory gives a null object.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;

  virtual void SetAssemblers(Mirel2Assembler* main, Mirel2Assembler* cold);
  virtual void SetFunction(const uint8_t* code, uint8_t* entryTable, uint32_t baseOffset, uint32_t length);
  virtual bool Prescan();
  virtual void Compile();
  virtual bool CanFuse(const ZCSMirel2Processor::DECODED_INSTRUCTION& first, const uint8_t* address);

  // The entries Compile found, in position order.
  const std::vector<Entry>& Entries() const { return m_entries; }
  // False when a fix-up could not be bound (the function must not run).
  bool Bound() const { return m_bound; }
  bool Rejected() const { return rejected != 0; }
  void FreeLabels() { labels.clear(); }

  // Registers an instruction writes (sp included for the stack
  // instructions); at most 256, returned in out.
  static uint32_t WrittenRegisters(const ZCSMirel2Processor::DECODED_INSTRUCTION& d, const uint8_t* p,
                                   uint16_t* out);

  // --- fields, in this order
  Mirel2Assembler* mainAssembler = nullptr;
  Mirel2Assembler* coldAssembler = nullptr;
  const uint8_t* code = nullptr;
  uint8_t* entryTable = nullptr;
  uint32_t baseOffset = 0;
  uint32_t length = 0;
  std::map<uint32_t, Label> labels;
  uint8_t frameRangeValid = 0;
  int32_t frameLow = 0, frameHigh = 0;
  uint8_t rejected = 0;
  uint8_t frameBaseSet = 0;

 private:
  bool Reject() {
    rejected = 1;
    labels.clear();
    return false;
  }
  void WidenFrame(int64_t low, int64_t high);
  Label& LabelAt(uint32_t position) { return labels[position]; }
  uint8_t* ColdPosition();
  uint8_t* MainPosition();
  // A cold stub: status (when not 0) and exit at vmAddress.
  void ExitStub(uint32_t status, int64_t vmAddress);
  void BindExit(Fixup fixup, uint32_t status, int64_t vmAddress);
  void BindAccessExit(Fixup fixup, uint32_t status, int64_t vmAddress, bool pair, uint8_t opcode);
  void BackwardJumpCheck(int64_t here);
  // Emits one instruction; true when it ends its block.
  bool EmitInstruction(const ZCSMirel2Processor::DECODED_INSTRUCTION& d, uint32_t p, bool pair);
  void EmitCall(uint32_t p, Fixup pushFixup);
  // "call" is an opcode and a 32-bit target.
  static constexpr uint32_t kCallLength = 5;
  // The fix-up of the push of the call EmitCall made last.
  Fixup m_callFixup = nullptr;

  std::vector<Entry> m_entries;
  // Host calls' continuations: {return position in the function, fix-up},
  // bound to that position's entry stub once it is made.
  std::vector<std::pair<uint32_t, Fixup>> m_continuations;
  bool m_bound = true;
};

}  // namespace ZCSMirel2JIT
