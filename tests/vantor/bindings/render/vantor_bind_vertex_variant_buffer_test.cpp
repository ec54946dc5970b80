// VertexVariantBuffer from scripts over a variant of a recorded buffer with
// two skinned, morphable triangles: bone matrices widened and narrowed with
// their counts read once, morph targets cut to 32 bits, the enable range,
// and a material the script drops while the variant still names it.
#include <cstring>

#include "common/mirelgl/render3d/s3d_material.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_vertex_variant_buffer_test {

using MirelGL::S3DVertexVariantBuffer;

// A native hands the script a variant of the engine's buffer, and script functions set and read
// its bone matrices, morph targets, enable flags and materials. Make builds the buffer first, then
// compiles the script and keeps the variant, so the tests can reach the same object from both
// sides. Destination arrays are prefilled with 99 or 77, so values that were not copied can be
// recognised. Counts and indices are tried at their limits, just past them, and at values that
// would change if they were cut to 32 bits. The last test follows a dropped material from the
// variant back into the buffer and a draw.
void VariantNative(LContext& context) {
  Vantor::Binding::ReturnNewEngineObject(context, u"Quillon4.VertexVariantBuffer",
                                         Objects().buffer ? Objects().buffer->CreateVariantBuffer() : nullptr);
}

// The arrays are sized for two bones: 9 rotation floats and 3 position floats each, so 18 and 6.
// target returns the target * 1000 plus the weight * 100, or -100 when the read is refused.
// sameMaterial adds 10 if the script object read back is m itself and 1 if a flag set through one
// object shows through the others.
constexpr char16_t kVariant[] =
    u"Quillon4.VertexVariantBuffer v;\n"
    u"long make() { v = variant(); keep(v); return 0; }\n"
    u"float rot[18]; float pos[6];\n"
    u"long setBones(long count) { for (int i = 0; i < 18; i++) rot[i] = (float)(i + 1); for (int i = 0; i < 6; i++) pos[i] = (float)-i;\n"
    u"  return v.setBoneMatrix(0, (int)count, rot, pos) ? 1 : 0; }\n"
    u"float gr[18]; float gp[6];\n"
    u"long getBones(long count) { for (int i = 0; i < 18; i++) gr[i] = 99; for (int i = 0; i < 6; i++) gp[i] = 99;\n"
    u"  long n = v.getBoneMatrix(0, (int)count, gr, gp); capture(gr, 72); return n; }\n"
    u"long getBonesEmpty() { uint8 a[1]; uint8 b[1]; return v.getBoneMatrix(0, 0, a, b); }\n"
    u"long getBonesOf(long mesh) { return v.getBoneMatrix((int)mesh, 2, gr, gp); }\n"
    u"long shortBones() { float r[17]; float p[6]; v.setBoneMatrix(0, 2, r, p); return 0; }\n"
    u"long morph(long count) { long t[4]; t[0] = 0x100000001; t[1] = -1; t[2] = 0; t[3] = 0; float w[4]; w[0] = (float)0.5; w[1] = (float)0.25;\n"
    u"  return v.setMorphingApplication(0, t, w, count) ? 1 : 0; }\n"
    u"long morphShort() { long t[1]; float w[1]; v.setMorphingApplication(0, t, w, 2); return 0; }\n"
    u"long target(long index) { long t[1]; t[0] = 77; float w[1]; if (!v.getMorphingApplication(0, t, w, index)) return -100;\n"
    u"  return t[0] * 1000 + (long)(w[0] * 100); }\n"
    u"long enable(long first, long end, long on) { return v.enableToRenderMesh((int)first, (int)end, on != 0) ? 1 : 0; }\n"
    u"long enabled(long mesh) { return v.isEnabledToRenderMesh((int)mesh) ? 1 : 0; }\n"
    u"Quillon4.Material m;\n"
    u"long setMaterial(long mesh) { m = new Quillon4.Material(); return v.setMaterialToRenderMesh((int)mesh, m) ? 1 : 0; }\n"
    u"long sameMaterial() { Quillon4.Material a = v.getMaterialToRenderMesh(0); Quillon4.Material b = v.getMaterialToRenderMesh(0);\n"
    u"  if (a == null) return -1; a.enableBackAttr(1); return (a == m ? 10 : 0) + (b.isEnabledBackAttr() && m.isEnabledBackAttr() ? 1 : 0); }\n"
    u"long noMaterial() { v.setMaterialToRenderMesh(0, null); return 0; }\n"
    u"long dropMaterial() { m = null; return v.getMaterialToRenderMesh(0) == null ? 1 : 0; }\n";

// Fixture whose Make provides the variant. It shows the base Value overloads next to a
// three-argument one.
class VariantScript : public RenderScript {
 protected:
  // The native is registered before Script compiles the text that declares it.
  void SetUp() override {
    RenderScript::SetUp();
    m_vm->AddNativeFunction(u"variant", VariantNative);
  }
  void Script(const std::u16string& text) {
    RenderScript::Script(u"native Quillon4.VertexVariantBuffer variant();\n" + text);
  }
  using RenderScript::Value;
  // Three-argument form, used for the enable range: first, end and on. A script exception fails
  // the test with its text.
  int64_t Value(const char16_t* name, int64_t a, int64_t b, int64_t c) {
    const LValue values[3] = {LValue(typeInt64, uint64_t(a)), LValue(typeInt64, uint64_t(b)),
                              LValue(typeInt64, uint64_t(c))};
    const auto run = Run(Global(name), values, 3);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  // Two triangles, each with two bones and two morph targets.
  S3DVertexVariantBuffer* Make() {
    // The meshes must be complete before the script's make runs, because the variant is created
    // from Objects().buffer during that call.
    S3DRenderBuffer* buffer = MakeBuffer();
    MirelGL::S4DFloatVector v[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    const uint32_t index[3] = {0, 1, 2};
    // The first vertex follows joint 0 and the other two follow joint 1. The single weight map
    // gives every vertex its full weight.
    const uint32_t joints[3] = {0, 1, 1};
    const float weights[3] = {1, 1, 1};
    const float* maps[1] = {weights};
    for (int32_t mesh = 0; mesh < 2; ++mesh) {
      EXPECT_EQ(buffer->AddIndexedPrimitive(nullptr, 0, MirelGL::primitiveTriangle, 3, 3, v, nullptr, nullptr,
                                            nullptr, index),
                0);
      EXPECT_EQ(buffer->SetBoneJointMap(mesh, 2, 1, joints), 0);
      EXPECT_EQ(buffer->SetBoneWeightMap(mesh, 1, maps), 0);
      EXPECT_EQ(buffer->AllocateMorphing(mesh, 2), 0);
    }
    Script(kVariant);
    Value(u"make");
    return KeptEngine<S3DVertexVariantBuffer>();
  }
};

TEST_F(VariantScript, BoneMatricesNeedTheBoneCountAndComeBackNarrowed) {
  ASSERT_NE(Make(), nullptr);
  // Refused because mesh 0 has two bones. The read after it still finds the identity, so the
  // refused call stored nothing.
  EXPECT_EQ(Value(u"setBones", 1), 0) << "one bone too few";
  EXPECT_EQ(Value(u"getBones", 2), 2);
  // Nothing was set: the identity.
  const float* got = reinterpret_cast<const float*>(Captured().data());
  EXPECT_EQ(got[0], 1.0f);
  EXPECT_EQ(got[1], 0.0f);
  EXPECT_EQ(Value(u"setBones", 2), 1);
  EXPECT_EQ(Value(u"getBones", 2), 2);
  // The pointer is taken again after every getBones, since each one makes a new capture and the
  // old bytes must not be relied on.
  got = reinterpret_cast<const float*>(Captured().data());
  for (int i = 0; i < 18; ++i) EXPECT_EQ(got[i], float(i + 1)) << i;
  // One asked for: one copied, the second left as it was.
  EXPECT_EQ(Value(u"getBones", 1), 1);
  got = reinterpret_cast<const float*>(Captured().data());
  // One bone is 9 floats: index 8 is the last one copied and holds 9, while index 9 keeps the 99
  // written before the call.
  EXPECT_EQ(got[8], 9.0f);
  EXPECT_EQ(got[9], 99.0f);
  // The destinations are a single byte each, which is enough because a count of 0 copies nothing.
  EXPECT_EQ(Value(u"getBonesEmpty"), 2) << "count 0 gives the bone count";
  EXPECT_EQ(Value(u"getBonesOf", 2), 0) << "no such mesh";
  // 0x40000000 bones at 36 bytes each are 9 * 2^32 bytes, which would wrap to 0 in 32 bits and let
  // the short arrays pass. The size check has to hold the full product.
  for (int64_t count : {-1, 0x40000000})
    EXPECT_EQ(Raised(u"setBones", count), kNullText) << count;
  EXPECT_EQ(Raised(u"getBones", -1), kNullText);
  // 17 rotation floats are one short of the 18 that two bones need.
  EXPECT_EQ(Raised(u"shortBones"), kNullText);
}

TEST_F(VariantScript, MorphTargetsAreCutTo32BitsAndReadBackSignExtended) {
  ASSERT_NE(Make(), nullptr);
  EXPECT_EQ(Value(u"morph", 2), 1);
  // The target 0x100000001 keeps its low half, 1, and the weight is 0.5, so the result is 1050.
  EXPECT_EQ(Value(u"target", 0), 1 * 1000 + 50) << "the low 32 bits of 2^32 + 1";
  // -1 is stored as 32 set bits and read back as -1, not as 4294967295. With the weight 0.25 this
  // gives -1000 + 25 = -975.
  EXPECT_EQ(Value(u"target", 1), -1 * 1000 + 25);
  EXPECT_EQ(Value(u"target", 2), -100) << "the active count is out of range";
  // Cut to 32 bits this index would be 0 and return the first target's 1050.
  EXPECT_EQ(Value(u"target", 0x100000000), -100) << "an index is not cut to 32 bits";
  // Each mesh has two morph targets, so 3 is the highest count allowed. The script's arrays hold 4
  // entries, so the count is refused for the mesh and not for the arrays' length.
  EXPECT_EQ(Value(u"morph", 4), 0) << "more than the targets + 1";
  EXPECT_EQ(Raised(u"morph", -1), kNullText);
  EXPECT_EQ(Raised(u"morphShort"), kNullText);
}

TEST_F(VariantScript, EnableRangesWithANegativeEndReachTheLastMesh) {
  ASSERT_NE(Make(), nullptr);
  // Disables from mesh 0 to the end; both meshes are read back to show that -1 includes the last
  // one.
  EXPECT_EQ(Value(u"enable", 0, -1, 0), 1);
  for (int64_t mesh : {0, 1}) EXPECT_EQ(Value(u"enabled", mesh), 0) << mesh;
  // The end is exclusive, so the range 1 to 2 enables mesh 1 alone. With two meshes, 2 is the
  // highest end and 3 is refused.
  EXPECT_EQ(Value(u"enable", 1, 2, 1), 1);
  EXPECT_EQ(Value(u"enabled", 1), 1);
  EXPECT_EQ(Value(u"enable", 0, 3, 1), 0) << "a range past the meshes";
  // A negative mesh number reads as not enabled and raises nothing.
  EXPECT_EQ(Value(u"enabled", -1), 0);
}

TEST_F(VariantScript, AMaterialTheScriptDropsIsNotDrawnFromFreedMemory) {
  S3DVertexVariantBuffer* variant = Make();
  ASSERT_NE(variant, nullptr);
  EXPECT_EQ(Value(u"setMaterial", 0), 1);
  // The result is 0 + 1: the object read back is not m itself, but the flag set through it shows
  // through b and m too. 11 would mean that the script got its own object back.
  EXPECT_EQ(Value(u"sameMaterial"), 1) << "new objects over the same material";
  // Mesh 2 does not exist, so the call returns 0. The script function has by then put a new
  // material into m and so let go of the one mesh 0 was given.
  EXPECT_EQ(Value(u"setMaterial", 2), 0);
  EXPECT_EQ(Raised(u"noMaterial"), kNullText);
  // Gives mesh 0 a material held by m again, so that the drop below removes one that is really in
  // use.
  EXPECT_EQ(Value(u"setMaterial", 0), 1);
  EXPECT_EQ(Value(u"dropMaterial"), 1) << "the variant reads no material once it is gone";
  // Applied back, the mesh draws with the buffer's default, not the freed one.
  S3DRenderBuffer* buffer = Objects().buffer;
  // Applied after the material is gone, so the update has to cope with a variant that no longer
  // has one for mesh 0.
  ASSERT_EQ(buffer->UpdateVertexVariant(variant), 0);
  MirelGL::S3DVertexBufferInterface::MeshInfo info{};
  ASSERT_EQ(buffer->GetMeshInfoAt(info, 0, 0), 0);
  EXPECT_EQ(info.pMaterial, buffer->GetDefaultMaterial());
  // A second render buffer serves as the target, so the draw needs no renderer from the fixture.
  S3DRenderBuffer target;
  EXPECT_EQ(buffer->RenderBufferTo(&target, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace VantorCompilerTest
