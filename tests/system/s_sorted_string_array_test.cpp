// The sorted string array: positions in the order added, an index sorted
// by text, rebuilt after removals.
#include <gtest/gtest.h>

#include "system/s_sorted_string_array.h"

namespace s_sorted_string_array_test {

using MSystem::SString;

TEST(SortedStringArray, PositionsStayWhileTheIndexSorts) {
  MSystem::SSortedStringArray names;
  const char16_t* texts[] = {u"normal", u"pushed", u"", u"focus", u"pushed", u"disable", u"norm"};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(names.Add(new SString(texts[i])), i);
  const MSystem::SArray<uint32_t>& index = names.GetIndex();
  ASSERT_EQ(index.GetLength(), 7u);
  // Neighbours may compare equal, since "pushed" is stored twice.
  for (uint32_t k = 1; k < 7; ++k)
    EXPECT_LE(MSystem::SSortedStringArray::CompareText(names.GetAt(index[k - 1]), names.GetAt(index[k])->GetString()), 0);
  EXPECT_EQ(names.Find(u"normal"), 0);
  EXPECT_EQ(names.Find(u"norm"), 6);
  // A null search text counts as empty and finds the entry at position 2.
  EXPECT_EQ(names.Find(nullptr), 2);
  EXPECT_EQ(names.Find(u"disable"), 5);
  EXPECT_EQ(names.Find(u"disabled"), -1);
  int32_t pushed = names.Find(u"pushed");
  // With equal texts the search may land on either one.
  EXPECT_TRUE(pushed == 1 || pushed == 4);
  // This is a slot in the sorted index, not a position in the array.
  EXPECT_EQ(names.FindPosition(u"a"), 1u);  // after "" only
  names.RemoveAt(0, 2);
  EXPECT_TRUE(names.IsIndexDirty());
  EXPECT_EQ(names.Find(u"normal"), -1);
  // Removing the first two entries moves the second "pushed" from 4 to 2. The search before this
  // one already had to rebuild the index, or it would still have found "normal".
  EXPECT_EQ(names.Find(u"pushed"), 2);
  EXPECT_FALSE(names.IsIndexDirty());
  names.RemoveAt(0, names.GetLength());
  EXPECT_EQ(names.Find(u""), -1);
  EXPECT_EQ(names.Add(nullptr), 0u);
  // A stored null is found as empty text.
  EXPECT_EQ(names.Find(u""), 0);
}

TEST(SortedStringArray, AppendedStringsJoinTheIndexAtTheNextSearch) {
  MSystem::SSortedStringArray names;
  EXPECT_EQ(names.Add(new SString(u"m")), 0u);
  const char16_t* texts[] = {u"z", u"a", u"m", nullptr, u"\xD800", u"b"};
  // Append hands out positions 1 to 6 but leaves the sorting to the next Find.
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(names.Append(texts[i] ? new SString(texts[i]) : nullptr), i + 1);
  EXPECT_TRUE(names.IsIndexDirty());
  EXPECT_EQ(names.Find(u"a"), 2);
  EXPECT_FALSE(names.IsIndexDirty());
  const int32_t m = names.Find(u"m");
  EXPECT_TRUE(m == 0 || m == 3);
  EXPECT_EQ(names.Find(u""), 4);
  // A lone surrogate is stored and compared like other text.
  EXPECT_EQ(names.Find(u"\xD800"), 5);
  EXPECT_EQ(names.Add(new SString(u"c")), 7u);
  EXPECT_EQ(names.Find(u"c"), 7);
  const MSystem::SArray<uint32_t>& index = names.GetIndex();
  ASSERT_EQ(index.GetLength(), 8u);
  for (uint32_t k = 1; k < 8; ++k) {
    const SString* next = names.GetAt(index[k]);
    // CompareText takes a null entry as its first argument, but the second is a plain text
    // pointer, so a null entry is replaced by empty text there.
    EXPECT_LE(MSystem::SSortedStringArray::CompareText(names.GetAt(index[k - 1]), next ? next->GetString() : u""), 0);
  }
}

}  // namespace
