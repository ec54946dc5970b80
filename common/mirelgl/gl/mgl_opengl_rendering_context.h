// MGLOpenGLRenderingContext: draws 3D primitives through the fixed-function
// OpenGL pipeline (client-memory vertex arrays, GL lights, linear fog, GL
// materials) for renderers without a shading program.
//
// Client arrays: positions and normals as four floats per vertex (the
// fourth unread, stride 16), texture coordinates as float pairs in pixels
// of the image, one colour pair per vertex, 32-bit indices.
//
// The material and the image are one-entry caches: a batch with the
// current material and pass (its values, image and effect alpha
// unchanged), or an image that is already current, makes no GL call.
// ResetState forgets both. Only the GL context's thread calls here; there
// is no lock. The context's blend mode index, state cache and texture unit
// entry 0 are written directly.
#pragma once
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "system/s_array.h"

namespace MirelGL {

class MGLOpenGLContext;
class MGLImageObject;
class S3DMaterial;
struct S3DColor;
struct S3DLightEntry;
struct S4DFloatVector;

class MGLOpenGLRenderingContext {
 public:
  MGLOpenGLRenderingContext() = default;
  virtual ~MGLOpenGLRenderingContext();
  MGLOpenGLRenderingContext(const MGLOpenGLRenderingContext&) = delete;
  MGLOpenGLRenderingContext& operator=(const MGLOpenGLRenderingContext&) = delete;

  void EnableLighting(bool on) { m_bLighting = on; }
  void EnableSmoothing(bool on) { m_bSmoothing = on; }
  // Multiplier active unless white, addend active unless black; alpha
  // (256 - t) / 256 for t (unsigned) up to 256, else 0.
  void SetEffectColor(const S3DColor* pair, int32_t transparency);
  // At most eight GL lights; ambient entries summed (saturating) into one
  // more light after them.
  void SetLights(const S3DLightEntry* entries, uint32_t count);
  void SetFog(uint32_t color, double start, double end);
  void EnableFog(bool on);
  // Front pass, additive pass when some addend shows, back pass with the
  // front colours. 0, 3 (nothing drawn) without positions or with an index
  // past the vertices, 1 off a GL context's device thread.
  virtual int32_t DrawPrimitiveArrays(S3DMaterial* material, uint32_t unused, int32_t kind, uint32_t indexCount,
                                      uint32_t vertexCount, const S4DFloatVector* positions,
                                      const S4DFloatVector* normals, const float* texCoords, const S3DColor* colors,
                                      const uint32_t* indices);
  // 0 applied or already current, 3 when the back pass does not apply.
  int32_t SetMaterial(MGLOpenGLContext* context, S3DMaterial* material, int32_t pass);
  // The current texture record, or null.
  MGLOpenGLTextureBuffer::GLResource* SetTexture(MGLImageObject* image);
  void SetTextureFilter(bool linear);
  void SetTextureWrap(bool repeat);
  void ResetState();

  // Steps of the draw.
  void SetVertexArrays(const S4DFloatVector* positions, const S4DFloatVector* normals, const float* texCoords,
                       uint32_t count);
  // Whether an additive pass is needed.
  bool SetColorArrays(const S3DColor* colors, uint32_t count);
  void BeginAdditivePass(MGLOpenGLContext* context);
  void EndAdditivePass(MGLOpenGLContext* context);
  void DisableClientArrays();

  // ---- Readings ----
  const MGLAffine& GetTextureMatrix() const { return m_textureMatrix; }
  bool IsStraightAlpha() const { return m_bStraightAlpha; }
  bool IsOpaqueTexture() const { return m_bOpaqueTexture; }
  bool IsLightingEnabled() const { return m_bLighting; }
  bool IsSmoothingAllowed() const { return m_bSmoothing; }
  bool IsMultiplierActive() const { return m_bMultiplier; }
  bool IsAddendActive() const { return m_bAddend; }
  const float* GetMultiplier() const { return m_multiplier; }
  const float* GetAddend() const { return m_addend; }
  float GetAlphaBase() const { return m_alphaBase; }
  float GetAlpha() const { return m_alpha; }
  S3DMaterial* GetCurrentMaterial() const { return m_pMaterial; }
  int32_t GetCurrentPass() const { return m_pass; }
  MGLImageObject* GetCurrentImage() const { return m_pImage; }
  MGLOpenGLTextureBuffer::GLResource* GetCurrentTextureRecord() const { return m_pRecord; }
  const float* GetMainColors() const { return m_mainColors.GetData(); }
  const float* GetAdditiveColors() const { return m_additiveColors.GetData(); }
  const float* GetTextureCoordinates() const { return m_texCoords.GetData(); }

  // The colour conversions of a pair into RGBA with the current alpha.
  void ConvertTextured(const S3DColor& pair, float* rgba) const;
  void ConvertUntextured(const S3DColor& pair, float* rgba) const;

 private:
  // Grows a scratch array to at least n floats (capacity in steps of 256);
  // null when the memory cannot be had.
  static float* Grow(MSystem::SArray<float>& array, uint64_t n);
  void Draw(uint32_t mode, uint32_t indexCount, uint32_t vertexCount, const uint32_t* indices);
  void SetTextureMatrixFor(const MGLOpenGLTextureBuffer::GLResource* record, const MGLImageRect& rect);

  S3DMaterial* m_pMaterial = nullptr;
  uint8_t m_pass = 0;
  bool m_bStraightAlpha = false;
  bool m_bOpaqueTexture = false;
  const S3DSurfaceAttribute* m_pAttribute = nullptr;
  S3DSurfaceAttribute m_appliedAttribute;  // the values last applied
  MGLImageObject* m_pAppliedImage = nullptr;
  float m_appliedAlphaBase = 1.0f;  // the effect alpha the GL material was made with
  MGLImageObject* m_pImage = nullptr;
  MGLOpenGLTextureBuffer::GLResource* m_pRecord = nullptr;
  MGLAffine m_textureMatrix;
  bool m_bLighting = false;
  bool m_bSmoothing = true;
  bool m_bMultiplier = false;
  bool m_bAddend = false;
  float m_multiplier[3] = {1.0f, 1.0f, 1.0f};
  float m_addend[3] = {0.0f, 0.0f, 0.0f};
  float m_alphaBase = 1.0f;
  float m_alpha = 1.0f;
  MSystem::SArray<float> m_texCoords;
  MSystem::SArray<float> m_additiveColors;
  MSystem::SArray<float> m_mainColors;
};

}  // namespace MirelGL
