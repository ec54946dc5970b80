// The mesh-editor item's bone weight maps (made from a bone tree, cleared,
// bound to the bones' current transforms) and the baking of its instances
// into the mesh as patches.
//
// Rules that hold throughout:
// - Bind matrices are item⁻¹ x bone as 4x4 single-precision matrices, rows
//   of four with the translation in column 3, as the bone deformation
//   reads them.
// - A point's weights from the automatic map sum to 1 over the bones that
//   weigh it; layers are made in the order bones first weigh a point.
// - The bake goes through the item's bridge, so linked editors repeat it.
// - An instance whose matrix is not finite is not baked (the first one
//   leaves the patches where they are).
#include <cmath>

#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"

namespace MirelGL {

using EditorItem = S3DMeshEditorSerializer;
using Patch = S3DMeshEditor::Patch;

namespace {

// The inverse of the item's global transform as a 4x4 float matrix.
S4DFloatMatrix InverseItemTransform(S3DScene::Item& item) {
  S3DMatrix m;
  S3DVector p;
  item.GetGlobalTransform(m, p);
  S4DFloatMatrix inverse;
  inverse.SetInverse(S4DFloatMatrix(m, p));
  return inverse;
}

S4DFloatMatrix SpaceTransform(S3DScene::Space& space) {
  S3DMatrix m;
  S3DVector p;
  space.GetGlobalTransform(m, p);
  return S4DFloatMatrix(m, p);
}

void StoreBind(S3DMeshEditor::WeightLayerInfo& info, const S4DFloatMatrix& bind) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) info.m_matBind[4 * r + c] = bind.m[r][c];
}

// A matrix with a NaN or an infinity places nothing: its points would be
// NaN for good.
bool IsFinite(const S4DFloatMatrix& m) {
  for (const auto& row : m.m)
    for (const float v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

bool IsBoneLayer(const S3DMeshEditor& editor, uint32_t layer) {
  const S3DMeshEditor::WeightLayerInfo* info = editor.GetWeightLayerInfo(layer);
  return info && (info->m_flags & S3DMeshEditor::WEIGHT_LAYER_BONE);
}

}  // namespace

void EditorItem::CollectBoneSegments(S3DScene::Item& item, S3DBoneSerializer& bone,
                                     S3DSceneComposer::Composition& composition, std::vector<BoneSegment>& out) {
  const char16_t* name = bone.GetName();
  const char16_t* path = composition.GetItemName(&bone);
  if (!name || !*name || !path) return;
  S3DMatrix m, b;
  S3DVector p, t;
  item.GetGlobalTransform(m, p);
  bone.GetGlobalTransform(b, t);
  S3DMatrix q;
  q.SetInverse(m);
  const S3DVector origin = q * S3DVector{t.x - p.x, t.y - p.y, t.z - p.z};
  const S3DVector d = (q * b) * bone.GetHandle();
  BoneSegment segment{};
  segment.bone = &bone;
  segment.origin[0] = float(origin.x), segment.origin[1] = float(origin.y), segment.origin[2] = float(origin.z);
  const float dir[3] = {float(d.x), float(d.y), float(d.z)};
  segment.length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  for (int k = 0; k < 3; ++k) segment.direction[k] = segment.length > 0.0f ? dir[k] / segment.length : dir[k];
  segment.path = path;
  segment.layer = -1;
  segment.weight = 0.0f;
  out.push_back(segment);
  for (uint32_t i = 0; i < bone.GetSubItemCount(); ++i)
    if (auto* sub = dynamic_cast<S3DBoneSerializer*>(bone.GetSubItem(i))) CollectBoneSegments(item, *sub, composition, out);
}

void EditorItem::AutoMapBoneWeights(S3DSceneComposer::Composition& composition, S3DBoneSerializer& root) {
  std::vector<BoneSegment> segments;
  CollectBoneSegments(*this, root, composition, segments);
  if (segments.empty()) return;
  S3DMeshEditor& editor = m_editorObject;
  const S4DFloatMatrix inverse = InverseItemTransform(*this);
  std::vector<float> distance(segments.size());
  for (uint32_t pi = 0; pi < editor.GetPatchCount(); ++pi) {
    Patch* patch = editor.GetPatchAt(pi);
    if (!patch) continue;
    for (uint32_t j = 0; j < patch->GetPointCount(); ++j) {
      const float* p = patch->GetPosition(j);
      float h = INFINITY;
      for (size_t s = 0; s < segments.size(); ++s) {
        const BoneSegment& g = segments[s];
        float r[3] = {p[0] - g.origin[0], p[1] - g.origin[1], p[2] - g.origin[2]};
        const float along = g.direction[0] * r[0] + g.direction[1] * r[1] + g.direction[2] * r[2];
        if (along > 0.0f) {
          const float cut = std::min(along, g.length);
          for (int k = 0; k < 3; ++k) r[k] -= g.direction[k] * cut;
        }
        distance[s] = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        h = std::min(h, distance[s]);
      }
      // Nearest bones weigh 1, falling to 0 at 1.25 times the nearest distance.
      const float a = 4.0f / h;
      float sum = 0.0f;
      for (size_t s = 0; s < segments.size(); ++s) {
        const float l = distance[s];
        segments[s].weight = l <= h ? 1.0f : l < h * 1.25f ? 1.0f - (l * a - 4.0f) : 0.0f;
        sum += segments[s].weight;
      }
      for (BoneSegment& g : segments) {
        if (g.weight == 0.0f) continue;
        if (g.layer < 0) {
          const uint32_t index = editor.GetWeightLayerCount();
          m_editorObject.InsertWeightLayer(index, g.path.GetString());
          S3DMeshEditor::WeightLayerInfo* info = editor.GetWeightLayerInfo(index);
          if (!info) continue;
          info->m_flags = S3DMeshEditor::WEIGHT_LAYER_BONE;
          StoreBind(*info, inverse * SpaceTransform(*g.bone));
          g.layer = int32_t(index);
        }
        patch->SetWeight(j, uint32_t(g.layer), g.weight / sum);
        patch->SetModified();
      }
    }
  }
  MarkForRebuild();
}

void EditorItem::ClearBoneWeightMaps() {
  S3DMeshEditor& editor = m_editorObject;
  bool removed = false;
  for (uint32_t layer = 0; layer < editor.GetWeightLayerCount();) {
    if (!IsBoneLayer(editor, layer)) {
      ++layer;
      continue;
    }
    m_editorObject.RemoveWeightLayers(layer, 1);
    removed = true;
  }
  if (removed) MarkForRebuild();
}

void EditorItem::SetBoneBindMatrices(S3DSceneComposer::Composition& composition) {
  S3DMeshEditor& editor = m_editorObject;
  const S4DFloatMatrix inverse = InverseItemTransform(*this);
  for (uint32_t layer = 0; layer < editor.GetWeightLayerCount(); ++layer) {
    if (!IsBoneLayer(editor, layer)) continue;
    S3DScene::Space* bone = composition.FindSpace(editor.GetWeightLayerName(layer));
    if (!bone) continue;  // an unresolved layer keeps its matrix
    StoreBind(*editor.GetWeightLayerInfo(layer), inverse * SpaceTransform(*bone));
  }
  MarkForRebuild();
}

void EditorItem::TransformPatch(Patch& patch, const S4DFloatMatrix& t, const S3DColor& record) {
  for (uint32_t i = 0; i < patch.GetPointCount(); ++i) {
    float* p = patch.GetPosition(i);
    const float x = p[0], y = p[1], z = p[2];
    for (int r = 0; r < 3; ++r) p[r] = t.m[r][0] * x + t.m[r][1] * y + t.m[r][2] * z + t.m[r][3];
    if (i < patch.Normals().GetLength()) {
      float* n = patch.GetNormal(i);
      float v[3];
      for (int r = 0; r < 3; ++r) v[r] = t.m[r][0] * n[0] + t.m[r][1] * n[1] + t.m[r][2] * n[2];
      const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      for (int r = 0; r < 3; ++r) n[r] = length > 0.0f ? v[r] / length : 0.0f;
    }
    if (i < patch.Colors().GetLength()) {
      S3DColor c = record;
      c *= *patch.GetColor(i);  // the point's pair first
      *patch.GetColor(i) = c;
    }
  }
  patch.SetFaceNormalsStale();
}

void EditorItem::BakeInstancesToMesh() {
  const S4DFloatMatrix* matrices = nullptr;
  const S3DColor* colors = nullptr;
  const uint32_t n = m_instancing.GetOwnInstances(matrices, colors);
  // The lists change below: the instances are read first.
  std::vector<S4DFloatMatrix> transforms(matrices, matrices + (matrices ? n : 0));
  std::vector<S3DColor> records(colors, colors + (colors ? n : 0));
  const uint32_t k = S3DMeshEditorBridge::GetPatchCount();
  for (uint32_t b = 1; b < n && b < records.size() && b < transforms.size(); ++b) {
    if (!IsFinite(transforms[b])) continue;  // no copy for an instance without a place
    for (uint32_t i = 0; i < k; ++i) {
      Patch* source = S3DMeshEditorBridge::GetPatchAt(i);
      Patch* copy = source ? S3DMeshEditorBridge::CreatePatch() : nullptr;
      if (!copy) continue;
      copy->CopyFrom(*source);
      MSystem::SString name(source->GetName());
      name += MSystem::SString(int64_t{b}, 0, 10);
      copy->SetName(name);
      copy->SetModified();
      TransformPatch(*copy, transforms[b], records[b]);
      S3DMeshEditorBridge::AddPatch(copy);
    }
  }
  if (n > 0 && !records.empty() && !transforms.empty() && IsFinite(transforms[0])) {
    S3DMeshEditor::SelectSet moved;
    for (uint32_t i = 0; i < k; ++i) {
      Patch* patch = S3DMeshEditorBridge::GetPatchAt(i);
      if (!patch) continue;
      TransformPatch(*patch, transforms[0], records[0]);
      for (uint32_t j = 0; j < patch->GetPointCount(); ++j) moved.Add(S3DMeshEditor::SelectPoint(patch, j, 1.0f));
    }
    moved.Sort();
    moved.Unique();
    S3DMeshEditorBridge::NotifyUpdateVertex(moved);
  }
  auto* self = static_cast<S3DSceneComposer::ItemSerializer*>(this);
  for (uint32_t i = n; i-- > 0;) m_instancing.RemoveInstance(i, self);
  m_instancing.InsertInstance(0, S4DFloatMatrix(), S3DColor{0xFFFFFFFFu, 0u}, self);
  m_instancing.SaveInstanceText();
  MarkForRebuild();
}

}  // namespace MirelGL
