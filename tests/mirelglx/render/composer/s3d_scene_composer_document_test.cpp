// The composition document: reading a hand-written document, writing the
// four sections, round trips, the base folder, export paths and hostile
// documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_import_entry.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composer/s3d_scene_composer_document.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "support/temp_dir.h"
#include "system/s_memory_file.h"

namespace s3d_scene_composer_document_test {

using composer_test::HeapBlocks;
using composer_test::ReadFile;
using composer_test::RecordingManager;
using composer_test::Text;
using composer_test::Wide;
using composer_test::WriteFile;
using MirelGL::S3DSceneComposer;
using MSystem::SXMLDocument;

// Checks the composition document in both directions: hand-written text is saved in a temporary
// folder and loaded, or a composer is filled by calls and written to a file or an element tree
// that is then inspected. Most tests get their composer from a RecordingManager, which also keeps
// the reported messages; such a composer is deleted while its manager still lives. The tests that
// watch memory count the heap blocks before the first manager exists and compare after the last
// one is gone, so everything made in between must have been released.
std::u16string Path(const TempDir& dir, const std::string& name) { return Wide(dir.Path() + "/" + name); }

// A backslash path of the folder, as the composer keeps it.
std::u16string Backslashed(const std::string& folder) {
  // Only the separators change, so a folder /tmp/x becomes \tmp\x; the expected base folders below
  // are built this way because the temporary folder's own path may use forward slashes.
  std::u16string s = Wide(folder);
  for (char16_t& c : s)
    if (c == u'/') c = u'\\';
  return s;
}

// Usable entries are mixed with ones the reader must skip or merge: imports with an empty or
// missing src, a foreign tag in two sections, a repeated style id and entries without an id. The
// counts expected in the first test (1 import, 2 styles, 3 compositions) come from this text, and
// the second test searches it for lib.xml, so a change here reaches both.
const char kHandWritten[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<scene>\n"
    " <imports><import src=\"lib.xml\"/><import src=\"\"/><import/><other src=\"x.xml\"/></imports>\n"
    " <assets/>\n"
    " <styles>\n"
    "  <item style_id=\"red\" color=\"ff0000\"><child a=\"1\"/></item>\n"
    "  <item style_id=\"blue\" color=\"0000ff\"/>\n"
    "  <item color=\"no id\"/>\n"
    "  <item style_id=\"red\" color=\"later\"/>\n"
    " </styles>\n"
    " <compositions>\n"
    "  <composition id=\"title\" screen_width=\"640\" screen_height=\"480\"><space/></composition>\n"
    "  <composition id=\"game\" total_frames=\"120\"/>\n"
    "  <definition id=\"ignored\"/>\n"
    "  <composition screen_width=\"10\"/>\n"
    " </compositions>\n"
    "</scene>\n";

TEST(ComposerDocument, AHandWrittenDocumentReadsEachSection) {
  TempDir dir;
  WriteFile(dir.Path() + "/lib.xml", "<scene><compositions><composition id=\"lib\"/></compositions></scene>");
  WriteFile(dir.Path() + "/main.xml", kHandWritten);
  // Taken outside the inner block, so that the manager and the composer are both gone when the
  // count is compared at the end.
  const uint32_t before = HeapBlocks();
  {
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    ASSERT_EQ(composer->LoadComposeFile(Path(dir, "main.xml").c_str()), 0);
    // The document names no base folder, so the folder of main.xml itself serves as base, kept
    // with backslashes.
    EXPECT_EQ(Text(composer->GetAssetsBaseDir()), Backslashed(dir.Path()));
    ASSERT_EQ(composer->GetImportCount(), 1u) << "empty and missing sources are skipped";
    // The import src is resolved against that base: lib.xml lies next to main.xml, so the entry
    // has a loaded composer and not just a path.
    EXPECT_NE(composer->GetImportAt(0)->GetComposer(), nullptr);
    EXPECT_TRUE(manager.messages.Has(u"import 要素に src がありません"));
    // Four style items give two styles: the one without style_id is dropped, and the second red
    // replaces the first.
    EXPECT_EQ(composer->GetStyleCount(), 2u);
    ASSERT_NE(composer->FindStyle(u"red"), nullptr);
    EXPECT_EQ(Text(composer->FindStyle(u"red")->GetAttrString(u"color", u"")), u"later") << "the later one wins";
    EXPECT_EQ(composer->GetCompositionCount(), 3u) << "title, game and the one without id";
    ASSERT_NE(composer->FindComposition(u"title", false), nullptr);
    EXPECT_EQ(composer->FindComposition(u"title", false)->GetScreenSize().height, 480);
    EXPECT_EQ(composer->FindComposition(u"game", false)->GetTotalFrames(), 120u);
    // A composition without an id is kept, unlike a style without one, and is found under the
    // empty name.
    EXPECT_NE(composer->FindComposition(u"", false), nullptr);
    EXPECT_EQ(composer->FindComposition(u"ignored"), nullptr);
    // This composition exists only in the imported lib.xml. The lookup without the second argument
    // reaches it, while the count of three above leaves it out.
    EXPECT_NE(composer->FindComposition(u"lib"), nullptr);

    // Reading again starts from nothing.
    MSystem::SXMLDocument bare;
    EXPECT_EQ(bare.ParseText(u"<scene><styles/></scene>", nullptr), 0);
    // The new document has a styles section only; imports and compositions must be emptied too,
    // although it does not mention them.
    EXPECT_EQ(composer->ReadComposition(bare, nullptr), 0);
    // The counts are unsigned and small, so a zero sum means that each of them is zero.
    EXPECT_EQ(composer->GetStyleCount() + composer->GetCompositionCount() + composer->GetImportCount(), 0u);
    // Dropping the import must also release the composer that the manager cached for lib.xml.
    EXPECT_EQ(manager.GetCachedComposerCount(), 0u);
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerDocument, SavingAndLoadingAgainGivesTheSameText) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/res");
  WriteFile(dir.Path() + "/res/lib.xml", "<scene><compositions><composition id=\"lib\"/></compositions></scene>");
  // The 7 is the length of lib.xml. Moving the import into a subfolder makes the written path show
  // whether it stays relative to the base.
  WriteFile(dir.Path() + "/main.xml", std::string(kHandWritten).replace(std::string(kHandWritten).find("lib.xml"), 7,
                                                                         "res\\lib.xml"));
  RecordingManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  ASSERT_EQ(composer->LoadComposeFile(Path(dir, "main.xml").c_str()), 0);
  // A folder needs no file, and it gives the assets section a child, so the saved text has an
  // opening assets tag to search for below.
  composer->AddNamedResource(u"textures", nullptr, u"folder", nullptr, u"", nullptr);
  ASSERT_EQ(composer->SaveComposeFile(Path(dir, "one.xml").c_str()), 0);
  S3DSceneComposer* again = manager.CreateComposer();
  ASSERT_EQ(again->LoadComposeFile(Path(dir, "one.xml").c_str()), 0);
  again->AddNamedResource(u"textures", nullptr, u"folder", nullptr, u"", nullptr);  // assets load elsewhere
  ASSERT_EQ(again->SaveComposeFile(Path(dir, "two.xml").c_str()), 0);
  const std::string one = ReadFile(dir.Path() + "/one.xml");
  // The two saves are compared with each other and not with the hand-written text, because the
  // first load already drops the skipped entries and the earlier red style. From then on, loading
  // and saving must change nothing.
  EXPECT_EQ(one, ReadFile(dir.Path() + "/two.xml"));
  // The four sections in order, the import relative to the base folder,
  // the folder without a source.
  const size_t imports = one.find("<imports>"), assets = one.find("<assets>"), styles = one.find("<styles>"),
               compositions = one.find("<compositions>");
  ASSERT_NE(imports, std::string::npos);
  EXPECT_TRUE(imports < assets && assets < styles && styles < compositions) << one;
  EXPECT_NE(one.find("<import src=\"res\\lib.xml\"/>"), std::string::npos) << one;
  // The empty path is written as given, while the null source leaves no src attribute at all.
  EXPECT_NE(one.find("<folder id=\"textures\" path=\"\"/>"), std::string::npos) << one;
  EXPECT_NE(one.find("style_id=\"blue\""), std::string::npos);
  EXPECT_EQ(one.find("assets_base_dir"), std::string::npos) << "the base is the document's folder";
  delete again;
  delete composer;
}

TEST(ComposerDocument, AnEmptyComposerWritesFourEmptySections) {
  S3DSceneComposer composer;
  SXMLDocument scene;
  // Both last arguments are null for a plain write; the export test below passes a folder and a
  // list here.
  ASSERT_EQ(composer.WriteComposition(scene, nullptr, nullptr), 0);
  EXPECT_EQ(Text(scene.GetTagName()), u"scene");
  // Stops the test if the count differs, since the loop below reads children 0 to 3. The loop also
  // fixes the order of the sections.
  ASSERT_EQ(scene.GetChildCount(), 4u);
  const char16_t* names[] = {u"imports", u"assets", u"styles", u"compositions"};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Text(scene.GetChildAt(i)->GetTagName()), names[i]);
    EXPECT_EQ(scene.GetChildAt(i)->GetChildCount(), 0u);
  }
  EXPECT_EQ(scene.GetAttribute(u"assets_base_dir"), nullptr);
}

TEST(ComposerDocument, ABaseFolderInASubfolderRoundTrips) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/media");
  S3DSceneComposer composer;
  // The separators may be mixed here: the base is set with a forward slash before media, and the
  // last check expects backslashes throughout.
  composer.SetAssetsBaseDir((Wide(dir.Path()) + u"/media").c_str());
  ASSERT_EQ(composer.SaveComposeFile(Path(dir, "doc.xml").c_str()), 0);
  // The document lies in the parent of the base, so only the step from one to the other is
  // written: media, not the full path.
  EXPECT_NE(ReadFile(dir.Path() + "/doc.xml").find("assets_base_dir=\"media\""), std::string::npos)
      << ReadFile(dir.Path() + "/doc.xml");
  S3DSceneComposer reader;
  ASSERT_EQ(reader.LoadComposeFile(Path(dir, "doc.xml").c_str()), 0);
  EXPECT_EQ(Text(reader.GetAssetsBaseDir()), Text(composer.GetAssetsBaseDir()));
  // The check before this one would also pass if both composers held the same wrong folder; this
  // one compares with the path worked out by hand.
  EXPECT_EQ(Text(reader.GetAssetsBaseDir()), Backslashed(dir.Path()) + u"\\media");
}

// One asset element for a container of the given kind and source.
struct Asset {
  const char16_t* name;
  const char16_t* type;
  // The folder row gives a source too, which must not reach the document or the export list.
  const char16_t* source;
};

TEST(ComposerDocument, ExportPathsStayInsideTheArchiveAndNeverMeet) {
  RecordingManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  // The files behind these paths need not exist: the resources are only named, and the test looks
  // at the written paths, the list and the messages.
  composer->SetAssetsBaseDir(u"C:\\game\\data");
  const Asset assets[] = {
      {u"inside", u"binary", u"C:\\game\\data\\sub\\a.bin"},
      {u"same_file", u"binary", u"C:/game/data/sub/a.bin"},
      {u"above", u"binary", u"C:\\game\\x.bin"},
      {u"elsewhere", u"binary", u"D:\\other\\x.bin"},
      {u"above_again", u"binary", u"C:\\game\\X.BIN"},
      {u"folder", u"folder", u"C:\\ignored"},
      {u"root_file", u"binary", u"C:\\game\\data\\x.bin"},
  };
  for (const Asset& a : assets) composer->AddNamedResource(a.name, nullptr, a.type, a.source, u"", nullptr);
  // Starts empty and is filled by WriteComposition, which gives each source file its path in the
  // archive while it writes the assets.
  S3DSceneComposer::ExportList list;
  SXMLDocument scene;
  ASSERT_EQ(composer->WriteComposition(scene, u"C:\\game", &list), 0);
  EXPECT_EQ(scene.GetAttribute(u"assets_base_dir"), nullptr) << "an export writes no base";
  SXMLDocument* written = scene.GetChildTag(1, u"assets");
  ASSERT_NE(written, nullptr);
  // Keeps two outcomes apart: (none) is an element written without src, (absent) an asset that was
  // not written at all. The folder must give the first.
  auto srcOf = [&](const char16_t* id) -> std::u16string {
    for (uint32_t i = 0; i < written->GetChildCount(); ++i)
      if (written->GetChildAt(i)->GetAttrString(u"id", u"") == id) {
        const MSystem::SString* src = written->GetChildAt(i)->GetAttribute(u"src");
        return src ? Text(*src) : u"(none)";
      }
    return u"(absent)";
  };
  EXPECT_EQ(srcOf(u"inside"), u"sub\\a.bin");
  // The same file spelled with forward slashes, so it shares the entry of the row before it.
  EXPECT_EQ(srcOf(u"same_file"), u"sub\\a.bin");
  // One level above the base, the relative path would be ..\x.bin; the parent step is cut off so
  // the file stays inside the archive.
  EXPECT_EQ(srcOf(u"above"), u"x.bin");
  EXPECT_EQ(srcOf(u"elsewhere"), u"x1.bin") << "a second outside file of that name gets its own";
  // The source differs from the one of above only in letter case and counts as the same file.
  EXPECT_EQ(srcOf(u"above_again"), u"x.bin") << "one source keeps its one name";
  EXPECT_EQ(srcOf(u"folder"), u"(none)");
  EXPECT_EQ(srcOf(u"root_file"), u"x2.bin") << "a file at the base's root meets the outside ones";
  // Seven assets make four entries: inside and same_file share one, above and above_again share
  // one, the folder adds none, and elsewhere and root_file add one each.
  ASSERT_EQ(list.GetCount(), 4u);
  EXPECT_EQ(Text(list.GetPathAt(0)), u"sub\\a.bin");
  EXPECT_EQ(Text(list.GetPathAt(1)), u"x.bin");
  EXPECT_EQ(Text(list.GetPathAt(2)), u"x1.bin");
  EXPECT_EQ(Text(list.GetSourceAt(2)), u"D:\\other\\x.bin");
  // The list keeps the full source next to the archive path, so a renamed entry such as x2.bin
  // still leads to the file to copy.
  EXPECT_EQ(Text(list.GetSourceAt(3)), u"C:\\game\\data\\x.bin");
  EXPECT_TRUE(manager.messages.Has(u"リソース 'above' のパスが不正です（'..\\x.bin'）"));
  // The message shows the path before it is cut. From C:\game\data three steps up leave the drive,
  // hence three parent steps in front of the whole D: path.
  EXPECT_TRUE(manager.messages.Has(u"リソース 'elsewhere' のパスが不正です（'..\\..\\..\\D:\\other\\x.bin'）"));
  EXPECT_FALSE(manager.messages.Has(u"'inside'"));
  delete composer;
}

TEST(ComposerDocument, OptionsAreWrittenOnlyWhenTheyHoldSomething) {
  S3DSceneComposer composer;
  SXMLDocument options;
  // The tag of the caller's options element does not matter: it is written as options, with its
  // attributes kept.
  options.SetTag(u"whatever");
  options.SetAttrString(u"mipmap", u"true");
  composer.AddNamedResource(u"with", nullptr, u"binary", u"a.bin", u"dir", &options);
  composer.AddNamedResource(u"without", nullptr, u"binary", u"b.bin", u"", nullptr);
  SXMLDocument scene;
  composer.WriteComposition(scene, nullptr, nullptr);
  SXMLDocument* assets = scene.GetChildTag(1, u"assets");
  ASSERT_EQ(assets->GetChildCount(), 2u);
  SXMLDocument* with = assets->GetChildAt(0);
  EXPECT_EQ(Text(with->GetAttrString(u"path", u"")), u"dir");
  ASSERT_EQ(with->GetChildCount(), 1u);
  EXPECT_EQ(Text(with->GetChildAt(0)->GetTagName()), u"options");
  EXPECT_EQ(Text(with->GetChildAt(0)->GetAttrString(u"mipmap", u"")), u"true");
  EXPECT_EQ(assets->GetChildAt(1)->GetChildCount(), 0u);
}

// Bad, truncated and hostile documents: a result, never a crash or a hang,
// and nothing left behind.
TEST(ComposerDocument, HostileDocumentsGiveAResultAndLeaveNothing) {
  std::string deep;
  for (int i = 0; i < 400; ++i) deep += "<a>";
  struct Case {
    const char* name;
    // A string object and not a pointer, because the binary case contains zero bytes and is built
    // with its length of 7.
    std::string text;
    // True does not mean a faultless document: a bad import, number or missing id is passed over
    // and the load still gives 0. Text that cannot be parsed or has another root gives a failure.
    bool loads;
    std::u16string message = u"";  // one that must be reported
  } cases[] = {
      {"empty", "", false},
      {"truncated tag", "<sce", false},
      {"truncated document", "<scene><compositions><composition id=\"a\"", false},
      {"no scene", "<other><compositions/></other>", false},
      {"binary", std::string("\x01\xff\xfe<\0\0>", 7), false},
      {"too deep", "<scene>" + deep, false},
      {"deep inside a style", "<scene><styles><s style_id=\"x\">" + deep + "</s></styles></scene>", false},
      {"composition without id", "<scene><compositions><composition/></compositions></scene>", true,
       u"composition 要素に id がありません"},
      {"import of a missing file", "<scene><imports><import src=\"nowhere\\none.xml\"/></imports></scene>", true},
      {"import without source", "<scene><imports><import/></imports></scene>", true, u"import 要素に src がありません"},
      {"hostile import paths", "<scene><imports><import src=\"..\\..\\..\\..\\..\\..\\x.xml\"/>"
                               "<import src=\"\\\\host\\share\\y.xml\"/><import src=\"z:\"/></imports></scene>",
       true},
      {"bad numbers", "<scene><compositions><composition id=\"n\" screen_width=\"wide\" total_frames=\"-1\" "
                      "frames_per_sec=\"99999999999999999999\" fog_color=\"xyz\"/></compositions></scene>",
       true, u"属性の値が不正です：screen_width=\"wide\" (n)"},
      {"entity bomb", "<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                      "]><scene><styles><s style_id=\"&d;&d;&d;&d;&d;&d;&d;&d;\"/></styles></scene>",
       true},
  };
  TempDir dir;
  const uint32_t before = HeapBlocks();
  // The entity case grows tenfold per level, 10, 100, 1,000 and 10,000 characters, so its eight
  // references stand for 80,000; it must still load.
  for (const Case& c : cases) {
    WriteFile(dir.Path() + "/doc.xml", c.text);
    // A new manager for each case, so a message or cached composer of one case cannot satisfy the
    // check of the next.
    RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    const int32_t result = composer->LoadComposeFile(Path(dir, "doc.xml").c_str());
    EXPECT_EQ(result == 0, c.loads) << c.name << " gave " << result;
    if (!c.message.empty()) {
      EXPECT_TRUE(manager.messages.Has(c.message)) << c.name;
    }
    if (!c.loads) {
      // A refused document must not leave what was read before the fault, such as the composition
      // begun in the truncated one.
      EXPECT_EQ(composer->GetCompositionCount() + composer->GetStyleCount(), 0u) << c.name;
    }
    delete composer;
    // Checked while the manager still lives, because its own destruction could hide a composer
    // left in the cache.
    EXPECT_EQ(manager.GetCachedComposerCount(), 0u) << c.name;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
