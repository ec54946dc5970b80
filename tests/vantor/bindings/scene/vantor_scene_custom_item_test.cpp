// The script-built scene item over the engine's declarations: common
// properties below 19 and the script's from 19 on, opacity in 1/256,
// group captions, and the events: each script method runs after the
// engine's own handling (a test controller on the item writes into the
// same trail). The item is deleted by its owner; its script object goes
// with it (the heaps' counts).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_byte_buffer.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/scene/vantor_scene_custom_item.h"
#include "vantor/vantor_trace.h"

namespace VantorCompilerTest {
namespace vantor_scene_custom_item_test {

using MirelGL::S3DSceneComposer;
using Vantor::S3DSceneCustomItem;

std::vector<std::string>& TraceLines() {
  static std::vector<std::string> lines;
  return lines;
}
void CollectTrace(const std::string& text) { TraceLines().push_back(text); }

// The engine's handling of the item's events, seen in the trail as
// negative numbers.
class TrailController : public S3DSceneComposer::Controller {
 public:
  TrailController() : Controller(u"trail") { SetControllerFlags(ctrlRenderEvent | ctrlAroundRenderModel); }
  void OnTimer(void*, S3DSceneComposer::ItemSerializer*, uint32_t) override { Trace().push_back(-1); }
  void OnUpdateFrame(S3DSceneComposer::ItemSerializer*, double, intptr_t) override { Trace().push_back(-2); }
  void OnRenderEvent(MirelGL::S3DScene*, int32_t, S3DSceneComposer::ItemSerializer*) override {
    Trace().push_back(-3);
  }
  void BeforeRenderModel(MirelGL::S3DScene*, int32_t, S3DSceneComposer::ItemSerializer*,
                         MirelGL::S3DRenderContextInterface*, int32_t, int32_t) override {
    Trace().push_back(-4);
  }
  void OnExtendNotify(const char16_t*, const char16_t*, intptr_t, ZSLObject*) override { Trace().push_back(-5); }
  void OnPrepareToRender(intptr_t, intptr_t) override { Trace().push_back(-6); }
};

const char16_t kLamp[] =
    u"class Lamp extends Quillon4.SceneCustomItem {\n"
    u"  /// <name>Glow</name><desc>How bright</desc>\n"
    u"  public int glow;\n"
    u"  /// <name>Tint</name>\n"
    u"  public ARGB8 tint;\n"
    u"  /// <name>Aim</name><sub_type>direction</sub_type>\n"
    u"  public Vector3d aim;\n"
    u"  public Lamp() : SceneCustomItem(\"lamp\") { }\n"
    u"  public void onTimer(Quillon4.Scene scene, uint ms) { put(100 + ms); }\n"
    u"  public void onUpdateFrame(double time, int mode) { put(200 + mode); }\n"
    u"  public void onItemRenderEvent(Object o, uint v) { put(300 + v); }\n"
    u"  public void beforeItemRenderModel(Object o, Quillon4.RenderContext c, ulong f) { put(400 + f); }\n"
    u"  public void onExtendNotify(String a, String b, uint8* d, ulong n) {\n"
    u"    put(500 + n); if (d == null) put(-50); else put(d[n - 1]); }\n"
    u"  public void onPrepareToRender(Quillon4.RenderDevice d, uint v) { put(600 + v); }\n"
    u"}\n"
    u"class Quiet extends Quillon4.SceneCustomItem {\n"
    u"  public Quiet() : SceneCustomItem(\"quiet\") { }\n"
    u"}\n"
    u"class Dial extends Quillon4.SceneCustomItem {\n"
    u"  /// <name>Level</name>\n"
    u"  public double level;\n"
    u"  public Dial() : SceneCustomItem(\"dial\") { }\n"
    u"}\n"
    u"class Gauge extends Quillon4.SceneCustomItem {\n"
    u"  /// <name>B</name>\n  public byte b;\n"
    u"  /// <name>UB</name>\n  public uint8 ub;\n"
    u"  /// <name>S</name>\n  public short s;\n"
    u"  /// <name>I</name>\n  public int i;\n"
    u"  /// <name>U</name>\n  public uint u;\n"
    u"  /// <name>UL</name>\n  public ulong ul;\n"
    u"  public Gauge() : SceneCustomItem(\"gauge\") { }\n"
    u"}\n"
    u"class Bare { public int n; }\n"
    u"void make() { keep(new Lamp()); }\n"
    u"void makeQuiet() { keep(new Quiet()); }\n"
    u"void makeDial() { keep(new Dial()); }\n"
    u"void makeGauge() { keep(new Gauge()); }\n";

class SceneItem : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    TraceLines().clear();
    m_previousSink = Vantor::SetTraceSink(CollectTrace);
    Script(kLamp);
  }
  void TearDown() override {
    Vantor::SetTraceSink(m_previousSink);
    StructureScript::TearDown();
  }
  // The item the script made, taken over by the test as its owner (it
  // holds its script object, as the creators make it do).
  S3DSceneCustomItem* Take(const char16_t* maker) {
    EXPECT_EQ(Raised(maker), "");
    auto* item = S3DSceneCustomItem::FromCast(
        KeptEngine<MirelGL::S3DScene::Item>() ? static_cast<ZSLObject*>(KeptEngine<MirelGL::S3DScene::Item>())
                                              : nullptr);
    EXPECT_NE(item, nullptr);
    if (!item) return nullptr;
    item->HoldScriptObject();
    Vantor::S3DSceneCustomProperty::CutScriptTie(Kept().Ptr());
    m_script = Kept();
    Kept().Reset();
    return item;
  }
  // The script object's member (the item holds the object).
  int64_t Member(const char16_t* name) { return m_script ? m_script->GetIntegerAs(name, -1) : -1; }

  LPtr<LObject> m_script;
  Vantor::LTraceSink m_previousSink = nullptr;
};

TEST_F(SceneItem, CommonPropertiesComeFirstAndTheScriptsFollow) {
  S3DSceneCustomItem* item = Take(u"make");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetPropertyCount(), 22u);
  // The declarations' value structures: by offset after the integer.
  EXPECT_EQ(std::u16string(item->GetPropertyKey(20)), u"tint");
  EXPECT_EQ(item->GetPropertyType(20), MirelGL::typeColor);
  EXPECT_EQ(item->GetPropertyType(21), MirelGL::typeDirection);
  item->SetVector(21, MirelGL::S3DVector{1.0, -2.0, 0.25});
  MirelGL::S3DVector aim;
  item->GetVector(aim, 21);
  EXPECT_EQ(aim.y, -2.0);
  EXPECT_EQ(aim.z, 0.25);
  item->SetVector(20, MirelGL::S3DVector{16.0, 32.0, 48.0});
  MirelGL::S3DVector tint;
  item->GetVector(tint, 20);
  EXPECT_EQ(tint.x, 16.0);
  EXPECT_EQ(tint.z, 48.0);
  EXPECT_EQ(std::u16string(item->GetPropertyKey(19)), u"glow");
  EXPECT_EQ(std::u16string(item->GetPropertyDescription(19)), u"How bright");
  EXPECT_EQ(item->GetPropertyFlags(19), 0x7000u);
  item->SetInteger(19, 7);
  EXPECT_EQ(Member(u"glow"), 7);
  EXPECT_EQ(item->GetInteger(19), 7);
  // 18 is the common integer.
  item->SetInteger(18, 5);
  EXPECT_EQ(item->GetInteger(18), 5);
  EXPECT_EQ(Member(u"glow"), 7);
  EXPECT_EQ(item->GetInteger(4), 0);
  // The draw layer's name at 17.
  ASSERT_NE(item->GetString(17), nullptr);
  EXPECT_EQ(item->GetString(16), nullptr);
  // Opacity in 1/256, rounded, held to 0 .. 256; the transform flag set.
  const struct {
    double value;
    int32_t stored;
  } opacity[] = {{1.0, 256}, {2.0, 256}, {-0.5, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
                 {0.5, 128}, {1.0 / 512, 0}, {3.0 / 512, 2}};
  for (const auto& c : opacity) {
    item->SetScalar(3, c.value);
    ASSERT_NE(item->GetItemTransform(), nullptr);
    EXPECT_EQ(item->GetItemTransform()->transparency, c.stored) << c.value;
    EXPECT_NE(item->GetItemTransform()->setFlags & 0x4u, 0u);
  }
  EXPECT_EQ(item->GetScalar(3), 2.0 / 256);
  EXPECT_EQ(item->GetScalar(2), 0.0);
  const struct {
    uint32_t group;
    const char16_t* caption;
  } captions[] = {{7, u"プロパティ"}, {0, u"基本設定"}, {3, nullptr}};
  for (const auto& c : captions) {
    const char16_t* caption = item->GetGroupCaption(c.group);
    EXPECT_EQ(caption ? std::u16string(caption) : std::u16string(u"(null)"),
              c.caption ? std::u16string(c.caption) : std::u16string(u"(null)"));
  }
  EXPECT_NE(item->GetItemFlags() & MirelGL::S3DScene::Item::itemTimer, 0u);
  // A rebuilt table: the link follows it.
  item->BuildProperties();
  EXPECT_EQ(item->GetPropertyCount(), 22u);
  EXPECT_EQ(std::u16string(item->GetPropertyLabel(19)), u"Glow");
  EXPECT_TRUE(static_cast<MirelGL::S3DScene::Item*>(item)->IsKindOf(&Vantor::S3DSceneCustomProperty::m_RuntimeClass));
  EXPECT_STREQ(static_cast<MirelGL::S3DScene::Item*>(item)->GetClassName(), "Vantor::S3DSceneCustomItem");
  delete static_cast<MirelGL::S3DScene::Item*>(item);
  m_script.Reset();
}

TEST_F(SceneItem, EachHandlerRunsAfterTheEnginesOwnHandling) {
  S3DSceneCustomItem* item = Take(u"make");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->InsertController(0, new TrailController), 0);
  MirelGL::S3DScene::Item* asItem = item;
  asItem->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 16);
  item->OnUpdateFrame(1.5, 2);
  asItem->OnRenderEvent(nullptr, 3);
  item->BeforeItemRenderModel(nullptr, nullptr, 1, 0);
  asItem->OnPrepareToRender(0, 9);
  MSystem::SByteBuffer data;
  const uint8_t bytes[3] = {7, 8, 9};
  for (uint8_t b : bytes) data.Add(b);
  // The byte buffer as its own cast hands it out.
  ZSLObject* held = data.DynamicCast(&MSystem::SByteBuffer::m_RuntimeClass);
  ASSERT_EQ(dynamic_cast<MSystem::SByteBuffer*>(held), &data);
  ASSERT_EQ(data.GetLength(), 3u);
  item->OnExtendNotify(u"a", u"b", 3, held);
  // A count past the bytes held, or one a script cannot take: a null
  // Pointer and the count.
  item->OnExtendNotify(u"a", u"b", 5, held);
  item->OnExtendNotify(u"a", u"b", 2, nullptr);
  EXPECT_EQ(Trace(), (std::vector<int64_t>{-1, 116, -2, 202, -3, 303, -4, 401, -6, 609, -5, 503, 9, -5, 505, -50,
                                           -5, 502, -50}));
  EXPECT_TRUE(TraceLines().empty()) << TraceLines()[0];
  delete asItem;
  m_script.Reset();
}

// "beforeItemRenderModel" reaches the script with no controller asking.
TEST_F(SceneItem, BeforeRenderModelReachesTheScriptWithoutControllers) {
  S3DSceneCustomItem* item = Take(u"make");
  ASSERT_NE(item, nullptr);
  item->BeforeItemRenderModel(nullptr, nullptr, 0, 1);
  EXPECT_EQ(Trace(), (std::vector<int64_t>{400 + (int64_t(1) << 32)}));
  delete static_cast<MirelGL::S3DScene::Item*>(item);
  m_script.Reset();
}

// A real member read as the item's 32-bit integer saturates with its sign;
// NaN reads 0 and fractions are cut toward zero.
TEST_F(SceneItem, ARealReadAsAnIntegerSaturatesToThirtyTwoBits) {
  S3DSceneCustomItem* item = Take(u"makeDial");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(std::u16string(item->GetPropertyKey(19)), u"level");
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int32_t read;
  } cases[] = {{1e300, kMax},   {-1e300, kMin},   {3e9, kMax},  {-3e9, kMin},
               {2147483648.0, kMax}, {-2147483648.0, kMin}, {inf, kMax},  {-inf, kMin},
               {std::numeric_limits<double>::quiet_NaN(), 0}, {0.5, 0}, {-0.5, 0}, {-7.9, -7}};
  for (const auto& c : cases) {
    item->SetScalar(19, c.value);
    EXPECT_EQ(item->GetInteger(19), c.read) << c.value;
  }
  delete static_cast<MirelGL::S3DScene::Item*>(item);
  m_script.Reset();
}

// A number written into an integer member narrower than it is (a stored
// value, a real from an editor) saturates to that member's range with its
// sign, as reads do: it never comes back with another sign or value; an
// unsigned 64-bit member past 2^63 reads as the largest, not negative.
TEST_F(SceneItem, ANumberWrittenIntoANarrowIntegerMemberSaturatesToItsRange) {
  S3DSceneCustomItem* item = Take(u"makeGauge");
  ASSERT_NE(item, nullptr);
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const struct {
    const char16_t* key;
    double written;  // by SetScalar, and, when integral and in 32 bits, by SetInteger
    int32_t read;
  } cases[] = {
      {u"b", 300, 127},          {u"b", -300, -128},      {u"b", -5, -5},
      {u"ub", 300, 255},         {u"ub", -1, 0},          {u"ub", 200, 200},
      {u"s", 40000, 32767},      {u"s", -40000, -32768},  {u"i", 3e9, kMax},
      {u"i", -3e9, kMin},        {u"i", 1e300, kMax},     {u"u", -1, 0},
      {u"u", 5e9, kMax},         {u"u", 3e9, kMax},       {u"ul", -1, 0},
      {u"ul", 1e300, kMax},      {u"ul", 7, 7},
  };
  for (const auto& c : cases) {
    uint32_t index = 0;
    while (index < 64 && item->GetPropertyKey(index) && std::u16string(item->GetPropertyKey(index)) != c.key) index++;
    ASSERT_TRUE(item->GetPropertyKey(index)) << LString(c.key).ToMultiByte();
    item->SetScalar(index, c.written);
    EXPECT_EQ(item->GetInteger(index), c.read) << LString(c.key).ToMultiByte() << " = " << c.written << " as a real";
    if (c.written >= kMin && c.written <= kMax) {
      item->SetInteger(index, int32_t(c.written));
      EXPECT_EQ(item->GetInteger(index), c.read) << LString(c.key).ToMultiByte() << " = " << c.written;
    }
  }
  // Past 2^63 an unsigned member is not negative.
  uint32_t ul = 0;
  while (item->GetPropertyKey(ul) && std::u16string(item->GetPropertyKey(ul)) != u"ul") ul++;
  item->SetScalar(ul, 1.8e19);
  EXPECT_GT(item->GetScalar(ul), 0.0);
  delete static_cast<MirelGL::S3DScene::Item*>(item);
  m_script.Reset();
}

// The declaration's defaults answer every event; an object without them
// gives one reported exception per step.
TEST_F(SceneItem, MissingMethodsAreReportedOncePerStep) {
  S3DSceneCustomItem* quiet = Take(u"makeQuiet");
  ASSERT_NE(quiet, nullptr);
  static_cast<MirelGL::S3DScene::Item*>(quiet)->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 1);
  quiet->BeforeItemRenderModel(nullptr, nullptr, 0, 0);
  EXPECT_TRUE(TraceLines().empty());
  delete static_cast<MirelGL::S3DScene::Item*>(quiet);
  m_script.Reset();

  LPtr<LObject> bare(m_vm->GetClassByPath(u"Bare")->NewInstance());
  LPtr<LObject>::AddRef(bare.Ptr());
  auto* item = new S3DSceneCustomItem(m_vm, bare.Ptr(), u"bare");
  for (int step = 1; step <= 3; step++) {
    static_cast<MirelGL::S3DScene::Item*>(item)->OnTimer(static_cast<MirelGL::S3DScene*>(nullptr), 1);
    EXPECT_EQ(TraceLines().size(), size_t(step));
  }
  EXPECT_NE(TraceLines()[0].find(LString(u"関数の実装が存在しません").ToMultiByte()), std::string::npos);
  delete static_cast<MirelGL::S3DScene::Item*>(item);
}

}  // namespace
}  // namespace VantorCompilerTest
