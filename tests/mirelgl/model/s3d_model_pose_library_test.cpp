// The pose library: its owning table, lookups through the parent and the
// referenced libraries, enumeration, the detach rules, mesh renames and
// merges over every pose, resets, cycles and copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "library_test_support.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_model_pose_library_test {

using namespace LibraryTest;

// Keeps the low part of each character, which is enough for the plain ASCII names in the trace
// output. One lookup case passes a null name through here.
std::string Narrow(const char16_t* s) {
  const std::u16string text = Text(s);
  return std::string(text.begin(), text.end());
}

S3DModelPose* PoseOf(uint32_t duration) {
  S3DModelPose* pose = new S3DModelPose;
  pose->SetMetaInfo({0, duration, 0});
  return pose;
}

// The const_cast lets it take const poses although GetMetaInfo is called on a non-const one. Null
// gives 0, so 0 stands for "not found" in the tables below.
uint32_t DurationOf(const S3DModelPose* pose) {
  return pose ? const_cast<S3DModelPose*>(pose)->GetMetaInfo().duration : 0;
}

std::vector<std::u16string> Names(const MSystem::SObjectArray<MSystem::SString>& names) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < names.GetLength(); ++i) out.emplace_back(names.GetAt(i)->GetString());
  return out;
}

// Poses left in a library go with it, so a test deletes by hand only the libraries it made with
// new and got back or lent.
class PoseLibraryTest : public HeapBalancedTest {};

TEST_F(PoseLibraryTest, TheTableOwnsSortedPosesAndKeepsEqualNames) {
  S3DModelPoseLibrary lib;
  S3DModelPose* walk1 = PoseOf(1);
  S3DModelPose* walk2 = PoseOf(2);
  S3DModelPose* run = PoseOf(3);
  // AddPoseAs returns the index where the pose landed in the sorted table: "walk" goes to 0, "run"
  // sorts before it and takes 0, and the second "walk" takes 1 and pushes the first to 2. A null
  // pose gives -1 and adds nothing.
  EXPECT_EQ(lib.AddPoseAs(u"walk", walk1), 0);
  EXPECT_EQ(lib.AddPoseAs(u"run", run), 0);
  EXPECT_EQ(lib.AddPoseAs(u"walk", walk2), 1);  // before the equal name
  EXPECT_EQ(lib.AddPoseAs(u"x", nullptr), -1);
  // A pose the table holds is not taken a second time (it would be deleted
  // twice).
  EXPECT_EQ(lib.AddPoseAs(u"again", walk1), 2);
  // The repeated add returned the index the pose already had, and the name "again" was dropped.
  ASSERT_EQ(lib.GetPoseCount(), 3u);
  EXPECT_EQ(Text(lib.GetPoseIdentityAt(0)), u"run");
  EXPECT_EQ(lib.GetPoseAt(1), walk2);
  EXPECT_EQ(lib.GetPoseAt(2), walk1);
  EXPECT_EQ(lib.GetPoseAt(3), nullptr);
  EXPECT_EQ(lib.GetPoseIdentityAt(3), nullptr);
  // Which of two equal names a lookup finds is left open; callers that need a certain one must go
  // by index or pointer.
  S3DModelPose* found = lib.GetPoseAs(u"walk", true);
  EXPECT_TRUE(found == walk1 || found == walk2);
  EXPECT_EQ(lib.FindPose(walk1), 2);
  EXPECT_EQ(lib.FindPose(nullptr), -1);

  // Renaming keeps the table sorted, so the pose moves from index 2 to 0, ahead of "run". A pose
  // that is not in the table gives 1 and changes nothing.
  EXPECT_EQ(lib.RenamePose(walk1, u"amble"), 0);
  EXPECT_EQ(lib.GetPoseAt(0), walk1);
  S3DModelPose stranger;
  EXPECT_EQ(lib.RenamePose(&stranger, u"z"), 1);
  EXPECT_EQ(Text(lib.GetPoseIdentityOf(walk1, true)), u"amble");

  // Only poses nobody uses go.
  run->AddUse();
  // "amble" and "walk" are deleted here, so walk1 and walk2 must not be used from this point on.
  lib.RemoveUnusedPoses();
  ASSERT_EQ(lib.GetPoseCount(), 1u);
  EXPECT_EQ(lib.GetPoseAt(0), run);
  // Giving up the last use does not delete the pose; the table still owns it until it is removed.
  run->DecrementUse();
  lib.AddPoseAs(u"b", PoseOf(4));
  lib.AddPoseAs(u"c", PoseOf(5));
  // The table is "b", "c", "run" at this point. Removing "b" leaves two; an unknown name and an
  // index past the end do nothing. Removing index 0 then takes "c" and leaves "run".
  lib.RemovePoseAs(u"b");
  lib.RemovePoseAs(u"missing");
  lib.RemovePoseAt(7);
  EXPECT_EQ(lib.GetPoseCount(), 2u);
  lib.RemovePoseAt(0);
  EXPECT_EQ(Text(lib.GetPoseIdentityAt(0)), u"run");
  lib.RemoveAllPoses();
  EXPECT_EQ(lib.GetPoseCount(), 0u);
}

// Own table and parent with the whole name; then the referenced libraries
// named by the prefix (all of them for an empty prefix) with the rest.
TEST_F(PoseLibraryTest, LookupsSearchTheWholeNameFirstThenReferencesByPrefix) {
  S3DModelPoseLibrary lib, parent, x, a;
  x.SetLibraryName(u"x");
  a.SetLibraryName(u"a");
  x.AddPoseAs(u"b", PoseOf(10));
  x.AddPoseAs(u"a#c", PoseOf(11));
  a.AddPoseAs(u"b", PoseOf(20));
  parent.AddPoseAs(u"p", PoseOf(30));
  lib.SetParentLibrary(&parent);
  // The order of these calls counts: an unqualified name goes to the references in the order they
  // were added, so "b" finds the 10 in x and not the 20 in a. Stack libraries added by pointer are
  // not owned.
  lib.AddReferenceLibrary(&x);
  lib.AddReferenceLibrary(&a);

  struct Case {
    const char16_t* name;
    bool localOnly;
    uint32_t expected;  // the duration of the pose found, 0 for none
  };
  // "a#b" splits into the library "a" and the rest "b", which gives 20. For "a#c" the library a
  // has no "c", and although x holds a pose named exactly "a#c", references are asked for the rest
  // only, so nothing is found. With localOnly set neither the parent nor the references are asked.
  const Case cases[] = {
      {u"a#b", false, 20},  {u"x#b", false, 10}, {u"#b", false, 10},  {u"b", false, 10},
      {u"p", false, 30},    {u"p", true, 0},     {u"a#b", true, 0},   {u"a#c", false, 0},  // no whole-name retry
      {u"q#b", false, 0},   {nullptr, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_EQ(DurationOf(lib.GetPoseAs(c.name, c.localOnly)), c.expected);
  }
  // The whole qualified name is looked for in the own table, then in the
  // parent, before any reference.
  parent.AddPoseAs(u"a#b", PoseOf(31));
  // The same name gave 20 from the reference above; the parent's pose now hides it, and the own
  // pose added next hides the parent's.
  EXPECT_EQ(DurationOf(lib.GetPoseAs(u"a#b", false)), 31u);
  lib.AddPoseAs(u"a#b", PoseOf(1));
  EXPECT_EQ(DurationOf(lib.GetPoseAs(u"a#b", false)), 1u);

  // Identities are the bare element names, found down the chain.
  EXPECT_EQ(Text(lib.GetPoseIdentityOf(a.GetPoseAt(0), false)), u"b");
  EXPECT_EQ(lib.GetPoseIdentityOf(a.GetPoseAt(0), true), nullptr);
  // The parent holds "a#b" and "p" by now, so "p" is at index 1.
  EXPECT_EQ(Text(lib.GetPoseIdentityOf(parent.GetPoseAt(1), false)), u"p");
}

TEST_F(PoseLibraryTest, EnumerationQualifiesNamesOfNamedLibraries) {
  S3DModelPoseLibrary lib, parent, ref;
  lib.SetLibraryName(u"L");
  lib.AddPoseAs(u"walk", PoseOf(1));
  lib.AddPoseAs(u"", PoseOf(2));  // no name: not listed
  parent.AddPoseAs(u"walk", PoseOf(3));
  ref.SetLibraryName(u"R");
  ref.AddPoseAs(u"jump", PoseOf(4));
  lib.SetParentLibrary(&parent);
  lib.AddReferenceLibrary(&ref);
  MSystem::SObjectArray<MSystem::SString> names;
  S3DModelPoseLibrary::EnumPoseNames(names, &lib);
  // Names come from the library itself, then its parent, then its references. The parent has no
  // name of its own, so its "walk" is listed bare and stays apart from "L#walk".
  EXPECT_EQ(Names(names), (std::vector<std::u16string>{u"L#walk", u"walk", u"R#jump"}));
  // Names are appended and the array is not cleared, so a null library leaves the three as they
  // were.
  S3DModelPoseLibrary::EnumPoseNames(names, nullptr);
  EXPECT_EQ(names.GetLength(), 3u);
}

TEST_F(PoseLibraryTest, ReferencesAreAddedOnceAndDetachedToTheCaller) {
  S3DModelPoseLibrary lib;
  // Added by bare pointer, this library stays the test's own and is deleted below.
  S3DModelPoseLibrary* plain = new S3DModelPoseLibrary;
  EXPECT_EQ(lib.AddReferenceLibrary(plain), 0);
  // Adding a library again returns the index it already has, 0, and makes no second slot.
  EXPECT_EQ(lib.AddReferenceLibrary(plain), 0);
  EXPECT_EQ(lib.GetReferenceLibraryCount(), 1u);

  S3DModelPoseLibrary* held = new S3DModelPoseLibrary;
  held->AddPoseAs(u"kept", PoseOf(7));
  // A library wrapped in a smart object is held by the list, which takes over the holder as well.
  // Detaching gives the library up without deleting it, so from then on the caller must.
  EXPECT_EQ(lib.AddReferenceLibrary(new MSystem::SSmartObject(held)), 1);
  EXPECT_EQ(lib.GetReferenceLibraryAt(1), held);
  EXPECT_EQ(lib.DetachReferenceLibraryAt(1), held);
  EXPECT_EQ(held->GetPoseCount(), 1u);  // alive, and the caller's
  delete held;
  EXPECT_EQ(lib.DetachReferenceLibraryOf(plain), plain);
  EXPECT_EQ(lib.DetachReferenceLibraryOf(plain), nullptr);
  EXPECT_EQ(lib.DetachReferenceLibraryAt(0), nullptr);
  delete plain;

  // A slot whose library went is removed and gives null.
  {
    S3DModelPoseLibrary gone;
    // The library dies at the end of this block while its slot remains. The count of 1 afterwards
    // shows that dead slots stay until they are detached, so users of the list must expect null in
    // them.
    lib.AddReferenceLibrary(&gone);
  }
  EXPECT_EQ(lib.GetReferenceLibraryCount(), 1u);
  EXPECT_EQ(lib.DetachReferenceLibraryAt(0), nullptr);
  EXPECT_EQ(lib.GetReferenceLibraryCount(), 0u);

  S3DModelPoseLibrary* one = new S3DModelPoseLibrary;
  S3DModelPoseLibrary* two = new S3DModelPoseLibrary;
  lib.AddReferenceLibrary(new MSystem::SSmartObject(one));
  lib.AddReferenceLibrary(new MSystem::SSmartObject(two));
  lib.DetachAllReferenceLibraries();
  EXPECT_EQ(lib.GetReferenceLibraryCount(), 0u);
  // Adding a pose to each shows that both libraries outlived the detaching; the two deletes below
  // are needed for the same reason.
  one->AddPoseAs(u"alive", PoseOf(1));
  two->AddPoseAs(u"alive", PoseOf(1));
  delete one;
  delete two;

  // Clearing lets a holder that loses its last reference delete its library
  // (the heap balance shows it went).
  S3DModelPoseLibrary* owned = new S3DModelPoseLibrary;
  owned->AddPoseAs(u"p", PoseOf(1));
  // No delete follows for this one: unlike the Detach calls, ClearLibrary hands nothing back.
  lib.AddReferenceLibrary(new MSystem::SSmartObject(owned));
  lib.AddPoseAs(u"q", PoseOf(2));
  lib.ClearLibrary();
  EXPECT_EQ(lib.GetPoseCount(), 0u);
  EXPECT_EQ(lib.GetReferenceLibraryCount(), 0u);
}

// The weights lie frame by frame, one for each name within a frame: names {a, b} with six weights
// make 3 frames, (1, 2), (3, 4) and (5, 6). The caller hands the result to a pose, which owns it.
MorphTarget* Morph(std::initializer_list<const char16_t*> names, std::initializer_list<float> weights,
                   bool disabled = false) {
  MorphTarget* morph = new MorphTarget;
  for (const char16_t* n : names) morph->target_names.Add(new MSystem::SString(n));
  for (float w : weights) morph->weights.Add(w);
  morph->disabled = disabled;
  return morph;
}

TEST_F(PoseLibraryTest, MergingMeshesJoinsTheirEntriesUnderTheTarget) {
  S3DModelPoseLibrary lib;
  S3DModelPose* pose = new S3DModelPose;
  lib.AddPoseAs(u"p", pose);
  // 3 frames of two names and 2 frames of one name: 2 frames of three.
  pose->SetMorphTargetAs(u"body", Morph({u"a", u"b"}, {1, 2, 3, 4, 5, 6}, true));
  pose->SetMorphTargetAs(u"arm", Morph({u"c"}, {7, 8}, false))->target = u"t";
  // An entry without names or weights adds nothing to the merge and must not shorten the result to
  // 0 frames.
  pose->SetMorphTargetAs(u"leg", Morph({}, {}, true));
  MeshSelector* bodySel = pose->SetMeshSelectorAs(u"body", new MeshSelector);
  bodySel->sequence.Add(1);
  bodySel->disabled = true;
  MeshSelector* armSel = pose->SetMeshSelectorAs(u"arm", new MeshSelector);
  armSel->visible = true;
  armSel->sequence.Add(2);
  armSel->sequence.Add(4);
  MaterialSelector* armMat = pose->SetMaterialSelectorAs(u"arm", new MaterialSelector);
  armMat->material_names.Add(new MSystem::SString(u"red"));
  // There is no material selector for "body", so the merge below has to make one.
  armMat->sequence.Add(0);
  MaterialSelector* legMat = pose->SetMaterialSelectorAs(u"leg", new MaterialSelector);
  legMat->disabled = true;

  // A count of 0 changes nothing.
  const char16_t* sources[] = {u"arm", u"leg", u"body"};
  lib.MergeMeshes(u"body", sources, 0);
  EXPECT_EQ(pose->GetMorphTargetCount(), 3u);
  EXPECT_EQ(pose->GetMeshSelectorCount(), 2u);

  lib.MergeMeshes(u"body", sources, 3);  // the target among the sources is passed over
  ASSERT_EQ(pose->GetMorphTargetCount(), 1u);
  const MorphTarget* body = pose->GetMorphTargetAs(u"body");
  ASSERT_NE(body, nullptr);
  // The result is disabled only if all the merged entries are: "body" and "leg" are, "arm" is not.
  // The empty target name of "body" is filled from "arm".
  EXPECT_FALSE(body->disabled);
  EXPECT_EQ(Text(body->target.GetString()), u"t");
  ASSERT_EQ(body->target_names.GetLength(), 3u);
  EXPECT_EQ(Text(body->target_names.GetAt(2)->GetString()), u"c");
  // Each frame holds the two weights of "body" followed by the one of "arm". The shorter entry
  // sets the length, so the third frame of "body", (5, 6), is dropped.
  const std::vector<float> want = {1, 2, 7, 3, 4, 8};
  EXPECT_EQ(std::vector<float>(body->weights.GetData(), body->weights.GetData() + body->weights.GetLength()), want);

  ASSERT_EQ(pose->GetMeshSelectorCount(), 1u);
  const MeshSelector* sel = pose->GetMeshSelectorAs(u"body");
  EXPECT_FALSE(sel->disabled);
  // One visible entry is enough to make the result visible.
  EXPECT_TRUE(sel->visible);
  ASSERT_EQ(sel->sequence.GetLength(), 2u);
  // Where both sequences have a value they are combined, 1 and 2 giving 3; past the end of the
  // shorter one the longer goes on unchanged with 4.
  EXPECT_EQ(sel->sequence.GetAt(0), 3);
  EXPECT_EQ(sel->sequence.GetAt(1), 4);

  // No target entry: a copy of the first source; the next one only ANDs its
  // disabled flag.
  ASSERT_EQ(pose->GetMaterialSelectorCount(), 1u);
  const MaterialSelector* mat = pose->GetMaterialSelectorAs(u"body");
  ASSERT_NE(mat, nullptr);
  EXPECT_FALSE(mat->disabled);
  ASSERT_EQ(mat->material_names.GetLength(), 1u);
  EXPECT_EQ(Text(mat->material_names.GetAt(0)->GetString()), u"red");
  for (const char16_t* source : {u"arm", u"leg"}) {
    EXPECT_EQ(pose->GetMorphTargetAs(source), nullptr);
    EXPECT_EQ(pose->GetMeshSelectorAs(source), nullptr);
    EXPECT_EQ(pose->GetMaterialSelectorAs(source), nullptr);
  }
}

TEST_F(PoseLibraryTest, MorphMergesOfMissingTargetsOrWeightsCopyTheSource) {
  S3DModelPose pose;
  pose.SetMorphTargetAs(u"src", Morph({u"a"}, {0.5f}));
  // Setting an entry under a name that is taken adds a second one and does not replace the first.
  pose.SetMorphTargetAs(u"src", Morph({u"b"}, {0.25f}));  // every entry of a source goes
  pose.SetMorphTargetAs(u"empty", Morph({}, {}));
  const char16_t* first[] = {u"src"};
  pose.MergeMeshEntries(u"new", first, 1);
  // The two "src" entries became one "new"; "empty" was not among the sources and stays. One frame
  // of two names gives two weights. Only the lengths are checked, so the order of the names is
  // left open.
  ASSERT_EQ(pose.GetMorphTargetCount(), 2u);
  EXPECT_EQ(pose.GetMorphTargetAs(u"src"), nullptr);
  const MorphTarget* made = pose.GetMorphTargetAs(u"new");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->target_names.GetLength(), 2u);
  EXPECT_EQ(made->weights.GetLength(), 2u);

  S3DModelPose other;
  // This target exists but has no names, so it takes over the two names and the single frame of
  // the source. The null among the source names is skipped.
  other.SetMorphTargetAs(u"t", Morph({}, {}));
  other.SetMorphTargetAs(u"s", Morph({u"x", u"y"}, {1, 2}));
  const char16_t* second[] = {u"s", nullptr};
  other.MergeMeshEntries(u"t", second, 2);
  const MorphTarget* t = other.GetMorphTargetAs(u"t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->target_names.GetLength(), 2u);
  EXPECT_EQ(t->weights.GetLength(), 2u);
  // A null target name or a null source list leaves the pose unchanged.
  other.MergeMeshEntries(nullptr, second, 2);
  other.MergeMeshEntries(u"t", nullptr, 2);
  EXPECT_EQ(other.GetMorphTargetCount(), 1u);
}

TEST_F(PoseLibraryTest, RenameMeshAndResetReachEveryPose) {
  S3DModelPoseLibrary lib, parent, ref;
  // An address that is never followed: the selector only stores the pointer, and a reset must
  // empty the list without touching the material behind it.
  S3DMaterial* marker = reinterpret_cast<S3DMaterial*>(uintptr_t(16));
  S3DModelPoseLibrary* all[] = {&lib, &parent, &ref};
  for (S3DModelPoseLibrary* l : all) {
    S3DModelPose* pose = new S3DModelPose;
    pose->SetMaterialSelectorAs(u"old", new MaterialSelector)->materials.Add(marker);
    l->AddPoseAs(u"p", pose);
  }
  lib.SetParentLibrary(&parent);
  lib.AddReferenceLibrary(&ref);
  lib.RenameMesh(u"old", u"new");
  EXPECT_NE(lib.GetPoseAt(0)->GetMaterialSelectorAs(u"new"), nullptr);
  EXPECT_NE(parent.GetPoseAt(0)->GetMaterialSelectorAs(u"old"), nullptr);  // own poses only

  // The mesh name is a parameter because the renaming above reached only lib, so the other two
  // still keep their selector under "old".
  const auto resolved = [](S3DModelPoseLibrary& l, const char16_t* mesh) {
    return l.GetPoseAt(0)->GetMaterialSelectorAs(mesh)->materials.GetLength();
  };
  // With false the reset stops at the library's own poses, so the parent still has its marker;
  // with true it goes on to the parent and the references.
  lib.ResetPoseTarget(false);
  EXPECT_EQ(resolved(lib, u"new"), 0u);
  EXPECT_EQ(resolved(parent, u"old"), 1u);
  lib.ResetPoseTarget(true);
  EXPECT_EQ(resolved(parent, u"old"), 0u);
  EXPECT_EQ(resolved(ref, u"old"), 0u);
}

TEST_F(PoseLibraryTest, CyclesEndEveryWalk) {
  S3DModelPoseLibrary a, b;
  a.SetLibraryName(u"A");
  b.SetLibraryName(u"B");
  a.AddPoseAs(u"x", PoseOf(1));
  b.AddPoseAs(u"y", PoseOf(2));
  // Lambdas without captures convert to plain function pointers, so each way of linking can stand
  // in a table and be compared below.
  struct Link {
    const char* name;
    void (*make)(S3DModelPoseLibrary&, S3DModelPoseLibrary&);
  };
  const Link links[] = {
      {"parents", [](S3DModelPoseLibrary& a, S3DModelPoseLibrary& b) { a.SetParentLibrary(&b), b.SetParentLibrary(&a); }},
      {"references",
       [](S3DModelPoseLibrary& a, S3DModelPoseLibrary& b) { a.AddReferenceLibrary(&b), b.AddReferenceLibrary(&a); }},
      {"itself", [](S3DModelPoseLibrary& a, S3DModelPoseLibrary&) { a.SetParentLibrary(&a), a.AddReferenceLibrary(&a); }},
  };
  for (const Link& link : links) {
    SCOPED_TRACE(link.name);
    link.make(a, b);
    // The last case ties a only to itself, so b and its "y" must be out of reach there.
    const bool bLinked = link.make != links[2].make;
    EXPECT_EQ(a.GetPoseAs(u"missing", false), nullptr);
    // The empty prefix asks the references directly, so this walks the cycle by another route than
    // the bare name does.
    EXPECT_EQ(a.GetPoseAs(u"#missing", false), nullptr);
    EXPECT_EQ(DurationOf(a.GetPoseAs(u"y", false)), bLinked ? 2u : 0u);
    S3DModelPose stranger;
    EXPECT_EQ(a.GetPoseIdentityOf(&stranger, false), nullptr);
    MSystem::SObjectArray<MSystem::SString> names;
    S3DModelPoseLibrary::EnumPoseNames(names, &a);
    // Each library is listed once, although the cycle leads back to a.
    EXPECT_EQ(Names(names), bLinked ? (std::vector<std::u16string>{u"A#x", u"B#y"}) : std::vector<std::u16string>{u"A#x"});
    a.ResetPoseTarget(true);
    // a and b serve every case, so the links are taken off before the next one is made. Detaching
    // leaves the two stack libraries alive.
    a.SetParentLibrary(nullptr);
    b.SetParentLibrary(nullptr);
    a.DetachAllReferenceLibraries();
    b.DetachAllReferenceLibraries();
  }
}

TEST_F(PoseLibraryTest, GraphsReachingOneLibraryAlongManyPathsEndEveryWalk) {
  // The vector gets its full size at once and must not grow, as the references are addresses of
  // its elements.
  std::vector<S3DModelPoseLibrary> graph(40);
  // Each library refers to the next two, so the paths to a library grow like the Fibonacci
  // numbers: over a hundred million lead from the first to the last. There is no cycle, so a walk
  // that only watches for cycles would in effect not end.
  for (size_t i = 0; i < graph.size(); ++i)
    for (size_t j = i + 1; j <= i + 2 && j < graph.size(); ++j) graph[i].AddReferenceLibrary(&graph[j]);
  graph.back().AddPoseAs(u"deep", PoseOf(5));
  EXPECT_EQ(graph[0].GetPoseAs(u"missing", false), nullptr);
  EXPECT_EQ(DurationOf(graph[0].GetPoseAs(u"deep", false)), 5u);
  MSystem::SObjectArray<MSystem::SString> names;
  S3DModelPoseLibrary::EnumPoseNames(names, &graph[0]);
  // "deep" may be listed more than once, so only a range is checked: found at least once, and
  // never more than the walk's limit of entries.
  EXPECT_GE(names.GetLength(), 1u);
  EXPECT_LE(names.GetLength(), S3DLibraryWalk::kMaxEntries);
  graph[0].ResetPoseTarget(true);
}

TEST_F(PoseLibraryTest, CopiesDeepCopyPosesAndTreatTheParentAsThePartSays) {
  S3DModelPoseLibrary source, parent, ref;
  source.SetLibraryName(u"src");
  source.AddPoseAs(u"a", PoseOf(1));
  source.AddPoseAs(u"a", PoseOf(2));
  source.SetParentLibrary(&parent);
  source.AddReferenceLibrary(&ref);

  // The copy constructor takes neither the parent nor the name. References are shared, not copied,
  // so the copy points to the same ref.
  S3DModelPoseLibrary copy(source);
  EXPECT_EQ(copy.GetParentLibrary(), nullptr);
  EXPECT_TRUE(copy.GetLibraryName().IsEmpty());
  EXPECT_EQ(copy.GetReferenceLibraryAt(0), &ref);
  ASSERT_EQ(copy.GetPoseCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_NE(copy.GetPoseAt(i), source.GetPoseAt(i));
    // The source holds durations 2 and 1 under the same name. Copying by adding one after the
    // other would turn them round, so the copy has to keep the order itself.
    EXPECT_EQ(DurationOf(copy.GetPoseAt(i)), DurationOf(source.GetPoseAt(i)));  // order kept
  }

  S3DModelPoseLibrary assigned;
  assigned.SetLibraryName(u"mine");
  assigned.AddPoseAs(u"old", PoseOf(9));
  // Unlike the copy constructor, assignment takes the parent too. The target keeps its own name,
  // and its earlier poses are replaced.
  assigned = source;
  EXPECT_EQ(assigned.GetParentLibrary(), &parent);
  EXPECT_EQ(Text(assigned.GetLibraryName().GetString()), u"mine");
  EXPECT_EQ(assigned.GetPoseCount(), 2u);
  EXPECT_EQ(assigned.GetPoseAs(u"old", true), nullptr);
  EXPECT_EQ(assigned.GetReferenceLibraryCount(), 1u);
  // Assigning a library to itself must not clear the table before copying from it, or both poses
  // would be lost.
  assigned = assigned;
  EXPECT_EQ(assigned.GetPoseCount(), 2u);
}

}  // namespace
}  // namespace MirelGL
