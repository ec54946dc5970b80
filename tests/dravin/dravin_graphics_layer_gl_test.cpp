// Buffered layer types on a real device: Mesa's software OpenGL on the
// offscreen driver, the device made by the processor's producer.
#include <gtest/gtest.h>

#include <limits>

#include "common/dravin/dravin_graphics_layer.h"
#include "common/dravin/dravin_graphics_processor.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace dravin_graphics_layer_gl_test {

using DravinGL::DGLGraphicsLayer;
using MirelGL::MGLSprite;

class GraphicsLayerGlTest : public test_support::GlDeviceTest {};

// The producer's context. It counts the renderers handed out and keeps the last one, so a test can
// tell by pointer that a screen paints with exactly the device made for it.
struct Made {
  int count = 0;
  MirelGL::S3DRenderContextInterface* last = nullptr;
};

// Matches the function half of a DeviceProducer. The context arrives as a plain pointer, so the
// producer must be built with the address of a Made, as both tests here do.
MirelGL::S3DRenderContextInterface* MakeRenderer(void* context) {
  auto* made = static_cast<Made*>(context);
  ++made->count;
  made->last = new MirelGL::S3DOpenGLDirectlyRenderer;
  return made->last;
}

TEST_F(GraphicsLayerGlTest, BufferedScreensGetTheProducersDeviceExceptOnTheCpuAndPaintIntoTheirBuffer) {
  const struct {
    int32_t type;
    bool device;
  } cases[] = {{DGLGraphicsLayer::typeBufLayer, true},
               {DGLGraphicsLayer::typeFrameBufferVram, true},
               {DGLGraphicsLayer::typeFrameBufferRam, true},
               {DGLGraphicsLayer::typeFrameBufferCpu, false}};
  OnDevice(m_context, [&] {
    platform::LibraryStartupLeaks mesa;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.type);
      Made made;
      // The producer holds the address of made, and graphics is given the addresses of producer
      // and host. Declared in this order, graphics is destroyed first and the others outlive it.
      DGLGraphicsLayer::DeviceProducer producer{&MakeRenderer, &made};
      MGLSprite host;
      DravinGL::DGLGraphicsProcessor graphics;
      graphics.SetRenderHost(&producer, &host, 100);
      // The styles element sets a layer size of 32 by 16, far from a new style's 1280 by 720. The
      // size checks below therefore fail if the screen ignores the configuration, which has to be
      // loaded before InitScreen.
      MSystem::SXMLDocument configuration;
      ASSERT_EQ(configuration.ParseText(u"<c><graphics><styles layer_width=\"32\" layer_height=\"16\"/>"
                                        u"</graphics></c>",
                                        nullptr),
                0);
      graphics.LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
      graphics.InitScreen(0, 0, true, u"", c.type);
      DGLGraphicsLayer* screen = graphics.GetScreen(0);
      ASSERT_NE(screen, nullptr);
      ASSERT_TRUE(screen->IsBuffered());
      EXPECT_EQ(screen->GetImageSize().w, 32);
      EXPECT_EQ(screen->GetImageSize().h, 16);
      // The count is exact: one renderer for a device type, so none is made twice, and zero on the
      // CPU type, which must not call the producer at all.
      EXPECT_EQ(made.count, c.device ? 1 : 0);
      if (c.device) {
        EXPECT_EQ(screen->GetBufferRenderDevice(), made.last);
      }
      // Not deleted here, since AddChildDuplicate takes the sprite itself into the tree and the
      // parent then owns it.
      auto* child = new MGLSprite;
      screen->AddChildDuplicate(child);
      // The posted update makes the screen due for painting. Flushing the host has to reach the
      // screen and use the update up, so HasUpdate being false afterwards is the sign that it
      // painted.
      screen->PostUpdate(nullptr);
      host.FlushImage(MGLSprite::eyeNone);
      EXPECT_FALSE(screen->HasUpdate());
      graphics.OnClear();
    }
  });
}

// Layers at numbers no layer can be at (not-a-number, infinities, huge),
// with filters, painted into each buffered screen type on the device.
TEST_F(GraphicsLayerGlTest, LayersAtNumbersNoLayerCanBeAtPaintOnTheDeviceWithoutFaults) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  OnDevice(m_context, [&] {
    platform::LibraryStartupLeaks mesa;
    // The CPU type is left out, because it takes no device from the producer.
    for (int32_t type : {DGLGraphicsLayer::typeFrameBufferRam, DGLGraphicsLayer::typeFrameBufferVram,
                         DGLGraphicsLayer::typeBufLayer}) {
      SCOPED_TRACE(type);
      Made made;
      DGLGraphicsLayer::DeviceProducer producer{&MakeRenderer, &made};
      MGLSprite host;
      DravinGL::DGLGraphicsProcessor graphics;
      graphics.SetRenderHost(&producer, &host, 100);
      MSystem::SXMLDocument configuration;
      ASSERT_EQ(configuration.ParseText(u"<c><graphics><styles layer_width=\"32\" layer_height=\"16\"/>"
                                        u"</graphics></c>",
                                        nullptr),
                0);
      graphics.LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
      graphics.InitScreen(0, 0, true, u"", type);
      DGLGraphicsLayer* screen = graphics.GetScreen(0);
      ASSERT_NE(screen, nullptr);
      // 3.0e38 is itself finite, but close to the largest float (about 3.4e38), so doubling it
      // already gives infinity. It gets past a check for finite input and overflows only later, in
      // the arithmetic.
      for (float v : {nan, inf, -inf, 3.0e38f}) {
        auto* layer = new DGLGraphicsLayer;
        DGLGraphicsLayer::LayerStyle style;
        style.type = DGLGraphicsLayer::typeBufLayer;
        style.width = 8;
        style.height = 8;
        layer->SetLayerStyle(style);
        // Gives the layer its own 8 by 8 buffer through the same producer as the screen, so
        // painting it means drawing one buffer into another.
        DGLGraphicsLayer::PrepareBuffer(layer, style, &producer);
        DGLGraphicsLayer::LayerParameter p;
        p.x = p.y = p.xZoom = p.yZoom = p.rotation = v;
        // Halfway on the scale from 0 (opaque) to 256 (invisible), so the layer is neither plainly
        // copied nor fully clear.
        p.transparency = 128;
        layer->SetLayerParameter(p);
        // Layers are not removed between values, so the fourth pass paints all four together.
        // There is no expectation after the flush: the test passes by getting through it.
        screen->AddChildDuplicate(layer);
        screen->PostUpdate(nullptr);
        host.UpdateFrame(16);
        host.FlushImage(MGLSprite::eyeNone);
      }
      graphics.OnClear();
    }
  });
}

}  // namespace
