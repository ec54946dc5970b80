#include "system/s_resource_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "support/child_test.h"
#include "support/heap_leak_check.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_file.h"
#include "system/s_system.h"
#include "system/s_url_opener.h"
#include "zsl/e_memory_file.h"
#include "zsl/pe_image_builder.h"
#include "zsl/payload_carrier.h"

namespace s_resource_file_test {

using MSystem::SFileInterface;
using MSystem::SResourceModule;
using MSystem::SWin32PEBinResourceFile;
using MSystem::SWin32PEBinResourceOpener;

const std::string kArchiveBytes("QIV\0\x01\x02\xFF archive", 15);

// The resources every test module carries: the patch payload's form (text
// type), a numeric-type one, one name under both types and an id.
std::vector<pe_test::Resource> Resources() {
  return {
      {u"RT_RCDATA", u"IDR_ARCHIVE", 1041, kArchiveBytes},
      {10, u"OTHER", 1033, "other data"},
      {u"RT_RCDATA", u"BOTH", 1041, "text type"},
      {10, u"BOTH", 1041, "numeric type"},
      {10, 42, 0, "by id"},
  };
}

// A resource-only PE image + the payload trailer, to follow a program of
// programSize bytes.
std::string ImageAndTrailer(uint64_t programSize) {
  pe_test::Bytes image = pe_test::BuildImage(Resources());
  PayloadImage payload;
  payload.offset = programSize;
  payload.length = image.size();
  payload.digest = platform::DigestBytes(image.data(), image.size());
  EMemoryFile trailer;
  trailer.Create(0);
  if (zslWritePayloadTrailer(&trailer, payload) != ZSL_SUCCESS) return "";
  return std::string(image.begin(), image.end()) +
         std::string(reinterpret_cast<const char*>(trailer.GetBuffer()), trailer.GetLength());
}

// program + a resource-only PE image + the payload trailer.
std::string CarryImage(const std::string& program) { return program + ImageAndTrailer(program.size()); }

std::string Contents(SFileInterface* file) {
  std::string out(file->GetLength(), '\0');
  file->Seek(0, 0);
  out.resize(file->Read(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

class ResourceFileTest : public ::testing::Test {
 protected:
  TempDir m_dir;
  std::string m_path = m_dir.Path() + "/program";
  void SetUp() override { std::ofstream(m_path, std::ios::binary) << CarryImage(std::string(300, '\x7F')); }
};

TEST_F(ResourceFileTest, NamesFindTheirDataNumericTypeFirst) {
  SResourceModule module(m_path.c_str());
  const struct {
    const char16_t* name;
    const char* data;  // null: not found
  } cases[] = {
      {u"IDR_ARCHIVE", nullptr},  // checked byte for byte below
      {u"OTHER", "other data"},
      {u"BOTH", "numeric type"},
      {u"#42", "by id"},
      {u"idr_archive", nullptr},  // names are case-sensitive
      {u"MISSING", nullptr},
      {u"", nullptr},
      {u"#", nullptr},
  };
  for (const auto& c : cases) {
    SWin32PEBinResourceFile file;
    int32_t result = file.Open(&module, c.name);
    if (c.data) {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(Contents(&file), c.data);
    } else if (std::u16string(c.name) != u"IDR_ARCHIVE") {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(file.GetLength(), 0u);
    }
  }
  SWin32PEBinResourceFile archive;
  ASSERT_EQ(archive.Open(&module, u"IDR_ARCHIVE"), 0);
  EXPECT_EQ(Contents(&archive), kArchiveBytes);
  // A failed reopen leaves the file detached.
  EXPECT_EQ(archive.Open(&module, u"MISSING"), 1);
  EXPECT_EQ(archive.GetLength(), 0u);
}

TEST_F(ResourceFileTest, FilesAreReadOnlyMemoryFiles) {
  SResourceModule module(m_path.c_str());
  SWin32PEBinResourceFile file;
  ASSERT_EQ(file.Open(&module, u"OTHER"), 0);
  EXPECT_TRUE(file.IsKindOf(&MSystem::SMemoryReferenceFile::m_RuntimeClass));
  EXPECT_STREQ(file.GetClassName(), "MSystem::SWin32PEBinResourceFile");
  EXPECT_EQ(file.Seek(6, 0), 6u);
  EXPECT_EQ(file.Write("XXXX", 4), 0u);
  EXPECT_EQ(file.GetPosition(), 6u);
  EXPECT_EQ(Contents(&file), "other data");
  EXPECT_EQ(file.Seek(-3, 2), 7u);
  EXPECT_EQ(file.Seek(100, 1), 10u);
  char buffer[4];
  EXPECT_EQ(file.Read(buffer, 4), 0u);

  file.Seek(2, 0);
  SFileInterface* copy = file.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(MSystem::zsl_file_cast<SWin32PEBinResourceFile>(static_cast<MSystem::SFileOpener*>(copy)), nullptr);
  EXPECT_EQ(copy->GetPosition(), 0u);
  EXPECT_EQ(Contents(copy), "other data");
  delete copy;

  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.Read(buffer, 4), 0u);
}

TEST_F(ResourceFileTest, OpenerServesOnlyWhatExists) {
  SResourceModule module(m_path.c_str());
  SWin32PEBinResourceOpener opener(&module);
  SFileInterface* file = opener.OpenFile(u"BOTH", 0x85);  // the flags are ignored
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Contents(file), "numeric type");
  EXPECT_EQ(file->Write("x", 1), 0u);
  delete file;
  EXPECT_EQ(opener.OpenFile(u"MISSING", 0x12), nullptr);
  EXPECT_TRUE(opener.IsExistingFile(u"IDR_ARCHIVE"));
  EXPECT_FALSE(opener.IsExistingFile(u"MISSING"));
  MSystem::FILE_STATUS status;
  EXPECT_EQ(opener.GetFileStatus(u"IDR_ARCHIVE", status), 1);
  MSystem::SObjectArray<MSystem::SString> names;
  opener.ListFiles(names, u"");
  opener.ListDirectories(names, u"");
  EXPECT_EQ(names.GetLength(), 0u);
  EXPECT_EQ(opener.RemoveFile(u"IDR_ARCHIVE"), 1);
  EXPECT_EQ(opener.RenameFile(u"IDR_ARCHIVE", u"X"), 1);
  EXPECT_TRUE(opener.IsExistingFile(u"IDR_ARCHIVE"));
}

TEST_F(ResourceFileTest, FilesWithoutAnImageHoldNoResources) {
  std::string plain = m_dir.Path() + "/plain";
  std::ofstream(plain, std::ios::binary) << std::string(300, '\x7F');
  std::string damaged = m_dir.Path() + "/damaged";  // one image byte differs from the digest
  std::string bytes = CarryImage(std::string(300, '\x7F'));
  bytes[bytes.size() - 60] ^= 1;
  std::ofstream(damaged, std::ios::binary) << bytes;
  for (const std::string& path : {plain, damaged, m_dir.Path() + "/missing"}) {
    SResourceModule module(path.c_str());
    EXPECT_FALSE(module.HasResources()) << path;
    SWin32PEBinResourceOpener opener(&module);
    EXPECT_EQ(opener.OpenFile(u"IDR_ARCHIVE", 0x12), nullptr);
    EXPECT_FALSE(opener.IsExistingFile(u"OTHER"));
  }
  SResourceModule module(m_path.c_str());
  EXPECT_TRUE(module.HasResources());
}

// This test program carries no image: after start-up "assets://" routes to
// its resources and finds none, while plain and "file://" paths reach the
// files; shut-down takes the openers away.
TEST(SystemStartUpRoutingTest, SchemesRouteAfterInitialize) {
  TempDir dir;
  ScopedEnv drive("QUILLON_DRIVE_T", dir.Path());
  std::ofstream(dir.Path() + "/a.txt") << "abc";
  MSystem::Initialize();
  ASSERT_EQ(MSystem::g_pURLOpener, &MSystem::g_defURLOpener);
  SFileInterface* file = MSystem::OpenFile(u"file://T:\\a.txt", 0x12);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Contents(file), "abc");
  delete file;
  EXPECT_TRUE(MSystem::IsExistingFile(u"T:\\A.TXT"));
  EXPECT_EQ(MSystem::OpenFile(u"assets://IDR_ARCHIVE", 0x12), nullptr);
  EXPECT_FALSE(MSystem::IsExistingFile(u"assets://IDR_ARCHIVE"));
  EXPECT_EQ(MSystem::OpenFile(u"http://example.invalid/x", 0x12), nullptr);
  MSystem::Finalize();
  EXPECT_EQ(MSystem::g_pURLOpener, nullptr);
}

constexpr char kChildVariable[] = "QUILLON_RESOURCE_CHILD";

// Run only inside a copy of this program that carries the image.
TEST(ResourceChildTest, ReadsTheProgramsOwnResources) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs in the child program only";
  QUILLON_TEST_KEEPS_HEAP_BLOCKS("the program's resource module loads its image once and keeps it for the process");
  MSystem::Initialize();
  SFileInterface* archive = MSystem::OpenFile(u"assets://IDR_ARCHIVE", 0x12);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(Contents(archive), kArchiveBytes);
  EXPECT_EQ(archive->Write("x", 1), 0u);
  EXPECT_EQ(Contents(archive), kArchiveBytes);
  delete archive;
  SFileInterface* both = MSystem::OpenFile(u"ASSETS://BOTH", 0x12);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(Contents(both), "numeric type");
  delete both;
  EXPECT_TRUE(MSystem::IsExistingFile(u"assets://OTHER"));
  EXPECT_FALSE(MSystem::IsExistingFile(u"assets://MISSING"));
  EXPECT_EQ(MSystem::OpenFile(u"assets://MISSING", 0x12), nullptr);
  MSystem::Finalize();
}

TEST(ResourceChildTest, AProgramCarryingAnImageReadsItThroughAssets) {
  if (std::getenv(kChildVariable)) GTEST_SKIP();
  TempDir dir;
  std::string program = dir.Path() + "/carrier";
  // The test program is large: copied by the file system, not through memory.
  const std::string self = platform::ModuleFileName();
  std::filesystem::copy_file(self, program);
  {
    std::ofstream out(program, std::ios::binary | std::ios::app);
    out << ImageAndTrailer(std::filesystem::file_size(self));
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ScopedEnv child(kChildVariable, "1");
  std::string command = program + " --gtest_filter=ResourceChildTest.ReadsTheProgramsOwnResources";
  test_support::ExpectChildPasses(command);
}

}  // namespace
