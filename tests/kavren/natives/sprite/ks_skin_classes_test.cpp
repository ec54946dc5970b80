// "SkinManager" and "BasicFormParser" over skin archives and form files
// written into a temporary folder.
#include "kavren/natives/sprite/ks_skin_classes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <string>
#include <thread>

#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "mirelglx/skin_archive_builder.h"
#include "sprite_test_support.h"
#include "support/temp_dir.h"

using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLSkinManager;

namespace {

const char kSystemInf[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<skin>
  <resource><image id="IMG_BG" src="bg.bmp"/></resource>
  <declare_style><style id="caption"><arrange line_height="7"/></style></declare_style>
  <page id="p1" buffered="false" x="7" y="9"/>
</skin>
)";

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

class SkinClasses : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  void SetUp() override {
    MirelGL::MGLImageDecoderManager::Initialize();
    MirelGL::MGLImageEncoderManager::Initialize();
    SpriteMachineTest::SetUp();
    const skin_test::Bytes archive = skin_test::PackArchive({{"system.inf", kSystemInf}, {"bg.bmp", skin_test::Bmp(6, 5)}});
    WriteFile(dir.Path() + "/skin.qiv", std::string(archive.begin(), archive.end()));
    WriteFile(dir.Path() + "/plain.txt", "no archive here");
    WriteFile(dir.Path() + "/form.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qln4_basic_form><forms>"
              "<form id='f' x='12' y='34' width='40' height='30'/>"
              "<form id='huge' width='100000' height='100000'/></forms></qln4_basic_form>");
  }
  void TearDown() override {
    SpriteMachineTest::TearDown();
    MirelGL::MGLImageEncoderManager::Finalize();
    MirelGL::MGLImageDecoderManager::Finalize();
  }
  // The text with each '$' replaced by the folder.
  std::u16string RunIn(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '$' ? dir.Path() : std::string(1, c);
    const std::u16string wide = skin_test::Wide(out);
    return Run(wide.c_str());
  }
  bool KeepIn(const char16_t* name, const std::string& text) {
    std::string out;
    for (char c : text) out += c == '$' ? dir.Path() : std::string(1, c);
    return Keep(name, skin_test::Wide(out).c_str());
  }

  TempDir dir;
};

TEST_F(SkinClasses, LoadingKeepsOrForgetsTheOldSkin) {
  ASSERT_TRUE(KeepIn(u"sk", "var s = new SkinManager(); s.loadSkinFile(\"$/skin.qiv\"); return s;"));
  const ScriptCase cases[] = {
      {u"return sk.getTextStyleAs(\"caption\").context.pitchLine;", u"7"},
      {u"return sk.getTextStyleAs(\"caption\").font.nSize;", u"16"},
      {u"return sk.getTextStyleAs(\"none\");", u"<none>"},
  };
  ExpectResults(cases, RowCount(cases));
  // A missing file keeps the skin; a file that is no skin forgets it.
  EXPECT_EQ(RunIn("return sk.loadSkinFile(\"$/missing.qiv\");"), u"false");
  EXPECT_EQ(Run(u"return sk.getTextStyleAs(\"caption\").context.pitchLine;"), u"7");
  EXPECT_EQ(RunIn("return sk.loadSkinFile(\"$/plain.txt\");"), u"false");
  EXPECT_EQ(Run(u"return sk.getTextStyleAs(\"caption\");"), u"<none>");
  // Both stream kinds read a skin; anything else raises.
  EXPECT_EQ(RunIn("return sk.readSkinFile(new InputStream(\"$/skin.qiv\"));"), u"true");
  EXPECT_EQ(Run(u"sk.removeSkinResource(); return sk.getTextStyleAs(\"caption\");"), u"<none>");
  EXPECT_EQ(RunIn("return sk.readSkinFile(new RandomAccessFile(\"$/skin.qiv\", \"r\"), true);"), u"true");
  EXPECT_EQ(Run(u"return sk.getTextStyleAs(\"caption\").context.pitchLine;"), u"7");
  EXPECT_EQ(Run(u"return sk.readSkinFile(\"skin.qiv\");").substr(0, 1), u"!");
}

TEST_F(SkinClasses, ImagesArePartOfTheSkinAndPagesAreOwned) {
  ASSERT_TRUE(KeepIn(u"sk", "var s = new SkinManager(); s.loadSkinFile(\"$/skin.qiv\", false); return s;"));
  Kavren::KSObject* value = vm->GetMember(ctx, u"sk");
  MGLSkinManager* skin = Kavren::SkinManagerOfValue(value);
  ctx->ReleaseObject(value);
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->GetResourceTable().GetLength(), 0u);  // deferred
  const ScriptCase cases[] = {
      {u"var a = sk.getImageAs(\"IMG_BG\"); var b = sk.getImageAs(\"IMG_BG\"); "
       u"return \"\" + a.getImageSize().w + a.equals(b);",
       u"6true"},
      {u"return sk.getImageAs(\"nothing\");", u"<none>"},
      {u"var p = sk.createFormedPage(\"p1\"); return \"\" + (p instanceof Sprite) + p.getPosition().x;", u"true7."},
      {u"return sk.createFormedPage(\"p2\");", u"<none>"},
  };
  ExpectResults(cases, RowCount(cases));
  EXPECT_EQ(skin->GetResourceTable().GetLength(), 1u);  // decoded once
}

TEST_F(SkinClasses, StylesAreReadWhileAnotherThreadReloadsTheSkin) {
  ASSERT_TRUE(KeepIn(u"sk", "var s = new SkinManager(); s.loadSkinFile(\"$/skin.qiv\"); return s;"));
  Kavren::KSObject* value = vm->GetMember(ctx, u"sk");
  MGLSkinManager* skin = Kavren::SkinManagerOfValue(value);
  ctx->ReleaseObject(value);
  ASSERT_NE(skin, nullptr);
  const std::u16string path = skin_test::Wide(dir.Path() + "/skin.qiv");
  std::atomic<bool> stop{false};
  // Another thread clears and reloads the skin the script reads styles of
  // (the style element was freed under the reader before the lock).
  std::thread other([&] {
    while (!stop.load(std::memory_order_acquire)) {
      skin->ClearSkin();
      skin->LoadSkinFile(path.c_str(), false);
    }
  });
  for (int i = 0; i < 300; ++i) {
    const std::u16string line = Run(u"var t = sk.getTextStyleAs(\"caption\"); return t == null ? 7 : t.context.pitchLine;");
    EXPECT_EQ(line, u"7") << i;
  }
  stop.store(true, std::memory_order_release);
  other.join();
}

TEST_F(SkinClasses, ParsersReadFormsAndBuildSprites) {
  ASSERT_TRUE(Keep(u"fp", u"return new BasicFormParser();"));
  // A text file is no package; the form then comes from the file system.
  EXPECT_EQ(RunIn("return fp.openPackage(\"$/plain.txt\");"), u"false");
  EXPECT_EQ(RunIn("return fp.loadForm(\"$/form.xml\");"), u"true");
  EXPECT_EQ(RunIn("return fp.loadForm(\"$/plain.txt\");"), u"false");
  ASSERT_TRUE(Keep(u"fs", u"return fp.createFormedSprite(\"f\", true);"));
  MirelGL::MGLSpriteFormed* sprite = EngineOf<MirelGL::MGLSpriteFormed>(u"fs");
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->GetFormParser(), EngineOf<MirelGL::MGLBasicFormParser>(u"fp"));
  // At the form's place, buffered at its size when asked.
  EXPECT_EQ(Run(u"return \"\" + fs.getPosition().x + fs.getPosition().y + fs.isBuffered() + "
                u"fp.createFormedSprite(\"f\").isBuffered();"),
            u"12.34.truefalse");
  ASSERT_NE(sprite->GetBuffer(), nullptr);
  EXPECT_EQ(sprite->GetBuffer()->GetImage()->GetImageSize().w, 40);
  EXPECT_EQ(sprite->GetBuffer()->GetImage()->GetImageSize().h, 30);
  // A document's size no buffer can have: the sprite comes unbuffered.
  EXPECT_EQ(Run(u"var h = fp.createFormedSprite(\"huge\", true); return \"\" + (h != null) + h.isBuffered();"),
            u"truefalse");
  EXPECT_EQ(Run(u"return fp.createFormedSprite(\"g\");"), u"<none>");
  EXPECT_EQ(Run(u"return fp.buildImageAtlas();"), u"0");
  Forget(u"fs");
  // A null parser, and a wrapper of something else, are the null text.
  const ScriptCase cases[] = {
      {u"BasicFormParser p = null; return p.loadForm(\"x\");", u"!this ポインタが null です"},
      {u"var p = new BasicFormParser(); p.closePackage(); return p.getImageAs(\"x\");", u"<none>"},
      {u"SkinManager s = null; return s.getImageAs(\"x\");", u"!this が SkinManager ではありません"},
  };
  ExpectResults(cases, RowCount(cases));
}

}  // namespace
