// The vibrator keeps its pattern and reports that none is installed.
#include "common/mirelgl/window/mgl_vibrator.h"

#include <gtest/gtest.h>

#include <memory>

namespace MirelGL {
namespace mgl_vibrator_test {

using UI::MGLVibrator;

TEST(Vibrator, PatternFlagAndParameter) {
  MGLVibrator v;
  EXPECT_EQ(v.GetPattern().GetLength(), 0u);
  EXPECT_TRUE(v.GetOptionFlag());
  EXPECT_EQ(v.GetParameter(), 0);
  EXPECT_FALSE(v.IsInstalled());
  EXPECT_EQ(v.Start(), 1);

  const int32_t values[] = {100, -200, 300};
  v.SetPattern(values, 3, false, 7);
  ASSERT_EQ(v.GetPattern().GetLength(), 3u);
  EXPECT_EQ(v.GetPattern()[1], -200);
  EXPECT_FALSE(v.GetOptionFlag());
  EXPECT_EQ(v.GetParameter(), 7);
  EXPECT_EQ(v.Start(), 1);
  v.Stop();
  EXPECT_FALSE(v.IsInstalled());

  // Count 0: empty, the flag and the integer still stored.
  v.SetPattern(values, 0, true, -4);
  EXPECT_EQ(v.GetPattern().GetLength(), 0u);
  EXPECT_TRUE(v.GetOptionFlag());
  EXPECT_EQ(v.GetParameter(), -4);

  // A negative count from a script is taken as 0, not as a huge length.
  v.SetPattern(values, 3, true, 0);
  v.SetPattern(values, -3, false, 1);
  EXPECT_EQ(v.GetPattern().GetLength(), 0u);
  EXPECT_FALSE(v.GetOptionFlag());
  EXPECT_EQ(v.Start(), 1);
}

TEST(Vibrator, MadeByName) {
  std::unique_ptr<ZSLObject> made(MGLObject::CreateObjectByName(u"MirelGL::UI::MGLVibrator"));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->GetClassName(), "MirelGL::UI::MGLVibrator");
}

}  // namespace
}  // namespace MirelGL
