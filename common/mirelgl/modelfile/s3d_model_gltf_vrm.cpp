// S3DModelGLTFImporter: the VRM 0.x extension. Blend shape groups become
// poses of the pose library (one morph entry per model mesh, the base
// shape "" last), spring bone groups give their bones and everything below
// them a physics material, collider groups become sphere markers that
// follow their bone.
//
// Every index from the file (a bind's mesh, a group's bones and node) is
// checked against its table before use; what it does not name is skipped.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/model/s3d_bone_physics.h"
#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_marker.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/modelfile/s3d_gltf_document.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"
#include "zsl/zsl_scoped_locks.h"

namespace MirelGL {

namespace {

// What a pose, morph entry or marker, and one bound name, count against
// the document's decoding budget.
constexpr uint64_t kRecordCost = 4096;
constexpr uint64_t kBindCost = 64;

constexpr const char16_t* kNoNameMessage = u"VRM ブレンドシェイプ名がありません";
constexpr const char16_t* kBadBindsMessage = u"VRM ブレンドシェイプのバインド指定が不正です";

const tinygltf::Value& Member(const tinygltf::Value& object, const char* key) {
  static const tinygltf::Value none;
  return object.IsObject() ? object.Get(key) : none;
}

MSystem::SString TextOf(const tinygltf::Value& value) {
  const std::string& text = value.Get<std::string>();
  return S3DModelGLTFImporter::WideFromUTF8(text.data(), text.size());
}

// The member as a float when it is a number finite as a float, else 0.
float FloatMember(const tinygltf::Value& object, const char* key) {
  const float value = static_cast<float>(S3DModelGLTFImporter::GetNumberMember(object, key, 0.0));
  return std::isfinite(value) ? value : 0.0f;
}

}  // namespace

double S3DModelGLTFImporter::GetNumberMember(const tinygltf::Value& object, const char* key, double fallback) {
  const tinygltf::Value& value = Member(object, key);
  if (!value.IsNumber()) return fallback;
  const double number = value.GetNumberAsDouble();
  return std::isfinite(number) ? number : fallback;
}

int32_t S3DModelGLTFImporter::ImportVRM() {
  if (!m_pModel || !m_pDocument) return 0;
  const tinygltf::ExtensionMap& extensions = m_pDocument->model.extensions;
  auto found = extensions.find("VRM");
  if (found == extensions.end()) found = extensions.find("vrm");
  if (found == extensions.end()) return 0;
  const tinygltf::Value& extension = found->second;
  if (!extension.IsObject()) return 3;
  ImportBlendShapes(extension);
  const tinygltf::Value& secondary = Member(extension, "secondaryAnimation");
  if (!secondary.IsObject()) return 0;
  if (Member(secondary, "boneGroups").IsArray()) ImportSpringBones(Member(secondary, "boneGroups"));
  if (Member(secondary, "colliderGroups").IsArray()) ImportColliders(Member(secondary, "colliderGroups"));
  return 0;
}

int32_t S3DModelGLTFImporter::ImportBlendShapes(const tinygltf::Value& extension) {
  const tinygltf::Value& master = Member(extension, "blendShapeMaster");
  const tinygltf::Value& groups = Member(master, "blendShapeGroups");
  if (!master.IsObject() || !groups.IsArray() || !m_pModel) return 3;
  S3DModelPoseLibrary& library = TableModel()->GetPoseLibrary();
  int32_t result = 0;
  uint32_t made = 0;
  for (size_t i = 0; i < groups.ArrayLen() && i < INT32_MAX; ++i) {
    const tinygltf::Value& group = groups.Get(static_cast<int>(i));
    if (!group.IsObject()) continue;
    if (made >= maxVRMItems) {
      result = 3;
      break;
    }
    MSystem::SString name;
    if (Member(group, "presetName").IsString()) {
      name = TextOf(Member(group, "presetName"));
    } else if (Member(group, "name").IsString()) {
      name = TextOf(Member(group, "name"));
    } else {
      OnImportError(kNoNameMessage);
      result = 3;
      continue;
    }
    MSystem::SString base(u"vrm.blendshape.");
    base += name;
    const MSystem::SString poseName = m_pDocument->UniqueName(
        S3DGLTFDocument::namePose, base, 9999,
        [&library](const char16_t* n) { return library.GetPoseAs(n, false) != nullptr; });
    // Every number taken: the group is dropped rather than stored under a
    // name in use.
    if (library.GetPoseAs(poseName.GetString(), false)) {
      result = 3;
      continue;
    }
    if (!m_pDocument->Charge(kRecordCost)) {
      result = 3;
      break;
    }
    auto* pose = new S3DModelPose;
    if (library.AddPoseAs(poseName.GetString(), pose) < 0) {
      result = 3;
      continue;
    }
    ++made;
    const tinygltf::Value& binds = Member(group, "binds");
    if (binds.IsArray()) {
      ImportBlendShapeBinds(pose, binds);
    } else {
      OnImportError(kBadBindsMessage);
      result = 3;
    }
    // The base shape takes what the binds leave of 1.
    ZSLLockHold<S3DModelPose> poseLock(pose);
    for (uint32_t e = 0; e < pose->GetMorphTargetCount(); ++e) {
      MorphTarget* entry = pose->GetMorphTargetAt(e);
      if (!entry) continue;
      double sum = 0.0;
      for (uint32_t w = 0; w < entry->weights.GetLength(); ++w) sum += entry->weights[w];
      entry->target_names.Add(new MSystem::SString(u""));
      // Bound weights too large together leave no finite base: none.
      const float base = static_cast<float>(1.0 - sum);
      entry->weights.Add(std::isfinite(base) ? base : 0.0f);
    }
  }
  return result;
}

int32_t S3DModelGLTFImporter::ImportBlendShapeBinds(S3DModelPose* pose, const tinygltf::Value& binds) {
  if (!pose || !binds.IsArray() || !m_pModel) return 0;
  for (size_t i = 0; i < binds.ArrayLen() && i < INT32_MAX; ++i) {
    const tinygltf::Value& bind = binds.Get(static_cast<int>(i));
    if (!bind.IsObject() || !Member(bind, "mesh").IsInt() || !Member(bind, "index").IsInt()) continue;
    const int mesh = Member(bind, "mesh").GetNumberAsInt();
    const int index = Member(bind, "index").GetNumberAsInt();
    NodeRecord* owner = mesh >= 0 ? GetMeshOwner(static_cast<uint32_t>(mesh)) : nullptr;
    if (!owner || index < 0 || owner->firstMesh < 0) continue;
    // A weight beyond the float range is as unreadable as a missing one.
    float weight = static_cast<float>(GetNumberMember(bind, "weight", 0.0) / 100.0);
    if (!std::isfinite(weight)) weight = 0.0f;
    for (int32_t j = 0; j < owner->meshCount; ++j) {
      const S3DModelBuffer::PrimitiveRecord* record = m_pModel->GetPrimitiveRecord(owner->firstMesh + j);
      const MSystem::SString* meshName = owner->meshNames.GetAt(static_cast<uint32_t>(j));
      // Each bind on each mesh is counted, bound or not, so binds on meshes
      // of many primitives stay bounded.
      if (!m_pDocument->Charge(kBindCost)) return 0;
      // The bind's index counts the file's targets, of which some may not
      // have been kept.
      const int32_t kept = KeptMorphTarget(static_cast<uint32_t>(owner->firstMesh + j), static_cast<uint32_t>(index));
      if (!record || !meshName || kept < 0 || static_cast<uint32_t>(kept) >= record->morphTargetNames.GetLength()) continue;
      const MSystem::SString* target = record->morphTargetNames.GetAt(static_cast<uint32_t>(kept));
      MorphTarget* entry = pose->GetMorphTargetAs(meshName->GetString());
      if (!entry && !m_pDocument->Charge(kRecordCost)) return 0;
      if (!entry) entry = pose->SetMorphTargetAs(meshName->GetString(), new MorphTarget);
      if (!entry) continue;
      entry->target_names.Add(new MSystem::SString(target ? *target : MSystem::SString()));
      entry->weights.Add(weight);
    }
  }
  return 0;
}

int32_t S3DModelGLTFImporter::ImportSpringBones(const tinygltf::Value& boneGroups) {
  if (!boneGroups.IsArray()) return 0;
  // A later group's material replaces an earlier one's on the bones both
  // reach, so the groups are applied last to first and a bone already given
  // its material is passed over with its subtree (which a whole-subtree
  // assignment has covered too): every bone is visited once, however often
  // the groups name it.
  MSystem::SArray<uint8_t> done;
  if (!done.TryReserve(m_nodeRecords.GetLength())) return 0;
  done.SetLength(m_nodeRecords.GetLength());
  for (uint32_t k = 0; k < done.GetLength(); ++k) done[k] = 0;
  MSystem::SArray<S3DModelBoneSpace*> stack;
  for (size_t i = std::min<size_t>(boneGroups.ArrayLen(), INT32_MAX); i-- > 0;) {
    const tinygltf::Value& group = boneGroups.Get(static_cast<int>(i));
    if (!group.IsObject()) continue;
    const double s = GetNumberMember(group, "stiffiness", 0.5);
    const double r = GetNumberMember(group, "hitRadius", 0.0);
    S3DBonePhysicsParameters material;
    material.attenuation = 0.995;
    material.shrinkable = s;
    material.elasticity = s;
    material.min_stretch = 0.95;
    material.max_stretch = 1.05;
    material.hardness = s * s;
    material.effect = 0.5;
    material.limited_angle = 120.0;
    material.collision_radius = r;
    material.frictional_resistance = 0.001;
    material.ex_flags1 = S3DBonePhysicsParameters::exFlagClassMask;
    material.ex_flags2 = 0;
    const tinygltf::Value& colliders = Member(group, "colliderGroups");
    for (size_t c = 0; c < colliders.ArrayLen() && c < INT32_MAX; ++c) {
      const tinygltf::Value& value = colliders.Get(static_cast<int>(c));
      if (!value.IsInt()) continue;
      const int bit = value.GetNumberAsInt();
      if (bit >= 0 && bit <= 15) material.ex_flags1 |= uint32_t{1} << bit;
    }
    const tinygltf::Value& bones = Member(group, "bones");
    for (size_t b = 0; b < bones.ArrayLen() && b < INT32_MAX; ++b) {
      const tinygltf::Value& value = bones.Get(static_cast<int>(b));
      if (!value.IsInt() || value.GetNumberAsInt() < 0) continue;
      const NodeRecord* record = GetNodeRecord(static_cast<uint32_t>(value.GetNumberAsInt()));
      if (!record || !record->bone) continue;
      // The bone and its whole subtree, without recursion (trees may be
      // deep).
      stack.SetLength(0);
      stack.Add(record->bone);
      while (stack.GetLength()) {
        S3DModelBoneSpace* bone = stack[stack.GetLength() - 1];
        stack.SetLength(stack.GetLength() - 1);
        const NodeRecord* own = FindNodeRecordOfBone(bone);
        if (own && own->nodeIndex >= 0 && static_cast<uint32_t>(own->nodeIndex) < done.GetLength()) {
          if (done[static_cast<uint32_t>(own->nodeIndex)]) continue;
          done[static_cast<uint32_t>(own->nodeIndex)] = 1;
        }
        bone->SetBoneFlags(bone->GetBoneFlags() | S3DModelBoneSpace::flagPhysics);
        bone->SetPhysicsParameters(material);
        for (uint32_t k = 0; k < bone->GetSpaceCount(); ++k)
          if (S3DModelBoneSpace* child = S3DModelBoneSpace::AsBone(bone->GetSpace(k))) stack.Add(child);
      }
    }
  }
  stack.FreeStorage();
  done.FreeStorage();
  return 0;
}

int32_t S3DModelGLTFImporter::ImportColliders(const tinygltf::Value& colliderGroups) {
  if (!colliderGroups.IsArray() || !m_pModel) return 0;
  uint32_t counter = 0;
  for (size_t i = 0; i < colliderGroups.ArrayLen() && i < INT32_MAX; ++i) {
    const tinygltf::Value& group = colliderGroups.Get(static_cast<int>(i));
    if (!group.IsObject()) continue;
    MSystem::SString boneName;
    const tinygltf::Value& node = Member(group, "node");
    if (node.IsInt() && node.GetNumberAsInt() >= 0) {
      const NodeRecord* record = GetNodeRecord(static_cast<uint32_t>(node.GetNumberAsInt()));
      if (record && record->bone) boneName.SetString(record->bone->GetBoneName());
    }
    const tinygltf::Value& colliders = Member(group, "colliders");
    for (size_t c = 0; c < colliders.ArrayLen() && c < INT32_MAX; ++c) {
      const tinygltf::Value& collider = colliders.Get(static_cast<int>(c));
      const tinygltf::Value& offset = Member(collider, "offset");
      if (!collider.IsObject() || !offset.IsObject()) continue;
      if (counter >= maxVRMItems) return 0;
      // Each marker (with its element) counts against the decoding budget,
      // so a small file cannot make unbounded tables.
      if (!m_pDocument->Charge(kRecordCost)) break;
      auto* marker = new S3DModelData::MarkerInfo;
      marker->type = 1;
      marker->shape = 0;
      marker->collider_index = static_cast<int32_t>(i);
      marker->x = FloatMember(offset, "x");
      marker->y = -FloatMember(offset, "y");
      marker->z = -FloatMember(offset, "z");
      marker->radius = FloatMember(collider, "radius");
      marker->ref_bone = boneName;
      marker->WriteXML();
      MSystem::SString name(u"vrm.bone_collider");
      name += MSystem::SString(static_cast<int32_t>(counter), 0, 10);
      ++counter;
      m_pModel->AddMarkerAs(name.GetString(), marker);
    }
  }
  return 0;
}

}  // namespace MirelGL
