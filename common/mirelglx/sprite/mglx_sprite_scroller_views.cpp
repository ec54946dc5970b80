// Scroll, list, frame and touchable views.
#include "common/mirelglx/sprite/mglx_sprite_scroller_views.h"

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_paint_context_interface.h"

namespace MirelGL {

// Lays out and paints four container views whose sizes flow from the outside in: SetViewSize runs
// the base layout first and then corrects or resizes the children. The scroll view attaches a
// scroller to its content and derives the bounds from the content's reported size, which a list
// view computes from its item count and item height. The frame view fits its content into the
// frame's client rectangle. The touchable view keeps one state value that pointer events change
// and painting turns into a colour, and it reports a completed touch to its parent and to an
// action object.
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteScrollView, "MirelGL::MGLSpriteScrollView")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteListView, "MirelGL::MGLSpriteListView")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteFrameView, "MirelGL::MGLSpriteFrameView")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteTouchableView, "MirelGL::MGLSpriteTouchableView")

// ---- Scroll view ------------------------------------------------------------

MGLSpriteScrollView::~MGLSpriteScrollView() {
  // Must happen in the destructor body, while m_scroller still exists; as a member it is destroyed
  // right after the body ends.
  if (MGLSpriteLayoutView* content = GetContent()) m_scroller.DetachFromSprite(content);
}

void MGLSpriteScrollView::SetViewSize(const MGLSize& size) {
  SyncLock lock(this);
  if (MGLSpriteLayoutView* content = GetContent()) {
    // The layout moves the content to the client origin; the scroll offset
    // is put back afterwards.
    S2DVector offset = content->GetPosition2D();
    MGLSpriteLayoutView::SetViewSize(size);
    content->SetPosition(offset.x, offset.y);
  } else {
    MGLSpriteLayoutView::SetViewSize(size);
  }
  // The buffer is rebuilt only when the size really changed. The scroll area is computed last
  // because the content's size can depend on the view size just set, as a list's width does.
  if (GetImageSize() != size) CreateBuffer(size.w, size.h, formatDefaultRGBA, 32, 0, false, false, 1);
  UpdateScrollArea();
}

// When the content reports no usable size, the scroller keeps its current bounds. Otherwise a
// 300x200 view over 300x1000 content allows vertical positions from 0 to -800 and no horizontal
// scrolling. The scroller also releases its scroll bars here, so they need attaching again after a
// resize.
void MGLSpriteScrollView::UpdateScrollArea() {
  MGLSpriteLayoutView* content = GetContent();
  MGLSize contentSize;
  if (!content || !content->GetContentSize(&contentSize)) return;
  MGLSize view = GetViewSize();
  m_scroller.SetScrollArea(contentSize, MGLImageRect(0, 0, view.w, view.h));
}

void MGLSpriteScrollView::OnAttachContent(MGLSpriteLayoutView* view) { m_scroller.AttachToSprite(view); }
void MGLSpriteScrollView::OnDetachContent(MGLSpriteLayoutView* view) { m_scroller.DetachFromSprite(view); }

// ---- List view --------------------------------------------------------------

MGLSpriteListView::~MGLSpriteListView() { RemoveAllItems(); }

// The width is the list's own view width, and the height is rows times item height: 20 items of 24
// give 480. The size is written even when the answer is false because one side is zero.
bool MGLSpriteListView::GetContentSize(MGLSize* size) {
  SyncLock lock(this);
  MGLSize s(GetViewSize().w, static_cast<int32_t>(m_items.GetLength()) * m_nItemHeight);
  if (size) *size = s;
  return s.w != 0 && s.h != 0;
}

// Row positions depend on the item height alone, so a new view size needs ResizeItems but no
// RelayoutItems.
void MGLSpriteListView::SetViewSize(const MGLSize& size) {
  SyncLock lock(this);
  MGLSpriteLayoutView::SetViewSize(size);
  ResizeItems();
}

void MGLSpriteListView::SetItemHeight(int32_t height) {
  SyncLock lock(this);
  m_nItemHeight = height;
  RelayoutItems();
  ResizeItems();
}

uint32_t MGLSpriteListView::GetItemCount() {
  SyncLock lock(this);
  return m_items.GetLength();
}

MGLSpriteLayoutView* MGLSpriteListView::GetItem(uint32_t index) {
  SyncLock lock(this);
  return m_items.GetAt(index);
}

int32_t MGLSpriteListView::IndexOfItem(MGLSpriteLayoutView* view) {
  SyncLock lock(this);
  for (uint32_t i = 0; i < m_items.GetLength(); ++i)
    if (m_items[i] == view) return static_cast<int32_t>(i);
  return -1;
}

// The list takes ownership: RemoveItem, RemoveAllItems and the destructor delete the item. A null
// view is refused with the largest uint32_t value.
uint32_t MGLSpriteListView::AddItem(MGLSpriteLayoutView* view) {
  SyncLock lock(this);
  if (!view) return static_cast<uint32_t>(-1);
  // The row height is imposed, while the width stays the item's own until ResizeItems next runs.
  view->SetViewSize(MGLSize(view->GetViewSize().w, m_nItemHeight));
  uint32_t index = m_items.Add(view);
  AddChild(view);
  RelayoutItems();
  PostUpdateSelf();
  return index;
}

uint32_t MGLSpriteListView::InsertItem(uint32_t index, MGLSpriteLayoutView* view) {
  SyncLock lock(this);
  if (!view) return index;
  view->SetViewSize(MGLSize(view->GetViewSize().w, m_nItemHeight));
  // An index past the end appends: 10 in a list of 3 becomes slot 3.
  uint32_t at = index < m_items.GetLength() ? index : m_items.GetLength();
  m_items.Insert(at, view);
  AddChild(view);
  RelayoutItems();
  return index;
}

void MGLSpriteListView::RemoveItem(uint32_t index) {
  SyncLock lock(this);
  if (index >= m_items.GetLength()) return;
  MGLSpriteLayoutView* item = m_items[index];
  // The item leaves both the array and the child list before it is deleted, so neither holds a
  // dangling pointer when RelayoutItems walks the rows.
  m_items.RemoveAt(index);
  DetachChild(item);
  delete item;
  RelayoutItems();
}

// Same steps as RemoveItem, but ownership passes to the caller, who gets null for an index out of
// range.
MGLSpriteLayoutView* MGLSpriteListView::DetachItem(uint32_t index) {
  SyncLock lock(this);
  if (index >= m_items.GetLength()) return nullptr;
  MGLSpriteLayoutView* item = m_items[index];
  m_items.RemoveAt(index);
  DetachChild(item);
  RelayoutItems();
  return item;
}

void MGLSpriteListView::RemoveAllItems() {
  SyncLock lock(this);
  PostUpdateSelf();
  // All items are detached before the first is deleted, so no destructor runs while a sibling is
  // still a child of the list. The array is cleared last because both loops read it.
  for (uint32_t i = 0; i < m_items.GetLength(); ++i) DetachChild(m_items[i]);
  for (uint32_t i = 0; i < m_items.GetLength(); ++i) delete m_items[i];
  m_items.Clear();
  SetMinContentSize(MGLSize(GetMinContentSize().w, 0));
}

// Row i sits at i times the item height, so row 3 at height 24 lands at y = 72. Items already in
// place are skipped, so appending usually moves just the new one. Callers hold the lock already,
// which means SyncLock has to nest on one thread.
void MGLSpriteListView::RelayoutItems() {
  SyncLock lock(this);
  for (uint32_t i = 0; i < m_items.GetLength(); ++i) {
    MGLSpriteLayoutView* item = m_items[i];
    const double y = static_cast<double>(i) * m_nItemHeight;
    S2DVector p = item->GetPosition2D();
    if (p.x != 0 || p.y != y) item->SetPosition(0, y);  // under the item's lock, update posted around it
  }
  SetMinContentSize(MGLSize(GetMinContentSize().w, static_cast<int32_t>(m_items.GetLength()) * m_nItemHeight));
}

void MGLSpriteListView::ResizeItems() {
  SyncLock lock(this);
  const MGLSize itemSize(GetViewSize().w, m_nItemHeight);
  for (uint32_t i = 0; i < m_items.GetLength(); ++i) m_items[i]->SetViewSize(itemSize);
  // The minimum height follows the rows here as well, while the minimum width is carried over
  // unchanged.
  SetMinContentSize(MGLSize(GetMinContentSize().w, static_cast<int32_t>(m_items.GetLength()) * m_nItemHeight));
  PostUpdate(nullptr);
}

// ---- Frame view -------------------------------------------------------------

MGLSpriteFrameView::MGLSpriteFrameView() {
  m_frame.ChangePriority(kFramePriority);
  AddChild(&m_frame);
}

// m_frame is a member and not a heap object, so it has to leave the child list before it is
// destroyed.
MGLSpriteFrameView::~MGLSpriteFrameView() { DetachChild(&m_frame); }

void MGLSpriteFrameView::LayoutFrame(const MGLSize& size) {
  // The frame is sized first because its client rectangle follows from that size. If the rectangle
  // is (8, 8, 184, 84), the content moves to (8, 8) and becomes 184x84.
  m_frame.SetFrameSize(size);  // rebuilds under the frame's lock
  if (MGLSpriteLayoutView* content = GetContent()) {
    MGLImageRect client = m_frame.GetFrameClientRect();
    content->SetPosition(client.x, client.y);
    content->SetViewSize(MGLSize(client.w, client.h));
  }
}

void MGLSpriteFrameView::SetViewSize(const MGLSize& size) {
  SyncLock lock(this);
  MGLSpriteLayoutView::SetViewSize(size);
  // Runs after the base layout, so the position inside the frame is the one that remains.
  LayoutFrame(size);
}

void MGLSpriteFrameView::GetClientRect(MGLImageRect* rect) {
  if (rect) *rect = m_frame.GetFrameClientRect();
}

void MGLSpriteFrameView::SetFrameStyle(const MGLSpriteFrame::FramePart& parts, const MGLSize& size) {
  SyncLock lock(this);
  m_frame.SetFrameParts(parts);
  // New parts can change the client rectangle, so the content is fitted again. The size comes from
  // the caller, and the base SetViewSize is not run.
  LayoutFrame(size);
}

// ---- Touchable view ---------------------------------------------------------

namespace {
// A timer object serves as a plain callback here. It receives a null sprite and zero elapsed time,
// so its OnTimer must cope with both.
void Invoke(MGLSpriteTimer* action) {
  if (action) action->OnTimer(nullptr, 0);  // the result is of no interest here
}
}  // namespace

void MGLSpriteTouchableView::DrawSpriteImage(MGLPaintContextInterface* context, const MGLPaintParam& param,
                                             MGLImageObject* image) {
  if (!context) return;
  context->PushTransformation();
  MGLAffine affine;
  param.GetTransformation(affine);
  context->SetTransformation(affine, param.nTransparency);
  MGLSize view = GetViewSize();
  // The mask keeps the colour index within 0 to 3. The image below is drawn after the pop and is
  // given param itself, not the transformation set here.
  context->FillRectangle(0, 0, view.w, view.h, m_colors[m_nState & 3], 0.0, 0);
  context->PopTransformation();
  if (image) context->DrawImage(param, image, nullptr);
}

// A view that is disabled or has touch switched off paints its children through an extra
// transparency level; the push and pop confine it to them.
void MGLSpriteTouchableView::PaintChildren(MGLPaintContextInterface* context, int32_t eye) {
  if (!context || (IsEnabled() && m_bTouchEnabled)) {
    MGLSprite::PaintChildren(context, eye);
    return;
  }
  context->PushTransformation();
  context->SetTransformation(MGLAffine(), m_nDisabledTransparency);
  MGLSprite::PaintChildren(context, eye);
  context->PopTransformation();
}

bool MGLSpriteTouchableView::IsButtonChecked() { return m_bChecked; }

void MGLSpriteTouchableView::CheckButton(bool check) {
  {
    SyncLock lock(this);
    m_bChecked = check;
    // Hover is kept, and the new check shows once the pointer leaves. A press in progress is
    // replaced by the resting state, so its release no longer counts as a touch.
    if (m_nState != stateOver) m_nState = RestingState();
  }
  PostUpdate(nullptr);
}

bool MGLSpriteTouchableView::OnMouseMove(double x, double y, uint64_t flags) {
  MGLDoublePoint local;
  if (MGLSprite* child = GetChildAtPoint(&local, x, y, flags)) {
    child->OnMouseMove(local.x, local.y, flags);
    // While a child is under the pointer, this view gives up its own hover or pressed look.
    m_nState = RestingState();
    PostUpdate(nullptr);
    return true;
  }
  // Hover is entered only from a resting state, so the over action runs once per entry and a move
  // during a press does not cancel the press.
  if (m_bTouchEnabled && (m_nState == stateNormal || m_nState == stateChecked)) {
    Invoke(m_pOverAction);
    m_nState = stateOver;
    PostUpdate(nullptr);
  }
  MGLSprite::OnMouseMove(x, y, flags);
  return true;
}

// Returning to the resting state also drops a press: a release after the pointer has left does not
// run OnTouched.
void MGLSpriteTouchableView::OnMouseLeave(uint64_t flags) {
  MGLSprite::OnMouseLeave(flags);
  m_nState = RestingState();
  PostUpdate(nullptr);
}

bool MGLSpriteTouchableView::OnLButtonDown(double x, double y, uint64_t flags) {
  MGLDoublePoint local;
  if (GetChildAtPoint(&local, x, y, flags)) return false;
  // Focus is taken even when touch is disabled; just the pressed state depends on m_bTouchEnabled.
  if (GetUIFlag() & uiFlagCanFocus) SetKeyFocus();
  if (m_bTouchEnabled) {
    m_nState = statePressed;
    PostUpdate(nullptr);
  }
  return true;
}

bool MGLSpriteTouchableView::OnLButtonUp(double x, double y, uint64_t flags) {
  MGLDoublePoint local;
  if (GetChildAtPoint(&local, x, y, flags)) return false;
  if (!m_bTouchEnabled) return true;
  // A touch needs the press to have begun here. The state is set after OnTouched and so overrides
  // what a callback chose, and the view must outlive that call because its members are used
  // afterwards.
  if (m_nState == statePressed) OnTouched();
  m_nState = stateOver;
  PostUpdate(nullptr);
  return true;
}

void MGLSpriteTouchableView::OnTouched() {
  MGLSprite* parent = GetParent();
  if (!GetID().IsEmpty() && parent) parent->OnCommand(GetID().GetString(), 0, 0, 0, false);
  MGLSpriteTimer* action;
  {
    SyncLock lock(this);
    // The pointer is copied under the lock and invoked outside it, so the action does not run with
    // this lock held. It is read after OnCommand, so a replacement made by the parent's handler
    // already applies.
    action = m_pClickAction;
  }
  Invoke(action);
}

void MGLSpriteTouchableView::SetTouchEnabled(bool enabled) {
  {
    SyncLock lock(this);
    m_bTouchEnabled = enabled;
    // Switching touch off also discards a press in progress; switching it on leaves the state
    // alone.
    if (!enabled) m_nState = stateNormal;
  }
  PostUpdate(nullptr);
}

void MGLSpriteTouchableView::SetOverAction(MGLSpriteTimer* action) {
  SyncLock lock(this);
  m_pOverAction = action;
}

// Null clears the action, since Invoke ignores a null pointer.
void MGLSpriteTouchableView::SetClickAction(MGLSpriteTimer* action) {
  SyncLock lock(this);
  m_pClickAction = action;
}

}  // namespace MirelGL
