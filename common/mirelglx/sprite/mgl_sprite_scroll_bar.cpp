// The scroll bar's input, geometry and painting; its style and images are
// in mgl_sprite_scroll_bar_style.cpp.
#include "common/mirelglx/sprite/mgl_sprite_scroll_bar.h"

#include <algorithm>

#include "common/mirelgl/mgl_paint_context_interface.h"
#include "system/s_xml_document.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteScrollListener, "MirelGL::MGLSpriteScrollListener")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteScrollBar, "MirelGL::MGLSpriteScrollBar")

namespace {

constexpr uint64_t kVKeyLeft = 0x25;
constexpr uint64_t kVKeyUp = 0x26;
constexpr uint64_t kVKeyRight = 0x27;
constexpr uint64_t kVKeyDown = 0x28;

// Only the first pointer drives the bar.
bool IsFirstPointer(uint64_t flags) { return (flags & 0xFFFF) == 0; }

// Saturates where a plain cast could wrap, which would turn a large forward move into a negative
// position.
int32_t ClampToInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// False means not handled, so Notify goes on to the parent.
bool MGLSpriteScrollListener::OnScroll(MGLSpriteScrollBar*, int64_t) { return false; }

// Finds the nearest state that has an image: 2 tries 1 and then 0, while 1 and 3 go straight to 0.
// With images for 0 and 1 only, state 2 gives 1 and state 3 gives 0. State 0 is returned even when
// it has no image, so callers must still check for null.
int32_t ScrollStateFallback(const bool has[4], int32_t state) {
  state &= 3;
  while (!has[state] && state != 0) state = state == 2 ? 1 : 0;
  return state;
}

void MGLSpriteScrollBar::OwnedImage::Reset() {
  // Borrowed images are only forgotten. Clearing both fields makes a repeated Reset harmless.
  if (owned) delete pImage;
  pImage = nullptr;
  owned = false;
}

MGLSpriteScrollBar::MGLSpriteScrollBar() { ModifyUIFlag(uiFlagCanFocus, 0); }

MGLSpriteScrollBar::MGLSpriteScrollBar(const MGLSpriteScrollBar& other) : MGLSprite() {
  const_cast<MGLSpriteScrollBar&>(other).CopySpriteTo(this);
  // The default constructor does not run for a copy, so its flag change is repeated here.
  ModifyUIFlag(uiFlagCanFocus, 0);
  SyncLock lock(this);
  m_style = other.m_style;
  m_nLength = other.m_nLength;
  m_track = other.m_track;
  m_nPosition = other.m_nPosition;
  m_nRange = other.m_nRange;
  m_nPageSize = other.m_nPageSize;
  for (int32_t i = 0; i < 4; ++i) {
    m_refBar[i] = other.m_refBar[i];
    m_refColumn[i] = other.m_refColumn[i];
    m_refProgress[i] = other.m_refProgress[i];
  }
  // Comes last so that it works on the copied style, track and references, not on the defaults.
  // This constructor copies no listener and no drag or focus state.
  RebuildImages();
}

MGLSpriteScrollBar::~MGLSpriteScrollBar() {
  DetachSyncTimeout(kDestructorLockTimeout);
  // The attached image may be one of the composed columns (see ApplyStateImage), so it is let go
  // before the loop deletes them.
  AttachImage(nullptr, nullptr);
  SetImager(nullptr);
  for (int32_t i = 0; i < 4; ++i) {
    m_composedColumn[i].Reset();
    m_croppedProgress[i].Reset();
    m_refBar[i] = nullptr;
    m_refColumn[i] = nullptr;
    m_refProgress[i] = nullptr;
  }
  m_refListener = nullptr;
}

MGLObject* MGLSpriteScrollBar::Duplicate() { return new MGLSpriteScrollBar(*this); }

// ---- Listener and notifications --------------------------------------------

void MGLSpriteScrollBar::SetListener(MGLSpriteScrollListener* listener) {
  // The listener reference is guarded by the global lock, not by the sprite's own.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  m_refListener = listener;
}

void MGLSpriteScrollBar::SetListener(ZSLObject* object) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (!object) {
    m_refListener = nullptr;
    return;
  }
  auto* holder = new MSystem::SSmartObject(object);
  if (!holder) return;
  // The reference goes through the holder: the last release deletes both.
  static_cast<MSystem::SSyncReference&>(m_refListener).SetReference(holder);
}

// The listener hears first and ends the matter by returning true. Otherwise the parent gets a
// command with this sprite's ID, the position and the code; a bar without an ID or a parent stays
// silent.
void MGLSpriteScrollBar::Notify(int64_t code) {
  MGLSpriteScrollListener* listener = m_refListener.Get();
  if (listener && listener->OnScroll(this, code)) return;
  if (GetID().IsEmpty()) return;
  MGLSprite* parent = GetParent();
  if (!parent) return;
  parent->OnCommand(GetID().GetString(), uint64_t(int64_t(m_nPosition)), uint64_t(code), 0, code == 0);
}

// ---- Geometry -------------------------------------------------------------------

int32_t MGLSpriteScrollBar::GetStep() const {
  const int32_t length = TrackLength();
  if (length <= 0) return 1;
  // Range units per pixel of track, at least 1 so that a key press always asks for a move. Range
  // 1000 on a track of 200 gives 5; range 100 gives 0, raised to 1.
  return std::max(1, m_nRange / length);
}

MGLSize MGLSpriteScrollBar::GetThumbSize() const {
  MGLSize size(m_nThumbMinWidth, m_nThumbMinHeight);
  if (m_nPageSize == 0 || !m_style.barStretchable) return size;
  // A page that covers the range fills the whole track; the test also keeps a zero range out of
  // the division below.
  if (m_nRange == 0 || m_nPageSize >= m_nRange) {
    if (IsHorizontal())
      size.w = TrackWidth();
    else
      size.h = TrackHeight();
    return size;
  }
  // The thumb takes the page's share of the track. With track 200, range 100 and page 25 it is 50
  // long; page 5 gives 10, which a minimum of 16 raises to 16.
  const int32_t along = ClampToInt32(int64_t(TrackLength()) * m_nPageSize / m_nRange);
  if (IsHorizontal())
    size.w = std::max(m_nThumbMinWidth, along);
  else
    size.h = std::max(m_nThumbMinHeight, along);
  return size;
}

// The distance the thumb can travel. It is negative when the minimum thumb is longer than the
// track.
int32_t MGLSpriteScrollBar::FreeExtent() const {
  const MGLSize thumb = GetThumbSize();
  return IsHorizontal() ? TrackWidth() - thumb.w : TrackHeight() - thumb.h;
}

MGLPoint MGLSpriteScrollBar::GetThumbPosition() const {
  MGLPoint point(m_track.left, m_track.top);
  const int64_t d = int64_t(m_nRange) - m_nPageSize;
  if (d <= 0) return point;
  // The travel is spread over range less page. With a free extent of 150, range 100, page 25 and
  // position 30, the thumb sits 150 * 30 / 75 = 60 from the track's start.
  const int64_t along = int64_t(FreeExtent()) * m_nPosition / d;
  if (IsHorizontal())
    point.x = ClampToInt32(along + m_track.left);
  else
    point.y = ClampToInt32(along + m_track.top);
  return point;
}

void MGLSpriteScrollBar::GetFillSize(MGLSize* size) {
  if (!size) return;
  *size = MGLSize(TrackWidth(), TrackHeight());
  const int64_t d = int64_t(m_nRange) - m_nPageSize;
  // With nothing to scroll the size stays the full track.
  if (d <= 0) return;
  const int32_t fill = ClampToInt32(int64_t(TrackLength()) * m_nPosition / d);
  if (IsHorizontal())
    size->w = fill;
  else
    size->h = fill;
}

int32_t MGLSpriteScrollBar::FillState(int32_t state) const {
  bool has[4];
  for (int32_t i = 0; i < 4; ++i) has[i] = m_croppedProgress[i].pImage != nullptr;
  return ScrollStateFallback(has, state);
}

// Judges by the style's column entries, and ApplyStateImage uses the result to index the composed
// columns.
int32_t MGLSpriteScrollBar::ColumnState(int32_t state) const {
  bool has[4];
  for (int32_t i = 0; i < 4; ++i) has[i] = m_style.column[i].pImage != nullptr;
  return ScrollStateFallback(has, state);
}

// Turns the wanted top left corner of the thumb into a position, so callers first subtract the
// grab offset or half the thumb. Outside the band case the result can lie below 0 or above the
// range; SetScrollPos clamps it.
int32_t MGLSpriteScrollBar::PositionFromPoint(double x, double y) {
  const int64_t d = int64_t(m_nRange) - m_nPageSize;
  if (d <= 0) return 0;
  const bool horizontal = IsHorizontal();
  const int64_t free = FreeExtent();
  MGLImageObject* fill = m_croppedProgress[FillState(m_nState)].pImage;
  MGLImageInfo info;
  if (fill && m_style.progressStretchable && fill->GetImageInfo(&info) == 0) {
    const Band& band = m_style.progressStretch;
    const double c = horizontal ? x : y;
    const int64_t s = horizontal ? band.x : band.y;
    // The room left for the stretch band. With a free extent of 150, a fill 40 wide and a band 20
    // wide at 10, w is 130; for d 75, c 75 gives (65 * 75 + 65) / 130 = 38.
    const int64_t w = horizontal ? free - info.width + band.width : free - info.height + band.height;
    if (c < double(s)) return 0;
    if (c > double(s + w)) return ClampToInt32(d);
    if (w <= 0) return 0;
    return ClampToInt32(int64_t((c - double(s)) * double(d) + double(w >> 1)) / w);
  }
  if (free <= 0) return 0;
  const double start = horizontal ? m_track.left : m_track.top;
  const double c = horizontal ? x : y;
  // The inverse of GetThumbPosition; adding half the divisor rounds to the nearest position. With
  // 150 free and d 75, 60 pixels from the start give (4500 + 75) / 150 = 30.
  return ClampToInt32(int64_t((c - start) * double(d) + double(free >> 1)) / free);
}

bool MGLSpriteScrollBar::GetRectangle(MGLImageRect* rect) {
  if (!rect) return false;
  SyncLock lock(this);
  // The last two values are the right and bottom edges, so the minimum and maximum below form a
  // union. If the track cannot be converted, the base rectangle is used alone.
  MGLImageRect track(m_track.left, m_track.top, m_track.right, m_track.bottom);
  const bool hasTrack = LocalToGlobalRect(&track);
  MGLImageRect base;
  if (!MGLSprite::GetRectangle(&base)) {
    if (!hasTrack) return false;
    *rect = track;
    return true;
  }
  if (hasTrack) {
    base.x = std::min(base.x, track.x);
    base.y = std::min(base.y, track.y);
    base.w = std::max(base.w, track.w);
    base.h = std::max(base.h, track.h);
  }
  *rect = base;
  return true;
}

bool MGLSpriteScrollBar::IsHitSprite(double x, double y) {
  // The track alone decides, with all four edges included; the column image plays no part.
  return m_track.left <= x && x <= m_track.right && m_track.top <= y && y <= m_track.bottom;
}

bool MGLSpriteScrollBar::IsHitScrollBar(const MGLDoublePoint& point) { return IsHitSprite(point.x, point.y); }

// ---- Scroll values ------------------------------------------------------------

int32_t MGLSpriteScrollBar::GetScrollPos(int32_t) { return m_nPosition; }
int32_t MGLSpriteScrollBar::GetScrollRange(int32_t) { return m_nRange; }
int32_t MGLSpriteScrollBar::GetScrollPageSize(int32_t) { return m_nPageSize; }

void MGLSpriteScrollBar::SetScrollPos(int32_t position, int32_t) {
  SyncLock lock(this);
  // Clamping to 0 comes last, so a negative range gives 0. Nothing is notified from here: the
  // input handlers call Notify themselves, and a position set by code stays silent.
  if (position > m_nRange) position = m_nRange;
  if (position < 0) position = 0;
  if (position == m_nPosition) return;
  m_nPosition = position;
  PostUpdateSelf();
}

void MGLSpriteScrollBar::SetScrollRange(int32_t range, int32_t) {
  SyncLock lock(this);
  // The position is not clamped again, which is why DrawFill limits it for itself.
  m_nRange = range;
  PostUpdateSelf();
}

void MGLSpriteScrollBar::SetScrollPageSize(int32_t size, int32_t) {
  SyncLock lock(this);
  m_nPageSize = size;
  PostUpdateSelf();
}

int32_t MGLSpriteScrollBar::InvokeCommand(MSystem::SXMLDocument* element) {
  if (!element || element->GetTagName().Compare(u"bar") != 0) return MGLSprite::InvokeCommand(element);
  SyncLock lock(this);
  // Missing attributes keep their values, and what is read is stored without SetScrollPos's
  // clamping.
  m_nPosition = int32_t(element->GetAttrInteger(u"pos", m_nPosition));
  m_nRange = int32_t(element->GetAttrInteger(u"range", m_nRange));
  PostUpdateSelf();
  return 0;
}

void MGLSpriteScrollBar::SetEnable(bool on) {
  SyncLock lock(this);
  MGLSprite::SetEnable(on);
  ApplyStateImage();
}

// ---- State --------------------------------------------------------------------

void MGLSpriteScrollBar::RequestState(int32_t request) {
  int32_t state = stateDisabled;
  if (IsEnabled()) {
    state = request == stateDisabled ? stateNormal : request;
    if (m_bFocusHighlight && (GetUIFlag() & uiFlagKeyFocus) && state == stateNormal)
      state = stateFocus;
    if (m_bTracking) state = stateTracking;
  }
  if (state == m_nState) return;
  m_nState = state;
  ApplyStateImage();
}

void MGLSpriteScrollBar::ApplyStateImage() {
  SyncLock lock(this);
  // DrawFill and DrawThumb read this copy, so they change state together with the attached column
  // image.
  m_nAppliedState = m_nState;
  AttachAnimation(m_composedColumn[ColumnState(m_nState)].pImage, nullptr);
}

void MGLSpriteScrollBar::OnReleaseMouseCapture() {
  MGLSprite::OnReleaseMouseCapture();
  m_bTracking = false;
  ApplyStateImage();
}

void MGLSpriteScrollBar::OnSetKeyFocus() {
  MGLSprite::OnSetKeyFocus();
  m_bFocusHighlight = true;
  ApplyStateImage();
}

void MGLSpriteScrollBar::OnKillKeyFocus() {
  MGLSprite::OnKillKeyFocus();
  m_bFocusHighlight = false;
  ApplyStateImage();
}

// ---- Pointer and keys -----------------------------------------------------------

void MGLSpriteScrollBar::BeginTracking(double dx, double dy) {
  // Set before RequestState, which consults it. The offsets keep the grabbed spot under the
  // pointer: a thumb at 60 pressed at 70 stores 10, and a move to 90 asks for a corner at 80.
  m_bTracking = true;
  m_dragOffsetX = dx;
  m_dragOffsetY = dy;
  SetMouseCapture();
  RequestState(stateTracking);
  Notify(scrollBeginDrag);
}

bool MGLSpriteScrollBar::OnLButtonDown(double x, double y, uint64_t flags) {
  if (GetUIFlag() & uiFlagCanFocus) SetKeyFocus();
  if (!IsEnabled() || !IsFirstPointer(flags)) return false;
  const MGLPoint corner = GetThumbPosition();
  const MGLSize thumb = GetThumbSize();
  // The right and bottom edges are excluded here, unlike in the track test.
  if (corner.x <= x && x < double(corner.x) + thumb.w && corner.y <= y && y < double(corner.y) + thumb.h) {
    BeginTracking(x - corner.x, y - corner.y);
    return true;
  }
  // A press beside the thumb centres the thumb on the pointer.
  SetScrollPos(PositionFromPoint(x - thumb.w / 2, y - thumb.h / 2), 0);
  // A visible thumb jumps once and starts no drag. Without a visible thumb there is nothing to
  // grab, so the press itself starts a drag.
  if (thumb.w != 0 && thumb.h != 0) {
    Notify(scrollJump);
    return true;
  }
  BeginTracking(0.0, 0.0);
  return true;
}

bool MGLSpriteScrollBar::OnMouseMove(double x, double y, uint64_t flags) {
  if (IsFirstPointer(flags) && m_bTracking) {
    SetScrollPos(PositionFromPoint(x - m_dragOffsetX, y - m_dragOffsetY), 0);
    // Sent for each move of a drag, even when the position comes out the same.
    Notify(scrollDrag);
    return true;
  }
  // Outside a drag, hovering shows the focus state whether or not the bar has key focus.
  if (IsEnabled() && IsFirstPointer(flags)) RequestState(stateFocus);
  return MGLSprite::OnMouseMove(x, y, flags);
}

bool MGLSpriteScrollBar::OnLButtonUp(double, double, uint64_t flags) {
  if (IsFirstPointer(flags) && m_bTracking) {
    // Cleared before RequestState, which would otherwise hold the tracking state.
    m_bTracking = false;
    ReleaseMouseCapture();
    RequestState(stateFocus);
    Notify(scrollEndDrag);
  }
  return true;
}

void MGLSpriteScrollBar::OnMouseLeave(uint64_t flags) {
  if (IsFirstPointer(flags)) {
    // The highlight is dropped first, or RequestState could turn normal back into focus.
    m_bFocusHighlight = false;
    m_bTracking = false;
    RequestState(stateNormal);
  }
  MGLSprite::OnMouseLeave(flags);
}

bool MGLSpriteScrollBar::OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) {
  const bool base = MGLSprite::OnMouseWheel(delta, x, y, flags);
  if (!IsEnabled()) return base;
  // A delta of 256 is one step. Multiplying before dividing keeps partial turns: with step 5,
  // delta 128 moves 640 / 256 = 2.
  SetScrollPos(ClampToInt32(int64_t(m_nPosition) + int64_t(delta) * GetStep() / 256), 0);
  Notify(delta < 0 ? scrollStepBack : scrollStepForward);
  return true;
}

bool MGLSpriteScrollBar::OnKeyDown(uint64_t vkey, uint64_t flags) {
  if (flags == 0 && IsEnabled()) {
    // Only the arrows along the bar's own direction count; the other two go to the base, as does
    // any key with flags set.
    const uint64_t back = IsHorizontal() ? kVKeyLeft : kVKeyUp;
    const uint64_t forward = IsHorizontal() ? kVKeyRight : kVKeyDown;
    if (vkey == back || vkey == forward) {
      m_bFocusHighlight = true;
      ApplyStateImage();
      const int64_t step = vkey == back ? -int64_t(GetStep()) : GetStep();
      SetScrollPos(ClampToInt32(int64_t(m_nPosition) + step), 0);
      Notify(vkey == back ? scrollStepBack : scrollStepForward);
      return true;
    }
  }
  return MGLSprite::OnKeyDown(vkey, flags);
}

// ---- Painting -------------------------------------------------------------------

int32_t mglDrawImagePart(MGLPaintContextInterface* context, MGLImageObject* image, const MGLImageRect& src, double x,
                         double y, double kx, double ky, uint32_t flags) {
  // A zero scale would leave the context a matrix it cannot invert.
  if (!context || !image || src.w <= 0 || src.h <= 0 || !(kx > 0.0) || !(ky > 0.0)) return 1;
  // Paint contexts place the source rectangle's first pixel at the
  // transform's origin.
  const MGLAffine matrix(float(kx), 0.0f, 0.0f, float(ky), float(x), float(y));
  // param only points at the matrix, so both stay local to this call. Refused input returns 1,
  // otherwise DrawImage's result is passed on.
  MGLPaintParam param;
  param.nFlags = flags;
  param.pAffine = &matrix;
  return context->DrawImage(param, image, &src);
}

void MGLSpriteScrollBar::DrawFill(MGLPaintContextInterface* context, const MGLPaintParam& p) {
  MGLImageObject* fill = m_croppedProgress[FillState(m_nAppliedState)].pImage;
  MGLImageInfo info;
  if (!fill || fill->GetImageInfo(&info) != 0) return;
  const int64_t iw = info.width, ih = info.height;
  const bool horizontal = IsHorizontal();
  const int64_t length = TrackLength();
  const int64_t range = m_nRange;
  // A range set below the position must not draw negative extents.
  const int64_t position = std::clamp<int64_t>(m_nPosition, 0, std::max<int64_t>(range, 0));
  const int64_t d = range - m_nPageSize;
  // Pixels of track to fill. With nothing to scroll the whole length is filled.
  const int64_t f = d > 0 ? length * position / d : length;
  const double x = double(p.ptPaint.x) + m_style.trackMargins.left;
  const double y = double(p.ptPaint.y) + m_style.trackMargins.top;
  // Draws the fill unscaled and returns early, because everything below divides by range.
  if (range <= 0) {
    mglDrawImagePart(context, fill, MGLImageRect(0, 0, int32_t(iw), int32_t(ih)), x, y, 1.0, 1.0, 0);
    return;
  }
  if (m_style.progressStretchable) {
    const Band& b = m_style.progressStretch;
    if (horizontal) {
      // Length of the stretched band at this position. For a fill 40 wide with a band of 20 at 10
      // on a track of 200, the full band is 180. At position 64 of 256, m is 45: the band is
      // scaled by 45 / 20 = 2.25 and the end piece starts at 10 + 45 = 55.
      const int64_t m = (int64_t(b.width) + length - iw) * position / range;
      // The end pieces keep their size. One with no width is turned away by mglDrawImagePart.
      mglDrawImagePart(context, fill, MGLImageRect(0, 0, b.x, int32_t(ih)), x, y, 1.0, 1.0, 0);
      mglDrawImagePart(context, fill, MGLImageRect(b.x + b.width, 0, int32_t(iw - b.x - b.width), int32_t(ih)),
                       x + b.x + double(m), y, 1.0, 1.0, 0);
      if (b.width > 0 && m > 0)
        mglDrawImagePart(context, fill, MGLImageRect(b.x, b.y, b.width, b.height), x + b.x, y + b.y,
                         double(m) / b.width, 1.0, 0);
    } else {
      const int64_t m = (int64_t(b.height) + length - ih) * position / range;
      mglDrawImagePart(context, fill, MGLImageRect(0, 0, int32_t(iw), b.y), x, y, 1.0, 1.0, 0);
      mglDrawImagePart(context, fill, MGLImageRect(0, b.y + b.height, int32_t(iw), int32_t(ih - b.y - b.height)), x,
                       y + b.y + double(m), 1.0, 1.0, 0);
      if (b.height > 0 && m > 0)
        mglDrawImagePart(context, fill, MGLImageRect(b.x, b.y, b.width, b.height), x + b.x, y + b.y, 1.0,
                         double(m) / b.height, 0);
    }
    return;
  }
  // The source cut to the position, scaled to the fill extent; nothing
  // when the cut is empty.
  if (horizontal) {
    // With a fill 100 wide, track 200, range 256, page 0 and position 64, w is 25 and f is 50, so
    // the cut is drawn at scale 2. Position 1 gives w 0, and the return avoids dividing by it.
    const int64_t w = position * iw / range;
    if (w <= 0) return;
    mglDrawImagePart(context, fill, MGLImageRect(0, 0, int32_t(w), int32_t(ih)), x, y, double(f) / double(w), 1.0,
                     0);
  } else {
    const int64_t h = ih * position / range;
    if (h <= 0) return;
    mglDrawImagePart(context, fill, MGLImageRect(0, 0, int32_t(iw), int32_t(h)), x, y, 1.0, double(f) / double(h),
                     0);
  }
}

void MGLSpriteScrollBar::DrawThumb(MGLPaintContextInterface* context, const MGLPaintParam& p) {
  bool has[4];
  for (int32_t i = 0; i < 4; ++i) has[i] = m_style.bar[i].pImage != nullptr;
  const ImageReference& entry = m_style.bar[ScrollStateFallback(has, m_nAppliedState)];
  // The fallback can end at state 0 without an image, and then no thumb is drawn.
  if (!entry.pImage) return;
  MGLImageRect src;
  // An entry may name a part of a shared image; without a rectangle the whole image is the source.
  if (entry.pRect) {
    src = *entry.pRect;
  } else {
    MGLImageInfo info;
    if (entry.pImage->GetImageInfo(&info) != 0) return;
    src = MGLImageRect(0, 0, info.width, info.height);
  }
  // Guards the two scale divisions below.
  if (src.w <= 0 || src.h <= 0) return;
  const MGLSize thumb = GetThumbSize();
  const MGLPoint corner = GetThumbPosition();
  // The source is stretched to the thumb's size: 20 pixels for a thumb of 50 give a scale of 2.5.
  mglDrawImagePart(context, entry.pImage, src, double(p.ptPaint.x) + corner.x, double(p.ptPaint.y) + corner.y,
                   double(thumb.w) / src.w, double(thumb.h) / src.h, 0);
}

void MGLSpriteScrollBar::DrawSpriteImage(MGLPaintContextInterface* context, const MGLPaintParam& param,
                                         MGLImageObject* image) {
  if (!context) return;
  SyncLock lock(this);
  // Painted from back to front: column image, fill, thumb.
  if (image) context->DrawImage(param, image, nullptr);
  context->PushTransformation();
  // Only the caller's matrix is pushed; DrawFill and DrawThumb add the paint point themselves.
  if (param.pAffine) context->AppendTransformation(*param.pAffine, param.nTransparency);
  DrawFill(context, param);
  DrawThumb(context, param);
  context->PopTransformation();
}

}  // namespace MirelGL
