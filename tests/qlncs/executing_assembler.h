// A recording assembler that also carries out what it is asked to emit, at
// once, on a context: helper calls on the registers, immediate moves, and
// memory accesses through address slots (the context's load and store
// routines for VM addresses, its stack block for the bp-relative forms).
// Straight-line code compiled with it leaves the context as running the
// code would; tests compare that with the interpreter.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "common/qlncs/zcs_mirel2_instructions.h"
#include "tests/qlncs/recording_assembler.h"

namespace jit_test {

class ExecutingAssembler : public RecordingAssembler {
 public:
  ExecutingAssembler(CodeBuffer* buffer, ZCSMirel2Processor::Context* context)
      : RecordingAssembler(buffer), m_context(context) {}

  void CallHelperRR(const void* f, uint32_t a, uint32_t b) override {
    RecordingAssembler::CallHelperRR(f, a, b);
    reinterpret_cast<ZCSMirel2JIT::HelperRR>(const_cast<void*>(f))(R(a), R(b));
  }
  void CallHelperRR2(const void* f, uint32_t a, uint32_t b) override {
    RecordingAssembler::CallHelperRR2(f, a, b);
    reinterpret_cast<ZCSMirel2JIT::HelperRR>(const_cast<void*>(f))(R(a), R(b));
  }
  void CallHelperRRR(const void* f, uint32_t a, uint32_t b, uint32_t c) override {
    RecordingAssembler::CallHelperRRR(f, a, b, c);
    reinterpret_cast<ZCSMirel2JIT::HelperRRR>(const_cast<void*>(f))(R(a), R(b), R(c));
  }
  void CallHelperRRI(const void* f, uint32_t a, uint32_t b, int32_t imm) override {
    RecordingAssembler::CallHelperRRI(f, a, b, imm);
    reinterpret_cast<ZCSMirel2JIT::HelperRRI>(const_cast<void*>(f))(R(a), R(b), imm);
  }
  void CallHelperCRRI(const void* f, uint32_t a, uint32_t b, int32_t imm) override {
    RecordingAssembler::CallHelperCRRI(f, a, b, imm);
    reinterpret_cast<ZCSMirel2Processor::VectorRoutine>(const_cast<void*>(f))(m_context, R(a), R(b), static_cast<uint32_t>(imm));
  }
  void MoveImm64(uint32_t r, uint32_t low, uint32_t high) override {
    RecordingAssembler::MoveImm64(r, low, high);
    *R(r) = uint64_t{high} << 32 | low;
  }

  // Slot 0 holds the address the compiler asked for last.
  int32_t AcquireAddress(uint32_t base, int32_t index, uint32_t scale, int32_t low, int32_t high,
                         Fixup* fixup) override {
    RecordingAssembler::AcquireAddress(base, index, scale, low, high, fixup);
    m_low = low, m_high = high;
    m_local = base == ZCSMirel2JIT::kStackFrameBase;
    if (m_local) {
      uint32_t offset = static_cast<uint32_t>(*R(ZCSMirel2JIT::kRegisterBp));
      if (index >= 0) offset += static_cast<uint32_t>(*R(static_cast<uint32_t>(index))) << scale;
      m_address = offset;
    } else {
      m_address = *R(base) + (index >= 0 ? *R(static_cast<uint32_t>(index)) << scale : 0);
    }
    return 0;
  }
  void LoadFromSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) override {
    RecordingAssembler::LoadFromSlot(r, slot, disp, type, pair);
    const uint64_t first = Read(disp, type);
    if (pair && type == 0) *R(r + 1) = Read(disp + 8, 0);
    if (pair && type == 5) *R(r + 1) = 0;
    *R(r) = first;
  }
  void StoreToSlot(uint32_t r, int32_t slot, int32_t disp, uint32_t type, bool pair) override {
    RecordingAssembler::StoreToSlot(r, slot, disp, type, pair);
    Write(disp, type, *R(r));
    if (pair) Write(disp + 8, type, *R(r + 1));
  }

  // The stack check's jump is taken when sp + delta lies outside the
  // context's stack block (offset from its base above its length).
  Fixup EmitStackCheck(int32_t delta, uint8_t* exit) override {
    const uint32_t low = static_cast<uint32_t>(*R(ZCSMirel2JIT::kRegisterSp)) + static_cast<uint32_t>(delta);
    stackExit |= low - m_context->m_stack.base > m_context->m_stack.length;
    return RecordingAssembler::EmitStackCheck(delta, exit);
  }

  // A fault of an access (the test then skips the comparison).
  bool faulted = false;
  // A stack check that jumps to its exit.
  bool stackExit = false;

 private:
  uint64_t* R(uint32_t r) { return &m_context->m_registers[r]; }
  uint8_t* LocalHost(int32_t disp, uint32_t bytes) {
    const uint32_t offset = static_cast<uint32_t>(m_address) + static_cast<uint32_t>(disp);
    return ZCSMirel2Processor::RecordAddress(m_context->m_stack, offset, bytes);
  }
  // Every access lies in the range its slot was checked for.
  void CheckRange(int32_t disp, uint32_t type) {
    const int64_t end = int64_t{disp} + ZCSMirel2Processor::kWidthBytes[type];
    if (disp < m_low || end > m_high)
      ADD_FAILURE() << "access [" << disp << ", " << end << ") outside the checked [" << m_low << ", " << m_high << ")";
  }
  uint64_t Read(int32_t disp, uint32_t type) {
    CheckRange(disp, type);
    if (!m_local) {
      const uint64_t v = m_context->m_load[type](m_context, m_address + static_cast<uint64_t>(int64_t{disp}));
      faulted |= m_context->GetStatus() != 0;
      return v;
    }
    uint8_t* host = LocalHost(disp, ZCSMirel2Processor::kWidthBytes[type]);
    if (!host) {
      faulted = true;
      return 0;
    }
    uint64_t raw = 0;
    std::memcpy(&raw, host, ZCSMirel2Processor::kWidthBytes[type]);
    switch (type) {
      case 1: return static_cast<uint64_t>(int64_t{static_cast<int32_t>(raw)});
      case 2: return static_cast<uint64_t>(int64_t{static_cast<int16_t>(raw)});
      case 3: return static_cast<uint64_t>(int64_t{static_cast<int8_t>(raw)});
      case 4: {
        return ZCSMirel2Processor::DoubleBits(
            static_cast<double>(ZCSMirel2Processor::AsSingle(static_cast<uint32_t>(raw))));
      }
      default: return raw;
    }
  }
  void Write(int32_t disp, uint32_t type, uint64_t value) {
    CheckRange(disp, type);
    if (!m_local) {
      m_context->m_store[type](m_context, m_address + static_cast<uint64_t>(int64_t{disp}), value);
      faulted |= m_context->GetStatus() != 0;
      return;
    }
    uint8_t* host = LocalHost(disp, ZCSMirel2Processor::kWidthBytes[type]);
    if (!host) {
      faulted = true;
      return;
    }
    if (type == 4)
      value = ZCSMirel2Processor::SingleBits(ZCSMirel2Processor::DoubleToSingle(ZCSMirel2Processor::AsDouble(value)));
    std::memcpy(host, &value, ZCSMirel2Processor::kWidthBytes[type]);
  }

  ZCSMirel2Processor::Context* m_context;
  uint64_t m_address = 0;
  int64_t m_low = 0, m_high = 0;
  bool m_local = false;
};

}  // namespace jit_test
