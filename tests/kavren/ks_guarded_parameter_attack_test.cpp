// Functions with untyped parameters called by scripts and by the host,
// run interpreted, then translated (bytecode and native code). An untyped
// parameter holds the caller's own object: an array element passed bare
// and returned bare is that element, so the caller's "===" and "++" on
// the result reach the array. Plain 64-bit Integer arguments may take the
// body that keeps them as integers only where nothing shows the object.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/compiler/qlncs_kavren_corpus.h"
#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_virtual_machine.h"
#include "ks_script_lookup.h"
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

}  // namespace ks_guarded_parameter_attack_test
