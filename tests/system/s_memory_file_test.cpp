/*
 * Checks a file over a caller's memory block and the smart file that wraps another file. The
 * memory file must keep reads, writes and seeks inside the attached length, which can shrink but
 * does not grow through a write. The smart file passes calls to its wrapped file and its opener,
 * and must still answer when either is gone. The last test installs the default URL opener and
 * removes it again, because the other smart file checks expect none.
 */
#include "system/s_memory_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "system/s_file.h"
#include "system/s_system_steps.h"

namespace s_memory_file_test {

using MSystem::SMemoryReferenceFile;
using MSystem::SSmartFile;
using MSystem::SString;

TEST(SystemMemoryFileTest, ReadsWritesAndSeeksAreClamped) {
  // The eleventh byte is the terminator. It stays outside the attached ten, so no clamped write
  // may reach it.
  char block[11] = "0123456789";
  SMemoryReferenceFile file;
  file.AttachMemory(block, 10);
  EXPECT_TRUE(file.IsSeekable());
  EXPECT_EQ(file.Seek(8, 0), 8u);
  char out[8] = {};
  // From position 8 two bytes are left, so a read of 5 gives 2 and the next one gives 0 at the
  // end.
  EXPECT_EQ(file.Read(out, 5), 2u);
  EXPECT_EQ(std::string(out, 2), "89");
  EXPECT_EQ(file.Read(out, 5), 0u);
  struct Case {
    int64_t distance;
    int32_t method;
    uint64_t position;
  };
  // Each seek starts where the row before it ended, so the order matters; the first starts at 10.
  // Method 1 counts from the current position and 2 from the end: 10 - 100 is clamped to 0, and 10
  // + 5 to 10. The unknown method 7 counts from the start, as 10 + 3 would have given 10, not 3.
  // INT64_MAX from position 3 must not overflow into a negative position.
  const Case seeks[] = {{-100, 1, 0},          {5, 2, 10},  {int64_t{1} << 32, 0, 10}, {3, 7, 3},
                        {INT64_MAX, 1, 10},    {INT64_MIN, 2, 0}, {-1, 2, 9}};
  for (const Case& c : seeks) EXPECT_EQ(file.Seek(c.distance, c.method), c.position) << c.distance;
  file.Seek(8, 0);
  // Just W and X fit between 8 and 10; the rest is dropped and the length stays.
  EXPECT_EQ(file.Write("WXYZ", 4), 2u);
  EXPECT_EQ(std::string(block, 10), "01234567WX");
  EXPECT_EQ(file.GetLength(), 10u);
}

TEST(SystemMemoryFileTest, ShorterMemoryAndDuplicates) {
  char block[11] = "0123456789";
  SMemoryReferenceFile file;
  file.AttachMemory(block, 10);
  file.Seek(6, 0);
  // The copy starts at the same position but moves on its own, and the caller deletes it.
  MSystem::SFileInterface* copy = file.Duplicate();
  char out[4];
  EXPECT_EQ(copy->GetPosition(), 6u);
  EXPECT_EQ(copy->Read(out, 4), 4u);
  EXPECT_EQ(file.GetPosition(), 6u);
  delete copy;

  // Attaching a shorter block keeps position 6, now past the length of 4. Reads there give nothing
  // and SetEndOfFile fails with 1, until a seek brings the position back inside.
  file.AttachMemory(block, 4);
  EXPECT_EQ(file.GetPosition(), 6u);
  EXPECT_EQ(file.Read(out, 1), 0u);
  EXPECT_EQ(file.SetEndOfFile(), 1);
  EXPECT_EQ(file.Seek(2, 0), 2u);
  EXPECT_EQ(file.SetEndOfFile(), 0);
  EXPECT_EQ(file.GetLength(), 2u);

  SMemoryReferenceFile assigned;
  // Assignment carries over the shortened length and the position, not just the block.
  assigned = file;
  EXPECT_EQ(assigned.GetLength(), 2u);
  EXPECT_EQ(assigned.GetPosition(), 2u);
}

// Counts what it is asked and offers one file.
class CountingOpener : public MSystem::SFileOpener {
 public:
  // Raised by OpenFile and IsExistingFile alone, so the other calls in the test do not change the
  // count.
  int asks = 0;
  MSystem::SFileInterface* OpenFile(const char16_t*, uint32_t) override {
    ++asks;
    return nullptr;
  }
  bool IsExistingFile(const char16_t*) override {
    ++asks;
    return true;
  }
  int32_t GetFileStatus(const char16_t*, MSystem::FILE_STATUS&) override { return 0; }
  void ListFiles(MSystem::SObjectArray<SString>& out, const char16_t*) override { out.Add(new SString(u"f")); }
  void ListDirectories(MSystem::SObjectArray<SString>&, const char16_t*) override {}
  int32_t CreateDirectory(const char16_t*, uint32_t) override { return 0; }
};

TEST(SystemMemoryFileTest, SmartFileForwardsAndFollowsItsOpener) {
  // With nothing wrapped, reads and lengths give 0, and calls that report a status give 1 for
  // failure.
  SSmartFile empty;
  EXPECT_EQ(empty.GetLength(), 0u);
  EXPECT_EQ(empty.SetEndOfFile(), 1);
  EXPECT_FALSE(empty.IsSeekable());
  EXPECT_EQ(empty.Duplicate(), nullptr);
  char buffer[4];
  EXPECT_EQ(empty.Read(buffer, 4), 0u);
  EXPECT_EQ(empty.CreateDirectory(u"x", 0), 1);
  EXPECT_EQ(empty.GetFileInterface(), &empty);

  char block[5] = "abcd";
  SMemoryReferenceFile* inner = new SMemoryReferenceFile;
  inner->AttachMemory(block, 4);
  CountingOpener* opener = new CountingOpener;
  {
    // The last argument hands the inner file over to the smart file, so the test never deletes it.
    SSmartFile smart(opener, inner, true);
    EXPECT_EQ(smart.Read(buffer, 3), 3u);
    EXPECT_EQ(smart.GetPosition(), 3u);
    EXPECT_TRUE(smart.IsExistingFile(u"any"));
    EXPECT_EQ(smart.CreateDirectory(u"d", 0), 0);
    MSystem::SObjectArray<SString> names;
    smart.ListFiles(names, u"");
    EXPECT_EQ(names.GetLength(), 1u);
    MSystem::SFileInterface* copy = smart.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetPosition(), 3u);
    EXPECT_TRUE(copy->IsExistingFile(u"any"));
    // One question came from the smart file and one from its copy, which shows that the copy uses
    // the same opener.
    EXPECT_EQ(opener->asks, 2);
    // The opener dies: both files fall back to the URL opener (none here).
    delete opener;
    EXPECT_FALSE(smart.IsExistingFile(u"any"));
    EXPECT_FALSE(copy->IsExistingFile(u"any"));
    // The same call gave 0 while the opener lived; 1 shows that it no longer reaches it.
    EXPECT_EQ(smart.CreateDirectory(u"d", 0), 1);
    delete copy;
  }
}

TEST(SystemMemoryFileTest, SmartFileWithoutOpenerListsPlainDirectories) {
  SSmartFile smart;
  MSystem::SObjectArray<SString> names;
  // The stale entry proves that listing empties the array first, even when there is nothing to
  // fill it.
  names.Add(new SString(u"stale"));
  smart.ListDirectories(names, u".");
  EXPECT_EQ(names.GetLength(), 0u);  // no URL opener: only emptied
  MSystem::RegisterDefaultSchemes();
  MSystem::InstallDefaultURLOpener();
  names.Add(new SString(u"stale"));
  smart.ListDirectories(names, u".");
  bool dotdot = false;
  for (uint32_t i = 0; i < names.GetLength(); ++i) {
    EXPECT_NE(names[i]->Compare(u"stale"), 0);
    dotdot |= names[i]->Compare(u"..") == 0;
  }
  EXPECT_TRUE(dotdot);
  // The opener is shared state: left installed, it would answer in tests that count on having
  // none.
  MSystem::RemoveDefaultOpeners();

  SMemoryReferenceFile* kept = new SMemoryReferenceFile;
  smart.AttachFile(kept, false);
  smart.DetachFile();
  EXPECT_EQ(smart.GetWrappedFile(), nullptr);
  delete kept;  // not owned: still alive after the detach
}

}  // namespace
