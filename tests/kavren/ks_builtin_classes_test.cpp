// The methods of the root classes from script: Object, HashMap and its
// typed forms, Class, var, Exception and the bit conversions of numbers;
// and the monitor methods across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kavren/ks_core_classes.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_reference.h"
#include "kavren_test_support.h"

namespace ks_builtin_classes_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::PendingMessage;
using kavren_test::RunScript;
using kavren_test::Text;

using Case = kavren_test::ScriptCase;

// Script cases go through RunCases and native calls through CallOn. Both use the fixture's one
// context and the same text convention: a result beginning with "!" is the message of the
// exception left pending, so `throw new IOException("x")` is expected as "!x".
class BuiltinClassTest : public MachineTest {
 protected:
  void RunCases(const std::vector<Case>& cases) {
    kavren_test::ExpectScriptResults(ctx, cases.data(), cases.size());
  }
  // Calls a method of a class directly, so that this may be null.
  std::u16string CallOn(KSClass* cls, KSObject* self, const char16_t* name, std::vector<KSObject*> arguments) {
    bool matched = false;
    // An empty list is passed as a null array with a count of 0, so callers write {} for a method
    // without arguments.
    KSObject* result = ctx->CallMethodOfClass(self, cls, name, arguments.empty() ? nullptr : arguments.data(),
                                              static_cast<int32_t>(arguments.size()), 0, &matched);
    // The message has to be read before ClearException drops it, and the result turned into text
    // before its reference is released.
    std::u16string out = ctx->HasException() ? u"!" + PendingMessage(ctx) : kavren_test::ObjectText(result);
    // Clearing here lets the next CallOn of the same test start without a pending exception, which
    // would otherwise be reported as its own result.
    ctx->ClearException();
    ctx->ReleaseObject(result);
    return out;
  }
};

// Maps compare by identity, while two equal string literals compare equal. The wait cases fix the
// order of its checks: without the monitor even wait(-1) reports the missing ownership, and the
// negative timeout is reported only inside synchronized. notify and notifyAll raise nothing
// without the monitor, which the thread test below relies on.
TEST_F(BuiltinClassTest, ObjectMethods) {
  RunCases({
      {u"var a = new HashMap(); return a.equals(a);", u"true"},
      {u"var a = new HashMap(); var b = new HashMap(); return a.equals(b);", u"false"},
      {u"return \"ab\".equals(\"ab\");", u"true"},
      {u"return (5).toString();", u"5"},
      {u"var m = new HashMap(); m.a = 1; return m.toString() == (\"\" + m);", u"true"},
      {u"return new HashMap().getClass().getName();", u"HashMap"},
      {u"var m = new HashMap(); return m.getClass() == HashMap;", u"true"},
      {u"new HashMap().wait();", u"!オブジェクトモニタを所有していません"},
      {u"new HashMap().wait(-1);", u"!オブジェクトモニタを所有していません"},
      {u"var m = new HashMap(); synchronized (m) { m.wait(-1); }", u"!タイムアウト時間が負数です"},
      {u"var m = new HashMap(); synchronized (m) { m.wait(1); } return 1;", u"1"},
      {u"var m = new HashMap(); m.notify(); m.notifyAll(); return 2;", u"2"},
  });
}

// With no this, equals answers whether the argument is null too, toString gives the text "null"
// and getClass gives no object. None of them raises, or the text would begin with "!".
TEST_F(BuiltinClassTest, ObjectMethodsWithoutThis) {
  KSClass* object = ctx->GetObjectClass();
  KSObject* map = ctx->CreateInstance(ctx->GetHashMapClass());
  // Unlike the plain nullptr argument, this is an existing object that equals has to see through
  // and count as null.
  KSObject* nullPointer = ctx->NewPointer(nullptr, nullptr);
  EXPECT_EQ(CallOn(object, nullptr, u"equals", {nullptr}), u"true");
  EXPECT_EQ(CallOn(object, nullptr, u"equals", {nullPointer}), u"true");
  EXPECT_EQ(CallOn(object, nullptr, u"equals", {map}), u"false");
  EXPECT_EQ(CallOn(object, nullptr, u"toString", {}), u"null");
  EXPECT_EQ(CallOn(object, nullptr, u"getClass", {}), u"<none>");
  ctx->ReleaseObject(map);
  ctx->ReleaseObject(nullPointer);
}

TEST_F(BuiltinClassTest, FinalizeIsTheSkippedBuiltin) {
  KSFunctionObject* finalizer = ctx->GetObjectClass()->GetFinalizer();
  ASSERT_NE(finalizer, nullptr);
  // Asserted, not expected, because the next line dereferences the prototype.
  ASSERT_NE(finalizer->GetPrimaryPrototype(), nullptr);
  EXPECT_NE(finalizer->GetPrimaryPrototype()->GetCallback(), nullptr);
  // Objects of script classes still release cleanly through it.
  EXPECT_EQ(RunScript(ctx, u"class K { int v; } var k = new K(); k = null; return 3;"), u"3");
}

// put returns the value it replaces, or nothing for a new key. A value fetched by get can be
// reassigned without touching the map. Keys come out sorted, not in insertion order: with b added
// before a, keyAt(1) is "b", and the out-of-range 5 and -1 add nothing to the text. freeze still
// lets existing members change but refuses new ones, and clear does not lift it, so even a key
// that was there before cannot be put back.
TEST_F(BuiltinClassTest, HashMapMethods) {
  RunCases({
      {u"var m = new HashMap(); m.a = 1; return m.isEmpty(\"a\");", u"false"},
      {u"var m = new HashMap(); return m.isEmpty(\"a\");", u"true"},
      {u"var m = new HashMap(); return m.put(\"k\", 1);", u"<none>"},
      {u"var m = new HashMap(); m.put(\"k\", 1); return m.put(\"k\", 2);", u"1"},
      {u"var m = new HashMap(); m.put(\"k\", 1); m.put(\"k\", 2); return m.get(\"k\");", u"2"},
      {u"var m = new HashMap(); m.put(\"k\", 1); var v = m.get(\"k\"); v = 7; return m.k;", u"1"},
      {u"var m = new HashMap(); return m.get(\"none\");", u"<none>"},
      {u"var m = new HashMap(); return m.keys().length();", u"0"},
      {u"var m = new HashMap(); return m.keys().getClass().getName();", u"String[]"},
      {u"var m = new HashMap(); m.b = 1; m.a = 2; return m.keys();", u"[\"a\",\"b\"]"},
      {u"var m = new HashMap(); m.b = 1; m.a = 2; return m.keyAt(1) + m.keyAt(5) + m.keyAt(-1);", u"b"},
      {u"var m = new HashMap(); m.b = 1; m.a = 2; return m.size();", u"2"},
      {u"var m = new HashMap(); m.a = 1; var r = m.remove(\"a\"); return r + \",\" + m.size();", u"1,0"},
      {u"var m = new HashMap(); return m.remove(\"a\");", u"<none>"},
      {u"var m = new HashMap(); m.a = 1; m.b = 2; m.clear(); return m.size();", u"0"},
      {u"var m = new HashMap(); m.a = 1; m.freeze(); m.a = 3; return m.a;", u"3"},
      {u"var m = new HashMap(); m.freeze(); m.b = 3;", u"!b メンバが見つかりません"},
      {u"var m = new HashMap(); m.freeze(); m.put(\"b\", 3);", u"!メンバの追加は禁止されています"},
      {u"var m = new HashMap(); m.a = 1; m.freeze(); m.clear(); m.put(\"a\", 3);", u"!メンバの追加は禁止されています"},
      {u"var m = new HashMap(String); m.k = 5;", u"!String へ型変換できません"},
      {u"var m = new HashMap(String); m.k = \"s\"; return m.k;", u"s"},
  });
}

// An integer is passed as this. The methods that check it raise a message with their own name,
// while size answers 0 instead of raising.
TEST_F(BuiltinClassTest, CheckedHashMapMethodsRefuseOtherObjects) {
  KSClass* map = ctx->GetHashMapClass();
  KSObject* number = ctx->NewInteger(1, 7);
  KSObject* key = ctx->NewString(u"k");
  EXPECT_EQ(CallOn(map, number, u"remove", {key}), u"!HashMap.remove 関数の this が HashMap ではありません");
  EXPECT_EQ(CallOn(map, number, u"freeze", {}), u"!HashMap.freeze 関数の this が HashMap ではありません");
  EXPECT_EQ(CallOn(map, number, u"isEmpty", {key}), u"!HashMap.isEmpty 関数の this が HashMap ではありません");
  EXPECT_EQ(CallOn(map, number, u"get", {key}), u"!HashMap.get 関数の this が HashMap ではありません");
  EXPECT_EQ(CallOn(map, number, u"put", {key, key}), u"!HashMap.put 関数の this が HashMap ではありません");
  EXPECT_EQ(CallOn(map, number, u"size", {}), u"0");
  // An exception already pending is not replaced.
  ctx->ThrowException(u"first");
  bool matched = false;
  KSObject* arguments[] = {key};
  // Called directly because CallOn would clear the exception, and the test has to find it still
  // pending afterwards.
  ctx->ReleaseObject(ctx->CallMethodOfClass(number, map, u"remove", arguments, 1, 0, &matched));
  // The refusal for the wrong this must give way to the earlier exception, so the text is "first"
  // and not the HashMap.remove message.
  EXPECT_EQ(PendingMessage(ctx), u"first");
  ctx->ClearException();
  ctx->ReleaseObject(number);
  ctx->ReleaseObject(key);
}

// The element type is enforced on two paths with different messages: put("k", 5) fails when the
// arguments are matched against the prototype, and m.k = 5 fails when the value is converted to
// String.
TEST_F(BuiltinClassTest, TypedHashMaps) {
  KSClass* typed = vm->GetHashMapClass(ctx->GetStringClass());
  ASSERT_NE(typed, nullptr);
  KSObject* get = typed->GetMethod(u"get");
  // This is the same object as get under another type, so it is valid only until get is released
  // below.
  auto* function = ks_cast<KSFunctionObject>(get);
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(function->GetPrototypeCount(), 1);
  EXPECT_TRUE(function->GetPrimaryPrototype()->IsConstMethod());
  EXPECT_EQ(function->GetPrimaryPrototype()->GetReturnType(), ctx->GetStringClass());
  ctx->ReleaseObject(get);
  RunCases({
      {u"var m = new HashMap<String>(); m.put(\"k\", \"v\"); return m.get(\"k\");", u"v"},
      {u"var m = new HashMap<String>(); m.put(\"k\", 5);", u"!関数の呼び出しで引数がプロトタイプに一致しません"},
      {u"var m = new HashMap<String>(); m.k = 5;", u"!String へ型変換できません"},
      {u"var m = new HashMap<String>(); m.k = \"a\"; return m.remove(\"k\") + m.size();", u"a0"},
      {u"return new HashMap<String>().getClass().getName();", u"HashMap<String>"},
      {u"return HashMap<String>.getName();", u"HashMap<String>"},
  });
}

// A nested class gives its own name without the enclosing one: Outer.Inner answers "Inner".
TEST_F(BuiltinClassTest, ClassNamesAreSimple) {
  RunCases({
      {u"class Outer { class Inner { } } return Outer.Inner.getName();", u"Inner"},
      {u"return String.getName();", u"String"},
  });
  KSObject* number = ctx->NewInteger(1, 7);
  EXPECT_EQ(CallOn(ctx->GetClassClass(), number, u"getName", {}), u"!Class.getName 関数の this が Class ではありません");
  ctx->ReleaseObject(number);
}

TEST_F(BuiltinClassTest, VarAcceptsEverything) {
  KSClass* var = ctx->GetVarClass();
  // A fresh instance of var and its null value look alike: both are pointers that hold no object.
  for (KSObject* made : {var->NewInstance(ctx, nullptr), var->NewNullValue(ctx)}) {
    auto* pointer = ks_cast<KSPointer>(made);
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(pointer->GetObject(), nullptr);
    ctx->ReleaseObject(made);
  }
  KSObject* values[] = {ctx->NewInteger(3, 7), ctx->NewString(u"s"), ctx->CreateInstance(ctx->GetHashMapClass())};
  for (KSObject* value : values) {
    EXPECT_TRUE(var->IsAssignable(value, 0));
    KSObject* cast = var->CastValue(ctx, value, 0);
    // The cast must hand back the very same object, not a copy or a wrapper. It comes with a
    // reference of its own, which is why cast and value are both released.
    EXPECT_EQ(cast, value);
    ctx->ReleaseObject(cast);
    ctx->ReleaseObject(value);
  }
}

// The brackets make an empty message visible, since "[]" cannot be confused with a missing result.
// More than one argument is refused under the name of the class being built, and a number is
// accepted as message and turned into text.
TEST_F(BuiltinClassTest, ExceptionConstruction) {
  RunCases({
      {u"var e = new Exception(); return \"[\" + e.toString() + \"]\";", u"[]"},
      {u"return new Exception(\"x\").toString();", u"x"},
      {u"new Exception(\"a\", \"b\");", u"!Exception の構築引数が多すぎます"},
      {u"new IOException(\"a\", \"b\");", u"!IOException の構築引数が多すぎます"},
      {u"return new Exception(5).toString();", u"5"},
  });
}

// Clauses are tried by class: one for an unrelated exception class is passed over, and one for the
// base Exception takes a derived exception.
TEST_F(BuiltinClassTest, ExceptionsKeepTheirClass) {
  vm->GetExceptionClass(u"IOException");
  vm->GetExceptionClass(u"IllegalArgumentException");
  RunCases({
      {u"var r = \"\"; try { throw new IOException(\"x\"); } catch (IOException e) { r = e.toString(); } return r;",
       u"x"},
      {u"var r = \"\"; try { throw new IOException(\"x\"); } catch (IllegalArgumentException e) { r = \"wrong\"; } "
       u"catch (IOException e) { r = \"io\"; } return r;",
       u"io"},
      {u"var r = \"\"; try { throw new IOException(\"x\"); } catch (Exception e) { r = \"base\"; } return r;", u"base"},
      {u"return new IOException(\"x\") instanceof IOException;", u"true"},
      {u"return new IOException(\"x\").getClass().getName();", u"IOException"},
      {u"throw new IOException(\"x\");", u"!x"},
  });
}

// Values are IEEE 754 bit patterns read as signed integers. The float -1.0 is 0xBF800000, which is
// 3212836864 unsigned and, less 2^32, -1082130432. Negative zero has only the sign bit set, so it
// tells a copy of the bits from a numeric conversion.
TEST_F(BuiltinClassTest, BitConversions) {
  RunCases({
      {u"return Number.doubleToLongBits(1.0);", u"4607182418800017408"},
      {u"return Number.doubleToLongBits(-0.0) == 0x8000000000000000;", u"true"},
      {u"return Number.floatToIntBits(-1.0);", u"-1082130432"},
      {u"return Number.floatToIntBits(1.0);", u"1065353216"},
      {u"return Number.intBitsToFloat(0x3F800000) == 1.0;", u"true"},
      {u"return Integer.intBitsToFloat(0x3F800000) == 1.0;", u"true"},
      {u"return Number.intBitsToFloat(0xC0200000) == -2.5;", u"true"},
      {u"return Number.longBitsToDouble(4607182418800017408) == 1.0;", u"true"},
      {u"return Integer.longBitsToDouble(Number.doubleToLongBits(2.5));", u"2.5"},
      {u"return Number.longBitsToDouble(\"x\");", u"!関数の呼び出しで引数がプロトタイプに一致しません"},
  });
}

// Three contexts wait on one object; notify wakes the newest waiter.
TEST_F(BuiltinClassTest, NotifyWakesTheLastWaiterFirst) {
  KSObject* target = ctx->CreateInstance(ctx->GetHashMapClass());
  constexpr int kThreads = 3;
  // Atomic because the waiting threads write the flags while the test thread polls them.
  std::atomic<int> woken[kThreads] = {};
  std::vector<std::thread> threads;
  // Polls about once a millisecond, up to 5000 times, and evaluates the condition once more at the
  // end, so a wake-up that never comes fails the test instead of hanging it here.
  auto waitFor = [&](auto done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  for (int n = 0; n < kThreads; ++n) {
    // n is captured by value, since the loop moves on while the thread still needs its own index.
    threads.emplace_back([this, target, &woken, n] {
      KSContext own(vm, nullptr);
      KSObject::LockOwnerRecord record;
      // wait raises unless the calling context owns the monitor, so each thread locks first. The
      // record lives on the thread's stack and outlasts the matching Unlock.
      if (target->Lock(&record, &own) != 0) return;
      bool matched = false;
      own.ReleaseObject(own.CallMethod(target, u"wait", nullptr, 0, 0, &matched));
      woken[n] = 1;
      target->Unlock(&own);
    });
    // The next thread starts only when this one is counted as waiting. That fixes the queue order
    // as 0, 1, 2, without which "newest" would mean nothing. It also shows that wait gives up the
    // monitor, or the second thread could not lock it.
    ASSERT_TRUE(waitFor([&] { return target->CountWaitersForTest(1) == n + 1; }));
  }
  auto wokenSet = [&] {
    std::vector<int> set;
    for (auto& w : woken) set.push_back(w.load());
    return set;
  };
  // The test's own context still runs scripts while the other three are blocked.
  EXPECT_EQ(RunScript(ctx, u"return 0;"), u"0");
  bool matched = false;
  ctx->ReleaseObject(ctx->CallMethod(target, u"notify", nullptr, 0, 0, &matched));
  EXPECT_TRUE(waitFor([&] { return woken[2].load() == 1; }));
  // Comparing the whole set also checks that one notify woke no other thread: first only 2, then 1
  // as well.
  EXPECT_EQ(wokenSet(), (std::vector<int>{0, 0, 1}));
  ctx->ReleaseObject(ctx->CallMethod(target, u"notify", nullptr, 0, 0, &matched));
  EXPECT_TRUE(waitFor([&] { return woken[1].load() == 1; }));
  EXPECT_EQ(wokenSet(), (std::vector<int>{0, 1, 1}));
  ctx->ReleaseObject(ctx->CallMethod(target, u"notifyAll", nullptr, 0, 0, &matched));
  EXPECT_TRUE(waitFor([&] { return woken[0].load() == 1; }));
  // The threads still unlock target and use locals of this test after waking, so they are joined
  // before target is released.
  for (auto& t : threads) t.join();
  ctx->ReleaseObject(target);
}

}  // namespace
