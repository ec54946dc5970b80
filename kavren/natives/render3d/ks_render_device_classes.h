// "RenderDevice" (with its nested "ShaderDesc", "DefaultShaderId" and
// "BuildShaderException") and "CustomShader": the 3D device that draws a
// window or an off-screen target, and the handle of a shader program.
//
// Rules of these classes:
//  - scripts never make a device or a shader: wrappers borrow them;
//  - a device method with a failed `this` answers false or null and
//    raises nothing;
//  - script code reaches the render thread only through "procedure";
//  - "newRenderer" owns the render context it wraps.
#pragma once

#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

using KSRenderDeviceWrapperClass = KSWrapperClassOf<MirelGL::S3DRenderDevice>;
using KSCustomShaderWrapperClass = KSWrapperClassOf<MirelGL::S3DCustomShader>;
using KSShaderDescWrapperClass = KSWrapperClassOf<MirelGL::S3DRenderDevice::ShaderDescriptor>;

class KSRenderDeviceClass : public KSRenderDeviceWrapperClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSRenderDeviceWrapperClass::KSRenderDeviceWrapperClass;
  void DefineMembers(KSContext* context) override;

  KS_NATIVE_CLASS(ShaderDescClass, KSShaderDescWrapperClass)
  KS_NATIVE_CLASS(DefaultShaderIdClass, KSClass)
};
KS_NATIVE_CLASS(KSCustomShaderClass, KSCustomShaderWrapperClass)

// The machine's hook for the "RenderDevice" class object.
KSClass* MakeRenderDeviceClass(KSVirtualMachine* machine, KSClass* classClass);

}  // namespace Kavren
