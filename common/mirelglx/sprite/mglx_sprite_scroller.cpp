// The mouse scroller: drag start and release, wheel, inertia steps, bounds
// and scroll-bar updates.
#include "common/mirelglx/sprite/mglx_sprite_scroller.h"

#include <cmath>

#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "system/s_scoped_locks.h"
#include "system/s_synchronism.h"
#include "system/s_system.h"

namespace MirelGL {

// Turns pointer drags, wheel turns and timer ticks into positions of one moved sprite. A left
// press starts a drag in one of the two press handlers; OnMouseMove then shifts the sprite and
// measures its speed, and after the release OnTimer carries that speed on while it decays. Both
// paths end in MoveSprite, which clamps, updates the scroll bars and calls OnScroll. m_tickStamp
// is shared by drag and timer, so time spent dragging is not counted as inertia. SetScrollArea
// drops the scroll bars, so they have to be attached after it.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(MGLSpriteMouseScrollerListener, "MirelGL::MGLSpriteMouseScrollerListener",
                                       []() -> ZSLObject* { return new MGLSpriteMouseScrollerListener; })

void MGLSpriteMouseScrollerListener::OnScroll(MGLSprite*) {}

// Two ZSL bases: the class record follows the listener; a cast to the timer
// record answers the timer part.
ZSLRuntimeClass MGLSpriteMouseScroller::m_RuntimeClass = {
    "MirelGL::MGLSpriteMouseScroller", &MGLSpriteMouseListener::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<MGLSpriteMouseListener*>(new MGLSpriteMouseScroller); }};
const ZSLRuntimeClass* MGLSpriteMouseScroller::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLSpriteMouseScroller::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool MGLSpriteMouseScroller::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MGLSpriteTimer::m_RuntimeClass.IsDerivedFrom(rc);
}
// The two bases lie at different addresses inside the object, so each branch needs its own
// static_cast. The listener chain is tried first, which settles the answer for a class record both
// chains share.
ZSLObject* MGLSpriteMouseScroller::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<MGLSpriteMouseListener*>(this);
  if (MGLSpriteTimer::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<MGLSpriteTimer*>(this);
  return nullptr;
}

namespace {

// Sorts the bounds first, because scroll bounds usually run downwards: Clamp(30, 0, -700) gives lo
// = -700, hi = 0 and returns 0.
double Clamp(double v, double a, double b) {
  double lo = a < b ? a : b, hi = a < b ? b : a;
  return v < lo ? lo : (v > hi ? hi : v);
}

// Single precision, rounded to nearest with ties to even.
int32_t RoundBarPosition(double v) { return static_cast<int32_t>(std::nearbyint(static_cast<float>(v))); }

bool IsLeft(uint64_t flags) { return SpriteEventFlag::Button(flags) == SpriteEventFlag::buttonLeft; }

}  // namespace

// The stamp has no default in the class, so it is taken here; the first interval then counts from
// construction.
MGLSpriteMouseScroller::MGLSpriteMouseScroller() : m_tickStamp(MSystem::GetMillisecondTicks()) {}

MGLSpriteMouseScroller::~MGLSpriteMouseScroller() {
  m_refListener.ReleaseReference();
  m_refTarget.ReleaseReference();
  m_refHorzBar.ReleaseReference();
  m_refVertBar.ReleaseReference();
}

// The sprite that receives the events need not be the one that moves: a live target wins,
// otherwise the event's own sprite is moved.
MGLSprite* MGLSpriteMouseScroller::MovedSprite(MGLSprite* sprite) const {
  MGLSprite* target = m_refTarget.Get();
  return target ? target : sprite;
}

// The pointer is kept in global coordinates because the sprite moves under it during the drag,
// which would shift local coordinates with each step. The press counts as a click until
// OnMouseMove sees enough travel.
bool MGLSpriteMouseScroller::StartDrag(MGLSprite* sprite, double x, double y) {
  MGLDoublePoint p{x, y};
  sprite->LocalToGlobal(&p);
  m_lastPointer = p;
  m_bDragging = true;
  m_travel = {};
  m_bClickPending = true;
  sprite->SetMouseCapture();
  m_tickStamp = MSystem::GetMillisecondTicks();
  return true;
}

void MGLSpriteMouseScroller::EndDrag(MGLSprite* sprite) {
  sprite->ReleaseMouseCapture();
  m_bDragging = false;
}

bool MGLSpriteMouseScroller::OnButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags) {
  if (m_bGrabOnPress && IsLeft(flags) && sprite) {
    // A scroll bar under the pointer keeps the press.
    if (sprite->IsHitScrollBar(MGLDoublePoint{x, y})) return false;
    // The drag is set up before the press goes on to the sprite, so handlers reached from there
    // already find IsDragging() true.
    StartDrag(sprite, x, y);
    sprite->OnMouseButtonDown(x, y, flags | SpriteEventFlag::noListener);
    return true;
  }
  MGLSpriteMouseScrollerListener* listener = m_refListener.Get();
  return listener ? listener->OnButtonDown(sprite, x, y, flags) : false;
}

bool MGLSpriteMouseScroller::AfterButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags) {
  // Counterpart of the grab branch in OnButtonDown: m_bGrabOnPress selects one of the two, so a
  // single press cannot start the drag twice.
  if (!m_bGrabOnPress && IsLeft(flags) && sprite) return StartDrag(sprite, x, y);
  MGLSpriteMouseScrollerListener* listener = m_refListener.Get();
  return listener ? listener->AfterButtonDown(sprite, x, y, flags) : false;
}

bool MGLSpriteMouseScroller::OnMouseMove(MGLSprite* sprite, double x, double y, uint64_t flags) {
  if (!m_bDragging || !sprite) {
    MGLSpriteMouseScrollerListener* listener = m_refListener.Get();
    return listener ? listener->OnMouseMove(sprite, x, y, flags) : false;
  }
  MGLDoublePoint p{x, y};
  sprite->LocalToGlobal(&p);
  double dx = p.x - m_lastPointer.x, dy = p.y - m_lastPointer.y;
  uint64_t now = MSystem::GetMillisecondTicks();
  // The unsigned difference goes through int64_t so that a clock reading behind the stamp becomes
  // a small negative time, for example -0.004, which the dt > 0 test below rejects.
  double dt = static_cast<double>(static_cast<int64_t>(now - m_tickStamp)) / 1000.0;
  m_tickStamp = now;
  MGLSprite* moved = MovedSprite(sprite);
  // The step is added to the sprite's current, already clamped position. After pulling 30 past a
  // bound, moving back by 10 therefore shifts the sprite by 10 at once.
  S2DVector pos = moved->GetPosition2D();
  if (m_nFlags & directionHorz) pos.x += dx;
  if (m_nFlags & directionVert) pos.y += dy;
  MoveSprite(pos.x, pos.y, moved);
  // Travel is the net displacement since the press, on both axes even if one may not scroll. With
  // the default threshold of 16, a travel of (12, 12) has length 16.97 and is a drag, while (16,
  // 0) is still a click.
  m_travel.x += dx;
  m_travel.y += dy;
  m_lastPointer = p;
  if (std::sqrt(m_travel.x * m_travel.x + m_travel.y * m_travel.y) > m_threshold) {
    // Children drop their hover and pressed states once the press is a drag.
    if (m_bClickPending && m_bGrabOnPress) sprite->OnMouseLeave(flags | SpriteEventFlag::noListener);
    // Cleared after the test above, so the leave is sent once per drag, and moving back to the
    // start does not turn the drag into a click again.
    m_bClickPending = false;
  }
  // Two moves within one millisecond give dt = 0; the earlier velocity then stays instead of a
  // division by zero. A step of 12 in 16 ms gives 750 per second.
  if (dt > 0) {
    m_velocity.x = dx / dt;
    m_velocity.y = dy / dt;
  }
  return false;
}

bool MGLSpriteMouseScroller::OnButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags) {
  MGLSpriteMouseScrollerListener* listener = m_refListener.Get();
  if (m_bDragging && sprite) {
    EndDrag(sprite);
    // Inertia is timed from the release, so the first OnTimer step does not include the drag.
    m_tickStamp = MSystem::GetMillisecondTicks();
    if (m_bClickPending) {
      m_bClickPending = false;
      if (!listener) return false;
      // Both answers are stored before they are combined; writing the calls directly into the ||
      // would skip the second whenever the first returned true.
      bool a, b;
      if (m_bGrabOnPress) {
        a = listener->OnButtonUp(sprite, x, y, flags);
        b = listener->OnButtonDown(sprite, x, y, flags);
      } else {
        a = listener->AfterButtonUp(sprite, x, y, flags);
        b = listener->AfterButtonDown(sprite, x, y, flags);
      }
      return a || b;
    }
  }
  return listener ? listener->OnButtonUp(sprite, x, y, flags) : false;
}

// Leaving ends the drag without reporting a click. m_bClickPending may stay set, but OnButtonUp
// reads it only during a drag and StartDrag sets it anew.
void MGLSpriteMouseScroller::OnMouseLeave(MGLSprite* sprite, uint64_t flags) {
  if (m_bDragging && sprite) EndDrag(sprite);
  m_bDragging = false;
  if (MGLSpriteMouseScrollerListener* listener = m_refListener.Get()) listener->OnMouseLeave(sprite, flags);
}

// The wheel sets a speed and leaves the moving to OnTimer. With the default factors a delta of 120
// gives 120 / 256 * 256 = 120 per second vertically and 0 horizontally, replacing any speed left
// from a throw.
bool MGLSpriteMouseScroller::OnMouseWheel(MGLSprite* sprite, int32_t delta, double x, double y, uint64_t flags) {
  m_velocity.x = delta / 256.0 * m_wheelX;
  m_velocity.y = delta / 256.0 * m_wheelY;
  if (MGLSpriteMouseScrollerListener* listener = m_refListener.Get())
    listener->OnMouseWheel(sprite, delta, x, y, flags);
  return true;
}

// Double clicks and the After release play no part in dragging; these handlers pass them on and
// answer false without a listener.
bool MGLSpriteMouseScroller::OnButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags) {
  MGLSpriteMouseScrollerListener* listener = m_refListener.Get();
  return listener ? listener->OnButtonDblClk(sprite, x, y, flags) : false;
}

bool MGLSpriteMouseScroller::AfterButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags) {
  MGLSpriteMouseScrollerListener* listener = m_refListener.Get();
  return listener ? listener->AfterButtonUp(sprite, x, y, flags) : false;
}

bool MGLSpriteMouseScroller::AfterButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags) {
  MGLSpriteMouseScrollerListener* listener = m_refListener.Get();
  return listener ? listener->AfterButtonDblClk(sprite, x, y, flags) : false;
}

bool MGLSpriteMouseScroller::OnTimer(MGLSprite* sprite, uint32_t msecPast) {
  if (m_bDragging || !sprite) return false;
  uint64_t now = MSystem::GetMillisecondTicks();
  uint64_t since = now - m_tickStamp;
  // The shorter time wins: if the release was 5 ms ago and the timer reports 16 ms, the step
  // covers 5 ms. A stamp ahead of the clock wraps to a huge value, and msecPast is used.
  uint64_t ms = since < msecPast ? since : msecPast;
  m_tickStamp = now;
  double dt = static_cast<double>(ms) / 1000.0;
  // m_decay is the share of speed left after one second, so the result does not depend on the tick
  // rate: with 0.1, a 100 ms step leaves 0.1^0.1, about 79 percent. The cut at 0.5 is needed
  // because the power alone approaches zero without reaching it. A decay of zero or less stops at
  // once.
  if (m_decay > 0) {
    double f = std::pow(m_decay, dt);
    m_velocity.x *= f;
    m_velocity.y *= f;
    if (std::fabs(m_velocity.x) < 0.5) m_velocity.x = 0;
    if (std::fabs(m_velocity.y) < 0.5) m_velocity.y = 0;
  } else {
    m_velocity = {};
  }
  MGLSprite* moved = MovedSprite(sprite);
  S2DVector pos = moved->GetPosition2D();
  bool any = false;
  if ((m_nFlags & directionHorz) && m_velocity.x != 0) pos.x += m_velocity.x * dt, any = true;
  if ((m_nFlags & directionVert) && m_velocity.y != 0) pos.y += m_velocity.y * dt, any = true;
  // Without movement, OnScroll and the hover update are skipped. Hitting a bound does not clear
  // the velocity, so MoveSprite keeps being called until the decay ends it.
  if (!any) return false;
  MoveSprite(pos.x, pos.y, moved);
  // Sprites sliding under a still pointer get their hover states.
  if (MGLWindowSprite* ws = MGLWindowSprite::FindWindowSprite(moved, nullptr)) {
    // Zero means the lock was obtained, so UnlockSync belongs inside this branch.
    if (ws->LockSync(__FILE__, __LINE__, -1) == 0) {
      MGLAbstractWindow* window = ws->GetWindow();
      MGLPoint cursor;
      if (window && window->GetCursorPosition(&cursor, 0) == 0) ws->OnMouseMove(window, cursor.x, cursor.y, 0);
      ws->UnlockSync();
    }
  }
  return false;
}

// Makes the sprite both event source and moved sprite. A different target must be set after this
// call, which overwrites m_refTarget.
void MGLSpriteMouseScroller::AttachToSprite(MGLSprite* sprite) {
  if (!sprite) return;
  m_bGrabOnPress = true;
  sprite->AddTimer(this);
  sprite->AttachMouseListener(static_cast<MGLSpriteMouseListener*>(this));
  m_refTarget = sprite;
}

// Undoes the timer and listener registration; the target and the grab mode stay as they were.
void MGLSpriteMouseScroller::DetachFromSprite(MGLSprite* sprite) {
  if (!sprite) return;
  sprite->RemoveTimer(this);
  sprite->DetachMouseListener(static_cast<MGLSpriteMouseListener*>(this));
}

void MGLSpriteMouseScroller::SetTargetSprite(MGLSprite* sprite) { m_refTarget = sprite; }

void MGLSpriteMouseScroller::SetScrollerListener(MGLSpriteMouseScrollerListener* listener) {
  m_refListener = listener;
}

// The comparison keeps a former listener that detaches late from removing its successor.
void MGLSpriteMouseScroller::DetachScrollerListener(MGLSpriteMouseScrollerListener* listener) {
  if (listener && m_refListener.Get() == listener) m_refListener.ReleaseReference();
}

void MGLSpriteMouseScroller::SetScrollBounds(uint32_t flags, double ax, double ay, double bx, double by) {
  m_nFlags = flags;
  m_boundA = {ax, ay};
  m_boundB = {bx, by};
}

// Bound A is the position showing the content's start, B the one showing its end: content 1000
// high in a view of 300 at y = 0 gives A.y = 0 and B.y = -700. On an axis where the content fits,
// both bounds equal the view origin, so MoveSprite pins it there.
void MGLSpriteMouseScroller::SetScrollArea(const MGLSize& content, const MGLImageRect& view) {
  m_nFlags = 0;
  m_boundA = m_boundB = {static_cast<double>(view.x), static_cast<double>(view.y)};
  m_refHorzBar.ReleaseReference();
  m_refVertBar.ReleaseReference();
  if (content.w > view.w) {
    m_nFlags |= directionHorz;
    m_boundA.x = view.x;
    m_boundB.x = static_cast<double>(view.x) + view.w - content.w;
  }
  if (content.h > view.h) {
    m_nFlags |= directionVert;
    m_boundA.y = view.y;
    m_boundB.y = static_cast<double>(view.y) + view.h - content.h;
  }
}

void MGLSpriteMouseScroller::StopInertia() {
  MSystem::SSystemHold lock;
  m_velocity = {};
}

void MGLSpriteMouseScroller::AttachHorzScrollBar(MGLSprite* bar, double ratio) {
  m_refHorzBar = bar;
  m_ratioHorz = ratio;
  m_velocity.x = 0;
}

void MGLSpriteMouseScroller::AttachVertScrollBar(MGLSprite* bar, double ratio) {
  m_refVertBar = bar;
  m_ratioVert = ratio;
  m_velocity.y = 0;
}

void MGLSpriteMouseScroller::UpdateScrollBars(MGLSprite* sprite) {
  if (!sprite) return;
  MSystem::SSystemHold lock;
  S2DVector pos = sprite->GetPosition2D();
  // The distance from bound A is scaled to bar units; with A.x = 0, a position of -350 and a ratio
  // of -0.5 the bar is set to 175. The ratio is negative when B lies below A and the bar should
  // count upwards.
  if (MGLSprite* bar = m_refHorzBar.Get()) bar->SetScrollPos(RoundBarPosition((pos.x - m_boundA.x) * m_ratioHorz), 1);
  if (MGLSprite* bar = m_refVertBar.Get()) bar->SetScrollPos(RoundBarPosition((pos.y - m_boundA.y) * m_ratioVert), 2);
}

// Both coordinates are clamped whatever the direction flags say. The bars are updated after
// SetPosition because they read the position back, and the listener comes last and sees the final
// state. An OnScroll that calls MoveSprite re-enters this method.
void MGLSpriteMouseScroller::MoveSprite(double x, double y, MGLSprite* sprite) {
  if (!sprite) return;
  x = Clamp(x, m_boundA.x, m_boundB.x);
  y = Clamp(y, m_boundA.y, m_boundB.y);
  sprite->SetPosition(x, y);
  UpdateScrollBars(sprite);
  if (MGLSpriteMouseScrollerListener* listener = m_refListener.Get()) listener->OnScroll(sprite);
}

}  // namespace MirelGL
