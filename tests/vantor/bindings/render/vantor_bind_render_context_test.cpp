// RenderContext from scripts on software renderers: copies of colour and
// depth from another context, multiple targets with empty entries, lights
// sized by their count, shadow maps, stereo views, the camera records, and
// images a script lets go of while the context still lists them.
#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"
#include "zsl/zsl_heap.h"

namespace VantorCompilerTest {
namespace vantor_bind_render_context_test {

using MirelGL::MGLImage;
using MirelGL::MGLImageObject;
using MirelGL::S3DRenderParameterContext;

constexpr int32_t kW = 8, kH = 4;

S3DRenderContextInterface*& Other() {
  static S3DRenderContextInterface* other = nullptr;
  return other;
}
void OtherNative(LContext& context) { Vantor::Binding::ReturnRenderContext(context, Other()); }

std::unique_ptr<MGLImage> NewImage() {
  std::unique_ptr<MGLImage> image(new MGLImage);
  EXPECT_EQ(image->CreateImage(kW, kH, MirelGL::formatARGB, 32, 0), 0);
  return image;
}
void Fill(MGLImageObject* image, uint32_t word) {
  MirelGL::MGLImageBuffer record;
  MirelGL::MGLImageBufferLock lock(image, record, MGLImageObject::lockReadWrite);
  for (int32_t y = 0; y < record.info.height; ++y)
    for (int32_t x = 0; x < record.info.width; ++x)
      std::memcpy(record.pixels + intptr_t(y) * record.info.pitchLine + intptr_t(x) * 4, &word, 4);
}
uint32_t PixelAt(MGLImageObject* image, int32_t x, int32_t y) {
  MirelGL::MGLImageBuffer record;
  MirelGL::MGLImageBufferLock lock(image, record, MGLImageObject::lockRead);
  uint32_t word;
  std::memcpy(&word, record.pixels + intptr_t(y) * record.info.pitchLine + intptr_t(x) * 4, 4);
  return word;
}

MGLImage*& Canvas() {
  static MGLImage* canvas = nullptr;
  return canvas;
}
void CanvasNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Image", static_cast<MGLImageObject*>(Canvas()));
}

class ContextScript : public RenderScript {
 protected:
  void SetUp() override {
    RenderScript::SetUp();
    m_vm->AddNativeFunction(u"other", OtherNative);
    m_vm->AddNativeFunction(u"canvas", CanvasNative);
    Other() = nullptr;
    Canvas() = nullptr;
  }
  void TearDown() override {
    delete Other();
    Other() = nullptr;
    RenderScript::TearDown();
  }
  void Script(const std::u16string& text) {
    RenderScript::Script(u"native Quillon4.RenderContext other();\nnative Quillon4.Image canvas();\n" + text);
  }
  // A direct software renderer, whose parameter half keeps what it is
  // given (a buffered one records it for its playback).
  S3DRenderParameterContext* MakeDirect() {
    if (!Objects().device) MakeSoftwareDevice();
    auto* direct = new MirelGL::S3DSoftwareRenderer;
    Objects().renderer = direct;
    return direct;
  }
  S3DRenderParameterContext* Parameters() { return dynamic_cast<S3DRenderParameterContext*>(Objects().renderer); }
};

TEST_F(ContextScript, CopyBufferFromCopiesTheSelectedBuffers) {
  MakeRenderer();
  Other() = Objects().device->NewRenderer();
  std::unique_ptr<MGLImage> fromColour = NewImage(), fromDepth = NewImage(), toColour = NewImage(),
                            toDepth = NewImage();
  ASSERT_EQ(Other()->AttachTargetImage(fromColour.get(), fromDepth.get(), nullptr), 0);
  ASSERT_EQ(Objects().renderer->AttachTargetImage(toColour.get(), toDepth.get(), nullptr), 0);
  Script(u"long copy(long flags) { int32 r[4]; r[0] = 0; r[1] = 0; r[2] = 8; r[3] = 4;\n"
         u"  return renderer().copyBufferFrom(other(), (int)flags, 0, 0, r) ? 1 : 0; }\n"
         u"long noSource() { int32 r[4]; renderer().copyBufferFrom(null, 0, 0, 0, r); return 0; }\n"
         u"long noRect() { renderer().copyBufferFrom(other(), 0, 0, 0, null); return 0; }\n");
  struct Case {
    int64_t flags;
    bool colour, depth;
  };
  const Case cases[] = {{0, true, true}, {1, true, false}, {2, false, true}};
  for (const Case& c : cases) {
    Fill(fromColour.get(), 0xFF112233);
    Fill(fromDepth.get(), 0x40A00000);
    Fill(toColour.get(), 0);
    Fill(toDepth.get(), 0x7F000000);
    EXPECT_EQ(Value(u"copy", c.flags), 1) << c.flags;
    Objects().renderer->Finish();
    EXPECT_EQ(PixelAt(toColour.get(), 3, 2), c.colour ? 0xFF112233u : 0u) << c.flags;
    EXPECT_EQ(PixelAt(toDepth.get(), 3, 2), c.depth ? 0x40A00000u : 0x7F000000u) << c.flags;
  }
  EXPECT_EQ(Raised(u"noSource"), kNullText);
  EXPECT_EQ(Raised(u"noRect"), kNullText);
  Objects().renderer->DetachTargetImage();
  Other()->DetachTargetImage();
}

constexpr char16_t kTargets[] =
    u"Quillon4.Image image() { Quillon4.Image i = new Quillon4.Image(); i.createImage(8, 4, 0x4000001, 32, 0, 1, 0);\n"
    u"  return i; }\n"
    u"Quillon4.Image a; Quillon4.Image b;\n"
    u"long attach() { a = image(); b = image(); Array list = [a, null, b, \"no image\"];\n"
    u"  return renderer().attachMultiTargetImages(list) ? 1 : 0; }\n"
    u"long empties() { Array got = renderer().getMultiTargetImages(); long mask = 0;\n"
    u"  for (int i = 0; i < got.length(); i++) if (got[i] == null) mask = mask | (1 << i); return got.length() * 100 + mask; }\n"
    u"long drop() { a = null; b = null; return 0; }\n"
    u"long noArray() { renderer().attachMultiTargetImages(null); return 0; }\n"
    u"long shadow(long withSecond) { int32 info[30]; Quillon4.Image second = withSecond != 0 ? b : null;\n"
    u"  renderer().setShadowMap(3, a, info, second); return 0; }\n"
    u"long shadowNoDepth() { int32 info[30]; renderer().setShadowMap(3, null, info, null); return 0; }\n"
    u"long shadowShort() { int32 info[29]; renderer().setShadowMap(3, a, info, null); return 0; }\n";

TEST_F(ContextScript, TargetsAndShadowMapsOutliveNothingTheScriptDrops) {
  MakeDirect();
  Script(kTargets);
  EXPECT_EQ(Value(u"attach"), 1);
  uint32_t count = 0;
  MGLImageObject* const* images = Objects().renderer->GetMultiTargetImages(&count);
  ASSERT_EQ(count, 4u);
  EXPECT_NE(images[0], nullptr);
  EXPECT_EQ(images[1], nullptr) << "a null element is an empty entry";
  EXPECT_NE(images[2], nullptr);
  EXPECT_EQ(images[3], nullptr) << "so is an element that is no image";
  EXPECT_EQ(Value(u"empties"), 4 * 100 + 0b1010);
  // Shadow maps: a null fourth argument still adds the entry.
  Value(u"shadow", 0);
  Value(u"shadow", 1);
  uint32_t maps = 0;
  const S3DRenderParameterContext::ShadowMapEntry* entries = Parameters()->GetShadowMaps(maps);
  ASSERT_EQ(maps, 2u);
  EXPECT_EQ(entries[0].idLight, 3);
  EXPECT_NE(entries[0].pDepth, nullptr);
  EXPECT_EQ(entries[0].pSecond, nullptr);
  EXPECT_NE(entries[1].pSecond, nullptr);
  EXPECT_EQ(Raised(u"shadowNoDepth"), kNullText);
  EXPECT_EQ(Raised(u"shadowShort"), kNullText);
  // The script lets its images go: the context reads empty entries and
  // drops the maps, and renders on.
  Value(u"drop");
  images = Objects().renderer->GetMultiTargetImages(&count);
  ASSERT_EQ(count, 4u);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(images[i], nullptr) << i;
  Parameters()->GetShadowMaps(maps);
  EXPECT_EQ(maps, 0u);
  EXPECT_EQ(Objects().renderer->Flush(), 0);
  EXPECT_EQ(Objects().renderer->Finish(), 0);
  EXPECT_EQ(Raised(u"noArray"), kNullText);
}

// A list longer than a context takes is refused before anything is built
// for it (no table, no block of either heap); a failed allocation while
// building the tables is a script exception, and the context keeps its
// list.
TEST_F(ContextScript, ALongTargetListIsRefusedBeforeAnythingIsTaken) {
  MakeDirect();
  Script(u"Quillon4.Image keep = null;\n"
         u"long attach(long n) { if (keep == null) { keep = new Quillon4.Image(); keep.createImage(8, 4, 0x4000001, 32, 0, 1, 0); }\n"
         u"  Array list = []; for (int i = 0; i < n; i++) list.add(keep);\n"
         u"  return renderer().attachMultiTargetImages(list) ? 1 : 0; }\n");
  ASSERT_EQ(Value(u"attach", 2), 1);
  const struct {
    int64_t length;
    int64_t attached;
    uint32_t listed;  // the context's count after the call
    uint64_t tables;  // tables built for the call
  } cases[] = {{64, 1, 64, 1}, {65, 0, 64, 0}, {100000, 0, 64, 0}, {0, 1, 0, 1}};
  for (const auto& c : cases) {
    const uint64_t tables = Vantor::Binding::MultiTargetTablesBuilt();
    const uint32_t engineBlocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    EXPECT_EQ(Value(u"attach", c.length), c.attached) << c.length;
    EXPECT_EQ(Vantor::Binding::MultiTargetTablesBuilt() - tables, c.tables) << c.length;
    if (!c.attached) {
      EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, engineBlocks) << c.length;
    }
    uint32_t count = 0;
    Objects().renderer->GetMultiTargetImages(&count);
    EXPECT_EQ(count, c.listed) << c.length;
  }
  ASSERT_EQ(Value(u"attach", 3), 1);
  Vantor::Binding::FailNextMultiTargetTable();
  EXPECT_NE(Raised(u"attach", 5).find("out of memory"), std::string::npos);
  uint32_t count = 0;
  Objects().renderer->GetMultiTargetImages(&count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Value(u"attach", 1), 1) << "the next call builds again";
}

// A context from newRenderer is a paint context too: a script attaches a
// target image to it and paints, and the pixels are those of the same calls
// made from C++ on a second context of the device.
TEST_F(ContextScript, ARenderersPaintOperationsDrawAsFromCpp) {
  MakeRenderer();
  Script(u"long paint() { Quillon4.RenderContext rc = renderer();\n"
         u"  if (!rc.attachTargetImage(canvas(), null, null)) return 0;\n"
         u"  long r = rc.getTargetImage() == null ? 0 : 1;\n"
         u"  rc.fillClearTarget(0xFF102030, 0); rc.fillRectangle(1, 1, 4, 2, 0xFF336699, 0.0, 0);\n"
         u"  rc.fillRectangle(5, 0, 3, 4, 0x80FF0000, 0.0, 0); rc.flush(); rc.finish();\n"
         u"  return r + (rc.detachTargetImage() ? 10 : 0); }\n");
  std::unique_ptr<MGLImage> fromScript = NewImage(), fromCpp = NewImage();
  Fill(fromScript.get(), 0);
  Fill(fromCpp.get(), 0);
  Canvas() = fromScript.get();
  EXPECT_EQ(Value(u"paint"), 11);
  Canvas() = nullptr;

  std::unique_ptr<S3DRenderContextInterface> direct(Objects().device->NewRenderer());
  ASSERT_NE(direct, nullptr);
  MirelGL::MGLPaintContextInterface& paint = *direct;
  ASSERT_EQ(paint.AttachTargetImage(fromCpp.get(), nullptr, nullptr), 0);
  paint.FillClearTarget(0xFF102030, 0);
  paint.FillRectangle(1, 1, 4, 2, 0xFF336699, 0.0, 0);
  paint.FillRectangle(5, 0, 3, 4, 0x80FF0000, 0.0, 0);
  paint.Flush();
  paint.Finish();
  paint.DetachTargetImage();

  EXPECT_EQ(PixelAt(fromScript.get(), 2, 2), PixelAt(fromCpp.get(), 2, 2));
  EXPECT_NE(PixelAt(fromCpp.get(), 2, 2), 0u) << "the C++ calls painted";
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      EXPECT_EQ(PixelAt(fromScript.get(), x, y), PixelAt(fromCpp.get(), x, y)) << x << "," << y;
}

// A recording context keeps what its entries name until it plays them: a
// script's material or vertex buffer dropped right after the call is drawn
// from at the flush, and let go once the context is finished (the engine
// heap's blocks come back).
TEST_F(ContextScript, WhatAnEntryNamesLivesUntilTheEntryIsPlayed) {
  MakeRenderer();
  Script(u"long material() { float v[12]; for (int i = 0; i < 12; i++) v[i] = (float)i;\n"
         u"  Quillon4.Material m = new Quillon4.Material();\n"
         u"  long r = renderer().addIndexedPrimitive(m, 0, 4, 0, 3, v, null, null, null, null) ? 1 : 0; m = null; return r; }\n"
         u"long vertex() { Quillon4.VertexBuffer vb = new Quillon4.VertexBuffer();\n"
         u"  return renderer().addVertexBuffer(0, vb, 0, -1, 0, null, null) ? 1 : 0; }\n"
         u"long drawTo() { Quillon4.VertexBuffer vb = new Quillon4.VertexBuffer();\n"
         u"  return vb.renderBufferTo(renderer(), 0, 0, -1, 0, null, null) ? 1 : 0; }\n"

         u"long play() { return (renderer().flush() ? 1 : 0) + (renderer().finish() ? 10 : 0); }\n");
  Value(u"play");
  for (const char16_t* record : {u"material", u"vertex", u"drawTo"}) {
    SCOPED_TRACE(LString(record).ToMultiByte());
    EXPECT_EQ(Value(record), 1);  // the first use sets its tables up
    EXPECT_EQ(Value(u"play"), 11);
    const uint32_t engineBlocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    EXPECT_EQ(Value(record), 1);
    EXPECT_EQ(Value(u"play"), 11);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, engineBlocks);
  }
}

TEST_F(ContextScript, LightsCameraAndViews) {
  MakeDirect();
  Script(u"long lights(long count) { int32 l[16]; l[0] = 2; l[1] = 0xFFFFFF; renderer().setLightEntries(l, (int)count); return 0; }\n"
         u"long views(long view) { Quillon4.RenderContext r = renderer(); r.selectParallaxView((int)view);\n"
         u"  return r.currentParallaxView(); }\n"
         u"long parallax() { renderer().setParallax(2.5, 0.5, 3.0); return renderer().getParallax() == 2.5 ? 1 : 0; }\n"
         u"long camera(long away) { double t[3]; t[2] = away != 0 ? -10 : 10; double e[3]; double u[3]; u[1] = 1;\n"
         u"  renderer().setCameraAngleVector(t, e, u); double m[9]; double p[3]; renderer().getCamera(m, p);\n"
         u"  capture(m, 72); return 0; }\n"
         u"long shortCamera() { double m[9]; double p[2]; renderer().setCamera(m, p); return 0; }\n"
         u"long screen() { float s[3]; s[0] = 1; s[1] = 2; s[2] = 3; renderer().setProjectionScreen(s, 2.0, 0.5);\n"
         u"  float g[3]; double z[1]; double a[1]; if (!renderer().getProjectionScreen(g, z, a)) return -1;\n"
         u"  return (long)((g[0] + g[1] * 10 + g[2] * 100) * 10 + z[0] + a[0] * 2); }\n"
         u"long hasDevice() { return renderer().getRenderDeviceObject(0) == null ? 0 : 1; }\n");
  // A count of 2 over 64 bytes removes every light; a count of 1 sets one.
  uint32_t vectors = 0;
  Value(u"lights", 1);
  Parameters()->GetVectorLights(vectors);
  EXPECT_EQ(vectors, 1u);
  Value(u"lights", 2);
  Parameters()->GetVectorLights(vectors);
  EXPECT_EQ(vectors, 0u);
  Value(u"lights", 1);
  Value(u"lights", -1);
  Parameters()->GetVectorLights(vectors);
  EXPECT_EQ(vectors, 0u);
  for (int64_t view : {-1, 0, 1}) EXPECT_EQ(Value(u"views", view), view);
  EXPECT_EQ(Value(u"parallax"), 1);
  // The first point is the one looked at, the second the eye: from the
  // origin towards (0, 0, 10) the view's depth axis is +z, towards
  // (0, 0, -10) it is -z.
  for (int64_t away : {0, 1}) {
    Value(u"camera", away);
    std::vector<double> matrix(9);
    ASSERT_EQ(Captured().size(), 72u);
    std::memcpy(matrix.data(), Captured().data(), 72);
    EXPECT_NEAR(matrix[6], 0, 1e-9);
    EXPECT_NEAR(matrix[7], 0, 1e-9);
    EXPECT_NEAR(matrix[8], away ? -1 : 1, 1e-9);
  }
  EXPECT_EQ(Raised(u"shortCamera"), kNullText);
  EXPECT_EQ(Value(u"screen"), (1 + 20 + 300) * 10 + 2 + 1);
  EXPECT_EQ(Value(u"hasDevice"), 1);
}

}  // namespace
}  // namespace VantorCompilerTest
