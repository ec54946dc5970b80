// VertexBuffer from hostile scripts: materials dropped while a buffer
// still names them.
#include "tests/vantor/bindings/render/render_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_vertex_hostile_test {

// Scripts give materials and variants to a vertex buffer, drop their own references, and then read
// or draw through the buffer, which must still reach them. Every test runs twice, on a buffer made
// by the script and on one owned by the engine, chosen by the argument to make. The script globals
// vb, m and ref carry the state between calls, so each drop has to come after the call that handed
// the object over. Materials are marked with enableBackAttr(1), and the readers return 1 for that
// mark, 2 for a material without it and 0 for none. Each test ends with gone, which lets go of the
// buffers before the fixture is torn down.
constexpr char16_t kDropped[] =
    u"Quillon4.VertexBuffer vb; Quillon4.VertexBuffer.PrimitiveBuffer pb; Quillon4.Material m;\n"
    u"long make(long engine) { vb = engine != 0 ? vertexBuffer() : new Quillon4.VertexBuffer(); pb = new Quillon4.VertexBuffer.PrimitiveBuffer(); return 0; }\n"
    u"long attach() { m = new Quillon4.Material(); m.enableBackAttr(1); vb.attachDefaultMaterial(m); return 0; }\n"
    u"long add() { m = new Quillon4.Material(); m.enableBackAttr(1); if (!vb.allocatePrimitiveBuffer(pb, 4, 3, 3)) return -1;\n"
    u"  float* v = (float*)pb.pvVertex; v[4] = (float)1; v[9] = (float)1;\n"
    u"  int32* x = (int32*)pb.pIndexedList; x[0] = 0; x[1] = 1; x[2] = 2;\n"
    u"  return vb.addPrimitiveBuffer(m, 0, 4, pb, 3, 3) ? 1 : 0; }\n"
    u"long drop() { m = null; return 0; }\n"
    u"long readDefault() { Quillon4.Material d = vb.getDefaultMaterial(); if (d == null) return 0; return d.isEnabledBackAttr() ? 1 : 2; }\n"
    u"long readEntry() { Quillon4.VertexBuffer.MeshInfo info = new Quillon4.VertexBuffer.MeshInfo();\n"
    u"  if (!vb.getMeshInfoAt(info, 0, 0, 0, 0)) return -1; if (info.pMaterial == null) return 0;\n"
    u"  return info.pMaterial.isEnabledBackAttr() ? 1 : 2; }\n"
    u"long draw() { return vb.renderBufferTo(renderer(), 0, 0, -1, 0, null, null) ? 1 : 0; }\n"
    u"long clear() { vb.clearBuffer(); return vb.getMeshCount(); }\n"
    u"long gone() { vb = null; pb = null; ref = null; return 0; }\n"
    // An instance whose variant the script drops at once.
    u"Quillon4.VertexBuffer ref;\n"
    u"long instance() { ref = vb.newReferenceVariantBuffer(); if (ref == null || !ref.enableMultiInstancingMode(true)) return -1; float mx[16]; mx[0] = (float)1; mx[5] = (float)1; mx[10] = (float)1; mx[15] = (float)1;\n"
    u"  float c[2]; return ref.addInstanceVariant(ref.createVariantBuffer(), mx, c) ? 1 : 0; }\n"
    u"long entries() { Array a = []; float mx[16]; float c[2]; long n = ref.getInstancingEntries(a, mx, c, 0, 1);\n"
    u"  if (n != 1 || a[0] == null) return n * 10; Quillon4.VertexVariantBuffer v = a[0]; return v.isEnabledToRenderMesh(0) ? 1 : 2; }\n"
    u"long drawInstances() { float mx[16]; mx[0] = (float)1; mx[5] = (float)1; mx[10] = (float)1; mx[15] = (float)1; float c[2];\n"
    u"  return ref.renderBufferTo(renderer(), 0, 0, -1, 1, mx, c) ? 1 : 0; }\n"
    u"long drawRef() { return ref.renderBufferTo(renderer(), 0, 0, -1, 0, null, null) ? 1 : 0; }\n"
    // A variant's material handed to the meshes, then material and variant dropped.
    u"long variantMaterial() { Quillon4.VertexVariantBuffer v = vb.createVariantBuffer(); m = new Quillon4.Material(); m.enableBackAttr(1);\n"
    u"  if (!v.setMaterialToRenderMesh(0, m)) return -1; boolean u = vb.updateVertexVariant(v, 0, -1); m = null; v = null; return u ? 1 : 0; }\n"
    u"long drawnThenCleared() { Quillon4.RenderContext r = renderer(); if (!r.begin3DRenderer(0)) return -1;\n"
    u"  if (!vb.renderBufferTo(r, 0, 0, -1, 0, null, null)) return -2; vb.clearBuffer(); return r.end3DRenderer(0) ? 1 : 0; }\n"
    u"long clearInstances() { ref.clearAllInstance(); return ref.getInstancingCount(); }\n";

// The parameter is true for the engine-owned buffer and false for the script-made one.
class VertexHostile : public RenderScript, public ::testing::WithParamInterface<bool> {};

// A script-made buffer and an engine-owned one (deleted by the test, after
// the script let go of it); the fixture's heap counts show every kept
// material released with its buffer.
TEST_P(VertexHostile, AMaterialTheScriptDropsStaysWhileTheBufferNamesIt) {
  const int64_t engine = GetParam() ? 1 : 0;
  MakeRenderer();
  // Must come before make, which takes the engine's buffer through vertexBuffer() when its
  // argument is 1.
  if (engine) MakeBuffer();
  Script(kDropped);
  Value(u"make", engine);
  Value(u"attach");
  // Clears m, the script's one reference to the material that attach created, so the read that
  // follows depends on the buffer alone.
  Value(u"drop");
  EXPECT_EQ(Value(u"readDefault"), 1) << "the default material lives with the buffer";
  // One triangle with four floats per vertex: v[4] is x of the second vertex and v[9] is y of the
  // third. The new material takes the place of the dropped one in m.
  EXPECT_EQ(Value(u"add"), 1);
  Value(u"drop");
  EXPECT_EQ(Value(u"readEntry"), 1) << "the mesh's material lives with the buffer";
  EXPECT_EQ(Value(u"draw"), 1);
  EXPECT_EQ(Value(u"clear"), 0);
  // The default material was attached to the buffer and not to a mesh, so removing the meshes
  // leaves it in place.
  EXPECT_EQ(Value(u"readDefault"), 1) << "a clear keeps the default material";
  Value(u"gone");
}
TEST_P(VertexHostile, AnInstanceVariantTheScriptDropsStaysWhileListed) {
  const int64_t engine = GetParam() ? 1 : 0;
  MakeRenderer();
  if (engine) MakeBuffer();
  Script(kDropped);
  Value(u"make", engine);
  ASSERT_EQ(Value(u"add"), 1);
  // The variant goes straight from createVariantBuffer into addInstanceVariant, so no script
  // variable ever holds it. The matrix is the identity, with ones at 0, 5, 10 and 15.
  ASSERT_EQ(Value(u"instance"), 1);
  // 1 means one entry that is not null and whose variant still reports mesh 0 as enabled. An entry
  // that came back null would give 10.
  EXPECT_EQ(Value(u"entries"), 1) << "the listed variant lives with the buffer";
  EXPECT_EQ(Value(u"drawRef"), 1);
  // drawRef passes no instances and null tables, while drawInstances passes one instance with a
  // matrix and colour table of its own.
  EXPECT_EQ(Value(u"drawInstances"), 1);
  EXPECT_EQ(Value(u"clearInstances"), 0);
  // After the clear the count is 0, so entries returns 0 * 10 without looking at the array.
  EXPECT_EQ(Value(u"entries"), 0);
  Value(u"gone");
}

TEST_P(VertexHostile, AVariantsMaterialStaysWhileTheMeshesItWasGivenToNameIt) {
  const int64_t engine = GetParam() ? 1 : 0;
  MakeRenderer();
  if (engine) MakeBuffer();
  Script(kDropped);
  Value(u"make", engine);
  ASSERT_EQ(Value(u"add"), 1);
  // Drops the material from add first, so that m is free for the one variantMaterial creates.
  Value(u"drop");
  // variantMaterial gives mesh 0 the new material through a variant, applies the variant to the
  // buffer, and clears both references before it returns. From there on the mesh is what leads to
  // the material.
  ASSERT_EQ(Value(u"variantMaterial"), 1);
  EXPECT_EQ(Value(u"readEntry"), 1) << "the mesh names the variant's material, which lives with the buffer";
  EXPECT_EQ(Value(u"draw"), 1);
  Value(u"gone");
}

// Recorded into a renderer, then cleared before the renderer ends.
TEST_P(VertexHostile, AMaterialDrawnThenClearedBeforeTheRendererEnds) {
  const int64_t engine = GetParam() ? 1 : 0;
  MakeRenderer();
  if (engine) MakeBuffer();
  Script(kDropped);
  Value(u"make", engine);
  ASSERT_EQ(Value(u"add"), 1);
  Value(u"drop");
  // The script no longer holds the material, and clearBuffer removes the mesh that names it while
  // the renderer is still open. The result is 1 if end3DRenderer then succeeds, -1 if the renderer
  // did not begin and -2 if the draw was refused.
  EXPECT_EQ(Value(u"drawnThenCleared"), 1);
  Value(u"gone");
}

// Bool() supplies false and true, and the lambda turns them into the readable test name suffixes
// ScriptMade and EngineOwned.
INSTANTIATE_TEST_SUITE_P(Buffers, VertexHostile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EngineOwned" : "ScriptMade"; });

}  // namespace
}  // namespace VantorCompilerTest
