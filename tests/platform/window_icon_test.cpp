// Icons made from pixels, kept by the platform.
#include "platform/window_icon.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformWindowIconTest, IconsFromPixels) {
  platform::PixelImage image(2, 2, 0xFF00FF00);
  const uintptr_t icon = platform::CreateIconFromPixels(image);
  ASSERT_NE(icon, 0u);
  platform::PixelImage back;
  ASSERT_TRUE(platform::GetIconPixels(icon, &back));
  EXPECT_EQ(back.pixels, image.pixels);
  EXPECT_EQ(platform::CreateIconFromPixels(platform::PixelImage()), 0u);
  EXPECT_EQ(platform::CreateIconFromPixels(platform::PixelImage(platform::kMaxIconSide + 1, 1)), 0u);
  platform::PixelImage mismatched(2, 2);
  mismatched.pixels.pop_back();
  EXPECT_EQ(platform::CreateIconFromPixels(mismatched), 0u);
  EXPECT_FALSE(platform::ShowWindowIcon(nullptr, icon));
  EXPECT_TRUE(platform::DestroyIcon(icon));
  EXPECT_FALSE(platform::DestroyIcon(icon));
  EXPECT_FALSE(platform::GetIconPixels(icon, &back));
}

}  // namespace
