// S3DMaterial: how a mesh surface is shaded. A front and a back surface
// attribute, each with five texture slots, and the material buffers that
// renderers derive from it.
//
// Rules that always hold:
//   - slot images are not owned: a slot follows its image through a
//     synchronised reference, so an image deleted while in a slot leaves the
//     slot empty (whoever wants it drawn keeps it alive);
//   - texture indexes run 0 to textureMaxCount - 1; outside that a setter
//     does nothing (and notifies nobody) and a getter gives null, 0 or 0.0;
//   - every setter but SetSubTextureZ ends with NotifyModified, which marks
//     every attached material buffer modified;
//   - the material owns its buffers; the buffer list, and the copies of
//     surface attributes and slots in and out, are guarded by the material's
//     own recursive lock (a render thread may read while a script writes).
//
// g_defaultMaterials: six materials built before main, in index order, and
// destroyed at exit. Element 0 is the 3D code's default material (for
// vertex buffers and draw calls that bring none, listed by the mesh editor
// as "@default_material"); elements 1 to 5 are built and destroyed only.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_surface_attribute.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLImageObject;
class S3DMaterial;
class S3DTextureLibraryReferencer;

// Data a renderer derives from a material, re-derived by Refresh after the
// material changed (the modified flag is set at construction and by every
// change of the material).
class S3DMaterialBuffer : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DMaterialBuffer, ZSLObject)
 public:
  // The converted surface attribute of the polygon renderer.
  static constexpr int32_t kindConvertedAttribute = 1;

  explicit S3DMaterialBuffer(int32_t kind) : m_nKind(kind) {}
  ~S3DMaterialBuffer() override;

  // Re-derives the data from the material when modified, then clears the
  // modified flag.
  virtual void Refresh(S3DMaterial* material) = 0;

  int32_t GetKind() const { return m_nKind; }
  bool IsModified() const { return m_bModified; }
  void SetModified(bool modified) { m_bModified = modified; }

 protected:
  uint32_t m_nReserved[2] = {0, 0};  // for the derived class

 private:
  friend class S3DMaterial;
  S3DMaterialBuffer* m_pNext = nullptr;
  int32_t m_nKind;
  bool m_bModified = true;
};

// The result of sampling all front textures at one point.
struct S3DMaterialSample {
  uint32_t flags = 0;  // 1 << type for each type sampled
  uint32_t rgbMain = 0;
  uint32_t rgbLuminous = 0;
  float fpLuminousApply = 0.0f;
  uint32_t rgbNormal = 0xFF8080FF;  // a flat normal
  uint32_t rgbHeight = 0;
  uint32_t nReserved = 0;
  uint32_t rgbSpecular = 0xFFFFFFFF;

  void Reset() { *this = S3DMaterialSample(); }
};

class S3DMaterial : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DMaterial, MSystem::SObject)
 public:
  struct TextureSlot {
    MSystem::SSmartReference<MGLImageObject> pImage;  // emptied when the image goes
    MSystem::SString strIdentity;      // the texture's name in its library
    uint32_t nTypeFlags = 0;           // type in the low byte
    float fpApplication = 1.0f;
    float fpParameter = 0.0f;
  };

  S3DMaterial() = default;
  // Attributes, depth, back flag and slots copied; a fresh lock, no buffers.
  S3DMaterial(const S3DMaterial& other);
  explicit S3DMaterial(const S3DSurfaceAttribute& front) : m_attrFront(front) {}
  // Copies what the copy constructor copies; no lock, no notification.
  S3DMaterial& operator=(const S3DMaterial& other);
  // Deletes the buffers (under the lock); the images stay.
  ~S3DMaterial() override;

  void GetSurfaceAttribute(S3DSurfaceAttribute& out) const;
  void GetBackSurfaceAttribute(S3DSurfaceAttribute& out) const;
  const S3DSurfaceAttribute& SurfaceAttribute() const { return m_attrFront; }
  const S3DSurfaceAttribute& BackSurfaceAttribute() const { return m_attrBack; }
  void SetSurfaceAttribute(const S3DSurfaceAttribute& attr);
  void SetBackSurfaceAttribute(const S3DSurfaceAttribute& attr);
  bool IsEnabledBackSurfaceAttribute() const { return m_bBackEnabled; }
  void EnableBackSurfaceAttribute(bool flag);

  MGLImageObject* GetTexture(int32_t i) const;
  MGLImageObject* GetBackTexture(int32_t i) const;
  void SetTexture(MGLImageObject* image, int32_t i, uint32_t type, float application, float parameter,
                  const char16_t* identity);
  void SetBackTexture(MGLImageObject* image, int32_t i, uint32_t type, float application, float parameter,
                      const char16_t* identity);
  // The slot's identity text; empty out of range.
  const MSystem::SString& GetTextureIdentity(int32_t i) const;
  const MSystem::SString& GetBackTextureIdentity(int32_t i) const;
  uint32_t GetTextureFlags(int32_t i) const { return Front(i) ? Front(i)->nTypeFlags : 0; }
  uint32_t GetBackTextureFlags(int32_t i) const { return Back(i) ? Back(i)->nTypeFlags : 0; }
  int32_t GetTextureType(int32_t i) const { return static_cast<int32_t>(GetTextureFlags(i) & textureTypeMask); }
  int32_t GetBackTextureType(int32_t i) const {
    return static_cast<int32_t>(GetBackTextureFlags(i) & textureTypeMask);
  }
  float GetTextureApplication(int32_t i) const { return Front(i) ? Front(i)->fpApplication : 0.0f; }
  float GetBackTextureApplication(int32_t i) const { return Back(i) ? Back(i)->fpApplication : 0.0f; }
  float GetTextureParameter(int32_t i) const { return Front(i) ? Front(i)->fpParameter : 0.0f; }
  float GetBackTextureParameter(int32_t i) const { return Back(i) ? Back(i)->fpParameter : 0.0f; }
  void SetTextureApplication(int32_t i, float value);
  void SetBackTextureApplication(int32_t i, float value);
  void SetTextureParameter(int32_t i, float value);
  void SetBackTextureParameter(int32_t i, float value);
  // First slot with an image whose type byte is type; -1 if none.
  int32_t FindTextureTypeOf(int32_t type) const { return FindTypeIn(m_slotsFront, type); }
  int32_t FindBackTextureTypeOf(int32_t type) const { return FindTypeIn(m_slotsBack, type); }
  // First slot without an image; -1 if none.
  int32_t FindEmptyTextureSlot() const { return IndexOfImageIn(m_slotsFront, nullptr); }
  int32_t FindEmptyBackTextureSlot() const { return IndexOfImageIn(m_slotsBack, nullptr); }
  // First slot holding exactly this image; -1 if none.
  int32_t IndexOfTexture(const MGLImageObject* image) const { return IndexOfImageIn(m_slotsFront, image); }
  int32_t IndexOfBackTexture(const MGLImageObject* image) const { return IndexOfImageIn(m_slotsBack, image); }
  double GetSubTextureZ() const { return m_fpSubTextureZ; }
  // Sends no notification.
  void SetSubTextureZ(double z) { m_fpSubTextureZ = static_cast<float>(z); }

  // Every slot with an identity takes the library's image of it (null when
  // the library has none).
  void ResolveTextures(S3DTextureLibraryReferencer* library);
  // Every slot image, front and back, has an index in the library.
  bool AreTexturesInLibrary(S3DTextureLibraryReferencer* library) const;

  void NotifyModified();
  // The material owns the buffer from now on; one already attached stays
  // where it is.
  void AttachMaterialBuffer(S3DMaterialBuffer* buffer);
  // The first buffer of the converted-attribute kind, refreshed; null when
  // none. The renderer is not examined.
  S3DMaterialBuffer* GetMaterialBuffer(void* renderer);
  void DeleteAllMaterialBuffers();

  // The first row of the texture keywords with this value ("diffusion" for
  // 0); null when none. A keyword that is not in the table gives 0.
  static const char16_t* TextureTypeToKeyword(int64_t type);
  static int32_t KeywordToTextureType(const char16_t* keyword);
  // The shading flag that asks for a texture type; 0 for 1 and above 8.
  static uint64_t TextureTypeToShadingFlag(int32_t type);
  // The first of normal, luminous, environment, alpha, height, specular and
  // global AO whose flag is set; else 0.
  static int32_t ShadingFlagToTextureType(uint64_t flags);

  // Reads one texel of a 32-bit image at (u, v) in texels, bilinear with
  // shadingTextureSmoothing, wrapped with shadingTextureTiling (and kept
  // inside the image) or clamped to it. False for no image, an empty
  // image, another depth or a failed lock; colour is then untouched.
  static bool SampleTexture(MGLImageObject* image, uint32_t& colour, const S3DSurfaceAttribute& attr, double u,
                            double v);
  // The first main texture's colour, or without one the shade addend with
  // alpha 255 - mean of the shade multiplier's RGB (true).
  bool GetColorAt(double u, double v, uint32_t& colour) const;
  // 0, then the first luminous texture's colour; true without one.
  bool GetLuminousAt(double u, double v, uint32_t& colour) const;
  void SampleAllTextures(double u, double v, S3DMaterialSample& sample) const;

  // Materials XML: a "material" element (a "face", an optional "back").
  // ReadXML gives 1 for a missing required element, else 0.
  int32_t ReadXML(MSystem::SXMLDocument* element, S3DTextureLibraryReferencer* library);
  int32_t WriteXML(MSystem::SXMLDocument* element, S3DTextureLibraryReferencer* library);

 private:
  using Slots = TextureSlot[textureMaxCount];
  static bool InRange(int32_t i) { return i >= 0 && i < textureMaxCount; }
  TextureSlot* Front(int32_t i) { return InRange(i) ? &m_slotsFront[i] : nullptr; }
  const TextureSlot* Front(int32_t i) const { return InRange(i) ? &m_slotsFront[i] : nullptr; }
  TextureSlot* Back(int32_t i) { return InRange(i) ? &m_slotsBack[i] : nullptr; }
  const TextureSlot* Back(int32_t i) const { return InRange(i) ? &m_slotsBack[i] : nullptr; }
  static int32_t FindTypeIn(const Slots& slots, int32_t type);
  static int32_t IndexOfImageIn(const Slots& slots, const MGLImageObject* image);
  void CopyFrom(const S3DMaterial& other);
  int32_t ReadFaceXML(MSystem::SXMLDocument* face, bool back, S3DTextureLibraryReferencer* library);
  void WriteSlotsXML(MSystem::SXMLDocument* face, const Slots& slots, S3DTextureLibraryReferencer* library);

  S3DSurfaceAttribute m_attrFront;
  Slots m_slotsFront;
  float m_fpSubTextureZ = 1024.0f;
  bool m_bBackEnabled = false;
  S3DSurfaceAttribute m_attrBack;
  Slots m_slotsBack;
  mutable MSystem::SCriticalSection m_csMaterial;  // guards the buffer list, attribute and slot copies
  S3DMaterialBuffer* m_pFirstBuffer = nullptr;
};

constexpr int32_t kDefaultMaterials = 6;
extern S3DMaterial g_defaultMaterials[kDefaultMaterials];

}  // namespace MirelGL
