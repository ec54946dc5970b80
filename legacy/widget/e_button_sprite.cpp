/*
 * Shows a button in seven states and turns mouse, key and timer input into state changes and
 * clicks. ApplyState keeps the requested state apart from the displayed one, which also reflects
 * focus, pressing and disabling; it picks the image, clears a radio group and updates the
 * reflection target. Press displays active_pushed but leaves the requested state alone, so that
 * Release can derive the next state and then click. Notifications may delete the button: after a
 * false result from Send or ApplyState no member may be touched.
 */
#include "legacy/widget/e_button_sprite.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "legacy/widget/e_animation_sprite.h"
#include "legacy/widget/e_form_resource_manager.h"
#include "legacy/widget/zgl_description_attrs.h"
#include "legacy/widget/zgl_image_blit.h"
#include "legacy/widget/zgl_widget_messages.h"
#include "platform/clock.h"
#include "platform/virtual_keys.h"
#include "platform/window_messages.h"

ZGL_IMPLEMENT_WIDGET(EButtonSprite, EStaticTextSprite)

namespace {

constexpr uint32_t kStateFormat = 0x4000001;
constexpr uint32_t kGreyFormat = 2;
constexpr const char16_t* kDefaultCursor = u"IDC_FOCUS";
constexpr const char16_t* kDefaultFocusSound = u"IDSE_BUTTON_FOCUS";
constexpr const char16_t* kDefaultPushSound = u"IDSE_BUTTON_PUSHED";
// Indexed by state number. In states 0 to 3 bit 0 means focus and bit 1 pushed, which tests such
// as r & 1 and r | 2 rely on; a change of order or count must keep that and be carried into both
// fallback tables.
constexpr const char16_t* kStateNames[ZGL_BUTTON_STATE_COUNT] = {
    u"normal", u"focus", u"pushed", u"pushed_focus", u"disabled", u"push_disabled", u"active_pushed"};
// The state whose reflection resource stands in for a state without one.
constexpr int32_t kReflectionFallback[ZGL_BUTTON_STATE_COUNT] = {-1, 0, 1, 2, 0, 2, 3};
// The states a missing state image is taken from, in order of preference.
constexpr int32_t kImageFallbacks[ZGL_BUTTON_STATE_COUNT][3] = {
    {-1, -1, -1}, {0, -1, -1}, {0, -1, -1}, {2, 0, -1}, {0, -1, -1}, {4, 2, 0}, {3, 2, 0}};

// Shared by all buttons; null selects the platform clock.
EButtonSprite::TickSource g_tickSource = nullptr;

const char16_t* OrDefault(const EWideString& name, const char16_t* fallback) {
  return name.IsEmpty() ? fallback : name.GetString();
}

}  // namespace

void EButtonSprite::SetTickSource(TickSource source) { g_tickSource = source; }
uint32_t EButtonSprite::Now() { return g_tickSource ? g_tickSource() : platform::TickCount(); }

EButtonSprite::EButtonSprite() {
  std::memset(m_texts, 0, sizeof m_texts);
  m_nInterfaceFlags |= ESPRITE_FOCUSABLE;
}

// Lets the watches still on the stack (in Send, SetEnabled, Release) find out that the button is
// gone.
EButtonSprite::~EButtonSprite() { ZGLDeletionWatch::ObjectDeleted(m_pWatch); }

// The receiver of the command may delete this button, so the watch is set up before the call. On
// false the caller must return at once.
bool EButtonSprite::Send(int32_t param1, int32_t param2) {
  ZGLDeletionWatch watch(m_pWatch);
  PostCommand(this, param1, param2, 0, false);
  return watch.Alive();
}

// Types 0 and 1 show the caller's images directly. The other types get one 32-bit buffer per
// state, into which DrawState puts background and caption.
ZSLResult EButtonSprite::CreateButton(const ZGL_BUTTON_STYLE* style) {
  if (!style) return ZSL_FAILURE;
  if (style->type == 0 || style->type == 1) return CreateImageButton(style);
  if (style->mask) {
    m_mask.DuplicateImage(style->mask, 0);
    m_pMask = m_mask.GetInfo();
  } else {
    m_mask.DeleteImage();
    m_pMask = nullptr;
  }
  m_nType = style->type;
  m_nFlags = style->flags;
  m_wstrCaption = style->texts[0].text ? style->texts[0].text : u"";
  // The buffers are made again: the shown one must not outlive its release.
  for (ZGL_IMAGE_INFO* shown : m_pStateImages)
    if (shown && shown == GetInfo()) ZGLImage::AttachImage(nullptr);
  for (int32_t s = 0; s < ZGL_BUTTON_STATE_COUNT; ++s) {
    int32_t from = s;
    // Follows the state's fallback row until an image turns up: active_pushed tries 6, 3, 2 and
    // then 0.
    for (int k = 0; k < 3 && !style->images[from] && kImageFallbacks[s][k] >= 0; ++k) from = kImageFallbacks[s][k];
    ZGL_IMAGE_INFO* buffer = m_stateBuffers[s].CreateImage(kStateFormat, std::max(style->width, 1),
                                                           std::max(style->height, 1), 32, 0);
    if (!buffer) {
      // Half made: no state keeps a buffer (nor a pointer to a released one).
      for (int32_t k = 0; k < ZGL_BUTTON_STATE_COUNT; ++k) {
        m_stateBuffers[k].DeleteImage();
        m_pStateImages[k] = nullptr;
      }
      return ZSLResultFromMessage(zgl_widget_messages::kStateBufferFailed);
    }
    m_pStateImages[s] = buffer;
    // Dropped even when no image follows, so that a background from an earlier creation cannot
    // remain.
    m_backgrounds[s].DeleteImage();
    if (const ZGL_IMAGE_INFO* source = style->images[from]) {
      if (m_backgrounds[s].CreateImage(kStateFormat, source->width, source->height, 32, 0)) {
        m_backgrounds[s].FillImage(0);
        zglBlitWholeImage(m_backgrounds[s].GetInfo(), 0, 0, source);
      }
    }
    // The text style comes from the state that supplied the image, so a borrowed background keeps
    // the caption layout made for it. The text pointer is the caller's and is not kept; DrawState
    // fills in m_wstrCaption.
    m_texts[s] = style->images[from] ? style->texts[from] : style->texts[s];
    m_texts[s].text = nullptr;
    DrawState(s);
  }
  EnableKeyInput(true);
  SetButtonState(m_nRequested);
  return ZSL_SUCCESS;
}

ZSLResult EButtonSprite::CreateImageButton(const ZGL_BUTTON_STYLE* style) {
  if (!style || (style->type != 0 && style->type != 1)) return ZSL_FAILURE;
  m_nType = style->type;
  m_nFlags = style->flags;
  m_pMask = style->type == 1 ? style->mask : nullptr;
  // These images, like the mask above, are kept by pointer and must outlive their use here. Type 0
  // shows image 0 in every state; type 1 uses it only for states without an image.
  for (int32_t s = 0; s < ZGL_BUTTON_STATE_COUNT; ++s)
    m_pStateImages[s] = style->type == 1 && style->images[s] ? style->images[s] : style->images[0];
  SetButtonState(m_nRequested);
  return ZSL_SUCCESS;
}

// Rebuilds the buffer from nothing in the order clear, background, caption, so that repeating it
// for a new caption leaves no trace of the old one.
void EButtonSprite::DrawState(int32_t s) {
  ZGL_IMAGE_INFO* image = m_stateBuffers[s].GetInfo();
  if (!image) return;
  m_stateBuffers[s].FillImage(0);
  zglBlitWholeImage(image, 0, 0, m_backgrounds[s].GetInfo());
  if (m_wstrCaption.IsEmpty()) return;
  // A copy, because the text pointer is only good until the caption string is next assigned.
  ZGL_TEXT_STYLE style = m_texts[s];
  style.text = m_wstrCaption.GetString();
  ERealFontImage* layout = new ERealFontImage;
  if (!layout) return;
  LayoutStyledText(layout, &style, nullptr);
  ZGL_RECT clip = style.layout;
  // Rectangle edges are inclusive: a buffer 100 wide spans 0 to 99.
  if (clip.Intersect(ZGL_RECT(0, 0, image->width - 1, image->height - 1))) {
    if (PaintKernelTable* context = zglCreatePaintKernel()) {
      context->AttachTarget(context, image, &clip, nullptr);
      DrawStyledText(context, layout, &style);
      context->Release(context);
    }
  }
  delete layout;
}

int32_t EButtonSprite::SetCaption(const char16_t* text) {
  // Image buttons have no buffers of their own to draw a caption into.
  if (m_nType == 0 || m_nType == 1) return 1;
  m_wstrCaption = text ? text : u"";
  for (int32_t s = 0; s < ZGL_BUTTON_STATE_COUNT; ++s) DrawState(s);
  // The shown buffer is redrawn in place: show it again.
  Invalidate(nullptr);
  SetButtonState(m_nRequested);
  return 0;
}

void EButtonSprite::SetFontName(const char16_t* face) {
  EString ansi(face ? face : u"");
  for (ZGL_TEXT_STYLE& t : m_texts) zglSetFaceName(t.font.lfFaceName, ansi.GetString());
  // SetCaption assigns to m_wstrCaption, so it is given a copy and not a pointer into that same
  // string.
  EWideString caption(m_wstrCaption);
  SetCaption(caption.GetString());
}

// Works out both new states in locals, notifies, and only then stores them. A number outside the
// table is ignored and counts as success; false means that the button was deleted on the way.
bool EButtonSprite::ApplyState(int32_t s) {
  if (s < 0 || s >= ZGL_BUTTON_STATE_COUNT) return true;
  int32_t r = m_nRequested;
  const int32_t d = m_nDisplayed;
  // Asking again for the requested state starts from what is displayed. A disabled look therefore
  // persists unless the caller first resets m_nDisplayed, as SetEnabled does.
  int32_t b = s == r ? d : s;
  if (s <= statePushedFocus) m_bChecked = (s & 2) != 0;
  int32_t shown;
  if (s == stateActivePushed) {
    // The requested state and m_bChecked stay as they were before the press; Release builds on
    // both.
    shown = stateActivePushed;
  } else {
    r = s;
    if (b == stateActivePushed) b = s;
    shown = b;
    // With the focus, normal (0) is shown as focus (1) and pushed (2) as pushed_focus (3), so
    // callers can ask for the plain state. Without it, a focus look left on display gives way to
    // the state asked for.
    if (m_bFocused) {
      if (s == stateNormal) shown = stateFocus;
      if (s == statePushed) shown = statePushedFocus;
    } else if (b == stateFocus || b == statePushedFocus) {
      shown = s;
    }
  }
  if (!IsEnabled()) shown = ((r & 2) || r == statePushDisabled) ? statePushDisabled : stateDisabled;
  // Sent before the members change: the receiver still finds the old state, and nothing is written
  // if it deletes the button.
  if (m_bStatusNotify && shown != d && !Send(shown, m_nStatusParameter)) return false;
  m_nRequested = r;
  m_nDisplayed = shown;
  if (m_pStateImages[shown] != GetInfo()) AttachImage(m_pStateImages[shown]);
  if (m_nType == ZGL_BUTTON_RADIO && RequestedChecked()) {
    // Unchecking a sibling can send that sibling's notification, whose receiver may delete this
    // button.
    ZGLDeletionWatch watch(m_pWatch);
    ClearRadioGroup();
    if (!watch.Alive()) return false;
  }
  ReflectStatus();
  return true;
}

// Walks outwards from this button, once in each direction, until the group ends or a sibling is
// not a button. Only requested states with bit 1 are changed, 2 to 0 and 3 to 1; push_disabled (5)
// lacks that bit and stays.
void EButtonSprite::ClearRadioGroup() {
  ESpriteInterface* parent = ParentInterface();
  if (!parent) return;
  auto clear = [](EButtonSprite* b) {
    if (b->m_nRequested & 2) b->SetButtonState(b->m_nRequested & ~2);
  };
  for (ESpriteInterface* at = this; (at = parent->FindSiblingInGroup(at, false)) != nullptr;) {
    EButtonSprite* b = From(at);
    if (!b) break;
    clear(b);
  }
  for (ESpriteInterface* at = this; (at = parent->FindSiblingInGroup(at, true)) != nullptr;) {
    EButtonSprite* b = From(at);
    if (!b) break;
    clear(b);
  }
}

void EButtonSprite::ReflectStatus() {
  if (m_wstrReflectionTarget.IsEmpty()) return;
  ESpriteInterface* parent = ParentInterface();
  EFormResourceManager* manager = parent ? parent->GetFormResourceManager() : nullptr;
  if (!manager) return;
  EAnimationSprite* target = EAnimationSprite::From(parent->FindSpriteByName(m_wstrReflectionTarget.GetString()));
  if (!target) return;
  // Starts at the displayed state and follows its fallbacks: active_pushed goes through 6, 3, 2, 1
  // and 0. For each state an animation resource is preferred to an image reference; if no state
  // yields either, the target is emptied.
  for (int32_t c = m_nDisplayed; c >= 0; c = kReflectionFallback[c]) {
    const char16_t* name = m_wstrReflection[c].GetString();
    if (ZGLAnimation* animation = zsl_cast<ZGLAnimation>(manager->FindResource(name))) {
      target->Invalidate(nullptr);
      target->SetAnimation(animation);
      return;
    }
    ZGLAnimation* animation = nullptr;
    int32_t rect[4];
    const int32_t* r = manager->ResolveImageReference(name, &animation, rect);
    if (animation && animation->GetInfo()) {
      // The target's animation goes first, or its next tick could replace the still image with a
      // frame.
      target->SetAnimation(nullptr);
      if (r) {
        // {x, y, width, height} of a skin's text: the far edges in 64 bits.
        auto edge = [](int32_t from, int32_t size) {
          return int32_t(std::clamp<int64_t>(int64_t(from) + size - 1, INT32_MIN, INT32_MAX));
        };
        // The far edges are inclusive: {10, 20, 30, 40} becomes 10, 20, 39, 59.
        const ZGL_RECT view(r[0], r[1], edge(r[0], r[2]), edge(r[1], r[3]));
        target->CreateImageView(animation->GetInfo(), &view);
      } else {
        target->AttachImage(animation->GetInfo());
      }
      return;
    }
  }
  target->Invalidate(nullptr);
  target->SetAnimation(nullptr);
}

bool EButtonSprite::IsChecked() const { return IsToggle() && RequestedChecked(); }

void EButtonSprite::SetCheck(bool check) {
  if (!IsToggle()) return;
  // Recorded here as well, since ApplyState takes the check only from states 0 to 3 and not from
  // the disabled ones.
  m_bChecked = check;
  const int32_t r = m_nRequested;
  // A disabled button switches between disabled and push_disabled; otherwise bit 1 is set or
  // cleared, so checking takes focus (1) to pushed_focus (3).
  SetButtonState(check ? (r > statePushedFocus ? statePushDisabled : (r | 2)) : (r > statePushedFocus ? stateDisabled : (r & ~2)));
}

void EButtonSprite::DeleteButtonImages() {
  for (int32_t s = 0; s < ZGL_BUTTON_STATE_COUNT; ++s) {
    // The shown image is detached before its buffer is released.
    if (m_pStateImages[s] == GetInfo()) ZGLImage::AttachImage(nullptr);
    m_stateBuffers[s].DeleteImage();
    m_pStateImages[s] = nullptr;
  }
  // Notification and reflection are switched off before the state is applied again, so the removal
  // is not reported as a status change.
  m_bStatusNotify = false;
  m_wstrReflectionTarget = u"";
  SetButtonState(m_nRequested);
}

void EButtonSprite::SetStatusNotification(int32_t parameter) {
  m_bStatusNotify = true;
  m_nStatusParameter = parameter;
}

void EButtonSprite::SetRightClick(int32_t parameter) {
  m_bRightClick = true;
  m_nRightClickParameter = parameter;
}

void EButtonSprite::SetPushRepeat(int32_t delay, int32_t interval) {
  m_nRepeatDelay = delay;
  m_nRepeatInterval = interval;
  // The same condition as in OnTimerMessage. The timer flag is only added here; a later call with
  // no interval leaves it set.
  if (delay >= 0 && interval > 0) m_nInterfaceFlags |= ESPRITE_TIMER;
}

void EButtonSprite::ReadStatusReflection(const EDescription* element) {
  if (!element) return;
  m_wstrReflectionTarget = zglAttrString(element, u"target", nullptr);
  // A state without an element keeps the reflection name it had.
  for (int32_t s = 0; s < ZGL_BUTTON_STATE_COUNT; ++s)
    if (const EDescription* e = zglFindElement(element, kStateNames[s])) m_wstrReflection[s] = zglAttrString(e, u"image", nullptr);
  SetButtonState(m_nRequested);
}

void EButtonSprite::SetEnabled(bool enable) {
  const bool was = IsEnabled();
  if (was && !enable) {
    // Losing the focus shows a new state, whose notification may get this
    // button deleted.
    ZGLDeletionWatch watch(m_pWatch);
    ClearFocus();
    if (!watch.Alive()) return;
    if (ESpriteInterface* parent = ParentInterface(); parent && parent->GetFocusChild() == this) parent->ClearFocus();
    if (!watch.Alive()) return;
  }
  ESpriteInterface::SetEnabled(enable);
  // Without this, enabling could change nothing: with requested 0 and displayed 4, ApplyState
  // would start from 4 and show disabled again.
  if (enable || m_nDisplayed != stateActivePushed) m_nDisplayed = m_nRequested;
  SetButtonState(m_nRequested);
}

bool EButtonSprite::HitTest(int32_t x, int32_t y) {
  const ZGL_POINT p = ToLocal(x, y);
  auto inside = [&p](const ZGL_IMAGE_INFO* i) {
    return i && p.x >= 0 && p.y >= 0 && p.x < i->width && p.y < i->height;
  };
  // The mask or the normal state's image decides, whichever state is shown, so the pixel-tested
  // area does not vary with the state.
  const ZGL_IMAGE_INFO* test = m_pMask ? m_pMask : m_pStateImages[0];
  if (inside(test)) {
    const uint32_t pixel = zglGetPixel(test, p.x, p.y);
    bool hit;
    if (test->formatFlags & ZGL_IMAGE_ALPHA) {
      // Half opaque or more counts: alpha 128 hits, 127 does not.
      hit = (pixel >> 24) >= 0x80;
    } else if (test->formatFlags & ZGL_IMAGE_KEYED) {
      hit = pixel != test->key;
    } else if ((test->formatFlags & ZGL_IMAGE_COLOR_MODEL_MASK) == kGreyFormat) {
      hit = (pixel & 0xFF) != 0;
    } else {
      hit = true;
    }
    if (hit) return true;
  }
  // Toggles and buttons with the flag also accept the whole rectangle of the shown image,
  // including pixels that failed the test above.
  return (IsToggle() || (m_nFlags & ZGL_BUTTON_RECT_HIT)) && inside(GetInfo());
}

void EButtonSprite::OnMouseMove(uint32_t, int32_t, int32_t) {
  // Bit 0 is already set after the first move, so the focus sound is not repeated on every move;
  // OnMouseLeave clears the bit.
  if (m_nRequested & 1) return;
  if (!IsEnabled()) return;
  PlaySoundByName(OrDefault(m_wstrFocusSound, kDefaultFocusSound), 0);
  SetButtonState(IsChecked() ? statePushedFocus : stateFocus);
}

void EButtonSprite::OnMouseLeave(uint32_t, int32_t, int32_t) {
  // Cleared first, or ApplyState would turn normal back into focus. Leaving also cancels a press:
  // active_pushed is no longer displayed, so the later release does not click.
  m_bFocused = false;
  SetButtonState(IsChecked() ? statePushed : stateNormal);
}

bool EButtonSprite::OnSetCursor(int32_t, int32_t) {
  if (!IsEnabled()) return false;
  return SetCursorByName(OrDefault(m_wstrCursor, kDefaultCursor)) == 0;
}

void EButtonSprite::TakeKeyFocus() {
  if (ESpriteInterface* parent = ParentInterface()) parent->SetFocusChild(this);
}

bool EButtonSprite::Press() {
  if (!IsEnabled()) return true;
  PlaySoundByName(OrDefault(m_wstrPushSound, kDefaultPushSound), 0);
  if (IsToggle()) {
    TakeKeyFocus();
  } else {
    // Only the starting point for repeats; OnTimerMessage adds the interval.
    m_nNextRepeat = Now() + uint32_t(m_nRepeatDelay);
  }
  ApplyState(stateActivePushed);
  return true;
}

bool EButtonSprite::Release(int32_t param2) {
  if (!IsEnabled() || m_nDisplayed != stateActivePushed) return true;
  bool alive;
  if (m_nType == ZGL_BUTTON_CHECK) {
    // m_bChecked still holds the value from before the press, so this flips it.
    alive = ApplyState(m_bChecked ? stateFocus : statePushedFocus);
  } else if (m_nType == ZGL_BUTTON_RADIO) {
    alive = ApplyState(statePushedFocus);
  } else {
    ZGLDeletionWatch watch(m_pWatch);
    TakeKeyFocus();
    if (!watch.Alive()) return true;
    // Makes the return to the requested state count as no change: if that is 1, ApplyState finds 1
    // displayed and sends no status notification, only the click follows.
    m_nDisplayed = m_nRequested;
    alive = ApplyState(m_nRequested);
  }
  if (alive) Click(param2);
  return true;
}

bool EButtonSprite::OnLButtonDown(uint32_t, int32_t, int32_t) { return Press(); }
bool EButtonSprite::OnLButtonUp(uint32_t, int32_t, int32_t) { return Release(0); }

bool EButtonSprite::OnRButtonDown(uint32_t, int32_t, int32_t) {
  if (!IsEnabled() || !m_bRightClick) return false;
  return Press();
}

bool EButtonSprite::OnRButtonUp(uint32_t, int32_t, int32_t) {
  if (!IsEnabled() || !m_bRightClick) return false;
  // The parameter lets the receiver tell this click from a left one, which carries 0.
  return Release(m_nRightClickParameter);
}

bool EButtonSprite::OnTimerMessage(uint32_t id) {
  // Repeats run only while the press is displayed, so they stop when the pointer leaves or the
  // button is disabled.
  if (m_nRepeatDelay >= 0 && m_nRepeatInterval > 0 && m_nDisplayed == stateActivePushed && !IsToggle()) {
    const uint32_t now = Now();
    // Before the next time by more than the delay, the clock went back (or
    // forward past the signed range): counted again from now, not waited
    // out for days.
    if (int64_t(int32_t(now - m_nNextRepeat)) < -int64_t(m_nRepeatDelay)) m_nNextRepeat = now;
    // The signed difference stays right when the 32-bit tick count wraps. The first repeat comes
    // after delay plus interval: pressed at 0 with 500 and 100, m_nNextRepeat is 500 and the click
    // falls at 600.
    if (int32_t(now - m_nNextRepeat) >= m_nRepeatInterval) {
      m_nNextRepeat += uint32_t(m_nRepeatInterval);
      // Still a whole interval behind (the clock jumped forward or the
      // ticks stalled): no burst of make-up clicks, one per interval from
      // now on.
      if (int32_t(now - m_nNextRepeat) >= m_nRepeatInterval) m_nNextRepeat = now;
      if (!Click(0)) return false;
    }
  }
  ESpriteInterface::OnTimerMessage(id);
  return false;
}

bool EButtonSprite::OnWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!IsKeyInputEnabled() || !IsEnabled())
    return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
  const uint32_t key = uint32_t(wParam);
  ESpriteInterface* parent = ParentInterface();
  if (message == platform::WM_KEYDOWN) {
    if (key == platform::VK_SPACE) {
      if (m_nType == ZGL_BUTTON_RADIO) {
        // A radio button clicks on key down; key up then only moves it to pushed.
        if (ApplyState(stateActivePushed)) Click(0);
      } else {
        if (m_nType != ZGL_BUTTON_CHECK) m_nNextRepeat = Now() + uint32_t(m_nRepeatDelay);
        ApplyState(stateActivePushed);
      }
      return true;
    }
    if (m_nType == ZGL_BUTTON_RADIO && parent) {
      const bool back = key == platform::VK_LEFT || key == platform::VK_UP;
      const bool forward = key == platform::VK_RIGHT || key == platform::VK_DOWN;
      if (back || forward) {
        // Passes over hidden and disabled siblings. The arrow key is consumed even if no sibling
        // can take the focus.
        for (ESpriteInterface* at = this; (at = parent->FindSiblingInGroup(at, forward)) != nullptr;) {
          if (at->IsVisible() && at->IsEnabled()) {
            parent->SetFocusChild(at);
            break;
          }
        }
        return true;
      }
    }
  } else if (message == platform::WM_KEYUP && key == platform::VK_SPACE) {
    bool alive = true;
    if (m_nType == ZGL_BUTTON_CHECK) {
      // Plain states suffice, as ApplyState adds the focus look when the button has the focus. The
      // && keeps Click from running on a deleted button.
      alive = ApplyState(m_bChecked ? stateNormal : statePushed) && Click(0);
    } else if (m_nType == ZGL_BUTTON_RADIO) {
      alive = ApplyState(statePushed);
    } else if (m_nDisplayed != stateNormal) {
      // As in Release, returning to the requested state is then not notified as a change.
      m_nDisplayed = m_nRequested;
      alive = ApplyState(m_nRequested) && Click(0);
    }
    if (alive) TakeKeyFocus();
    return true;
  }
  return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
}

// Without a parameter attribute, status notifications carry 1 and right clicks 2, distinct from
// the 0 of a left click. A push_repeat element needs a positive interval to have an effect.
void EButtonSprite::ReadInterfaceDescription(const EDescription* element) {
  if (!element) return;
  if (const EDescription* e = zglFindElement(element, u"status_reflection")) ReadStatusReflection(e);
  if (const EDescription* e = zglFindElement(element, u"status_notification"))
    SetStatusNotification(zglAttrInteger(e, u"parameter", 1));
  if (const EDescription* e = zglFindElement(element, u"right_click")) SetRightClick(zglAttrInteger(e, u"parameter", 2));
  if (const EDescription* e = zglFindElement(element, u"push_repeat"))
    SetPushRepeat(zglAttrInteger(e, u"before_repeat", 0), zglAttrInteger(e, u"interval", 0));
  EStaticTextSprite::ReadInterfaceDescription(element);
}

void EButtonSprite::OnSetFocus() {
  // Set before the state is applied, because ApplyState reads it to choose the focus look.
  m_bFocused = true;
  SetButtonState(m_nRequested);
}

void EButtonSprite::OnKillFocus() {
  m_bFocused = false;
  // Goes back to a state without bit 0, so the next mouse move counts as a fresh entry.
  SetButtonState(m_bChecked ? statePushed : stateNormal);
}

// ---- The interface's check operations ---------------------------------------

int32_t ESpriteInterface::GetControlCheck(const char16_t* name, bool& out) {
  EButtonSprite* button = EButtonSprite::From(FindSpriteByName(name));
  // On failure the result is 1 and out keeps its value.
  if (!button || (button->GetType() != ZGL_BUTTON_CHECK && button->GetType() != ZGL_BUTTON_RADIO)) return 1;
  out = button->IsChecked();
  return 0;
}

int32_t ESpriteInterface::SetControlCheck(const char16_t* name, bool check) {
  EButtonSprite* button = EButtonSprite::From(FindSpriteByName(name));
  if (!button || (button->GetType() != ZGL_BUTTON_CHECK && button->GetType() != ZGL_BUTTON_RADIO)) return 1;
  button->SetCheck(check);
  return 0;
}

int32_t ESpriteInterface::CheckButton(const char16_t* name, bool check) {
  EButtonSprite* button = EButtonSprite::From(FindSpriteByName(name));
  if (!button) return 1;
  // For a button that is not a toggle SetCheck does nothing and the result is still 0, where
  // SetControlCheck returns 1.
  button->SetCheck(check);
  return 0;
}
