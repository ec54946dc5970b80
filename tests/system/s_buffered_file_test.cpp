/*
 * Checks a buffering layer over a wrapped file: when bytes reach that file, what position and
 * length report meanwhile, and how text is encoded and split into lines. Most tests wrap a memory
 * file that logs the size of its reads and writes and can run out of room, so bytes still held in
 * the buffer can be told from bytes delivered. Flushing, or destroying the buffered object, has to
 * come before the wrapped contents are compared. Other tests use a disk file, no file at all, the
 * console streams, and two threads sharing one synchronised object.
 */
#include "system/s_buffered_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/s_smart_buffer.h"
#include "system/s_text_encoding.h"
#include "tests/support/temp_dir.h"


namespace s_buffered_file_test {
using MSystem::SBufferedFile;
using MSystem::SSmartBuffer;
using MSystem::SString;
using MSystem::SSyncBufferedFile;

std::u16string Str(const SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }
// Turns each byte into one UTF-16 unit without decoding, so it is only right for ASCII input.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A memory file that records the size of every read and write and takes at
// most `limit` bytes in all.
class RecordingFile : public SSmartBuffer {
 public:
  // The qualified calls skip the overrides below, so the initial bytes are neither logged nor
  // charged to the limit. The seek lets reading start at the first byte.
  explicit RecordingFile(const std::string& bytes = "") {
    SSmartBuffer::Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    SSmartBuffer::Seek(0, 0);
  }
  uint32_t Read(void* buffer, uint32_t bytes) override {
    uint32_t n = SSmartBuffer::Read(buffer, bytes);
    // Logs what was delivered, not what was asked for, so the last fill of a 300-byte file shows
    // as 44.
    reads.push_back(n);
    return n;
  }
  uint32_t Write(const void* data, uint32_t bytes) override {
    // Logs the requested size before the cut. With a limit of 10, a 16-byte write is logged as 16,
    // stores 10 and leaves a limit of 0, so later writes store nothing.
    writes.push_back(bytes);
    uint32_t n = bytes < limit ? bytes : limit;
    limit -= n;
    return SSmartBuffer::Write(data, n);
  }
  std::string Contents() {
    std::string s(static_cast<size_t>(GetLength()), '\0');
    ReadAt(0, s.data(), static_cast<uint32_t>(s.size()));
    return s;
  }
  std::vector<uint32_t> reads;
  std::vector<uint32_t> writes;
  uint32_t limit = 0xFFFFFFFFu;
};


TEST(BufferedFileTest, ReadsRefillInPiecesAndStopAfterEndOfText) {
  RecordingFile file(std::string(300, 'x'));
  SBufferedFile buffered(nullptr, &file, false);
  std::vector<char> out(1000);
  EXPECT_EQ(buffered.Read(out.data(), 1000), 300u);
  // At least two, because a further read that finds the end may be logged as well. The assertion
  // also guards the two index accesses.
  ASSERT_GE(file.reads.size(), 2u);
  EXPECT_EQ(file.reads[0], 256u);
  EXPECT_EQ(file.reads[1], 44u);

  // The literal is split because C and D are hex digits and would otherwise be taken into the
  // escape.
  RecordingFile eot("AB\x1A" "CD");
  SBufferedFile text(nullptr, &eot, false);
  char got[10] = {};
  // The 0x1A byte ends this read but is itself delivered, hence 3. It does not end the file: the
  // next read carries on with CD.
  EXPECT_EQ(text.Read(got, 10), 3u);
  EXPECT_EQ(std::string(got, 3), "AB\x1A");
  EXPECT_EQ(text.Read(got, 10), 2u);
  EXPECT_EQ(std::string(got, 2), "CD");
  EXPECT_EQ(text.Read(got, 10), 0u);
}

TEST(BufferedFileTest, PositionAndDirectionChanges) {
  std::string data(100, '.');
  RecordingFile file(data);
  SBufferedFile buffered(nullptr, &file, false);
  char got[10];
  ASSERT_EQ(buffered.Read(got, 10), 10u);
  EXPECT_EQ(file.GetPosition(), 100u);  // read ahead
  // The wrapped file stands at 100 with 90 bytes still unread in the buffer, and 100 - 90 gives
  // the caller's position.
  EXPECT_EQ(buffered.GetPosition(), 10u);
  EXPECT_EQ(buffered.GetBufferState(), SBufferedFile::bufferReadAhead);
  // Writing after a read has to land at the caller's position 10, not at 100 where the read-ahead
  // left the wrapped file.
  ASSERT_EQ(buffered.Write("WW", 2), 2u);
  EXPECT_EQ(buffered.GetPosition(), 12u);
  EXPECT_EQ(buffered.Flush(), 0);
  data.replace(10, 2, "WW");
  EXPECT_EQ(file.Contents(), data);

  // A seek hands back the read-ahead; reading continues at the new place.
  EXPECT_EQ(buffered.Seek(50, 0), 50u);
  ASSERT_EQ(buffered.Read(got, 1), 1u);
  EXPECT_EQ(buffered.GetPosition(), 51u);
}

TEST(BufferedFileTest, PendingOutputCountsInLengthAndLargeWritesBypass) {
  RecordingFile file;
  SBufferedFile buffered(nullptr, &file, false);
  std::string hundred(100, 'a');
  EXPECT_EQ(buffered.Write(hundred.data(), 100), 100u);
  EXPECT_EQ(file.GetLength(), 0u);
  // Length is the wrapped file's 0 bytes plus the 100 still held.
  EXPECT_EQ(buffered.GetLength(), 100u);
  EXPECT_EQ(buffered.GetPosition(), 100u);
  EXPECT_TRUE(file.writes.empty());

  // Filling the buffer to 256 flushes it in one write.
  std::string more(200, 'b');
  // 156 of these bytes complete the 256 and the other 44 stay held, so the length below is 256 +
  // 44 = 300.
  EXPECT_EQ(buffered.Write(more.data(), 200), 200u);
  ASSERT_EQ(file.writes.size(), 1u);
  EXPECT_EQ(file.writes[0], 256u);
  EXPECT_EQ(buffered.GetLength(), 300u);
  EXPECT_EQ(buffered.Flush(), 0);
  EXPECT_EQ(file.Contents(), hundred + more);

  // With an empty buffer, 256 bytes go straight through; 255 are held.
  file.writes.clear();
  std::string big(256, 'c');
  EXPECT_EQ(buffered.Write(big.data(), 256), 256u);
  EXPECT_EQ(buffered.Write(big.data(), 255), 255u);
  // Still one entry after both calls: the 255-byte write has not reached the wrapped file.
  ASSERT_EQ(file.writes.size(), 1u);
  EXPECT_EQ(file.writes[0], 256u);
  EXPECT_EQ(buffered.GetBufferState(), SBufferedFile::bufferPendingOutput);
}

TEST(BufferedFileTest, ShortWriteOfTheWrappedFileIsSticky) {
  RecordingFile file;
  file.limit = 10;
  SBufferedFile buffered(nullptr, &file, false);
  // All 16 bytes are only held at this point, so the call succeeds; the lack of room shows at the
  // flush.
  EXPECT_EQ(buffered.Write("0123456789abcdef", 16), 16u);
  EXPECT_EQ(buffered.Flush(), 1);
  EXPECT_TRUE(buffered.IsFailed());
  EXPECT_EQ(buffered.Write("x", 1), 0u);
  EXPECT_EQ(buffered.Flush(), 1);
  EXPECT_EQ(file.Contents(), "0123456789");
  EXPECT_EQ(buffered.WriteText(u"line\n"), 0u);

  // A full buffer that cannot be written does not count as taken.
  RecordingFile second;
  second.limit = 100;
  SBufferedFile other(nullptr, &second, false);
  std::string bytes(200, 'z');
  EXPECT_EQ(other.Write(bytes.data(), 200), 200u);
  // 200 + 100 passes 256, which forces a write of which the wrapped file takes only 100 bytes. The
  // call then reports 0, not a partial count.
  EXPECT_EQ(other.Write(bytes.data(), 100), 0u);
  EXPECT_EQ(other.Write(bytes.data(), 1), 0u);

  // Detaching clears the failure.
  buffered.DetachFile();
  EXPECT_FALSE(buffered.IsFailed());
  RecordingFile fresh;
  buffered.AttachFile(&fresh, false);
  EXPECT_EQ(buffered.Write("ok", 2), 2u);
  EXPECT_EQ(buffered.Flush(), 0);
  // Nothing left over from the failed flush may turn up in the newly attached file.
  EXPECT_EQ(fresh.Contents(), "ok");
}

TEST(BufferedFileTest, TextOutputIsLineBuffered) {
  RecordingFile file;
  SBufferedFile buffered(nullptr, &file, false);
  // The result counts encoded bytes, not characters: two characters of three bytes each.
  EXPECT_EQ(buffered.WriteText(u"日本"), 6u);  // UTF-8 by default
  EXPECT_EQ(file.GetLength(), 0u);
  // Nothing is written out until the final line break arrives, and that empties the buffer without
  // a call to Flush.
  buffered << u" n=" << int32_t{-42} << u" big=" << int64_t{1} << u" r=" << 0.5 << SString(u"\n");
  EXPECT_EQ(buffered.GetBufferState(), SBufferedFile::bufferEmpty);
  EXPECT_EQ(file.Contents(), "\xE6\x97\xA5\xE6\x9C\xAC n=-42 big=1 r=0.5\n");

  buffered.SetTextEncoding(0);
  // In this encoding the kana takes two bytes, so the count is 2 + 2 + 1 = 5. A lone carriage
  // return also triggers the write, since the contents are checked without a flush.
  EXPECT_EQ(buffered.WriteFormat(u"%d:%s\r", 7, u"あ"), 5u);
  EXPECT_EQ(file.Contents().substr(file.Contents().size() - 5), "7:\x82\xa0\r");
}

TEST(BufferedFileTest, ReadLineKeepsItsBreak) {
  struct Case {
    std::string bytes;
    int32_t encoding;
    std::vector<std::u16string> lines;
  };
  // Longer than two 256-byte fills, so the line has to be assembled from several of them.
  std::string longLine(600, 'q');
  const Case cases[] = {
      {"a\r\nb", 1, {u"a\r\n", u"b"}},
      {"\n\nx\n", 1, {u"\n", u"\n", u"x\n"}},
      {longLine + "\nz", 1, {std::u16string(600, u'q') + u"\n", u"z"}},
      {"\x82\xa0\n\x82\xa2", 0, {u"あ\n", u"い"}},
      {"", 1, {}},
  };
  for (const Case& c : cases) {
    RecordingFile file(c.bytes);
    SBufferedFile buffered(nullptr, &file, false);
    buffered.SetTextEncoding(c.encoding);
    SString line;
    for (const std::u16string& expected : c.lines) {
      // An empty line still returns its break, so its count is above 0 and a result of 0 is left
      // to mean the end of input.
      EXPECT_GT(buffered.ReadLine(line), 0u);
      EXPECT_EQ(Str(line), expected);
    }
    EXPECT_EQ(buffered.ReadLine(line), 0u);
    EXPECT_TRUE(line.IsEmpty());
  }
  // The stream operator reads a line as well; a read after a line continues.
  RecordingFile file("one\ntwo");
  SBufferedFile buffered(nullptr, &file, false);
  SString line;
  buffered >> line;
  EXPECT_EQ(Str(line), u"one\n");
  char c = 0;
  // The line read took more than it needed from the wrapped file; the byte after the break must
  // still be there for a plain read.
  EXPECT_EQ(buffered.Read(&c, 1), 1u);
  EXPECT_EQ(c, 't');
}

TEST(BufferedFileTest, OpenAppendsAndFlushesOnRelease) {
  TempDir dir;
  std::string path = dir.Path() + "/log.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // file is opened again.
  std::ofstream(path, std::ios::binary) << "head\n";
  std::u16string wide = Widen(path);
  {
    SBufferedFile buffered;
    ASSERT_EQ(buffered.Open(wide.c_str(), MSystem::openWrite, true), 0);
    // Without a line break this text stays in the buffer, which leaves the write to the
    // destructor.
    buffered << u"tail";
  }  // destruction flushes
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "head\ntail");

  SBufferedFile missing;
  std::u16string none = Widen(dir.Path() + "/no/such/file");
  EXPECT_EQ(missing.Open(none.c_str(), MSystem::openRead, false), 1);
  EXPECT_EQ(missing.GetWrappedFile(), nullptr);
}

TEST(BufferedFileTest, EmptyFileAndConsoleStreams) {
  SBufferedFile empty;
  char c;
  EXPECT_EQ(empty.Read(&c, 1), 0u);
  EXPECT_EQ(empty.Write("x", 1), 0u);
  EXPECT_EQ(empty.GetLength(), 0u);
  EXPECT_EQ(empty.GetPosition(), 0u);
  EXPECT_EQ(empty.SetEndOfFile(), 1);
  // With no file attached, flushing succeeds because nothing is pending, while setting the end of
  // file fails.
  EXPECT_EQ(empty.Flush(), 0);

  EXPECT_EQ(MirelGL::cout.GetWrappedFile(), nullptr);
  EXPECT_EQ(MirelGL::cin.GetWrappedFile(), nullptr);
  EXPECT_EQ(MirelGL::cout.GetTextEncoding(), 1);
  EXPECT_NE(&MirelGL::cout.GetLock(), &MirelGL::cin.GetLock());
  EXPECT_STREQ(MirelGL::cout.GetClassName(), "MSystem::SSyncBufferedFile");
  EXPECT_TRUE(MirelGL::cout.IsKindOf(&MSystem::SSmartFile::m_RuntimeClass));
}

TEST(BufferedFileTest, SyncFileSerialisesWriters) {
  RecordingFile file;
  {
    // The inner scope destroys the shared object, and so flushes its last bytes, before the
    // contents are examined.
    SSyncBufferedFile shared(nullptr, &file, false);
    auto writer = [&shared](char mark) {
      for (int i = 0; i < 500; ++i) shared.Write(std::string(7, mark).data(), 7);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
  }
  std::string all = file.Contents();
  ASSERT_EQ(all.size(), 7000u);
  // Threads may interleave in any order, but only by whole 7-byte records. As 256 is not a
  // multiple of 7, records also straddle buffer fills.
  for (size_t i = 0; i < all.size(); i += 7) EXPECT_EQ(all.substr(i, 7), std::string(7, all[i])) << i;
}

// A line longer than the bound stops at a character start within it and
// the rest comes back as the next lines: no byte is lost and no character
// is cut in two. Shown with a lowered bound; ReadLine uses kMaxLineBytes.
TEST(BufferedFileTest, OverlongLinesStopAtWholeCharacters) {
  class BoundedFile : public SBufferedFile {
   public:
    using SBufferedFile::SBufferedFile;
    using SBufferedFile::ReadLineUpTo;
  };
  struct Case {
    const char* name;
    std::string bytes;
    int32_t encoding;
    uint32_t limit;
  };
  // An odd-length head shifts the units that follow, so pairs start at odd offsets.
  auto repeat = [](const std::string& unit, size_t times, const std::string& head = "") {
    std::string s = head;
    for (size_t i = 0; i < times; ++i) s += unit;
    return s;
  };
  // Limits are picked to fall inside a character. With 301 and two-byte units, for example, the
  // first piece has to stop at 300.
  const Case cases[] = {
      {"ascii, break beyond the bound", std::string(10, 'a') + "\nb", 1, 10},
      {"utf-8 two-byte", repeat("\xC3\xA9", 400), 1, 301},
      {"utf-8 four-byte across chunks", repeat("\xF0\x9F\x98\x80", 300, "a"), 1, 258},
      {"shift-jis at odd offsets", repeat("\x82\xA0", 400, "a"), 0, 300},
      {"euc-jp pairs at odd offsets", repeat("\xB0\xA1", 400, "a"), 3, 257},
      {"utf-16 surrogate pairs", repeat(std::string("\x3D\xD8\x00\xDE", 4), 300, std::string("x\0", 2)), 4, 259},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFile file(c.bytes);
    BoundedFile buffered(nullptr, &file, false);
    buffered.SetTextEncoding(c.encoding);
    SString whole;
    MSystem::DecodeText(whole, c.encoding, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    std::u16string joined;
    std::vector<std::pair<uint32_t, std::u16string>> pieces;
    uint64_t total = 0;
    SString line;
    // The check on the total ends the loop should the reader ever return more bytes than the input
    // holds; the comparison after it then fails instead of hanging.
    for (uint32_t n; total <= c.bytes.size() && (n = buffered.ReadLineUpTo(line, c.limit)) != 0;) {
      pieces.emplace_back(n, Str(line));
      total += n;
      joined += Str(line);
    }
    ASSERT_GE(pieces.size(), 2u);
    // A piece that neither ends the input nor a line stops near the bound.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      EXPECT_LE(pieces[i].first, c.limit) << i;
      if (pieces[i].second.back() != u'\n') {
        // The longest character here has four bytes, so backing up to its start gives up three at
        // most.
        EXPECT_GE(pieces[i].first, c.limit - 3) << i;
      }
    }
    EXPECT_EQ(total, c.bytes.size());
    EXPECT_EQ(joined, Str(whole));
  }
}

}  // namespace s_buffered_file_test
