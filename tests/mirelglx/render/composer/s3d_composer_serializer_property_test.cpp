// The property protocol as serializers and controllers use it: generic raw
// forms, property values as child elements, and controller lookups by
// class.
#include <gtest/gtest.h>

#include <cstring>

#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_composer_serializer_property_test {
using namespace MirelGL;
using namespace composer_test;

TEST(ComposerSerializerProperties, RawFormsMoveOnlyExactSizesAndTerminatedTexts) {
  TestItem item;
  item.SetScalar(3, 0.5);
  unsigned char buffer[8];
  std::memset(buffer, 0xAB, sizeof buffer);
  EXPECT_EQ(item.GetVectorX(buffer, 4, 3), 0u);  // a scalar is 8 bytes
  EXPECT_EQ(buffer[0], 0xAB);
  double d = 0.0;
  EXPECT_EQ(item.GetVectorX(&d, 8, 3), 8u);
  EXPECT_EQ(d, 0.5);
  // "static_item1" into 4 bytes: two units copied, the second overwritten
  // by the terminator.
  char16_t text[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(item.GetVectorX(text, 4, 17), 4u);
  EXPECT_EQ(text[0], u's');
  EXPECT_EQ(text[1], 0);
  EXPECT_EQ(text[2], u'x');
  EXPECT_EQ(item.GetVectorX(text, 1, 17), 0u);
  // A text without a terminator inside the size sets nothing.
  const char16_t unterminated[5] = {u's', u'c', u'a', u'p', u'e'};
  EXPECT_EQ(item.SetVectorX(17, unterminated, sizeof unterminated), 0u);
  EXPECT_EQ(std::u16string(item.GetString(17)), u"static_item1");
  const char16_t scape[6] = u"scape";
  EXPECT_EQ(item.SetVectorX(17, scape, sizeof scape), 12u);
  EXPECT_EQ(item.GetDrawLayer(), 7);
  const double quarter = 0.25;
  EXPECT_EQ(item.SetVectorX(3, &quarter, 4), 0u);
  EXPECT_EQ(item.SetVectorX(3, &quarter, 8), 8u);
  EXPECT_EQ(item.GetScalar(3), 0.25);
}

TEST(ComposerSerializerProperties, PropertyValuesAsChildElementsSkipTheUnserialized) {
  RecordingController c;
  for (uint32_t i = 0; i < c.GetPropertyCount(); ++i) c.GetOrCreateParameter(i);
  c.SetScalar(0, 1.5);
  c.SetScalar(3, 9.0);  // attrReadOnlyParam
  MSystem::SXMLDocument element;
  element.SetTag(u"values");
  EXPECT_EQ(c.WritePropertyValues(element), 0);
  const std::u16string text = XmlText(element);
  EXPECT_NE(text.find(u"<speed value=\"1.5\"/>"), std::u16string::npos) << std::string(text.begin(), text.end());
  EXPECT_EQ(text.find(u"hidden"), std::u16string::npos);
  RecordingController d;
  for (uint32_t i = 0; i < d.GetPropertyCount(); ++i) d.GetOrCreateParameter(i);
  EXPECT_EQ(d.ReadPropertyValues(element), 0);
  EXPECT_EQ(d.GetScalar(0), 1.5);
}

TEST(ComposerSerializerProperties, ControllersAreFoundByClassFromAStartIndex) {
  TestItem item;
  item.AddController(new RecordingController);
  item.AddController(new FailingController);
  item.AddController(new FailingController);
  EXPECT_EQ(item.FindControllerByClass(&Controller::m_RuntimeClass, 0), 0);
  // The test classes carry no runtime class of their own: by kind they
  // are all controllers; a class none of them is finds nothing.
  EXPECT_EQ(item.FindControllerByClass(&Controller::m_RuntimeClass, 2), 2);
  EXPECT_EQ(item.FindControllerByClass(&S3DSceneComposer::ItemSerializer::m_RuntimeClass, 0), -1);
  EXPECT_EQ(item.FindControllerByClass(&Controller::m_RuntimeClass, 3), -1);
  EXPECT_EQ(item.GetController(0)->GetComposition(), nullptr);
  EXPECT_EQ(item.GetController(0)->GetOwnerSerializer(), static_cast<ItemSerializer*>(&item));
}

}  // namespace
