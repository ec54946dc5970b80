// ModelBone from scripts over a three-bone chain (root turned 90 degrees
// about z, each bone with its own offset): the three position formulas
// against hand-computed values, short Pointers refused before anything
// changes, 32-bit flags, parent wrappers, and a bone that dies under its
// script object.
#include <cstring>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_model_bone_test {

using MirelGL::S3DMatrix;
using MirelGL::S3DModelBoneSpace;
using MirelGL::S3DVector;

// Also the text expected when a Pointer is too short, not just when it is null.
constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// Native functions receive nothing but the context, so the bones live in a static array that they
// and the fixture share. The result is a reference to the slot, so callers can fill and clear it.
// The index is not checked here.
S3DModelBoneSpace*& Bone(int i) {
  static S3DModelBoneSpace* bones[3] = {nullptr, nullptr, nullptr};
  return bones[i];
}
void BoneNative(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t i = arguments.NextInt64();
  // The range test comes before Bone(), which would otherwise read outside its three slots.
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.ModelBone", i >= 0 && i < 3 ? Bone(int(i)) : nullptr);
}
// Clearing the slot matters as much as the delete: TearDown deletes all three slots, and a null
// one is then a no-op.
void KillLeafNative(LContext&) {
  delete Bone(2);
  Bone(2) = nullptr;
}

// Sizes given to capture are bytes: 24 for a vector of three doubles, 72 for a matrix of nine. m
// and p are globals so that matrix() can capture what the last transformation call left in m. Each
// short function makes one argument too small, such as 16 bytes for an offset that needs 24, or 8
// doubles for a matrix of 9.
constexpr char16_t kBones[] =
    u"native Quillon4.ModelBone bone(long i);\nnative void killLeaf();\n"
    u"long base(long i) { capture(bone(i).calcBoneBasePosition(), 24); return 0; }\n"
    u"long normalized(long i) { capture(bone(i).calcBoneNormalizedPosition(), 24); return 0; }\n"
    u"double m[9]; double p[3];\n"
    u"long transformation(long i) { bone(i).calcBoneTransformation(m, p); capture(p, 24); return 0; }\n"
    u"long matrix() { capture(m, 72); return 0; }\n"
    u"long inScene(long i) { bone(i).calcGlobalTransformation(m, p); capture(p, 24); return 0; }\n"
    u"long globalPosition(long i) { capture(bone(i).calcGlobalPosition(), 24); return 0; }\n"
    u"long shortOffset() { uint8 v[16]; bone(2).setBoneOffset(v); return 0; }\n"
    u"long offset() { capture(bone(2).getBoneOffset(), 24); return 0; }\n"
    u"long shortMatrix() { double a[8]; double b[3]; bone(2).calcBoneTransformation(a, b); return 0; }\n"
    u"long shortApply() { double a[9]; double b[2]; bone(2).applyTransformation(a, b); return 0; }\n"
    u"long shortIK() { double t[3]; double a[8]; double e[3]; bone(2).operateInverseKinematics(t, a, e, 1, 1, 1, 1); return 0; }\n"
    u"long ik(long count) { double t[3]; t[0] = 1; double a[9]; a[0] = 1; a[4] = 1; a[8] = 1; double e[3];\n"
    u"  bone(2).operateInverseKinematics(t, a, e, 1, 0, 0, count); return 0; }\n"
    u"long flags(long i) { return bone(i).getBoneFlags(); }\n"
    u"long parents() { Quillon4.ModelBone a = bone(2).getParentBone(); Quillon4.ModelBone b = bone(2).getParentBone();\n"
    u"  return (a == b ? 100 : 0) + (bone(0).getParentBone() == null ? 10 : 0) + (a.getParentBone() != null ? 1 : 0); }\n"
    u"Quillon4.ModelBone leafKept;\n"
    u"long keepLeaf() { leafKept = bone(2); return 0; }\n"
    u"long afterDeath() { killLeaf(); leafKept.getBoneFlags(); return 0; }\n";

// Builds the chain anew for each test with bone 0 as root, 1 in the middle and 2 as leaf. The
// fixture owns the bones; scripts just get wrappers for them.
class BoneScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"bone", BoneNative);
    m_vm->AddNativeFunction(u"killLeaf", KillLeafNative);
    const S3DVector positions[3] = {S3DVector{1, 0, 0}, S3DVector{0, 2, 0}, S3DVector{0, 0, 3}};
    const S3DVector offsets[3] = {S3DVector{0, 0, 1}, S3DVector{0, 0, 2}, S3DVector{1, 1, 1}};
    for (int i = 0; i < 3; ++i) {
      Bone(i) = new S3DModelBoneSpace;
      Bone(i)->SetLocalPosition(positions[i]);
      Bone(i)->SetBoneOffset(offsets[i]);
      // Bone 0 is skipped and stays a root; each later bone hangs under the one before it.
      if (i) Bone(i)->ChangeParentSpace(Bone(i - 1));
    }
    // Maps (x, y, z) to (-y, x, z). For the leaf this turns (1,3,6) into (-3,1,6), and adding the
    // root's (1,0,1) gives the expected (-2,1,7).
    Bone(0)->SetLocalMatrix(S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1));
    // All 32 bits are set, so a sign-extended result would read as -1 in the script's long.
    Bone(2)->SetBoneFlags(0xFFFFFFFFu);
    Script(kBones);
  }
  // Script instances go first, while the bones behind their wrappers still exist. The bones are
  // then deleted from the leaf up, so no child is left with a deleted parent.
  void TearDown() override {
    ReleaseInstances();
    for (int i = 2; i >= 0; --i) {
      delete Bone(i);
      Bone(i) = nullptr;
    }
    StructureScript::TearDown();
  }
  // Reads the captured bytes as doubles, 24 bytes giving three values. The copy avoids any need
  // for the byte buffer to be aligned for double.
  std::vector<double> Doubles() {
    std::vector<double> values(Captured().size() / 8);
    std::memcpy(values.data(), Captured().data(), values.size() * 8);
    return values;
  }
  using StructureScript::Value;
  // Declaring this overload would hide the inherited Value without an argument, which the using
  // line keeps available.
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  std::string Raised(const char16_t* name) { return StructureScript::Raised(name); }
};

TEST_F(BoneScript, ThePositionFormulasFollowTheChain) {
  struct Case {
    const char16_t* name;
    int64_t bone;
    std::vector<double> expected;
  };
  const Case cases[] = {
      // P(leaf) + (P + O) of each ancestor: (0,0,3) + (0,2,2) + (1,0,1).
      {u"base", 2, {1, 2, 6}},
      // P(leaf) + P of each ancestor.
      {u"normalized", 2, {1, 2, 3}},
      // (1,1,4) through mid (+(0,2,2)) then root: Rz(1,3,6) + (1,0,1).
      {u"transformation", 2, {-2, 1, 7}},
      // A root: its local position, and its position plus offset.
      {u"base", 0, {1, 0, 0}},
      {u"normalized", 0, {1, 0, 0}},
      {u"transformation", 0, {1, 0, 1}},
      // Without an owner model the global transformation is the model one.
      {u"inScene", 2, {-2, 1, 7}},
      {u"globalPosition", 2, {-2, 1, 7}},
  };
  // Exact comparison works because all inputs are small whole numbers, which doubles hold without
  // rounding.
  for (const Case& c : cases) {
    Value(c.name, c.bone);
    EXPECT_EQ(Doubles(), c.expected) << LString(c.name).ToMultiByte() << " of bone " << c.bone;
  }
  // inScene wrote to the same m in the loop above, so the transformation is run again to make the
  // checked matrix its own.
  Value(u"transformation", 2);
  Value(u"matrix");
  EXPECT_EQ(Doubles(), (std::vector<double>{0, -1, 0, 1, 0, 0, 0, 0, 1})) << "the root's turn";
}

TEST_F(BoneScript, ShortPointersRaiseBeforeAnythingChanges) {
  for (const char16_t* name : {u"shortOffset", u"shortMatrix", u"shortApply", u"shortIK"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  // Reads the leaf's offset back after the refused 16-byte one; it must still be the (1,1,1) from
  // SetUp.
  Value(u"offset");
  EXPECT_EQ(Doubles(), (std::vector<double>{1, 1, 1})) << "the offset is unchanged";
  // A negative count (as 32 bits) bends no bone; a positive one does.
  const auto chain = [] {
    std::vector<double> m;
    // Collects the nine matrix elements of each bone, 27 in all, relying on their contiguous
    // storage. Positions are not part of the snapshot.
    for (int i = 0; i < 3; ++i) {
      const S3DMatrix& local = Bone(i)->GetLocalMatrix();
      m.insert(m.end(), &local.m[0][0], &local.m[0][0] + 9);
    }
    return m;
  };
  const std::vector<double> before = chain();
  // 0x80000000 is positive as a 64-bit value and turns negative only when cut to 32 bits, so it
  // checks that the count is narrowed before it is used.
  for (int64_t count : {int64_t(-1), int64_t(0x80000000)}) {
    Value(u"ik", count);
    EXPECT_EQ(chain(), before) << count;
  }
  Value(u"ik", 2);
  EXPECT_NE(chain(), before) << "two bones bent toward the target";
}

TEST_F(BoneScript, FlagsParentsAndADeadBone) {
  // 4294967295 is 2^32 - 1: the flags arrive in the long as an unsigned value.
  EXPECT_EQ(Value(u"flags", 2), 4294967295);
  EXPECT_EQ(Value(u"flags", 0), 0);
  // The missing 100 means a == b was false, the 10 that the root's parent is null, and the 1 that
  // the middle bone has a parent.
  EXPECT_EQ(Value(u"parents"), 10 + 1) << "two wrappers of one parent, a root without one";
  // The wrapper must be stored before the leaf is deleted. afterDeath then uses it within the same
  // call that deletes the bone, and must raise instead of reaching freed memory.
  Value(u"keepLeaf");
  EXPECT_EQ(Raised(u"afterDeath"), kNullText);
}

}  // namespace
}  // namespace VantorCompilerTest
