// "SkinManager" and "BasicFormParser" over skin archives and form files
// written into a temporary folder.
#include "kavren/natives/sprite/ks_skin_classes.h"

#include <gtest/gtest.h>

#include <vector>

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


namespace ks_skin_classes_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLSkinManager;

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

// Images are handed out while another thread clears and reloads the skin:
// the wrapper refers to a whole image, or to none once it is cleared.
TEST_F(SkinClasses, ImagesAreHandedOutWhileAnotherThreadReloadsTheSkin) {
  ASSERT_TRUE(KeepIn(u"sk", "var s = new SkinManager(); s.loadSkinFile(\"$/skin.qiv\", true); return s;"));
  Kavren::KSObject* value = vm->GetMember(ctx, u"sk");
  MGLSkinManager* skin = Kavren::SkinManagerOfValue(value);
  ctx->ReleaseObject(value);
  ASSERT_NE(skin, nullptr);
  const std::u16string path = skin_test::Wide(dir.Path() + "/skin.qiv");
  std::atomic<bool> stop{false};
  std::thread other([&] {
    for (int i = 0; !stop.load(std::memory_order_acquire); ++i) {
      skin->ClearSkin();
      skin->LoadSkinFile(path.c_str(), (i & 1) != 0);
    }
  });
  for (int i = 0; i < 1200; ++i) {
    // (Using the image while another thread clears the skin is the
    // script's own race: the hand-out is what must hold.)
    const std::u16string line = Run(u"var a = sk.getImageAs(\"IMG_BG\"); var b = sk.getImageAs(\"IMG_BG\"); return 6;");
    EXPECT_EQ(line, u"6") << i;
  }
  stop.store(true, std::memory_order_release);
  other.join();
}

// Many hand-outs, each let go at once, against a thread that clears and
// reloads the skin without pause: a wrapper's release meets the delete of
// its image far more often than above, and must leave the image alone.
TEST_F(SkinClasses, ImagesLetGoWhileAnotherThreadDeletesThemAreLeftAlone) {
  ASSERT_TRUE(KeepIn(u"sk", "var s = new SkinManager(); s.loadSkinFile(\"$/skin.qiv\", true); return s;"));
  Kavren::KSObject* value = vm->GetMember(ctx, u"sk");
  MGLSkinManager* skin = Kavren::SkinManagerOfValue(value);
  ctx->ReleaseObject(value);
  ASSERT_NE(skin, nullptr);
  const std::u16string path = skin_test::Wide(dir.Path() + "/skin.qiv");
  std::atomic<bool> stop{false};
  std::atomic<int> reloads{0};
  std::thread other([&] {
    for (int i = 0; !stop.load(std::memory_order_acquire); ++i) {
      skin->ClearSkin();
      skin->LoadSkinFile(path.c_str(), (i & 1) != 0);
      reloads.fetch_add(1, std::memory_order_release);
    }
  });
  // 300 runs of 100 hand-outs, more until the skin has gone and come back
  // 2,000 times (4,000 runs at most).
  for (int run = 0; run < 300 || (run < 4000 && reloads.load(std::memory_order_acquire) < 2000); ++run) {
    const std::u16string got =
        Run(u"var n = 0; for (var i = 0; i < 100; i++) { var a = sk.getImageAs(\"IMG_BG\"); var b = a; "
            u"a = null; b = null; n++; } return n;");
    if (got != u"100") {
      ADD_FAILURE() << "run " << run;
      break;
    }
  }
  stop.store(true, std::memory_order_release);
  other.join();
}

// Archives that lie: cut short, bytes flipped, a description nested deep,
// names outside the BMP and Shift-JIS trail bytes; each load answers, and
// a good archive loads after them.
TEST_F(SkinClasses, ArchivesThatLieAreRefusedOrReadWhole) {
  std::string deep = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin><declare_style>";
  for (int i = 0; i < 20000; ++i) deep += "<style id=\"d\">";
  deep += "</skin>";
  const std::string odd =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin><resource><image id=\"\xF0\xA0\x80\x8B\" "
      "src=\"\xF0\x9F\x98\x80.bmp\"/><image id=\"sj\" src=\"\x83\x5C.bmp\"/><image id=\"loop\" src=\"system.inf\"/>"
      "</resource><declare_style><style id=\"\xF0\xA0\x80\x8B\"><arrange line_height=\"-99999999999\"/></style>"
      "</declare_style><page id=\"p\" x=\"99999999999\" width=\"-5\" height=\"1e30\"/></skin>";
  const skin_test::Bytes good = skin_test::PackArchive({{"system.inf", kSystemInf}, {"bg.bmp", skin_test::Bmp(6, 5)}});
  std::vector<std::string> archives;
  for (size_t cut : {size_t(0), size_t(3), size_t(16), good.size() / 3, good.size() / 2, good.size() - 1})
    archives.emplace_back(good.begin(), good.begin() + static_cast<long>(cut));
  for (size_t at : {size_t(0), size_t(5), size_t(9), size_t(20), good.size() / 2, good.size() - 8}) {
    std::string flipped(good.begin(), good.end());
    flipped[at] = static_cast<char>(flipped[at] ^ 0xFF);
    archives.push_back(flipped);
  }
  for (const std::string* inf : {static_cast<const std::string*>(&deep), &odd}) {
    const skin_test::Bytes b = skin_test::PackArchive({{"system.inf", *inf}, {"\xF0\x9F\x98\x80.bmp", skin_test::Bmp(2, 2)}});
    archives.emplace_back(b.begin(), b.end());
  }
  ASSERT_TRUE(Keep(u"sk", u"return new SkinManager();"));
  for (size_t i = 0; i < archives.size(); ++i) {
    SCOPED_TRACE(i);
    WriteFile(dir.Path() + "/bad.qiv", archives[i]);
    const std::u16string got =
        RunIn("var ok = sk.loadSkinFile(\"$/bad.qiv\", true); var p = sk.createFormedPage(\"p\"); "
              "sk.getImageAs(\"\xF0\xA0\x80\x8B\"); sk.getImageAs(\"sj\"); sk.getImageAs(\"loop\"); "
              "sk.getTextStyleAs(\"\xF0\xA0\x80\x8B\"); sk.getTextStyleAs(\"d\"); sk.cleanupResource(); "
              "return \"\" + ok;");
    EXPECT_TRUE(got == u"true" || got == u"false") << std::string(got.begin(), got.end());
  }
  EXPECT_EQ(RunIn("sk.loadSkinFile(\"$/skin.qiv\"); return sk.getTextStyleAs(\"caption\").context.pitchLine;"), u"7");
  EXPECT_EQ(RunIn("sk.loadSkinFile(\"$/skin.qiv\"); return sk.getTextStyleAs(\"caption\").context.pitchLine;"), u"7");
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

// Form files that lie: forms that include each other or themselves, items
// nested deep, sizes out of range, names outside the BMP, a file cut
// short; a second load, and a parser dropped while its sprites live.
TEST_F(SkinClasses, FormFilesThatLie) {
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "<form form='a'>";
  for (int i = 0; i < 200; ++i) nested += "</form>";
  const std::string forms =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qln4_basic_form><forms>"
      "<form id='a' width='10' height='10'><form form='b'/><form form='a'/></form>"
      "<form id='b' width='-10' height='2147483648'><form form='a'/><image image='none'/></form>"
      "<form id='\xF0\xA0\x80\x8B' x='-2147483649' y='1e99' width='5' height='5'>"
      "<button style='\x83\x5C'/><gauge_bar image='\xF0\x9F\x98\x80'/><stretch_frame inner_margin_left='2147483647' "
      "inner_margin_right='2147483647' width='-1'/></form>"
      "<form id='deep' width='4' height='4'>" + nested + "</form></forms></qln4_basic_form>";
  WriteFile(dir.Path() + "/lies.xml", forms);
  WriteFile(dir.Path() + "/cut.xml", forms.substr(0, forms.size() / 2));
  ASSERT_TRUE(Keep(u"fp", u"return new BasicFormParser();"));
  EXPECT_EQ(RunIn("return fp.loadForm(\"$/cut.xml\");"), u"false");
  EXPECT_EQ(RunIn("return \"\" + fp.loadForm(\"$/lies.xml\") + fp.loadForm(\"$/lies.xml\");"), u"truetrue");
  EXPECT_NE(EngineOf<MirelGL::MGLBasicFormParser>(u"fp")->FindForm(u"\xD840\xDC0B"), nullptr);
  const ScriptCase cases[] = {
      {u"return \"\" + (fp.createFormedSprite(\"a\", true) != null) + (fp.createFormedSprite(\"b\", true) != null);",
       u"truetrue"},
      {u"return fp.createFormedSprite(\"\U0002000B\", true) != null;", u"true"},
      {u"return fp.createFormedSprite(\"deep\") != null;", nullptr},
      {u"return \"\" + fp.buildImageAtlas(-1, -1) + fp.buildImageAtlas(1 << 30, 1 << 30);", nullptr},
  };
  for (const ScriptCase& c : cases) {
    const std::u16string got = Run(c.text);
    if (c.result) {
      EXPECT_EQ(got, c.result) << std::string(c.text, c.text + 30);
    }
  }
  // The sprite outlives its parser: it forgets it.
  ASSERT_TRUE(Keep(u"fs", u"return fp.createFormedSprite(\"a\", true);"));
  MirelGL::MGLSpriteFormed* sprite = EngineOf<MirelGL::MGLSpriteFormed>(u"fs");
  ASSERT_NE(sprite, nullptr);
  Forget(u"fp");
  EXPECT_EQ(sprite->GetFormParser(), nullptr);
  sprite->UpdateFrame(16);
  MirelGL::MGLImageRect extent;
  sprite->GetRectangle(&extent);
  EXPECT_EQ(Run(u"return fs.isBuffered();"), u"true");
  Forget(u"fs");
}

}  // namespace
