// MGLOpenGLShaderProgram: one GLSL program of an OpenGL context. Compiles
// vertex, optional geometry and fragment stages (or one compute stage) from
// source pieces, links them, keeps the logs, the failed stage's source and
// the retrieved program binary, and a name-sorted table of uniforms that
// callers set from any thread and that are uploaded when the program is
// bound. Abstract: the projection and model-view slots belong to the
// derived shaders.
//
// GL work runs on the context's device thread. The uniform table and the
// uniforms-modified flag are guarded by the program lock (recursive).
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "platform/gl_api.h"
#include "system/s_array.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLOpenGLContext;
class S3DShaderBuildListener;
struct S3DShaderBinary;

class MGLOpenGLShaderProgram : public S3DCustomShader {
  ZSL_DECLARE_CLASS(MGLOpenGLShaderProgram, S3DCustomShader)
 public:
  using SourcePiece = S3DRenderDevice::SourceText;

  // A uniform of the table: its value and the GL words that go with it.
  class UniformRecord : public S3DShaderUniformValue {
   public:
    UniformRecord() = default;
    UniformRecord(const UniformRecord& source);
    ~UniformRecord() override = default;

    int32_t location = -1;
    int32_t firstTexture = 0;     // sampler uniforms
    int32_t firstImageUnit = 0;   // image uniforms
    uint32_t access = platform::gl::READ_ONLY;  // or WRITE_ONLY, READ_WRITE
    uint32_t format = platform::gl::RGBA8;      // internal format of the bound image
  };

  // {location out, name} of the location helpers.
  struct LocationEntry {
    int32_t location;
    const char* name;
  };

  explicit MGLOpenGLShaderProgram(MGLOpenGLContext* context);
  ~MGLOpenGLShaderProgram() override;

  // ---- The custom shader's slots ----
  void ReleaseProgram() override { ReleaseObjects(); }
  const MSystem::SString& GetErrorLog() override { return m_log; }
  const MSystem::SString& GetErrorSource() override { return m_failedSource; }
  // Adds a uniform the linked program has (a negative location discards
  // it); sampler and image uniforms get their texture indices and units.
  void DeclareUniform(const char16_t* name, int32_t type, int32_t count) override;
  // The uniform's index, -1 when absent.
  int32_t FindUniform(const char16_t* name) override;
  // 0 or 1; uploads at once when the program is current on the device
  // thread.
  int32_t SetUniform(int32_t index, int32_t type, const void* data, int32_t count) override;

  // ---- The program's own slots ----
  // 0 success, 1 failure, -1 without shader entry points.
  virtual int32_t CompileProgram(const SourcePiece* vertex, uint32_t vertexCount, const SourcePiece* geometry,
                                 uint32_t geometryCount, const SourcePiece* fragment, uint32_t fragmentCount,
                                 S3DShaderBuildListener* listener);
  virtual int32_t CompileComputeProgram(const SourcePiece* pieces, uint32_t count, const int32_t localSize[3],
                                        S3DShaderBuildListener* listener);
  // 0, or 1 when no binary was retrieved.
  virtual int32_t GetProgramBinary(S3DShaderBinary* binary);
  // 0, 1 or -1 (no entry points or capability).
  virtual int32_t LoadProgramBinary(const S3DShaderBinary* binary, S3DShaderBuildListener* listener);
  virtual void InvalidateState() { ApplyCustomUniforms(true); }
  virtual void Unbind();
  virtual void ApplyCustomUniforms(bool force);
  virtual void ReleaseState() {}
  virtual void SetPerspectiveView(const S4DFloatMatrix& matrix) = 0;
  virtual void SetViewParameters(float a, float b, float viewScale) = 0;
  virtual void SetModelView(const S4DFloatMatrix& matrix, bool invert) = 0;
  // After a compute description was compiled; nothing here.
  virtual void OnLinked() {}
  virtual uint32_t GetTextureCount() { return m_textureCount; }
  virtual uint32_t GetTextureUnit(uint32_t index) { return index + 1; }

  // Detaches and deletes every shader, then deletes the program.
  void ReleaseObjects();
  const MSystem::SString& GetLog() const { return m_log; }
  const MSystem::SString& GetFailedSource() const { return m_failedSource; }
  uint32_t GetUniformCount() const { return m_uniforms.GetLength(); }
  UniformRecord* GetUniform(int32_t index) const;

  // Location helpers (no GL call check): the number of entries found.
  int32_t LocateAttributes(LocationEntry* entries, uint32_t count);
  int32_t LocateUniforms(LocationEntry* entries, uint32_t count);
  static void EnableAttribute(int32_t location);
  static void DisableAttribute(int32_t location);
  static void SetAttributePointer(int32_t location, int32_t size, uint32_t type, bool normalized, int32_t stride,
                                  const void* pointer, uint32_t divisor);
  // Row-major 4 x 4 matrices, transposed by GL; no GL call check.
  static void UploadMatrix(int32_t location, const float* values);
  static void UploadMatrices(int32_t location, int32_t count, const float* values);

  float GetAnisotropy() const { return m_anisotropy; }
  void SetAnisotropy(float value) { m_anisotropy = value; }

  MGLOpenGLContext* GetContext() const { return m_pContext; }
  uint32_t GetProgram() const { return m_program; }
  uint32_t GetVertexShader() const { return m_vertexShader; }
  uint32_t GetGeometryShader() const { return m_geometryShader; }
  uint32_t GetFragmentShader() const { return m_fragmentShader; }
  uint32_t GetComputeShader() const { return m_computeShader; }
  bool IsCompute() const { return m_compute != 0; }
  const int32_t* GetLocalSize() const { return m_localSize; }
  bool IsBinaryRetrieved() const { return m_binaryRetrieved; }
  uint32_t GetBinaryFormat() const { return m_binaryFormat; }
  bool AreUniformsModified() const { return m_uniformsModified; }

  // The internal format an image uniform binds an image with.
  static uint32_t ImageFormatOf(MGLImageObject* image);

 protected:
  // Uploads one record (device thread, program current): 0, or 1 for an
  // unknown type. Clears the record's modified flag.
  int32_t UploadUniform(UniformRecord* record);
  // Binds the image's texture on the active unit and records it.
  void BindTexture(MGLImageObject* image, uint32_t unit);
  // The work-group size of a compute program restored from a binary.
  void SetLocalSize(const int32_t size[3]) {
    for (int i = 0; i < 3; ++i) m_localSize[i] = size[i];
  }

 private:
  bool CompileStage(uint32_t shader, MSystem::SArray<unsigned char>& bytes);
  // glGetUniformLocation on the device thread, from any thread; -1 without
  // a program.
  int32_t LocateUniform(const char* name);
  bool ReadShaderLog(uint32_t shader);
  bool ReadProgramLog(uint32_t program);
  bool LinkAttachedStages(S3DShaderBuildListener* listener);
  bool RetrieveBinary();
  bool CanRetrieveBinary() const;
  void SetFailedSource(const MSystem::SArray<unsigned char>& bytes);
  void TraceFailedSource();
  const float* Transposed(const float* values, int32_t n, int32_t count);

  MGLOpenGLContext* m_pContext;
  uint32_t m_program = 0;
  uint32_t m_vertexShader = 0;
  uint32_t m_geometryShader = 0;
  uint32_t m_fragmentShader = 0;
  uint32_t m_computeShader = 0;
  uint8_t m_compute = 0;
  int32_t m_localSize[3] = {1, 1, 1};
  float m_anisotropy = 4.0f;
  bool m_binaryRetrieved = false;
  uint32_t m_binaryFormat = 0;
  MSystem::SArray<uint8_t> m_binary;
  MSystem::SArray<unsigned char> m_vertexSource;
  MSystem::SArray<unsigned char> m_fragmentSource;
  MSystem::SArray<unsigned char> m_geometrySource;
  MSystem::SArray<unsigned char> m_computeSource;
  MSystem::SString m_failedSource;
  MSystem::SString m_log;
  MSystem::SStrSortObjectArray<UniformRecord> m_uniforms;
  uint32_t m_textureCount = 0;
  uint32_t m_imageCount = 0;
  bool m_uniformsModified = false;
  MSystem::SArray<float> m_matrixScratch;
};

}  // namespace MirelGL
