// MGLSpriteBasicList: a vertical list of self-drawing entries, laid out top
// to bottom by their heights, scrolled by wheel, drag or an attached scroll
// bar, with focus, selection, disabled flags, clicks and double clicks.
//
// Layout: bottom(i) is the sum of the heights of entries 0..i, so entry i
// occupies [bottom(i - 1), bottom(i)) in content coordinates (bottom(-1) =
// 0); view coordinates are content coordinates minus the scroll position.
// Bottoms never decrease, so the entry at a height is found by binary
// search.
//
// Preparation: an entry coming near the view (within the margin) is
// prepared, at once or, with styleQueuePrepare, as a job on the host window
// sprite's procedure queue. The list keeps a reference to the window sprite
// whose queue took jobs; a removed entry is deleted only after that queue
// has become idle, with the window's lock levels released during the wait,
// so no job ever sees a deleted entry or list.
//
// Invariants: entry, geometry and scroll state are guarded by the sprite's
// sync lock; removed entries have their removed flag set.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_scroll_bar.h"
#include "system/s_array.h"
#include "system/s_procedure.h"
#include "system/s_procedure_queue.h"

namespace MirelGL {

class MGLWindowSprite;

class MGLSpriteBasicList : public MGLSprite, public MGLSpriteScrollListener {
  ZSL_DECLARE_CLASS(MGLSpriteBasicList, MGLSprite)
 public:
  enum : uint32_t { styleWheelScroll = 0x1, styleDragScroll = 0x2, styleQueuePrepare = 0x10 };
  static constexpr int32_t kDefaultMargin = 500;
  static constexpr double kClickTravel = 10.0;
  static constexpr uint64_t kClickMs = 500;
  static constexpr uint64_t kDoubleClickMs = 600;

  using MGLSprite::operator new;
  using MGLSprite::operator delete;
  using JobHandle = MSystem::SProcedureQueue::JobHandle;

  class Entry : public ZSLObject {
   public:
    enum : int32_t { proximityFar = -1, proximityNear = 0, proximityInView = 1 };
    ~Entry() override = default;
    virtual void OnRemove(MGLSpriteBasicList* list);
    virtual bool IsFocused() { return m_bFocused; }
    virtual void SetFocused(bool f) { m_bFocused = f; }
    virtual bool IsSelected() { return m_bSelected; }
    virtual void SetSelected(bool s) { m_bSelected = s; }
    virtual bool IsDisabled() { return m_bDisabled; }
    virtual void SetDisabled(bool d) { m_bDisabled = d; }
    virtual void OnPress(MGLSpriteBasicList*) { m_bPressed = true; }
    virtual void OnRelease(MGLSpriteBasicList*) { m_bPressed = false; }
    virtual bool IsPressed() { return m_bPressed; }
    virtual void OnClick(MGLSpriteBasicList*) {}
    virtual void OnDoubleClick(MGLSpriteBasicList*) {}
    virtual int32_t GetProximity() { return m_nProximity; }
    virtual void SetProximity(MGLSpriteBasicList* list, int32_t value);
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual void PrepareToDraw(MGLSpriteBasicList* list);
    virtual void Draw(MGLSpriteBasicList* list, MGLPaintContextInterface* context, const MGLImageRect& rect) = 0;

    bool IsRemoved() const { return m_bRemoved; }

   protected:
    JobHandle m_hPending = nullptr;  // widened from a 32-bit handle
    int32_t m_nProximity = proximityFar;
    std::atomic<bool> m_bRemoved{false};
    bool m_bFocused = false;
    bool m_bSelected = false;
    bool m_bPressed = false;
    bool m_bDisabled = false;
    friend class MGLSpriteBasicList;
  };

  // Runs the entry's PrepareToDraw on a worker unless it was removed.
  class PrepareToDrawProc : public MSystem::SProcedure {
   public:
    PrepareToDrawProc(MGLSpriteBasicList* list, Entry* entry) : m_pList(list), m_pEntry(entry) {}
    int32_t Run() override;

   private:
    MGLSpriteBasicList* m_pList;
    Entry* m_pEntry;
  };

  MGLSpriteBasicList() = default;
  ~MGLSpriteBasicList() override;

  // The record: the sprite's, then bit 0 buffered, style, view size,
  // margin and scroll position, 32-bit little-endian each.
  static constexpr uint32_t kRecordBytes = 28;
  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void FlushChildren(int32_t eye) override;
  void PaintChildren(MGLPaintContextInterface* context, int32_t eye) override;
  bool GetRectangle(MGLImageRect* rect) override;
  bool IsHitSprite(double x, double y) override;
  bool IsListBuffered() const { return m_bBuffered; }
  int32_t GetScrollPos(int32_t direction) override;
  void SetScrollPos(int32_t position, int32_t direction) override;
  int32_t GetScrollRange(int32_t direction) override;
  void AttachScrollBar(MGLSpriteScrollBar* scrollBar, int32_t direction) override;
  void DetachScrollBar(MGLSpriteScrollBar* scrollBar, int32_t direction) override;
  bool OnMouseMove(double x, double y, uint64_t flags) override;
  void OnMouseLeave(uint64_t flags) override;
  bool OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) override;
  bool OnLButtonDown(double x, double y, uint64_t flags) override;
  bool OnLButtonUp(double x, double y, uint64_t flags) override;
  bool OnScroll(MGLSpriteScrollBar* bar, int64_t code) override;

  virtual void SetCurrentEntry(int32_t index, bool set);
  virtual void FocusEntry(int32_t index, bool exclusive);
  virtual int32_t GetFocusedEntry();
  virtual void SelectEntry(int32_t index, bool select, bool exclusive);
  virtual bool IsEntrySelected(int32_t index);
  virtual void SetEntryDisabled(int32_t index, bool disabled);
  virtual bool IsEntryDisabled(int32_t index);

  int32_t SetListViewSize(int32_t width, int32_t height, bool buffered);
  void ClearListViewSize();
  void ResizeListView(int32_t width, int32_t height);
  MGLSize GetListViewSize() const { return m_sizeView; }
  uint32_t GetStyle() const { return m_nStyle; }
  void SetStyle(uint32_t style) { m_nStyle = style; }
  int32_t GetPreparationMargin() const { return m_nMargin; }
  void SetPreparationMargin(int32_t margin) { m_nMargin = margin; }

  int32_t AddEntry(Entry* entry);
  int32_t InsertEntry(int32_t index, Entry* entry);
  int32_t GetEntryCount();
  Entry* GetEntry(int32_t index);
  int32_t IndexOfEntry(Entry* entry);
  void RemoveEntry(int32_t index);
  Entry* DetachEntry(int32_t index);
  void RemoveAllEntries();
  void BeginUpdate();
  void EndUpdate();

  int32_t GetContentHeight();
  int32_t GetContentWidth();
  MGLPoint GetVisibleRange();
  int32_t EntryIndexAt(int32_t y);
  // The plain scan, kept to check the binary search against.
  int32_t EntryIndexAtLinear(int32_t y);
  int32_t HitEntryAt(int32_t y);
  MGLPoint GetEntryTop(int32_t index);
  void RefreshEntryVisibility();
  void UpdateScrollBars();
  void AttachTrackBar(MGLBasicForm::TrackBar* trackBar);
  void DetachTrackBar(MGLBasicForm::TrackBar* trackBar);

  JobHandle PrepareEntry(Entry* entry);
  void CancelPreparation(JobHandle handle);
  void FlushRemovedEntries();

  int32_t GetBottom(uint32_t i) const { return m_bottoms.GetAt(i); }
  MGLPoint GetScrollPosition() const { return m_ptScroll; }
  uint32_t GetRemovedCount() const { return m_removed.GetLength(); }

 private:
  void RecomputeBottoms(uint32_t from);
  void AfterChange(uint32_t from, const MGLPoint& before);
  Entry* TakeOut(int32_t index);
  void ClampScroll();
  void ScrollBy(int32_t dy);
  MGLWindowSprite* HostWindow();

  uint32_t m_nStyle = 0;
  MGLSize m_sizeView;
  int32_t m_nMargin = kDefaultMargin;
  MGLPoint m_ptScroll;
  std::atomic<int32_t> m_nSuspend{0};
  MSystem::SArray<Entry*> m_entries;
  MSystem::SArray<int32_t> m_bottoms;
  MSystem::SArray<Entry*> m_removed;
  MSystem::SSmartReference<MGLSprite> m_refScrollBar;
  MSystem::SSmartReference<MGLBasicForm::TrackBar> m_refTrackBar;
  bool m_bPressed = false;
  uint64_t m_tickPress = 0;
  double m_travel = 0.0;
  double m_xLast = 0.0, m_yLast = 0.0;
  uint64_t m_tickLastClick = 0;
  Entry* m_pLastClicked = nullptr;
  int32_t m_nCurrent = -1;
  int32_t m_nHover = -1;
  Entry* m_pPressed = nullptr;
  bool m_bBuffered = false;
  // The window sprite whose queue took preparation jobs.
  MSystem::SSmartReference<MGLSprite> m_refQueueHost;
};

}  // namespace MirelGL
