// RenderBuffer through scripts over a recorded vertex buffer: the
// transformation arguments, uniforms and their refusals, the feature
// context set converted to the engine's (a handle for its shader), and
// primitives with short or missing arrays.
#include <gtest/gtest.h>

#include <vector>

#include "kavren/natives/natives_test_support.h"
#include "kavren/natives/render3d/ks_render_buffer_class.h"


namespace ks_render_buffer_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;

// Drives RenderBuffer from script tables and compares the returned text or the raised message.
// Most rows build what they need in the script, but vertex arrays are created in C++ and published
// under a name with Keep, so that a script can refer to them as variables. TearDown takes those
// names out again before the base class shuts down.
class RenderBufferClass : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  void TearDown() override {
    kavren_test::RunScript(ctx, u"return 0;");
    // Needs vm and ctx alive, so it has to run before the base TearDown. The object handed back by
    // DeleteMember is released here.
    for (const char16_t* name : kept) ctx->ReleaseObject(vm->DeleteMember(ctx, name));
    if (ctx->HasException()) ctx->ClearException();
    NativesMachineTest::TearDown();
  }
  // Call it before running a script that uses the name. Only the pointer to the name is stored, so
  // the text must last until TearDown, as a literal does. The value is not released here.
  void Keep(const char16_t* name, Kavren::KSObject* value) {
    ctx->ReleaseObject(vm->CreateMember(ctx, name, value));
    kept.push_back(name);
  }
  // Vertex records "v4" (4 x Vector3D4) and "n3" (3 x Vector3D4).
  void KeepVertexArrays() {
    Keep(u"v4", ctx->NewObjectByClassName(u"Vector3D4", 4));
    Keep(u"n3", ctx->NewObjectByClassName(u"Vector3D4", 3));
  }
  std::vector<const char16_t*> kept;
};

// Prints the diagonal and two of the other elements, m[1] and m[5]; a wrong value in the remaining
// four would not show.
#define MTEXT(m) \
  u"\"\" + " m u".m[0] + \",\" + " m u".m[1] + \",\" + " m u".m[4] + \",\" + " m u".m[5] + \",\" + " m u".m[8]"

// The outputs start with values that differ from the expected ones (zeros in the matrix, 9 in the
// vector, 7 in t[0]), so a call that wrote nothing would fail. Outputs passed as null are skipped.
TEST_F(RenderBufferClass, RecordsAndTransformations) {
  const ScriptCase cases[] = {
      {u"return Structure.sizeof(RenderBuffer.EnvMappingParam) + \",\" + Structure.sizeof(RenderBuffer.OffsetBorderParam) "
       u"+ \",\" + Structure.sizeof(RenderBuffer.OptionalContextSet);",
       u"44,12,56"},
      {u"return RenderBuffer.optionContextAll + \",\" + RenderBuffer.renderAutoTexAxis + \",\" + RenderBuffer.featureOrderPriority;",
       u"511,1024,7"},
      // Absent matrix and offset: the identity appended.
      {u"var b = new RenderBuffer(); b.appendMatrixTransformation(null, null); var m = new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0); "
       u"var v = new Vector3D(9, 9, 9); Uint32Pointer t = new Uint32Pointer(1); t = new ArrayBuffer(4); t[0] = 7; "
       u"b.getMatrixTransformation(m, v, null, t); return " MTEXT(u"m") u" + \":\" + v.x + \",\" + v.z + \",\" + t[0];",
       u"1.,0.,1.,0.,1.:0.,0.,0"},
      {u"var b = new RenderBuffer(); b.setMatrixTransformation(new Matrix3D(2, 0, 0, 0, 3, 0, 0, 0, 4), new Vector3D(1, 2, 3)); "
       u"var m = new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0); b.getMatrixTransformation(m, null, null, null); return " MTEXT(u"m") u";",
       u"2.,0.,3.,0.,4."},
      {u"var b = new RenderBuffer(); b.setShadingFlag(Material.shadingMethodPhong); return b.getShadingFlag();", u"4"},
      {u"var b = new RenderBuffer(); b.dispose(); return b.getShadingFlag();", u"!this が RenderBuffer ではありません"},
  };
  ExpectResults(cases, RowCount(cases));
}

// The buffer holds 8 bytes: two floats fit, three need 12 and a four-float vector needs 16. A
// negative count and the unknown type 9 are refused as well. The last count, at 64 bytes a matrix,
// gives a size beyond 64 bits.
TEST_F(RenderBufferClass, UniformsAreRefusedPastTheirData) {
  const ScriptCase cases[] = {
      {u"Uint8Pointer p = new Uint8Pointer(1); p = new ArrayBuffer(8); var b = new RenderBuffer(); "
       u"return b.setCustomShaderUniform(\"u\", CustomShader.uniformFloat, p, 2) + \",\" + "
       u"b.setCustomShaderUniform(\"u\", CustomShader.uniformFloat, p, 3) + \",\" + "
       u"b.setCustomShaderUniform(\"u\", CustomShader.uniformFloat, p, -1) + \",\" + "
       u"b.setCustomShaderUniform(\"u\", CustomShader.uniformVector4D, p, 1) + \",\" + "
       u"b.setCustomShaderUniform(\"u\", 9, p, 1) + \",\" + "
       u"b.setCustomShaderUniform(\"u\", CustomShader.uniformMatrix4x4, p, 0x4000000000000001);",
       u"true,false,false,false,false,false"},
      // A texture reads one word, whatever the count; a forged handle names no image.
      {u"Uint32Pointer p = new Uint32Pointer(1); p = new ArrayBuffer(4); p[0] = 0x12345678; var b = new RenderBuffer(); "
       u"return b.setCustomShaderUniform(\"t\", CustomShader.uniformTexture, p, 5) + \",\" + "
       u"b.setCustomShaderUniform(\"t\", CustomShader.uniformTexture, null, 1);",
       u"true,false"},
  };
  ExpectResults(cases, RowCount(cases));
}

// The culling bit is in nOptionMask, so its value arrives and reads back as 2. nShadingFlags is
// filled with 8 but not selected, so the flag stays 4. A shader number without a shader does not
// fail the call; the buffer just has no custom shader. The size argument matters too: 56 is the
// full record, and 40 is refused.
TEST_F(RenderBufferClass, FeatureRecordsAreConverted) {
  const ScriptCase cases[] = {
      // A forged shader number names no shader; only the masked field changes.
      {u"var b = new RenderBuffer(); b.setShadingFlag(4); var s = new RenderBuffer.OptionalContextSet(); "
       u"s.nOptionMask = RenderBuffer.optionFaceCulling | RenderBuffer.optionCustomShader; s.pShader = 0x7eadbeef; "
       u"s.faceCulling = RenderBuffer.faceCullingFront; s.nShadingFlags = 8; "
       u"var ok = b.setOptionalFeature(RenderBuffer.featureContextSet, 0, s, 56); "
       u"Uint32Pointer c = new Uint32Pointer(1); c = new ArrayBuffer(4); b.getOptionalFeature(RenderBuffer.featureFaceCulling, 0, c, 4); "
       u"return ok + \",\" + c[0] + \",\" + b.getShadingFlag() + \",\" + (b.getCustomShader() == null);",
       u"true,2,4,true"},
      {u"var b = new RenderBuffer(); var s = new RenderBuffer.OptionalContextSet(); "
       u"return b.setOptionalFeature(RenderBuffer.featureContextSet, 0, s, 40);",
       u"false"},
  };
  ExpectResults(cases, RowCount(cases));
}

// Three normals for four vertices do not make the call fail, unlike missing vertices. Negative
// values, -3 in the list call and -1 in addVertexBuffer, are refused with false and raise nothing.
TEST_F(RenderBufferClass, PrimitivesWithShortArrays) {
  // Has to come before ExpectResults, because the second script reads v4 and n3 by name.
  KeepVertexArrays();
  const ScriptCase cases[] = {
      // Vertices asked for and none given: refused, not passed as null.
      {u"var b = new RenderBuffer(); return b.addPrimitiveList(null, 0, RenderBuffer.primitiveTriangle, 0, 4, null, null, "
       u"null, null, null);",
       u"false"},
      {u"var b = new RenderBuffer(); var v = v4; var n = n3; "
       u"return b.addPrimitiveList(null, 0, RenderBuffer.primitiveTriangleStrip, 0, 4, v, n, null, null, null) + \",\" + "
       u"b.addPrimitiveList(null, 0, RenderBuffer.primitiveTriangle, -3, 4, v, null, null, null, null);",
       u"true,false"},
      {u"var b = new RenderBuffer(); var v = new VertexBuffer(); return b.addVertexBuffer(0, v, 0, -1, 2, null);", u"false"},
  };
  ExpectResults(cases, RowCount(cases));
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef MTEXT
