// The adapter that shows an old-layer file as a system-layer file, in the
// shape the archive's cipher chains use it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "system/mcl_checksum.h"
#include "system/zsl_file_adapters.h"
#include "zsl/e_memory_file.h"

namespace zsl_file_adapter_test {

// A memory file that tells when it is deleted.
class WatchedFile : public EMemoryFile {
 public:
  explicit WatchedFile(int* deletions) : m_deletions(deletions) {}
  ~WatchedFile() override { ++*m_deletions; }
  ZSLFileObject* Duplicate() override {
    WatchedFile* copy = new WatchedFile(m_deletions);
    copy->Attach(const_cast<uint8_t*>(GetBuffer()), GetLength());
    return copy;
  }

 private:
  int* m_deletions;
};

TEST(ZSLFileAdapterTest, ReadsAreCutAtTheEndOfTheFile) {
  int deletions = 0;
  uint8_t four[4] = {'a', 'b', 'c', 'd'};
  WatchedFile* file = new WatchedFile(&deletions);
  ASSERT_EQ(file->Attach(four, 4), 0u);
  SZSLFileInterface adapter(file, true);
  MSystem::SInputStream& input = adapter;
  char out[10];
  EXPECT_EQ(input.Read(out, 10), 4u);
  EXPECT_EQ(std::string(out, 4), "abcd");
  // Both stream faces answer type questions through the adapter.
  EXPECT_EQ(static_cast<MSystem::SInputStream&>(adapter).GetClassName(), std::string("SZSLFileInterface"));
  EXPECT_TRUE(static_cast<MSystem::SOutputStream&>(adapter).IsKindOf(&MSystem::SFileInterface::m_RuntimeClass));
}

TEST(ZSLFileAdapterTest, OwnershipDecidesWhoDeletesTheFile) {
  int deletions = 0;
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  WatchedFile* file = new WatchedFile(&deletions);
  ASSERT_EQ(file->Attach(bytes, 8), 0u);
  {
    SZSLFileInterface borrowed(file, false);
    MSystem::SFileInterface* copy = borrowed.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetLength(), 8u);
    delete copy;  // the duplicate's adapter deletes its own file
    EXPECT_EQ(deletions, 1);
  }
  EXPECT_EQ(deletions, 1);  // not owned: left alive and usable
  uint8_t out[8];
  file->Seek(0, 0);
  EXPECT_EQ(file->Read(out, 8), 8u);
  delete file;
}

// The checksum streams of the chains start with a CRC register of all ones
// and a zero XOR accumulator.
TEST(ZSLFileAdapterTest, ChecksumStreamsStartEmpty) {
  MirelCL::CRC32OutputStream stream(nullptr);
  EXPECT_EQ(static_cast<MirelCL::CRC32Context&>(stream).GetRegister(), 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<MirelCL::XOR32Context&>(stream).GetXOR32(), 0u);
  EXPECT_EQ(stream.Write("abc", 3), 0u);  // no stream attached
}

}  // namespace
