// The console file: Shift-JIS on the engine's side, UTF-8 at the
// descriptor, characters split between calls kept whole. Regular files
// stand in for the descriptors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/mirelgl/mgl_console_file.h"
#include "system/s_buffered_file.h"
#include "system/s_text_encoding.h"
#include "tests/support/temp_dir.h"
#include "tests/support/utf8.h"

namespace mgl_console_file_test {

using MirelGL::MGLConsoleFile;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ConsoleFileTest : public ::testing::Test {
 protected:
  std::u16string Create(const std::string& content) {
    std::ofstream(m_path, std::ios::binary) << content;
    return Wide(m_path);
  }
  TempDir m_dir;
  std::string m_path = m_dir.Path() + "/console.txt";
};

TEST_F(ConsoleFileTest, WritesCharactersSplitAtAnyByte) {
  const std::string sjis = "ｶﾅ漢字と\x81";  // a lone lead byte at the very end
  for (size_t cut = 0; cut <= sjis.size(); ++cut) {
    SCOPED_TRACE(cut);
    MGLConsoleFile file;
    ASSERT_EQ(file.Open(Create("").c_str(), MSystem::openWrite), 0);
    EXPECT_EQ(file.Write(sjis.data(), static_cast<uint32_t>(cut)), cut);
    EXPECT_EQ(file.Write(sjis.data() + cut, static_cast<uint32_t>(sjis.size() - cut)), sjis.size() - cut);
    EXPECT_EQ(file.GetCarriedByte(), 0x81);
    file.Close();  // the lone lead byte goes out as '?'
    EXPECT_EQ(ReadAll(m_path), U8(u8"ｶﾅ漢字と?"));
  }
}

TEST_F(ConsoleFileTest, ReadsUtf8AsShiftJISByteByByte) {
  const std::string utf8 = U8(u8"日本語 abc\n𠮷\xE6\x97");  // outside the BMP, then a cut-off character
  MGLConsoleFile file;
  ASSERT_EQ(file.Open(Create(utf8).c_str(), MSystem::openRead), 0);
  std::string got;
  char c;
  while (file.Read(&c, 1) == 1) got.push_back(c);
  // No Shift-JIS form: '?' for each surrogate and for each stray byte.
  EXPECT_EQ(got, std::string("日本語 abc\n????"));
}

TEST_F(ConsoleFileTest, CharacterAcrossDescriptorReadsConvertsWhole) {
  // The descriptor is read 4096 bytes at a time: the character straddles.
  const std::string utf8 = std::string(4095, 'a') + U8(u8"日");
  MGLConsoleFile file;
  ASSERT_EQ(file.Open(Create(utf8).c_str(), MSystem::openRead), 0);
  std::string got(5000, '\0');
  uint32_t total = 0;
  while (uint32_t n = file.Read(got.data() + total, 1000)) total += n;
  got.resize(total);
  EXPECT_EQ(got, std::string(4095, 'a').append("日"));
}

TEST_F(ConsoleFileTest, HandsBackTheLastReadOnly) {
  MGLConsoleFile file;
  ASSERT_EQ(file.Open(Create(U8(u8"あいう")).c_str(), MSystem::openRead), 0);
  char buffer[4] = {};
  ASSERT_EQ(file.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), std::string("あい"));
  file.Seek(-2, 1);
  file.Seek(-3, 1);  // more than the last read gave: nothing moves
  char rest[8] = {};
  ASSERT_EQ(file.Read(rest, sizeof(rest)), 4u);
  EXPECT_EQ(std::string(rest, 4), std::string("いう"));
  EXPECT_EQ(file.Read(rest, sizeof(rest)), 0u);
}

// Through a buffered stream in Shift-JIS, as MirelGL::cin reads: the
// stream's read-ahead handed back on a flush is not lost.
TEST_F(ConsoleFileTest, BufferedLinesDecodeAsShiftJIS) {
  std::string input = U8(u8"一行目\n");
  input.append(300, 'x').append("\n").append(U8(u8"三行目"));
  auto* file = new MGLConsoleFile;
  ASSERT_EQ(file->Open(Create(input).c_str(), MSystem::openRead), 0);
  MSystem::SSyncBufferedFile stream;
  stream.AttachFile(file, true);
  stream.SetTextEncoding(MSystem::encodingShiftJIS);
  MSystem::SString line;
  stream.ReadLine(line);
  EXPECT_EQ(std::u16string(line.GetString()), u"一行目\n");
  stream.Flush();
  stream.ReadLine(line);
  EXPECT_EQ(line.GetLength(), 301u);
  stream.ReadLine(line);
  EXPECT_EQ(std::u16string(line.GetString()), u"三行目");
}

}  // namespace
