// LString: cutting, searching, trimming, case, splitting, character access,
// the change hook and the code conversions (ICU as the oracle of UTF-8,
// UTF-16 and UTF-32).
#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "vantor/vantor_numeric.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_string.h"


namespace vantor_string_test {
using Vantor::LString;

// Counts the runs of the change hook.
class CountingString : public LString {
 public:
  using LString::LString;
  // This replaces the base's hook, so a test can tell which operations report a change.
  void OnModified() override { m_count++; }
  int m_count = 0;
};

// Taking int lets hex values and character literals stand in one list without a cast for each.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> bytes;
  for (int b : list) bytes.push_back(static_cast<uint8_t>(b));
  return bytes;
}


TEST(VantorString, CuttingAndSearching) {
  LString s(u"abcde");
  EXPECT_EQ(s.Middle(3, 10), u"de");
  EXPECT_EQ(s.Middle(5, 1), u"");
  // The count has to be cut to what is left before it is added to the start: 1 + 0xFFFFFFFF wraps
  // to 0 in 32 bits.
  EXPECT_EQ(s.Middle(1, 0xFFFFFFFF), u"bcde");
  EXPECT_EQ(LString(u"abc").Left(10), u"abc");
  EXPECT_EQ(LString(u"abc").Right(2), u"bc");
  LString chopped(u"abc");
  EXPECT_EQ(chopped.Chop(5), u"");
  LString t(u"abcdcd");
  // The result counts from the start of the string, not from the start of the search.
  EXPECT_EQ(t.Find(u"cd", 3), 4);
  EXPECT_EQ(t.Find(u"cd"), 2);
  // An empty or null search text is not found, unlike with std::u16string::find, which finds an
  // empty one at once.
  EXPECT_EQ(t.Find(u""), -1);
  EXPECT_EQ(t.Find(nullptr), -1);
  EXPECT_EQ(t.Find(u"x", 100), -1);
  EXPECT_EQ(t.Find(u"cd", 100), -1);
  EXPECT_EQ(t.Find(u"abcdcdx"), -1);
  EXPECT_EQ(t.Find(u"d", 0xFFFFFFFF), -1);
}

TEST(VantorString, TrimmingAndCase) {
  EXPECT_EQ(LString(u" \t a b \r\n").GetTrim(), u"a b");
  // Trimming leaves the no-break space and U+FEFF alone, although the parser's IsCharSpace accepts
  // both.
  EXPECT_EQ(LString(u"\u00A0\u00A0").GetTrim(), u"\u00A0\u00A0");
  EXPECT_EQ(LString(u" \uFEFFx ").GetTrim(), u"\uFEFFx");
  EXPECT_EQ(LString(u"   ").GetTrim(), u"");
  EXPECT_EQ(LString(u"  x").GetTrimLeft(), u"x");
  // The right trim also removes nulls; the explicit length of 3 is what gets the null into the
  // text.
  EXPECT_EQ(LString(std::u16string(u"x \0", 3)).GetTrimRight(), u"x");
  // Only ASCII letters change case.
  EXPECT_EQ(LString(u"a\u00E4z").GetUpper(), u"A\u00E4Z");
  EXPECT_EQ(LString(u"A\u00C4Z").GetLower(), u"a\u00C4z");
}

TEST(VantorString, ReverseRepeatSplit) {
  // A surrogate pair keeps its inner order when the text is reversed, otherwise the emoji would
  // fall apart into two lone surrogates.
  EXPECT_EQ(LString(u"a\U0001F600").GetReverse(), u"\U0001F600a");
  EXPECT_EQ(LString(u"ab").Repeat(3), u"ababab");
  // A negative count repeats the reversed text: ab becomes ba, twice.
  EXPECT_EQ(LString(u"ab").Repeat(-2), u"baba");
  EXPECT_EQ(LString(u"ab").Repeat(0), u"");
  EXPECT_EQ(LString(u"x").Repeat(1000).size(), 1000u);
  // INT32_MIN has no positive counterpart in 32 bits, so negating the count as an int32_t would
  // overflow.
  EXPECT_EQ(LString(u"").Repeat(INT32_MIN), u"");

  struct Case {
    const char16_t* text;
    const char16_t* separator;
    // Empty pieces at the front and in the middle are kept, but one after a final separator is
    // dropped: a,,b, gives three pieces. An empty text gives none, and an empty or null separator
    // leaves the text whole.
    std::vector<std::u16string> pieces;
  } cases[] = {
      {u"a,,b,", u",", {u"a", u"", u"b"}},
      {u",a", u",", {u"", u"a"}},
      {u"", u",", {}},
      {u"abc", u",", {u"abc"}},
      {u"abc", u"", {u"abc"}},
      {u"abc", nullptr, {u"abc"}},
      {u"a::b", u"::", {u"a", u"b"}},
  };
  for (const Case& c : cases) {
    // Split appends to the list, so the element already there must survive; this is why the pieces
    // are compared from index 1.
    std::vector<LString> out{LString(u"kept")};
    LString(c.text).Split(out, c.separator);
    ASSERT_EQ(out.size(), c.pieces.size() + 1) << std::string(c.text, c.text + 1);
    for (size_t i = 0; i < c.pieces.size(); i++) EXPECT_EQ(out[i + 1], c.pieces[i]);
  }
  EXPECT_EQ(LString(u"a__b__c").ReplaceWithPeriod(u"__"), u"a.b.c");
  // Matches are taken from the left without overlap: the first two underscores become the period
  // and the third remains.
  EXPECT_EQ(LString(u"a___b").ReplaceWithPeriod(u"__"), u"a._b");
  EXPECT_EQ(LString(u"a_").ReplaceWithPeriod(u"_"), u"a.");
  EXPECT_EQ(LString(u"a_").ReplaceWithPeriod(u""), u"a_");
}

TEST(VantorString, CharacterAccess) {
  LString s(u"abc");
  EXPECT_EQ(s.GetAt(5), 0);
  EXPECT_EQ(s.BackAt(5), 0);
  EXPECT_EQ(s.BackAt(0), u'c');
  EXPECT_EQ(s.GetAt(0xFFFFFFFF), 0);
  // Index 3 is the length, so the write is ignored and the string does not grow.
  s.SetAt(3, u'x');
  EXPECT_EQ(s, u"abc");
  // The value is cut to 16 bits: 0x10041 becomes 0x41, the letter A.
  s.SetAt(1, 0x10041);
  EXPECT_EQ(s, u"aAc");
}

TEST(VantorString, ChangeHookRunsOnTheListedOperationsOnly) {
  CountingString s;
  s.assign(u" ab ");
  s.MakeUpper();
  s.MakeLower();
  s.SetAt(0, u'x');
  (void)s.GetTrim();
  (void)s.Repeat(3);
  (void)s.Middle(1, 1);
  // assign, MakeUpper, MakeLower and SetAt changed the text without running the hook. A subclass
  // that keeps state derived from the text must refresh it itself after them.
  EXPECT_EQ(s.m_count, 0);
  s.TrimRight();
  s.Chop(1);
  s.FromMultiByte(std::string("a"));
  s.FromUTF8(Bytes({0x61}));
  s.FromUTF16(std::vector<uint16_t>{0x61});
  s.FromUTF32(std::vector<uint32_t>{0x61});
  s.IntegerOf(5);
  s.NumberOf(1.5);
  // Each of the eight calls above runs the hook exactly once; a conversion that reported twice
  // would show here.
  EXPECT_EQ(s.m_count, 8);
}

TEST(VantorString, ConversionEdgeCases) {
  struct Encode {
    std::u16string text;
    std::vector<uint8_t> utf8;
  } encodes[] = {
      {u"\u00E9", Bytes({0xC3, 0xA9})},
      {u"\u20AC", Bytes({0xE2, 0x82, 0xAC})},
      {u"\U0001F600", Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {u"\xD83D", Bytes({0xED, 0xA0, 0xBD})},  // a lone surrogate as three bytes
      {u"abcdefghi", Bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'})},
  };
  for (const Encode& e : encodes) {
    // The old bytes must be gone afterwards, since the conversion replaces the content and does
    // not append.
    std::vector<uint8_t> out{1, 2, 3};
    LString(e.text).ToUTF8(out);
    EXPECT_EQ(out, e.utf8);
  }
  // The decoder rejects nothing and computes from the bits it gets. E2 82 lacks its third byte and
  // gives 2 * 64 + 2 = 0x82. A code above 0x10FFFF is still split into two units: 0x110000 less
  // 0x10000 is 0x100000, whose upper part 0x400 added to 0xD800 gives 0xDC00.
  struct Decode {
    std::vector<uint8_t> utf8;
    std::u16string text;
  } decodes[] = {
      {Bytes({0xE2, 0x82}), u"\u0082"},
      {Bytes({0x41}), u"A"},
      {Bytes({0xFE}), u"\u00FE"},
      {Bytes({0xFF, 0x41}), u"\u00FFA"},
      {Bytes({0xFE, 0x80}), std::u16string(u"\u00FE") + char16_t(0)},  // a stray 80: 5 bits, then the end
      {Bytes({0xC0, 0x80}), std::u16string(1, 0)},
      {Bytes({0xF4, 0x90, 0x80, 0x80}), u"\xDC00\xDC00"},  // 0x110000, not rejected
      {Bytes({0xFC, 0x80, 0x80, 0x80, 0x80, 0x81}), u"\x0001"},
      {Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), u"\xD7BF\xDFFF"},  // 0x7FFFFFFF
  };
  for (const Decode& d : decodes) EXPECT_EQ(LString().FromUTF8(d.utf8), d.text);

  // Validity here means only that each lead byte has its continuation bytes. The overlong C0 80
  // and the encoded surrogate ED A0 BD pass, though strict UTF-8 forbids both.
  struct Valid {
    std::vector<uint8_t> bytes;
    bool valid;
  } valids[] = {
      {Bytes({0xC3, 0xA9}), true}, {Bytes({0xA9}), false}, {Bytes({0xC3, 0x41}), false},
      {Bytes({0xE2, 0x82}), false}, {Bytes({0xC0, 0x80}), true}, {Bytes({0xED, 0xA0, 0xBD}), true},
      {Bytes({0xFE, 0xFF, 0x00, 0x61}), false}, {Bytes({}), true},
  };
  for (const Valid& v : valids) EXPECT_EQ(LString::IsValidUTF8(v.bytes), v.valid);

  std::vector<uint32_t> codes;
  // A surrogate without a partner passes through as its own code; only a proper pair is joined.
  LString(u"\xD83D").ToUTF32(codes);
  EXPECT_EQ(codes, std::vector<uint32_t>{0xD83D});
  LString(u"\xD83D\xDE00").ToUTF32(codes);
  EXPECT_EQ(codes, std::vector<uint32_t>{0x1F600});
  EXPECT_EQ(LString().FromUTF32(std::vector<uint32_t>{0x1F600}), u"\xD83D\xDE00");

  // These two bytes are the Shift_JIS form of the character, so narrow text is not read as UTF-8.
  EXPECT_EQ(LString().FromMultiByte(std::string("\x82\xA0")), u"あ");
  EXPECT_EQ(LString("\x82\xA0"), u"あ");
  // The length counts bytes, not characters.
  EXPECT_EQ(LString("\x82\xA0xyz", 2), u"あ");
  EXPECT_EQ(LString(static_cast<const char*>(nullptr)), u"");
  // A character the code page lacks yields one question mark for each UTF-16 unit, so a pair gives
  // two.
  EXPECT_EQ(LString(u"\U0001F600").ToMultiByte(), "??");
  EXPECT_EQ(LString(u"aあ").ToMultiByte(), "a\x82\xA0");
}

// Valid UTF-16 mixing ASCII, Japanese, other BMP text and pairs.
static std::u16string RandomText(std::mt19937& rng, size_t units) {
  std::u16string text;
  std::uniform_int_distribution<int> kind(0, 9);
  // The last character may be a pair, so the text can be one unit longer than asked.
  while (text.size() < units) {
    int k = kind(rng);
    // Four in ten characters are ASCII and one in ten needs a pair. The ranges leave out 0xD800 to
    // 0xDFFF, because a lone surrogate would make the text invalid.
    uint32_t c;
    if (k < 4) c = std::uniform_int_distribution<uint32_t>(0, 0x7F)(rng);
    else if (k < 6) c = std::uniform_int_distribution<uint32_t>(0x3040, 0x9FFF)(rng);
    else if (k < 8) c = std::uniform_int_distribution<uint32_t>(0x80, 0xD7FF)(rng);
    else if (k < 9) c = std::uniform_int_distribution<uint32_t>(0xE000, 0xFFFF)(rng);
    else c = std::uniform_int_distribution<uint32_t>(0x10000, 0x10FFFF)(rng);
    if (c < 0x10000) {
      text.push_back(static_cast<char16_t>(c));
    } else {
      // For 0x1F600 the difference is 0xF600; its upper bits 0x3D give 0xD83D, and the low ten
      // bits 0x200 give 0xDE00.
      text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return text;
}

TEST(VantorString, ConversionsAgreeWithIcu) {
  std::mt19937 rng(114);
  for (int round = 0; round < 10000; round++) {
    LString s(RandomText(rng, rng() % 40));
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;

    std::vector<uint8_t> utf8;
    s.ToUTF8(utf8);
    // One UTF-16 unit takes at most three bytes in UTF-8, as a pair takes four for its two units.
    // The extra place is for the terminator.
    std::string icu8(s.size() * 3 + 1, '\0');
    u_strToUTF8(icu8.data(), static_cast<int32_t>(icu8.size()), &length, s.data(), static_cast<int32_t>(s.size()),
                &status);
    // The status is reused by all three ICU calls, and ICU functions do nothing when they are
    // handed a failure, so it is checked after each.
    ASSERT_TRUE(U_SUCCESS(status));
    icu8.resize(static_cast<size_t>(length));
    ASSERT_EQ(std::string(utf8.begin(), utf8.end()), icu8);

    std::u16string icu16(utf8.size() + 1, u'\0');
    u_strFromUTF8(icu16.data(), static_cast<int32_t>(icu16.size()), &length, icu8.data(),
                  static_cast<int32_t>(icu8.size()), &status);
    ASSERT_TRUE(U_SUCCESS(status));
    icu16.resize(static_cast<size_t>(length));
    LString back;
    back.FromUTF8(utf8);
    ASSERT_EQ(back, icu16);
    ASSERT_EQ(back, s);
    ASSERT_TRUE(LString::IsValidUTF8(utf8));

    std::vector<uint32_t> utf32;
    s.ToUTF32(utf32);
    std::vector<UChar32> icu32(s.size() + 1);
    u_strToUTF32(icu32.data(), static_cast<int32_t>(icu32.size()), &length, s.data(), static_cast<int32_t>(s.size()),
                 &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ASSERT_EQ(utf32, std::vector<uint32_t>(icu32.begin(), icu32.begin() + length));
    ASSERT_EQ(LString().FromUTF32(utf32), s);
  }
}


struct CountedObject {
  std::atomic<int32_t> m_refCount{1};
  // The counters belong to the test and outlive the object, so they can be read after it is gone.
  int* m_disposed;
  int* m_destroyed;
  void Dispose() { ++*m_disposed; }
  ~CountedObject() { ++*m_destroyed; }
};


TEST(VantorPtr, CountsAndReleases) {
  int disposed = 0, destroyed = 0;
  {
    // The pointer takes over the count of 1 that the object is made with and adds none.
    Vantor::LPtr<CountedObject> a(new CountedObject{{1}, &disposed, &destroyed});
    // With a single reference, releasing the old object before taking the new one would destroy it
    // here.
    a = a;
    EXPECT_EQ(a->m_refCount.load(), 1);
    Vantor::LPtr<CountedObject> b(a);
    EXPECT_EQ(a->m_refCount.load(), 2);
    EXPECT_EQ(Vantor::LPtr<CountedObject>::AddRef(a.Ptr()), 3);
    EXPECT_EQ(Vantor::LPtr<CountedObject>::Release(a.Ptr()), 2);
    b.Reset();
    EXPECT_EQ(disposed, 0);
    // Handing over a reference of the object already held keeps one.
    Vantor::LPtr<CountedObject>::AddRef(a.Ptr());
    // Assigning a raw pointer takes over a reference. The count was raised to 2 for it, and the
    // one held before is released.
    a = a.Ptr();
    EXPECT_EQ(a->m_refCount.load(), 1);
  }
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(Vantor::LPtr<CountedObject>::Release(nullptr), 0);
}

TEST(VantorObject, TimeoutRemaining) {
  Vantor::LTimeoutRemaining t(300);
  // The start is in units of 100 ns, 10000 to the millisecond; moving it back makes time pass
  // without a sleep.
  t.m_start -= 100 * 10000;  // made 100 ms ago
  int64_t left = t.GetRemaining(1000);
  EXPECT_LE(left, 200);
  // The 50 ms below the exact 200 leave room for a slow machine.
  EXPECT_GE(left, 150);
  t.m_start -= 400 * 10000;
  EXPECT_EQ(t.GetRemaining(1000), 0);
  // A negative timeout has no end, so the caller's own limit of 1000 comes back.
  EXPECT_EQ(Vantor::LTimeoutRemaining(-1).GetRemaining(1000), 1000);
  EXPECT_EQ(Vantor::LTimeoutRemaining(300).GetRemaining(50), 50);
}

TEST(VantorPtr, CountsFromManyThreads) {
  int disposed = 0, destroyed = 0;
  {
    Vantor::LPtr<CountedObject> shared(new CountedObject{{1}, &disposed, &destroyed});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
      threads.emplace_back([&shared] {
        // Each copy dies at once, so the four threads make 80000 pairs of adding and releasing. A
        // count that was not atomic would lose some of them.
        for (int i = 0; i < 20000; i++) Vantor::LPtr<CountedObject> copy(shared);
      });
    // The threads use the pointer by reference, so they must end before the scope destroys it.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(shared->m_refCount.load(), 1);
  }
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(destroyed, 1);
}

TEST(VantorNumeric, FloatingToInteger) {
  // Fractions are cut toward zero, and NaN or a value out of range gives the bit pattern of
  // INT64_MIN. The unsigned conversion also takes negative values in the signed range, so -1.9
  // wraps to the pattern of -1, and it reaches beyond the signed range, as 1.8e19 shows.
  struct Case {
    double x;
    int64_t signedResult;
    uint64_t unsignedResult;
  } cases[] = {
      {1.9, 1, 1},
      {-1.9, -1, uint64_t(-1)},
      {std::nan(""), INT64_MIN, 0x8000000000000000ull},
      {9223372036854775808.0, INT64_MIN, 0x8000000000000000ull},
      {-9223372036854775808.0, INT64_MIN, 0x8000000000000000ull},
      {1.8e19, INT64_MIN, 18000000000000000000ull},
      {18446744073709551616.0, INT64_MIN, 0x8000000000000000ull},
      {-1e300, INT64_MIN, 0x8000000000000000ull},
      {9223372036854774784.0, 9223372036854774784, 9223372036854774784ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Vantor::DoubleToInt64(c.x), c.signedResult) << c.x;
    EXPECT_EQ(Vantor::DoubleToUInt64(c.x), c.unsignedResult) << c.x;
  }
  int64_t before = Vantor::Ticks100ns();
  EXPECT_GE(Vantor::Ticks100ns(), before);
}

}  // namespace vantor_string_test
