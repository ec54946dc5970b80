// The instruction run against the one-handler-per-instruction loop (the
// debugger's, here with a client that does nothing): random programs of
// the instructions the run works out inline, with operands at and past
// their edges, and straight runs at the instruction and jump bounds, end
// with the same registers, stack words, value and exception on both.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_operator.h"
#include "tests/support/eventually.h"

namespace VantorTest {
namespace vantor_inline_differential_test {

// Everything a run leaves that the two loops must agree on.
struct Outcome {
  int32_t state = 0;
  int32_t ip = 0;
  int32_t sp = 0, fp = 0, lp = 0, ap = 0;
  int32_t rvalType = 0;
  uint64_t rvalSlot = 0;
  std::u16string exception;
  std::vector<uint64_t> words;
  bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& o) {
  std::string text = "state " + std::to_string(o.state) + " ip " + std::to_string(o.ip) + " sp " +
                     std::to_string(o.sp) + " fp " + std::to_string(o.fp) + " lp " + std::to_string(o.lp) + " ap " +
                     std::to_string(o.ap) + " rval " + std::to_string(o.rvalType) + ":" + std::to_string(o.rvalSlot) +
                     " exception " + std::string(o.exception.begin(), o.exception.end()) + " words";
  for (uint64_t w : o.words) text += " " + std::to_string(w);
  return text;
}

class VantorInlineDifferential : public MachineFixture {
 protected:
  void TearDown() override {
    m_vm->SetDebugger(nullptr);
    MachineFixture::TearDown();
  }
  void UseHandlers(bool handlers) {
    m_vm->SetDebugger(handlers ? &m_quiet : nullptr);
    m_context->m_pfnStep = handlers ? &LContext::StepInstructionsDebug : &LContext::StepInstructions;
  }
  Outcome Take() {
    Outcome o;
    LStackBuffer& stack = *m_context->m_stack;
    o.state = m_context->GetState();
    o.ip = m_context->m_ip;
    o.sp = stack.m_sp;
    o.fp = stack.m_fp;
    o.lp = stack.m_lp;
    o.ap = stack.m_ap;
    o.rvalType = m_context->rval.m_type.m_code;
    o.rvalSlot = m_context->rval.m_slot;
    if (m_context->except && m_context->except->m_class) o.exception = m_context->except->m_class->m_name;
    for (int32_t i = 0; i < stack.m_sp && i < int32_t(stack.m_capacity); ++i) o.words.push_back(stack.m_words[i].bits);
    return o;
  }
  void FreeAll() {
    m_context->ClearException();
    m_context->ReleaseStackTo(-1);
    LStackBuffer& stack = *m_context->m_stack;
    stack.m_sp = stack.m_fp = stack.m_lp = stack.m_ap = 0;
    stack.m_tp = -1;
    stack.m_chain = -1;
    m_context->rval = LValue();
    m_context->m_pCode = nullptr;
    m_context->m_ip = -1;
    m_context->m_state = LContext::stateFinished;
  }
  // The whole execution on one loop; a program that still runs after
  // a bound of runs is reported as running.
  Outcome RunOn(bool handlers, LFunctionObj* function) {
    UseHandlers(handlers);
    Start(function);
    for (int i = 0; i < 64 && m_context->GetState() == LContext::stateRunning; ++i) m_context->Run(-1);
    Outcome o = Take();
    FreeAll();
    return o;
  }
  // One instruction run only.
  Outcome StepOn(bool handlers, LFunctionObj* function) {
    UseHandlers(handlers);
    Start(function);
    m_context->Step();
    Outcome o = Take();
    FreeAll();
    return o;
  }

  LDebugger m_quiet;
};

// A null routine raises; the others are worked out inline or called.
const LBinaryOperatorRoutine kBinaries[] = {OpIntAdd,       OpIntSub,     OpIntMul,          OpIntLess,   OpIntLessEqual,
                                            OpIntGreater,   OpIntGreaterEqual, OpIntEqual,   OpIntNotEqual, OpIntDiv,
                                            OpIntMod,       OpIntShiftLeft, OpUIntLess,      OpIntAdd,    OpIntSub,
                                            OpIntLess,      OpIntEqual,     OpIntMul,        OpIntAdd,    nullptr};
const LUnaryOperatorRoutine kUnaries[] = {OpIntIncrement, OpIntDecrement, OpIntNegate, OpIntLogicalNot, nullptr};
const int64_t kValues[] = {0, 1, -1, 2, 7, INT64_MIN, INT64_MAX, 0x7FFFFFFF, -0x80000000ll, 0x100000000ll};
// Slot types: every primitive, an object code and the first code past the
// last one a slot takes.
const uint8_t kSlotTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22, 23, 255};

// A random program: a frame of four locals, count instructions, the
// frame left and a return. Operands are mostly in range (so programs run
// on) and now and then at or past an edge (so the checks are reached).
// Jumps go forward only (every program ends); calls, when callee is given,
// go to it.
void EmitRandom(CodeBuilder& b, std::mt19937& random, int32_t count, LFunctionObj* callee) {
  std::vector<CodeBuilder::Label> at;
  for (int32_t i = 0; i <= count; ++i) at.push_back(b.NewLabel());
  auto pick = [&](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); };
  // In [low, high] mostly; one time in eight in [edgeLow, edgeHigh].
  auto operand = [&](int32_t low, int32_t high, int32_t edgeLow, int32_t edgeHigh) {
    return pick(0, 7) ? pick(low, high) : pick(edgeLow, edgeHigh);
  };
  auto value = [&] { return kValues[pick(0, int32_t(std::size(kValues)) - 1)]; };
  auto slotType = [&] {
    return pick(0, 7) ? uint8_t(pick(0, typeDouble)) : kSlotTypes[pick(0, int32_t(std::size(kSlotTypes)) - 1)];
  };
  auto slot = [&] { return operand(0, 3, -3, 8); };
  auto st = [&] { return uint8_t(operand(0, 2, 0, 9)); };
  auto pops = [&](int32_t most) { return operand(0, most, -1, 4); };
  auto forward = [&](int32_t from) { return at[size_t(pick(from + 1, count))]; };
  b.FncEnter(4);
  for (int32_t i = 0; i < 4; ++i) b.PushInt(value());
  for (int32_t i = 0; i < count; ++i) {
    b.Bind(at[size_t(i)]);
    switch (pick(0, callee ? 20 : 19)) {
      case 0:
      case 1:
      case 2: b.PushInt(value()); break;
      case 3:
      case 4: b.PushSlot(slot(), slotType()); break;
      case 5: b.StoreSlot(slot(), slotType(), st(), pops(1)); break;
      case 6: b.StoreSlotImm(slot(), slotType(), uint64_t(value())); break;
      case 7:
      case 8:
      case 9:
        b.Op2(kBinaries[pick(0, int32_t(std::size(kBinaries)) - 1)], st(), st(), pops(2));
        break;
      case 10: b.Op1(kUnaries[pick(0, int32_t(std::size(kUnaries)) - 1)], st(), pops(1)); break;
      case 11: b.Jump(forward(i), pops(1)); break;
      case 12: b.JumpNz(st(), forward(i), pops(1), uint16_t(operand(0, 1, 0, 3))); break;
      case 13: b.JumpZ(st(), forward(i), pops(1), uint16_t(operand(0, 1, 0, 3))); break;
      case 14: b.PopFree(pops(2)); break;
      case 15:
        if (pick(0, 3))
          b.Nop();
        else if (pick(0, 1))
          b.FncEnter(operand(0, 3, -1, 5));
        else
          b.FncLeave();
        break;
      case 16: b.MoveRval(st(), uint8_t(pick(0, typeDouble)), pops(1)); break;
      case 17: b.PushRval(); break;
      case 18: b.MoveAp(operand(0, 3, -1, 9)); break;
      case 19: b.PushSt(st()); break;
      default: b.Call(callee); break;
    }
  }
  b.Bind(at[size_t(count)]);
  b.FncLeave();
  b.Return(operand(0, 0, 0, 2));
}

TEST_F(VantorInlineDifferential, RandomProgramsEndAsOnTheHandlers) {
  constexpr int32_t kPrograms = 1500;
  std::mt19937 random(20261229);
  int32_t finished = 0, clean = 0;
  for (int32_t program = 0; program < kPrograms; ++program) {
    const int32_t kind = program % 3;  // no calls, a callee in another buffer, in the same buffer
    LFunctionObj* callee = nullptr;
    CodeBuilder b;
    if (kind == 1) {
      CodeBuilder other;
      EmitRandom(other, random, 12, nullptr);
      callee = Function(other);
    } else if (kind == 2) {
      // The callee comes first in the buffer; the entry jumps past it.
      callee = Keep(MakeScriptFunction(m_vm, nullptr));
    }
    auto entry = b.NewLabel();
    int32_t calleeAt = -1;
    if (kind == 2) {
      b.Jump(entry);
      calleeAt = b.Here();
      EmitRandom(b, random, 12, nullptr);
    }
    b.Bind(entry);
    EmitRandom(b, random, 40, callee);
    std::shared_ptr<LCodeBuffer> code = b.Finish();
    if (kind == 2) callee->SetCode(calleeAt, code);
    LFunctionObj* main = Keep(MakeScriptFunction(m_vm, code));
    const Outcome onHandlers = RunOn(true, main);
    const Outcome inlined = RunOn(false, main);
    EXPECT_EQ(inlined, onHandlers) << "program " << program << "\ninline:   " << Describe(inlined)
                                   << "\nhandlers: " << Describe(onHandlers);
    if (onHandlers.state != LContext::stateRunning) ++finished;
    if (onHandlers.exception.empty()) ++clean;
    if (HasFailure()) break;
  }
  // The generator makes programs that end, a good share of them without
  // an exception (so the inline paths ran on rather than raising at once).
  EXPECT_EQ(finished, kPrograms);
  EXPECT_GT(clean, kPrograms / 4);
}

// The sequences the run works out as one step (a slot or frame load, an
// integer operator on it with an immediate or a slot, then a slot store or
// a conditional jump on the result), each now and then with one field
// changed so that the sequence is no longer one (a raising or not-inline
// routine, a real's routine, other operand positions or pop counts, a slot
// at or past the frame's edges, a narrow or object slot type, a jump that
// pops more when taken), mixed with the single steps of EmitRandom. Loops
// count a slot down to zero through the same sequences, so the jump goes
// back too.
const LBinaryOperatorRoutine kFusedBinaries[] = {OpIntAdd,   OpIntSub,  OpIntMul,    OpIntLess,     OpIntLessEqual,
                                                 OpIntGreater, OpIntGreaterEqual, OpIntEqual, OpIntNotEqual};
const LBinaryOperatorRoutine kOtherBinaries[] = {OpIntDiv, OpIntMod, OpUIntLess, OpDoubleAdd, OpIntShiftLeft, nullptr};
constexpr uint8_t kLong = typeInt64;
const int64_t kFusedValues[] = {0, 1, -1, 2, 3, INT64_MIN, INT64_MAX, 0x7FFFFFFF, -0x80000000ll, 0x100000000ll};

void EmitFusedGroups(CodeBuilder& b, std::mt19937& random, int32_t groups) {
  auto pick = [&](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); };
  // One field in 32 is moved off the sequence's shape.
  auto off = [&] { return pick(0, 31) == 0; };
  auto value = [&] { return kFusedValues[pick(0, int32_t(std::size(kFusedValues)) - 1)]; };
  auto slot = [&] { return off() ? pick(-3, 8) : pick(0, 2); };
  auto type = [&] { return off() ? uint8_t(pick(0, 1) ? pick(0, typeDouble) : 22 + pick(0, 1)) : kLong; };
  auto binary = [&] {
    return off() ? kOtherBinaries[pick(0, int32_t(std::size(kOtherBinaries)) - 1)]
                 : kFusedBinaries[pick(0, int32_t(std::size(kFusedBinaries)) - 1)];
  };
  auto small = [&](int32_t shape) { return off() ? pick(0, 3) : shape; };
  auto operation = [&] {
    // The load, then an operator on it.
    if (pick(0, 3) == 0) {
      b.PushSlot(slot(), type());
      b.Op1(kUnaries[pick(0, int32_t(std::size(kUnaries)) - 1)], uint8_t(small(0)), small(1));
      return;
    }
    b.PushSlot(slot(), type());
    if (pick(0, 1))
      b.PushInt(value());
    else
      b.PushSlot(slot(), type());
    b.Op2(binary(), uint8_t(small(1)), uint8_t(small(0)), small(2));
  };
  std::vector<CodeBuilder::Label> ends;
  b.FncEnter(4);
  for (int32_t i = 0; i < 4; ++i) b.StoreSlotImm(i, kLong, uint64_t(value()));
  for (int32_t group = 0; group < groups; ++group) {
    switch (pick(0, 5)) {
      case 0:
        // A loop counting slot 3 down from a few turns; its body stores
        // into the other slots only.
        {
          auto head = b.NewLabel();
          b.StoreSlotImm(3, kLong, uint64_t(pick(1, 5)));
          b.Bind(head);
          operation();
          b.StoreSlot(pick(0, 2), kLong, 0, 1);
          b.PushSlot(3, kLong);
          b.Op1(OpIntDecrement, 0, 1);
          b.StoreSlot(3, kLong, 0, 1);
          b.PushSlot(3, kLong);
          b.PushInt(0);
          b.Op2(OpIntGreater, 1, 0, 2);
          b.JumpNz(0, head, 1);
        }
        break;
      case 1:
      case 2:
        operation();
        b.StoreSlot(slot(), type(), uint8_t(small(0)), small(1));
        break;
      case 3: {
        // A jump forward past a slot store.
        auto past = b.NewLabel();
        operation();
        if (pick(0, 1))
          b.JumpNz(uint8_t(small(0)), past, small(1), uint16_t(off() ? 1 : 0));
        else
          b.JumpZ(uint8_t(small(0)), past, small(1), uint16_t(off() ? 1 : 0));
        b.StoreSlotImm(pick(0, 3), kLong, uint64_t(value()));
        b.Bind(past);
        break;
      }
      case 4:
        // The result left pushed, then popped.
        operation();
        b.PopFree(1);
        break;
      default:
        // Single steps between the sequences.
        switch (pick(0, 3)) {
          case 0: b.Nop(); break;
          case 1: b.StoreSlotImm(slot(), type(), uint64_t(value())); break;
          case 2:
            b.PushSlot(slot(), type());
            b.PopFree(1);
            break;
          default:
            b.PushInt(value());
            b.MoveRval(0, kLong, 1);
            break;
        }
        break;
    }
  }
  // The slots, folded into the return value (the frame's words go with it).
  b.PushSlot(0, kLong);
  for (int32_t i = 1; i < 4; ++i) {
    b.PushSlot(i, kLong);
    b.Op2(OpIntXor, 1, 0, 2);
    b.PushInt(int64_t(0x9E3779B97F4A7C15ull));
    b.Op2(OpIntMul, 1, 0, 2);
  }
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return();
}

TEST_F(VantorInlineDifferential, FusedSequencesEndAsOnTheHandlers) {
  constexpr int32_t kPrograms = 1500;
  std::mt19937 random(20261231);
  int32_t clean = 0;
  for (int32_t program = 0; program < kPrograms; ++program) {
    CodeBuilder b;
    EmitFusedGroups(b, random, 12);
    LFunctionObj* main = Function(b);
    const Outcome onHandlers = RunOn(true, main);
    const Outcome inlined = RunOn(false, main);
    EXPECT_EQ(inlined, onHandlers) << "program " << program << "\ninline:   " << Describe(inlined)
                                   << "\nhandlers: " << Describe(onHandlers);
    EXPECT_NE(onHandlers.state, LContext::stateRunning) << "program " << program;
    if (onHandlers.exception.empty()) ++clean;
    if (HasFailure()) break;
  }
  // Enough programs run to their end that the sequences ran on.
  EXPECT_GT(clean, kPrograms / 5);
}

// The run's instruction bound falls at each word of a fused sequence (and
// just before and after it): one run stops where the handlers' loop stops.
TEST_F(VantorInlineDifferential, TheInstructionBoundFallsInsideFusedSequencesAsOnTheHandlers) {
  for (int32_t shift = 0; shift < 10; ++shift) {
    for (const int32_t shape : {0, 1, 2}) {
      SCOPED_TRACE("shift " + std::to_string(shift) + " shape " + std::to_string(shape));
      CodeBuilder b;
      auto back = b.NewLabel();
      b.FncEnter(2);
      b.StoreSlotImm(0, kLong, 5);
      // FncEnter and the store run first: shift + 1 instructions of the run
      // are left for the sequences after the no-ops.
      for (int32_t i = 0; i < int32_t(LContext::kInstructionsPerRun) - 3 - shift; ++i) b.Nop();
      b.Bind(back);
      if (shape == 0) {
        b.PushSlot(0, kLong);
        b.PushInt(3);
        b.Op2(OpIntAdd, 1, 0, 2);
        b.StoreSlot(1, kLong, 0, 1);
      } else if (shape == 1) {
        b.PushSlot(0, kLong);
        b.Op1(OpIntDecrement, 0, 1);
        b.StoreSlot(0, kLong, 0, 1);
      } else {
        b.PushSlot(0, kLong);
        b.PushSlot(1, kLong);
        b.Op2(OpIntMul, 1, 0, 2);
      }
      b.PushSlot(0, kLong);
      b.PushInt(0);
      b.Op2(OpIntGreater, 1, 0, 2);
      b.JumpNz(0, back, 1);
      b.PushSlot(1, kLong);
      b.MoveRval(0, kLong, 1);
      b.FncLeave();
      b.Return();
      LFunctionObj* function = Function(b);
      const Outcome onHandlers = StepOn(true, function);
      const Outcome inlined = StepOn(false, function);
      EXPECT_EQ(inlined, onHandlers) << "inline:   " << Describe(inlined) << "\nhandlers: " << Describe(onHandlers);
    }
  }
}

// Straight runs of n no-ops or of n jumps to the next word, then a return:
// one instruction run stops where the handlers' loop stops, at the
// instruction bound (65,536) and the jump bound (65,535) and around them.
TEST_F(VantorInlineDifferential, OneRunStopsAtTheBoundsAsOnTheHandlers) {
  const int32_t nopCounts[] = {int32_t(LContext::kInstructionsPerRun) - 1, int32_t(LContext::kInstructionsPerRun),
                               int32_t(LContext::kInstructionsPerRun) + 1};
  const int32_t jumpCounts[] = {int32_t(LContext::kJumpsPerRun) - 1, int32_t(LContext::kJumpsPerRun),
                                int32_t(LContext::kJumpsPerRun) + 1};
  for (const bool jumps : {false, true}) {
    for (const int32_t n : jumps ? jumpCounts : nopCounts) {
      SCOPED_TRACE(std::string(jumps ? "jumps " : "no-ops ") + std::to_string(n));
      CodeBuilder b;
      for (int32_t i = 0; i < n; ++i) {
        if (jumps)
          b.JumpTo(i + 1);
        else
          b.Nop();
      }
      b.PushInt(5);
      b.MoveRval(0, typeInt64, 1);
      b.Return();
      LFunctionObj* function = Function(b);
      const Outcome onHandlers = StepOn(true, function);
      const Outcome inlined = StepOn(false, function);
      EXPECT_EQ(inlined, onHandlers) << "inline:   " << Describe(inlined) << "\nhandlers: " << Describe(onHandlers);
      EXPECT_EQ(RunOn(false, function), RunOn(true, function));
    }
  }
}

// An endless loop of script calls (to a function in another buffer, and
// to itself through a call at the loop's head), and one of fused counting
// steps, stays inside each run: a
// break and then an abort posted from another thread still end the run
// it is in, and the execution ends aborted.
TEST_F(VantorInlineDifferential, InterruptsFromAnotherThreadEndAnEndlessInlineRun) {
  CodeBuilder callee;
  callee.PushInt(1);
  callee.MoveRval(0, typeInt64, 1);
  callee.Return();
  LFunctionObj* one = Function(callee);
  CodeBuilder b;
  auto head = b.NewLabel();
  b.Bind(head);
  b.Call(one);
  b.PushRval();
  b.PopFree(1);
  b.Jump(head);
  LFunctionObj* callLoop = Function(b);
  // A counting loop made of fused sequences only.
  CodeBuilder counting;
  auto top = counting.NewLabel();
  counting.FncEnter(1);
  counting.Bind(top);
  counting.PushSlot(0, typeInt64);
  counting.PushInt(1);
  counting.Op2(OpIntAdd, 1, 0, 2);
  counting.StoreSlot(0, typeInt64, 0, 1);
  counting.PushSlot(0, typeInt64);
  counting.PushInt(0);
  counting.Op2(OpIntNotEqual, 1, 0, 2);
  counting.JumpNz(0, top, 1);
  LFunctionObj* countLoop = Function(counting);
  for (const auto& run : {std::pair{callLoop, int32_t(LContext::interruptBreak)},
                          std::pair{callLoop, int32_t(LContext::interruptAbort)},
                          std::pair{countLoop, int32_t(LContext::interruptBreak)},
                          std::pair{countLoop, int32_t(LContext::interruptAbort)}}) {
    // Plain variables: the thread's lambda below reads the level.
    LFunctionObj* const loop = run.first;
    const int32_t level = run.second;
    SCOPED_TRACE(std::to_string(level) + (loop == callLoop ? " calls" : " counting"));
    Start(loop);
    std::atomic<bool> started{false}, ended{false};
    std::atomic<int32_t> state{LContext::stateRunning};
    std::thread runner([&] {
      started = true;
      // A break ends one Run; the loop runs on until the abort.
      for (;;) {
        const int32_t now = m_context->Run(-1);
        if (now != LContext::stateRunning || level == LContext::interruptBreak) {
          state = now;
          break;
        }
      }
      ended = true;
    });
    while (!started) std::this_thread::yield();
    platform::Sleep(5);
    m_context->PostInterrupt(level, nullptr);
    EXPECT_TRUE(test_support::Eventually("the interrupted run to end", [&] { return ended.load(); }));
    if (!ended) m_context->PostInterrupt(LContext::interruptAbort, nullptr);
    runner.join();
    EXPECT_EQ(state.load(), level == LContext::interruptAbort ? int32_t(LContext::stateAborted) : int32_t(LContext::stateRunning));
    FreeAll();
  }
}

}  // namespace
}  // namespace VantorTest
