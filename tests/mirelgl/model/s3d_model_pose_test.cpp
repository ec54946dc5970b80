// The pose object: its four tables, copies, the use count, and the lock
// that CopyFrom takes on both poses.
#include "common/mirelgl/model/s3d_model_pose.h"

#include "common/mirelgl/model/s3d_model_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_model_pose_test {

// Lets a test bind the pose to a model of its own, as the application would.
class BindablePose : public S3DModelPose {
 public:
  using S3DModelPose::S3DModelPose;
  // The pose gets the address of a member here, so it must treat the bound model as borrowed.
  // Changes to the tables drop the binding, so a test has to call this after filling the pose.
  void Bind() { SetBoundModel(&m_model); }

 private:
  S3DModelBuffer m_model;
};

// The entry is made with new and no test deletes it afterwards. Whoever calls this hands the
// pointer to a pose, which owns it from then on.
MorphTarget* Morph(bool disabled) {
  MorphTarget* m = new MorphTarget;
  m->disabled = disabled;
  return m;
}
MeshSelector* Mesh(bool disabled) {
  MeshSelector* m = new MeshSelector;
  m->disabled = disabled;
  return m;
}
MaterialSelector* Material(bool disabled) {
  MaterialSelector* m = new MaterialSelector;
  m->disabled = disabled;
  return m;
}
// The x offset serves as a tag: entries stored under equal keys can only be told apart by their
// contents, so the tests give each joint its own number.
JointPose* Joint(double x, bool disabled = false) {
  JointPose* j = new JointPose;
  j->offset.x = x;
  j->disabled = disabled;
  return j;
}

// Joins the keys in index order with a comma after each one, so three entries a, b, e give
// "a,b,e,". One comparison then checks the count, the names and the order. An empty table gives an
// empty string.
std::u16string KeysOfMorphs(S3DModelPose& pose) {
  std::u16string keys;
  for (uint32_t i = 0; i < pose.GetMorphTargetCount(); ++i) keys += std::u16string(pose.GetMorphTargetNameAt(i)) + u",";
  return keys;
}

using ModelPoseTest = HeapBalancedTest;

// A new pose has no entries, zero meta information and a use count of 0. A new joint is neutral
// instead of all zero, which matters because the reader keeps these defaults for parts that a text
// leaves out.
TEST_F(ModelPoseTest, NewPoseIsEmptyWithEntryDefaults) {
  S3DModelPose pose;
  EXPECT_STREQ(pose.GetClassName(), "MirelGL::S3DModelPose");
  EXPECT_TRUE(pose.IsKindOf(&MSystem::SObject::m_RuntimeClass));
  const S3DModelPose::MetaInfo meta = pose.GetMetaInfo();
  EXPECT_EQ(meta.reserved + meta.duration + meta.frame_ratio, 0u);
  EXPECT_EQ(pose.GetJointPoseCount() + pose.GetMorphTargetCount() + pose.GetMeshSelectorCount() +
                pose.GetMaterialSelectorCount(),
            0u);
  EXPECT_EQ(pose.GetUseCount(), 0);

  JointPose joint;
  // A first component of 1 is the identity rotation; a rotation of four zeros would turn nothing
  // into a valid matrix. Scale and blend weight start at 1 for the same reason: they are factors.
  EXPECT_EQ(joint.rotation.q0, 1.0);
  EXPECT_EQ(joint.scale.z, 1.0);
  EXPECT_EQ(joint.phys_blend, 1.0);
  EXPECT_EQ(joint.flags, 0u);
  // One element on the diagonal and one beside it stand for the identity matrix. The flags stay 0
  // although the matrix has values, because a flag tells whether an original matrix was really
  // given.
  EXPECT_EQ(joint.original_matrix.m[3][3], 1.0f);
  EXPECT_EQ(joint.original_matrix.m[0][1], 0.0f);
  EXPECT_FALSE(joint.disabled);
}

// The tables allow duplicate keys. Storing adds an entry and never replaces one, so code that
// wants to replace an entry has to remove the old one first.
TEST_F(ModelPoseTest, StoringUnderAPresentNameKeepsBoth) {
  S3DModelPose pose;
  JointPose* first = pose.SetJointPoseAs(u"arm", Joint(1));
  JointPose* second = pose.SetJointPoseAs(u"arm", Joint(2));
  pose.SetJointPoseAs(u"@local", Joint(3));
  pose.SetJointPoseAs(u"", Joint(4));
  ASSERT_EQ(pose.GetJointPoseCount(), 4u);
  JointPose* found = pose.GetJointPoseAs(u"arm");
  // A lookup may return either of two entries with the same key. Callers must not rely on getting
  // the first or the last one stored.
  EXPECT_TRUE(found == first || found == second);
  // "@local" is an ordinary key here; a null name finds the empty key.
  EXPECT_EQ(pose.GetJointPoseAs(u"@local")->offset.x, 3.0);
  EXPECT_EQ(pose.GetJointPoseAs(nullptr)->offset.x, 4.0);
  // Keys are compared with case, and a missing key gives null instead of a new entry.
  EXPECT_EQ(pose.GetJointPoseAs(u"Arm"), nullptr);
  // With four entries the last index is 3, so 4 is the first index out of range. Both the name and
  // the entry come back as null there.
  EXPECT_EQ(pose.GetJointPoseNameAt(4), nullptr);
  EXPECT_EQ(pose.GetJointPoseAt(4), nullptr);
  // A null entry is refused and the table stays as it was, so the count is still 4 on the next
  // line.
  EXPECT_EQ(pose.SetJointPoseAs(u"x", nullptr), nullptr);
  EXPECT_EQ(pose.GetJointPoseCount(), 4u);
  // Removing by name takes out one entry, not all that share the name. The absent name and the
  // index 99 do nothing, so 4 entries become 3 and one "arm" is still found.
  pose.RemoveJointPoseAs(u"arm");
  pose.RemoveJointPoseAs(u"absent");
  pose.RemoveJointPoseAt(99);
  EXPECT_EQ(pose.GetJointPoseCount(), 3u);
  EXPECT_NE(pose.GetJointPoseAs(u"arm"), nullptr);
}

TEST_F(ModelPoseTest, EveryTableChangeDropsTheBoundModel) {
  // Each case starts with the single joint "a" and the other tables empty, so several calls find
  // nothing to do: there is no morph target at index 0 and no mesh selector "m". The bound model
  // must be dropped even then, since the rule depends on the call and not on whether an entry
  // changed.
  const std::vector<std::pair<const char*, std::function<void(S3DModelPose&)>>> changes = {
      {"SetJointPoseAs", [](S3DModelPose& p) { p.SetJointPoseAs(u"b", Joint(0)); }},
      {"RemoveJointPoseAt", [](S3DModelPose& p) { p.RemoveJointPoseAt(0); }},
      {"RemoveJointPoseAs", [](S3DModelPose& p) { p.RemoveJointPoseAs(u"a"); }},
      {"RemoveAllJointPoses", [](S3DModelPose& p) { p.RemoveAllJointPoses(); }},
      {"RemoveDisabledJointPoses", [](S3DModelPose& p) { p.RemoveDisabledJointPoses(); }},
      {"SetMorphTargetAs", [](S3DModelPose& p) { p.SetMorphTargetAs(u"m", Morph(false)); }},
      {"RemoveMorphTargetAt", [](S3DModelPose& p) { p.RemoveMorphTargetAt(0); }},
      {"RemoveAllMorphTargets", [](S3DModelPose& p) { p.RemoveAllMorphTargets(); }},
      {"RemoveDisabledMorphTargets", [](S3DModelPose& p) { p.RemoveDisabledMorphTargets(); }},
      {"SetMeshSelectorAs", [](S3DModelPose& p) { p.SetMeshSelectorAs(u"m", Mesh(false)); }},
      {"RemoveMeshSelectorAs", [](S3DModelPose& p) { p.RemoveMeshSelectorAs(u"m"); }},
      {"RemoveDisabledMeshSelectors", [](S3DModelPose& p) { p.RemoveDisabledMeshSelectors(); }},
      {"SetMaterialSelectorAs", [](S3DModelPose& p) { p.SetMaterialSelectorAs(u"m", Material(false)); }},
      {"RemoveAllMaterialSelectors", [](S3DModelPose& p) { p.RemoveAllMaterialSelectors(); }},
      {"RemoveDisabledMaterialSelectors", [](S3DModelPose& p) { p.RemoveDisabledMaterialSelectors(); }},
      {"RemoveDisabledEntries", [](S3DModelPose& p) { p.RemoveDisabledEntries(); }},
      {"CompactJointPoses", [](S3DModelPose& p) { p.CompactJointPoses(); }},
      {"RenameMeshEntries", [](S3DModelPose& p) { p.RenameMeshEntries(u"x", u"y"); }},
      {"Clear", [](S3DModelPose& p) { p.Clear(); }},
      {"ResetPoseTarget", [](S3DModelPose& p) { p.ResetPoseTarget(); }},
      {"CopyFrom", [](S3DModelPose& p) { p.CopyFrom(S3DModelPose()); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // A fresh pose for each case keeps one change from hiding the effect of the next.
    BindablePose pose;
    pose.SetJointPoseAs(u"a", Joint(0));
    // Binding comes after the joint is stored, because storing would drop the model again. The
    // assertion below makes sure that there is a binding to lose.
    pose.Bind();
    ASSERT_NE(pose.GetBoundModel(), nullptr);
    change(pose);
    EXPECT_EQ(pose.GetBoundModel(), nullptr);
  }
}

TEST_F(ModelPoseTest, RemovingDisabledEntriesKeepsTheOthersInOrder) {
  BindablePose pose;
  // Three disabled neighbours catch a loop that steps on after a removal. Removing a would move b
  // to index 0, the loop would go on at index 1 with c, and b would be left over.
  for (const char16_t* key : {u"a", u"b", u"c"}) pose.SetMorphTargetAs(key, Morph(true));
  pose.RemoveDisabledMorphTargets();
  EXPECT_EQ(pose.GetMorphTargetCount(), 0u);

  pose.SetMorphTargetAs(u"a", Morph(false));
  pose.SetMorphTargetAs(u"b", Morph(false));
  pose.Bind();
  // No entry is disabled here, so both stay in place, yet the bound model is still dropped.
  pose.RemoveDisabledMorphTargets();
  EXPECT_EQ(KeysOfMorphs(pose), u"a,b,");
  EXPECT_EQ(pose.GetBoundModel(), nullptr);

  // All four tables, a run of disabled elements and one without entry.
  pose.SetMorphTargetAs(u"c", Morph(true));
  pose.SetMorphTargetAs(u"d", Morph(true));
  pose.SetMorphTargetAs(u"e", Morph(false));
  pose.SetJointPoseAs(u"j1", Joint(0, true));
  pose.SetJointPoseAs(u"j2", Joint(0, false));
  pose.SetMeshSelectorAs(u"s", Mesh(true));
  pose.SetMaterialSelectorAs(u"t", Material(true));
  pose.SetMaterialSelectorAs(u"u", Material(false));
  // One call goes through all four tables. Morph targets a, b, c, d, e lose c and d, the joints
  // keep j2, the mesh selector table becomes empty and the materials keep u.
  pose.RemoveDisabledEntries();
  EXPECT_EQ(KeysOfMorphs(pose), u"a,b,e,");
  EXPECT_EQ(std::u16string(pose.GetJointPoseNameAt(0)), u"j2");
  EXPECT_EQ(pose.GetJointPoseCount(), 1u);
  EXPECT_EQ(pose.GetMeshSelectorCount(), 0u);
  EXPECT_EQ(std::u16string(pose.GetMaterialSelectorNameAt(0)), u"u");
  EXPECT_EQ(pose.GetMaterialSelectorCount(), 1u);
}

TEST_F(ModelPoseTest, RenameMeshEntriesMovesEntriesOfTheMeshTablesOnly) {
  S3DModelPose pose;
  pose.SetJointPoseAs(u"old", Joint(1));
  // The pointer is kept to show that renaming moves the entry itself. A copy under the new key
  // would leave callers with a pointer to a deleted entry.
  MorphTarget* moved = pose.SetMorphTargetAs(u"old", Morph(false));
  // The new name is already taken, so renaming has to leave two entries under it, as storing does.
  pose.SetMorphTargetAs(u"new", Morph(true));
  pose.SetMeshSelectorAs(u"old", Mesh(false));
  pose.SetMeshSelectorAs(u"new", Mesh(true));
  pose.SetMaterialSelectorAs(u"old", Material(false));
  pose.SetMaterialSelectorAs(u"zzz", Material(true));
  pose.RenameMeshEntries(u"old", u"new");

  EXPECT_EQ(KeysOfMorphs(pose), u"new,new,");
  // The place among equal keys is left open, so the moved entry may be at either index.
  EXPECT_TRUE(pose.GetMorphTargetAt(0) == moved || pose.GetMorphTargetAt(1) == moved);
  EXPECT_EQ(pose.GetMeshSelectorCount(), 2u);
  EXPECT_EQ(std::u16string(pose.GetMeshSelectorNameAt(1)), u"new");
  EXPECT_EQ(std::u16string(pose.GetMaterialSelectorNameAt(0)), u"new");
  EXPECT_EQ(std::u16string(pose.GetMaterialSelectorNameAt(1)), u"zzz");
  // The joint also had the key "old" and keeps it: joints are named apart from meshes, so a mesh
  // rename must not touch them.
  ASSERT_EQ(pose.GetJointPoseCount(), 1u);
  EXPECT_EQ(std::u16string(pose.GetJointPoseNameAt(0)), u"old");

  // Renaming a key that no table holds leaves the entries alone.
  pose.RenameMeshEntries(u"absent", u"x");
  EXPECT_EQ(KeysOfMorphs(pose), u"new,new,");
}

TEST_F(ModelPoseTest, CopiesAreDeepAndKeepTheOrderOfEqualKeys) {
  S3DModelPose pose;
  pose.SetMetaInfo({7, 1000, 30 << 16});
  JointPose* joint = pose.SetJointPoseAs(u"j", Joint(1));
  // Two frames give the joint an array of its own, whose length is compared after the copy.
  joint->rotation_frames.SetLength(2);
  // Three joints share the key "j" and differ only in x, so a copy that reordered equal keys would
  // show up as different numbers at the same index.
  pose.SetJointPoseAs(u"j", Joint(2));
  pose.SetJointPoseAs(u"j", Joint(3));
  MorphTarget* morph = pose.SetMorphTargetAs(u"m", Morph(true));
  morph->target = u"smile";
  morph->target_names.Add(new MSystem::SString(u"a"));
  morph->weights.Add(0.5f);
  MaterialSelector* material = pose.SetMaterialSelectorAs(u"t", Material(false));
  material->material_names.Add(new MSystem::SString(u"red"));
  material->sequence.Add(4);
  pose.SetMeshSelectorAs(u"s", Mesh(false))->sequence.Add(1);

  S3DModelPose copy(pose);
  ASSERT_EQ(copy.GetJointPoseCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy.GetJointPoseAt(i)->offset.x, pose.GetJointPoseAt(i)->offset.x);
    // Equal values at different addresses show a deep copy. With shared entries, both poses would
    // delete the same joint.
    EXPECT_NE(copy.GetJointPoseAt(i), pose.GetJointPoseAt(i));
  }
  EXPECT_EQ(copy.GetMetaInfo().reserved, 7u);
  EXPECT_EQ(copy.GetMetaInfo().frame_ratio, uint32_t(30 << 16));
  MorphTarget* copied = copy.GetMorphTargetAt(0);
  ASSERT_NE(copied, morph);
  EXPECT_TRUE(copied->target == u"smile");
  ASSERT_EQ(copied->target_names.GetLength(), 1u);
  // The name array holds pointers, so copying the array alone is not enough: each string has to be
  // duplicated as well. The material names below follow the same rule.
  EXPECT_NE(copied->target_names.GetAt(0), morph->target_names.GetAt(0));
  EXPECT_TRUE(*copied->target_names.GetAt(0) == u"a");
  EXPECT_EQ(copy.GetMaterialSelectorAt(0)->sequence[0], 4);
  EXPECT_NE(copy.GetMaterialSelectorAt(0)->material_names.GetAt(0), material->material_names.GetAt(0));
  EXPECT_EQ(copy.GetMeshSelectorAt(0)->sequence[0], 1);

  // CopyFrom replaces everything, dropping what the target had beyond.
  S3DModelPose target;
  // The target starts with more joints than the source, four against three, and with a mesh
  // selector under another key. Entries left over from a merge would change the counts or the
  // first name.
  for (const char16_t* key : {u"a", u"b", u"c", u"d"}) target.SetJointPoseAs(key, Joint(9));
  target.SetMeshSelectorAs(u"x", Mesh(false));
  target.CopyFrom(pose);
  ASSERT_EQ(target.GetJointPoseCount(), 3u);
  EXPECT_EQ(target.GetJointPoseAt(2)->offset.x, pose.GetJointPoseAt(2)->offset.x);
  EXPECT_EQ(target.GetJointPoseAt(0)->rotation_frames.GetLength(), pose.GetJointPoseAt(0)->rotation_frames.GetLength());
  EXPECT_EQ(std::u16string(target.GetMeshSelectorNameAt(0)), u"s");
  EXPECT_EQ(target.GetMetaInfo().duration, 1000u);
  // Copying a pose onto itself must leave it whole. Emptying the target before reading the source
  // would lose all three joints.
  target.CopyFrom(target);
  EXPECT_EQ(target.GetJointPoseCount(), 3u);
}

// Copies keep every run of equal keys in the source's order, however long.
TEST_F(ModelPoseTest, CopiesKeepTheOrderOfLongRunsOfEqualKeys) {
  for (uint32_t run : {2u, 4u, 5u, 6u, 9u}) {
    SCOPED_TRACE(run);
    S3DModelPose pose;
    // The entries -1 and -2 enclose the run, so an error in its length or position would also move
    // a neighbour. The total is run + 2.
    pose.SetJointPoseAs(u"a", Joint(-1));
    for (uint32_t i = 0; i < run; ++i) pose.SetJointPoseAs(u"k", Joint(i));
    pose.SetJointPoseAs(u"z", Joint(-2));
    // Mesh selectors carry no number, so the alternating flag shows their order: a run of 5 stores
    // true, false, true, false, true.
    for (uint32_t i = 0; i < run; ++i) pose.SetMeshSelectorAs(u"k", Mesh(i % 2 == 0));
    S3DModelPose copy(pose);
    S3DModelPose target;
    target.CopyFrom(pose);
    // The copy constructor and CopyFrom are checked alike, since both have to keep the order.
    for (S3DModelPose* made : {&copy, &target}) {
      ASSERT_EQ(made->GetJointPoseCount(), run + 2);
      for (uint32_t i = 0; i < run + 2; ++i) {
        // The copy is compared with the source index by index, not with the order of storing,
        // because the source may place equal keys as it likes.
        EXPECT_EQ(made->GetJointPoseAt(i)->offset.x, pose.GetJointPoseAt(i)->offset.x) << i;
        EXPECT_EQ(std::u16string(made->GetJointPoseNameAt(i)), std::u16string(pose.GetJointPoseNameAt(i)));
      }
      // A lookup in a run of equal keys has to find the matching entry in the copy, or the copy
      // would pose a joint differently from its source.
      EXPECT_EQ(made->GetJointPoseAs(u"k")->offset.x, pose.GetJointPoseAs(u"k")->offset.x);
      for (uint32_t i = 0; i < run; ++i)
        EXPECT_EQ(made->GetMeshSelectorAt(i)->disabled, pose.GetMeshSelectorAt(i)->disabled) << i;
    }
  }
}

TEST_F(ModelPoseTest, ClearEmptiesTablesAndMetaInformation) {
  S3DModelPose pose;
  // All three values differ from 0, so a field that Clear forgot would be seen.
  pose.SetMetaInfo({1, 2, 3});
  pose.SetJointPoseAs(u"j", Joint(0));
  pose.SetMorphTargetAs(u"m", Morph(false));
  pose.SetMeshSelectorAs(u"s", Mesh(false));
  pose.SetMaterialSelectorAs(u"t", Material(false));
  pose.Clear();
  const S3DModelPose::MetaInfo meta = pose.GetMetaInfo();
  EXPECT_EQ(meta.reserved, 0u);
  EXPECT_EQ(meta.duration, 0u);
  EXPECT_EQ(meta.frame_ratio, 0u);
  EXPECT_EQ(pose.GetJointPoseCount() + pose.GetMorphTargetCount() + pose.GetMeshSelectorCount() +
                pose.GetMaterialSelectorCount(),
            0u);
}

TEST_F(ModelPoseTest, ResetPoseTargetEmptiesResolvedMaterials) {
  BindablePose pose;
  MaterialSelector* entry = pose.SetMaterialSelectorAs(u"t", Material(false));
  entry->material_names.Add(new MSystem::SString(u"red"));
  // The entry's own address stands in for a material and is only a marker. The reset must
  // therefore forget these pointers without reading or deleting what they point to.
  entry->materials.Add(reinterpret_cast<S3DMaterial*>(entry));
  pose.Bind();
  pose.ResetPoseTarget();
  EXPECT_EQ(pose.GetBoundModel(), nullptr);
  EXPECT_EQ(entry->materials.GetLength(), 0u);
  // The names stay, as they are what the materials can be looked up from again.
  EXPECT_EQ(entry->material_names.GetLength(), 1u);
}

// The count starts at 0 and each call returns the new value. DecrementUse only counts, while
// ReleaseUse also deletes the pose when the count was 1 or less before the call.
TEST_F(ModelPoseTest, UseCountDeletesOnlyOnTheLastRelease) {
  S3DModelPose* pose = new S3DModelPose;
  pose->SetJointPoseAs(u"j", Joint(0));
  EXPECT_EQ(pose->AddUse(), 1);
  EXPECT_EQ(pose->AddUse(), 2);
  EXPECT_EQ(pose->ReleaseUse(), 1);
  // The count reaches 0 here and the pose lives on, so it can still be read and counted up again
  // below.
  EXPECT_EQ(pose->DecrementUse(), 0);
  EXPECT_EQ(pose->DecrementUse(), -1);  // never deletes
  EXPECT_EQ(pose->GetJointPoseCount(), 1u);
  EXPECT_EQ(pose->AddUse(), 0);
  EXPECT_EQ(pose->AddUse(), 1);
  // The old value 1: the pose goes (the heap balance and ASan see it).
  EXPECT_EQ(pose->ReleaseUse(), 0);

  // A pose that was never counted can be given up with ReleaseUse. The result is 0 and not -1, and
  // the pointer must not be used afterwards.
  S3DModelPose* unused = new S3DModelPose;
  EXPECT_EQ(unused->ReleaseUse(), 0);  // the old value 0 counts too
}

TEST_F(ModelPoseTest, LockIsRecursiveAndCopyingBothWaysDoesNotDeadlock) {
  S3DModelPose a, b;
  a.Lock();
  // The same thread locks twice; with a plain mutex the test would hang here.
  a.Lock();
  a.SetJointPoseAs(u"x", Joint(1));
  // Each Lock needs its own Unlock. With one missing, the threads below would wait for this pose
  // forever.
  a.Unlock();
  a.Unlock();
  b.SetJointPoseAs(u"y", Joint(2));
  b.SetMorphTargetAs(u"m", Morph(false));

  // The two threads copy in opposite directions. If each locked its own target first and then the
  // source, each could hold one pose and wait for the other. The many rounds make such an overlap
  // likely.
  std::thread forward([&] {
    for (int i = 0; i < 300; ++i) a.CopyFrom(b);
  });
  std::thread backward([&] {
    for (int i = 0; i < 300; ++i) b.CopyFrom(a);
  });
  forward.join();
  backward.join();
  // Which names survive depends on the thread that copies first, so only equality is checked. Each
  // copy leaves both poses alike, and later copies keep them so.
  EXPECT_EQ(a.GetJointPoseCount(), b.GetJointPoseCount());
  EXPECT_EQ(std::u16string(a.GetJointPoseNameAt(0)), std::u16string(b.GetJointPoseNameAt(0)));
}

}  // namespace
}  // namespace MirelGL
