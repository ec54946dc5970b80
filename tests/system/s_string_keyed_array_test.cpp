// MSystem::SStringKeyedArray: unsigned UTF-16 order, prefixes, copying and
// replacing values, clamped removal.
#include "system/s_string_keyed_array.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/heap_balance.h"

namespace s_string_keyed_array_test {

using MSystem::SStringKeyedArray;

class StringKeyedArrayTest : public HeapBalancedTest {};

// Lists the keys by index, so a comparison checks both the order and the count.
std::vector<std::u16string> Keys(const SStringKeyedArray<int>& a) {
  std::vector<std::u16string> keys;
  for (uint32_t i = 0; i < a.GetLength(); ++i) keys.emplace_back(a.GetKeyAt(i).GetString());
  return keys;
}

TEST_F(StringKeyedArrayTest, KeepsUnsignedUnitOrderWithPrefixesFirst) {
  SStringKeyedArray<int> a;
  const char16_t* keys[] = {u"abc", u"ab", u"\x8000", u"b", u"", u"abd", u"\x7FFF"};
  // Each value is the key's place in the insertion list, which differs from its sorted index:
  // U+8000 is added third with value 2 and ends up at index 6.
  for (int i = 0; i < 7; ++i) a.SetAt(keys[i], i);
  EXPECT_EQ(Keys(a), (std::vector<std::u16string>{u"", u"ab", u"abc", u"abd", u"b", u"\x7FFF", u"\x8000"}));
  struct Case {
    const char16_t* key;
    int index;
  } cases[] = {{u"ab", 1}, {u"abc", 2}, {u"a", -1}, {u"abcd", -1}, {u"\x8000", 6}, {u"", 0}, {nullptr, 0}};
  // Only a whole key matches: "a" is a mere prefix and "abcd" is too long, so both give -1. A null
  // key finds the empty one.
  for (const Case& c : cases) EXPECT_EQ(a.Find(c.key), c.index);
  ASSERT_NE(a.FindValue(u"\x8000"), nullptr);
  EXPECT_EQ(*a.FindValue(u"\x8000"), 2);
  EXPECT_EQ(a.FindValue(u"zz"), nullptr);
}

TEST_F(StringKeyedArrayTest, SetAtCopiesTheKeyAndReplacesAnEqualOne) {
  // The value type owns elements of its own, so a shallow copy would show up in the checks below.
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
  // One element, not three: the new value replaces the old one instead of being appended to it.
  EXPECT_EQ(a.FindValue(u"key")->GetLength(), 1u);
}

TEST_F(StringKeyedArrayTest, RemoveAtClampsTheCountAndIgnoresIndicesPastTheEnd) {
  SStringKeyedArray<int> a;
  for (const char16_t* k : {u"a", u"b", u"c", u"d"}) a.SetAt(k, 0);
  // Index 4 equals the length, so nothing is removed.
  a.RemoveAt(4, 1);
  EXPECT_EQ(a.GetLength(), 4u);
  a.RemoveAt(1, 1);
  EXPECT_EQ(Keys(a), (std::vector<std::u16string>{u"a", u"c", u"d"}));
  // In 32 bits 1 + 0xFFFFFFFF wraps to 0, so the count has to be limited to the two elements left
  // rather than compared as a sum.
  a.RemoveAt(1, 0xFFFFFFFF);
  EXPECT_EQ(Keys(a), (std::vector<std::u16string>{u"a"}));
}


TEST_F(StringKeyedArrayTest, HighUnitsSurrogatesAndManyKeysFollowAnOrderedMap) {
  SStringKeyedArray<int> a;
  std::map<std::u16string, int> model;  // std::u16string orders units as unsigned values
  // Three pieces are joined into a key, and the empty piece produces short keys, prefixes and
  // repeats. Order goes by unit, not by code point, so the pair DBFF DC00 sorts below U+FFFE.
  const std::u16string units[] = {u"", u"a", u"\x7FFF", u"\x8000", u"\xD800", u"\xDBFF\xDC00", u"\xDFFF",
                                  u"\xFFFF", u"\xFFFE", u"\x0001"};
  // The seed is fixed and the unsigned arithmetic wraps by definition, so each run makes the same
  // keys.
  uint32_t seed = 7;
  for (int i = 0; i < 600; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::u16string key = units[(seed >> 8) % 10] + units[(seed >> 12) % 10] + units[(seed >> 16) % 10];
    // Two bits choose removal about once in four steps. When the key is absent, the step only
    // checks that both containers agree on that.
    if ((seed >> 20) % 4 == 0 && !model.empty()) {
      const int32_t at = a.Find(key.c_str());
      auto it = model.find(key);
      ASSERT_EQ(at >= 0, it != model.end());
      if (at >= 0) {
        a.RemoveAt(static_cast<uint32_t>(at));
        model.erase(it);
      }
    } else {
      a.SetAt(key.c_str(), i);
      model[key] = i;
    }
  }
  ASSERT_EQ(a.GetLength(), model.size());
  uint32_t i = 0;
  // The map is walked in ascending key order, so its n-th entry must sit at index n of the array.
  for (const auto& [key, value] : model) {
    EXPECT_EQ(std::u16string(a.GetKeyAt(i).GetString()), key);
    EXPECT_EQ(a.GetValueAt(i), value);
    EXPECT_EQ(a.Find(key.c_str()), static_cast<int32_t>(i));
    ++i;
  }
}

TEST_F(StringKeyedArrayTest, ReplacingWithItsOwnKeyOrValueAndRemovingWhileWalking) {
  SStringKeyedArray<MSystem::SString> a;
  for (const char16_t* k : {u"a", u"b", u"c", u"d", u"e"}) a.SetAt(k, MSystem::SString(k));
  // The key and the value passed in belong to the element being replaced.
  EXPECT_EQ(a.SetAt(a.GetKeyAt(2).GetString(), a.GetValueAt(2)), 2);
  // The text survives only if the new copies are made before the old element is freed.
  EXPECT_EQ(std::u16string(a.GetValueAt(2).GetString()), u"c");
  EXPECT_EQ(a.SetAt(a.GetKeyAt(1).GetString(), a.GetValueAt(3)), 1);
  EXPECT_EQ(std::u16string(a.GetValueAt(1).GetString()), u"d");
  // A new key whose value is another element's, while the array grows.
  for (int n = 0; n < 40; ++n) a.SetAt(std::u16string(1, char16_t(u'f' + n)).c_str(), a.GetValueAt(0));
  // The forty new keys are distinct single units from "f" upward, so none replaces one of the
  // first five.
  EXPECT_EQ(a.GetLength(), 45u);
  // Remove every element whose value is "a", walking from the end.
  for (uint32_t i = a.GetLength(); i-- > 0;)
    if (std::u16string(a.GetValueAt(i).GetString()) == u"a") a.RemoveAt(i);
  // The value "a" was held by key "a" and the 40 added keys, so 45 - 41 = 4 remain. Going from the
  // end keeps the indices still to be visited valid after each removal.
  EXPECT_EQ(a.GetLength(), 4u);
  EXPECT_EQ(a.Find(u"a"), -1);
  EXPECT_EQ(a.Find(u"e"), 3);
  // A count of zero removes nothing, even at a valid index.
  a.RemoveAt(0, 0);
  EXPECT_EQ(a.GetLength(), 4u);
}

}  // namespace
