// "MessageSprite" and "MessageSprite.ViewActionStyle" over a real engine
// message sprite, driven by its frame updates as the UI thread would.
#include "kavren/natives/sprite/ks_message_sprite_class.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "mirelglx/skin_archive_builder.h"
#include "common/mirelgl/mgl_font.h"
#include "sprite_test_support.h"
#include "support/fixed_test_font.h"
#include "support/temp_dir.h"


namespace ks_message_sprite_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLSpriteMessage;

// Scripts act on the member "m" while the tests drive the same sprite through the engine pointer,
// so frame time passes just when a test calls UpdateFrame.
class MessageSpriteTest : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  void SetUp() override {
    // A bitmap font in place of "Default", so layouts need no system font.
    MirelGL::MGLFont::ReleaseFontTables();
    MirelGL::MGLFont::RegisterBitmapFont(u"Fixed", new test_support::FixedTestFont);
    // Styles that name "Default" now resolve to the registered test font.
    MirelGL::MGLFont::SetFontRemap(u"Default", u"Fixed");
    // The font tables are ready before the machine starts, so no sprite can ask for "Default"
    // ahead of the remap.
    SpriteMachineTest::SetUp();
    // A new style has an empty writable rectangle, so the message is given 400 by 400 to lay its
    // text out in.
    ASSERT_TRUE(Keep(u"m", u"var s = new TextSprite.TextStyle(); s.context.rectWritable = new Rect(0, 0, 400, 400); "
                           u"var n = new MessageSprite(); n.setTextStyle(s); return n;"));
    message = EngineOf<MGLSpriteMessage>(u"m");
    ASSERT_NE(message, nullptr);
  }
  void TearDown() override {
    // The reverse of SetUp: the machine goes down first, while the fonts its sprites may use are
    // still registered.
    SpriteMachineTest::TearDown();
    MirelGL::MGLFont::ReleaseFontTables();
  }
  // Borrowed from the script object kept as "m", so it must not be used once that object is gone.
  MGLSpriteMessage* message = nullptr;
};

TEST_F(MessageSpriteTest, AFreshMessageHasNothingPendingAndTheDefaultAction) {
  const ScriptCase cases[] = {
      {u"return m.isMessagePending();", u"false"},
      {u"return m.getMessageCharacterCount();", u"0"},
      {u"var a = m.getViewActionStyle(); return \"\" + a.msecPerChar + \",\" + a.msecFade + \",\" + a.vMove.x + "
       u"\",\" + a.vMove.y + \",\" + a.vZoom.x + \",\" + a.vZoom.y + \",\" + a.zRotation + \",\" + "
       u"(a instanceof MessageSprite.ViewActionStyle);",
       u"0,0,0.,0.,1.,1.,0.,true"},
      // An empty message has no rectangle: the Rect stays as it was.
      {u"var r = new Rect(1, 2, 3, 4); var ok = m.getCircumscribedRect(r); "
       u"return \"\" + ok + r.x + r.y + r.w + r.h;",
       u"false1234"},
      {u"return m.getAttachedSkin();", u"<none>"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(MessageSpriteTest, TextIsPlainOrTagged) {
  // As plain text the markup counts like any other characters: a, the five of <br/>, and b make 7.
  EXPECT_EQ(Run(u"m.addMessageText(\"a<br/>b\"); return m.getMessageCharacterCount();"), u"7");
  // As markup the line break adds no character, which leaves 2. Without clearMessage the earlier 7
  // would be counted too.
  EXPECT_EQ(Run(u"m.clearMessage(); m.addMessageXML(\"a<br/>b\"); return m.getMessageCharacterCount();"), u"2");
  // Measures the text left by the previous line. The Rect starts out empty, so a positive width
  // and height come from the layout.
  EXPECT_EQ(Run(u"var r = new Rect(); var ok = m.getCircumscribedRect(r); return \"\" + ok + (r.w > 0) + (r.h > 0);"),
            u"truetruetrue");
  // Malformed markup raises nothing.
  EXPECT_EQ(Run(u"m.addMessageXML(\"<b>open\"); return 1;"), u"1");
}

TEST_F(MessageSpriteTest, TheSpeedRatioScalesTheReveal) {
  Run(u"var a = new MessageSprite.ViewActionStyle(); a.msecPerChar = 100; m.setViewActionStyle(a); "
      u"m.addMessageText(\"abcdef\");");
  // The frames below move the display time by 0 and then 200 ms. An end later than 300 ms keeps
  // the reveal from finishing within them.
  ASSERT_GT(message->GetEndTime(), 300u);
  EXPECT_EQ(Run(u"return m.isMessagePending();"), u"true");
  // The ratio is in 256ths: 100 ms at 512 advances 100 * 512 / 256 = 200 ms, and 0 holds the
  // reveal still.
  const struct {
    const char16_t* ratio;
    uint32_t display;  // after one frame of 100 ms
  } cases[] = {{u"m.setMessageSpeedRatio(0);", 0}, {u"m.setMessageSpeedRatio(512);", 200}};
  for (const auto& c : cases) {
    Run(c.ratio);
    // Display time adds up over the rows, so each row is judged by its difference.
    const uint32_t before = message->GetDisplayTime();
    message->UpdateFrame(100);
    EXPECT_EQ(message->GetDisplayTime() - before, c.display);
  }
  Run(u"m.setMessageSpeedRatio(65536);");
  message->UpdateFrame(1);
  EXPECT_EQ(Run(u"return m.isMessagePending();"), u"false");
  // No frame runs between adding and asking, so it is flushMessage that ends the reveal of the new
  // text.
  EXPECT_EQ(Run(u"m.addMessageText(\"gh\"); m.flushMessage(); return m.isMessagePending();"), u"false");
}

TEST_F(MessageSpriteTest, StylesAreReadOverFreshRecords) {
  // The rows share the message and depend on their order. The first derives 30 * 2 / 5 = 12 for
  // the ruby font; the null setters of the third keep the 9 set by the second; the last leaves a
  // zoom of 3 and a fade of 40 for the checks after the table.
  const ScriptCase cases[] = {
      // The ruby font follows the text font at two fifths of its size.
      {u"var s = new TextSprite.TextStyle(); s.font.nSize = 30; s.font.strFace = \"Mono\"; m.setTextStyle(s); "
       u"var r = m.getRubyFontStyle(); return \"\" + r.nSize + r.strFace + m.getTextStyle().font.nSize;",
       u"12Mono30"},
      {u"var f = new FontStyle(); f.nSize = 9; f.nStyles = 2; f.strFace = \"Ruby\"; m.setRubyFontStyle(f); "
       u"var r = m.getRubyFontStyle(); return \"\" + r.nSize + r.nStyles + r.strFace;",
       u"92Ruby"},
      {u"m.setTextStyle(null); m.setRubyFontStyle(null); m.setViewActionStyle(null); "
       u"return m.getRubyFontStyle().nSize;",
       u"9"},
      {u"var a = new MessageSprite.ViewActionStyle(); a.msecFade = 40; a.vZoom.x = 3; a.vZoom.y = 3; "
       u"a.zRotation = 90; m.setViewActionStyle(a); var b = m.getViewActionStyle(); "
       u"return \"\" + b.msecFade + b.vZoom.x + b.zRotation;",
       u"403.90."},
  };
  ExpectResults(cases, RowCount(cases));
  // A style without vZoom (deleted, as native callers may see it) sets the
  // fresh record's (1, 1), whatever the message had.
  ASSERT_TRUE(Keep(u"va", u"return new MessageSprite.ViewActionStyle();"));
  Kavren::KSObject* value = vm->GetMember(ctx, u"va");
  // The deletion goes through the reference taken above, so that reference is released afterwards.
  // The script sees the change because "va" is the same object.
  ctx->ReleaseObject(value->GetObject()->DeleteMember(ctx, u"vZoom"));
  ctx->ReleaseObject(value);
  Run(u"m.setViewActionStyle(va);");
  // The message had a zoom of 3 from the last row, so 1 shows that the setter does not merge the
  // style into the old one.
  EXPECT_EQ(message->GetViewActionStyle().vZoom.x, 1.0f);
  EXPECT_EQ(message->GetViewActionStyle().vZoom.y, 1.0f);
  // msecFade was not deleted, so the new style's default 0 replaces the earlier 40.
  EXPECT_EQ(message->GetViewActionStyle().msecFade, 0);
}

TEST_F(MessageSpriteTest, MethodsCheckTheirReceiver) {
  MirelGL::MGLSprite plain;
  // The wrapper bears the class name "MessageSprite" but holds a plain MGLSprite, so a check of
  // the name alone would let it through.
  ctx->ReleaseObject(vm->CreateMember(ctx, u"fake", Kavren::WrapEngineObject(ctx, &plain, u"MessageSprite")));
  // The leading "!" marks a raised exception, and the rest is its message.
  EXPECT_EQ(Run(u"return fake.isMessagePending();"), u"!this が MessageSprite ではありません");
  EXPECT_EQ(Run(u"fake.addMessageText(\"x\"); return 1;"), u"!this が MessageSprite ではありません");
  // The sprite is a local of this test, so the script member that wraps it has to go before the
  // test returns.
  Forget(u"fake");
}

// A skin with the single style "caption". The text starts right after the opening parenthesis
// because an XML declaration must be the very first thing in a document.
const char kSkinInf[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<skin>
  <declare_style><style id="caption"><arrange line_height="7"/></style></declare_style>
</skin>
)";

TEST_F(MessageSpriteTest, ASkinClearedWhileTheUIThreadLaysOutItsStyles) {
  TempDir dir;
  const skin_test::Bytes archive = skin_test::PackArchive({{"system.inf", kSkinInf}});
  FILE* f = std::fopen((dir.Path() + "/skin.qiv").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(archive.data(), 1, archive.size(), f);
  // Closing writes out the buffered bytes, so it has to come before the script loads the file.
  std::fclose(f);
  const std::u16string load = u"sk.loadSkinFile(\"" + skin_test::Wide(dir.Path()) + u"/skin.qiv\");";
  ASSERT_TRUE(Keep(u"sk", u"return new SkinManager();"));
  Run(load.c_str());
  EXPECT_EQ(Run(u"m.attachSkin(sk); return m.getAttachedSkin().equals(sk);"), u"true");
  std::atomic<bool> stop{false};
  // The lambda captures by reference and the thread must be joined before it is destroyed, so
  // nothing between here and join may leave the test early, an ASSERT included.
  std::thread ui([&] {
    while (!stop.load(std::memory_order_acquire)) {
      // Naming "caption" makes each layout depend on the attached skin, the data the other thread
      // keeps clearing and loading.
      message->LayoutTaggedText(u"<style id=\"caption\">ab</style>");
      // Emptied on each pass, so the message does not grow for as long as the loop runs.
      message->ResetMessage();
    }
  });
  // The same SkinManager stays attached throughout; its contents are what goes and comes back.
  const std::u16string cycle = u"sk.removeSkinResource(); " + load;
  for (int i = 0; i < 600; ++i) Run(cycle.c_str());
  stop.store(true, std::memory_order_release);
  // From here on one thread is left, so the last check runs with no layout beside it.
  ui.join();
  EXPECT_EQ(Run(u"m.attachSkin(null); return m.getAttachedSkin();"), u"<none>");
}

}  // namespace

namespace ks_message_sprite_class_test {

// The message holds the only reference of each skin it is given: a skin
// replaced or dropped while the UI thread lays out goes with its last
// reference, which the layout must hold while it reads the skin.
TEST_F(MessageSpriteTest, ASkinReplacedAndFreedWhileTheUIThreadLaysOut) {
  TempDir dir;
  const skin_test::Bytes archive = skin_test::PackArchive({{"system.inf", kSkinInf}});
  FILE* f = std::fopen((dir.Path() + "/skin.qiv").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(archive.data(), 1, archive.size(), f);
  std::fclose(f);
  const std::u16string path = skin_test::Wide(dir.Path()) + u"/skin.qiv";
  // The manager is a local of the script, so no machine member keeps it alive after the call.
  const std::u16string attach =
      u"var k = new SkinManager(); k.loadSkinFile(\"" + path + u"\"); m.attachSkin(k); return 1;";
  std::atomic<bool> stop{false};
  std::thread ui([&] {
    while (!stop.load(std::memory_order_acquire)) {
      message->LayoutTaggedText(u"<style id=\"caption\">a<xfont id=\"x\"/>b</style>");
      message->ResetMessage();
    }
  });
  // Attach, detach and query in turn. The query returns 1 either way, since its point is to call
  // getAttachedSkin while layouts run. The first entry points into attach, which must stay
  // unchanged during the loop.
  const char16_t* steps[] = {attach.c_str(), u"m.attachSkin(null); return 1;",
                             u"return m.getAttachedSkin() != null ? 1 : 1;"};
  // The last round is i = 399, and 399 % 3 = 0 is an attach, so a skin is still attached when the
  // loop ends.
  for (int i = 0; i < 400; ++i) EXPECT_EQ(Run(steps[i % 3]), u"1");
  stop.store(true, std::memory_order_release);
  ui.join();
  EXPECT_EQ(Run(u"m.attachSkin(null); return m.getAttachedSkin();"), u"<none>");
}

}  // namespace

namespace ks_message_sprite_class_test {

// Message texts that lie: nesting far past the bound, unclosed and unknown
// tags, numbers out of every range, lone surrogates, long texts; each lays
// out, flushes and measures, and a plain text lays out after them.
TEST_F(MessageSpriteTest, OddMarkupAndLongTextsLayOutAndMeasure) {
  std::u16string nested;
  // Two tags are opened per round and none is closed, which makes 10000 levels around the word
  // "deep".
  for (int i = 0; i < 5000; ++i) nested += u"<font size=\"9\"><style id=\"x\">";
  nested += u"deep";
  std::u16string longText(60000, u'\u3042');
  // The numbers pass their types' limits: 1e400 is beyond a double, 99999999999 beyond 32 bits,
  // and -2147483649 is one below INT32_MIN. The surrogate row mixes two valid pairs with single
  // halves.
  const std::u16string texts[] = {
      nested,
      u"<font size=\"1e400\" color=\"#zz\">a</font><speed ms_per_char=\"-1\" fade=\"99999999999\">b</speed>",
      u"<ruby>c<rt></rt></ruby><ruby></ruby><a href=\"\">d</a><br/><br><phrase>e",
      u"<xfont id=\"none\" pitch=\"-2147483649\"/><style id=\"\"/><unknown a=\"1\">f</unknown><</>&bogus;",
      u"\xD800\xDC00\xDBFF\xDFFF lone \xD800 \xDFFF end",
      u"<left><center><right>g</right></center></left><align kind=\"-9\">h</align>",
      longText,
  };
  for (const std::u16string& text : texts) {
    // Each text starts from an empty message, so the 10000 open tags of the first do not enclose
    // the next.
    message->ResetMessage();
    message->LayoutTaggedText(text.c_str());
    message->FlushMessage();
    // With inclusive edges {0, 0, -1, -1} is an empty rectangle. The result is not compared: the
    // call has to return for every text.
    MirelGL::MGLImageBounds bounds(0, 0, -1, -1);
    message->GetCircumscribedRect(&bounds);
  }
  // The script entries with the same kinds of text, and a wrong record.
  const ScriptCase cases[] = {
      {u"m.clearMessage(); m.addMessageXML(\"<font size='-99999'><<<\"); m.addMessageText(\"<br/>\"); "
       u"m.flushMessage(); var r = new Rect(0, 0, 0, 0); return m.getCircumscribedRect(r) ? r.w >= 0 : true;",
       u"true"},
      {u"m.clearMessage(); var s = \"\"; for (var i = 0; i < 2000; i++) s += \"<b>\"; m.addMessageXML(s); "
       u"m.flushMessage(); return m.isMessagePending();",
       u"false"},
      {u"m.clearMessage(); m.addMessageText(null); m.addMessageXML(null); return m.getMessageCharacterCount();", u"0"},
  };
  ExpectResults(cases, RowCount(cases));
  message->ResetMessage();
  message->LayoutTaggedText(u"ok");
  // One item for each letter of "ok", so nothing of the earlier texts is left in the message.
  EXPECT_EQ(message->GetMessageItemCount(), 2u);
}

}  // namespace
