/*
 * Builds a scroll bar from a style and turns wheel, arrow, track and thumb input into a position.
 * CreateScrollBar makes the images and geometry first; SetBarRange then decides whether the bar
 * looks usable, and SetScrollPos turns a position into the thumb's place, the fill's length and
 * the target's position. Input handlers find a new position by PositionFromPoint or by a step,
 * pass it to SetScrollPos and then notify. A receiver may delete the bar, so a handler with work
 * left asks a deletion watch before it touches a member again.
 */
#include "legacy/widget/e_scroll_bar_sprite.h"

#include <algorithm>

#include "legacy/widget/zgl_description_attrs.h"
#include "legacy/widget/zgl_image_blit.h"
#include "legacy/widget/zgl_widget_messages.h"

ZGL_IMPLEMENT_WIDGET(EScrollBarSprite, ESpriteInterface)

namespace {
constexpr uint32_t kFormat = 0x4000001;
constexpr int32_t kRepeatDelay = 1000, kRepeatInterval = 200;
constexpr int32_t kDisabledState = 3;
constexpr const char16_t* kDefaultCursor = u"IDC_FOCUS";
constexpr const char16_t* kPrevName = u"ID_PREV";
constexpr const char16_t* kNextName = u"ID_NEXT";

// A style's sizes, offsets and margins may be any int: their sums in 64
// bits, kept at the int limits.
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Whether p lies in a part's image placed at `at` (the far edge in 64 bits).
bool Inside(const ZGL_IMAGE_INFO* image, const ZGL_POINT& at, const ZGL_POINT& p) {
  return image && p.x >= at.x && p.y >= at.y && int64_t(p.x) < int64_t(at.x) + image->width &&
         int64_t(p.y) < int64_t(at.y) + image->height;
}
}  // namespace

EScrollBarSprite::EScrollBarSprite() = default;

EScrollBarSprite::~EScrollBarSprite() {
  // A handler still on the stack may hold a watch; telling it first lets that handler return
  // without touching the dead bar.
  ZGLDeletionWatch::ObjectDeleted(m_pWatch);
  // The parts are members, not the server's to delete.
  RemoveAllSprites();
}

// Calls the base PostCommand directly, since the bar's own override is there to translate its
// arrows. The watch lives on the stack and can still be asked once the bar is gone; a caller given
// false must return without using a member.
bool EScrollBarSprite::Notify(int32_t param1, bool replace) {
  ZGLDeletionWatch watch(m_pWatch);
  ESpriteInterface::PostCommand(this, param1, m_nPosition, 0, replace);
  return watch.Alive();
}

int32_t EScrollBarSprite::ThumbSize() const {
  const ZGL_IMAGE_INFO* t = m_thumbImages[0].GetInfo();
  return t ? Along(t->width, t->height) : 0;
}

ZSLResult EScrollBarSprite::CreateScrollBar(const ZGL_SCROLL_BAR_STYLE* style) {
  if (!style) return ZSL_FAILURE;
  // A bar may be created again: the parts are listed anew below and must first leave the child
  // list.
  RemoveAllSprites();
  // The parts' images are made again below: none may show a released one,
  // also when the creation fails half way.
  m_track.AttachImage(nullptr);
  m_fill.AttachImage(nullptr);
  m_thumb.AttachImage(nullptr);
  if (!CreateImage(kFormat, std::max(style->width, 1), std::max(style->height, 1), 32, 0))
    return ZSLResultFromMessage(zgl_widget_messages::kStateBufferFailed);
  FillImage(0);
  m_bHorizontal = style->horizontal != 0;
  struct Button {
    EButtonSprite* sprite;
    const ZGL_BUTTON_STYLE* style;
    int32_t x, y;
    const char16_t* name;
  } buttons[2] = {{&m_prev, &style->up, style->upX, style->upY, kPrevName},
                  {&m_next, &style->down, style->downX, style->downY, kNextName}};
  int64_t buttonsAlong = 0;
  for (const Button& b : buttons) {
    if (b.style->type == ZGL_BUTTON_NONE) continue;
    const ZSLResult r = b.sprite->CreateButton(b.style);
    if (r != ZSL_SUCCESS) return r;
    b.sprite->SetPushRepeat(kRepeatDelay, kRepeatInterval);
    b.sprite->SetInterfaceFlags(b.sprite->GetInterfaceFlags() | ESPRITE_TIMER);
    // The bar needs the timer flag too: OnTimerMessage hands ticks down only when both the bar and
    // the child carry it.
    m_nInterfaceFlags |= ESPRITE_TIMER;
    b.sprite->SetSpritePosition(b.x, b.y);
    // PostCommand later tells the two arrows apart by this name.
    AddControl(b.name, b.sprite);
    b.sprite->Show(true);
    buttonsAlong += Along(b.style->width, b.style->height);
  }
  // The bar runs between the two buttons.
  const int32_t barLength = Saturate(std::max<int64_t>(1, Along(style->width, style->height) - buttonsAlong));
  for (int32_t s = 0; s < ZGL_SCROLL_STATE_COUNT; ++s) {
    // A state without its own column borrows that of state 0. With neither, the track stays blank
    // at the style's cross size, as step is then 0 and no tile is laid.
    const ZGL_IMAGE_INFO* column = style->columns[s] ? style->columns[s] : style->columns[0];
    const int32_t across = column ? Along(column->height, column->width) : Along(style->height, style->width);
    ZGL_IMAGE_INFO* track = m_trackImages[s].CreateImage(kFormat, m_bHorizontal ? barLength : std::max(across, 1),
                                                         m_bHorizontal ? std::max(across, 1) : barLength, 32, 0);
    if (!track) return ZSLResultFromMessage(zgl_widget_messages::kStateBufferFailed);
    m_trackImages[s].FillImage(0);
    const int32_t step = column ? Along(column->width, column->height) : 0;
    for (int32_t at = 0; step > 0 && at < barLength; at += step)
      zglBlitWholeImage(track, m_bHorizontal ? at : 0, m_bHorizontal ? 0 : at, column);
    // Unlike column and fill, the thumb is required: with none for this state or state 0 the
    // creation fails.
    const ZGL_IMAGE_INFO* thumb = style->bars[s] ? style->bars[s] : style->bars[0];
    if (!thumb) return ZSLResultFromMessage(zgl_widget_messages::kThumbMissing);
    m_thumbImages[s].DuplicateImage(thumb, 0);
    const ZGL_IMAGE_INFO* fill = style->progress[s] ? style->progress[s] : style->progress[0];
    if (fill) {
      m_fillImages[s].DuplicateImage(fill, 0);
    } else {
      m_fillImages[s].DeleteImage();
    }
  }
  m_bHovered = false;
  m_nThumbMode = 0;
  m_barOrigin = ZGL_POINT(style->barOffsetX, style->barOffsetY);
  m_thumbOrigin = ZGL_POINT(Saturate(int64_t(m_barOrigin.x) + style->trackLeft),
                            Saturate(int64_t(m_barOrigin.y) + style->trackTop));
  const int64_t margins = m_bHorizontal ? int64_t(style->trackLeft) + style->trackRight
                                        : int64_t(style->trackTop) + style->trackBottom;
  // The free travel of the thumb, not the length of the track image. Width 200 with two buttons of
  // 16 gives a bar of 168; a thumb of 20 and margins of 2 and 2 leave 144. It is at least 1
  // because PositionFromPoint divides by it, and it needs the thumb images made above.
  m_nTrackLength = Saturate(std::max<int64_t>(1, int64_t(barLength) - ThumbSize() - margins));
  m_nPosition = m_nRange = 0;
  // Range, position and step start over here, so callers set theirs after CreateScrollBar.
  m_nStep = kDefaultStep;
  ShowBarState(kDisabledState);
  m_track.SetSpritePosition(m_barOrigin.x, m_barOrigin.y);
  m_fill.SetSpritePosition(m_barOrigin.x, m_barOrigin.y);
  m_thumb.SetSpritePosition(m_thumbOrigin.x, m_thumbOrigin.y);
  AddSprite(kTrackPriority, &m_track);
  AddSprite(kFillPriority, &m_fill);
  AddSprite(kThumbPriority, &m_thumb);
  m_track.Show(true);
  m_fill.Show(true);
  m_thumb.Show(true);
  SetBarRange(0);
  return ZSL_SUCCESS;
}

// The state indexes the images: 0 at rest, 1 under the pointer, 2 held, 3 disabled. The first
// three equal the values of m_nThumbMode.
void EScrollBarSprite::ShowThumb(int32_t state) { m_thumb.AttachImage(m_thumbImages[state].GetInfo()); }

void EScrollBarSprite::ShowBarState(int32_t state) {
  m_track.AttachImage(m_trackImages[state].GetInfo());
  ShowThumb(state);
}

// Moves only the coordinate along the axis. The position is not clamped here, and without a range
// the result is the origin itself.
ZGL_POINT* EScrollBarSprite::GetThumbPoint(ZGL_POINT* out, int32_t position) const {
  if (!out) return out;
  *out = m_thumbOrigin;
  if (m_nRange > 0) {
    // With length 144 and range 100, position 50 lies 72 from the origin.
    const int64_t move = int64_t(position) * m_nTrackLength / m_nRange;
    int32_t& along = m_bHorizontal ? out->x : out->y;
    along = Saturate(along + move);
  }
  return out;
}

// Inverse of GetThumbPoint. It expects the thumb's leading corner, not the pointer, so callers
// first take off the grab offset or half a thumb. The result may lie outside 0..range and is
// clamped later.
int32_t EScrollBarSprite::PositionFromPoint(int32_t x, int32_t y) const {
  if (m_nTrackLength == 0) return 0;
  // d spans 33 bits and the range 31: 2 x d x range needs more than 64.
  const __int128 d = __int128(Along(x, y)) - Along(m_thumbOrigin.x, m_thumbOrigin.y);
  // Doubling keeps the half that rounding needs: d 73, length 144 and range 100 give c = 14600 /
  // 144 = 101 and (101 + 1) / 2 = 51, where plain division gives 50.
  const __int128 c = 2 * d * m_nRange / m_nTrackLength;
  // floor((c + 1) / 2): the nearest position, halves up.
  const __int128 v = c + 1;
  const __int128 r = v >= 0 ? v / 2 : -((-v + 1) / 2);
  return int32_t(r < INT32_MIN ? INT32_MIN : r > INT32_MAX ? INT32_MAX : r);
}

// Sends no notification itself; the input handlers do that afterwards, so a move made by code is
// not reported up the chain.
void EScrollBarSprite::SetScrollPos(int32_t position) {
  if (m_nRange < 1) {
    m_fill.AttachImage(nullptr);
    return;
  }
  m_nPosition = std::clamp(position, 0, m_nRange);
  ZGL_POINT thumb;
  GetThumbPoint(&thumb, m_nPosition);
  m_thumb.SetSpritePosition(thumb.x, thumb.y);
  ZGL_IMAGE_INFO* fill = m_fillImages[m_bHovered ? 1 : 0].GetInfo();
  if (fill) {
    // The edges are last pixels, hence the - 1. A fill 101 wide at position 25 of 100 gets right =
    // 25; at the full range it gets 100, the whole image.
    ZGL_RECT rect(0, 0, fill->width - 1, fill->height - 1);
    if (m_bHorizontal) {
      rect.right = int32_t(int64_t(fill->width - 1) * m_nPosition / m_nRange);
    } else {
      rect.bottom = int32_t(int64_t(fill->height - 1) * m_nPosition / m_nRange);
    }
    m_fill.CreateImageView(fill, &rect);
  } else {
    m_fill.AttachImage(nullptr);
  }
  if (m_pTarget) (m_bHorizontal ? m_pTarget->SetScrollPosition(m_nPosition) : m_pTarget->SetPosition(m_nPosition));
}

// A range below 1 drops the position to 0. A shorter positive one pulls it in through
// SetScrollPos: position 80 becomes 50 when the range falls from 100 to 50.
void EScrollBarSprite::SetBarRange(int32_t range) {
  if (range < 1) {
    m_nRange = m_nPosition = 0;
    m_prev.SetEnabled(false);
    m_next.SetEnabled(false);
    ShowBarState(kDisabledState);
    m_thumb.SetSpritePosition(m_thumbOrigin.x, m_thumbOrigin.y);
  } else {
    m_nRange = range;
    m_prev.SetEnabled(true);
    m_next.SetEnabled(true);
    ShowBarState(0);
    SetScrollPos(m_nPosition);
  }
  if (m_pTarget) (m_bHorizontal ? m_pTarget->SetScrollRange(range) : m_pTarget->SetRange(range));
}

void EScrollBarSprite::AttachTarget(ESpriteInterface* target) {
  if (target) {
    SetBarRange(m_bHorizontal ? target->GetScrollRange() : target->GetRange());
    SetScrollPos(m_bHorizontal ? target->GetScrollPosition() : target->GetPosition());
  }
  // Stored last, so reading in a first target's values does not write them back to it. Null only
  // detaches; the bar keeps its range and position.
  m_pTarget = target;
}

void EScrollBarSprite::UpdateFromTarget() {
  if (m_pTarget) AttachTarget(m_pTarget);
}

void EScrollBarSprite::SetFocusSound(const char16_t* name) {
  m_prev.SetFocusSound(name);
  m_next.SetFocusSound(name);
}

void EScrollBarSprite::SetPushSound(const char16_t* name) {
  m_prev.SetPushSound(name);
  m_next.SetPushSound(name);
}

// Disabling keeps range and position, so enabling can restore the looks from m_nRange; a bar
// without a range then still looks disabled.
void EScrollBarSprite::SetEnabled(bool enable) {
  const bool was = IsEnabled();
  if (was && !enable) ClearFocus();
  ESpriteInterface::SetEnabled(enable);
  if (enable) {
    SetBarRange(m_nRange);
  } else {
    m_prev.SetEnabled(false);
    m_next.SetEnabled(false);
    ShowBarState(kDisabledState);
  }
}

bool EScrollBarSprite::OnThumb(const ZGL_POINT& p) {
  return Inside(m_thumb.GetInfo(), m_thumb.GetSpritePosition(), p);
}

bool EScrollBarSprite::OnTrack(const ZGL_POINT& p) {
  return Inside(m_track.GetInfo(), m_track.GetSpritePosition(), p);
}

bool EScrollBarSprite::HitTest(int32_t x, int32_t y) {
  const ZGL_IMAGE_INFO* canvas = GetInfo();
  const ZGL_POINT p = ToLocal(x, y);
  if (!canvas || p.x < 0 || p.y < 0 || p.x >= canvas->width || p.y >= canvas->height) return false;
  // An arrow of type none is not added as a child, and the parent check leaves it out.
  if ((m_prev.GetParent() && m_prev.HitTest(p.x, p.y)) || (m_next.GetParent() && m_next.HitTest(p.x, p.y)))
    return true;
  return OnTrack(p) || OnThumb(p);
}

void EScrollBarSprite::OnMouseMove(uint32_t keys, int32_t x, int32_t y) {
  const ZGL_POINT p = ToLocal(x, y);
  // A drag takes the move entirely: the base handler and the hover looks are left out until the
  // drag ends.
  if (m_nThumbMode == 2) {
    const int32_t pos = PositionFromPoint(p.x - (m_bHorizontal ? m_nGrabOffset : 0),
                                          p.y - (m_bHorizontal ? 0 : m_nGrabOffset));
    const int32_t clamped = std::clamp(pos, 0, m_nRange);
    // Compared after clamping, so pulling beyond an end does not repeat the notification.
    if (clamped != m_nPosition) {
      SetScrollPos(clamped);
      Notify(notifyDrag, true);
    }
    return;
  }
  {
    ZGLDeletionWatch watch(m_pWatch);
    ESpriteInterface::OnMouseMove(keys, x, y);
    if (!watch.Alive()) return;
  }
  if (m_nRange <= 0 || !IsEnabled()) return;
  if (!m_bHovered && !Notify(notifyEnter, false)) return;
  // The thumb is tested before the track because a point can lie in both.
  if (OnThumb(p)) {
    m_nThumbMode = 1;
    ShowThumb(1);
    m_track.AttachImage(m_trackImages[1].GetInfo());
    m_bHovered = true;
  } else if (OnTrack(p)) {
    m_bHovered = true;
    m_track.AttachImage(m_trackImages[1].GetInfo());
    m_nThumbMode = 0;
    ShowThumb(0);
  } else {
    m_nThumbMode = 0;
    ShowThumb(0);
  }
}

void EScrollBarSprite::OnMouseLeave(uint32_t keys, int32_t x, int32_t y) {
  {
    ZGLDeletionWatch watch(m_pWatch);
    ESpriteInterface::OnMouseLeave(keys, x, y);
    if (!watch.Alive()) return;
  }
  if (m_bHovered && !Notify(notifyLeave, false)) return;
  m_bHovered = false;
  m_nThumbMode = 0;
  // Must follow the clearing of m_bHovered: SetBarRange puts the resting or disabled images back
  // and, with a range, SetScrollPos picks the fill by that flag.
  SetBarRange(m_nRange);
}

bool EScrollBarSprite::OnSetCursor(int32_t, int32_t) {
  return SetCursorByName(m_wstrCursor.IsEmpty() ? kDefaultCursor : m_wstrCursor.GetString()) == 0;
}

bool EScrollBarSprite::OnMouseWheel(uint32_t, int32_t delta, int32_t, int32_t) {
  // The low 16 bits hold the signed wheel turn, 120 to a notch. With step 32, one notch forward
  // from 100 gives 68 and one back 132; a turn of 3 gives 96 / 120 = 0 and changes nothing.
  const int32_t next = int32_t(int64_t(m_nPosition) - int64_t(int16_t(delta)) * m_nStep / 120);
  if (next != m_nPosition) {
    SetScrollPos(next);
    Notify(notifyWheel, true);
  }
  return true;
}

bool EScrollBarSprite::OnLButtonDown(uint32_t keys, int32_t x, int32_t y) {
  {
    // An arrow's press may notify (its state), and the receiver delete the bar.
    ZGLDeletionWatch watch(m_pWatch);
    if (ESpriteInterface::OnLButtonDown(keys, x, y) || !watch.Alive()) return true;
  }
  if (m_nRange < 1 || !IsEnabled()) return true;
  const ZGL_POINT p = ToLocal(x, y);
  if (OnThumb(p)) {
    const ZGL_POINT at = m_thumb.GetSpritePosition();
    // Keeps the thumb from jumping under the pointer. With the thumb at 82, a press at 90 stores
    // 8. A move to 98 then asks PositionFromPoint for 90, which with origin 10, length 144 and
    // range 100 is position 56.
    m_nGrabOffset = Along(p.x - at.x, p.y - at.y);
    m_nThumbMode = 2;
    ShowThumb(2);
    SetCapture(nullptr);
  } else if (OnTrack(p)) {
    // Half a thumb is taken off so that the thumb's middle lands on the click, as far as the range
    // allows.
    const int32_t half = ThumbSize() / 2;
    SetScrollPos(PositionFromPoint(p.x - (m_bHorizontal ? half : 0), p.y - (m_bHorizontal ? 0 : half)));
    Notify(notifyTrack, true);
  }
  return true;
}

bool EScrollBarSprite::OnLButtonUp(uint32_t keys, int32_t x, int32_t y) {
  if (IsEnabled()) {
    // An arrow's click comes back through PostCommand below and goes up:
    // its receiver may delete the bar.
    ZGLDeletionWatch watch(m_pWatch);
    ESpriteInterface::OnLButtonUp(keys, x, y);
    if (!watch.Alive()) return true;
  }
  // Stands outside the enabled check, so a drag also ends on a bar disabled in the meantime.
  if (m_nThumbMode == 2) {
    const ZGL_POINT p = ToLocal(x, y);
    // The mode leaves 2 before the capture is released, so ClearCapture does not take this for a
    // drag broken off.
    m_nThumbMode = OnThumb(p) ? 1 : 0;
    if (!Notify(notifyDragEnd, false)) return true;
    ShowThumb(m_nThumbMode);
    ReleaseCapture(nullptr);
  }
  return true;
}

// The bar's own events pass straight up. An arrow's command becomes a step, and the receiver gets
// notifyArrow with the new position instead of the arrow's own event. Commands of other children
// stop here.
void EScrollBarSprite::PostCommand(ESpriteInterface* sender, int32_t param1, int32_t param2, int32_t priority,
                                   bool replace) {
  if (!sender || sender == this) {
    ESpriteInterface::PostCommand(sender, param1, param2, priority, replace);
    return;
  }
  int32_t move;
  if (sender->GetName() == kPrevName) {
    move = -m_nStep;
  } else if (sender->GetName() == kNextName) {
    move = m_nStep;
  } else {
    return;
  }
  SetScrollPos(int32_t(std::clamp<int64_t>(int64_t(m_nPosition) + move, INT32_MIN, INT32_MAX)));
  // Nothing may follow this call, since its receiver may delete the bar.
  ESpriteInterface::PostCommand(this, notifyArrow, m_nPosition, priority, replace);
}

bool EScrollBarSprite::OnTimerMessage(uint32_t id) {
  // The interface's own passing down, stopped when a child's tick (an
  // arrow's repeat click, sent on up) got this bar deleted.
  if (id != 1 || !(m_nInterfaceFlags & ESPRITE_TIMER)) return false;
  ZGLDeletionWatch watch(m_pWatch);
  // The count is read anew on each pass, as a click's receiver may change the child list.
  for (uint32_t i = 0; i < GetSpriteCount(); ++i) {
    ESpriteInterface* child = ESpriteInterface::From(GetSpriteAt(i));
    if (!child || !(child->GetInterfaceFlags() & ESPRITE_TIMER)) continue;
    child->OnTimerMessage(1);
    if (!watch.Alive()) return false;
  }
  return false;
}

void EScrollBarSprite::ReadInterfaceDescription(const EDescription* element) {
  if (const EDescription* bar = zglFindElement(element, u"bar")) {
    // The range goes first: SetScrollPos clamps to it and ignores a position while there is none.
    // A bar element without a range reads as 0 and disables the bar.
    SetBarRange(zglAttrInteger(bar, u"range", 0));
    SetScrollPos(zglAttrInteger(bar, u"pos", 0));
  }
  ESpriteInterface::ReadInterfaceDescription(element);
}

// Breaks off a drag that loses the capture early: the position stays and no drag end is sent.
// Without a range the disabled thumb image is kept.
ESpriteInterface* EScrollBarSprite::ClearCapture() {
  if (m_nThumbMode == 2) {
    m_nThumbMode = 0;
    if (m_nRange > 0) ShowThumb(0);
  }
  return ESpriteInterface::ClearCapture();
}
