// Archive export: the layout of the archive, the messages, the partial
// result, and reading the archive back after the sources are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "composer_test_support.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "support/temp_dir.h"
#include "system/s_byte_buffer.h"
#include "system/s_file.h"
#include "system/s_xml_document.h"
#include "zsl/mgl_archive_file.h"

namespace s3d_scene_composer_export_test {

using composer_test::HeapBlocks;
using Kolmo::MGLArchiveFile;
using MirelGL::S3DSceneComposer;

// Puts small files into a temporary folder, loads them as binary assets, exports the composer to
// one archive and checks what came out. The archive is walked entry by entry with MGLArchiveFile,
// and the first test also loads it into a new composer after the sources are deleted.
// CapturingComposer keeps the reported errors, while the ArchiveExport fixture supplies the files
// and paths and compares the engine's heap blocks around each test.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// Like Wide, this copies unit by unit without decoding, so it is right for ASCII only. The tests
// use it for text shown on a failure.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Overrides the error output without calling the base class, so each reported text ends up in the
// list and can be counted and compared.
class CapturingComposer : public S3DSceneComposer {
 public:
  explicit CapturingComposer(MirelGL::S3DCompositionManager* manager) : S3DSceneComposer(manager) {}
  std::vector<std::u16string> errors;
  // A null message is stored as an empty text, so the number of errors stays right.
  void OutputError(const char16_t* message, const char16_t*, int32_t, const char16_t*) override {
    errors.emplace_back(message ? message : u"");
  }
};

// Every file of an archive folder, by path ("a\\b"), with its bytes; the
// document entry's text under its name.
void ListArchive(MGLArchiveFile& archive, const std::string& prefix, std::map<std::string, std::string>& files,
                 std::vector<std::string>& folders) {
  MGLArchiveFile::Directory* directory = archive.GetCurrentDirectory();
  ASSERT_NE(directory, nullptr);
  // The names are copied out before the walk, which then no longer depends on the directory object
  // while it enters folders and opens entries.
  std::vector<std::pair<std::string, bool>> entries;
  for (uint32_t i = 0; i < directory->GetEntryCount(); ++i) {
    const MGLArchiveFile::ENTRY* e = directory->GetEntryAt(i);
    entries.emplace_back(e->name, e->IsDirectory());
  }
  for (const auto& [name, folder] : entries) {
    const std::u16string wide = Wide(name);
    if (folder) {
      folders.push_back(prefix + name);
      ASSERT_EQ(archive.EnterDirectory(wide.c_str(), nullptr), 0) << name;
      ListArchive(archive, prefix + name + "\\", files, folders);
      // Each entered folder is left again, so the next name is looked up in the folder it was
      // listed in.
      ASSERT_EQ(archive.LeaveDirectory(), 0);
      continue;
    }
    ASSERT_EQ(archive.OpenEntry(wide.c_str(), nullptr, 0), 0) << name;
    std::string bytes(static_cast<size_t>(archive.GetLength()), '\0');
    // An empty entry is not read, but it still gets its place in the map with an empty text.
    if (!bytes.empty()) {
      EXPECT_EQ(archive.Read(bytes.data(), uint32_t(bytes.size())), bytes.size());
    }
    archive.CloseEntry();
    files[prefix + name] = bytes;
  }
}

class ArchiveExport : public ::testing::Test {
 protected:
  // The temporary folder is a member and lives across both counts; what a test body creates is
  // gone before TearDown, because its locals end with the body.
  void SetUp() override { m_blocks = HeapBlocks(); }
  void TearDown() override { EXPECT_EQ(HeapBlocks(), m_blocks) << "engine heap blocks left"; }

  std::string Put(const std::string& relative, const std::string& bytes) {
    const std::filesystem::path path = std::filesystem::path(dir.Path()) / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::u16string P(const std::string& relative) const { return Wide(dir.Path() + "/" + relative); }
  // The file is loaded at once, so it must have been written with Put before. Deleting it
  // afterwards leaves the asset in place.
  void AddBinary(S3DSceneComposer& composer, const char16_t* name, const std::string& relative) {
    EXPECT_EQ(composer.LoadAsset(composer.GetAssets(), u"binary", name, P(relative).c_str(), u"", nullptr), 0);
    ASSERT_NE(composer.GetAssets().GetBinary(name), nullptr) << relative;
  }
  // Returns nothing and hands the file back through the reference, because the ASSERT macros can
  // only be used in a function returning void. The tests end with archive.Close() and do not
  // delete the file themselves.
  void Open(MGLArchiveFile& archive, MSystem::SFile*& file, const std::u16string& path) {
    file = MSystem::SFile::NewOpen(path.c_str(), 0x12);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(archive.Open(file, true, 0, nullptr), 0);
  }

  TempDir dir;
  uint32_t m_blocks = 0;
};

TEST_F(ArchiveExport, FoldersFilesAndAFileAboveTheBaseLandWhereTheDocumentFindsThem) {
  Put("base/tex/a.bin", "AAA");
  Put("base/tex/b.bin", "BB");
  Put("base/snd/deep/c.bin", "C");
  Put("base/top.bin", "top");
  Put("up.bin", "above");
  const std::u16string archivePath = P("out.qiv");
  // Declared outside the blocks because the exporting composer and the later loading one both use
  // it and must end before it.
  MirelGL::S3DCompositionManager manager;
  {
    CapturingComposer composer(&manager);
    composer.SetAssetsBaseDir(P("base").c_str());
    AddBinary(composer, u"a", "base/tex/a.bin");
    AddBinary(composer, u"b", "base/tex/b.bin");
    AddBinary(composer, u"c", "base/snd/deep/c.bin");
    AddBinary(composer, u"top", "base/top.bin");
    AddBinary(composer, u"up", "up.bin");
    // A folder resource has no bytes: it must add neither a file nor a folder to the archive lists
    // below.
    composer.GetAssets().AddEmptyResource(u"folder", u"folder", u"f", nullptr);
    // The file above the base is reported but still exported, so the result is 0 and not the
    // partial one.
    EXPECT_EQ(composer.ExportComposeArchive(archivePath.c_str()), 0);
    ASSERT_EQ(composer.errors.size(), 1u);
    EXPECT_EQ(composer.errors[0], u"リソース 'up' のパスが不正です（'..\\up.bin'）");
  }
  {
    MGLArchiveFile archive;
    MSystem::SFile* file = nullptr;
    Open(archive, file, archivePath);
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;
    ListArchive(archive, "", files, folders);
    archive.Close();
    // A folder comes before its subfolders, and snd before tex, although the files of tex were
    // added first.
    EXPECT_EQ(folders, (std::vector<std::string>{"snd", "snd\\deep", "tex"}));
    // Five binaries and the document entry.
    ASSERT_EQ(files.size(), 6u);
    EXPECT_EQ(files["tex\\a.bin"], "AAA");
    EXPECT_EQ(files["tex\\b.bin"], "BB");
    EXPECT_EQ(files["snd\\deep\\c.bin"], "C");
    EXPECT_EQ(files["top.bin"], "top");
    EXPECT_EQ(files["up.bin"], "above");
    const std::string& document = files["__default.xmlprs"];
    // The paths in the document are relative to the archive, so it must not name a base folder of
    // the disk.
    EXPECT_EQ(document.find("assets_base_dir"), std::string::npos);
    EXPECT_NE(document.find("src=\"up.bin\""), std::string::npos) << document;
    EXPECT_NE(document.find("src=\"tex\\a.bin\""), std::string::npos) << document;
  }
  // The sources gone, the archive alone gives every asset back.
  std::filesystem::remove_all(dir.Path() + "/base");
  std::filesystem::remove(dir.Path() + "/up.bin");
  {
    CapturingComposer loaded(&manager);
    // With every source deleted, these bytes can come only from the archive, up.bin included,
    // which now lies at its root.
    ASSERT_EQ(loaded.LoadComposeFile(archivePath.c_str()), 0);
    EXPECT_TRUE(loaded.errors.empty()) << Narrow(loaded.errors.empty() ? u"" : loaded.errors[0]);
    const std::pair<const char16_t*, const char*> expected[] = {
        {u"a", "AAA"}, {u"b", "BB"}, {u"c", "C"}, {u"top", "top"}, {u"up", "above"}};
    for (const auto& [name, bytes] : expected) {
      MSystem::SByteBuffer* buffer = loaded.GetAssets().GetBinary(name);
      ASSERT_NE(buffer, nullptr) << Narrow(name);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetLength()), bytes);
    }
  }
}

TEST_F(ArchiveExport, TwoOutsideFilesOfOneNameKeepBothAndAMissingSourceGivesAPartialExport) {
  Put("base/keep.bin", "keep");
  Put("one/same.bin", "first");
  Put("two/same.bin", "second");
  Put("base/gone.bin", "gone");
  const std::u16string archivePath = P("out.qiv");
  MirelGL::S3DCompositionManager manager;
  {
    CapturingComposer composer(&manager);
    composer.SetAssetsBaseDir(P("base").c_str());
    AddBinary(composer, u"keep", "base/keep.bin");
    AddBinary(composer, u"s1", "one/same.bin");
    AddBinary(composer, u"s2", "two/same.bin");
    AddBinary(composer, u"gone", "base/gone.bin");
    // Removed after loading and before the export: the export reads each source from the disk
    // again and does not use the loaded bytes.
    std::filesystem::remove(dir.Path() + "/base/gone.bin");
    // 2 means that the archive was made without some of its files; 0 is a complete export, and 1,
    // below, no archive at all.
    EXPECT_EQ(composer.ExportComposeArchive(archivePath.c_str()), 2);
    std::u16string gone = P("base/gone.bin");
    // The message shows the path with backslashes, as the composer keeps it.
    for (char16_t& c : gone)
      if (c == u'/') c = u'\\';
    EXPECT_EQ(composer.errors.back(), u"ファイルを開けません '" + gone + u"'");
    // An archive that cannot be made fails as a whole.
    EXPECT_EQ(composer.ExportComposeArchive(P("base/keep.bin/x.qiv").c_str()), 1);
  }
  MGLArchiveFile archive;
  MSystem::SFile* file = nullptr;
  Open(archive, file, archivePath);
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;
  ListArchive(archive, "", files, folders);
  archive.Close();
  EXPECT_EQ(files["keep.bin"], "keep");
  EXPECT_EQ(files.count("gone.bin"), 0u);  // not listed: the archive reads whole
  std::vector<std::string> sames;
  // A test for names beginning with same. Which of the two files keeps the plain name is left
  // open, so the contents are sorted and compared without their names.
  for (const auto& [name, bytes] : files)
    if (name.rfind("same", 0) == 0) sames.push_back(bytes);
  std::sort(sames.begin(), sames.end());
  EXPECT_EQ(sames, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
