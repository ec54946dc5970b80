// Hostile input for the recording render context: primitives whose counts
// do not fill their last piece, lying counts, deep and unbalanced stacks,
// odd gradations and buffer sizes, and replays between two contexts.
#include "common/mirelgl/gl/s3d_render_buffered_context.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "tests/support/drawless_context.h"

namespace s3d_render_buffered_context_attack_test {

using namespace MirelGL;

// A piece as the target drew it: its corners' x, y.
using Piece = std::vector<std::array<float, 2>>;

// Expands what it is given into the pieces it draws.
class PieceTarget : public test_support::DrawlessParameterContext {
 public:
  int32_t AddIndexedPrimitive(S3DMaterial*, uint32_t, int32_t type, uint32_t countIndex, uint32_t countVertex,
                              const S4DFloatVector* v, const S4DFloatVector*, const S2DFloatVector*, const S3DColor*,
                              const uint32_t* index) override {
    const uint32_t per = type == primitivePoint ? 1 : type == primitiveLine ? 2 : 3;
    const uint32_t n = index ? countIndex : countVertex;
    for (uint32_t p = 0; p + per <= n; p += per) {
      Piece piece;
      for (uint32_t k = 0; k < per; ++k) {
        const uint32_t at = index ? index[p + k] : p + k;
        if (at >= countVertex) {
          ADD_FAILURE() << "index " << at << " past " << countVertex << " vertices";
          return 3;
        }
        piece.push_back({v[at].x, v[at].y});
      }
      pieces.push_back(piece);
    }
    return 0;
  }
  int32_t AddVertexBuffer(S3DMaterial*, uint32_t, S3DVertexBufferInterface*, int32_t, int32_t, int32_t,
                          const S4DFloatMatrix*, const S3DColor*) override {
    return 0;
  }
  std::vector<Piece> pieces;
};

S3DMaterial* NewMaterial() {
  S3DSurfaceAttribute attr;
  attr.colorBase = S3DColor{0x00FFFFFFu, 0};
  return new S3DMaterial(attr);
}

// Small primitives are merged into one batch; a primitive whose count
// leaves a part of a piece over must not shift the pieces that follow it.
TEST(BufferedContextAttack, BatchedPrimitivesKeepTheirPieces) {
  const S4DFloatVector a[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {9, 9, 0, 1}};
  const S4DFloatVector b[3] = {{10, 0, 0, 1}, {11, 0, 0, 1}, {10, 1, 0, 1}};
  const uint32_t indexA[4] = {0, 1, 2, 3};
  const uint32_t indexB[3] = {0, 1, 2};
  struct Case {
    const char* what;
    int32_t type;
    uint32_t countA;  // indices (or vertices) of the first primitive
    bool indexed;
    uint32_t countB;
    std::vector<Piece> expected;
  } cases[] = {
      {"triangles, 4 vertices", primitiveTriangle, 4, false, 3,
       {{{0, 0}, {1, 0}, {0, 1}}, {{10, 0}, {11, 0}, {10, 1}}}},
      {"triangles, 4 indices", primitiveTriangle, 4, true, 3,
       {{{0, 0}, {1, 0}, {0, 1}}, {{10, 0}, {11, 0}, {10, 1}}}},
      {"triangles, 2 indices", primitiveTriangle, 2, true, 3, {{{10, 0}, {11, 0}, {10, 1}}}},
      {"lines, 3 vertices", primitiveLine, 3, false, 2, {{{0, 0}, {1, 0}}, {{10, 0}, {11, 0}}}},
      {"lines, 3 indices", primitiveLine, 3, true, 2, {{{0, 0}, {1, 0}}, {{10, 0}, {11, 0}}}},
  };
  S3DMaterial* material = NewMaterial();
  for (const Case& c : cases) {
    S3DRenderBufferedContext context;
    PieceTarget target;
    const uint32_t verticesA = c.indexed ? 4 : c.countA;
    EXPECT_EQ(context.AddIndexedPrimitive(material, 0, c.type, c.countA, verticesA, a, nullptr, nullptr, nullptr,
                                          c.indexed ? indexA : nullptr),
              0)
        << c.what;
    EXPECT_EQ(context.AddIndexedPrimitive(material, 0, c.type, c.countB, c.countB, b, nullptr, nullptr, nullptr,
                                          c.indexed ? indexB : nullptr),
              0)
        << c.what;
    EXPECT_EQ(context.ReplayRecorded(&target), 0) << c.what;
    EXPECT_EQ(target.pieces, c.expected) << c.what;
  }
  delete material;
}

// Counts that lie are refused whether or not the primitive is batched, and
// nothing of them is recorded.
TEST(BufferedContextAttack, LyingCountsAreRefusedInAndOutOfTheBatch) {
  const S4DFloatVector v[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  const uint32_t pastTheEnd[3] = {0, 1, 3};
  const uint32_t huge[3] = {0, 1, 0xFFFFFFFFu};
  struct Case {
    const char* what;
    int32_t type;
    uint32_t countIndex;
    uint32_t countVertex;
    const uint32_t* index;
  } cases[] = {
      {"index past the vertices", primitiveTriangle, 3, 3, pastTheEnd},
      {"index UINT32_MAX", primitiveTriangle, 3, 3, huge},
      {"more indices than vertices, none given", primitiveTriangle, 6, 3, nullptr},
      {"unknown kind", 6, 3, 3, nullptr},
      {"negative kind", -1, 3, 3, nullptr},
  };
  S3DMaterial* material = NewMaterial();
  for (const Case& c : cases) {
    for (const uint32_t option : {0u, 2u}) {  // batched, unbatched
      S3DRenderBufferedContext context;
      PieceTarget target;
      EXPECT_EQ(context.AddIndexedPrimitive(material, option, c.type, c.countIndex, c.countVertex, v, nullptr,
                                            nullptr, nullptr, c.index),
                3)
          << c.what << " option " << option;
      EXPECT_TRUE(context.IsRecordingEmpty()) << c.what << " option " << option;
      context.ReplayRecorded(&target);
      EXPECT_TRUE(target.pieces.empty()) << c.what << " option " << option;
    }
  }
  // No vertices: nothing to record, and no position array needed.
  S3DRenderBufferedContext context;
  EXPECT_EQ(context.AddIndexedPrimitive(material, 0, primitiveTriangle, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                        nullptr),
            0);
  EXPECT_EQ(context.AddIndexedPrimitive(material, 0, primitiveTriangle, 3, 3, nullptr, nullptr, nullptr, nullptr,
                                        nullptr),
            3);
  EXPECT_TRUE(context.IsRecordingEmpty());
  delete material;
}

// Objects handed over go with the recording; the context itself (by any
// of its faces) is never one of them.
TEST(BufferedContextAttack, TemporaryObjectsNeverIncludeTheContext) {
  S3DRenderBufferedContext context;
  context.AddTemporaryObject(NewMaterial());
  context.AddTemporaryObject(static_cast<ZSLObject*>(static_cast<MGLPaintContextInterface*>(&context)));
  context.AddTemporaryObject(static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(&context)));
  context.AddTemporaryObject(context.DynamicCast(&MGLDrawContextInterface::m_RuntimeClass));
  context.AddTemporaryObject(nullptr);
  context.ClearRecordBuffers();
  // Still alive and recording.
  EXPECT_EQ(context.FillRectangle(0, 0, 4, 4, 0xFF00FF00u, 0, 0), 0);
  EXPECT_FALSE(context.IsRecordingEmpty());
}

// One thread paints while another selects views: every paint call gives
// back the lock of the buffer it locked, so a replay afterwards (and the
// deletion) finds every buffer free.
TEST(BufferedContextAttack, ViewChangesDuringPaintCallsLeaveNoBufferLocked) {
  S3DRenderBufferedContext context;
  std::atomic<bool> stop{false};
  std::thread views([&] {
    for (int i = 0; !stop.load(); ++i) context.SelectParallaxView(i % 3 - 1);
  });
  const S2DFloatVector points[3] = {{0, 0}, {4, 0}, {0, 4}};
  for (int i = 0; i < 2000; ++i) {
    context.FillRectangle(0, 0, 4, 4, 0xFF00FF00u, 0, i % 2 ? uint64_t(paintDelayable) : 0);
    context.DrawThinLines(points, 2, 0xFF0000FFu, 0, 0);
  }
  stop = true;
  views.join();
  // From another thread: a buffer left locked by the painting thread would
  // make this wait for ever.
  PieceTarget target;
  std::atomic<bool> replayed{false};
  std::thread replay([&] {
    context.ReplayRecorded(&target);
    context.ClearRecordBuffers();
    replayed = true;
  });
  replay.join();
  EXPECT_TRUE(replayed.load());
}

}  // namespace
