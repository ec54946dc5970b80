/*
 * Checks the archive class from both sides: some tests parse bytes laid out by a separate builder,
 * others write an archive and then inspect its bytes or read it back. Open with a null listing
 * reads, while Open with a listing writes, and when writing, each folder needs its own listing at
 * EnterDirectory. The file is a 64-byte header followed by records with a 16-byte head, and entry
 * offsets count from the end of that header. The archive holds one current directory and at most
 * one open entry, so the order of calls within a test matters. Further tests feed in damaged
 * directories and reach the archive through another file object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pe_image_builder.h"
#include "qiv_builder.h"
#include "support/temp_dir.h"
#include "support/utf8.h"
#include "zsl/e_memory_file.h"
#include "zsl/e_raw_file.h"
#include "zsl/exe_image_file_object.h"
#include "zsl/kolmo_archive.h"
#include "zsl/zsl_bytes.h"


namespace kolmo_archive_test {
using qiv_test::Bytes;
using qiv_test::File;
using qiv_test::Folder;

std::string Pattern(size_t n, int seed) {
  // Byte i is (i * 31 + seed) modulo 256, so seed 1 gives 1, 32, 63 and so on. As 31 is odd, the
  // sequence repeats only after 256 bytes, and a read that is shifted by a few bytes shows up as a
  // difference.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + seed);
  return s;
}

// An archive read from bytes in memory.
struct Reader {
  // Attach runs in the body, when the bytes have already been moved into the member, so the file
  // points at the member's memory and not at the parameter's.
  explicit Reader(Bytes b) : bytes(std::move(b)) { file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size())); }
  ZSLResult Open() { return archive.Open(&file, nullptr); }
  std::string ReadEntry(const char* name, uint32_t block = 4096) {
    // A nonzero result is a failure. The marker text then makes the caller's comparison fail with
    // a readable message.
    if (archive.OpenEntry(name, nullptr, 1)) return "<not opened>";
    std::string out(block, '\0');
    std::string all;
    while (uint32_t n = archive.Read(out.data(), block)) all.append(out.data(), n);
    EXPECT_EQ(archive.CloseEntry(), ZSL_SUCCESS);
    return all;
  }
  // Lists the current directory in its stored order. A null directory, as after a failed Open,
  // gives an empty list.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    const KolmoArchive::EDirectory* d = archive.GetCurrentDirectory();
    for (uint32_t i = 0; d && i < d->GetCount(); ++i) names.push_back(d->GetEntryAt(i)->GetName());
    return names;
  }
  // Destruction runs in reverse order: the archive goes first, then the file, then the memory that
  // the file is attached to.
  Bytes bytes;
  EMemoryFile file;
  KolmoArchive archive;
};

KolmoArchive::FILE_INFO Info(const char* name, uint32_t attributes = 0, uint32_t encoding = 0) {
  KolmoArchive::FILE_INFO e;
  e.SetName(name);
  e.attributes = attributes;
  e.encoding = encoding;
  // Low byte first, 0x07E3 is 2019. The payload test joins the same two bytes of an entry in this
  // way.
  e.time[6] = 0xE3;
  e.time[7] = 0x07;
  return e;
}

// The payload shape: two raw entries with UTF-8 names, the first at 0x7A.
const std::string kPatch = Pattern(100, 1), kScript = Pattern(777, 2);
// The first offset follows from the names. Each entry takes 40 fixed bytes and an 11-byte name
// with its NUL, so the directory data is 4 + 2 * 51 = 106 bytes, and with the 16-byte head the
// next record starts at 122 = 0x7A.
Bytes PayloadShaped() { return qiv_test::Archive({File("patch1.qiv", kPatch), File("script.qiv", kScript)}); }


TEST(KolmoArchive, PayloadShapedArchiveListsAndReadsByteExactly) {
  Reader r(PayloadShaped());
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  KolmoArchive::EDirectory list;
  ASSERT_EQ(r.archive.GetFileList(&list), ZSL_SUCCESS);
  ASSERT_EQ(list.GetCount(), 2u);
  const KolmoArchive::FILE_INFO* first = list.GetEntryAt(0);
  EXPECT_STREQ(first->GetName(), "patch1.qiv");
  EXPECT_EQ(first->nameLength, 11u);
  EXPECT_EQ(first->length, 100u);
  EXPECT_EQ(first->offset, 0x7Au);
  EXPECT_EQ(first->attributes, 0x01000000u);
  EXPECT_EQ(first->encoding, 0u);
  EXPECT_EQ(first->time[6] | first->time[7] << 8, 2018);
  // The second record follows the first without padding: 122 + 16 + 100 = 238.
  EXPECT_EQ(list.GetEntryAt(1)->offset, 0x7Au + 16 + 100);
  EXPECT_EQ(memcmp(&r.bytes[64 + 0x7A], "filedata", 8), 0);  // the head at file offset 186

  // Case-insensitive lookup; 100 bytes read in blocks of 64: 64, 36, 0.
  ASSERT_EQ(r.archive.OpenEntry("PATCH1.QIV", nullptr, 1), ZSL_SUCCESS);
  EXPECT_EQ(r.archive.GetLength(), 100u);
  char b[64];
  std::string got;
  std::vector<uint32_t> counts;
  for (int i = 0; i < 3; ++i) {
    counts.push_back(r.archive.Read(b, 64));
    got.append(b, counts.back());
  }
  EXPECT_EQ(counts, (std::vector<uint32_t>{64, 36, 0}));
  EXPECT_EQ(got, kPatch);
  EXPECT_EQ(r.archive.CloseEntry(), ZSL_SUCCESS);
  // A block larger than the entry: one read returns all 777 bytes and the next returns 0.
  EXPECT_EQ(r.ReadEntry("Script.Qiv", 1000), kScript);
  EXPECT_EQ(r.ReadEntry("patch1.qiv", 7), kPatch);  // again, after the other
}

TEST(KolmoArchive, WritesTheRecordLayoutOfAOneFileArchive) {
  KolmoArchive::EDirectory listing;
  // Info sets neither length nor offset, so the 5 and the 66 found in the bytes below were filled
  // in by the archive.
  listing.AddEntry(Info("a.txt"));
  EMemoryFile out;
  out.Create(0);
  KolmoArchive a;
  ASSERT_EQ(a.Open(&out, &listing), ZSL_SUCCESS);
  ASSERT_EQ(a.OpenEntry("a.txt", nullptr, 0), ZSL_SUCCESS);
  EXPECT_EQ(a.Write("hello", 5), 5u);
  EXPECT_EQ(a.CloseEntry(), ZSL_SUCCESS);
  a.Close();

  // Fetched after Close, so that the header and the directory are looked at in their final state.
  const uint8_t* f = out.GetBuffer();
  // Entry count, fixed fields up to and including the extra length, name length, then "a.txt" with
  // its NUL: 50 bytes. The whole file is 64 + 16 + 50 + 16 + 5 = 151 bytes, and the header's
  // length field holds 151 - 64 = 87.
  const uint32_t dirData = 4 + 36 + 4 + 6;
  ASSERT_EQ(out.GetLength(), 64 + 16 + dirData + 16 + 5);
  EXPECT_EQ(zslLoad32(f + 8), 0x02000400u);
  EXPECT_EQ(zslLoad64(f + 56), out.GetLength() - 64u);
  EXPECT_EQ(memcmp(f + 64, "DirEntry", 8), 0);
  EXPECT_EQ(zslLoad64(f + 72), dirData);
  const uint8_t* e = f + 80;
  EXPECT_EQ(zslLoad32(e), 1u);                     // count
  EXPECT_EQ(zslLoad64(e + 4), 5u);                 // length
  EXPECT_EQ(zslLoad32(e + 12), 0x01000000u);       // attributes with the UTF-8 flag
  EXPECT_EQ(zslLoad32(e + 16), 0u);                // encoding
  EXPECT_EQ(zslLoad64(e + 20), 16u + dirData);     // offset
  EXPECT_EQ(zslLoad32(e + 36), 0u);                // extra length
  EXPECT_EQ(zslLoad32(e + 40), 6u);                // name length with the NUL
  EXPECT_EQ(memcmp(e + 44, "a.txt", 6), 0);
  EXPECT_EQ(memcmp(f + 80 + dirData, "filedata", 8), 0);
  EXPECT_EQ(zslLoad64(f + 88 + dirData), 5u);
  EXPECT_EQ(memcmp(f + 96 + dirData, "hello", 5), 0);
}


// root: a.txt, Big.bin, sub\ (b.txt, deeper\ (c.txt), empty\), 日本語.txt
Bytes WriteNested(const std::string& big) {
  KolmoArchive::EDirectory root, sub, deeper, empty;
  for (const char* n : {"a.txt", "Big.bin", "日本語.txt"}) root.AddEntry(Info(n));
  // Added after the Japanese name but read back before it, since a listing sorts its entries.
  root.AddEntry(Info("sub", KolmoArchive::attrDirectory));
  sub.AddEntry(Info("b.txt"));
  sub.AddEntry(Info("deeper", KolmoArchive::attrDirectory));
  sub.AddEntry(Info("empty", KolmoArchive::attrDirectory));
  deeper.AddEntry(Info("c.txt"));

  EMemoryFile out;
  out.Create(0);
  KolmoArchive a;
  // A fatal assertion in here leaves the lambda only; the rest of WriteNested still runs. Data
  // goes in by pieces of up to 1000 bytes, so the 300000 bytes of the big file take 300 writes
  // that must join into one record.
  auto put = [&a](const char* name, const std::string& data) {
    ASSERT_EQ(a.OpenEntry(name, nullptr, 0), ZSL_SUCCESS) << name;
    for (size_t at = 0; at < data.size(); at += 1000) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(1000, data.size() - at));
      ASSERT_EQ(a.Write(data.data() + at, n), n);
    }
    ASSERT_EQ(a.CloseEntry(), ZSL_SUCCESS);
  };
  EXPECT_EQ(a.Open(&out, &root), ZSL_SUCCESS);
  put("a.txt", "alpha");
  // The entry is found without regard to case, and the second argument supplies the listing of the
  // folder being entered. Files of that folder have to be written before the matching
  // LeaveDirectory.
  EXPECT_EQ(a.EnterDirectory("SUB", &sub), ZSL_SUCCESS);
  put("b.txt", "beta");
  EXPECT_EQ(a.EnterDirectory("deeper", &deeper), ZSL_SUCCESS);
  put("c.txt", "gamma");
  EXPECT_EQ(a.LeaveDirectory(), ZSL_SUCCESS);
  // A folder without files is entered all the same, because this call is where its listing is
  // handed over; the reading test enters it later.
  EXPECT_EQ(a.EnterDirectory("empty", &empty), ZSL_SUCCESS);
  EXPECT_EQ(a.LeaveDirectory(), ZSL_SUCCESS);
  EXPECT_EQ(a.LeaveDirectory(), ZSL_SUCCESS);
  // Names outside the listing, and entries of the wrong kind, write nothing.
  uint32_t before = out.GetLength();
  EXPECT_EQ(a.OpenEntry("unlisted.txt", nullptr, 0), ZSL_FAILURE);
  EXPECT_EQ(a.OpenEntry("sub", nullptr, 0), ZSL_FAILURE);
  EXPECT_EQ(a.EnterDirectory("a.txt", nullptr), ZSL_FAILURE);
  EXPECT_EQ(out.GetLength(), before);
  // Written after the whole "sub" tree although it sorts before it: records may come in another
  // order than the listing, as entries are found by their offset.
  put("big.bin", big);
  put("日本語.txt", "nihongo");
  a.Close();
  // Copies the bytes, since the memory file ends with this function.
  return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}


TEST(KolmoArchive, NestedFoldersWrittenHereReadBack) {
  std::string big = Pattern(300000, 5);
  Reader r(WriteNested(big));
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  EXPECT_EQ(r.Names(), (std::vector<std::string>{"a.txt", "Big.bin", "sub", "日本語.txt"}));
  const KolmoArchive::FILE_INFO* bigInfo = r.archive.GetCurrentDirectory()->FindEntry("big.BIN");
  ASSERT_TRUE(bigInfo);
  EXPECT_EQ(bigInfo->length, big.size());
  EXPECT_EQ(r.ReadEntry("a.txt"), "alpha");
  // 300000 bytes in blocks of 65536 make four full reads and a last one of 37856.
  EXPECT_EQ(r.ReadEntry("BIG.bin", 65536), big);
  EXPECT_EQ(r.ReadEntry("日本語.txt"), "nihongo");
  // The name is stored as UTF-8.
  std::string bytes(r.bytes.begin(), r.bytes.end());
  EXPECT_NE(bytes.find(U8(u8"日本語.txt")), std::string::npos);

  EXPECT_EQ(r.archive.OpenEntry("sub", nullptr, 1), ZSL_FAILURE);  // a directory
  EXPECT_EQ(r.archive.EnterDirectory("a.txt", nullptr), ZSL_FAILURE);  // a file
  EXPECT_EQ(r.archive.EnterDirectory("missing", nullptr), ZSL_FAILURE);
  ASSERT_EQ(r.archive.EnterDirectory("Sub", nullptr), ZSL_SUCCESS);
  EXPECT_EQ(r.Names(), (std::vector<std::string>{"b.txt", "deeper", "empty"}));
  EXPECT_EQ(r.ReadEntry("b.txt"), "beta");
  ASSERT_EQ(r.archive.EnterDirectory("empty", nullptr), ZSL_SUCCESS);
  EXPECT_TRUE(r.Names().empty());
  // The current directory is "sub\empty" here, so this works only because the path is taken from
  // the root.
  ASSERT_EQ(r.archive.ChangeDirectory("sub\\deeper"), ZSL_SUCCESS);
  EXPECT_EQ(r.ReadEntry("c.txt"), "gamma");
  ASSERT_EQ(r.archive.LeaveDirectory(), ZSL_SUCCESS);
  ASSERT_EQ(r.archive.LeaveDirectory(), ZSL_SUCCESS);
  EXPECT_EQ(r.archive.LeaveDirectory(), ZSL_SUCCESS);  // the root is never left
  EXPECT_EQ(r.Names().size(), 4u);
  EXPECT_EQ(r.ReadEntry("a.txt"), "alpha");

  // Opens folder and file in one step. There is no CloseEntry before the next OpenFileByPath
  // calls, so opening by path must cope with an entry that is still open.
  ASSERT_EQ(r.archive.OpenFileByPath("sub\\deeper\\C.TXT"), ZSL_SUCCESS);
  char b[16];
  EXPECT_EQ(r.archive.Read(b, 16), 5u);
  EXPECT_EQ(std::string(b, 5), "gamma");
  EXPECT_EQ(r.archive.OpenFileByPath("sub\\nowhere\\c.txt"), ZSL_FAILURE);
  EXPECT_EQ(r.archive.OpenFileByPath("a.txt"), ZSL_SUCCESS);  // back at the root
  EXPECT_EQ(r.archive.Read(b, 16), 5u);
}

TEST(KolmoArchive, ChangeDirectoryLeavesAndEntersOnlyWhatDiffers) {
  // a\ (b\ (x), c\ (y)), d\ ()
  Reader r(qiv_test::Archive({Folder("a", {Folder("b", {File("x", "x")}), Folder("c", {File("y", "y")})}),
                              Folder("d", {})}));
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  // Kept to show at the end that returning to the root gives the same object and not one that was
  // read again.
  const KolmoArchive::EDirectory* root = r.archive.GetCurrentDirectory();
  // A directory that is read again takes its name from its parent's entry;
  // one that is kept shows the marker written into it.
  auto mark = [&r]() {
    // Each round starts from "a\b" with both levels renamed, whatever the previous case left
    // behind. The stored names are lower case, so an upper-case name proves that the object was
    // kept.
    ASSERT_EQ(r.archive.ChangeDirectory("a\\b"), ZSL_SUCCESS);
    auto* b = const_cast<KolmoArchive::EDirectory*>(r.archive.GetCurrentDirectory());
    b->m_strName = "B";
    b->m_pParent->m_strName = "A";
  };
  struct Case {
    const char* path;
    const char* name;     // the current directory's name afterwards
    const char* parent;   // its parent's name ("" for the root)
  };
  // From "a\b", the path "a" drops one level, "a\c" keeps "a" and reads "c" anew, and "d" drops
  // both. Case, doubled separators, and a leading or trailing separator make no difference to what
  // counts as the same path.
  const Case cases[] = {
      {"a\\b", "B", "A"},   {"A\\B\\", "B", "A"}, {"a\\\\b", "B", "A"}, {"\\a\\b", "B", "A"},
      {"a", "A", ""},       {"a\\c", "c", "A"},     {"d", "d", ""},
  };
  for (const Case& c : cases) {
    mark();
    ASSERT_EQ(r.archive.ChangeDirectory(c.path), ZSL_SUCCESS) << c.path;
    const KolmoArchive::EDirectory* now = r.archive.GetCurrentDirectory();
    EXPECT_STREQ(now->m_strName.GetString(), c.name) << c.path;
    // Each case ends below the root, so the parent pointer is not null here.
    EXPECT_STREQ(now->m_pParent->m_strName.GetString(), c.parent) << c.path;
  }
  ASSERT_EQ(r.archive.ChangeDirectory("a\\c"), ZSL_SUCCESS);
  EXPECT_EQ(r.ReadEntry("y"), "y");
  ASSERT_EQ(r.archive.ChangeDirectory(""), ZSL_SUCCESS);
  EXPECT_EQ(r.archive.GetCurrentDirectory(), root);
  ASSERT_EQ(r.archive.ChangeDirectory("d"), ZSL_SUCCESS);
  EXPECT_EQ(r.archive.ChangeDirectory("a\\missing"), ZSL_FAILURE);
  // The lower-case name shows that "a" was read again after "d" had dropped it.
  EXPECT_EQ(r.archive.GetCurrentDirectory()->m_strName, "a");  // as far as it got
}

TEST(KolmoArchive, UnknownAndBrokenEncodedEntriesCannotBeOpened) {
  // kolmo.bin's record is no more than a checksum: it cannot yield 4 bytes;
  // short.bin's record cannot even hold the checksum.
  Reader r(qiv_test::Archive({File("odd.bin", "xxxx", 0x12345678), File("kolmo.bin", "yyyy", 0x80000010),
                              File("short.bin", "zz", 0x40000000), File("raw.bin", "raw")}));
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  EXPECT_EQ(r.archive.OpenEntry("odd.bin", nullptr, 1), ZSL_FAILURE);
  // A failed open must not leave a half-open entry behind, or the later entries could not be
  // relied on.
  EXPECT_EQ(r.archive.GetOpenEntry(), nullptr);
  EXPECT_EQ(r.archive.OpenEntry("kolmo.bin", nullptr, 0), ZSL_FAILURE);
  EXPECT_EQ(r.archive.GetOpenEntry(), nullptr);
  EXPECT_EQ(r.archive.OpenEntry("short.bin", nullptr, 1), ZSL_FAILURE);
  EXPECT_EQ(r.archive.OpenEntry("short.bin", nullptr, 0), ZSL_FAILURE);
  EXPECT_EQ(r.ReadEntry("raw.bin"), "raw");  // the archive is still usable
}

TEST(KolmoArchive, BadDirectoriesFailTheOpen) {
  // Never changed itself: each case damages its own copy in one place, so a failure has a single
  // cause.
  const Bytes good = PayloadShaped();
  // Offsets in the DirEntry data (which starts at 80): count at 80, the
  // first entry at 84 with its extra length at 84 + 32 and name length at
  // 84 + 36, its name from 84 + 40.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    // When this is set the file is only cut and nothing is stored, so the other two numbers do not
    // count.
    size_t truncateTo;  // 0: keep the whole file
  };
  // The directory data is 106 bytes, from 80 up to 186, and the first name starts at 124, so just
  // 62 bytes remain there and an extra of 200 or a name of 106 runs over. 0xFFFFFFFF would wrap a
  // 32-bit sum to a small offset. A name length of 10 stops before the NUL of "patch1.qiv". A
  // record of 60 bytes holds the count and the first entry, 55 bytes, but not the second.
  const Case cases[] = {
      {"count far too large", 80, 0x7FFFFFFF, 0},
      {"one entry too many", 80, 3, 0},
      {"extra past the record", 84 + 32, 200, 0},
      {"extra of 4 GiB", 84 + 32, 0xFFFFFFFF, 0},
      {"name past the record", 84 + 36, 106, 0},
      {"name without its NUL", 84 + 36, 10, 0},
      {"record shorter than its entries", 72, 60, 0},
      {"file cut inside the directory", 0, 0, 120},
      {"first record is not DirEntry", 64, 0x45726964 /* "dirE" */, 0},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    if (c.truncateTo) bad.resize(c.truncateTo);
    else zslStore32(bad.data() + c.at, c.value);
    Reader r(bad);
    EXPECT_EQ(r.Open(), ZSL_FAILURE) << c.what;
    // A failed Open must also undo its partial state: no current directory and no record still
    // entered.
    EXPECT_EQ(r.archive.GetCurrentDirectory(), nullptr) << c.what;
    EXPECT_EQ(r.archive.GetRecordDepth(), 0u) << c.what;
  }
  // A header with no record after it.
  Reader empty(Bytes(good.begin(), good.begin() + 64));
  EXPECT_EQ(empty.Open(), ZSL_FAILURE);
}

TEST(KolmoArchive, MalformedUtf8NamesAreReadWithoutFault) {
  // Leads with seven 1-bits, lone continuation bytes and cut sequences.
  Reader r(qiv_test::Archive({File("\xBF", "1"), File("\xFF\xFE", "2"), File("a\xE3\x81", "3"), File("\x80z", "4")}));
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  // What the names turn into is left open; each entry must still appear, so a bad name neither
  // stops the listing nor swallows its neighbour.
  EXPECT_EQ(r.Names().size(), 4u);
}

TEST(KolmoArchive, RelativeFilesReadTheEntryRecordIndependently) {
  Reader r(PayloadShaped());
  ASSERT_EQ(r.Open(), ZSL_SUCCESS);
  ASSERT_EQ(r.archive.OpenEntry("patch1.qiv", nullptr, 1), ZSL_SUCCESS);
  char b[8];
  r.archive.Read(b, 8);
  // The caller owns the returned object. It has its own read position, which is why 8 bytes are
  // read from the open entry first and that position is checked again below.
  std::unique_ptr<ZSLFileObject> other(r.archive.OpenRelativeFile(u"SCRIPT.QIV", ZSLFileObject::modeRead));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->GetLargeLength(), kScript.size());
  // Ten bytes more than the entry holds: the read must stop at the end of the record and not run
  // on in the archive.
  std::string s(kScript.size() + 10, '\0');
  EXPECT_EQ(other->Read(s.data(), static_cast<uint32_t>(s.size())), kScript.size());
  EXPECT_EQ(s.substr(0, kScript.size()), kScript);
  EXPECT_EQ(r.archive.GetPosition(), 8u);  // the open entry did not move
  EXPECT_EQ(r.archive.OpenRelativeFile(u"missing", ZSLFileObject::modeRead), nullptr);
}

TEST(KolmoArchive, ListingsSortWithoutCaseAndKeepEqualNames) {
  KolmoArchive::EDirectory d;
  // Names that differ only in case keep the order in which they were added: "A" before "a", and
  // "b" before "B".
  for (const char* n : {"b", "A", "c", "B", "a"}) d.AddEntry(Info(n));
  std::vector<std::string> names;
  for (uint32_t i = 0; i < d.GetCount(); ++i) names.push_back(d.GetEntryAt(i)->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "B", "c"}));
  EXPECT_NE(d.FindEntry("C"), nullptr);
  EXPECT_EQ(d.FindEntry("d"), nullptr);
  KolmoArchive::EDirectory copy;
  copy.CopyFrom(d);
  EXPECT_EQ(copy.GetCount(), 5u);
  // Compares the pointers and not the text, so each listing must own its name buffers.
  EXPECT_NE(copy.GetEntryAt(0)->name, d.GetEntryAt(0)->name);  // deep copies
}

TEST(KolmoArchive, ReadsThroughAPEResourceAsThePatchDoes) {
  // The payload lies in a resource of an executable; the archive reads the
  // resource in place through the PE object.
  Bytes payload = PayloadShaped();
  pe_test::Options o;
  o.pe32plus = true;
  // The decoy comes first, so a lookup that just took the first resource would not find an
  // archive.
  Bytes image = pe_test::BuildImage(
      {{10, 1, 1041, "decoy"}, {u"RT_RCDATA", u"IDR_ARCHIVE", 1041, std::string(payload.begin(), payload.end())}}, o);
  TempDir dir;
  std::string path = dir.Path() + "/patch.exe";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened for reading.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

  ERawFile exeFile;
  ASSERT_EQ(exeFile.Open(path.c_str(), ZSLFileObject::modeRead | ZSLFileObject::shareRead), ZSL_SUCCESS);
  EXEImageFileObject exe;
  ASSERT_EQ(exe.OpenPEImageFile(&exeFile), ZSL_SUCCESS);
  // Must come before the archive is opened: it makes the object present the resource as the file,
  // so archive offsets count from the start of the resource and not of the executable.
  ASSERT_EQ(exe.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), ZSL_SUCCESS);
  KolmoArchive archive;
  ASSERT_EQ(archive.Open(&exe, nullptr), ZSL_SUCCESS);
  KolmoArchive::EDirectory list;
  ASSERT_EQ(archive.GetFileList(&list), ZSL_SUCCESS);
  ASSERT_EQ(list.GetCount(), 2u);
  // The second entry is read first, so the archive has to go back in the resource for the other
  // one.
  for (const auto& [name, data] : {std::pair{"script.qiv", kScript}, std::pair{"patch1.qiv", kPatch}}) {
    ASSERT_EQ(archive.OpenEntry(name, nullptr, 1), ZSL_SUCCESS);
    std::string got(archive.GetLength(), '\0');
    // Each request is capped at what is left, so the buffer cannot overrun. 777 bytes take 12
    // reads of 64 and one of 9; then 0 bytes are asked for and the loop ends.
    uint32_t at = 0;
    while (uint32_t n = archive.Read(got.data() + at, std::min<uint32_t>(64, archive.GetLength() - at))) at += n;
    EXPECT_EQ(got, data) << name;
    EXPECT_EQ(archive.CloseEntry(), ZSL_SUCCESS);
  }
}

}  // namespace kolmo_archive_test
