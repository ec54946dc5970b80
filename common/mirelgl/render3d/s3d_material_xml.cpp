// Materials XML: the "attribute" element of a surface attribute and the
// "material" element of a material.
//
//   <material>
//     <face> <attribute .../> <texture id flags apply param1/>... </face>
//     <back> <attribute .../> <texture .../>... </back>     (optional)
//   </material>
//
// An empty slot before a filled one is written as a "texture" element
// without "id", so each texture reads back into its own slot.
//
// Every attribute key has a default (the default-constructed record's
// value): a missing key or one whose text does not parse gives it, so only
// a missing "face", or an "attribute" missing in "face" or "back", fails.
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_texture_library_referencer.h"
#include "system/s_trace.h"
#include "system/s_xml_document.h"

namespace MirelGL {

namespace {

using MSystem::SXMLDocument;

enum class Kind { kFlags, kExFlags, kHex, kDecimal, kUnsigned, kReal };

// One attribute key: its kind and where its value lives in the record.
struct AttributeKey {
  const char16_t* name;
  Kind kind;
  size_t offset;
};

#define S3D_FIELD(name, kind, member) {name, kind, offsetof(S3DSurfaceAttribute, member)}
const AttributeKey kAttributeKeys[] = {
    S3D_FIELD(u"flags", Kind::kFlags, flagsShading),
    S3D_FIELD(u"ex_flags", Kind::kExFlags, nExFlags),
    S3D_FIELD(u"color_mul", Kind::kHex, colorBase.rgbMul),
    S3D_FIELD(u"color_add", Kind::kHex, colorBase.rgbAdd),
    S3D_FIELD(u"shade_mul", Kind::kHex, colorShade.rgbMul),
    S3D_FIELD(u"shade_add", Kind::kHex, colorShade.rgbAdd),
    S3D_FIELD(u"ambient", Kind::kDecimal, nAmbient),
    S3D_FIELD(u"diffusion", Kind::kDecimal, nDiffusion),
    S3D_FIELD(u"specular", Kind::kDecimal, nSpecular),
    S3D_FIELD(u"specular_size", Kind::kDecimal, nSpecularSize),
    S3D_FIELD(u"transparency", Kind::kDecimal, nTransparency),
    S3D_FIELD(u"deepness", Kind::kDecimal, nDeepness),
    S3D_FIELD(u"deepness_pow", Kind::kDecimal, nDeepnessPower),
    S3D_FIELD(u"reflection", Kind::kUnsigned, nReflection),
    S3D_FIELD(u"refraction", Kind::kReal, fpRefraction),
    S3D_FIELD(u"emission", Kind::kUnsigned, nEmission),
    S3D_FIELD(u"shade_threshold", Kind::kReal, cosShadeThreshold),
    S3D_FIELD(u"toon_shade_threshold", Kind::kReal, fpToonShadeThreshold),
    S3D_FIELD(u"toon_shade_brightness", Kind::kReal, fpToonShadeBrightness),
    S3D_FIELD(u"back_diffusion", Kind::kDecimal, nBackDiffusion),
    S3D_FIELD(u"specular_color", Kind::kHex, rgbSpecularColor),
    S3D_FIELD(u"border_color", Kind::kHex, rgbBorderColor),
    S3D_FIELD(u"border_thickness_a", Kind::kReal, fpBorderThicknessA),
    S3D_FIELD(u"border_thickness_b", Kind::kReal, fpBorderThicknessB),
    S3D_FIELD(u"back_light", Kind::kReal, fpBackLight),
    S3D_FIELD(u"back_light_mul", Kind::kHex, colorBackLight.rgbMul),
    S3D_FIELD(u"back_light_add", Kind::kHex, colorBackLight.rgbAdd),
    S3D_FIELD(u"rim_light", Kind::kReal, fpRimLight),
    S3D_FIELD(u"rim_light_deepness", Kind::kReal, fpRimLightDeepness),
    S3D_FIELD(u"rim_color", Kind::kHex, rgbRimLightColor),
};
#undef S3D_FIELD

template <typename T>
T& FieldOf(S3DSurfaceAttribute& record, const AttributeKey& key) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(&record) + key.offset);
}
template <typename T>
T FieldOf(const S3DSurfaceAttribute& record, const AttributeKey& key) {
  return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(&record) + key.offset);
}

constexpr char16_t kFace[] = u"face";
constexpr char16_t kBack[] = u"back";
constexpr char16_t kAttribute[] = u"attribute";
constexpr char16_t kTexture[] = u"texture";

SXMLDocument* FirstChild(SXMLDocument* parent, const char16_t* name) {
  return parent ? parent->GetChildTag(SXMLDocument::tagElement, name) : nullptr;
}

}  // namespace

int32_t S3DSurfaceAttribute::ReadXML(MSystem::SXMLDocument* element) {
  const S3DSurfaceAttribute defaults;
  *this = defaults;
  if (!element) return 0;
  for (const AttributeKey& key : kAttributeKeys) {
    switch (key.kind) {
      case Kind::kFlags:
        FieldOf<uint64_t>(*this, key) = static_cast<uint64_t>(
            element->GetAttrFlags(key.name, g_s3dShadingFlagKeywords, FieldOf<uint64_t>(defaults, key)));
        break;
      case Kind::kExFlags:
        FieldOf<uint32_t>(*this, key) = static_cast<uint32_t>(
            element->GetAttrFlags(key.name, g_s3dExFlagKeywords, FieldOf<uint32_t>(defaults, key)));
        break;
      case Kind::kHex:
        FieldOf<uint32_t>(*this, key) =
            static_cast<uint32_t>(element->GetAttrHexInteger(key.name, FieldOf<uint32_t>(defaults, key)));
        break;
      case Kind::kDecimal:
      case Kind::kUnsigned:
        // 64-bit values keep their low 32 bits.
        FieldOf<uint32_t>(*this, key) =
            static_cast<uint32_t>(element->GetAttrInteger(key.name, FieldOf<int32_t>(defaults, key)));
        break;
      case Kind::kReal:
        FieldOf<float>(*this, key) =
            static_cast<float>(element->GetAttrReal(key.name, FieldOf<float>(defaults, key)));
        break;
    }
  }
  return 0;
}

int32_t S3DSurfaceAttribute::WriteXML(MSystem::SXMLDocument* element) const {
  if (!element) return 0;
  for (const AttributeKey& key : kAttributeKeys) {
    switch (key.kind) {
      case Kind::kFlags:
        element->SetAttrFlags(key.name, g_s3dShadingFlagKeywords, static_cast<int64_t>(FieldOf<uint64_t>(*this, key)));
        break;
      case Kind::kExFlags:
        element->SetAttrFlags(key.name, g_s3dExFlagKeywords, FieldOf<uint32_t>(*this, key));
        break;
      case Kind::kHex:
        element->SetAttrHexInteger(key.name, FieldOf<uint32_t>(*this, key));
        break;
      case Kind::kDecimal:
        element->SetAttrInteger(key.name, FieldOf<int32_t>(*this, key));
        break;
      case Kind::kUnsigned:
        element->SetAttrInteger(key.name, FieldOf<uint32_t>(*this, key));
        break;
      case Kind::kReal:
        element->SetAttrReal(key.name, FieldOf<float>(*this, key));
        break;
    }
  }
  return 0;
}

int32_t S3DMaterial::ReadXML(MSystem::SXMLDocument* element, S3DTextureLibraryReferencer* library) {
  SXMLDocument* face = FirstChild(element, kFace);
  if (!face) {
    MSystem::Trace("not found <face> tag at <materials><material>.\n");
    return 1;
  }
  if (!FirstChild(face, kAttribute)) {
    MSystem::Trace("not found <attribute> tag at <materials><material><face>.\n");
    return 1;
  }
  ReadFaceXML(face, false, library);
  SXMLDocument* back = FirstChild(element, kBack);
  if (!back) return 0;
  if (!FirstChild(back, kAttribute)) {
    MSystem::Trace("not found <attribute> tag at <materials><material><back>.\n");
    return 1;
  }
  return ReadFaceXML(back, true, library);
}

// Reads the attribute (present: the caller checked) and the texture
// elements of one face. Every "texture" counts and is looked up; the first
// textureMaxCount are stored.
int32_t S3DMaterial::ReadFaceXML(MSystem::SXMLDocument* face, bool back, S3DTextureLibraryReferencer* library) {
  S3DSurfaceAttribute attr;
  attr.ReadXML(FirstChild(face, kAttribute));
  if (back) {
    m_attrBack = attr;
    NotifyModified();
    m_bBackEnabled = true;
  } else {
    m_attrFront = attr;
  }
  NotifyModified();
  int32_t counter = 0;
  for (uint32_t i = 0; i < face->GetChildCount(); ++i) {
    SXMLDocument* child = face->GetChildAt(i);
    if (!child || child->GetTagType() != SXMLDocument::tagElement || child->GetTagName() != kTexture) continue;
    const MSystem::SString identity = child->GetAttrString(u"id", u"");
    const int64_t type = child->GetAttrKeyword(u"flags", g_s3dTextureKeywords, 0);
    const float application = static_cast<float>(child->GetAttrReal(u"apply", 1.0));
    const float parameter = static_cast<float>(child->GetAttrReal(u"param1", 0.0));
    // An element without "id" stands for an empty slot (written to keep the
    // later slots in place): nothing is looked up for it.
    MGLImageObject* image =
        library && child->GetAttribute(u"id") ? library->GetTextureAs(identity.GetString(), false) : nullptr;
    if (counter < textureMaxCount) {
      TextureSlot& slot = back ? m_slotsBack[counter] : m_slotsFront[counter];
      slot.pImage = image;
      slot.strIdentity = identity;
      slot.nTypeFlags = static_cast<uint32_t>(type);
      slot.fpApplication = application;
      slot.fpParameter = parameter;
      NotifyModified();
    }
    ++counter;
  }
  return 0;
}

int32_t S3DMaterial::WriteXML(MSystem::SXMLDocument* element, S3DTextureLibraryReferencer* library) {
  if (!element) return 0;
  SXMLDocument* face = element->GetOrAddElement(kFace);
  if (!face) return 0;
  const S3DSurfaceAttribute front = m_attrFront;
  front.WriteXML(face->GetOrAddElement(kAttribute));
  WriteSlotsXML(face, m_slotsFront, library);
  if (m_bBackEnabled) {
    SXMLDocument* back = element->GetOrAddElement(kBack);
    if (!back) return 0;
    const S3DSurfaceAttribute copy = m_attrBack;
    copy.WriteXML(back->GetOrAddElement(kAttribute));
    WriteSlotsXML(back, m_slotsBack, library);
  }
  return 0;
}

void S3DMaterial::WriteSlotsXML(MSystem::SXMLDocument* face, const Slots& slots,
                                S3DTextureLibraryReferencer* library) {
  // The reader fills slots in element order, so an empty slot before a
  // filled one is written as an element without "id": every texture comes
  // back in its own slot (the slot index decides the main and sub textures).
  int32_t last = -1;
  for (int32_t i = 0; i < textureMaxCount; ++i)
    if (slots[i].pImage || !slots[i].strIdentity.IsEmpty()) last = i;
  for (int32_t i = 0; i <= last; ++i) {
    const TextureSlot& slot = slots[i];
    MSystem::SString identity = slot.strIdentity;
    if (slot.pImage && library) {
      const int32_t index = library->FindTexture(slot.pImage.Get());
      if (index >= 0) {
        const char16_t* name = library->GetTextureIdentityAt(index);
        identity = name ? name : u"";
      }
    }
    const bool empty = !slot.pImage && slot.strIdentity.IsEmpty();
    SXMLDocument* texture = face->CreateElement();
    if (!texture) continue;
    texture->SetTag(kTexture);
    if (!empty) texture->SetAttrString(u"id", identity.GetString());
    if (const char16_t* keyword = TextureTypeToKeyword(slot.nTypeFlags)) texture->SetAttrString(u"flags", keyword);
    texture->SetAttrReal(u"apply", slot.fpApplication);
    texture->SetAttrReal(u"param1", slot.fpParameter);
    face->AddChild(texture);
  }
}

}  // namespace MirelGL
