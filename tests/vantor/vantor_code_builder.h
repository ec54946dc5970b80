// Builds interpreter code word by word for the tests (and benchmarks):
// one method per mnemonic with its operand fields, labels with fix-ups,
// and Finish giving the code buffer.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_virtual_machine.h"

namespace VantorTest {

using namespace Vantor;

// Collects interpreter words in m_words and turns them into a code buffer. Each mnemonic method
// passes a fixed code number and its operands to Emit, which appends one word. A jump or PushLabel
// appends its word with an empty target and notes a fix-up, so a label may be bound before or
// after its uses; Finish then writes the bound indices into those words. Every label that is used
// must be bound before Finish. MakeScriptFunction wraps the finished code in a function object,
// and EmitSumOneTo is a complete loop built this way.
class CodeBuilder {
 public:
  using Word = LCodeBuffer::Word;
  // A handle into m_labels. The default id of -1 names no label, so a Label has to come from
  // NewLabel before it is bound or jumped to.
  struct Label {
    int32_t id = -1;
  };
  static constexpr uint64_t kNone = ~uint64_t(0);

  int32_t Here() const { return int32_t(m_words.size()); }
  Label NewLabel() {
    // The entry stays -1 until Bind, and Finish copies whatever it finds here into the jump.
    m_labels.push_back(-1);
    return Label{int32_t(m_labels.size() - 1)};
  }
  // The label stands for the next word to be emitted, not for the last one. Binding it again moves
  // it for all its uses, since targets are read in Finish.
  void Bind(Label label) { m_labels[label.id] = Here(); }

  // Any word; returns its index.
  int32_t Emit(uint8_t code, uint8_t sop1 = 0, uint8_t sop2 = 0, uint8_t op3 = 0, int32_t imm = 0, uint64_t imop = 0) {
    Word word{};
    word.code = code;
    word.sop1 = sop1;
    word.sop2 = sop2;
    word.op3 = op3;
    word.imm = imm;
    word.imop.word = imop;
    m_words.push_back(word);
    return Here() - 1;
  }
  // The address is stored as a plain number and no reference is taken here, so the object has to
  // outlive the code that names it.
  int32_t EmitPointer(uint8_t code, const void* pointer, uint8_t sop1 = 0, uint8_t sop2 = 0, uint8_t op3 = 0,
                      int32_t imm = 0) {
    return Emit(code, sop1, sop2, op3, imm, uint64_t(reinterpret_cast<uintptr_t>(pointer)));
  }

  void Nop() { Emit(0); }
  void FncEnter(int32_t locals) { Emit(1, 0, 0, 0, locals); }
  void FncLeave() { Emit(2); }
  void TryEnter() { Emit(3); }
  void Finally() { Emit(4); }
  void FinallyRet() { Emit(5); }
  void FinallyLeave() { Emit(6); }
  void TryLeave() { Emit(7); }
  void Throw() { Emit(8); }
  void PushAlloc(int32_t words) { Emit(9, 0, 0, 0, words); }
  void PopFree(int32_t words) { Emit(10, 0, 0, 0, words); }
  // Offsets are widened with their sign, so -1 fills all 64 bits of imop with ones and reads back
  // as -1.
  void MoveSpFp(int32_t offset) { Emit(11, 0, 0, 0, 0, uint64_t(int64_t(offset))); }
  void ObjFree(int32_t offset) { Emit(12, 0, 0, 0, 0, uint64_t(int64_t(offset))); }
  void PushChain() { Emit(13); }
  void MakeChain(int32_t offset) { Emit(14, 0, 0, 0, 0, uint64_t(int64_t(offset))); }
  void ObjSync(int32_t offset) { Emit(15, 0, 0, 0, 0, uint64_t(int64_t(offset))); }
  void Return(int32_t pop = 0) { Emit(16, 0, 0, 0, pop); }
  void MoveRval(uint8_t sop1, uint8_t type, int32_t pop = 0) { Emit(17, sop1, 0, type, pop); }
  void MoveAp(int32_t below) { Emit(18, 0, 0, 0, below); }
  void Call(const LFunctionObj* function) { EmitPointer(19, function); }
  void CallVirtual(const LClass* cls, int32_t index) { EmitPointer(20, cls, 0, 0, 0, index); }
  void CallFunc() { Emit(21); }
  void MoveExImm(uint64_t value) { Emit(22, 0, 0, 0, 0, value); }
  void ClearExcept() { Emit(23); }
  void PushRval() { Emit(24); }
  void PushExcept() { Emit(25); }
  void PushArg(int32_t index) { Emit(26, 0, 0, 0, index); }
  void PushImm(uint64_t value) { Emit(27, 0, 0, 0, 0, value); }
  void PushInt(int64_t value) { PushImm(uint64_t(value)); }
  // Pushes a label's index (a try frame's catch or finally word).
  void PushLabel(Label label) { m_fixups.push_back({Emit(27), label.id}); }
  void PushSlot(int32_t offset, uint8_t type) { Emit(28, 0, 0, type, 0, uint64_t(int64_t(offset))); }
  void PushSlotIndexed(uint8_t sop1, int32_t offset, uint8_t type) {
    Emit(29, sop1, 0, type, 0, uint64_t(int64_t(offset)));
  }
  void PushSt(uint8_t n) { Emit(30, n); }
  void PushFieldAddr(uint8_t object, int32_t offset, int32_t bytes, uint8_t alignment) {
    Emit(31, object, 0, alignment, bytes, uint64_t(int64_t(offset)));
  }
  // The frame slot goes into imop and the offset into imm; PushSlot, which has no second offset,
  // keeps its own in imop.
  void PushLoadFrame(int32_t slot, int32_t offset, uint8_t type) { Emit(36, 0, 0, type, offset, uint64_t(int64_t(slot))); }
  void PushLoad(uint8_t pointer, int32_t offset, uint8_t type) { Emit(38, pointer, 0, type, offset); }
  void PushLoadRawFrame(int32_t slot, int32_t offset, uint8_t type) {
    Emit(39, 0, 0, type, offset, uint64_t(int64_t(slot)));
  }
  void PushLoadRaw(uint8_t address, int32_t offset, uint8_t type) { Emit(40, address, 0, type, offset); }
  void PushStackPtr(int32_t slot, int32_t bytes) { Emit(41, 0, 0, 0, bytes, uint64_t(int64_t(slot))); }
  void PushPtr(uint8_t n) { Emit(42, n); }
  void Alloc(uint8_t pointer, uint8_t bytes, const LClass* cls = nullptr) { EmitPointer(46, cls, pointer, bytes); }
  // The stack operand with the value travels in sop2 and the type in op3, the same layout in all
  // four store methods.
  void StoreThrough(uint8_t pointer, int32_t offset, uint8_t type, uint8_t value) { Emit(53, pointer, value, type, offset); }
  void StoreThroughFrame(int32_t slot, int32_t offset, uint8_t type, uint8_t value) {
    Emit(54, 0, value, type, offset, uint64_t(int64_t(slot)));
  }
  void StoreRawFrame(int32_t slot, int32_t offset, uint8_t type, uint8_t value) {
    Emit(55, 0, value, type, offset, uint64_t(int64_t(slot)));
  }
  void StoreRaw(uint8_t address, int32_t offset, uint8_t type, uint8_t value) { Emit(56, address, value, type, offset); }
  void PushObj(const LObject* constant) { EmitPointer(44, constant); }
  void PushNew(const LClass* cls) { EmitPointer(45, cls); }
  void AddRef(uint8_t n) { Emit(47, n); }
  void Free(uint8_t n) { Emit(48, n); }
  // The parameters read target first, but the word holds the source in sop1 and the target in
  // sop2. The Cvt methods below swap in the same way.
  void MoveSt(uint8_t target, uint8_t source, int32_t pop = 0) { Emit(49, source, target, 0, pop); }
  // The value needs the 64-bit field, so the slot offset moves to imm, unlike in StoreSlot and
  // XchgSlot, where imm holds the pop count.
  void StoreSlotImm(int32_t offset, uint8_t type, uint64_t value) { Emit(50, 0, 0, type, offset, value); }
  void StoreSlot(int32_t offset, uint8_t type, uint8_t sop1, int32_t pop = 0) {
    Emit(51, sop1, 0, type, pop, uint64_t(int64_t(offset)));
  }
  void XchgSlot(int32_t offset, uint8_t type, uint8_t sop1, int32_t pop = 0) {
    Emit(52, sop1, 0, type, pop, uint64_t(int64_t(offset)));
  }
  // Operands are named by their distance from the top of the stack: after pushing left and then
  // right, left is 1 and right is 0, and a pop of 2 removes both.
  void Op2(LBinaryOperatorRoutine routine, uint8_t left, uint8_t right, int32_t pop) {
    EmitPointer(57, reinterpret_cast<const void*>(routine), left, right, 0, pop);
  }
  void Op1(LUnaryOperatorRoutine routine, uint8_t operand, int32_t pop) {
    EmitPointer(58, reinterpret_cast<const void*>(routine), operand, 0, 0, pop);
  }
  void PushCast(uint8_t sop1, const LClass* cls, int32_t pop = 0) { EmitPointer(59, cls, sop1, 0, 0, pop); }
  void Jump(Label target, int32_t pop = 0) { m_fixups.push_back({Emit(60, 0, 0, 0, pop), target.id}); }
  // extra: the further words popped when the jump is taken.
  void JumpNz(uint8_t sop1, Label target, int32_t pop = 0, uint16_t extra = 0) {
    m_fixups.push_back({Emit(61, sop1, uint8_t(extra), uint8_t(extra >> 8), pop), target.id});
  }
  void JumpZ(uint8_t sop1, Label target, int32_t pop = 0, uint16_t extra = 0) {
    m_fixups.push_back({Emit(62, sop1, uint8_t(extra), uint8_t(extra >> 8), pop), target.id});
  }
  // Takes a finished word index, for instance one from Here or Emit, and so needs no fix-up.
  void JumpTo(int32_t index, int32_t pop = 0) { Emit(60, 0, 0, 0, pop, uint64_t(int64_t(index))); }
  void PushObjAt(uint8_t object, uint8_t index, int32_t pop = 0) { Emit(63, object, index, 0, pop); }
  void PushObjAs(uint8_t object, uint8_t name, int32_t pop = 0) { Emit(64, object, name, 0, pop); }
  void PushObjKey(uint8_t object, uint8_t index, int32_t pop = 0) { Emit(65, object, index, 0, pop); }
  // With three stack operands op3 holds the value's position and not a type code.
  void ObjSetAt(uint8_t object, uint8_t index, uint8_t value, int32_t pop = 0) { Emit(66, object, index, value, pop); }
  void ObjSetAs(uint8_t object, uint8_t name, uint8_t value, int32_t pop = 0) { Emit(67, object, name, value, pop); }
  void CvtO2Int(uint8_t target, uint8_t source) { Emit(68, source, target); }
  void CvtO2Float(uint8_t target, uint8_t source) { Emit(69, source, target); }
  void PushAsStr(uint8_t n) { Emit(70, n); }
  void PushIntObj(uint8_t n) { Emit(71, n); }
  void PushFloatObj(uint8_t n) { Emit(72, n); }
  void CvtI2Float(uint8_t target, uint8_t source) { Emit(73, source, target); }
  void CvtUi2Float(uint8_t target, uint8_t source) { Emit(74, source, target); }
  void CvtF2Int(uint8_t target, uint8_t source) { Emit(75, source, target); }
  void CvtF2Uint(uint8_t target, uint8_t source) { Emit(76, source, target); }

  // The code with every label's index in place.
  std::shared_ptr<LCodeBuffer> Finish() {
    // Overwrites the zero each jump was emitted with. Labels bound behind the jump and ahead of it
    // are handled alike.
    for (const Fixup& fixup : m_fixups) m_words[fixup.word].imop.integer = m_labels[fixup.label];
    std::shared_ptr<LCodeBuffer> code(new LCodeBuffer);
    // The words are copied, so the builder can go on emitting or finish again without changing a
    // buffer already handed out.
    code->m_code = m_words;
    return code;
  }

 private:
  // word is the index in m_words whose imop is to be filled, label the id whose position goes
  // there.
  struct Fixup {
    int32_t word;
    int32_t label;
  };
  std::vector<Word> m_words;
  std::vector<int32_t> m_labels;
  std::vector<Fixup> m_fixups;
};

// A function object of the machine's Function class over code, entry 0,
// returning returnCode and taking parameters of the given type codes.
inline LFunctionObj* MakeScriptFunction(LVirtualMachine* machine, std::shared_ptr<LCodeBuffer> code,
                                        int32_t returnCode = typeInt64, std::vector<int32_t> parameters = {}) {
  auto prototype = std::make_shared<LPrototype>();
  prototype->m_returnType = LType(returnCode);
  for (int32_t parameter : parameters)
    prototype->m_arguments.push_back(parameter > typeDouble ? LValue(LType(parameter), nullptr) : LValue(parameter, 0));
  // The caller receives the reference the new object starts with.
  auto* function = new LFunctionObj(machine->GetFunctionClass(), std::move(prototype));
  function->SetCode(0, std::move(code));
  return function;
}

// s = 0; for (i = 1; i <= n; i++) s += i; return s;
inline void EmitSumOneTo(CodeBuilder& b, int64_t n) {
  constexpr uint8_t kLong = typeInt64;
  auto loop = b.NewLabel(), done = b.NewLabel();
  b.FncEnter(2);
  b.StoreSlotImm(0, kLong, 0);
  b.StoreSlotImm(1, kLong, 1);
  b.Bind(loop);
  b.PushSlot(1, kLong);
  b.PushInt(n);
  // i was pushed first and is operand 1, n is on top as operand 0. Both are popped and the result
  // takes their place.
  b.Op2(OpIntLessEqual, 1, 0, 2);
  // Pops the comparison result, so the body and the code at done both start with the stack as it
  // was at loop.
  b.JumpZ(0, done, 1);
  b.PushSlot(0, kLong);
  b.PushSlot(1, kLong);
  b.Op2(OpIntAdd, 1, 0, 2);
  // Storing pops the sum, so a round leaves nothing behind on the stack however often it runs.
  b.StoreSlot(0, kLong, 0, 1);
  b.PushSlot(1, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(1, kLong, 0, 1);
  b.Jump(loop);
  b.Bind(done);
  b.PushSlot(0, kLong);
  // The value is moved to the return value and popped before the frame is left.
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return();
}

}  // namespace VantorTest
