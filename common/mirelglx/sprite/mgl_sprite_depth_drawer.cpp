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

void MGLSpriteDepthDrawer::ForgetDevice() {
  m_pDevice = nullptr;
  m_pShader = nullptr;
  m_pShaderInterface = nullptr;
  m_bListed = false;
}

namespace {

// Pops the pushed state and detaches the program however the draw ends.
class DrawState {
 public:
  explicit DrawState(MGLPaintContextInterface* context) : m_pContext(context) { m_pContext->PushTransformation(); }
  ~DrawState() {
    if (m_pProgramOn) m_pProgramOn->AttachCustomShader(nullptr);
    m_pContext->PopTransformation();
  }
  DrawState(const DrawState&) = delete;
  DrawState& operator=(const DrawState&) = delete;
  void Attach(S3DRenderContextInterface* rci, S3DCustomShader* program) {
    rci->AttachCustomShader(program);
    m_pProgramOn = rci;
  }

 private:
  MGLPaintContextInterface* m_pContext;
  S3DRenderContextInterface* m_pProgramOn = nullptr;
};

}  // namespace

void MGLSpriteDepthDrawer::Draw(MGLPaintContextInterface* context, const MGLPaintParam& param,
                                MGLImageObject* image) {
  if (!image || !context) return;
  S3DRenderContextInterface* rci = zsl_cast<S3DRenderContextInterface>(context);
  S3DRenderDevice* device = rci ? rci->GetRenderDevice(0) : nullptr;
  // The cache is read once, under the lock the device's notices hold, and
  // only these copies are used below: a release told from another thread
  // mid-draw can neither tear the pair nor take the program away halfway.
  S3DCustomShader* shader = nullptr;
  S3DDrawWithDepthShaderInterface* shaderInterface = nullptr;
  bool cached = false;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    // A listed program removed or replaced since is deleted or stale; a
    // program listed since a miss is asked for (a miss is not retried
    // otherwise: a failing build is not run again every draw).
    if (device == m_pDevice) {
      S3DCustomShader* listed = device ? device->GetCustomShaderAs(kProgramName) : nullptr;
      cached = m_bListed ? listed == m_pShader : (m_pShader || !listed);
    }
    shader = m_pShader;
    shaderInterface = m_pShaderInterface;
  }
  if (!cached) {
    // Asked outside the lock: a device may build the program on its render
    // thread and wait for it.
    shader = device ? device->GetStandardShader(kProgramName) : nullptr;
    ZSLObject* part = shader ? shader->DynamicCast(&S3DDrawWithDepthShaderInterface::m_RuntimeClass) : nullptr;
    shaderInterface = reinterpret_cast<S3DDrawWithDepthShaderInterface*>(part);
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    S3DRenderDevice::RemoveNotify(&m_watch);
    if (device) device->AddNotify(&m_watch);
    m_pDevice = device;
    m_pShader = shader;
    m_pShaderInterface = shaderInterface;
    m_bListed = shader && device && device->GetCustomShaderAs(kProgramName) == shader;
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
  const bool withDepth = depth && shader && shaderInterface && target;

  DrawState state(context);
  if (withDepth) {
    {
      MSystem::SCriticalSection::AutoLock lock(&shaderInterface->GetParameterLock());
      shaderInterface->SetDepthTexture(depth);
      shaderInterface->SetSamplePerspective(&perspective.m[0][0]);
      shaderInterface->ApplyToRenderBuffer(target);
    }
    // The program must not stay on for what the context draws next.
    state.Attach(rci, shader);
  }
  context->DrawImage(param, image, nullptr);
}

// The general drawer replacement with a new depth drawer.
void MGLSprite::SetDepthDrawer() { SetDrawer(new MGLSpriteDepthDrawer); }

}  // namespace MirelGL
