// SceneProperty from scripts over a script-built item's common
// properties: the transparency descriptor, out-of-range indices, the
// range Pointers checked first, value holders made, found and removed
// (an old wrapper then stands for nothing), and the name. The heaps'
// counts come back after every test (the fixture).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_property_test {

// Raised's result is compared with this whole text, so both the exception's name and its message
// count.
constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// The script turns what the binding does into numbers. range fills lo and hi with -7 first, so a
// call that writes nothing can be told from one that writes. holders adds 1, 10, 100 and 1000 for
// its four steps, so a wrong digit names the step that failed. rename leaves the name null for
// which 1 and sets it twice before keeping the box.
constexpr char16_t kProperties[] =
    u"class Box extends Quillon4.SceneCustomItem {\n"
    u"  public Box() : SceneCustomItem(\"box\") { }\n"
    u"}\n"
    u"Box box;\n"
    u"long make() { box = new Box(); return 0; }\n"
    u"long drop() { box = null; return 0; }\n"
    u"double lo[1]; double hi[1];\n"
    u"long find(long which) { return box.findParameterID(which == 0 ? \"transparency\" : \"no such key\"); }\n"
    u"long type(int i) { return box.getParameterType(i); }\n"
    u"long attributes(int i) { return box.getParameterAttributes(i); }\n"
    u"long range(int i) { lo[0] = -7; hi[0] = -7; return box.getParameterScalarRange(i, lo, hi) ? 1 : 0; }\n"
    u"long bounds() { capture(lo, 8); long a = 0; capture(hi, 8); return a; }\n"
    u"long low() { capture(lo, 8); return 0; }\n"
    u"long high() { capture(hi, 8); return 0; }\n"
    u"long shortRange() { uint8 b[4]; return box.getParameterScalarRange(3, lo, b) ? 1 : 0; }\n"
    u"long count() { return box.getParameterCount(); }\n"
    u"long keyPast(int past) { return sizeof box.getParameterID(past) + sizeof box.getParameterFriendlyName(-1)\n"
    u"  + sizeof box.getParameterDescription(-1); }\n"
    u"long keyLength(int i) { return sizeof box.getParameterID(i); }\n"
    u"long caption() { return sizeof box.getParameterCategoryName(0); }\n"
    u"long holders() { long r = 0; if (box.getParameterSequencer(3) == null) r += 1;\n"
    u"  Quillon4.SceneSequencer made = box.createParameterSequencer(3); if (made != null) r += 10;\n"
    u"  Quillon4.SceneSequencer found = box.getParameterSequencer(3); if (found != null && found != made) r += 100;\n"
    u"  keep(found); box.removeParameterSequencer(3); if (box.getParameterSequencer(3) == null) r += 1000;\n"
    u"  box.removeParameterSequencer(-1); return r; }\n"
    u"long stale() { Quillon4.SceneSequencer s = box.createParameterSequencer(3); box.removeParameterSequencer(3);\n"
    u"  return s.getKeyFrameCount(); }\n"
    u"long named() { box.setItemIdentity(\"lamp 2\"); return sizeof box.getItemIdentity(); }\n"
    u"long rename(long which) { String n = null; if (which == 0) n = \"lamp 2\"; if (which == 2) n = \"\U0001D11E 名前\";\n"
    u"  if (which == 3) n = \"\"; box.setItemIdentity(n); box.setItemIdentity(n); keep(box); return sizeof box.getItemIdentity(); }\n"
    u"long noPoses() { return box.getPoseLibraryChain() == null ? 1 : 0; }\n";

class ScenePropertyScript : public StructureScript {
 protected:
  // The box has to exist before a test calls into the script, since the functions here work on
  // that global.
  void SetUp() override {
    StructureScript::SetUp();
    Script(kProperties);
    Value(u"make");
  }
  // The kept object and the script's global box are both let go before the fixture's own teardown.
  // A wrapper still held here would keep its heap objects past the test.
  void TearDown() override {
    Kept().Reset();
    Value(u"drop");
    StructureScript::TearDown();
  }
  using StructureScript::Value;
  // Runs a script function with one integer argument and returns its result slot as a signed
  // number. An exception marks the test as failed, yet the slot is still returned and the test
  // goes on.
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  // Reads the double that low or high captured. The bytes are copied out because a byte vector
  // can't simply be read as a double, and a capture of another size gives 0.0.
  double Captured1() {
    double value = 0.0;
    if (Captured().size() == 8) std::memcpy(&value, Captured().data(), 8);
    return value;
  }
};

TEST_F(ScenePropertyScript, TheTransparencyDescriptor) {
  // The index is looked up by key and then used for the rest of the descriptor, so those checks
  // don't depend on the position in the list.
  const int64_t index = Value(u"find", 0);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Value(u"find", 1), -1);
  EXPECT_EQ(Value(u"type", index), 6);
  EXPECT_NE(Value(u"attributes", index) & 0x40, 0);
  // The bounds 0.0 and 1.0 read below must come from this call, because the script set both to -7
  // just before it.
  EXPECT_EQ(Value(u"range", index), 1);
  Value(u"low");
  EXPECT_EQ(Captured1(), 0.0);
  Value(u"high");
  EXPECT_EQ(Captured1(), 1.0);
  EXPECT_EQ(Value(u"keyLength", index), 12) << "\"transparency\"";
  EXPECT_GT(Value(u"caption"), 0);
}

TEST_F(ScenePropertyScript, OutOfRangeIndicesAreNoErrors) {
  // The count is the first index past the end, and -1 the one just before the start, so the loop
  // tries both sides of the list.
  const int64_t count = Value(u"count");
  ASSERT_GT(count, 0);
  for (int64_t index : {count, int64_t(-1)}) {
    EXPECT_EQ(Value(u"type", index), -1) << index;
    EXPECT_EQ(Value(u"attributes", index), 0) << index;
    // False and nothing written.
    EXPECT_EQ(Value(u"range", index), 0) << index;
    Value(u"low");
    EXPECT_EQ(Captured1(), -7.0) << index;
  }
  // The sum of three string sizes is 0 only if the key, the friendly name and the description are
  // each empty.
  EXPECT_EQ(Value(u"keyPast", count), 0);
  // The upper bound's buffer has four bytes where a double needs eight.
  EXPECT_EQ(Raised(u"shortRange"), kNullText);
}

TEST_F(ScenePropertyScript, ValueHoldersAreMadeFoundAndRemoved) {
  // 1111 is 1 for no holder at first, 10 for one made, 100 for one found through a different
  // wrapper object and 1000 for none after removal. The script then removes index -1, which must
  // raise nothing.
  EXPECT_EQ(Value(u"holders"), 1111);
  // The wrapper of the removed holder stands for nothing now.
  auto* holder = dynamic_cast<LNativeObj*>(Kept().Ptr());
  ASSERT_NE(holder, nullptr);
  // The kept wrapper is the one the script found, not the one it made. Its reference object
  // outlives the holder, and only the target is gone.
  std::shared_ptr<LReference> reference = ReferenceOf(holder->GetNativeObject());
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->GetTarget(), nullptr);
  EXPECT_EQ(Raised(u"stale"), kNullText);
}

// Renamed twice with plain, missing, non-BMP and empty names: the name
// read back, the serializer's and the run-time item's agree.
TEST_F(ScenePropertyScript, TheIdentityIsTheRunTimeItemsName) {
  const struct {
    int64_t which;
    std::u16string name;
  } cases[] = {{0, u"lamp 2"}, {1, u""}, {2, u"\U0001D11E 名前"}, {3, u""}, {0, u"lamp 2"}};
  for (const auto& c : cases) {
    // Sizes count UTF-16 units: the non-BMP name has 5, two for the surrogate pair, one for the
    // space and two for the kanji.
    EXPECT_EQ(Value(u"rename", c.which), int64_t(c.name.size())) << c.which;
    auto* holder = dynamic_cast<LNativeObj*>(Kept().Ptr());
    ASSERT_NE(holder, nullptr);
    std::shared_ptr<LReference> reference = ReferenceOf(holder->GetNativeObject());
    ASSERT_TRUE(reference);
    auto* item = reference->GetObjectAs<MirelGL::S3DSceneComposer::ItemCommonSerializer>();
    ASSERT_NE(item, nullptr);
    // A null name pointer counts as the empty name here and below, so either form passes for the
    // missing and the empty name.
    const char16_t* own = item->GetName();
    EXPECT_EQ(std::u16string(own ? own : u""), c.name) << c.which;
    ASSERT_NE(item->GetItem(), nullptr);
    const char16_t* runTime = item->GetItem()->GetName();
    EXPECT_EQ(std::u16string(runTime ? runTime : u""), c.name) << c.which;
  }
}

TEST_F(ScenePropertyScript, NameAndPoses) {
  // "lamp 2" has six characters.
  EXPECT_EQ(Value(u"named"), 6);
  EXPECT_EQ(Value(u"noPoses"), 1);
}

}  // namespace
}  // namespace VantorCompilerTest
