// The bone space item's edit commands (s3d_bone_space.h): reset the bone
// matrices, mirror left and right, apply the referenced material, copy the
// physics record to the child bones, register a pose and restore one.
//
// Every walk over the bone tree stops kMaxDepth levels down, so a hostile
// document nesting bones without end cannot exhaust the stack.
#include <algorithm>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_edit_host.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"

namespace MirelGL {

using Bone = S3DBoneSerializer;
using Composition = S3DSceneComposer::Composition;
using EditHost = S3DSceneComposer::EditHost;
using CommonSerializer = S3DSceneComposer::CommonSerializer;

namespace {

// Carries out a bone's edit commands by walking down the bone tree from the bone that was asked.
// Most entry points find the composition and its edit host, open one edit with BeginEdit and then
// recurse, so the changes made through the host belong to that edit. Reset, mirror and apply also
// work without a host by changing properties directly, whereas registering and restoring a pose
// stop early. Poses connect to bones by item name, which is why unnamed bones are passed over
// there while their children are still visited.
constexpr int kMaxDepth = 1024;

const char16_t kCaptionReset[] = u"ボーン行列リセット";
const char16_t kCaptionReverse[] = u"ボーン左右反転";
const char16_t kCaptionApply[] = u"ボーン物理演算パラメータ反映";
const char16_t kCaptionCopy[] = u"子ボーンへ物理マテリアル複製";
const char16_t kCaptionRestore[] = u"ポーズ展開";
const char16_t kCaptionError[] = u"エラー";
const char16_t kCaptionConfirm[] = u"確認";
const char16_t kNoLibrary[] = u"保存先のポーズライブラリ「%s」がありません。";
const char16_t kNoPoseName[] = u"保存先のポーズ名が指定されていません";
const char16_t kOverwrite[] = u"保存先のポーズ「%s」は既に存在しています。\n上書きしますか？";
const char16_t kNoPose[] = u"展開元のポーズ「%s」が見つかりません。";

// The message with its "%s" replaced by the name.
std::u16string WithName(const char16_t* format, const MSystem::SString& name) {
  std::u16string text(format);
  // Replaced by hand instead of through a printf call, so a percent sign in the name stays plain
  // text. Only the first "%s" is filled, and a null name counts as empty.
  const size_t at = text.find(u"%s");
  const char16_t* n = name.GetString() ? name.GetString() : u"";
  if (at != std::u16string::npos) text.replace(at, 2, n);
  return text;
}

// M R M, M p for the mirror M = diag(-1, 1, 1).
S3DMatrix Mirrored(const S3DMatrix& r) {
  S3DMatrix m = r;
  // Only entries with exactly one index 0 change sign; m[0][0] would be flipped twice and stays. A
  // turn of 30 degrees about z has m[0][1] = -0.5 and m[1][0] = 0.5; both flip, giving -30
  // degrees. The result is still a proper rotation, not a reflection.
  m.m[0][1] = -m.m[0][1], m.m[0][2] = -m.m[0][2];
  m.m[1][0] = -m.m[1][0], m.m[2][0] = -m.m[2][0];
  return m;
}
S3DVector Mirrored(const S3DVector& v) { return {-v.x, v.y, v.z}; }

bool Unnamed(S3DSceneComposer::ItemSerializer& item) {
  const char16_t* name = item.GetName();
  return !name || !*name;
}

// The property changes of the commands: through the host as one edit
// step's changes, else directly.
struct Writer {
  // May be null, in which case each write goes straight to the item and composition is not used.
  EditHost* host;
  Composition* composition;
  void Matrix(CommonSerializer& item, uint32_t index, const S3DMatrix& value) const {
    if (host)
      host->SetMatrixProperty(composition, &item, index, value);
    else
      item.SetMatrix(index, value);
  }
  void Vector(CommonSerializer& item, uint32_t index, const S3DVector& value) const {
    if (host)
      host->SetVectorProperty(composition, &item, index, value);
    else
      item.SetVector(index, value);
  }
  void Scalar(CommonSerializer& item, uint32_t index, double value) const {
    if (host)
      host->SetScalarProperty(composition, &item, index, value);
    else
      item.SetScalar(index, value);
  }
};

// Every point of a mesh-editor item's patches mirrored by x -> -x and the
// line order of each patch reversed so the faces keep their outward side;
// the edits go through the item's bridge to the editors linked with it.
void MirrorMeshEditorItem(S3DMeshEditorSerializer& item) {
  S3DMeshEditorObject& object = item.GetEditorObject();
  std::vector<S3DMeshEditor::Patch*> patches;
  for (uint32_t i = 0; i < object.GetPatchCount(); ++i)
    if (S3DMeshEditor::Patch* p = object.GetPatchAt(i)) patches.push_back(p);
  // Sorting by address brings equal pointers together so that unique can drop them. A patch listed
  // twice would have its lines swapped twice and end up in the old order.
  std::sort(patches.begin(), patches.end());
  patches.erase(std::unique(patches.begin(), patches.end()), patches.end());
  // The object's point selection is the input of MoveSelectPoints, so it is emptied and refilled
  // with every point of every patch. The previous selection is not restored afterwards.
  object.m_selPoints.SetLength(0);
  for (S3DMeshEditor::Patch* p : patches)
    for (uint32_t k = 0; k < p->GetPointCount(); ++k) object.m_selPoints.Add(S3DMeshEditor::SelectPoint(p, k, 1.0f));
  object.m_selPoints.Sort();
  object.UpdateSelectByPoints();
  S3DMeshEditorBridge& bridge = item;
  // The matrix is diag(-1, 1, 1) with no shift, so points are mirrored across the plane x = 0 of
  // the item's own space.
  object.MoveSelectPoints(S3DFloatMatrix(-1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f),
                          S3DFloatVector{0.0f, 0.0f, 0.0f}, &bridge);
  for (S3DMeshEditor::Patch* p : patches) {
    const uint32_t n = p->GetLines();
    for (uint32_t a = 0, b = n ? n - 1 : 0; n >= 2 && a < b; ++a, --b) bridge.SwapLine(p, a, b);
  }
}

}  // namespace

// Calls f for the direct sub-items that are bones, in index order; deeper levels are reached by f
// itself recursing. The template is defined in this source file, so its callers have to be here
// too.
template <class F>
void Bone::ForEachChildBone(F f) {
  for (uint32_t i = 0; i < GetSubItemCount(); ++i)
    if (Bone* child = FromObject(GetSubItem(i))) f(*child);
}

// ---------------------------------------------------------------- 55

void Bone::ResetRecursive(EditHost* host, Composition* c, int depth) {
  // The root is depth 0 and the test is "greater than", so a bone at depth 1024 is still handled
  // and one at 1025 is not.
  if (depth > kMaxDepth) return;
  const Writer w{host, c};
  // Property 1 is the matrix and 2 the zoom. Property 0, the position, is not written, so the
  // bones keep their places relative to their parents.
  w.Matrix(*this, 1, S3DMatrix());
  w.Vector(*this, 2, S3DVector{1.0, 1.0, 1.0});
  ForEachChildBone([&](Bone& child) { child.ResetRecursive(host, c, depth + 1); });
}

void Bone::ResetMatrix() {
  Composition* c = GetOwningComposition();
  EditHost* host = c ? c->GetEditHost() : nullptr;
  // Has to come before the first write, so that the changes to the whole subtree fall into this
  // one edit.
  if (host) host->BeginEdit(c, this, kCaptionReset);
  ResetRecursive(host, c, 0);
}

// ---------------------------------------------------------------- 56

void Bone::ReverseRecursive(EditHost* host, Composition* c, int depth) {
  if (depth > kMaxDepth) return;
  const Writer w{host, c};
  S3DMatrix r;
  S3DVector p, h, b;
  // Matrix and position are read before anything is written, so each mirrored value comes from the
  // old state.
  GetMatrix(r, 1);
  GetVector(p, 0);
  // Mirroring each local transform mirrors the whole chain, because (M A M)(M B M) = M A B M when
  // M is its own inverse. This holds only if every level is treated, hence the walk over all child
  // bones.
  w.Matrix(*this, 1, Mirrored(r));
  w.Vector(*this, 0, Mirrored(p));
  w.Vector(*this, propHandle, Mirrored(m_handle));
  w.Vector(*this, propBendDir, Mirrored(m_bendDir));
  ForEachChildBone([&](Bone& child) { child.ReverseRecursive(host, c, depth + 1); });
  for (uint32_t i = 0; i < GetSubItemCount(); ++i) {
    S3DSceneComposer::ItemSerializer* sub = GetSubItem(i);
    // Child bones were mirrored by the recursion above; doing it again here would turn them back.
    if (!sub || FromObject(sub)) continue;
    auto* item = dynamic_cast<CommonSerializer*>(sub);
    if (!item) continue;
    S3DMatrix ir;
    S3DVector ip;
    item->GetMatrix(ir, 1);
    item->GetVector(ip, 0);
    w.Matrix(*item, 1, Mirrored(ir));
    w.Vector(*item, 0, Mirrored(ip));
    // The item's matrix remains a proper rotation, so it cannot flip the shape by itself. The
    // points need x -> -x as well: (M R M)(M p) = M (R p).
    if (S3DMeshEditorSerializer* mesh = S3DMeshEditorSerializer::FromObject(item)) MirrorMeshEditorItem(*mesh);
  }
}

void Bone::ReverseBone() {
  Composition* c = GetOwningComposition();
  EditHost* host = c ? c->GetEditHost() : nullptr;
  if (host) host->BeginEdit(c, this, kCaptionReverse);
  ReverseRecursive(host, c, 0);
}

// ---------------------------------------------------------------- 57

void Bone::ApplyMaterialTo(EditHost* host, Composition* c, int depth) {
  if (depth > kMaxDepth) return;
  // Each bone takes the values of its own material, not those of the bone the command started
  // from. A bone without a linked item, including one that names a preset, keeps its record, and
  // the walk goes on below it.
  if (S3DBonePhysMaterialSerializer* m = GetResolvedMaterial()) {
    const S3DBonePhysicsParameters& from = m->GetParameters();
    if (host) {
      // Written one property at a time so that the host sees each change. The mask follows
      // separately because it is an integer property.
      for (uint32_t i = 0; i < bonephys::kRealCount; ++i)
        host->SetScalarProperty(c, this, propFirstPhysics + i, from.*bonephys::kReals[i]);
      host->SetIntegerProperty(c, this, propPhysicsMask, bonephys::MaskOf(from));
    } else {
      bonephys::CopyValues(m_physics, from);
    }
  }
  ForEachChildBone([&](Bone& child) { child.ApplyMaterialTo(host, c, depth + 1); });
}

void Bone::ApplyReferencedMaterial() {
  Composition* c = GetOwningComposition();
  EditHost* host = c ? c->GetEditHost() : nullptr;
  if (host) host->BeginEdit(c, this, kCaptionApply);
  ApplyMaterialTo(host, c, 0);
}

// ---------------------------------------------------------------- 58

void Bone::CopyPhysicsInto(Bone& child, int depth) {
  if (depth > kMaxDepth) return;
  bonephys::CopyValues(child.m_physics, m_physics);
  // Set on the member directly, not through SetString, which would load the referenced material's
  // values over the record just copied.
  child.m_materialRef.SetString(m_materialRef.GetString() ? m_materialRef.GetString() : u"");
  // Links the child to the material named by the new text. False keeps the copied values, which
  // may differ from the material's.
  child.ResolveMaterial(false);
  // The recursion is called on this bone, so it remains the source for all levels; the children do
  // not pass on values of their own.
  child.ForEachChildBone([&](Bone& grandchild) { CopyPhysicsInto(grandchild, depth + 1); });
}

void Bone::CopyPhysicsToChildren() {
  Composition* c = GetOwningComposition();
  EditHost* host = c ? c->GetEditHost() : nullptr;
  if (host) host->BeginEdit(c, this, kCaptionCopy);
  ForEachChildBone([&](Bone& child) { CopyPhysicsInto(child, 1); });
}

// ---------------------------------------------------------------- 59

void Bone::CaptureInto(S3DModelPose& pose, Composition& c, int depth) {
  if (depth > kMaxDepth) return;
  // A physics bone at such a low weight follows its spring, so its pose rotation says nothing
  // worth keeping. Skipping concerns this bone's joint only.
  const bool skipped = (m_enablePhysics && m_poseWeight <= kCapturePoseWeight) || Unnamed(*this);
  const char16_t* name = skipped ? nullptr : c.GetItemName(this);
  if (name && *name) {
    JointPose* joint = pose.GetJointPoseAs(name);
    if (!joint) {
      joint = new JointPose;
      if (joint) {
        // The handle is stored as the offset only when the joint is new; an existing joint keeps
        // its offset and has the three values below replaced.
        joint->offset = m_handle;
        // The pointer returned by the pose replaces the local one and may be null, which is why
        // joint is tested again before it is filled.
        joint = pose.SetJointPoseAs(name, joint);
      }
    }
    if (joint) {
      // Takes the bone's set rotation, not the matrix on display, so the spring's swing does not
      // enter the pose. The zoom is kept apart as the scale.
      joint->rotation.SetMatrix(m_rotation);
      joint->scale = m_zoom;
      joint->phys_blend = m_poseWeight;
    }
  }
  ForEachChildBone([&](Bone& child) { child.CaptureInto(pose, c, depth + 1); });
}

void Bone::RegisterPose() {
  Composition* c = GetOwningComposition();
  EditHost* host = c ? c->GetEditHost() : nullptr;
  S3DSceneComposer* composer = c ? c->GetComposer() : nullptr;
  if (!c || !host || !composer) return;
  // An empty library name is treated like one that is not found and leads to the same message.
  S3DModelPoseLibrary* library =
      m_poseLibrary.IsEmpty() ? nullptr : composer->GetAssets().GetPoseLibrary(m_poseLibrary.GetString());
  if (!library) {
    host->ShowMessage(WithName(kNoLibrary, m_poseLibrary).c_str(), kCaptionError, EditHost::kNotice);
    return;
  }
  if (m_poseName.IsEmpty()) {
    host->ShowMessage(kNoPoseName, kCaptionError, EditHost::kNotice);
    return;
  }
  // The names the question is about; the host may change anything while it
  // asks (remove or replace the library, delete this bone, edit the texts),
  // so after the answer everything is looked up again by these names.
  const MSystem::SString libraryName(m_poseLibrary), poseName(m_poseName);
  if (library->GetPoseAs(poseName.GetString(), false)) {
    // Lets the code notice after the question that this bone has been deleted. No member may be
    // touched until self.Get() has been tested.
    MSystem::SSmartReference<S3DScene::Space> self(static_cast<S3DScene::Space*>(this));
    if (host->ShowMessage(WithName(kOverwrite, poseName).c_str(), kCaptionConfirm, EditHost::kQuestion) !=
        EditHost::kConfirmed)
      return;
    if (!self.Get()) return;
    c = GetOwningComposition();
    host = c ? c->GetEditHost() : nullptr;
    composer = c ? c->GetComposer() : nullptr;
    if (!c || !host || !composer) return;
    library = composer->GetAssets().GetPoseLibrary(libraryName.GetString());
    if (!library) return;
  }
  // Looked up again even after the overwrite question, since the pose may have gone in the
  // meantime. An existing pose is filled in place and not emptied, so joints that match no
  // captured bone stay in it.
  S3DModelPose* pose = library->GetPoseAs(poseName.GetString(), false);
  if (!pose) {
    pose = new S3DModelPose;
    if (!pose || library->AddPoseAs(poseName.GetString(), pose) < 0) return;
  }
  CaptureInto(*pose, *c, 0);
  S3DSceneComposer::ResourceContainer* entry = composer->GetAssets().FindResource(libraryName.GetString());
  host->NotifyResourceModified(entry);
  host->NotifyResourceUpdated(entry);
}

// ---------------------------------------------------------------- 60

void Bone::RestoreFrom(S3DModelPose& pose, EditHost& host, Composition& c, int depth) {
  if (depth > kMaxDepth) return;
  const char16_t* name = Unnamed(*this) ? nullptr : c.GetItemName(this);
  if (JointPose* joint = name && *name ? pose.GetJointPoseAs(name) : nullptr) {
    const S3DQuaternion& q = joint->rotation;
    const double w = q.q0, x = q.q1, y = q.q2, z = q.q3;
    S3DMatrix r;
    // Builds the matrix from the joint's quaternion, with q0 as the real part. For 90 degrees
    // about z, w = z = 0.7071: m[0][0] = 0, m[0][1] = -1 and m[1][0] = 1. The scale is left out
    // here and written as property 2.
    r.m[0][0] = w * w + x * x - y * y - z * z, r.m[0][1] = 2 * (x * y - w * z), r.m[0][2] = 2 * (x * z + w * y);
    r.m[1][0] = 2 * (x * y + w * z), r.m[1][1] = w * w - x * x + y * y - z * z, r.m[1][2] = 2 * (y * z - w * x);
    r.m[2][0] = 2 * (x * z - w * y), r.m[2][1] = 2 * (y * z + w * x), r.m[2][2] = w * w - x * x - y * y + z * z;
    host.SetMatrixProperty(&c, this, 1, r);
    host.SetVectorProperty(&c, this, 2, joint->scale);
    // The weight decides whether the restored rotation shows: from 0.99999 up the bone uses it,
    // below that the spring's rotation.
    host.SetScalarProperty(&c, this, propPoseWeight, joint->phys_blend);
  }
  ForEachChildBone([&](Bone& child) { child.RestoreFrom(pose, host, c, depth + 1); });
}

void Bone::RestorePose() {
  Composition* c = GetOwningComposition();
  EditHost* host = c ? c->GetEditHost() : nullptr;
  S3DSceneComposer* composer = c ? c->GetComposer() : nullptr;
  if (!c || !host || !composer) return;
  // Searches the composer's store library by pose name alone; the text in m_poseLibrary is not
  // used for restoring.
  S3DModelPose* pose = m_poseName.IsEmpty() ? nullptr
                                            : composer->GetAssets().GetStorePoseLibrary().GetPoseAs(
                                                  m_poseName.GetString(), false);
  if (!pose) {
    host->ShowMessage(WithName(kNoPose, m_poseName).c_str(), kCaptionError, EditHost::kNotice);
    return;
  }
  // Opened only once the pose has been found, so a failed restore starts no edit.
  host->BeginEdit(c, this, kCaptionRestore);
  RestoreFrom(*pose, *host, *c, 0);
}

}  // namespace MirelGL
