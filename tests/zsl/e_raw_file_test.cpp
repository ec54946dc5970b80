/*
 * Runs ERawFile against real files in a temporary folder, reached by plain host paths or through a
 * mapped drive letter Z:. The tests write a file with standard streams, work on it through the
 * class, then read it back with Slurp, so results are checked on disk and not just through the
 * object under test. Much of the code follows the file position: who shares it, when a seek fails,
 * and whether it reaches the system handle. The last test covers EWideString::CombinePath, which
 * joins a folder and a name as text alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/utf8.h"
#include "zsl/e_raw_file.h"

namespace fs = std::filesystem;

namespace e_raw_file_test {

// Maps drive letter Z: to a folder, and no other drive, for a scope.
struct DriveZ {
  // The second variable points at a subfolder that no test here creates, so drives set up on the
  // host machine cannot leak into the results.
  explicit DriveZ(const std::string& folder) : z("QUILLON_DRIVE_Z", folder), wine("WINEPREFIX", folder + "/no-wine") {}
  ScopedEnv z, wine;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The string shrinks to the count Read returned, so comparing the result checks both the number of
// bytes and their values.
std::string Read(ZSLFileObject& f, uint32_t n) {
  std::string s(n, '\0');
  s.resize(f.Read(s.data(), n));
  return s;
}


TEST(ERawFile, OpenModesAndFailures) {
  TempDir dir;
  DriveZ z(dir.Path());
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before ERawFile opens it.
  std::ofstream(dir.Path() + "/old.bin") << "old contents";
  ERawFile f;
  struct Case {
    const char* name;
    uint32_t mode;
    ZSLResult result;
  };
  const Case cases[] = {
      {"", 0x12, ZSL_FAILURE},
      {nullptr, 0x12, ZSL_FAILURE},
      {"Q:\\nowhere.bin", 0x12, ZSL_FAILURE},  // no such drive
      {"Z:\\missing.bin", 6, ZSL_FAILURE},     // read-write needs an existing file
      {"Z:\\OLD.BIN", 0x12, ZSL_SUCCESS},      // names are found whatever their case
      {"Z:\\old.bin", 6, ZSL_SUCCESS},
  };
  // One object serves all cases, so a failed open must also leave it closed with its flags at 0.
  // The last case has to succeed, because the read after the loop uses the file it leaves open.
  for (const Case& c : cases) {
    EXPECT_EQ(f.Open(c.name, c.mode), c.result) << (c.name ? c.name : "null");
    EXPECT_EQ(f.GetOpenFlags(), c.result ? 0u : c.mode);
    EXPECT_EQ(f.IsOpen(), c.result == ZSL_SUCCESS);
  }
  EXPECT_EQ(Read(f, 3), "old");

  // Mode 5 replaces the file with an empty one.
  ERawFile w;
  // f still holds the same file open here, so this also shows that a second object can empty it
  // meanwhile.
  ASSERT_EQ(w.Open("Z:\\old.bin", ZSLFileObject::modeCreate | ZSLFileObject::modeWrite), ZSL_SUCCESS);
  EXPECT_EQ(w.GetLength(), 0u);
  EXPECT_EQ(w.Write("new", 3), 3u);
  EXPECT_EQ(w.Read(nullptr, 0), 0u);
  w.Close();
  EXPECT_EQ(Slurp(dir.Path() + "/old.bin"), "new");
  EXPECT_EQ(w.Write("x", 1), 0u);  // closed
}

TEST(ERawFile, SharedReadersAndPathsInTheEngineForm) {
  TempDir dir;
  DriveZ z(dir.Path());
  fs::create_directories(dir.Path() + "/Data");
  std::ofstream(dir.Path() + "/Data/" + U8(u8"ザルヴェン.bin"), std::ios::binary) << "0123456789abcdef";
  ERawFile a, b;
  ASSERT_EQ(a.Open("Z:/data/./ザルヴェン.bin", 0x12), ZSL_SUCCESS);
  ASSERT_EQ(b.Open("Z:\\Data\\ザルヴェン.bin", 0x12), ZSL_SUCCESS);
  // The stored path has backslashes and no "." step, but keeps the caller's "data" although the
  // folder on disk is "Data".
  EXPECT_STREQ(a.GetFilePath(), "Z:\\data\\ザルヴェン.bin");
  EXPECT_STREQ(a.GetFilePart(), "ザルヴェン.bin");
  EXPECT_EQ(Read(a, 4), "0123");
  EXPECT_EQ(Read(b, 2), "01");  // each reader has its own position

  // The distance is signed; a seek before the start fails with 0 and keeps
  // the position.
  a.Seek(12, ZSLFileObject::seekStart);
  EXPECT_EQ(a.Seek(-10, ZSLFileObject::seekCurrent), 2u);
  EXPECT_EQ(a.Seek(-3, ZSLFileObject::seekStart), 0u);
  EXPECT_EQ(a.GetPosition(), 2u);
  EXPECT_EQ(a.Seek(-4, ZSLFileObject::seekEnd), 12u);
  EXPECT_EQ(a.GetLargeLength(), 16u);
  // The target is past both the 16-byte end and the 32-bit range, so a position cut to 32 bits
  // would come back as 0.
  EXPECT_EQ(a.SeekLarge(int64_t{5} << 32, ZSLFileObject::seekStart), int64_t{5} << 32);
  EXPECT_EQ(a.Seek(0, ZSLFileObject::seekStart), 0u);
  EXPECT_EQ(a.Seek(0, 7), 0u);  // unknown origin
}

TEST(ERawFile, DuplicatesReadOnTheirOwnOrShareTheHandle) {
  TempDir dir;
  std::string path = dir.Path() + "/d.bin";
  std::ofstream(path, std::ios::binary) << "abcdefgh";
  ERawFile r;
  ASSERT_EQ(r.Open(path.c_str(), ZSLFileObject::modeRead | ZSLFileObject::shareRead), ZSL_SUCCESS);
  r.Seek(5, ZSLFileObject::seekStart);
  // A file opened for shared reading is opened again by name, so the copy starts at 0 while the
  // source stays at 5. The write-mode file further down shares its handle instead, and the
  // position with it.
  std::unique_ptr<ZSLFileObject> copy(r.Duplicate());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetOpenFlags(), r.GetOpenFlags());
  EXPECT_EQ(Read(*copy, 3), "abc");  // opened again by name: position 0
  EXPECT_EQ(r.GetPosition(), 5u);

  ERawFile w;
  ASSERT_EQ(w.Open(path.c_str(), ZSLFileObject::modeWrite), ZSL_SUCCESS);
  w.Seek(2, ZSLFileObject::seekStart);
  std::unique_ptr<ZSLFileObject> shared(w.Duplicate());
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->GetPosition(), 2u);
  shared->Write("XY", 2);
  EXPECT_EQ(w.GetPosition(), 4u);  // one position for both
  w.Close();
  // The write went through the second object, and the contents are compared only after both
  // objects are closed.
  shared.reset();
  EXPECT_EQ(Slurp(path), "abXYefgh");

  ERawFile attached;
  // r stands at 5, so the attached object reads bytes 5 and 6 and moves both to 7. The one-byte
  // read through r must then show as 8 in the attached object, so neither may rely on a position
  // remembered from its own last call.
  ASSERT_EQ(attached.AttachHandle(r.GetHandle(), ZSLFileObject::modeRead), ZSL_SUCCESS);
  EXPECT_EQ(Read(attached, 2), "fg");  // a duplicated handle shares the position
  EXPECT_EQ(r.GetPosition(), 7u);
  EXPECT_EQ(Read(r, 1), "h");
  EXPECT_EQ(attached.GetPosition(), 8u);
  EXPECT_STREQ(attached.GetFilePath(), "");
  // A failed attach also lets go of the handle held before, as a failed open does.
  EXPECT_EQ(attached.AttachHandle(platform::kInvalidFile, 2), ZSL_FAILURE);
  EXPECT_FALSE(attached.IsOpen());
}

TEST(ERawFile, TruncationTimesAndRelativeFiles) {
  TempDir dir;
  DriveZ z(dir.Path());
  fs::create_directories(dir.Path() + "/sub");
  std::ofstream(dir.Path() + "/sub/x.bin") << "relative";
  std::ofstream(dir.Path() + "/top.bin") << "top";
  ERawFile f;
  ASSERT_EQ(f.Open("Z:\\base.bin", ZSLFileObject::modeCreate | ZSLFileObject::modeRead | ZSLFileObject::modeWrite),
            ZSL_SUCCESS);
  f.Write("0123456789", 10);
  f.Seek(4, ZSLFileObject::seekStart);
  // The cut falls at the current position, so the seek to 4 decides the new length.
  EXPECT_EQ(f.SetEndOfFile(), ZSL_SUCCESS);
  EXPECT_EQ(f.GetLength(), 4u);

  // Day 7 is the fourth field; the third is left at 0 and is not compared. Null pointers skip the
  // times that are not wanted, both when setting and when getting.
  platform::LocalTime write = {2005, 6, 0, 7, 8, 9, 10, 0}, got{};
  EXPECT_EQ(f.SetFileTime(nullptr, nullptr, &write), ZSL_SUCCESS);
  EXPECT_EQ(f.GetFileTime(nullptr, nullptr, &got), ZSL_SUCCESS);
  EXPECT_EQ(std::make_tuple(got.year, got.month, got.day, got.hour, got.minute, got.second),
            std::make_tuple(2005, 6, 7, 8, 9, 10));

  struct Case {
    const char16_t* name;
    const char* contents;  // null: the open fails
  };
  const Case cases[] = {{u"sub\\x.bin", "relative"}, {u"sub/X.BIN", "relative"}, {u"top.bin", "top"},
                        {u"Z:top.bin", "top"} /* a name with a drive stands alone */, {u"nope.bin", nullptr}};
  for (const Case& c : cases) {
    // Names are resolved against the folder of the open file, here the root of Z:, and the caller
    // owns the returned object. A failed open gives null.
    std::unique_ptr<ZSLFileObject> rel(f.OpenRelativeFile(c.name, ZSLFileObject::modeRead));
    if (!c.contents) {
      EXPECT_FALSE(rel);
      continue;
    }
    ASSERT_TRUE(rel);
    EXPECT_EQ(Read(*rel, 100), c.contents);
  }

  f.Close();
  EXPECT_EQ(f.GetFileTime(nullptr, nullptr, &got), ZSL_FAILURE);
  EXPECT_EQ(f.SetEndOfFile(), ZSL_FAILURE);
  EXPECT_EQ(f.GetLength(), 0u);
}

TEST(ERawFile, SeeksKeptInTheObjectReachTheSystemBeforeAnythingElse) {
  // Seeks from the start or the current position only move the position the
  // object follows; reads read there, and writes, truncation and handles
  // given out see it too.
  TempDir dir;
  std::string path = dir.Path() + "/s.bin";
  std::ofstream(path, std::ios::binary) << "0123456789";
  ERawFile f;
  ASSERT_EQ(f.Open(path.c_str(), ZSLFileObject::modeRead | ZSLFileObject::modeWrite), ZSL_SUCCESS);
  // The file has ten bytes. Reading two at 7 leaves 9, and -5 gives 4; another -5 would land at
  // -1, so it fails and 4 stays. The write then covers bytes 4 and 5, and the next read starts at
  // 6.
  EXPECT_EQ(f.Seek(7, ZSLFileObject::seekStart), 7u);
  EXPECT_EQ(Read(f, 2), "78");
  EXPECT_EQ(f.Seek(-5, ZSLFileObject::seekCurrent), 4u);
  EXPECT_EQ(f.SeekLarge(-5, ZSLFileObject::seekCurrent), 0u);  // before the start: fails
  EXPECT_EQ(f.GetPosition(), 4u);
  EXPECT_EQ(f.Write("ab", 2), 2u);
  EXPECT_EQ(f.GetPosition(), 6u);
  EXPECT_EQ(Read(f, 1), "6");
  EXPECT_EQ(f.Seek(-2, ZSLFileObject::seekEnd), 8u);
  EXPECT_EQ(Read(f, 5), "89");
  EXPECT_EQ(f.Seek(3, ZSLFileObject::seekStart), 3u);
  EXPECT_EQ(f.SetEndOfFile(), ZSL_SUCCESS);
  EXPECT_EQ(f.GetLength(), 3u);
  EXPECT_EQ(f.Seek(1, ZSLFileObject::seekStart), 1u);
  uint64_t at = 99;
  // Asks the system handle itself for its position, so the seek to 1 must have been passed on by
  // the time GetHandle returns. Starting at 99 shows that the call really filled the variable in.
  ASSERT_TRUE(platform::SeekFile(f.GetHandle(), 0, platform::SEEK_FROM_CURRENT, &at));
  EXPECT_EQ(at, 1u);
  f.Close();
  EXPECT_EQ(Slurp(path), "012");
}

TEST(EWideString, CombinePathJoinsFolderAndName) {
  struct Case {
    const char16_t* base;
    const char16_t* name;
    const char16_t* result;
  };
  const Case cases[] = {
      {u"C:\\data", u"sub\\x.bin", u"C:\\data\\sub\\x.bin"},
      {u"C:\\data", u"\\x.bin", u"C:\\x.bin"},
      {u"C:\\data", u"D:x.bin", u"D:x.bin"},
      {u"C:\\data", u"", u"C:\\data"},
      {u"C:\\data", nullptr, u"C:\\data"},
      {u"C:\\data\\", u"x.bin", u"C:\\data\\x.bin"},
      {u"C:/data/", u"x.bin", u"C:/data/x.bin"},
      {u"", u"x.bin", u"x.bin"},
      {u"\\data", u"/x.bin", u"/x.bin"},                      // no drive prefix to keep
      {u"dir\\c:odd", u"\\x", u"\\x"},                        // a ':' after a separator is no drive
      {u"C:\\data", u"sub\\a:b", u"C:\\data\\sub\\a:b"},      // ':' after a separator
  };
  // CombinePath changes the base in place. A leading separator keeps only the drive prefix of the
  // base, a name with its own drive replaces the base, and an empty or null name leaves it as it
  // was.
  for (const Case& c : cases) {
    EWideString base(c.base);
    EXPECT_TRUE(base.CombinePath(c.name) == c.result) << EString(c.result).GetString();
  }
}

}  // namespace e_raw_file_test
