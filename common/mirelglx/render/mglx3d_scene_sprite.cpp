// The scene sprite: class, frame flow, lock, projection, parallax, cameras
// and the named-object maps.
#include "common/mirelglx/render/mglx3d_scene_sprite.h"

#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/sprite/s3d_scene_item_sprite.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

// Joins a multi-view sprite and a 3D scene in one object, so that painting the sprite prepares and
// renders the scene. OnBeginPaint empties the registry, prepares the scene and records the
// placements of the sprites registered by then; PaintChildren renders the scene below the child
// sprites, and UpdateFrame passes the time to the registered ones. The registry has a lock of its
// own, while view records, projection and parallax change under the sprite's lock. Projection and
// parallax are handed to both bases and to the current view record. The two named maps stay sorted
// by name and own their objects.
ZSLRuntimeClass S3DSceneSprite::m_RuntimeClass = {"MirelGL::S3DSceneSprite", &MGLSpriteMultiView::m_RuntimeClass,
                                                  nullptr};
const ZSLRuntimeClass* S3DSceneSprite::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DSceneSprite::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The class record names a single base, the sprite's, so the scene's chain has to be asked
// separately.
bool S3DSceneSprite::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DScene::m_RuntimeClass.IsDerivedFrom(rc);
}

ZSLObject* S3DSceneSprite::DynamicCast(const ZSLRuntimeClass* rc) {
  // SObject and ZSLObject, which both sides have, are the sprite's.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLSpriteMultiView*>(this));
  // Reached only for classes that the sprite's chain lacks. The cast runs through S3DScene,
  // because the object holds a separate ZSLObject part for each side, at different addresses.
  if (S3DScene::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MSystem::SObject*>(static_cast<S3DScene*>(this)));
  return nullptr;
}

S3DSceneSprite::S3DSceneSprite() { SetBackColor(0, true); }

// The maps are cleared after the registry lock is let go, since that deletes items and spaces.
// Items go before spaces: DeleteEntryAt asks an item for its owner space, which must still exist
// then.
S3DSceneSprite::~S3DSceneSprite() {
  if (MGLSprite::GetParent()) DetachSyncTimeout(kDetachTimeout);
  MSystem::SSectionHold lock(m_csRegistry);
  ClearRegistry();
  m_registry.FreeStorage();
  lock.Unlock();
  ClearMap(m_namedItems, false);
  ClearMap(m_namedSpaces, true);
  ClearViewRecords();
  m_viewRecords.FreeStorage();
  m_extraTargets.FreeStorage();
}

// ---- Lock: the sprite's for both sides ----

int32_t S3DSceneSprite::Lock(int64_t timeoutMs, int64_t) { return LockSync(timeoutMs); }
int32_t S3DSceneSprite::Unlock() { return UnlockSync(); }
int32_t S3DSceneSprite::GetLockCount() { return GetSyncLockCount(); }
MSystem::SSharableMutex* S3DSceneSprite::GetSyncObject() { return GetSyncLock(); }

// ---- Frame flow ----

S3DScene::Camera* S3DSceneSprite::ViewCamera() const {
  // The current camera is kept as an Item, so a runtime cast decides whether it is a Camera. With
  // none set, or an item of another kind, the main camera stands in.
  if (Item* current = GetCurrentCamera())
    if (Camera* camera = zsl_cast<Camera>(static_cast<MGLObject*>(current))) return camera;
  return GetMainCamera();
}

namespace {
// Carries the arguments and the result through the single user pointer of InvokeProcedure. It
// lives on PrepareFrame's stack, so the procedure must have finished when InvokeProcedure returns.
struct PrepareCall {
  S3DSceneSprite* sprite;
  S3DScene::Camera* camera;
  uint32_t flags;
  intptr_t reserved;
  int32_t result;
};
struct RenderCall {
  S3DSceneSprite* sprite;
  S3DRenderContextInterface* context;
  int32_t view;
};
}  // namespace

// The scene is locked here and not in PrepareFrame, so the lock belongs to whoever runs the
// procedure and is not held while waiting for it.
int32_t S3DSceneSprite::PrepareProcedure(void* user) {
  PrepareCall* call = static_cast<PrepareCall*>(user);
  S3DSceneSprite* self = call->sprite;
  MSystem::SObjectLockHold<S3DScene> lock(self);
  call->result = self->PrepareToRender(call->camera, call->flags, call->reserved);
  return call->result;
}

int32_t S3DSceneSprite::RenderProcedure(void* user) {
  RenderCall* call = static_cast<RenderCall*>(user);
  S3DSceneSprite* self = call->sprite;
  MSystem::SObjectLockHold<S3DScene> lock(self);
  // The pair gives the context back with the transformation it came with; PaintChildren goes on to
  // paint the child sprites with the same context.
  call->context->PushTransformation();
  self->Render(call->context, call->view);
  call->context->PopTransformation();
  return 0;
}

int32_t S3DSceneSprite::PrepareFrame(Camera* camera, uint32_t flags, intptr_t reserved) {
  MSystem::SSectionHold lock(m_csRegistry);
  ClearRegistry();
  // Preparation runs without the registry lock, so entries can be added meanwhile. What the list
  // holds at Relock has come in since ClearRegistry.
  lock.Unlock();
  PrepareCall call{this, camera, flags, reserved, 0};
  S3DRenderContextInterface* context = GetOwnContext();
  if (context)
    context->InvokeProcedure([](S3DRenderContextInterface*, void* user) { return PrepareProcedure(user); }, &call);
  else
    PrepareProcedure(&call);
  // Snapshots of the placements the registered sprites had in this frame;
  // entries of sprites that died or of other objects go.
  lock.Relock();
  // Compacts the list in place: kept never passes i, so no unread entry is overwritten. With A, B,
  // C, D and B dead, C and D move down one slot, kept ends at 3 and SetLength drops the stale
  // fourth slot.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_registry.GetLength(); ++i) {
    RegistryEntry* entry = m_registry[i];
    if (S3DSceneItemSprite* sprite = EntrySprite(entry)) {
      sprite->GetGlobalTransform(entry->matrix, entry->position);
      m_registry[kept++] = entry;
    } else {
      delete entry;
    }
  }
  m_registry.SetLength(kept);
  return call.result;
}

void S3DSceneSprite::OnBeginPaint() { PrepareFrame(GetDefaultCamera(), 0, 0); }

void S3DSceneSprite::UpdateFrame(uint32_t msecElapsed) {
  MSystem::SSectionHold lock(m_csRegistry);
  // The length is read again on every round, because the list may shrink while the lock is open in
  // the loop body.
  for (uint32_t i = 0; i < m_registry.GetLength(); ++i) {
    S3DSceneItemSprite* sprite = EntrySprite(m_registry[i]);
    if (!sprite) continue;
    // The update may take other locks: the registry's is let go meanwhile.
    // A reference of its own notices a sprite that died before the call
    // (deleting one during its own update stays the caller's to prevent).
    MSystem::SSyncReference hold(static_cast<MGLSprite*>(sprite));
    lock.Unlock();
    if (MGLSprite* held = zsl_cast<MGLSprite>(hold.GetTarget())) held->UpdateFrame(msecElapsed);
    lock.Relock();
  }
  lock.Unlock();
  S3DScene::OnTimer(msecElapsed);
  MGLSpriteMultiView::UpdateFrame(msecElapsed);
  if (m_fUpdatePending) {
    // Cleared before the call, so that a request made during PostUpdate survives until the next
    // UpdateFrame.
    m_fUpdatePending = false;
    MGLSpriteMultiView::PostUpdate(nullptr);
  }
}

void S3DSceneSprite::FlushImage(int32_t eye) {
  MGLSpriteMultiView::FlushImage(eye);
  SyncLock lock(this);
  // A current view record decides the camera; without one the default camera is used. ViewCamera,
  // and with it hit testing, follows this choice.
  SetCurrentCamera(m_pCurrentRecord ? LiveCamera(m_pCurrentRecord) : GetDefaultCamera());
}

void S3DSceneSprite::OnAfterPaint(int32_t eye) {
  MGLSpriteMultiView::OnAfterPaint(eye);
  EndRender();
}

void S3DSceneSprite::PaintChildren(MGLPaintContextInterface* context, int32_t eye) {
  // A context that is not a 3D one skips the scene and paints the child sprites only.
  if (S3DRenderContextInterface* rc = zsl_cast<S3DRenderContextInterface>(context)) {
    // Only 0 and 1 are passed on as a view; any other eye, such as 2, becomes -1.
    RenderCall call{this, rc, eye == 0 || eye == 1 ? eye : -1};
    rc->InvokeProcedure([](S3DRenderContextInterface*, void* user) { return RenderProcedure(user); }, &call);
  }
  MGLSpriteMultiView::PaintChildren(context, eye);
}

// Child sprites are asked first because they are painted after the scene. Only when none is hit
// does a ray through the point, from the view's camera, look for item sprites.
MGLSprite* S3DSceneSprite::GetHitSpriteAt(MGLDoublePoint* point) {
  if (MGLSprite* child = MGLSpriteMultiView::GetHitSpriteAt(point)) return child;
  if (!point) return nullptr;
  S3DVector direction, origin;
  GetScreenRay(direction, origin, S2DVector{point->x, point->y}, ViewCamera());
  double distance = 0.0;
  return HitTestItemSprites(point, &distance, direction, origin, true);
}

// ---- Fill colour, projection, parallax ----

bool S3DSceneSprite::GetFillBackColor(uint32_t* argb) {
  uint32_t color = 0;
  const bool on = GetBackColor(color);
  if (argb) *argb = color;
  return on;
}

int32_t S3DSceneSprite::SetFillBackColor(uint32_t argb, bool on) {
  SetBackColor(argb, on);
  return 0;
}

void S3DSceneSprite::SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) {
  SyncLock lock(this);
  // Starts from a copy of the present projection, so a field that these arguments do not set keeps
  // its value.
  ScreenProjection projection = m_projection;
  projection.x = screen[0];
  projection.y = screen[1];
  projection.focal = screen[2];
  projection.scale = float(zScale);
  projection.aspect = float(pixelAspect);
  m_projection = projection;
  MGLSpriteMultiView::SetProjectionScreen(screen, zScale, pixelAspect);
  // The record has its own copy, which GetScreenProjectionFor prefers, so it must follow each
  // change.
  if (m_pCurrentRecord) m_pCurrentRecord->projection = m_projection;
}

void S3DSceneSprite::SetProjection(const ScreenProjection& projection) {
  SyncLock lock(this);
  S3DScene::SetProjection(projection);
  const float screen[3] = {projection.x, projection.y, projection.focal};
  MGLSpriteMultiView::SetProjectionScreen(screen, projection.scale, projection.aspect);
  if (m_pCurrentRecord) m_pCurrentRecord->projection = projection;
}

int32_t S3DSceneSprite::GetScreenProjectionFor(ScreenProjection& out, MGLSecondaryViewProducer* producer) const {
  // The records change under the sprite's lock (another thread may add or
  // remove one meanwhile).
  SyncLock lock(const_cast<S3DSceneSprite*>(this));
  bool found = false;
  const uint32_t at = SearchRecord(producer, &found);
  if (found) {
    out = m_viewRecords[at].record->projection;
    return 0;
  }
  out = m_projection;
  // out is filled in every case. 3 says that the given producer has no record and out holds the
  // sprite's own projection; a null producer gets 0.
  return producer ? 3 : 0;
}

void S3DSceneSprite::SetParallax(double xParallax, double zFocusRate, double xScreenDelta) {
  SyncLock lock(this);
  MGLSpriteMultiView::SetParallax(xParallax, zFocusRate, xScreenDelta);
  // Kept as the sprite's record keeps them: single precision.
  S3DScene::SetParallax(double(float(xParallax)), double(float(zFocusRate)), double(float(xScreenDelta)));
  // The two eyes mirror each other: first and third values change sign, the second is scaled by
  // the focal distance. With m_fpParallax {4, 0.5, 2} and focal 500, view 0 gets (4, 250, 2) and
  // view 1 gets (-4, 250, -2).
  if (ViewRecord* record = m_pCurrentRecord) {
    const double d = m_projection.focal;
    record->views[0].SetParallaxEye(m_fpParallax[0], d * m_fpParallax[1], m_fpParallax[2]);
    record->views[1].SetParallaxEye(-m_fpParallax[0], d * m_fpParallax[1], -m_fpParallax[2]);
  }
}

int32_t S3DSceneSprite::SetRenderDevice(S3DRenderDevice* device) {
  const int32_t scene = S3DScene::SetRenderDevice(device);
  SyncLock lock(this);
  int32_t buffers = 0;
  Buffer* own = MGLSprite::GetBuffer();
  Buffer* current = GetCurrentSecondaryBuffer();
  // When both buffers are the same one, the second becomes null and is skipped, so no context gets
  // the device twice.
  for (Buffer* buffer : {own, current == own ? nullptr : static_cast<Buffer*>(current)}) {
    if (!buffer) continue;
    const int32_t result = buffer->GetRenderContext()->SetRenderDevice(device, 0, 0);
    if (result && !buffers) buffers = result;
  }
  // A failure stops nothing: the scene and both buffers are tried, then the first error is
  // returned, the scene's ahead of the buffers'. Results 0, 2 and 5 give 2.
  return scene ? scene : buffers;
}

// ---- Cameras and updates ----

void S3DSceneSprite::SetMainCamera(Camera* camera) { SetCameraFor(camera, nullptr); }

void S3DSceneSprite::SetCameraFor(Camera* camera, MGLSecondaryViewProducer* producer) {
  SyncLock lock(this);
  // A null producer means the sprite's own view, so the scene's main camera changes as well. For a
  // producer without a record nothing is stored.
  if (!producer) S3DScene::SetMainCamera(camera);
  if (ViewRecord* record = FindViewRecord(producer)) {
    record->camera = camera;
    LiveCamera(record);
  }
}

void S3DSceneSprite::DetachCamera(Camera* camera) {
  if (!camera) return;
  S3DScene::DetachCamera(camera);
  SyncLock lock(this);
  // Goes through all records, since several views may share one camera.
  for (uint32_t i = 0; i < m_viewRecords.GetLength(); ++i)
    if (m_viewRecords[i].record->camera == camera) m_viewRecords[i].record->camera = nullptr;
  // The frame's camera too, when it is that one.
  if (GetCurrentCamera() == static_cast<Item*>(camera)) SetCurrentCamera(nullptr);
}

// Only sets a flag, so many requests between two frames end in one PostUpdate from UpdateFrame.
void S3DSceneSprite::PostSceneUpdate() { m_fUpdatePending = true; }

// ---- Named objects ----

int32_t S3DSceneSprite::CompareNames(const char16_t* a, const char16_t* b) {
  if (!a) a = u"";
  if (!b) b = u"";
  for (;; ++a, ++b) {
    // Compares plain 16-bit code units, with no regard to locale or case. The terminating zero
    // takes part, so "ab" comes before "abc". Both maps are sorted by this order, and SearchName
    // depends on it.
    const uint16_t x = uint16_t(*a), y = uint16_t(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

uint32_t S3DSceneSprite::SearchName(const NamedMap& map, const char16_t* name, bool* found) {
  // Binary search; on a miss the result is the place to insert. In a, c, e the name d moves low to
  // 2 past c, then high to 2 at e, and 2 is returned. Among equal names, whichever is met first is
  // returned.
  uint32_t low = 0, high = map.GetLength();
  *found = false;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const int32_t c = CompareNames(name, map[middle]->name.GetString());
    if (c == 0) {
      *found = true;
      return middle;
    }
    if (c < 0)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

// spaces must match the map: it alone decides whether the stored object is cast to a Space or an
// Item. An entry with a null object is just deleted.
void S3DSceneSprite::DeleteEntryAt(NamedMap& map, uint32_t index, bool spaces) {
  NamedEntry* entry = map[index];
  // Taken out before the scan below, which would otherwise find the entry itself and never delete
  // the object.
  map.RemoveAt(index);
  // An object recorded under several names goes with its last entry only.
  for (uint32_t i = 0; entry->object && i < map.GetLength(); ++i)
    if (map[i]->object == entry->object) {
      delete entry;
      return;
    }
  if (spaces) {
    Space* space = static_cast<Space*>(static_cast<MGLObject*>(entry->object));
    if (space) {
      // The owner drops its link first, so it keeps no pointer to a deleted space.
      if (Space* owner = space->GetOwnerSpace()) owner->RemoveSpace(space);
      delete space;
    }
  } else {
    Item* item = static_cast<Item*>(static_cast<MGLObject*>(entry->object));
    if (item) {
      if (Space* owner = item->GetOwnerSpace()) owner->RemoveItem(item);
      delete item;
    }
  }
  delete entry;
}

// Deletes from the end, so no entries have to move up, and an object with several names goes when
// its last remaining entry does.
void S3DSceneSprite::ClearMap(NamedMap& map, bool spaces) {
  while (map.GetLength()) DeleteEntryAt(map, map.GetLength() - 1, spaces);
  map.FreeStorage();
}

// The map takes ownership of the space. A name already present is not replaced: the new entry goes
// in beside the old one. A null name is stored as the empty one.
uint32_t S3DSceneSprite::AddNamedSpace(const char16_t* name, Space* space) {
  bool found = false;
  const uint32_t at = SearchName(m_namedSpaces, name, &found);
  return m_namedSpaces.Insert(at, new NamedEntry{MSystem::SString(name ? name : u""), static_cast<MGLObject*>(space)});
}

uint32_t S3DSceneSprite::AddNamedItem(const char16_t* name, Item* item) {
  bool found = false;
  const uint32_t at = SearchName(m_namedItems, name, &found);
  return m_namedItems.Insert(at, new NamedEntry{MSystem::SString(name ? name : u""), static_cast<MGLObject*>(item)});
}

S3DScene::Space* S3DSceneSprite::FindNamedSpace(const char16_t* name) const {
  bool found = false;
  const uint32_t at = SearchName(m_namedSpaces, name, &found);
  return found ? static_cast<Space*>(static_cast<MGLObject*>(m_namedSpaces[at]->object)) : nullptr;
}

S3DScene::Item* S3DSceneSprite::FindNamedItem(const char16_t* name) const {
  bool found = false;
  const uint32_t at = SearchName(m_namedItems, name, &found);
  return found ? static_cast<Item*>(static_cast<MGLObject*>(m_namedItems[at]->object)) : nullptr;
}

// The index counts in name order, so adding or removing a name can shift it.
S3DScene::Item* S3DSceneSprite::GetNamedItemAt(uint32_t index) const {
  return index < m_namedItems.GetLength() ? static_cast<Item*>(static_cast<MGLObject*>(m_namedItems[index]->object))
                                          : nullptr;
}

// An unknown name is ignored. A space that has another name in the map stays alive under it.
void S3DSceneSprite::RemoveNamedSpace(const char16_t* name) {
  bool found = false;
  const uint32_t at = SearchName(m_namedSpaces, name, &found);
  if (found) DeleteEntryAt(m_namedSpaces, at, true);
}

void S3DSceneSprite::RemoveNamedItem(const char16_t* name) {
  bool found = false;
  const uint32_t at = SearchName(m_namedItems, name, &found);
  if (found) DeleteEntryAt(m_namedItems, at, false);
}

// Handles the first entry with this space and returns at once, as the removal shifts the indices.
// A space with two names therefore loses one of them per call.
void S3DSceneSprite::RemoveSpaceObject(Space* space) {
  for (uint32_t i = 0; i < m_namedSpaces.GetLength(); ++i)
    if (m_namedSpaces[i]->object == static_cast<MGLObject*>(space)) return DeleteEntryAt(m_namedSpaces, i, true);
}

void S3DSceneSprite::RemoveItemObject(Item* item) {
  for (uint32_t i = 0; i < m_namedItems.GetLength(); ++i)
    if (m_namedItems[i]->object == static_cast<MGLObject*>(item)) return DeleteEntryAt(m_namedItems, i, false);
}

void S3DSceneSprite::ClearNamedObjects() {
  GetRootSpace().ClearSpaces();
  GetRootSpace().ClearItems();
  // These calls delete just the objects recorded in the maps, named items ahead of named spaces as
  // in the destructor.
  ClearMap(m_namedItems, false);
  ClearMap(m_namedSpaces, true);
}

}  // namespace MirelGL
