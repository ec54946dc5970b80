// Asset loading: the element reader, the kind dispatch, each loader on a
// small fixture made here, the options, the procedure passes and the
// messages. The composer opens plain files and keeps its messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "common/mirelgl/media/mgl_media_player.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/s3d_render_device.h"
#include "system/mgl_abstract_window.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "composer_test_support.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_user_shader.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer_assets.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "system/s_byte_buffer.h"
#include "system/s_file.h"
#include "system/s_string_parser.h"
#include "system/s_thread.h"
#include "vantor/vantor_source_file_object.h"
#include "vantor/vantor_text_file.h"

namespace s3d_scene_composer_assets_test {

using composer_test::HeapBlocks;
using composer_test::Text;
using MirelGL::S3DSceneComposer;
using Assets = S3DSceneComposer::ResourceAssets;
using MSystem::SXMLDocument;

// Widens byte by byte, which is right for ASCII only: a UTF-8 sequence would come out as one wrong
// unit per byte. The XML texts and the temp folder's path both pass through here.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Plain files by path; the messages kept.
class LoadingComposer : public S3DSceneComposer {
 public:
  // In the order reported. The tests compare both the count and the position, so an extra message
  // from a loader fails them.
  std::vector<std::u16string> errors;
  // A null message is kept as an empty string, so it still counts. The other arguments are
  // dropped, and the tests check the text only.
  void OutputError(const char16_t* message, const char16_t*, int32_t, const char16_t*) override {
    errors.emplace_back(message ? message : u"");
  }
  MSystem::SFileInterface* OpenAssetFile(const char16_t* path) override { return MSystem::SFile::NewOpen(path, 0x12); }
};

// A procedure whose answers the options give ("answers", one per run, the
// last repeated); every run is counted. Done answers hand out a byte buffer.
int g_procedureRuns = 0;
// The run index belongs to the instance and g_procedureRuns to the whole process, so a second
// instance starts again at the first answer while the count goes on.
class AnswerProcedure : public S3DSceneComposer::ResourceProcedure {
  ZSL_DECLARE_CLASS(AnswerProcedure, S3DSceneComposer::ResourceProcedure)
 public:
  void SetComposer(S3DSceneComposer* composer) override { m_composer = composer; }
  void ReadOptions(const SXMLDocument& element) override {
    // Without the attribute the text is "0", so a procedure with no answers given is done on its
    // first run.
    const MSystem::SString text = element.GetAttrString(u"answers", u"0");
    m_answers.clear();
    // Each digit is one answer and other characters are skipped: "5 5 0" gives 5, 5, 0, but "10"
    // would give 1 and 0. Answers above 9 or below 0 can't be written this way.
    for (uint32_t i = 0; i < text.GetTextLength(); ++i)
      if (text.GetString()[i] >= u'0' && text.GetString()[i] <= u'9') m_answers.push_back(text.GetString()[i] - u'0');
  }
  // Only the id goes back into the element; the answers are not written.
  void WriteOptions(SXMLDocument& element) override { element.SetAttrString(u"proc_id", u"answers"); }
  ZSLResult Run(ZSLObject*& object, Assets*) override {
    // With the answers 5 and 0 the runs take index 0, then 1, then stay at 1. For an empty list
    // size() - 1 wraps to a huge index, which is harmless only because the answer below tests for
    // empty before it indexes.
    const size_t i = m_run < m_answers.size() ? m_run : m_answers.size() - 1;
    ++m_run, ++g_procedureRuns;
    const ZSLResult answer = m_answers.empty() ? 0 : m_answers[i];
    // An answer other than 0 clears the caller's pointer, so a pending or failed run leaves no
    // object behind. A done run makes a new buffer that the caller has to free, or the heap count
    // of TearDown fails.
    object = answer != 0 ? nullptr : (new MSystem::SByteBuffer)->DynamicCast(&MSystem::SByteBuffer::m_RuntimeClass);
    return answer;
  }
  S3DSceneComposer* m_composer = nullptr;

 private:
  std::vector<ZSLResult> m_answers;
  // Counts on past the end of m_answers; Run clamps it.
  size_t m_run = 0;
};
// The creator lets an instance be made from m_RuntimeClass alone, which is what the procedure pass
// test registers with its manager.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(AnswerProcedure, "ComposerAssetLoadingTest::AnswerProcedure",
                                       []() -> ZSLObject* { return new AnswerProcedure; })

class AssetLoading : public ::testing::Test {
 protected:
  // Set up once for the suite, ahead of the first SetUp, so what the managers allocate is already
  // part of each test's heap baseline.
  static void SetUpTestSuite() {
    MirelGL::MGLImageDecoderManager::Initialize();
    MirelGL::MGLImageEncoderManager::Initialize();
  }
  static void TearDownTestSuite() {
    MirelGL::MGLImageDecoderManager::Finalize();
    MirelGL::MGLImageEncoderManager::Finalize();
  }
  void SetUp() override {
    g_procedureRuns = 0;
    // The baseline comes last: blocks allocated before this point are not charged to the test.
    m_blocks = HeapBlocks();
  }
  // Runs after the test body has returned, when its composers and stores are destroyed, so a block
  // still counted here was leaked or is held by something global.
  void TearDown() override { EXPECT_EQ(HeapBlocks(), m_blocks) << "engine heap blocks left"; }

  // The folder must exist already, since a stream that can't open writes nothing and says nothing.
  // The temporary stream closes at the end of its statement, so the file is complete when the path
  // is returned.
  std::string Put(const std::string& name, const std::string& bytes) {
    const std::string path = dir.Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::u16string P(const std::string& name) const { return Wide(dir.Path() + "/" + name); }
  // The path as the composer writes it: backslashes.
  std::u16string B(const std::string& name) const {
    // For a folder /tmp/t the name none.bin gives \tmp\t\none.bin. Expected messages and source
    // paths need this form, while P serves for opening and saving.
    std::u16string path = P(name);
    for (char16_t& c : path)
      if (c == u'/') c = u'\\';
    return path;
  }

  // An assets section of the given elements read into store.
  int32_t Read(LoadingComposer& composer, Assets& store, const std::string& elements) {
    // The checks here are EXPECT, because ASSERT can't be used in a function that returns a value.
    // A text without the section therefore gives -1, which differs from the 0 and 1 the tests
    // expect of ReadAssets.
    SXMLDocument document;
    const std::u16string text = Wide("<assets>" + elements + "</assets>");
    EXPECT_EQ(document.ParseText(text.c_str(), nullptr), 0);
    SXMLDocument* assets = document.GetChildTag(SXMLDocument::tagElement, u"assets");
    EXPECT_NE(assets, nullptr);
    // The empty prefix leaves the path attributes as the elements give them.
    return assets ? composer.ReadAssets(store, *assets, u"") : -1;
  }
  // Nothing is escaped, so the name and the temp folder's path must hold no quote, ampersand or
  // angle bracket.
  std::string Src(const std::string& name) const { return "src=\"" + dir.Path() + "/" + name + "\""; }

  TempDir dir;
  uint32_t m_blocks = 0;
};

TEST_F(AssetLoading, KindsDispatchAndFailuresAreReportedWithTheSourceFirst) {
  Put("data.bin", "\x01\x02\x03");
  {
    LoadingComposer composer;
    Assets store;
    const std::string missing = dir.Path() + "/none.bin";
    // Six elements, three messages: the unknown kind without a source stays quiet, and the folder
    // has nothing to load.
    const int32_t result =
        Read(composer, store,
             "<binary id=\"b\" " + Src("data.bin") + " path=\"bin\"/>"
             "<widget id=\"w\" " + Src("data.bin") + "/>"
             "<widget id=\"quiet\"/>"
             "<folder id=\"f\" path=\"a\\b\"/>"
             "<binary id=\"gone\" src=\"" + missing + "\"/>"
             "<Image id=\"case\" " + Src("data.bin") + "/>");
    // One failed element makes the result of the whole section 1, yet the reading goes on:
    // elements behind the first failure are loaded and stored too.
    EXPECT_EQ(result, 1);
    ASSERT_EQ(composer.errors.size(), 3u);
    EXPECT_EQ(composer.errors[0], u"widget : 未定義のアセット種別です");
    EXPECT_EQ(composer.errors[1], B("none.bin") + u" : 開けませんでした");
    EXPECT_EQ(composer.errors[2], u"Image : 未定義のアセット種別です");  // kinds match exactly
    // Every element is stored, the failed ones without an object.
    EXPECT_EQ(store.GetResourceCount(), 6u);
    MSystem::SByteBuffer* bytes = store.GetBinary(u"b");
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->GetLength(), 3u);
    EXPECT_EQ(Text(store.FindResource(u"b")->GetResourcePath()), u"bin");
    EXPECT_EQ(Text(store.FindResource(u"b")->GetType()), u"binary");
    // A missing object doesn't by itself mean a failure: the folder "f" is fine and only carries a
    // path.
    for (const char16_t* empty : {u"w", u"quiet", u"f", u"gone", u"case"}) {
      ASSERT_NE(store.FindResource(empty), nullptr);
      EXPECT_EQ(store.FindResource(empty)->GetObject(), nullptr);
    }
    EXPECT_EQ(Text(store.FindResource(u"f")->GetResourcePath()), u"a\\b");
    EXPECT_EQ(Text(store.FindResource(u"gone")->GetSourcePath()), B("none.bin"));
  }
}

TEST_F(AssetLoading, SourcesResolveAgainstTheBaseFolderAndPathsAfterThePrefix) {
  // Put makes no folders, so the subfolder has to be there first.
  std::filesystem::create_directories(dir.Path() + "/base/sub");
  Put("base/sub/x.bin", "xy");
  LoadingComposer composer;
  // The base goes in with forward slashes, and the source path checked below comes out with
  // backslashes throughout.
  composer.SetAssetsBaseDir(Wide(dir.Path() + "/base").c_str());
  {
    Assets store;
    SXMLDocument document;
    ASSERT_EQ(document.ParseText(u"<assets><binary id=\"x\" src=\"sub/x.bin\" path=\"p\"/><folder id=\"top\"/></assets>",
                                 nullptr),
              0);
    // The text has no XML declaration in front, so child 0 is the assets element itself.
    EXPECT_EQ(composer.ReadAssets(store, *document.GetChildAt(0), u"pre"), 0);
    ASSERT_NE(store.GetBinary(u"x"), nullptr);
    EXPECT_EQ(Text(store.FindResource(u"x")->GetSourcePath()), B("base/sub/x.bin"));
    // The prefix "pre" and the path "p" are joined by one backslash; the folder without a path
    // gets the bare prefix, with no separator at its end.
    EXPECT_EQ(Text(store.FindResource(u"x")->GetResourcePath()), u"pre\\p");
    EXPECT_EQ(Text(store.FindResource(u"top")->GetResourcePath()), u"pre");
  }
}

TEST_F(AssetLoading, ImagesTakeTheirOptions) {
  {
    MirelGL::MGLImage image;
    ASSERT_EQ(image.CreateImage(2, 1, 0x4000001, 32, 0), 0);
    // One pixel with alpha 0 and one with alpha FF, the two ends of the blend over the back
    // colour. The file format has to keep both exactly, since they are compared bit by bit after
    // loading.
    const uint32_t clear = 0x00000000, green = 0xFF00FF00;
    ASSERT_EQ(image.SetPixelARGB(0, 0, &clear), 0);
    ASSERT_EQ(image.SetPixelARGB(1, 0, &green), 0);
    ASSERT_EQ(image.SaveImage(P("two.zri").c_str(), u"image/x-zri", nullptr), 0);
  }
  Put("junk.png", "not a picture");
  LoadingComposer composer;
  {
    Assets store;
    // The result is ignored here; the single message below shows that only the junk picture
    // failed.
    Read(composer, store,
         "<image id=\"wall\" " + Src("two.zri") +
             "><options texture_flags=\"mipmap\" format=\"argb\" back_color=\"FF0000FF\"/></image>"
             "<image id=\"dxt\" " + Src("two.zri") + "><options format=\"s3tc_dxt1_rgba\"/></image>"
             "<image id=\"junk\" " + Src("junk.png") + "/>");
    ASSERT_EQ(composer.errors.size(), 1u);
    EXPECT_EQ(composer.errors[0], B("junk.png") + u" : 読み込みに失敗しました");
    MirelGL::MGLImageObject* wall = store.GetImage(u"wall");
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(Text(wall->GetImageName()), u"wall");
    // The same value the fixture image was created with, so the option "argb" leaves the format of
    // this source as it was.
    EXPECT_EQ(wall->GetImageFormat(), 0x4000001u);
    EXPECT_NE(wall->GetBufferFlags() & MirelGL::MGLImageObject::bufferForMipmapTexture, 0u);
    // The transparent pixel lies over the back colour now, the opaque one
    // is as it was.
    uint32_t argb = 0;
    ASSERT_EQ(wall->GetPixelARGB(&argb, 0, 0), 0);
    // With alpha 0 nothing of the pixel's own colour remains: the result is the option's FF0000FF,
    // alpha included. At alpha FF the back colour has no share.
    EXPECT_EQ(argb, 0xFF0000FFu);
    ASSERT_EQ(wall->GetPixelARGB(&argb, 1, 0), 0);
    EXPECT_EQ(argb, 0xFF00FF00u);
    // The image is the store's texture "wall".
    EXPECT_NE(store.GetStoreTextureLibrary().GetTextureAs(u"wall", true), nullptr);
    // No window here can take S3TC: stored uncompressed, with alpha.
    MirelGL::MGLImageObject* dxt = store.GetImage(u"dxt");
    ASSERT_NE(dxt, nullptr);
    // Bit 0x1000 marks the compressed format in these checks: clear here, and set in the test that
    // lists a window able to take S3TC.
    EXPECT_EQ(dxt->GetImageFormat() & 0x1000u, 0u);
    EXPECT_NE(dxt->GetImageFormat() & 0x4000000u, 0u);
  }
}

// A listed window whose device takes S3TC keeps the compressed format.
class S3TCDevice : public MirelGL::S3DRenderDevice {
 public:
  // Clears the whole structure first, so S3TC is the only feature flag reported.
  int32_t GetDeviceFeatures(DeviceFeatures* features) override {
    *features = DeviceFeatures{};
    features->flags = featureS3TC;
    return 0;
  }
};
class S3TCWindow : public MirelGL::MGLAbstractWindow {
 public:
  // No real window is opened; the object's own address serves as a handle that is not null and
  // differs between windows.
  void* GetWindowHandle() override { return this; }
  // The device is a member, so the pointer is good only while the window lives.
  MirelGL::S3DRenderDevice* GetRenderDevice() override { return &device; }
  S3TCDevice device;
};

TEST_F(AssetLoading, AWindowWithS3TCKeepsTheCompressedFormat) {
  {
    MirelGL::MGLImage image;
    ASSERT_EQ(image.CreateImage(4, 4, 0x4000001, 32, 0), 0);
    ASSERT_EQ(image.SaveImage(P("four.zri").c_str(), u"image/x-zri", nullptr), 0);
  }
  const std::string element = "<image id=\"dxt\" " + Src("four.zri") + "><options format=\"s3tc_dxt1_rgba\"/></image>";
  uint32_t formats[2] = {};
  // The same element is loaded twice, first with the window unlisted and then listed, so a
  // difference between the two formats can come only from the window list.
  for (int withWindow = 0; withWindow < 2; ++withWindow) {
    S3TCWindow window;
    if (withWindow) window.AddToWindowList();
    LoadingComposer composer;
    {
      Assets store;
      Read(composer, store, element);
      ASSERT_NE(store.GetImage(u"dxt"), nullptr);
      // Copied out because the store and its image end with the round.
      formats[withWindow] = store.GetImage(u"dxt")->GetImageFormat();
    }
    // Taken off the list while the window still exists, so that later loads don't consult it. The
    // first round calls this too, for a window it never listed.
    window.RemoveFromWindowList();
  }
  EXPECT_EQ(formats[0] & 0x1000u, 0u);
  EXPECT_NE(formats[1] & 0x1000u, 0u);
}

TEST_F(AssetLoading, MalformedOptionsKeepTheirDefaultsAndAreReported) {
  struct Case {
    const char* attributes;
    const char16_t* message;
  };
  // One broken attribute per case: trailing letters, a negative depth, a number too large for the
  // type, wrong letter case, an unknown flag beside a known one, a colour that isn't hexadecimal,
  // and nine digits where 32 bits hold eight.
  const Case cases[] = {
      {"width=\"12px\"", u"<options> の属性 'width' の値が不正です（'12px'）"},
      {"depth=\"-1\"", u"<options> の属性 'depth' の値が不正です（'-1'）"},
      {"height=\"99999999999999999999\"", u"<options> の属性 'height' の値が不正です（'99999999999999999999'）"},
      {"format=\"ARGB\"", u"<options> の属性 'format' の値が不正です（'ARGB'）"},
      {"texture_flags=\"mipmap tilling\"", u"<options> の属性 'texture_flags' の値が不正です（'mipmap tilling'）"},
      {"back_color=\"red\"", u"<options> の属性 'back_color' の値が不正です（'red'）"},
      {"back_color=\"123456789\"", u"<options> の属性 'back_color' の値が不正です（'123456789'）"},
  };
  for (const Case& c : cases) {
    // A new composer for each case, so its message count is that of the one attribute.
    LoadingComposer composer;
    SXMLDocument document;
    ASSERT_EQ(document.ParseText(Wide(std::string("<options ") + c.attributes + "/>").c_str(), nullptr), 0);
    S3DSceneComposer::ImageAssetOptions options;
    options.Read(*document.GetChildAt(0), &composer);
    EXPECT_EQ(options.width, 0) << c.attributes;
    EXPECT_EQ(options.depth, 0u) << c.attributes;
    EXPECT_EQ(options.height, 0) << c.attributes;
    EXPECT_EQ(options.format, 0u) << c.attributes;
    // In the case "mipmap tilling" the known word is dropped along with the unknown one: a flag
    // list is taken whole or not at all.
    EXPECT_EQ(options.textureFlags, 0u) << c.attributes;
    EXPECT_EQ(options.backColor, 0u) << c.attributes;
    ASSERT_EQ(composer.errors.size(), 1u) << c.attributes;
    EXPECT_EQ(composer.errors[0], c.message);
  }
  // Well-formed values, written back as they were read.
  SXMLDocument document;
  // The forms that are accepted: flags joined by a bar, blanks around a number, a plus sign, and
  // lower-case hexadecimal digits behind 0x.
  ASSERT_EQ(document.ParseText(u"<options texture_flags=\"mipmap|tiling\" normalize_flags=\"no_dithering\" "
                               u"format=\"grayscale\" depth=\" 8 \" width=\"+16\" height=\"4\" back_color=\"0xff8000\"/>",
                               nullptr),
            0);
  S3DSceneComposer::ImageAssetOptions options;
  LoadingComposer composer;
  options.Read(*document.GetChildAt(0), &composer);
  EXPECT_TRUE(composer.errors.empty());
  // Two flags together, 0x20000 and 0x20, so both words of the list were taken.
  EXPECT_EQ(options.textureFlags, 0x20020u);
  EXPECT_EQ(options.normalizeFlags, 0x10000u);
  EXPECT_EQ(options.format, 2u);
  EXPECT_EQ(options.depth, 8u);
  EXPECT_EQ(options.width, 16);
  EXPECT_EQ(options.height, 4);
  // Six digits fill only the low 24 bits, so the alpha byte stays 0.
  EXPECT_EQ(options.backColor, 0xFF8000u);
  SXMLDocument written;
  // Writes into an empty element and reads that back, so the written spelling must be one that
  // Read accepts; the composer's message list must still be empty afterwards.
  options.Write(written);
  S3DSceneComposer::ImageAssetOptions again;
  again.Read(written, &composer);
  EXPECT_TRUE(composer.errors.empty());
  EXPECT_EQ(again.textureFlags, options.textureFlags);
  EXPECT_EQ(again.normalizeFlags, options.normalizeFlags);
  EXPECT_EQ(again.format, options.format);
  EXPECT_EQ(again.backColor, options.backColor);
  EXPECT_EQ(again.width, 16);
}

TEST_F(AssetLoading, SoundOptionsHaveTheirKindsDefaultsAndKeywords) {
  struct Case {
    bool movie;
    const char16_t* options;  // null: none
    int64_t load;
    int32_t line;
    size_t messages;
  };
  // A movie keeps load mode 4 even when "dynamic" is asked for, and without a message. Volume
  // lines end at 31, the highest bit of a 32-bit mask. In the last case both values are refused,
  // each with its own message, and both defaults stay.
  const Case cases[] = {
      {false, nullptr, 2, 4, 0},
      {true, nullptr, 4, 2, 0},
      {false, u"<options load=\"dynamic\" volume_line=\"7\"/>", 3, 7, 0},
      {true, u"<options load=\"dynamic\" volume_line=\"31\"/>", 4, 31, 0},
      {false, u"<options load=\"static\"/>", 1, 4, 0},
      {false, u"<options load=\"streaming\" volume_line=\"32\"/>", 2, 4, 2},
  };
  for (const Case& c : cases) {
    LoadingComposer composer;
    S3DSceneComposer::SoundAssetOptions options(c.movie);
    SXMLDocument document;
    // With null the options are never read, so the values checked are those the constructor sets
    // for the kind.
    if (c.options) {
      ASSERT_EQ(document.ParseText(c.options, nullptr), 0);
      options.Read(*document.GetChildAt(0), &composer);
    }
    EXPECT_EQ(options.loadMode, c.load);
    EXPECT_EQ(options.volumeLine, c.line);
    EXPECT_EQ(composer.errors.size(), c.messages);
  }
  EXPECT_EQ(S3DSceneComposer::SoundAssetOptions(false).GetVolumeLineMask(), (1u << 4) | 3u);
}

TEST_F(AssetLoading, LibrariesShadersFormsAndScripts) {
  {
    MirelGL::S3DModelPoseLibrary poses;
    ASSERT_EQ(poses.AddPoseAs(u"walk", new MirelGL::S3DModelPose), 0);
    // One library saved in both forms, so "pb" and "px" must yield the same pose from a binary
    // file and from an XML file.
    ASSERT_EQ(poses.SaveLibrary(P("poses.bin").c_str()), 0);
    ASSERT_EQ(poses.SaveLibraryXMLFile(P("poses.xml").c_str()), 0);
    MirelGL::S3DMaterialLibrary materials;
    ASSERT_EQ(materials.AddNewMaterialAs(u"steel", new MirelGL::S3DMaterial), 0);
    ASSERT_EQ(materials.SaveLibraryXMLFile(P("materials.xml").c_str(), nullptr), 0);
  }
  Put("shader.xml", "<shader><vertex_shader>void main(){}</vertex_shader></shader>");
  // Well-formed XML with a different root. Three kinds read it below, so the failures come from
  // the missing tag and not from the parser.
  Put("noshader.xml", "<other/>");
  Put("form.xml", "<qln4_basic_form><rectangles><rect id=\"r\" x=\"1\" y=\"2\" width=\"3\" height=\"4\"/>"
                  "</rectangles></qln4_basic_form>");
  Put("script.ks", "function f() { return 1; }");
  Put("script.vt", "class A {}");
  LoadingComposer composer;
  {
    Assets store;
    EXPECT_EQ(Read(composer, store,
                   "<pose_lib id=\"pb\" " + Src("poses.bin") + "/>"
                   "<pose_lib id=\"px\" " + Src("poses.xml") + "/>"
                   "<pose_lib id=\"pn\" " + Src("noshader.xml") + "/>"
                   "<material_lib id=\"ml\" " + Src("materials.xml") + "/>"
                   "<material_lib id=\"mn\" " + Src("noshader.xml") + "/>"
                   "<shader_def id=\"sh\" " + Src("shader.xml") + "/>"
                   "<shader_def id=\"sn\" " + Src("noshader.xml") + "/>"
                   "<basic_form id=\"fm\" " + Src("form.xml") + "/>"
                   "<script_kavren id=\"ks\" " + Src("script.ks") + "/>"
                   "<script_vantor id=\"vs\" " + Src("script.vt") + "/>"),
              1);
    // Three messages for ten elements, in document order; the seven good ones load although
    // failures lie between them.
    ASSERT_EQ(composer.errors.size(), 3u);
    EXPECT_EQ(composer.errors[0], B("noshader.xml") + u" : <library> タグが見つかりません");
    EXPECT_EQ(composer.errors[1], B("noshader.xml") + u" : <materials> タグが見つかりません");
    EXPECT_EQ(composer.errors[2], B("noshader.xml") + u" : <shader> タグが見つかりません");
    for (const char16_t* name : {u"pb", u"px"}) {
      MirelGL::S3DModelPoseLibrary* poses = store.GetPoseLibrary(name);
      ASSERT_NE(poses, nullptr);
      EXPECT_NE(poses->GetPoseAs(u"walk", true), nullptr);
    }
    // Libraries join the store's own, which find their entries.
    EXPECT_NE(store.GetStorePoseLibrary().GetPoseAs(u"walk", false), nullptr);
    ASSERT_NE(store.GetMaterialLibrary(u"ml"), nullptr);
    EXPECT_NE(store.GetMaterialLibrary(u"ml")->GetMaterialAs(u"steel", true), nullptr);
    S3DSceneComposer::UserShader* shader = store.GetShader(u"sh");
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(Text(shader->GetName()), u"sh");
    MirelGL::MGLBasicFormParser* form = store.GetForm(u"fm");
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->FindRect(u"r"), nullptr);
    EXPECT_EQ(form->FindRect(u"r")->height, 4);
    // Compares addresses: the form looks up its images in this very store's texture library, so it
    // must not be used after the store is gone.
    EXPECT_EQ(form->GetParentProducer(), &store.GetStoreTextureLibrary());
    // The cast gives null when the object is of another class, so the check below covers the type
    // as well as the presence. This script is kept as plain text.
    auto* kavren = zsl_cast<MSystem::SStringParser>(store.FindResource(u"ks")->GetObject());
    ASSERT_NE(kavren, nullptr);
    EXPECT_EQ(std::u16string(kavren->GetString()), u"function f() { return 1; }");
    auto* vantor = zsl_cast<Vantor::LSourceFilePtrObj>(store.FindResource(u"vs")->GetObject());
    ASSERT_NE(vantor, nullptr);
    // Two levels: the stored object wraps a pointer to the source file, and either of them could
    // be null.
    ASSERT_NE(vantor->Get(), nullptr);
    // The cast picks the string that the source file object can be seen as, so that two strings
    // are compared.
    EXPECT_EQ(static_cast<const std::u16string&>(*vantor->Get()), u"class A {}");
    for (const char16_t* empty : {u"pn", u"mn", u"sn"}) EXPECT_EQ(store.FindResource(empty)->GetObject(), nullptr);
  }
}

TEST_F(AssetLoading, ModelsReadThroughTheLoaderRegistryOfTheirExtension) {
  {
    MirelGL::S3DModelBuffer model;
    auto* material = new MirelGL::S3DMaterial;
    ASSERT_EQ(model.GetMaterialLibrary().AddNewMaterialAs(u"mat", material), 0);
    // Positions carry 1 in the fourth component and normals 0, as is usual for points and
    // directions.
    const MirelGL::S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    const MirelGL::S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    const uint32_t index[3] = {0, 1, 2};
    ASSERT_EQ(model.AddIndexedTriangleList(material, 0, 1, 3, p, n, nullptr, nullptr, index), 0);
    ASSERT_EQ(model.GetMeshCount(), 1u);
    // The same model under two extensions, so both ways of reading must arrive at the same single
    // mesh.
    ASSERT_EQ(model.SaveModel(P("m.mdfx").c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(model.SaveModel(P("m.xmlmdf").c_str(), nullptr, nullptr), 0);
  }
  // The extension is a known one and the content is not, so this one reaches a loader and fails
  // there.
  Put("bad.mdfx", "not a model");
  LoadingComposer composer;
  {
    Assets store;
    Read(composer, store,
         "<model id=\"std\" " + Src("m.mdfx") + "/><model id=\"xml\" " + Src("m.xmlmdf") + "/>"
         "<model id=\"bad\" " + Src("bad.mdfx") + "/>");
    ASSERT_EQ(composer.errors.size(), 1u);
    EXPECT_EQ(composer.errors[0], B("bad.mdfx") + u" : 読み込みに失敗しました");
    for (const char16_t* name : {u"std", u"xml"}) {
      MirelGL::S3DModelBuffer* model = store.GetModel(name);
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->GetMeshCount(), 1u);
    }
  }
}

// Scenario modules come from the store's module manager only.
int g_madeManagers = 0;
S3DSceneComposer::DGLSubManager* MakeModules(Assets*) {
  ++g_madeManagers;
  return reinterpret_cast<S3DSceneComposer::DGLSubManager*>(&g_madeManagers);
}
// Counts down, so 0 at the end means that each manager made was also released.
void ReleaseModules(S3DSceneComposer::DGLSubManager*) { --g_madeManagers; }
ZSLObject* LoadModule(S3DSceneComposer::DGLSubManager*, const char16_t* path) {
  const std::u16string p(path);
  // Searches the whole path, not just the file name: a temp folder with "broken" in its name would
  // make both scripts fail.
  if (p.find(u"broken") != std::u16string::npos) return nullptr;
  return (new MSystem::SByteBuffer)->DynamicCast(&MSystem::SByteBuffer::m_RuntimeClass);
}

TEST_F(AssetLoading, ScenarioScriptsNeedTheModuleManager) {
  Put("story.dv", "<code/>");
  Put("broken.dv", "<code/>");
  const std::string elements = "<script_dravin id=\"s\" " + Src("story.dv") + "/><script_dravin id=\"b\" " +
                               Src("broken.dv") + "/>";
  {
    LoadingComposer composer;
    Assets store;
    Read(composer, store, elements);
    // Without a manager both scripts fail, each with its own message, though both files exist.
    ASSERT_EQ(composer.errors.size(), 2u);
    EXPECT_EQ(composer.errors[0], B("story.dv") + u" : シナリオモジュールを扱えません（モジュール管理がありません）");
    EXPECT_EQ(store.FindResource(u"s")->GetObject(), nullptr);
  }
  // Static, because the class is given only the address: the table has to outlive its use by the
  // stores.
  static const Assets::SubManagerHooks hooks = {&MakeModules, &ReleaseModules, &LoadModule};
  Assets::SetSubManagerHooks(&hooks);
  {
    LoadingComposer composer;
    Assets store;
    Read(composer, store, elements);
    ASSERT_EQ(composer.errors.size(), 1u);
    EXPECT_EQ(composer.errors[0], B("broken.dv") + u" : シナリオモジュールを準備できませんでした");
    EXPECT_NE(store.FindResource(u"s")->GetObject(), nullptr);
    EXPECT_EQ(store.FindResource(u"b")->GetObject(), nullptr);
    // Two scripts were loaded but one manager was made: the store creates it once and uses it
    // again.
    EXPECT_EQ(g_madeManagers, 1);
  }
  // Taken back only after the store's scope has closed, since its end must release the manager
  // through these hooks. Left in place, they would also change the outcome of other tests in this
  // process.
  Assets::SetSubManagerHooks(nullptr);
  EXPECT_EQ(g_madeManagers, 0);
}

TEST_F(AssetLoading, ProceduresRunUntilDoneOrTenMoreRounds) {
  struct Case {
    const char* answers;
    int runs;
    bool object;
    bool pending;
  };
  // Answer 5 means "still pending", 0 "done" and 7 a failure. "5 5 0" ends on its third run; a
  // lone 5 repeats for one run and ten rounds, 11 in all, and is still pending then.
  const Case cases[] = {
      {"0", 1, true, false},
      {"5 5 0", 3, true, false},
      {"5", 11, false, true},  // pending for ever: once, then ten rounds
      {"7", 1, false, false},   // a failure ends the runs too
  };
  for (const Case& c : cases) {
    // SetUp clears the count once per test, not per case.
    g_procedureRuns = 0;
    // Declared before the composer that points to it, so it is destroyed after it.
    MirelGL::S3DCompositionManager manager;
    manager.RegisterProcedureClass({u"answers", &AnswerProcedure::m_RuntimeClass});
    LoadingComposer composer;
    composer.SetCompositionManager(&manager);
    {
      Assets store;
      // Neither image has a source, so an object can come only from a procedure.
      Read(composer, store,
           std::string("<image id=\"gen\"><options proc_id=\"answers\" answers=\"") + c.answers + "\"/></image>"
           "<image id=\"odd\"><options proc_id=\"no_such_proc\"/></image>");
      EXPECT_EQ(g_procedureRuns, c.runs) << c.answers;
      S3DSceneComposer::ResourceContainer* gen = store.FindResource(u"gen");
      ASSERT_NE(gen, nullptr);
      EXPECT_EQ(gen->GetObject() != nullptr, c.object) << c.answers;
      EXPECT_EQ(gen->IsPending(), c.pending) << c.answers;
      ASSERT_NE(gen->GetProcedure(), nullptr);
      EXPECT_EQ(static_cast<AnswerProcedure*>(gen->GetProcedure())->m_composer, &composer);
      // The one message belongs to "odd" and its unknown id. Failing with 7, or staying pending to
      // the end, adds no message of its own.
      ASSERT_EQ(composer.errors.size(), 1u);
      EXPECT_EQ(composer.errors[0], u"no_such_proc : 未定義のリソース処理です");
      EXPECT_EQ(store.FindResource(u"odd")->GetProcedure(), nullptr);
    }
  }
}

TEST_F(AssetLoading, AProcedureResourceRunsOnceAtOnce) {
  {
    LoadingComposer composer;
    // AddProcedureResource takes no store; it works on the composer's own.
    Assets& store = composer.GetAssets();
    SXMLDocument options;
    options.SetTag(u"options");
    options.SetAttrString(u"answers", u"5 0");
    EXPECT_EQ(composer.AddProcedureResource(u"p", new AnswerProcedure, u"image", u"gen", &options), 0);
    // The first answer is 5, so the single run leaves the resource pending. A second run would
    // have reached the 0 and finished it.
    EXPECT_EQ(g_procedureRuns, 1);
    S3DSceneComposer::ResourceContainer* p = store.FindResource(u"p");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->IsPending());
    EXPECT_EQ(Text(p->GetResourcePath()), u"gen");
    EXPECT_TRUE(p->GetSourcePath().IsEmpty());
    // Without an id the call is refused with 1. The new procedure is still the callee's to free,
    // or the heap count of TearDown would show it.
    EXPECT_EQ(composer.AddProcedureResource(nullptr, new AnswerProcedure, u"image", nullptr, nullptr), 1);
  }
}

TEST_F(AssetLoading, ImportedAssetsComeFromAnotherDocumentsSection) {
  Put("data.bin", "abc");
  // The section lies inside the root element and behind a declaration, so the import has to look
  // for it.
  Put("other.xml", "<?xml version=\"1.0\"?><scene><assets><binary id=\"d\" " + Src("data.bin") +
                       "/></assets></scene>");
  Put("noassets.xml", "<scene><styles/></scene>");
  Put("broken.xml", "<scene <assets>");
  LoadingComposer composer;
  {
    Assets store;
    EXPECT_EQ(composer.ImportAssets(store, P("other.xml").c_str()), 0);
    ASSERT_NE(store.GetBinary(u"d"), nullptr);
    // Three ways to fail with the same result: no assets section, text that doesn't parse, and no
    // file.
    EXPECT_EQ(composer.ImportAssets(store, P("noassets.xml").c_str()), 1);
    EXPECT_EQ(composer.ImportAssets(store, P("broken.xml").c_str()), 1);
    EXPECT_EQ(composer.ImportAssets(store, P("none.xml").c_str()), 1);
    // The failed imports leave the store as the good one made it.
    EXPECT_EQ(store.GetResourceCount(), 1u);
  }
}

// The players are the process's (a mutex, decoders, a device): made
// before the heap count and ended after it.
class SoundAssets : public AssetLoading {
 protected:
  // This hides the base's static function, and the framework calls only this one, so the base's
  // has to be called by hand; the image managers would be missing otherwise.
  static void SetUpTestSuite() {
    AssetLoading::SetUpTestSuite();
    MirelGL::MGLAudioPlayer::CreateMutexAll();
    MirelGL::MGLAudioDecoderManager::Initialize();
  }
  static void TearDownTestSuite() {
    // The reverse of the set-up order.
    MirelGL::MGLAudioDecoderManager::Finalize();
    MirelGL::MGLAudioPlayer::DeleteMutexAll();
    AssetLoading::TearDownTestSuite();
  }
  // The device and the pooled worker threads a play starts are the
  // process's: ended before each heap count.
  static void ReleaseProcessPlayers() {
    // A fade still running could use the device, so the wait comes before the release.
    EXPECT_TRUE(test_support::Eventually("the fades to end",
                                         [] { return !MirelGL::MGLAudioPlayer::IsFadeProcedureRunning(); }));
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
    MSystem::SThread::ReleaseStockThreads();
  }
  void SetUp() override {
    // Released before the base takes its baseline. The other way round, leftovers of an earlier
    // test would be counted in the baseline and then vanish from the comparison.
    ReleaseProcessPlayers();
    AssetLoading::SetUp();
  }
  void TearDown() override {
    // Again before the base's part, which compares the heap count.
    ReleaseProcessPlayers();
    AssetLoading::TearDown();
  }
  // A member, so it is set before SetUp and lasts until after TearDown: SDL finds the dummy driver
  // and the tests need no sound hardware.
  ScopedEnv m_driver{"SDL_AUDIODRIVER", "dummy"};
};

TEST_F(SoundAssets, AudioAndMovieTakeTheirLinesAndDefaults) {
  Put("tone.wav", ReadTestData("movie/tone.wav"));
  // Begins like a wave file but holds no valid chunks, so a look at the first bytes isn't enough
  // to refuse it.
  Put("noise.wav", "RIFF....WAVEjunk");
  LoadingComposer composer;
  {
    Assets store;
    Read(composer, store,
         "<audio id=\"a\" " + Src("tone.wav") + "/>"
         "<audio id=\"a7\" " + Src("tone.wav") + "><options volume_line=\"7\"/></audio>"
         "<movie id=\"m\" " + Src("tone.wav") + "/>"
         "<audio id=\"bad\" " + Src("noise.wav") + "/>");
    MirelGL::MGLAudioPlayer* a = store.GetAudio(u"a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetVolumeLineMask(), (1u << 4) | 3u);
    ASSERT_NE(store.GetAudio(u"a7"), nullptr);
    EXPECT_EQ(store.GetAudio(u"a7")->GetVolumeLineMask(), (1u << 7) | 3u);
    EXPECT_GT(a->GetTotalLength(), 0);
    MirelGL::MGLMediaPlayer* m = store.GetMovie(u"m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetPlayVolumeLine(), 2);
    // Must stop the test when it fails, since back() on an empty vector is undefined. Only the
    // last message is compared, and their number is left open.
    ASSERT_FALSE(composer.errors.empty());
    EXPECT_EQ(composer.errors.back(), B("noise.wav") + u" : 読み込みに失敗しました");
    EXPECT_EQ(store.FindResource(u"bad")->GetObject(), nullptr);
  }
}

// Files served from memory, as an archive entry is: the player takes the
// file over.
class MemoryComposer : public LoadingComposer {
 public:
  MSystem::SFileInterface* OpenAssetFile(const char16_t* path) override {
    // The plain file is closed when this function returns; the buffer handed out doesn't depend on
    // it.
    std::unique_ptr<MSystem::SFileInterface> file(LoadingComposer::OpenAssetFile(path));
    // Null is passed on, so a file that can't be opened is still a failed open to the caller.
    if (!file) return nullptr;
    auto* bytes = new MSystem::SByteBuffer;
    bytes->ReadFromFile(file.get(), -1);
    // Reading leaves the position behind the data; the player has to start at the header.
    bytes->Seek(0, 0);
    return bytes;
  }
};

// Players that go on reading their file after the load (every load mode)
// read a file that is still theirs: playing after the load reads no freed
// file (the sanitizer's pass).
TEST_F(SoundAssets, PlayersKeepReadingAFileOfTheirOwn) {
  Put("tone.wav", ReadTestData("movie/tone.wav"));
  LoadingComposer plain;
  MemoryComposer memory;
  // Both entries need the same pointer type for the list to be deduced, hence the cast.
  for (LoadingComposer* composer : {&plain, static_cast<LoadingComposer*>(&memory)}) {
    // Inside the loop, so the players of one composer are gone before the next one loads.
    Assets store;
    Read(*composer, store,
         "<audio id=\"static\" " + Src("tone.wav") + "><options load=\"static\"/></audio>"
         "<audio id=\"auto\" " + Src("tone.wav") + "/>"
         "<audio id=\"dynamic\" " + Src("tone.wav") + "><options load=\"dynamic\"/></audio>"
         "<movie id=\"movie\" " + Src("tone.wav") + "/>");
    EXPECT_TRUE(composer->errors.empty());
    for (const char16_t* name : {u"static", u"auto", u"dynamic"}) {
      MirelGL::MGLAudioPlayer* player = store.GetAudio(name);
      ASSERT_NE(player, nullptr);
      EXPECT_GT(player->GetTotalLength(), 0);
      EXPECT_EQ(player->Play(0), 0);
      // A jump to the middle makes a player that streams read a part of its file again after the
      // load, which is where a file closed too early would show.
      player->SeekPosition(player->GetTotalLength() / 2);
      player->Stop();
    }
    MirelGL::MGLMediaPlayer* movie = store.GetMovie(u"movie");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->Play(0), 0);
    movie->Stop();
  }
}

}  // namespace
