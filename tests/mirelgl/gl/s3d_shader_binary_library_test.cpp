// The program cache file: version check, identity records, binary records
// up to the first cut or invalid one, and forged counts; the OpenGL
// switches and limits at start-up.
#include "common/mirelgl/gl/s3d_shader_binary_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "support/debug_capture.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "platform/special_file.h"
#include "system/s_file.h"
#include "system/s_file_interface.h"
#include "support/stub_environment.h"

namespace s3d_shader_binary_library_test {

// Builds cache files byte by byte, loads them into a shader binary library through in-memory files
// and checks which records survive. Other tests go the opposite way: they add records made by
// NewBinary, save the library to memory or to disk, and read the result back. Tests that take a
// binary count or an identity count hold the library's lock while they do so. The disk tests
// replace the process-wide default environment with one that supplies the cache path and version
// from a map and can run out of write room; their fixture puts the old one back. The last test
// stands apart and checks the global table of OpenGL switches and limits.
struct Cache {
  Cache& U32(uint32_t v) {
    // Low byte first whatever the host's byte order, so 0x1000000 becomes 00 00 00 01.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Cache& Units(const std::u16string& s) {
    // Raw UTF-16 units, low byte first, with no count and no terminator; the comma keeps both
    // pushes inside the loop without braces.
    for (char16_t c : s) bytes.push_back(static_cast<uint8_t>(c)), bytes.push_back(static_cast<uint8_t>(c >> 8));
    return *this;
  }
  // The count in front is in units, not bytes: "Mesa" gives a 4 and then 8 bytes.
  Cache& Str(const std::u16string& s) { return U32(static_cast<uint32_t>(s.size())).Units(s); }
  // A binary record with a 4-byte header (kind 1) and 3 data bytes.
  Cache& Binary(const std::u16string& name, const std::u16string& options) {
    // The four counts stand together in the order name, header, data, options, and the contents
    // follow in that same order. A record therefore takes 16 + 2 * name + 4 + 3 + 2 * options
    // bytes: 25 for "a" without options, 33 for "b" with four option units.
    U32(uint32_t(name.size())).U32(4).U32(3).U32(uint32_t(options.size())).Units(name).U32(1);
    bytes.insert(bytes.end(), {9, 8, 7});
    return Units(options);
  }
  // Copies all but the last n bytes; n may be at most the size, which leaves an empty file.
  std::vector<uint8_t> Cut(size_t n) const { return std::vector<uint8_t>(bytes.begin(), bytes.end() - n); }
  std::vector<uint8_t> bytes;
};

// Version, one identity {1, "Mesa", "llvmpipe", none}.
Cache Header(uint32_t version) {
  // The result is 48 bytes: version, identity count and kind take 4 each, the two strings 12 and
  // 20, and the last count 4. That last 0xFFFFFFFF has no units behind it.
  Cache c;
  c.U32(version).U32(1).U32(1).Str(u"Mesa").Str(u"llvmpipe").U32(0xFFFFFFFF);
  return c;
}

class ShaderCacheTest : public HeapBalancedTest {};

// One library goes through all the cases, so a refused file must also clear what the case before
// it had loaded.
TEST_F(ShaderCacheTest, ReadingStopsAtTheFirstCutOrInvalidRecord) {
  Cache good = Header(4);
  // Options are key and value texts, each closed by a zero unit. The explicit length 4 is needed
  // because a plain literal would end at the first zero.
  good.Binary(u"a", u"").Binary(u"b", std::u16string(u"k\0v\0", 4));
  Cache huge = good;
  huge.U32(1).U32(4).U32(0x1000000).U32(0);
  Cache hugeName = good;
  // A whole valid record "c" follows the bad one. The expected count of 2 shows that reading stops
  // there and does not skip ahead to the next good record.
  hugeName.U32(0x1000000).U32(4).U32(0).U32(0).Binary(u"c", u"");
  Cache emptyName = good;
  emptyName.U32(0).U32(4).U32(0).U32(0);
  Cache emptyHeader = good;
  emptyHeader.U32(1).U32(0).U32(0).U32(0);
  Cache forgedName = good;
  // The name count is one less than in hugeName, but a single unit follows it, so the claimed
  // length has to be held against what the file can deliver.
  forgedName.U32(0xFFFFFF).U32(4).U32(0).U32(0).Units(u"x");
  Cache forgedString;
  // The file ends right after the vendor string's count, so there are no units at all to satisfy
  // it. Damage among the identities refuses the whole file, unlike damage among the binaries.
  forgedString.U32(4).U32(1).U32(1).U32(0x7FFFFFFF);
  Cache forgedIdentities;
  // Claims 0xFFFFFFFF identities and supplies the beginning of one.
  forgedIdentities.U32(4).U32(0xFFFFFFFF).U32(1).Str(u"x");
  Cache three = Header(3);
  three.Binary(u"a", u"");
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t result;
    uint32_t binaries;
    bool traced;
  } cases[] = {
      {"version 3 asked for 4", three.bytes, 1, 0, false},
      {"complete", good.bytes, 0, 2, true},
      {"cut in the last record", good.Cut(2), 0, 1, true},
      {"cut in the last record's head", good.Cut(22), 0, 1, true},
      {"data count 0x1000000", huge.bytes, 0, 2, true},
      {"name count 0x1000000 ends the list", hugeName.bytes, 0, 2, true},
      {"entries, no binaries", Header(4).bytes, 0, 0, true},
      {"empty name", emptyName.bytes, 0, 2, true},
      {"empty header", emptyHeader.bytes, 0, 2, true},
      {"name longer than the file", forgedName.bytes, 0, 2, true},
      {"identity string longer than the file", forgedString.bytes, 1, 0, false},
      {"more identities than the file holds", forgedIdentities.bytes, 1, 0, false},
      {"no identity count", Header(4).Cut(Header(4).bytes.size() - 6), 1, 0, false},
      {"empty file", {}, 1, 0, false},
  };
  MirelGL::S3DShaderBinaryLibrary library;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::MemoryFile file(c.bytes);
    DebugCapture debug;
    EXPECT_EQ(library.Load(&file, 4), c.result);
    library.Lock();
    EXPECT_EQ(library.GetBinaryCount(), c.binaries);
    // A refused file leaves no identity either; each accepted case here carries exactly the one
    // from Header.
    EXPECT_EQ(library.GetIdentityCount(), c.result ? 0u : 1u);
    EXPECT_FALSE(library.IsModified());
    // Both whole records come from good, so the second is "b" with its options, whatever bad
    // record was appended after it.
    if (c.binaries == 2) {
      const MirelGL::S3DShaderBinary* b = library.GetBinaryAt(1);
      EXPECT_EQ(std::u16string(b->name.GetString()), u"b");
      ASSERT_EQ(b->header.GetLength(), 4u);
      EXPECT_EQ(b->data.GetLength(), 3u);
      const MSystem::SString* value = b->options.FindValue(u"k");
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(std::u16string(value->GetString()), u"v");
    }
    library.Unlock();
    // Every load ends on a record it cannot read, the end of the file too.
    EXPECT_EQ(debug.Text().find("failed to load shader binary.\n") != std::string::npos, c.traced);
  }
  EXPECT_EQ(library.Load(nullptr, 4), 1u);
}

// The caller owns the new binary until Add accepts it; after that the library does. When Add
// returns 1 the caller still has to delete it.
MirelGL::S3DShaderBinary* NewBinary(const char16_t* name, uint32_t kind, uint8_t fill) {
  auto* b = new MirelGL::S3DShaderBinary;
  b->SetName(name);
  // The kind sits in the first byte of the key, so it must stay below 256. The bytes 0x34 and 0x12
  // lie past it to show that the rest of the key survives a save as well.
  uint8_t key[16] = {static_cast<uint8_t>(kind), 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12};
  const uint8_t bytes[5] = {fill, fill, fill, fill, fill};
  b->SetKeyAndData(key, bytes, 5);
  return b;
}

TEST_F(ShaderCacheTest, SavedCacheReadsBackWithAttributes) {
  test_support::MemoryFile file;
  {
    MirelGL::S3DShaderBinaryLibrary library;
    library.SetIdentity(u"Mesa", u"llvmpipe", u"4.5");
    // Setting an identity alone does not count as a change worth saving; adding a binary does.
    EXPECT_FALSE(library.IsModified());
    MirelGL::S3DShaderBinary* b = NewBinary(u"phong", 1, 7);
    b->SetIntegerAttribute(u"max_bone", 16);
    b->SetIntegerAttribute(u"max_light", 8);
    // Sets the same attribute again, now as text. Reading it as an integer must still give 8, so
    // the two setters share one store.
    b->SetAttribute(u"max_light", u"8");
    EXPECT_EQ(library.Add(b), 0u);
    EXPECT_EQ(library.Add(NewBinary(u"b", 2, 1)), 0u);
    // A nameless binary could not be read back and would end the list there.
    MirelGL::S3DShaderBinary* nameless = NewBinary(u"", 2, 1);
    EXPECT_EQ(library.Add(nameless), 1u);
    delete nameless;
    EXPECT_TRUE(library.IsModified());
    EXPECT_EQ(library.Add(nullptr), 1u);
    // Has neither name nor key. It can live on the stack because the refused Add does not take it
    // over.
    MirelGL::S3DShaderBinary keyless;
    EXPECT_EQ(library.Add(&keyless), 1u);
    EXPECT_EQ(library.Save(&file, 4), 0u);
    EXPECT_FALSE(library.IsModified());
  }
  // Back to the start, since Save left the position behind the last byte it wrote.
  file.Seek(0, 0);
  MirelGL::S3DShaderBinaryLibrary library;
  DebugCapture debug;
  ASSERT_EQ(library.Load(&file, 4), 0u);
  const MirelGL::S3DShaderIdentity* id = library.GetIdentityEntry();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::u16string(id->renderer.GetString()), u"llvmpipe");
  // Name and kind together form the key: "phong" exists with kind 1, so asking for kind 2 finds
  // nothing. The index follows the order of adding, which the file keeps.
  EXPECT_EQ(library.IndexOf(u"phong", 2), -1);
  EXPECT_EQ(library.IndexOf(u"b", 2), 1);
  EXPECT_EQ(library.IndexOf(nullptr, 2), -1);
  const MirelGL::S3DShaderBinary* b = library.Find(u"phong", 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetIntegerAttribute(u"max_bone", -1), 16);
  EXPECT_EQ(b->GetIntegerAttribute(u"max_light", -1), 8);
  // An attribute that was not set yields the caller's default, here -1 and, for the text form
  // below, "none".
  EXPECT_EQ(b->GetIntegerAttribute(u"morphing", -1), -1);
  EXPECT_EQ(std::u16string(b->GetAttribute(u"shadowmapping", u"none")), u"none");
  uint32_t n = 0;
  EXPECT_EQ(b->GetData(&n)[4], 7);
  EXPECT_EQ(n, 5u);
  // The length returned through n is that of the whole 16-byte key, not just of its kind.
  EXPECT_EQ(b->GetKey(&n)[8], 0x34);
  EXPECT_EQ(n, 16u);
}

TEST_F(ShaderCacheTest, AddReplacesAndPurgeKeepsOtherKinds) {
  MirelGL::S3DShaderBinaryLibrary library;
  library.Add(NewBinary(u"a", 1, 1));
  library.Add(NewBinary(u"a", 2, 2));
  library.Add(NewBinary(u"b", 1, 3));
  // Same name and kind as the first record, so it takes that one's place: four calls to Add leave
  // three records. The "a" of kind 2 is untouched.
  library.Add(NewBinary(u"a", 1, 4));
  library.Lock();
  ASSERT_EQ(library.GetBinaryCount(), 3u);
  library.Unlock();
  uint32_t n;
  EXPECT_EQ(library.Find(u"a", 1)->GetData(&n)[0], 4);
  EXPECT_EQ(library.Find(u"a", 2)->GetData(&n)[0], 2);
  // Called without arguments it drops the records of kind 1, here "a" and "b", and keeps the "a"
  // of kind 2.
  library.PurgeLanguage();
  EXPECT_EQ(library.Find(u"a", 1), nullptr);
  EXPECT_EQ(library.Find(u"b", 1), nullptr);
  EXPECT_NE(library.Find(u"a", 2), nullptr);
  EXPECT_FALSE(library.IsEmpty());
  library.SetIdentity(u"v", u"r", u"1");
  // A second identity replaces the first and is not appended to it.
  library.SetIdentity(u"v2", u"r", u"1");
  library.Lock();
  EXPECT_EQ(library.GetIdentityCount(), 1u);
  library.Unlock();
  EXPECT_EQ(std::u16string(library.GetIdentityEntry()->vendor.GetString()), u"v2");
}

// A cache file holding the same key twice: a new binary for that key must
// be the one found and saved, not the stale twin.
TEST_F(ShaderCacheTest, AddOverAKeyTheFileHoldsTwiceReplacesBoth) {
  Cache twice = Header(4);
  // Load accepts the duplicate key as it stands; it is the following Add that has to remove both
  // copies. Three records then become two: "b" and the new "a".
  twice.Binary(u"a", u"").Binary(u"b", u"").Binary(u"a", u"");
  test_support::MemoryFile file(twice.bytes);
  MirelGL::S3DShaderBinaryLibrary library;
  ASSERT_EQ(library.Load(&file, 4), 0u);
  library.Add(NewBinary(u"a", 1, 6));
  uint32_t n;
  ASSERT_NE(library.Find(u"a", 1), nullptr);
  EXPECT_EQ(library.Find(u"a", 1)->GetData(&n)[0], 6);
  library.Lock();
  EXPECT_EQ(library.GetBinaryCount(), 2u);
  library.Unlock();
  // Adding the record already held keeps it, once.
  library.Add(library.Find(u"a", 1));
  library.Lock();
  EXPECT_EQ(library.GetBinaryCount(), 2u);
  library.Unlock();
  EXPECT_EQ(library.Find(u"a", 1)->GetData(&n)[0], 6);
}

// Cut at every byte: never a crash, and the records before the cut stay.
TEST_F(ShaderCacheTest, CutAtEveryByteKeepsTheWholeRecordsBefore) {
  Cache good = Header(4);
  // The second name has three units, because the character outside the basic plane takes a
  // surrogate pair. Some cuts fall between its halves.
  good.Binary(u"a", std::u16string(u"k\0v\0", 4)).Binary(u"b\U0001F600", u"");
  MirelGL::S3DShaderBinaryLibrary library;
  // Starts at 1, so the last record is incomplete or gone in every round, and ends with the empty
  // file. The file is 48 + 33 + 29 = 110 bytes; a cut of 29 removes exactly the second record.
  for (size_t cut = 1; cut <= good.bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    test_support::MemoryFile file(good.Cut(cut));
    DebugCapture debug;
    const uint32_t result = library.Load(&file, 4);
    library.Lock();
    const uint32_t count = library.GetBinaryCount();
    library.Unlock();
    // With the last record damaged at most the first can remain; a file refused altogether must
    // leave none.
    if (result == 0) EXPECT_LE(count, 1u);
    else EXPECT_EQ(count, 0u);
  }
}

TEST_F(ShaderCacheTest, ShortWriteAnywhereFailsAndKeepsTheCacheModified) {
  MirelGL::S3DShaderBinaryLibrary library;
  library.SetIdentity(u"Mesa", u"llvmpipe", u"4.5");
  // Makes a fresh binary for each call because Add takes ownership. The attribute gives the record
  // an options part, so some of the write limits below fall inside it.
  auto withAttribute = [] {
    MirelGL::S3DShaderBinary* b = NewBinary(u"phong", 1, 7);
    b->SetAttribute(u"max_bone", u"16");
    return b;
  };
  library.Add(withAttribute());
  test_support::MemoryFile whole;
  ASSERT_EQ(library.Save(&whole, 4), 0u);
  // Stays right for the whole loop: each added binary has the same name and kind and replaces the
  // one before, so the saved size does not grow.
  const uint64_t size = whole.Contents().size();
  for (uint64_t cut = 0; cut < size; ++cut) {
    library.Add(withAttribute());  // marks modified again
    test_support::MemoryFile file;
    // The file takes this many bytes and no more. The last round is one byte short of a complete
    // cache and must fail like the others.
    file.capacity = cut;
    EXPECT_EQ(library.Save(&file, 4), 1u) << cut;
    EXPECT_TRUE(library.IsModified()) << cut;
  }
}

TEST_F(ShaderCacheTest, AVersionChangeEmptiesAndTheNextSaveWritesTheNewVersion) {
  test_support::MemoryFile old(Header(3).Binary(u"a", u"").bytes);
  MirelGL::S3DShaderBinaryLibrary library;
  EXPECT_EQ(library.Load(&old, 4), 1u);
  EXPECT_TRUE(library.IsEmpty());
  library.Add(NewBinary(u"a", 1, 1));
  test_support::MemoryFile file;
  ASSERT_EQ(library.Save(&file, 4), 0u);
  // The low byte of the version comes first in the file, so this shows the 4 passed to Save and
  // not the 3 of the refused file.
  EXPECT_EQ(file.Contents()[0], 4);
  MirelGL::S3DShaderBinaryLibrary other;
  MirelGL::S3DShaderBinaryLibrary::SetGlobal(&other);
  EXPECT_EQ(MirelGL::S3DShaderBinaryLibrary::GetGlobal(), &other);
  // The global is a plain pointer to a local library here; left set, it would dangle once this
  // test returns.
  MirelGL::S3DShaderBinaryLibrary::SetGlobal(nullptr);
}

TEST_F(ShaderCacheTest, ADriverChangeDropsOnlyTheGLSLBinaries) {
  MirelGL::S3DShaderBinaryLibrary library;
  // The library has no identity yet, so this first call records the driver's three strings.
  library.Reconcile(MSystem::SString(u"Mesa"), MSystem::SString(u"llvmpipe"), MSystem::SString(u"4.5 (Mesa 22.3.6)"));
  library.Add(NewBinary(u"a", 1, 1));
  library.Add(NewBinary(u"b", 2, 2));
  // The same three strings again: nothing may be dropped.
  library.Reconcile(MSystem::SString(u"Mesa"), MSystem::SString(u"llvmpipe"), MSystem::SString(u"4.5 (Mesa 22.3.6)"));
  EXPECT_NE(library.Find(u"a", 1), nullptr);
  // Only the version text differs, which is enough to drop kind 1. Kind 2 stays, and the new
  // identity takes the place of the old one.
  library.Reconcile(MSystem::SString(u"Mesa"), MSystem::SString(u"llvmpipe"), MSystem::SString(u"4.5 (Mesa 23.0.0)"));
  EXPECT_EQ(library.Find(u"a", 1), nullptr);
  EXPECT_NE(library.Find(u"b", 2), nullptr);
  EXPECT_EQ(std::u16string(library.GetIdentityEntry()->version.GetString()), u"4.5 (Mesa 23.0.0)");
  library.Lock();
  EXPECT_EQ(library.GetIdentityCount(), 1u);
  library.Unlock();
}

// Settings from a map; opens nothing itself, so writing goes to the plain
// file system when acceptAll is set.
class SettingsEnvironment : public test_support::StubEnvironment {
 public:
  std::map<std::u16string, std::u16string> settings;
  bool acceptAll = true;
  // A missing key returns false and leaves value as it was.
  bool GetEnvironmentString(MSystem::SString& value, const char16_t* key) override {
    auto it = settings.find(key);
    if (it == settings.end()) return false;
    value = it->second.c_str();
    return true;
  }
  bool CanOpenAllFileForWriting() override { return acceptAll; }
  void AcceptAllFileForWriting(bool accept) override { acceptAll = accept; }
  // A writable open takes at most this many bytes more (a full disk).
  uint32_t writeRoom = UINT32_MAX;
  // Null hands the open back to the caller. With limited room it returns a new file that the
  // caller owns, and each such file starts with the full writeRoom, so the limit is per open and
  // not shared.
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override {
    if (writeRoom == UINT32_MAX || !(flags & MSystem::openWrite)) return nullptr;
    auto* file = new FullDiskFile(writeRoom);
    if (file->Open(path, flags) == 0) return file;
    delete file;
    return nullptr;
  }

 private:
  class FullDiskFile : public MSystem::SFile {
   public:
    explicit FullDiskFile(uint32_t room) : m_room(room) {}
    uint32_t Write(const void* data, uint32_t bytes) override {
      // Writes what still fits and returns that shorter count. With room 6, two writes of 4 bytes
      // return 4 and 2, and a third returns 0.
      const uint32_t n = bytes < m_room ? bytes : m_room;
      m_room -= n;
      return n ? MSystem::SFile::Write(data, n) : 0;
    }

   private:
    uint32_t m_room;
  };
};

class ProgramCacheFileTest : public ShaderCacheTest {
 protected:
  // The old default environment is saved before it is replaced, so that TearDown can restore it
  // while the environment member still exists.
  void SetUp() override {
    ShaderCacheTest::SetUp();
    m_saved = MSystem::SEnvironmentInterface::m_pDefault;
    MSystem::SEnvironmentInterface::m_pDefault = &environment;
    // A random number and the test's name keep runs at the same time out of each other's folder.
    // The folder itself is not created here.
    dir = std::filesystem::temp_directory_path() /
          ("quillon_program_cache_" +
           std::to_string(std::random_device{}()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
  }
  void TearDown() override {
    MSystem::SEnvironmentInterface::m_pDefault = m_saved;
    std::filesystem::remove_all(dir);
    ShaderCacheTest::TearDown();
  }
  std::u16string PathText(const std::filesystem::path& p) {
    // Each byte becomes one unit, which gives the right text for ASCII paths only.
    const std::string s = p.string();
    return std::u16string(s.begin(), s.end());
  }
  SettingsEnvironment environment;
  std::filesystem::path dir;
  MSystem::SEnvironmentInterface* m_saved = nullptr;
};

TEST_F(ProgramCacheFileTest, WrittenOnlyWhenModifiedAndNamed) {
  MirelGL::S3DShaderBinaryLibrary library;
  // No library and an unmodified library both count as success, since there is nothing to write.
  EXPECT_EQ(MirelGL::SaveProgramCacheFile(nullptr), 0);
  EXPECT_EQ(MirelGL::SaveProgramCacheFile(&library), 0);  // nothing to write
  library.Add(NewBinary(u"a", 1, 1));
  // No key: nothing written, and the cache stays modified.
  EXPECT_EQ(MirelGL::SaveProgramCacheFile(&library), 1);
  EXPECT_TRUE(library.IsModified());
  // Neither dir nor "sub" exists yet, so the save has to create the missing folders.
  const auto path = dir / "sub" / "cache.bin";
  environment.settings[u"script\\opengl\\program_cache"] = PathText(path);
  // With a path set but writing not accepted, the save fails before it leaves any file behind.
  environment.acceptAll = false;
  EXPECT_EQ(MirelGL::SaveProgramCacheFile(&library), 1);
  EXPECT_FALSE(std::filesystem::exists(path));
  environment.acceptAll = true;
  // The version is read as decimal text and under a different prefix than the path. It becomes the
  // first byte of the file, and Load must be given the same 17.
  environment.settings[u"vestrel\\opengl\\program_ver"] = u"17";
  ASSERT_EQ(MirelGL::SaveProgramCacheFile(&library), 0);
  EXPECT_FALSE(library.IsModified());
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(bytes[0], 17);
  std::vector<uint8_t> raw(bytes.begin(), bytes.end());
  test_support::MemoryFile file(raw);
  MirelGL::S3DShaderBinaryLibrary reread;
  DebugCapture debug;
  ASSERT_EQ(reread.Load(&file, 17), 0u);
  EXPECT_NE(reread.Find(u"a", 1), nullptr);
}

// A save that runs out of room part-way leaves the old cache whole and the
// library modified; a later save with room replaces it.
TEST_F(ProgramCacheFileTest, AWriteFailingPartWayKeepsTheOldCache) {
  // The file sits directly in dir, so counting the folder's entries further down also reveals a
  // leftover temporary file.
  const auto path = dir / "cache.bin";
  environment.settings[u"script\\opengl\\program_cache"] = PathText(path);
  MirelGL::S3DShaderBinaryLibrary library;
  library.Add(NewBinary(u"old", 1, 1));
  ASSERT_EQ(MirelGL::SaveProgramCacheFile(&library), 0);
  auto read = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::vector<char> old = read();
  ASSERT_GT(old.size(), 12u);
  // A different key, so the next cache holds both records and is longer than the old one.
  library.Add(NewBinary(u"new", 2, 1));
  // Three places to fail: at the first byte, just after the 4-byte version, and after as many
  // bytes as the old cache has, which is still too few for two records.
  for (uint32_t room : {0u, 6u, uint32_t(old.size())}) {
    SCOPED_TRACE(room);
    environment.writeRoom = room;
    EXPECT_EQ(MirelGL::SaveProgramCacheFile(&library), 1);
    EXPECT_TRUE(library.IsModified());
    // Byte for byte the old file: the new content may not touch it until it has been written
    // completely.
    EXPECT_EQ(read(), old);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  }
  environment.writeRoom = UINT32_MAX;
  ASSERT_EQ(MirelGL::SaveProgramCacheFile(&library), 0);
  EXPECT_FALSE(library.IsModified());
  EXPECT_GT(read().size(), old.size());
}

// A FIFO or a folder where the cache file should be: refused at once (a
// FIFO would hold the open until a reader came), the cache still modified.
TEST_F(ProgramCacheFileTest, AFifoOrFolderInPlaceOfTheFileIsRefusedAtOnce) {
  MirelGL::S3DShaderBinaryLibrary library;
  library.Add(NewBinary(u"a", 1, 1));
  std::filesystem::create_directories(dir / "folder");
  const auto fifo = dir / "fifo";
  // No reader is attached, so a plain open for writing would block here and the test would hang
  // rather than fail.
  ASSERT_TRUE(platform::MakeFifo(fifo.string().c_str()));
  for (const auto& path : {fifo, dir / "folder"}) {
    SCOPED_TRACE(path.string());
    environment.settings[u"script\\opengl\\program_cache"] = PathText(path);
    EXPECT_EQ(MirelGL::SaveProgramCacheFile(&library), 1);
    EXPECT_TRUE(library.IsModified());
    EXPECT_FALSE(MirelGL::IsPlainFileOrAbsent(PathText(path).c_str()));
  }
  // The refused save must not have replaced the FIFO by a regular file.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  // A path with nothing there is acceptable, otherwise the first save could not happen.
  EXPECT_TRUE(MirelGL::IsPlainFileOrAbsent(PathText(dir / "missing").c_str()));
}

TEST(OpenGLOptionsTest, StartUpStatesAndReadingOrder) {
  // The switches and limits are globals that other code may have changed, so they are set back
  // before the start-up values are compared.
  MirelGL::ResetOpenGLOptions();
  const char16_t* const order[] = {u"any_thread",      u"non_power_of_2",       u"element_index_uint",
                                   u"gl2_0",           u"std_gouraud_shader",   u"std_phong_shader",
                                   u"compute_shader",  u"limit_bone",           u"limit_light",
                                   u"limit_shadowmap", u"env_mapping",          u"env_cube_mapping",
                                   u"env_sphere_mapping", u"env_viewport_mapping", u"env_refraction",
                                   u"normal_mapping",  u"height_mapping",       u"specular_mapping",
                                   u"global_ao_lightmap"};
  for (int i = 0; i < 19; ++i) {
    const MirelGL::OPENGL_OPTION& option = MirelGL::g_openglOptions[i];
    EXPECT_EQ(std::u16string(option.name), order[i]);
    // Exactly one of the two pointers is set: an entry is either a switch or a limit. Entries 7 to
    // 9 are the limits.
    EXPECT_NE(option.pSwitch == nullptr, option.pLimit == nullptr);
    // Off at start-up: all but the first four and compute_shader.
    if (option.pSwitch) { EXPECT_EQ(*option.pSwitch, !(i < 4 || i == 6)) << i; }
  }
  // True means switched off, in line with entries 4 and 5 of the table above.
  EXPECT_TRUE(MirelGL::MGLOpenGLContext::m_disable_create_std_gouraud_shader);
  EXPECT_TRUE(MirelGL::MGLOpenGLContext::m_disable_create_std_phong_shader);
  EXPECT_EQ(MirelGL::g_limitBone, 12);
  EXPECT_EQ(MirelGL::g_limitLight, 2);
  EXPECT_EQ(MirelGL::g_limitShadowmap, 6);
  EXPECT_EQ(MirelGL::g_pShaderBinaryLibrary, nullptr);
}

}  // namespace
