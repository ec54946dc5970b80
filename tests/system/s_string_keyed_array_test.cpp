// MSystem::SStringKeyedArray: unsigned UTF-16 order, prefixes, copying and
// replacing values, clamped removal.
#include "system/s_string_keyed_array.h"

#include <gtest/gtest.h>

#include "tests/support/heap_balance.h"

namespace {

using MSystem::SStringKeyedArray;

class StringKeyedArrayTest : public HeapBalancedTest {};

std::vector<std::u16string> Keys(const SStringKeyedArray<int>& a) {
  std::vector<std::u16string> keys;
  for (uint32_t i = 0; i < a.GetLength(); ++i) keys.emplace_back(a.GetKeyAt(i).GetString());
  return keys;
}

TEST_F(StringKeyedArrayTest, KeepsUnsignedUnitOrderWithPrefixesFirst) {
  SStringKeyedArray<int> a;
  const char16_t* keys[] = {u"abc", u"ab", u"\x8000", u"b", u"", u"abd", u"\x7FFF"};
  for (int i = 0; i < 7; ++i) a.SetAt(keys[i], i);
  EXPECT_EQ(Keys(a), (std::vector<std::u16string>{u"", u"ab", u"abc", u"abd", u"b", u"\x7FFF", u"\x8000"}));
  struct Case {
    const char16_t* key;
    int index;
  } cases[] = {{u"ab", 1}, {u"abc", 2}, {u"a", -1}, {u"abcd", -1}, {u"\x8000", 6}, {u"", 0}, {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(a.Find(c.key), c.index);
  ASSERT_NE(a.FindValue(u"\x8000"), nullptr);
  EXPECT_EQ(*a.FindValue(u"\x8000"), 2);
  EXPECT_EQ(a.FindValue(u"zz"), nullptr);
}

TEST_F(StringKeyedArrayTest, SetAtCopiesTheKeyAndReplacesAnEqualOne) {
  SStringKeyedArray<MSystem::SArray<int>> a;
  char16_t key[] = u"key";
  MSystem::SArray<int> value;
  value.Add(1);
  value.Add(2);
  EXPECT_EQ(a.SetAt(key, value), 0);
  key[0] = u'x';  // the array holds its own copy of the key
  value[0] = 9;   // and of the value's elements
  ASSERT_NE(a.FindValue(u"key"), nullptr);
  EXPECT_EQ((*a.FindValue(u"key"))[0], 1);
  MSystem::SArray<int> other;
  other.Add(7);
  EXPECT_EQ(a.SetAt(u"key", other), 0);  // the old value and its array are freed
  EXPECT_EQ(a.GetLength(), 1u);
  EXPECT_EQ(a.FindValue(u"key")->GetLength(), 1u);
}

TEST_F(StringKeyedArrayTest, RemoveAtClampsTheCountAndIgnoresIndicesPastTheEnd) {
  SStringKeyedArray<int> a;
  for (const char16_t* k : {u"a", u"b", u"c", u"d"}) a.SetAt(k, 0);
  a.RemoveAt(4, 1);
  EXPECT_EQ(a.GetLength(), 4u);
  a.RemoveAt(1, 1);
  EXPECT_EQ(Keys(a), (std::vector<std::u16string>{u"a", u"c", u"d"}));
  a.RemoveAt(1, 0xFFFFFFFF);
  EXPECT_EQ(Keys(a), (std::vector<std::u16string>{u"a"}));
}

}  // namespace
