// Item and controller elements: round trips, kept elements, styles, the
// controllers element and the properties left out of documents.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_composer_item_element_test {
using namespace MirelGL;
using namespace composer_test;
using MSystem::SXMLDocument;

// The element parsed from XML text.
std::unique_ptr<SXMLDocument> Parse(const char16_t* xml) {
  auto doc = std::make_unique<SXMLDocument>();
  EXPECT_EQ(doc->ParseText(xml, nullptr), 0);
  return doc;
}

// The first element child of the parsed document (its root element).
SXMLDocument* Root(SXMLDocument& doc) {
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) return doc.GetChildAt(i);
  return nullptr;
}

std::u16string Written(ItemSerializer& s) {
  SXMLDocument element;
  EXPECT_EQ(s.WriteElement(0, element, 0), 0);
  return XmlText(element);
}

const char16_t kItemXml[] =
    u"<item id=\"box\"><transparency value=\"0.5\"/><position value=\"1 2 3\">"
    u"<sequencer/></position><visible value=\"false\"/>"
    u"<controllers><rec id=\"r1\"><speed value=\"2.5\"/><note keep=\"yes\"/></rec></controllers>"
    u"<mystery a=\"1\"><inner/></mystery></item>";

TEST(ComposerItemElement, ReadWriteReadKeepsValuesControllersAndUnknownElements) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    auto doc = Parse(kItemXml);
    TestItem first;
    ASSERT_EQ(first.ReadElement(&composer, nullptr, nullptr, *Root(*doc)), 0);
    EXPECT_EQ(std::u16string(first.GetName()), u"box");
    EXPECT_EQ(first.GetScalar(3), 0.5);
    EXPECT_FALSE(first.GetBoolean(6));
    EXPECT_NE(first.GetParameter(0), nullptr);
    ASSERT_EQ(first.GetControllerCount(), 1u);
    EXPECT_EQ(std::u16string(first.GetController(0)->GetName()), u"r1");
    EXPECT_EQ(first.GetKeptElementCount(), 1u);
    EXPECT_EQ(first.GetController(0)->GetKeptElementCount(), 1u);

    const std::u16string text = Written(first);
    // Unknown elements come back after "controllers", unchanged.
    const size_t controllers = text.find(u"<controllers>");
    const size_t mystery = text.find(u"<mystery a=\"1\"><inner/></mystery>");
    ASSERT_NE(controllers, std::u16string::npos);
    ASSERT_NE(mystery, std::u16string::npos);
    EXPECT_LT(controllers, mystery);
    EXPECT_NE(text.find(u"<note keep=\"yes\"/>"), std::u16string::npos);
    EXPECT_EQ(text.find(u"<item id=\"box\">"), 0u);

    auto again = Parse(text.c_str());
    TestItem second;
    ASSERT_EQ(second.ReadElement(&composer, nullptr, nullptr, *Root(*again)), 0);
    EXPECT_EQ(Written(second), text);
    // A second read of the same object drops what it kept before.
    ASSERT_EQ(second.ReadElement(&composer, nullptr, nullptr, *Root(*again)), 0);
    EXPECT_EQ(second.GetKeptElementCount(), 1u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerItemElement, ControllersAreWrittenAlsoWhenThereAreNone) {
  TestItem item;
  item.SetName(u"");
  const std::u16string text = Written(item);
  EXPECT_NE(text.find(u"<controllers/>"), std::u16string::npos);
  EXPECT_NE(text.find(u"id=\"\""), std::u16string::npos);  // "id" always
}

TEST(ComposerItemElement, PropertiesOutsideDocumentsAreNeitherWrittenNorRead) {
  TestComposer composer;
  // Properties 7 .. 10 are disabled in item serializers; "hidden" of the
  // controller has attrReadOnlyParam.
  auto doc = Parse(
      u"<item id=\"x\"><force_toon value=\"true\"/><free_border value=\"true\"/>"
      u"<controllers><rec id=\"r\"><hidden value=\"3\"/><speed value=\"1\"/></rec></controllers></item>");
  TestItem item;
  ASSERT_EQ(item.ReadElement(&composer, nullptr, nullptr, *Root(*doc)), 0);
  EXPECT_EQ(item.GetLocalTransform().shadingOverride, 0u);
  EXPECT_EQ(item.GetKeptElementCount(), 0u);  // named properties are not kept
  Controller* c = item.GetController(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetParameter(3), nullptr);
  EXPECT_EQ(c->GetKeptElementCount(), 0u);
  item.SetBoolean(7, true);
  const std::u16string text = Written(item);
  for (const char16_t* key : {u"force_toon", u"force_border", u"free_toon", u"free_border", u"hidden"})
    EXPECT_EQ(text.find(key), std::u16string::npos) << std::string(key, key + 4);
  EXPECT_NE(text.find(u"<speed value="), std::u16string::npos);
  EXPECT_NE(text.find(u"<item_class value=\"static_item1\"/>"), std::u16string::npos);
}

TEST(ComposerItemElement, TheStyleIsReadFirstAndTheElementOverridesIt) {
  TestComposer composer;
  auto style = Parse(
      u"<style><transparency value=\"0.25\"/><visible value=\"false\"/>"
      u"<controllers><rec id=\"fromStyle\"/></controllers></style>");
  composer.SetStyle(u"look", new SXMLDocument(*Root(*style)));
  auto doc = Parse(
      u"<item id=\"x\" ref_style=\"look\"><transparency value=\"0.75\"/>"
      u"<controllers><rec id=\"own\"/></controllers></item>");
  TestItem item;
  ASSERT_EQ(item.ReadElement(&composer, nullptr, nullptr, *Root(*doc)), 0);
  EXPECT_EQ(item.GetScalar(3), 0.75);
  EXPECT_FALSE(item.GetBoolean(6));  // from the style
  ASSERT_EQ(item.GetControllerCount(), 2u);
  EXPECT_EQ(std::u16string(item.GetController(0)->GetName()), u"fromStyle");
  EXPECT_EQ(std::u16string(item.GetController(1)->GetName()), u"own");
  EXPECT_EQ(std::u16string(item.GetStyleName()), u"look");
  // "ref_style" is read only.
  EXPECT_EQ(Written(item).find(u"ref_style"), std::u16string::npos);
}

TEST(ComposerItemElement, AnUndefinedStyleIsReportedAndStopsTheRead) {
  TestComposer composer;
  auto doc = Parse(u"<item id=\"x\" ref_style=\"gone\"><transparency value=\"0.75\"/></item>");
  TestItem item;
  EXPECT_EQ(item.ReadElement(&composer, nullptr, nullptr, *Root(*doc)), 1);
  ASSERT_EQ(composer.errors.size(), 1u);
  EXPECT_EQ(composer.errors[0], u"定義されないスタイル参照：gone@0");
  EXPECT_EQ(item.GetScalar(3), 0.0);  // the element itself was not read
}

// A value the scene would not take (a number too large for a double reads
// as an infinity) is reported as one error line and leaves the property as
// it was; the rest is read.
TEST(ComposerItemElement, AValueThatIsNotFiniteIsReportedAndLeavesThePropertyUnchanged) {
  TestComposer composer;
  auto doc = Parse(u"<item id=\"x\"><transparency value=\"1e999\"/><visible value=\"false\"/></item>");
  TestItem item;
  EXPECT_EQ(item.ReadElement(&composer, nullptr, nullptr, *Root(*doc)), 0);
  ASSERT_EQ(composer.errors.size(), 1u);
  EXPECT_EQ(composer.errors[0], u"値が有限の数ではありません@0");
  EXPECT_EQ(item.GetScalar(3), 0.0);
  EXPECT_FALSE(item.GetBoolean(6));
}

TEST(ComposerItemElement, AFailingControllerElementLeavesNoControllerBehind) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    auto doc = Parse(
        u"<item id=\"x\"><controllers><failing id=\"f\"/><nobody id=\"n\"/>"
        u"<rec id=\"ok\"/></controllers></item>");
    TestItem item;
    EXPECT_EQ(item.ReadElement(&composer, nullptr, nullptr, *Root(*doc)), 0);
    ASSERT_EQ(item.GetControllerCount(), 1u);
    EXPECT_EQ(std::u16string(item.GetController(0)->GetName()), u"ok");
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Reading an element again into the same object (a reload) replaces the
// controllers the first read created; one added by code stays. Also when
// the reload runs inside a dispatch (the changes are queued).
TEST(ComposerItemElement, ASecondReadReplacesTheControllersTheFirstReadCreated) {
  const uint32_t before = HeapBlocks();
  for (bool inWalk : {false, true}) {
    SCOPED_TRACE(inWalk ? "in a walk" : "between walks");
    TestComposer composer;
    auto doc = Parse(kItemXml);
    TestItem item;
    auto* own = new RecordingController;
    own->SetName(u"own");
    item.AddController(own);
    ASSERT_EQ(item.ReadElement(&composer, nullptr, nullptr, *Root(*doc)), 0);
    const std::u16string once = Written(item);
    if (inWalk) {
      bool reloaded = false;
      own->onTimer = [&](RecordingController&) {
        if (!reloaded) reloaded = true, item.ReadElement(&composer, nullptr, nullptr, *Root(*doc));
      };
      item.OnTimer(static_cast<void*>(nullptr), 16);
      item.OnTimer(static_cast<void*>(nullptr), 16);
    } else {
      ASSERT_EQ(item.ReadElement(&composer, nullptr, nullptr, *Root(*doc)), 0);
    }
    ASSERT_EQ(item.GetControllerCount(), 2u);
    EXPECT_EQ(item.GetController(0), own);
    EXPECT_EQ(std::u16string(item.GetController(1)->GetName()), u"r1");
    EXPECT_EQ(Written(item), once);
    // Detached, a read controller belongs to its new holder: a later read
    // of its old owner leaves it alone once it is added back by code.
    Controller* r1 = item.DetachController(1);
    item.AddController(r1);
    ASSERT_EQ(item.ReadElement(&composer, nullptr, nullptr, *Root(*doc)), 0);
    EXPECT_EQ(item.GetControllerCount(), 3u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerItemElement, AControllerPropertyWithASequencerAndAValueSetsBoth) {
  TestComposer composer;
  // A scalar sequencer element with one key (the sequencer's own form).
  S3DSceneComposer::Sequencer* probe = S3DSceneComposer::Sequencer::CreateSequencer(typeScalar);
  probe->InsertKeyFrame(0, S3DKeyFrame{});
  probe->SetScalar(0, 9.0);
  probe->UpdateAllFrameValues();
  SXMLDocument sequencer;
  sequencer.SetTag(u"sequencer");
  probe->WriteElement(sequencer, typeScalar, 0);
  delete probe;
  // Without its own default, which would override the "value" read first.
  const int32_t def = sequencer.FindChildTag(1, u"default");
  if (def >= 0 && static_cast<uint32_t>(def) < sequencer.GetChildCount()) sequencer.GetChildren().RemoveAt(def);
  auto doc = Parse(u"<rec id=\"r\"><speed value=\"2.5\"/></rec>");
  SXMLDocument* speed = Root(*doc)->GetChildAt(0);
  speed->AddChild(new SXMLDocument(sequencer));

  RecordingController c;
  ASSERT_EQ(c.ReadElement(&composer, nullptr, *Root(*doc)), 0);
  ASSERT_NE(c.GetParameter(0), nullptr);
  EXPECT_EQ(c.GetParameter(0)->GetScalar(S3DSceneComposer::Parameter::kDefaultIndex), 2.5);
  EXPECT_EQ(c.GetScalar(0), 2.5);
  EXPECT_EQ(c.GetParameter(0)->GetKeyFrameCount(), 1u);
  // Written back: the default as the value and the sequencer beside it.
  SXMLDocument out;
  c.WriteElement(0, out, 0);
  const std::u16string text = XmlText(out);
  EXPECT_EQ(text.find(u"<rec id=\"r\"><speed value=\"2.5\"><sequencer"), 0u) << std::string(text.begin(), text.end());
}

// A composer that keeps each message with its text.
class TextComposer : public TestComposer {
 public:
  std::vector<std::u16string> lines;
  void OutputError(const char16_t* message, const char16_t*, int32_t, const char16_t* text) override {
    lines.push_back(std::u16string(message ? message : u"") + (text ? text : u""));
  }
};

TEST(ComposerItemElement, KeyFramesPastSixtyFourBitsAreReportedAndReadAsFrameZero) {
  // Wrapped, the first would be frame -1 and the last frame 5.
  const char16_t xml[] =
      u"<item id=\"k\"><position value=\"0 0 0\"><sequencer>"
      u"<keyframe frame=\"18446744073709551615\" value=\"1 1 1\"/><keyframe frame=\"7\" value=\"2 2 2\"/>"
      u"<keyframe frame=\"18446744073709551621\" value=\"3 3 3\"/><keyframe frame=\"-9223372036854775808\"/>"
      u"</sequencer></position><controllers><rec id=\"r\"><speed value=\"1\"><sequencer>"
      u"<keyframe frame=\"99999999999999999999\" value=\"4\"/></sequencer></speed></rec></controllers></item>";
  const uint32_t before = HeapBlocks();
  {
    TextComposer composer;
    auto doc = Parse(xml);
    TestItem item;
    ASSERT_EQ(item.ReadElement(&composer, nullptr, nullptr, *Root(*doc)), 0);
    S3DSceneComposer::Sequencer* position = item.GetParameter(0);
    ASSERT_NE(position, nullptr);
    std::vector<int32_t> frames;
    S3DKeyFrame key;
    for (uint32_t i = 0; position->GetKeyFrame(i, key); ++i) frames.push_back(key.frame);
    // The lowest 64-bit value is a number: clamped to the lowest frame.
    EXPECT_EQ(frames, (std::vector<int32_t>{INT32_MIN, 0, 0, 7}));
    ASSERT_EQ(item.GetControllerCount(), 1u);
    const std::vector<std::u16string> want = {
        u"属性の値が不正です：frame=\"18446744073709551615\"",
        u"属性の値が不正です：frame=\"18446744073709551621\"",
        u"属性の値が不正です：frame=\"99999999999999999999\"",
    };
    EXPECT_EQ(composer.lines, want);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
