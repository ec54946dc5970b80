// Attacks on the evaluator's two lookup caches: where a name was found last
// (a place on its code node, checked against the live frames) and the
// verdict that a statement's leading name is no class (kept while the
// machine's class lookup epoch stays). Each case compares one compiled
// script run again and again with the same text compiled afresh.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_script.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_lookup_cache_attack_test {
using kavren_test::RunScript;

Kavren::KSScript* Compile(Kavren::KSContext* context, const char16_t* text) {
  auto* script = new Kavren::KSScript;
  Kavren::KSSourceParser parser(text);
  MSystem::SParserErrorTracer tracer;
  if (script->CompileParser(context, parser, &tracer) != 0) {
    script->Release();
    return nullptr;
  }
  return script;
}

// Runs a compiled script once; the text as RunScript gives it.
std::u16string RunCompiled(Kavren::KSContext* context, Kavren::KSScript* script) {
  Kavren::KSCodeStream stream(script, 0, -1);
  Kavren::KSObject* value = context->RunCode(stream, nullptr);
  std::u16string out;
  if (context->HasException()) {
    const std::u16string message = kavren_test::PendingMessage(context);
    out = u"!" + (message.empty() ? kavren_test::ObjectText(context->GetPendingException()) : message);
    context->ClearException();
  } else {
    out = kavren_test::ObjectText(value);
  }
  context->ReleaseObject(value);
  return out;
}

// Two machines derived from one master share its classes, and so the code
// nodes of their methods. Each derived machine defines one class of its
// own, so both have made the same number of changes: a verdict one drew
// ("Later is no class") must not hold in the other, where Later is one.
using SharedNodeVerdicts = HeapBalancedTest;

TEST_F(SharedNodeVerdicts, AVerdictOfOneMachineDoesNotHoldInAnotherSharingTheCode) {
  auto* master = new Kavren::KSVirtualMachine;
  master->Initialize(0);
  {
    // The script's class goes into the master's class table, which the
    // derived machines take over.
    Kavren::KSContext context(master, nullptr);
    Kavren::KSScript* script = Compile(&context,
        u"class Shared { function run() { try { Later x; return 1; } catch (e) { return 2; } } } return Shared;");
    ASSERT_NE(script, nullptr);
    Kavren::KSCodeStream stream(script, 0, -1);
    Kavren::KSObject* shared = context.RunCode(stream, nullptr);
    script->Release();
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(shared->GetKind(), Kavren::kKindClass);
    master->RegisterClass(static_cast<Kavren::KSClass*>(shared), 1);
  }
  auto* without = new Kavren::KSVirtualMachine;
  auto* with = new Kavren::KSVirtualMachine;
  without->InitializeFrom(master);
  with->InitializeFrom(master);
  // One class each, so both machines made as many changes.
  without->RegisterClass(new Kavren::KSClass(without->FindClass(u"Class"), u"Other", 0), 1);
  with->RegisterClass(new Kavren::KSClass(with->FindClass(u"Class"), u"Later", 0), 1);
  {
    Kavren::KSContext a(without, nullptr);
    Kavren::KSContext b(with, nullptr);
    // Where Later is no class the statement raises; where it is one, it
    // declares, whichever machine ran the shared method first.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(RunScript(&b, u"return new Shared().run();"), u"1") << round;
      EXPECT_EQ(RunScript(&a, u"return new Shared().run();"), u"2") << round;
    }
    EXPECT_EQ(RunScript(&b, u"return new Shared().run();"), u"1");
  }
  for (Kavren::KSVirtualMachine* vm : {without, with, master}) {
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
  }
}

// One machine: a name the compiled statement found no class becomes one
// between its passes, in each way a class reaches the class search.
TEST_F(SharedNodeVerdicts, ANameMadeAClassBetweenPassesIsReadAsATypeByTheSameStatement) {
  using Make = void (*)(Kavren::KSVirtualMachine* vm, Kavren::KSContext* context);
  const struct {
    const char* what;
    Make make;
  } kWays[] = {
      {"registered by another thread",
       [](Kavren::KSVirtualMachine* vm, Kavren::KSContext*) {
         std::thread([vm] { vm->RegisterClass(new Kavren::KSClass(vm->FindClass(u"Class"), u"Later", 0), 1); })
             .join();
       }},
      {"a machine member holding a class",
       [](Kavren::KSVirtualMachine* vm, Kavren::KSContext* context) {
         context->ReleaseObject(vm->SetMember(context, u"Later", new Kavren::KSClass(vm->FindClass(u"Class"), u"Later", 0)));
       }},
      // The member was there before the verdict as no class; it is given a
      // class value after another member came and went.
      {"a machine member given a class value",
       [](Kavren::KSVirtualMachine* vm, Kavren::KSContext* context) {
         context->ReleaseObject(vm->SetMember(context, u"Other", context->NewInteger(1, Kavren::kIntegerInt64)));
         context->ReleaseObject(vm->DeleteMember(context, u"Other"));
         context->ReleaseObject(vm->SetMember(context, u"Later", new Kavren::KSClass(vm->FindClass(u"Class"), u"Later", 0)));
       }},
  };
  for (const auto& way : kWays) {
    auto* vm = new Kavren::KSVirtualMachine;
    vm->Initialize(0);
    {
      Kavren::KSContext context(vm, nullptr);
      if (way.make == kWays[2].make)
        context.ReleaseObject(vm->SetMember(&context, u"Later", context.NewInteger(0, Kavren::kIntegerInt64)));
      Kavren::KSScript* script = Compile(&context,
          u"function use() { try { Later x; return 1; } catch (e) { return 2; } } return use() * 10 + use();");
      ASSERT_NE(script, nullptr) << way.what;
      EXPECT_EQ(RunCompiled(&context, script), u"22") << way.what;
      way.make(vm, &context);
      for (int run = 0; run < 2; ++run) EXPECT_EQ(RunCompiled(&context, script), u"11") << way.what << " " << run;
      script->Release();
    }
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
  }
}

}  // namespace ks_lookup_cache_attack_test
