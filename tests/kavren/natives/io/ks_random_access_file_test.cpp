// "RandomAccessFile" and "SmartBufferFile".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "folder_script_test.h"
#include "system/s_string.h"

namespace ks_random_access_file_test {

using natives_test::FolderScriptTest;

// Fixture that compares what a script reports with what is on disk: Write prepares a file, RunIn
// runs the script on it, and Read fetches the bytes afterwards.
class RandomAccessFileTest : public FolderScriptTest {
 protected:
  int32_t GroupMask() const override { return 0x01 | 0x02; }
  // Binary mode keeps CR and LF bytes as they are. A file that cannot be opened gives an empty
  // string, not an error.
  std::string Read(const std::string& name) {
    std::ifstream in(dir.Path() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Builds the full UTF-16 path as it appears in error messages, where the script's "$" has
  // already become the folder's path.
  std::u16string PathText(const std::string& name) {
    MSystem::SString s;
    const std::string p = dir.Path() + "/" + name;
    s.SetUTF8(p.data(), static_cast<int32_t>(p.size()));
    return std::u16string(s.GetString());
  }
};

TEST_F(RandomAccessFileTest, ModesAndOpening) {
  Write("m.bin", "1234");
  // These are pieces of script source, hence the inner quotes, and null is the script's literal.
  // "rwx" shows that a valid beginning is not enough.
  const char* bad[] = {"\"x\"", "\"w\"", "\"\"", "null", "\"rwx\""};
  for (const char* mode : bad)
    EXPECT_EQ(RunIn(std::string("new RandomAccessFile(\"$/m.bin\", ") + mode + ");"),
              u"!RandomAccessFile.<init> の mode 引数が不正です")
        << mode;
  // The refusal is an exception that a script can catch by type.
  EXPECT_EQ(RunIn("try { new RandomAccessFile(\"$/m.bin\", \"q\"); } catch (IllegalArgumentException e) { return 1; }"),
            u"1");
  EXPECT_EQ(RunIn("new RandomAccessFile(\"$/none.bin\", \"r\");"),
            u"!" + PathText("none.bin") + u" ファイルを開けませんでした");
  // Each mode must create a missing file. The test makes no directory named after the mode, so
  // opening has to provide that too. The int 0x34333231 is stored low byte first, 31 32 33 34,
  // which reads "1234".
  const char* writing[] = {"rw", "rws", "rwd"};
  for (const char* mode : writing) {
    EXPECT_EQ(RunIn(std::string("var r = new RandomAccessFile(\"$/") + mode + "/n.bin\", \"" + mode +
                    "\"); r.writeInt(0x34333231); r.close(); return 1;"),
              u"1");
    EXPECT_EQ(Read(std::string(mode) + "/n.bin"), "1234");
  }
  // "rw" on an existing file keeps its bytes.
  EXPECT_EQ(RunIn("var r = new RandomAccessFile(\"$/m.bin\", \"rw\"); r.seek(2); r.write(65); "
                  "return \"\" + r.length() + r.getFilePointer();"),
            u"43");
  // write(65) replaced the '3' at offset 2 and moved the position to 3. The result "43" above is
  // therefore length 4 followed by position 3.
  EXPECT_EQ(Read("m.bin"), "12A4");
}

TEST_F(RandomAccessFileTest, SeekLengthAndSetLength) {
  Write("s.bin", "0123456789");
  // Shrinking the file leaves the position alone: it stays at 8, beyond the new length 4, and read
  // returns -1. The cases below rely on the 4 bytes left here.
  EXPECT_EQ(RunIn("var r = new RandomAccessFile(\"$/s.bin\", \"rw\"); r.seek(8); r.setLength(4); "
                  "return \"\" + r.getFilePointer() + \",\" + r.length() + \",\" + r.read();"),
            u"8,4,-1");
  EXPECT_EQ(Read("s.bin"), "0123");
  // Seeking past the end is accepted even when the file is open only for reading.
  EXPECT_EQ(RunIn("var r = new RandomAccessFile(\"$/s.bin\", \"r\"); r.seek(10); return r.getFilePointer();"),
            u"10");
  // printf returns the object itself for chaining. It overwrites one byte at position 0, so the
  // length stays 4.
  EXPECT_EQ(RunIn("var r = new RandomAccessFile(\"$/s.bin\", \"rw\"); var p = r.printf(\"%d\", 7); "
                  "return \"\" + (p == r) + r.length();"),
            u"true4");
  // After close the object no longer counts as a valid receiver. The message names the class that
  // the method comes from, so length and readInt differ.
  EXPECT_EQ(RunIn("var r = new RandomAccessFile(\"$/s.bin\", \"r\"); r.close(); return r.length();"),
            u"!this が RandomAccessFile ではありません");
  EXPECT_EQ(RunIn("var r = new RandomAccessFile(\"$/s.bin\", \"r\"); r.close(); return r.readInt();"),
            u"!this が InputStream ではありません");
}

TEST_F(RandomAccessFileTest, ReadLineAcrossChunks) {
  // With a CR behind it this line fills 256 bytes exactly, putting the line break on the chunk's
  // edge.
  const std::string longLine(255, 'a');
  // The positions count every byte consumed, including line breaks and the byte order mark: 255 +
  // 2 + 1 = 258, and 3 + 3 = 6 for the marked file. A read at the end gives an empty line, hence
  // the trailing comma in the two-line cases.
  const struct {
    std::string bytes;
    const char16_t* lines;  // each line read, then "|" and the position after the last
  } cases[] = {
      {"a\r\nb", u"a,b,|4"},
      {longLine + "\r\nb", u"a255,b,|258"},  // the CR is the chunk's last byte, an LF follows
      {longLine + "\rc", u"a255,c,|257"},    // the CR ends the chunk, no LF follows
      {"\xEF\xBB\xBFx\ny", u"x,y,|6"},
      {"one\n\ntwo", u"one,,two|8"},
  };
  for (const auto& c : cases) {
    Write("l.txt", c.bytes);
    // Only a line of exactly 255 units is shortened to "a255"; one unit lost or added would show
    // up in full and fail.
    const std::u16string got =
        RunIn("var r = new RandomAccessFile(\"$/l.txt\", \"r\"); var s = \"\"; "
              "for (var i = 0; i < 3; i++) { var t = r.readLine(); s += (t.length() == 255 ? \"a255\" : t) + "
              "(i < 2 ? \",\" : \"\"); } return s + \"|\" + r.getFilePointer();");
    EXPECT_EQ(got, c.lines) << c.bytes.size();
  }
}

TEST_F(RandomAccessFileTest, StreamsShareTheFileAndOutliveTheObject) {
  Write("t.bin", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  // Nothing but the stream refers to the file object here. The bytes 01 02 03 04 read as
  // 0x04030201 = 67305985.
  EXPECT_EQ(RunIn("var s = new RandomAccessFile(\"$/t.bin\", \"r\").getInputStream(); return s.readInt();"),
            u"67305985");
  // The output stream starts at the file's own position, 4, and its four bytes move that position
  // to 8. Closing the stream leaves r usable.
  EXPECT_EQ(RunIn("var r = new RandomAccessFile(\"$/t.bin\", \"rw\"); r.seek(4); var o = r.getOutputStream(); "
                  "o.writeInt(0x64636261); o.close(); return r.getFilePointer();"),
            u"8");
  // The literal is split because "\x04abcd" would be read as one long hex escape.
  EXPECT_EQ(Read("t.bin"), std::string("\x01\x02\x03\x04" "abcd", 8));
}

// The streams' buffer let go of the file only at their end: a closed
// RandomAccessFile deleted the file under them.
TEST_F(RandomAccessFileTest, AStreamOfAClosedFileReachesNothing) {
  Write("c.bin", "abcdefgh");
  EXPECT_EQ(RunIn("var r = new RandomAccessFile(\"$/c.bin\", \"rw\"); var o = r.getOutputStream(); "
                  "r.close(); o.write(65);"),
            u"!write に失敗しました");
  // The int is still in the stream's buffer when r closes, and it is dropped. Closing o afterwards
  // raises no error, and the input stream acts as if at its end.
  EXPECT_EQ(RunIn("var r = new RandomAccessFile(\"$/c.bin\", \"rw\"); var i = r.getInputStream(); "
                  "var o = r.getOutputStream(); o.writeInt(1); r.close(); o.close(); "
                  "return \"\" + i.read() + i.markSupported();"),
            u"-1false");
  EXPECT_EQ(Read("c.bin"), "abcdefgh");
}

// With both stream classes present the parser's two readTextFile forms exist.
TEST_F(RandomAccessFileTest, StringParserReadsTextFromBothStreamKinds) {
  Write("p.txt", "hello");
  // A second parser is used so that its length of 5 cannot be left over from the first read.
  EXPECT_EQ(RunIn("var p = new StringParser(\"\"); var a = p.readTextFile(new InputStream(\"$/p.txt\")); "
                  "var n = p.getLength(); var q = new StringParser(\"\"); "
                  "var b = q.readTextFile(new RandomAccessFile(\"$/p.txt\", \"r\")); "
                  "return \"\" + a + n + b + q.getLength();"),
            u"true5true5");
}

TEST_F(RandomAccessFileTest, SmartBufferFileRoundTrip) {
  // Reads and writes share one position, so seek(0) must come before reading back. Of the 10 bytes
  // the int takes 4 and writeUTF the other 6.
  EXPECT_EQ(Run(u"var b = new SmartBufferFile(); b.writeInt(-2); b.writeUTF(\"xy\"); b.seek(0); "
                u"return \"\" + b.readInt() + b.readUTF() + \",\" + b.length();"),
            u"-2xy,10");
  // The stream is closed before the read, so its bytes have reached the buffer. 0x4241 is stored
  // as 41 42, "AB".
  EXPECT_EQ(Run(u"var b = new SmartBufferFile(); var o = b.getOutputStream(); o.writeShort(0x4241); o.close(); "
                u"b.seek(0); return b.readLine() + b.getFilePointer();"),
            u"AB2");
}

}  // namespace
