// EScrollBarSprite: two arrow buttons ("ID_PREV", "ID_NEXT"), a track, a
// fill and a draggable thumb, holding a position in 0..range.
//
// Invariants: with a range below 1 the bar looks disabled (state 3) and
// its position is 0; otherwise the thumb lies at thumb origin +
// position x track length / range along the axis (64-bit products). Every
// change is reported up the chain (PostCommand: param1 the event, param2
// the position); an attached target follows the position and range.
// The parts are members: the destructor takes them out of the child list
// before anything else.
#pragma once
#include <cstdint>

#include "legacy/widget/e_button_sprite.h"
#include "legacy/widget/zgl_deletion_watch.h"
#include "legacy/widget/zgl_widget_styles.h"

class EScrollBarSprite : public ESpriteInterface {
  ZGL_DECLARE_WIDGET(EScrollBarSprite, ESpriteInterface)
 public:
  enum : int32_t { kTrackPriority = 24, kFillPriority = 20, kThumbPriority = 16, kDefaultStep = 32 };
  // Notifications (param1).
  enum : int32_t { notifyWheel = 0, notifyArrow = 1, notifyTrack = 3, notifyDrag = 4, notifyDragEnd = 5,
                   notifyEnter = 6, notifyLeave = 7 };

  EScrollBarSprite();
  ~EScrollBarSprite() override;

  ZSLResult CreateScrollBar(const ZGL_SCROLL_BAR_STYLE* style);
  void SetScrollPos(int32_t position);
  void SetBarRange(int32_t range);
  void SetScrollStep(int32_t step) { m_nStep = step <= 0 ? 1 : step; }
  void AttachTarget(ESpriteInterface* target);
  ESpriteInterface* GetTarget() const { return m_pTarget; }
  void UpdateFromTarget();
  int32_t PositionFromPoint(int32_t x, int32_t y) const;
  ZGL_POINT* GetThumbPoint(ZGL_POINT* out, int32_t position) const;
  void SetCursorName(const char16_t* name) { m_wstrCursor = name ? name : u""; }
  void SetFocusSound(const char16_t* name);
  void SetPushSound(const char16_t* name);

  void SetEnabled(bool enable) override;
  bool HitTest(int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t keys, int32_t x, int32_t y) override;
  void OnMouseLeave(uint32_t keys, int32_t x, int32_t y) override;
  bool OnSetCursor(int32_t x, int32_t y) override;
  bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) override;
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y) override;
  void PostCommand(ESpriteInterface* sender, int32_t param1, int32_t param2, int32_t priority, bool replace) override;
  void ReadInterfaceDescription(const EDescription* element) override;
  // The arrows' repeat ticks; a click may get the bar deleted.
  bool OnTimerMessage(uint32_t id) override;
  ESpriteInterface* ClearCapture() override;
  // Both pairs (vertical Position/Range, horizontal ScrollPosition/Range).
  int32_t GetPosition() override { return m_nPosition; }
  void SetPosition(int32_t position) override { SetScrollPos(position); }
  int32_t GetRange() override { return m_nRange; }
  void SetRange(int32_t range) override { SetBarRange(range); }
  int32_t GetScrollPosition() override { return m_nPosition; }
  void SetScrollPosition(int32_t position) override { SetScrollPos(position); }
  int32_t GetScrollRange() override { return m_nRange; }
  void SetScrollRange(int32_t range) override { SetBarRange(range); }

  bool IsHorizontal() const { return m_bHorizontal; }
  int32_t GetTrackLength() const { return m_nTrackLength; }
  int32_t GetStep() const { return m_nStep; }
  int32_t GetThumbMode() const { return m_nThumbMode; }
  EButtonSprite& GetPrevButton() { return m_prev; }
  EButtonSprite& GetNextButton() { return m_next; }
  ESpriteInterface& GetThumb() { return m_thumb; }
  EImageSprite& GetFill() { return m_fill; }
  EImageSprite& GetTrack() { return m_track; }
  ZGL_POINT GetThumbOrigin() const { return m_thumbOrigin; }

 private:
  // Along-axis part of a point or size.
  int32_t Along(int32_t x, int32_t y) const { return m_bHorizontal ? x : y; }
  void ShowBarState(int32_t state);  // track and thumb
  void ShowThumb(int32_t state);
  bool OnThumb(const ZGL_POINT& p);
  bool OnTrack(const ZGL_POINT& p);
  // A notification up the chain; false when its receiver deleted this bar.
  bool Notify(int32_t param1, bool replace);
  int32_t ThumbSize() const;

  bool m_bHorizontal = false;
  EButtonSprite m_prev;
  EButtonSprite m_next;
  EImageSprite m_track;
  EImageSprite m_fill;
  ESpriteInterface m_thumb;
  ZGLImage m_trackImages[ZGL_SCROLL_STATE_COUNT];
  ZGLImage m_thumbImages[ZGL_SCROLL_STATE_COUNT];
  ZGLImage m_fillImages[ZGL_SCROLL_STATE_COUNT];
  ZGL_POINT m_barOrigin{0, 0};
  ZGL_POINT m_thumbOrigin{0, 0};
  int32_t m_nTrackLength = 1;
  int32_t m_nPosition = 0;
  int32_t m_nRange = 0;
  int32_t m_nStep = kDefaultStep;
  bool m_bHovered = false;
  int32_t m_nThumbMode = 0;
  int32_t m_nGrabOffset = 0;
  EWideString m_wstrCursor;
  ESpriteInterface* m_pTarget = nullptr;
  // Receivers of the bar's (and its arrows') notifications may delete it.
  ZGLDeletionWatch* m_pWatch = nullptr;
};
