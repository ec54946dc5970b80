/*
 * Checks a file source for media playback: reads at a position, the read and seek callbacks of a
 * demuxer, and the offering of media types by comparing the file's bytes with check texts. Files
 * live in memory and are handed to the source, which the tests leave to dispose of them.
 * ReadPacket and SeekTo share one running position, whereas SyncRead names its own. The type list
 * comes from registry text in a folder named by an environment variable, so both must be ready
 * before the source is asked for it.
 */
#include "common/mirelgl/media/mgl_ds_file_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/mirelgl/media/mgl_ds_render_filter.h"
#include "tests/mirelgl/codec_test_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace MirelGL {
namespace mgl_ds_file_source_test {

using codec_test::MemoryFile;

class FailingFile : public MemoryFile {
 public:
  using MemoryFile::MemoryFile;
  // Zero bytes is also what the end of a file looks like, so the source has to notice by its own
  // count that data is missing.
  uint32_t Read(void* buffer, uint32_t bytes) override {
    if (fail) return 0;
    return MemoryFile::Read(buffer, bytes);
  }
  bool fail = false;
};

// Byte i holds the value i, so the content read tells which position it came from.
std::string Hundred() {
  std::string s(100, '\0');
  for (int i = 0; i < 100; ++i) s[i] = static_cast<char>(i);
  return s;
}

TEST(MGLDSFileSource, SyncReadRangeRules) {
  MGLDSFileSource source(new MemoryFile(Hundred()), true);
  int64_t total = 0, available = 0;
  EXPECT_EQ(kS_OK, source.Length(&total, &available));
  EXPECT_EQ(100, total);
  EXPECT_EQ(100, available);
  EXPECT_EQ(kE_POINTER, source.Length(nullptr, &available));

  uint8_t buffer[32];
  std::memset(buffer, 0xEE, sizeof(buffer));
  int32_t read = -1;
  // 90 + 20 reaches past 100, so only 10 bytes are delivered, and kS_FALSE marks the read as
  // short.
  EXPECT_EQ(kS_FALSE, source.SyncRead(90, 20, buffer, &read));
  EXPECT_EQ(10, read);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(90 + i, buffer[i]);
  EXPECT_EQ(0xEE, buffer[10]);  // nothing past the end is written

  // Position 100 is already outside while 99 still yields a byte. Failures must set the count to
  // 0, which shows because read is set to -1 before each call.
  struct {
    int64_t position;
    int32_t length;
    int32_t result;
    int32_t read;
  } cases[] = {{100, 1, kE_FAIL, 0}, {200, 1, kE_FAIL, 0}, {0, 0, kE_FAIL, 0}, {0, -5, kE_FAIL, 0},
               {-1, 4, kE_FAIL, 0},  {0, 32, kS_OK, 32},  {99, 1, kS_OK, 1}};
  for (auto c : cases) {
    read = -1;
    EXPECT_EQ(c.result, source.SyncRead(c.position, c.length, buffer, &read)) << c.position << "," << c.length;
    EXPECT_EQ(c.read, read);
  }
}

TEST(MGLDSFileSource, FailedReadIsAnErrorNeverStaleBytes) {
  // The source takes over the file; this pointer is kept only to switch on the failure and is good
  // as long as the source lives.
  auto* file = new FailingFile(Hundred());
  MGLDSFileSource source(file, true);
  file->fail = true;
  uint8_t buffer[8] = {};
  int32_t read = -1;
  EXPECT_EQ(kE_FAIL, source.SyncRead(0, 8, buffer, &read));
  EXPECT_EQ(0, read);
  int64_t actual = -1;
  EXPECT_EQ(kE_FAIL, source.SyncReadAligned(0, 8, buffer, 8, &actual));
  EXPECT_EQ(0, actual);
  // A failed packet read must give -1, because 0 tells the demuxer that the file has ended.
  EXPECT_EQ(-1, source.ReadPacket(buffer, 8));
}

TEST(MGLDSFileSource, AlignedReadCutsAtTheEndAndCountsBytes) {
  MGLDSFileSource source(new MemoryFile(std::string(1000, 'x')), true);
  std::string buffer(4096, '\0');
  int64_t actual = 0;
  EXPECT_EQ(kS_FALSE, source.SyncReadAligned(0, 4096, reinterpret_cast<uint8_t*>(buffer.data()), 4096, &actual));
  EXPECT_EQ(1000, actual);
  // The second argument is the stop position and the fourth the buffer's size. Cut at the end of
  // the file, 1000 bytes remain; a buffer of 999 is refused rather than partly filled.
  EXPECT_EQ(kE_FAIL, source.SyncReadAligned(0, 4096, reinterpret_cast<uint8_t*>(buffer.data()), 999, &actual));
  EXPECT_EQ(kE_FAIL, source.SyncReadAligned(1000, 1001, reinterpret_cast<uint8_t*>(buffer.data()), 10, &actual));
}

TEST(MGLDSFileSource, DemuxerCallbacksWalkTheFile) {
  MGLDSFileSource source(new MemoryFile(Hundred()), true);
  uint8_t buffer[64];
  EXPECT_EQ(64, source.ReadPacket(buffer, 64));
  EXPECT_EQ(36, source.ReadPacket(buffer, 64));
  EXPECT_EQ(64, buffer[0]);
  EXPECT_EQ(0, source.ReadPacket(buffer, 64));
  // The second argument is the origin: 2 counts from the end, 100 - 10 = 90; 0 from the start; 1
  // from the current position, 5 + 2 = 7. Going back 8 from 7 would land before the start and
  // gives -1.
  EXPECT_EQ(90, source.SeekTo(-10, 2));
  EXPECT_EQ(10, source.ReadPacket(buffer, 64));
  EXPECT_EQ(5, source.SeekTo(5, 0));
  EXPECT_EQ(7, source.SeekTo(2, 1));
  EXPECT_EQ(-1, source.SeekTo(-8, 1));
}

TEST(MGLDSFileSource, GuidText) {
  // Text is written in upper case with braces, while parsing takes either case but insists on the
  // braces, the dashes and the exact length.
  EXPECT_EQ(std::u16string(u"{E436EB83-524F-11CE-9F53-0020AF0BA770}"), std::u16string(kMediaTypeStream.ToString().GetString()));
  MGLGuid g;
  EXPECT_TRUE(MGLGuid::FromString(u"{e436eb83-524f-11ce-9f53-0020af0ba770}", &g));
  EXPECT_EQ(kMediaTypeStream, g);
  for (const char16_t* bad : {u"E436EB83-524F-11CE-9F53-0020AF0BA770", u"{E436EB83-524F-11CE-9F53-0020AF0BA77}",
                              u"{E436EB83-524F-11CE-9F53-0020AF0BA770}x", u"{E436EB83_524F-11CE-9F53-0020AF0BA770}",
                              u"{G436EB83-524F-11CE-9F53-0020AF0BA770}", u""})
    EXPECT_FALSE(MGLGuid::FromString(bad, &g));
}

// RIFF....AVI  and the rest zero.
std::string AviHead() {
  std::string s = "RIFF";
  // The explicit length is needed: the literal contains zero bytes, and without it the string
  // would end after the first byte. These four bytes put "AVI " at offset 8.
  s += std::string("\x10\x00\x00\x00", 4);
  s += "AVI LIST";
  return s;
}

TEST(MGLDSFileSource, CheckBytesInARegistryStore) {
  TempDir dir;
  // Declared after the folder, so it is destroyed first and the variable no longer names the
  // folder when that goes away.
  ScopedEnv env("QUILLON_REGISTRY_DIR", dir.Path());
  // The bracket stays open on purpose of the format: each group appends its own subkey and the
  // closing bracket.
  const char* key = "[HKEY_CLASSES_ROOT\\Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}";
  std::ofstream reg(dir.Path() + "/HKEY_CLASSES_ROOT.reg");
  reg << "Windows Registry Editor Version 5.00\n\n"
      // Two groups: RIFF at 0 and "AVI " at 8.
      << key << "\\{00000001-0000-0000-0000-000000000000}]\n"
      << "\"Source Filter\"=\"{E436EBB5-524F-11CE-9F53-0020AF0BA770}\"\n"
      << "\"0\"=\"0,4,,52494646,8,4,,41564920\"\n\n"
      // The same with WAVE: does not fit.
      << key << "\\{00000002-0000-0000-0000-000000000000}]\n"
      << "\"0\"=\"0,4,,52494646,8,4,,57415645\"\n\n"
      // Blanks after the commas and an explicit mask.
      << key << "\\{00000003-0000-0000-0000-000000000000}]\n"
      << "\"0\"=\"0, 4, FFFFFFFF, 52494646\"\n\n"
      // A negative offset never fits.
      << key << "\\{00000004-0000-0000-0000-000000000000}]\n"
      << "\"0\"=\"-4,4,,00000000\"\n\n"
      // SOURCE FILTER is no pattern, even though its text would fit.
      << key << "\\{00000005-0000-0000-0000-000000000000}]\n"
      << "\"SOURCE FILTER\"=\"0,4,,52494646\"\n\n"
      // Zeros past the end of a short file fit.
      << key << "\\{00000006-0000-0000-0000-000000000000}]\n"
      << "\"1\"=\"zz\"\n"
      << "\"2\"=\"200,4,,00000000\"\n\n"
      // A count past the compared bytes, and a radix-suffixed offset.
      << key << "\\{00000007-0000-0000-0000-000000000000}]\n"
      << "\"0\"=\"0,100000,,52\"\n\n"
      << key << "\\{00000008-0000-0000-0000-000000000000}]\n"
      << "\"0\"=\"8H,3,,415649\"\n\n"
      << key << "\\not-a-guid]\n"
      << "\"0\"=\"0,4,,52494646\"\n";
  // Closing flushes the text to disk; the source would otherwise read an incomplete file.
  reg.close();

  MGLDSFileSource source(new MemoryFile(AviHead()), true);
  const auto& offered = source.GetOfferedTypes();
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < offered.GetLength(); ++i) ids.push_back(offered[i].data1);
  // One fitting value is enough for a group, so 6 is offered despite its unreadable "zz". In 8 the
  // offset 8H is hexadecimal and the three bytes spell "AVI". The final 0 is the null type that
  // closes the list.
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 6, 8, 0}), ids);
  EXPECT_TRUE(offered[offered.GetLength() - 1].IsNull());
}

TEST(MGLDSFileSource, CheckTextRules) {
  uint8_t bytes[256] = {'R', 'I', 'F', 'F'};
  // Offset plus count must stay within 256: 255 + 1 fits, 255 + 2 does not. A mask is applied to
  // the file's bytes before comparing, so 52 49 46 46 under FF00FF00 becomes 52 00 46 00. Pattern
  // digits must match the count exactly, which is why seven digits for four bytes fail, while a
  // trailing comma is accepted.
  struct {
    const char16_t* text;
    bool fits;
  } cases[] = {{u"0,4,,52494646", true},     {u"0,4,,5249464", false},    {u"0,4,FF00FF00,52004600", true},
               {u"0,0,,", false},            {u"x,4,,52494646", false},   {u"", false},
               {u"   ", false},              {u"0,4,,52494646,", true},   {u"0,4,,5249464G", false},
               {u"255,1,,00", true},         {u"255,2,,0000", false},     {u"0,4,FFFFFFFF52494646", false}};
  for (auto c : cases) EXPECT_EQ(c.fits, MGLDSFileSource::MatchCheckText(c.text, bytes));
}

}  // namespace
}  // namespace MirelGL
