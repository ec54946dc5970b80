// The model builder base and the bone weight merge.
#include "common/mirelgl/modelfile/s3d_model_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "system/s_parser_error.h"

namespace MirelGL {

// Gathers the parts of a model in a builder and then turns them into the meshes, groups, morph
// targets and bones of an S3DModelBuffer. ReadModel drives it: ReadModelFile fills the builder's
// lists, and BuildModel hands them on in a fixed order. Groups, morph targets and bone weights
// name primitives by their number in the builder, so the meshes are recorded first and those
// numbers are translated to the model's. SmoothNormals rewrites a primitive inside the builder, so
// it affects a model only when it runs before BuildModel. MergeBoneWeights reads where the
// recorded meshes lie in the model, so it needs their records to exist.
ZSL_IMPLEMENT_NAMED_CLASS(S3DModelBuilder, "MirelGL::S3DModelBuilder")

namespace {

// A null source empties the target whatever n says, so an attribute the caller did not supply is
// kept as an empty array. DataOrNull reverses this when BuildModel passes the arrays on.
template <class T>
void CopyArray(MSystem::SArray<T>& to, const T* from, uint32_t n) {
  to.SetLength(from ? n : 0);
  if (from && n) std::memcpy(to.GetData(), from, sizeof(T) * n);
}

template <class T>
void CopyArray(MSystem::SArray<T>& to, const MSystem::SArray<T>& from) {
  CopyArray(to, from.GetData(), from.GetLength());
}

template <class T>
const T* DataOrNull(const MSystem::SArray<T>& a) {
  return a.GetLength() ? a.GetData() : nullptr;
}

}  // namespace

// Copies the textures, materials, primitives and mesh groups; bones and morph targets are not
// taken over. Vertex and index arrays are duplicated, while the material pointer of each primitive
// is shared with the source.
S3DModelBuilder::S3DModelBuilder(const S3DModelBuilder& other)
    : S3DModelLoaderInterface(other), m_textures(other.m_textures), m_materials(other.m_materials) {
  for (uint32_t i = 0; i < other.m_primitives.GetLength(); ++i) {
    const Primitive* from = other.m_primitives.GetAt(i);
    auto* p = new Primitive;
    if (!p) continue;
    // A null source entry still gets a Primitive in the copy, so the later ones keep their numbers
    // and the copied mesh groups go on naming the right primitives.
    if (from) {
      p->kind = from->kind;
      p->material = from->material;
      p->primitiveCount = from->primitiveCount;
      p->vertexCount = from->vertexCount;
      CopyArray(p->positions, from->positions);
      CopyArray(p->normals, from->normals);
      CopyArray(p->uvs, from->uvs);
      CopyArray(p->colors, from->colors);
      CopyArray(p->indices, from->indices);
    }
    m_primitives.Add(p);
  }
  // From the end: an equal key goes in front, so equal names keep their order.
  for (uint32_t i = other.m_meshGroups.GetLength(); i-- > 0;) {
    const MeshGroup* from = other.m_meshGroups.GetValueAt(i);
    if (!from) continue;
    if (auto* g = new MeshGroup(*from)) m_meshGroups.Insert(other.m_meshGroups.GetTagAt(i).GetString(), g);
  }
}

S3DModelBuilder::~S3DModelBuilder() {
  m_bones.RemoveAll();
  m_morphTargets.RemoveAll();
  m_meshGroups.RemoveAll();
  m_materials.ReleaseAll();
  m_textures.ReleaseAll();
  m_primitives.RemoveAll();
}

// Returns 1 for a null argument, else the reader's own non-zero result, else BuildModel's. The
// reader is not given the model, so nothing is added to it unless the whole file was read.
int32_t S3DModelBuilder::ReadModel(S3DModelBuffer* model, MSystem::SFileInterface* file) {
  if (!model || !file) return 1;
  MSystem::SParserErrorTracer errors;
  if (const int32_t result = ReadModelFile(file, &errors)) return result;
  return BuildModel(model);
}

// Copies the caller's arrays, which need not outlive the call; only positions, and indices when
// there are triangles, are required. The unnamed parameter is ignored. Index values are not
// checked here: SmoothNormals does its own range test.
S3DModelBuilder::Primitive* S3DModelBuilder::AddIndexedTriangleList(
    S3DMaterial* material, uint32_t, uint32_t primitiveCount, uint32_t vertexCount, const S4DFloatVector* positions,
    const S4DFloatVector* normals, const S2DFloatVector* uvs, const S3DColor* colors, const uint32_t* indices) {
  // The product is formed in 64 bits because the index count must fit 32: 1431655765 triangles
  // give exactly 4294967295 indices and pass, one more is refused.
  if (!positions || (!indices && primitiveCount) || uint64_t{primitiveCount} * 3 > UINT32_MAX) return nullptr;
  auto* p = new Primitive;
  if (!p) return nullptr;
  p->kind = 0;
  p->material = material;
  p->primitiveCount = primitiveCount;
  p->vertexCount = vertexCount;
  CopyArray(p->positions, positions, vertexCount);
  CopyArray(p->normals, normals, vertexCount);
  CopyArray(p->uvs, uvs, vertexCount);
  CopyArray(p->colors, colors, vertexCount);
  CopyArray(p->indices, reinterpret_cast<const int32_t*>(indices), primitiveCount * 3);
  m_primitives.Add(p);
  return p;
}

S3DModelBuilder::Primitive* S3DModelBuilder::AddTriangleStrip(S3DMaterial* material, uint32_t, uint32_t primitiveCount,
                                                              const S4DFloatVector* positions,
                                                              const S4DFloatVector* normals, const S2DFloatVector* uvs,
                                                              const S3DColor* colors) {
  if (!positions || primitiveCount > UINT32_MAX - 2) return nullptr;
  auto* p = new Primitive;
  if (!p) return nullptr;
  // A strip of n triangles uses n + 2 vertices, so 5 triangles copy 7 elements from each array
  // given. The limit above keeps this sum from wrapping to a tiny count.
  const uint32_t n = primitiveCount + 2;
  p->kind = 1;
  p->material = material;
  p->primitiveCount = primitiveCount;
  p->vertexCount = n;
  CopyArray(p->positions, positions, n);
  CopyArray(p->normals, normals, n);
  CopyArray(p->uvs, uvs, n);
  CopyArray(p->colors, colors, n);
  m_primitives.Add(p);
  return p;
}

// Returns 1 only for a null model; parts that cannot be recorded are left out and the result is
// still 0. The order of the steps matters: meshes before whatever refers to them by number, and
// all bones before the links between them.
int32_t S3DModelBuilder::BuildModel(S3DModelBuffer* model) {
  if (!model) return 1;
  // When the model refers to another one, textures, materials and mesh groups go to that reference
  // model, while primitives, morph targets and bones go to the model itself.
  S3DModelBuffer* target = model->GetReferenceModel() ? model->GetReferenceModel() : model;
  // 1. Textures, with the library's parent and references.
  S3DTextureLibrary& textures = target->GetTextureLibrary();
  for (uint32_t i = 0; i < m_textures.GetOwnTextureCount(); ++i) {
    const char16_t* name = m_textures.GetTextureIdentityAt(static_cast<int32_t>(i));
    if (MGLImageObject* image = m_textures.GetTextureAt(static_cast<int32_t>(i))) textures.AddTextureAs(name, image);
  }
  textures.SetParentLibrary(m_textures.GetParentLibrary());
  // The old references are detached first, so that the target library ends up with the builder's
  // references and not a mixture of both.
  textures.DetachAllReferenceLibraries();
  for (int32_t i = 0; i < m_textures.GetReferenceLibraryCount(); ++i)
    textures.AddReferenceLibrary(m_textures.GetReferenceLibraryAt(i));
  // 2. Materials.
  S3DMaterialLibrary& materials = target->GetMaterialLibrary();
  for (int32_t i = 0; i < m_materials.GetMaterialCount(); ++i) {
    if (S3DMaterial* material = m_materials.GetMaterialAt(i))
      materials.AddMaterialAs(m_materials.GetMaterialIdentityAt(i), material);
  }
  materials.SetParentLibrary(m_materials.GetParentLibrary());
  // 3. Primitives, then the flush. A primitive the model does not record
  // (refused, or without vertices) moves the later meshes down: groups,
  // morph targets and weights follow them through this numbering.
  const uint32_t built = m_primitives.GetLength();
  // droppedBefore[i] counts the primitives lost among the first i. With 4 primitives of which
  // number 1 is refused it holds 0, 0, 1, 1, 1, so builder primitives 0, 2 and 3 become meshes 0,
  // 1 and 2. The numbering starts at 0, which fits a model that had no records before the build.
  std::vector<uint32_t> droppedBefore(size_t{built} + 1, 0);
  for (uint32_t i = 0; i < built; ++i) {
    const Primitive* p = m_primitives.GetAt(i);
    // Whether a primitive was recorded is read from the record count before and after the call. A
    // null entry or another kind adds no record and so counts as dropped too.
    const uint32_t records = model->GetPrimitiveRecordCount();
    if (p && p->kind == 0) {
      model->AddIndexedTriangleList(p->material, 0, p->primitiveCount, p->vertexCount, DataOrNull(p->positions),
                                    DataOrNull(p->normals), DataOrNull(p->uvs), DataOrNull(p->colors),
                                    reinterpret_cast<const uint32_t*>(DataOrNull(p->indices)));
    } else if (p && p->kind == 1) {
      model->AddTriangleStrip(p->material, 0, p->primitiveCount, DataOrNull(p->positions), DataOrNull(p->normals),
                              DataOrNull(p->uvs), DataOrNull(p->colors));
    }
    droppedBefore[i + 1] = droppedBefore[i] + (model->GetPrimitiveRecordCount() == records ? 1 : 0);
  }
  model->Flush();
  // Clamping lets a group end or an index beyond the primitives be looked up: it takes the total
  // number dropped.
  const auto dropped = [&](int64_t i) {
    return int64_t{droppedBefore[static_cast<size_t>(std::clamp<int64_t>(i, 0, built))]};
  };
  // The mesh a builder primitive became; -1 when it was not recorded.
  const auto meshOf = [&](int32_t i) -> int32_t {
    // A negative number already means no mesh and is passed through, so callers need only test for
    // a value below 0.
    if (i < 0) return i;
    if (static_cast<uint32_t>(i) < built && droppedBefore[size_t(i) + 1] != droppedBefore[size_t(i)]) return -1;
    return static_cast<int32_t>(i - dropped(i));
  };
  // 4. Mesh groups; a group that loses all its meshes goes.
  for (uint32_t i = 0; i < m_meshGroups.GetLength(); ++i) {
    const MeshGroup* from = m_meshGroups.GetValueAt(i);
    if (!from) continue;
    int64_t first = from->iFirstPrimitive, count = from->countPrimitive;
    if (first >= 0 && count > 0) {
      // The lost meshes inside the group shorten it, those before it move it down. In the example
      // of primitive 1 refused, a group of first 1 and count 3 loses 1 and keeps first 1, count 2:
      // the meshes made from primitives 2 and 3.
      const int64_t lost = dropped(first + count) - dropped(first);
      if (lost == count) continue;
      first -= dropped(first);
      count -= lost;
    }
    auto* g = new S3DModelBuffer::MeshGroup;
    if (!g) continue;
    g->iFirstMesh = static_cast<uint32_t>(first);
    g->countMesh = static_cast<uint32_t>(count);
    std::copy(from->centre, from->centre + 3, g->centre);
    target->AddMeshGroupAs(m_meshGroups.GetTagAt(i).GetString(), g);
  }
  // 5. Morph targets. The sorted tables are filled in ascending name order
  // (equal names in builder order, each landing before the earlier):
  // every entry then lands near the end, where builder order could move the
  // whole tail for each.
  const auto byName = [](const MSystem::SString* a, const MSystem::SString* b) {
    return MSystem::SString::CompareText(a->GetString(), b->GetString()) < 0;
  };
  std::vector<std::pair<const MSystem::SString*, S3DModelBuffer::MorphTarget*>> targets;
  for (uint32_t i = 0; i < m_morphTargets.GetLength(); ++i) {
    const MorphTarget* from = m_morphTargets.GetAt(i);
    if (!from) continue;
    auto* t = new S3DModelBuffer::MorphTarget;
    if (!t) continue;
    t->countVertex = from->vertexCount;
    CopyArray(t->positionDeltas, from->positions);
    CopyArray(t->normalDeltas, from->normals);
    CopyArray(t->uvDeltas, from->uvs);
    CopyArray(t->colorDeltas, from->colors);
    CopyArray(t->weights, from->weights);
    // Only a pointer to the name is kept for sorting, so m_morphTargets must stay unchanged until
    // the targets have been added below.
    targets.emplace_back(&from->name, t);
    for (uint32_t k = 0; k < from->primitives.GetLength(); ++k) {
      // A primitive that was not recorded gives -1 and is skipped. The target itself is still
      // added, even if none of its primitives became a mesh.
      const int32_t index = meshOf(from->primitives[k]);
      S3DModelBuffer::PrimitiveRecord* record = index >= 0 ? model->GetPrimitiveRecord(index) : nullptr;
      if (!record) continue;
      if (auto* name = new MSystem::SString(from->name)) record->morphTargetNames.Add(name);
    }
  }
  std::stable_sort(targets.begin(), targets.end(), [&](const auto& a, const auto& b) { return byName(a.first, b.first); });
  for (const auto& [name, t] : targets) model->AddMorphTargetAs(name->GetString(), t);
  model->ApplyMorphMeshes();
  // 6. Bones, made and given their weights.
  std::vector<S3DModelBoneSpace*> made(m_bones.GetLength(), nullptr);
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i) {
    const BoneEntry* entry = m_bones.GetAt(i);
    if (!entry) continue;
    const BoneDescription& d = entry->description;
    auto* bone = new S3DModelBoneSpace;
    if (!bone) continue;
    bone->SetOwnerModel(model);
    bone->SetLocalPosition(S3DVector{d.position[0], d.position[1], d.position[2]});
    bone->SetBoneHandle(S3DVector{d.handle[0], d.handle[1], d.handle[2]});
    bone->SetBoneFlags(d.flags);
    S3DBonePhysicsParameters physics;
    // The order of this table is the layout of description.physics: element 0 is the attenuation
    // and element 9 the frictional resistance. Whatever fills the description must use the same
    // order.
    double* const fields[10] = {&physics.attenuation, &physics.shrinkable, &physics.elasticity, &physics.min_stretch,
                                &physics.max_stretch, &physics.hardness,   &physics.effect,     &physics.limited_angle,
                                &physics.collision_radius, &physics.frictional_resistance};
    for (uint32_t k = 0; k < 10; ++k) *fields[k] = d.physics[k];
    physics.ex_flags1 = d.exFlags[0];
    physics.ex_flags2 = d.exFlags[1];
    bone->SetPhysicsParameters(physics);
    // The entries name meshes in the model's numbering while they merge.
    std::vector<int32_t> named(d.weightEntries.GetLength());
    for (uint32_t k = 0; k < d.weightEntries.GetLength(); ++k) {
      BoneWeightEntry* e = d.weightEntries.GetAt(k);
      if (!e) continue;
      named[k] = e->iPrimitive;
      // MergeBoneWeights and the matrix loop below look meshes up in the model, so the builder's
      // number is replaced for the time being. An entry whose primitive was dropped becomes -1,
      // which both of them skip.
      e->iPrimitive = meshOf(e->iPrimitive);
    }
    // Puts the builder's numbers back at the end of each bone's pass, also when an exception
    // leaves it. Without this a second BuildModel would translate numbers already translated. It
    // is declared after named, so named still exists when the destructor runs.
    struct Restore {
      const MSystem::SObjectArray<BoneWeightEntry>& entries;
      const std::vector<int32_t>& named;
      ~Restore() {
        for (uint32_t k = 0; k < entries.GetLength(); ++k)
          if (BoneWeightEntry* e = entries.GetAt(k)) e->iPrimitive = named[k];
      }
    } restore{d.weightEntries, named};
    if (d.weightEntries.GetLength()) {
      BoneWeightRange range;
      MergeBoneWeights(range, model, d.weightEntries.GetData(), d.weightEntries.GetLength());
      if (!range.IsEmpty()) {
        bone->SetWeightTable(model, static_cast<uint32_t>(range.iFirstVertex),
                           static_cast<uint32_t>(range.iFirstNormal), range.weights.GetLength(),
                           range.weights.GetData());
      }
      // Matrices are set for each entry with a recorded mesh, whether or not the merge produced
      // weights for it.
      for (uint32_t k = 0; k < d.weightEntries.GetLength(); ++k) {
        const BoneWeightEntry* e = d.weightEntries.GetAt(k);
        if (!e || e->iPrimitive < 0 || static_cast<uint32_t>(e->iPrimitive) >= model->GetPrimitiveRecordCount())
          continue;
        S4DFloatMatrix inverse, relative;
        // The bytes are copied as they lie, so the entry's arrays must have the element type and
        // order of S4DFloatMatrix::m.
        std::memcpy(&inverse.m[0][0], e->inverseMatrix, sizeof e->inverseMatrix);
        std::memcpy(&relative.m[0][0], e->relativeMatrix, sizeof e->relativeMatrix);
        bone->SetMeshMatrices(e->iPrimitive, inverse, relative);
      }
    }
    made[i] = bone;
  }
  // Bones are added in name order like the morph targets, but through a list of numbers: m_bones
  // and made keep their own order, which the linking below relies on.
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i)
    if (made[i]) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return byName(&m_bones.GetAt(a)->name, &m_bones.GetAt(b)->name); });
  for (uint32_t i : order) model->AddBoneAs(m_bones.GetAt(i)->name.GetString(), made[i]);
  // 7. The hierarchy by parent name; a link that would make a bone its own
  // ancestor is refused by the tree and the bone stays unattached.
  for (uint32_t i = 0; i < m_bones.GetLength(); ++i) {
    const BoneEntry* entry = m_bones.GetAt(i);
    S3DModelBoneSpace* bone = made[i];
    if (!entry || !bone) continue;
    S3DScene::Space* parent = entry->description.parentName.IsEmpty()
                                  ? &model->GetRootBone()
                                  : model->GetBoneAs(entry->description.parentName.GetString());
    if (!parent || parent == bone) continue;
    parent->AddSpace(bone);
  }
  // 8. Bone completion.
  model->UpdateBoneNames();
  model->FinishBones();
  return 0;
}

namespace {

// Exact position keys: -0 and +0 are one key (they compare equal).
struct PositionKey {
  float x, y, z;
  bool operator==(const PositionKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct PositionHash {
  size_t operator()(const PositionKey& k) const {
    const auto bits = [](float f) {
      uint32_t u;
      // Equal keys must hash alike. -0 compares equal to +0 but has the bits 0x80000000, so both
      // are turned into +0 before the bits are taken.
      f = f == 0.0f ? 0.0f : f;
      std::memcpy(&u, &f, 4);
      return uint64_t{u};
    };
    uint64_t h = bits(k.x) * 0x9E3779B97F4A7C15ull;
    h ^= bits(k.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= bits(k.z) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    // The table in SmoothNormals keeps only the low bits of the hash, so the high bits are mixed
    // into them here.
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

struct Vec3 {
  double x, y, z;
};

// A vector of length zero, or one whose length is NaN, comes back unchanged. A triangle without
// area therefore has a zero normal and adds nothing to its neighbours.
Vec3 Normalized(Vec3 v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length > 0.0) return Vec3{v.x / length, v.y / length, v.z / length};
  return v;
}

// The key of a vertex made by the splitting: position, normal, texture
// coordinate and colour as compared (NaN never equal, so never shared).
struct VertexKey {
  // SmoothNormals fills these with three floats of position, three of normal and two of texture
  // coordinate; the last one is set to 0.
  float v[9];
  uint32_t color[2];
  bool operator==(const VertexKey& o) const {
    for (int i = 0; i < 9; ++i)
      if (!(v[i] == o.v[i])) return false;
    return color[0] == o.color[0] && color[1] == o.color[1];
  }
};
struct VertexHash {
  size_t operator()(const VertexKey& k) const {
    uint64_t h = 1469598103934665603ull;
    for (float f : k.v) {
      // As in PositionHash, both zeros must give one hash because operator== treats them as equal.
      f = f == 0.0f ? 0.0f : f;
      uint32_t u;
      std::memcpy(&u, &f, 4);
      h = (h ^ u) * 1099511628211ull;
    }
    h = (h ^ k.color[0]) * 1099511628211ull;
    h = (h ^ k.color[1]) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

}  // namespace

// Recomputes normals so that triangles meeting at a position are blended when the cosine between
// their face normals is at least cosThreshold. At 0.5, faces 45 degrees apart (0.707) blend and
// faces at 90 degrees (0) keep a hard edge. Corners are matched by position and not by index, so
// duplicated vertices are smoothed together. A vertex needing several normals is split, which may
// raise vertexCount, resize the arrays and turn a strip into an indexed list; existing vertices
// keep their numbers.
void S3DModelBuilder::Primitive::SmoothNormals(double cosThreshold) {
  // 1. The triangle list.
  std::vector<uint32_t> list;
  uint32_t triangles = 0;
  if (kind == 0) {
    // The stored indices may be fewer than the count claims, so only whole triangles that are
    // really there are read.
    triangles = std::min<uint32_t>(primitiveCount, indices.GetLength() / 3);
    list.assign(reinterpret_cast<const uint32_t*>(indices.GetData()),
                reinterpret_cast<const uint32_t*>(indices.GetData()) + size_t{triangles} * 3);
  } else if (kind == 1) {
    triangles = primitiveCount;
    list.resize(size_t{triangles} * 3);
    // Every second triangle of a strip runs the other way round, so its last two corners are
    // swapped to keep all faces on one side: triangle 0 is 0, 1, 2 and triangle 1 is 1, 3, 2.
    for (uint32_t i = 0; i < triangles; ++i) {
      list[3 * size_t{i}] = i;
      list[3 * size_t{i} + 1] = (i & 1) ? i + 2 : i + 1;
      list[3 * size_t{i} + 2] = (i & 1) ? i + 1 : i + 2;
    }
  } else {
    return;
  }
  if (positions.GetLength() < vertexCount) return;  // not a record this builder made
  const uint32_t vertices = vertexCount;
  // A triangle with an index at or beyond vertexCount is marked here and passed over below, since
  // position() reads the array without a check.
  std::vector<uint8_t> valid(triangles, 1);
  for (uint32_t t = 0; t < triangles; ++t)
    for (uint32_t c = 0; c < 3; ++c)
      if (list[3 * size_t{t} + c] >= vertices) valid[t] = 0;
  const auto position = [&](uint32_t t, uint32_t c) -> const S4DFloatVector& {
    return positions[list[3 * size_t{t} + c]];
  };
  // 2. Face normals.
  std::vector<Vec3> face(triangles, Vec3{0, 0, 0});
  for (uint32_t t = 0; t < triangles; ++t) {
    if (!valid[t]) continue;
    const S4DFloatVector &p0 = position(t, 0), &p1 = position(t, 1), &p2 = position(t, 2);
    const Vec3 a{double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
    const Vec3 b{double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
    // The cross product of the two edges: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1). Unit
    // length makes the later dot product the cosine of the angle, and lets every triangle count
    // equally whatever its area.
    face[t] = Normalized(Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x});
  }
  // 3. Corner normals. Every corner at a position lists there, in
  // triangle order; a corner of triangle X then takes, from each other
  // triangle at its position in ascending order, what the comparison of
  // every pair (i outer, t < i inner) would add: from an earlier triangle t
  // its normal once per corner of t at the position, when this corner is
  // X's first at it; from a later triangle its normal once.
  const auto keyOf = [&](uint32_t t, uint32_t c) {
    const S4DFloatVector& p = position(t, c);
    return PositionKey{p.x, p.y, p.z};
  };
  // Runs of corners at one position, each in corner order: an open-address
  // table gives every distinct position its run, then the corners are
  // counted into their runs.
  const size_t corners = size_t{triangles} * 3;
  // A power of two, so that a mask can replace the division, and at least twice the corners, so
  // that a probe always reaches an empty slot. 12 triangles have 36 corners, need 72 and get 128.
  size_t capacity = 16;
  while (capacity < corners * 2) capacity <<= 1;
  std::vector<uint32_t> slots(capacity, UINT32_MAX);  // run id
  std::vector<PositionKey> runKeys;
  std::vector<uint32_t> runOf(corners, UINT32_MAX);
  const PositionHash hash;
  for (uint32_t t = 0; t < triangles; ++t) {
    if (!valid[t]) continue;
    for (uint32_t c = 0; c < 3; ++c) {
      const PositionKey k = keyOf(t, c);
      // Such a corner keeps UINT32_MAX as its run and ends up with its own face normal.
      if (!(k == k)) continue;  // NaN matches nothing
      size_t h = hash(k) & (capacity - 1);
      while (slots[h] != UINT32_MAX && !(runKeys[slots[h]] == k)) h = (h + 1) & (capacity - 1);
      if (slots[h] == UINT32_MAX) {
        slots[h] = static_cast<uint32_t>(runKeys.size());
        runKeys.push_back(k);
      }
      runOf[3 * size_t{t} + c] = slots[h];
    }
  }
  // Counts become start offsets. For two triangles whose corners have the runs 0, 1, 2 and 0, 2,
  // 3, runStart becomes 0, 2, 3, 5, 6 and entries 0, 3, 1, 2, 4, 5: run r occupies entries from
  // runStart[r] up to runStart[r + 1].
  std::vector<uint32_t> runStart(runKeys.size() + 1, 0);
  for (uint32_t r : runOf)
    if (r != UINT32_MAX) ++runStart[r + 1];
  for (size_t r = 0; r < runKeys.size(); ++r) runStart[r + 1] += runStart[r];
  std::vector<uint32_t> entries(runStart.back());
  {
    // The next free place of each run. Corners are placed in ascending order, so the corners of
    // one triangle lie side by side in a run, which the grouping loop below depends on.
    std::vector<uint32_t> fill(runStart.begin(), runStart.end() - 1);
    for (size_t k = 0; k < corners; ++k)
      if (runOf[k] != UINT32_MAX) entries[fill[runOf[k]]++] = static_cast<uint32_t>(k);
  }
  const auto dot = [](const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  std::vector<Vec3> corner(size_t{triangles} * 3);
  for (uint32_t x = 0; x < triangles; ++x) {
    for (uint32_t c = 0; c < 3; ++c) {
      // The triangle's own normal always counts, whatever the threshold.
      Vec3 sum = face[x];
      const uint32_t run = runOf[3 * size_t{x} + c];
      if (run != UINT32_MAX) {
        const PositionKey k = keyOf(x, c);
        uint32_t first = c;
        for (uint32_t j = 0; j < c; ++j)
          if (keyOf(x, j) == k) {
            first = j;
            break;
          }
        const uint32_t end = runStart[run + 1];
        for (uint32_t e = runStart[run]; e < end;) {
          // Corner numbers are 3 * triangle + corner, so the division gives the triangle; e to
          // next then covers all its corners at this position.
          const uint32_t t = entries[e] / 3;
          uint32_t next = e;
          while (next < end && entries[next] / 3 == t) ++next;
          if (t != x && cosThreshold <= dot(face[x], face[t])) {
            if (t < x) {
              if (first == c)
                for (uint32_t r = e; r < next; ++r) sum = Vec3{sum.x + face[t].x, sum.y + face[t].y, sum.z + face[t].z};
            } else {
              sum = Vec3{sum.x + face[t].x, sum.y + face[t].y, sum.z + face[t].z};
            }
          }
          e = next;
        }
      }
      // Normals that cancel out leave a zero vector, which Normalized returns as it is.
      corner[3 * size_t{x} + c] = Normalized(sum);
    }
  }
  // 4. Vertex normals: the last corner written wins.
  const uint32_t oldNormals = normals.GetLength();
  // Missing normals are filled with zeros, so that step 4 can write to any vertex a valid triangle
  // names. Vertices no valid triangle uses keep what they had.
  if (oldNormals < vertexCount) {
    normals.SetLength(vertexCount);
    for (uint32_t v = oldNormals; v < vertexCount; ++v) normals[v] = S4DFloatVector{0.0f, 0.0f, 0.0f, 0.0f};
  }
  const auto cornerFloat = [&](size_t k) {
    return S4DFloatVector{static_cast<float>(corner[k].x), static_cast<float>(corner[k].y),
                          static_cast<float>(corner[k].z), 0.0f};
  };
  for (uint32_t t = 0; t < triangles; ++t) {
    if (!valid[t]) continue;
    for (uint32_t c = 0; c < 3; ++c) {
      const S4DFloatVector n = cornerFloat(3 * size_t{t} + c);
      S4DFloatVector& v = normals[list[3 * size_t{t} + c]];
      v.x = n.x;
      v.y = n.y;
      v.z = n.z;
    }
  }
  // 5. Corners whose vertex normal differs get a vertex of their own.
  const bool hasUV = uvs.GetLength() >= vertexCount && vertexCount;
  const bool hasColor = colors.GetLength() >= vertexCount && vertexCount;
  std::vector<S4DFloatVector> newPositions, newNormals;
  std::vector<S2DFloatVector> newUVs;
  std::vector<S3DColor> newColors;
  std::unordered_map<VertexKey, uint32_t, VertexHash> made;
  for (uint32_t t = 0; t < triangles; ++t) {
    if (!valid[t]) continue;
    for (uint32_t c = 0; c < 3; ++c) {
      uint32_t& index = list[3 * size_t{t} + c];
      const S4DFloatVector n = cornerFloat(3 * size_t{t} + c);
      const S4DFloatVector& have = normals[index];
      // Compared as floats, the form in which step 4 stored them, so the corner that wrote last
      // keeps the vertex when its w is 0. Step 4 leaves w alone, so a stored w other than 0 moves
      // all corners off that vertex. A cube of 8 shared vertices without normals, at threshold
      // 0.5, needs 3 normals per vertex: one stays, two are new, and 24 vertices result.
      if (have.x == n.x && have.y == n.y && have.z == n.z && have.w == 0.0f) continue;
      const S4DFloatVector& p = positions[index];
      const S2DFloatVector uv = hasUV ? uvs[index] : S2DFloatVector{};
      const S3DColor color = hasColor ? colors[index] : S3DColor{0, 0};
      const VertexKey key{{p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y, 0.0f}, {color.rgbMul, color.rgbAdd}};
      // Corners agreeing in position, normal, texture coordinate and colour share one new vertex.
      // A key holding NaN is never found, so each such corner gets its own.
      const auto found = made.find(key);
      if (found != made.end()) {
        index = vertexCount + found->second;
        continue;
      }
      const uint32_t k = static_cast<uint32_t>(newPositions.size());
      made.emplace(key, k);
      newPositions.push_back(S4DFloatVector{p.x, p.y, p.z, 0.0f});
      newNormals.push_back(n);
      if (hasUV) newUVs.push_back(uv);
      if (hasColor) newColors.push_back(color);
      // New vertices are numbered from the old vertexCount, the place where step 6 appends them.
      // vertexCount must therefore not change before all arrays have been extended.
      index = vertexCount + k;
    }
  }
  // Nothing was split: the normals are already updated, and the indices, and a strip's kind, stay
  // as they were.
  if (newPositions.empty()) return;
  // 6. The new vertices appended.
  const auto append = [](auto& array, uint32_t length, const auto& values) {
    // The length is counted from the old vertexCount and not from the array's own length, so the
    // appended elements of all arrays stay at the same vertex numbers.
    array.SetLength(length + static_cast<uint32_t>(values.size()));
    std::memcpy(array.GetData() + length, values.data(), values.size() * sizeof(values[0]));
  };
  append(positions, vertexCount, newPositions);
  append(normals, vertexCount, newNormals);
  if (hasUV) append(uvs, vertexCount, newUVs);
  if (hasColor) append(colors, vertexCount, newColors);
  vertexCount = positions.GetLength();
  // 7. The list written back; a strip becomes an indexed list.
  kind = 0;
  indices.SetLength(static_cast<uint32_t>(list.size()));
  std::memcpy(indices.GetData(), list.data(), list.size() * sizeof(uint32_t));
  primitiveCount = triangles;
}

// Lays the weights of several meshes into one unbroken run of vertices, where weight k belongs to
// position iFirstVertex + k. A range that already holds weights is extended. Where entries
// overlap, the later one overwrites; weights are not added up.
void S3DModelBuilder::MergeBoneWeights(BoneWeightRange& range, const S3DModelBuffer* model,
                                       const BoneWeightEntry* const* entries, uint32_t count) {
  if (!model || !entries) return;
  for (uint32_t i = 0; i < count; ++i) {
    const BoneWeightEntry* entry = entries[i];
    if (!entry || entry->iPrimitive < 0 ||
        static_cast<uint32_t>(entry->iPrimitive) >= model->GetPrimitiveRecordCount()) {
      continue;
    }
    const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(entry->iPrimitive);
    // Weights lie over positions: a mesh without normals (lines, points,
    // unlit meshes) is weighted all the same.
    if (!record || record->iFirstPosition < 0) continue;
    // Weights beyond the mesh's last vertex would fall on the next mesh, so they are cut off.
    const uint32_t n = std::min(entry->weights.GetLength(), record->countVertex);
    const float* source = entry->weights.GetData();
    const int64_t base = record->iFirstPosition;
    if (range.weights.GetLength() == 0) {
      if (n == 0) continue;
      range.iFirstVertex = record->iFirstPosition;
      // Without normals the normal range is laid over the positions, as a
      // compacted weight map lays it.
      range.iFirstNormal = record->iFirstNormal >= 0 ? record->iFirstNormal : record->iFirstPosition;
      range.weights.SetLength(n);
      std::copy(source, source + n, range.weights.GetData());
      continue;
    }
    if (n == 0) continue;
    // A span the range's 32-bit count cannot hold is left out.
    const int64_t low = std::min<int64_t>(base, range.iFirstVertex);
    const int64_t high = std::max<int64_t>(base + n, int64_t{range.iFirstVertex} + range.weights.GetLength());
    if (high - low > int64_t{UINT32_MAX}) continue;
    if (base < range.iFirstVertex) {
      const uint32_t grow = static_cast<uint32_t>(range.iFirstVertex - base);
      range.weights.InsertSpace(0, grow);
      range.iFirstVertex -= static_cast<int32_t>(grow);
      // Both starts move by the same amount, so each weight keeps its pairing of position and
      // normal.
      range.iFirstNormal -= static_cast<int32_t>(grow);
    }
    // Not negative, since the range now begins at or before base.
    const uint64_t offset = static_cast<uint64_t>(base - range.iFirstVertex);
    if (offset + n > range.weights.GetLength()) range.weights.SetLength(static_cast<uint32_t>(offset + n));
    std::copy(source, source + n, range.weights.GetData() + offset);
  }
}

}  // namespace MirelGL
