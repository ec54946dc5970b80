// The default programs' uniforms, each named once, in the order of their
// locations: the shader's Uniform enum, its name table (the GLSL names, as
// the default pieces declare them) and the labels of its checked writes are
// generated from this list.
#pragma once

// A check's label for a write of one listed uniform: "function(uniform)",
// the uniform an enumerator of MGLOpenGLDefaultShader (a misspelt one does
// not compile).
#define MGL_UNIFORM_LABEL(function, uniform) \
  (static_cast<void>(::MirelGL::MGLOpenGLDefaultShader::uniform), #function "(" #uniform ")")

// A checked GL call writing one listed uniform, labelled as above
// (MGL_GL_CHECK_FOR of mgl_gl_check.h).
#define MGL_UNIFORM_CHECK(call, uniform) \
  (static_cast<void>(::MirelGL::MGLOpenGLDefaultShader::uniform), MGL_GL_CHECK_FOR(call, uniform))

#define MGL_DEFAULT_SHADER_UNIFORMS(U) \
  /* Transforms. */ \
  U(u_mat4PerspectiveView) U(u_mat4CameraView) U(u_mat3CameraViewForNormal) U(u_mat4ICameraView) \
  U(u_mat3ICameraViewForNormal) U(u_mat4ModelView) U(u_mat3ModelViewForNormal) U(u_fpInverseNormal) \
  U(u_fpBorderOffset) \
  /* Morphing and bones. */ \
  U(u_fpMorphApplication) U(u_nBoneCount) U(u_mat3BoneRotation) U(u_vBoneTranslate) \
  /* Vertex texture. */ \
  U(u_samplerVertex) U(u_vVertexTextureScale) U(u_bVertexMorphing) U(u_bVertexBoneInstance) \
  U(u_yVertexMorphingFirst) U(u_yNormalMorphingFirst) U(u_yVertexMorphingStride) U(u_yVertexMorphingInstance) \
  U(u_xVertexMorphingInstanceStride) U(u_yVertexBoneWeight) U(u_yVertexBoneIndex) U(u_yVertexBoneMatrix) \
  U(u_yVertexBoneMatrixStride) U(u_yVertexExAttrElements) U(u_xVertexExAttrStride) \
  /* Lights. */ \
  U(u_vLightAmbientColor) U(u_vLightAmbientColorMul) U(u_countLight) U(u_typeLighting) U(u_vLightColor) \
  U(u_fpLightBrightness) U(u_fpLightAttenuationPower) U(u_vLightPosition) U(u_vLightDirection) U(u_fpLightAngle) \
  U(u_fpLightGradation) \
  /* Fog. */ \
  U(u_bEnableFog) U(u_rgbFogColor) U(u_zFogNear) U(u_zFogDistance) \
  /* Shadow maps. */ \
  U(u_iEnableShadowmap) U(u_mat4PerspectiveShadowmap) U(u_mat4ModelViewShadowmap) U(u_samplerShadowmap) \
  U(u_iShadowmapDepthLayer) U(u_vShadowmapUnit) U(u_fpShadowmapFixErrorGap) U(u_fpShadowmapVarErrorGap) \
  /* Effect. */ \
  U(u_vEffectMulColor) U(u_vEffectAddColor) U(u_fpEffectAlpha) \
  /* Material. */ \
  U(u_bMaterialShading) U(u_bMaterialToon) U(u_bMaterialDoubleSide) U(u_iMaterialTriming) U(u_bMaterialNoFogEffect) \
  U(u_bMaterialVertexAlpha) U(u_vMaterialMulColor) U(u_vMaterialAddColor) U(u_vMaterialMulShade) \
  U(u_vMaterialAddShade) U(u_vMaterialSpecularColor) U(u_fMaterialAmbient) U(u_fMaterialDiffusion) \
  U(u_fMaterialBackDiffusion) U(u_fMaterialSpecular) U(u_fMaterialSpecularPow) U(u_fMaterialAlpha) \
  U(u_fMaterialDeepness) U(u_fMaterialDeepnessPow) U(u_fMaterialReflection) U(u_fMaterialEmission) \
  U(u_vMaterialBackLightMul) U(u_vMaterialBackLightAdd) U(u_cosShadeCoefficient) U(u_fpToonShadeThreshold) \
  U(u_fpToonShadeBrightness) U(u_fMaterialRimLight) U(u_fMaterialRimDeepness) U(u_vMaterialRimColor) \
  /* Textures. */ \
  U(u_bMaterialTexture) U(u_samplerMaterialTexture) U(u_vMaterialTextureScale) U(u_vMaterialTextureBase) \
  U(u_fpLuminousTexture) U(u_samplerLuminousTexture) U(u_vLuminousTextureScale) U(u_vLuminousTextureBase) \
  U(u_typeEnvironmentMapping) U(u_typeEnvironmentRefraction) U(u_fpRefractionRatio) U(u_fpRefractionParam) \
  U(u_samplerEnvironmentCube) U(u_samplerEnvironmentMapping) U(u_samplerViewportMapping) U(u_samplerViewportDepth) \
  U(u_vViewportUnit) U(u_mat3EnvironmentMapping) U(u_vEnvMapingTextureScale) U(u_vEnvMapingTextureBase) \
  U(u_fpNormalTexture) U(u_samplerNormalTexture) U(u_vNormalTextureScale) U(u_vNormalTextureBase) \
  U(u_fpBumpHeight) U(u_samplerHeightTexture) U(u_vHeightTextureScale) U(u_vHeightTextureBase) \
  U(u_bMaterialAlphaTexture) U(u_fpAlphaCoefficient) U(u_fpAlphaBase) U(u_samplerAlphaMapping) \
  U(u_vAlphaMapingTextureScale) U(u_vAlphaMapingTextureBase) U(u_bMaterialSpecularTexture) \
  U(u_samplerSpecularTexture) U(u_vSpecularTextureScale) U(u_vSpecularTextureBase) U(u_bMaterialGlobalAOTexture) \
  U(u_samplerGlobalAOTexture)
