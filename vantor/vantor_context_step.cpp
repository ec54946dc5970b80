// The instruction run: a threaded loop (each instruction ends in a jump of
// its own to the next one's code) with inline paths for the instructions
// loops and calls are made of. An inline path takes only the case with
// nothing to raise; any other case goes to the instruction's handler before
// anything has changed, so both give the same values, errors and side
// effects. Script calls and returns through the inline paths stay in the
// run (the handlers end it there); a run still ends after
// kInstructionsPerRun instructions, after kJumpsPerRun jumps, on a break
// posted from anywhere and when the execution returns from its outermost
// frame.
#include <array>

#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_operator.h"

namespace Vantor {

namespace {

using Word = LCodeBuffer::Word;

enum Code : uint8_t {
#define VANTOR_INSTRUCTION(name) code##name,
#include "vantor/vantor_instruction_list.h"
#undef VANTOR_INSTRUCTION
};

// The inline paths; every other code goes to its handler.
enum Path : uint8_t {
  pathHandler,
  pathPushImop,
  pathPushSlot,
  pathStoreSlot,
  pathStoreSlotImop,
  pathOperator2,
  pathOperator1,
  pathJump,
  pathJumpNonZero,
  pathJumpZero,
  pathCall,
  pathReturn,
  pathPopFree,
  pathCount
};

constexpr std::array<uint8_t, 256> kPathOf = [] {
  std::array<uint8_t, 256> table{};
  table[codePushImop] = pathPushImop;
  table[codePushSlot] = pathPushSlot;
  table[codeStoreSlot] = pathStoreSlot;
  table[codeStoreSlotImop] = pathStoreSlotImop;
  table[codeOperator2] = pathOperator2;
  table[codeOperator1] = pathOperator1;
  table[codeJump] = pathJump;
  table[codeJumpNonZero] = pathJumpNonZero;
  table[codeJumpZero] = pathJumpZero;
  table[codeCall] = pathCall;
  table[codeReturn] = pathReturn;
  table[codePopFree] = pathPopFree;
  return table;
}();

int64_t Signed(uint64_t value) { return static_cast<int64_t>(value); }

// The integer operators that cannot raise, worked out in place; false for
// every other routine (its handler calls it).
bool InlineBinary(LBinaryOperatorRoutine routine, uint64_t left, uint64_t right, uint64_t& result) {
  if (routine == &OpIntAdd) result = left + right;
  else if (routine == &OpIntLess) result = Signed(left) < Signed(right);
  else if (routine == &OpIntSub) result = left - right;
  else if (routine == &OpIntMul) result = left * right;
  else if (routine == &OpIntLessEqual) result = Signed(left) <= Signed(right);
  else if (routine == &OpIntGreater) result = Signed(left) > Signed(right);
  else if (routine == &OpIntGreaterEqual) result = Signed(left) >= Signed(right);
  else if (routine == &OpIntEqual) result = left == right;
  else if (routine == &OpIntNotEqual) result = left != right;
  else return false;
  return true;
}

bool InlineUnary(LUnaryOperatorRoutine routine, uint64_t operand, uint64_t& result) {
  if (routine == &OpIntIncrement) result = operand + 1;
  else if (routine == &OpIntDecrement) result = operand - 1;
  else if (routine == &OpIntNegate) result = uint64_t(0) - operand;
  else if (routine == &OpIntLogicalNot) result = operand == 0;
  else return false;
  return true;
}

}  // namespace

void LContext::StepInstructions() {
  LCodeBuffer* code = m_pCode;
  if (!code) {
    ThrowNullPointer();
    return;
  }
  if (!HoldCode()) return;
  // Kept for this run even when a nested call replaces the context's share.
  std::shared_ptr<LCodeBuffer> keep = m_codeHold;
  const Word* words = code->Begin();
  uint32_t length = uint32_t(code->GetLength());
  if (uint32_t(m_ip) >= length) {
    ThrowIndexOutOfBounds();
    return;
  }
  m_bBreak = false;
  m_bThrowing = false;
  m_nJumps = 0;
  uint32_t budget = kInstructionsPerRun;
  // The stack object stays; its words may move when it grows, so they are
  // read through it every time.
  LStackBuffer& stack = *m_stack;
  static const void* const kTargets[pathCount] = {
      &&handler, &&pushImop, &&pushSlot, &&storeSlot, &&storeSlotImop, &&operator2, &&operator1,
      &&jump,    &&jumpNz,   &&jumpZ,    &&call,      &&returnTo,      &&popFree,
  };
  static_assert(sizeof(kTargets) / sizeof(kTargets[0]) == pathCount, "one target a path");
  // A copy: a native called by the instruction may end the code's owner.
  Word w;

  // Pops count words as FreeStack does, walking nothing when the words
  // popped own nothing.
  auto pop = [&](uint32_t count) {
    const int32_t level = count >= uint32_t(stack.m_sp) ? 0 : stack.m_sp - int32_t(count);
    if (stack.m_chain >= level || !m_finallySaves.empty() || !m_callHolds.empty()) {
      FreeStack(count);
      return;
    }
    if (uint32_t(level) < uint32_t(stack.m_lp)) stack.m_lp = level;
    stack.m_sp = level;
  };
  // Pushes as Push does (growing, or raising when the stack cannot grow).
  auto push = [&](uint64_t bits) {
    if (uint32_t(stack.m_sp) < stack.m_capacity)
      stack.m_words[stack.m_sp++].bits = bits;
    else {
      LStackWord word;
      word.bits = bits;
      Push(word);
    }
  };
  auto countJump = [&] {
    if (++m_nJumps > kJumpsPerRun) m_bBreak = true;
  };

#define VANTOR_DISPATCH()                 \
  do {                                    \
    if (uint32_t(m_ip) >= length) {       \
      ThrowIndexOutOfBounds();            \
      goto done;                          \
    }                                     \
    w = words[m_ip++];                    \
    goto* kTargets[kPathOf[w.code]];      \
  } while (0)
#define VANTOR_NEXT()                                                               \
  do {                                                                              \
    if (m_bBreak.load(std::memory_order_relaxed) || !--budget) goto done;           \
    VANTOR_DISPATCH();                                                              \
  } while (0)

  VANTOR_DISPATCH();

handler:
  (this->*s_handlers[w.code])(w);
  VANTOR_NEXT();

pushImop:
  push(w.imop.word);
  VANTOR_NEXT();

pushSlot: {
  if (w.op3 > kLastSlotTypeCode) goto handler;
  const int64_t index = int64_t(stack.m_fp) + int32_t(w.imop.integer);
  if (index < 0 || index >= stack.m_sp) goto handler;
  push(SlotLoad(w.op3, stack.m_words[index].bits));
  VANTOR_NEXT();
}

storeSlot: {
  const int32_t sp = stack.m_sp;
  if (w.sop1 >= uint32_t(sp) || w.op3 > kLastSlotTypeCode) goto handler;
  const int64_t index = int64_t(stack.m_fp) + int32_t(w.imop.integer);
  if (index < 0 || index >= sp) goto handler;
  stack.m_words[index].bits = SlotForm(w.op3, stack.m_words[sp - 1 - w.sop1].bits);
  if (w.imm > 0) pop(uint32_t(w.imm));
  VANTOR_NEXT();
}

storeSlotImop: {
  if (w.op3 > kLastSlotTypeCode) goto handler;
  const int64_t index = int64_t(stack.m_fp) + w.imm;
  if (index < 0 || index >= stack.m_sp) goto handler;
  stack.m_words[index].bits = SlotForm(w.op3, w.imop.word);
  VANTOR_NEXT();
}

operator2: {
  const int32_t sp = stack.m_sp;
  if (w.sop1 >= uint32_t(sp) || w.sop2 >= uint32_t(sp)) goto handler;
  uint64_t result = 0;
  if (!InlineBinary(reinterpret_cast<LBinaryOperatorRoutine>(w.imop.pointer), stack.m_words[sp - 1 - w.sop1].bits,
                    stack.m_words[sp - 1 - w.sop2].bits, result))
    goto handler;
  eximm &= ~uint64_t(0xFFFFFFFFu);
  if (w.imm > 0) pop(uint32_t(w.imm));
  push(result);
  VANTOR_NEXT();
}

operator1: {
  const int32_t sp = stack.m_sp;
  if (w.sop1 >= uint32_t(sp)) goto handler;
  uint64_t result = 0;
  if (!InlineUnary(reinterpret_cast<LUnaryOperatorRoutine>(w.imop.pointer), stack.m_words[sp - 1 - w.sop1].bits,
                   result))
    goto handler;
  eximm &= ~uint64_t(0xFFFFFFFFu);
  if (w.imm > 0) pop(uint32_t(w.imm));
  push(result);
  VANTOR_NEXT();
}

jump:
  m_ip = int32_t(w.imop.integer);
  if (w.imm > 0) pop(uint32_t(w.imm));
  countJump();
  VANTOR_NEXT();

jumpNz:
jumpZ: {
  const int32_t sp = stack.m_sp;
  if (w.sop1 >= uint32_t(sp)) goto handler;
  int64_t count = w.imm;
  const bool nonZero = stack.m_words[sp - 1 - w.sop1].bits != 0;
  if (nonZero == (w.code == codeJumpNonZero)) {
    m_ip = int32_t(w.imop.integer);
    count += w.sop2 + 256 * int64_t(w.op3);
  }
  if (count > 0) pop(uint32_t(count));
  countJump();
  VANTOR_NEXT();
}

call: {
  auto* function = static_cast<LFunctionObj*>(w.imop.pointer);
  if (!function || function->m_native || !function->m_code) goto handler;
  // Raised when false: the dispatch ends the run.
  if (!EnterCode(function)) VANTOR_NEXT();
  // Another function's code: the caller holds the function, so its code
  // is shared here without looking it up among the live buffers.
  if (m_pCode != code && m_ip != -1) m_codeHold = function->m_code;
  goto switchCode;
}

returnTo: {
  void* target = stack.m_sp > 0 ? stack.m_words[stack.m_sp - 1].codeBuffer : nullptr;
  // The running code is held by this run; any other is looked up.
  if (target != keep.get() && !LCodeBuffer::IsLive(target)) goto handler;
  stack.PopWords(1);
  m_pCode = static_cast<LCodeBuffer*>(target);
  m_ip = int32_t(uint32_t(stack.PopWord().bits));
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
  stack.RefreshPointers();
  goto switchCode;
}

popFree:
  if (w.imm > 0) pop(uint32_t(w.imm));
  VANTOR_NEXT();

switchCode:
  // Out of the outermost frame: the run ends, as the handlers end it.
  if (!m_pCode || m_ip == -1) {
    m_bBreak = true;
    goto done;
  }
  if (m_pCode != code) {
    code = m_pCode;
    if (!HoldCode()) goto done;
    keep = m_codeHold;
    words = code->Begin();
    length = uint32_t(code->GetLength());
  }
  VANTOR_NEXT();

#undef VANTOR_NEXT
#undef VANTOR_DISPATCH
done:
  if (m_pCode == code) m_codeHold = std::move(keep);
}

}  // namespace Vantor
