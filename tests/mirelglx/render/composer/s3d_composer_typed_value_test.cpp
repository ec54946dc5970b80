// TypedValue: inline and heap storage, typed constructors and text forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_typed_value.h"
#include "mirelglx/render/composer/composer_test_support.h"


namespace s3d_composer_typed_value_test {
using namespace MirelGL;
using composer_test::Text;
using TypedValue = S3DSceneComposer::TypedValue;

// Walks one value through heap, inline, heap and inline again; the block count at the end shows
// that each heap block left behind was freed.
TEST(ComposerTypedValue, StorageMovesBetweenInlineAndHeapByLength) {
  const uint32_t before = composer_test::HeapBlocks();
  uint8_t small[24], large[200];
  for (int i = 0; i < 200; ++i) large[i] = static_cast<uint8_t>(i);
  // Taken from offset 50, so small holds 50 to 73 and cannot be mistaken for leftover bytes from
  // the start of large.
  std::memcpy(small, large + 50, sizeof small);
  {
    // 200 bytes need the heap, while the 100 bytes assigned further down fit inline, so the limit
    // lies between them.
    TypedValue v(large, sizeof large, typeBinary);
    EXPECT_FALSE(v.IsInline());
    EXPECT_EQ(std::memcmp(v.GetData(), large, sizeof large), 0);
    ASSERT_TRUE(v.Assign(small, sizeof small, typePosition));
    EXPECT_TRUE(v.IsInline());
    EXPECT_EQ(v.GetType(), typePosition);
    EXPECT_EQ(std::memcmp(v.GetData(), small, sizeof small), 0);
    ASSERT_TRUE(v.Assign(large, sizeof large, typeBinary));
    EXPECT_FALSE(v.IsInline());
    // A value assigned from its own bytes stays whole.
    ASSERT_TRUE(v.Assign(v.GetData(), 150, typeBinary));
    EXPECT_EQ(std::memcmp(v.GetData(), large, 150), 0);
    // The source is the value's own heap block and the target is the inline buffer, so the bytes
    // must be copied before the block is freed.
    ASSERT_TRUE(v.Assign(v.GetData(), 100, typeBinary));
    EXPECT_TRUE(v.IsInline());
    EXPECT_EQ(std::memcmp(v.GetData(), large, 100), 0);
    // Assigning no bytes empties the value and leaves no data pointer, whatever was held before.
    v.Assign(nullptr, 0, typeScalar);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(v.GetData(), nullptr);
  }
  {
    std::u16string text(2000, u'k');
    TypedValue v(text.c_str(), typeCommand);
    // 2000 characters and the terminator, two bytes each: 4002 bytes.
    EXPECT_EQ(v.GetLength(), 2u * 2001);
    EXPECT_FALSE(v.IsInline());
    TypedValue copy(v);
    // A copy owns a block of its own; with a shared one, clearing the copy below would take the
    // text from the original.
    EXPECT_NE(copy.GetData(), v.GetData());
    EXPECT_EQ(std::u16string(copy.AsText()), text);
    TypedValue assigned;
    assigned = copy;
    // Self-assignment must not free the block it is about to read.
    assigned = assigned;
    EXPECT_EQ(std::u16string(assigned.AsText()), text);
    copy.Clear();
    EXPECT_TRUE(copy.IsEmpty());
    // Clear forgets the type as well, unlike Assign with no bytes, which keeps the type it is
    // given.
    EXPECT_EQ(copy.GetType(), typeInvalid);
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

TEST(ComposerTypedValue, ConstructorsStoreTheByteForms) {
  S3DQuaternion half(0, 0, 0, 1);  // half turn about z
  TypedValue q(half, typeRotation);
  // A quaternion is not stored as its four parts but as the rotation matrix it stands for, nine
  // doubles.
  ASSERT_EQ(q.GetLength(), 72u);
  S3DMatrix m = q.AsMatrix();
  EXPECT_EQ(m.m[0][0], -1.0);
  EXPECT_EQ(m.m[1][1], -1.0);
  EXPECT_EQ(m.m[2][2], 1.0);
  TypedValue color = TypedValue::FromColor(0x00FF8000, typeColor);
  EXPECT_EQ(color.AsVector().x, 255.0);
  EXPECT_EQ(color.AsVector().y, 128.0);
  EXPECT_EQ(color.AsVector().z, 0.0);
  // The cast selects the text constructor. A null text is stored as an empty one, the terminator
  // alone, so AsText still has a string to return.
  TypedValue none(static_cast<const char16_t*>(nullptr), typeSelector);
  EXPECT_EQ(none.GetLength(), 2u);
  EXPECT_EQ(std::u16string(none.AsText()), u"");
  S3DPoseBlendValue pose;
  pose.pose2 = 3;
  TypedValue p(pose);
  EXPECT_EQ(p.GetType(), typePose);
  EXPECT_EQ(p.GetLength(), 32u);
  EXPECT_EQ(p.AsPose().pose2, 3u);
  S4DMatrix m4;
  EXPECT_EQ(TypedValue(m4, typeMatrix4).GetLength(), 128u);
  // The braced argument types choose the constructor and with it the stored size: one byte here,
  // an int32_t and a double below.
  EXPECT_EQ(TypedValue(uint8_t{1}, typeBoolean).GetLength(), 1u);
  EXPECT_EQ(TypedValue(int32_t{-1}, typeInteger).AsInteger(), -1);
  EXPECT_EQ(TypedValue(2.5, typeScalar).AsDouble(), 2.5);
  // The record view is the holder's first three members.
  const S3DTypedValueRecord& record = p.GetRecord();
  EXPECT_EQ(record.type, typePose);
  // The record points at the value's own bytes, so it is of use only while p lives.
  EXPECT_EQ(record.data, p.GetData());
  EXPECT_EQ(record.length, 32u);
}

TEST(ComposerTypedValue, TextFormsRoundTripByType) {
  const uint8_t bytes[5] = {0, 0xFF, 0x10, 'a', 0x80};
  struct Case {
    TypedValue value;
    std::u16string text;
  };
  // Vectors and matrices are written with six decimals, a lone scalar in its short form. Binary is
  // Base64: 00 FF 10 becomes AP8Q, and the remaining 61 80 becomes YYA with one padding sign.
  const Case cases[] = {
      {TypedValue(S3DVector{1, 2.5, -3}, typeZoom), u"1.000000 2.500000 -3.000000"},
      {TypedValue(0.25, typeScalar), u"0.25"},
      {TypedValue(int32_t{-7}, typeInteger), u"-7"},
      {TypedValue(uint8_t{1}, typeBoolean), u"true"},
      {TypedValue(u"go on", typeCommand), u"go on"},
      {TypedValue(bytes, sizeof bytes, typeBinary), u"AP8QYYA="},
      {TypedValue(S3DMatrix(1, 2, 3), typeMatrix),
       u"1.000000 0.000000 0.000000 0.000000 2.000000 0.000000 0.000000 0.000000 3.000000"},
  };
  for (const Case& c : cases) {
    MSystem::SString out;
    c.value.ToText(out);
    EXPECT_EQ(Text(out), c.text) << c.value.GetType();
    TypedValue back(c.value);
    back.Assign(nullptr, 0, c.value.GetType());
    // Assign of nothing keeps the type for FromText.
    ASSERT_TRUE(back.FromText(out.GetString())) << c.value.GetType();
    ASSERT_EQ(back.GetLength(), c.value.GetLength());
    // Equal bytes can be asked for because every number in the table is exact in its text; a third
    // cut to six decimals would not come back the same.
    EXPECT_EQ(std::memcmp(back.GetData(), c.value.GetData(), back.GetLength()), 0) << c.value.GetType();
  }
  TypedValue empty;
  // A value without a type gives FromText no form to parse by.
  EXPECT_FALSE(empty.FromText(u"1"));
  TypedValue n(int32_t{5}, typeInteger);
  // One stray character rejects the whole text, and the value held before stays as it was; the
  // binary case below keeps its two bytes in the same way.
  EXPECT_FALSE(n.FromText(u"5x"));
  EXPECT_EQ(n.AsInteger(), 5);
  TypedValue bin(bytes, 2, typeBinary);
  EXPECT_FALSE(bin.FromText(u"A*=="));
  EXPECT_EQ(bin.GetLength(), 2u);
}

// Every code with byte forms of every length around its own: the text of
// what is held reads back to a value of the same text, and nothing is read
// past the bytes held (ASan).
TEST(ComposerTypedValue, EveryCodeWithShortAndLongBytesRoundTripsItsText) {
  const uint32_t before = composer_test::HeapBlocks();
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  // Byte patterns that are no finite doubles would not read back: halves of
  // 1.0 repeated keep every double finite.
  std::vector<double> reals(40);
  // Multiples of one half from -3.0 to 16.5, all exact in six decimals, so formatting loses
  // nothing.
  for (size_t i = 0; i < reals.size(); ++i) reals[i] = 0.5 * static_cast<double>(i) - 3.0;
  // The lengths lie at and next to the sizes of the typed forms, such as 8, 16, 24, 32, 72 and 128
  // bytes, where a read past the end would begin.
  const uint32_t lengths[] = {0, 1, 2, 3, 7, 8, 15, 16, 23, 24, 31, 32, 71, 72, 127, 128, 129, 300};
  for (int32_t code : {INT32_MIN, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) {
    for (uint32_t length : lengths) {
      SCOPED_TRACE(::testing::Message() << "code " << code << " length " << length);
      const bool numeric = code == 0 || (code >= 1 && code <= 6) || code == 13 || code == 14 || code == 15;
      // The 40 doubles take 320 bytes and so cover even the longest length, 300.
      const void* data = numeric && length <= reals.size() * 8 ? static_cast<const void*>(reals.data())
                                                               : static_cast<const void*>(bytes.data());
      TypedValue v(data, length, code);
      // The length is kept as given even if it does not suit the code, so ToText has to cope with,
      // say, 23 bytes of a 24-byte form.
      EXPECT_EQ(v.GetLength(), length);
      MSystem::SString text;
      v.ToText(text);
      TypedValue back;
      back.Assign(nullptr, 0, code);
      if (!back.FromText(text.GetString())) continue;  // no text form, or none for these bytes
      MSystem::SString again;
      back.ToText(again);
      // Texts are compared and not bytes, so back need not have the odd length that v was given.
      EXPECT_EQ(Text(again), Text(text));
    }
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

}  // namespace
