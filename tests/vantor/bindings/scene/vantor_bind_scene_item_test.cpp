// SceneItem from scripts over script-built items (a SceneCustomItem
// subclass) and plain multi-model items: the rotation and zoom halves
// against the record's matrix, short Pointers refused before anything is
// written, an item outside any composition, controller look-ups that find
// nothing, and wrappers made anew per call. The heaps' counts come back
// after every test (the fixture).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_item_test {

// Each test runs functions of the script in kItems by name. Results come back in two ways: as the
// function's long, or as raw bytes passed to capture() and read with Doubles() or WordAt(). The
// script's matrix m is a global, so one function can fill it and a later one can read it, which
// makes the order of calls part of some tests. Refused calls are recognised by the exact exception
// text held here.
constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// A parameter that is no item, handed out as a SceneItem.
MirelGL::S3DSceneComposer::Parameter*& Foreign() {
  // Kept in a function static because ForeignNative is a plain function that gets only the script
  // context and cannot see the fixture. It is null outside a test; SetUp fills it and TearDown
  // clears it.
  static MirelGL::S3DSceneComposer::Parameter* foreign = nullptr;
  return foreign;
}
void ForeignNative(LContext& context) {
  // The wrapper's script class is SceneItem although the object behind it is a bare Parameter, so
  // the script's own type check lets it through to findChildItem and the refusal has to come from
  // there.
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneItem", Foreign());
}

// Captured sizes are in bytes: 72 is nine doubles, 24 is three. Functions with several checks give
// each one its own decimal digit, so a wrong total tells which check failed: 110111 from alone()
// would mean that only the getChildItemAt check (1000) did not hold.
constexpr char16_t kItems[] =
    u"class Box extends Quillon4.SceneCustomItem {\n"
    u"  public Box() : SceneCustomItem(\"box\") { }\n"
    u"}\n"
    u"double m[9]; double p[3];\n"
    u"long diagonal(double a, double b, double c) { for (int i = 0; i < 9; i++) m[i] = 0; m[0] = a; m[4] = b; m[8] = c; return 0; }\n"
    u"long zoomed() { Box b = new Box(); double z[3]; z[0] = 2; z[1] = 2; z[2] = 2; b.setItemZoom(z);\n"
    u"  b.getGlobalTransformation(m, p); capture(b.getItemRotation(), 72); return 0; }\n"
    u"long world() { capture(m, 72); return 0; }\n"
    u"long fromMatrix() { Box b = new Box(); diagonal(2, 3, 4); b.setItemMatrix(m); capture(b.getItemZoom(), 24); return 0; }\n"
    u"long rotationFromMatrix() { Box b = new Box(); diagonal(2, 3, 4); b.setItemMatrix(m); capture(b.getItemRotation(), 72); return 0; }\n"
    u"long zeroColumn() { Box b = new Box(); double r[9]; for (int i = 0; i < 9; i++) r[i] = i + 1; b.setItemRotation(r);\n"
    u"  diagonal(0, 3, 4); b.setItemMatrix(m); capture(b.getItemRotation(), 72); return 0; }\n"
    u"long zeroColumnZoom() { Box b = new Box(); diagonal(0, 3, 4); b.setItemMatrix(m); capture(b.getItemZoom(), 24); return 0; }\n"
    u"long position() { Box b = new Box(); double v[3]; v[0] = 5; v[1] = -6; v[2] = 7; b.setItemPositioin(v);\n"
    u"  capture(b.getItemPosition(), 24); return 0; }\n"
    u"long visible() { Box b = new Box(); b.setVisibleParameter(false); long hidden = b.getVisibleParameter() ? 0 : 1;\n"
    u"  b.setVisibleParameter(true); return hidden * 10 + (b.getVisibleParameter() ? 1 : 0); }\n"
    u"long shortZoom() { Box b = new Box(); double z[2]; z[0] = 9; z[1] = 9; b.setItemZoom(z); return 0; }\n"
    u"long shortMatrix() { Box b = new Box(); double r[8]; b.setItemMatrix(r); return 0; }\n"
    u"long shortLink() { Box b = new Box(); for (int i = 0; i < 9; i++) m[i] = 77; double q[2]; b.getItemLinkTransformation(m, q); return 0; }\n"
    u"long shortColor() { Box b = new Box(); uint8 c[7]; b.getGlobalColorEffect(c); return 0; }\n"
    u"long alone() { Box b = new Box(); long r = 0;\n"
    u"  if (b.getSceneItemAs(\"a/b\") == null) r += 1; if (!b.isEditMode()) r += 10; if (b.getChildItemCount() == 0) r += 100;\n"
    u"  if (b.getChildItemAt(0) == null && b.getChildItemAt(-1) == null) r += 1000; if (b.getComposition() == null) r += 10000;\n"
    u"  if (b.getParentSpaceItem() == null && b.getScene() == null && b.getComposer() == null && b.getManager() == null) r += 100000;\n"
    u"  return r; }\n"
    u"long controllers() { Box b = new Box(); long r = 0; if (b.getControllerCount() == 0) r += 1;\n"
    u"  if (!b.removeControllerAt(0)) r += 10; if (b.findControllerID(\"none\") == -1) r += 100;\n"
    u"  if (b.getControllerAs(\"none\") == null && b.getControllerAt(0) == null) r += 1000; if (!b.removeControllerAs(\"none\")) r += 10000;\n"
    u"  return r; }\n"
    u"long transparency(long permille) { Box b = new Box(); b.setScalarParameter(3, permille / 1000.0); return b.getItemTransparency(); }\n"
    u"long colors() { Box b = new Box(); capture(b.getItemColorEffect(), 8); return 0; }\n"
    u"long nullChild() { Box b = new Box(); return b.findChildItem(null); }\n"
    u"native Quillon4.SceneItem foreign();\n"
    u"long foreignChild() { Box b = new Box(); return b.findChildItem(foreign()); }\n"
    u"long nullController() { Box b = new Box(); return b.findController(null); }\n"
    u"long plain() { Quillon4.SceneMultiModel s = new Quillon4.SceneMultiModel(); double z[3]; z[0] = 1; z[1] = 2; z[2] = 3;\n"
    u"  s.setItemZoom(z); capture(s.getItemZoom(), 24); return s.getChildItemCount(); }\n";

class SceneItemScript : public StructureScript {
 protected:
  // The foreign parameter and the native function are in place before Script() loads the source
  // that declares foreign().
  void SetUp() override {
    StructureScript::SetUp();
    Foreign() = new MirelGL::S3DSceneComposer::Parameter;
    m_vm->AddNativeFunction(u"foreign", ForeignNative);
    Script(kItems);
  }
  // The parameter is deleted before the base TearDown, since the fixture compares the heaps'
  // counts and one left alive would show there.
  void TearDown() override {
    delete Foreign();
    Foreign() = nullptr;
    StructureScript::TearDown();
  }
  // Captured bytes are copied, not cast, because a byte buffer carries no promise of alignment for
  // double. Bytes after the last whole double are dropped: 72 bytes give 9 values, 20 bytes would
  // give 2.
  std::vector<double> Doubles() {
    std::vector<double> values(Captured().size() / 8);
    std::memcpy(values.data(), Captured().data(), values.size() * 8);
    return values;
  }
};

// The order of the table matters: "world" captures the global m that "zoomed" has just filled, and
// "fromMatrix" then overwrites it. For "zeroColumn" the rotation starts as 1 to 9 by rows, so its
// first column is 1, 4, 7. The matrix diag(0, 3, 4) leaves that column alone and turns the other
// two into (0,1,0) and (0,0,1), which read by rows gives 1 0 0, 4 1 0, 7 0 1.
TEST_F(SceneItemScript, RotationAndZoomAreHalvesOfTheMatrix) {
  const std::vector<double> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  const struct {
    const char16_t* name;
    std::vector<double> expected;
  } cases[] = {
      // A zoom keeps the rotation; the matrix becomes the zoomed rotation.
      {u"zoomed", identity},
      {u"world", {2, 0, 0, 0, 2, 0, 0, 0, 2}},
      // A whole matrix splits into column lengths and unit columns.
      {u"fromMatrix", {2, 3, 4}},
      {u"rotationFromMatrix", identity},
      // A zero column: zoom 0 there, that rotation column kept.
      {u"zeroColumnZoom", {0, 3, 4}},
      {u"zeroColumn", {1, 0, 0, 4, 1, 0, 7, 0, 1}},
      {u"position", {5, -6, 7}},
      {u"plain", {1, 2, 3}},
  };
  for (const auto& c : cases) {
    Value(c.name);
    EXPECT_EQ(Doubles(), c.expected) << LString(c.name).ToMultiByte();
  }
  // The tens digit is the hidden state read back, the units digit the visible one, so 11 needs
  // both settings to have taken effect.
  EXPECT_EQ(Value(u"visible"), 11);
}

TEST_F(SceneItemScript, TransparencyAndColourComeFromTheRecord) {
  // The common "transparency" property (index 3) in steps of 1/256.
  for (const auto& c : {std::pair<int64_t, int64_t>{500, 128}, {0, 0}, {1000, 256}}) {
    // The argument travels as an integer in thousandths and the script divides it: 500 becomes
    // 0.5, and 0.5 * 256 = 128.
    const LValue value(typeInt64, uint64_t(c.first));
    const auto run = Run(Global(u"transparency"), &value, 1);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    EXPECT_EQ(int64_t(run.value.m_slot), c.second) << c.first;
  }
  // Multiply, then add: neutral on a new item.
  Value(u"colors");
  // Fatal on purpose: the two word reads below need all 8 bytes.
  ASSERT_EQ(Captured().size(), 8u);
  EXPECT_EQ(WordAt(Captured().data(), 0), 0x00FFFFFFu);
  EXPECT_EQ(WordAt(Captured().data(), 1), 0u);
}

TEST_F(SceneItemScript, ShortPointersAndForeignArgumentsRaiseBeforeAnyWrite) {
  // The short buffers miss by one element: 2 doubles of 3 for the zoom, 8 of 9 for the matrix, 2
  // of 3 for the link position, 7 bytes of 8 for the colours.
  for (const char16_t* name : {u"shortZoom", u"shortMatrix", u"shortLink", u"shortColor", u"nullChild",
                               u"foreignChild", u"nullController"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  // The link transform's first buffer was not written either.
  Value(u"world");
  // shortLink filled m with 77 and passed it as a full-sized first buffer beside a short second
  // one. The functions run after it leave m alone, so nine times 77 shows that both buffers were
  // checked before the first was filled.
  EXPECT_EQ(Doubles(), std::vector<double>(9, 77.0));
}

TEST_F(SceneItemScript, AnItemOutsideAnyCompositionFindsNothing) {
  // Six digits for six groups of look-ups, each of which must answer null, false or 0 on an item
  // with no parent and no composition. The index -1 is tried as well as 0.
  EXPECT_EQ(Value(u"alone"), 111111);
  EXPECT_EQ(Value(u"controllers"), 11111);
}

}  // namespace
}  // namespace VantorCompilerTest
