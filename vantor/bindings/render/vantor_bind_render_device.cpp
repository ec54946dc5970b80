// RenderDevice and SoftwareRenderDevice: a render device (an OpenGL
// context, the software device) as scripts see it.
//
// The generated opening resolves the receiver as S3DRenderDevice (else
// NullPointerException, nothing called); no lock, as in the Kavren device
// natives (the device serialises its own work). Boolean results are true for an engine answer of 0.
//
// "procedure" wraps the function in an LProcedure with a task of its own
// (the function never runs in the caller's context); the device takes the
// procedure or refuses it, and a refused one is deleted here. In the
// delayable mode the device deletes what it has ended itself, so the
// procedure is told not to delete itself on its end.
//
// Custom shaders are the device's: the script objects handed out refer to
// them without owning them, and a shader the device deletes clears them.
#include <cstring>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/vantor_procedure.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

#include "openings/quillon4_RenderDevice.h"

namespace Vantor::Binding {

using MirelGL::MGLImageObject;
using MirelGL::S3DRenderDevice;

namespace {

// The feature record scripts receive: a flag word, 3 words, 11 limits and
// 19 words.
constexpr int64_t kDeviceFeaturesBytes = 136;
static_assert(sizeof(S3DRenderDevice::DeviceFeatures) == kDeviceFeaturesBytes);

constexpr const char16_t* kCustomShaderPath = u"Quillon4.CustomShader";

}  // namespace

MirelGL::S3DRenderBuffer* RecordedBufferOf(MirelGL::S3DVertexBufferInterface* buffer) {
  // A proxy's data live in its inner buffer.
  MirelGL::S3DVertexBufferInterface* inner = buffer ? buffer->GetRenderVertexBuffer() : nullptr;
  if (!inner) inner = buffer;
  if (!inner || !inner->IsKindOf(&MirelGL::S3DRenderBuffer::m_RuntimeClass)) return nullptr;
  return static_cast<MirelGL::S3DRenderBuffer*>(inner);
}

void ReturnRenderContext(LContext& context, MirelGL::S3DRenderContextInterface* renderer) {
  ReturnEngineObject(context, kRenderContextPath, renderer ? PaintPartOf(renderer) : nullptr);
}

void Quillon4_SoftwareRenderDevice_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MirelGL::MGLSoftwareRenderDevice>(arguments);
}

}  // namespace Vantor::Binding

namespace Vantor::Binding::RenderDeviceBody {

// The low byte of the engine's answer.
bool isOnRenderThread(LContext&, Self& device) { return device.IsOnRenderThread(); }

// Hand: a Function argument, which becomes the procedure's body.
void procedure(LContext& context, Self& device, LNativeArguments& arguments) {
  LPtr<LFunctionObj> function = arguments.NextFunction();
  if (!function) return ThrowNull(context);
  const int32_t mode = arguments.NextInt32();
  LPtr<LTaskObj> task(context.m_pVM ? context.m_pVM->NewTask() : nullptr);
  auto* procedure = task ? new LProcedure(task.Ptr(), function.Ptr()) : nullptr;
  if (!procedure) return ReturnBoolean(context, false);
  procedure->SetDeletedByRunner(mode == Self::procedureDelayable);
  const bool taken =
      LProcedure::HandOver(procedure, [&](MSystem::SProcedure* handed) { return device.Procedure(handed, mode); });
  ReturnBoolean(context, taken);
}

bool waitUntilAsyncAllProcedures(LContext&, Self& device, int64_t timeout) {
  return device.WaitUntilAsyncAllProcedures(timeout) == 0;
}

void newRenderer(LContext& context, Self& device) {
  MirelGL::S3DRenderContextInterface* renderer = device.NewRenderer();
  // Owned by the script object through a new holder.
  ReturnNewEngineObject(context, kRenderContextPath, renderer ? PaintPartOf(renderer) : nullptr);
}

bool commitImage(LContext&, Self& device, MGLImageObject& image, int64_t timeout) {
  return device.CommitImage(&image, timeout) == 0;
}

bool releaseImage(LContext&, Self& device, MGLImageObject& image, int64_t timeout) {
  return device.ReleaseImage(&image, timeout) == 0;
}

// The buffer's recorded data (a proxy's inner buffer); none raises.
bool commitVertexBuffer(LContext& context, Self& device, MirelGL::S3DVertexBufferInterface& buffer, int64_t timeout) {
  MirelGL::S3DRenderBuffer* data = RecordedBufferOf(&buffer);
  if (!data) {
    ThrowNull(context);
    return false;
  }
  return device.CommitVertexBuffer(data, timeout) == 0;
}

bool releaseVertexBuffer(LContext& context, Self& device, MirelGL::S3DVertexBufferInterface& buffer, int64_t timeout) {
  MirelGL::S3DRenderBuffer* data = RecordedBufferOf(&buffer);
  if (!data) {
    ThrowNull(context);
    return false;
  }
  return device.ReleaseVertexBuffer(data, timeout) == 0;
}

bool getDeviceFeatures(LContext&, Self& device, uint8_t* block) {
  // Filled in a record of our own and copied out whole.
  Self::DeviceFeatures features;
  std::memset(&features, 0, sizeof features);
  const int32_t code = device.GetDeviceFeatures(&features);
  std::memcpy(block, &features, sizeof features);
  return code == 0;
}

void getCustomShaderAs(LContext& context, Self& device, const LString& name) {
  ReturnEngineObject(context, kCustomShaderPath, device.GetCustomShaderAs(name.c_str()));
}

void buildCustomShader(LContext& context, Self& device, const LString& name, Self::ShaderDescriptor& descriptor) {
  ReturnEngineObject(context, kCustomShaderPath, device.BuildCustomShader(name.c_str(), &descriptor, 0, nullptr, nullptr));
}

void removeCustomShader(LContext&, Self& device, const LString& name) { device.RemoveCustomShader(name.c_str()); }

}  // namespace Vantor::Binding::RenderDeviceBody
