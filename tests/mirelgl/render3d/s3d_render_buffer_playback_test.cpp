// Playing recorded render buffers into a target: ranges, merged
// vertex-buffer runs, instancing, the material filter, consuming playback
// across threads, render vertex buffers, device buffers and the attribute
// preparation of device copies.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_variant_buffer.h"
#include "common/mirelgl/render3d/s3d_render_vertex_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "platform/clock.h"
#include "support/heap_balance.h"

namespace s3d_render_buffer_playback_test {

using namespace MirelGL;
using Entry = S3DRenderBuffer::RenderEntry;

// The arguments of one AddVertexBuffer call. Matrices and colors are copied by value so that a
// test can read them after the playback has returned. The material and the buffer are bare
// pointers and must outlive the checks.
struct VertexBufferCall {
  S3DMaterial* material;
  S3DVertexBufferInterface* vb;
  int32_t first, end, instances;
  std::vector<S4DFloatMatrix> matrices;
  std::vector<S3DColor> colors;
};

// Logs every call of a playback as one word; keeps the arguments that the
// tests look at.
class RecordingTarget : public S3DRenderBufferInterface {
 public:
  // Words in call order, so a test can check which call came directly before another. Several
  // overrides, such as ResetTransformation, Flush and the offset border setters, leave no word
  // here.
  std::vector<std::string> log;
  std::vector<VertexBufferCall> vertexBuffers;
  // This vector and the primitive pointer vectors below grow together, one element per
  // AddIndexedPrimitive call, so the same index describes the same call. The pointers are stored
  // as received, without copying the arrays behind them.
  std::vector<uint32_t> primitiveVertices;
  std::vector<const S4DFloatVector*> primitivePositions, primitiveNormals;
  std::vector<const S2DFloatVector*> primitiveUVs;
  std::vector<const S3DColor*> primitiveColors;
  std::vector<S3DVector> setOffsets;
  std::vector<S3DVector> appendOffsets;
  // Rises in step with the "primitive" words, but can be read without scanning the log, which the
  // polling loop of the recorder test does on each turn.
  std::atomic<int> primitives{0};

  void SetShadingFlag(uint64_t) override {}
  uint64_t GetShadingFlag() override { return 0; }
  void AttachCustomShader(MSystem::SObject*) override { log.push_back("shader"); }
  MSystem::SObject* GetCustomShader() override { return nullptr; }
  void AppendMatrixTransformation(const S3DMatrix&, const S3DVector& pos, const S3DColor*, int32_t) override {
    log.push_back("append");
    appendOffsets.push_back(pos);
  }
  void SetMatrixTransformation(const S3DMatrix&, const S3DVector& pos, const S3DColor*, int32_t) override {
    log.push_back("set");
    setOffsets.push_back(pos);
  }
  void GetMatrixTransformation(S3DMatrix&, S3DVector&, S3DColor&, int32_t&) override {}
  int32_t PushTransformation() override {
    log.push_back("push");
    return 0;
  }
  int32_t PopTransformation() override {
    log.push_back("pop");
    return 0;
  }
  int32_t ResetTransformation() override { return 0; }
  void SetCustomShaderUniform(const char16_t*, int32_t, const void*, uint32_t) override { log.push_back("uniform"); }
  void ResetCustomShaderUniform() override { log.push_back("reset"); }
  void SetOffsetBorderColor(uint32_t) override {}
  void SetOffsetBorderCoefficient(float, float) override {}
  // The word includes the feature number, so Count needs the full word such as "feature" plus its
  // digits. A context set that is null or shorter than kOptionalContextSetSize is still logged,
  // but adds nothing to contextShaders.
  int32_t SetOptionalFeature(int32_t feature, int32_t, const void* data, uint32_t size) override {
    log.push_back("feature" + std::to_string(feature));
    if (feature == featureContextSet && data && size >= kOptionalContextSetSize) {
      OptionalContextSet set;
      std::memcpy(static_cast<void*>(&set), data, sizeof set);
      contextShaders.push_back(set.pShader);
    }
    return 0;
  }
  // The shader of every context set sent.
  std::vector<MSystem::SObject*> contextShaders;
  int32_t GetOptionalFeature(int32_t, int32_t, void*, uint32_t) override { return 1; }
  // This call and AddTriangleStrip answer 1 and log nothing. A playback that sent triangles this
  // way would therefore show up as missing "primitive" words.
  int32_t AddIndexedTriangleList(S3DMaterial*, uint32_t, uint32_t, uint32_t, const S4DFloatVector*,
                                 const S4DFloatVector*, const S2DFloatVector*, const S3DColor*,
                                 const uint32_t*) override {
    return 1;
  }
  int32_t AddTriangleStrip(S3DMaterial*, uint32_t, uint32_t, const S4DFloatVector*, const S4DFloatVector*,
                           const S2DFloatVector*, const S3DColor*) override {
    return 1;
  }
  // The call is logged and counted before result is returned, so a target set to fail still shows
  // how many primitives reached it.
  int32_t AddIndexedPrimitive(S3DMaterial*, uint32_t, int32_t, uint32_t, uint32_t countVertex,
                              const S4DFloatVector* v, const S4DFloatVector* n, const S2DFloatVector* uv,
                              const S3DColor* c, const uint32_t*) override {
    log.push_back("primitive");
    primitiveVertices.push_back(countVertex);
    primitivePositions.push_back(v);
    primitiveNormals.push_back(n);
    primitiveUVs.push_back(uv);
    primitiveColors.push_back(c);
    ++primitives;
    return result;
  }
  // The copy loops test the pointer first, so a null array or a count of 0 leaves the vector
  // empty. A merged draw of three instances gives three matrices, and three colours if colours
  // were passed.
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t, S3DVertexBufferInterface* vb, int32_t first, int32_t end,
                          int32_t n, const S4DFloatMatrix* m, const S3DColor* c) override {
    log.push_back("vb");
    VertexBufferCall call{material, vb, first, end, n, {}, {}};
    for (int32_t i = 0; m && i < n; ++i) call.matrices.push_back(m[i]);
    for (int32_t i = 0; c && i < n; ++i) call.colors.push_back(c[i]);
    vertexBuffers.push_back(call);
    return 0;
  }
  int32_t Flush() override { return 0; }
  // Takes ownership and deletes at once, so an object handed over during a playback does not leak
  // and must not be used afterwards.
  void AddTemporaryObject(ZSLObject* object) override { delete object; }

  // The answer of AddIndexedPrimitive; a test sets it to a non-zero code to simulate a target that
  // fails.
  int32_t result = 0;
  // Compares whole words and adds each comparison as 0 or 1. The cost is one pass over the log per
  // call.
  int Count(const std::string& word) const {
    int n = 0;
    for (const std::string& w : log) n += w == word;
    return n;
  }
};

// A right triangle with legs of length 1 in the z = 0 plane. The numbers are chosen by axis:
// vertex 1 shows a scale in x, any z comes from an offset, and the face normal is (0, 0, 1).
const S4DFloatVector kTriangle[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};

// Gives each test an empty buffer rb to record into and a second buffer, meshes, that holds two
// triangles to be referenced from rb.
class PlaybackTest : public HeapBalancedTest {
 protected:
  // The base set-up runs first and the base tear-down last, so both buffers are created and freed
  // inside the span that the base class covers.
  void SetUp() override {
    HeapBalancedTest::SetUp();
    rb = new S3DRenderBuffer;
    meshes = new S3DRenderBuffer;
    meshes->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, kTriangle, nullptr, nullptr, nullptr, nullptr);
    meshes->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, kTriangle, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    // rb goes first because its entries may point at meshes; in this order no reference outlives
    // the buffer it names.
    delete rb;
    delete meshes;
    HeapBalancedTest::TearDown();
  }
  // Records kTriangle without normals, texture coordinates, colours or indices and returns the
  // code of the recording call, which is 0 on success.
  int32_t AddTriangle(S3DMaterial* material = nullptr) {
    return rb->AddIndexedPrimitive(material, 0, primitiveTriangle, 3, 3, kTriangle, nullptr, nullptr, nullptr,
                                   nullptr);
  }
  // One reference to meshes [0, 2) under a translation by x.
  void AddReference(double x, int32_t instances = 0, const S4DFloatMatrix* m = nullptr) {
    // The transformation has to be set before the reference is added, because the reference is
    // recorded under the transformation current at that moment.
    rb->SetMatrixTransformation(S3DMatrix(), S3DVector{x, 0, 0});
    // A failed ASSERT in a helper only leaves the helper, not the calling test; the test is marked
    // as failed but runs on.
    ASSERT_EQ(rb->AddVertexBuffer(nullptr, 0, meshes, 0, 2, instances, m, nullptr), 0);
  }
  S3DRenderBuffer* rb = nullptr;
  S3DRenderBuffer* meshes = nullptr;
};

TEST_F(PlaybackTest, RangesPlayWithoutConsuming) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddTriangle(), 0);
  RecordingTarget t;
  // A null target is refused with code 3 before anything is played, so the entries are still there
  // for the next call.
  EXPECT_EQ(rb->RenderBufferTo(nullptr, 0, 0, 0, -1, 0, nullptr, nullptr), 3);
  EXPECT_EQ(rb->RenderBufferTo(&t, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(t.Count("primitive"), 3);
  EXPECT_EQ(t.log.front(), "push");
  EXPECT_EQ(t.log.back(), "pop");
  // The entries stay: a second playback, a sub-range, an end beyond the
  // last entry, and a first at the entry count that plays nothing.
  const struct {
    // An end of 0 acts like -1 and means up to the last entry, so {2, 0} plays entry 2 alone. A
    // first of -1 is not read as a position from the end; it plays nothing.
    int32_t first, end;
    int played;
  } cases[] = {{0, -1, 3}, {1, 2, 1}, {1, 100, 2}, {2, 0, 1}, {3, -1, 0}, {-1, -1, 0}};
  for (const auto& c : cases) {
    RecordingTarget each;
    EXPECT_EQ(rb->RenderBufferTo(&each, 0, 0, c.first, c.end, 0, nullptr, nullptr), 0);
    EXPECT_EQ(each.Count("primitive"), c.played) << c.first << " " << c.end;
    // An empty range must not even send the enclosing push and pop, so the target sees no call at
    // all.
    if (!c.played) {
      EXPECT_TRUE(each.log.empty());
    }
  }
  EXPECT_EQ(rb->GetMeshCount(), 3u);
  // A target error does not stop the playback and is answered.
  RecordingTarget failing;
  // All three primitives answer 5; the playback still sends all three and then returns that code.
  failing.result = 5;
  EXPECT_EQ(rb->RenderBufferTo(&failing, 0, 0, 0, -1, 0, nullptr, nullptr), 5);
  EXPECT_EQ(failing.Count("primitive"), 3);
}

// Three references to the same range of the same buffer, recorded one after another, must reach
// the target as a single call with three instances.
TEST_F(PlaybackTest, SameMeshReferencesMergeIntoOneInstancedDraw) {
  AddReference(10);
  AddReference(12);
  AddReference(15);
  RecordingTarget t;
  ASSERT_EQ(rb->RenderBufferTo(&t, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(t.vertexBuffers.size(), 1u);
  const VertexBufferCall& call = t.vertexBuffers[0];
  EXPECT_EQ(call.vb, meshes);
  EXPECT_EQ(call.first, 0);
  EXPECT_EQ(call.end, 2);
  ASSERT_EQ(call.instances, 3);
  // The last transformation before the draw is the identity at the first
  // offset; the instances carry the offsets relative to it.
  ASSERT_FALSE(t.setOffsets.empty());
  EXPECT_EQ(t.setOffsets.back().x, 10.0);
  // Offsets relative to the first reference: 10 - 10 = 0, 12 - 10 = 2 and 15 - 10 = 5.
  const float expected[3] = {0, 2, 5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(call.matrices[i].m[0][3], expected[i]) << i;
    EXPECT_EQ(call.matrices[i].m[0][0], 1.0f);
    // No colour was given with the references, so the top byte of the multiplier must arrive full,
    // at 255.
    EXPECT_EQ(call.colors[i].rgbMul >> 24, 255u);
  }
  const size_t vb = std::find(t.log.begin(), t.log.end(), "vb") - t.log.begin();
  // If "vb" were the first word, vb - 1 would wrap around, as the index is unsigned; the assertion
  // stops the test before that read.
  ASSERT_GT(vb, 0u);
  EXPECT_EQ(t.log[vb - 1], "set");
}

TEST_F(PlaybackTest, DisabledReferenceSplitsARunAndOwnInstancesCount) {
  AddReference(10);
  AddReference(12);
  AddReference(15);
  // The range is half open: [1, 2) disables only the middle reference, and the outer two are no
  // longer neighbours.
  ASSERT_EQ(rb->EnableToRenderMesh(1, 2, false), 0);
  RecordingTarget split;
  ASSERT_EQ(rb->RenderBufferTo(&split, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(split.vertexBuffers.size(), 2u);
  // A reference that is drawn alone and has no instances of its own is sent with an instance count
  // of 0, not 1.
  EXPECT_EQ(split.vertexBuffers[0].instances, 0);
  EXPECT_EQ(split.vertexBuffers[1].instances, 0);

  ASSERT_EQ(rb->EnableToRenderMesh(1, 2, true), 0);
  // The matrices are written row by row, so the fourth value of the first row is the x
  // translation, read back as m[0][3].
  const S4DFloatMatrix own[2] = {S4DFloatMatrix(1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
                                 S4DFloatMatrix(1, 0, 0, 200, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)};
  AddReference(20, 2, own);
  RecordingTarget merged;
  ASSERT_EQ(rb->RenderBufferTo(&merged, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(merged.vertexBuffers.size(), 1u);
  // Three plain references count as one instance each and the last one adds its own two, 3 + 2 =
  // 5. They come in recording order, so its matrices are at index 3 and 4.
  ASSERT_EQ(merged.vertexBuffers[0].instances, 5);
  // E (offset 20 - 10) times the instance's own translation.
  EXPECT_EQ(merged.vertexBuffers[0].matrices[3].m[0][3], 110.0f);
  EXPECT_EQ(merged.vertexBuffers[0].matrices[4].m[0][3], 210.0f);
}

// With two matrices passed to RenderBufferTo the whole range is played twice, each time inside its
// own push and pop with the instance matrix appended.
TEST_F(PlaybackTest, InstanceMatricesPlayTheRangeOncePerInstance) {
  ASSERT_EQ(AddTriangle(), 0);
  const S4DFloatMatrix instances[2] = {S4DFloatMatrix(1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
                                       // A zero m[3][3] counts as 1.
                                       S4DFloatMatrix(1, 0, 0, 4, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0)};
  RecordingTarget t;
  ASSERT_EQ(rb->RenderBufferTo(&t, 0, 0, 0, -1, 2, instances, nullptr), 0);
  std::vector<std::string> calls;
  // Keeps only the words that show the nesting. Others, such as "set" or "feature" words, may
  // appear in between without breaking the comparison.
  for (const std::string& w : t.log)
    if (w == "push" || w == "pop" || w == "append" || w == "primitive") calls.push_back(w);
  // The outer push and pop enclose the appended instance matrix, the inner pair is the one a plain
  // playback of the range sends. Without the outer pop the second instance would be added on top
  // of the first.
  const std::vector<std::string> once = {"push", "append", "push", "primitive", "pop", "pop"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(calls, twice);
  ASSERT_EQ(t.appendOffsets.size(), 2u);
  EXPECT_EQ(t.appendOffsets[0].x, 3.0);
  EXPECT_EQ(t.appendOffsets[1].x, 4.0);
}

// An entry is left out when its front surface has a masked flag, unless an enabled back surface
// lacks that flag. A back surface that is not enabled has no say.
TEST_F(PlaybackTest, MaterialFilterHonoursTheBackSurface) {
  S3DSurfaceAttribute noZ;
  noZ.flagsShading = shadingNoZBuffer;
  const S3DSurfaceAttribute plain;
  // The two telling rows are the third and the last: there only one of two active surfaces carries
  // the flag, and the entry is still played.
  const struct {
    bool frontNoZ, backEnabled, backNoZ, played;
  } cases[] = {
      {false, false, false, true}, {true, false, false, false}, {true, true, false, true},
      {true, true, true, false},   {false, true, true, true},
  };
  for (const auto& c : cases) {
    S3DMaterial material(c.frontNoZ ? noZ : plain);
    material.SetBackSurfaceAttribute(c.backNoZ ? noZ : plain);
    material.EnableBackSurfaceAttribute(c.backEnabled);
    rb->ClearBuffer();
    ASSERT_EQ(AddTriangle(&material), 0);
    // An entry without a material has no flags to match, so it passes the filter. That is why the
    // expected count is 2 or 1 and never 0.
    ASSERT_EQ(AddTriangle(nullptr), 0);
    RecordingTarget t;
    ASSERT_EQ(rb->RenderBufferTo(&t, static_cast<uint32_t>(shadingNoZBuffer), 0, 0, -1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(t.Count("primitive"), c.played ? 2 : 1) << c.frontNoZ << c.backEnabled << c.backNoZ;
    RecordingTarget unfiltered;
    ASSERT_EQ(rb->RenderBufferTo(&unfiltered, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(unfiltered.Count("primitive"), 2);
    // The high half of the mask is the upper word of the flags.
    RecordingTarget high;
    // The same bit passed as the upper half of the mask matches nothing here, so both entries are
    // played.
    ASSERT_EQ(rb->RenderBufferTo(&high, 0, static_cast<uint32_t>(shadingNoZBuffer), 0, -1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(high.Count("primitive"), 2);
  }
}

// A shader that only stands in for a program.
class StandInShader : public S3DCustomShader {
 public:
  void ReleaseProgram() override {}
  const MSystem::SString& GetErrorLog() override { return m_text; }
  const MSystem::SString& GetErrorSource() override { return m_text; }
  void DeclareUniform(const char16_t*, int32_t, int32_t) override {}
  int32_t FindUniform(const char16_t*) override { return -1; }
  int32_t SetUniform(int32_t, int32_t, const void*, int32_t) override { return 1; }

 private:
  MSystem::SString m_text;
};

// Commands recorded with a shader that is deleted afterwards (a script
// removing it from its device) draw with the default program: the table
// keeps the shader through a synchronised reference. A new shader, even
// at the freed address, is its own entry.
TEST_F(PlaybackTest, ADeletedShaderLeavesItsCommandsOnTheDefaultProgram) {
  auto* shader = new StandInShader;
  rb->AttachCustomShader(shader);
  ASSERT_EQ(AddTriangle(), 0);
  RecordingTarget before;
  ASSERT_EQ(rb->RenderBufferTo(&before, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_FALSE(before.contextShaders.empty());
  EXPECT_EQ(before.contextShaders.back(), shader);
  // The recorded triangle still refers to the shader at this point. The deletion must clear both
  // that reference and the current shader of rb, which the next check reads.
  delete shader;
  EXPECT_EQ(rb->GetCustomShader(), nullptr);
  RecordingTarget after;
  ASSERT_EQ(rb->RenderBufferTo(&after, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_FALSE(after.contextShaders.empty());
  // Checks each context set sent, not just the last, as a single stale pointer would hand the
  // target a deleted object.
  for (MSystem::SObject* sent : after.contextShaders) EXPECT_EQ(sent, nullptr);
  auto* next = new StandInShader;
  rb->AttachCustomShader(next);
  EXPECT_EQ(rb->GetCustomShader(), next);
  // The buffer now holds a command of the deleted shader followed by one of the new shader. Front
  // and back of contextShaders must keep them apart as null and next.
  ASSERT_EQ(AddTriangle(), 0);
  RecordingTarget both;
  ASSERT_EQ(rb->RenderBufferTo(&both, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(both.Count("primitive"), 2);
  ASSERT_FALSE(both.contextShaders.empty());
  EXPECT_EQ(both.contextShaders.front(), nullptr);
  EXPECT_EQ(both.contextShaders.back(), next);
  delete next;
}

TEST_F(PlaybackTest, ConsumingPlaybackTakesThePublishedEntries) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddTriangle(), 0);
  // Flush publishes what has been recorded so far. The two triangles added below stay unpublished
  // and out of reach of PlayBackEntries.
  ASSERT_EQ(rb->Flush(), 0);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(AddTriangle(), 0);
  RecordingTarget t;
  // The refused call consumes nothing, so the valid call after it still plays all three published
  // entries.
  EXPECT_EQ(rb->PlayBackEntries(nullptr), 3);
  EXPECT_EQ(rb->PlayBackEntries(&t), 0);
  EXPECT_EQ(t.Count("primitive"), 3);
  // Five entries were recorded and three consumed, which leaves two.
  EXPECT_EQ(rb->GetMeshCount(), 2u);
  RecordingTarget again;
  EXPECT_EQ(rb->PlayBackEntries(&again), 0);
  EXPECT_TRUE(again.log.empty());
  // The unpublished rest stays reachable by index.
  RecordingTarget rest;
  EXPECT_EQ(rb->RenderBufferTo(&rest, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(rest.Count("primitive"), 2);
}

// One thread records while this one consumes from the same buffer. An entry lost or played twice
// would make the final count differ from kEntries.
TEST_F(PlaybackTest, ConsumerPlaysEveryEntryPublishedByARecorder) {
  constexpr int kEntries = 2000;
  RecordingTarget t;
  std::atomic<bool> done{false};
  std::thread recorder([&] {
    for (int i = 0; i < kEntries; ++i) {
      AddTriangle();
      // Publishes in uneven portions, after entries 0, 7, 14 and so on up to 1995. The last four
      // entries wait for the Flush after the loop.
      if (i % 7 == 0) rb->Flush();
    }
    rb->Flush();
    // Set only after the last Flush, so a consumer that sees done knows that every entry has been
    // published.
    done = true;
  });
  while (!done || t.primitives < kEntries) {
    rb->PlayBackEntries(&t);
    // Ends the loop when nothing is left although the count was not reached. A lost entry then
    // fails the check below instead of hanging the test.
    if (done && rb->GetMeshCount() == 0) break;
  }
  recorder.join();
  rb->PlayBackEntries(&t);
  EXPECT_EQ(t.primitives.load(), kEntries);
  EXPECT_EQ(rb->GetMeshCount(), 0u);
}

// ClearBuffer must not free an entry that a consumer has taken and not yet returned.
TEST_F(PlaybackTest, ClearWaitsForTheEntryInPlay) {
  ASSERT_EQ(AddTriangle(), 0);
  ASSERT_EQ(rb->Flush(), 0);
  Entry* taken = rb->TakeNextEntry();
  ASSERT_NE(taken, nullptr);
  // The only entry is already taken, so a second take answers null and does not hand it out again.
  EXPECT_EQ(rb->TakeNextEntry(), nullptr);
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    rb->ClearBuffer();
    cleared = true;
  });
  // Gives the other thread time to enter ClearBuffer. If the call did not wait, cleared would most
  // likely be set by the end of this pause.
  platform::Sleep(50);
  EXPECT_FALSE(cleared.load());
  // Has to come before the join, because the clearing thread is waiting for exactly this return.
  rb->ReturnEntry(taken);
  clearer.join();
  EXPECT_TRUE(cleared.load());
  EXPECT_EQ(rb->GetEntryAt(0), nullptr);
}

TEST_F(PlaybackTest, CopyFromReplaysEveryEntry) {
  ASSERT_EQ(AddTriangle(), 0);
  AddReference(3);
  S3DRenderBuffer copy;
  // Gives the copy an entry of its own first. The count of 2 after CopyFrom shows that the old
  // content is replaced, not extended.
  ASSERT_EQ(copy.AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, kTriangle, nullptr, nullptr, nullptr,
                                     nullptr),
            0);
  EXPECT_EQ(copy.CopyFrom(nullptr), 3);
  ASSERT_EQ(copy.CopyFrom(rb), 0);
  ASSERT_EQ(copy.GetMeshCount(), 2u);
  EXPECT_EQ(copy.GetEntryAt(0)->typePrimitive, primitiveTriangle);
  // A reference to a vertex buffer is marked by a primitive type of -1. Its pointer is carried
  // over as it is, so the copy names the same meshes and does not duplicate them.
  EXPECT_EQ(copy.GetEntryAt(1)->typePrimitive, -1);
  EXPECT_EQ(copy.GetEntryAt(1)->pVertexBuffer, meshes);
}

TEST_F(PlaybackTest, SkinnedEntriesSendTheirSkinnedPositions) {
  const S4DFloatVector normals[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  const S2DFloatVector uvs[3] = {{0, 0}, {1, 0}, {0, 1}};
  const S3DColor colors[3] = {{1, 2}, {3, 4}, {5, 6}};
  ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, kTriangle, normals, uvs, colors, nullptr), 0);
  // One row per bone with one weight per vertex: a single bone that moves all three vertices
  // fully.
  const float ones[3] = {1, 1, 1};
  const float* rows[1] = {ones};
  ASSERT_EQ(rb->SetBoneWeightMap(0, 1, rows), 0);

  // Bone matrices never set: the recorded arrays are sent.
  RecordingTarget plain;
  ASSERT_EQ(rb->RenderBufferTo(&plain, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(plain.primitivePositions.size(), 1u);
  EXPECT_EQ(plain.primitivePositions[0], rb->GetEntryAt(0)->pvVertex);

  // Scale by 2, then move by 3 in z. Vertex 1 at (1, 0, 0) becomes (2, 0, 3), with w staying 1.
  const S3DFloatMatrix twice(2, 0, 0, 0, 2, 0, 0, 0, 2);
  const S3DFloatVector up{0, 0, 3};
  ASSERT_EQ(rb->SetBoneMatrix(0, 1, &twice, &up), 0);
  RecordingTarget skinned;
  ASSERT_EQ(rb->RenderBufferTo(&skinned, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(skinned.primitivePositions.size(), 1u);
  // Read after the playback has returned, so the array with the skinned positions must outlive the
  // call.
  const S4DFloatVector* sent = skinned.primitivePositions[0];
  ASSERT_NE(sent, rb->GetEntryAt(0)->pvVertex);
  EXPECT_EQ(sent[1].x, 2.0f);
  EXPECT_EQ(sent[1].z, 3.0f);
  EXPECT_EQ(sent[1].w, 1.0f);
  // Normals skinned without the offset; texture coordinates and colours
  // the entry's own.
  EXPECT_EQ(skinned.primitiveNormals[0][0].z, 2.0f);
  EXPECT_EQ(skinned.primitiveUVs[0], rb->GetEntryAt(0)->pvUVMap);
  EXPECT_EQ(skinned.primitiveColors[0], rb->GetEntryAt(0)->pColor);
  Entry* e = rb->GetEntryAt(0);
  // Skinning writes to a separate array. The recorded positions stay as they were, so the next
  // playback starts from them and does not scale twice.
  EXPECT_EQ(e->pvVertex[1].x, 1.0f);
}

// ---- Render vertex buffers ----

TEST_F(PlaybackTest, RenderVertexBufferHandsOverRangesOfItself) {
  auto* rvb = new S3DRenderVertexBuffer;
  EXPECT_STREQ(rvb->GetClassName(), "MirelGL::S3DRenderVertexBuffer");
  EXPECT_TRUE(rvb->IsKindOf(&S3DRenderBuffer::m_RuntimeClass));
  S3DMaterial a, b;
  // The materials a, a, a, b give the ranges [0, 3) and [3, 4).
  for (S3DMaterial* m : {&a, &a, &a, &b})
    ASSERT_EQ(rvb->AddIndexedPrimitive(m, 0, primitiveTriangle, 3, 3, kTriangle, nullptr, nullptr, nullptr, nullptr),
              0);
  RecordingTarget t;
  ASSERT_EQ(rvb->RenderBufferTo(&t, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(t.vertexBuffers.size(), 2u);
  EXPECT_EQ(t.vertexBuffers[0].vb, rvb);
  EXPECT_EQ(t.vertexBuffers[0].material, &a);
  EXPECT_EQ(t.vertexBuffers[0].first, 0);
  EXPECT_EQ(t.vertexBuffers[0].end, 3);
  EXPECT_EQ(t.vertexBuffers[1].first, 3);
  EXPECT_EQ(t.vertexBuffers[1].end, 4);
  EXPECT_EQ(t.Count("primitive"), 0);
  // A disabled mesh splits the range.
  ASSERT_EQ(rvb->EnableToRenderMesh(1, 2, false), 0);
  RecordingTarget split;
  ASSERT_EQ(rvb->RenderBufferTo(&split, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  // Without mesh 1 the ranges are [0, 1), [2, 3) and [3, 4); the last one is separate because of
  // its material.
  ASSERT_EQ(split.vertexBuffers.size(), 3u);
  EXPECT_EQ(split.vertexBuffers[0].end, 1);
  EXPECT_EQ(split.vertexBuffers[1].first, 2);
  delete rvb;

  // The forwarder's own buffer is one of these.
  auto* vb = new S3DVertexBuffer;
  ASSERT_NE(vb->GetRenderVertexBuffer(), nullptr);
  EXPECT_TRUE(vb->GetRenderVertexBuffer()->IsKindOf(&S3DRenderVertexBuffer::m_RuntimeClass));
  ASSERT_EQ(vb->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, kTriangle, nullptr, nullptr, nullptr,
                                    nullptr),
            0);
  RecordingTarget through;
  ASSERT_EQ(vb->RenderBufferTo(&through, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(through.vertexBuffers.size(), 1u);
  // The target receives the inner buffer, not the forwarder on which the playback was called.
  EXPECT_EQ(through.vertexBuffers[0].vb, vb->GetRenderVertexBuffer());
  delete vb;
}

// ---- Variants ----

TEST_F(PlaybackTest, VariantBuffersApplyTheirStateBack) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddTriangle(), 0);
  S3DVertexVariantBuffer* variant = rb->CreateVariantBuffer();
  ASSERT_NE(variant, nullptr);
  EXPECT_TRUE(variant->IsEnabledToRenderMesh(2));
  // An index past the last mesh is answered with false, not treated as an error.
  EXPECT_FALSE(variant->IsEnabledToRenderMesh(3));
  ASSERT_EQ(rb->UpdateVertexVariant(variant), 0);
  RecordingTarget same;
  ASSERT_EQ(rb->RenderBufferTo(&same, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(same.Count("primitive"), 3);

  // The end 4 exceeds the three meshes, so the whole call is refused and no mesh is disabled. An
  // end of -1 covers the range up to the last mesh.
  EXPECT_EQ(variant->EnableToRenderMesh(0, 4, false), 1);
  ASSERT_EQ(variant->EnableToRenderMesh(0, -1, false), 0);
  S3DMaterial material;
  ASSERT_EQ(variant->SetMaterialToRenderMesh(1, &material), 0);
  ASSERT_EQ(rb->UpdateVertexVariant(variant), 0);
  RecordingTarget none;
  ASSERT_EQ(rb->RenderBufferTo(&none, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(none.Count("primitive"), 0);
  // The material is taken over although mesh 1 is disabled; the two states are independent.
  EXPECT_EQ(rb->GetMaterialToRenderMesh(1), &material);

  // Refused: null, something else than a variant buffer, a stale one.
  EXPECT_EQ(rb->UpdateVertexVariant(nullptr), 1);
  EXPECT_EQ(rb->UpdateVertexVariant(static_cast<S3DVertexVariantBuffer*>(meshes)), 1);
  // A fourth entry makes the variant, created for three, stale.
  ASSERT_EQ(AddTriangle(), 0);
  EXPECT_EQ(rb->UpdateVertexVariant(variant), 1);
  // The caller owns the variant buffer that CreateVariantBuffer returns.
  delete variant;
}

// Entry 0 has one bone and entry 1 has two morphing targets, so each kind of state can be checked
// on a separate entry.
TEST_F(PlaybackTest, VariantBuffersCarryBonesAndApplications) {
  const float ones[3] = {1, 1, 1};
  const float* rows[1] = {ones};
  ASSERT_EQ(AddTriangle(), 0);
  ASSERT_EQ(rb->SetBoneWeightMap(0, 1, rows), 0);
  ASSERT_EQ(AddTriangle(), 0);
  ASSERT_EQ(rb->AllocateMorphing(1, 2), 0);
  S3DVertexVariantBuffer* variant = rb->CreateVariantBuffer();
  ASSERT_NE(variant, nullptr);
  const S3DFloatMatrix twice(2, 0, 0, 0, 2, 0, 0, 0, 2);
  // Two matrices do not fit an entry with one bone, so the call is refused.
  EXPECT_EQ(variant->SetBoneMatrix(0, 2, &twice, nullptr), 1);
  ASSERT_EQ(variant->SetBoneMatrix(0, 1, &twice, nullptr), 0);
  EXPECT_EQ(variant->GetBoneMatrix(0, 0, nullptr, nullptr), 1u);
  // A target of -1 is accepted and still counts as an application, hence the count of 2 below. A
  // target of 2 is refused, as the valid ones here are 0 and 1.
  const int32_t targets[2] = {1, -1};
  const float weights[2] = {0.25f, 0.75f};
  const int32_t bad[1] = {2};
  EXPECT_EQ(variant->SetMorphingApplication(1, bad, weights, 1), 1);
  ASSERT_EQ(variant->SetMorphingApplication(1, targets, weights, 2), 0);
  ASSERT_EQ(rb->UpdateVertexVariant(variant), 0);
  Entry* skinned = rb->GetEntryAt(0);
  ASSERT_NE(skinned->pBoneMatrix, nullptr);
  EXPECT_EQ(skinned->pBoneMatrix[0].m[1][1], 2.0f);
  int32_t t = 0;
  float w = 0;
  ASSERT_EQ(rb->GetMorphingApplication(1, &t, &w, 0), 0);
  EXPECT_EQ(t, 1);
  EXPECT_EQ(w, 0.25f);
  EXPECT_EQ(rb->GetEntryAt(1)->countApplication, 2u);
  RecordingTarget target;
  ASSERT_EQ(rb->RenderBufferTo(&target, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(target.primitivePositions.size(), 2u);
  // Vertex 1 is doubled from x = 1 to 2, which shows that the matrix set on the variant is used
  // when the source is played.
  EXPECT_EQ(target.primitivePositions[0][1].x, 2.0f);
  delete variant;
}

// A reference variant holds its own mesh states but draws the geometry of rb: the target receives
// rb as the vertex buffer, with ranges taken from the states of ref.
TEST_F(PlaybackTest, ReferenceVariantBufferDrawsTheSourceWithItsOwnState) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddTriangle(), 0);
  S3DVertexBufferInterface* ref = rb->NewReferenceVariantBuffer();
  ASSERT_NE(ref, nullptr);
  EXPECT_STREQ(ref->GetClassName(), "MirelGL::S3DRenderVariantBuffer");
  EXPECT_EQ(ref->GetRenderVertexBuffer(), ref);
  EXPECT_EQ(ref->GetMeshCount(), 3u);
  ASSERT_EQ(ref->EnableToRenderMesh(1, 2, false), 0);
  // Disabling mesh 1 in ref must not reach the source. Only ref's playback is split, into [0, 1)
  // and [2, 3).
  EXPECT_TRUE(rb->IsEnabledToRenderMesh(1));
  RecordingTarget t;
  ASSERT_EQ(ref->RenderBufferTo(&t, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(t.vertexBuffers.size(), 2u);
  EXPECT_EQ(t.vertexBuffers[0].vb, rb);
  EXPECT_EQ(t.vertexBuffers[0].end, 1);
  EXPECT_EQ(t.vertexBuffers[1].first, 2);

  // Instances: a range past the list gives 0; in multi-instancing mode the
  // ranges are handed over as the variant buffer.
  const S4DFloatMatrix one;
  const S3DColor white{0xFFFFFFFFu, 0};
  ASSERT_EQ(ref->AddInstanceVariant(nullptr, one, white), 0);
  ASSERT_EQ(ref->AddInstanceVariant(ref, one, white), 0);
  EXPECT_EQ(ref->GetInstancingCount(), 2u);
  S3DVertexVariantBuffer* variants[2] = {};
  S4DFloatMatrix matrices[2];
  S3DColor colors[2];
  // Asks for two entries from index 1 of a list of two. The request is not shortened to the one
  // that exists; it gives 0.
  EXPECT_EQ(ref->GetInstancingEntries(variants, matrices, colors, 1, 2), 0u);
  EXPECT_EQ(ref->GetInstancingEntries(variants, matrices, colors, 0, 2), 2u);
  EXPECT_EQ(variants[1], ref);
  ASSERT_EQ(ref->EnableMultiInstancingMode(true), 0);
  EXPECT_TRUE(ref->IsMultiInstancingMode());
  RecordingTarget multi;
  ASSERT_EQ(ref->RenderBufferTo(&multi, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
  ASSERT_FALSE(multi.vertexBuffers.empty());
  // In this mode the target is given ref, not rb, so that it can ask ref for the instance list.
  EXPECT_EQ(multi.vertexBuffers[0].vb, ref);
  ASSERT_EQ(ref->ClearAllInstance(), 0);
  EXPECT_EQ(ref->GetInstancingCount(), 0u);
  delete ref;
  // The source stays.
  EXPECT_EQ(rb->GetMeshCount(), 3u);
}

// ---- Device buffers ----

class KeyedDeviceBuffer : public S3DVertexDeviceBufferInterface {
 public:
  KeyedDeviceBuffer(uint32_t key, S3DRenderBuffer* owner, std::vector<int>* deleted)
      : S3DVertexDeviceBufferInterface(key), m_owner(owner), m_deleted(deleted) {}
  ~KeyedDeviceBuffer() override {
    m_deleted->push_back(static_cast<int>(GetKey()) * (m_owner->IsLockedByCurrentThread() ? -1 : 1));
  }

 private:
  // Neither pointer is owned. The buffer and the vector must both outlive this object, because its
  // destructor uses them.
  S3DRenderBuffer* m_owner;
  std::vector<int>* m_deleted;
};

TEST_F(PlaybackTest, DeviceBuffersAreFoundReleasedAndDeleted) {
  std::vector<int> deleted;
  auto* a = new KeyedDeviceBuffer(1, rb, &deleted);
  auto* b = new KeyedDeviceBuffer(2, rb, &deleted);
  rb->AttachDeviceBuffer(a);
  rb->AttachDeviceBuffer(b);
  // Both attached buffers match the class, and the one attached last is found first.
  EXPECT_EQ(rb->FindDeviceBufferOf(&S3DVertexDeviceBufferInterface::m_RuntimeClass), b);
  EXPECT_EQ(rb->FindDeviceBuffer(1), a);
  EXPECT_EQ(rb->FindDeviceBuffer(3), nullptr);
  // Released outside the buffer's lock, even when the caller holds none.
  rb->ReleaseAllDeviceResources();
  // Newest first, and positive values show that the lock of rb was not held during the deletions.
  EXPECT_EQ(deleted, (std::vector<int>{2, 1}));
  EXPECT_EQ(rb->FindDeviceBuffer(1), nullptr);
  rb->ReleaseAllDeviceResources();
  // The buffer's destruction deletes the chain.
  deleted.clear();
  auto* own = new S3DRenderBuffer;
  // The owner given here is rb, not own, because the destructor asks its owner about the lock and
  // own is itself being destroyed at that time.
  own->AttachDeviceBuffer(new KeyedDeviceBuffer(5, rb, &deleted));
  own->AttachDeviceBuffer(new KeyedDeviceBuffer(6, rb, &deleted));
  delete own;
  EXPECT_EQ(deleted.size(), 2u);
}

// ---- Attribute preparation ----

TEST_F(PlaybackTest, PreparationBuildsOnlyWhatIsMissing) {
  // A length of 5 is deliberate: a normal that was built has length 1, so the z value tells a kept
  // array from a new one.
  const S4DFloatVector normals[3] = {{0, 0, 5, 0}, {0, 0, 5, 0}, {0, 0, 5, 0}};
  const S2DFloatVector uvs[3] = {{0, 0}, {1, 0}, {0, 1}};
  const S3DColor colors[3] = {{0x11223344, 0}, {0x11223344, 0}, {0x11223344, 0}};
  const uint32_t index[3] = {0, 1, 2};
  // axesFilled separates axes that are computed from axes that are only allocated. The non-indexed
  // primitiveTriangle row gets arrays that stay zero; without texture coordinates there are no
  // arrays at all.
  const struct {
    bool normals, colors, uvs, indexed;
    int32_t type;
    bool axesFilled;
  } cases[] = {
      {true, true, true, true, primitiveTriangle, true},   {true, true, false, true, primitiveTriangle, false},
      {false, false, true, true, primitiveTriangle, true}, {true, true, true, false, primitiveTriangle, false},
      {true, true, true, false, 5, true},
  };
  for (const auto& c : cases) {
    rb->ClearBuffer();
    ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, 0, c.type, 3, 3, kTriangle, c.normals ? normals : nullptr,
                                      c.uvs ? uvs : nullptr, c.colors ? colors : nullptr,
                                      c.indexed ? index : nullptr),
              0);
    Entry* e = rb->GetEntryAt(0);
    ASSERT_NE(e, nullptr);
    // Taken before the preparation, to prove that an existing array is not replaced by an equal
    // copy.
    S4DFloatVector* before = e->pvNormal;
    rb->PrepareVertexAttributes(e, renderAutoNormal | renderAutoColor | renderAutoTexAxis);
    const std::string label = std::to_string(c.normals) + std::to_string(c.uvs) + std::to_string(c.indexed);
    ASSERT_NE(e->pvNormal, nullptr) << label;
    ASSERT_NE(e->pColor, nullptr) << label;
    if (c.normals) {
      EXPECT_EQ(e->pvNormal, before) << label;
      EXPECT_EQ(e->pvNormal[0].z, 5.0f) << label;
      EXPECT_EQ(e->pColor[1].rgbMul, 0x11223344u) << label;
    } else {
      EXPECT_NEAR(e->pvNormal[0].z, 1.0f, 1e-6) << label;
      // Built colours are neutral: a multiplier with all bits set and nothing added.
      EXPECT_EQ(e->pColor[2].rgbMul, 0xFFFFFFFFu) << label;
      EXPECT_EQ(e->pColor[2].rgbAdd, 0u) << label;
    }
    EXPECT_EQ(e->pvTexAxisU != nullptr, c.uvs) << label;
    EXPECT_EQ(e->pvTexAxisV != nullptr, c.uvs) << label;
    if (c.uvs) {
      // u runs along x, v along y in this triangle.
      EXPECT_NEAR(e->pvTexAxisU[0].x, c.axesFilled ? 1.0f : 0.0f, 1e-6) << label;
      EXPECT_NEAR(e->pvTexAxisV[0].y, c.axesFilled ? 1.0f : 0.0f, 1e-6) << label;
    }
  }
  // Flags without the bits build nothing.
  rb->ClearBuffer();
  ASSERT_EQ(AddTriangle(), 0);
  rb->PrepareVertexAttributes(rb->GetEntryAt(0), 0);
  EXPECT_EQ(rb->GetEntryAt(0)->pvNormal, nullptr);
  EXPECT_EQ(rb->GetEntryAt(0)->pColor, nullptr);
  // A null entry is accepted. There is no result to check, so the test is that the call returns.
  rb->PrepareVertexAttributes(nullptr, 0x700);
}

}  // namespace
