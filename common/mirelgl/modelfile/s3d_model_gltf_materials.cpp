// The glTF importer's first steps: images into the texture library,
// texture records, and materials.
//
// Every image entry exists from the start of the image step (both fields
// null until its image is imported), so a texture whose image failed gets
// a record of size 1 x 1 without image, and a material skips it.
#include <cmath>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_filter.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_gltf_document.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"
#include "common/mirelgl/render3d/s3d_material.h"

namespace MirelGL {

namespace {

// Decoded pixels by channel count: the source description and the new
// image's format.
struct ImageForm {
  // Compared with the image's own component count to pick a row.
  int32_t components;
  uint32_t sourceFormat;
  uint32_t imageFormat;
  // Bits per pixel on both sides of the copy; divided by 8 it gives the source bytes per pixel, so
  // 24 means 3 bytes.
  uint32_t depth;
};
// There is no row for two components, so a gray image with alpha finds no form and ImportImage
// reports it as unsupported.
constexpr ImageForm kImageForms[] = {
    {1, formatGray, formatGray, 8},
    {3, formatBGR, formatRGB, 24},  // bytes red, green, blue
    {4, formatABGR, formatARGB, 32},  // bytes red, green, blue, alpha
};

// Nearest integer of x * 255, ties to even, clamped to a byte; NaN is 0.
uint32_t ByteFromFactor(double x) {
  // With the default rounding mode, 0.5 gives 127.5 and rounds to 128, the even neighbour.
  const double v = std::nearbyint(x * 255.0);
  // The negated test catches NaN as well as zero and negatives. It must come before the cast,
  // because converting NaN or a negative double to an unsigned integer is undefined.
  if (!(v > 0.0)) return 0;
  return v >= 255.0 ? 255u : static_cast<uint32_t>(v);
}

// round(x * 256) of x clamped to 0..1 (NaN as 0).
int32_t QuantityFromUnit(double x) {
  // Written as a negated comparison so that NaN also ends here. The result runs from 0 to 256
  // inclusive, so 1.0 gives 256, not 255.
  if (!(x > 0.0)) return 0;
  if (x > 1.0) x = 1.0;
  return static_cast<int32_t>(std::nearbyint(x * 256.0));
}

// The number of a parameter: its number, else the first of its numbers.
bool ParameterNumber(const tinygltf::Parameter& p, double& out) {
  // Returning false leaves out untouched, so the caller must test the result before using the
  // number.
  if (p.has_number_value) {
    out = p.number_value;
    return true;
  }
  if (!p.number_array.empty()) {
    out = p.number_array[0];
    return true;
  }
  return false;
}

// Uses find because operator[] would insert an empty parameter and cannot be called on a const
// map. The pointer refers into the map and lasts only as long as that entry.
const tinygltf::Parameter* FindParameter(const tinygltf::ParameterMap& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Packs the factors as 0xAARRGGBB. Three numbers give an opaque colour, four add alpha, and one or
// two give a gray made from the first. For example, {1, 0.5, 0} becomes 0xFFFF8000. A null pointer
// or a count of 0 returns initial unchanged.
uint32_t S3DModelGLTFImporter::ColorFromFactor(const double* numbers, uint32_t count, uint32_t initial) {
  if (!numbers || count == 0) return initial;
  uint32_t r, g, b, a = 255;
  if (count >= 3) {
    r = ByteFromFactor(numbers[0]);
    g = ByteFromFactor(numbers[1]);
    b = ByteFromFactor(numbers[2]);
    if (count >= 4) a = ByteFromFactor(numbers[3]);
  } else {
    r = g = b = ByteFromFactor(numbers[0]);
  }
  return a << 24 | r << 16 | g << 8 | b;
}

// Returns 0 on success and 1 on failure. A failure leaves the entry's image null, which is what
// ImportTexture and MakeMaterial test later, so one bad image does not stop the materials that use
// it.
int32_t S3DModelGLTFImporter::ImportImage(int32_t index, const tinygltf::Image& image) {
  if (index < 0 || !m_pModel) return 1;
  ImageEntry* entry = m_imageEntries.GetAt(static_cast<uint32_t>(index));
  // An entry already at this index is filled in place, so pointers held by texture records stay
  // valid.
  if (!entry) {
    entry = new ImageEntry;
    m_imageEntries.SetAt(static_cast<uint32_t>(index), entry);
  }
  MSystem::SString name = image.name.empty() ? MSystem::SString(u"texture") : WideFromUTF8(image.name.data(), image.name.size());
  S3DTextureLibrary& library = TableModel()->GetTextureLibrary();
  // The library's numbering, skipping numbers known taken, so many equal
  // names take linear time (past the last number the name repeats).
  name = m_pDocument->UniqueName(S3DGLTFDocument::nameTexture, name, 65535, [&library](const char16_t* n) {
    return library.GetTextureAs(n, true) != nullptr;
  });

  const ImageForm* form = nullptr;
  for (const ImageForm& f : kImageForms)
    if (f.components == image.component) form = &f;
  if (!form) {
    ReportError(name, u"：未対応の画像形式のためインポートできません");
    return 1;
  }
  const int32_t width = image.width, height = image.height;
  // Computed in 64 bits, with rows tightly packed: a 100-pixel RGB row takes 300 bytes.
  const uint64_t pitch = uint64_t(uint32_t(width)) * (form->depth / 8);
  // The sign tests come first, so the size product is formed only from positive sizes. At most it
  // is 4 * (2^31 - 1)^2, which still fits 64 bits. The size test keeps the copy below from reading
  // past the end of the decoded data.
  if (width <= 0 || height <= 0 || image.image.size() < pitch * uint64_t(uint32_t(height))) return 1;

  auto* made = new MGLImage;
  if (made->CreateImage(width, height, form->imageFormat, form->depth, 0) != 0) {
    delete made;
    ReportError(name, u"：未対応の画像形式のためインポートできません");
    return 1;
  }
  // Until this call succeeds the image belongs to this function, so the failure path deletes it.
  // Afterwards it is the library's and must not be deleted here.
  if (library.AddNewTextureAs(name.GetString(), made) != 0) {
    delete made;
    return 1;
  }
  {
    // The inner block ends the lock's lifetime before the library is asked about the image again.
    MGLImageBuffer target;
    MGLImageBufferLock lock(made, target, MGLImageObject::lockReadWrite);
    if (lock.IsLocked() && target.pixels) {
      MGLImageInfo info;
      info.format = form->sourceFormat;
      info.depth = form->depth;
      info.width = width;
      info.height = height;
      info.pitchPixel = static_cast<int32_t>(form->depth / 8);
      info.pitchLine = static_cast<int32_t>(pitch);
      MGLImageBuffer source;
      source.InitFromImageInfo(info);
      // The buffer type takes a non-const pointer; the decoded pixels serve only as the source of
      // the conversion.
      source.pixels = const_cast<uint8_t*>(image.image.data());
      // The conversion has to come before the premultiplication, which works on the target's
      // pixels in place.
      mglConvertImageBuffer(&target, &source, 0, 0, nullptr);
      // The engine keeps images with alpha premultiplied.
      if (form->imageFormat & formatFlagAlpha) mglMultiplyImageRGBAlpha(&target);
    }
  }
  // The identity is read back from the library by image pointer, and it is the name materials
  // later pass to SetTexture.
  entry->textureName = library.GetTextureIdentityAt(library.FindTexture(made));
  entry->image = made;
  return 0;
}

// Needs the image step to have run. A missing source returns 1 and makes no record, while a source
// whose image failed still makes one, so the two cases differ for the material that refers to
// them.
int32_t S3DModelGLTFImporter::ImportTexture(int32_t index, const tinygltf::Texture& texture) {
  if (index < 0) return 1;
  const tinygltf::Model& doc = m_pDocument->model;
  ImageEntry* entry = texture.source >= 0 ? m_imageEntries.GetAt(static_cast<uint32_t>(texture.source)) : nullptr;
  if (!entry) {
    ReportError(WideFromUTF8(texture.name.data(), texture.name.size()), u"：テクスチャソースが見つかりません");
    return 1;
  }
  auto* record = new TextureRecord;
  record->imageEntry = entry;
  if (entry->image) {
    const MGLSize size = entry->image->GetImageSize();
    record->width = static_cast<uint32_t>(size.w);
    record->height = static_cast<uint32_t>(size.h);
  } else {
    record->width = record->height = 1;
  }
  if (texture.sampler >= 0 && static_cast<size_t>(texture.sampler) < doc.samplers.size()) {
    const tinygltf::Sampler& s = doc.samplers[static_cast<size_t>(texture.sampler)];
    // Either filter being linear is enough to set the flag; the two are not kept apart.
    if (s.minFilter == TINYGLTF_TEXTURE_FILTER_LINEAR || s.minFilter == TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST ||
        s.minFilter == TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR || s.magFilter == TINYGLTF_TEXTURE_FILTER_LINEAR)
      record->flags |= 0x400;
    // Both directions must be something other than clamp to edge, so a sampler that clamps only
    // one of them does not get this flag. Mirrored repeat counts the same as repeat.
    if (s.wrapS != TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE && s.wrapT != TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE)
      record->flags |= 0x100;
  } else {
    record->flags = 0x100;
  }
  m_textureRecords.SetAt(static_cast<uint32_t>(index), record);
  return 0;
}

int32_t S3DModelGLTFImporter::ImportMaterial(int32_t index, const tinygltf::Material& material) {
  if (index < 0 || !m_pModel) return 0;
  // A material that could not be made stores no record, and the result is still 0. The failure
  // shows up later, when ImportMesh finds no record for a primitive that names it.
  if (MaterialRecord* record = MakeMaterial(material)) m_materialRecords.SetAt(static_cast<uint32_t>(index), record);
  return 0;
}

const S3DModelGLTFImporter::MaterialRecord* S3DModelGLTFImporter::DefaultMaterial() {
  // Made on first use, so a document whose primitives all name a material gains no extra library
  // entry. Later calls return the same record.
  if (!m_pDefaultMaterial && m_pModel) {
    // The material the standard gives a primitive without one: unnamed,
    // base colour 1, metallic 1, roughness 1, no textures.
    tinygltf::Material material;
    material.values["baseColorFactor"].number_array = {1.0, 1.0, 1.0, 1.0};
    material.values["metallicFactor"].number_array = {1.0};
    material.values["roughnessFactor"].number_array = {1.0};
    m_pDefaultMaterial = MakeMaterial(material);
  }
  return m_pDefaultMaterial;
}

// Builds the engine material from whichever parameters the file gives and returns a new record, or
// null when the library refuses the material. Textures must be imported first, because they are
// looked up in m_textureRecords.
S3DModelGLTFImporter::MaterialRecord* S3DModelGLTFImporter::MakeMaterial(const tinygltf::Material& material) {
  MSystem::SString name =
      material.name.empty() ? MSystem::SString(u"material") : WideFromUTF8(material.name.data(), material.name.size());
  S3DMaterialLibrary& library = TableModel()->GetMaterialLibrary();
  name = m_pDocument->UniqueName(S3DGLTFDocument::nameMaterial, name, 65535, [&library](const char16_t* n) {
    return library.GetMaterialAs(n, true) != nullptr;
  });
  auto* made = new S3DMaterial;
  if (library.AddNewMaterialAs(name.GetString(), made) != 0) {
    delete made;
    return nullptr;
  }
  S3DSurfaceAttribute a;
  // Starts from the new material's own attributes, so whatever the file does not mention keeps the
  // engine's default.
  made->GetSurfaceAttribute(a);
  a.flagsShading |= shadingMethodGouraud | shadingSingleSidePlane;
  a.nDiffusion = 256;
  float baseWidth = 1.0f, baseHeight = 1.0f;
  // The next free texture slot. Textures are packed without gaps: base and normal without emissive
  // take slots 0 and 1, and a normal map alone takes slot 0.
  int32_t slot = 0;

  // A texture parameter's record when its "index" names a record with an
  // image.
  const auto usable = [this](const tinygltf::Parameter* p) -> const TextureRecord* {
    if (!p) return nullptr;
    const auto it = p->json_double_value.find("index");
    if (it == p->json_double_value.end()) return nullptr;
    const double i = it->second;
    // The range is tested while the index is still a double, since casting a negative, NaN or too
    // large value would be undefined. The negated comparison is what rejects NaN.
    if (!(i >= 0.0) || i >= static_cast<double>(m_textureRecords.GetLength())) return nullptr;
    const TextureRecord* record = m_textureRecords.GetAt(static_cast<uint32_t>(i));
    return record && record->imageEntry && record->imageEntry->image ? record : nullptr;
  };

  const TextureRecord* base = usable(FindParameter(material.values, "baseColorTexture"));
  if (base) {
    a.flagsShading |= shadingTextureMapping;
    made->SetTexture(base->imageEntry->image, 0, textureDiffusion, 1.0f, 0.0f, base->imageEntry->textureName);
    slot = 1;
    // ImportMesh multiplies texture coordinates by these sizes. Without a base texture they stay 1
    // and the coordinates pass through unchanged.
    baseWidth = static_cast<float>(base->width);
    baseHeight = static_cast<float>(base->height);
  }
  if (const tinygltf::Parameter* p = FindParameter(material.values, "baseColorFactor")) {
    const uint32_t c = ColorFromFactor(p->number_array.data(), static_cast<uint32_t>(p->number_array.size()), 0xFFFFFFFFu);
    const uint32_t alpha = c >> 24, rgb = c & 0x00FFFFFFu;
    if (base) {
      a.colorBase.rgbMul = rgb;
      a.colorBase.rgbAdd = 0;
      // Opacity out of 255 becomes transparency out of 256: alpha 128 gives 128 and alpha 0 gives
      // 256. Full alpha is left out because the formula would give 1 instead of none.
      if (alpha < 255) a.nTransparency = static_cast<int32_t>(256 - alpha);
    } else {
      // Without a texture the alpha goes into the multiplier as a gray: alpha 255 gives 0, so only
      // the added colour is left, and alpha 128 gives 0x7F7F7F.
      const uint32_t k = 255 - alpha;
      a.colorBase.rgbAdd = rgb;
      a.colorBase.rgbMul = (a.colorBase.rgbMul & 0xFF000000u) | k << 16 | k << 8 | k;
    }
  }
  double number = 0.0;
  if (const tinygltf::Parameter* p = FindParameter(material.values, "metallicFactor"); p && ParameterNumber(*p, number)) {
    // Clamped before squaring, since a negative factor would otherwise turn into a positive
    // reflection. For example, metallic 0.5 gives specular 128 and reflection 64.
    const double m = number > 0.0 ? (number > 1.0 ? 1.0 : number) : 0.0;
    a.nSpecular = QuantityFromUnit(m);
    a.nReflection = static_cast<uint32_t>(QuantityFromUnit(m * m));
  }
  if (const tinygltf::Parameter* p = FindParameter(material.values, "roughnessFactor"); p && ParameterNumber(*p, number))
    a.nSpecularSize = QuantityFromUnit(number);
  float intensity = 0.0f;
  if (const tinygltf::Parameter* p = FindParameter(material.additionalValues, "emissiveFactor")) {
    const uint32_t e = ColorFromFactor(p->number_array.data(), static_cast<uint32_t>(p->number_array.size()), 0);
    // The mean of the three channels on a scale of 0 to 1, as 765 is 3 * 255. For example, {1,
    // 0.5, 0} gives (255 + 128 + 0) / 765, about 0.5.
    intensity = static_cast<float>(((e >> 16 & 0xFF) + (e >> 8 & 0xFF) + (e & 0xFF)) / 765.0);
  }
  if (const TextureRecord* t = usable(FindParameter(material.additionalValues, "emissiveTexture"))) {
    a.flagsShading |= shadingLuminousTexture;
    made->SetTexture(t->imageEntry->image, slot, textureLuminous, intensity, 0.0f, t->imageEntry->textureName);
    ++slot;
  }
  if (const TextureRecord* t = usable(FindParameter(material.additionalValues, "normalTexture"))) {
    a.flagsShading |= shadingNormalTexture;
    made->SetTexture(t->imageEntry->image, slot, textureNormal, 1.0f, 0.0f, t->imageEntry->textureName);
  }
  // The attributes were edited in a local copy, so every flag set above takes effect only through
  // this call.
  made->SetSurfaceAttribute(a);
  made->NotifyModified();

  auto* record = new MaterialRecord;
  record->material = made;
  record->baseWidth = baseWidth;
  record->baseHeight = baseHeight;
  return record;
}

}  // namespace MirelGL
