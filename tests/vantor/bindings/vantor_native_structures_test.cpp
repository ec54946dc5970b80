// The structure converters on instances of the declared structure classes:
// lettering corners, decoration counts, paint parameters, input events,
// the hit words, the scene context head, XML trees and the class lookups.
#include <algorithm>
#include <array>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "system/s_xml_document.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_native_structures.h"

namespace VantorCompilerTest {
namespace vantor_native_structures_test {

using namespace Vantor::Structure;
using MirelGL::MGLLetteringContext;
using Decoration = MirelGL::MGLLetterer::Decoration;

// Path of the script class that the lettering and decoration tests instantiate; both then work
// directly on the bytes behind one of its pointer members.
constexpr char16_t kTextStyle[] = u"Quillon4.TextSprite.TextStyle";

// The block stores x, y, width and height, the engine both corners inclusive, so right = x + w - 1
// and bottom = y + h - 1. With x = 10 and w = 0 the right edge is 9, one left of the left edge,
// and writing must turn that back into width 0. Each case therefore goes through the reader and
// then the writer.
TEST_F(StructureScript, LetteringRectanglesBecomeInclusiveCornersAndComeBackUnchanged) {
  const struct {
    int32_t x, y, w, h;
    int32_t right, bottom;
  } cases[] = {
      {10, 20, 0, 5, 9, 24},
      {0, 0, 1, 1, 0, 0},
      {-5, 7, 100, 3, 94, 9},
      {3, 4, 0, 0, 2, 3},
      // Corners past the 32-bit range wrap as the engine's words do.
      {0x7FFFFFFF, 0, 2, 1, int32_t(0x80000000u), 0},
  };
  Script(u"");
  LObject* style = Instance(kTextStyle);
  ASSERT_NE(style, nullptr);
  uint8_t* block = style->GetPointerAs(u"lettering", kLetteringBytes);
  ASSERT_NE(block, nullptr);
  for (const auto& c : cases) {
    // Each of the 17 words gets a value of its own, so a field read from the wrong word shows
    // which one it took: 0x106 can only come from word 6. Words 2 to 5 are then replaced by the
    // rectangle of the case.
    for (size_t i = 0; i < 17; i++) PutWordAt(block, i, uint32_t(0x100 + i));
    PutWordAt(block, 2, uint32_t(c.x));
    PutWordAt(block, 3, uint32_t(c.y));
    PutWordAt(block, 4, uint32_t(c.w));
    PutWordAt(block, 5, uint32_t(c.h));
    std::array<uint8_t, kLetteringBytes> before;
    std::memcpy(before.data(), block, before.size());
    MGLLetteringContext context;
    Vantor::ReadLettering(block, context);
    EXPECT_EQ(context.rectWritable.left, c.x);
    EXPECT_EQ(context.rectWritable.top, c.y);
    EXPECT_EQ(context.rectWritable.right, c.right) << c.x << " " << c.w;
    EXPECT_EQ(context.rectWritable.bottom, c.bottom);
    EXPECT_EQ(context.ptCursor.x, 0x100);
    EXPECT_EQ(context.typeAlignment, 0x106);
    // Words 6 and 7 go to typeAlignment and pitchChar, so the block has no word between them for
    // flagVertical, and the reader leaves it 0.
    EXPECT_EQ(context.flagVertical, 0);
    EXPECT_EQ(context.pitchChar, 0x107);
    EXPECT_EQ(context.maxProhibition, 0x110);
    // The block is overwritten before writing back; otherwise a word that WriteLettering skips
    // would still hold its old value and the comparison would pass.
    std::memset(block, 0xEE, kLetteringBytes);
    Vantor::WriteLettering(block, context);
    EXPECT_EQ(std::memcmp(block, before.data(), before.size()), 0) << c.x << " " << c.w;
  }
}

TEST_F(StructureScript, DecorationCountsAboveSixteenReadSixteenColoursAndWriteTheEngineCount) {
  Script(u"");
  LObject* style = Instance(kTextStyle);
  ASSERT_NE(style, nullptr);
  uint8_t* block = style->GetPointerAs(u"decoration", kDecorationBytes);
  ASSERT_NE(block, nullptr);
  // The layout has 27 words: word 9 is the colour count, word 10 the gradation period and words 11
  // to 26 the sixteen colours. Numbered values tie each engine field to its word, such as
  // ptShadow.y to word 6.
  for (size_t i = 0; i < 27; i++) PutWordAt(block, i, uint32_t(0x200 + i));
  const struct {
    uint32_t count;
    uint32_t engineCount;
  } reads[] = {{20, 16}, {16, 16}, {3, 3}, {0, 0}, {0x80000000u, 16}};
  for (const auto& r : reads) {
    // Only the count word changes between rounds. 0x80000000 must give 16, so the count is limited
    // as an unsigned number; taken as signed it would be negative and slip under the limit.
    PutWordAt(block, 9, r.count);
    Decoration decoration;
    Vantor::LGradationHolder colours;
    Vantor::ReadDecoration(block, decoration, colours);
    EXPECT_EQ(decoration.nGradationCount, r.engineCount) << r.count;
    // The decoration does not own its colours: pGradation points into the holder, so the holder
    // must live as long as the decoration is used. A count of 0 gives a null pointer instead of a
    // pointer to an empty list.
    EXPECT_EQ(decoration.pGradation, r.engineCount ? colours.colours : nullptr);
    for (uint32_t i = 0; i < r.engineCount; i++) EXPECT_EQ(colours.colours[i], 0x20Bu + i);
    EXPECT_EQ(decoration.nFlags, 0x200u);
    EXPECT_EQ(decoration.ptShadow.y, 0x206);
    EXPECT_EQ(decoration.rgbaBorder2, 0x208u);
    EXPECT_EQ(decoration.nGradationPeriod, 0x20Au);
  }
  // Writing: twenty engine colours, sixteen written, the count says 20.
  uint32_t twenty[20];
  for (uint32_t i = 0; i < 20; i++) twenty[i] = 0xC0000000u + i;
  Decoration engine;
  engine.pGradation = twenty;
  engine.nGradationCount = 20;
  std::memset(block, 0, kDecorationBytes);
  Vantor::WriteDecoration(block, engine);
  // The test never sets the body colour, so this is the default of a new Decoration. The block was
  // zeroed just before, which shows that the word was really written.
  EXPECT_EQ(WordAt(block, 1), 0xFFFFFFFFu);
  // The count is limited on reading only. A block written with 20 here would read back as sixteen
  // colours.
  EXPECT_EQ(WordAt(block, 9), 20u);
  for (size_t i = 0; i < 16; i++) EXPECT_EQ(WordAt(block, 11 + i), 0xC0000000u + i);
  // Without colours the colour words stay as they were.
  engine.pGradation = nullptr;
  // The count in engine is still 20 here, so it is the null pointer alone that must keep the
  // writer from copying colours over this marker.
  PutWordAt(block, 11, 77);
  Vantor::WriteDecoration(block, engine);
  EXPECT_EQ(WordAt(block, 11), 77u);
}

TEST_F(StructureScript, PaintParametersReorderTheAffineAndPointAtTheVerticesOnlyWhenGiven) {
  Script(
      u"Quillon4.PaintContext.PaintParam withBlocks(Pointer a, Pointer v) {\n"
      u"  Quillon4.PaintContext.PaintParam p = new Quillon4.PaintContext.PaintParam();\n"
      u"  p.nFlags = 0x82000010; p.xPaint = -3; p.yPaint = 4; p.nTransparency = 64; p.zOrder = 0.5;\n"
      u"  p.rgbColorParam = 0xFF00FF00; p.countVertex = 3;\n"
      u"  p.pAffine = a; p.pVertices = v; return p; }\n"
      // Local arrays end with their function: read while they live.
      u"long given() { float a[6]; for (int i = 0; i < 6; i++) a[i] = i + 1; uint8 v[24];\n"
      u"  fill(withBlocks(a, v)); return 0; }\n"
      u"long shortVertices() { float a[6]; uint8 v[23]; fill(withBlocks(a, v)); return 0; }\n"
      u"long bare() { fill(new Quillon4.PaintContext.PaintParam()); return 0; }\n");
  struct Read {
    MirelGL::MGLPaintParam param;
    MirelGL::MGLAffine affine;
    bool ownAffine = false;
  } read;
  // The script's fill() runs this callback while the local arrays of the calling function still
  // exist, so the conversion has to happen here and not after Value() returns.
  Filler() = [&read](LObject& structure) {
    // Starting from a fresh Read keeps the results of an earlier script call from passing for new
    // ones. The last check, a11 equal to 1, relies on it, because it expects the value of a newly
    // made affine.
    read = Read();
    Vantor::ReadPaintParam(structure, read.param, read.affine);
    // With an affine block given, param.pAffine must point at the caller's own affine, not at the
    // script's bytes, since the six values are reordered on the way.
    read.ownAffine = read.param.pAffine == &read.affine;
  };
  Value(u"given");
  EXPECT_EQ(read.param.nFlags, 0x82000010u);
  EXPECT_EQ(read.param.ptPaint.x, -3);
  EXPECT_EQ(read.param.ptPaint.y, 4);
  EXPECT_EQ(read.param.nTransparency, 64);
  EXPECT_EQ(read.param.zOrder, 0.5f);
  EXPECT_EQ(read.param.rgbColorParam, 0xFF00FF00u);
  EXPECT_EQ(read.param.countVertex, 3);
  EXPECT_TRUE(read.ownAffine);
  const MirelGL::MGLAffine& affine = read.affine;
  // The script array holds the matrix row by row: a11, a12, a13, a21, a22 and a23 receive 1 to 6.
  // Picked out column by column, as here, the same values come in the order 1, 4, 2, 5, 3, 6.
  const float columns[6] = {affine.a11, affine.a21, affine.a12, affine.a22, affine.a13, affine.a23};
  const float expected[6] = {1, 4, 2, 5, 3, 6};
  for (int i = 0; i < 6; i++) EXPECT_EQ(columns[i], expected[i]) << i;
  // The pointer is compared with null but not followed, because the script array it referred to
  // ended with its function.
  EXPECT_NE(read.param.pVertices, nullptr);

  // Three vertices need 24 bytes.
  Value(u"shortVertices");
  // The two blocks are judged separately: a vertex block of 23 bytes is dropped while the affine
  // of the same structure is still taken.
  EXPECT_TRUE(read.ownAffine);
  EXPECT_EQ(read.param.pVertices, nullptr);

  // Without the blocks both pointers stay null; the holder is not touched.
  Value(u"bare");
  EXPECT_EQ(read.param.pAffine, nullptr);
  EXPECT_EQ(read.param.pVertices, nullptr);
  EXPECT_EQ(read.affine.a11, 1.0f);
}

// The two script classes are declared by the test itself and share nothing but member names, so
// the reader has to find the members by name and cope with one that does not exist.
TEST_F(StructureScript, InputEventsReadTheirFourMembersAndAnEmptyCommandWhenItIsMissing) {
  Script(
      u"class Full { public int type; public long device; public long key; public String command; }\n"
      u"class NoCommand { public int type; public long device; public long key; }\n"
      u"long full() { Full e = new Full(); e.type = 2; e.device = 0x100000001; e.key = -5; e.command = \"jump\";\n"
      u"  keep(e); return 0; }\n"
      u"long noCommand() { NoCommand e = new NoCommand(); e.type = 1; keep(e); return 0; }\n");
  Value(u"full");
  MirelGL::MGLVirtualInput::InputEvent event;
  Vantor::ReadInputEvent(*Kept(), event);
  EXPECT_EQ(event.typeDevice, 2);
  // The value needs more than 32 bits; a reader that cut it to 32 would return 1.
  EXPECT_EQ(event.numDevice, 0x100000001);
  EXPECT_EQ(event.codeKey, -5);
  EXPECT_TRUE(event.strCommand == u"jump");
  Value(u"noCommand");
  // The event starts with a command already set, so an empty string afterwards proves that the
  // reader clears it when the member is missing, and does not merely leave it alone.
  MirelGL::MGLVirtualInput::InputEvent bare(0, u"stale");
  Vantor::ReadInputEvent(*Kept(), bare);
  EXPECT_EQ(bare.typeDevice, 1);
  EXPECT_TRUE(bare.strCommand.IsEmpty());
}

TEST_F(StructureScript, HitRecordsBecomeTheirWordLayout) {
  Script(u"");
  LObject* result = Instance(u"Quillon4.Collider.Result");
  ASSERT_NE(result, nullptr);
  uint8_t* block = result->GetPointerAs(u"htinf", kHitInfoBytes);
  ASSERT_NE(block, nullptr);
  // The fill marks words that the writer leaves alone; word 25 is expected to keep it.
  std::memset(block, 0xAB, kHitInfoBytes);
  MirelGL::S3DColliderHitInfo hit;
  hit.ptLocalHit = {1, 2, 3};
  hit.ptHit = {4, 5, 6};
  hit.vLocalNormal = {7, 8, 9};
  hit.vNormal = {10, 11, 12};
  // The matrix gets 20 to 31 row by row. The block takes the first three columns of each row, so
  // 23, 27 and 31 do not appear in the expected values and the object position follows 30
  // directly.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) hit.matObject.m[r][c] = float(20 + 4 * r + c);
  hit.vObjectPos = {40, 41, 42};
  hit.fpDistance = 2.5f;
  hit.nUserValue = -2;
  hit.nPrimitive = 7;
  hit.iPrimitive = -9;
  std::vector<float> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20, 21, 22, 24, 25, 26, 28, 29, 30, 40, 41, 42, 2.5f};
  // Without a hit entry: no classes, no item.
  EXPECT_FALSE(Vantor::WriteHitInfo(m_vm, *result, hit));
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(FloatAt(block, i), expected[i]) << i;
  // These are words 25 to 35. After the untouched word 25, each of the three integers fills a pair
  // of words, low word first, with the high word 0 even for negative values: -2 becomes
  // 0xFFFFFFFE, 0. The last four words are the classes, zero without a hit entry.
  const uint32_t tail[] = {0xABABABABu, 0xFFFFFFFEu, 0, 7, 0, 0xFFFFFFF7u, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < std::size(tail); i++) EXPECT_EQ(WordAt(block, 25 + i), tail[i]) << 25 + i;
  LPtr<LObject> item(result->GetElementAs(u"item"));
  EXPECT_FALSE(item);

  // A hit entry's class word splits at bit 22; an owner that is no
  // composer parameter makes no item.
  MirelGL::S3DCollision::MeshCollision entry{};
  entry.maskClasses = 0x12345 | (uint64_t{0xABCDEF01} << 22);
  MirelGL::MGLVirtualInput owner;
  entry.pOwner = &owner;
  hit.pHitEntry = &entry;
  EXPECT_FALSE(Vantor::WriteHitInfo(m_vm, *result, hit));
  // The low 22 bits of maskClasses go to words 32 and 33 and the bits above them, shifted down, to
  // words 34 and 35. Both parts fit in 32 bits here, so the second word of each pair is 0.
  EXPECT_EQ(WordAt(block, 32), 0x12345u);
  EXPECT_EQ(WordAt(block, 33), 0u);
  EXPECT_EQ(WordAt(block, 34), 0xABCDEF01u);
  EXPECT_EQ(WordAt(block, 35), 0u);

  // A composer parameter as the owner: an item of its type name's class
  // over it.
  MirelGL::S3DSceneComposer::Parameter parameter;
  // hit still points at entry, so changing the owner is enough for the next call.
  entry.pOwner = &parameter;
  EXPECT_TRUE(Vantor::WriteHitInfo(m_vm, *result, hit));
  LPtr<LObject> made(result->GetElementAs(u"item"));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->m_class, m_vm->GetClassByPath(u"Quillon4.SceneParameter"));
  auto* holder = dynamic_cast<LNativeObj*>(made.Ptr());
  ASSERT_NE(holder, nullptr);
  // The item must refer to the very parameter of this test and not to a copy, which is why
  // addresses are compared.
  std::shared_ptr<LReference> reference = ReferenceOf(holder->GetNativeObject());
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->GetTarget(), &parameter);
  // The reference, the item and the fixture's instances are let go here, while parameter is still
  // alive; it is a local that ends with the test, and the item refers to it.
  reference.reset();
  made.Reset();
  ReleaseInstances();
}

TEST_F(StructureScript, EditStylesCarryTheirOwnMembersAfterTheTextStyle) {
  Script(u"");
  LObject* style = Instance(u"Quillon4.EditSprite.ExitStyle");
  ASSERT_NE(style, nullptr);
  MirelGL::MGLSpriteEdit::EditStyle engine;
  engine.text.boxAlign = 0x12;
  // With left = 1 and right = 0 the rectangle has width 0, and its height is 11 - 2 + 1 = 10. It
  // has to come back with right = 0, so an empty rectangle survives both directions.
  engine.text.context.rectWritable = MirelGL::MGLImageBounds(1, 2, 0, 11);
  engine.nEditFlags = 0x80000001u;
  engine.nCaretWidth = 3;
  engine.nCaretBlinkInterval = 500;
  engine.rgbaCaretColor = 0xFF112233u;
  engine.rgbaSelBackColor = 0x80445566u;
  const uint32_t colours[2] = {7, 8};
  engine.decoSel.pGradation = colours;
  engine.decoSel.nGradationCount = 2;
  engine.decoSel.rgbaBody = 0xFF00FF00u;
  Vantor::WriteEditStyle(*style, engine);
  const uint8_t* selection = style->GetPointerAs(u"decoSel", kDecorationBytes);
  ASSERT_NE(selection, nullptr);
  EXPECT_EQ(WordAt(selection, 1), 0xFF00FF00u);
  // Colours start at word 11, so word 12 is the second one.
  EXPECT_EQ(WordAt(selection, 12), 8u);

  MirelGL::MGLSpriteEdit::EditStyle back;
  // The colours read back live in these holders and back only points at them, so the holders must
  // stay alive while back is used.
  Vantor::LStyleHolders holders;
  Vantor::ReadEditStyle(*style, back, holders);
  EXPECT_EQ(back.text.boxAlign, 0x12u);
  EXPECT_EQ(back.text.context.rectWritable.right, 0);
  EXPECT_EQ(back.text.context.rectWritable.bottom, 11);
  EXPECT_EQ(back.nEditFlags, 0x80000001u);
  EXPECT_EQ(back.nCaretWidth, 3);
  EXPECT_EQ(back.nCaretBlinkInterval, 500);
  EXPECT_EQ(back.rgbaCaretColor, 0xFF112233u);
  EXPECT_EQ(back.rgbaSelBackColor, 0x80445566u);
  EXPECT_EQ(back.decoSel.nGradationCount, 2u);
  ASSERT_EQ(back.decoSel.pGradation, holders.selection.colours);
  EXPECT_EQ(back.decoSel.pGradation[1], 8u);
  // No font objects in a new structure: the defaults stay.
  EXPECT_EQ(back.fontIME.nSize, 16);
}

TEST_F(StructureScript, SceneContextsKeepTheirObjectsAndNullMembers) {
  Script(u"");
  LObject* structure = Instance(u"Quillon4.SceneManager.Context");
  ASSERT_NE(structure, nullptr);
  MirelGL::MGLSpriteText scene;
  MirelGL::MGLVirtualInput input;
  uint8_t record[kSceneContextBytes];
  std::memset(record, 0xCC, sizeof record);
  // The record holds untyped pointers in the order composer, window, scene, input. The scene is
  // cast to MGLSprite first because the address of a base part may differ from that of the whole
  // object, and the cast is lost once the pointer is stored as void.
  void* const pointers[4] = {nullptr, nullptr, static_cast<MirelGL::MGLSprite*>(&scene), &input};
  std::memcpy(record, pointers, sizeof pointers);
  Vantor::WriteSceneContext(m_vm, *structure, record);
  LPtr<LObject> composer(structure->GetElementAs(u"composer"));
  LPtr<LObject> window(structure->GetElementAs(u"window"));
  LPtr<LObject> sceneObject(structure->GetElementAs(u"scene"));
  LPtr<LObject> inputObject(structure->GetElementAs(u"input"));
  EXPECT_FALSE(composer);
  EXPECT_FALSE(window);
  ASSERT_TRUE(sceneObject);
  ASSERT_TRUE(inputObject);
  // The sprite under its own script class.
  EXPECT_EQ(sceneObject->m_class, m_vm->GetClassByPath(u"Quillon4.TextSprite"));
  EXPECT_EQ(inputObject->m_class, m_vm->GetClassByPath(u"Quillon4.VirtualInput"));

  uint8_t back[kSceneContextBytes];
  // A different fill from the one in record, so that zeroed bytes and untouched bytes can be told
  // apart below.
  std::memset(back, 0x5A, sizeof back);
  Vantor::ReadSceneContext(*structure, back);
  void* read[4];
  std::memcpy(read, back, sizeof read);
  EXPECT_EQ(read[0], nullptr);
  EXPECT_EQ(read[1], nullptr);
  EXPECT_EQ(read[2], pointers[2]);
  EXPECT_EQ(read[3], pointers[3]);
  // The four pointers take the first 32 bytes. The reader clears the rest of the head and leaves
  // everything behind the head as it was.
  for (size_t i = 32; i < kSceneContextHeadBytes; i++) EXPECT_EQ(back[i], 0) << i;
  for (size_t i = kSceneContextHeadBytes; i < kSceneContextBytes; i++) EXPECT_EQ(back[i], 0x5A) << i;
  // The script objects go before the engine objects they refer to.
  composer.Reset();
  window.Reset();
  sceneObject.Reset();
  inputObject.Reset();
  ReleaseInstances();
}

TEST_F(StructureScript, XMLTreesConvertWithKindsAttributesAndChildrenInOrder) {
  Script(u"");
  MSystem::SXMLDocument document;
  ASSERT_EQ(document.ParseText(u"<a x=\"1\" b=\"two\">t<c/><![CDATA[d]]><!--n--><e>f</e></a>", nullptr), 0);
  Vantor::LXMLNodePtr root = Vantor::ConvertXMLElement(document);
  ASSERT_TRUE(root);
  // The document node itself is converted too, so the parsed element a is the only child of the
  // result and not the result itself.
  ASSERT_EQ(root->GetElementCount(), 1u);
  Vantor::LXMLNodePtr a = root->GetElementAt(0);
  EXPECT_EQ(a->GetType(), Vantor::LXMLDocument::typeElement);
  EXPECT_EQ(a->GetTag(), u"a");
  EXPECT_EQ(a->GetAttrString(u"x", u""), u"1");
  EXPECT_EQ(a->GetAttrString(u"b", u""), u"two");
  const struct {
    int32_t type;
    const char16_t* tagOrText;
  } children[] = {
      {Vantor::LXMLDocument::typeText, u"t"},
      {Vantor::LXMLDocument::typeElement, u"c"},
      {Vantor::LXMLDocument::typeCDATA, u"d"},
      {Vantor::LXMLDocument::typeComment, u"n"},
      {Vantor::LXMLDocument::typeElement, u"e"},
  };
  ASSERT_EQ(a->GetElementCount(), std::size(children));
  for (uint32_t i = 0; i < std::size(children); i++) {
    Vantor::LXMLNodePtr child = a->GetElementAt(i);
    EXPECT_EQ(child->GetType(), children[i].type) << i;
    // Elements are identified by their tag and the other kinds by their text, so one table column
    // serves for both.
    const bool element = children[i].type == Vantor::LXMLDocument::typeElement;
    EXPECT_EQ(element ? child->GetTag() : child->GetText(), children[i].tagOrText) << i;
  }
  // The text inside e is a child node of its own, not a property of e.
  ASSERT_EQ(a->GetElementAt(4)->GetElementCount(), 1u);
  EXPECT_EQ(a->GetElementAt(4)->GetElementAt(0)->GetText(), u"f");
}

// Trees built in memory, deeper than any parse allows and wide: 10 000
// levels and 20 000 siblings convert (and are released) on a flat stack,
// names outside the BMP intact, siblings in order.
TEST_F(StructureScript, DeepAndWideXMLTreesConvertWithoutRecursion) {
  // The first character takes two UTF-16 units and the second one, so a conversion that treated
  // units as whole characters would damage the name.
  const std::u16string name = u"\U0001F3B4表";
  for (const bool wide : {false, true}) {
    const int32_t count = wide ? 20000 : 10000;
    MSystem::SXMLDocument root;
    root.SetTag(u"root");
    MSystem::SXMLDocument* at = &root;
    for (int32_t i = 0; i < count; i++) {
      auto* child = new MSystem::SXMLDocument;
      child->SetTag((name + LString(int64_t(i), 0, 10)).c_str());
      child->SetAttrString(name.c_str(), name.c_str());
      // The test never deletes the children it makes; they belong to the tree once added. In the
      // deep case the returned node becomes the parent of the next one, while in the wide case all
      // children go under root.
      MSystem::SXMLDocument* added = at->AddChild(child);
      if (!wide) at = added;
    }
    Vantor::LXMLNodePtr node = Vantor::ConvertXMLElement(root);
    ASSERT_TRUE(node);
    ASSERT_EQ(node->GetTag(), u"root");
    if (wide) {
      ASSERT_EQ(node->GetElementCount(), uint32_t(count));
      for (int32_t i : {0, 1, count - 1})
        EXPECT_EQ(node->GetElementAt(uint32_t(i))->GetTag(), name + LString(int64_t(i), 0, 10)) << i;
    } else {
      int32_t depth = 0;
      // The walk stops at the first node without exactly one child, which is the innermost one.
      // Each step goes down one level, so a chain of 10000 nodes under root gives a depth of
      // 10000, and a chain cut short gives less.
      for (Vantor::LXMLNodePtr walk = node; walk->GetElementCount() == 1; walk = walk->GetElementAt(0)) {
        EXPECT_EQ(walk->GetElementAt(0)->GetAttrString(name.c_str(), u""), name);
        depth++;
      }
      EXPECT_EQ(depth, count);
    }
  }
}

TEST_F(StructureScript, SpriteAndParameterClassesFollowTheirScriptNames) {
  Script(u"");
  MirelGL::MGLSpriteText text;
  EXPECT_EQ(Vantor::GetSpriteClass(m_vm, nullptr), m_vm->GetClassByPath(u"Quillon4.Sprite"));
  EXPECT_EQ(Vantor::GetSpriteClass(m_vm, &text), m_vm->GetClassByPath(u"Quillon4.TextSprite"));
  // Without this check the comparison above would also pass if both lookups failed and returned
  // null.
  EXPECT_NE(Vantor::GetSpriteClass(m_vm, &text), nullptr);
  EXPECT_EQ(Vantor::GetParameterClass(m_vm, nullptr), m_vm->GetClassByPath(u"Quillon4.SceneParameter"));
  EXPECT_NE(Vantor::GetParameterClass(m_vm, nullptr), nullptr);
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_native_structures_test {

using namespace Vantor::Structure;

// Blocks one byte short of their layout are neither read nor written, in
// every converter: the record keeps its fields and the script bytes stay
// as they were; blocks of the full size are taken (the same script with
// the sizes as they should be).
TEST_F(StructureScript, BlocksOneByteShortAreNeitherReadNorWritten) {
  // The names are the members that the converters look up, and the sizes are the smallest they may
  // accept. One script object carries them all, so the message style, paint and hit converters can
  // run on the same structure.
  const struct {
    const char16_t* name;
    int64_t bytes;
  } blocks[] = {
      {u"lettering", kLetteringBytes}, {u"decoration", kDecorationBytes}, {u"decoLink", kDecoLinkBytes},
      {u"viewAction", kViewActionBytes}, {u"pAffine", kAffineBytes},     {u"pVertices", 3 * kVertexBytes},
      {u"htinf", kHitInfoBytes},
  };
  std::u16string source =
      u"class Blocks { public int boxAlign; public Object font; public String prohibition; public int countVertex;\n"
      u"  public Object item;";
  for (const auto& b : blocks) source += std::u16string(u" public Pointer ") + b.name + u";";
  source += u" }\n";
  for (int64_t less : {0, 1}) {
    // Two functions are generated, blocks0 with full arrays and blocks1 with each array one byte
    // shorter. countVertex is 3 to match the size given for pVertices.
    source += u"long blocks" + LString(less, 0, 10) + u"() { Blocks s = new Blocks(); s.countVertex = 3;\n";
    for (const auto& b : blocks) {
      const std::u16string bytes = LString(b.bytes - less, 0, 10);
      source += std::u16string(u"  uint8 ") + b.name + u"[" + bytes + u"]; for (int i = 0; i < " + bytes +
                u"; i++) " + b.name + u"[i] = 0x5A; s." + b.name + u" = " + b.name + u";\n";
    }
    source += u"  fill(s); return 0; }\n";
  }
  Script(source);
  for (int64_t less : {0, 1}) {
    // The checks sit inside the callback, so without this flag the test would pass if the script
    // never reached fill(). The callback refers to locals of this round and has to run before the
    // round ends.
    bool filled = false;
    Filler() = [&](LObject& s) {
      filled = true;
      MirelGL::MGLSpriteMessage::MessageStyle style;
      MirelGL::MGLSpriteMessage::ViewActionStyle action;
      Vantor::LStyleHolders holders;
      const bool hasAction = Vantor::ReadMessageStyle(s, style, &action, holders);
      MirelGL::MGLPaintParam param;
      MirelGL::MGLAffine affine;
      Vantor::ReadPaintParam(s, param, affine);
      // An untouched default style is the measure for the short round, and its fields are also
      // what gets written back below.
      const MirelGL::MGLSpriteMessage::MessageStyle defaults;
      if (less) {
        EXPECT_FALSE(hasAction);
        EXPECT_EQ(style.textStyle.context.ptCursor.x, defaults.textStyle.context.ptCursor.x);
        EXPECT_EQ(style.textStyle.decoration.rgbaBody, defaults.textStyle.decoration.rgbaBody);
        EXPECT_EQ(style.decoLink[2].rgbaBody, defaults.decoLink[2].rgbaBody);
        EXPECT_EQ(param.pAffine, nullptr);
        EXPECT_EQ(param.pVertices, nullptr);
      } else {
        EXPECT_TRUE(hasAction);
        EXPECT_EQ(style.textStyle.context.ptCursor.x, 0x5A5A5A5A);
        EXPECT_EQ(style.textStyle.decoration.rgbaBody, 0x5A5A5A5Au);
        EXPECT_EQ(style.decoLink[2].rgbaBody, 0x5A5A5A5Au);
        EXPECT_EQ(param.pAffine, &affine);
        EXPECT_NE(param.pVertices, nullptr);
      }
      // Writing the defaults back changes the full blocks only.
      const MirelGL::MGLSpriteMessage::ViewActionStyle defaultAction;
      Vantor::WriteMessageStyle(s, defaults, &defaultAction);
      // The hit has no hit entry, so the result is false in both rounds; whether the block was
      // written is seen from its bytes.
      EXPECT_FALSE(Vantor::WriteHitInfo(m_vm, s, MirelGL::S3DColliderHitInfo()));
      for (const auto& b : blocks) {
        // Asking for the reduced size gives access to the short blocks as well; asking for the
        // full size would be refused in the short round.
        const uint8_t* bytes = s.GetPointerAs(b.name, b.bytes - less);
        ASSERT_NE(bytes, nullptr) << LString(b.name).ToMultiByte();
        const bool untouched = std::all_of(bytes, bytes + b.bytes - less, [](uint8_t v) { return v == 0x5A; });
        // No writer is called for the affine and the vertices, so these two keep their fill at
        // full size too. The other five must keep it when short and lose it when full.
        const bool read = b.name == std::u16string(u"pAffine") || b.name == std::u16string(u"pVertices");
        EXPECT_EQ(untouched, less != 0 || read) << LString(b.name).ToMultiByte() << " " << less;
      }
    };
    Value((u"blocks" + LString(less, 0, 10)).c_str());
    EXPECT_TRUE(filled);
  }
}

}  // namespace
}  // namespace VantorCompilerTest
