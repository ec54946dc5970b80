// S3DCompositionPlayerController ("timeline_controller"): steers the
// playback of its own composition from commands keyed on the timeline.
// Property 2 is a timed text: each key's block reaches SetString, is queued
// and run line by line ("pause [if c]", "jump {frame | label} [if c]",
// "let e"); property 0's keys name the jump labels.
//
// Rules that hold throughout:
// - The command parser is attached to the command text in place; its read
//   position is the first line not run yet. Text set while lines are queued
//   is appended after the unread rest with "\n", else it replaces the text.
// - A jump empties the queue and ends the pass, so one pass never runs a
//   block again that the jump would bring back.
// - Pause counts change only through the composition's atomic operations.
// - The timeline applies a posted frame at once and the landing key may
//   jump again: the frames jumped to since the last pass of a plain step
//   (argument other than 2) or of a timer run are kept, and a jump to one of them, or past
//   kMaxJumpChain of them, is dropped (reported once) and ends the pass,
//   so a cycle of jumps ends the step instead of spinning in it.
// - Conditions and expressions run under the manager's script time limit
//   (Vantor) or cannot loop (Kavren); a compile failure is reported once per
//   compiled text and the condition then counts as absent; an evaluation
//   that raises or times out counts as false and is reported once per
//   compiled text, never retried within the call.
// - The command text, its parser and the conditional pause change only
//   under the controller's own lock (setting the text, the frame pass, the
//   timer, reading the queue), so a script thread setting text while the
//   timeline thread runs the queue never tears it.
#pragma once
#include <cstdint>
#include <mutex>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_scene_scripts.h"
#include "common/mirelglx/render/composer/s3d_scene_debug_tracer.h"
#include "system/s_string.h"
#include "system/s_string_parser.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class S3DCompositionPlayerController : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(S3DCompositionPlayerController, S3DSceneComposer::Controller)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  using Composition = S3DSceneComposer::Composition;
  static constexpr uint32_t kPropertyCount = 3;
  static constexpr uint32_t kMaxJumpChain = 64;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  static const MSystem::KEYWORD_ENTRY kLanguages[];  // "kavren" 0, "vantor" 1
  enum Language : int32_t { languageKavren = 0, languageVantor = 1 };

  S3DCompositionPlayerController();
  ~S3DCompositionPlayerController() override;

  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  void OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs) override;
  void OnUpdateFrame(ItemSerializer* serializer, double time, intptr_t argument) override;

  // Runs queued lines until a pause (true) or the end or a jump (false).
  bool RunCommands(Composition* composition);
  // "if" next on the line: the rest compiled, true; else no expression.
  bool ParseCondition(Composition* composition, MSystem::SStringParser& line);
  void SetExpression(Composition* composition, const char16_t* text);
  // True without an expression; else the expression's truth.
  bool EvaluateExpression();
  // The frame of the first label key whose text is label; 0 and found
  // false when none.
  int32_t FindLabelFrame(const char16_t* label, bool* found);

  bool IsConditionalPause() const { return m_bConditionalPause; }
  bool HasExpression() const { return m_bHasExpression; }
  int32_t GetLanguage() const { return m_nLanguage; }
  const MSystem::SString& GetCommandText() const { return m_strCommand; }
  // The unread rest of the command text.
  MSystem::SString GetQueuedCommands() const;

 private:
  // A message to the debug context through a debug tracer.
  void Report(const char16_t* message);

  MSystem::SString m_strTimeLabel;
  MSystem::SString m_strCommand;
  mutable std::recursive_mutex m_lock;  // see the rules above
  MSystem::SStringParser m_parser;
  bool m_bConditionalPause = false;
  bool m_bHasExpression = false;
  int32_t m_nLanguage = languageVantor;
  S3DCompositionManager::ScriptExpression m_expression;
  S3DSceneComposer* m_pDebugContext = nullptr;
  bool m_bEvaluationReported = false;  // the current expression's failed run was reported
  double m_jumpChain[kMaxJumpChain] = {};  // frames jumped to within the current step
  uint32_t m_nJumpChain = 0;
};

}  // namespace MirelGL
