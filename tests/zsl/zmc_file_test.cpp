/*
 * Builds tagged-record containers in memory and checks how ZMCFile writes, searches, clamps and
 * duplicates them. A container is a 64-byte header followed by records, each an 8-byte tag, a
 * 64-bit little-endian length and the data; records can nest. Record, Header and Cat assemble such
 * images byte by byte, so a test can also store a wrong length. Writing tests open ZMCFile with a
 * header and inspect the output buffer, while reading tests go through Reader with a null header.
 * Positions and lengths reported by ZMCFile are relative to the data of the current record, those
 * of the underlying file are absolute.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zsl/e_memory_file.h"
#include "zsl/zmc_file.h"
#include "zsl/zsl_bytes.h"

namespace zmc_file_test {

using Bytes = std::vector<uint8_t>;

// Appends the low byte first, the order in which zslLoad64 reads the length fields back.
void Put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A record: tag, length (given, or the data's), data.
Bytes Record(const char* tag, const Bytes& data, uint64_t length = UINT64_MAX - 1) {
  // Exactly eight characters are taken, so shorter tags must be padded with blanks, as in "Header
  // ".
  Bytes b(tag, tag + 8);
  // UINT64_MAX - 1 stands for "use the real size". All ones could not serve as the default,
  // because it is itself a meaningful length, ZMC_LENGTH_TO_END.
  Put64(b, length == UINT64_MAX - 1 ? data.size() : length);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
Bytes Header(uint32_t kind = ZMC_KIND_KOLMO_ARCHIVE) {
  Bytes h(64);
  ZMCFile::SetFileHeader(h.data(), kind, nullptr);
  return h;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes Fill(size_t n, uint8_t first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// A container opened for reading over a copy of the bytes.
struct Reader {
  // The source works directly on the vector's storage, so writes through zmc show up in data. The
  // member order matters: data is declared first and therefore destroyed last, after the file
  // objects that refer to it.
  explicit Reader(Bytes bytes) : data(std::move(bytes)) { source.Attach(data.data(), static_cast<uint32_t>(data.size())); }
  ZSLResult Open() { return zmc.Open(&source, nullptr); }
  Bytes data;
  EMemoryFile source;
  ZMCFile zmc;
};


TEST(ZMCFile, WritingPatchesRecordAndRootLengths) {
  EMemoryFile out;
  out.Create(0);
  Bytes header = Header();
  ZMCFile zmc;
  ASSERT_EQ(zmc.Open(&out, header.data()), ZSL_SUCCESS);
  ASSERT_EQ(zmc.DescendFile("DirEntry"), ZSL_SUCCESS);
  Bytes entry = Fill(106);
  EXPECT_EQ(zmc.Write(entry.data(), 106), 106u);
  EXPECT_EQ(zmc.AscendFile(), ZSL_SUCCESS);
  ASSERT_EQ(zmc.DescendFile("filedata"), ZSL_SUCCESS);
  EXPECT_EQ(zmc.Write("abc", 3), 3u);
  zmc.Close();  // ascends the open record and the root

  const uint8_t* f = out.GetBuffer();
  ASSERT_EQ(out.GetLength(), 64u + 16 + 106 + 16 + 3);
  EXPECT_EQ(memcmp(f, "Zelto\x1A\0\0", 8), 0);
  EXPECT_EQ(zslLoad32(f + 8), ZMC_KIND_KOLMO_ARCHIVE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f + 16)), "Kolmo-Archive file");
  EXPECT_EQ(zslLoad64(f + 48), 0u);
  // The root length counts the record headers as well as their data, but not the 64-byte file
  // header: 16 + 106 + 16 + 3 = 141.
  EXPECT_EQ(zslLoad64(f + 56), 16u + 106 + 16 + 3);
  EXPECT_EQ(memcmp(f + 64, "DirEntry", 8), 0);
  EXPECT_EQ(zslLoad64(f + 72), 106u);
  EXPECT_EQ(memcmp(f + 80 + 106, "filedata", 8), 0);
  EXPECT_EQ(zslLoad64(f + 80 + 106 + 8), 3u);
}

TEST(ZMCFile, WritingSeeksExtendTheRecordAndOverwriteInPlace) {
  EMemoryFile out;
  out.Create(0);
  Bytes header = Header();
  ZMCFile zmc;
  ASSERT_EQ(zmc.Open(&out, header.data()), ZSL_SUCCESS);
  zmc.DescendFile("Header  ");
  zmc.Write("12345678", 8);
  EXPECT_EQ(zmc.SeekLarge(2, ZSLFileObject::seekStart), 2u);
  // Overwrites bytes 2 and 3 and leaves the position at 4, yet the record keeps its length of 8,
  // the furthest point reached.
  zmc.Write("ab", 2);
  EXPECT_EQ(zmc.GetLargeLength(), 8u);  // the position passed it before the seek
  // While writing, a seek past the end extends the record at once: 8 + 4 = 12, with no write
  // needed.
  EXPECT_EQ(zmc.SeekLarge(4, ZSLFileObject::seekEnd), 12u);
  EXPECT_EQ(zmc.GetLargeLength(), 12u);
  zmc.AscendFile();
  // In the root the record takes up its 16-byte header plus 12 bytes of data.
  EXPECT_EQ(zmc.GetPosition(), 28u);  // behind the record, in the root
  zmc.Close();
  EXPECT_EQ(zslLoad64(out.GetBuffer() + 72), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetBuffer()) + 80, 4), "12ab");
}

TEST(ZMCFile, BadHeadersFailToOpen) {
  Bytes good = Cat({Header(), Record("DirEntry", Fill(4))});
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  // The offsets probe both ends of two header fields: the signature in bytes 0 to 7, and bytes 12
  // to 15, which must be zero. The kind between them is left out because its value is not checked.
  const Case cases[] = {{"signature", 0, 'z'}, {"signature tail", 7, 1}, {"reserved", 12, 1}, {"reserved high", 15, 0x80}};
  for (const Case& c : cases) {
    Bytes bad = good;
    bad[c.offset] = c.value;
    Reader r(bad);
    EXPECT_EQ(r.Open(), ZSL_FAILURE) << c.what;
    // A failed open must leave nothing behind: no record on the stack and no mode flags.
    EXPECT_EQ(r.zmc.GetRecordDepth(), 0u) << c.what;
    EXPECT_EQ(r.zmc.GetOpenFlags(), 0u) << c.what;
  }
  Reader shortFile(Bytes(good.begin(), good.begin() + 63));
  EXPECT_EQ(shortFile.Open(), ZSL_FAILURE);
  ZMCFile none;
  EXPECT_EQ(none.Open(nullptr, nullptr), ZSL_FAILURE);

  // The kind is the users' business; the stored root length is not trusted.
  Bytes other = good;
  zslStore32(other.data() + 8, 0x12345678);
  zslStore64(other.data() + 56, 999999);
  Reader r(other);
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  // The length comes from the size of the source, 16 + 4 = 20 bytes behind the header, and not
  // from the stored 999999.
  EXPECT_EQ(r.zmc.GetLargeLength(), good.size() - 64);
  EXPECT_EQ(r.zmc.GetOpenFlags(), static_cast<uint32_t>(ZSLFileObject::modeRead));
}

TEST(ZMCFile, DescendSkipsToTheTagAndNeverLeavesTheRecord) {
  Bytes inner = Cat({Record("aaaaaaaa", Fill(5)), Record("bbbbbbbb", Fill(7, 100))});
  Reader r(Cat({Header(), Record("DirEntry", Fill(106)), Record("filedata", inner), Record("tailtail", Fill(3))}));
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  ASSERT_EQ(r.zmc.DescendFile("filedata"), ZSL_SUCCESS);
  EXPECT_EQ(r.source.GetPosition(), 64u + 16 + 106 + 16);  // the DirEntry data was skipped
  EXPECT_EQ(r.zmc.GetLargeLength(), inner.size());
  EXPECT_EQ(memcmp(r.zmc.GetRecordTag(), "filedata", 8), 0);

  // "tailtail" follows the current record, so the search inside fails at
  // its end and the stack is unchanged.
  EXPECT_EQ(r.zmc.DescendFile("tailtail"), ZSL_FAILURE);
  EXPECT_LE(r.source.GetPosition(), 64u + 16 + 106 + 16 + inner.size());
  EXPECT_EQ(r.zmc.GetRecordDepth(), 2u);

  // A failed search may leave the position anywhere inside the record, so the next search has to
  // start again from its beginning.
  r.zmc.Seek(0, ZSLFileObject::seekStart);
  ASSERT_EQ(r.zmc.DescendFile("bbbbbbbb"), ZSL_SUCCESS);
  uint8_t b[16];
  EXPECT_EQ(r.zmc.Read(b, 16), 7u);
  EXPECT_EQ(b[0], 100);
  // The first ascent returns to "filedata", the second to the root. Each one moves behind the
  // record it leaves, which is why the next record found is "tailtail".
  r.zmc.AscendFile();
  r.zmc.AscendFile();
  ASSERT_EQ(r.zmc.DescendFile(nullptr), ZSL_SUCCESS);  // any tag: the next record
  EXPECT_EQ(memcmp(r.zmc.GetRecordTag(), "tailtail", 8), 0);
}

TEST(ZMCFile, ReadsClampAtTheRecordEnd) {
  Reader r(Cat({Header(), Record("filedata", Fill(100)), Record("next....", Fill(50))}));
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  ASSERT_EQ(r.zmc.DescendFile("filedata"), ZSL_SUCCESS);
  uint8_t b[100];
  EXPECT_EQ(r.zmc.Seek(-10, ZSLFileObject::seekEnd), 90u);
  EXPECT_EQ(r.zmc.Read(b, 100), 10u);
  // Fill starts at 0 here, so a byte's value equals its offset in the record.
  EXPECT_EQ(b[0], 90);
  EXPECT_EQ(r.zmc.Read(b, 100), 0u);
  // Seeks clamp to the record; writes overwrite but do not grow it.
  EXPECT_EQ(r.zmc.Seek(500, ZSLFileObject::seekStart), 100u);
  EXPECT_EQ(r.zmc.Seek(-500, ZSLFileObject::seekCurrent), 0u);
  // The extreme offsets check that adding them to the base does not wrap: 100 + INT64_MAX does not
  // fit in 64 signed bits, but the result must still be the record end.
  EXPECT_EQ(r.zmc.SeekLarge(INT64_MAX, ZSLFileObject::seekEnd), 100u);
  EXPECT_EQ(r.zmc.SeekLarge(INT64_MIN, ZSLFileObject::seekEnd), 0u);
  r.zmc.Seek(98, ZSLFileObject::seekStart);
  // Only two bytes remain between 98 and 100, so 'Z' is dropped and the 'n' of the following tag
  // survives.
  EXPECT_EQ(r.zmc.Write("XYZ", 3), 2u);
  EXPECT_EQ(r.data[64 + 16 + 98], 'X');
  EXPECT_EQ(r.data[64 + 16 + 100 + 0], 'n');
}

TEST(ZMCFile, LengthsToTheEndAndLengthsPastTheParent) {
  // All ones runs to the end of the file.
  Reader r(Cat({Header(), Record("DirEntry", Fill(10)), Record("filedata", Fill(40), ZMC_LENGTH_TO_END)}));
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  ASSERT_EQ(r.zmc.DescendFile("filedata"), ZSL_SUCCESS);
  EXPECT_EQ(r.zmc.GetLargeLength(), 40u);

  // A record claiming more than its parent holds (or a skip that would run
  // past it) stops at the parent's end.
  Bytes inner = Cat({Record("big.....", Fill(8), 1u << 30), Record("wanted..", Fill(2))});
  Reader n(Cat({Header(), Record("outer...", inner), Record("after...", Fill(30))}));
  ASSERT_EQ(n.Open(), ZSL_SUCCESS);
  ASSERT_EQ(n.zmc.DescendFile("outer..."), ZSL_SUCCESS);
  // Skipping "big....." by its claimed 2^30 bytes is cut off at the end of "outer...", so the
  // search never sees the record behind its real 8 bytes.
  EXPECT_EQ(n.zmc.DescendFile("wanted.."), ZSL_FAILURE);
  n.zmc.Seek(0, ZSLFileObject::seekStart);
  ASSERT_EQ(n.zmc.DescendFile("big....."), ZSL_SUCCESS);
  // The parent holds 16 + 8 + 16 + 2 = 42 bytes. Less the 16-byte header of "big....." that leaves
  // 26, which includes the whole "wanted.." record.
  EXPECT_EQ(n.zmc.GetLargeLength(), inner.size() - 16);
  n.zmc.AscendFile();
  EXPECT_EQ(n.zmc.GetPosition(), inner.size());
  n.zmc.AscendFile();
  ASSERT_EQ(n.zmc.DescendFile("after..."), ZSL_SUCCESS);
  EXPECT_EQ(n.zmc.GetLargeLength(), 30u);
}

TEST(ZMCFile, DuplicateReadsIndependentlyFromTheSamePlace) {
  Reader r(Cat({Header(), Record("outer...", Cat({Record("inner...", Fill(20))}))}));
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  r.zmc.DescendFile("outer...");
  r.zmc.DescendFile("inner...");
  r.zmc.Seek(5, ZSLFileObject::seekStart);
  // The caller owns the duplicate. It carries its own record stack and position, here three levels
  // deep: the root, "outer..." and "inner...".
  std::unique_ptr<ZSLFileObject> copy(r.zmc.Duplicate());
  ASSERT_TRUE(copy);
  ZMCFile* dup = zsl_cast<ZMCFile>(copy.get());
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->GetRecordDepth(), 3u);
  uint8_t a[4], b[4];
  EXPECT_EQ(dup->Read(b, 4), 4u);
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(r.zmc.GetPosition(), 5u);  // the original did not move
  EXPECT_EQ(r.zmc.Read(a, 4), 4u);
  EXPECT_EQ(memcmp(a, b, 4), 0);
  dup->AscendFile();
  // Ascending goes by the record's length, not by how far it was read: 16 + 20 = 36, although only
  // 9 bytes of the data were passed.
  EXPECT_EQ(dup->GetPosition(), 36u);
  EXPECT_EQ(memcmp(dup->GetRecordTag(), "outer...", 8), 0);
}

TEST(ZMCFile, HeaderDescriptionsAndTheProcessSignature) {
  uint8_t h[64];
  const struct {
    uint32_t kind;
    const char* text;
  } kinds[] = {{0x02000400, "Kolmo-Archive file"},
               {0x03000100, "Zelto Rasterized Image format"},
               {0x03001100, "ZGL-3D surface attribute file"},
               {0x03001200, "ZGL-3D model object file"},
               {7, "undefined ZMC file"}};
  for (const auto& k : kinds) {
    // The filler makes stale bytes visible, so the zero at offset 63 must have been written by
    // SetFileHeader.
    memset(h, 0xEE, sizeof(h));
    ZMCFile::SetFileHeader(h, k.kind, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(h + 16), k.text);
    EXPECT_EQ(h[63], 0);
  }
  // A long description survives with 32 characters once the file is closed.
  const char* longText = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
  ZMCFile::SetFileHeader(h, 1, longText);
  // The 44-character text runs past offset 48 at first. In the closed file bytes 48 to 55 are zero
  // and the root length follows at 56, which leaves bytes 16 to 47 for the text.
  EXPECT_EQ(memcmp(h + 16, longText, 41), 0);
  EMemoryFile out;
  out.Create(0);
  ZMCFile zmc;
  ASSERT_EQ(zmc.Open(&out, h), ZSL_SUCCESS);
  zmc.Close();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetBuffer()) + 16, 32), std::string(longText, 32));
  EXPECT_EQ(zslLoad64(out.GetBuffer() + 48), 0u);

  // Changing the signature changes what is written and what is accepted.
  Bytes zelto = Cat({Header(), Record("DirEntry", Fill(1))});
  uint8_t saved[8], mine[8] = {'M', 'i', 'n', 'e', 0, 0, 0, 0};
  ZMCFile::GetFileSignature(saved);
  EXPECT_EQ(memcmp(saved, "Zelto\x1A\0\0", 8), 0);
  // The signature is shared by all ZMCFile objects in the process. It must be put back below, or
  // later tests would reject ordinary containers; the checks in between are EXPECTs, which do not
  // return early and skip that step.
  ZMCFile::SetFileSignature(mine);
  Bytes own = Cat({Header(), Record("DirEntry", Fill(1))});
  EXPECT_EQ(memcmp(own.data(), mine, 8), 0);
  Reader a(zelto), b(own);
  EXPECT_EQ(a.Open(), ZSL_FAILURE);
  EXPECT_EQ(b.Open(), ZSL_SUCCESS);
  ZMCFile::SetFileSignature(saved);
  Reader c(zelto);
  EXPECT_EQ(c.Open(), ZSL_SUCCESS);
}

}  // namespace zmc_file_test
