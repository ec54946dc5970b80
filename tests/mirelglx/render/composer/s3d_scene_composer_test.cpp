// The scene composer: paths, loading (XML and archives), imports through the
// manager's cache with cycles refused, composition definitions, the search
// for asset files and the include sources of the Kavren machine.
#include "common/mirelglx/render/composer/s3d_scene_composer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mirelglx/render/composer/composer_test_support.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_user_shader.h"
#include "system/s_byte_buffer.h"
#include "system/s_procedure.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_import_entry.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "support/temp_dir.h"
#include "system/s_file_interface.h"

namespace s3d_scene_composer_test {

using composer_test::HeapBlocks;
using composer_test::PackArchive;
using composer_test::RecordingManager;
using composer_test::Text;
using composer_test::Wide;
using composer_test::WriteFile;
using MirelGL::S3DCompositionManager;
using MirelGL::S3DSceneComposer;

// The result owns its text. Callers pass c_str() of the temporary straight into a load or save
// call, which works because the temporary lives until the end of that full expression; storing the
// pointer would leave it dangling.
std::u16string Path(const TempDir& dir, const std::string& name) { return Wide(dir.Path() + "/" + name); }

// The attributes are pasted right behind the tag name, so a caller that passes some has to start
// them with a space. The tests below leave them empty.
std::string Scene(const std::string& body, const std::string& attributes = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scene" + attributes + ">" + body + "</scene>\n";
}

std::string Import(const std::string& src) { return "<imports><import src=\"" + src + "\"/></imports>"; }

// Each id becomes a definition with a screen width of 320, the number
// ADefinitionIsNotMadeInsideItself reads back through GetScreenSize. The order of the ids is the
// document order that the name listing is checked against.
std::string Definitions(std::initializer_list<const char*> ids) {
  std::string s = "<compositions>";
  for (const char* id : ids) s += std::string("<composition id=\"") + id + "\" screen_width=\"320\"/>";
  return s + "</compositions>";
}

TEST(ComposerPaths, TheFolderOfAPathLosesItsFinalSeparator) {
  // Both separators count, and a run of them goes as a whole: "a//c.xml" gives "a", not "a/". A
  // file directly under the root gives an empty folder, the same answer as a bare file name, and a
  // path that ends in a separator is taken as a folder already.
  struct Case {
    const char16_t* path;
    const char16_t* folder;
  } cases[] = {
      {u"a\\b\\c.xml", u"a\\b"}, {u"a/b/c.xml", u"a/b"}, {u"a//c.xml", u"a"}, {u"a\\b\\", u"a\\b"},
      {u"\\c.xml", u""},         {u"/c.xml", u""},       {u"c.xml", u""},     {u"/tmp/x/c.xml", u"/tmp/x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text(S3DSceneComposer::DirectoryOf(c.path)), std::u16string(c.folder)) << composer_test::Utf8(c.path);
  EXPECT_EQ(Text(S3DSceneComposer::DirectoryOf(nullptr)), u"");
}

TEST(ComposerImports, DefinitionsOfImportsAreFoundOneLevelDeep) {
  TempDir dir;
  WriteFile(dir.Path() + "/deep.xml", Scene(Definitions({"deep"})));
  WriteFile(dir.Path() + "/lib.xml", Scene(Import("deep.xml") + Definitions({"shared", "lib_only"})));
  WriteFile(dir.Path() + "/main.xml", Scene(Import("lib.xml") + Definitions({"main", "shared"})));
  // Counted before the manager exists and compared after the inner braces close, so the manager's
  // own blocks and the local strings have to be gone as well. Moving the final check inside the
  // braces would make it fail.
  const uint32_t before = HeapBlocks();
  {
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    ASSERT_EQ(composer->LoadComposeFile(Path(dir, "main.xml").c_str()), 0);
    ASSERT_EQ(composer->GetImportCount(), 1u);
    S3DSceneComposer* lib = composer->GetImportAt(0)->GetComposer();
    ASSERT_NE(lib, nullptr);
    // Both main.xml and lib.xml define "shared". Passing false limits the search to the composer's
    // own definitions, so equal pointers show that the importer's definition wins over the
    // imported one.
    EXPECT_EQ(composer->FindComposition(u"shared"), composer->FindComposition(u"shared", false)) << "own first";
    EXPECT_EQ(composer->FindComposition(u"lib_only"), lib->FindComposition(u"lib_only", false));
    EXPECT_EQ(composer->FindComposition(u"lib_only", false), nullptr);
    EXPECT_EQ(composer->FindComposition(u"deep"), nullptr) << "an import's import is not searched";
    // "deep" is a direct import of lib and resolves from there, which proves the miss above comes
    // from the search depth and not from a file that failed to load.
    EXPECT_NE(lib->FindComposition(u"deep"), nullptr);

    MSystem::SObjectArray<MSystem::SString> names;
    composer->EnumCompositionNames(names, true);
    std::u16string all;
    for (uint32_t i = 0; i < names.GetLength(); ++i) all += Text(*names.GetAt(i)) + u",";
    // Own names come first in document order, then those of the direct import. Duplicates are
    // kept, so "shared" appears twice, and "deep" is absent because the listing stops one level
    // down, like the search.
    EXPECT_EQ(all, u"main,shared,lib_only,shared,");
    EXPECT_EQ(manager.GetCachedComposerCount(), 2u) << "lib and deep are cached, main is not";
    delete composer;
    // Deleting the top composer gives back its use of lib, and the end of lib gives back its use
    // of deep, so the count falls from 2 to 0 while the manager is still alive.
    EXPECT_EQ(manager.GetCachedComposerCount(), 0u) << "the imports gave their uses back";
    EXPECT_TRUE(manager.messages.lines.empty());
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerImports, OneFileNameInTwoFoldersAndCasesIsOneComposer) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/d1");
  std::filesystem::create_directories(dir.Path() + "/d2");
  WriteFile(dir.Path() + "/d1/Lib.xml", Scene(Definitions({"one"})));
  WriteFile(dir.Path() + "/d2/lib.XML", Scene(Definitions({"two"})));
  // The two sources differ in folder, in separator style and in letter case, so a shared composer
  // can come only from matching the bare file name without regard to case.
  WriteFile(dir.Path() + "/main.xml", Scene("<imports><import src=\"d1\\Lib.xml\"/><import src=\"d2/lib.XML\"/>"
                                            "</imports>"));
  RecordingManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  ASSERT_EQ(composer->LoadComposeFile(Path(dir, "main.xml").c_str()), 0);
  ASSERT_EQ(composer->GetImportCount(), 2u);
  S3DSceneComposer* first = composer->GetImportAt(0)->GetComposer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(composer->GetImportAt(1)->GetComposer(), first);
  // One use is held per import entry, not per importing composer: the same document holds two
  // entries and so two uses.
  EXPECT_EQ(first->GetUseCount(), 2);
  EXPECT_EQ(manager.made, 2) << "main and one import";
  // Index 0 is removed twice because the second entry moves down after the first removal. The
  // second removal gives back the last use and deletes the composer, so the pointer must not be
  // read after it.
  composer->RemoveImport(0);
  EXPECT_EQ(first->GetUseCount(), 1) << "released once, still alive";
  composer->RemoveImport(0);
  EXPECT_EQ(manager.GetCachedComposerCount(), 0u) << "released twice, deleted";
  delete composer;
}

TEST(ComposerImports, AFailedImportKeepsItsEntryAndLoadsOnReload) {
  TempDir dir;
  // late.xml does not exist yet, so this import has nothing to load the first time round.
  WriteFile(dir.Path() + "/main.xml", Scene(Import("late.xml") + Definitions({"m"})));
  const uint32_t before = HeapBlocks();
  {
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    ASSERT_EQ(composer->LoadComposeFile(Path(dir, "main.xml").c_str()), 0) << "a failed import fails nothing";
    ASSERT_EQ(composer->GetImportCount(), 1u);
    EXPECT_EQ(composer->GetImportAt(0)->GetComposer(), nullptr);
    // The asset store links loaded imports only, so it counts 0 here while the composer itself
    // counts 1 entry.
    EXPECT_EQ(composer->GetAssets().GetImportCount(), 0u);
    // An index past the end answers null and does not fail.
    EXPECT_EQ(composer->GetImportAt(1), nullptr);

    WriteFile(dir.Path() + "/late.xml", Scene(Definitions({"late"})));
    EXPECT_EQ(composer->ReloadImports(), 0);
    S3DSceneComposer* late = composer->GetImportAt(0)->GetComposer();
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(composer->GetAssets().GetImportCount(), 1u) << "its assets are linked";
    EXPECT_NE(composer->FindComposition(u"late"), nullptr);
    // A reload gives the only use back first (the old composer is deleted:
    // never read it again) and reads the file anew.
    WriteFile(dir.Path() + "/late.xml", Scene(Definitions({"later"})));
    EXPECT_EQ(composer->ReloadImports(), 0);
    // The pointer is fetched again since the reload put a new composer into the entry; the earlier
    // value refers to a deleted object.
    late = composer->GetImportAt(0)->GetComposer();
    ASSERT_NE(late, nullptr);
    EXPECT_NE(composer->FindComposition(u"later"), nullptr) << "the changed file is read again";
    EXPECT_EQ(composer->FindComposition(u"late"), nullptr);
    // The new composer starts with the single use of this entry. A higher count would mean that
    // the reload took a use without giving one back.
    EXPECT_EQ(late->GetUseCount(), 1);
    EXPECT_EQ(manager.GetCachedComposerCount(), 1u) << "the old one left the cache";
    EXPECT_EQ(composer->GetAssets().GetImportCount(), 1u) << "linked once";

    // Clearing keeps the base folder and drops the import's use.
    const std::u16string base = Text(composer->GetAssetsBaseDir());
    composer->ClearComposition();
    EXPECT_EQ(Text(composer->GetAssetsBaseDir()), base);
    EXPECT_EQ(composer->GetImportCount(), 0u);
    EXPECT_EQ(manager.GetCachedComposerCount(), 0u);
    // A plain file stands where the path below needs a folder, so the save cannot create its
    // target and has to report 1.
    WriteFile(dir.Path() + "/blocker", "a file where a folder would go");
    EXPECT_EQ(composer->SaveComposeFile(Path(dir, "blocker/x.xml").c_str()), 1);
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerImports, ImportCyclesAreRefusedWithAMessage) {
  TempDir dir;
  WriteFile(dir.Path() + "/self.xml", Scene(Import("self.xml") + Definitions({"s"})));
  WriteFile(dir.Path() + "/a.xml", Scene(Import("b.xml") + Definitions({"a"})));
  WriteFile(dir.Path() + "/b.xml", Scene(Import("a.xml") + Definitions({"b"})));
  const uint32_t before = HeapBlocks();
  // self.xml imports itself directly, while a.xml closes its cycle through b.xml, so both the
  // shortest cycle and an indirect one are covered.
  for (const char* top : {"self.xml", "a.xml"}) {
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    ASSERT_EQ(composer->LoadComposeFile(Path(dir, top).c_str()), 0) << top;
    EXPECT_TRUE(manager.messages.Has(u"インポートが循環しています：")) << top;
    // The top composer is not in the cache, so its document is loaded once more as an import
    // before the cycle shows. For a.xml that makes top a, b and an inner a, which is 3; the inner
    // a then has its import of b refused. For self.xml it is 2.
    EXPECT_LE(manager.made, 3) << "each document loads at most once more than the top";
    // The inner copy of the top document holds an empty import.
    S3DSceneComposer* inner = composer->GetImportAt(0)->GetComposer();
    // The walk goes down until a composer's import entry is empty. For self.xml it stops at once;
    // for a.xml it steps from b to the inner a. It relies on the refused entry being kept, since
    // it reads GetImportAt(0) on every composer it reaches.
    ASSERT_NE(inner, nullptr);
    while (inner->GetImportAt(0)->GetComposer()) inner = inner->GetImportAt(0)->GetComposer();
    EXPECT_EQ(inner->GetImportCount(), 1u) << "the refused import keeps its entry";
    delete composer;
    EXPECT_EQ(manager.GetCachedComposerCount(), 0u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerImports, NestedImportsStopThirtyTwoDeep) {
  TempDir dir;
  // Longer than the limit, so the limit ends the nesting and not the last file. d0 is the top and
  // is not cached, d1 to d32 fill the cache, and the import of d33 is refused.
  const int chain = 40;
  for (int i = 0; i < chain; ++i)
    WriteFile(dir.Path() + "/d" + std::to_string(i) + ".xml",
              Scene((i + 1 < chain ? Import("d" + std::to_string(i + 1) + ".xml") : std::string()) +
                    Definitions({"x"})));
  RecordingManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  ASSERT_EQ(composer->LoadComposeFile(Path(dir, "d0.xml").c_str()), 0);
  // The count equals the limit exactly because the top document takes no place in the cache; an
  // off-by-one in the depth check would show here.
  EXPECT_EQ(manager.GetCachedComposerCount(), static_cast<uint32_t>(MirelGL::SceneLimits::kMaxImportDepth));
  EXPECT_TRUE(manager.messages.Has(u"インポートの入れ子が深すぎます："));
  delete composer;
  EXPECT_EQ(manager.GetCachedComposerCount(), 0u);
}

TEST(ComposerCompositions, ADefinitionIsNotMadeInsideItself) {
  TempDir dir;
  WriteFile(dir.Path() + "/main.xml", Scene(Definitions({"outer", "inner"})));
  const uint32_t before = HeapBlocks();
  {
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    ASSERT_EQ(composer->LoadComposeFile(Path(dir, "main.xml").c_str()), 0);
    S3DSceneComposer::CompositionInfo* outer = composer->FindComposition(u"outer");
    S3DSceneComposer::CompositionInfo* inner = composer->FindComposition(u"inner");
    ASSERT_TRUE(outer && inner);
    // The width comes from the screen_width attribute that Definitions writes.
    EXPECT_EQ(outer->GetScreenSize().width, 320);
    // A null parent makes a top-level composition, where the chain of parents ends.
    S3DSceneComposer::Composition* top = composer->CreateComposition(outer, nullptr, 0);
    ASSERT_NE(top, nullptr);
    S3DSceneComposer::Composition* child = composer->CreateComposition(inner, top, 0);
    ASSERT_NE(child, nullptr);
    // The check follows the parents upwards and compares definitions, not composition objects:
    // child was made from inner and its parent top from outer, so both definitions are refused
    // below child.
    EXPECT_EQ(composer->CreateComposition(outer, child, 0), nullptr) << "outer is up the chain";
    EXPECT_EQ(composer->CreateComposition(inner, child, 0), nullptr) << "inner is the parent itself";
    // Under top the chain holds outer alone, so a second use of inner is no recursion even though
    // child already uses it.
    S3DSceneComposer::Composition* sibling = composer->CreateComposition(inner, top, 0);
    EXPECT_NE(sibling, nullptr) << "a sibling use is allowed";
    EXPECT_EQ(composer->CreateComposition(nullptr, top, 0), nullptr);
    // The test owns the compositions. The nested ones go before their parent, and all of them
    // before the composer that holds their definitions.
    delete sibling;
    delete child;
    delete top;
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A composer that looks at its state while the document is read.
class WatchingComposer : public S3DSceneComposer {
 public:
  using S3DSceneComposer::S3DSceneComposer;
  // The pointers are noted while the document is being read and later compared by address only.
  MSystem::SFileOpener* firstOpener = nullptr;
  MSystem::SFileInterface* source = nullptr;
  bool foundByBareName = false;
  bool sourceIsArchive = false;
  // Runs when the source is already current and listed with the machine, but before the
  // definitions are read. It has to end in the base method, which does the actual reading; without
  // that call the load would find no compositions.
  int32_t ReadComposition(MSystem::SXMLDocument& document, const char16_t* directory) override {
    source = GetCurrentSource();
    // The type is tested here, while the source is in use, because GetCurrentSource is null again
    // once loading has ended.
    sourceIsArchive = dynamic_cast<Kolmo::MGLArchiveFile*>(source) != nullptr;
    firstOpener = GetCompositionManager()->GetKavrenMachine().GetFileOpener(0);
    // The named folder does not exist anywhere in the tests, so the file can be found only by
    // dropping the folders and looking for tex.bin beside the document or inside the archive.
    MSystem::SFileInterface* asset = OpenAssetFile(u"pictures\\missing-folder\\tex.bin");
    foundByBareName = asset != nullptr;
    // The opened file belongs to the caller; deleting null when nothing was found has no effect.
    delete asset;
    return S3DSceneComposer::ReadComposition(document, directory);
  }
};

TEST(ComposerLoading, TheDocumentIsTheFirstIncludeSourceWhileItIsRead) {
  TempDir dir;
  WriteFile(dir.Path() + "/main.xml", Scene(Definitions({"m"})));
  WriteFile(dir.Path() + "/tex.bin", "pixels");
  S3DCompositionManager manager;
  Kavren::KSVirtualMachine& machine = manager.GetKavrenMachine();
  MSystem::SFileInterface* listed = MSystem::OpenFile(Path(dir, "tex.bin").c_str(), S3DSceneComposer::kOpenRead);
  ASSERT_NE(listed, nullptr);
  // Listed before the load on purpose: with one source already present, finding the document at
  // index 0 proves it was put in front and not appended.
  machine.AddFileOpener(listed);
  WatchingComposer composer(&manager);
  {
    MSystem::SFileInterface* file = MSystem::OpenFile(Path(dir, "main.xml").c_str(), S3DSceneComposer::kOpenRead);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(composer.LoadComposition(file, Wide(dir.Path()).c_str()), 0);
    EXPECT_EQ(composer.source, file);
    // The cast converts to the opener base so that both sides are compared as the same pointer
    // type.
    EXPECT_EQ(composer.firstOpener, static_cast<MSystem::SFileOpener*>(file));
    EXPECT_TRUE(composer.foundByBareName) << "found next to the document";
    EXPECT_EQ(composer.GetCurrentSource(), nullptr) << "restored";
    // The one source left is the file listed by the test; while the document was read there were
    // two.
    EXPECT_EQ(machine.GetFileOpenerCount(), 1) << "popped after reading";
    // A source listed already is not pushed again, and stays listed.
    EXPECT_EQ(composer.LoadComposition(listed, nullptr), 1) << "not a document";
    // LoadComposition leaves the file with its caller, for a successful load as well as for a
    // failed one.
    delete file;
  }
  EXPECT_EQ(machine.GetFileOpenerCount(), 1);
  EXPECT_EQ(machine.GetFileOpener(0), static_cast<MSystem::SFileOpener*>(listed));
  // Taken off the list before it is deleted, so the machine does not keep a pointer to a dead
  // file.
  machine.RemoveFileOpener(listed);
  delete listed;
}

TEST(ComposerLoading, AnArchiveIsReadFromItsDocumentEntryAndSearchedForAssets) {
  TempDir dir;
  // The document has the entry name the loader looks for, and tex.bin lies beside it at the root
  // of the archive, where the bare-name search can reach it.
  WriteFile(dir.Path() + "/scene.qiv", PackArchive({{"__default.xmlprs", Scene(Definitions({"packed"}))},
                                                    {"tex.bin", "pixels"}}));
  // A valid archive whose XML has another name: the loader does not pick some other entry in place
  // of the expected one.
  WriteFile(dir.Path() + "/empty.qiv", PackArchive({{"other.xml", Scene("")}}));
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    WatchingComposer composer(&manager);
    ASSERT_EQ(composer.LoadComposeFile(Path(dir, "scene.qiv").c_str()), 0);
    EXPECT_NE(composer.FindComposition(u"packed"), nullptr);
    EXPECT_TRUE(composer.foundByBareName) << "the bare name inside the archive";
    EXPECT_TRUE(composer.sourceIsArchive);
    EXPECT_EQ(composer.GetCurrentSource(), nullptr);
    // The archive was a source of the machine during the reading only, and nothing was listed
    // before it, so the count returns to 0.
    EXPECT_EQ(manager.GetKavrenMachine().GetFileOpenerCount(), 0);
    EXPECT_EQ(composer.LoadComposeFile(Path(dir, "empty.qiv").c_str()), 1) << "no document entry";
    EXPECT_EQ(composer.LoadComposeFile(Path(dir, "absent.qiv").c_str()), 1);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A stream that cannot seek: read into memory before the archive is tried.
class Unseekable : public MSystem::SByteBuffer {
 public:
  // The length is set first so that the write at offset 0 has room for all the bytes.
  explicit Unseekable(const std::string& bytes) {
    SetLength(static_cast<uint32_t>(bytes.size()));
    WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // Everything but this answer stays that of an ordinary byte buffer, so a different result in the
  // loader can come only from the seek check.
  bool IsSeekable() override { return false; }
};

TEST(ComposerLoading, StreamsThatCannotSeekLoadAsArchivesAndAsDocuments) {
  const std::string archive = PackArchive({{"__default.xmlprs", Scene(Definitions({"packed"}))}});
  const std::string plain = Scene(Definitions({"plain"}));
  // The two texts are built before the count, so their memory is on both sides of the comparison
  // and only the blocks of the loads are judged.
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    S3DSceneComposer composer(&manager);
    // The streams are on the stack, so a load must not take ownership of them.
    Unseekable packed(archive), text(plain);
    ASSERT_EQ(composer.LoadComposition(&packed, nullptr), 0);
    EXPECT_NE(composer.FindComposition(u"packed"), nullptr);
    // The second load uses the same composer, which has to drop the packed definitions before it
    // reads the plain ones.
    ASSERT_EQ(composer.LoadComposition(&text, nullptr), 0);
    EXPECT_NE(composer.FindComposition(u"plain"), nullptr);
    EXPECT_EQ(composer.FindComposition(u"packed"), nullptr) << "cleared first";
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerOutput, ErrorsAreFormattedWithTheirFileLineAndSource) {
  struct Case {
    const char16_t* file;
    int32_t line;
    const char16_t* text;
    std::string lines;
  } cases[] = {
      {u"scene.xml", 12, nullptr, "scene.xml(12):error:bad\n"},
      {nullptr, 12, nullptr, "error:bad\n"},
      {u"a.ks", -1, u"x = 1;", "a.ks(-1):error:bad\n>>x = 1;\n"},
      {nullptr, 0, u"", "error:bad\n>>\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(S3DSceneComposer::FormatErrorLines(u"bad", c.file, c.line, c.text), c.lines);
  // A null message is printed as an empty one and keeps the prefix and the line end.
  EXPECT_EQ(S3DSceneComposer::FormatErrorLines(nullptr, nullptr, 0, nullptr), "error:\n");
  S3DSceneComposer composer;
  composer.OutputError(u"bad", u"f", 1, u"t");  // the hook shows nothing; the call must not fail
}

TEST(ComposerOutput, CreationGoesThroughTheManagerWithTheComposerCurrent) {
  // Notes which composer is current at the moment of creation. Returning null makes CreateItem
  // return null as well, so the test needs no item.
  struct Probe : S3DSceneComposer::ItemCreator {
    S3DSceneComposer* seen = nullptr;
    S3DSceneComposer::Parameter* Create() override {
      seen = S3DSceneComposer::GetCurrentComposer();
      return nullptr;
    }
  };
  S3DCompositionManager manager;
  auto* probe = new Probe;
  manager.RegisterItemCreator(u"probe", probe);
  S3DSceneComposer composer(&manager);
  EXPECT_EQ(composer.CreateItem(u"probe"), nullptr);
  EXPECT_EQ(probe->seen, &composer);
  // The current composer is set for the length of the creator's call only; left in place, it would
  // point to a composer that may be gone later.
  EXPECT_EQ(S3DSceneComposer::GetCurrentComposer(), nullptr) << "restored";
  // A composer without a manager has no creators to ask, so creation answers null even for an item
  // name.
  S3DSceneComposer orphan;
  EXPECT_EQ(orphan.CreateItem(u"space"), nullptr) << "no manager, no objects";
  EXPECT_EQ(orphan.CreateComposer(), nullptr);
  EXPECT_EQ(composer.ReservedQuery(), 0);
  // Asks the manager for a new composer. It starts with one use and stays out of the cache, so the
  // caller deletes it directly.
  S3DSceneComposer* made = composer.CreateComposer();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetCompositionManager(), &manager);
  EXPECT_EQ(made->GetUseCount(), 1);
  EXPECT_EQ(manager.GetCachedComposerCount(), 0u) << "not cached";
  delete made;
}

// A device counting what it is given; a context answering it.
class CountingDevice : public MirelGL::S3DRenderDevice {
 public:
  // Commits and releases count calls, not distinct images, so preparing the same image twice
  // counts 2.
  int commits = 0, releases = 0, programs = 0;
  // Builds run inline, as on the device's own thread.
  bool IsOnRenderThread() override { return true; }
  // Begins, runs and ends the procedure before returning, so the counters are final as soon as the
  // prepare or release call comes back.
  int32_t Procedure(MSystem::SProcedure* procedure, int32_t) override {
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
    return 0;
  }
  // The comma raises the counter and then returns 0, which callers take as success.
  int32_t CommitImage(MirelGL::MGLImageObject*, int64_t) override { return ++commits, 0; }
  int32_t ReleaseImage(MirelGL::MGLImageObject*, int64_t) override { return ++releases, 0; }
  // Counts the request and then hands back no shader, so each build fails; the check that a failed
  // build is not tried again depends on this.
  MirelGL::S3DCustomShader* CreateCustomShader(int32_t) override { return ++programs, nullptr; }
};
class DeviceContext : public MirelGL::S3DRenderContext {
 public:
  explicit DeviceContext(MirelGL::S3DRenderDevice* device) : m_device(device) {}
  // The argument is ignored, and a null device is passed on as it is, which the test uses for a
  // context without a device.
  MirelGL::S3DRenderDevice* GetRenderDevice(uint64_t) override { return m_device; }

 private:
  MirelGL::S3DRenderDevice* m_device;
};

TEST(ComposerRenderResources, ImagesModelsAndShadersArePreparedImportsByTheFlag) {
  TempDir dir;
  WriteFile(dir.Path() + "/lib.xml", Scene(""));
  WriteFile(dir.Path() + "/main.xml", Scene(Import("lib.xml")));
  RecordingManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  ASSERT_EQ(composer->LoadComposeFile(Path(dir, "main.xml").c_str()), 0);
  S3DSceneComposer* lib = composer->GetImportAt(0)->GetComposer();
  ASSERT_NE(lib, nullptr);
  composer->AddNamedResource(u"wall", new MirelGL::MGLImage, u"image", u"wall.png", u"", nullptr);
  composer->AddNamedResource(u"glow", new S3DSceneComposer::UserShader(u"glow"), u"shader_def", u"g.xml", u"",
                             nullptr);
  // The texture sits in the model's own library and not among the named resources, so it is
  // reached only by going through the model.
  auto* model = new MirelGL::S3DModelBuffer;
  model->GetTextureLibrary().AddNewTextureAs(u"t", new MirelGL::MGLImage);
  composer->AddNamedResource(u"m", model->DynamicCast(&MirelGL::S3DModelBuffer::m_RuntimeClass), u"model",
                             u"m.mdl", u"", nullptr);
  // A resource without anything to prepare: it must be passed over without changing a counter.
  composer->AddNamedResource(u"data", (new MSystem::SByteBuffer)->DynamicCast(&MSystem::SByteBuffer::m_RuntimeClass),
                             u"binary", u"d.bin", u"", nullptr);
  lib->AddNamedResource(u"far", new MirelGL::MGLImage, u"image", u"far.png", u"", nullptr);
  CountingDevice device;
  DeviceContext context(&device);
  EXPECT_EQ(composer->PrepareRenderResources(&context, 0), 0);
  EXPECT_EQ(device.commits, 2) << "the image and the model's texture";
  EXPECT_EQ(device.programs, 1) << "the shader was built for the device";
  EXPECT_EQ(composer->PrepareRenderResources(&context, 1), 0);
  // The second call commits wall and the model's texture again and adds far from the import: 2 + 3
  // = 5. Image commits are repeated on each call, unlike the shader build below.
  EXPECT_EQ(device.commits, 5) << "the import's image too";
  EXPECT_EQ(device.programs, 1) << "a failed build is kept as none";
  EXPECT_EQ(composer->ReleaseRenderResources(&device, 1), 0);
  // wall and far make 2. The release takes the device itself, and the flag 1 extends it to the
  // import in the same way as for preparing.
  EXPECT_EQ(device.releases, 2) << "the images of both stores; the model's through its library";
  DeviceContext none(nullptr);
  // A missing device and a missing context both mean there is nothing to do, which is answered
  // with 0 and not as an error.
  EXPECT_EQ(composer->PrepareRenderResources(&none, 1), 0);
  EXPECT_EQ(composer->PrepareRenderResources(nullptr, 1), 0);
  delete composer;
}

// Imports reloaded after a refused cycle can form a loop of composers: the
// walks over imports visit each composer once.
TEST(ComposerRenderResources, ALoopOfImportsFormedByAReloadIsWalkedOnce) {
  TempDir dir;
  WriteFile(dir.Path() + "/a.xml", Scene(Import("b.xml")));
  WriteFile(dir.Path() + "/b.xml", Scene(Import("a.xml")));
  const uint32_t before = HeapBlocks();
  {
    RecordingManager manager;
    S3DSceneComposer* top = manager.CreateComposer();
    ASSERT_EQ(top->LoadComposeFile(Path(dir, "a.xml").c_str()), 0);
    S3DSceneComposer* b = top->GetImportAt(0)->GetComposer();
    ASSERT_NE(b, nullptr);
    S3DSceneComposer* a = b->GetImportAt(0)->GetComposer();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->GetImportAt(0)->GetComposer(), nullptr) << "refused while b was loading";
    // b has finished loading by now and is in the cache, so the import refused earlier is filled
    // with that same composer, and the loop closes.
    a->ReloadImports();
    ASSERT_EQ(a->GetImportAt(0)->GetComposer(), b) << "now a and b import each other";
    // One image per composer, so the number of commits equals the number of composers visited.
    for (S3DSceneComposer* c : {top, a, b})
      c->AddNamedResource(u"img", new MirelGL::MGLImage, u"image", u"img.png", u"", nullptr);
    CountingDevice device;
    DeviceContext context(&device);
    EXPECT_EQ(top->PrepareRenderResources(&context, 1), 0);
    EXPECT_EQ(device.commits, 3) << "each composer once";
    // Started from a, the walk reaches b and comes back to a, where it has to stop. Nothing
    // imports top, so its image is not released: 2, not 3.
    EXPECT_EQ(a->ReleaseRenderResources(&device, 1), 0);
    EXPECT_EQ(device.releases, 2) << "a and b once each";
    // No script is stored in these composers, so the point of the call is that the walk over the
    // loop returns.
    b->RunScriptResources(true);  // ends
    // This gives back top's use of b, but a and b still hold each other. They last until the
    // manager is destroyed at the closing brace, so the blocks are compared after it.
    delete top;
  }
  EXPECT_EQ(HeapBlocks(), before) << "the manager's close breaks the loop of uses";
}

// Kavren scripts recompile through the asset loader, counted here.
class ScriptComposer : public composer_test::RecordingComposer {
 public:
  using RecordingComposer::RecordingComposer;
  int loads = 0;
  ZSLObject* LoadAssetObject(ResourceAssets&, const char16_t* type, const char16_t*, const char16_t*,
                             const MSystem::SXMLDocument*) override {
    // Counts the loads of this composer alone, so the test can tell the importer's work from the
    // import's.
    ++loads;
    // A binary resource that came this way would fail the check, so only scripts may be loaded
    // again.
    EXPECT_EQ(Text(type), u"script_kavren");
    // A new object for every load; the composer stores it in the resource, and the heap comparison
    // shows that the replaced ones are freed.
    return (new MSystem::SByteBuffer)->DynamicCast(&MSystem::SByteBuffer::m_RuntimeClass);
  }
};
class ScriptManager : public RecordingManager {
 public:
  // Imports are made through this method too, so every composer of this manager is a
  // ScriptComposer, and the static_casts in the test below are valid.
  S3DSceneComposer* CreateComposer() override { return new ScriptComposer(this, &messages); }
};

TEST(ComposerScriptResources, KavrenScriptsAreLoadedAgainAndImportsOfTheSameManagerOnlyWithAll) {
  TempDir dir;
  WriteFile(dir.Path() + "/lib.xml", Scene(""));
  WriteFile(dir.Path() + "/main.xml", Scene(Import("lib.xml")));
  const uint32_t before = HeapBlocks();
  {
    ScriptManager manager;
    auto* composer = static_cast<ScriptComposer*>(manager.CreateComposer());
    ASSERT_EQ(composer->LoadComposeFile(Path(dir, "main.xml").c_str()), 0);
    auto* lib = static_cast<ScriptComposer*>(composer->GetImportAt(0)->GetComposer());
    ASSERT_NE(lib, nullptr);
    // Added without an object, so a non-null object afterwards can come only from the load. The
    // binary one beside it has to stay null.
    composer->AddNamedResource(u"s", nullptr, u"script_kavren", u"s.ks", u"", nullptr);
    composer->AddNamedResource(u"b", nullptr, u"binary", u"b.bin", u"", nullptr);
    lib->AddNamedResource(u"t", nullptr, u"script_kavren", u"t.ks", u"", nullptr);
    composer->RunScriptResources(false);
    EXPECT_EQ(composer->loads, 1);
    EXPECT_EQ(lib->loads, 0) << "the import is of the same manager";
    EXPECT_NE(composer->GetAssets().FindResource(u"s")->GetObject(), nullptr) << "stored back";
    EXPECT_EQ(composer->GetAssets().FindResource(u"b")->GetObject(), nullptr);
    // The script already has an object from the first run and is loaded again all the same, so the
    // count goes from 1 to 2. With true the walk enters the import, whose script is loaded for the
    // first time.
    composer->RunScriptResources(true);
    EXPECT_EQ(composer->loads, 2);
    EXPECT_EQ(lib->loads, 1);
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
