// MGLSpriteMouseScroller: drags a sprite with the left button, throws it on
// with inertia after a release during a movement, moves it by the wheel,
// keeps it between two bounds and keeps up to two scroll bars in step.
//
// The scroller is at once the sprite's mouse listener (first base) and one
// of its timers (second base): the listener part sees the raw events, the
// timer part runs the inertia on every update. Events it does not consume
// go to an optional MGLSpriteMouseScrollerListener.
//
// Invariants: positions change only under the moved sprite's lock; the
// velocity reset and scroll-bar updates run under MSystem::g_mutexGlobal;
// every reference is a smart reference, so a destroyed sprite or listener
// reads as absent. Bounds A and B may come in either order.
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLSpriteMouseScrollerListener : public MGLSpriteMouseListener {
  ZSL_DECLARE_CLASS(MGLSpriteMouseScrollerListener, MGLSpriteMouseListener)
 public:
  // Called after every move the scroller makes.
  virtual void OnScroll(MGLSprite* sprite);
};

class MGLSpriteMouseScroller : public MGLSpriteMouseListener, public MGLSpriteTimer {
  ZSL_DECLARE_CLASS(MGLSpriteMouseScroller, MGLSpriteMouseListener)
 public:
  enum : uint32_t { directionHorz = 0x1, directionVert = 0x2 };
  static constexpr double kDefaultDecay = 0.1;
  static constexpr double kDefaultWheelX = 0.0;
  static constexpr double kDefaultWheelY = 256.0;
  static constexpr double kDefaultThreshold = 16.0;

  using MGLSpriteMouseListener::operator new;
  using MGLSpriteMouseListener::operator delete;

  MGLSpriteMouseScroller();
  ~MGLSpriteMouseScroller() override;

  bool OnMouseMove(MGLSprite* sprite, double x, double y, uint64_t flags) override;
  void OnMouseLeave(MGLSprite* sprite, uint64_t flags) override;
  bool OnMouseWheel(MGLSprite* sprite, int32_t delta, double x, double y, uint64_t flags) override;
  bool OnButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags) override;

  bool OnTimer(MGLSprite* sprite, uint32_t msecPast) override;

  void AttachToSprite(MGLSprite* sprite);
  void DetachFromSprite(MGLSprite* sprite);
  void SetTargetSprite(MGLSprite* sprite);
  void SetScrollerListener(MGLSpriteMouseScrollerListener* listener);
  void DetachScrollerListener(MGLSpriteMouseScrollerListener* listener);
  void SetScrollBounds(uint32_t flags, double ax, double ay, double bx, double by);
  void SetScrollArea(const MGLSize& content, const MGLImageRect& view);
  void SetInertiaDecay(double decay) { m_decay = decay; }
  void SetWheelVelocity(double fx, double fy) { m_wheelX = fx, m_wheelY = fy; }
  void SetDragThreshold(double threshold) { m_threshold = threshold; }
  void StopInertia();
  void AttachHorzScrollBar(MGLSprite* bar, double ratio);
  void AttachVertScrollBar(MGLSprite* bar, double ratio);
  void UpdateScrollBars(MGLSprite* sprite);
  void MoveSprite(double x, double y, MGLSprite* sprite);

  MGLSpriteTimer* AsTimer() { return this; }
  uint32_t GetDirectionFlags() const { return m_nFlags; }
  MGLDoublePoint GetBoundA() const { return m_boundA; }
  MGLDoublePoint GetBoundB() const { return m_boundB; }
  MGLDoublePoint GetVelocity() const { return m_velocity; }
  double GetInertiaDecay() const { return m_decay; }
  double GetDragThreshold() const { return m_threshold; }
  MGLDoublePoint GetWheelVelocity() const { return {m_wheelX, m_wheelY}; }
  bool IsDragging() const { return m_bDragging; }
  bool IsClickPending() const { return m_bClickPending; }
  bool IsGrabOnPress() const { return m_bGrabOnPress; }
  MGLSprite* GetTargetSprite() const { return m_refTarget.Get(); }
  MGLSprite* GetHorzScrollBar() const { return m_refHorzBar.Get(); }
  MGLSprite* GetVertScrollBar() const { return m_refVertBar.Get(); }
  MGLSpriteMouseScrollerListener* GetScrollerListener() const { return m_refListener.Get(); }

 private:
  MGLSprite* MovedSprite(MGLSprite* sprite) const;
  bool StartDrag(MGLSprite* sprite, double x, double y);
  void EndDrag(MGLSprite* sprite);

  uint32_t m_nFlags = 0;
  MGLDoublePoint m_boundA;
  MGLDoublePoint m_boundB;
  MGLDoublePoint m_lastPointer;
  MGLDoublePoint m_travel;
  uint64_t m_tickStamp;
  MGLDoublePoint m_velocity;
  double m_decay = kDefaultDecay;
  double m_wheelX = kDefaultWheelX;
  double m_wheelY = kDefaultWheelY;
  MSystem::SSmartReference<MGLSpriteMouseScrollerListener> m_refListener;
  MSystem::SSmartReference<MGLSprite> m_refTarget;
  MSystem::SSmartReference<MGLSprite> m_refHorzBar;
  MSystem::SSmartReference<MGLSprite> m_refVertBar;
  double m_ratioHorz = 0.0;
  double m_ratioVert = 0.0;
  bool m_bGrabOnPress = false;
  bool m_bClickPending = false;
  double m_threshold = kDefaultThreshold;
  bool m_bDragging = false;
};

// Created by name: the listener part is the object's face.
template <>
inline ZSLObject* MGLCreateObject<MGLSpriteMouseScroller>() {
  return static_cast<MGLSpriteMouseListener*>(new MGLSpriteMouseScroller);
}

}  // namespace MirelGL
