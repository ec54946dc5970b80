// Scripts over the engine's declarations with render objects the test
// owns: device() hands the test's device out as a RenderDevice the engine
// keeps (non-owning), buffer() and vertexBuffer() the test's recorded
// buffer as a RenderBuffer and as a VertexBuffer, renderer() the test's software renderer as a
// RenderContext, shader() the test's shader. Every test deletes its engine
// objects before the heaps are counted.
#pragma once
#include <cstring>
#include <string>

#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/render/vantor_bind_render.h"

namespace VantorCompilerTest {

using MirelGL::MGLSoftwareRenderDevice;
using MirelGL::S3DRenderBuffer;
using MirelGL::S3DRenderContextInterface;
using MirelGL::S3DRenderDevice;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// A shader that only stands in a table.
class TableShader : public MirelGL::S3DCustomShader {
 public:
  void ReleaseProgram() override {}
  const MSystem::SString& GetErrorLog() override { return m_text; }
  const MSystem::SString& GetErrorSource() override { return m_text; }
  void DeclareUniform(const char16_t*, int32_t, int32_t) override {}
  int32_t FindUniform(const char16_t*) override { return -1; }
  int32_t SetUniform(int32_t, int32_t, const void*, int32_t) override { return 1; }

 private:
  MSystem::SString m_text;
};

struct RenderObjects {
  S3DRenderDevice* device = nullptr;
  S3DRenderBuffer* buffer = nullptr;
  S3DRenderContextInterface* renderer = nullptr;
  MSystem::SObject* shader = nullptr;
};
inline RenderObjects& Objects() {
  static RenderObjects objects;
  return objects;
}

inline void DeviceNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.RenderDevice", Objects().device);
}
// The buffer through its render-buffer part, whose cast answers for the
// whole, as an object of the class at path.
inline void ReturnBuffer(LContext& context, const char16_t* path) {
  MSystem::SObject* part = static_cast<MirelGL::S3DRenderBufferInterface*>(Objects().buffer);
  Vantor::Binding::ReturnEngineObject(context, path, Objects().buffer ? part : nullptr);
}
inline void BufferNative(LContext& context) { ReturnBuffer(context, u"Quillon4.RenderBuffer"); }
inline void VertexBufferNative(LContext& context) { ReturnBuffer(context, u"Quillon4.VertexBuffer"); }
inline void RendererNative(LContext& context) { Vantor::Binding::ReturnRenderContext(context, Objects().renderer); }
inline void ShaderNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.CustomShader", Objects().shader);
}

class RenderScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"device", DeviceNative);
    m_vm->AddNativeFunction(u"buffer", BufferNative);
    m_vm->AddNativeFunction(u"vertexBuffer", VertexBufferNative);
    m_vm->AddNativeFunction(u"renderer", RendererNative);
    m_vm->AddNativeFunction(u"shader", ShaderNative);
    Objects() = RenderObjects();
  }
  void TearDown() override {
    Kept().Reset();
    ReleaseInstances();
    RenderObjects& o = Objects();
    delete o.renderer;
    delete o.buffer;
    delete o.shader;
    delete o.device;
    o = RenderObjects();
    StructureScript::TearDown();
  }
  void Script(const std::u16string& text) {
    StructureScript::Script(
        u"native Quillon4.RenderDevice device();\nnative Quillon4.RenderBuffer buffer();\n"
        u"native Quillon4.VertexBuffer vertexBuffer();\n"
        u"native Quillon4.RenderContext renderer();\nnative Quillon4.CustomShader shader();\n" +
        text);
  }
  // The value of name(argument).
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  using StructureScript::Value;
  std::string Raised(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    return ExceptionText(Run(Global(name), &value, 1));
  }
  using StructureScript::Raised;

  // The engine objects the natives hand out (owned by the test).
  MGLSoftwareRenderDevice* MakeSoftwareDevice() {
    auto* device = new MGLSoftwareRenderDevice;
    Objects().device = device;
    return device;
  }
  S3DRenderBuffer* MakeBuffer() {
    auto* buffer = new S3DRenderBuffer;
    Objects().buffer = buffer;
    return buffer;
  }
  S3DRenderContextInterface* MakeRenderer() {
    if (!Objects().device) MakeSoftwareDevice();
    Objects().renderer = Objects().device->NewRenderer();
    return Objects().renderer;
  }
  TableShader* MakeShader() {
    auto* shader = new TableShader;
    Objects().shader = shader;
    return shader;
  }
};

}  // namespace VantorCompilerTest
