/*
 * Keeps child sprites sorted by priority and draws them, either composed into an own image or
 * straight into the caller's target. Changes go to Invalidate, which gathers dirty rectangles and
 * informs the parent; PrepareDraw then has UpdateImage redraw those areas before Render shows
 * them. UpdateImage copies the children into a snapshot, and DrawRegion, DrawRegionTo and
 * DrawChildren work from that copy, in one piece or in parallel bands. Lower indices lie in front,
 * so drawing runs from the last index to the first. Deletions asked for during a drawing wait
 * until it ends.
 */
#include "legacy/sprite/e_sprite_server.h"

#include <algorithm>

#include "simd/zgl_image_buffer.h"
#include "system/s_parallel_procedure.h"
#include "system/s_system.h"

namespace {

bool Contains(const ZGL_RECT& outer, const ZGL_RECT& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// Rectangles include their right and bottom edges, so right == left is one pixel wide and only
// right < left is empty.
bool IsEmpty(const ZGL_RECT& r) { return r.right < r.left || r.bottom < r.top; }

bool Inside(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// Two rectangles that touch at a corner region: one of a's vertical edges
// inside b's horizontal span and one of its horizontal edges inside b's
// vertical span.
bool EdgesMeet(const ZGL_RECT& a, const ZGL_RECT& b) {
  // Both spans are inclusive, so the rectangles must share a pixel column and row: an edge at 9
  // does not meet a span that starts at 10.
  const bool h = Inside(a.left, b.left, b.right) || Inside(a.right, b.left, b.right);
  const bool v = Inside(a.top, b.top, b.bottom) || Inside(a.bottom, b.top, b.bottom);
  return h && v;
}

}  // namespace

ZSLRuntimeClass ESpriteServer::m_RuntimeClass = {"ESpriteServer", &EImageSprite::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* ESpriteServer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* ESpriteServer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool ESpriteServer::IsKindOf(const ZSLRuntimeClass* rc) const { return m_RuntimeClass.IsDerivedFrom(rc); }
ZSLObject* ESpriteServer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ESprite*>(this);
  return EImageSprite::DynamicCast(rc);
}

// Prepares every child of the snapshot, one child a work item.
class ESpriteServer::BeforeMTDrawProc : public MSystem::SParallelProcedure {
 public:
  explicit BeforeMTDrawProc(ESpriteServer* server) : m_server(server) {}
  bool PrepareProcedure(void* context) override {
    // The position advances without a lock, so items must be handed out one at a time; only
    // RunProcedure may overlap.
    if (m_next >= m_server->m_snapshot.GetCount()) return false;
    *static_cast<ESprite**>(context) = m_server->m_snapshot.GetAt(m_next++);
    return true;
  }
  void RunProcedure(void* context) override {
    // ForgetDrawn may have emptied the entry when another child's PrepareDraw removed this one,
    // hence the null test.
    if (ESprite* child = *static_cast<ESprite**>(context)) child->PrepareDraw();
  }

 private:
  ESpriteServer* m_server;
  uint32_t m_next = 0;
};

// Draws a region in horizontal bands, one band a work item.
class ESpriteServer::MTDrawProc : public MSystem::SParallelProcedure {
 public:
  struct Context {
    ZGLRenderContext* context;
    ZGL_RECT band;
  };
  MTDrawProc(ESpriteServer* server, ZGL_IMAGE_INFO* target, const ZGL_STEREO_VIEW* view, const ZGL_RECT& region,
             int32_t bandHeight)
      : m_server(server), m_target(target), m_view(view), m_region(region), m_next(region.top),
        m_band(bandHeight) {}
  bool PrepareProcedure(void* context) override {
    // The region's bottom row belongs to it. With rows 0 to 99 and a band of 30 the bands are
    // 0-29, 30-59, 60-89 and 90-99; the next start, 120, ends the work.
    if (m_next > m_region.bottom) return false;
    Context* c = static_cast<Context*>(context);
    c->band = ZGL_RECT(m_region.left, m_next, m_region.right, std::min(m_region.bottom, m_next + m_band - 1));
    m_next += m_band;
    return true;
  }
  void RunProcedure(void* context) override {
    Context* c = static_cast<Context*>(context);
    // Passing true makes DrawChildren call Render instead of Draw: the bands share the children,
    // which UpdateImage has already prepared once.
    m_server->DrawChildren(c->context, m_target, c->band, m_view, true);
  }

 private:
  ESpriteServer* m_server;
  ZGL_IMAGE_INFO* m_target;
  const ZGL_STEREO_VIEW* m_view;
  ZGL_RECT m_region;
  int32_t m_next;
  int32_t m_band;
};

ESpriteServer::ESpriteServer() = default;

ESpriteServer::~ESpriteServer() {
  zglDestroyRenderContext(m_pContext);
  m_pContext = nullptr;
  for (ZGLRenderContext*& c : m_parallel) {
    zglDestroyRenderContext(c);
    c = nullptr;
  }
  // Runs with this class's own overrides, since the derived part is gone by now. The children lose
  // their parent before they are deleted, so none can call back into a half-destroyed server.
  DeleteAllSprites();
  m_stereoImage.DeleteImage();
  m_zBuffer.DeleteImage();
  ZGLImage::DeleteImage();
}

uint32_t ESpriteServer::ParallelContexts() {
  // The upper limit also guards the arrays of kMaxContexts entries that callers fill up to this
  // count; the lower one keeps BandHeight from dividing by zero.
  return std::max<uint32_t>(1, std::min<uint32_t>(MSystem::g_cpuLogicalCount, kMaxContexts));
}

int32_t ESpriteServer::BandHeight(int32_t height, uint32_t n) {
  // Rounds up so that n bands are enough: 100 rows for 8 contexts give 13, and 8 * 13 covers 104.
  // Rounding down to 12 would need a ninth band. The minimum of 1 keeps the band loop moving
  // forward.
  return std::max<int32_t>(1, (height + static_cast<int32_t>(n) - 1) / static_cast<int32_t>(n));
}

ZGLRenderContext* ESpriteServer::SingleContext() {
  // Made at first use and kept. A failed creation leaves null, which the caller must test, and is
  // tried again at the next call.
  if (!m_pContext) m_pContext = zglCreateRenderKernel();
  return m_pContext;
}

// ---- Children -------------------------------------------------------------

int32_t ESpriteServer::FindSprite(const ESprite* sprite) const {
  // A binary search by the sprite's stored priority finds some child of that priority, then its
  // equals on both sides are compared by pointer. This needs m_children in ascending order and a
  // stored priority that matches the sprite's place.
  if (!sprite) return -1;
  const int32_t count = static_cast<int32_t>(m_children.GetCount());
  const int32_t priority = sprite->GetPriority();
  int32_t low = 0, high = count - 1, at = -1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int32_t p = m_children.GetAt(mid)->GetPriority();
    if (priority < p) {
      high = mid - 1;
    } else if (priority > p) {
      low = mid + 1;
    } else {
      at = mid;
      break;
    }
  }
  if (at < 0) return -1;
  if (m_children.GetAt(at) == sprite) return at;
  // The hit can be anywhere in a run of equals. For priorities 1, 5, 5, 5, 9 the search stops at
  // index 2; a sprite at index 3 is found only by the second loop.
  for (int32_t i = at - 1; i >= 0 && m_children.GetAt(i)->GetPriority() == priority; --i)
    if (m_children.GetAt(i) == sprite) return i;
  for (int32_t i = at + 1; i < count && m_children.GetAt(i)->GetPriority() == priority; ++i)
    if (m_children.GetAt(i) == sprite) return i;
  return -1;
}

void ESpriteServer::AddSprite(int32_t priority, ESprite* sprite) {
  if (!sprite || sprite == static_cast<ESprite*>(this)) return;
  // A sprite that is already a child is only moved; inserting it again would list it twice and
  // delete it twice.
  if (sprite->GetParent() == this && FindSprite(sprite) >= 0) return SetChildPriority(sprite, priority);
  // An ancestor of this server would close a cycle: invalidation would
  // never end and each server would delete the other.
  for (const ESpriteServer* up = GetParent(); up; up = up->GetParent())
    if (static_cast<const ESprite*>(up) == sprite) return;
  // A sprite held by another server leaves it first: two owners would
  // delete it twice.
  if (ESpriteServer* previous = sprite->GetParent()) previous->RemoveSprite(sprite);
  int32_t low = 0, high = static_cast<int32_t>(m_children.GetCount()) - 1, place = -1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int32_t p = m_children.GetAt(mid)->GetPriority();
    if (priority < p) {
      high = mid - 1;
    } else if (priority > p) {
      low = mid + 1;
    } else {
      place = mid;
      break;
    }
  }
  // Without an equal priority, low is the first index with a higher one: 7 put into 1, 5, 9 goes
  // to index 2. On an equal one the new sprite takes the index of the child that was hit and so
  // lies in front of it.
  if (place < 0) place = low;
  m_children.InsertAt(static_cast<uint32_t>(place), sprite);
  sprite->SetParentServer(this);
  // The order of the array holds again only once the priority is stored, so nothing may search for
  // the sprite between the insertion and this line.
  sprite->StorePriority(priority);
  InvalidateChild(sprite, nullptr);
}

void ESpriteServer::SetChildPriority(ESprite* child, int32_t priority) {
  if (!child || child->GetPriority() == priority) return;
  // Must come before StorePriority, because the search relies on the old priority.
  const int32_t from = FindSprite(child);
  if (from < 0) return;
  int32_t at = from;
  if (priority < child->GetPriority()) {
    // Neighbours are swapped only while strictly greater, so the child stops behind those that
    // already have the new priority. Lowering the 5 in 1, 3, 5 to 3 moves nothing, and no redraw
    // is asked for. Raising works the other way and stops in front of its equals.
    while (at > 0 && m_children.GetAt(at - 1)->GetPriority() > priority) {
      m_children.Swap(at - 1, at);
      --at;
    }
  } else {
    const int32_t last = static_cast<int32_t>(m_children.GetCount()) - 1;
    while (at < last && m_children.GetAt(at + 1)->GetPriority() < priority) {
      m_children.Swap(at + 1, at);
      ++at;
    }
  }
  child->StorePriority(priority);
  if (at != from) InvalidateChild(child, nullptr);
}

int32_t ESpriteServer::RemoveSprite(ESprite* sprite) {
  const int32_t at = FindSprite(sprite);
  if (at < 0) return 1;
  // The area is marked while the sprite is still a child, so that what it covered is redrawn
  // without it. Afterwards the server no longer owns the sprite; the caller must keep or delete
  // it.
  InvalidateChild(sprite, nullptr);
  sprite->SetParentServer(nullptr);
  m_children.RemoveAt(static_cast<uint32_t>(at));
  ForgetDrawn(sprite);
  return 0;
}

void ESpriteServer::RemoveAllSprites() {
  for (uint32_t i = 0; i < m_children.GetCount(); ++i) m_children.GetAt(i)->SetParentServer(nullptr);
  m_children.RemoveAll();
  ForgetDrawn(nullptr);
}

void ESpriteServer::ForgetDrawn(const ESprite* sprite) {
  // A null sprite stands for all of them. Outside a drawing the whole snapshot can go, since
  // UpdateImage fills it afresh.
  if (m_nDrawing == 0) {
    m_snapshot.RemoveAll();
    return;
  }
  // A drawing in progress walks the snapshot by index: the entry stays, empty.
  for (uint32_t i = 0; i < m_snapshot.GetCount(); ++i) {
    if (sprite && m_snapshot.GetAt(i) != sprite) continue;
    m_snapshot.SetAt(i, nullptr);
    // Clearing the flag keeps a removed sprite from hiding others in DrawChildren. The size test
    // covers a call made before the flags were laid out for this snapshot.
    if (i < m_hasOpaque.size()) m_hasOpaque[i] = 0;
  }
}

void ESpriteServer::Doom(ESprite* sprite) {
  if (m_nDrawing > 0)
    m_doomed.Add(sprite);  // it may be the sprite whose PrepareDraw is running
  else
    delete sprite;
}

void ESpriteServer::EndDrawing() {
  // m_nDrawing is a depth: DrawRegionTo opens a scope inside the one of UpdateImage, and only the
  // outermost end may delete.
  if (--m_nDrawing > 0) return;
  while (m_doomed.GetCount() > 0) {
    ESprite* sprite = m_doomed.GetAt(m_doomed.GetCount() - 1);
    // The entry leaves the list before the delete, and the count is read again each round, so a
    // destructor that dooms further sprites does not disturb the loop.
    m_doomed.RemoveAt(m_doomed.GetCount() - 1);
    delete sprite;
  }
}

int32_t ESpriteServer::DeleteSprite(ESprite* sprite) {
  // A null sprite or one that is no child here gives 1 and is not deleted, as somebody else may
  // own it.
  if (RemoveSprite(sprite) != 0) return 1;
  Doom(sprite);
  return 0;
}

void ESpriteServer::DeleteAllSprites() {
  // The children move to a local list first, so their destructors meet a server that is already
  // empty instead of an array being walked.
  EPtrObjArray<ESprite> doomed;
  for (uint32_t i = 0; i < m_children.GetCount(); ++i) {
    m_children.GetAt(i)->SetParentServer(nullptr);
    doomed.Add(m_children.GetAt(i));
  }
  m_children.RemoveAll();
  ForgetDrawn(nullptr);
  for (uint32_t i = doomed.GetCount(); i > 0; --i) Doom(doomed.GetAt(i - 1));
}

int32_t ESpriteServer::OnTimeElapsed(uint32_t milliseconds) {
  for (uint32_t i = 0; i < m_children.GetCount(); ++i) m_children.GetAt(i)->OnTimeElapsed(milliseconds);
  return 0;
}

// ---- View ---------------------------------------------------------------

const float* ESpriteServer::GetViewPoint() { return m_viewPoint; }

bool ESpriteServer::GetViewTransform(float centre[3], float axisPoint[3], double& angle) {
  if (m_bViewTransform) {
    for (int i = 0; i < 3; ++i) {
      centre[i] = m_viewCentre[i];
      axisPoint[i] = m_viewAxis[i];
    }
    // Returning here lets the own transform take precedence; the base class is asked only while
    // none is enabled.
    angle = m_viewAngle;
    return true;
  }
  return ESprite::GetViewTransform(centre, axisPoint, angle);
}

void ESpriteServer::SetViewTransform(const float centre[3], const float axisPoint[3], double angle) {
  for (int i = 0; i < 3; ++i) {
    m_viewCentre[i] = centre[i];
    m_viewAxis[i] = axisPoint[i];
  }
  m_viewAngle = angle;
  // Setting a transform also enables it. EnableViewTransform(false) keeps the values, so enabling
  // it later brings the last ones back.
  m_bViewTransform = true;
  Invalidate(nullptr);
}

void ESpriteServer::EnableViewTransform(bool enable) {
  m_bViewTransform = enable;
  Invalidate(nullptr);
}

bool ESpriteServer::SetDirectDraw(bool direct) {
  const bool old = m_bDirectDraw;
  // GetRectangle answers differently in the two modes, so the change is announced once under the
  // old mode and once under the new one.
  Invalidate(nullptr);
  m_bDirectDraw = direct;
  Invalidate(nullptr);
  return old;
}

bool ESpriteServer::IsDirectDraw() {
  // Without an image there is nothing to compose into, so the children must be drawn directly.
  // With one, transparency or a transform applies to the composed picture as a whole and overrides
  // the direct setting.
  if (!GetInfo()) return true;
  return m_bDirectDraw && m_param.transparency == 0 && !m_draw.transform;
}

// ---- Images -------------------------------------------------------------

ZGL_IMAGE_INFO* ESpriteServer::CreateImage(uint32_t formatType, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                           uint32_t creationFlags) {
  // The right half is a view of the image about to be replaced, so it is let go before that
  // happens.
  DropRightHalf();
  ZGL_IMAGE_INFO* image = EImageSprite::CreateImage(formatType, width, height, bitsPerPixel, creationFlags);
  // From the buffer made (sizes below 1 become 1); a refused size leaves
  // the view point as it was.
  if (image) {
    // The view point sits over the middle, as far away as the shorter side: an image of 640 x 480
    // gives (320, 240, 480).
    m_viewPoint[0] = image->width / 2.0f;
    m_viewPoint[1] = image->height / 2.0f;
    m_viewPoint[2] = static_cast<float>(std::min(image->width, image->height));
  }
  // A side-by-side pair: the second eye is its right half.
  if (image && (image->formatFlags & ZGL_IMAGE_DOUBLE_WIDTH) && zglGetRightHalfView(image, &m_rightHalf) == 0)
    m_stereoImage.AttachImage(&m_rightHalf);
  // The second eye of a stereo pair is drawn with the own image's regions:
  // it is made again at the new size, as BeginStereo makes it.
  if (m_bStereo && m_stereoImage.GetInfo() && m_stereoImage.GetInfo() != &m_rightHalf) {
    const ZGL_IMAGE_INFO* eye = m_stereoImage.GetInfo();
    if (!image) {
      m_stereoImage.DeleteImage();
    } else if (eye->width != image->width || eye->height != image->height ||
               eye->bitsPerPixel != image->bitsPerPixel || eye->formatFlags != image->formatFlags) {
      if (m_stereoImage.CreateImage(image->formatFlags, image->width, image->height, image->bitsPerPixel, 0))
        m_stereoImage.ReverseLineOrder();
    }
  }
  // The render contexts take a z-buffer only of the target's size: a kept
  // one of the old size would leave every region undrawn.
  if (const ZGL_IMAGE_INFO* z = m_zBuffer.GetInfo()) {
    if (!image)
      m_zBuffer.DeleteImage();
    else if (z->width != image->width || z->height != image->height)
      CreateZBuffer();
  }
  return image;
}

void ESpriteServer::DropRightHalf() {
  // Only the attached view is dropped; a second eye with a buffer of its own, made by BeginStereo,
  // stays.
  if (m_stereoImage.GetInfo() == &m_rightHalf) m_stereoImage.DeleteImage();
}

void ESpriteServer::DeleteImage() {
  zglDestroyRenderContext(m_pContext);
  // Null makes SingleContext create a new context at the next drawing.
  m_pContext = nullptr;
  DropRightHalf();
  ZGLImage::DeleteImage();
}

void ESpriteServer::CreateZBuffer() {
  if (const ZGL_IMAGE_INFO* image = GetInfo()) m_zBuffer.CreateImage(0x2005, image->width, image->height, 32, 0);
}

int32_t ESpriteServer::BeginStereo(const ZGL_STEREO_VIEW& view) {
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (!image) return 1;
  // Without an image, or when the second one cannot be made, the result is 1 and stereo is not
  // switched on; flag and view are set only after success.
  if (!m_stereoImage.CreateImage(image->formatFlags, image->width, image->height, image->bitsPerPixel, 0)) return 1;
  m_stereoImage.ReverseLineOrder();
  m_bStereo = true;
  m_stereoView = view;
  return 0;
}

void ESpriteServer::EndStereo() {
  m_bStereo = false;
  m_stereoImage.DeleteImage();
}

// ---- Rectangles and dirty areas -----------------------------------------

ZGL_RECT& ESpriteServer::GetRectangle(ZGL_RECT& out) {
  if (IsDirectDraw()) {
    // Positions are 16.16 fixed point and the shift rounds down: 0x28000 is 2.5 and becomes 2. The
    // children's box is in own space, so a left edge of 10 is reported as 12.
    const int32_t X = m_draw.x >> 16, Y = m_draw.y >> 16;
    out = m_childrenBox;
    // Children at the ends of the range saturate there.
    auto moved = [](int32_t v, int32_t by) {
      return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + by, INT32_MIN, INT32_MAX));
    };
    // An empty box is returned unmoved, so the caller still sees it as empty.
    if (!IsEmpty(out)) out = ZGL_RECT(moved(out.left, X), moved(out.top, Y), moved(out.right, X), moved(out.bottom, Y));
    return out;
  }
  return EImageSprite::GetRectangle(out);
}

bool ESpriteServer::GetOpaqueRectangle(ZGL_RECT& out) {
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (!image || m_draw.flags > 0xFFFF || m_draw.transform || m_param.transparency != 0 || !m_bVisible ||
      IsDirectDraw())
    return false;
  if (!(image->formatFlags & 0x6000000) && image->formatFlags != 2) {
    out = m_inner;
    return true;
  }
  // Here the image itself does not count as opaque. The last child is drawn first and lies under
  // all others, so where it is opaque the composed image is too.
  if (GetOwnership() != ownerOwn || m_children.GetCount() == 0) return false;
  ZGL_RECT r;
  if (!m_children.GetAt(m_children.GetCount() - 1)->GetOpaqueRectangle(r)) return false;
  const int32_t fx = m_draw.x >> 16, fy = m_draw.y >> 16;
  const int32_t cx = static_cast<int32_t>((int64_t(m_draw.x) + 0xFFFF) >> 16);
  const int32_t cy = static_cast<int32_t>((int64_t(m_draw.y) + 0xFFFF) >> 16);
  // Rounds inwards, so pixels covered only in part are not claimed. At x = 2.5 a span of 0 to 9
  // becomes 3 to 11: the left edge takes the rounded-up 3, the right one the rounded-down 2.
  out = ZGL_RECT(r.left + cx, r.top + cy, r.right + fx, r.bottom + fy);
  return true;
}

bool ESpriteServer::Invalidate(const ZGL_RECT* rect) {
  if (!rect) {
    // State 0 means nothing to redraw, 1 that m_dirty lists the areas, and 2 that the whole image
    // is due, in which case the list stays empty until UpdateImage.
    m_nDirtyState = 2;
    ClearDirty();
    PassOn(nullptr);
    return true;
  }
  if (IsEmpty(*rect)) return false;
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (IsDirectDraw() || !image) {
    // In direct mode no dirty list is kept. The box can only grow here; DrawDirect computes it
    // afresh.
    if (IsEmpty(m_childrenBox))
      m_childrenBox = *rect;
    else
      m_childrenBox.Union(*rect);
    PassOn(rect);
    return true;
  }
  // The whole image is already due, so there is nothing to add to the list, but the parent still
  // hears of the area.
  if (m_nDirtyState == 2) return PassOn(rect);
  ZGL_RECT r = *rect;
  // False here or below means nothing new: the area lies outside the image or inside a listed one,
  // and the parent is not told. When the area is recorded, the caller's rectangle is overwritten
  // with the merged result, so it must be modifiable.
  if (!r.Intersect(ZGL_RECT(0, 0, image->width - 1, image->height - 1))) return false;
  for (uint32_t i = 0; i < m_nDirtyCount; ++i)
    if (Contains(m_dirty[i], r)) return false;
  // Each merge enlarges r, which may then meet entries that it missed before, so the pass repeats
  // until nothing merges.
  for (bool merged = true; merged;) {
    merged = false;
    // Walking downwards lets the copy close the gap without skipping an entry, since those that
    // shift have already been looked at.
    for (uint32_t i = m_nDirtyCount; i > 0;) {
      --i;
      const ZGL_RECT e = m_dirty[i];
      // EdgesMeet is not symmetric. For e = (0,0,9,9) and r = (5,3,20,6) neither the top nor the
      // bottom of e lies in rows 3 to 6, but r's left and top edges lie inside e, so only the
      // second call reports them.
      if (Contains(r, e) || EdgesMeet(e, r) || EdgesMeet(r, e)) {
        r.Union(e);
        std::copy(m_dirty + i + 1, m_dirty + m_nDirtyCount, m_dirty + i);
        --m_nDirtyCount;
        merged = true;
      }
    }
  }
  if (Contains(r, ZGL_RECT(0, 0, image->width - 1, image->height - 1))) {
    m_nDirtyState = 2;
    ClearDirty();
    PassOn(nullptr);
    *const_cast<ZGL_RECT*>(rect) = r;
    return true;
  }
  if (m_nDirtyCount >= kMaxDirty) {
    // A full list collapses into one bounding rectangle together with the new area. This may
    // redraw more than needed, but it leaves room for the entry stored below.
    for (uint32_t i = 0; i < m_nDirtyCount; ++i) r.Union(m_dirty[i]);
    ClearDirty();
  }
  m_nDirtyState = 1;
  PassOn(&r);
  *const_cast<ZGL_RECT*>(rect) = r;
  m_dirty[m_nDirtyCount++] = r;
  return true;
}

bool ESpriteServer::InvalidateChild(ESprite* child, const ZGL_RECT* rect) {
  ZGL_RECT r;
  if (!m_bStereo) {
    // Without stereo the child's whole rectangle counts, whatever rect holds.
    child->GetRectangle(r);
    return Invalidate(&r);
  }
  ZGL_STEREO_VIEW second = m_stereoView;
  second.eyeOffset = -second.eyeOffset;
  second.eyeFlag = 1;
  ZGL_RECT a, b;
  if (rect) {
    a = b = *rect;
    child->LocalRectToParent(a, &m_stereoView);
    child->LocalRectToParent(b, &second);
  } else {
    child->GetViewRectangle(a, &m_stereoView);
    child->GetViewRectangle(b, &second);
  }
  // Both eyes are redrawn with the same regions, so the area must cover the child as each eye sees
  // it.
  a.Union(b);
  return Invalidate(&a);
}

// ---- Drawing ------------------------------------------------------------

void ESpriteServer::PrepareDraw() {
  if (m_bPerFrameUpdate) UpdateTransform();
  // In direct stereo no own image is composed; DrawDirect paints the children for each eye.
  if (!(m_bStereo && IsDirectDraw())) UpdateImage();
}

void ESpriteServer::UpdateImage() {
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (image && GetOwnership() == ownerOwn && !IsDirectDraw()) {
    if (m_nDirtyState == 2) {
      // The state for a full redraw becomes an ordinary single region here, so the steps below
      // need no special case.
      m_dirty[0] = ZGL_RECT(0, 0, image->width - 1, image->height - 1);
      m_nDirtyCount = 1;
    }
    // The areas are taken now: what children invalidate while they are
    // drawn (a child removed by another's PrepareDraw) waits for the next
    // update instead of being forgotten.
    ZGL_RECT regions[kMaxDirty];
    const uint32_t regionCount = m_nDirtyCount;
    std::copy(m_dirty, m_dirty + regionCount, regions);
    ClearDirty();
    m_nDirtyState = 0;
    // From here on Doom postpones deletions, so the raw pointers in the snapshot remain valid
    // until the scope closes.
    DrawingScope drawing(this);
    m_snapshot.RemoveAll();
    for (uint32_t i = 0; i < m_children.GetCount(); ++i) m_snapshot.Add(m_children.GetAt(i));
    const uint32_t n = m_snapshot.GetCount();
    // Runs of per-frame children by ascending depth: the nearest first, drawn last.
    for (uint32_t start = 0; start < n;) {
      if (!m_snapshot.GetAt(start)->IsPerFrameUpdate()) {
        ++start;
        continue;
      }
      uint32_t end = start;
      while (end < n && m_snapshot.GetAt(end)->IsPerFrameUpdate()) ++end;
      // Sorts only within a run of neighbouring per-frame children, so the others keep the place
      // their priority gives them. Depths 7, 2, 5 become 2, 5, 7.
      for (uint32_t i = start; i < end; ++i) {
        uint32_t best = i;
        for (uint32_t j = i + 1; j < end; ++j)
          if (m_snapshot.GetAt(j)->GetDepth() < m_snapshot.GetAt(best)->GetDepth()) best = j;
        if (best != i) m_snapshot.Swap(i, best);
      }
      start = end;
    }
    m_opaque.assign(n, ZGL_RECT(0, 0, -1, -1));
    // Both arrays must match the snapshot index for index; DrawChildren compares the sizes before
    // it relies on them.
    m_hasOpaque.assign(n, 0);
    for (uint32_t i = n; i > 0; --i) m_hasOpaque[i - 1] = m_snapshot.GetAt(i - 1)->GetOpaqueRectangle(m_opaque[i - 1]);
    if (m_param.flags & ZGL_SPRITE_PARALLEL) {
      const uint32_t count = ParallelContexts();
      // Each context points to one slot, into which PrepareProcedure writes the child that
      // RunProcedure then prepares.
      ESprite* slots[kMaxContexts] = {};
      void* contexts[kMaxContexts];
      for (uint32_t i = 0; i < count; ++i) contexts[i] = &slots[i];
      BeforeMTDrawProc proc(this);
      proc.Execute(contexts, count);
    }
    for (uint32_t i = 0; i < regionCount; ++i) DrawRegion(regions[i]);
    return;
  }
  // With no own image to compose, or in direct mode, the recorded areas have no use and are
  // dropped.
  ClearDirty();
  m_nDirtyState = 0;
}

void ESpriteServer::DrawRegion(const ZGL_RECT& rect) {
  if (m_bStereo && m_stereoImage.GetInfo()) {
    ZGL_STEREO_VIEW second = m_stereoView;
    // The second eye is the first one mirrored: same view, opposite offset, and eyeFlag set to
    // mark it.
    second.eyeOffset = -second.eyeOffset;
    second.eyeFlag = 1;
    DrawRegionTo(GetInfo(), rect, &m_stereoView);
    DrawRegionTo(m_stereoImage.GetInfo(), rect, &second);
    return;
  }
  DrawRegionTo(GetInfo(), rect, nullptr);
}

void ESpriteServer::DrawRegionTo(ZGL_IMAGE_INFO* target, const ZGL_RECT& rect, const ZGL_STEREO_VIEW* view) {
  if (!target) return;
  DrawingScope drawing(this);
  // Edges are inclusive, hence the + 1. The product is taken in 64 bits because it can exceed 32.
  const int64_t pixels = int64_t(rect.right - rect.left + 1) * int64_t(rect.bottom - rect.top + 1);
  if (pixels >= kParallelPixels && (m_param.flags & ZGL_SPRITE_PARALLEL)) {
    const uint32_t n = ParallelContexts();
    MTDrawProc::Context work[kMaxContexts];
    void* contexts[kMaxContexts];
    uint32_t made = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (!m_parallel[i]) m_parallel[i] = zglCreateRenderKernel();
      // A failed creation is no error as long as some context exists: the work is shared among
      // those made. The kernels are kept for later regions.
      if (!m_parallel[i]) break;
      work[made].context = m_parallel[i];
      contexts[made] = &work[made];
      ++made;
    }
    if (made > 0) {
      // The height is derived from the contexts obtained, not those wanted: 100 rows with 3
      // contexts give bands of 34.
      MTDrawProc proc(this, target, view, rect, BandHeight(rect.bottom - rect.top + 1, made));
      proc.Execute(contexts, made);
    }
  } else if (ZGLRenderContext* context = SingleContext()) {
    DrawChildren(context, target, rect, view, false);
  }
  AfterDrawRegion(m_pContext, view);
}

// Does nothing here; a derived class can add to the region just drawn. The context is the single
// one, which may be null if regions have only been drawn in bands so far.
void ESpriteServer::AfterDrawRegion(ZGLRenderContext*, const ZGL_STEREO_VIEW*) {}

void ESpriteServer::DrawChildren(ZGLRenderContext* context, ZGL_IMAGE_INFO* target, const ZGL_RECT& clip,
                                 const ZGL_STEREO_VIEW* view, bool prepared) {
  ZGLDrawEngine* engine = zglGetDrawEngine(context);
  const int32_t count = static_cast<int32_t>(m_snapshot.GetCount());
  // Start of the rearmost kOcclusionWindow entries. Only these are tested for hiding one another,
  // which bounds the cost for each child.
  const int32_t rear = std::max<int32_t>(count - static_cast<int32_t>(kOcclusionWindow), 0);
  const bool opaqueKnown = m_opaque.size() == static_cast<size_t>(count);
  ZGL_IMAGE_INFO* zbuffer = m_zBuffer.GetInfo();
  if (zbuffer && m_bBackgroundFill) {
    // The z-buffer is first attached as the target itself, so that the fill clears it within the
    // clip; the next attachment puts it behind the real target.
    context->slots.AttachTarget(context, zbuffer, &clip, nullptr, m_viewPoint);
    zglFillRectangleNow(engine, clip, kZBufferClear, 0, 0);
  }
  context->slots.AttachTarget(context, target, &clip, zbuffer, m_viewPoint);
  context->slots.SetRenderFlags(context, m_nRenderFlags);
  engine->SetPaintFlags(engine, m_nDrawFlags);

  int32_t first = count - 1;
  if (m_bBackgroundFill) {
    bool covered = false;
    // The opaque areas were taken without a view, so they do not hold for a shifted eye.
    if (!view && opaqueKnown) {
      for (int32_t i = rear; i < count; ++i) {
        if (m_hasOpaque[i] && Contains(m_opaque[i], clip)) {
          // The search goes from front to back, so this is the frontmost child in the window that
          // fills the clip. Drawing starts with it, and both the background and everything behind
          // it are skipped.
          first = i;
          covered = true;
          break;
        }
      }
    }
    if (!covered) zglFillRectangleNow(engine, clip, m_nBackground, 0, 0);
  }
  for (int32_t i = first; i >= 0; --i) {
    ESprite* child = m_snapshot.GetAt(i);
    if (!child || !child->IsDrawable()) continue;  // removed while drawing
    if (prepared) {
      if (view)
        child->RenderInView(context, view);
      else
        child->Render(context);
      continue;
    }
    if (i >= rear && !view && opaqueKnown) {
      ZGL_RECT area;
      child->GetRectangle(area);
      bool hidden = false;
      if (area.Intersect(clip)) {
        // The area is already cut to the clip, so a cover has to hide only the visible part. With
        // a clip of 0 to 99, a child spanning 50 to 149 is hidden by an opaque area spanning 40 to
        // 99, in both directions.
        for (int32_t j = std::max(rear, 0); j < i && !hidden; ++j)
          hidden = m_hasOpaque[j] && Contains(m_opaque[j], area);
      } else {
        hidden = true;  // nothing of it lies in the region
      }
      if (hidden) continue;
    }
    if (view)
      child->DrawInView(context, view);
    else
      child->Draw(context);
  }
}

void ESpriteServer::DrawDirect(ZGLRenderContext* context, const ZGL_STEREO_VIEW* view) {
  ZGLDrawEngine* engine = zglGetDrawEngine(context);
  ZGL_POINT old;
  engine->GetOrigin(engine, &old);
  const ZGL_POINT origin(old.x + (m_draw.x >> 16), old.y + (m_draw.y >> 16));
  engine->SetOrigin(engine, &origin);
  // The box is rebuilt from empty at the first eye, while the second adds to it, so it ends up
  // covering both. This needs the first eye to be drawn first.
  if (!view || !view->eyeFlag) m_childrenBox = ZGL_RECT(0x7FFF, 0x7FFF, -1, -1);
  for (uint32_t i = m_children.GetCount(); i > 0; --i) {
    ESprite* child = m_children.GetAt(i - 1);
    if (child->IsVisible()) {
      if (view)
        child->DrawInView(context, view);
      else
        child->Draw(context);
    }
    ZGL_RECT r;
    if (view)
      child->GetViewRectangle(r, view);
    else
      child->GetRectangle(r);
    // Children that are not visible count in the box as well.
    m_childrenBox.Union(r);
  }
  // The engine is shared with whatever is drawn next, so the origin must be put back.
  engine->SetOrigin(engine, &old);
}

void ESpriteServer::Render(ZGLRenderContext* context) {
  if (IsDirectDraw()) return DrawDirect(context, nullptr);
  EImageSprite::Render(context);
}

void ESpriteServer::RenderInView(ZGLRenderContext* context, const ZGL_STEREO_VIEW* view) {
  if (!m_bStereo) return EImageSprite::RenderInView(context, view);
  if (IsDirectDraw()) return DrawDirect(context, view);
  // Works on a copy, so the second eye's source does not remain in m_draw for later drawings.
  ZGL_DRAW_IMAGE_PARAM block = m_draw;
  if (view && view->eyeFlag && m_stereoImage.GetInfo()) block.source = m_stereoImage.GetInfo();
  DrawBlock(context, block);
}
