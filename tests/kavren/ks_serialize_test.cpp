// Value records in bytes and XML: the framing, the bodies of objects,
// arrays, references and pointers, and crafted records that lie about
// their lengths and counts, nest too deep or name classes a reader must
// not make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/ks_array.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_date.h"
#include "kavren/ks_system_classes.h"
#include "kavren_test_support.h"
#include "system/s_memory_file.h"
#include "system/s_smart_buffer.h"
#include "system/s_xml_document.h"
#include "zsl/zsl_heap.h"

namespace ks_serialize_test {

using namespace Kavren;
using kavren_test::ObjectText;
using Bytes = std::vector<uint8_t>;

// Every test gives back all the engine heap blocks it took, the machine's
// included.
class SerializeTest : public kavren_test::MachineTest {
 protected:
  void SetUp() override {
    m_nUsedBlocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    MachineTest::SetUp();
  }
  void TearDown() override {
    MachineTest::TearDown();
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_nUsedBlocks);
  }
  uint32_t m_nUsedBlocks = 0;

  // The value a script's return gives (one reference), or null.
  KSObject* Eval(const char16_t* text) {
    auto* script = new KSScript;
    KSSourceParser parser(text);
    MSystem::SParserErrorTracer tracer;
    EXPECT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
    KSCodeStream stream(script, 0, -1);
    KSObject* value = ctx->RunCode(stream, nullptr);
    script->Release();
    EXPECT_FALSE(ctx->HasException()) << kavren_test::PendingMessage(ctx).size();
    ctx->ClearException();
    KSObject* object = KSObject::TakeReferredObject(value);
    ctx->ReleaseObject(value);
    return object;
  }
  Bytes Write(KSObject* value) {
    MSystem::SSmartBuffer buffer;
    EXPECT_EQ(KSObject::WriteValue(value, ctx, &buffer), 0);
    Bytes bytes(static_cast<size_t>(buffer.GetLength()));
    buffer.Seek(0, 0);
    buffer.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
  }
  // Reads one record from the bytes; position receives where it stopped.
  KSObject* Read(const Bytes& bytes, uint64_t* position = nullptr) {
    MSystem::SMemoryReferenceFile file;
    file.AttachMemory(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    KSObject* object = KSObject::ReadValue(ctx, &file);
    if (position) *position = file.GetPosition();
    return object;
  }
  std::u16string RoundTrip(KSObject* value) {
    KSObject* copy = Read(Write(value));
    std::u16string text = ObjectText(copy);
    ctx->ReleaseObject(copy);
    return text;
  }
  // The XML text without the layout's line ends and tabs.
  std::u16string XmlOf(KSObject* value) {
    MSystem::SXMLDocument element;
    EXPECT_EQ(KSObject::WriteValueElement(ctx, value, &element), 0);
    MSystem::SString text;
    element.WriteToString(text);
    std::u16string out;
    for (char16_t c : kavren_test::Text(text))
      if (c != u'\n' && c != u'\r' && c != u'\t') out += c;
    return out;
  }
  // A class that a script defined, made findable by name as the machine's
  // classes are.
  void Publish(KSObject* instance) {
    ASSERT_NE(instance, nullptr);
    vm->RegisterClass(static_cast<KSClass*>(KSObject::AddRef(instance->GetClass())), 1);
  }
  KSObject* FromXml(const char16_t* xml) {
    MSystem::SXMLDocument document;
    if (document.ParseText(xml, nullptr) != 0) return nullptr;
    MSystem::SXMLDocument* root = nullptr;
    for (uint32_t i = 0; i < document.GetChildCount() && !root; ++i)
      if (document.GetChildAt(i)->GetTagType() == MSystem::SXMLDocument::tagElement) root = document.GetChildAt(i);
    return KSObject::ReadValueElement(ctx, root ? root : &document);
  }
};

void PutU32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutName(Bytes& bytes, const std::u16string& name) {
  PutU32(bytes, static_cast<uint32_t>(name.size()));
  for (char16_t c : name) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
}
// A record around a body that starts with the type code.
Bytes Record(const Bytes& body) {
  Bytes bytes;
  PutU32(bytes, static_cast<uint32_t>(body.size()));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}
Bytes Append(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SerializeTest, NullIsFiveBytesAndReadsBack) {
  EXPECT_EQ(Write(nullptr), (Bytes{1, 0, 0, 0, 0xFF}));
  Bytes twice = Append(Write(nullptr), Bytes{9, 9});
  uint64_t position = 0;
  EXPECT_EQ(Read(twice, &position), nullptr);
  EXPECT_EQ(position, 5u);
}

TEST_F(SerializeTest, ScriptClassWritesItsNameAndReadsBackNew) {
  KSObject* point = Eval(u"class Point { var x = 1; var y = 2; } Point p = new Point(); p.x = 5; return p;");
  Publish(point);
  const Bytes bytes = Write(point);
  Bytes head{0x0E};
  PutName(head, u"Point");
  PutU32(head, 2);
  PutName(head, u"x");
  ASSERT_GT(bytes.size(), 4 + head.size());
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 4 + static_cast<long>(head.size())), head);
  EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, static_cast<int>(bytes.size() - 4));
  KSObject* copy = Read(bytes);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, point);
  EXPECT_EQ(copy->GetClass(), point->GetClass());
  KSObject* x = copy->GetMember(ctx, u"x");
  KSObject* y = copy->GetMember(ctx, u"y");
  EXPECT_EQ(ObjectText(x), u"5");
  EXPECT_EQ(ObjectText(y), u"2");
  for (KSObject* o : {x, y, copy, point}) ctx->ReleaseObject(o);
}

TEST_F(SerializeTest, HashMapArrayReferencesAndPointers) {
  KSObject* map = Eval(u"HashMap m = new HashMap(); m.put(\"a\", 1); m.put(\"b\", \"text\"); return m;");
  ASSERT_NE(map, nullptr);
  const Bytes bytes = Write(map);
  ASSERT_GT(bytes.size(), 9u);
  EXPECT_EQ(bytes[4], 13);
  EXPECT_EQ(bytes[5], 2);  // the member count follows at once: no class name
  KSObject* copy = Read(bytes);
  ASSERT_NE(ks_cast<KSDynamicObject>(copy), nullptr);
  EXPECT_EQ(ObjectText(copy), ObjectText(map));
  // Open: a new member can be put.
  KSObject* c = ctx->NewString(u"c");
  ctx->ReleaseObject(copy->SetMember(ctx, u"c", c));
  EXPECT_EQ(copy->GetElementCount(), 3);
  ctx->ReleaseObject(copy);
  ctx->ReleaseObject(map);

  // Integer[] with limit 10 and null elements keeps its class and limit.
  KSObject* array = Eval(u"Integer[] a = new Integer[10]; a[0] = 4; a[2] = 6; return a;");
  ASSERT_NE(ks_cast<KSArray>(array), nullptr);
  KSObject* back = Read(Write(array));
  auto* typed = ks_cast<KSArray>(back);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->GetLimit(), ks_cast<KSArray>(array)->GetLimit());
  EXPECT_EQ(typed->GetClass(), array->GetClass());
  EXPECT_EQ(typed->GetElementClass(), ks_cast<KSArray>(array)->GetElementClass());
  EXPECT_EQ(typed->GetCount(), 3u);
  EXPECT_EQ(typed->GetItem(1), nullptr);
  EXPECT_EQ(ObjectText(typed->GetItem(2)), u"6");
  ctx->ReleaseObject(back);
  // And through XML.
  MSystem::SXMLDocument element;
  ASSERT_EQ(KSObject::WriteValueElement(ctx, array, &element), 0);
  back = KSObject::ReadValueElement(ctx, &element);
  typed = ks_cast<KSArray>(back);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->GetLimit(), ks_cast<KSArray>(array)->GetLimit());
  EXPECT_EQ(typed->GetClass(), array->GetClass());
  EXPECT_EQ(typed->GetCount(), 3u);
  EXPECT_EQ(typed->GetItem(1), nullptr);
  ctx->ReleaseObject(back);
  ctx->ReleaseObject(array);

  // A reference to "ab" in XML; a typed pointer comes back untyped from
  // bytes and typed from XML.
  KSObject* reference = ctx->NewReference(ctx->NewString(u"ab"));
  const std::u16string xml = XmlOf(reference);
  EXPECT_NE(xml.find(u"<Reference><String>ab</String></Reference>"), std::u16string::npos)
      << std::string(xml.begin(), xml.end());
  ctx->ReleaseObject(reference);
  KSClass* stringClass = vm->FindClass(u"String");
  KSObject* pointer = ctx->NewPointer(ctx->NewString(u"p"), stringClass);
  KSObject* fromBytes = Read(Write(pointer));
  ASSERT_NE(ks_cast<KSPointer>(fromBytes), nullptr);
  EXPECT_EQ(ks_cast<KSPointer>(fromBytes)->GetType(), nullptr);
  EXPECT_EQ(ObjectText(fromBytes), u"p");
  MSystem::SXMLDocument pointerElement;
  ASSERT_EQ(KSObject::WriteValueElement(ctx, pointer, &pointerElement), 0);
  KSObject* fromXml = KSObject::ReadValueElement(ctx, &pointerElement);
  ASSERT_NE(ks_cast<KSPointer>(fromXml), nullptr);
  EXPECT_EQ(ks_cast<KSPointer>(fromXml)->GetType(), stringClass);
  EXPECT_EQ(ObjectText(fromXml), u"p");
  for (KSObject* o : {fromBytes, fromXml, pointer}) ctx->ReleaseObject(o);
}

TEST_F(SerializeTest, LongBodyIsSkippedAndNextRecordReads) {
  // A String record with three bytes its reader does not take.
  Bytes body{3};
  PutName(body, u"hi");
  body.insert(body.end(), {7, 7, 7});
  Bytes stream = Append(Record(body), Write(nullptr));
  KSObject* seven = ctx->NewInteger(7, 7);
  stream = Append(stream, Write(seven));
  ctx->ReleaseObject(seven);
  MSystem::SMemoryReferenceFile file;
  file.AttachMemory(stream.data(), static_cast<uint32_t>(stream.size()));
  KSObject* first = KSObject::ReadValue(ctx, &file);
  EXPECT_EQ(ObjectText(first), u"hi");
  EXPECT_EQ(KSObject::ReadValue(ctx, &file), nullptr);
  KSObject* third = KSObject::ReadValue(ctx, &file);
  EXPECT_EQ(ObjectText(third), u"7");
  EXPECT_EQ(file.GetPosition(), stream.size());
  ctx->ReleaseObject(first);
  ctx->ReleaseObject(third);
}

TEST_F(SerializeTest, XmlNamesThatAreNoValueReadNull) {
  const struct {
    const char16_t* xml;
    const char16_t* text;
  } cases[] = {
      {u"<null/>", u"<none>"},
      {u"<Nothing/>", u"<none>"},
      {u"<String>ab</String>", u"ab"},
      {u"<Reference><String>ab</String></Reference>", u"ab"},
      {u"<Pointer type=\"String\"><String>q</String></Pointer>", u"q"},
      {u"<Pointer/>", u"null"},
      {u"<Array limit=\"5\"><elements length=\"1000000000\"><String>a</String></elements></Array>", u"[\"a\"]"},
      {u"<HashMap count=\"99\"><member id=\"k\"><String>v</String></member><junk/></HashMap>", u"{k:\"v\",}"},
  };
  for (const auto& c : cases) {
    KSObject* value = FromXml(c.xml);
    EXPECT_EQ(ObjectText(value), c.text) << std::string(c.xml, c.xml + std::char_traits<char16_t>::length(c.xml)).size();
    ctx->ReleaseObject(value);
  }
}

// A class registered natively reads null in its place; a script class
// beside it is restored.
class ProbeClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSClass::KSClass;
  KSObject* NewInstance(KSContext* context, KSObject* arguments) override {
    ++s_made;
    return KSClass::NewInstance(context, arguments);
  }
  static int s_made;
};
int ProbeClass::s_made = 0;
KS_IMPLEMENT_OWNER_CLASS(ProbeClass, KSClass, "ProbeClass")

TEST_F(SerializeTest, NativeClassesAreNotMadeByReaders) {
  vm->RegisterClass(new ProbeClass(vm->GetBuiltinClass(kBuiltinClass), u"Probe", 0), 0);
  vm->InitializePendingClasses();
  ProbeClass::s_made = 0;
  KSObject* keep = Eval(u"class Keep { var v = 3; } return new Keep();");
  Publish(keep);
  // An array of [Probe record, Keep record].
  Bytes probe{14};
  PutName(probe, u"Probe");
  PutU32(probe, 0);
  Bytes arrayBody{4};
  PutU32(arrayBody, 0);
  PutU32(arrayBody, 0x7FFFFFFF);
  PutU32(arrayBody, 2);
  arrayBody = Append(arrayBody, Record(probe));
  arrayBody = Append(arrayBody, Write(keep));
  KSObject* back = Read(Record(arrayBody));
  auto* array = ks_cast<KSArray>(back);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->GetItem(0), nullptr);
  ASSERT_NE(array->GetItem(1), nullptr);
  EXPECT_EQ(array->GetItem(1)->GetClass(), keep->GetClass());
  EXPECT_EQ(ProbeClass::s_made, 0);
  KSObject* fromXml = FromXml(u"<Probe count=\"0\"/>");
  EXPECT_EQ(fromXml, nullptr);
  EXPECT_EQ(ProbeClass::s_made, 0);
  ctx->ReleaseObject(back);
  ctx->ReleaseObject(keep);
}

// Crafted records: lying counts and lengths read null or a partial value
// in bounded memory; deep nesting stops at 256.
TEST_F(SerializeTest, CraftedRecordsStayBounded) {
  kavren_test::RefusingLargeBlocks refuse;
  std::vector<Bytes> records;
  {  // an array claiming 2^32-1 elements
    Bytes body{4};
    PutU32(body, 0);
    PutU32(body, 0x7FFFFFFF);
    PutU32(body, 0xFFFFFFFF);
    records.push_back(Record(body));
  }
  {  // a map claiming 2^31 members
    Bytes body{13};
    PutU32(body, 0x80000000u);
    records.push_back(Record(body));
  }
  {  // a member name longer than the rest
    Bytes body{13};
    PutU32(body, 1);
    PutU32(body, 0x40000000u);
    body.insert(body.end(), {'a', 0, 'b', 0, 1, 0, 0, 0, 0xFF});
    records.push_back(Record(body));
  }
  {  // a class-name count of 2^31 and 2^31-1
    for (uint32_t n : {0x80000000u, 0x7FFFFFFFu}) {
      Bytes body{14};
      PutU32(body, n);
      body.insert(body.end(), {'P', 0});
      records.push_back(Record(body));
    }
  }
  {  // a string whose count passes its record
    Bytes body{3};
    PutU32(body, 0x7FFFFFF0u);
    body.insert(body.end(), {'a', 0});
    records.push_back(Record(body));
  }
  {  // a record length far past the end
    Bytes bytes;
    PutU32(bytes, 0xFFFFFFFFu);
    bytes.push_back(3);
    PutU32(bytes, 1);
    records.push_back(bytes);
  }
  records.push_back(Bytes{1, 0});
  records.push_back(Bytes{});
  for (size_t i = 0; i < records.size(); ++i) {
    uint64_t position = 0;
    KSObject* value = Read(records[i], &position);
    EXPECT_LE(position, records[i].size()) << i;
    if (value) { EXPECT_LE(value->GetElementCount(), 1) << i; }
    ctx->ReleaseObject(value);
  }
  EXPECT_LE(refuse.GetLargestRequest(), kavren_test::RefusingLargeBlocks::kLimit);

  // 300 nested arrays: the levels past 256 read null.
  Bytes nested = Write(nullptr);
  for (int level = 0; level < 300; ++level) {
    Bytes body{4};
    PutU32(body, 0);
    PutU32(body, 0x7FFFFFFF);
    PutU32(body, 1);
    nested = Record(Append(body, nested));
  }
  KSObject* outer = Read(nested);
  int depth = 0;
  for (KSObject* at = outer; at; at = ks_cast<KSArray>(at) ? ks_cast<KSArray>(at)->GetItem(0) : nullptr) ++depth;
  EXPECT_GE(depth, 200);
  EXPECT_LE(depth, 256);
  ctx->ReleaseObject(outer);
}

// Writing: a cycle or a failing stream answers failure, never partial
// success.
class ShortFile : public MSystem::SSmartBuffer {
 public:
  explicit ShortFile(uint64_t room) : m_room(room) {}
  uint32_t Write(const void* data, uint32_t bytes) override {
    const uint64_t position = GetPosition();
    if (position + bytes > m_room) bytes = position >= m_room ? 0 : static_cast<uint32_t>(m_room - position);
    return MSystem::SSmartBuffer::Write(data, bytes);
  }

 private:
  uint64_t m_room;
};

TEST_F(SerializeTest, FailedWritesAreReported) {
  KSObject* value = Eval(u"HashMap m = new HashMap(); m.put(\"n\", 1.5); m.put(\"a\", [1, \"s\", null]); return m;");
  ASSERT_NE(value, nullptr);
  const size_t full = Write(value).size();
  for (uint64_t room = 0; room < full; ++room) {
    ShortFile file(room);
    EXPECT_NE(KSObject::WriteValue(value, ctx, &file), 0) << room;
  }
  ctx->ReleaseObject(value);
  KSObject* cycle = Eval(u"HashMap m = new HashMap(); m.put(\"self\", m); return m;");
  ASSERT_NE(cycle, nullptr);
  MSystem::SSmartBuffer buffer;
  EXPECT_NE(KSObject::WriteValue(cycle, ctx, &buffer), 0);
  MSystem::SXMLDocument element;
  EXPECT_NE(KSObject::WriteValueElement(ctx, cycle, &element), 0);
  ctx->ReleaseObject(cycle->DeleteMember(ctx, u"self"));
  ctx->ReleaseObject(cycle);
}

// A value whose parts are shared at every level is written once per path:
// forty levels of [b, b] would be 2^40 records. The outermost write stops
// at its record budget and answers failure; a tree of the same records
// below the budget still writes and reads back.
TEST_F(SerializeTest, SharedPartsAtEveryLevelStopAtTheBudget) {
  // levels arrays, each holding the one below twice.
  auto shared = [&](int levels) {
    KSObject* part = ctx->NewString(u"s");
    for (int level = 0; level < levels; ++level) {
      auto* array = static_cast<KSArray*>(ctx->NewArray(KSArray::kGrowableLimit, nullptr));
      array->AppendObject(ctx, KSObject::AddRef(part));
      array->AppendObject(ctx, part);
      part = array;
    }
    return part;
  };
  KSObject* dag = shared(40);
  {
    MSystem::SSmartBuffer buffer;
    EXPECT_NE(KSObject::WriteValue(dag, ctx, &buffer), 0);
    // The budget bounds the bytes made before the failure.
    EXPECT_LT(buffer.GetLength(), uint64_t{64} * kMaxSerializedRecords);
  }
  {
    MSystem::SXMLDocument element;
    EXPECT_NE(KSObject::WriteValueElement(ctx, dag, &element), 0);
  }
  ctx->ReleaseObject(dag);
  // The budget is the outermost write's: the next write starts afresh.
  KSObject* small = shared(10);
  ASSERT_NE(small, nullptr);
  for (int i = 0; i < 2; ++i) {
    const Bytes bytes = Write(small);
    KSObject* copy = Read(bytes);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ObjectText(copy), ObjectText(small));
    ctx->ReleaseObject(copy);
  }
  ctx->ReleaseObject(small);
}

// Cut at every byte, a stream reads a value or null inside its bytes; deep
// nesting in bytes or XML (10^5 levels) reads null past 256 levels
// without running out of stack; cycles through arrays and script objects
// fail the write.
TEST_F(SerializeTest, CutsDeepNestingAndCycles) {
  KSObject* value = Eval(u"HashMap m = new HashMap(); m.put(\"n\", 1.5); m.put(\"a\", [1, null]); return m;");
  ASSERT_NE(value, nullptr);
  ctx->SetStringMember(value, u"\xD800k", u"\U0001F600\xDC00");
  ASSERT_NE(value, nullptr);
  const Bytes good = Write(value);
  for (size_t cut = 0; cut < good.size(); ++cut) {
    const Bytes part(good.begin(), good.begin() + static_cast<long>(cut));
    uint64_t position = 0;
    ctx->ReleaseObject(Read(part, &position));
    ASSERT_LE(position, part.size()) << cut;
  }
  // Units outside the BMP and a lone surrogate come back unit for unit.
  KSObject* copy = Read(good);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ObjectText(copy), ObjectText(value));
  ctx->ReleaseObject(copy);
  ctx->ReleaseObject(value);

  // 10^5 references, each record holding the next, around a null.
  constexpr uint32_t kLevels = 100000;
  Bytes deep;
  for (uint32_t level = 0; level < kLevels; ++level) {
    PutU32(deep, 5 * (kLevels - level) + 1);
    deep.push_back(5);
  }
  deep = Append(deep, Write(nullptr));
  uint64_t position = 0;
  ctx->ReleaseObject(Read(deep, &position));
  EXPECT_EQ(position, deep.size());

  std::u16string xml;
  for (int level = 0; level < 100000; ++level) xml += u"<Reference>";
  xml += u"<null/>";
  for (int level = 0; level < 100000; ++level) xml += u"</Reference>";
  ctx->ReleaseObject(FromXml(xml.c_str()));

  // An array holding itself, and a script object whose member holds it.
  auto* array = static_cast<KSArray*>(ctx->NewArray(KSArray::kGrowableLimit, nullptr));
  array->AppendObject(ctx, KSObject::AddRef(array));
  KSObject* node = Eval(u"class Node { var next = null; } Node n = new Node(); n.next = n; return n;");
  ASSERT_NE(node, nullptr);
  for (KSObject* cycle : {static_cast<KSObject*>(array), node}) {
    MSystem::SSmartBuffer buffer;
    EXPECT_NE(KSObject::WriteValue(cycle, ctx, &buffer), 0);
    MSystem::SXMLDocument element;
    EXPECT_NE(KSObject::WriteValueElement(ctx, cycle, &element), 0);
  }
  array->ReleaseAll(ctx);
  ctx->SetIntegerMember(node, u"next", 0);
  ctx->ReleaseObject(array);
  ctx->ReleaseObject(node);
}

// Every class name a hostile record can give reads a value or null with
// an empty body and with a body of junk, raising nothing.
TEST_F(SerializeTest, AnyClassNameReadsWithoutRaising) {
  // The machine again with System, Console, Math and Date.
  delete ctx;
  vm->Initialize(0x01);
  ctx = new KSContext(vm, nullptr);
  for (const char16_t* name : {u"Function", u"Exception", u"HashMap<String>", u"Integer[]", u"Object", u"String",
                               u"Boolean", u"Date", u"System", u"Console", u"Math", u"Class", u"System.ShellResult",
                               u"Number", u"Integer", u"HashMap", u"Array", u"Uint8Pointer", u"\U0001F600", u"\xD800",
                               u"Integer[][][][][][][][][][][][][][][][][][][][][][][][][][][][][][][][][][]", u"int"}) {
    for (const Bytes& tail : {Bytes{}, Bytes{0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
      Bytes body{14};
      PutName(body, name);
      body = Append(body, tail);
      KSObject* value = Read(Record(body));
      EXPECT_FALSE(ctx->HasException()) << tail.size();
      // Host classes (System, Console, Math, Date) are never made.
      if (value) { EXPECT_EQ(ks_cast<KSDate>(value->GetObject()), nullptr); }
      ctx->ClearException();
      ctx->ReleaseObject(value);
    }
  }
}

// Markup characters, units outside the BMP, a lone surrogate, control
// units, line ends and edge spaces in member names and texts come back
// from XML as they went in.
TEST_F(SerializeTest, XmlKeepsEveryText) {
  for (const char16_t* text :
       {u"<&>\"'", u"\U0001F600", u"\xD800", u"a\x01b", u"  lead", u"tail  ", u"a\r\nb", u"\t", u"]]>", u""}) {
    KSObject* map = Eval(u"HashMap m = new HashMap(); return m;");
    ASSERT_NE(map, nullptr);
    ctx->SetStringMember(map, text, text);
    MSystem::SXMLDocument document;
    MSystem::SXMLDocument* root = document.CreateElement();
    document.AddChild(root);
    EXPECT_EQ(KSObject::WriteValueElement(ctx, map, root), 0);
    MSystem::SString xml;
    document.WriteToString(xml);
    KSObject* back = FromXml(xml.GetString());
    EXPECT_EQ(ObjectText(back), ObjectText(map)) << std::u16string(text).size();
    ctx->ReleaseObject(back);
    ctx->ReleaseObject(map);
  }
}

// Every kind of value goes out as XML text and comes back with its type
// and value: maps whose members share one type have a generic type name
// ("HashMap<Integer>", written before as the tag, so the text was no XML
// and read back as an empty map), and reals that are no finite number
// (read back as 0). The text parses without an error and is written again
// the same.
TEST_F(SerializeTest, EveryValueKindReadsBackFromItsXmlText) {
  const char16_t* scripts[] = {
      u"return 0;",
      u"return -42;",
      u"return 0.1;",
      u"return 1.0 / 3.0;",
      u"return -0.0;",
      u"return 1.0e-310;",
      u"return 1.7976931348623157e308;",
      u"return 1.0 / 0.0;",
      u"return -1.0 / 0.0;",
      u"return 0.0 / 0.0;",
      u"return \"\u58f0 <&>\";",
      u"return true;",
      u"return {};",
      u"return {r: 0};",
      u"return {a: 0, b: 0};",
      u"return {a: [1]};",
      u"return {a: {b: 1.0 / 0.0}};",
      u"return [1, 2];",
      u"return [{r: 0}, {r: 1}];",
      u"Integer[] a = new Integer[3]; a[0] = 4; return a;",
      u"HashMap m = new HashMap(); m.put(\"k\", {n: 1}); return m;",
  };
  class Errors : public MSystem::SParserErrorInterface {
   public:
    void OnWarning(MSystem::SStringParser&, const char16_t*) override { ++count; }
    void OnError(MSystem::SStringParser&, const char16_t*) override { ++count; }
    int count = 0;
  };
  for (const char16_t* script : scripts) {
    SCOPED_TRACE(std::string(script, script + std::char_traits<char16_t>::length(script)));
    KSObject* value = Eval(script);
    ASSERT_NE(value, nullptr);
    MSystem::SXMLDocument document;
    MSystem::SXMLDocument* root = document.CreateElement();
    document.AddChild(root);
    ASSERT_EQ(KSObject::WriteValueElement(ctx, value, root), 0);
    MSystem::SString xml;
    ASSERT_EQ(document.WriteToString(xml), 0);
    MSystem::SXMLDocument parsed;
    Errors errors;
    parsed.ParseText(xml.GetString(), &errors);
    EXPECT_EQ(errors.count, 0) << kavren_test::Text(xml).size();
    KSObject* back = FromXml(xml.GetString());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::u16string(back->GetTypeName()), std::u16string(value->GetTypeName()));
    EXPECT_EQ(ObjectText(back), ObjectText(value));
    EXPECT_EQ(XmlOf(back), XmlOf(value));
    ctx->ReleaseObject(back);
    ctx->ReleaseObject(value);
  }
  // A file written before keeps reading: a plain type name as the tag.
  KSObject* old = FromXml(u"<HashMap count=\"1\"><member id=\"r\"><Integer int64=\"7\" type=\"7\"/></member></HashMap>");
  KSObject* same = Eval(u"HashMap m = new HashMap(); m.put(\"r\", 7); return m;");
  EXPECT_EQ(ObjectText(old), ObjectText(same));
  ctx->ReleaseObject(same);
  ctx->ReleaseObject(old);
}

// Damaged copies of a real stream (bytes changed, cut, lengths made huge)
// read as values or null, in bounded memory, always leaving the stream
// inside its bytes.
TEST_F(SerializeTest, DamagedStreamsReadSafely) {
  KSObject* value = Eval(u"HashMap m = new HashMap(); m.put(\"n\", 1.5); m.put(\"a\", [1, \"str\", null, [true, 2]]);"
                         u" HashMap i = new HashMap(); i.put(\"k\", \"v\"); m.put(\"i\", i); return m;");
  ASSERT_NE(value, nullptr);
  const Bytes good = Write(value);
  ctx->ReleaseObject(value);
  kavren_test::RefusingLargeBlocks refuse;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes = good;
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = next() % bytes.size();
      switch (next() % 4) {
        case 0: bytes[at] = static_cast<uint8_t>(next()); break;
        case 1: bytes.resize(at); break;
        case 2: bytes[at] = 0xFF; break;
        default: bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(next())); break;
      }
      if (bytes.empty()) break;
    }
    uint64_t position = 0;
    ctx->ReleaseObject(Read(bytes, &position));
    ctx->ClearException();
    ASSERT_LE(position, bytes.size()) << round;
  }
  EXPECT_LE(refuse.GetLargestRequest(), kavren_test::RefusingLargeBlocks::kLimit);
}

}  // namespace
