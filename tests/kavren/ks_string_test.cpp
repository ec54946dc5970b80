#include "kavren/ks_string.h"

#include <gtest/gtest.h>

#include <vector>

#include "kavren/ks_context.h"
#include "kavren/ks_number.h"
#include "kavren_test_support.h"
#include "system/s_smart_buffer.h"
#include "system/s_xml_document.h"
#include "zsl/zsl_heap.h"


namespace ks_string_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::Text;

class Strings : public MachineTest {
 protected:
  void TearDown() override {
    for (KSObject* object : held) ctx->ReleaseObject(object);
    MachineTest::TearDown();
  }
  KSObject* Hold(KSObject* object) {
    held.push_back(object);
    return object;
  }
  KSObject* Str(const char16_t* text) { return Hold(ctx->NewString(text)); }
  KSObject* Int(int64_t v) { return Hold(ctx->NewInteger(v, kIntegerInt64)); }
  // The result as text, "<none>" for no object; the result is released.
  std::u16string Take(KSObject* result) {
    std::u16string text = ObjectText(result);
    if (result && ks_cast<KSString>(result)) text = Text(ks_cast<KSString>(result)->GetText());
    ctx->ReleaseObject(result);
    return text;
  }

  std::vector<KSObject*> held;
};

TEST_F(Strings, TruthAndConversions) {
  EXPECT_FALSE(Str(u"")->AsBoolean());
  EXPECT_TRUE(Str(u"0")->AsBoolean());
  EXPECT_TRUE(Str(u" ")->AsBoolean());
  int64_t i = 9;
  double d = 9;
  EXPECT_TRUE(Str(u"abc")->AsInteger(i));
  EXPECT_TRUE(Str(u"abc")->AsDouble(d));
  EXPECT_TRUE(Str(u"-42")->AsInteger(i));
  EXPECT_EQ(i, -42);
}

TEST_F(Strings, OperatorsFollowTheTable) {
  EXPECT_EQ(Take(Str(u"ab")->OpMultiply(ctx, Int(3))), u"ababab");
  EXPECT_EQ(Take(Str(u"ab")->OpMultiply(ctx, Int(0))), u"");
  EXPECT_EQ(Take(Str(u"ab")->OpMultiply(ctx, Int(-2))), u"baba");
  EXPECT_EQ(Take(Str(u"x")->OpMultiply(ctx, Str(u"2"))), u"xx");
  EXPECT_EQ(Take(Str(u"")->OpMultiply(ctx, Int(INT64_MIN))), u"");
  EXPECT_EQ(Str(u"x")->OpMultiply(ctx, nullptr), nullptr);
  EXPECT_EQ(Take(Str(u"abc")->OpNegate(ctx)), u"cba");
  EXPECT_EQ(Take(Str(u"a")->OpNegate(ctx)), u"a");
  EXPECT_EQ(Take(Str(u"")->OpNegate(ctx)), u"");
  EXPECT_EQ(Take(Str(u"ab")->OpUnaryPlus(ctx)), u"ab");
  EXPECT_EQ(Take(Str(u"1")->OpAdd(ctx, Int(2))), u"12");
  EXPECT_EQ(Take(Str(u"1")->OpAdd(ctx, Hold(ctx->NewNumber(2.5)))), u"12.5");
  EXPECT_EQ(Str(u"1")->OpAdd(ctx, nullptr), nullptr);
  // A number followed by a string is text as well.
  EXPECT_EQ(Take(Int(1)->OpAdd(ctx, Str(u"a"))), u"1a");
  EXPECT_FALSE(ctx->HasException());

  // Undefined operators keep the default message.
  EXPECT_EQ(Str(u"a")->OpDivide(ctx, Int(1)), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"未定義の / 演算子です");
  ctx->ClearException();
}

TEST_F(Strings, ComparisonsAreInCodeUnitOrder) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    bool less;
  } rows[] = {
      {u"ab", u"abc", true},
      {u"Z", u"a", true},
      {u"a", u"\u00e9", true},
      {u"abc", u"abc", false},
      {u"\U0001F600", u"\uFFFF", true},  // a surrogate unit sorts below U+FFFF
  };
  for (const auto& row : rows) {
    KSObject* result = Str(row.a)->OpLess(ctx, Str(row.b));
    EXPECT_EQ(result->AsBoolean(), row.less) << (&row - rows);
    ctx->ReleaseObject(result);
  }
  KSObject* ge = Str(u"abc")->OpGreaterEqual(ctx, Str(u"abc"));
  EXPECT_TRUE(ge->AsBoolean());
  ctx->ReleaseObject(ge);

  KSObject* eqNull = Str(u"x")->OpEqual(ctx, nullptr);
  KSObject* neNull = Str(u"x")->OpNotEqual(ctx, nullptr);
  KSObject* ltNull = Str(u"x")->OpLess(ctx, nullptr);
  EXPECT_FALSE(eqNull->AsBoolean());
  EXPECT_TRUE(neNull->AsBoolean());
  EXPECT_FALSE(ltNull->AsBoolean());
  ctx->ReleaseObject(eqNull);
  ctx->ReleaseObject(neNull);
  ctx->ReleaseObject(ltNull);
  // == dereferences a reference operand.
  KSObject* reference = Hold(ctx->NewReference(ctx->NewString(u"x")));
  KSObject* eqRef = Str(u"x")->OpEqual(ctx, reference);
  EXPECT_TRUE(eqRef->AsBoolean());
  ctx->ReleaseObject(eqRef);
}

TEST_F(Strings, AssignmentWritesTheTextOrRaises) {
  KSObject* s = Str(u"old");
  KSObject* result = s->OpAssign(ctx, Int(5));
  EXPECT_EQ(result, s);
  ctx->ReleaseObject(result);
  EXPECT_EQ(ObjectText(s), u"5");
  result = s->OpAssign(ctx, s);
  ctx->ReleaseObject(result);
  EXPECT_EQ(ObjectText(s), u"5");
  EXPECT_EQ(s->OpAssign(ctx, nullptr), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"文字列へ変換できません");
  ctx->ClearException();

  // The compound assignment changes the left string in place.
  KSObject* t = Str(u"ab");
  result = t->OpAddAssign(ctx, Str(u"c"));
  EXPECT_EQ(result, t);
  ctx->ReleaseObject(result);
  result = t->OpMultiplyAssign(ctx, Int(2));
  ctx->ReleaseObject(result);
  EXPECT_EQ(ObjectText(t), u"abcabc");
}

TEST_F(Strings, TextWithAZeroUnitIsCutThereWhenHandedOn) {
  auto* s = ks_cast<KSString>(Str(u""));
  s->GetText().Append(u"ab\0cd", 5);
  ASSERT_EQ(s->GetText().GetTextLength(), 5u);
  EXPECT_EQ(Take(s->Duplicate(ctx)), u"ab");
  EXPECT_EQ(Take(s->OpAdd(ctx, Str(u"!"))), u"ab!");
  EXPECT_EQ(Take(s->OpMultiply(ctx, Int(2))).size(), 10u);
}

TEST_F(Strings, AppendTextQuotesWithoutEscapes) {
  kavren_test::TextSink sink;
  Str(u"a\"b")->AppendText(&sink, 0, MSystem::SString());
  EXPECT_EQ(sink.Text(), u"\"a\"b\"");
}

TEST_F(Strings, BodiesAndXmlRoundTrip) {
  KSObject* s = Str(u"h\u00e9llo \U0001F600");
  MSystem::SSmartBuffer buffer;
  EXPECT_EQ(s->SerializeObject(ctx, &buffer), 0);
  EXPECT_EQ(buffer.GetLength(), 4u + 2u * 8u);
  buffer.Seek(0, 0);
  KSObject* copy = Str(u"x");
  EXPECT_EQ(copy->DeserializeObject(ctx, &buffer), 0);
  EXPECT_EQ(ObjectText(copy), ObjectText(s));
  MSystem::SSmartBuffer cut;
  cut.Write("\x05\x00\x00\x00\x41\x00", 6);
  cut.Seek(0, 0);
  EXPECT_EQ(copy->DeserializeObject(ctx, &cut), 1);

  MSystem::SXMLDocument element;
  EXPECT_EQ(s->SerializeToXML(ctx, &element), 0);
  KSObject* fromXml = Str(u"x");
  EXPECT_EQ(fromXml->DeserializeFromXML(ctx, &element), 0);
  EXPECT_EQ(ObjectText(fromXml), ObjectText(s));
  MSystem::SXMLDocument empty;
  EXPECT_EQ(fromXml->DeserializeFromXML(ctx, &empty), 0);
  EXPECT_EQ(ObjectText(fromXml), u"");
}

TEST_F(Strings, HugeResultsGiveNoObjectAndAllocateNothing) {
  KSObject* ab = Str(u"ab");
  KSObject* times = Int(2000000000);
  uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  // Text buffers come from the allocator hooks, which the heap's count
  // does not see: the hooks record what is asked of them.
  kavren_test::RefusingLargeBlocks watching;
  EXPECT_EQ(ab->OpMultiply(ctx, times), nullptr);
  EXPECT_EQ(ab->OpMultiply(ctx, Int(-2000000000)), nullptr);
  EXPECT_EQ(ab->OpMultiply(ctx, Int(INT64_MIN)), nullptr);
  EXPECT_EQ(ab->OpMultiply(ctx, Int(INT64_MAX)), nullptr);
  EXPECT_EQ(Str(u"a")->OpMultiply(ctx, Int(int64_t{1} << 32)), nullptr);
  EXPECT_FALSE(ctx->HasException());
  EXPECT_LT(watching.GetLargestRequest(), size_t{4096});
  // Only the test's own operands were made meanwhile.
  EXPECT_LE(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks + 8);
}

// Results under the unit cap that the heap cannot hold (its blocks stop
// below 2^30 units) give no object either; the process lives on.
TEST_F(Strings, ResultsTheHeapCannotHoldGiveNoObject) {
  KSObject* ab = Str(u"ab");
  EXPECT_EQ(ab->OpMultiply(ctx, Int(600000000)), nullptr);
  EXPECT_EQ(ab->OpMultiply(ctx, Int(-600000000)), nullptr);
  EXPECT_EQ(Str(u"x")->OpMultiply(ctx, Int(kMaxStringUnits)), nullptr);
  EXPECT_FALSE(ctx->HasException());
  EXPECT_EQ(Take(ab->OpMultiply(ctx, Int(2))), u"abab");
}

TEST_F(Strings, ConcatenationsTheHeapRefusesGiveNoObject) {
  // 2^19 - 1 units and the terminator fill the largest block exactly.
  KSObject* half = Hold(Str(u"a")->OpMultiply(ctx, Int(262143)));
  KSObject* full = Hold(Str(u"b")->OpMultiply(ctx, Int(524287)));
  ASSERT_NE(half, nullptr);
  ASSERT_NE(full, nullptr);
  KSObject* number = Hold(ctx->NewNumber(2.5));
  kavren_test::RefusingLargeBlocks refusing;
  EXPECT_EQ(full->OpAdd(ctx, Str(u"c")), nullptr);
  EXPECT_EQ(full->OpMultiply(ctx, Int(2)), nullptr);
  EXPECT_EQ(half->OpMultiply(ctx, Int(-3)), nullptr);
  EXPECT_EQ(Int(12)->OpAdd(ctx, full), nullptr);
  EXPECT_EQ(number->OpAdd(ctx, full), nullptr);
  EXPECT_FALSE(ctx->HasException());
  // What fits is still made.
  KSObject* joined = half->OpAdd(ctx, half);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(ks_cast<KSString>(joined)->GetText().GetTextLength(), 524286u);
  ctx->ReleaseObject(joined);
  EXPECT_EQ(Take(Int(12)->OpAdd(ctx, Str(u"x"))), u"12x");
}

// A String that only one pointer holds grows in place, its buffer doubling:
// 4,000 appends keep one object and move the text a handful of times (a new
// string per append copied the whole text each time).
TEST_F(Strings, AppendsThroughTheOnlyPointerGrowOneBufferGeometrically) {
  auto run = [this] {
    KSObject* pointer = ctx->NewPointer(ctx->NewString(u""), nullptr);
    KSObject* piece = ctx->NewString(u"ab");
    KSObject* first = pointer->GetObject();
    std::vector<const char16_t*> buffers;
    for (int i = 0; i < 4000; ++i) {
      KSObject* result = pointer->OpAddAssign(ctx, piece);
      EXPECT_EQ(result, pointer);
      ctx->ReleaseObject(result);
      if (pointer->GetObject() != first) break;
      const char16_t* data = ks_cast<KSString>(first)->GetText().GetString();
      if (buffers.empty() || buffers.back() != data) buffers.push_back(data);
    }
    EXPECT_EQ(pointer->GetObject(), first);
    EXPECT_LE(buffers.size(), 20u);
    const MSystem::SString& text = ks_cast<KSString>(pointer->GetObject())->GetText();
    EXPECT_EQ(text.GetTextLength(), 8000u);
    EXPECT_EQ(text.GetCharAt(0), u'a');
    EXPECT_EQ(text.GetCharAt(7999), u'b');
    ctx->ReleaseObject(piece);
    ctx->ReleaseObject(pointer);
  };
  // The first run fills the context's object cache; the second leaves the
  // heap's count where it found it.
  run();
  const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  run();
  EXPECT_FALSE(ctx->HasException());
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
}

// In place or not, += leaves what a new string from + would: the own text
// up to its first zero unit, then the operand's whole text; other holders
// of the string keep the old text.
TEST_F(Strings, AppendInPlaceGivesWhatPlusThenAssignmentGives) {
  struct Case {
    const char16_t* script;
    const char16_t* result;
  };
  const Case cases[] = {
      {u"var a = \"x\"; var b = a; b += \"y\"; return a;", u"x"},
      {u"var a = \"x\"; var b = a; b += \"y\"; return b;", u"xy"},
      {u"var s = \"ab\"; s += s; s += s; return s;", u"abababab"},
      {u"var s = \"\"; for (var i = 0; i < 5; i++) s += i; return s;", u"01234"},
      {u"String s = \"a\"; s += 1.5; s += true; return s;", u"a1.5true"},
      {u"var a = [\"x\"]; var s = a[0]; s += \"y\"; return a[0] + s;", u"xxy"},
      {u"var s = \"a\"; var t = s += \"b\"; t += \"c\"; return s + \",\" + t;", u"ab,abc"},
      {u"var s = \"a\"; s += null; return s;", u"anull"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kavren_test::RunScript(ctx, c.script), c.result) << std::u16string(c.script).size();
  }
  // Zero units: the own text is cut at its first, the operand's are kept.
  KSObject* pointer = Hold(ctx->NewPointer(ctx->NewString(u""), nullptr));
  auto* text = ks_cast<KSString>(pointer->GetObject());
  text->GetText().Append(u"ab\0cd", 5);
  const struct {
    const char16_t* piece;
    uint32_t pieceLength;
    std::u16string expected;
  } steps[] = {
      {u"!", 1, u"ab!"},
      {u"\0z", 2, std::u16string(u"ab!\0z", 5)},
      {u"q", 1, u"ab!q"},
      {u"", 0, u"ab!q"},
  };
  for (const auto& step : steps) {
    auto* piece = ks_cast<KSString>(Str(u""));
    piece->GetText().Append(step.piece, step.pieceLength);
    ctx->ReleaseObject(pointer->OpAddAssign(ctx, piece));
    EXPECT_EQ(pointer->GetObject(), text);
    EXPECT_EQ(Text(ks_cast<KSString>(pointer->GetObject())->GetText()), step.expected);
  }
  EXPECT_FALSE(ctx->HasException());
}

// The count of leading units known to hold no zero (kept so that + and +=
// need not scan the own text again) follows every way the text changes.
TEST_F(Strings, TheZeroFreeCountFollowsEveryChangeOfTheText) {
  auto plus = [this](KSObject* left, const char16_t* right) { return Take(left->OpAdd(ctx, Str(right))); };
  auto* s = ks_cast<KSString>(Str(u"abc"));
  EXPECT_EQ(plus(s, u"!"), u"abc!");  // counted: 3
  s->GetText().SetCharAt(1, 0);       // a writer through the text
  EXPECT_EQ(plus(s, u"!"), u"a!");
  s->SetString(u"xyz");
  EXPECT_EQ(plus(s, u"!"), u"xyz!");
  ctx->ReleaseObject(s->OpAssign(ctx, Str(u"q")));
  EXPECT_EQ(plus(s, u"!"), u"q!");
  // A result of + carries the count over the operand's zero.
  auto* zero = ks_cast<KSString>(Str(u""));
  zero->GetText().Append(u"\0z", 2);
  KSObject* joined = Hold(s->OpAdd(ctx, zero));
  ASSERT_EQ(ks_cast<KSString>(joined)->GetText().GetTextLength(), 3u);
  EXPECT_EQ(plus(joined, u"!"), u"q!");
  ks_cast<KSString>(joined)->GetText().SetCharAt(1, u'y');
  EXPECT_EQ(plus(joined, u"!"), u"qyz!");
  MSystem::SSmartBuffer buffer;
  ASSERT_EQ(zero->SerializeObject(ctx, &buffer), 0);
  buffer.Seek(0, 0);
  ASSERT_EQ(s->DeserializeObject(ctx, &buffer), 0);
  EXPECT_EQ(plus(s, u"!"), u"!");
  ks_cast<KSString>(s)->SetInteger(12);
  EXPECT_EQ(plus(s, u"!"), u"12!");
  EXPECT_FALSE(ctx->HasException());
}

}  // namespace
