// The engine bindings' records as the generated file links them: the
// function list, the per-class lists and the engine index in their orders
// and counts, the keys the machine decodes, and quillon4.vtnx compiled by a
// fresh machine, every key bound, a pending class raising the unbound
// native's exception.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>


#include "platform/process.h"
#include "support/build_paths.h"
#include "support/scoped_env.h"
#include "tests/vantor/bindings/two_thread_machines.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_binding_records.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_compiler_output.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_text_file.h"
#include "zsl/zsl_heap.h"

namespace vantor_binding_records_test {

using namespace Vantor;
using Binding::BindingClassList;

std::string Narrow(const std::u16string& text) { return LString(text).ToMultiByte(); }

std::vector<const BindingClassList*> Classes() {
  size_t count = 0;
  const BindingClassList* lists = Binding::BindingClassLists(count);
  std::vector<const BindingClassList*> found;
  for (size_t i = 0; i < count; i++) found.push_back(&lists[i]);
  return found;
}

// Every engine record in the description's order (class by class).
std::vector<const LNativeFuncRecord*> EngineRecords() {
  std::vector<const LNativeFuncRecord*> records;
  for (const BindingClassList* list : Classes())
    for (size_t i = 0; i < list->count; i++) records.push_back(&list->records[i]);
  return records;
}

bool IsStandard(const std::u16string& name) {
  for (const char16_t* prefix : {u"StringParser_", u"XMLDocParser_", u"XMLDocument_"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(BindingRecords, TheFunctionListHoldsEveryRecordOnceAndTheEngineFileInItsOrder) {
  const std::vector<const LNativeFuncRecord*> engine = EngineRecords();
  ASSERT_EQ(engine.size(), 981u);
  const std::set<const LNativeFuncRecord*> engineSet(engine.begin(), engine.end());
  std::set<std::u16string> names;
  std::vector<const LNativeFuncRecord*> engineWalked;
  size_t standard = 0, others = 0;
  for (const LNativeFuncRecord* record = LNativeFuncRecord::s_pFirst; record; record = record->m_next) {
    ASSERT_NE(record->m_name, nullptr);
    ASSERT_NE(record->m_function, nullptr) << Narrow(record->m_name);
    EXPECT_TRUE(names.insert(record->m_name).second) << "duplicate " << Narrow(record->m_name);
    if (engineSet.count(record)) {
      engineWalked.push_back(record);
    } else if (IsStandard(record->m_name)) {
      standard++;
    } else {
      others++;  // this executable's own test classes
    }
  }
  EXPECT_EQ(standard, 78u);
  EXPECT_LT(others, 20u);
  EXPECT_EQ(engineWalked.size() + standard, 1059u);
  // The engine file links its records in the description's order, so the
  // walk meets them in reverse: from "Quillon4_SpriteTimer_<init>" back to
  // "Quillon4_Image_buildAtlas".
  const std::vector<const LNativeFuncRecord*> reversed(engine.rbegin(), engine.rend());
  EXPECT_TRUE(engineWalked == reversed);
  EXPECT_EQ(std::u16string(engineWalked.front()->m_name), u"Quillon4_SpriteTimer_<init>");
  EXPECT_EQ(std::u16string(engineWalked.back()->m_name), u"Quillon4_Image_buildAtlas");
}

// The classes in their lists' order with their record counts.
const std::vector<std::pair<std::u16string, size_t>> kClassCounts = {
    {u"Image", 62}, {u"PaintContext", 33}, {u"RenderDevice", 12}, {u"ModelPoseLibrary", 24},
    {u"VertexBuffer", 35}, {u"RectangleSprite", 5}, {u"RenderBuffer", 17}, {u"Sprite", 140},
    {u"SceneParameter", 23}, {u"Material", 18}, {u"EditSprite", 34}, {u"RenderContext", 49},
    {u"SpriteMouseListener", 12}, {u"SceneItem", 31}, {u"SceneComposition", 18}, {u"SceneCustomItem", 1},
    {u"MovieSprite", 20}, {u"SceneProperty", 16}, {u"ModelBuffer", 15}, {u"TextureLibrary", 20},
    {u"ImageComposition", 17}, {u"SceneLight", 21}, {u"AudioInputStream", 5}, {u"AudioPlayer", 31},
    {u"Collision", 15}, {u"SceneComposer", 11}, {u"SceneMeshBuffer", 3}, {u"SpriteFilterShadingOff", 2},
    {u"ImageComposition.Layer", 18}, {u"SceneDynamicModel", 11}, {u"SceneSequencer", 19}, {u"SceneManager", 9},
    {u"SpriteFilterTransparencyDrawer", 1}, {u"SceneSpace", 3}, {u"Scene", 23}, {u"SceneItemInstanceRef", 12},
    {u"SceneCommon", 4}, {u"SceneSubComposition", 5}, {u"RenderDevice.ShaderDesc", 3}, {u"Window", 29},
    {u"ModelBone", 13}, {u"VirtualInput", 30}, {u"ModelPose", 5}, {u"MaterialLibrary", 19},
    {u"MessageSprite", 16}, {u"VertexVariantBuffer", 8}, {u"ShadowMapInfo", 2}, {u"SceneInstancingItem", 11},
    {u"WindowSprite", 5}, {u"SpriteFilterBlendAlpha", 4}, {u"ModelMarker", 2}, {u"SceneCustomController", 5},
    {u"Environment", 2}, {u"SoftwareRenderDevice", 1}, {u"SceneSoundItem", 7}, {u"SceneController", 2},
    {u"ScenePoseController", 1}, {u"TextSprite", 3}, {u"SceneCamera", 7}, {u"SpriteFilterTone", 3},
    {u"SceneSprite", 1}, {u"RenderableSprite", 1}, {u"SpriteKeyListener", 1}, {u"SceneMultiModel", 1},
    {u"Collider", 2}, {u"SceneMeshController", 1}, {u"SpriteTimer", 1},
};

TEST(BindingRecords, TheClassesComeInTheirOrderWithTheirCounts) {
  const std::vector<const BindingClassList*> classes = Classes();
  ASSERT_EQ(classes.size(), kClassCounts.size());
  for (size_t i = 0; i < classes.size(); i++) {
    EXPECT_EQ(std::u16string(classes[i]->path), u"Quillon4." + kClassCounts[i].first);
    EXPECT_EQ(classes[i]->count, kClassCounts[i].second) << Narrow(kClassCounts[i].first);
  }
}

TEST(BindingRecords, EveryClassListHoldsItsRecordsHeadedByItsLastName) {
  const std::vector<const BindingClassList*> classes = Classes();
  ASSERT_EQ(classes.size(), 67u);
  const std::map<std::u16string, std::pair<size_t, std::u16string>> expected = {
      {u"Quillon4.Image", {62, u"Quillon4_Image_createFilledBezierShape"}},
      {u"Quillon4.PaintContext", {33, u"Quillon4_PaintContext_setRingedGradation"}},
      {u"Quillon4.Sprite", {140, u"Quillon4_Sprite_removeAllTimers"}},
      {u"Quillon4.VirtualInput", {30, u"Quillon4_VirtualInput_unlock"}},
      {u"Quillon4.ImageComposition.Layer", {18, u"Quillon4_ImageComposition_Layer_layerSizeOf"}},
      {u"Quillon4.SceneCustomItem", {1, u"Quillon4_SceneCustomItem_<init>_1"}},
      {u"Quillon4.SpriteTimer", {1, u"Quillon4_SpriteTimer_<init>"}},
  };
  EXPECT_EQ(std::u16string(classes.front()->path), u"Quillon4.Image");
  EXPECT_EQ(std::u16string(classes.back()->path), u"Quillon4.SpriteTimer");
  size_t total = 0, checked = 0;
  for (const BindingClassList* list : classes) {
    const std::u16string path = list->path;
    std::vector<const LNativeFuncRecord*> walked;
    for (const LNativeFuncLink* node = *list->head; node; node = node->m_next) walked.push_back(node->m_record);
    ASSERT_EQ(walked.size(), list->count) << Narrow(path);
    ASSERT_GT(list->count, 0u) << Narrow(path);
    // Nodes were linked in the listed order: the head is the last record.
    for (size_t i = 0; i < walked.size(); i++) EXPECT_EQ(walked[i], &list->records[list->count - 1 - i]);
    // Every record of the class carries the class's prefix.
    std::u16string prefix = path;
    for (char16_t& c : prefix) c = c == u'.' ? u'_' : c;
    prefix += u'_';
    for (size_t i = 0; i < list->count; i++)
      EXPECT_EQ(std::u16string(list->records[i].m_name).rfind(prefix, 0), 0u) << Narrow(list->records[i].m_name);
    total += list->count;
    auto found = expected.find(path);
    if (found == expected.end()) continue;
    checked++;
    EXPECT_EQ(list->count, found->second.first) << Narrow(path);
    EXPECT_EQ(std::u16string(walked.front()->m_name), found->second.second);
  }
  EXPECT_EQ(total, 981u);
  EXPECT_EQ(checked, expected.size());
}

TEST(BindingRecords, TheEngineIndexRunsClassByClassFromAddPluginMenuToEnvironment) {
  std::vector<const LNativeFuncRecord*> walked;
  for (const LNativeIndexRecord* index = LNativeIndexRecord::s_pFirst; index; index = index->m_next)
    walked.push_back(index->m_record);
  ASSERT_EQ(walked.size(), 981u);
  EXPECT_EQ(std::u16string(walked.front()->m_name), u"Quillon4_SceneManager_addPluginMenu");
  EXPECT_EQ(std::u16string(walked.back()->m_name), u"Quillon4_Environment_<init>");
  const std::vector<const LNativeFuncRecord*> engine = EngineRecords();
  EXPECT_EQ(std::set<const LNativeFuncRecord*>(walked.begin(), walked.end()),
            std::set<const LNativeFuncRecord*>(engine.begin(), engine.end()));
  // Linking order, cut into one run per class, each run in its class's
  // listed order.
  std::map<const LNativeFuncRecord*, const BindingClassList*> owner;
  for (const BindingClassList* list : Classes())
    for (size_t i = 0; i < list->count; i++) owner[&list->records[i]] = list;
  std::vector<std::u16string> runs;
  const std::vector<const LNativeFuncRecord*> linked(walked.rbegin(), walked.rend());
  for (size_t i = 0; i < linked.size();) {
    const BindingClassList* list = owner[linked[i]];
    ASSERT_NE(list, nullptr);
    for (size_t k = 0; k < list->count; k++, i++) {
      ASSERT_LT(i, linked.size());
      ASSERT_EQ(linked[i], &list->records[k]) << Narrow(list->path);
    }
    runs.push_back(list->path);
  }
  // The index's class order (without the common "Quillon4.").
  const char16_t* const order[] = {
      u"Environment", u"Image", u"PaintContext", u"ImageComposition", u"ImageComposition.Layer", u"Material",
      u"RenderDevice.ShaderDesc", u"ShadowMapInfo", u"RenderDevice", u"SoftwareRenderDevice", u"RenderBuffer",
      u"VertexVariantBuffer", u"VertexBuffer", u"RenderContext", u"Window", u"SpriteTimer",
      u"SpriteMouseListener", u"SpriteKeyListener", u"Sprite", u"SpriteFilterTransparencyDrawer",
      u"SpriteFilterBlendAlpha", u"SpriteFilterTone", u"SpriteFilterShadingOff", u"WindowSprite",
      u"RectangleSprite", u"TextSprite", u"EditSprite", u"MessageSprite", u"MovieSprite", u"RenderableSprite",
      u"VirtualInput", u"Collider", u"Collision", u"Scene", u"SceneSprite", u"TextureLibrary",
      u"MaterialLibrary", u"ModelPose", u"ModelPoseLibrary", u"ModelBone", u"ModelMarker", u"ModelBuffer",
      u"AudioInputStream", u"AudioPlayer", u"SceneParameter", u"SceneSequencer", u"SceneProperty",
      u"SceneController", u"SceneItem", u"SceneSpace", u"SceneComposition", u"SceneCommon", u"SceneCamera",
      u"SceneLight", u"SceneSoundItem", u"SceneDynamicModel", u"SceneInstancingItem", u"SceneItemInstanceRef",
      u"SceneMultiModel", u"SceneMeshBuffer", u"SceneSubComposition", u"SceneCustomItem",
      u"SceneCustomController", u"ScenePoseController", u"SceneMeshController", u"SceneComposer",
      u"SceneManager",
  };
  ASSERT_EQ(runs.size(), std::size(order));
  for (size_t i = 0; i < runs.size(); i++) EXPECT_EQ(runs[i], u"Quillon4." + std::u16string(order[i])) << i;
}

TEST(BindingRecords, TheStaticBindingsWalkEntersExactlyTheEngineRecords) {
  LPtr<LVirtualMachine> machine(new LVirtualMachine());  // adopts the one count
  machine->AddStaticBindings();
  std::map<std::u16string, LNativeFunc> expected;
  for (const LNativeFuncRecord* record : EngineRecords())
    expected[LNativeFuncRecord::ToNativeName(record->m_name)] = record->m_function;
  EXPECT_TRUE(machine->m_nativeFunctions == expected);
}

TEST(BindingRecords, NamesDecodeIntoTheKeysDeclarationsBindTo) {
  std::set<std::u16string> names;
  for (const LNativeFuncRecord* record : EngineRecords()) names.insert(record->m_name);
  const struct {
    const char16_t* name;
    const char16_t* key;
  } cases[] = {
      {u"Quillon4_Image_buildAtlas", u"Quillon4.Image.buildAtlas"},
      {u"Quillon4_Sprite_setPosition3D_1", u"Quillon4.Sprite.setPosition3D.1"},
      {u"Quillon4_SceneItemInstanceRef_operator_smov", u"Quillon4.SceneItemInstanceRef.operator :="},
      {u"Quillon4_SceneCustomItem_<init>_1", u"Quillon4.SceneCustomItem.<init>.1"},
      {u"Quillon4_ImageComposition_Layer_<init>_1", u"Quillon4.ImageComposition.Layer.<init>.1"},
      {u"Quillon4_RenderDevice_ShaderDesc_loadDescription", u"Quillon4.RenderDevice.ShaderDesc.loadDescription"},
      // Misspelt names stand as they are.
      {u"Quillon4_SceneItem_setItemPositioin", u"Quillon4.SceneItem.setItemPositioin"},
      {u"Quillon4_SceneLight_IsEnabledShadowMapping", u"Quillon4.SceneLight.IsEnabledShadowMapping"},
      {u"Quillon4_AudioInputStream_getAudioOptinalInfo", u"Quillon4.AudioInputStream.getAudioOptinalInfo"},
      {u"Quillon4_SceneDynamicModel_setVariantDrawTaregt", u"Quillon4.SceneDynamicModel.setVariantDrawTaregt"},
      {u"Quillon4_SceneComposer_createItemeChildOf", u"Quillon4.SceneComposer.createItemeChildOf"},
      {u"Quillon4_SceneComposition_stopCompositoin", u"Quillon4.SceneComposition.stopCompositoin"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(names.count(c.name)) << Narrow(c.name);
    EXPECT_EQ(LNativeFuncRecord::ToNativeName(c.name), c.key);
  }
  // The corrected spellings name nothing.
  for (const char16_t* name : {u"Quillon4_SceneItem_setItemPosition", u"Quillon4_SceneLight_isEnabledShadowMapping",
                               u"Quillon4_SceneComposition_stopComposition"})
    EXPECT_FALSE(names.count(name)) << Narrow(name);
  // No two records share a key.
  std::set<std::u16string> keys;
  for (const std::u16string& name : names) EXPECT_TRUE(keys.insert(LNativeFuncRecord::ToNativeName(name.c_str())).second);
}

// A fresh machine (function list registered) compiling quillon4.vtnx from
// the build's data folder, found through VANTOR_INCLUDE_PATH.
class BindingDeclarations : public VantorTest::MachineFixture {
 protected:
  // The messages of compiling text; the error count in errors.
  LString Compile(const std::u16string& text, int32_t& errors) {
    LSourceFile source(LString(text).c_str());
    LString messages;
    LCompilerToReceiveOutput compiler(m_vm, &source, [&messages](const LString& line) { messages += line; });
    compiler.CompileSource(&source);
    errors = compiler.m_nErrors;
    return messages;
  }
  // The declarations compiled; fails the test on any message.
  void Declare() {
    {
      ScopedEnv env("VANTOR_INCLUDE_PATH", std::string("C:\\nowhere;") + test_support::kBinDir + "/vantor/include");
      AddIncludeDirectoriesFromEnvironment(m_vm);
    }
    int32_t errors = 0;
    const LString messages = Compile(u"@include \"quillon4.vtnx\"\n", errors);
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(messages.empty()) << messages.ToMultiByte();
  }
  LContext::CallResult Run(const std::u16string& text) {
    LString messages;
    LPtr<LFunctionObj> function =
        LCompiler::CompileStatementsAsFunc(*m_vm, LString(text), LType(typeInt64), nullptr, &messages);
    if (!function) {
      ADD_FAILURE() << "not compiled: " << Narrow(text) << "\n" << messages.ToMultiByte();
      return {};
    }
    LPtr<LFunctionObj>::AddRef(function.Ptr());
    Keep(function.Ptr());
    return m_context->SyncCallFunction(function.Ptr(), nullptr, 0);
  }
  static std::u16string MessageOf(const LContext::CallResult& result) {
    auto* exception = dynamic_cast<LExceptionObj*>(result.exception.Ptr());
    return exception ? std::u16string(exception->m_message) : std::u16string();
  }
  static std::u16string ClassOf(const LContext::CallResult& result) {
    return result.exception && result.exception->m_class ? std::u16string(result.exception->m_class->m_name)
                                                         : std::u16string();
  }
};

TEST_F(BindingDeclarations, EveryKeyHasABoundImplementation) {
  Declare();
  for (const LNativeFuncRecord* record : EngineRecords()) {
    const std::u16string key = LNativeFuncRecord::ToNativeName(record->m_name);
    auto bound = m_vm->m_nativeBindings.find(key);
    ASSERT_NE(bound, m_vm->m_nativeBindings.end()) << "not declared: " << Narrow(key);
    ASSERT_FALSE(bound->second.empty()) << Narrow(key);
    for (const LPtr<LFunctionObj>& function : bound->second)
      EXPECT_TRUE(bool(function->m_native)) << "no implementation: " << Narrow(key);
  }
  // Nothing declared native under Quillon4 lacks a record: the 981 keys are
  // all there is.
  size_t engineKeys = 0;
  for (const auto& [key, functions] : m_vm->m_nativeBindings)
    if (key.rfind(u"Quillon4.", 0) == 0) engineKeys++;
  EXPECT_EQ(engineKeys, 981u);
}

// The classes whose own files have landed: their natives raise their own
// exceptions, not the pending text.
bool IsLanded(const std::u16string& key) {
  for (const char16_t* path :
       {u"Quillon4.Image.", u"Quillon4.ImageComposition.", u"Quillon4.PaintContext.", u"Quillon4.TextSprite.",
        u"Quillon4.MessageSprite.", u"Quillon4.RectangleSprite.", u"Quillon4.EditSprite.",
        u"Quillon4.SpriteFilterShadingOff.", u"Quillon4.SpriteFilterTransparencyDrawer.",
        u"Quillon4.SpriteFilterBlendAlpha.", u"Quillon4.SpriteFilterTone.", u"Quillon4.Sprite.",
        u"Quillon4.SpriteTimer.", u"Quillon4.SpriteMouseListener.", u"Quillon4.SpriteKeyListener.",
        u"Quillon4.WindowSprite.", u"Quillon4.MovieSprite.", u"Quillon4.AudioPlayer.",
        u"Quillon4.AudioInputStream.", u"Quillon4.Window.", u"Quillon4.VirtualInput.",
        u"Quillon4.RenderDevice.", u"Quillon4.SoftwareRenderDevice.", u"Quillon4.RenderBuffer.",
        u"Quillon4.RenderContext.", u"Quillon4.Environment.", u"Quillon4.RenderableSprite.",
        u"Quillon4.SceneCustomController.", u"Quillon4.SceneController.", u"Quillon4.ScenePoseController.",
        u"Quillon4.SceneMeshController.", u"Quillon4.SceneSprite.", u"Quillon4.SceneMultiModel.",
        u"Quillon4.SceneCustomItem.", u"Quillon4.SceneParameter.", u"Quillon4.SceneItem.",
        u"Quillon4.SceneComposition.", u"Quillon4.SceneProperty.", u"Quillon4.SceneSequencer.",
        u"Quillon4.Material.", u"Quillon4.VertexBuffer.", u"Quillon4.VertexVariantBuffer.",
        u"Quillon4.ShadowMapInfo.", u"Quillon4.ModelBone.",
        u"Quillon4.SceneManager.", u"Quillon4.SceneComposer.", u"Quillon4.SceneMeshBuffer.",
        u"Quillon4.ModelMarker.", u"Quillon4.ModelPose.",
        u"Quillon4.Collision.", u"Quillon4.Collider.", u"Quillon4.ModelPoseLibrary.",
        u"Quillon4.TextureLibrary.", u"Quillon4.MaterialLibrary.",
        u"Quillon4.ModelBuffer.", u"Quillon4.SceneLight.", u"Quillon4.SceneDynamicModel.",
        u"Quillon4.Scene.", u"Quillon4.SceneSpace.", u"Quillon4.SceneCommon.",
        u"Quillon4.SceneSubComposition.", u"Quillon4.SceneCamera.",
        u"Quillon4.SceneItemInstanceRef.",
        u"Quillon4.SceneInstancingItem.",
        u"Quillon4.SceneSoundItem."})
    if (key.rfind(path, 0) == 0) return true;
  return false;
}

// Every declared engine native of a pending class, called as the script
// calls it, raises the pending text under its own name: the key, a
// constructor named after its class.
TEST_F(BindingDeclarations, EveryPendingNativeRaisesItsOwnName) {
  Declare();
  size_t called = 0;
  size_t landed = 0;
  for (const LNativeFuncRecord* record : EngineRecords()) {
    std::u16string name = LNativeFuncRecord::ToNativeName(record->m_name);
    if (IsLanded(name)) {
      landed++;
      continue;
    }
    const size_t init = name.find(u".<init>");
    if (init != std::u16string::npos) {
      const std::u16string path = name.substr(0, init);
      name = path + u"." + path.substr(path.rfind(u'.') + 1);
    }
    auto bound = m_vm->m_nativeBindings.find(LNativeFuncRecord::ToNativeName(record->m_name));
    ASSERT_NE(bound, m_vm->m_nativeBindings.end()) << Narrow(record->m_name);
    for (const LPtr<LFunctionObj>& function : bound->second) {
      const LContext::CallResult result = m_context->SyncCallFunction(function.Ptr(), nullptr, 0);
      EXPECT_EQ(ClassOf(result), u"NullPointerException") << Narrow(record->m_name);
      EXPECT_EQ(MessageOf(result), name + u": 関数の実装が存在しません") << Narrow(record->m_name);
      called++;
    }
  }
  EXPECT_GE(called + landed, EngineRecords().size());
}

void MakesNothing(LContext&) {}

TEST_F(BindingDeclarations, APendingMethodRaisesTheUnboundNativesException) {
  Declare();
  // Constructors that attach nothing, so that the sprites' methods are
  // reached at all.
  for (const char16_t* key : {u"Quillon4.Sprite.<init>", u"Quillon4.EditSprite.<init>", u"Quillon4.WindowSprite.<init>"})
    m_vm->AddNativeFunction(key, MakesNothing);
  // A case whose class has been bound since (its key landed) is passed
  // over: it no longer has the pending text.
  const struct {
    const char16_t* key;
    const char16_t* script;
    const char16_t* message;
  } cases[] = {
      {u"Quillon4.SceneSoundItem.<init>", u"Quillon4.SceneSoundItem c = new Quillon4.SceneSoundItem(); return 0;",
       u"Quillon4.SceneSoundItem.SceneSoundItem: 関数の実装が存在しません"},
      // A constructor of overload number 1 is named after its class too.
      {u"Quillon4.SceneItemInstanceRef.<init>",
       u"Quillon4.SceneItemInstanceRef r = new Quillon4.SceneItemInstanceRef(null, 0); return 0;",
       u"Quillon4.SceneItemInstanceRef.SceneItemInstanceRef: 関数の実装が存在しません"},
  };
  for (const auto& c : cases) {
    if (IsLanded(c.key)) continue;
    const LContext::CallResult result = Run(c.script);
    EXPECT_EQ(ClassOf(result), u"NullPointerException") << Narrow(c.script);
    EXPECT_EQ(MessageOf(result), c.message) << Narrow(c.script);
  }
  // Once bound, a null item is the constructor's own null-pointer
  // exception, not the unbound native's.
  if (IsLanded(u"Quillon4.SceneItemInstanceRef.<init>")) {
    const LContext::CallResult bound =
        Run(u"Quillon4.SceneItemInstanceRef r = new Quillon4.SceneItemInstanceRef(null, 0); return 0;");
    EXPECT_EQ(ClassOf(bound), u"NullPointerException");
    EXPECT_EQ(MessageOf(bound), u"null ポインタを参照しています");
  }
}

// A native declared before its key is registered (a plug-in registering
// later) is called once the key comes.
void LateNative(LContext& context) { Binding::ReturnInteger(context, int64_t(4711)); }

TEST_F(BindingDeclarations, ANativeDeclaredBeforeItsKeyIsCallableAfterALaterRegistration) {
  int32_t errors = 0;
  const LString messages =
      Compile(u"namespace Quillon4 { class LatePlugin extends NativeObject { public static native long answer(); } }\n",
              errors);
  ASSERT_EQ(errors, 0) << messages.ToMultiByte();
  const LContext::CallResult before = Run(u"return Quillon4.LatePlugin.answer();");
  EXPECT_NE(MessageOf(before).find(u"関数の実装が存在しません"), std::u16string::npos);
  m_vm->AddNativeFunction(u"Quillon4.LatePlugin.answer", LateNative);
  const LContext::CallResult after = Run(u"return Quillon4.LatePlugin.answer();");
  EXPECT_FALSE(after.exception);
  EXPECT_EQ(int64_t(after.value.m_slot), 4711);
}

}  // namespace

namespace vantor_binding_records_test {

// The keyword constructors' number-0 overloads are script constructors, and
// the items' and controllers' event handlers are empty script methods: a
// minimal subclass is made and takes every event without an exception.
TEST_F(BindingDeclarations, AMinimalSubclassOfAScriptBuiltClassTakesEveryEvent) {
  Declare();
  int32_t errors = 0;
  const LString messages = Compile(
      u"class MinimalItem extends Quillon4.SceneCustomItem { }\n"
      u"class MinimalController extends Quillon4.SceneCustomController { }\n"
      u"class MinimalPose extends Quillon4.ScenePoseController { }\n"
      u"class MinimalMesh extends Quillon4.SceneMeshController { }\n",
      errors);
  ASSERT_EQ(errors, 0) << messages.ToMultiByte();
  const char16_t* const scripts[] = {
      u"MinimalItem i = new MinimalItem(); i.onTimer(null, 16); i.onUpdateFrame(0.5, 1);"
      u" i.onItemRenderEvent(null, 2); i.onExtendNotify(\"a\", \"b\", null, 0); return 0;",
      u"MinimalController c = new MinimalController(); c.onTimer(null, null, 16);"
      u" c.onUpdateFrame(null, 0.5, 1); c.onRenderEvent(null, 2, null); return 0;",
      u"MinimalPose p = new MinimalPose(); p.onPoseTrack(null, null); p.onTimer(null, null, 1); return 0;",
      u"MinimalMesh m = new MinimalMesh(); m.addMesh(null, null, null); m.updateMesh(null, null, null); return 0;",
  };
  for (const char16_t* script : scripts) {
    const LContext::CallResult result = Run(script);
    EXPECT_FALSE(result.exception) << Narrow(script) << ": " << Narrow(MessageOf(result));
  }
  // The keyword constructor is the native one, number 1: it builds the
  // item (a pending native would raise its own name).
  const LContext::CallResult native =
      Run(u"Quillon4.SceneCustomItem i = new Quillon4.SceneCustomItem(\"k\"); return 0;");
  EXPECT_FALSE(native.exception) << Narrow(MessageOf(native));
}

}  // namespace

namespace vantor_binding_records_test {

// A Pointer parameter takes what the natives accept: a structure or a
// Pointer of any element type.
TEST_F(BindingDeclarations, APointerParameterTakesStructuresAndTypedPointers) {
  Declare();
  int32_t errors = 0;
  const LString messages = Compile(
      u"struct Vec3 { double x; double y; double z; }\n"
      u"long useStruct(Quillon4.SceneCamera c) { Vec3 v; c.setCameraPosition(v); return 0; }\n"
      u"long usePointer(Quillon4.SceneCamera c) { double* p = null; c.setCameraPosition(p); return 0; }\n"
      u"long useBytes(Quillon4.SceneCamera c) { uint8* p = null; c.setCameraPosition(p); return 0; }\n",
      errors);
  EXPECT_EQ(errors, 0) << messages.ToMultiByte();
}

}  // namespace

namespace vantor_binding_records_test {

// One machine's whole life on the calling thread: made, its natives
// registered (the function list, then the engine index twice over),
// quillon4.vtnx compiled twice, the index registered again, a bound
// static called (an unregistered one would raise), released. The first
// failure's text, or empty.
std::string OneMachinesLife() {
  LPtr<LVirtualMachine> machine(new LVirtualMachine());
  machine->Initialize();
  machine->AddStaticBindings();
  machine->AddStaticBindings();
  AddIncludeDirectoriesFromEnvironment(machine.Ptr());
  std::string failure;
  {
    LSourceFile source(u"@include \"quillon4.vtnx\"\n");
    LString messages;
    LCompilerToReceiveOutput compiler(machine.Ptr(), &source, [&messages](const LString& line) { messages += line; });
    compiler.CompileSource(&source);
    if (compiler.m_nErrors || !messages.empty()) return "declarations: " + messages.ToMultiByte();
  }
  {
    LSourceFile source(u"@include \"quillon4.vtnx\"\n");
    LString messages;
    LCompilerToReceiveOutput compiler(machine.Ptr(), &source, [&messages](const LString& line) { messages += line; });
    compiler.CompileSource(&source);
    if (compiler.m_nErrors || !messages.empty()) return "declarations again: " + messages.ToMultiByte();
  }
  // Registered once more after the declarations bound their sites.
  machine->AddStaticBindings();
  LString messages;
  LPtr<LFunctionObj> function = LCompiler::CompileStatementsAsFunc(
      *machine, LString(u"return Quillon4.SceneManager.getCurrent() == null ? 7 : 0;"), LType(typeInt64),
      nullptr, &messages);
  if (!function) return "script: " + messages.ToMultiByte();
  {
    LContext context(machine.Ptr());
    const LContext::CallResult result = context.SyncCallFunction(function.Ptr(), nullptr, 0);
    auto* exception = dynamic_cast<LExceptionObj*>(result.exception.Ptr());
    if (exception)
      failure = "raised: " + Narrow(std::u16string(exception->m_message));
    else if (result.value.m_slot != 7)
      failure = "answered " + std::to_string(result.value.m_slot);
  }
  return failure;
}

// Machines made and released again and again, two at a time on two
// threads, each registering the engine's natives more than once: every
// one compiles the declarations and raises the pending text, and the
// heaps' counts come back.
TEST(BindingMachines, MachinesOnTwoThreadsRegisterAndCompileTheBindingsRepeatedly) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", std::string(test_support::kBinDir) + "/vantor/include");
  const int64_t live = Object::LiveBlocks();
  const uint32_t engineBlocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  const std::array<std::string, 2> failures = binding_test::RunOnTwoThreads(3, OneMachinesLife);
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  EXPECT_EQ(Object::LiveBlocks(), live);
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, engineBlocks);
}

}  // namespace

namespace vantor_binding_records_test {

// The declarations found through include paths of odd pieces: empty ones,
// a missing drive-letter folder, a path relative to the working folder and
// a folder named outside the BMP (surrogate pairs on the way to the file
// system and back) and with characters whose Shift-JIS trail byte is '\\'.
TEST(BindingMachines, TheDeclarationsAreFoundThroughOddIncludePaths) {
  namespace fs = std::filesystem;
  const fs::path include = fs::path(test_support::kBinDir) / "vantor" / "include";
  const fs::path odd = fs::temp_directory_path() /
                       ("quillon4-\xF0\x9D\x84\x9E\xE7\xB5\x90-" + std::to_string(platform::CurrentProcessId())) /
                       // U+1F3B4, then ソ and 表, whose Shift-JIS forms end in '\\'.
                       "\xF0\x9F\x8E\xB4\xE3\x82\xBD\xE8\xA1\xA8";
  fs::create_directories(odd);
  fs::copy_file(include / "quillon4.vtnx", odd / "quillon4.vtnx", fs::copy_options::overwrite_existing);
  const std::string paths[] = {
      ";;" + include.string() + ";",
      "C:\\nowhere;" + fs::relative(include).string(),
      std::string(";") + odd.string(),
  };
  for (const std::string& path : paths) {
    ScopedEnv env("VANTOR_INCLUDE_PATH", path);
    EXPECT_EQ(OneMachinesLife(), "") << path;
  }
  fs::remove_all(odd.parent_path());
}

}  // namespace
