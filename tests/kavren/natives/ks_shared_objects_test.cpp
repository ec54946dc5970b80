// Script objects shared by two script threads: calls on one native object
// are serialised, the receiver lives for the whole call (a dispose on the
// other thread frees it after the call, and later calls raise), and plain
// script objects hand their members over whole. Each case runs a fixed
// number of rounds on each thread; the answer is the rounds both threads
// finished, so a crash, a hang or a lost round shows.
#include <gtest/gtest.h>

#include <string>

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "kavren/ks_native_object.h"
#include "kavren/natives/ks_native_classes.h"
#include "natives_test_support.h"
#include "support/eventually.h"
#include "support/test_data.h"
#include "tests/support/scoped_env.h"

namespace ks_shared_objects_test {

constexpr int kRounds = 3000;

std::u16string Number(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

class SharedObjects : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }

  struct Case {
    const char16_t* name;
    const char16_t* setup;   // makes "box.o" (and whatever the threads need)
    const char16_t* first;   // one round of the first thread; "o" is box.o
    const char16_t* second;  // one round of the second thread
  };

  // Both threads' rounds, each in a try block (a refused call is a script
  // exception, not a lost round): "rounds,rounds".
  std::u16string RunShared(const Case& c, int rounds = kRounds) {
    const std::u16string n = Number(rounds);
    const std::u16string text =
        u"class First implements Runnable { var box; var n = 0; function run() { for (var i = 0; i < " + n +
        u"; i++) { try { var o = box.o; " + c.first +
        u" } catch (e) { } n++; } } } "
        u"class Second implements Runnable { var box; var n = 0; function run() { for (var i = 0; i < " + n +
        u"; i++) { try { var o = box.o; " + c.second +
        u" } catch (e) { } n++; } } } "
        u"var box = new Object(); box.o = null; " + c.setup +
        u" var a = new First(); a.box = box; var b = new Second(); b.box = box; "
        u"var ta = new Thread(a); var tb = new Thread(b); ta.start(); tb.start(); ta.join(); tb.join(); "
        u"box.o = null; return \"\" + a.n + \",\" + b.n;";
    return Run(text.c_str());
  }
  std::u16string Expected(int rounds = kRounds) { return Number(rounds) + u"," + Number(rounds); }
};

// A plain script value replaced on one thread while the other reads it.
TEST_F(SharedObjects, MembersReplacedWhileAnotherThreadReadsThem) {
  const Case cases[] = {
      {u"object", u"", u"box.o = new Object();", u"if (o != null) o.toString();"},
      {u"literal", u"", u"box.o = { a: 1, b: \"x\" };", u"if (o != null) o.toString();"},
      {u"instance", u"class P { var x = 1; function f() { return x; } }", u"box.o = new P();",
       u"if (o != null) o.f();"},
      {u"field", u"class Q { var x = 1; var s = \"q\"; }", u"box.o = new Q();",
       u"if (o != null) { var t = o.x + o.s; }"},
      {u"text", u"", u"box.o = { a: [1, 2, 3] };", u"var t = \"\" + o; t = \"\" + box.o;"},
      // A function member re-pointed while the other thread calls it.
      {u"function", u"box.f = function(x) { return x + 1; };", u"box.f = function(x) { return x + 2; };",
       u"var r = box.f(3);"},
      {u"method", u"box.o = { f: function(x) { return x; } };",
       u"box.o.f = function(x) { return x * 2; };", u"if (o != null) o.f(3);"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunShared(c), Expected()) << std::string(c.name, c.name + 4);
}

// Calls on one native object from both threads: engine objects that take
// no lock of their own see one call at a time.
TEST_F(SharedObjects, CallsOnOneNativeObjectRunOneAtATime) {
  const Case cases[] = {
      {u"image", u"box.o = new Image();", u"o.createImage(8, 8, 0, 32, 0, 2);",
       u"o.createImage(4, 4); o.getFrameCount(); o.getImageSize();"},
      {u"paint", u"box.o = new PaintContext();", u"o.pushTransformation(); o.popTransformation();",
       u"o.resetTransformation(); o.pushTransformation();"},
      {u"composition", u"box.o = new ImageComposition();", u"o.appendLayer(\"a\");",
       u"o.appendGroupLayer(\"g\"); o.getLayerCount();"},
      {u"textures", u"box.o = new TextureLibrary(); var t = new Image(); t.createImage(2, 2); box.t = t;",
       u"o.addTextureAs(\"t\", box.t);", u"var g = o.getTextureAs(\"t\"); if (g != null) g.getFrameCount(); "
                                        u"o.removeTextureAs(\"t\");"},
      {u"materials", u"box.o = new MaterialLibrary();", u"o.addMaterialAs(\"m\", new Material());",
       u"var m = o.getMaterialAs(\"m\"); if (m != null) m.getTexture(); o.removeMaterialAs(\"m\");"},
      {u"render", u"box.o = new RenderContext(); var t = new Image(); t.createImage(8, 8); box.t = t;",
       u"o.attachTargetImage(box.t, null); o.detachTargetImage();",
       u"var z = o.getTargetZBuffer(); if (z != null) z.getFrameCount(); o.pushTransformation(); "
       u"o.popTransformation();"},
      {u"vertices", u"box.o = new VertexBuffer(); box.m = new Material();",
       u"o.setBufferControlFlags(1); o.attachDefaultMaterial(box.m);",
       u"var m = o.getDefaultMaterial(); if (m != null) m.getTexture(); o.getBufferControlFlags();"},
      {u"digest", u"box.o = new MD5DigestContext(); box.d = new Uint8Pointer(16);",
       u"o.stream(box.d, 16); o.flush();", u"o.getDigest(box.d); o.stream(box.d, 8);"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunShared(c), Expected()) << std::string(c.name, c.name + 4);
    EXPECT_EQ(Kavren::KSNativeCallHold::GetLockedObjectCount(), 0u);
  }
}

// One thread makes an object, shares it and disposes it while the other
// calls it: the call in progress keeps its engine object, later ones raise.
TEST_F(SharedObjects, ADisposeOnAnotherThreadWaitsForTheCall) {
  struct Kind {
    const char16_t* name;
    const char16_t* make;
    const char16_t* call;
  };
  const Kind kinds[] = {
      {u"sprite", u"new Sprite()", u"o.setPosition(1, 2); o.getPosition();"},
      {u"image", u"new Image(); x.createImage(4, 4, 0, 32, 0, 3)", u"o.getFrameCount(); o.selectFrame(2);"},
      {u"material", u"new Material()", u"o.getTexture(); o.getTextureFlags();"},
      {u"paint", u"new PaintContext()", u"o.pushTransformation(); o.popTransformation();"},
      {u"composition", u"new ImageComposition(); x.appendLayer(\"a\")", u"o.getLayerCount(); o.getLayerAt(0);"},
      {u"textures", u"new TextureLibrary()", u"o.getTextureAs(\"t\");"},
      {u"materials", u"new MaterialLibrary()", u"o.getMaterialAs(\"m\");"},
      {u"render", u"new RenderContext()", u"o.getParallax(); o.getTargetImage();"},
      {u"vertices", u"new VertexBuffer()", u"o.getBufferControlFlags(); o.getDefaultMaterial();"},
      {u"model", u"new ModelBuffer()", u"o.toString();"},
      {u"pose", u"new ModelPose()", u"o.getAnimationTime(); o.getFramePerSec();"},
      {u"crc", u"new CRC32Context()", u"o.stream(new Uint8Pointer(4), 4);"},
      {u"random", u"new Randomizer()", u"o.toString();"},
      {u"archive", u"new QivFileArchiver()", u"o.close();"},
  };
  for (const Kind& k : kinds) {
    const std::u16string first = u"var x = " + std::u16string(k.make) + u"; box.o = x; x.dispose();";
    const std::u16string second = u"if (o != null) { " + std::u16string(k.call) + u" }";
    const Case shared = {k.name, u"", first.c_str(), second.c_str()};
    EXPECT_EQ(RunShared(shared), Expected()) << std::string(k.name, k.name + 4);
  }
  // Afterwards a disposed wrapper raises its class's text.
  EXPECT_EQ(Run(u"var i = new Image(); i.dispose(); return i.getFrameCount();"), u"!this が Image ではありません");
}

// Every registered class whose instance a script can make with no
// arguments: a dispose on one thread against the calls every wrapper has
// on the other (they reach the engine object: its handle, its equality).
TEST_F(SharedObjects, EveryRegisteredClassWithAnInstanceSurvivesADisposeAgainstACall) {
  constexpr int kClassRounds = 1000;
  // Windows and dialogs open on screen; they are not made here.
  const std::u16string skipped[] = {u"WindowSprite", u"Dialog", u"Window"};
  size_t count = 0;
  const Kavren::KSNativeClassRow* rows = Kavren::GetNativeClassRows(count);
  int made = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::u16string name = rows[i].name;
    bool skip = false;
    for (const std::u16string& s : skipped) skip = skip || s == name;
    if (skip) continue;
    const std::u16string probe =
        u"try { var x = new " + name + u"(); return x instanceof NativeObject; } catch (e) { return false; }";
    if (Run(probe.c_str()) != u"true") continue;
    ++made;
    const std::u16string first = u"var x = new " + name + u"(); box.o = x; x.dispose();";
    const Case c = {rows[i].name, u"", first.c_str(),
                    u"if (o != null) { o.getNativePointer(); o.equals(box.o); o.toString(); }"};
    EXPECT_EQ(RunShared(c, kClassRounds), Expected(kClassRounds)) << std::string(name.begin(), name.end());
  }
  EXPECT_GE(made, 30);
}

// Native objects given as arguments are held and, where their class
// serialises calls, locked with the receiver, in one order: a source
// image re-made, disposed, or copied the other way round meanwhile.
TEST_F(SharedObjects, ArgumentsAreHeldAndLockedWithTheReceiver) {
  constexpr const char16_t* kImages =
      u"var d = new Image(); d.createImage(64, 64); box.o = d; var s = new Image(); s.createImage(64, 64); box.s = s;";
  const Case cases[] = {
      {u"remade", kImages, u"o.copyImage(box.s); o.blendImage(box.s, 3, 3);",
       u"box.s.createImage(32 + (i % 2) * 32, 32 + (i % 3) * 16);"},
      {u"disposed", u"var d = new Image(); d.createImage(64, 64); box.o = d;",
       u"var s = new Image(); s.createImage(64, 64); box.s = s; s.dispose();",
       u"var s = box.s; if (s != null) o.copyImage(s);"},
      {u"crossed", kImages, u"o.copyImage(box.s);", u"box.s.copyImage(o);"},
      {u"painted", u"var c = new PaintContext(); var t = new Image(); t.createImage(32, 32); c.attachTargetImage(t, null); "
                   u"box.o = c; box.t = t; var s = new Image(); s.createImage(16, 16); box.s = s;",
       u"o.drawImage(new PaintContext.PaintParam(), box.s); o.fillClearTarget(0xFF102030);",
       u"box.s.createImage(8 + (i % 2) * 8, 8); box.s.copyImage(box.t);"},
      // Images given in an array: held, and locked while their pixels are read.
      {u"atlas", u"var s = new Image(); s.createImage(64, 64); box.s = s; var l = new Image[2]; l[0] = s; l[1] = s; "
                 u"box.o = l; var p = new Image.BuildAtlasParam(); p.sizeAtlasMax.w = 256; p.sizeAtlasMax.h = 256; "
                 u"box.p = p;",
       u"Image.buildAtlas(o, box.p);", u"box.s.createImage(32 + (i % 2) * 32, 32 + (i % 3) * 16);"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunShared(c), Expected()) << std::string(c.name, c.name + 4);
    EXPECT_EQ(Kavren::KSNativeCallHold::GetLockedObjectCount(), 0u);
  }
}

// AudioPlayer on SDL's dummy output: "open" replaces the device player
// while the other thread stops and asks it; a dispose against the calls.
class SharedAudioPlayer : public SharedObjects {
 protected:
  void SetUp() override {
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
    MirelGL::MGLAudioPlayer::CreateMutexAll();
    MirelGL::MGLAudioDecoderManager::Initialize();
    SharedObjects::SetUp();
  }
  void TearDown() override {
    EXPECT_TRUE(test_support::Eventually("the fade procedure to end",
                                         [] { return !MirelGL::MGLAudioPlayer::IsFadeProcedureRunning(); }));
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
    SharedObjects::TearDown();
    MirelGL::MGLAudioDecoderManager::Finalize();
    MirelGL::MGLAudioPlayer::DeleteMutexAll();
  }
  std::u16string Wave() const {
    const std::string path = TestDataPath("wave/pcm16.wav").string();
    return u"\"" + std::u16string(path.begin(), path.end()) + u"\"";
  }
  ScopedEnv m_driver{"SDL_AUDIODRIVER", "dummy"};
};

TEST_F(SharedAudioPlayer, OpenStopAndDisposeAgainstCalls) {
  constexpr int kPlayerRounds = 2000;
  const std::u16string wave = Wave();
  ASSERT_EQ(Run((u"return new AudioPlayer().open(" + wave + u");").c_str()), u"true");
  const std::u16string open = u"o.open(" + wave + u"); o.play();";
  const std::u16string make = u"var x = new AudioPlayer(); x.open(" + wave + u"); box.o = x; x.dispose();";
  const Case cases[] = {
      {u"open", u"box.o = new AudioPlayer();", open.c_str(), u"o.stop(); o.isPlaying(); o.getPosition();"},
      {u"dispose", u"", make.c_str(), u"if (o != null) { o.isPlaying(); o.getTotalLength(); }"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RunShared(c, kPlayerRounds), Expected(kPlayerRounds)) << std::string(c.name, c.name + 4);
}

}  // namespace
