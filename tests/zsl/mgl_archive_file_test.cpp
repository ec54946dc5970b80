// Kolmo::MGLArchiveFile: archives written and read back through the entry
// walk and by path, cross-read with KolmoArchive both ways, malformed
// directories, write failures and concurrent readers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qiv_builder.h"
#include "system/s_smart_buffer.h"
#include "zsl/e_memory_file.h"
#include "zsl/kolmo_archive.h"
#include "zsl/mgl_archive_file.h"
#include "zsl/zsl_bytes.h"


namespace mgl_archive_file_test {
using Kolmo::MGLArchiveFile;
using MSystem::SFileInterface;
using MSystem::SSmartBuffer;
using MSystem::SString;
using Dir = MGLArchiveFile::Directory;
using qiv_test::Bytes;

// Raw, cipher alone, coder alone, and both together. The thread test indexes this table with `i %
// 4`, so it relies on four entries.
constexpr uint32_t kEncodings[] = {MGLArchiveFile::encodeRaw, MGLArchiveFile::encodeCrypt32,
                                   MGLArchiveFile::encodeKolmoN, MGLArchiveFile::encodeCrypt32KolmoN};
// The year is stored low byte first: 0xE2, 0x07 is 0x07E2, or 2018. PathFormsReachOneEntry expects
// these same values back from GetFileStatus.
const uint8_t kTime[8] = {30, 15, 12, 3, 17, 12, 0xE2, 0x07};  // 12:15:30, Wed 17 Dec 2018

// Builds the fixed part of a directory entry as AddEntry takes it. Bytes 0 to 7 hold the entry's
// length and stay zero, because the writer fills in the length once the data is written. A nonzero
// `extraLength` needs that many extra bytes passed to AddEntry beside the record.
std::array<uint8_t, 36> Record(uint32_t attributes, uint32_t encoding, uint32_t extraLength = 0) {
  std::array<uint8_t, 36> r = {};
  zslStore32(r.data() + 8, attributes);
  zslStore32(r.data() + 12, encoding);
  std::memcpy(r.data() + 24, kTime, 8);
  zslStore32(r.data() + 32, extraLength);
  return r;
}

std::u16string Wide(const std::string& utf8) {
  SString s;
  s.SetUTF8(utf8.c_str());
  return std::u16string(s.GetString(), s.GetTextLength());
}

// Text-like data with noise, which Kolmo-N compresses.
std::string Sample(size_t n, uint32_t seed) {
  static const char kWords[] = "the quick brown fox jumps over the lazy dog; ";
  std::string s(n, '\0');
  // Unsigned arithmetic wraps, so different seeds give different but repeatable sequences.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // When the top four bits are zero, about one time in 16, the byte is noise; otherwise it comes
    // from the 45 characters of the phrase. Adding the seed shifts the phrase, and the - 1 keeps
    // its final NUL out of the data.
    s[i] = (x >> 28) == 0 ? static_cast<char>(x >> 16) : kWords[(i + seed) % (sizeof(kWords) - 1)];
  }
  return s;
}

// Takes the top byte of each state because the low bits of such a generator repeat after short
// periods. The result hardly compresses, which the write failure test depends on.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// One tree of nodes serves both as the input to WriteNodes and as the expected result of
// ExpectWalk. With `directory` set, `children` counts and `data` is ignored.
struct Node {
  std::string name;
  uint32_t encoding = 0;
  std::string data;
  std::vector<Node> children;
  bool directory = false;
};

Node FileNode(const std::string& name, uint32_t encoding, std::string data) {
  Node n;
  n.name = name;
  n.encoding = encoding;
  n.data = std::move(data);
  return n;
}

Node FolderNode(const std::string& name, std::vector<Node> children) {
  Node n;
  n.name = name;
  n.directory = true;
  n.children = std::move(children);
  return n;
}

// Lists the nodes of one level, without their children; WriteNodes makes a further list for each
// folder. The writer needs a level's full list before its first entry is written, since it is
// handed over in Open or EnterDirectory.
void Describe(Dir& d, const std::vector<Node>& nodes) {
  for (const Node& n : nodes) {
    auto r = Record(MGLArchiveFile::attrUTF8Name | (n.directory ? MGLArchiveFile::attrDirectory : 0), n.encoding);
    ASSERT_GE(d.AddEntry(n.name.c_str(), r.data(), nullptr), 0);
  }
}

// Writes the tree depth first in the order of the nodes, which need not be the sorted order of the
// directory. The call has to start with the archive standing in the directory that `nodes`
// describes, and it ends there again.
void WriteNodes(MGLArchiveFile& a, const std::vector<Node>& nodes, const char16_t* password) {
  for (const Node& n : nodes) {
    std::u16string name = Wide(n.name);
    if (n.directory) {
      // Declared in the loop body so that the list lives until after LeaveDirectory.
      Dir sub;
      Describe(sub, n.children);
      ASSERT_EQ(a.EnterDirectory(name.c_str(), &sub), 0) << n.name;
      WriteNodes(a, n.children, password);
      ASSERT_EQ(a.LeaveDirectory(), 0) << n.name;
      continue;
    }
    ASSERT_EQ(a.OpenEntry(name.c_str(), password, 0), 0) << n.name;
    // 70001 bytes go out as nine writes of 7777 and one of 8. An empty node is opened and closed
    // without a Write, which must still give a readable entry.
    for (size_t at = 0; at < n.data.size(); at += 7777) {
      uint32_t k = static_cast<uint32_t>(std::min<size_t>(7777, n.data.size() - at));
      ASSERT_EQ(a.Write(n.data.data() + at, k), k);
    }
    EXPECT_EQ(a.GetLength(), n.data.size());
    ASSERT_EQ(a.CloseEntry(), 0) << n.name;
  }
}

Bytes BufferBytes(SSmartBuffer& b) {
  Bytes out(b.GetLength());
  b.ReadAt(0, out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

// Uses EXPECT rather than ASSERT because the function returns a value, and ASSERT needs a void
// one. `out` and `d` are declared before `a`, so they outlive the archive that works on them. The
// bytes are copied after CloseArchive, when the directory has its final lengths.
Bytes WriteArchive(const std::vector<Node>& root, const char16_t* password) {
  SSmartBuffer out;
  Dir d;
  Describe(d, root);
  MGLArchiveFile a;
  EXPECT_EQ(a.Open(&out, false, MGLArchiveFile::modeWriter, &d), 0);
  WriteNodes(a, root, password);
  EXPECT_EQ(a.CloseArchive(), 0);
  return BufferBytes(out);
}

// Returns a heap buffer that the callers hand to Open with `true`, while buffers on the stack go
// with `false`. Writing leaves the position at the end, so it is set back to the start for the
// reader.
SSmartBuffer* NewBuffer(const Bytes& bytes) {
  SSmartBuffer* b = new SSmartBuffer;
  b->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  b->Seek(0, 0);
  return b;
}

// Goes on until a read returns 0, so a short read in the middle does not end it.
std::string ReadAll(SFileInterface* f, uint32_t block = 1000) {
  std::string all, part(block, '\0');
  while (uint32_t n = f->Read(part.data(), block)) all.append(part.data(), n);
  return all;
}

struct Reader {
  explicit Reader(const Bytes& bytes) { EXPECT_EQ(archive.Open(NewBuffer(bytes), true, 0, nullptr), 0); }
  // Gives "<null>" when the path cannot be opened, which keeps that failure apart from an empty
  // file, read as "". Password entries need SetPassword on the archive first, since a path carries
  // no password.
  std::string ByPath(const std::string& path) {
    std::u16string p = Wide(path);
    SFileInterface* f = archive.OpenFile(p.c_str(), 0);
    if (!f) return "<null>";
    std::string all = ReadAll(f);
    delete f;
    return all;
  }
  MGLArchiveFile archive;
};

// Every file of the tree through the walk, streamed in odd blocks and
// preloaded.
void ExpectWalk(MGLArchiveFile& a, const std::vector<Node>& nodes, const char16_t* password) {
  for (const Node& n : nodes) {
    std::u16string name = Wide(n.name);
    if (n.directory) {
      ASSERT_EQ(a.EnterDirectory(name.c_str(), nullptr), 0) << n.name;
      ExpectWalk(a, n.children, password);
      ASSERT_EQ(a.LeaveDirectory(), 0);
      continue;
    }
    // The last argument 1 streams the entry and 0 asks for it preloaded. Opening the same entry
    // again must start from its first byte, whatever the streamed pass left behind.
    ASSERT_EQ(a.OpenEntry(name.c_str(), password, 1), 0) << n.name;
    EXPECT_EQ(ReadAll(&a, 999), n.data) << n.name;
    EXPECT_EQ(a.CloseEntry(), 0) << n.name;
    ASSERT_EQ(a.OpenEntry(name.c_str(), password, 0), 0) << n.name;
    EXPECT_TRUE(a.IsSeekable());
    EXPECT_EQ(ReadAll(&a), n.data) << n.name;
    EXPECT_EQ(a.CloseEntry(), 0);
  }
}

// For each encoding, adds an empty file, one of 1001 bytes and one of 70001 bytes, named after the
// encoding's number so that the names stay unique. The tests reach into the tree by position, so
// its layout must be kept.
std::vector<Node> SampleTree() {
  std::vector<Node> root;
  int seed = 1;
  for (uint32_t e : kEncodings) {
    std::string tag = std::to_string(e);
    root.push_back(FileNode("empty" + tag, e, ""));
    root.push_back(FileNode("odd" + tag, e, Sample(1001, seed++)));
    root.push_back(FileNode("long" + tag, e, Sample(70001, seed++)));
  }
  // The folder has to stay last: tests use `tree.back()`, then `children[0]` for Image and
  // `children[1]` for noise.bin.
  root.push_back(FolderNode("Data", {FolderNode("Image", {FileNode("Title.png", MGLArchiveFile::encodeCrypt32KolmoN,
                                                                   Sample(5000, 40)),
                                                          FileNode("raw.bin", 0, Noise(300, 41))}),
                                     FileNode("noise.bin", MGLArchiveFile::encodeKolmoN, Noise(20000, 42))}));
  return root;
}

TEST(MGLArchiveFile, HeaderAndClassNames) {
  Bytes b = WriteArchive({FileNode("a", 0, "x")}, nullptr);
  ASSERT_GE(b.size(), 64u);
  EXPECT_EQ(0, std::memcmp(b.data(), "Zelto\x1A\0\0", 8));
  EXPECT_EQ(zslLoad32(b.data() + 8), 0x02000400u);
  EXPECT_EQ(zslLoad32(b.data() + 12), 0u);
  // The 18 characters fill the start of the array and the other 30 bytes are zero, so the
  // comparison checks the padding of the header as well.
  char description[48] = "Kolmo archive file";
  EXPECT_EQ(0, std::memcmp(b.data() + 16, description, 48));
  MGLArchiveFile a;
  EXPECT_STREQ(a.GetClassName(), "Kolmo::MGLArchiveFile");
  EXPECT_TRUE(a.IsKindOf(&MSystem::SChunkFile::m_RuntimeClass));
  EXPECT_TRUE(a.IsKindOf(&MSystem::SFileDomainInterface::m_RuntimeClass));
}

TEST(MGLArchiveFile, RoundTripOfEveryEncodingByWalkAndPath) {
  std::vector<Node> tree = SampleTree();
  // One password goes to all entries, the raw ones included.
  Bytes bytes = WriteArchive(tree, u"secret");
  Reader r(bytes);
  ExpectWalk(r.archive, tree, u"secret");
  // The walk above passed the password with each OpenEntry; opening by path takes it from the
  // archive instead.
  r.archive.SetPassword(u"secret");
  for (const Node& n : tree) {
    if (n.directory) continue;
    EXPECT_EQ(r.ByPath(n.name), n.data) << n.name;
  }
  EXPECT_EQ(r.ByPath("Data\\Image\\Title.png"), tree.back().children[0].children[0].data);
  EXPECT_EQ(r.ByPath("Data/noise.bin"), tree.back().children[1].data);
}

TEST(MGLArchiveFile, PathFormsReachOneEntry) {
  std::vector<Node> tree = SampleTree();
  Reader r(WriteArchive(tree, nullptr));
  const std::string& title = tree.back().children[0].children[0].data;
  EXPECT_EQ(r.ByPath("Data/Image/Title.png"), title);
  EXPECT_EQ(r.ByPath("data\\image\\title.png"), title);
  EXPECT_EQ(r.ByPath("DATA/IMAGE/TITLE.PNG"), title);
  Dir* d = r.archive.FindDirectory(u"Data/Image/");
  ASSERT_NE(d, nullptr);
  // The same pointer must come back: case, separator and a trailing slash make no difference, and
  // a directory already read is found again instead of being loaded twice.
  EXPECT_EQ(r.archive.FindDirectory(u"data\\image"), d);
  EXPECT_EQ(r.archive.FindDirectory(u""), r.archive.FindDirectory(nullptr));
  EXPECT_EQ(r.archive.FindDirectory(u"data\\nothing"), nullptr);
  EXPECT_TRUE(r.archive.IsExistingFile(u"data/image/title.png"));
  EXPECT_FALSE(r.archive.IsExistingFile(u"data/image/title.jpg"));
  MSystem::FILE_STATUS status = {};
  EXPECT_EQ(r.archive.GetFileStatus(u"missing", status), 1);
  ASSERT_EQ(r.archive.GetFileStatus(u"Data\\Image\\Title.png", status), 0);
  EXPECT_EQ(status.dwFlags, 0x22u);
  EXPECT_EQ(status.nFileSize, title.size());
  // These fields are the eight bytes of kTime carried through the written archive. Since kTime has
  // no milliseconds, that field must read as 0.
  const MSystem::SDateTime& t = status.dateLastWrite;
  EXPECT_EQ(t.year, 2018);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 17);
  EXPECT_EQ(t.dayOfWeek, 3);
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 15);
  EXPECT_EQ(t.second, 30);
  EXPECT_EQ(t.millisecond, 0);
}

TEST(MGLArchiveFile, RawEntryByPathStopsAtItsEnd) {
  // A second entry makes sure that data follows "ten.bin", so a read running past its end would
  // return foreign bytes instead of stopping.
  Reader r(WriteArchive({FileNode("ten.bin", 0, "0123456789"), FileNode("z", 0, "after")}, nullptr));
  SFileInterface* f = r.archive.OpenFile(u"TEN.BIN", 0);
  ASSERT_NE(f, nullptr);
  char buffer[64];
  EXPECT_EQ(f->Read(buffer, sizeof(buffer)), 10u);
  EXPECT_EQ(0, std::memcmp(buffer, "0123456789", 10));
  EXPECT_EQ(f->Read(buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(f->GetLength(), 10u);
  // Seeking past the end stops at 10. From the end, -3 gives 10 - 3 = 7, which leaves three bytes
  // for the next read.
  EXPECT_EQ(f->Seek(100, 0), 10u);
  EXPECT_EQ(f->Seek(-3, 2), 7u);
  EXPECT_EQ(f->Read(buffer, 64), 3u);
  delete f;
}

// Shows when a wrong password is noticed. A preloaded or path-opened entry is checked as a whole,
// so opening fails; a streamed one opens normally and reports the mismatch in CloseEntry, after
// its data was handed out.
TEST(MGLArchiveFile, WrongPasswordFailsByPathAndAtCloseWhenStreamed) {
  std::string data = Sample(3000, 7);
  for (uint32_t e : {MGLArchiveFile::encodeCrypt32, MGLArchiveFile::encodeCrypt32KolmoN}) {
    Reader r(WriteArchive({FileNode("c", e, data)}, u"secret"));
    r.archive.SetPassword(u"wrong");
    EXPECT_EQ(r.archive.OpenFile(u"c", 0), nullptr) << e;
    EXPECT_EQ(r.archive.OpenEntry(u"c", u"wrong", 0), 1) << e;
    ASSERT_EQ(r.archive.OpenEntry(u"c", u"wrong", 1), 0) << e;
    // The result is not compared, as wrong bytes are expected here; reading to the end lets
    // CloseEntry judge the whole entry.
    ReadAll(&r.archive);
    EXPECT_EQ(r.archive.CloseEntry(), 1) << e;
    r.archive.SetPassword(u"secret");
    // The failed attempts must leave the archive usable: the same reader now gets the data with
    // the right password.
    EXPECT_EQ(r.ByPath("c"), data);
  }
}

// The first root entry's record starts after the header (64), the chunk
// head (16) and the count (4).
constexpr size_t kFirstRecord = 84;

TEST(MGLArchiveFile, EntryLongerThanThePreloadLimitIsStreamed) {
  std::string data = Sample(5000, 9);
  Bytes bytes = WriteArchive({FileNode("k", MGLArchiveFile::encodeKolmoN, data)}, nullptr);
  ASSERT_EQ(zslLoad64(bytes.data() + kFirstRecord), data.size());
  // Overwrites the listed length, the first field of the record, with one byte more than 1 GiB
  // (0x40000000). The coded data stays as it was.
  zslStore64(bytes.data() + kFirstRecord, 0x40000001);
  Reader r(bytes);
  // Asks for preloading with 0, yet the entry must come out as streamed: not seekable and without
  // a position.
  ASSERT_EQ(r.archive.OpenEntry(u"k", nullptr, 0), 0);
  EXPECT_FALSE(r.archive.IsSeekable());
  EXPECT_EQ(r.archive.GetPosition(), UINT64_MAX);
  EXPECT_EQ(r.archive.GetLength(), 0x40000001u);
  std::string got(data.size(), '\0');
  // Reads just the 5000 bytes that exist, far short of the listed length.
  ASSERT_EQ(r.archive.Read(got.data(), static_cast<uint32_t>(got.size())), data.size());
  EXPECT_EQ(got, data);
  r.archive.CloseEntry();
}

// Extras the writer makes have at least eight bytes, so four are too few for a cipher entry.
// Opening must fail both ways and by path, and must leave no current entry.
TEST(MGLArchiveFile, CipherEntryWithFourExtraBytesCannotBeOpened) {
  qiv_test::Entry e = qiv_test::File("c", "12345678", MGLArchiveFile::encodeCrypt32);
  e.extra = "abcd";
  Reader r(qiv_test::Archive({e}));
  EXPECT_EQ(r.archive.OpenEntry(u"c", nullptr, 0), 1);
  EXPECT_EQ(r.archive.OpenEntry(u"c", nullptr, 1), 1);
  EXPECT_EQ(r.archive.GetCurrentEntry(), nullptr);
  EXPECT_EQ(r.archive.OpenFile(u"c", 0), nullptr);
}

TEST(MGLArchiveFile, WrittenExtrasHaveEightBytesAndTheRootKeepsItsSize) {
  Dir d;
  auto plain = Record(0, 0), three = Record(0, MGLArchiveFile::encodeKolmoN, 3), ten = Record(0, 0, 10);
  ASSERT_GE(d.AddEntry(u"plain", plain.data(), nullptr), 0);
  ASSERT_GE(d.AddEntry(u"three", three.data(), "xyz"), 0);
  ASSERT_GE(d.AddEntry(u"ten", ten.data(), "0123456789"), 0);
  const uint64_t size = d.GetDataSize();
  // Adds up to 166: the count (4), three times a 36-byte record and a 4-byte name length, extras
  // of 8, 8 and 10, and names with their NUL of 6, 6 and 4. The extras of 0 and 3 bytes are
  // counted as 8 from the start, so the directory need not grow later.
  EXPECT_EQ(size, 4u + 3 * 40 + 8 + 8 + 10 + 6 + 6 + 4);
  SSmartBuffer out;
  MGLArchiveFile a;
  ASSERT_EQ(a.Open(&out, false, MGLArchiveFile::modeWriter, &d), 0);
  for (const char16_t* name : {u"plain", u"three", u"ten"}) {
    ASSERT_EQ(a.OpenEntry(name, nullptr, 0), 0);
    ASSERT_EQ(a.Write("payload", 7), 7u);
    ASSERT_EQ(a.CloseEntry(), 0);
  }
  ASSERT_EQ(a.CloseArchive(), 0);
  Bytes bytes = BufferBytes(out);
  EXPECT_EQ(0, std::memcmp(bytes.data() + 64, "DirEntry", 8));
  // The chunk's length field still holds the size from before writing, so filling in lengths and
  // checksums did not move the data behind the directory.
  EXPECT_EQ(zslLoad64(bytes.data() + 72), size);
  Reader r(bytes);
  Dir* root = r.archive.FindDirectory(nullptr);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->GetEntryCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_GE(root->GetEntryAt(i)->GetExtraLength(), 8u);
  // Stored as "three": FindEntry ignores ASCII case.
  const MGLArchiveFile::ENTRY* t = root->FindEntry("THREE");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetLength(), 7u);
  // Word 0 is the CRC-32 of "payload"; the caller's bytes were cleared.
  EXPECT_EQ(zslLoad32(t->extra), crc32(0, reinterpret_cast<const Bytef*>("payload"), 7));
  EXPECT_EQ(zslLoad32(t->extra + 4), 0u);
  // This entry is raw, and its ten extra bytes come back as the caller gave them.
  EXPECT_EQ(0, std::memcmp(root->FindEntry("ten")->extra, "0123456789", 10));
  EXPECT_EQ(r.ByPath("three"), "payload");
}

TEST(MGLArchiveFile, NamesSortWithAsciiCaseFoldedAndListsDropTheMark) {
  std::vector<Node> tree = {FileNode("b.txt", 0, "b"), FileNode("\xEF\xBB\xBF" "bom.txt", 0, "m"),
                            FileNode("A.txt", 0, "a"), FolderNode("\xEF\xBB\xBF" "folder", {}),
                            FolderNode("Zeta", {})};
  Reader r(WriteArchive(tree, nullptr));
  Dir* root = r.archive.FindDirectory(u"");
  ASSERT_NE(root, nullptr);
  std::vector<std::string> order;
  for (uint32_t i = 0; i < root->GetEntryCount(); ++i) order.push_back(root->GetEntryAt(i)->name);
  // "Zeta" follows "b.txt" because case is folded, and the names with the mark come last because
  // 0xEF is above the ASCII letters. Behind the equal marks, "bom.txt" precedes "folder".
  EXPECT_EQ(order, (std::vector<std::string>{"A.txt", "b.txt", "Zeta", "\xEF\xBB\xBF" "bom.txt",
                                              "\xEF\xBB\xBF" "folder"}));
  MSystem::SObjectArray<SString> list;
  r.archive.ListFiles(list, u"");
  ASSERT_EQ(list.GetLength(), 3u);
  EXPECT_EQ(*list[2], SString(u"bom.txt"));
  // Reuses the list that held three files; a length of 2 shows that the old items were dropped.
  r.archive.ListDirectories(list, nullptr);
  ASSERT_EQ(list.GetLength(), 2u);
  EXPECT_EQ(*list[0], SString(u"Zeta"));
  EXPECT_EQ(*list[1], SString(u"folder"));
  // The first three letters are equal once folded, so the shorter name comes first.
  EXPECT_EQ(MGLArchiveFile::Directory::CompareNames("abc", "ABCD"), -1);
  EXPECT_EQ(MGLArchiveFile::Directory::CompareNames("[", "a"), -1);  // '[' (0x5B) < 'a', though > 'A'
}

// Returns 1 at the root both before any directory was entered and after coming back from one, so a
// failed LeaveDirectory can serve as the sign that the root is reached.
TEST(MGLArchiveFile, LeaveDirectoryAtTheRootFails) {
  Reader r(WriteArchive({FolderNode("sub", {FileNode("x", 0, "x")})}, nullptr));
  EXPECT_EQ(r.archive.LeaveDirectory(), 1);
  ASSERT_EQ(r.archive.EnterDirectory(u"SUB", nullptr), 0);
  EXPECT_EQ(r.archive.GetCurrentPath(), SString(u"SUB"));
  EXPECT_EQ(r.archive.LeaveDirectory(), 0);
  EXPECT_EQ(r.archive.LeaveDirectory(), 1);
  EXPECT_EQ(r.archive.EnterDirectory(u"missing", nullptr), 1);
}

TEST(MGLArchiveFile, RefFileClosesTheArchivesEntry) {
  std::string data = Sample(4000, 3);
  Reader r(WriteArchive({FileNode("k", MGLArchiveFile::encodeKolmoN, data)}, nullptr));
  // With openEntryReference the returned file reads through the archive's own current entry, so
  // closing one closes the other. Files from a plain OpenFile leave that entry alone.
  SFileInterface* f = r.archive.OpenFile(u"k", MGLArchiveFile::openEntryReference);
  ASSERT_NE(f, nullptr);
  auto* ref = MSystem::zsl_file_cast<MGLArchiveFile::RefFile>(static_cast<MSystem::SFileOpener*>(f));
  ASSERT_NE(ref, nullptr);
  EXPECT_STREQ(f->GetClassName(), "Kolmo::MGLArchiveFile::RefFile");
  EXPECT_EQ(ref->GetResult(), 5);
  EXPECT_EQ(f->GetPosition(), UINT64_MAX);
  EXPECT_EQ(ReadAll(f), data);
  // Closes the archive's entry while `f` itself still exists: the result changes from 5 to 0,
  // later reads give nothing, and the caller still deletes the file.
  ref->DetachFile();
  EXPECT_EQ(ref->GetResult(), 0);
  EXPECT_EQ(r.archive.GetCurrentEntry(), nullptr);
  EXPECT_EQ(f->Read(nullptr, 0), 0u);
  delete f;
}

// An archive made by the writer, then damaged byte by byte.
TEST(MGLArchiveFile, MalformedDirectoriesFailCleanly) {
  const Bytes good = qiv_test::Archive({qiv_test::File("name", "0123456789")});
  // The DirEntry data starts at 80: count, record (36), extra length at
  // 116, name length at 120, name at 124.
  struct Case {
    const char* what;
    // Offset in the whole archive, not in the DirEntry data.
    size_t at;
    uint64_t value;
    // Number of bytes to overwrite, from 1 to 4 in the cases below.
    int width;
  } cases[] = {
      {"first chunk not DirEntry", 64, 'X', 1},
      {"extra runs past the data", 116, 0xFFFFFFF0u, 4},
      {"name runs past the data", 120, 0x7FFFFFFFu, 4},
      {"empty name", 120, 0, 4},
      {"name without its NUL", 124 + 4, 'x', 1},
      {"count past the entries", 80, 2, 4},
  };
  for (const Case& c : cases) {
    // Starts from the intact archive so that a case holds one kind of damage.
    Bytes b = good;
    // Stores the value low byte first: 0xFFFFFFF0 with width 4 becomes F0 FF FF FF.
    for (int i = 0; i < c.width; ++i) b[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    MGLArchiveFile a;
    EXPECT_EQ(a.Open(NewBuffer(b), true, 0, nullptr), 1) << c.what;
  }
  Bytes bad = good;
  bad[0] = 'X';
  MGLArchiveFile a;
  EXPECT_EQ(a.Open(NewBuffer(bad), true, 0, nullptr), 1);
  // Keeps the 64-byte header and 6 of the 16 bytes of the chunk head, so the file ends inside that
  // head. The same object is opened again after a failure.
  EXPECT_EQ(a.Open(NewBuffer(Bytes(good.begin(), good.begin() + 70)), true, 0, nullptr), 1);
}

TEST(MGLArchiveFile, UntrustedLengthsAreBoundByTheFile) {
  // The DirEntry head claims 2^63 bytes: it is cut at the file's end.
  Bytes b = qiv_test::Archive({qiv_test::File("name", "0123456789")});
  zslStore64(b.data() + 72, 1ull << 63);
  {
    Reader r(b);
    EXPECT_EQ(r.ByPath("name"), "0123456789");
  }
  // A raw entry listed longer than its chunk reads only the chunk.
  qiv_test::Entry e = qiv_test::File("a", "short");
  // The entry claims 1000 bytes but its chunk holds 5. Without the bound, the read would run on
  // into "next chunk".
  e.plainLength = 1000;
  Reader r(qiv_test::Archive({e, qiv_test::File("b", "next chunk")}));
  EXPECT_EQ(r.ByPath("a"), "short");
  // A coded entry whose listed length passes its data fails whole.
  Bytes k = WriteArchive({FileNode("k", MGLArchiveFile::encodeCrypt32, Sample(100, 5))}, nullptr);
  // Here a partial result is not accepted as it is for raw data: 100 bytes cannot fill the listed
  // 5000, so both ways of opening fail.
  zslStore64(k.data() + kFirstRecord, 5000);
  Reader rk(k);
  EXPECT_EQ(rk.ByPath("k"), "<null>");
  EXPECT_EQ(rk.archive.OpenEntry(u"k", nullptr, 0), 1);
}

TEST(MGLArchiveFile, OpeningByPathLeavesAStreamedEntryIntact) {
  std::string streamed = Sample(90000, 11), other = Sample(30000, 12);
  Reader r(WriteArchive({FileNode("s", MGLArchiveFile::encodeCrypt32KolmoN, streamed),
                         FileNode("o", MGLArchiveFile::encodeKolmoN, other)},
                        nullptr));
  ASSERT_EQ(r.archive.OpenEntry(u"s", nullptr, 1), 0);
  std::string got(40000, '\0');
  ASSERT_EQ(r.archive.Read(got.data(), 40000), 40000u);
  // Reads another entry from the same underlying file between two reads of the streamed one. The
  // stream must pick up at its own place, with its decoder state untouched, and deliver the other
  // 50000 bytes.
  EXPECT_EQ(r.ByPath("o"), other);
  got += ReadAll(&r.archive, 4096);
  EXPECT_EQ(got, streamed);
  EXPECT_EQ(r.archive.CloseEntry(), 0);
}

// A buffer that takes no byte once armed (or past a limit), as a full disk.
class FailingBuffer : public SSmartBuffer {
 public:
  // `limit` is a position, not a total, so earlier bytes can still be rewritten once the end is
  // reached. At position 1990 with a limit of 2000, a write of 100 bytes stores 10 and returns 10.
  uint32_t Write(const void* data, uint32_t bytes) override {
    if (armed) return 0;
    uint64_t at = GetPosition();
    if (at >= limit) return 0;
    return SSmartBuffer::Write(data, static_cast<uint32_t>(std::min<uint64_t>(bytes, limit - at)));
  }
  // Checked before the limit, so once set it refuses rewrites of earlier bytes too.
  bool armed = false;
  uint64_t limit = UINT64_MAX;
};

TEST(MGLArchiveFile, WriteFailuresReachCloseEntryLeaveAndClose) {
  for (uint32_t e : {MGLArchiveFile::encodeCrypt32, MGLArchiveFile::encodeKolmoN, MGLArchiveFile::encodeCrypt32KolmoN}) {
    FailingBuffer out;
    // Leaves room for the header and the directory but not for the 50000 bytes of noise, which no
    // coder here can shrink to fit.
    out.limit = 2000;
    Dir d;
    Describe(d, {FileNode("n", e, "")});
    MGLArchiveFile a;
    ASSERT_EQ(a.Open(&out, false, MGLArchiveFile::modeWriter, &d), 0);
    ASSERT_EQ(a.OpenEntry(u"n", u"pw", 0), 0);
    std::string data = Noise(50000, e);
    // The return value is ignored because buffered bytes may reach the file later; CloseEntry is
    // the call that must report the loss.
    a.Write(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(a.CloseEntry(), 1) << e;
    EXPECT_EQ(a.CloseArchive(), 0) << e;  // the directory still fits
  }
  // The checksum after the coded data does not fit.
  {
    FailingBuffer out;
    Dir d;
    Describe(d, {FileNode("n", MGLArchiveFile::encodeKolmoN, "")});
    MGLArchiveFile a;
    ASSERT_EQ(a.Open(&out, false, MGLArchiveFile::modeWriter, &d), 0);
    ASSERT_EQ(a.OpenEntry(u"n", nullptr, 0), 0);
    // Set after OpenEntry, so what is in place can still be rewritten but nothing can be added
    // behind it. Even an entry without data then fails to close.
    out.limit = out.GetPosition();
    EXPECT_EQ(a.CloseEntry(), 1);
  }
  // Rewriting a directory fails.
  FailingBuffer out;
  Dir d, sub;
  Describe(d, {FolderNode("sub", {})});
  Describe(sub, {FileNode("x", 0, "")});
  MGLArchiveFile a;
  ASSERT_EQ(a.Open(&out, false, MGLArchiveFile::modeWriter, &d), 0);
  ASSERT_EQ(a.EnterDirectory(u"sub", &sub), 0);
  ASSERT_EQ(a.OpenEntry(u"x", nullptr, 0), 0);
  ASSERT_EQ(a.Write("abc", 3), 3u);
  // Armed after the payload is stored, so the failure comes from rewriting the directory of "sub".
  // CloseArchive then fails as well, since it has the root to rewrite.
  out.armed = true;
  EXPECT_EQ(a.LeaveDirectory(), 1);
  EXPECT_EQ(a.CloseArchive(), 1);
}

TEST(MGLArchiveFile, WritingNeedsTheBuildingBitAndADirectory) {
  SSmartBuffer out;
  MGLArchiveFile a;
  // Writing needs the list of entries from the start, so a null directory is refused even with the
  // right mode.
  EXPECT_EQ(a.Open(&out, false, MGLArchiveFile::modeWriter, nullptr), 1);
  Dir d;
  Describe(d, {FileNode("x", 0, "")});
  EXPECT_EQ(a.Open(&out, false, 0x01, &d), 1);
  Reader r(WriteArchive({FileNode("x", 0, "abc")}, nullptr));
  ASSERT_EQ(r.archive.OpenEntry(u"x", nullptr, 0), 0);
  // Refused on an archive opened for reading, and without harm to the open entry, which still
  // reads in full.
  EXPECT_EQ(r.archive.Write("zz", 2), 0u);
  EXPECT_EQ(ReadAll(&r.archive), "abc");
  Dir other;
  EXPECT_EQ(r.archive.EnterDirectory(u"x", &other), 1);
}

// --- cross-reading with KolmoArchive ---

KolmoArchive::FILE_INFO Info(const std::string& name, uint32_t encoding, uint32_t attributes = 0) {
  KolmoArchive::FILE_INFO e;
  e.SetName(name.c_str());
  e.encoding = encoding;
  e.attributes = attributes;
  return e;
}

TEST(MGLArchiveFile, ReadsKolmoArchiveWrittenArchives) {
  // The order matters: the checks below expect the first four to be readable and the last two to
  // be refused.
  const uint32_t encodings[] = {KolmoArchive::encodeRaw, KolmoArchive::encodeCrypt32, KolmoArchive::encodeKolmo,
                                KolmoArchive::encodeCrypt32KolmoN, KolmoArchive::encodeBlockShuffle,
                                KolmoArchive::encodeShuffleKolmo};
  std::vector<std::string> data;
  KolmoArchive::EDirectory root, sub, deep;
  root.AddEntry(Info("Sub", 0, KolmoArchive::attrDirectory));
  sub.AddEntry(Info("Deep", 0, KolmoArchive::attrDirectory));
  for (size_t i = 0; i < 6; ++i) {
    // Even indices get 3001 bytes and odd ones 23001. The same data goes into the root and into
    // Sub\Deep, so one table serves both checks.
    data.push_back(Sample(3001 + 20000 * (i % 2), static_cast<uint32_t>(i)));
    std::string name = "e" + std::to_string(i);
    root.AddEntry(Info(name, encodings[i]));
    deep.AddEntry(Info(name, encodings[i]));
  }
  EMemoryFile out;
  out.Create(0);
  {
    KolmoArchive k;
    ASSERT_EQ(k.Open(&out, &root), ZSL_SUCCESS);
    // Writes entry `i` into the directory the archive stands in at the time of the call, which is
    // why it can be used at both levels.
    auto put = [&](size_t i) {
      std::string name = "e" + std::to_string(i);
      ASSERT_EQ(k.OpenEntry(name.c_str(), "pass", 0), ZSL_SUCCESS);
      ASSERT_EQ(k.Write(data[i].data(), static_cast<uint32_t>(data[i].size())), data[i].size());
      ASSERT_EQ(k.CloseEntry(), ZSL_SUCCESS);
    };
    ASSERT_EQ(k.EnterDirectory("Sub", &sub), ZSL_SUCCESS);
    ASSERT_EQ(k.EnterDirectory("Deep", &deep), ZSL_SUCCESS);
    // The inner entries are written before those of the root, so the data in the file does not
    // follow the order of the directories.
    for (size_t i = 0; i < 6; ++i) put(i);
    ASSERT_EQ(k.LeaveDirectory(), ZSL_SUCCESS);
    ASSERT_EQ(k.LeaveDirectory(), ZSL_SUCCESS);
    for (size_t i = 0; i < 6; ++i) put(i);
    ASSERT_EQ(k.Close(), ZSL_SUCCESS);
  }
  Bytes bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength());
  Reader r(bytes);
  r.archive.SetPassword(u"pass");
  for (size_t i = 0; i < 6; ++i) {
    std::string name = "e" + std::to_string(i);
    bool supported = i < 4;
    for (const std::string& path : {name, "sub/deep/" + name}) {
      EXPECT_EQ(r.ByPath(path), supported ? data[i] : "<null>") << path;
    }
  }
  // The walk: the root's entries, then those of Sub\Deep.
  while (r.archive.LeaveDirectory() == 0) {
  }
  for (int depth = 0; depth < 2; ++depth) {
    if (depth) {
      ASSERT_EQ(r.archive.EnterDirectory(u"sub", nullptr), 0);
      ASSERT_EQ(r.archive.EnterDirectory(u"DEEP", nullptr), 0);
    }
    for (size_t i = 0; i < 6; ++i) {
      std::u16string wide = Wide("e" + std::to_string(i));
      for (int streaming : {0, 1}) {
        int32_t opened = r.archive.OpenEntry(wide.c_str(), u"pass", streaming);
        EXPECT_EQ(opened, i < 4 ? 0 : 1) << i;
        // Nothing was opened for the two unsupported encodings, so there is nothing to read or
        // close.
        if (opened) continue;
        EXPECT_EQ(ReadAll(&r.archive, 777), data[i]) << i;
        EXPECT_EQ(r.archive.CloseEntry(), 0) << i;
      }
    }
  }
}

TEST(MGLArchiveFile, KolmoArchiveReadsOurArchives) {
  std::vector<Node> tree = SampleTree();
  Bytes bytes = WriteArchive(tree, u"secret");
  EMemoryFile file;
  // `bytes` stays in scope for the whole test, so the attached memory outlives its use by the
  // archive.
  file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  KolmoArchive k;
  ASSERT_EQ(k.Open(&file, nullptr), ZSL_SUCCESS);
  // Changes directory on each call, so the order of the checks does not matter; an empty folder
  // name stands for the root. Each node is read both preloaded and streamed.
  auto check = [&k](const std::string& folder, const Node& n) {
    ASSERT_EQ(k.ChangeDirectory(folder.c_str()), ZSL_SUCCESS);
    for (int streaming : {0, 1}) {
      ASSERT_EQ(k.OpenEntry(n.name.c_str(), "secret", streaming), ZSL_SUCCESS) << n.name;
      std::string all, part(1000, '\0');
      while (uint32_t got = k.Read(part.data(), 1000)) all.append(part.data(), got);
      EXPECT_EQ(all, n.data) << n.name;
      EXPECT_EQ(k.CloseEntry(), ZSL_SUCCESS) << n.name << " " << streaming;
    }
  };
  for (const Node& n : tree)
    if (!n.directory) check("", n);
  const Node& data = tree.back();
  check("Data", data.children[1]);
  for (const Node& n : data.children[0].children) check("Data\\Image", n);
}

// Checks that files opened by path are independent of each other and of the archive's own entry.
// Four threads open paths while a fifth alone uses OpenEntry, Read and CloseEntry, which work on
// the archive's single current entry.
TEST(MGLArchiveFile, FourPathReadersBesideAStreamingWalker) {
  std::vector<Node> files;
  for (int i = 0; i < 8; ++i)
    files.push_back(FileNode("f" + std::to_string(i), kEncodings[i % 4], Sample(6000 + 1000 * i, 100 + i)));
  // The same eight files stand at the root and in "dir", so a path to either can be compared with
  // `files[i]`.
  std::vector<Node> tree = files;
  tree.push_back(FolderNode("dir", files));
  tree.push_back(FileNode("stream", MGLArchiveFile::encodeCrypt32KolmoN, Sample(200000, 99)));
  Reader r(WriteArchive(tree, u"pw"));
  r.archive.SetPassword(u"pw");
  // Files opened by path reference the archive; the references link under
  // the process-wide section, which the system layer's start-up makes.
  MSystem::SCriticalSection global;
  // The local section is installed just when none exists, and the old pointer is put back after
  // the threads end, because `global` is gone once the test returns.
  MSystem::SCriticalSection* saved = MSystem::g_csmutexGlobal;
  if (!saved) MSystem::g_csmutexGlobal = &global;
  // Directories are read once before the threads start.
  ASSERT_NE(r.archive.FindDirectory(u"dir"), nullptr);
  // FindDirectory left the archive standing in "dir". Without this step the walker would look for
  // "stream" there, where no such entry exists.
  ASSERT_EQ(r.archive.LeaveDirectory(), 0);
  // The threads add to this count, and the test judges it once after joining them.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < files.size(); ++i) {
          // Even threads start at the root and odd ones in "dir", and both alternate from file to
          // file. Neighbouring threads thus ask for the same name in different directories.
          std::string path = ((i + t) % 2 ? "dir/" : "") + files[i].name;
          std::u16string wide = Wide(path);
          SFileInterface* f = r.archive.OpenFile(wide.c_str(), 0);
          if (!f || ReadAll(f, 333) != files[i].data) ++failures;
          delete f;
        }
    });
  threads.emplace_back([&] {
    for (int round = 0; round < 2; ++round) {
      if (r.archive.OpenEntry(u"stream", u"pw", 1)) {
        ++failures;
        // Ends the walker thread, not the test; the failure is already counted.
        return;
      }
      std::string all, part(1111, '\0');
      for (;;) {
        uint32_t n = r.archive.Read(part.data(), 1111);
        if (!n) break;
        all.append(part.data(), n);
      }
      if (all != tree.back().data || r.archive.CloseEntry() != 0) ++failures;
    }
  });
  // The threads hold references to locals of the test and use the global section, so they must all
  // end before the pointer is restored.
  for (auto& t : threads) t.join();
  MSystem::g_csmutexGlobal = saved;
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
