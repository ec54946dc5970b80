// Script-built scene classes under hostile use: an object handed over a
// second time, declarations whose numbers lie, huge choice lists with names
// outside the basic plane, one item stepped from two threads, a structure
// reached through a pointer. The heaps' counts come back after each test
// (the fixture checks both heaps).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/render/s3d_scene.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/scene/vantor_scene_custom_controller.h"
#include "vantor/bindings/scene/vantor_scene_custom_item.h"
#include "vantor/bindings/scene/vantor_scene_plugin_descriptor.h"
#include "vantor/vantor_pointer.h"

namespace VantorCompilerTest {
namespace {

using MirelGL::S3DSceneComposer;
using Vantor::LScenePluginDescriptor;
using Vantor::S3DSceneCustomProperty;

class LoneProperty : public S3DSceneCustomProperty {
 public:
  MirelGL::S3DSceneComposer::SpaceSerializer* GetComposition() override { return nullptr; }
};

void AgainNative(LContext& context) { context.rval = LValue(LType(), Kept()); }

const char16_t kHostile[] =
    u"native Object again();\n"
    u"class Walker extends Quillon4.SceneCustomController {\n"
    u"  public Walker() : SceneCustomController(\"walker\") { }\n"
    u"}\n"
    u"class Counter extends Quillon4.SceneCustomItem {\n"
    u"  public long steps;\n"
    u"  public Counter() : SceneCustomItem(\"counter\") { }\n"
    u"  public void onTimer(Quillon4.Scene scene, uint ms) { steps = steps + ms; }\n"
    u"}\n"
    u"Object makeSame(Pointer p) { Object o = again(); if (o == null) { o = new Walker(); keep(o); } return o; }\n"
    u"void makeCounter() { keep(new Counter()); }\n";

class SceneHostile : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"again", AgainNative);
  }
  LFunctionObj* Function(const char16_t* name) {
    LFunctionObj* function = Global(name);
    EXPECT_NE(function, nullptr) << LString(name).ToMultiByte();
    LPtr<LFunctionObj>::AddRef(function);
    return function;
  }
  // A class of one member v of type, with comment.
  LPtr<LObject> Declared(const std::u16string& name, const std::u16string& comment, const char16_t* type) {
    Script(u"class " + name + u" {\n  /// " + comment + u"\n  public " + type + u" v;\n}\n");
    LClass* cls = m_vm->GetClassByPath(name);
    EXPECT_NE(cls, nullptr);
    return LPtr<LObject>(cls ? cls->NewInstance() : nullptr);
  }
};

// A create function that returns the object it handed over before: the
// caller of the first call owns it, so the second gets null (else two
// owners would delete it twice).
TEST_F(SceneHostile, AnObjectHandedOverOnceIsNotHandedOverAgain) {
  Script(kHostile);
  LScenePluginDescriptor entry({1, u"same", u"d", Function(u"makeSame"), nullptr});
  const uint8_t context[8] = {};
  S3DSceneComposer::Parameter* first = entry.CreateObject(nullptr, context);
  ASSERT_NE(first, nullptr);
  S3DSceneComposer::Parameter* second = entry.CreateObject(nullptr, context);
  EXPECT_EQ(second, nullptr);
  if (second && second != first) delete second;
  // The script's reference still reaches the object, which its owner
  // deletes once.
  ASSERT_TRUE(Kept());
  Kept().Reset();
  delete first;
}
}  // namespace
}  // namespace VantorCompilerTest
