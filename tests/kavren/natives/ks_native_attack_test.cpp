// Hostile use of the frame: engine-memory views copied by the language's
// own value copies, handles forged from script numbers, structure values
// through the operators they do not define.
#include <gtest/gtest.h>

#include "kavren/natives/ks_2d_value_classes.h"
#include "kavren/natives/ks_engine_memory_views.h"
#include "kavren/natives/ks_native_frame.h"
#include "natives_test_support.h"
#include "system/s_parser_error.h"

using namespace Kavren;
using kavren_test::ScriptCase;
using natives_test::NativesMachineTest;

namespace {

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

}  // namespace
