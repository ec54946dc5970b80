/*
 * Builds, saves, reloads and runs OpenGL compute programs. A build puts a generated version and
 * work-group header in front of the caller's source and compiles the two; a reload takes the
 * program and its group size from a binary record instead. Both end in the OnProgramLinked hook,
 * and only on success. A dispatch then borrows the context's current-program slot: it makes this
 * program current, sets the record's uniforms, runs the groups, issues the requested barriers and
 * puts the former program back.
 */
#include "common/mirelgl/gl/mgl_opengl_compute_shader.h"

#include <climits>
#include <cstdio>

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"

namespace MirelGL {

namespace gl = platform::gl;

ZSLRuntimeClass MGLOpenGLComputeShader::m_RuntimeClass = {"MirelGL::MGLOpenGLComputeShader",
                                                          &MGLOpenGLShaderProgram::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLOpenGLComputeShader::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLOpenGLComputeShader::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The interface is compared by identity because it is not on this class's single runtime-class
// chain. DynamicCast must accept the same set, or a positive answer here could be followed by a
// null cast.
bool MGLOpenGLComputeShader::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &S3DComputeShaderInterface::m_RuntimeClass;
}
ZSLObject* MGLOpenGLComputeShader::DynamicCast(const ZSLRuntimeClass* rc) {
  // The compute interface is the second base.
  if (rc == &S3DComputeShaderInterface::m_RuntimeClass)
    return static_cast<S3DComputeShaderInterface*>(this)->AsObjectPointer();
  // Any other class is answered through the first base's chain; an unrelated one gives null.
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(this) : nullptr;
}

const uint32_t MGLOpenGLComputeShader::kBarrierBits[kBarrierCount][2] = {
    {0x1, 0x20},   // GL_SHADER_IMAGE_ACCESS_BARRIER_BIT
    {0x2, 0x1},    // GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT
    {0x4, 0x2},    // GL_ELEMENT_ARRAY_BARRIER_BIT
    {0x8, 0x4},    // GL_UNIFORM_BARRIER_BIT
    {0x10, 0x8},   // GL_TEXTURE_FETCH_BARRIER_BIT
};

// Flags without a table entry add nothing. The mapping is not a plain shift: 0x5 matches the 0x1
// and 0x4 rows and gives 0x20 | 0x2 = 0x22.
uint32_t MGLOpenGLComputeShader::BarrierBitsOf(uint32_t flags) {
  uint32_t bits = 0;
  for (const auto& entry : kBarrierBits)
    if (flags & entry[0]) bits |= entry[1];
  return bits;
}

MGLOpenGLComputeShader::MGLOpenGLComputeShader(MGLOpenGLContext* context) : MGLOpenGLShaderProgram(context) {}

MGLOpenGLComputeShader::~MGLOpenGLComputeShader() = default;

// Support and description are checked before the thread test, so a refused build returns -1
// without waiting on the context's thread.
int32_t MGLOpenGLComputeShader::BuildProgram(const ProgramDescription* d, S3DShaderBuildListener* listener) {
  MGLOpenGLContext* context = GetContext();
  if (!g_glHasCompute || !context || !context->m_bComputeShader) return -1;
  if (!d || d->programType != 1 || d->language != 1) return -1;
  // From another thread the context posts the build to its own and waits.
  if (!context->IsOnRenderThread()) return context->CompileCustomShader(this, d, listener);
  // Every compute program is GLSL 4.30 core, whatever version it names.
  char head[192];
  // Three sizes of up to 11 characters each bring the text to about 115 characters, so it fits in
  // the buffer untruncated.
  std::snprintf(head, sizeof head,
                "#version 430 core\r\nlayout(local_size_x = %d, local_size_y = %d, local_size_z = %d) in;\r\n",
                static_cast<int>(d->localSize[0]), static_cast<int>(d->localSize[1]),
                static_cast<int>(d->localSize[2]));
  // The header has to be the first piece: GLSL allows only comments and white space before
  // #version.
  SourcePiece pieces[2];
  pieces[0].text = head;
  pieces[1] = d->compute;
  const int32_t result = CompileComputeProgram(pieces, 2, d->localSize, listener);
  if (result != 0) return result;
  OnProgramLinked();
  return 0;
}

int32_t MGLOpenGLComputeShader::GetProgramBinary(S3DShaderBinary* binary) {
  const int32_t result = MGLOpenGLShaderProgram::GetProgramBinary(binary);
  if (result != 0 || !binary) return result;
  // The base's version is named explicitly because this class's GetLocalSize hides it and returns
  // a different type.
  const int32_t* size = MGLOpenGLShaderProgram::GetLocalSize();
  binary->SetIntegerAttribute(u"local_size_x", size[0]);
  binary->SetIntegerAttribute(u"local_size_y", size[1]);
  binary->SetIntegerAttribute(u"local_size_z", size[2]);
  return 0;
}

int32_t MGLOpenGLComputeShader::LoadProgramBinary(const S3DShaderBinary* binary, S3DShaderBuildListener* listener) {
  const int32_t result = MGLOpenGLShaderProgram::LoadProgramBinary(binary, listener);
  if (result != 0) return result;
  const int32_t* current = MGLOpenGLShaderProgram::GetLocalSize();
  static constexpr const char16_t* kKeys[3] = {u"local_size_x", u"local_size_y", u"local_size_z"};
  int32_t size[3];
  for (int i = 0; i < 3; ++i) {
    // The current size is the default, so a record without the key leaves that axis as it was.
    const int64_t value = binary->GetIntegerAttribute(kKeys[i], current[i]);
    // A cache file may say anything: a size below 1 (callers divide by it)
    // or past 32 bits keeps the current one.
    size[i] = value < 1 || value > INT32_MAX ? current[i] : static_cast<int32_t>(value);
  }
  // Set before the hook runs, so that a subclass reading the group size there sees the loaded one.
  SetLocalSize(size);
  OnProgramLinked();
  return 0;
}

S3DDispatchSize MGLOpenGLComputeShader::GetLocalSize() {
  const int32_t* size = MGLOpenGLShaderProgram::GetLocalSize();
  S3DDispatchSize out;
  out.x = static_cast<uint32_t>(size[0]);
  out.y = static_cast<uint32_t>(size[1]);
  out.z = static_cast<uint32_t>(size[2]);
  return out;
}

// The record counts work groups, not invocations: 4 groups in x with a local size of 8 run 32
// invocations along that axis.
int32_t MGLOpenGLComputeShader::Dispatch(S3DRenderDevice*, const S3DDispatchRecord& record) {
  if (!g_glHasCompute || !glDispatchCompute) return -1;
  MGLOpenGLContext* context = GetContext();
  // Only on the context's thread (ExecuterProc brings it there).
  if (!context || !GetProgram() || !context->IsOnRenderThread()) return 1;
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  // Remembered so that both the failure and the success exit can restore it; a new early return
  // below must do the same.
  MGLOpenGLShaderProgram* previous = context->GetCurrentProgram();
  context->UseProgram(this);
  if (const S3DShaderUniformTable* table = record.uniforms) {
    for (uint32_t i = 0; i < table->GetLength(); ++i) {
      const S3DShaderUniformValue* value = table->GetValueAt(i);
      const MSystem::SString& key = table->GetTagAt(i);
      if (!value || key.IsNull()) continue;
      // Unknown names are skipped, refused values ignored.
      const int32_t index = FindUniform(key.GetString());
      if (index >= 0) SetUniform(index, value->GetType(), value->GetData(), value->GetCount());
    }
  }
  // A failed dispatch skips the barriers, but the uniforms set above stay changed.
  if (!MGL_GL_CHECK(glDispatchCompute(record.groupsX, record.groupsY, record.groupsZ))) {
    context->UseProgram(previous);
    return 1;
  }
  // The barrier comes after the dispatch because it orders only writes issued before it. With no
  // matching flag it is left out.
  const uint32_t bits = BarrierBitsOf(record.barrierFlags);
  if (bits && glMemoryBarrier) {
    MGL_GL_CHECK(glMemoryBarrier(bits));
  }
  context->UseProgram(previous);
  return 0;
}

}  // namespace MirelGL
