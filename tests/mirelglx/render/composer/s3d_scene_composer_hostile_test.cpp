// Hostile use of the composer's resources, documents, archives and
// manager: procedures changing the table (their own entry too), making
// procedures or naming each other as sources; imports shared along many
// ways and archives importing themselves; names outside the BMP and with
// Shift-JIS trail bytes, hostile paths and names of files and folders that
// meet in an archive; many files; creators replaced while they create.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composer/s3d_scene_composer_document.h"
#include "support/cpu_clock.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "support/temp_dir.h"
#include "system/s_byte_buffer.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"

namespace s3d_scene_composer_hostile_test {

using composer_test::HeapBlocks;
using composer_test::ReadFile;
using composer_test::RecordingManager;
using composer_test::Wide;
using composer_test::WriteFile;
using MirelGL::S3DCompositionManager;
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

// A procedure of documents that removes, renames or adds resources named
// by its options while it runs, and answers pending the given number of
// times first.
class TableChangingProcedure : public S3DSceneComposer::ResourceProcedure {
  ZSL_DECLARE_CLASS(TableChangingProcedure, S3DSceneComposer::ResourceProcedure)
 public:
  void SetComposer(S3DSceneComposer* composer) override { m_composer = composer; }
  void ReadOptions(const MSystem::SXMLDocument& element) override {
    m_remove = element.GetAttrString(u"remove", u"");
    m_rename = element.GetAttrString(u"rename", u"");
    m_pending = MSystem::SString(element.GetAttrString(u"pending", u"0")).GetCharAt(0) - u'0';
  }
  void WriteOptions(MSystem::SXMLDocument& element) override { element.SetAttrString(u"proc_id", u"table"); }
  ZSLResult Run(ZSLObject*& object, Assets* store) override {
    if (!m_remove.IsEmpty()) store->RemoveResource(m_remove.GetString());
    if (!m_rename.IsEmpty())
      if (S3DSceneComposer::ResourceContainer* c = store->FindResource(m_rename.GetString())) {
        MSystem::SString renamed(m_rename);
        renamed += u"_renamed";
        store->RenameResource(renamed.GetString(), c);
      }
    if (m_runs++ < m_pending) return kResultPending;
    object = (new MSystem::SByteBuffer)->DynamicCast(&MSystem::SByteBuffer::m_RuntimeClass);
    return 0;
  }

 private:
  S3DSceneComposer* m_composer = nullptr;
  MSystem::SString m_remove, m_rename;
  int64_t m_pending = 0, m_runs = 0;
};


ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(TableChangingProcedure, "ComposerHostileTest::TableChangingProcedure",
                                       []() -> ZSLObject* { return new TableChangingProcedure; })


TEST(ComposerHostileProcedures, ProceduresChangingTheTableDuringTheDocumentsPassesAreSafe) {
  struct Case {
    const char* name;
    std::string assets;
    std::vector<const char16_t*> done;  // resources holding the produced object at the end
    std::vector<const char16_t*> gone;
  } cases[] = {
      {"removes an earlier resource and stays pending",
       "<folder id=\"a\"/><folder id=\"b\"/><image id=\"p\"><options proc_id=\"table\" remove=\"a\" pending=\"9\"/></image>",
       {u"p"}, {u"a"}},
      {"removes the resources after it", "<image id=\"p\"><options proc_id=\"table\" remove=\"q\" pending=\"1\"/></image>"
                                         "<image id=\"q\"><options proc_id=\"table\" remove=\"p\" pending=\"3\"/></image>",
       {u"p"}, {u"q"}},
      {"removes itself", "<folder id=\"a\"/><image id=\"p\"><options proc_id=\"table\" remove=\"p\" pending=\"2\"/></image>",
       {}, {u"p"}},
      {"renames itself while pending", "<image id=\"p\"><options proc_id=\"table\" rename=\"p\" pending=\"2\"/></image>",
       {u"p_renamed"}, {u"p"}},
      {"renames another one", "<image id=\"p\"><options proc_id=\"table\" rename=\"q\" pending=\"1\"/></image>"
                              "<image id=\"q\"><options proc_id=\"table\" pending=\"1\"/></image>",
       {u"p", u"q_renamed"}, {u"q"}},
  };
  const uint32_t before = HeapBlocks();
  for (const Case& c : cases) {
    RecordingManager manager;
    manager.RegisterProcedureClass({u"table", &TableChangingProcedure::m_RuntimeClass});
    S3DSceneComposer* composer = manager.CreateComposer();
    MSystem::SXMLDocument document;
    const std::u16string text = Wide("<scene><assets>" + c.assets + "</assets></scene>");
    ASSERT_EQ(document.ParseText(text.c_str(), nullptr), 0) << c.name;
    EXPECT_EQ(composer->ReadComposition(document, nullptr), 0) << c.name;
    for (const char16_t* id : c.done) {
      S3DSceneComposer::ResourceContainer* container = composer->GetAssets().FindResource(id);
      ASSERT_NE(container, nullptr) << c.name << ": " << composer_test::Utf8(id);
      EXPECT_FALSE(container->IsPending()) << c.name;
      EXPECT_NE(composer->GetAssets().GetBinary(id), nullptr) << c.name << ": " << composer_test::Utf8(id);
    }
    for (const char16_t* id : c.gone) EXPECT_EQ(composer->GetAssets().FindResource(id), nullptr) << c.name;
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// An image procedure whose sources are named by the document: two naming
// each other ask for each other's buffers without end.
class SourceNamingProcedure : public S3DSceneComposer::ImageRsrcProcedure {
 public:
  explicit SourceNamingProcedure(const char16_t* source) : m_source(source) {}
  void SetComposer(S3DSceneComposer*) override {}
  void ReadOptions(const MSystem::SXMLDocument&) override {}
  void WriteOptions(MSystem::SXMLDocument&) override {}
  ZSLResult Run(ZSLObject*& object, Assets*) override {
    object = nullptr;
    return 0;
  }
  ZSLResult CollectSourceBuffers(Assets* store, MSystem::SArray<MirelGL::MGLImageBuffer*>& buffers) override {
    ++calls;
    return store->CollectImageBuffers(buffers, m_source);
  }
  int calls = 0;

 private:
  const char16_t* m_source;
};

TEST(ComposerHostileProcedures, ImageProceduresWhoseSourcesFormACycleAnswerPending) {
  Assets store;
  for (const auto& [name, source] : {std::pair<const char16_t*, const char16_t*>{u"a", u"b"}, {u"b", u"a"}}) {
    store.AddEmptyResource(name, u"image", u"", nullptr);
    S3DSceneComposer::ResourceContainer* c = store.FindResource(name);
    c->SetProcedure(new SourceNamingProcedure(source));
    ASSERT_TRUE(c->RunProcedure(&store)) << "done, not pending";
  }
  MSystem::SArray<MirelGL::MGLImageBuffer*> buffers;
  EXPECT_EQ(store.CollectImageBuffers(buffers, u"a"), S3DSceneComposer::ResourceProcedure::kResultPending);
  EXPECT_EQ(buffers.GetLength(), 0u);
  auto* a = static_cast<SourceNamingProcedure*>(store.FindResource(u"a")->GetProcedure());
  EXPECT_LE(a->calls, 32);
  // A chain that ends is collected as before.
  store.FindResource(u"b")->SetProcedure(nullptr);
  EXPECT_EQ(store.CollectImageBuffers(buffers, u"a"), 0);
}

// A procedure that makes the next one of a chain as a procedure resource
// of its composer, which runs it at once: 100,000 links nest 100,000 runs.
class ChainProcedure : public S3DSceneComposer::ResourceProcedure {
 public:
  explicit ChainProcedure(int remaining) : m_remaining(remaining) {}
  void SetComposer(S3DSceneComposer* composer) override { m_composer = composer; }
  void ReadOptions(const MSystem::SXMLDocument&) override {}
  void WriteOptions(MSystem::SXMLDocument&) override {}
  ZSLResult Run(ZSLObject*& object, Assets*) override {
    object = nullptr;
    if (m_remaining > 0 && !m_made) {
      m_made = true;
      const std::u16string name = Wide("link" + std::to_string(m_remaining));
      m_composer->AddProcedureResource(name.c_str(), new ChainProcedure(m_remaining - 1), u"image", u"", nullptr);
    }
    return 0;
  }

 private:
  S3DSceneComposer* m_composer = nullptr;
  int m_remaining;
  bool m_made = false;
};

TEST(ComposerHostileProcedures, ProceduresMakingProceduresNestAtMostThirtyTwoRuns) {
  RecordingManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  const int links = 100000;
  ASSERT_EQ(composer->AddProcedureResource(u"head", new ChainProcedure(links), u"image", u"", nullptr), 0);
  Assets& store = composer->GetAssets();
  const auto pendingCount = [&store] {
    uint32_t n = 0;
    for (uint32_t i = 0; i < store.GetResourceCount(); ++i) n += store.GetResourceAt(i)->IsPending();
    return n;
  };
  EXPECT_EQ(store.GetResourceCount(), 33u) << "the head and 32 nested links; the last waits";
  EXPECT_EQ(pendingCount(), 1u);
  // The link left pending runs in the passes of a later read of assets,
  // each pass going as deep again, never deeper.
  MSystem::SXMLDocument none;
  none.SetTag(u"assets");
  EXPECT_EQ(composer->ReadAssets(store, none, u""), 0);
  EXPECT_EQ(store.GetResourceCount(), 33u + 11u * 32u);
  EXPECT_EQ(pendingCount(), 1u);
  delete composer;
}

// A creator whose creation registers its keyword again (a script class
// defined anew while one of its objects is made) and then reads its own
// state, or closes the manager, whose script creators go.
class ReRegisteringCreator : public S3DSceneComposer::ItemCreator {
 public:
  ReRegisteringCreator(S3DCompositionManager* manager, bool close, int* alive)
      : m_manager(manager), m_close(close), m_alive(alive) {
    ++*m_alive;
  }
  ~ReRegisteringCreator() override { --*m_alive; }
  S3DSceneComposer::Parameter* Create() override {
    if (m_close)
      m_manager->Close();
    else
      m_manager->RegisterItemCreator(u"again", new ReRegisteringCreator(m_manager, false, m_alive));
    ++m_made;  // the creator is still itself while it creates
    return m_made > 0 ? new composer_test::TestItem : nullptr;
  }

 private:
  S3DCompositionManager* m_manager;
  bool m_close;
  int* m_alive;
  int m_made = 0;
};

TEST(ComposerHostileManager, ACreatorReplacedOrDroppedWhileItCreatesLivesUntilTheCreationEnds) {
  int alive = 0;
  for (const bool close : {false, true}) {
    S3DCompositionManager manager;
    manager.RegisterItemCreator(u"again", new ReRegisteringCreator(&manager, close, &alive));
    S3DSceneComposer::ItemSerializer* item = manager.CreateItem(u"again");
    EXPECT_NE(item, nullptr) << close;
    delete item;
    EXPECT_EQ(alive, close ? 0 : 1) << "the replaced creator went after its creation";
    EXPECT_EQ(manager.FindItemCreator(u"again") != nullptr, !close);
  }
  EXPECT_EQ(alive, 0);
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


// Every asset kind with options, ids outside the BMP and with Shift-JIS
// trail bytes, sources in and below the base folder, one missing; none of
// the files needs to load for the text to come back.
const char kEveryKind[] =
    "<scene assets_base_dir=\"media\"><imports/><assets>"
    "<folder id=\"f\" path=\"a\\b\"/>"
    "<image id=\"\xE3\x82\xBD\xE8\xA1\xA8\" src=\"img\\w.zri\" path=\"f\"><options texture_flags=\"mipmap tiling\" "
    "format=\"argb\" back_color=\"FF0000\" width=\"2\" height=\"2\"/></image>"
    "<audio id=\"se\" src=\"s.wav\"><options load=\"dynamic\" volume_line=\"7\"/></audio>"
    "<movie id=\"mv\" src=\"m.mpg\"/><model id=\"m\" src=\"none.mdfx\"/><pose_lib id=\"p\" src=\"p.xml\"/>"
    "<material_lib id=\"ml\" src=\"m.xml\"/><shader_def id=\"sh\" src=\"sh.xml\"/><basic_form id=\"fm\" src=\"f.xml\"/>"
    "<script_kavren id=\"k\" src=\"k.ks\"/><script_dravin id=\"d\" src=\"d.ks\"/>"
    "<binary id=\"\xF0\x9D\x92\xB3\" src=\"\xF0\x9D\x92\xB3.bin\"/>"
    "<script_vantor id=\"v\" src=\"v.vt\"/><gizmo id=\"g\" src=\"b.bin\"/>"
    "<image id=\"gen\"><options proc_id=\"no_such\" seed=\"3\"/></image></assets>"
    "<styles><space style_id=\"s1\" a=\"1\"/></styles>"
    "<compositions><composition id=\"main\"><space id=\"root\"/></composition></compositions></scene>";

TEST(ComposerHostileDocuments, EveryAssetKindSavesLoadsAndSavesToTheSameText) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/media/img");
  WriteFile(dir.Path() + "/media/\xF0\x9D\x92\xB3.bin", "xy");
  WriteFile(dir.Path() + "/doc.xml", kEveryKind);
  RecordingManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  ASSERT_EQ(composer->LoadComposeFile(Wide(dir.Path() + "/doc.xml").c_str()), 0);
  EXPECT_NE(composer->GetAssets().GetBinary(u"\U0001D4B3"), nullptr);
  ASSERT_EQ(composer->SaveComposeFile(Wide(dir.Path() + "/one.xml").c_str()), 0);
  S3DSceneComposer* again = manager.CreateComposer();
  ASSERT_EQ(again->LoadComposeFile(Wide(dir.Path() + "/one.xml").c_str()), 0);
  EXPECT_NE(again->GetAssets().GetBinary(u"\U0001D4B3"), nullptr) << "the written name finds its file again";
  ASSERT_EQ(again->SaveComposeFile(Wide(dir.Path() + "/two.xml").c_str()), 0);
  const std::string one = ReadFile(dir.Path() + "/one.xml");
  EXPECT_EQ(one, ReadFile(dir.Path() + "/two.xml"));
  for (const char* part : {"assets_base_dir=\"media\"", "src=\"img\\w.zri\"", "volume_line=\"7\"", "proc_id=\"no_such\"",
                           "<gizmo id=\"g\" path=\"\" src=\"b.bin\"", "\xE3\x82\xBD\xE8\xA1\xA8"})
    EXPECT_NE(one.find(part), std::string::npos) << part << "\n" << one;
  delete again;
  delete composer;
}

TEST(ComposerHostileArchives, AnArchiveLoadedAndExportedAgainKeepsItsDocument) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/base/sub");
  WriteFile(dir.Path() + "/base/sub/a.bin", "aa");
  WriteFile(dir.Path() + "/base/b.bin", "bb");
  WriteFile(dir.Path() + "/doc.xml",
            "<scene assets_base_dir=\"base\"><assets><binary id=\"a\" src=\"sub\\a.bin\"/><binary id=\"b\" src=\"b.bin\"/>"
            "<folder id=\"f\" path=\"x\"/></assets><styles><space style_id=\"s\"/></styles>"
            "<compositions><composition id=\"c\"/></compositions></scene>");
  RecordingManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  ASSERT_EQ(composer->LoadComposeFile(Wide(dir.Path() + "/doc.xml").c_str()), 0);
  ASSERT_EQ(composer->ExportComposeArchive(Wide(dir.Path() + "/one.arc").c_str()), 0);
  std::filesystem::remove_all(dir.Path() + "/base");
  S3DSceneComposer* back = manager.CreateComposer();
  ASSERT_EQ(back->LoadComposeFile(Wide(dir.Path() + "/one.arc").c_str()), 0);
  ASSERT_NE(back->GetAssets().GetBinary(u"a"), nullptr);
  ASSERT_NE(back->GetAssets().GetBinary(u"b"), nullptr);
  // The sources were archive entries: exporting again reports them and
  // answers a partial export, and the document is still written.
  manager.messages.lines.clear();
  EXPECT_EQ(back->ExportComposeArchive(Wide(dir.Path() + "/two.arc").c_str()), 2);
  EXPECT_FALSE(manager.messages.lines.empty());
  S3DSceneComposer* third = manager.CreateComposer();
  ASSERT_EQ(third->LoadComposeFile(Wide(dir.Path() + "/two.arc").c_str()), 0);
  EXPECT_NE(third->FindComposition(u"c", false), nullptr);
  EXPECT_NE(third->FindStyle(u"s"), nullptr);
  EXPECT_NE(third->GetAssets().FindResource(u"a"), nullptr);
  delete third;
  delete back;
  delete composer;
}


// A source more than five folders above the base, or any source without a
// base folder, is no path relative to the base: it must land inside the
// archive like any other outside file.
TEST(ComposerHostileArchives, SourcesFarAboveTheBaseOrWithoutABaseLandInsideTheArchive) {
  struct Case {
    const char* name;
    std::string base;  // below the temporary folder; empty: none
  } cases[] = {{"six levels up", "a/b/c/d/e/f"}, {"no base folder", ""}};
  const uint32_t before = HeapBlocks();
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() + "/" + c.base);
    WriteFile(dir.Path() + "/far.bin", "far");
    {
      RecordingManager manager;
      S3DSceneComposer* composer = manager.CreateComposer();
      if (!c.base.empty()) composer->SetAssetsBaseDir(Wide(dir.Path() + "/" + c.base).c_str());
      ASSERT_EQ(composer->LoadAsset(composer->GetAssets(), u"binary", u"far", Wide(dir.Path() + "/far.bin").c_str(),
                                    u"", nullptr),
                0);
      EXPECT_EQ(composer->ExportComposeArchive(Wide(dir.Path() + "/out.arc").c_str()), 0) << c.name;
      EXPECT_TRUE(manager.messages.Has(u"リソース 'far' のパスが不正です")) << c.name;
      std::filesystem::remove(dir.Path() + "/far.bin");
      S3DSceneComposer* back = manager.CreateComposer();
      ASSERT_EQ(back->LoadComposeFile(Wide(dir.Path() + "/out.arc").c_str()), 0) << c.name;
      MSystem::SByteBuffer* bytes = back->GetAssets().GetBinary(u"far");
      ASSERT_NE(bytes, nullptr) << c.name;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetLength()), "far") << c.name;
      EXPECT_EQ(composer_test::Text(back->GetAssets().FindResource(u"far")->GetSourcePath()), u"far.bin") << c.name;
      delete back;
      delete composer;
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}


// An outside file cut to its name may meet a folder of the archive's root,
// and two folders may differ in ASCII case only, while the archive compares
// names without case: every file must stay reachable, in either order of
// the resources (they are written in name order).
TEST(ComposerHostileArchives, FilesAndFoldersOfOneNameInAnyCaseStayReachable) {
  struct File {
    const char16_t* id;
    const char* path;  // below the temporary folder; "base/" is inside the base
  };
  struct Case {
    const char* name;
    std::vector<File> files;
  } cases[] = {
      {"file after folder", {{u"in", "base/img/a.bin"}, {u"out", "other/img"}}},
      {"file after folder, other case", {{u"in", "base/img/a.bin"}, {u"out", "other/IMG"}}},
      {"folder after file", {{u"a_out", "other/img"}, {u"in", "base/img/a.bin"}}},
      {"nested folder after file", {{u"a_out", "other/Img"}, {u"in", "base/img/x/a.bin"}, {u"z", "base/img/b.bin"}}},
      {"folders in two cases", {{u"a", "base/Img/a.bin"}, {u"b", "base/img/b.bin"}, {u"c", "base/IMG/c/d.bin"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    composer->SetAssetsBaseDir(Wide(dir.Path() + "/base").c_str());
    for (const File& f : c.files) {
      const std::filesystem::path p = std::filesystem::path(dir.Path()) / f.path;
      std::filesystem::create_directories(p.parent_path());
      WriteFile(p.string(), f.path);
      ASSERT_EQ(composer->LoadAsset(composer->GetAssets(), u"binary", f.id, Wide(p.string()).c_str(), u"", nullptr), 0);
    }
    EXPECT_EQ(composer->ExportComposeArchive(Wide(dir.Path() + "/out.arc").c_str()), 0) << c.name;
    std::filesystem::remove_all(dir.Path() + "/base");
    std::filesystem::remove_all(dir.Path() + "/other");
    S3DSceneComposer* back = manager.CreateComposer();
    ASSERT_EQ(back->LoadComposeFile(Wide(dir.Path() + "/out.arc").c_str()), 0) << c.name;
    for (const File& f : c.files) {
      MSystem::SByteBuffer* b = back->GetAssets().GetBinary(f.id);
      ASSERT_NE(b, nullptr) << c.name << ": " << f.path;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->GetData()), b->GetLength()), f.path) << c.name;
    }
    delete back;
    delete composer;
  }
}


// Archives importing themselves: an archive whose document imports the
// archive, and an archive inside it whose document imports both; every
// cycle is refused with its message and the load ends.
TEST(ComposerHostileArchives, ArchivesImportingThemselvesAreRefused) {
  TempDir dir;
  const std::string inner = composer_test::PackArchive(
      {{"__default.xmlprs", "<scene><imports><import src=\"inner.arc\"/><import src=\"" + dir.Path() +
                                "/outer.arc\"/></imports><compositions><composition id=\"in\"/></compositions></scene>"}});
  ASSERT_FALSE(inner.empty());
  WriteFile(dir.Path() + "/outer.arc",
            composer_test::PackArchive({{"__default.xmlprs", "<scene assets_base_dir=\"" + dir.Path() +
                                                                 "\"><imports><import src=\"outer.arc\"/><import "
                                                                 "src=\"inner.arc\"/></imports></scene>"},
                                        {"inner.arc", inner}}));
  const uint32_t before = HeapBlocks();
  {
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    ASSERT_EQ(composer->LoadComposeFile(Wide(dir.Path() + "/outer.arc").c_str()), 0);
    EXPECT_TRUE(manager.messages.Has(u"インポートが循環しています：")) << manager.messages.lines.size();
    EXPECT_NE(composer->FindComposition(u"in"), nullptr) << "the inner archive loads from the outer one";
    delete composer;
    EXPECT_EQ(manager.GetCachedComposerCount(), 0u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}


// Renaming a resource onto a name in use replaces that resource: its
// object leaves the store's libraries before it dies, as a removal does.
TEST(ComposerHostileStore, RenamingOntoANameInUseRemovesThatResourceFirst) {
  const uint32_t before = HeapBlocks();
  {
    Assets store;
    auto* poses = new MirelGL::S3DModelPoseLibrary;
    ASSERT_EQ(store.AddResource(u"p", poses, u"pose_lib", nullptr, nullptr, nullptr), 0);
    auto* model = new MirelGL::S3DModelBuffer;
    ASSERT_EQ(store.AddResource(u"m", model->DynamicCast(&MirelGL::S3DModelBuffer::m_RuntimeClass), u"model", nullptr,
                                nullptr, nullptr),
              0);
    auto* image = new MirelGL::MGLImage;
    ASSERT_EQ(image->CreateImage(2, 2, 0x4000001, 32, 0), 0);
    ASSERT_EQ(store.AddResource(u"i", image, u"image", nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(store.AddResource(u"x", nullptr, u"folder", nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(store.AddResource(u"y", nullptr, u"folder", nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(store.AddResource(u"z", nullptr, u"folder", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(store.GetStorePoseLibrary().GetReferenceLibraryCount(), 1u);
    EXPECT_EQ(store.GetStoreTextureLibrary().GetReferenceLibraryCount(), 1);
    ASSERT_EQ(store.RenameResource(u"p", store.FindResource(u"x")), 0);
    ASSERT_EQ(store.RenameResource(u"m", store.FindResource(u"y")), 0);
    ASSERT_EQ(store.RenameResource(u"i", store.FindResource(u"z")), 0);
    EXPECT_EQ(store.GetResourceCount(), 3u);
    EXPECT_EQ(store.GetStoreTextureLibrary().GetOwnTextureCount(), 0u) << "the image left the texture library";
    EXPECT_TRUE(store.FindResource(u"p")->IsFolder());
    EXPECT_EQ(store.GetStorePoseLibrary().GetReferenceLibraryCount(), 0u) << "the pose library left with its resource";
    EXPECT_EQ(store.GetStoreTextureLibrary().GetReferenceLibraryCount(), 0) << "the model's textures left with it";
    EXPECT_EQ(store.GetStoreMaterialLibrary().GetReferenceLibraryCount(), 0);
    MSystem::SObjectArray<MSystem::SString> names;
    store.EnumTextureNames(names);
    store.EnumPoseNames(names);
    store.EnumMaterialNames(names);
    EXPECT_EQ(names.GetLength(), 0u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}


// A source whose length differs from what its status reported (it grew
// after the status was read, or the file system reports no size) must not
// break the archive's later entries.
TEST(ComposerHostileArchives, ASourceLongerThanItsStatusSaysLeavesTheArchiveReadable) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/base");
  WriteFile(dir.Path() + "/base/z.bin", "last");
  RecordingManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  composer->SetAssetsBaseDir(Wide(dir.Path() + "/base").c_str());
  ASSERT_EQ(composer->LoadAsset(composer->GetAssets(), u"binary", u"a", u"/proc/self/status", u"", nullptr), 0);
  ASSERT_EQ(composer->LoadAsset(composer->GetAssets(), u"binary", u"z", Wide(dir.Path() + "/base/z.bin").c_str(), u"",
                                nullptr),
            0);
  const int32_t result = composer->ExportComposeArchive(Wide(dir.Path() + "/out.arc").c_str());
  EXPECT_EQ(result, 0);
  S3DSceneComposer* back = manager.CreateComposer();
  ASSERT_EQ(back->LoadComposeFile(Wide(dir.Path() + "/out.arc").c_str()), 0);
  MSystem::SByteBuffer* z = back->GetAssets().GetBinary(u"z");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(z->GetData()), z->GetLength()), "last");
  MSystem::SByteBuffer* a = back->GetAssets().GetBinary(u"a");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(a->GetData()), a->GetLength()).find("Name:"), std::string::npos);
  delete back;
  delete composer;
}


// A Shift-JIS document whose names have the backslash as trail byte reads
// the same ids and sources as its UTF-8 form.
TEST(ComposerHostileDocuments, ShiftJisNamesWithBackslashTrailBytesAreNoSeparators) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/\xE3\x82\xBD");  // "ソ"
  WriteFile(dir.Path() + "/\xE3\x82\xBD/\xE8\xA1\xA8.bin", "sjis");  // "ソ/表.bin"
  // <binary id="ソ表" src="ソ\表.bin"/>: ソ is 83 5C, 表 is 95 5C in Shift-JIS.
  WriteFile(dir.Path() + "/doc.xml",
            "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><scene><assets><binary id=\"\x83\x5C\x95\x5C\" "
            "src=\"\x83\x5C\\\x95\x5C.bin\"/></assets></scene>");
  RecordingManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  ASSERT_EQ(composer->LoadComposeFile(Wide(dir.Path() + "/doc.xml").c_str()), 0);
  MSystem::SByteBuffer* bytes = composer->GetAssets().GetBinary(u"\u30BD\u8868");
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetLength()), "sjis");
  for (const std::u16string& m : manager.messages.lines) ADD_FAILURE() << composer_test::Utf8(m.c_str());
  // Saved (as UTF-8) and read again, the names stay.
  ASSERT_EQ(composer->SaveComposeFile(Wide(dir.Path() + "/again.xml").c_str()), 0);
  S3DSceneComposer* again = manager.CreateComposer();
  ASSERT_EQ(again->LoadComposeFile(Wide(dir.Path() + "/again.xml").c_str()), 0);
  EXPECT_NE(again->GetAssets().GetBinary(u"\u30BD\u8868"), nullptr);
  delete again;
  delete composer;
}


double Seconds() { return test_support::ThreadCpuSeconds(); }

// The least processor time of three makings of an export list of n files in
// 20 folders of 7 sub-folders each.
double ExportListSeconds(int n) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    S3DSceneComposer::ExportList list;
    const double start = Seconds();
    for (int i = 0; i < n; ++i) {
      const std::u16string path = Wide("dir" + std::string(1, char('a' + i % 20)) + "\\sub" +
                                       std::string(1, char('a' + i % 7)) + "\\file" + std::to_string(i) + ".bin");
      const std::u16string source = u"\\base\\" + path;
      const MSystem::SString got = list.PathFor(path.c_str(), source.c_str());
      list.Add(got.GetString(), nullptr, source.c_str());
    }
    best = std::min(best, Seconds() - start);
    EXPECT_EQ(list.GetCount(), static_cast<uint32_t>(n));
  }
  return best;
}

// Every new path was compared with every listed one (10,000 files: 2 s
// optimised); fifty times the files must take about fifty times the
// processor time, not 2,500 times: the bound is ten times the linear cost.
TEST(ComposerHostileArchives, AnExportListOfManyFilesIsMadeInLinearTime) {
  const double small = ExportListSeconds(200), large = ExportListSeconds(10000);
  EXPECT_LT(large, 500 * small + 0.005) << small << " s for 200 files, " << large << " s for 10,000";
}


// A script loaded from an archive (or a file gone since) cannot be read
// again after the load: running the script resources again keeps the text
// it has rather than storing the failed reload's nothing.
TEST(ComposerHostileDocuments, ScriptsWhoseSourceIsGoneKeepTheirTextWhenRunAgain) {
  TempDir dir;
  WriteFile(dir.Path() + "/doc.arc",
            composer_test::PackArchive({{"__default.xmlprs", "<scene><assets><script_kavren id=\"k\" src=\"k.ks\"/>"
                                                             "</assets></scene>"},
                                        {"k.ks", "function f() { return 1; }"}}));
  WriteFile(dir.Path() + "/doc.xml", "<scene><assets><script_kavren id=\"k\" src=\"plain.ks\"/></assets></scene>");
  for (const char* document : {"doc.arc", "doc.xml"}) {
    WriteFile(dir.Path() + "/plain.ks", "function g() { return 2; }");
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    ASSERT_EQ(composer->LoadComposeFile(Wide(dir.Path() + "/" + document).c_str()), 0) << document;
    ZSLObject* text = composer->GetAssets().FindResource(u"k")->GetObject();
    ASSERT_NE(text, nullptr) << document;
    std::filesystem::remove(dir.Path() + "/plain.ks");
    manager.messages.lines.clear();
    composer->RunScriptResources(true);
    EXPECT_EQ(composer->GetAssets().FindResource(u"k")->GetObject(), text) << document;
    EXPECT_FALSE(manager.messages.lines.empty()) << "the failed reload is reported";
    delete composer;
  }
}


// Imports shared along the way, 31 levels: each document imports the next
// level's two ("a" and "b") or the next one twice. One composer per
// document (the cache), but a walk that only skips the stores above it
// visits the last level 2^30 times. Every walk visits each store once.
TEST(ComposerHostileDocuments, ImportsSharedAlongTheWayAreWalkedOncePerStore) {
  const int levels = 31;
  for (const bool twice : {false, true}) {
    TempDir dir;
    for (int i = 0; i < levels; ++i)
      for (const char* side : {"a", "b"}) {
        const std::string next = std::to_string(i + 1) + ".xml";
        const std::string imports =
            i + 1 < levels ? "<imports><import src=\"a" + next + "\"/><import src=\"" + (twice ? "a" : "b") + next +
                                 "\"/></imports>"
                           : std::string();
        WriteFile(dir.Path() + "/" + side + std::to_string(i) + ".xml",
                  "<scene>" + imports + "<assets><folder id=\"" + side + std::to_string(i) + "\"/></assets></scene>");
      }
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    ASSERT_EQ(composer->LoadComposeFile(Wide(dir.Path() + "/a0.xml").c_str()), 0);
    const uint32_t stores = twice ? levels : 2 * levels - 1;
    EXPECT_EQ(manager.GetCachedComposerCount(), stores - 1);
    const double start = Seconds();
    Assets& store = composer->GetAssets();
    EXPECT_EQ(store.FindResource(u"missing"), nullptr);
    EXPECT_NE(store.FindResource(u"a30"), nullptr);
    MSystem::SObjectArray<MSystem::SString> names;
    store.EnumNamesOfType(names, MirelGL::ResourceTypeIndexOf(u"folder"));
    EXPECT_EQ(names.GetLength(), stores) << "each store's folder once";
    EXPECT_EQ(store.GetStoreTextureLibrary().GetTextureAs(u"missing", false), nullptr);
    names.RemoveAll();
    store.EnumTextureNames(names);
    composer->PrepareRenderResources(nullptr, 1);
    composer->ReleaseRenderResources(nullptr, 1);
    composer->RunScriptResources(true);
    EXPECT_LT(Seconds() - start, 2.0) << twice;
    delete composer;
  }
}


// A store imported twice (two import entries of one document) and removed
// once is still imported: its libraries stay linked until the last removal.
TEST(ComposerHostileStore, AStoreImportedTwiceStaysLinkedUntilItsLastRemoval) {
  Assets top, lib;
  auto* image = new MirelGL::MGLImage;
  ASSERT_EQ(image->CreateImage(2, 2, 0x4000001, 32, 0), 0);
  ASSERT_EQ(lib.AddResource(u"wall", image, u"image", nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(lib.AddResource(u"poses", new MirelGL::S3DModelPoseLibrary, u"pose_lib", nullptr, nullptr, nullptr), 0);
  top.AddImport(&lib);
  top.AddImport(&lib);
  ASSERT_NE(top.GetStoreTextureLibrary().GetTextureAs(u"wall", false), nullptr);
  top.RemoveImport(&lib);
  EXPECT_NE(top.FindResource(u"wall"), nullptr) << "still imported once";
  EXPECT_NE(top.GetStoreTextureLibrary().GetTextureAs(u"wall", false), nullptr) << "and its textures still linked";
  EXPECT_EQ(top.GetStorePoseLibrary().GetReferenceLibraryCount(), 1u);
  top.RemoveImport(&lib);
  EXPECT_EQ(top.FindResource(u"wall"), nullptr);
  EXPECT_EQ(top.GetStoreTextureLibrary().GetTextureAs(u"wall", false), nullptr);
  EXPECT_EQ(top.GetStorePoseLibrary().GetReferenceLibraryCount(), 0u);
}


// The same id twice, of one kind or two: the later element replaces the
// earlier resource, whose object leaves the store's libraries with it.
TEST_F(ComposerHostileImages, TheSameIdTwiceKeepsTheLaterResource) {
  TempDir dir;
  {
    MirelGL::MGLImage image;
    ASSERT_EQ(image.CreateImage(2, 2, 0x4000001, 32, 0), 0);
    ASSERT_EQ(image.SaveImage(Wide(dir.Path() + "/a.zri").c_str(), u"image/x-zri", nullptr), 0);
  }
  WriteFile(dir.Path() + "/b.bin", "bb");
  WriteFile(dir.Path() + "/doc.xml",
            "<scene><assets><image id=\"x\" src=\"a.zri\"/><binary id=\"x\" src=\"b.bin\"/>"
            "<binary id=\"y\" src=\"b.bin\"/><image id=\"y\" src=\"a.zri\"/></assets></scene>");
  const uint32_t before = HeapBlocks();
  {
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    ASSERT_EQ(composer->LoadComposeFile(Wide(dir.Path() + "/doc.xml").c_str()), 0);
    Assets& store = composer->GetAssets();
    EXPECT_EQ(store.GetResourceCount(), 2u);
    EXPECT_NE(store.GetBinary(u"x"), nullptr);
    EXPECT_EQ(store.GetImage(u"x"), nullptr);
    EXPECT_EQ(store.GetStoreTextureLibrary().GetTextureAs(u"x", true), nullptr) << "the replaced image left";
    EXPECT_NE(store.GetImage(u"y"), nullptr);
    EXPECT_EQ(store.GetStoreTextureLibrary().GetTextureAs(u"y", true), store.GetImage(u"y"));
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}


// Hostile sources and imports (many parent steps, drive letters, rooted
// and UNC paths, mixed separators) settle after one save: saving what was
// loaded again gives the same text.
TEST(ComposerHostileDocuments, HostilePathsSettleAfterOneSave) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/base");
  const std::string srcs[] = {"..\\..\\..\\..\\..\\..\\..\\x.bin", "C:\\d\\x.bin", "/abs/x.bin", "a/b\\..\\c.bin",
                              "\\\\host\\share\\x.bin", "./././y.bin", "..", "\\", "a\\\\b.bin", "z:"};
  std::string assets, imports;
  int k = 0;
  for (const std::string& src : srcs) {
    assets += "<binary id=\"b" + std::to_string(k) + "\" src=\"" + src + "\"/>";
    imports += "<import src=\"" + src + "\"/>";
    ++k;
  }
  WriteFile(dir.Path() + "/doc.xml",
            "<scene assets_base_dir=\"base\"><imports>" + imports + "</imports><assets>" + assets + "</assets></scene>");
  RecordingManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  ASSERT_EQ(composer->LoadComposeFile(Wide(dir.Path() + "/doc.xml").c_str()), 0);
  ASSERT_EQ(composer->SaveComposeFile(Wide(dir.Path() + "/one.xml").c_str()), 0);
  S3DSceneComposer* again = manager.CreateComposer();
  ASSERT_EQ(again->LoadComposeFile(Wide(dir.Path() + "/one.xml").c_str()), 0);
  ASSERT_EQ(again->SaveComposeFile(Wide(dir.Path() + "/two.xml").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.Path() + "/one.xml"), ReadFile(dir.Path() + "/two.xml"));
  EXPECT_EQ(again->GetAssets().GetResourceCount(), static_cast<uint32_t>(k));
  EXPECT_EQ(again->GetImportCount(), static_cast<uint32_t>(k));
  // And an export of them stays inside the archive.
  const int32_t exported = again->ExportComposeArchive(Wide(dir.Path() + "/out.arc").c_str());
  EXPECT_EQ(exported, 2) << "none of the sources exists";
  S3DSceneComposer* back = manager.CreateComposer();
  EXPECT_EQ(back->LoadComposeFile(Wide(dir.Path() + "/out.arc").c_str()), 0);
  delete back;
  delete again;
  delete composer;
}

}  // namespace s3d_scene_composer_hostile_test
