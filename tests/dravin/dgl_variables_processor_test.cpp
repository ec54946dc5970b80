// The variables processor on Kavren: read marks and their saved Base64
// texts, hostile mark indexes, deeds, labels, shared flags and the game
// flags emptied at a start.
#include "common/dravin/dgl_variables_processor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/dravin/dgl_epic_core_processor.h"
#include "common/dravin/dgl_code.h"
#include "common/dravin/dgl_kernel.h"
#include "common/mirelgl/mgl_object.h"
#include "dravin/dravin_kernel_support.h"
#include "kavren/ks_virtual_machine.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_virtual_machine.h"
#include "system/s_xml_document.h"

namespace dgl_variables_processor_test {

using DravinGL::DGLVariablesProcessor;
using DravinGL::ScriptValue;

class VariablesTags : public dravin_test::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    m_test = AddProcessor("p");
    m_test->m_logFrames = false;
    m_kernel->AddProcessor(&m_core);
    m_kernel->AddProcessor(&m_variables);
    m_kvm = new Kavren::KSVirtualMachine;
    m_kvm->Initialize(0);
    m_kernel->AttachKavren(m_kvm);
    m_kernel->SetDefaultInstance(m_kernel->EvaluateKavren(u"{}", nullptr));
    ASSERT_TRUE(m_variables.AttachKavren(m_kvm));
    // A literal with members types them ("{s: 2}" holds only integers):
    // the shared flags start empty and get "s" afterwards.
    Configure(u"<c><variables game_flags=\"{g: 1}\" shared_flags=\"{}\"/></c>");
    ScriptValue flags = m_variables.GetSharedFlags();
    ASSERT_TRUE(flags.SetMember(m_variables.GetScriptEngine(), u"s", m_variables.NewNumber(2)));
  }
  void TearDown() override {
    m_kernel->Close();  // the processors' OnDetach first
    m_kvm->Reset();
    delete m_kvm;
    KernelTest::TearDown();
  }
  void Configure(const char16_t* xml) {
    MSystem::SXMLDocument configuration;
    ASSERT_EQ(configuration.ParseText(xml, nullptr), 0);
    m_variables.LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
  }
  void Start(const std::string& code) {
    AddModule(u"prologue", code);
    m_kernel->CreateThread(u"prologue", nullptr, ScriptValue(), u"t");
  }
  int Run(int limit = 5) {
    for (int frame = 1; frame <= limit; ++frame)
      if (m_kernel->ExecuteFrame() == 2) return frame;
    return -1;
  }
  int64_t Shared(const char16_t* name) {
    return m_variables.GetSharedFlags().GetMember(m_variables.GetScriptEngine(), name).AsInteger();
  }
  std::string ReadText(const char16_t* key) {
    return dravin_test::Narrow(m_variables.GetReadStore().GetMember(m_variables.GetScriptEngine(), key).AsString());
  }

  DravinGL::DGLEpicCoreProcessor m_core;
  DGLVariablesProcessor m_variables;
  dravin_test::TestProcessor* m_test = nullptr;
  Kavren::KSVirtualMachine* m_kvm = nullptr;
};

TEST_F(VariablesTags, TheProcessorIsVariablesWithItsFiveTags) {
  EXPECT_EQ(std::u16string(m_variables.GetName()), u"variables");
  EXPECT_EQ(m_variables.GetTagCount(), 5u);
  for (const char16_t* tag : {u"label", u"add_deed", u"init_sflag", u"set_sflag", u"add_sflag"})
    EXPECT_NE(m_variables.FindTagHandler(tag), nullptr);
  std::unique_ptr<ZSLObject> made(MirelGL::MGLObject::CreateObjectByName(u"DravinGL::DGLVariablesProcessor"));
  EXPECT_NE(made, nullptr);
  EXPECT_FALSE(m_variables.GetReadStore().IsNull());
  EXPECT_FALSE(m_variables.GetDeedStore().IsNull());
}

TEST_F(VariablesTags, ReadMarksAreBitsMostSignificantFirstSavedAsBase64) {
  EXPECT_EQ(m_variables.SetReadMark(u"k", 0), 0x80u);
  EXPECT_EQ(m_variables.SetReadMark(u"k", 9), 0x40u);
  const DGLVariablesProcessor::ReadMarks* marks = m_variables.FindReadMarks(u"k");
  ASSERT_NE(marks, nullptr);
  EXPECT_EQ(marks->count, 10u);
  ASSERT_EQ(marks->bits.GetLength(), 2u);
  EXPECT_EQ(marks->bits[0], 0x80u);
  EXPECT_EQ(marks->bits[1], 0x40u);
  EXPECT_TRUE(m_variables.IsReadMarked(u"k", 9));
  EXPECT_FALSE(m_variables.IsReadMarked(u"k", 8));
  EXPECT_FALSE(m_variables.IsReadMarked(u"k", 10));
  EXPECT_FALSE(m_variables.IsReadMarked(u"other", 0));
  m_variables.SaveReadMarks();
  EXPECT_EQ(ReadText(u"k"), "gEA=");
  // Bound again, the marks come back from the saved texts.
  m_variables.BindReadStore();
  EXPECT_TRUE(m_variables.IsReadMarked(u"k", 9));
  EXPECT_EQ(m_variables.FindReadMarks(u"k")->count, 16u);
  // 0xFFFFFFFF clears the key's marks.
  EXPECT_EQ(m_variables.SetReadMark(u"k", 0xFFFFFFFFu), 0u);
  EXPECT_FALSE(m_variables.IsReadMarked(u"k", 0));
  m_variables.SaveReadMarks();
  EXPECT_EQ(ReadText(u"k"), "");
}

TEST_F(VariablesTags, MarkIndexesPastTheLimitMarkNothingAndAllocateNothing) {
  // Before: (index + 8) / 8 in 32 bits made 0xFFFFFFF8 a 0-byte array and
  // the bit was written far past it.
  const uint32_t keys = m_variables.GetReadMarkKeyCount();
  const uint32_t before = dravin_test::UsedBlocks();
  for (uint32_t index : {0xFFFFFFF8u, 0xFFFFFFFEu, 1u << 20, 0x80000000u}) {
    EXPECT_EQ(m_variables.SetReadMark(u"fresh", index), 0u) << index;
    EXPECT_EQ(m_variables.SetReadMark(u"k", index), 0u) << index;
  }
  EXPECT_EQ(m_variables.GetReadMarkKeyCount(), keys);
  EXPECT_EQ(dravin_test::UsedBlocks(), before);
  EXPECT_EQ(m_variables.SetReadMark(u"k", (1u << 20) - 1), 0x01u);  // the last index that marks
  EXPECT_EQ(m_variables.FindReadMarks(u"k")->bits.GetLength(), (1u << 17));
}

TEST_F(VariablesTags, DeedsCountLabelsAndSaturate) {
  Start("<label id=\"a2\"/><label id=\"a2\"/><label/><add_deed var=\"seen\"/><add_deed var=\"\"/>");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(m_variables.GetDeed(u"prologue#a2"), 2);
  EXPECT_EQ(m_variables.GetDeed(u"seen"), 1);
  EXPECT_EQ(m_variables.GetDeed(u"never"), 0);
  ScriptValue top = m_variables.GetScriptEngine().NewInteger();
  top.SetInteger(INT64_MAX);
  ScriptValue store = m_variables.GetDeedStore();
  store.SetMember(m_variables.GetScriptEngine(), u"top", top);
  EXPECT_EQ(m_variables.AddDeed(u"top"), INT64_MAX);
  EXPECT_EQ(m_variables.GetDeed(u"top"), INT64_MAX);
  // Without a deed store nothing counts.
  DGLVariablesProcessor bare;
  EXPECT_EQ(bare.AddDeed(u"x"), 0);
  EXPECT_EQ(bare.SetReadMark(u"k", 1), 0u);
}

TEST_F(VariablesTags, SharedFlagsAreInitialisedSetAndAddedWithWrapAround) {
  Start("<init_sflag var=\"s\" expr=\"7\"/><init_sflag var=\"n\" expr=\"3\"/>"
        "<set_sflag var=\"m\" expr=\"4 + 1\"/><set_sflag var=\"m\" expr=\"6\"/>"
        "<add_sflag var=\"sum\" expr=\"5\"/><add_sflag var=\"sum\" expr=\"10\"/>"
        "<set_sflag var=\"big\" expr=\"9223372036854775807\"/><add_sflag var=\"big\" expr=\"2\"/>"
        "<set_sflag var=\"\" expr=\"1\"/>");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Shared(u"s"), 2);  // kept
  EXPECT_EQ(Shared(u"n"), 3);
  EXPECT_EQ(Shared(u"m"), 6);
  EXPECT_EQ(Shared(u"sum"), 15);
  EXPECT_EQ(Shared(u"big"), INT64_MIN + 1);
}

TEST_F(VariablesTags, AStartEmptiesTheGameFlagsAndKeepsTheSharedOnes) {
  EXPECT_EQ(m_variables.GetGameFlags().GetMember(m_variables.GetScriptEngine(), u"g").AsInteger(), 1);
  EXPECT_EQ(m_variables.GetGameFlags().GetElementCount(), 1);
  m_variables.OnStart();
  EXPECT_EQ(m_variables.GetGameFlags().GetElementCount(), 0);
  EXPECT_FALSE(m_variables.GetGameFlags().IsNull());
  EXPECT_EQ(Shared(u"s"), 2);
}

TEST_F(VariablesTags, GameFlagsSaveWithTheStateAndLoadBack) {
  MSystem::SXMLDocument element;
  element.SetTag(u"variables");
  EXPECT_EQ(m_variables.SaveState(&element, m_kernel), 0);
  m_variables.OnStart();
  EXPECT_EQ(m_variables.LoadState(&element, m_kernel), 0);
  EXPECT_EQ(m_variables.GetGameFlags().GetMember(m_variables.GetScriptEngine(), u"g").AsInteger(), 1);
}

// Game flags configured as a literal with members of one type ("{g: 1}",
// the type "HashMap<Integer>") come back through the kernel's written
// bytes: before, their element was written as "<HashMap<Integer> ...>", no
// XML, both the write and the read answered success and the flags came
// back empty.
TEST_F(VariablesTags, TypedGameFlagsComeBackThroughTheKernelsWrittenBytes) {
  ScriptValue flags = m_variables.GetGameFlags();
  ASSERT_TRUE(flags.SetMember(m_variables.GetScriptEngine(), u"g", m_variables.NewNumber(7)));
  test_support::MemoryFile out;
  EXPECT_EQ(m_kernel->WriteData(&out), 0u);
  m_variables.OnStart();
  ASSERT_EQ(m_variables.GetGameFlags().GetElementCount(), 0);
  test_support::MemoryFile in(out.Contents());
  EXPECT_EQ(m_kernel->ReadData(&in), 0u);
  EXPECT_EQ(m_variables.GetGameFlags().GetElementCount(), 1);
  EXPECT_EQ(m_variables.GetGameFlags().GetMember(m_variables.GetScriptEngine(), u"g").AsInteger(), 7);
}

// The kernel finds its first variables processor in dispatch order.
TEST_F(VariablesTags, TheKernelFindsItsFirstVariablesProcessor) {
  EXPECT_EQ(m_kernel->FindVariablesProcessor(), &m_variables);
  DGLVariablesProcessor second;
  m_kernel->AddProcessor(&second);
  EXPECT_EQ(m_kernel->FindVariablesProcessor(), &m_variables);
  m_kernel->RemoveProcessor(&m_variables);
  EXPECT_EQ(m_kernel->FindVariablesProcessor(), &second);
  m_kernel->RemoveProcessor(&second);
  EXPECT_EQ(m_kernel->FindVariablesProcessor(), nullptr);
  m_kernel->AddProcessor(&m_variables);
  DravinGL::DGLKernel empty;
  EXPECT_EQ(empty.FindVariablesProcessor(), nullptr);
}

TEST(VariablesVantor, AStartEmptiesVantorGameFlagsAndTheirObjectsAreGivenBack) {
  const int64_t live = Vantor::Object::LiveBlocks();
  {
    auto* vm = new Vantor::LVirtualMachine();
    vm->Initialize();
    vm->SetCurrent();
    Vantor::LPtr<Vantor::LObject> array(new Vantor::LArrayObj(vm->GetArrayClass()));
    auto* elements = static_cast<Vantor::LArrayObj*>(array.Ptr());
    for (int i = 0; i < 3; ++i) elements->SetElementAt(i, new Vantor::LObject(vm->GetObjectClass()));
    DGLVariablesProcessor variables;
    variables.SetGameFlags(ScriptValue(array.Ptr()));
    variables.SetSharedFlags(ScriptValue(array.Ptr()));
    ASSERT_EQ(elements->GetElementCount(), 3);
    variables.OnStart();
    EXPECT_EQ(elements->GetElementCount(), 0);
    // Vantor shared flags bind no read store: marks are not kept.
    EXPECT_EQ(variables.SetReadMark(u"k", 1), 0u);
    variables.OnDetach();
    array.Reset();
    Vantor::LPtr<Vantor::LVirtualMachine>::Release(vm);
  }
  EXPECT_EQ(Vantor::Object::LiveBlocks(), live);
}

}  // namespace

namespace dgl_variables_processor_test {

// Keys outside the first plane, a lone surrogate and Shift-JIS trail-byte
// characters ("ソ", "表" end in 0x5C) as read-mark keys, deed names and
// shared flag names: marks, deeds and flags keep them through a save of
// the shared flags and a load back, loaded twice without leaks.
TEST_F(VariablesTags, HostileNamesKeepTheirMarksDeedsAndFlagsThroughSaveAndLoad) {
  const std::u16string keys[] = {u"\U00020BB7\U0001F600", std::u16string(1, char16_t(0xD800)) + u"x",
                                 u"\u30BD\u8868\\", u"<&\"'>"};
  for (const std::u16string& key : keys) {
    EXPECT_EQ(m_variables.SetReadMark(key.c_str(), 3), 0x10u);
    EXPECT_EQ(m_variables.AddDeed(key.c_str()), 1);
  }
  ScriptValue shared = m_variables.GetSharedFlags();
  ASSERT_TRUE(shared.SetMember(m_variables.GetScriptEngine(), u"\U00020BB7", m_variables.NewNumber(5)));
  ASSERT_TRUE(shared.SetMember(m_variables.GetScriptEngine(), u"\u30BD\u8868", m_variables.NewNumber(2)));
  MSystem::SXMLDocument element;
  element.SetTag(u"shared");
  m_variables.SaveSharedFlags(&element);
  std::u16string text;
  {
    MSystem::SString written;
    element.WriteToString(written);
    text = std::u16string(written.GetString());
  }
  auto reload = [&] {
    MSystem::SXMLDocument parsed;
    ASSERT_EQ(parsed.ParseText(text.c_str(), nullptr), 0);
    MSystem::SXMLDocument* shared = parsed.GetChildTag(MSystem::SXMLDocument::tagElement, u"shared");
    ASSERT_NE(shared, nullptr);
    m_variables.LoadSharedFlags(shared);
  };
  reload();
  reload();
  for (const std::u16string& key : keys) {
    EXPECT_TRUE(m_variables.IsReadMarked(key.c_str(), 3)) << dravin_test::Narrow(MSystem::SString(key.c_str()));
    EXPECT_EQ(m_variables.GetDeed(key.c_str()), 1) << dravin_test::Narrow(MSystem::SString(key.c_str()));
  }
  EXPECT_EQ(Shared(u"\U00020BB7"), 5);
  EXPECT_EQ(Shared(u"\u30BD\u8868"), 2);
  const uint32_t before = dravin_test::UsedBlocks();
  reload();
  EXPECT_EQ(dravin_test::UsedBlocks(), before);
}

// Read stores that lie: members that are no text, a huge text, a store
// that is a number.
TEST_F(VariablesTags, LyingReadStoresNeitherFaultNorLoseMarks) {
  ScriptValue store = m_variables.GetReadStore();
  DravinGL::ScriptEngine& engine = m_variables.GetScriptEngine();
  ASSERT_TRUE(store.SetMember(engine, u"n", m_variables.NewNumber(5)));
  ASSERT_TRUE(store.SetMember(engine, u"m", engine.NewMap()));
  ScriptValue big = engine.NewString();
  big.SetString(std::u16string(400000, u'/').c_str());
  ASSERT_TRUE(store.SetMember(engine, u"big", big));
  m_variables.BindReadStore();
  EXPECT_EQ(m_variables.FindReadMarks(u"big")->bits.GetLength(), 1u << 17);  // cut at the limit
  for (const char16_t* key : {u"n", u"m", u"big"}) {
    m_variables.SetReadMark(key, 2);
    EXPECT_TRUE(m_variables.IsReadMarked(key, 2));
  }
  m_variables.SaveReadMarks();
  ScriptValue flags = m_variables.GetSharedFlags();
  ASSERT_TRUE(flags.SetMember(engine, u".read", m_variables.NewNumber(7)));
  m_variables.BindReadStore();
  m_variables.SetReadMark(u"z", 1);
  m_variables.SaveReadMarks();
}

// Saved flags that read as nothing (a forged element of an unknown class,
// a value holding itself saved past the reader's depth) once replaced the
// flags with nothing: every later flag, mark and deed was lost. They now
// leave the flags as they were, with one trace.
TEST_F(VariablesTags, UnreadableSavedFlagsLeaveTheFlagsAsTheyWere) {
  DravinGL::ScriptEngine& engine = m_variables.GetScriptEngine();
  ASSERT_EQ(m_variables.SetReadMark(u"k", 3), 0x10u);
  ASSERT_EQ(m_variables.AddDeed(u"d"), 1);
  MSystem::SXMLDocument forged;
  forged.SetTag(u"flags");
  forged.SetAttrString(u"type", u"kavren");
  forged.SetAttrInteger(u"kavren", 0);
  auto* bogus = forged.CreateElement();
  bogus->SetTag(u"DGLKernel");
  forged.AddChild(bogus);
  MSystem::SXMLDocument cyclic;
  cyclic.SetTag(u"flags");
  {
    ScriptValue flags = m_variables.GetSharedFlags();
    ASSERT_TRUE(flags.SetMember(engine, u"me", flags));
    m_variables.SaveSharedFlags(&cyclic);
    ASSERT_TRUE(flags.SetMember(engine, u"me", m_variables.NewNumber(0)));  // the cycle broken again
  }
  for (MSystem::SXMLDocument* element : {&forged, &cyclic}) {
    m_listener.m_texts.clear();
    m_variables.LoadSharedFlags(element);
    EXPECT_EQ(m_listener.m_texts.size(), 1u);
    EXPECT_EQ(Shared(u"s"), 2);
    EXPECT_TRUE(m_variables.IsReadMarked(u"k", 3));
    EXPECT_EQ(m_variables.AddDeed(u"d"), element == &forged ? 2 : 3);
    EXPECT_EQ(m_variables.SetReadMark(u"k", 4), 0x08u);
    m_listener.m_texts.clear();
    EXPECT_EQ(m_variables.LoadState(element, m_kernel), 0);
    EXPECT_EQ(m_listener.m_texts.size(), 1u);
    EXPECT_EQ(m_variables.GetGameFlags().GetMember(engine, u"g").AsInteger(), 1);
  }
}

}  // namespace

namespace dgl_variables_processor_test {

// Game flags on a Vantor kernel through the state's whole path: saved,
// emptied by a start, loaded back; a forged saved text keeps them.
class VariablesOnVantor : public dravin_test::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    m_live = Vantor::Object::LiveBlocks();
    m_vvm = new Vantor::LVirtualMachine();
    m_vvm->Initialize();
    m_vvm->SetCurrent();
    m_kernel->AttachVantor(m_vvm);
    m_kernel->SetDefaultInstance(ScriptValue(Vantor::LValue()));
    m_kernel->AddProcessor(&m_variables);
  }
  void TearDown() override {
    m_kernel->Close();
    Vantor::LPtr<Vantor::LVirtualMachine>::Release(m_vvm);
    KernelTest::TearDown();
    EXPECT_EQ(Vantor::Object::LiveBlocks(), m_live);
  }
  DGLVariablesProcessor m_variables;
  Vantor::LVirtualMachine* m_vvm = nullptr;
  int64_t m_live = 0;
};

TEST_F(VariablesOnVantor, GameFlagsSaveEmptyAndLoadBack) {
  for (const char16_t* flags : {u"[1, 2, 3]", u"{ \"a\": 1, \"b\": \"x\", \"c\": [4] }"}) {
    MSystem::SXMLDocument configuration;
    const std::u16string text = std::u16string(u"<c><variables game_flags='") + flags + u"'/></c>";
    ASSERT_EQ(configuration.ParseText(text.c_str(), nullptr), 0);
    m_variables.LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
    ASSERT_EQ(m_variables.GetGameFlags().GetKind(), ScriptValue::kindVantor);
    ASSERT_EQ(m_variables.GetGameFlags().GetElementCount(), 3);
    MSystem::SXMLDocument element;
    element.SetTag(u"variables");
    ASSERT_EQ(m_variables.SaveState(&element, m_kernel), 0);
    m_variables.OnStart();
    EXPECT_EQ(m_variables.GetGameFlags().GetElementCount(), 0);
    m_listener.m_texts.clear();
    ASSERT_EQ(m_variables.LoadState(&element, m_kernel), 0);
    EXPECT_EQ(m_variables.GetGameFlags().GetElementCount(), 3);
    EXPECT_TRUE(m_listener.m_texts.empty());
    element.SetAttrString(u"json", u"[1, 2");
    ASSERT_EQ(m_variables.LoadState(&element, m_kernel), 0);
    EXPECT_EQ(m_variables.GetGameFlags().GetElementCount(), 3);
    EXPECT_EQ(m_listener.m_texts.size(), 1u);
  }
}

}  // namespace

namespace dgl_variables_processor_test {

// Every tag of the processor called as the public handler it is, without a
// thread and with every attribute it reads set: nothing faults.
// "label" once asked the missing
// thread for its block before it checked for a module.
TEST_F(VariablesTags, EveryTagRunsWithoutAThread) {
  DravinGL::DGLCode element;
  element.SetTag(u"t");
  for (const char16_t* name : {u"id", u"var", u"expr"}) element.SetAttrString(name, u"1");
  for (uint32_t i = 0; i < m_variables.GetTagCount(); ++i) {
    const char16_t* tag = m_variables.GetTagNameAt(i);
    DravinGL::EpicFunction handler = m_variables.FindTagHandler(tag);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler(&m_variables, nullptr, &element), DravinGL::EPIC_NEXT)
        << dravin_test::Narrow(MSystem::SString(tag));
  }
}

}  // namespace
