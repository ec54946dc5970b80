// The quick visible flag controller (s3d_quick_visible_controller.h).
#include "common/mirelglx/render/composition/controllers/s3d_quick_visible_controller.h"

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composer/s3d_scene_debug_tracer.h"
#include "kavren/ks_object.h"
#include "vantor/vantor_object.h"

namespace MirelGL {

// Turns up to four script expressions into one visibility for the item the controller belongs to.
// Setting a text, or a notification with bit 0x8, leads to PrepareFlag, which evaluates the
// expression once and keeps the result in m_references. Each OnTimer step only reads those results
// through FlagValue, folds them in EvaluateFlags and sets the item's visibility. OnUpdateFrame
// uses m_bControlled, left by the last timer step, to tell the item's own visibility from one the
// flags imposed, and in edit mode puts the former back. The lock is recursive because these
// methods call each other while holding it.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DQuickVisibleFlagController, "MirelGL::S3DQuickVisibleFlagController",
                                       []() -> ZSLObject* { return new S3DQuickVisibleFlagController; })

using QuickVisible = S3DQuickVisibleFlagController;

namespace {

constexpr const char16_t* kFlagHelp = u"Kavren 変数を参照する式\n※式は毎回評価されず、参照先の変数の内容を評価します";
constexpr uint32_t kTimerEveryFrame = 0x20;
// Properties 0 to 3 are the options, so flag i sits at property 4 + i: property 6 is m_texts[2],
// and property 8 is already out of range.
constexpr uint32_t kFirstFlagProperty = 4;
constexpr int32_t kLastPrimitiveCode = 10;

// The debug tracer's target: the composer's error output.
class ComposerTarget : public S3DSceneDebugTracer::Target {
 public:
  explicit ComposerTarget(S3DSceneComposer* composer) : m_pComposer(composer) {}
  void OnError(const char16_t* message, const char16_t* file, int32_t line, const char16_t* text) override {
    // Without an owner serializer there is no composer, and the messages are dropped.
    if (m_pComposer) m_pComposer->OutputError(message, file, line, text);
  }
  void Output(const char16_t*) override {}  // OutputError writes the lines itself

 private:
  S3DSceneComposer* m_pComposer;
};

// Stops at the entry whose keyword is null, so every table passed in must end with one.
void AppendKeywords(const MSystem::KEYWORD_ENTRY* table, MSystem::SObjectArray<MSystem::SString>& out) {
  for (const MSystem::KEYWORD_ENTRY* k = table; k->pwszKeyword; ++k) out.Add(new MSystem::SString(k->pwszKeyword));
}

// Resets both the Vantor value and the Kavren reference, since FlagValue looks at both. The kind
// is left alone; PrepareFlag sets it on every path after clearing.
void Clear(Vantor::LInstantEvaluator::Result& reference) {
  reference.m_value = Vantor::LValue();
  reference.m_engineRef = nullptr;
}

}  // namespace

// The row order is a contract: the index switches in the getters and setters and
// kFirstFlagProperty count on it. A row inserted before flag_expr0 shifts the flags and means
// changing them together.
const PROPERTY_DESCRIPTOR QuickVisible::kProperties[kPropertyCount] = {
    {u"neg_logic", typeBoolean, 0x1, u"不論理", u"評価を負論理で行うか？\n全ての条件の合成の評価の論理否定", 0.0, 1.0},
    {u"comb_logic", typeSelector, 0xD, u"結合論理", u"複数のフラグを指定した場合の結合方法", 0.0, 1.0},
    {u"expr_lang", typeSelector, 0xD, u"式の言語タイプ", nullptr, 0.0, 1.0},
    {u"default_flag", typeSelector, 0xD, u"デフォルト値", nullptr, 0.0, 1.0},
    {u"flag_expr0", typeCommand, 0x1, u"フラグ式1", kFlagHelp, 0.0, 1.0},
    {u"flag_expr1", typeCommand, 0x1, u"フラグ式2", kFlagHelp, 0.0, 1.0},
    {u"flag_expr2", typeCommand, 0x1, u"フラグ式3", kFlagHelp, 0.0, 1.0},
    {u"flag_expr3", typeCommand, 0x1, u"フラグ式4", kFlagHelp, 0.0, 1.0},
};

const MSystem::KEYWORD_ENTRY QuickVisible::kCombinations[] = {{u"and", combineAnd}, {u"or", combineOr}, {nullptr, 0}};
const MSystem::KEYWORD_ENTRY QuickVisible::kLanguages[] = {
    {u"kavren", languageKavren}, {u"vantor", languageVantor}, {nullptr, 0}};
const MSystem::KEYWORD_ENTRY QuickVisible::kDefaults[] = {
    {u"invisible", defaultInvisible}, {u"visible", defaultVisible}, {u"timeline", defaultTimeline}, {nullptr, 0}};

QuickVisible::S3DQuickVisibleFlagController() : Controller(u"quick_vis_flag") {
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
  m_nFlags |= kTimerEveryFrame;
}

// The references go first (their Kavren objects and Vantor values), then
// the texts, then the controller part.
QuickVisible::~S3DQuickVisibleFlagController() {
  for (Result& reference : m_references) Clear(reference);
}

bool QuickVisible::GetBoolean(uint32_t index) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return index == 0 && m_bNegate;
}

void QuickVisible::SetBoolean(uint32_t index, bool value) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (index == 0) m_bNegate = value;
}

const char16_t* QuickVisible::GetString(uint32_t index) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  switch (index) {
    case 1: return MSystem::GetKeywordOfValue(kCombinations, m_nCombination);
    case 2: return MSystem::GetKeywordOfValue(kLanguages, m_nLanguage);
    case 3: return MSystem::GetKeywordOfValue(kDefaults, m_nDefault);
    default:
      if (index >= kFirstFlagProperty && index < kFirstFlagProperty + kFlagCount)
        return m_texts[index - kFirstFlagProperty].GetString();
      return nullptr;
  }
}

void QuickVisible::SetString(uint32_t index, const char16_t* text) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  switch (index) {
    // The current value is passed as the fallback, so an unknown keyword leaves the option as it
    // was. The combination and the default are read anew by each EvaluateFlags call and need no
    // preparation.
    case 1: m_nCombination = static_cast<int32_t>(MSystem::GetKeywordValue(kCombinations, text, m_nCombination)); break;
    case 2: m_nLanguage = static_cast<int32_t>(MSystem::GetKeywordValue(kLanguages, text, m_nLanguage)); break;
    case 3: m_nDefault = static_cast<int32_t>(MSystem::GetKeywordValue(kDefaults, text, m_nDefault)); break;
    default: {
      if (index < kFirstFlagProperty || index >= kFirstFlagProperty + kFlagCount) return;
      MSystem::SString& stored = m_texts[index - kFirstFlagProperty];
      // An unchanged text keeps its reference and costs no new evaluation. To force one, go
      // through PrepareAllFlags.
      if (stored == MSystem::SString(text)) return;
      stored.SetString(text);
      PrepareFlag(index - kFirstFlagProperty);
      break;
    }
  }
}

bool QuickVisible::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == 1) {
    AppendKeywords(kCombinations, out);
    return true;
  }
  if (index == 2) {
    AppendKeywords(kLanguages, out);
    return true;
  }
  return false;
}

uint32_t QuickVisible::Notify(void* context, ItemSerializer* serializer, uint32_t flags) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  const uint32_t result = Controller::Notify(context, serializer, flags);
  // Runs after the base class has handled the notification, and evaluates unchanged texts too,
  // which SetString would skip.
  if (flags & 0x8) PrepareAllFlags();
  return result;
}

void QuickVisible::PrepareAllFlags() {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  for (uint32_t i = 0; i < kFlagCount; ++i) PrepareFlag(i);
}

void QuickVisible::PrepareFlag(uint32_t i) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (i >= kFlagCount) return;
  Result& reference = m_references[i];
  // The old result goes before anything can fail, so on each early return below the flag holds
  // nothing and takes no part, instead of still showing the value of an earlier text.
  Clear(reference);
  auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition());
  if (m_texts[i].IsEmpty() || !composition) {
    reference.m_kind = Result::kindEngineRef;
    return;
  }
  m_bEditMode = composition->IsEditMode();
  ItemSerializer* owner = GetOwnerSerializer();
  ComposerTarget target(owner ? owner->GetComposer() : nullptr);
  S3DSceneDebugTracer tracer(&target);
  S3DCompositionManager* manager = composition->GetCompositionManager();
  if (m_nLanguage != languageKavren) {
    reference.m_kind = Result::kindValue;
    if (!manager || !manager->GetVantorMachine()) return;
    // Counted before the outcome is known, so a text that fails to evaluate still counts, while
    // one that finds no machine does not.
    ++m_nPreparations;
    Vantor::LValue value;
    // A text that does not compile, raises or passes the time limit
    // leaves the null value: no part in the combination.
    if (manager->EvaluateText(value, m_texts[i].GetString())) reference.m_value = value;
    return;
  }
  reference.m_kind = Result::kindEngineRef;
  if (!manager) return;
  ++m_nPreparations;
  // The temporary context is gone when this returns: the object is held
  // without a context and let go without one.
  Kavren::ReleaseObjectRef value = manager->EvaluateKavrenText(m_texts[i].GetString(), &tracer);
  // Detach hands the reference over to m_engineRef; otherwise the local holder would release the
  // object at the end of this scope.
  reference.m_engineRef = value.Detach();
}

// Takes no lock itself, so the caller must hold m_lock. A false return means that the flag has no
// value, which differs from a flag whose value is false: the former is skipped, the latter decides
// an AND.
bool QuickVisible::FlagValue(uint32_t i, bool& truth) const {
  const Result& reference = m_references[i];
  if (Kavren::KSObject* held = reference.m_engineRef.Get()) {
    Kavren::KSObject* object = held->GetObject();
    if (object) {
      truth = m_nLanguage == languageKavren ? object->AsBoolean() : reference.m_value.AsBoolean();
      return true;
    }
  }
  const Vantor::LValue& value = reference.m_value;
  // A value counts when its type code is in the primitive range or when it holds an object. The
  // null value left by Clear or a failed evaluation meets neither test.
  if (value.m_type.m_code <= kLastPrimitiveCode || value.GetObject()) {
    truth = value.AsBoolean();
    return true;
  }
  return false;
}

bool QuickVisible::EvaluateFlags(bool timelineValue, bool* contributed) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  // Starts from the neutral element, true for AND and false for OR, so the first flag alone sets
  // the result. With OR, the truths false and true give false, then true; with negation on, the
  // method returns false.
  bool accumulator = m_nCombination != combineOr;
  bool any = false;
  for (uint32_t i = 0; i < kFlagCount; ++i) {
    bool truth = false;
    if (!FlagValue(i, truth)) continue;
    accumulator = m_nCombination == combineOr ? (accumulator || truth) : (accumulator && truth);
    any = true;
  }
  if (contributed) *contributed = any;
  // Negation applies only to a combination of real values. The defaults below are returned as they
  // are, so a "visible" default shows the item even with neg_logic set.
  if (any) return m_bNegate ? !accumulator : accumulator;
  if (m_nDefault == defaultInvisible) return false;
  if (m_nDefault == defaultVisible) return true;
  return timelineValue;
}

void QuickVisible::OnTimer(void*, ItemSerializer* serializer, uint32_t) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  auto* common = zsl_cast<S3DSceneComposer::CommonSerializer>(serializer);
  if (!common) return;
  bool contributed = false;
  const bool visible = EvaluateFlags(common->IsItemVisible(), &contributed);
  // Records whether a flag decided this step. A visibility that came only from the default leaves
  // it false, and OnUpdateFrame then treats the item's state as its own.
  m_bControlled = contributed;
  common->SetItemVisible(visible);
}

void QuickVisible::OnUpdateFrame(ItemSerializer* serializer, double, intptr_t argument) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (argument != 3) return;
  auto* common = zsl_cast<S3DSceneComposer::CommonSerializer>(serializer);
  if (!common) return;
  // While no flag is in control, the item's present state is remembered. Once one is, that state
  // must not be saved over, so it is only put back, and only in edit mode; clearing m_bControlled
  // lets the next call save again until a timer step takes control.
  if (!m_bControlled) {
    m_bSavedVisible = common->IsItemVisible();
  } else if (m_bEditMode) {
    common->SetItemVisible(m_bSavedVisible);
    m_bControlled = false;
  }
}

}  // namespace MirelGL
