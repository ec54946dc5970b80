// The name order of the sorted tables (members, classes, natives) is the
// order of the engine's strings, including their odd ends: a null key,
// an empty or bufferless name, a prefix, a zero unit inside a name and
// units past the signed 16-bit range.
#include <gtest/gtest.h>

#include "kavren/ks_sorted_search.h"
#include "system/s_string.h"

namespace ks_sorted_search_test {
using Kavren::CompareRecordName;
using MSystem::SString;

int Sign(int32_t v) { return (v > 0) - (v < 0); }

TEST(SortedNames, TheOrderIsTheStringOrder) {
  static const char16_t kWithZero[] = {u'a', 0, u'b'};
  struct Case {
    const char16_t* name;
    int32_t length;  // -1: up to the first zero
    const char16_t* key;
  };
  const Case cases[] = {
      {u"n", -1, u"n"},          {u"n", -1, u"m"},       {u"m", -1, u"n"},     {u"ab", -1, u"abc"},
      {u"abc", -1, u"ab"},       {u"", -1, u""},         {u"", -1, u"a"},      {u"a", -1, u""},
      {u"a", -1, nullptr},       {u"", -1, nullptr},     {nullptr, -1, u""},   {nullptr, -1, u"a"},
      {kWithZero, 3, u"a"},      {kWithZero, 3, u"ab"},  {u"\xFFFF", -1, u"a"}, {u"a", -1, u"\xFFFF"},
      {u"\x8000z", -1, u"\x7FFFz"}, {u"fib", -1, u"fib"}, {u"inc", -1, u"init"},
  };
  for (const Case& c : cases) {
    SString name;
    if (c.name) name.SetString(c.name, c.length);
    EXPECT_EQ(Sign(CompareRecordName(name, c.key)), Sign(name.Compare(c.key))) << (&c - cases);
  }
}

}  // namespace ks_sorted_search_test
