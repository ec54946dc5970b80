/*
 * Checks EMemoryFile in its two storage modes: a heap buffer made by Create, which grows on writes
 * and seeks, and a caller's buffer taken by Attach, which keeps its size. Each test builds its own
 * file object and follows one position through writes, seeks and reads, so the expected numbers
 * depend on the calls before them. Duplicate links the modes, turning an attached file into one
 * that owns a growable copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "zsl/e_memory_file.h"

namespace e_memory_file_test {
std::string Contents(EMemoryFile& f) { return std::string(reinterpret_cast<const char*>(f.GetBuffer()), f.GetLength()); }

TEST(EMemoryFile, OwnedBufferGrowsByHalfTheCapacityPlusTheWrite) {
  EMemoryFile f;
  ASSERT_EQ(f.Create(0), ZSL_SUCCESS);
  EXPECT_EQ(f.GetOpenFlags(), 7u);
  char data[4000];
  memset(data, 'x', sizeof(data));
  EXPECT_EQ(f.Write(data, 100), 100u);
  EXPECT_EQ(f.GetCapacity(), 4096u);
  EXPECT_EQ(f.Write(data, 4000), 4000u);  // end 4100
  // Half the old capacity plus the new end plus the write size, rounded up to 4096: 2048 + 4100 +
  // 4000 = 10148, which gives 12288.
  EXPECT_EQ(f.GetCapacity(), (4096u / 2 + 4100 + 4000 + 4095) / 4096 * 4096);
  EXPECT_EQ(f.GetLength(), 4100u);
  EXPECT_EQ(f.GetPosition(), 4100u);
}

TEST(EMemoryFile, SeeksReadsAndTruncation) {
  EMemoryFile f;
  f.Create(16);
  f.Write("0123456789", 10);
  struct Case {
    int32_t distance, origin;
    uint32_t position;
  };
  const Case cases[] = {
      {3, 0, 3}, {2, 1, 5}, {-4, 2, 6}, {-100, 1, 0}, {-5, 0, 0}, {4, 9, 0} /* unknown origin keeps it */,
  };
  // The cases share one file, so their order matters: 3, then 3 + 2 = 5, then 10 - 4 = 6 from the
  // end, then 6 - 100 held at 0.
  for (const Case& c : cases) EXPECT_EQ(f.Seek(c.distance, c.origin), c.position) << c.distance << "," << c.origin;

  // Seeking past the end of an owned buffer extends it with zeros.
  EXPECT_EQ(f.Seek(20, 0), 20u);
  EXPECT_EQ(f.GetLength(), 20u);
  EXPECT_EQ(Contents(f), std::string("0123456789\0\0\0\0\0\0\0\0\0\0", 20));

  f.Seek(4, 0);
  EXPECT_EQ(f.SetEndOfFile(), ZSL_SUCCESS);
  EXPECT_EQ(Contents(f), "0123");
  char buffer[8];
  f.Seek(1, 0);
  EXPECT_EQ(f.Read(buffer, 8), 3u);
  EXPECT_EQ(f.Read(buffer, 8), 0u);
}

TEST(EMemoryFile, AttachedBufferIsReadInPlaceAndNeverGrown) {
  char caller[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  EMemoryFile f;
  ASSERT_EQ(f.Attach(caller, 6), ZSL_SUCCESS);
  EXPECT_EQ(f.GetOpenFlags(), 2u);
  char buffer[10] = {};
  EXPECT_EQ(f.Read(buffer, 10), 6u);
  EXPECT_EQ(f.Read(buffer, 10), 0u);
  EXPECT_EQ(f.Seek(10, 0), 10u);  // the position may pass the end
  EXPECT_EQ(f.GetLength(), 6u);
  EXPECT_EQ(f.Read(buffer, 1), 0u);
  EXPECT_EQ(f.Write("zz", 2), 0u);

  // A write overwrites in place and stops at the end of the caller's buffer:
  // the buffer was never the heap's to reallocate.
  f.Seek(4, 0);
  // Only offsets 4 and 5 lie inside the attached length of 6. The array is longer than that, so an
  // overrun would show in 'g' and 'h'.
  EXPECT_EQ(f.Write("WXYZ", 4), 2u);
  EXPECT_EQ(std::string(caller, 8), "abcdWXgh");
  EXPECT_EQ(f.GetLength(), 6u);
  f.Close();
  EXPECT_EQ(f.GetOpenFlags(), 0u);
  EXPECT_EQ(std::string(caller, 8), "abcdWXgh");  // not freed, not touched
}

TEST(EMemoryFile, DuplicateOwnsAnIndependentCopy) {
  char caller[] = "shared";
  EMemoryFile f;
  f.Attach(caller, 6);
  f.Seek(3, 0);
  std::unique_ptr<ZSLFileObject> copy(f.Duplicate());
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->IsKindOf(&EMemoryFile::m_RuntimeClass));
  EXPECT_EQ(copy->GetPosition(), 0u);
  EXPECT_EQ(copy->GetOpenFlags() & ZSLFileObject::modeWrite, ZSLFileObject::modeWrite);
  EXPECT_EQ(copy->Write("SH", 2), 2u);
  EXPECT_EQ(copy->Seek(0, 2), 6u);
  EXPECT_EQ(copy->Write("!", 1), 1u);  // the copy may grow
  EXPECT_STREQ(caller, "shared");
  char buffer[8] = {};
  copy->Seek(0, 0);
  // Six copied bytes plus the appended one make 7; the zeroed buffer supplies the terminator for
  // the string comparison.
  EXPECT_EQ(copy->Read(buffer, 8), 7u);
  EXPECT_STREQ(buffer, "SHared!");
}

TEST(EMemoryFile, ClosedFileDoesNothing) {
  EMemoryFile f;
  char buffer[4];
  EXPECT_EQ(f.Read(buffer, 4), 0u);
  EXPECT_EQ(f.Write("ab", 2), 0u);
  EXPECT_EQ(f.GetLength(), 0u);
}

}  // namespace e_memory_file_test
