#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zsl/file_window.h"
#include "patch/install_log.h"
#include "patch/patch_dlg.h"
#include "patch/patch_transaction.h"
#include "zsl/payload_carrier.h"
#include "patch_fixture.h"
#include "platform/file.h"
#include "zsl/e_memory_file.h"
#include "zsl/e_stream_buffer.h"


TEST(PatchCombinePath, JoinsAsTheEngineJoinsPaths) {
  const struct {
    const char* base;
    const char* name;
    const char* joined;
  } cases[] = {
      {"C:\\Game\\", "uninst.log", "C:\\Game\\uninst.log"},
      {"C:\\Game", "uninst.log", "C:\\Game\\uninst.log"},
      {"C:\\Game/", "a", "C:\\Game/a"},
      {"C:\\Game\\", "", "C:\\Game\\"},
      {"C:\\Game\\", "D:\\x", "D:\\x"},
      {"C:\\Game\\", "\\root.txt", "C:\\root.txt"},
      {"rel", "/x", "/x"},
      {"", "name", "name"},
      {"C:\\ソ", "x", "C:\\ソ\\x"},  // the trail byte 0x5C of ソ is no separator
  };
  for (const auto& c : cases) EXPECT_STREQ(CombinePath(c.base, c.name).GetString(), c.joined) << c.base << " + " << c.name;
}

TEST(PatchEntryNames, OnlyNamesThatStayInTheirFolderAreSafe) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"readme.txt", true}, {"ソフト.dat", true}, {"..data", true}, {"a..b", true},
      {"", false},          {".", false},         {"..", false},    {"..\\x", false},
      {"a/b", false},       {"\\root", false},    {"C:x", false},   {"stream:x", false},
      {"ｶﾅ.txt", true},    {"\xA0\xFD", true},  // single bytes that are characters
      {"sub\x81", false},    // a lone lead byte would swallow the separator after it
      {"a\x81\x20" "b", false},  // a trail byte out of range
      {"a\x88\x40", false},   // a code without a character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << c.name;
    EXPECT_EQ(EntryNameFault(c.name) == nullptr, c.safe) << c.name;
  }
  EXPECT_FALSE(IsSafeEntryName(nullptr));
}

namespace patch_parts_test {
using namespace patch_test;
EInstallLog ParseLog(const char* text) {
  EInstallLog log;
  EStreamBuffer buffer;
  buffer.Write(text, static_cast<uint32_t>(strlen(text)));
  EXPECT_EQ(log.ReadDescription(&buffer, EDescription::modeDocument, 1), ZSL_SUCCESS);
  return log;
}

TEST(PatchInstallLog, FindsDirectoriesByPathIgnoringAsciiCase) {
  EInstallLog log = ParseLog(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<SETUP><other path=\"C:\\Game\"/><directory path=\"c:\\game\"><directory path=\"data\"/>"
      "<directory path=\"Save\\slot\"/></directory></SETUP>");
  EDescription* game = log.FindDirectory(u"C:\\Game");
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->GetString(u"path"), u"c:\\game");
  EDescription* data = log.FindDirectory(u"C:\\Game\\DATA");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetString(u"path"), u"data");
  ASSERT_NE(log.FindDirectory(u"C:\\GAME\\save\\Slot"), nullptr);
  EXPECT_EQ(log.FindDirectory(u"C:\\Gam"), nullptr);
  EXPECT_EQ(log.FindDirectory(u"C:\\Game\\dat"), nullptr);
  EInstallLog none = ParseLog("<?xml version=\"1.0\"?><install/>");
  EXPECT_EQ(none.FindDirectory(u"C:\\Game"), nullptr);
}

TEST(PatchInstallLog, AddsAFileOnlyWhenNoFileOfThatNameIsThere) {
  EInstallLog log = ParseLog(
      "<?xml version=\"1.0\"?><setup><directory path=\"C:\\Game\"><file path=\"README.TXT\"/>"
      "<File path=\"other.dat\"/></directory></setup>");
  EDescription* dir = log.FindDirectory(u"C:\\Game");
  ASSERT_NE(dir, nullptr);
  log.AddFile(dir, u"readme.txt");
  log.AddFile(dir, u"other.dat");  // "File" is not "file": added
  log.AddFile(dir, u"new.bin");
  log.AddFile(dir, u"NEW.BIN");
  ASSERT_EQ(dir->GetChildCount(), 4);
  EXPECT_EQ(dir->GetChildAt(2)->GetString(u"path"), u"other.dat");
  EXPECT_EQ(dir->GetChildAt(3)->GetString(u"path"), u"new.bin");
  EXPECT_EQ(dir->GetChildAt(3)->GetTag(), u"file");
}

TEST(PatchInstallLog, WriteFailureIsReported) {
  EInstallLog log = ParseLog("<?xml version=\"1.0\"?><setup/>");
  char small[8];
  EMemoryFile tooSmall;
  tooSmall.Attach(small, sizeof(small));
  EXPECT_NE(log.WriteLog(&tooSmall), ZSL_SUCCESS);
  EMemoryFile roomy;
  roomy.Create(0);
  EXPECT_EQ(log.WriteLog(&roomy), ZSL_SUCCESS);
}

TEST(PatchFileWindow, ReadsAndSeeksOnlyInsideItsRange) {
  char bytes[] = "0123456789abcdef";
  EMemoryFile source;
  source.Attach(bytes, 16);
  EFileWindow w;
  EXPECT_EQ(w.Open(&source, 10, 7), ZSL_INVALID_PARAMETER);
  ASSERT_EQ(w.Open(&source, 4, 8), ZSL_SUCCESS);
  char buffer[16] = {};
  EXPECT_EQ(w.GetLength(), 8u);
  EXPECT_EQ(w.Read(buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 5), "45678");
  source.Seek(0, 0);  // another user of the source does not move the window
  EXPECT_EQ(w.Read(buffer, 16), 3u);
  EXPECT_EQ(std::string(buffer, 3), "9ab");
  EXPECT_EQ(w.Read(buffer, 16), 0u);
  EXPECT_EQ(w.Seek(-2, ZSLFileObject::seekEnd), 6u);
  EXPECT_EQ(w.Seek(100, ZSLFileObject::seekCurrent), 8u);
  EXPECT_EQ(w.Seek(-100, ZSLFileObject::seekCurrent), 0u);
  EXPECT_EQ(w.SeekLarge(INT64_MAX, ZSLFileObject::seekCurrent), 8u);
  EXPECT_EQ(w.Write("x", 1), 0u);
  ZSLFileObject* copy = w.Duplicate();
  ASSERT_NE(copy, nullptr);
  copy->Seek(0, 0);
  EXPECT_EQ(copy->Read(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "45");
  delete copy;
}

TEST(PatchPayloadCarrier, TrailerLocatesTheImageAndBrokenOnesAreRefused) {
  ArchiveBuilder a;
  a.File("", "x.txt", "payload");
  std::string archive = a.Build();
  EMemoryFile archiveFile, image;
  archiveFile.Attach(archive.data(), static_cast<uint32_t>(archive.size()));
  image.Create(0);
  ASSERT_EQ(zslWritePayloadImage(&archiveFile, &image), ZSL_SUCCESS);

  std::string carrier(1000, 'E');
  EMemoryFile whole;
  whole.Create(0);
  whole.Write(carrier.data(), 1000);
  whole.Write(image.GetBuffer(), image.GetLength());
  PayloadImage written;
  written.offset = 1000;
  written.length = image.GetLength();
  ASSERT_EQ(zslDigestFileObject(&image, 0, image.GetLength(), &written.digest), ZSL_SUCCESS);
  EXPECT_EQ(written.digest, platform::DigestBytes(image.GetBuffer(), image.GetLength()));
  ASSERT_EQ(zslWritePayloadTrailer(&whole, written), ZSL_SUCCESS);
  PayloadImage found;
  ASSERT_EQ(zslFindPayloadImage(&whole, &found), ZSL_SUCCESS);
  EXPECT_EQ(found.offset, 1000u);
  EXPECT_EQ(found.length, image.GetLength());
  EXPECT_EQ(found.digest, written.digest);
  EXPECT_EQ(zslCheckPayloadImage(&whole, found), ZSL_SUCCESS);
  EXPECT_EQ(zslCarrierLength(&whole), 1000u);

  // The image reads as PE and holds the archive.
  EFileWindow window;
  ASSERT_EQ(window.Open(&whole, found.offset, found.length), ZSL_SUCCESS);
  EXEImageFileObject exe;
  ASSERT_EQ(exe.OpenPEImageFile(&window), ZSL_SUCCESS);
  ASSERT_EQ(exe.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), ZSL_SUCCESS);
  KolmoArchive opened;
  ASSERT_EQ(opened.Open(&exe, nullptr), ZSL_SUCCESS);
  ASSERT_EQ(opened.OpenEntry("x.txt", nullptr, 1), ZSL_SUCCESS);
  char text[16] = {};
  EXPECT_EQ(opened.Read(text, 16), 7u);
  EXPECT_STREQ(text, "payload");
  opened.CloseEntry();
  opened.Close();

  // Broken trailers: a wrong magic, an image running into the trailer, a
  // file too short to hold one.
  std::string bytes(reinterpret_cast<const char*>(whole.GetBuffer()), whole.GetLength());
  auto find = [](std::string b) {
    EMemoryFile f;
    f.Attach(b.data(), static_cast<uint32_t>(b.size()));
    PayloadImage i;
    return zslFindPayloadImage(&f, &i);
  };
  std::string badMagic = bytes;
  badMagic[badMagic.size() - 48] ^= 1;
  EXPECT_EQ(find(badMagic), ZSL_FAILURE);
  std::string tooLong = bytes;
  tooLong[tooLong.size() - 24] = static_cast<char>(tooLong[tooLong.size() - 24] + 1);
  EXPECT_EQ(find(tooLong), ZSL_FAILURE);
  std::string hugeOffset = bytes;
  memset(&hugeOffset[hugeOffset.size() - 32], 0xFF, 8);
  EXPECT_EQ(find(hugeOffset), ZSL_FAILURE);
  EXPECT_EQ(find("short"), ZSL_FAILURE);
  EXPECT_EQ(find(carrier), ZSL_FAILURE);

  // A first-version trailer (no digest) is no payload, but a new payload
  // replaces it.
  std::string v1 = carrier + std::string(reinterpret_cast<const char*>(image.GetBuffer()), image.GetLength()) +
                   "QLNPATCHPAYLOAD1" + std::string("\xE8\x03\0\0\0\0\0\0", 8);
  uint64_t n = image.GetLength();
  for (int i = 0; i < 8; ++i) v1 += static_cast<char>(n >> (8 * i));
  EXPECT_EQ(find(v1), ZSL_FAILURE);
  {
    EMemoryFile f;
    f.Attach(v1.data(), static_cast<uint32_t>(v1.size()));
    EXPECT_EQ(zslCarrierLength(&f), 1000u);
    const char* why = nullptr;
    PayloadImage i;
    EXPECT_EQ(zslFindPayloadImage(&f, &i, &why), ZSL_FAILURE);
    EXPECT_NE(std::string(why).find("first version"), std::string::npos) << why;
  }

  // A byte changed anywhere in the image fails the check.
  for (size_t at = 1000; at < 1000 + image.GetLength(); at += 97) {
    std::string damaged = bytes;
    damaged[at] ^= 0x20;
    EMemoryFile f;
    f.Attach(damaged.data(), static_cast<uint32_t>(damaged.size()));
    PayloadImage i;
    ASSERT_EQ(zslFindPayloadImage(&f, &i), ZSL_SUCCESS);
    EXPECT_EQ(zslCheckPayloadImage(&f, i), ZSL_FAILURE) << at;
  }
}

TEST(PatchPayloadCopy, StoredEntriesGoFromTheCarrierToTheFileAsTheyRead) {
  // A carrier on disk whose image starts at an odd offset, so that no entry
  // lies on a block boundary; the big entry crosses the copy buffer's size.
  std::string big(1048576 + 4097, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 11));
  ArchiveBuilder a;
  a.File("", "big.bin", big);
  a.File("", "small.txt", "abc");
  a.File("", "empty.bin", "");
  std::string archive = a.Build();
  EMemoryFile archiveFile, image;
  archiveFile.Attach(archive.data(), static_cast<uint32_t>(archive.size()));
  image.Create(0);
  ASSERT_EQ(zslWritePayloadImage(&archiveFile, &image), ZSL_SUCCESS);
  std::string carrier(1001, 'E');
  carrier.append(reinterpret_cast<const char*>(image.GetBuffer()), image.GetLength());

  TempDir dir;
  std::string carrierPath = dir.Path() + "/carrier", outPath = dir.Path() + "/out";
  struct Case {
    const char* name;
    const char* entry;
    std::string data;    // the entry's bytes
    uint64_t ask;        // bytes asked of WriteFrom
    uint64_t cutAfter;   // the carrier is cut this far into the entry after opening (0: not)
  };
  const Case cases[] = {
      {"big entry", "big.bin", big, big.size(), 0},
      {"small entry", "small.txt", "abc", 3, 0},
      {"empty entry", "empty.bin", "", 0, 0},
      {"more than the entry holds", "small.txt", "abc", 10, 0},
      {"carrier cut inside the entry", "big.bin", big, big.size(), 70001},
  };
  for (bool kernel : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kernel ? " (kernel copy)" : " (buffered copy)"));
      WriteFile(carrierPath, carrier);
      platform::UseKernelCopy(kernel);
      ERawFile source;
      ASSERT_EQ(source.Open(carrierPath.c_str(), ZSLFileObject::modeRead), ZSL_SUCCESS);
      EFileWindow window;
      ASSERT_EQ(window.Open(&source, 1001, image.GetLength()), ZSL_SUCCESS);
      EXEImageFileObject exe;
      ASSERT_EQ(exe.OpenPEImageFile(&window), ZSL_SUCCESS);
      ASSERT_EQ(exe.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), ZSL_SUCCESS);
      KolmoArchive opened;
      ASSERT_EQ(opened.Open(&exe, nullptr), ZSL_SUCCESS);
      ASSERT_EQ(opened.OpenEntry(c.entry, nullptr, 1), ZSL_SUCCESS);

      // Every layer hands the range down: the entry's bytes lie in the
      // carrier exactly where the archive says, and nothing past them does.
      platform::FileHandle handle = platform::kInvalidFile;
      uint64_t at = 0;
      ASSERT_TRUE(opened.LocateStoredBytes(0, c.data.size(), &handle, &at));
      EXPECT_EQ(carrier.substr(at, c.data.size()), c.data);
      EXPECT_FALSE(opened.LocateStoredBytes(1, c.data.size(), &handle, &at));

      std::string expected = c.data.substr(0, c.ask);
      if (c.cutAfter) {
        fs::resize_file(carrierPath, at + c.cutAfter);
        expected = c.data.substr(0, c.cutAfter);
      }
      ERawFile output;
      ASSERT_EQ(output.Open(outPath.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeWrite), ZSL_SUCCESS);
      ASSERT_EQ(output.Write("prefix", 6), 6u);
      EXPECT_EQ(output.WriteFrom(&opened, c.ask), expected.size());
      EXPECT_EQ(output.GetLargePosition(), 6 + expected.size());
      EXPECT_EQ(opened.GetLargePosition(), expected.size());  // the entry is read past the bytes copied
      output.Close();
      EXPECT_EQ(ReadFile(outPath), "prefix" + expected);
      EXPECT_EQ(opened.CloseEntry(), ZSL_SUCCESS);
    }
  }
  platform::UseKernelCopy(true);

  // A source in memory has no file behind it: the bytes go through a buffer.
  EMemoryFile memory;
  memory.Attach(big.data(), static_cast<uint32_t>(big.size()));
  memory.Seek(5, ZSLFileObject::seekStart);
  platform::FileHandle handle;
  uint64_t at;
  EXPECT_FALSE(memory.LocateStoredBytes(0, 1, &handle, &at));
  ERawFile output;
  ASSERT_EQ(output.Open(outPath.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeWrite), ZSL_SUCCESS);
  EXPECT_EQ(output.WriteFrom(&memory, big.size()), big.size() - 5);
  output.Close();
  EXPECT_EQ(ReadFile(outPath), big.substr(5));
}

}  // namespace patch_parts_test
