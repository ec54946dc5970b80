// Hostile use of the composer's resources, documents and archives: a
// procedure changing its own entry while it runs, names outside the BMP and
// with Shift-JIS trail bytes through an export and back, oversized image
// options.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "support/temp_dir.h"
#include "system/s_byte_buffer.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_image_object.h"

namespace {

using composer_test::HeapBlocks;
using composer_test::ReadFile;
using composer_test::RecordingManager;
using composer_test::Wide;
using composer_test::WriteFile;
using MirelGL::S3DSceneComposer;
using Assets = S3DSceneComposer::ResourceAssets;

// What a procedure does to its own entry while it runs.
enum class SelfChange { replaceEntry, removeEntry, dropProcedure };

class SelfChangingProcedure : public S3DSceneComposer::ResourceProcedure {
 public:
  SelfChangingProcedure(SelfChange change, int* alive) : m_change(change), m_alive(alive) { ++*m_alive; }
  ~SelfChangingProcedure() override { --*m_alive; }
  void SetComposer(S3DSceneComposer*) override {}
  void ReadOptions(const MSystem::SXMLDocument&) override {}
  void WriteOptions(MSystem::SXMLDocument&) override {}
  ZSLResult Run(ZSLObject*& object, Assets* store) override {
    S3DSceneComposer::ResourceContainer* self = store->FindResource(u"p");
    switch (m_change) {
      case SelfChange::replaceEntry: {
        auto* bytes = new MSystem::SByteBuffer;
        store->AddResource(u"p", bytes->DynamicCast(&MSystem::SByteBuffer::m_RuntimeClass), u"binary", nullptr,
                           nullptr, nullptr);
        break;
      }
      case SelfChange::removeEntry: store->RemoveResource(u"p"); break;
      case SelfChange::dropProcedure: self->SetProcedure(nullptr); break;
    }
    auto* made = new MSystem::SByteBuffer;
    object = made->DynamicCast(&MSystem::SByteBuffer::m_RuntimeClass);
    return 0;
  }

 private:
  SelfChange m_change;
  int* m_alive;
};

TEST(ComposerHostileProcedures, AProcedureChangingItsOwnEntryWhileItRunsLeavesNothingBehind) {
  const uint32_t before = HeapBlocks();
  for (SelfChange change : {SelfChange::replaceEntry, SelfChange::removeEntry, SelfChange::dropProcedure}) {
    int alive = 0;
    {
      Assets store;
      store.AddEmptyResource(u"p", u"binary", u"", nullptr);
      S3DSceneComposer::ResourceContainer* container = store.FindResource(u"p");
      ASSERT_NE(container, nullptr);
      container->SetProcedure(new SelfChangingProcedure(change, &alive));
      container->RunProcedure(&store);
      if (change == SelfChange::replaceEntry) {
        EXPECT_NE(store.GetBinary(u"p"), nullptr);
      }
      if (change == SelfChange::removeEntry) {
        EXPECT_EQ(store.FindResource(u"p"), nullptr);
      }
    }
    EXPECT_EQ(alive, 0) << int(change);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerHostileArchives, NamesOutsideTheBmpAndWithShiftJisTrailBytesSurviveAnExportAndALoad) {
  TempDir dir;
  // "ソ" and "表" have the trail byte 0x5C ('\\') in Shift-JIS; U+1D4B3 is outside the BMP.
  const std::string names[] = {"\xE3\x82\xBD\xE8\xA1\xA8.bin", "\xF0\x9D\x92\xB3.bin", "sub/\xE3\x82\xBD/x.bin"};
  std::filesystem::create_directories(dir.Path() + "/base/sub/\xE3\x82\xBD");
  const uint32_t before = HeapBlocks();
  {
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    composer->SetAssetsBaseDir(Wide(dir.Path() + "/base").c_str());
    int k = 0;
    for (const std::string& n : names) {
      WriteFile(dir.Path() + "/base/" + n, "bytes " + n);
      const std::u16string id = Wide("id" + std::to_string(k++) + "\xF0\x9D\x92\xB3");
      ASSERT_EQ(composer->LoadAsset(composer->GetAssets(), u"binary", id.c_str(), Wide(dir.Path() + "/base/" + n).c_str(),
                                    u"", nullptr),
                0)
          << n;
    }
    ASSERT_EQ(composer->ExportComposeArchive(Wide(dir.Path() + "/out.arc").c_str()), 0);
    for (const std::u16string& m : manager.messages.lines) ADD_FAILURE() << composer_test::Utf8(m.c_str());
    std::filesystem::remove_all(dir.Path() + "/base");
    S3DSceneComposer* back = manager.CreateComposer();
    ASSERT_EQ(back->LoadComposeFile(Wide(dir.Path() + "/out.arc").c_str()), 0);
    for (int i = 0; i < 3; ++i) {
      const std::u16string id = Wide("id" + std::to_string(i) + "\xF0\x9D\x92\xB3");
      MSystem::SByteBuffer* bytes = back->GetAssets().GetBinary(id.c_str());
      ASSERT_NE(bytes, nullptr) << names[i];
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetLength()), "bytes " + names[i]);
    }
    delete back;
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

class ComposerHostileImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    MirelGL::MGLImageDecoderManager::Initialize();
    MirelGL::MGLImageEncoderManager::Initialize();
  }
  static void TearDownTestSuite() {
    MirelGL::MGLImageDecoderManager::Finalize();
    MirelGL::MGLImageEncoderManager::Finalize();
  }
};

TEST_F(ComposerHostileImages, OptionsOfAbsurdSizesAreRefusedOrAnswered) {
  TempDir dir;
  {
    MirelGL::MGLImage image;
    ASSERT_EQ(image.CreateImage(2, 2, 0x4000001, 32, 0), 0);
    ASSERT_EQ(image.SaveImage(Wide(dir.Path() + "/a.zri").c_str(), u"image/x-zri", nullptr), 0);
  }
  const char* sizes[] = {"width=\"2147483647\" height=\"2147483647\"", "width=\"65536\" height=\"65536\"",
                         "width=\"1\" height=\"2147483647\" depth=\"64\"", "texture_flags=\"mipmap 3d_texture\" width=\"70000\" height=\"3\""};
  for (const char* s : sizes) {
    WriteFile(dir.Path() + "/doc.xml", std::string("<scene><assets><image id=\"i\" src=\"a.zri\"><options ") + s +
                                           "/></image></assets></scene>");
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    const int32_t result = composer->LoadComposeFile(Wide(dir.Path() + "/doc.xml").c_str());
    // The image is read and no size request reaches the heap unchecked.
    EXPECT_EQ(result, 0) << s;
    MirelGL::MGLImageObject* image = composer->GetAssets().GetImage(u"i");
    ASSERT_NE(image, nullptr) << s;
    EXPECT_GT(image->GetWidth(), 0) << s;
    delete composer;
  }
}

}  // namespace
