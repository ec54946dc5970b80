// The operating system's files and folders through the standard directory,
// in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "platform/special_file.h"
#include "support/temp_dir.h"
#include "vantor/vantor_file.h"


namespace vantor_std_file_test {
using Vantor::LFileState;
using Vantor::LPureFile;
using Vantor::LString;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class VantorStdFile : public ::testing::Test {
 protected:
  std::shared_ptr<LPureFile> Open(const std::string& name, uint32_t mode) {
    std::shared_ptr<LPureFile> file;
    m_files.OpenFile(file, Path(name).c_str(), mode);
    return file;
  }
  std::u16string Path(const std::string& name) { return Wide(m_dir.Path() + "/" + name); }
  std::string Native(const std::string& name) { return m_dir.Path() + "/" + name; }

  TempDir m_dir;
  Vantor::LStdFileDirectory m_files;
};


TEST_F(VantorStdFile, OpenModes) {
  WriteBytes(Native("f"), "0123456789");
  // Writing alone opens the existing file and keeps its bytes.
  auto w = Open("f", Vantor::modeWrite);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->GetDirectory(), &m_files);
  EXPECT_EQ(w->GetLength(), 10);
  EXPECT_EQ(w->Write("ab", 2), 2u);
  char bytes[4] = {};
  EXPECT_EQ(w->Read(bytes, 4), 0u);  // not opened for reading
  w.reset();
  EXPECT_EQ(ReadBytes(Native("f")), "ab23456789");

  // Reading and writing: position, seek, skip and truncation.
  auto rw = Open("f", Vantor::modeReadWrite);
  ASSERT_TRUE(rw);
  EXPECT_TRUE(rw->IsSeekable());
  rw->Seek(4);
  EXPECT_EQ(rw->Read(bytes, 2), 2u);
  EXPECT_EQ(std::string(bytes, 2), "45");
  rw->Skip(-3);
  EXPECT_EQ(rw->GetPosition(), 3);
  rw->Skip(-10);  // before the start: refused, the position stays
  EXPECT_EQ(rw->GetPosition(), 3);
  rw->Truncate();
  EXPECT_EQ(rw->GetLength(), 3);
  rw.reset();
  EXPECT_EQ(ReadBytes(Native("f")), "ab2");

  // Reading alone writes nothing.
  auto r = Open("f", Vantor::modeRead);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Write("zz", 2), 0u);
  r->Truncate();
  r.reset();
  EXPECT_EQ(ReadBytes(Native("f")), "ab2");

  // Creating empties the file and makes the missing parents first.
  auto c = Open("f", Vantor::modeCreate);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetLength(), 0);
  c.reset();
  EXPECT_EQ(ReadBytes(Native("f")), "");
  auto deep = Open("n1/n2/g", Vantor::modeCreate | Vantor::modeRead);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->Write("xyz", 3), 3u);
  deep->Seek(0);
  EXPECT_EQ(deep->Read(bytes, 4), 3u);
  deep.reset();
  EXPECT_EQ(ReadBytes(Native("n1/n2/g")), "xyz");
  // Without the directories flag a missing parent is not made.
  EXPECT_FALSE(Open("m1/g", Vantor::modeCreateFlag | Vantor::modeWrite));
  EXPECT_FALSE(std::filesystem::exists(Native("m1")));
}

TEST_F(VantorStdFile, OpenRefusals) {
  WriteBytes(Native("f"), "abc");
  std::filesystem::create_directory(Native("dir"));
  ASSERT_TRUE(platform::MakeFifo(Native("fifo").c_str()));
  struct Case {
    std::string name;
    uint32_t mode;
  } cases[] = {
      {"missing", Vantor::modeRead},  {"missing", Vantor::modeWrite}, {"f", 0},
      {"f", Vantor::modeCreateFlag},  {"dir", Vantor::modeRead},      {"dir", Vantor::modeCreate},
      {"fifo", Vantor::modeRead},     {"fifo", Vantor::modeWrite},    {"fifo", Vantor::modeCreate},
  };
  for (const Case& c : cases) EXPECT_FALSE(Open(c.name, c.mode)) << c.name << " " << std::hex << c.mode;
  std::shared_ptr<LPureFile> file;
  m_files.OpenFile(file, u"", Vantor::modeRead);
  EXPECT_FALSE(file);
  m_files.OpenFile(file, nullptr, Vantor::modeCreate);
  EXPECT_FALSE(file);
  // Neither refused creation emptied the file.
  EXPECT_EQ(ReadBytes(Native("f")), "abc");

  // Linux has no share modes: a second opener of an open file succeeds.
  auto first = Open("f", Vantor::modeReadWrite);
  auto second = Open("f", Vantor::modeRead);
  EXPECT_TRUE(first && second);

  // A file that is not open does nothing.
  Vantor::LStdFile closed(&m_files);
  char bytes[4];
  EXPECT_EQ(closed.Read(bytes, 4), 0u);
  EXPECT_EQ(closed.Write("x", 1), 0u);
  closed.Seek(5);
  closed.Truncate();
  EXPECT_EQ(closed.GetPosition(), 0);
  EXPECT_EQ(closed.GetLength(), 0);
  LString path(u"old");
  closed.GetFilePath(path);
  EXPECT_EQ(path, u"");
}

TEST_F(VantorStdFile, ListingDeletingAndRenaming) {
  WriteBytes(Native("a"), "1");
  WriteBytes(Native("b"), "22");
  std::filesystem::create_directory(Native("sub"));
  std::vector<LString> names{LString(u"kept")};
  m_files.ListFiles(names, Wide(m_dir.Path()).c_str());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<LString>{u".", u"..", u"a", u"b", u"kept", u"sub"}));
  names.clear();
  m_files.ListFiles(names, Path("missing").c_str());
  m_files.ListFiles(names, Path("a").c_str());
  EXPECT_TRUE(names.empty());

  // A rename never replaces, as on the system this layer stands for.
  EXPECT_FALSE(m_files.RenameFile(Path("a").c_str(), Path("b").c_str()));
  EXPECT_EQ(ReadBytes(Native("b")), "22");
  EXPECT_TRUE(m_files.RenameFile(Path("a").c_str(), Path("sub/c").c_str()));
  EXPECT_EQ(ReadBytes(Native("sub/c")), "1");
  EXPECT_FALSE(m_files.RenameFile(Path("a").c_str(), Path("d").c_str()));
  EXPECT_FALSE(m_files.RenameFile(nullptr, Path("d").c_str()));

  // Deleting: a file is not a folder and a folder only when empty.
  EXPECT_FALSE(m_files.DeleteFile(Path("sub").c_str()));
  EXPECT_FALSE(m_files.DeleteDirectory(Path("sub").c_str()));
  EXPECT_FALSE(m_files.DeleteDirectory(Path("b").c_str()));
  EXPECT_TRUE(m_files.DeleteFile(Path("sub/c").c_str()));
  EXPECT_FALSE(m_files.DeleteFile(Path("sub/c").c_str()));
  EXPECT_TRUE(m_files.DeleteDirectory(Path("sub").c_str()));
  EXPECT_FALSE(std::filesystem::exists(Native("sub")));
  EXPECT_FALSE(m_files.DeleteFile(u""));
}

TEST_F(VantorStdFile, CreatingDirectories) {
  std::filesystem::create_directory(Native("a"));
  EXPECT_TRUE(m_files.CreateDirectory(Path("a/b/c").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(Native("a/b/c")));
  EXPECT_FALSE(m_files.CreateDirectory(Path("a/b/c").c_str()));
  // Doubled and backward separators, a trailing one.
  EXPECT_TRUE(Vantor::CreateStdDirectories(Wide(m_dir.Path() + "//x\\y/z/").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(Native("x/y/z")));
  EXPECT_FALSE(Vantor::CreateStdDirectories(u""));
  EXPECT_FALSE(Vantor::CreateStdDirectories(nullptr));
  // A path longer than the system takes is refused before any work.
  std::u16string deep = Path("");
  for (int i = 0; i < 100000; i++) deep += u"q/";
  EXPECT_FALSE(Vantor::CreateStdDirectories(deep.c_str()));
  EXPECT_FALSE(std::filesystem::exists(Native("q")));
}

TEST_F(VantorStdFile, QueryState) {
  std::filesystem::create_directory(Native(".h"));
  WriteBytes(Native("f.txt"), "12345");
  // A known modification time shows the fields land where they belong
  // (Thursday 2021-03-04 05:06:07.089 local time).
  platform::LocalTime known{2021, 3, 4, 4, 5, 6, 7, 89};
  platform::FileHandle handle = platform::OpenFileUtf8(Native("f.txt"), platform::FILE_ACCESS_WRITE,
                                                       platform::FILE_OPEN_EXISTING);
  ASSERT_NE(handle, platform::kInvalidFile);
  ASSERT_TRUE(platform::SetFileTimes(handle, nullptr, nullptr, &known));
  platform::CloseFile(handle);

  LFileState state{};
  ASSERT_TRUE(m_files.QueryState(&state, Path(".h").c_str()));
  EXPECT_EQ(state.fields & 0x3u, 0x3u);
  // Linux keeps the modification and access times; the creation time only
  // where the file system has it.
  EXPECT_EQ(state.fields & (Vantor::stateHasModifiedDate | Vantor::stateHasAccessedDate),
            Vantor::stateHasModifiedDate | Vantor::stateHasAccessedDate);
  EXPECT_EQ(state.fields & ~0x1fu, 0u);
  EXPECT_EQ(state.attributes, 0x301c0u);
  EXPECT_TRUE(m_files.IsDirectory(Path(".h").c_str()));
  EXPECT_TRUE(m_files.IsDirectory(Path(".h/").c_str()));

  state = {};
  ASSERT_TRUE(m_files.QueryState(&state, Path("f.txt").c_str()));
  EXPECT_EQ(state.attributes, 0x1c0u);
  EXPECT_EQ(state.fileSizeInBytes, 5u);
  EXPECT_FALSE(m_files.IsDirectory(Path("f.txt").c_str()));
  EXPECT_TRUE(m_files.IsExisting(Path("f.txt").c_str()));
  const Vantor::LDateTime& m = state.dateModified;
  EXPECT_EQ(m.year, 2021);
  EXPECT_EQ(m.month, 3);
  EXPECT_EQ(m.day, 4);
  EXPECT_EQ(m.week, 4);
  EXPECT_EQ(m.hour, 5);
  EXPECT_EQ(m.minute, 6);
  EXPECT_EQ(m.second, 7);
  EXPECT_EQ(m.msec, 89);
  EXPECT_EQ(m.usec, 0);

  // "." and ".." are not hidden; a missing path leaves the record alone.
  state = {};
  ASSERT_TRUE(m_files.QueryState(&state, Path(".h/..").c_str()));
  EXPECT_EQ(state.attributes, 0x101c0u);
  LFileState untouched;
  std::memset(&untouched, 0xab, sizeof untouched);
  LFileState probe = untouched;
  EXPECT_FALSE(m_files.QueryState(&probe, Path("missing").c_str()));
  EXPECT_FALSE(m_files.QueryState(&probe, u""));
  EXPECT_FALSE(m_files.QueryState(nullptr, Path("f.txt").c_str()));
  EXPECT_EQ(std::memcmp(&probe, &untouched, sizeof probe), 0);
  // A path is taken literally: no wildcard expansion.
  EXPECT_FALSE(m_files.IsExisting(Path("f.*").c_str()));
}

TEST_F(VantorStdFile, GlobalSchemerReachesTheSystem) {
  auto& schemer = Vantor::LURLSchemer::s_schemer;
  auto plain = schemer.FindDirectory(LString(u""));
  ASSERT_TRUE(dynamic_cast<Vantor::LStdFileDirectory*>(plain.get()));
  EXPECT_EQ(schemer.FindDirectory(LString(u"file")), plain);

  std::u16string url = u"file://" + Path("u.txt");
  auto file = Vantor::OpenFile(url.c_str(), Vantor::modeCreate);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetDirectory(), plain.get());
  EXPECT_EQ(file->Write("url", 3), 3u);
  file.reset();
  EXPECT_TRUE(schemer.IsExisting(url.c_str()));
  EXPECT_TRUE(schemer.RenameFile(url.c_str(), (u"file://" + Path("v.txt")).c_str()));
  EXPECT_EQ(ReadBytes(Native("v.txt")), "url");
  EXPECT_TRUE(schemer.DeleteFile(Path("v.txt").c_str()));
}

}  // namespace vantor_std_file_test
