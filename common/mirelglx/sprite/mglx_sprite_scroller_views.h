// Layout views built on the mouse scroller and the frame: a scroll view
// that shows a larger content through its own size, a list view stacking
// items at a fixed height, a frame view that puts its content inside a
// nine-part frame, and a touchable view that reacts like a button.
//
// Invariants: a list view's item i sits at (0, i x item height) after every
// item change, and its minimum content height is count x item height; the
// frame view's embedded frame is its child at the largest priority, so it is
// painted behind every other child; the touchable view's state is 0 normal,
// 1 over, 2 pressed or 3 checked.
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mgl_sprite_frame.h"
#include "common/mirelglx/sprite/mglx_sprite_scroller.h"
#include "system/s_array.h"

namespace MirelGL {

class MGLSpriteScrollView : public MGLSpriteLayoutView {
  ZSL_DECLARE_CLASS(MGLSpriteScrollView, MGLSpriteLayoutView)
 public:
  MGLSpriteScrollView() = default;
  ~MGLSpriteScrollView() override;

  void SetViewSize(const MGLSize& size) override;
  void OnAttachContent(MGLSpriteLayoutView* view) override;
  void OnDetachContent(MGLSpriteLayoutView* view) override;
  void UpdateScrollArea();

  MGLSpriteMouseScroller& GetScroller() { return m_scroller; }

 private:
  MGLSpriteMouseScroller m_scroller;
};

class MGLSpriteListView : public MGLSpriteLayoutView {
  ZSL_DECLARE_CLASS(MGLSpriteListView, MGLSpriteLayoutView)
 public:
  static constexpr int32_t kDefaultItemHeight = 16;

  MGLSpriteListView() = default;
  ~MGLSpriteListView() override;

  bool GetContentSize(MGLSize* size) override;
  void SetViewSize(const MGLSize& size) override;

  void SetItemHeight(int32_t height);
  int32_t GetItemHeight() const { return m_nItemHeight; }
  uint32_t GetItemCount();
  MGLSpriteLayoutView* GetItem(uint32_t index);
  int32_t IndexOfItem(MGLSpriteLayoutView* view);
  // The list owns the items it takes.
  uint32_t AddItem(MGLSpriteLayoutView* view);
  uint32_t InsertItem(uint32_t index, MGLSpriteLayoutView* view);
  void RemoveItem(uint32_t index);
  MGLSpriteLayoutView* DetachItem(uint32_t index);
  void RemoveAllItems();

  void RelayoutItems();
  void ResizeItems();

 private:
  int32_t m_nItemHeight = kDefaultItemHeight;
  MSystem::SArray<MGLSpriteLayoutView*> m_items;
};

class MGLSpriteFrameView : public MGLSpriteLayoutView {
  ZSL_DECLARE_CLASS(MGLSpriteFrameView, MGLSpriteLayoutView)
 public:
  static constexpr int32_t kFramePriority = 0x7FFFFFFF;

  MGLSpriteFrameView();
  ~MGLSpriteFrameView() override;

  void SetViewSize(const MGLSize& size) override;
  void GetClientRect(MGLImageRect* rect) override;
  void SetFrameStyle(const MGLSpriteFrame::FramePart& parts, const MGLSize& size);

  MGLSpriteFrame& GetFrame() { return m_frame; }

 private:
  void LayoutFrame(const MGLSize& size);

  MGLSpriteFrame m_frame;
};

class MGLSpriteTouchableView : public MGLSpriteLayoutView {
  ZSL_DECLARE_CLASS(MGLSpriteTouchableView, MGLSpriteLayoutView)
 public:
  enum : int32_t { stateNormal = 0, stateOver = 1, statePressed = 2, stateChecked = 3, stateCount = 4 };
  static constexpr int32_t kDefaultDisabledTransparency = 128;

  void DrawSpriteImage(MGLPaintContextInterface* context, const MGLPaintParam& param, MGLImageObject* image) override;
  void PaintChildren(MGLPaintContextInterface* context, int32_t eye) override;
  bool IsButtonChecked() override;
  void CheckButton(bool check) override;
  bool OnMouseMove(double x, double y, uint64_t flags) override;
  void OnMouseLeave(uint64_t flags) override;
  bool OnLButtonDown(double x, double y, uint64_t flags) override;
  bool OnLButtonUp(double x, double y, uint64_t flags) override;
  virtual void OnTouched();

  void SetTouchEnabled(bool enabled);
  bool IsTouchEnabled() const { return m_bTouchEnabled; }
  void SetNormalColor(uint32_t argb) { m_colors[stateNormal] = argb; }
  void SetOverColor(uint32_t argb) { m_colors[stateOver] = argb; }
  void SetPressedColor(uint32_t argb) { m_colors[statePressed] = argb; }
  void SetCheckedColor(uint32_t argb) { m_colors[stateChecked] = argb; }
  void SetDisabledTransparency(int32_t t) { m_nDisabledTransparency = t; }
  // The actions are not owned; each runs as OnTimer (null, 0).
  void SetOverAction(MGLSpriteTimer* action);
  void SetClickAction(MGLSpriteTimer* action);
  int32_t GetState() const { return m_nState; }

 private:
  int32_t RestingState() const { return m_bChecked ? stateChecked : stateNormal; }

  uint32_t m_colors[stateCount] = {0, 0, 0, 0};
  int32_t m_nDisabledTransparency = kDefaultDisabledTransparency;
  bool m_bChecked = false;
  bool m_bTouchEnabled = true;
  int32_t m_nState = stateNormal;
  MGLSpriteTimer* m_pOverAction = nullptr;
  MGLSpriteTimer* m_pClickAction = nullptr;
};

}  // namespace MirelGL
