// The recording render context against a target that logs what it is
// given: clears, batching, unbatched image draws, image lists, mono and
// stereo replays, gradations, forwarded results and the lock order under a
// recording thread and a replaying thread.
#include "common/mirelgl/gl/s3d_render_buffered_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/s3d_surface_attribute.h"

namespace s3d_render_buffered_context_test {

using namespace MirelGL;

// One call the target received.
struct Event {
  // A kind for each call that LoggingTarget logs; fills, images and flushes have none, so they
  // leave no trace in the log.
  enum Kind { kPrimitive, kVertexBuffer, kClear, kView, kCamera } kind;
  // For kView this is the view asked for; for the other kinds it is the target's current view when
  // the call came in.
  int32_t view = 0;
  int32_t type = 0;
  uint32_t indices = 0;
  uint32_t vertices = 0;
  // Shading flags of the primitive's material. A null material also gives 0, so 0 alone does not
  // prove that a material was there.
  uint64_t materialFlags = 0;
  uint32_t argb = 0;
  float x = 0.0f;  // the first position
};

// A target that draws nothing. State calls are logged and then passed to the base, so the current
// view and the camera stay true and later events carry the right view. Drawing calls answer 0, so
// a replay never ends early because of the target.
class LoggingTarget : public S3DRenderParameterContext {
 public:
  int32_t FillClearTarget(uint32_t argb, uint64_t) override {
    // The braces fill Event in member order: kind, view, type, indices, vertices, materialFlags,
    // argb. A member added in the middle of Event would silently shift these values.
    Log({Event::kClear, CurrentParallaxView(), 0, 0, 0, 0, argb});
    return 0;
  }
  // Fills, polygons and images answer success without being logged. A test therefore sees a
  // recorded fill only if the replay hands it over as an indexed primitive.
  int32_t FillRectangle(int32_t, int32_t, int32_t, int32_t, uint32_t, double, uint64_t) override { return 0; }
  int32_t FillPolygon(const S2DFloatVector*, uint32_t, uint32_t, double, uint64_t) override { return 0; }
  int32_t DrawImage(const MGLPaintParam&, MGLImageObject*, const MGLImageRect*) override { return 0; }
  int32_t Flush() override { return 0; }
  int32_t Finish() override { return 0; }
  int32_t SelectParallaxView(int32_t view) override {
    // Logged before the base is called, so the event shows the requested view even if the base
    // were to refuse it.
    Log({Event::kView, view});
    return S3DRenderParameterContext::SelectParallaxView(view);
  }
  void SetCamera(const S3DMatrix& m, const S3DVector& v) override {
    Log({Event::kCamera, CurrentParallaxView()});
    S3DRenderParameterContext::SetCamera(m, v);
  }
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t, int32_t type, uint32_t countIndex, uint32_t countVertex,
                              const S4DFloatVector* v, const S4DFloatVector*, const S2DFloatVector*, const S3DColor*,
                              const uint32_t*) override {
    Event e{Event::kPrimitive, CurrentParallaxView(), type, countIndex, countVertex};
    // The material is read during the replay, so it has to live at least until then.
    e.materialFlags = material ? material->SurfaceAttribute().flagsShading : 0;
    e.x = v ? v[0].x : 0.0f;
    Log(e);
    // Counted even when keepEvents is false. The thread tests rely on this total, and it is atomic
    // because the replaying thread adds to it.
    vertices += countVertex;
    return 0;
  }
  int32_t AddVertexBuffer(S3DMaterial*, uint32_t, S3DVertexBufferInterface*, int32_t, int32_t, int32_t,
                          const S4DFloatMatrix*, const S3DColor*) override {
    Log({Event::kVertexBuffer, CurrentParallaxView()});
    return 0;
  }

  // Swapping empties the log under the lock, so the next Take returns just the events that came
  // after this one.
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Event> out;
    out.swap(events);
    return out;
  }
  // Goes through Take, so events of the other kinds are thrown away as well. A test that needs
  // both clears and primitives must call Take once and count in that result.
  std::vector<Event> Primitives() {
    std::vector<Event> out;
    for (const Event& e : Take())
      if (e.kind == Event::kPrimitive) out.push_back(e);
    return out;
  }
  std::atomic<uint64_t> vertices{0};
  // A plain bool that Log reads without the lock: set it before a replaying thread starts. The
  // thread tests turn it off because their replay loops would otherwise fill the log.
  bool keepEvents = true;

 private:
  void Log(const Event& e) {
    if (!keepEvents) return;
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(e);
  }
  std::mutex lock;
  std::vector<Event> events;
};

// A context whose buffers cannot be made: no current buffer at all.
class BufferlessContext : public S3DRenderBufferedContext {
 public:
  // While a base constructor runs, virtual calls do not reach this class, so the override below
  // has no effect yet. Resetting in this body makes the buffers anew with the override in force,
  // which leaves none.
  BufferlessContext() { ResetRecordBuffers(); }
  S3DRenderBuffer* CreateRenderBuffer() override { return nullptr; }
};

// Gives a 32-bit ARGB image that the caller must delete, or null if it cannot be made; the
// half-made object is freed here in that case.
MGLSmartImage* NewImage(int32_t w, int32_t h) {
  auto* image = new MGLSmartImage;
  if (image->CreateImage(w, h, formatARGB, 32, 0) != 0) {
    delete image;
    return nullptr;
  }
  return image;
}

int CountKind(const std::vector<Event>& events, Event::Kind kind) {
  int n = 0;
  for (const Event& e : events) n += e.kind == kind;
  return n;
}

const S4DFloatVector kTriangle[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};

// With flags 0 the clear covers everything, so what was recorded before it can be dropped. A clear
// of the colour or the depth alone must keep the earlier batch, because part of its effect
// survives.
TEST(BufferedContextRecording, ClearWithoutFlagsDropsWhatCameBefore) {
  struct Case {
    uint64_t clearFlags;
    int primitives;  // replayed after the clear
  } cases[] = {{0, 0}, {clearTargetColor, 1}, {clearTargetZBuffer, 1}};
  for (const Case& c : cases) {
    S3DRenderBufferedContext context;
    LoggingTarget target;
    // Two fills, written as one batch by the second one's flush.
    context.FillRectangle(0, 0, 4, 4, 0xFF102030, 0, paintDelayable);
    context.FillRectangle(4, 4, 4, 4, 0xFF102030, 0, 0);
    EXPECT_EQ(context.FillClearTarget(0xFF0000FF, c.clearFlags), 0);
    // Holds for flags 0 too, where the fills are gone: the clear request by itself counts as a
    // recording.
    EXPECT_FALSE(context.IsRecordingEmpty());
    EXPECT_EQ(context.ReplayRecorded(&target), 0);
    const std::vector<Event> events = target.Take();
    ASSERT_EQ(CountKind(events, Event::kClear), 1) << c.clearFlags;
    EXPECT_EQ(CountKind(events, Event::kPrimitive), c.primitives) << c.clearFlags;
    // The clear request is consumed by the replay.
    context.ReplayRecorded(&target);
    // The Take above emptied the log, so this count covers the second replay alone.
    EXPECT_EQ(CountKind(target.Take(), Event::kClear), 0);
    context.ClearRecordBuffers();
    EXPECT_TRUE(context.IsRecordingEmpty());
  }
}

// Both paintDelayable and paintOrderNoCare let fills wait in the batch. With paintWithZOrder alone
// each fill is written by its own call, giving 300 writes of 4 vertices instead of one of 1200.
TEST(BufferedContextRecording, FillsAreBatchedOnlyWhenDelayable) {
  struct Case {
    uint64_t flags;
    size_t writes;
    uint32_t verticesEach;
    uint64_t shading;
  } cases[] = {
      {paintDelayable | paintWithZOrder, 1, 1200, S3DRenderBufferedContext::kPaintMaterialFlags},
      {paintOrderNoCare, 1, 1200, S3DRenderBufferedContext::kPaintMaterialFlags | shadingNoZBuffer},
      {paintWithZOrder, 300, 4, S3DRenderBufferedContext::kPaintMaterialFlags},
  };
  for (const Case& c : cases) {
    S3DRenderBufferedContext context;
    LoggingTarget target;
    for (int i = 0; i < 300; ++i) ASSERT_EQ(context.FillRectangle(i, 0, 1, 1, 0xFF808080, 0, c.flags), 0);
    // No Flush comes before this, so the replay itself has to write out the batch that is still
    // waiting.
    context.ReplayRecorded(&target);
    const std::vector<Event> writes = target.Primitives();
    ASSERT_EQ(writes.size(), c.writes) << c.flags;
    for (const Event& e : writes) {
      EXPECT_EQ(e.vertices, c.verticesEach);
      // A quad has 4 vertices and two triangles, so 6 indices: 1200 vertices give 1200 / 4 * 6 =
      // 1800 indices, and a single fill gives 6.
      EXPECT_EQ(e.indices, c.verticesEach / 4 * 6);
      EXPECT_EQ(e.type, primitiveTriangle);
      EXPECT_EQ(e.materialFlags, c.shading);
    }
  }
}

TEST(BufferedContextRecording, BatchSplitsAtItsVertexLimitAndLosesNothing) {
  S3DRenderBufferedContext context;
  LoggingTarget target;
  // 1100 quads: 4400 vertices, more than one batch holds.
  for (int i = 0; i < 1100; ++i) context.FillRectangle(i, 0, 1, 1, 0xFF808080, 0, paintDelayable);
  context.ReplayRecorded(&target);
  const std::vector<Event> writes = target.Primitives();
  // Two writes hold 4400 vertices only if the limit is at least 2200. A change of
  // kBatchVertexLimit below that, or up to 4400 and beyond, changes this count.
  ASSERT_EQ(writes.size(), 2u);
  uint32_t total = 0;
  for (const Event& e : writes) {
    EXPECT_LE(e.vertices, S3DRenderBufferedContext::kBatchVertexLimit);
    total += e.vertices;
  }
  EXPECT_EQ(total, 4400u);
}

// Without a depth flag the paint ignores the depth buffer. When both depth flags are set, the one
// without writing wins, as the last case shows.
TEST(BufferedContextRecording, DepthFlagsChooseThePaintMaterial) {
  S3DRenderBufferedContext context;
  struct Case {
    uint64_t paint;
    uint64_t shading;
  } cases[] = {
      {0, S3DRenderBufferedContext::kPaintMaterialFlags | shadingNoZBuffer},
      {paintWithZOrder, S3DRenderBufferedContext::kPaintMaterialFlags},
      {paintWithZOrderNoWrite, S3DRenderBufferedContext::kPaintMaterialFlags | shadingZBufferNoWrite},
      {paintWithZOrder | paintWithZOrderNoWrite, S3DRenderBufferedContext::kPaintMaterialFlags | shadingZBufferNoWrite},
  };
  for (const Case& c : cases) {
    S3DMaterial* m = context.GetPaintMaterial(c.paint);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->SurfaceAttribute().flagsShading, c.shading) << c.paint;
    // White in the low three bytes leaves the vertex colours unchanged when they are multiplied;
    // the mask leaves the top byte out of the check.
    EXPECT_EQ(m->SurfaceAttribute().colorBase.rgbMul & 0xFFFFFF, 0xFFFFFFu);
  }
}

// Two things keep an image draw out of the batch although it is delayable: additive blending and
// unsmoothed stretching. Both need material flags that differ from those of an ordinary image
// draw. The last case is not delayable, so its batch is written before DrawImage returns.
TEST(BufferedContextRecording, ImageDrawsBatchUnlessAddedOrUnsmooth) {
  MGLSmartImage* image = NewImage(16, 8);
  ASSERT_NE(image, nullptr);
  struct Case {
    uint32_t flags;
    bool batched;
    uint64_t mustHave;
  } cases[] = {
      {paintDelayable, true, shadingVertexAlpha | shadingTextureSmoothing},
      {paintDelayable | paintFunctionAdd, false, shadingTextureSmoothing | shadingMakeBlendAdd},
      {paintDelayable | paintUnsmoothStretch, false, 0},
      {0, false, shadingVertexAlpha | shadingTextureSmoothing},  // flushed at once
  };
  for (const Case& c : cases) {
    S3DRenderBufferedContext context;
    LoggingTarget target;
    MGLPaintParam param;
    param.nFlags = c.flags;
    ASSERT_EQ(context.DrawImage(param, image, nullptr), 0);
    // Has to be read before the replay, which empties the batch. One image is one quad, hence 4
    // waiting vertices or none.
    EXPECT_EQ(context.GetBatchVertexCount(), c.batched ? 4u : 0u) << std::hex << c.flags;
    context.ReplayRecorded(&target);
    const std::vector<Event> writes = target.Primitives();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].vertices, 4u);
    EXPECT_EQ(writes[0].materialFlags & c.mustHave, c.mustHave) << std::hex << c.flags;
    // mustHave can only show that bits are set, so the absence of smoothing needs a check of its
    // own.
    if (c.flags & paintUnsmoothStretch) { EXPECT_EQ(writes[0].materialFlags & shadingTextureSmoothing, 0u); }
  }
  delete image;
}

// Images that are references into one sheet share its texture, so their quads can go into one
// primitive: 3 * 4 = 12 vertices and 3 * 6 = 18 indices.
TEST(BufferedContextRecording, ImageListOfOneTextureIsOnePrimitive) {
  MGLSmartImage* sheet = NewImage(64, 64);
  MGLSmartImage* other = NewImage(8, 8);
  ASSERT_TRUE(sheet && other);
  const MGLImageRect rects[3] = {{0, 0, 16, 16}, {16, 0, 16, 16}, {0, 32, 8, 8}};
  MGLImageObject* parts[3];
  for (int i = 0; i < 3; ++i) parts[i] = sheet->NewReference(&rects[i], 0, 0);
  ASSERT_TRUE(parts[0] && parts[1] && parts[2]);
  MGLPaintParam params[4];
  for (int i = 0; i < 4; ++i) params[i].ptPaint = MGLPoint{i * 20, 0};
  {
    S3DRenderBufferedContext context;
    LoggingTarget target;
    ASSERT_EQ(context.DrawImages(3, params, parts, nullptr), 0);
    context.Flush();
    context.ReplayRecorded(&target);
    const std::vector<Event> writes = target.Primitives();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].vertices, 12u);
    EXPECT_EQ(writes[0].indices, 18u);
    EXPECT_NE(writes[0].materialFlags & shadingVertexAlpha, 0u);
  }
  {
    // An image of another texture starts a run of its own; nothing is lost.
    S3DRenderBufferedContext context;
    LoggingTarget target;
    // The order of drawing is kept, so parts[2] cannot join the first run across the other
    // texture. The runs are {parts[0], parts[1]}, {other} and {parts[2]}, with 8 + 4 + 4 = 16
    // vertices.
    MGLImageObject* mixed[4] = {parts[0], parts[1], other, parts[2]};
    ASSERT_EQ(context.DrawImages(4, params, mixed, nullptr), 0);
    context.Flush();
    context.ReplayRecorded(&target);
    const std::vector<Event> writes = target.Primitives();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].vertices + writes[1].vertices + writes[2].vertices, 16u);
  }
  {
    // The first image without a texture, or nothing to draw: 3.
    S3DRenderBufferedContext context;
    MGLSmartImage empty;
    // The second image could be drawn, but the texture of the first one decides: the whole call is
    // refused and nothing is recorded for parts[0].
    MGLImageObject* none[2] = {&empty, parts[0]};
    EXPECT_EQ(context.DrawImages(2, params, none, nullptr), 3);
    EXPECT_EQ(context.DrawImages(0, params, parts, nullptr), 3);
    EXPECT_EQ(context.DrawImages(2, nullptr, parts, nullptr), 3);
    EXPECT_TRUE(context.IsRecordingEmpty());
  }
  // The references go before the sheet they were made from.
  for (MGLImageObject* p : parts) delete p;
  delete other;
  delete sheet;
}

TEST(BufferedContextRecording, PointsAndThinLinesRecordTheirKinds) {
  S3DRenderBufferedContext context;
  LoggingTarget target;
  const S2DFloatVector points[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  ASSERT_EQ(context.DrawPoints(points, 4, 0xFFFFFFFF, 0, 0), 0);
  // The count is the number of lines, not of points: 3 lines join 4 points through the index pairs
  // (0, 1), (1, 2) and (2, 3). The array must hold one point more than the count.
  ASSERT_EQ(context.DrawThinLines(points, 3, 0xFFFFFFFF, 0, 0), 0);
  context.ReplayRecorded(&target);
  const std::vector<Event> writes = target.Primitives();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].type, primitivePoint);
  EXPECT_EQ(writes[0].vertices, 4u);
  EXPECT_EQ(writes[1].type, primitiveLine);
  EXPECT_EQ(writes[1].vertices, 4u);  // count + 1 points
  EXPECT_EQ(writes[1].indices, 6u);   // pairs (i, i + 1)
}

TEST(BufferedContextRecording, MeshesAndStripsRecordTheirCounts) {
  MGLSmartImage* image = NewImage(16, 16);
  ASSERT_NE(image, nullptr);
  S3DRenderBufferedContext context;
  LoggingTarget target;
  // A 2 x 1 grid: 6 points, 4 triangles.
  const S2DFloatVector grid[6] = {{0, 0}, {8, 0}, {16, 0}, {0, 8}, {8, 8}, {16, 8}};
  MGLPaintParam param;
  // The two numbers count cells, while the array holds the corners row by row: (2 + 1) * (1 + 1) =
  // 6 points. Each of the 2 cells becomes two triangles, so 2 * 2 * 3 = 12 indices.
  ASSERT_EQ(context.DrawMesh(grid, nullptr, 2, 1, param, image, nullptr), 0);
  // A strip of 2 triangles: 4 vertices, recorded with as many indices, and
  // never merged into the batch.
  const S4DFloatVector quad[4] = {{0, 0, 0, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}};
  ASSERT_EQ(context.AddTriangleStrip(nullptr, 0, 2, quad, nullptr, nullptr, nullptr), 0);
  // Zero shows that the strip did not join the batch and also that no part of the mesh is still
  // waiting behind it. Otherwise the strip would be replayed ahead of the mesh.
  EXPECT_EQ(context.GetBatchVertexCount(), 0u);
  context.Flush();
  context.ReplayRecorded(&target);
  const std::vector<Event> writes = target.Primitives();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].type, primitiveTriangle);
  EXPECT_EQ(writes[0].vertices, 6u);
  EXPECT_EQ(writes[0].indices, 12u);
  EXPECT_EQ(writes[1].type, primitiveTriangleStrip);
  // A strip of n triangles needs n + 2 vertices, since each triangle after the first reuses two of
  // them: 2 + 2 = 4.
  EXPECT_EQ(writes[1].vertices, 4u);
  EXPECT_EQ(writes[1].indices, 4u);
  delete image;
}

// A batch is drawn under one state, so it must be written before the state changes, whether
// through a setter or a pop. The three triangles here are recorded under 0x402, 0x80402 and 0x402
// again, and must arrive as three primitives.
TEST(BufferedContextRecording, APopThatRestoresAnotherStateWritesTheBatchFirst) {
  S3DRenderBufferedContext context;
  LoggingTarget target;
  context.SetShadingFlag(0x402);
  context.PushTransformation();  // the level whose state inner pops restore
  context.AddIndexedTriangleList(nullptr, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, nullptr);
  context.PushTransformation();
  context.PopTransformation();  // same state: the batch goes on
  // The pop restored the flags that were already in force, so writing here would only split the
  // batch for nothing.
  EXPECT_EQ(context.GetBatchVertexCount(), 3u);
  context.PushTransformation();
  context.SetShadingFlag(0x80402);  // a change: the batch is written
  context.AddIndexedTriangleList(nullptr, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, nullptr);
  context.PopTransformation();  // back to 0x402: written with 0x80402 first
  // The pop wrote the second triangle before it restored the flags. Had it waited, it would have
  // been drawn under 0x402.
  EXPECT_EQ(context.GetBatchVertexCount(), 0u);
  EXPECT_EQ(context.GetShadingFlag(), 0x402u);
  context.AddIndexedTriangleList(nullptr, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, nullptr);
  context.PopTransformation();
  context.Flush();
  context.ReplayRecorded(&target);
  EXPECT_EQ(target.Primitives().size(), 3u);
}

// A wrong argument is mostly answered with 3; an image without a texture in DrawImage and a view
// outside -1 to 1 are answered with 1. Whatever the answer, a refused call must leave no trace in
// the recording.
TEST(BufferedContextRecording, BadArgumentsRecordNothing) {
  S3DRenderBufferedContext context;
  const S2DFloatVector two[2] = {{0, 0}, {1, 1}};
  MGLPaintParam param;
  MGLSmartImage empty;
  EXPECT_EQ(context.FillPolygon(two, 2, 0xFFFFFFFF, 0, 0), 3);
  EXPECT_EQ(context.FillPolygon(nullptr, 5, 0xFFFFFFFF, 0, 0), 3);
  // The array holds two points, so this count has to be refused before the points are read.
  EXPECT_EQ(context.FillPolygon(two, 0xFFFFFFFFu, 0xFFFFFFFF, 0, 0), 3);
  EXPECT_EQ(context.DrawImage(param, nullptr, nullptr), 3);
  EXPECT_EQ(context.DrawImage(param, &empty, nullptr), 1);
  EXPECT_EQ(context.DrawMesh(two, nullptr, 0, 1, param, &empty, nullptr), 3);
  // The number of cells is 65536 * 65536 = 2^32, which wraps to 0 in 32 bits. A size check on the
  // wrapped product would let the grid through.
  EXPECT_EQ(context.DrawMesh(two, nullptr, 1 << 16, 1 << 16, param, &empty, nullptr), 3);
  EXPECT_EQ(context.DrawThinLines(two, 0, 0, 0, 0), 3);
  EXPECT_EQ(context.DrawPoints(nullptr, 3, 0, 0, 0), 3);
  // Three indices for each triangle make 0x60000000 * 3 = 0x120000000, which wraps to 0x20000000
  // in 32 bits, so the triangle count has to be checked before it is multiplied.
  EXPECT_EQ(context.AddIndexedTriangleList(nullptr, 0, 0x60000000u, 3, kTriangle, nullptr, nullptr, nullptr, nullptr),
            3);
  const uint32_t bad[3] = {0, 1, 7};
  // Just the last index is out of range (7 of 3 vertices), so checking the first ones is not
  // enough.
  EXPECT_EQ(context.AddIndexedTriangleList(nullptr, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, bad), 3);
  EXPECT_EQ(context.SelectParallaxView(2), 1);
  EXPECT_EQ(context.SelectParallaxView(-2), 1);
  EXPECT_EQ(context.GetRenderingCapacity(nullptr), 3);
  // A replay into the context itself would record into the buffers it is playing from.
  EXPECT_EQ(context.ReplayRecorded(&context), 3) << "into itself";
  // Flushed first so that anything a refused call had left waiting in the batch would show up in
  // the recording.
  context.Flush();
  EXPECT_TRUE(context.IsRecordingEmpty());
}

// A missing buffer is a state the calls must live with: each one that has to record something
// answers 1 and does not touch the null buffer. The arguments are valid here, so the 1 comes from
// the missing buffer and not from an argument check.
TEST(BufferedContextRecording, WithoutABufferEveryCallAnswersOne) {
  BufferlessContext context;
  ASSERT_EQ(context.GetCurrentBuffer(), nullptr);
  MGLSmartImage* image = NewImage(4, 4);
  ASSERT_NE(image, nullptr);
  MGLPaintParam param;
  const S2DFloatVector points[3] = {{0, 0}, {4, 0}, {4, 4}};
  EXPECT_EQ(context.FillRectangle(0, 0, 4, 4, 0xFFFFFFFF, 0, 0), 1);
  EXPECT_EQ(context.DrawImage(param, image, nullptr), 1);
  MGLImageObject* list[1] = {image};
  EXPECT_EQ(context.DrawImages(1, &param, list, nullptr), 1);
  EXPECT_EQ(context.DrawPoints(points, 3, 0, 0, 0), 1);
  EXPECT_EQ(context.AddIndexedTriangleList(nullptr, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(context.AddVertexBuffer(nullptr, 0, nullptr), 1);
  EXPECT_EQ(context.SetCustomShaderUniformResult(u"u", uniformFloat, points, 1), 1);
  EXPECT_EQ(context.SetRenderingBufferSize(MGLSize(4, 4)), 1);
  // Flushing has nothing to write, which counts as success rather than as a missing buffer.
  EXPECT_EQ(context.Flush(), 0);
  EXPECT_EQ(context.RecordFlushBatch(), 0);
  EXPECT_TRUE(context.IsRecordingEmpty());
  // Without a buffer the features come from the base's values.
  uint32_t word = 7;
  // The word starts at 7, so the 0 read back was really written. A room of 2 bytes is too small
  // for the 4-byte value and gives 3; an unknown feature gives -1.
  EXPECT_EQ(context.GetOptionalFeature(featureFaceCulling, 0, &word, 4), 0);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(context.GetOptionalFeature(featureFaceCulling, 0, &word, 2), 3);
  EXPECT_EQ(context.GetOptionalFeature(99, 0, &word, 4), -1);
  delete image;
}

// Each refused call has a single thing wrong: no name, an unknown type, or no values for a count
// of 2. The result therefore points at that argument.
TEST(BufferedContextRecording, SetCustomShaderUniformAnswersWithTheBuffersResult) {
  S3DRenderBufferedContext context;
  const float value[4] = {1, 2, 3, 4};
  EXPECT_EQ(context.SetCustomShaderUniformResult(u"tint", uniformVector4D, value, 1), 0);
  EXPECT_EQ(context.SetCustomShaderUniformResult(nullptr, uniformVector4D, value, 1), 3);
  EXPECT_EQ(context.SetCustomShaderUniformResult(u"tint", 99, value, 1), 3);
  EXPECT_EQ(context.SetCustomShaderUniformResult(u"tint", uniformFloat, nullptr, 2), 3);
}

TEST(BufferedContextRecording, CapacityAndBufferSize) {
  S3DRenderBufferedContext context;
  uint32_t words[16];
  std::fill(std::begin(words), std::end(words), 0xFFFFFFFFu);
  // The words are filled with ones beforehand, so the 0 in words[1] is a value the call wrote and
  // not what was there before.
  ASSERT_EQ(context.GetRenderingCapacity(words), 0);
  EXPECT_EQ(words[0], 3u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], 1u);
  EXPECT_EQ(context.SetRenderingBufferSize(MGLSize(100, 1)), 0);
  // The product of these sides is close to 2^62, far past 32 bits. The call still succeeds, so the
  // size has to be limited before it is multiplied in a narrow type.
  EXPECT_EQ(context.SetRenderingBufferSize(MGLSize(0x7FFFFFFF, 0x7FFFFFFF)), 0);  // capped
}

// The context has several interfaces as bases, and more than one of them leads to ZSLObject. A
// class check has to follow all those branches, and a dynamic cast must return the address of the
// right one.
TEST(BufferedContextRecording, ClassChecksAcceptTheDrawContext) {
  S3DRenderBufferedContext context;
  EXPECT_STREQ(context.GetClassName(), "MirelGL::S3DRenderBufferedContext");
  EXPECT_TRUE(context.IsKindOf(&S3DRenderBufferedContext::m_RuntimeClass));
  EXPECT_TRUE(context.IsKindOf(&S3DRenderParameterContext::m_RuntimeClass));
  EXPECT_TRUE(context.IsKindOf(&MGLDrawContextInterface::m_RuntimeClass));
  EXPECT_TRUE(context.IsKindOf(&S3DRenderBufferInterface::m_RuntimeClass));
  // A direct cast to ZSLObject would be ambiguous, so it goes by way of one interface. The same
  // object seen through another interface may have a different address, which is why the expected
  // pointers below name their path.
  ZSLObject* self = static_cast<MGLPaintContextInterface*>(&context);
  EXPECT_EQ(self->DynamicCast(&MGLDrawContextInterface::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<MGLDrawContextInterface*>(&context)));
  EXPECT_EQ(self->DynamicCast(&S3DRenderBufferInterface::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(&context)));
  // ZSLObject can be reached by more than one path; asked for it, the object returns the very face
  // it was called through.
  EXPECT_EQ(self->DynamicCast(&ZSLObject::m_RuntimeClass), self);
  EXPECT_EQ(zsl_cast<S3DRenderContextInterface>(self), &context);
}

// ---- gradations ----

TEST(BufferedContextGradation, VertexColourWords) {
  S3DRenderBufferedContext context;
  // No gradation: multiplier bytes 255 - A, adder the colour (scaled by
  // 256 - A with the alpha-product flags).
  S3DColor plain = context.GradationColor(0, 0, 0x40102030, 0);
  // A is 0x40 = 64, so each multiplier byte is 255 - 64 = 191 = 0xBF. The adder takes the colour
  // bytes unscaled because no alpha-product flag is given.
  EXPECT_EQ(plain.rgbMul, 0xFFBFBFBFu);
  EXPECT_EQ(plain.rgbAdd, 0x00102030u);
  S3DColor scaled = context.GradationColor(0, 0, 0x80FF0000, paintApplyAlphaMul);
  // A is 0x80 = 128, so the factor is 256 - 128 = 128: red becomes 255 * 128 / 256 = 127.5, cut to
  // 127 = 0x7F.
  EXPECT_EQ(scaled.rgbAdd, 0x007F0000u);

  const uint32_t ramp[2] = {0xFF000000, 0xFFFF00FF};
  ASSERT_EQ(context.SetLinearGradation(S2DFloatVector(0, 0), S2DFloatVector(100, 0), ramp, 2), 0);
  // Halfway both halves of 255 give 254: the multiplier keeps 1.
  struct Case {
    float x;
    uint32_t add;
    uint32_t mul;
  } cases[] = {{-10, 0x000000, 0xFF000000}, {0, 0x000000, 0xFF000000}, {50, 0x7F007F, 0xFF010101},
               {100, 0xFF00FF, 0xFF000000}, {500, 0xFF00FF, 0xFF000000}};
  for (const Case& c : cases) {
    // The axis runs along x, so y = 7 must not matter, and the fill colour is ignored while a
    // gradation is set. At x = 50 each end gives 127: red and blue are 0 + 127 = 0x7F, and alpha
    // is 127 + 127 = 254, which leaves 255 - 254 = 1. Positions before 0 or past 100 take the
    // colour of the nearer end.
    const S3DColor w = context.GradationColor(c.x, 7, 0x12345678, 0);
    EXPECT_EQ(w.rgbAdd, c.add) << c.x;
    EXPECT_EQ(w.rgbMul, c.mul) << c.x;
  }
  context.FreeGradation();
  EXPECT_EQ(context.GradationColor(50, 0, 0xFF123456, 0).rgbAdd, 0x123456u);
}

// A linear gradation of one colour is that colour everywhere, while a ringed one needs at least
// two. Below that the fill colour is used, as if no gradation were set.
TEST(BufferedContextGradation, TooFewColoursFillWithTheFillColour) {
  S3DRenderBufferedContext context;
  const uint32_t one[1] = {0xFFFF0000};
  struct Case {
    bool ringed;
    uint32_t count;
    uint32_t add;  // at (10, 5)
  } cases[] = {
      {true, 1, 0x00FF00}, {true, 0, 0x00FF00}, {false, 0, 0x00FF00}, {false, 1, 0xFF0000},
  };
  for (const Case& c : cases) {
    // Too short a list is not an error for either setter: both answer 0, and the fallback shows up
    // only in the colour.
    if (c.ringed)
      ASSERT_EQ(context.SetRingedGradation(S2DFloatVector(0, 0), 1.0, one, c.count), 0);
    else
      ASSERT_EQ(context.SetLinearGradation(S2DFloatVector(0, 0), S2DFloatVector(20, 0), one, c.count), 0);
    EXPECT_EQ(context.GradationColor(10, 5, 0xFF00FF00, 0).rgbAdd, c.add) << c.ringed << c.count;
  }
  // A null array is refused when the count says that there are colours to read.
  EXPECT_EQ(context.SetRingedGradation(S2DFloatVector(0, 0), 0.0, nullptr, 2), 3);
  // A ringed fill with one colour records solid vertices.
  LoggingTarget target;
  ASSERT_EQ(context.SetRingedGradation(S2DFloatVector(0, 0), 0.5, one, 1), 0);
  EXPECT_EQ(context.FillRectangle(-5, -5, 10, 10, 0xFF00FF00, 0, 0), 0);
}

TEST(BufferedContextGradation, RingedColoursGoRoundTheCentre) {
  S3DRenderBufferedContext context;
  // Three entries: two spans round the ring, the last equal to the first.
  const uint32_t ring[3] = {0xFF0000FF, 0xFFFF0000, 0xFF0000FF};
  ASSERT_EQ(context.SetRingedGradation(S2DFloatVector(0, 0), 0.0, ring, 3), 0);
  for (int k = 0; k < 16; ++k) {
    // The step is pi / 8, so 16 steps go once round the centre at radius 100. The sine is negated
    // to turn the usual way when y points down.
    const double a = k * 0.39269908169872414;
    const S3DColor w =
        context.GradationColor(float(100 * std::cos(a)), float(-100 * std::sin(a)), 0xFF000000, 0);
    // Always a blend of the two colours, never anything else.
    EXPECT_EQ(w.rgbAdd & 0x00FF00, 0u) << k;
    // Both colours are opaque, and blending two rounded-down parts of 255 loses at most 1. The
    // multiplier bytes are therefore 0 or 1.
    EXPECT_LE(w.rgbMul, 0xFF010101u);
    EXPECT_GE(w.rgbMul, 0xFF000000u);
  }
}

// ---- replay ----

TEST(BufferedContextReplay, CommonRecordingReplaysOnceIntoTheCommonView) {
  S3DRenderBufferedContext context;
  LoggingTarget target;
  context.FillRectangle(0, 0, 2, 2, 0xFF000000, 0, 0);
  context.AddIndexedTriangleList(nullptr, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, nullptr);
  // The fill was written at once, but the triangle is still in the batch; the replay has to write
  // it first to give two primitives.
  ASSERT_EQ(context.ReplayRecorded(&target), 0);
  const std::vector<Event> events = target.Take();
  std::vector<int32_t> views;
  int primitives = 0;
  for (const Event& e : events) {
    if (e.kind == Event::kView) views.push_back(e.view);
    if (e.kind == Event::kPrimitive) {
      ++primitives;
      EXPECT_EQ(e.view, -1);
    }
  }
  // A single selection: with nothing recorded for view 0 or 1, the replay runs once in the common
  // view, and the target is already where it should end.
  EXPECT_EQ(views, std::vector<int32_t>{-1});
  EXPECT_EQ(primitives, 2);
  EXPECT_EQ(context.ReplayRecorded(nullptr), 3);
}

TEST(BufferedContextReplay, ViewRecordingReplaysBothViewsWithTheCommonEntries) {
  S3DRenderBufferedContext context;
  LoggingTarget target;
  target.SelectParallaxView(-1);
  S3DMatrix saved;
  saved.m[0][1] = 0.25;
  target.SetCamera(saved, S3DVector{1, 2, 3});
  // Drops the events of the setup above, so the log checked below starts with the replay.
  target.Take();
  context.SetParallax(8.0, 1.0, 0.0);
  context.FillClearTarget(0xFF112233, clearTargetColor);  // common clear
  const S4DFloatVector common[3] = {{1, 0, 0, 1}, {2, 0, 0, 1}, {1, 1, 0, 1}};
  const S4DFloatVector left[3] = {{7, 0, 0, 1}, {8, 0, 0, 1}, {7, 1, 0, 1}};
  // Option 2 keeps the triangle out of the batch. Its first x is 1 and that of the view's triangle
  // is 7, which is how the events are told apart later.
  context.AddIndexedTriangleList(nullptr, 2, 1, 3, common, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(context.SelectParallaxView(1), 0);
  // Slots are the views shifted by one: view -1 is slot 0, so view 1 is slot 2.
  EXPECT_EQ(context.GetCurrentSlot(), 2);
  context.AddIndexedTriangleList(nullptr, 2, 1, 3, left, nullptr, nullptr, nullptr, nullptr);
  context.SelectParallaxView(-1);
  context.Flush();
  ASSERT_EQ(context.ReplayRecorded(&target), 0);
  const std::vector<Event> events = target.Take();
  std::vector<int32_t> views;
  int commonIn[2] = {0, 0}, leftIn[2] = {0, 0}, clears[2] = {0, 0};
  for (const Event& e : events) {
    if (e.kind == Event::kView) views.push_back(e.view);
    if (e.kind == Event::kClear && e.view >= 0) ++clears[e.view];
    if (e.kind == Event::kPrimitive && e.view >= 0) {
      if (e.x == 1.0f) ++commonIn[e.view];
      if (e.x == 7.0f) ++leftIn[e.view];
    }
  }
  // One entry recorded for a single view is enough to make the replay run twice, for view 0 and
  // then view 1. The closing -1 puts back the view the target had before.
  EXPECT_EQ(views, (std::vector<int32_t>{0, 1, -1}));
  EXPECT_EQ(commonIn[0], 1);
  EXPECT_EQ(commonIn[1], 1);  // the second eye gets the common scene too
  EXPECT_EQ(leftIn[0], 0);
  EXPECT_EQ(leftIn[1], 1);
  EXPECT_EQ(clears[0], 1);  // the common clear serves both eyes
  EXPECT_EQ(clears[1], 1);
  // The target's view and camera are as they were.
  EXPECT_EQ(target.CurrentParallaxView(), -1);
  S3DMatrix m;
  S3DVector v;
  target.GetCamera(m, v);
  EXPECT_EQ(m.m[0][1], 0.25);
  EXPECT_EQ(v.z, 3.0);
  // Entries published after a stereo replay reach both views once.
  context.AddIndexedTriangleList(nullptr, 2, 1, 3, common, nullptr, nullptr, nullptr, nullptr);
  // The view triangle was played before and is not played again, so a count of 1 in view 1 is the
  // new triangle alone. The context also keeps replaying in both views, although the new entry is
  // a common one.
  context.ReplayRecorded(&target);
  int again[2] = {0, 0};
  for (const Event& e : target.Primitives())
    if (e.view >= 0) ++again[e.view];
  EXPECT_EQ(again[0], 1);
  EXPECT_EQ(again[1], 1);
}

TEST(BufferedContextReplay, ForwardedStateReachesTheTargetWithItsPrimitives) {
  S3DRenderBufferedContext context;
  LoggingTarget target;
  // A small primitive before a change of shading flags keeps the old flags.
  context.SetShadingFlag(0x402);
  // Waits in the batch until the change of flags below writes it. Without that write both
  // triangles would merge and arrive as one primitive under the new flags.
  context.AddIndexedTriangleList(nullptr, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, nullptr);
  context.SetShadingFlag(0x80402);
  context.AddIndexedTriangleList(nullptr, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, nullptr);
  // The recording side answers with the new flags at once; the target learns of them only through
  // the replay.
  EXPECT_EQ(context.GetShadingFlag(), 0x80402u);
  context.Flush();
  context.ReplayRecorded(&target);
  EXPECT_EQ(target.Primitives().size(), 2u);
  EXPECT_EQ(target.GetShadingFlag(), 0x80402u);
}

TEST(BufferedContextReplay, TemporaryObjectsLiveUntilTheRecordingIsCleared) {
  S3DRenderBufferedContext context;
  struct Probe : ZSLObject {
    explicit Probe(int* n) : count(n) {}
    ~Probe() override { ++*count; }
    int* count;
  };
  int deleted = 0;
  context.AddTemporaryObject(new Probe(&deleted));
  context.AddTemporaryObject(new Probe(&deleted));
  context.AddTemporaryObject(nullptr);
  LoggingTarget target;
  context.ReplayRecorded(&target);
  // A replay must not delete the objects, since the recording may still refer to them; clearing
  // the recording is what ends their life.
  EXPECT_EQ(deleted, 0);
  context.ClearRecordBuffers();
  EXPECT_EQ(deleted, 2);
  context.AddTemporaryObject(new Probe(&deleted));  // the destructor takes it
}

// One thread records small primitives (the batch path) while another
// replays in a loop; every primitive is drawn once, or twice in stereo.
TEST(BufferedContextLocks, RecordingAndReplayingThreadsNeverDeadlock) {
  // In the stereo round one entry for view 0 is recorded first, so that the common entries are
  // replayed into both views.
  for (bool stereo : {false, true}) {
    S3DRenderBufferedContext context;
    LoggingTarget target;
    target.keepEvents = false;
    uint64_t viewVertices = 0;
    if (stereo) {
      context.SelectParallaxView(0);
      context.AddIndexedTriangleList(nullptr, 2, 1, 3, kTriangle, nullptr, nullptr, nullptr, nullptr);
      context.SelectParallaxView(-1);
      // These 3 vertices belong to view 0 alone, so they are added once and not doubled like the
      // common ones.
      viewVertices = 3;
    }
    constexpr int kPrimitives = 6000;
    std::atomic<bool> done{false};
    std::thread player([&] {
      while (!done.load()) context.ReplayRecorded(&target);
    });
    for (int i = 0; i < kPrimitives; ++i) {
      ASSERT_EQ(context.AddIndexedTriangleList(nullptr, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, nullptr), 0);
      if (i % 97 == 0) context.Flush();
      if (i % 31 == 0) context.FillRectangle(0, 0, 1, 1, 0xFF000000, 0, paintDelayable);
    }
    context.Flush();
    done.store(true);
    player.join();
    // The player may have finished its last replay before the final flush, so this one picks up
    // whatever is left. It runs after the join, so the total can no longer change.
    context.ReplayRecorded(&target);
    // A fill is made when i is a multiple of 31, which is 6030 / 31 = 194 times, rounded down.
    // That gives 6000 * 3 + 194 * 4 = 18776 vertices, or 18776 * 2 + 3 = 37555 in stereo. A lost
    // entry or one played twice would change the sum.
    const uint64_t recorded = uint64_t(kPrimitives) * 3 + uint64_t((kPrimitives + 30) / 31) * 4;
    EXPECT_EQ(target.vertices.load(), recorded * (stereo ? 2 : 1) + viewVertices) << stereo;
  }
}

// Buffers reset while another thread replays are never played after they
// went.
TEST(BufferedContextLocks, ResetWhileReplaying) {
  S3DRenderBufferedContext context;
  LoggingTarget target;
  target.keepEvents = false;
  std::atomic<bool> done{false};
  std::thread player([&] {
    while (!done.load()) context.ReplayRecorded(&target);
  });
  for (int round = 0; round < 300; ++round) {
    // Goes through the views -1, 0 and 1 in turn, so resets hit a recording in every slot.
    context.SelectParallaxView(round % 3 - 1);
    context.AddIndexedTriangleList(nullptr, 2, 1, 3, kTriangle, nullptr, nullptr, nullptr, nullptr);
    context.Flush();
    // Throws away whatever the player has not reached yet. How much that is depends on timing, so
    // no vertex total is checked here.
    context.ResetRecordBuffers();
  }
  done.store(true);
  player.join();
  // After a reset the context has a buffer again and can go on recording.
  EXPECT_NE(context.GetCurrentBuffer(), nullptr);
}

// Paint calls of two threads at once share the scratch arrays safely.
TEST(BufferedContextLocks, PaintCallsOfTwoThreadsLoseNothing) {
  S3DRenderBufferedContext context;
  LoggingTarget target;
  target.keepEvents = false;
  constexpr int kFills = 3000;
  auto paint = [&](int32_t y) {
    const S2DFloatVector points[3] = {{0, float(y)}, {4, float(y)}, {4, float(y) + 4}};
    for (int i = 0; i < kFills; ++i) {
      context.FillRectangle(i % 100, y, 1, 1, 0xFF204060u, 0, paintDelayable);
      // Not delayable, so it writes the batch while the other thread may be adding fills to it.
      // Two lines use three points, hence 3 vertices each time.
      if (i % 100 == 0) context.DrawThinLines(points, 2, 0xFFFFFFFFu, 0, 0);
    }
  };
  std::thread a(paint, 0), b(paint, 50);
  a.join();
  b.join();
  context.Flush();
  context.ReplayRecorded(&target);
  // Each thread makes 3000 fills of 4 vertices and 30 line calls of 3, so 12000 + 90 = 12090, and
  // both together give 24180.
  EXPECT_EQ(target.vertices.load(), uint64_t(2) * (kFills * 4 + (kFills / 100) * 3));
}

}  // namespace
