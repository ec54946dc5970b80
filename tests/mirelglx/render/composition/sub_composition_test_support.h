// Shared pieces of the sub-composition tests: a document of small
// compositions (one holding the sub-composition item "sc"), a controller
// that records the frame modes and named events an instance receives, and
// a log of instance deletions.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "kavren/ks_object.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "support/temp_dir.h"
#include "system/s_procedure.h"
#include "vantor/vantor_object.h"

namespace subcomp_test {

using MirelGL::S3DSceneComposer;
using MirelGL::S3DSubCompositionSerializer;

// Records what the composition it is attached to receives.
class ModeProbe : public S3DSceneComposer::Controller {
 public:
  ModeProbe() : Controller(u"test_probe") {}
  void OnUpdateFrame(S3DSceneComposer::ItemSerializer*, double, intptr_t mode) override {
    lastMode = static_cast<int>(mode);
  }
  void OnExtendNotify(const char16_t* message, const char16_t*, intptr_t, ZSLObject*) override {
    messages.push_back(message ? message : u"");
  }
  void OnPrepareToRender(intptr_t, intptr_t) override { ++prepared; }
  int lastMode = -1;
  int prepared = 0;
  std::vector<std::u16string> messages;
};

struct DeletionLog {
  int deleted = 0;
};

// Counts into the log when the composition holding it is deleted.
class DeletionWatch : public S3DSceneComposer::Controller {
 public:
  explicit DeletionWatch(DeletionLog* log) : Controller(u"test_watch"), m_log(log) {}
  ~DeletionWatch() override { ++m_log->deleted; }

 private:
  DeletionLog* m_log;
};

// Runs the test's actions from inside the events of the composition it is
// attached to, as a script of that composition would.
class EventHook : public S3DSceneComposer::Controller {
 public:
  EventHook() : Controller(u"test_hook") {}
  void OnPrepareToRender(intptr_t, intptr_t) override {
    if (onPrepare) onPrepare();
  }
  void OnUpdateFrame(S3DSceneComposer::ItemSerializer*, double, intptr_t) override {
    if (onFrame) onFrame();
  }
  void OnTimer(void*, S3DSceneComposer::ItemSerializer*, uint32_t) override {
    if (onTimer) onTimer();
  }
  void OnExtendNotify(const char16_t* message, const char16_t*, intptr_t, ZSLObject*) override {
    if (onNotify) onNotify(std::u16string(message ? message : u""));
  }
  std::function<void(const std::u16string&)> onNotify;
  std::function<void()> onPrepare;
  std::function<void()> onFrame;
  std::function<void()> onTimer;
};

// Keeps the procedure queue busy until released, so what is queued after
// it is seen waiting.
class Blocker : public MSystem::SProcedure {
 public:
  explicit Blocker(std::atomic<bool>* go) : m_go(go) {}
  int32_t Run() override {
    while (!m_go->load()) std::this_thread::yield();
    return 0;
  }

 private:
  std::atomic<bool>* m_go;
};

// A producer that gives no render context: enough to attach a secondary
// view to the item's instances.
class ViewProducer : public MirelGL::MGLSecondaryViewProducer {
 public:
  MirelGL::S3DRenderContext* GetRenderContext(MirelGL::MGLAbstractWindow*) override { return nullptr; }
  void ReleaseRenderContext(MirelGL::MGLAbstractWindow*, MirelGL::S3DRenderContext*) override {}
  void ReservedOperation() override {}
  bool IsStereoView() override { return false; }
  bool ReplacesMainView() override { return false; }
  bool IsActive() override { return true; }
};

// Creation arguments of either script language that count their end, to
// show when the reference handed to an instance is dropped.
class EndCountedScriptObject : public Vantor::LObject {
 public:
  explicit EndCountedScriptObject(int* ended) : LObject(nullptr), m_ended(ended) {}
  ~EndCountedScriptObject() override { ++*m_ended; }
  int* m_ended;
};
class EndCountedEngineObject : public Kavren::KSObject {
 public:
  explicit EndCountedEngineObject(int* ended) : KSObject(nullptr, 0, 0), m_ended(ended) {}
  ~EndCountedEngineObject() override { ++*m_ended; }
  int* m_ended;
};

constexpr const char* kDocument =
    "<scene><compositions>"
    "<composition id=\"sub\" total_frames=\"100\" frames_per_sec=\"60\" frame_scale=\"1\"><space/></composition>"
    "<composition id=\"still\" total_frames=\"100\" frames_per_sec=\"60\" frame_scale=\"0\"><space/></composition>"
    "<composition id=\"zero\" total_frames=\"0\" frames_per_sec=\"60\" frame_scale=\"1\"><space/></composition>"
    "<composition id=\"main\" total_frames=\"1000\" frames_per_sec=\"60\" frame_scale=\"1\"><space><children>"
    "<sub_composition id=\"sc\"><ref_composition value=\"sub\"/></sub_composition>"
    "</children></space></composition>"
    "<composition id=\"nest\" total_frames=\"100\"><space><children>"
    "<sub_composition id=\"inner\"><ref_composition value=\"sub\"/></sub_composition>"
    "</children></space></composition>"
    "<composition id=\"self\" total_frames=\"10\"><space><children>"
    "<sub_composition id=\"me\"><ref_composition value=\"self\"/></sub_composition>"
    "</children></space></composition>"
    "<composition id=\"a\" total_frames=\"10\"><space><children>"
    "<sub_composition id=\"to_b\"><ref_composition value=\"b\"/></sub_composition>"
    "</children></space></composition>"
    "<composition id=\"b\" total_frames=\"10\"><space><children>"
    "<sub_composition id=\"to_a\"><ref_composition value=\"a\"/></sub_composition>"
    "</children></space></composition>"
    "<composition id=\"host\" total_frames=\"100\"><space><children>"
    "<sub_composition id=\"sc\"><ref_composition value=\"sub\"/><comp_visible value=\"false\"/></sub_composition>"
    "<subcomp_instance id=\"si\"><sub_comp value=\"sc\"/></subcomp_instance>"
    "</children></space></composition>"
    "</compositions></scene>";

// The document loaded and "main" made; every composition made is deleted
// with the document.
class Document {
 public:
  explicit Document(const char* document = kDocument) {
    composer_test::WriteFile(m_dir.Path() + "/scene.xml", document);
    m_composer = m_manager.CreateComposer();
    const std::string path = m_dir.Path() + "/scene.xml";
    EXPECT_EQ(m_composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str()), 0);
    m_main = Make(u"main");
  }
  ~Document() {
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) delete *it;
    delete m_composer;
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  S3DSceneComposer::Composition* Make(const char16_t* name) {
    S3DSceneComposer::CompositionInfo* info = m_composer->FindComposition(name);
    if (!info) return nullptr;
    S3DSceneComposer::Composition* made = m_composer->CreateComposition(info, nullptr, 0);
    if (made) m_made.push_back(made);
    return made;
  }
  S3DSceneComposer::Composition* Main() const { return m_main; }
  // Loads the document a second time into the same composer.
  int32_t Reload() {
    const std::string path = m_dir.Path() + "/scene.xml";
    return m_composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str());
  }
  S3DSceneComposer* Composer() const { return m_composer; }
  S3DSubCompositionSerializer* Item() const {
    return m_main ? dynamic_cast<S3DSubCompositionSerializer*>(m_main->FindItemByPath(u"sc")) : nullptr;
  }
  ModeProbe* Probe(S3DSceneComposer::Composition* instance) { return Attach<ModeProbe>(instance); }
  void WatchDeletion(S3DSceneComposer::Composition* instance, DeletionLog* log) {
    instance->AddController(new DeletionWatch(log));
  }
  EventHook* Hook(S3DSceneComposer::Composition* instance) { return Attach<EventHook>(instance); }

 private:
  // A new controller of that kind on the instance; null (and deleted) when
  // the instance refuses it.
  template <class Kind>
  static Kind* Attach(S3DSceneComposer::Composition* instance) {
    auto* controller = new Kind;
    if (instance->AddController(controller) < 0) {
      delete controller;
      return nullptr;
    }
    return controller;
  }

  TempDir m_dir;
  composer_test::RecordingManager m_manager;
  S3DSceneComposer* m_composer = nullptr;
  std::vector<S3DSceneComposer::Composition*> m_made;
  S3DSceneComposer::Composition* m_main = nullptr;
};

}  // namespace subcomp_test
