// ImageComposition and its layers from scripts: attributes, the moving of
// layers between script objects and compositions, groups, and PSD
// documents written by the engine here, read, changed and written again
// by scripts (a truncated one refused); the composition's call gate, and
// the receivers and arguments the openings refuse.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_composition.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_layer_owners.h"
#include "zsl/zsl_heap.h"

namespace VantorCompilerTest {
namespace vantor_bind_image_composition_test {

using MirelGL::MGLImageComposition;
using Layer = MGLImageComposition::Layer;

// The full text Raised must return: exception type, colon and message. Comparing the whole string
// means that another exception type, or the same type with another message, fails the test too.
constexpr char kNull[] = "NullPointerException: null ポインタを参照しています";

// Widens each char by itself without decoding, so the text must be ASCII. It serves for the
// temporary paths, which go both to the engine's save call and into script string literals.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Put in front of the test scripts so their bodies can build a layer in one expression. Kind 2 is
// the one the tests give to a layer that takes sub-layers; a fresh layer has kind 0, and kind 3
// closes a group.
constexpr char16_t kHelpers[] =
    u"Quillon4.ImageComposition.Layer named(String name) {\n"
    u"  Quillon4.ImageComposition.Layer l = new Quillon4.ImageComposition.Layer(); l.setLayerName(name); return l; }\n"
    u"Quillon4.ImageComposition.Layer group(String name) { Quillon4.ImageComposition.Layer g = named(name);\n"
    u"  g.setLayerType(2); return g; }\n";

// One script function and the number it must return. A body packs several results into that number
// by giving each its own decimal place, so a wrong digit shows which part failed. Some tests use
// only the name and body, where a call has to raise or the body is run in a loop.
struct Case {
  const char16_t* name;
  const char16_t* body;
  int64_t value;
};

// Wraps each body as "long name() { body }" behind the helpers, giving one source for the whole
// table. A body must end its own last statement, and the names must differ from each other and
// from named and group, since the tests call the functions by name.
std::u16string Functions(const Case* cases, size_t count) {
  std::u16string source = kHelpers;
  for (size_t i = 0; i < count; i++)
    source += std::u16string(u"long ") + cases[i].name + u"() {\n  " + cases[i].body + u" }\n";
  // The caller may append more source to the result, such as globals and functions that do not fit
  // the table.
  return source;
}

TEST_F(ImageScript, LayerAttributesReadBackAsSetZeroExtended) {
  // The attribute getters widen a 32-bit word to long without its sign, so -1 reads back as
  // 4294967295 and -2 as 4294967294, while positions stay signed: -3 * 100 + 9 is -291. For
  // "copied" the sum is 1 * 10000 for the source's sub-layer, 2 * 1000 for the kind, 0 for the
  // copy's sub-layers, 1 * 10 for the name length and 1 for the blend mode, so 12011.
  const Case cases[] = {
      {u"type", u"return new Quillon4.ImageComposition.Layer().getLayerType();", 0},
      {u"blend", u"return new Quillon4.ImageComposition.Layer().getLayerBlendMode();", 0x6E6F726D},
      {u"visible", u"return new Quillon4.ImageComposition.Layer().isLayerVisible() ? 1 : 0;", 1},
      {u"transparency", u"return new Quillon4.ImageComposition.Layer().getLayerTransparency();", 0},
      {u"position",
       u"int32* p = new Quillon4.ImageComposition.Layer().getLayerPosition(); return p[0] * 10 + p[1] + 1;", 1},
      {u"subLayers", u"return new Quillon4.ImageComposition.Layer().getSubLayerCount();", 0},
      {u"total", u"return new Quillon4.ImageComposition.Layer().getTotalLayerCount();", 0},
      {u"emptyName", u"return new Quillon4.ImageComposition.Layer().getLayerName().length();", 0},
      {u"name", u"return named(\"background\").getLayerName().length();", 10},
      {u"typeMinusOne", u"Quillon4.ImageComposition.Layer l = named(\"a\"); l.setLayerType(-1); return l.getLayerType();",
       4294967295},
      {u"transparencyUnchecked",
       u"Quillon4.ImageComposition.Layer l = named(\"a\"); l.setLayerTransparency(-2); return l.getLayerTransparency();",
       4294967294},
      {u"hidden", u"Quillon4.ImageComposition.Layer l = named(\"a\"); l.setLayerVisible(0); return l.isLayerVisible() ? 1 : 0;",
       0},
      {u"moved",
       u"Quillon4.ImageComposition.Layer l = named(\"a\"); int32 p[2]; p[0] = -3; p[1] = 9; l.setLayerPosition(p);\n"
       u"  int32* q = l.getLayerPosition(); return q[0] * 100 + q[1];", -291},
      {u"shortPositionKeepsIt",
       u"Quillon4.ImageComposition.Layer l = named(\"a\"); int32 p[2]; p[0] = 4; p[1] = 5; l.setLayerPosition(p);\n"
       u"  int32 s[1]; s[0] = 8; try { l.setLayerPosition(s); } catch (Exception e) {\n"
       u"  int32* q = l.getLayerPosition(); return q[0] * 10 + q[1]; } return -1;", 45},
      // The copy takes the attributes, not the sub-layers.
      {u"copied",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); Quillon4.ImageComposition.Layer g = group(\"g\");\n"
       u"  c.appendLayer(g, null); c.appendLayer(named(\"m\"), g); g.setLayerBlendMode(0x6D756C20);\n"
       u"  Quillon4.ImageComposition.Layer k = new Quillon4.ImageComposition.Layer(g);\n"
       u"  return k.getLayerType() * 1000 + k.getSubLayerCount() * 100 + k.getLayerName().length() * 10 +\n"
       u"    (k.getLayerBlendMode() == 0x6D756C20 ? 1 : 0) + g.getSubLayerCount() * 10000;", 12011},
      {u"subLayerOutside",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); Quillon4.ImageComposition.Layer g = group(\"g\");\n"
       u"  c.appendLayer(g, null); c.appendLayer(named(\"m\"), g);\n"
       u"  return (g.getSubLayerAt(-1) == null ? 1 : 0) + (g.getSubLayerAt(1) == null ? 10 : 0) +\n"
       u"    g.getSubLayerAt(0).getLayerName().length() * 100;", 111},
      // Two sub-layers, one a group of three: five below.
      {u"descendants",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); Quillon4.ImageComposition.Layer g = group(\"g\");\n"
       u"  Quillon4.ImageComposition.Layer h = group(\"h\"); c.appendLayer(g, null); c.appendLayer(named(\"a\"), g);\n"
       u"  c.appendLayer(h, g); c.appendLayer(named(\"b\"), h); c.appendLayer(named(\"c\"), h); c.appendLayer(named(\"d\"), h);\n"
       u"  return g.getTotalLayerCount();", 5},
  };
  // copyOfNull stands outside the table because it has to raise; its return 0 is reached only if
  // the constructor accepts null.
  Script(Functions(cases, std::size(cases)) +
         u"long copyOfNull() { Quillon4.ImageComposition.Layer k = new Quillon4.ImageComposition.Layer(null); return 0; }\n");
  // Each body builds its own objects, so the cases do not depend on their order. The name goes
  // into the failure text, since the packed number alone does not tell which case it came from.
  for (const auto& c : cases) EXPECT_EQ(Value(c.name), c.value) << LString(c.name).ToMultiByte();
  EXPECT_EQ(Raised(u"copyOfNull"), kNull);
}

TEST_F(ImageScript, LayersMoveBetweenScriptObjectsAndCompositions) {
  // In "groupGoesWithItsMembers" the removal gives 10000, the one layer left in c 1000, the three
  // now in d 300, the group's two members 20 and the name "mm" at index 1 adds 2: 11322. In
  // "outside" a layer is listed and yet the tree count is expected to be 0, so appendLayer alone
  // does not fill the tree. In "handedOutStays" a layer still listed in c is not taken by d, hence
  // 1 * 10 + 0.
  const Case cases[] = {
      {u"outside",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); c.appendLayer(named(\"a\"), null);\n"
       u"  return (c.getLayerAt(-1) == null ? 1 : 0) + (c.getLayerAt(1) == null ? 10 : 0) +\n"
       u"    (c.getTreeLayerAt(-1) == null ? 100 : 0) + (c.getTreeLayerCount() == 0 && c.getTreeLayerAt(0) == null ? 1000 : 0);",
       1111},
      {u"appendedTwice",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); Quillon4.ImageComposition.Layer l = named(\"a\");\n"
       u"  c.appendLayer(l, null); c.appendLayer(l, null); return c.getLayerCount();", 1},
      {u"handedOutStays",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); Quillon4.ImageComposition d = new Quillon4.ImageComposition();\n"
       u"  c.appendLayer(named(\"a\"), null); d.appendLayer(c.getLayerAt(0), null);\n"
       u"  return c.getLayerCount() * 10 + d.getLayerCount();", 10},
      {u"removeNeverInserted",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); Quillon4.ImageComposition.Layer l = named(\"abc\");\n"
       u"  boolean removed = c.removeLayer(l); return (removed ? 100 : 0) + l.getLayerName().length();", 3},
      {u"removedAndBack",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); Quillon4.ImageComposition.Layer l = named(\"a\");\n"
       u"  c.appendLayer(l, null); boolean removed = c.removeLayer(l); long between = c.getLayerCount();\n"
       u"  c.appendLayer(l, null); return (removed ? 100 : 0) + between * 10 + c.getLayerCount();", 101},
      // A removed layer outlives its composition in its script object.
      {u"removedOutlives",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); Quillon4.ImageComposition.Layer l = named(\"ab\");\n"
       u"  c.appendLayer(l, null); c.removeLayer(l); c = null; return l.getLayerName().length();", 2},
      {u"insertClamped",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); c.appendLayer(named(\"a\"), null);\n"
       u"  c.insertLayerAt(99, named(\"bb\"), null); return c.getLayerAt(1).getLayerName().length();", 2},
      {u"insertFirst",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); c.appendLayer(named(\"a\"), null);\n"
       u"  c.insertLayerAt(0, named(\"bbb\"), null); return c.getLayerAt(0).getLayerName().length();", 3},
      {u"localWithoutParent", u"return new Quillon4.ImageComposition().localIndexToGlobal(null, 5);", 5},
      // A group goes with its members and comes back with them.
      {u"groupGoesWithItsMembers",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); Quillon4.ImageComposition.Layer g = group(\"g\");\n"
       u"  c.appendLayer(named(\"a\"), null); c.appendLayer(g, null); Quillon4.ImageComposition.Layer m = named(\"mm\");\n"
       u"  c.appendLayer(m, g); c.appendLayer(named(\"b\"), g); boolean removed = c.removeLayer(g);\n"
       u"  long left = c.getLayerCount(); Quillon4.ImageComposition d = new Quillon4.ImageComposition(); d.appendLayer(g, null);\n"
       u"  return (removed ? 10000 : 0) + left * 1000 + d.getLayerCount() * 100 + g.getSubLayerCount() * 10 +\n"
       u"    d.getLayerAt(1).getLayerName().length();", 11322},
      {u"canvasDefaults",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); int32* s = c.getCanvasSize();\n"
       u"  return c.getImageMode() * 1000 + c.getChannelCount() * 100 + s[0] * 10 + s[1];", 3000},
      {u"canvasSet",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); int32 s[2]; s[0] = 16384; s[1] = 7;\n"
       u"  c.setCanvasInfo(s, 4, 1); int32* t = c.getCanvasSize();\n"
       u"  return c.getImageMode() * 100000000 + c.getChannelCount() * 10000000 + t[0] * 100 + t[1];", 141638407},
      {u"canvasRefused",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); int32 s[2]; s[0] = 16385; s[1] = 7;\n"
       u"  c.setCanvasInfo(s, 4, 1); s[0] = 5; s[1] = 0; c.setCanvasInfo(s, 4, 1); int32* t = c.getCanvasSize();\n"
       u"  return c.getImageMode() * 1000 + c.getChannelCount() * 100 + t[0] * 10 + t[1];", 3000},
      {u"canvasShortKeepsIt",
       u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); int32 s[1]; s[0] = 9;\n"
       u"  try { c.setCanvasInfo(s, 4, 1); } catch (Exception e) { return c.getImageMode() * 100 + c.getChannelCount(); }\n"
       u"  return -1;", 300},
  };
  // The three null functions reach their return 0 only if nothing is raised. loadMissing reports
  // through its result instead, so it is checked as a value below.
  Script(Functions(cases, std::size(cases)) +
         u"long appendNull() { new Quillon4.ImageComposition().appendLayer(null, null); return 0; }\n"
         u"long removeNull() { new Quillon4.ImageComposition().removeLayer(null); return 0; }\n"
         u"long readNull() { new Quillon4.ImageComposition().readPSDFile(null); return 0; }\n"
         u"long loadMissing() { return new Quillon4.ImageComposition().loadPSDFile(\"/nowhere/at/all.psd\") ? 1 : 0; }\n");
  // The canvas cases fix the limits: a width of 16384 is taken and gives 100000000 + 40000000 +
  // 1638400 + 7 = 141638407, while a width of 16385 or a height of 0 leaves the defaults of mode
  // 3, no channels and size 0 x 0, which read as 3000.
  for (const auto& c : cases) EXPECT_EQ(Value(c.name), c.value) << LString(c.name).ToMultiByte();
  for (const char16_t* name : {u"appendNull", u"removeNull", u"readNull"})
    EXPECT_EQ(Raised(name), kNull) << LString(name).ToMultiByte();
  // A file that cannot be opened is an ordinary failure: loadPSDFile returns false and raises
  // nothing.
  EXPECT_EQ(Value(u"loadMissing"), 0);
}

// A w x h layer at (x, y) whose pixels are transparent but for those
// marked opaque.
Layer* PixelLayer(const char16_t* name, int32_t x, int32_t y, int32_t w, int32_t h,
                  const std::function<bool(int32_t, int32_t)>& opaque) {
  // The layer is returned as a bare pointer. The callers hand it straight to AppendLayer and never
  // delete it, so it belongs to the composition from then on.
  auto* layer = new Layer;
  layer->SetName(name);
  layer->SetPosition(x, y);
  // Zero means success. The check is an EXPECT because an ASSERT returns without a value, which a
  // function returning a pointer cannot do.
  EXPECT_EQ(layer->CreateImage(w, h, MirelGL::formatARGB, 32, 0), 0);
  // The predicate gets coordinates inside the layer, from 0 to w - 1 and 0 to h - 1; the layer's
  // position on the canvas plays no part in it.
  for (int32_t row = 0; row < h; row++)
    for (int32_t column = 0; column < w; column++) {
      // The alpha of a marked pixel is 0xC8, which is 200 and not 255. It therefore lies above the
      // threshold of 128 and below that of 255 used further down, so the same pixels count in one
      // call and not in the other.
      const uint32_t argb = opaque(column, row) ? 0xC8336699u : 0x00000000u;
      layer->SetPixelARGB(column, row, &argb);
    }
  return layer;
}

TEST_F(ImageScript, DocumentsKeepTheirLayersThroughScriptsAndTruncatedOnesAreRefused) {
  const TempDir dir;
  // The engine writes this file and the scripts read it. It lives in the temporary directory, so
  // dir has to stay in scope until the last script has run.
  const std::string made = dir.Path() + "/made.psd";
  {
    // The inner block ends the composition, and with it the layers it was given, before any script
    // opens the file. What the scripts see can then come only from the document.
    MGLImageComposition composition;
    composition.SetCanvas(40, 40, 4);
    // Only three pixels of the 8 x 9 layer are opaque, so its visible bounds differ from its full
    // size. A reader that returned the stored rectangle would give 10, 20, 8, 9 and fail.
    composition.AppendLayer(PixelLayer(u"marks", 10, 20, 8, 9, [](int32_t c, int32_t r) { return r == 7 && c >= 3 && c <= 5; }),
                            nullptr);
    Layer* plate = PixelLayer(u"plate", 2, 3, 5, 4, [](int32_t, int32_t) { return true; });
    // A mode other than the default, so that losing it on the way through the file shows. The
    // scripts compare it with 0x6D756C20, the word this mode reads back as.
    plate->SetBlendMode(MGLImageComposition::blendMultiply);
    composition.AppendLayer(plate, nullptr);
    // Every later step needs the file, so a failed save ends the test here.
    ASSERT_EQ(composition.SavePSDFile(Wide(made).c_str()), 0);
  }
  // Binary mode keeps the bytes as they are on platforms that translate line ends in text mode;
  // the cut copies below must be exact prefixes of the document.
  std::ifstream in(made, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The path is fixed in the script's source now, but the file is written only in the loop over
  // the cuts, with new contents each time.
  const std::string truncated = dir.Path() + "/truncated.psd";
  const std::u16string again = Wide(dir.Path() + "/again.psd");
  // sizeOf captures its four 32-bit words even when layerSizeOf returns false, so the test can
  // check the bounds in both cases. marks and plate return -1 without capturing if the blend mode
  // was lost. In orphaned nothing but the call itself holds the loaded composition, so it is gone
  // by the time the layer is used.
  Script(std::u16string(kHelpers) +
         u"Quillon4.ImageComposition.Layer find(Quillon4.ImageComposition c, String name) {\n"
         u"  for (int i = 0; i < c.getLayerCount(); i++) if (c.getLayerAt(i).getLayerName() == name) return c.getLayerAt(i);\n"
         u"  return null; }\n"
         u"long sizeOf(Quillon4.ImageComposition.Layer l, int threshold) { int32 s[4]; boolean ok = l.layerSizeOf(s, threshold);\n"
         u"  capture(s, 16); return ok ? 1 : 0; }\n"
         u"Quillon4.ImageComposition loaded(String path) { Quillon4.ImageComposition c = new Quillon4.ImageComposition();\n"
         u"  return c.loadPSDFile(path) ? c : null; }\n"
         u"long marks(String path, int threshold) { Quillon4.ImageComposition c = loaded(path);\n"
         u"  Quillon4.ImageComposition.Layer m = find(c, \"marks\"); return m.getLayerBlendMode() == 0x6E6F726D ? sizeOf(m, threshold) : -1; }\n"
         u"long plate(String path) { Quillon4.ImageComposition c = loaded(path); Quillon4.ImageComposition.Layer p = find(c, \"plate\");\n"
         u"  return p.getLayerBlendMode() == 0x6D756C20 ? sizeOf(p, 0) : -1; }\n"
         u"long rewrite() { Quillon4.ImageComposition c = loaded(\"" + Wide(made) + u"\");\n"
         u"  Quillon4.ImageComposition.Layer l = named(\"added\"); int32 p[2]; p[0] = 6; p[1] = 1; l.setLayerPosition(p);\n"
         u"  c.appendLayer(l, null); File f = new File(\"" + again + u"\", File.modeCreate);\n"
         u"  boolean ok = c.writePSDFile(f); f.close(); return ok ? c.getLayerCount() : -1; }\n"
         u"long reread() { File f = new File(\"" + again + u"\", File.modeRead); Quillon4.ImageComposition c = new Quillon4.ImageComposition();\n"
         u"  boolean ok = c.readPSDFile(f); f.close(); if (!ok) return -1; Quillon4.ImageComposition.Layer l = find(c, \"added\");\n"
         u"  int32* q = l.getLayerPosition(); return c.getLayerCount() * 1000 + q[0] * 10 + q[1]; }\n"
         u"long orphaned() { Quillon4.ImageComposition.Layer p = find(loaded(\"" + Wide(made) + u"\"), \"plate\");\n"
         u"  p.getLayerType(); return 0; }\n"
         u"long truncated() { return loaded(\"" + Wide(truncated) + u"\") == null ? 1 : 0; }\n");
  // The quotes are part of the text, because it is pasted into a script call as a string literal.
  const std::u16string madePath = u"\"" + Wide(made) + u"\"";
  // PATH and AGAIN are placeholders for the engine's document and the one the script wrote from
  // it. The same bounds are expected from both, which shows that reading, changing and writing
  // again loses neither pixels nor blend modes.
  const struct {
    const char16_t* call;
    int64_t value;
    std::vector<int32_t> size;
  } sizes[] = {
      // Columns 3 to 5 of row 7 at (10, 20).
      {u"marks(PATH, 128)", 1, {13, 27, 3, 1}},
      {u"marks(PATH, 255)", 0, {0, 0, 0, 0}},
      {u"plate(PATH)", 1, {2, 3, 5, 4}},
      {u"marks(AGAIN, 128)", 1, {13, 27, 3, 1}},
      {u"plate(AGAIN)", 1, {2, 3, 5, 4}},
  };
  // This creates the second document, so it must run before reread and before the AGAIN rows. The
  // three layers are the two from the engine and the one the script appended.
  EXPECT_EQ(Value(u"rewrite"), 3);
  // Three layers and the added layer's position (6, 1) give 3 * 1000 + 6 * 10 + 1 = 3061.
  EXPECT_EQ(Value(u"reread"), 3061);
  // Cut in the header, in the layer records and in the layers' pixels
  // (the merged picture after them is not needed).
  for (size_t cut : {size_t(20), size_t(100), size_t(300)}) {
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before the script opens it. Truncating removes what the previous cut left.
    // The document must be at least as long as the largest cut, 300 bytes, as write reads that
    // many from the buffer.
    std::ofstream(truncated, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(cut));
    EXPECT_EQ(Value(u"truncated"), 1) << cut;
  }

  // A layer handed out by a composition dies with it.
  EXPECT_EQ(Raised(u"orphaned"), kNull);
  for (const auto& s : sizes) {
    // A copy of the call, so the table's text stays as it was for the failure messages.
    std::u16string call = s.call;
    const std::u16string path = call.find(u"AGAIN") != std::u16string::npos ? u"\"" + again + u"\"" : madePath;
    // Swaps whichever placeholder the call holds, 4 characters for PATH and 5 for AGAIN, for the
    // quoted path: plate(AGAIN) becomes plate("...again.psd"). All the searches are done before
    // replace changes the string.
    call.replace(call.find(u"PATH") != std::u16string::npos ? call.find(u"PATH") : call.find(u"AGAIN"),
                 call.find(u"PATH") != std::u16string::npos ? 4 : 5, path);
    LFunctionObj* function = Statements(u"return " + call + u";");
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    EXPECT_EQ(int64_t(Result(function)), s.value) << LString(s.call).ToMultiByte();
    std::vector<int32_t> words(4);
    // Checked with an ASSERT because the copy on the next line reads 16 bytes whatever the
    // captured size is.
    ASSERT_EQ(Captured().size(), 16u);
    std::memcpy(words.data(), Captured().data(), 16);
    EXPECT_EQ(words, s.size) << LString(s.call).ToMultiByte();
  }
}

// A group read from a document goes with its members and its closing
// record, the links inside kept; it comes back whole into another
// composition, and while it is out its members live exactly as long as
// it does. Every script object dropped leaves the heaps as they were.
// A member given the closing kind is still a member: taken for the
// group's end, it left the members after it listed, pointing at the group
// the script then dropped.
TEST_F(ImageScript, AMemberOfTheClosingKindGoesWithItsGroup) {
  // The list is top, g, a, b, c at indexes 0 to 4, so 2, 3 and 4 mark the first, middle and last
  // member. The expected 1130 is 1000 for the removal, 1 * 100 for top still listed, 3 * 10 for
  // the members kept by the group and 0 after clearing. The loop runs from the end so a removal
  // does not shift the indexes still to come, and it starts after g is dropped so that a member
  // left behind would be met without its group.
  Script(std::u16string(kHelpers) +
         u"long removal(int marked) { Quillon4.ImageComposition c = new Quillon4.ImageComposition();\n"
         u"  Quillon4.ImageComposition.Layer g = group(\"g\"); c.appendLayer(named(\"top\"), null); c.appendLayer(g, null);\n"
         u"  c.appendLayer(named(\"a\"), g); c.appendLayer(named(\"b\"), g); c.appendLayer(named(\"c\"), g);\n"
         u"  c.getLayerAt(marked).setLayerType(3); boolean removed = c.removeLayer(g); long left = c.getLayerCount();\n"
         u"  long kept = g.getSubLayerCount(); g = null;\n"
         u"  for (int k = int(c.getLayerCount()); k-- > 0;) { Quillon4.ImageComposition.Layer l = c.getLayerAt(k); c.removeLayer(l); }\n"
         u"  return (removed ? 1000 : 0) + left * 100 + kept * 10 + c.getLayerCount(); }\n"
         u"long first() { return removal(2); }\nlong middle() { return removal(3); }\nlong last() { return removal(4); }\n");
  for (const char16_t* name : {u"first", u"middle", u"last"})
    EXPECT_EQ(Value(name), 1130) << LString(name).ToMultiByte();
}

TEST_F(ImageScript, ARemovedGroupTakesItsClosingRecordAndNothingDangles) {
  const TempDir dir;
  const std::string path = dir.Path() + "/group.psd";
  {
    // The document is made by the engine and not by a script, because saving and loading is what
    // brings in the group's closing record that this test is about.
    MGLImageComposition composition;
    composition.SetCanvas(8, 8, 4);
    Layer* group = composition.AppendGroupLayer(u"G", nullptr);
    composition.AppendLayer(PixelLayer(u"member", 0, 0, 2, 2, [](int32_t, int32_t) { return true; }), group);
    ASSERT_EQ(composition.SavePSDFile(Wide(path).c_str()), 0);
  }
  // Both functions start with this text, so each loads the document for itself. g comes from the
  // tree and m from g, and both are handed-out layers that the composition c still owns at this
  // point.
  const std::u16string load =
      u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); if (!c.loadPSDFile(\"" + Wide(path) +
      u"\")) return -1;\n  Quillon4.ImageComposition.Layer g = c.getTreeLayerAt(0); Quillon4.ImageComposition.Layer m = g.getSubLayerAt(0);\n";
  // In removal c is dropped before the group goes into d, so the group has to live through its
  // script object alone in between. The name of m is read last, which works only if the member
  // moved along with its group. memberDiesWithTheGroup drops g as well and then uses m.
  Script(u"long removal() {\n" + load +
         u"  long before = c.getLayerCount(); boolean removed = c.removeLayer(g); long after = c.getLayerCount(); c = null;\n"
         u"  Quillon4.ImageComposition d = new Quillon4.ImageComposition(); d.appendLayer(g, null);\n"
         u"  return before * 10000 + (removed ? 1000 : 0) + after * 100 + d.getLayerCount() * 10 + g.getSubLayerCount() +\n"
         u"    m.getLayerName().length() * 100000 + (d.getLayerAt(2).getLayerType() == 3 ? 1000000 : 0); }\n"
         u"long memberDiesWithTheGroup() {\n" + load +
         u"  c.removeLayer(g); c = null; g = null; m.getLayerName(); return 0; }\n");
  // From the left: the entry at index 2 of d is the closing record (kind 3), "member" has 6
  // letters, 3 entries were listed before (group, member, closing record), the removal succeeded,
  // none were left, 3 arrived in d, and the group has 1 sub-layer.
  EXPECT_EQ(Value(u"removal"), 1000000 + 600000 + 30000 + 1000 + 0 + 30 + 1);
  EXPECT_EQ(Raised(u"memberDiesWithTheGroup"), kNull);
}


// An engine object of another class handed out as a composition.
MirelGL::MGLImage*& NotAComposition() {
  // Kept in a static because a native is a plain function that captures nothing; the reference
  // returned lets the test set the pointer and the native read it. The test that sets it also
  // deletes the image.
  static MirelGL::MGLImage* image = nullptr;
  return image;
}
void NotACompositionNative(LContext& context) {
  // The class path names a composition while the object is an image, so the script's type check
  // passes and only the check of the engine object behind it can refuse the call.
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.ImageComposition", NotAComposition());
}

using CompositionScript = StructureScript;

// Every composition call, through a generated opening or a body that reads
// its own arguments, waits for the composition's call gate (one call at a
// time on one composition, as the Kavren natives run them): while the test
// holds the gate, a call from another script thread is seen waiting there,
// and it ends once the gate is let go.
TEST_F(CompositionScript, CompositionCallsTakeTheCompositionsCallGate) {
  // The cases share one composition and run in this order: "append" brings the count to 2, and
  // "remove" needs that second layer at index 1 to bring it back to 1. For "canvas" the size 8 by
  // 4 reads as 8 * 10 + 4 = 84.
  const Case cases[] = {
      {u"count", u"return c.getLayerCount();", 1},
      {u"at", u"return c.getLayerAt(0) != null ? 1 : 0;", 1},
      {u"canvas", u"int s[2]; s[0] = 8; s[1] = 4; c.setCanvasInfo(s, 3, 3); int32* z = c.getCanvasSize();\n"
                  u"  return z[0] * 10 + z[1];", 84},
      {u"append", u"c.appendLayer(named(\"b\"), null); return c.getLayerCount();", 2},
      {u"remove", u"return c.removeLayer(c.getLayerAt(1)) ? c.getLayerCount() : -2;", 1},
  };
  // The composition is a script global so that each call works on the same object, and keep hands
  // that object to the test, which needs its engine address. end lets go of both references.
  Script(Functions(cases, std::size(cases)) +
         u"Quillon4.ImageComposition c;\n"
         u"long make() { c = new Quillon4.ImageComposition(); c.appendLayer(named(\"a\"), null); keep(c); return 0; }\n"
         u"long end() { c = null; keep(null); return 0; }\n");
  ASSERT_EQ(Value(u"make"), 0);
  auto* composition = KeptEngine<MGLImageComposition>();
  ASSERT_NE(composition, nullptr);
  // The conversion to ZSLObject comes before the one to void pointer, since an untyped address can
  // no longer be adjusted to a base class. The gate is found by address alone, so another base's
  // address could name a different gate.
  const void* key = static_cast<const ZSLObject*>(composition);
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    int64_t value = 0;
    EXPECT_TRUE(WaitsAtTheGate(key, c.name, value));
    EXPECT_EQ(value, c.value);
    // Nobody may still hold the gate or wait for it, otherwise the next case would start with a
    // count that is not its own.
    EXPECT_EQ(Vantor::Binding::CallGate::CallsOn(key), 0);
  }
  Value(u"end");
}

// noteKey(layer): records the call-gate key of a layer's engine object.
const void*& NotedLayerKey() {
  // Outlives the test that fills it, so that test sets it back to null at its end.
  static const void* key = nullptr;
  return key;
}
void NoteLayerKeyNative(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = Vantor::Binding::ResolveArg<Layer>(arguments);
  // An argument that does not resolve to a layer gives null, which the test's ASSERT then catches.
  // The key is only an address and keeps nothing alive.
  NotedLayerKey() = layer ? Vantor::Binding::CallGate::KeyOf(layer.object) : nullptr;
}

// A layer's calls take the gate of the composition that lists it, which
// changes and frees its layers: a layer handed out by the composition (its
// list, a group's sub-layer), a copy made from one, and a script-made
// layer taken in wait while the test holds the composition's gate. A group
// taken out, and a member of it handed out before, take the group's own
// gate from then on.
TEST_F(CompositionScript, LayerCallsTakeTheirKeepersCallGate) {
  const struct {
    const char16_t* name;
    const char16_t* body;
    int64_t value;
    const char16_t* keeper;  // c, or the layer whose own gate it is
  } cases[] = {
      {u"listed", u"a.setLayerName(\"zz\"); return a.getLayerName().length();", 2, u"c"},
      {u"aGroup", u"return g.getSubLayerCount();", 1, u"c"},
      {u"sub", u"return m.isLayerVisible() ? 1 : 0;", 1, u"c"},
      {u"copy", u"Quillon4.ImageComposition.Layer k = new Quillon4.ImageComposition.Layer(a);\n"
                u"  return k.getLayerName().length();", 2, u"c"},
      {u"takenIn", u"return f.getLayerType();", 0, u"c"},
      {u"takenOut", u"return h.getSubLayerCount();", 1, u"h"},
      {u"memberTakenOut", u"hm.setLayerTransparency(7); return hm.getLayerTransparency();", 7, u"h"},
  };
  std::u16string source = kHelpers;
  // Adds a second function to each case, such as keytakenOut for "takenOut", that passes the
  // keeper to noteKey. The ones for c are compiled too but never called, which is why noteKey is
  // declared with a plain Object parameter.
  for (const auto& c : cases)
    source += std::u16string(u"long ") + c.name + u"() {\n  " + c.body + u" }\n" + u"long key" + c.name +
              u"() { noteKey(" + c.keeper + u"); return 0; }\n";
  m_vm->AddNativeFunction(u"noteKey", NoteLayerKeyNative);
  // Before the removal the list is a, g, m, h, hm, which puts h at index 3. Taking h out takes hm
  // along and leaves three, and appending f makes the four that make returns. h and hm are fetched
  // while still listed, so they show that layers handed out earlier change their gate.
  Script(u"native void noteKey(Object l);\n" + source +
         u"Quillon4.ImageComposition c; Quillon4.ImageComposition.Layer a; Quillon4.ImageComposition.Layer g;\n"
         u"Quillon4.ImageComposition.Layer m; Quillon4.ImageComposition.Layer f; Quillon4.ImageComposition.Layer h;\n"
         u"Quillon4.ImageComposition.Layer hm;\n"
         u"long make() { c = new Quillon4.ImageComposition(); c.appendLayer(named(\"a\"), null);\n"
         u"  Quillon4.ImageComposition.Layer made = group(\"g\"); c.appendLayer(made, null); c.appendLayer(named(\"m\"), made);\n"
         u"  made = group(\"h\"); c.appendLayer(made, null); c.appendLayer(named(\"hm\"), made);\n"
         u"  a = c.getLayerAt(0); g = c.getLayerAt(1); m = g.getSubLayerAt(0);\n"
         u"  h = c.getLayerAt(3); hm = h.getSubLayerAt(0); if (!c.removeLayer(h)) return -1;\n"
         u"  f = named(\"f\"); c.appendLayer(f, null); keep(c); return c.getLayerCount(); }\n"
         u"long end() { c = null; a = null; g = null; m = null; f = null; h = null; hm = null; keep(null); return 0; }\n");

  // The cases also rely on their order: "listed" renames a to "zz", and "copy" expects that
  // two-letter name.
  ASSERT_EQ(Value(u"make"), 4);
  auto* composition = KeptEngine<MGLImageComposition>();
  ASSERT_NE(composition, nullptr);
  const void* compositionKey = static_cast<const ZSLObject*>(composition);
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    const void* key = compositionKey;
    // Compares the text and not the pointers, since equal literals need not share one address.
    if (std::u16string(c.keeper) != u"c") {
      // The script hands h to noteKey, so the key comes from the engine's own lookup and not from
      // an address the test would have to work out.
      ASSERT_EQ(Value((std::u16string(u"key") + c.name).c_str()), 0);
      key = NotedLayerKey();
      ASSERT_NE(key, nullptr);
    }
    // No case expects -2, so a call that never stored its result cannot pass, not even "takenIn",
    // which expects 0.
    int64_t value = -2;
    EXPECT_TRUE(WaitsAtTheGate(key, c.name, value));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(Vantor::Binding::CallGate::CallsOn(key), 0);
  }
  EXPECT_EQ(Value(u"end"), 0);
  // The layer behind the key has been released by end, and a later object could get the same
  // address.
  NotedLayerKey() = nullptr;
}

// A handed-out layer its composition frees while a call on it waits at
// the composition's gate (the test, holding the gate, deletes it): once
// let through, the call raises and never reaches the freed layer.
TEST_F(CompositionScript, ALayerFreedWhileItsCallWaitsAtTheCompositionsGateRaises) {
  // rename returns 1 only if the call goes through, so a raise is the only way to the expected
  // text. keep(c) holds the composition, which the test needs for deleting the layer from outside
  // the script.
  Script(std::u16string(kHelpers) +
         u"Quillon4.ImageComposition c; Quillon4.ImageComposition.Layer a;\n"
         u"long make() { c = new Quillon4.ImageComposition(); c.appendLayer(named(\"a\"), null); a = c.getLayerAt(0);\n"
         u"  keep(c); return 0; }\n"
         u"long rename() { a.setLayerName(\"b\"); return 1; }\n"
         u"long end() { c = null; a = null; keep(null); return 0; }\n");
  ASSERT_EQ(Value(u"make"), 0);
  auto* composition = KeptEngine<MGLImageComposition>();
  ASSERT_NE(composition, nullptr);
  const void* key = static_cast<const ZSLObject*>(composition);
  LFunctionObj* life = Global(u"rename");
  ASSERT_NE(life, nullptr);
  // The layer is freed by the engine directly, without a script call, so the script object a still
  // stands for it. The call has therefore passed its first steps when the layer goes, and has to
  // look again after it gets the gate.
  EXPECT_EQ(RaisedWhileTheGateIsHeld(key, life, "the layer's call to wait at the composition's gate",
                                     [&] { EXPECT_EQ(composition->DeleteLayer(composition->GetLayerAt(0)), 0); }),
            kNull);
  // A call that ends by raising has to leave the gate as well.
  EXPECT_EQ(Vantor::Binding::CallGate::CallsOn(key), 0);
  EXPECT_EQ(Value(u"end"), 0);
}

// A layer copied from a listed layer whose wait for the composition's gate
// would close a ring of waiting threads (the gate's holder waits for a
// gate this thread's outer call holds): the copy raises instead of
// reading the source without the gate, and the other thread goes on once
// the outer call ends.
TEST_F(CompositionScript, ACopyWhoseWaitForTheKeepersGateWouldCloseARingRaises) {
  Script(std::u16string(kHelpers) +
         u"Quillon4.ImageComposition c; Quillon4.ImageComposition.Layer a;\n"
         u"long make() { c = new Quillon4.ImageComposition(); c.appendLayer(named(\"ab\"), null); a = c.getLayerAt(0);\n"
         u"  keep(c); return 0; }\n"
         u"long copy() { Quillon4.ImageComposition.Layer k = new Quillon4.ImageComposition.Layer(a);\n"
         u"  return k.getLayerName().length(); }\n"
         u"long end() { c = null; a = null; keep(null); return 0; }\n");
  ASSERT_EQ(Value(u"make"), 0);
  auto* composition = KeptEngine<MGLImageComposition>();
  ASSERT_NE(composition, nullptr);
  const void* key = static_cast<const ZSLObject*>(composition);
  // Only the address matters: any address can serve as a gate key, and a static variable's cannot
  // clash with that of an engine object.
  static const int outer = 0;
  // This thread plays the outer call. The gate is held through a pointer so that it can be let go
  // in the middle of the test, before the other thread is joined.
  auto held = std::make_unique<Vantor::Binding::CallGate>(&outer);
  std::atomic<bool> through{false};
  std::thread other([&] {
    // The order makes the ring: this thread already holds the outer gate, the other takes the
    // composition's gate and then waits for the outer one. The copy would add the last link by
    // waiting for the composition's gate.
    Vantor::Binding::CallGate onComposition(key);
    Vantor::Binding::CallGate onOuter(&outer);
    through = !onOuter.Refused();
  });
  // The count takes in the holder and the waiter, so 2 means that the other thread already has the
  // composition's gate and stands at the outer one. Without this wait the copy could run before
  // the ring's other half exists, and succeed.
  ASSERT_TRUE(test_support::Eventually("the other thread to wait for the outer gate",
                                       [&] { return Vantor::Binding::CallGate::CallsOn(&outer) == 2; }));
  EXPECT_EQ(Raised(u"copy"), "Exception: the object is held by a call that waits for this thread's call");
  // Must come before the join, as the other thread cannot end while this gate is held.
  held.reset();
  other.join();
  EXPECT_TRUE(through.load());
  EXPECT_EQ(Vantor::Binding::CallGate::CallsOn(key), 0);
  // The same copy now succeeds and reads the two letters of "ab", so the refusal left neither the
  // gate nor the layer unusable.
  EXPECT_EQ(Value(u"copy"), 2);
  EXPECT_EQ(Value(u"end"), 0);
}

// The layer-owner table holds live layers only: rounds that hand layers
// out, move them in and out and drop the composition (or the layers taken
// out) leave it, and the engine heap, as they were, 10,000 rounds as one.
TEST_F(CompositionScript, TheLayerOwnerTableForgetsLayersThatDied) {
  // Each body adds exactly 1 to n per round, since the layer kinds it adds are 0 and the 1 comes
  // from a constant or a successful removal. The result must therefore equal the number of rounds,
  // which proves that no round failed quietly.
  const Case cases[] = {
      {u"handedOut", u"Quillon4.ImageComposition c = new Quillon4.ImageComposition(); c.appendLayer(named(\"a\"), null);\n"
                     u"  Quillon4.ImageComposition.Layer made = group(\"g\"); c.appendLayer(made, null);\n"
                     u"  c.appendLayer(named(\"m\"), made); Quillon4.ImageComposition.Layer g = c.getLayerAt(1);\n"
                     u"  n += g.getSubLayerAt(0).getLayerType() + c.getLayerAt(0).getLayerType() + 1;", 0},
      {u"takenOut", u"Quillon4.ImageComposition c = new Quillon4.ImageComposition();\n"
                    u"  Quillon4.ImageComposition.Layer made = group(\"g\"); c.appendLayer(made, null);\n"
                    u"  c.appendLayer(named(\"m\"), made); Quillon4.ImageComposition.Layer g = c.getLayerAt(0);\n"
                    u"  Quillon4.ImageComposition.Layer m = g.getSubLayerAt(0); if (c.removeLayer(g)) n++; c = null;\n"
                    u"  n += m.getLayerType();", 0},
      {u"movedBetween", u"Quillon4.ImageComposition c = new Quillon4.ImageComposition();\n"
                        u"  Quillon4.ImageComposition d = new Quillon4.ImageComposition(); c.appendLayer(named(\"a\"), null);\n"
                        u"  Quillon4.ImageComposition.Layer a = c.getLayerAt(0); if (c.removeLayer(a)) n++;\n"
                        u"  d.appendLayer(a, null); n += d.getLayerAt(0).getLayerType(); c = null;", 0},
  };
  std::u16string source = kHelpers;
  // The body goes inside a loop here, so its variables are made anew each round and the objects of
  // the round before are dropped.
  for (const Case& c : cases)
    source += std::u16string(u"long ") + c.name + u"(long rounds) { long n = 0; for (long i = 0; i < rounds; i++) {\n  " +
              c.body + u" }\n  return n; }\n";
  Script(source);
  // Passes the count as a 64-bit script argument, which Value as used elsewhere does not do, and
  // reads the result from the raw slot.
  const auto rounds = [&](const char16_t* name, int64_t count) {
    const LValue argument(typeInt64, uint64_t(count));
    const auto run = Run(Global(name), &argument, 1);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    return int64_t(run.value.m_slot);
  };
  // A baseline and not zero, as only the change matters: layers alive elsewhere in the process may
  // have entries of their own.
  const size_t entries = Vantor::Binding::LayerOwners::OwnerCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    ASSERT_EQ(rounds(c.name, 2), 2);  // the engine's first-use blocks
    EXPECT_EQ(Vantor::Binding::LayerOwners::OwnerCount(), entries);
    // Read after the two warm-up rounds, so that blocks the engine allocates once and keeps are
    // already counted. A single block lost per round would then show as 10,000 extra.
    const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    EXPECT_EQ(rounds(c.name, 10000), 10000);
    EXPECT_EQ(Vantor::Binding::LayerOwners::OwnerCount(), entries);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
  }
}

// A parent group listed in another composition is none for this one: the
// layer goes where it would go without a parent (appended at the end, or
// at the index given), and the other composition's group, read and
// changed only under its own composition's gate, is left as it was.
TEST_F(CompositionScript, AParentFromAnotherCompositionStandsForNone) {
  // With three layers in c, the append puts "xyz" at index 3 and the insert at index 1. The other
  // two digits are g's one sub-layer and d's two layers, both unchanged, giving 300 + 10 + 2 and
  // 100 + 10 + 2.
  const Case cases[] = {
      {u"appended", u"c.appendLayer(named(\"xyz\"), g); return placed() * 100 + g.getSubLayerCount() * 10 + d.getLayerCount();", 312},
      {u"inserted", u"c.insertLayerAt(1, named(\"xyz\"), g); return placed() * 100 + g.getSubLayerCount() * 10 + d.getLayerCount();", 112},
  };
  // placed finds the new layer by its name length of 3, which none of the others has, and returns
  // -1 if it was not added at all.
  Script(Functions(cases, std::size(cases)) +
         u"Quillon4.ImageComposition c; Quillon4.ImageComposition d; Quillon4.ImageComposition.Layer g;\n"
         u"long make() { c = new Quillon4.ImageComposition(); c.appendLayer(named(\"a\"), null);\n"
         u"  c.appendLayer(named(\"b\"), null); c.appendLayer(named(\"c\"), null);\n"
         u"  d = new Quillon4.ImageComposition(); Quillon4.ImageComposition.Layer made = group(\"g\");\n"
         u"  d.appendLayer(made, null); d.appendLayer(named(\"m\"), made); g = d.getLayerAt(0); return 0; }\n"
         u"long placed() { for (int i = 0; i < c.getLayerCount(); i++) if (c.getLayerAt(i).getLayerName().length() == 3) return i;\n"
         u"  return -1; }\n"
         u"long end() { c = null; d = null; g = null; return 0; }\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    // Run for each case, because the case before has added a layer to c and the expected indexes
    // count from three.
    ASSERT_EQ(Value(u"make"), 0);
    EXPECT_EQ(Value(c.name), c.value);
    EXPECT_EQ(Value(u"end"), 0);
  }
}

// A receiver that is null or of another class, a short Pointer and a
// layer argument that is no layer raise, and reach no composition; a
// parent that is no layer stands for none.
TEST_F(CompositionScript, WrongReceiversAndArgumentsRaise) {
  NotAComposition() = new MirelGL::MGLImage;
  m_vm->AddNativeFunction(u"notAComposition", NotACompositionNative);
  // The values are not used: each body has to raise before its return. "otherHand" passes a valid
  // layer, so only the receiver can be the reason, and "shortBounds" gives three ints where four
  // are written.
  const Case cases[] = {
      {u"other", u"notAComposition().getLayerCount(); return 0;", 0},
      {u"otherHand", u"notAComposition().appendLayer(named(\"a\"), null); return 0;", 0},
      {u"none", u"Quillon4.ImageComposition n = null; n.getCanvasSize(); return 0;", 0},
      {u"shortSize", u"int s[1]; new Quillon4.ImageComposition().setCanvasInfo(s, 3, 3); return 0;", 0},
      {u"nullLayer", u"new Quillon4.ImageComposition().appendLayer(null, null); return 0;", 0},
      {u"imageLayer", u"Object o = new Quillon4.Image(); new Quillon4.ImageComposition().removeLayer(\n"
                      u"  (Quillon4.ImageComposition.Layer)o); return 0;", 0},
      {u"shortBounds", u"int b[3]; named(\"a\").layerSizeOf(b, 0); return 0;", 0},
      {u"otherLayer", u"Object o = notAComposition(); ((Quillon4.ImageComposition.Layer)o).getLayerName(); return 0;", 0},
  };
  // strangeParent is kept apart because it must not raise. With the image standing for no parent,
  // the local index 0 is also the global one, just as index 5 stayed 5 with a null parent in the
  // test of moved layers.
  Script(Functions(cases, std::size(cases)) + u"native Quillon4.ImageComposition notAComposition();\n"
         u"long strangeParent() { Quillon4.ImageComposition c = new Quillon4.ImageComposition();\n"
         u"  c.appendLayer(named(\"a\"), null); Object o = new Quillon4.Image();\n"
         u"  return c.localIndexToGlobal((Quillon4.ImageComposition.Layer)o, 0); }\n");
  for (const Case& c : cases) EXPECT_EQ(Raised(c.name), kNull) << LString(c.name).ToMultiByte();
  EXPECT_EQ(Value(u"strangeParent"), 0);
  // The image belongs to the test and not to the script objects made over it, so it is deleted
  // here, after the last script call that could reach it.
  delete NotAComposition();
  NotAComposition() = nullptr;
}

}  // namespace
}  // namespace VantorCompilerTest
