/*
 * Checks that the virtual machine keeps one class object for each generic instance, function
 * signature or exception name, and that every later request returns that same object. Classes are
 * asked for from `vm` and then compared by pointer, by spelled name and by base class. Other tests
 * run script text through the parser and the context, then inspect the class of the resulting
 * object. Objects got from the context are released by the test that received them, and a compiled
 * script has a reference count of its own. One test sends the same requests from several threads,
 * where the result must be shared and already defined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kavren/ks_array.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_script.h"
#include "kavren_test_support.h"
#include "system/s_parser_error.h"


namespace ks_generic_class_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::Text;

using GenericClassTest = MachineTest;

TEST_F(GenericClassTest, HashMapClassesAreMadeOncePerValueClass) {
  KSClass* string = ctx->GetStringClass();
  KSClass* map = vm->GetHashMapClass(string);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(Text(map->GetName()), u"HashMap<String>");
  EXPECT_TRUE(map->IsDerivedFrom(ctx->GetHashMapClass()));
  EXPECT_TRUE(map->IsDefined());
  EXPECT_EQ(vm->GetHashMapClass(string), map);
  EXPECT_EQ(string->GetHashMapClassCache(), map);
  EXPECT_EQ(vm->FindClass(u"HashMap<String>"), map);
  // An instance carries the value class.
  KSObject* instance = map->NewInstance(ctx, nullptr);
  auto* object = ks_cast<KSDynamicObject>(instance);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetValueClass(), string);
  ctx->ReleaseObject(instance);
}

// Hash literals nested in a loop ("a = {x: a}", also through array
// literals) stop typing past a fixed nesting, so a deep nest costs time
// linear in its depth; every level is still there.
TEST_F(GenericClassTest, NestedLiteralsStopTypingPastAFixedDepth) {
  // Walks from the outer class inwards through value and element classes, adding one per generic
  // level. The first class that is neither kind ends the walk, as does a null, so a hash map class
  // over an array class over int gives 2.
  auto depthOf = [](KSClass* cls) {
    int32_t n = 0;
    while (cls) {
      if (auto* map = ks_cast<KSGenericHashMapClass>(cls)) {
        cls = map->GetValueClass();
      } else if (auto* array = ks_cast<KSGenericArrayClass>(cls)) {
        cls = array->GetElementClass();
      } else {
        break;
      }
      ++n;
    }
    return n;
  };
  struct Case {
    const char16_t* step;
    int32_t levels;
    int32_t perStep;  // literals per pass
  } cases[] = {{u"a = {x: a};", 40, 1}, {u"a = [{x: a}];", 40, 2}, {u"a = {x: a};", 3000, 1},
               {u"a = [{x: a}];", 3000, 2}};
  for (const Case& c : cases) {
    // The loop bound has two spellings only: 40, and 3000 for any other count. A new row must use
    // one of them, or the total checked below will not match.
    const std::u16string text = u"var a = 1; for (var i = 0; i < " + std::u16string(c.levels == 40 ? u"40" : u"3000") +
                                u"; i++) " + c.step + u" return a;";
    auto* script = new KSScript;
    KSSourceParser parser(text.c_str());
    MSystem::SParserErrorTracer tracer;
    ASSERT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
    KSCodeStream stream(script, 0, -1);
    KSObject* value = ctx->RunCode(stream, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_FALSE(ctx->HasException());
    // The comparison is strict, so the typed depth may exceed the limit by one at most, after 3000
    // passes just as after 40.
    EXPECT_LT(depthOf(value->GetObject()->GetObjectClass()), kMaxLiteralHashMapNesting + 2) << c.levels;
    // Every level is there: maps (and arrays) down to the 1.
    int32_t literals = 0;
    // Goes down by values instead of classes, because the classes no longer tell the full depth. A
    // map counts only its single member x as the way on; with none, or with several, the walk
    // would end early and the total come out short.
    for (KSObject* at = value->GetObject(); at;) {
      KSObject* next = nullptr;
      if (auto* map = ks_cast<KSDynamicObject>(at)) {
        if (map->GetMemberTable().GetCount() == 1) next = map->GetMemberTable().GetRecord(0)->value;
      } else if (auto* array = ks_cast<KSArray>(at)) {
        next = array->GetItem(0);
      } else {
        break;
      }
      at = next ? next->GetObject() : nullptr;
      // The innermost integer leaves the loop before this line, so only maps and arrays are
      // counted.
      ++literals;
    }
    // The step `a = [{x: a}];` wraps the old value twice, so 40 passes give 80 literals and 3000
    // give 6000.
    EXPECT_EQ(literals, c.levels * c.perStep);
    ctx->ReleaseObject(value);
    script->Release();
  }
}

TEST_F(GenericClassTest, FunctionClassNamesSpellTheSignature) {
  struct Case {
    KSClass* returns;
    KSClass* owner;
    std::vector<KSClass*> parameters;
    const char16_t* name;
  };
  KSClass* integer = ctx->GetBuiltinClass(kBuiltinInt);
  KSClass* string = ctx->GetStringClass();
  // The name lists the return type, the owner and then the parameter types. A null return type is
  // spelled void, while a null owner or parameter type is spelled Object, as the third row shows
  // for its parameter.
  const Case cases[] = {
      {nullptr, nullptr, {integer, string}, u"Function<void,Object,int,String>"},
      {string, nullptr, {}, u"Function<String,Object>"},
      {nullptr, string, {nullptr}, u"Function<void,String,Object>"},
  };
  for (const Case& c : cases) {
    KSFunctionPrototype p;
    p.SetReturnType(c.returns);
    p.SetDefiningClass(c.owner);
    // Every parameter gets the same name, which is harmless here because only the types appear in
    // the class name.
    for (KSClass* type : c.parameters) p.AddParameter(type, u"p");
    KSClass* cls = vm->GetFunctionClass(&p);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(Text(cls->GetName()), c.name);
    EXPECT_TRUE(cls->IsDerivedFrom(ctx->GetFunctionClass()));
    EXPECT_EQ(vm->GetFunctionClass(&p), cls);
    auto* function = ks_cast<KSFunctionClass>(cls);
    ASSERT_NE(function, nullptr);
    ASSERT_NE(function->GetPrototype(), nullptr);
    EXPECT_TRUE(function->GetPrototype()->IsSameSignature(p));
    EXPECT_TRUE(KSVirtualMachine::IsGenericInstanceClass(cls));
  }
}

// A class counts as a generic instance only once a type argument has been filled in. The bare
// array and hash map classes are the bases of such instances and do not count, and null is
// accepted and answers false.
TEST_F(GenericClassTest, GenericInstanceClasses) {
  KSClass* string = ctx->GetStringClass();
  EXPECT_TRUE(KSVirtualMachine::IsGenericInstanceClass(vm->GetArrayClass(string, 1)));
  EXPECT_TRUE(KSVirtualMachine::IsGenericInstanceClass(vm->GetHashMapClass(string)));
  EXPECT_FALSE(KSVirtualMachine::IsGenericInstanceClass(ctx->GetArrayClass()));
  EXPECT_FALSE(KSVirtualMachine::IsGenericInstanceClass(ctx->GetHashMapClass()));
  EXPECT_FALSE(KSVirtualMachine::IsGenericInstanceClass(string));
  EXPECT_FALSE(KSVirtualMachine::IsGenericInstanceClass(nullptr));
}

TEST_F(GenericClassTest, ExceptionClassesAreMadeOnce) {
  KSClass* made = vm->GetExceptionClass(u"BrandNewException");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsDefined());
  EXPECT_TRUE(made->IsDerivedFrom(ctx->GetExceptionClass()));
  EXPECT_EQ(vm->GetExceptionClass(u"BrandNewException"), made);
}

// Threads asking at once for one new class all get the same class, and
// never one whose definition is still under way.
TEST_F(GenericClassTest, RacingMakersShareOneFinishedClass) {
  for (int round = 0; round < 4; ++round) {
    // A value class of its own each round, so that the class is new.
    std::u16string name = u"RaceValue" + std::u16string(1, static_cast<char16_t>(u'0' + round));
    // An exception class is used as the value class because a fresh name is enough to get a new
    // one.
    KSClass* value = vm->GetExceptionClass(name.c_str());
    ASSERT_NE(value, nullptr);
    std::u16string exception = u"RaceException" + std::u16string(1, static_cast<char16_t>(u'0' + round));
    constexpr int kThreads = 8;
    KSClass* maps[kThreads] = {};
    KSClass* exceptions[kThreads] = {};
    bool defined[kThreads] = {};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value and the rest by reference. Each thread writes only its own
      // slot of the arrays, so they need no lock, and they are read after the joins.
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        // Holds every thread until all eight have arrived, so that the requests below overlap.
        while (ready.load() < kThreads) {
        }
        maps[i] = vm->GetHashMapClass(value);
        exceptions[i] = vm->GetExceptionClass(exception.c_str());
        // Sampled inside the thread, right after the requests return. A check after the joins
        // would miss a class that was handed out early and finished later.
        defined[i] = maps[i] && maps[i]->IsDefined() && maps[i]->GetBaseClass() && exceptions[i] &&
                     exceptions[i]->IsDefined() && exceptions[i]->GetBaseClass();
      });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_EQ(maps[i], maps[0]);
      EXPECT_EQ(exceptions[i], exceptions[0]);
      EXPECT_TRUE(defined[i]);
    }
    EXPECT_EQ(value->GetHashMapClassCache(), maps[0]);
  }
}

}  // namespace

namespace ks_generic_class_test {

// A Function<...> class is a type: it keeps no default value of the
// prototype it was made from, so a function given as a default (and the
// script holding its body) is not kept by the class table until the
// machine's reset.
TEST_F(GenericClassTest, FunctionClassesKeepNoDefaultValues) {
  KSObject* outer = ctx->EvaluateText(u"function(a = function(){ 1; }, b = 2) { a; }", nullptr, nullptr);
  auto* function = ks_cast<KSFunctionObject>(outer);
  ASSERT_NE(function, nullptr);
  KSFunctionPrototype* prototype = function->GetPrimaryPrototype();
  // The root script is reached through the body of the outer function, so the extra reference has
  // to be taken while `outer` is still alive. It keeps the count readable after the release below.
  KSScript* script = KSScript::GetRootScript(prototype->GetBody());
  ASSERT_NE(script, nullptr);
  script->AddRef();
  auto* cls = ks_cast<KSFunctionClass>(outer->GetObjectClass());
  ASSERT_NE(cls, nullptr);
  ASSERT_NE(cls->GetPrototype(), nullptr);
  EXPECT_EQ(cls->GetPrototype()->GetParameterCount(), 2u);
  // Both defaults are gone from the class's prototype, the plain 2 of b as well as the function
  // given to a.
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(cls->GetPrototype()->GetDefaultValue(i), nullptr) << i;
  ctx->ReleaseObject(outer);
  EXPECT_EQ(script->GetRefCount(), 1);  // the test's own hold only
  script->Release();
}

}  // namespace
