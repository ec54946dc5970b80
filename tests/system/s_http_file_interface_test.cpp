/*
 * Runs the URL, date and charset helpers of SHttpFileInterface through tables of inputs and
 * expected results, then checks what SHttpFile answers with and without an inner file. The URL and
 * date helpers are static and write into arguments passed by reference, so several checks fill
 * those first to show whether a call overwrites them. FakeHttpFile supplies the content type that
 * the inherited charset query parses, so that query needs no server.
 */
#include "system/s_http_file_interface.h"

#include <gtest/gtest.h>

#include <string>

#include "system/s_http_file.h"
#include "system/s_internet_session.h"

namespace s_http_file_interface_test {

using MSystem::SDateTime;
using MSystem::SHttpFileInterface;
using MSystem::SString;

std::u16string U(const SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }

TEST(HttpUrl, SplitURLTable) {
  struct Case {
    const char16_t* url;
    int32_t result;
    const char16_t *scheme, *host, *port, *user, *password, *path;
  };
  // Scheme and host keep their case, a missing path becomes "/", and a fragment stays in the path.
  // An empty scheme still splits as long as "://" is there. The password is percent-decoded, so
  // %41%62 comes out as Ab.
  const Case cases[] = {
      {u"a://h", 0, u"a", u"h", u"", u"", u"", u"/"},
      {u"http://h:8080/x?y", 0, u"http", u"h", u"8080", u"", u"", u"/x?y"},
      {u"http://u:p@h", 0, u"http", u"h", u"", u"u", u"p", u"/"},
      {u"http://u:p@h:81/", 0, u"http", u"h", u"81", u"u", u"p", u"/"},
      {u"http://u@h", 0, u"http", u"h", u"", u"u", u"", u"/"},
      {u"http://u:%41%62@h", 0, u"http", u"h", u"", u"u", u"Ab", u"/"},
      {u"HTTPS://H/a#f", 0, u"HTTPS", u"H", u"", u"", u"", u"/a#f"},
      {u"://h", 0, u"", u"h", u"", u"", u"", u"/"},
  };
  for (const Case& c : cases) {
    // User and password start out filled, so a row without credentials passes only if SplitURL
    // clears them.
    SString scheme, host, port, user(u"old"), password(u"old"), path;
    ASSERT_EQ(SHttpFileInterface::SplitURL(c.url, scheme, host, port, user, password, path), c.result);
    EXPECT_EQ(U(scheme), c.scheme);
    EXPECT_EQ(U(host), c.host);
    EXPECT_EQ(U(port), c.port);
    EXPECT_EQ(U(user), c.user);
    EXPECT_EQ(U(password), c.password);
    EXPECT_EQ(U(path), c.path);
  }
  SString scheme(u"keep"), host, port, user, password, path;
  // A single slash is no separator, so the split fails, and it must do so without writing to
  // scheme.
  EXPECT_EQ(SHttpFileInterface::SplitURL(u"http:/h", scheme, host, port, user, password, path), 1);
  EXPECT_EQ(U(scheme), u"keep");
  EXPECT_EQ(SHttpFileInterface::SplitURL(nullptr, scheme, host, port, user, password, path), 1);
}

TEST(HttpUrl, DecodeURLTable) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // One hex digit is enough: %4G gives the character with code 4, then G. In %%41 the first
  // percent has no digit after it and is copied, then %41 becomes A. Escaped bytes are joined as
  // UTF-8, so %C3%A9 is one character and the four-byte row yields a surrogate pair.
  const Case cases[] = {
      {u"%41%62", u"Ab"},        {u"%3a%3A", u"::"},          {u"%4G", u"\x04G"},
      {u"%00", u"%"},            {u"a%", u"a%"},              {u"%%41", u"%A"},
      {u"%zz", u"%zz"},          {u"%C3%A9", u"\u00e9"},      {u"%F0%9F%98%80", u"\U0001F600"},
      {u"\U0001F600", u"\U0001F600"}, {u"plain", u"plain"},   {u"", u""},
  };
  for (const Case& c : cases) {
    SString out;
    SHttpFileInterface::DecodeURL(out, c.in);
    EXPECT_EQ(U(out), c.out) << std::string(c.in, c.in + SString::GetTextLength(c.in));
  }
}

TEST(HttpUrl, EncodeURLTable) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  const Case cases[] = {
      {u"a b/c", u"a%20b/c"},
      {u"\u00e9", u"%C3%A9"},
      {u"\U0001F600", u"%F0%9F%98%80"},
      {u";:/?=&$-_.+!*'(),\"", u";:/?=&$-_.+!*'(),\""},
      {u"%#<>\x7f\x01", u"%25%23%3C%3E%7F%01"},
      {u"\u3042", u"%E3%81%82"},
  };
  for (const Case& c : cases) {
    SString out(u"stale");
    SHttpFileInterface::EncodeURL(out, c.in);
    EXPECT_EQ(U(out), c.out);
    // Decoding must give the input back, which relies on a literal percent being written as %25;
    // left bare, it could start an escape.
    SString back;
    SHttpFileInterface::DecodeURL(back, out.GetString());
    EXPECT_EQ(U(back), c.in);
  }
}

TEST(HttpDate, ThreeFormsOfOneDate) {
  const char16_t* forms[] = {u"Sun, 06 Nov 1994 08:49:37 GMT", u"Sunday, 06-Nov-94 08:49:37 GMT",
                             u"Sun Nov  6 08:49:37 1994", u"sunday, 06-nov-94 08:49:37 GMT"};
  for (const char16_t* text : forms) {
    SDateTime d{};
    // None of the forms carries milliseconds, so the 99 must be overwritten with 0.
    d.millisecond = 99;
    ASSERT_EQ(SHttpFileInterface::ParseHTTPDate(d, text), 0);
    EXPECT_EQ(d.year, 1994);
    EXPECT_EQ(d.month, 11);
    EXPECT_EQ(d.day, 6);
    EXPECT_EQ(d.dayOfWeek, 0);
    EXPECT_EQ(d.hour, 8);
    EXPECT_EQ(d.minute, 49);
    EXPECT_EQ(d.second, 37);
    EXPECT_EQ(d.millisecond, 0);
  }
}

TEST(HttpDate, TwoDigitYearsAndFailures) {
  struct Case {
    const char16_t* text;
    int32_t result;
    int32_t year;
  };
  // The century turns between 79 and 80: 80 gives 1980, 79 gives 2079. The weekday must be a known
  // name but is not compared with the date, as 1 January 1980 was a Tuesday.
  const Case cases[] = {
      {u"Saturday, 05-Nov-05 08:49:37 GMT", 0, 2005},
      {u"Sunday, 06-Nov-94 08:49:37 GMT", 0, 1994},
      {u"Monday, 01-Jan-80 00:00:00 GMT", 0, 1980},
      {u"Monday, 01-Jan-79 00:00:00 GMT", 0, 2079},
      {u"Monday, 01-Jan-99999999999999999999 00:00:00 GMT", 0, -1},
      {u"Funday, 06 Nov 1994 08:49:37 GMT", 1, -1},
      {u"Sunday 06-Nov-94 08:49:37 GMT", 1, -1},
      {u"Sun, 06 Nov 1994 08-49:37 GMT", 1, -1},
      {u"", 1, -1},
  };
  for (const Case& c : cases) {
    SDateTime d{};
    EXPECT_EQ(SHttpFileInterface::ParseHTTPDate(d, c.text), c.result);
    // A year of -1 marks rows whose year is not compared: the failing ones and the one with too
    // many digits.
    if (c.result == 0 && c.year != -1) {
      EXPECT_EQ(d.year, c.year);
    }
  }
  SDateTime d{};
  // An unknown month does not fail the parse. The -1 that FindMonth gives for such a name is
  // 0xFFFF in 16 bits, so a caller must check the month as well as the result.
  EXPECT_EQ(SHttpFileInterface::ParseHTTPDate(d, u"Sun, 06 Xyz 1994 08:49:37 GMT"), 0);
  EXPECT_EQ(d.month, 0xFFFF);
}

TEST(HttpDate, NameLookups) {
  // Weekdays count from 0 for Sunday, months from 1 for January. Names must match whole: Sat is
  // found only when the second argument asks for short names, and June is not taken for Jun.
  EXPECT_EQ(SHttpFileInterface::FindDayOfWeek(u"saturday"), 6);
  EXPECT_EQ(SHttpFileInterface::FindDayOfWeek(u"Sat"), -1);
  EXPECT_EQ(SHttpFileInterface::FindDayOfWeek(u"SAT", true), 6);
  EXPECT_EQ(SHttpFileInterface::FindDayOfWeek(nullptr), -1);
  EXPECT_EQ(SHttpFileInterface::FindMonth(u"dec"), 12);
  EXPECT_EQ(SHttpFileInterface::FindMonth(u"Jan"), 1);
  EXPECT_EQ(SHttpFileInterface::FindMonth(u"June"), -1);
  EXPECT_EQ(SHttpFileInterface::FindMonth(nullptr), -1);
}

// A file whose content type is set by the test, for the interface's own
// operations.
class FakeHttpFile : public MSystem::SHttpFile {
 public:
  FakeHttpFile() : SHttpFile(nullptr) {}
  int32_t QueryContentType(SString& type) override {
    if (!has) return 1;
    type = value;
    return 0;
  }
  bool has = false;
  SString value;
};

TEST(HttpFileInterface, ContentCharsetAndDefaults) {
  FakeHttpFile file;
  struct Case {
    const char16_t* type;
    int32_t result;
    const char16_t* charset;
  };
  // Only the first parameter after the type is looked at, so a charset behind format=flowed is not
  // found. Quotes stay in the value, while blanks before the next semicolon are dropped.
  const Case cases[] = {
      {u"text/html; charset=utf-8", 0, u"utf-8"},
      {u"text/html;charset=\"x\" ; a=b", 0, u"\"x\""},
      {u"text/html", 1, u"-"},
      {u"text/html; format=flowed; charset=utf-8", 1, u"-"},
      {u"text/html; charset", 1, u"-"},
      {u"text/html; charset=", 1, u"-"},
  };
  for (const Case& c : cases) {
    file.has = true;
    file.value = c.type;
    SString charset(u"-");
    EXPECT_EQ(file.QueryContentCharset(charset), c.result) << std::string(c.type, c.type + SString::GetTextLength(c.type));
    EXPECT_EQ(U(charset), c.charset);
  }
  file.has = false;
  SString charset;
  EXPECT_EQ(file.QueryContentCharset(charset), 1);
  EXPECT_EQ(file.GetLength(), ~uint64_t{0});
  EXPECT_FALSE(file.IsSeekable());
  EXPECT_EQ(file.Seek(0, 0), ~uint64_t{0});
  EXPECT_EQ(file.SetEndOfFile(), 1);
  // With no inner file every forwarded operation fails.
  EXPECT_EQ(file.SetRequest(u"http://h/", u"GET"), 1);
  EXPECT_EQ(file.Connect(0), 1);
  char byte;
  EXPECT_EQ(file.Read(&byte, 1), 0u);
  EXPECT_EQ(file.OpenRequest(u"http://h/", nullptr, nullptr, -1, nullptr, 0), 1);
}

TEST(HttpFile, DynamicCastReachesTheInnerFile) {
  MSystem::SHttpFile file;
  ASSERT_NE(file.GetInnerFile(), nullptr);
  // Asking the outer file for SInternetFile yields the inner object, so the result is not the
  // address of file itself.
  ZSLObject* inner = file.DynamicCast(&MSystem::SInternetFile::m_RuntimeClass);
  EXPECT_EQ(inner, static_cast<ZSLObject*>(static_cast<MSystem::SFileOpener*>(file.GetInnerFile())));
  EXPECT_TRUE(file.IsKindOf(&MSystem::SInternetFile::m_RuntimeClass));
  EXPECT_EQ(file.DynamicCast(&MSystem::SHttpFile::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<MSystem::SFileOpener*>(&file)));
  EXPECT_STREQ(file.GetClassName(), "MSystem::SHttpFile");
  MSystem::SHttpFileOpener opener;
  EXPECT_STREQ(opener.GetClassName(), "SHttpFileOpener");
  EXPECT_FALSE(opener.IsExistingFile(u"h/x"));
}

}  // namespace
