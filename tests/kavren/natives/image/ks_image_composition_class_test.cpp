// "ImageComposition" and "ImageComposition.Layer": lists and tree, groups,
// canvas, layer fields, Image methods on layers, and a PSD round trip.
#include <gtest/gtest.h>


#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/mirelgl/mgl_image_composition.h"
#include "kavren/natives/sprite/sprite_test_support.h"
#include "support/temp_dir.h"

namespace ks_image_composition_class_test {

using ImageCompositionClass = sprite_test::SpriteMachineTest;

std::u16string Number(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

TEST_F(ImageCompositionClass, ListsTreeGroupsAndFields) {
  ASSERT_TRUE(Keep(u"ic", u"return new ImageComposition();"));
  const std::u16string cases[][2] = {
      {u"return \"\" + ImageComposition.blendNormal + \",\" + ImageComposition.layerEndOfGroup;", u"1852797549,3"},
      {u"return \"\" + ic.getLayerCount() + ic.getLayerTreeCount() + (ic.getLayerAt(-1) == null) + "
       u"(ic.getLayerAt(0) == null) + (ic.getLayerTreeAt(4294967296) == null);",
       u"00truetruetrue"},
      // Without a parent: the flat list grows, the tree does not.
      {u"var l = ic.appendLayer(\"a\", null, 3, 4); var p = l.getPosition(); return \"\" + ic.getLayerCount() + "
       u"ic.getLayerTreeCount() + \",\" + l.getName() + \",\" + p.x + p.y + \",\" + l.getType() + \",\" + "
       u"(l.getBlendMode() == ImageComposition.blendNormal) + l.isVisible() + l.getTransparency();",
       u"10,a,34,0,truetrue0"},
      {u"var g = ic.appendGroupLayer(\"g\"); var n = ic.getLayerCount(); var e = ic.getLayerAt(n - 1); "
       u"return \"\" + n + \",\" + g.getType() + \",\" + ic.getLayerAt(n - 2).getName() + \",\" + e.getName() + \",\" + "
       u"(e.getType() == ImageComposition.layerEndOfGroup);",
       u"3,2,g,</Layer set>,true"},
      // A child is the parent's last child and follows it in the flat list.
      {u"var g = ic.getLayerAt(1); var c1 = ic.appendLayer(\"c1\", null, 0, 0, g); var c2 = ic.appendLayer(\"c2\", null, "
       u"0, 0, g); return \"\" + g.getChildrenCount() + \",\" + g.getChildAt(g.getChildrenCount() - 1).getName() + "
       u"\",\" + g.getChildAt(0).getName() + \",\" + ic.getLayerAt(2).getName() + ic.getLayerAt(3).getName() + "
       u"ic.getLayerAt(4).getName() + \",\" + c2.getParent().getName() + \",\" + (g.getChildAt(-1) == null);",
       u"2,c2,c1,c1c2</Layer set>,g,true"},
      {u"ic.getLayerAt(0).getParent().getName();", u"!this が ImageComposition.Layer ではありません"},
      {u"var l = ic.getLayerAt(0); l.setName(\"b\"); l.setPosition(-1, 2); l.setBlendMode(ImageComposition.blendScreen); "
       u"var p = l.getPosition(); return l.getName() + p.x + p.y + (l.getBlendMode() == ImageComposition.blendScreen);",
       u"b-12true"},
      {u"ic.setCanvasInfo(640, 480); var s = ic.getCanvasSize(); return \"\" + s.w + \"x\" + s.h;", u"640x480"},
      // A root's parent is a wrapper of nothing: it equals null, written on
      // the call or through a variable.
      {u"var l = new ImageComposition.Layer(); var p = l.getParent(); return l.getName() + l.getChildrenCount() + "
       u"(l.getParent() != null) + (p != null) + (l.getParent() == null) + (p == null);",
       u"0falsefalsetruetrue"},
      {u"var d = new ImageComposition(); d.dispose(); d.getLayerCount();", u"!this が ImageComposition ではありません"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c[0].c_str()), c[1]) << std::string(c[0].begin(), c[0].end());
  auto* engine = EngineOf<MirelGL::MGLImageComposition>(u"ic");
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->GetChannels(), 3u);
  EXPECT_EQ(engine->GetColorMode(), 3u);
  Forget(u"ic");
}

// A layer answers Image methods on its own pixels; a PSD written and read
// back keeps names, order and pixels.
TEST_F(ImageCompositionClass, LayersAreImagesAndSurviveAPsdRoundTrip) {
  const TempDir dir;
  const std::string file = dir.Path() + "/image.psd";
  const std::u16string path(file.begin(), file.end());
  ctx->ReleaseObject(vm->CreateMember(ctx, u"path", ctx->NewString(path.c_str())));
  EXPECT_EQ(Run(u"var ic = new ImageComposition(); ic.setCanvasInfo(4, 3); "
                u"var i = new Image(); i.createImage(4, 3, Image.formatARGB); i.fillImage(0xFF112233); "
                u"var j = new Image(); j.createImage(2, 2, Image.formatARGB); j.fillImage(0xFF445566); "
                u"var a = ic.appendLayer(\"back\", i); var b = ic.appendLayer(\"top\", j, 1, 1); "
                u"var z = b.getImageSize(); var r = a.layerSizeOf(); "
                u"return \"\" + z.w + z.h + \",\" + r.x + r.y + r.w + r.h + \",\" + ic.savePsdFile(path);"),
            u"22,0043,true");
  EXPECT_EQ(Run(u"var ic = new ImageComposition(); var ok = ic.loadPsdFile(path); var n = ic.getLayerCount(); "
                u"var s = \"\"; for (var k = 0; k < n; k++) s += ic.getLayerAt(k).getName() + \";\"; "
                u"var t = ic.getLayerAt(n - 1); var f = new Image.BufferInfo(); var p = t.lockBuffer(f, Image.lockRead); "
                u"var v = \"\" + p[0] + \",\" + p[1] + \",\" + p[2] + \",\" + p[3]; t.unlockBuffer(Image.lockRead); "
                u"var q = t.getPosition(); return \"\" + ok + \",\" + s + \",\" + q.x + q.y + \",\" + v;"),
            u"true,back;top;,11,102,85,68,255");
  std::remove(file.c_str());
  Forget(u"path");
}

}  // namespace

namespace ks_image_composition_class_test {

class ImageCompositionAttack : public sprite_test::SpriteMachineTest {};

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A document read twice into one object replaces the first (the heaps'
// own counts, checked after each test, show nothing left over); layer
// wrappers outliving their composition, foreign parents and deep groups
// answer without a crash.
TEST_F(ImageCompositionAttack, RereadsForeignParentsAndDeadLayersAnswer) {
  const TempDir dir;
  const std::string file = dir.Path() + "/image.psd";
  const std::u16string path(file.begin(), file.end());
  ctx->ReleaseObject(vm->CreateMember(ctx, u"path", ctx->NewString(path.c_str())));
  const std::u16string cases[][2] = {
      {u"var ic = new ImageComposition(); ic.setCanvasInfo(4, 3); var i = new Image(); i.createImage(4, 3); "
       u"var g = ic.appendGroupLayer(\"g\"); ic.appendLayer(\"a\", i, 0, 0, g); ic.appendLayer(\"b\", i); "
       u"var ok = ic.savePsdFile(path); var jc = new ImageComposition(); var r = \"\" + ok + jc.loadPsdFile(path) + "
       u"jc.getLayerCount() + jc.loadPsdFile(path) + jc.getLayerCount() + jc.getLayerTreeCount(); return r;",
       u"truetrue4true42"},
      {u"var ic = new ImageComposition(); var jc = new ImageComposition(); var g = jc.appendGroupLayer(\"g\"); "
       u"var l = ic.appendLayer(\"x\", null, 0, 0, g); var f = new ImageComposition.Layer(); "
       u"var m = ic.appendLayer(\"y\", null, 0, 0, f); return \"\" + ic.getLayerCount() + g.getChildrenCount() + "
       u"f.getChildrenCount();",
       u"200"},
      {u"var ic = new ImageComposition(); var l = ic.appendLayer(\"x\"); ic.dispose(); var r = \"\"; "
       u"try { r += l.getName(); } catch (e) { r += \"!\"; } return r;",
       u"!"},
      {u"var ic = new ImageComposition(); var g = null; for (var k = 0; k < 2000 && (k == 0 || g != null); k++) "
       u"g = ic.appendGroupLayer(\"g\", g); return \"\" + ic.getLayerCount() + \",\" + ic.getLayerTreeCount();",
       u"512,0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c[0].c_str()), c[1]) << std::string(c[0].begin(), c[0].end());
  std::remove(file.c_str());
  Forget(u"path");
}

// A document saved, read and saved again: the two files are the same bytes
// and the read layers list as the saved ones did. A layer without a
// picture came back with a 1 x 1 one (the second file differed), a layer
// appended under a plain layer came back beside it; names outside the BMP
// and lone surrogates are kept.
TEST_F(ImageCompositionAttack, ASavedDocumentReadsBackAsItWasSaved) {
  const TempDir dir;
  const std::string first = dir.Path() + "/first.psd", second = dir.Path() + "/second.psd";
  ctx->ReleaseObject(vm->CreateMember(ctx, u"first", ctx->NewString(std::u16string(first.begin(), first.end()).c_str())));
  ctx->ReleaseObject(
      vm->CreateMember(ctx, u"second", ctx->NewString(std::u16string(second.begin(), second.end()).c_str())));
  const char16_t* const builds[] = {
      u"ic.appendLayer(\"empty\");",
      u"ic.appendLayer(\"a\", i); ic.appendLayer(\"empty\", null, 2, 1); ic.appendLayer(\"b\", i, 1, 1);",
      u"var g = ic.appendGroupLayer(\"g\"); ic.appendLayer(\"empty\", null, 0, 0, g); ic.appendLayer(\"in\", i, 0, 0, g);",
      u"ic.appendLayer(\"\xD83D\xDE00 \xD800\", i); ic.appendLayer(\"\xDC00\", i, -3, -4);",
      // Only a group has members: a plain layer named as parent is none.
      u"var l = ic.appendLayer(\"plain\", i); ic.appendLayer(\"under\", i, 1, 0, l);",
  };
  // Each layer's name, kind, picture size and member count, in the flat list.
  constexpr const char16_t* kList =
      u"function list(c) { var t = \"\"; for (var k = 0; k < c.getLayerCount(); k++) { var l = c.getLayerAt(k); "
      u"var z = l.getImageSize(); t += l.getName() + \"/\" + l.getType() + \"/\" + z.w + \"x\" + z.h + \"/\" + "
      u"l.getChildrenCount() + \";\"; } "
      u"return t; } ";
  for (const char16_t* build : builds) {
    const std::u16string text =
        std::u16string(kList) +
        u"var i = new Image(); i.createImage(3, 2); i.fillImage(0xFF102030); var ic = new ImageComposition(); "
        u"ic.setCanvasInfo(4, 4); " +
        build +
        u" var saved = ic.savePsdFile(first); var jc = new ImageComposition(); var read = jc.loadPsdFile(first); "
        u"var again = jc.savePsdFile(second); var a = list(ic); var b = list(jc); "
        u"return \"\" + saved + read + again + (a == b ? \"\" : \",\" + a + \" != \" + b);";
    const std::string label(build, build + std::char_traits<char16_t>::length(build));
    EXPECT_EQ(Run(text.c_str()), u"truetruetrue") << label;
    EXPECT_TRUE(FileBytes(first) == FileBytes(second)) << label;
    std::remove(first.c_str());
    std::remove(second.c_str());
  }
  Forget(u"first");
  Forget(u"second");
}


// Groups nest as deep as the reader reads and no deeper: appendGroupLayer
// refuses the level past the limit, the writer refuses a deeper document
// (nothing written), and what was saved loads back whole.
TEST_F(ImageCompositionAttack, GroupsNestNoDeeperThanTheReaderReads) {
  const TempDir dir;
  const std::string file = dir.Path() + "/deep.psd";
  const std::u16string path(file.begin(), file.end());
  ctx->ReleaseObject(vm->CreateMember(ctx, u"path", ctx->NewString(path.c_str())));
  const struct {
    int levels;
    const char16_t* result;  // groups made, saved, loaded, layers read
  } rows[] = {
      {1, u"1,true,true,2"},
      {200, u"200,true,true,400"},
      {256, u"256,true,true,512"},
      {257, u"256,true,true,512"},
      {1000, u"256,true,true,512"},
  };
  constexpr uint32_t kLimit = MirelGL::MGLImageComposition::kMaxGroupDepth;
  static_assert(kLimit == 256, "the rows count on the reader's limit");
  for (const auto& row : rows) {
    const std::u16string text =
        u"var ic = new ImageComposition(); ic.setCanvasInfo(2, 2); var g = null; var made = 0; "
        u"for (var k = 0; k < " + Number(row.levels) + u"; k++) { var h = ic.appendGroupLayer(\"g\", g); if (h == null) break; g = h; made++; } "
        u"var ok = ic.savePsdFile(path); var jc = new ImageComposition(); var read = jc.loadPsdFile(path); "
        u"return \"\" + made + \",\" + ok + \",\" + read + \",\" + jc.getLayerCount();";
    EXPECT_EQ(Run(text.c_str()), row.result) << row.levels;
    std::remove(file.c_str());
  }
  // Deeper nesting made by moving a subtree under a deep group: the save
  // refuses and leaves no file.
  MirelGL::MGLImageComposition deep, other;
  deep.SetCanvas(2, 2, 3);
  other.SetCanvas(2, 2, 3);
  MirelGL::MGLImageComposition::Layer* inner = nullptr;
  for (uint32_t k = 0; k < 200; ++k) inner = deep.AppendGroupLayer(u"a", inner);
  MirelGL::MGLImageComposition::Layer* top = other.AppendGroupLayer(u"b", nullptr);
  MirelGL::MGLImageComposition::Layer* below = top;
  for (uint32_t k = 1; k < 100; ++k) below = other.AppendGroupLayer(u"b", below);
  ASSERT_EQ(other.RemoveSubtree(top), 0);
  deep.AppendLayer(top, inner);
  EXPECT_EQ(deep.GetGroupDepth(), 300u);
  EXPECT_EQ(deep.SavePSDFile(path.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
  Forget(u"path");
}


// A document keeps no more layer records than the format's 16-bit signed
// count holds (the writer stored the count in 16 bits: 40,000 layers saved
// true and loaded false, 65,537 loaded as one layer). The writer refuses
// more, writing nothing and opening no file; the most loads back whole.
TEST_F(ImageCompositionAttack, NoMoreLayersSavedThanTheCountHolds) {
  const TempDir dir;
  const std::string file = dir.Path() + "/many.psd";
  const std::u16string path(file.begin(), file.end());
  constexpr uint32_t kMost = MirelGL::MGLImageComposition::kMaxLayerRecords;
  static_assert(kMost == 32767, "the rows count on the format's count");
  const struct {
    uint32_t layers;
    int32_t saved;
  } rows[] = {{kMost, 0}, {kMost + 1, 1}, {65537, 1}};
  for (const auto& row : rows) {
    MirelGL::MGLImageComposition composition;
    composition.SetCanvas(2, 2, 3);
    for (uint32_t k = 0; k < row.layers; ++k) composition.AppendLayer(new MirelGL::MGLImageComposition::Layer, nullptr);
    ASSERT_EQ(composition.GetLayerCount(), row.layers);
    EXPECT_EQ(composition.SavePSDFile(path.c_str()), row.saved) << row.layers;
    EXPECT_EQ(std::filesystem::exists(file), row.saved == 0) << row.layers;
    if (row.saved == 0) {
      MirelGL::MGLImageComposition read;
      EXPECT_EQ(read.LoadPSDFile(path.c_str()), 0);
      EXPECT_EQ(read.GetLayerCount(), row.layers);
    }
    std::remove(file.c_str());
  }
}

}  // namespace
