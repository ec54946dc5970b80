// RenderDevice and SoftwareRenderDevice: a render device (an OpenGL
// context, the software device) as scripts see it.
//
// The receiver resolves as S3DRenderDevice (else NullPointerException,
// nothing called). Boolean results are true for an engine answer of 0.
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

namespace Vantor::Binding {

using MirelGL::MGLImageObject;
using MirelGL::S3DRenderDevice;

namespace {

// The feature record scripts receive: a flag word, 3 words, 11 limits and
// 19 words.
constexpr int64_t kDeviceFeaturesBytes = 136;
static_assert(sizeof(S3DRenderDevice::DeviceFeatures) == kDeviceFeaturesBytes);

constexpr const char16_t* kCustomShaderPath = u"Quillon4.CustomShader";

template <class Call>
void WithDevice(LContext& context, Call call) {
  LNativeArguments arguments(context);
  auto device = ResolveThis<S3DRenderDevice>(arguments);
  if (device) call(arguments, *device);
}

// An image argument and a 64-bit time-out for commit and release.
template <class Call>
void WithImage(LContext& context, Call call) {
  WithDevice(context, [&](LNativeArguments& arguments, S3DRenderDevice& device) {
    auto image = ResolveArg<MGLImageObject>(arguments);
    if (!image) {
      ThrowNull(context);
      return;
    }
    ReturnBoolean(context, call(device, image.object, arguments.NextInt64()) == 0);
  });
}

template <class Call>
void WithVertexBuffer(LContext& context, Call call) {
  WithDevice(context, [&](LNativeArguments& arguments, S3DRenderDevice& device) {
    auto buffer = ResolveArg<MirelGL::S3DVertexBufferInterface>(arguments);
    MirelGL::S3DRenderBuffer* data = buffer ? RecordedBufferOf(buffer.object) : nullptr;
    if (!data) {
      ThrowNull(context);
      return;
    }
    ReturnBoolean(context, call(device, data, arguments.NextInt64()) == 0);
  });
}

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

void Quillon4_RenderDevice_isOnRenderThread(LContext& context) {
  WithDevice(context, [&](LNativeArguments&, S3DRenderDevice& device) {
    // The low byte of the engine's answer.
    ReturnBoolean(context, device.IsOnRenderThread());
  });
}

void Quillon4_RenderDevice_procedure(LContext& context) {
  WithDevice(context, [&](LNativeArguments& arguments, S3DRenderDevice& device) {
    LPtr<LFunctionObj> function = arguments.NextFunction();
    if (!function) {
      ThrowNull(context);
      return;
    }
    const int32_t mode = arguments.NextInt32();
    LPtr<LTaskObj> task(context.m_pVM ? context.m_pVM->NewTask() : nullptr);
    auto* procedure = task ? new LProcedure(task.Ptr(), function.Ptr()) : nullptr;
    if (!procedure) {
      ReturnBoolean(context, false);
      return;
    }
    procedure->SetDeletedByRunner(mode == S3DRenderDevice::procedureDelayable);
    const bool taken = LProcedure::HandOver(
        procedure, [&](MSystem::SProcedure* handed) { return device.Procedure(handed, mode); });
    ReturnBoolean(context, taken);
  });
}

void Quillon4_RenderDevice_waitUntilAsyncAllProcedures(LContext& context) {
  WithDevice(context, [&](LNativeArguments& arguments, S3DRenderDevice& device) {
    ReturnBoolean(context, device.WaitUntilAsyncAllProcedures(arguments.NextInt64()) == 0);
  });
}

void Quillon4_RenderDevice_newRenderer(LContext& context) {
  WithDevice(context, [&](LNativeArguments&, S3DRenderDevice& device) {
    MirelGL::S3DRenderContextInterface* renderer = device.NewRenderer();
    // Owned by the script object through a new holder.
    ReturnNewEngineObject(context, kRenderContextPath, renderer ? PaintPartOf(renderer) : nullptr);
  });
}

void Quillon4_RenderDevice_commitImage(LContext& context) {
  WithImage(context, [](S3DRenderDevice& device, MGLImageObject* image, int64_t timeout) {
    return device.CommitImage(image, timeout);
  });
}

void Quillon4_RenderDevice_releaseImage(LContext& context) {
  WithImage(context, [](S3DRenderDevice& device, MGLImageObject* image, int64_t timeout) {
    return device.ReleaseImage(image, timeout);
  });
}

void Quillon4_RenderDevice_commitVertexBuffer(LContext& context) {
  WithVertexBuffer(context, [](S3DRenderDevice& device, MirelGL::S3DRenderBuffer* buffer, int64_t timeout) {
    return device.CommitVertexBuffer(buffer, timeout);
  });
}

void Quillon4_RenderDevice_releaseVertexBuffer(LContext& context) {
  WithVertexBuffer(context, [](S3DRenderDevice& device, MirelGL::S3DRenderBuffer* buffer, int64_t timeout) {
    return device.ReleaseVertexBuffer(buffer, timeout);
  });
}

void Quillon4_RenderDevice_getDeviceFeatures(LContext& context) {
  WithDevice(context, [&](LNativeArguments& arguments, S3DRenderDevice& device) {
    uint8_t* block = arguments.NextPointer(kDeviceFeaturesBytes);
    if (!block) {
      ThrowNull(context);
      return;
    }
    // Filled in a record of our own and copied out whole.
    S3DRenderDevice::DeviceFeatures features;
    std::memset(&features, 0, sizeof features);
    const int32_t code = device.GetDeviceFeatures(&features);
    std::memcpy(block, &features, sizeof features);
    ReturnBoolean(context, code == 0);
  });
}

void Quillon4_RenderDevice_getCustomShaderAs(LContext& context) {
  WithDevice(context, [&](LNativeArguments& arguments, S3DRenderDevice& device) {
    const LString name = arguments.NextString();
    ReturnEngineObject(context, kCustomShaderPath, device.GetCustomShaderAs(name.c_str()));
  });
}

void Quillon4_RenderDevice_buildCustomShader(LContext& context) {
  WithDevice(context, [&](LNativeArguments& arguments, S3DRenderDevice& device) {
    const LString name = arguments.NextString();
    auto descriptor = ResolveArg<S3DRenderDevice::ShaderDescriptor>(arguments);
    if (!descriptor) {
      ThrowNull(context);
      return;
    }
    ReturnEngineObject(context, kCustomShaderPath,
                       device.BuildCustomShader(name.c_str(), descriptor.object, 0, nullptr, nullptr));
  });
}

void Quillon4_RenderDevice_removeCustomShader(LContext& context) {
  WithDevice(context, [&](LNativeArguments& arguments, S3DRenderDevice& device) {
    const LString name = arguments.NextString();
    device.RemoveCustomShader(name.c_str());
  });
}

void Quillon4_SoftwareRenderDevice_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MirelGL::MGLSoftwareRenderDevice>(arguments);
}

}  // namespace Vantor::Binding
