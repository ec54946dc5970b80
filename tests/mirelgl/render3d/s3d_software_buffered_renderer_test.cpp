// The software buffered renderer: what it records, when it plays back, and
// that a played-back scene equals the software renderer drawing the same
// calls directly, in mono and in stereo.
#include "common/mirelgl/render3d/s3d_software_buffered_renderer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"


namespace s3d_software_buffered_renderer_test {
using namespace MirelGL;

// Differences turns a word index back into x and y with kW, so the pictures handed to it must be
// this wide.
constexpr int32_t kW = 48, kH = 32;

// A failed CreateImage is reported with EXPECT, because a gtest ASSERT returns without a value and
// can't stand in a function that returns one.
std::unique_ptr<MGLImage> NewImage(int32_t w = kW, int32_t h = kH) {
  std::unique_ptr<MGLImage> img(new MGLImage);
  EXPECT_EQ(img->CreateImage(w, h, formatARGB, 32, 0), 0);
  return img;
}

// Copies the picture row by row without pitch padding, so pixel (x, y) is word y * width + x. The
// tests index the result that way, and vectors of equally sized images can be compared word for
// word.
std::vector<uint32_t> Words(MGLImageObject* img) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x) {
      uint32_t v;
      // The row offset comes from pitchLine, not from the width, and is computed in intptr_t so
      // that the product isn't cut to 32 bits. The memcpy reads the word without asking for
      // alignment.
      std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, 4);
      out.push_back(v);
    }
  return out;
}

// The pixels where two pictures differ: how many, and the first few.
std::string Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // The loop below uses a's indices on b, so unequal sizes must leave here or b would be read past
  // its end.
  if (a.size() != b.size()) return "sizes differ";
  std::string out;
  size_t n = 0;
  // One entry such as " (47,31) FFFFFFFF/FFFFFFFF" takes 26 characters, and snprintf would cut a
  // longer one instead of overrunning the array.
  char line[96];
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    // n goes on counting after the sixth difference, so the total is exact while the listing stays
    // short.
    if (n++ < 6) {
      // In a picture 48 wide, index 146 becomes 146 % 48 = 2 and 146 / 48 = 3, printed as (2,3).
      std::snprintf(line, sizeof line, " (%d,%d) %08X/%08X", int(i % kW), int(i / kW), a[i], b[i]);
      out += line;
    }
  }
  // Equal pictures give an empty string. The tests therefore compare with "", and a failure prints
  // the differing pixels instead of two whole vectors.
  return n ? std::to_string(n) + " pixels differ:" + out : std::string();
}

void Fill(MGLImageObject* img, uint32_t value) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockReadWrite);
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x)
      std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, &value, 4);
}

// The depth image is filled with the bit pattern of a float. Converting 1e30f to uint32_t by value
// would be undefined, as it is far out of range, so the bits are copied.
void FillFar(MGLImageObject* img) {
  const float far = 1e30f;
  uint32_t bits;
  std::memcpy(&bits, &far, 4);
  Fill(img, bits);
}

// A grid of quads in front of the camera (two triangles a cell), vertex
// colours varying, at depth z.
struct Mesh {
  // p and colors run in parallel, one colour for each vertex, and idx points into both with three
  // entries to a triangle.
  std::vector<S4DFloatVector> p;
  std::vector<S3DColor> colors;
  std::vector<uint32_t> idx;
  uint32_t Triangles() const { return uint32_t(idx.size() / 3); }
};

// Makes (cols + 1) * (rows + 1) vertices, row after row, and six indices a cell. Grid(10, 5, ...)
// gives 11 * 6 = 66 vertices and 10 * 5 * 6 = 300 indices, which is 100 triangles.
Mesh Grid(int32_t cols, int32_t rows, float x0, float y0, float cell, float z, uint32_t seed) {
  Mesh m;
  for (int32_t r = 0; r <= rows; ++r)
    for (int32_t c = 0; c <= cols; ++c) {
      // Depth steps through z, z + 0.25 and z + 0.5, so a grid reaches at most half a unit behind
      // its z. Grids whose z differ by 1 or more can't touch.
      m.p.push_back({x0 + c * cell, y0 + r * cell, z + 0.25f * float((c + r + seed) % 3), 1});
      // The masks keep each channel in its own byte. With seed 1, column 10 and row 5 the first
      // term is 417, cut to 0xA1, and the colour becomes 0xA1FA5A.
      const uint32_t rgb = ((c * 40 + seed * 17) & 0xFF) << 16 | ((r * 50) & 0xFF) << 8 | ((seed * 90) & 0xFF);
      m.colors.push_back(S3DColor{0x00808080u, rgb});
    }
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      // a and b are neighbours in one row, d and e the points below them in the next. With 10
      // columns, cell c = 2, r = 1 has a = 13, b = 14, d = 24, e = 25.
      const uint32_t a = uint32_t(r * (cols + 1) + c), b = a + 1, d = a + uint32_t(cols + 1), e = d + 1;
      // Both triangles share the edge b to d and run in the same direction, so the whole grid has
      // one winding.
      m.idx.insert(m.idx.end(), {a, b, d, b, e, d});
    }
  return m;
}

S3DMaterial Material(uint32_t rgb) {
  S3DSurfaceAttribute a;
  a.colorBase = S3DColor{0x00FFFFFFu, rgb};
  return S3DMaterial(a);
}

// The same calls for any renderer: a big mesh recorded directly, small ones
// through the pending batch, a strip, overlapping in depth.
struct SceneCalls {
  // Must stay declared before strip, whose initializer reads big.p. Members are initialized in
  // declaration order.
  Mesh big = Grid(10, 5, -20, -12, 4, 40, 1);  // 300 indices
  Mesh small = Grid(2, 1, -6, -6, 5, 38, 2);   // 12 indices
  Mesh other = Grid(1, 2, 4, -2, 6, 39, 3);
  S3DMaterial red = Material(0x200000), blue = Material(0x000030);

  static constexpr double kCameraX = 1.0, kCameraY = -0.5;
  // The small meshes go through the pending batch.
  static constexpr uint32_t kSmallFlags = 0;
  // Kept apart from Meshes so that the stereo test can put another camera between the two, and can
  // call it again to return to the base camera.
  void Setup(S3DRenderContextInterface& rc) {
    const float screen[3] = {float(kW) / 2, float(kH) / 2, 40.0f};
    rc.SetProjectionScreen(screen, 1.0, 1.0);
    S3DMatrix camera;
    camera.SetIdentity();
    rc.SetCamera(camera, S3DVector{kCameraX, kCameraY, 0.0});
  }
  // Takes the interface, so the direct and the buffered renderer get identical calls and a
  // difference in the pictures comes from recording and playback.
  void Meshes(S3DRenderContextInterface& rc) {
    rc.AddIndexedTriangleList(&red, 0, big.Triangles(), uint32_t(big.p.size()), big.p.data(), nullptr, nullptr,
                              big.colors.data(), big.idx.data());
    rc.AddIndexedTriangleList(&blue, kSmallFlags, small.Triangles(), uint32_t(small.p.size()), small.p.data(),
                              nullptr, nullptr, small.colors.data(), small.idx.data());
    rc.AddIndexedTriangleList(&red, kSmallFlags, other.Triangles(), uint32_t(other.p.size()), other.p.data(), nullptr,
                              nullptr, other.colors.data(), other.idx.data());
    // Four triangles of a strip use 4 + 2 = 6 vertices, the size of strip. The colours start at 2
    // because the strip was cut from the big mesh starting at its point 2.
    rc.AddTriangleStrip(&blue, 0, 4, strip.data(), nullptr, nullptr, big.colors.data() + 2);
  }
  // Strip vertices of their own, in front of the big mesh: the recording
  // sorts its entries, so coplanar surfaces would have no fixed order.
  std::vector<S4DFloatVector> strip = [this] {
    // Points 2 to 7 all lie in the first row of the big mesh, which has 11 points, so they start
    // out as a line at y = -12.
    std::vector<S4DFloatVector> v(big.p.begin() + 2, big.p.begin() + 8);
    for (size_t i = 0; i < v.size(); ++i) {
      // Moving every second point by 6 turns the line into a zigzag: (-12,-12), (-8,-6), (-4,-12)
      // and so on. Without it the triangles would have no area.
      v[i].y += float(i % 2) * 6.0f;
      // One flat depth, nearer than the other meshes here, which begin at 38, 39 and 40.
      v[i].z = 37.0f;
    }
    return v;
  }();
  void Draw(S3DRenderContextInterface& rc) {
    Setup(rc);
    Meshes(rc);
  }
};

// A software renderer over fresh images, for reference pictures.
struct Target {
  std::unique_ptr<MGLImage> color = NewImage();
  std::unique_ptr<MGLImage> depth = NewImage();
  // Gives both images known contents. Opaque black then means that nothing was drawn, and the far
  // depth lets the meshes pass a depth test even when the depth was not cleared.
  Target() {
    Fill(color.get(), 0xFF000000u);
    FillFar(depth.get());
  }
};

TEST(S3DSoftwareBufferedRendererPlayback, RecordedSceneEqualsDirectDrawing) {
  SceneCalls scene;
  Target direct, buffered;
  {
    S3DSoftwareRenderer renderer;
    ASSERT_EQ(renderer.AttachTargetImage(direct.color.get(), direct.depth.get(), nullptr), 0);
    renderer.Begin3DRenderer(0);
    renderer.FillClearTarget(0xFF102030u, 0);
    scene.Draw(renderer);
    renderer.End3DRenderer(0);
    renderer.Finish();
    renderer.DetachTargetImage();
  }
  {
    S3DSoftwareBufferedRenderer renderer;
    ASSERT_EQ(renderer.AttachTargetImage(buffered.color.get(), buffered.depth.get(), nullptr), 0);
    renderer.Begin3DRenderer(0);
    // The clear colour differs from the black that Target filled in, so the check of word 0
    // further down also shows that the clear itself is held back.
    renderer.FillClearTarget(0xFF102030u, 0);
    scene.Draw(renderer);
    renderer.End3DRenderer(0);
    // Nothing is drawn before the playback.
    EXPECT_EQ(Words(buffered.color.get())[0], 0xFF000000u);
    // End3DRenderer leaves the recording in place. It is Finish that plays it back and empties it.
    EXPECT_FALSE(renderer.IsRecordingEmpty());
    renderer.Finish();
    EXPECT_TRUE(renderer.IsRecordingEmpty());
    renderer.DetachTargetImage();
  }
  const std::vector<uint32_t> want = Words(direct.color.get());
  EXPECT_EQ(Differences(Words(buffered.color.get()), want), "");
  EXPECT_EQ(Differences(Words(buffered.depth.get()), Words(direct.depth.get())), "");
  size_t drawn = 0;
  // Counts pixels that no longer have the clear colour. Two pictures without any mesh would also
  // compare equal, so more than 48 * 32 / 4 = 384 pixels must be covered.
  for (uint32_t v : want) drawn += v != 0xFF102030u;
  EXPECT_GT(drawn, want.size() / 4);  // the scene covers a good part of the target
}

TEST(S3DSoftwareBufferedRendererPlayback, StereoViewsEqualDirectDrawingPerView) {
  SceneCalls scene;
  // A small mesh of view 0 only (its own buffer, drawn with the base camera).
  Mesh own = Grid(1, 1, -3, 2, 6, 36, 4);
  S3DMaterial green = Material(0x003000);
  auto drawOwn = [&](S3DRenderContextInterface& rc) {
    rc.AddIndexedTriangleList(&green, 0, own.Triangles(), uint32_t(own.p.size()), own.p.data(), nullptr, nullptr,
                              own.colors.data(), own.idx.data());
  };
  // A different clear for each eye, so a clear that lands in the wrong view shows up in the
  // comparison.
  const uint32_t clears[2] = {0xFF400000u, 0xFF000040u};
  Target direct[2], buffered[2];
  for (int32_t view = 0; view < 2; ++view) {
    // The software renderer drawing the view directly, from the view's eye
    // (the stereo camera of the same camera and parallax).
    S3DSoftwareRenderer eyes;
    // This renderer gets no target and draws nothing. It holds the base camera and the parallax
    // from which ApplyStereoCamera works out the eye.
    scene.Setup(eyes);
    eyes.SetParallax(3.0, 1.0, 0.0);
    S3DSoftwareRenderer renderer;
    ASSERT_EQ(renderer.AttachTargetImage(direct[view].color.get(), direct[view].depth.get(), nullptr), 0);
    scene.Setup(renderer);
    renderer.FillClearTarget(clears[view], 0);
    // Has to follow Setup, which sets the base camera and would overwrite the eye's camera.
    eyes.ApplyStereoCamera(&renderer, view);
    scene.Meshes(renderer);
    if (view == 0) {
      // Puts the base camera back, since the buffered renderer draws a mesh recorded for view 0
      // alone without the eye shift.
      scene.Setup(renderer);
      drawOwn(renderer);
    }
    renderer.Finish();
    renderer.DetachTargetImage();
  }

  S3DSoftwareBufferedRenderer renderer;
  // Both colour images come first, then both depth images, each pair in the order view 0, view 1.
  ASSERT_EQ(renderer.AttachStereoTargetImages(buffered[0].color.get(), buffered[1].color.get(),
                                              buffered[0].depth.get(), buffered[1].depth.get(), nullptr),
            0);
  scene.Setup(renderer);
  renderer.SetParallax(3.0, 1.0, 0.0);
  for (int32_t view = 0; view < 2; ++view) {
    ASSERT_EQ(renderer.SelectParallaxView(view), 0);
    EXPECT_EQ(renderer.FillClearTarget(clears[view], 0), 0);
  }
  // Meshes recorded under stereoViewAuto are played into both views, each from its own eye, so one
  // set of calls has to match two direct pictures.
  renderer.SelectParallaxView(stereoViewAuto);
  scene.Meshes(renderer);
  renderer.SelectParallaxView(0);
  drawOwn(renderer);
  renderer.SelectParallaxView(stereoViewAuto);
  EXPECT_EQ(Words(buffered[1].color.get())[0], 0xFF000000u);  // still recorded only
  renderer.Finish();
  for (int32_t view = 0; view < 2; ++view) {
    EXPECT_EQ(Differences(Words(buffered[view].color.get()), Words(direct[view].color.get())), "") << "view " << view;
    EXPECT_EQ(Differences(Words(buffered[view].depth.get()), Words(direct[view].depth.get())), "") << "view " << view;
  }
  EXPECT_NE(Words(direct[0].color.get()), Words(direct[1].color.get()));  // the eyes differ
  renderer.DetachTargetImage();
}

TEST(S3DSoftwareBufferedRendererPlayback, StripsReplayWithOrWithoutIndices) {
  // Six vertices stored backwards: the indices put them in strip order.
  SceneCalls scene;
  // Position i of the strip is found as backwards[order[i]]: for i = 0 that is backwards[5], which
  // is strip[0].
  std::vector<S4DFloatVector> backwards(scene.strip.rbegin(), scene.strip.rend());
  const uint32_t order[6] = {5, 4, 3, 2, 1, 0};
  Target plain, indexed, unindexed;
  // A negative kind selects AddTriangleStrip, which makes the reference picture. Otherwise kind is
  // passed to AddIndexedPrimitive, where 5 is a strip.
  struct Case {
    Target* target;
    int32_t kind;
    const S4DFloatVector* vertices;
    const uint32_t* indices;
    uint32_t countVertex;
    int32_t result;
  } cases[] = {{&plain, -1, scene.strip.data(), nullptr, 6, 0},
               {&indexed, 5, backwards.data(), order, 6, 0},
               {&unindexed, 5, scene.strip.data(), nullptr, 6, 0}};
  for (const Case& c : cases) {
    S3DSoftwareRenderer renderer;
    ASSERT_EQ(renderer.AttachTargetImage(c.target->color.get(), c.target->depth.get(), nullptr), 0);
    scene.Setup(renderer);
    // The two calls count differently: AddTriangleStrip takes 4 triangles, AddIndexedPrimitive the
    // 6 indices that make them.
    const int32_t r = c.kind < 0 ? renderer.AddTriangleStrip(&scene.blue, 0, 4, c.vertices, nullptr, nullptr, nullptr)
                                 : renderer.AddIndexedPrimitive(&scene.blue, 0, c.kind, 6, c.countVertex, c.vertices,
                                                                nullptr, nullptr, nullptr, c.indices);
    EXPECT_EQ(r, c.result);
    renderer.Finish();
    renderer.DetachTargetImage();
  }
  // The temporary Target supplies an untouched picture. If the strip drew nothing, the two
  // comparisons after this would pass on black images.
  EXPECT_NE(Differences(Words(plain.color.get()), Words(Target().color.get())), "");  // the strip shows
  EXPECT_EQ(Differences(Words(indexed.color.get()), Words(plain.color.get())), "");
  EXPECT_EQ(Differences(Words(unindexed.color.get()), Words(plain.color.get())), "");
  // Fewer vertices than the strip needs, or a kind without triangles.
  S3DSoftwareRenderer renderer;
  Target t;
  ASSERT_EQ(renderer.AttachTargetImage(t.color.get(), nullptr, nullptr), 0);
  // Without an index array the six indices stand for vertices 0 to 5, but five vertices are given,
  // so the call is refused with 1.
  EXPECT_EQ(renderer.AddIndexedPrimitive(&scene.blue, 0, 5, 6, 5, scene.strip.data(), nullptr, nullptr, nullptr,
                                         nullptr),
            1);
  EXPECT_EQ(renderer.AddIndexedPrimitive(&scene.blue, 0, 2, 6, 6, scene.strip.data(), nullptr, nullptr, nullptr,
                                         nullptr),
            1);
  // Two indices are too few for a triangle. That counts as nothing to draw and returns 0, unlike
  // the refusals above.
  EXPECT_EQ(renderer.AddIndexedPrimitive(&scene.blue, 0, 5, 2, 6, scene.strip.data(), nullptr, nullptr, nullptr,
                                         nullptr),
            0);
  renderer.DetachTargetImage();
}

TEST(S3DSoftwareBufferedRendererOrder, AClearLiesUnderTheImageDrawnAfterIt) {
  Target target;
  auto image = NewImage(4, 4);
  Fill(image.get(), 0xFF00FF00u);
  S3DSoftwareBufferedRenderer renderer;
  ASSERT_EQ(renderer.AttachTargetImage(target.color.get(), nullptr, nullptr), 0);
  // The clear is held as a pending 2D request. The next 2D drawing call has to settle it first, or
  // it would later wipe out what that call drew.
  EXPECT_EQ(renderer.FillClearTarget(0xFFFF0000u, 0), 0);
  EXPECT_TRUE(renderer.Is2DPending());
  EXPECT_EQ(Words(target.color.get())[0], 0xFF000000u);  // only requested
  MGLPaintParam param;
  // A 4x4 image at (2,3) covers x 2 to 5 and y 3 to 6. The checks below take its first pixel, its
  // last pixel (5,6), and (6,7) just outside, where the clear must show.
  param.ptPaint = MGLPoint(2, 3);
  EXPECT_EQ(renderer.DrawImage(param, image.get(), nullptr), 0);
  EXPECT_FALSE(renderer.Is2DPending());
  renderer.Finish();
  const std::vector<uint32_t> px = Words(target.color.get());
  EXPECT_EQ(px[0], 0xFFFF0000u);
  EXPECT_EQ(px[3 * kW + 2], 0xFF00FF00u);
  EXPECT_EQ(px[6 * kW + 5], 0xFF00FF00u);
  EXPECT_EQ(px[7 * kW + 6], 0xFFFF0000u);

  // 3D recorded before a 2D operation is drawn under it as well.
  SceneCalls scene;
  scene.Draw(renderer);
  EXPECT_TRUE(renderer.Is3DRecorded());
  // Covers the whole target in one colour, so a mesh played back after it instead of before would
  // leave other pixels behind.
  renderer.FillRectangle(0, 0, kW, kH, 0xFF0000FFu, 0, 0);
  renderer.Finish();
  for (uint32_t v : Words(target.color.get())) ASSERT_EQ(v, 0xFF0000FFu);
  renderer.DetachTargetImage();
}

TEST(S3DSoftwareBufferedRendererRecording, SmallPrimitivesWaitInThePendingBatch) {
  Mesh big = Grid(10, 5, 0, 0, 1, 10, 1);   // 300 indices, 66 vertices
  Mesh small = Grid(5, 1, 0, 0, 1, 10, 1);  // 30 indices, 12 vertices
  S3DMaterial m = Material(0x101010);
  struct Case {
    const char* name;
    // Adds the small mesh first, so the batch already holds 12 vertices and it can be seen whether
    // the tested call adds to them, leaves them or writes them out.
    bool pendingFirst;
    const Mesh* mesh;
    uint32_t flags;
    bool batched;
  } cases[] = {
      {"300 indices", false, &big, 0, false},
      {"30 indices", false, &small, 0, true},
      {"30 indices, flag 0x2", false, &small, 0x2, false},
      {"30 indices after a pending one", true, &small, 0, true},
      {"300 indices, flag 0x1, after a pending one", true, &big, 0x1, false},
  };
  for (const Case& c : cases) {
    // A fresh renderer for each case starts with nothing pending. It has no target attached, as
    // recording works without one.
    S3DSoftwareBufferedRenderer renderer;
    if (c.pendingFirst)
      renderer.AddIndexedPrimitive(&m, 0, 4, uint32_t(small.idx.size()), uint32_t(small.p.size()), small.p.data(),
                                   nullptr, nullptr, nullptr, small.idx.data());
    const uint32_t before = renderer.GetBatchVertexCount();
    EXPECT_EQ(renderer.AddIndexedPrimitive(&m, c.flags, 4, uint32_t(c.mesh->idx.size()),
                                           uint32_t(c.mesh->p.size()), c.mesh->p.data(), nullptr, nullptr, nullptr,
                                           c.mesh->idx.data()),
              0)
        << c.name;
    const uint32_t after = renderer.GetBatchVertexCount();
    if (c.batched) {
      // The batch grows by the vertices of the mesh: 0 to 12 for a first small mesh, 12 to 24
      // after a pending one.
      EXPECT_EQ(after, before + small.p.size()) << c.name;
    } else {
      EXPECT_FALSE(renderer.GetCurrentBuffer()->IsEmpty()) << c.name;
      // Flag 0x1 writes the pending batch first; otherwise it stays pending.
      EXPECT_EQ(after, (c.flags & 0x1) ? 0u : before) << c.name;
    }
    EXPECT_TRUE(renderer.Is3DRecorded()) << c.name;
  }
  S3DSoftwareBufferedRenderer renderer;
  EXPECT_EQ(renderer.AddIndexedPrimitive(&m, 0, 4, 3, 0, small.p.data(), nullptr, nullptr, nullptr, nullptr), 0);
  // Counts whose indices pass 32 bits are refused, not recorded short.
  EXPECT_EQ(renderer.AddIndexedTriangleList(&m, 0, 0x60000000u, 3, small.p.data(), nullptr, nullptr, nullptr,
                                            small.idx.data()),
            1);
  // A strip needs two vertices more than triangles, and 0xFFFFFFFF + 2 would wrap to 1.
  EXPECT_EQ(renderer.AddTriangleStrip(&m, 0, 0xFFFFFFFFu, small.p.data(), nullptr, nullptr, nullptr), 1);
}

TEST(S3DSoftwareBufferedRendererRecording, ThreadsRecordTogetherAndNothingIsLost) {
  Target target;
  S3DSoftwareBufferedRenderer renderer;
  ASSERT_EQ(renderer.AttachTargetImage(target.color.get(), target.depth.get(), nullptr), 0);
  SceneCalls scene;
  // Camera and projection are set before the threads start, so the recorders share one state and
  // do nothing but add meshes.
  scene.Setup(renderer);
  constexpr int kThreads = 3, kEach = 40;
  std::vector<std::thread> recorders;
  for (int t = 0; t < kThreads; ++t)
    recorders.emplace_back([&] {
      // Odd rounds pass flag 0x2 and are recorded at once, even rounds go through the pending
      // batch, so the threads meet on both paths.
      for (int i = 0; i < kEach; ++i)
        renderer.AddIndexedTriangleList(&scene.blue, i % 2 ? 0x2 : 0, scene.small.Triangles(),
                                        uint32_t(scene.small.p.size()), scene.small.p.data(), nullptr, nullptr,
                                        scene.small.colors.data(), scene.small.idx.data());
    });
  // Finish must come after the joins, or a mesh added behind it would stay recorded and fail the
  // check for an empty recording.
  for (auto& t : recorders) t.join();
  renderer.Finish();
  EXPECT_TRUE(renderer.IsRecordingEmpty());
  renderer.DetachTargetImage();
  // Every recorded mesh was drawn once, whichever flush took it.
  Target once;
  // Identical meshes drawn on top of each other look like a single one, so a lost mesh would not
  // show in the picture. Triangle counts are compared instead.
  S3DSoftwareRenderer direct;
  ASSERT_EQ(direct.AttachTargetImage(once.color.get(), once.depth.get(), nullptr), 0);
  scene.Setup(direct);
  direct.AddIndexedTriangleList(&scene.blue, 0, scene.small.Triangles(), uint32_t(scene.small.p.size()),
                                scene.small.p.data(), nullptr, nullptr, scene.small.colors.data(),
                                scene.small.idx.data());
  direct.DetachTargetImage();
  // With a count of 0 the comparison below would hold even if nothing had been played back.
  ASSERT_GT(direct.CountDrawnTriangles(), 0u);
  // 3 threads with 40 rounds make 120 meshes, so the playback must count 120 times the triangles
  // of one direct drawing.
  EXPECT_EQ(renderer.EmbeddedRenderer().CountDrawnTriangles(),
            uint64_t(kThreads) * kEach * direct.CountDrawnTriangles());
}

// Its recording buffers cannot be made.
class RendererWithoutRecorder : public S3DSoftwareBufferedRenderer {
 public:
  // A call made from the base constructor can't reach this override, since virtual calls there use
  // the base version. The test therefore calls ResetRecordBuffers on the finished object.
  S3DRenderBuffer* CreateRenderBuffer() override { return nullptr; }
};

TEST(S3DSoftwareBufferedRendererRecording, WithoutARecorderNothingIsRecorded) {
  RendererWithoutRecorder renderer;
  renderer.ResetRecordBuffers();
  ASSERT_EQ(renderer.GetCurrentBuffer(), nullptr);
  S3DVertexBuffer vb;
  EXPECT_EQ(renderer.AddVertexBuffer(nullptr, 0, &vb), 1);
  const S4DFloatVector p[3] = {{0, 0, 10, 1}, {1, 0, 10, 1}, {0, 1, 10, 1}};
  EXPECT_EQ(renderer.AddIndexedPrimitive(nullptr, 0, 4, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 1);
  // With nothing recorded there is nothing to play back, and both calls still report success.
  EXPECT_EQ(renderer.Flush(), 0);
  EXPECT_EQ(renderer.Finish(), 0);
}

TEST(S3DSoftwareBufferedRendererSlots, CapacityParametersAndDevice) {
  S3DSoftwareBufferedRenderer renderer;
  S3DSoftwareRenderer plain;
  uint32_t mine[32], theirs[32];
  // A word that GetRenderingCapacity leaves unwritten keeps this pattern and stands out in the
  // comparison.
  std::memset(mine, 0xCD, sizeof mine);
  ASSERT_EQ(renderer.GetRenderingCapacity(mine), 0);
  ASSERT_EQ(plain.GetRenderingCapacity(theirs), 0);
  // The buffered renderer reports what the plain one does, plus the two lowest bits of word 0. The
  // other 31 words must be equal.
  EXPECT_EQ(mine[0], theirs[0] | 0x3u);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(mine[i], theirs[i]) << i;
  EXPECT_EQ(renderer.GetRenderingCapacity(nullptr), 3);

  // Parameters are kept here and given to the embedded renderer.
  S3DSoftwareRenderer& inner = renderer.EmbeddedRenderer();
  renderer.SetFog(0x123456, 5, 50);
  renderer.EnableFog(true);
  renderer.SetZClipRange(0.5, 700);
  renderer.SetShadingFlag(0x40);
  renderer.SetPaintFlags(0x30);
  // Both renderers are viewed through their common base, so one loop checks that a setter changed
  // the outer state and the embedded one alike.
  for (const S3DRenderParameterContext* c : {static_cast<const S3DRenderParameterContext*>(&renderer),
                                             static_cast<const S3DRenderParameterContext*>(&inner)}) {
    EXPECT_EQ(c->GetFogColor(), 0x123456u);
    EXPECT_TRUE(c->IsFogEnabled());
    EXPECT_EQ(c->GetZClipMax(), 700.0);
    EXPECT_EQ(c->GetRenderBufferState().nShadingFlags, 0x40u);
  }
  EXPECT_EQ(inner.GetPaintFlags(), 0x30u);
  renderer.SetRenderingBufferSize(MGLSize(100, 1));
  // The size given to the outer renderer reaches the embedded one: 100 by 1 becomes a block of
  // 5600.
  EXPECT_EQ(inner.GetBatchBlockSize(), 100u * 56);
  renderer.Begin3DRenderer(0);
  EXPECT_TRUE(inner.In3DPass());
  renderer.End3DRenderer(0);
  EXPECT_FALSE(inner.In3DPass());

  // Expects that no software device exists yet. Constructing one is enough for the renderer to
  // find it, without a call to SetRenderDevice.
  EXPECT_EQ(renderer.GetRenderDevice(0), nullptr);
  MGLSoftwareRenderDevice device;
  EXPECT_EQ(renderer.GetRenderDevice(0), &device);
  EXPECT_EQ(renderer.SetRenderDevice(&device, 0, 0), 0);
  S3DRenderDevice other;
  // A plain S3DRenderDevice is refused with 1, while the software device above is accepted.
  EXPECT_EQ(renderer.SetRenderDevice(&other, 0, 0), 1);
}

TEST(S3DSoftwareBufferedRendererSlots, TheSoftwareDeviceAndTheProxyMakeIt) {
  MGLSoftwareRenderDevice first, second;
  // The caller owns what NewRenderer returns, hence the unique_ptr.
  std::unique_ptr<S3DRenderContextInterface> made(second.NewRenderer());
  ASSERT_NE(made, nullptr);
  // The class is checked by DynamicCast at run time, and FromCast turns its result back into an
  // interface pointer. The static_cast relies on that check.
  auto* buffered = static_cast<S3DSoftwareBufferedRenderer*>(
      S3DRenderContextInterface::FromCast(made->DynamicCast(&S3DSoftwareBufferedRenderer::m_RuntimeClass)));
  ASSERT_EQ(buffered, made.get());
  // The renderer was made by second but reports first: the device constructed earlier is the one
  // it finds.
  EXPECT_EQ(buffered->GetRenderDevice(0), &first);

  S3DRenderContext proxy(2);
  S3DRenderContextInterface* inner = proxy.GetRenderContext();
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->IsKindOf(&S3DSoftwareBufferedRenderer::m_RuntimeClass));
  // The cast goes through the proxy and yields the renderer it holds, not the proxy itself.
  EXPECT_EQ(S3DRenderContextInterface::FromCast(proxy.DynamicCast(&S3DSoftwareBufferedRenderer::m_RuntimeClass)),
            inner);
  // The device's own renderer is kept: no swap.
  EXPECT_EQ(proxy.SetRenderDevice(&first, 0, 0), 0);
  EXPECT_EQ(proxy.GetRenderContext(), inner);
  // A proxy over a standard context takes the device's renderer.
  S3DRenderContext standard(1);
  EXPECT_EQ(standard.SetRenderDevice(&first, 0, 0), 0);
  // IsKindOf on the proxy answers for the renderer inside, so it shows the exchange.
  EXPECT_TRUE(standard.IsKindOf(&S3DSoftwareBufferedRenderer::m_RuntimeClass));
}

}  // namespace
