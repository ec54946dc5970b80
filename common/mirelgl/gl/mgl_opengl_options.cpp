/*
 * Defines the switches and limits of the OpenGL layer and a table that ties an option name to the
 * variable it controls. Whoever reads options can walk the table and write through its pointers,
 * and ResetOpenGLOptions uses the same table to restore the switches. The start-up values appear
 * both in the definitions and in the reset, so a changed default has to be edited in both places.
 */
#include "common/mirelgl/gl/mgl_opengl_options.h"

#include <initializer_list>

namespace MirelGL {

bool MGLOpenGLContext::m_disable_create_std_gouraud_shader = true;
bool MGLOpenGLContext::m_disable_create_std_phong_shader = true;
// These five start false, which leaves their features on; the switches after them start true.
bool g_disableAnyThread = false;
bool g_disableNonPowerOf2 = false;
bool g_disableElementIndexUint = false;
bool g_disableGL2_0 = false;
bool g_disableComputeShader = false;
bool g_disableEnvMapping = true;
bool g_disableEnvCubeMapping = true;
bool g_disableEnvSphereMapping = true;
bool g_disableEnvViewportMapping = true;
bool g_disableEnvRefraction = true;
bool g_disableNormalMapping = true;
bool g_disableHeightMapping = true;
bool g_disableSpecularMapping = true;
bool g_disableGlobalAOLightmap = true;
int32_t g_limitBone = 12;
int32_t g_limitLight = 2;
int32_t g_limitShadowmap = 6;

// Each entry has exactly one non-null pointer, which tells a switch from a limit. The names are
// those of the features, while the variables say disabled, so true behind "normal_mapping" means
// off.
const OPENGL_OPTION g_openglOptions[19] = {
    {u"any_thread", &g_disableAnyThread, nullptr},
    {u"non_power_of_2", &g_disableNonPowerOf2, nullptr},
    {u"element_index_uint", &g_disableElementIndexUint, nullptr},
    {u"gl2_0", &g_disableGL2_0, nullptr},
    {u"std_gouraud_shader", &MGLOpenGLContext::m_disable_create_std_gouraud_shader, nullptr},
    {u"std_phong_shader", &MGLOpenGLContext::m_disable_create_std_phong_shader, nullptr},
    {u"compute_shader", &g_disableComputeShader, nullptr},
    {u"limit_bone", nullptr, &g_limitBone},
    {u"limit_light", nullptr, &g_limitLight},
    {u"limit_shadowmap", nullptr, &g_limitShadowmap},
    {u"env_mapping", &g_disableEnvMapping, nullptr},
    {u"env_cube_mapping", &g_disableEnvCubeMapping, nullptr},
    {u"env_sphere_mapping", &g_disableEnvSphereMapping, nullptr},
    {u"env_viewport_mapping", &g_disableEnvViewportMapping, nullptr},
    {u"env_refraction", &g_disableEnvRefraction, nullptr},
    {u"normal_mapping", &g_disableNormalMapping, nullptr},
    {u"height_mapping", &g_disableHeightMapping, nullptr},
    {u"specular_mapping", &g_disableSpecularMapping, nullptr},
    {u"global_ao_lightmap", &g_disableGlobalAOLightmap, nullptr},
};

// Sets all 16 switches to true through the table, then puts back the five that start false. A new
// switch with a false default must be added to the second list, or a reset would turn its feature
// off.
void ResetOpenGLOptions() {
  for (const OPENGL_OPTION& option : g_openglOptions)
    if (option.pSwitch) *option.pSwitch = true;
  for (bool* on : {&g_disableAnyThread, &g_disableNonPowerOf2, &g_disableElementIndexUint, &g_disableGL2_0,
                   &g_disableComputeShader})
    *on = false;
  g_limitBone = 12;
  g_limitLight = 2;
  g_limitShadowmap = 6;
}

}  // namespace MirelGL
