// ZCSMirel2::ExecutableModuleMaker: a module built in memory by the Kavren
// compiler.
//
// The four images grow in memory streams; every write goes to a stream's
// end, so the length of m_streamCode is the code position, the offset of
// the next instruction. Patches write inside the code stream and put the
// position back at its end. A built module has functions, naked-function
// imports and constant relocations only (no symbols, classes, initialisers
// or references to other modules). FinishImages turns the streams into the
// images; afterwards the module is attached like one read from a file.
#pragma once
#include <cstdint>

#include "common/qlncs/qlncs_executable_module.h"
#include "system/s_smart_buffer.h"

namespace ZCSMirel2 {

class ExecutableModuleMaker : public ExecutableModule {
  ZSL_DECLARE_CLASS(ExecutableModuleMaker, ExecutableModule)
 public:
  // The header a builder starts with.
  static constexpr uint32_t kMakerHeader0 = 1;
  static constexpr uint32_t kMakerHeader1 = 64;
  static constexpr uint32_t kMakerHeader2 = 257;

  // {code offset, the compiler's code record, its source position}.
  struct SOURCE_POSITION {
    uint32_t offsetCode;
    uint32_t codeRecord;
    uint32_t position;
  };

  ExecutableModuleMaker() = default;
  ~ExecutableModuleMaker() override;

  // The module's Clear; an open function is closed with its record.
  void Clear() override;
  void InitializeHeader();

  // Opens a function at the code position, replacing the record of one
  // of the same name.
  void BeginFunction(const char16_t* name);
  // Sets the open function's size; the record pointer stays.
  void EndFunction();
  // Drops the function named m_strFunction (none after EndFunction).
  void CancelFunction();

  // Keeps entries sorted by offset, equal offsets in insertion order.
  void AddSourcePosition(uint32_t offset, uint32_t codeRecord, uint32_t position);
  // The last entry at or below the offset; entry 0 below every entry; null
  // when there is none.
  const SOURCE_POSITION* FindSourcePosition(uint32_t offset) const;

  // The name's number among the naked functions, appended when new.
  uint32_t InternNakedFunction(const char16_t* name);
  void AddNakedReference(uint32_t offset);

  uint32_t GetCodePosition() { return static_cast<uint32_t>(m_streamCode.GetLength()); }
  // Forgets the code from the offset on, with its source positions and
  // the relocations and references inside it (a compiler that starts a
  // function again). Constants stay.
  void DropCodeFrom(uint32_t offset);

  // --- emitters: each appends one instruction to the code stream
  void EmitMove(uint8_t dst, uint8_t src);
  void EmitLoadImmediate(uint8_t reg, uint64_t value);
  void EmitLoadInteger(uint8_t reg, int64_t value);
  void EmitLoadReal(uint8_t reg, double value);
  // The text goes to the constant image (two zero units after it, at an
  // even offset); register 0 receives its address. The register operand is
  // not used.
  void EmitLoadString(uint8_t reg, const char16_t* text);
  void EmitAddImmediate(uint8_t dst, uint8_t src, int32_t value);
  void EmitMulImmediate(uint8_t dst, uint8_t src, int32_t value);
  // The offset of the immediate, for PatchUInt32.
  uint32_t EmitAddSP(int32_t value);
  void EmitPush(uint8_t reg);
  void EmitPop(uint8_t reg);
  void EmitPushRange(uint8_t reg, uint8_t count);
  void EmitPopRange(uint8_t reg, uint8_t count);
  // The jumps return the code position after them (for PatchJump).
  uint32_t EmitJump(uint32_t target);
  uint32_t EmitJumpIfTrue(uint8_t reg, uint32_t target);
  // A jump to offset 0 that PatchJump aims.
  uint32_t EmitJumpIfFalse(uint8_t reg);
  void EmitNakedCall(const char16_t* name);
  void EmitReturn();
  void EmitMathOp(uint8_t operation, uint8_t dst, uint8_t src);
  void EmitMaskNonZero();
  void EmitBytes2(uint8_t b0, uint8_t b1);
  void EmitBytes3(uint8_t b0, uint8_t b1, uint8_t b2);
  void EmitBytes4(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
  void EmitBytes(const void* bytes, uint32_t count);
  // A base of 16 or more is addressed as base field 15 indexed by it; a
  // negative index is none.
  void EmitLoad(uint8_t dst, uint8_t mode, uint8_t base, int32_t disp, int32_t index);
  void EmitStore(uint8_t src, uint8_t mode, uint8_t base, int32_t disp);

  // Patches write only inside the code written so far; one that would
  // pass its end is dropped.
  void PatchUInt32(uint32_t offset, uint32_t value);
  // Aims the jump that ends at after (what the jump emitter returned).
  void PatchJump(uint32_t after, uint32_t target);
  void PatchBytes(uint32_t offset, const void* bytes, uint32_t count);

  // The streams become the images; the code image also gets both
  // companions, companion 1 holding a copy of the code. 1, with the
  // images left empty, when memory for any of them cannot be had.
  uint32_t FinishImages();

  MSystem::SSmartBuffer m_streamCode;
  MSystem::SSmartBuffer m_streamGlobal;
  MSystem::SSmartBuffer m_streamConst;
  MSystem::SSmartBuffer m_streamShared;
  MSystem::SArray<SOURCE_POSITION> m_arraySourcePosition;
  MSystem::SString m_strFunction;
  FUNCTION_INFO* m_pCurrentFunction = nullptr;

 private:
  void EmitWord(uint32_t value);
  // The load and store forms: opcodes for {bp indexed, bp, indexed with
  // displacement, indexed, displacement, plain}.
  void EmitMemory(const uint8_t opcodes[6], uint8_t reg, uint8_t mode, uint8_t base, int32_t disp, int32_t index);
};

}  // namespace ZCSMirel2
