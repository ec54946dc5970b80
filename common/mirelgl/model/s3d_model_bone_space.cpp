// The model bone: transformations along the bone chain, accessors, the
// effective-bone list and the walks over the bone tree.
#include "common/mirelgl/model/s3d_model_bone_space.h"

#include <algorithm>
#include <cstring>

#include "common/mirelgl/model/s3d_model_buffer.h"

namespace MirelGL {

// Places a bone within its model and keeps the vertex weights, mesh bindings and physics state
// that go with it. Transforms are composed by climbing the parents through m_local and
// m_vBoneOffset; ApplyTransformation solves the same relation backwards for one bone, and
// ApplySkinningMatrix ends by calling it. SetWeightMap lays weights over the owner model's meshes
// and fills m_bindings, while the vertex queries read only m_weightMap. Several subtree operations
// run through ForEachBone and rely on a parent being visited before its children. Changing the
// owner model discards weights and bindings, so they have to be set again afterwards.
ZSLRuntimeClass S3DModelBoneSpace::m_RuntimeClass = {"MirelGL::S3DModelBoneSpace", &S3DScene::Space::m_RuntimeClass,
                                                     nullptr};

const ZSLRuntimeClass* S3DModelBoneSpace::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DModelBoneSpace::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool S3DModelBoneSpace::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &S3DScene::LocalShader::m_RuntimeClass;
}

ZSLObject* S3DModelBoneSpace::DynamicCast(const ZSLRuntimeClass* rc) {
  // Going through Space fixes the base path by which the ZSLObject pointer is reached.
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<S3DScene::Space*>(this));
  return S3DScene::Space::DynamicCast(rc);
}

void S3DBonePhysicsState::SetZero() {
  tip = velocity = previousSmoothedMotion = smoothedMotion = parentOrigin = contactNormal = pushVelocity = S3DVector{};
  parentMatrix = S3DMatrix(0.0, 0.0, 0.0);
  contactCountdown = 0;
}

S3DModelBoneSpace::S3DModelBoneSpace() {
  // SetZero is needed as well as the reset below, because ResetPhysicsState does not touch
  // pushVelocity.
  m_state.SetZero();
  ResetPhysicsState();
}

// The Space base is default-constructed, so nothing of the source's place in the tree is taken
// over here. The owner model pointer is shared: both bones refer to the same model.
S3DModelBoneSpace::S3DModelBoneSpace(const S3DModelBoneSpace& other)
    : S3DScene::Space(),
      m_nBoneFlags(other.m_nBoneFlags),
      m_matBind(other.m_matBind),
      m_vBoneHandle(other.m_vBoneHandle),
      m_ik(other.m_ik),
      m_physics(other.m_physics),
      m_fpPhysicsRate(other.m_fpPhysicsRate),
      m_fpPreviousPhysicsRate(other.m_fpPreviousPhysicsRate),
      m_state(other.m_state),
      m_pOwnerModel(other.m_pOwnerModel),
      m_weightMap(other.m_weightMap),
      m_bindings(other.m_bindings),
      m_nTransformMode(other.m_nTransformMode) {}

S3DModelBoneSpace::~S3DModelBoneSpace() {
  m_bindings.FreeStorage();
  m_weightMap.Clear();
  m_effectiveBones.RemoveAll();
  m_strPhysicsMaterial.FreeBuffer();
}

// Gives null both for a null space and for a space that is not a bone, so callers can use it as a
// filter on mixed child lists.
S3DModelBoneSpace* S3DModelBoneSpace::AsBone(S3DScene::Space* space) {
  return space ? zsl_cast<S3DModelBoneSpace>(static_cast<ZSLObject*>(space)) : nullptr;
}

// A parent that is not a bone counts as no parent, which is where every climb along the chain
// ends.
S3DModelBoneSpace* S3DModelBoneSpace::GetParentBone() const { return AsBone(ParentLink()); }

// The relation is strict: a bone is not its own ancestor, and null has none.
bool S3DModelBoneSpace::IsAncestorOf(const S3DModelBoneSpace* bone) const {
  if (!bone || bone == this) return false;
  for (const S3DModelBoneSpace* q = bone->GetParentBone(); q; q = q->GetParentBone())
    if (q == this) return true;
  return false;
}

// Composes the bone's pair up to the topmost bone, applying each parent's matrix from the left and
// then adding its position and offset. Example: a bone at (1,0,0) under a parent at (0,2,0) whose
// matrix turns x into y, with zero offsets, gives (0,1,0) + (0,2,0) = (0,3,0).
S3DVector& S3DModelBoneSpace::CalcBoneTransformation(S3DMatrix& matrix, S3DVector& position) const {
  matrix = m_local.matrix;
  position = m_local.position + m_vBoneOffset;
  for (const S3DModelBoneSpace* q = GetParentBone(); q; q = q->GetParentBone()) {
    matrix = q->m_local.matrix * matrix;
    position = q->m_local.matrix * position + q->m_local.position + q->m_vBoneOffset;
  }
  return position;
}

// Adds positions up the chain without any rotation. The ancestors' offsets count but the bone's
// own does not: position 3 with offset 1 under a parent at 5 with offset 2 gives 3 + 5 + 2 = 10.
S3DVector& S3DModelBoneSpace::CalcBoneBasePosition(S3DVector& position) const {
  position = m_local.position;
  for (const S3DModelBoneSpace* q = GetParentBone(); q; q = q->GetParentBone())
    position += q->m_local.position + q->m_vBoneOffset;
  return position;
}

// Leaves out rotations and all offsets, so the result does not change when ApplyTransformation
// poses the bones. With the numbers 3 and 5 for bone and parent it is 8, whatever their offsets
// are.
S3DVector& S3DModelBoneSpace::CalcBoneNormalizedPosition(S3DVector& position) const {
  position = m_local.position;
  for (const S3DModelBoneSpace* q = GetParentBone(); q; q = q->GetParentBone()) position += q->m_local.position;
  return position;
}

// Climbs only to the bone below ancestor, whose own transform is left out, and then applies the
// pair a, va. If ancestor is null or not on the chain, the climb runs to the top. The outputs are
// written before a and va are read, so they must be different objects.
void S3DModelBoneSpace::CalcTransformationTo(const S3DModelBoneSpace* ancestor, S3DMatrix& matrix,
                                             S3DVector& position, const S3DMatrix& a, const S3DVector& va) const {
  matrix = m_local.matrix;
  position = m_local.position + m_vBoneOffset;
  for (const S3DModelBoneSpace* q = GetParentBone(); q && q != ancestor; q = q->GetParentBone()) {
    matrix = q->m_local.matrix * matrix;
    position = q->m_local.matrix * position + q->m_local.position + q->m_vBoneOffset;
  }
  position = a * position + va;
  matrix = a * matrix;
}

// Extends the model-space pair first by the model's placement and then by the owning item. Without
// an owner model the result stays in model space, and without an item it stops after the
// placement.
void S3DModelBoneSpace::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  CalcBoneTransformation(matrix, position);
  if (!m_pOwnerModel) return;
  const S3DModelBoneSpace& placement = m_pOwnerModel->GetPlacementSpace();
  position = placement.m_local.matrix * position + placement.m_local.position;
  matrix = placement.m_local.matrix * matrix;
  if (S3DScene::Item* item = m_pOwnerModel->GetOwnerItem()) {
    S3DMatrix g;
    S3DVector vg;
    item->GetGlobalTransform(g, vg);
    position = g * position + vg;
    matrix = g * matrix;
  }
}

S3DVector S3DModelBoneSpace::GetGlobalPosition() {
  S3DMatrix scratch;
  S3DVector position;
  GetGlobalTransform(scratch, position);
  return position;
}

// Finds the local matrix and offset with which CalcBoneTransformation returns the given
// model-space pair; the local position itself stays. Example: an unrotated parent at (0,2,0),
// local position (1,0,0) and target (1,5,0) give (1,3,0) - (1,0,0) = (0,3,0) as offset. The
// parent's current transform is used, so when posing a whole chain apply parents before children.
void S3DModelBoneSpace::ApplyTransformation(const S3DMatrix& matrix, const S3DVector& position) {
  S3DMatrix mp;
  S3DVector tp;
  if (const S3DModelBoneSpace* parent = GetParentBone()) parent->CalcBoneTransformation(mp, tp);
  const S3DMatrix r = mp.Inverse();  // singular: the zero matrix
  // If r is zero because the parent is singular, the offset just cancels the local position and
  // the bone falls onto its parent's origin.
  const S3DVector offset = r * (position - tp) - GetLocalPosition();
  SetLocalMatrix(r * matrix);
  m_vBoneOffset = offset;
}

void S3DModelBoneSpace::ApplyTransformation(const S3DFloatMatrix& matrix) {
  const S3DMatrix m(matrix);
  // The fourth column holds the translation.
  const S3DVector p{matrix.m[0][3], matrix.m[1][3], matrix.m[2][3]};
  ApplyTransformation(m, p);
}

void S3DModelBoneSpace::ApplySkinningMatrix(const S4DFloatMatrix& pose, const S4DFloatMatrix& reference) {
  S3DVector r;
  // The position without offsets is used so that an earlier pose does not leak into this one.
  CalcBoneNormalizedPosition(r);
  S4DFloatMatrix tr;
  tr.m[0][3] = static_cast<float>(r.x);
  tr.m[1][3] = static_cast<float>(r.y);
  tr.m[2][3] = static_cast<float>(r.z);
  S4DFloatMatrix bind;
  if (m_nBoneFlags & flagBindMatrix) {
    bind = m_matBind;
  } else {
    // Without a stored bind matrix, one is made that only translates: the rest position carried
    // back through the 3x3 part of reference.
    S3DFloatMatrix b3(reference.m[0][0], reference.m[0][1], reference.m[0][2], reference.m[1][0], reference.m[1][1],
                      reference.m[1][2], reference.m[2][0], reference.m[2][1], reference.m[2][2]);
    S3DFloatMatrix inverse;
    inverse.SetInverse(b3);
    const S3DFloatVector t = inverse * S3DFloatVector{static_cast<float>(r.x), static_cast<float>(r.y),
                                                      static_cast<float>(r.z)};
    bind.m[0][3] = t.x;
    bind.m[1][3] = t.y;
    bind.m[2][3] = t.z;
  }
  S4DFloatMatrix bindInverse;
  bindInverse.SetInverse(bind);
  S4DFloatMatrix referenceInverse;
  referenceInverse.SetInverse(reference);
  // When pose equals bind, the first four factors cancel and x is tr, the unrotated rest position.
  // Example: with an identity reference, no stored bind and a rest position of (0,2,0), a pose
  // that translates by (0,5,0) gives a bone at (0,5,0).
  const S4DFloatMatrix x = reference * pose * bindInverse * referenceInverse * tr;
  const S3DMatrix m(x.m[0][0], x.m[0][1], x.m[0][2], x.m[1][0], x.m[1][1], x.m[1][2], x.m[2][0], x.m[2][1],
                    x.m[2][2]);
  ApplyTransformation(m, S3DVector{x.m[0][3], x.m[1][3], x.m[2][3]});
}

void S3DModelBoneSpace::SetPhysicsParameters(const S3DBonePhysicsParameters& parameters) { m_physics = parameters; }

void S3DModelBoneSpace::SetPhysicsState(const S3DBonePhysicsState& state) { m_state = state; }

// Weights and bindings index into a particular model's vertices and meshes, so they are dropped
// here, even if the same model is passed again.
void S3DModelBoneSpace::SetOwnerModel(S3DModelBuffer* model) {
  m_pOwnerModel = model;
  m_bindings.FreeStorage();
  m_weightMap.Clear();
}

// ---- Weights and mesh bindings ----

void S3DModelBoneSpace::SetWeightMap(S3DModelBuffer* model, uint32_t firstPosition, uint32_t firstNormal,
                                     uint32_t count, const float* weights) {
  // This clears the current map first, so weights must not point into this bone's own map.
  SetOwnerModel(model);
  if (!model) return;
  constexpr float kBindThreshold = 1e-5f;
  // Ranges in 64 bits: widening never wraps.
  int64_t pa = firstPosition, na = firstNormal;
  // Two half-open ranges are tracked, positions [pa, pe) and normals [na, ne), and they are
  // widened in step. Example: positions and normals 10 to 14 touching one mesh at 8 to 17 give
  // front = 2 and back = 3, so the map covers 8 to 17 while weights are written only at 10 to 14.
  int64_t pe = pa + count, ne = na + count;
  int64_t front = 0, back = 0;
  const int64_t pa0 = firstPosition;
  const uint32_t meshes = model->GetMeshCount();
  for (uint32_t m = 0; m < meshes; ++m) {
    const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(static_cast<int32_t>(m));
    if (!record || record->countVertex == 0) continue;
    const int64_t k = record->countVertex;
    const int64_t g = record->iFirstPosition, h = record->iFirstNormal;
    // The pe > pa test rejects an empty range, which would otherwise match a mesh lying around it:
    // with pa = pe = 10, a mesh at 8 to 17 passes the other tests.
    const bool byPosition = g >= 0 && g <= pe - 1 && g + k - 1 >= pa && pe > pa;
    const bool byNormal = h >= 0 && h <= ne - 1 && h + k - 1 >= na && ne > na;
    if (!byPosition && !byNormal) continue;
    // Growth on one side is mirrored in the other range, so that a position and its normal keep
    // the same distance from the range starts.
    if (g >= 0 && g < pa) {
      front += pa - g;
      na -= pa - g;
      pa = g;
    }
    if (h >= 0 && h < na) {
      front += na - h;
      pa -= na - h;
      na = h;
    }
    if (g >= 0 && pe < g + k) {
      back += g + k - pe;
      ne += g + k - pe;
      pe = g + k;
    }
    if (h >= 0 && ne < h + k) {
      back += h + k - ne;
      pe += h + k - ne;
      ne = h + k;
    }
    if (!weights || g < 0) continue;
    // Indices into weights are relative to the original first position, not to the widened pa. A
    // mesh reached only through its normals gives an empty interval here and gets no binding.
    const int64_t from = std::max<int64_t>(g - pa0, 0);
    const int64_t to = std::min<int64_t>(g + k - pa0, count);
    for (int64_t i = from; i < to; ++i) {
      if (weights[i] > kBindThreshold) {
        S3DBoneMeshBinding binding;
        binding.iMesh = static_cast<int32_t>(m);
        m_bindings.Add(binding);
        // One weight above the threshold is enough, and stopping here keeps it to one binding per
        // mesh.
        break;
      }
    }
  }
  // Mirrored growth can push the start below zero or the end past 32 bits, so both are clamped
  // before narrowing.
  const int64_t first = std::max<int64_t>(pa0 - front, 0);
  const int64_t end = std::min<int64_t>(pa0 + count + back, 0xFFFFFFFFll);
  m_weightMap.ExtendRange(static_cast<uint32_t>(first), static_cast<uint32_t>(end - first));
  if (weights) m_weightMap.Write(firstPosition, weights, count);
}

// Lays out the map as SetWeightMap does but keeps no bindings; SetMeshMatrices can then add them
// mesh by mesh.
void S3DModelBoneSpace::SetWeightTable(S3DModelBuffer* model, uint32_t firstVertex, uint32_t firstNormal,
                                       uint32_t count, const float* weights) {
  SetWeightMap(model, firstVertex, firstNormal, count, weights);
  m_bindings.FreeStorage();
}

// Trims the map and lays it over the meshes again, which widens it back to whole meshes where they
// overlap. The bindings are built anew, so matrices given to SetMeshMatrices earlier do not
// survive.
void S3DModelBoneSpace::CompactWeightMap() {
  m_weightMap.Trim();
  if (m_weightMap.GetLength() == 0) {
    // Passing the same model is done for its side effect of clearing weights and bindings.
    SetOwnerModel(m_pOwnerModel);
    return;
  }
  // Without a model there are no meshes to lay the map over: the trimmed
  // map is what remains (SetWeightMap would only clear it).
  if (!m_pOwnerModel) return;
  const uint32_t base = m_weightMap.GetBase();
  const uint32_t n = m_weightMap.GetLength();
  // The values are copied out because SetWeightMap clears the map before it reads its input.
  MSystem::SArray<float> copy;
  copy.SetLength(n);
  m_weightMap.Read(base, copy.GetData(), n);
  SetWeightMap(m_pOwnerModel, base, base, n, copy.GetData());
  copy.FreeStorage();
}

// Updates the mesh's binding or appends one, so repeated calls for a mesh do not create
// duplicates.
void S3DModelBoneSpace::SetMeshMatrices(int32_t iMesh, const S4DFloatMatrix& matrix1, const S4DFloatMatrix& matrix2) {
  for (uint32_t i = 0; i < m_bindings.GetLength(); ++i) {
    if (m_bindings[i].iMesh == iMesh) {
      m_bindings[i].matrix1 = matrix1;
      m_bindings[i].matrix2 = matrix2;
      return;
    }
  }
  S3DBoneMeshBinding binding;
  binding.iMesh = iMesh;
  binding.matrix1 = matrix1;
  binding.matrix2 = matrix2;
  m_bindings.Add(binding);
}

// Does nothing if the new mesh already has a binding or the source mesh has none.
void S3DModelBoneSpace::CopyBinding(int32_t iNewMesh, int32_t iSourceMesh) {
  int32_t source = -1;
  for (uint32_t i = 0; i < m_bindings.GetLength(); ++i) {
    if (m_bindings[i].iMesh == iNewMesh) return;
    if (m_bindings[i].iMesh == iSourceMesh) source = static_cast<int32_t>(i);
  }
  if (source < 0) return;
  // Working on a copy leaves the source mesh's entry unchanged when iMesh is replaced.
  S3DBoneMeshBinding binding = m_bindings[static_cast<uint32_t>(source)];
  binding.iMesh = iNewMesh;
  m_bindings.Add(binding);
}

namespace {

// Lower than the 1e-5 limit for bindings: a weight of 1e-6 counts as present in the vertex
// queries, yet does not bind a mesh in SetWeightMap.
constexpr float kPresentWeight = 1e-8f;

}  // namespace

// Bit i of the set stands for vertex first + i. Example: first = 100, 64 bits and a map over 120
// to 139 leave i from 20 to 39; if those bits are empty, 20 to 23 are stepped singly and the bytes
// at 24 and 32 are skipped whole.
bool S3DModelBoneSpace::HasWeightIn(uint32_t first, const S3DBitArray& vertices) const {
  // Only the part of the set the map covers can weigh anything.
  uint32_t at = first, n = vertices.GetLength();
  if (!m_weightMap.Clip(at, n)) return false;
  // Runs of empty bytes are passed whole: a split by bones asks this of
  // every bone for every bone it visits, mostly with sparse sets.
  const uint8_t* bytes = vertices.GetData();
  const uint32_t end = at - first + n;
  for (uint32_t i = at - first; i < end;) {
    // At least 64 remaining bits are required so that the eight-byte read stays inside the set;
    // memcpy makes it valid at any alignment.
    if (i % 8 == 0 && end - i >= 64) {
      uint64_t word;
      std::memcpy(&word, bytes + i / 8, 8);
      if (word == 0) {
        i += 64;
        continue;
      }
    }
    if (i % 8 == 0 && end - i >= 8 && bytes[i / 8] == 0) {
      i += 8;
      continue;
    }
    if (vertices.Test(i) && m_weightMap.GetWeight(first + i) >= kPresentWeight) return true;
    ++i;
  }
  return false;
}

// Counts this bone as well as those below it.
uint32_t S3DModelBoneSpace::CountWeightedBones(uint32_t first, const S3DBitArray& vertices) const {
  uint32_t n = 0;
  ForEachBone([&](const S3DModelBoneSpace* bone) { n += bone->HasWeightIn(first, vertices) ? 1 : 0; });
  return n;
}

// Only sets bits and never clears any, so calls for several bones build up a union. The result
// tells whether this bone has weight in the range, even if its bits were already set.
bool S3DModelBoneSpace::MarkWeightedVertices(uint32_t first, S3DBitArray& vertices) const {
  uint32_t at = first, n = vertices.GetLength();
  if (!m_weightMap.Clip(at, n)) return false;
  bool any = false;
  for (uint32_t i = at - first; i < at - first + n; ++i) {
    if (m_weightMap.GetWeight(first + i) >= kPresentWeight) {
      vertices.Set(i);
      any = true;
    }
  }
  return any;
}

uint32_t S3DModelBoneSpace::AddEffectiveBone(const char16_t* name, double weight) {
  return InsertEffectiveBone(m_effectiveBones.GetLength(), name, weight);
}

// An index past the end appends. Names are not checked for duplicates, and FindEffectiveBone
// returns the first match.
uint32_t S3DModelBoneSpace::InsertEffectiveBone(uint32_t index, const char16_t* name, double weight) {
  auto* record = new S3DPhysicsEffectiveBone;
  if (!record) return static_cast<uint32_t>(-1);
  record->name.SetString(name ? name : u"");
  record->weight = weight;
  if (index > m_effectiveBones.GetLength()) index = m_effectiveBones.GetLength();
  return m_effectiveBones.InsertAt(index, record);
}

int32_t S3DModelBoneSpace::FindEffectiveBone(const char16_t* name) const {
  for (uint32_t i = 0; i < m_effectiveBones.GetLength(); ++i) {
    const S3DPhysicsEffectiveBone* record = m_effectiveBones[i];
    if (record && record->name.Compare(name ? name : u"") == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t S3DModelBoneSpace::FindEffectiveBone(const S3DPhysicsEffectiveBone* record) const {
  return record ? m_effectiveBones.IndexOf(record) : -1;
}

uint32_t S3DModelBoneSpace::GetChildBoneCount() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_spaces.GetLength(); ++i) n += AsBone(m_spaces[i]) ? 1 : 0;
  return n;
}

// The index counts bone children only. With children (other, A, B), index 1 is B; from
// GetChildBoneCount() upwards the result is null.
S3DModelBoneSpace* S3DModelBoneSpace::GetChildBoneAt(uint32_t index) const {
  for (uint32_t i = 0; i < m_spaces.GetLength(); ++i)
    if (S3DModelBoneSpace* bone = AsBone(m_spaces[i])) {
      if (index == 0) return bone;
      --index;
    }
  return nullptr;
}

void S3DModelBoneSpace::ClearSpaceFlags() {
  // This is the flag word of the space, not m_nBoneFlags.
  ForEachBone([](S3DModelBoneSpace* bone) { bone->m_nFlags = 0; });
}

void S3DModelBoneSpace::PropagatePhysicsParameters(bool copyName) {
  // A bone is visited after its parent: taking the parent's values then is
  // passing them down level by level.
  ForEachBone([this, copyName](S3DModelBoneSpace* child) {
    // The starting bone is the source of the values and may have no parent, so it must be skipped
    // before the parent is dereferenced.
    if (child == this) return;
    const S3DModelBoneSpace* parent = child->GetParentBone();
    // Only the physics bits are replaced; the child's other flags stay.
    child->m_nBoneFlags = (child->m_nBoneFlags & ~flagPhysics) | (parent->m_nBoneFlags & flagPhysics);
    child->m_physics = parent->m_physics;
    // A parent without a material leaves the child's own in place, and that one is then handed
    // further down.
    if (copyName && !parent->m_strPhysicsMaterial.IsEmpty()) child->m_strPhysicsMaterial = parent->m_strPhysicsMaterial;
  });
}

void S3DModelBoneSpace::ResetPhysicsRate() {
  ForEachBone([](S3DModelBoneSpace* bone) {
    // The current rate has to be saved before it is overwritten; a second call in a row therefore
    // leaves both at 1.0.
    bone->m_fpPreviousPhysicsRate = bone->m_fpPhysicsRate;
    bone->m_fpPhysicsRate = 1.0;
  });
}

void S3DModelBoneSpace::ResetPhysicsState() {
  S3DMatrix m;
  S3DVector o;
  if (const S3DModelBoneSpace* parent = GetParentBone())
    parent->CalcBoneTransformation(m, o);
  else
    CalcBoneTransformation(m, o);
  ResetPhysicsStateFrom(m, o);
}

void S3DModelBoneSpace::ResetPhysicsStateFrom(const S3DMatrix& m, const S3DVector& o) {
  // Each bone's state records its parent's model pair; the pair of the bone
  // where the walk starts is given.
  ForEachBone([this, &m, &o](S3DModelBoneSpace* bone) {
    S3DBonePhysicsState& state = bone->m_state;
    if (bone == this) {
      state.parentMatrix = m;
      state.parentOrigin = o;
    } else {
      const S3DModelBoneSpace* parent = bone->GetParentBone();
      const S3DBonePhysicsState& above = parent->m_state;
      // Built from the parent's state written earlier in this walk, which saves climbing the chain
      // for each bone but requires parents to come first. Example: with identity matrices, o =
      // (0,0,5) and the start bone at (0,0,2) without offset, its child records (0,0,7).
      state.parentMatrix = above.parentMatrix * parent->m_local.matrix;
      state.parentOrigin = above.parentMatrix * (parent->m_local.position + parent->m_vBoneOffset) + above.parentOrigin;
    }
    // The tip restarts at the handle, so m_vBoneHandle must be final before a reset.
    state.tip = bone->m_vBoneHandle;
    state.velocity = state.previousSmoothedMotion = state.smoothedMotion = S3DVector{};
    state.contactCountdown = 0;
    state.contactNormal = S3DVector{};
  });
}

// Appends to indices in walk order, not sorted. Bones missing from the array are skipped and a
// repeated one yields its first index: a walk over A, B, C with the array {C, A} adds 1, then 0.
void S3DModelBoneSpace::CollectBoneIndices(MSystem::SArray<int32_t>& indices, S3DModelBoneSpace* const* bones,
                                           uint32_t count) const {
  if (!bones) return;
  ForEachBone([&](const S3DModelBoneSpace* bone) {
    for (uint32_t i = 0; i < count; ++i)
      if (bones[i] == bone) {
        indices.Add(static_cast<int32_t>(i));
        break;
      }
  });
}

void S3DModelBoneSpace::RotateKeepingChildren(const S3DMatrix& m, S3DVector* v) {
  const S3DMatrix l = m_local.matrix;
  const S3DMatrix ml = m * l;
  // Chosen so that ml * x equals l: children multiplied by x keep their orientation in the model,
  // and deeper bones follow unchanged. This needs an invertible ml. The children's local positions
  // are not adjusted, so their origins swing with the turn.
  const S3DMatrix x = ml.Inverse() * l;
  m_local.matrix = ml;
  for (uint32_t i = 0; i < m_spaces.GetLength(); ++i)
    if (S3DModelBoneSpace* bone = AsBone(m_spaces[i])) bone->m_local.matrix = x * bone->m_local.matrix;
  // Re-expresses a vector of this bone's frame so that it keeps its model-space direction.
  if (v) *v = x * *v;
}

namespace {

// Only widens the box, so the caller has to supply starting values for min and max.
void Merge(S3DVector& min, S3DVector& max, const S3DVector& p) {
  min.x = std::min(min.x, p.x);
  min.y = std::min(min.y, p.y);
  min.z = std::min(min.z, p.z);
  max.x = std::max(max.x, p.x);
  max.y = std::max(max.y, p.y);
  max.z = std::max(max.z, p.z);
}

}  // namespace

// Takes the model-space pair of this bone's parent and adds each bone's origin and handle end to
// the box. Example: with an identity pair, a bone at (0,1,0) with handle (0,2,0) adds (0,1,0) and
// (0,3,0). A list of pending frames replaces recursion, so deep chains do not use up the call
// stack.
void S3DModelBoneSpace::ExtendBoneBounds(S3DVector& min, S3DVector& max, const S3DMatrix& mp,
                                         const S3DVector& op) const {
  struct Frame {
    const S3DModelBoneSpace* bone;
    S3DMatrix mp;
    S3DVector op;
  };
  MSystem::SArray<Frame> pending;
  pending.Add(Frame{this, mp, op});
  while (pending.GetLength()) {
    // Taken by value, since the slot is removed next and may be reused by the children added
    // below.
    const Frame frame = pending[pending.GetLength() - 1];
    pending.SetLength(pending.GetLength() - 1);
    const S3DModelBoneSpace* bone = frame.bone;
    const S3DVector o = frame.mp * (bone->m_local.position + bone->m_vBoneOffset) + frame.op;
    const S3DMatrix ml = frame.mp * bone->m_local.matrix;
    Merge(min, max, o);
    Merge(min, max, o + ml * bone->m_vBoneHandle);
    for (uint32_t i = bone->m_spaces.GetLength(); i-- > 0;)
      if (const S3DModelBoneSpace* child = AsBone(bone->m_spaces[i])) pending.Add(Frame{child, ml, o});
  }
  pending.FreeStorage();
}

void S3DModelBoneSpace::ClearBone() {
  // Runs first so that the physics reset at the end does not walk over the old children.
  ClearSpaces();
  m_nBoneFlags = 0;
  m_matBind.SetIdentity();
  m_vBoneOffset = m_vBoneHandle = S3DVector{};
  m_ik = S3DBoneIKParameters{};
  m_physics = S3DBonePhysicsParameters{};
  m_fpPhysicsRate = m_fpPreviousPhysicsRate = 1.0;
  m_strPhysicsMaterial.FreeBuffer();
  m_effectiveBones.RemoveAll();
  m_weightMap.Clear();
  m_bindings.FreeStorage();
  m_nTransformMode = 0;
  m_state.SetZero();
  // Has to come after the handle and offset are cleared, because the reset reads them.
  ResetPhysicsState();
}

}  // namespace MirelGL
