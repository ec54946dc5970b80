// The scene space: an inner node of the tree with its child spaces, items,
// timers and effectors; placement, colour and the per-frame walks.
#include <cmath>
#include <string>
#include <typeinfo>

#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

// The walks compare this record by address to tell a plain space from a subclass, so a subclass
// with its own placement or rendering has to report a record of its own. The record's chain leads
// to MGLObject alone; LocalShader, the second base, is matched separately in IsKindOf and
// DynamicCast.
ZSLRuntimeClass S3DScene::Space::m_RuntimeClass = {"MirelGL::S3DScene::Space", &MGLObject::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DScene::Space::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DScene::Space::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

namespace {

const S3DVector kZero{0.0, 0.0, 0.0};

// Removes the last entry equal to value (a dying object is most often the
// last one added); false when absent.
template <class T>
bool ForgetEntry(MSystem::SArray<T*>& list, T* value) {
  for (uint32_t i = list.GetLength(); i-- > 0;)
    if (list[i] == value) {
      list.RemoveAt(i);
      return true;
    }
  return false;
}

}  // namespace

// The copy points at the same owner and parent but is on nobody's list. Timers, effectors,
// discarded items and pending removals start empty as well: the destructor deletes owned timers
// and everything in the last two lists, so sharing those entries would delete them twice.
S3DScene::Space::Space(const Space& other)
    : MGLObject(other),
      LocalShader(other),
      SpaceInfo(),
      DrawLayerEffector(),
      m_local(other.m_local),
      m_pwszName(other.m_pwszName),
      m_owner(other.m_owner),
      m_baseMatrix(other.m_baseMatrix),
      m_basePosition(other.m_basePosition),
      m_nEffectiveFlags(other.m_nEffectiveFlags),
      m_nEffectiveLayerMask(other.m_nEffectiveLayerMask),
      m_nFlags(other.m_nFlags),
      m_nExtraLayers(other.m_nExtraLayers),
      m_nHiddenLayers(other.m_nHiddenLayers),
      m_nDrawLayer(other.m_nDrawLayer),
      m_nDrawLayerMask(other.m_nDrawLayerMask),
      m_fpLayerParameter(other.m_fpLayerParameter),
      m_pListener(other.m_pListener),
      m_pLayerEffector(other.m_pLayerEffector) {
  // Goes through SetParentLink, not the initializer list, so that the parent's follower count
  // includes the copy. ClosesLoop skips its walk for a space with no followers and would miss a
  // loop if the count were short.
  SetParentLink(other.ParentLink());
  m_nLayerOptions[0] = other.m_nLayerOptions[0];
  m_nLayerOptions[1] = other.m_nLayerOptions[1];
  // The child and item lists stay empty: a member is listed by its one
  // owner, which its death updates; a copy listing it too would keep a
  // pointer to it once it died.
}

S3DScene::Space::~Space() {
  // Under the scene lock as a whole: a thread stepping or walking this
  // space under the lock still uses its timers and lists.
  const bool listed = m_owner.GetTarget() != nullptr;
  // A space that has no owner and whose five lists here are empty is taken down without touching
  // the global lock.
  const bool locked = listed || m_spaces.GetLength() || m_items.GetLength() || m_timers.GetLength() ||
                      m_discarded.GetLength() || m_pendingRemovals.GetLength();
  if (locked) LockGlobal(-1);
  if (Space* owner = GetOwnerSpace()) owner->Forget(this);
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i)
    if (m_timers[i] && m_timers[i]->IsOwned()) delete m_timers[i];
  m_timers.FreeStorage();
  // DiscardItem took these items off m_items and left them to this list, so this is where they
  // end. The entries of m_items and m_spaces are only unlinked below, not deleted.
  for (uint32_t i = 0; i < m_discarded.GetLength(); ++i) delete m_discarded[i];
  m_discarded.FreeStorage();
  for (uint32_t i = 0; i < m_pendingRemovals.GetLength(); ++i) delete m_pendingRemovals[i];
  m_pendingRemovals.FreeStorage();
  ClearSpaces();
  ClearItems();
  if (locked) UnlockGlobal();
  m_spaces.FreeStorage();
  m_items.FreeStorage();
  m_effectors.FreeStorage();
  S3DScene::DropFrameNotes(m_preparedNotes);
  SetParentLink(nullptr);
  // The owner reference goes last because ClearSpaces and ClearItems climb it through GetScene to
  // reach the scene's collision sets. Released earlier, those sets would keep naming items that
  // left with this space.
  m_owner.ReleaseReference();
}

bool S3DScene::Space::IsKindOf(const ZSLRuntimeClass* rc) const {
  return rc == &LocalShader::m_RuntimeClass || m_RuntimeClass.IsDerivedFrom(rc);
}

// A class with two bases holds them as separate subobjects, so the LocalShader answer has to come
// from a cast to that base; the address of the MGLObject part would be the wrong one for it.
ZSLObject* S3DScene::Space::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &LocalShader::m_RuntimeClass) return static_cast<LocalShader*>(this)->AsObjectPointer();
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<MGLObject*>(this)) : nullptr;
}

S3DScene::Space* S3DScene::Space::GetOwnerSpace() const {
  MSystem::SObject* owner = m_owner.GetTarget();
  return owner ? zsl_cast<Space>(owner) : nullptr;
}

S3DScene* S3DScene::Space::GetScene() const {
  const Space* s = this;
  // Owner chains never close a loop (AddSpace refuses one).
  for (;;) {
    MSystem::SObject* owner = s->m_owner.GetTarget();
    if (!owner) return nullptr;
    if (S3DScene* scene = zsl_cast<S3DScene>(owner)) return scene;
    s = zsl_cast<Space>(owner);
    if (!s) return nullptr;
  }
}

// ---- Transforms ----

void S3DScene::Space::GetParentTransform(S3DMatrix& matrix, S3DVector& position) {
  // Gives the frame the local transform is placed in: the parent's global transform times the
  // base, with this space's own local part left out. With identity matrices, a parent at (10,0,0)
  // and a base position of (0,2,0) give (10,2,0). ChangeParentSpace relies on this to keep a space
  // where it is.
  Space* parent = ParentLink();
  if (!parent || (m_nEffectiveFlags & spaceNoParent)) {
    matrix.SetIdentity();
    position = kZero;
    return;
  }
  S3DMatrix mp;
  S3DVector vp;
  parent->GetGlobalTransform(mp, vp);
  position = vp + mp * m_basePosition;
  matrix = mp * m_baseMatrix;
}

void S3DScene::Space::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  // Iterative over plain spaces; a parent of a class with its own
  // transform is asked once and ends the walk.
  matrix = m_local.matrix;
  position = m_local.position;
  const Space* s = this;
  for (;;) {
    Space* parent = s->ParentLink();
    // The flags tested are those of the space the walk has reached, whose local transform is
    // already in the result. A flagged ancestor therefore still contributes its own placement, and
    // only what lies above it is left out.
    if (!parent || (s->m_nEffectiveFlags & kCameraRelative)) return;
    // Base, then the parent's local transform (or its own global one).
    position = s->m_baseMatrix * position + s->m_basePosition;
    // Example: local position (1,0,0), identity base matrix with base position (0,2,0), parent
    // local matrix scaling by 2 with position (10,0,0). The base step gives (1,2,0), the parent
    // step (2,4,0) + (10,0,0) = (12,4,0).
    matrix = s->m_baseMatrix * matrix;
    if (parent->GetRuntimeClass() != &Space::m_RuntimeClass) {
      S3DMatrix mp;
      S3DVector vp;
      parent->GetGlobalTransform(mp, vp);
      position = mp * position + vp;
      matrix = mp * matrix;
      return;
    }
    position = parent->m_local.matrix * position + parent->m_local.position;
    matrix = parent->m_local.matrix * matrix;
    s = parent;
  }
}

S3DVector S3DScene::Space::GetGlobalPosition() {
  S3DVector p = m_local.position;
  if (m_nEffectiveFlags & spaceNoParent) return p;
  // The product written out: this is the scene's hot path for positions
  // (the matrix class's own product is out of line).
  double x = p.x, y = p.y, z = p.z;
  for (const Space* q = ParentLink(); q; q = q->ParentLink()) {
    const double(&m)[3][3] = q->m_local.matrix.m;
    const S3DVector& t = q->m_local.position;
    // Each row reads the old x, y and z, so the three sums go into temporaries first; writing x
    // directly would spoil the rows for y and z.
    const double nx = m[0][0] * x + m[0][1] * y + m[0][2] * z + t.x;
    const double ny = m[1][0] * x + m[1][1] * y + m[1][2] * z + t.y;
    const double nz = m[2][0] * x + m[2][1] * y + m[2][2] * z + t.z;
    x = nx;
    y = ny;
    z = nz;
    // Checked after q's transform has been applied: a flagged ancestor counts with its own
    // placement, but nothing above it does.
    if (q->m_nEffectiveFlags & spaceNoParent) break;
  }
  return S3DVector{x, y, z};
}

// The result tells which way was taken, not whether the call worked. When space is met on the
// parent chain, the transforms composed up to it are already relative to it and it is returned.
// Otherwise the climb ends at the top, the result is mapped back through the inverse of space's
// global transform, and null is returned. A null space gives the transform composed to the top,
// also with a null result.
S3DScene::Space* S3DScene::Space::GetTransformIn(S3DMatrix& matrix, S3DVector& position, Space* space) {
  matrix = m_local.matrix;
  position = m_local.position;
  for (Space* q = ParentLink(); q; q = q->ParentLink()) {
    if (q == space) return space;
    position = q->m_local.matrix * position + q->m_local.position;
    matrix = q->m_local.matrix * matrix;
  }
  if (space) {
    S3DMatrix f;
    S3DVector o;
    space->GetGlobalTransform(f, o);
    const S3DMatrix inverse = f.Inverse();
    matrix = inverse * matrix;
    position = inverse * (position - o);
  }
  return nullptr;
}

void S3DScene::Space::SetLocalMatrix(const S3DMatrix& matrix) {
  m_local.matrix = matrix;
  m_local.setFlags |= LocalTransform::setMatrix;
}

void S3DScene::Space::SetLocalPosition(const S3DVector& position) {
  m_local.position = position;
  m_local.setFlags |= LocalTransform::setPosition;
}

void S3DScene::Space::GetColor(S3DColor& color) {
  // Iterative: the colours of the chain composed from the top down.
  MSystem::SArray<const Space*> chain;
  for (const Space* s = this; s; s = s->ParentLink()) chain.Add(s);
  S3DColor composed{0x00FFFFFF, 0};
  bool first = true;
  // The chain was collected from this space upwards, so counting down starts at the top. Each step
  // then has the colour composed from the ancestors on the left of *= and the lower space's own
  // colour on the right.
  for (uint32_t i = chain.GetLength(); i-- > 0;) {
    const S3DColor own = chain[i]->m_local.GetColorRecord();
    if (first) {
      // The top space's own colour, as it has no parent.
      composed = own;
      first = false;
    } else {
      composed *= own;
    }
  }
  chain.FreeStorage();
  color = composed;
}

// ---- Tree ----

bool S3DScene::Space::IsAncestorOf(const Space* space) const {
  if (!space || space == this) return false;
  for (const Space* s = space->GetOwnerSpace(); s; s = s->GetOwnerSpace())
    if (s == this) return true;
  return false;
}

// Follows parent links and counts the space itself, whereas IsAncestorOf follows owners and is
// false for the space itself. That is why ChangeParentSpace and ResetParentSpace refuse a space as
// its own parent without a separate test. A null space gives false.
bool S3DScene::Space::IsOnParentChainOf(const Space* space) const {
  for (const Space* s = space; s; s = s->ParentLink())
    if (s == this) return true;
  return false;
}

// Asked of the space that would receive the other one. Example: A lists B and B lists C;
// C.AddSpace(A) finds that A has followers and stands on C's parent chain, so it is refused. Were
// it let through, GetScene and GetGlobalTransform would circle without end.
bool S3DScene::Space::ClosesLoop(const Space* space) const {
  if (space == this) return true;
  // Along both chains: the parent chain carries transforms, the owner
  // chain the scene and ancestry. A space nobody follows is on no parent
  // chain, one that lists nothing owns nobody: a tree built from the top
  // down walks neither.
  if (space->m_nFollowers && space->IsOnParentChainOf(this)) return true;
  if (space->m_spaces.GetLength())
    for (const Space* s = GetOwnerSpace(); s; s = s->GetOwnerSpace())
      if (s == space) return true;
  return false;
}

// Keeps m_nFollowers equal to the number of spaces whose parent link names that space. Setting
// m_parent of a space directly would leave the count wrong, and ClosesLoop trusts a count of zero.
void S3DScene::Space::SetParentLink(Space* parent) {
  Space* old = ParentLink();
  if (old == parent) return;
  if (old) --old->m_nFollowers;
  m_parent.SetReference(parent);
  if (parent) ++parent->m_nFollowers;
}

void S3DScene::Space::Adopt(Space* space) {
  // A space is listed once: a previous owner lets it go first.
  if (Space* previous = space->GetOwnerSpace()) {
    // Within one scene the entries stay right; out of it they would name
    // items the scene no longer reaches.
    if (previous->GetScene() != GetScene()) previous->ForgetCollisionOwnersUnder(&space, 1);
    previous->Forget(space);
    previous->ReleaseChild(space);
  }
  // ReleaseChild clears only a parent link that named the previous owner. A space that followed
  // some third space still does at this point, and SetParentLink moves it from there to the new
  // owner with both counts kept right.
  space->m_owner.SetReference(this);
  space->SetParentLink(this);
}

// False means only that the space followed some other parent; its owner reference has been dropped
// all the same. RemoveSpace passes this value on, so a false from there can also come from a space
// that was taken off the list.
bool S3DScene::Space::ReleaseChild(Space* space) {
  if (space->m_owner.GetTarget() == this) space->m_owner.ReleaseReference();
  if (space->m_parent.GetTarget() != this) return false;
  space->SetParentLink(nullptr);
  return true;
}

bool S3DScene::Space::ReleaseChild(Item* item) {
  // Runs first, while the item still has its owner and parent references, so the item can still
  // reach the space and scene it is leaving.
  item->OnLeavingSpace(this);
  if (item->m_owner.GetTarget() == this) item->m_owner.ReleaseReference();
  if (item->m_parent.GetTarget() != this) return false;
  item->m_parent.ReleaseReference();
  return true;
}

// Takes the entry off the list and nothing more: the owner and parent references stay. Adopt
// follows it with ReleaseChild, while a dying space drops its own references in its destructor.
void S3DScene::Space::Forget(Space* space) { ForgetEntry(m_spaces, space); }

void S3DScene::Space::Forget(Item* item) {
  if (!ForgetEntry(m_items, item)) return;
  // A dying item: the collision sets still name it as an owner.
  if (S3DScene* scene = GetScene()) scene->ForgetCollisionOwners(&item, 1);
}

bool S3DScene::Space::AddSpace(Space* space) { return InsertSpace(m_spaces.GetLength(), space); }

bool S3DScene::Space::InsertSpace(uint32_t index, Space* space) {
  // Both refusals come before Adopt, so a call that returns false leaves the space with its
  // previous owner and parent.
  if (!space || ClosesLoop(space)) return false;
  Adopt(space);
  // Clamped only after Adopt, which may have taken the space off this very list. Example: in
  // [A,B,C], InsertSpace(3, A) leaves [B,C], 3 becomes 2, and the result is [B,C,A]. For a space
  // already listed here, the index thus counts in the list without it.
  if (index > m_spaces.GetLength()) index = m_spaces.GetLength();
  m_spaces.InsertAt(index, space);
  return true;
}

void S3DScene::Space::ForgetCollisionOwnersUnder(Space* const* spaces, uint32_t count) {
  // The scene is found through this space, not through the spaces leaving, so it works after they
  // are off the list as long as this space still has its owner. A count of 0 saves the climb to
  // the scene.
  S3DScene* scene = count ? GetScene() : nullptr;
  if (!scene || !scene->HasCollisionEntries()) return;
  // The items of the spaces leaving the scene and of every space they
  // list, with a stack of its own (chains may be deep).
  MSystem::SArray<Item*> items;
  MSystem::SArray<Space*> stack;
  for (uint32_t i = 0; i < count; ++i) stack.Add(spaces[i]);
  while (uint32_t n = stack.GetLength()) {
    Space* s = stack[n - 1];
    stack.SetLength(n - 1);
    for (uint32_t i = 0; i < s->m_items.GetLength(); ++i) items.Add(s->m_items[i]);
    for (uint32_t i = 0; i < s->m_spaces.GetLength(); ++i) stack.Add(s->m_spaces[i]);
  }
  scene->ForgetCollisionOwners(items.GetData(), items.GetLength());
  items.FreeStorage();
  stack.FreeStorage();
}

bool S3DScene::Space::RemoveSpace(Space* space) {
  if (!space || !ForgetEntry(m_spaces, space)) return false;
  ForgetCollisionOwnersUnder(&space, 1);
  return ReleaseChild(space);
}

void S3DScene::Space::ClearSpaces() {
  ForgetCollisionOwnersUnder(m_spaces.GetData(), m_spaces.GetLength());
  // ReleaseChild for a space changes links and not m_spaces, so the indices hold during the loop
  // and the list can be emptied in one go afterwards.
  for (uint32_t i = 0; i < m_spaces.GetLength(); ++i) ReleaseChild(m_spaces[i]);
  m_spaces.SetLength(0);
}

int32_t S3DScene::Space::FindSpaceIndex(const char16_t* name) const {
  if (!name) return -1;
  for (uint32_t i = 0; i < m_spaces.GetLength(); ++i) {
    const char16_t* own = m_spaces[i]->GetName();
    // One unit more than the name's length is compared, so the terminator takes part and a prefix
    // does not match: looking for "arm" compares four units, and "arms" differs at the fourth.
    // Unnamed spaces are passed over, and among equal names the first in list order wins.
    if (own && std::char_traits<char16_t>::compare(own, name, std::char_traits<char16_t>::length(name) + 1) == 0)
      return static_cast<int32_t>(i);
  }
  return -1;
}

S3DScene::Space* S3DScene::Space::FindSpace(const char16_t* name) const {
  const int32_t i = FindSpaceIndex(name);
  return i < 0 ? nullptr : m_spaces[static_cast<uint32_t>(i)];
}

void S3DScene::Space::AddItem(Item* item) { InsertItem(m_items.GetLength(), item); }

void S3DScene::Space::InsertItem(uint32_t index, Item* item) {
  if (!item) return;
  if (Space* previous = item->GetOwnerSpace()) {
    if (previous->GetScene() != GetScene())
      previous->Forget(item);
    else
      ForgetEntry(previous->m_items, item);  // the scene's entries stay right
    previous->ReleaseChild(item);
  }
  item->m_owner.SetReference(this);
  item->m_parent.SetReference(this);
  // As in InsertSpace, the length is read after the item has left its previous list, which may be
  // this one.
  if (index > m_items.GetLength()) index = m_items.GetLength();
  m_items.InsertAt(index, item);
}

bool S3DScene::Space::RemoveItem(Item* item) {
  if (!item || !ForgetEntry(m_items, item)) return false;
  if (S3DScene* scene = GetScene()) scene->ForgetCollisionOwners(&item, 1);
  return ReleaseChild(item);
}

void S3DScene::Space::DiscardItem(Item* item) {
  // The list is searched here because RemoveItem's result cannot tell: it is also false for an
  // item that was removed but followed another parent. An item that is not listed, or was
  // discarded before, stops here and so never enters m_discarded twice, where it would be deleted
  // twice.
  if (!item || m_items.IndexOf(item) < 0) return;
  RemoveItem(item);
  m_discarded.Add(item);
}

void S3DScene::Space::ClearItems() {
  if (S3DScene* scene = m_items.GetLength() ? GetScene() : nullptr)
    scene->ForgetCollisionOwners(m_items.GetData(), m_items.GetLength());
  for (uint32_t i = 0; i < m_items.GetLength(); ++i) ReleaseChild(m_items[i]);
  m_items.SetLength(0);
}

int32_t S3DScene::Space::FindItemIndex(const char16_t* name) const {
  if (!name) return -1;
  const size_t length = std::char_traits<char16_t>::length(name) + 1;
  for (uint32_t i = 0; i < m_items.GetLength(); ++i) {
    const char16_t* own = m_items[i]->GetName();
    if (own && std::char_traits<char16_t>::compare(own, name, length) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

S3DScene::Item* S3DScene::Space::FindItem(const char16_t* name) const {
  const int32_t i = FindItemIndex(name);
  return i < 0 ? nullptr : m_items[static_cast<uint32_t>(i)];
}

// A timer added from inside a timer's step goes to the end of the list. StepTimers reads the
// length anew on each round, so the new timer still gets its first call in that same step.
void S3DScene::Space::AddTimer(Timer* timer) {
  if (timer) m_timers.Add(timer);
}

void S3DScene::Space::RemoveTimer(Timer* timer) {
  const int32_t i = timer ? m_timers.IndexOf(timer) : -1;
  if (i < 0) return;
  // While a step runs, the slot is emptied instead of removed so that the loop's index stays
  // right. Example: in [T1,T2,T3], T1 removes T2 during its step; the list becomes [T1,null,T3]
  // and T3 is still found at index 2.
  if (m_nTimerSteps > 0)
    m_timers[static_cast<uint32_t>(i)] = nullptr;
  else
    m_timers.RemoveAt(static_cast<uint32_t>(i));
  if (timer->IsOwned()) delete timer;
}

void S3DScene::Space::ClearTimers() {
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i) {
    Timer* timer = m_timers[i];
    // The slot is emptied before the delete, so a timer whose destructor calls RemoveTimer finds
    // no entry and is not deleted a second time.
    m_timers[i] = nullptr;
    if (timer && timer->IsOwned()) delete timer;
  }
  if (m_nTimerSteps == 0) m_timers.SetLength(0);
}

// Moves the space to a new parent without moving it in the world, by putting the difference into
// the base transform. Example with identity matrices: old parent at x = 10, local x = 1, new
// parent at x = 4; the base becomes 10 - 4 = 6, and 4 + 6 + 1 is still 11. Null stands for the
// owner.
bool S3DScene::Space::ChangeParentSpace(Space* space) {
  if (space && space == ParentLink()) return true;
  if (!space) space = GetOwnerSpace();
  if (space == ParentLink()) return true;
  // The new parent's chain must not come back here.
  if (space && IsOnParentChainOf(space)) return false;
  S3DMatrix p;
  S3DVector v;
  GetParentTransform(p, v);
  if (space) {
    S3DMatrix f;
    S3DVector o;
    space->GetGlobalTransform(f, o);
    const S3DMatrix inverse = f.Inverse();
    p = inverse * p;
    v = inverse * (v - o);
  }
  // Only now, since GetParentTransform above had to read the old parent and the old base.
  SetParentLink(space);
  m_baseMatrix = p;
  m_basePosition = v;
  return true;
}

// Unlike ChangeParentSpace, this drops the base transform, so the space lands at its local
// transform within the new parent and may jump. It does so even when the parent stays the same,
// which makes it the way to undo an earlier base.
bool S3DScene::Space::ResetParentSpace(Space* space) {
  if (!space) space = GetOwnerSpace();
  if (space && IsOnParentChainOf(space)) return false;
  SetParentLink(space);
  m_baseMatrix.SetIdentity();
  m_basePosition = kZero;
  return true;
}

// ---- Flags and layers ----

uint32_t S3DScene::Space::SetFlags(uint32_t set, uint32_t clear) {
  // Clearing comes last, so a bit given in both arguments ends up off: flags 0x1 with set 0x6 and
  // clear 0x4 become 0x3. Only the space's own flags change here; the effective flags that the
  // walks test on child spaces are not recomputed.
  m_nFlags = (m_nFlags | set) & ~clear;
  return m_nFlags;
}

void S3DScene::Space::EnableLayer(int32_t index) {
  // The phase test comes before the shift because shifting by a negative count, or by 32 or more,
  // is undefined in C++. Other indices are ignored.
  if (IsPhase(index)) m_nExtraLayers |= uint32_t{1} << index;
}

void S3DScene::Space::DisableLayer(int32_t index) {
  if (IsPhase(index)) m_nExtraLayers &= ~(uint32_t{1} << index);
}

bool S3DScene::Space::IsLayerHidden(int32_t index) const {
  return IsPhase(index) && (m_nHiddenLayers & uint32_t{1} << index) != 0;
}

uint32_t S3DScene::Space::SetHiddenLayers(uint32_t set, uint32_t clear) {
  m_nHiddenLayers = (m_nHiddenLayers | set) & ~clear;
  return m_nHiddenLayers;
}

void S3DScene::Space::HideLayer(int32_t index) {
  if (IsPhase(index)) m_nHiddenLayers |= uint32_t{1} << index;
}

void S3DScene::Space::ShowLayer(int32_t index) {
  if (IsPhase(index)) m_nHiddenLayers &= ~(uint32_t{1} << index);
}

void S3DScene::Space::SetLayerOptions(int32_t first, int32_t second) {
  m_nLayerOptions[0] = first;
  m_nLayerOptions[1] = second;
}

void S3DScene::Space::GetLayerOptions(int32_t& first, int32_t& second) const {
  first = m_nLayerOptions[0];
  second = m_nLayerOptions[1];
}

void S3DScene::Space::AddEffector(DrawLayerEffector* effector) {
  if (!effector) return;
  // Keeps the list in ascending order of draw layer, with a new effector placed after those of the
  // same layer: adding 3 to layers [1,3,3,5] inserts at index 3. The layer is read only now, so an
  // effector that changes it later keeps its old place until it is removed and added again.
  const int32_t key = effector->GetDrawLayer();
  uint32_t i = 0;
  while (i < m_effectors.GetLength() && (!m_effectors[i] || m_effectors[i]->GetDrawLayer() <= key)) ++i;
  m_effectors.InsertAt(i, effector);
}

bool S3DScene::Space::RemoveEffector(const DrawLayerEffector* effector) {
  bool removed = false;
  // Takes out every entry for the effector, not just the first. Null is refused up front, since it
  // could otherwise match an empty slot.
  for (int32_t i; effector && (i = m_effectors.IndexOf(effector)) >= 0; removed = true) m_effectors.RemoveAt(uint32_t(i));
  return removed;
}

uint32_t S3DScene::Space::GetDrawLayerMask() {
  uint32_t mask = m_nDrawLayerMask;
  for (uint32_t i = 0; i < m_effectors.GetLength(); ++i)
    if (m_effectors[i]) mask |= m_effectors[i]->GetDrawLayerMask();
  if (m_pLayerEffector) mask |= m_pLayerEffector->GetDrawLayerMask();
  return mask;
}

int32_t S3DScene::Space::DrawLayer(intptr_t sceneArgument, MGLPaintContextInterface* paint,
                                   MGLImageObject* const* images, uint32_t count, int32_t last) {
  // A layer effector replaces the drawing entirely. Without one, only the first image is drawn,
  // and with nothing to draw the caller's last comes back unchanged.
  if (m_pLayerEffector) return m_pLayerEffector->DrawLayer(sceneArgument, paint, images, count, last);
  if (!paint || count < 1 || !images || !images[0]) return last;
  MGLPaintParam param{};
  // Scales the parameter so that 1.0 is 256: 0.5 gives 128. Not-a-number becomes 0, and the rest
  // is held within 1e9 either way, because converting a double outside the int32_t range is
  // undefined.
  const double t = static_cast<double>(m_fpLayerParameter) * 256.0;
  param.nTransparency = t != t ? 0 : static_cast<int32_t>(std::nearbyint(t < -1e9 ? -1e9 : t > 1e9 ? 1e9 : t));
  return paint->DrawImage(param, images[0], nullptr);
}

// ---- Per frame ----

template <class Enter, class Descend, class Leave, class Visit>
void S3DScene::Space::WalkDown(Enter enter, Descend descend, Leave leave, Visit visit) {
  // The contract of the four callbacks: enter runs before a space's children, and when it returns
  // false the subtree is skipped and leave is not called. Leave runs once all children are done.
  // Descend decides whether a child is looked at, and visit hands a child of another class to its
  // own method. The class of this is not tested, so a subclass whose method ends up here is walked
  // rather than visited again.
  if (!enter(this)) return;
  if (!m_spaces.GetLength()) {
    leave(this);
    return;
  }
  struct Frame {
    Space* space;
    uint32_t next;
  };
  MSystem::SArray<Frame> stack;
  stack.Add(Frame{this, 0});
  while (uint32_t depth = stack.GetLength()) {
    Frame& frame = stack[depth - 1];
    Space* s = frame.space;
    if (frame.next >= s->m_spaces.GetLength()) {
      stack.SetLength(depth - 1);
      leave(s);
      continue;
    }
    // The index is advanced before anything is pushed: adding to the stack may move its storage,
    // after which the frame reference must not be used.
    Space* child = s->m_spaces[frame.next++];
    if (!descend(child)) continue;
    if (child->GetRuntimeClass() != &Space::m_RuntimeClass) {
      visit(child);
    } else if (enter(child)) {
      if (child->m_spaces.GetLength())
        stack.Add(Frame{child, 0});
      else
        leave(child);
    }
  }
  stack.FreeStorage();
}

void S3DScene::Space::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  // Inside the scene's update section a child's step runs as a job of its
  // own while the job stack has room; otherwise the walk goes down here,
  // without nesting, into every child that steps inside the walk.
  struct Frame {
    Space* space;
    uint32_t next;
    uint32_t elapsedMs;   // this level's step
    uint32_t stepsLeft;   // plain steps still to come after this one
    bool hooked;          // entered through its own step's hooks
  };
  // The order within a step is own timers, then child spaces, then items, so an item sees its
  // space and everything below it already stepped, except for children handed over as jobs.
  StepTimers(scene, elapsedMs);
  if (!m_spaces.GetLength()) {
    for (uint32_t i = 0; i < m_items.GetLength(); ++i)
      if (m_items[i]->GetItemFlags() & Item::itemTimer) m_items[i]->OnTimer(scene, elapsedMs);
    return;
  }
  MSystem::SArray<Frame> stack;
  stack.Add(Frame{this, 0, elapsedMs, 0, false});
  while (uint32_t depth = stack.GetLength()) {
    Frame& frame = stack[depth - 1];
    Space* s = frame.space;
    const uint32_t ms = frame.elapsedMs;
    if (frame.next < s->m_spaces.GetLength()) {
      Space* child = s->m_spaces[frame.next++];
      if (child->m_nFlags & spaceExcluded) continue;
      if (scene && scene->TryPostSpaceTimer(child, ms)) continue;
      if (!child->StepsInTimerWalk()) {
        child->OnTimer(scene, ms);
        continue;
      }
      uint32_t childMs = ms;
      // A child may split its step: with ms = 40 it could answer 2 and set childMs to 20. The
      // first step starts right here, and the other is kept in the frame and repeats the whole
      // level, children included. An answer of 0 skips the child with everything below it.
      const uint32_t steps = child->BeginTimerSteps(scene, childMs);
      if (steps == 0) continue;
      child->BeforeTimerStep(scene);
      child->StepTimers(scene, childMs);
      stack.Add(Frame{child, 0, childMs, steps - 1, true});
      continue;
    }
    const bool hooked = frame.hooked;
    for (uint32_t i = 0; i < s->m_items.GetLength(); ++i)
      if (s->m_items[i]->GetItemFlags() & Item::itemTimer) s->m_items[i]->OnTimer(scene, ms);
    if (hooked) s->EndTimerStep(scene, ms);
    Frame& again = stack[depth - 1];
    if (again.stepsLeft > 0) {
      --again.stepsLeft;
      // Starts the child list over, so each further step goes through all children again between
      // BeforeTimerStep and EndTimerStep.
      again.next = 0;
      s->BeforeTimerStep(scene);
      s->StepTimers(scene, ms);
      continue;
    }
    stack.SetLength(depth - 1);
  }
  stack.FreeStorage();
}

// A child that answers false has its own OnTimer called. One that answers true is stepped by the
// loop in OnTimer through BeginTimerSteps, BeforeTimerStep, StepTimers and EndTimerStep. The C++
// type is compared, so even a subclass without a runtime class record of its own counts as
// different.
bool S3DScene::Space::StepsInTimerWalk() const { return typeid(*this) == typeid(Space); }

uint32_t S3DScene::Space::BeginTimerSteps(S3DScene*, uint32_t&) { return 1; }

void S3DScene::Space::BeforeTimerStep(S3DScene*) {}

void S3DScene::Space::EndTimerStep(S3DScene*, uint32_t) {}

void S3DScene::Space::StepTimers(S3DScene* scene, uint32_t elapsedMs) {
  if (m_timers.GetLength()) {
    // A timer may take itself or others off the list from inside its step:
    // slots only go empty until the outermost step closes the list up.
    bool finished = false;
    // RemoveTimer and ClearTimers read this count to decide between emptying slots and shortening
    // the list. It is a count and not a flag because a timer may cause another step of the same
    // space.
    ++m_nTimerSteps;
    for (uint32_t i = 0; i < m_timers.GetLength(); ++i) {
      Timer* timer = m_timers[i];
      if (!timer) {
        finished = true;
        continue;
      }
      const bool done = timer->OnTimer(scene, this, elapsedMs);
      // Only the pointer values are compared, as the timer may already be gone; its members must
      // not be touched on this path.
      if (m_timers[i] != timer) {  // removed (and maybe deleted) meanwhile
        finished = true;
        continue;
      }
      if (!done) continue;
      if (timer->IsOwned()) delete timer;
      m_timers[i] = nullptr;
      finished = true;
    }
    // An inner step leaves the empty slots alone, since closing the list up would shift entries
    // under the outer loop's index. The outermost one packs it in order: [A,null,B,null,C] becomes
    // [A,B,C].
    if (--m_nTimerSteps == 0 && finished) {
      uint32_t kept = 0;
      for (uint32_t i = 0; i < m_timers.GetLength(); ++i)
        if (m_timers[i]) m_timers[kept++] = m_timers[i];
      m_timers.SetLength(kept);
    }
    if (scene) scene->OnTimersNotified(this);
  }
}

void S3DScene::Space::FinishTimers(S3DScene* scene) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i) {
    Timer* timer = m_timers[i];
    // A true result drops the timer, and false keeps it for later. The survivors are packed in the
    // same pass, which works because kept never gets ahead of i.
    if (timer && timer->Finish(scene, this)) {
      if (timer->IsOwned()) delete timer;
      continue;
    }
    if (timer) m_timers[kept++] = timer;
  }
  m_timers.SetLength(kept);
}

void S3DScene::Space::OnUpdateFrame(S3DScene*) {}

void S3DScene::Space::BroadcastEvent0(intptr_t value) {
  // The work is done in the leave callback, so items deeper in the tree get the event before those
  // of their ancestors, and each space's listener hears it after the space's own items. Hidden and
  // excluded spaces get it too.
  WalkDown([](Space*) { return true; }, [](Space*) { return true; },
           [&](Space* s) {
             for (uint32_t i = 0; i < s->m_items.GetLength(); ++i) s->m_items[i]->NotifyEvent0(value);
             if (s->m_pListener) s->m_pListener->OnItemEvent0(value);
           },
           [&](Space* child) { child->BroadcastEvent0(value); });
}

void S3DScene::Space::BroadcastPrepareToRender(intptr_t a, intptr_t b) {
  WalkDown([](Space*) { return true; }, [](Space*) { return true; },
           [&](Space* s) {
             for (uint32_t i = 0; i < s->m_items.GetLength(); ++i) s->m_items[i]->OnPrepareToRender(a, b);
             if (s->m_pListener) s->m_pListener->OnPrepareToRender(a, b);
           },
           [&](Space* child) { child->BroadcastPrepareToRender(a, b); });
}

void S3DScene::Space::PrepareToRender(S3DScene* scene, int32_t layer) {
  if (!IsPhase(layer)) return;
  const uint32_t bit = uint32_t{1} << layer;
  // Inside the scene's update section a child's walk runs as a job of its
  // own while the job stack has room; otherwise the walk goes down here,
  // without nesting.
  WalkDown([](Space* s) { return !(s->m_nFlags & (spaceHidden | spaceExcluded)); },
           [&](Space* child) {
             // Tested before posting, so no job is spent on a child with nothing in this layer. A
             // posted child returns false because its job does the whole subtree.
             if (!(child->m_nEffectiveLayerMask & bit)) return false;
             if (scene && scene->TryPostSpaceRenderEvent(child, layer)) return false;
             if (typeid(*child) == typeid(Space)) return true;
             child->PrepareToRender(scene, layer);
             return false;
           },
           [&](Space* s) {
             for (uint32_t i = 0; i < s->m_items.GetLength(); ++i) {
               Item* item = s->m_items[i];
               if (item->GetDrawLayer() == layer || (item->GetLayerMask() & bit)) item->OnRenderEvent(scene, layer);
             }
             if (s->m_pListener) s->m_pListener->OnItemRenderEvent(scene, layer);
           },
           [&](Space* child) { child->PrepareToRender(scene, layer); });
}

void S3DScene::Space::RenderCollision(S3DScene* scene, S3DCollision* collector, uint32_t layerMask) {
  if (!collector) return;
  WalkDown(
      [&](Space* s) {
        // This refusal has to come before the push: leave, which pops, is not called when enter
        // returns false.
        if (s->m_nFlags & spaceExcluded) return false;
        collector->PushTransformation();
        // A camera-relative space sets its transform outright instead of appending to the one
        // inherited. The push before it lets the pop in leave bring the parent's transform back
        // for the next sibling.
        if (s->m_nFlags & kCameraRelative) {
          S3DMatrix m = s->m_local.matrix;
          S3DVector p = s->m_local.position;
          if (scene) scene->PlaceCameraRelative(s->m_nFlags, m, p);
          collector->SetMatrixTransformation(m, p);
        } else {
          collector->AppendMatrixTransformation(s->m_local.matrix, s->m_local.position);
        }
        return true;
      },
      [&](Space* child) {
        return (child->m_nEffectiveFlags & Item::itemCollision) && (child->m_nEffectiveLayerMask & layerMask);
      },
      [&](Space* s) {
        for (uint32_t i = 0; i < s->m_items.GetLength(); ++i) {
          Item* item = s->m_items[i];
          const int32_t layer = item->GetDrawLayer();
          // The item's single draw layer and its layer mask are joined into one set: layer 2 with
          // mask 0x10 gives 0x14, which a layerMask of 0x4 or 0x10 would match. A draw layer that
          // is no phase adds nothing.
          const uint32_t bits = (IsPhase(layer) ? uint32_t{1} << layer : 0) | item->GetLayerMask();
          if ((item->GetItemFlags() & Item::itemCollision) && (bits & layerMask)) {
            collector->AttachMeshUserData(item);
            item->RenderCollision(scene, collector);
          }
        }
        if (s->m_pListener) s->m_pListener->OnItemRenderCollision(scene, collector);
        collector->PopTransformation();
      },
      [&](Space* child) { child->RenderCollision(scene, collector, layerMask); });
}

uint64_t S3DScene::Space::ComposeShadingFlags(uint64_t flags, uint32_t shadingOverride, uint32_t overrideBits) {
  constexpr uint64_t kLow8 = 0x8, kLow80000 = 0x80000, kHigh10 = uint64_t{0x10} << 32, kHigh20 = uint64_t{0x20} << 32;
  const uint32_t v = shadingOverride | overrideBits;
  // The low 16 bits of v switch on and the high 16 switch the same positions off, with off
  // winning. Example: shadingOverride 0x00020001 and overrideBits 0x2 give v = 0x00020003;
  // position 0x2 is masked out, so of the four flags only kLow8 is set. All four are cleared
  // first, so their incoming state does not carry through.
  const uint32_t on = v & ~(v >> 16);
  uint64_t g = flags & ~(kLow8 | kLow80000 | kHigh10 | kHigh20);
  if (on & 0x1) g |= kLow8;
  if (on & 0x2) g |= kLow80000;
  if (on & 0x4) g |= kHigh10;
  if (on & 0x10) g |= kHigh20;
  return g;
}

// True means the transform is pushed and EndRender must follow exactly once with the same frame,
// which holds what is needed to restore the context. False leaves nothing pushed.
bool S3DScene::Space::BeginRender(S3DScene* scene, S3DRenderContextInterface* context, uint32_t overrideBits,
                                  int32_t a, int32_t b, RenderFrame& frame) {
  if (m_nFlags & (spaceHidden | spaceExcluded)) return false;
  context->PushTransformation();
  const S3DColor color = m_local.GetColorRecord();
  if (m_nFlags & kCameraRelative) {
    S3DMatrix m = m_local.matrix;
    S3DVector p = m_local.position;
    if (scene) scene->PlaceCameraRelative(m_nFlags, m, p);
    context->SetMatrixTransformation(m, p, &color, m_local.transparency);
  } else {
    context->AppendMatrixTransformation(m_local.matrix, m_local.position, &color, m_local.transparency);
  }
  // The test gets the context with this space's transform already on it, so a refusal has to pop
  // before returning.
  if (scene && scene->FailsDistanceTest(context, (m_nFlags & spaceNearTest) != 0, (m_nFlags & spaceFarTest) != 0)) {
    context->PopTransformation();
    return false;
  }
  frame.space = this;
  frame.next = 0;
  frame.shading = context->GetShadingFlag();
  frame.composed = ComposeShadingFlags(frame.shading, m_local.shadingOverride, overrideBits);
  const uint32_t own = m_local.shadingOverride;
  // What the children inherit: the bits switched on so far, less those this space switches off.
  // With own 0x00020001 and overrideBits 0x2 the result is 0x1. The off half is not passed on, so
  // a child may switch 0x2 on again for itself.
  frame.childBits = ((own | overrideBits) & ~(own >> 16)) & 0xFFFF;
  frame.previousShader = nullptr;
  frame.shaderAttached = false;
  if (m_pCustomShader) {
    MSystem::SObject* shader = m_pCustomShader;
    frame.previousShader = context->GetCustomShader();
    // A shader that is current already is not attached again, and shaderAttached stays false so
    // that EndRender does not restore anything either.
    if (frame.previousShader != shader) {
      context->AttachCustomShader(shader);
      frame.shaderAttached = true;
    }
  }
  if (frame.composed != frame.shading) context->SetShadingFlag(frame.composed);
  for (uint32_t i = 0; i < m_uniforms.GetLength(); ++i)
    if (const S3DShaderUniformValue* value = m_uniforms.GetValueAt(i))
      context->SetCustomShaderUniform(m_uniforms.GetTagAt(i).GetString(), value->GetType(), value->GetData(),
                                      static_cast<uint32_t>(value->GetCount()));
  if (m_pListener) m_pListener->BeforeItemRenderModel(scene, context, a, b);
  return true;
}

void S3DScene::Space::EndRender(S3DScene* scene, S3DRenderContextInterface* context, int32_t layer, int32_t a,
                                int32_t b, const RenderFrame& frame) {
  const uint32_t bit = IsPhase(layer) ? uint32_t{1} << layer : 0;
  for (uint32_t i = 0; i < m_items.GetLength(); ++i) {
    Item* item = m_items[i];
    // Bit 0x1 has to be set and 0x1000 clear: flags 0x0801 pass, 0x1001 do not. For a layer that
    // is no phase, bit is 0 and only an equal draw layer counts.
    if ((item->GetItemFlags() & 0x1001) == 1 && (item->GetDrawLayer() == layer || (item->GetLayerMask() & bit)))
      item->Render(scene, context, a, b);
  }
  DrawContents(scene, context, layer, a, b);
  if (m_pListener) {
    m_pListener->OnItemRenderModel(scene, context, a, b);
    m_pListener->AfterItemRenderModel(scene, context, a, b);
  }
  // The shader and shading flags go back to what BeginRender found, each only if it was changed
  // there, so siblings and the parent's own items render with the parent's state.
  if (frame.shaderAttached) context->AttachCustomShader(frame.previousShader);
  if (frame.composed != frame.shading) context->SetShadingFlag(frame.shading);
  context->PopTransformation();
}

void S3DScene::Space::Render(S3DScene* scene, S3DRenderContextInterface* context, uint32_t overrideBits,
                             int32_t layer, int32_t a, int32_t b) {
  if (!context) return;
  RenderFrame top;
  if (!BeginRender(scene, context, overrideBits, a, b, top)) return;
  if (!m_spaces.GetLength()) {
    EndRender(scene, context, layer, a, b, top);
    return;
  }
  // Child spaces with a stack of their own, as the other walks down.
  const uint32_t bit = IsPhase(layer) ? uint32_t{1} << layer : 0;
  MSystem::SArray<RenderFrame> stack;
  stack.Add(top);
  while (uint32_t depth = stack.GetLength()) {
    RenderFrame& frame = stack[depth - 1];
    Space* s = frame.space;
    if (frame.next >= s->m_spaces.GetLength()) {
      // Copied out because shrinking the stack gives up the entry that frame refers to, while
      // EndRender still needs its contents.
      const RenderFrame done = frame;
      stack.SetLength(depth - 1);
      s->EndRender(scene, context, layer, a, b, done);
      continue;
    }
    Space* child = s->m_spaces[frame.next++];
    // A child needs effective flag 0x1 with 0x800 and 0x1000 both clear. When layer is no phase,
    // bit is 0 and no child passes, so only this space's own contents are drawn.
    if ((child->m_nEffectiveFlags & 0x1801) != 1 || !(child->m_nEffectiveLayerMask & bit)) continue;
    const uint32_t bits = frame.childBits;
    if (child->GetRuntimeClass() != &Space::m_RuntimeClass) {
      child->Render(scene, context, bits, layer, a, b);
      continue;
    }
    RenderFrame next;
    if (!child->BeginRender(scene, context, bits, a, b, next)) continue;
    if (child->m_spaces.GetLength())
      stack.Add(next);
    else
      child->EndRender(scene, context, layer, a, b, next);
  }
  stack.FreeStorage();
}

// Does nothing for a plain space; EndRender calls it after the items and before the listener, with
// the space's transform and shader still in force.
void S3DScene::Space::DrawContents(S3DScene*, S3DRenderContextInterface*, int32_t, int32_t, int32_t) {}

// Takes the scene's lock when the owner chain leads to a scene, and the global lock otherwise.
// Unlock looks the scene up anew, so the space must not change scene between the two calls or they
// would not pair.
int32_t S3DScene::Space::Lock(int64_t timeoutMs, int64_t reserved) {
  if (S3DScene* scene = GetScene()) return scene->Lock(timeoutMs, reserved);
  return LockGlobal(timeoutMs);
}

int32_t S3DScene::Space::Unlock() {
  if (S3DScene* scene = GetScene()) return scene->Unlock();
  return UnlockGlobal();
}

int32_t S3DScene::Space::GetLockCount() {
  if (S3DScene* scene = GetScene()) return scene->GetLockCount();
  return GetGlobalLockCount();
}

}  // namespace MirelGL
