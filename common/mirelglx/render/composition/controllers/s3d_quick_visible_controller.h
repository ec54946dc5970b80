// S3DQuickVisibleFlagController ("quick_vis_flag"): shows or hides its item
// from up to four script flags. Each flag's expression is evaluated once,
// when its text changes or the composition notifies with bit 0x8; every
// timer step only reads the truth of what the kept references point to,
// combines the flags (AND / OR), optionally negates and sets the item's
// visibility. Without any flag giving a value, the default applies.
//
// Rules that hold throughout:
// - A Kavren flag keeps its object as a reference without context: the
//   temporary context it was evaluated in is gone, and the object is never
//   handed back to it.
// - A flag that raised, did not compile or has no machine keeps no value
//   and takes no part; Vantor flags run under the manager's time limit.
// - The visibility is set on every step, also when it does not change.
// - Flags are prepared, let go and read only under the controller's own
//   lock (texts and options set, notification, the steps), so a script
//   thread setting a text never frees a value a timer step is reading.
#pragma once
#include <cstdint>
#include <mutex>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"
#include "vantor/vantor_instant_evaluator.h"

namespace MirelGL {

class S3DQuickVisibleFlagController : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(S3DQuickVisibleFlagController, S3DSceneComposer::Controller)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  using Result = Vantor::LInstantEvaluator::Result;
  static constexpr uint32_t kFlagCount = 4;
  static constexpr uint32_t kPropertyCount = 8;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  static const MSystem::KEYWORD_ENTRY kCombinations[];  // "and" 0, "or" 1
  static const MSystem::KEYWORD_ENTRY kLanguages[];     // "kavren" 0, "vantor" 1
  static const MSystem::KEYWORD_ENTRY kDefaults[];      // "invisible" 0, "visible" 1, "timeline" 2
  enum Combination : int32_t { combineAnd = 0, combineOr = 1 };
  enum Language : int32_t { languageKavren = 0, languageVantor = 1 };
  enum Default : int32_t { defaultInvisible = 0, defaultVisible = 1, defaultTimeline = 2 };

  S3DQuickVisibleFlagController();
  ~S3DQuickVisibleFlagController() override;

  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  uint32_t Notify(void* context, ItemSerializer* serializer, uint32_t flags) override;
  void OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs) override;
  void OnUpdateFrame(ItemSerializer* serializer, double time, intptr_t argument) override;

  // Turns flag text i into flag reference i.
  void PrepareFlag(uint32_t i);
  void PrepareAllFlags();
  // The combined (and negated) value when a flag contributed, else the
  // default (the timeline value for "timeline").
  bool EvaluateFlags(bool timelineValue, bool* contributed);

  const Result& GetFlagReference(uint32_t i) const { return m_references[i]; }
  bool IsControlled() const { return m_bControlled; }
  bool GetSavedVisibility() const { return m_bSavedVisible; }
  // How many evaluations PrepareFlag ran (texts that reached a machine).
  uint32_t GetPreparationCount() const { return m_nPreparations; }

 private:
  // Whether reference i gives a value, and its truth.
  bool FlagValue(uint32_t i, bool& truth) const;

  bool m_bEditMode = false;
  bool m_bControlled = false;
  bool m_bSavedVisible = true;
  bool m_bNegate = false;
  int32_t m_nLanguage = languageVantor;
  int32_t m_nCombination = combineAnd;
  int32_t m_nDefault = defaultVisible;
  MSystem::SString m_texts[kFlagCount];
  mutable std::recursive_mutex m_lock;  // see the rules above
  Result m_references[kFlagCount];
  uint32_t m_nPreparations = 0;
};

}  // namespace MirelGL
