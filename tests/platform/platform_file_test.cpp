/*
 * Checks the file and path services against real files and against tables of path strings. What a
 * call left on disk is read back through the standard library, with Slurp or std::filesystem, so a
 * fault in the platform's own reading cannot hide one in its writing. The path tables all go
 * through ExpectFullPaths, which compares both the full form and the place of the file part. The
 * copy test switches the process-wide choice between kernel and buffered copying and sets it back
 * to the kernel when its cases are done.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/special_file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace platform_file_test {
using namespace platform;
// A missing file gives an empty string just as an empty file does, so tests that care about the
// difference ask fs::exists.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// A path, its full form and where the file part starts in it.
struct FullPathCase {
  const char* in;
  const char* full;
  // A byte offset into full. It equals the length of full when the path ends in a separator, as 7
  // does for C:\dir\.
  size_t filePart;
};

// A failed ASSERT leaves only this helper; the calling test goes on after it.
template <size_t N>
void ExpectFullPaths(const FullPathCase (&cases)[N]) {
  for (const FullPathCase& c : cases) {
    std::string full;
    size_t part = 0;
    ASSERT_TRUE(GetFullPath(c.in, &full, &part)) << c.in;
    EXPECT_EQ(full, c.full) << c.in;
    EXPECT_EQ(part, c.filePart) << c.in;
  }
}


TEST(PlatformFileServices, SeekLengthTruncateAndSharedPositionOfDuplicates) {
  TempDir dir;
  std::string path = dir.Path() + "/f.bin";
  FileHandle f = OpenFile(path.c_str(), FILE_ACCESS_READ | FILE_ACCESS_WRITE, FILE_CREATE_NEW);
  ASSERT_NE(f, kInvalidFile);
  ASSERT_TRUE(WriteFile(f, "0123456789", 10, nullptr));
  uint64_t pos = 99, len = 0;
  // The write left the position at 10, so four back is 6.
  EXPECT_TRUE(SeekFile(f, -4, SEEK_FROM_CURRENT, &pos));
  EXPECT_EQ(pos, 6u);
  // 11 back from the end of a 10-byte file would be -1. This and the unknown origin 7 must fail
  // without moving the position, which the next successful seek confirms is still 6.
  EXPECT_FALSE(SeekFile(f, -11, SEEK_FROM_END, &pos));  // before the start
  EXPECT_FALSE(SeekFile(f, 0, 7, &pos));
  EXPECT_TRUE(SeekFile(f, 0, SEEK_FROM_CURRENT, &pos));
  EXPECT_EQ(pos, 6u);

  // A duplicate moves with the original.
  FileHandle d = DuplicateFile(f);
  ASSERT_NE(d, kInvalidFile);
  char c[2] = {};
  size_t done = 0;
  // The byte at 6 comes through the duplicate, and the original then stands at 7: both handles
  // share one position.
  EXPECT_TRUE(ReadFile(d, c, 1, &done));
  EXPECT_EQ(c[0], '6');
  EXPECT_TRUE(SeekFile(f, 0, SEEK_FROM_CURRENT, &pos));
  EXPECT_EQ(pos, 7u);

  // Cuts off "789" at the shared position 7; the duplicate sees the new length.
  EXPECT_TRUE(SetFileEndAtPosition(f));
  EXPECT_TRUE(GetFileLength(d, &len));
  EXPECT_EQ(len, 7u);
  // A seek past the end is allowed. Setting the end there grows the file from 7 to 12 bytes.
  EXPECT_TRUE(SeekFile(f, 12, SEEK_FROM_START, &pos));
  EXPECT_TRUE(SetFileEndAtPosition(f));  // extends with zeros
  CloseFile(d);
  CloseFile(f);
  EXPECT_EQ(Slurp(path), std::string("0123456") + std::string(5, '\0'));
}

// The path exists and is known as a folder, so the refusal is not that of a missing file.
TEST(PlatformFileServices, FoldersAreNotOpenedAsFiles) {
  TempDir dir;
  EXPECT_EQ(OpenFile(dir.Path().c_str(), FILE_ACCESS_READ, FILE_OPEN_EXISTING), kInvalidFile);
  EXPECT_EQ(GetPathKind(dir.Path().c_str()), PATH_DIRECTORY);
}

TEST(PlatformFileServices, TimesRoundTripInLocalTimeAndBadDatesFail) {
  TempDir dir;
  std::string path = dir.Path() + "/t.bin";
  FileHandle f = OpenFile(path.c_str(), FILE_ACCESS_READ | FILE_ACCESS_WRITE, FILE_CREATE_ALWAYS);
  ASSERT_NE(f, kInvalidFile);
  // The third field is the day of the week. It is passed as 0 and comes back as 6 below, so it is
  // worked out from the date and not stored.
  LocalTime access = {2001, 2, 0, 3, 4, 5, 6, 700};
  LocalTime write = {2019, 12, 0, 31, 23, 59, 58, 125};
  // A null pointer leaves that time alone; here the creation time is not set and must stay recent.
  ASSERT_TRUE(SetFileTimes(f, nullptr, &access, &write));
  LocalTime created{}, a{}, w{};
  ASSERT_TRUE(GetFileTimes(f, &created, &a, &w));
  EXPECT_EQ(std::make_tuple(a.year, a.month, a.day, a.hour, a.minute, a.second, a.milliseconds),
            std::make_tuple(2001, 2, 3, 4, 5, 6, 700));
  EXPECT_EQ(a.dayOfWeek, 6);  // 3 Feb 2001 was a Saturday
  EXPECT_EQ(std::make_tuple(w.year, w.month, w.day, w.hour, w.minute, w.second, w.milliseconds),
            std::make_tuple(2019, 12, 31, 23, 59, 58, 125));
  EXPECT_GE(created.year, 2020);

  // In turn: month 13, 29 February in a year that is no leap year, hour 24, day 0 and 1000
  // milliseconds.
  const LocalTime bad[] = {
      {2019, 13, 0, 1, 0, 0, 0, 0}, {2019, 2, 0, 29, 0, 0, 0, 0}, {2019, 1, 0, 1, 24, 0, 0, 0},
      {2019, 1, 0, 0, 0, 0, 0, 0},  {2019, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const LocalTime& t : bad) EXPECT_FALSE(SetFileTimes(f, nullptr, nullptr, &t)) << t.month << "/" << t.day;
  ASSERT_TRUE(GetFileTimes(f, nullptr, nullptr, &w));
  EXPECT_EQ(w.year, 2019);  // unchanged by the failures
  CloseFile(f);
}

TEST(PlatformFileServices, MappedViewsReadTheFile) {
  TempDir dir;
  std::string path = dir.Path() + "/m.bin";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is opened and mapped.
  std::ofstream(path, std::ios::binary) << "mapped bytes";
  FileHandle f = OpenFile(path.c_str(), FILE_ACCESS_READ, FILE_OPEN_EXISTING);
  ASSERT_NE(f, kInvalidFile);
  const void* view = MapFileReadOnly(f, 12);
  // Closed before the view is read: a view must stay valid without its handle.
  CloseFile(f);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view, "mapped bytes", 12), 0);
  UnmapFile(view, 12);
  EXPECT_EQ(MapFileReadOnly(kInvalidFile, 12), nullptr);
}

TEST(PlatformFileServices, PathOperations) {
  TempDir dir;
  std::string a = dir.Path() + "/a.txt", b = dir.Path() + "/b.txt", sub = dir.Path() + "/Sub";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  // The last argument allows replacing. Without it an existing target refuses the move and keeps
  // its content; with it the target is replaced.
  EXPECT_FALSE(RenameFile(a.c_str(), b.c_str(), false));
  EXPECT_EQ(Slurp(b), "b");
  EXPECT_TRUE(RenameFile(a.c_str(), b.c_str(), true));
  EXPECT_EQ(Slurp(b), "a");
  EXPECT_EQ(GetPathKind(a.c_str()), PATH_MISSING);

  EXPECT_TRUE(CreateDirectory(sub.c_str()));
  EXPECT_FALSE(CreateDirectory(sub.c_str()));
  // Only the last folder of a path is made, so a missing parent is a failure.
  EXPECT_FALSE(CreateDirectory((dir.Path() + "/x/y").c_str()));
  EXPECT_FALSE(DeleteFile(sub.c_str()));  // folders are not files
  // Case-insensitive lookup of the existing folder.
  EXPECT_TRUE(RenameFile(b.c_str(), (dir.Path() + "\\SUB\\b.txt").c_str(), false));
  EXPECT_EQ(Slurp(sub + "/b.txt"), "a");
  EXPECT_FALSE(RemoveDirectory(sub.c_str()));  // not empty
  // The file's own name is matched without regard to case too.
  EXPECT_TRUE(DeleteFile((sub + "/B.TXT").c_str()));
  EXPECT_TRUE(RemoveDirectory(sub.c_str()));
  EXPECT_FALSE(fs::exists(sub));
}

TEST(PlatformFileServices, FullPathsKeepTheWindowsForm) {
  // Slashes become backslashes, doubled separators collapse, and "." and ".." are resolved, with
  // ".." at the root staying there. C:/data/./a/../x.bin thus becomes C:\data\x.bin, and its file
  // part starts at 8, after C:\data\.
  const FullPathCase cases[] = {
      {"C:\\data\\sub\\x.bin", "C:\\data\\sub\\x.bin", 12},
      {"C:/data/./a/../x.bin", "C:\\data\\x.bin", 8},
      {"C:\\data\\\\x.bin", "C:\\data\\x.bin", 8},
      {"C:\\..\\x", "C:\\x", 3},
      {"C:\\dir\\", "C:\\dir\\", 7},
      {"C:", "C:\\", 3},
      {"\\\\srv\\share\\a\\b", "\\\\srv\\share\\a\\b", 14},
      {"/tmp/x", "\\tmp\\x", 5},
      // 0x83 0x5C is one Shift-JIS character whose trail byte is '\'.
      {"C:\\\x83\x5C\\y", "C:\\\x83\x5C\\y", 6},
  };
  ExpectFullPaths(cases);
  std::string full;
  size_t part;
  EXPECT_FALSE(GetFullPath("", &full, &part));
  EXPECT_FALSE(GetFullPath(nullptr, &full, &part));

  // A relative path lands under the current folder and maps back to it.
  ASSERT_TRUE(GetFullPath("rel\\x.bin", &full, &part));
  std::string native;
  ASSERT_TRUE(MapPath(full.c_str(), &native));
  EXPECT_EQ(native, (fs::current_path() / "rel" / "x.bin").string());
  EXPECT_EQ(full.substr(part), "x.bin");
}

TEST(PlatformFileServices, CopyFileRangeCopiesWithTheKernelOrThroughABuffer) {
  TempDir dir;
  // 1118577 bytes: more than 1 MiB and not a round size, so a copy has an odd remainder to handle.
  std::string bytes(1048576 + 70001, '\0');
  // The second term changes every 1024 bytes. Without it the content would repeat every 256 bytes,
  // and a block copied from the wrong place could pass.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + (i >> 10));
  std::string from = dir.Path() + "/from.bin", to = dir.Path() + "/to.bin";
  std::ofstream(from, std::ios::binary) << bytes;
  struct Case {
    const char* name;
    // copied is the count expected, which is less than length where the range runs past the end.
    uint64_t offset, length, copied;
  };
  const uint64_t size = bytes.size();
  const Case cases[] = {
      {"whole file", 0, size, size},
      {"unaligned middle", 4097 + 3, 1048576 + 7, 1048576 + 7},
      {"runs past the end", size - 100, 1000, 100},
      {"at the end", size, 10, 0},
      {"nothing", 5, 0, 0},
  };
  // Both ways of copying must give the same bytes, counts and positions.
  for (bool kernel : {true, false}) {
    UseKernelCopy(kernel);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kernel ? " (kernel copy)" : " (buffered copy)"));
      FileHandle in = OpenFile(from.c_str(), FILE_ACCESS_READ, FILE_OPEN_EXISTING);
      FileHandle out = OpenFile(to.c_str(), FILE_ACCESS_WRITE, FILE_CREATE_ALWAYS);
      ASSERT_NE(in, kInvalidFile);
      ASSERT_NE(out, kInvalidFile);
      // Puts the output position at 4, so a copy that wrote at the start of the file instead would
      // destroy "head".
      ASSERT_TRUE(WriteFile(out, "head", 4, nullptr));
      uint64_t position = 0, done = 99;
      // A position unlike any offset in the table shows that the copy reads from its offset
      // argument and not from where the source stands.
      ASSERT_TRUE(SeekFile(in, 17, SEEK_FROM_START, &position));
      // Meeting the end of the source is a success with a smaller count: 1000 bytes asked for, 100
      // before the end, give 100.
      EXPECT_TRUE(CopyFileRange(in, c.offset, out, c.length, &done));
      EXPECT_EQ(done, c.copied);
      EXPECT_TRUE(SeekFile(in, 0, SEEK_FROM_CURRENT, &position));
      EXPECT_EQ(position, 17u);  // the source's position stays
      EXPECT_TRUE(SeekFile(out, 0, SEEK_FROM_CURRENT, &position));
      EXPECT_EQ(position, 4 + c.copied);
      CloseFile(in);
      CloseFile(out);
      EXPECT_EQ(Slurp(to), "head" + bytes.substr(std::min<uint64_t>(c.offset, size), c.copied));
    }
  }
  // The switch outlives this test, so later tests get the kernel copy again.
  UseKernelCopy(true);

  // Errors of either file fail the copy; a range past the largest offset is
  // refused before anything is copied.
  FileHandle in = OpenFile(from.c_str(), FILE_ACCESS_READ, FILE_OPEN_EXISTING);
  FileHandle readOnly = OpenFile(to.c_str(), FILE_ACCESS_READ, FILE_OPEN_EXISTING);
  // This opening empties the file, so the size of 0 checked at the end proves that no refused copy
  // wrote a byte.
  FileHandle writeOnly = OpenFile(to.c_str(), FILE_ACCESS_WRITE, FILE_CREATE_ALWAYS);
  uint64_t done = 99;
  // The target cannot be written here, and in the next copy the source cannot be read. The count
  // must be set to 0 on failure and not keep its 99.
  EXPECT_FALSE(CopyFileRange(in, 0, readOnly, 10, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(CopyFileRange(writeOnly, 0, writeOnly, 10, &done));
  EXPECT_FALSE(CopyFileRange(kInvalidFile, 0, writeOnly, 10, &done));
  // The range would end 5 past INT64_MAX.
  EXPECT_FALSE(CopyFileRange(in, uint64_t{INT64_MAX} - 5, writeOnly, 10, &done));
  CloseFile(in);
  CloseFile(readOnly);
  CloseFile(writeOnly);
  EXPECT_EQ(fs::file_size(to), 0u);
}

TEST(PlatformFileServices, CopyFileRangeFallsBackAcrossFileSystems) {
  // The kernel refuses to copy between file systems of different kinds
  // (here tmpfs and the temporary folder's); the copy then goes through the
  // buffer.
  TempDir dir;
  std::error_code ec;
  if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
  // The file lies outside the temporary folder and borrows its name, so runs with different
  // folders do not share it. It has to be removed by hand below.
  std::string from = "/dev/shm/" + fs::path(dir.Path()).filename().string();
  std::string to = dir.Path() + "/to.bin";
  std::string bytes(200000, 'q');
  // One byte that differs shows a shifted copy: read from offset 3, it must land at 12342.
  bytes[12345] = 'x';
  std::ofstream(from, std::ios::binary) << bytes;
  FileHandle in = OpenFile(from.c_str(), FILE_ACCESS_READ, FILE_OPEN_EXISTING);
  FileHandle out = OpenFile(to.c_str(), FILE_ACCESS_WRITE, FILE_CREATE_ALWAYS);
  uint64_t done = 0;
  // 200000 bytes are asked for from offset 3, so the copy stops at the end with 199997.
  EXPECT_TRUE(CopyFileRange(in, 3, out, bytes.size(), &done));
  EXPECT_EQ(done, bytes.size() - 3);
  CloseFile(in);
  CloseFile(out);
  fs::remove(from);
  EXPECT_EQ(Slurp(to), bytes.substr(3));
}

TEST(PlatformFileServices, RenameToAFreeNameTellsWhatIsThere) {
  TempDir dir;
  std::string d = dir.Path();
  fs::create_directories(d + "/Folder");
  std::ofstream(d + "/Taken.txt") << "taken";
  struct Case {
    const char* from;
    const char* to;
    bool moved;
    // What stands at the target name. A failed move with PATH_MISSING means that the name was free
    // and the source was the trouble.
    PathKind found;
  };
  const Case cases[] = {
      {"new.tmp", "free.txt", true, PATH_MISSING},
      {"new.tmp", "TAKEN.TXT", false, PATH_FILE},  // taken in another case
      {"new.tmp", "folder", false, PATH_DIRECTORY},
      {"gone.tmp", "free2.txt", false, PATH_MISSING},  // nothing to move
  };
  for (const Case& c : cases) {
    std::string from = d + "/" + c.from, to = d + "/" + c.to;
    if (std::string(c.from) == "new.tmp") std::ofstream(from) << "new";
    // Starts as PATH_FILE, so the cases expecting PATH_MISSING or PATH_DIRECTORY pass only if the
    // call sets it.
    PathKind found = PATH_FILE;
    EXPECT_EQ(RenameFileToFreeName(from.c_str(), to.c_str(), &found), c.moved) << c.to;
    EXPECT_EQ(found, c.found) << c.to;
    // The source must be left in place when the name was taken; the gone.tmp case never had one.
    EXPECT_EQ(fs::exists(from), !c.moved && std::string(c.from) == "new.tmp") << c.to;
    fs::remove(from);
  }
  EXPECT_EQ(Slurp(d + "/free.txt"), "new");
  EXPECT_EQ(Slurp(d + "/Taken.txt"), "taken");
  EXPECT_FALSE(fs::exists(d + "/free2.txt"));
}

TEST(PlatformFileServices, FullPathsTakenAsTheyStandMatchTheResolvedOnes) {
  // Paths already in full form skip the resolving; those next to them in
  // form must still be resolved.
  const FullPathCase cases[] = {
      {"c:/a/b.", "c:\\a\\b.", 5},
      {"C:\\a\\b\\", "C:\\a\\b\\", 7},
      {"\\a\\b", "\\a\\b", 3},
      {"C:\\a\\..", "C:\\", 3},
      {"C:\\a\\.\\b", "C:\\a\\b", 5},
      {"/a//b", "\\a\\b", 3},
      {"\\:x", "\\:\\x", 3},  // a ':' second is a drive, whatever stands first
  };
  // A lower-case drive letter and a final dot in a name are kept as they are, while ".." and "."
  // are resolved even in paths that otherwise look finished.
  ExpectFullPaths(cases);
}

// A path ending in a double-byte character whose trail byte is 0x5C (ソ is
// 0x83 0x5C, 表 0x95 0x5C) ends in that character, not in a separator.
TEST(PlatformFileServices, AFullPathEndingInADoubleByteCharacterOfTrailByte5CEndsInIt) {
  // The first 0x5C after 0x83 or 0x95 belongs to the character, so in the first case the file part
  // starts at 5, on 0x83. A second 0x5C is a real separator, which moves the file part behind it,
  // to 6.
  const FullPathCase cases[] = {
      {"C:\\x\\\x83\\", "C:\\x\\\x83\\", 5},
      {"C:\\\x95\\", "C:\\\x95\\", 3},
      {"C:\\x\\..\\\x83\\", "C:\\\x83\\", 3},
      {"C:\\\x83\\\\", "C:\\\x83\\\\", 6},
      {"C:\\\x83\\\\y", "C:\\\x83\\\\y", 6},
  };
  ExpectFullPaths(cases);
}

// An open file tells where it is, without links; removed, it is nowhere.
TEST(PlatformFileServices, OpenFilePathIsTheRealPath) {
  TempDir dir;
  std::ofstream(dir.Path() + "/real.txt") << "x";
  fs::create_symlink(dir.Path() + "/real.txt", dir.Path() + "/link.txt");
  FileHandle file = OpenNativeFile(dir.Path() + "/link.txt", FILE_ACCESS_READ, FILE_OPEN_EXISTING);
  ASSERT_NE(file, kInvalidFile);
  std::string path;
  ASSERT_TRUE(GetOpenFilePath(file, &path));
  // The temporary folder may itself be reached through a link, so the expected path is resolved as
  // well.
  EXPECT_EQ(path, fs::canonical(dir.Path() + "/real.txt").string());
  fs::remove(dir.Path() + "/real.txt");
  // The handle is still open, but the file has no name left to report.
  EXPECT_FALSE(GetOpenFilePath(file, &path));
  CloseFile(file);
}

// The opening of a regular file never waits: a FIFO without a writer and a
// folder are refused at once, a regular file opens and reads.
TEST(PlatformFileServices, RegularFilesOpenWithoutWaiting) {
  TempDir dir;
  std::ofstream(dir.Path() + "/file.txt") << "abc";
  // Nobody opens the FIFO for writing, so a plain blocking open for reading would hang the test
  // here.
  ASSERT_TRUE(MakeFifo((dir.Path() + "/fifo").c_str()));
  EXPECT_EQ(OpenRegularFileUtf8(dir.Path() + "/fifo"), kInvalidFile);
  EXPECT_EQ(OpenRegularFileUtf8(dir.Path()), kInvalidFile);
  EXPECT_EQ(OpenRegularFileUtf8(dir.Path() + "/missing"), kInvalidFile);
  FileHandle file = OpenRegularFileUtf8(dir.Path() + "/file.txt");
  ASSERT_NE(file, kInvalidFile);
  char bytes[4] = {};
  size_t done = 0;
  // Asking for 4 bytes of a 3-byte file succeeds with 3. The fourth byte of the zeroed buffer
  // stays 0 and ends the string compared below.
  EXPECT_TRUE(ReadFile(file, bytes, 4, &done));
  EXPECT_EQ(done, 3u);
  EXPECT_STREQ(bytes, "abc");
  CloseFile(file);
}

}  // namespace platform_file_test
