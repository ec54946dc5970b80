// Prepared loops against the one-handler loop where their seams are:
// jumps to any word (the middle of a fused sequence, the jump itself, a
// step of another loop), more loops than a thread keeps, one loop over
// frames of other sizes, and two threads over one loop with frames of
// their own. Compared after every instruction run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_operator.h"

namespace VantorTest {
namespace vantor_prepared_loop_attack_test {

constexpr uint8_t kLong = typeInt64;

struct Outcome {
  int32_t state = 0;
  int32_t ip = 0;
  int32_t sp = 0, fp = 0, lp = 0;
  uint64_t rval = 0;
  uint64_t eximm = 0;
  bool raised = false;
  std::vector<uint64_t> words;
  bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& o) {
  std::string text = "state " + std::to_string(o.state) + " ip " + std::to_string(o.ip) + " sp " +
                     std::to_string(o.sp) + " fp " + std::to_string(o.fp) + " lp " + std::to_string(o.lp) +
                     " rval " + std::to_string(o.rval) + " eximm " + std::to_string(o.eximm) +
                     (o.raised ? " raised" : "") + " words";
  for (size_t i = 0; i < o.words.size() && i < 40; ++i) text += " " + std::to_string(o.words[i]);
  return text;
}

std::string Differ(const std::vector<Outcome>& inlined, const std::vector<Outcome>& handlers) {
  for (size_t i = 0; i < inlined.size() || i < handlers.size(); ++i) {
    if (i >= inlined.size() || i >= handlers.size()) return "run " + std::to_string(i) + ": one loop ended first";
    if (!(inlined[i] == handlers[i]))
      return "run " + std::to_string(i) + "\ninline:   " + Describe(inlined[i]) + "\nhandlers: " + Describe(handlers[i]);
  }
  return "";
}

Outcome Take(LContext& context) {
  Outcome o;
  LStackBuffer& stack = *context.m_stack;
  o.state = context.GetState();
  o.ip = context.m_ip;
  o.sp = stack.m_sp;
  o.fp = stack.m_fp;
  o.lp = stack.m_lp;
  o.rval = context.rval.m_slot;
  o.eximm = context.eximm;
  o.raised = context.except != nullptr;
  for (int32_t i = 0; i < stack.m_sp + 2 && i < int32_t(stack.m_capacity); ++i) o.words.push_back(stack.m_words[i].bits);
  return o;
}

// Gives back what a run left and zeroes the stack's words.
void FreeAll(LContext& context) {
  context.ClearException();
  context.ReleaseStackTo(-1);
  LStackBuffer& stack = *context.m_stack;
  for (uint32_t i = 0; i < stack.m_capacity; ++i) stack.m_words[i].bits = 0;
  stack.m_sp = stack.m_fp = stack.m_lp = stack.m_ap = 0;
  stack.m_tp = -1;
  stack.m_chain = -1;
  context.rval = LValue();
  context.m_pCode = nullptr;
  context.m_ip = -1;
  context.m_state = LContext::stateFinished;
  context.eximm = 0;
}

// The state after each of up to runs instruction runs of function,
// entered over below words of 3, on the word loop (debugger null) or the
// one-handler loop.
std::vector<Outcome> Runs(LVirtualMachine* vm, LContext& context, LDebugger* debugger, LFunctionObj* function,
                          int32_t runs, int32_t below = 0) {
  vm->SetDebugger(debugger);
  context.m_pfnStep = debugger ? &LContext::StepInstructionsDebug : &LContext::StepInstructions;
  LStackWord word{};
  word.bits = 3;
  for (int32_t i = 0; i < below; ++i) context.m_stack->PushWord(word);
  context.eximm = 0xFFFFFFFF0000ABCDull;
  StartOutermost(context, function);
  std::vector<Outcome> outcomes;
  for (int32_t i = 0; i < runs && context.GetState() == LContext::stateRunning; ++i) {
    context.Step();
    outcomes.push_back(Take(context));
  }
  FreeAll(context);
  vm->SetDebugger(nullptr);
  context.m_pfnStep = &LContext::StepInstructions;
  return outcomes;
}

class VantorPreparedLoopAttack : public MachineFixture {
 protected:
  void TearDown() override {
    m_vm->SetDebugger(nullptr);
    MachineFixture::TearDown();
  }
  LDebugger m_quiet;
};

const LBinaryOperatorRoutine kBinaries[] = {OpIntAdd,     OpIntSub,      OpIntMul,   OpIntLess,
                                            OpIntLessEqual, OpIntGreater, OpIntGreaterEqual, OpIntEqual,
                                            OpIntNotEqual, OpIntDiv,     OpIntMod};
// The last reads the extended immediate's low half: not worked out
// inline, it goes to its handler.
const LUnaryOperatorRoutine kUnaries[] = {OpIntIncrement, OpIntDecrement, OpIntNegate, OpIntLogicalNot,
                                          OpIntStepIncrement};
const int64_t kValues[] = {0, 1, -1, 2, 3, INT64_MIN, INT64_MAX, 0x7FFFFFFF, -0x80000000ll, 0x100000000ll};

// A frame of six locals (slot 0 the turn count, 5 its bound) and a loop
// over a soup of items: fused steps of every shape whose conditional
// jumps go to any word of the soup (an item's first word, a word inside a
// sequence, the jump itself) or out, plain jumps back to any earlier item
// or word, a nop, a division now and then, slots outside the frame now
// and then.
std::shared_ptr<LCodeBuffer> Soup(std::mt19937& random, int64_t turns, int32_t items) {
  CodeBuilder b;
  auto pick = [&](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); };
  auto slot = [&] { return pick(0, 20) ? pick(1, 4) : pick(-7, 7); };
  auto value = [&] { return kValues[size_t(pick(0, int32_t(std::size(kValues)) - 1))]; };
  auto binary = [&] { return pick(0, 15) ? kBinaries[size_t(pick(0, 8))] : kBinaries[size_t(pick(9, 10))]; };
  auto type = [&] { return pick(0, 12) ? kLong : uint8_t(pick(0, 10)); };
  b.FncEnter(6);
  for (int32_t i = pick(0, 12); i > 0; --i) b.Nop();
  for (int32_t s = 1; s <= 4; ++s) b.StoreSlotImm(s, kLong, uint64_t(value()));
  b.StoreSlotImm(5, kLong, uint64_t(turns));
  // The test at the start or at the end; entered now and then at the
  // count, so that a loop over slots outside the frame reaches its jump
  // back before any of its steps reads them.
  const bool testFirst = pick(0, 1) == 0;
  auto tail = b.NewLabel(), out = b.NewLabel();
  if (pick(0, 1)) b.Jump(tail);
  const int32_t start = b.Here();
  std::vector<int32_t> itemStarts;
  // Conditional jumps to fix up once every word of the soup is known.
  struct Pending {
    int32_t word;
    int32_t kind;
  };
  std::vector<Pending> pending;
  if (testFirst) {
    b.PushSlot(0, kLong);
    b.PushSlot(5, kLong);
    b.Op2(OpIntGreaterEqual, 1, 0, 2);
    b.JumpNz(0, out, 1);
  }
  for (int32_t item = 0; item < items; ++item) {
    itemStarts.push_back(b.Here());
    const int32_t kind = pick(0, 11);
    if (kind == 11 && item > 0) {
      // Back to an earlier item, or to any earlier word of the soup.
      b.JumpTo(pick(0, 3) ? itemStarts[size_t(pick(0, item - 1))] : start + pick(0, b.Here() - 1 - start));
      continue;
    }
    if (kind == 10) {
      b.Nop();
      continue;
    }
    b.PushSlot(slot(), type());
    if (kind <= 5) {
      if (pick(0, 1))
        b.PushInt(value());
      else
        b.PushSlot(slot(), type());
      b.Op2(binary(), 1, 0, 2);
    } else {
      b.Op1(kUnaries[size_t(pick(0, 30) ? pick(0, 3) : 4)], 0, 1);
    }
    if (kind <= 3 || kind == 6) {
      b.StoreSlot(pick(0, 20) ? pick(1, 4) : pick(-7, 7), type(), 0, 1);
    } else {
      const int32_t word = pick(0, 1) ? b.Emit(61, 0, 0, 0, 1) : b.Emit(62, 0, 0, 0, 1);
      pending.push_back({word, pick(0, 9)});
    }
  }
  // The count, then the jump back.
  b.Bind(tail);
  b.PushSlot(0, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(0, kLong, 0, 1);
  if (!testFirst) {
    b.PushSlot(0, kLong);
    b.PushSlot(5, kLong);
    b.Op2(OpIntLess, 1, 0, 2);
  }
  const int32_t last = b.Here();
  if (testFirst)
    b.JumpTo(start);
  else
    b.Emit(61, 0, 0, 0, 1, uint64_t(start));
  b.Bind(out);
  const int32_t exit = b.Here();
  b.PushSlot(0, kLong);
  b.PushSlot(1, kLong);
  b.Op2(OpIntAdd, 1, 0, 2);
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return();
  std::shared_ptr<LCodeBuffer> code = b.Finish();
  for (const Pending& p : pending) {
    int32_t target;
    switch (p.kind) {
      case 0: target = exit; break;
      case 1: target = p.word; break;             // the jump itself
      case 2: target = p.word - 1; break;         // the operator before it
      case 3: target = start + pick(0, last - start); break;  // any word of the soup
      default: target = itemStarts[size_t(pick(0, int32_t(itemStarts.size()) - 1))]; break;
    }
    code->m_code[size_t(p.word)].imop.integer = target;
  }
  return code;
}


// Soups of steps whose jumps go anywhere, each run over a frame with two
// words below it and again, its loops already prepared, with none: every
// instruction run ends as on the handlers.
TEST_F(VantorPreparedLoopAttack, JumpsToAnyWordEndEveryRunAsOnTheHandlers) {
  std::mt19937 random(20261231);
  int32_t failures = 0;
  for (int32_t program = 0; program < 200 && failures < 3; ++program) {
    const int64_t turns = program % 5 == 0 ? 5000 : program % 37;
    LFunctionObj* function = Keep(MakeScriptFunction(m_vm, Soup(random, turns, 1 + program % 12)));
    for (int32_t below : {2, 0}) {
      const std::vector<Outcome> onHandlers = Runs(m_vm, *m_context, &m_quiet, function, 4, below);
      const std::vector<Outcome> inlined = Runs(m_vm, *m_context, nullptr, function, 4, below);
      const std::string differ = Differ(inlined, onHandlers);
      if (!differ.empty()) {
        ++failures;
        ADD_FAILURE() << "program " << program << " below " << below << ": " << differ;
      }
    }
  }
}

// An outer loop over 24 inner loops, each of them prepared: more than a
// thread keeps, so each inner loop's entry finds its place taken by
// another now and then and decodes it again.
TEST_F(VantorPreparedLoopAttack, MoreLoopsThanAThreadKeepsEndAsOnTheHandlers) {
  CodeBuilder b;
  auto outer = b.NewLabel(), done = b.NewLabel();
  b.FncEnter(4);
  b.Bind(outer);
  for (int32_t loop = 0; loop < 24; ++loop) {
    auto body = b.NewLabel(), next = b.NewLabel();
    b.StoreSlotImm(1, kLong, 0);
    b.Bind(body);
    b.PushSlot(2, kLong);
    b.PushInt(loop + 1);
    b.Op2(loop % 2 ? OpIntAdd : OpIntMul, 1, 0, 2);
    b.StoreSlot(2, kLong, 0, 1);
    b.PushSlot(1, kLong);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreSlot(1, kLong, 0, 1);
    b.PushSlot(1, kLong);
    b.PushInt(3 + loop % 4);
    b.Op2(OpIntLess, 1, 0, 2);
    b.JumpNz(0, body, 1);
    b.Bind(next);
  }
  b.PushSlot(0, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(0, kLong, 0, 1);
  b.PushSlot(0, kLong);
  b.PushInt(3000);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, outer, 1);
  b.Bind(done);
  b.PushSlot(2, kLong);
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return();
  LFunctionObj* function = Function(b);
  const std::vector<Outcome> onHandlers = Runs(m_vm, *m_context, &m_quiet, function, 200);
  const std::vector<Outcome> inlined = Runs(m_vm, *m_context, nullptr, function, 200);
  ASSERT_FALSE(inlined.empty());
  EXPECT_EQ(inlined.back().state, LContext::stateFinished);
  EXPECT_EQ(Differ(inlined, onHandlers), "");
}

// Two threads, each with a context of its own over one code, run a
// loop that reads a word below its frame: one over a frame with that
// word, one over a frame where it lies before the stack, by turns and at
// once; each ends as the handlers end it on its frame.
TEST_F(VantorPreparedLoopAttack, TwoThreadsOverOneLoopWithFramesOfTheirOwn) {
  CodeBuilder b;
  auto body = b.NewLabel(), test = b.NewLabel();
  b.FncEnter(2);
  b.Jump(test);
  b.Bind(body);
  b.PushSlot(-5, kLong);
  b.PushSlot(0, kLong);
  b.Op2(OpIntAdd, 1, 0, 2);
  b.StoreSlot(0, kLong, 0, 1);
  b.PushSlot(1, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(1, kLong, 0, 1);
  b.Bind(test);
  b.PushSlot(1, kLong);
  b.PushInt(20000);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, body, 1);
  b.PushSlot(0, kLong);
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return();
  LFunctionObj* function = Function(b);
  const std::vector<Outcome> expected[2] = {Runs(m_vm, *m_context, &m_quiet, function, 8, 0),
                                            Runs(m_vm, *m_context, &m_quiet, function, 8, 1)};
  ASSERT_TRUE(expected[0].back().raised);
  ASSERT_EQ(expected[1].back().rval, 60000u);
  LContext* contexts[2] = {new LContext(m_vm), new LContext(m_vm)};
  for (int32_t round = 0; round < 20; ++round) {
    std::vector<Outcome> got[2];
    auto run = [&](int32_t which) {
      m_vm->SetCurrent();
      // Each thread's frame differs round by round, so a loop one thread
      // prepared over one frame meets the other frame next.
      const int32_t below = (which + round) % 2;
      got[which] = Runs(m_vm, *contexts[which], nullptr, function, 8, below);
    };
    std::thread first(run, 0), second(run, 1);
    first.join();
    second.join();
    for (int32_t which = 0; which < 2; ++which)
      EXPECT_EQ(Differ(got[which], expected[(which + round) % 2]), "") << "round " << round << " thread " << which;
  }
  for (LContext* context : contexts) delete context;
}

// long s = 0; for (long i = 0; i < n; i++) s = s op i;
std::vector<LCodeBuffer::Word> SumWords(LBinaryOperatorRoutine op, int64_t n);
std::shared_ptr<LCodeBuffer> SumWordsCode(LBinaryOperatorRoutine op, int64_t n) {
  std::shared_ptr<LCodeBuffer> code(new LCodeBuffer);
  code->m_code = SumWords(op, n);
  return code;
}
std::vector<LCodeBuffer::Word> SumWords(LBinaryOperatorRoutine op, int64_t n) {
  CodeBuilder b;
  auto body = b.NewLabel();
  b.FncEnter(2);
  b.StoreSlotImm(0, kLong, 1);
  b.Bind(body);
  b.PushSlot(0, kLong);
  b.PushSlot(1, kLong);
  b.Op2(op, 1, 0, 2);
  b.StoreSlot(0, kLong, 0, 1);
  b.PushSlot(1, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(1, kLong, 0, 1);
  b.PushSlot(1, kLong);
  b.PushInt(n);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, body, 1);
  b.PushSlot(0, kLong);
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return();
  return b.Finish()->m_code;
}

// A code buffer whose loop ran prepared, freed, and another made at the
// same address: with the same words, with another operator, with the
// loop's bound changed: each runs as its own words say.
TEST_F(VantorPreparedLoopAttack, ACodeMadeWhereAFreedOneWasRunsItsOwnWords) {
  struct Case {
    const char* name;
    LBinaryOperatorRoutine op;
    int64_t turns;
  };
  const Case cases[] = {
      {"the same words", OpIntAdd, 30000},
      {"another operator", OpIntSub, 30000},
      {"another bound", OpIntAdd, 20000},
  };
  alignas(LCodeBuffer) static unsigned char storage[sizeof(LCodeBuffer)];
  auto made = [&](const std::vector<LCodeBuffer::Word>& words) {
    auto* code = new (storage) LCodeBuffer;
    code->m_code = words;
    // The storage is the test's: the last share only ends the buffer.
    return std::shared_ptr<LCodeBuffer>(code, [](LCodeBuffer* c) { c->~LCodeBuffer(); });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Outcome> expected =
        Runs(m_vm, *m_context, &m_quiet, Keep(MakeScriptFunction(m_vm, SumWordsCode(c.op, c.turns))), 8);
    {
      LPtr<LFunctionObj> first(MakeScriptFunction(m_vm, made(SumWords(OpIntAdd, 30000))));
      Runs(m_vm, *m_context, nullptr, first.Ptr(), 8);
      m_context->m_codeHold.reset();
    }
    LPtr<LFunctionObj> second(MakeScriptFunction(m_vm, made(SumWords(c.op, c.turns))));
    ASSERT_EQ(static_cast<void*>(second->m_code.get()), static_cast<void*>(storage));
    EXPECT_EQ(Differ(Runs(m_vm, *m_context, nullptr, second.Ptr(), 8), expected), "");
    m_context->m_codeHold.reset();
  }
}

// Breaks posted from another thread as fast as it can while a prepared
// loop of three steps sums: each run ends at some jump (or the budget's
// bound), and the sum at the end is whole: no step lost or run twice.
TEST_F(VantorPreparedLoopAttack, BreaksPostedWithoutPauseLoseAndRepeatNoStep) {
  constexpr int64_t kTurns = 400000;
  LFunctionObj* function = Keep(MakeScriptFunction(m_vm, SumWordsCode(OpIntAdd, kTurns)));
  StartOutermost(*m_context, function);
  std::atomic<bool> done{false};
  std::thread poster([&] {
    while (!done.load()) {
      m_context->PostInterrupt(LContext::interruptBreak, nullptr);
      std::this_thread::yield();
    }
  });
  int32_t runs = 0;
  while (m_context->GetState() == LContext::stateRunning && runs < 10000000) {
    m_context->Run(-1);
    ++runs;
  }
  done = true;
  poster.join();
  EXPECT_EQ(m_context->GetState(), LContext::stateFinished);
  // s starts at 1 and adds 0 .. kTurns - 1.
  EXPECT_EQ(m_context->rval.m_slot, uint64_t(1 + kTurns * (kTurns - 1) / 2)) << runs << " runs";
  FreeAll(*m_context);
}

// A native called before the loop grows the running code by a thousand
// words (its words move), replaces them by a copy, or cuts them inside
// the loop: the run goes on over the words as they are now, as the
// handlers do (the cut code raises where its words end).
TEST_F(VantorPreparedLoopAttack, ANativeThatChangesTheRunningCodeLeavesTheRunOnItsWords) {
  using Words = std::vector<LCodeBuffer::Word>;
  struct Case {
    const char* name;
    std::function<void(Words&)> change;
    uint64_t result;
  };
  const Case cases[] = {
      {"grown", [](Words& w) { w.resize(w.size() + 1000, LCodeBuffer::Word{}); }, 300},
      {"replaced by a copy", [](Words& w) { w = Words(w); }, 300},
      {"cut inside the loop", [](Words& w) { w.resize(6); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LFunctionObj* change = Native([&c](LContext& context) { c.change(context.m_pCode->m_code); });
    CodeBuilder b;
    auto body = b.NewLabel();
    b.FncEnter(2);
    b.Call(change);
    b.Bind(body);
    b.PushSlot(0, kLong);
    b.PushInt(3);
    b.Op2(OpIntAdd, 1, 0, 2);
    b.StoreSlot(0, kLong, 0, 1);
    b.PushSlot(1, kLong);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreSlot(1, kLong, 0, 1);
    b.PushSlot(1, kLong);
    b.PushInt(100);
    b.Op2(OpIntLess, 1, 0, 2);
    b.JumpNz(0, body, 1);
    b.PushSlot(0, kLong);
    b.MoveRval(0, kLong, 1);
    b.FncLeave();
    b.Return();
    std::vector<Outcome> results[2];
    for (int32_t handlers = 0; handlers < 2; ++handlers) {
      LFunctionObj* function = Keep(MakeScriptFunction(m_vm, b.Finish()));
      results[handlers] = Runs(m_vm, *m_context, handlers ? &m_quiet : nullptr, function, 4);
      ASSERT_FALSE(results[handlers].empty());
      EXPECT_EQ(results[handlers].back().rval, c.result);
    }
    EXPECT_EQ(Differ(results[0], results[1]), "");
  }
}

// The extended immediate of a context just made: its low half, which
// the operator routines read as their extra operand, is clear, so a step
// increment with no extended immediate set before it adds nothing, on
// both loops.
TEST_F(VantorPreparedLoopAttack, AContextJustMadeHandsTheOperatorsNoExtraOperand) {
  CodeBuilder b;
  b.PushInt(41);
  b.Op1(OpIntStepIncrement, 0, 1);
  b.MoveRval(0, kLong, 1);
  b.Return();
  LFunctionObj* function = Function(b);
  for (LDebugger* debugger : {static_cast<LDebugger*>(nullptr), &m_quiet}) {
    m_vm->SetDebugger(debugger);
    LContext context(m_vm);
    context.m_pfnStep = debugger ? &LContext::StepInstructionsDebug : &LContext::StepInstructions;
    EXPECT_EQ(uint32_t(context.eximm), 0u);
    StartOutermost(context, function);
    EXPECT_EQ(context.Run(-1), LContext::stateFinished);
    EXPECT_EQ(context.rval.m_slot, 41u) << (debugger ? "handlers" : "inline");
    m_vm->SetDebugger(nullptr);
  }
}

}  // namespace vantor_prepared_loop_attack_test
}  // namespace VantorTest
