// The user shader uniforms on the OpenGL direct renderer over Mesa's
// software rasteriser: the device's program is attached and a timer float
// reaches the GL program's uniform, also after the device let its programs go.
#include <gtest/gtest.h>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelglx/render/composer/s3d_composer_user_shader.h"
#include "common/mirelglx/render/composition/controllers/s3d_shader_controllers.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace MirelGL {
// A custom GL program built as a default one (CreateShader).
class UniformsGlProgram : public MGLOpenGLCustomShader {
  ZSL_DECLARE_CLASS(UniformsGlProgram, MGLOpenGLCustomShader)
 public:
  explicit UniformsGlProgram(MGLOpenGLContext* context) : MGLOpenGLCustomShader(context) {}
};
ZSL_IMPLEMENT_NAMED_CLASS(UniformsGlProgram, "MirelGL::UniformsGlProgram")
}  // namespace MirelGL

namespace s3d_user_shader_gl_test {

using namespace MirelGL;
namespace gl = platform::gl;

// The binding's own rows.
class Rows : public S3DUserShaderUniforms::RowTable {
 public:
  void CutRows(uint32_t) override {}
  void AddRow(const PROPERTY_DESCRIPTOR&) override {}
};

class UserShaderGl : public test_support::GlDeviceTest {};

TEST_F(UserShaderGl, ATimerFloatReachesTheProgram) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
    ASSERT_NE(context, nullptr);
    std::unique_ptr<MGLSmartImage> target(DirectRendererTest::NewImage(16, 16, 0xFF000000u));
    ASSERT_TRUE(target);
    {
      S3DOpenGLDirectlyRenderer renderer;
      ASSERT_EQ(renderer.AttachTargetImage(target.get(), nullptr, nullptr), 0);
      ASSERT_EQ(renderer.GetRenderDevice(0), static_cast<S3DRenderDevice*>(context));
      // The device's program of the name; the build finds it registered.
      auto makeProgram = [&] {
        auto* made = new UniformsGlProgram(context);
        EXPECT_EQ(made->CreateShader(0, nullptr), 0);
        made->DeclareUniform(u"u_fpEffectAlpha", uniformFloat, 1);
        EXPECT_EQ(context->RegisterCustomShader(u"glow", made), 0);
        return made;
      };
      UniformsGlProgram* program = makeProgram();
      {
        MSystem::SXMLDocument doc;
        ASSERT_EQ(doc.ParseText(u"<shader><uniforms><uniform type=\"float\" name=\"u_fpEffectAlpha\" "
                                u"sub_type=\"timer\"><default>0.25</default></uniform></uniforms></shader>",
                                nullptr),
                  0);
        S3DSceneComposer::UserShader shader(u"glow");
        for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
          if (doc.GetChildAt(i)->GetTagType() == MSystem::SXMLDocument::tagElement)
            shader.ReadDescription(doc.GetChildAt(i));
        S3DSceneComposer composer;
        Rows rows;
        S3DUserShaderUniforms uniforms(0);
        uniforms.Bind(rows, &composer, u"glow", &shader, true);
        uniforms.AddTime(0.5);
        ASSERT_EQ(renderer.Begin3DRenderer(0), 0);
        uniforms.Apply(&renderer, nullptr);
        EXPECT_EQ(renderer.GetCustomShader(), static_cast<MSystem::SObject*>(program));
        float v[4] = {-99, -99, -99, -99};
        const gl::GLint location = MirelGL::glGetUniformLocation(program->GetProgram(), "u_fpEffectAlpha");
        ASSERT_GE(location, 0);
        MirelGL::glGetUniformfv(program->GetProgram(), location, v);
        EXPECT_FLOAT_EQ(v[0], 0.75f);
        renderer.AttachCustomShader(nullptr);
        // The device lets the program go (as at its release: deleted from
        // the registry, the shader's entry dropped by its notification) and
        // has a new one of the name: that one is attached and gets the value.
        context->RemoveCustomShader(u"glow");
        shader.ReleaseDevice(context);
        program = makeProgram();
        uniforms.AddTime(0.25);
        uniforms.Apply(&renderer, nullptr);
        EXPECT_EQ(renderer.GetCustomShader(), static_cast<MSystem::SObject*>(program));
        const gl::GLint again = MirelGL::glGetUniformLocation(program->GetProgram(), "u_fpEffectAlpha");
        ASSERT_GE(again, 0);
        MirelGL::glGetUniformfv(program->GetProgram(), again, v);
        EXPECT_FLOAT_EQ(v[0], 1.0f);
        renderer.AttachCustomShader(nullptr);
        renderer.End3DRenderer(0);
        shader.ReleaseAllDevices();
      }
      renderer.DetachTargetImage();
    }
    context->RemoveAllCustomShaders();
  });
}

}  // namespace
