// The scene classes' fixture: a machine with every class group, engine
// objects handed to scripts as globals (borrowed wrappers), and a
// composition read from a small document: one space "room" holding a light
// "lamp" and a camera "eye" with the controller "hit".
#pragma once
#include <memory>
#include <vector>

#include "../natives_test_support.h"
#include "common/mirelglx/render/composer/s3d_composer_collider_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "kavren/ks_native_object.h"
#include "system/s_xml_document.h"

namespace scene_test {

using MirelGL::S3DSceneComposer;
using Composition = S3DSceneComposer::Composition;
using Item = S3DSceneComposer::ItemSerializer;

constexpr const char16_t* kDocument =
    u"<scene><compositions><composition id=\"main\" total_frames=\"100000\" frames_per_sec=\"60\" frame_scale=\"1\"><space><children>"
    u"<space id=\"room\"><children>"
    u"<light id=\"lamp\"/>"
    u"<camera id=\"eye\"><controllers><collider_controller id=\"hit\"/></controllers></camera>"
    u"</children></space>"
    u"</children></space></composition></compositions></scene>";

// The manager, its composer and a live composition of kDocument.
struct Document {
  MirelGL::S3DCompositionManager* manager = new MirelGL::S3DCompositionManager;
  S3DSceneComposer* composer = nullptr;
  Composition* composition = nullptr;
  Document() {
    // The collider controller is made by its class here (the manager's own
    // table has no keyword for it).
    manager->RegisterControllerCreator(
        u"collider_controller",
        new S3DSceneComposer::ZSLItemCreator(&S3DSceneComposer::ColliderController::m_RuntimeClass));
    composer = new S3DSceneComposer(manager);
    MSystem::SXMLDocument document;
    if (document.ParseText(kDocument, nullptr) != 0 || composer->ReadComposition(document, nullptr) != 0) return;
    if (S3DSceneComposer::CompositionInfo* info = composer->FindComposition(u"main"))
      composition = composer->CreateComposition(info, nullptr, 0);
  }
  ~Document() {
    delete composition;
    delete composer;
    delete manager;
  }
  Item* Find(const char16_t* path) const { return composition ? composition->FindItemByPath(path) : nullptr; }
};

// Runs the text and hands back the value its return gives (the caller
// releases it), or null after an exception (cleared).
inline Kavren::KSObject* RunValue(Kavren::KSContext* context, const char16_t* text) {
  auto* script = new Kavren::KSScript;
  Kavren::KSSourceParser parser(text);
  MSystem::SParserErrorTracer tracer;
  if (script->CompileParser(context, parser, &tracer) != 0) {
    script->Release();
    return nullptr;
  }
  Kavren::KSCodeStream stream(script, 0, -1);
  Kavren::KSObject* value = context->RunCode(stream, nullptr);
  script->Release();
  if (context->HasException()) {
    context->ClearException();
    context->ReleaseObject(value);
    return nullptr;
  }
  return value;
}

class SceneClassTest : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  void TearDown() override {
    kavren_test::RunScript(ctx, u"return 0;");
    for (const char16_t* name : m_kept) ctx->ReleaseObject(vm->DeleteMember(ctx, name));
    if (ctx->HasException()) ctx->ClearException();
    // The engine objects go before the heaps are counted.
    m_document.reset();
    for (auto& release : m_releases) release();
    m_releases.clear();
    NativesMachineTest::TearDown();
  }
  void Keep(const char16_t* name, Kavren::KSObject* value) {
    ctx->ReleaseObject(vm->CreateMember(ctx, name, value));
    m_kept.push_back(name);
  }
  // A borrowed wrapper of object under the script class, kept as a global.
  void KeepBorrowed(const char16_t* name, const char16_t* className, MSystem::SObject* object) {
    Keep(name, new Kavren::KSNativeObject(object, ctx->GetClassByPath(className)));
  }
  // kDocument's composition as the global "comp"; null when it did not read.
  Document* LoadDocument() {
    m_document = std::make_unique<Document>();
    if (!m_document->composition) return nullptr;
    KeepBorrowed(u"comp", u"SceneComposition", static_cast<Item*>(m_document->composition));
    return m_document.get();
  }
  template <class F>
  void AtTearDown(F release) {
    m_releases.emplace_back(release);
  }

  std::unique_ptr<Document> m_document;
  std::vector<std::function<void()>> m_releases;
  std::vector<const char16_t*> m_kept;
};

}  // namespace scene_test
