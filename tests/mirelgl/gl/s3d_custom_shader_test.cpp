// Uniform values (storage, change detection, type rules, refused sizes),
// the name-sorted uniform table and the custom shader's helpers.
#include "common/mirelgl/s3d_custom_shader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/mirelgl/s3d_float_matrix.h"
#include "support/heap_balance.h"

namespace s3d_custom_shader_test {

using MirelGL::S3DShaderUniformValue;
using V = S3DShaderUniformValue;

// Tests three layers: a uniform value that stores its bytes inline or on the heap, a table of such
// values sorted by name, and the shader helpers that hand a table to a program. None of it needs a
// GL device, as the program is a fake that records what it is given. This helper reads the number
// of used blocks in the global heap; tests compare it before and after a call to see where a value
// is stored and whether its old storage was freed.
uint32_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

class UniformValueTest : public HeapBalancedTest {};

TEST_F(UniformValueTest, SameValueTwiceIsNoChangeAndLeavesTheFlag) {
  V v;
  const float a[4] = {1, 2, 3, 4};
  EXPECT_TRUE(v.SetVec4(a, 1));
  EXPECT_TRUE(v.IsModified());
  v.SetModified(false);
  EXPECT_FALSE(v.SetVec4(a, 1));
  EXPECT_FALSE(v.IsModified());
  // A change in the last bytes (past the four-byte steps of a vec3) counts.
  const float b[3] = {1, 2, 3};
  EXPECT_TRUE(v.SetVec3(b, 1));
  v.SetModified(false);
  // Differs from the stored value only in the third float, bytes 8 to 11 of 12, so a comparison
  // that stops early would miss it.
  const float c[3] = {1, 2, 3.5f};
  EXPECT_TRUE(v.SetVec3(c, 1));
  EXPECT_TRUE(v.IsModified());
  EXPECT_EQ(v.GetDataSize(), 12u);
}

TEST_F(UniformValueTest, StorageMovesBetweenInlineAndHeap) {
  V v;
  float m[32] = {};
  m[31] = 7;
  const uint32_t before = UsedBlocks();
  // Two matrices take 2 * 64 = 128 bytes, too many for the inline storage, so one heap block is
  // added.
  ASSERT_TRUE(v.SetValue(V::typeMat4, m, 2));
  EXPECT_TRUE(v.IsOnHeap());
  EXPECT_EQ(v.GetDataSize(), 128u);
  EXPECT_EQ(UsedBlocks(), before + 1);
  // One matrix of 64 bytes fits inline again, and the block must be freed, not kept for later
  // growth.
  ASSERT_TRUE(v.SetValue(V::typeMat4, m + 16, 1));
  EXPECT_FALSE(v.IsOnHeap());
  EXPECT_EQ(UsedBlocks(), before);
  // mat3 x 8 (288 bytes) grown to mat4 x 8 needs a new 512-byte block.
  std::vector<float> big(128, 1.0f);
  ASSERT_TRUE(v.SetValue(V::typeMat3, big.data(), 8));
  const void* small = v.GetData();
  // Growing from 8 * 36 = 288 to 8 * 64 = 512 bytes swaps the block: the count stays one above the
  // start, so the old one was freed.
  ASSERT_TRUE(v.SetValue(V::typeMat4, big.data(), 8));
  EXPECT_EQ(v.GetDataSize(), 512u);
  EXPECT_EQ(UsedBlocks(), before + 1);
  EXPECT_EQ(static_cast<const float*>(v.GetData())[127], 1.0f);
  (void)small;
  // A copy holds its own storage.
  V copy(v);
  EXPECT_EQ(copy.GetDataSize(), 512u);
  EXPECT_NE(copy.GetData(), v.GetData());
  EXPECT_EQ(static_cast<const float*>(copy.GetData())[100], 1.0f);
}

TEST_F(UniformValueTest, HostileCountsAreRefusedAndLeaveTheRecord) {
  V v;
  const int32_t one = 5;
  ASSERT_TRUE(v.SetInt(&one, 1));
  v.SetModified(false);
  struct Case {
    // The matrix case comes to 32768 * 64 bytes, exactly 2 MiB, and is already refused. INT32_MAX
    // floats would overflow a 32-bit byte count. The last two use type numbers outside the
    // accepted range.
    int32_t type, count;
  } cases[] = {{V::typeInt, 0}, {V::typeInt, -1}, {V::typeMat4, 2 * 1024 * 1024 / 64}, {V::typeFloat, INT32_MAX},
               {12, 1}, {-1, 1}};
  for (const Case& c : cases) {
    EXPECT_FALSE(v.Reset(c.type, c.count)) << c.type << " " << c.count;
    EXPECT_FALSE(v.SetValue(c.type, nullptr, c.count)) << c.type << " " << c.count;
    EXPECT_EQ(v.GetType(), V::typeInt);
    EXPECT_EQ(v.GetCount(), 1);
    EXPECT_EQ(*static_cast<const int32_t*>(v.GetData()), 5);
    EXPECT_FALSE(v.IsModified());
  }
}

TEST_F(UniformValueTest, InPlaceKeepsTextureValuesForImages) {
  // A made-up address: the test compares only the stored pointer and never follows it.
  auto* image = reinterpret_cast<MirelGL::MGLImageObject*>(uintptr_t{0x1234});
  V imageValue;
  ASSERT_TRUE(imageValue.Reset(V::typeImageRead, 1));
  // Both types hold an image pointer, so the write is accepted, but the record keeps the type it
  // was reset to.
  EXPECT_TRUE(imageValue.SetValueInPlace(V::typeSampler, &image, 1));
  EXPECT_EQ(*static_cast<MirelGL::MGLImageObject* const*>(imageValue.GetData()), image);
  EXPECT_EQ(imageValue.GetType(), V::typeImageRead);

  V sampler;
  ASSERT_TRUE(sampler.SetImage(image));
  // A plain number must not end up where an image pointer is kept. Both in-place writes and the
  // keyed one are refused, and the pointer stays as it was.
  const int32_t forged = 0x41414141;
  EXPECT_FALSE(sampler.SetValueInPlace(V::typeInt, &forged, 1));
  const float f = 1.0f;
  EXPECT_FALSE(sampler.SetValueInPlace(V::typeFloat, &f, 1));
  EXPECT_EQ(*static_cast<MirelGL::MGLImageObject* const*>(sampler.GetData()), image);
  EXPECT_FALSE(sampler.SetKeyed({V::typeSampler, 0x41414141}));

  V vec3;
  const float zero[3] = {};
  ASSERT_TRUE(vec3.Reset(V::typeVec3, 1));
  // One float is 4 bytes and the record needs 12, so accepting it would read past the source.
  EXPECT_FALSE(vec3.SetValueInPlace(V::typeFloat, &f, 1));
  // Only the record's size is copied, however much is given.
  V ints;
  ASSERT_TRUE(ints.Reset(V::typeInt, 1));
  const int32_t many[4] = {9, 9, 9, 9};
  EXPECT_TRUE(ints.SetValueInPlace(V::typeInt, many, 4));
  EXPECT_EQ(ints.GetCount(), 1);
  (void)zero;
}

TEST_F(UniformValueTest, Mat3IsPackedFromRowsOfFour) {
  MirelGL::S3DFloatMatrix m[2];
  // Each element encodes its place as 100k + 10r + c, and the fourth column is -1, so padding
  // copied by mistake shows up at once.
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) m[k].m[r][c] = c == 3 ? -1.0f : float(100 * k + 10 * r + c);
  V v;
  ASSERT_TRUE(v.SetMat3(m, 2));
  ASSERT_EQ(v.GetDataSize(), 72u);
  const float* p = static_cast<const float*>(v.GetData());
  // Packed matrices follow each other every 9 floats: k = 1, r = 2, c = 1 is read at 9 + 6 + 1 =
  // 16 and must be 121.
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(p[9 * k + 3 * r + c], float(100 * k + 10 * r + c));
}

class UniformTableTest : public HeapBalancedTest {};

TEST_F(UniformTableTest, SetAsReplacesAndSetUniformInserts) {
  MirelGL::S3DShaderUniformTable table;
  EXPECT_TRUE(table.SetUniformInt(u"b", 1));
  EXPECT_TRUE(table.SetUniformInt(u"a", 2));
  EXPECT_FALSE(table.SetUniformInt(u"a", 2));
  // A refused value must not leave an empty entry behind under its name.
  EXPECT_FALSE(table.SetUniform(u"bad", V::typeInt, nullptr, -1));
  EXPECT_EQ(table.FindValue(u"bad"), nullptr);
  ASSERT_EQ(table.GetLength(), 2u);
  EXPECT_EQ(table.GetTagAt(0).GetString()[0], u'a');
  const uint32_t before = UsedBlocks();
  auto* fresh = new V;
  const float f = 3.0f;
  fresh->SetFloat(&f, 1);
  // The table takes ownership of the new value and deletes the one it replaces, so the test must
  // not delete it. The result is the entry's index, 0 for the first name in order.
  EXPECT_EQ(table.SetValueAs(u"a", fresh), 0u);
  EXPECT_EQ(table.GetLength(), 2u);
  EXPECT_EQ(table.FindValue(u"a"), fresh);
  // The old value went: one value in, one out.
  EXPECT_EQ(UsedBlocks(), before);
}

// A program with a fixed uniform list that records what it was given.
class TestShader : public MirelGL::S3DCustomShader {
 public:
  void ReleaseProgram() override {}
  const MSystem::SString& GetErrorLog() override { return m_log; }
  const MSystem::SString& GetErrorSource() override { return m_log; }
  // The first declaration of a name wins; a later one is ignored even if its type differs. The
  // position in the list serves as the uniform's index.
  void DeclareUniform(const char16_t* name, int32_t type, int32_t) override {
    if (FindUniform(name) < 0) names.push_back({std::u16string(name), type});
  }
  int32_t FindUniform(const char16_t* name) override {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i].first == name) return static_cast<int32_t>(i);
    return -1;
  }
  // Refuses with 1 an index out of range, including the -1 of an unknown name, and a type other
  // than the declared one. Only the count is recorded; the data is never read.
  int32_t SetUniform(int32_t index, int32_t type, const void*, int32_t count) override {
    if (index < 0 || index >= static_cast<int32_t>(names.size())) return 1;
    if (names[index].second != type) return 1;
    set[names[index].first] = count;
    return 0;
  }
  std::vector<std::pair<std::u16string, int32_t>> names;
  std::map<std::u16string, int32_t> set;

 private:
  MSystem::SString m_log;
};

TEST_F(UniformTableTest, ApplyGivesThreeForAnUnknownNameAndSetsTheRest) {
  TestShader shader;
  const MirelGL::S3DUniformDeclaration decl[] = {{u"color", V::typeVec4, 1}, {u"count", V::typeInt, 1},
                                                 {u"color", V::typeFloat, 1}};
  // The third declaration repeats a name with another type, so two uniforms remain and the first
  // keeps its vec4 type.
  shader.DeclareUniforms(decl, 3);
  ASSERT_EQ(shader.names.size(), 2u);
  EXPECT_EQ(shader.names[0].second, V::typeVec4);
  {
    MirelGL::S3DShaderUniformTable table;
    const float c[4] = {1, 1, 1, 1};
    table.SetUniformVec4(u"color", c);
    table.SetUniformInt(u"count", 4);
    table.SetUniformInt(u"missing", 1);
    EXPECT_EQ(shader.ApplyUniformTable(table), 3);
    EXPECT_EQ(shader.set.size(), 2u);
    shader.set.clear();
    // A type the program refuses: its code.
    table.RemoveAt(static_cast<uint32_t>(table.FindIndex(u"missing")));
    table.SetUniformVec4(u"count", c);
    EXPECT_EQ(shader.ApplyUniformTable(table), 1);
    // The record was cleared before this call, so the entry proves that the accepted uniform was
    // set although the other was refused.
    EXPECT_EQ(shader.set.count(u"color"), 1u);
  }
  EXPECT_EQ(shader.SetUniformInt(u"nothing", nullptr, 1), 1);
  // Index 1 is the second declared uniform, an int, so the type matches and the call gives 0.
  EXPECT_EQ(shader.SetUniformInt(1, 7), 0);
}

}  // namespace
