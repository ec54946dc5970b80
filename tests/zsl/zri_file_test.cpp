/*
 * Builds small ZRI files in memory and checks what ZRIFile reads from them and how its tag texts
 * behave. The helpers nest information records inside a "Header  " record and put palette and
 * frame records inside an optional "Stream  " record. Open reads the header records, notes in
 * m_dwReadFlags which ones it accepted, and then descends as far as the depth argument asks.
 * ETagInfo is tested apart from any file: it parses "#name" texts, formats them back and converts
 * known tags to numbers.
 */
#include "zsl/zri_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zsl/e_memory_file.h"
#include "zsl/zsl_bytes.h"

namespace zri_file_test {

using Bytes = std::vector<uint8_t>;

// The expected message texts. Open returns the address of a message through its result value, and
// the tests compare the characters, not the addresses.
const char kNoFileHeader[] = "ZRI ファイルヘッダを読み込めませんでした。";
const char kBadVersion[] = "ZRI ファイルバージョンが不正です。";
const char kNoImageInfo[] = "画像情報ヘッダが見つかりませんでした。";

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
Bytes Record(const char* tag, const Bytes& data, uint64_t length = UINT64_MAX - 1) {
  Bytes b(tag, tag + 8);
  // The default length, UINT64_MAX - 1, means the data's own size; other values are stored as
  // given, so a record can claim more than it holds.
  Put64(b, length == UINT64_MAX - 1 ? data.size() : length);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes Fill(size_t n, uint8_t first = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes FileHeader(uint32_t version, size_t size = 20) {
  Bytes b;
  Put32(b, version);
  // Five 32-bit values make the 20 bytes of a full header. The third of these four is read back as
  // frameCount (12) and the last as totalTime (3000).
  for (uint32_t v : {0x1u, 5u, 12u, 3000u}) Put32(b, v);
  // A size of 19 cuts off the last byte of the total time, which makes the header too short to be
  // accepted.
  b.resize(size);
  return b;
}
Bytes File(const Bytes& header, const Bytes& stream = {}) {
  Bytes f(64);
  ZMCFile::SetFileHeader(f.data(), ZMC_KIND_RASTERIZED_IMAGE, nullptr);
  // An empty stream adds no record at all, whereas the "Header  " record is written even when it
  // has no data.
  return Cat({f, Record("Header  ", header), stream.empty() ? Bytes{} : Record("Stream  ", stream)});
}

struct Reader {
  // The source refers to the bytes in data, so data is declared first and outlives both source and
  // zri.
  explicit Reader(Bytes bytes) : data(std::move(bytes)) { source.Attach(data.data(), static_cast<uint32_t>(data.size())); }
  ZSLResult Open(int32_t depth = 1) { return zri.Open(&source, depth); }
  Bytes data;
  EMemoryFile source;
  ZRIFile zri;
};

std::string Message(ZSLResult r) {
  // Small results are plain codes; from ZSL_FIRST_MESSAGE_ADDRESS upwards the value is a pointer
  // to a zero-terminated text. Turning both into strings lets one table hold either kind.
  const char* m = r >= ZSL_FIRST_MESSAGE_ADDRESS ? reinterpret_cast<const char*>(r) : nullptr;
  return m ? m : "code " + std::to_string(r);
}

// The flags show how far reading got: 0x01 file header, 0x02 preview, 0x04 image information, 0x08
// sound information. Version 0x00020100 is the newest one accepted, and a newer file fails with
// 0x01 already set. Success needs image or sound information after the file header; image
// information under 68 bytes does not count, while extra bytes are ignored.
TEST(ZRIFileTest, HeaderRecordsDecideTheResult) {
  const Bytes image = Record("ImageInf", Fill(68));
  const struct {
    const char* name;
    Bytes file;
    std::string result;  // "code 0", "code 1" or a message
    uint32_t flags;
  } cases[] = {
      {"image", File(Cat({Record("FileHdr ", FileHeader(0x00020100)), image})), "code 0", 0x05},
      {"older version", File(Cat({Record("FileHdr ", FileHeader(0x00010000)), image})), "code 0", 0x05},
      {"sound only", File(Cat({Record("FileHdr ", FileHeader(0x00020100)), Record("SoundInf", Fill(40))})), "code 0",
       0x09},
      {"file header only", File(Record("FileHdr ", FileHeader(0x00020100))), kNoImageInfo, 0x01},
      {"newer version", File(Cat({Record("FileHdr ", FileHeader(0x00020101)), image})), kBadVersion, 0x01},
      {"short file header", File(Cat({Record("FileHdr ", FileHeader(0x00020100, 19)), image})), kNoFileHeader, 0},
      {"image information 67 bytes", File(Cat({Record("FileHdr ", FileHeader(0x20100)), Record("ImageInf", Fill(67))})),
       kNoImageInfo, 0x01},
      {"image information 69 bytes", File(Cat({Record("FileHdr ", FileHeader(0x20100)), Record("ImageInf", Fill(69))})),
       "code 0", 0x05},
      {"records before the file header are skipped",
       File(Cat({Record("ImageInf", Fill(68)), Record("FileHdr ", FileHeader(0x20100)), Record("SoundInf", Fill(40))})),
       "code 0", 0x09},
      {"preview and unknown records",
       File(Cat({Record("FileHdr ", FileHeader(0x20100)), Record("PrevwInf", Fill(68)), Record("Whatever", Fill(3)),
                 image})),
       "code 0", 0x07},
      {"no file header", File(image), "code 1", 0},
      {"no header record", Cat({File(Bytes{}), Record("Stream  ", Fill(4))}), "code 1", 0},
      {"not a container", Fill(100), "code 1", 0},
  };
  for (const auto& c : cases) {
    Reader r(c.file);
    EXPECT_EQ(Message(r.Open()), c.result) << c.name;
    EXPECT_EQ(r.zri.m_dwReadFlags, c.flags) << c.name;
  }
  Reader r(File(Cat({Record("FileHdr ", FileHeader(0x20100)), Record("ImageInf", Fill(69, 7))})));
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  EXPECT_EQ(r.zri.m_fileHeader.frameCount, 12u);
  EXPECT_EQ(r.zri.m_fileHeader.totalTime, 3000u);
  // Fill(69, 7) begins 7, 8, 9, 10, which reads as 0x0A090807 with the low byte first.
  EXPECT_EQ(r.zri.m_imageInfo.version, 0x0A090807u);
  // The last field starts at offset 64 and ends at 68, so the 69th byte belongs to no field.
  EXPECT_EQ(r.zri.m_imageInfo.reserved64, zslLoad32(Fill(69, 7).data() + 64));
}

TEST(ZRIFileTest, TextsAndSequence) {
  Bytes utf16 = {0xFF, 0xFE, 'T', 0, 0x42, 0x30, '!', 0};  // "Tあ!"
  Bytes sequence;
  for (uint32_t v : {2u, 100u, 0u, 250u}) Put32(sequence, v);
  // An entry takes 8 bytes, so 20 / 8 gives 2 and the last 4 bytes are dropped.
  sequence.resize(20, 0xEE);  // 2 entries and a remainder
  Reader r(File(Cat({Record("FileHdr ", FileHeader(0x20100)), Record("SoundInf", Fill(40)),
                     Record("descript", utf16), Record("cpyright", Text("(c) 著作")), Record("Sequence", sequence)})));
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  EXPECT_EQ(r.zri.m_dwReadFlags, 0x01u | 0x08 | 0x10 | 0x20 | 0x80);
  EXPECT_EQ(r.zri.m_strDescription.Compare(u"Tあ!"), 0);
  EXPECT_EQ(r.zri.m_strCopyright.Compare(u"(c) 著作"), 0);
  uint32_t count = 0;
  const ZRISequenceEntry* entries = r.zri.GetSequence(&count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(entries[0].frameIndex, 2u);
  EXPECT_EQ(entries[0].duration, 100u);
  EXPECT_EQ(entries[1].duration, 250u);

  // A bare mark is the empty text, one byte is a one-character text, an
  // odd UTF-16 length drops its last byte.
  const struct {
    Bytes body;
    std::u16string text;
  } texts[] = {
      {{0xFF, 0xFE}, u""}, {{'x'}, u"x"}, {{0xFF, 0xFE, 'a', 0, 'b'}, u"a"}, {{}, u""},
  };
  for (const auto& t : texts) {
    Reader text(File(Cat({Record("FileHdr ", FileHeader(0x20100)), Record("SoundInf", Fill(40)),
                          Record("cpyright", t.body)})));
    ASSERT_EQ(text.Open(), ZSL_SUCCESS);
    // The flag records that the record was present, so it is set even when the text is empty.
    EXPECT_TRUE(text.zri.m_dwReadFlags & ZRIFile::readCopyright);
    EXPECT_EQ(std::u16string(text.zri.m_strCopyright.GetString()), t.text);
  }

  // Reopening clears the flags and the sequence.
  Reader plain(File(Cat({Record("FileHdr ", FileHeader(0x20100)), Record("SoundInf", Fill(40))})));
  ASSERT_EQ(r.zri.Open(&plain.source, 1), ZSL_SUCCESS);
  EXPECT_EQ(r.zri.m_dwReadFlags, 0x09u);
  EXPECT_EQ(r.zri.GetSequence(&count), nullptr);
  EXPECT_EQ(count, 0u);
  // plain is declared after r and therefore destroyed first; without this call r.zri would still
  // be open on a source that no longer exists.
  r.zri.Close();  // before plain's source goes
}

// Record lengths larger than the file are bounded by it: the record runs
// to the end of what holds it, and nothing is sized by the forged length.
TEST(ZRIFileTest, ForgedLengthsAllocateNothingBeyondTheFile) {
  for (const char* tag : {"descript", "cpyright", "Sequence"}) {
    Bytes header = Cat({Record("FileHdr ", FileHeader(0x20100)), Record("SoundInf", Fill(40)),
                        Record(tag, Fill(24, 0x41), uint64_t{1} << 40)});
    Reader r(File(header));
    ASSERT_EQ(r.Open(), ZSL_SUCCESS) << tag;
    uint32_t count = 0;
    r.zri.GetSequence(&count);
    // Only one of the three is filled in each round, so the sum tests that one alone. The 24 bytes
    // run from 0x41 to 0x58, plain ASCII, and give 24 characters, or 24 / 8 = 3 sequence entries.
    EXPECT_EQ(count + r.zri.m_strDescription.GetLength() + r.zri.m_strCopyright.GetLength(),
              tag[0] == 'S' ? 3u : 24u)
        << tag;
  }
  // The header record itself claims to run past the end.
  Bytes f(64);
  ZMCFile::SetFileHeader(f.data(), ZMC_KIND_RASTERIZED_IMAGE, nullptr);
  Bytes inner = Cat({Record("FileHdr ", FileHeader(0x20100)), Record("SoundInf", Fill(40)),
                     Record("descript", Text("#title"), ~uint64_t{0} - 1)});
  Reader r(Cat({f, Record("Header  ", inner, uint64_t{1} << 50)}));
  EXPECT_EQ(r.Open(), ZSL_SUCCESS);
  EXPECT_EQ(r.zri.m_strDescription.Compare(u"#title"), 0);
}

// Depth 1 stops in the root after the header, depth 2 enters "Stream  ", and depths 0 and 3 go on
// to "ImageFrm". The palette is loaded only on the way to the frame, which is why its flag is
// still clear at depth 2.
TEST(ZRIFileTest, DepthsAndThePalette) {
  Bytes header = Cat({Record("FileHdr ", FileHeader(0x20100)), Record("ImageInf", Fill(68))});
  Bytes palette = Fill(8, 0x10);
  Bytes stream = Cat({Record("Palette ", palette), Record("Other   ", Fill(5)), Record("ImageFrm", Text("frame"))});
  {
    Reader r(File(header, stream));
    ASSERT_EQ(r.Open(1), ZSL_SUCCESS);
    EXPECT_EQ(r.zri.GetRecordDepth(), 1u);
  }
  {
    Reader r(File(header, stream));
    ASSERT_EQ(r.Open(2), ZSL_SUCCESS);
    EXPECT_EQ(memcmp(r.zri.GetRecordTag(), "Stream  ", 8), 0);
    EXPECT_FALSE(r.zri.m_dwReadFlags & ZRIFile::readPalette);
  }
  {
    Reader r(File(header, stream));
    ASSERT_EQ(r.Open(0), ZSL_SUCCESS);
    EXPECT_EQ(memcmp(r.zri.GetRecordTag(), "ImageFrm", 8), 0);
    char frame[8] = {};
    EXPECT_EQ(r.zri.Read(frame, 8), 5u);
    EXPECT_STREQ(frame, "frame");
    EXPECT_TRUE(r.zri.m_dwReadFlags & ZRIFile::readPalette);
    EXPECT_EQ(memcmp(r.zri.m_palette, palette.data(), 8), 0);
    // The palette record held 8 bytes; the table behind them stays zero.
    EXPECT_EQ(r.zri.m_palette[8], 0);
  }
  {
    // A palette longer than the table fills it; the rest is not read.
    Reader r(File(header, Cat({Record("Palette ", Fill(1030)), Record("ImageFrm", Text("f"))})));
    ASSERT_EQ(r.Open(3), ZSL_SUCCESS);
    EXPECT_EQ(r.zri.m_palette[1023], static_cast<uint8_t>(1 + 1023));
  }
  EXPECT_EQ(Reader(File(header)).zri.Open(nullptr, 2), ZSL_FAILURE);
  Reader noStream(File(header));
  EXPECT_EQ(noStream.Open(2), ZSL_FAILURE);
  // The stream exists and holds a palette, but the search for a frame runs to its end and the open
  // fails.
  Reader noFrame(File(header, Record("Palette ", palette)));
  EXPECT_EQ(noFrame.Open(3), ZSL_FAILURE);
}

std::u16string Contents(const ZRIFile::ETagInfo& info, const char16_t* name) {
  const EWideString* c = info.FindTag(name);
  // A missing tag and a tag with empty contents must give different strings, since both cases are
  // tested.
  return c ? std::u16string(c->GetString()) : u"<none>";
}

TEST(ZRIFileTest, TagTextsParse) {
  ZRIFile::ETagInfo info;
  info.ParseText(u"#title\r\nSong\r\n#genre\r\n##x\r\n");
  ASSERT_EQ(info.GetCount(), 2u);
  EXPECT_EQ(std::u16string(info[0]->m_strTag.GetString()), u"title");
  EXPECT_EQ(Contents(info, u"title"), u"Song");
  // A doubled '#' at the start of a line stands for a literal one, so "##x" is contents and does
  // not begin a tag.
  EXPECT_EQ(Contents(info, u"genre"), u"#x");

  info.ParseText(u"just words\r\n#not a tag");
  ASSERT_EQ(info.GetCount(), 1u);
  // A text that does not begin with '#' becomes a single comment tag as a whole, including later
  // lines that look like tags.
  EXPECT_EQ(Contents(info, u"comment"), u"just words\r\n#not a tag");

  // Blanks before the name are skipped, the name ends at the next blank, and the rest of that line
  // is ignored. Blanks and line breaks at the end of the contents are trimmed, but the empty line
  // inside them is kept.
  info.ParseText(u"#  composer  ignored rest\r\nA\r\n\r\n##B\r\nC  \r\n#\r\nwords\r\n#Title\r\nx");
  ASSERT_EQ(info.GetCount(), 3u);
  EXPECT_EQ(Contents(info, u"composer"), u"A\r\n\r\n#B\r\nC");
  EXPECT_EQ(Contents(info, u"words"), u"");  // the name is found across the line break
  EXPECT_EQ(Contents(info, u"Title"), u"x");
  EXPECT_EQ(info.FindKnownTag(ZRIFile::tagTitle), nullptr);  // names are case-sensitive
  EXPECT_EQ(info.FindKnownTag(99), nullptr);

  // Parsing replaces the earlier tags, so a null text leaves the list empty.
  info.ParseText(nullptr);
  EXPECT_EQ(info.GetCount(), 0u);
  info.ParseText(u"#");
  ASSERT_EQ(info.GetCount(), 1u);
  EXPECT_EQ(Contents(info, u""), u"");
}

TEST(ZRIFileTest, TagTextsFormatAndReadBack) {
  ZRIFile::ETagInfo info;
  ASSERT_NE(info.AddTag(ZRIFile::tagTitle, u"曲名"), nullptr);
  info.AddTag(ZRIFile::tagComment, u"#one\r\ntwo\r\n#three");
  info.AddTag(ZRIFile::tagWords, u"");
  // Valid tag numbers run from 0 to knownTagCount - 1. Others return null and add nothing, as the
  // formatted text below shows.
  EXPECT_EQ(info.AddTag(ZRIFile::knownTagCount, u"x"), nullptr);
  EXPECT_EQ(info.AddTag(-1, u"x"), nullptr);
  EWideString text;
  info.FormatText(text);
  // The output starts with a byte order mark. A '#' that begins a line of contents is doubled, so
  // that reading back does not take "#one" for a tag, and the empty tag still gets its own blank
  // line.
  EXPECT_EQ(std::u16string(text.GetString()),
            u"\uFEFF#title\r\n曲名\r\n#comment\r\n##one\r\ntwo\r\n##three\r\n#words\r\n\r\n");
  ZRIFile::ETagInfo back;
  back.ParseText(text.GetString() + 1);  // the mark is the reader's to drop
  ASSERT_EQ(back.GetCount(), 3u);
  EXPECT_EQ(Contents(back, u"title"), u"曲名");
  EXPECT_EQ(Contents(back, u"comment"), u"#one\r\ntwo\r\n#three");
  EXPECT_EQ(Contents(back, u"words"), u"");
}

TEST(ZRIFileTest, TypedGetters) {
  ZRIFile::ETagInfo info;
  int32_t year = -9, month = -9, day = -9, x = -9, y = -9;
  EXPECT_EQ(info.GetReleaseDate(year, month, day), 1);
  EXPECT_EQ(info.GetTrackNumber(), 0);
  EXPECT_EQ(info.GetRewindPoint(), 0);
  // Without a tag the end of the loop is -1, while the other numeric getters fall back to 0.
  EXPECT_EQ(info.GetEndLoopPoint(), -1);
  EXPECT_EQ(info.GetResolution(), 0);
  info.GetHotSpot(x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);

  info.ParseText(
      u"#track\r\n 7 of 12\r\n#release-date\r\n2025/11/25\r\n#rewind-point\r\n4410, 88200\r\n"
      u"#hot-spot\r\n12, -3\r\n#resolution\r\n0.29\r\n");
  // Reading skips the leading blank and stops at the first character that is not part of the
  // number, so " 7 of 12" gives 7.
  EXPECT_EQ(info.GetTrackNumber(), 7);
  EXPECT_EQ(info.GetReleaseDate(year, month, day), 0);
  EXPECT_EQ(year, 2025);
  EXPECT_EQ(month, 11);
  EXPECT_EQ(day, 25);
  EXPECT_EQ(info.GetRewindPoint(), 4410);
  // With no end-loop tag, the second number of the rewind point is used.
  EXPECT_EQ(info.GetEndLoopPoint(), 88200);
  info.GetHotSpot(x, y);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, -3);
  // The value is in hundredths and must be rounded: 0.29 * 100 is slightly below 29 in double
  // arithmetic, and truncation would give 28.
  EXPECT_EQ(info.GetResolution(), 29);

  info.AddTag(ZRIFile::tagEndLoopPoint, u"99");
  EXPECT_EQ(info.GetEndLoopPoint(), 99);  // its own tag first

  const struct {
    const char16_t* date;
    int32_t result;
  } dates[] = {{u"2025/11", 1}, {u"2025/11/", 1}, {u"2025-11-25", 1}, {u" 1999 / 1 / 2 ", 0}, {u"", 1}};
  for (const auto& d : dates) {
    ZRIFile::ETagInfo one;
    one.AddTag(ZRIFile::tagReleaseDate, d.date);
    EXPECT_EQ(one.GetReleaseDate(year, month, day), d.result);
  }
  ZRIFile::ETagInfo spot;
  spot.AddTag(ZRIFile::tagHotSpot, u"5");
  spot.AddTag(ZRIFile::tagRewindPoint, u"100");
  spot.GetHotSpot(x, y);
  EXPECT_EQ(x, 5);
  // A missing second number counts as 0 for the hot spot, but as no loop end, -1, for the rewind
  // point.
  EXPECT_EQ(y, 0);
  EXPECT_EQ(spot.GetEndLoopPoint(), -1);
}

}  // namespace
