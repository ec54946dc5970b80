#include "system/zsl_file_adapters.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_file.h"
#include "system/s_memory_file.h"
#include "zsl/e_raw_file.h"

namespace zsl_file_adapters_test {

class SystemFileAdapterTest : public ::testing::Test {
 protected:
  TempDir m_dir;
  ScopedEnv m_drive{"QUILLON_DRIVE_T", m_dir.Path()};
};

TEST_F(SystemFileAdapterTest, ReadsThroughTheAdapterEqualDirectReads) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 7));
  MSystem::SFile* made = MSystem::SFile::NewOpen(u"T:\\raw.bin", 0x85);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->Write(data.data(), 3000), 3000u);
  delete made;

  ERawFile* direct = new ERawFile;
  ERawFile* wrapped = new ERawFile;
  ASSERT_EQ(direct->Open("T:\\raw.bin", ZSLFileObject::modeRead), 0u);
  ASSERT_EQ(wrapped->Open("T:\\raw.bin", ZSLFileObject::modeRead), 0u);
  SZSLFileInterface adapter(wrapped, true);
  EXPECT_FALSE(adapter.IsExistingFile(u"T:\\raw.bin"));
  EXPECT_TRUE(adapter.IsSeekable());
  EXPECT_EQ(adapter.GetLength(), 3000u);
  const uint32_t sizes[] = {1, 100, 1000, 4096};
  for (uint32_t size : sizes) {
    std::string a(size, '\0'), b(size, '\0');
    uint32_t na = direct->Read(a.data(), size);
    uint32_t nb = static_cast<MSystem::SInputStream&>(adapter).Read(b.data(), size);
    EXPECT_EQ(na, nb);
    EXPECT_EQ(a, b);
    EXPECT_EQ(adapter.GetPosition(), direct->GetLargePosition());
  }
  EXPECT_EQ(adapter.Seek(-1, 2), 2999u);
  MSystem::SFileInterface* copy = adapter.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(static_cast<MSystem::SFileOpener*>(copy)->GetClassName(), "SZSLFileInterface");
  delete copy;
  delete direct;
}

TEST_F(SystemFileAdapterTest, SystemFileAsOldFileSignExtendsAndTruncates) {
  MSystem::SFile* file = MSystem::SFile::NewOpen(u"T:\\big.bin", 0x87);
  ASSERT_NE(file, nullptr);
  const uint64_t big = (uint64_t{5} << 30) + 123;  // sparse: nothing written
  ASSERT_EQ(file->Seek(static_cast<int64_t>(big), 0), big);
  ASSERT_EQ(file->SetEndOfFile(), 0);
  ZSLSFileInterface adapter(file);
  EXPECT_STREQ(adapter.GetClassName(), "ZSLSFileInterface");
  EXPECT_EQ(adapter.GetLength(), static_cast<uint32_t>(big));
  EXPECT_EQ(adapter.GetLargeLength(), big);
  EXPECT_EQ(adapter.Seek(-1, 2), static_cast<uint32_t>(big - 1));
  EXPECT_EQ(adapter.GetLargePosition(), big - 1);
  unsigned char last = 0xFF;
  EXPECT_EQ(adapter.Read(&last, 1), 1u);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(adapter.OpenRelativeFile(u"x", ZSLFileObject::modeRead), nullptr);
  ZSLFileObject* copy = adapter.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetLargeLength(), big);
  delete copy;
}

TEST_F(SystemFileAdapterTest, AdapterWithoutOwnsLeavesItsFileAlive) {
  ERawFile* raw = new ERawFile;
  ASSERT_EQ(raw->Open("T:\\alive.bin", ZSLFileObject::modeCreate | ZSLFileObject::modeWrite), 0u);
  {
    SZSLFileInterface adapter(raw, false);
    EXPECT_EQ(static_cast<MSystem::SOutputStream&>(adapter).Write("abc", 3), 3u);
  }
  EXPECT_EQ(raw->GetLength(), 3u);  // still open and usable
  delete raw;
}

}  // namespace
