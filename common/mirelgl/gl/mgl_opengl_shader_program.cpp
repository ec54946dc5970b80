/*
 * Builds GLSL programs from source pieces or from a stored driver binary, and feeds their
 * uniforms, textures and image units. The pieces of a stage are joined, compiled, attached and
 * linked, with the steps reported to an optional listener; a failed build keeps its GL objects
 * until ReleaseObjects. Uniforms are declared after the link, since their locations come from the
 * linked program. SetUniform stores a value under m_cs and uploads it at once only when this
 * program is current on the render thread; otherwise ApplyCustomUniforms sends it later. Unbind
 * undoes the bindings that the uploads made.
 */
#include "common/mirelgl/gl/mgl_opengl_shader_program.h"

#include <cstring>

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/s3d_shader_build_listener.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "system/s_trace.h"

namespace MirelGL {

namespace gl = platform::gl;
using Listener = S3DShaderBuildListener;

ZSL_IMPLEMENT_NAMED_CLASS(MGLOpenGLShaderProgram, "MirelGL::MGLOpenGLShaderProgram")

namespace {

// The listener is optional throughout the build, so a null one simply hears nothing.
void Tell(S3DShaderBuildListener* listener, MGLOpenGLShaderProgram* program, int32_t step, bool ok) {
  if (listener) listener->OnBuildStep(program, step, ok);
}

// The pieces of one stage as one wide text, then UTF-8 without a
// terminator in the length (a zero byte follows for GL's sake).
void BuildStageText(const MGLOpenGLShaderProgram::SourcePiece* pieces, uint32_t count,
                    MSystem::SArray<unsigned char>& bytes) {
  MSystem::SString text;
  // A null piece list counts as empty, whatever the count says, and gives an empty text.
  for (uint32_t i = 0; pieces && i < count; ++i) {
    MSystem::SString piece;
    S3DRenderDevice::ShaderDescriptor::GetSourceText(pieces[i], piece);
    text += piece;
  }
  MSystem::SArray<unsigned char> utf8 = text.ToUTF8();
  const uint32_t n = utf8.GetLength();
  // The zero is written at index n while the length is n + 1, then the length drops back to n.
  // CompileStage passes GetLength() to GL, so the terminator is never counted as source: a text of
  // 10 bytes is sent with length 10 and the zero sits at index 10.
  bytes.SetLength(n + 1);
  if (n) std::memcpy(bytes.GetData(), utf8.GetData(), n);
  bytes[n] = 0;
  bytes.SetLength(n);
  bytes.Reserve(n + 1);
}

bool HasSources(const MGLOpenGLShaderProgram::SourcePiece* pieces, uint32_t count) {
  return pieces && count > 0;
}

}  // namespace

// The base copy covers only the value. Every member of the record itself has to be listed here,
// because a user-written copy constructor leaves an unlisted one at its default.
MGLOpenGLShaderProgram::UniformRecord::UniformRecord(const UniformRecord& source)
    : S3DShaderUniformValue(source), location(source.location), firstTexture(source.firstTexture),
      firstImageUnit(source.firstImageUnit), access(source.access), format(source.format) {}

MGLOpenGLShaderProgram::MGLOpenGLShaderProgram(MGLOpenGLContext* context) : m_pContext(context) {}

// A context that kept this as its current program would call it later.
MGLOpenGLShaderProgram::~MGLOpenGLShaderProgram() { MGLOpenGLContext::ForgetProgram(this); }

// A negative or too large index answers null. The -1 that FindUniform gives for an unknown name
// can therefore go straight into SetUniform, which then returns 1. Callers hold m_cs, as the list
// can grow from another thread.
MGLOpenGLShaderProgram::UniformRecord* MGLOpenGLShaderProgram::GetUniform(int32_t index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= m_uniforms.GetLength()) return nullptr;
  return m_uniforms.GetValueAt(static_cast<uint32_t>(index));
}

// ---- Logs, sources and binaries ----

namespace {

// The info log of a shader or program, traced and kept; true when its
// status query answers non-zero.
bool ReadObjectLog(uint32_t object, bool program, gl::GLenum statusName, const char* trace, MSystem::SString& log) {
  const auto getIv = [&](gl::GLenum name, gl::GLint* value) {
    if (program)
      MGL_GL_CHECK(glGetProgramiv(object, name, value));
    else
      MGL_GL_CHECK(glGetShaderiv(object, name, value));
  };
  // The old log is dropped first, so a step without messages leaves an empty log and not that of
  // the step before. Compile and link share m_log, hence it holds the text of the last object
  // read.
  log.FreeBuffer();
  gl::GLint length = 0;
  getIv(gl::INFO_LOG_LENGTH, &length);
  // GL counts the terminator in INFO_LOG_LENGTH, so 1 means an empty log. Warnings of a successful
  // build are also kept, as the text is read before the status is asked.
  if (length > 1) {
    MSystem::SArray<char> text;
    text.SetLength(static_cast<uint32_t>(length) + 1);
    std::memset(text.GetData(), 0, text.GetLength());
    if (program)
      MGL_GL_CHECK(glGetProgramInfoLog(object, length, nullptr, text.GetData()));
    else
      MGL_GL_CHECK(glGetShaderInfoLog(object, length, nullptr, text.GetData()));
    log.SetMultiByte(text.GetData());
    MSystem::Trace(trace, text.GetData());
  }
  gl::GLint status = 0;
  getIv(statusName, &status);
  return status != 0;
}

}  // namespace

bool MGLOpenGLShaderProgram::ReadShaderLog(uint32_t shader) {
  return ReadObjectLog(shader, false, gl::COMPILE_STATUS, "GLSL compile log:\n%s\n", m_log);
}

bool MGLOpenGLShaderProgram::ReadProgramLog(uint32_t program) {
  return ReadObjectLog(program, true, gl::LINK_STATUS, "GLSL link log:\n%s\n", m_log);
}

bool MGLOpenGLShaderProgram::CompileStage(uint32_t shader, MSystem::SArray<unsigned char>& bytes) {
  const gl::GLchar* text = reinterpret_cast<const gl::GLchar*>(bytes.GetData());
  // The explicit length tells GL where the text ends, so it need not look for a terminator.
  const gl::GLint length = static_cast<gl::GLint>(bytes.GetLength());
  MGL_GL_CHECK(glShaderSource(shader, 1, &text, &length));
  MGL_GL_CHECK(glCompileShader(shader));
  return ReadShaderLog(shader);
}

void MGLOpenGLShaderProgram::SetFailedSource(const MSystem::SArray<unsigned char>& bytes) {
  m_failedSource.SetUTF8(reinterpret_cast<const char*>(bytes.GetData()), static_cast<int32_t>(bytes.GetLength()));
  m_failedSource.ResetCopy();
}

// Prints what SetFailedSource stored, so that call has to come first. The array narrow is declared
// outside the conversion because the returned pointer may refer to its memory.
void MGLOpenGLShaderProgram::TraceFailedSource() {
  MSystem::SArray<unsigned char> narrow;
  const unsigned char* text = m_failedSource.ToMultiByte(narrow);
  MSystem::Trace("-------\n%s\n-------\n", text ? reinterpret_cast<const char*>(text) : "");
}

bool MGLOpenGLShaderProgram::CanRetrieveBinary() const {
  return g_glHasProgramBinary && m_pContext && m_pContext->m_bProgramBinary;
}

// Asks the size first, then fetches into a buffer of that size. On failure m_binary is emptied, so
// GetProgramBinary has nothing to hand out. Needs a linked program, since GL keeps no binary for
// an unlinked one.
bool MGLOpenGLShaderProgram::RetrieveBinary() {
  gl::GLint size = 0;
  if (!MGL_GL_CHECK(glGetProgramiv(m_program, gl::PROGRAM_BINARY_LENGTH, &size)) || size <= 0) {
    m_binary.SetLength(0);
    return false;
  }
  m_binary.SetLength(static_cast<uint32_t>(size));
  gl::GLsizei written = 0;
  gl::GLenum format = 0;
  if (!MGL_GL_CHECK(glGetProgramBinary(m_program, size, &written, &format, m_binary.GetData())) || written <= 0 ||
      written > size) {
    m_binary.SetLength(0);
    return false;
  }
  // The driver may write less than it announced. With 5000 bytes announced and 4800 written, the
  // array is cut to 4800 so that no unwritten tail is stored with the binary.
  m_binary.SetLength(static_cast<uint32_t>(written));
  m_binaryFormat = format;
  return true;
}

// Packs four 32-bit words into a 16-byte key, with the driver's binary format as the third word,
// at byte offset 8. LoadProgramBinary reads it back from that same offset, so the two must change
// together. Returns 1 when no binary was retrieved at link time.
int32_t MGLOpenGLShaderProgram::GetProgramBinary(S3DShaderBinary* binary) {
  if (!binary || !m_binaryRetrieved || m_binary.GetLength() == 0) return 1;
  uint8_t key[16] = {};
  const uint32_t words[4] = {1, 0, m_binaryFormat, 0};
  std::memcpy(key, words, sizeof(key));
  binary->SetKeyAndData(key, m_binary.GetData(), m_binary.GetLength());
  return 0;
}

// ---- Building ----

// Links the attached stages (asking for a retrievable binary where the
// driver can give one) and reads the program's log; false when linking
// failed, which the listener has been told.
bool MGLOpenGLShaderProgram::LinkAttachedStages(S3DShaderBuildListener* listener) {
  const bool retrievable = CanRetrieveBinary();
  if (retrievable) {
    // The hint only takes effect at the next link, so it has to be set before glLinkProgram.
    MGL_GL_CHECK(glProgramParameteri(m_program, gl::PROGRAM_BINARY_RETRIEVABLE_HINT, gl::TRUE));
  }
  MGL_GL_CHECK(glLinkProgram(m_program));
  MGL_GL_CHECK(glFlush());
  if (!ReadProgramLog(m_program)) {
    Tell(listener, this, Listener::stepProgramLinked, false);
    MSystem::Trace("failed to link GLSL program.\n");
    return false;
  }
  // A binary that cannot be fetched does not fail the build: the program is linked and usable, and
  // only GetProgramBinary will answer 1.
  if (retrievable) m_binaryRetrieved = RetrieveBinary();
  return true;
}

int32_t MGLOpenGLShaderProgram::CompileProgram(const SourcePiece* vertex, uint32_t vertexCount,
                                               const SourcePiece* geometry, uint32_t geometryCount,
                                               const SourcePiece* fragment, uint32_t fragmentCount,
                                               S3DShaderBuildListener* listener) {
  // Builds only into an empty object. Since a failed build leaves its shaders in the members, a
  // second attempt also returns 1 until ReleaseObjects has cleared them. The result -1 is kept
  // apart for a platform without shader programs, where other sources would not help either.
  if (m_program || m_vertexShader || m_geometryShader || m_fragmentShader) return 1;
  if (!g_glHasShaderPrograms) return -1;
  BuildStageText(vertex, vertexCount, m_vertexSource);
  m_geometrySource.SetLength(0);
  if (HasSources(geometry, geometryCount)) BuildStageText(geometry, geometryCount, m_geometrySource);
  BuildStageText(fragment, fragmentCount, m_fragmentSource);
  // The joined text decides, not the piece count: geometry pieces that are all empty give length
  // 0, and the program is built from vertex and fragment stages alone.
  const bool withGeometry = m_geometrySource.GetLength() > 0;

  MGL_GL_CHECK(m_vertexShader = glCreateShader(gl::VERTEX_SHADER));
  if (!m_vertexShader) {
    Tell(listener, this, Listener::stepShadersCreated, false);
    MSystem::Trace("failed to create GLSL vertex shader.\n");
    return 1;
  }
  if (withGeometry) {
    MGL_GL_CHECK(m_geometryShader = glCreateShader(gl::GEOMETRY_SHADER));
    if (!m_geometryShader) {
      Tell(listener, this, Listener::stepShadersCreated, false);
      MSystem::Trace("failed to create GLSL geometry shader.\n");
      return 1;
    }
  }
  MGL_GL_CHECK(m_fragmentShader = glCreateShader(gl::FRAGMENT_SHADER));
  if (!m_fragmentShader) {
    Tell(listener, this, Listener::stepShadersCreated, false);
    MSystem::Trace("failed to create GLSL fragment shader.\n");
    return 1;
  }
  Tell(listener, this, Listener::stepShadersCreated, true);
  Tell(listener, this, Listener::stepShadersReady, true);

  if (!CompileStage(m_vertexShader, m_vertexSource)) {
    // The source is stored before the listener is told, so a listener that looks at the program
    // during the failed step already finds the text there. The vertex, geometry and fragment
    // branches keep the same order.
    SetFailedSource(m_vertexSource);
    Tell(listener, this, Listener::stepVertexCompiled, false);
    MSystem::Trace("failed to compile GLSL vertex shader.\n");
    TraceFailedSource();
    return 1;
  }
  Tell(listener, this, Listener::stepVertexCompiled, true);
  if (withGeometry) {
    Tell(listener, this, Listener::stepGeometryBegins, true);
    if (!CompileStage(m_geometryShader, m_geometrySource)) {
      SetFailedSource(m_geometrySource);
      Tell(listener, this, Listener::stepGeometryCompiled, false);
      MSystem::Trace("failed to compile GLSL geometry shader.\n");
      TraceFailedSource();
      return 1;
    }
    Tell(listener, this, Listener::stepGeometryCompiled, true);
  }
  Tell(listener, this, Listener::stepFragmentBegins, true);
  if (!CompileStage(m_fragmentShader, m_fragmentSource)) {
    SetFailedSource(m_fragmentSource);
    Tell(listener, this, Listener::stepFragmentCompiled, false);
    MSystem::Trace("failed to compile GLSL fragment shader.\n");
    TraceFailedSource();
    return 1;
  }
  Tell(listener, this, Listener::stepFragmentCompiled, true);

  // The program object is made only once all stages have compiled, so a compile error leaves
  // m_program at 0.
  MGL_GL_CHECK(m_program = glCreateProgram());
  if (!m_program) {
    Tell(listener, this, Listener::stepProgramCreated, false);
    MSystem::Trace("failed to create shader program.\n");
    return 1;
  }
  Tell(listener, this, Listener::stepProgramCreated, true);
  MGL_GL_CHECK(glAttachShader(m_program, m_vertexShader));
  // m_geometryShader is non-zero here only when withGeometry was true, because the check at the
  // top refused an object that already had one.
  if (m_geometryShader) {
    MGL_GL_CHECK(glAttachShader(m_program, m_geometryShader));
  }
  MGL_GL_CHECK(glAttachShader(m_program, m_fragmentShader));
  if (!LinkAttachedStages(listener)) return 1;
  Tell(listener, this, Listener::stepProgramLinked, true);
  Tell(listener, this, Listener::stepProgramReady, true);
  return 0;
}

int32_t MGLOpenGLShaderProgram::CompileComputeProgram(const SourcePiece* pieces, uint32_t count,
                                                      const int32_t localSize[3], S3DShaderBuildListener* listener) {
  if (m_program || m_computeShader) return 1;
  // Compute needs the GL entry points and also the support flag of this very context. Without a
  // context the answer is therefore -1, whereas CompileProgram does not ask for one.
  if (!g_glHasShaderPrograms || !g_glHasCompute || !m_pContext || !m_pContext->m_bComputeShader) return -1;
  BuildStageText(pieces, count, m_computeSource);
  MGL_GL_CHECK(m_computeShader = glCreateShader(gl::COMPUTE_SHADER));
  if (!m_computeShader) {
    Tell(listener, this, Listener::stepShadersCreated, false);
    MSystem::Trace("failed to create GLSL compute shader.\n");
    return 1;
  }
  Tell(listener, this, Listener::stepComputeCreated, true);
  MSystem::Trace("compiling GLSL compute shader.\n");
  if (!CompileStage(m_computeShader, m_computeSource)) {
    SetFailedSource(m_computeSource);
    Tell(listener, this, Listener::stepComputeCompiled, false);
    MSystem::Trace("failed to compile GLSL compute shader.\n\n");
    TraceFailedSource();
    return 1;
  }
  MSystem::Trace("completed GLSL compute shader.\n");
  Tell(listener, this, Listener::stepComputeCompiled, true);
  MGL_GL_CHECK(m_program = glCreateProgram());
  if (!m_program) {
    Tell(listener, this, Listener::stepProgramCreated, false);
    MSystem::Trace("failed to create shader program.\n");
    return 1;
  }
  Tell(listener, this, Listener::stepProgramCreated, true);
  MSystem::Trace("linking GLSL shader program.\n");
  MGL_GL_CHECK(glAttachShader(m_program, m_computeShader));
  if (!LinkAttachedStages(listener)) return 1;
  MSystem::Trace("completed GLSL shader program.\n");
  Tell(listener, this, Listener::stepProgramLinked, true);
  Tell(listener, this, Listener::stepProgramReady, true);
  // The compute mark and the group size are set only after a successful link, so a failed build
  // does not change them. A null localSize stands for 1 x 1 x 1.
  m_compute = 1;
  for (int i = 0; i < 3; ++i) m_localSize[i] = localSize ? localSize[i] : 1;
  return 0;
}

// Restores a program without any shader objects: only m_program is set. Returns -1 where binaries
// are unsupported and 1 for unusable input or a refused binary, so a caller can tell the cases
// apart and build from source.
int32_t MGLOpenGLShaderProgram::LoadProgramBinary(const S3DShaderBinary* binary, S3DShaderBuildListener* listener) {
  if (m_program || m_vertexShader || m_geometryShader || m_fragmentShader || m_computeShader) return 1;
  if (!g_glHasShaderPrograms || !g_glHasProgramBinary || !m_pContext || !m_pContext->m_bProgramBinary) return -1;
  // The format word is the key's third: a shorter key names none.
  if (!binary || binary->header.GetLength() < 12 || binary->data.GetLength() == 0) return 1;
  uint32_t format = 0;
  // The word lies at bytes 8 to 11, which is why a key under 12 bytes was turned away above. It is
  // copied with memcpy because the key's bytes need not be aligned for a uint32_t.
  std::memcpy(&format, binary->header.GetData() + 8, 4);
  if (!MGL_GL_CHECK(m_program = glCreateProgram()) || !m_program) {
    Tell(listener, this, Listener::stepBinaryProgramCreated, false);
    MSystem::Trace("failed to create shader program in LoadProgramBinary().\n");
    return 1;
  }
  Tell(listener, this, Listener::stepBinaryProgramCreated, true);
  if (!MGL_GL_CHECK(glProgramBinary(m_program, format, binary->data.GetData(),
                                    static_cast<gl::GLsizei>(binary->data.GetLength())))) {
    Tell(listener, this, Listener::stepProgramCreated, false);
    return 1;
  }
  Tell(listener, this, Listener::stepProgramCreated, true);
  // glProgramBinary can raise no GL error and still leave the program unlinked, for instance when
  // the driver has changed since the binary was made. The link status is what tells whether the
  // binary was accepted.
  if (!ReadProgramLog(m_program)) {
    Tell(listener, this, Listener::stepProgramLinked, false);
    return 1;
  }
  Tell(listener, this, Listener::stepProgramLinked, true);
  Tell(listener, this, Listener::stepProgramReady, true);
  return 0;
}

// Returns the object to the empty state the build methods ask for. Zeroed names make a second call
// harmless, and the calls go to GL, so a context that owns these names has to be current.
void MGLOpenGLShaderProgram::ReleaseObjects() {
  for (uint32_t* shader : {&m_vertexShader, &m_geometryShader, &m_fragmentShader, &m_computeShader}) {
    if (!*shader) continue;
    // GL only marks an attached shader for deletion and keeps it until it is detached, so the
    // detach comes first. The program is deleted last for that reason.
    if (m_program) {
      MGL_GL_CHECK(glDetachShader(m_program, *shader));
    }
    MGL_GL_CHECK(glDeleteShader(*shader));
    *shader = 0;
  }
  if (m_program) {
    glDeleteProgram(m_program);
    m_program = 0;
  }
}

// ---- Uniforms ----

namespace {

// A uniform location asked on the device thread for a caller elsewhere.
class LocateUniformProcedure : public MSystem::SProcedure {
 public:
  // The name is borrowed, not copied. That works because LocateUniform posts the job synchronously
  // and its caller's buffer outlives the wait.
  LocateUniformProcedure(uint32_t program, const char* name) : m_program(program), m_name(name) {}
  int32_t Run() override {
    MGL_GL_CHECK(location = glGetUniformLocation(m_program, m_name));
    return 0;
  }
  // Starts at -1, GL's own answer for an unknown name, so a job without a result reads as not
  // found.
  int32_t location = -1;

 private:
  uint32_t m_program;
  const char* m_name;
};

}  // namespace

int32_t MGLOpenGLShaderProgram::LocateUniform(const char* name) {
  const uint32_t program = m_program;
  if (!program || !name || !glGetUniformLocation) return -1;
  // Off the device thread no context of this program is current: GL
  // would answer for none (or for another program).
  if (!m_pContext || m_pContext->IsOnRenderThread()) return glGetUniformLocation(program, name);
  // The job lives on this stack frame, so the post has to be synchronous: an asynchronous one
  // could run after the frame is gone.
  LocateUniformProcedure job(program, name);
  // A context without a device thread to post to asks where it is.
  if (m_pContext->Procedure(&job, S3DRenderDevice::procedureSync) != 0) return glGetUniformLocation(program, name);
  return job.location;
}

// Call it after the program is linked: without m_program, or for a name the linker dropped as
// unused, the location is -1 and nothing is declared. Declaring a known name again changes
// nothing, even with another type or count.
void MGLOpenGLShaderProgram::DeclareUniform(const char16_t* name, int32_t type, int32_t count) {
  if (!name) return;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_cs);
    if (m_uniforms.Find(name)) return;
  }
  MSystem::SArray<unsigned char> narrow;
  const unsigned char* text = MSystem::SString(name).ToMultiByte(narrow);
  // Asked without the lock: the device thread may wait for it meanwhile.
  const int32_t location = LocateUniform(text ? reinterpret_cast<const char*>(text) : nullptr);
  if (location < 0) return;
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  // The lock was released while GL was asked, so another thread may have declared the same name
  // meanwhile. Without this second look the name would be inserted twice and its texture slots
  // counted twice.
  if (m_uniforms.Find(name)) return;
  UniformRecord* record = new UniformRecord;
  if (!record) return;
  // A type or count the value cannot hold is not declared.
  if (!record->Reset(type, count)) {
    delete record;
    return;
  }
  record->location = location;
  // Samplers get consecutive slots, one per array element. Starting from m_textureCount 0, a
  // sampler array of 2 takes slots 0 and 1, and a following array of 3 starts at slot 2 and leaves
  // the count at 5. GetTextureUnit turns a slot into a GL unit.
  if (type == S3DShaderUniformValue::typeSampler) {
    record->firstTexture = static_cast<int32_t>(m_textureCount);
    m_textureCount += static_cast<uint32_t>(count);
  } else if (type >= S3DShaderUniformValue::typeImageRead && type <= S3DShaderUniformValue::typeImageReadWrite) {
    // Image uniforms count in a number range of their own, as GL keeps image units apart from
    // texture units. These numbers go to glBindImageTexture directly, without GetTextureUnit.
    record->firstImageUnit = static_cast<int32_t>(m_imageCount);
    record->access = type == S3DShaderUniformValue::typeImageRead    ? gl::READ_ONLY
                     : type == S3DShaderUniformValue::typeImageWrite ? gl::WRITE_ONLY
                                                                     : gl::READ_WRITE;
    m_imageCount += static_cast<uint32_t>(count);
  }
  m_uniforms.Insert(name, record);
  m_uniformsModified = true;
}

int32_t MGLOpenGLShaderProgram::FindUniform(const char16_t* name) {
  if (!name) return -1;
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  return m_uniforms.FindIndex(name);
}

// Returns 1 when the index, data, count or type is refused, and 0 when the value was stored,
// whether or not it has been uploaded. The lock is held through the upload, so the record cannot
// change halfway.
int32_t MGLOpenGLShaderProgram::SetUniform(int32_t index, int32_t type, const void* data, int32_t count) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  UniformRecord* record = GetUniform(index);
  if (!record || !data) return 1;
  // A count the value cannot hold was refused, not set.
  if (count <= 0 || uint64_t{S3DShaderUniformValue::ElementSize(type)} * static_cast<uint32_t>(count) >
                        S3DShaderUniformValue::kMaxDataBytes)
    return 1;
  // Remembers whether other uniforms were already waiting. After an immediate upload the flag goes
  // back to this value: false if this was the only change, true if others still need
  // ApplyCustomUniforms.
  const bool before = m_uniformsModified;
  const int32_t own = record->GetType();
  const bool ownTexture = S3DShaderUniformValue::IsTextureType(own);
  if (type == own) {
    if (type > S3DShaderUniformValue::typeImageReadWrite || type < 0) return 1;
    // Image pointers are marked modified even when the same one is set again, so the upload binds
    // the texture anew. Plain values raise the flag only when SetValue answers true.
    if (ownTexture) {
      record->SetValueInPlace(type, data, count);
      record->SetModified(true);
      m_uniformsModified = true;
    } else if (record->SetValue(type, data, count)) {
      m_uniformsModified = true;
    }
  } else if (type == S3DShaderUniformValue::typeSampler && own >= S3DShaderUniformValue::typeImageRead &&
             own <= S3DShaderUniformValue::typeImageReadWrite) {
    // An image uniform also takes its value under the sampler type, since both hold MGLImageObject
    // pointers. Any other mismatch of types is refused below.
    record->SetValueInPlace(type, data, count);
    record->SetModified(true);
    m_uniformsModified = true;
  } else {
    return 1;
  }
  // glUniform calls act on the program current on the calling thread, so both tests must hold
  // before uploading. In all other cases the value waits in the record.
  if (m_pContext && m_pContext->GetCurrentProgram() == this && m_pContext->IsOnRenderThread()) {
    const int32_t result = UploadUniform(record);
    if (result == 0) m_uniformsModified = before;
    return result;
  }
  return 0;
}

// Needs this program current on the device thread. With force each record is sent, changed or not,
// which also binds its textures and images again; without it only the modified ones go up.
void MGLOpenGLShaderProgram::ApplyCustomUniforms(bool force) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  if (!m_uniformsModified && !force) return;
  for (uint32_t i = 0; i < m_uniforms.GetLength(); ++i) {
    UniformRecord* record = m_uniforms.GetValueAt(i);
    if (record && (force || record->IsModified())) UploadUniform(record);
  }
  m_uniformsModified = false;
}

// Turns row-major matrices into the column-major order GL reads: for n = 2, the values 1, 2, 3, 4
// become 1, 3, 2, 4. The result lies in m_matrixScratch, which only grows here, and it is
// overwritten by the next call, so it has to be used at once.
const float* MGLOpenGLShaderProgram::Transposed(const float* values, int32_t n, int32_t count) {
  const uint64_t total = uint64_t(n) * uint64_t(n) * uint64_t(count);
  if (m_matrixScratch.GetLength() < total) m_matrixScratch.SetLength(static_cast<uint32_t>(total));
  float* out = m_matrixScratch.GetData();
  for (int32_t k = 0; k < count; ++k) {
    const float* in = values + uint64_t(k) * n * n;
    float* to = out + uint64_t(k) * n * n;
    for (int32_t r = 0; r < n; ++r)
      for (int32_t c = 0; c < n; ++c) to[c * n + r] = in[r * n + c];
  }
  return out;
}

// Picks the format under which an image unit reads the texture. Three-channel float images (depth
// 96 without alpha) map to RGBA32F, as GL has no three-channel image format. A null image, a
// failed query or an unlisted combination gives RGBA8.
uint32_t MGLOpenGLShaderProgram::ImageFormatOf(MGLImageObject* image) {
  MGLImageInfo info;
  if (!image || image->GetImageInfo(&info) != 0) return gl::RGBA8;
  const uint32_t code = info.format & 0xFFFF;
  const bool alpha = (info.format & 0x4000000) != 0;
  if (code == 2 && info.depth == 8) return gl::R8;
  if (code == 2 && info.depth == 16 && alpha) return gl::RG8;
  if (code == 0x2005 && info.depth == 32) return gl::R32F;
  if (code == 0x4002 && info.depth == 32) return gl::R32F;
  if (code == 0x4002 && info.depth == 64 && alpha) return gl::RG32F;
  // As the texture holds it: float texels only at 32 bits a channel.
  if (code == 0x4003 && (info.depth == 128 || (info.depth == 96 && !alpha))) return gl::RGBA32F;
  return gl::RGBA8;
}

// Binds to whatever unit is active, so the caller must have called glActiveTexture for that unit
// first; the unit argument serves only the context's table. A null image, or one without a texture
// record, leaves the unit as it was.
void MGLOpenGLShaderProgram::BindTexture(MGLImageObject* image, uint32_t unit) {
  if (!image || !m_pContext) return;
  MGLOpenGLTextureBuffer::GLResource* resource =
      MGLOpenGLTextureBuffer::GetResourceForImage(m_pContext, image, nullptr);
  if (!resource) return;
  const uint32_t target = resource->target;
  // TEXTURE_2D_ARRAY is not a capability that glEnable accepts, and passing it would raise a GL
  // error.
  if (target != gl::TEXTURE_2D_ARRAY) {
    MGL_GL_CHECK(glEnable(target));
  }
  MGL_GL_CHECK(glBindTexture(target, resource->texture));
  if (resource->mipmapsMade) {
    if (m_pContext->m_bAnisotropy) {
      // Values above the driver's limit are cut down: a wish of 16 on a driver with limit 8 sets
      // 8.
      const float limit = m_pContext->m_maxAnisotropy;
      MGL_GL_CHECK(
          glTexParameterf(gl::TEXTURE_2D, gl::TEXTURE_MAX_ANISOTROPY_EXT, m_anisotropy < limit ? m_anisotropy : limit));
    }
    MGL_GL_CHECK(glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, gl::LINEAR_MIPMAP_LINEAR));
  } else {
    MGL_GL_CHECK(glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, static_cast<gl::GLint>(resource->filter)));
  }
  MGL_GL_CHECK(glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, static_cast<gl::GLint>(resource->filter)));
  MGL_GL_CHECK(glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_S, static_cast<gl::GLint>(resource->wrap)));
  MGL_GL_CHECK(glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_T, static_cast<gl::GLint>(resource->wrap)));
  // Records texture and target so that Unbind can later release the right target. Units outside
  // the table are bound but not recorded.
  if (unit < MGLOpenGLContext::kTextureUnits) m_pContext->SetTextureUnitBinding(unit, resource, target);
}

int32_t MGLOpenGLShaderProgram::UploadUniform(UniformRecord* record) {
  const int32_t type = record->GetType();
  const int32_t count = record->GetCount();
  const int32_t location = record->location;
  const void* data = record->GetData();
  if (type < 0 || type > S3DShaderUniformValue::typeImageReadWrite) return 1;
  // Cleared before the data is looked at, so a uniform that holds no value yet is not tried again
  // at every ApplyCustomUniforms.
  record->SetModified(false);
  if (!data || count < 1) return 0;
  const float* f = static_cast<const float*>(data);
  const int32_t* i = static_cast<const int32_t*>(data);
  MGLImageObject* const* images = static_cast<MGLImageObject* const*>(data);
  switch (type) {
    case S3DShaderUniformValue::typeInt:
      if (count == 1) {
        MGL_GL_CHECK(glUniform1i(location, i[0]));
      } else {
        MGL_GL_CHECK(glUniform1iv(location, count, i));
      }
      break;
    case S3DShaderUniformValue::typeFloat:
      if (count == 1) {
        MGL_GL_CHECK(glUniform1f(location, f[0]));
      } else {
        MGL_GL_CHECK(glUniform1fv(location, count, f));
      }
      break;
    case S3DShaderUniformValue::typeVec2:
      if (count == 1) {
        MGL_GL_CHECK(glUniform2f(location, f[0], f[1]));
      } else {
        MGL_GL_CHECK(glUniform2fv(location, count, f));
      }
      break;
    case S3DShaderUniformValue::typeVec3:
      if (count == 1) {
        MGL_GL_CHECK(glUniform3f(location, f[0], f[1], f[2]));
      } else {
        MGL_GL_CHECK(glUniform3fv(location, count, f));
      }
      break;
    case S3DShaderUniformValue::typeVec4:
      if (count == 1) {
        MGL_GL_CHECK(glUniform4f(location, f[0], f[1], f[2], f[3]));
      } else {
        MGL_GL_CHECK(glUniform4fv(location, count, f));
      }
      break;
    case S3DShaderUniformValue::typeMat2:
      MGL_GL_CHECK(glUniformMatrix2fv(location, count, gl::FALSE, Transposed(f, 2, count)));
      break;
    case S3DShaderUniformValue::typeMat3:
      MGL_GL_CHECK(glUniformMatrix3fv(location, count, gl::FALSE, Transposed(f, 3, count)));
      break;
    case S3DShaderUniformValue::typeMat4:
      MGL_GL_CHECK(glUniformMatrix4fv(location, count, gl::FALSE, Transposed(f, 4, count)));
      break;
    case S3DShaderUniformValue::typeSampler: {
      if (count == 1) {
        const uint32_t unit = GetTextureUnit(static_cast<uint32_t>(record->firstTexture));
        // A sampler uniform holds the number of a texture unit, not a texture name. The unit is
        // then made active so that BindTexture works on it.
        MGL_GL_CHECK(glUniform1i(location, static_cast<gl::GLint>(unit)));
        MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0 + unit));
        BindTexture(images[0], unit);
      } else {
        MSystem::SArray<gl::GLint> units;
        units.SetLength(static_cast<uint32_t>(count));
        for (int32_t k = 0; k < count; ++k) {
          // Each element goes through GetTextureUnit on its own, so the units of an array need not
          // be adjacent. They are gathered first and sent with one call after the loop.
          const uint32_t unit = GetTextureUnit(static_cast<uint32_t>(record->firstTexture + k));
          units[static_cast<uint32_t>(k)] = static_cast<gl::GLint>(unit);
          MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0 + unit));
          BindTexture(images[k], unit);
        }
        MGL_GL_CHECK(glUniform1iv(location, count, units.GetData()));
      }
      // Leaves unit 0 active, whichever units were used, so later texture calls do not land on a
      // sampler's unit.
      MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0));
      break;
    }
    // Any type without a case of its own lands here and has its data read as image pointers. A new
    // value type therefore needs its own case above.
    default: {  // image uniforms
      if (!g_glHasCompute) break;
      for (int32_t k = 0; k < count; ++k) {
        MGLImageObject* image = images[k];
        // The image's own pixels go up before it is bound: an upload left
        // pending would land later over what the program writes.
        if (image && m_pContext) MGLOpenGLTextureBuffer::UploadImage(m_pContext, image, 0);
        MGLOpenGLTextureBuffer::GLResource* resource =
            image && m_pContext ? MGLOpenGLTextureBuffer::GetResourceForImage(m_pContext, image, nullptr) : nullptr;
        // Texture 0 detaches the unit, so a null image clears what an earlier value had bound
        // there.
        const uint32_t texture = resource ? resource->texture : 0;
        // A layered binding exposes all layers to the shader; otherwise only layer 0 is bound.
        const bool layered = image && (image->GetBufferFlags() & 0x3000) != 0;
        // Kept in the record because Unbind passes the same format when it clears the units.
        record->format = ImageFormatOf(image);
        const uint32_t unit = static_cast<uint32_t>(record->firstImageUnit + k);
        if (!MGL_GL_CHECK(glBindImageTexture(unit, texture, 0, layered ? gl::TRUE : gl::FALSE, 0, record->access,
                                             record->format)))
          MSystem::Trace(" glBinding = %d, glTexture = %d, glLayered = %d, glAccess = %x, glFormat = %x\n",
                         static_cast<int>(unit), static_cast<int>(texture), layered ? 1 : 0, record->access,
                         record->format);
      }
      break;
    }
  }
  return 0;
}

void MGLOpenGLShaderProgram::Unbind() {
  ReleaseState();
  if (m_textureCount > 0) {
    MSystem::SCriticalSection::AutoLock lock(&m_cs);
    for (uint32_t k = 0; k < m_uniforms.GetLength(); ++k) {
      UniformRecord* record = m_uniforms.GetValueAt(k);
      // Walks the sampler records and resets them with their own type and count, so the
      // declaration itself survives and the uniform can be set again by the same index.
      if (record && record->GetType() == S3DShaderUniformValue::typeSampler)
        record->Reset(record->GetType(), record->GetCount());
    }
    for (uint32_t j = 0; j < m_textureCount; ++j) {
      const uint32_t unit = GetTextureUnit(j);
      MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0 + unit));
      gl::GLenum target = gl::TEXTURE_2D;
      // Only units noted in the context's table are released, and on the target noted there:
      // binding 0 to TEXTURE_2D would leave an array texture bound. The entry is then cleared to
      // match.
      if (m_pContext && unit < MGLOpenGLContext::kTextureUnits && m_pContext->GetTextureUnitBinding(unit, &target)) {
        MGL_GL_CHECK(glBindTexture(target, 0));
        m_pContext->SetTextureUnitBinding(unit, nullptr, gl::TEXTURE_2D);
      }
    }
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0));
  }
  if (g_glHasCompute && m_imageCount > 0) {
    MSystem::SCriticalSection::AutoLock lock(&m_cs);
    for (uint32_t k = 0; k < m_uniforms.GetLength(); ++k) {
      UniformRecord* record = m_uniforms.GetValueAt(k);
      // Relies on the image types having the highest type values, so that a single comparison
      // skips all others.
      if (!record || record->GetType() < S3DShaderUniformValue::typeImageRead) continue;
      for (int32_t j = 0; j < record->GetCount(); ++j) {
        MGL_GL_CHECK(glBindImageTexture(static_cast<uint32_t>(record->firstImageUnit + j), 0, 0, gl::FALSE, 0,
                                        record->access, record->format));
      }
      record->Reset(record->GetType(), record->GetCount());
    }
  }
}

// ---- Helpers ----

int32_t MGLOpenGLShaderProgram::LocateAttributes(LocationEntry* entries, uint32_t count) {
  int32_t found = 0;
  for (uint32_t k = 0; entries && k < count; ++k) {
    // Asks GL directly on the calling thread, so the context has to be current there. A null name,
    // or an object without a program, gives -1 without a GL call.
    entries[k].location = entries[k].name && m_program ? glGetAttribLocation(m_program, entries[k].name) : -1;
    if (entries[k].location >= 0) ++found;
  }
  return found;
}

// Unlike LocateUniform, this does not post to the device thread. The result counts the names
// found, so a caller can compare it with count to learn whether any is absent.
int32_t MGLOpenGLShaderProgram::LocateUniforms(LocationEntry* entries, uint32_t count) {
  int32_t found = 0;
  for (uint32_t k = 0; entries && k < count; ++k) {
    entries[k].location = entries[k].name && m_program ? glGetUniformLocation(m_program, entries[k].name) : -1;
    if (entries[k].location >= 0) ++found;
  }
  return found;
}

// A negative location is skipped here and in the two methods below, so the -1 of an attribute the
// shader lacks can be passed on untested.
void MGLOpenGLShaderProgram::EnableAttribute(int32_t location) {
  if (location < 0) return;
  MGL_GL_CHECK(glEnableVertexAttribArray(static_cast<uint32_t>(location)));
}

void MGLOpenGLShaderProgram::DisableAttribute(int32_t location) {
  if (location < 0) return;
  MGL_GL_CHECK(glDisableVertexAttribArray(static_cast<uint32_t>(location)));
}

void MGLOpenGLShaderProgram::SetAttributePointer(int32_t location, int32_t size, uint32_t type, bool normalized,
                                                 int32_t stride, const void* pointer, uint32_t divisor) {
  if (location < 0) return;
  MGL_GL_CHECK(glVertexAttribPointer(static_cast<uint32_t>(location), size, type, normalized ? gl::TRUE : gl::FALSE,
                                     stride, pointer));
  if (g_glHasInstancing) {
    // GL keeps the divisor per attribute index until it is set again. Writing it each time, 0
    // included, prevents an earlier instanced draw from leaving its step on this index.
    MGL_GL_CHECK(glVertexAttribDivisor(static_cast<uint32_t>(location), divisor));
  }
}

// Takes row-major values as they are and lets GL transpose them, whereas UploadUniform transposes
// into the scratch array and passes FALSE. Values already run through Transposed must not be given
// here, or they would be turned twice.
void MGLOpenGLShaderProgram::UploadMatrix(int32_t location, const float* values) {
  glUniformMatrix4fv(location, 1, gl::TRUE, values);
}

void MGLOpenGLShaderProgram::UploadMatrices(int32_t location, int32_t count, const float* values) {
  glUniformMatrix4fv(location, count, gl::TRUE, values);
}

}  // namespace MirelGL
