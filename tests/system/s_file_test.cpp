#include "system/s_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/registry.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/utf8.h"
#include "system/s_file_interface.h"

namespace s_file_test {

using MSystem::SFile;
using MSystem::SString;

// Drive T: mapped to a fresh folder; no other drive exists.
class SystemFileTest : public ::testing::Test {
 protected:
  TempDir m_dir;
  TempDir m_wine;
  ScopedEnv m_drive{"QUILLON_DRIVE_T", m_dir.Path()};
  ScopedEnv m_prefix{"WINEPREFIX", m_wine.Path()};

  static void Put(const char16_t* path, const char* text) {
    SFile* file = SFile::NewOpen(path, 0x85);
    ASSERT_NE(file, nullptr);
    uint32_t n = static_cast<uint32_t>(std::char_traits<char>::length(text));
    EXPECT_EQ(file->Write(text, n), n);
    delete file;
  }
  static std::string Get(MSystem::SFileInterface* file) {
    std::string out(64, '\0');
    out.resize(file->Read(out.data(), 64));
    return out;
  }
};

TEST_F(SystemFileTest, NamesThatNeverReachTheFileSystem) {
  SFile file;
  EXPECT_EQ(file.Open(u"<stdout>", MSystem::openRead), 1);
  EXPECT_EQ(file.Open(u"", MSystem::openRead), 1);
  EXPECT_EQ(file.Open(nullptr, MSystem::openRead), 1);
  EXPECT_EQ(file.Open(u"Q:\\x", 0x85), 1);  // no drive Q: nothing created
  EXPECT_FALSE(SFile::PlainIsExistingFile(u"Q:\\x"));
  EXPECT_EQ(file.Open(u"<stdin>", MSystem::openRead), 0);
  EXPECT_TRUE(file.IsSeekable());
  file.Close();
  EXPECT_FALSE(file.IsSeekable());
}

TEST_F(SystemFileTest, CreatesDirectoriesAndFindsNamesInAnyCase) {
  Put(u"T:\\a\\b\\c\\file.txt", "hello");
  MSystem::FILE_STATUS status;
  ASSERT_EQ(SFile::PlainGetFileStatus(u"T:\\a\\b", status), 0);
  EXPECT_EQ(status.dwAttribute & MSystem::attributeDirectory, MSystem::attributeDirectory);
  ASSERT_EQ(SFile::PlainGetFileStatus(u"T:\\a\\b\\c\\file.txt", status), 0);
  EXPECT_EQ(status.nFileSize, 5u);
  EXPECT_EQ(status.dwFlags & 0x23u, 0x23u);
  EXPECT_EQ(status.dwAttribute, 0x1C0u);
  SFile* upper = SFile::NewOpen(u"T:\\A\\B\\C\\FILE.TXT", 0x12);
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(Get(upper), "hello");
  EXPECT_EQ(upper->GetLength(), 5u);
  delete upper;
}

TEST_F(SystemFileTest, DuplicateReopensOrSharesThePosition) {
  Put(u"T:\\d.bin", "0123456789");
  SFile* file = SFile::NewOpen(u"T:\\d.bin", 0x12);
  ASSERT_NE(file, nullptr);
  char half[5];
  ASSERT_EQ(file->Read(half, 5), 5u);
  MSystem::SFileInterface* copy = file->Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPosition(), 0u);
  EXPECT_EQ(Get(copy), "0123456789");
  EXPECT_EQ(file->GetPosition(), 5u);
  delete copy;
  // Once the name is gone the handle itself is duplicated: one position.
  EXPECT_EQ(SFile::PlainRemoveFile(u"T:\\d.bin"), 0);
  MSystem::SFileInterface* shared = file->Duplicate();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->GetPosition(), 5u);
  EXPECT_EQ(shared->Seek(-1, 2), 9u);
  EXPECT_EQ(file->GetPosition(), 9u);
  EXPECT_EQ(file->Seek(-1, 0), 0u);  // before the start: refused
  delete shared;
  delete file;
}

TEST_F(SystemFileTest, RelativeNamesFollowTheFilesDirectory) {
  Put(u"T:\\data\\x.bin", "x");
  Put(u"T:\\data\\y.bin", "y");
  Put(u"T:\\z", "z");
  SFile* file = SFile::NewOpen(u"T:\\data\\x.bin", 0x12);
  ASSERT_NE(file, nullptr);
  MSystem::SFileInterface* y = file->OpenFile(u"y.bin", 0x12);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(Get(y), "y");
  delete y;
  MSystem::SFileInterface* z = file->OpenFile(u"T:\\z", 0x12);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(Get(z), "z");
  delete z;
  SString real;
  EXPECT_EQ(file->GetRealPath(real, u"y.bin"), 0);
  EXPECT_EQ(real.Compare(u"T:\\data\\y.bin"), 0);
  EXPECT_TRUE(file->IsExistingFile(u"y.bin"));
  MSystem::SObjectArray<SString> names;
  file->ListFiles(names, u"");
  EXPECT_EQ(names.GetLength(), 2u);
  file->ListDirectories(names, u"");
  bool dot = false, dotdot = false;
  for (uint32_t i = 0; i < names.GetLength(); ++i) {
    dot |= names[i]->Compare(u".") == 0;
    dotdot |= names[i]->Compare(u"..") == 0;
  }
  EXPECT_TRUE(dot && dotdot);
  SFile::PlainListFiles(names, u"T:\\missing");
  EXPECT_EQ(names.GetLength(), 0u);
  delete file;
}

TEST_F(SystemFileTest, WildcardStatusAndRenames) {
  Put(u"T:\\w\\one.txt", "1");
  MSystem::FILE_STATUS status{};
  EXPECT_EQ(SFile::PlainGetFileStatus(u"T:\\w\\*.txt", status), 0);
  Put(u"T:\\w\\two.txt", "22");
  status = MSystem::FILE_STATUS{};
  EXPECT_EQ(SFile::PlainGetFileStatus(u"T:\\w\\*.txt", status), 1);
  EXPECT_EQ(status.dwFlags & 3u, 3u);  // filled from the first all the same
  EXPECT_EQ(SFile::PlainRenameFile(u"T:\\w\\one.txt", u"T:\\w\\two.txt"), 1);
  EXPECT_EQ(SFile::PlainRenameFile(u"T:\\w\\one.txt", u"T:\\w\\three.txt"), 0);
  EXPECT_TRUE(SFile::PlainIsExistingFile(u"T:\\w\\three.txt"));
  EXPECT_EQ(SFile::PlainRemoveDirectory(u"T:\\w"), 1);  // not empty
}

TEST_F(SystemFileTest, UrlNeverReachesAFolderNamedAfterTheScheme) {
  // On this system the URL would name "assets:/x" below the current folder;
  // it is refused before any lookup.
  SFile file;
  EXPECT_EQ(file.Open(u"assets://x", 0x12), 1);
  EXPECT_EQ(file.Open(u"assets://x", 0x85), 1);
  MSystem::FILE_STATUS status;
  EXPECT_EQ(SFile::PlainGetFileStatus(u"assets://x", status), 1);
  EXPECT_TRUE(SFile::BeginsWithScheme(u"http://a"));
  EXPECT_FALSE(SFile::BeginsWithScheme(u"C://a"));
  EXPECT_FALSE(SFile::BeginsWithScheme(u"C:\\a"));
}

// Names outside Shift-JIS, and outside the BMP, are the names other
// programs see: one 4-byte sequence per supplementary character on disk.
TEST_F(SystemFileTest, NamesOutsideTheBmpAreRealUtf8OnDisk) {
  struct Name {
    const char16_t* wide;
    std::string disk;
  } names[] = {
      {u"a\U0001F600.txt", "a\xF0\x9F\x98\x80.txt"},  // an emoji
      {u"\U00020BB7.txt", "\xF0\xA0\xAE\xB7.txt"},    // a CJK extension B ideograph
      {u"\uD55C\uAE00 \U0001F600.txt", U8(u8"\uD55C\uAE00 \U0001F600.txt")},
  };
  auto onDisk = [&](const std::string& folder) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      found.insert(entry.path().filename().string());
    return found;
  };
  auto read = [](MSystem::SFileInterface* file) {
    std::string text = file ? Get(file) : "<none>";
    delete file;
    return text;
  };

  // Made by another program: SFile and MSystem::OpenFile open them.
  for (const Name& n : names) {
    SCOPED_TRACE(n.disk);
    std::ofstream(m_dir.Path() + "/" + n.disk, std::ios::binary) << n.disk;
    SString path(u"T:\\");
    path += n.wide;
    EXPECT_EQ(read(SFile::NewOpen(path.GetString(), 0x12)), n.disk);
    EXPECT_EQ(read(MSystem::OpenFile(path.GetString(), MSystem::openRead)), n.disk);
  }
  // Listed, then opened under the listed name.
  MSystem::SObjectArray<SString> listed;
  SFile::PlainListFiles(listed, u"T:\\");
  ASSERT_EQ(listed.GetLength(), std::size(names));
  for (uint32_t i = 0; i < listed.GetLength(); ++i) {
    SString path(u"T:\\");
    path += *listed[i];
    EXPECT_NE(read(SFile::NewOpen(path.GetString(), 0x12)), "<none>");
  }

  // Made by SFile: the same bytes on disk; an unpaired surrogate is U+FFFD.
  for (const Name& n : names) {
    SString path(u"T:\\made\\");
    path += n.wide;
    Put(path.GetString(), "m");
  }
  Put(u"T:\\made\\x\xD800y.txt", "m");
  std::set<std::string> expected{"x\xEF\xBF\xBDy.txt"};
  for (const Name& n : names) expected.insert(n.disk);
  EXPECT_EQ(onDisk(m_dir.Path() + "/made"), expected);
}

TEST_F(SystemFileTest, DefaultDirectories) {
  SString dir(u"untouched");
  EXPECT_EQ(SFile::GetDefaultDirectory(dir, u"current", nullptr), 1);
  EXPECT_EQ(dir.Compare(u"untouched"), 0);
  // The current folder keeps names outside Shift-JIS, in the Windows form.
  const std::filesystem::path cwd = std::filesystem::current_path();
  const std::string folder = m_dir.Path() + "/" + U8(u8"cur\U0001F600");
  std::filesystem::create_directory(folder);
  std::filesystem::current_path(folder);
  EXPECT_EQ(SFile::GetDefaultDirectory(dir, u"Current", nullptr), 0);
  std::filesystem::current_path(cwd);
  std::string expected = std::filesystem::canonical(folder).string();
  std::replace(expected.begin(), expected.end(), '/', '\\');
  SString wide;
  wide.SetUTF8(expected.data(), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(dir.Compare(wide), 0);
  EXPECT_EQ(SFile::GetDefaultDirectory(dir, u"Windows", nullptr), 0);
  EXPECT_EQ(dir.Compare(u"C:\\windows"), 0);

  // The installation rows read the machine keys.
  TempDir registry;
  ScopedEnv store("QUILLON_REGISTRY_DIR", registry.Path());
  dir = u"untouched";
  EXPECT_EQ(SFile::GetDefaultDirectory(dir, u"AppInstalled", u"Game"), 1);
  EXPECT_EQ(dir.Compare(u"untouched"), 0);
  platform::HKEY key;
  ASSERT_EQ(platform::RegCreateKey(platform::HKEY_LOCAL_MACHINE,
                                   u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Game",
                                   platform::KEY_ALL_ACCESS, &key, nullptr),
            platform::REG_OK);
  const char16_t where[] = u"C:\\Games\\Game";
  ASSERT_EQ(platform::RegSetValue(key, u"InstallLocation", platform::REG_SZ, where, sizeof(where)), platform::REG_OK);
  platform::RegCloseKey(key);
  EXPECT_EQ(SFile::GetDefaultDirectory(dir, u"AppInstalled", u"Game"), 0);
  EXPECT_EQ(dir.Compare(where), 0);
}

// The Shell Folders rows are the XDG folders: user-dirs.dirs where it names
// one in a form the convention allows, else the usual folder below home.
TEST_F(SystemFileTest, ShellFoldersAreTheXdgFolders) {
  TempDir home, config;
  ScopedEnv homeVariable("HOME", home.Path());
  ScopedEnv configVariable("XDG_CONFIG_HOME", config.Path());
  ScopedEnv dataVariable("XDG_DATA_HOME", "relative/ignored");
  ScopedEnv sharedVariable("XDG_DATA_DIRS", "relative:/opt/share:/usr/share");
  std::ofstream(config.Path() + "/user-dirs.dirs")
      << U8(u8"# written by xdg-user-dirs-update\n"
            u8"XDG_DESKTOP_DIR=\"$HOME/Old\"\n"
            u8"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"  // the last line counts
            u8"XDG_DOCUMENTS_DIR=\"$HOME/文書 \\\"x\\\"/\"\n"
            u8"XDG_MUSIC_DIR=\"/srv/music\"\n"
            u8"XDG_PICTURES_DIR=\"$HOMEX/p\"\n"
            u8"  XDG_VIDEOS_DIR = \"relative\"\n");
  const std::string h = home.Path();
  const struct {
    const char16_t* folder;
    std::string path;
  } cases[] = {
      {u"WindowsDesktop", h + "/Schreibtisch"},
      {u"UserDocuments", h + U8(u8"/文書 \"x\"")},
      {u"UserMusic", "/srv/music"},
      {u"UserPictures", h + "/Pictures"},
      {u"UserVideos", h + "/Videos"},
      {u"AppData", h + "/.local/share"},
      {u"WindowsStartMenu", h + "/.local/share/applications"},
      {u"WindowsCommonStartMenu", "/opt/share/applications"},
  };
  for (const auto& c : cases) {
    SString dir, expected;
    expected.SetUTF8(c.path.c_str());
    EXPECT_EQ(SFile::GetDefaultDirectory(dir, c.folder, nullptr), 0);
    EXPECT_EQ(dir.Compare(expected.GetString()), 0) << c.path;
  }
  SString dir(u"untouched");
  EXPECT_EQ(SFile::GetDefaultDirectory(dir, u"windowsdesktop", nullptr), 1);
  EXPECT_EQ(dir.Compare(u"untouched"), 0);
}

TEST_F(SystemFileTest, FileTimeRoundTrips) {
  Put(u"T:\\t.bin", "t");
  SFile* file = SFile::NewOpen(u"T:\\t.bin", 0x16);
  ASSERT_NE(file, nullptr);
  MSystem::SDateTime when{};
  when.year = 2020;
  when.month = 2;
  when.day = 29;
  when.hour = 12;
  when.minute = 34;
  when.second = 56;
  ASSERT_EQ(file->SetFileTime(when), 0);
  MSystem::SDateTime back{};
  ASSERT_EQ(file->GetFileTime(back), 0);
  EXPECT_EQ(back.year, 2020);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.second, 56);
  EXPECT_EQ(file->Seek(0, 2), 1u);
  EXPECT_EQ(file->Seek(-1, 1), 0u);
  EXPECT_EQ(file->SetEndOfFile(), 0);
  EXPECT_EQ(file->GetLength(), 0u);
  delete file;
}


// Names on disk that are not valid UTF-8 (made by another program) come
// out with U+FFFD in place of each bad byte; the listed name opens the file
// it came from, as a name differing in ASCII case does.
TEST_F(SystemFileTest, NamesNotValidUtf8OpenUnderTheirListedName) {
  const std::string kNames[] = {
      "\xFF.bin",          // a byte never in UTF-8
      "a\xC0\xAF" "b.bin",  // an overlong '/'
      "\x80lone.bin",      // a lone continuation byte
      "end\xF0\x9F\x98",   // a 4-byte sequence cut short
      "\xED\xA0\x80s.bin",  // a surrogate encoded in UTF-8
  };
  for (const std::string& disk : kNames) {
    std::ofstream(m_dir.Path() + "/" + disk, std::ios::binary) << disk;
  }
  MSystem::SObjectArray<SString> listed;
  SFile::PlainListFiles(listed, u"T:\\");
  ASSERT_EQ(listed.GetLength(), std::size(kNames));
  std::set<std::string> read;
  for (uint32_t i = 0; i < listed.GetLength(); ++i) {
    SString path(u"T:\\");
    path += *listed[i];
    SCOPED_TRACE(i);
    EXPECT_GE(listed[i]->Find(u"\xFFFD"), 0);
    MSystem::FILE_STATUS status;
    EXPECT_EQ(SFile::PlainGetFileStatus(path.GetString(), status), 0);
    EXPECT_TRUE(SFile::PlainIsExistingFile(path.GetString()));
    SFile* file = SFile::NewOpen(path.GetString(), 0x12);
    ASSERT_NE(file, nullptr);
    read.insert(Get(file));
    delete file;
  }
  EXPECT_EQ(read, std::set<std::string>(std::begin(kNames), std::end(kNames)));
}

// A folder whose name is not valid UTF-8: listed, then a file inside it
// opened and one made beside it, through the listed name.
TEST_F(SystemFileTest, FolderNotValidUtf8ReachedUnderItsListedName) {
  const std::string folder = m_dir.Path() + "/d\xFE\xFF";
  std::filesystem::create_directory(folder);
  std::ofstream(folder + "/in.txt", std::ios::binary) << "inside";
  MSystem::SObjectArray<SString> listed;
  SFile::PlainListDirectories(listed, u"T:\\");
  const SString* name = nullptr;  // beside "." and ".."
  for (uint32_t i = 0; i < listed.GetLength(); ++i)
    if (listed[i]->GetCharAt(0) == u'd') name = listed[i];
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Compare(u"d\xFFFD\xFFFD"), 0);
  SString path(u"T:\\");
  path += *name;
  path += u"\\IN.TXT";
  SFile* file = SFile::NewOpen(path.GetString(), 0x12);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Get(file), "inside");
  delete file;
  SString made(u"T:\\");
  made += *name;
  made += u"\\new.txt";
  Put(made.GetString(), "n");
  EXPECT_TRUE(std::filesystem::exists(folder + "/new.txt"));
}

// The longest name a folder takes is 255 bytes: 63 supplementary
// characters (252 bytes) plus ".ab" fit, one more byte does not, and the
// failure is a plain one.
TEST_F(SystemFileTest, LongNamesOfSupplementaryCharacters) {
  std::u16string fits;
  for (int i = 0; i < 63; ++i) fits += u"\U0001F600";
  std::u16string tooLong = fits + u".abc";
  fits += u".ab";
  SString path(u"T:\\");
  path += fits.c_str();
  Put(path.GetString(), "long");
  MSystem::SObjectArray<SString> listed;
  SFile::PlainListFiles(listed, u"T:\\");
  ASSERT_EQ(listed.GetLength(), 1u);
  EXPECT_EQ(listed[0]->Compare(fits.c_str()), 0);
  SFile* file = SFile::NewOpen(path.GetString(), 0x12);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Get(file), "long");
  delete file;
  SString longer(u"T:\\");
  longer += tooLong.c_str();
  EXPECT_EQ(SFile::NewOpen(longer.GetString(), 0x85), nullptr);
  EXPECT_FALSE(SFile::PlainIsExistingFile(longer.GetString()));
}

// Supplementary characters and unpaired surrogates at the start, the end
// and alone: what is made is listed back as made (a surrogate as U+FFFD),
// and opens again under both names.
TEST_F(SystemFileTest, SurrogatesAtTheEdgesOfNames) {
  struct Case {
    std::u16string made;
    std::u16string listed;
  } cases[] = {
      {u"\U0001F600", u"\U0001F600"},
      {u"\U0001F600x", u"\U0001F600x"},
      {u"x\U00010000", u"x\U00010000"},
      {u"\U0010FFFF", u"\U0010FFFF"},
      {u"\xD800", u"\xFFFD"},
      {u"\xDFFFz", u"\xFFFDz"},
      {u"z\xDBFF", u"z\xFFFD"},
      {u"\xDC00\xD800", u"\xFFFD\xFFFD"},  // reversed pair
  };
  int n = 0;
  for (const Case& c : cases) {
    SString folder(u"T:\\");
    folder += SString(static_cast<int64_t>(n++), 0, 10);
    folder += u"\\";
    SString path = folder;
    path += c.made.c_str();
    SCOPED_TRACE(n);
    Put(path.GetString(), "s");
    MSystem::SObjectArray<SString> listed;
    SFile::PlainListFiles(listed, folder.GetString());
    ASSERT_EQ(listed.GetLength(), 1u);
    EXPECT_EQ(std::u16string(listed[0]->GetString(), listed[0]->GetTextLength()), c.listed);
    SString again = folder;
    again += *listed[0];
    for (const SString* name : {&path, &again}) {
      SFile* file = SFile::NewOpen(name->GetString(), 0x12);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(Get(file), "s");
      delete file;
    }
  }
}

}  // namespace s_file_test
