// RenderBuffer from scripts, on a recorded buffer and on a software
// renderer alike: 64-bit shading flags, transformation records, uniform
// sizes and the refused texture codes, counted primitive tables, and the
// two feature blocks that would carry addresses (the environment map and
// the context set with its shader handle). A spy buffer shows what reaches
// the engine.
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/gl/s3d_render_buffered_context.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_optional_context_set.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_render_buffer_test {

using MirelGL::S3DEnvironmentMapping;

// Records what the binding hands over.
class SpyBuffer : public S3DRenderBuffer {
 public:
  // Counts the calls that get past the binding's checks, then forwards them so the buffer still
  // behaves like a plain one. A script call refused earlier leaves the counter as it was.
  void SetCustomShaderUniform(const char16_t* id, int32_t type, const void* data, uint32_t count) override {
    uniforms++;
    lastType = type;
    lastCount = count;
    S3DRenderBuffer::SetCustomShaderUniform(id, type, data, count);
  }
  // Takes the environment map out of the normal path and keeps a copy for the test, since the
  // block the binding builds may be gone after the call. Other features go on to the real buffer.
  int32_t SetOptionalFeature(int32_t feature, int32_t param1, const void* block, uint32_t size) override {
    if (feature == MirelGL::featureEnvMap) {
      // The size is noted even when it does not match, whereas the copy below needs a block of
      // exactly the right size and otherwise leaves the previous map in place.
      sizeSeen = size;
      if (block && size == MirelGL::kS3DEnvironmentMappingSize) std::memcpy(static_cast<void*>(&map), block, size);
      return 0;
    }
    return S3DRenderBuffer::SetOptionalFeature(feature, param1, block, size);
  }
  // Answers an environment map request from the prepared block. A null block or a wrong size
  // returns a nonzero code and writes nothing.
  int32_t GetOptionalFeature(int32_t feature, int32_t param1, void* block, uint32_t size) override {
    if (feature == MirelGL::featureEnvMap) {
      if (!block || size != MirelGL::kS3DEnvironmentMappingSize) return 3;
      std::memcpy(block, static_cast<const void*>(&answer), size);
      return 0;
    }
    return S3DRenderBuffer::GetOptionalFeature(feature, param1, block, size);
  }
  // The counter and the last values start at states no accepted call leaves behind, so a test can
  // tell that nothing arrived.
  int uniforms = 0;
  int32_t lastType = -1;
  uint32_t lastCount = 0;
  uint32_t sizeSeen = 0;
  // The first block is what the binding last sent and the second is what the next get will return;
  // a test fills the second before the script asks.
  S3DEnvironmentMapping map;
  S3DEnvironmentMapping answer;
};

class BufferScript : public RenderScript {
 protected:
  // Stands in for MakeBuffer(): the script's buffer() then returns the spy, and the typed pointer
  // lets the test read what it recorded.
  SpyBuffer* MakeSpy() {
    auto* spy = new SpyBuffer;
    Objects().buffer = spy;
    return spy;
  }
};

// rb(0) the recorded buffer, rb(1) the software renderer.
constexpr char16_t kOnBoth[] =
    u"Quillon4.RenderBuffer rb(long which) { if (which == 0) return buffer(); return renderer(); }\n"
    u"long flags(long which) { rb(which).setShadingFlag(0x8000000000000403); return rb(which).getShadingFlag(); }\n"
    u"long noColor(long which) { double m[9]; m[0] = 1; m[4] = 1; m[8] = 1; double p[3];\n"
    u"  return rb(which).appendMatrixTransformation(m, p, null, 0) ? 1 : 0; }\n"
    u"long noMatrix(long which) { double p[3]; rb(which).appendMatrixTransformation(null, p, null, 0); return 0; }\n"
    u"long shortColor(long which) { double m[9]; double p[3]; uint8 c[7]; rb(which).setMatrixTransformation(m, p, c, 0);\n"
    u"  return 0; }\n"
    u"long wholeMatrices(long which) { uint8 d[128]; return rb(which).setCustomShaderUniform(\"m\", 7, d, 2) ? 1 : 0; }\n"
    u"long shortMatrices(long which) { uint8 d[127]; rb(which).setCustomShaderUniform(\"m\", 7, d, 2); return 0; }\n"
    u"long negative(long which) { uint8 d[64]; rb(which).setCustomShaderUniform(\"m\", 0, d, -1); return 0; }\n"
    u"long rawTexture(long which) { uint8 d[64]; return rb(which).setCustomShaderUniform(\"t\", 8, d, 1) ? 1 : 0; }\n"
    u"long rawImage(long which) { uint8 d[64]; return rb(which).setCustomShaderUniform(\"t\", 11, d, 1) ? 1 : 0; }\n"
    u"long unknown(long which) { uint8 d[64]; return rb(which).setCustomShaderUniform(\"t\", 12, d, 1) ? 1 : 0; }\n"
    u"long image(long which) { Quillon4.Image i = new Quillon4.Image();\n"
    u"  return rb(which).setCustomShaderUniformImage(\"t\", 8, i) ? 1 : 0; }\n"
    u"long noImage(long which) { rb(which).setCustomShaderUniformImage(\"t\", 8, null); return 0; }\n"
    u"long reset(long which) { return rb(which).resetCustomShaderUniform() ? 1 : 0; }\n"
    u"long noVertices(long which) { rb(which).addIndexedPrimitive(null, 0, 4, 3, 3, null, null, null, null, null);\n"
    u"  return 0; }\n"
    u"long minusOne(long which) { float v[12]; rb(which).addIndexedPrimitive(null, 0, 4, 0, -1, v, null, null, null, null);\n"
    u"  return 0; }\n"
    u"long twoToThe31(long which) { float v[12]; long n = 0x80000000;\n"
    u"  rb(which).addIndexedPrimitive(null, 0, 4, 0, (int)n, v, null, null, null, null); return 0; }\n"
    u"long shortIndices(long which) { float v[12]; int32 x[2];\n"
    u"  rb(which).addIndexedPrimitive(null, 0, 4, 3, 3, v, null, null, null, x); return 0; }\n"
    u"long noBuffer(long which) { rb(which).addVertexBuffer(0, null, 0, -1, 0, null, null); return 0; }\n"
    u"long noInstances(long which) { rb(which).addVertexBuffer(0, vertexBuffer(), 0, -1, 2, null, null); return 0; }\n"
    u"long stack(long which) { Quillon4.RenderBuffer b = rb(which); boolean pushed = b.pushTransformation();\n"
    u"  return (pushed ? 10 : 0) + (b.popTransformation() ? 1 : 0); }\n";

// Both objects must exist before the script runs, as rb(which) picks one of them for each call and
// the same table is applied to both.
TEST_F(BufferScript, BothReceiversTakeTheSameArgumentsAndRefuseTheSameOnes) {
  MakeBuffer();
  MakeRenderer();
  Script(kOnBoth);
  struct Case {
    const char16_t* name;
    const char* raised;
    int64_t value;  // when nothing is raised
  };
  // An empty text means the call must return the given value; otherwise the exception text is
  // compared and the value ignored. The flags case has bit 63 set, so it fails if the flags pass
  // through 32 bits. Two matrices need 2 * 64 = 128 bytes, so 127 raise. Codes 8, 11 and 12 with
  // raw bytes return false without raising, and stack gives 10 for the push plus 1 for the pop.
  const Case cases[] = {
      {u"flags", "", int64_t(0x8000000000000403)},
      {u"noColor", "", 1},
      {u"noMatrix", kNullText, 0},
      {u"shortColor", kNullText, 0},
      {u"wholeMatrices", "", 1},
      {u"shortMatrices", kNullText, 0},
      {u"negative", kNullText, 0},
      {u"rawTexture", "", 0},
      {u"rawImage", "", 0},
      {u"unknown", "", 0},
      {u"image", "", 1},
      {u"noImage", kNullText, 0},
      {u"reset", "", 1},
      {u"noVertices", kNullText, 0},
      {u"minusOne", kNullText, 0},
      {u"twoToThe31", kNullText, 0},
      {u"shortIndices", kNullText, 0},
      {u"noBuffer", kNullText, 0},
      {u"stack", "", 11},
  };
  for (int64_t which : {0, 1}) {
    for (const Case& c : cases) {
      const LValue value(typeInt64, uint64_t(which));
      // Run is used here and not Value, because Value expects a call without an exception and half
      // of these rows want one.
      const auto run = Run(Global(c.name), &value, 1);
      EXPECT_EQ(ExceptionText(run), c.raised) << LString(c.name).ToMultiByte() << " on " << which;
      // The result slot is looked at only when no exception is expected.
      if (!*c.raised) {
        EXPECT_EQ(int64_t(run.value.m_slot), c.value) << LString(c.name).ToMultiByte() << " on " << which;
      }
    }
  }
  // Instances without matrices: the vertex buffer is given, the matrices not.
  EXPECT_EQ(Raised(u"noInstances", 0), kNullText);
}

// The tests above see only what the script gets back; here the spy shows the type and count that
// arrive, and the mesh count shows that accepted primitives were recorded.
TEST_F(BufferScript, UniformsAndPrimitivesReachTheEngineAsChecked) {
  SpyBuffer* spy = MakeSpy();
  Script(std::u16string(kOnBoth) +
         u"long indexless() { float v[12]; return buffer().addIndexedPrimitive(null, 0, 4, 0, 3, v, null, null, null, null)"
         u" ? 1 : 0; }\n"
         u"long indexed() { float v[12]; int32 x[3]; x[0] = 0; x[1] = 1; x[2] = 2;\n"
         u"  return buffer().addIndexedPrimitive(null, 0, 4, 3, 3, v, null, null, null, x) ? 1 : 0; }\n");
  EXPECT_EQ(Value(u"wholeMatrices", 0), 1);
  EXPECT_EQ(spy->uniforms, 1);
  EXPECT_EQ(spy->lastType, 7);
  // The count arrives as two matrices, not as 128 bytes, and in a single call.
  EXPECT_EQ(spy->lastCount, 2u);
  // Raw texture bytes and unknown codes pass nothing.
  for (const char16_t* name : {u"rawTexture", u"rawImage", u"unknown", u"shortMatrices"}) Run(Global(name), nullptr, 0);
  EXPECT_EQ(spy->uniforms, 1);
  EXPECT_EQ(Value(u"image", 0), 1);
  // An image set through its own function does reach the engine as a texture, unlike raw bytes
  // given with the same code 8.
  EXPECT_EQ(spy->lastType, MirelGL::uniformTexture);
  EXPECT_EQ(spy->lastCount, 1u);
  // Later counts are compared with this starting value, so the test does not depend on what the
  // buffer already holds.
  const uint32_t meshes = spy->GetMeshCount();
  EXPECT_EQ(Value(u"indexless"), 1);
  EXPECT_EQ(spy->GetMeshCount(), meshes + 1) << "recorded without indices";
  EXPECT_EQ(Value(u"indexed"), 1);
  EXPECT_EQ(spy->GetMeshCount(), meshes + 2);
}

// Script side of the two feature blocks. EnvParam has the members the binding reads and fills, and
// the raw arrays are filled with 0xAB so that any byte taken from them would show in the result.
// matMap is set back to null before the local matrix it points to goes away, as env is a global.
// In the context set, word 4 of the 14 words carries the shader handle; 13 words are 52 bytes, too
// few for the stated 56.
constexpr char16_t kFeatures[] =
    u"class EnvParam { public Quillon4.Image image; public int typeMap; public float* matMap; }\n"
    u"class Bare { public int typeMap; }\n"
    u"EnvParam env;\n"
    u"long setMap(long withMatrix) { env = new EnvParam(); env.image = new Quillon4.Image(); env.typeMap = 0x102;\n"
    u"  float m[9]; for (int i = 0; i < 9; i++) m[i] = i + 1; if (withMatrix != 0) env.matMap = m;\n"
    u"  uint8 raw[56]; for (int i = 0; i < 56; i++) raw[i] = 0xAB;\n"
    u"  boolean ok = buffer().setOptionalFeature(1, 0, raw, 56, env); env.matMap = null; return ok ? 1 : 0; }\n"
    u"long setBare() { uint8 raw[56]; for (int i = 0; i < 56; i++) raw[i] = 0xAB;\n"
    u"  return buffer().setOptionalFeature(1, 0, raw, 56, null) ? 1 : 0; }\n"
    u"long getMap() { env = new EnvParam(); env.image = new Quillon4.Image(); float m[9]; env.matMap = m;\n"
    u"  uint8 raw[56]; for (int i = 0; i < 56; i++) raw[i] = 0xAB;\n"
    u"  if (!buffer().getOptionalFeature(1, 0, raw, 56, env)) return -1; capture(m, 36); env.matMap = null;\n"
    u"  for (int i = 0; i < 56; i++) if (raw[i] != 0xAB) return -2;\n"
    u"  return (env.image == null ? 1000 : 0) + env.typeMap; }\n"
    u"long getOther() { Bare b = new Bare(); b.typeMap = 7; int32 w[1];\n"
    u"  buffer().getOptionalFeature(3, 0, w, 4, b); return b.typeMap; }\n"
    u"long setSet(long which, long handle) { int32 b[14]; b[0] = 0x1FF; b[1] = 0; b[2] = 0x402; b[3] = 0;\n"
    u"  b[4] = (int)handle; b[5] = 0; b[6] = 0; b[7] = 0x3F800000; b[8] = 0; b[9] = 0; b[10] = 0;\n"
    u"  b[11] = 0x3F800000; b[12] = 0x3F800000; b[13] = 0x40800000;\n"
    u"  return rb(which).setOptionalFeature(6, 0, b, 56, null) ? 1 : 0; }\n"
    u"long getSet(long which) { int32 b[14]; if (!rb(which).getOptionalFeature(6, 0, b, 56, null)) return -1;\n"
    u"  return b[4]; }\n"
    u"long shortSet(long which) { int32 b[13]; rb(which).setOptionalFeature(6, 0, b, 56, null); return 0; }\n";

TEST_F(BufferScript, TheEnvironmentMapIsBuiltFromTheScriptObjectNeverFromItsBytes) {
  SpyBuffer* spy = MakeSpy();
  MakeRenderer();
  Script(std::u16string(kOnBoth) + kFeatures);
  // Passes the matrix 1 to 9, the image and the type through the object, next to a raw block full
  // of 0xAB.
  EXPECT_EQ(Value(u"setMap", 1), 1);
  EXPECT_EQ(spy->sizeSeen, MirelGL::kS3DEnvironmentMappingSize);
  EXPECT_NE(spy->map.pImage, nullptr) << "the member's image";
  // The value comes from typeMap; flags read from the raw block would be 0xABABABAB.
  EXPECT_EQ(spy->map.flags, 0x102u);
  // Nine script floats become three rows of four, with a zero fourth column. The script's element
  // 3, value 4, therefore lands at row 1, column 0, not at the end of row 0.
  const float rows[3][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(spy->map.matTexture.m[r][c], rows[r][c]) << r << c;
  // Without "matMap" the matrix is zero, whatever the raw bytes were.
  EXPECT_EQ(Value(u"setMap", 0), 1);
  // The spy still held 1 to 9 from the call before, so the zeros show that a new block was sent.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(spy->map.matTexture.m[r][c], 0.0f) << r << c;
  // Without an object: a zero block.
  EXPECT_EQ(Value(u"setBare"), 1);
  // The object is null here, and the 0xAB bytes still do not turn into an image pointer or flags.
  EXPECT_EQ(spy->map.pImage, nullptr);
  EXPECT_EQ(spy->map.flags, 0u);
  // Get: a null image gives "image" null; the raw block is left alone.
  spy->answer.flags = 3;
  // Each element encodes its place as 10 * row + column, so a swapped or shifted element is
  // visible. The fourth column holds 3, 13 and 23, which must not appear in the script's nine
  // floats.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) spy->answer.matTexture.m[r][c] = float(10 * r + c);
  // 1000 says the image member was set to null and 3 is the type. The script would return -1 for a
  // failed get and -2 if a raw byte had changed.
  EXPECT_EQ(Value(u"getMap"), 1003);
  std::vector<float> matrix(9);
  // Nine floats of 4 bytes; the length is asserted first because the copy below reads that many.
  ASSERT_EQ(Captured().size(), 36u);
  std::memcpy(matrix.data(), Captured().data(), 36);
  EXPECT_EQ(matrix, (std::vector<float>{0, 1, 2, 10, 11, 12, 20, 21, 22}));
  // Another feature leaves the object alone.
  EXPECT_EQ(Value(u"getOther"), 7);
}

// Runs the same checks on the recorded buffer and the renderer: a valid handle attaches the
// shader, and any other word leaves none attached while the call still succeeds.
TEST_F(BufferScript, TheContextSetsShaderWordIsAHandle) {
  MakeBuffer();
  MakeRenderer();
  TableShader* shader = MakeShader();
  Script(std::u16string(kOnBoth) + kFeatures);
  const int64_t handle = Vantor::Binding::HandleOf(shader);
  // A positive handle differs from the forged words 0 and -1 used below.
  ASSERT_GT(handle, 0);
  // Calls setSet with two arguments and reports an exception as a failure, so the returned number
  // can be trusted to be the script's own.
  auto setSet = [&](int64_t which, int64_t word) {
    const LValue values[2] = {LValue(typeInt64, uint64_t(which)), LValue(typeInt64, uint64_t(word))};
    const auto run = Run(Global(u"setSet"), values, 2);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    return int64_t(run.value.m_slot);
  };
  S3DRenderContextInterface* renderer = Objects().renderer;
  // Index 0 and 1 match the script's rb(which), which lets one loop check both objects through
  // their common interface.
  MirelGL::S3DRenderBufferInterface* buffers[2] = {Objects().buffer, renderer};
  for (int which : {0, 1}) {
    EXPECT_EQ(setSet(which, handle), 1) << which;
    EXPECT_EQ(buffers[which]->GetCustomShader(), shader) << which;
    // A forged or stale word names no shader.
    for (int64_t forged : {handle + 1000, int64_t(-1), int64_t(0)}) {
      // Attaches the real shader again before each forged word. Without this, a null left by the
      // previous round would hide a forged word that changes nothing.
      setSet(which, handle);
      EXPECT_EQ(setSet(which, forged), 1) << which;
      EXPECT_EQ(buffers[which]->GetCustomShader(), nullptr) << which << " " << forged;
    }
    EXPECT_EQ(Raised(u"shortSet", which), kNullText);
  }
  // The renderer answers the get: the shader's handle, never its address.
  setSet(1, handle);
  // The script returns one 32-bit word, which is widened back to 64 bits before it is resolved to
  // the shader.
  const int64_t word = Value(u"getSet", 1);
  EXPECT_EQ(Vantor::Binding::ResolveHandle<MirelGL::S3DCustomShader>(int64_t(int32_t(word))), shader);
}

// A shader the device deletes while buffers and renderers have it
// attached: they read no shader from then on, never the deleted one.
TEST_F(BufferScript, AShaderTheDeviceRemovesIsAttachedNowhere) {
  MakeBuffer();
  S3DRenderContextInterface* renderer = MakeRenderer();
  S3DRenderDevice* device = Objects().device;
  Script(std::u16string(kOnBoth) +
         u"long attach(long which) { return rb(which).attachCustomShader(device().getCustomShaderAs(\"table\")) ? 1 : 0; }\n"
         u"long attached(long which) { return rb(which).getCustomShader() == null ? 0 : 1; }\n"
         u"long pushed(long which) { rb(which).pushTransformation(); return 0; }\n"
         u"long popped(long which) { rb(which).popTransformation(); return attached(which); }\n"
         u"long remove() { device().removeCustomShader(\"table\"); return 0; }\n");
  // Same order as rb(which): the recorded buffer first, then the renderer.
  MirelGL::S3DRenderBufferInterface* buffers[2] = {Objects().buffer, renderer};
  // Each round registers a new shader under the same name, since the one from the round before has
  // been deleted by remove().
  for (int64_t which : {0, 1}) {
    auto* shader = new TableShader;
    ASSERT_EQ(device->RegisterCustomShader(u"table", shader), 0);
    EXPECT_EQ(Value(u"attach", which), 1);
    EXPECT_EQ(Value(u"attached", which), 1);
    // The address can be compared only up to this point; after remove() the local pointer names a
    // deleted object, and the checks below compare with null.
    EXPECT_EQ(buffers[which]->GetCustomShader(), shader);
    // Saved with the state, then deleted: a pop restores no shader either.
    Value(u"pushed", which);
    // At this moment the shader is named twice, by the current state and by the state saved with
    // the push, and both must stop naming it.
    Value(u"remove");
    EXPECT_EQ(buffers[which]->GetCustomShader(), nullptr) << which;
    EXPECT_EQ(Value(u"attached", which), 0) << which;
    // Restores the saved state, in which the shader was still attached, and expects it to read as
    // none.
    EXPECT_EQ(Value(u"popped", which), 0) << which;
  }
}

namespace VantorCompilerTest {
namespace {

// Looks at every texture uniform a playback hands it.
class UniformReader : public S3DRenderBuffer {
 public:
  // The data of a texture uniform is the address of an image pointer, not the image itself, so the
  // pointer is copied out first and the image is then called through it.
  void SetCustomShaderUniform(const char16_t* id, int32_t type, const void* data, uint32_t count) override {
    if (type == MirelGL::uniformTexture && data && count == 1) {
      MirelGL::MGLImageObject* image = nullptr;
      std::memcpy(&image, data, sizeof image);
      // A call on the image: freed memory would be read here.
      if (image && image->IsKindOf(&MirelGL::MGLImageObject::m_RuntimeClass)) images++;
    }
    S3DRenderBuffer::SetCustomShaderUniform(id, type, data, count);
  }
  // Images that answered the call; a playback without the uniform leaves it at 0.
  int images = 0;
};

// A script image set as a texture uniform lives while the buffer holds
// the uniform, though the script lets its object go.
TEST_F(BufferScript, ATextureUniformKeepsItsImageUntilReset) {
  S3DRenderBuffer* buffer = MakeBuffer();
  Script(u"long setImage() { Quillon4.Image i = new Quillon4.Image(); i.createImage(4, 4, 0x4000001, 32, 0, 1, 0);\n"
         u"  buffer().setCustomShaderUniformImage(\"t\", 8, i); float v[12];\n"
         u"  return buffer().addIndexedPrimitive(null, 0, 4, 0, 3, v, null, null, null, null) ? 1 : 0; }\n"
         u"long resetAll() { return buffer().resetCustomShaderUniform() ? 1 : 0; }\n");
  // Taken after the script is loaded but before it makes an image, so the later increase is due to
  // what setImage leaves behind.
  const uint32_t engineBlocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  EXPECT_EQ(Value(u"setImage"), 1);
  UniformReader reader;
  // Plays the recorded primitive into the reader after the script's local image variable has gone
  // out of scope, so the uniform has to be what keeps the image.
  EXPECT_EQ(buffer->RenderBufferTo(&reader, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(reader.images, 1) << "the image reached the playback alive";
  EXPECT_GT(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, engineBlocks) << "kept by the uniform";
  // Reset, the buffer lets the image go (the fixture's heap counts).
  EXPECT_EQ(Value(u"resetAll"), 1);
  // Drops the recorded primitive too, as it was recorded while the uniform was set.
  buffer->ClearBuffer();
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace {

// The same on a software renderer, whose uniforms go to the buffer it
// records into: the image lives until the uniform is reset, and reaches
// the playback alive.
TEST_F(BufferScript, ATextureUniformOnARendererKeepsItsImageUntilReset) {
  // The concrete type is needed for GetCurrentBuffer and Flush, which the test calls directly.
  auto* renderer = dynamic_cast<MirelGL::S3DRenderBufferedContext*>(MakeRenderer());
  ASSERT_NE(renderer, nullptr);
  // keep(i) holds the image long enough for C++ to link to it; once that reference is reset, the
  // script has no other, because i is local to setImage.
  Script(u"long setImage() { Quillon4.Image i = new Quillon4.Image(); i.createImage(4, 4, 0x4000001, 32, 0, 1, 0);\n"
         u"  keep(i); return renderer().setCustomShaderUniformImage(\"t\", 8, i) ? 1 : 0; }\n"
         u"long resetAll() { return renderer().resetCustomShaderUniform() ? 1 : 0; }\n"
         u"long record() { float v[12]; return renderer().addIndexedPrimitive(null, 0, 4, 0, 3, v, null, null, null, null) ? 1 : 0; }\n");
  ASSERT_NE(renderer->GetCurrentBuffer(), nullptr);
  EXPECT_EQ(Value(u"setImage"), 1);
  // A link that notices the image's death; the script's last object goes.
  MSystem::SSyncReference image(KeptEngine<MirelGL::MGLImageObject>());
  ASSERT_NE(image.GetTarget(), nullptr);
  // From here on the uniform has to hold the image, through recording, flush and playback.
  Kept().Reset();
  EXPECT_EQ(Value(u"record"), 1);
  EXPECT_NE(image.GetTarget(), nullptr) << "kept by the uniform";
  renderer->Flush();
  EXPECT_NE(image.GetTarget(), nullptr) << "alive through the playback";
  EXPECT_EQ(Value(u"resetAll"), 1);
  // Kept no longer than the renderer's recording.
  delete renderer;
  // Cleared so that the fixture is not left with a pointer to the deleted renderer.
  Objects().renderer = nullptr;
  EXPECT_EQ(image.GetTarget(), nullptr) << "let go with the recording";
}

}  // namespace
}  // namespace VantorCompilerTest

// Sets the texture uniform "t" to its own image the moment the binding has
// set it, before the binding's keeper arrives: what another thread sharing
// the buffer may do.
class InterleavedBuffer : public S3DRenderBuffer {
 public:
  // Lets the first set go through, then replaces the image and its keeper before control returns
  // to the binding. The binding's own keeper, which comes next, thus meets a uniform that already
  // names another image.
  void SetCustomShaderUniform(const char16_t* id, int32_t type, const void* data, uint32_t count) override {
    S3DRenderBuffer::SetCustomShaderUniform(id, type, data, count);
    // The nested set may come back through this same function; the flag ends that second pass
    // before it replaces the image again.
    if (type != MirelGL::uniformTexture || inside) return;
    inside = true;
    SetCustomShaderUniformTexture(id, &other);
    // Gives the new image as its own keeper, so the test can recognise it later by address.
    KeepCustomShaderUniformObject(id, &other, &other);
    inside = false;
  }
  // Null stands for several cases alike: no current state, no uniform map, no uniform of that
  // name, or one without a keeper.
  MSystem::SObject* KeeperOf(const char16_t* id) {
    MirelGL::S3DShaderUniformValue* value =
        m_pCurrent && m_pCurrent->pUniformMap ? m_pCurrent->pUniformMap->FindValue(id) : nullptr;
    return value ? value->GetKeeper() : nullptr;
  }
  // A member of the buffer, not a separate heap object, so its life ends with the buffer's.
  MirelGL::MGLImage other;
  bool inside = false;
};

TEST_F(BufferScript, AKeeperGoesOnlyBesideTheImageItKeeps) {
  auto* buffer = new InterleavedBuffer;
  Objects().buffer = buffer;
  Script(u"long setImage() { Quillon4.Image i = new Quillon4.Image(); i.createImage(4, 4, 0x4000001, 32, 0, 1, 0);\n"
         u"  return buffer().setCustomShaderUniformImage(\"t\", 8, i) ? 1 : 0; }\n");
  // The script's call still reports success, although its image has been replaced in the meantime.
  EXPECT_EQ(Value(u"setImage"), 1);
  EXPECT_EQ(buffer->KeeperOf(u"t"), static_cast<MSystem::SObject*>(&buffer->other))
      << "the script image's holder does not stand beside another image";
  // Must come before the buffer is destroyed: C++ destroys the member image before the base class,
  // whose uniform would otherwise still name it.
  buffer->ResetCustomShaderUniform();
}

}  // namespace
}  // namespace VantorCompilerTest
