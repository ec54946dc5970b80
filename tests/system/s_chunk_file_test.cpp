#include "system/s_chunk_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "growing_file.h"
#include "zsl/e_memory_file.h"
#include "zsl/zmc_file.h"
#include "zsl/zsl_bytes.h"

namespace s_chunk_file_test {

using MSystem::SChunkFile;
using MSystem::SChunkFileEditor;
using MSystem::SFileDomainInterface;

std::string Le64(uint64_t v) {
  std::string b(8, '\0');
  zslStore64(b.data(), v);
  return b;
}
// A chunk: the ID as given (8 bytes), the length (the data's unless given),
// the data.
std::string Chunk(const char* id8, const std::string& data, uint64_t length = UINT64_MAX - 1) {
  return std::string(id8, 8) + Le64(length == UINT64_MAX - 1 ? data.size() : length) + data;
}
std::string FileHeader(uint32_t format = 0x02000400, const char* description = "test") {
  SChunkFile::Header header;
  header.Initialize(format, description);
  return std::string(reinterpret_cast<const char*>(header.bytes), sizeof(header.bytes));
}
std::string ReadAll(MSystem::SFileInterface& file) {
  std::string out;
  char buffer[64];
  while (uint32_t n = file.Read(buffer, sizeof(buffer))) out.append(buffer, n);
  return out;
}

// A chunk file reading the given bytes; owns its file.
struct Reader {
  explicit Reader(const std::string& bytes) : file(new GrowingFile(bytes)) { result = chunks.Open(file, true, 0, nullptr); }
  GrowingFile* file;
  SChunkFile chunks;
  int32_t result;
};

TEST(ChunkFileTest, HeaderLayout) {
  std::string h = FileHeader(0x02000400, "Kolmo archive file");
  ASSERT_EQ(h.size(), 64u);
  EXPECT_EQ(h.substr(0, 8), std::string("Zelto\x1A\0\0", 8));
  EXPECT_EQ(zslLoad32(h.data() + 8), 0x02000400u);
  EXPECT_EQ(zslLoad32(h.data() + 12), 0u);
  EXPECT_EQ(h.substr(16, 19), std::string("Kolmo archive file\0", 19));
  EXPECT_EQ(h.substr(35), std::string(29, '\0'));
  // A 48-byte description fills the field without a terminator; longer ones are cut.
  std::string long_text(60, 'x');
  h = FileHeader(1, long_text.c_str());
  EXPECT_EQ(h.substr(16), std::string(48, 'x'));
}

TEST(ChunkFileTest, ChunkIdRule) {
  struct Case {
    const char* stored;
    const char* given;
    bool match;
  } cases[] = {
      {"Palette ", "Palette", true},   {"ImageFrm", "ImageFrm", true}, {"ImageFrm", "ImageFrmX", true},
      {"abc     ", "abc", true},       {"abc     ", "abc ", true},     {"abc    x", "abc", false},
      {"abcd    ", "abc", false},      {"abc\0\0\0\0\0", "abc", false}, {"        ", "", true},
      {"Palette ", "palette", false},  {"abc     ", nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SChunkFile::MatchChunkID(reinterpret_cast<const uint8_t*>(c.stored), c.given), c.match)
        << c.stored << " / " << (c.given ? c.given : "(null)");
}

TEST(ChunkFileTest, OpenChecksOnlyTheMagic) {
  std::string body = Chunk("data    ", "xyz");
  std::string header = FileHeader();
  header[12] = 7;  // the old reader would refuse this; this one does not
  Reader good(header + body);
  EXPECT_EQ(good.result, 0);
  EXPECT_EQ(good.chunks.GetLength(), body.size());
  EXPECT_EQ(good.chunks.GetDepth(), 1u);

  std::string bad = FileHeader();
  bad[5] = 0x1B;
  for (const std::string& bytes : {bad + body, header.substr(0, 63), std::string()}) {
    GrowingFile file(bytes);
    SChunkFile chunks;
    EXPECT_EQ(chunks.Open(&file, false, 0, nullptr), 1);
    EXPECT_EQ(chunks.GetUnderlyingFile(), nullptr);  // closed, file not taken
    EXPECT_EQ(chunks.Descend(nullptr), 1);
    EXPECT_EQ(chunks.Ascend(), 1);
  }
  // Writing needs a header and a complete header write.
  GrowingFile out;
  SChunkFile writer;
  EXPECT_EQ(writer.Open(&out, false, 1, nullptr), 1);
  SChunkFile::Header h;
  h.Initialize(5, "x");
  out.LimitWrites(63);
  EXPECT_EQ(writer.Open(&out, false, 1, &h), 1);
}

TEST(ChunkFileTest, ReadingDescendsAscendsAndStaysInsideChunks) {
  std::string palette = Chunk("Palette ", "0123456789");
  std::string frame = Chunk("ImageFrm", Chunk("sub1    ", "abc") + Chunk("sub2    ", "defgh"));
  Reader r(FileHeader() + palette + frame);
  ASSERT_EQ(r.result, 0);
  SChunkFile& c = r.chunks;
  EXPECT_EQ(c.Ascend(), 0);  // at the root nothing changes
  EXPECT_EQ(c.GetDepth(), 1u);

  ASSERT_EQ(c.Descend("ImageFrmZ"), 0);  // nine characters match on eight
  EXPECT_TRUE(c.IsCurrentChunkID("ImageFrm"));
  EXPECT_EQ(c.GetLength(), frame.size() - 16);
  // An absent ID scans to the chunk's end and fails; the chunk stays current.
  EXPECT_EQ(c.Descend("nothere"), 1);
  EXPECT_TRUE(c.IsCurrentChunkID("ImageFrm"));
  EXPECT_EQ(c.GetPosition(), c.GetLength());
  c.Seek(0, 0);
  ASSERT_EQ(c.Descend("sub2"), 0);
  EXPECT_EQ(ReadAll(c), "defgh");
  EXPECT_EQ(c.Ascend(), 0);
  EXPECT_EQ(c.Ascend(), 0);
  EXPECT_EQ(c.GetDepth(), 1u);

  // Back at the root behind ImageFrm; the palette lies before: rewind.
  c.Seek(0, 0);
  ASSERT_EQ(c.Descend("Palette"), 0);
  char buffer[8];
  EXPECT_EQ(c.Seek(-100, 1), 0u);  // before the start lands on the start
  EXPECT_EQ(c.Seek(7, 0), 7u);
  EXPECT_EQ(c.Read(buffer, 8), 3u);  // only the chunk's remaining bytes
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(c.Seek(100, 0), 10u);  // reading mode cuts at the end
  EXPECT_EQ(c.Write("zz", 2), 0u);
  EXPECT_EQ(c.SetEndOfFile(), 1);
  ASSERT_EQ(c.Ascend(), 0);
  // Ascending leaves the position after the chunk: the next is ImageFrm.
  ASSERT_EQ(c.Descend(nullptr), 0);
  EXPECT_TRUE(c.IsCurrentChunkID("ImageFrm"));
}

TEST(ChunkFileTest, UntrustedLengthsStayInsideTheParent) {
  // A child claiming more than its parent holds, an all-ones length, a
  // length that wraps when added, and a truncated head.
  std::string inner = Chunk("child   ", "abcdef", 1000);
  std::string outer = Chunk("outer   ", inner + "tail");
  struct Case {
    std::string body;
    const char* id;
    uint64_t expected;
  } cases[] = {
      {outer, "outer", inner.size() + 4},
      {Chunk("huge    ", "12345", UINT64_MAX), "huge", 10},  // to the file's end
      {Chunk("wrap    ", "1234", UINT64_MAX - 8), "wrap", 9},
  };
  for (const Case& k : cases) {
    Reader r(FileHeader() + k.body + std::string("trunc", 5));
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.chunks.Descend(k.id), 0) << k.id;
    EXPECT_EQ(r.chunks.GetLength(), k.expected) << k.id;
  }
  Reader r(FileHeader() + outer);
  ASSERT_EQ(r.chunks.Descend("outer"), 0);
  ASSERT_EQ(r.chunks.Descend("child"), 0);
  EXPECT_EQ(r.chunks.GetLength(), 10u);  // "abcdef" + "tail": the parent's end
  EXPECT_EQ(ReadAll(r.chunks), "abcdeftail");
  EXPECT_EQ(r.chunks.Ascend(), 0);
  EXPECT_EQ(r.chunks.Descend(nullptr), 1);
  // A search past a sibling that claims the rest of the file ends at once.
  Reader s(FileHeader() + Chunk("first   ", "x", UINT64_MAX) + Chunk("second  ", "y"));
  EXPECT_EQ(s.chunks.Descend("second"), 1);
}

// A file that hands out one byte per read: the header and every head are
// still read whole, so no chunk is taken for the end of the file.
TEST(ChunkFileTest, HeadsArriveWholeFromShortReads) {
  class OneByteFile : public GrowingFile {
   public:
    using GrowingFile::GrowingFile;
    uint32_t Read(void* buffer, uint32_t bytes) override { return GrowingFile::Read(buffer, bytes ? 1 : 0); }
  };
  auto* file = new OneByteFile(FileHeader() + Chunk("first   ", "ab") + Chunk("outer   ", Chunk("inner   ", "xyz")));
  SChunkFile c;
  ASSERT_EQ(c.Open(file, true, 0, nullptr), 0);
  ASSERT_EQ(c.Descend(nullptr), 0);
  EXPECT_TRUE(c.IsCurrentChunkID("first"));
  ASSERT_EQ(c.Ascend(), 0);
  ASSERT_EQ(c.Descend(nullptr), 0);
  EXPECT_TRUE(c.IsCurrentChunkID("outer"));
  ASSERT_EQ(c.Descend("inner"), 0);
  EXPECT_EQ(ReadAll(c), "xyz");
  ASSERT_EQ(c.Ascend(), 0);
  ASSERT_EQ(c.Ascend(), 0);
  EXPECT_EQ(c.Descend(nullptr), 1);  // the real end
}

TEST(ChunkFileTest, WritingPatchesLengths) {
  GrowingFile out;
  SChunkFile w;
  SChunkFile::Header header;
  header.Initialize(0x02000400, "Kolmo archive file");
  ASSERT_EQ(w.Open(&out, false, 1, &header), 0);
  ASSERT_EQ(w.Descend("outer"), 0);
  uint64_t outerBefore = w.GetLength();
  ASSERT_EQ(w.Descend("abc"), 0);
  EXPECT_EQ(w.Write("0123456789", 10), 10u);
  EXPECT_EQ(w.Seek(-4, 1), 6u);
  EXPECT_EQ(w.Write("XY", 2), 2u);
  EXPECT_EQ(w.GetLength(), 10u);
  ASSERT_EQ(w.Ascend(), 0);
  EXPECT_EQ(w.GetLength(), outerBefore + 26);
  EXPECT_EQ(w.GetPosition(), 26u);
  w.Close();
  EXPECT_EQ(out.Data(), FileHeader(0x02000400, "Kolmo archive file") +
                            Chunk("outer   ", Chunk("abc     ", "012345XY89")));
}

TEST(ChunkFileTest, CloseAndSeeksPatchEveryOpenChunk) {
  GrowingFile out;
  {
    SChunkFile w;
    SChunkFile::Header header;
    header.Initialize(1, "");
    ASSERT_EQ(w.Open(&out, false, 1, &header), 0);
    ASSERT_EQ(w.Descend("one"), 0);
    ASSERT_EQ(w.Descend("two"), 0);
    w.Write("ab", 2);
    ASSERT_EQ(w.Descend("three"), 0);
    w.Seek(5, 0);  // seeking forward counts, even without a write
    EXPECT_EQ(w.GetLength(), 5u);
    EXPECT_EQ(w.SetEndOfFile(), 0);
    w.Seek(0, 0);
    EXPECT_EQ(w.SetEndOfFile(), 0);  // a cut at the start keeps the length
    EXPECT_EQ(w.GetLength(), 5u);
    EXPECT_EQ(w.Write("hello", 5), 5u);
  }  // the destructor closes
  std::string three = Chunk("three   ", "hello");
  EXPECT_EQ(out.Data().substr(64), Chunk("one     ", Chunk("two     ", "ab" + three)));
}

TEST(ChunkFileTest, ShortWritesFail) {
  GrowingFile out;
  SChunkFile w;
  SChunkFile::Header header;
  header.Initialize(1, "");
  ASSERT_EQ(w.Open(&out, false, 1, &header), 0);
  EXPECT_EQ(w.Descend(nullptr), 1);  // writing needs an ID
  out.LimitWrites(10);
  EXPECT_EQ(w.Descend("a"), 1);
  EXPECT_EQ(w.GetDepth(), 1u);
  out.LimitWrites(UINT64_MAX);
  w.Seek(0, 0);
  ASSERT_EQ(w.Descend("a"), 0);
  w.Write("123", 3);
  out.LimitWrites(4);
  EXPECT_EQ(w.Ascend(), 1);  // the head cannot be patched: the chunk stays
  EXPECT_EQ(w.GetDepth(), 2u);
  EXPECT_EQ(w.GetPosition(), 3u);
  out.LimitWrites(UINT64_MAX);
  EXPECT_EQ(w.Ascend(), 0);
  w.Close();
  EXPECT_EQ(out.Data().substr(64), Chunk("a       ", "123"));
}

TEST(ChunkFileTest, DomainWindowAndDuplicate) {
  GrowingFile* base = new GrowingFile("0123456789abcdef");
  SFileDomainInterface domain(base, 0, 4, 6);  // "456789"
  EXPECT_EQ(domain.GetLength(), 6u);
  base->Seek(4, 0);
  EXPECT_EQ(domain.GetPosition(), 0u);
  EXPECT_EQ(domain.Seek(-2, 2), 4u);
  MSystem::SFileInterface* copy = domain.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPosition(), 0u);
  EXPECT_EQ(ReadAll(*copy), "456789");
  delete copy;
  EXPECT_EQ(ReadAll(domain), "89");
  EXPECT_EQ(domain.Seek(INT64_MAX, 1), 6u);
  EXPECT_EQ(domain.Seek(INT64_MIN, 1), 0u);
  EXPECT_EQ(domain.Write("ABCDEFGH", 8), 6u);  // cut at the end outside write mode
  EXPECT_EQ(base->Data(), "0123ABCDEFabcdef");

  SFileDomainInterface empty;
  EXPECT_EQ(empty.Read(nullptr, 5), 0u);
  EXPECT_EQ(empty.SetEndOfFile(), 1);
  copy = empty.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetLength(), 0u);
  delete copy;
  EXPECT_STREQ(domain.GetClassName(), "MSystem::SFileDomainInterface");
  SChunkFileEditor editor;
  EXPECT_TRUE(editor.IsKindOf(&SChunkFile::m_RuntimeClass));
  EXPECT_TRUE(editor.IsKindOf(&SFileDomainInterface::m_RuntimeClass));
  EXPECT_STREQ(editor.GetClassName(), "MSystem::SChunkFileEditor");
}

// --- the editor

std::string TextureInput() {
  return FileHeader() + Chunk("header  ", "HDR") +
         Chunk("texture ", Chunk("mip0    ", "big") + Chunk("mip1    ", "sm")) + Chunk("mesh    ", "MESH");
}

TEST(ChunkFileEditorTest, ReplacesOneChunkAndCopiesTheRest) {
  GrowingFile out;
  SChunkFileEditor e;
  ASSERT_EQ(e.Open(&out, false, new GrowingFile(TextureInput()), true), 0);
  ASSERT_EQ(e.Descend("texture "), 0);
  // Reads come from the input's chunk; the output chunk was started anew.
  EXPECT_EQ(e.GetLength(), 16u + 3 + 16 + 2);
  EXPECT_EQ(out.Data(), FileHeader() + Chunk("header  ", "HDR") + Chunk("texture ", "", 0));
  ASSERT_EQ(e.Ascend(), 0);  // no writes: the old sub-chunks are copied
  EXPECT_EQ(e.Descend("absent"), 1);  // copies "mesh" on the way
  e.Close();
  EXPECT_EQ(out.Data(), TextureInput());
}

TEST(ChunkFileEditorTest, WrittenChunksReplaceTheOldContent) {
  GrowingFile out;
  SChunkFileEditor e;
  ASSERT_EQ(e.Open(&out, false, new GrowingFile(TextureInput()), true), 0);
  ASSERT_EQ(e.Descend("texture"), 0);
  EXPECT_EQ(e.Write("new", 3), 3u);
  ASSERT_EQ(e.Ascend(), 0);
  e.Close();
  EXPECT_EQ(out.Data(), FileHeader() + Chunk("header  ", "HDR") + Chunk("texture ", "new") + Chunk("mesh    ", "MESH"));
}

TEST(ChunkFileEditorTest, ClosingEarlyKeepsTheTrailingChunks) {
  // Inside a nested chunk whose first sub-chunk is replaced: closing copies
  // the rest of that level and every level above.
  std::string input = TextureInput();
  struct Case {
    bool write;  // into mip0, else only texture is entered
    std::string expected;
  } cases[] = {
      {false, input},
      {true, FileHeader() + Chunk("header  ", "HDR") + Chunk("texture ", Chunk("mip0    ", "NEW") + Chunk("mip1    ", "sm")) +
                 Chunk("mesh    ", "MESH")},
  };
  for (const Case& c : cases) {
    GrowingFile out;
    {
      SChunkFileEditor e;
      ASSERT_EQ(e.Open(&out, false, new GrowingFile(input), true), 0);
      ASSERT_EQ(e.Descend("texture"), 0);
      if (c.write) {
        ASSERT_EQ(e.Descend("mip0"), 0);
        e.Write("NEW", 3);
      }
    }  // the destructor closes
    EXPECT_EQ(out.Data(), c.expected) << c.write;
  }
  // Closed at the root straight after opening: a plain copy.
  GrowingFile out;
  SChunkFileEditor e;
  ASSERT_EQ(e.Open(&out, false, new GrowingFile(input), true), 0);
  e.Close();
  EXPECT_EQ(out.Data(), input);
}

TEST(ChunkFileEditorTest, FailuresHandTheFilesBack) {
  GrowingFile out, bad("not a chunk file at all, longer than sixty-four bytes......................");
  SChunkFileEditor e;
  EXPECT_EQ(e.Open(&out, false, &bad, false), 1);
  EXPECT_EQ(e.Descend("x"), 1);
  GrowingFile in(TextureInput());
  out.LimitWrites(0);
  EXPECT_EQ(e.Open(&out, false, &in, false), 1);
  EXPECT_EQ(e.GetInput().GetUnderlyingFile(), nullptr);
  out.LimitWrites(64 + 16 + 3 + 5);  // the copy of "header" comes up short
  in.Seek(0, 0);
  ASSERT_EQ(e.Open(&out, false, &in, false), 0);
  EXPECT_EQ(e.Descend("mesh"), 1);
}

TEST(ChunkFileEditorTest, LargeChunksCopyInBlocks) {
  std::string big(3 * 0x4000 + 123, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string input = FileHeader() + Chunk("big     ", big) + Chunk("last    ", "L");
  GrowingFile out;
  SChunkFileEditor e;
  ASSERT_EQ(e.Open(&out, false, new GrowingFile(input), true), 0);
  ASSERT_EQ(e.Descend("last"), 0);
  e.Write("M", 1);
  e.Close();
  EXPECT_EQ(out.Data(), FileHeader() + Chunk("big     ", big) + Chunk("last    ", "M"));
}

// --- agreement with the old layer's container reader and writer

TEST(ChunkFileTest, ZmcFileReadsWhatChunkFilesWriteAndTheReverse) {
  GrowingFile out;
  {
    SChunkFile w;
    SChunkFile::Header header;
    header.Initialize(ZMC_KIND_KOLMO_ARCHIVE, "Kolmo archive file");
    ASSERT_EQ(w.Open(&out, false, 1, &header), 0);
    ASSERT_EQ(w.Descend("DirEntry"), 0);
    w.Write("entries", 7);
    ASSERT_EQ(w.Ascend(), 0);
    ASSERT_EQ(w.Descend("filedata"), 0);
    ASSERT_EQ(w.Descend("inner"), 0);
    w.Write("xyz", 3);
  }
  std::string bytes = out.Data();
  EMemoryFile source;
  source.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ZMCFile zmc;
  ASSERT_EQ(zmc.Open(&source, nullptr), ZSL_SUCCESS);
  ASSERT_EQ(zmc.DescendFile("DirEntry"), ZSL_SUCCESS);
  char buffer[16];
  EXPECT_EQ(zmc.Read(buffer, 16), 7u);
  EXPECT_EQ(std::string(buffer, 7), "entries");
  zmc.AscendFile();
  ASSERT_EQ(zmc.DescendFile("filedata"), ZSL_SUCCESS);
  ASSERT_EQ(zmc.DescendFile("inner   "), ZSL_SUCCESS);
  EXPECT_EQ(zmc.Read(buffer, 16), 3u);
  zmc.Close();

  // The reverse: records written by ZMCFile, read record for record.
  EMemoryFile written;
  written.Create(0);
  uint8_t header[64];
  ZMCFile::SetFileHeader(header, ZMC_KIND_KOLMO_ARCHIVE, nullptr);
  ZMCFile writer;
  ASSERT_EQ(writer.Open(&written, header), ZSL_SUCCESS);
  for (const char* tag : {"first   ", "second  "}) {
    ASSERT_EQ(writer.DescendFile(tag), ZSL_SUCCESS);
    ASSERT_EQ(writer.DescendFile("leaf    "), ZSL_SUCCESS);
    writer.Write(tag, 8);
    writer.AscendFile();
    writer.AscendFile();
  }
  writer.Close();
  std::string zmcBytes(reinterpret_cast<const char*>(written.GetBuffer()), written.GetLength());
  Reader r(zmcBytes);
  ASSERT_EQ(r.result, 0);
  for (const char* tag : {"first", "second"}) {
    ASSERT_EQ(r.chunks.Descend(nullptr), 0);
    EXPECT_TRUE(r.chunks.IsCurrentChunkID(tag));
    ASSERT_EQ(r.chunks.Descend("leaf"), 0);
    EXPECT_EQ(ReadAll(r.chunks).substr(0, std::strlen(tag)), tag);
    r.chunks.Ascend();
    r.chunks.Ascend();
  }
  EXPECT_EQ(r.chunks.Descend(nullptr), 1);
}

}  // namespace
