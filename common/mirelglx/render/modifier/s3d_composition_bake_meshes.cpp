// The composition bake's mesh items: instances expanded and placed, the
// mesh-editor item's working mesh written into the model's vertex buffer
// as named meshes with their materials and bone bindings, and the copying
// of materials and textures into the model.
//
// Rules that hold throughout:
// - A model vertex from item-space point p of instance E is L p + T with
//   L = R M_i E and T = R M_i e + R P_i + o; normals go through L and are
//   not normalised.
// - The working mesh and the render buffers belong to one item bake and
//   are deleted with it; what is written goes to the model.
// - Modifiers are applied as in the item's own chain: a disabled one is
//   left out (it is not part of the item's result).
#include <algorithm>
#include <cmath>
#include <memory>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/instancing/s3d_multi_instance_item.h"
#include "common/mirelglx/render/mesh/s3d_indirect_mesh_builder.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_render_buffer.h"
#include "common/mirelglx/render/meshedit/s3d_primitive_data.h"
#include "common/mirelglx/render/modifier/s3d_composition_bake.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "common/mirelglx/render/modifier/s3d_morph_mesh_controller.h"

namespace MirelGL {

using Baker = S3DCompositionBaker;
using Patch = S3DMeshEditor::Patch;
using RenderBuffer = S3DMeshEditor::PatchRenderBuffer;

// BakeMeshEditorItem asks this to choose between skinning and rigid binding. It reads the item's
// own editor, before any modifier has run, and stops at the first layer that both carries the bone
// flag and has a name FindItemByPath resolves; layers without the flag are passed over even when
// their names would resolve.
bool S3DHasResolvableBoneLayer(S3DMeshEditorSerializer& item) {
  auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(item.GetComposition());
  if (!composition) return false;
  const S3DMeshEditor& editor = item.GetEditorObject();
  for (uint32_t layer = 0; layer < editor.GetWeightLayerCount(); ++layer) {
    const S3DMeshEditor::WeightLayerInfo* info = editor.GetWeightLayerInfo(layer);
    if (info && (info->m_flags & S3DMeshEditor::WEIGHT_LAYER_BONE) &&
        composition->FindItemByPath(editor.GetWeightLayerName(layer)))
      return true;
  }
  return false;
}

namespace {

// The placement of one instance: rows of L and the translation T.
struct Placement {
  // Row r of l gives output coordinate r, so l[0][2] is how much the input z adds to the output x.
  float l[3][3];
  float t[3];
  // The input is copied to v and the result built in r before out is written, so in and out may be
  // the same vector, as the callers here pass them. With point false the translation is left out,
  // which is what a normal needs. With l the identity and t = (5, 0, 0), (1, 2, 3) goes to (6, 2,
  // 3) as a point and stays (1, 2, 3) as a normal.
  void Apply(const S4DFloatVector& in, S4DFloatVector& out, bool point) const {
    const float v[3] = {in.x, in.y, in.z};
    float r[3];
    for (int i = 0; i < 3; ++i) r[i] = l[i][0] * v[0] + l[i][1] * v[1] + l[i][2] * v[2] + (point ? t[i] : 0.0f);
    out.x = r[0], out.y = r[1], out.z = r[2];
  }
};

// "pre@id" split at its first "@": the part before it and the part from it on.
void SplitAtId(const MSystem::SString& name, MSystem::SString& before, MSystem::SString& from) {
  // "arm@7" gives "arm" and "@7"; "a@b@c" gives "a" and "@b@c". The callers put patch names and
  // counters between the two parts, so the text after the first "@", by which the later merges
  // group names, stays as it was.
  const int32_t at = name.Find(u"@", 0);
  if (at < 0) {
    before = name;
    from.SetString(u"");
    return;
  }
  before = name.Left(uint32_t(at));
  from = name.Right(name.GetLength() - uint32_t(at));
}

// The bone maps x to B x + p, so the way back is B⁻¹ x − B⁻¹ p; the second term is got by sending
// −p through the inverse. B has to be invertible. With B the identity and p = (0, 10, 0), the
// model point (0, 12, 0) comes out as (0, 2, 0) in the bone's space.
S4DFloatMatrix InverseRegistration(const S3DModelBoneSpace& bone) {
  S3DMatrix b;
  S3DVector p;
  bone.CalcBoneTransformation(b, p);
  S3DMatrix inverse;
  inverse.SetInverse(b);
  const S3DVector back = inverse * S3DVector{-p.x, -p.y, -p.z};
  return S4DFloatMatrix(inverse, back);
}

}  // namespace

// --- materials and textures

S3DMaterial* Baker::CopyMaterialToModel(S3DMaterial* source, const char16_t* name, bool share) {
  if (!source || !name || !*name) return nullptr;
  S3DMaterialLibrary& library = m_model.GetMaterialLibrary();
  // A material already in the library under this name is returned whatever source is, so of two
  // different sources with one name the first copied serves both.
  if (S3DMaterial* held = library.GetMaterialAs(name, false)) return held;
  // The source object itself enters the library here. Its textures are not walked, so neither the
  // texture copying nor the strict check below applies to it. A caller whose source dies before
  // the model must pass share as false.
  if (share && (m_options.m_flags & bakeOwnMaterials)) {
    library.AddMaterialAs(name, source);
    return source;
  }
  // The copy belongs to this function until AddNewMaterialAs answers 0, so each failing return
  // before that deletes it.
  auto* made = new S3DMaterial;
  made->SetSurfaceAttribute(source->SurfaceAttribute());
  made->SetBackSurfaceAttribute(source->BackSurfaceAttribute());
  made->EnableBackSurfaceAttribute(source->IsEnabledBackSurfaceAttribute());
  const bool strict = (m_options.m_flags & bakeStrict) != 0;
  // The second pass, over the back textures, runs just when the source has its back surface
  // enabled.
  for (int back = 0; back < (source->IsEnabledBackSurfaceAttribute() ? 2 : 1); ++back) {
    for (int32_t slot = 0; slot < 5; ++slot) {
      MGLImageObject* image = back ? source->GetBackTexture(slot) : source->GetTexture(slot);
      const MSystem::SString& identity = back ? source->GetBackTextureIdentity(slot) : source->GetTextureIdentity(slot);
      if (!image) {
        // An identity without an image is a texture that was named but is not there: strict mode
        // gives up the whole material, otherwise the slot stays unset. No image and no identity is
        // simply an unused slot, accepted in both modes.
        if (!identity.IsEmpty() && strict) {
          delete made;
          return nullptr;
        }
        continue;
      }
      MSystem::SString textureName;
      // The name handed back can differ from the identity, since an image copied earlier in the
      // run keeps its first name. The material has to be given this returned name to match the
      // library's entry.
      CopyTextureToModel(image, identity, name, slot, textureName);
      const uint32_t type = back ? source->GetBackTextureFlags(slot) : source->GetTextureFlags(slot);
      const float application = back ? source->GetBackTextureApplication(slot) : source->GetTextureApplication(slot);
      const float parameter = back ? source->GetBackTextureParameter(slot) : source->GetTextureParameter(slot);
      if (back)
        made->SetBackTexture(image, slot, type, application, parameter, textureName.GetString());
      else
        made->SetTexture(image, slot, type, application, parameter, textureName.GetString());
    }
  }
  if (library.AddNewMaterialAs(name, made) != 0) {
    delete made;
    return nullptr;
  }
  return made;
}

void Baker::CopyTextureToModel(MGLImageObject* image, const MSystem::SString& identity, const char16_t* material,
                               int32_t slot, MSystem::SString& name) {
  // The key is the image's address, not its name: one image used by several materials enters the
  // library once, and later uses get the name it was first stored under.
  auto hit = m_textures.find(image);
  if (hit != m_textures.end()) {
    name.SetString(hit->second.c_str());
    return;
  }
  S3DTextureLibrary& library = m_model.GetTextureLibrary();
  name = identity;
  // An image without an identity is named after the material, counting up from the slot. For
  // material "steel" and slot 2 the first try is "steel.002", then "steel.003"; a count that gets
  // that far goes from "steel.999" to "steel.1000".
  if (name.IsEmpty()) {
    // The counted names first; when all of them are taken, the count goes
    // on past them: adding under a taken name enters a second texture of
    // that name, and the material that named the first one may find this
    // one. A library of n entries leaves a free name among n + 1 more.
    // Numbers past 999 are written whole ("%03d" keeps only three digits).
    const int64_t tries = 900 + int64_t(library.GetTextureCount()) + 1;
    for (int64_t i = 0; i < tries; ++i) {
      const int number = int(slot + i);
      name.Format(number < 1000 ? u"%s.%03d" : u"%s.%d", material, number);
      if (!library.GetTextureAs(name.GetString(), true)) break;
    }
  }
  // The image itself goes into the library (the model keeps a reference).
  library.AddTextureAs(name.GetString(), image);
  m_textures[image] = std::u16string(name.GetString());
}

// --- the points budget

namespace {

// The points of the editor after the options' subdivision.
uint64_t SubdividedPoints(const S3DMeshEditor& editor, const S3DMeshEditor::BuildOptions& options) {
  // Divisions of 0 or 1 in both directions mean no subdivision. BakeMeshEditorItem uses the same
  // test before it calls Subdivide; the two must change together, or the count would no longer
  // describe the mesh that is built.
  const bool divided = options.m_divColumns >= 2 || options.m_divLines >= 2;
  uint64_t points = 0;
  for (uint32_t i = 0; i < editor.GetPatchCount(); ++i) {
    const Patch* patch = editor.GetPatchAt(i);
    if (!patch) continue;
    if (!divided) {
      points += patch->GetPointCount();
      continue;
    }
    uint32_t columns = 0, lines = 0;
    S3DMeshEditor::GetSubdividedSize(&columns, &lines, *patch, options.m_divColumns, options.m_divLines);
    // The product is widened to 64 bits before multiplying: 70000 x 70000 is 4.9 billion, more
    // than 32 bits hold. The points outside the grid are added undivided.
    points += uint64_t{columns} * lines + patch->GetExtraPointCount();
  }
  return points;
}

// The instances BakeMeshItem bakes of an editor item, by the same lists.
uint64_t InstanceCount(S3DMeshEditorSerializer& editor) {
  S3DItemInstancingSerializer& instancing = editor.GetInstancing();
  const S4DFloatMatrix* matrices = nullptr;
  const S3DColor* colors = nullptr;
  // The choice of lists has to mirror the end of BakeMeshItem. With sorting or culling on, the
  // render list alone counts; otherwise the item's own instances (left out in generated mode) and
  // the generated ones are added up. A list whose pointer comes back null counts as empty.
  if (instancing.GetSortMode() != 0 || instancing.GetCullingMode() != 0) {
    const uint32_t n = instancing.GetRenderList(matrices, colors);
    return matrices ? n : 0;
  }
  uint64_t total = 0;
  if (!instancing.IsGeneratedMode()) {
    const uint32_t own = instancing.GetOwnInstances(matrices, colors);
    if (matrices) total += own;
  }
  // Cleared so that the pointer left from the own instances cannot pass for a generated list.
  matrices = nullptr;
  const uint32_t generated = instancing.GetGeneratedInstances(matrices, colors);
  if (matrices) total += generated;
  return total;
}

}  // namespace

int32_t Baker::RefusePastBudget(const char16_t* what) {
  // The log line needs a composer, the refusal does not: without one the bake still ends with the
  // same result, just silently.
  if (S3DSceneComposer* composer = m_composition.GetComposer()) {
    MSystem::SString line;
    line.Format(u"composition bake: %s would make the model pass %d points", what, int(MeshBudget::kMaxPoints));
    composer->OutputLog(line.GetString());
  }
  return kBakeMissing;
}

void Baker::CountSpacePoints(SpaceSerializer& space, MeshBudget::Tally& points) {
  // The rules of BakeSpace: hidden spaces and invisible items are left out.
  constexpr uint32_t kHiddenSpace = 0x800 | 0x1000;
  const uint32_t count = space.GetSubItemCount();
  // Both loops stop as soon as the tally no longer fits, because nothing found later can change
  // the answer.
  for (uint32_t i = 0; i < count && points.Fits(); ++i) {
    auto* sub = dynamic_cast<SpaceSerializer*>(space.GetSubItem(i));
    if (!sub || ((sub->GetItemFlags() & kHiddenSpace) && !(m_options.m_flags & bakeAllSpaces))) continue;
    CountSpacePoints(*sub, points);
  }
  for (uint32_t i = 0; i < count && points.Fits(); ++i) {
    ItemSerializer* item = space.GetSubItem(i);
    if (!item || dynamic_cast<SpaceSerializer*>(item)) continue;
    auto* common = dynamic_cast<S3DSceneComposer::CommonSerializer*>(item);
    // An item that is not a CommonSerializer has no visible flag to read, so it is left out unless
    // bakeAllItems is set.
    if (!(common && (common->GetItemFlags() & 1)) && !(m_options.m_flags & bakeAllItems)) continue;
    if (auto* multi = dynamic_cast<S3DMultiInstanceSerializer*>(item)) {
      auto* target = dynamic_cast<S3DMeshEditorSerializer*>(multi->GetTarget());
      S3DItemInstancingSerializer* instancing = multi->GetInstancingSerializer();
      // The same conditions make BakeMeshItem skip a multi-instance item. Targets that are mesh
      // buffers drop out here as well, since this count covers mesh-editor points alone.
      if (!target || !instancing || multi->GetTarget() == item) continue;
      const S4DFloatMatrix* matrices = nullptr;
      const S3DColor* colors = nullptr;
      const uint32_t n = instancing->GetOwnInstances(matrices, colors);
      // Instances times points: 100 instances of a target with 400 points after subdivision count
      // as 40000. The target's mesh is measured as it stands before its modifiers; what those add
      // is checked during the walk.
      if (matrices) points.Add(n, SubdividedPoints(target->GetEditorObject(), target->Options()));
    } else if (auto* editor = dynamic_cast<S3DMeshEditorSerializer*>(item)) {
      points.Add(InstanceCount(*editor), SubdividedPoints(editor->GetEditorObject(), editor->Options()));
    }
  }
}

int32_t Baker::CountBakedPoints(SpaceSerializer& root) {
  MeshBudget::Tally points(MeshBudget::kMaxPoints);
  CountSpacePoints(root, points);
  return points.Fits() ? kBakeDone : RefusePastBudget(u"the mesh items' instances");
}

// --- instances

int32_t Baker::BakeMeshItem(ItemSerializer& item) {
  if (auto* buffer = dynamic_cast<S3DMeshBufferItemSerializer*>(&item)) {
    // Without instancing the item is baked once, as instance 0 with a default matrix.
    if (!buffer->IsInstancingEnabled()) return BakeMeshBufferInstance(*buffer, nullptr, 0, S4DFloatMatrix());
    const S4DFloatMatrix* matrices = nullptr;
    const S3DColor* colors = nullptr;
    S3DItemInstancingSerializer& instancing = *buffer->GetInstancingSerializer();
    const uint32_t n = instancing.GetOwnInstances(matrices, colors);
    for (uint32_t i = 0; i < n && matrices; ++i)
      if (const int32_t r = BakeMeshBufferInstance(*buffer, nullptr, i, matrices[i])) return r;
    return kBakeDone;
  }
  if (auto* indirect = dynamic_cast<S3DIndirectMeshBuilderSerializer*>(&item)) {
    S3DMeshBufferItemSerializer* target = indirect->GetTargetMeshBuffer();
    // An indirect item without a target has nothing to build into, which is not an error. With
    // one, the target supplies the slots and materials, while the indirect item supplies the
    // generators, the placement, the name and the bone.
    return target ? BakeMeshBufferInstance(*target, indirect, 0, S4DFloatMatrix()) : kBakeDone;
  }
  if (auto* multi = dynamic_cast<S3DMultiInstanceSerializer*>(&item)) {
    // The target once per instance, placed by this item's transform.
    ItemSerializer* target = multi->GetTarget();
    auto* targetEditor = dynamic_cast<S3DMeshEditorSerializer*>(target);
    auto* targetBuffer = dynamic_cast<S3DMeshBufferItemSerializer*>(target);
    S3DItemInstancingSerializer* instancing = multi->GetInstancingSerializer();
    // A target of another class, a missing instancing object or an item that targets itself adds
    // nothing to the model, and the walk goes on.
    if ((!targetEditor && !targetBuffer) || !instancing || target == &item) return kBakeDone;
    const S4DFloatMatrix* matrices = nullptr;
    const S3DColor* colors = nullptr;
    const uint32_t n = instancing->GetOwnInstances(matrices, colors);
    for (uint32_t i = 0; i < n && matrices; ++i) {
      // Passing multi as the placer replaces the target's global transform with this item's, so
      // where the target itself stands has no effect on these copies. Names, mesh lists and bones
      // are still looked up from the target.
      const int32_t r = targetEditor ? BakeItemInstance(*targetEditor, i, matrices[i], multi)
                                     : BakeMeshBufferInstance(*targetBuffer, nullptr, i, matrices[i], multi);
      if (r) return r;
    }
    return kBakeDone;
  }
  auto* editor = dynamic_cast<S3DMeshEditorSerializer*>(&item);
  if (!editor) return kBakeDone;
  S3DItemInstancingSerializer& instancing = editor->GetInstancing();
  const S4DFloatMatrix* matrices = nullptr;
  const S3DColor* colors = nullptr;
  // The index runs on across both lists: with 3 own and 2 generated instances, the generated ones
  // get 3 and 4. It is where the search for a free mesh name starts.
  uint32_t index = 0;
  // matrices is captured by reference and the count is the call's argument, so the getter has
  // filled the pointer by the time the loop reads it. Copying the pointer into the lambda would
  // leave it null.
  auto bakeList = [&](uint32_t count) -> int32_t {
    for (uint32_t i = 0; i < count && matrices; ++i, ++index)
      if (const int32_t r = BakeItemInstance(*editor, index, matrices[i])) return r;
    return kBakeDone;
  };
  // With sorting or culling on, the render list replaces both other lists; baking those as well
  // would add instances twice.
  if (instancing.GetSortMode() != 0 || instancing.GetCullingMode() != 0)
    return bakeList(instancing.GetRenderList(matrices, colors));
  const uint32_t own = instancing.IsGeneratedMode() ? 0 : instancing.GetOwnInstances(matrices, colors);
  if (const int32_t r = bakeList(own)) return r;
  return bakeList(instancing.GetGeneratedInstances(matrices, colors));
}

int32_t Baker::BakeItemInstance(S3DMeshEditorSerializer& item, uint32_t index, const S4DFloatMatrix& e,
                                S3DScene::Item* placer) {
  // The order is instance first, then item, then root, hence the product root x item x instance.
  // BakeMeshBufferInstance builds its placement the same way, and the two must stay alike for both
  // kinds of item to land in the same model space.
  S3DMatrix mi;
  S3DVector pi;
  (placer ? *placer : static_cast<S3DScene::Item&>(item)).GetGlobalTransform(mi, pi);
  const S3DMatrix m = m_options.m_matRoot * mi;
  const S3DVector rp = m_options.m_matRoot * pi;
  const S3DVector t{rp.x + m_options.m_vOffset.x, rp.y + m_options.m_vOffset.y, rp.z + m_options.m_vOffset.z};
  Placement placement;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      placement.l[r][c] = float(m.m[r][0]) * e.m[0][c] + float(m.m[r][1]) * e.m[1][c] + float(m.m[r][2]) * e.m[2][c];
    // The instance's translation has to go through root x item, while t already holds the item's
    // placed position plus the offset. With both matrices the identity, an item at (1, 0, 0), an
    // instance at (0, 2, 0) and an offset of (0, 0, 5), the result is (1, 2, 5).
    placement.t[r] = float(m.m[r][0] * e.m[0][3] + m.m[r][1] * e.m[1][3] + m.m[r][2] * e.m[2][3] +
                           (r == 0 ? t.x : r == 1 ? t.y : t.z));
  }
  // The nine floats of l lie row after row, the layout in which BakeMeshEditorItem and
  // WritePlacedPatch copy them back.
  return BakeMeshEditorItem(item, index, &placement.l[0][0], placement.t);
}

// --- the mesh-editor item

bool Baker::WritePlacedPatch(S3DMeshEditor& editor, Patch& patch, S3DVertexBufferInterface* target,
                             S3DMaterial* material, RenderBuffer& render, const S3DMeshEditor::BuildOptions& options,
                             const float* rows, const float* move, MSystem::SArray<uint32_t>& sources) {
  Placement placement;
  std::copy(rows, rows + 9, &placement.l[0][0]);
  std::copy(move, move + 3, placement.t);
  // The list is reused by callers' loops over vertices through its length, so it must not keep
  // entries from an earlier patch; on a false return it is empty.
  sources.SetLength(0);
  if (patch.GetColumns() != 0 && patch.GetLines() != 0) {
    // A grid patch: its render buffer alone (no extra triangles).
    patch.BuildRenderBuffer(render, options);
    // The placement is applied to the render buffer's vertices and the patch's points stay in item
    // space. BuildRenderBuffer fills the buffer anew before each write, so nothing is placed
    // twice.
    for (uint32_t v = 0; v < render.m_nVertexCount; ++v) {
      placement.Apply(render.m_arrayPosition[v], render.m_arrayPosition[v], true);
      placement.Apply(render.m_arrayNormal[v], render.m_arrayNormal[v], false);
    }
    editor.WriteGridPrimitives(target, material, render, options);
    // A written vertex need not have the same number as the patch point it came from. Weights are
    // stored by point, so the binding step needs this map to find them.
    sources = render.m_arraySource;
    return true;
  }
  if (patch.GetPointCount() == 0) return false;
  // Triangles only: the points in order are the vertices (the patch is a
  // working copy, placed where it stands).
  for (uint32_t v = 0; v < patch.GetPointCount(); ++v) {
    // Unlike the grid branch, this one moves the patch's own points. Writing the same patch a
    // second time would place it twice, so callers have to pass an editor made for this one
    // instance.
    float* p = patch.GetPosition(v);
    float* n = patch.GetNormal(v);
    S4DFloatVector a{p[0], p[1], p[2], 0}, b{n[0], n[1], n[2], 0};
    placement.Apply(a, a, true);
    placement.Apply(b, b, false);
    p[0] = a.x, p[1] = a.y, p[2] = a.z;
    n[0] = b.x, n[1] = b.y, n[2] = b.z;
    // Vertex v is point v here, so the source map is the identity.
    sources.Add(v);
  }
  // Both calls take the patch itself, so they must come after the loop that has placed its points.
  patch.BuildRenderBuffer(render, options);
  editor.WriteTrianglePrimitives(target, material, patch, render, options);
  return true;
}

int32_t Baker::BakeMeshEditorItem(S3DMeshEditorSerializer& item, uint32_t index, const float* rows,
                                  const float* move) {
  Placement placement;
  std::copy(rows, rows + 9, &placement.l[0][0]);
  std::copy(move, move + 3, placement.t);
  const bool strict = (m_options.m_flags & bakeStrict) != 0;
  // 1. Materials of the four slots.
  S3DMaterial* materials[S3DMeshEditorSerializer::kParts] = {};
  for (uint32_t slot = 0; slot < S3DMeshEditorSerializer::kParts; ++slot) {
    const char16_t* name = item.GetString(S3DMeshEditorSerializer::propMaterial0 + slot);
    // An empty name means the slot has no material, which strict mode accepts. A named material
    // that cannot be found ends the bake in strict mode; otherwise the slot stays null and a patch
    // that uses it gets the default material.
    if (!name || !*name) continue;
    S3DMaterial* source = item.GetMaterialAt(slot);
    if (!source) {
      if (strict) return kBakeMissing;
      continue;
    }
    materials[slot] = CopyMaterialToModel(source, name);
    if (!materials[slot] && strict) return kBakeMissing;
  }
  // 2-3. The working mesh through the modifiers, subdivided when asked.
  std::unique_ptr<S3DMeshEditor> work(new S3DMeshEditor);
  if (!work) return kBakeDone;
  S3DMeshEditor& own = item.GetEditorObject();
  // A fresh copy for each instance: the modifiers, the weight clean-up and the placing of triangle
  // patches all change the mesh, and neither the item nor the next instance may see that.
  work->CopyFrom(own);
  // Done before the controller list is first counted and walked.
  item.ProcessPendingControllers();
  for (uint32_t i = 0; i < item.GetControllerCount(); ++i) {
    S3DSceneComposer::Controller* c = item.GetController(i);
    S3DMeshModifierController* modifier = c ? S3DMeshModifierOf(c) : nullptr;
    // Morph controllers are passed over here and handled in step 8, once the meshes they belong to
    // exist.
    if (!modifier || !c->IsControllerEnabled() || dynamic_cast<S3DMorphMeshController*>(c)) continue;
    // The size is asked for before the modifier runs, so a result past the cap is never built.
    if (!SceneLimits::WithinCap(modifier->CountOutputPoints(*work, &own), MeshBudget::kMaxPoints))
      return RefusePastBudget(u"a modifier");
    S3DMeshEditor* result = modifier->ApplyToMesh(work.get(), &own);
    // ApplyToMesh may answer null, the mesh it was given, the item's own mesh or a new one, and
    // just the new one is taken over. Resetting to the current pointer would delete the mesh still
    // in use, and resetting to the item's mesh would make work delete what the item owns. On null
    // the mesh so far goes on to the next modifier.
    if (result && result != work.get() && result != &own) work.reset(result);
  }
  const S3DMeshEditor::BuildOptions& options = item.Options();
  // The mesh this instance adds, counted with what the model holds.
  if (!MeshBudget::Tally(m_bakedPoints).Add(SubdividedPoints(*work, options)))
    return RefusePastBudget(u"a subdivided mesh");
  // The test above ran on a copy of the tally, so a refused mesh leaves the running count as it
  // was. The points are counted as they will be after subdivision, before Subdivide makes them.
  m_bakedPoints.Add(SubdividedPoints(*work, options));
  if (options.m_divColumns >= 2 || options.m_divLines >= 2) {
    std::unique_ptr<S3DMeshEditor> divided(new S3DMeshEditor);
    divided->Subdivide(*work, options);
    work = std::move(divided);
  }
  // 4. Skinned through bone layers, or bound rigidly.
  const bool skinned = item.GetBoolean(S3DMeshEditorSerializer::propEnableBone) && S3DHasResolvableBoneLayer(item);
  std::vector<std::pair<uint32_t, S3DModelBoneSpace*>> boneLayers;
  // Stays null when the item is skinned or bones are switched off, so an item is never bound
  // through both layers and a rigid bone.
  S3DModelBoneSpace* rigid = nullptr;
  if (!(m_options.m_flags & bakeWithoutBone)) {
    if (skinned) {
      // The weights are prepared on the mesh after modifiers and subdivision, the one whose points
      // are written below.
      if (m_options.m_flags & bakeOptimizeBone)
        work->OptimizeBoneWeights();
      else
        work->NormalizeBoneWeights();
      auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(item.GetComposition());
      for (uint32_t layer = 0; composition && layer < work->GetWeightLayerCount(); ++layer) {
        const S3DMeshEditor::WeightLayerInfo* info = work->GetWeightLayerInfo(layer);
        if (!info || !(info->m_flags & S3DMeshEditor::WEIGHT_LAYER_BONE)) continue;
        // A layer counts when its name leads to a space and that space became a bone in this run;
        // other layers are dropped without a message.
        if (S3DModelBoneSpace* bone = FindBone(composition->FindSpace(work->GetWeightLayerName(layer))))
          boneLayers.emplace_back(layer, bone);
      }
    } else {
      // Bones are found by address, and with several base classes the address of the
      // ItemSerializer part may differ from that of the item, so the cast must match the pointer
      // the bone was stored under. The item's own bone is preferred; failing that, the nearest
      // space above it that has one.
      rigid = FindBone(static_cast<ItemSerializer*>(&item));
      if (!rigid) rigid = FindEnclosingBone(item.S3DScene::Item::GetParentSpace(), nullptr);
    }
  }
  // 5. The base name.
  MSystem::SString base(PathOf(&item) ? PathOf(&item) : u"");
  // An item without a path takes "mesh", or "mesh1", "mesh2" and so on while a mesh list of that
  // name exists. Instances of an item with a path share its base name and therefore its lists.
  if (base.IsEmpty()) {
    base.SetString(u"mesh");
    for (uint32_t k = 1; m_meshLists.count(base.GetString()); ++k) base.Format(u"mesh%d", int(k));
  }
  MSystem::SString before, from;
  SplitAtId(base, before, from);
  // 6. Update; the attribute layers go with the vertices.
  work->Update(options);
  RenderBuffer render;
  MSystem::SArray<int32_t> attributes;
  work->GetAttributeLayers(attributes);
  for (uint32_t i = 0; i < attributes.GetLength(); ++i) render.m_arraySelectedLayers.Add(uint32_t(attributes[i]));
  const uint32_t patches = work->GetPatchCount();
  // Kept for step 8, which has to pair each morph patch with the mesh its base patch became;
  // patches skipped below have no entry and get no target.
  std::vector<std::pair<uint32_t, uint32_t>> produced;  // patch index -> model mesh
  // 7. Each visible patch of slots 0-3 becomes a mesh.
  for (uint32_t pi = 0; pi < patches; ++pi) {
    Patch* patch = work->GetPatchAt(pi);
    if (!patch || (patch->GetFlags() & Patch::PATCH_HIDDEN)) continue;
    const int32_t slot = patch->GetLayer();
    if (slot < 0 || slot >= 4) continue;
    if (!materials[slot]) {
      // Made on first need and shared by the whole run, so a model whose patches all have
      // materials gets no extra one.
      if (!m_defaultMaterial) {
        m_defaultMaterialSource.reset(new S3DMaterial);
        // The run's own source is never shared: the model outlives the run.
        m_defaultMaterial = CopyMaterialToModel(m_defaultMaterialSource.get(), u"@default_material", false);
      }
      materials[slot] = m_defaultMaterial;
    }
    // The mesh count before writing is the index the new mesh will have. The check after the write
    // insists on exactly one more mesh, since the group, the lists and the bone matrices all refer
    // to this one index.
    const uint32_t first = m_model.GetMeshCount();
    MSystem::SArray<uint32_t> sources;  // the source point of each written vertex
    if (!WritePlacedPatch(*work, *patch, &m_model, materials[slot], render, options, &placement.l[0][0],
                          placement.t, sources))
      continue;
    if (m_model.GetMeshCount() != first + 1) continue;  // nothing written
    const S3DModelBuffer::PrimitiveRecord* record = m_model.GetPrimitiveRecord(int32_t(first));
    if (!record) continue;
    // Centre: the middle of the written vertices' bounds.
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    // The bounds are read back from the model, so the centre is in model space with the placement
    // applied.
    for (uint32_t v = 0; v < record->countVertex; ++v) {
      const S4DFloatVector* q = m_model.GetPosition(uint32_t(record->iFirstPosition) + v);
      if (!q) break;
      const float xyz[3] = {q->x, q->y, q->z};
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], xyz[k]), hi[k] = std::max(hi[k], xyz[k]);
    }
    // The name, made unique with the instance index.
    MSystem::SString name(before);
    // For the path "arm@7" a single patch gives "arm@7"; with several, a patch called "top" gives
    // "arm.top@7".
    if (patches > 1) {
      name += u".";
      name += patch->GetName();
    }
    name += from;
    // A taken name gets a number, starting from the instance index plus one: instance 0 tries
    // "arm.top.1@7" first, instance 4 "arm.top.5@7". The numbered form carries the patch name even
    // when there is just one patch.
    for (uint32_t k = index + 1; m_model.GetMeshGroupAs(name.GetString()); ++k) {
      name = before;
      name += u".";
      name += patch->GetName();
      name += u".";
      name += MSystem::SString(int64_t{k}, 0, 10);
      name += from;
    }
    auto* group = new S3DModelBuffer::MeshGroup;
    group->iFirstMesh = first;
    group->countMesh = 1;
    for (int k = 0; k < 3; ++k) group->centre[k] = double((lo[k] + hi[k]) * 0.5f);
    m_model.AddMeshGroupAs(name.GetString(), group);
    MSystem::SString list(base);
    if (slot != 0) {
      list += u".";
      list += MSystem::SString(int64_t{slot}, 0, 10);
    }
    m_meshLists[list.GetString()].push_back(first);
    produced.emplace_back(pi, first);
    // Bone binding.
    const uint32_t firstVertex = uint32_t(record->iFirstPosition), count = record->countVertex;
    std::vector<float> weights(count);
    // The bone's range is extended over this mesh's vertices before their weights are written into
    // it. The mesh then gets the matrix that takes model space back to the bone's registered pose.
    auto bind = [&](S3DModelBoneSpace& bone) {
      bone.ExtendRange(firstVertex, count);
      bone.Write(firstVertex, weights.data(), count);
      bone.SetMeshMatrices(int32_t(first), InverseRegistration(bone), S4DFloatMatrix());
    };
    for (const auto& [layer, bone] : boneLayers) {
      // Each vertex takes the weight of the point it came from, so if vertices 3 and 8 both stem
      // from point 3 they are weighted alike. A vertex without a source gets 0.
      for (uint32_t v = 0; v < count; ++v)
        weights[v] = v < sources.GetLength() ? patch->GetWeight(sources[v], layer) : 0.0f;
      bind(*bone);
    }
    if (rigid) {
      // Weight 1 on each vertex ties the whole mesh to the one bone.
      std::fill(weights.begin(), weights.end(), 1.0f);
      bind(*rigid);
    }
  }
  // 8. Morph targets, each through the modifiers that follow it.
  for (uint32_t i = 0; i < item.GetControllerCount(); ++i) {
    auto* morph = dynamic_cast<S3DMorphMeshController*>(item.GetController(i));
    if (!morph || !morph->IsControllerEnabled()) continue;
    std::unique_ptr<S3DMeshEditor> copy(new S3DMeshEditor);
    copy->CopyFrom(*morph->GetEditor());
    // The target passes through just the modifiers after its controller. With the list A, morph, B
    // the base mesh goes through A and B, the target through B alone.
    for (uint32_t j = i + 1; j < item.GetControllerCount(); ++j) {
      S3DSceneComposer::Controller* c = item.GetController(j);
      S3DMeshModifierController* modifier = c ? S3DMeshModifierOf(c) : nullptr;
      if (!modifier || !c->IsControllerEnabled() || dynamic_cast<S3DMorphMeshController*>(c)) continue;
      S3DMeshEditor* result = modifier->ApplyToMesh(copy.get(), morph->GetEditor());
      // The same ownership rule as for the base mesh, with the morph controller's editor as the
      // one that must not be taken over.
      if (result && result != copy.get() && result != morph->GetEditor()) copy.reset(result);
    }
    // The target is divided with the item's own options, as the base was; otherwise the vertex
    // counts below could not agree.
    if (options.m_divColumns >= 2 || options.m_divLines >= 2) {
      std::unique_ptr<S3DMeshEditor> divided(new S3DMeshEditor);
      divided->Subdivide(*copy, options);
      copy = std::move(divided);
    }
    copy->Update(options);
    for (const auto& [patchIndex, mesh] : produced) {
      Patch* patch = copy->GetPatchAt(patchIndex);
      S3DModelBuffer::PrimitiveRecord* record = m_model.GetPrimitiveRecord(int32_t(mesh));
      if (!patch || !record) continue;
      // The target is written to a scratch buffer, so it adds no mesh to the model, and with the
      // same placement as the base, so both lie in the same space.
      S3DVertexBuffer scratch;
      MSystem::SArray<uint32_t> sources;
      if (!WritePlacedPatch(*copy, *patch, &scratch, nullptr, render, options, &placement.l[0][0], placement.t,
                            sources))
        continue;
      S3DPrimitiveData merged;
      // A target is matched to its mesh vertex by vertex. When a modifier or a different patch
      // leaves another number of vertices, this pair is skipped and the others go on.
      if (!merged.FromVertexBuffer(&scratch) || merged.m_vertexCount != record->countVertex) continue;
      auto* target = new S3DModelBuffer::MorphTarget;
      target->countVertex = merged.m_vertexCount;
      // These fields receive the target's placed positions, normals, texture coordinates and
      // colours as read from the scratch buffer; nothing is subtracted from them here.
      target->positionDeltas = merged.m_positions;
      target->normalDeltas = merged.m_normals;
      target->uvDeltas = merged.m_texCoords;
      target->colorDeltas = merged.m_colors;
      // The target's vertex weights come from weight layer 0 of the morph mesh, through the same
      // source map as bone weights.
      for (uint32_t v = 0; v < merged.m_vertexCount; ++v)
        target->weights.Add(v < sources.GetLength() ? patch->GetWeight(sources[v], 0) : 0.0f);
      MSystem::SString name(morph->GetName() ? morph->GetName() : u"");
      if (copy->GetPatchCount() > 1) {
        name += u".";
        name += patch->GetName();
      }
      // Numbers are added to the untouched stem, so they do not pile up. Three instances of an
      // item with the single-patch morph "smile" give "smile", "smile.1" and "smile.2".
      const MSystem::SString stem(name);
      for (uint32_t k = 1; m_model.GetMorphTargetAs(name.GetString()); ++k) {
        name = stem;
        name += u".";
        name += MSystem::SString(int64_t{k}, 0, 10);
      }
      m_model.AddMorphTargetAs(name.GetString(), target);
      // The mesh's record lists its targets by name, so it must get the final, numbered name and
      // not the stem.
      record->morphTargetNames.Add(new MSystem::SString(name));
    }
  }
  return kBakeDone;
}

// --- the mesh-buffer item

int32_t Baker::BakeMeshBufferInstance(S3DMeshBufferItemSerializer& item, S3DIndirectMeshBuilderSerializer* indirect,
                                      uint32_t index, const S4DFloatMatrix& e, S3DScene::Item* placer) {
  // The placement, from the indirect item's transform when baked for one.
  S3DMatrix mi;
  S3DVector pi;
  // A multi-instance item's transform comes first, then the indirect item's, then the item's own.
  if (placer)
    placer->GetGlobalTransform(mi, pi);
  else if (indirect)
    indirect->S3DScene::Item::GetGlobalTransform(mi, pi);
  else
    item.S3DScene::Item::GetGlobalTransform(mi, pi);
  const S3DMatrix m = m_options.m_matRoot * mi;
  const S3DVector rp = m_options.m_matRoot * pi;
  const double t[3] = {rp.x + m_options.m_vOffset.x, rp.y + m_options.m_vOffset.y, rp.z + m_options.m_vOffset.z};
  Placement placement;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      placement.l[r][c] = float(m.m[r][0]) * e.m[0][c] + float(m.m[r][1]) * e.m[1][c] + float(m.m[r][2]) * e.m[2][c];
    placement.t[r] = float(m.m[r][0] * e.m[0][3] + m.m[r][1] * e.m[1][3] + m.m[r][2] * e.m[2][3] + t[r]);
  }
  const bool strict = (m_options.m_flags & bakeStrict) != 0;
  // A negative count becomes 0 and a count above 4 becomes 4, the size of the arrays below: an
  // item with 6 materials has its first four slots baked.
  const uint32_t slots = std::min<uint32_t>(uint32_t(std::max(item.GetMaterialCount(), 0)), 4);
  S3DMaterial* materials[4] = {};
  for (uint32_t slot = 0; slot < slots; ++slot) {
    const char16_t* name = item.GetMaterialNameAt(slot);
    if (!name || !*name) continue;
    S3DMaterial* source = item.GetMaterialAt(slot);
    if (!source) {
      if (strict) return kBakeMissing;
      continue;
    }
    materials[slot] = CopyMaterialToModel(source, name);
    if (!materials[slot] && strict) return kBakeMissing;
  }
  // One scratch buffer per slot: the static meshes, then the generators.
  S3DVertexBuffer buffers[4];
  S3DVertexBufferInterface* list[4];
  for (uint32_t slot = 0; slot < 4; ++slot) {
    buffers[slot].AttachDefaultMaterial(item.GetMaterialAt(slot));
    list[slot] = &buffers[slot];
    // For an indirect item the target's static meshes are left out, because they belong to the
    // target's own bake and would otherwise appear again under the indirect item's name.
    if (!indirect && slot < slots)
      if (const S3DMeshData* data = item.GetMeshDataAt(slot)) data->AddToVertexBuffer(&buffers[slot]);
  }
  {
    // The scene exists just for the generator call and is gone before the buffers are read.
    S3DScene scene;
    if (indirect)
      S3DMeshBufferItemSerializer::InvokeGenerateMesh(&scene, indirect, list, slots);
    else
      S3DMeshBufferItemSerializer::InvokeGenerateMesh(&scene, &item, list, slots);
  }
  const char16_t* path = PathOf(indirect ? static_cast<ItemSerializer*>(indirect) : &item);
  MSystem::SString base(path ? path : u"");
  if (base.IsEmpty()) {
    base.SetString(u"mesh");
    for (uint32_t k = 1; m_meshLists.count(base.GetString()); ++k) base.Format(u"mesh%d", int(k));
  }
  MSystem::SString before, from;
  SplitAtId(base, before, from);
  S3DModelBoneSpace* rigid = nullptr;
  if (!(m_options.m_flags & bakeWithoutBone)) {
    S3DScene::Item& placed = indirect ? static_cast<S3DScene::Item&>(*indirect) : static_cast<S3DScene::Item&>(item);
    // Name and bone both follow the indirect item when there is one. A placer changes where the
    // mesh stands but not the bone it is bound to.
    rigid = FindBone(indirect ? static_cast<ItemSerializer*>(indirect) : static_cast<ItemSerializer*>(&item));
    if (!rigid) rigid = FindEnclosingBone(placed.GetParentSpace(), nullptr);
  }
  // Counts the slots that received a mesh, each comparison adding 0 or 1. It decides the names:
  // "tank@3" with slots 0 and 2 filled gives "tank.0@3" and "tank.2@3", with one slot filled just
  // "tank@3".
  uint32_t filled = 0;
  for (uint32_t slot = 0; slot < slots; ++slot) filled += buffers[slot].GetMeshCount() != 0;
  for (uint32_t slot = 0; slot < slots; ++slot) {
    if (buffers[slot].GetMeshCount() == 0) continue;
    S3DPrimitiveData merged;
    // Whatever was added to the slot's buffer is joined into one primitive, so a slot yields at
    // most one mesh. Slots that cannot be joined or have no vertices are passed over.
    if (!merged.FromVertexBuffer(&buffers[slot]) || merged.m_vertexCount == 0) continue;
    // The scratch data is still in item space and is placed here, once, after joining. Normals may
    // be fewer than vertices, hence the length check.
    for (uint32_t v = 0; v < merged.m_vertexCount; ++v) {
      placement.Apply(merged.m_positions[v], merged.m_positions[v], true);
      if (v < merged.m_normals.GetLength()) placement.Apply(merged.m_normals[v], merged.m_normals[v], false);
    }
    if (!materials[slot]) {
      if (!m_defaultMaterial) {
        m_defaultMaterialSource.reset(new S3DMaterial);
        m_defaultMaterial = CopyMaterialToModel(m_defaultMaterialSource.get(), u"@default_material", false);
      }
      materials[slot] = m_defaultMaterial;
    }
    const uint32_t first = m_model.GetMeshCount();
    // An attribute is handed on just when it covers each vertex; a shorter array is passed as
    // null, as the call takes one vertex count for all its arrays.
    const bool normals = merged.m_normals.GetLength() >= merged.m_vertexCount;
    const bool uvs = merged.m_texCoords.GetLength() >= merged.m_vertexCount;
    const bool colors = merged.m_colors.GetLength() >= merged.m_vertexCount;
    // A refusal by the model, or anything other than exactly one new mesh, drops this slot alone;
    // the remaining slots are still baked.
    if (m_model.AddIndexedTriangleList(materials[slot], 0, merged.m_indexCount / 3, merged.m_vertexCount,
                                       merged.m_positions.GetData(), normals ? merged.m_normals.GetData() : nullptr,
                                       uvs ? merged.m_texCoords.GetData() : nullptr,
                                       colors ? merged.m_colors.GetData() : nullptr, merged.m_indices.GetData()) != 0 ||
        m_model.GetMeshCount() != first + 1)
      continue;
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t v = 0; v < merged.m_vertexCount; ++v) {
      const float xyz[3] = {merged.m_positions[v].x, merged.m_positions[v].y, merged.m_positions[v].z};
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], xyz[k]), hi[k] = std::max(hi[k], xyz[k]);
    }
    // The name as for patches, the slot number in place of a patch name.
    const MSystem::SString part(int64_t{slot}, 0, 10);
    MSystem::SString name(before);
    if (filled > 1) {
      name += u".";
      name += part;
    }
    name += from;
    // The same search as for patches, with the slot in place of the patch name: if "tank@3" is
    // taken, instance 0 tries "tank.0.1@3" next.
    for (uint32_t k = index + 1; m_model.GetMeshGroupAs(name.GetString()); ++k) {
      name = before;
      name += u".";
      name += part;
      name += u".";
      name += MSystem::SString(int64_t{k}, 0, 10);
      name += from;
    }
    auto* group = new S3DModelBuffer::MeshGroup;
    group->iFirstMesh = first;
    group->countMesh = 1;
    for (int k = 0; k < 3; ++k) group->centre[k] = double((lo[k] + hi[k]) * 0.5f);
    m_model.AddMeshGroupAs(name.GetString(), group);
    MSystem::SString listName(base);
    if (slot != 0) {
      listName += u".";
      listName += part;
    }
    m_meshLists[listName.GetString()].push_back(first);
    const S3DModelBuffer::PrimitiveRecord* record = m_model.GetPrimitiveRecord(int32_t(first));
    // Without a bone, a record or a valid first position the mesh stays in the model unbound. The
    // position must be checked before the cast, which would turn a negative value into a huge
    // vertex index.
    if (rigid && record && record->iFirstPosition >= 0) {
      std::vector<float> ones(record->countVertex, 1.0f);
      rigid->ExtendRange(uint32_t(record->iFirstPosition), record->countVertex);
      rigid->Write(uint32_t(record->iFirstPosition), ones.data(), record->countVertex);
      rigid->SetMeshMatrices(int32_t(first), InverseRegistration(*rigid), S4DFloatMatrix());
    }
  }
  return kBakeDone;
}

}  // namespace MirelGL
