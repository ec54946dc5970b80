// Process-wide switches and limits of the OpenGL layer, set from the
// environment description before any context exists and read by the
// contexts, their default shaders and the renderers. A switch that is true
// turns its feature off.
#pragma once
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_context.h"

namespace MirelGL {

extern bool g_disableAnyThread;
extern bool g_disableNonPowerOf2;
extern bool g_disableElementIndexUint;
extern bool g_disableGL2_0;
extern bool g_disableComputeShader;
extern bool g_disableEnvMapping;
extern bool g_disableEnvCubeMapping;
extern bool g_disableEnvSphereMapping;
extern bool g_disableEnvViewportMapping;
extern bool g_disableEnvRefraction;
extern bool g_disableNormalMapping;
extern bool g_disableHeightMapping;
extern bool g_disableSpecularMapping;
extern bool g_disableGlobalAOLightmap;
extern int32_t g_limitBone;
extern int32_t g_limitLight;
extern int32_t g_limitShadowmap;

// An option of the description's "opengl" element: a switch or a limit.
struct OPENGL_OPTION {
  const char16_t* name;
  bool* pSwitch;     // null for a limit
  int32_t* pLimit;   // null for a switch
};
// In the order the element's attributes are read.
extern const OPENGL_OPTION g_openglOptions[19];

// Every switch and limit back to its state at start-up.
void ResetOpenGLOptions();

}  // namespace MirelGL
