/*
 * Implements a push, check or radio button as a sprite that has an image, a text and a background
 * colour for each status. Input handlers record press, pointer and focus state and call
 * UpdateButtonStatus, which derives the status, shows the closest image the style provides and
 * notifies listener and parent. Completed clicks, key presses and repeat ticks go through
 * OnPushed, which changes the check state before the listener or parent hears of the push. Style
 * and text changes end in RenderStatusTexts, which rebuilds the text images. Listener calls are
 * made under the sprite's lock.
 */
#include "common/mirelglx/sprite/mgl_sprite_button.h"

#include <algorithm>
#include <cmath>

#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelglx/sprite/mgl_sprite_button_listeners.h"
#include "system/s_xml_document.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteButton, "MirelGL::MGLSpriteButton")

const char16_t* const MGLSpriteButton::kStatusNames[statusCount] = {
    u"normal", u"focus", u"pushed", u"pushed_focus", u"active", u"active_pushed", u"disabled", u"push_disabled",
};

namespace {

constexpr int64_t kDetachTimeout = 100;
// Selects the part of the event flags kept in m_nPointer, so that a leave or button-up from a
// different pointer can be told apart and ignored.
constexpr uint32_t kPointerMask = 0xFFFF;

// The pixel test in mask mode: inside the image, and opaque enough where
// the image has alpha.
bool MaskHit(MGLImageObject* image, double x, double y) {
  // Truncation goes toward zero, so -0.5 becomes -0.0, passes the test below and counts as column
  // 0; -1.0 fails.
  const double fi = std::trunc(x), fj = std::trunc(y);
  // Written as negated comparisons so that NaN is rejected too, before the casts to integer below.
  if (!(fi >= 0.0) || !(fj >= 0.0)) return false;
  MGLImageInfo info;
  if (image->GetImageInfo(&info) != 0) return false;
  if (fi >= info.width || fj >= info.height) return false;
  // Without 32-bit pixels that carry alpha there is nothing to test, so every point inside the
  // image hits.
  if (!((info.format & formatFlagAlpha) && info.depth == 32)) return true;
  const MGLImageRect pixel(static_cast<int32_t>(fi), static_cast<int32_t>(fj), 1, 1);
  MGLImageInfo locked;
  // Locks just the one pixel under the point. Its fourth byte is the alpha: 128 hits, 127 does
  // not. If the lock fails, the point counts as a hit.
  auto* bytes = static_cast<const uint8_t*>(image->LockBuffer(&locked, MGLImageObject::lockRead, &pixel));
  if (!bytes) return true;
  const bool hit = bytes[3] >= 0x80;
  image->UnlockBuffer(MGLImageObject::lockRead);
  return hit;
}

// Here w and h hold the right and bottom edges, not sizes: (0, 0, 9, 9) and (5, 5, 19, 7) give (0,
// 0, 19, 9).
MGLImageRect UnionRect(const MGLImageRect& a, const MGLImageRect& b) {
  return MGLImageRect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.w, b.w), std::max(a.h, b.h));
}

}  // namespace

MGLSpriteButton::MGLSpriteButton() {
  for (MSystem::SString& prohibition : m_prohibitions) prohibition = g_mglDefaultProhibition;
  ModifyUIFlag(uiFlagCanFocus, 0);
}

MGLSpriteButton::~MGLSpriteButton() {
  DetachSyncTimeout(kDetachTimeout);
  // Passing null deletes a listener the button owns and merely forgets one it does not own.
  SetOwnedListener(nullptr, false);
  ClearTextImages();
}

const char* MGLSpriteButton::GetScriptBaseName() { return "ButtonSprite"; }

// ---- Style ----

void MGLSpriteButton::RepointFaces() {
  // The style holds raw pointers into m_faces and m_prohibitions. This has to run after m_style is
  // copied or those strings are reassigned, or the pointers would still lead to the text of the
  // caller or of another button.
  for (int i = 0; i < statusCount; ++i) {
    const bool own = (m_style.maskStatus & (1u << i)) != 0;
    m_style.textStyle[i].font.strFace = own ? m_faces[i].GetString() : nullptr;
    // The default text stays the shared one (callers compare with it).
    const bool shared = !own || m_prohibitions[i] == g_mglDefaultProhibition;
    m_style.textStyle[i].context.strProhibition = shared ? g_mglDefaultProhibition : m_prohibitions[i].GetString();
  }
}

void MGLSpriteButton::SetButtonStyle(const ButtonStyle& style) {
  {
    SyncLock lock(this);
    // The copied font and prohibition pointers still belong to the caller until RepointFaces
    // replaces them below.
    m_style = style;
    m_refHitMask.ReleaseReference();
    if (style.imgMask.pImage) {
      // The mask is a clipped view of the image, owned through a holder.
      MGLImageObject* view = style.imgMask.pImage->NewReference(style.imgMask.pRect, 0, 0);
      if (view) m_refHitMask.SetReference(new MSystem::SSmartObject(view));
    }
    // Statuses outside maskStatus drop what an earlier style gave them, so nothing old is left to
    // show.
    for (int i = 0; i < statusCount; ++i) {
      if (style.maskStatus & (1u << i)) {
        m_refImages[i] = style.imgButton[i].pImage;
        const char16_t* face = style.textStyle[i].font.strFace;
        m_faces[i] = face ? face : u"";
        // The caller's text holders go after the call: copied as the faces.
        const char16_t* prohibition = style.textStyle[i].context.strProhibition;
        m_prohibitions[i] = prohibition ? prohibition : g_mglDefaultProhibition;
      } else {
        m_refImages[i].ReleaseReference();
        m_faces[i] = u"";
        m_prohibitions[i] = g_mglDefaultProhibition;
      }
    }
    RepointFaces();
    // The chosen index may be the same as before while its image is new. The invalid value makes
    // ShowStatusImage attach it anyway.
    m_nShown = statusInvalid;
  }
  RenderStatusTexts();
}

void MGLSpriteButton::SetButtonSize(const MGLSize& size) {
  SyncLock lock(this);
  // Posted once with the old size and once with the new one, so that a shrinking button also
  // reports the area it gives up.
  PostUpdateSelf();
  m_size = size;
  PostUpdateSelf();
}

// The arrays are indexed by status and read only where mask has the bit: mask 0x5 reads entries 0
// and 2. A null array leaves the style's defaults in place.
int32_t MGLSpriteButton::CreateSimpleButton(MGLImageObject* const* images, bool hitRect, MGLImageObject* hitMask,
                                            const MGLSize& size, const MGLSpriteText::TextParameter& textStyle,
                                            const uint32_t* textColors, const uint32_t* backColors, uint32_t mask,
                                            int32_t type) {
  ButtonStyle style;
  style.typeButton = type;
  style.flagHitRect = hitRect;
  style.maskStatus = mask;
  style.imgMask.pImage = hitMask;
  for (int i = 0; i < statusCount; ++i) {
    if (!(mask & (1u << i))) continue;
    if (images) style.imgButton[i].pImage = images[i];
    style.textStyle[i] = textStyle;
    if (textColors) style.textStyle[i].decoration.rgbaBody = textColors[i];
    if (backColors) style.rgbaBackColor[i] = backColors[i];
  }
  SetButtonSize(size);
  SetButtonStyle(style);
  return 0;
}

int32_t MGLSpriteButton::CreateSimpleImageButton(MGLImageObject* const* images, bool hitRect,
                                                 MGLImageObject* hitMask, uint32_t mask, int32_t type) {
  return CreateSimpleButton(images, hitRect, hitMask, MGLSize(), MGLSpriteText::TextParameter(), nullptr, nullptr,
                            mask, type);
}

// The hit test is by rectangle, because there is no button image whose pixels could be tested.
int32_t MGLSpriteButton::CreateSimpleTextButton(const MGLSpriteText::TextParameter& textStyle, const MGLSize& size,
                                                const uint32_t* textColors, const uint32_t* backColors,
                                                uint32_t mask, int32_t type) {
  return CreateSimpleButton(nullptr, true, nullptr, size, textStyle, textColors, backColors, mask, type);
}

int32_t MGLSpriteButton::CreateSimpleRectButton(const MGLSize& size, const uint32_t* backColors, uint32_t mask,
                                                int32_t type) {
  return CreateSimpleButton(nullptr, true, nullptr, size, MGLSpriteText::TextParameter(), nullptr, backColors, mask,
                            type);
}

// Changes only what the element states; a missing tag leaves its part of the style as the caller
// set it, so defaults can be filled in first.
void MGLSpriteButton::ReadButtonStyle(MGLSkinManager* skin, ButtonStyle* style, MSystem::SString faces[statusCount],
                                      MSystem::SXMLDocument* element) {
  using MSystem::SXMLDocument;
  if (!style || !element) return;
  if (SXMLDocument* arrange = element->GetChildTag(SXMLDocument::tagElement, u"arrange")) {
    static const char16_t* const kTypes[] = {u"button", u"check", u"radio"};
    if (MSystem::SString* type = arrange->GetAttribute(u"type"))
      for (int32_t t = 0; t < 3; ++t)
        if (*type == kTypes[t]) style->typeButton = t;
  }
  if (SXMLDocument* mask = element->GetChildTag(SXMLDocument::tagElement, u"mask")) {
    MSystem::SString* image = mask->GetAttribute(u"image");
    if (image && !image->IsEmpty() && skin) skin->ParseImageReference(style->imgMask, image->GetString());
    // Once the attribute is present, any text other than "true" selects the pixel test.
    if (MSystem::SString* rect = mask->GetAttribute(u"rect")) style->flagHitRect = *rect == u"true";
  }
  for (int i = 0; i < statusCount; ++i) {
    SXMLDocument* e = element->GetChildTag(SXMLDocument::tagElement, kStatusNames[i]);
    if (!e) continue;
    if (MSystem::SString* image = e->GetAttribute(u"image"))
      if (skin) skin->ParseImageReference(style->imgButton[i], image->GetString());
    style->rgbaBackColor[i] = static_cast<uint32_t>(e->GetAttrLiteralInteger(u"color", style->rgbaBackColor[i]));
    // The tag being there is enough to turn the status on, even without an image.
    style->maskStatus |= 1u << i;
    MGLSpriteText::ReadTextParameter(&style->textStyle[i], &faces[i], e);
  }
}

// ---- Text ----

bool MGLSpriteButton::GetText(MSystem::SString* text) {
  SyncLock lock(this);
  if (text) *text = m_strText;
  return true;
}

void MGLSpriteButton::SetText(const char16_t* text) {
  {
    SyncLock lock(this);
    m_strText = text ? text : u"";
  }
  // Called after the block so that this method's own lock is not held while text is drawn.
  RenderStatusTexts();
}

void MGLSpriteButton::SetTextFont(const char16_t* face, int32_t size) {
  {
    SyncLock lock(this);
    // Covers all statuses, including those outside maskStatus. Size 0 keeps each status's own
    // size, and a null face clears the name.
    for (int i = 0; i < statusCount; ++i) {
      m_faces[i] = face ? face : u"";
      m_style.textStyle[i].font.strFace = face ? m_faces[i].GetString() : nullptr;
      if (size != 0) m_style.textStyle[i].font.nSize = size;
    }
  }
  RenderStatusTexts();
}

void MGLSpriteButton::ClearTextImages() {
  for (auto& image : m_pTextImages) {
    delete image;
    image = nullptr;
  }
}

// Copies the text and style under the lock, draws with this method's lock released, and takes it
// again to store each finished image.
void MGLSpriteButton::RenderStatusTexts() {
  MSystem::SString text;
  ButtonStyle style;
  {
    SyncLock lock(this);
    PostUpdateSelf();
    // Old images go first, so an empty text, or a status whose text cannot be rendered, ends up
    // with none.
    ClearTextImages();
    text = m_strText;
    style = m_style;
  }
  if (!text.IsEmpty()) {
    for (int i = 0; i < statusCount; ++i) {
      if (!(style.maskStatus & (1u << i))) continue;
      MGLPoint origin;
      MGLImage* image = MGLSpriteText::RenderTextImage(&origin, style.textStyle[i], text.GetString());
      if (!image) continue;
      SyncLock lock(this);
      // The lock was released while drawing, so another call may have stored an image here in the
      // meantime.
      delete m_pTextImages[i];
      m_pTextImages[i] = image;
      m_ptText[i] = origin;
    }
  }
  ShowStatusImage();
}

MGLImage* MGLSpriteButton::GetTextImage(int32_t status) const {
  return status >= 0 && status < statusCount ? m_pTextImages[status] : nullptr;
}

MGLPoint MGLSpriteButton::GetTextOffset(int32_t status) const {
  return status >= 0 && status < statusCount ? m_ptText[status] : MGLPoint();
}

// ---- Listener, sounds, options ----

void MGLSpriteButton::SetOwnedListener(MGLSpriteButtonListener* listener, bool owned) {
  // The old listener is remembered here and deleted after the global lock is released, so its
  // destructor does not run under that lock. Setting the same listener again only changes who owns
  // it.
  MGLSpriteButtonListener* old = nullptr;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    if (m_bOwnedListener && m_pListener != listener) old = m_pListener;
    m_pListener = listener;
    m_bOwnedListener = owned && listener;
  }
  delete old;
}

// The caller keeps ownership and must detach the listener before deleting it.
void MGLSpriteButton::AttachButtonListener(MGLSpriteButtonListener* listener) {
  SyncLock lock(this);
  SetOwnedListener(listener, false);
}

void MGLSpriteButton::AttachOwnedListener(MGLSpriteButtonListener* listener) {
  SyncLock lock(this);
  SetOwnedListener(listener, true);
}

void MGLSpriteButton::AttachSoundEffect(MGLAudioPlayerInterface* focus, MGLAudioPlayerInterface* pushed) {
  m_refFocusSound = focus;
  m_refPushedSound = pushed;
}

void MGLSpriteButton::SetButtonRepeat(bool enabled, uint32_t msecBefore, uint32_t msecInterval) {
  m_repeat.enabled = enabled;
  m_repeat.before = msecBefore;
  m_repeat.interval = msecInterval;
}

void MGLSpriteButton::SetRightClickNotify(bool enabled, uint64_t param) {
  m_bRightClick = enabled;
  m_nRightClickParam = param;
}

void MGLSpriteButton::SetStatusNotification(bool enabled, uint64_t param) {
  m_bNotify = enabled;
  m_nNotifyParam = param;
}

void MGLSpriteButton::EnableDrag(bool enabled, int32_t threshold) {
  m_bDragEnabled = enabled;
  m_nDragThreshold = threshold;
}

void MGLSpriteButton::PlaySound(MGLAudioPlayerInterface* player) {
  if (player) player->Play(0);
}

void MGLSpriteButton::PostToParent(uint64_t param, uint64_t code, bool overwritable) {
  // A button without an ID cannot be named in a command, so it posts nothing; the same goes for
  // one without a parent.
  if (GetID().IsEmpty()) return;
  if (MGLSprite* parent = GetParent()) parent->OnCommand(GetID().GetString(), param, code, 0, overwritable);
}

// ---- Status ----

int32_t MGLSpriteButton::ComputeButtonStatus(int32_t s) {
  // Being disabled overrides focus, check and press alike.
  if (!IsEnabled()) return m_bChecked ? statusPushDisabled : statusDisabled;
  // The value passed in may be a disabled status stored before the button was enabled again. It is
  // turned back into a plain one first, and the current flags are applied to that.
  if (s == statusDisabled) s = statusNormal;
  if (s == statusPushDisabled) s = statusPushed;
  if (m_bFocusCue && (GetUIFlag() & uiFlagKeyFocus)) {
    if (s == statusNormal) s = statusFocus;
    else if (s == statusPushed) s = statusPushedFocus;
  }
  // The pushed statuses stand for the checked state here. Example: a checked button with the focus
  // cue and key focus goes from normal to focus above and to pushed_focus here.
  if (m_bChecked) {
    if (s == statusNormal) s = statusPushed;
    else if (s == statusFocus) s = statusPushedFocus;
    else if (s == statusActive) s = statusPushedActive;
  } else {
    if (s == statusPushed) s = statusNormal;
    else if (s == statusPushedFocus) s = statusFocus;
    else if (s == statusPushedActive) s = statusActive;
  }
  // Applied last, so a press shows over the focus statuses: focus becomes active and pushed_focus
  // becomes active_pushed.
  if (m_bPressed) s = (s == statusPushed || s == statusPushedFocus) ? statusPushedActive : statusActive;
  return s;
}

void MGLSpriteButton::UpdateButtonStatus(int32_t status) {
  const int32_t s = ComputeButtonStatus(status);
  // Mouse moves call this repeatedly; returning here keeps the listener and parent from being told
  // when nothing changed.
  if (s == m_nStatus) return;
  // Stored before the calls below, so a listener that asks for the status sees the new one.
  m_nStatus = s;
  ShowStatusImage();
  SyncLock lock(this);
  if (m_pListener) m_pListener->OnChangedButtonStatus(this);
  // Posted as overwritable, unlike a push, because only the latest status matters.
  if (m_bNotify) PostToParent(m_nNotifyParam, static_cast<uint64_t>(s), true);
}

// Walks to ever plainer statuses until one is in mask. Example: with only normal and focus given,
// active_pushed goes to pushed_focus, pushed and then focus. Normal ends the walk even if its own
// bit is missing.
int32_t MGLSpriteButton::SelectStatusImage(uint32_t mask, int32_t s) {
  auto has = [mask](int32_t i) { return (mask & (1u << i)) != 0; };
  if (s < 0 || s >= statusCount) return statusNormal;
  while (s != statusNormal && !has(s)) {
    switch (s) {
      case statusPushDisabled:
        if (has(statusDisabled)) return statusDisabled;
        s = statusPushed;
        break;
      case statusDisabled:
        return statusNormal;
      case statusPushedActive:
        if (has(statusActive)) return statusActive;
        s = statusPushedFocus;
        break;
      case statusActive:
        // The two active statuses stand in for each other before either falls back to a focus or
        // pushed one.
        if (has(statusPushedActive)) return statusPushedActive;
        s = statusPushedFocus;
        break;
      case statusPushedFocus:
        s = statusPushed;
        break;
      case statusPushed:
        s = statusFocus;
        break;
      default:  // statusFocus
        // Coming down from pushed, that bit is known to be missing, so the result is normal. Only
        // a walk that starts at focus can return pushed here.
        return has(statusPushed) ? statusPushed : statusNormal;
    }
  }
  return s;
}

void MGLSpriteButton::ShowStatusImage() {
  SyncLock lock(this);
  const int32_t index = SelectStatusImage(m_style.maskStatus, m_nStatus);
  // Attaching again would restart an animated image, so nothing happens while the chosen image
  // stays the same.
  if (index == m_nShown) return;
  m_nShown = index;
  // Through the reference: an image that died since shows as none.
  AttachAnimation(m_refImages[index].Get(), m_style.imgButton[index].pRect);
  PostUpdateSelf();
}

void MGLSpriteButton::SetEnable(bool on) {
  MGLSprite::SetEnable(on);
  // Passing the current status is enough: ComputeButtonStatus moves it into or out of the disabled
  // ones.
  UpdateButtonStatus(m_nStatus);
}

bool MGLSpriteButton::IsButtonChecked() { return m_bChecked; }
bool MGLSpriteButton::IsButtonPressed() { return m_bPressed; }

void MGLSpriteButton::CheckButton(bool check) {
  SyncLock lock(this);
  m_bChecked = check;
  UpdateButtonStatus(m_nStatus);
  // Unchecking returns here, so the CheckButton(false) calls below do not spread further through
  // the group.
  if (!check || m_style.typeButton != typeRadio) return;
  MGLSprite* parent = GetParent();
  if (!parent) return;
  const int32_t i = parent->IndexOfChild(this);
  if (i < 0) return;
  auto continued = [](MGLSprite* s) { return s && (s->GetUIFlag() & uiFlagGroupContinued); };
  // The group runs from the nearest preceding sprite without the
  // continuation flag to the sprite before the next one without it.
  int32_t first = i;
  while (first > 0 && continued(parent->GetChildAt(static_cast<uint32_t>(first)))) --first;
  // Example: in a row A, B, C, D where B and C have the flag, checking C finds A as first and C as
  // last, so A and B are unchecked and D is left alone.
  int32_t last = i;
  const int32_t count = static_cast<int32_t>(parent->GetChildCount());
  while (last + 1 < count && continued(parent->GetChildAt(static_cast<uint32_t>(last + 1)))) ++last;
  for (int32_t k = first; k <= last; ++k) {
    if (k == i) continue;
    if (MGLSprite* other = parent->GetChildAt(static_cast<uint32_t>(k))) other->CheckButton(false);
  }
}

void MGLSpriteButton::OnPushed(bool repeat) {
  SyncLock lock(this);
  PlaySound(m_refPushedSound.Get());
  // The check state changes before the listener is called, so the listener sees the new state. A
  // radio button can only be turned on by a push.
  if (m_style.typeButton == typeCheck) CheckButton(!m_bChecked);
  else if (m_style.typeButton == typeRadio) CheckButton(true);
  // A listener that returns true has handled the push, and the parent gets no command.
  if (m_pListener && m_pListener->OnButtonPushed(this, repeat)) return;
  PostToParent(0, 0, false);
}

// For presses made by code. The push is reported when the state goes down, not on release as with
// the mouse, and repeating the same state does nothing.
void MGLSpriteButton::SetButtonPushed(bool pushed) {
  if (pushed == m_bPressed) return;
  m_bPressed = pushed;
  if (pushed) OnPushed(false);
  UpdateButtonStatus(pushed ? statusFocus : statusNormal);
}

// ---- Painting and geometry ----

void MGLSpriteButton::DrawSpriteImage(MGLPaintContextInterface* context, const MGLPaintParam& param,
                                      MGLImageObject* image) {
  if (!context) return;
  SyncLock lock(this);
  const int32_t k = m_nShown;
  // The background is filled first, then the image and the text are drawn over it. The index is
  // tested first because m_nShown can be invalid after a style change.
  if (k >= 0 && m_size.w != 0 && m_size.h != 0 && m_style.rgbaBackColor[k] != 0) {
    int32_t x = param.ptPaint.x, y = param.ptPaint.y;
    // Fixed-point positions carry 16 fraction bits, while the rectangle gets whole pixels:
    // 0x58000, which is 5.5, becomes 5.
    if (param.nFlags & paintFixedPosition) {
      x >>= 16;
      y >>= 16;
    }
    context->FillRectangle(x, y, m_size.w, m_size.h, m_style.rgbaBackColor[k], param.zOrder, param.nFlags);
  }
  MGLSprite::DrawSpriteImage(context, param, image);
  if (k >= 0 && m_pTextImages[k]) {
    MGLPaintParam moved = param;
    const int32_t shift = (param.nFlags & paintFixedPosition) ? 16 : 0;
    // The text offset is in pixels and is raised to the position's scale: 3 becomes 196608. The
    // shift is done unsigned so that it is also defined for negative offsets.
    moved.ptPaint.x += static_cast<int32_t>(static_cast<uint32_t>(m_ptText[k].x) << shift);
    moved.ptPaint.y += static_cast<int32_t>(static_cast<uint32_t>(m_ptText[k].y) << shift);
    context->DrawImage(moved, m_pTextImages[k], nullptr);
  }
}

bool MGLSpriteButton::GetRectangle(MGLImageRect* rect) {
  SyncLock lock(this);
  MGLImageRect result;
  bool any = MGLSprite::GetRectangle(&result);
  // Takes a rectangle given by its edges, right and bottom included, which is why the callers pass
  // size minus 1. One that cannot be converted to global coordinates is left out.
  auto add = [&](MGLImageRect local) {
    if (!LocalToGlobalRect(&local)) return;
    result = any ? UnionRect(result, local) : local;
    any = true;
  };
  const int32_t k = m_nShown;
  if (k >= 0 && m_pTextImages[k]) {
    const MGLSize size = m_pTextImages[k]->GetImageSize();
    if (size.w > 0 && size.h > 0)
      add(MGLImageRect(m_ptText[k].x, m_ptText[k].y, m_ptText[k].x + size.w - 1, m_ptText[k].y + size.h - 1));
  }
  // A negative size (a script's) covers nothing, and INT_MIN - 1 would overflow.
  if (m_size.w > 0 && m_size.h > 0) add(MGLImageRect(0, 0, m_size.w - 1, m_size.h - 1));
  if (any && rect) *rect = result;
  // False means that nothing covers any area; rect is then left untouched.
  return any;
}

bool MGLSpriteButton::IsHitSprite(double x, double y) {
  SyncLock lock(this);
  MGLImageObject* mask = m_refHitMask.Get();
  // A hit mask replaces the visible image in both kinds of test below.
  MGLImageObject* image = mask ? mask : GetAttachedImage();
  if (m_style.flagHitRect) {
    MGLSize size = m_size;
    // A button without a size of its own uses the size of the mask or image.
    if (size.w == 0 || size.h == 0) size = image ? image->GetImageSize() : MGLSize();
    if (size.w > 0 && size.h > 0 && x >= 0 && x < size.w && y >= 0 && y < size.h) return true;
  } else if (image && MaskHit(image, x, y)) {
    return true;
  }
  // A miss above can still hit the text, which is tested as a whole rectangle, not by its pixels.
  const int32_t k = m_nShown;
  if (k < 0 || !m_pTextImages[k]) return false;
  const MGLSize size = m_pTextImages[k]->GetImageSize();
  if (size.w <= 0 || size.h <= 0) return false;
  const MGLPoint& o = m_ptText[k];
  // The sum is made in double so that a large offset plus the size cannot overflow an integer.
  return x >= o.x && x < double(o.x) + size.w && y >= o.y && y < double(o.y) + size.h;
}

// ---- Input ----

bool MGLSpriteButton::OnMouseMove(double x, double y, uint64_t flags) {
  if (IsEnabled()) {
    // Tested before UpdateButtonStatus below changes the status, so the sound marks the entry and
    // does not repeat on later moves.
    if (m_nStatus == statusNormal || m_nStatus == statusPushed) PlaySound(m_refFocusSound.Get());
    if (m_bDragEnabled && m_bPressed && !m_bDragging) {
      const double dx = x - m_xPress, dy = y - m_yPress;
      // Measured in a straight line from the press: from (10, 10) to (13, 14) is 5, which starts a
      // drag at a threshold of 5 or less.
      if (std::sqrt(dx * dx + dy * dy) >= m_nDragThreshold) {
        m_bDragging = true;
        // A drag ends the press, so the later button-up does not count as a push.
        m_bPressed = false;
        // Under the lock, as every listener call: a listener detaches
        // itself under it before it goes.
        SyncLock lock(this);
        if (m_pListener)
          m_pListener->OnBeginDrag(this, static_cast<int32_t>(m_xPress), static_cast<int32_t>(m_yPress));
      }
    }
    m_nPointer = static_cast<uint32_t>(flags & kPointerMask);
    UpdateButtonStatus(statusFocus);
  }
  return MGLSprite::OnMouseMove(x, y, flags);
}

void MGLSpriteButton::OnMouseLeave(uint64_t flags) {
  // Leaving cancels the press without a push, but only for the pointer last seen by the button.
  if (static_cast<uint32_t>(flags & kPointerMask) == m_nPointer) {
    m_bPressed = false;
    m_bFocusCue = false;
    m_bDragging = false;
    UpdateButtonStatus(statusNormal);
  }
  MGLSprite::OnMouseLeave(flags);
}

bool MGLSpriteButton::OnLButtonDown(double x, double y, uint64_t flags) {
  // Focus is requested before the enabled test, so a disabled button that can take focus asks for
  // it too.
  if (GetUIFlag() & uiFlagCanFocus) SetKeyFocus();
  if (!IsEnabled()) return false;
  m_bPressed = true;
  m_nPointer = static_cast<uint32_t>(flags & kPointerMask);
  // Starts the wait for the first repeat anew; UpdateFrame counts on from here while the button is
  // held.
  m_repeat.count = 0;
  m_repeat.elapsed = 0;
  UpdateButtonStatus(statusFocus);
  m_xPress = x;
  m_yPress = y;
  return true;
}

bool MGLSpriteButton::OnLButtonUp(double, double, uint64_t flags) {
  if (static_cast<uint32_t>(flags & kPointerMask) == m_nPointer) {
    m_bDragging = false;
    if (m_bPressed) {
      // Cleared before OnPushed, whose check change already updates the status and would otherwise
      // still show a pressed button.
      m_bPressed = false;
      OnPushed(false);
      UpdateButtonStatus(statusFocus);
    }
  }
  return true;
}

bool MGLSpriteButton::OnRButtonDown(double, double, uint64_t) {
  // Tests what PostToParent needs as well, so the event is reported as handled only when a command
  // can be posted.
  if (!m_bRightClick || GetID().IsEmpty() || !GetParent()) return false;
  PostToParent(m_nRightClickParam, 0, false);
  return true;
}

bool MGLSpriteButton::OnRButtonUp(double, double, uint64_t) { return false; }

bool MGLSpriteButton::OnKeyDown(uint64_t vkey, uint64_t flags) {
  if ((vkey == kKeySpace || vkey == kKeyEnter) && (flags & kKeyModifiers) == 0) {
    m_bPressed = true;
    m_bFocusCue = true;
    m_repeat.count = 0;
    // A negative value makes UpdateFrame skip the repeat, so a press made by key gives one push,
    // on release.
    m_repeat.elapsed = -1;
    UpdateButtonStatus(statusFocus);
    return true;
  }
  return MGLSprite::OnKeyDown(vkey, flags);
}

bool MGLSpriteButton::OnKeyUp(uint64_t vkey, uint64_t flags) {
  if ((vkey == kKeySpace || vkey == kKeyEnter) && (flags & kKeyModifiers) == 0) {
    if (m_bPressed) {
      m_bPressed = false;
      OnPushed(false);
      UpdateButtonStatus(statusFocus);
    }
    // The key is consumed even when no press is open, for example after the pointer left and
    // cancelled it.
    return true;
  }
  return MGLSprite::OnKeyUp(vkey, flags);
}

void MGLSpriteButton::OnSetKeyFocus() {
  m_bFocusCue = true;
  UpdateButtonStatus(statusFocus);
}

void MGLSpriteButton::OnKillKeyFocus() {
  MGLSprite::OnKillKeyFocus();
  m_bFocusCue = false;
  // While a press is still held, its look stays until the release or leave that ends it.
  if (!m_bPressed) UpdateButtonStatus(statusNormal);
}

void MGLSpriteButton::UpdateFrame(uint32_t msecElapsed) {
  MGLSprite::UpdateFrame(msecElapsed);
  if (!m_repeat.enabled || !m_bPressed || m_repeat.elapsed < 0) return;
  m_repeat.elapsed += msecElapsed;
  // Example: with 500 before, 100 interval and 60 ms ticks, the first repeat comes at 540 with 40
  // left over, and the next tick reaches 100 and repeats again.
  const uint32_t threshold = m_repeat.count == 0 ? m_repeat.before : m_repeat.interval;
  if (m_repeat.elapsed >= static_cast<int64_t>(threshold)) {
    // Keeps the excess so that the rate holds on average. At most one push is made per call; a
    // long frame is caught up in the following ones.
    m_repeat.elapsed -= threshold;
    ++m_repeat.count;
    OnPushed(true);
  }
}

// ---- Commands ----

int32_t MGLSpriteButton::InvokeCommand(MSystem::SXMLDocument* element) {
  if (!element) return MGLSprite::InvokeCommand(element);
  const MSystem::SString& tag = element->GetTagName();
  if (tag == u"right_click") {
    m_bRightClick = true;
    // The current value is the default, so a command without the attribute keeps the earlier
    // parameter.
    m_nRightClickParam = static_cast<uint64_t>(element->GetAttrLiteralInteger(u"parameter", m_nRightClickParam));
    return 0;
  }
  if (tag == u"push_repeat") {
    m_repeat.enabled = true;
    m_repeat.before = static_cast<uint32_t>(element->GetAttrLiteralInteger(u"before_repeat", m_repeat.before));
    m_repeat.interval = static_cast<uint32_t>(element->GetAttrLiteralInteger(u"interval", m_repeat.interval));
    return 0;
  }
  if (tag == u"status_notification") {
    m_bNotify = true;
    m_nNotifyParam = static_cast<uint64_t>(element->GetAttrLiteralInteger(u"parameter", m_nNotifyParam));
    return 0;
  }
  if (tag == u"status_reflection") {
    auto* listener = new MGLSpriteButtonStatusReflectionListener;
    // Only a listener whose Setup succeeds replaces the current one. If it fails, the new object
    // is deleted and the command still returns 0.
    if (listener->Setup(this, element) == 0) AttachOwnedListener(listener);
    else delete listener;
    return 0;
  }
  if (tag == u"scroll") {
    auto* listener = new MGLSpriteScrollButtonListener;
    if (listener->Setup(this, element) == 0) AttachOwnedListener(listener);
    else delete listener;
    return 0;
  }
  if (tag == u"drag") {
    // A missing attribute means on; any text other than "true" turns dragging off.
    MSystem::SString enable = element->GetAttrString(u"enable", u"true");
    m_bDragEnabled = enable == u"true";
    m_nDragThreshold = static_cast<int32_t>(element->GetAttrLiteralInteger(u"threshold", m_nDragThreshold));
    return 0;
  }
  return MGLSprite::InvokeCommand(element);
}

// ---- Copy ----

MGLObject* MGLSpriteButton::Duplicate() {
  auto* t = new MGLSpriteButton;
  if (!t) return nullptr;
  CopySpriteTo(t);
  SyncLock lock(this);
  // Copies pointers to this button's strings; RepointFaces below moves them to the copy's own,
  // once those are filled in.
  t->m_style = m_style;
  for (int i = 0; i < statusCount; ++i) {
    t->m_faces[i] = m_faces[i];
    t->m_prohibitions[i] = m_prohibitions[i];
    t->m_refImages[i] = m_refImages[i];
  }
  t->RepointFaces();
  t->m_refHitMask = m_refHitMask;
  t->m_strText = m_strText;
  t->m_refFocusSound = m_refFocusSound;
  t->m_refPushedSound = m_refPushedSound;
  t->m_size = m_size;
  t->m_bChecked = m_bChecked;
  t->m_nStatus = m_nStatus;
  t->m_nShown = m_nShown;
  t->m_repeat = m_repeat;
  // The repeat settings carry over but not the progress of a press. The listener is not copied
  // either, since an owned one would be deleted twice.
  t->m_repeat.count = 0;
  t->m_repeat.elapsed = 0;
  t->m_bRightClick = m_bRightClick;
  t->m_nRightClickParam = m_nRightClickParam;
  t->m_bNotify = m_bNotify;
  t->m_nNotifyParam = m_nNotifyParam;
  t->m_bDragEnabled = m_bDragEnabled;
  t->m_bDragging = m_bDragging;
  t->m_nDragThreshold = m_nDragThreshold;
  // Text images are drawn anew rather than shared, because each button deletes its own.
  t->RenderStatusTexts();
  return t;
}

}  // namespace MirelGL
