// Output streams: the bytes of each encoding, one file write per text,
// number texts, the file kept open by its streams and the stream found in a
// script holder.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_output_stream.h"
#include "vantor_test_machine.h"


namespace vantor_output_stream_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::TestMachine;

// A file that keeps every write as its own chunk.
class RecordingFile : public LPureFile {
 public:
  uint32_t Read(void*, uint32_t) override { return 0; }
  // The chunk is stored whole even when a short count is reported, so a test can see what was sent
  // apart from what was answered. A write of no bytes still adds an empty chunk.
  uint32_t Write(const void* data, uint32_t bytes) override {
    m_writes.emplace_back(static_cast<const char*>(data), bytes);
    // The comparison keeps the unsigned subtraction from wrapping: with m_shortBy 2, 6 bytes
    // answer 4, and 1 byte answers 0.
    return m_shortBy < bytes ? bytes - m_shortBy : 0;
  }
  int64_t GetLength() override { return -1; }
  void GetFilePath(LString& path) override { path.clear(); }
  void Flush() override {}
  void Seek(int64_t) override {}
  void Skip(int64_t) override {}
  int64_t GetPosition() override { return 0; }
  void Truncate() override {}
  Vantor::LDirectory* GetDirectory() override { return nullptr; }

  // Joining loses the borders between writes; tests that count them look at m_writes.
  std::string All() const {
    std::string all;
    for (const auto& w : m_writes) all += w;
    return all;
  }
  std::vector<std::string> m_writes;
  uint32_t m_shortBy = 0;
};

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be read as unsigned: 0xC3 gives the digits 12 and 3, "C3", while a negative
  // char would index before the table.
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

enum class Encoding { utf8, utf16, utf32, codePage, base };

std::shared_ptr<LOutputStream> MakeStream(Encoding encoding, const std::shared_ptr<LPureFile>& file) {
  switch (encoding) {
    case Encoding::utf8: return std::make_shared<LOutputUTF8Stream>(file);
    case Encoding::utf16: return std::make_shared<LOutputUTF16Stream>(file);
    case Encoding::utf32: return std::make_shared<LOutputUTF32Stream>(file);
    case Encoding::codePage: return std::make_shared<LOutputStringStream>(file);
    case Encoding::base: return std::make_shared<LOutputStream>(file);
  }
  // Reached just for a value outside the enumeration, since each case returns.
  return nullptr;
}

// Each call uses a fresh file, so the single write expected here is the one for this text. The
// stream is a temporary that ends with its statement, while the local share keeps the file
// readable.
std::string Encoded(Encoding encoding, const std::u16string& text) {
  auto file = std::make_shared<RecordingFile>();
  MakeStream(encoding, file)->Write(LString(text));
  EXPECT_EQ(file->m_writes.size(), 1u);
  return Hex(file->All());
}

TEST(VantorOutputStream, EncodesEachTextInItsEncoding) {
  // Expected bytes are written as Hex prints them, with the low byte first for UTF-16 and UTF-32.
  // A surrogate pair becomes one code point, D83D DE00 being U+1F600, while a lone surrogate is
  // encoded by its own value: D800 gives ED A0 80 in UTF-8.
  struct Case {
    std::u16string text;
    const char* utf8;
    const char* utf16;
    const char* utf32;
  };
  const Case cases[] = {
      {u"A\u00E9\u20AC", "41 C3 A9 E2 82 AC", "41 00 E9 00 AC 20", "41 00 00 00 E9 00 00 00 AC 20 00 00"},
      {u"\xD83D\xDE00", "F0 9F 98 80", "3D D8 00 DE", "00 F6 01 00"},
      {u"\xD800", "ED A0 80", "00 D8", "00 D8 00 00"},
      {u"\n", "0A", "0A 00", "0A 00 00 00"},
      // A low surrogate first and a high one last stay single values.
      {u"\xDC00\xD83D", "ED B0 80 ED A0 BD", "00 DC 3D D8", "00 DC 00 00 3D D8 00 00"},
      {u"\u07FF\u0800\xFFFF", "DF BF E0 A0 80 EF BF BF", "FF 07 00 08 FF FF", "FF 07 00 00 00 08 00 00 FF FF 00 00"},
      {u"\xDBFF\xDFFF", "F4 8F BF BF", "FF DB FF DF", "FF FF 10 00"},
      {std::u16string(u"a\0b", 3), "61 00 62", "61 00 00 00 62 00", "61 00 00 00 00 00 00 00 62 00 00 00"},
      {u"\r\n", "0D 0A", "0D 00 0A 00", "0D 00 00 00 0A 00 00 00"},
  };
  for (const Case& c : cases) {
    // The trace shows the text as bytes, two for each char16_t, because lone surrogates and zeros
    // would not print.
    SCOPED_TRACE(Hex(std::string(reinterpret_cast<const char*>(c.text.data()), c.text.size() * 2)));
    EXPECT_EQ(Encoded(Encoding::utf8, c.text), c.utf8);
    EXPECT_EQ(Encoded(Encoding::utf16, c.text), c.utf16);
    EXPECT_EQ(Encoded(Encoding::utf32, c.text), c.utf32);
  }
}

TEST(VantorOutputStream, CodePageStreamAndBaseWriteShiftJis) {
  for (Encoding encoding : {Encoding::codePage, Encoding::base}) {
    // The second byte, 5C, is also the ASCII backslash; it must pass through as part of the
    // character.
    EXPECT_EQ(Encoded(encoding, u"\u30BD"), "83 5C");
    EXPECT_EQ(Encoded(encoding, u"A\u65E5\u672C\n"), "41 93 FA 96 7B 0A");
    // What the code page lacks becomes its replacement character.
    EXPECT_EQ(Encoded(encoding, u"\u20AC\xD83D\xDE00"), "3F 3F 3F");
  }
}

TEST(VantorOutputStream, EveryTextIsOneWriteWithoutMarkOrTerminator) {
  for (Encoding encoding : {Encoding::utf8, Encoding::utf16, Encoding::utf32, Encoding::codePage}) {
    auto file = std::make_shared<RecordingFile>();
    auto stream = MakeStream(encoding, file);
    // An empty text answers 0 bytes but still reaches the file as a write, and so does the null
    // text below, hence three chunks.
    EXPECT_EQ(stream->Write(LString()), 0u);
    *stream << static_cast<const char16_t*>(nullptr) << u"a";
    ASSERT_EQ(file->m_writes.size(), 3u);
    EXPECT_EQ(file->m_writes[0], "");
    EXPECT_EQ(file->m_writes[1], "");
    // Just the first byte is compared, as "a" takes 1, 2 or 4 bytes depending on the encoding. A
    // byte order mark would stand in its place.
    EXPECT_EQ(file->m_writes[2].substr(0, 1), "a");
  }
  // Write answers what the file reports, short or not.
  auto file = std::make_shared<RecordingFile>();
  file->m_shortBy = 2;
  // "abc" is 6 bytes in UTF-16 and the file reports 2 fewer: the answer counts bytes, not
  // characters.
  EXPECT_EQ(LOutputUTF16Stream(file).Write(LString(u"abc")), 4u);
}

TEST(VantorOutputStream, NumbersAreWrittenAsTheirTexts) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep a trailing point, negative zero loses its sign, and 1e-10 is written as
  // zero although nine decimals of 0.123456789 survive. 1e10 is still written out in digits, while
  // 1e20 takes the exponent form.
  const Case doubles[] = {
      {1.0, "1."},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {-0.0, "0."},
      {1e-10, "0."},
      {0.123456789, "0.123456789"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {1e10, "10000000000."},
      {-1e10, "-10000000000."},
      {9.2e9, "9200000000."},
      {123456789012.5, "123456789012.5"},
      {1e20, "1.E+20"},
      {-1e300, "-1.E+300"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : doubles) {
    auto file = std::make_shared<RecordingFile>();
    LOutputUTF8Stream(file) << c.value;
    EXPECT_EQ(file->All(), c.text) << c.value;
  }
  auto file = std::make_shared<RecordingFile>();
  LOutputUTF8Stream stream(file);
  // The explicit types choose the overload: the same 32 bits read as signed would print -1 instead
  // of 4294967295.
  stream << int32_t{0} << u"|" << int32_t{-42} << u"|" << uint32_t{0xFFFFFFFF} << u"|"
         << std::numeric_limits<int32_t>::min() << u"|" << std::numeric_limits<int64_t>::min();
  EXPECT_EQ(file->All(), "0|-42|4294967295|-2147483648|-9223372036854775808");
}

TEST(VantorOutputStream, StreamsKeepTheirFileOpen) {
  auto file = std::make_shared<RecordingFile>();
  // A weak pointer watches the file without keeping it alive.
  std::weak_ptr<RecordingFile> seen = file;
  auto first = std::make_shared<LOutputUTF8Stream>(file);
  auto second = std::make_shared<LOutputUTF16Stream>(first->GetFile());
  file.reset();
  *first << u"x";
  // With the test's share and the first stream gone, the second stream alone holds the file it got
  // through GetFile.
  first.reset();
  ASSERT_FALSE(seen.expired());
  EXPECT_EQ(second->GetFile().get(), seen.lock().get());
  *second << u"y";
  // The explicit length 3 keeps the closing zero: "x" is one byte in UTF-8, and "y" is 79 00 in
  // UTF-16.
  EXPECT_EQ(seen.lock()->All(), std::string("xy\0", 3));
  second.reset();
  // The shares taken by lock() above were temporaries, so dropping the last stream frees the file.
  EXPECT_TRUE(seen.expired());
}

class VantorOutputStreamHolder : public BalancedTest {
 protected:
  void TearDown() override {
    m_vm.ReleaseKept();
    BalancedTest::TearDown();
  }
  TestMachine m_vm;
};

// The lookup depends on what the holder has at that moment: an empty holder, one with a native
// object of another type, an object that is no holder and null each give a null stream.
TEST_F(VantorOutputStreamHolder, FromObjectFindsOnlyAHeldStream) {
  auto stream = std::make_shared<LOutputUTF8Stream>(std::make_shared<RecordingFile>());
  LPtr<LNativeObj> holder(new LNativeObj(m_vm->GetNativeObjectClass()));
  EXPECT_EQ(LOutputStream::FromObject(holder.Ptr()), nullptr);
  holder->SetNativeObject(stream);
  EXPECT_EQ(LOutputStream::FromObject(holder.Ptr()), stream);
  // Setting another native object replaces the stream, so the holder no longer yields it.
  holder->SetNativeObject(std::make_shared<RecordingFile>());
  EXPECT_EQ(LOutputStream::FromObject(holder.Ptr()), nullptr);
  LPtr<LGenericObj> plain(new LGenericObj(m_vm->GetObjectClass()));
  EXPECT_EQ(LOutputStream::FromObject(plain.Ptr()), nullptr);
  EXPECT_EQ(LOutputStream::FromObject(nullptr), nullptr);
  holder->ReleaseContents();
}

}  // namespace
