// The model import (rules in the header).
#include "common/mirelglx/render/modifier/s3d_model_import.h"

#include <cstring>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/mesh/s3d_bone_phys_material.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/modifier/s3d_marker_item.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "common/mirelglx/render/modifier/s3d_morph_mesh_controller.h"

namespace MirelGL {

using Importer = S3DModelImporter;
using SpaceSerializer = S3DSceneComposer::SpaceSerializer;
using Patch = S3DMeshEditor::Patch;

namespace {

// Turns a model's bones, physics parameter sets, markers and meshes into items of a composition.
// Bones must come first: ImportBones fills m_boneNames with the name each bone's space received,
// and the marker and weight steps look their bones up there. Each mesh then goes through a fixed
// sequence on one item: LoadMeshPatch builds the geometry, the item joins the composition,
// LoadBoneWeights adds its layers and LoadMorphTargets copies the finished mesh for each morph. A
// new object stays the importer's to delete until AddToComposition returns true.
constexpr int kMaxBoneDepth = 4096;

// The rotation of a quaternion (w, x, y, z), not normalised.
S3DMatrix QuaternionMatrix(double w, double x, double y, double z) {
  // The result is for column vectors: a quarter turn about z (w = z = 0.7071) gives m[1][0] = 1
  // and m[0][1] = -1, taking x to y. A quaternion of length s scales the matrix by s squared, so
  // (2, 0, 0, 0) gives 4 on the diagonal.
  S3DMatrix m;
  m.m[0][0] = w * w + x * x - y * y - z * z, m.m[0][1] = 2 * (x * y - w * z), m.m[0][2] = 2 * (x * z + w * y);
  m.m[1][0] = 2 * (x * y + w * z), m.m[1][1] = w * w - x * x + y * y - z * z, m.m[1][2] = 2 * (y * z - w * x);
  m.m[2][0] = 2 * (x * z - w * y), m.m[2][1] = 2 * (y * z + w * x), m.m[2][2] = w * w - x * x - y * y + z * z;
  return m;
}

const char16_t* NameOfBone(const S3DModelBuffer& model, const S3DModelBoneSpace* bone) {
  // The name comes from the model's bone list, not from the bone. ImportBones and LoadBoneWeights
  // both ask here, so the keys they use in m_boneNames agree.
  const MSystem::SStrSortElement* entry = model.GetBoneIdentityOf(bone);
  return entry ? entry->m_strTag.GetString() : nullptr;
}

}  // namespace

// Both arguments are kept as references and must outlive the importer.
Importer::S3DModelImporter(S3DSceneComposer::Composition& composition, S3DModelBuffer& model)
    : m_composition(composition), m_model(model) {}

bool Importer::AddToComposition(SpaceSerializer& parent, const char16_t* name, ItemSerializer* object) {
  // The type is tested before the composition sees the object, so a refused one has not been
  // attached anywhere and can simply be deleted.
  if (!object || (!dynamic_cast<S3DScene::Space*>(object) && !dynamic_cast<S3DScene::Item*>(object))) return false;
  m_composition.AddItemChildOf(&parent, object, name);
  return true;
}

void Importer::ImportModel(SpaceSerializer& parent, uint32_t /*options*/) {
  // The root bone gets no space of its own; its children go directly under parent.
  ImportBones(parent, m_model.GetRootBone());
  // The physics and marker spaces are made only when there is something to put in them, while
  // "meshs" is made even for a model without meshes.
  if (m_model.GetPhysicsMaterialCount()) {
    auto* space = new SpaceSerializer;
    if (AddToComposition(parent, u"phys_params", space)) ImportPhysicsMaterials(*space);
  }
  if (m_model.GetMarkerCount()) {
    auto* space = new SpaceSerializer;
    if (AddToComposition(parent, u"markers", space)) ImportMarkers(*space);
  }
  auto* meshes = new SpaceSerializer;
  if (AddToComposition(parent, u"meshs", meshes)) ImportMeshes(*meshes);
}

void Importer::ImportBones(SpaceSerializer& parent, S3DModelBoneSpace& from, int depth) {
  // Bounds the recursion on very deep bone chains. The root call has depth 0, so bones below the
  // limit are left out and the rest still import.
  if (depth > kMaxBoneDepth) return;
  for (uint32_t i = 0; i < from.GetSpaceCount(); ++i) {
    S3DModelBoneSpace* bone = S3DModelBoneSpace::AsBone(from.GetSpace(i));
    // A child that is not a bone also ends up with a null name and is passed over by the same
    // test.
    const char16_t* name = bone ? NameOfBone(m_model, bone) : nullptr;
    if (!name) continue;  // not in the bone list: left out with its subtree
    auto* space = new S3DBoneSerializer;
    S3DVector position;
    bone->GetLocalPosition(position);
    space->SetVector(0, position);
    space->SetVector(S3DBoneSerializer::propHandle, bone->GetBoneHandle());
    const S3DBoneIKParameters& ik = *bone->GetIKParameters();
    const S3DVector bend{ik.bendDirection[0], ik.bendDirection[1], ik.bendDirection[2]};
    // The vector serves both the bend direction and the parent axis, so either flag is enough to
    // store it; with neither, the space keeps its default.
    if (ik.flags & (S3DBoneIKParameters::flagBendDirection | S3DBoneIKParameters::flagParentAxis))
      space->SetVector(S3DBoneSerializer::propBendDir, bend);
    space->SetBoolean(S3DBoneSerializer::propEnableBendDir, (ik.flags & S3DBoneIKParameters::flagBendDirection) != 0);
    space->SetBoolean(S3DBoneSerializer::propUseParentAxis, (ik.flags & S3DBoneIKParameters::flagParentAxis) != 0);
    space->SetBoolean(S3DBoneSerializer::propIKTerminate, (ik.flags & S3DBoneIKParameters::flagTerminate) != 0);
    // Without the flag the record's maxBent is not taken over and the space keeps its own default
    // angle.
    if (ik.flags & S3DBoneIKParameters::flagMaxBent) space->SetScalar(S3DBoneSerializer::propBendMaxAngle, ik.maxBent);
    space->SetScalar(S3DBoneSerializer::propBendWeight, ik.weight);
    double org[16];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) org[4 * r + c] = bone->GetBindMatrix()->m[r][c];
    // The matrix goes in as 16 doubles by rows, row 1 column 2 being org[6]; the size argument is
    // in bytes.
    space->SetVectorX(S3DBoneSerializer::propOrgMatrix, org, sizeof org);
    space->SetBoolean(S3DBoneSerializer::propEnablePhysics, (bone->GetBoneFlags() & S3DModelBoneSpace::flagPhysics) != 0);
    space->SetBoolean(S3DBoneSerializer::propDisableBoneCollision,
                      (bone->GetBoneFlags() & S3DModelBoneSpace::flagNoCollision) != 0);
    // The reference first: a new reference text copies the material's
    // values, which the bone's own record then replaces.
    space->SetString(S3DBoneSerializer::propMaterialRef, bone->GetPhysicsMaterialName().GetString());
    space->GetPhysics() = bone->GetPhysicsParameters();
    // A refused bone also loses its subtree, since the recursion below is not reached.
    if (!AddToComposition(parent, name, space)) {
      delete space;
      continue;
    }
    space->UpdateItemTransform();
    // The composition may have changed the name to keep it unique, so the name is read back.
    // Layers and markers must refer to the space as it is called now, not as the model called the
    // bone.
    const char16_t* made = m_composition.GetItemName(space);
    // If two bones of the model share a name, the later one takes over the entry.
    m_boneNames[name] = made ? made : name;
    ImportBones(*space, *bone, depth + 1);
  }
}

void Importer::ImportPhysicsMaterials(SpaceSerializer& space) {
  const auto& table = m_model.GetPhysicsMaterials();
  for (uint32_t i = 0; i < table.GetLength(); ++i) {
    const S3DBonePhysicsParameters* entry = table.GetValueAt(i);
    // An empty slot in the table is passed over without ending the import of the others.
    if (!entry) continue;
    auto* item = new S3DBonePhysMaterialSerializer;
    item->GetParameters() = *entry;
    if (!AddToComposition(space, table.GetTagAt(i).GetString(), item)) delete item;
  }
}

void Importer::ImportMarkers(SpaceSerializer& markers) {
  for (uint32_t i = 0; i < m_model.GetMarkerCount(); ++i) {
    const S3DModelData::MarkerInfo* record = m_model.GetMarkerAt(i);
    const char16_t* name = m_model.GetMarkerIdentityAt(i);
    // A marker needs both its record and its name; without either there is no item.
    if (!record || !name) continue;
    auto* marker = new S3DMarkerItemSerializer;
    // The record holds type and shape as numbers, but the item's properties take text, hence the
    // lookups.
    marker->SetString(S3DMarkerItemSerializer::propType, S3DModelData::MarkerInfo::TypeName(record->type));
    marker->SetString(S3DMarkerItemSerializer::propShape, S3DModelData::MarkerInfo::ShapeName(record->shape));
    marker->SetInteger(S3DMarkerItemSerializer::propClass, record->collider_index);
    marker->SetVector(S3DMarkerItemSerializer::propDirection, S3DVector{record->dx, record->dy, record->dz});
    marker->SetScalar(S3DMarkerItemSerializer::propRadius, record->radius);
    marker->SetScalar(S3DMarkerItemSerializer::propLength, record->length);
    marker->SetVector(0, S3DVector{record->x, record->y, record->z});
    // q0 is the scalar part, as QuaternionMatrix expects w first: a record with q0 = 1 and the
    // others 0 gets the identity.
    marker->SetMatrix(1, QuaternionMatrix(record->q0, record->q1, record->q2, record->q3));
    marker->SetVector(2, S3DVector{record->sx, record->sy, record->sz});
    marker->UpdateItemTransform();
    // The "markers" space stays the owner when the marker names no bone, when that bone was left
    // out of the import, or when the path leads to no space. Such a marker is still imported.
    SpaceSerializer* owner = &markers;
    if (!record->ref_bone.IsEmpty()) {
      // The map turns the model's bone name into the composition's, which is the one
      // FindItemByPath can find.
      auto it = m_boneNames.find(record->ref_bone.GetString());
      if (it != m_boneNames.end())
        if (auto* bone = dynamic_cast<SpaceSerializer*>(m_composition.FindItemByPath(it->second.c_str()))) owner = bone;
    }
    if (!AddToComposition(*owner, name, marker)) delete marker;
  }
}

void Importer::ImportMeshes(SpaceSerializer& space) {
  const auto& groups = m_model.GetMeshGroups();
  for (uint32_t i = 0; i < m_model.GetPrimitiveRecordCount(); ++i) {
    if (!m_model.GetPrimitiveRecord(int32_t(i))) continue;  // no record, no item
    MSystem::SString name;
    for (uint32_t g = 0; g < groups.GetLength(); ++g) {
      const S3DModelBuffer::MeshGroup* group = groups.GetValueAt(g);
      // A group names a mesh only if it covers that mesh alone. A group with iFirstMesh 3 and
      // countMesh 1 names mesh 3; with countMesh 2 it does not, and mesh 3 falls back to "mesh3".
      // The first such group wins.
      if (group && group->iFirstMesh == i && group->countMesh == 1) {
        name = groups.GetTagAt(g);
        break;
      }
    }
    if (name.IsEmpty()) name.Format(u"mesh%d", int(i));
    auto* item = new S3DMeshEditorSerializer;
    // Done before the item joins the composition, so an unreadable mesh leaves nothing behind
    // there.
    if (!LoadMeshPatch(*item, i)) {
      delete item;
      continue;
    }
    const S3DModelBuffer::PrimitiveRecord* record = m_model.GetPrimitiveRecord(int32_t(i));
    const char16_t* material = record->pMaterial ? m_model.GetMaterialLibrary().GetMaterialIdentityOf(record->pMaterial) : nullptr;
    item->SetString(S3DMeshEditorSerializer::propMaterial0, material ? material : u"");
    // The model's material is passed on by name only. The slot's pointer is cleared here, and
    // ResolveMaterials is called once the item is in the composition.
    item->SetMaterialAt(0, nullptr);
    if (!AddToComposition(space, name.GetString(), item)) {
      delete item;
      continue;
    }
    // Bone deformation is turned on only if at least one bone layer was made.
    if (LoadBoneWeights(*item, i)) item->SetBoolean(S3DMeshEditorSerializer::propEnableBone, true);
    LoadMorphTargets(*item, i);
    // The resolving calls come last, when the item has its place in the composition and its bone
    // layers exist.
    item->ResolveMaterials();
    item->ResolveBoneSpace();
  }
}

bool Importer::LoadMeshPatch(S3DMeshEditorSerializer& item, uint32_t mesh) {
  const S3DModelBuffer::PrimitiveRecord* record = m_model.GetPrimitiveRecord(int32_t(mesh));
  // A negative iFirstPosition means the mesh has no vertex range; only triangle primitives are
  // taken.
  if (!record || record->typePrimitive != primitiveTriangle || record->iFirstPosition < 0) return false;
  const uint32_t n = record->countVertex;
  // Widened to 64 bits so that the range test cannot wrap: in 32 bits, first = 16 with n =
  // 4294967290 would add up to 10 and pass.
  const uint64_t first = uint64_t(record->iFirstPosition);
  // A range past the shared pools is no mesh.
  if (n == 0 || first + n > m_model.GetPositionCount()) return false;
  // A negative iFirstNormal means no normals. The list then keeps its zero vectors, so the call
  // below still gets n entries.
  const bool normals = record->iFirstNormal >= 0;
  if (normals && uint64_t(record->iFirstNormal) + n > m_model.GetNormalCount()) return false;
  std::vector<S4DFloatVector> positions(n), normalList(n, S4DFloatVector{0, 0, 0, 0});
  for (uint32_t v = 0; v < n; ++v) {
    positions[v] = *m_model.GetPosition(uint32_t(first) + v);
    if (normals) normalList[v] = *m_model.GetNormal(uint32_t(record->iFirstNormal) + v);
  }
  // Only whole triangles whose corners are vertices of the mesh.
  std::vector<uint32_t> indices;
  // The division drops an incomplete triangle at the end: 8 indices give 2 triangles.
  const uint32_t triangles = record->indices.GetLength() / 3;
  for (uint32_t t = 0; t < triangles; ++t) {
    const uint32_t* k = record->indices.GetData() + 3 * t;
    if (k[0] < n && k[1] < n && k[2] < n) indices.insert(indices.end(), k, k + 3);
  }
  // An array with fewer than n entries is treated as absent and passed as null, since it could not
  // supply a value for each vertex.
  const bool uvs = record->uvs.GetLength() >= n, colors = record->colors.GetLength() >= n;
  S3DVertexBuffer scratch;
  // A mesh left without triangles skips the buffer and still succeeds, with a patch that nothing
  // was loaded into. A nonzero result from the buffer makes the mesh unreadable.
  if (!indices.empty() &&
      scratch.AddIndexedTriangleList(nullptr, 0, uint32_t(indices.size() / 3), n, positions.data(),
                                     normalList.data(), uvs ? record->uvs.GetData() : nullptr,
                                     colors ? record->colors.GetData() : nullptr, indices.data()) != 0)
    return false;
  Patch* patch = item.S3DMeshEditorBridge::CreatePatch();
  if (!patch) return false;
  if (!indices.empty()) patch->LoadVertexBuffer(&scratch);
  item.S3DMeshEditorBridge::AddPatch(patch);
  // Extra attributes, interleaved per vertex, become weight layers.
  const uint32_t k = record->countExtendAttribute;
  // Vertex j must still be point j for the copy to fit, so the patch has to have exactly n points.
  // The product is taken in 64 bits so that a large k times n cannot wrap into a small number.
  if (k && uint64_t{record->extendAttributes.GetLength()} >= uint64_t{k} * n && patch->GetPointCount() == n) {
    S3DMeshEditor& editor = item.GetEditorObject();
    for (uint32_t a = 0; a < k; ++a) {
      MSystem::SString layer;
      layer.Format(u"ex_attr%d", int(a));
      // The layers are inserted before any weight is written to them. They take indices 0 to k -
      // 1, and the bone layers are appended after them.
      editor.InsertWeightLayer(a, layer.GetString());
    }
    for (uint32_t a = 0; a < k; ++a)
      for (uint32_t j = 0; j < n; ++j) {
        float value;
        // Words are grouped by vertex: with k = 3, attribute 1 of vertex 2 is word 1 + 2 * 3 = 7.
        const uint32_t word = record->extendAttributes[a + j * k];
        // The word holds the bits of a float, so they are copied as they are; a numeric cast would
        // turn 0x3F800000 into about 1.07e9 instead of 1.0.
        std::memcpy(&value, &word, sizeof value);
        patch->SetWeight(j, a, value);
      }
    patch->SetModified();
  }
  return true;
}

bool Importer::LoadBoneWeights(S3DMeshEditorSerializer& item, uint32_t mesh) {
  S3DMeshEditor& editor = item.GetEditorObject();
  Patch* patch = editor.GetPatchAt(0);
  const S3DModelBuffer::PrimitiveRecord* record = m_model.GetPrimitiveRecord(int32_t(mesh));
  if (!patch || !record || record->iFirstPosition < 0) return false;
  // The patch can have fewer points than the record has vertices, for instance none when no
  // triangle was loaded, so the smaller count bounds the writes.
  const uint32_t first = uint32_t(record->iFirstPosition), n = std::min(record->countVertex, patch->GetPointCount());
  bool made = false;
  for (uint32_t b = 0; b < m_model.GetBoneCount(); ++b) {
    S3DModelBoneSpace* bone = m_model.GetBoneAt(b);
    if (!bone) continue;
    uint32_t count = 0;
    const S3DBoneMeshBinding* bindings = bone->GetBindings(count);
    const S3DBoneMeshBinding* binding = nullptr;
    // Searches the bone's bindings for this mesh and stops at the first match.
    for (uint32_t i = 0; i < count && !binding; ++i)
      if (bindings[i].iMesh == int32_t(mesh)) binding = &bindings[i];
    const char16_t* name = binding ? NameOfBone(m_model, bone) : nullptr;
    auto it = name ? m_boneNames.find(name) : m_boneNames.end();
    // Passes over a bone that is not bound to this mesh, has no name or got no space in the
    // import.
    if (it == m_boneNames.end()) continue;
    // The current count as index appends the layer, leaving the "ex_attr" layers where they are.
    const uint32_t layer = editor.GetWeightLayerCount();
    editor.InsertWeightLayer(layer, it->second.c_str());
    S3DMeshEditor::WeightLayerInfo* info = editor.GetWeightLayerInfo(layer);
    if (!info) continue;
    info->m_flags = S3DMeshEditor::WEIGHT_LAYER_BONE;
    S4DFloatMatrix bind;
    // The layer keeps the inverse of the binding's matrix, not the matrix itself.
    bind.SetInverse(binding->matrix1);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) info->m_matBind[4 * r + c] = bind.m[r][c];
    // Bone weights are indexed by position in the model's shared pool: with first = 100, point 5
    // reads weight 105.
    for (uint32_t j = 0; j < n; ++j) patch->SetWeight(j, layer, bone->GetWeight(first + j));
    patch->SetModified();
    made = true;
  }
  return made;
}

void Importer::LoadMorphTargets(S3DMeshEditorSerializer& item, uint32_t mesh) {
  S3DMeshEditor& editor = item.GetEditorObject();
  const S3DModelBuffer::PrimitiveRecord* record = m_model.GetPrimitiveRecord(int32_t(mesh));
  if (!editor.GetPatchAt(0) || !record) return;
  for (uint32_t t = 0; t < record->morphTargetNames.GetLength(); ++t) {
    const MSystem::SString* name = record->morphTargetNames[t];
    // A name that the model holds no morph for is skipped, and the other names still get their
    // modifiers.
    const S3DModelBuffer::MorphTarget* source = name ? m_model.GetMorphTargetAs(name->GetString()) : nullptr;
    if (!source) continue;
    auto* morph = new S3DMorphMeshController;
    S3DMeshEditor& target = morph->GetTarget();
    // Starting from a full copy gives the target the same patches and points as the mesh. A point
    // that the record does not cover keeps its place and so adds no movement.
    target.CopyFrom(editor);
    // The copied attribute and bone layers have to go, because the morph modifier reads layer 0 as
    // its mask.
    if (target.GetWeightLayerCount()) target.RemoveWeightLayers(0, target.GetWeightLayerCount());
    target.InsertWeightLayer(0, u"morph_mask");
    Patch* patch = target.GetPatchAt(0);
    const uint32_t n = source->countVertex;
    // On a count mismatch the target stays an unmoved copy, but the modifier is still added under
    // its name.
    if (patch && patch->GetPointCount() == n) {
      for (uint32_t j = 0; j < n; ++j) {
        // Each array is tested on its own, since one may be shorter than the vertex count or
        // empty.
        if (j < source->positionDeltas.GetLength()) {
          const S4DFloatVector& p = source->positionDeltas[j];
          const float xyz[3] = {p.x, p.y, p.z};
          // The value replaces the position in spite of the field's name;
          // S3DMorphMeshController::ApplyToMesh takes the difference from the source mesh itself.
          patch->SetPosition(j, xyz);
        }
        if (j < source->normalDeltas.GetLength()) {
          const S4DFloatVector& q = source->normalDeltas[j];
          const float xyz[3] = {q.x, q.y, q.z};
          patch->SetNormal(j, xyz);
        }
        if (j < source->uvDeltas.GetLength()) {
          const float uv[2] = {source->uvDeltas[j].x, source->uvDeltas[j].y};
          patch->SetUV(j, uv);
        }
        if (j < source->colorDeltas.GetLength()) patch->SetColor(j, source->colorDeltas[j]);
        // A point without a stored weight gets 1 and follows the blend in full.
        patch->SetWeight(j, 0, j < source->weights.GetLength() ? source->weights[j] : 1.0f);
      }
      patch->SetAllChanged();
      target.SetModified();
    }
    morph->SetName(name->GetString());
    // A negative result means the item did not take the modifier, which is then still owned here.
    if (item.AddController(morph) < 0) delete morph;
  }
  // Called once after the loop, when all the modifiers have been handed over.
  item.ProcessPendingControllers();
}

void ImportModel(S3DSceneComposer::Composition& composition, S3DSceneComposer::SpaceSerializer& parent,
                 S3DModelBuffer& model, uint32_t options) {
  // The importer lives only for this call, and its bone name map goes with it.
  S3DModelImporter importer(composition, model);
  importer.ImportModel(parent, options);
}

}  // namespace MirelGL
