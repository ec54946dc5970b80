// The value protocol of Parameter: text forms, typed records, the
// matrix-array raw form and colour packing.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "mirelglx/render/composer/composer_test_support.h"


namespace s3d_composer_parameter_test {
using namespace MirelGL;
using composer_test::Text;
using composer_test::ValueHolder;

constexpr uint32_t kIndex = 0;

// The type is a plain integer so that codes outside the list, 16 and -1, can be rows as well.
struct ParseCase {
  int32_t type;
  const char16_t* text;
  bool ok;
  const char16_t* formatted;  // FormatValue afterwards (unchanged on failure)
};

TEST(ComposerParameterText, ParseValueAcceptsOnlyWholeValuesAndLeavesFailuresUnchanged) {
  // In "1-2.5\t3e2" a sign starts a new number and a tab separates, giving 1, -2.5 and 300.
  // "4294967296" is 2^32, which would wrap to 0 in 32 bits and is refused instead.
  const ParseCase cases[] = {
      {typeBoolean, u"true", true, u"true"},
      {typeBoolean, u"false", true, u"false"},
      {typeBoolean, u"TRUE", false, u"false"},
      {typeBoolean, u" true", false, u"false"},
      {typePosition, u"1 2", false, u"0.000000 0.000000 0.000000"},
      {typePosition, u"1 2 3", true, u"1.000000 2.000000 3.000000"},
      {typeColor, u"1-2.5\t3e2", true, u"1.000000 -2.500000 300.000000"},
      {typeInteger, u"12x", false, u"0"},
      {typeInteger, u"-7", true, u"-7"},
      {typeInteger, u"4294967296", false, u"0"},
      {typeScalar, u"0.25", true, u"0.25"},
      {typeScalar, u"", false, u"0."},
      {typeMatrix, u"1 2 3 4 5 6 7 8", false, u"1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000"},
      {typeRotation, u"1 2 3 4 5 6 7 8 9", true, u"1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000 9.000000"},
      {typeSelector, u"left", true, u"left"},
      {typeBinary, u"", true, u""},
      {typeVector2, u"1.5 -2", true, u"1.5 -2."},
      {typeVector2, u"1.5", false, u"0. 0."},
      {typeVector4, u"1 2 3 4", true, u"1. 2. 3. 4."},
      {16, u"1", false, u""},
      {-1, u"1", false, u""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::u16string(c.text).size());
    // A new holder for each row means that the text formatted after a failure is the holder's
    // starting value, such as the identity for a matrix.
    ValueHolder holder;
    EXPECT_EQ(holder.ParseValue(c.type, kIndex, c.text), c.ok) << c.type;
    // A successful parse reaches a setter exactly once and a failed one not at all, so the numbers
    // read before an error, as in "1 2", are never stored in part.
    EXPECT_EQ(holder.setCalls, c.ok ? 1 : 0) << c.type;
    MSystem::SString out;
    holder.FormatValue(out, c.type, kIndex);
    EXPECT_EQ(Text(out), std::u16string(c.formatted)) << c.type;
  }
}

TEST(ComposerParameterText, FormatValueForms) {
  ValueHolder holder;
  MSystem::SString out;
  // Scalars are written without trailing zeros but keep the point, so 2.0 gives "2." and stays
  // recognisable as a real. The vector below uses six fixed decimals instead, rounding 0.1234567
  // to 0.123457.
  holder.scalar = 2.0;
  holder.FormatValue(out, typeScalar, kIndex);
  EXPECT_EQ(Text(out), u"2.");
  holder.scalar = -1234.5;
  holder.FormatValue(out, typeScalar, kIndex);
  EXPECT_EQ(Text(out), u"-1234.5");
  holder.vector = {0.1234567, -2.0, 1e6};
  holder.FormatValue(out, typeDirection, kIndex);
  EXPECT_EQ(Text(out), u"0.123457 -2.000000 1000000.000000");
  // INT32_MIN has no positive counterpart in 32 bits, so formatting it by negating first would
  // overflow.
  holder.integer = INT32_MIN;
  holder.FormatValue(out, typeInteger, kIndex);
  EXPECT_EQ(Text(out), u"-2147483648");
  holder.boolean = true;
  holder.FormatValue(out, typeBoolean, kIndex);
  EXPECT_EQ(Text(out), u"true");

  // A bare parameter holds no text: codes 9 to 12 give an empty string.
  S3DSceneComposer::Parameter bare;
  // The string starts with text so that the empty result must come from the call.
  out = u"x";
  bare.FormatValue(out, typeBinary, kIndex);
  EXPECT_EQ(Text(out), u"");
  // An unlisted code empties the string and frees its buffer.
  out = u"something";
  bare.FormatValue(out, 16, kIndex);
  // An unlisted code leaves the string null, which is more than the empty text expected for
  // typeBinary above.
  EXPECT_TRUE(out.IsNull());
  EXPECT_EQ(out.GetTextLength(), 0u);
}

TEST(ComposerParameterText, RawRealFormsOfAShortWriteAreZeroFilled) {
  // The holder reports 32 bytes but writes only the first double.
  ValueHolder holder;
  // The last three values are nonzero on purpose: any of them appearing in the text would mean
  // that bytes the holder never wrote had been used.
  const double values[4] = {7.5, 1.0, 2.0, 3.0};
  holder.raw.assign(reinterpret_cast<const uint8_t*>(values), reinterpret_cast<const uint8_t*>(values) + 32);
  holder.rawWrite = 8;
  MSystem::SString out;
  holder.FormatValue(out, typeVector4, kIndex);
  EXPECT_EQ(Text(out), u"7.5 0. 0. 0.");
  // With nothing written, all sixteen reals must read as 0, whatever the formatting buffer held
  // before.
  holder.rawWrite = 0;
  holder.FormatValue(out, typeMatrix4, kIndex);
  EXPECT_EQ(Text(out), u"0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0.");
}

TEST(ComposerParameterText, TextFormsIgnoreTheProcessLocale) {
  ValueHolder holder;
  holder.vector = {1.5, -0.25, 3.0};
  holder.scalar = 0.25;
  // The lambda formats a vector and a scalar and parses a real under the locale in force, then
  // joins the results into one string. Comparing two such strings checks both directions at once.
  auto forms = [&] {
    MSystem::SString a, b;
    holder.FormatValue(a, typePosition, kIndex);
    holder.FormatValue(b, typeScalar, kIndex);
    double d = 0;
    bool parsed = ParseScalarText(d, u"2.5") && d == 2.5;
    return Text(a) + u"|" + Text(b) + (parsed ? u"|ok" : u"|bad");
  };
  std::u16string plain = forms();
  EXPECT_EQ(plain, u"1.500000 -0.250000 3.000000|0.25|ok");
  // The name is copied because the pointer from setlocale may be invalid after the next call.
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
  std::u16string german = forms();
  // The old locale is restored before the comparison, so a failure there cannot affect later
  // tests. German number formatting would use a comma, as in "1,5".
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(german, plain);
}

TEST(ComposerParameterText, SharedTextFunctions) {
  // The 99 must survive the three refused texts; a lone sign counts as no number.
  int32_t n = 99;
  EXPECT_FALSE(ParseIntegerText(n, nullptr));
  EXPECT_FALSE(ParseIntegerText(n, u""));
  EXPECT_FALSE(ParseIntegerText(n, u"-"));
  EXPECT_EQ(n, 99);
  // A leading plus is accepted, and the largest 32-bit value is still in range.
  EXPECT_TRUE(ParseIntegerText(n, u"+2147483647"));
  EXPECT_EQ(n, INT32_MAX);
  bool b = true;
  EXPECT_FALSE(ParseBooleanText(b, nullptr));
  EXPECT_FALSE(ParseBooleanText(b, u"False"));
  EXPECT_TRUE(b);
  double reals[3] = {};
  EXPECT_TRUE(ParseRealsText(reals, 3, u"1 2 3"));
  EXPECT_FALSE(ParseRealsText(reals, 3, u"1 2 x 3"));
  MSystem::SString out;
  // A count of 0 reads none of the reals and gives an empty text.
  FormatRealsText(out, reals, 0);
  EXPECT_EQ(Text(out), u"");
  S3DMatrix m;
  FormatMatrixText(out, m);
  S3DMatrix back(0, 0, 0);
  ASSERT_TRUE(ParseMatrixText(back, out.GetString()));
  // The index is split into row and column, so 5 means row 1, column 2. The comparison is exact
  // because these entries survive the six-decimal text unchanged.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(back.m[i / 3][i % 3], m.m[i / 3][i % 3]);
}

struct ColorCase {
  S3DVector v;
  uint32_t packed;
};

// Halves go to the even neighbour: 126.5 gives 126 (0x7E), 127.5 gives 128 (0x80), 0.5 gives 0 and
// 1.5 gives 2. Clamping turns 300 into 255 and -5 into 0, and a nan packs as 0.
TEST(ComposerParameterColor, VectorsPackRoundedToEvenAndClamped) {
  const ColorCase cases[] = {
      {{300, -5, 127.5}, 0x00FF0080},
      {{126.5, 0.5, 1.5}, 0x007E0002},
      {{NAN, 255.4, -0.0}, 0x0000FF00},
      {{1e300, -1e300, 254.6}, 0x00FF00FF},
  };
  for (const ColorCase& c : cases) {
    // The starting pattern has all four bytes set, so the packed result shows that the unused top
    // byte is cleared too.
    uint32_t packed = 0xDEADBEEF;
    EXPECT_EQ(S3DColorFromVector(packed, c.v), c.packed);
  }
  S3DVector v;
  // The top byte 0xFF has no place in the vector and is ignored. The remaining bytes go to x, y
  // and z from high to low.
  S3DVectorFromColor(v, 0xFF123456);
  EXPECT_EQ(v.x, 0x12);
  EXPECT_EQ(v.y, 0x34);
  EXPECT_EQ(v.z, 0x56);
}

TEST(ComposerParameterTyped, SetTypedValueDispatchesByCodeAndRefusesShortOrUnknownRecords) {
  const S3DMatrix m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const S3DVector v{1, 2, 3};
  const double d = 0.5;
  const int32_t n = -3;
  const uint8_t yes = 1;
  const char16_t text[] = u"go";
  S3DPoseBlendValue pose;
  pose.pose1 = 7;
  pose.weight1 = 0.5;
  const uint8_t bytes[16] = {1, 2, 3};
  struct Case {
    // The record points at the locals above and owns nothing, so they have to live as long as the
    // table.
    S3DTypedValueRecord record;
    bool ok;
    std::u16string formatted;
  };
  const Case cases[] = {
      {{typeRotation, &m, 72}, true, u"1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000 9.000000"},
      {{typeMatrix, &m, 71}, false, u""},
      {{typeZoom, &v, 24}, true, u"1.000000 2.000000 3.000000"},
      {{typeColor, nullptr, 24}, false, u""},
      {{typeScalar, &d, 8}, true, u"0.5"},
      {{typeInteger, &n, 4}, true, u"-3"},
      {{typeBoolean, &yes, 1}, true, u"true"},
      {{typeCommand, text, 6}, true, u"go"},
      {{typePose, &pose, 32}, true, u""},
      {{typeBinary, bytes, 16}, true, u""},
      {{typeVector2, bytes, 16}, true, u""},
      {{16, &d, 8}, false, u""},
      {{typeInvalid, &d, 8}, false, u""},
  };
  for (const Case& c : cases) {
    ValueHolder holder;
    // A record needs the full size of its type: 71 bytes for a 72-byte matrix are refused, and so
    // is a null pointer with a correct length. No setter may run in those cases.
    EXPECT_EQ(holder.SetTypedValue(kIndex, c.record), c.ok) << c.record.type;
    EXPECT_EQ(holder.setCalls, c.ok ? 1 : 0) << c.record.type;
    // An empty expected text marks a row whose formatted form is not compared. The pose and the
    // two-element vector are looked at more closely after the loop.
    if (!c.ok || c.formatted.empty()) continue;
    MSystem::SString out;
    holder.FormatValue(out, c.record.type, kIndex);
    EXPECT_EQ(Text(out), c.formatted) << c.record.type;
  }
  ValueHolder holder;
  ASSERT_TRUE(holder.SetTypedValue(kIndex, {typePose, &pose, 32}));
  EXPECT_EQ(holder.pose.pose1, 7u);
  EXPECT_EQ(holder.pose.weight1, 0.5);
  ASSERT_TRUE(holder.SetTypedValue(kIndex, {typeVector2, bytes, 16}));
  double two[2];
  EXPECT_TRUE(holder.GetVector2d(two, kIndex));
  EXPECT_EQ(holder.raw.size(), 16u);
}

TEST(ComposerParameterTyped, TextRecordsAreReadNoFurtherThanTheirLength) {
  // Heap blocks of exactly the record's size, so a read past it is caught.
  const struct {
    std::vector<char16_t> units;
    uint32_t length;
    std::u16string text;
  } cases[] = {
      {{u'a', u'b', u'c', u'd'}, 4, u"ab"},           // no terminator within the length
      {{u'a', u'b', u'c', u'd'}, 8, u"abcd"},         // none at all: the whole record
      {{u'a', u'b', 0, u'd'}, 8, u"ab"},              // the terminator ends it
      {{u'x'}, 1, u""},                               // half a unit
      {{0xD83D, 0xDE00, u'z'}, 6, u"\U0001F600z"},  // a pair of surrogates is two units
  };
  for (const auto& c : cases) {
    // Lengths are in bytes, so 4 covers two units, and an odd byte at the end makes no unit. The
    // length alone limits the read when no terminator comes first.
    std::unique_ptr<char16_t[]> block(new char16_t[c.units.size()]);
    std::copy(c.units.begin(), c.units.end(), block.get());
    ValueHolder holder;
    EXPECT_TRUE(holder.SetTypedValue(kIndex, {typeSelector, block.get(), c.length}));
    EXPECT_EQ(holder.text, c.text);
  }
  ValueHolder holder;
  // A null pointer is accepted for a text, unlike for a colour, and reaches the holder as no text
  // at all rather than as an empty one.
  EXPECT_TRUE(holder.SetTypedValue(kIndex, {typeCommand, nullptr, 8}));
  EXPECT_FALSE(holder.hasText);
}

TEST(ComposerParameterTyped, MatrixArraysRoundTripAndShortOrForeignBuffersAreRefused) {
  const uint32_t before = composer_test::HeapBlocks();
  const S3DMatrix matrices[3] = {S3DMatrix(1, 2, 3), S3DMatrix(4, 5, 6), S3DMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9)};
  ValueHolder holder;
  holder.SetMatrixArray(kIndex, matrices, 3);
  // The raw form is a head of five 32-bit words, 20 bytes, followed by 72 bytes per matrix: 236
  // bytes for three.
  ASSERT_EQ(holder.raw.size(), 20u + 72u * 3);
  uint32_t head[5];
  std::memcpy(head, holder.raw.data(), sizeof head);
  EXPECT_EQ(head[0], 0x100u);
  EXPECT_EQ(head[1], 0u);
  // This word counts the bytes from the matrix count onwards: 4 for the count itself and 216 for
  // the matrices, 220 in total.
  EXPECT_EQ(head[2], 4u + 72u * 3);
  EXPECT_EQ(head[3], 0u);
  EXPECT_EQ(head[4], 3u);
  {
    MSystem::SArray<S3DMatrix> out;
    // One matrix is already in the array. Reading appends behind it, so the length becomes 4 and
    // the comparison starts at element 1.
    out.Add(S3DMatrix());
    ASSERT_TRUE(holder.GetMatrixArray(out, kIndex));
    ASSERT_EQ(out.GetLength(), 4u);
    EXPECT_EQ(std::memcmp(&out[1], matrices, sizeof matrices), 0);
  }
  // The count promises more matrices than the bytes reported hold.
  ValueHolder shortHolder;
  shortHolder.raw = holder.raw;
  // The head still says 3 matrices, but 164 bytes have room for two after it.
  shortHolder.raw.resize(20 + 72 * 2);
  // A count that wraps 72 x count in 32 bits.
  ValueHolder wrapping;
  wrapping.raw = shortHolder.raw;
  // The product is 2^36 + 8. Computed in 32 bits it would look like 8 bytes, which fit easily, so
  // the size check must not be done with a product that wraps.
  const uint32_t huge = 0x38E38E39;  // 72 x huge = 8 (mod 2^32)
  // Offset 16 is the fifth word of the head, the matrix count.
  std::memcpy(wrapping.raw.data() + 16, &huge, 4);
  // Another tag, and fewer bytes than the head.
  ValueHolder foreign;
  foreign.raw = holder.raw;
  foreign.raw[0] = 0x01;
  ValueHolder tiny;
  tiny.raw.assign(8, 0);
  ValueHolder* refused[] = {&shortHolder, &wrapping, &foreign, &tiny};
  for (ValueHolder* h : refused) {
    MSystem::SArray<S3DMatrix> out;
    EXPECT_FALSE(h->GetMatrixArray(out, kIndex));
    // A refusal must leave the output empty, not filled with the matrices that did fit.
    EXPECT_EQ(out.GetLength(), 0u);
  }
  S3DSceneComposer::Parameter bare;
  MSystem::SArray<S3DMatrix> out;
  EXPECT_FALSE(bare.GetMatrixArray(out, kIndex));
  // The array that received matrices ended with its block above, so its memory must be back by the
  // time the count is compared.
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

TEST(ComposerParameterBase, NeutralValuesAndTypeName) {
  S3DSceneComposer::Parameter bare;
  // The outputs in this test start with other values, so the getters of a bare parameter must
  // write the identity, the zero vector and the empty pose instead of returning without touching
  // them.
  S3DMatrix m(2, 2, 2);
  bare.GetMatrix(m, 0);
  EXPECT_EQ(m.m[0][0], 1.0);
  EXPECT_EQ(m.m[0][1], 0.0);
  S3DVector v{1, 1, 1};
  bare.GetVector(v, S3DSceneComposer::Parameter::kDefaultIndex);
  EXPECT_EQ(v.x + v.y + v.z, 0.0);
  S3DPoseBlendValue pose;
  pose.pose2 = 5;
  bare.GetPose(pose, 0);
  EXPECT_EQ(pose.pose2, 0u);
  EXPECT_EQ(bare.GetString(0), nullptr);
  EXPECT_FALSE(bare.ParseValue(typeInteger, 0, nullptr));
  // Text is accepted although a bare parameter keeps none: the result says that the text was valid
  // for the type, not that it was stored.
  EXPECT_TRUE(bare.ParseValue(typeCommand, 0, u"x"));
  EXPECT_EQ(std::u16string(bare.GetTypeName()), u"Quillon4.SceneParameter");
  EXPECT_TRUE(bare.IsKindOf(&MSystem::SObject::m_RuntimeClass));
}

// The composer's error lines and the texts they are about.
class RecordingErrors : public S3DSceneComposer {
 public:
  std::vector<std::u16string> lines;
  std::vector<std::u16string> texts;
  // Both lists grow together, so equal indexes belong to the same error. Null arguments are stored
  // as empty texts, which keeps the lists in step.
  void OutputError(const char16_t* message, const char16_t*, int32_t, const char16_t* text) override {
    lines.push_back(message ? message : u"");
    texts.push_back(text ? text : u"");
  }
};

// Counts the scalar writes made while the writing thread holds the scene
// lock.
class LockWatchingHolder : public ValueHolder {
 public:
  int lockedWrites = 0;
  // The lock is checked at the moment of the write, and the call is then passed on so that the
  // value and the setter count stay correct. The mutex pointer is tested first because it may be
  // null.
  void SetScalar(uint32_t index, double v) override {
    if (MSystem::g_mutexGlobal && MSystem::g_mutexGlobal->GetLockCount() > 0) ++lockedWrites;
    ValueHolder::SetScalar(index, v);
  }
};

TEST(ComposerParameterGate, WritePropertyRefusesRealsNotFiniteOrPastTheLimitAndChangesNothing) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const double limit = SceneLimits::kMaxValueMagnitude;
  // This is the next double above the limit, so the table tests the boundary exactly: the limit
  // itself is written and the nearest larger value is refused.
  const double past = std::nextafter(limit, inf);
  // The value goes into the eighth of the nine reals, so a check that stopped after the first few
  // would miss it. The pose below uses its factor for the same reason.
  const auto matrixWith = [](double d) {
    S3DMatrix m(1, 0, 0, 0, 1, 0, 0, 0, 1);
    m.m[2][1] = d;
    return m;
  };
  const auto pose = [](double factor) {
    S3DPoseBlendValue p;
    p.pose1 = 3;
    p.weight1 = 0.5;
    p.factor = factor;
    return p;
  };
  struct Case {
    const char* what;
    int32_t type;
    std::vector<uint8_t> bytes;
    S3DWriteVerdict verdict;
  };
  // The argument is taken by reference, so an array keeps its full size: two doubles give 16 bytes
  // and sixteen give 128.
  const auto of = [](const auto& value) {
    const auto* b = reinterpret_cast<const uint8_t*>(&value);
    return std::vector<uint8_t>(b, b + sizeof value);
  };
  const double two[2] = {1.0, -inf};
  const double four[4] = {nan, 0, 0, 1};
  double sixteen[16] = {};
  sixteen[15] = -past;
  // A binary value is the holder's to judge, whatever its bytes say.
  const double binary[2] = {nan, inf};
  const Case cases[] = {
      {"scalar nan", typeScalar, of(nan), S3DWriteVerdict::notFinite},
      {"scalar +inf", typeScalar, of(inf), S3DWriteVerdict::notFinite},
      {"scalar -inf", typeScalar, of(-inf), S3DWriteVerdict::notFinite},
      {"scalar past", typeScalar, of(past), S3DWriteVerdict::pastLimit},
      {"scalar -past", typeScalar, of(-past), S3DWriteVerdict::pastLimit},
      {"scalar limit", typeScalar, of(-limit), S3DWriteVerdict::written},
      {"scalar ordinary", typeScalar, of(0.75), S3DWriteVerdict::written},
      {"position nan", typePosition, of(S3DVector{0, nan, 0}), S3DWriteVerdict::notFinite},
      {"color past", typeColor, of(S3DVector{0, 0, past}), S3DWriteVerdict::pastLimit},
      {"zoom ordinary", typeZoom, of(S3DVector{1, 2, 3}), S3DWriteVerdict::written},
      {"matrix inf", typeMatrix, of(matrixWith(inf)), S3DWriteVerdict::notFinite},
      {"rotation past", typeRotation, of(matrixWith(past)), S3DWriteVerdict::pastLimit},
      {"matrix ordinary", typeMatrix, of(matrixWith(-2.5)), S3DWriteVerdict::written},
      {"pose nan", typePose, of(pose(nan)), S3DWriteVerdict::notFinite},
      {"pose ordinary", typePose, of(pose(0.25)), S3DWriteVerdict::written},
      {"vector2 -inf", typeVector2, of(two), S3DWriteVerdict::notFinite},
      {"vector4 nan", typeVector4, of(four), S3DWriteVerdict::notFinite},
      {"matrix4 past", typeMatrix4, of(sixteen), S3DWriteVerdict::pastLimit},
      {"binary", typeBinary, of(binary), S3DWriteVerdict::written},
      {"integer", typeInteger, of(int32_t{INT32_MIN}), S3DWriteVerdict::written},
      {"short scalar", typeScalar, std::vector<uint8_t>(4), S3DWriteVerdict::shortRecord},
      {"unknown", 16, of(0.5), S3DWriteVerdict::unknownType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockWatchingHolder holder;
    holder.scalar = 0.125;
    const uint32_t length = static_cast<uint32_t>(c.bytes.size());
    const S3DTypedValueRecord record{c.type, c.bytes.data(), length};
    // The 99 shows that consumed is set in each case, including the refusals, where it must be 0.
    uint32_t consumed = 99;
    EXPECT_EQ(holder.WriteProperty(kIndex, record, &consumed), c.verdict);
    const bool written = c.verdict == S3DWriteVerdict::written;
    EXPECT_EQ(holder.setCalls, written ? 1 : 0);
    // A typed value that was written still reports 0 consumed. The length comes back just for
    // binary records, whose bytes are handed over as they are.
    EXPECT_EQ(consumed, written && c.type == typeBinary ? length : 0u);
    EXPECT_EQ(S3DDescribeWriteVerdict(c.verdict) == nullptr, written);
    // SetTypedValue is the same gate with the documents' limit: it keeps
    // every finite value.
    LockWatchingHolder again;
    again.scalar = 0.125;
    // A value past the limit is the one case where the two calls differ: WriteProperty refuses it
    // and SetTypedValue stores it. Infinities, nan, short records and unknown types fail in both.
    EXPECT_EQ(again.SetTypedValue(kIndex, record), written || c.verdict == S3DWriteVerdict::pastLimit);
    if (c.type == typeScalar) {
      // After a refusal the scalar must still be 0.125. The bytes are read as a double just for
      // written rows, so the 4-byte record is never read past its end.
      EXPECT_EQ(holder.scalar, written ? *reinterpret_cast<const double*>(c.bytes.data()) : 0.125);
      EXPECT_EQ(holder.lockedWrites, written ? 1 : 0) << "the setter runs under the scene lock";
    }
  }
}

TEST(ComposerParameterGate, ParseValueGoesThroughTheGateAndReportsRefusals) {
  struct Case {
    int32_t type;
    const char16_t* text;
    bool ok;
    const char16_t* formatted;  // FormatValue afterwards (unchanged on refusal)
    size_t errors;
  };
  const Case cases[] = {
      // Numbers too large for a double read as infinities.
      {typeScalar, u"1e999", false, u"0.125", 1},
      {typeScalar, u"-1e999", false, u"0.125", 1},
      // A document keeps every finite value, past the scripts' limit too.
      {typeScalar, u"-1e300", true, nullptr, 0},
      {typePosition, u"1 1e999 3", false, u"0.000000 0.000000 0.000000", 1},
      {typePosition, u"1 2e40 3", true, nullptr, 0},
      {typeVector2, u"0 -1e999", false, u"0. 0.", 1},
      {typeMatrix, u"1 0 0 0 1 0 0 0 1e999", false,
       u"1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000", 1},
      {typeVector4, u"1 2 3 4", true, u"1. 2. 3. 4.", 0},
      // Text that holds no value of the type is no refusal of the gate:
      // false, as before, with nothing reported.
      {typeScalar, u"x", false, u"0.125", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::u16string(c.text).size());
    composer_test::ValueHolder holder;
    holder.scalar = 0.125;
    // The recorder is passed in as the composer that receives the errors, and a new one per row
    // keeps the counts separate.
    RecordingErrors errors;
    EXPECT_EQ(holder.ParseValue(c.type, kIndex, c.text, &errors), c.ok) << c.type;
    EXPECT_EQ(holder.setCalls, c.ok ? 1 : 0) << c.type;
    EXPECT_EQ(errors.lines.size(), c.errors) << c.type;
    if (c.errors) {
      // The message is the same for each refused row, and the text reported with it is the
      // complete input, not just the number at fault.
      EXPECT_EQ(errors.lines[0], u"値が有限の数ではありません");
      EXPECT_EQ(errors.texts[0], std::u16string(c.text));
    }
    // A null expectation skips the comparison for very large accepted values. For refused rows the
    // text must show the starting value, such as 0.125.
    if (!c.formatted) continue;
    MSystem::SString out;
    holder.FormatValue(out, c.type, kIndex);
    EXPECT_EQ(Text(out), c.formatted) << c.type;
  }
}

}  // namespace
