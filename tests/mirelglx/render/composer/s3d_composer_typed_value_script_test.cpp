// Typed values from and to Kavren script values (structures by name, plain
// values by the wanted code or by what they are) and the register-passing
// entry points of the text helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_typed_value.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text_adapters.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_number.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "system/s_parser_error.h"


namespace s3d_composer_typed_value_script_test {
using namespace MirelGL;
using composer_test::HeapBlocks;
using TypedValue = S3DSceneComposer::TypedValue;

// The structures as scripts (or the engine's script classes) declare them,
// and one value of each kind in a list.
const char16_t kScript[] =
    u"struct Vector3D { float x; float y; float z; }"
    u"struct Vector3D4 extends Vector3D { float w; }"
    u"struct Quaternion { float q0; float q1; float q2; float q3; }"
    u"struct Matrix3D { float m[9]; }"
    u"struct RGBColor { byte blue; byte green; byte red; byte alpha; }"
    u"struct Vector2D { float x; float y; }"
    u"struct Matrix4D { float m[16]; }"
    u"struct Other { int a; }"
    u"Vector3D v = new Vector3D(); v.x = 1; v.y = 2; v.z = 3;"
    u"Vector3D4 v4 = new Vector3D4(); v4.x = 4; v4.w = 9;"
    u"Quaternion q = new Quaternion(); q.q3 = 1;"  // a half turn about z
    u"Matrix3D m3 = new Matrix3D(); m3.m[0] = 2; m3.m[4] = 3; m3.m[8] = 4; m3.m[1] = 5;"
    u"RGBColor c = new RGBColor(); c.red = 255; c.green = 128; c.blue = 0; c.alpha = 77;"
    u"Vector2D v2 = new Vector2D(); v2.x = 0.5; v2.y = -1;"
    u"Matrix4D m4 = new Matrix4D(); m4.m[3] = 7; m4.m[15] = 1;"
    u"return [v, v4, q, m3, c, v2, m4, new Other(), 7, 2.5, \"text\", null, new Matrix4D(0), 0];";

// Enumerators follow the order of the script's returned list, so kV is 0, kOther is 7 and kBit is
// 13. A value inserted in the script needs its enumerator at the same place, or every later slot
// names the wrong element. kSlots is the count, 14, and also serves the tests as the first index
// past the end.
enum Slot { kV, kV4, kQ, kM3, kColor, kV2, kM4, kOther, kInt, kReal, kText, kNull, kNoBytes, kBit, kSlots };

// Each test gets its own virtual machine, context and freshly run list, so elements overwritten by
// one test are not seen by the next.
class ComposerTypedValueScript : public ::testing::Test {
 protected:
  void SetUp() override {
    vm = new Kavren::KSVirtualMachine;
    vm->Initialize(0);
    ctx = new Kavren::KSContext(vm, nullptr);
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(kScript);
    MSystem::SParserErrorTracer tracer;
    ASSERT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
    // The script body runs as plain code, and its return statement hands the list over as the
    // result.
    Kavren::KSCodeStream stream(script, 0, -1);
    list = ctx->RunCode(stream, nullptr);
    // The script object is let go once it has run; the list lives on through the reference kept in
    // the fixture.
    script->Release();
    ASSERT_FALSE(ctx->HasException());
    ASSERT_NE(list, nullptr);
    // Ties the enum to the script text: a value added on one side only stops every test here
    // instead of shifting slots silently.
    ASSERT_EQ(list->GetObject()->GetElementCount(), kSlots);
    // An integer of the bit type reads as a boolean.
    ctx->ReleaseObject(list->GetObject()->SetElementAt(ctx, kBit, ctx->NewInteger(0, Kavren::kIntegerBit)));
  }
  // The order matters: releasing the list needs the context, and the context was made on the
  // virtual machine, so the machine goes last.
  void TearDown() override {
    ctx->ReleaseObject(list);
    delete ctx;
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
  }
  // Borrowed: the reference belongs to the fixture's list field, so callers do not release it, and
  // one who stores it elsewhere adds a reference first.
  Kavren::KSObject* List() { return list->GetObject(); }

  Kavren::KSVirtualMachine* vm = nullptr;
  Kavren::KSContext* ctx = nullptr;
  // The reference handed over by RunCode, released once in TearDown.
  Kavren::KSObject* list = nullptr;
};

TEST_F(ComposerTypedValueScript, StructuresAndPlainValuesAreReadByNameAndKind) {
  // Counted after SetUp, so the fixture's own blocks are in the number and only what the reads
  // leave behind could change it.
  const uint32_t before = HeapBlocks();
  {
    // A structure's name settles the byte form, and the wanted code only picks among types of that
    // form. Vector3D read as typeZoom is a zoom, but read as typeMatrix it falls back to
    // typePosition; both are three doubles, 24 bytes. Vector3D4 loses its w. A text counts its
    // terminator: four characters give 5 * 2 = 10 bytes. A slot outside the list succeeds with an
    // empty value, while an unknown structure fails.
    const struct {
      int slot;
      int32_t wanted;
      bool ok;
      int32_t type;
      uint32_t length;
    } cases[] = {
        {kV, typeZoom, true, typeZoom, 24},        {kV, typeMatrix, true, typePosition, 24},
        {kV4, typeZoom, true, typeZoom, 24},       {kQ, typeMatrix, true, typeRotation, 72},
        {kM3, typeRotation, true, typeRotation, 72}, {kM3, typeScalar, true, typeMatrix, 72},
        {kColor, typeMatrix, true, typeColor, 24}, {kColor, typeDirection, true, typeDirection, 24},
        {kV2, typeInvalid, true, typeVector2, 16}, {kM4, typeInvalid, true, typeMatrix4, 128},
        {kNoBytes, typeInvalid, true, typeMatrix4, 128}, {kOther, typePosition, false, typeInvalid, 0},
        {kInt, typeInvalid, true, typeInteger, 4}, {kInt, typeScalar, true, typeScalar, 8},
        {kInt, typeBoolean, true, typeBoolean, 1}, {kReal, typePosition, true, typeScalar, 8},
        {kText, typeSelector, true, typeSelector, 10}, {kText, typeInvalid, true, typeCommand, 10},
        {kText, typeInteger, true, typeInteger, 4},  // as the script reads it {kNull, typeScalar, true, typeInvalid, 0},
        {kBit, typeInvalid, true, typeBoolean, 1}, {kSlots, typeScalar, true, typeInvalid, 0},
        {-1, typeScalar, true, typeInvalid, 0},
    };
    for (const auto& c : cases) {
      // Starts out holding a scalar, so the rows that expect typeInvalid and length 0 also show
      // that the old value is dropped, even when FromScript answers false as for kOther.
      TypedValue value(2.0, typeScalar);
      EXPECT_EQ(value.FromScript(List(), c.slot, c.wanted, ctx), c.ok) << c.slot << "/" << c.wanted;
      EXPECT_EQ(value.GetType(), c.type) << c.slot << "/" << c.wanted;
      EXPECT_EQ(value.GetLength(), c.length) << c.slot << "/" << c.wanted;
    }
    // The constructor does the same read as FromScript. The vector comes out as red, green, blue,
    // although the structure declares blue first.
    TypedValue value(List(), kColor, typeMatrix, ctx);
    EXPECT_EQ(value.AsVector().x, 255.0);  // the alpha byte is no part of the colour
    EXPECT_EQ(value.AsVector().y, 128.0);
    EXPECT_EQ(value.AsVector().z, 0.0);
    value.FromScript(List(), kV, typePosition, ctx);
    EXPECT_EQ(value.AsVector().z, 3.0);
    value.FromScript(List(), kQ, typeRotation, ctx);
    // With q3 = 1 and the other parts 0 the quaternion turns by 180 degrees about z: x and y
    // change sign and z stays, which gives the diagonal -1, -1, 1.
    const S3DMatrix half = value.AsMatrix();
    EXPECT_EQ(half.m[0][0], -1.0);
    EXPECT_EQ(half.m[1][1], -1.0);
    EXPECT_EQ(half.m[2][2], 1.0);
    value.FromScript(List(), kM3, typeMatrix, ctx);
    // The flat script index is row * 3 + column: m[1] goes to m[0][1] and m[8] to m[2][2]. A
    // transposed read would put the 5 into m[1][0].
    EXPECT_EQ(value.AsMatrix().m[0][1], 5.0);
    EXPECT_EQ(value.AsMatrix().m[2][2], 4.0);
    value.FromScript(List(), kM4, typeMatrix4, ctx);
    S4DMatrix m4;
    // The held bytes are a whole S4DMatrix of sixteen doubles, 128 bytes, so they can be copied
    // straight into one.
    std::memcpy(&m4, value.GetData(), sizeof m4);
    EXPECT_EQ(m4.m[0][3], 7.0);
    // An element the script left at zero stays zero here; only the structure without bytes, read
    // next, becomes the identity.
    EXPECT_EQ(m4.m[0][0], 0.0);
    value.FromScript(List(), kNoBytes, typeMatrix4, ctx);  // no bytes: the identity
    std::memcpy(&m4, value.GetData(), sizeof m4);
    EXPECT_EQ(m4.m[0][0], 1.0);
    EXPECT_EQ(m4.m[0][3], 0.0);
    value.FromScript(List(), kV2, typeInvalid, ctx);
    double two[2];
    // The script's floats are widened to doubles. 0.5 and -1 are exact in both, so the comparison
    // needs no tolerance.
    std::memcpy(two, value.GetData(), sizeof two);
    EXPECT_EQ(two[0], 0.5);
    EXPECT_EQ(two[1], -1.0);
    value.FromScript(List(), kBit, typeInvalid, ctx);
    EXPECT_FALSE(value.AsBoolean());
    value.FromScript(List(), kText, typeCommand, ctx);
    EXPECT_EQ(std::u16string(value.AsText()), u"text");
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST_F(ComposerTypedValueScript, ValuesAreWrittenIntoStructuresThatFitAndPlainElements) {
  // Each written value reads back the same.
  const struct {
    int slot;
    TypedValue value;
  } writes[] = {
      {kV, TypedValue(S3DVector{-1.5, 2, 8}, typeDirection)},
      {kColor, TypedValue::FromColor(0x00FF8000, typeColor)},
      {kM3, TypedValue(S3DMatrix(), typeRotation)},
      {kReal, TypedValue(0.125, typeScalar)},
      {kInt, TypedValue(int32_t{-42}, typeInteger)},
      {kText, TypedValue(u"renamed", typeCommand)},
  };
  for (const auto& w : writes) {
    // The cast is needed because the table's rows are const and ToScript is called on a value that
    // is not.
    EXPECT_TRUE(const_cast<TypedValue&>(w.value).ToScript(List(), w.slot, ctx)) << w.slot;
    // Reading with the written type as the wanted code matters: the direction in the Vector3D slot
    // would otherwise come back under another vector type.
    TypedValue back(List(), w.slot, w.value.GetType(), ctx);
    ASSERT_EQ(back.GetLength(), w.value.GetLength()) << w.slot;
    // Comparing bytes works because the numbers written, such as -1.5 and 0.125, pass through the
    // script's float members without rounding.
    EXPECT_EQ(std::memcmp(back.GetData(), w.value.GetData(), back.GetLength()), 0) << w.slot;
  }
  // A rotation written into a quaternion comes back as that rotation.
  S3DMatrix quarter;
  // The first part is the cosine and the last the sine of half the angle, here 45 degrees, so this
  // is a quarter turn about z.
  S3DQuaternion(std::sqrt(0.5), 0, 0, std::sqrt(0.5)).GetMatrix(quarter);
  TypedValue rotation(quarter, typeRotation);
  EXPECT_TRUE(rotation.ToScript(List(), kQ, ctx));
  TypedValue back(List(), kQ, typeRotation, ctx);
  // The matrix went through a quaternion of floats and back, so the elements agree only to about
  // single precision.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.AsMatrix().m[r][c], quarter.m[r][c], 1e-6);
  // Codes that do not fit the structure, structures without bytes or of
  // another name, and values without element.
  TypedValue vector(S3DVector{1, 2, 3}, typePosition);
  TypedValue text(u"x", typeSelector);
  TypedValue empty;
  EXPECT_FALSE(vector.ToScript(List(), kM3, ctx));
  EXPECT_FALSE(vector.ToScript(List(), kOther, ctx));
  EXPECT_FALSE(TypedValue(S4DMatrix(), typeMatrix4).ToScript(List(), kNoBytes, ctx));
  EXPECT_FALSE(text.ToScript(List(), kV, ctx));  // a structure takes no text
  // A plain element takes a single number, and a matrix has no such form.
  EXPECT_FALSE(TypedValue(S3DMatrix(), typeMatrix).ToScript(List(), kReal, ctx));
  EXPECT_FALSE(vector.ToScript(List(), kNull, ctx));
  // An empty value has nothing to store, so writing it succeeds wherever it is aimed: at the null
  // element that just refused a vector, past the end of the list, and at no container at all.
  EXPECT_TRUE(empty.ToScript(List(), kNull, ctx));
  EXPECT_TRUE(empty.ToScript(List(), kSlots, ctx));
  EXPECT_TRUE(empty.ToScript(nullptr, 0, ctx));
  // The colour's alpha byte: the packed colour is written whole.
  TypedValue color(List(), kColor, typeColor, ctx);
  // Red is in bits 16 to 23 of the packed colour, so the 0x00FF8000 written by the table reads
  // back as 255.
  EXPECT_EQ(color.AsVector().x, 255.0);
}

}  // namespace

namespace s3d_composer_typed_value_script_test {

// The register-passing entry points answer as their helpers do.
// Values written into the list may grow its elements (a text into a number
// slot), so blocks are counted by the heap check after the fixture is gone.
TEST_F(ComposerTypedValueScript, EveryCodeMeetsEverySlotIndexAndCycle) {
  // The list holds itself: conversions follow no element of an element.
  Kavren::KSObject* other = List()->GetElementAt(ctx, kOther);
  // GetElementAt gave a reference to the old element, which is kept in other until it is put back.
  // SetElementAt takes over the reference passed in, hence the AddRef, and returns the replaced
  // element, which is released here.
  ctx->ReleaseObject(List()->SetElementAt(ctx, kOther, Kavren::KSObject::AddRef(List())));
  // The 64-bit extremes would expose an index cut to 32 bits: INT64_MIN would turn into 0, a valid
  // slot.
  const int64_t indexes[] = {-1, INT64_MIN, kV, kQ, kM3, kColor, kV2, kM4, kOther, kInt, kReal,
                             kText, kNull, kNoBytes, kBit, kSlots, INT64_MAX};
  for (int64_t from : indexes) {
    // The range runs past both ends of the codes 0 to 15 that a filled value may have.
    for (int32_t wanted = -2; wanted <= 16; ++wanted) {
      TypedValue value;
      value.FromScript(List(), from, wanted, ctx);
      if (!value.IsEmpty()) {
        const int32_t code = value.GetType();
        EXPECT_TRUE(code >= 0 && code < 16) << from << " " << wanted;
      }
      // The answers are not checked, since many pairs do not fit. Writes that succeed change the
      // list, so later rounds also read elements of other kinds than the script made.
      for (int64_t to : indexes) value.ToScript(List(), to, ctx);
      // A structure's own elements as the container.
      if (Kavren::KSObject* held = List()->GetElementAt(ctx, kM4)) {
        // Borrowed from held, so it must not be used after the ReleaseValue below.
        Kavren::KSObject* m4 = held->GetObject();
        TypedValue inner;
        inner.FromScript(m4, 0, wanted, ctx);
        inner.ToScript(m4, 0, ctx);
        Kavren::KSObject::ReleaseValue(ctx, held);
      }
    }
  }
  // The cycle is broken and the element put back, so the list can go.
  ctx->ReleaseObject(List()->SetElementAt(ctx, kOther, other));
}

TEST(ComposerValueTextAdapters, EntryPointsAnswerAsTheirHelpers) {
  // Each text goes to every parser, so most pairs are a mismatch. The helper's own answer is the
  // expected one; the table does not say which texts are valid.
  const char16_t* texts[] = {u"1 2 3 4 5 6 7 8 9", u"1 2", u"-7", u"12x", u"true", u"TRUE", u"0.25", nullptr};
  for (const char16_t* t : texts) {
    S3DMatrix m1, m2;
    EXPECT_EQ(mglxComposerParseMatrixText(t, &m1), ParseMatrixText(m2, t));
    EXPECT_EQ(std::memcmp(&m1, &m2, sizeof m1), 0);
    S3DVector v1, v2;
    EXPECT_EQ(mglxComposerParseVectorText(t, &v1), ParseVectorText(v2, t));
    // Both outputs start equal, so a rejected text that changes only one of them is noticed.
    double d1 = 0, d2 = 0;
    EXPECT_EQ(mglxComposerParseScalarText(t, &d1), ParseScalarText(d2, t));
    EXPECT_EQ(d1, d2);
    int32_t i1 = 0, i2 = 0;
    EXPECT_EQ(mglxComposerParseIntegerText(t, &i1), ParseIntegerText(i2, t));
    EXPECT_EQ(i1, i2);
    bool b1 = false, b2 = false;
    EXPECT_EQ(mglxComposerParseBooleanText(t, &b1), ParseBooleanText(b2, t));
    EXPECT_EQ(b1, b2);
    double r1[4] = {}, r2[4] = {};
    EXPECT_EQ(mglxComposerParseRealsText(t, r1, 4), ParseRealsText(r2, 4, t));
    EXPECT_EQ(std::memcmp(r1, r2, sizeof r1), 0);
  }
  EXPECT_FALSE(mglxComposerParseScalarText(u"1", nullptr));
  MSystem::SString a, b;
  S3DMatrix m;
  m.m[1][2] = 0.5;
  mglxComposerFormatMatrixText(&a, &m);
  FormatMatrixText(b, m);
  EXPECT_EQ(composer_test::Text(a), composer_test::Text(b));
  const S3DVector v{300, -5, 127.5};
  mglxComposerFormatVectorText(&a, &v);
  FormatVectorText(b, v);
  EXPECT_EQ(composer_test::Text(a), composer_test::Text(b));
  mglxComposerFormatScalarText(&a, 2.0);
  // The string still held the vector's text, so this also shows that formatting replaces the
  // content instead of appending. A whole number keeps its point but gets no digits after it.
  EXPECT_EQ(composer_test::Text(a), u"2.");
  mglxComposerFormatIntegerText(&a, -7);
  EXPECT_EQ(composer_test::Text(a), u"-7");
  mglxComposerFormatBooleanText(&a, true);
  EXPECT_EQ(composer_test::Text(a), u"true");
  const double reals[2] = {1, 0.5};
  mglxComposerFormatRealsText(&a, reals, 2);
  FormatRealsText(b, reals, 2);
  EXPECT_EQ(composer_test::Text(a), composer_test::Text(b));
  // Each part is limited to 0 to 255 and rounded: 300 gives FF, -5 gives 00 and 127.5 gives 80,
  // with the top byte left 0.
  EXPECT_EQ(mglxComposerColorFromVector(&v), 0x00FF0080u);
  EXPECT_EQ(mglxComposerColorFromVector(nullptr), 0u);
  S3DVector back;
  mglxComposerVectorFromColor(&back, 0x00FF8000u);
  EXPECT_EQ(back.x, 255.0);
  EXPECT_EQ(back.y, 128.0);
  mglxComposerFormatScalarText(nullptr, 1.0);  // nothing to write into
}

}  // namespace
