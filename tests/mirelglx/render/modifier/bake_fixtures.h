// The fixture of the composition bake tests: an empty composition and a
// model to bake into, both gone by the heap count's check.
#pragma once
#include <gtest/gtest.h>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"
#include "tests/support/heap_balance.h"

namespace editor_item_test {

class CompositionBakeTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    composition = new MirelGL::S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    model = new MirelGL::S3DModelBuffer;
  }
  void TearDown() override {
    delete model;  // may be null
    delete composition;
    HeapBalancedTest::TearDown();
  }

  LogComposer composer;
  MirelGL::S3DSceneComposer::CompositionInfo info;
  MirelGL::S3DSceneComposer::Composition* composition = nullptr;
  MirelGL::S3DModelBuffer* model = nullptr;
};

}  // namespace editor_item_test
