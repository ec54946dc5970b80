// The composition player controller (s3d_composition_player_controller.h).
#include "common/mirelglx/render/composition/controllers/s3d_composition_player_controller.h"

#include "common/mirelglx/render/composer/s3d_composer_command_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "kavren/ks_object.h"
#include "vantor/vantor_object.h"

namespace MirelGL {

// Runs the text commands that reach property 2 and uses them to pause, jump or evaluate
// expressions on the composition being played. SetString only queues a block; OnUpdateFrame hands
// the queue to RunCommands, and OnTimer does so again once the condition of a waiting pause turns
// false. ParseCondition, SetExpression and EvaluateExpression share one expression holder. A
// conditional pause ends the pass at once, so its expression stays in the holder until the timer
// tests it. The parser position, the pause flag and the jump chain carry the state from one call
// to the next.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DCompositionPlayerController, "MirelGL::S3DCompositionPlayerController",
                                       []() -> ZSLObject* { return new S3DCompositionPlayerController; })

using Player = S3DCompositionPlayerController;

// The row order is the property index: GetString, SetString and GetChoiceList test for 0, 1 and 2,
// so a row that is moved or inserted must be matched in all three.
const PROPERTY_DESCRIPTOR Player::kProperties[kPropertyCount] = {
    {u"time_label", typeCommand, 0, u"時間ラベル", u"タイムライン上に名前を付けます", 0.0, 1.0},
    {u"expr_lang", typeSelector, 0xD, u"式の言語タイプ", nullptr, 0.0, 1.0},
    {u"player_command", typeCommand, 0x4, u"制御コマンド",
     u"pause [if <条件式>]\njump {<フレーム数> | <ラベル名>} [if <条件式>]\nlet <式>", 0.0, 1.0},
};

// The null entry ends the table; GetChoiceList walks it until it meets a null keyword.
const MSystem::KEYWORD_ENTRY Player::kLanguages[] = {
    {u"kavren", languageKavren}, {u"vantor", languageVantor}, {nullptr, 0}};

namespace {

// RunCommands sets this bit in m_nFlags when a pause has to wait on its condition, and OnTimer
// clears it once no such pause is left.
constexpr uint32_t kTimerRequest = 0x20;

// The debug tracer's target: the composer's error output.
class ComposerTarget : public S3DSceneDebugTracer::Target {
 public:
  // The pointer is kept without a test. With no composer, Report returns early and the expression
  // methods give OnceSink a null target, so OnError is not reached.
  explicit ComposerTarget(S3DSceneComposer* composer) : m_pComposer(composer) {}
  void OnError(const char16_t* message, const char16_t* file, int32_t line, const char16_t* text) override {
    m_pComposer->OutputError(message, file, line, text);
  }
  void Output(const char16_t*) override {}  // OutputError writes the lines itself

 private:
  S3DSceneComposer* m_pComposer;
};

// A parser error sink that forwards once, then drops the rest.
class OnceSink : public MSystem::SParserErrorInterface {
 public:
  // The flag is held by reference, so its owner sets how long "once" lasts: a local in
  // SetExpression covers one compile, while m_bEvaluationReported covers the runs until the next
  // SetExpression.
  OnceSink(MSystem::SParserErrorInterface* target, bool& reported) : m_pTarget(target), m_bReported(reported) {}
  void OnError(MSystem::SStringParser& parser, const char16_t* message) override {
    if (m_bReported || !m_pTarget) return;
    m_bReported = true;
    m_pTarget->OnError(parser, message);
  }

 private:
  MSystem::SParserErrorInterface* m_pTarget;
  bool& m_bReported;
};

// The ideographic space 0x3000 counts as blank too, so a command typed with full-width spaces
// still splits into words.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000; }

// The command word of line: the run up to the next blank after leading
// blanks (the line parser stays after it).
MSystem::SString CommandWord(MSystem::SStringParser& line) {
  while (!line.IsEnd() && IsBlank(line.CurrentChar())) line.NextChar();
  // For "  pause if x" the start is 2 and the second loop stops at 7, which gives "pause" and
  // leaves " if x" for the condition.
  const uint32_t start = line.GetPosition();
  while (!line.IsEnd() && !IsBlank(line.CurrentChar())) line.NextChar();
  return line.SubString(start, static_cast<int32_t>(line.GetPosition() - start));
}

// The parser's text from its read position to the end.
MSystem::SString RestOf(const MSystem::SStringParser& parser) {
  const uint32_t at = parser.GetPosition();
  const uint32_t length = parser.GetTextLength();
  // Without this test the unsigned length - at would wrap round for a position past the end.
  if (at >= length) return MSystem::SString();
  return MSystem::SString(parser.GetText() + at, static_cast<int32_t>(length - at));
}

bool Equal(const char16_t* a, const char16_t* b) {
  // Null and empty text are equal here, so a key without a label text matches an empty label.
  if (!a || !*a) return !b || !*b;
  return b && MSystem::SString::CompareText(a, b) == 0;
}

}  // namespace

Player::S3DCompositionPlayerController() : Controller(u"timeline_controller") {
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

Player::~S3DCompositionPlayerController() = default;

const char16_t* Player::GetString(uint32_t index) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  switch (index) {
    case 0: return m_strTimeLabel.GetString();
    case 1: return MSystem::GetKeywordOfValue(kLanguages, m_nLanguage);
    case 2: return m_strCommand.GetString();
    default: return nullptr;
  }
}

void Player::SetString(uint32_t index, const char16_t* text) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  switch (index) {
    case 0: m_strTimeLabel.SetString(text); break;
    case 1: m_nLanguage = static_cast<int32_t>(MSystem::GetKeywordValue(kLanguages, text, m_nLanguage)); break;
    case 2: {
      // Empty text is no block: lines still queued stay as they are.
      if (!text || !*text) return;
      if (!m_parser.IsEnd()) {
        // The rest is copied out before m_strCommand changes, because the parser reads that string
        // in place. With "pause" already run from "pause\nlet a", the new text "jump 5" leaves
        // "let a\njump 5" queued.
        MSystem::SString joined = RestOf(m_parser);
        joined += u"\n";
        joined += text;
        m_strCommand = joined;
      } else {
        m_strCommand.SetString(text);
      }
      m_parser.AttachString(m_strCommand);
      m_parser.SetPosition(0);
      break;
    }
    default: break;
  }
}

bool Player::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == 1) {
    for (const MSystem::KEYWORD_ENTRY* k = kLanguages; k->pwszKeyword; ++k) out.Add(new MSystem::SString(k->pwszKeyword));
    return true;
  }
  if (index != 2) return false;
  out.Add(new MSystem::SString(u"pause"));
  // The jump choices come from the sequencer on property 0; without one the list holds just
  // "pause".
  if (auto* labels = zsl_cast<S3DSceneComposer::CommandSequencer>(GetParameter(0))) {
    const uint32_t count = labels->GetKeyFrameCount();
    for (uint32_t i = 0; i < count; ++i) {
      auto* entry = new MSystem::SString(u"jump ");
      if (const char16_t* label = labels->GetString(i)) *entry += label;
      out.Add(entry);
    }
  }
  return true;
}

MSystem::SString Player::GetQueuedCommands() const {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return RestOf(m_parser);
}

// Starts a pass over the queue. The lock is recursive because a jump in the pass can bring the
// timeline back in here on the same thread before the outer call has returned.
void Player::OnUpdateFrame(ItemSerializer* serializer, double, intptr_t argument) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  // A step with argument 2 may be the landing of a jump, so it keeps the chain; clearing it there
  // would let a cycle go on unseen.
  if (argument != 2) m_nJumpChain = 0;
  // These two arguments drop the wait without testing its condition, so the lines queued behind
  // the pause can run in this very call.
  if (argument == 2 || argument == 3) m_bConditionalPause = false;
  if (m_parser.IsEnd() || m_bConditionalPause) return;
  Composition* composition = serializer ? dynamic_cast<Composition*>(serializer->GetComposition()) : nullptr;
  if (!composition || composition->IsEditMode()) {
    // The queue is thrown away rather than kept, so commands set while editing do not fire when
    // playback starts later.
    m_parser.SetPosition(m_parser.GetTextLength());
    return;
  }
  RunCommands(composition);
}

void Player::OnTimer(void*, ItemSerializer* serializer, uint32_t) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (m_bConditionalPause && !EvaluateExpression()) {
    Composition* composition = serializer ? dynamic_cast<Composition*>(serializer->GetComposition()) : nullptr;
    if (composition) {
      composition->RestartComposition();
      // Cleared before RunCommands, which may meet another conditional pause and set the flag
      // again.
      m_bConditionalPause = false;
      m_nJumpChain = 0;  // a run from the timer begins its own chain
      RunCommands(composition);
    } else {
      m_bConditionalPause = false;
    }
  }
  // Tested after the run and not before it, since a fresh conditional pause still needs the timer.
  if (!m_bConditionalPause) m_nFlags &= ~kTimerRequest;
}

int32_t Player::FindLabelFrame(const char16_t* label, bool* found) {
  if (found) *found = false;
  auto* labels = zsl_cast<S3DSceneComposer::CommandSequencer>(GetParameter(0));
  if (!labels) return 0;
  const uint32_t count = labels->GetKeyFrameCount();
  for (uint32_t i = 0; i < count; ++i) {
    S3DKeyFrame key;
    // A key whose frame cannot be read is passed over, so a later key with the same label can
    // still match.
    if (!Equal(labels->GetString(i), label) || !labels->GetKeyFrame(i, key)) continue;
    // A label may sit at frame 0, so found and not the frame tells a hit from a miss.
    if (found) *found = true;
    return key.frame;
  }
  return 0;
}

bool Player::RunCommands(Composition* composition) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  while (!m_parser.IsEnd()) {
    MSystem::SString text;
    // ReadLine moves past the line before it is run; a pause therefore leaves the queue at the
    // line after it, where the next pass goes on.
    m_parser.ReadLine(text);
    MSystem::SStringParser line;
    line.AttachString(text);
    const MSystem::SString word = CommandWord(line);
    if (word == u"pause") {
      // A condition that did not compile (no expression left) counts as
      // absent: the pause is a plain one, not one waiting on the timer.
      if (ParseCondition(composition, line) && m_bHasExpression) {
        // A condition that is already false means no pause at all, and the next line runs in the
        // same pass.
        if (!EvaluateExpression()) continue;
        m_nFlags |= kTimerRequest;
        m_bConditionalPause = true;
      }
      composition->PauseComposition();
      return true;
    }
    if (word == u"jump") {
      MSystem::SString label;
      line.NextStringTermBySpace(label);
      bool found = false;
      double frame = FindLabelFrame(label.GetString(), &found);
      // Labels win over numbers: with a label "100" at frame 30, "jump 100" goes to 30; without
      // such a label it goes to 100.
      if (!found) frame = label.AsNumber();
      if (ParseCondition(composition, line) && !EvaluateExpression()) continue;
      // Emptied before the frame is posted, because the landing key's block is set and run from
      // within that call; lines left here would run ahead of it.
      m_parser.SetPosition(m_parser.GetTextLength());
      bool seen = m_nJumpChain >= kMaxJumpChain;
      // With 10 and 20 in the chain, a jump to 30 passes and becomes the third entry, while a jump
      // to 10 counts as a cycle.
      for (uint32_t i = 0; i < m_nJumpChain && !seen; ++i) seen = m_jumpChain[i] == frame;
      if (seen) {
        if (ItemSerializer* owner = GetOwnerSerializer()) m_pDebugContext = owner->GetComposer();
        Report(u"ジャンプが循環しています");
        m_nJumpChain = kMaxJumpChain;  // the rest of the step's jumps are dropped unreported
        return false;
      }
      // Recorded before the post, so that a nested pass already finds this frame. The test of the
      // chain length above keeps the index inside the array.
      m_jumpChain[m_nJumpChain++] = frame;
      composition->PostTimelineFrame(frame);
      return false;
    }
    if (word == u"let") {
      SetExpression(composition, RestOf(line).GetString());
      // Run for its effect only; the truth value of a let is dropped.
      EvaluateExpression();
    }
  }
  return false;
}

bool Player::ParseCondition(Composition* composition, MSystem::SStringParser& line) {
  if (line.HasNextToken(u"if")) {
    SetExpression(composition, RestOf(line).GetString());
    return true;
  }
  m_bHasExpression = false;
  return false;
}

void Player::Report(const char16_t* message) {
  if (!m_pDebugContext) return;
  ComposerTarget target(m_pDebugContext);
  S3DSceneDebugTracer tracer(&target);
  MSystem::SStringParser empty;
  tracer.OnError(empty, message ? message : u"");
}

void Player::SetExpression(Composition* composition, const char16_t* text) {
  m_bHasExpression = true;
  m_bEvaluationReported = false;
  ItemSerializer* owner = GetOwnerSerializer();
  m_pDebugContext = owner ? owner->GetComposer() : nullptr;
  S3DCompositionManager* manager = composition ? composition->GetCompositionManager() : nullptr;
  if (!manager) {
    // With the flag cleared EvaluateExpression answers true, so without a manager a command with
    // an "if" runs as if it had none.
    m_bHasExpression = false;
    return;
  }
  if (m_nLanguage == languageKavren) {
    // The compiler's answer is not used: a text that does not compile
    // leaves the holder empty, and an empty holder runs nothing (false).
    bool reported = false;
    ComposerTarget target(m_pDebugContext);
    S3DSceneDebugTracer tracer(&target);
    OnceSink sink(m_pDebugContext ? &tracer : nullptr, reported);
    manager->CompileKavrenExpression(m_expression, text, &sink);
    return;
  }
  if (!manager->GetVantorMachine()) {
    m_bHasExpression = false;
    return;
  }
  bool reported = false;
  ComposerTarget target(m_pDebugContext);
  S3DSceneDebugTracer tracer(&target);
  OnceSink sink(m_pDebugContext ? &tracer : nullptr, reported);
  if (!manager->CompileExpression(m_expression, text, &sink)) m_bHasExpression = false;
}

bool Player::EvaluateExpression() {
  if (!m_bHasExpression) return true;
  ComposerTarget target(m_pDebugContext);
  S3DSceneDebugTracer tracer(&target);
  OnceSink sink(m_pDebugContext ? &tracer : nullptr, m_bEvaluationReported);
  if (m_nLanguage == languageKavren) {
    Kavren::ReleaseObjectRef value = m_expression.Run(&sink);
    // A run that yields no object counts as false.
    return value.Get() && value.Get()->AsBoolean();
  }
  const Vantor::LValue value = m_expression.Evaluate();
  Vantor::LInstantEvaluator* evaluator = m_expression.GetEvaluator();
  if (evaluator && evaluator->m_lastException) {
    // A run that raised or passed the time limit counts as false.
    MSystem::SStringParser empty;
    sink.OnError(empty, u"式の評価で例外が発生しました");
    return false;
  }
  return value.AsBoolean();
}

}  // namespace MirelGL
