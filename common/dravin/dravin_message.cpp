// The standard message processor: the window cache, the toggle tables,
// the configurations, and the sprite window with its cross-fading faces.
#include "common/dravin/dravin_message.h"

#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "system/s_scoped_locks.h"
#include "system/s_synchronism.h"
#include "zsl/zsl_result.h"

namespace DravinGL {

// Runs the message windows of a scenario: OpenMessageWindow looks an id up in a sorted cache and,
// on a miss, builds a window from the configuration stored under that id. Each window works on its
// own copy of that configuration, whose parts refer to sprites or form items that belong
// elsewhere, so the getters resolve a part anew at each use and give null when it is gone. Click
// and mode queries go from a window to the processor's toggle tables, which all its windows share.
// Fades run over time and are completed by polling: OnFrame drops a face that has faded out, and
// IsClearingMessage empties the text once its fade has ended.
ZSL_IMPLEMENT_NAMED_CLASS(DGLStdMessageProcessor, "DravinGL::DGLStdMessageProcessor")
ZSL_IMPLEMENT_NAMED_CLASS(DGLStdMessageProcessor::StdMessage, "DravinGL::DGLStdMessageProcessor::StdMessage")
ZSL_IMPLEMENT_NAMED_CLASS(DGLStdMessageProcessor::UIToggle, "DravinGL::DGLStdMessageProcessor::UIToggle")
ZSL_IMPLEMENT_NAMED_CLASS(DGLStdMessageProcessor::UIToggleSprite, "DravinGL::DGLStdMessageProcessor::UIToggleSprite")
ZSL_IMPLEMENT_NAMED_CLASS(DGLStdMessageProcessor::UIToggleFormButton,
                          "DravinGL::DGLStdMessageProcessor::UIToggleFormButton")
ZSL_IMPLEMENT_NAMED_CLASS(DGLStdMessageProcessor::UIToggleKey, "DravinGL::DGLStdMessageProcessor::UIToggleKey")

using MirelGL::MGLSprite;
using MirelGL::MGLSpriteMessage;

namespace {

// Gives null both when the reference has no target and when the target is not an MGLSprite, so
// callers can use one test for an unbound part and for a part of another type.
MGLSprite* AsSprite(const MSystem::SSyncReference& reference) {
  MSystem::SObject* target = reference.GetTarget();
  ZSLObject* cast = target ? target->DynamicCast(&MGLSprite::m_RuntimeClass) : nullptr;
  return static_cast<MGLSprite*>(cast);
}

// Window ids compare code unit by code unit; null is the empty id.
int32_t CompareIds(const char16_t* a, const char16_t* b) {
  // Null becomes the empty string first, so a null id and u"" compare equal and sort before every
  // other id.
  a = a ? a : u"";
  b = b ? b : u"";
  while (*a && *a == *b) ++a, ++b;
  // Both units are widened to 32 bits before the subtraction, so it cannot overflow. A prefix
  // sorts first: "ab" against "abc" stops at the terminator and gives 0 - 99 = -99.
  return static_cast<int32_t>(static_cast<uint16_t>(*a)) - static_cast<int32_t>(static_cast<uint16_t>(*b));
}

// Transparency runs from 0, fully opaque, to this value, where nothing is seen any more.
constexpr int32_t kInvisible = 256;
constexpr double kMotionEaseIn = 0.0, kMotionEaseOut = 2.0;

}  // namespace

// --- configuration

DGLStdMessageProcessor::StdMessageConfig& DGLStdMessageProcessor::StdMessageConfig::operator=(
    const StdMessageConfig& other) {
  if (this == &other) return *this;
  // The copy refers to the same sprites and items as the source; the parts themselves are not
  // duplicated.
  for (int32_t i = 0; i < PART_COUNT; ++i) parts[i].SetReference(other.parts[i].GetTarget());
  faceX = other.faceX;
  faceY = other.faceY;
  facePriority = other.facePriority;
  faceFadeTime = other.faceFadeTime;
  autoSpeed = other.autoSpeed;
  motion = other.motion;
  hiddenState = other.hiddenState;
  shownState = other.shownState;
  return *this;
}

void DGLStdMessageProcessor::StdMessageConfig::SetPart(int32_t part, MGLSprite* sprite) {
  // An index outside the part table is ignored, so the array is never written past its ends.
  if (part < 0 || part >= PART_COUNT) return;
  parts[part].SetReference(sprite);
}

void DGLStdMessageProcessor::StdMessageConfig::SetPart(int32_t part, MirelGL::MGLBasicForm::Item* item) {
  if (part < 0 || part >= PART_COUNT) return;
  parts[part].SetReference(item);
}

void DGLStdMessageProcessor::StdMessageConfig::SetFace(int32_t x, int32_t y, int32_t priority, int32_t fadeMs) {
  faceX = x;
  faceY = y;
  facePriority = priority;
  faceFadeTime = fadeMs;
}

// From here on ShowWindow moves the window between these two states. Without this call the window
// only fades, between transparency 0 and 256.
void DGLStdMessageProcessor::StdMessageConfig::SetWindowMotion(const WindowState& hidden, const WindowState& shown) {
  motion = true;
  hiddenState = hidden;
  shownState = shown;
}

// The wait in milliseconds grows with the letter count and autoSpeed, over a floor of 500. With 20
// letters and autoSpeed 128: (20 + 5) * 128 * 100 = 320000, shifted right by 8 gives 1250, plus
// 500 makes 1750. The first parameter is ignored; the speed comes from the configuration.
int32_t DGLStdMessageProcessor::StdMessageConfig::GetAutoWaitTime(int32_t, int32_t letters) const {
  const uint32_t product = static_cast<uint32_t>(letters + 5) * static_cast<uint32_t>(autoSpeed) * 100u;
  return static_cast<int32_t>((product >> 8) + 500u);
}

// --- toggles

DGLStdMessageProcessor::UIToggleSprite::UIToggleSprite(MGLSprite* sprite) { AddSprite(sprite); }

uint32_t DGLStdMessageProcessor::UIToggleSprite::AddSprite(MGLSprite* sprite) {
  return m_targets.Add(new MSystem::SSyncReference(sprite));
}

// One checked sprite is enough for the whole toggle to count as on, while SetOn writes the state
// to every sprite that is still there.
bool DGLStdMessageProcessor::UIToggleSprite::IsOn() {
  for (uint32_t i = 0; i < m_targets.GetLength(); ++i)
    if (MGLSprite* sprite = AsSprite(*m_targets[i]))
      if (sprite->IsButtonChecked()) return true;
  return false;
}

void DGLStdMessageProcessor::UIToggleSprite::SetOn(bool on) {
  for (uint32_t i = 0; i < m_targets.GetLength(); ++i)
    if (MGLSprite* sprite = AsSprite(*m_targets[i])) sprite->CheckButton(on);
}

void DGLStdMessageProcessor::UIToggleSprite::Enable(bool enabled) {
  for (uint32_t i = 0; i < m_targets.GetLength(); ++i) {
    MGLSprite* sprite = AsSprite(*m_targets[i]);
    if (!sprite) continue;
    sprite->SetEnable(enabled);
    // Zero means that disabling does not change the look, so the sprites' own transparency is left
    // alone. Otherwise enabling sets it to 0, not to whatever it was before disabling.
    if (m_nDisabledTransparency == 0) continue;
    const int32_t wanted = enabled ? 0 : m_nDisabledTransparency;
    if (sprite->GetTransparency() != wanted) sprite->SetTransparency(wanted);
  }
}

namespace {

// The counterpart of AsSprite for form buttons: null for a missing target or one of another class.
MirelGL::MGLBasicForm::Button* AsButton(const MSystem::SSyncReference& reference) {
  MSystem::SObject* target = reference.GetTarget();
  ZSLObject* cast = target ? target->DynamicCast(&MirelGL::MGLBasicForm::Button::m_RuntimeClass) : nullptr;
  return static_cast<MirelGL::MGLBasicForm::Button*>(cast);
}

}  // namespace

DGLStdMessageProcessor::UIToggleFormButton::UIToggleFormButton(MSystem::SObject* button) { AddButton(button); }

uint32_t DGLStdMessageProcessor::UIToggleFormButton::AddButton(MSystem::SObject* button) {
  return m_targets.Add(new MSystem::SSyncReference(button));
}

bool DGLStdMessageProcessor::UIToggleFormButton::IsOn() {
  for (uint32_t i = 0; i < m_targets.GetLength(); ++i)
    if (MirelGL::MGLBasicForm::Button* button = AsButton(*m_targets[i]))
      if (button->IsChecked()) return true;
  return false;
}

void DGLStdMessageProcessor::UIToggleFormButton::SetOn(bool on) {
  MSystem::SSystemHold hold;
  // The landed SetCheck changes check-type buttons only.
  for (uint32_t i = 0; i < m_targets.GetLength(); ++i)
    if (MirelGL::MGLBasicForm::Button* button = AsButton(*m_targets[i])) button->SetCheck(on);
}

void DGLStdMessageProcessor::UIToggleFormButton::Enable(bool enabled) {
  // The hold spans the loop, so all buttons of the toggle change under one hold and not one by
  // one.
  MSystem::SSystemHold hold;
  for (uint32_t i = 0; i < m_targets.GetLength(); ++i) {
    MirelGL::MGLBasicForm::Button* button = AsButton(*m_targets[i]);
    if (!button) continue;
    button->SetDisabled(!enabled);
    if (m_nDisabledTransparency != 0) button->SetTransparency(enabled ? 0u : static_cast<uint32_t>(m_nDisabledTransparency));
  }
}

void DGLStdMessageProcessor::UIToggleKey::SetKey(MirelGL::MGLVirtualInput* input, int32_t button, int32_t device) {
  m_pInput = input;
  m_nButton = button;
  m_nDevice = device;
}

bool DGLStdMessageProcessor::UIToggleKey::IsValid() const {
  // The casts to unsigned fold two tests into one: a negative number such as -1 becomes 4294967295
  // and fails the upper bound as well.
  return m_pInput && static_cast<uint32_t>(m_nDevice) < kDevices && static_cast<uint32_t>(m_nButton) < kButtons;
}

bool DGLStdMessageProcessor::UIToggleKey::IsOn() {
  return m_bEnabled && IsValid() && m_pInput->GetJoyButtonPushed(m_nButton, m_nDevice) != 0;
}

// The argument is ignored, so turning the toggle on or off does the same thing. ResetClick arrives
// here through SetOn(false).
void DGLStdMessageProcessor::UIToggleKey::SetOn(bool) {
  // Only the press count starts again; a held button stays held.
  if (IsValid()) m_pInput->ResetJoyButtonPushed(m_nButton, m_nDevice);
}

// --- the window

DGLStdMessageProcessor::StdMessage::StdMessage(DGLStdMessageProcessor* processor, const StdMessageConfig& config)
    : StdMessageConfig(config), m_pProcessor(processor) {}

DGLStdMessageProcessor::StdMessage::~StdMessage() {
  // The faces were created by DisplayFace and belong to this window, as does the selector. The
  // configured parts are only referred to and are not deleted here.
  DropSprite(m_pOutgoingFace);
  DropSprite(m_pFace);
  delete m_pSelector;
}

// The sprite is taken out of its parent before it is deleted, or the parent would keep a pointer
// to freed memory. The caller's pointer is cleared through the reference, so dropping the same
// face twice does nothing the second time.
void DGLStdMessageProcessor::StdMessage::DropSprite(MGLSprite*& sprite) {
  if (!sprite) return;
  if (MGLSprite* parent = sprite->GetParent()) parent->DetachChild(sprite);
  delete sprite;
  sprite = nullptr;
}

MGLSprite* DGLStdMessageProcessor::StdMessage::GetSpritePart(int32_t part) const {
  return part >= 0 && part < PART_COUNT ? AsSprite(parts[part]) : nullptr;
}

MirelGL::MGLBasicForm::Item* DGLStdMessageProcessor::StdMessage::GetItemPart(int32_t part) const {
  if (part < 0 || part >= PART_COUNT) return nullptr;
  MSystem::SObject* target = parts[part].GetTarget();
  ZSLObject* cast = target ? target->DynamicCast(&MirelGL::MGLBasicForm::Item::m_RuntimeClass) : nullptr;
  auto* item = static_cast<MirelGL::MGLBasicForm::Item*>(cast);
  // An item that is in no form counts as missing. Callers depend on this: they use GetForm() of
  // the returned item without testing it.
  return item && item->GetForm() ? item : nullptr;
}

// Needs the stricter class MGLSpriteMessage: a plain sprite bound as the message part gives null
// here, and the text methods then do nothing.
MGLSpriteMessage* DGLStdMessageProcessor::StdMessage::GetTextSprite() const {
  MSystem::SObject* target = parts[PART_MESSAGE].GetTarget();
  ZSLObject* cast = target ? target->DynamicCast(&MGLSpriteMessage::m_RuntimeClass) : nullptr;
  return static_cast<MGLSpriteMessage*>(cast);
}

// The part is tried as a sprite first and as a form item second; a part that is neither is skipped
// without notice.
void DGLStdMessageProcessor::StdMessage::SetPartVisible(int32_t part, bool visible) {
  if (MGLSprite* sprite = GetSpritePart(part)) {
    if (sprite->IsVisible() != visible) sprite->SetVisible(visible);
  } else if (MirelGL::MGLBasicForm::Item* item = GetItemPart(part)) {
    item->SetVisible(visible);
  }
}

void DGLStdMessageProcessor::StdMessage::OnFrame() {
  MGLSprite* window = GetSpritePart(PART_WINDOW);
  if (!window || !m_pOutgoingFace) return;
  // Dropping the face changes the window's children, so the lock is taken before the face is
  // tested and removed.
  MGLSprite::SyncLock lock(window);
  if (!m_pOutgoingFace->IsAction()) {
    DropSprite(m_pOutgoingFace);
    m_strOutgoingFace = u"";
  }
}

bool DGLStdMessageProcessor::StdMessage::IsVisible() {
  if (!m_bShown) return false;
  MGLSprite* window = GetSpritePart(PART_WINDOW);
  MirelGL::MGLBasicForm::Item* item = window ? nullptr : GetItemPart(PART_WINDOW);
  // The window may have been hidden, or its part may have gone, without ShowWindow being told.
  // Clearing m_bShown here lets a later ShowWindow(true) start a real transition and not return
  // early as already shown.
  if (!(window ? window->IsVisible() : item && item->IsVisible())) {
    m_bShown = false;
    return false;
  }
  return true;
}

void DGLStdMessageProcessor::StdMessage::ShowWindow(bool show, int32_t fadeMs) {
  // A repeated request leaves a running transition alone unless its time is 0. ShowWindow(true,
  // 500) followed by ShowWindow(true, 0) jumps to the end of the fade.
  if (show == m_bShown) {
    if (fadeMs == 0) FinishTransition();
    return;
  }
  // The running transition is brought to its end first, so that the opposite one starts from a
  // settled state and the two do not work on the window together.
  FinishTransition();
  if (motion)
    MoveWindow(show ? shownState : hiddenState, fadeMs);
  else
    FadeWindow(show ? 0 : kInvisible, fadeMs);
  // The flag follows the request even when no window part is bound and nothing was moved or faded;
  // IsVisible then sets it back to false.
  m_bShown = show;
}

// Handles the window part as a sprite or as a form item, and returns false only when it is
// neither. A time of 0 sets the state at once; any other time starts an animation and returns
// without waiting, which IsTransiting reports and FinishTransition cuts short.
bool DGLStdMessageProcessor::StdMessage::MoveWindow(const WindowState& state, int32_t ms) {
  MGLSprite* window = GetSpritePart(PART_WINDOW);
  if (!window) {
    MirelGL::MGLBasicForm::Item* item = GetItemPart(PART_WINDOW);
    if (!item) return false;
    const MirelGL::S2DFloatVector position(static_cast<float>(state.x), static_cast<float>(state.y));
    const MirelGL::S2DFloatVector zoom(static_cast<float>(state.zoomX), static_cast<float>(state.zoomY));
    const uint32_t transparency = static_cast<uint32_t>(state.transparency);
    if (ms != 0) {
      item->GetForm()->AnimateItem(item, static_cast<uint32_t>(ms), &position, &transparency, &zoom, kMotionEaseIn,
                                   kMotionEaseOut);
    } else {
      // One hold of the form's lock covers all three setters, so other code that takes this lock
      // does not meet a half-changed item.
      MSystem::SCriticalSection::AutoLock lock(&item->GetForm()->GetLock());
      item->SetPosition(position);
      item->SetZoom(zoom);
      item->SetTransparency(transparency);
    }
    return true;
  }
  const MirelGL::S2DVector position{state.x, state.y}, zoom{state.zoomX, state.zoomY};
  if (ms != 0) {
    MGLSprite::SyncLock lock(window);
    window->SetActionLinearTo(static_cast<uint32_t>(ms), state.transparency, &position, &zoom, kMotionEaseIn,
                              kMotionEaseOut);
  } else {
    window->SetPosition(state.x, state.y);
    window->SetZoom(state.zoomX, state.zoomY);
    window->SetTransparency(state.transparency);
  }
  return true;
}

// Changes transparency alone, leaving position and zoom as they are; otherwise it chooses between
// sprite and item, and between at once and over time, as MoveWindow does.
bool DGLStdMessageProcessor::StdMessage::FadeWindow(int32_t transparency, int32_t ms) {
  MGLSprite* window = GetSpritePart(PART_WINDOW);
  if (!window) {
    MirelGL::MGLBasicForm::Item* item = GetItemPart(PART_WINDOW);
    if (!item) return false;
    if (ms != 0) {
      item->GetForm()->FadeItem(item, static_cast<uint32_t>(ms), static_cast<uint32_t>(transparency), kMotionEaseIn,
                                kMotionEaseOut);
    } else {
      MSystem::SCriticalSection::AutoLock lock(&item->GetForm()->GetLock());
      item->SetTransparency(static_cast<uint32_t>(transparency));
    }
    return true;
  }
  if (ms != 0) {
    auto* action = new MirelGL::MGLSpriteAction;
    action->SetTransparencyTo(window, static_cast<uint32_t>(transparency));
    action->SetDuration(static_cast<uint32_t>(ms), 0);
    window->AddAction(action);
  } else {
    window->SetTransparency(transparency);
  }
  return true;
}

bool DGLStdMessageProcessor::StdMessage::IsTransiting() {
  // For a sprite any running action counts as a transition, not only one that ShowWindow started.
  if (MGLSprite* window = GetSpritePart(PART_WINDOW)) return window->IsAction();
  MirelGL::MGLBasicForm::Item* item = GetItemPart(PART_WINDOW);
  if (!item) return false;
  MSystem::SCriticalSection::AutoLock lock(&item->GetForm()->GetLock());
  return item->GetForm()->FindItemAnimation(item) != nullptr;
}

void DGLStdMessageProcessor::StdMessage::FinishTransition() {
  if (MGLSprite* window = GetSpritePart(PART_WINDOW))
    window->FlushAction();
  else if (MirelGL::MGLBasicForm::Item* item = GetItemPart(PART_WINDOW))
    item->GetForm()->FinishItemAnimation(item);
}

void DGLStdMessageProcessor::StdMessage::SetCharacter(Character* character, bool alreadyRead) {
  m_pCharacter = character;
  m_bAlreadyRead = alreadyRead;
}

void DGLStdMessageProcessor::StdMessage::DisplayFace(const char16_t* file) {
  const char16_t* face = file ? file : u"";
  // Compared with the name as the caller gave it, before an extension is added. Asking for the
  // current face again therefore neither reloads nor restarts a fade.
  if (m_strFace == face) return;
  MGLSprite* window = GetSpritePart(PART_WINDOW);
  // Going back to the previous face needs no loading. With A fading out under the name "a" and B
  // current, a call for "a" drops B at once and makes A current again.
  if (m_pOutgoingFace && m_strOutgoingFace == face) {
    // The face fading out comes back at full opacity.
    DropSprite(m_pFace);
    m_pFace = m_pOutgoingFace;
    m_pOutgoingFace = nullptr;
    // The fade has to be cancelled before the opacity is restored, or it would go on towards
    // invisible. The priority also returns from facePriority + 1 to the normal one.
    m_pFace->CancelAction();
    m_pFace->SetTransparency(0);
    m_pFace->ChangePriority(facePriority);
    m_strFace = m_strOutgoingFace;
    m_strOutgoingFace = u"";
    return;
  }
  // There is room for only one outgoing face. With A still fading and B current, a call for C
  // drops A early so that B can take its place.
  if (m_pFace && m_pOutgoingFace) {
    DropSprite(m_pOutgoingFace);
    m_strOutgoingFace = u"";
  }
  if (m_pFace) {
    // Over the new face, fading out.
    m_pFace->SetActionLinearTo(static_cast<uint32_t>(faceFadeTime), kInvisible, nullptr, nullptr, 1.0, 1.0);
    m_pFace->ChangePriority(facePriority + 1);
    m_pOutgoingFace = m_pFace;
    m_pFace = nullptr;
    m_strOutgoingFace = m_strFace;
    m_strFace = u"";
  }
  // An empty or null name asks for no face: the old one is already fading out, m_strFace is empty,
  // and nothing is loaded.
  if (*face == 0) return;
  m_strFace = face;
  MSystem::SString path(face);
  int32_t slash = -1, dot = -1;
  for (uint32_t i = 0; i < path.GetTextLength(); ++i) {
    const char16_t unit = path.GetCharAt(i);
    // A separator forgets earlier dots, so only a dot in the last path component counts as an
    // extension. "faces.v2/anna" becomes "faces.v2/anna.zri", while "faces/anna.png" stays as it
    // is.
    if (unit == u'\\' || unit == u'/') slash = static_cast<int32_t>(i), dot = -1;
    if (unit == u'.') dot = static_cast<int32_t>(i);
  }
  (void)slash;
  if (dot < 0) path += u".zri";
  m_pFace = new MGLSprite;
  // A failed load is only traced. The sprite and its name stay current, so another call with the
  // same name returns early and does not try the file again.
  if (m_pFace->LoadImage(path.GetString()) != 0) {
    MSystem::SArray<unsigned char> bytes = path.ToMultiByteString();
    zslDebugTraceHook("failed to StdMessage::DisplayFace %s\n", reinterpret_cast<const char*>(bytes.GetData()));
  }
  m_pFace->SetPosition(faceX, faceY);
  m_pFace->ChangePriority(facePriority);
  m_pFace->SetVisible(true);
  if (window) {
    // The new child is added under the window's lock, the same lock OnFrame holds while it removes
    // a faded face.
    MGLSprite::SyncLock lock(window);
    window->AddChild(m_pFace);
  }
}

// The plate is shown whatever its kind, but the name itself needs a sprite because it is written
// with SetText. ClearName hides both parts and leaves the text in place.
void DGLStdMessageProcessor::StdMessage::DisplayName(const char16_t* name) {
  SetPartVisible(PART_NAME_PLATE, true);
  if (MGLSprite* sprite = GetSpritePart(PART_NAME)) {
    sprite->SetText(name);
    if (!sprite->IsVisible()) sprite->SetVisible(true);
  }
}

void DGLStdMessageProcessor::StdMessage::ClearName() {
  SetPartVisible(PART_NAME, false);
  SetPartVisible(PART_NAME_PLATE, false);
}

void DGLStdMessageProcessor::StdMessage::DisplayMessage(const char16_t* text) {
  MGLSpriteMessage* sprite = GetTextSprite();
  if (!sprite) return;
  // New text that arrives during a fading clear completes that clear itself. If m_bClearing stayed
  // set, the next IsClearingMessage would find no action running and wipe the new text.
  if (m_bClearing) {
    sprite->FlushAction();
    sprite->ResetMessage();
    m_bClearing = false;
  }
  // The character's colour for the new text only: the style is put back.
  const MirelGL::MGLSpriteText::TextParameter saved = sprite->GetMessageStyle().textStyle;
  // Counted after a pending clear has emptied the sprite, so the difference taken below covers
  // only the text added by this call. With 12 items before and 30 after, m_nLastLetters is 18; a
  // null text gives 0.
  const uint32_t before = sprite->GetMessageItemCount();
  if (m_pCharacter) {
    MirelGL::MGLSpriteText::TextParameter coloured = saved;
    coloured.decoration.rgbaBody = m_pCharacter->textColor;
    sprite->SetTextStyle(coloured);
  }
  if (text) sprite->LayoutTaggedText(text);
  // Brings the text back to full opacity, which a fading clear would have taken away.
  sprite->SetTransparency(0);
  sprite->SetTextStyle(saved);
  m_nLastLetters = static_cast<int32_t>(sprite->GetMessageItemCount() - before);
}

bool DGLStdMessageProcessor::StdMessage::IsDisplayingMessage() {
  MGLSpriteMessage* sprite = GetTextSprite();
  return sprite && sprite->IsMessagePending();
}

// Based on the letters of the last DisplayMessage call, not on all the text that has gathered in
// the window.
uint32_t DGLStdMessageProcessor::StdMessage::GetAutoWaitTime() {
  return static_cast<uint32_t>(StdMessageConfig::GetAutoWaitTime(autoSpeed, m_nLastLetters));
}

void DGLStdMessageProcessor::StdMessage::FinishMessage() {
  if (MGLSpriteMessage* sprite = GetTextSprite()) sprite->FlushMessage();
}

// The text is copied into a member, so the returned pointer is good only until the next call or
// the end of the window. When the text sprite is gone, the last copy is returned.
const char16_t* DGLStdMessageProcessor::StdMessage::GetDisplayedText() {
  if (MGLSpriteMessage* sprite = GetTextSprite()) m_strDisplayed = sprite->GetPlainText();
  return m_strDisplayed.GetString();
}

// With a time, the text stays in the sprite while it fades, and is removed later by
// IsClearingMessage or by the next DisplayMessage. With 0 it is removed here.
void DGLStdMessageProcessor::StdMessage::ClearMessage(int32_t fadeMs) {
  MGLSpriteMessage* sprite = GetTextSprite();
  if (!sprite) return;
  if (fadeMs != 0) {
    sprite->FlushAction();
    auto* action = new MirelGL::MGLSpriteAction;
    action->SetTransparencyTo(sprite, kInvisible);
    action->SetDuration(static_cast<uint32_t>(fadeMs), 0);
    sprite->AddAction(action);
    m_bClearing = true;
  } else {
    sprite->ResetMessage();
    m_bClearing = false;
  }
}

// Not a pure query: the first call after the fade has ended empties the text and restores its
// opacity. A caller that starts a fading clear has to keep polling until this returns false.
bool DGLStdMessageProcessor::StdMessage::IsClearingMessage() {
  if (!m_bClearing) return false;
  MGLSpriteMessage* sprite = GetTextSprite();
  if (sprite && sprite->IsAction()) return true;
  if (sprite) {
    // The text goes before the opacity comes back; in the other order the old text could show
    // again for a moment.
    sprite->ResetMessage();
    sprite->SetTransparency(0);
  }
  m_bClearing = false;
  return false;
}

// At most one of the three marks is shown, and a kind that matches none of them hides all three.
// The same kind again returns early, so a mark hidden by other means is not brought back.
void DGLStdMessageProcessor::StdMessage::SetWaitIndicator(int32_t kind) {
  if (kind == m_nWaitIndicator) return;
  SetPartVisible(PART_SKIP_MARK, kind == WAIT_SKIP);
  SetPartVisible(PART_AUTO_MARK, kind == WAIT_AUTO);
  SetPartVisible(PART_CLICK_WAIT, kind == WAIT_CLICK);
  m_nWaitIndicator = kind;
}

// Modes live in the processor, so a change made through one window is seen by all its windows.
bool DGLStdMessageProcessor::StdMessage::IsModeOn(int32_t mode) { return m_pProcessor->IsModeOn(mode); }
void DGLStdMessageProcessor::StdMessage::SetMode(int32_t mode, bool on) { m_pProcessor->SetMode(mode, on); }
void DGLStdMessageProcessor::StdMessage::EnableMode(int32_t mode, bool enabled) {
  m_pProcessor->EnableMode(mode, enabled);
}

// Created on first use and then returned again until it is released. The window owns it, and its
// destructor deletes one that was not released.
DGLMessageProcessor::UISelector* DGLStdMessageProcessor::StdMessage::GetSelector() {
  if (!m_pSelector) m_pSelector = m_pProcessor->CreateSelector();
  return m_pSelector;
}

void DGLStdMessageProcessor::StdMessage::ReleaseSelector(UISelector* selector) {
  // Only the selector this window handed out is deleted; null or a foreign pointer is ignored.
  if (!selector || selector != m_pSelector) return;
  delete m_pSelector;
  m_pSelector = nullptr;
}

// --- the processor

DGLStdMessageProcessor::WindowEntry::~WindowEntry() { delete window; }

DGLStdMessageProcessor::DGLStdMessageProcessor() = default;

DGLStdMessageProcessor::~DGLStdMessageProcessor() {
  // Emptied here in the body, so the windows end while the processor and its base, which they
  // point back to, still exist.
  m_configs.RemoveAll();
  m_clickToggles.RemoveAll();
  m_modeToggles.RemoveAll();
  // The base lets go of its window reference when the window dies.
  m_windows.RemoveAll();
}

// Takes ownership of the toggle in either case: a negative index has no slot, so the toggle is
// deleted rather than leaked.
void DGLStdMessageProcessor::Store(MSystem::SObjectArray<UIToggle>& table, int32_t index, UIToggle* toggle) {
  if (index < 0) {
    delete toggle;
    return;
  }
  table.SetAt(static_cast<uint32_t>(index), toggle);
}

DGLStdMessageProcessor::UIToggle* DGLStdMessageProcessor::At(const MSystem::SObjectArray<UIToggle>& table,
                                                             int32_t index) {
  // The sign test must come before the cast, which would turn -1 into a huge index. Callers treat
  // a null toggle as off and skip any change to it.
  return index >= 0 ? table.GetAt(static_cast<uint32_t>(index)) : nullptr;
}

bool DGLStdMessageProcessor::IsClickOn(int32_t index) {
  UIToggle* toggle = At(m_clickToggles, index);
  return toggle && toggle->IsOn();
}

void DGLStdMessageProcessor::ResetClick(int32_t index) {
  if (UIToggle* toggle = At(m_clickToggles, index)) toggle->SetOn(false);
}

void DGLStdMessageProcessor::SetMode(int32_t mode, bool on) {
  if (UIToggle* toggle = At(m_modeToggles, mode)) toggle->SetOn(on);
}

bool DGLStdMessageProcessor::IsModeOn(int32_t mode) {
  UIToggle* toggle = At(m_modeToggles, mode);
  return toggle && toggle->IsOn();
}

void DGLStdMessageProcessor::EnableMode(int32_t mode, bool enabled) {
  if (UIToggle* toggle = At(m_modeToggles, mode)) toggle->Enable(enabled);
}

// Finds the first entry whose id is not below the given one, which is both the match and the place
// to insert. Among "a", "c", "e", the id "c" gives slot 1 with found set; "d" gives slot 2 without
// it, and inserting there keeps the order the search needs.
uint32_t DGLStdMessageProcessor::WindowSlot(const char16_t* id, bool* found) const {
  uint32_t low = 0, high = m_windows.GetLength();
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    if (CompareIds(m_windows[mid]->id.GetString(), id) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  *found = low < m_windows.GetLength() && CompareIds(m_windows[low]->id.GetString(), id) == 0;
  return low;
}

// The same search as WindowSlot over the configurations, with the same need for sorted entries.
uint32_t DGLStdMessageProcessor::ConfigSlot(const char16_t* id, bool* found) const {
  uint32_t low = 0, high = m_configs.GetLength();
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    if (CompareIds(m_configs[mid]->id.GetString(), id) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  *found = low < m_configs.GetLength() && CompareIds(m_configs[low]->id.GetString(), id) == 0;
  return low;
}

DGLMessageProcessor::UIMessage* DGLStdMessageProcessor::OpenMessageWindow(const char16_t* id) {
  bool found = false;
  const uint32_t slot = WindowSlot(id, &found);
  if (found) return m_windows[slot]->window;
  UIMessage* window = CreateMessageWindow(id);
  // An id without a configuration gives null and leaves no entry behind, so the same call can
  // succeed once SetMessageConfig has been given that id.
  if (!window) return nullptr;
  auto* entry = new WindowEntry;
  entry->id = id ? id : u"";
  entry->window = window;
  // The slot was found before the window was created, so CreateMessageWindow must not change
  // m_windows; otherwise the entry could land out of order.
  m_windows.InsertAt(slot, entry);
  return window;
}

// Removing the entry ends its window, so a pointer that OpenMessageWindow gave for this id must
// not be used afterwards. An unknown id does nothing.
void DGLStdMessageProcessor::ReleaseMessageWindow(const char16_t* id) {
  bool found = false;
  const uint32_t slot = WindowSlot(id, &found);
  if (found) m_windows.RemoveAt(slot);
}

void DGLStdMessageProcessor::ReleaseAllMessageWindows() { m_windows.RemoveAll(); }

DGLMessageProcessor::UIMessage* DGLStdMessageProcessor::CreateMessageWindow(const char16_t* id) {
  // A null or empty id uses the default configuration and so always gets a window, while a named
  // id needs a configuration of its own.
  if (!id || !*id) return new StdMessage(this, m_defaultConfig);
  bool found = false;
  const uint32_t slot = ConfigSlot(id, &found);
  return found ? new StdMessage(this, m_configs[slot]->config) : nullptr;
}

// Affects only windows created later, since an open window keeps the copy it was built with; it
// has to be released and opened again to take up the change. Empty ids go to the default, so
// m_configs never holds one.
void DGLStdMessageProcessor::SetMessageConfig(const char16_t* id, const StdMessageConfig& config) {
  if (!id || !*id) {
    SetDefaultMessageConfig(config);
    return;
  }
  bool found = false;
  const uint32_t slot = ConfigSlot(id, &found);
  auto* entry = new ConfigEntry;
  entry->id = id;
  entry->config = config;
  if (found)
    m_configs.SetAt(slot, entry);
  else
    m_configs.InsertAt(slot, entry);
}

}  // namespace DravinGL
