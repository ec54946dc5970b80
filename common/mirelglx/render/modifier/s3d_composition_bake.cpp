// The composition bake's run around the meshes: the pose and its timing,
// the bone tree with its joint poses and visibility tracks, the walk over
// spaces and items by class, markers and physics materials (rules in the
// header; the mesh items' conversion is s3d_composition_bake_meshes.cpp).
#include "common/mirelglx/render/modifier/s3d_composition_bake.h"

#include <cmath>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelglx/render/composer/s3d_composer_cap_report.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composition/instancing/s3d_multi_instance_item.h"
#include "common/mirelglx/render/mesh/s3d_bone_phys_material.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/mesh/s3d_indirect_mesh_builder.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "common/mirelglx/render/modifier/s3d_marker_item.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using Baker = S3DCompositionBaker;
using SpaceSerializer = S3DSceneComposer::SpaceSerializer;
using ItemSerializer = S3DSceneComposer::ItemSerializer;
using Sequencer = S3DSceneComposer::Sequencer;

namespace {

// The common properties whose sequences animate a transform, and the
// visibility.
constexpr uint32_t kPosition = 0, kRotation = 1, kZoom = 2, kVisible = 6;
// Space flags that hide a space with its content.
constexpr uint32_t kHiddenSpace = 0x800 | 0x1000;

// One animated transform property is enough; a visibility sequence does not count, because it
// becomes a mesh selector track and not a joint pose.
bool HasTransformSequence(ItemSerializer& object) {
  return object.GetParameter(kPosition) || object.GetParameter(kRotation) || object.GetParameter(kZoom);
}

// These four classes are the ones that get visibility tracks and that make their enclosing spaces
// into bones. PlanTables and BuildBones both ask here, so the two agree on which items they are.
bool IsMeshItem(ItemSerializer& item) {
  return dynamic_cast<S3DMeshEditorSerializer*>(&item) || dynamic_cast<S3DMeshBufferItemSerializer*>(&item) ||
         dynamic_cast<S3DIndirectMeshBuilderSerializer*>(&item) || dynamic_cast<S3DMultiInstanceSerializer*>(&item);
}

// A mesh editor whose bones deform it: its pose comes from its bones, not
// from a transform sequence of its own.
bool IsSkinnedByItsBones(ItemSerializer& item) {
  auto* editor = dynamic_cast<S3DMeshEditorSerializer*>(&item);
  // All three conditions must hold: an editor with bones enabled but no resolvable layer counts as
  // unskinned, so its own sequences still make a bone and a joint pose.
  return editor && editor->GetBoolean(S3DMeshEditorSerializer::propEnableBone) && S3DHasResolvableBoneLayer(*editor);
}

// The item flags (bit 0: visible), 0 for a serializer without them.
uint32_t FlagsOf(ItemSerializer& object) {
  auto* common = dynamic_cast<S3DSceneComposer::CommonSerializer*>(&object);
  // A caller that tests bit 0 therefore takes an item without common flags as not visible.
  return common ? common->GetItemFlags() : 0;
}

S3DVector Minus(const S3DVector& a, const S3DVector& b) { return S3DVector{a.x - b.x, a.y - b.y, a.z - b.z}; }
S3DVector Plus(const S3DVector& a, const S3DVector& b) { return S3DVector{a.x + b.x, a.y + b.y, a.z + b.z}; }

// Only the translation is returned, the rotation is dropped; a null space leaves the vector as
// constructed.
S3DVector GlobalPosition(S3DScene::Space* space) {
  S3DMatrix m;
  S3DVector p;
  if (space) space->GetGlobalTransform(m, p);
  return p;
}

}  // namespace

Baker::S3DCompositionBaker(S3DModelBuffer& model, S3DSceneComposer::Composition& composition,
                           const BakeOptions& options)
    : m_model(model), m_composition(composition), m_options(options) {}

Baker::~S3DCompositionBaker() = default;

// The frame rate is the fraction n/d, and the second result is that rate in 16.16 fixed point. For
// 300 frames at 30000/1001 the duration is 300 * 1001 / 30000 * 1000 = 10010 ms and the rate 30000
// * 65536 / 1001, rounded to 1964116.
void Baker::PoseTiming(uint64_t frames, uint32_t n, uint32_t d, uint32_t& durationMs, uint32_t& rate) {
  // Both are held to 32 bits: a long composition or a fine rate would
  // otherwise wrap.
  auto held = [](double v) { return v >= 4294967295.0 ? 0xFFFFFFFFu : v <= 0.0 ? 0u : uint32_t(std::llround(v)); };
  // A zero divisor gives 0 instead of dividing. The product is formed in double, so a large frame
  // count does not overflow before it is held.
  durationMs = n == 0 ? 0 : held(double(frames) * double(d) / double(n) * 1000.0);
  rate = d == 0 ? 0 : held(double(n) * 65536.0 / double(d));
}

const char16_t* Baker::PathOf(ItemSerializer* object) const {
  const char16_t* path = object ? m_composition.GetItemName(object) : nullptr;
  // An empty name counts as no name, so callers need to test for null only.
  return path && *path ? path : nullptr;
}

S3DModelBoneSpace* Baker::FindBone(const void* key) const {
  // Keys are compared as plain addresses, so a lookup must use the same base pointer type as the
  // MakeBone call: ItemSerializer for items, S3DScene::Space for spaces. With several bases the
  // two addresses of one object can differ.
  auto it = m_bones.find(key);
  return it == m_bones.end() ? nullptr : it->second.bone;
}

// The search begins with start itself and climbs through the parents, so callers pass the space
// around an object to avoid finding that object's own bone. When no bone is found, the found
// pointer is left untouched.
S3DModelBoneSpace* Baker::FindEnclosingBone(S3DScene::Space* start, S3DScene::Space** found) const {
  int depth = 0;
  // The depth bound ends the climb even if the parent links were to form a loop.
  for (S3DScene::Space* s = start; s && depth < 4096; s = s->GetParentSpace(), ++depth) {
    if (S3DModelBoneSpace* bone = FindBone(s)) {
      if (found) *found = s;
      return bone;
    }
    // The composition is looked up before the climb stops at it; spaces above it are outside the
    // bake and are not considered.
    if (s == static_cast<S3DScene::Space*>(&m_composition)) break;
  }
  return nullptr;
}

// The limits and table reservations come before the pose is created, bones before the mesh walk,
// and merging last. Bones must exist before BakeSpace because markers look up their bone while
// they are baked.
int32_t Baker::Run(SpaceSerializer& root) {
  S3DSceneComposer::CompositionInfo* info = m_composition.GetDefinition();
  const uint64_t frames = info ? info->GetTotalFrames() : 0;
  S3DComposerCapReport report(m_composition.GetComposer(), S3DComposerCapReport::toLog);
  if (!SceneLimits::WithinCap(frames, MeshLimits::kMaxCompositionFrames, u"composition bake: the composition's frames",
                              &report))
    return kBakeMissing;
  m_frames = frames;
  // Without bones no joint or visibility tables are built, so nothing is reserved.
  if (!(m_options.m_flags & bakeWithoutBone))
    if (const int32_t refused = ReserveTables(root)) return refused;
  if (const int32_t refused = CountBakedPoints(root)) return refused;
  S3DModelPose* pose = new S3DModelPose;
  S3DModelPose::MetaInfo meta;
  PoseTiming(frames, info ? info->GetFramesPerSec() : 60, info ? info->GetFrameScale() : 1, meta.duration,
             meta.frame_ratio);
  pose->SetMetaInfo(meta);
  // Tells who deletes the pose: the library once it has accepted it, otherwise the end of this
  // method. With bakeNoAnimation the pose is still created, because BuildBones needs somewhere to
  // write, and is discarded afterwards.
  bool added = false;
  if (!(m_options.m_flags & bakeNoAnimation)) {
    if (m_model.GetPoseLibrary().AddPoseAs(m_options.m_pszName ? m_options.m_pszName : u"", pose) >= 0) {
      added = true;
    } else {
      pose = new S3DModelPose;  // the library deleted the one it refused
      pose->SetMetaInfo(meta);
    }
  }
  int32_t result = kBakeDone;
  if (!(m_options.m_flags & bakeWithoutBone)) {
    // Building finishes before linking: child spaces are visited before their parents, so a bone's
    // parent usually does not exist yet when the bone is made.
    BuildBones(*pose, root, false);
    LinkBones();
  }
  if (m_options.m_flags & bakeComposerMaterials) result = CopyComposerMaterials();
  if (result == kBakeDone) result = BakeSpace(root);
  // Merging and storing run only after a complete walk; a refusal skips them and its code is
  // returned.
  if (result == kBakeDone) {
    if (m_options.m_flags & bakeMergeByMaterialId) MergeMaterialsById();
    // Merging the meshes of every material takes precedence: with both flags set, the merge by
    // material is not run.
    if (m_options.m_flags & bakeMergeMaterial)
      MergeMeshesOfEveryMaterial();
    else if (m_options.m_flags & bakeMergeMesh)
      MergeMeshesByMaterial();
    if (m_options.m_flags & bakeMergeByMeshId) MergeMeshesById();
    if (m_options.m_flags & bakeStoreComposition) StoreComposition();
  }
  // A pose the library accepted stays in the model, even when the result is a refusal.
  if (!added) delete pose;
  return result;
}

int32_t Baker::CopyComposerMaterials() {
  S3DSceneComposer* composer = m_composition.GetComposer();
  // A missing composer is an error, whereas a composer without assets simply has nothing to copy.
  if (!composer) return kBakeNoComposer;
  if (!composer->HasAssets()) return kBakeDone;
  S3DSceneComposer::ResourceAssets& assets = composer->GetAssets();
  // The store library goes first, then the named material libraries in the order they are
  // enumerated; materials are copied in that order.
  std::vector<S3DMaterialLibrary*> libraries{&assets.GetStoreMaterialLibrary()};
  MSystem::SObjectArray<MSystem::SString> names;
  assets.EnumNamesOfClass(names, &S3DMaterialLibrary::m_RuntimeClass);
  for (uint32_t i = 0; i < names.GetLength(); ++i)
    if (const MSystem::SString* name = names.GetAt(i))
      if (S3DMaterialLibrary* library = assets.GetMaterialLibrary(name->GetString())) libraries.push_back(library);
  const bool strict = (m_options.m_flags & bakeStrict) != 0;
  for (S3DMaterialLibrary* library : libraries)
    for (int32_t i = 0; i < library->GetMaterialCount(); ++i) {
      S3DMaterial* material = library->GetMaterialAt(i);
      const char16_t* name = library->GetMaterialIdentityAt(i);
      // An entry without a material or a name is passed over even in strict mode. A failed copy
      // ends the run only in strict mode; otherwise the loop goes on with the next material.
      if (material && name && !CopyMaterialToModel(material, name) && strict) return kBakeMissing;
    }
  return kBakeDone;
}

void Baker::StoreComposition() {
  S3DSceneComposer::CompositionInfo* info = m_composition.GetDefinition();
  if (!info) return;
  // The name of the composition's entry in its composer, "scene" without.
  MSystem::SString name(u"scene");
  if (S3DSceneComposer* owner = m_composition.GetComposer()) {
    const int32_t at = owner->IndexOfComposition(info);
    // The lookup may give a negative index or no entry; the default name then stays.
    if (const MSystem::SStrSortElement* entry = at >= 0 ? owner->GetCompositionEntryAt(uint32_t(at)) : nullptr)
      name = entry->m_strTag;
  }
  S3DSceneComposer temporary;
  // The temporary composer is given a copy, so it does not hold the definition that the live
  // composition is still using.
  temporary.AddComposition(name.GetString(), new S3DSceneComposer::CompositionInfo(*info));
  MSystem::SXMLDocument& document = m_model.GetSceneElement();
  temporary.WriteComposition(document, nullptr, nullptr);
  document.SetAttrString(u"mesh_editor", u"true");
}

// --- bones

S3DModelBoneSpace* Baker::MakeBone(const char16_t* path, const S3DVector& position, const void* key,
                                   SpaceSerializer* space, S3DScene::Space* parentStart) {
  // The bone is registered in the model by path and in the baker by key, but gets no parent here;
  // LinkBones attaches it, starting its search at parentStart.
  auto* bone = new S3DModelBoneSpace;
  bone->SetLocalPosition(position);
  m_model.AddBoneAs(path, bone);
  m_bones[key] = BoneEntry{bone, space, parentStart};
  // The keys are kept in creation order as well, so that linking, and with it the order of
  // children, does not depend on the map's order.
  m_boneOrder.push_back(key);
  return bone;
}

// Samples the sequences once per frame into a matrix and a translation relative to the rest
// position own. Returns false, with nothing added to the pose, when there is no transform sequence
// or no memory for the frames.
bool Baker::BuildJointPose(S3DModelPose& pose, ItemSerializer& object, const S3DVector& own, const char16_t* path,
                           bool boneSpace) {
  Sequencer* position = object.GetParameter(kPosition);
  Sequencer* rotation = object.GetParameter(kRotation);
  Sequencer* zoom = object.GetParameter(kZoom);
  // A space can become a bone without being animated; it then has no joint pose, and the caller
  // keeps the bone.
  if (!position && !rotation && !zoom) return false;
  JointPose* joint = nullptr;
  if (auto it = m_reservedJoints.find(&object); it != m_reservedJoints.end()) {
    // The table reserved by ReserveTables is taken out of the map and passes to the pose. An
    // object without a reservation gets its table here.
    joint = it->second.release();
    m_reservedJoints.erase(it);
  } else {
    joint = new JointPose;
    // The blend table is needed for bone spaces only; both tables must have room for every frame
    // before sampling starts.
    if (!joint->matrix_frames.TryReserve(uint32_t(m_frames)) ||
        (boneSpace && !joint->phys_blend_frames.TryReserve(uint32_t(m_frames)))) {
      delete joint;
      return false;
    }
  }
  Sequencer* weight = boneSpace ? object.GetParameter(S3DBoneSerializer::propPoseWeight) : nullptr;
  for (uint64_t i = 0; i < m_frames; ++i) {
    const double t = double(i);
    S3DMatrix r;
    if (rotation) rotation->GetFrameMatrix(r, t);
    // Parts without a sequence keep their neutral values: scale 1 and the rest position. With own
    // (1, 2, 3) and a sampled position of (1, 5, 3) the stored translation is (0, 3, 0); without a
    // position sequence it is zero.
    S3DVector s{1.0, 1.0, 1.0}, p = own;
    if (zoom) zoom->GetFrameVector(s, t);
    if (position) position->GetFrameVector(p, t);
    const double scale[3] = {s.x, s.y, s.z};
    // Scaling the columns multiplies the rotation by a diagonal matrix from the right, so the
    // scale acts along the object's own axes before the rotation. A scale of (2, 1, 1) doubles the
    // first column only.
    for (int row = 0; row < 3; ++row)
      for (int c = 0; c < 3; ++c) r.m[row][c] *= scale[c];
    joint->matrix_frames.Add(S4DFloatMatrix(r, Minus(p, own)));
    // One weight is added per frame even when it is not animated, which keeps this table as long
    // as the matrix table.
    if (boneSpace)
      joint->phys_blend_frames.Add(float(weight ? weight->GetFrameScalar(t) : object.GetScalar(S3DBoneSerializer::propPoseWeight)));
  }
  pose.SetJointPoseAs(path, joint);
  return true;
}

void Baker::AddVisibilityTrack(S3DModelPose& pose, ItemSerializer& object, const char16_t* path) {
  Sequencer* visible = object.GetParameter(kVisible);
  // Without a sequence or a path there is no track.
  if (!visible || !path) return;
  MeshSelector* selector = nullptr;
  if (auto it = m_reservedTracks.find(&object); it != m_reservedTracks.end()) {
    selector = it->second.release();
    m_reservedTracks.erase(it);
  } else {
    selector = new MeshSelector;
    if (!selector->sequence.TryReserve(uint32_t(m_frames))) {
      delete selector;
      return;
    }
  }
  // The item's static visible bit is stored beside the sequence; the sequence itself holds one 0
  // or 1 per frame.
  selector->visible = (FlagsOf(object) & 1) != 0;
  for (uint64_t i = 0; i < m_frames; ++i) selector->sequence.Add(visible->GetFrameBoolean(double(i)) ? 1 : 0);
  pose.SetMeshSelectorAs(path, selector);
}

void Baker::PlanTables(SpaceSerializer& space, bool nested, std::vector<PlannedTable>& out) {
  // The rules of BuildBones: an item with a transform sequence that is not
  // skinned, a nested space with one, and every mesh item's visibility.
  const uint32_t count = space.GetSubItemCount();
  // Nested spaces are marked as such because only they can become bones; the root does not.
  for (uint32_t i = 0; i < count; ++i)
    if (auto* sub = dynamic_cast<SpaceSerializer*>(space.GetSubItem(i))) PlanTables(*sub, true, out);
  for (uint32_t i = 0; i < count; ++i) {
    ItemSerializer* item = space.GetSubItem(i);
    if (!item || dynamic_cast<SpaceSerializer*>(item)) continue;
    const bool skinned = IsSkinnedByItsBones(*item);
    const char16_t* path = PathOf(item);
    // One item can be planned twice, here for its joint and below for its visibility, so the two
    // kinds are reserved in separate maps.
    if (!skinned && path && HasTransformSequence(*item)) out.push_back({item, true, false});
    if (IsMeshItem(*item) && path && item->GetParameter(kVisible)) out.push_back({item, false, false});
  }
  // A bone space without a transform sequence is not planned: BuildBones makes its bone, but
  // BuildJointPose returns before it needs a table.
  if (nested && PathOf(&space) && HasTransformSequence(space))
    out.push_back({&space, true, dynamic_cast<S3DBoneSerializer*>(&space) != nullptr});
}

// The total is checked before the first allocation, then every table is reserved. It is all or
// nothing: on failure what was reserved is dropped, a line is logged if there is a composer, and
// the bake is refused before any bone is made.
int32_t Baker::ReserveTables(SpaceSerializer& root) {
  std::vector<PlannedTable> planned;
  PlanTables(root, false, planned);
  MeshBudget::Tally bytes(MeshBudget::kMaxTableBytes);
  // A joint costs one matrix per frame, plus one float for a bone space; a visibility track costs
  // one byte. Over 600 frames a track takes 600 bytes and the blend weights of a bone space 2400.
  for (const PlannedTable& table : planned)
    bytes.Add(m_frames, table.joint ? sizeof(S4DFloatMatrix) + (table.boneSpace ? sizeof(float) : 0) : 1);
  bool reserved = bytes.Fits();
  for (size_t i = 0; reserved && i < planned.size(); ++i) {
    const PlannedTable& table = planned[i];
    const uint32_t frames = uint32_t(m_frames);
    if (table.joint) {
      auto joint = std::make_unique<JointPose>();
      reserved = joint->matrix_frames.TryReserve(frames) &&
                 (!table.boneSpace || joint->phys_blend_frames.TryReserve(frames));
      if (reserved) m_reservedJoints[table.object] = std::move(joint);
    } else {
      auto track = std::make_unique<MeshSelector>();
      reserved = track->sequence.TryReserve(frames);
      if (reserved) m_reservedTracks[table.object] = std::move(track);
    }
  }
  if (reserved) return kBakeDone;
  m_reservedJoints.clear();
  m_reservedTracks.clear();
  if (S3DSceneComposer* composer = m_composition.GetComposer()) {
    MSystem::SString line;
    // Both failures return the same code; the log line tells a plan over the budget from a failed
    // allocation.
    if (!bytes.Fits())
      line.Format(u"composition bake: the pose tables of %d frames pass %d MB", int(m_frames),
                  int(MeshBudget::kMaxTableBytes >> 20));
    else
      line.Format(u"composition bake: no memory for the pose tables of %d frames", int(m_frames));
    composer->OutputLog(line.GetString());
  }
  return kBakeMissing;
}

// Works from the innermost spaces outwards. The returned bits tell the enclosing space what lies
// below it: an unskinned mesh or an existing bone makes each named nested space above it a bone
// too, so the chain of bones has no gap there.
uint32_t Baker::BuildBones(S3DModelPose& pose, SpaceSerializer& space, bool nested) {
  uint32_t bits = 0;
  const uint32_t count = space.GetSubItemCount();
  for (uint32_t i = 0; i < count; ++i)
    if (auto* sub = dynamic_cast<SpaceSerializer*>(space.GetSubItem(i))) bits |= BuildBones(pose, *sub, true);
  for (uint32_t i = 0; i < count; ++i) {
    ItemSerializer* item = space.GetSubItem(i);
    if (!item || dynamic_cast<SpaceSerializer*>(item)) continue;
    const bool skinned = IsSkinnedByItsBones(*item);
    const char16_t* path = PathOf(item);
    if (!skinned && path && HasTransformSequence(*item)) {
      S3DVector own;
      item->GetVector(own, kPosition);
      // The item's parent search starts at the space that holds it.
      MakeBone(path, own, item, nullptr, &space);
      BuildJointPose(pose, *item, own, path, false);
    }
    if (IsMeshItem(*item)) {
      // Skinned meshes get a visibility track too, but do not require a bone of their spaces.
      AddVisibilityTrack(pose, *item, path);
      if (!skinned) bits |= kNeedsBone;
    }
  }
  // The root gets no bone of its own; bones without an enclosing one are attached to the model's
  // root bone by LinkBones.
  if (!nested) return bits;
  auto* boneSpace = dynamic_cast<S3DBoneSerializer*>(&space);
  const bool animated = HasTransformSequence(space);
  const char16_t* path = PathOf(&space);
  // A space without a path cannot be a bone, but it still passes its bits up, so a named space
  // further out can become one.
  if (!path || !(boneSpace || animated || (bits & (kMadeBone | kNeedsBone)))) return bits;
  S3DScene::Space* parent = space.GetParentSpace();
  // The bone's position is the difference of two global positions, turned by the root matrix. With
  // an identity matrix, a space at (10, 0, 0) in a parent at (4, 0, 0) gives (6, 0, 0). The bake
  // offset is left out here and added once in LinkBones.
  const S3DVector offset = m_options.m_matRoot * Minus(GlobalPosition(&space), GlobalPosition(parent));
  // The cast fixes the key to the Space address, which is what FindEnclosingBone looks up while
  // climbing.
  S3DModelBoneSpace* bone = MakeBone(path, offset, static_cast<S3DScene::Space*>(&space), &space, parent);
  if (boneSpace) {
    bone->SetBoneHandle(boneSpace->GetHandle());
    const S3DVector& bend = boneSpace->GetBendDirection();
    // A direction of practically zero length points nowhere, so the two flags that rely on it stay
    // off whatever the properties say.
    const bool hasBend = std::sqrt(bend.x * bend.x + bend.y * bend.y + bend.z * bend.z) > 0.0000001;
    S3DBoneIKParameters ik;
    ik.flags = S3DBoneIKParameters::flagMaxBent;
    if (hasBend && boneSpace->GetBoolean(S3DBoneSerializer::propEnableBendDir))
      ik.flags |= S3DBoneIKParameters::flagBendDirection;
    if (hasBend && boneSpace->GetBoolean(S3DBoneSerializer::propUseParentAxis))
      ik.flags |= S3DBoneIKParameters::flagParentAxis;
    if (boneSpace->GetBoolean(S3DBoneSerializer::propIKTerminate)) ik.flags |= S3DBoneIKParameters::flagTerminate;
    ik.maxBent = float(boneSpace->GetScalar(S3DBoneSerializer::propBendMaxAngle));
    ik.weight = float(boneSpace->GetScalar(S3DBoneSerializer::propBendWeight));
    ik.bendDirection[0] = float(bend.x), ik.bendDirection[1] = float(bend.y), ik.bendDirection[2] = float(bend.z);
    bone->SetIKParameters(ik);
    // The bits are added to the flags the bone already has, so those are kept.
    uint32_t flags = bone->GetBoneFlags();
    if (boneSpace->IsPhysicsEnabled()) flags |= S3DModelBoneSpace::flagPhysics;
    if (boneSpace->GetBoolean(S3DBoneSerializer::propDisableBoneCollision)) flags |= S3DModelBoneSpace::flagNoCollision;
    bone->SetBoneFlags(flags);
    S3DBonePhysicsParameters physics = boneSpace->GetPhysics();
    if (physics.ex_flags1 & 0xFFFFu) physics.ex_flags1 |= S3DBonePhysicsParameters::exFlagClassMask;
    bone->SetPhysicsParameters(physics);
    bone->SetPhysicsMaterialName(boneSpace->GetMaterialReference().GetString());
    S4DFloatMatrix limit;
    // The 16 values are read row by row: row 1, column 2 is org[6].
    const double* org = boneSpace->GetOrgMatrix();
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) limit.m[r][c] = float(org[4 * r + c]);
    bone->SetBindMatrix(limit);
  }
  BuildJointPose(pose, space, offset, path, boneSpace != nullptr);
  // The bits from below are passed on along with this space's own, so every level further out sees
  // them.
  return bits | kMadeBone | (animated ? kAnimated : 0u);
}

void Baker::LinkBones() {
  for (const void* key : m_boneOrder) {
    BoneEntry& entry = m_bones[key];
    entry.bone->SetOwnerModel(&m_model);
    // The nearest enclosing bone becomes the parent; spaces in between that have no bone are
    // skipped.
    if (S3DModelBoneSpace* parent = FindEnclosingBone(entry.sceneSpace, nullptr)) {
      parent->AddSpace(entry.bone);
    } else {
      // Only bones directly under the root bone take the bake offset; the others inherit it
      // through their parents. Added to each bone, an offset of 1 along y would raise the third
      // bone of a chain by 3.
      m_model.GetRootBone().AddSpace(entry.bone);
      S3DVector p;
      entry.bone->GetLocalPosition(p);
      entry.bone->SetLocalPosition(Plus(p, m_options.m_vOffset));
    }
  }
}

// --- the walk

int32_t Baker::BakeSpace(SpaceSerializer& space) {
  const uint32_t count = space.GetSubItemCount();
  // Nested spaces are baked before the space's own items; the first result other than kBakeDone
  // ends the whole walk.
  for (uint32_t i = 0; i < count; ++i) {
    auto* sub = dynamic_cast<SpaceSerializer*>(space.GetSubItem(i));
    if (!sub) continue;
    // Either hiding flag drops the space with all its content from this walk. BuildBones does not
    // look at these flags, so the bones of a hidden space exist all the same.
    if ((sub->GetItemFlags() & kHiddenSpace) && !(m_options.m_flags & bakeAllSpaces)) continue;
    if (const int32_t r = BakeSpace(*sub)) return r;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ItemSerializer* item = space.GetSubItem(i);
    if (!item || dynamic_cast<SpaceSerializer*>(item)) continue;
    // An item whose visible bit is off is baked only with bakeAllItems; that includes items
    // without common flags, for which FlagsOf gives 0.
    if (!(FlagsOf(*item) & 1) && !(m_options.m_flags & bakeAllItems)) continue;
    if (const int32_t r = BakeItem(*item)) return r;
  }
  return kBakeDone;
}

// Markers and physics materials cannot refuse the bake: without a name they are left out and the
// walk goes on. Every other item is handed to BakeMeshItem, whose result decides.
int32_t Baker::BakeItem(ItemSerializer& item) {
  if (auto* marker = dynamic_cast<S3DMarkerItemSerializer*>(&item)) {
    BakeMarker(*marker);
    return kBakeDone;
  }
  if (auto* material = dynamic_cast<S3DBonePhysMaterialSerializer*>(&item)) {
    BakePhysicsMaterial(*material);
    return kBakeDone;
  }
  return BakeMeshItem(item);
}

void Baker::BakeMarker(S3DMarkerItemSerializer& marker) {
  const char16_t* path = PathOf(&marker);
  if (!path) return;
  auto* record = new S3DModelData::MarkerInfo;
  marker.ToMarkerInfo(*record);
  S3DMatrix a;
  S3DVector at;
  S3DScene::Space* parent = marker.S3DScene::Item::GetParentSpace();
  if (parent) parent->GetGlobalTransform(a, at);
  const S3DMatrix& r = m_options.m_matRoot;
  const S3DMatrix ra = r * a;
  // This is r * (a * p + at) + offset, written with the product ra. With identity matrices, a
  // parent at (1, 0, 0), a marker at (0, 2, 0) and an offset of (0, 0, 5) the result is (1, 2, 5).
  S3DVector position = Plus(Plus(ra * S3DVector{record->x, record->y, record->z}, r * at), m_options.m_vOffset);
  S3DVector d = ra * S3DVector{record->dx, record->dy, record->dz};
  const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Directions take no translation. Scale in the matrices can change the length, so it is brought
  // back to 1; a zero direction stays zero instead of being divided by zero.
  if (length > 0.0) d = S3DVector{d.x / length, d.y / length, d.z / length};
  // Unlike the direction, this vector keeps the length the matrices give it.
  const S3DVector s = ra * S3DVector{record->sx, record->sy, record->sz};
  // The marker's own bone first, then the enclosing spaces'.
  const char16_t* boneName = nullptr;
  S3DVector boneAt;
  // The marker was registered under its ItemSerializer address, hence the cast before the lookup.
  if (FindBone(static_cast<ItemSerializer*>(&marker))) {
    S3DMatrix m;
    marker.S3DScene::Item::GetGlobalTransform(m, boneAt);
    boneName = path;
  } else {
    S3DScene::Space* found = nullptr;
    if (FindEnclosingBone(parent, &found)) {
      boneAt = GlobalPosition(found);
      // If the space found is not an item serializer or has no path, the name stays null and the
      // marker remains in model coordinates without a bone.
      boneName = PathOf(dynamic_cast<ItemSerializer*>(found));
    }
  }
  if (boneName) {
    // The bone's position goes through the same matrix and offset as the marker's, so the offset
    // cancels out. For the marker at (1, 2, 5) and a bone at (1, 0, 0) this gives (1, 2, 5) - (1,
    // 0, 5) = (0, 2, 0). Only the origin moves; the axes remain those of the model.
    position = Minus(position, Plus(r * boneAt, m_options.m_vOffset));
    record->ref_bone.SetString(boneName);
  }
  record->x = float(position.x), record->y = float(position.y), record->z = float(position.z);
  record->dx = float(d.x), record->dy = float(d.y), record->dz = float(d.z);
  record->sx = float(s.x), record->sy = float(s.y), record->sz = float(s.z);
  m_model.AddMarkerAs(path, record);
}

void Baker::BakePhysicsMaterial(S3DBonePhysMaterialSerializer& material) {
  const char16_t* path = PathOf(&material);
  if (!path) return;
  // The entry is built from the serializer's parameters as they are; neither the root matrix nor
  // the offset applies to it.
  auto* entry = new S3DModelBuffer::PhysicsMaterial(material.GetParameters());
  m_model.AddPhysicsMaterialAs(path, entry);
}

// --- entries

int32_t BakeComposition(S3DModelBuffer& model, S3DSceneComposer::Composition& composition,
                        S3DSceneComposer::SpaceSerializer& root, const BakeOptions& options) {
  S3DCompositionBaker baker(model, composition, options);
  return baker.Run(root);
}

int32_t S3DBakeCompositionForProcedure(S3DModelBuffer* model, S3DSceneComposer::Composition* root,
                                       S3DSceneComposer::Composition* composition,
                                       const S3DCompositionBakeParam& param) {
  // A model and a composition are required, a root is not: without one the walk starts at the
  // composition itself.
  if (!model || !composition) return kBakeMissing;
  BakeOptions options;
  options.m_flags = param.flags;
  // The name may be null; the pose is then added under an empty name.
  options.m_pszName = param.name;
  options.m_matRoot = param.matrix;
  options.m_vOffset = param.translation;
  return BakeComposition(*model, *composition, root ? *root : *composition, options);
}

}  // namespace MirelGL
