// Members as values: instance members of objects and structures (object
// elements, data laid out by value, methods bound to their object), the
// access rule on them, static data of a class's buffer, interfaces searched
// after the super class, and generic classes instantiated where named.
#include <string>

#include "vantor_call_fixture.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_string_parser.h"

namespace VantorCompilerTest {
namespace vantor_member_lookup_test {

class VantorMemberLookup : public CallFixture {
 protected:
  void SetUp() override {
    CallFixture::SetUp();
    MakeShapes();
  }
  void TearDown() override {
    m_parser.reset();
    CallFixture::TearDown();
  }
  XValue Parse(const std::u16string& text) {
    m_parser = std::make_unique<LStringParser>(LString(text.c_str(), text.size()));
    LCurrentCompilerScope current(&C());
    XValue value;
    C().ParseExpression(value, *m_parser, nullptr, nullptr, 1);
    return value;
  }
  LValue Const(const std::u16string& text) {
    LStringParser parser{LString(text.c_str(), text.size())};
    LValue value;
    LCompiler::EvalConstExpr(value, parser, *m_vm, nullptr, nullptr, 1);
    return value;
  }
  void Begin(int32_t frameWords) {
    Restart();
    m_ctx->m_pNest = std::make_shared<CodeNest>(CodeNest::nestFunction);
    C().AddCode(codeFuncEnter, 0, 0, 0, frameWords);
  }
  int64_t RunReturning(const XValue& value, int32_t code) {
    XValue loaded = C().LoadValue(value);
    EXPECT_TRUE(Errors().empty());
    C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(loaded)), 0, uint32_t(code), Stack().GetCount());
    C().AddCode(codeFuncLeave);
    C().AddCode(codeReturn);
    const auto run = Run(Function());
    EXPECT_FALSE(run.exception);
    return int64_t(run.value.m_slot);
  }
  LNamespace* Global() { return m_vm->m_globalNamespace.Ptr(); }
  void DefineInteger(LNamespace* scope, const char16_t* name, int64_t value, uint32_t modifiers) {
    ASSERT_TRUE(scope->DefineObjectAs(name, LType(typeInt32, modifiers), new LIntegerObj(m_vm->GetIntegerClass(), value)));
  }
  LClass* NewClass(const char16_t* name, LClass* super) {
    auto* cls = new LClass(m_vm, nullptr, m_vm->GetClassClass(), name);
    EXPECT_TRUE(Global()->AddClassAs(name, cls));
    LPtr<LClass>::Release(cls);
    EXPECT_TRUE(cls->AddSuperClass(super));
    return cls;
  }
  // An instance of cls with its int member x set, held by a global of
  // that name (const when asked).
  LObject* Instance(LClass* cls, const char16_t* name, int64_t x, uint32_t modifiers = 0) {
    LObject* object = cls->NewInstance();
    object->SetIntegerAs(u"x", x);
    EXPECT_EQ(object->GetIntegerAs(u"x", -1), x);
    EXPECT_TRUE(Global()->DefineObjectAs(name, LType(cls, modifiers), object));
    return object;
  }

  // Shape {int x; private int secret; protected int prot; @deprecated int
  // old; String tag; int area(); static int count = 5; static const int
  // limit = 8}, Circle derives from Shape, Other from Object.
  void MakeShapes() {
    m_shape = NewClass(u"Shape", m_vm->GetObjectClass());
    if (LObject* prototype = m_shape->GetPrototypeObject()) {
      LPtr<LObject>::Release(prototype);
    } else {
      LPtr<LObject> made(new LGenericObj(m_shape));
      m_shape->SetPrototypeObject(made.Ptr());
    }
    static const LNativeVariableDesc variables[] = {
        {u"x", u"public", u"int", nullptr, nullptr, nullptr},
        {u"secret", u"private", u"int", nullptr, nullptr, nullptr},
        {u"prot", u"protected", u"int", nullptr, nullptr, nullptr},
        {u"old", u"public @deprecated", u"int", nullptr, nullptr, nullptr},
        {u"tag", u"public", u"String", nullptr, nullptr, nullptr},
        {u"count", u"public static", u"int", u"5", nullptr, nullptr},
        {u"limit", u"public static const", u"int", u"8", nullptr, nullptr},
        {u"oldCount", u"public static @deprecated", u"int", u"1", nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static const LNativeFuncDesc functions[] = {
        {u"area", nullptr, 0, u"public", u"int", u"", nullptr, nullptr},
        {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    const LNativeClassDesc description{functions, nullptr, variables, nullptr, nullptr};
    m_shape->ImplementNativeClass(description);
    m_shape->UpdateInstanceDataSize();
    m_shape->CompleteClass();
    m_circle = NewClass(u"Circle", m_shape);
    m_circle->CompleteClass();
    m_other = NewClass(u"Other", m_vm->GetObjectClass());
    m_other->CompleteClass();
  }

  std::unique_ptr<LStringParser> m_parser;
  LClass* m_shape = nullptr;
  LClass* m_circle = nullptr;
  LClass* m_other = nullptr;
};

TEST_F(VantorMemberLookup, InstanceMembersOfObjects) {
  Instance(m_shape, u"shape", 42);
  // Data laid out by value: its storage at the member's offset, read at
  // run time through the object's buffer.
  Begin(4);
  XValue value = Parse(u"shape.x");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->GetKind(), LExprValue::exprDerefAddress);
  EXPECT_EQ(value->m_value.m_type.m_code, typeInt32);
  EXPECT_EQ(RunReturning(value, typeInt32), 42);
  Begin(4);
  EXPECT_EQ(RunReturning(Parse(u"shape.x * 2 + 1"), typeInt32), 85);
  // An object member: the element at the prototype's index.
  Begin(4);
  value = Parse(u"shape.tag");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->GetKind(), LExprValue::exprElementAt);
  EXPECT_EQ(value->m_value.m_type.m_class, m_vm->GetStringClass());
  // A method: bound to the object, the class's functions of the name.
  value = Parse(u"shape.area");
  ASSERT_TRUE(Errors().empty());
  ASSERT_TRUE(value->IsKind10WithOperands());
  EXPECT_TRUE(value->GetOperand2()->IsKind3WithTable());
  EXPECT_EQ(value->GetOperand2()->m_pFuncClass, m_shape);
  EXPECT_EQ(value->GetOperand1()->GetKind(), LExprValue::exprElementAt);
  // Static members through an instance.
  value = Parse(u"shape.limit + 0");
  ASSERT_TRUE(Errors().empty());
  ASSERT_TRUE(value->IsConstExpr());
  EXPECT_EQ(value->m_value.AsInteger(), 8);
  // Members of a derived class's instances, inherited.
  Instance(m_circle, u"circle", 7);
  Begin(4);
  EXPECT_EQ(RunReturning(Parse(u"circle.x"), typeInt32), 7);
  // Unknown names and primitives have no members.
  struct Case {
    const char16_t* text;
    int32_t error;
  };
  const Case cases[] = {{u"shape.nothing", 51}, {u"shape.secret", 51}, {u"shape.prot", 51}, {u"shape.x.y", 51}};
  for (const Case& c : cases) {
    Restart();
    Parse(c.text);
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().front(), c.error) << std::u16string(c.text).size();
  }
}

TEST_F(VantorMemberLookup, LongMemberChainsAreBounded) {
  // Node {Node next; int x}: a chain of members as long as the source.
  LClass* node = NewClass(u"Node", m_vm->GetObjectClass());
  LPtr<LObject> prototype(node->GetPrototypeObject());
  ASSERT_TRUE(prototype);
  LPtr<LObject>::Release(prototype->SetElementAs(u"next", nullptr));
  prototype->SetElementTypeAs(u"next", LType(node));
  node->CompleteClass();
  Begin(4);
  Local(u"n", LType(node));
  XValue value = Parse(u"n.next.next.next");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->GetKind(), LExprValue::exprElementAt);
  std::u16string deep = u"n";
  for (int32_t i = 0; i < 100000; i++) deep += u".next";
  Restart();
  Parse(deep);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().front(), 38);
}

TEST_F(VantorMemberLookup, ConstantObjectsFold) {
  LObject* object = Instance(m_shape, u"fixed", 11, modifierConst);
  LPtr<LObject>::Release(object->SetElementAs(u"tag", LExprValue::ConstString(m_vm, u"hi")->m_value.m_object.Detach()));
  XValue value = Parse(u"fixed.x + 1");
  ASSERT_TRUE(Errors().empty());
  ASSERT_TRUE(value->IsConstExpr());
  EXPECT_EQ(value->m_value.AsInteger(), 12);
  EXPECT_EQ(Const(u"fixed.x * 3").AsInteger(), 33);
  value = Parse(u"fixed.tag");
  ASSERT_TRUE(Errors().empty());
  ASSERT_TRUE(value->IsConstExpr());
  LString text;
  ASSERT_TRUE(value->m_value.m_object);
  value->m_value.m_object->AsString(text);
  EXPECT_EQ(std::u16string(text), u"hi");
  // The member of a const object is const: no store.
  Restart();
  Parse(u"fixed.x = 3");
  EXPECT_FALSE(Errors().empty());
}

TEST_F(VantorMemberLookup, AccessFromTheCodeBeingCompiled) {
  DefineInteger(Global(), u"secret", 3, modifierConst);
  DefineInteger(Global(), u"x", 5, modifierConst);
  Instance(m_shape, u"shape", 1);
  struct Case {
    LClass* self;     // the class of "this", or none
    const char16_t* text;
    bool member;      // found as a member (else the global or 51)
  };
  const Case cases[] = {
      {m_shape, u"secret", true},  {m_circle, u"secret", false}, {nullptr, u"secret", false},
      {m_circle, u"prot", true},   {m_other, u"prot", false},    {m_shape, u"shape.secret", true},
      {m_circle, u"shape.prot", true}, {m_other, u"shape.prot", false}, {m_shape, u"x", true},
  };
  for (const Case& c : cases) {
    Begin(4);
    if (c.self) Local(u"this", LType(c.self));
    XValue value = Parse(c.text);
    const std::string label = std::string(c.self ? "this " : "no this ") + std::to_string(std::u16string(c.text).size());
    if (c.member) {
      EXPECT_TRUE(Errors().empty()) << label;
      EXPECT_EQ(value->GetKind(), LExprValue::exprDerefAddress) << label;
    } else if (std::u16string(c.text) == u"secret") {
      // Skipped as if absent: the search goes on outward to the global.
      EXPECT_TRUE(Errors().empty()) << label;
      EXPECT_TRUE(value->IsConstExpr()) << label;
      EXPECT_EQ(value->m_value.AsInteger(), 3) << label;
    } else {
      EXPECT_FALSE(Errors().empty()) << label;
    }
  }
  // A local hides the member of this, which hides the global.
  Begin(4);
  Local(u"this", LType(m_shape));
  XValue local = Local(u"x", LType(typeInt64));
  EXPECT_EQ(Parse(u"x").get(), local.get());
}

TEST_F(VantorMemberLookup, WithNestsFindTheirObjectFirst) {
  DefineInteger(Global(), u"x", 5, modifierConst);
  Instance(m_shape, u"shape", 9);
  Begin(4);
  auto nest = PushNest(CodeNest::nestWith);
  nest->m_xvalObject = Parse(u"shape");
  XValue value = Parse(u"x");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->GetKind(), LExprValue::exprDerefAddress);
  // The class's statics are found there too.
  value = Parse(u"limit + 0");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->m_value.AsInteger(), 8);
  PopNest();
  value = Parse(u"x");
  EXPECT_TRUE(value->IsConstExpr());
}

TEST_F(VantorMemberLookup, DeprecatedMembersWarn) {
  Instance(m_shape, u"shape", 1);
  struct Case {
    const char16_t* text;
    bool warns;
  };
  const Case cases[] = {{u"shape.old", true}, {u"shape.x", false}, {u"Shape::oldCount", true}, {u"Shape::count", false}};
  for (const Case& c : cases) {
    Begin(4);
    Parse(c.text);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(m_compiler->warnings, c.warns ? std::vector<int32_t>{167} : std::vector<int32_t>{})
        << std::u16string(c.text).size();
  }
}

TEST_F(VantorMemberLookup, StructureMembersThroughPointers) {
  // TVec {int x, y, z}: y lies 4 bytes in.
  Begin(6);
  PointerLocal(u"p", PointerTo(LType(m_tvec)));
  XValue value = Parse(u"p.y");
  ASSERT_TRUE(Errors().empty());
  ASSERT_EQ(value->GetKind(), LExprValue::exprDerefAddress);
  EXPECT_EQ(value->m_value.m_type.m_code, typeInt32);
  ASSERT_TRUE(value->GetOperand2());
  EXPECT_EQ(value->GetOperand2()->m_value.AsInteger(), 4);
  // A pointer to a const structure gives const members.
  PointerLocal(u"q", PointerTo(LType(m_tvec, modifierConst)));
  value = Parse(u"q.z");
  ASSERT_TRUE(Errors().empty());
  EXPECT_TRUE(value->m_value.m_type.IsConst());
  // A structure's method is bound to the pointer.
  value = Parse(u"p.copy");
  ASSERT_TRUE(Errors().empty());
  EXPECT_TRUE(value->IsKind10WithOperands());
  // In a structure's method a bare name is a member of "this", a pointer
  // with its hidden offset.
  Begin(6);
  PointerLocal(u"this", PointerTo(LType(m_tvec)));
  value = Parse(u"z");
  ASSERT_TRUE(Errors().empty());
  ASSERT_EQ(value->GetKind(), LExprValue::exprDerefAddress);
  EXPECT_EQ(value->GetOperand1()->GetKind(), LExprValue::exprAddress);
  EXPECT_EQ(value->GetOperand2()->m_value.AsInteger(), 8);
  // A structure held by value in the frame is reached through its address.
  Begin(8);
  m_ctx->m_pNest->GetLocalVarArray()->AddLocalVar(u"s", LType(m_tvec));
  value = Parse(u"s.z");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->GetKind(), LExprValue::exprDerefAddress);
}

TEST_F(VantorMemberLookup, StaticDataOfAClassBuffer) {
  // A static laid out in the class's buffer: a fresh Pointer per use, the
  // value read and written at run time.
  Begin(4);
  XValue value = Parse(u"Shape::count");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->GetKind(), LExprValue::exprDerefAddress);
  EXPECT_FALSE(value->IsConstExpr());
  EXPECT_EQ(RunReturning(value, typeInt32), 5);
  Begin(4);
  value = Parse(u"Shape::count = 9");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(RunReturning(value, typeInt32), 9);
  EXPECT_EQ(m_shape->m_staticArrangement.m_buffer->at(0) + 0, 9);
  // A const one is read at compile time and folds.
  Restart();
  value = Parse(u"Shape::limit * 2");
  ASSERT_TRUE(Errors().empty());
  ASSERT_TRUE(value->IsConstExpr());
  EXPECT_EQ(value->m_value.AsInteger(), 16);
  EXPECT_EQ(Const(u"Shape::limit - 1").AsInteger(), 7);
  // Outside a compilation a plain static cannot be pushed: not constant.
  EXPECT_TRUE(Const(u"Shape::count").IsNullObject());
}

TEST_F(VantorMemberLookup, InterfacesAfterTheSuperClass) {
  LClass* face = NewClass(u"Face", m_vm->GetObjectClass());
  DefineInteger(face, u"faceConstant", 4, modifierConst);
  DefineInteger(face, u"shared", 1, modifierConst);
  DefineInteger(m_vm->GetObjectClass(), u"shared", 2, modifierConst);
  face->CompleteClass();
  LClass* impl = NewClass(u"Impl", m_vm->GetObjectClass());
  ASSERT_TRUE(impl->AddImplementClass(face));
  impl->CompleteClass();
  XValue value = Parse(u"Impl::faceConstant");
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(value->m_value.AsInteger(), 4);
  // The super class is searched before the interfaces.
  EXPECT_EQ(Parse(u"Impl::shared")->m_value.AsInteger(), 2);
  // A deep lattice of interfaces, each implementing the two below it, is
  // searched once per class: a miss ends at once.
  // (Classes without a super class: nothing to merge but the lattice.)
  const auto bare = [&](const std::u16string& name) {
    auto* cls = new LClass(m_vm, nullptr, m_vm->GetClassClass(), name.c_str());
    EXPECT_TRUE(Global()->AddClassAs(name, cls));
    LPtr<LClass>::Release(cls);
    return cls;
  };
  std::vector<LClass*> level{bare(u"L0a"), bare(u"L0b")};
  for (LClass* cls : level) cls->CompleteClass();
  for (int32_t i = 1; i <= 40; i++) {
    std::vector<LClass*> next;
    for (const char16_t* suffix : {u"a", u"b"}) {
      const std::u16string name = u"L" + std::u16string(LString().IntegerOf(int64_t(i))) + suffix;
      LClass* cls = bare(name);
      for (LClass* below : level) EXPECT_TRUE(cls->AddImplementClass(below));
      cls->CompleteClass();
      next.push_back(cls);
    }
    level = next;
  }
  // (Searched once per path, 2^40 visits.)
  Restart();
  EXPECT_FALSE(C().LookupInNamespace(u"absent", nullptr, level[0], nullptr));
  DefineInteger(Global()->GetLocalClassAs(u"L0b"), u"deep", 6, modifierConst);
  value = C().LookupInNamespace(u"deep", nullptr, level[1], nullptr);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->m_value.AsInteger(), 6);
}

TEST_F(VantorMemberLookup, GenericClassesAreInstantiatedWhereNamed) {
  LGenericDecl box;
  box.scope = LPtr<LNamespace>(Global());
  LPtr<LNamespace>::AddRef(Global());
  box.parameterNames = {LString(u"T")};
  box.name = u"Box";
  box.kind = 5;
  ASSERT_TRUE(Global()->DefineGenericAs(u"Box", box));
  box.scope.Reset();
  XValue value = Parse(u"Box<int>");
  ASSERT_TRUE(Errors().empty());
  LClass* instance = value->GetConstClass();
  ASSERT_TRUE(instance);
  EXPECT_EQ(std::u16string(instance->GetName()), u"Box<int>");
  // Made once: the second use finds the same instance.
  EXPECT_EQ(Parse(u"Box<int>")->GetConstClass(), instance);
  EXPECT_NE(Parse(u"Box<long>")->GetConstClass(), instance);
  EXPECT_TRUE(Errors().empty());
  // The wrong count of arguments, and no arguments at all.
  Restart();
  Parse(u"Box<int, int>");
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().front(), 75);
  Restart();
  Parse(u"Box < 1");
  EXPECT_EQ(Errors(), std::vector<int32_t>{56});
  // Without a parser no arguments are read: nothing.
  EXPECT_FALSE(C().LookupInNamespace(u"Box", nullptr, Global(), nullptr));
}

}  // namespace
}  // namespace VantorCompilerTest
