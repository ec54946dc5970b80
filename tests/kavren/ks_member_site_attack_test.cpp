// Member sites, member rows and holders driven where a remembered answer
// or an unlocked read could go stale: classes made again under one name,
// tables changed between the reads of one compiled site, holders
// re-pointed by another thread, rows changed in hostile orders.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kavren/ks_class.h"
#include "kavren/ks_generic_object.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_script.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_member_site_attack_test {
using kavren_test::CompileScript;
using kavren_test::RunCompiledScript;
using kavren_test::RunScript;

const kavren_test::ScriptCase kCases[] = {
    // A class declared in a function: each call makes a class of its own.
    {u"function mk(k) { class L { var k; function m() { return k; } } var o = new L(); o.k = k; return o; } "
     u"var s = 0; for (var i = 1; i < 5; i++) s = s * 10 + mk(i).m(); return s;",
     u"1234"},
    // Two classes of one name in two functions, one site.
    {u"function a() { class N { function m() { return 1; } } return new N(); } "
     u"function b() { class N { function x() { return 0; } function m() { return 2; } } return new N(); } "
     u"var all = [a(), b(), a(), b()]; var s = 0; for (var i = 0; i < 4; i++) s = s * 10 + all[i].m(); return s;",
     u"1212"},
    // A site meeting a class without the method, then one that has it at
    // the index the other class's "none" verdict left.
    {u"function a() { class N { function z() { return 0; } } return new N(); } "
     u"function b() { class N { function m() { return 2; } } return new N(); } "
     u"var all = [a(), b(), a(), b()]; var s = \"\"; for (var i = 0; i < 4; i++) { try { s += all[i].m(); } "
     u"catch (e) { s += \"x\"; } } return s;",
     u"x2x2"},
    // A derived class meeting the site before and after its base's peer.
    {u"class A { function m() { return 1; } } class B extends A { } class C extends B { function m() { return 3; } } "
     u"var all = [new C(), new B(), new A(), new C()]; var s = 0; for (var i = 0; i < 8; i++) "
     u"s = s * 10 + all[i % 4].m(); return s;",
     u"31133113"},
    // A map gaining the name between reads of one site, then losing it.
    {u"var m = {}; var s = \"\"; for (var i = 0; i < 6; i++) { if (i == 2) m.f = function() { return 5; }; "
     u"if (i == 4) m.f = null; try { s += m.f(); } catch (e) { s += \"x\"; } } return s;",
     u"xx55xx"},
    // with: the name read through the object of the with.
    {u"class W { function m() { return 7; } } var w = new W(); var s = 0; "
     u"for (var i = 0; i < 3; i++) { with (w) { s = s * 10 + m(); } } return s;",
     u"777"},
    // Methods and fields named outside the basic plane, and equal
    // prefixes, at one site.
    {u"class U { function \U0001F600() { return 1; } function \U0001F600\U0001F600() { return 2; } } "
     u"class V { function \U0001F600\U0001F600() { return 3; } } var all = [new U(), new V()]; var s = 0; "
     u"for (var i = 0; i < 4; i++) s = s * 10 + all[i % 2].\U0001F600\U0001F600(); return s;",
     u"2323"},
};

using MemberSiteAttacks = HeapBalancedTest;

TEST_F(MemberSiteAttacks, EveryCaseGivesWhatAFreshScriptGives) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  for (size_t i = 0; i < sizeof kCases / sizeof *kCases; ++i) {
    const std::u16string fresh = RunScript(ctx, kCases[i].text);
    EXPECT_EQ(fresh, kCases[i].result) << i;
    Kavren::KSScript* script = CompileScript(ctx, kCases[i].text);
    ASSERT_NE(script, nullptr) << i;
    for (int run = 0; run < 3; ++run) EXPECT_EQ(RunCompiledScript(ctx, script), fresh) << i << " run " << run;
    script->Release();
  }
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}


// A map filled and emptied in hostile orders (both ends in turn, across the
// sixteen records where a row keeps no gap, keys outside the basic plane
// and keys that are prefixes of each other) reads, enumerates, prints and
// reads back from its serialised forms (binary and XML) as a map made
// plainly of the keys it ends with.
TEST_F(MemberSiteAttacks, AMapChangedInHostileOrdersActsAsOneMadePlainly) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(-1);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  // Each text fills m adversarially and p plainly with the same keys (a
  // value "i + 0" is a new number; "i" would be the loop's own).
  const char16_t* orders[] = {
      // Alternating ends, then removals at both ends in turn.
      u"for (var i = 0; i < 30; i++) { var k = i % 2 == 0 ? \"a\" + (100 + i) : \"z\" + (100 + i); m[k] = i + 0; } "
      u"for (var i = 0; i < 20; i++) m.remove(i % 2 == 0 ? \"a\" + (100 + i) : \"z\" + (100 + i)); "
      u"for (var i = 20; i < 30; i++) p[i % 2 == 0 ? \"a\" + (100 + i) : \"z\" + (100 + i)] = i + 0;",
      // Growing past sixteen and shrinking under it, three times.
      u"for (var r = 0; r < 3; r++) { for (var i = 0; i < 40; i++) m[\"k\" + i] = i + 0; "
      u"for (var i = 39; i >= 5; i--) m.remove(\"k\" + i); } for (var i = 0; i < 5; i++) p[\"k\" + i] = i + 0;",
      // Removals just before and just after the place of the last change.
      u"for (var i = 0; i < 60; i++) m[\"k\" + (1000 + i)] = i + 0; "
      u"for (var i = 0; i < 10; i++) { m.remove(\"k\" + (1030 + i)); m.remove(\"k\" + (1029 - i)); } "
      u"for (var i = 0; i < 60; i++) if (i < 20 || i >= 40) p[\"k\" + (1000 + i)] = i + 0;",
      // Prefixes of each other and keys outside the basic plane.
      u"var ks = [\"\", \"a\", \"aa\", \"aaa\", \"ab\", \"\U0001F600\", \"\U0001F600a\", \"\U0001F601\", \"\uFFFF\", "
      u"\"\uE000\", \"b\"]; for (var r = 0; r < 3; r++) for (var i = 0; i < 11; i++) for (var j = 0; j < 3; j++) "
      u"m[ks[i] + j + \"_\" + r] = i + 0; for (var i = 0; i < 11; i += 2) m.remove(ks[i] + \"1_1\"); "
      u"for (var r = 2; r >= 0; r--) for (var i = 10; i >= 0; i--) for (var j = 2; j >= 0; j--) "
      u"if (!(r == 1 && j == 1 && i % 2 == 0)) p[ks[i] + j + \"_\" + r] = i + 0;",
  };
  for (size_t i = 0; i < sizeof orders / sizeof *orders; ++i) {
    const std::u16string text =
        u"var m = {}; var p = {}; " + std::u16string(orders[i]) +
        u" var a = \"\"; var k; for (k in m) a += k + \"=\" + m[k] + \";\"; "
        u"var b = \"\"; for (k in p) b += k + \"=\" + p[k] + \";\"; "
        u"var back = System.restoreObject(System.serializeObject(m)); var c = \"\"; "
        u"for (k in back) c += k + \"=\" + back[k] + \";\"; "
        u"var x = System.restoreFromXML(System.serializeToXML(m)); var d = \"\"; "
        u"for (k in x) d += k + \"=\" + x[k] + \";\"; "
        u"var found = 0; var np = 0; for (k in p) { np++; if (m[k] == p[k]) found++; } "
        u"return (a == b) + \",\" + (c == b) + \",\" + (\"\" + m == \"\" + p) + \",\" + (found == np) + \",\" + "
        u"(a != \"\") + \",\" + (d == b);";
    EXPECT_EQ(RunScript(ctx, text.c_str()), u"true,true,true,true,true,true") << i;
  }
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

// Runs the text, which ends with "return Name;", and registers the class
// it gives with the machine; the script stays the caller's.
Kavren::KSScript* DefineClass(Kavren::KSContext* ctx, Kavren::KSVirtualMachine* vm, const char16_t* text) {
  Kavren::KSScript* script = CompileScript(ctx, text);
  if (!script) return nullptr;
  Kavren::KSCodeStream stream(script, 0, -1);
  Kavren::KSObject* value = ctx->RunCode(stream, nullptr);
  auto* cls = value ? Kavren::ks_cast<Kavren::KSClass>(value->GetObject()) : nullptr;
  if (cls) vm->RegisterClass(static_cast<Kavren::KSClass*>(Kavren::KSObject::AddRef(cls)), 1);
  ctx->ReleaseObject(value);
  ctx->ClearException();
  return script;
}

// A holder re-pointed by one script thread while two others call through
// it, at the same sites: straight from its place, and through a variable
// given it (a holder whose target is a holder). Each place is one every
// thread of the machine reaches: a map's member, a class's static (a text
// appended to among them).
TEST(MemberSiteAttackThreads, AHolderRepointedWhileOtherThreadsCallThroughIt) {
  struct Case {
    const char16_t* name;
    const char16_t* writer;
    const char16_t* reader;
  };
  const Case cases[] = {
      {u"map member",
       u"var box = S1.box; for (var i = 0; i < 3000; i++) "
       u"box.o = i % 3 == 0 ? new A1() : i % 3 == 1 ? new B1() : \"t\"; "
       u"return 1;",
       u"var box = S1.box; var n = 0; for (var i = 0; i < 3000; i++) { try { n += box.o.m(); } catch (e) { } "
       u"try { var v = box.o; n += v.m(); } catch (e) { } } return n >= 0;"},
      {u"static",
       u"for (var i = 0; i < 3000; i++) S1.o = i % 3 == 0 ? new A1() : i % 3 == 1 ? new B1() : \"t\"; return 1;",
       u"var n = 0; for (var i = 0; i < 3000; i++) { try { n += S1.o.m(); } catch (e) { } "
       u"try { var v = S1.o; n += v.m(); } catch (e) { } try { var t = \"\" + S1.o; } catch (e) { } } return n >= 0;"},
      {u"static text",
       u"for (var i = 0; i < 3000; i++) { if (i % 50 == 0) S1.t = \"\"; S1.t += \"ab\"; } return 1;",
       u"var n = 0; for (var i = 0; i < 3000; i++) { try { n += S1.t.length(); } catch (e) { } "
       u"try { var v = S1.t; n += v.length(); var w = v + \"c\"; } catch (e) { } } return n >= 0;"},
      {u"typed static",
       u"for (var i = 0; i < 3000; i++) S1.a = i % 2 == 0 ? new A1() : null; return 1;",
       u"var n = 0; for (var i = 0; i < 3000; i++) { try { n += S1.a.m(); } catch (e) { } "
       u"try { var v = S1.a; n += v.m(); } catch (e) { } } return n >= 0;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    auto* vm = new Kavren::KSVirtualMachine;
    vm->Initialize(0);
    {
      Kavren::KSContext main(vm, nullptr);
      Kavren::KSScript* defined[] = {
          DefineClass(&main, vm, u"class A1 { function m() { return 1; } } return A1;"),
          DefineClass(&main, vm,
                      u"class B1 { var pad = 0; function a() { return 0; } function m() { return 2; } } return B1;"),
          DefineClass(&main, vm,
                      u"class S1 { static var box = {}; static var o = null; static A1 a = null; "
                      u"static var t = \"\"; } return S1;")};
      for (Kavren::KSScript* one : defined) ASSERT_NE(one, nullptr);
      Kavren::KSScript* writer = CompileScript(&main, c.writer);
      Kavren::KSScript* reader = CompileScript(&main, c.reader);
      ASSERT_NE(writer, nullptr);
      ASSERT_NE(reader, nullptr);
      std::u16string seen[3];
      std::vector<std::thread> threads;
      for (int t = 0; t < 3; ++t) {
        threads.emplace_back([vm, t, writer, reader, &seen] {
          Kavren::KSContext context(vm, nullptr);
          for (int round = 0; round < 3; ++round) seen[t] = RunCompiledScript(&context, t == 0 ? writer : reader);
        });
      }
      for (std::thread& thread : threads) thread.join();
      EXPECT_EQ(seen[0], u"1");
      EXPECT_EQ(seen[1], u"true");
      EXPECT_EQ(seen[2], u"true");
      writer->Release();
      reader->Release();
      vm->Reset();
      for (Kavren::KSScript* one : defined) one->Release();
    }
    Kavren::KSObject::ReleaseWithoutContext(vm);
  }
}

// A shared holder asked for its object's class while another thread
// re-points it and lets the old object go, round after round.
TEST(MemberSiteAttackThreads, ASharedHolderGivesItsClassWhileAnotherThreadRepointsIt) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  {
    Kavren::KSContext main(vm, nullptr);
    // Objects of one class; the holder answers it or, between targets,
    // its own.
    Kavren::KSClass* objectClass = main.GetClassClass();
    ASSERT_NE(objectClass, nullptr);
    auto* holder =
        new Kavren::KSPointer(new Kavren::KSGenericObject(objectClass, Kavren::kKindGenericObject, 0), nullptr);
    holder->MarkShared();
    ASSERT_EQ(holder->GetObjectClass(), objectClass);
    std::atomic<bool> done{false};
    std::thread writer([holder, objectClass, &done] {
      for (int i = 0; i < 100000; ++i)
        holder->SetTarget(new Kavren::KSGenericObject(objectClass, Kavren::kKindGenericObject, 0));
      holder->SetTarget(nullptr);
      done.store(true);
    });
    uint64_t differed = 0;
    while (!done.load()) {
      Kavren::KSClass* cls = holder->GetObjectClass();
      if (cls != objectClass && cls != nullptr) ++differed;
    }
    writer.join();
    EXPECT_EQ(differed, 0u);
    main.ReleaseObject(holder);
    vm->Reset();
  }
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

// A method table past 2^16 records: a site whose method sits beyond the
// sixteenth bit of the index still answers from its node, and each name
// gives its own method.
TEST_F(MemberSiteAttacks, AMethodPastTheSixteenthBitOfTheIndexIsRemembered) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  Kavren::KSScript* defined =
      DefineClass(ctx, vm, u"class Big { function one() { return 1; } function two() { return 2; } } return Big;");
  ASSERT_NE(defined, nullptr);
  Kavren::KSClass* big = vm->FindClass(u"Big");
  ASSERT_NE(big, nullptr);
  Kavren::KSObject* one = big->GetMethod(u"one");
  Kavren::KSObject* two = big->GetMethod(u"two");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  // "m00000" ... "m69999" sort in their numbers' order (after the class's
  // few methods before "m"); every tenth one is "two".
  Kavren::KSGenericObject::MemberTable& methods = big->GetMethodTable();
  for (int32_t i = 69999; i >= 0; --i) {
    std::string digits = std::to_string(100000 + i).substr(1);
    const std::u16string name = u"m" + std::u16string(digits.begin(), digits.end());
    ASSERT_TRUE(methods.Insert(name.c_str(), Kavren::KSObject::AddRef(i % 10 == 9 ? two : one)));
  }
  ASSERT_GT(methods.FindIndex(u"m65536"), 0xFFFF);
  ctx->ReleaseObject(one);
  ctx->ReleaseObject(two);
  Kavren::KSScript* script = CompileScript(ctx,
      u"var o = new Big(); var s = \"\"; for (var k = 0; k < 4; k++) "
      u"s += \"\" + o.m69999() + o.m65536() + o.m00009() + "
      u"o.m65545() + \",\"; return s;");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(RunCompiledScript(ctx, script), u"2121,2121,2121,2121,");
  const uint64_t hits = ctx->GetMemberHintHits();
  EXPECT_EQ(RunCompiledScript(ctx, script), u"2121,2121,2121,2121,");
  EXPECT_GE(ctx->GetMemberHintHits(), hits + 16);  // each of the 16 reads from its node
  script->Release();
  delete ctx;
  vm->Reset();
  defined->Release();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

}  // namespace ks_member_site_attack_test
