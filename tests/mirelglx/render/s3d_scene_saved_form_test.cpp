// Saved forms of items and spaces, and what reading refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "scene_test_support.h"
#include "support/memory_file.h"
#include "stand_in_filters.h"

namespace s3d_scene_saved_form_test {

// A program that does nothing: only its identity counts.
using NamedShader = scene_test::PlainShader;

using namespace MirelGL;
using test_support::MemoryFile;
using Bytes = std::vector<uint8_t>;
using Space = S3DScene::Space;
using Item = S3DScene::Item;
using Uniform = S3DShaderUniformValue;

template <class T>
void Put(Bytes& out, T value) {
  uint8_t raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  out.insert(out.end(), raw, raw + sizeof value);
}

void PutName(Bytes& out, const std::u16string& name) {
  Put(out, static_cast<int32_t>(name.size()));
  for (char16_t c : name) Put(out, static_cast<uint16_t>(c));
}

// The main thread's named-object table is made on its first use and kept
// for the thread's life: made before the tests, so that no test's heap
// count sees it.
struct NamedObjectTable : ::testing::Environment {
  void SetUp() override {
    MGLObjectSavingMapper mapper;
    mapper.Attach();
    mapper.Detach();
  }
};
[[maybe_unused]] ::testing::Environment* const kNamedObjectTable =
    ::testing::AddGlobalTestEnvironment(new NamedObjectTable);

using scene_test::AttachedMapper;

TEST(SceneSavedForm, AnItemIsItsLocalTransformLayerAndFlags) {
  Item item;
  S3DScene::LocalTransform& t = item.GetLocalTransformForWrite();
  t.matrix = S3DMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9);
  t.position = S3DVector{-1, 0.5, 2};
  t.setFlags = 3;
  t.shadingOverride = 0x00100001;
  t.transparency = 128;
  t.color = 0x00112233;
  t.colorAdd = 0x00040506;
  t.reserved = 0xDEADBEEF;  // never written
  item.SetDrawLayer(12);
  item.SetItemFlags(0x20F);
  Bytes golden;
  for (double d : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, -1.0, 0.5, 2.0}) Put(golden, d);
  for (uint32_t w : {3u, 0x00100001u, 128u, 0x00112233u, 0x00040506u, 0u, 12u, 0x20Fu}) Put(golden, w);
  ASSERT_EQ(golden.size(), 128u);
  MemoryFile out;
  ASSERT_EQ(item.WriteData(&out), 0u);
  EXPECT_EQ(out.Contents(), golden);
  // Read back into a fresh item.
  MemoryFile in(golden);
  Item copy;
  ASSERT_EQ(copy.ReadData(&in), 0u);
  EXPECT_EQ(copy.GetDrawLayer(), 12);
  EXPECT_EQ(copy.GetItemFlags(), 0x20Fu);
  scene_test::ExpectNear(*copy.GetLocalPosition(), S3DVector{-1, 0.5, 2});
  EXPECT_EQ(copy.GetLocalTransform().color, 0x00112233u);
  EXPECT_EQ(copy.GetLocalTransform().reserved, 0u);
}

TEST(SceneSavedForm, AnItemRefusesShortBodiesAndUnknownLayers) {
  Item item;
  MemoryFile out;
  ASSERT_EQ(item.WriteData(&out), 0u);
  const Bytes body = out.Contents();
  for (int32_t layer : {22, -1, 0x7FFFFFFF}) {
    Bytes bad = body;
    std::memcpy(&bad[120], &layer, 4);
    MemoryFile in(bad);
    Item target;
    target.SetDrawLayer(3);
    EXPECT_EQ(target.ReadData(&in), 1u) << layer;
    EXPECT_EQ(target.GetDrawLayer(), 3);
  }
  for (size_t cut = 0; cut < body.size(); cut += 7) {
    MemoryFile in(Bytes(body.begin(), body.begin() + static_cast<long>(cut)));
    Item target;
    target.SetItemFlags(0x44);
    EXPECT_EQ(target.ReadData(&in), 1u) << cut;
    EXPECT_EQ(target.GetItemFlags(), 0x44u);
  }
}

// A space with two child spaces, an item, a shader and three uniforms,
// all named in the mapper.
struct SavedSpace {
  AttachedMapper attached;
  Space space;
  Space childA, childB;
  Item item;
  NamedShader shader;
  SavedSpace() {
    MGLObjectSavingMapper& m = attached.mapper;
    m.SetMapping(u"a", &childA);
    m.SetMapping(u"b", &childB);
    m.SetMapping(u"it", &item);
    m.SetMapping(u"prog", &shader);
    m.SetMapping(u"top", &space);
    space.AddSpace(&childA);
    space.AddSpace(&childB);
    space.AddItem(&item);
    space.SetCustomShader(&shader);
    const float tint[3] = {0.25f, 0.5f, 1.0f};
    space.SetParameter(u"tint", Uniform::typeVec3, tint, 1);
    auto* image = reinterpret_cast<MGLImageObject*>(uintptr_t{0x1234});  // a pointer value only
    space.SetParameter(u"map", Uniform::typeSampler, &image, 1);
    const int32_t steps[2] = {3, -4};
    space.SetParameter(u"steps", Uniform::typeInt, steps, 2);
    space.SetDrawLayer(15);
    space.SetLayerParameter(0.5f);
    space.SetLayerOptions(7, -8);
    space.HideLayer(2);
    space.EnableLayer(20);
  }
  ~SavedSpace() {
    space.ClearSpaces();
    space.ClearItems();
  }
  Bytes Body() {
    MemoryFile out;
    EXPECT_EQ(space.WriteData(&out), 0u);
    return out.Contents();
  }
};

// The body by hand: layer words, lists by name, shader, uniforms in name
// order (map, steps, tint), a sampler as 4 zero bytes.
Bytes ExpectedBody() {
  Bytes b;
  for (uint32_t w : {1u, 0u, 1u << 20, 1u << 2}) Put(b, w);
  Put(b, int32_t{15});
  Put(b, uint32_t{0});
  Put(b, 0.5f);
  Put(b, int32_t{7});
  Put(b, int32_t{-8});
  Put(b, int32_t{2});
  PutName(b, u"a");
  PutName(b, u"b");
  Put(b, int32_t{1});
  PutName(b, u"it");
  Put(b, int32_t{0});
  PutName(b, u"prog");
  Put(b, int32_t{3});
  PutName(b, u"map");
  Put(b, int32_t{Uniform::typeSampler});
  Put(b, int32_t{1});
  Put(b, uint32_t{0});
  PutName(b, u"steps");
  Put(b, int32_t{Uniform::typeInt});
  Put(b, int32_t{2});
  Put(b, int32_t{3});
  Put(b, int32_t{-4});
  PutName(b, u"tint");
  Put(b, int32_t{Uniform::typeVec3});
  Put(b, int32_t{1});
  for (float f : {0.25f, 0.5f, 1.0f}) Put(b, f);
  return b;
}

TEST(SceneSavedForm, ASpaceRoundTripsThroughTheObjectRecord) {
  SavedSpace saved;
  EXPECT_EQ(saved.Body(), ExpectedBody());
  MemoryFile file;
  ASSERT_EQ(MGLObject::WriteObject(&saved.space, &file), 0u);
  file.Seek(0, 0);
  MGLObject* read = MGLObject::ReadObject(&file);
  ASSERT_NE(read, nullptr);
  Space* copy = zsl_cast<Space>(read);
  ASSERT_NE(copy, nullptr);
  // The lists now name the copy: the children moved over to it.
  ASSERT_EQ(copy->GetSpaceCount(), 2u);
  EXPECT_EQ(copy->GetSpace(0), &saved.childA);
  EXPECT_EQ(copy->GetSpace(1), &saved.childB);
  EXPECT_EQ(saved.childA.GetOwnerSpace(), copy);
  EXPECT_EQ(saved.space.GetSpaceCount(), 0u);
  ASSERT_EQ(copy->GetItemCount(), 1u);
  EXPECT_EQ(copy->GetItem(0), &saved.item);
  EXPECT_EQ(copy->GetCustomShader(), &saved.shader);
  EXPECT_EQ(copy->GetDrawLayer(), 15);
  EXPECT_TRUE(copy->IsLayerHidden(2));
  int32_t first = 0, second = 0;
  copy->GetLayerOptions(first, second);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, -8);
  ASSERT_EQ(copy->GetParameterMap()->GetLength(), 3u);
  const Uniform* map = copy->FindParameter(u"map");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(*static_cast<MGLImageObject* const*>(map->GetData()), nullptr);  // no image comes back
  EXPECT_EQ(static_cast<const int32_t*>(copy->FindParameter(u"steps")->GetData())[1], -4);
  EXPECT_EQ(static_cast<const float*>(copy->FindParameter(u"tint")->GetData())[1], 0.5f);
  delete read;
  EXPECT_EQ(saved.childA.GetOwnerSpace(), nullptr);
}

// Reads body into a space prepared like the saved one and checks that a
// refused body changes nothing.
void ExpectRefused(const Bytes& body, const char* what) {
  SCOPED_TRACE(what);
  SavedSpace target;
  const Bytes before = target.Body();
  const uint32_t blocks = scene_test::HeapBlocks();
  MemoryFile in(body);
  EXPECT_EQ(target.space.ReadData(&in), 1u);
  EXPECT_EQ(scene_test::HeapBlocks(), blocks);
  EXPECT_EQ(target.Body(), before);
  EXPECT_EQ(target.childA.GetOwnerSpace(), &target.space);
  EXPECT_EQ(target.item.GetParentSpace(), &target.space);
}

TEST(SceneSavedForm, ASpaceRefusesBrokenBodiesAndChangesNothing) {
  const Bytes good = ExpectedBody();
  for (size_t cut = 0; cut < good.size(); ++cut) {
    const std::string what = "cut at " + std::to_string(cut);
    ExpectRefused(Bytes(good.begin(), good.begin() + static_cast<long>(cut)), what.c_str());
  }
  // Offsets: the child count follows the nine words; the uniform count
  // follows "a", "b", the item count, "it", the timer count and "prog"; the
  // first record is "map" (name, type, element count, one element).
  const size_t childCount = 36;
  const size_t uniformCount = 36 + 4 + 6 + 6 + 4 + 8 + 4 + 12;
  ASSERT_EQ(uniformCount, 80u);
  struct Patch {
    const char* what;
    size_t at;
    int32_t value;
  } patches[] = {
      {"negative child count", childCount, -1},
      {"huge child count", childCount, 0x7FFFFFFF},
      {"negative uniform count", uniformCount, -5},
      {"huge uniform count", uniformCount, 0x40000000},
      {"unknown uniform type", uniformCount + 4 + 10, 12},
      {"negative element count", uniformCount + 4 + 10 + 4, -1},
      {"huge element count", uniformCount + 4 + 10 + 4, 0x7FFFFFFF},
      {"more elements than bytes", uniformCount + 4 + 10 + 4, 40},
      {"huge name", uniformCount + 4, 0x7FFFFFFF},
  };
  for (const Patch& p : patches) {
    Bytes bad = good;
    ASSERT_LE(p.at + 4, bad.size()) << p.what;
    std::memcpy(&bad[p.at], &p.value, 4);
    ExpectRefused(bad, p.what);
  }
}

TEST(SceneSavedForm, WithoutAMapperNothingMoves) {
  SavedSpace saved;
  const Bytes body = saved.Body();
  saved.attached.mapper.Detach();
  MemoryFile out;
  EXPECT_EQ(saved.space.WriteData(&out), 1u);
  EXPECT_TRUE(out.Contents().empty());
  MemoryFile in(body);
  Space fresh;
  EXPECT_EQ(fresh.ReadData(&in), 1u);
  EXPECT_EQ(fresh.GetSpaceCount(), 0u);
  EXPECT_EQ(saved.childA.GetOwnerSpace(), &saved.space);
  saved.attached.mapper.Attach();
}

TEST(SceneSavedForm, NamesOfAnotherClassAreSkippedNotDeleted) {
  SavedSpace saved;
  // The child list names the item and the shader, the item list a space.
  Bytes b;
  for (uint32_t w : {1u, 0u, 0u, 0u}) Put(b, w);
  Put(b, int32_t{0});
  Put(b, uint32_t{0});
  Put(b, 0.0f);
  Put(b, int32_t{0});
  Put(b, int32_t{0});
  Put(b, int32_t{3});
  PutName(b, u"it");
  PutName(b, u"prog");
  PutName(b, u"unknown");
  Put(b, int32_t{2});
  PutName(b, u"a");
  PutName(b, u"");
  Put(b, int32_t{0});
  PutName(b, u"it");  // no shader
  Put(b, int32_t{0});
  Space target;
  MemoryFile in(b);
  EXPECT_EQ(target.ReadData(&in), 0u);
  EXPECT_EQ(target.GetSpaceCount(), 0u);
  EXPECT_EQ(target.GetItemCount(), 0u);
  EXPECT_EQ(target.GetCustomShader(), nullptr);
  // Still alive and where they were.
  EXPECT_EQ(saved.item.GetOwnerSpace(), &saved.space);
  EXPECT_EQ(saved.childA.GetOwnerSpace(), &saved.space);
  // A space that would close a loop is skipped as well.
  Bytes loop;
  for (uint32_t w : {1u, 0u, 0u, 0u}) Put(loop, w);
  Put(loop, int32_t{0});
  Put(loop, uint32_t{0});
  Put(loop, 0.0f);
  Put(loop, int32_t{0});
  Put(loop, int32_t{0});
  Put(loop, int32_t{1});
  PutName(loop, u"top");
  for (int i = 0; i < 2; ++i) Put(loop, int32_t{0});
  PutName(loop, u"");
  Put(loop, int32_t{0});
  MemoryFile loopIn(loop);
  EXPECT_EQ(saved.childA.ReadData(&loopIn), 0u);
  EXPECT_EQ(saved.childA.GetSpaceCount(), 0u);
}

TEST(SceneSavedForm, ReadingReleasesTheOldMembers) {
  SavedSpace saved;
  Space other;
  saved.attached.mapper.SetMapping(u"other", &other);
  Bytes b;
  for (uint32_t w : {1u, 0u, 0u, 0u}) Put(b, w);
  Put(b, int32_t{0});
  Put(b, uint32_t{0});
  Put(b, 0.0f);
  Put(b, int32_t{0});
  Put(b, int32_t{0});
  Put(b, int32_t{1});
  PutName(b, u"other");
  for (int i = 0; i < 2; ++i) Put(b, int32_t{0});
  PutName(b, u"");
  Put(b, int32_t{0});
  MemoryFile in(b);
  ASSERT_EQ(saved.space.ReadData(&in), 0u);
  EXPECT_EQ(saved.space.GetSpaceCount(), 1u);
  EXPECT_EQ(saved.space.GetSpace(0), &other);
  // The children and the item it listed before point at it no more.
  EXPECT_EQ(saved.childA.GetOwnerSpace(), nullptr);
  EXPECT_EQ(saved.childA.GetParentSpace(), nullptr);
  EXPECT_EQ(saved.item.GetOwnerSpace(), nullptr);
  EXPECT_EQ(saved.space.GetParameterMap()->GetLength(), 0u);
  EXPECT_EQ(saved.space.GetCustomShader(), nullptr);
  saved.space.ClearSpaces();
}

}  // namespace
