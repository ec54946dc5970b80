// Hostile use of machine initialisation, derived classes and the type
// reader: released machines, deep chains of derived classes, structures
// embedding themselves, lying lengths and nested texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_virtual_machine.h"
#include "vantor_recording_compiler.h"
#include "vantor_test_machine.h"


namespace vantor_machine_attack_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::RecordingCompiler;

class VantorMachineAttack : public BalancedTest {
 protected:
  void SetUp() override {
    BalancedTest::SetUp();
    m_vm = new LVirtualMachine();
    m_vm->Initialize();
    m_vm->SetCurrent();
  }
  void TearDown() override {
    LPtr<LVirtualMachine>::Release(m_vm);
    BalancedTest::TearDown();
  }
  bool Reads(const std::u16string& text, LType* out = nullptr, uint32_t* index = nullptr, bool report = true) {
    LStringParser parser(text);
    LType type;
    const bool ok = parser.NextTypeExpr(type, report, m_vm, nullptr, true, true);
    if (out) *out = type;
    if (index) *index = parser.GetIndex();
    return ok;
  }
  LVirtualMachine* m_vm = nullptr;
};

// After Release the derived-class operations and the reader answer null or
// fail: none hands out a class of the released table.
TEST_F(VantorMachineAttack, ReleasedMachineHandsOutNoClass) {
  m_vm->Release();
  EXPECT_EQ(m_vm->GetArrayClassOf(nullptr), nullptr);
  EXPECT_EQ(m_vm->GetMapClassOf(nullptr), nullptr);
  EXPECT_EQ(m_vm->GetPointerClassOf(LType(typeInt32)), nullptr);
  EXPECT_EQ(m_vm->GetPointerClassOf(LType()), nullptr);
  EXPECT_EQ(m_vm->GetExceptionClassAs(nullptr), nullptr);
  EXPECT_EQ(m_vm->GetExceptionClassAs(u""), nullptr);
  EXPECT_EQ(m_vm->GetFunctionClassAs(nullptr, nullptr), nullptr);
  EXPECT_EQ(m_vm->GetTaskClassAs(LType()), nullptr);
  EXPECT_EQ(m_vm->GetThreadClassAs(LType()), nullptr);
  EXPECT_EQ(m_vm->GetClassAs(u"Object"), nullptr);
  EXPECT_EQ(m_vm->GetClassByPath(u"Object"), nullptr);
  for (const char16_t* text : {u"int*", u"void*", u"const void*", u"int[3]", u"String", u"Function<int()>"}) {
    uint32_t index = 99;
    EXPECT_FALSE(Reads(text, nullptr, &index, false)) << std::string(text, text + 3);
    EXPECT_EQ(index, 0u);
  }
  // Released twice, then initialised again: one working set of classes.
  m_vm->Release();
  m_vm->Initialize();
  LType type;
  ASSERT_TRUE(Reads(u"int*", &type));
  EXPECT_EQ(type.m_class, m_vm->GetClassAs(u"int*"));
}

// Initialise and release repeated and interleaved leave no block behind.
TEST(VantorMachineAttackLifetime, RepeatedInitialiseAndReleaseBalance) {
  const int64_t live = Object::LiveBlocks();
  {
    LPtr<LVirtualMachine> vm(new LVirtualMachine());
    vm->SetCurrent();
    vm->Release();  // never initialised
    for (int32_t round = 0; round < 4; round++) {
      vm->Initialize();
      LType type;
      LStringParser parser(u"Map<Function<int(String[])>[]>");
      ASSERT_TRUE(parser.NextTypeExpr(type, false, vm.Ptr(), nullptr, true, true));
      ASSERT_NE(vm->GetExceptionClassAs(u"RoundException"), nullptr);
      if (round % 2) vm->Release();
    }
  }
  EXPECT_EQ(Object::LiveBlocks(), live);
}

// Array classes of array classes a thousand deep: made by a loop, released
// without deep recursion.
TEST_F(VantorMachineAttack, ArrayClassChainAThousandDeep) {
  std::u16string text = u"String";
  for (int32_t i = 0; i < 1000; i++) text += u"[]";
  LType type;
  uint32_t index = 0;
  ASSERT_TRUE(Reads(text, &type, &index));
  EXPECT_EQ(index, text.size());
  ASSERT_NE(type.m_class, nullptr);
  EXPECT_EQ(std::u16string(type.m_class->m_name), text);
  EXPECT_EQ(type.m_class->IsInstanceOf(m_vm->GetArrayClass()), 1);
  // Read again: the same class from the caches.
  LType again;
  ASSERT_TRUE(Reads(text, &again));
  EXPECT_EQ(again.m_class, type.m_class);
  LClass* cls = m_vm->GetStringClass();
  for (int32_t i = 0; i < 1000; i++) cls = m_vm->GetArrayClassOf(cls);
  EXPECT_EQ(cls, type.m_class);
}

// Task<Task<...>> and Map<Map<...>> up to the nesting limit, and beyond it.
TEST_F(VantorMachineAttack, NestedResultAndElementTypes) {
  RecordingCompiler compiler;
  for (const char16_t* head : {u"Task<", u"Thread<", u"Map<", u"Array<", u"Function<"}) {
    std::u16string deep;
    for (int32_t i = 0; i < 10000; i++) deep += head;
    uint32_t index = 99;
    EXPECT_FALSE(Reads(deep, nullptr, &index));
    EXPECT_EQ(index, 0u);
    std::u16string shallow;
    for (int32_t i = 0; i < 20; i++) shallow += head;
    shallow += std::u16string(head) == u"Function<" ? u"int()" : u"String";
    for (int32_t i = 0; i < 20; i++) shallow += std::u16string(head) == u"Function<" ? u">()" : u">";
    if (std::u16string(head) == u"Function<") shallow.resize(shallow.size() - 2);
    LType type;
    EXPECT_TRUE(Reads(shallow, &type, &index)) << std::string(head, head + 3);
    EXPECT_EQ(index, shallow.size());
  }
}

// Lengths that lie: every one fails with error 22 and the index kept.
TEST_F(VantorMachineAttack, DataArrayLengthsThatLie) {
  RecordingCompiler compiler;
  for (const char16_t* text :
       {u"int[0x7fffffff][2]", u"int[2][0x7fffffff]", u"byte[65536][65536]", u"long[0x10000000]", u"int[-1]",
        u"int[0xFFFFFFFFFFFFFFFF]", u"int[0x100000000]", u"int[]", u"int[0]", u"double[0x20000000]",
        u"int[1][1][1][1][1][1][1][1][0]"}) {
    compiler.m_reports.clear();
    uint32_t index = 99;
    EXPECT_FALSE(Reads(text, nullptr, &index)) << std::string(text, text + std::char_traits<char16_t>::length(text));
    EXPECT_EQ(index, 0u);
    ASSERT_FALSE(compiler.m_reports.empty());
    EXPECT_EQ(compiler.Codes().back(), 22);
  }
  // Thousands of dimensions of 1 flatten into one class.
  std::u16string ones = u"int";
  for (int32_t i = 0; i < 2000; i++) ones += u"[1]";
  LType type;
  ASSERT_TRUE(Reads(ones, &type));
  ASSERT_NE(type.m_class, nullptr);
  EXPECT_EQ(type.GetDataBytes(), 4);
}

// A structure never embeds or derives from itself, directly or in a ring.
TEST_F(VantorMachineAttack, StructureCycles) {
  RecordingCompiler compiler;
  LNamespace* global = m_vm->m_globalNamespace.Ptr();
  LPtr<LStructureClass> a(new LStructureClass(m_vm, global, m_vm->GetClassClass(), u"RingA"));
  LPtr<LStructureClass> b(new LStructureClass(m_vm, global, m_vm->GetClassClass(), u"RingB"));
  ASSERT_TRUE(global->AddClassAs(u"RingA", a.Ptr()));
  ASSERT_TRUE(global->AddClassAs(u"RingB", b.Ptr()));
  a->AddSuperClass(m_vm->GetStructureClass());
  b->AddSuperClass(m_vm->GetStructureClass());
  EXPECT_FALSE(a->AddImplementClass(a.Ptr()));
  EXPECT_FALSE(a->AddSuperClass(a.Ptr()));
  a->CompleteClass();
  EXPECT_TRUE(b->AddImplementClass(a.Ptr()));
  b->CompleteClass();
  EXPECT_FALSE(a->AddImplementClass(b.Ptr()));
  EXPECT_EQ(a->GetStructureOffset(b.Ptr()), nullptr);
  LType type;
  ASSERT_TRUE(Reads(u"RingB*", &type));
  EXPECT_EQ(type.m_class, m_vm->GetPointerClassOf(LType(b.Ptr())));
}

// Many threads ask for the same derived classes of every kind at once.
TEST_F(VantorMachineAttack, ThreadsAskingForEveryKindAtOnce) {
  LPtr<LStructureClass> s(new LStructureClass(m_vm, m_vm->m_globalNamespace.Ptr(), m_vm->GetClassClass(), u"Racy"));
  ASSERT_TRUE(m_vm->m_globalNamespace.Ptr()->AddClassAs(u"Racy", s.Ptr()));
  s->AddSuperClass(m_vm->GetStructureClass());
  s->CompleteClass();
  constexpr int32_t kThreads = 6;
  std::vector<std::vector<LClass*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int32_t i = 0; i < 200; i++) {
        auto prototype = std::make_shared<LPrototype>();
        prototype->m_returnType = LType(typeInt64);
        std::vector<LClass*> got = {
            m_vm->GetMapClassOf(m_vm->GetStringBufClass()),
            m_vm->GetPointerClassOf(LType(s.Ptr())),
            m_vm->GetPointerClassOf(LType(s.Ptr(), modifierConst)),
            m_vm->GetExceptionClassAs(u"RacyException"),
            m_vm->GetFunctionClassAs(nullptr, prototype),
            m_vm->GetTaskClassAs(LType(typeDouble)),
            m_vm->GetThreadClassAs(LType(typeDouble)),
        };
        if (seen[t].empty()) seen[t] = got;
        if (seen[t] != got) {
          seen[t].assign(got.size(), nullptr);
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int32_t t = 0; t < kThreads; t++) {
    ASSERT_EQ(seen[t].size(), 7u);
    for (size_t k = 0; k < seen[t].size(); k++) {
      EXPECT_NE(seen[t][k], nullptr) << k;
      EXPECT_EQ(seen[t][k], seen[0][k]) << k;
    }
  }
}

// Names with lone surrogates, "::" and '.' at odd places, and empty words.
TEST_F(VantorMachineAttack, OddNamesAndSeparators) {
  RecordingCompiler compiler;
  const std::u16string lone = std::u16string(u"X") + char16_t(0xD800);
  const std::u16string reversed = std::u16string(1, char16_t(0xDC00)) + char16_t(0xD800);
  for (const std::u16string& name : {lone, reversed}) {
    LClass* c = m_vm->GetExceptionClassAs(name.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(m_vm->GetExceptionClassAs(name.c_str()), c);
    LClass* array = m_vm->GetArrayClassOf(c);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(std::u16string(array->m_name), name + u"[]");
    uint32_t index = 99;
    Reads(name + u"[]", nullptr, &index);
  }
  for (const char16_t* text : {u"::", u"::String", u"String::", u"String::::Object", u"String..Object", u".String",
                               u"String.", u"Vantor::", u"Vantor.Vantor", u"const", u"const const int", u"<int>",
                               u"Array<>", u"Map<,>", u"Function<>", u"Function<(>", u"Function<int)>",
                               u"Function<int(int)[>", u"Function<int()[int>", u"Function<int() const>",
                               u"Array<int", u"Task<>", u"int[1", u"int[\"x\"]", u"int[1.5]", u"int[0b102]"}) {
    uint32_t index = 99;
    const std::u16string t = text;
    if (!Reads(t, nullptr, &index)) {
      EXPECT_EQ(index, 0u) << std::string(t.begin(), t.end());
    } else {
      EXPECT_GT(index, 0u);
      EXPECT_LE(index, t.size());
    }
  }
}

// Description records: duplicates, null routines, parameter texts that end
// inside a quoted default, type texts that do not read.
TEST_F(VantorMachineAttack, HostileDescriptionRecords) {
  RecordingCompiler compiler;
  LClass* cls = m_vm->GetExceptionClassAs(u"Described");
  static const LNativeFuncDesc kMembers[] = {
      {u"twice", nullptr, 0, u"public", u"int", u"int a", u"", nullptr},
      {u"twice", nullptr, 0, u"public", u"int", u"int a", u"", nullptr},
      {u"quoted", nullptr, 0, u"public", u"void", u"String s = \"abc\\", nullptr, nullptr},
      {u"open", nullptr, 0, u"public", u"void", u"String s = \"abc", nullptr, nullptr},
      {u"lying", nullptr, 0, u"public bogus", u"int[0x7fffffff][9]", u"Array<<int> a, , = 3", nullptr, u"int"},
      {u"deep", nullptr, 0, u"static", u"Array<Array<Array<Array<Array<Array<Array<int>>>>>>>", u"int[", nullptr,
       nullptr},
      {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
  static const LNativeVariableDesc kVariables[] = {
      {u"v", u"public", u"int", u"3", nullptr, nullptr},
      {u"v", u"public", u"int", u"5", nullptr, nullptr},
      {u"w", u"public static", u"byte[0x7fffffff][2]", nullptr, nullptr, nullptr},
      {u"x", u"public", u"int", u"not a literal", nullptr, nullptr},
      {u"y", u"public", nullptr, nullptr, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
  static const LNativeOperatorDesc kOperators[] = {
      {u"", nullptr, 0xFFFF, nullptr, nullptr, nullptr, nullptr},
      {u"no such symbol", nullptr, 0, u"int", u"int", nullptr, u"String"},
      {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}};
  LNativeClassDesc description{kMembers, kMembers, kVariables, kOperators, u"hostile"};
  const size_t operators = cls->m_binaryOperators.size();
  cls->ImplementNativeClass(description);
  cls->ImplementNativeClass(description);
  cls->AddNativeFunctions(kMembers);
  EXPECT_EQ(LCompiler::GetCurrent(), &compiler);
  // Symbols without a code add no operator record.
  EXPECT_EQ(cls->m_binaryOperators.size(), operators);
  for (const LBinaryOperator& op : cls->m_binaryOperators) EXPECT_GE(op.code, 0);
}

}  // namespace

namespace vantor_machine_attack_test {

// A class that nobody registers, dropped by its maker while the derived
// classes made of it stay in the global namespace.
TEST_F(VantorMachineAttack, ElementClassDroppedBeforeItsDerivedClasses) {
  LNamespace* global = m_vm->m_globalNamespace.Ptr();
  LClass* array;
  LClass* map;
  LClass* pointer;
  {
    LPtr<LStructureClass> s(new LStructureClass(m_vm, global, m_vm->GetClassClass(), u"Loose"));
    s->AddSuperClass(m_vm->GetStructureClass());
    s->CompleteClass();
    array = m_vm->GetArrayClassOf(s.Ptr());
    map = m_vm->GetMapClassOf(s.Ptr());
    pointer = m_vm->GetPointerClassOf(LType(s.Ptr()));
    ASSERT_NE(array, nullptr);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(pointer, nullptr);
  }
  EXPECT_EQ(array->IsInstanceOf(m_vm->GetArrayClassOf(m_vm->GetStringClass())), 0);
  EXPECT_EQ(map->IsInstanceOf(m_vm->GetMapClassOf(m_vm->GetStringClass())), 0);
  EXPECT_EQ(pointer->IsInstanceOf(m_vm->GetPointerClass()), 1);
  EXPECT_EQ(std::u16string(pointer->m_name), u"Loose*");
}

// A class kept past Release by its user: its caches must not hand the old
// machine's derived classes to the next one.
TEST(VantorMachineAttackLifetime, KeptClassAcrossReleaseAndInitialise) {
  const int64_t live = Object::LiveBlocks();
  {
    LPtr<LVirtualMachine> vm(new LVirtualMachine());
    vm->SetCurrent();
    vm->Initialize();
    // A class without base or class object: nothing of the old machine.
    LPtr<LClass> kept(new LClass(vm.Ptr(), nullptr, nullptr, u"Kept"));
    kept->CompleteClass();
    ASSERT_NE(vm->GetArrayClassOf(kept.Ptr()), nullptr);
    ASSERT_NE(vm->GetMapClassOf(kept.Ptr()), nullptr);
    vm->Release();
    EXPECT_EQ(kept->m_arrayClassCache, nullptr);
    EXPECT_EQ(kept->m_mapClassCache, nullptr);
    vm->Initialize();
    LClass* array = vm->GetArrayClassOf(kept.Ptr());
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(vm->GetClassAs(u"Kept[]"), array);
    EXPECT_EQ(array->IsInstanceOf(vm->GetArrayClass()), 1);
    LClass* map = vm->GetMapClassOf(kept.Ptr());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(vm->GetClassAs(u"Map<Kept>"), map);
  }
  EXPECT_EQ(Object::LiveBlocks(), live);
}

}  // namespace

namespace vantor_machine_attack_test {

// Texts stitched from the reader's own tokens, read one expression after
// another as the fuzz target does: a failure keeps the index, a success
// moves it on, nothing crashes.
TEST_F(VantorMachineAttack, StitchedTokenTexts) {
  RecordingCompiler compiler;
  static const char16_t* const kTokens[] = {
      u"int",   u"const", u"*",      u"[",        u"]",    u"<",      u">",      u"(",     u")",  u",",
      u"Array", u"Map",   u"Function", u"Task",   u"Thread", u"String", u"void", u"0x7fffffff", u"-1", u"0",
      u"3",     u"::",    u".",      u"\"",       u"[]",   u"Vantor", u"\xD800", u"\U0001F600", u" ", u"DateTime",
      u"byte",  u"65536", u"Object", u"Exception", u"=",   u"double", u"0x100000000", u"Pointer", u"DataArray"};
  constexpr size_t kCount = sizeof kTokens / sizeof kTokens[0];
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int32_t round = 0; round < 5000; round++) {
    std::u16string text;
    const size_t length = 1 + next() % 24;
    for (size_t i = 0; i < length; i++) text += kTokens[next() % kCount];
    LStringParser parser(text);
    while (parser.GetIndex() < parser.GetEnd()) {
      const uint32_t before = parser.GetIndex();
      LType type;
      if (parser.NextTypeExpr(type, true, m_vm, nullptr, true, true)) {
        ASSERT_GT(parser.GetIndex(), before) << round;
        continue;
      }
      ASSERT_EQ(parser.GetIndex(), before) << round;
      LString token;
      if (parser.NextToken(token) == LStringParser::tokenNothing) break;
    }
    compiler.m_reports.clear();
  }
}

}  // namespace

namespace vantor_machine_attack_test {

// A text full of errors: every message is kept, in order, and adding one
// costs no copy of all before it.
TEST(VantorCompilerMessages, ManyErrorsAreAppended) {
  RecordingCompiler compiler;
  constexpr int32_t kErrors = 40000;
  for (int32_t i = 0; i < kErrors; i++) LCompiler::ReportErrorOnCurrent(55, u"Undefined", nullptr);
  EXPECT_EQ(compiler.m_reports.size(), size_t(kErrors));
  const std::u16string& all = compiler.m_messages;
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(size_t(std::count(all.begin(), all.end(), u'\n')), size_t(kErrors));
  const size_t first = all.find(u'\n');
  EXPECT_EQ(all.substr(0, first + 1), all.substr(all.size() - first - 1));
}

}  // namespace

namespace vantor_machine_attack_test {

// A generated name already taken by a class of another kind: the request
// still gets a class of its own kind (error 18, kept by the machine).
TEST_F(VantorMachineAttack, GeneratedNamesTakenByOtherKinds) {
  RecordingCompiler compiler;
  for (const char16_t* name : {u"int[3]", u"String[]", u"Map<String>", u"Task<int>", u"Thread<int>",
                               u"Function<int()>", u"DateTime*"}) {
    ASSERT_NE(m_vm->GetExceptionClassAs(name), nullptr);
  }
  LType type;
  ASSERT_TRUE(Reads(u"int[3]", &type));
  EXPECT_TRUE(type.IsDataArray());
  EXPECT_NE(dynamic_cast<LDataArrayClass*>(type.m_class), nullptr);
  EXPECT_NE(dynamic_cast<LArrayClass*>(m_vm->GetArrayClassOf(m_vm->GetStringClass())), nullptr);
  EXPECT_NE(dynamic_cast<LMapClass*>(m_vm->GetMapClassOf(m_vm->GetStringClass())), nullptr);
  EXPECT_NE(dynamic_cast<LTaskClass*>(m_vm->GetTaskClassAs(LType(typeInt32))), nullptr);
  EXPECT_NE(dynamic_cast<LThreadClass*>(m_vm->GetThreadClassAs(LType(typeInt32))), nullptr);
  auto prototype = std::make_shared<LPrototype>();
  prototype->m_returnType = LType(typeInt32);
  EXPECT_NE(dynamic_cast<LFunctionClass*>(m_vm->GetFunctionClassAs(nullptr, prototype)), nullptr);
  LClass* dateTime = m_vm->GetClassAs(u"DateTime");
  ASSERT_NE(dateTime, nullptr);
  EXPECT_NE(dynamic_cast<LPointerClass*>(m_vm->GetPointerClassOf(LType(dateTime))), nullptr);
  // An exception name taken by a class that is no exception.
  LClass* exception = m_vm->GetExceptionClassAs(u"String");
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(exception->IsInstanceOf(m_vm->GetExceptionClass()), 1);
  EXPECT_EQ(m_vm->GetExceptionClassAs(u"String"), exception);
  EXPECT_EQ(m_vm->GetClassAs(u"String"), m_vm->GetStringClass());
  // An empty dimension list makes no class named after the element.
  EXPECT_EQ(m_vm->GetDataArrayClassOf(LType(typeInt32), {}), nullptr);
  EXPECT_EQ(m_vm->GetClassAs(u"int"), nullptr);
}

}  // namespace

namespace vantor_machine_attack_test {

// Machines made, initialised, used and destroyed on several threads at
// once share nothing that breaks.
TEST(VantorMachineAttackLifetime, MachinesOnSeveralThreadsAtOnce) {
  const int64_t live = Object::LiveBlocks();
  std::vector<int32_t> ok(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < ok.size(); t++) {
    threads.emplace_back([&ok, t] {
      for (int32_t round = 0; round < 3; round++) {
        LPtr<LVirtualMachine> vm(new LVirtualMachine());
        vm->Initialize();
        RecordingCompiler compiler;
        LStringParser parser(u"Map<Function<int(String[], int[4][2]*)>[]>");
        LType type;
        if (!parser.NextTypeExpr(type, true, vm.Ptr(), nullptr, true, true)) return;
        if (!type.m_class || type.m_class->m_machine != vm.Ptr()) return;
        if (vm->GetClassAs(u"int[4][2]*") == nullptr) return;
        if (round == 1) vm->Release();
      }
      ok[t] = 1;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int32_t done : ok) EXPECT_EQ(done, 1);
  EXPECT_EQ(Object::LiveBlocks(), live);
}

}  // namespace

namespace vantor_machine_attack_test {

// A value member named again with another type: the default goes into the
// member already there, in that member's type, and its neighbour keeps
// its own value.
TEST_F(VantorMachineAttack, MemberNamedAgainWithAnotherType) {
  RecordingCompiler compiler;
  LClass* cls = m_vm->GetExceptionClassAs(u"VarClash");
  static const LNativeVariableDesc kVariables[] = {
      {u"a", u"public", u"int", u"1", nullptr, nullptr},
      {u"b", u"public", u"int", u"7", nullptr, nullptr},
      {u"a", u"public", u"double", u"2.5", nullptr, nullptr},
      {u"b", u"public", u"byte", u"-1", nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
  cls->AddNativeVariables(kVariables, nullptr);
  LArrangement::Element a, b;
  ASSERT_TRUE(cls->m_prototypeArrangement.GetElement(a, u"a"));
  ASSERT_TRUE(cls->m_prototypeArrangement.GetElement(b, u"b"));
  std::shared_ptr<LArrayBufStorage> image = cls->m_prototypeArrangement.GetBuffer();
  ASSERT_TRUE(image);
  ASSERT_GE(image->size(), size_t(b.offset + 4));
  int32_t av = 0, bv = 0;
  __builtin_memcpy(&av, image->data() + a.offset, 4);
  __builtin_memcpy(&bv, image->data() + b.offset, 4);
  EXPECT_EQ(av, 2);
  EXPECT_EQ(bv, -1);
}

}  // namespace
