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
#include <cstring>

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
  pathNop,
  pathFuncEnter,
  pathFuncLeave,
  pathMoveRval,
  pathPushRval,
  pathMoveAp,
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
  table[codeNop] = pathNop;
  table[codeFuncEnter] = pathFuncEnter;
  table[codeFuncLeave] = pathFuncLeave;
  table[codeMoveRval] = pathMoveRval;
  table[codePushRval] = pathPushRval;
  table[codeMoveAp] = pathMoveAp;
  return table;
}();

// The jump target of every operation code, made once from kPathOf and
// the run's targets of its paths.
struct Targets {
  explicit Targets(const void* const* paths) {
    for (size_t code = 0; code < at.size(); code++) at[code] = paths[kPathOf[code]];
  }
  std::array<const void*, 256> at{};
};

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
  static const void* const kPathTargets[pathCount] = {
      &&handler, &&pushImop, &&pushSlot, &&storeSlot, &&storeSlotImop, &&operator2, &&operator1,
      &&jump,    &&jumpNz,   &&jumpZ,    &&call,      &&returnTo,      &&popFree,     &&nop,
      &&funcEnter, &&funcLeave, &&moveRval, &&pushRval, &&moveAp,
  };
  static_assert(sizeof(kPathTargets) / sizeof(kPathTargets[0]) == pathCount, "one target a path");
  static const Targets kTargets(kPathTargets);
  // The position lives here while inline paths run; m_ip is brought up to
  // date before anything that reads or moves it (handlers, calls, raising,
  // releasing objects) and read back after.
  int32_t ip = m_ip;
  // The instruction running. Inline paths read it in place (the run holds
  // the code); a handler gets a copy, as a native it calls may end the
  // code's owner.
  const Word* p = nullptr;
  // No finally save and no call hold to keep: pops and frame leaves that
  // free words owning nothing need no walk. Only out-of-line work (a
  // handler, a native, a call, FreeStack) adds or drops one, so it is read
  // again after each.
  bool plainPops = false;
  auto refresh = [&] { plainPops = m_finallySaves.empty() && m_callHolds.empty(); };
  refresh();

  // Pops count words as FreeStack does, walking nothing when the words
  // popped own nothing.
  auto pop = [&](uint32_t count) {
    const int32_t level = count >= uint32_t(stack.m_sp) ? 0 : stack.m_sp - int32_t(count);
    if (stack.m_chain >= level || !plainPops) {
      m_ip = ip;
      FreeStack(count);
      ip = m_ip;
      refresh();
      return;
    }
    if (uint32_t(level) < uint32_t(stack.m_lp)) stack.m_lp = level;
    stack.m_sp = level;
  };
  // Pushes as Push does (growing, or raising when the stack cannot grow).
  auto push = [&](uint64_t bits) {
    if (uint32_t(stack.m_sp) < stack.m_capacity) {
      stack.m_words[stack.m_sp++].bits = bits;
    } else {
      LStackWord word;
      word.bits = bits;
      m_ip = ip;
      Push(word);
      ip = m_ip;
      refresh();
    }
  };
  // A native through a copy of its entry, as CallFunction calls it (the
  // native may replace its own entry). A function of its own: the jumps
  // between paths run no destructors, so no path holds an object that
  // needs one.
  auto callNative = [&](LFunctionObj* function) {
    LNativeEntry native = function->m_native;
    m_ip = ip;
    native(*this);
    ip = m_ip;
    refresh();
  };
  auto countJump = [&] {
    if (++m_nJumps > kJumpsPerRun) m_bBreak = true;
  };

#define VANTOR_DISPATCH()           \
  do {                              \
    if (uint32_t(ip) >= length) {   \
      m_ip = ip;                    \
      ThrowIndexOutOfBounds();      \
      goto done;                    \
    }                               \
    p = words + ip++;               \
    goto* kTargets.at[p->code];     \
  } while (0)
#define VANTOR_NEXT()                                                     \
  do {                                                                    \
    if (m_bBreak.load(std::memory_order_relaxed) || !--budget) {          \
      m_ip = ip;                                                          \
      goto done;                                                          \
    }                                                                     \
    VANTOR_DISPATCH();                                                    \
  } while (0)

  VANTOR_DISPATCH();

handler: {
  const Word w = *p;
  m_ip = ip;
  (this->*s_handlers[w.code])(w);
  ip = m_ip;
  refresh();
  VANTOR_NEXT();
}

pushImop:
  push(p->imop.word);
  VANTOR_NEXT();

pushSlot: {
  const uint8_t type = p->op3;
  if (type > kLastSlotTypeCode) goto handler;
  const int64_t index = int64_t(stack.m_fp) + int32_t(p->imop.integer);
  if (index < 0 || index >= stack.m_sp) goto handler;
  const uint64_t bits = stack.m_words[index].bits;
  // A long, the commonest slot, is read as it is stored: no widening.
  push(type == typeInt64 ? bits : SlotLoad(type, bits));
  VANTOR_NEXT();
}

storeSlot: {
  const int32_t sp = stack.m_sp;
  const uint8_t type = p->op3, source = p->sop1;
  const int32_t count = p->imm;
  if (source >= uint32_t(sp) || type > kLastSlotTypeCode) goto handler;
  const int64_t index = int64_t(stack.m_fp) + int32_t(p->imop.integer);
  if (index < 0 || index >= sp) goto handler;
  stack.m_words[index].bits = SlotForm(type, stack.m_words[sp - 1 - source].bits);
  if (count > 0) pop(uint32_t(count));
  VANTOR_NEXT();
}

storeSlotImop: {
  const uint8_t type = p->op3;
  if (type > kLastSlotTypeCode) goto handler;
  const int64_t index = int64_t(stack.m_fp) + p->imm;
  if (index < 0 || index >= stack.m_sp) goto handler;
  stack.m_words[index].bits = SlotForm(type, p->imop.word);
  VANTOR_NEXT();
}

operator2: {
  const int32_t sp = stack.m_sp;
  const uint8_t left = p->sop1, right = p->sop2;
  const int32_t count = p->imm;
  if (left >= uint32_t(sp) || right >= uint32_t(sp)) goto handler;
  uint64_t result = 0;
  if (!InlineBinary(reinterpret_cast<LBinaryOperatorRoutine>(p->imop.pointer), stack.m_words[sp - 1 - left].bits,
                    stack.m_words[sp - 1 - right].bits, result))
    goto handler;
  eximm &= ~uint64_t(0xFFFFFFFFu);
  if (count > 0) pop(uint32_t(count));
  push(result);
  VANTOR_NEXT();
}

operator1: {
  const int32_t sp = stack.m_sp;
  const uint8_t operand = p->sop1;
  const int32_t count = p->imm;
  if (operand >= uint32_t(sp)) goto handler;
  uint64_t result = 0;
  if (!InlineUnary(reinterpret_cast<LUnaryOperatorRoutine>(p->imop.pointer), stack.m_words[sp - 1 - operand].bits,
                   result))
    goto handler;
  eximm &= ~uint64_t(0xFFFFFFFFu);
  if (count > 0) pop(uint32_t(count));
  push(result);
  VANTOR_NEXT();
}

jump: {
  const int32_t count = p->imm;
  ip = int32_t(p->imop.integer);
  if (count > 0) pop(uint32_t(count));
  countJump();
  VANTOR_NEXT();
}

jumpNz:
jumpZ: {
  const int32_t sp = stack.m_sp;
  if (p->sop1 >= uint32_t(sp)) goto handler;
  int64_t count = p->imm;
  const bool nonZero = stack.m_words[sp - 1 - p->sop1].bits != 0;
  if (nonZero == (p->code == codeJumpNonZero)) {
    ip = int32_t(p->imop.integer);
    count += p->sop2 + 256 * int64_t(p->op3);
  }
  if (count > 0) pop(uint32_t(count));
  countJump();
  VANTOR_NEXT();
}

call: {
  auto* function = static_cast<LFunctionObj*>(p->imop.pointer);
  if (!function) goto handler;
  if (function->m_native) {
    callNative(function);
    if (m_state != stateRunning) m_bBreak = true;
    VANTOR_NEXT();
  }
  if (!function->m_code) goto handler;
  if (function->m_values.empty() && function->m_captured.empty() &&
      uint64_t(uint32_t(stack.m_sp)) + 2 <= stack.m_capacity) {
    // No value list to push and room for the return words: entered in
    // place, as EnterCode enters it.
    LStackWord* top = stack.m_words + stack.m_sp;
    top[0].bits = uint64_t(int64_t(ip));
    top[1].bits = 0;
    top[1].codeBuffer = m_pCode;
    stack.m_sp += 2;
    m_pCode = function->m_code.get();
    ip = function->m_entryIndex;
  } else {
    m_ip = ip;
    const bool entered = EnterCode(function);
    ip = m_ip;
    refresh();
    // Raised when not entered: the dispatch ends the run.
    if (!entered) VANTOR_NEXT();
  }
  // Another function's code: the caller holds the function, so its code
  // is shared here without looking it up among the live buffers.
  if (m_pCode != code && ip != -1) m_codeHold = function->m_code;
  goto switchCode;
}

returnTo: {
  void* target = stack.m_sp > 0 ? stack.m_words[stack.m_sp - 1].codeBuffer : nullptr;
  const int32_t count = p->imm;
  // The running code is held by this run; any other is looked up.
  if (target != keep.get() && !LCodeBuffer::IsLive(target)) goto handler;
  stack.PopWords(1);
  m_pCode = static_cast<LCodeBuffer*>(target);
  ip = int32_t(uint32_t(stack.PopWord().bits));
  if (count > 0) pop(uint32_t(count));
  stack.RefreshPointers();
  goto switchCode;
}

popFree:
  if (p->imm > 0) pop(uint32_t(p->imm));
  VANTOR_NEXT();

nop:
  VANTOR_NEXT();

funcEnter: {
  const int32_t locals = p->imm;
  const int32_t sp = stack.m_sp;
  if (locals < 0 || uint64_t(uint32_t(sp)) + 2 + uint64_t(locals) > stack.m_capacity) goto handler;
  LStackWord* top = stack.m_words + sp;
  top[0].bits = uint64_t(int64_t(stack.m_lp));
  top[1].bits = uint64_t(int64_t(stack.m_fp));
  std::memset(top + 2, 0, size_t(locals) * 8);
  stack.m_fp = sp + 2;
  stack.m_sp = sp + 2 + locals;
  stack.m_lp = stack.m_sp;
  m_nJumps += uint32_t(locals) / kZeroedWordsPerJump;
  if (m_nJumps > kJumpsPerRun) m_bBreak = true;
  VANTOR_NEXT();
}

funcLeave: {
  const int32_t fp = stack.m_fp;
  if (fp < 0 || fp > stack.m_sp) goto handler;
  // The frame's words own nothing: nothing to walk.
  if (stack.m_chain >= fp || !plainPops) goto handler;
  if (uint32_t(fp) < uint32_t(stack.m_lp)) stack.m_lp = fp;
  stack.m_sp = fp;
  stack.m_fp = int32_t(uint32_t(stack.PopWord().bits));
  stack.m_lp = int32_t(uint32_t(stack.PopWord().bits));
  VANTOR_NEXT();
}

moveRval: {
  const int32_t sp = stack.m_sp;
  const uint8_t source = p->sop1, type = p->op3;
  const int32_t count = p->imm;
  // An object value, or an object the register lets go of: the handler.
  if (source >= uint32_t(sp) || type > typeDouble || rval.m_object) goto handler;
  rval = LValue(int32_t(type), stack.m_words[sp - 1 - source].bits);
  if (count > 0) pop(uint32_t(count));
  VANTOR_NEXT();
}

pushRval:
  if (rval.m_type.m_code > typeDouble) goto handler;
  push(rval.m_slot);
  VANTOR_NEXT();

moveAp: {
  const int64_t ap = int64_t(stack.m_sp) - p->imm;
  if (ap < 0 || ap > stack.m_sp) goto handler;
  stack.m_ap = int32_t(ap);
  VANTOR_NEXT();
}

switchCode:
  // Out of the outermost frame: the run ends, as the handlers end it.
  if (!m_pCode || ip == -1) {
    m_ip = ip;
    m_bBreak = true;
    goto done;
  }
  if (m_pCode != code) {
    code = m_pCode;
    m_ip = ip;
    if (!HoldCode()) goto done;
    keep = m_codeHold;
    refresh();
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
