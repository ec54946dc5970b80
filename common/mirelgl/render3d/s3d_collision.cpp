// S3DCollision: entries made from primitives, solids and nested colliders;
// the state stack that follows the transformation stack.
#include "common/mirelgl/render3d/s3d_collision.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "common/mirelgl/render3d/mgl_normal_tangent.h"
#include "system/s_critical_section.h"

namespace MirelGL {

ZSLRuntimeClass S3DCollision::m_RuntimeClass = {"MirelGL::S3DCollision", &S3DRenderBuffer::m_RuntimeClass, nullptr};

const ZSLRuntimeClass* S3DCollision::GetRuntimeClass() const { return &m_RuntimeClass; }

const char* S3DCollision::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The class has two bases but its runtime class record names only S3DRenderBuffer, so the
// S3DCollider side has to be asked separately.
bool S3DCollision::IsKindOf(const ZSLRuntimeClass* rc) const {
  return S3DRenderBuffer::IsKindOf(rc) || m_RuntimeClass.IsDerivedFrom(rc) ||
         S3DCollider::m_RuntimeClass.IsDerivedFrom(rc);
}

ZSLObject* S3DCollision::DynamicCast(const ZSLRuntimeClass* rc) {
  // With two bases the S3DCollider part has an address of its own. Going through S3DCollider first
  // yields the pointer that a caller can cast back to S3DCollider.
  if (rc == &S3DCollider::m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<S3DCollider*>(this));
  if (m_RuntimeClass.IsDerivedFrom(rc)) return S3DRenderBuffer::DynamicCast(rc);
  return nullptr;
}

S3DCollision::S3DCollision() = default;

// The saved states own their links through raw pointers, which the stack itself would not delete.
S3DCollision::~S3DCollision() { DropStates(); }

int32_t S3DCollision::TriangleBlock::Rotation(int lane) const {
  int32_t r;
  // Row 19 of the block keeps integers in the storage of floats. Copying the bytes reads the bits
  // unchanged, where a cast of the value would convert a number.
  std::memcpy(&r, &v[19][lane], 4);
  return r;
}

// ---- entries ----

void S3DCollision::SetEntryTransform(MeshCollision* entry, const S3DMatrix* matrix, const S3DVector* offset) {
  // Without a matrix the entry lies directly in set space; an offset passed with a null matrix is
  // ignored.
  if (!matrix) {
    entry->vPosition = S3DVector{};
    entry->matRotation.SetIdentity();
    entry->matInverse.SetIdentity();
    entry->fpScale = 1.0f;
    entry->fConformal = true;
    return;
  }
  entry->vPosition = offset ? *offset : S3DVector{};
  entry->matRotation = S3DFloatMatrix(*matrix);
  entry->matInverse.SetInverse(entry->matRotation);
  const S3DFloatMatrix& v = entry->matInverse;
  // The scale is taken from the inverse, so it converts lengths from set space to local space. A
  // uniform enlargement by 2 has an inverse with determinant 1/8, hence a scale of 0.5.
  const float scale = std::pow(std::fabs(v.Determinant()), 1.0f / 3.0f);
  entry->fpScale = scale;
  // Conformal means that lengths change alike in all directions: each row and column of the
  // inverse must be as long as the scale, within 0.01. Stretching only x by 2 gives a scale of
  // about 0.794 against row lengths 0.5, 1 and 1, so the test fails. The comparisons are negated
  // so that a NaN also counts as not conformal.
  bool conformal = true;
  for (int i = 0; i < 3; ++i) {
    const double row = S3DFloatVector{v.m[i][0], v.m[i][1], v.m[i][2]}.Length();
    const double column = v.GetColumn(i).Length();
    if (!(std::fabs(row - scale) <= 0.01) || !(std::fabs(column - scale) <= 0.01)) conformal = false;
  }
  entry->fConformal = conformal;
}

// Carries the local centre through the entry's matrix and then adds its position. The products are
// formed in double because the position is double too, and float sums would lose digits before the
// addition.
S3DVector S3DCollision::MeshCollision::GetSetCenter() const {
  const S3DFloatMatrix& r = matRotation;
  const S3DFloatVector& c = vLocalCenter;
  S3DVector out;
  for (int i = 0; i < 3; ++i) {
    const double v = double(r.m[i][0]) * c.x + double(r.m[i][1]) * c.y + double(r.m[i][2]) * c.z;
    (i == 0 ? out.x : (i == 1 ? out.y : out.z)) = v;
  }
  return out + vPosition;
}

void S3DCollision::MeshCollision::GetSetSphere(S3DVector& centre, double& radius) const {
  centre = GetSetCenter();
  const S3DFloatMatrix& r = matRotation;
  const S3DVector sums{double(r.m[0][0]) + r.m[0][1] + r.m[0][2], double(r.m[1][0]) + r.m[1][1] + r.m[1][2],
                       double(r.m[2][0]) + r.m[2][1] + r.m[2][2]};
  // |R (1, 1, 1)| alone can be far below the largest stretch of R (a
  // squash along a tilted axis); the Frobenius norm never is, and both are
  // sqrt 3 for a pure rotation.
  double frobenius = 0.0;
  // Example: rows (1,-1,0), (-1,1,0), (0,0,1) have the sums 0, 0, 1, so a length of 1, yet the
  // matrix stretches (1,-1,0) by 2. The Frobenius norm is sqrt 5, about 2.24, and still encloses
  // the result.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) frobenius += double(r.m[i][j]) * r.m[i][j];
  radius = double(fpLocalRadius) * std::max(sums.Length(), std::sqrt(frobenius));
}

namespace {

// The entry's sphere in set space is made of finite numbers: one that is
// not would spoil every node above it and every query of the tree.
bool HasFiniteSphere(const S3DCollision::MeshCollision* entry) {
  S3DVector centre;
  double radius = 0.0;
  entry->GetSetSphere(centre, radius);
  return std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(centre.z) && std::isfinite(radius);
}

// The local sphere of a primitive's entry: the primitive's own sphere, or,
// when that is not finite (a vertex that is not a finite number), the box
// of its finite vertices.
void SetPrimitiveSphere(S3DCollision::MeshCollision* entry, const S3DRenderBuffer::RenderEntry* primitive) {
  S3DFloatVector centre = primitive->vCenter;
  float radius = primitive->fpRadius;
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z) || !std::isfinite(radius)) {
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool any = false;
    // A primitive without vertex data skips the loop and ends with an empty box at the origin.
    for (uint32_t i = 0; primitive->pvVertex && i < primitive->countVertex; ++i) {
      const S4DFloatVector& v = primitive->pvVertex[i];
      const float p[3] = {v.x, v.y, v.z};
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
      for (int k = 0; k < 3; ++k) {
        // The first finite vertex sets both bounds; starting from the zeros would be a hidden
        // extra point. The origin is added on purpose only after the loop.
        lo[k] = any ? std::min(lo[k], p[k]) : p[k];
        hi[k] = any ? std::max(hi[k], p[k]) : p[k];
      }
      any = true;
    }
    // Degenerate triangles of such vertices lie at the origin.
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], 0.0f);
      hi[k] = std::max(hi[k], 0.0f);
    }
    centre = S3DFloatVector{(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
    // Slightly more than half of each side is used so that rounding cannot leave a corner outside.
    // With finite x from 2 to 6 the box becomes 0 to 6, its centre 3 and its half side 3.003.
    radius = static_cast<float>(
        S3DFloatVector{(hi[0] - lo[0]) * 0.5005f, (hi[1] - lo[1]) * 0.5005f, (hi[2] - lo[2]) * 0.5005f}.Length());
  }
  entry->vLocalCenter = centre;
  // The thickness widens the sphere for points and lines that are hit at a distance, and the
  // factor leaves room for rounding: radius 10 and thickness 0.5 give 11 * 1.001 = 11.011.
  entry->fpLocalRadius = (2.0f * entry->fpThickness + radius) * 1.001f;
}

}  // namespace

namespace {

// Only an SObject can be followed by a reference. The class test has to precede the static_cast,
// which checks nothing itself; other objects yield null.
MSystem::SObject* AsSObject(ZSLObject* object) {
  return object && object->IsKindOf(&MSystem::SObject::m_RuntimeClass) ? static_cast<MSystem::SObject*>(object)
                                                                       : nullptr;
}

}  // namespace

// Ties a pointer field inside an entry to the life of the object it points to. The link keeps the
// field's address, so the entry must not move, and the links must be removed before the entry's
// memory goes, as ClearBuffer does. A null object gets no link and leaves the field as it was.
template <class T>
void S3DCollision::LinkField(T** field, MSystem::SObject* object) {
  if (!object) return;
  auto* link = new FieldLink<T>(field);
  if (!link) {
    *field = nullptr;  // an object that cannot be followed is not kept
    return;
  }
  link->SetReference(object);
  m_entryLinks.Add(link);
}

// Pointer and link are set together. For an owner that is not an SObject the link gets null while
// the pointer is still kept, so its lifetime is up to the caller.
void S3DCollision::AttachMeshUserData(ZSLObject* owner) {
  m_pMeshUserData = owner;
  m_meshUserLink.SetReference(AsSObject(owner));
}

// Makes an entry from the current state: thickness, class mask and owner are copied, so later
// state changes do not reach it. The entry is neither listed nor in the tree yet; callers add it
// once its sphere is known. Null means that no memory was had.
S3DCollision::MeshCollision* S3DCollision::NewEntry(int32_t type, int32_t nUserValue) {
  auto* entry = static_cast<MeshCollision*>(Carve(sizeof(MeshCollision)));
  if (!entry) return nullptr;
  new (entry) MeshCollision{};
  entry->type = type;
  entry->fpThickness = m_fpThickness;
  entry->nUserValue = nUserValue;
  // AddIndexedPrimitive appends its mark only after recording, so the present number of marks is
  // the number that the primitive being recorded will get. GetPrimitiveEntry compares against it.
  entry->nPrimitive = static_cast<int32_t>(m_primitiveMarks.GetLength());
  entry->pOwner = m_pMeshUserData;
  LinkField(&entry->pOwner, m_meshUserLink.GetTarget());
  entry->maskClasses = m_maskClasses;
  return entry;
}

void S3DCollision::SetCurrentTransform(MeshCollision* entry) {
  if (m_pCurrent)
    SetEntryTransform(entry, &m_pCurrent->matrix, &m_pCurrent->offset);
  else
    SetEntryTransform(entry, nullptr, nullptr);
}

// Tells whether this set is the given collider or lies anywhere below it, in which case nesting
// that collider here would close a cycle. Only S3DCollision objects are searched further; other
// colliders count as ends.
bool S3DCollision::Reaches(S3DCollider* collider) const {
  const S3DCollider* self = this;
  std::vector<const S3DCollision*> stack;
  std::unordered_set<const S3DCollision*> seen;
  auto visit = [&](S3DCollider* c) {
    if (!c || !c->IsKindOf(&S3DCollision::m_RuntimeClass)) return;
    const auto* set = static_cast<const S3DCollision*>(c);
    // A set shared by several parents is pushed only at its first visit, which bounds the work by
    // the number of distinct sets and ends the loop.
    if (seen.insert(set).second) stack.push_back(set);
  };
  if (collider == self) return true;
  visit(collider);
  // A loop over the sets nested below, each once: chains may be thousands
  // of sets long.
  while (!stack.empty()) {
    const S3DCollision* set = stack.back();
    stack.pop_back();
    for (uint32_t i = 0; i < set->m_colliderEntries.GetLength(); ++i) {
      const MeshCollision* e = set->m_colliderEntries[i];
      if (e->type != typeCollider || !e->pCollider) continue;
      if (e->pCollider == self) return true;
      visit(e->pCollider);
    }
  }
  return false;
}

// Nests a collider by reference: the entry points to it and copies none of its contents. The
// optional matrix places it relative to the current transformation. Returns 1, with nothing added
// to the list or tree, for a null collider, a cycle, missing memory or a sphere that is not
// finite.
int32_t S3DCollision::AddColliderObject(S3DCollider* collider, const S4DFloatMatrix* matrix, int32_t nUserValue) {
  if (IsQueriedOnThisThread()) return 1;
  if (!collider) return 1;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The cycle check and the new entry form one step for all sets: two
  // threads nesting two sets into each other would otherwise both pass.
  static std::recursive_mutex nesting;
  std::lock_guard<std::recursive_mutex> nestingLock(nesting);
  if (Reaches(collider)) return 1;
  MeshCollision* entry = NewEntry(typeCollider, nUserValue);
  if (!entry) return 1;
  entry->pCollider = collider;
  LinkField(&entry->pCollider, collider);
  if (matrix) {
    // A zero last element counts as 1 (no division by zero).
    const float w = matrix->m[3][3] != 0.0f ? matrix->m[3][3] : 1.0f;
    S3DMatrix m;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m.m[i][j] = matrix->m[i][j] / w;
    const S3DVector t{matrix->m[0][3] / w, matrix->m[1][3] / w, matrix->m[2][3] / w};
    if (m_pCurrent) {
      // The given matrix acts first and the current transformation second, so the translation also
      // goes through the current matrix before the current offset is added.
      const S3DVector position = m_pCurrent->matrix * t + m_pCurrent->offset;
      const S3DMatrix rotation = m_pCurrent->matrix * m;
      SetEntryTransform(entry, &rotation, &position);
    } else {
      SetEntryTransform(entry, &m, &t);
    }
  } else {
    SetCurrentTransform(entry);
  }
  S3DVector centre;
  double radius = 0.0;
  // The return value is not needed: a set without a tree reports a zero sphere at the origin,
  // which is a valid input here.
  collider->GetBoundingSphere(centre, radius);
  entry->vLocalCenter =
      S3DFloatVector{static_cast<float>(centre.x), static_cast<float>(centre.y), static_cast<float>(centre.z)};
  entry->fpLocalRadius = (2.0f * m_fpThickness + static_cast<float>(radius)) * 1.001f;
  if (!HasFiniteSphere(entry)) return 1;
  m_colliderEntries.Add(entry);
  InsertEntry(entry);
  return 0;
}

int32_t S3DCollision::AddSolidSphere(const S3DFloatVector& centre, float radius, int32_t nUserValue) {
  if (IsQueriedOnThisThread()) return 1;
  // Written as a negation so that a NaN radius is refused together with zero and negative ones.
  if (!(radius > 0.0f)) return 1;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  MeshCollision* entry = NewEntry(typeSphere, nUserValue);
  if (!entry) return 1;
  SetCurrentTransform(entry);
  entry->vLocalCenter = centre;
  // This field is the only place where the entry receives the radius, so no slack factor is
  // applied as in the other entries; it would enlarge the solid itself.
  entry->fpLocalRadius = radius + m_fpThickness;
  if (!HasFiniteSphere(entry)) return 1;
  m_colliderEntries.Add(entry);
  InsertEntry(entry);
  return 0;
}

// A box is stored as the unit box from -1 to 1 under a transformation that scales it by the half
// extents and moves it to the centre. Half extents 2, 1, 3 thus become the diagonal of the matrix.
int32_t S3DCollision::AddSolidCube(const S3DFloatVector& centre, const S3DFloatVector& halfExtents,
                                   int32_t nUserValue) {
  if (IsQueriedOnThisThread()) return 1;
  // The diagonal has to be invertible for SetEntryTransform, so extents near zero are refused, and
  // NaN with them. A negative extent only mirrors the box and passes.
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(halfExtents[i]) >= 1e-8f)) return 1;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  PushTransformation();
  S3DMatrix diagonal;
  diagonal.m[0][0] = halfExtents.x;
  diagonal.m[1][1] = halfExtents.y;
  diagonal.m[2][2] = halfExtents.z;
  AppendMatrixTransformation(diagonal, S3DVector{centre.x, centre.y, centre.z});
  // Failure is kept in a variable instead of returned at once, so that the pop below runs on every
  // path after the push and the caller's transformation comes back.
  int32_t result = 1;
  if (MeshCollision* entry = NewEntry(typeCube, nUserValue)) {
    SetCurrentTransform(entry);
    // Encloses the unit box (corners at sqrt 3) with the thickness around.
    entry->fpLocalRadius = std::sqrt(3.0f) * 1.001f + 2.0f * m_fpThickness;
    if (HasFiniteSphere(entry)) {
      m_colliderEntries.Add(entry);
      InsertEntry(entry);
      result = 0;
    }
  }
  PopTransformation();
  return result;
}

// Records the points as one line strip whose thickness is the tube radius, so the tube becomes an
// ordinary primitive with a primitive number. Returns 3 when points are announced but the pointer
// is null.
int32_t S3DCollision::AddSolidTubeList(const S3DFloatVector* points, uint32_t count, float radius) {
  if (IsQueriedOnThisThread()) return 1;
  if (!(radius > 0.0f)) return 1;
  if (count && !points) return 3;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Up to 16 points are converted in a local array; longer lists need heap memory, which is
  // reserved with a check first so that a shortage ends in a return of 1.
  constexpr uint32_t kOnStack = 16;
  S4DFloatVector local[kOnStack];
  MSystem::SArray<S4DFloatVector> heap;
  S4DFloatVector* vertices = local;
  if (count > kOnStack) {
    if (!heap.TryReserve(count)) return 1;
    heap.SetLength(count);
    vertices = heap.GetData();
  }
  for (uint32_t i = 0; i < count; ++i) vertices[i] = S4DFloatVector{points[i].x, points[i].y, points[i].z, 1.0f};
  // The push saves the former thickness along with the transformation, so it must come before the
  // assignment; the pop then restores it. The new value reaches the entry through NewEntry.
  PushTransformation();
  m_fpThickness = radius;
  const int32_t result = AddIndexedPrimitive(S3DVertexBufferInterface::GetDefaultMaterial(), 0, primitiveLineStrip,
                                             count, count, vertices, nullptr, nullptr, nullptr, nullptr);
  PopTransformation();
  return result;
}

// Dispatches by kind and refuses a descriptor that lacks a pointer its kind needs, because the
// sphere and cube methods take references.
int32_t S3DCollision::AddSolid(const SolidDescriptor& d, int32_t nUserValue) {
  switch (d.kind) {
    case 0:
      return d.pCollider ? AddColliderObject(d.pCollider, nullptr, nUserValue) : 1;
    case 1:
      return d.pCenter ? AddSolidSphere(*d.pCenter, d.fpRadius, nUserValue) : 1;
    case 2:
      return d.pCenter && d.pHalfExtents ? AddSolidCube(*d.pCenter, *d.pHalfExtents, nUserValue) : 1;
    default:
      return 1;
  }
}

S3DCollision::MeshCollision* S3DCollision::GetPrimitiveEntry(int32_t nPrimitive) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (nPrimitive < 0 || static_cast<uint32_t>(nPrimitive) >= m_primitiveMarks.GetLength()) return nullptr;
  // A mark is the length of the entry list just before the primitive was recorded. With one solid
  // sphere added first, primitive 0 has mark 1 and its entry sits at index 1, behind the sphere.
  const uint32_t mark = m_primitiveMarks[nPrimitive];
  if (mark >= m_colliderEntries.GetLength()) return nullptr;
  // A primitive that recorded nothing (no vertices) has a mark but no
  // entry: the entry at its mark then belongs to something made later.
  MeshCollision* entry = m_colliderEntries[mark];
  return entry->nPrimitive == nPrimitive ? entry : nullptr;
}

// Appends to out without clearing it. An entry needs at least one bit of maskInclude and none of
// maskExclude, so exclusion wins when both match. The search walks the tree, and entries kept out
// of it are therefore not reported.
void S3DCollision::CollectEntriesByClass(MSystem::SArray<MeshCollision*>& out, uint64_t maskExclude,
                                         uint64_t maskInclude) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  MSystem::SArray<SphereNode*> stack;
  if (m_pRoot) stack.Add(m_pRoot);
  while (stack.GetLength()) {
    SphereNode* node = stack[stack.GetLength() - 1];
    stack.SetLength(stack.GetLength() - 1);
    if (const MeshCollision* e = node->pEntry)
      if ((e->maskClasses & maskInclude) && !(e->maskClasses & maskExclude)) out.Add(node->pEntry);
    // The second child is pushed first so that the first one is popped first, which keeps the
    // order from left to right.
    if (node->pChildren[1]) stack.Add(node->pChildren[1]);
    if (node->pChildren[0]) stack.Add(node->pChildren[0]);
  }
}

// ---- entries of recorded primitives ----

bool S3DCollision::AddEntryData(RenderEntry* entry, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                const S2DFloatVector* vUV, const S3DColor* color) {
  if (IsQueriedOnThisThread()) return false;
  // The base call goes first because MakePrimitiveEntry reads the vertices, indices and
  // transformation from the finished render entry.
  S3DRenderBuffer::AddEntryData(entry, vVertex, vNormal, vUV, color);
  MakePrimitiveEntry(entry);
  return true;
}

// A strip's triangles as the renderer draws them: triangle i of corners
// (i, i+1, i+2), every odd one turned (i, i+2, i+1), through the strip's
// index list when it has one. False when the list is too short for count
// triangles or the scratch cannot be had.
bool S3DCollision::ExpandStripIndices(uint32_t* out, uint32_t count, const RenderEntry* primitive) {
  const uint32_t* strip = mglMakeStripTriangleIndices(m_scratchIndices, count);
  if (!strip) return false;
  const uint32_t* index = primitive->pIndex;
  if (!index) {
    std::memcpy(out, strip, size_t{count} * 12);
    return true;
  }
  // Both numbers bound what may be read from the list, so the smaller one counts. A strip of n
  // triangles needs n + 2 indices, and the sum is formed in 64 bits so that it cannot wrap.
  const uint64_t listed = std::min(primitive->countIndex, primitive->capacityIndex);
  if (uint64_t{count} + 2 > listed) return false;
  // With the list 5, 6, 7, 8 and two triangles, the strip corners (0,1,2) and (1,3,2) become
  // (5,6,7) and (6,8,7).
  for (uint64_t i = 0; i < uint64_t{count} * 3; ++i) out[i] = index[strip[i]];
  return true;
}

// Builds the collision data of one recorded primitive. Points and lines need only type, count,
// transformation and sphere; triangles also get an index list with three indices each, group
// spheres, packed triangle blocks and a box tree. When memory runs short the entry stays but is
// emptied, so primitive numbers still find it.
void S3DCollision::MakePrimitiveEntry(RenderEntry* primitive) {
  MeshCollision* entry = NewEntry(typeTriangles, 0);
  if (!entry) return;
  entry->pPrimitive = primitive;
  entry->count = primitive->countPrimitive;
  // An indexed strip draws a triangle for each index past the second (its
  // recorded primitive count is the index count over three).
  if (primitive->typePrimitive == primitiveTriangleStrip && primitive->pIndex) {
    // Nine listed indices were recorded as 9 / 3 = 3 primitives, but the strip draws 7 triangles.
    // Fewer than three indices draw none, and the test keeps the unsigned subtraction from
    // wrapping.
    const uint32_t listed = std::min(primitive->countIndex, primitive->capacityIndex);
    entry->count = listed >= 3 ? listed - 2 : 0;
  }
  // The transformation comes from the primitive's own record and not from m_pCurrent, so the entry
  // agrees with what was recorded for drawing.
  if (const TransformRecord* t = primitive->pTransform)
    SetEntryTransform(entry, &t->matrix, &t->offset);
  else
    SetEntryTransform(entry, nullptr, nullptr);
  SetPrimitiveSphere(entry, primitive);
  switch (primitive->typePrimitive) {
    case primitivePoint:
      entry->type = typePointList;
      break;
    case primitiveLine:
      entry->type = typeLineList;
      break;
    case primitiveLineStrip:
      entry->type = typeLineStrip;
      break;
    case primitiveTriangle:
    case primitiveTriangleStrip: {
      const uint32_t count = entry->count;
      const int32_t shift = mglCollisionGroupShift(count);
      // The shift is stored because UpdateIndexedPrimitiveList rebuilds the groups in the same
      // memory and has to divide them in the same way.
      entry->nGroupShift = shift;
      const uint32_t* indices = nullptr;
      // An indexed triangle list is shared with the primitive and not copied. An unindexed list
      // gets the plain numbers 0, 1, 2 and so on, and a strip is expanded, both into carved memory
      // of 12 bytes per triangle.
      if (primitive->typePrimitive == primitiveTriangle && primitive->pIndex) {
        indices = primitive->pIndex;
      } else if (count) {
        auto* made = static_cast<uint32_t*>(Carve(uint64_t{count} * 12));
        if (made && primitive->typePrimitive == primitiveTriangle) {
          for (uint64_t i = 0; i < uint64_t{count} * 3; ++i) made[i] = static_cast<uint32_t>(i);
        } else if (made && !ExpandStripIndices(made, count, primitive)) {
          made = nullptr;
        }
        indices = made;
      }
      entry->pTriangleIndex = indices;
      if (count && indices) {
        entry->pGroupSpheres = static_cast<GroupSphereBlock*>(
            Carve(uint64_t{mglCollisionGroupBlockCount(count, shift)} * sizeof(GroupSphereBlock)));
        entry->pTriangleBlocks =
            static_cast<TriangleBlock*>(Carve(uint64_t{mglCollisionTriangleBlockCount(count)} * sizeof(TriangleBlock)));
        // Without room for the tree, rays scan every group.
        entry->pBoxBlocks = static_cast<BoxBlock*>(Carve(uint64_t{mglCollisionBoxBlockCount(count)} * sizeof(BoxBlock)));
      }
      // Spheres and blocks are useful only together, so one missing drops both. A count of zero
      // also ends in the other branch, since nothing was carved for it.
      if (entry->pGroupSpheres && entry->pTriangleBlocks) {
        mglBuildCollisionTriangles(entry->pGroupSpheres, entry->pTriangleBlocks, shift, count, primitive->pvVertex,
                                   primitive->countVertex, indices);
        mglBuildCollisionBoxes(entry->pBoxBlocks, entry->pTriangleBlocks, count);
      } else {
        // No memory for the triangles: an entry that hits nothing.
        entry->pGroupSpheres = nullptr;
        entry->pTriangleBlocks = nullptr;
        entry->pBoxBlocks = nullptr;
        entry->count = 0;
      }
      break;
    }
    default:
      // Another kind: a triangle entry without triangles, hitting nothing.
      entry->count = 0;
      break;
  }
  // Unlike the solids, the entry is listed before its sphere is tested: the primitive's mark
  // already counts on this position in the list.
  m_colliderEntries.Add(entry);
  // Under a transformation that is not finite the entry keeps its number
  // but stays out of the tree and hits nothing.
  if (!HasFiniteSphere(entry)) {
    entry->count = 0;
    return;
  }
  InsertEntry(entry);
}

int32_t S3DCollision::AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                          uint32_t countIndex, uint32_t countVertex, const S4DFloatVector* vVertex,
                                          const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                          const S3DColor* color, const uint32_t* pIndex) {
  if (IsQueriedOnThisThread()) return 1;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The mark has to be read before the base call, during which AddEntryData may append the entry.
  // It is stored only on success, so a refused primitive uses up no number.
  const uint32_t first = m_colliderEntries.GetLength();
  const int32_t result = S3DRenderBuffer::AddIndexedPrimitive(material, nFlags, typePrimitive, countIndex, countVertex,
                                                              vVertex, vNormal, vUV, color, pIndex);
  if (result == 0) m_primitiveMarks.Add(first);
  return result;
}

// Takes one of three ways: a whole collision set is nested by reference, another render buffer or
// a part of a set is replayed into this one as primitives, and anything else goes to the base
// class.
int32_t S3DCollision::AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb,
                                      int32_t iFirst, int32_t iEnd, int32_t nInstancing,
                                      const S4DFloatMatrix* pMatrixInstance, const S3DColor* pColorInstance) {
  if (IsQueriedOnThisThread()) return 1;
  if (!vb) return 3;
  // Replaying or nesting the set into itself would never end.
  if (vb == static_cast<S3DVertexBufferInterface*>(this)) return 1;
  if (vb->IsKindOf(&S3DCollision::m_RuntimeClass)) {
    auto* other = static_cast<S3DCollision*>(static_cast<S3DRenderBuffer*>(vb));
    // Only the full mesh range can be nested, because an entry refers to a set as a whole. A
    // negative iEnd means up to the end.
    const bool whole = iFirst == 0 && (iEnd < 0 || static_cast<uint32_t>(iEnd) >= other->GetMeshCount());
    if (whole) {
      MSystem::SCriticalSection::AutoLock lock(&m_lock);
      if (nInstancing <= 0 || !pMatrixInstance) return AddColliderObject(other, nullptr, 0);
      int32_t result = 0;
      // Each instance becomes an entry of its own for the same set, with the instance number as
      // its user value, so a hit can be traced to its instance.
      for (int32_t i = 0; i < nInstancing; ++i) result = AddColliderObject(other, &pMatrixInstance[i], i);
      return result;
    }
  }
  if (vb->IsKindOf(&S3DRenderBuffer::m_RuntimeClass)) {
    // The buffers being replayed into a set on this thread, innermost last.
    // A buffer whose own replay hands itself back (a device vertex buffer
    // does) is replayed plainly the second time, which sends its
    // primitives; any other return to a buffer on the way is a cycle.
    struct Replay {
      const S3DVertexBufferInterface* buffer;
      bool plain;
    };
    // The list is kept per thread, so replays on other threads are not mistaken for cycles. Its
    // fixed size is also the limit on nesting depth, tested below before the write.
    thread_local Replay replaying[kMaxNesting];
    thread_local uint32_t depth = 0;
    bool plain = false;
    for (uint32_t i = 0; i < depth; ++i) {
      if (replaying[i].buffer != vb) continue;
      // Example: buffer A is replayed and hands itself back, so it is the innermost and not yet
      // plain, and goes on as plain. If A comes back from the plain replay, or while another
      // buffer B is innermost, the call returns 1.
      if (i + 1 != depth || replaying[i].plain) return 1;
      plain = true;
    }
    if (depth >= kMaxNesting) return 1;
    replaying[depth++] = Replay{vb, plain};
    auto* rb = static_cast<S3DRenderBuffer*>(vb);
    // The qualified call avoids the virtual dispatch and runs the S3DRenderBuffer version even
    // when the buffer's class overrides it; that override is what handed the buffer back.
    const int32_t result =
        plain ? rb->S3DRenderBuffer::RenderBufferTo(this, 0, 0, iFirst, iEnd, nInstancing, pMatrixInstance,
                                                    pColorInstance)
              : vb->RenderBufferTo(this, 0, 0, iFirst, iEnd, nInstancing, pMatrixInstance, pColorInstance);
    --depth;
    return result;
  }
  return S3DRenderBuffer::AddVertexBuffer(material, nFlags, vb, iFirst, iEnd, nInstancing, pMatrixInstance,
                                          pColorInstance);
}

// This and the two methods below name S3DVertexBufferInterface explicitly, so a primitive buffer
// is allocated, added and freed by the same implementation.
int32_t S3DCollision::AllocatePrimitiveBuffer(PrimitiveBuffer& prmbuf, int32_t typePrimitive, uint32_t countIndex,
                                              uint32_t countVertex) {
  return S3DVertexBufferInterface::AllocatePrimitiveBuffer(prmbuf, typePrimitive, countIndex, countVertex);
}

int32_t S3DCollision::AddPrimitiveBuffer(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                         PrimitiveBuffer& prmbuf, uint32_t countIndex, uint32_t countVertex) {
  if (IsQueriedOnThisThread()) return 1;
  return S3DVertexBufferInterface::AddPrimitiveBuffer(material, nFlags, typePrimitive, prmbuf, countIndex,
                                                      countVertex);
}

int32_t S3DCollision::FreePrimitiveBuffer(PrimitiveBuffer& prmbuf) {
  return S3DVertexBufferInterface::FreePrimitiveBuffer(prmbuf);
}

// Changes a recorded mesh and then rebuilds its collision data in place. The base call has to
// succeed first, since the rebuild reads the new vertices and indices from the render entry.
int32_t S3DCollision::UpdateIndexedPrimitiveList(int32_t iMesh, uint32_t nFlags, uint32_t countIndex,
                                                 uint32_t countVertex, const S4DFloatVector* vVertex,
                                                 const S4DFloatVector* vNormal, const S2DFloatVector* vUVMap,
                                                 const S3DColor* pColor, const uint32_t* pIndex) {
  if (IsQueriedOnThisThread()) return 1;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const int32_t result = S3DRenderBuffer::UpdateIndexedPrimitiveList(iMesh, nFlags, countIndex, countVertex, vVertex,
                                                                     vNormal, vUVMap, pColor, pIndex);
  if (result != 0) return result;
  // The entry at the primitive's mark is tried first, as that is a direct lookup. It is trusted
  // only if it points to the same render entry; otherwise the whole list is searched.
  RenderEntry* primitive = GetEntryAt(iMesh);
  MeshCollision* entry = GetPrimitiveEntry(iMesh);
  if (!entry || entry->pPrimitive != primitive) {
    // Entries made otherwise than by primitives shift the numbering.
    entry = nullptr;
    for (uint32_t i = 0; i < m_colliderEntries.GetLength() && !entry; ++i)
      if (m_colliderEntries[i]->pPrimitive == primitive) entry = m_colliderEntries[i];
  }
  if (!entry || entry->type != typeTriangles || !entry->pTriangleBlocks) return 0;
  // The strip branch may write through the const pointer because MakePrimitiveEntry carved that
  // list for the entry alone. A plain indexed list belongs to the primitive and is only pointed to
  // again.
  if (primitive->typePrimitive == primitiveTriangle && primitive->pIndex) {
    entry->count = std::min(primitive->countIndex, primitive->capacityIndex) / 3;
    entry->pTriangleIndex = primitive->pIndex;
  } else if (primitive->typePrimitive == primitiveTriangleStrip && primitive->pIndex && entry->pTriangleIndex) {
    // The strip's triangles follow its new indices (its count stays the
    // one the entry was made with: the expanded list holds no more).
    if (!ExpandStripIndices(const_cast<uint32_t*>(entry->pTriangleIndex), entry->count, primitive)) entry->count = 0;
  }
  // The entry's sphere follows the moved vertices.
  SetPrimitiveSphere(entry, primitive);
  // The triangle blocks are rebuilt before the boxes, which are derived from them.
  mglBuildCollisionTriangles(entry->pGroupSpheres, entry->pTriangleBlocks, entry->nGroupShift, entry->count,
                             primitive->pvVertex, primitive->countVertex, entry->pTriangleIndex);
  mglBuildCollisionBoxes(entry->pBoxBlocks, entry->pTriangleBlocks, entry->count);
  // The new sphere must reach all nodes above the leaf, or queries could pass by the moved
  // triangles. An entry that was kept out of the tree has no leaf to refit.
  if (entry->pLeafNode) RefitToRoot(entry->pLeafNode);
  return 0;
}

void S3DCollision::ClearBuffer() {
  if (IsQueriedOnThisThread()) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The links write into entries: they go before the entries' memory.
  m_entryLinks.RemoveAll();
  // The base call goes ahead of the resets below: the root, the entry list and the pending nodes
  // point into the buffer's memory and must not be used after it.
  S3DRenderBuffer::ClearBuffer();
  m_pRoot = nullptr;
  m_colliderEntries.Clear();
  m_primitiveMarks.Clear();
  m_pendingNodes.Clear();
  AttachMeshUserData(nullptr);
}

// ---- state stack ----

int32_t S3DCollision::PushTransformation() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // An owner that can be followed gets a separate reference in the record, since the current link
  // may be set to another owner before the pop. The record owns that reference; PopTransformation
  // or DropStates deletes it.
  MSystem::SObject* followed = m_meshUserLink.GetTarget();
  m_stateStack.Add(StateRecord{m_pMeshUserData, followed ? new MSystem::SSyncReference(followed) : nullptr,
                               m_fpThickness, m_maskClasses});
  return S3DRenderBuffer::PushTransformation();
}

int32_t S3DCollision::PopTransformation() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (const uint32_t n = m_stateStack.GetLength()) {
    // s refers into the stack, and SavedOwner reads its link, so the owner is restored before the
    // link is deleted and the stack is shortened last. With no saved state only the transformation
    // is popped.
    const StateRecord& s = m_stateStack[n - 1];
    AttachMeshUserData(SavedOwner(s));
    m_fpThickness = s.fpThickness;
    m_maskClasses = s.maskClasses;
    delete s.pLink;
    m_stateStack.SetLength(n - 1);
  }
  return S3DRenderBuffer::PopTransformation();
}

// Drops all saved states, not just the current one, and returns owner, thickness and class mask to
// their starting values together with the transformation.
int32_t S3DCollision::ResetTransformation() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  DropStates();
  AttachMeshUserData(nullptr);
  m_fpThickness = 0.0f;
  m_maskClasses = kInitialClassMask;
  return S3DRenderBuffer::ResetTransformation();
}

// A record without a link held an owner that could not be followed, or none, and its pointer is
// returned as saved. A link that has lost its target means that the owner is gone, so null is
// returned instead of a dangling pointer.
ZSLObject* S3DCollision::SavedOwner(const StateRecord& record) {
  if (record.pLink && !record.pLink->GetTarget()) return nullptr;
  return record.pMeshUserData;
}

void S3DCollision::DropStates() {
  // Clear alone would lose the references, as the records hold them as plain pointers.
  for (uint32_t i = 0; i < m_stateStack.GetLength(); ++i) delete m_stateStack[i].pLink;
  m_stateStack.Clear();
}

// ---- collider ----

bool S3DCollision::GetBoundingSphere(S3DVector& centre, double& radius) {
  // An empty set returns false but still fills in a zero sphere, so callers such as
  // AddColliderObject can use the outputs without testing the result.
  if (!m_pRoot) {
    centre = S3DVector{};
    radius = 0.0;
    return false;
  }
  centre = m_pRoot->vCenter;
  radius = m_pRoot->fpRadius;
  return true;
}

}  // namespace MirelGL
