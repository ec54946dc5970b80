// The basic list: layout by bottoms, preparation near the view, entry
// changes, scrolling, focus, selection and clicks.
#include "common/mirelglx/sprite/mglx_sprite_list.h"

#include <cmath>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "system/s_system.h"

namespace MirelGL {

// Two ZSL bases: the record follows the sprite; the listener record answers
// the listener part.
ZSLRuntimeClass MGLSpriteBasicList::m_RuntimeClass = {"MirelGL::MGLSpriteBasicList", &MGLSprite::m_RuntimeClass,
                                                       nullptr};
const ZSLRuntimeClass* MGLSpriteBasicList::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLSpriteBasicList::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The record links to the sprite chain alone, so the listener chain is asked separately.
bool MGLSpriteBasicList::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MGLSpriteScrollListener::m_RuntimeClass.IsDerivedFrom(rc);
}
// Casting through the matching base yields the address of that base's part of the object. The
// sprite chain is tried first, so a class common to both chains gives the sprite part; an
// unrelated class gives null.
ZSLObject* MGLSpriteBasicList::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<MGLSprite*>(this);
  if (MGLSpriteScrollListener::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<MGLSpriteScrollListener*>(this);
  return nullptr;
}

// ---- Entry ------------------------------------------------------------------

void MGLSpriteBasicList::Entry::OnRemove(MGLSpriteBasicList* list) {
  // Set before the cancel, under the list's lock in TakeOut, so that a job which starts anyway
  // sees it in PrepareToDrawProc::Run and leaves the entry alone.
  m_bRemoved = true;
  if (m_hPending && list) list->CancelPreparation(m_hPending);
  m_hPending = nullptr;
}

// Leaving the far zone is what starts a preparation. Moves between near and in view, and back to
// far, just store the value, so an entry that went far is prepared again on its next approach; a
// handle still left from the previous approach is cancelled first.
void MGLSpriteBasicList::Entry::SetProximity(MGLSpriteBasicList* list, int32_t value) {
  if (value == m_nProximity) return;
  if (m_nProximity == proximityFar && list) {
    if (m_hPending) list->CancelPreparation(m_hPending);
    m_hPending = nullptr;
    m_nProximity = value;  // stored first: an inline preparation may read it
    m_hPending = list->PrepareEntry(this);
    return;
  }
  m_nProximity = value;
}

// The base step drops the handle, so that a later OnRemove or SetProximity does not try to cancel
// a finished job.
void MGLSpriteBasicList::Entry::PrepareToDraw(MGLSpriteBasicList*) { m_hPending = nullptr; }

// The lock covers just the check for removal; the preparation itself runs without it, so a slow
// entry does not block the list. The entry stays valid meanwhile because FlushRemovedEntries waits
// for the queue before deleting.
int32_t MGLSpriteBasicList::PrepareToDrawProc::Run() {
  {
    SyncLock lock(m_pList);
    if (m_pEntry->IsRemoved()) return 0;
  }
  m_pEntry->PrepareToDraw(m_pList);
  return 0;
}

// ---- Destruction ------------------------------------------------------------

MGLSpriteBasicList::~MGLSpriteBasicList() {
  // Entries are parked in m_removed and jobs are waited for before anything is released. The queue
  // host goes last, since cancelling and waiting both go through it.
  RemoveAllEntries();
  // Jobs may still hold this list: wait for the queue that took them.
  FlushRemovedEntries();
  m_refScrollBar.ReleaseReference();
  m_refTrackBar.ReleaseReference();
  // Picks up entries that FlushRemovedEntries left parked because the queue style was set but no
  // window was found.
  for (uint32_t i = 0; i < m_removed.GetLength(); ++i) delete m_removed[i];
  m_removed.Clear();
  m_refQueueHost.ReleaseReference();
}

// ---- Geometry ---------------------------------------------------------------

void MGLSpriteBasicList::RecomputeBottoms(uint32_t from) {
  // Keeps the running sum of heights, reusing the part before the first changed index. Heights 20,
  // 30, a null slot and 10 give bottoms 20, 50, 50, 60; with from = 1 the 20 is kept and the sum
  // resumes there.
  const uint32_t count = m_entries.GetLength();
  if (from > m_bottoms.GetLength()) from = m_bottoms.GetLength();
  m_bottoms.SetLength(from);
  int32_t bottom = from ? m_bottoms[from - 1] : 0;
  for (uint32_t i = from; i < count; ++i) {
    if (Entry* e = m_entries[i]) bottom += e->GetHeight();
    m_bottoms.Add(bottom);
  }
}

int32_t MGLSpriteBasicList::EntryIndexAt(int32_t y) {
  // Added in 64 bits so that a large y plus scroll cannot overflow. The result is clamped: 0 for
  // an empty list or a point above the content, the last index below it. Callers needing a true
  // hit use HitEntryAt.
  const int64_t a = int64_t(y) + m_ptScroll.y;
  const uint32_t n = m_bottoms.GetLength();
  if (n == 0 || a <= 0 || n == 1) return 0;
  // Smallest i in 0 .. n - 2 with a < bottom(i), else n - 1.
  uint32_t lo = 0, hi = n - 1;
  // With bottoms 20, 50, 60 and a = 20: mid 1 gives hi = 1, mid 0 fails 20 < 20 and gives lo = 1.
  // A point on a bottom thus belongs to the next entry, and zero-height entries before the last
  // are passed over.
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (a < m_bottoms[mid])
      hi = mid;
    else
      lo = mid + 1;
  }
  return static_cast<int32_t>(lo);
}

int32_t MGLSpriteBasicList::EntryIndexAtLinear(int32_t y) {
  const int64_t a = int64_t(y) + m_ptScroll.y;
  const uint32_t n = m_bottoms.GetLength();
  if (n == 0 || a <= 0 || n == 1) return 0;
  // A plain scan with the same rule as EntryIndexAt; both agree as long as the bottoms never
  // decrease, that is, with no negative heights.
  for (uint32_t i = 0; i + 1 < n; ++i)
    if (a < m_bottoms[i]) return static_cast<int32_t>(i);
  return static_cast<int32_t>(n - 1);
}

MGLPoint MGLSpriteBasicList::GetEntryTop(int32_t index) {
  int32_t top = 0;
  // An entry's top is the bottom of the one before. An index equal to the count is accepted and
  // gives the end of the content, which OnMouseWheel uses to measure the last entry.
  if (index > 0 && uint32_t(index) <= m_bottoms.GetLength()) top = m_bottoms[index - 1];
  return MGLPoint(-m_ptScroll.x, top - m_ptScroll.y);
}

int32_t MGLSpriteBasicList::HitEntryAt(int32_t y) {
  SyncLock lock(this);
  const int32_t i = EntryIndexAt(y);
  // Catches the empty list, for which EntryIndexAt still answers 0. The test below rejects clamped
  // answers: with bottoms ending at 60 and no scroll, y = 70 yields the last index but is not
  // above 60, so the result is -1.
  if (uint32_t(i) >= m_bottoms.GetLength()) return -1;
  const int32_t top = GetEntryTop(i).y;
  const int32_t next = m_bottoms[i] - m_ptScroll.y;
  return (top <= y && y < next) ? i : -1;
}

int32_t MGLSpriteBasicList::GetContentHeight() {
  SyncLock lock(this);
  const uint32_t n = m_bottoms.GetLength();
  return n ? m_bottoms[n - 1] : 0;
}

int32_t MGLSpriteBasicList::GetContentWidth() {
  SyncLock lock(this);
  int32_t w = 0;
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i)
    if (m_entries[i]) w = std::max(w, m_entries[i]->GetWidth());
  return w;
}

MGLPoint MGLSpriteBasicList::GetVisibleRange() {
  SyncLock lock(this);
  // First index in x, last in y. The second probe lies one pixel past the view, so an entry
  // starting exactly at the lower edge counts as visible.
  return MGLPoint(EntryIndexAt(0), EntryIndexAt(m_sizeView.h));
}

bool MGLSpriteBasicList::GetRectangle(MGLImageRect* rect) {
  SyncLock lock(this);
  MGLImageRect own;
  const bool hasOwn = MGLSprite::GetRectangle(&own);
  if (m_sizeView.w <= 0 || m_sizeView.h <= 0) {
    if (hasOwn && rect) *rect = own;
    return hasOwn;
  }
  // Edges are inclusive here: a view 200 wide has right edge 199.
  MGLImageRect view(0, 0, m_sizeView.w - 1, m_sizeView.h - 1);
  if (hasOwn) {
    // Both as {left, top, right, bottom}.
    view = MGLImageRect(std::min(view.x, own.x), std::min(view.y, own.y), std::max(view.w, own.w),
                        std::max(view.h, own.h));
  }
  if (rect) *rect = view;
  return true;
}

bool MGLSpriteBasicList::IsHitSprite(double x, double y) {
  if (x >= 0 && x < m_sizeView.w && y >= 0 && y < m_sizeView.h) return true;
  return MGLSprite::IsHitSprite(x, y);
}

// ---- Proximity and preparation ----------------------------------------------

void MGLSpriteBasicList::RefreshEntryVisibility() {
  SyncLock lock(this);
  // Ten entries of height 20, view height 50, margin 40 and scroll 60 give first 3, last 5, early
  // 1 and late 7: entries 3 to 5 are in view, 1, 2, 6 and 7 near, the rest far.
  const int32_t first = EntryIndexAt(0), last = EntryIndexAt(m_sizeView.h);
  const int32_t early = EntryIndexAt(-m_nMargin), late = EntryIndexAt(m_sizeView.h + m_nMargin);
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i) {
    Entry* e = m_entries[i];
    if (!e) continue;
    const int32_t ii = static_cast<int32_t>(i);
    const int32_t v = (first <= ii && ii <= last)   ? Entry::proximityInView
                      : (early <= ii && ii <= late) ? Entry::proximityNear
                                                    : Entry::proximityFar;
    if (e->GetProximity() != v) e->SetProximity(this, v);
  }
}

MGLWindowSprite* MGLSpriteBasicList::HostWindow() { return MGLWindowSprite::FindWindowSprite(this, nullptr); }

// Returns a handle while a queued job is pending, else null. Without the queue style or a host
// window the entry is prepared at once on the calling thread.
MGLSpriteBasicList::JobHandle MGLSpriteBasicList::PrepareEntry(Entry* entry) {
  if (!entry) return nullptr;
  if (m_nStyle & styleQueuePrepare) {
    if (MGLWindowSprite* ws = HostWindow()) {
      auto* proc = new PrepareToDrawProc(this, entry);
      JobHandle h = ws->PostProcedure(proc, nullptr, true, false);
      if (h) {
        // Remembered so that cancelling and waiting reach the queue that holds the job, even after
        // the list has left the window.
        m_refQueueHost = ws;
        return h;
      }
      return nullptr;  // the queue owned and dropped the job
    }
  }
  entry->PrepareToDraw(this);
  return nullptr;
}

void MGLSpriteBasicList::CancelPreparation(JobHandle handle) {
  if (!handle) return;
  // The queue that took the job, even when the list has been detached since.
  // The job was posted owned, but a cancelled procedure comes back to us.
  MSystem::SProcedure* procedure = nullptr;
  if (MGLWindowSprite* ws = MGLWindowSprite::FromSprite(m_refQueueHost.Get())) {
    if (ws->CancelProcedure(handle, &procedure)) delete procedure;
  }
}

void MGLSpriteBasicList::FlushRemovedEntries() {
  MGLWindowSprite* ws = MGLWindowSprite::FromSprite(m_refQueueHost.Get());
  if (!ws) ws = HostWindow();
  if (ws) {
    // Running jobs may need the window's or this list's lock: let go of
    // every level held here while waiting.
    const int32_t ownLevels = UnlockSyncAll();
    // When the list is itself the window, its levels were already released above and must not be
    // released a second time.
    const int32_t windowLevels = ws == static_cast<MGLSprite*>(this) ? 0 : ws->UnlockSyncAll();
    ws->WaitForProcedures(-1);
    if (windowLevels > 0) ws->RelockSync(windowLevels);
    if (ownLevels > 0) RelockSync(ownLevels);
  } else if (m_nStyle & styleQueuePrepare) {
    return;  // no queue ever took a job, but one may still be found later
  }
  // With no window and no queue style, preparation ran inline, so the parked entries can be
  // deleted without waiting.
  SyncLock lock(this);
  for (uint32_t i = 0; i < m_removed.GetLength(); ++i) delete m_removed[i];
  m_removed.Clear();
}

// ---- Entry changes ----------------------------------------------------------

void MGLSpriteBasicList::AfterChange(uint32_t from, const MGLPoint& before) {
  // While updates are suspended nothing is recalculated; the outermost EndUpdate catches up. The
  // caller must hold the lock and have taken the visible range before changing the entries.
  if (m_nSuspend.load() > 0) return;
  RecomputeBottoms(from);
  // An entry arriving inside the near area must be rated too, even when the
  // visible range stays the same (the first entry of an empty list).
  if (GetVisibleRange() != before || int32_t(from) <= EntryIndexAt(m_sizeView.h + m_nMargin))
    RefreshEntryVisibility();
  PostUpdate(nullptr);
}

int32_t MGLSpriteBasicList::AddEntry(Entry* entry) {
  if (!entry) return -1;
  SyncLock lock(this);
  const MGLPoint before = GetVisibleRange();
  const uint32_t index = m_entries.Add(entry);
  AfterChange(index, before);
  return static_cast<int32_t>(index);
}

int32_t MGLSpriteBasicList::InsertEntry(int32_t index, Entry* entry) {
  if (!entry) return -1;
  SyncLock lock(this);
  const MGLPoint before = GetVisibleRange();
  const uint32_t n = m_entries.GetLength();
  // A negative or too large index appends: 9 in a list of three entries becomes 3, and that real
  // position is returned.
  const uint32_t at = (index < 0 || uint32_t(index) > n) ? n : uint32_t(index);
  m_entries.Insert(at, entry);
  AfterChange(at, before);
  return static_cast<int32_t>(at);
}

int32_t MGLSpriteBasicList::GetEntryCount() {
  SyncLock lock(this);
  return static_cast<int32_t>(m_entries.GetLength());
}

MGLSpriteBasicList::Entry* MGLSpriteBasicList::GetEntry(int32_t index) {
  SyncLock lock(this);
  return index < 0 ? nullptr : m_entries.GetAt(uint32_t(index));
}

int32_t MGLSpriteBasicList::IndexOfEntry(Entry* entry) {
  SyncLock lock(this);
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i)
    if (m_entries[i] == entry) return static_cast<int32_t>(i);
  return -1;
}

// Expects the list's lock to be held. It clears the press and click pointers that would otherwise
// dangle and lets the entry cancel its job; deleting or handing on the entry is up to the caller.
MGLSpriteBasicList::Entry* MGLSpriteBasicList::TakeOut(int32_t index) {
  if (index < 0 || uint32_t(index) >= m_entries.GetLength()) return nullptr;
  Entry* e = m_entries[index];
  m_entries.RemoveAt(uint32_t(index));
  if (e == m_pPressed) m_pPressed = nullptr;
  if (e == m_pLastClicked) m_pLastClicked = nullptr;
  if (e) e->OnRemove(this);
  return e;
}

void MGLSpriteBasicList::RemoveEntry(int32_t index) {
  bool taken = false;
  {
    SyncLock lock(this);
    const MGLPoint before = GetVisibleRange();
    if (Entry* e = TakeOut(index)) {
      // Parked instead of deleted, since a job may still be using it. The flush below deletes it
      // after the wait; without the queue style it stays parked until a later flush or the
      // destructor.
      m_removed.Add(e);
      taken = true;
      AfterChange(uint32_t(index), before);
    }
  }
  if (taken && (m_nStyle & styleQueuePrepare)) FlushRemovedEntries();
}

// Ownership passes to the caller: the entry is not put into m_removed, so the flush does not
// delete it. Null for an index out of range.
MGLSpriteBasicList::Entry* MGLSpriteBasicList::DetachEntry(int32_t index) {
  Entry* e;
  {
    SyncLock lock(this);
    const MGLPoint before = GetVisibleRange();
    e = TakeOut(index);
    if (e) AfterChange(uint32_t(index), before);
  }
  // A job may still run for the returned entry: wait for it before the
  // caller gets it.
  if (e && (m_nStyle & styleQueuePrepare)) FlushRemovedEntries();
  return e;
}

void MGLSpriteBasicList::RemoveAllEntries() {
  bool taken = false;
  {
    SyncLock lock(this);
    while (m_entries.GetLength()) {
      if (Entry* e = TakeOut(0)) m_removed.Add(e);
      taken = true;
    }
    // Done directly and not through AfterChange, so the bottoms are emptied even while updates are
    // suspended.
    RecomputeBottoms(0);
    m_nHover = m_nCurrent = -1;
    PostUpdate(nullptr);
  }
  if (taken && (m_nStyle & styleQueuePrepare)) FlushRemovedEntries();
}

void MGLSpriteBasicList::BeginUpdate() { ++m_nSuspend; }

void MGLSpriteBasicList::EndUpdate() {
  // Pairs may be nested. Only the call that brings the count back to 0 recalculates, and it does
  // so from entry 0 because the changes in between were not recorded.
  if (--m_nSuspend != 0) return;
  SyncLock lock(this);
  RecomputeBottoms(0);
  RefreshEntryVisibility();
  PostUpdate(nullptr);
}

void MGLSpriteBasicList::FlushChildren(int32_t eye) {
  MGLSprite::FlushChildren(eye);
  SyncLock lock(this);
  // Asks the entries for their heights again, so a height that changed without an entry being
  // added or removed takes effect here.
  RecomputeBottoms(0);
}

void MGLSpriteBasicList::PaintChildren(MGLPaintContextInterface* context, int32_t eye) {
  MGLSprite::PaintChildren(context, eye);
  SyncLock lock(this);
  // Entries are drawn after the child sprites and thus over them, starting at the first one that
  // reaches into the view.
  for (uint32_t i = uint32_t(EntryIndexAt(0)); i < m_entries.GetLength(); ++i) {
    Entry* e = m_entries[i];
    if (!e) continue;
    const MGLPoint top = GetEntryTop(int32_t(i));
    // Position and size, unlike the edges in GetRectangle. Scrolled right by 30 in a view 200
    // wide, x is -30 and the width 230, so the entry still reaches the right edge.
    MGLImageRect r(top.x, top.y, m_sizeView.w - std::min(top.x, 0), e->GetHeight());
    e->Draw(this, context, r);
  }
}

// ---- Scrolling --------------------------------------------------------------

int32_t MGLSpriteBasicList::GetScrollPos(int32_t direction) { return direction == 1 ? m_ptScroll.x : m_ptScroll.y; }

void MGLSpriteBasicList::SetScrollPos(int32_t position, int32_t direction) {
  SyncLock lock(this);
  const MGLPoint before = GetVisibleRange();
  if (direction == 1)
    m_ptScroll.x = position;
  else
    m_ptScroll.y = position;
  if (GetVisibleRange() != before) RefreshEntryVisibility();
  PostUpdate(nullptr);
}

int32_t MGLSpriteBasicList::GetScrollRange(int32_t direction) { return direction == 1 ? 0 : GetContentHeight(); }

void MGLSpriteBasicList::UpdateScrollBars() {
  SyncLock lock(this);
  if (MGLSprite* bar = m_refScrollBar.Get()) {
    bar->SetScrollRange(GetContentHeight() - m_sizeView.h, 0);
    bar->SetScrollPos(m_ptScroll.y, 0);
  }
  if (MGLBasicForm::TrackBar* track = m_refTrackBar.Get()) {
    const int32_t range = GetContentHeight() - m_sizeView.h;
    // The track bar takes an unsigned range, so content shorter than the view has to become 0
    // rather than wrap to a huge value.
    track->SetRange(range > 0 ? uint32_t(range) : 0u);
    track->SetValue(m_ptScroll.y);
  }
}

void MGLSpriteBasicList::AttachTrackBar(MGLBasicForm::TrackBar* trackBar) {
  m_refTrackBar = trackBar;
  UpdateScrollBars();
}

void MGLSpriteBasicList::DetachTrackBar(MGLBasicForm::TrackBar* trackBar) {
  if (trackBar && m_refTrackBar.Get() == trackBar) m_refTrackBar.ReleaseReference();
}

void MGLSpriteBasicList::AttachScrollBar(MGLSpriteScrollBar* scrollBar, int32_t direction) {
  // The list has no horizontal bar: direction 1 is ignored, while 0 and 2 both mean the vertical
  // one.
  if (direction != 0 && direction != 2) return;
  m_refScrollBar = scrollBar;
  UpdateScrollBars();
}

void MGLSpriteBasicList::DetachScrollBar(MGLSpriteScrollBar* scrollBar, int32_t direction) {
  if (direction != 0 && direction != 2) return;
  if (scrollBar && m_refScrollBar.Get() == scrollBar) m_refScrollBar.ReleaseReference();
}

bool MGLSpriteBasicList::OnScroll(MGLSpriteScrollBar* bar, int64_t) {
  if (!bar) return false;
  SyncLock lock(this);
  const MGLPoint before = GetVisibleRange();
  // The position is read from the bar and not written back to it, unlike in ScrollBy, where the
  // list itself is the source of the change.
  m_ptScroll.y = bar->GetScrollPos(0);
  if (GetVisibleRange() != before) RefreshEntryVisibility();
  return false;
}

void MGLSpriteBasicList::ClampScroll() {
  const int32_t limit = GetContentHeight() - m_sizeView.h;
  // The upper limit is applied before the lower one. Content of 100 in a view of 300 gives limit
  // -200, and the second test brings the position back to 0.
  if (m_ptScroll.y > limit) m_ptScroll.y = limit;
  if (m_ptScroll.y < 0) m_ptScroll.y = 0;
}

// A positive dy moves the content down, as when it is dragged, so the scroll position shrinks.
// Callers hold the list's lock.
void MGLSpriteBasicList::ScrollBy(int32_t dy) {
  m_ptScroll.y -= dy;
  ClampScroll();
  RefreshEntryVisibility();
  UpdateScrollBars();
  PostUpdate(nullptr);
}

bool MGLSpriteBasicList::OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) {
  if (!(m_nStyle & styleWheelScroll)) return MGLSprite::OnMouseWheel(delta, x, y, flags);
  SyncLock lock(this);
  const int32_t f = EntryIndexAt(0);
  // The step follows the height of the first visible entry; an empty list or a zero height falls
  // back to 16.
  int32_t h = GetEntryTop(f + 1).y - GetEntryTop(f).y;
  if (uint32_t(f) >= m_bottoms.GetLength()) h = 0;
  if (h < 1) h = 16;
  // A delta of 256 moves by one entry height: 128 with height 40 gives 5120 / 256 = 20. The
  // product is formed in 64 bits.
  ScrollBy(static_cast<int32_t>(int64_t(delta) * h / 256));
  return true;
}

// ---- Pointer, focus and clicks ----------------------------------------------

bool MGLSpriteBasicList::OnMouseMove(double x, double y, uint64_t flags) {
  {
    SyncLock lock(this);
    if (m_bPressed && (m_nStyle & styleDragScroll)) {
      // The last position advances only when a whole pixel was moved, so slow drags add up: two
      // moves of 0.3 round to 0 and then, as 0.6, to 1. The travel collected here later tells a
      // drag from a click.
      const int32_t d = static_cast<int32_t>(std::lround(y - m_yLast));
      if (d != 0) {
        ScrollBy(d);
        m_travel += std::abs(d);
        m_xLast = x, m_yLast = y;
      }
    } else if (!m_bPressed) {
      const int32_t i = HitEntryAt(static_cast<int32_t>(y));
      // Over no entry i is -1, which counts as not disabled, so the focus is cleared. Over a
      // disabled entry the earlier hover and focus stay.
      if (i != m_nHover && !IsEntryDisabled(i)) {
        FocusEntry(i, true);
        m_nHover = i;
      }
    }
  }
  return MGLSprite::OnMouseMove(x, y, flags);
}

void MGLSpriteBasicList::OnMouseLeave(uint64_t flags) {
  {
    SyncLock lock(this);
    if (m_nHover >= 0) {
      // Focus falls back to the current entry if there is one; otherwise the hovered entry just
      // loses it.
      if (m_nCurrent >= 0)
        FocusEntry(m_nCurrent, true);
      else
        FocusEntry(m_nHover, false);
      m_nHover = -1;
    }
    if (m_pPressed) {
      m_pPressed->OnRelease(this);
      m_pPressed = nullptr;
    }
    if (m_bPressed) {
      ReleaseMouseCapture();
      // Ending the press here means that a later button release finds no press and does not count
      // as a click.
      m_bPressed = false;
    }
  }
  MGLSprite::OnMouseLeave(flags);
}

bool MGLSpriteBasicList::OnLButtonDown(double x, double y, uint64_t) {
  if (GetUIFlag() & uiFlagCanFocus) SetKeyFocus();
  SyncLock lock(this);
  m_bPressed = true;
  m_tickPress = MSystem::GetMillisecondTicks();
  m_travel = 0;
  m_xLast = x, m_yLast = y;
  // Capture keeps moves and the release coming to this list when the pointer leaves it during a
  // drag.
  SetMouseCapture();
  const int32_t i = HitEntryAt(static_cast<int32_t>(y));
  m_pPressed = i >= 0 ? m_entries[i] : nullptr;
  if (m_pPressed) m_pPressed->OnPress(this);
  return true;
}

bool MGLSpriteBasicList::OnLButtonUp(double x, double y, uint64_t) {
  (void)x;
  SyncLock lock(this);
  if (m_pPressed) {
    m_pPressed->OnRelease(this);  // still listed: a taken-out entry clears the pointer
    m_pPressed = nullptr;
  }
  if (!m_bPressed) return true;
  ReleaseMouseCapture();
  m_bPressed = false;
  const uint64_t now = MSystem::GetMillisecondTicks();
  // A click needs both little travel and a short press; a drag or a long hold ends here without
  // one.
  if (!(m_travel < kClickTravel && now - m_tickPress < kClickMs)) return true;
  const int32_t i = HitEntryAt(static_cast<int32_t>(y));
  if (i < 0) return true;
  Entry* e = m_entries[i];
  if (!e || e->IsDisabled()) return true;
  if (e == m_pLastClicked && now - m_tickLastClick < kDoubleClickMs) {
    // Forgetting the entry makes a third quick click a plain click again. The first click of a
    // pair has already been reported through OnClick.
    m_pLastClicked = nullptr;
    e->OnDoubleClick(this);
  } else {
    // Stored before the handler runs: if OnClick takes the entry out, TakeOut finds this pointer
    // and clears it.
    m_pLastClicked = e;
    m_tickLastClick = now;
    e->OnClick(this);
  }
  return true;
}

// Exclusive gives the focus to that index and takes it from the others, so -1 clears them all. Not
// exclusive does not set anything: it takes the focus from that one entry.
void MGLSpriteBasicList::FocusEntry(int32_t index, bool exclusive) {
  SyncLock lock(this);
  bool changed = false;
  if (exclusive) {
    for (uint32_t i = 0; i < m_entries.GetLength(); ++i) {
      Entry* e = m_entries[i];
      const bool f = int32_t(i) == index;
      if (e && e->IsFocused() != f) e->SetFocused(f), changed = true;
    }
  } else if (Entry* e = GetEntry(index)) {
    if (e->IsFocused()) e->SetFocused(false), changed = true;
  }
  if (changed) PostUpdate(nullptr);
}

void MGLSpriteBasicList::SetCurrentEntry(int32_t index, bool set) {
  SyncLock lock(this);
  if (set) {
    FocusEntry(index, true);
    m_nCurrent = index;
    return;
  }
  // Clearing ignores the index passed in. The focus returns to the hovered entry, or else is taken
  // from the current one, which is why m_nCurrent is reset last.
  if (m_nHover >= 0)
    FocusEntry(m_nHover, true);
  else
    FocusEntry(m_nCurrent, false);
  m_nCurrent = -1;
}

int32_t MGLSpriteBasicList::GetFocusedEntry() {
  SyncLock lock(this);
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i)
    if (m_entries[i] && m_entries[i]->IsFocused()) return int32_t(i);
  return -1;
}

void MGLSpriteBasicList::SelectEntry(int32_t index, bool select, bool exclusive) {
  SyncLock lock(this);
  bool changed = false;
  if (select && exclusive) {
    for (uint32_t i = 0; i < m_entries.GetLength(); ++i) {
      Entry* e = m_entries[i];
      const bool s = int32_t(i) == index;
      if (e && e->IsSelected() != s) e->SetSelected(s), changed = true;
    }
  } else if (Entry* e = GetEntry(index)) {
    if (e->IsSelected()) e->SetSelected(false), changed = true;
  }
  if (changed) PostUpdate(nullptr);
}

bool MGLSpriteBasicList::IsEntrySelected(int32_t index) {
  Entry* e = GetEntry(index);
  return e && e->IsSelected();
}

void MGLSpriteBasicList::SetEntryDisabled(int32_t index, bool disabled) {
  SyncLock lock(this);
  Entry* e = GetEntry(index);
  if (e && e->IsDisabled() != disabled) {
    e->SetDisabled(disabled);
    PostUpdate(nullptr);
  }
}

// False when no entry is found, which OnMouseMove relies on for positions outside the entries.
bool MGLSpriteBasicList::IsEntryDisabled(int32_t index) {
  Entry* e = GetEntry(index);
  return e && e->IsDisabled();
}

// ---- Record and copy ---------------------------------------------------------

MGLObject* MGLSpriteBasicList::Duplicate() {
  auto* t = new MGLSpriteBasicList;
  if (!t) return nullptr;
  SyncLock lock(this);
  CopySpriteTo(t);
  // The copy gets style, margin and view size; entries, scroll position and attached bars are not
  // carried over.
  t->m_nStyle = m_nStyle;
  t->m_nMargin = m_nMargin;
  if (m_sizeView.w > 0 && m_sizeView.h > 0) t->SetListViewSize(m_sizeView.w, m_sizeView.h, m_bBuffered);
  return static_cast<MGLSprite*>(t);
}

ZSLResult MGLSpriteBasicList::WriteData(MSystem::SFileInterface* file) {
  if (const ZSLResult r = MGLSprite::WriteData(file)) return r;
  SyncLock lock(this);
  const uint32_t words[8] = {m_bBuffered ? 1u : 0u,         m_nStyle,
                             uint32_t(m_sizeView.w),        uint32_t(m_sizeView.h),
                             uint32_t(m_nMargin),           uint32_t(m_ptScroll.x),
                             uint32_t(m_ptScroll.y),        0};
  uint8_t b[kRecordBytes];
  // The words are stored low byte first regardless of the machine: a margin of 300 becomes 44, 1,
  // 0, 0. The order of the words must match the indexes used in ReadData.
  for (int i = 0; i < 7; ++i)
    for (int k = 0; k < 4; ++k) b[i * 4 + k] = uint8_t(words[i] >> (8 * k));
  return file->Write(b, sizeof(b)) == sizeof(b) ? 0 : 1;
}

ZSLResult MGLSpriteBasicList::ReadData(MSystem::SFileInterface* file) {
  if (const ZSLResult r = MGLSprite::ReadData(file)) return r;
  uint8_t b[kRecordBytes];
  if (file->Read(b, sizeof(b)) != sizeof(b)) return 1;
  int32_t w[7];
  // Bytes are widened to unsigned before shifting, so a high bit in the last byte, as in a
  // negative scroll position, is rebuilt correctly.
  for (int i = 0; i < 7; ++i)
    w[i] = int32_t(uint32_t(b[i * 4]) | uint32_t(b[i * 4 + 1]) << 8 | uint32_t(b[i * 4 + 2]) << 16 |
                   uint32_t(b[i * 4 + 3]) << 24);
  SyncLock lock(this);
  m_nStyle = uint32_t(w[1]);
  m_nMargin = w[4];
  m_ptScroll = MGLPoint(w[5], w[6]);
  // A record without a usable size restores a list without a view and still succeeds; style,
  // margin and scroll position have been taken over by then.
  if (w[2] <= 0 || w[3] <= 0) {
    ClearListViewSize();
    return 0;
  }
  // The buffer refuses sizes past its cap; its error is the record's.
  return static_cast<ZSLResult>(SetListViewSize(w[2], w[3], (w[0] & 1) != 0));
}

// ---- View size --------------------------------------------------------------

int32_t MGLSpriteBasicList::SetListViewSize(int32_t width, int32_t height, bool buffered) {
  SyncLock lock(this);
  // The old view and its buffer go first, so a failed buffer leaves the list with no view size
  // rather than the previous one.
  if (m_sizeView.w || m_sizeView.h) ClearListViewSize();
  if (buffered) {
    if (int32_t err = CreateBuffer(width, height, formatDefaultRGBA, 32, 0, false, false, 1)) {
      ReleaseBuffer();
      return err;
    }
    m_bBuffered = true;
  }
  m_sizeView = MGLSize(width, height);
  return 0;
}

void MGLSpriteBasicList::ClearListViewSize() {
  SyncLock lock(this);
  if (m_bBuffered) ReleaseBuffer();
  m_bBuffered = false;
  m_sizeView = MGLSize();
}

void MGLSpriteBasicList::ResizeListView(int32_t width, int32_t height) {
  SyncLock lock(this);
  // Collapsing to height 0 at the same width leaves the buffer and its flag as they are, so no
  // buffer of zero height is requested.
  if (width == m_sizeView.w && height == 0) {
    m_sizeView.h = 0;
    return;
  }
  if (m_bBuffered) CreateBuffer(width, height, formatDefaultRGBA, 32, 0, false, false, 1);
  m_sizeView = MGLSize(width, height);
}

}  // namespace MirelGL
