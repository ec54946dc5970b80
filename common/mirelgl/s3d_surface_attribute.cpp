/*
 * Holds the constant tables that tie the words of materials XML to shading flags, extra flags and
 * texture types. One table is indexed by texture type and links each type to the flag that asks
 * for it; the other three are keyword lists ended by a null keyword and reached through exported
 * pointers. Everything is constant data, so no call order or locking is involved.
 */
#include "common/mirelgl/s3d_surface_attribute.h"

#include "system/s_xml_document.h"

namespace MirelGL {

// A row's index equals its type, so keep the rows in numeric order. The flags of all rows combined
// equal shadingAllLocalTextureMask; a new texture flag has to go into both. A row left out at the
// end would be zero-filled and read as type 0 without a compile error.
const S3DTextureTypeEntry g_s3dTextureTypes[kS3DTextureTypeCount] = {
    {textureMain, u"diffusion", shadingTextureMapping},
    {textureSub, nullptr, 0},
    {textureNormal, u"normal", shadingNormalTexture},
    {textureLuminous, u"luminous", shadingLuminousTexture},
    {textureEnvironment, u"environment", shadingEnvironmentMapping},
    {textureAlpha, u"alpha", shadingAlphaTexture},
    {textureHeight, u"height", shadingHeightTexture},
    {textureSpecular, u"specular", shadingSpecularMapping},
    {textureGlobalAO, u"global_ao", shadingGlobalAOLightmap},
};

namespace {

// Not every row is a single bit. The hint rows are values of a two-bit field: hint_of_half_alpha
// is 0x300000, which contains the bits of both hint_of_full_alpha and hint_of_alpha, so compare
// under shadingHintMask rather than testing bits. The strings are matched as spelled,
// texture_triming and emisive_target included. The highest value is bit 51, so the casts to
// int64_t stay positive.
constexpr MSystem::KEYWORD_ENTRY kShadingFlagKeywords[] = {
    {u"no_shading", int64_t(shadingMethodNothing)},
    {u"gouraud_shading", int64_t(shadingMethodGouraud)},
    {u"phong_shading", int64_t(shadingMethodPhong)},
    {u"toon_shading", int64_t(shadingMethodToon)},
    {u"ray_shadowing", 0x10},
    {u"ray_reflecting", 0x20},
    {u"ray_refracting", 0x40},
    {u"texture_tiling", int64_t(shadingTextureTiling)},
    {u"texture_triming", int64_t(shadingTextureTriming)},
    {u"texture_smoothing", int64_t(shadingTextureSmoothing)},
    {u"texture_dithering", 0x800},
    {u"texture_mapping", int64_t(shadingTextureMapping)},
    {u"environment_mapping", int64_t(shadingEnvironmentMapping)},
    {u"global_environment_mapping", int64_t(shadingGEnvironmentMapping)},
    {u"normal_texture", int64_t(shadingNormalTexture)},
    {u"luminous_texture", int64_t(shadingLuminousTexture)},
    {u"alpha_texture", int64_t(shadingAlphaTexture)},
    {u"height_texture", int64_t(shadingHeightTexture)},
    {u"refract_env_mapping", int64_t(shadingRefractEnvMapping)},
    {u"specular_mapping", int64_t(shadingSpecularMapping)},
    {u"global_ao_lightmap", int64_t(shadingGlobalAOLightmap)},
    {u"normalized_uv", int64_t(shadingNormalizedUVScale)},
    {u"single_side", int64_t(shadingSingleSidePlane)},
    {u"no_zbuffer", int64_t(shadingNoZBuffer)},
    {u"no_write_zbuffer", int64_t(shadingZBufferNoWrite)},
    {u"offset_border", int64_t(shadingDrawOffsetBorder)},
    {u"surface_offset", int64_t(shadingMeshSurfaceOffset)},
    {u"hint_of_unknown", int64_t(shadingHintPriority0)},
    {u"hint_of_full_alpha", int64_t(shadingHintPriority1)},
    {u"hint_of_alpha", int64_t(shadingHintPriority2)},
    {u"hint_of_half_alpha", int64_t(shadingHintPriority3)},
    {u"hint_no_z_soft", int64_t(shadingHintNoZSort)},
    {u"no_shadow_object", int64_t(shadingNoShadowObject)},
    {u"no_drop_shadow", int64_t(shadingNoDropShadow)},
    {u"no_reflect_object", int64_t(shadingNoReflectObject)},
    {u"global_reflect_object", int64_t(shadingGlobalReflectObject)},
    {u"no_fog_effect", int64_t(shadingNoFogEffect)},
    {u"vertex_alpha", int64_t(shadingVertexAlpha)},
    {u"blend_add", int64_t(shadingMakeBlendAdd)},
    {u"emisive_target", int64_t(shadingEmisiveTarget)},
    {u"no_offset_border", int64_t(shadingNoDrawOffsetBorder)},
    {u"no_color_effect", int64_t(0x200 * kShadingHigh)},
    {u"app_extension1", int64_t(shadingAppExtension1)},
    {u"app_extension2", int64_t(shadingAppExtension2)},
    {u"app_extension3", int64_t(shadingAppExtension3)},
    {u"app_extension4", int64_t(shadingAppExtension4)},
    {nullptr, 0},
};

// Independent bits that combine freely: specular_color with rim_light gives 0x4 | 0x20 = 0x24.
constexpr MSystem::KEYWORD_ENTRY kExFlagKeywords[] = {
    {u"variety_shade", shadingExVarietyShade}, {u"back_diffusion", shadingExBackDiffusion},
    {u"specular_color", shadingExSpecularColor}, {u"border_param", shadingExBorderParam},
    {u"back_light", shadingExBackLight},         {u"rim_light", shadingExRimLight},
    {nullptr, 0},
};

// These values are plain numbers, not bits: luminous is 3, which is not sub plus normal. The sub
// texture has no keyword here, as in g_s3dTextureTypes, and the other words must agree with that
// table.
constexpr MSystem::KEYWORD_ENTRY kTextureKeywords[] = {
    {u"diffusion", textureDiffusion}, {u"main", textureMain},       {u"normal", textureNormal},
    {u"luminous", textureLuminous},   {u"environment", textureEnvironment}, {u"alpha", textureAlpha},
    {u"height", textureHeight},       {u"specular", textureSpecular},   {u"global_ao", textureGlobalAO},
    {nullptr, 0},
};

}  // namespace

// The arrays are local to this file and only their addresses are exported, so a reader cannot take
// their length and must stop at the null keyword.
const MSystem::KEYWORD_ENTRY* const g_s3dShadingFlagKeywords = kShadingFlagKeywords;
const MSystem::KEYWORD_ENTRY* const g_s3dExFlagKeywords = kExFlagKeywords;
const MSystem::KEYWORD_ENTRY* const g_s3dTextureKeywords = kTextureKeywords;

}  // namespace MirelGL
