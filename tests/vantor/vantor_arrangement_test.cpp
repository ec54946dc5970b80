// Arrangements: member placement, storage size, merging with and without
// the default-data buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "vantor/vantor_arrangement.h"
#include "vantor/vantor_buffer_classes.h"


namespace vantor_arrangement_test {
using Vantor::LArrangement;
using Vantor::LArrangementBuffer;
using Vantor::LType;

struct Expected {
  const char16_t* name;
  int32_t offset, bytes;
};

void ExpectMembers(const LArrangement& a, std::initializer_list<Expected> members) {
  EXPECT_EQ(a.m_members.size(), members.size());
  for (const Expected& m : members) {
    LArrangement::Element e;
    ASSERT_TRUE(a.GetElement(e, m.name)) << std::string(m.name, m.name + std::char_traits<char16_t>::length(m.name));
    EXPECT_EQ(e.offset, m.offset);
    EXPECT_EQ(e.bytes, m.bytes);
    EXPECT_EQ(e.count, 1);
  }
}

const LType kByte(Vantor::typeInt8), kShort(Vantor::typeInt16), kInt(Vantor::typeInt32), kDouble(Vantor::typeDouble);


TEST(VantorArrangement, MadeEmpty) {
  LArrangement a;
  EXPECT_EQ(a.m_alignUnit, 1);
  EXPECT_EQ(a.m_maxAlign, 1);
  EXPECT_EQ(a.m_size, 0);
  EXPECT_EQ(a.GetStorageSize(), 0);
  EXPECT_FALSE(a.IsMember(u"x"));
  LArrangement::Element e;
  EXPECT_FALSE(a.GetElement(e, u"x"));
}

TEST(VantorArrangement, PlacesMembersAtTheirAlignment) {
  LArrangement a;
  a.AddMember(u"i", kInt);
  a.AddMember(u"b", kByte);
  a.AddMember(u"d", kDouble);
  ExpectMembers(a, {{u"i", 0, 4}, {u"b", 4, 1}, {u"d", 8, 8}});
  EXPECT_EQ(a.m_size, 16);
  EXPECT_EQ(a.m_maxAlign, 8);
  EXPECT_EQ(a.GetStorageSize(), 16);

  LArrangement s;
  s.AddMember(u"b", kByte);
  s.AddMember(u"s", kShort);
  ExpectMembers(s, {{u"b", 0, 1}, {u"s", 2, 2}});
  EXPECT_EQ(s.m_size, 4);
  EXPECT_EQ(s.m_maxAlign, 2);
}

TEST(VantorArrangement, AlignmentUnitPlacesButDoesNotRaiseTheLargest) {
  LArrangement a;
  a.m_alignUnit = 4;
  a.AddMember(u"a", kByte);
  a.AddMember(u"b", kByte);
  ExpectMembers(a, {{u"a", 0, 1}, {u"b", 4, 1}});
  EXPECT_EQ(a.m_size, 5);
  EXPECT_EQ(a.m_maxAlign, 1);
  EXPECT_EQ(a.GetStorageSize(), 8);
}

TEST(VantorArrangement, ARepeatedNameKeepsItsMemberButTheSizeGrows) {
  LArrangement a;
  a.AddMember(u"x", kByte);
  a.AddMember(u"x", kDouble);
  ExpectMembers(a, {{u"x", 0, 1}});
  EXPECT_EQ(a.m_size, 16);
  EXPECT_EQ(a.m_maxAlign, 8);
}

TEST(VantorArrangement, MembersAreOrderedByCodeUnits) {
  LArrangement a;
  for (const char16_t* name : {u"\xFF21", u"b", u"B", u"a"}) a.AddMember(name, kByte);
  std::u16string order;
  for (const auto& [name, element] : a.m_members) order += name;
  EXPECT_EQ(order, u"Bab\xFF21");
}

TEST(VantorArrangement, RoundingAndClearing) {
  LArrangement a;
  a.m_alignUnit = 4;
  a.AddMember(u"d", kDouble);
  a.AddMember(u"b", kByte);
  EXPECT_EQ(a.m_size, 9);
  a.RoundSize(4);
  EXPECT_EQ(a.m_size, 12);
  a.RoundSize(1);
  EXPECT_EQ(a.m_size, 12);
  a.Clear();
  EXPECT_TRUE(a.m_members.empty());
  EXPECT_EQ(a.m_size, 0);
  EXPECT_EQ(a.m_alignUnit, 4);
  EXPECT_EQ(a.m_maxAlign, 8);
}

TEST(VantorArrangement, MergePlacesTheOtherFromTheRoundedBaseAndReportsHiddenMembers) {
  LArrangement base;
  for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e", u"f"}) base.AddMember(name, kByte);
  ASSERT_EQ(base.m_size, 6);

  LArrangement derived;
  derived.AddMember(u"i", kInt);
  derived.AddMember(u"c", kByte);
  ASSERT_EQ(derived.m_size, 5);
  ASSERT_EQ(derived.m_maxAlign, 4);

  std::vector<LArrangement::Element> hidden = base.Merge(derived);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].offset, 2);
  ExpectMembers(base, {{u"a", 0, 1}, {u"b", 1, 1}, {u"c", 12, 1}, {u"d", 3, 1}, {u"e", 4, 1}, {u"f", 5, 1}, {u"i", 8, 4}});
  EXPECT_EQ(base.m_size, 16);
  EXPECT_EQ(base.m_maxAlign, 4);
}

TEST(VantorArrangement, CopiesShareTheBuffer) {
  LArrangementBuffer a;
  a.AddMember(u"i", kInt);
  auto buffer = a.GetBuffer();
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->size(), 4u);
  EXPECT_EQ(a.GetBuffer(), buffer);

  LArrangementBuffer copy(a);
  EXPECT_EQ(copy.m_buffer, buffer);
  EXPECT_EQ(copy.m_size, 4);
  LArrangementBuffer assigned;
  assigned = a;
  EXPECT_EQ(assigned.m_buffer, buffer);
  EXPECT_EQ(buffer.use_count(), 4);

  assigned.Clear();
  EXPECT_FALSE(assigned.m_buffer);
  EXPECT_EQ(buffer.use_count(), 3);
}

TEST(VantorArrangement, TheBufferGrowsWithZerosKeepingItsBytes) {
  LArrangementBuffer a;
  a.AddMember(u"b", kByte);
  auto buffer = a.GetBuffer();
  ASSERT_TRUE(buffer);
  (*buffer)[0] = 0x5A;
  a.AddMember(u"d", kDouble);
  EXPECT_EQ(a.GetBuffer(), buffer);
  ASSERT_EQ(buffer->size(), 16u);
  EXPECT_EQ((*buffer)[0], 0x5A);
  for (size_t i = 1; i < 16; ++i) EXPECT_EQ((*buffer)[i], 0) << i;
}

TEST(VantorArrangement, MergingWithBuffersPutsDefaultsAtTheMembersNewOffsets) {
  // Base: six bytes, largest alignment 1; derived: an int with a default.
  LArrangementBuffer base;
  for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e", u"f"}) base.AddMember(name, kByte);
  auto baseBytes = base.GetBuffer();
  ASSERT_TRUE(baseBytes);
  std::memcpy(baseBytes->data(), "ABCDEF", 6);

  LArrangementBuffer derived;
  derived.AddMember(u"x", kInt);
  auto derivedBytes = derived.GetBuffer();
  ASSERT_TRUE(derivedBytes);
  const uint32_t value = 0x11223344;
  std::memcpy(derivedBytes->data(), &value, 4);

  ASSERT_TRUE(base.MergeWithBuffer(derived));
  LArrangement::Element x;
  ASSERT_TRUE(base.GetElement(x, u"x"));
  EXPECT_EQ(x.offset, 8);
  auto merged = base.GetBuffer();
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->size(), 12u);
  uint32_t read = 0;
  std::memcpy(&read, merged->data() + x.offset, 4);
  EXPECT_EQ(read, value);
  EXPECT_EQ(std::memcmp(merged->data(), "ABCDEF\0\0", 8), 0);
}

TEST(VantorArrangement, MergingWithBuffersIntoALongerBufferOrNone) {
  // This buffer reaches past the base (unit 4: storage 8, base 5).
  LArrangementBuffer longer;
  longer.m_alignUnit = 4;
  longer.AddMember(u"a", kByte);
  longer.AddMember(u"b", kByte);
  ASSERT_TRUE(longer.GetBuffer());
  ASSERT_EQ(longer.m_buffer->size(), 8u);
  LArrangementBuffer other;
  other.AddMember(u"z", kByte);
  (*other.GetBuffer())[0] = 0x77;
  ASSERT_TRUE(longer.MergeWithBuffer(other));
  LArrangement::Element z;
  ASSERT_TRUE(longer.GetElement(z, u"z"));
  EXPECT_EQ(z.offset, 5);
  EXPECT_EQ((*longer.m_buffer)[5], 0x77);

  // Without a buffer of its own, one is made and the base stays zero.
  LArrangementBuffer none;
  none.AddMember(u"s", kShort);
  ASSERT_TRUE(none.MergeWithBuffer(other));
  ASSERT_TRUE(none.m_buffer);
  EXPECT_EQ((*none.m_buffer)[0], 0);
  EXPECT_EQ((*none.m_buffer)[2], 0x77);

  // An arrangement merged with itself copies its own bytes.
  LArrangementBuffer self;
  self.AddMember(u"q", kInt);
  (*self.GetBuffer())[1] = 9;
  std::vector<LArrangement::Element> hidden;
  ASSERT_TRUE(self.MergeWithBuffer(self, &hidden));
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].offset, 0);
  ASSERT_EQ(self.m_buffer->size(), 8u);
  EXPECT_EQ((*self.m_buffer)[5], 9);
}

TEST(VantorArrangement, BuffersBeyondTheCapAreRefused) {
  LArrangementBuffer big;
  big.m_size = 0x7FFFFFFA;
  big.m_maxAlign = 8;
  LArrangementBuffer other;
  other.AddMember(u"d", kDouble);
  ASSERT_TRUE(other.GetBuffer());
  EXPECT_FALSE(big.MergeWithBuffer(other));
  EXPECT_EQ(big.m_size, 0x7FFFFFFA);
  EXPECT_FALSE(big.IsMember(u"d"));
  EXPECT_FALSE(big.m_buffer);
}

// Sizes and offsets are 32-bit: a member that would end past 2^31-1 bytes
// is refused and leaves the layout as it was, where the size wrapped to a
// small or negative one that no type size check could see.
TEST(VantorArrangement, MembersEndingPastTheLargestSizeAreRefused) {
  // int[0x40000000][4]: 2^34 bytes.
  Vantor::LPtr<Vantor::LDataArrayClass> huge(
      new Vantor::LDataArrayClass(nullptr, nullptr, u"int[][]", kInt, {0x40000000, 4}));
  const LType hugeType(huge.Ptr());
  const struct {
    int32_t size;
    LType type;
    bool added;
  } cases[] = {
      {0x7FFFFFF0, kDouble, true},   // ends at 0x7FFFFFF8
      {0x7FFFFFF8, kDouble, false},  // would end at 2^31
      {0x7FFFFFFE, kByte, true},     // ends at 2^31-1 exactly
      {0x7FFFFFFF, kByte, false},
      {0x7FFFFFFD, kInt, false},     // placed at 2^31: past the end before its bytes
      {0, hugeType, false},
  };
  for (const auto& c : cases) {
    LArrangement a;
    a.m_size = c.size;
    EXPECT_EQ(a.AddMember(u"m", c.type), c.added) << c.size;
    EXPECT_EQ(a.IsMember(u"m"), c.added) << c.size;
    if (!c.added) {
      EXPECT_EQ(a.m_size, c.size);
      EXPECT_EQ(a.m_maxAlign, 1);
    }
    EXPECT_GE(a.GetStorageSize(), a.m_size);
  }

  // Rounding never passes the largest size either.
  LArrangement rounded;
  rounded.m_size = 0x7FFFFFF9;
  EXPECT_TRUE(rounded.RoundSize(1));
  EXPECT_FALSE(rounded.RoundSize(8));
  EXPECT_EQ(rounded.m_size, 0x7FFFFFF9);
  rounded.m_size = 0x7FFFFFF7;
  EXPECT_TRUE(rounded.RoundSize(8));
  EXPECT_EQ(rounded.m_size, 0x7FFFFFF8);

  // A merge that would pass the largest size changes nothing.
  LArrangementBuffer base;
  base.m_size = 0x7FFFFFF0;
  LArrangementBuffer other;
  other.AddMember(u"a", kDouble);
  other.AddMember(u"b", kDouble);
  other.AddMember(u"c", kDouble);
  ASSERT_FALSE(base.FitsMerge(other));
  EXPECT_TRUE(base.Merge(other).empty());
  EXPECT_FALSE(base.MergeWithBuffer(other));
  EXPECT_EQ(base.m_size, 0x7FFFFFF0);
  EXPECT_EQ(base.m_maxAlign, 1);
  EXPECT_FALSE(base.IsMember(u"a"));
  // One double more fits: the merged size ends at 0x7FFFFFF8.
  LArrangement one;
  one.AddMember(u"a", kDouble);
  ASSERT_TRUE(base.FitsMerge(one));
  base.Merge(one);
  EXPECT_EQ(base.m_size, 0x7FFFFFF8);
}

}  // namespace vantor_arrangement_test
