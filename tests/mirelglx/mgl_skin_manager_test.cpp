// The skin manager over archives made by the archive writer: loading now
// and deferred, styles and windows, image references and sounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "skin_test_support.h"
#include "support/temp_dir.h"

namespace mgl_skin_manager_test {

using MirelGL::MGLAudioPlayer;
using MirelGL::MGLImageObject;
using MirelGL::MGLImageRect;
using MirelGL::MGLSkinManager;
using MSystem::SSmartReference;
using MSystem::SSyncReference;
using namespace skin_test;
using skin_test::Bytes;  // over the heap balance's text Bytes

// The counts expected by the tests rest on this text: 3 resources when loaded now, 5 declarations
// and 4 sources when deferred. Adding or removing an element here changes them. The ids "button"
// and "main" each occur twice with different attributes, which shows which one is kept.
const char kSystemInf[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<skin>
  <resource>
    <image id="IMG_BG" src="bg.bmp"/>
    <image id="IMG_BTN" src="btn.bmp"/>
    <image id="IMG_LOST" src="missing.bmp"/>
    <image id="IMG_NOSRC"/>
    <image src="bg.bmp"/>
    <sound id="IDSE_CLICK" src="click.wav" way="static"/>
    <sound id="IDSE_BAD" src="bad.wav"/>
    <movie id="IDMV" src="bg.bmp"/>
  </resource>
  <resource><image id="IMG_SECOND" src="bg.bmp"/></resource>
  <declare_style>
    <style id="button" width="80"/>
    <style id="frame" kind="1"/>
    <style id="button" width="96"/>
    <other id="ignored"/>
    <style/>
  </declare_style>
  <window id="main" bg="IMG_BG"/>
  <page id="p1"/>
  <window id="main" bg="IMG_BTN"/>
  <window/>
</skin>
)";

// There is no missing.bmp here, so IMG_LOST names a file the archive lacks. The two bitmaps differ
// in size, which lets a test tell from the dimensions which one was decoded.
Files SkinFiles() {
  return {{"system.inf", kSystemInf},
          {"bg.bmp", Bmp(64, 48, 1)},
          {"btn.bmp", Bmp(32, 16, 2)},
          {"click.wav", Wave()},
          {"bad.wav", "RIFF junk that no decoder takes"}};
}

class SkinManager : public CodecTest {
 protected:
  static int32_t Load(MGLSkinManager& skin, const Files& files, bool loadNow) {
    MSystem::SSmartBuffer* buffer = NewBuffer(PackArchive(files));
    int32_t result = skin.LoadSkin(buffer, loadNow);
    // LoadSkin leaves the buffer to the caller. In deferred tests the images are decoded after
    // this delete, so the manager cannot depend on the buffer still being there.
    delete buffer;
    return result;
  }
};

TEST_F(SkinManager, ArchivesWithoutASkinFail) {
  MGLSkinManager skin;
  // In turn: an archive without system.inf, a root element other than skin, and markup that breaks
  // off. Each gives 1, the same result as junk bytes, a null stream or a path that does not exist.
  EXPECT_EQ(Load(skin, {{"bg.bmp", Bmp(4, 4)}}, true), 1);
  EXPECT_EQ(Load(skin, {{"system.inf", "<?xml version=\"1.0\"?><theme/>"}}, true), 1);
  EXPECT_EQ(Load(skin, {{"system.inf", "<skin><resource"}}, true), 1);
  MSystem::SByteBuffer junk;
  junk.SetLength(200);
  EXPECT_EQ(skin.LoadSkin(&junk, true), 1);
  EXPECT_EQ(skin.LoadSkin(nullptr, true), 1);
  EXPECT_EQ(skin.LoadSkinFile(u"/nonexistent/skin.qiv", true), 1);
}

TEST_F(SkinManager, LoadNowDecodesEveryResourceItCanOpen) {
  MGLSkinManager skin;
  ASSERT_EQ(Load(skin, SkinFiles(), true), 0);
  // IMG_BG, IMG_BTN, IDSE_CLICK; the missing file, the undecodable sound,
  // the unknown kind, the second section and the incomplete ones are not.
  ASSERT_EQ(skin.GetResourceTable().GetLength(), 3u);
  MGLImageObject* bg = skin.GetImage(u"IMG_BG");
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(bg->GetImageSize().w, 64);
  EXPECT_EQ(skin.GetImage(u"IMG_LOST"), nullptr);
  EXPECT_EQ(skin.GetImage(u"IMG_SECOND"), nullptr);
  EXPECT_EQ(skin.GetResource(u"IDMV"), nullptr);
  EXPECT_EQ(skin.GetSound(u"IDSE_BAD"), nullptr);
  MGLAudioPlayer* click = skin.GetSound(u"IDSE_CLICK");
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(click->GetSampleFrequency(), 44100u);
  EXPECT_EQ(click->GetTotalLength(), 100);
  // Loading now leaves no declarations or sources behind, whereas a deferred load keeps both for
  // later requests.
  EXPECT_EQ(skin.GetDeclarations().GetLength(), 0u);
  EXPECT_EQ(skin.GetSources().GetLength(), 0u);
}

TEST_F(SkinManager, DeferredLoadDecodesOnFirstRequestAndAgainAfterRelease) {
  MGLSkinManager skin;
  ASSERT_EQ(Load(skin, SkinFiles(), false), 0);
  EXPECT_EQ(skin.GetResourceTable().GetLength(), 0u);  // nothing decoded
  // BG, BTN, CLICK, BAD and the movie: any kind is kept until requested.
  EXPECT_EQ(skin.GetDeclarations().GetLength(), 5u);
  // IMG_BG and the movie both name bg.bmp and share one source, so five declarations need four.
  // IMG_LOST counts in neither, as its file is not in the archive.
  EXPECT_EQ(skin.GetSources().GetLength(), 4u);  // four distinct files
  EXPECT_EQ(skin.GetResource(u"IDMV"), nullptr);

  // The first request decodes the image and enters it in the table; the next one finds it there
  // and returns the same object.
  MGLImageObject* first = skin.GetImage(u"IMG_BTN");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetImageSize().h, 16);
  EXPECT_EQ(skin.GetResourceTable().GetLength(), 1u);
  EXPECT_EQ(skin.GetImage(u"IMG_BTN"), first);
  SSyncReference watch(first);
  EXPECT_EQ(watch.GetTarget(), first);

  ASSERT_NE(skin.GetSound(u"IDSE_CLICK"), nullptr);
  EXPECT_EQ(skin.GetSound(u"IDSE_BAD"), nullptr);
  EXPECT_EQ(skin.GetSound(u"IDSE_BAD"), nullptr);  // tried again, still nothing

  // The table now holds IMG_BTN, IDSE_CLICK and IMG_BG. Only the last is still referenced once the
  // watch is released, so one entry survives.
  SSmartReference<MGLImageObject> keep(skin.GetImage(u"IMG_BG"));
  watch.ReleaseReference();  // a watching reference would keep it in use
  skin.ReleaseUnusedResources();
  EXPECT_EQ(skin.GetResourceTable().GetLength(), 1u);
  // Looks in the table directly, because GetImage would decode the image again and hide that it
  // had been released.
  EXPECT_EQ(skin.GetResourceTable().Find(u"IMG_BTN"), nullptr);
  EXPECT_EQ(skin.GetImage(u"IMG_BG"), keep.Get());

  MGLImageObject* again = skin.GetImage(u"IMG_BTN");  // decoded again
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetImageSize().w, 32);

  // Unlike ReleaseUnusedResources, clearing also deletes objects still referenced, and the
  // reference then reads null. The declarations go too, so a later request has nothing to decode
  // from.
  skin.ClearSkin();
  EXPECT_EQ(keep.Get(), nullptr);
  EXPECT_EQ(skin.GetImage(u"IMG_BTN"), nullptr);
  EXPECT_EQ(skin.GetDeclarations().GetLength(), 0u);
}

TEST_F(SkinManager, ThreadsRequestingOneDeferredImageGetOneObject) {
  MGLSkinManager skin;
  ASSERT_EQ(Load(skin, SkinFiles(), false), 0);
  // One row per thread: each thread writes only its own row, so the array needs no lock, and it is
  // read only after the joins.
  MGLImageObject* seen[4][2] = {};
  std::vector<std::thread> threads;
  // The lambda takes t by value, since the loop goes on changing t while the threads run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&skin, &seen, t] {
      seen[t][0] = skin.GetImage(u"IMG_BG");
      seen[t][1] = skin.GetImage(u"IMG_BTN");
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    ASSERT_NE(seen[t][0], nullptr);
    EXPECT_EQ(seen[t][0], seen[0][0]);
    EXPECT_EQ(seen[t][1], seen[0][1]);
  }
  // Eight requests for two images leave one entry for each.
  EXPECT_EQ(skin.GetResourceTable().GetLength(), 2u);
}

TEST_F(SkinManager, StylesAndWindowsKeepTheLaterDuplicate) {
  MGLSkinManager skin;
  ASSERT_EQ(Load(skin, SkinFiles(), false), 0);
  ASSERT_NE(skin.FindStyle(u"button"), nullptr);
  EXPECT_EQ(skin.FindStyle(u"button")->GetAttrLiteralInteger(u"width", 0), 96);
  EXPECT_NE(skin.FindStyle(u"frame"), nullptr);
  EXPECT_EQ(skin.FindStyle(u"ignored"), nullptr);
  ASSERT_NE(skin.FindWindow(u"main"), nullptr);
  EXPECT_TRUE(*skin.FindWindow(u"main")->GetAttribute(u"bg") == u"IMG_BTN");
  // A page element is kept among the windows under its id, and its tag name still tells the two
  // kinds apart.
  ASSERT_NE(skin.FindWindow(u"p1"), nullptr);
  EXPECT_TRUE(skin.FindWindow(u"p1")->GetTagName() == u"page");
  // Styles and windows are looked up separately, so a style id does not answer as a window.
  EXPECT_EQ(skin.FindWindow(u"button"), nullptr);

  // A failing load starts by clearing.
  EXPECT_EQ(Load(skin, {{"x", "y"}}, false), 1);
  EXPECT_EQ(skin.FindStyle(u"button"), nullptr);
  EXPECT_EQ(skin.FindWindow(u"main"), nullptr);
}

TEST_F(SkinManager, ImageReferences) {
  MGLSkinManager skin;
  ASSERT_EQ(Load(skin, SkinFiles(), true), 0);
  MGLImageObject* bg = skin.GetImage(u"IMG_BG");
  struct Case {
    const char16_t* text;
    int32_t result;
    bool partial;
    MGLImageRect rect;
  };
  // The rectangle is x, y, width, height. Numbers that are left out keep the whole image's values,
  // so RECT(1,2 gives {1, 2, 64, 48}. Only a closed RECT with a positive size counts as partial: a
  // width of 0 or -5 is still stored in rect, but pRect becomes null. Lower-case rect, or a
  // missing colon, leaves the whole image.
  const Case cases[] = {
      {u"IMG_BG", 0, false, {0, 0, 64, 48}},
      {u"  IMG_BG  ", 0, false, {0, 0, 64, 48}},
      {u"IMG_BG:RECT(0,0,32,16)", 0, true, {0, 0, 32, 16}},
      {u"IMG_BG : RECT ( 4 , 2 , 32 , 16 )", 0, true, {4, 2, 32, 16}},
      {u"IMG_BG:RECT(0x10,0,0x20,8)", 0, true, {16, 0, 32, 8}},
      {u"IMG_BG:RECT(0,0,0,16)", 0, false, {0, 0, 0, 16}},
      {u"IMG_BG:RECT(0,0,-5,16)", 0, false, {0, 0, -5, 16}},
      {u"IMG_BG:RECT(1,2", 0, false, {1, 2, 64, 48}},
      {u"IMG_BG:RECT(1,2,3", 0, false, {1, 2, 3, 48}},
      {u"IMG_BG:rect(0,0,32,16)", 0, false, {0, 0, 64, 48}},
      {u"IMG_BG RECT(0,0,32,16)", 0, false, {0, 0, 64, 48}},
      {u"IMG_NONE:RECT(0,0,32,16)", 1, false, {0, 0, 0, 0}},
      {u"", 1, false, {0, 0, 0, 0}},
      {nullptr, 1, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Traces the length of the text, with 0 for the null case, from which no string may be built.
    SCOPED_TRACE(c.text ? std::u16string(c.text).size() : 0);
    MGLSkinManager::ImageReference ref;
    // Set beforehand, so that a null afterwards shows that parsing cleared it, even when the image
    // is not found.
    ref.pRect = &ref.rect;
    EXPECT_EQ(skin.ParseImageReference(ref, c.text), c.result);
    EXPECT_EQ(ref.pImage, c.result == 0 ? bg : nullptr);
    EXPECT_EQ(ref.pRect, c.partial ? &ref.rect : nullptr);
    EXPECT_EQ(ref.rect, c.rect);
    MGLSkinManager::ImageReference copy(ref);
    // pRect points into its own object, so a copy must point to the copy's rect; copying the bare
    // pointer would tie it to ref.
    EXPECT_EQ(copy.pRect, c.partial ? &copy.rect : nullptr);
    EXPECT_EQ(copy.rect, c.rect);
  }
}

// A stream that cannot seek is read into memory before the archive opens.
class Unseekable : public MSystem::SByteBuffer {
 public:
  bool IsSeekable() override { return false; }
};

TEST_F(SkinManager, FromAPathAndFromAStream) {
  Bytes bytes = PackArchive(SkinFiles());
  Unseekable stream;
  stream.SetLength(static_cast<uint32_t>(bytes.size()));
  stream.WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  MGLSkinManager skin;
  // A deferred load, so the image requested next is decoded after LoadSkin has finished with the
  // stream.
  ASSERT_EQ(skin.LoadSkin(&stream, false), 0);
  ASSERT_NE(skin.GetImage(u"IMG_BG"), nullptr);

  TempDir dir;
  std::string path = dir.Path() + "/skin.qiv";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Closing flushes the buffered bytes; before that the manager could read a file that is cut
  // short.
  std::fclose(f);
  MGLSkinManager fromFile;
  ASSERT_EQ(fromFile.LoadSkinFile(Wide(path).c_str(), true), 0);
  EXPECT_NE(fromFile.GetImage(u"IMG_BTN"), nullptr);
  EXPECT_NE(fromFile.GetSound(u"IDSE_CLICK"), nullptr);
}

TEST_F(SkinManager, MadeByName) {
  ZSLObject* made = MirelGL::MGLObject::CreateObjectByName(u"MirelGL::MGLSkinManager");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(&MirelGL::MGLResourceManager::m_RuntimeClass));
  EXPECT_TRUE(made->IsKindOf(&MirelGL::MGLResourceProducer::m_RuntimeClass));
  EXPECT_STREQ(made->GetClassName(), "MirelGL::MGLSkinManager");
  // The object made by name belongs to the caller and is deleted here through its ZSLObject base.
  delete made;
}

}  // namespace
