// The light serializer's shadow images on an OpenGL device over Mesa's
// software rasteriser: sized to the device's largest texture and handed to
// the device, and kept while the settings stay.
#include <gtest/gtest.h>

#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace s3d_composer_light_shadow_gl_test {

using namespace MirelGL;
using LightSerializer = S3DSceneComposer::LightSerializer;

// Prepares a light's shadow images against a real device context and checks their size, layer
// count and reuse. The limit is first read from the device, then an oversized width is requested
// inside OnDevice, where the images are made, compared by buffer address and finally released.
// Repeating the call with equal settings must return the same buffers, whereas a new cascade count
// must change the number of layers.
class ComposerLightShadowGl : public test_support::GlDeviceTest {};

TEST_F(ComposerLightShadowGl, ImagesAreHeldToTheLargestTextureAndKeptForTheSameSettings) {
  S3DRenderDevice::DeviceFeatures features;
  ASSERT_EQ(m_context->GetDeviceFeatures(&features), 0);
  // A limit of zero or less would make the width comparisons below meaningless.
  ASSERT_GT(features.maxTextureSize, 0);
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    LightSerializer light;
    light.SetBoolean(26, true);
    light.SetInteger(27, 100000);
    light.SetInteger(28, 2);
    light.SetInteger(38, 1);
    light.PrepareShadowMaps(m_context);
    EXPECT_EQ(light.GetColorImage().GetWidth(), features.maxTextureSize);
    EXPECT_EQ(light.GetDepthImage().GetWidth(), features.maxTextureSize);
    EXPECT_EQ(light.GetColorImage().GetHeight(), 2);
    EXPECT_EQ(light.GetColorImage().GetFrameCount(), 2u);
    MGLImageBuffer* colour = light.GetColorImage().GetBuffer();
    MGLImageBuffer* depth = light.GetDepthImage().GetBuffer();
    ASSERT_NE(colour, nullptr);
    light.PrepareShadowMaps(m_context);
    EXPECT_EQ(light.GetColorImage().GetBuffer(), colour);
    EXPECT_EQ(light.GetDepthImage().GetBuffer(), depth);
    // The size stays the same here, so the cascade count alone must cause new images: two cascades
    // give three layers.
    light.SetInteger(38, 2);
    light.PrepareShadowMaps(m_context);
    EXPECT_EQ(light.GetColorImage().GetFrameCount(), 3u);
    // The device gives up both images while the light that owns them still exists and the work is
    // still running inside OnDevice.
    m_context->ReleaseImage(&light.GetColorImage(), 0);
    m_context->ReleaseImage(&light.GetDepthImage(), 0);
  });
}

}  // namespace
