// Tag records, tag tables and the layer's registrations.
#include "common/dravin/dgl_epic_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/dravin/dgl_code.h"
#include "common/mirelgl/mgl_object.h"

namespace dgl_epic_processor_test {

using DravinGL::DGLEpicFuncProcessor;
using DravinGL::EpicFunction;

// Its tags come from a static list of records, and the three state hooks answer 0 because nothing
// here saves or loads. The tag names are picked to collide: "ju", "jump" and "jumps" are prefixes
// of one another, so a look-up that compared only the start of a name would give a wrong handler.
class TableProcessor : public DGLEpicFuncProcessor {
 public:
  TableProcessor() : DGLEpicFuncProcessor(s_pFirstEpicFunction, u"table") {}
  int32_t SaveState(MSystem::SXMLDocument*, DravinGL::DGLKernel*) override { return 0; }
  int32_t LoadState(MSystem::SXMLDocument*, DravinGL::DGLKernel*) override { return 0; }
  int32_t ResetState(DravinGL::DGLKernel*) override { return 0; }

  // The tests compare the addresses of these handlers and never call them, so the return values
  // and the ignored arguments play no part in the results.
  static int32_t epic_jump(DravinGL::DGLEpicProcessor*, DravinGL::DGLThread*, DravinGL::DGLCode*) { return 2; }
  static int32_t epic_jumps(DravinGL::DGLEpicProcessor*, DravinGL::DGLThread*, DravinGL::DGLCode*) { return 1; }
  static int32_t epic_ju(DravinGL::DGLEpicProcessor*, DravinGL::DGLThread*, DravinGL::DGLCode*) { return 1; }
  static int32_t epic_a(DravinGL::DGLEpicProcessor*, DravinGL::DGLThread*, DravinGL::DGLCode*) { return 3; }
  static int32_t epic_layer_image(DravinGL::DGLEpicProcessor*, DravinGL::DGLThread*, DravinGL::DGLCode*) { return 1; }

  static DravinGL::EpicFunctionEntry* s_pFirstEpicFunction;
};
// Null is a constant initialiser, so the head is set before any dynamic initialisation runs and
// cannot wipe out records that were linked during start-up.
DravinGL::EpicFunctionEntry* TableProcessor::s_pFirstEpicFunction = nullptr;
// The order of these entries is part of the test: "jump" comes first and is expected at the last
// index. A new entry changes both the count of 5 and the indexes checked below.
EPIC_FUNCTION_ENTRY(TableProcessor, jump)
EPIC_FUNCTION_ENTRY(TableProcessor, jumps)
EPIC_FUNCTION_ENTRY(TableProcessor, ju)
EPIC_FUNCTION_ENTRY(TableProcessor, a)
EPIC_FUNCTION_ENTRY(TableProcessor, layer_image)

TEST(DGLEpicFuncProcessor, EveryRecordIsFoundByItsExactName) {
  TableProcessor processor;
  EXPECT_EQ(std::u16string(processor.GetName()), u"table");
  // Fatal on a mismatch, because the checks that follow read the names at indexes 0 and 4.
  ASSERT_EQ(processor.GetTagCount(), 5u);
  // The list runs in the reverse order of the records.
  EXPECT_EQ(std::u16string(processor.GetTagNameAt(0)), u"layer_image");
  EXPECT_EQ(std::u16string(processor.GetTagNameAt(4)), u"jump");
  // The misses are near ones: another case ("Jump", "A"), a trailing space, a bare prefix ("j"),
  // and "jumpz", which has the length of "jumps" and differs only in its last character. Empty and
  // null tags must also give null.
  const struct {
    const char16_t* tag;
    EpicFunction handler;
  } cases[] = {
      {u"jump", &TableProcessor::epic_jump},
      {u"jumps", &TableProcessor::epic_jumps},
      {u"ju", &TableProcessor::epic_ju},
      {u"a", &TableProcessor::epic_a},
      {u"layer_image", &TableProcessor::epic_layer_image},
      {u"Jump", nullptr},
      {u"jump ", nullptr},
      {u"j", nullptr},
      {u"jumpz", nullptr},
      {u"A", nullptr},
      {u"", nullptr},
      {nullptr, nullptr},
      {u"zzz", nullptr},
  };
  for (const auto& c : cases) {
    // A string cannot be built from a null pointer, so the failure label gets a substitute text,
    // while the look-up below still receives the null itself. Copying character by character to a
    // narrow string is enough because these names are ASCII.
    const std::u16string tag = c.tag ? c.tag : u"(null)";
    EXPECT_EQ(processor.FindTagHandler(c.tag), c.handler) << std::string(tag.begin(), tag.end());
  }
}

// Two distinct handlers, so that the address returned by a look-up tells which kind of record
// answered.
int32_t Next(DravinGL::DGLEpicProcessor*, DravinGL::DGLThread*, DravinGL::DGLCode*) { return DravinGL::EPIC_NEXT; }
int32_t Wait(DravinGL::DGLEpicProcessor*, DravinGL::DGLThread*, DravinGL::DGLCode*) { return DravinGL::EPIC_WAIT; }

// Before, a record linked a second time (a start-up run twice) pointed at
// itself or an earlier record: the list became a cycle and building a table
// from it never ended.
TEST(DGLEpicFuncProcessor, ARecordLinkedTwiceStaysOnceInTheList) {
  DravinGL::EpicFunctionEntry first{u"first", &Next, nullptr}, second{u"second", &Wait, nullptr};
  const struct {
    const char* what;
    std::vector<DravinGL::EpicFunctionEntry*> links;
  } cases[] = {
      {"the head again", {&first, &first}},
      {"an inner one again", {&first, &second, &first}},
      {"both again", {&first, &second, &second, &first}},
  };
  for (const auto& c : cases) {
    DravinGL::EpicFunctionEntry* head = nullptr;
    // The cases share both records, so the links left by the case before must be cleared along
    // with the head.
    first.pNext = second.pNext = nullptr;
    // Traced for {first, second, first}: the list grows to two records, and the third call finds
    // "first" already behind the head and must leave the list as it is.
    for (DravinGL::EpicFunctionEntry* record : c.links) DravinGL::LinkEpicFunctionEntry(head, *record);
    int length = 0;
    // The count stops at 10, so a cycle shows up as a wrong length and not as a test that hangs.
    for (const DravinGL::EpicFunctionEntry* r = head; r && length < 10; r = r->pNext) ++length;
    // The second link tells the cases apart: {first, first} holds one distinct record, the others
    // two. The check is fatal so that no processor is built from a list that may be cyclic.
    ASSERT_EQ(length, c.links[1] == &first ? 1 : 2) << c.what;
    // Inheriting the constructors lets each case pass its own list head, which TableProcessor with
    // its fixed static head cannot do.
    class Listed : public DGLEpicFuncProcessor {
     public:
      using DGLEpicFuncProcessor::DGLEpicFuncProcessor;
      int32_t SaveState(MSystem::SXMLDocument*, DravinGL::DGLKernel*) override { return 0; }
      int32_t LoadState(MSystem::SXMLDocument*, DravinGL::DGLKernel*) override { return 0; }
      int32_t ResetState(DravinGL::DGLKernel*) override { return 0; }
    } processor(head, u"listed");
    EXPECT_EQ(processor.FindTagHandler(u"first"), &Next) << c.what;
    EXPECT_EQ(processor.GetTagCount(), uint32_t(length)) << c.what;
  }
}

// Before, a record with an empty or no name was entered under "", so a node
// without a tag name (a text, a comment) found its handler.
TEST(DGLEpicFuncProcessor, RecordsWithoutANameAreNotEnteredAndDuplicatesAnswerOne) {
  // Two records without a name, two sharing one name, and one whose name lies outside the 16-bit
  // range and so takes two UTF-16 units.
  DravinGL::EpicFunctionEntry records[] = {
      {u"", &Wait, nullptr}, {nullptr, &Wait, nullptr}, {u"twice", &Next, nullptr},
      {u"twice", &Next, nullptr}, {u"\U0001F600", &Wait, nullptr},
  };
  DravinGL::EpicFunctionEntry* head = nullptr;
  // The loop variable must be a reference: the list links the array's own elements, and a copy
  // would be gone after its iteration.
  for (auto& record : records) DravinGL::LinkEpicFunctionEntry(head, record);
  class Listed : public DGLEpicFuncProcessor {
   public:
    using DGLEpicFuncProcessor::DGLEpicFuncProcessor;
    int32_t SaveState(MSystem::SXMLDocument*, DravinGL::DGLKernel*) override { return 0; }
    int32_t LoadState(MSystem::SXMLDocument*, DravinGL::DGLKernel*) override { return 0; }
    int32_t ResetState(DravinGL::DGLKernel*) override { return 0; }
  } processor(head, u"listed");
  // Five records less the two without a name. Both "twice" records are counted, although a look-up
  // of that name gives a single handler.
  EXPECT_EQ(processor.GetTagCount(), 3u);
  const struct {
    const char16_t* tag;
    EpicFunction handler;
  } cases[] = {{u"", nullptr}, {nullptr, nullptr}, {u"twice", &Next}, {u"\U0001F600", &Wait}, {u"\xD83D", nullptr}};
  // The last case looks up 0xD83D, the first half of the surrogate pair that spells the fifth
  // record's name. Half a name must not match.
  for (const auto& c : cases) EXPECT_EQ(processor.FindTagHandler(c.tag), c.handler);
}

TEST(DGLEpicProcessor, HooksHaveTheirNeutralAnswers) {
  TableProcessor processor;
  EXPECT_EQ(processor.GetKernel(), nullptr);
  // The address of an int serves as the kernel pointer. It is only stored and compared here, so
  // nothing may be called on the processor that would use the kernel.
  int kernel = 0;
  processor.SetKernel(reinterpret_cast<DravinGL::DGLKernel*>(&kernel));
  EXPECT_EQ(processor.GetKernel(), reinterpret_cast<DravinGL::DGLKernel*>(&kernel));
  // Stepping from the first kind to the last reaches the ones between only while the constants
  // stay consecutive.
  for (int32_t kind = DravinGL::DGL_SKIP_TIME; kind <= DravinGL::DGL_SKIP_EVENT; ++kind) {
    EXPECT_FALSE(processor.IsSkipping(kind));
    EXPECT_EQ(processor.AdjustWaitTime(1234, kind), 1234);
  }
  EXPECT_TRUE(processor.IsKindOf(&DravinGL::DGLObject::m_RuntimeClass));
  EXPECT_TRUE(processor.IsKindOf(&MirelGL::MGLObject::m_RuntimeClass));
}

TEST(DravinRegistrations, TheLayersClassNamesHaveTheirBuiltInRows) {
  const char16_t* names[] = {
      u"DravinGL::DGLGraphicsLayer::LayerMoveAction", u"DravinGL::DGLGraphicsLayer",
      u"DravinGL::DGLGraphicsProcessor",              u"DravinGL::DGLSoundProcessor",
      u"DravinGL::DGLEpicCoreProcessor",              u"DravinGL::DGLKernel",
      u"DravinGL::DGLVariablesProcessor",             u"DravinGL::DGLStdMessageProcessor",
  };
  for (const char16_t* name : names) {
    const std::u16string text(name);
    // Only the presence of a creator is checked and no object is made, so the classes need no
    // kernel or script machine here.
    EXPECT_NE(MirelGL::MGLObject::FindBuiltinObjectCreator(name), nullptr) << std::string(text.begin(), text.end());
  }
}

// The sprite layer registers its depth drawer once; the scenario layer
// adds no second pair for it.
TEST(DravinRegistrations, TheSpriteDepthDrawerIsMadeByNameWithOneCreatorPair) {
  ZSLObject* drawer = MirelGL::MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteDepthDrawer");
  ASSERT_NE(drawer, nullptr);
  EXPECT_EQ(std::string(drawer->GetClassName()), "MirelGL::MGLSpriteDepthDrawer");
  delete drawer;
  int pairs = 0;
  // Walks the global list of creator pairs and compares the names as text, since two registrations
  // could hold the same name at different addresses.
  for (auto* pair = MirelGL::MGLObject::s_pFirstObjectCreatorPair; pair; pair = pair->pNext)
    if (std::string(pair->pszClassName) == "MirelGL::MGLSpriteDepthDrawer") ++pairs;
  // Creating the drawer by name would also succeed with a duplicate pair, so only this count can
  // show one.
  EXPECT_EQ(pairs, 1);
}

}  // namespace
