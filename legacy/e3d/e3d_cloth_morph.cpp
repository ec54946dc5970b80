// Cloth morphs: mesh primitives of a bone model bound to one bone and
// handed to a cloth object, as colliders or as cloth with the bone's (and
// its ancestors') weights; and the model's set of them.
//
// Mesh copies point into the model's source tables, so they follow the
// bone pass. Collider records are memory only (the collider is a pointer);
// an entry without a collider gives none.
#include <cstring>
#include <vector>

#include "legacy/e3d/e3d_bone_model.h"
#include "legacy/e3d/e3d_stream_io.h"
#include "simd/zgl_cloth_collision.h"
#include "zsl/e_memory_file.h"
#include "zsl/zsl_heap.h"

using Model = E3DBonePolygonModel;
using Morph = E3DBonePolygonModel::E3DClothMorph;
using MorphSet = E3DBonePolygonModel::E3DClothMorphModelSet;

// Loads, attaches and steps cloth on a bone model. Entries come from a stream as plain numbers;
// Attach turns them into live state by finding the joint, creating the morph object, copying mesh
// records and repointing them, and Detach gives that state back while keeping the entries.
// Stepping needs a prior Attach and the joint's matrix, which the set's stepping code fills in.
// When the model's tables move, FollowTables must run before the copies are used again. The set
// passes calls on to its morphs and carries on past a morph that fails, except when reading or
// writing a stream.
ZSL_IMPLEMENT_NAMED_CLASS(E3DBonePolygonModel::E3DClothMorph, "E3DBonePolygonModel::E3DClothMorph")
ZSL_IMPLEMENT_NAMED_CLASS(E3DBonePolygonModel::E3DClothMorphModelSet, "E3DBonePolygonModel::E3DClothMorphModelSet")

namespace {

// A bone's weights over a mesh of m vertices starting at vertex b: the
// mesh's vertices [first, first + count) take weights[0 ..).
struct Window {
  uint32_t first = 0, count = 0;
  const float* weights = nullptr;
};

// Intersects the joint's vertices [f, f + s) with the mesh's [b, b + m), in mesh-relative numbers.
// With f = 10 and s = 5, a mesh at b = 12 with m = 10 gets first 0, count 3 and weights from entry
// 2; a mesh at b = 8 with m = 4 gets first 2 and count 2.
Window BoneWindow(const Model::E3DBoneJoint* joint, uint32_t b, uint32_t m) {
  // Held in 64 bits so that f + s and o + n cannot wrap.
  const uint64_t f = joint->firstVertex, s = joint->vertexSpan;
  Window w;
  uint64_t o = 0, n = 0;
  if (b < f) {
    o = f - b;
    n = s;
    w.weights = joint->vertexWeights.Data();
  } else if (b < f + s) {
    n = s - (b - f);
    w.weights = joint->vertexWeights.Data() + (b - f);
  }
  // Cuts the part of the bone that runs past the mesh's end; a bone that starts at or after that
  // end gives an empty window.
  if (o + n > m) {
    if (o < m) {
      n = m - o;
    } else {
      o = n = 0;
    }
  }
  w.first = static_cast<uint32_t>(o);
  w.count = static_cast<uint32_t>(n);
  if (!w.count) w.weights = nullptr;
  return w;
}

// Returns null for a size of zero, a size over the heap's limit or a failed allocation. The caller
// owns the block and gives it back through HeapFree.
void* HeapCopy(const void* p, uint32_t bytes) {
  if (!bytes || bytes > ZSL_HEAP_MAX_PAYLOAD) return nullptr;
  void* copy = zslHeapAllocate(zslGetGlobalHeap(), bytes, ZSL_HEAP_NO_MESSAGE);
  if (copy) memcpy(copy, p, bytes);
  return copy;
}
void HeapFree(void* p) {
  if (p) zslHeapFree(zslGetGlobalHeap(), p, 0);
}

// p moved from table `from` to the same entry of `to`; false when p is not
// inside from's count entries.
bool Repoint(E3D_FLOAT_VECTOR*& p, const E3D_FLOAT_VECTOR* from, E3D_FLOAT_VECTOR* to, uint32_t count,
             uint32_t span) {
  if (!p || !from || !to) return false;
  // Compared as integers, since p may point outside the table and ordering unrelated pointers has
  // no defined result.
  const uintptr_t at = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(from);
  if (at < base || (at - base) % sizeof(E3D_FLOAT_VECTOR)) return false;
  const uint64_t index = (at - base) / sizeof(E3D_FLOAT_VECTOR);
  // All span entries must fit, not just the first: index 8 with span 4 fails in a table of 10. On
  // failure p keeps its old value.
  if (index + span > count) return false;
  p = to + index;
  return true;
}

}  // namespace

Morph::~E3DClothMorph() {
  // Must come before RemoveAll, because Detach walks the entries to release their colliders and
  // mesh copies.
  Detach();
  meshes.RemoveAll();
}

// Starts from a detached state, so it can be called again, for example with another model. A
// missing bone or morph object fails the whole call, while an entry whose mesh cannot be used is
// passed over and stays without a copy.
ZSLResult Morph::Attach(E3DBonePolygonModel* model, const uint32_t* seed) {
  Detach();
  if (!model) return 1;
  joint = model->FindJoint(boneName);
  if (!joint) return 1;
  morphObject = ZGLClothModelMorphObject::Create(seed);
  if (!morphObject) {
    // A set joint would make the morph look attached to code that tests joint alone.
    joint = nullptr;
    return 1;
  }
  for (uint32_t e = 0; e < meshes.GetCount(); ++e) {
    CLOTH_MESH_ENTRY* entry = meshes.GetAt(e);
    // meshIndex comes from the stream unchecked, so this is where it is held against the model's
    // primitive count.
    E3D_PRIMITIVE_HEADER* primitive =
        entry->meshIndex < model->GetPrimitiveCount() ? model->GetPrimitive(entry->meshIndex) : nullptr;
    if (!primitive || !(primitive->kind & E3D_PRIM_MESH)) continue;
    // The copy holds the record itself; its positions and normals still point into the model's
    // tables and own nothing.
    auto* copy = static_cast<E3D_PRIMITIVE_MESH_POLY*>(HeapCopy(primitive, E3DPolygonModel::GetPrimitiveSize(primitive)));
    if (!copy) continue;
    const uint32_t m = copy->header.count;
    // Taken before Repoint changes positions. The bone's window is measured from this index.
    const uint32_t b = model->GetVertexIndex(copy->positions);
    // Moves the copy from the transformed tables to the source tables. Normals are optional and
    // stay null, but normals that are present must move as well, or the copy is dropped.
    if (!Repoint(copy->positions, model->transformedVertices, model->sourceVertices, model->vertexCount, m) ||
        (copy->normals &&
         !Repoint(copy->normals, model->transformedNormals, model->sourceNormals, model->normalCount, m))) {
      HeapFree(copy);
      continue;
    }
    // From here on the entry owns the copy and Detach frees it.
    entry->meshCopy = &copy->header;
    if (entry->kind == CLOTH_MESH_ENTRY::kindCollider) {
      entry->collider = zglCreateClothCollisionMesh();
      if (entry->collider) {
        const void* list[1] = {copy};
        entry->collider->SetMesh(entry->collider, list, 1);
      }
      continue;
    }
    const Window own = BoneWindow(joint, b, m);
    const float* weights = own.weights;
    uint32_t first = own.first, count = own.count;
    // Declared outside the block below because weights may point into it until the Add calls at
    // the end of the loop body.
    E3DHeapTable<float> combined;
    // Resize zero-fills, so vertices outside the bones' windows start at weight 0. If the table
    // cannot be had, the bone's own window is used without its ancestors.
    if (entry->clothParameters.ancestorLevels && m && combined.Resize(m)) {
      for (uint32_t j = 0; j < own.count; ++j) combined[own.first + j] = own.weights[j];
      E3DModelJoint* up = joint->parent;
      // Climbs at most ancestorLevels parents and ends early at the root or at a joint that is not
      // a bone joint.
      for (uint32_t level = 0; level < entry->clothParameters.ancestorLevels && up; ++level) {
        const auto* ancestor = zsl_cast<E3DBoneJoint>(up);
        if (!ancestor) break;
        const Window w = BoneWindow(ancestor, b, m);
        for (uint32_t j = 0; j < w.count; ++j) {
          // Written as a negated test so that a NaN weight is passed over along with zero and
          // negative ones.
          if (!(w.weights[j] > 0.0f)) continue;
          float& W = combined[w.first + j];
          // Joins weights as 1 - (1 - W)(1 - w), which keeps values from 0 to 1 in that range
          // where a plain sum could exceed it. Own 0.5 with parent 0.5 gives 0.75, and a
          // grandparent of 0.5 raises that to 0.875.
          W = static_cast<float>(1.0 - (1.0 - double(W)) * (1.0 - double(w.weights[j])));
        }
        up = ancestor->parent;
      }
      // The combined table is indexed from the mesh's first vertex, so the window becomes the
      // whole mesh.
      weights = combined.Data();
      first = 0;
      count = m;
    }
    if (entry->kind == CLOTH_MESH_ENTRY::kindCloth) {
      morphObject->AddClothMesh(morphObject, &entry->clothParameters, copy, weights, first, count);
    } else {
      float distance;
      // Copies the four bytes from parameters[1] bit for bit into a float, with no numeric
      // conversion.
      memcpy(&distance, &entry->parameters[1], 4);
      morphObject->AddClothMeshScaled(morphObject, &entry->clothParameters, copy, distance, weights, first, count);
    }
  }
  // Hands over the entries' own colliders only. Extra colliders have to be given again through
  // SetColliders after an attach.
  return SetColliders(nullptr, 0);
}

// Releases users before what they use: the morph object, then the colliders, then the mesh copies.
// Pointers are nulled, so a second call does no harm, and boneName and the entries stay for a
// later Attach.
ZSLResult Morph::Detach() {
  if (morphObject) morphObject->Release(morphObject);
  morphObject = nullptr;
  for (uint32_t e = 0; e < meshes.GetCount(); ++e) {
    CLOTH_MESH_ENTRY* entry = meshes.GetAt(e);
    if (entry->collider) entry->collider->Release(entry->collider);
    entry->collider = nullptr;
    HeapFree(entry->meshCopy);
    entry->meshCopy = nullptr;
  }
  // The records hold plain pointers to the colliders released above, so they cannot outlive them.
  colliderRecords.Free();
  joint = nullptr;
  return 0;
}

ZSLResult Morph::Clear() {
  Detach();
  meshes.RemoveAll();
  boneName = EWideString();
  return 0;
}

// Only entries that have a collider give a record (a skipped primitive
// used to give one with a null collider, which the simulation called).
ZSLResult Morph::SetColliders(const ZGL_CLOTH_COLLIDER* extra, uint32_t count) {
  if (!morphObject) return 1;
  if (!extra) count = 0;
  // The first pass counts and the second fills. Both must apply the same tests, or the second
  // would write past the table or leave records unfilled.
  uint64_t total = 0;
  for (uint32_t e = 0; e < meshes.GetCount(); ++e)
    if (meshes.GetAt(e)->kind == CLOTH_MESH_ENTRY::kindCollider && meshes.GetAt(e)->collider) ++total;
  for (uint32_t i = 0; i < count; ++i)
    if (extra[i].collider) ++total;
  // The count is passed on as int32_t, hence the limit. When Resize fails the former records are
  // still intact.
  if (total > INT32_MAX || !colliderRecords.Resize(static_cast<uint32_t>(total))) return 1;
  uint32_t at = 0;
  for (uint32_t e = 0; e < meshes.GetCount(); ++e) {
    const CLOTH_MESH_ENTRY* entry = meshes.GetAt(e);
    if (entry->kind != CLOTH_MESH_ENTRY::kindCollider || !entry->collider) continue;
    ZGL_CLOTH_COLLIDER& record = colliderRecords[at++];
    record.collider = entry->collider;
    // The entry's three words go in as one run, starting at word1.
    memcpy(&record.word1, entry->parameters, 12);
  }
  for (uint32_t i = 0; i < count; ++i)
    if (extra[i].collider) colliderRecords[at++] = extra[i];
  return morphObject->SetColliders(morphObject, colliderRecords.Data(), static_cast<int32_t>(total));
}

// Gives each collider the same mesh copy again. The collider pointers do not change, so
// colliderRecords needs no rebuild.
ZSLResult Morph::RefreshColliders() {
  for (uint32_t e = 0; e < meshes.GetCount(); ++e) {
    CLOTH_MESH_ENTRY* entry = meshes.GetAt(e);
    if (entry->kind != CLOTH_MESH_ENTRY::kindCollider || !entry->collider || !entry->meshCopy) continue;
    const void* list[1] = {entry->meshCopy};
    entry->collider->SetMesh(entry->collider, list, 1);
  }
  return 0;
}

// Passes the step on as it is, so the caller must have set boneMatrix itself; the set's
// SimulateCloth does that for its morphs. Returns 1 when not attached.
ZSLResult Morph::Simulate(const ZGL_CLOTH_MORPH_STEP* step) {
  return morphObject ? morphObject->Simulate(morphObject, step) : 1;
}

ZSLResult Morph::FollowBone(const ZGL_CLOTH_MORPH_STEP* step) {
  return morphObject ? morphObject->FollowBone(morphObject, step) : 1;
}

// Replaces the morph's contents, detaching it first. A failure part way keeps the entries read so
// far, so the caller has to discard the morph.
ZSLResult Morph::ReadClothMorph(ZSLFileObject* file) {
  Clear();
  uint32_t count;
  if (!e3d_stream::GetName(file, &boneName) || !e3d_stream::Get32(file, &count) ||
      uint64_t{count} * kClothMeshEntryBytes > e3d_stream::Remaining(file))
    return 1;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t bytes[kClothMeshEntryBytes];
    if (!e3d_stream::GetBytes(file, bytes, sizeof(bytes))) return 1;
    auto* entry = new CLOTH_MESH_ENTRY();
    entry->kind = zslLoad32(bytes);
    entry->meshIndex = zslLoad32(bytes + 4);
    // Bytes 8 to 19 of an entry are not read; the writer stores zeros there.
    memcpy(entry->parameters, bytes + 20, 12);
    memcpy(&entry->clothParameters, bytes + 32, 32);
    meshes.Add(entry);
  }
  return 0;
}

ZSLResult Morph::WriteClothMorph(ZSLFileObject* file) const {
  if (!e3d_stream::PutName(file, boneName) || !e3d_stream::Put32(file, meshes.GetCount())) return 1;
  for (uint32_t i = 0; i < meshes.GetCount(); ++i) {
    const CLOTH_MESH_ENTRY* entry = meshes.GetAt(i);
    // Zeroed so that the bytes no field covers reach the stream as zeros rather than stack
    // contents.
    uint8_t bytes[kClothMeshEntryBytes] = {};
    zslStore32(bytes, entry->kind);
    zslStore32(bytes + 4, entry->meshIndex);
    memcpy(bytes + 20, entry->parameters, 12);
    memcpy(bytes + 32, &entry->clothParameters, 32);
    if (!e3d_stream::PutBytes(file, bytes, sizeof(bytes))) return 1;
  }
  return 0;
}

// The parameters are copied to and from the stream as one block, so their memory layout is the
// file layout; ancestorLevels lies at byte 32 + 20 = 52 of an entry.
static_assert(sizeof(ZGL_CLOTH_PARAMETERS) == 32 && offsetof(ZGL_CLOTH_PARAMETERS, ancestorLevels) == 20);

// ---- the set

MorphSet::E3DClothMorphModelSet(const E3DClothMorphModelSet& other) : EObjArray<E3DClothMorph>() { *this = other; }

// Each morph goes through a memory file: the copies are detached.
MorphSet& MorphSet::operator=(const E3DClothMorphModelSet& other) {
  // Without this test RemoveAll would empty the source of a self-assignment.
  if (this == &other) return *this;
  RemoveAll();
  for (uint32_t i = 0; i < other.GetCount(); ++i) {
    EMemoryFile file;
    // A morph that cannot be written or read back is left out, so the copy can be shorter and its
    // indices can differ from the source's.
    if (file.Create(4096) != 0 || other.GetAt(i)->WriteClothMorph(&file) != 0) continue;
    file.Seek(0, ZSLFileObject::seekStart);
    auto* copy = new E3DClothMorph();
    if (copy->ReadClothMorph(&file) != 0) {
      delete copy;
      continue;
    }
    Add(copy);
  }
  return *this;
}

ZSLResult MorphSet::ReadClothMorphs(ZSLFileObject* file) {
  uint32_t count;
  // A morph takes at least its name length and entry count.
  if (!e3d_stream::Get32(file, &count) || uint64_t{count} * 8 > e3d_stream::Remaining(file)) return 1;
  // The old morphs are kept until the count has passed its check. After a later failure the morphs
  // read so far remain.
  RemoveAll();
  for (uint32_t i = 0; i < count; ++i) {
    auto* morph = new E3DClothMorph();
    if (const ZSLResult r = morph->ReadClothMorph(file)) {
      delete morph;
      return r;
    }
    Add(morph);
  }
  return 0;
}

ZSLResult MorphSet::WriteClothMorphs(ZSLFileObject* file) const {
  if (!e3d_stream::Put32(file, GetCount())) return 1;
  for (uint32_t i = 0; i < GetCount(); ++i)
    if (const ZSLResult r = GetAt(i)->WriteClothMorph(file)) return r;
  return 0;
}

ZSLResult MorphSet::Clear() {
  RemoveAll();
  return 0;
}

ZSLResult MorphSet::DetachAll() {
  for (uint32_t i = 0; i < GetCount(); ++i) GetAt(i)->Detach();
  return 0;
}

// A morph whose bone is absent stays detached and is passed over when stepping; the result is 0
// even so.
ZSLResult MorphSet::AttachAll(E3DBonePolygonModel* model, const uint32_t* seed) {
  for (uint32_t i = 0; i < GetCount(); ++i) GetAt(i)->Attach(model, seed);
  return 0;
}

ZSLResult MorphSet::SetColliders(const ZGL_CLOTH_COLLIDER* extra, uint32_t count) {
  for (uint32_t i = 0; i < GetCount(); ++i) GetAt(i)->SetColliders(extra, count);
  return 0;
}

ZSLResult MorphSet::RefreshColliders() {
  for (uint32_t i = 0; i < GetCount(); ++i) GetAt(i)->RefreshColliders();
  return 0;
}

// Call after the source tables were replaced, with their former addresses. These serve only to
// compute indices and are not read through. The new counts apply: a mesh of 20 vertices at index
// 90 no longer fits a table of 100.
void MorphSet::FollowTables(const E3D_FLOAT_VECTOR* oldVertices, const E3D_FLOAT_VECTOR* oldNormals,
                           const E3DBonePolygonModel* model) {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    Morph* morph = GetAt(i);
    bool inside = true;
    for (uint32_t e = 0; e < morph->meshes.GetCount() && inside; ++e) {
      CLOTH_MESH_ENTRY* entry = morph->meshes.GetAt(e);
      if (!entry->meshCopy) continue;
      auto* copy = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(entry->meshCopy);
      const uint32_t m = copy->header.count;
      inside = Repoint(copy->positions, oldVertices, model->sourceVertices, model->vertexCount, m) &&
               (!copy->normals || Repoint(copy->normals, oldNormals, model->sourceNormals, model->normalCount, m));
    }
    // Some copies may already point to the new tables and others still to the old ones, so the
    // whole morph is detached.
    if (!inside) morph->Detach();
  }
}

namespace {

void StepEach(const MorphSet& set, const ZGL_CLOTH_MORPH_STEP* step, bool follow) {
  if (!step) return;
  for (uint32_t i = 0; i < set.GetCount(); ++i) {
    Morph* morph = set.GetAt(i);
    if (!morph->joint) continue;
    // The caller's step is shared by the whole set, so boneMatrix is set in a copy that belongs to
    // this morph.
    ZGL_CLOTH_MORPH_STEP copy = *step;
    copy.boneMatrix = &morph->joint->globalMatrix;
    if (!morph->morphObject) continue;
    if (follow)
      morph->morphObject->FollowBone(morph->morphObject, &copy);
    else
      morph->morphObject->Simulate(morph->morphObject, &copy);
  }
}

}  // namespace

ZSLResult MorphSet::SimulateCloth(const ZGL_CLOTH_MORPH_STEP* step) {
  StepEach(*this, step, false);
  return 0;
}

ZSLResult MorphSet::FollowBoneCloth(const ZGL_CLOTH_MORPH_STEP* step) {
  StepEach(*this, step, true);
  return 0;
}

// Returns the first match. index is written only on success, so a caller must not rely on it after
// null.
Morph* MorphSet::FindClothMorph(const EWideString& name, int32_t* index) const {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    if (e3d_stream::SameName(GetAt(i)->boneName, name)) {
      if (index) *index = static_cast<int32_t>(i);
      return GetAt(i);
    }
  }
  return nullptr;
}
