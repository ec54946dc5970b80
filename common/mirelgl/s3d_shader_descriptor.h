// A custom shader's description: the fixed program description the
// device's compile slot reads, the stage texts and the declared uniforms.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_render_device.h"
#include "system/s_array.h"
#include "system/s_procedure.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"

namespace MSystem {
class SXMLDocument;
}

namespace MirelGL {

// A stage text: ANSI text, or compressed data; all zero for none.
struct S3DRenderDevice::SourceText {
  const char* text = nullptr;
  const void* compressed = nullptr;
  uint32_t compressedLength = 0;
};

struct S3DRenderDevice::ProgramDescription {
  enum : uint32_t {
    featureBaseShader = 0x100,
    featureBoneLimit = 0x200,
    featureLightLimit = 0x400,
    featureShadowMapLimit = 0x800,
    featureNoMorphing = 0x40000,
    featureInstancedDraw = 0x80000,
    featureNoMultiShapedDraw = 0x100000,
    featureGeometryStage = 0x200000,
    featureNoStdGeometryStage = 0x400000,
    featureMultiRenderTarget = 0x800000,
    featureExAttrElements = 0x1000000,
    featureComputeDepth = 0x2000000,
    featureTextureMask = 0x403f03f,
  };
  int32_t programType = 0;  // 0 shader, 1 compute
  int32_t language = 1;     // 1 GLSL
  int32_t version = 0;
  int32_t baseShader = 4;  // 0 non-shading, 2 gouraud, 4 phong
  uint32_t featureFlags = 0x880500;
  int32_t renderTargets = 6;
  int32_t boneLimit = 16;
  int32_t lightLimit = 1;
  int32_t shadowMapLimit = 2;
  uint32_t subShaderFlags = 0;
  SourceText lighting;
  SourceText vertex;
  SourceText fragment;
  SourceText geometry;
  SourceText compute;
  int32_t localSize[3] = {0, 0, 0};
};

class S3DRenderDevice::ShaderDescriptor : public MSystem::SObject {
  ZSL_DECLARE_CLASS(ShaderDescriptor, MSystem::SObject)
 public:
  struct Uniform {
    int32_t type = 0;
    int32_t count = 1;
    MSystem::SString name;
    MSystem::SXMLDocument* element = nullptr;  // owned copy, may be null
  };

  ShaderDescriptor() = default;
  ShaderDescriptor(const ShaderDescriptor&) = delete;
  ShaderDescriptor& operator=(const ShaderDescriptor&) = delete;
  ~ShaderDescriptor() override;

  enum Stage : uint32_t { stageLighting, stageVertex, stageFragment, stageGeometry, stageCompute, stageCount };

  // Fills the description from a "shader" element; what is missing keeps
  // its value, unknown words and elements are ignored. Always 0.
  int32_t ReadDescription(MSystem::SXMLDocument* shader);
  // The stage text as UTF-16: Kolmo-N compressed data decoded and read as
  // a text file (its encoding detected), else the ANSI text converted.
  static void GetSourceText(const SourceText& source, MSystem::SString& out);
  const MSystem::SString& GetSourcePath(uint32_t stage) const { return m_stages[stage < stageCount ? stage : 0].path; }

  ProgramDescription& GetProgramDescription() { return m_description; }
  const ProgramDescription& GetProgramDescription() const { return m_description; }

  // Appends a uniform; false (nothing added) for an unknown type, a count
  // below 1 or more than 1 MiB of data.
  bool AddUniform(int32_t type, int32_t count, const char16_t* name);
  uint32_t GetUniformCount() const { return m_uniforms.GetLength(); }
  const Uniform* GetUniformAt(uint32_t i) const { return i < m_uniforms.GetLength() ? m_uniforms[i] : nullptr; }

 private:
  struct StageSource {
    MSystem::SArray<unsigned char> text;  // ANSI, terminated
    MSystem::SString path;
  };
  SourceText& StageRecord(uint32_t stage);

  ProgramDescription m_description;
  StageSource m_stages[stageCount];
  MSystem::SArray<Uniform*> m_uniforms;
};

// Builds one shader on the render thread; its end slot sets the event
// the caller waits on, whether or not the build succeeded.
class S3DRenderDevice::MakeShaderProc : public MSystem::SProcedure {
 public:
  MakeShaderProc(S3DRenderDevice* device, const char16_t* name, const ShaderDescriptor* descriptor,
                 MSystem::SString* errorLog, MSystem::SString* errorSource)
      : m_pDevice(device), m_pName(name), m_pDescriptor(descriptor), m_pErrorLog(errorLog),
        m_pErrorSource(errorSource) {
    m_event.Create(0);
  }
  ~MakeShaderProc() override { m_event.Close(); }
  int32_t Run() override;
  void EndProcedure() override { m_event.SetSignal(); }

  MSystem::SSignalEvent& GetEvent() { return m_event; }
  S3DCustomShader* GetResult() const { return m_pResult; }

 private:
  MSystem::SSignalEvent m_event;
  S3DRenderDevice* m_pDevice;
  S3DCustomShader* m_pResult = nullptr;
  const char16_t* m_pName;
  const ShaderDescriptor* m_pDescriptor;
  S3DShaderBuildListener* m_pListener = nullptr;
  MSystem::SString* m_pErrorLog;
  MSystem::SString* m_pErrorSource;
};

}  // namespace MirelGL
