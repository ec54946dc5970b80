// Encoded Qiv archive entries: the shuffle, Kolmo-N and Kolmo-N over shuffle
// written here and read back streamed and loaded, their stored forms and
// their checks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qiv_builder.h"
#include "zsl/e_memory_file.h"
#include "zsl/kolmo_archive.h"
#include "zsl/kolmo_archive_list.h"
#include "zsl/zsl_bytes.h"


namespace kolmo_archive_encoding_test {
using qiv_test::Bytes;

// The encodings with the XOR checksum, and all of them.
constexpr uint32_t kXorEncodings[] = {KolmoArchive::encodeBlockShuffle, KolmoArchive::encodeKolmo,
                                      KolmoArchive::encodeShuffleKolmo};
// The last two encodings keep a CRC-32 in the entry's extra information. A test that expects the
// XOR checksum in the last four bytes of the record must therefore loop over kXorEncodings.
constexpr uint32_t kEncodings[] = {KolmoArchive::encodeBlockShuffle, KolmoArchive::encodeKolmo,
                                   KolmoArchive::encodeShuffleKolmo, KolmoArchive::encodeCrypt32,
                                   KolmoArchive::encodeCrypt32KolmoN};

// Text-like data that Kolmo-N compresses, with some noise.
std::string Sample(size_t n, uint32_t seed) {
  static const char kWords[] = "the quick brown fox jumps over the lazy dog; ";
  std::string s(n, '\0');
  // Unsigned arithmetic wraps modulo 2^32, so the same n and seed give the same bytes on each run.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The top four bits of x are zero for about one byte in sixteen, and that byte becomes noise.
    // The others repeat the 45 characters of the sentence, starting at a place set by the seed;
    // the - 1 keeps the terminating NUL out.
    s[i] = (x >> 28) == 0 ? static_cast<char>(x >> 16) : kWords[(i + seed) % (sizeof(kWords) - 1)];
  }
  return s;
}

// The length is left alone here. The round-trip test checks that the listing read back holds the
// number of bytes written.
KolmoArchive::FILE_INFO Info(const std::string& name, uint32_t encoding, uint32_t attributes = 0) {
  KolmoArchive::FILE_INFO e;
  e.SetName(name.c_str());
  e.encoding = encoding;
  e.attributes = attributes;
  return e;
}

// A memory file that takes no byte past `limit`, as a full disk.
class FullFile : public EMemoryFile {
 public:
  explicit FullFile(uint32_t limit) : m_nLimit(limit) { Create(0); }
  // Gives a short count at the limit: with a limit of 100 and the position at 90, a write of 20
  // bytes stores 10, and the next one returns 0. The limit applies to the position, so bytes below
  // it can still be rewritten. The early return also keeps m_nLimit - at from wrapping.
  uint32_t Write(const void* buffer, uint32_t bytes) override {
    uint32_t at = GetPosition();
    if (at >= m_nLimit) return 0;
    return EMemoryFile::Write(buffer, std::min(bytes, m_nLimit - at));
  }
  // Public so that a test can let the archive open with room to spare and fill the disk
  // afterwards.
  uint32_t m_nLimit;
};

struct Item {
  std::string name;
  std::string data;
  const char* password;
};

// Writes the items into the root (or into folder "sub" for names starting
// with "sub\"), each with its encoding.
Bytes WriteArchive(const std::vector<Item>& items, uint32_t encoding) {
  // "sub" is listed even when no item goes there, because the folder is entered unconditionally
  // below.
  KolmoArchive::EDirectory root, sub;
  root.AddEntry(Info("sub", 0, KolmoArchive::attrDirectory));
  for (const Item& it : items) {
    // rfind with position 0 can match only at the start, so this is a prefix test. substr(4) then
    // drops the four characters of the prefix: "sub\forty-k" is listed as "forty-k".
    if (it.name.rfind("sub\\", 0) == 0)
      sub.AddEntry(Info(it.name.substr(4), encoding));
    else
      root.AddEntry(Info(it.name, encoding));
  }
  EMemoryFile out;
  out.Create(0);
  KolmoArchive a;
  EXPECT_EQ(a.Open(&out, &root), ZSL_SUCCESS);
  // A lambda returning void, because the ASSERT macros return without a value and could not stand
  // directly in a function that returns Bytes. A failed one leaves only the lambda; the remaining
  // items are still written.
  auto put = [&a](const std::string& name, const Item& it) {
    ASSERT_EQ(a.OpenEntry(name.c_str(), it.password, 0), ZSL_SUCCESS) << name;
    // 7777 is one more than a multiple of 32, so pieces end inside words and blocks. 40000 bytes
    // go out as five pieces of 7777 and one of 1115; empty data makes no Write call at all.
    for (size_t at = 0; at < it.data.size(); at += 7777) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(7777, it.data.size() - at));
      ASSERT_EQ(a.Write(it.data.data() + at, n), n);
    }
    // While writing, the position counts the bytes handed in, not the coded bytes stored.
    EXPECT_EQ(a.GetLargePosition(), it.data.size());
    EXPECT_EQ(a.CloseEntry(), ZSL_SUCCESS) << name;
  };
  // The folder first, so that the root's last entry ends the file.
  EXPECT_EQ(a.EnterDirectory("sub", &sub), ZSL_SUCCESS);
  for (const Item& it : items)
    if (it.name.rfind("sub\\", 0) == 0) put(it.name.substr(4), it);
  EXPECT_EQ(a.LeaveDirectory(), ZSL_SUCCESS);
  for (const Item& it : items)
    if (it.name.rfind("sub\\", 0) != 0) put(it.name, it);
  EXPECT_EQ(a.Close(), ZSL_SUCCESS);
  // Copied only after Close has succeeded in finishing the archive, and because out ends with this
  // function.
  return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

// Members are destroyed in reverse order: the archive first, then the file it reads, then the
// bytes attached to that file. Keep the declarations in this order.
struct Reader {
  explicit Reader(Bytes b) : bytes(std::move(b)) {
    // Uses the member, not the parameter b, which has been moved from by now.
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(archive.Open(&file, nullptr), ZSL_SUCCESS);
  }
  // Streamed in blocks of `block`; the check's result in *check.
  std::string Stream(const char* name, const char* password, uint32_t block, ZSLResult* check) {
    // On a failed open *check is not set. Callers preset it to the opposite of the result they
    // expect, so a value left unchanged fails their test too. The marker text keeps a failed open
    // apart from an empty entry.
    if (archive.OpenEntry(name, password, 1)) return "<not opened>";
    std::string out(block, '\0'), all;
    // A count of 0 ends the loop, so block must not be 0. The last read may be short, hence the
    // append of n bytes only.
    while (uint32_t n = archive.Read(out.data(), block)) {
      all.append(out.data(), n);
      EXPECT_EQ(archive.GetLargePosition(), all.size());
    }
    *check = archive.CloseEntry();
    return all;
  }
  // Opening with 0 decodes and checks the whole entry inside OpenEntry, so damage or a wrong
  // password shows up here as "<not opened>" and not at CloseEntry.
  std::string Load(const char* name, const char* password) {
    if (archive.OpenEntry(name, password, 0)) return "<not opened>";
    std::string all(archive.GetLength(), '\0');
    EXPECT_EQ(archive.Read(all.data(), static_cast<uint32_t>(all.size())), all.size());
    EXPECT_EQ(archive.CloseEntry(), ZSL_SUCCESS);
    return all;
  }
  Bytes bytes;
  EMemoryFile file;
  KolmoArchive archive;
};

std::string Hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}


TEST(KolmoArchiveEncoding, EveryOldEncodingRoundTripsStreamedAndLoaded) {
  const char* kLong = "a rather long password that runs past thirty-two bytes of key material";
  // The sizes lie around the coding units: nothing, less than a word, a word and one byte, a
  // 32-byte block and one byte, then lengths that take many blocks. The passwords cover null,
  // empty, long and non-ASCII ones.
  std::vector<Item> items = {
      {"empty", "", nullptr},
      {"one", Sample(1, 1), "pw"},
      {"five", Sample(5, 2), kLong},
      {"sub\\thirty-three", Sample(33, 3), "パスワード"},
      {"sub\\forty-k", Sample(40000, 4), ""},
      {"big", Sample(1500000, 5), "x"},
  };
  for (uint32_t encoding : kEncodings) {
    SCOPED_TRACE(Hex(encoding));
    Reader r(WriteArchive(items, encoding));
    for (const Item& it : items) {
      SCOPED_TRACE(it.name);
      std::string name = it.name;
      if (name.rfind("sub\\", 0) == 0) {
        // The second "sub" item calls this while "sub" is already current, so the path has to
        // count from the root.
        ASSERT_EQ(r.archive.ChangeDirectory("sub"), ZSL_SUCCESS);
        name = name.substr(4);
      } else {
        ASSERT_EQ(r.archive.ChangeDirectory(""), ZSL_SUCCESS);
      }
      const KolmoArchive::FILE_INFO* info = r.archive.GetCurrentDirectory()->FindEntry(name.c_str());
      ASSERT_TRUE(info);
      EXPECT_EQ(info->length, it.data.size());
      EXPECT_EQ(info->encoding, encoding);
      for (uint32_t block : {1000u, 65536u}) {
        // Small blocks are skipped for the big entry, which would take 1500 reads each time.
        if (block == 1000 && it.data.size() > 100000) continue;
        ZSLResult check = ZSL_FAILURE;
        // EXPECT_TRUE on the comparison keeps a mismatch from printing up to 1.5 MB of data twice.
        EXPECT_TRUE(r.Stream(name.c_str(), it.password, block, &check) == it.data);
        EXPECT_EQ(check, ZSL_SUCCESS);
      }
      EXPECT_TRUE(r.Load(name.c_str(), it.password) == it.data);
    }
  }
}

TEST(KolmoArchiveEncoding, EmptyEntriesHaveTheirHandDerivedRecords) {
  // Kolmo-N of nothing is one zero word; the shuffle of nothing is nothing,
  // and one word shuffled is one 32-byte block; then the zero checksum.
  struct Case {
    uint32_t encoding;
    // Four checksum bytes are included: 4 + 4 for Kolmo-N, 0 + 4 for the shuffle, 32 + 4 for both.
    size_t recordLength;
  } cases[] = {
      {KolmoArchive::encodeKolmo, 8}, {KolmoArchive::encodeBlockShuffle, 4}, {KolmoArchive::encodeShuffleKolmo, 36}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.encoding));
    Bytes b = WriteArchive({{"e", "", nullptr}}, c.encoding);
    // The last record is e's "filedata".
    ASSERT_GE(b.size(), c.recordLength + 16);
    // A record head takes 16 bytes: the eight letters "filedata" and a 64-bit length that counts
    // what follows, checksum included.
    const uint8_t* head = b.data() + b.size() - c.recordLength - 16;
    EXPECT_EQ(memcmp(head, "filedata", 8), 0);
    EXPECT_EQ(zslLoad64(head + 8), c.recordLength);
    if (c.encoding == KolmoArchive::encodeKolmo) {
      EXPECT_TRUE(std::all_of(head + 16, head + 16 + c.recordLength, [](uint8_t x) { return x == 0; }));
    }
    if (c.encoding & KolmoArchive::encodeCipherBit) {
      Reader r(b);
      const KolmoArchive::FILE_INFO* e = r.archive.GetCurrentDirectory()->FindEntry("e");
      ASSERT_TRUE(e);
      ASSERT_EQ(e->extraLength, 8u);
      EXPECT_EQ(zslLoad32(e->extra), 0u);  // the CRC-32 of nothing
    } else {
      EXPECT_EQ(zslLoad32(head + 16 + c.recordLength - 4), 0u);
    }
    // The move has to come after the last use of head, which points into b.
    Reader r(std::move(b));
    ZSLResult check = ZSL_FAILURE;
    EXPECT_EQ(r.Stream("e", nullptr, 100, &check), "");
    EXPECT_EQ(check, ZSL_SUCCESS);
    EXPECT_EQ(r.Load("e", nullptr), "");
  }
}

TEST(KolmoArchiveEncoding, TheRecordEndsWithTheXorChecksum) {
  std::string data = "ABCDEFGHIJ";
  uint8_t sum[4] = {};
  // Byte i goes into sum[i % 4]: A^E^I = 4D, B^F^J = 4E, C^G = 04, D^H = 0C. The sum is taken over
  // the plain data, so the same four bytes are expected for each encoding.
  for (size_t i = 0; i < data.size(); ++i) sum[i % 4] ^= static_cast<uint8_t>(data[i]);
  for (uint32_t encoding : kXorEncodings) {
    Bytes b = WriteArchive({{"d", data, "k"}}, encoding);
    EXPECT_EQ(memcmp(b.data() + b.size() - 4, sum, 4), 0) << Hex(encoding);
  }
}


class ProgressArchive : public KolmoArchive {
 public:
  ZSLResult OnLoadingProgress(uint64_t decoded, uint64_t total) override {
    calls.emplace_back(decoded, total);
    // The call is recorded before the test, so abortAt counts from 1 and its default 0 never
    // aborts.
    return calls.size() == abortAt ? 7 : 0;
  }
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  size_t abortAt = 0;
};


TEST(KolmoArchiveEncoding, LoadingDecodesInBlocksAndReportsProgress) {
  std::string data = Sample(40000, 9);
  for (uint32_t encoding : kEncodings) {
    SCOPED_TRACE(Hex(encoding));
    Bytes b = WriteArchive({{"d", data, "key"}}, encoding);
    EMemoryFile file;
    file.Attach(b.data(), static_cast<uint32_t>(b.size()));
    ProgressArchive a;
    ASSERT_EQ(a.Open(&file, nullptr), ZSL_SUCCESS);
    ASSERT_EQ(a.OpenEntry("d", "key", 0), ZSL_SUCCESS);
    using P = std::pair<uint64_t, uint64_t>;
    // Progress comes after each 16384 decoded bytes and once more for the remainder: 40000 = 2 *
    // 16384 + 7232.
    EXPECT_EQ(a.calls, (std::vector<P>{P(16384, 40000), P(32768, 40000), P(40000, 40000)}));
    // The loaded entry is a memory file: seeks, positions and duplicates.
    EXPECT_EQ(a.GetLength(), 40000u);
    EXPECT_EQ(a.GetPosition(), 0u);
    EXPECT_EQ(a.Seek(39990, ZSLFileObject::seekStart), 39990u);
    char tail[20];
    // Only 10 bytes lie between 39990 and the end at 40000, so the read of 20 comes back short.
    EXPECT_EQ(a.Read(tail, 20), 10u);
    EXPECT_EQ(std::string(tail, 10), data.substr(39990));
    ZSLFileObject* copy = a.Duplicate();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetLength(), 40000u);
    // The duplicate belongs to the caller.
    delete copy;
    EXPECT_EQ(a.CloseEntry(), ZSL_SUCCESS);

    // A non-zero answer aborts the open and is returned.
    a.calls.clear();
    // With the record cleared, the second call, at 32768 bytes, answers 7. The count of 2 below
    // shows that no block was reported after the abort.
    a.abortAt = 2;
    EXPECT_EQ(a.OpenEntry("d", "key", 0), 7u);
    EXPECT_EQ(a.GetOpenEntry(), nullptr);
    EXPECT_EQ(a.calls.size(), 2u);
  }
}

TEST(KolmoArchiveEncoding, ChecksReportEarlyClosesAndDamage) {
  std::string data = Sample(5000, 11);
  for (uint32_t encoding : kEncodings) {
    SCOPED_TRACE(Hex(encoding));
    Bytes b = WriteArchive({{"d", data, "key"}}, encoding);
    {
      // Closed after part of it was read: the checksum of the part differs.
      Reader r(b);
      ASSERT_EQ(r.archive.OpenEntry("d", "key", 1), ZSL_SUCCESS);
      char part[100];
      EXPECT_EQ(r.archive.Read(part, 100), 100u);
      EXPECT_EQ(r.archive.CloseEntry(), ZSL_FAILURE);
      EXPECT_EQ(r.archive.GetOpenEntry(), nullptr);
    }
    // A byte flipped early in the coded data.
    Bytes damaged = b;
    size_t dataStart = 0;
    // Searches backwards for a "filedata" whose stored length reaches exactly to the end of the
    // file. The length test rejects the same letters turning up by chance elsewhere.
    for (size_t i = damaged.size() - 8; i-- > 0;)
      if (memcmp(damaged.data() + i, "filedata", 8) == 0 &&
          zslLoad64(damaged.data() + i + 8) == damaged.size() - i - 16) {
        dataStart = i + 16;
        break;
      }
    ASSERT_NE(dataStart, 0u);
    // Flips one bit behind the 16-byte head, so the record is still found and only its contents
    // are wrong.
    damaged[dataStart + 1] ^= 0x10;
    {
      Reader r(damaged);
      ZSLResult check = ZSL_SUCCESS;
      std::string got = r.Stream("d", "key", 4096, &check);
      EXPECT_EQ(check, ZSL_FAILURE);
      // Streaming can report damage only at the close, after the data was handed out; loading
      // refuses the entry at the open.
      EXPECT_NE(r.archive.OpenEntry("d", "key", 0), ZSL_SUCCESS);
      EXPECT_EQ(r.archive.GetOpenEntry(), nullptr);
    }
  }
}

TEST(KolmoArchiveEncoding, EntriesTooLongForMemoryAreNotLoaded) {
  Bytes b = WriteArchive({{"d", "abcdef", nullptr}}, KolmoArchive::encodeBlockShuffle);
  // The root entries are "d" then "sub": d's length is the first field.
  ASSERT_EQ(zslLoad64(b.data() + 84), 6u);
  // 2^32 is the smallest length that does not fit in 32 bits. Cut to 32 bits it would read as 0
  // and pass for an empty entry.
  zslStore64(b.data() + 84, uint64_t{1} << 32);
  Reader r(b);
  EXPECT_EQ(r.archive.OpenEntry("d", nullptr, 0), ZSL_FAILURE);
  EXPECT_EQ(r.archive.GetOpenEntry(), nullptr);
  // Streamed, the record runs out: the reader gets what is there.
  ASSERT_EQ(r.archive.OpenEntry("d", nullptr, 1), ZSL_SUCCESS);
  char buf[64];
  EXPECT_LE(r.archive.Read(buf, 64), 32u);
  r.archive.CloseEntry();
}

TEST(KolmoArchiveEncoding, CipherEntriesKeepTheCRCAndTheMultiplier) {
  std::string data = Sample(3000, 21);
  for (uint32_t encoding : {KolmoArchive::encodeCrypt32, KolmoArchive::encodeCrypt32KolmoN}) {
    SCOPED_TRACE(Hex(encoding));
    // Listed without extra information: written with 8 bytes.
    Bytes b = WriteArchive({{"d", data, "秘密"}}, encoding);
    {
      Reader r(b);
      const KolmoArchive::FILE_INFO* e = r.archive.GetCurrentDirectory()->FindEntry("d");
      ASSERT_TRUE(e);
      ASSERT_EQ(e->extraLength, 8u);
      // The first four of the eight extra bytes hold the CRC-32 of the plain data, not of the
      // stored bytes.
      EXPECT_EQ(zslLoad32(e->extra),
                crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
      // A wrong password opens, but the CRC tells.
      ZSLResult check = ZSL_SUCCESS;
      EXPECT_NE(r.Stream("d", "other", 1000, &check), data);
      EXPECT_EQ(check, ZSL_FAILURE);
      EXPECT_EQ(r.archive.OpenEntry("d", "other", 0), ZSL_FAILURE);
      EXPECT_EQ(r.archive.OpenEntry("d", nullptr, 0), ZSL_FAILURE);
      EXPECT_EQ(r.archive.GetOpenEntry(), nullptr);
      // Read to a count that is not a multiple of 4: no padding byte comes.
      ASSERT_EQ(r.archive.OpenEntry("d", "秘密", 1), ZSL_SUCCESS);
      std::string got(5000, '\0');
      // 1001 is 4 * 250 + 1, so this read stops one byte into a word and the next must carry on
      // from there.
      EXPECT_EQ(r.archive.Read(got.data(), 1001), 1001u);
      EXPECT_EQ(r.archive.Read(got.data() + 1001, 4000), 1999u);
      EXPECT_EQ(r.archive.GetPosition(), 3000u);
      got.resize(3000);
      EXPECT_TRUE(got == data);
      EXPECT_EQ(r.archive.CloseEntry(), ZSL_SUCCESS);
    }
  }
  // Extra information under 8 bytes: read without multiplier and CRC check.
  Bytes b = qiv_test::Archive({qiv_test::File("c", "abcdefgh", KolmoArchive::encodeCrypt32)});
  Reader r(b);
  ZSLResult check = ZSL_FAILURE;
  EXPECT_EQ(r.Stream("c", nullptr, 100, &check).size(), 8u);
  EXPECT_EQ(check, ZSL_SUCCESS);
  // Another password loads as well, since there is no CRC to contradict it. Only sizes are
  // compared here, not contents.
  EXPECT_EQ(r.Load("c", "x").size(), 8u);
}

TEST(KolmoArchiveEncoding, AFullDiskFailsCloseEntryAndClose) {
  for (uint32_t encoding : kEncodings) {
    SCOPED_TRACE(Hex(encoding));
    // The error has to surface on both ways out: from CloseEntry itself, or from Close when the
    // entry is still open.
    for (bool closeEntryFirst : {true, false}) {
      KolmoArchive::EDirectory root;
      root.AddEntry(Info("d", encoding));
      FullFile out(0);
      KolmoArchive a;
      // Raised before Open so that the listing and the record head can be written.
      out.m_nLimit = 100000;
      ASSERT_EQ(a.Open(&out, &root), ZSL_SUCCESS);
      ASSERT_EQ(a.OpenEntry("d", nullptr, 0), ZSL_SUCCESS);
      // Room for the record head only: the coded bytes go out at the finish.
      out.m_nLimit = out.GetLength();
      // The write still reports all five bytes, because nothing reaches the file until the entry
      // is finished.
      EXPECT_EQ(a.Write("hello", 5), 5u);
      if (closeEntryFirst)
        EXPECT_EQ(a.CloseEntry(), ZSL_FAILURE);
      else
        EXPECT_EQ(a.Close(), ZSL_FAILURE);
      a.Close();
    }
  }
}



// The archive listing of one list directory.
void ListingOf(const KolmoArchiveList::EDirectory& dir, KolmoArchive::EDirectory* listing) {
  // Lists one level only. A folder appears as an entry with its attributes; its own files are
  // listed by a further call when it is entered.
  for (uint32_t i = 0; i < dir.GetCount(); ++i) {
    const KolmoArchiveList::EFileEntry* e = dir.GetAt(i);
    listing->AddEntry(Info(e->m_strName.GetString(), e->m_nEncoding, e->m_nAttributes));
  }
}

// Writes every file of dir (content: its name repeated) with its password.
void WriteFromList(KolmoArchive& a, const KolmoArchiveList::EDirectory& dir) {
  for (uint32_t i = 0; i < dir.GetCount(); ++i) {
    const KolmoArchiveList::EFileEntry* e = dir.GetAt(i);
    if (e->IsDirectory()) {
      // Kept in this scope so that the listing outlives the stay in the folder, up to
      // LeaveDirectory.
      KolmoArchive::EDirectory sub;
      ListingOf(*e->m_pDirectory, &sub);
      ASSERT_EQ(a.EnterDirectory(e->m_strName.GetString(), &sub), ZSL_SUCCESS);
      WriteFromList(a, *e->m_pDirectory);
      ASSERT_EQ(a.LeaveDirectory(), ZSL_SUCCESS);
      continue;
    }
    std::string data;
    // Content made from the name can be worked out again by the reader: "plain.txt" gives 50 * 9 =
    // 450 bytes.
    for (int k = 0; k < 50; ++k) data += e->m_strName.GetString();
    ASSERT_EQ(a.OpenEntry(e->m_strName.GetString(), e->m_strPassword.GetString(), 0), ZSL_SUCCESS);
    ASSERT_EQ(a.Write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    ASSERT_EQ(a.CloseEntry(), ZSL_SUCCESS);
  }
}


TEST(KolmoArchiveEncoding, AnArchiveWrittenFromAListUsesItsEncodingsAndPasswords) {
  KolmoArchiveList list;
  list.AddFile("plain.txt", 0, nullptr);
  list.AddFile("code.bin", KolmoArchive::encodeKolmo, nullptr);
  list.AddDirectory("dir");
  // Files added from here to LeaveDirectory go into "dir".
  list.EnterDirectory("dir");
  list.AddFile("secret.bin", KolmoArchive::encodeCrypt32KolmoN, "鍵");
  list.AddFile("shuffled.bin", KolmoArchive::encodeShuffleKolmo, "key");
  list.LeaveDirectory();

  KolmoArchive::EDirectory root;
  ListingOf(list, &root);
  EMemoryFile out;
  out.Create(0);
  {
    KolmoArchive a;
    ASSERT_EQ(a.Open(&out, &root), ZSL_SUCCESS);
    WriteFromList(a, list);
    ASSERT_EQ(a.Close(), ZSL_SUCCESS);
  }
  Reader r(Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength()));
  const struct {
    const char* folder;
    const char* name;
    uint32_t encoding;
    const char* password;
  } expected[] = {{"", "plain.txt", 0, nullptr},
                  {"", "code.bin", KolmoArchive::encodeKolmo, nullptr},
                  {"dir", "secret.bin", KolmoArchive::encodeCrypt32KolmoN, "鍵"},
                  {"dir", "shuffled.bin", KolmoArchive::encodeShuffleKolmo, "key"}};
  for (const auto& x : expected) {
    ASSERT_EQ(r.archive.ChangeDirectory(x.folder), ZSL_SUCCESS);
    const KolmoArchive::FILE_INFO* e = r.archive.GetCurrentDirectory()->FindEntry(x.name);
    ASSERT_TRUE(e) << x.name;
    EXPECT_EQ(e->encoding, x.encoding) << x.name;
    std::string data;
    // Must build the same content as WriteFromList, with the same 50 repeats.
    for (int k = 0; k < 50; ++k) data += x.name;
    EXPECT_EQ(r.Load(x.name, x.password), data);
  }
}

}  // namespace kolmo_archive_encoding_test
