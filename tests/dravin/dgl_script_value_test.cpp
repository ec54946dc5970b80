// Script values of both languages: conversions, setters, members, the
// saved form and the engines' factories.
#include "common/dravin/dgl_script_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "common/dravin/dgl_object.h"
#include "dravin/dravin_test_support.h"
#include "support/memory_file.h"
#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_xml_document.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace dgl_script_value_test {

using DravinGL::ScriptEngine;
using DravinGL::ScriptValue;
using dravin_test::Narrow;
using MSystem::SXMLDocument;

// A Kavren machine with an engine over a context of it.
class KavrenValues : public ::testing::Test {
 protected:
  // The machine comes first because the context is built over it. The context is handed to the
  // engine at once and no pointer to it is kept here, so tests reach it through Context().
  void SetUp() override {
    m_vm = new Kavren::KSVirtualMachine;
    m_vm->Initialize(0);
    m_engine.SetKavren(new Kavren::KSContext(m_vm, nullptr));
  }
  // Undoes SetUp from the inside out: the engine lets go of its context while the machine under it
  // still exists, then the machine is reset and given back. By then no context is left to release
  // it with, hence ReleaseWithoutContext.
  void TearDown() override {
    m_engine.Release();
    m_vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(m_vm);
  }
  Kavren::KSContext* Context() { return m_engine.GetKavrenContext(); }
  Kavren::KSVirtualMachine* m_vm = nullptr;
  ScriptEngine m_engine;
};

// A Vantor machine with an engine over a task of it; its objects are all
// given back by the end of each test.
class VantorValues : public ::testing::Test {
 protected:
  // The block count is read before the machine exists, so what the machine itself allocates is
  // part of the balance that TearDown checks. The local task pointer ends with SetUp; from then on
  // the engine's hold keeps the task.
  void SetUp() override {
    m_live = Vantor::Object::LiveBlocks();
    m_vm = new Vantor::LVirtualMachine();
    m_vm->Initialize();
    m_vm->SetCurrent();
    Vantor::LPtr<Vantor::LTaskObj> task(m_vm->NewTask());
    m_engine.SetVantor(task.Ptr());
  }
  // The engine goes before the machine its task belongs to. The count is compared last, when the
  // values local to the test body are gone too, so one reference not given back in any test of
  // this fixture fails here.
  void TearDown() override {
    m_engine.Release();
    Vantor::LPtr<Vantor::LVirtualMachine>::Release(m_vm);
    EXPECT_EQ(Vantor::Object::LiveBlocks(), m_live);
  }
  Vantor::LVirtualMachine* m_vm = nullptr;
  ScriptEngine m_engine;
  int64_t m_live = 0;
};

// A kind 0 value of the engine's, ready for LoadFromXML.
ScriptValue EmptyKavren(ScriptEngine& engine) { return ScriptValue(nullptr, engine.GetKavrenContext()); }

// Four values share one element, which works because each is saved as a child of its own and the
// "kavren" attribute says which child is meant.
TEST_F(KavrenValues, IntegersRealsTextsAndMapsSurviveTheSavedForm) {
  ScriptValue integer = m_engine.NewInteger();
  ASSERT_EQ(integer.GetKind(), ScriptValue::kindKavren);
  ASSERT_FALSE(integer.IsNull());
  EXPECT_TRUE(integer.SetInteger(-42));
  // The number object is made by the context directly and wrapped together with that context,
  // since a Kavren value needs both.
  ScriptValue real = ScriptValue::AdoptKavren(Context()->NewNumber(0.1), Context());
  ScriptValue text = m_engine.NewString();
  EXPECT_TRUE(text.SetString(u"\u58f0 <&>"));
  ScriptValue map = m_engine.NewMap();
  ASSERT_FALSE(map.IsNull());
  EXPECT_TRUE(map.SetMember(m_engine, u"n", integer));
  EXPECT_TRUE(map.SetMember(m_engine, u"t", text));

  SXMLDocument element;
  element.SetTag(u"value");
  // Takes child index 0, so the saved index has to be a position among all children and not a
  // count of saved values: the four values land at 1 to 4.
  element.AddChild(new SXMLDocument)->SetTag(u"unrelated");
  const ScriptValue* values[] = {&integer, &real, &text, &map};
  // Each save appends a child and overwrites the attributes of the one before it, so after the
  // loop the index is that of the map, 4.
  for (const ScriptValue* value : values) value->SaveToXML(m_engine, &element);
  // One unrelated child and four values. The map's two members sit inside the map's child and do
  // not count here.
  ASSERT_EQ(element.GetChildCount(), 5u);
  EXPECT_EQ(Narrow(element.GetAttrString(u"type", u"")), "kavren");
  EXPECT_EQ(element.GetAttrInteger(u"kavren", -1), 4) << "the last value's child";

  // Each value read back from its own child.
  for (int i = 0; i < 4; ++i) {
    // The saves left just the last index behind, so it is set by hand to reach each child in turn.
    element.SetAttrInteger(u"kavren", i + 1);
    // Starting from a null value means that whatever is found afterwards came from the element.
    ScriptValue back = EmptyKavren(m_engine);
    back.LoadFromXML(m_engine, &element);
    ASSERT_FALSE(back.IsNull()) << i;
    switch (i) {
      case 0: EXPECT_EQ(back.AsInteger(), -42); break;
      case 1: EXPECT_EQ(back.AsDouble(), 0.1); break;
      case 2: EXPECT_EQ(back.AsString().GetString(), std::u16string(u"\u58f0 <&>")); break;
      case 3:
        EXPECT_EQ(back.GetMember(m_engine, u"n").AsInteger(), -42);
        // The text is five UTF-16 units: one CJK character, a space and three marks. Narrow gives
        // one char for each of them here, so the size is 5 and not the 7 bytes UTF-8 would take.
        EXPECT_EQ(Narrow(back.GetMember(m_engine, u"t").AsString()).size(), 5u);
        break;
    }
  }
}

// Tells two failures of a load apart: a child whose tag is refused makes the value null, while an
// index without a child leaves the old value in place.
TEST_F(KavrenValues, SavedElementsOfClassesTheReaderDoesNotMakeReadNull) {
  const char16_t* tags[] = {u"Nothing", u"Thread", u"File", u"System", u"KSVirtualMachine"};
  for (const char16_t* tag : tags) {
    SXMLDocument element;
    element.SetTag(u"value");
    element.AddChild(new SXMLDocument)->SetTag(tag);
    // The index names the one child there is, so it is the tag that gets refused and not the
    // index.
    element.SetAttrInteger(u"kavren", 0);
    // Not null to begin with, so the null seen below is the work of the load.
    ScriptValue value = m_engine.NewInteger();
    value.LoadFromXML(m_engine, &element);
    EXPECT_TRUE(value.IsNull()) << Narrow(tag);
    // Null but still a Kavren value: the load drops the object and keeps the kind.
    EXPECT_EQ(value.GetKind(), ScriptValue::kindKavren);
    // The context is shared by all rounds of the loop, so an exception left by one refusal would
    // spill into the next.
    EXPECT_FALSE(Context()->HasException());
  }
  // An index naming no child leaves the value as it was.
  SXMLDocument element;
  element.SetTag(u"value");
  element.SetAttrInteger(u"kavren", 3);
  ScriptValue value = m_engine.NewInteger();
  value.SetInteger(5);
  value.LoadFromXML(m_engine, &element);
  EXPECT_EQ(value.AsInteger(), 5);
}

TEST_F(KavrenValues, CopiesShareTheObjectAndNeutralAnswersRaiseNothing) {
  ScriptValue text = m_engine.NewString();
  text.SetString(u"7");
  ScriptValue copy(text);
  // A copy refers to the same object; a change made through one value is seen through the other.
  EXPECT_EQ(copy.GetKavrenObject(), text.GetKavrenObject());
  EXPECT_EQ(copy.GetKavrenContext(), Context());
  // Starts without a kind, so the assignment has to bring the kind and the context along with the
  // object.
  ScriptValue assigned;
  assigned = copy;
  EXPECT_EQ(assigned.GetKind(), ScriptValue::kindKavren);
  EXPECT_EQ(Narrow(assigned.AsString()), "7");
  // A text takes no members: refused, and no exception stays behind.
  EXPECT_FALSE(text.SetMember(m_engine, u"x", copy));
  EXPECT_FALSE(Context()->HasException());
  // The missing member is answered by a value of the Kavren kind, again without an exception left
  // in the context.
  EXPECT_EQ(text.GetMember(m_engine, u"x").GetKind(), ScriptValue::kindKavren);
  EXPECT_FALSE(Context()->HasException());
  ScriptValue none;
  // A value without a kind writes nothing, so even a null element is accepted here. The real
  // element below gets neither a child nor an attribute.
  none.SaveToXML(m_engine, nullptr);
  SXMLDocument element;
  none.SaveToXML(m_engine, &element);
  EXPECT_EQ(element.GetChildCount(), 0u);
  EXPECT_EQ(element.GetAttributes().GetLength(), 0u);
}

// Before, an assigned value and one read back kept the context of the value
// they replaced (none for a value made empty): its object was given back
// and reached without the context that made it.
TEST_F(KavrenValues, AssignedAndReadValuesHoldTheContextOfTheirObject) {
  ScriptValue map = m_engine.NewMap();
  ScriptValue one = m_engine.NewInteger();
  one.SetInteger(1);
  ASSERT_TRUE(map.SetMember(m_engine, u"a", one));
  SXMLDocument element;
  // Saved once, outside the rounds, so both rounds read the same element and do the same work.
  map.SaveToXML(m_engine, &element);
  for (int round = 0; round < 2; ++round) {
    // Taken before the inner block opens and compared after it closes, when both values made in it
    // have given their objects back.
    const uint32_t before = dravin_test::UsedBlocks();
    {
      ScriptValue assigned;
      assigned = map;
      EXPECT_EQ(assigned.GetKavrenContext(), Context());
      EXPECT_EQ(assigned.GetKavrenObject(), map.GetKavrenObject());
      // Has neither object nor context, so the context it reports after the load can have come
      // from nowhere but the engine passed in.
      ScriptValue read(nullptr, nullptr);
      read.LoadFromXML(m_engine, &element);
      EXPECT_EQ(read.GetKavrenContext(), Context());
      EXPECT_EQ(read.GetMember(m_engine, u"a").AsInteger(), 1);
      assigned = read;  // the map given back, the read one held twice
      EXPECT_EQ(assigned.GetKavrenObject(), read.GetKavrenObject());
      // The assignment gave back one reference to the map; the map's own must still keep the
      // object and its members alive.
      EXPECT_EQ(map.GetMember(m_engine, u"a").AsInteger(), 1);
    }
    // The first round may fill the context's pools; the second shows no leak.
    if (round) {
      EXPECT_EQ(dravin_test::UsedBlocks(), before);
    }
  }
}

// A state holding one saved value, then a mark after it.
class ValueState : public DravinGL::DGLObject {
 public:
  // The engine is held by reference and must outlive the state.
  ValueState(ScriptEngine& engine, ScriptValue value) : m_engine(engine), m_value(std::move(value)) {}
  DravinGL::DGLKernel* GetKernel() override { return nullptr; }
  // The order matters: the mark is written behind the value, so a reader that gives up inside the
  // value never gets to it.
  int32_t SaveState(SXMLDocument* element, DravinGL::DGLKernel*) override {
    m_value.SaveToXML(m_engine, element->GetOrAddElement(u"value"));
    element->GetOrAddElement(u"after")->SetAttrInteger(u"mark", 42);
    return 0;
  }
  // Looks both children up by name and copes with either missing. A mark of -1 means that "after"
  // was not reached or carried no number.
  int32_t LoadState(SXMLDocument* element, DravinGL::DGLKernel*) override {
    SXMLDocument* value = element->GetChildTag(SXMLDocument::tagElement, u"value");
    if (value) m_value.LoadFromXML(m_engine, value);
    SXMLDocument* after = element->GetChildTag(SXMLDocument::tagElement, u"after");
    mark = after ? after->GetAttrInteger(u"mark", -1) : -1;
    return 0;
  }
  int32_t ResetState(DravinGL::DGLKernel*) override { return 0; }
  ScriptEngine& m_engine;
  ScriptValue m_value;
  int64_t mark = -1;
};

// Before, a Kavren value nested deeper than the XML reader takes was saved
// whole; reading the state back stopped at it and lost everything after it
// (here the mark). Now such a value is saved as null and the rest survives.
TEST_F(KavrenValues, AValueNestedTooDeepForTheReaderIsSavedAsNullAndSparesTheRest) {
  // One chain well within the reader's depth and one well beyond it; the exact limit is not pinned
  // down here.
  const struct {
    int maps;
    bool survives;
  } cases[] = {{20, true}, {100, false}};
  for (const auto& c : cases) {
    ScriptValue top = m_engine.NewMap();
    // A copy that shares the object, so members set through it grow the map under "top" while "at"
    // walks down the chain.
    ScriptValue at = top;
    for (int i = 0; i < c.maps; ++i) {
      ScriptValue inner = m_engine.NewMap();
      ASSERT_TRUE(at.SetMember(m_engine, u"in", inner));
      // The inner map is already held by its parent, so moving on from the parent loses nothing.
      at = inner;
    }
    ValueState source(m_engine, top);
    test_support::MemoryFile file;
    // Success is expected for the deep chain too. The value itself is replaced by null before it
    // can make the whole state too deep, which WriteData would report with 1.
    ASSERT_EQ(source.WriteData(&file), 0u) << c.maps;
    ValueState back(m_engine, EmptyKavren(m_engine));
    test_support::MemoryFile in(file.Contents());
    EXPECT_EQ(back.ReadData(&in), 0u) << c.maps;
    EXPECT_EQ(back.mark, 42) << c.maps;
    EXPECT_EQ(back.m_value.IsNull(), !c.survives) << c.maps;
    int depth = 0;
    // Counts the maps that have a member. With 20 inner maps the top one and the first 19 inner
    // ones hold one each and the last is empty, so the walk ends at 20. A null value ends it at 0.
    for (ScriptValue walk = back.m_value; !walk.IsNull() && walk.GetElementCount() > 0; ++depth)
      walk = walk.GetMember(m_engine, u"in");
    EXPECT_EQ(depth, c.survives ? c.maps : 0) << c.maps;
  }
}

TEST_F(KavrenValues, MapMembersAreCountedNamedAndReachedByIndex) {
  ScriptValue map = m_engine.NewMap();
  ScriptValue one = m_engine.NewInteger();
  one.SetInteger(1);
  ScriptValue two = m_engine.NewInteger();
  two.SetInteger(2);
  ASSERT_TRUE(map.SetMember(m_engine, u"a", one));
  ASSERT_TRUE(map.SetMember(m_engine, u"b", two));
  ASSERT_EQ(map.GetElementCount(), 2);
  // The order of a map's members is not assumed: the names go into a set and the values into a
  // sum, 1 + 2 = 3.
  std::set<std::string> names;
  int64_t sum = 0;
  for (int64_t i = 0; i < 2; ++i) {
    names.insert(Narrow(map.GetElementName(i)));
    sum += map.GetElementAt(m_engine, i).AsInteger();
  }
  EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(sum, 3);
  EXPECT_EQ(map.GetMember(m_engine, u"b").AsInteger(), 2);
  // Through the evaluator's result and back: the same object and context.
  Vantor::LInstantEvaluator::Result result;
  // The result carries a reference with its context and not a converted value; kind 0 marks it as
  // Kavren, where a Vantor value gives 1.
  map.ToResult(result);
  EXPECT_EQ(result.m_kind, 0);
  EXPECT_EQ(result.m_engineRef.Get(), map.GetKavrenObject());
  EXPECT_EQ(result.m_engineRef.GetContext(), Context());
  ScriptValue back = ScriptValue::FromResult(result);
  EXPECT_EQ(back.GetKavrenObject(), map.GetKavrenObject());
  EXPECT_EQ(back.GetKavrenContext(), Context());
  EXPECT_EQ(back.GetMember(m_engine, u"a").AsInteger(), 1);
}

TEST_F(VantorValues, PrimitivesObjectsAndTheirSetters) {
  const struct {
    const char* what;
    // The payload is passed as raw 64 bits, hence the cast of -3 here and the bit_cast for doubles
    // further down.
    Vantor::LValue value;
  } primitives[] = {
      {"int 12", Vantor::LValue(Vantor::typeInt32, 12)},
      {"long -3", Vantor::LValue(Vantor::typeInt64, uint64_t(-3))},
  };
  for (const auto& c : primitives) {
    ScriptValue value(c.value);
    EXPECT_FALSE(value.IsNull()) << c.what;
    // The text must agree with the number, so "12" and "-3" are expected without being spelled
    // out.
    EXPECT_EQ(Narrow(value.AsString()), std::to_string(value.AsInteger())) << c.what;
  }
  ScriptValue real(Vantor::LValue(Vantor::typeDouble, std::bit_cast<uint64_t>(2.5)));
  // A setter converts to the type the primitive already has: the 7 is stored as 7.0 and the type
  // stays double.
  EXPECT_TRUE(real.SetInteger(7));
  EXPECT_EQ(real.GetVantorValue().m_type.m_code, Vantor::typeDouble);
  EXPECT_EQ(real.AsDouble(), 7.0);
  ScriptValue integer = m_engine.NewInteger();
  ASSERT_EQ(integer.GetKind(), ScriptValue::kindVantor);
  // The engine's integers are objects of the machine's Integer class, unlike the primitives above,
  // which hold their bits directly.
  EXPECT_EQ(integer.GetVantorClass(), m_vm->GetIntegerClass());
  EXPECT_TRUE(integer.SetInteger(9));
  // A refused setter must leave the content alone, so the 9 is read again below.
  EXPECT_FALSE(integer.SetString(u"no"));
  EXPECT_EQ(integer.AsInteger(), 9);
  ScriptValue text = m_engine.NewString();
  // A null text is accepted, and the value still takes another text afterwards.
  EXPECT_TRUE(text.SetString(nullptr));
  EXPECT_TRUE(text.SetString(u"abc"));
  EXPECT_EQ(Narrow(text.AsString()), "abc");
  ScriptValue boolean(Vantor::LValue(Vantor::typeBoolean, 1));
  EXPECT_FALSE(boolean.SetString(u"x"));
  ScriptValue nothing(Vantor::LValue{});
  // A default LValue counts as null and has no class to ask for.
  EXPECT_TRUE(nothing.IsNull());
  EXPECT_EQ(nothing.GetVantorClass(), nullptr);
}

// Values of each kind through the saved form: only objects keep their
// content; texts must be one constant (no calls).
TEST_F(VantorValues, IntegersRealsTextsAndMapsSurviveTheSavedForm) {
  ScriptValue integer = m_engine.NewInteger();
  integer.SetInteger(-42);
  ScriptValue real(Vantor::LValue{});
  {
    // The local pointer gives its reference back at the end of the block, so from then on the
    // boxed double lives through "real" alone.
    Vantor::LPtr<Vantor::LObject> boxed(new Vantor::LDoubleObj(m_vm->GetDoubleClass(), 0.1));
    real.SetVantorObject(boxed.Ptr());
  }
  ScriptValue text = m_engine.NewString();
  text.SetString(u"a\"b \u58f0");
  ScriptValue map = m_engine.NewMap();
  EXPECT_TRUE(map.SetMember(m_engine, u"n", integer));
  EXPECT_TRUE(map.SetMember(m_engine, u"t", text));
  // A primitive beside two objects, so one saved text has to carry both sorts of member.
  EXPECT_TRUE(map.SetMember(m_engine, u"p", ScriptValue(Vantor::LValue(Vantor::typeInt32, 3))));
  EXPECT_EQ(map.GetElementCount(), 3);

  const ScriptValue* values[] = {&integer, &real, &text, &map};
  for (int i = 0; i < 4; ++i) {
    // A fresh element each time: this form keeps the whole value in attributes and adds no child,
    // so there is no index by which several values could share one element.
    SXMLDocument element;
    element.SetTag(u"value");
    values[i]->SaveToXML(m_engine, &element);
    EXPECT_EQ(Narrow(element.GetAttrString(u"type", u"")), "vantor");
    EXPECT_EQ(element.GetChildCount(), 0u);
    ScriptValue back(Vantor::LValue{});
    back.LoadFromXML(m_engine, &element);
    EXPECT_EQ(back.GetKind(), ScriptValue::kindVantor);
    switch (i) {
      case 0: EXPECT_EQ(back.AsInteger(), -42); break;
      case 1: EXPECT_EQ(back.AsDouble(), 0.1); break;
      case 2: EXPECT_EQ(back.AsString().GetString(), std::u16string(u"a\"b \u58f0")); break;
      case 3:
        EXPECT_EQ(back.GetMember(m_engine, u"n").AsInteger(), -42);
        // Five units again: a, the quote, b, a space and the CJK character.
        EXPECT_EQ(Narrow(back.GetMember(m_engine, u"t").AsString()).size(), 5u);
        EXPECT_EQ(back.GetMember(m_engine, u"p").AsInteger(), 3);
        EXPECT_EQ(back.GetElementCount(), 3);
        break;
    }
  }
  // Before, a primitive (no object of its own) was saved as "null" and lost.
  const struct {
    const char* what;
    Vantor::LValue value;
    const char* json;
  } primitives[] = {
      {"int 5", Vantor::LValue(Vantor::typeInt32, 5), "5"},
      {"long -3", Vantor::LValue(Vantor::typeInt64, uint64_t(-3)), "-3"},
      {"double 2.5", Vantor::LValue(Vantor::typeDouble, std::bit_cast<uint64_t>(2.5)), "2.5"},
      {"true", Vantor::LValue(Vantor::typeBoolean, 1), "true"},
      {"false", Vantor::LValue(Vantor::typeBoolean, 0), "false"},
  };
  for (const auto& c : primitives) {
    SXMLDocument element;
    const ScriptValue value(c.value);
    value.SaveToXML(m_engine, &element);
    EXPECT_EQ(Narrow(element.GetAttrString(u"json", u"")), c.json) << c.what;
    ScriptValue back(Vantor::LValue{});
    back.LoadFromXML(m_engine, &element);
    EXPECT_FALSE(back.IsNull()) << c.what;
    // Compared by content and not by type: int 5 has to come back as something that reads 5.0 and
    // true, whichever number type the reader picks.
    EXPECT_EQ(back.AsDouble(), value.AsDouble()) << c.what;
    EXPECT_EQ(back.AsBoolean(), value.AsBoolean()) << c.what;
  }
  SXMLDocument none;
  // A null value still writes its attribute, with the word "null" in it.
  ScriptValue(Vantor::LValue{}).SaveToXML(m_engine, &none);
  EXPECT_EQ(Narrow(none.GetAttrString(u"json", u"")), "null");
}

// Before, a NaN or an infinity was saved as the word the expression text
// writes for it ("nan", "inf"), which read back as null: a map holding one
// lost all its members.
TEST_F(VantorValues, NonFiniteRealsSurviveTheSavedFormAloneAndInMaps) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Wraps a double in an object, as a script would hold it. The returned value has its own
  // reference, so the local pointer may go.
  auto boxed = [&](double d) {
    ScriptValue value(Vantor::LValue{});
    Vantor::LPtr<Vantor::LObject> object(new Vantor::LDoubleObj(m_vm->GetDoubleClass(), d));
    value.SetVantorObject(object.Ptr());
    return value;
  };
  // Saves into a new element and reads that into a value that starts null, so the answer depends
  // on the saved form alone.
  auto saved = [&](const ScriptValue& value) {
    SXMLDocument element;
    value.SaveToXML(m_engine, &element);
    ScriptValue back(Vantor::LValue{});
    back.LoadFromXML(m_engine, &element);
    return back;
  };
  const double reals[] = {nan, inf, -inf, 2.5};
  for (double d : reals) {
    const ScriptValue back = saved(boxed(d));
    ASSERT_FALSE(back.IsNull()) << d;
    // NaN is unequal to itself, so an equality check could never pass for it.
    if (std::isnan(d)) {
      EXPECT_TRUE(std::isnan(back.AsDouble()));
    } else {
      EXPECT_EQ(back.AsDouble(), d);
    }
  }
  // In a map, also under member names that are those words; a text that
  // holds them stays a text.
  ScriptValue map = m_engine.NewMap();
  ScriptValue words = m_engine.NewString();
  words.SetString(u"nan inf -inf");
  // Names and contents are crossed on purpose: the member called "nan" holds infinity and the one
  // called "inf" holds NaN. A reader that took a name for a value, or the reverse, would show up
  // below.
  EXPECT_TRUE(map.SetMember(m_engine, u"nan", boxed(inf)));
  EXPECT_TRUE(map.SetMember(m_engine, u"inf", boxed(nan)));
  EXPECT_TRUE(map.SetMember(m_engine, u"low", boxed(-inf)));
  EXPECT_TRUE(map.SetMember(m_engine, u"text", words));
  const ScriptValue back = saved(map);
  ASSERT_FALSE(back.IsNull());
  EXPECT_EQ(back.GetElementCount(), 4);
  EXPECT_EQ(back.GetMember(m_engine, u"nan").AsDouble(), inf);
  EXPECT_TRUE(std::isnan(back.GetMember(m_engine, u"inf").AsDouble()));
  EXPECT_EQ(back.GetMember(m_engine, u"low").AsDouble(), -inf);
  EXPECT_EQ(back.GetMember(m_engine, u"text").AsString().GetString(), std::u16string(u"nan inf -inf"));
  // Written texts only: the words do not make other texts constants.
  const char16_t* refused[] = {u"nan()", u"inf.x", u"x.nan", u"[nan, foo()]"};
  // A call or a member access on these words is still no constant, and one call inside a list
  // makes the whole list read null.
  for (const char16_t* json : refused) {
    SXMLDocument element;
    element.SetAttrString(u"json", json);
    ScriptValue value = m_engine.NewInteger();
    value.LoadFromXML(m_engine, &element);
    EXPECT_TRUE(value.IsNull()) << Narrow(json);
  }
}

TEST_F(VantorValues, SavedTextsThatAreNoConstantReadNull) {
  // The text must be one constant from end to end: "42 foo()" begins with a good number and "1 +"
  // stops in the middle, and both are refused as a whole.
  const char16_t* texts[] = {u"foo()",       u"{ a: foo() }", u"[1, bar(2)]", u"42 foo()",
                             u"new Task()",  u"Integer(3)",   u"1 +",         u""};
  for (const char16_t* json : texts) {
    SXMLDocument element;
    element.SetAttrString(u"json", json);
    ScriptValue value = m_engine.NewInteger();
    value.LoadFromXML(m_engine, &element);
    EXPECT_TRUE(value.IsNull()) << Narrow(json);
    EXPECT_EQ(value.GetKind(), ScriptValue::kindVantor);
  }
  SXMLDocument element;
  // Blanks around the constant do no harm. Indexes start at 0, so element 2 is the 3.
  element.SetAttrString(u"json", u" [1, 2, 3] ");
  ScriptValue value = m_engine.NewInteger();
  value.LoadFromXML(m_engine, &element);
  EXPECT_EQ(value.GetElementCount(), 3);
  EXPECT_EQ(value.GetElementAt(m_engine, 2).AsInteger(), 3);
}

// Before, a value of the other language was stored as null and the store
// answered success: the member's value was lost without a word.
TEST(ScriptValueLanguages, AMemberOfTheOtherLanguageIsRefusedAndChangesNothing) {
  // No fixture here, since both machines are needed at once; the balance of Vantor blocks is
  // therefore kept by hand.
  const int64_t live = Vantor::Object::LiveBlocks();
  auto* kvm = new Kavren::KSVirtualMachine;
  kvm->Initialize(0);
  auto* vvm = new Vantor::LVirtualMachine();
  vvm->Initialize();
  vvm->SetCurrent();
  {
    // The engines and values live in a block of their own because they have to be gone before the
    // machines are given back. The values are declared after the engines and so are destroyed
    // before them.
    ScriptEngine kavren, vantor;
    kavren.SetKavren(new Kavren::KSContext(kvm, nullptr));
    Vantor::LPtr<Vantor::LTaskObj> task(vvm->NewTask());
    vantor.SetVantor(task.Ptr());
    ScriptValue kMap = kavren.NewMap(), vMap = vantor.NewMap();
    ScriptValue kSeven = kavren.NewInteger(), vSeven = vantor.NewInteger();
    kSeven.SetInteger(7);
    vSeven.SetInteger(7);
    // Each map first gets a member of its own language, so the refused stores below have something
    // to leave alone.
    ASSERT_TRUE(kMap.SetMember(kavren, u"m", kSeven));
    ASSERT_TRUE(vMap.SetMember(vantor, u"m", vSeven));
    const struct {
      const char* what;
      ScriptValue* map;
      ScriptEngine* engine;
      const ScriptValue* value;
    } cases[] = {
        {"a Vantor value into a Kavren map", &kMap, &kavren, &vSeven},
        {"a Kavren value into a Vantor map", &vMap, &vantor, &kSeven},
    };
    for (const auto& c : cases) {
      // Two ways in are tried, over an existing name and under a new one. The count stays 1 after
      // both, so a refusal leaves no empty member behind.
      EXPECT_FALSE(c.map->SetMember(*c.engine, u"m", *c.value)) << c.what;
      EXPECT_EQ(c.map->GetMember(*c.engine, u"m").AsInteger(), 7) << c.what;
      EXPECT_EQ(c.map->GetElementCount(), 1) << c.what;
      EXPECT_FALSE(c.map->SetMember(*c.engine, u"new", *c.value)) << c.what;
      EXPECT_EQ(c.map->GetElementCount(), 1) << c.what;
    }
    // The refusal is told by the return value alone; nothing stays pending in the Kavren context.
    EXPECT_FALSE(kavren.GetKavrenContext()->HasException());
  }
  // The Vantor machine goes first so that its block count can be compared; the Kavren machine
  // follows with the same two steps as in its fixture.
  Vantor::LPtr<Vantor::LVirtualMachine>::Release(vvm);
  EXPECT_EQ(Vantor::Object::LiveBlocks(), live);
  kvm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(kvm);
}

// Before, an integer text beyond 64 bits wrapped around in the constant
// reader ("18446744073709551616" read as 0): a forged saved value became
// another number. Such texts read null; the 64-bit ends read exactly.
TEST_F(VantorValues, IntegerTextsBeyondSixtyFourBitsReadNull) {
  // The rows sit on both sides of the limits. Octal 0 followed by 21 sevens is 63 set bits,
  // INT64_MAX, and 01 followed by 21 zeros is 2^63, one too many. 9223372036854775808 is read with
  // a minus and refused without, so the sign takes part in the check. An oversized number inside a
  // list or map makes the whole text null.
  const struct {
    const char16_t* json;
    bool read;
    int64_t value;
  } cases[] = {
      {u"9223372036854775807", true, INT64_MAX},
      {u"-9223372036854775808", true, INT64_MIN},
      {u"0x7fffffffffffffff", true, INT64_MAX},
      {u"000000000000000000000042", true, 042},  // a leading 0 reads octal
      {u"0777777777777777777777", true, INT64_MAX},
      {u"01000000000000000000000", false, 0},
      {u"9223372036854775808", false, 0},
      {u"- 9223372036854775809", false, 0},
      {u"18446744073709551616", false, 0},
      {u"0x10000000000000000", false, 0},
      {u"[1, 99999999999999999999]", false, 0},
      {u"{ a: 99999999999999999999 }", false, 0},
  };
  for (const auto& c : cases) {
    SXMLDocument element;
    element.SetAttrString(u"json", c.json);
    ScriptValue value = m_engine.NewInteger();
    value.LoadFromXML(m_engine, &element);
    EXPECT_EQ(value.IsNull(), !c.read) << Narrow(c.json);
    if (c.read) {
      EXPECT_EQ(value.AsInteger(), c.value) << Narrow(c.json);
    }
  }
  // Long digit runs that are no integers stay as they were.
  const char16_t* kept[] = {u"0.12345678901234567890123", u"\"99999999999999999999\"", u"{ \"99999999999999999999\": 1 }"};
  // Digits after a decimal point, inside a quoted text or in a member name are not integers, so
  // the 64-bit limit must not be applied to them.
  for (const char16_t* json : kept) {
    SXMLDocument element;
    element.SetAttrString(u"json", json);
    ScriptValue value = m_engine.NewInteger();
    value.LoadFromXML(m_engine, &element);
    EXPECT_FALSE(value.IsNull()) << Narrow(json);
  }
}

TEST(ScriptEngine, AnEngineWithoutKindMakesNoValues) {
  // Never given a context or a task, so its factories have nothing to make objects with. They
  // answer values without a kind, which then give neutral results: 0, false, no elements, an empty
  // name.
  ScriptEngine engine;
  EXPECT_EQ(engine.GetKind(), ScriptValue::kindNone);
  ScriptValue map = engine.NewMap();
  EXPECT_EQ(map.GetKind(), ScriptValue::kindNone);
  EXPECT_EQ(map.GetMember(engine, u"a").GetKind(), ScriptValue::kindNone);
  EXPECT_EQ(engine.NewInteger().GetKind(), ScriptValue::kindNone);
  EXPECT_EQ(engine.NewString().GetKind(), ScriptValue::kindNone);
  EXPECT_EQ(engine.GetTask(), nullptr);
  EXPECT_EQ(engine.GetVantorMachine(), nullptr);
  EXPECT_EQ(map.AsInteger(), 0);
  EXPECT_EQ(map.AsDouble(), 0.0);
  EXPECT_FALSE(map.AsBoolean());
  EXPECT_EQ(map.GetElementCount(), 0);
  EXPECT_EQ(Narrow(map.GetElementName(0)), "");
  // A store that cannot happen is reported as refused and does not pass for success.
  EXPECT_FALSE(map.SetMember(engine, u"a", map));
}

TEST_F(VantorValues, EvaluatorResultsConvertMemberByMember) {
  ScriptValue text = m_engine.NewString();
  text.SetString(u"r");
  Vantor::LInstantEvaluator::Result result;
  text.ToResult(result);
  EXPECT_EQ(result.m_kind, 1);
  // The same object as in the value, not a copy of it.
  EXPECT_EQ(result.m_value.m_object.Ptr(), text.GetVantorValue().m_object.Ptr());
  ScriptValue back = ScriptValue::FromResult(result);
  EXPECT_EQ(back.GetKind(), ScriptValue::kindVantor);
  EXPECT_EQ(Narrow(back.AsString()), "r");
  // The pointer comes with a reference of its own that the caller has to give back, as the last
  // line does; otherwise the block count in TearDown would not come out even.
  Vantor::LTaskObj* task = m_engine.GetTask();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(m_engine.GetVantorMachine(), m_vm);
  Vantor::LPtr<Vantor::LTaskObj>::Release(task);
}

}  // namespace
