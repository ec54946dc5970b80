// A model read from a file draws through every renderer by the obvious
// calls (the model's RenderBufferTo, the renderer's AddVertexBuffer), with
// its placement: the software renderer, the software device's renderer,
// the OpenGL direct and buffered renderers give the same coverage.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/gl/s3d_opengl_buffered_renderer.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "support/temp_dir.h"
#include "system/s_thread.h"
#include "direct_renderer_test_support.h"
#include "mirelgl/modelfile/gltf_test_support.h"

namespace s3d_model_renderers_test {

using namespace MirelGL;

constexpr int32_t kSize = 32;
constexpr uint32_t kClear = 0xFF000000u;

// The picture of an image as words, row 0 first.
std::vector<uint32_t> Words(MGLImageObject* image) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(image, rec, MGLImageObject::lockRead);
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x) {
      uint32_t v;
      std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, 4);
      out.push_back(v);
    }
  return out;
}

void FillWords(MGLImageObject* image, uint32_t value) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(image, rec, MGLImageObject::lockReadWrite);
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x)
      std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, &value, 4);
}

std::unique_ptr<MGLImage> SoftwareImage(uint32_t fill) {
  std::unique_ptr<MGLImage> image(new MGLImage);
  EXPECT_EQ(image->CreateImage(kSize, kSize, formatARGB, 32, 0), 0);
  FillWords(image.get(), fill);
  return image;
}

// Covered pixels: those not of the clear colour.
std::vector<bool> Coverage(const std::vector<uint32_t>& px) {
  std::vector<bool> out(px.size());
  for (size_t i = 0; i < px.size(); ++i) out[i] = (px[i] & 0x00FFFFFFu) != (kClear & 0x00FFFFFFu);
  return out;
}

class ModelRenderersTest : public test_support::GlDeviceTest {
 protected:
  // How the quad is recorded, and the file it goes through.
  enum class Kind { IndexedList, PlainList, Strip, IndexedStrip };
  struct Case {
    const char* name;
    Kind kind;
    const char* file;
    const char16_t* type;
  };

  // A 16 x 12 quad at the screen's depth, centred on the origin, written
  // as a model file of the case and read back; its placement moves it 4 to
  // the right.
  void Write(const Case& c) {
    S3DModelBuffer source;
    auto* material = new S3DMaterial;
    S3DSurfaceAttribute a;
    a.colorBase = S3DColor{0x00FFFFFFu, 0x00C06040u};
    *material = S3DMaterial(a);
    ASSERT_EQ(source.GetMaterialLibrary().AddNewMaterialAs(u"quad", material), 0);
    const S4DFloatVector p[4] = {{-8, -6, 512, 1}, {8, -6, 512, 1}, {-8, 6, 512, 1}, {8, 6, 512, 1}};
    const S4DFloatVector n[6] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0},
                                 {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
    switch (c.kind) {
      case Kind::IndexedList: {
        const uint32_t index[6] = {0, 1, 2, 1, 3, 2};
        ASSERT_EQ(source.AddIndexedTriangleList(material, 0, 2, 4, p, n, nullptr, nullptr, index), 0);
        break;
      }
      case Kind::PlainList: {
        const S4DFloatVector corners[6] = {p[0], p[1], p[2], p[1], p[3], p[2]};
        ASSERT_EQ(source.AddIndexedPrimitive(material, 0, primitiveTriangle, 6, 6, corners, n, nullptr, nullptr,
                                             nullptr),
                  0);
        break;
      }
      case Kind::Strip:
        ASSERT_EQ(source.AddTriangleStrip(material, 0, 2, p, n, nullptr, nullptr), 0);
        break;
      case Kind::IndexedStrip: {
        // The corners stored backwards and named through the list.
        const S4DFloatVector backwards[4] = {p[3], p[2], p[1], p[0]};
        const uint32_t index[4] = {3, 2, 1, 0};
        ASSERT_EQ(source.AddIndexedPrimitive(material, 0, primitiveTriangleStrip, 4, 4, backwards, n, nullptr,
                                             nullptr, index),
                  0);
        break;
      }
    }
    const std::string path8 = folder.Path() + "/" + c.file;
    path = std::u16string(path8.begin(), path8.end());
    ASSERT_EQ(source.SaveModel(path.c_str(), c.type, nullptr), 0);
  }

  std::unique_ptr<S3DModelBuffer> Load() {
    std::unique_ptr<S3DModelBuffer> model(new S3DModelBuffer);
    EXPECT_EQ(model->LoadModel(path.c_str(), nullptr), 0);
    EXPECT_EQ(model->GetMeshCount(), 1u);
    model->GetPlacementSpace().SetLocalPosition(S3DVector{4, 0, 0});
    return model;
  }

  // The two obvious calls on a renderer in a 3D pass.
  static void Draw(S3DRenderContextInterface& rc, S3DModelBuffer& model, bool byRenderer, int32_t expected) {
    const float screen[3] = {float(kSize) / 2, float(kSize) / 2, 512.0f};
    rc.SetProjectionScreen(screen, 1.0, 1.0);
    const int32_t result = byRenderer ? rc.AddVertexBuffer(nullptr, 0, &model, 0, -1, 0, nullptr, nullptr)
                                      : model.RenderBufferTo(&rc, 0, 0, 0, -1, 0, nullptr, nullptr);
    EXPECT_EQ(result, expected) << (byRenderer ? "AddVertexBuffer" : "RenderBufferTo");
  }

  // The loaded quad through every renderer by both calls, the pictures
  // compared.
  void DrawEverywhere();

  TempDir folder;
  std::u16string path;
};

TEST_F(ModelRenderersTest, ALoadedModelDrawsAlikeThroughEveryRenderer) {
  const Case cases[] = {
      {"indexed list", Kind::IndexedList, "q.mdfx", u"application/x-mdfx"},
      {"indexed list", Kind::IndexedList, "q.xmlmdf", u"application/x-xmlmdf"},
      {"plain list", Kind::PlainList, "q.mdfx", u"application/x-mdfx"},
      {"plain list", Kind::PlainList, "q.xmlmdf", u"application/x-xmlmdf"},
      {"strip", Kind::Strip, "q.mdfx", u"application/x-mdfx"},
      {"strip", Kind::Strip, "q.xmlmdf", u"application/x-xmlmdf"},
      {"indexed strip", Kind::IndexedStrip, "q.mdfx", u"application/x-mdfx"},
      {"indexed strip", Kind::IndexedStrip, "q.xmlmdf", u"application/x-xmlmdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + c.file);
    Write(c);
    if (HasFatalFailure()) return;
    DrawEverywhere();
  }
}

void ModelRenderersTest::DrawEverywhere() {
  struct Picture {
    std::string name;
    std::vector<uint32_t> px;
  };
  std::vector<Picture> pictures;
  for (bool byRenderer : {false, true}) {
    const std::string call = byRenderer ? " by AddVertexBuffer" : " by RenderBufferTo";
    {
      auto model = Load();
      auto color = SoftwareImage(kClear);
      auto depth = SoftwareImage(0x7F7FFFFFu);
      S3DSoftwareRenderer renderer;
      ASSERT_EQ(renderer.AttachTargetImage(color.get(), depth.get(), nullptr), 0);
      renderer.Begin3DRenderer(0);
      Draw(renderer, *model, byRenderer, 0);
      renderer.End3DRenderer(0);
      renderer.Finish();
      renderer.DetachTargetImage();
      pictures.push_back({"software" + call, Words(color.get())});
    }
    {
      auto model = Load();
      auto color = SoftwareImage(kClear);
      auto depth = SoftwareImage(0x7F7FFFFFu);
      MGLSoftwareRenderDevice device;
      std::unique_ptr<S3DRenderContextInterface> renderer(device.NewRenderer());
      ASSERT_NE(renderer, nullptr);
      ASSERT_EQ(renderer->AttachTargetImage(color.get(), depth.get(), nullptr), 0);
      renderer->Begin3DRenderer(0);
      Draw(*renderer, *model, byRenderer, 0);
      renderer->End3DRenderer(0);
      renderer->Finish();
      renderer->DetachTargetImage();
      pictures.push_back({"software device" + call, Words(color.get())});
    }
    // The software renderers' pooled workers park for good after their
    // first job: they go before the heap is counted.
    MSystem::SThread::ReleaseStockThreads();
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      DirectRendererTest::WithoutDefaultPrograms fixedFunction;
      auto model = Load();
      MGLSmartImage* target = DirectRendererTest::NewImage(kSize, kSize, kClear);
      S3DOpenGLDirectlyRenderer r;
      ASSERT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
      r.FillClearTarget(kClear, 0);
      r.Begin3DRenderer(0);
      Draw(r, *model, byRenderer, 0);
      r.End3DRenderer(0);
      r.Finish();
      MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&r.GetFrameBuffer());
      pictures.push_back({"GL direct" + call, DirectRendererTest::ReadBack(kSize, kSize)});
      r.DetachTargetImage();
      model.reset();
      delete target;
    });
    {
      auto model = Load();
      MGLSmartImage* target = DirectRendererTest::NewImage(kSize, kSize, kClear);
      {
        S3DOpenGLBufferedRenderer r(m_context);
        r.AttachTargetImage(target, nullptr, nullptr);
        r.FillClearTarget(kClear, 0);
        Draw(r, *model, byRenderer, 0);
        OnDevice([&] {
          platform::LibraryStartupLeaks mesa;
          DirectRendererTest::WithoutDefaultPrograms fixedFunction;
          EXPECT_EQ(r.Finish(), 0);
          MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&r.GetEmbeddedRenderer().GetFrameBuffer());
          pictures.push_back({"GL buffered" + call, DirectRendererTest::ReadBack(kSize, kSize)});
        });
        r.DetachTargetImage();
      }
      model.reset();
      delete target;
    }
  }
  // Every picture covers the placed quad: x 12..27, y 10..21, within a
  // pixel of its edges, and nothing away from it.
  for (const Picture& p : pictures) {
    ASSERT_EQ(p.px.size(), size_t(kSize * kSize)) << p.name;
    const std::vector<bool> covered = Coverage(p.px);
    int wrong = 0;
    for (int32_t y = 0; y < kSize; ++y)
      for (int32_t x = 0; x < kSize; ++x) {
        const bool inside = x >= 13 && x <= 26 && y >= 11 && y <= 20;
        const bool outside = x < 11 || x > 28 || y < 9 || y > 22;
        const bool c = covered[size_t(y * kSize + x)];
        if ((inside && !c) || (outside && c)) {
          if (wrong++ < 4) ADD_FAILURE() << p.name << ": pixel " << x << "," << y << (c ? " covered" : " empty");
        }
      }
    EXPECT_EQ(wrong, 0) << p.name;
  }
  // The pictures agree with one another but for edge pixels.
  for (size_t i = 1; i < pictures.size(); ++i) {
    const std::vector<bool> a = Coverage(pictures[0].px), b = Coverage(pictures[i].px);
    int differing = 0;
    for (size_t k = 0; k < a.size(); ++k) differing += a[k] != b[k];
    EXPECT_LE(differing, 2 * (16 + 12)) << pictures[0].name << " against " << pictures[i].name;
  }
}

}  // namespace

namespace s3d_model_renderers_test {

using gltf_test::Glb;

// A glTF quad of a single-sided material (the file's default: not
// "doubleSided") faces the eye when its corners turn counter-clockwise as
// the eye sees them, the right-handed rule of the format. The reader turns
// the file's frame half a turn about x (y and z negated, no mirror), so the
// engine's own rule holds the same faces front: (p1 - p0) x (p2 - p0)
// points to the front, the side the vertex normals point to. Every
// renderer draws the facing quad and none draws the turned one.
class GltfFrontFaceTest : public ModelRenderersTest {
 protected:
  // The 16 x 12 quad in the file's frame (y up, the viewer on the +z side
  // as the format's cameras look along -z), placed at the screen's depth:
  // toward the eye (at the origin, looking along the engine's +z) or away
  // from it, its normals agreeing.
  void WriteGlb(bool facing) {
    Glb glb;
    const float nz = facing ? 1.0f : -1.0f;
    const int position = glb.Vec3({-8, -6, 0, 8, -6, 0, -8, 6, 0, 8, 6, 0});
    const int normal = glb.Vec3({0, 0, nz, 0, 0, nz, 0, 0, nz, 0, 0, nz});
    // Counter-clockwise seen from +z: (p1 - p0) x (p2 - p0) along +z.
    const int indices = facing ? glb.Indices({0, 1, 2, 1, 3, 2}) : glb.Indices({0, 2, 1, 1, 2, 3});
    const int material = glb.Material({{"pbrMetallicRoughness", {{"baseColorFactor", {0.75, 0.375, 0.25, 1.0}}}}});
    const int mesh = glb.Mesh(json::array(
        {{{"attributes", {{"POSITION", position}, {"NORMAL", normal}}}, {"indices", indices}, {"material", material}}}));
    glb.doc["scene"] = glb.Scene({glb.Node({{"mesh", mesh}})});
    const std::vector<uint8_t> bytes = glb.Bytes();
    const std::string path8 = folder.Path() + "/quad.glb";
    FILE* f = std::fopen(path8.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    path = std::u16string(path8.begin(), path8.end());
  }
  std::unique_ptr<S3DModelBuffer> LoadPlaced() {
    std::unique_ptr<S3DModelBuffer> model = Load();
    model->GetPlacementSpace().SetLocalPosition(S3DVector{4, 0, 512});
    return model;
  }
  using json = gltf_test::json;
};

// The clear colour of these pictures: an unlit quad draws black.
constexpr uint32_t kBlue = 0xFF203040u;

// Pixels away from the clear colour.
int CoveredCount(const std::vector<uint32_t>& px) {
  int n = 0;
  for (uint32_t v : px) n += (v & 0x00FFFFFFu) != (kBlue & 0x00FFFFFFu);
  return n;
}

TEST_F(GltfFrontFaceTest, EveryRendererDrawsTheFrontOfASingleSidedQuadOnly) {
  for (bool facing : {true, false}) {
    SCOPED_TRACE(facing ? "quad facing the eye" : "quad facing away");
    WriteGlb(facing);
    if (HasFatalFailure()) return;
    std::vector<std::pair<std::string, int>> covered;
    {
      auto model = LoadPlaced();
      auto color = SoftwareImage(kBlue);
      auto depth = SoftwareImage(0x7F7FFFFFu);
      MGLSoftwareRenderDevice device;
      std::unique_ptr<S3DRenderContextInterface> renderer(device.NewRenderer());
      ASSERT_NE(renderer, nullptr);
      ASSERT_EQ(renderer->AttachTargetImage(color.get(), depth.get(), nullptr), 0);
      renderer->Begin3DRenderer(0);
      Draw(*renderer, *model, false, 0);
      renderer->End3DRenderer(0);
      renderer->Finish();
      renderer->DetachTargetImage();
      covered.push_back({"software device", CoveredCount(Words(color.get()))});
    }
    MSystem::SThread::ReleaseStockThreads();
    for (bool programs : {false, true}) {
      OnDevice([&] {
        platform::LibraryStartupLeaks mesa;
        std::unique_ptr<DirectRendererTest::WithoutDefaultPrograms> fixedFunction;
        if (!programs) fixedFunction = std::make_unique<DirectRendererTest::WithoutDefaultPrograms>();
        auto model = LoadPlaced();
        MGLSmartImage* target = DirectRendererTest::NewImage(kSize, kSize, kBlue);
        S3DOpenGLDirectlyRenderer r;
        ASSERT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
        r.FillClearTarget(kBlue, 0);
        r.Begin3DRenderer(0);
        Draw(r, *model, false, 0);
        r.End3DRenderer(0);
        r.Finish();
        MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&r.GetFrameBuffer());
        covered.push_back({programs ? "GL direct, programs" : "GL direct, fixed function",
                           CoveredCount(DirectRendererTest::ReadBack(kSize, kSize))});
        r.DetachTargetImage();
        model.reset();
        delete target;
      });
    }
    {
      auto model = LoadPlaced();
      MGLSmartImage* target = DirectRendererTest::NewImage(kSize, kSize, kBlue);
      {
        S3DOpenGLBufferedRenderer r(m_context);
        r.AttachTargetImage(target, nullptr, nullptr);
        r.FillClearTarget(kBlue, 0);
        Draw(r, *model, false, 0);
        OnDevice([&] {
          platform::LibraryStartupLeaks mesa;
          EXPECT_EQ(r.Finish(), 0);
          MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&r.GetEmbeddedRenderer().GetFrameBuffer());
          covered.push_back({"GL buffered", CoveredCount(DirectRendererTest::ReadBack(kSize, kSize))});
        });
        r.DetachTargetImage();
      }
      model.reset();
      delete target;
    }
    // The placed quad covers 16 x 12 pixels, give or take its edges.
    for (const auto& [name, count] : covered) {
      if (facing)
        EXPECT_GT(count, 14 * 10) << name;
      else
        EXPECT_EQ(count, 0) << name;
    }
  }
}

}  // namespace
