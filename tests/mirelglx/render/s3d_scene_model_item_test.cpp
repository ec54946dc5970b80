// The model item's collision operations under their names.
#include <gtest/gtest.h>

#include "common/mirelglx/render/s3d_scene_model_item.h"

namespace s3d_scene_model_item_test {

using namespace MirelGL;

TEST(SceneModelItem, BuildCollisionAnswersWhetherThereWasACollisionModel) {
  S3DScene::ModelItem item;
  EXPECT_EQ(item.GetDrawLayer(), S3DScene::phaseStaticItem1);
  EXPECT_EQ(item.GetCollisionGroup(), 3u);
  EXPECT_FALSE(item.BuildCollision());
  EXPECT_FALSE(item.IsCollisionBuilt());
  // Both bits are set by hand first, so the check of the flag afterwards shows that setting a null
  // collision model cleared it.
  item.SetItemFlags(S3DScene::Item::itemRender | S3DScene::Item::itemCollision);
  // No collision model: flag 2 cleared and nothing built.
  item.SetCollisionModel(nullptr, true);
  EXPECT_EQ(item.GetItemFlags() & S3DScene::Item::itemCollision, 0u);
  EXPECT_FALSE(item.IsCollisionBuilt());
  // Nothing to add to a scene set.
  S3DCollision set;
  // A null first argument is accepted here. The set starts empty, so a count of 0 shows that an
  // item with neither a built set nor a collision model adds no entry.
  item.DrawCollision(nullptr, &set);
  EXPECT_EQ(set.GetEntryCount(), 0u);
}

}  // namespace

#include <utility>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "scene_test_support.h"

namespace s3d_scene_model_item_test {

// Notes the mesh ranges it is handed.
class RangeContext : public S3DRenderContext {
 public:
  // The range is stored exactly as it arrives, so an end of -1 stays -1 in the list. That is how
  // the tests below tell an unresolved range from one the item has worked out itself.
  int32_t AddVertexBuffer(S3DMaterial*, uint32_t, S3DVertexBufferInterface*, int32_t first, int32_t end, int32_t,
                          const S4DFloatMatrix*, const S3DColor*) override {
    ranges.emplace_back(first, end);
    return 0;
  }
  // Everything is in view, unless told otherwise.
  bool IsSphereIntoView(const S3DVector&, double radius) override {
    // The radius is kept for a later check, while the answer comes from inView, so a test can put
    // the item out of view without moving it.
    askedRadius = radius;
    return inView;
  }
  bool inView = true;
  double askedRadius = 0.0;
  std::vector<std::pair<int32_t, int32_t>> ranges;
};

TEST(SceneModelItem, AMeshMaskDrawsRunsOfAcceptedMeshesOneCallEach) {
  S3DVertexBuffer model;
  // Six one-triangle meshes; meshes 2 and 3 lack bit 0 of the first word.
  std::vector<S3DMaterial> materials;
  // Addresses of elements are handed to the model in the loop. Without the reserve, a growing
  // vector would move its elements and the addresses given earlier would dangle.
  materials.reserve(6);
  const S4DFloatVector vertices[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
  const uint32_t indices[3] = {0, 1, 2};
  for (int i = 0; i < 6; ++i) {
    S3DSurfaceAttribute a;
    // Meshes 2 and 3 get 0x2 and the others 0x3, so a first mask of 1 accepts 0, 1, 4 and 5, while
    // a mask of 2 accepts all six.
    a.flagsShading = (i == 2 || i == 3) ? 0x2 : 0x3;
    materials.emplace_back(a);
    ASSERT_EQ(model.AddIndexedTriangleList(&materials.back(), 0, 1, 3, vertices, nullptr, nullptr, nullptr, indices),
              0);
  }
  ASSERT_EQ(model.GetMeshCount(), 6u);
  struct Case {
    uint32_t maskA, maskB;
    int32_t first, end;
    std::vector<std::pair<int32_t, int32_t>> ranges;
  };
  // Ends are exclusive and -1 stands for the mesh count. For the range 1 to 5 with mask 1, mesh 1
  // is accepted, 2 and 3 break the run and 4 is accepted, which gives {1, 2} and {4, 5}. An empty
  // result means that the context is not called at all.
  const Case cases[] = {
      {1, 0, 0, -1, {{0, 2}, {4, 6}}},
      {1, 0, 0, 99, {{0, 2}, {4, 6}}},  // an end past the count is the count
      {1, 0, 1, 5, {{1, 2}, {4, 5}}},
      {2, 0, 0, -1, {{0, 6}}},
      {0, 4, 0, -1, {}},                // the second word has nothing
      {1, 0, 6, -1, {}},                // first not below the count
  };
  for (const Case& c : cases) {
    RangeContext context;
    S3DScene::ModelItem::DrawMeshesMasked(&model, &context, c.maskA, c.maskB, 0, 0, c.first, c.end);
    EXPECT_EQ(context.ranges, c.ranges) << c.maskA << " " << c.first << ".." << c.end;
  }
  // Without a mask the item hands the whole range over at once.
  S3DScene::ModelItem item;
  item.SetModel(static_cast<S3DRenderBufferInterface*>(&model));
  // The end of -1 is passed on untouched when no mask is set. Once a mask is set the item has to
  // walk the meshes itself, so the last run then ends at the real count of 6.
  item.SetMeshRange(0, -1);
  RangeContext whole;
  item.Draw(nullptr, &whole, 0, 0);
  EXPECT_EQ(whole.ranges, (std::vector<std::pair<int32_t, int32_t>>{{0, -1}}));
  item.SetMeshMask(1, 0);
  RangeContext masked;
  item.Draw(nullptr, &masked, 0, 0);
  EXPECT_EQ(masked.ranges, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {4, 6}}));
  // The sphere asked about is 1.5 r + 1; out of view nothing is drawn.
  S3DFloatVector centre;
  EXPECT_DOUBLE_EQ(masked.askedRadius, 1.5 * model.GetCircumscribedSphere(centre) + 1.0);
  RangeContext away;
  away.inView = false;
  item.Draw(nullptr, &away, 0, 0);
  EXPECT_TRUE(away.ranges.empty());
  item.SetModel(nullptr);
}

}  // namespace

#include <cstring>

#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "support/memory_file.h"

namespace s3d_scene_model_item_test {

using scene_test::AttachedMapper;

// The conversion goes through S3DRenderBufferInterface so that each use gets the same ZSLObject
// base pointer. Names are mapped to these pointers and results are compared by address, so both
// sides must take the same path.
ZSLObject* AsObject(S3DVertexBuffer& buffer) { return static_cast<S3DRenderBufferInterface*>(&buffer); }

TEST(SceneModelItemSavedForm, HoldsBothModelsByNameAndRefusesBrokenRecords) {
  S3DVertexBuffer model, shape;
  S3DScene::Item notAModel;
  {
    // This block stands before the mapper is attached: models are saved by name, and with no
    // mapper to translate them both writing and reading answer 1.
    S3DScene::ModelItem lone;
    test_support::MemoryFile file;
    EXPECT_EQ(lone.WriteData(&file), 1u);  // no mapper
    EXPECT_EQ(lone.ReadData(&file), 1u);
  }
  AttachedMapper attached;
  attached.mapper.SetMapping(u"body", AsObject(model));
  attached.mapper.SetMapping(u"shape", AsObject(shape));
  attached.mapper.SetMapping(u"item", &notAModel);
  S3DScene::ModelItem item;
  item.SetModel(AsObject(model));
  // With false the collision model is stored without building the item's own collision set from
  // it.
  item.SetCollisionModel(AsObject(shape), false);
  item.SetDrawLayer(12);
  test_support::MemoryFile out;
  ASSERT_EQ(item.WriteData(&out), 0u);
  const std::vector<uint8_t> saved = out.Contents();
  // A fixed part of 128 bytes is followed by the two names, each with four bytes in front. "body"
  // takes 4 x 2 = 8 bytes and "shape" 5 x 2 = 10, which makes 154 in all.
  ASSERT_EQ(saved.size(), 128u + 4 + 8 + 4 + 10);
  {
    test_support::MemoryFile in(saved);
    S3DScene::ModelItem copy;
    ASSERT_EQ(copy.ReadData(&in), 0u);
    EXPECT_EQ(copy.GetModel(), item.GetModel());
    EXPECT_EQ(copy.GetCollisionModel(), item.GetCollisionModel());
    EXPECT_EQ(copy.GetDrawLayer(), 12);
    EXPECT_EQ(copy.GetItemFlags(), item.GetItemFlags());
  }
  // A name of something that is no vertex buffer reads as none.
  {
    // The record holds names and no pointers, so remapping "body" changes what the same bytes
    // resolve to. The read still succeeds and the collision model is still found; an unsuitable
    // object costs just its own reference.
    attached.mapper.SetMapping(u"body", &notAModel);
    test_support::MemoryFile in(saved);
    S3DScene::ModelItem copy;
    ASSERT_EQ(copy.ReadData(&in), 0u);
    EXPECT_EQ(copy.GetModel(), nullptr);
    EXPECT_EQ(copy.GetCollisionModel(), item.GetCollisionModel());
  }
  // Every cut record and a draw layer of 40 change nothing.
  std::vector<std::vector<uint8_t>> bad;
  // This gives one record for each length from 0 to 153, so a cut falls inside the fixed part,
  // inside each name and on the borders between them.
  for (size_t cut = 0; cut < saved.size(); ++cut) bad.emplace_back(saved.begin(), saved.begin() + cut);
  bad.push_back(saved);
  const int32_t layer = 40;
  // The draw layer sits at byte 120 of the fixed part. This record keeps its full length, so its
  // refusal comes from the value of the layer and not from missing bytes.
  std::memcpy(bad.back().data() + 120, &layer, 4);
  for (const auto& b : bad) {
    test_support::MemoryFile in(b);
    S3DScene::ModelItem copy;
    // The printed size identifies the failing record: 0 to 153 is a cut, 154 is the one with the
    // bad layer.
    EXPECT_EQ(copy.ReadData(&in), 1u) << b.size();
    EXPECT_EQ(copy.GetDrawLayer(), S3DScene::phaseStaticItem1);
    EXPECT_EQ(copy.GetModel(), nullptr);
  }
  item.SetModel(nullptr);
  item.SetCollisionModel(nullptr, false);
}

}  // namespace

namespace s3d_scene_model_item_test {

// Keeps the shading flag and shader it is given, with a log of changes.
class StateContext : public RangeContext {
 public:
  void SetShadingFlag(uint64_t flags) override {
    shading = flags;
    log.push_back(flags);
  }
  uint64_t GetShadingFlag() override { return shading; }
  void AttachCustomShader(MSystem::SObject* s) override { shader = s; }
  MSystem::SObject* GetCustomShader() override { return shader; }
  uint64_t shading = 0;
  MSystem::SObject* shader = nullptr;
  std::vector<uint64_t> log;
  std::vector<uint64_t> drawnWith;
  int32_t AddVertexBuffer(S3DMaterial* m, uint32_t f, S3DVertexBufferInterface* vb, int32_t first, int32_t end,
                          int32_t n, const S4DFloatMatrix* mi, const S3DColor* ci) override {
    // The flags are noted at the moment the mesh is handed over. The item puts the old flags back
    // before Draw returns, so looking at the context afterwards could not show what the mesh was
    // drawn with.
    drawnWith.push_back(shading);
    return RangeContext::AddVertexBuffer(m, f, vb, first, end, n, mi, ci);
  }
};

TEST(SceneModelItem, TheDrawClearsOrForcesToonAndBorderAndPutsTheFlagsBack) {
  S3DVertexBuffer model;
  const S4DFloatVector vertices[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
  const uint32_t indices[3] = {0, 1, 2};
  ASSERT_EQ(model.AddIndexedTriangleList(nullptr, 0, 1, 3, vertices, nullptr, nullptr, nullptr, indices), 0);
  S3DScene::ModelItem item;
  item.SetModel(AsObject(model));
  // The shift binds before the ors, so the upper half is 0x31 and the lower 0x00080108. Toon is
  // 0x8 and border 0x80000 in the lower half, with 0x10 and 0x20 in the upper. The upper 0x1 and
  // the lower 0x100 belong to neither and must come through each case unchanged.
  const uint64_t start = uint64_t{0x30 | 0x1} << 32 | 0x00080008u | 0x100u;
  struct Case {
    uint32_t override;
    uint64_t drawn;
  };
  // The toon and border bits of the context never reach the draw by themselves; the override alone
  // decides them. Its upper 16 bits cancel the same bits of the lower 16, so 0x1 together with 0x1
  // << 16 draws like an override of 0.
  const Case cases[] = {
      {0, uint64_t{0x1} << 32 | 0x100},                             // toon and border cleared
      {0x1, uint64_t{0x1} << 32 | 0x108},                           // toon forced
      {0x2 | 0x4, uint64_t{0x11} << 32 | 0x80100},                  // border, high 0x10
      {0x10, uint64_t{0x21} << 32 | 0x100},                         // high 0x20
      {0x1 | (0x1 << 16), uint64_t{0x1} << 32 | 0x100},             // forced and cancelled
  };
  for (const Case& c : cases) {
    item.GetLocalTransformForWrite().shadingOverride = c.override;
    StateContext context;
    context.shading = start;
    item.Draw(nullptr, &context, 0, 0);
    ASSERT_EQ(context.drawnWith.size(), 1u);
    EXPECT_EQ(context.drawnWith[0], c.drawn) << std::hex << c.override;
    EXPECT_EQ(context.shading, start);
  }
  item.SetModel(nullptr);
}

}  // namespace

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/s3d_render_device.h"

namespace s3d_scene_model_item_test {

struct CommitDevice : S3DRenderDevice {
  std::vector<std::pair<S3DRenderBuffer*, int64_t>> buffers;
  int32_t CommitVertexBuffer(S3DRenderBuffer* buffer, int64_t timeoutMs) override {
    buffers.emplace_back(buffer, timeoutMs);
    return 0;
  }
};

struct DeviceContext : RangeContext {
  S3DRenderDevice* device = nullptr;
  // The device is null until the test sets one, so the same context serves for the case without a
  // device.
  S3DRenderDevice* GetRenderDevice(uint64_t) override { return device; }
};

TEST(SceneModelItem, PreparingCommitsTheModelsRenderBufferToTheContextsDevice) {
  S3DVertexBuffer model;
  const S4DFloatVector vertices[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
  const uint32_t indices[3] = {0, 1, 2};
  ASSERT_EQ(model.AddIndexedTriangleList(nullptr, 0, 1, 3, vertices, nullptr, nullptr, nullptr, indices), 0);
  S3DScene::ModelItem item;
  CommitDevice device;
  DeviceContext context;
  // The context travels as an integer. The three calls add one thing at a time: neither device nor
  // model, then a device without a model, then both, and the last is the one that commits.
  item.OnPrepareToRender(reinterpret_cast<intptr_t>(&context), 0);  // no device, no model: nothing
  context.device = &device;
  item.OnPrepareToRender(reinterpret_cast<intptr_t>(&context), 0);
  EXPECT_TRUE(device.buffers.empty());
  item.SetModel(AsObject(model));
  item.OnPrepareToRender(reinterpret_cast<intptr_t>(&context), 0);
  ASSERT_EQ(device.buffers.size(), 1u);
  S3DVertexBufferInterface* inner = model.GetRenderVertexBuffer();
  ASSERT_NE(inner, nullptr);
  // What gets committed is the render buffer inside the model, not the model itself. Both pointers
  // are brought to S3DVertexBufferInterface before comparing, since different bases of one object
  // may have different addresses.
  EXPECT_EQ(static_cast<S3DVertexBufferInterface*>(device.buffers[0].first), inner);
  EXPECT_EQ(device.buffers[0].second, 0);
  item.SetModel(nullptr);
}

// A 2 x 2 square of two triangles at depth z.
void AddSquare(S3DVertexBuffer& vb, S3DMaterial* material, float z) {
  const S4DFloatVector p[4] = {{-1, -1, z, 1}, {1, -1, z, 1}, {-1, 1, z, 1}, {1, 1, z, 1}};
  // The two triangles share the diagonal from corner 1 to corner 2 and run round in the same
  // direction, so the whole square faces one way.
  const uint32_t index[6] = {0, 1, 2, 1, 3, 2};
  // A failed ASSERT returns from this helper alone, which is why it must return void; the calling
  // test carries on.
  ASSERT_EQ(vb.AddIndexedTriangleList(material, 0, 2, 4, p, nullptr, nullptr, nullptr, index), 0);
}

TEST(SceneModelItem, ClearingTheCollisionFallsBackToTheCollisionModel) {
  S3DMaterial material;
  S3DVertexBuffer model;
  AddSquare(model, &material, 5);
  // The four rows are all combinations of the two switches, and a set is left at the end just when
  // it was built and not cleared.
  struct Case {
    bool build;  // built before the clear
    bool clear;
    bool built;  // afterwards
  } cases[] = {{true, false, true}, {true, true, false}, {false, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    S3DScene::ModelItem item;
    item.SetCollisionModel(static_cast<S3DRenderBufferInterface*>(&model), c.build);
    // The count is taken before the clear, because a cleared set has no entries left to show that
    // it was ever filled.
    const uint32_t own = item.GetCollision().GetEntryCount();
    if (c.clear) item.ClearCollision();
    EXPECT_EQ(item.IsCollisionBuilt(), c.built) << c.build << c.clear;
    ZSLObject* collisionModel = item.GetCollisionModel();
    ASSERT_NE(collisionModel, nullptr);
    if (c.built) {
      EXPECT_GT(own, 0u);
      // A built set takes precedence over the collision model as the collider. The double cast
      // picks the same ZSLObject base that the item hands out.
      EXPECT_EQ(item.GetCollider(), static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(&item.GetCollision())));
    } else {
      EXPECT_EQ(item.GetCollider(), collisionModel) << c.build << c.clear;
      EXPECT_EQ(item.GetCollision().GetEntryCount(), 0u) << c.build << c.clear;
    }
    // The collision pass adds the built set as one collider, or else the
    // model's geometry.
    S3DCollision set;
    item.DrawCollision(nullptr, &set);
    EXPECT_GT(set.GetEntryCount(), 0u) << c.build << c.clear;
  }
  // Without a collision model nothing is left to collide with.
  S3DScene::ModelItem bare;
  // Clearing is allowed on an item that never had a set or a collision model.
  bare.ClearCollision();
  EXPECT_EQ(bare.GetCollider(), nullptr);
}

}  // namespace
