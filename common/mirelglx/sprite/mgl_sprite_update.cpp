// The sprite's update areas, parameter setters and action queue.
//
// Update state: 0 clean, 1 the area m_rectUpdate (inclusive bounds in the
// x, y, w, h fields as left, top, right, bottom) needs repainting, 2 the
// whole sprite does. Reports climb to the root in each parent's
// coordinates.
//
// Action queue: m_paramStart holds the parameters saved when the queue was
// last empty. Every update copies them, lets each queued action write its
// state for its new position into the copy in queue order, and makes the
// copy current: the actions advance together, and a setter's change lasts
// only until the next update while actions are queued. Queuing replays
// the queue at 0 ms; an append to an unchanged queue applies the new
// action alone to the last replay's result (ActionReplay).
#include <algorithm>
#include <cstring>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_action.h"

namespace MirelGL {

namespace {

MGLImageRect UnionBounds(const MGLImageRect& a, const MGLImageRect& b) {
  return MGLImageRect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.w, b.w), std::max(a.h, b.h));
}

}  // namespace

// ---- Update areas ----

void MGLSprite::PostUpdate(const MGLImageRect* rect) {
  if (m_nUpdateState == 2 && IsBuffered()) return;
  SyncLock lock(this);
  MGLSprite* parent = GetParent();
  if (!rect || m_filters.GetLength() != 0) {
    m_nUpdateState = 2;
    if (parent) {
      MGLImageRect r;
      parent->PostUpdate(GetRectangle(&r) ? &r : nullptr);
    }
    return;
  }
  if (m_nUpdateState == 1) {
    m_rectUpdate = UnionBounds(m_rectUpdate, *rect);
  } else {
    m_nUpdateState = 1;
    m_rectUpdate = *rect;
  }
  // A part covering the whole buffer is the whole sprite.
  if (Buffer* buffer = GetBuffer()) {
    MGLImageInfo info;
    const MGLImageRect& r = m_rectUpdate;
    if (buffer->GetImage()->GetImageInfo(&info) == 0 && r.x <= 0 && r.y <= 0 && int64_t(r.w) + 1 >= info.width &&
        int64_t(r.h) + 1 >= info.height)
      m_nUpdateState = 2;
  }
  if (parent) {
    MGLImageRect mapped = m_rectUpdate;
    // An area that cannot be mapped is reported as the whole sprite.
    parent->PostUpdate(LocalToGlobalRect(&mapped) ? &mapped : nullptr);
  }
}

// ---- Setters ----

void MGLSprite::SetPosition3D(double x, double y, double z) {
  SyncLock lock(this);
  if (m_param.vDst.x == x && m_param.vDst.y == y && m_param.vDst.z == z) return;
  PostUpdateSelf();
  m_param.vDst = {x, y, z};
  PostUpdateSelf();
}

void MGLSprite::SetCenterPosition(double x, double y) {
  SyncLock lock(this);
  if (m_param.vCenter.x == x && m_param.vCenter.y == y) return;
  PostUpdateSelf();
  m_param.vCenter = {x, y};
  PostUpdateSelf();
}

void MGLSprite::SetZoom(double x, double y) {
  SyncLock lock(this);
  if (m_param.vZoom.x == x && m_param.vZoom.y == y) return;
  PostUpdateSelf();
  m_param.vZoom = {x, y};
  PostUpdateSelf();
}

void MGLSprite::SetRotation(double degrees) {
  SyncLock lock(this);
  if (m_param.zAngle == degrees) return;
  PostUpdateSelf();
  m_param.zAngle = degrees;
  PostUpdateSelf();
}

void MGLSprite::ModifyDrawFlags(uint32_t set, uint32_t clear) {
  SyncLock lock(this);
  const uint32_t flags = (m_param.nFlags | set) & ~clear;
  if (flags == m_param.nFlags) return;
  PostUpdateSelf();
  m_param.nFlags = flags;
  PostUpdateSelf();
}

void MGLSprite::ModifySpriteFlags(uint32_t set, uint32_t clear) {
  SyncLock lock(this);
  const uint32_t flags = (m_param.nSpriteFlags | set) & ~clear;
  if (flags == m_param.nSpriteFlags) return;
  PostUpdateSelf();
  m_param.nSpriteFlags = flags;
  PostUpdateSelf();
}

void MGLSprite::SetFilterParameter(int32_t value) {
  SyncLock lock(this);
  if (m_param.paramFilter == value) return;
  m_param.paramFilter = value;
  PostUpdate(nullptr);
}

void MGLSprite::SetFilter2Parameter(int32_t value) {
  SyncLock lock(this);
  if (m_param.paramFilter2 == value) return;
  m_param.paramFilter2 = value;
  PostUpdate(nullptr);
}

void MGLSprite::SetParameter(const Parameter& param) {
  SyncLock lock(this);
  PostUpdateSelf();
  Parameter copy = param;
  if (copy.nVertexCount < 0) copy.nVertexCount = 0;
  if (copy.pVertices && copy.nVertexCount > 0) {
    const auto n = static_cast<uint32_t>(copy.nVertexCount);
    // The source may lie in our own storage: copy through a temporary.
    MSystem::SArray<S2DFloatVector> vertices;
    vertices.SetLength(n);
    std::copy(copy.pVertices, copy.pVertices + n, vertices.GetData());
    m_vertices = vertices;
    copy.pVertices = m_vertices.GetData();
  } else {
    copy.pVertices = nullptr;
  }
  m_param = copy;
  PostUpdateSelf();
}

// ---- Action queue ----

MGLSprite::Parameter MGLSprite::WorkingParameters() {
  Parameter work = m_paramStart;
  if (work.pVertices) {
    const uint32_t have = m_vertices.GetLength();
    work.pVertices = have ? m_vertices.GetData() : nullptr;
    if (work.nVertexCount < 0 || static_cast<uint32_t>(work.nVertexCount) > have)
      work.nVertexCount = static_cast<int32_t>(have);
  }
  return work;
}

void MGLSprite::QueueAction(Action* action, bool front) {
  if (!action) return;
  SyncLock lock(this);
  const bool appendToReplay = !front && m_actions.GetLength() != 0 && ReplayHolds();
  if (m_actions.GetLength() == 0) m_paramStart = m_param;
  action->m_refQueue.SetReference(this);
  if (front)
    m_actions.InsertAt(0, action);
  else
    m_actions.Add(action);
  if (!appendToReplay) {
    ProcessActions(0);
    return;
  }
  Parameter work = m_replayWork;
  if (ProgressActions(&work, m_actions.GetLength() - 1, 0))
    ForgetReplay();
  else
    RememberReplay(work);
  StoreActionResult(work);
}

void MGLSprite::AddAction(Action* action) { QueueAction(action, false); }
void MGLSprite::InsertAction(Action* action) { QueueAction(action, true); }

bool MGLSprite::ProgressActions(Parameter* work, uint32_t from, uint32_t msecElapsed) {
  Action** slots = m_actions.GetData();
  const uint32_t n = m_actions.GetLength();
  uint32_t kept = from;
  bool ended = false;
  for (uint32_t i = from; i < n; ++i) {
    Action* action = slots[i];
    if (action && action->Progress(work, msecElapsed)) {
      m_actions.SetAt(i, nullptr);  // deletes it
      ended = true;
      continue;
    }
    if (kept != i) {
      slots[kept] = action;
      slots[i] = nullptr;
    }
    ++kept;
  }
  m_actions.SetLength(kept);  // only empty slots past it
  return ended;
}

void MGLSprite::RememberReplay(const Parameter& work) {
  const uint32_t n = m_actions.GetLength();
  m_actionReplay.valid = true;
  m_actionReplay.count = n;
  m_actionReplay.last = n ? m_actions[n - 1] : nullptr;
  m_actionReplay.vertices = m_vertices.GetData();
  m_actionReplay.vertexCount = m_vertices.GetLength();
  m_replayWork = work;
  m_replayStart = m_paramStart;
}

bool MGLSprite::ReplayHolds() {
  const uint32_t n = m_actions.GetLength();
  return m_actionReplay.valid && m_actionReplay.count == n && n != 0 && m_actionReplay.last == m_actions[n - 1] &&
         m_actionReplay.vertices == m_vertices.GetData() && m_actionReplay.vertexCount == m_vertices.GetLength() &&
         std::memcmp(&m_replayStart, &m_paramStart, sizeof(Parameter)) == 0;
}

void MGLSprite::ProcessActions(uint32_t msecElapsed) {
  SyncLock lock(this);
  Parameter work = WorkingParameters();
  if (ProgressActions(&work, 0, msecElapsed) || msecElapsed != 0)
    ForgetReplay();
  else
    RememberReplay(work);
  StoreActionResult(work);
}

void MGLSprite::StoreActionResult(const Parameter& work) {
  MGLImageRect before, after;
  const bool hadBefore = GetRectangle(&before);
  const bool filterChanged =
      work.paramFilter != m_param.paramFilter || work.paramFilter2 != m_param.paramFilter2;
  m_param = work;
  if (filterChanged) {
    PostUpdate(nullptr);
    return;
  }
  if (MGLSprite* parent = GetParent()) {
    if (hadBefore && GetRectangle(&after)) {
      const MGLImageRect both = UnionBounds(before, after);
      parent->PostUpdate(&both);
    } else {
      parent->PostUpdate(nullptr);
    }
  }
}

void MGLSprite::FlushActions(bool onceOnly) {
  SyncLock lock(this);
  ForgetReplay();
  Parameter work = WorkingParameters();
  // One pass that frees the finished actions and closes up the rest.
  Action** slots = m_actions.GetData();
  const uint32_t n = m_actions.GetLength();
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Action* action = slots[i];
    if (onceOnly && (!action || action->m_nActionType != actionOnce)) {
      if (kept != i) {
        slots[kept] = action;
        slots[i] = nullptr;
      }
      ++kept;
      continue;
    }
    if (action) action->Finish(&work);
    m_actions.SetAt(i, nullptr);  // deletes it
  }
  m_actions.SetLength(kept);
  if (kept == n) return;
  PostUpdateSelf();
  const bool filterChanged = work.paramFilter != m_param.paramFilter;
  m_param = work;
  if (filterChanged)
    PostUpdate(nullptr);
  else
    PostUpdateSelf();
}

void MGLSprite::FlushAction() { FlushActions(false); }
void MGLSprite::FlushOnceActions() { FlushActions(true); }

void MGLSprite::CancelAction() {
  SyncLock lock(this);
  ForgetReplay();
  m_actions.RemoveAll();
}

void MGLSprite::CancelActionOfType(int32_t type) {
  SyncLock lock(this);
  ForgetReplay();
  for (uint32_t i = 0; i < m_actions.GetLength();) {
    if (m_actions[i] && m_actions[i]->m_nActionType == type)
      m_actions.RemoveAt(i);
    else
      ++i;
  }
}

bool MGLSprite::IsAction() {
  SyncLock lock(this);
  for (uint32_t i = 0; i < m_actions.GetLength(); ++i)
    if (m_actions[i] && m_actions[i]->m_nActionType == actionOnce) return true;
  return false;
}

void MGLSprite::PauseAllAction() {
  SyncLock lock(this);
  ForgetReplay();
  for (uint32_t i = 0; i < m_actions.GetLength(); ++i)
    if (m_actions[i]) m_actions[i]->Pause();
}

void MGLSprite::RestartAllAction() {
  SyncLock lock(this);
  ForgetReplay();
  for (uint32_t i = 0; i < m_actions.GetLength(); ++i)
    if (m_actions[i]) m_actions[i]->Restart();
}

uint32_t MGLSprite::GetActionCount() {
  SyncLock lock(this);
  return m_actions.GetLength();
}

MGLSprite::Action* MGLSprite::GetActionAt(uint32_t index) {
  SyncLock lock(this);
  ForgetReplay();
  return index < m_actions.GetLength() ? m_actions[index] : nullptr;
}

MGLSprite::Action* MGLSprite::SetActionLinearTo(uint32_t msecDuration, int32_t transparency,
                                                const S2DVector* position, const S2DVector* zoom, double a0,
                                                double a1) {
  auto* action = new MGLSpriteAction;
  if (!action) return nullptr;
  SyncLock lock(this);
  action->SetTransparencyTo(this, static_cast<uint32_t>(transparency));
  if (position) action->SetMoveTo(this, position->x, position->y, a0, a1);
  if (zoom) action->SetZoomTo(this, zoom->x, zoom->y, a0, a1);
  action->SetDuration(msecDuration, 0);
  AddAction(action);
  // Queuing plays the queue at once: an action of no duration ends there
  // and the queue has deleted it, so there is none to hand out.
  const uint32_t n = m_actions.GetLength();
  return n && m_actions[n - 1] == action ? action : nullptr;
}

}  // namespace MirelGL
