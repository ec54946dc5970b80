#include "system/s_fragment_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/special_file.h"
#include "tests/support/fifo_guard.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_file.h"
#include "system/s_system_steps.h"
#include "system/s_url_opener.h"
#include "system_lock_support.h"
#include "zsl/kolmo_bit_stream.h"
#include "zsl/kolmo_huffman_context.h"
#include "tests/support/cpu_clock.h"

namespace s_fragment_file_test {

using MSystem::SFileInterface;
using MSystem::SFragmentFile;
using MSystem::SFragmentFileOpener;
using MSystem::SString;

// Keeps the low byte of each UTF-16 unit, which is exact for the ASCII names used here. A null
// pointer gives an empty string.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Since i * 7 repeats modulo 256 after 256 steps, the i >> 8 term shifts each further block by
// one, so data misplaced by 256 bytes is noticed. With seed 1, byte 0 is 1 and byte 256 is 1 +
// 1792 + 1 = 1794, stored as 2.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

// Files held in memory by name; every open is logged.
class MemoryOpener : public MSystem::SFileOpener {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> opens;
  std::mutex lock;  // pieces are opened on the reading threads

  void Put(const std::string& name, const std::string& text) { files[name].assign(text.begin(), text.end()); }
  // Each call builds a new buffer holding a copy of the stored bytes, which the caller deletes.
  // The name is logged before the lookup, so failed opens show up in the log too.
  SFileInterface* OpenFile(const char16_t* path, uint32_t) override {
    std::string name = Narrow(path);
    std::lock_guard<std::mutex> hold(lock);
    opens.push_back(name);
    // find leaves the map unchanged for an unknown name, where operator[] would add an empty file
    // that then seemed to exist.
    auto it = files.find(name);
    if (it == files.end()) return nullptr;
    auto* file = new MSystem::SSmartBuffer;
    if (!it->second.empty()) file->Write(it->second.data(), static_cast<uint32_t>(it->second.size()));
    // Rewinds after the filling write, so that the caller reads from the first byte.
    file->Seek(0, 0);
    return file;
  }
  bool IsExistingFile(const char16_t* path) override { return files.count(Narrow(path)) != 0; }
  int32_t GetFileStatus(const char16_t*, MSystem::FILE_STATUS&) override { return 1; }
  void ListFiles(MSystem::SObjectArray<SString>&, const char16_t*) override {}
  void ListDirectories(MSystem::SObjectArray<SString>&, const char16_t*) override {}
};

// Encodes data in memory to make a piece for encode="velka". The inner scope destroys the coder
// and then the bit stream before out is measured and read, so neither is still attached to it by
// then.
std::vector<uint8_t> Velka(const std::vector<uint8_t>& data) {
  MSystem::SSmartBuffer out;
  {
    Kolmo::MGLEncodeBitStream bits(0x10000);
    bits.AttachOutputStream(&out);
    Kolmo::MGLHuffmanEncodeContext coder(&bits);
    EXPECT_EQ(coder.PrepareToEncode(1), 0u);
    EXPECT_EQ(coder.Write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    EXPECT_EQ(coder.Flush(), 0u);
  }
  std::vector<uint8_t> bytes(out.GetLength());
  out.Seek(0, 0);
  out.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// Each entry is the attribute text of one fragment element, inserted as it stands, so callers
// write the quotes themselves and can leave out or repeat attributes.
std::string Description(const std::vector<std::string>& pieces) {
  std::string text = "<?xml version=\"1.0\"?>\r\n<fragments>\r\n";
  for (const auto& p : pieces) text += "  <fragment " + p + "/>\r\n";
  return text + "</fragments>\r\n";
}

// Reads until a call returns 0, so short reads in the middle are joined up. The step must be above
// 0, and one that does not divide the piece sizes makes single reads cross from one piece into the
// next.
std::vector<uint8_t> ReadAll(SFileInterface* file, uint32_t step) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(step);
  for (;;) {
    uint32_t got = file->Read(chunk.data(), step);
    if (got == 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
  }
  return out;
}

class FragmentFileTest : public ::testing::Test {
 protected:
  // A fragment file over the memory files; the opener stays the test's.
  SFragmentFile* Open(const std::string& description) {
    // The description goes through the same opener as the pieces, under the name d.xml, which a
    // piece must therefore not use. A nonzero result from Load becomes nullptr; otherwise the
    // caller deletes the file.
    opener.Put("d.xml", description);
    SFileInterface* d = opener.OpenFile(u"d.xml", 0x12);
    auto* file = new SFragmentFile;
    int32_t result = file->Load(d, &opener);
    // The description is gone before the first read, so the loaded file cannot depend on it.
    delete d;
    // Drops the opens of the description and of the first piece, leaving the log to what the test
    // itself causes.
    opener.opens.clear();
    if (result != 0) {
      delete file;
      return nullptr;
    }
    return file;
  }
  MemoryOpener opener;
};

TEST_F(FragmentFileTest, ReadsAcrossPiecesInOneCall) {
  auto a = Pattern(1000, 1);
  auto b = Pattern(500, 2);
  // The size in a description is the decoded length: b.bin is stored coded but counts as 500
  // bytes, giving 1000 + 500 = 1500 in total.
  opener.files["a.bin"] = a;
  opener.files["b.bin"] = Velka(b);
  SFragmentFile* file = Open(Description({"file=\"a.bin\" size=\"1000\"", "file=\"b.bin\" size=\"500\" encode=\"velka\""}));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetLength(), 1500u);
  EXPECT_TRUE(file->IsSeekable());
  // Asks for 100 bytes more than there are, so one call has to cross the piece boundary and then
  // stop at the end.
  std::vector<uint8_t> all(1600);
  EXPECT_EQ(file->Read(all.data(), 1600), 1500u);
  all.resize(1500);
  std::vector<uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(all, expected);
  EXPECT_EQ(file->GetPosition(), 1500u);
  EXPECT_EQ(file->Read(all.data(), 10), 0u);
  EXPECT_EQ(file->Write("x", 1), 0u);
  EXPECT_EQ(file->SetEndOfFile(), 1);
  delete file;
}

TEST_F(FragmentFileTest, VelkaOnlyWhenMarked) {
  auto plain = Pattern(300, 9);
  opener.files["p.bin"] = Velka(plain);
  SFragmentFile* coded = Open(Description({"file=\"p.bin\" size=\"300\" encode=\"velka\""}));
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(ReadAll(coded, 64), plain);
  delete coded;
  // The value is compared with case: "VELKA" does not turn decoding on, and the stored bytes come
  // back as they are.
  SFragmentFile* raw = Open(Description({"file=\"p.bin\" size=\"300\" encode=\"VELKA\""}));
  ASSERT_NE(raw, nullptr);
  auto bytes = opener.files["p.bin"];
  // A raw piece gives at most its declared 300 bytes, or fewer if the stored data is shorter.
  bytes.resize(std::min<size_t>(bytes.size(), 300));
  EXPECT_EQ(ReadAll(raw, 64), bytes);
  delete raw;
}

TEST_F(FragmentFileTest, DescriptionsThatFail) {
  opener.files["a.bin"] = Pattern(10, 0);
  // In order: no pieces, no size, size zero, a first piece that cannot be opened, a wrong root
  // element, a size past 32 bits, an unclosed element and an empty text. The sixth, 100000000h, is
  // 4294967296, one more than a 32-bit number holds, and its low 32 bits are zero.
  const char* cases[] = {
      "<fragments/>",
      "<fragments><fragment file=\"a.bin\"/></fragments>",
      "<fragments><fragment file=\"a.bin\" size=\"0\"/></fragments>",
      "<fragments><fragment file=\"missing.bin\" size=\"10\"/></fragments>",
      "<other><fragment file=\"a.bin\" size=\"10\"/></other>",
      "<fragments><fragment file=\"a.bin\" size=\"100000000h\"/></fragments>",
      "<fragments><fragment file=\"a.bin\" size=\"10\"></fragments>",
      "",
  };
  for (const char* text : cases) EXPECT_EQ(Open(text), nullptr) << text;
  SFragmentFile file;
  EXPECT_EQ(file.Load(nullptr, &opener), 1);
}

TEST_F(FragmentFileTest, SizeTexts) {
  opener.files["a.bin"] = Pattern(300, 0);
  const struct {
    const char* size;
    uint64_t length;
  } cases[] = {{"0FFh", 255}, {"100t", 100}, {"11b", 3}, {"17o", 15}, {" 42 ", 42}, {"abc", 0}, {"-5", 0}};
  // The last letter picks the base: 0FFh is 255, 11b is 3 and 17o is 8 + 7 = 15; blanks around a
  // number are skipped, and "abc" and "-5" count as 0. The 12-byte piece in front lets the zero
  // sizes load, since a description whose one piece has size zero is refused.
  for (const auto& c : cases) {
    SFragmentFile* file = Open(Description({"file=\"a.bin\" size=\"12\"", std::string("file=\"a.bin\" size=\"") + c.size + "\""}));
    ASSERT_NE(file, nullptr) << c.size;
    EXPECT_EQ(file->GetLength(), 12 + c.length) << c.size;
    ASSERT_EQ(file->GetRecordCount(), 2u);
    // A piece's offset is the sum of the sizes before it, here 12 whatever the second size is.
    EXPECT_EQ(file->GetRecord(1)->offset, 12u);
    delete file;
  }
}

TEST_F(FragmentFileTest, CacheKeepsTheFourMostRecent) {
  std::vector<std::string> pieces;
  for (int i = 0; i < 5; ++i) {
    std::string name = "p" + std::to_string(i) + ".bin";
    opener.files[name] = Pattern(100, static_cast<uint8_t>(i));
    pieces.push_back("file=\"" + name + "\" size=\"100\"");
  }
  SFragmentFile* file = Open(Description(pieces));
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> bytes(500);
  EXPECT_EQ(file->Read(bytes.data(), 500), 500u);
  // p0 is absent because Load had already opened it before the log was cleared.
  EXPECT_EQ(opener.opens, (std::vector<std::string>{"p1.bin", "p2.bin", "p3.bin", "p4.bin"}));
  EXPECT_EQ(file->GetCachedCount(), 4u);

  // p1..p4 are cached, p0 fell out: seeking back reopens it; inside the
  // current piece nothing is loaded.
  opener.opens.clear();
  // Origins 0, 1 and 2 count from the start, the current position and the end. Offset 150 lies in
  // p1, and using p1 again makes it the most recent, which leaves p2 as the oldest.
  EXPECT_EQ(file->Seek(150, 0), 150u);
  EXPECT_EQ(file->Seek(10, 1), 160u);
  EXPECT_TRUE(opener.opens.empty());
  // Loading p0 again pushes out p2, not p1, because p1 was used by the seek to 150.
  EXPECT_EQ(file->Seek(5, 0), 5u);
  EXPECT_EQ(opener.opens, (std::vector<std::string>{"p0.bin"}));
  uint8_t byte = 0;
  EXPECT_EQ(file->Read(&byte, 1), 1u);
  EXPECT_EQ(byte, Pattern(100, 0)[5]);

  // A smaller limit trims at the next load of a piece not cached (p2).
  file->SetCacheLimit(0);
  file->SetCacheLimit(2);
  // Offset 450 is in p4, still cached, so nothing is loaded and four pieces stay although the
  // limit is now 2.
  file->Seek(450, 0);
  EXPECT_EQ(file->GetCachedCount(), 4u);
  // Offset 250 is in p2, which has to be loaded, and that load brings the count down to the limit.
  file->Seek(250, 0);
  EXPECT_EQ(file->GetCachedCount(), 2u);

  // At or past the end: positioned at the length with nothing to read.
  EXPECT_EQ(file->Seek(10, 2), 500u);
  EXPECT_EQ(file->Read(&byte, 1), 0u);
  EXPECT_EQ(file->Seek(-1, 2), 499u);
  EXPECT_EQ(file->Read(&byte, 1), 1u);
  EXPECT_EQ(byte, Pattern(100, 4)[99]);
  delete file;
}

TEST_F(FragmentFileTest, DuplicateReadsOnAndSharesTheCache) {
  opener.files["a.bin"] = Pattern(100, 1);
  opener.files["b.bin"] = Pattern(100, 2);
  SFragmentFile* file = Open(Description({"file=\"a.bin\" size=\"100\"", "file=\"b.bin\" size=\"100\""}));
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> first(150);
  // Leaves the position 50 bytes into b.bin, which is where the duplicate has to carry on.
  ASSERT_EQ(file->Read(first.data(), 150), 150u);
  SFileInterface* copy = file->Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPosition(), 150u);
  EXPECT_EQ(copy->GetLength(), 200u);
  std::vector<uint8_t> rest(50);
  EXPECT_EQ(copy->Read(rest.data(), 50), 50u);
  const std::vector<uint8_t> b = Pattern(100, 2);
  EXPECT_EQ(rest, std::vector<uint8_t>(b.begin() + 50, b.end()));
  // Both pieces came from the shared cache.
  copy->Seek(0, 0);
  // The one b.bin entry can come from the read of 150 bytes above; a further entry would mean the
  // duplicate had opened a piece itself.
  EXPECT_TRUE(opener.opens.empty() || opener.opens == std::vector<std::string>{"b.bin"});
  opener.opens.clear();
  delete file;  // the duplicate keeps the cache alive
  copy->Seek(120, 0);
  copy->Seek(3, 0);
  EXPECT_TRUE(opener.opens.empty());
  uint8_t byte = 0;
  EXPECT_EQ(copy->Read(&byte, 1), 1u);
  EXPECT_EQ(byte, Pattern(100, 1)[3]);
  delete copy;
}

TEST_F(FragmentFileTest, ShortPieceEndsTheRead) {
  opener.files["a.bin"] = Pattern(40, 1);
  opener.files["b.bin"] = Pattern(100, 2);
  SFragmentFile* file = Open(Description({"file=\"a.bin\" size=\"100\"", "file=\"b.bin\" size=\"100\""}));
  ASSERT_NE(file, nullptr);
  const uint64_t start = test_support::ThreadCpuMs();
  std::vector<uint8_t> bytes(200);
  // a.bin holds 40 of its declared 100 bytes. The read stops there instead of going on with b.bin,
  // whose bytes belong at offset 100 and would otherwise land at 40.
  EXPECT_EQ(file->Read(bytes.data(), 200), 40u);
  EXPECT_EQ(file->GetPosition(), 40u);
  EXPECT_EQ(file->Read(bytes.data(), 200), 0u);
  // The next piece is reached by seeking.
  EXPECT_EQ(file->Seek(100, 0), 100u);
  EXPECT_EQ(file->Read(bytes.data(), 200), 100u);
  // Catches a read that spins on a piece with nothing more to give. Processor time of this thread
  // is measured, so waiting on a busy machine does not count.
  EXPECT_LT(test_support::ThreadCpuMs() - start, 5000u);
  delete file;

  // A coded piece whose data ends early gives what it decoded.
  opener.files["c.bin"] = Velka(Pattern(64, 3));
  file = Open(Description({"file=\"c.bin\" size=\"100000\" encode=\"velka\""}));
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> decoded = ReadAll(file, 4096);
  // Just a lower bound, so bytes decoded after the 64 real ones do not fail the test.
  ASSERT_GE(decoded.size(), 64u);
  EXPECT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.begin() + 64), Pattern(64, 3));
  delete file;
}

TEST_F(FragmentFileTest, UnopenablePieceLeavesThePositionAtItsStart) {
  opener.files["a.bin"] = Pattern(100, 1);
  SFragmentFile* file = Open(Description({"file=\"a.bin\" size=\"100\"", "file=\"gone.bin\" size=\"100\""}));
  ASSERT_NE(file, nullptr);
  // Offset 150 would be 50 bytes into gone.bin; as that piece cannot be opened, the position falls
  // back to its start at 100. The load still succeeded because the first piece could be opened.
  EXPECT_EQ(file->Seek(150, 0), 100u);
  std::vector<uint8_t> bytes(10);
  EXPECT_EQ(file->Read(bytes.data(), 10), 0u);
  EXPECT_EQ(file->Seek(0, 0), 0u);
  std::vector<uint8_t> all(300);
  // The failed seek does no lasting harm: a.bin reads in full, and the read ends where gone.bin
  // begins.
  EXPECT_EQ(file->Read(all.data(), 300), 100u);
  delete file;
}

TEST_F(FragmentFileTest, DuplicatesOnThreads) {
  EnsureGlobalLock();  // copies share their blocks through synchronised references
  std::vector<std::string> pieces;
  std::vector<uint8_t> expected;
  // Six pieces are more than the four the cache keeps, so pieces have to be dropped while the
  // copies are reading.
  for (int i = 0; i < 6; ++i) {
    std::string name = "p" + std::to_string(i) + ".bin";
    opener.files[name] = Pattern(3000, static_cast<uint8_t>(i * 3));
    expected.insert(expected.end(), opener.files[name].begin(), opener.files[name].end());
    pieces.push_back("file=\"" + name + "\" size=\"3000\"");
  }
  SFragmentFile* file = Open(Description(pieces));
  ASSERT_NE(file, nullptr);
  std::vector<SFileInterface*> copies;
  for (int i = 0; i < 4; ++i) copies.push_back(file->Duplicate());
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves under them. The checks wait until the threads have been joined.
  std::vector<std::vector<uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { results[i] = ReadAll(copies[i], 700 + i * 13); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i], expected) << i;
    delete copies[i];
  }
  delete file;
}

// The opener: pieces beside the description, in its sub-folder, and the
// opener for that folder outliving the opener call through duplicates.
TEST(FragmentFileOpenerTest, OpensFromDescriptionsInFolders) {
  auto* memory = new MemoryOpener;
  memory->Put("top.xml", Description({"file=\"a.bin\" size=\"4\""}));
  // "/b.bin" is looked up in the description's folder, as sub/dir/b.bin, not at the root. a.bin
  // exists in both folders with different bytes, so a lookup in the wrong one would show in the
  // result.
  memory->Put("sub/dir/d.xml", Description({"file=\"a.bin\" size=\"4\"", "file=\"/b.bin\" size=\"2\""}));
  memory->files["a.bin"] = {1, 2, 3, 4};
  memory->files["sub/dir/a.bin"] = {5, 6, 7, 8};
  memory->files["sub/dir/b.bin"] = {9, 10};
  SFragmentFileOpener opener(memory);
  EXPECT_TRUE(opener.IsKindOf(&MSystem::SOffsetFileOpener::m_RuntimeClass));
  EXPECT_STREQ(opener.GetClassName(), "MSystem::SFragmentFileOpener");

  // The memory opener knows this file as "top.xml", so the leading slash has to be removed on the
  // way there.
  SFileInterface* top = opener.OpenFile(u"/top.xml", 0x12);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(ReadAll(top, 16), (std::vector<uint8_t>{1, 2, 3, 4}));
  delete top;

  SFileInterface* sub = opener.OpenFile(u"sub/dir/d.xml", 0x12);
  ASSERT_NE(sub, nullptr);
  EXPECT_STREQ(static_cast<MSystem::SFileOpener*>(sub)->GetClassName(), "MSystem::SFragmentFile");
  SFileInterface* copy = sub->Duplicate();
  delete sub;
  // Reading 3 at a time, the second read takes 8, 9 and 10 and so first needs b.bin after sub is
  // deleted.
  EXPECT_EQ(ReadAll(copy, 3), (std::vector<uint8_t>{5, 6, 7, 8, 9, 10}));
  delete copy;

  EXPECT_EQ(opener.OpenFile(u"none.xml", 0x12), nullptr);
  memory->Put("bad.xml", "<fragments/>");
  EXPECT_EQ(opener.OpenFile(u"bad.xml", 0x12), nullptr);
}

// "fragments://" is served once the default schemes are registered.
TEST(FragmentFileOpenerTest, FragmentsScheme) {
  TempDir dir;
  // Maps drive Q: to the temporary folder, so Q:\data\d.xml below is data/d.xml inside it.
  ScopedEnv drive("QUILLON_DRIVE_Q", dir.Path().c_str());
  std::filesystem::create_directories(dir.Path() + "/data");
  {
    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the file is opened.
    std::ofstream(dir.Path() + "/data/d.xml") << Description({"file=\"a.bin\" size=\"3\""});
    std::ofstream(dir.Path() + "/data/a.bin") << "xyz";
  }
  MSystem::RegisterDefaultSchemes();
  // The URL opener is global to the process, so the old pointer is kept and restored at the end
  // for the tests that follow.
  MSystem::SFileOpener* saved = MSystem::g_pURLOpener;
  MSystem::InstallDefaultURLOpener();
  SFileInterface* file = MSystem::g_pURLOpener->OpenFile(u"fragments://Q:\\data\\d.xml", 0x12);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file, 8), (std::vector<uint8_t>{'x', 'y', 'z'}));
  delete file;
  MSystem::RemoveDefaultOpeners();
  MSystem::g_pURLOpener = saved;
}

// A description opened for regular files only names pieces that are a FIFO
// or a folder: the read fails at that piece without waiting for a writer,
// as the description's own open would. The pieces before it are read.
TEST(FragmentFileOpenerTest, PiecesOfARegularOnlyOpenAreRegularFilesToo) {
  TempDir dir;
  ScopedEnv drive("QUILLON_DRIVE_Q", dir.Path().c_str());
  std::filesystem::create_directories(dir.Path() + "/data/folder");
  ASSERT_TRUE(platform::MakeFifo((dir.Path() + "/data/pipe").c_str()));
  {
    std::ofstream(dir.Path() + "/data/a.bin") << "xyz";
    std::ofstream(dir.Path() + "/data/p.xml") << Description({"file=\"a.bin\" size=\"3\"", "file=\"pipe\" size=\"4\""});
    std::ofstream(dir.Path() + "/data/f.xml") << Description({"file=\"a.bin\" size=\"3\"", "file=\"folder\" size=\"4\""});
  }
  MSystem::RegisterDefaultSchemes();
  MSystem::SFileOpener* saved = MSystem::g_pURLOpener;
  MSystem::InstallDefaultURLOpener();
  const uint32_t flags = MSystem::openRead | MSystem::openShareRead | MSystem::openRegularOnly;
  for (const char16_t* name : {u"fragments://Q:\\data\\p.xml", u"fragments://Q:\\data\\f.xml"}) {
    // Opening succeeds because a.bin, the first piece, is a regular file; the FIFO or folder is
    // not met until the read reaches it.
    SFileInterface* file = MSystem::g_pURLOpener->OpenFile(name, flags);
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> read;
    // Opening a FIFO for reading normally blocks until a writer appears, so the read runs under a
    // guard that reports such a wait.
    EXPECT_TRUE(test_support::ReturnsWithoutWaitingOn(dir.Path() + "/data/pipe", [&] { read = ReadAll(file, 8); }));
    EXPECT_EQ(read, (std::vector<uint8_t>{'x', 'y', 'z'}));
    delete file;
  }
  MSystem::RemoveDefaultOpeners();
  MSystem::g_pURLOpener = saved;
}

}  // namespace
