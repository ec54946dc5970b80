// The instruction run: a threaded loop (each instruction ends in a jump of
// its own to the next one's code) with inline paths for the instructions
// loops and calls are made of. An inline path takes only the case with
// nothing to raise; any other case goes to the instruction's handler before
// anything has changed, so both give the same values, errors and side
// effects. Script calls and returns through the inline paths stay in the
// run (the handlers end it there); a run still ends after
// kInstructionsPerRun instructions, after kJumpsPerRun jumps, on a break
// posted from anywhere and when the execution returns from its outermost
// frame. A loop made only of fused slot steps is decoded once and run by
// a loop of its own (RunPreparedLoop), entered at its jump back.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "vantor/vantor_call_counts.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"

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
  pathLoadFrame,
  pathStoreFrame,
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
  table[codeLoadFrame] = pathLoadFrame;
  table[codeStoreFrame] = pathStoreFrame;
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
// every other routine (its handler calls it). Always inline: a call would
// keep the result in memory.
[[gnu::always_inline]] inline bool InlineBinary(LBinaryOperatorRoutine routine, uint64_t left, uint64_t right,
                                                uint64_t& result) {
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

[[gnu::always_inline]] inline bool InlineUnary(LUnaryOperatorRoutine routine, uint64_t operand, uint64_t& result) {
  if (routine == &OpIntIncrement) result = operand + 1;
  else if (routine == &OpIntDecrement) result = operand - 1;
  else if (routine == &OpIntNegate) result = uint64_t(0) - operand;
  else if (routine == &OpIntLogicalNot) result = operand == 0;
  else return false;
  return true;
}

// A primitive of code 0-10 read from memory in the stack form, and
// written from it, as the handlers' routines read and write them.
uint64_t MemoryLoad(uint8_t code, const uint8_t* address) {
  switch (code) {
    case typeBoolean:
    case typeUint8:
      return *address;
    case typeInt8:
      return uint64_t(int64_t(int8_t(*address)));
    case typeInt16: {
      int16_t value;
      std::memcpy(&value, address, 2);
      return uint64_t(int64_t(value));
    }
    case typeUint16: {
      uint16_t value;
      std::memcpy(&value, address, 2);
      return value;
    }
    case typeInt32: {
      int32_t value;
      std::memcpy(&value, address, 4);
      return uint64_t(int64_t(value));
    }
    case typeUint32: {
      uint32_t value;
      std::memcpy(&value, address, 4);
      return value;
    }
    case typeFloat: {
      float value;
      std::memcpy(&value, address, 4);
      return std::bit_cast<uint64_t>(double(value));
    }
    default: {
      uint64_t value;
      std::memcpy(&value, address, 8);
      return value;
    }
  }
}

void MemoryStore(uint8_t code, uint8_t* address, uint64_t bits) {
  switch (code) {
    case typeBoolean:
    case typeInt8:
    case typeUint8:
      *address = uint8_t(bits);
      return;
    case typeInt16:
    case typeUint16: {
      const uint16_t value = uint16_t(bits);
      std::memcpy(address, &value, 2);
      return;
    }
    case typeInt32:
    case typeUint32: {
      const uint32_t value = uint32_t(bits);
      std::memcpy(address, &value, 4);
      return;
    }
    case typeFloat: {
      const float value = float(std::bit_cast<double>(bits));
      std::memcpy(address, &value, 4);
      return;
    }
    default:
      std::memcpy(address, &bits, 8);
      return;
  }
}

constexpr int64_t kPrimitiveBytes[typeDouble + 1] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};

// The address of a primitive of code at offset through the Pointer in the
// stack word at index, when the access needs nothing the handler does: a
// word in use holding a Pointer object over owning storage (no view that
// can be revoked, nothing to open) with the bytes inside its window. Null
// for anything else.
uint8_t* FramePointerAddress(LStackWord* words, int32_t sp, int64_t index, int64_t offset, uint8_t code) {
  if (code > typeDouble || index < 0 || index >= sp) return nullptr;
  LObject* object = words[index].object;
  if (!object) return nullptr;
  const LPointerObj* pointer = object->BorrowPointer();
  if (!pointer || pointer->m_revoked) return nullptr;
  return pointer->GetPointer(offset, kPrimitiveBytes[code]);
}

// A loop made only of fused sequences of frame slots (a load, an integer
// operator on it with an immediate or a slot, then a store into a slot or
// a conditional jump) and plain jumps, closed by a jump back to its first
// word: decoded once into steps with their operands and run by a loop of
// its own, with the frame bounds, the room above the top and the pops
// checked once on entry instead of at every step. Each thread keeps a few
// of them, each with a copy of the words it was decoded from; an entry
// compares the copy with the code's words, so a word changed in place,
// code grown, cut or replaced is decoded again before it runs.
enum PreparedOp : uint8_t {
  preparedAdd,
  preparedSub,
  preparedMul,
  preparedLess,
  preparedLessEqual,
  preparedGreater,
  preparedGreaterEqual,
  preparedEqual,
  preparedNotEqual,
  preparedIncrement,
  preparedDecrement,
  preparedNegate,
  preparedNot,
};
enum PreparedEnd : uint8_t { endStore, endJumpNonZero, endJumpZero, endJump };

// A step of longs only (no widening or narrowing) runs as one case of its
// operator, right operand and end; any other as the general case.
constexpr uint8_t kKindJump = 0, kKindGeneral = 1;
constexpr uint8_t FastKind(uint8_t op, bool rightSlot, uint8_t end) {
  return uint8_t(2 + op * 6 + (rightSlot ? 3 : 0) + end);
}

struct PreparedStep {
  uint8_t kind = kKindGeneral;
  uint8_t op = 0;
  uint8_t end = endStore;
  uint8_t loadType = 0;
  uint8_t rightType = 0;
  uint8_t storeType = 0;
  bool rightSlot = false;
  // The instructions the step stands for.
  uint8_t count = 0;
  // Frame offsets of the loaded slot, the right operand and the store.
  int32_t load = 0;
  int32_t right = 0;
  int32_t store = 0;
  // The jump's target and the word after the step.
  int32_t target = 0;
  int32_t next = 0;
  uint64_t immediate = 0;
};

constexpr int32_t kPreparedSteps = 8;
constexpr int32_t kPreparedWords = 4 * kPreparedSteps;

struct PreparedLoop {
  const LCodeBuffer* code = nullptr;
  uint64_t identity = 0;
  int32_t begin = -1;
  uint32_t length = 0;
  // The words compared on entry: the loop's, or for a loop that cannot be
  // prepared the words up to the one that stopped it.
  int32_t words = 0;
  bool prepared = false;
  int32_t steps = 0;
  uint32_t instructions = 0;
  Word copy[kPreparedWords]{};
  PreparedStep step[kPreparedSteps]{};
};

constexpr size_t kPreparedLoopsPerThread = 16;
thread_local PreparedLoop t_preparedLoops[kPreparedLoopsPerThread];
thread_local uint64_t t_preparedLoopLookups = 0;

bool PreparedBinaryOf(const void* routine, uint8_t& op) {
  const auto r = reinterpret_cast<LBinaryOperatorRoutine>(const_cast<void*>(routine));
  if (r == &OpIntAdd) op = preparedAdd;
  else if (r == &OpIntSub) op = preparedSub;
  else if (r == &OpIntMul) op = preparedMul;
  else if (r == &OpIntLess) op = preparedLess;
  else if (r == &OpIntLessEqual) op = preparedLessEqual;
  else if (r == &OpIntGreater) op = preparedGreater;
  else if (r == &OpIntGreaterEqual) op = preparedGreaterEqual;
  else if (r == &OpIntEqual) op = preparedEqual;
  else if (r == &OpIntNotEqual) op = preparedNotEqual;
  else return false;
  return true;
}

bool PreparedUnaryOf(const void* routine, uint8_t& op) {
  const auto r = reinterpret_cast<LUnaryOperatorRoutine>(const_cast<void*>(routine));
  if (r == &OpIntIncrement) op = preparedIncrement;
  else if (r == &OpIntDecrement) op = preparedDecrement;
  else if (r == &OpIntNegate) op = preparedNegate;
  else if (r == &OpIntLogicalNot) op = preparedNot;
  else return false;
  return true;
}

// The words from begin decoded into steps, each of the shape the fused
// sequences take (the same checks of each word), until a jump back to
// begin closes the loop. False for anything else; words then counts the
// words read, the one that stopped it included.
bool PrepareLoop(PreparedLoop& loop, const Word* words, uint32_t length, int32_t begin) {
  loop.prepared = false;
  loop.steps = 0;
  loop.instructions = 0;
  uint32_t at = uint32_t(begin);
  auto stop = [&](uint32_t read) {
    loop.words = int32_t(std::min<uint32_t>(std::min<uint32_t>(read, length) - uint32_t(begin), kPreparedWords));
    return false;
  };
  while (loop.steps < kPreparedSteps) {
    if (at >= length || at - uint32_t(begin) + 4 > uint32_t(kPreparedWords)) return stop(at + 1);
    const Word* w = words + at;
    PreparedStep s;
    if (w->code == codeJump) {
      // Only the jump closing the loop, popping nothing.
      if (w->imm > 0 || int32_t(w->imop.integer) != begin) return stop(at + 1);
      s.kind = kKindJump;
      s.end = endJump;
      s.count = 1;
      s.target = begin;
    } else {
      // The fused sequence's own conditions: the load's word, the
      // operator's and the end's inside the code.
      if (w->code != codePushSlot || w->op3 > kLastSlotTypeCode || at + 3 >= length) return stop(at + 1);
      s.loadType = w->op3;
      s.load = int32_t(w->imop.integer);
      const Word* q = w + 1;
      uint32_t taken;
      if (q->code == codeOperator1) {
        if (q->sop1 != 0 || q->imm != 1 || !PreparedUnaryOf(q->imop.pointer, s.op)) return stop(at + 2);
        taken = 1;
      } else {
        if (q->code == codePushImop) {
          s.immediate = q->imop.word;
        } else if (q->code == codePushSlot && q->op3 <= kLastSlotTypeCode) {
          s.rightSlot = true;
          s.rightType = q->op3;
          s.right = int32_t(q->imop.integer);
        } else {
          return stop(at + 2);
        }
        const Word* o = q + 1;
        if (o->code != codeOperator2 || o->sop1 != 1 || o->sop2 != 0 || o->imm != 2 ||
            !PreparedBinaryOf(o->imop.pointer, s.op))
          return stop(at + 3);
        taken = 2;
      }
      const Word* e = q + taken;
      if (e->code == codeStoreSlot && e->sop1 == 0 && e->imm == 1 && e->op3 <= kLastSlotTypeCode) {
        s.end = endStore;
        s.storeType = e->op3;
        s.store = int32_t(e->imop.integer);
      } else if ((e->code == codeJumpNonZero || e->code == codeJumpZero) && e->sop1 == 0 && e->imm == 1 &&
                 e->sop2 == 0 && e->op3 == 0) {
        s.end = e->code == codeJumpNonZero ? endJumpNonZero : endJumpZero;
        s.target = int32_t(e->imop.integer);
      } else {
        return stop(at + 2 + taken);
      }
      s.count = uint8_t(2 + taken);
      if (s.loadType == typeInt64 && (!s.rightSlot || s.rightType == typeInt64) &&
          (s.end != endStore || s.storeType == typeInt64))
        s.kind = FastKind(s.op, s.rightSlot, s.end);
    }
    s.next = int32_t(at + s.count);
    loop.step[loop.steps++] = s;
    loop.instructions += s.count;
    at += s.count;
    if (s.end != endStore && s.target == begin) {
      loop.words = int32_t(at - uint32_t(begin));
      loop.prepared = true;
      return true;
    }
  }
  return stop(at);
}

// Whether count words are alike, as two 8-byte halves each (the loops
// are a few words long: no call to memcmp).
bool SameWords(const Word* words, const Word* copy, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    uint64_t a[2], b[2];
    std::memcpy(a, words + i, sizeof(Word));
    std::memcpy(b, copy + i, sizeof(Word));
    if (a[0] != b[0] || a[1] != b[1]) return false;
  }
  return true;
}

// The prepared loop at begin of code, decoded now when this thread has
// none or its words are no longer the code's; null when the words there
// are not such a loop.
const PreparedLoop* FindPreparedLoop(const LCodeBuffer* code, const Word* words, uint32_t length, int32_t begin) {
  t_preparedLoopLookups++;
  const uint64_t identity = code->GetIdentity();
  PreparedLoop& loop =
      t_preparedLoops[((identity * 0x9E3779B97F4A7C15ull) >> 32 ^ uint32_t(begin)) % kPreparedLoopsPerThread];
  if (loop.code == code && loop.identity == identity && loop.begin == begin && loop.length == length &&
      SameWords(words + begin, loop.copy, loop.words))
    return loop.prepared ? &loop : nullptr;
  loop.code = code;
  loop.identity = identity;
  loop.begin = begin;
  loop.length = length;
  PrepareLoop(loop, words, length, begin);
  std::memcpy(loop.copy, words + begin, size_t(loop.words) * sizeof(Word));
  return loop.prepared ? &loop : nullptr;
}

inline uint64_t PreparedSlotRead(const LStackWord& word, uint8_t type) {
  return type == typeInt64 ? word.bits : SlotLoad(type, word.bits);
}

struct PreparedExit {
  int32_t ip;
  uint32_t budget;
  // The words at ip are no such loop (the run need not ask again).
  bool refused = false;
};

// Runs the prepared loop at its first word while the budget holds more
// than a whole turn, leaving the words, slots and counts the single steps
// leave; returns where the word loop goes on (the first word again for the
// last turns, which it runs to the run's exact bound). Nothing it runs
// calls out, so the stack's words and top stay where they are. A break
// (posted, or the jump count's) is seen at every jump; the caller ends the
// run on it.
[[gnu::noinline]] PreparedExit RunPreparedLoop(LContext& context, const PreparedLoop& loop, LStackWord* sw, int32_t sp,
                                               uint32_t budget) {
  const int32_t begin = loop.begin;
  LStackWord* frame = sw + context.m_stack->m_fp;
  LStackWord* top = sw + sp;
  const PreparedStep* const last = loop.step + loop.steps - 1;
  uint32_t jumps = context.m_nJumps;
  int32_t at = begin;
  bool stopped = false;
  while (budget > loop.instructions) {
    for (const PreparedStep* s = loop.step;; s++) {
      budget -= s->count;
      int32_t next;
      switch (s->kind) {
#define VANTOR_FAST_END(op, rightSlot, right, expression)                           \
  case FastKind(op, rightSlot, endStore): {                                         \
    const uint64_t lead = frame[s->load].bits;                                      \
    right;                                                                          \
    top[0].bits = frame[s->store].bits = (expression);                              \
    continue;                                                                       \
  }                                                                                 \
  case FastKind(op, rightSlot, endJumpNonZero): {                                   \
    const uint64_t lead = frame[s->load].bits;                                      \
    right;                                                                          \
    const uint64_t result = (expression);                                           \
    top[0].bits = result;                                                           \
    next = result != 0 ? s->target : s->next;                                       \
    break;                                                                          \
  }                                                                                 \
  case FastKind(op, rightSlot, endJumpZero): {                                      \
    const uint64_t lead = frame[s->load].bits;                                      \
    right;                                                                          \
    const uint64_t result = (expression);                                           \
    top[0].bits = result;                                                           \
    next = result == 0 ? s->target : s->next;                                       \
    break;                                                                          \
  }
#define VANTOR_FAST_BINARY(op, expression)                                                           \
  VANTOR_FAST_END(op, false, const uint64_t right = s->immediate; top[1].bits = right, expression) \
  VANTOR_FAST_END(op, true, const uint64_t right = frame[s->right].bits; top[1].bits = right, expression)
#define VANTOR_FAST_UNARY(op, expression) VANTOR_FAST_END(op, false, (void)0, expression)
        VANTOR_FAST_BINARY(preparedAdd, lead + right)
        VANTOR_FAST_BINARY(preparedSub, lead - right)
        VANTOR_FAST_BINARY(preparedMul, lead * right)
        VANTOR_FAST_BINARY(preparedLess, uint64_t(Signed(lead) < Signed(right)))
        VANTOR_FAST_BINARY(preparedLessEqual, uint64_t(Signed(lead) <= Signed(right)))
        VANTOR_FAST_BINARY(preparedGreater, uint64_t(Signed(lead) > Signed(right)))
        VANTOR_FAST_BINARY(preparedGreaterEqual, uint64_t(Signed(lead) >= Signed(right)))
        VANTOR_FAST_BINARY(preparedEqual, uint64_t(lead == right))
        VANTOR_FAST_BINARY(preparedNotEqual, uint64_t(lead != right))
        VANTOR_FAST_UNARY(preparedIncrement, lead + 1)
        VANTOR_FAST_UNARY(preparedDecrement, lead - 1)
        VANTOR_FAST_UNARY(preparedNegate, uint64_t(0) - lead)
        VANTOR_FAST_UNARY(preparedNot, uint64_t(lead == 0))
#undef VANTOR_FAST_UNARY
#undef VANTOR_FAST_BINARY
#undef VANTOR_FAST_END
        case kKindJump:
          next = begin;
          break;
        default: {
          const uint64_t lead = PreparedSlotRead(frame[s->load], s->loadType);
          uint64_t result;
          if (s->op >= preparedIncrement) {
            switch (s->op) {
              case preparedIncrement: result = lead + 1; break;
              case preparedDecrement: result = lead - 1; break;
              case preparedNegate: result = uint64_t(0) - lead; break;
              default: result = lead == 0; break;
            }
          } else {
            const uint64_t right = s->rightSlot ? PreparedSlotRead(frame[s->right], s->rightType) : s->immediate;
            switch (s->op) {
              case preparedAdd: result = lead + right; break;
              case preparedSub: result = lead - right; break;
              case preparedMul: result = lead * right; break;
              case preparedLess: result = Signed(lead) < Signed(right); break;
              case preparedLessEqual: result = Signed(lead) <= Signed(right); break;
              case preparedGreater: result = Signed(lead) > Signed(right); break;
              case preparedGreaterEqual: result = Signed(lead) >= Signed(right); break;
              case preparedEqual: result = lead == right; break;
              default: result = lead != right; break;
            }
            top[1].bits = right;
          }
          top[0].bits = result;
          if (s->end == endStore) {
            frame[s->store].bits = SlotForm(s->storeType, result);
            continue;
          }
          next = (result != 0) == (s->end == endJumpNonZero) ? s->target : s->next;
          break;
        }
      }
      if (++jumps > LContext::kJumpsPerRun) context.m_bBreak = true;
      const bool stop = context.m_bBreak.load(std::memory_order_relaxed);
      // Not taken inside the loop: its next step.
      if (!stop && next == s->next && s != last) continue;
      at = next;
      stopped = stop;
      break;
    }
    if (at != begin || stopped) break;
  }
  context.m_nJumps = jumps;
  return {at, budget};
}

// Whether every slot the loop's steps read or write lies in the frame
// below the top (the bounds each fused step checks).
bool PreparedLoopFits(const PreparedLoop& loop, int32_t fp, int32_t sp) {
  auto inside = [&](int32_t offset) {
    const int64_t index = int64_t(fp) + offset;
    return index >= 0 && index < sp;
  };
  for (int32_t i = 0; i < loop.steps; i++) {
    const PreparedStep& s = loop.step[i];
    if (s.end == endJump) continue;
    if (!inside(s.load) || (s.rightSlot && !inside(s.right)) || (s.end == endStore && !inside(s.store))) return false;
  }
  return true;
}

// The loop at ip run prepared when it is one and the conditions each of
// its fused steps checks hold for the whole of it (pops that walk nothing,
// which the caller knows, room for the two words above the top, every
// slot in the frame): nothing in it changes them. Else ip and the budget
// as they were.
[[gnu::noinline]] PreparedExit EnterPreparedLoop(LContext& context, const LCodeBuffer* code, int32_t ip, LStackWord* sw,
                                                 int32_t sp, uint32_t budget) {
  LStackBuffer& stack = *context.m_stack;
  const uint32_t length = uint32_t(code->GetLength());
  if (uint32_t(ip) >= length || uint64_t(uint32_t(sp)) + 2 > stack.m_capacity || stack.m_chain >= sp)
    return {ip, budget};
  const PreparedLoop* loop = FindPreparedLoop(code, code->Begin(), length, ip);
  if (!loop) return {ip, budget, true};
  if (budget <= loop->instructions || !PreparedLoopFits(*loop, stack.m_fp, sp)) return {ip, budget};
  // What each step's operator does to lp and the extended immediate,
  // done once.
  if (loop->step[0].end != endJump) {
    if (uint32_t(sp) < uint32_t(stack.m_lp)) stack.m_lp = sp;
    if (context.eximm & 0xFFFFFFFFu) context.eximm &= ~uint64_t(0xFFFFFFFFu);
  }
  return RunPreparedLoop(context, *loop, sw, sp, budget);
}

}  // namespace

uint64_t PreparedLoopLookupsOnThisThread() { return t_preparedLoopLookups; }

bool LContext::LeavesUnownedWord(uint8_t code) {
  switch (code) {
    case codePushObject:
    case codePushNew:
    case codeAddRef:
    case codePushRval:
    case codePushElementAt:
    case codePushElementAs:
    case codePushElementKey:
    case codePushAsString:
    case codePushIntegerObject:
    case codePushDoubleObject:
      return true;
    default:
      return false;
  }
}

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
  uint32_t budget = SliceBudget();
  LStackBuffer& stack = *m_stack;
  static const void* const kPathTargets[pathCount] = {
      &&handler, &&pushImop, &&pushSlot, &&storeSlot, &&storeSlotImop, &&operator2, &&operator1,
      &&jump,    &&jumpNz,   &&jumpZ,    &&call,      &&returnTo,      &&popFree,     &&nop,
      &&funcEnter, &&funcLeave, &&moveRval, &&pushRval, &&moveAp,  &&loadFrame, &&storeFrame,
  };
  static_assert(sizeof(kPathTargets) / sizeof(kPathTargets[0]) == pathCount, "one target a path");
  static const Targets kTargets(kPathTargets);
  // The position lives here while inline paths run; m_ip is brought up to
  // date before anything that reads or moves it (handlers, calls, raising,
  // releasing objects) and read back after.
  int32_t ip = m_ip;
  // The stack's words and top live here too (each store to a stack word
  // would otherwise have every step read them again from the stack
  // object): written back before any call out of the run and read again
  // after it, as the position is, so none of the three lives across a
  // call and all stay in machine registers. The words move only when the
  // stack grows, which only out-of-line work does. The frame and the
  // capacity change seldom and are read from the stack object.
  LStackWord* sw = stack.m_words;
  int32_t sp = stack.m_sp;
  // Macros, not lambdas: a lambda left out of line would take the
  // registers' addresses and keep them in memory.
#define VANTOR_SAVE() (m_ip = ip, stack.m_sp = sp)
#define VANTOR_LOAD() (ip = m_ip, sw = stack.m_words, sp = stack.m_sp)
  // A handler, a native or a finalizer may grow, cut or replace the
  // running code's words (they are a public vector): read where they are
  // now after each, as the debugging loop reads them at every word.
#define VANTOR_LOAD_CODE() (words = code->Begin(), length = uint32_t(code->GetLength()))
  // The instruction running. Inline paths read it in place (the run holds
  // the code); a handler gets a copy, as a native it calls may end the
  // code's owner.
  const Word* p = nullptr;
  // The value a slot or frame load pushes, handed to the fused sequences.
  uint64_t lead = 0;
  // Where a frame load read it (set by every frame load, read only when
  // the load running is one): the fused sequence may store its result
  // back there.
  uint8_t* leadAddress = nullptr;
  // The last word a handler ran and whether it left a reference no chain
  // node owns on the stack; compared with the last word run when the run
  // ends (only handlers push such references).
  const Word* handled = nullptr;
  bool handledUnowned = false;
  // Jump targets found to be no prepared loop, not asked again in this
  // run (a loop changed in place meanwhile is only not prepared). Kept by
  // the target's low bits, so that the targets one loop jumps back to (a
  // compiled for loop's test and its increment, and those of a loop
  // inside it) each keep their own place.
  constexpr int32_t kRefusedTargets = 8;
  const Word* refused[kRefusedTargets] = {};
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
    const int32_t level = count >= uint32_t(sp) ? 0 : sp - int32_t(count);
    if (stack.m_chain >= level || !plainPops) {
      VANTOR_SAVE();
      FreeStack(count);
      VANTOR_LOAD();
      VANTOR_LOAD_CODE();
      refresh();
      return;
    }
    if (uint32_t(level) < uint32_t(stack.m_lp)) stack.m_lp = level;
    sp = level;
  };
  // Pushes as Push does (growing, or raising when the stack cannot grow).
  auto push = [&](uint64_t bits) {
    if (uint32_t(sp) < stack.m_capacity) {
      sw[sp++].bits = bits;
    } else {
      LStackWord word;
      word.bits = bits;
      VANTOR_SAVE();
      Push(word);
      VANTOR_LOAD();
      refresh();
    }
  };
  // A native through a copy of its entry, as CallFunction calls it (the
  // native may replace its own entry). A function of its own: the jumps
  // between paths run no destructors, so no path holds an object that
  // needs one.
  auto callNative = [&](LFunctionObj* function) {
    VANTOR_SAVE();
    LNativeEntry native = function->m_native;
    native(*this);
    VANTOR_LOAD();
    VANTOR_LOAD_CODE();
    refresh();
  };
  auto countJump = [&] {
    if (++m_nJumps > kJumpsPerRun) m_bBreak = true;
  };
  // An operator's inline path leaves the extended immediate's low half
  // clear, as its handler does; most often it is clear already.
  auto clearExImm = [&] {
    if (eximm & 0xFFFFFFFFu) eximm &= ~uint64_t(0xFFFFFFFFu);
  };

#define VANTOR_DISPATCH()           \
  do {                              \
    if (uint32_t(ip) >= length) {   \
      VANTOR_SAVE();                       \
      ThrowIndexOutOfBounds();      \
      VANTOR_LOAD();                       \
      goto done;                    \
    }                               \
    p = words + ip++;               \
    goto* kTargets.at[p->code];     \
  } while (0)
#define VANTOR_NEXT()                                                     \
  do {                                                                    \
    if (m_bBreak.load(std::memory_order_relaxed) || !--budget) goto done; \
    VANTOR_DISPATCH();                                                    \
  } while (0)

  VANTOR_DISPATCH();

handler: {
  const Word w = *p;
  handled = p;
  handledUnowned = LeavesUnownedWord(w.code);
  VANTOR_SAVE();
  (this->*s_handlers[w.code])(w);
  VANTOR_LOAD();
  VANTOR_LOAD_CODE();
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
  if (index < 0 || index >= sp) goto handler;
  const uint64_t bits = sw[index].bits;
  // A long, the commonest slot, is read as it is stored: no widening.
  lead = type == typeInt64 ? bits : SlotLoad(type, bits);
  goto fused;
}

storeSlot: {
  const uint8_t type = p->op3, source = p->sop1;
  const int32_t count = p->imm;
  if (source >= uint32_t(sp) || type > kLastSlotTypeCode) goto handler;
  const int64_t index = int64_t(stack.m_fp) + int32_t(p->imop.integer);
  if (index < 0 || index >= sp) goto handler;
  sw[index].bits = SlotForm(type, sw[sp - 1 - source].bits);
  if (count > 0) pop(uint32_t(count));
  VANTOR_NEXT();
}

storeSlotImop: {
  const uint8_t type = p->op3;
  if (type > kLastSlotTypeCode) goto handler;
  const int64_t index = int64_t(stack.m_fp) + p->imm;
  if (index < 0 || index >= sp) goto handler;
  sw[index].bits = SlotForm(type, p->imop.word);
  VANTOR_NEXT();
}

operator2: {
  const uint8_t left = p->sop1, right = p->sop2;
  const int32_t count = p->imm;
  if (left >= uint32_t(sp) || right >= uint32_t(sp)) goto handler;
  uint64_t result = 0;
  if (!InlineBinary(reinterpret_cast<LBinaryOperatorRoutine>(p->imop.pointer), sw[sp - 1 - left].bits,
                    sw[sp - 1 - right].bits, result))
    goto handler;
  clearExImm();
  if (count > 0) pop(uint32_t(count));
  push(result);
  VANTOR_NEXT();
}

operator1: {
  const uint8_t operand = p->sop1;
  const int32_t count = p->imm;
  if (operand >= uint32_t(sp)) goto handler;
  uint64_t result = 0;
  if (!InlineUnary(reinterpret_cast<LUnaryOperatorRoutine>(p->imop.pointer), sw[sp - 1 - operand].bits, result))
    goto handler;
  clearExImm();
  if (count > 0) pop(uint32_t(count));
  push(result);
  VANTOR_NEXT();
}

jump: {
  const int32_t count = p->imm;
  ip = int32_t(p->imop.integer);
  if (count > 0) pop(uint32_t(count));
  countJump();
  if (ip <= int32_t(p - words)) goto backEdge;
  VANTOR_NEXT();
}

jumpNz:
jumpZ: {
  if (p->sop1 >= uint32_t(sp)) goto handler;
  int64_t count = p->imm;
  const bool nonZero = sw[sp - 1 - p->sop1].bits != 0;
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
  if (function->m_values.empty() && function->m_captured.empty() && uint64_t(uint32_t(sp)) + 2 <= stack.m_capacity) {
    // No value list to push and room for the return words: entered in
    // place, as EnterCode enters it.
    LStackWord* top = sw + sp;
    top[0].bits = uint64_t(int64_t(ip));
    top[1].bits = 0;
    top[1].codeBuffer = m_pCode;
    sp += 2;
    m_pCode = function->m_code.get();
    ip = function->m_entryIndex;
  } else {
    VANTOR_SAVE();
    const bool entered = EnterCode(function);
    VANTOR_LOAD();
    refresh();
    // Raised when not entered: the dispatch ends the run.
    if (!entered) VANTOR_NEXT();
  }
  // Another function's code: the caller holds the function, so its code
  // is shared here without looking it up among the live buffers.
  if (m_pCode != code && ip != -1) {
    VANTOR_SAVE();
    m_codeHold = function->m_code;
    VANTOR_LOAD();
  }
  goto switchCode;
}

returnTo: {
  void* target = sp > 0 ? sw[sp - 1].codeBuffer : nullptr;
  const int32_t count = p->imm;
  // The running code is held by this run; any other is looked up.
  if (target != keep.get()) {
    VANTOR_SAVE();
    const bool live = LCodeBuffer::IsLive(target);
    VANTOR_LOAD();
    if (!live) goto handler;
  }
  m_pCode = static_cast<LCodeBuffer*>(target);
  // The two return words, read as PopWord reads them.
  ip = sp >= 2 ? int32_t(uint32_t(sw[sp - 2].bits)) : 0;
  sp = sp >= 2 ? sp - 2 : 0;
  if (count > 0) pop(uint32_t(count));
  // Pointers into the stack fall out of range; most often there are none.
  if (__atomic_load_n(&stack.m_pFirstPointer, __ATOMIC_ACQUIRE)) {
    VANTOR_SAVE();
    stack.RefreshPointers();
    VANTOR_LOAD();
  }
  goto switchCode;
}

popFree:
  if (p->imm > 0) pop(uint32_t(p->imm));
  VANTOR_NEXT();

nop:
  VANTOR_NEXT();

funcEnter: {
  const int32_t locals = p->imm;
  if (locals < 0 || uint64_t(uint32_t(sp)) + 2 + uint64_t(locals) > stack.m_capacity) goto handler;
  LStackWord* top = sw + sp;
  top[0].bits = uint64_t(int64_t(stack.m_lp));
  top[1].bits = uint64_t(int64_t(stack.m_fp));
  // A few locals zeroed in place, more by memset (a call: the registers
  // are written back around it).
  switch (locals) {
    case 4:
      top[5].bits = 0;
      [[fallthrough]];
    case 3:
      top[4].bits = 0;
      [[fallthrough]];
    case 2:
      top[3].bits = 0;
      [[fallthrough]];
    case 1:
      top[2].bits = 0;
      [[fallthrough]];
    case 0:
      break;
    default:
      VANTOR_SAVE();
      std::memset(top + 2, 0, size_t(locals) * 8);
      VANTOR_LOAD();
      break;
  }
  stack.m_fp = sp + 2;
  sp = sp + 2 + locals;
  stack.m_lp = sp;
  m_nJumps += uint32_t(locals) / kZeroedWordsPerJump;
  if (m_nJumps > kJumpsPerRun) m_bBreak = true;
  VANTOR_NEXT();
}

funcLeave: {
  const int32_t fp = stack.m_fp;
  if (fp < 0 || fp > sp) goto handler;
  // The frame's words own nothing: nothing to walk.
  if (stack.m_chain >= fp || !plainPops) goto handler;
  if (uint32_t(fp) < uint32_t(stack.m_lp)) stack.m_lp = fp;
  // The saved frame and lp below the frame, read as PopWord reads them.
  sp = fp;
  stack.m_fp = sp >= 1 ? int32_t(uint32_t(sw[sp - 1].bits)) : 0;
  sp = sp >= 1 ? sp - 1 : 0;
  stack.m_lp = sp >= 1 ? int32_t(uint32_t(sw[sp - 1].bits)) : 0;
  sp = sp >= 1 ? sp - 1 : 0;
  VANTOR_NEXT();
}

moveRval: {
  const uint8_t source = p->sop1, type = p->op3;
  const int32_t count = p->imm;
  // An object value, or an object or a type name the register lets go
  // of: the handler. Else the fields a plain value of the type has.
  if (source >= uint32_t(sp) || type > typeDouble || rval.m_object || rval.m_type.m_alias) goto handler;
  rval.m_type.m_code = int32_t(type);
  rval.m_type.m_modifiers = 0;
  rval.m_type.m_class = nullptr;
  rval.m_type.m_comment = nullptr;
  rval.m_slot = sw[sp - 1 - source].bits;
  if (count > 0) pop(uint32_t(count));
  VANTOR_NEXT();
}

pushRval:
  if (rval.m_type.m_code > typeDouble) goto handler;
  push(rval.m_slot);
  VANTOR_NEXT();

moveAp: {
  const int64_t ap = int64_t(sp) - p->imm;
  if (ap < 0 || ap > sp) goto handler;
  stack.m_ap = int32_t(ap);
  VANTOR_NEXT();
}

// A primitive through the Pointer in a frame slot, over owning storage
// (nothing to open for the access) and inside its window; anything else
// (no Pointer, a view that can be revoked, out of range, an object type)
// goes to the handler, which raises.
loadFrame: {
  const uint8_t type = p->op3;
  VANTOR_SAVE();
  uint8_t* address = FramePointerAddress(sw, sp, int64_t(stack.m_fp) + int32_t(p->imop.integer), p->imm, type);
  VANTOR_LOAD();
  if (!address) goto handler;
  lead = MemoryLoad(type, address);
  leadAddress = address;
  goto fused;
}

storeFrame: {
  const uint8_t type = p->op3, source = p->sop2;
  if (source >= uint32_t(sp)) goto handler;
  VANTOR_SAVE();
  uint8_t* address = FramePointerAddress(sw, sp, int64_t(stack.m_fp) + int32_t(p->imop.integer), p->imm, type);
  VANTOR_LOAD();
  if (!address) goto handler;
  MemoryStore(type, address, sw[sp - 1 - source].bits);
  // The pop of the stored value that most often follows, taken in the
  // same step when the run's bound does not fall between the two.
  if (budget >= 2 && uint32_t(ip) < length && words[ip].code == codePopFree && words[ip].imm > 0) {
    const int32_t count = words[ip].imm;
    ip++;
    budget--;
    pop(uint32_t(count));
  }
  VANTOR_NEXT();
}

// A slot or frame load followed by the words of an integer operator on it
// (an immediate or a slot as its right operand, or a unary operator
// popping it) and, last, a store of the result into a slot, a
// conditional jump on it, or (after a frame load) its store back through
// the same Pointer and the pop of it: worked out as one step. The words read are the
// same as the single steps read; the stack words above the top are left
// as those steps leave them. It counts the instructions it stands for and
// is taken only when all of them would run inline and the run's bound
// does not fall inside it: enough budget, the words inside the code,
// room for the two words the steps push (so none grows the stack), pops
// that walk nothing, every operand in the frame below the top. Anything
// else pushes the loaded value and goes on one step at a time.
fused: {
  if (budget < 4 || uint32_t(ip) + 2 >= length || uint64_t(uint32_t(sp)) + 2 > stack.m_capacity || !plainPops ||
      stack.m_chain >= sp)
    goto pushLead;
  const Word* q = words + ip;
  uint64_t result = 0;
  // The words taken after the load, not counting the store or jump.
  int32_t taken;
  if (q->code == codeOperator1) {
    if (q->sop1 != 0 || q->imm != 1 ||
        !InlineUnary(reinterpret_cast<LUnaryOperatorRoutine>(q->imop.pointer), lead, result))
      goto pushLead;
    taken = 1;
  } else {
    uint64_t right;
    if (q->code == codePushImop) {
      right = q->imop.word;
    } else if (q->code == codePushSlot && q->op3 <= kLastSlotTypeCode) {
      const int64_t index = int64_t(stack.m_fp) + int32_t(q->imop.integer);
      if (index < 0 || index >= sp) goto pushLead;
      const uint64_t bits = sw[index].bits;
      right = q->op3 == typeInt64 ? bits : SlotLoad(q->op3, bits);
    } else {
      goto pushLead;
    }
    const Word* o = q + 1;
    if (o->code != codeOperator2 || o->sop1 != 1 || o->sop2 != 0 || o->imm != 2 ||
        !InlineBinary(reinterpret_cast<LBinaryOperatorRoutine>(o->imop.pointer), lead, right, result))
      goto pushLead;
    sw[sp + 1].bits = right;
    taken = 2;
  }
  clearExImm();
  sw[sp].bits = result;
  // The operator's pops reach the top the load began on.
  if (uint32_t(sp) < uint32_t(stack.m_lp)) stack.m_lp = sp;
  ip += taken;
  budget -= uint32_t(taken);
  q += taken;
  if (q->code == codeStoreSlot && q->sop1 == 0 && q->imm == 1 && q->op3 <= kLastSlotTypeCode) {
    const int64_t index = int64_t(stack.m_fp) + int32_t(q->imop.integer);
    if (index >= 0 && index < sp) {
      sw[index].bits = SlotForm(q->op3, result);
      ip++;
      budget--;
      VANTOR_NEXT();
    }
  } else if ((q->code == codeJumpNonZero || q->code == codeJumpZero) && q->sop1 == 0 && q->imm == 1 &&
             q->sop2 == 0 && q->op3 == 0) {
    ip = (result != 0) == (q->code == codeJumpNonZero) ? int32_t(q->imop.integer) : ip + 1;
    budget--;
    countJump();
    if (ip <= int32_t(p - words)) goto backEdge;
    VANTOR_NEXT();
  } else if (p->code == codeLoadFrame && q->code == codeStoreFrame && q->sop2 == 0 && q->op3 == p->op3 &&
             q->imm == p->imm && q->imop.integer == p->imop.integer && budget >= 3 && uint32_t(ip) + 1 < length &&
             q[1].code == codePopFree && q[1].imm == 1) {
    // p.x = p.x op k: the store goes back through the Pointer the load
    // read (same slot, offset and type, nothing run in between), and the
    // pop of the stored value follows.
    MemoryStore(p->op3, leadAddress, result);
    ip += 2;
    budget -= 2;
    VANTOR_NEXT();
  }
  // No store or jump follows: the result stays pushed.
  sp++;
  VANTOR_NEXT();
}

pushLead:
  push(lead);
  VANTOR_NEXT();

// A jump back: the loop it closes runs prepared when it is made of fused
// sequences and the conditions each of them checks hold for the whole
// loop (pops that walk nothing, room for the two words above the top,
// every slot in the frame); nothing in it changes them.
backEdge:
  if (m_bBreak.load(std::memory_order_relaxed) || !--budget) goto done;
  if (plainPops && uint32_t(ip) < length && refused[ip & (kRefusedTargets - 1)] != words + ip) {
    // Out of line, so that the word loop's registers stay as they are.
    const PreparedExit exit = EnterPreparedLoop(*this, code, ip, sw, sp, budget);
    if (exit.refused) refused[ip & (kRefusedTargets - 1)] = words + ip;
    ip = exit.ip;
    budget = exit.budget;
    if (m_bBreak.load(std::memory_order_relaxed)) goto done;
  }
  VANTOR_DISPATCH();

switchCode:
  // Out of the outermost frame: the run ends, as the handlers end it.
  if (!m_pCode || ip == -1) {
    m_bBreak = true;
    goto done;
  }
  if (m_pCode != code) {
    code = m_pCode;
    VANTOR_SAVE();
    if (!HoldCode()) {
      VANTOR_LOAD();
      goto done;
    }
    keep = m_codeHold;
    VANTOR_LOAD();
    refresh();
    words = code->Begin();
    length = uint32_t(code->GetLength());
  }
  VANTOR_NEXT();

done:
  VANTOR_SAVE();
  // A run that raised before its first word keeps the mark it found.
  if (p) m_unownedWordOnTop = p == handled && handledUnowned;
  if (m_pCode == code) m_codeHold = std::move(keep);
#undef VANTOR_NEXT
#undef VANTOR_DISPATCH
#undef VANTOR_LOAD_CODE
#undef VANTOR_LOAD
#undef VANTOR_SAVE
}

}  // namespace Vantor
