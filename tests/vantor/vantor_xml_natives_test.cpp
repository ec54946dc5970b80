// The XMLDocument and XMLDocParser natives, called as script methods:
// function objects of native-object classes bound by their machine names
// and run through SyncCallFunction. "XMLDocument" is registered in the
// global namespace so that the natives find it for their results.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "support/temp_dir.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "tests/vantor/vantor_memory_file.h"
#include "tests/vantor/vantor_written_file.h"
#include "vantor/classes/vantor_string_parser_natives.h"
#include "vantor/classes/vantor_xml_document_natives.h"
#include "vantor/classes/vantor_xml_parser_natives.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_output_stream.h"

namespace vantor_xml_natives_test {

using namespace Vantor;
using VantorTest::MachineFixture;

// The order is part of the test: RecordsCarryTheirBindingNamesOnce compares entry i with record i
// of XMLDocumentNativeRecords, so a new native goes in at the same position here. Bind takes a
// trailing "_<digit>" as the overload index, so "<init>_1" is overload 1 of "<init>".
const char16_t* const kDocumentBindings[] = {
    u"<init>",          u"<init>_1",        u"operator_smov",     u"getType",           u"setType",
    u"getTag",          u"setTag",          u"getText",           u"setText",           u"hasAttribute",
    u"removeAttribute", u"removeAllAttributes", u"getAttrString", u"getAttrInteger",    u"getAttrNumber",
    u"setAttrString",   u"setAttrInteger",  u"setAttrNumber",     u"addAttrOrder",      u"getElementCount",
    u"getElementAt",    u"getTagAs",        u"getTextElement",    u"findElement",       u"findElementPtr",
    u"addElement",      u"insertElement",   u"createTagAs",       u"removeElementAt",   u"removeAllElements",
    u"getTagPathAs",    u"createTagPathAs"};
// Entries 1 and 2 are also used by position in the ToNativeName checks. The two assignments differ
// by argument: operator_smov_2 is called with another parser, operator_smov_3 with a text.
const char16_t* const kParserBindings[] = {
    u"<init>",         u"<init>_1",          u"operator_smov_2",   u"operator_smov_3",
    u"parseDocument",  u"parseElement",      u"getErrorCount",     u"getErrorMessage",
    u"saveToFile",     u"serialize",         u"serializeToString", u"isStrictText",   u"setStrictText",     u"encodeXMLString",
    u"decodeXMLString"};

// The extra reference is for the LValue. The objects passed here are also held by m_objects, so
// the value needs a count of its own; Str needs no such step because it hands over a string that
// was just created.
LValue Ref(LObject* object) {
  LPtr<LObject>::AddRef(object);
  return LValue(object);
}
// The slot is unsigned, so -1 goes in as 64 one bits and Long casts it back to -1.
LValue Int(int64_t value) { return LValue(typeInt64, uint64_t(value)); }
// The bit pattern is stored, not a converted number: a plain cast of 2.5 to uint64_t would leave 2
// in the slot.
LValue Double(double value) { return LValue(typeDouble, std::bit_cast<uint64_t>(value)); }

// Each test gets the three script classes and a map from binding name to bound function. Doc and
// Parser look a function up by that name and call it with the receiver as the first argument.
// Whatever the test creates or gets back goes through Keep, so that it lives until TearDown.
class VantorXMLNatives : public MachineFixture {
 protected:
  // The base SetUp comes first because m_vm is used from the next line on. StringParser is made
  // before XMLDocParser, which takes it as its superclass, and the methods are bound once their
  // owner classes exist.
  void SetUp() override {
    MachineFixture::SetUp();
    LPtr<LNamespace> global(m_vm->GetGlobalNamespace());
    m_document = MakeClass(global.Ptr(), u"XMLDocument", m_vm->GetNativeObjectClass());
    m_stringParser = MakeClass(global.Ptr(), u"StringParser", m_vm->GetNativeObjectClass());
    m_parser = MakeClass(global.Ptr(), u"XMLDocParser", m_stringParser.Ptr());
    Bind(m_document.Ptr(), kDocumentBindings, m_documentMethods);
    Bind(m_parser.Ptr(), kParserBindings, m_parserMethods);
    const char16_t* const stringParser[] = {u"seekIndex", u"getIndex", u"toString", u"loadTextFile"};
    Bind(m_stringParser.Ptr(), stringParser, m_stringParserMethods);
  }
  // Objects go first, then the classes they belong to, and the machine last in the base TearDown.
  // With another order, objects would be released after the machine they were made for.
  void TearDown() override {
    m_objects.clear();
    m_document = m_parser = m_stringParser = nullptr;
    MachineFixture::TearDown();
  }

  LPtr<LClass> MakeClass(LNamespace* global, const char16_t* name, LClass* super) {
    // The machine declares the script classes; the natives find those.
    if (LClass* declared = global->GetLocalClassAs(name)) {
      // The LPtr returned here gives up one reference when m_document or its like is cleared. A
      // declared class belongs to the machine, so that reference has to be added first.
      LPtr<LClass>::AddRef(declared);
      return LPtr<LClass>(declared);
    }
    LPtr<LClass> cls(new LNativeObjClass(m_vm, global, m_vm->GetClassClass(), name));
    cls->m_superClass = super;
    // The prototype is created with one reference from new. Once the class holds the prototype,
    // the Release on the next line drops that first reference, which leaves the class as the
    // holder.
    cls->SetPrototypeObject(new LNativeObj(cls.Ptr()));
    LPtr<LObject>::Release(cls->m_prototypeObject.Ptr());
    global->AddClassAs(name, cls.Ptr());
    return cls;
  }

  // One method per binding name: "<name>" or "<name>_<overload>".
  template <size_t N>
  void Bind(LClass* cls, const char16_t* const (&bindings)[N], std::map<std::u16string, LFunctionObj*>& methods) {
    for (const char16_t* binding : bindings) {
      std::u16string name = binding;
      uint32_t overload = 0;
      // A cut counts only when a digit follows the last underscore. "operator_smov" has an
      // underscore followed by 's' and stays whole with overload 0, while "operator_smov_2" gives
      // "operator_smov" and overload 2. One digit is read, so an overload of 10 or more would come
      // out wrong.
      const size_t cut = name.rfind(u'_');
      if (cut != std::u16string::npos && cut + 1 < name.size() && name[cut + 1] >= u'0' && name[cut + 1] <= u'9') {
        overload = uint32_t(name[cut + 1] - u'0');
        name.resize(cut);
      }
      // This must follow the trimming of the suffix, or "operator_smov_2" would not match. The
      // operator's script name has characters that the binding name spells out as "smov".
      if (name == u"operator_smov") name = u"operator :=";
      auto* function = new LFunctionObj(m_vm->GetFunctionClass(), std::make_shared<LPrototype>());
      function->m_name = name;
      function->m_ownerClass = cls;
      function->m_overloadIndex = overload;
      // Keep takes over the reference from new. The second one, added before binding, is for the
      // machine, as in MisspeltNativeStaysUnbound.
      Keep(function);
      LPtr<LFunctionObj>::AddRef(function);
      m_vm->BindNativeFunction(function);
      // A failed ASSERT leaves Bind but not SetUp. The bindings after it are then absent from the
      // map, and a test that asks for one gets std::out_of_range from at().
      ASSERT_TRUE(function->m_native) << std::string(name.begin(), name.end());
      // The key is the full binding name with its suffix, which keeps "<init>" and "<init>_1"
      // apart although both functions have the same m_name.
      methods[binding] = function;
    }
  }

  // Takes over the caller's reference and returns the plain pointer, which stays valid until
  // TearDown clears m_objects. An object that someone else owns needs an AddRef first, as in
  // Object. This overload would hide those of the base class, hence the using declaration below.
  LObject* Keep(LObject* object) {
    m_objects.emplace_back(object);
    return object;
  }
  using MachineFixture::Keep;
  // The result holds no native object yet. It serves as the receiver for a constructor, or as it
  // is for the cases where a node is expected to be absent.
  LObject* Holder(LClass* cls) { return Keep(new LNativeObj(cls)); }
  LObject* NewDocument() {
    LObject* self = Holder(m_document.Ptr());
    EXPECT_FALSE(Doc(u"<init>", {Ref(self)}).exception);
    return self;
  }
  LObject* NewParser(const char16_t* text) {
    LObject* self = Holder(m_parser.Ptr());
    EXPECT_FALSE(Parser(u"<init>_1", {Ref(self), Str(text)}).exception);
    return self;
  }
  // Gives null both for an object that is no holder and for a holder without an XML node. Two
  // script objects can stand for one node, so the tests compare NodeOf results and not the object
  // pointers.
  static std::shared_ptr<LXMLDocument> NodeOf(LObject* object) {
    auto* holder = dynamic_cast<LNativeObj*>(object);
    return holder ? std::dynamic_pointer_cast<LXMLDocument>(holder->m_native) : nullptr;
  }
  LValue Str(const char16_t* text) { return LValue(m_context->NewString(text)); }

  // Element 0 is the receiver, so the count passed on is one more than the number of script
  // arguments.
  LContext::CallResult Call(LFunctionObj* function, std::vector<LValue>& arguments) {
    return m_context->SyncCallFunction(function, arguments.data(), int32_t(arguments.size()));
  }
  LContext::CallResult Doc(const char16_t* binding, std::vector<LValue> arguments) {
    return Call(m_documentMethods.at(binding), arguments);
  }
  LContext::CallResult Parser(const char16_t* binding, std::vector<LValue> arguments) {
    return Call(m_parserMethods.at(binding), arguments);
  }
  // A returned object, kept for the test.
  LObject* Object(const LContext::CallResult& result) {
    // The result is often a temporary that drops its reference at the end of the statement. The
    // object therefore gets another one for m_objects. A null result is passed through and not
    // kept.
    EXPECT_FALSE(result.exception);
    LObject* object = result.value.m_object.Ptr();
    if (object) {
      LPtr<LObject>::AddRef(object);
      Keep(object);
    }
    return object;
  }
  std::u16string Text(const LContext::CallResult& result) {
    auto* text = dynamic_cast<LStringObj*>(result.value.m_object.Ptr());
    EXPECT_TRUE(text) << "no String returned";
    // The "?" lets the caller's comparison fail with a readable value when no String came back,
    // where going through a null pointer would end the whole run.
    return text ? std::u16string(text->m_text) : u"?";
  }
  static int64_t Long(const LContext::CallResult& result) {
    EXPECT_EQ(result.value.m_type.m_code, typeInt64);
    return int64_t(result.value.m_slot);
  }
  static bool Boolean(const LContext::CallResult& result) {
    EXPECT_EQ(result.value.m_type.m_code, typeBoolean);
    return result.value.m_slot != 0;
  }
  // Checks the class name and the exact message, so another kind of exception does not pass. The
  // ASSERTs leave this helper only and the calling test goes on; "what" tells the calls apart in
  // loops.
  static void ExpectNullPointer(const LContext::CallResult& result, const std::u16string& what) {
    ASSERT_TRUE(result.exception) << std::string(what.begin(), what.end());
    EXPECT_EQ(result.exception->m_class->m_name, u"NullPointerException");
    auto* exception = dynamic_cast<LExceptionObj*>(result.exception.Ptr());
    ASSERT_TRUE(exception);
    EXPECT_EQ(exception->m_message, u"null ポインタを参照しています");
  }

  LPtr<LClass> m_document, m_parser, m_stringParser;
  // These maps hold plain pointers. The functions are kept alive by m_objects, so the entries must
  // not be used after TearDown has cleared it.
  std::map<std::u16string, LFunctionObj*> m_documentMethods, m_parserMethods, m_stringParserMethods;
  std::vector<LPtr<LObject>> m_objects;
};


TEST_F(VantorXMLNatives, RecordsCarryTheirBindingNamesOnce) {
  size_t count = 0;
  const LNativeFuncRecord* document = XMLDocumentNativeRecords(count);
  ASSERT_EQ(count, std::size(kDocumentBindings));
  for (size_t i = 0; i < count; i++)
    EXPECT_EQ(std::u16string(document[i].m_name), u"XMLDocument_" + std::u16string(kDocumentBindings[i]));
  const LNativeFuncRecord* parser = XMLDocParserNativeRecords(count);
  ASSERT_EQ(count, std::size(kParserBindings));
  for (size_t i = 0; i < count; i++)
    EXPECT_EQ(std::u16string(parser[i].m_name), u"XMLDocParser_" + std::u16string(kParserBindings[i]));
  // Shows both steps of the name conversion: the class prefix and the overload digit are set off
  // by dots, and "operator_smov" becomes "operator :=". "XMLDocParser_operator_smov_2" thus reads
  // "XMLDocParser.operator :=.2".
  EXPECT_EQ(LNativeFuncRecord::ToNativeName(parser[2].m_name), u"XMLDocParser.operator :=.2");
  EXPECT_EQ(LNativeFuncRecord::ToNativeName(parser[1].m_name), u"XMLDocParser.<init>.1");
  EXPECT_EQ(LNativeFuncRecord::ToNativeName(document[5].m_name), u"XMLDocument.getTag");

  // Every record of the three classes is on the list once, and no name is
  // there twice.
  std::multiset<std::u16string> names;
  // The records form one linked list from s_pFirst. A multiset keeps repeated names, so a record
  // linked twice shows up as a count of 2; a plain set would swallow it.
  for (LNativeFuncRecord* record = LNativeFuncRecord::s_pFirst; record; record = record->m_next)
    names.insert(record->m_name);
  for (const std::u16string& name : names) EXPECT_EQ(names.count(name), 1u) << std::string(name.begin(), name.end());
  size_t standard = 0;
  for (const std::u16string& name : names)
    if (name.rfind(u"StringParser_", 0) == 0 || name.rfind(u"XMLDocParser_", 0) == 0 ||
        name.rfind(u"XMLDocument_", 0) == 0)
      standard++;
  size_t stringParser = 0;
  StringParserNativeRecords(stringParser);
  // The sum catches the opposite fault to the duplicate check: a record of these three classes
  // that is in its table but was not linked into the list, or the other way round.
  EXPECT_EQ(standard, stringParser + std::size(kDocumentBindings) + std::size(kParserBindings));
}

TEST_F(VantorXMLNatives, MethodsWithoutANodeRaiseNullPointer) {
  LObject* empty = Holder(m_document.Ptr());
  // Three kinds of bad receiver: a holder with nothing in it, a holder whose native object is an
  // LString, and a String that is no holder at all. The natives must tell them from a node by the
  // type of the native object.
  LObject* foreign = Holder(m_document.Ptr());
  dynamic_cast<LNativeObj*>(foreign)->SetNativeObject(std::make_shared<LString>(u"not a node"));
  LPtr<LObject> notHolder(m_context->NewString(u"text"));
  for (const char16_t* binding : kDocumentBindings) {
    const std::u16string name = binding;
    const bool constructor = name.rfind(u"<init>", 0) == 0;
    for (LObject* self : {empty, foreign, notHolder.Ptr()}) {
      // A constructor puts the node into its holder, so an empty or foreign holder is a fair
      // receiver for it. The String is the one receiver here that a constructor has to refuse.
      if (constructor && self != notHolder.Ptr()) continue;
      // One argument list serves all signatures although it fits few of them; the result expected
      // here is decided by the receiver.
      ExpectNullPointer(Doc(binding, {Ref(self), Str(u"a"), Int(1), Str(u"b")}), name);
    }
  }
  for (const char16_t* binding : kParserBindings) {
    const std::u16string name = binding;
    if (name.rfind(u"<init>", 0) == 0) continue;
    ExpectNullPointer(Parser(binding, {Ref(empty), Str(u"a"), Int(1)}), name);
  }
  // Arguments that must hold a node.
  LObject* document = NewDocument();
  // Here the receiver is good and the second argument is the holder without a node. The copy
  // constructor gets a fresh holder to build in, the other two a finished document.
  for (const char16_t* binding : {u"<init>_1", u"operator_smov", u"addElement"})
    ExpectNullPointer(Doc(binding, {Ref(binding == std::u16string(u"<init>_1") ? Holder(m_document.Ptr()) : document),
                                    Ref(empty)}),
                      binding);
  ExpectNullPointer(Doc(u"insertElement", {Ref(document), Int(0), Ref(empty)}), u"insertElement");
  ExpectNullPointer(Doc(u"addElement", {Ref(document), LValue()}), u"addElement null");
  LObject* parser = NewParser(u"");
  ExpectNullPointer(Parser(u"serializeToString", {Ref(parser), Ref(empty), Int(0)}), u"serializeToString");
  // The argument does hold a native object, but a node and not a parser, so a check for "not
  // empty" would not be enough.
  ExpectNullPointer(Parser(u"operator_smov_2", {Ref(parser), Ref(document)}), u":= with a document");
  // The refused addElement and insertElement calls must leave no null child behind.
  EXPECT_EQ(NodeOf(document)->GetElementCount(), 0u);
}

TEST_F(VantorXMLNatives, DocumentMethods) {
  LObject* d = NewDocument();
  // A new document has type 0. setTag with type 1 below turns the same node into an element.
  EXPECT_EQ(Long(Doc(u"getType", {Ref(d)})), 0);
  Doc(u"setTag", {Ref(d), Str(u"item"), Int(1)});
  EXPECT_EQ(Long(Doc(u"getType", {Ref(d)})), 1);
  EXPECT_EQ(Text(Doc(u"getTag", {Ref(d)})), u"item");
  // Attributes with defaults and radices.
  Doc(u"setAttrString", {Ref(d), Str(u"hex"), Str(u"1F")});
  Doc(u"setAttrString", {Ref(d), Str(u"word"), Str(u"abc")});
  // The third argument is the default. It comes back for an absent attribute and also for "abc",
  // which is no number in radix 10. In radix 16, "1F" gives 1 * 16 + 15 = 31.
  EXPECT_EQ(Long(Doc(u"getAttrInteger", {Ref(d), Str(u"absent"), Int(-1), Int(10)})), -1);
  EXPECT_EQ(Long(Doc(u"getAttrInteger", {Ref(d), Str(u"word"), Int(-1), Int(10)})), -1);
  EXPECT_EQ(Long(Doc(u"getAttrInteger", {Ref(d), Str(u"hex"), Int(-1), Int(16)})), 31);
  // Negative numbers are written as a sign and the magnitude, not as two's complement: -255 in
  // radix 16 is "-FF", with capital digits.
  Doc(u"setAttrInteger", {Ref(d), Str(u"n"), Int(-255), Int(16)});
  EXPECT_EQ(Text(Doc(u"getAttrString", {Ref(d), Str(u"n"), LValue()})), u"-FF");
  EXPECT_EQ(Text(Doc(u"getAttrString", {Ref(d), Str(u"absent"), LValue()})), u"");
  Doc(u"setAttrNumber", {Ref(d), Str(u"x"), Double(2.5)});
  LContext::CallResult number = Doc(u"getAttrNumber", {Ref(d), Str(u"x"), Double(0)});
  EXPECT_EQ(number.value.m_type.m_code, typeDouble);
  EXPECT_EQ(std::bit_cast<double>(number.value.m_slot), 2.5);
  EXPECT_TRUE(Boolean(Doc(u"hasAttribute", {Ref(d), Str(u"x")})));
  EXPECT_TRUE(Boolean(Doc(u"removeAttribute", {Ref(d), Str(u"x")})));
  EXPECT_FALSE(Boolean(Doc(u"removeAttribute", {Ref(d), Str(u"x")})));
  Doc(u"addAttrOrder", {Ref(d), Str(u"n")});
  EXPECT_EQ(NodeOf(d)->GetAttrOrder().size(), 1u);

  // Children: a, text, b, b.
  LObject* a = Object(Doc(u"createTagAs", {Ref(d), Str(u"a"), Int(0)}));
  LObject* text = NewDocument();
  Doc(u"setText", {Ref(text), Str(u"x"), Int(3)});
  EXPECT_EQ(Long(Doc(u"getType", {Ref(text)})), 3);
  EXPECT_EQ(Text(Doc(u"getText", {Ref(text)})), u"x");
  Doc(u"addElement", {Ref(d), Ref(text)});
  LObject* b = NewDocument();
  Doc(u"setTag", {Ref(b), Str(u"b"), Int(1)});
  Doc(u"addElement", {Ref(d), Ref(b)});
  // Index -1 appends. b is already child 2, so the same node now stands at 2 and 3, and the count
  // of 4 shows that a repeated child is accepted.
  Doc(u"insertElement", {Ref(d), Int(-1), Ref(b)});
  EXPECT_EQ(Long(Doc(u"getElementCount", {Ref(d)})), 4);
  // The last argument is the index where the search starts, itself included: from 2 the tag b is
  // found at 2, from 3 at 3. The tag a stands at 0, so a search from 1 gives -1.
  EXPECT_EQ(Long(Doc(u"findElement", {Ref(d), Int(1), Str(u"b"), Int(2)})), 2);
  EXPECT_EQ(Long(Doc(u"findElement", {Ref(d), Int(1), Str(u"b"), Int(3)})), 3);
  EXPECT_EQ(Long(Doc(u"findElement", {Ref(d), Int(1), Str(u"a"), Int(1)})), -1);
  EXPECT_EQ(Long(Doc(u"findElementPtr", {Ref(d), Ref(b)})), 2);
  EXPECT_EQ(Long(Doc(u"findElementPtr", {Ref(d), LValue()})), -1);
  // The text is child 1, behind a, so the argument 0 is not the child index of the text itself.
  EXPECT_EQ(Text(Doc(u"getTextElement", {Ref(d), Int(0)})), u"x");
  // Index edges.
  for (int64_t index : {int64_t(-1), int64_t(4)}) {
    LContext::CallResult result = Doc(u"getElementAt", {Ref(d), Int(index)});
    EXPECT_FALSE(result.exception);
    EXPECT_TRUE(result.value.IsNullObject());
    Doc(u"removeElementAt", {Ref(d), Int(index)});
    EXPECT_EQ(Long(Doc(u"getElementCount", {Ref(d)})), 4);
  }
  LObject* first = Object(Doc(u"getElementAt", {Ref(d), Int(0)}));
  EXPECT_EQ(NodeOf(first), NodeOf(a));
  EXPECT_EQ(first->m_class, m_document.Ptr());
  EXPECT_TRUE(Doc(u"getTagAs", {Ref(d), Str(u"missing"), Int(0)}).value.IsNullObject());
  EXPECT_EQ(NodeOf(Object(Doc(u"getTagAs", {Ref(d), Str(u"b"), Int(0)}))), NodeOf(b));
  // A node under itself is refused.
  Doc(u"addElement", {Ref(b), Ref(d)});
  EXPECT_EQ(Long(Doc(u"getElementCount", {Ref(b)})), 0);

  // Paths: nothing found gives an object without node.
  LObject* missing = Object(Doc(u"getTagPathAs", {Ref(d), Str(u"a>none")}));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(NodeOf(missing));
  ExpectNullPointer(Doc(u"getType", {Ref(missing)}), u"getType on no node");
  // a exists already, so c is the node that gets added. The lookup that follows finds the same
  // node and not a copy.
  LObject* made = Object(Doc(u"createTagPathAs", {Ref(d), Str(u"a>c")}));
  EXPECT_EQ(Text(Doc(u"getTag", {Ref(made)})), u"c");
  EXPECT_EQ(NodeOf(Object(Doc(u"getTagPathAs", {Ref(d), Str(u"a>c")}))), NodeOf(made));
  // The path ends after the separator, which leaves an empty last name. The result is again an
  // object without a node.
  EXPECT_FALSE(NodeOf(Object(Doc(u"createTagPathAs", {Ref(d), Str(u"a>")}))));

  // Index 1 is the text; a, b and b remain.
  Doc(u"removeElementAt", {Ref(d), Int(1)});
  EXPECT_EQ(Long(Doc(u"getElementCount", {Ref(d)})), 3);
  Doc(u"removeAllElements", {Ref(d)});
  Doc(u"removeAllAttributes", {Ref(d)});
  EXPECT_EQ(Long(Doc(u"getElementCount", {Ref(d)})), 0);
  EXPECT_FALSE(Boolean(Doc(u"hasAttribute", {Ref(d), Str(u"hex")})));
}

TEST_F(VantorXMLNatives, AssignmentCopiesAttributesAndSharesChildren) {
  LObject* source = NewDocument();
  Doc(u"setTag", {Ref(source), Str(u"s"), Int(1)});
  Doc(u"setAttrString", {Ref(source), Str(u"k"), Str(u"v")});
  LObject* child = Object(Doc(u"createTagAs", {Ref(source), Str(u"child"), Int(0)}));
  LObject* target = NewDocument();
  LContext::CallResult assigned = Doc(u"operator_smov", {Ref(target), Ref(source)});
  // The operator returns its receiver, the same object and not a new one, so that assignments can
  // be chained.
  EXPECT_EQ(assigned.value.m_object.Ptr(), target);
  // Writing to the target shows that the attributes were copied: the source still reads "v". The
  // child, in contrast, is one node with two parents, so a change to it would be seen through
  // both.
  Doc(u"setAttrString", {Ref(target), Str(u"k"), Str(u"changed")});
  EXPECT_EQ(Text(Doc(u"getAttrString", {Ref(source), Str(u"k"), LValue()})), u"v");
  LObject* shared = Object(Doc(u"getElementAt", {Ref(target), Int(0)}));
  EXPECT_EQ(NodeOf(shared), NodeOf(child));
  // The copy constructor: the same.
  LObject* copy = Holder(m_document.Ptr());
  EXPECT_FALSE(Doc(u"<init>_1", {Ref(copy), Ref(source)}).exception);
  EXPECT_EQ(Text(Doc(u"getTag", {Ref(copy)})), u"s");
  EXPECT_NE(NodeOf(copy), NodeOf(source));
  EXPECT_EQ(NodeOf(copy)->GetElementAt(0), NodeOf(child));
}

TEST_F(VantorXMLNatives, ParserReadsAndReportsErrors) {
  LObject* p = NewParser(u"<a><b/></a>");
  LObject* document = Object(Parser(u"parseDocument", {Ref(p)}));
  ASSERT_TRUE(NodeOf(document));
  EXPECT_EQ(document->m_class, m_document.Ptr());
  // parseDocument returns a document node around what was read, so the root element is its child
  // 0.
  LXMLNodePtr a = NodeOf(document)->GetElementAt(0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetTag(), u"a");
  EXPECT_EQ(a->GetElementAt(0)->GetTag(), u"b");
  EXPECT_EQ(Long(Parser(u"getErrorCount", {Ref(p)})), 0);

  LObject* bad = NewParser(u"<a></b>");
  // The mismatch raises no script exception; it is counted, and its message is added to the text
  // that getErrorMessage returns.
  Parser(u"parseDocument", {Ref(bad)});
  EXPECT_EQ(Long(Parser(u"getErrorCount", {Ref(bad)})), 1);
  EXPECT_EQ(Text(Parser(u"getErrorMessage", {Ref(bad)})), u"<a> と </b> が対応していません\n");

  // := with a parser copies everything, the error text included.
  LObject* copy = NewParser(u"");
  EXPECT_EQ(Parser(u"operator_smov_2", {Ref(copy), Ref(bad)}).value.m_object.Ptr(), copy);
  EXPECT_EQ(Long(Parser(u"getErrorCount", {Ref(copy)})), 1);
  EXPECT_EQ(Text(Parser(u"getErrorMessage", {Ref(copy)})), u"<a> と </b> が対応していません\n");

  // := with a text starts over but keeps the messages; the strict flag is
  // cleared.
  Parser(u"setStrictText", {Ref(bad), Int(0x100 | 1)});
  EXPECT_TRUE(Boolean(Parser(u"isStrictText", {Ref(bad)})));
  EXPECT_EQ(Parser(u"operator_smov_3", {Ref(bad), Str(u"<x></y>")}).value.m_object.Ptr(), bad);
  EXPECT_EQ(Long(Parser(u"getErrorCount", {Ref(bad)})), 0);
  EXPECT_FALSE(Boolean(Parser(u"isStrictText", {Ref(bad)})));
  EXPECT_EQ(Text(Parser(u"getErrorMessage", {Ref(bad)})), u"<a> と </b> が対応していません\n");
  // The messages pile up over the two texts: the line from "<a></b>" is still there and the one
  // from "<x></y>" follows it. getErrorCount started over at 0, so it can't be used to count the
  // lines.
  Parser(u"parseDocument", {Ref(bad)});
  EXPECT_EQ(Text(Parser(u"getErrorMessage", {Ref(bad)})),
            u"<a> と </b> が対応していません\n<x> と </y> が対応していません\n");
  // The low byte only.
  Parser(u"setStrictText", {Ref(bad), Int(0x100)});
  EXPECT_FALSE(Boolean(Parser(u"isStrictText", {Ref(bad)})));
}

TEST_F(VantorXMLNatives, ParseElementThenAnObjectWithoutNode) {
  LObject* p = NewParser(u"<a/> text <b/>");
  std::vector<std::u16string> read;
  // Four calls for three items; the fourth shows that the end of the text gives an object without
  // a node, not null. An element has a tag and no text here, and a text has no tag, so the two
  // joined name the item. The blanks around "text" are trimmed.
  for (int i = 0; i < 4; i++) {
    LObject* node = Object(Parser(u"parseElement", {Ref(p)}));
    ASSERT_TRUE(node);
    read.push_back(NodeOf(node) ? NodeOf(node)->GetTag() + NodeOf(node)->GetText() : u"none");
  }
  EXPECT_EQ(read, (std::vector<std::u16string>{u"a", u"text", u"b", u"none"}));
  // The StringParser natives work on the same reader.
  m_context->SyncCallFunction(m_stringParserMethods.at(u"seekIndex"), std::vector<LValue>{Ref(p), Int(5)}.data(), 2);
  // Index 5 is the 't' of "text": "<a/>" takes 0 to 3 and the blank is 4. Reading from there skips
  // a and finds the text and b, even though the reader had already reached its end.
  LObject* again = Object(Parser(u"parseDocument", {Ref(p)}));
  ASSERT_EQ(NodeOf(again)->GetElementCount(), 2u);
  EXPECT_EQ(NodeOf(again)->GetElementAt(0)->GetText(), u"text");
}

TEST_F(VantorXMLNatives, WritingFollowsTheStrictFlag) {
  LObject* p = NewParser(u"<r><a/><b/></r><c/>");
  LObject* document = Object(Parser(u"parseDocument", {Ref(p)}));
  // Without the strict flag the writer adds CRLF breaks and one tab per level.
  EXPECT_EQ(Text(Parser(u"serializeToString", {Ref(p), Ref(document), Int(256)})),
            u"<r>\r\n\t<a/>\r\n\t<b/>\r\n</r>\r\n<c/>\r\n");
  // The line break becomes the reference "&#10;", and a real break plus the given indent follows
  // for layout. Reading trims that layout again, so the value survives. A strict reader would keep
  // it, which is why the strict form below leaves it out.
  EXPECT_EQ(Text(Parser(u"encodeXMLString", {Ref(p), Str(u"a\nb"), Str(u"\t")})), u"a&#10;\r\n\tb");
  // Each line is trimmed and the lines are joined with nothing between them: " x" and " y " give
  // "xy".
  EXPECT_EQ(Text(Parser(u"decodeXMLString", {Ref(p), Str(u" x\n y ")})), u"xy");
  Parser(u"setStrictText", {Ref(p), Int(1)});
  EXPECT_EQ(Text(Parser(u"serializeToString", {Ref(p), Ref(document), Int(256)})), u"<r><a/><b/></r><c/>");
  EXPECT_EQ(Text(Parser(u"encodeXMLString", {Ref(p), Str(u"a\nb"), Str(u"\t")})), u"a&#10;b");
  EXPECT_EQ(Text(Parser(u"decodeXMLString", {Ref(p), Str(u" x\n y ")})), u" x\n y ");
  // The reader's entities decode.
  LObject* entities = NewParser(u"<!DOCTYPE d [<!ENTITY e 'v'>]>");
  // The entity e comes from the DOCTYPE, so the text has to be parsed before decodeXMLString can
  // know it. The predefined &amp; decodes next to it.
  Parser(u"parseDocument", {Ref(entities)});
  EXPECT_EQ(Text(Parser(u"decodeXMLString", {Ref(entities), Str(u"&e;&amp;")})), u"v&");
}

TEST_F(VantorXMLNatives, MisspeltNativeStaysUnbound) {
  auto* function = new LFunctionObj(m_vm->GetFunctionClass(), std::make_shared<LPrototype>());
  function->m_name = u"getTagg";
  function->m_ownerClass = m_document.Ptr();
  Keep(function);
  // The machine keeps the unbound function for a later record.
  LPtr<LFunctionObj>::AddRef(function);
  // No record has the name "getTagg", so m_native stays empty. Binding reports nothing itself; the
  // mistake surfaces as an exception when the function is called.
  m_vm->BindNativeFunction(function);
  EXPECT_FALSE(function->m_native);
  LObject* d = NewDocument();
  std::vector<LValue> arguments{Ref(d)};
  LContext::CallResult result = Call(function, arguments);
  ASSERT_TRUE(result.exception);
  auto* exception = dynamic_cast<LExceptionObj*>(result.exception.Ptr());
  ASSERT_TRUE(exception);
  EXPECT_EQ(exception->m_message, u"関数の実装が存在しません");
}

TEST_F(VantorXMLNatives, SaveAndSerializeThroughFilesAndStreams) {
  LObject* p = NewParser(u"<r><a/><b/></r>");
  LObject* document = Object(Parser(u"parseDocument", {Ref(p)}));
  const std::string indented = "<r>\r\n\t<a/>\r\n\t<b/>\r\n</r>\r\n";
  {
    // Each block has its own opener and file, so what one case sets up has ended before the next
    // begins.
    auto file = std::make_shared<WrittenFile>();
    ScopedOpener opener(file);
    EXPECT_TRUE(Boolean(Parser(u"saveToFile", {Ref(p), Str(u"t.xml"), Ref(document), Int(256)})));
    EXPECT_EQ(opener.m_path, u"t.xml");
    EXPECT_EQ(file->m_bytes, indented);
    // What was written reads back through the StringParser's file reading.
    auto again = std::make_shared<MemoryFile>(file->m_bytes);
    LXMLDocParser reader;
    ASSERT_TRUE(reader.ReadTextFile(again));
    // The tabs and breaks of the saved text are gone after the default, not strict, reading.
    // Serialized without an indent, the tree is compact again.
    EXPECT_EQ(LXMLDocParser::SerializeToString(reader.ParseDocument().get(), 256, nullptr), u"<r><a/><b/></r>");
  }
  {
    // With no file to write to, saveToFile answers false and raises nothing. A missing node, at
    // the end of this test, does raise an exception.
    ScopedOpener opener(nullptr);
    EXPECT_FALSE(Boolean(Parser(u"saveToFile", {Ref(p), Str(u"t.xml"), Ref(document), Int(256)})));
  }
  {
    ScopedOpener opener(std::make_shared<WrittenFile>(3));
    EXPECT_FALSE(Boolean(Parser(u"saveToFile", {Ref(p), Str(u"t.xml"), Ref(document), Int(256)})));
  }
  // serialize writes into the stream an OutputStream object holds.
  auto file = std::make_shared<WrittenFile>();
  // The holder is of the StringParser class although it carries a stream: serialize goes by the
  // native object inside, not by the script class.
  LObject* stream = Holder(m_stringParser.Ptr());
  dynamic_cast<LNativeObj*>(stream)->SetNativeObject(std::make_shared<LOutputUTF8Stream>(file));
  // The flag is set on p, the receiver of serialize, so the same tree that was saved with line
  // breaks above now comes out in one line.
  Parser(u"setStrictText", {Ref(p), Int(1)});
  EXPECT_FALSE(Parser(u"serialize", {Ref(p), Ref(stream), Ref(document), Int(256)}).exception);
  EXPECT_EQ(file->m_bytes, "<r><a/><b/></r>");
  LObject* empty = Holder(m_document.Ptr());
  ExpectNullPointer(Parser(u"serialize", {Ref(p), Ref(empty), Ref(document), Int(256)}), u"no stream");
  ExpectNullPointer(Parser(u"serialize", {Ref(p), Ref(stream), Ref(empty), Int(256)}), u"no node");
  ExpectNullPointer(Parser(u"saveToFile", {Ref(p), Str(u"t.xml"), Ref(empty), Int(256)}), u"no node");
}

TEST_F(VantorXMLNatives, StringParserLoadsTheFileThatIsParsed) {
  TempDir folder;
  const std::string path = folder.Path() + "/doc.xml";
  // The temporary stream closes the file at the end of this statement, so it is complete before
  // loadTextFile reads it. The text starts with the UTF-8 byte order mark, and the bytes E6 97 A5
  // are the one character U+65E5.
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF<r a=\"\xE6\x97\xA5\"><b/></r>";
  LObject* p = NewParser(u"<old/>");
  // The path is widened byte by byte, which is right for ASCII paths only.
  std::vector<LValue> arguments{Ref(p), Str(std::u16string(path.begin(), path.end()).c_str())};
  LContext::CallResult loaded = Call(m_stringParserMethods.at(u"loadTextFile"), arguments);
  ASSERT_TRUE(Boolean(loaded));
  LObject* document = Object(Parser(u"parseDocument", {Ref(p)}));
  // The result has r and not old, so loading replaced the text given to the constructor. The byte
  // order mark left neither a text node nor an error.
  EXPECT_EQ(LXMLDocParser::SerializeToString(NodeOf(document).get(), 256, nullptr), u"<r a=\"\u65e5\"><b/></r>");
  EXPECT_EQ(Long(Parser(u"getErrorCount", {Ref(p)})), 0);
}

}  // namespace vantor_xml_natives_test
