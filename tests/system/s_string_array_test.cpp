/*
 * Checks how an SObjectArray of SString pointers sorts, resizes and copies when slots may be null,
 * and what GetEnvironmentVariableString leaves in its output string. The array tests load texts
 * through Fill and read them back through Contents, which writes a null slot as "(null)", so one
 * vector comparison covers order, length and null positions. The environment test reuses one
 * SString, putting text in it beforehand so that an emptied result is visible.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/heap_balance.h"
#include "../support/scoped_env.h"
#include "system/s_environment_variable.h"
#include "system/s_string.h"

namespace s_string_array_test {

using MSystem::SObjectArray;
using MSystem::SString;

// Builds an array from texts; null makes a null slot.
void Fill(SObjectArray<SString>& array, const std::vector<const char16_t*>& texts) {
  array.RemoveAll();
  // No test deletes these strings: the array owns what is added to it.
  for (const char16_t* t : texts) array.Add(t ? new SString(t) : nullptr);
}
std::vector<std::u16string> Contents(const SObjectArray<SString>& array) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < array.GetLength(); ++i)
    out.push_back(array.GetAt(i) ? std::u16string(array.GetAt(i)->GetString()) : u"(null)");
  return out;
}

class StringArrayTest : public HeapBalancedTest {};

TEST_F(StringArrayTest, SortKeepsNullSlots) {
  struct Case {
    std::vector<const char16_t*> in;
    std::vector<std::u16string> out;
  } cases[] = {
      {{u"b", nullptr, u"a", u"c"}, {u"a", u"(null)", u"b", u"c"}},
      {{u"ab", u"a", u"b"}, {u"a", u"ab", u"b"}},
      {{nullptr, u"z", nullptr, u"", u"Z"}, {u"(null)", u"", u"(null)", u"Z", u"z"}},
      {{u"\xFF01", u"~", u"a"}, {u"a", u"~", u"\xFF01"}},
      {{}, {}},
      {{nullptr}, {u"(null)"}},
  };
  // Nulls keep their indices and the strings are sorted among the other slots: with null at 1, the
  // texts b, a, c land as a, b, c at 0, 2 and 3. Units compare as unsigned values, so U+FF01 comes
  // after "~".
  for (const Case& c : cases) {
    SObjectArray<SString> array;
    Fill(array, c.in);
    array.Sort();
    EXPECT_EQ(Contents(array), c.out);
  }
}

TEST_F(StringArrayTest, ResizeDeletesOrAddsNulls) {
  SObjectArray<SString> array;
  Fill(array, {u"a", u"b", u"c", u"d", u"e"});
  array.Resize(2);
  EXPECT_EQ(Contents(array), (std::vector<std::u16string>{u"a", u"b"}));
  // Growing again must not bring back "c" and "d".
  array.Resize(4);
  EXPECT_EQ(Contents(array), (std::vector<std::u16string>{u"a", u"b", u"(null)", u"(null)"}));
}

TEST_F(StringArrayTest, CopyIsDeep) {
  SObjectArray<SString> source, array;
  Fill(source, {u"one", u"two"});
  // Five elements against two in the source show that the copy also drops the surplus.
  Fill(array, {u"a", u"b", u"c", u"d", u"e"});
  array.Copy(source);
  EXPECT_EQ(Contents(array), (std::vector<std::u16string>{u"one", u"two"}));
  EXPECT_NE(array.GetAt(0), source.GetAt(0));
  // An empty source string without a buffer copies as one without a buffer.
  Fill(source, {u"x"});
  source.GetAt(0)->FreeBuffer();
  array.Copy(source);
  ASSERT_NE(array.GetAt(0), nullptr);
  EXPECT_TRUE(array.GetAt(0)->IsNull());
}

TEST_F(StringArrayTest, EnvironmentVariables) {
  SString value(u"left over");
  MSystem::GetEnvironmentVariableString(u"QUILLON_TEST_SURELY_ABSENT_VARIABLE", value);
  EXPECT_TRUE(value.IsNull());
  {
    ScopedEnv env("QUILLON_TEST_ENV_VALUE", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E path=C:\\x \xF0\x9F\x98\x80");
    MSystem::GetEnvironmentVariableString(u"QUILLON_TEST_ENV_VALUE", value);
    // The four bytes F0 9F 98 80 become one surrogate pair, two UTF-16 units.
    EXPECT_EQ(std::u16string(value.GetString()), u"日本語 path=C:\\x \U0001F600");
  }
  {
    ScopedEnv env("QUILLON_TEST_ENV_VALUE", "");
    value = u"x";
    MSystem::GetEnvironmentVariableString(u"QUILLON_TEST_ENV_VALUE", value);
    EXPECT_TRUE(value.IsNull());
  }
  {
    // A Japanese name reaches the OS as UTF-8.
    ScopedEnv env("QUILLON_\xE5\xA4\x89\xE6\x95\xB0", "v");
    MSystem::GetEnvironmentVariableString(u"QUILLON_変数", value);
    EXPECT_EQ(std::u16string(value.GetString()), u"v");
  }
  for (const char16_t* name : {u"", u"A=B", static_cast<const char16_t*>(nullptr)}) {
    value = u"x";
    MSystem::GetEnvironmentVariableString(name, value);
    EXPECT_TRUE(value.IsNull());
  }
}

}  // namespace
