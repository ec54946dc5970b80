// Script-built scene classes under hostile use: an object handed over a
// second time, declarations whose numbers lie, huge choice lists with names
// outside the basic plane, one item stepped from two threads, a structure
// reached through a pointer. The heaps' counts come back after each test
// (the fixture checks both heaps).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/scene/vantor_scene_custom_controller.h"
#include "vantor/bindings/scene/vantor_scene_custom_item.h"
#include "vantor/bindings/scene/vantor_scene_item_creator.h"
#include "vantor/bindings/scene/vantor_scene_plugin_descriptor.h"
#include "vantor/vantor_pointer.h"
#include "zsl/zsl_heap.h"

namespace VantorCompilerTest {
namespace vantor_scene_hostile_test {

using MirelGL::S3DSceneComposer;
using Vantor::LScenePluginDescriptor;
using Vantor::S3DSceneCustomProperty;

class LoneProperty : public S3DSceneCustomProperty {
 public:
  MirelGL::S3DSceneComposer::SpaceSerializer* GetComposition() override { return nullptr; }
};

std::u16string Decimal(int64_t value) {
  std::u16string text;
  for (char c : std::to_string(value)) text.push_back(char16_t(c));
  return text;
}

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
// Ranges whose texts are no finite number read as 0: a slider never gets
// a NaN or infinite end.
TEST_F(SceneHostile, RangesThatAreNoFiniteNumberReadAsZero) {
  const struct {
    const char16_t* min;
    const char16_t* max;
    double minimum, maximum;
  } cases[] = {
      {u"nan", u"inf", 0.0, 0.0},
      {u"-infinity", u"NAN", 0.0, 0.0},
      {u"1e999", u"-1e999", 0.0, 0.0},
      {u"-2.5", u"1e300", -2.5, 1e300},
  };
  int n = 0;
  for (const auto& c : cases) {
    LoneProperty property;
    LPtr<LObject> object = Declared(u"R" + std::u16string(1, char16_t(u'a' + n++)),
                                    std::u16string(u"<name>R</name><range min=\"") + c.min + u"\" max=\"" + c.max +
                                        u"\"/>",
                                    u"double");
    ASSERT_TRUE(object);
    property.Bind(m_vm, object.Ptr());
    ASSERT_EQ(property.GetEntryCount(), 1u);
    EXPECT_EQ(property.GetDescriptors()[0].minimum, c.minimum) << LString(c.min).ToMultiByte();
    EXPECT_EQ(property.GetDescriptors()[0].maximum, c.maximum) << LString(c.max).ToMultiByte();
  }
}

// 100,000 choices, names outside the basic plane and a lone surrogate:
// every name maps to its number and back, the list keeps them all.
TEST_F(SceneHostile, HugeChoiceListsWithAnyNamesMapBothWays) {
  std::u16string comment = u"<name>\U0001D11E clef</name><id>\U0001F600</id><selector>";
  const int32_t count = 100000;
  for (int32_t i = 0; i < count; i++) {
    std::u16string name = i == 7 ? std::u16string(1, char16_t(0xD800)) : u"\U00020000" + Decimal(i);
    comment += u"<enum name=\"" + name + u"\" num=\"" + Decimal(i - 50000) + u"\"/>";
  }
  comment += u"</selector>";
  LoneProperty property;
  LPtr<LObject> object = Declared(u"Many", comment, u"int");
  ASSERT_TRUE(object);
  property.Bind(m_vm, object.Ptr());
  ASSERT_EQ(property.GetEntryCount(), 1u);
  EXPECT_EQ(property.GetEntry(0)->key, u"\U0001F600");
  EXPECT_EQ(std::u16string(property.GetDescriptors()[0].label), u"\U0001D11E clef");
  ASSERT_EQ(property.GetEntry(0)->choices.size(), size_t(count));
  const struct {
    std::u16string name;
    int64_t number;
  } cases[] = {{std::u16string(1, char16_t(0xD800)), 7 - 50000},
               {u"\U00020000" + Decimal(99999), 49999},
               {u"\U00020000" + Decimal(0), -50000}};
  for (const auto& c : cases) {
    property.SetString(0, c.name.c_str());
    EXPECT_EQ(property.GetInteger(0), c.number);
    ASSERT_NE(property.GetString(0), nullptr);
    EXPECT_EQ(std::u16string(property.GetString(0)), c.name);
  }
  MSystem::SObjectArray<MSystem::SString> list;
  EXPECT_TRUE(property.GetChoiceList(0, list));
  EXPECT_EQ(list.GetLength(), uint32_t(count));
}

// One held item stepped from two threads at once: the task runs one call
// at a time, no step is lost.
TEST_F(SceneHostile, OneItemSteppedFromTwoThreadsLosesNoStep) {
  Script(kHostile);
  ASSERT_EQ(Raised(u"makeCounter"), "");
  auto* item = Vantor::S3DSceneCustomItem::FromCast(static_cast<ZSLObject*>(KeptEngine<MirelGL::S3DScene::Item>()));
  ASSERT_NE(item, nullptr);
  item->HoldScriptObject();
  LPtr<LObject> script = Kept();
  Kept().Reset();
  const int steps = 300;
  auto run = [item] {
    for (int i = 0; i < steps; i++)
      static_cast<MirelGL::S3DScene::Item*>(item)->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 1);
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  EXPECT_EQ(script->GetIntegerAs(u"steps", -1), 2 * steps);
  script.Reset();
  delete static_cast<MirelGL::S3DScene::Item*>(item);
}

// A script object that is a pointer to a structure: its members are the
// properties, read and written where the pointer points.
TEST_F(SceneHostile, APointerToAStructureServesItsMembers) {
  Script(
      u"native Object again();\nstruct Pad { /// <name>N</name>\n public int n;\n /// <name>Far</name>\n public double far; }\n"
      u"void make() { Pad* p = new Pad[2]; p[0].n = 5; p[0].far = 2.5; p[1].n = 9; keep(p); }\n"
      u"void makeSecond() { Pad* p = new Pad[2]; p[1].n = 9; keep(p + 1); }\n"
      u"long readN() { Pad* p = (Pad*) again(); return p[0].n; }\n");
  ASSERT_EQ(Raised(u"make"), "");
  ASSERT_TRUE(Kept());
  LoneProperty property;
  property.Bind(m_vm, Kept().Ptr());
  ASSERT_EQ(property.GetEntryCount(), 2u);
  EXPECT_EQ(property.GetEntry(0)->key, u"n");
  EXPECT_EQ(property.GetInteger(0), 5);
  EXPECT_EQ(property.GetScalar(1), 2.5);
  property.SetInteger(0, -3);
  EXPECT_EQ(Value(u"readN"), -3);
  // A pointer past the first element: its own element's members.
  ASSERT_EQ(Raised(u"makeSecond"), "");
  property.Bind(m_vm, Kept().Ptr());
  ASSERT_EQ(property.GetEntryCount(), 2u);
  EXPECT_EQ(property.GetInteger(0), 9);
  property.SetScalar(1, -1.0);
  EXPECT_EQ(property.GetScalar(1), -1.0);
  EXPECT_EQ(Value(u"readN"), 9);
  property.Bind(nullptr, nullptr);
}

Vantor::S3DSceneCustomItem*& Reentered() {
  static Vantor::S3DSceneCustomItem* item = nullptr;
  return item;
}
void ReenterNative(LContext&) {
  if (Reentered()) Reentered()->OnExtendNotify(u"in", u"x", 0, nullptr);
}

// A handler whose engine call sends the item another event on the same
// thread: the inner handler runs inside the outer one, nothing waits for
// itself; a handler that disposes of its held item deletes nothing.
TEST_F(SceneHostile, AHandlerReenteringItsItemRunsTheInnerHandler) {
  m_vm->AddNativeFunction(u"reenter", ReenterNative);
  Script(
      u"native void reenter();\n"
      u"class Echo extends Quillon4.SceneCustomItem {\n"
      u"  public long steps; public long notes;\n"
      u"  public Echo() : SceneCustomItem(\"echo\") { }\n"
      u"  public void onTimer(Quillon4.Scene s, uint ms) { steps = steps + 1; reenter(); dispose(); steps = steps + 10; }\n"
      u"  public void onExtendNotify(String a, String b, uint8* d, ulong n) { notes = notes + 1; }\n"
      u"}\n"
      u"void make() { keep(new Echo()); }\n");
  ASSERT_EQ(Raised(u"make"), "");
  auto* item = Vantor::S3DSceneCustomItem::FromCast(static_cast<ZSLObject*>(KeptEngine<MirelGL::S3DScene::Item>()));
  ASSERT_NE(item, nullptr);
  item->HoldScriptObject();
  LPtr<LObject> script = Kept();
  Kept().Reset();
  Reentered() = item;
  for (int step = 0; step < 2; step++)
    static_cast<MirelGL::S3DScene::Item*>(item)->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 1);
  Reentered() = nullptr;
  EXPECT_EQ(script->GetIntegerAs(u"steps", -1), 22);
  EXPECT_EQ(script->GetIntegerAs(u"notes", -1), 2);
  script.Reset();
  delete static_cast<MirelGL::S3DScene::Item*>(item);
}

// An item or controller its script object still owns, disposed of by its
// own handler
// (which then throws): the call ends without touching the deleted item,
// and nothing leaks.
TEST_F(SceneHostile, AnOwnedItemDisposedByItsHandlerEndsTheCallCleanly) {
  Script(
      u"class Gone extends Quillon4.SceneCustomItem {\n"
      u"  public long steps;\n"
      u"  public Gone() : SceneCustomItem(\"gone\") { }\n"
      u"  public void onTimer(Quillon4.Scene s, uint ms) { dispose(); steps = steps + 1; throw new Exception(\"after\"); }\n"
      u"}\n"
      u"class GoneController extends Quillon4.SceneCustomController {\n"
      u"  public long steps;\n"
      u"  public GoneController() : SceneCustomController(\"gone\") { }\n"
      u"  public void onTimer(Quillon4.Scene s, Quillon4.SceneParameter p, uint ms) {\n"
      u"    dispose(); steps = steps + 1; throw new Exception(\"after\"); }\n"
      u"}\n"
      u"void make() { keep(new Gone()); }\n"
      u"void makeController() { keep(new GoneController()); }\n");
  ASSERT_EQ(Raised(u"make"), "");
  auto* item = Vantor::S3DSceneCustomItem::FromCast(static_cast<ZSLObject*>(KeptEngine<MirelGL::S3DScene::Item>()));
  ASSERT_NE(item, nullptr);
  LPtr<LObject> script = Kept();
  Kept().Reset();
  static_cast<MirelGL::S3DScene::Item*>(item)->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 1);
  EXPECT_EQ(script->GetIntegerAs(u"steps", -1), 1);
  script.Reset();
  // A controller the same way.
  ASSERT_EQ(Raised(u"makeController"), "");
  auto* controller = KeptEngine<Vantor::SceneCustomController>();
  ASSERT_NE(controller, nullptr);
  script = Kept();
  Kept().Reset();
  controller->OnTimer(nullptr, nullptr, 1);
  EXPECT_EQ(script->GetIntegerAs(u"steps", -1), 1);
  script.Reset();
}

// The composition's worker steps a held item while the script thread
// disposes of the item's script object: the worker's calls go on on the
// object, the item stays its owner's, nothing is deleted twice.
TEST_F(SceneHostile, AScriptThreadDisposingWhileTheWorkerStepsDeletesNothing) {
  Script(std::u16string(kHostile) + u"void drop() { Counter o = (Counter) again(); o.dispose(); }\n");
  ASSERT_EQ(Raised(u"makeCounter"), "");
  auto* item = Vantor::S3DSceneCustomItem::FromCast(static_cast<ZSLObject*>(KeptEngine<MirelGL::S3DScene::Item>()));
  ASSERT_NE(item, nullptr);
  item->HoldScriptObject();
  LPtr<LObject> script = Kept();
  const int steps = 300;
  std::thread worker([item] {
    for (int i = 0; i < steps; i++)
      static_cast<MirelGL::S3DScene::Item*>(item)->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 1);
  });
  for (int i = 0; i < 20; i++) EXPECT_EQ(Raised(u"drop"), "");
  worker.join();
  EXPECT_EQ(script->GetIntegerAs(u"steps", -1), steps);
  EXPECT_EQ(item->GetScriptObject(), script.Ptr());
  Kept().Reset();
  script.Reset();
  delete static_cast<MirelGL::S3DScene::Item*>(item);
}

// A constructor that disposes of what it attached (and may throw): the
// creator hands over nothing, each time, and nothing leaks.
TEST_F(SceneHostile, ConstructorsThatDisposeOfTheirObjectGiveNone) {
  Script(
      u"class SelfGone extends Quillon4.SceneCustomController {\n"
      u"  public SelfGone() : SceneCustomController(\"gone\") { dispose(); }\n"
      u"}\n"
      u"class SelfGoneItem extends Quillon4.SceneCustomItem {\n"
      u"  public SelfGoneItem() : SceneCustomItem(\"gone\") { dispose(); throw new Exception(\"x\"); }\n"
      u"}\n");
  const struct {
    const char16_t* cls;
  } cases[] = {{u"SelfGone"}, {u"SelfGoneItem"}};
  for (const auto& c : cases) {
    Vantor::LSceneItemCreator creator(m_vm->GetClassByPath(c.cls));
    ASSERT_NE(creator.GetConstructor(), nullptr);
    for (int round = 0; round < 2; round++) EXPECT_EQ(creator.CreateObject(), nullptr) << LString(c.cls).ToMultiByte();
  }
}

// Keys are how stored compositions find properties: a declaration whose
// key repeats an earlier property's (another member's id, or an item's
// common property) would be shadowed and load into the other one; it is
// no property, the first keeps its key.
TEST_F(SceneHostile, ARepeatedKeyIsNoProperty) {
  Script(
      u"class Dup extends Quillon4.SceneCustomItem {\n"
      u"  /// <name>A</name><id>dup</id>\n  public int a;\n"
      u"  /// <name>B</name><id>dup</id>\n  public int b;\n"
      u"  /// <name>C</name>\n  public int dup;\n"
      u"  /// <name>D</name>\n  public int d;\n"
      u"  /// <name>E</name><id>position</id>\n  public int e;\n"
      u"  public Dup() : SceneCustomItem(\"dup\") { }\n"
      u"}\n"
      u"void make() { keep(new Dup()); }\n");
  ASSERT_EQ(Raised(u"make"), "");
  auto* item = Vantor::S3DSceneCustomItem::FromCast(static_cast<ZSLObject*>(KeptEngine<MirelGL::S3DScene::Item>()));
  ASSERT_NE(item, nullptr);
  item->HoldScriptObject();
  LPtr<LObject> script = Kept();
  Kept().Reset();
  const struct {
    const char16_t* key;
    int32_t index;  // by FindProperty
  } cases[] = {{u"dup", 19}, {u"d", 20}, {u"position", 0}};
  EXPECT_EQ(item->GetPropertyCount(), 19u + 2u);
  for (const auto& c : cases) EXPECT_EQ(item->FindProperty(c.key), c.index) << LString(c.key).ToMultiByte();
  EXPECT_EQ(std::u16string(item->GetPropertyLabel(19)), u"A");
  script.Reset();
  delete static_cast<MirelGL::S3DScene::Item*>(item);
}

// A creator-made controller whose script kept itself: after the owner
// deletes the controller, the script's calls on it throw and touch
// nothing; a query function disposing of the wrapper it got deletes
// nothing either.
TEST_F(SceneHostile, AKeptScriptObjectOutlivingItsControllerThrows) {
  Script(
      u"native Object again();\n"
      u"class Keeper extends Quillon4.SceneCustomController {\n"
      u"  public Keeper() : SceneCustomController(\"keeper\") { keep(this); }\n"
      u"}\n"
      u"long modify() { Keeper k = (Keeper) again(); return k.modifyBehaviorFlags(1, 0); }\n"
      u"long owner() { Keeper k = (Keeper) again(); return k.getOwnerItem() == null ? 1 : 0; }\n"
      u"Object makeNull(Pointer p) { return null; }\n"
      u"long query(Quillon4.SceneParameter o) { o.dispose(); return 3; }\n");
  Vantor::LSceneItemCreator creator(m_vm->GetClassByPath(u"Keeper"));
  S3DSceneComposer::Parameter* made = creator.CreateObject();
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(Kept());
  EXPECT_EQ(Value(u"modify"), int64_t(1));
  delete made;
  for (const char16_t* call : {u"modify", u"owner"}) EXPECT_NE(Raised(call), "") << LString(call).ToMultiByte();
  Kept().Reset();
  LScenePluginDescriptor entry({3, u"q", u"d", Function(u"makeNull"), Function(u"query")});
  auto* item = new MirelGL::S3DMultiModelSerializer;
  for (int round = 0; round < 2; round++)
    EXPECT_EQ(entry.QueryObject(nullptr, static_cast<S3DSceneComposer::Parameter*>(item)), 3);
  EXPECT_FALSE(item->IsKindOf(nullptr));  // still alive
  delete item;
}

// Every setter with hostile values on every index of a script-built item
// (common, script and past the end), then every getter, twice: nothing
// crashes, numbers stay finite where the members are integers, and a
// second round reads what the first left.
TEST_F(SceneHostile, HostileValuesOnEveryIndexWriteReadWrite) {
  Script(
      u"class All extends Quillon4.SceneCustomItem {\n"
      u"  /// <name>I</name>\n  public int i;\n"
      u"  /// <name>U</name><selector><enum name=\"x\" num=\"-1\"/></selector>\n  public uint u;\n"
      u"  /// <name>D</name><range min=\"0\" max=\"1\"/>\n  public double d;\n"
      u"  /// <name>B</name>\n  public boolean b;\n"
      u"  /// <name>S</name>\n  public String s;\n"
      u"  /// <name>C</name>\n  public ARGB8 c;\n"
      u"  /// <name>Q</name>\n  public Quaternion q;\n"
      u"  /// <name>V4</name>\n  public Vector4 v4;\n"
      u"  /// <name>M</name>\n  public Matrix4d m;\n"
      u"  /// <name>Img</name>\n  public Quillon4.Image img;\n"
      u"  /// <name>It</name>\n  public Quillon4.SceneItem it;\n"
      u"  public All() : SceneCustomItem(\"all\") { }\n"
      u"}\n"
      u"void make() { keep(new All()); }\n");
  ASSERT_EQ(Raised(u"make"), "");
  auto* item = Vantor::S3DSceneCustomItem::FromCast(static_cast<ZSLObject*>(KeptEngine<MirelGL::S3DScene::Item>()));
  ASSERT_NE(item, nullptr);
  item->HoldScriptObject();
  LPtr<LObject> script = Kept();
  Kept().Reset();
  ASSERT_EQ(item->GetPropertyCount(), 19u + 11u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::u16string lone(1, char16_t(0xDC00));
  double raw[16];
  for (double& r : raw) r = nan;
  for (int round = 0; round < 2; round++) {
    for (uint32_t index = 0; index < item->GetPropertyCount() + 3; index++) {
      MirelGL::S3DMatrix matrix;
      for (auto& row : matrix.m)
        for (double& v : row) v = nan;
      item->SetMatrix(index, matrix);
      item->SetVector(index, MirelGL::S3DVector{inf, -inf, nan});
      item->SetScalar(index, nan);
      item->SetScalar(index, -inf);
      item->SetInteger(index, INT32_MIN);
      item->SetBoolean(index, true);
      item->SetString(index, nullptr);
      item->SetString(index, lone.c_str());
      for (uint32_t size : {0u, 8u, 16u, 32u, 128u, 129u}) item->SetVectorX(index, raw, size);
      MirelGL::S3DMatrix m;
      MirelGL::S3DVector v;
      item->GetMatrix(m, index);
      item->GetVector(v, index);
      (void)item->GetScalar(index);
      (void)item->GetInteger(index);
      (void)item->GetBoolean(index);
      (void)item->GetString(index);
      double out[16];
      for (uint32_t size : {0u, 16u, 32u, 128u}) (void)item->GetVectorX(out, size, index);
      MSystem::SObjectArray<MSystem::SString> list;
      (void)item->GetChoiceList(index, list);
    }
  }
  // Each member holds the last value its kind took: true for the
  // integer and the boolean, the lone surrogate for the text.
  const int32_t i = item->FindProperty(u"i"), b = item->FindProperty(u"b"), text = item->FindProperty(u"s");
  ASSERT_GE(i, 19);
  ASSERT_GE(b, 19);
  ASSERT_GE(text, 19);
  EXPECT_EQ(item->GetInteger(uint32_t(i)), 1);
  EXPECT_EQ(script->GetIntegerAs(u"i", 0), 1);
  EXPECT_TRUE(item->GetBoolean(uint32_t(b)));
  const char16_t* written = item->GetString(uint32_t(text));
  EXPECT_EQ(written ? std::u16string(written) : u"(null)", lone);
  script.Reset();
  delete static_cast<MirelGL::S3DScene::Item*>(item);
}

// A creator registered twice under one keyword, the first replaced while
// the objects it made live on: they keep their own tasks and classes, and
// go with their owners; the manager's end frees the second creator.
TEST_F(SceneHostile, ACreatorReplacedWhileItsObjectsLiveLeavesThemWhole) {
  Script(kHostile);
  auto* manager = new MirelGL::S3DCompositionManager;
  manager->RegisterItemCreator(u"counter", new Vantor::LSceneItemCreator(m_vm->GetClassByPath(u"Counter")));
  S3DSceneComposer::ItemSerializer* first = manager->CreateItem(u"counter");
  ASSERT_NE(first, nullptr);
  manager->RegisterItemCreator(u"counter", new Vantor::LSceneItemCreator(m_vm->GetClassByPath(u"Counter")));
  S3DSceneComposer::ItemSerializer* second = manager->CreateItem(u"counter");
  ASSERT_NE(second, nullptr);
  for (S3DSceneComposer::ItemSerializer* made : {first, second}) {
    auto* item = Vantor::S3DSceneCustomItem::FromCast(made->DynamicCast(&Vantor::S3DSceneCustomItem::m_RuntimeClass));
    ASSERT_NE(item, nullptr);
    static_cast<MirelGL::S3DScene::Item*>(item)->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 4);
    EXPECT_EQ(item->GetScriptObject()->GetIntegerAs(u"steps", -1), 4);
  }
  delete first;
  delete manager;
  delete second;
}

S3DSceneComposer::Composition*& Doomed() {
  static S3DSceneComposer::Composition* composition = nullptr;
  return composition;
}
void DeleteCompositionNative(LContext&) {
  delete Doomed();
  Doomed() = nullptr;
}

// A handler of a held item that deletes the composition owning it (and
// with it the item), then goes on and throws: the call ends cleanly, the
// script object is freed after it, nothing is deleted twice.
TEST_F(SceneHostile, AHandlerDeletingItsCompositionEndsCleanly) {
  m_vm->AddNativeFunction(u"deleteComposition", DeleteCompositionNative);
  Script(
      u"native void deleteComposition();\n"
      u"class Doom extends Quillon4.SceneCustomItem {\n"
      u"  public long steps;\n"
      u"  public Doom() : SceneCustomItem(\"doom\") { }\n"
      u"  public void onTimer(Quillon4.Scene s, uint ms) { deleteComposition(); steps = steps + 1; throw new Exception(\"x\"); }\n"
      u"}\n");
  auto* manager = new MirelGL::S3DCompositionManager;
  {
    S3DSceneComposer composer(manager);
    Doomed() = new S3DSceneComposer::Composition(&composer, nullptr, nullptr, 0);
    Vantor::LSceneItemCreator creator(m_vm->GetClassByPath(u"Doom"));
    auto* item = Vantor::S3DSceneCustomItem::FromCast(
        creator.CreateObject()->DynamicCast(&Vantor::S3DSceneCustomItem::m_RuntimeClass));
    ASSERT_NE(item, nullptr);
    Doomed()->AddItemChildOf(Doomed(), item, u"doom");
    ASSERT_EQ(item->GetComposer(), &composer);
    const uint64_t live = Object::LiveBlocks();
    static_cast<MirelGL::S3DScene::Item*>(item)->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 1);
    EXPECT_EQ(Doomed(), nullptr);
    EXPECT_LT(Object::LiveBlocks(), live);
  }
  delete manager;
}

Vantor::LSceneItemCreator*& DoomedCreator() {
  static Vantor::LSceneItemCreator* creator = nullptr;
  return creator;
}
void DeleteCreatorNative(LContext&) {
  delete DoomedCreator();
  DoomedCreator() = nullptr;
}

LScenePluginDescriptor*& DoomedEntry() {
  static LScenePluginDescriptor* entry = nullptr;
  return entry;
}
void DeleteEntryNative(LContext&) {
  delete DoomedEntry();
  DoomedEntry() = nullptr;
}

// A constructor that deletes the creator running it (its owner let it
// go) and throws: the creation ends cleanly with the object made, which
// the caller owns. Plug-in entries the same way.
TEST_F(SceneHostile, AConstructorDeletingItsCreatorEndsCleanly) {
  m_vm->AddNativeFunction(u"deleteCreator", DeleteCreatorNative);
  m_vm->AddNativeFunction(u"deleteEntry", DeleteEntryNative);
  Script(
      u"native void deleteCreator();\n"
      u"class Rude extends Quillon4.SceneCustomController {\n"
      u"  public Rude() : SceneCustomController(\"rude\") { deleteCreator(); throw new Exception(\"x\"); }\n"
      u"}\n"
      u"native void deleteEntry();\n"
      u"Object makeAndDrop(Pointer p) { deleteEntry(); return new Quillon4.SceneMultiModel(); }\n"
      u"Object makeNull(Pointer p) { return null; }\n"
      u"long queryAndDrop(Quillon4.SceneParameter o) { deleteEntry(); return 3; }\n");
  DoomedCreator() = new Vantor::LSceneItemCreator(m_vm->GetClassByPath(u"Rude"));
  S3DSceneComposer::Parameter* made = DoomedCreator()->CreateObject();
  EXPECT_EQ(DoomedCreator(), nullptr);
  EXPECT_NE(made, nullptr);
  delete made;
  // A plug-in entry whose create or query function deletes the entry.
  const struct {
    const char16_t* create;
    const char16_t* query;
    bool created;
  } cases[] = {{u"makeAndDrop", nullptr, true}, {u"makeNull", u"queryAndDrop", false}};
  for (const auto& c : cases) {
    DoomedEntry() = new LScenePluginDescriptor({1, u"e", u"d", Function(c.create), c.query ? Function(c.query) : nullptr});
    if (c.query) {
      EXPECT_EQ(DoomedEntry()->QueryObject(nullptr, nullptr), 3);
    } else {
      const uint8_t context[8] = {};
      S3DSceneComposer::Parameter* entryMade = DoomedEntry()->CreateObject(nullptr, context);
      EXPECT_EQ(entryMade != nullptr, c.created);
      delete entryMade;
    }
    EXPECT_EQ(DoomedEntry(), nullptr);
  }
}

// A machine without the engine's declarations may declare a value
// structure of another size under the table's name: a member of it is
// served only when it holds the table's bytes, so no write reaches past
// it into its neighbours.
class SceneLyingStructures : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    m_engineBlocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  }
  void TearDown() override {
    FunctionFixture::TearDown();
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_engineBlocks);
  }
  uint32_t m_engineBlocks = 0;
};

TEST_F(SceneLyingStructures, ASmallerValueStructureIsNeverWrittenPast) {
  Source(
      u"struct Vector3d { float x; }\n"
      u"struct ARGB8 { uint8 b; }\n"
      u"struct Matrix4 { float m00; }\n"
      u"struct Outer {\n"
      u"  /// <name>V</name>\n  public Vector3d v;\n  public int afterV;\n"
      u"  /// <name>C</name>\n  public ARGB8 c;\n  public uint8 afterC1; public uint8 afterC2; public uint8 afterC3;\n"
      u"  /// <name>M</name>\n  public Matrix4 m;\n  public int afterM;\n"
      u"}\n");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LClass* cls = m_vm->GetClassByPath(u"Outer");
  ASSERT_NE(cls, nullptr);
  LPtr<LObject> object(cls->NewInstance());
  ASSERT_TRUE(object);
  {
    LoneProperty property;
    property.Bind(m_vm, object.Ptr());
    property.SetVector(0, MirelGL::S3DVector{1.0, 2.0, 3.0});
    property.SetVector(1, MirelGL::S3DVector{255.0, 255.0, 255.0});
    double raw[16];
    for (double& r : raw) r = 5.0;
    property.SetVectorX(2, raw, sizeof raw);
    ASSERT_EQ(property.GetEntryCount(), 3u);
    LPtr<LPointerObj> bytes(object->GetBufferPointer());
    ASSERT_TRUE(bytes);
    for (const char16_t* name : {u"afterV", u"afterC1", u"afterC2", u"afterC3", u"afterM"}) {
      LArrangement::Element member;
      ASSERT_TRUE(cls->GetPrototypeArrangement().GetElement(member, name));
      EXPECT_EQ(bytes->LoadInteger(member.offset, member.type.m_code), 0) << LString(name).ToMultiByte();
    }
    // Nothing read past them either.
    EXPECT_EQ(property.GetVectorX(2, raw, sizeof raw), 0u);
  }
  object.Reset();
}

}  // namespace
}  // namespace VantorCompilerTest
