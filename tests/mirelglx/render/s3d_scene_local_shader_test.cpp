// The local shader: its uniform table and copies of it.
#include <gtest/gtest.h>

#include "common/mirelglx/render/s3d_scene.h"
#include "scene_test_support.h"

namespace s3d_scene_local_shader_test {

using namespace MirelGL;
using Uniform = S3DShaderUniformValue;

// Both calls use one name, so the second must overwrite the stored value in place of adding an
// entry, and the map keeps a length of 1.
TEST(SceneLocalShader, SetParameterCreatesOnceThenUpdates) {
  S3DScene::LocalShader shader;
  const float first[3] = {1, 2, 3}, second[3] = {4, 5, 6};
  EXPECT_TRUE(shader.SetParameter(u"tint", Uniform::typeVec3, first, 1));
  EXPECT_TRUE(shader.SetParameter(u"tint", Uniform::typeVec3, second, 1));
  ASSERT_EQ(shader.GetParameterMap()->GetLength(), 1u);
  const Uniform* value = shader.FindParameter(u"tint");
  ASSERT_NE(value, nullptr);
  // Element 2 is 3 in the first array and 6 in the second, so reading 6 shows that the update
  // replaced the data.
  EXPECT_EQ(static_cast<const float*>(value->GetData())[2], 6.0f);
  EXPECT_EQ(shader.FindParameter(u"Tint"), nullptr);  // names compare exactly
  EXPECT_EQ(shader.FindParameter(nullptr), nullptr);
  // A new shape reallocates under the same name.
  const int32_t n[2] = {7, 8};
  EXPECT_TRUE(shader.SetParameter(u"tint", Uniform::typeInt, n, 2));
  EXPECT_EQ(shader.FindParameter(u"tint")->GetCount(), 2);
  // Refused values are not stored: an unknown type, no elements, too much.
  EXPECT_FALSE(shader.SetParameter(u"bad", 12, n, 1));
  EXPECT_FALSE(shader.SetParameter(u"none", Uniform::typeInt, n, 0));
  // The source is null, so this must be refused on its size before any element is read: 2^20
  // matrices of sixteen floats would take 64 MiB.
  EXPECT_FALSE(shader.SetParameter(u"huge", Uniform::typeMat4, nullptr, 1 << 20));
  // Still 1, because a refused call must not leave an empty entry under its name.
  EXPECT_EQ(shader.GetParameterMap()->GetLength(), 1u);
  // Sorted by name.
  shader.SetParameter(u"alpha", Uniform::typeFloat, first, 1);
  // Added after "tint", yet found at index 0.
  EXPECT_EQ(std::u16string(shader.GetParameterMap()->GetTagAt(0).GetString()), u"alpha");
}

TEST(SceneLocalShader, ACopyOwnsItsValues) {
  // Counted before the inner scope opens, so the check at the end covers everything both shaders
  // allocated and freed.
  const uint32_t blocks = scene_test::HeapBlocks();
  {
    S3DScene::LocalShader original;
    auto* program = reinterpret_cast<S3DCustomShader*>(uintptr_t{0x40});  // not owned, never used
    original.SetCustomShader(program);
    const float v = 1.0f, w = 2.0f;
    original.SetParameter(u"gain", Uniform::typeFloat, &v, 1);
    S3DScene::LocalShader copy(original);
    EXPECT_EQ(copy.GetCustomShader(), program);
    // Different addresses mean that the copy holds a value of its own; with a shared one, the
    // write below would change both shaders.
    ASSERT_NE(copy.FindParameter(u"gain"), original.FindParameter(u"gain"));
    copy.SetParameter(u"gain", Uniform::typeFloat, &w, 1);
    EXPECT_EQ(*static_cast<const float*>(original.FindParameter(u"gain")->GetData()), 1.0f);
    EXPECT_EQ(*static_cast<const float*>(copy.FindParameter(u"gain")->GetData()), 2.0f);
    // Emptying the original's map destroys its values, and the copy must still find its own
    // afterwards.
    original.GetParameterMap()->RemoveAll();
    EXPECT_NE(copy.FindParameter(u"gain"), nullptr);
  }
  EXPECT_EQ(scene_test::HeapBlocks(), blocks);
}

}  // namespace
