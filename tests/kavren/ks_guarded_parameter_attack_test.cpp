// Functions with untyped parameters called by scripts and by the host,
// run interpreted, then translated (bytecode and native code). An untyped
// parameter holds the caller's own object: an array element passed bare
// and returned bare is that element, so the caller's "===" and "++" on
// the result reach the array. Plain 64-bit Integer arguments may take the
// body that keeps them as integers only where nothing shows the object.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/compiler/qlncs_kavren_corpus.h"
#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_virtual_machine.h"
#include "ks_script_lookup.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/heap_balance.h"
#include "system/s_parser_error.h"

namespace ks_guarded_parameter_attack_test {

using namespace kavren_corpus;

struct Outcome {
  std::string value;
  std::string message;
  bool operator==(const Outcome& other) const { return value == other.value && message == other.message; }
  friend void PrintTo(const Outcome& o, std::ostream* os) { *os << o.value << " " << o.message; }
};

// One machine with the script loaded: main() and the host's own calls,
// before and after the script is translated.
class Machine {
 public:
  explicit Machine(const std::u16string& script) {
    kvm->Initialize(0);
    kvm->SetCompileEveryFunction(true);
    ks = new Kavren::KSContext(kvm, nullptr);
    EXPECT_NE(kvm->CompileScript(ks, script.c_str(), u"t.ks"), nullptr);
    EXPECT_EQ(Ascii(kavren_lookup::PendingMessage(ks)), "");
    ks->ClearException();
  }
  ~Machine() {
    ks->ClearException();
    delete ks;
    kvm->Reset();
    KSObject::ReleaseWithoutContext(kvm);
    delete vm;
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  void Translate(uint8_t jit) {
    kvm->AttachBytecodeMachine(vm);
    MSystem::SParserErrorLogger logger;
    EXPECT_EQ(kvm->TranslateToModule(0, jit, &logger), 0);
  }
  Outcome Main() {
    Kavren::KSFunctionObject* fn = kavren_lookup::GlobalFunction(kvm, ks, u"main");
    EXPECT_NE(fn, nullptr);
    if (!fn) return {};
    KSObject* result = ks->InvokeFunction(fn, nullptr, nullptr, 0, 0, nullptr);
    Outcome out{Describe(result), Ascii(kavren_lookup::PendingMessage(ks))};
    ks->ClearException();
    ks->ReleaseObject(result);
    return out;
  }
  // The host calls id with an Integer of its own: whether the result is
  // that Integer, and its value.
  Outcome HostIdentity() {
    Kavren::KSFunctionObject* fn = kavren_lookup::GlobalFunction(kvm, ks, u"id");
    if (!fn) return {};
    KSObject* mine = ks->NewInteger(5, Kavren::kIntegerInt64);
    KSObject* result = ks->InvokeFunction(fn, nullptr, &mine, 1, 0, nullptr);
    Outcome out{result == mine ? "same" : "other:" + Describe(result), Ascii(kavren_lookup::PendingMessage(ks))};
    ks->ClearException();
    ks->ReleaseObject(result);
    ks->ReleaseObject(mine);
    return out;
  }
  Kavren::KSVirtualMachine* kvm = new Kavren::KSVirtualMachine;
  Kavren::KSContext* ks = nullptr;
  ZCSMirel2::StandardVM* vm = new ZCSMirel2::StandardVM;
};

// A callee with a loop of integers before its return, so the translation
// keeps it compiled.
std::u16string Callee(const char16_t* name, const char16_t* parameters, const char16_t* tail) {
  return std::u16string(u"var ") + name + u" = function(" + parameters +
         u") { var s = 0; for (var i = 0; i < 3; i++) s += i; " + tail + u" };\n";
}

// Every machine and object made is given back (the default heap's count).
class GuardedParameterAttackTest : public HeapBalancedTest {};

// Each row: main() interpreted, then translated and run twice with the
// interpreter's value; the host's call of id gives its own Integer back
// when the interpreter does.

TEST_F(GuardedParameterAttackTest, ABareParameterReturnedIsTheCallersObjectEveryWay) {
  const std::u16string id = Callee(u"id", u"a", u"return a;");
  const std::u16string idAfter = Callee(u"id", u"a, b", u"if (b > 0) a = a + b; return a;");
  const std::u16string square = Callee(u"sq", u"a", u"return a * a + s;");
  struct Row {
    std::u16string script;
    bool plainTaken;  // the integer body still serves the translated calls
  };
  const Row rows[] = {
      {id + u"var main = function() { var arr = [5]; var r = id(arr[0]); r++; return arr[0]; };", false},
      {id + u"var main = function() { var arr = [5]; return id(arr[0]) === arr[0]; };", false},
      {id + u"var main = function() { var arr = [5]; var r = id(arr[0]); arr[0]++; return r; };", false},
      {id + u"var main = function() { var r = id(5); r++; return id(5) * 10 + r; };", false},
      // Parenthesised and after a comma it is still the parameter itself.
      {Callee(u"id", u"a", u"return (a);") + u"var main = function() { var arr = [5]; var r = id(arr[0]); r++; "
                                               u"return arr[0] * 10 + (id(arr[0]) === arr[0]); };",
       false},
      {Callee(u"id", u"a", u"return (0, a);") + u"var main = function() { var arr = [5]; var r = id(arr[0]); r++; "
                                                  u"return arr[0] * 10 + (id(arr[0]) === arr[0]); };",
       false},
      // Assigned on one path only: the other returns the caller's element.
      {idAfter + u"var main = function() { var arr = [5]; var r = id(arr[0], 0); r++; "
                 u"var q = id(arr[0], 2); q++; return arr[0] * 10 + q; };",
       false},
      {idAfter + u"var main = function() { var arr = [5]; return (id(arr[0], 0) === arr[0]) + "
                 u"(id(arr[0], 1) === arr[0]) * 2; };",
       false},
      // A result computed from the parameter is a new Integer both ways.
      {square + u"var main = function() { var arr = [5]; var r = sq(arr[0]); r++; return arr[0] * 100 + r; };",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Ascii(row.script));
    for (uint8_t jit : {0, 1}) {
      Machine machine(row.script);
      const Outcome interpreted = machine.Main();
      const Outcome host = machine.HostIdentity();
      machine.Translate(jit);
      for (int run = 0; run < 2; ++run) {
        const uint64_t plain = KavrenPlainIntegerArgumentsForTests();
        EXPECT_EQ(machine.Main(), interpreted) << "jit " << int{jit} << " run " << run;
        EXPECT_EQ(KavrenPlainIntegerArgumentsForTests() > plain, row.plainTaken) << "jit " << int{jit};
        EXPECT_EQ(machine.HostIdentity(), host) << "jit " << int{jit};
      }
    }
  }
}

// The host's call with its own plain Integer: the result, the message and
// whether the integer body ran.
Outcome HostCall(Machine& machine, const char16_t* name, KSObject* argument) {
  Kavren::KSFunctionObject* fn = kavren_lookup::GlobalFunction(machine.kvm, machine.ks, name);
  if (!fn) return {"(none)", ""};
  KSObject* result = machine.ks->InvokeFunction(fn, nullptr, &argument, 1, 0, nullptr);
  Outcome out{Describe(result), Ascii(kavren_lookup::PendingMessage(machine.ks))};
  machine.ks->ClearException();
  machine.ks->ReleaseObject(result);
  return out;
}

// A loop of the integer body, its bound a plain Integer far past what a
// test may wait for, stopped by another thread's abort once the entry's
// check has run, and by the run's deadline: the run ends with no value and
// no exception, the depth back at 0, every block given back, and the
// function runs again. Bytecode and native code.
TEST_F(GuardedParameterAttackTest, AnAbortOrADeadlineEndsTheIntegerBodysLoop) {
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(int{jit});
    Machine machine(u"var spin = function(n) { var s = 0; for (var i = 0; i < n; i++) s = s + i % 7; return s; };");
    machine.Translate(jit);
    KSObject* ten = machine.ks->NewInteger(10, Kavren::kIntegerInt64);
    KSObject* far = machine.ks->NewInteger(2000000000, Kavren::kIntegerInt64);
    uint64_t plain = KavrenPlainIntegerArgumentsForTests();
    EXPECT_EQ(HostCall(machine, u"spin", ten), (Outcome{"i24", ""}));
    ASSERT_GT(KavrenPlainIntegerArgumentsForTests(), plain) << "the integer body";
    for (const bool byDeadline : {false, true}) {
      SCOPED_TRACE(byDeadline ? "deadline" : "abort");
      const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
      plain = KavrenPlainIntegerArgumentsForTests();
      std::thread stopper;
      if (byDeadline) {
        machine.ks->SetRunDeadline(platform::TickCount64() + 20);
      } else {
        stopper = std::thread([&] {
          EXPECT_TRUE(test_support::Eventually("the loop running",
                                               [&] { return KavrenPlainIntegerArgumentsForTests() > plain; }));
          machine.ks->Abort();
        });
      }
      EXPECT_EQ(HostCall(machine, u"spin", far), (Outcome{"null", ""}));
      if (stopper.joinable()) stopper.join();
      EXPECT_EQ(machine.ks->IsTimedOut(), byDeadline);
      EXPECT_EQ(machine.ks->CallDepth(), 0);
      machine.ks->SetRunDeadline(0);
      machine.ks->ClearAbort();
      EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
      EXPECT_EQ(HostCall(machine, u"spin", ten), (Outcome{"i24", ""}));
    }
    machine.ks->ReleaseObject(ten);
    machine.ks->ReleaseObject(far);
  }
}

// Two contexts call one translated function at once, one with plain
// Integers (the integer body), the other with reals and texts (the plain
// body): each gets the interpreter's values every time.
TEST_F(GuardedParameterAttackTest, TwoThreadsCallOneFunctionWithPlainAndOtherArguments) {
  Machine machine(Callee(u"f", u"a, b", u"return a * b + a - b + s;"));
  auto* other = new Kavren::KSContext(machine.kvm, nullptr);
  auto run = [&](Kavren::KSContext* context, bool plain, std::vector<std::string>& seen) {
    Kavren::KSFunctionObject* fn = kavren_lookup::GlobalFunction(machine.kvm, context, u"f");
    for (int i = 0; i < 200; ++i) {
      KSObject* arguments[2];
      if (plain) {
        arguments[0] = context->NewInteger(i, Kavren::kIntegerInt64);
        arguments[1] = context->NewInteger(3, Kavren::kIntegerInt64);
      } else {
        arguments[0] = i % 2 ? context->NewNumber(i + 0.5) : context->NewString(u"t");
        arguments[1] = context->NewInteger(3, Kavren::kIntegerInt64);
      }
      KSObject* result = context->InvokeFunction(fn, nullptr, arguments, 2, 0, nullptr);
      seen.push_back(Describe(result) + "/" + Ascii(kavren_lookup::PendingMessage(context)));
      context->ClearException();
      context->ReleaseObject(result);
      for (KSObject* a : arguments) context->ReleaseObject(a);
    }
  };
  // The interpreter's values, one call at a time.
  std::vector<std::string> mineInterpreted, theirsInterpreted;
  run(machine.ks, true, mineInterpreted);
  run(other, false, theirsInterpreted);
  ASSERT_EQ(mineInterpreted[7], "i28/");  // 7 * 3 + 7 - 3 + (0 + 1 + 2)
  machine.Translate(1);
  std::vector<std::string> mine, theirs;
  const uint64_t plainBefore = KavrenPlainIntegerArgumentsForTests();
  std::thread second([&] { run(other, false, theirs); });
  run(machine.ks, true, mine);
  second.join();
  // Every plain call's two checks passed.
  EXPECT_GE(KavrenPlainIntegerArgumentsForTests() - plainBefore, 400u);
  delete other;
  EXPECT_EQ(mine, mineInterpreted);
  EXPECT_EQ(theirs, theirsInterpreted);
}

}  // namespace ks_guarded_parameter_attack_test
