// The mesh-editor item's update pipeline: when it rebuilds, the controller
// chain on a working copy, bone deformation, the four parts, the four
// collision meshes, freezing, and the resolution of materials and of the
// bone space (rules in the header).
#include <emmintrin.h>

#include <cstring>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item_shared.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using EditorItem = S3DMeshEditorSerializer;
using Controller = S3DSceneComposer::Controller;
using Patch = S3DMeshEditor::Patch;

namespace {

constexpr const char* kBakedClassName = "MirelGL::S3DBakedMeshController";

// One bone of a deformation: its layer, the inverse bind part A and b, and
// the current transform relative to the item, C and t.
struct Bone {
  uint32_t layer;
  float a[3][3];
  float b[3];
  float c[3][3];
  float t[3];
};

// The scratch arrays of one blend, kept across its patches.
struct BlendScratch {
  MSystem::SArray<float> sums, blended;
  MSystem::SArray<uint32_t> lists, lengths;
};

// Blends the points of one patch. The weights lie layer after layer, so
// the patch is walked in runs of points whose weights of every layer stay
// in the cache: first each bone's weights are added to the sums and the
// points it weighs are listed (four lanes at a time), then each bone's
// terms are added for the points of its list. Each point still sums its
// weights and adds its terms in bone order, so the result is the
// point-by-point blend's, bit for bit. Points whose weights sum to 0 stay.
void BlendPatch(Patch& patch, const Bone* bones, uint32_t count, BlendScratch& scratch) {
  constexpr uint32_t kRun = 512;
  const uint32_t n = patch.GetPointCount();
  if (n == 0 || count == 0) return;
  if (!scratch.sums.TryReserve(n) || !scratch.blended.TryReserve(4 * n) || !scratch.lists.TryReserve(count * kRun) ||
      !scratch.lengths.TryReserve(count))
    return;
  scratch.sums.SetLength(0);
  scratch.sums.InsertSpace(0, n);  // zero-filled
  scratch.blended.SetLength(0);
  scratch.blended.InsertSpace(0, 4 * n);
  scratch.lists.SetLength(count * kRun);
  scratch.lengths.SetLength(count);
  float* __restrict sum = scratch.sums.GetData();
  float* __restrict out = scratch.blended.GetData();
  // A layer the patch lacks weighs 0 everywhere.
  auto weightsOf = [&](uint32_t layer) -> const float* {
    return uint64_t{layer + 1} * n <= patch.Weights().GetLength() ? patch.Weights().GetData() + size_t{layer} * n
                                                                    : nullptr;
  };
  const float* positions = patch.GetPosition(0);
  const __m128 zero = _mm_setzero_ps();
  uint32_t* lengths = scratch.lengths.GetData();
  for (uint32_t first = 0; first < n; first += kRun) {
    const uint32_t last = n - first < kRun ? n : first + kRun;
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t* __restrict list = scratch.lists.GetData() + size_t{k} * kRun;
      uint32_t m = 0;
      const float* __restrict w = weightsOf(bones[k].layer);
      if (w) {
        uint32_t j = first;
        for (; j + 4 <= last; j += 4) {
          const __m128 w4 = _mm_loadu_ps(w + j);
          _mm_storeu_ps(sum + j, _mm_add_ps(_mm_loadu_ps(sum + j), w4));  // four sums, each as alone
          for (int bits = _mm_movemask_ps(_mm_cmpneq_ps(w4, zero)); bits; bits &= bits - 1)
            list[m++] = j + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(bits)));
        }
        for (; j < last; ++j) {
          sum[j] += w[j];
          list[m] = j;
          m += w[j] != 0.0f;
        }
      }
      lengths[k] = m;
    }
    for (uint32_t k = 0; k < count; ++k) {
      const Bone& bone = bones[k];
      const float* w = weightsOf(bone.layer);
      const uint32_t* list = scratch.lists.GetData() + size_t{k} * kRun;
      // The three rows at once, lane r of each step being row r's sum in
      // its own order (single precision, no fused steps); the scale in
      // double precision, two lanes at a time.
      const __m128 b4 = _mm_setr_ps(bone.b[0], bone.b[1], bone.b[2], 0.0f);
      const __m128 t4 = _mm_setr_ps(bone.t[0], bone.t[1], bone.t[2], 0.0f);
      __m128 ac[3], cc[3];
      for (int c = 0; c < 3; ++c) {
        ac[c] = _mm_setr_ps(bone.a[0][c], bone.a[1][c], bone.a[2][c], 0.0f);
        cc[c] = _mm_setr_ps(bone.c[0][c], bone.c[1][c], bone.c[2][c], 0.0f);
      }
      for (uint32_t i = 0; i < lengths[k]; ++i) {
        const uint32_t j = list[i];
        if (sum[j] == 0.0f) continue;
        const float* p = positions + 3 * size_t{j};
        const __m128 local = _mm_sub_ps(_mm_setr_ps(p[0], p[1], p[2], 0.0f), b4);
        const __m128 bound = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ac[0], _mm_shuffle_ps(local, local, 0x00)),
                                                   _mm_mul_ps(ac[1], _mm_shuffle_ps(local, local, 0x55))),
                                        _mm_mul_ps(ac[2], _mm_shuffle_ps(local, local, 0xAA)));
        const __m128 posed = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cc[0], _mm_shuffle_ps(bound, bound, 0x00)),
                                                   _mm_mul_ps(cc[1], _mm_shuffle_ps(bound, bound, 0x55))),
                                        _mm_mul_ps(cc[2], _mm_shuffle_ps(bound, bound, 0xAA)));
        const __m128 moved = _mm_add_ps(posed, t4);
        const __m128d scale = _mm_set1_pd(static_cast<double>(w[j]) / static_cast<double>(sum[j]));
        const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(scale, _mm_cvtps_pd(moved)));
        const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(scale, _mm_cvtps_pd(_mm_movehl_ps(moved, moved))));
        float* o = out + 4 * size_t{j};
        _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_movelh_ps(low, high)));
      }
    }
  }
  bool moved = false;
  for (uint32_t j = 0; j < n; ++j) {
    if (sum[j] == 0.0f) continue;
    float* target = patch.GetPosition(j);
    target[0] = out[4 * size_t{j}];
    target[1] = out[4 * size_t{j} + 1];
    target[2] = out[4 * size_t{j} + 2];
    moved = true;
  }
  if (moved) patch.SetFaceNormalsStale();
}

// True when the subdivision of every patch together stays within the
// item's cap on subdivided points (counted before anything is made).
bool SubdivisionFits(const S3DMeshEditor& source, const S3DMeshEditor::BuildOptions& options) {
  MeshBudget::Tally points(MeshBudget::kMaxPoints);
  for (uint32_t i = 0; i < source.GetPatchCount() && points.Fits(); ++i) {
    const Patch* patch = source.GetPatchAt(i);
    if (!patch) continue;
    uint32_t columns = 0, lines = 0;
    S3DMeshEditor::GetSubdividedSize(&columns, &lines, *patch, options.m_divColumns, options.m_divLines);
    points.Add(uint64_t{columns} * lines + patch->GetExtraPointCount());
  }
  return points.Fits();
}

// The editor's subdivision makes one patch per source patch, in order, but
// leaves each patch's output slot at 0: the slots are carried over, or
// every subdivided patch would be drawn and collided as part 0.
void SubdivideKeepingParts(S3DMeshEditor& into, const S3DMeshEditor& source,
                           const S3DMeshEditor::BuildOptions& options) {
  into.Subdivide(source, options);
  if (into.GetPatchCount() != source.GetPatchCount()) return;
  for (uint32_t i = 0; i < into.GetPatchCount(); ++i) {
    Patch* to = into.GetPatchAt(i);
    const Patch* from = source.GetPatchAt(i);
    if (to && from) to->SetLayer(from->GetLayer());
  }
}

}  // namespace

bool EditorItem::IsKindOfNamed(const ZSLObject* object, const char* className) {
  for (const ZSLRuntimeClass* rc = object ? object->GetRuntimeClass() : nullptr; rc; rc = rc->m_pBaseClass)
    if (std::strcmp(rc->m_pszClassName, className) == 0) return true;
  return false;
}

S3DMeshEditor* EditorItem::CopyOwnEditor() {
  auto* copy = new S3DMeshEditor;
  if (!copy) return nullptr;
  copy->CopyFrom(static_cast<const S3DMeshEditor&>(m_editorObject));
  ++m_lastCopies;
  return copy;
}

uint32_t EditorItem::FindChainStart() {
  for (uint32_t i = GetControllerCount(); i-- > 0;) {
    Controller* c = GetController(i);
    if (c && c->IsControllerEnabled() && IsKindOfNamed(c, kBakedClassName)) return i;
  }
  return 0;
}

void EditorItem::UpdateMesh(S3DScene* scene) {
  if ((m_freezeMesh && m_frozenBuilt) || m_updating) return;
  struct Running {
    uint8_t& flag;
    explicit Running(uint8_t& f) : flag(f) { flag = 1; }
    ~Running() { flag = 0; }
  } running(m_updating);
  m_lastCopies = 0;
  S3DMeshEditor* own = &m_editorObject;
  S3DMeshEditor* work = own;
  S3DMeshEditor* holder = nullptr;
  bool rebuild = m_dynamicOutput || own->IsModified();
  m_dynamicOutput = 0;
  bool refused = false;
  if (RunControllerChain(scene, work, holder, &refused)) rebuild = true;
  if (refused) {
    // The last complete buffers stay; the change stays marked, so the
    // update is tried again once the chain or the mesh changes.
    ++m_refusedUpdates;
    m_dynamicOutput = 1;
    if (!m_refusalReported) {
      m_refusalReported = 1;
      if (S3DSceneComposer* composer = GetComposer()) {
        MSystem::SString line;
        line.Format(kPastBudgetMessage, ItemCommonSerializer::GetName() ? ItemCommonSerializer::GetName() : u"",
                    int(MeshBudget::kMaxPoints));
        composer->OutputLog(line.GetString());
      }
    }
    delete holder;
    return;
  }
  m_refusalReported = 0;
  if (m_enableBone) {
    if (work == own && (holder = CopyOwnEditor()) != nullptr) work = holder;
    if (work != own && ApplyBoneDeformation(*work)) {
      m_dynamicOutput = 1;
      rebuild = true;
    }
  }
  if (rebuild) {
    work->Update(Options());
    BuildRenderBuffers(*work);
    // Built from a copy, the own editor's change is taken: its flag is
    // cleared by its own update, or an unchanged item that works on a copy
    // (subdivision ahead, bones without bone layers) rebuilt every frame.
    if (work != own) own->Update(Options());
  }
  delete holder;
}

bool EditorItem::RunControllerChain(S3DScene* scene, S3DMeshEditor*& work, S3DMeshEditor*& holder, bool* refused) {
  S3DMeshEditor* own = &m_editorObject;
  const S3DMeshEditor::BuildOptions& options = Options();
  if (m_divAhead && (options.m_divColumns >= 2 || options.m_divLines >= 2) && !holder &&
      SubdivisionFits(*own, options)) {
    if (auto* subdivided = new S3DMeshEditor) {
      SubdivideKeepingParts(*subdivided, *own, options);
      ++m_lastCopies;
      holder = work = subdivided;
    }
  }
  // The working mesh becomes a copy of the own editor before its first
  // change; false when none can be made (the step is left out).
  auto ensureCopy = [&]() {
    if (work != own) return true;
    holder = CopyOwnEditor();
    if (!holder) return false;
    work = holder;
    return true;
  };
  ProcessPendingControllers();
  ControllerWalk walk(*this);
  S3DVertexBuffer* scratch[kParts] = {};
  bool ran = false;
  const uint32_t start = FindChainStart();
  for (uint32_t i = start; i < GetControllerCount(); ++i) {
    Controller* c = GetController(i);
    if (!c || !c->IsControllerEnabled()) continue;
    if (S3DMeshModifierController* modifier = S3DMeshModifierOf(c)) {
      if (!SceneLimits::WithinCap(modifier->CountOutputPoints(*work, own), MeshBudget::kMaxPoints)) {
        if (refused) *refused = true;
        break;
      }
      if (ensureCopy()) {
        // A modifier hands back the editor it was given; a null or the own
        // editor handed back keeps the working copy.
        S3DMeshEditor* result = modifier->ApplyToMesh(work, own);
        if (result && result != own) work = result;
      }
      m_dynamicOutput = 1;
      ran = true;
    }
    if (S3DMeshInterfaceOf(c)) {
      bool made = true;
      for (uint32_t b = 0; b < kParts && made; ++b)
        if (!scratch[b]) made = (scratch[b] = new S3DVertexBuffer) != nullptr;
      if (made && ensureCopy()) AppendGeneratedMesh(*work, c, scene, scratch);
      m_dynamicOutput = 1;
      ran = true;
    }
  }
  for (S3DVertexBuffer* b : scratch) delete b;
  return ran;
}

void EditorItem::AppendGeneratedMesh(S3DMeshEditor& work, Controller* generator, S3DScene* scene,
                                     S3DVertexBuffer* const buffers[kParts]) {
  S3DMeshInterface* mesh = S3DMeshInterfaceOf(generator);
  if (!mesh) return;
  S3DVertexBufferInterface* list[kParts];
  for (uint32_t i = 0; i < kParts; ++i) {
    buffers[i]->AttachDefaultMaterial(m_materials[i]);
    buffers[i]->ClearBuffer();
    list[i] = buffers[i];
  }
  mesh->GenerateMesh(scene, static_cast<S3DSceneComposer::ItemSerializer*>(this), list, kParts);
  for (uint32_t i = 0; i < kParts; ++i) {
    if (buffers[i]->GetMeshCount() == 0) continue;
    Patch* patch = work.CreatePatch();  // bound to the seams, zero weights for every layer
    if (!patch) continue;
    patch->LoadVertexBuffer(buffers[i]);
    patch->SetLayer(static_cast<int32_t>(i));
    work.InsertPatchAt(work.GetPatchCount(), patch);
  }
  work.SetModified();
}

void EditorItem::BuildRenderBuffers(S3DMeshEditor& work) {
  S3DVertexBufferInterface* buffers[kParts];
  for (uint32_t i = 0; i < kParts; ++i) {
    m_vertexBuffers[i].AttachDefaultMaterial(m_materials[i] ? m_materials[i] : &g_defaultMaterials[0]);
    m_vertexBuffers[i].ClearBuffer();
    buffers[i] = &m_vertexBuffers[i];
    m_partHasContent[i] = 0;
  }
  const S3DMeshEditor::BuildOptions& options = Options();
  S3DMeshEditor* subdivided = nullptr;
  if (!m_divAhead && (options.m_divColumns >= 2 || options.m_divLines >= 2) && SubdivisionFits(work, options)) {
    subdivided = new S3DMeshEditor;
    if (subdivided) SubdivideKeepingParts(*subdivided, work, options);
  }
  (subdivided ? *subdivided : work).BuildMeshBuffers(buffers, m_materials, m_partHasContent, nullptr, options, 0);
  delete subdivided;
  if (m_freezeMesh)
    for (S3DVertexBuffer& vb : m_vertexBuffers)
      if (vb.GetMeshCount() > 1) vb.MergeMeshes();  // a failed merge leaves the part as it was
  m_frozenBuilt = 1;
  ++m_buildCount;
  if (m_enableCollider || m_enableColliderAll)
    BuildCollision(work);
  else
    m_colliderDirty = 1;
}

void EditorItem::BuildCollision(S3DMeshEditor& editor) {
  S3DVertexBufferInterface* meshes[kParts];
  const uint32_t layers =
      S3DMeshItemShared::SceneClasses(GetLayerMask(), S3DScene::Item::GetDrawLayer(), kLayerClassBits);
  for (uint32_t i = 0; i < kParts; ++i) {
    S3DCollision& c = m_collisions[i];
    c.AttachDefaultMaterial(m_materials[i]);
    c.ClearBuffer();
    c.AttachMeshUserData(static_cast<S3DScene::Item*>(this));
    c.SetSceneClassesMask(layers);
    c.SetUserClassesMask(m_colliderClasses);
    c.BeginBatchBuild();
    meshes[i] = &c;
    m_partHasCollision[i] = 0;
  }
  const uint32_t mode = m_enableColliderAll ? 1 : 2;
  const uint32_t columns = UseFactor(m_colDivHorz), lines = UseFactor(m_colDivVert);
  S3DMeshEditor::BuildOptions options = Options();
  options.m_divColumns = columns;
  options.m_divLines = lines;
  if (m_divAhead || (columns < 2 && lines < 2) || !SubdivisionFits(editor, options)) {
    editor.BuildMeshBuffers(meshes, m_materials, m_partHasCollision, nullptr, Options(), mode);
  } else {
    if (auto* subdivided = new S3DMeshEditor) {
      SubdivideKeepingParts(*subdivided, editor, options);
      subdivided->BuildMeshBuffers(meshes, m_materials, m_partHasCollision, nullptr, options, mode);
      delete subdivided;
    }
  }
  for (S3DCollision& c : m_collisions) c.EndBatchBuild();
  m_colliderDirty = 0;
}

bool EditorItem::ApplyBoneDeformation(S3DMeshEditor& work) {
  S3DMatrix m;
  S3DVector p;
  S3DScene::Item::GetGlobalTransform(m, p);
  S3DMatrix q;
  q.SetInverse(m);
  S3DSceneComposer::Composition* composition = nullptr;
  bool fetched = false;
  MSystem::SArray<Bone> bones;
  for (uint32_t layer = 0; layer < work.GetWeightLayerCount(); ++layer) {
    const S3DMeshEditor::WeightLayerInfo* info = work.GetWeightLayerInfo(layer);
    if (!info || !(info->m_flags & S3DMeshEditor::WEIGHT_LAYER_BONE)) continue;
    if (!fetched) {
      composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition());
      fetched = true;
      if (!composition) return false;
    }
    S3DScene::Space* space = composition->FindSpace(work.GetWeightLayerName(layer));
    if (!space) continue;  // a bone that does not resolve takes no part
    S3DMatrix bm;
    S3DVector bt;
    space->GetGlobalTransform(bm, bt);
    Bone bone{};
    bone.layer = layer;
    const S3DVector d{bt.x - p.x, bt.y - p.y, bt.z - p.z};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c)
        bone.c[r][c] = static_cast<float>(q.m[r][0] * bm.m[0][c] + q.m[r][1] * bm.m[1][c] + q.m[r][2] * bm.m[2][c]);
      bone.t[r] = static_cast<float>(q.m[r][0] * d.x + q.m[r][1] * d.y + q.m[r][2] * d.z);
    }
    // The bind matrix: rows of four, the linear part inverted, the
    // translation its fourth column.
    S3DMatrix bind, inverse;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) bind.m[r][c] = info->m_matBind[4 * r + c];
      bone.b[r] = info->m_matBind[4 * r + 3];
    }
    inverse.SetInverse(bind);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) bone.a[r][c] = static_cast<float>(inverse.m[r][c]);
    bones.Add(bone);
  }
  if (bones.GetLength() == 0) return false;
  BlendScratch scratch;
  for (uint32_t pi = 0; pi < work.GetPatchCount(); ++pi)
    if (Patch* patch = work.GetPatchAt(pi)) BlendPatch(*patch, bones.GetData(), bones.GetLength(), scratch);
  work.SetModified();
  return true;
}

void EditorItem::ResolveMaterials() {
  // An empty name draws with the default material; one that resolves to
  // nothing leaves its part undrawn (null).
  S3DMeshItemShared::FindMaterials(*this, m_materialNames, kParts, &g_defaultMaterials[0], m_materials);
  MarkForRebuild();
}

void EditorItem::ResolveBoneSpace() {
  if (m_boneRef.IsEmpty()) {
    m_boneSpace = nullptr;  // released under the global reference lock (the reference's own)
    return;
  }
  auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition());
  if (composition) m_boneSpace = composition->FindSpace(m_boneRef.GetString());
}

}  // namespace MirelGL
