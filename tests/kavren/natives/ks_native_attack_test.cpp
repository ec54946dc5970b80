// Hostile use of the frame: engine-memory views copied by the language's
// own value copies, handles forged from script numbers, structure values
// through the operators they do not define.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kavren/natives/ks_2d_value_classes.h"
#include "kavren/natives/ks_engine_memory_views.h"
#include "kavren/natives/ks_native_frame.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "natives_test_support.h"
#include "system/s_parser_error.h"


namespace ks_native_attack_test {
using namespace Kavren;
using kavren_test::ScriptCase;
using natives_test::NativesMachineTest;

// An engine object whose 16 bytes a script may lock.
class Plate : public MSystem::SObject {
  ZSL_DECLARE_CLASS(Plate, MSystem::SObject)
 public:
  uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};
ZSL_IMPLEMENT_CLASS(Plate)

const KSWrapperReceiver kPlateReceiver = {u"Plate", nullptr, nullptr};

KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"Plate")) wrapper->SetNativeObject(new Plate);
  return nullptr;
}

KSObject* LockBuffer(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  auto* plate = CheckWrapperThisAs<Plate>(context, self, kPlateReceiver);
  if (!plate) return nullptr;
  KSArrayBuffer* view = KSEngineMemoryViews::NewView(context, plate, ks_cast<KSNativeObject>(self->GetObject()),
                                                     plate->bytes, sizeof plate->bytes);
  return view ? context->NewTypedArrayPointer(view, kElementUint8, 0, -1) : nullptr;
}

KSObject* UnlockBuffer(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  if (auto* plate = CheckWrapperThisAs<Plate>(context, self, kPlateReceiver)) KSEngineMemoryViews::RevokeViewsOf(plate);
  return nullptr;
}

// True when the number names a live Plate.
KSObject* Names(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  const int64_t number = KSContext::SArgList(arguments, static_cast<uint32_t>(count)).GetInteger64(0, 0);
  return context->NewBoolean(EngineObjectOfHandle<Plate>(number) ? 1 : 0);
}

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};
const KSNativeMember kMethods[] = {{u"lockBuffer", u"Uint8Pointer", u"", LockBuffer, 0},
                                   {u"unlockBuffer", nullptr, u"", UnlockBuffer, 0}};
const KSNativeMember kStatics[] = {{u"names", u"boolean", u"long number", Names, 0}};

class KSPlateClass : public KSWrapperClassOf<Plate> {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSWrapperClassOf<Plate>::KSWrapperClassOf;
  void DefineMembers(KSContext* context) override {
    MSystem::SParserErrorTracer tracer;
    SetWrapperPrototype(this, context);
    DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
    DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
    DeclareStaticFunctions(this, context, &tracer, kStatics, RowCount(kStatics));
  }
};
KS_IMPLEMENT_OWNER_CLASS(KSPlateClass, RGenericNativeObjectClass, "Kavren::KSPlateClass")

class NativeAttack : public NativesMachineTest {
 protected:
  void SetUp() override {
    NativesMachineTest::SetUp();
    vm->RegisterClass(new KSPlateClass(ctx->GetClassClass(), u"Plate"), 0);
    vm->InitializePendingClasses();
  }
  void TearDown() override {
    EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), 0u);
    NativesMachineTest::TearDown();
  }
  // The value a script returns (one reference for the caller).
  KSObject* RunValue(const char16_t* text) {
    auto* script = new KSScript;
    KSSourceParser parser(text);
    MSystem::SParserErrorTracer tracer;
    EXPECT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
    KSCodeStream stream(script, 0, -1);
    KSObject* value = ctx->RunCode(stream, nullptr);
    script->Release();
    return value;
  }
};

// An object made from a prototype copies its members by value, and a
// copied buffer shares the view's memory: the copy ends with the view
// (the freed plate was read before).
TEST_F(NativeAttack, CopiesOfAViewEndWithIt) {
  // q and r are windows onto the copies, made while they share the bytes;
  // results are numbers made inside the script (a reference number would
  // be read after the script let the plate go).
  const char16_t* const kCopy =
      u"var g = new Plate(); var p = g.lockBuffer(); var F = function() {}; "
      u"F.prototype = {b: p.getBuffer(), c: [p.getBuffer()]}; var o = new F(); "
      u"var q = new Uint8Pointer(o.b); var r = new Uint8Pointer(o.c[0]); ";
  struct Row {
    const char16_t* tail;
    const char16_t* result;
  };
  const Row rows[] = {
      {u"return 0 + q[3] + r[5];", u"10"},  // the copies still share the bytes
      {u"q[3] = 40; return 0 + p[3];", u"40"},
      {u"g.dispose(); return 0 + q[3];", u"!指標が範囲外です"},
      {u"g.dispose(); q[3] = 1;", u"!指標が範囲外です"},
      {u"g.dispose(); return 0 + r[0];", u"!指標が範囲外です"},
      {u"g.unlockBuffer(); return 0 + q[15];", u"!指標が範囲外です"},
      {u"g.dispose(); return (new Uint8Pointer(o.b)).length() + (new F()).b.length();", u"0"},
      {u"var o2 = new F(); var s = new Uint8Pointer(o2.b); g.dispose(); return 0 + s[15];", u"!指標が範囲外です"},
  };
  for (size_t i = 0; i < RowCount(rows); ++i) {
    const std::u16string text = std::u16string(kCopy) + rows[i].tail;
    EXPECT_EQ(Run(text.c_str()), rows[i].result) << i;
  }
}

// The engine object deleted by the host: copies made before hear it too.
TEST_F(NativeAttack, DeletingTheEngineObjectEndsCopiesOfItsView) {
  auto* plate = new Plate;
  KSObject* wrapper = WrapEngineObject(ctx, plate, u"Plate");
  ASSERT_NE(wrapper, nullptr);
  KSObject* pointer = ctx->CallMethodOfClass(wrapper, vm->FindClass(u"Plate"), u"lockBuffer", nullptr, 0, 0, nullptr);
  auto* view = ks_cast<KSTypedArrayPointer>(pointer ? pointer->GetObject() : nullptr);
  ASSERT_NE(view, nullptr);
  KSObject* copies[] = {view->GetBuffer()->Duplicate(ctx), view->GetBuffer()->Duplicate(ctx)};
  for (KSObject* copy : copies) {
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<KSArrayBuffer*>(copy)->GetMemory(), plate->bytes);
  }
  EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), 3u);
  delete plate;
  EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), 0u);
  for (KSObject* copy : copies) {
    EXPECT_EQ(static_cast<KSArrayBuffer*>(copy)->GetSize(), 0u);
    EXPECT_EQ(static_cast<KSArrayBuffer*>(copy)->AddressOf(0, 1), nullptr);
    ctx->ReleaseObject(copy);
  }
  ctx->ReleaseObject(pointer);
  ctx->ReleaseObject(wrapper);
}

class CompiledViews : public NativeAttack {
 protected:
  void SetUp() override {
    NativeAttack::SetUp();
    bytecode = new ZCSMirel2::StandardVM;
  }
  // The context's compiled thread and the modules go back to the machine
  // before it goes, and all of it before the heap is counted.
  void TearDown() override {
    EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), 0u);
    delete ctx;
    vm->Reset();
    KSObject::ReleaseWithoutContext(vm);
    delete bytecode;
    HeapBalancedTest::TearDown();
  }
  ZCSMirel2::StandardVM* bytecode = nullptr;
};

// The same functions interpreted and compiled to bytecode (the bytecode
// interpreter, then native code): a view read or written by compiled code
// after its lock ended or its engine object went is refused, with the
// machine's memory texts that compiled code gives for any window outside
// its buffer ("plain"), and no freed byte is touched.
TEST_F(CompiledViews, CompiledCodeIsRefusedARevokedView) {
  constexpr const char16_t* kRead = u"!メモリ読み込み例外が発生しました";
  constexpr const char16_t* kWrite = u"!メモリ書き出し例外が発生しました";
  constexpr const char16_t* kRevoked = u"!指標が範囲外です";
  struct Row {
    const char16_t* name;
    const char16_t* function;
    const char16_t* interpreted;
    const char16_t* compiled;
  };
  const Row rows[] = {
      {u"unlocked", u"Uint8Pointer p = g.lockBuffer(); int a = p[3]; g.unlockBuffer(); return a + p[3];", kRevoked,
       kRead},
      {u"disposed", u"Uint8Pointer p = g.lockBuffer(); int a = p[3]; g.dispose(); return a + p[3];", kRevoked, kRead},
      {u"written", u"Uint8Pointer p = g.lockBuffer(); p[2] = 30; g.dispose(); p[2] = 31; return 1;", kRevoked, kWrite},
      {u"summed",
       u"Uint8Pointer p = g.lockBuffer(); int s = 0; for (int i = 0; i < 16; i++) { s += p[i]; if (i == 7) g.dispose(); } "
       u"return s;",
       kRevoked, kRead},
      {u"kept", u"Uint8Pointer p = g.lockBuffer(); p[4] = 6; int a = p[3]; return a + p[4];", u"10", u"10"},
      {u"plain", u"Uint8Pointer p = new Uint8Pointer(4); return p[9];", u"!指標が範囲を超えています", kRead},
      {u"copied",
       u"Uint8Pointer p = g.lockBuffer(); ArrayBuffer b = p.getBuffer(); ArrayBuffer c = b; "
       u"Uint8Pointer q = new Uint8Pointer(c); int a = q[3]; g.dispose(); return a + q[3];",
       kRevoked, kRead},
      {u"rects", u"Rect r = new Rect(1, 2, 3, 4); Rect s = r.and(new Rect(2, 3, 4, 5)); return s.w * 10 + s.h;", u"23",
       u"23"},
      {u"colors", u"RGBColor c = new RGBColor(255, 128, 0, 255); return c.getInt() + c.mul(128).getInt();",
       u"6433980416", u"6433980416"},
      {u"vectors", u"Vector2D v = new Vector2D(3, 4); Vector2D w = v.clone(); w.add(v); return w.absolute() + v.absolute();",
       u"15.", u"15."},
  };
  auto function = [&](const char16_t* name) {
    KSObject* value = vm->GetMember(ctx, name);
    auto* found = ks_cast<KSFunctionObject>(value ? value->GetObject() : nullptr);
    ctx->ReleaseObject(value);
    return found;
  };
  auto call = [&](const char16_t* name) {
    KSFunctionObject* called = function(name);
    if (!called) return std::u16string(u"(none)");
    KSObject* plate = RunValue(u"return new Plate();");
    KSObject* arguments[] = {plate};
    KSObject* result = ctx->InvokeFunction(called, nullptr, arguments, 1, 0, nullptr);
    std::u16string text = ctx->HasException() ? u"!" + kavren_test::PendingMessage(ctx) : kavren_test::ObjectText(result);
    ctx->ClearException();
    ctx->ReleaseObject(result);
    ctx->ReleaseObject(plate);
    return text;
  };
  vm->AttachBytecodeMachine(bytecode);
  // Each way gets functions of its own: a translation takes only what is
  // not translated yet.
  for (uint8_t jit : {0, 1}) {
    const std::u16string suffix = jit ? u"Native" : u"Bytecode";
    std::u16string script;
    for (const Row& row : rows)
      script += u"var " + std::u16string(row.name) + suffix + u" = function(Plate g) { " + row.function + u" };\n";
    ASSERT_NE(vm->CompileScript(ctx, script.c_str(), u"views.ks"), nullptr);
    ASSERT_FALSE(ctx->HasException());
    for (size_t i = 0; i < RowCount(rows); ++i)
      EXPECT_EQ(call((rows[i].name + suffix).c_str()), rows[i].interpreted) << i;
    MSystem::SParserErrorLogger logger;
    vm->SetCompileEveryFunction(true);
    ASSERT_EQ(vm->TranslateToModule(0, jit, &logger), 0) << int{jit};
    for (size_t i = 0; i < RowCount(rows); ++i) {
      KSFunctionObject* compiled = function((rows[i].name + suffix).c_str());
      ASSERT_NE(compiled, nullptr);
      EXPECT_NE(compiled->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode) << i;
      EXPECT_EQ(call((rows[i].name + suffix).c_str()), rows[i].compiled) << i << " jit " << int{jit};
    }
  }
}

// A constructor called directly on a value of a shorter structure class
// (4-byte RGBColor under the 8-byte ones, 8-byte Point under Rect, the
// empty Structure under all) must refuse it, leaving the receiver as it
// was: the fresh buffer comes from the receiver's class, too small for the
// record the constructor writes.
TEST_F(NativesMachineTest, ValueConstructorsRefuseAShorterReceiver) {
  struct Row {
    const char16_t* cls;
    const char16_t* receiver;
    int32_t arguments;
  } rows[] = {
      {u"Vector2D", u"RGBColor", 0}, {u"Vector2D", u"RGBColor", 2}, {u"Vector2D", u"Structure", 1},
      {u"Point", u"RGBColor", 0},    {u"Point", u"RGBColor", 2},    {u"Point", u"Structure", 2},
      {u"Size", u"RGBColor", 1},     {u"Size", u"RGBColor", 2},     {u"Size", u"Structure", 0},
      {u"Rect", u"Point", 0},        {u"Rect", u"Point", 4},        {u"Rect", u"RGBColor", 4},
      {u"Rect", u"Structure", 3},    {u"RGBColor", u"Structure", 0}, {u"RGBColor", u"Structure", 4},
  };
  for (const Row& row : rows) {
    const std::u16string name(row.cls);
    const bool empty = std::u16string(row.receiver) == u"Structure";
    KSClass* cls = vm->FindClass(row.cls);
    ASSERT_NE(cls, nullptr);
    KSObject* self = ctx->NewObjectByClassName(row.receiver, empty ? 0 : 1);
    ASSERT_NE(self, nullptr);
    uint8_t before[4] = {};
    if (!empty) {
      const uint8_t* record = StructureRecord(self, sizeof before);
      ASSERT_NE(record, nullptr);
      std::memcpy(before, record, sizeof before);
    }
    std::vector<KSObject*> args;
    for (int32_t i = 0; i < row.arguments; ++i) args.push_back(ctx->NewInteger(7, 7));
    KSObject* result = ctx->CallMethodOfClass(self, cls, u"<init>", args.data(), row.arguments, 0, nullptr);
    EXPECT_TRUE(ctx->HasException()) << row.arguments;
    EXPECT_EQ(kavren_test::PendingMessage(ctx), name + u" の this ポインタが有効ではありません");
    ctx->ClearException();
    ctx->ReleaseObject(result);
    if (!empty) {
      // The receiver keeps its own record.
      const uint8_t* record = StructureRecord(self, sizeof before);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(std::memcmp(record, before, sizeof before), 0) << row.arguments;
    }
    for (KSObject* a : args) ctx->ReleaseObject(a);
    ctx->ReleaseObject(self);
  }
}

}  // namespace
