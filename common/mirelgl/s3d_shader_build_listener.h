// What a program build tells its listener: one call per build step, with
// whether the step succeeded.
#pragma once
#include <cstdint>

namespace MirelGL {

class S3DCustomShader;

class S3DShaderBuildListener {
 public:
  enum BuildStep : int32_t {
    stepShadersCreated = 0,
    stepShadersReady = 1,
    stepVertexCompiled = 2,
    stepGeometryBegins = 3,
    stepGeometryCompiled = 4,
    stepFragmentBegins = 5,
    stepFragmentCompiled = 6,
    stepComputeCreated = 7,
    stepComputeCompiled = 8,
    stepBinaryProgramCreated = 9,
    stepProgramCreated = 10,
    stepProgramLinked = 11,
    stepProgramReady = 12,
  };
  virtual ~S3DShaderBuildListener() = default;
  virtual void OnBuildStep(S3DCustomShader* program, int32_t step, bool succeeded) = 0;
};

}  // namespace MirelGL
