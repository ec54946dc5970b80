// Shared fixtures of the controller and serializer tests: a controller that
// records its calls, an item type, and a composer whose keyword table
// stands in for the composition manager's registry.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "mirelglx/render/composer/composer_test_support.h"

namespace composer_test {

using MirelGL::S3DSceneComposer;
using Controller = S3DSceneComposer::Controller;
using ItemSerializer = S3DSceneComposer::ItemSerializer;
using SpaceSerializer = S3DSceneComposer::SpaceSerializer;

// Properties: 0 "speed" scalar, 1 "on" boolean, 2 "label" command,
// 3 "hidden" scalar with attrReadOnlyParam.
class RecordingController : public Controller {
 public:
  std::vector<std::string> calls;
  std::function<void(RecordingController&)> onTimer;
  std::function<void(RecordingController&)> onUpdate;
  std::function<void(RecordingController&)> onAttach;
  std::function<void(RecordingController&)> onDetach;
  int timerCalls = 0;
  uint32_t lastTimerMs = 0;
  int updateCalls = 0;
  bool finishedTimer = false;
  bool quiet = false;  // counts only (the stress test's many calls)
  void Log(const char* call) {
    if (!quiet) calls.push_back(call);
  }

  explicit RecordingController(uint32_t flags = 0, const char16_t* keyword = u"rec") : Controller(keyword) {
    m_nFlags = flags;
    AddProperty(u"speed", MirelGL::typeScalar, 0, u"速さ");
    AddProperty(u"on", MirelGL::typeBoolean, 0, u"入");
    AddProperty(u"label", MirelGL::typeCommand, 0, u"札");
    AddProperty(u"hidden", MirelGL::typeScalar, MirelGL::attrReadOnlyParam, u"隠");
  }
  void SetFlagsForTest(uint32_t flags) { m_nFlags = flags; }
  void SetRenderRequestForTest(uint32_t word) { m_nRenderRequest = word; }

  void OnTimer(void*, ItemSerializer*, uint32_t elapsedMs) override {
    ++timerCalls;
    lastTimerMs = elapsedMs;
    Log("timer");
    if (onTimer) onTimer(*this);
    // Touches the object after the hook: a controller deleted by its own
    // call would be read here after its death.
    finishedTimer = true;
  }
  void OnUpdateFrame(ItemSerializer*, double, intptr_t) override {
    ++updateCalls;
    Log("update");
    if (onUpdate) onUpdate(*this);
  }
  void OnItemEvent0(intptr_t) override { Log("event0"); }
  void OnPrepareToRender(intptr_t, intptr_t) override { Log("prepare"); }
  void OnRenderEvent(MirelGL::S3DScene*, int32_t, ItemSerializer*) override { Log("render"); }
  void RenderCollision(MirelGL::S3DScene*, ItemSerializer*, MirelGL::S3DCollision*) override { Log("collision"); }
  void RenderModel(MirelGL::S3DScene*, int32_t, ItemSerializer*, MirelGL::S3DRenderContextInterface*, int32_t,
                   int32_t) override {
    Log("model");
  }
  void BeforeRenderModel(MirelGL::S3DScene*, int32_t, ItemSerializer*, MirelGL::S3DRenderContextInterface*, int32_t,
                         int32_t) override {
    Log("before");
  }
  void AfterRenderModel(MirelGL::S3DScene*, int32_t, ItemSerializer*, MirelGL::S3DRenderContextInterface*, int32_t,
                        int32_t) override {
    Log("after");
  }
  void OnAttach(ItemSerializer*) override {
    Log("attach");
    if (onAttach) onAttach(*this);
    finishedAttach = true;  // read after its death if the hook deleted it
  }
  void OnDetach(ItemSerializer*) override {
    Log("detach");
    if (onDetach) onDetach(*this);
    finishedDetach = true;
  }
  bool finishedAttach = false;
  bool finishedDetach = false;
};

// A controller whose element always fails to read.
class FailingController : public RecordingController {
 public:
  FailingController() : RecordingController(0, u"failing") {}
  int32_t ReadElement(S3DSceneComposer* composer, SpaceSerializer* composition,
                      MSystem::SXMLDocument& element) override {
    RecordingController::ReadElement(composer, composition, element);
    return 7;
  }
};

// A plain item type: the item-basic serializer over the item chain.
class TestItem : public S3DSceneComposer::ItemBasicSerializer {
 public:
  TestItem() : ItemBasicSerializer(u"item", &ItemCommonSerializer::kItemChain) {}
};

// A space that says it is embedded (as a sub-composition's space does).
class EmbeddedSpace : public SpaceSerializer {
 public:
  bool IsEmbedded() override { return true; }
};

// Creation by keyword for the tests, and the errors reported.
class TestComposer : public S3DSceneComposer {
 public:
  std::vector<std::u16string> errors;

  ItemSerializer* CreateItem(const char16_t* keyword) override {
    const std::u16string k = keyword ? keyword : u"";
    if (k == u"item") return new TestItem;
    if (k == u"space") return new SpaceSerializer;
    return nullptr;
  }
  Controller* CreateController(const char16_t* keyword) override {
    const std::u16string k = keyword ? keyword : u"";
    if (k == u"rec") return new RecordingController;
    if (k == u"failing") return new FailingController;
    return nullptr;
  }
  void OutputError(const char16_t* message, const char16_t*, int32_t line, const char16_t*) override {
    errors.push_back(std::u16string(message ? message : u"") + u"@" + static_cast<char16_t>(u'0' + line));
  }
};

inline RecordingController* Rec(Controller* c) { return static_cast<RecordingController*>(c); }

// The element as XML text without the writer's line breaks and indents,
// for comparisons.
inline std::u16string XmlText(MSystem::SXMLDocument& element) {
  MSystem::SString text;
  element.WriteToString(text);
  std::u16string out;
  for (char16_t c : Text(text))
    if (c != u'\r' && c != u'\n' && c != u'\t') out.push_back(c);
  return out;
}

}  // namespace composer_test
