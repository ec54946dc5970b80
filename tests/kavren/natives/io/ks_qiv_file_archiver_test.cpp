// "QivFileArchiver": archives written from script and read back by the
// engine's own reader.
#include <gtest/gtest.h>

#include <string>

#include "folder_script_test.h"
#include "support/utf8.h"
#include "system/s_file.h"
#include "system/s_file_interface.h"
#include "system/s_string.h"
#include "zsl/mgl_archive_file.h"

namespace ks_qiv_file_archiver_test {

using natives_test::FolderScriptTest;

// Fixture for tests that write an archive from script into the test's folder and then read it
// back, either with Kolmo::MGLArchiveFile directly or with a second script. Each script starts a
// new QivFileArchiver, so only the file on disk links the writing and reading steps.
class QivFileArchiverTest : public FolderScriptTest {
 protected:
  int32_t GroupMask() const override { return 0x01 | 0x02; }
  // Writes q.qiv: directory "a" with directory "b" holding x.txt ("abc")
  // and y.bin ("\x01\x02", enciphered with the password "pw").
  std::u16string MakeArchive() {
    // The order of calls matters. Each directory's entries are declared in full before any content
    // is written, and createDirectory also makes the new directory current: "b" is created while
    // "a" is current, which is why two ascendDirectory calls close the tree. File bytes go between
    // descendFile and ascendFile. A step that returns false turns ok false and short-circuits the
    // later && steps, so callers compare the result with u"true". The short 0x0201 is stored low
    // byte first, as 01 02.
    return RunIn(
        "function info(name, attr, enc) { var f = new QivFileArchiver.FileInfo(); f.strFilename = name; "
        "  f.nAttribute = attr; f.nEncodeType = enc; return f; } "
        "var raf = new RandomAccessFile(\"$/q.qiv\", \"rw\"); var q = new QivFileArchiver(); "
        "QivFileArchiver.FileInfo[] root = new QivFileArchiver.FileInfo[1]; root[0] = info(\"a\", 0x10, 0); "
        "var ok = q.createArchive(raf, root); "
        "QivFileArchiver.FileInfo[] da = new QivFileArchiver.FileInfo[1]; da[0] = info(\"b\", 0x10, 0); "
        "ok = ok && q.createDirectory(\"a\", da); "
        "QivFileArchiver.FileInfo[] db = new QivFileArchiver.FileInfo[2]; db[0] = info(\"x.txt\", 0, 0); "
        "db[1] = info(\"y.bin\", 0, QivFileArchiver.encodeCrypt32); "
        "ok = ok && q.createDirectory(\"b\", db); "
        "ok = ok && q.descendFile(\"x.txt\"); q.writeByte(0x61); q.writeByte(0x62); q.writeByte(0x63); "
        "ok = ok && q.ascendFile(); "
        "ok = ok && q.descendFile(\"y.bin\", \"pw\"); q.writeShort(0x0201); ok = ok && q.ascendFile(); "
        "ok = ok && q.ascendDirectory() && q.ascendDirectory(); q.close(); raf = null; return ok;");
  }
  // The folder's file `name` opened by the engine for reading.
  MSystem::SFile* OpenInFolder(const std::string& name) {
    MSystem::SString path;
    const std::string p = dir.Path() + "/" + name;
    // SetUTF8 takes a byte count, not a character count, and converts to the UTF-16 path that
    // NewOpen expects.
    path.SetUTF8(p.data(), static_cast<int32_t>(p.size()));
    return MSystem::SFile::NewOpen(path.GetString(), MSystem::openRead | MSystem::openShareRead);
  }
};

TEST_F(QivFileArchiverTest, AnArchiveWrittenFromScriptReadsBackInTheEngine) {
  // Fatal on purpose, as everything below needs a complete q.qiv.
  ASSERT_EQ(MakeArchive(), u"true");
  MSystem::SFile* file = OpenInFolder("q.qiv");
  ASSERT_NE(file, nullptr);
  Kolmo::MGLArchiveFile archive;
  // Open reports success as 0, not as true.
  ASSERT_EQ(archive.Open(file, true, 0, nullptr), 0);
  {
    // The inner scope destroys the name array before the archive is closed.
    MSystem::SObjectArray<MSystem::SString> names;
    // The engine call gets its path with backslashes; the script tests also try forward slashes.
    // The names come back in the order in which MakeArchive declared them.
    archive.ListFiles(names, u"a\\b");
    ASSERT_EQ(names.GetLength(), 2u);
    EXPECT_TRUE(*names.GetAt(0) == u"x.txt");
    EXPECT_TRUE(*names.GetAt(1) == u"y.bin");
  }
  // Only the plain entry is read here. The enciphered y.bin needs its password and is covered by
  // the script cases of the next test.
  const struct {
    const char16_t* path;
    std::string bytes;
  } entries[] = {{u"a\\b\\x.txt", "abc"}};
  for (const auto& e : entries) {
    MSystem::SFileInterface* entry = archive.OpenFile(e.path, MSystem::openRead);
    ASSERT_NE(entry, nullptr);
    char bytes[8] = {};
    // Asking for 8 bytes of a 3-byte entry checks that Read stops at the entry's end and returns
    // 3, instead of running on into whatever follows it in the archive.
    EXPECT_EQ(entry->Read(bytes, 8), e.bytes.size());
    EXPECT_EQ(std::string(bytes, e.bytes.size()), e.bytes);
    EXPECT_EQ(entry->GetLength(), e.bytes.size());
    // The caller owns the object that OpenFile returns and deletes it while the archive is still
    // open.
    delete entry;
  }
  archive.CloseArchive();
}

TEST_F(QivFileArchiverTest, ReadingFromScript) {
  ASSERT_EQ(MakeArchive(), u"true");
  // Common start of each case. The script drops its own reference to the file straight after
  // openArchive, so the cases also check that the archiver keeps the file usable by itself.
  const std::string open =
      "var raf = new RandomAccessFile(\"$/q.qiv\", \"r\"); var q = new QivFileArchiver(); q.openArchive(raf); raf = null; ";
  // Each script is appended to the opening text and run with a new archiver, so the current
  // directory and file never carry over between cases. With a wrong password, passing true as
  // third argument lets descendFile succeed and read return 2 bytes, but not 01 02; without it
  // descendFile itself fails. The right password gives 0x0201 = 2 * 256 + 1 = 513. The encode
  // constants print as negative numbers because their top bit is set in a signed 32-bit integer:
  // 0x80000010 is -2147483632 and 0xA0000010 is -1610612720.
  const struct {
    const char* script;
    const char16_t* result;
  } cases[] = {
      {"var a = q.listFiles(\"a/b\"); var b = q.listFiles(\"a\\\\b\"); return a[0] + a[1] + a.length() + b[0] + b[1];",
       u"x.txty.bin2x.txty.bin"},
      {"return q.listDirectories(\"a\")[0] + q.isExisting(\"a/b/x.txt\") + q.isExisting(\"a/b/z\");", u"btruefalse"},
      {"var f = q.openFile(\"a/b/x.txt\"); return f.readLine() + f.length();", u"abc3"},
      {"q.descendDirectory(\"a\"); q.descendDirectory(\"b\"); var ok = q.descendFile(\"x.txt\"); "
       "var i = q.getCurrentFileInfo(); return \"\" + ok + i.strFilename + i.nBytes + "
       "((i.nAttribute & QivFileArchiver.attrFileNameUTF8) != 0) + q.readLine();",
       u"truex.txt3trueabc"},
      {"q.descendDirectory(\"a\"); q.descendDirectory(\"b\"); var ok = q.descendFile(\"none\"); "
       "return \"\" + ok + (q.getCurrentFileInfo() == null);",
       u"falsetrue"},
      {"q.descendDirectory(\"a\"); q.descendDirectory(\"b\"); var ok = q.descendFile(\"y.bin\", \"wrong\", true); "
       "var b = new byte[2]; var n = q.read(b); return \"\" + ok + n + (b[0] != 1 || b[1] != 2);",
       u"true2true"},
      // Read whole, the entry's checksum refuses the wrong password.
      {"q.descendDirectory(\"a\"); q.descendDirectory(\"b\"); return q.descendFile(\"y.bin\", \"wrong\");",
       u"false"},
      {"q.descendDirectory(\"a\"); q.descendDirectory(\"b\"); q.descendFile(\"y.bin\", \"pw\"); return q.readShort();",
       u"513"},
      {"QivFileArchiver.FileInfo[] d = new QivFileArchiver.FileInfo[0]; return q.createDirectory(\"n\", d);", u"false"},
      {"return \"\" + QivFileArchiver.encodeKolmo + \",\" + QivFileArchiver.encodeKolmoCrypt32;",
       u"-2147483632,-1610612720"},
      {"q.close(); return q.isExisting(\"a\");", u"false"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunIn(open + c.script), c.result) << c.script;
  // An argument of the wrong type gets the same message as null. The leading "!" marks an error
  // that the script did not catch.
  EXPECT_EQ(Run(u"return new QivFileArchiver().openArchive(\"x\");"), u"!引数が null です");
}

}  // namespace

namespace ks_qiv_file_archiver_test {

// Names outside ASCII and outside the Basic Multilingual Plane (a
// surrogate pair in the script's String) keep every unit through the
// archive: the engine's reader lists them as written, and FileInfo gives
// them back to the script.
TEST_F(QivFileArchiverTest, NamesOutsideAsciiRoundTrip) {
  // The escapes spell UTF-8 bytes: F0 9D 84 9E is U+1D11E and C3 A9 is U+00E9. They must stay the
  // same in the three places that use the name, and match clef below.
  ASSERT_EQ(RunIn(U8(u8"function info(name, attr) { var f = new QivFileArchiver.FileInfo(); f.strFilename = name; "
                  "  f.nAttribute = attr; f.nEncodeType = 0; return f; } "
                  "var raf = new RandomAccessFile(\"$/u.qiv\", \"rw\"); var q = new QivFileArchiver(); "
                  "QivFileArchiver.FileInfo[] root = new QivFileArchiver.FileInfo[1]; root[0] = info(\"дир\", 0x10); "
                  "var ok = q.createArchive(raf, root); "
                  "QivFileArchiver.FileInfo[] d = new QivFileArchiver.FileInfo[2]; d[0] = info(\"日本語.txt\", 0); "
                  "d[1] = info(\"\xF0\x9D\x84\x9E\xC3\xA9.bin\", 0); ok = ok && q.createDirectory(\"дир\", d); "
                  "ok = ok && q.descendFile(\"日本語.txt\"); q.writeByte(0x6A); ok = ok && q.ascendFile(); "
                  "ok = ok && q.descendFile(\"\xF0\x9D\x84\x9E\xC3\xA9.bin\"); q.writeShort(0x0403); "
                  "ok = ok && q.ascendFile() && q.ascendDirectory(); q.close(); raf = null; return ok;")),
            u"true");
  // Seven UTF-16 units: two for the surrogate pair, one for U+00E9 and four for ".bin". The
  // script's length() below must give the same 7.
  const std::u16string clef = u"\U0001D11E\u00E9.bin";
  {
    // This block finishes with the engine's reader and closes the archive before the script opens
    // u.qiv again.
    MSystem::SFile* file = OpenInFolder("u.qiv");
    ASSERT_NE(file, nullptr);
    Kolmo::MGLArchiveFile archive;
    ASSERT_EQ(archive.Open(file, true, 0, nullptr), 0);
    MSystem::SObjectArray<MSystem::SString> names;
    archive.ListFiles(names, u"дир");
    ASSERT_EQ(names.GetLength(), 2u);
    EXPECT_TRUE(*names.GetAt(0) == u"日本語.txt");
    EXPECT_TRUE(*names.GetAt(1) == clef.c_str());
    std::u16string entryPath = u"дир\\" + clef;
    MSystem::SFileInterface* entry = archive.OpenFile(entryPath.c_str(), MSystem::openRead);
    ASSERT_NE(entry, nullptr);
    uint8_t bytes[4] = {};
    // The buffer is larger than the entry, so 2 is the entry's true size. The short 0x0403 lies in
    // it low byte first, as 03 then 04.
    EXPECT_EQ(entry->Read(bytes, 4), 2u);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1], 4);
    delete entry;
    archive.CloseArchive();
  }
  // The name is checked both from listFiles and from FileInfo. The last three values are its 7
  // units, the entry's 2 bytes, and 0x0403 = 4 * 256 + 3 = 1027.
  EXPECT_EQ(RunIn(U8(u8"var raf = new RandomAccessFile(\"$/u.qiv\", \"r\"); var q = new QivFileArchiver(); "
                  "q.openArchive(raf); raf = null; var l = q.listFiles(\"дир\"); q.descendDirectory(\"дир\"); "
                  "var ok = q.descendFile(\"\xF0\x9D\x84\x9E\xC3\xA9.bin\"); var i = q.getCurrentFileInfo(); "
                  "return \"\" + ok + \",\" + l[0] + \",\" + l[1] + \",\" + i.strFilename + \",\" + "
                  "i.strFilename.length() + \",\" + i.nBytes + \",\" + q.readShort();")),
            u"true,日本語.txt," + clef + u"," + clef + u",7,2,1027");
}

}  // namespace
