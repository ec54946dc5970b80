// "InputStream" and "OutputStream" over files in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "folder_script_test.h"
#include "system/s_string.h"

namespace ks_streams_test {

using natives_test::FolderScriptTest;

class StreamClassTest : public FolderScriptTest {
 protected:
  int32_t GroupMask() const override { return 0x01; }
  std::string Read(const std::string& name) {
    std::ifstream in(dir.Path() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(StreamClassTest, FixedSizeReads) {
  Write("n.bin", std::string("\x01\x02\x03\x04\xFF\xFE\x80\x00\x00\x00\xC0\x3F", 12));
  EXPECT_EQ(RunIn("var s = new InputStream(\"$/n.bin\"); return s.readInt();"), u"67305985");
  EXPECT_EQ(RunIn("var s = new InputStream(\"$/n.bin\"); s.skip(4); return \"\" + s.readByte() + \",\" + "
                  "s.readUnsignedByte() + \",\" + s.readShort() + \",\" + s.readFloat();"),
            u"-1,254,128,1.5");
  EXPECT_EQ(RunIn("var s = new InputStream(\"$/n.bin\"); s.skip(4); return \"\" + s.readChar() + \",\" + "
                  "s.readUnsignedShort() + \",\" + s.readBoolean();"),
            u"65279,128,false");
  EXPECT_EQ(RunIn("var s = new InputStream(\"$/n.bin\"); s.skip(10); return s.readInt();"),
            u"!readInt が失敗しました");
  EXPECT_EQ(RunIn("var s = new InputStream(\"$/n.bin\"); s.skip(12); return \"\" + s.read() + s.available();"),
            u"-10");
  EXPECT_EQ(RunIn("var s = new InputStream(\"$/n.bin\"); return \"\" + s.skip(0) + s.skip(-1) + s.readInt();"),
            u"0067305985");
  EXPECT_EQ(RunIn("var s = new InputStream(\"$/n.bin\"); s.mark(0); s.readInt(); s.reset(); return s.readInt();"),
            u"67305985");
  EXPECT_EQ(RunIn("var s = new InputStream(\"$/n.bin\"); s.close(); return s.readInt();"),
            u"!this が InputStream ではありません");
  MSystem::SString path;
  const std::string missing = dir.Path() + "/none.bin";
  path.SetUTF8(missing.data(), static_cast<int32_t>(missing.size()));
  EXPECT_EQ(RunIn("var s = new InputStream(\"$/none.bin\");"),
            u"!" + std::u16string(path.GetString()) + u" ファイルを開けませんでした");
}

TEST_F(StreamClassTest, TextsAndLines) {
  Write("u.bin", std::string("\x05\x00\x00\x00\xEF\xBB\xBF\x61\x62", 9));
  EXPECT_EQ(RunIn("return new InputStream(\"$/u.bin\").readUTF();"), u"ab");
  Write("l.txt", "a\r\nb");
  EXPECT_EQ(RunIn("var s = new InputStream(new File(\"$/l.txt\")); return s.readLine() + \",\" + s.readLine() + "
                  "\",\" + (s.readLine() == null);"),
            u"a,b,true");
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/w.txt\"); o.writeUTF(\"x\xC3\xA9\"); o.writeChars(\"A\"); o.close(); "
                  "var i = new InputStream(\"$/w.txt\"); return i.readUTF() + i.readChar();"),
            u"x\u00e965");
  EXPECT_EQ(Read("w.txt"), std::string("\x03\x00\x00\x00x\xC3\xA9" "A\x00", 9));
}

TEST_F(StreamClassTest, AReadUTFCountNeverAsksBeyondTheFile) {
  const std::string headers[] = {
      std::string("\xFF\xFF\xFF\x7F", 4) + "abcdef",  // 2 GiB asked of a 10-byte file
      std::string("\xFF\xFF\xFF\xFF", 4) + "abcdef",  // a negative count
      std::string("\x07\x00\x00\x00", 4) + "abcdef",  // one byte more than there is
      std::string("\x01\x00", 2),                     // a short header
  };
  for (const std::string& bytes : headers) {
    Write("h.bin", bytes);
    EXPECT_EQ(RunIn("return new InputStream(\"$/h.bin\").readUTF();"), u"!readUTF が失敗しました");
  }
  EXPECT_EQ(RunIn("try { new InputStream(\"$/h.bin\").readUTF(); } catch (IOException e) { return \"io\"; }"), u"io");
}

TEST_F(StreamClassTest, OutputOpensReplacesAppendsAndMakesFolders) {
  Write("o.txt", "old contents");
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/o.txt\"); o.write(65); o.close(); return 1;"), u"1");
  EXPECT_EQ(Read("o.txt"), "A");
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/o.txt\", true); o.writeInt(0x44434241); o.close(); return 1;"), u"1");
  EXPECT_EQ(Read("o.txt"), "AABCD");
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/new/deep/p.txt\"); o.writeShort(0x4241); o.close(); return 1;"),
            u"1");
  EXPECT_EQ(Read("new/deep/p.txt"), "AB");
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/f.txt\"); var r = o.printf(\"%d-%s\", 12, \"x\"); "
                  "var same = r == o; var none = o.printf(); o.close(); return \"\" + same + (none == null);"),
            u"truetrue");
  EXPECT_EQ(Read("f.txt"), "12-x");
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/e.txt\", false, \"utf-16\"); o.printf(\"a\"); o.close(); return 1;"),
            u"1");
  EXPECT_EQ(Read("e.txt"), std::string("a\x00", 2));
}

TEST_F(StreamClassTest, ByteArraysAndBuffers) {
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/b.bin\"); byte[] b = new byte[](); o.write(b);"),
            u"!write 引数 byte[] が可変長配列です");
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/b.bin\"); byte[] b = new byte[3]; o.write(b, 2, 2);"),
            u"!write 引数の指標が範囲外です");
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/b.bin\"); byte[] b = new byte[3]; b[0] = 0x41; b[1] = 0x142; "
                  "b[2] = 0x43; o.write(b); o.write(b, 1, 1); o.close(); return 1;"),
            u"1");
  EXPECT_EQ(Read("b.bin"), "ABCB");
  EXPECT_EQ(RunIn("var i = new InputStream(\"$/b.bin\"); byte[] b = new byte[6]; var n = i.read(b, 1, 5); "
                  "return \"\" + n + \",\" + b[0] + \",\" + b[1] + \",\" + b[4];"),
            u"4,0,65,66");
  Write("hi.bin", "\x80\xFF\x7F");
  EXPECT_EQ(RunIn("var i = new InputStream(\"$/hi.bin\"); byte[] b = new byte[3]; var n = i.read(b); "
                  "return \"\" + n + \",\" + b[0] + \",\" + b[1] + \",\" + b[2];"),
            u"3,-128,-1,127");
  EXPECT_EQ(RunIn("var i = new InputStream(\"$/b.bin\"); ArrayBuffer a = new ArrayBuffer(4); var n = i.read(a, 1, 3); "
                  "Uint8Pointer p = new Uint8Pointer(1); p = a; return \"\" + n + \",\" + p[1] + p[3];"),
            u"3,6567");
  // Offsets whose 32-bit sum wraps are out of range.
  EXPECT_EQ(RunIn("var i = new InputStream(\"$/b.bin\"); ArrayBuffer a = new ArrayBuffer(4); "
                  "return i.read(a, 0x7fffffff, 0x7fffffff);"),
            u"!read 引数の指標が範囲外です");
  EXPECT_EQ(RunIn("var i = new InputStream(\"$/b.bin\"); ArrayBuffer a = new ArrayBuffer(4); "
                  "return i.read(a, 2, 3);"),
            u"!read 引数の指標が範囲外です");
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/b.bin\"); ArrayBuffer a = new ArrayBuffer(4); "
                  "o.write(a, 3, -1);"),
            u"!write 引数の指標が範囲外です");
}

}  // namespace
