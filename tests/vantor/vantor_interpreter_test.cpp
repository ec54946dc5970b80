// The interpreter on hand-built code: the run loop, the instructions'
// checks, calls, exceptions through try frames, and interrupts.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "tests/vantor/vantor_recording_compiler.h"
#include "tests/vantor/vantor_test_machine.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"

namespace VantorTest {
namespace vantor_interpreter_test {

// Type code the tests pass when an instruction should move a whole eight-byte word, so that a
// result can be read back unchanged from rval.m_slot.
constexpr uint8_t kLong = typeInt64;

// Base fixture of all the tests here. Its helpers read the one m_context, whose exception, rval
// and stack outlive a run, so a test with several cases has to clear them between cases with
// ClearException and FreeAll.
class VantorInterpreter : public MachineFixture {
 protected:
  // Gives an empty string when no exception is set, so a failed comparison shows the missing
  // exception instead of following a null pointer.
  LString ExceptMessage() {
    LString text;
    if (m_context->except) m_context->except->AsString(text);
    return text;
  }
  // Gives an empty string when there is no exception or it has no class. The tables of cases rely
  // on this: a case expected to succeed is compared with u"".
  LString ExceptClass() {
    LString text;
    if (m_context->except && m_context->except->m_class) text = m_context->except->m_class->m_name;
    return text;
  }
  LStackBuffer& Stack() { return *m_context->m_stack; }
  // Ends whatever runs and empties the stack.
  void FreeAll() {
    // The owned references have to be released while m_chain and the words it links are still
    // intact. Resetting the registers first would lose the start of the chain, and the objects on
    // the stack would leak.
    m_context->ReleaseStackTo(-1);
    LStackBuffer& stack = Stack();
    stack.m_sp = stack.m_fp = stack.m_lp = stack.m_ap = 0;
    // -1 stands for "no try frame", as the tests expect after a normal end. Zero would not do,
    // because it is a stack index like any other.
    stack.m_tp = -1;
    m_context->m_pCode = nullptr;
    m_context->m_ip = -1;
    // An aborted context answers each later Run with stateAborted, so the state is put back by
    // hand before the context can serve another case.
    m_context->m_state = LContext::stateFinished;
  }
};

// Checks that cutting a long loop into runs changes nothing in its result: the sum 1 + ... +
// 1,000,000 is 1,000,000 * 1,000,001 / 2 = 500,000,500,000, which also needs more than 32 bits.
TEST_F(VantorInterpreter, SumLoopBreaksAfterTheInstructionBoundAndIsExact) {
  CodeBuilder b;
  EmitSumOneTo(b, 1000000);
  LFunctionObj* sum = Function(b);
  Start(sum);
  // One instruction run ends after 65,536 instructions (three to enter,
  // then twelve a turn, two of them jumps); Run(-1) goes on.
  m_context->StepInstructions();
  // (65,536 - 3) / 12 gives 5,461 whole turns with one instruction left over, so the first run has
  // made 2 * 5,461 = 10,922 jumps. A change to the code EmitSumOneTo produces changes the 3, the
  // 12 and the 2 here.
  EXPECT_EQ(m_context->m_nJumps, 2 * ((LContext::kInstructionsPerRun - 3) / 12));
  EXPECT_EQ(m_context->GetState(), LContext::stateRunning);
  EXPECT_EQ(m_context->Run(-1), LContext::stateFinished);
  EXPECT_EQ(m_context->rval.m_slot, 500000500000ull);
  EXPECT_EQ(Stack().m_sp, 0);
  EXPECT_EQ(m_context->except, nullptr);
}

// The bound counts every instruction, jump or not: straight code of
// exactly 65,536 instructions ends in one run, one more leaves the last
// one (the return) to the next run.
TEST_F(VantorInterpreter, StraightCodeAtTheInstructionBound) {
  struct Case {
    uint32_t instructions;  // the nops and the return
    bool finishedInOneRun;
  } cases[] = {
      {LContext::kInstructionsPerRun - 1, true},
      {LContext::kInstructionsPerRun, true},
      {LContext::kInstructionsPerRun + 1, false},
  };
  for (const Case& c : cases) {
    CodeBuilder b;
    // The condition i + 1 < instructions leaves room for the return: a case of 65,536 instructions
    // gets 65,535 nops and then the return as its last one.
    for (uint32_t i = 0; i + 1 < c.instructions; i++) b.Nop();
    b.Return();
    LFunctionObj* straight = Function(b);
    Start(straight);
    m_context->StepInstructions();
    // The outermost return leaves the position before the code.
    if (!c.finishedInOneRun) {
      // With 65,537 instructions the nops fill indexes 0 to 65,535 and use up the whole run, so
      // the position rests on index 65,536, the return, which the second step then executes.
      EXPECT_EQ(m_context->m_ip, int32_t(LContext::kInstructionsPerRun)) << c.instructions;
      m_context->StepInstructions();
    }
    EXPECT_LT(m_context->m_ip, 0) << c.instructions;
    EXPECT_EQ(Stack().m_sp, 0) << c.instructions;
    EXPECT_EQ(m_context->except, nullptr) << c.instructions;
    FreeAll();
  }
}

// Zeroing a frame counts against the run like jumps do: a loop entering
// large frames ends its run after a bounded amount of zeroing, not after
// 65,536 frames of it.
TEST_F(VantorInterpreter, LargeFramesInALoopEndTheRunEarly) {
  // Large enough that zeroing one frame is charged as several jumps. The assertions below divide
  // it by kZeroedWordsPerJump, so it has to stay well above that constant to prove anything.
  constexpr int32_t kWords = 4096;
  struct Case {
    const char* what;
    std::function<void(CodeBuilder&)> enter;
    // A function entry leaves two words more than its frame, the saved fp and lp; a plain
    // allocation leaves just its own words.
    int32_t pushed;  // words the entry leaves on the stack
  } cases[] = {
      {"function entry", [](CodeBuilder& b) { b.FncEnter(kWords); }, kWords + 2},
      {"stack allocation", [](CodeBuilder& b) { b.PushAlloc(kWords); }, kWords},
  };
  for (const Case& c : cases) {
    CodeBuilder b;
    auto top = b.NewLabel();
    b.Bind(top);
    c.enter(b);
    // The jump pops exactly what the entry pushed, so each turn starts at the same stack height.
    // Otherwise the loop would keep growing the stack, and the run could end for a reason other
    // than the zeroing charge.
    b.Jump(top, c.pushed);
    LFunctionObj* loop = Function(b);
    Start(loop);
    m_context->StepInstructions();
    EXPECT_EQ(m_context->GetState(), LContext::stateRunning) << c.what;
    // If only the jump instructions counted, the run would stop right at the jump limit. Passing
    // it by more than one shows that the zeroing was added to the same counter in larger portions.
    EXPECT_GT(m_context->m_nJumps, LContext::kJumpsPerRun + 1) << c.what;
    // The overshoot is bounded by the charge of a single frame, because the limit is tested
    // between instructions and one entry can add at most kWords / kZeroedWordsPerJump.
    EXPECT_LE(m_context->m_nJumps, LContext::kJumpsPerRun + kWords / LContext::kZeroedWordsPerJump) << c.what;
    m_context->ReleaseStackTo(0);
    Stack().m_sp = 0;
  }
}

// A loop of many plain instructions and one jump ends its run after a
// bounded number of instructions, not after 65,536 turns of the loop: a
// host stepping a script once a frame gets its frame back.
TEST_F(VantorInterpreter, LongLoopBodiesEndTheRunAfterAnInstructionBound) {
  // With the jump the bodies hold 64, 256 and 4,096 instructions, so a run of 65,536 instructions
  // allows 1,024, 256 and 16 turns. Counting jumps alone would let the longest body run for far
  // longer than the shortest.
  for (int32_t nops : {63, 255, 4095}) {
    CodeBuilder b;
    auto top = b.NewLabel();
    b.Bind(top);
    for (int32_t i = 0; i < nops; i++) b.Nop();
    b.Jump(top);
    LFunctionObj* loop = Function(b);
    Start(loop);
    m_context->StepInstructions();
    EXPECT_EQ(m_context->GetState(), LContext::stateRunning) << nops;
    // Every turn runs nops + 1 instructions, the last one the jump.
    EXPECT_LE(uint64_t(m_context->m_nJumps) * uint64_t(nops + 1), uint64_t(LContext::kInstructionsPerRun)) << nops;
    // The lower bound: one more turn would reach the instruction limit, so the run did not give up
    // early. With 4,095 nops, 16 turns make 16 * 4,096 = 65,536, and both bounds hold.
    EXPECT_GE(uint64_t(m_context->m_nJumps + 1) * uint64_t(nops + 1), uint64_t(LContext::kInstructionsPerRun)) << nops;
    // The next run goes on where this one stopped.
    const uint32_t turns = m_context->m_nJumps;
    m_context->StepInstructions();
    // m_nJumps counts per run and not in total, so the second run is expected to reach about the
    // same number again, not twice the number. One turn of difference is allowed because a run may
    // stop in the middle of the body.
    EXPECT_NEAR(double(m_context->m_nJumps), double(turns), 1.0) << nops;
    FreeAll();
  }
}

// Recursion with a result kept on the caller's stack across a second call. It fails if a call or
// return loses fp, lp or a word of the caller, and the checks at the end make sure that all
// registers are back at their empty values.
TEST_F(VantorInterpreter, RecursiveFibRestoresRegisters) {
  // long fib(long n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
  CodeBuilder b;
  auto recurse = b.NewLabel();
  auto* fib = MakeScriptFunction(m_vm, nullptr, typeInt64, {typeInt64});
  m_functions.emplace_back(fib);
  b.FncEnter(0);
  // Slot -5 counts down from the first frame word: two words for the saved lp and fp, two for the
  // return address, then the argument. The offset would change with the layout of a call, not with
  // the size of the frame.
  b.PushSlot(-5, kLong);  // the argument lies below the return address and fp, lp
  b.PushInt(2);
  // The operands are st(1) and st(0), so the word pushed first is the left side: this computes n <
  // 2. The last number pops both operands before the result is pushed.
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpZ(0, recurse, 1);
  b.PushSlot(-5, kLong);
  b.MoveRval(0, kLong, 1);
  b.FncLeave();
  b.Return(1);
  b.Bind(recurse);
  b.PushSlot(-5, kLong);
  // Decrements the copy just pushed, not the argument in slot -5, which is still needed for n - 2.
  // The changed copy is itself the argument of the next call.
  b.Op1(OpIntDecrement, 0, 0);
  b.Call(fib);
  // The callee's Return(1) has already removed the argument, so the result of fib(n - 1) takes its
  // place and has to survive there until the addition after the second call.
  b.PushRval();
  b.PushSlot(-5, kLong);
  b.PushInt(2);
  b.Op2(OpIntSub, 1, 0, 2);
  b.Call(fib);
  b.PushRval();
  b.Op2(OpIntAdd, 1, 0, 2);
  b.MoveRval(0, kLong, 2);
  b.FncLeave();
  b.Return(1);
  fib->SetCode(0, b.Finish());

  LStackWord arg{};
  arg.integer = 20;
  // The host plays the caller here: the argument goes on the stack before the function starts, and
  // the function's own Return(1) removes it, which is why the stack pointer is expected to be 0
  // afterwards.
  Stack().PushWord(arg);
  EXPECT_EQ(RunFunction(fib), LContext::stateFinished);
  EXPECT_EQ(m_context->rval.m_slot, 6765u);
  EXPECT_EQ(Stack().m_sp, 0);
  EXPECT_EQ(Stack().m_fp, 0);
  EXPECT_EQ(Stack().m_lp, 0);
  EXPECT_EQ(Stack().m_chain, -1);
  EXPECT_EQ(Stack().m_tp, -1);
}

// Operands that point outside the code or the stack have to raise an ordinary exception before
// anything is read or written. All cases expect the same class and message, so a new check in the
// interpreter can be covered by adding a line to the table.
TEST_F(VantorInterpreter, BadOperandsRaiseIndexOutOfBounds) {
  struct Case {
    const char* name;
    void (*emit)(CodeBuilder&);
  };
  const Case cases[] = {
      {"opcode 200", [](CodeBuilder& b) { b.Emit(200); }},
      {"jump to 10^6", [](CodeBuilder& b) { b.JumpTo(1000000); }},
      {"st(5) on two words", [](CodeBuilder& b) { b.PushSt(5); }},
      {"frame slot below the stack", [](CodeBuilder& b) { b.PushSlot(-100, kLong); }},
      {"frame slot above sp", [](CodeBuilder& b) { b.StoreSlotImm(50, kLong, 7); }},
      {"indexed slot from the script", [](CodeBuilder& b) {
         // The index is a run-time value, 1,073,741,824, so it cannot be checked when the code is
         // built. Multiplied by eight bytes a word it also no longer fits in 32 bits, which a
         // check done in too narrow a type would miss.
         b.PushInt(1 << 30);
         b.PushSlotIndexed(0, 0, kLong);
       }},
      {"obj.sync on a slot above sp", [](CodeBuilder& b) { b.ObjSync(50); }},
      {"running off the end", [](CodeBuilder& b) { b.Nop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuilder b;
    c.emit(b);
    // An uncaught exception still ends in stateFinished. The state alone never tells success from
    // failure, so the tests look at m_context->except as well.
    EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
    EXPECT_EQ(ExceptClass(), u"IndexOutOfBoundsException");
    EXPECT_EQ(ExceptMessage(), u"指標が範囲外です");
    m_context->ClearException();
    FreeAll();
  }
}

TEST_F(VantorInterpreter, StackEdgeCases) {
  // pop.free past sp releases every owned reference.
  CodeBuilder b;
  b.PushObj(nullptr);
  // An owned reference takes two words: the object, and above it the index of the previous owned
  // entry, written by PushChain. Two such pairs are pushed so that the release has to follow the
  // link from the upper one to the lower one.
  b.PushNew(m_vm->GetObjectClass());
  b.PushChain();
  b.PushNew(m_vm->GetObjectClass());
  b.PushChain();
  // Asks for far more words than were pushed. The count is expected to stop at the bottom of the
  // stack, with both objects released and m_chain back at -1.
  b.PopFree(100);
  // push ap[imm] past sp pushes 0.
  b.MoveAp(0);
  b.PushArg(3);
  b.MoveRval(0, kLong, 1);
  b.Return();
  EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
  EXPECT_EQ(Stack().m_chain, -1);
  EXPECT_EQ(m_context->rval.m_slot, 0u);
  EXPECT_EQ(m_context->except, nullptr);
}

TEST_F(VantorInterpreter, JumpConditionsTestAllEightBytesAndPopTheExtraCount) {
  CodeBuilder b;
  auto high = b.NewLabel(), zero = b.NewLabel(), bad = b.NewLabel();
  // The low 32 bits of 1 << 40 are all zero, so a jump that tested half the word would take this
  // value for zero and land in the bad branch.
  b.PushInt(int64_t(1) << 40);
  b.JumpNz(0, high, 1);
  b.Jump(bad);
  b.Bind(high);
  for (int i = 0; i < 5; i++) b.PushInt(i + 1);
  b.PushObj(nullptr);  // a null object word
  // The stack holds 1, 2, 3, 4, 5 and the null object. One word for the condition and three extra
  // are popped, which removes the null, 5, 4 and 3, so st(0) is then 2, the expected result.
  b.JumpZ(0, zero, 1, 3);  // pops 1 + 3
  b.Jump(bad);
  b.Bind(zero);
  b.PushSt(0);
  b.MoveRval(0, kLong, 3);
  b.Return();
  b.Bind(bad);
  // Every wrong jump ends here and returns -1, a value the right path cannot produce.
  b.PushInt(-1);
  b.MoveRval(0, kLong, 1);
  b.Return();
  RunFunction(Function(b));
  EXPECT_EQ(m_context->rval.m_slot, 2u);
  EXPECT_EQ(m_context->except, nullptr);
}

TEST_F(VantorInterpreter, ReturnWithEmptyStackEndsTheExecution) {
  CodeBuilder b;
  // Removes the words a return would read its position from. The return then has nowhere to go
  // back to and has to end the execution quietly, with no code, position 0 and no exception.
  b.PopFree(2);
  b.Return();
  EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
  EXPECT_EQ(m_context->m_pCode, nullptr);
  EXPECT_EQ(m_context->m_ip, 0);
  EXPECT_EQ(m_context->except, nullptr);
}

TEST_F(VantorInterpreter, NativeReadsArgumentsAndSetsRval) {
  LFunctionObj* add = Native([](LContext& context) {
    LStackBuffer& stack = *context.m_stack;
    // The factor 10 makes the order of the arguments visible: 4 and 2 give 4 * 10 + 2 = 42, while
    // swapped arguments would give 24.
    context.rval = LValue(typeInt64, uint64_t(stack.WordAt(stack.m_ap).integer * 10 + stack.WordAt(stack.m_ap + 1).integer));
  });
  CodeBuilder b;
  b.PushInt(4);
  b.PushInt(2);
  // Sets ap two words below the top, at the 4, which was pushed first. A native finds its
  // arguments through ap, so this has to come after the pushes and before the call.
  b.MoveAp(2);
  b.Call(add);
  // The native leaves its arguments on the stack, so the calling code removes them.
  b.PopFree(2);
  b.Return();
  RunFunction(Function(b));
  EXPECT_EQ(m_context->rval.m_slot, 42u);
  EXPECT_EQ(Stack().m_sp, 0);
}

// Three runs are needed. The first calls the native and ends without polling, the second polls
// once and gets false, and the third polls again, gets true and goes on to the end of the code.
TEST_F(VantorInterpreter, NativeCallingWaitForEndsTheRunAndWaitsNextRun) {
  std::atomic<int> polls{0};
  LFunctionObj* wait = Native([&](LContext& context) {
    context.WaitFor([&](int64_t) { return ++polls >= 2; });
  });
  CodeBuilder b;
  b.Call(wait);
  b.PushInt(9);
  b.MoveRval(0, kLong, 1);
  b.Return();
  Start(Function(b));
  EXPECT_EQ(m_context->Run(-1), LContext::stateWaiting);
  // The position is already behind the call, so the native is not called a second time when the
  // wait is over.
  EXPECT_EQ(m_context->m_ip, 1);
  EXPECT_EQ(m_context->Run(-1), LContext::stateWaiting);
  EXPECT_EQ(m_context->Run(-1), LContext::stateFinished);
  EXPECT_EQ(m_context->rval.m_slot, 9u);
  EXPECT_EQ(polls.load(), 2);
}

TEST_F(VantorInterpreter, WaitingWithoutWaitFunctionRunsAgain) {
  CodeBuilder b;
  b.PushInt(3);
  b.MoveRval(0, kLong, 1);
  b.Return();
  Start(Function(b));
  // Puts the context into the waiting state with no wait function set. Run has to treat that as
  // nothing to wait for; otherwise such a context could never go on.
  m_context->m_state = LContext::stateWaiting;
  EXPECT_EQ(m_context->Run(-1), LContext::stateFinished);
  EXPECT_EQ(m_context->rval.m_slot, 3u);
}

// An endless loop: jump to itself.
LFunctionObj* Endless(VantorInterpreter*, CodeBuilder& b) {
  auto top = b.NewLabel();
  b.Bind(top);
  b.Nop();
  b.Jump(top);
  return nullptr;
}

TEST_F(VantorInterpreter, RunWithZeroTimeoutReturnsAfterAMillisecond) {
  CodeBuilder b;
  Endless(this, b);
  Start(Function(b));
  const int64_t start = Ticks100ns();
  EXPECT_EQ(m_context->Run(0), LContext::stateRunning);
  // Ticks are 100 nanoseconds, so 10,000 of them make one millisecond. A zero timeout still gives
  // the script that much time, so a host that passes 0 makes progress.
  EXPECT_GE(Ticks100ns() - start, 10000);
}

// A posted interrupt can raise the pending level but not lower it: none does not cancel a break,
// and a break does not replace an abort. A break is used up by the run it ends, while an abort
// stays in force.
TEST_F(VantorInterpreter, InterruptLevelsAndAbort) {
  CodeBuilder b;
  Endless(this, b);
  Start(Function(b));
  m_context->PostInterrupt(LContext::interruptBreak, nullptr);
  m_context->PostInterrupt(LContext::interruptNone, nullptr);
  EXPECT_EQ(m_context->m_interrupt, LContext::interruptBreak);
  EXPECT_EQ(m_context->Run(-1), LContext::stateRunning);
  EXPECT_EQ(m_context->m_interrupt, LContext::interruptNone);
  // Gives rval a value the abort has to remove, so the null object seen below must come from the
  // abort itself.
  m_context->rval = LValue(typeInt64, 5);
  m_context->PostInterrupt(LContext::interruptAbort, nullptr);
  m_context->PostInterrupt(LContext::interruptBreak, nullptr);
  EXPECT_EQ(m_context->Run(-1), LContext::stateAborted);
  EXPECT_TRUE(m_context->rval.IsNullObject());
  EXPECT_EQ(m_context->Run(-1), LContext::stateAborted);
  EXPECT_EQ(m_context->RunToEnd(), LContext::stateAborted);
  FreeAll();
}

TEST_F(VantorInterpreter, AbortFromAnotherThreadStopsAnEndlessLoop) {
  CodeBuilder b;
  Endless(this, b);
  Start(Function(b));
  // Waits until the loop has made a jump, so the abort meets code that is really running and not a
  // context that has yet to start.
  std::thread other([this] {
    while (m_context->m_nJumps == 0) std::this_thread::yield();
    m_context->PostInterrupt(LContext::interruptAbort, nullptr);
  });
  EXPECT_EQ(m_context->Run(-1), LContext::stateAborted);
  // The thread works on m_context, so it has to be finished before the context's stack is cleared.
  other.join();
  FreeAll();
}

TEST_F(VantorInterpreter, RunToEndReturnsWhenAWaitIsAborted) {
  // The wait function never agrees to go on, so without the abort RunToEnd would not return.
  LFunctionObj* wait = Native([](LContext& context) { context.WaitFor([](int64_t) { return false; }); });
  CodeBuilder b;
  b.Call(wait);
  b.Return();
  Start(Function(b));
  EXPECT_EQ(m_context->Run(-1), LContext::stateWaiting);
  // Nothing orders this thread against RunToEnd: the abort may arrive before the waiting starts or
  // during it, and both have to end in stateAborted.
  std::thread other([this] { m_context->PostInterrupt(LContext::interruptAbort, nullptr); });
  EXPECT_EQ(m_context->RunToEnd(), LContext::stateAborted);
  other.join();
  FreeAll();
}

TEST_F(VantorInterpreter, ReleaseStackToLevels) {
  LObject* a = m_vm->GetObjectClass()->NewInstance();
  LObject* c = m_vm->GetObjectClass()->NewInstance();
  CodeBuilder b;
  b.PushObj(nullptr);
  b.Return();
  LStackBuffer& stack = Stack();
  // Builds by hand what pushing an object and then its chain word does. The first object goes to
  // index 0 with the link -1, the second to index 2 with the link 0, and m_chain ends up as 2.
  for (LObject* object : {a, c}) {
    LStackWord word{};
    word.object = object;
    stack.PushWord(word);
    word.bits = uint64_t(int64_t(stack.m_chain));
    stack.PushWord(word);
    stack.m_chain = stack.m_sp - 2;
  }
  // Entries below the given level stay. The topmost one starts at index 2, under level 3, so
  // nothing is released and m_chain keeps its value.
  m_context->ReleaseStackTo(3);
  EXPECT_EQ(stack.m_chain, 2);
  m_context->ReleaseStackTo(-1);
  EXPECT_EQ(stack.m_chain, -1);
  // The released words are expected to be set to null, so that a later pass over the stack cannot
  // drop the same reference twice.
  EXPECT_EQ(stack.m_words[0].object, nullptr);
  EXPECT_EQ(stack.m_words[2].object, nullptr);
  stack.m_sp = 0;
}

// try { <body> } catch { rval = 1 } finally { rval.m_slot += 10 }
TEST_F(VantorInterpreter, DivisionByZeroLandsInCatchWithItsMessage) {
  CodeBuilder b;
  auto handler = b.NewLabel(), fin = b.NewLabel(), after = b.NewLabel();
  // A try frame takes the catch position first and the finally position second, and then TryEnter.
  // Where one of them does not exist, the tests push -1 in its place.
  b.PushLabel(handler);
  b.PushLabel(fin);
  b.TryEnter();
  b.PushInt(1);
  b.PushInt(0);
  b.Op2(OpIntDiv, 1, 0, 2);
  b.PopFree(1);
  // Leaves the protected code by way of the finally block and comes back to the next instruction,
  // so the jump after it decides where the normal path goes on.
  b.Finally();
  b.Jump(after);
  b.Bind(handler);
  b.PushExcept();
  b.MoveRval(0, typeObject, 1);
  b.Finally();
  b.Jump(after);
  b.Bind(fin);
  b.FinallyRet();
  b.Bind(after);
  b.Return();
  EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
  ASSERT_FALSE(m_context->rval.IsNullObject());
  LString text;
  m_context->rval.m_object->AsString(text);
  EXPECT_EQ(text, u"ゼロで除算しています");
  EXPECT_EQ(m_context->rval.m_object->m_class->m_name, u"ArithmeticException");
  EXPECT_EQ(Stack().m_tp, -1);
  EXPECT_EQ(Stack().m_sp, 0);
  // rval itself holds a reference to the exception object, so clearing the context's exception
  // alone would not let go of it.
  m_context->rval = LValue();
  m_context->ClearException();
}

TEST_F(VantorInterpreter, FinallyRunsAtTheThrowAndPropagatesOutward) {
  // outer try/catch { inner try/finally { throw } }; the finally's return
  // position is the throwing instruction; finally.ret continues outward.
  LObject* thrown = new LExceptionObj(m_vm->GetExceptionClass(), u"boom");
  CodeBuilder b;
  auto outerCatch = b.NewLabel(), innerFinally = b.NewLabel(), done = b.NewLabel();
  b.PushLabel(outerCatch);
  b.PushInt(-1);
  b.TryEnter();
  b.PushInt(-1);
  b.PushLabel(innerFinally);
  b.TryEnter();
  b.PushObj(thrown);
  // Remembers the index of the throw. The interpreter has already moved past an instruction when
  // it executes it, so the position recorded in the exception is expected to be one higher.
  const int32_t throwAt = b.Here();
  b.Throw();
  b.Jump(done);
  b.Bind(innerFinally);
  b.PushSt(1);  // the finally save area's return index is st(1)
  // Overwrites rval inside the finally block on purpose. FinallyRet has to put back the value from
  // before the block, a null object, which is checked near the end.
  b.MoveRval(0, kLong, 1);
  b.FinallyRet();
  b.Jump(done);
  b.Bind(outerCatch);
  // The catch leaves its frame without clearing the exception, so m_context->except still holds
  // "boom" after the run and can be examined.
  b.TryLeave();
  b.Bind(done);
  b.Return();
  EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
  EXPECT_EQ(Stack().m_sp, 0);
  ASSERT_NE(m_context->except, nullptr);
  EXPECT_EQ(ExceptMessage(), u"boom");
  auto* caught = static_cast<LExceptionObj*>(m_context->except);
  EXPECT_EQ(caught->m_thrownPosition, uint32_t(throwAt + 1));
  EXPECT_EQ(caught->m_thrownCode.lock().get(), m_functions.back()->m_code.get());
  EXPECT_EQ(caught->m_thrownCode.lock()->Begin()[throwAt].code, 8);
  // The exception does not keep the code alive: once its function is gone
  // the reference reads as none.
  m_functions.clear();
  EXPECT_TRUE(caught->m_thrownCode.expired());
  // rval was saved over the finally and restored by finally.ret.
  EXPECT_TRUE(m_context->rval.IsNullObject());
  m_context->ClearException();
  LPtr<LObject>::Release(thrown);
}

// A frame whose handler is already running still owes its finally block. The counter has to be
// exactly 1: 0 would mean that the second throw skipped the block, and 2 that the first throw had
// already run it.
TEST_F(VantorInterpreter, CatchThatThrowsAgainStillRunsItsFinally) {
  LObject* thrown = new LExceptionObj(m_vm->GetExceptionClass(), u"again");
  std::atomic<int> finallies{0};
  LFunctionObj* count = Native([&](LContext&) { finallies++; });
  CodeBuilder b;
  auto handler = b.NewLabel(), fin = b.NewLabel();
  b.PushLabel(handler);
  b.PushLabel(fin);
  b.TryEnter();
  b.PushObj(thrown);
  b.Throw();
  b.Bind(handler);
  b.PushObj(thrown);
  b.Throw();
  b.Bind(fin);
  b.Call(count);
  // Continues with the exception the handler threw. As no outer frame exists, it ends the
  // execution and is left in the context.
  b.FinallyRet();
  b.Return();
  EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
  EXPECT_EQ(finallies.load(), 1);
  EXPECT_EQ(ExceptMessage(), u"again");
  EXPECT_EQ(Stack().m_tp, -1);
  m_context->ClearException();
  LPtr<LObject>::Release(thrown);
}

// While a finally block runs, the pending exception is kept in a save area. A throw out of the
// block replaces that exception, and the saved one still has to be released when its part of the
// stack goes away.
TEST_F(VantorInterpreter, ThrowInsideFinallyReleasesTheSavedException) {
  // try { throw a } finally { throw b }: a, saved over the finally, dies.
  LObject* first = new LExceptionObj(m_vm->GetExceptionClass(), u"first");
  LObject* second = new LExceptionObj(m_vm->GetExceptionClass(), u"second");
  CodeBuilder b;
  auto fin = b.NewLabel();
  b.PushInt(-1);
  b.PushLabel(fin);
  b.TryEnter();
  b.PushObj(first);
  b.Throw();
  b.Bind(fin);
  b.PushObj(second);
  b.Throw();
  b.Return();
  EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
  EXPECT_EQ(ExceptMessage(), u"second");
  m_context->ClearException();
  // Without handler the stack stays; releasing it releases the save area.
  FreeAll();
  EXPECT_TRUE(m_context->m_finallySaves.empty());
  LPtr<LObject>::Release(first);
  LPtr<LObject>::Release(second);
}

TEST_F(VantorInterpreter, FinallyIgnoresForgedWordsInItsSaveArea) {
  // The finally block overwrites the saved exception, value and type code
  // with forged words; finally.ret still rethrows the real exception and
  // restores the real value, releasing nothing it did not hold.
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave);
    CodeBuilder b;
    auto finally = b.NewLabel();
    b.PushImm(CodeBuilder::kNone);
    b.PushLabel(finally);
    b.TryEnter();
    // Asks for a word far above the stack to raise an exception from an instruction, so no
    // exception object of the test's own takes part in the reference counting.
    b.PushSt(99);  // IndexOutOfBoundsException
    b.Bind(finally);
    // What finally.ret restores comes from m_finallySaves and not from these stack words. If the
    // words were used, the interpreter would treat made-up numbers as object addresses and release
    // them.
    b.StoreSlotImm(7, kLong, 0x00FFFFFFFFFFFFFFull);
    b.StoreSlotImm(8, kLong, 0x00FFFFFFFFFFFFF8ull);
    b.StoreSlotImm(9, kLong, typeObject);
    if (leave) {
      b.FinallyLeave();
    } else {
      b.FinallyRet();
    }
    // Reached only when the exception was dropped by FinallyLeave. The result thus tells the two
    // ways apart: 0 if the code went on, or the 5 set before the run if the exception was thrown
    // on.
    b.PushInt(0);
    b.MoveRval(0, kLong, 1);
    b.Return();
    m_context->rval = LValue(typeInt64, 5);
    RunFunction(Function(b));
    if (leave) {
      EXPECT_EQ(m_context->except, nullptr);
      EXPECT_EQ(m_context->rval.m_slot, 0u);
    } else {
      EXPECT_EQ(ExceptClass(), u"IndexOutOfBoundsException");
      EXPECT_EQ(m_context->rval.m_slot, 5u);
    }
    EXPECT_TRUE(m_context->m_finallySaves.empty());
    m_context->ClearException();
    FreeAll();
  }
}

// Throwing null still unwinds through the finally block like any throw, but there is no object to
// report at the end. An empty m_context->except after a run therefore does not prove that nothing
// was thrown.
TEST_F(VantorInterpreter, ThrowNullEndsWithNullExcept) {
  CodeBuilder b;
  auto fin = b.NewLabel();
  b.PushInt(-1);
  b.PushLabel(fin);
  b.TryEnter();
  b.PushObj(nullptr);
  b.Throw();
  b.Bind(fin);
  b.FinallyRet();
  b.Return();
  EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_EQ(Stack().m_tp, -1);
}

TEST_F(VantorInterpreter, NativeThrowingWhileWaitingLandsInCatch) {
  LFunctionObj* wait = Native([](LContext& context) {
    context.WaitFor([](int64_t) { return false; });
    // The native has asked for a wait and then throws. The exception has to win: if the context
    // went on waiting, the wait function would return false forever and the handler would never
    // run.
    context.ThrowRuntimeError(4);
  });
  CodeBuilder b;
  auto handler = b.NewLabel();
  b.PushLabel(handler);
  b.PushInt(-1);
  b.TryEnter();
  b.Call(wait);
  b.Return();
  b.Bind(handler);
  b.PushInt(77);
  b.MoveRval(0, kLong, 1);
  b.TryLeave();
  b.PopFree(2);
  b.Return();
  EXPECT_EQ(RunFunction(Function(b)), LContext::stateFinished);
  EXPECT_EQ(m_context->rval.m_slot, 77u);
  EXPECT_EQ(ExceptClass(), u"IndexOutOfBoundsException");
  m_context->ClearException();
}

TEST_F(VantorInterpreter, InterruptThrowLandsInCatch) {
  CodeBuilder b;
  auto handler = b.NewLabel(), top = b.NewLabel();
  b.PushLabel(handler);
  b.PushInt(-1);
  b.TryEnter();
  b.Bind(top);
  b.Jump(top);
  b.Bind(handler);
  b.PushInt(5);
  b.MoveRval(0, kLong, 1);
  b.TryLeave();
  b.PopFree(2);
  b.Return();
  Start(Function(b));
  // Runs far enough to enter the try frame, which the check of m_tp confirms. An interrupt posted
  // before that would find no handler and end the script.
  m_context->StepInstructions();
  ASSERT_EQ(Stack().m_tp, 2);
  LObject* exception = m_context->NewRuntimeException(7);
  m_context->PostInterrupt(LContext::interruptThrow, exception);
  // The test gives up its reference right after posting, so the context needs its own until the
  // exception is delivered.
  LPtr<LObject>::Release(exception);
  EXPECT_EQ(m_context->Run(-1), LContext::stateFinished);
  EXPECT_EQ(m_context->rval.m_slot, 5u);
  EXPECT_EQ(ExceptClass(), u"ClassCastException");
  m_context->ClearException();
}

// Without a current context the error goes to the compiler's reports, but just when the text is
// the very pointer GetMessageText returned. The copy has the same characters at another address
// and is not reported, so callers must not copy the message first.
TEST_F(VantorInterpreter, ThrowExceptionOnCurrentWithoutContext) {
  RecordingCompiler compiler;
  LContext::SetCurrent(nullptr);
  LString copy = LCompiler::GetMessageText(1);
  LContext::ThrowExceptionOnCurrent(copy.c_str(), u"NullPointerException");
  EXPECT_TRUE(compiler.m_reports.empty());
  LContext::ThrowExceptionOnCurrent(LCompiler::GetMessageText(1), u"NullPointerException");
  EXPECT_EQ(compiler.Codes(), std::vector<int32_t>{1});
}

TEST_F(VantorInterpreter, DestroyingTheCurrentContextClearsIt) {
  // A context of its own, so it can be deleted inside the test. Deleting the current one has to
  // reset the current pointer, or GetCurrent would go on returning freed memory.
  auto* context = new LContext(m_vm);
  context->SetCurrent();
  EXPECT_EQ(LContext::GetCurrent(), context);
  delete context;
  EXPECT_EQ(LContext::GetCurrent(), nullptr);
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_test {

// Tests SyncCallFunction, which runs a function to its end inside the current context, from the
// host or from a native, and hands back its value and exception instead of leaving them in the
// context.
class VantorCalls : public VantorInterpreter {};

TEST_F(VantorCalls, NullFunctionGivesNullPointerAndRunsNothing) {
  LContext::CallResult result = m_context->SyncCallFunction(nullptr);
  ASSERT_TRUE(result.exception);
  EXPECT_EQ(result.exception->m_class->m_name, u"NullPointerException");
  EXPECT_TRUE(result.value.IsNullObject());
  EXPECT_EQ(Stack().m_sp, 0);
  EXPECT_EQ(m_context->GetState(), LContext::stateFinished);
}

TEST_F(VantorCalls, NativeEndsInTheFirstSliceWithItsRval) {
  LFunctionObj* twice = Native([](LContext& context) {
    LStackBuffer& stack = *context.m_stack;
    context.rval = LValue(typeInt64, uint64_t(stack.WordAt(stack.m_ap).integer * 2));
  });
  const LValue argument(typeInt64, 21);
  LContext::CallResult result = m_context->SyncCallFunction(twice, &argument, 1);
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(result.value.m_slot, 42u);
  EXPECT_EQ(Stack().m_sp, 0);
}

// A call made while other work is on the stack has to leave that work as it was. The registers get
// values that differ from their empty state, so a call that reset them instead of restoring them
// would be noticed.
TEST_F(VantorCalls, ScriptThroughSyncCallRestoresTheOuterRegisters) {
  CodeBuilder b;
  EmitSumOneTo(b, 1000);
  LFunctionObj* sum = Function(b);
  // An outer state to be kept: two words with an owned reference.
  LStackBuffer& stack = Stack();
  LStackWord word{};
  word.object = m_vm->GetObjectClass()->NewInstance();
  stack.PushWord(word);
  // The link word of the owned reference: -1 says that no further entry lies below it.
  word.bits = uint64_t(int64_t(-1));
  stack.PushWord(word);
  stack.m_chain = 0;
  stack.m_fp = 1;
  stack.m_lp = 2;
  m_context->rval = LValue(typeInt64, 99);
  LContext::CallResult result = m_context->SyncCallFunction(sum);
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(result.value.m_slot, 500500u);
  EXPECT_EQ(stack.m_sp, 2);
  EXPECT_EQ(stack.m_chain, 0);
  EXPECT_EQ(stack.m_fp, 1);
  EXPECT_EQ(stack.m_lp, 2);
  EXPECT_EQ(m_context->rval.m_slot, 99u);
  EXPECT_EQ(m_context->GetState(), LContext::stateFinished);
  FreeAll();
}

TEST_F(VantorCalls, UncaughtExceptionComesBackAndTheOuterGoesOn) {
  CodeBuilder inner;
  inner.PushInt(1);
  inner.PushInt(0);
  inner.Op2(OpIntMod, 1, 0, 2);
  inner.Return();
  LFunctionObj* failing = Function(inner);
  // Declared outside the native so that the result, and with it the exception, can still be
  // examined after the outer run has ended.
  LContext::CallResult seen;
  LFunctionObj* caller = Native([&](LContext& context) { seen = context.SyncCallFunction(failing); });
  CodeBuilder outer;
  outer.Call(caller);
  outer.PushInt(8);
  outer.MoveRval(0, kLong, 1);
  outer.Return();
  EXPECT_EQ(RunFunction(Function(outer)), LContext::stateFinished);
  ASSERT_TRUE(seen.exception);
  EXPECT_EQ(seen.exception->m_class->m_name, u"ArithmeticException");
  EXPECT_EQ(m_context->rval.m_slot, 8u);
  // The exception belongs to the result of the inner call. Were it left in the context as well,
  // the outer code would fail although its own instructions raised nothing.
  EXPECT_EQ(m_context->except, nullptr);
}

TEST_F(VantorCalls, AbortedInnerCallAbortsTheOuter) {
  LFunctionObj* abort = Native([](LContext& context) { context.PostInterrupt(LContext::interruptAbort, nullptr); });
  CodeBuilder inner;
  inner.Call(abort);
  inner.Return();
  LFunctionObj* aborting = Function(inner);
  // The native ignores the result of the inner call. The abort has to reach the outer code all the
  // same, so the instructions that set rval to 8 must not run.
  LFunctionObj* caller = Native([&](LContext& context) { context.SyncCallFunction(aborting); });
  CodeBuilder outer;
  outer.Call(caller);
  outer.PushInt(8);
  outer.MoveRval(0, kLong, 1);
  outer.Return();
  EXPECT_EQ(RunFunction(Function(outer)), LContext::stateAborted);
  EXPECT_TRUE(m_context->rval.IsNullObject());
  FreeAll();
}

TEST_F(VantorCalls, MethodWithoutArgumentsPushesEveryDefaultAndClonesDie) {
  std::vector<int64_t> seen;
  LFunctionObj* method = Native([&](LContext& context) {
    LStackBuffer& stack = *context.m_stack;
    for (int32_t i = stack.m_ap; i < stack.m_sp; i++) seen.push_back(stack.m_words[i].integer);
    LObject* clone = stack.m_words[stack.m_sp - 1].object;
    // Records just whether the object was there. The entry before it holds the bits of its
    // address, which differ from run to run, so the checks below leave out seen[1].
    seen.push_back(clone != nullptr);
  });
  // Works on a copy of the prototype, because it is held by shared pointer and a change in place
  // would reach its other holders too.
  auto prototype = std::make_shared<LPrototype>(*method->m_prototype);
  prototype->m_ownerClass = m_vm->GetObjectClass();
  prototype->m_arguments.push_back(LValue(typeInt64, 5));
  prototype->m_arguments.push_back(LValue(m_vm->GetObjectClass()->NewInstance()));
  method->m_prototype = prototype;
  m_context->SyncCallFunction(method);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], 5);
  EXPECT_EQ(seen[2], 1);
  EXPECT_EQ(Stack().m_sp, 0);
}

TEST_F(VantorCalls, NestedNativeScriptNative) {
  LFunctionObj* leaf = Native([](LContext& context) { context.rval = LValue(typeInt64, 3); });
  CodeBuilder middle;
  middle.Call(leaf);
  middle.PushRval();
  middle.PushInt(4);
  middle.Op2(OpIntMul, 1, 0, 2);
  middle.MoveRval(0, kLong, 1);
  middle.Return();
  LFunctionObj* script = Function(middle);
  LFunctionObj* top = Native([&](LContext& context) {
    LContext::CallResult result = context.SyncCallFunction(script);
    context.rval = LValue(typeInt64, result.value.m_slot + 100);
  });
  // The leaf gives 3, the script multiplies it by 4 and the outer native adds 100, so 112 shows
  // that each level received the result of the one below.
  LContext::CallResult result = m_context->SyncCallFunction(top);
  EXPECT_EQ(result.value.m_slot, 112u);
  EXPECT_EQ(Stack().m_sp, 0);
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_test {

// Fixture for reading and writing memory through Pointer objects and through raw addresses. The
// code under test embeds the objects' addresses as plain numbers, which hold no reference, so the
// fixture itself has to keep the objects alive.
class VantorTypedMemory : public VantorInterpreter {
 protected:
  // A Pointer over a fresh buffer of bytes bytes.
  LObject* NewPointer(std::vector<uint8_t> bytes) {
    auto buffer = std::make_shared<LArrayBufStorage>(bytes.size());
    std::memcpy(buffer->data(), bytes.data(), bytes.size());
    auto* pointer = new LPointerObj(m_vm->GetPointerClass());
    pointer->SetPointer(buffer, 0, uint32_t(bytes.size()));
    // Takes over the reference from new. The caller gets a borrowed pointer that stays valid until
    // TearDown.
    m_kept.emplace_back(pointer);
    return pointer;
  }
  void TearDown() override {
    // Releases the objects before the base fixture cleans up. Left to the destructor of the
    // member, they would be released only after TearDown had finished.
    m_kept.clear();
    VantorInterpreter::TearDown();
  }
  // Runs code that leaves its result in rval as a long.
  uint64_t RunLong(CodeBuilder& b) {
    RunFunction(Function(b));
    return m_context->rval.m_slot;
  }
  std::vector<LPtr<LObject>> m_kept;
};

TEST_F(VantorTypedMemory, SlotFormsRoundTrip) {
  CodeBuilder b;
  b.FncEnter(1);
  b.PushImm(std::bit_cast<uint64_t>(0.1));
  b.StoreSlot(0, typeFloat, 0, 1);
  b.PushSlot(0, typeFloat);
  b.MoveRval(0, typeDouble, 1);
  b.FncLeave();
  b.Return();
  RunFunction(Function(b));
  // Storing through a float slot rounds 0.1 to float precision and loading widens it again, so the
  // result equals double(0.1f) and not 0.1. Getting 0.1 back would mean that the slot had kept all
  // eight bytes.
  EXPECT_EQ(std::bit_cast<double>(m_context->rval.m_slot), double(0.1f));
}

TEST_F(VantorTypedMemory, LoadsExtendBySignedness) {
  LObject* pointer = NewPointer({0x80, 0, 0, 0, 0, 0, 0, 0});
  // The same byte 0x80 has to become -128 when loaded as signed and 128 as unsigned, each extended
  // to the full word that rval then takes.
  for (auto [type, expected] : {std::pair<uint8_t, int64_t>{typeInt8, -128}, {typeUint8, 128}}) {
    CodeBuilder b;
    b.PushObj(nullptr);
    // Code 27 pushes its immediate operand, so the address of the Pointer goes on the stack as a
    // bare word with no reference behind it.
    b.Emit(27, 0, 0, 0, 0, uint64_t(reinterpret_cast<uintptr_t>(pointer)));
    b.PushLoad(0, 0, type);
    b.MoveRval(0, kLong, 3);
    b.Return();
    EXPECT_EQ(int64_t(RunLong(b)), expected);
    EXPECT_EQ(m_context->except, nullptr);
  }
}

TEST_F(VantorTypedMemory, BoundsAndNullAndObjectCodes) {
  LObject* pointer = NewPointer(std::vector<uint8_t>(16, 1));
  const uint64_t word = uint64_t(reinterpret_cast<uintptr_t>(pointer));
  struct Case {
    const char* name;
    int32_t offset;
    uint8_t type;
    bool store;
    const char16_t* raised;  // null: succeeds
  };
  // The buffer has 16 bytes. An access is allowed while offset plus size does not exceed that: 8 +
  // 8 = 16 passes, while 9 + 8 and 13 + 4 both give 17 and raise. Object references cannot be read
  // from or written to plain bytes at any offset.
  const Case cases[] = {
      {"8 bytes ending at the end", 8, kLong, false, nullptr},
      {"8 bytes one past the end", 9, kLong, false, u"PointerOutOfBoundsException"},
      {"negative offset", -1, typeInt8, false, u"PointerOutOfBoundsException"},
      {"store past the end", 13, typeInt32, true, u"PointerOutOfBoundsException"},
      {"object code load", 0, typeObject, false, u"ClassCastException"},
      {"object code store", 0, typeObject, true, u"ClassCastException"},
      {"unknown type code", 0, 40, false, u"IndexOutOfBoundsException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuilder b;
    // The value for the storing cases, found at st(1) below the pointer. The loading cases leave
    // it alone.
    b.PushInt(7);
    b.PushImm(word);
    if (c.store)
      b.StoreThrough(0, c.offset, c.type, 1);
    else
      b.PushLoad(0, c.offset, c.type);
    b.PopFree(10);
    b.Return();
    RunFunction(Function(b));
    EXPECT_EQ(ExceptClass(), c.raised ? c.raised : u"");
    m_context->ClearException();
    FreeAll();
  }
  // push.faddr on null: op3 0 pushes a null address, op3 4 raises.
  for (uint8_t alignment : {0, 4}) {
    CodeBuilder b;
    b.PushObj(nullptr);
    b.PushFieldAddr(0, 0, 4, alignment);
    b.MoveRval(0, kLong, 2);
    b.Return();
    // Set to 5 so that the 0 expected for alignment 0 must come from the pushed null address and
    // not from an earlier run.
    m_context->rval = LValue(typeInt64, 5);
    RunFunction(Function(b));
    if (alignment == 0) {
      EXPECT_EQ(m_context->rval.m_slot, 0u);
      EXPECT_EQ(m_context->except, nullptr);
    } else {
      EXPECT_EQ(ExceptClass(), u"NullPointerException");
    }
    m_context->ClearException();
    FreeAll();
  }
}

TEST_F(VantorTypedMemory, RawAccessesOnlyInsideVerifiedRanges) {
  // Each case fetches the address of 4 bytes at offset 4 of an 8-byte
  // buffer {1..8} with push.faddr, optionally spoils it, then reads or
  // writes raw through the address word.
  struct Case {
    const char* name;
    std::function<void(CodeBuilder&, LPointerObj*)> access;  // st(0) is the fetched address
    const char16_t* raised;                                   // null: succeeds
    uint64_t rval;                                            // read result, or the stored byte at 4
  };
  const Case cases[] = {
      {"load inside", [](CodeBuilder& b, LPointerObj*) { b.PushLoadRaw(0, 0, typeInt32); },
       nullptr, 0x08070605},
      {"last byte", [](CodeBuilder& b, LPointerObj*) { b.PushLoadRaw(0, 3, typeUint8); }, nullptr, 8},
      {"4 bytes at +4", [](CodeBuilder& b, LPointerObj*) { b.PushLoadRaw(0, 4, typeInt32); },
       u"PointerOutOfBoundsException", 0},
      {"8 bytes from a 4-byte range", [](CodeBuilder& b, LPointerObj*) { b.PushLoadRaw(0, 0, kLong); },
       u"PointerOutOfBoundsException", 0},
      {"negative displacement", [](CodeBuilder& b, LPointerObj*) { b.PushLoadRaw(0, -1, typeUint8); },
       u"PointerOutOfBoundsException", 0},
      {"address made by arithmetic",
       [](CodeBuilder& b, LPointerObj* p) {
         // Byte 5 of the buffer lies inside the fetched range of bytes 4 to 7, yet it is refused:
         // an address word has to be one that was fetched, and distances from it belong in the
         // instruction's displacement.
         b.PushImm(uint64_t(reinterpret_cast<uintptr_t>(p->m_data + 5)));
         b.PushLoadRaw(0, 0, typeUint8);
       },
       u"PointerOutOfBoundsException", 0},
      {"buffer replaced by alloc",
       [](CodeBuilder& b, LPointerObj* p) {
         // Gives the Pointer a new buffer while the old address is still on the stack. The
         // recorded range has to end with the old buffer, or the load would read memory that may
         // already be freed.
         b.PushImm(uint64_t(reinterpret_cast<uintptr_t>(p)));
         b.PushInt(8);
         b.Alloc(1, 0);
         b.PopFree(2);
         b.PushLoadRaw(0, 0, typeInt32);
       },
       u"PointerOutOfBoundsException", 0},
      {"object code", [](CodeBuilder& b, LPointerObj*) { b.PushLoadRaw(0, 0, typeObject); },
       u"ClassCastException", 0},
      {"null address",
       [](CodeBuilder& b, LPointerObj*) {
         b.PushInt(0);
         b.PushLoadRaw(0, 0, typeInt32);
       },
       u"NullPointerException", 0},
      {"store inside",
       [](CodeBuilder& b, LPointerObj*) {
         b.PushInt(0x7F);
         // Writes 0x7F over the second byte of the range, the 6. The bytes 05 7F 07 08 read back
         // as a little-endian number are 0x08077F05.
         b.StoreRaw(1, 1, typeUint8, 0);
         b.PushLoadRaw(1, 0, typeInt32);
       },
       nullptr, 0x08077F05},
      {"store past the range",
       [](CodeBuilder& b, LPointerObj*) {
         b.PushInt(0x7F);
         // Two bytes at displacement 3 would end at 5, one past the four-byte range, so not even
         // the first byte may be written.
         b.StoreRaw(1, 3, typeInt16, 0);
         b.PushInt(0);
       },
       u"PointerOutOfBoundsException", 0},
      {"through a frame slot",
       [](CodeBuilder& b, LPointerObj*) {
         b.StoreSlot(0, kLong, 0);
         b.PushInt(0x11);
         b.StoreRawFrame(0, 0, typeUint8, 0);
         b.PushLoadRawFrame(0, 0, typeInt32);
       },
       nullptr, 0x08070611},
      {"forged in a frame slot",
       [](CodeBuilder& b, LPointerObj* p) {
         b.StoreSlotImm(0, kLong, uint64_t(reinterpret_cast<uintptr_t>(p->m_data)));
         b.PushInt(0x11);
         b.StoreRawFrame(0, 0, typeUint8, 0);
       },
       u"PointerOutOfBoundsException", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* pointer = static_cast<LPointerObj*>(NewPointer({1, 2, 3, 4, 5, 6, 7, 8}));
    CodeBuilder b;
    b.FncEnter(1);
    b.PushImm(uint64_t(reinterpret_cast<uintptr_t>(pointer)));
    // Fetches four bytes at offset 4, the values 5 to 8. This is the step that records the range;
    // each case then starts with the address at st(0).
    b.PushFieldAddr(0, 4, 4, 0);
    c.access(b, pointer);
    b.MoveRval(0, kLong);
    b.FncLeave();
    b.Return();
    m_context->rval = LValue(typeInt64, 0);
    RunFunction(Function(b));
    EXPECT_EQ(ExceptClass(), c.raised ? c.raised : u"");
    if (!c.raised) {
      EXPECT_EQ(m_context->rval.m_slot, c.rval);
    }
    m_context->ClearException();
    FreeAll();
  }
}

// Records of fetched addresses are limited in number. A long-running script therefore cannot make
// them grow without end, but an address fetched long ago may stop working and has to be fetched
// again.
TEST_F(VantorTypedMemory, ManyFetchedAddressesKeepTheNewestUsable) {
  // More fetches than a context records: the oldest are forgotten, the
  // newest still work, and the records stay bounded.
  auto* pointer = static_cast<LPointerObj*>(NewPointer(std::vector<uint8_t>(6000, 0)));
  pointer->m_data[5999] = 0x5A;
  CodeBuilder b;
  b.PushImm(uint64_t(reinterpret_cast<uintptr_t>(pointer)));
  for (int32_t offset = 0; offset < 6000; offset++) {
    b.PushFieldAddr(0, offset, 1, 0);
    // Drops each address but the last, so the stack stays flat and the one for offset 5,999, where
    // 0x5A was placed, is left for the load.
    if (offset < 5999) b.PopFree(1);
  }
  b.PushLoadRaw(0, 0, typeUint8);
  b.MoveRval(0, kLong, 3);
  b.Return();
  EXPECT_EQ(RunLong(b), 0x5Au);
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_LE(m_context->m_verified.size(), LContext::kMaxVerifiedRanges);
  FreeAll();
}

// An address into the stack is valid as long as the stack's memory stays where it is. Growing it
// moves the words elsewhere, so the saved address must be refused and not read from the old place.
TEST_F(VantorTypedMemory, RawAddressIntoTheStackGoesStaleWhenItGrows) {
  for (const bool grow : {false, true}) {
    SCOPED_TRACE(grow);
    CodeBuilder b;
    b.FncEnter(2);
    b.StoreSlotImm(0, kLong, 4321);
    b.PushStackPtr(0, 8);
    b.PushChain();
    // st(1) is the pointer object, since its chain word lies on top of it. The fetched address is
    // then kept in slot 1, where it can be reached however many words are pushed later.
    b.PushFieldAddr(1, 0, 8, 0);
    b.StoreSlot(1, kLong, 0, 1);
    // One word fits into the stack as it is, while 10,000 words force it to grow. The rest of the
    // code is the same in both cases, so a different outcome can only come from the growth.
    b.PushAlloc(grow ? 10000 : 1);
    b.PushLoadRawFrame(1, 0, kLong);
    b.MoveRval(0, kLong, 1);
    b.PopFree(grow ? 10000 : 1);
    b.PopFree(2);
    b.FncLeave();
    b.Return();
    m_context->rval = LValue(typeInt64, 0);
    const uint64_t value = RunLong(b);
    if (grow) {
      EXPECT_EQ(ExceptClass(), u"PointerOutOfBoundsException");
    } else {
      EXPECT_EQ(value, 4321u);
      EXPECT_EQ(m_context->except, nullptr);
    }
    m_context->ClearException();
    FreeAll();
  }
}

// The code merely fetches two addresses. The ranges it records, four bytes of the source and four
// bytes at offset 2 of the target, outlast the run, and the copy function is then called directly
// from the host.
TEST_F(VantorTypedMemory, RawStructureCopyNeedsTwoVerifiedRanges) {
  auto* from = static_cast<LPointerObj*>(NewPointer({1, 2, 3, 4}));
  auto* to = static_cast<LPointerObj*>(NewPointer({9, 9, 9, 9, 9, 9}));
  CodeBuilder b;
  b.PushImm(uint64_t(reinterpret_cast<uintptr_t>(from)));
  b.PushFieldAddr(0, 0, 4, 0);
  b.PushImm(uint64_t(reinterpret_cast<uintptr_t>(to)));
  b.PushFieldAddr(0, 2, 4, 0);
  b.PopFree(4);
  b.Return();
  RunFunction(Function(b));
  ASSERT_EQ(m_context->except, nullptr);
  // OpCopyStructureRaw takes no context as argument, so it has to find the recorded ranges, and
  // the place for its exception, through the current one.
  m_context->SetCurrent();
  const auto word = [](const uint8_t* address) { return uint64_t(reinterpret_cast<uintptr_t>(address)); };
  struct Case {
    const char* name;
    uint64_t target, source;
    int64_t bytes;
    bool copies;
  };
  const Case cases[] = {
      {"too long for the target", word(to->m_data + 2), word(from->m_data), 5, false},
      {"unverified source", word(to->m_data + 2), word(from->m_data + 1), 2, false},
      {"unverified target", word(to->m_data), word(from->m_data), 2, false},
      {"both verified", word(to->m_data + 2), word(from->m_data), 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(to->m_data, 9, 6);
    OpCopyStructureRaw(c.target, c.source, c.bytes);
    // A refused copy must not have written any byte, so the target still holds six nines. The
    // allowed one changes just the bytes from offset 2 on.
    EXPECT_EQ((std::vector<uint8_t>(to->m_data, to->m_data + 6)),
              c.copies ? (std::vector<uint8_t>{9, 9, 1, 2, 3, 4}) : std::vector<uint8_t>(6, 9));
    EXPECT_EQ(ExceptClass(), c.copies ? u"" : u"PointerOutOfBoundsException");
    m_context->ClearException();
  }
  LContext::SetCurrent(nullptr);
}

// Allocating with a structure class fills the new buffer with the class's default bytes, one copy
// after another, where the requested size need not be a multiple of the structure's size.
TEST_F(VantorTypedMemory, AllocLaysTheStructureImageAtEveryStride) {
  auto* s = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"AllocTwoShorts");
  m_vm->m_globalNamespace->AddClassAs(u"AllocTwoShorts", s);
  // The namespace now holds the class, so the reference from new can go while the raw pointer
  // stays usable for the rest of the test.
  LPtr<LClass>::Release(s);
  ASSERT_TRUE(s->AddSuperClass(m_vm->GetStructureClass()));
  s->m_prototypeArrangement.AddMember(u"a", LType(typeInt16));
  s->m_prototypeArrangement.AddMember(u"b", LType(typeInt16));
  s->UpdateInstanceDataSize();
  s->CompleteClass();
  ASSERT_EQ(s->m_prototypeArrangement.GetStorageSize(), 4);
  auto image = s->m_prototypeArrangement.GetBuffer();
  ASSERT_NE(image, nullptr);
  const uint8_t defaults[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  std::memcpy(image->data(), defaults, 4);
  auto* empty = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"AllocEmpty");
  m_vm->m_globalNamespace->AddClassAs(u"AllocEmpty", empty);
  LPtr<LClass>::Release(empty);
  ASSERT_TRUE(empty->AddSuperClass(m_vm->GetStructureClass()));
  empty->CompleteClass();
  struct Case {
    const char* name;
    LClass* cls;
    std::vector<uint8_t> bytes;
  };
  // Ten bytes at stride 4 take two whole copies and the first two bytes of a third. A class
  // without members has stride 0, which must neither be divided by nor loop forever; its buffer is
  // simply zero.
  const Case cases[] = {
      {"stride 4, 10 bytes", s, {0xA1, 0xA2, 0xA3, 0xA4, 0xA1, 0xA2, 0xA3, 0xA4, 0xA1, 0xA2}},
      {"stride 0", empty, std::vector<uint8_t>(10, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* pointer = static_cast<LPointerObj*>(NewPointer({1}));
    CodeBuilder b;
    b.PushImm(uint64_t(reinterpret_cast<uintptr_t>(pointer)));
    b.PushInt(10);
    b.Alloc(1, 0, c.cls);
    b.PopFree(2);
    b.Return();
    RunFunction(Function(b));
    EXPECT_EQ(m_context->except, nullptr);
    ASSERT_EQ(pointer->m_size, 10u);
    EXPECT_EQ(std::vector<uint8_t>(pointer->m_data, pointer->m_data + 10), c.bytes);
    FreeAll();
  }
}

// The counterpart of the raw address that goes stale: a Pointer object to the stack finds its word
// again after the memory has moved, so reading through it still gives 1234.
TEST_F(VantorTypedMemory, StackPointerSurvivesGrowth) {
  CodeBuilder b;
  b.FncEnter(1);
  b.StoreSlotImm(0, kLong, 1234);
  b.PushStackPtr(0, 8);
  b.PushChain();
  b.PushAlloc(10000);
  // The frame has one word, slot 0, so the pointer pushed right after it is slot 1. Addressing it
  // by slot avoids counting the 10,000 words that now lie above it.
  b.PushLoadFrame(1, 0, kLong);
  b.MoveRval(0, kLong, 1);
  b.PopFree(10000);
  b.PopFree(2);
  b.FncLeave();
  b.Return();
  EXPECT_EQ(RunLong(b), 1234u);
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_EQ(Stack().m_sp, 0);
}

// The second size, 0x80000000, is above the limit and leaves the pointer without a buffer. The
// same object is used for both, so an old ten-byte buffer that stayed in place would be noticed:
// the load at offset 2 would succeed.
TEST_F(VantorTypedMemory, AllocGivesZeroedBufferOrNoneAboveTheCap) {
  LObject* pointer = NewPointer({1});
  for (uint64_t bytes : {uint64_t(10), uint64_t(0x80000000u)}) {
    CodeBuilder b;
    b.PushImm(uint64_t(reinterpret_cast<uintptr_t>(pointer)));
    b.PushInt(int64_t(bytes));
    b.Alloc(1, 0);
    b.PopFree(1);
    b.PushLoad(0, 2, typeInt16);
    b.MoveRval(0, kLong, 2);
    b.Return();
    m_context->rval = LValue(typeInt64, 5);
    RunFunction(Function(b));
    if (bytes == 10) {
      EXPECT_EQ(m_context->rval.m_slot, 0u);
      EXPECT_EQ(static_cast<LPointerObj*>(pointer)->m_size, 10u);
    } else {
      EXPECT_EQ(ExceptClass(), u"PointerOutOfBoundsException");
    }
    m_context->ClearException();
    FreeAll();
  }
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_test {

class VantorNatives : public VantorInterpreter {
 protected:
  // The class's own function of that name without parameters.
  LFunctionObj* Member(LClass* cls, const char16_t* name, std::vector<LType> types = {}) {
    // Needs the exact parameter types. A negative index means not found and becomes null, which
    // the tests assert on before they call anything.
    const int32_t index = cls->GetFunctionTable().FindFunction(name, types, nullptr, accessPrivate);
    return index >= 0 ? cls->GetFunctionTable().m_functions[size_t(index)].Ptr() : nullptr;
  }
  LContext::CallResult CallOn(LFunctionObj* function, LObject* self, std::vector<LValue> rest = {}) {
    // The argument value takes over one reference to the object, so one is added first and the
    // caller's own stays untouched. self may be null, which several tests use to call a method on
    // nothing.
    LPtr<LObject>::AddRef(self);
    std::vector<LValue> arguments{LValue(self)};
    for (LValue& value : rest) arguments.push_back(std::move(value));
    return m_context->SyncCallFunction(function, arguments.data(), int32_t(arguments.size()));
  }
  static LString ClassOf(const LContext::CallResult& result) {
    return result.exception && result.exception->m_class ? result.exception->m_class->m_name : LString();
  }
};

TEST_F(VantorNatives, ObjectAndClassNatives) {
  LClass* object = m_vm->GetObjectClass();
  LFunctionObj* getClass = Member(object, u"getClass");
  LFunctionObj* toString = Member(object, u"toString");
  LFunctionObj* getName = Member(m_vm->GetClassClass(), u"getName");
  ASSERT_TRUE(getClass && toString && getName);
  for (LFunctionObj* function : {getClass, toString, getName}) {
    LContext::CallResult result = CallOn(function, nullptr);
    EXPECT_EQ(ClassOf(result), u"NullPointerException");
    EXPECT_TRUE(result.value.IsNullObject() || !result.value.m_object);
  }
  LPtr<LObject> text(m_context->NewString(u"abc"));
  LContext::CallResult cls = CallOn(getClass, text.Ptr());
  EXPECT_FALSE(cls.exception);
  EXPECT_EQ(cls.value.m_object.Ptr(), m_vm->GetStringClass());
  LContext::CallResult str = CallOn(toString, text.Ptr());
  LString copy;
  ASSERT_TRUE(str.value.m_object && str.value.m_object->AsString(copy));
  EXPECT_EQ(copy, u"abc");
  // The text is equal but the object is another one, so changing the returned string cannot affect
  // the original.
  EXPECT_NE(str.value.m_object.Ptr(), text.Ptr());
  // A class in a nested namespace answers its short name.
  LPtr<LNamespace> outer(new LNamespace(m_vm, m_vm->m_globalNamespace.Ptr(), nullptr, u"outer"));
  LPtr<LNamespace> inner(new LNamespace(m_vm, outer.Ptr(), nullptr, u"inner"));
  LPtr<LClass> nested(new LClass(m_vm, inner.Ptr(), m_vm->GetClassClass(), u"Leaf"));
  LString full;
  nested->GetFullName(full);
  EXPECT_NE(full, u"Leaf");
  LContext::CallResult name = CallOn(getName, nested.Ptr());
  LString shortName;
  ASSERT_TRUE(name.value.m_object && name.value.m_object->AsString(shortName));
  EXPECT_EQ(shortName, u"Leaf");
  nested->ReleaseNamespace();
  inner->ReleaseNamespace();
  outer->ReleaseNamespace();
}

// The types a prototype captures become the parameters of the constructor of its function class.
// Calling that constructor fills m_captured in the same order, each value with its type.
TEST_F(VantorNatives, ClosureConstructorStoresTheCapturedValues) {
  auto prototype = std::make_shared<LPrototype>();
  prototype->m_returnType = LType(typeInt32);
  prototype->m_captureTypes = {LType(typeInt32), LType(typeInt32)};
  LClass* functionClass = m_vm->GetFunctionClassAs(m_vm->GetFunctionClass(), prototype);
  ASSERT_NE(functionClass, nullptr);
  LFunctionObj* init = Member(functionClass, u"<init>", {LType(typeInt32), LType(typeInt32)});
  ASSERT_NE(init, nullptr);
  LPtr<LFunctionObj> closure(new LFunctionObj(functionClass, prototype));
  LContext::CallResult made = CallOn(init, closure.Ptr(), {LValue(typeInt32, 1), LValue(typeInt32, 2)});
  EXPECT_FALSE(made.exception);
  ASSERT_EQ(closure->m_captured.size(), 2u);
  EXPECT_EQ(closure->m_captured[0].m_slot, 1u);
  EXPECT_EQ(closure->m_captured[1].m_slot, 2u);
  EXPECT_EQ(closure->m_captured[1].m_type.m_code, typeInt32);
  EXPECT_EQ(ClassOf(CallOn(init, nullptr)), u"NullPointerException");
}

// Dropping the last reference calls the finalizer with the object still whole. If the finalizer
// stores a new reference, the object lives on, and its next release frees it without a second
// finalizer call.
TEST_F(VantorNatives, FinalizerRunsOnceAndMayKeepTheObject) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    auto* cls = new LClass(m_vm, m_vm->m_globalNamespace.Ptr(), m_vm->GetClassClass(), keep ? u"KeptByFinalizer" : u"Finalized");
    m_vm->m_globalNamespace->AddClassAs(cls->m_name, cls);
    LPtr<LClass>::Release(cls);
    int runs = 0;
    LPtr<LObject> global;
    LFunctionObj* finalizer = Native([&](LContext& context) {
      runs++;
      LStackBuffer& stack = *context.m_stack;
      LObject* self = stack.WordAt(stack.m_ap).object;
      // The smart pointer takes over a reference without counting it, so the added one is what
      // keeps the object alive after the finalizer returns.
      if (keep) global = LPtr<LObject>(self), LPtr<LObject>::AddRef(self);
    });
    cls->m_finalizer = finalizer;
    const int64_t before = Object::LiveBlocks();
    auto* object = new LObject(cls);
    // Releasing an object names no context, so the finalizer needs a current one to run in.
    m_context->SetCurrent();
    LPtr<LObject>::Release(object);
    EXPECT_EQ(runs, 1);
    if (keep) {
      ASSERT_EQ(global.Ptr(), object);
      EXPECT_EQ(object->m_refCount.load(), 1);
      EXPECT_EQ(object->m_class, cls);
      global = LPtr<LObject>();
      EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(Object::LiveBlocks(), before);
    LContext::SetCurrent(nullptr);
    // The finalizer's lambda refers to variables of this loop pass, while the class stays in the
    // global namespace after it. Detaching the finalizer keeps it from being called once those
    // variables are gone.
    cls->m_finalizer = nullptr;
  }
}

TEST_F(VantorNatives, PointerTypedAccessRaisesInTheCurrentContext) {
  auto buffer = std::make_shared<LArrayBufStorage>(size_t(4));
  LPtr<LPointerObj> pointer(new LPointerObj(m_vm->GetPointerClass()));
  pointer->SetPointer(buffer, 0, 4);
  m_context->SetCurrent();
  struct Case {
    const char* name;
    std::function<bool(LPointerObj&)> access;
    const char16_t* raised;
  };
  // A failed load returns 0 and a failed store returns false. Since 0 is also what the valid load
  // gives, a caller can tell the two apart only by the exception in the current context.
  const Case cases[] = {
      {"load inside", [](LPointerObj& p) { return p.LoadInteger(0, typeInt32) == 0; }, u""},
      {"load past the end", [](LPointerObj& p) { return p.LoadInteger(1, typeInt32) == 0; },
       u"PointerOutOfBoundsException"},
      {"double store past the end", [](LPointerObj& p) { return !p.StoreDouble(4, typeUint8, 1.0); },
       u"PointerOutOfBoundsException"},
      {"object code store", [](LPointerObj& p) { return !p.StoreInteger(0, typeObject, 1); }, u"ClassCastException"},
      {"object code load", [](LPointerObj& p) { return p.LoadDouble(0, typeObject) == 0.0; }, u"ClassCastException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.access(*pointer));
    EXPECT_EQ(ExceptClass(), c.raised);
    m_context->ClearException();
  }
  LContext::SetCurrent(nullptr);
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_test {

class RecordingDebugger : public LDebugger {
 public:
  void OnInstruction(LContext&, LCodeBuffer* code, int32_t index, const LCodeBuffer::Word* word) override {
    m_steps.emplace_back(index, word->code);
    m_code = code;
  }
  // The returned exception is the one that is thrown on. A replacement belongs to the test, so a
  // reference is added before it is handed out.
  LPtr<LObject> OnThrowException(LContext&, LPtr<LObject> exception) override {
    m_thrown.push_back(exception.Ptr());
    if (!m_replacement) return exception;
    LPtr<LObject>::AddRef(m_replacement);
    return LPtr<LObject>(m_replacement);
  }
  std::vector<std::pair<int32_t, uint8_t>> m_steps;
  // Plain addresses for counting and comparing. They hold no reference, so the objects may be gone
  // by the time a test looks at the list.
  std::vector<LObject*> m_thrown;
  LCodeBuffer* m_code = nullptr;
  LObject* m_replacement = nullptr;
};

class VantorDebugging : public VantorInterpreter {
 protected:
  void TearDown() override {
    // The debugger is a member of this fixture, so the machine has to let go of it before the base
    // cleanup and before the member is destroyed.
    m_vm->SetDebugger(nullptr);
    VantorInterpreter::TearDown();
  }
  RecordingDebugger m_debugger;
};

TEST_F(VantorDebugging, EveryInstructionPassesTheDebuggerFirst) {
  m_vm->SetDebugger(&m_debugger);
  delete m_context;
  // Replaces the fixture's context with one created while the debugger is attached, and the
  // helpers work on it from here on.
  m_context = new LContext(m_vm);
  CodeBuilder b;
  b.Nop();
  b.PushInt(3);
  b.MoveRval(0, kLong, 1);
  b.Return();
  LFunctionObj* function = Function(b);
  RunFunction(function);
  EXPECT_EQ(m_context->rval.m_slot, 3u);
  // Each pair is an instruction's index and its code, so the list shows that all four instructions
  // were reported, once each and in order, including the return.
  EXPECT_EQ(m_debugger.m_steps,
            (std::vector<std::pair<int32_t, uint8_t>>{{0, 0}, {1, 27}, {2, 17}, {3, 16}}));
  EXPECT_EQ(m_debugger.m_code, function->m_code.get());
  // Detached, the same context runs the plain loop.
  m_vm->SetDebugger(nullptr);
  m_debugger.m_steps.clear();
  RunFunction(function);
  EXPECT_TRUE(m_debugger.m_steps.empty());
  EXPECT_EQ(m_context->rval.m_slot, 3u);
}

TEST_F(VantorDebugging, TheDebuggerSeesAndMayReplaceThrownExceptions) {
  m_vm->SetDebugger(&m_debugger);
  LPtr<LObject> replacement(m_context->NewRuntimeException(9));
  for (LObject* replace : {static_cast<LObject*>(nullptr), replacement.Ptr()}) {
    m_debugger.m_thrown.clear();
    m_debugger.m_replacement = replace;
    CodeBuilder b;
    b.PushInt(1);
    b.PushInt(0);
    // The 0 on top of the stack is taken as the pointer to load through, which raises the
    // exception the debugger is to see.
    b.PushLoad(0, 0, kLong);  // null object: NullPointerException
    b.Return();
    RunFunction(Function(b));
    // The debugger is asked once per throw. Its replacement is not passed back to it as if it were
    // a new exception.
    ASSERT_EQ(m_debugger.m_thrown.size(), 1u);
    EXPECT_EQ(ExceptClass(), replace ? u"ArithmeticException" : u"NullPointerException");
    if (replace) {
      EXPECT_EQ(m_context->except, replacement.Ptr());
    }
    m_context->ClearException();
    FreeAll();
  }
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_test {

class VantorInterrupts : public VantorInterpreter {};

// A function can be slipped in before the next instruction of a script. Its result goes to the
// callback, 7 here, and the script continues as if nothing had happened, with its own 5 in rval
// and an empty stack at the end.
TEST_F(VantorInterrupts, InterruptFunctionReturnsToTheInterruptedPosition) {
  CodeBuilder injected;
  injected.PushInt(7);
  injected.MoveRval(0, kLong, 1);
  injected.Return();
  LFunctionObj* function = Function(injected);
  CodeBuilder main;
  main.PushInt(5);
  main.MoveRval(0, kLong, 1);
  main.Return();
  Start(Function(main));
  int64_t seen = 0;
  m_context->InterruptFunction(function, nullptr, 0, [&](LContext&, LValue& value) { seen = int64_t(value.m_slot); });
  EXPECT_EQ(m_context->Run(-1), LContext::stateFinished);
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(m_context->rval.m_slot, 5u);
  EXPECT_EQ(Stack().m_sp, 0);
  EXPECT_EQ(Stack().m_chain, -1);
  EXPECT_EQ(m_context->except, nullptr);
}

// A null function and a native have no code to inject. The request is then dropped whole: the
// callback is not called either, so a host must not wait for it.
TEST_F(VantorInterrupts, InterruptFunctionWithoutCodeInjectsNothing) {
  bool called = false;
  m_context->InterruptFunction(nullptr, nullptr, 0, [&](LContext&, LValue&) { called = true; });
  m_context->InterruptFunction(Native([](LContext&) {}), nullptr, 0, [&](LContext&, LValue&) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(Stack().m_sp, 0);
  EXPECT_EQ(m_context->m_pCode, nullptr);
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_test {

class VantorFactories : public VantorInterpreter {};

TEST_F(VantorFactories, PointersArraysAndBoxes) {
  const uint8_t bytes[3] = {1, 2, 3};
  LPtr<LObject> copy(m_context->NewPointer(bytes, 3));
  ASSERT_TRUE(copy);
  EXPECT_EQ(static_cast<LPointerObj*>(copy.Ptr())->LoadInteger(2, typeUint8), 3);
  LPtr<LObject> zeros(m_context->NewPointer(8));
  ASSERT_TRUE(zeros);
  EXPECT_EQ(static_cast<LPointerObj*>(zeros.Ptr())->LoadInteger(0, typeInt64), 0);
  // The factory answers with null, not with an empty pointer, when the source is missing or the
  // size, here 2^31, is too large, so its result has to be checked before use.
  EXPECT_EQ(m_context->NewPointer(nullptr, 3), nullptr);
  EXPECT_EQ(m_context->NewPointer(int64_t(1) << 31), nullptr);
  LPtr<LObject> array(m_context->NewArray());
  EXPECT_EQ(array->m_class, m_vm->GetArrayClass());
  LPtr<LObject> integer(m_context->NewInteger(-4));
  int64_t value = 0;
  EXPECT_TRUE(integer->AsInteger(value));
  EXPECT_EQ(value, -4);
  EXPECT_EQ(m_context->NewSceneManagerContext(), nullptr);
}

}  // namespace
}  // namespace VantorTest

namespace VantorTest {
namespace vantor_interpreter_test {

// Tests the reader with which natives take their arguments one after another. Each reader keeps
// its own place in m_next and starts at the first argument, so several can read the same call.
class VantorNativeArgs : public VantorInterpreter {};

TEST_F(VantorNativeArgs, ReadsInOrderAndGivesNothingPastTheEnd) {
  LObject* text = m_context->NewString(u"abc");
  LObject* pointer = m_context->NewPointer(4);
  // past starts at -1 so that the 0 expected after the call must have been set by reading beyond
  // the arguments.
  int32_t first = 0, past = -1;
  LString read;
  uint8_t* inside = nullptr;
  uint8_t* outside = nullptr;
  LFunctionObj* native = Native([&](LContext& context) {
    LNativeArguments arguments(context);
    first = arguments.NextInt32();
    read = arguments.NextString();
    LNativeArguments again(context);
    // Reads the number and then the string as integers, just to move on to the third argument, the
    // pointer.
    again.NextInt32();
    again.NextInt32();
    inside = again.NextPointer(4);
    LNativeArguments beyond(context);
    beyond.m_next = 2;
    // The pointer covers four bytes. Asking for five gives null, so a native learns that the
    // buffer is too small before it touches any of it.
    outside = beyond.NextPointer(5);
    past = beyond.NextInt32();
    EXPECT_EQ(beyond.NextObject(), nullptr);
    // The machine does not come from the argument list, so it is still available when all
    // arguments have been read.
    EXPECT_EQ(beyond.NextMachine(), m_vm);
  });
  // The -2 is widened to 64 bits before it becomes a slot, so all upper bits are set, and reading
  // it as a 32-bit number gives -2 again.
  const LValue values[3] = {LValue(typeInt64, uint64_t(int64_t(-2))), LValue(LType(typeObject), text),
                            LValue(LType(typeObject), pointer)};
  m_context->SyncCallFunction(native, values, 3);
  EXPECT_EQ(first, -2);
  EXPECT_EQ(read, u"abc");
  EXPECT_NE(inside, nullptr);
  EXPECT_EQ(outside, nullptr);
  EXPECT_EQ(past, 0);
}

}  // namespace
}  // namespace VantorTest
