// One rule for every scene item type: a real property refuses a value that
// is not finite and keeps the value it had, and one held in single
// precision refuses what a float cannot hold, so that what is saved
// reloads as saved. The
// table is every keyword row of the scene item types and every real
// property (scalar, vector, colour, matrix and real-array forms) each one
// declares.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/s3d_scene_item_types.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"

namespace MirelGL {
namespace s3d_item_types_hostile_values_test {

using composer_test::HeapBlocks;
using Kind = S3DCompositionManager::KeywordKind;

const double kHostile[] = {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL, 1e300, -1e300,
                           static_cast<double>(FLT_MAX) * 2.0};

std::string Text(S3DSceneComposer::Parameter& p, int32_t type, uint32_t index) {
  MSystem::SString s;
  p.FormatValue(s, type, index);
  return composer_test::Utf8(s.GetString());
}

std::string Where(const std::u16string& keyword, uint32_t row, const char16_t* key, double value,
                  const std::string& text) {
  return composer_test::Utf8(keyword.c_str()) + " row " + std::to_string(row) + " (" + composer_test::Utf8(key) +
         ") took " + std::to_string(value) + ": " + text;
}

// Tries every hostile value on every real property of one object; returns
// the properties tried.
uint32_t TryAll(S3DSceneComposer::ParameterProperty& object, const std::u16string& keyword) {
  uint32_t tried = 0;
  for (uint32_t i = 0; i < object.GetPropertyCount(); ++i) {
    const int32_t type = object.GetPropertyType(i);
    const S3DParameterTypeInfo* info = S3DFindParameterType(type);
    if (!info) continue;
    const bool real = info->form == S3DValueForm::scalar || info->form == S3DValueForm::vector ||
                      info->form == S3DValueForm::matrix || (info->form == S3DValueForm::raw && info->reals);
    if (!real) continue;
    ++tried;
    const char16_t* key = object.GetPropertyKey(i);
    for (size_t h = 0; h < std::size(kHostile); ++h) {
      const double bad = kHostile[h];
      const std::string before = Text(object, type, i);
      switch (info->form) {
        case S3DValueForm::scalar: object.SetScalar(i, bad); break;
        case S3DValueForm::vector: {
          S3DVector v;
          object.GetVector(v, i);
          (h % 3 == 0 ? v.x : h % 3 == 1 ? v.y : v.z) = bad;
          object.SetVector(i, v);
          break;
        }
        case S3DValueForm::matrix: {
          S3DMatrix m;
          object.GetMatrix(m, i);
          m.m[h % 3][(h + 1) % 3] = bad;
          object.SetMatrix(i, m);
          break;
        }
        default: {
          std::vector<double> reals(info->reals, 0.0);
          object.GetVectorX(reals.data(), static_cast<uint32_t>(reals.size() * sizeof(double)), i);
          reals[h % reals.size()] = bad;
          object.SetVectorX(i, reals.data(), static_cast<uint32_t>(reals.size() * sizeof(double)));
          break;
        }
      }
      const std::string after = Text(object, type, i);
      // Never stored as what the document form cannot carry; a value that
      // is not finite is refused outright (the row keeps its value).
      EXPECT_EQ(after.find("NAN"), std::string::npos) << Where(keyword, i, key, bad, after);
      EXPECT_EQ(after.find("INF"), std::string::npos) << Where(keyword, i, key, bad, after);
      if (!std::isfinite(bad)) {
        EXPECT_EQ(after, before) << Where(keyword, i, key, bad, after);
      }
    }
  }
  return tried;
}

TEST(SceneItemTypeValues, EveryRealPropertyOfEveryTypeRefusesWhatADocumentCannotCarry) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    uint32_t count = 0;
    const S3DCompositionKeywordRow* rows = GetSceneItemTypeRows(&count);
    ASSERT_GT(count, 20u);
    uint32_t types = 0;
    for (uint32_t r = 0; r < count; ++r) {
      const std::u16string keyword = rows[r].registration.keyword;
      SCOPED_TRACE(composer_test::Utf8(keyword.c_str()));
      if (rows[r].kind == Kind::item) {
        S3DSceneComposer::ItemSerializer* item = manager.CreateItem(keyword.c_str());
        ASSERT_NE(item, nullptr);
        TryAll(*item, keyword);
        delete item;
        ++types;
      } else if (rows[r].kind == Kind::controller) {
        S3DSceneComposer::Controller* controller = manager.CreateController(keyword.c_str());
        ASSERT_NE(controller, nullptr);
        TryAll(*controller, keyword);
        delete controller;
        ++types;
      }
    }
    EXPECT_GE(types, 28u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
