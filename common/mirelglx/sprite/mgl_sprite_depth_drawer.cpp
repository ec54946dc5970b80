#include "common/mirelglx/sprite/mgl_sprite_depth_drawer.h"

#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteDepthDrawer, "MirelGL::MGLSpriteDepthDrawer")

MGLObject* MGLSpriteDepthDrawer::Duplicate() { return new MGLSpriteDepthDrawer; }

void MGLSpriteDepthDrawer::OnAttach(MGLSprite* sprite) { m_pSprite = sprite; }

void MGLSpriteDepthDrawer::Draw(MGLPaintContextInterface* context, const MGLPaintParam& param,
                                MGLImageObject* image) {
  if (!image || !context) return;
  S3DRenderContextInterface* rci = zsl_cast<S3DRenderContextInterface>(context);
  S3DRenderDevice* device = rci ? rci->GetRenderDevice(0) : nullptr;
  if (device != m_pDevice) {
    m_pShader = device ? device->GetStandardShader(kProgramName) : nullptr;
    ZSLObject* part = m_pShader ? m_pShader->DynamicCast(&S3DDrawWithDepthShaderInterface::m_RuntimeClass) : nullptr;
    m_pShaderInterface = reinterpret_cast<S3DDrawWithDepthShaderInterface*>(part);
    m_pDevice = device;
  }

  S4DFloatMatrix perspective;  // the identity
  MGLImageObject* depth = nullptr;
  MGLSprite::Buffer* buffer = m_pSprite ? m_pSprite->GetBuffer() : nullptr;
  if (buffer && buffer->HasDepth() && buffer->GetRenderContext()->GetPerspectiveMatrix(perspective))
    depth = buffer->GetDepthImage();
  // The program takes its parameters through the landed render context; a
  // proxy context answers the cast for itself.
  S3DRenderContext* target = static_cast<S3DRenderContext*>(
      S3DRenderContextInterface::FromCast(rci ? rci->DynamicCast(&S3DRenderContext::m_RuntimeClass) : nullptr));
  const bool withDepth = depth && m_pShader && m_pShaderInterface && target;

  context->PushTransformation();
  if (withDepth) {
    {
      MSystem::SCriticalSection::AutoLock lock(&m_pShaderInterface->GetParameterLock());
      m_pShaderInterface->SetDepthTexture(depth);
      m_pShaderInterface->SetSamplePerspective(&perspective.m[0][0]);
      m_pShaderInterface->ApplyToRenderBuffer(target);
    }
    rci->AttachCustomShader(m_pShader);
  }
  context->DrawImage(param, image, nullptr);
  // The program must not stay on for what the context draws next.
  if (withDepth) rci->AttachCustomShader(nullptr);
  context->PopTransformation();
}

// The general drawer replacement with a new depth drawer.
void MGLSprite::SetDepthDrawer() { SetDrawer(new MGLSpriteDepthDrawer); }

}  // namespace MirelGL
