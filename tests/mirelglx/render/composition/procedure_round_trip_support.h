// Writing a procedure's options and reading them back through a composer,
// as a document would: the composer makes the procedure by "proc_id".
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "procedure_test_support.h"

namespace procedure_test {

// Every property of a and b formatted as text, index by index.
inline void ExpectSameProperties(MirelGL::S3DSceneComposer::Controller& a, MirelGL::S3DSceneComposer::Controller& b) {
  ASSERT_EQ(a.GetPropertyCount(), b.GetPropertyCount());
  for (uint32_t i = 0; i < a.GetPropertyCount(); ++i) {
    MSystem::SString ta, tb;
    a.FormatValue(ta, a.GetPropertyType(i), i);
    b.FormatValue(tb, b.GetPropertyType(i), i);
    EXPECT_EQ(Text(ta.GetString()), Text(tb.GetString())) << Text(a.GetPropertyKey(i)).size() << " index " << i;
  }
}

// Writes procedure's options into a resource element and reads the element
// through a new composer of a new manager; checks that the made procedure
// has procedure's class and property values.
template <class Proc>
void ExpectRoundTripThroughComposer(Proc& procedure) {
  MSystem::SXMLDocument element;
  element.SetTag(u"image");
  procedure.WriteOptions(element);
  MirelGL::S3DCompositionManager manager;
  MirelGL::S3DSceneComposer* composer = manager.CreateComposer();
  ASSERT_NE(composer, nullptr);
  composer->AddResource(composer->GetAssets(), u"made", nullptr, u"image", u"", u"", &element);
  MirelGL::S3DSceneComposer::ResourceContainer* container = composer->GetAssets().FindResource(u"made");
  ASSERT_NE(container, nullptr);
  MirelGL::S3DSceneComposer::ResourceProcedure* made = container->GetProcedure();
  ASSERT_NE(made, nullptr) << "proc_id " << Text(procedure.GetKeyword()).size();
  EXPECT_STREQ(made->GetClassName(), procedure.GetClassName());
  auto* back = zsl_cast<MirelGL::S3DSceneComposer::Controller>(made);
  ASSERT_NE(back, nullptr);
  ExpectSameProperties(procedure, *back);
  delete composer;
}

}  // namespace procedure_test
