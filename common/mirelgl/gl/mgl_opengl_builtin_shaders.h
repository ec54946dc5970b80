// The context's named programs beyond the three default ones, and the
// makers of its empty custom and compute shaders. The shader classes and
// their GLSL belong to the renderers: each registers a maker at start-up
// under its built-in name (or, for the empty shaders, its program type).
// Until one is registered the name answers null.
//
// The registry is process-wide, a fixed table per name, written and read
// under MSystem::g_csmutexGlobal.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_render_device.h"

namespace MirelGL {

class MGLOpenGLContext;
class S3DCustomShader;

// Makes the object of a built-in program for the context; the numeric
// fields of the description are set, the maker adds the source pieces.
// Null when memory runs out.
using MGLBuiltInShaderMaker = S3DCustomShader* (*)(MGLOpenGLContext* context,
                                                  S3DRenderDevice::ProgramDescription* description);
// Makes an empty shader of a program type (1 compute, else custom).
using MGLCustomShaderMaker = S3DCustomShader* (*)(MGLOpenGLContext* context);

// The built-in names in table order.
constexpr uint32_t kBuiltInShaderCount = 12;
extern const char16_t* const kBuiltInShaderNames[kBuiltInShaderCount];
// Index of a built-in name, -1 for another.
int32_t BuiltInShaderIndexOf(const char16_t* name);

// Registers (null: removes) the maker of a built-in name: false for an
// unknown name.
bool RegisterBuiltInShaderMaker(const char16_t* name, MGLBuiltInShaderMaker maker);
// Registers (null: removes) the maker for kind 1 (compute) or any other.
void RegisterCustomShaderMaker(int32_t programType, MGLCustomShaderMaker maker);

// The description record of a built-in program (zeroed, local size 1, 1,
// 1, then the table's words); false for an unknown name.
bool FillBuiltInDescription(const char16_t* name, S3DRenderDevice::ProgramDescription* description);
// "SIMPLE_WATER"'s feature word from the switches.
uint32_t SimpleWaterFeatures();

// Registers the makers of the custom, compute and blur/depth effect
// programs (mgl_opengl_blur_shaders.cpp); false removes them again.
void RegisterOpenGLProgramMakers(bool on = true);
// The lighting, surface, stereo and shadow-map effects' makers
// (mgl_opengl_scene_effect_makers.cpp); RegisterOpenGLProgramMakers calls it.
void RegisterOpenGLSceneEffectMakers(bool on);

}  // namespace MirelGL
