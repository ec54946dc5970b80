// Building classes: deriving, implementing, function tables with overrides
// and hiding, inherited layouts, instances, completion and conversions.
#include <gtest/gtest.h>

#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_class.h"
#include "vantor_recording_compiler.h"
#include "vantor_test_machine.h"


namespace vantor_class_building_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::RecordingCompiler;
using VantorTest::TestMachine;

// Builds classes step by step and reads back the result: function tables, layout images, prototype
// objects and the answers of IsInstanceOf and GetConversion. The usual path is NewClass, then
// fields on m_prototypeArrangement and functions through Add, then a base or interface, then
// CompleteClass; a class must be completed before another can derive from it. A RecordingCompiler
// declared in a test becomes the current compiler and collects the codes that refused or doubtful
// steps report. The message tests use the compiler's tables and counters without the fixture.
class VantorClassBuilding : public BalancedTest {
 protected:
  void TearDown() override {
    // m_made holds plain pointers, so the namespaces are released while m_vm still keeps the
    // classes; after ReleaseKept these pointers could dangle. The base TearDown comes last, when
    // the fixture has let go of them.
    for (LClass* cls : m_made) cls->ReleaseNamespace();
    m_vm.ReleaseKept();
    BalancedTest::TearDown();
  }
  // A complete class without bases, or derived from base through
  // AddSuperClass.
  LClass* NewClass(const char16_t* name, LClass* base = nullptr, bool complete = true) {
    LClass* cls = m_vm.Keep(new LGenericObjClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), name));
    m_made.push_back(cls);
    if (base) {
      EXPECT_TRUE(cls->AddSuperClass(base));
    }
    if (complete) cls->CompleteClass();
    return cls;
  }
  // The returned function carries one reference that belongs to the caller: Add releases it, and a
  // test that calls AddFunction directly has to do so itself. The access bits go into the
  // prototype's modifiers, which the hiding tests read back.
  LFunctionObj* NewMethod(LClass* owner, int32_t returnCode, std::vector<int32_t> parameters,
                          uint32_t access = accessPublic) {
    auto prototype = std::make_shared<LPrototype>();
    prototype->m_ownerClass = owner;
    prototype->m_modifiers = access;
    prototype->m_returnType = LType(returnCode);
    for (int32_t code : parameters) prototype->m_arguments.emplace_back(code, 0);
    return new LFunctionObj(m_vm->GetFunctionClass(), prototype);
  }
  // Adds a method and drops the creator's reference.
  int32_t Add(LClass* cls, const char16_t* name, LFunctionObj* function) {
    LFunctionTable::AddResult result;
    cls->AddFunction(result, name, function);
    LPtr<LFunctionObj>::Release(function);
    return result.index;
  }
  static uint32_t AccessAt(LFunctionTable* table, int32_t index) {
    return table->m_functions.at(index)->GetAccess();
  }
  TestMachine m_vm;
  std::vector<LClass*> m_made;
};


// The refused calls report one code apiece, in call order: 16 for a cycle, 15 for an open base, 16
// for a class as its own base, 13 for a second super class, 16 for an interface cycle and 18 for a
// layout that grows too large.
TEST_F(VantorClassBuilding, DerivingErrorsLeaveTheClassUnchanged) {
  RecordingCompiler compiler;
  LClass* a = NewClass(u"A");
  LClass* b = NewClass(u"B", a);
  EXPECT_FALSE(a->AddSuperClass(b));  // b already derives from a
  EXPECT_EQ(a->m_superClass, nullptr);
  LClass* open = NewClass(u"Open", nullptr, false);
  LClass* c = NewClass(u"C", nullptr, false);
  EXPECT_FALSE(c->AddSuperClass(open));
  EXPECT_FALSE(a->AddSuperClass(a));
  // c is as open as the base that gave 15 above, yet the code here is 13: the test for an existing
  // super class comes before the one for completeness.
  EXPECT_FALSE(b->AddSuperClass(c));  // a second super class
  EXPECT_FALSE(a->AddImplementClass(b));
  EXPECT_TRUE(a->m_implementClasses.empty());
  LClass* huge = NewClass(u"Huge", nullptr, false);
  // small has 8 bytes of its own, and 8 + (INT32_MAX - 4) passes the int32_t range by 4, so the
  // merged size cannot be represented.
  huge->m_prototypeArrangement.m_size = INT32_MAX - 4;
  huge->m_completed = 1;  // without making its image
  LClass* small = NewClass(u"Small", nullptr, false);
  ASSERT_TRUE(small->m_prototypeArrangement.AddMember(u"x", LType(typeInt64)));
  EXPECT_FALSE(small->AddSuperClass(huge));
  EXPECT_EQ(small->m_superClass, nullptr);
  EXPECT_EQ(small->m_prototypeArrangement.m_size, 8);
  EXPECT_EQ(compiler.Codes(), (std::vector<int32_t>{16, 15, 16, 13, 16, 18}));
  EXPECT_EQ(compiler.m_reports[0].param0, u"A");
  EXPECT_EQ(compiler.m_reports[0].param1, u"B");
}

TEST_F(VantorClassBuilding, WithoutACompilerErrorsAreNotRaisedHere) {
  LClass* a = NewClass(u"A");
  LClass* b = NewClass(u"B", a);
  // No compiler is current here, so the return value has to carry the refusal alone, and reporting
  // must cope with an empty slot.
  EXPECT_FALSE(a->AddSuperClass(b));
  EXPECT_EQ(LCompiler::GetCurrent(), nullptr);
}

TEST_F(VantorClassBuilding, InstanceTestsStayLinearAndEndOnCycles) {
  // Each level implements two interfaces that both implement the level
  // below: a walk without memory would take 2^40 steps.
  LClass* below = NewClass(u"L0");
  for (int level = 1; level <= 40; level++) {
    LClass* left = NewClass(u"Left");
    LClass* right = NewClass(u"Right");
    EXPECT_TRUE(left->AddImplementClass(below));
    EXPECT_TRUE(right->AddImplementClass(below));
    LClass* top = NewClass(u"Top", nullptr, false);
    EXPECT_TRUE(top->AddImplementClass(left));
    EXPECT_TRUE(top->AddImplementClass(right));
    top->CompleteClass();
    below = top;
  }
  LClass* unrelated = NewClass(u"Unrelated");
  EXPECT_EQ(below->IsInstanceOf(unrelated), 0);
  EXPECT_EQ(below->IsInstanceOf(m_made.front()), 1);
  // A cycle written into the fields directly still ends.
  LClass* x = NewClass(u"X");
  LClass* y = NewClass(u"Y");
  x->m_superClass = y;
  y->m_superClass = x;
  EXPECT_EQ(x->IsInstanceOf(unrelated), 0);
  EXPECT_EQ(x->IsInstanceOf(y), 1);
  // The fields were written past AddSuperClass, so the test breaks the cycle itself before
  // TearDown releases the classes.
  x->m_superClass = y->m_superClass = nullptr;
}

TEST_F(VantorClassBuilding, InstanceOfThroughSupersAndTheirInterfaces) {
  LClass* face = NewClass(u"Face");
  LClass* a = NewClass(u"A", nullptr, false);
  EXPECT_TRUE(a->AddImplementClass(face));
  a->CompleteClass();
  LClass* b = NewClass(u"B", a);
  LClass* c = NewClass(u"C", b);
  LClass* other = NewClass(u"Other");
  const struct {
    LClass* other;
    int32_t result;
  } cases[] = {{c, 1}, {b, 1}, {a, 1}, {face, 1}, {other, 0}};
  for (const auto& k : cases) EXPECT_EQ(c->IsInstanceOf(k.other), k.result) << k.other->GetName().size();
  EXPECT_EQ(a->IsInstanceOf(c), 0);
}

TEST_F(VantorClassBuilding, FunctionTablesAfterDerivingAndOverriding) {
  LClass* base = NewClass(u"Base", nullptr, false);
  LFunctionObj* run = NewMethod(base, typeInt64, {typeInt32});
  const int32_t runIndex = Add(base, u"run", run);
  const int32_t secretIndex = Add(base, u"secret", NewMethod(base, typeInt64, {}, accessPrivate));
  const int32_t valueIndex = Add(base, u"value", NewMethod(base, typeInt32, {}));
  base->CompleteClass();
  LClass* derived = NewClass(u"Derived", base, false);
  LFunctionTable* own = derived->GetFunctionTableOf(derived);
  // asBase is the table derived keeps for callers that know it as base. It has base's indices, so
  // an index looked up on base also works for derived, provided that an override lands at the same
  // index in both tables.
  LFunctionTable* asBase = derived->GetFunctionTableOf(base);
  ASSERT_NE(asBase, nullptr);
  EXPECT_NE(asBase, own);
  EXPECT_EQ(own->m_functions.size(), 3u);
  EXPECT_EQ(own->m_functions[runIndex].Ptr(), run);
  EXPECT_EQ(derived->GetFunctionTableOf(m_vm->GetStringClass()), nullptr);

  // Private functions are hidden in every table of the derived class only.
  EXPECT_EQ(AccessAt(own, secretIndex), accessHidden);
  EXPECT_EQ(AccessAt(asBase, secretIndex), accessHidden);
  // The access is read from the function object, so the hidden entries of derived must be other
  // objects than base's; changing a shared one would hide the function in base too.
  EXPECT_EQ(AccessAt(&base->m_functionTable, secretIndex), accessPrivate);
  EXPECT_EQ(own->FindFunction(u"secret", {}, nullptr, accessPrivate), -1);

  LFunctionObj* override = NewMethod(derived, typeInt64, {typeInt32});
  LFunctionTable::AddResult result;
  derived->AddFunction(result, u"run", override);
  EXPECT_EQ(result.index, runIndex);
  EXPECT_EQ(result.replaced.Ptr(), run);
  EXPECT_EQ(own->m_functions[runIndex].Ptr(), override);
  EXPECT_EQ(asBase->m_functions[runIndex].Ptr(), override);
  EXPECT_EQ(base->m_functionTable.m_functions[runIndex].Ptr(), run);
  EXPECT_EQ(override->m_ownerClass, derived);
  LPtr<LFunctionObj>::Release(override);

  // Equal parameters, another return type: the old entry is hidden in
  // place and the new one gets a new index.
  LFunctionObj* widened = NewMethod(derived, typeInt64, {});
  const int32_t widenedIndex = Add(derived, u"value", widened);
  EXPECT_NE(widenedIndex, valueIndex);
  EXPECT_EQ(AccessAt(own, valueIndex), accessHidden);
  EXPECT_EQ(AccessAt(asBase, valueIndex), accessHidden);
  EXPECT_EQ(AccessAt(&base->m_functionTable, valueIndex), accessPublic);
  EXPECT_EQ(own->FindFunction(u"value", {}, nullptr, accessPrivate), widenedIndex);
  EXPECT_EQ(asBase->m_functions.size(), 3u);  // nothing appended to a base table
}

TEST_F(VantorClassBuilding, InterfacesMergeTheirFunctions) {
  RecordingCompiler compiler;
  LClass* face = NewClass(u"Face", nullptr, false);
  Add(face, u"size", NewMethod(face, typeInt64, {}));
  Add(face, u"name", NewMethod(face, typeInt64, {typeInt32}));
  face->CompleteClass();
  LClass* impl = NewClass(u"Impl", nullptr, false);
  Add(impl, u"size", NewMethod(impl, typeInt64, {}));
  Add(impl, u"name", NewMethod(impl, typeDouble, {typeInt32}));
  // The functions of impl go in before the interface, because the merge compares those of face
  // with what is already present. One of the two adds an entry, so the table grows from 2 to 3.
  EXPECT_TRUE(impl->AddImplementClass(face));
  EXPECT_NE(impl->GetFunctionTableOf(face), nullptr);
  // "size" matched; "name" differs in its return type: warning 21, added.
  EXPECT_EQ(impl->m_functionTable.m_functions.size(), 3u);
  EXPECT_EQ(compiler.Codes(), (std::vector<int32_t>{21}));
  EXPECT_EQ(compiler.m_reports[0].level, 3);

  LClass* fields = NewClass(u"Fields", nullptr, false);
  EXPECT_TRUE(fields->m_prototypeArrangement.AddMember(u"x", LType(typeInt32)));
  fields->CompleteClass();
  LClass* user = NewClass(u"User", nullptr, false);
  // fields has a data member, which brings code 17, but the call still returns true and the
  // relation stands.
  EXPECT_TRUE(user->AddImplementClass(fields));
  EXPECT_EQ(compiler.Codes(), (std::vector<int32_t>{21, 17}));
  EXPECT_EQ(user->IsInstanceOf(fields), 1);
}

TEST_F(VantorClassBuilding, InheritedLayoutsPlaceTheBaseImageAtItsOffset) {
  RecordingCompiler compiler;
  LClass* base = NewClass(u"Base", nullptr, false);
  LArrangementBuffer& layout = base->m_prototypeArrangement;
  ASSERT_TRUE(layout.AddMember(u"a", LType(typeInt64)));
  ASSERT_TRUE(layout.AddMember(u"b", LType(typeInt64, accessPrivate)));
  base->CompleteClass();
  std::shared_ptr<LArrayBufStorage> image = layout.GetBuffer();
  ASSERT_TRUE(image);
  for (size_t i = 0; i < image->size(); i++) (*image)[i] = uint8_t(0xA0 + i);
  LClass* derived = NewClass(u"Derived", nullptr, false);
  ASSERT_TRUE(derived->m_prototypeArrangement.AddMember(u"a", LType(typeInt8)));
  ASSERT_TRUE(derived->m_prototypeArrangement.AddMember(u"c", LType(typeInt8)));
  // The two int8 fields of derived take bytes 0 and 1. The base image needs 8-byte alignment, so
  // it starts at 8 and the whole is 8 + 16 = 24 bytes; the base's a lands at 8 and its b at 16.
  ASSERT_TRUE(derived->AddSuperClass(base));
  LArrangement::Element element;
  ASSERT_TRUE(derived->m_prototypeArrangement.GetElement(element, u"a"));
  EXPECT_EQ(element.type.m_code, typeInt64);  // the base member wins
  EXPECT_EQ(element.offset, 8);
  ASSERT_TRUE(derived->m_prototypeArrangement.GetElement(element, u"b"));
  EXPECT_EQ(element.type.m_modifiers & accessMask, accessHidden);
  EXPECT_EQ(derived->m_instanceDataSize, 24);
  const auto& bytes = *derived->m_prototypeArrangement.m_buffer;
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes[8], 0xA0);
  EXPECT_EQ(bytes[23], 0xAF);
  EXPECT_EQ(compiler.Codes(), (std::vector<int32_t>{26}));
  EXPECT_EQ(compiler.m_reports[0].param0, u"a");
}

TEST_F(VantorClassBuilding, DerivingACopiedClassLeavesTheOriginalImage) {
  LClass* base = NewClass(u"Base", nullptr, false);
  ASSERT_TRUE(base->m_prototypeArrangement.AddMember(u"b", LType(typeInt64)));
  base->CompleteClass();
  std::shared_ptr<LArrayBufStorage> baseImage = base->m_prototypeArrangement.GetBuffer();
  ASSERT_TRUE(baseImage);
  std::fill(baseImage->begin(), baseImage->end(), uint8_t(0xBB));
  LClass* original = NewClass(u"Original", nullptr, false);
  ASSERT_TRUE(original->m_prototypeArrangement.AddMember(u"x", LType(typeInt32)));
  std::shared_ptr<LArrayBufStorage> image = original->m_prototypeArrangement.GetBuffer();
  ASSERT_TRUE(image);
  std::fill(image->begin(), image->end(), uint8_t(0x11));
  const std::vector<uint8_t> before(image->begin(), image->end());

  LClass* copy = m_vm.Keep(static_cast<LClass*>(original->DuplicateObject()));
  m_made.push_back(copy);
  // copy shares its image with original until this merge. The 4 bytes of x round up to 8 and base
  // adds 8, which gives 16 bytes in a buffer of copy's own.
  ASSERT_TRUE(copy->AddSuperClass(base));
  const auto& merged = *copy->m_prototypeArrangement.m_buffer;
  ASSERT_EQ(merged.size(), 16u);
  EXPECT_EQ(merged[0], 0x11);
  EXPECT_EQ(merged[8], 0xBB);
  EXPECT_EQ(std::vector<uint8_t>(image->begin(), image->end()), before);
  EXPECT_EQ(original->m_prototypeArrangement.m_buffer, image);
  // Without a copy sharing it, the merge still writes in place.
  LClass* alone = NewClass(u"Alone", nullptr, false);
  ASSERT_TRUE(alone->m_prototypeArrangement.AddMember(u"y", LType(typeInt32)));
  std::shared_ptr<LArrayBufStorage> own = alone->m_prototypeArrangement.GetBuffer();
  LArrayBufStorage* address = own.get();
  // Dropping the test's reference leaves the class as the buffer's one owner when the merge runs;
  // the plain address is kept for the comparison.
  own.reset();
  ASSERT_TRUE(alone->AddSuperClass(base));
  EXPECT_EQ(alone->m_prototypeArrangement.m_buffer.get(), address);
}

TEST_F(VantorClassBuilding, InstancesAndCompletion) {
  LClass* plain = NewClass(u"Plain");
  LPtr<LObject> instance(plain->NewInstance());
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->m_class, plain);
  EXPECT_EQ(instance->m_refCount.load(), 1);
  LClass* shaped = NewClass(u"Shaped", nullptr, false);
  LPtr<LGenericObj> prototype(new LGenericObj(shaped));
  LPtr<LObject> member(new LObject(plain));
  // SetElementAs takes over one reference, so a second is added for member to keep. What the call
  // hands back is the caller's to release.
  LPtr<LObject>::AddRef(member.Ptr());
  LPtr<LObject>::Release(prototype->SetElementAs(u"m", member.Ptr()));
  prototype->SetElementTypeAs(u"m", LType(plain, accessPrivate));
  shaped->SetPrototypeObject(prototype.Ptr());
  // Of two functions named finalize the one without parameters becomes the finalizer, although it
  // is private and the other is public.
  Add(shaped, u"finalize", NewMethod(shaped, typeBoolean, {}, accessPrivate));
  Add(shaped, u"finalize", NewMethod(shaped, typeBoolean, {typeInt32}));
  shaped->CompleteClass();
  ASSERT_NE(shaped->m_finalizer, nullptr);
  EXPECT_TRUE(shaped->m_finalizer->m_prototype->m_arguments.empty());
  LPtr<LObject> clone(shaped->NewInstance());
  EXPECT_NE(clone.Ptr(), prototype.Ptr());
  EXPECT_EQ(clone->GetElementCount(), 1);
  EXPECT_FALSE(shaped->HasAbstractFunction());

  // derived gets a prototype object of its own, with class derived and m turned from private to
  // hidden; the check on original shows that the prototype of shaped was not changed.
  LClass* derived = NewClass(u"Derived", shaped);
  LPtr<LObject> inherited(derived->GetPrototypeObject());
  ASSERT_TRUE(inherited);
  EXPECT_EQ(inherited->m_class, derived);
  LType type;
  inherited->GetElementTypeAt(type, 0);
  EXPECT_EQ(type.m_modifiers & accessMask, accessHidden);
  LType original;
  prototype->GetElementTypeAt(original, 0);
  EXPECT_EQ(original.m_modifiers & accessMask, accessPrivate);

  LPtr<LClass> copy(static_cast<LClass*>(shaped->CloneObject()));
  EXPECT_EQ(copy->m_completed, 0);
  EXPECT_EQ(copy->m_functionTable.m_functions.size(), 2u);
  // copy is held by the LPtr and is not in m_made, so its namespace has to be released here.
  copy->ReleaseNamespace();
}

TEST_F(VantorClassBuilding, ConversionsBetweenDerivedClasses) {
  LClass* base = NewClass(u"Base");
  LClass* derived = NewClass(u"Derived", base);
  // The rows cover the step to a base, the step back down, the first step again with a const
  // source, and the string type code against the String class. The const alone moves the result
  // from 2 to 15 for the same two classes.
  const struct {
    LType from, to;
    int32_t code;
  } cases[] = {
      {LType(derived), LType(base), 2},
      {LType(base), LType(derived), 17},
      {LType(derived, modifierConst), LType(base), 15},
      {LType(typeStringObj), LType(m_vm->GetStringClass()), 2},
  };
  for (const auto& k : cases) EXPECT_EQ(k.from.GetConversion(k.to), k.code);
}

TEST(VantorCompilerMessages, TableTextsAndFormatting) {
  EXPECT_STREQ(reinterpret_cast<const char*>(LCompiler::GetMessageText(0)), "");
  EXPECT_EQ(std::u16string(LCompiler::GetMessageText(9)), u"ゼロで除算しています");
  EXPECT_EQ(std::u16string(LCompiler::GetMessageText(26)), u"メンバ変数の名前が衝突しています");
  for (int32_t code : {-1, 178, 100000}) EXPECT_EQ(std::u16string(LCompiler::GetMessageText(code)), u"");
  // The place of a row must equal its code, here and in the operator table, so that a code can
  // serve directly as the index.
  for (int32_t code = 0; code < LCompiler::kMessageCount; code++) EXPECT_EQ(LCompiler::s_messageTable[code].code, code);
  for (int32_t code = 0; code < LCompiler::kOperatorCount; code++) EXPECT_EQ(LCompiler::s_operatorTable[code].code, code);
  EXPECT_EQ(std::u16string(LCompiler::s_operatorTable[40].closing), u"]");
  EXPECT_EQ(LCompiler::s_operatorTable[35].baseOperator, 10);
  // Message 124 has places for both parameters inside its text. A text without them, such as 24,
  // gets the first parameter in quotes in front and the second in parentheses behind; a null
  // second one adds nothing. Message 12 shows its parameter as the text itself, and the unknown
  // code 500 still names its parameter.
  const struct {
    int32_t code;
    const char16_t *param0, *param1, *text;
  } cases[] = {
      {124, u"int", u"String", u"error: 'int' を 'String' に変換できません"},
      {24, u"x", nullptr, u"error: 'x' : 二重定義です"},
      {24, u"x", u"y", u"error: 'x' : 二重定義です (y)"},
      {12, u"note", u"", u"error: note"},
      {500, u"x", nullptr, u"error: 'x' : "},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(LCompiler::FormatMessageText(u"error", k.code, k.param0, k.param1), k.text) << k.code;
  }
}

TEST(VantorCompilerMessages, FirstErrorOfAStatementAndWarningLevels) {
  RecordingCompiler compiler;
  compiler.OnError(24, u"a", nullptr);
  compiler.OnError(25, u"b", nullptr);  // dropped: the statement has its error
  LCompiler::ReportErrorOnCurrent(13, u"c", nullptr);  // the runtime's errors still show
  EXPECT_EQ(compiler.m_nErrors, 2);
  EXPECT_EQ(compiler.m_firstError, 24);
  compiler.m_errStatement = 0;
  // Level 4 is above what this compiler lets through and level 3 is within it, so just the second
  // warning is counted and written.
  compiler.OnWarning(172, 4, nullptr, nullptr);
  compiler.OnWarning(21, 3, u"f", u"long()");
  EXPECT_EQ(compiler.m_nWarnings, 1);
  EXPECT_EQ(compiler.m_messages,
            u"error: 'a' : 二重定義です\nerror: 'c' : クラスの多重派生は出来ません\nwarning: 'f' : 関数の返り値型が一致しません (long())\n");
  {
    // inner takes the current slot from the outer compiler. Its end clears the slot and does not
    // put the outer one back, although that one is still alive.
    LCompiler inner(nullptr, nullptr);
    inner.SetCurrent();
  }
  EXPECT_EQ(LCompiler::GetCurrent(), nullptr);  // the destroyed compiler left the slot
}

TEST_F(VantorClassBuilding, NullBasesAndFunctionsAreRefused) {
  RecordingCompiler compiler;
  LClass* cls = NewClass(u"C", nullptr, false);
  EXPECT_FALSE(cls->CanDeriveFrom(nullptr));
  EXPECT_FALSE(cls->AddSuperClass(nullptr));
  EXPECT_FALSE(cls->AddImplementClass(nullptr));
  EXPECT_EQ(cls->m_superClass, nullptr);
  EXPECT_TRUE(cls->m_implementClasses.empty());
  LFunctionTable::AddResult result;
  cls->AddFunction(result, u"f", nullptr);
  EXPECT_EQ(result.index, -1);
  EXPECT_TRUE(cls->m_functionTable.m_functions.empty());
  // Null is refused in silence, whereas the refusals for cycles and open bases report a code.
  EXPECT_TRUE(compiler.Codes().empty());
}

}  // namespace vantor_class_building_test
