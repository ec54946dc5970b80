// An assembler that overrides only the primitives and writes down each call
// as a line of text ("RR h12 1 2", "Exit 0x10", ...), emitting a few marker
// bytes per call so that positions and fix-ups are real addresses in its
// code buffer.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/qlncs/jit/zcs_jit_assembler.h"
#include "common/qlncs/jit/zcs_jit_code_buffer.h"
#include "common/qlncs/zcs_mirel2_group_operations.h"

namespace jit_test {

using namespace ZCSMirel2JIT;

// "h<n>" for a run-time helper, "E1:<sub>" and so on for a group routine.
inline std::string RoutineName(const void* routine) {
  for (uint32_t n = 0; n < kRuntimeHelperCount; ++n)
    if (g_runtimeHelpers[n].routine() == routine) return "h" + std::to_string(n);
  if (routine == reinterpret_cast<const void*>(&AddToLowWord)) return "low+";
  using namespace ZCSMirel2Processor;
  auto find = [&](const auto& table, const char* prefix) -> std::string {
    for (uint32_t sub = 0; sub < 256; ++sub)
      if (table[sub] && reinterpret_cast<const void*>(table[sub]) == routine) {
        char text[16];
        std::snprintf(text, sizeof text, "%s:%02X", prefix, sub);
        return text;
      }
    return "";
  };
  for (std::string name : {find(g_mathOps, "E1"), find(g_packedOps, "E2"), find(g_packedShiftOps, "E3"),
                           find(g_floatOps, "E4"), find(g_vectorOps, "E5")})
    if (!name.empty()) return name;
  return "?";
}

inline std::string Hex(int64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

class RecordingAssembler : public Mirel2Assembler {
 public:
  explicit RecordingAssembler(CodeBuffer* buffer, CodeBuffer* outOfLine = nullptr) {
    output = mainBuffer = buffer;
    outOfLineBuffer = outOfLine;
  }

  std::vector<std::string> log;
  // Lines of the kinds that emit code (not the bookkeeping calls).
  std::vector<std::string> Emitted() const {
    std::vector<std::string> out;
    for (const std::string& line : log)
      if (line.rfind("Flush", 0) && line.rfind("Forget", 0) && line.rfind("Invalidate", 0)) out.push_back(line);
    return out;
  }
  bool Has(const std::string& line) const {
    for (const std::string& l : log)
      if (l == line) return true;
    return false;
  }

  void CallHelperR(const void* f, uint32_t a) override { Emit("R " + RoutineName(f) + " " + N(a)); }
  void CallHelperRR(const void* f, uint32_t a, uint32_t b) override {
    Emit("RR " + RoutineName(f) + " " + N(a) + " " + N(b));
  }
  void CallHelperRR2(const void* f, uint32_t a, uint32_t b) override {
    Emit("RR2 " + RoutineName(f) + " " + N(a) + " " + N(b));
  }
  void CallHelperRRR(const void* f, uint32_t a, uint32_t b, uint32_t c) override {
    Emit("RRR " + RoutineName(f) + " " + N(a) + " " + N(b) + " " + N(c));
  }
  void CallHelperRRI(const void* f, uint32_t a, uint32_t b, int32_t imm) override {
    Emit("RRI " + RoutineName(f) + " " + N(a) + " " + N(b) + " " + std::to_string(imm));
  }
  void CallHelperCRRI(const void* f, uint32_t a, uint32_t b, int32_t imm) override {
    Emit("CRRI " + RoutineName(f) + " " + N(a) + " " + N(b) + " " + std::to_string(imm));
  }
  void AfterHelperCall() override {}
  void EmitEntry() override { Emit("Entry"); }
  void ReloadPinnedBases() override { Emit("ReloadPinned"); }
  // -1 stores no ip.
  void EmitExit(int64_t vm) override { Emit(vm < 0 ? "Exit" : "Exit " + Hex(vm)); }
  void FlushRegisters() override { log.push_back("Flush"); }
  void SaveRegistersForCall() override { log.push_back("Save"); }
  void FlushRegister(uint32_t r) override { log.push_back("FlushRegister " + N(r)); }
  void RestoreRegistersAfterCall() override { log.push_back("Restore"); }
  void ForgetState() override { log.push_back("Forget"); }
  void OnRegisterStored(uint32_t r) override { log.push_back("Stored " + N(r)); }
  void DiscardRegisters() override { log.push_back("Discard"); }
  int32_t GetFrameBaseSlot() override { return 3; }
  void InvalidateRegister(uint32_t r) override { log.push_back("Invalidate " + N(r)); }
  Fixup LoadBaseAddress(int32_t slot, uint32_t base, AddressRange* range, uint8_t* exit) override {
    return Jump("Base " + std::to_string(slot) + " " + N(base) + " " + std::to_string(range->low) + " " +
                    std::to_string(range->high),
                exit);
  }
  void WidenRange(AddressRange*, int32_t low, int32_t high) override {
    log.push_back("Widen " + std::to_string(low) + " " + std::to_string(high));
  }
  int32_t AcquireAddress(uint32_t base, int32_t index, uint32_t scale, int32_t low, int32_t high,
                         Fixup* fixup) override {
    *fixup = Jump("Address " + N(base) + " " + std::to_string(index) + " " + N(scale) + " " + std::to_string(low) +
                      " " + std::to_string(high),
                  nullptr);
    return 0;
  }
  // Nothing to emit for 0.
  void SetStatus(uint32_t bits) override {
    if (bits) Emit("Status " + Hex(bits));
  }
  Fixup EmitStackCheck(int32_t delta, uint8_t* exit) override { return Jump("StackCheck " + std::to_string(delta), exit); }
  Fixup EmitDivisorCheck64(uint32_t r, uint8_t* exit) override { return Jump("Divisor64 " + N(r), exit); }
  Fixup EmitDivisorCheck32(uint32_t r, uint8_t* exit) override { return Jump("Divisor32 " + N(r), exit); }
  void LoadFromSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) override {
    Emit("LoadSlot " + N(r) + " " + std::to_string(slot) + " " + std::to_string(disp) + " " + N(type) +
         (pair ? " pair" : ""));
  }
  void StoreToSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) override {
    Emit("StoreSlot " + N(r) + " " + std::to_string(slot) + " " + std::to_string(disp) + " " + N(type) +
         (pair ? " pair" : ""));
  }
  Fixup EmitJump(uint8_t* target) override { return Jump("Jump", target); }
  Fixup EmitBranchOnBit0(uint32_t r, bool set, uint8_t* target) override {
    return Jump(std::string(set ? "BranchIfSet " : "BranchIfClear ") + N(r), target);
  }
  Fixup EmitInterruptCheck(uint8_t* target) override { return Jump("InterruptCheck", target); }
  bool BindFixup(Fixup fixup, const uint8_t* target) override {
    ++binds;
    return PatchRel32(fixup, target);
  }
  void MoveImm64(uint32_t r, uint32_t low, uint32_t high) override {
    Emit("MoveImm64 " + N(r) + " " + Hex(low) + " " + Hex(high));
  }
  void JumpRegister(uint32_t r) override { Emit("JumpRegister " + N(r)); }
  void SysCall(uint32_t number) override { Emit("SysCall " + Hex(number)); }
  void SysCallRegister(uint32_t r) override { Emit("SysCallRegister " + N(r)); }
  void Return() override { Emit("Return"); }
  Fixup PushReturn(int64_t vm) override { return Jump("PushReturn " + Hex(vm), nullptr); }
  Fixup Push(uint32_t r, uint32_t count) override { return Jump("Push " + N(r) + " " + N(count), nullptr); }
  Fixup Pop(uint32_t r, uint32_t count) override { return Jump("Pop " + N(r) + " " + N(count), nullptr); }
  // The fused stack forms, offered only when a test asks for them.
  bool FusesPushAndCall() const override { return fuseStackForms; }
  bool FusesDropAndNext() const override { return fuseStackForms; }
  Fixup PushArgumentAndReturn(uint32_t r, int64_t vm) override {
    return Jump("PushArgumentAndReturn " + N(r) + " " + Hex(vm), nullptr);
  }
  Fixup DropSlotAndPush(uint32_t r) override { return Jump("DropSlotAndPush " + N(r), nullptr); }
  Fixup DropSlotAndPop(uint32_t r) override { return Jump("DropSlotAndPop " + N(r), nullptr); }

  bool fuseStackForms = false;

  int binds = 0;

 private:
  static std::string N(uint32_t v) { return std::to_string(v); }
  void Emit(const std::string& line) {
    log.push_back(line);
    const uint8_t nop = 0x90;
    output->Write(&nop, 1);
  }
  // A jcc rel32 whose displacement is the fix-up.
  Fixup Jump(const std::string& line, uint8_t* target) {
    log.push_back(line);
    const uint8_t bytes[6] = {0x0F, 0x85, 0, 0, 0, 0};
    uint8_t* fixup = output->GetPosition() + 2;
    output->Write(bytes, 6);
    if (target) BindFixup(fixup, target);
    return fixup;
  }
};

}  // namespace jit_test
