// The Shade XML importer.
#include "common/mirelgl/modelfile/s3d_shade_xml_loader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "system/s_file.h"
#include "system/s_parser_error.h"
#include "system/s_string_parser.h"
#include "system/s_xml_document.h"

namespace MirelGL {

// Builds textures, materials, primitives and mesh groups from an XML scene. ReadModelPath and
// ReadModelFile lead to ReadDocument, which walks the element tree three times: for pictures, for
// master surfaces, and for parts with their polygon meshes. The order is fixed, because surfaces
// find pictures through the ids recorded by the first walk, and meshes find materials through the
// list made by the second. Transform and material are handed down from part to part. These tables
// are members of the loader and the reading code does not empty them, while a Context lasts for
// one ReadDocument call.
ZSL_IMPLEMENT_NAMED_CLASS(S3DShadeXMLLoader, "MirelGL::S3DShadeXMLLoader")

namespace {

using MSystem::SString;
using MSystem::SXMLDocument;
using Matrix = float[4][4];

// Read, share reading; a file of the OS only when it is a regular file,
// opened without waiting (a FIFO or device under the name fails the load).
constexpr uint32_t kOpenForReading = MSystem::openRead | MSystem::openShareRead | MSystem::openRegularOnly;

// Null gives false, so the result of GetChildAt can be passed in directly. Upper and lower case
// are told apart.
bool IsElement(const SXMLDocument* node, const char16_t* tag) {
  return node && node->GetTagType() == SXMLDocument::tagElement &&
         SString::CompareText(node->GetTagName().GetString(), tag) == 0;
}

// Passing null through lets lookups be chained with a single test at the end.
SXMLDocument* Child(SXMLDocument* element, const char16_t* tag) {
  return element ? element->GetChildTag(SXMLDocument::tagElement, tag) : nullptr;
}

// "a\b\c": the child a, its child b, its attribute c; null when missing.
SString* Attribute(SXMLDocument* element, const char16_t* key) {
  const char16_t* part = key;
  for (const char16_t* p = key; *p; ++p) {
    if (*p != u'\\') continue;
    const SString tag(part, static_cast<int32_t>(p - part));
    element = Child(element, tag.GetString());
    if (!element) return nullptr;
    part = p + 1;
  }
  return element ? element->GetAttribute(part) : nullptr;
}

SString AttrString(SXMLDocument* element, const char16_t* key, const char16_t* def) {
  const SString* value = Attribute(element, key);
  return value ? *value : SString(def);
}

// def stands in for a missing attribute only. One that is present goes through AsInteger whatever
// its text is.
int64_t AttrInteger(SXMLDocument* element, const char16_t* key, int64_t def) {
  const SString* value = Attribute(element, key);
  return value ? value->AsInteger(10, true, nullptr) : def;
}

double AttrReal(SXMLDocument* element, const char16_t* key, double def) {
  const SString* value = Attribute(element, key);
  return value ? value->AsNumber(nullptr) : def;
}

// Numbers of an element's text, one token at a time.
class Numbers {
 public:
  // Only a reference is kept, so the text has to outlive the reader. Callers therefore store
  // GetContentsText() in a named string first.
  explicit Numbers(const SString& text) : m_text(text) {}
  bool NextInteger(int64_t& v) {
    if (!Next()) return false;
    // from_chars does not accept a leading plus, so it is stepped over. The whole token has to be
    // used up: "12a" and "1.5" both fail as integers.
    const char* begin = m_token + (m_token[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(begin, m_token + m_length, v);
    return r.ec == std::errc() && r.ptr == m_token + m_length;
  }
  bool NextReal(double& v) {
    if (!Next()) return false;
    const char* begin = m_token + (m_token[0] == '+' ? 1 : 0);
    // from_chars ignores the locale, so the decimal sign is a point on every system.
    const auto r = std::from_chars(begin, m_token + m_length, v);
    return r.ec == std::errc() && r.ptr == m_token + m_length;
  }

 private:
  static bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
  bool Next() {
    const char16_t* p = m_text.GetString();
    const uint32_t n = m_text.GetTextLength();
    while (m_at < n && IsSpace(p[m_at])) ++m_at;
    if (m_at >= n) return false;
    m_length = 0;
    while (m_at < n && !IsSpace(p[m_at])) {
      // 63 characters and the closing zero fill m_token. A longer token or a character outside
      // ASCII fails and leaves the position inside that token, so reading must stop at the first
      // failure, as the callers do.
      if (m_length == 63 || p[m_at] >= 128) return false;
      m_token[m_length++] = static_cast<char>(p[m_at++]);
    }
    m_token[m_length] = 0;
    return true;
  }
  const SString& m_text;
  uint32_t m_at = 0;
  char m_token[64];
  uint32_t m_length = 0;
};

// The path of a hexadecimal text: tokens decoded pair by pair (a non-hex
// digit counts 0), a UTF-8 byte-order mark dropped, the rest UTF-8.
SString DecodeHexPath(const SString& text) {
  std::vector<char> bytes;
  const char16_t* p = text.GetString();
  const uint32_t n = text.GetTextLength();
  const auto digit = [](char16_t c) -> int {
    const int32_t v = SString::HexDigitValue(c);
    return v < 0 || v > 15 ? 0 : v;
  };
  uint32_t i = 0;
  while (i < n) {
    while (i < n && (p[i] == u' ' || p[i] == u'\t' || p[i] == u'\n' || p[i] == u'\r')) ++i;
    uint32_t end = i;
    while (end < n && !(p[end] == u' ' || p[end] == u'\t' || p[end] == u'\n' || p[end] == u'\r')) ++end;
    // An odd last digit becomes the high half of its byte: "41 4" gives 0x41 and 0x40.
    for (uint32_t k = i; k < end; k += 2)
      bytes.push_back(static_cast<char>(digit(p[k]) * 16 + (k + 1 < end ? digit(p[k + 1]) : 0)));
    i = end;
  }
  size_t start = 0;
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
    start = 3;
  SString path;
  path.SetUTF8(bytes.data() + start, static_cast<int32_t>(bytes.size() - start));
  return path;
}

// The file name of a path without its extension.
SString FileTitle(const SString& path) {
  const char16_t* p = path.GetString();
  const uint32_t n = path.GetTextLength();
  uint32_t begin = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] == u'\\' || p[i] == u'/') begin = i + 1;
  uint32_t end = n;
  // Only the last point after the last separator is cut off: "a\b.c.png" gives "b.c", and a name
  // without a point stays whole.
  for (uint32_t i = n; i > begin; --i)
    if (p[i - 1] == u'.') {
      end = i - 1;
      break;
    }
  return SString(p + begin, static_cast<int32_t>(end - begin));
}

void Multiply(const Matrix& a, const Matrix& b, Matrix& out) {
  // The product is built in a local matrix, so out may be the same matrix as a or b.
  Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a[i][k] * b[k][j];
      r[i][j] = s;
    }
  std::memcpy(out, r, sizeof r);
}

// M (x, y, z, 1) divided by its w.
S4DFloatVector Transform(const Matrix& m, float x, float y, float z) {
  float out[4];
  // Points are column vectors, so the translation sits in the last column, m[0][3] to m[2][3].
  for (int r = 0; r < 4; ++r) out[r] = m[r][0] * x + m[r][1] * y + m[r][2] * z + m[r][3];
  const float w = out[3];
  return S4DFloatVector{out[0] / w, out[1] / w, out[2] / w, 0.0f};
}

int32_t Scaled(SXMLDocument* element, const char16_t* key, int32_t current) {
  // The file holds fractions and the attribute holds 256ths: 0.5 becomes 128. When the attribute
  // is missing, current / 256 * 256 gives current back unchanged.
  return static_cast<int32_t>(std::lround(AttrReal(element, key, current / 256.0) * 256.0));
}

}  // namespace

struct S3DShadeXMLLoader::Context {
  MSystem::SFileInterface* file;
  MSystem::SParserErrorInterface* errors;
  MSystem::SStringParser parser;
  // Per base name the first number not known to be taken: names are never
  // removed, so the numbers below it stay taken.
  std::unordered_map<std::u16string, int64_t> nextNumber;
  // The ranges (first << 32 | count) of the groups made by this read.
  std::unordered_set<uint64_t> ranges;
  static uint64_t Range(int32_t first, int32_t count) {
    // Packs both numbers into one key: first 2 and count 3 give 0x0000000200000003. The casts to
    // uint32_t keep a negative number from spreading its sign over the other half.
    return uint64_t{static_cast<uint32_t>(first)} << 32 | static_cast<uint32_t>(count);
  }
  void Error(const SString& message) {
    // Without a receiver the message is dropped, and the caller has only the return value to go
    // by.
    if (errors) errors->OnError(parser, message.GetString());
  }
};

S3DShadeXMLLoader::~S3DShadeXMLLoader() {
  m_imagePaths.RemoveAll();
  m_imageIds.RemoveAll();
  m_mappings.RemoveAll();
  m_masterSurfaces.RemoveAll();
}

bool S3DShadeXMLLoader::IsSupportedExtension(const char16_t* extension) const {
  return extension && SString::CompareTextNoCase(extension, u"xmlshd") == 0;
}

bool S3DShadeXMLLoader::IsSupportedMimeType(const char16_t* mimeType) const {
  return mimeType && SString::CompareTextNoCase(mimeType, u"application/x-xmlshd") == 0;
}

int32_t S3DShadeXMLLoader::ReadModelFile(MSystem::SFileInterface* file, MSystem::SParserErrorInterface* errors) {
  if (!file) return 1;
  SXMLDocument document;
  // Faults in the XML text itself go to the document's own receiver; errors gets only what
  // ReadDocument reports.
  if (document.ReadDocument(static_cast<MSystem::SInputStream*>(file), document.GetErrorReceiver()) != 0) return 1;
  return ReadDocument(&document, file, errors);
}

int32_t S3DShadeXMLLoader::ReadModelPath(const char16_t* path, MSystem::SParserErrorInterface* errors) {
  if (!path) return 1;
  MSystem::SFileInterface* file = nullptr;
  // The openers are tried in turn: the default environment, the URL opener, then a plain file.
  // Each is asked only if no file was found before it.
  if (MSystem::SEnvironmentInterface::m_pDefault)
    file = MSystem::SEnvironmentInterface::m_pDefault->OpenFile(path, kOpenForReading);
  if (!file && MSystem::g_pURLOpener) file = MSystem::g_pURLOpener->OpenFile(path, kOpenForReading);
  if (!file) file = MSystem::SFile::NewOpen(path, kOpenForReading);
  if (!file) return 1;
  // The file has to stay open until the whole read is over, since LoadMasterImage opens the
  // pictures through it.
  const int32_t result = ReadModelFile(file, errors);
  delete file;
  return result;
}

int32_t S3DShadeXMLLoader::ReadDocument(SXMLDocument* document, MSystem::SFileInterface* file,
                                        MSystem::SParserErrorInterface* errors) {
  Context context{file, errors, {}, {}, {}};
  for (uint32_t i = 0; i < m_meshGroups.GetLength(); ++i) {
    if (const MeshGroup* g = m_meshGroups.GetValueAt(i))
      context.ranges.insert(Context::Range(g->iFirstPrimitive, g->countPrimitive));
  }
  SXMLDocument* shade = Child(document, u"shade");
  if (!shade) {
    context.Error(SString(u"<shade> タグが見つかりません"));
    return 1;
  }
  if (const int32_t result = ImagePass(context, shade)) return result;
  if (const int32_t result = SurfacePass(shade)) return result;
  // Half a turn about the x axis: (1, 2, 3) becomes (1, -2, -3). Being a rotation and not a
  // mirroring, it leaves the winding of the faces alone.
  static constexpr Matrix kStart = {{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}};
  // The <shade> element is itself read as a part, so a transformation, material or mesh directly
  // below it counts. There is no material to inherit at this level.
  return ReadPart(context, kStart, nullptr, shade);
}

int32_t S3DShadeXMLLoader::ImagePass(Context& context, SXMLDocument* element) {
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* child = element->GetChildAt(i);
    if (IsElement(child, u"master_image")) {
      if (const int32_t result = LoadMasterImage(context, child)) return result;
    } else if (IsElement(child, u"master_surface")) {
      // Remembers where the pictures of the surface layers are. The walk goes in document order,
      // so a <master_image> that only links to such a picture needs its path recorded before it is
      // reached.
      SXMLDocument* surface = Child(child, u"surface");
      for (uint32_t k = 0; surface && k < surface->GetChildCount(); ++k) {
        SXMLDocument* layer = surface->GetChildAt(k);
        if (!IsElement(layer, u"mapping_layer")) continue;
        const SString* id = Attribute(layer, u"pixels\\object_id");
        const SString* path = Attribute(layer, u"pixels\\file_alias\\win_path");
        if (id && path) m_imagePaths.SetAs(id->GetString(), new SString(*path));
      }
    } else if (IsElement(child, u"part")) {
      if (const int32_t result = ImagePass(context, child)) return result;
    }
  }
  return 0;
}

int32_t S3DShadeXMLLoader::LoadMasterImage(Context& context, SXMLDocument* element) {
  SString name = AttrString(element, u"string", u"");
  SXMLDocument* pixels = Child(element, u"pixels");
  if (!pixels) {
    context.Error(SString(u"<master_image> に <pixels> が見つかりません"));
    return 1;
  }
  SString objectId = AttrString(pixels, u"object_id", u"image");
  SString pathText;
  if (SXMLDocument* alias = Child(pixels, u"file_alias")) {
    pathText = AttrString(alias, u"win_path", u"");
  } else {
    // Without a <file_alias> the picture has to be known by its link: the path is the one
    // ImagePass recorded for that id.
    const SString link = AttrString(pixels, u"link_id", u"");
    const SString* known = link.IsEmpty() ? nullptr : m_imagePaths.Find(link.GetString());
    if (!known) {
      context.Error(SString(u"<master_image><pixels> に <file_alias> が見つかりません"));
      return 1;
    }
    // Filed under the linked id, because MakeSurfaceMaterial looks a layer's link_id up before its
    // object_id.
    objectId = link;
    pathText = *known;
  }
  const SString path = DecodeHexPath(pathText);
  // The picture is opened through the model's own file object, so a document read without one
  // fails at its first master image.
  MSystem::SFileInterface* in = context.file ? context.file->OpenFile(path.GetString(), kOpenForReading) : nullptr;
  if (!in) {
    SString message = path;
    message += u" を開けませんでした";
    context.Error(message);
    return 1;
  }
  auto* image = new MGLImage;
  const int32_t read = image ? image->ReadImage(in, nullptr) : 1;
  delete in;
  if (read != 0) {
    delete image;
    SString message = path;
    message += u" の読み込みに失敗しました";
    context.Error(message);
    return 1;
  }
  // A picture without a name takes its file's title. This comes before MakeUniqueName so that the
  // title is made unique too.
  if (name.IsEmpty()) name = FileTitle(path);
  m_textures.MakeUniqueName(name);
  // A picture the library refuses does not fail the load. Its id is not recorded here, so layers
  // do not get this picture through it.
  if (m_textures.AddNewTextureAs(name.GetString(), image) != 0) {
    delete image;
    return 0;
  }
  // Stores the name as MakeUniqueName left it, since two pictures may have the same name in the
  // file. Layers go from the id to this name and from there to the image.
  m_imageIds.SetAs(objectId.GetString(), new SString(name));
  return 0;
}

int32_t S3DShadeXMLLoader::SurfacePass(SXMLDocument* element) {
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* child = element->GetChildAt(i);
    if (IsElement(child, u"master_surface")) {
      LoadMasterSurface(child);
    } else if (IsElement(child, u"part")) {
      SurfacePass(child);
    }
  }
  return 0;
}

int32_t S3DShadeXMLLoader::LoadMasterSurface(SXMLDocument* element) {
  if (!element) return 0;
  const SString name = AttrString(element, u"string", u"image");
  S3DMaterial* material = MakeSurfaceMaterial(name.GetString(), Child(element, u"surface"));
  // The library may hold the material under a changed name, so the final one is asked for. If no
  // material was made the given name is stored all the same, which keeps one list entry per master
  // surface.
  const char16_t* finalName = material ? m_materials.GetMaterialIdentityOf(material) : nullptr;
  // Inserting at the front means that index 0 is the surface read last: after A, B and C the list
  // is C, B, A. SelectMaterial indexes this list.
  m_masterSurfaces.InsertAt(0, new SString(finalName ? finalName : name.GetString()));
  return 0;
}

S3DMaterial* S3DShadeXMLLoader::MakeSurfaceMaterial(const char16_t* given, SXMLDocument* surface) {
  auto* material = new S3DMaterial;
  if (!material) return nullptr;
  SString name(given ? given : u"");
  m_materials.MakeUniqueName(name);
  // Added before its attributes are filled in, since name has to be final by then: it is the key
  // of m_mappings, and ReadPolygonMesh gets the same name back from GetMaterialIdentityOf.
  if (m_materials.AddNewMaterialAs(name.GetString(), material) != 0) {
    delete material;
    return nullptr;
  }
  S3DSurfaceAttribute a;
  SXMLDocument* flags = Child(surface, u"flags");
  // A flag missing from <flags> counts as set, but without a <flags> element all of them count as
  // clear. A null surface therefore takes the fixed values of the else branches.
  const auto on = [&](const char16_t* key) { return flags && AttrInteger(flags, key, 1) != 0; };
  if (on(u"has_diffuse")) {
    const SString* colour = Attribute(surface, u"diffuse_color");
    if (colour) {
      Numbers numbers(*colour);
      double rgb[3];
      int read = 0;
      while (read < 3 && numbers.NextReal(rgb[read])) ++read;
      // A colour with fewer than three readable numbers is ignored as a whole.
      if (read == 3) {
        uint32_t word = 0;
        for (double c : rgb) {
          // Each part is rounded to 0..255 and clamped, and the first one ends up in the highest
          // byte: 1.0, 0.5, 0 give 255, 128, 0 and the word 0xFF8000.
          const long v = std::lround(c * 255.0);
          word = (word << 8) | static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        a.colorBase.rgbMul = word;
        a.colorBase.rgbAdd = 0;
      }
    }
    a.nDiffusion = Scaled(surface, u"diffuse", a.nDiffusion);
  } else {
    a.nDiffusion = 256;
  }
  if (on(u"has_specular")) {
    a.nSpecular = Scaled(surface, u"highlight", a.nSpecular);
    a.nSpecularSize = Scaled(surface, u"highlight_size", a.nSpecularSize);
  } else {
    a.nSpecular = 128;
    a.nSpecularSize = 32;
  }
  if (on(u"has_transparency")) a.nTransparency = Scaled(surface, u"transparency", a.nTransparency);
  if (on(u"has_glow")) {
    a.nAmbient = Scaled(surface, u"glow", a.nAmbient);
    a.nDeepness = Scaled(surface, u"soft_glow", a.nDeepness);
  }
  if (on(u"has_reflection"))
    a.nReflection = static_cast<uint32_t>(Scaled(surface, u"reflection", static_cast<int32_t>(a.nReflection)));
  if (on(u"has_refraction")) a.fpRefraction = static_cast<float>(AttrReal(surface, u"refraction", a.fpRefraction));
  for (uint32_t i = 0; surface && i < surface->GetChildCount(); ++i) {
    SXMLDocument* layer = surface->GetChildAt(i);
    if (!IsElement(layer, u"mapping_layer")) continue;
    // A link to a shared picture is preferred to the layer's own object id.
    const SString* id = Attribute(layer, u"pixels\\link_id");
    if (!id) id = Attribute(layer, u"pixels\\object_id");
    if (!id) continue;
    const SString* textureName = m_imageIds.Find(id->GetString());
    MGLImageObject* image = textureName ? m_textures.GetTextureAs(textureName->GetString(), false) : nullptr;
    // A layer whose picture was not loaded is skipped whole, so it sets no shading flags either.
    if (!image) continue;
    if (AttrReal(layer, u"softness", 0.0) != 0.0) a.flagsShading |= 0x400;
    SurfaceMapping mapping;
    mapping.horizontalFlip = AttrInteger(layer, u"flags\\horizontal_flip", 0) != 0;
    mapping.verticalFlip = AttrInteger(layer, u"flags\\vertical_flip", 0) != 0;
    mapping.swapAxis = AttrInteger(layer, u"flags\\swap_axis", 0) != 0;
    mapping.repetitionX = static_cast<int32_t>(AttrInteger(layer, u"repetition_x", 0));
    mapping.repetitionY = static_cast<int32_t>(AttrInteger(layer, u"repetition_y", 0));
    mapping.uvLayer = static_cast<int32_t>(AttrInteger(layer, u"mapping_by", 0));
    // This bit and the one for softness are set before the mapping type is known, so a layer of a
    // type not handled below can set them too.
    if (mapping.repetitionX >= 2 || mapping.repetitionY >= 2) a.flagsShading |= 0x100;
    const int64_t type = AttrInteger(layer, u"mapping_type", 0);
    const float weight = static_cast<float>(AttrReal(layer, u"weight", 1.0));
    // Type 0 goes to texture slot 0 and type 8 to slot 1. Only type 0 records its mapping, so the
    // mapping that ReadPolygonMesh applies to the coordinates is that of slot 0.
    if (type == 0) {
      material->SetTexture(image, 0, 0, weight, 0.0f, textureName->GetString());
      a.flagsShading |= 0x1100;
      m_mappings.SetAs(name.GetString(), new SurfaceMapping(mapping));
    } else if (type == 8) {
      material->SetTexture(image, 1, 3, weight, 0.0f, textureName->GetString());
      a.nAmbient = 0;
      a.flagsShading |= 0x400000;
    }
  }
  // In this function bit 0x1000 is set only by a type 0 layer. Without one there is no base
  // texture to multiply, so the colour moves to the added part: rgbMul 0xFF8000 becomes rgbAdd
  // 0xFF8000 with rgbMul 0.
  if (!(a.flagsShading & 0x1000)) {
    a.colorBase.rgbAdd = a.colorBase.rgbMul;
    a.colorBase.rgbMul = 0;
  }
  a.flagsShading |= 0x10002;
  // Stored at the end because the layers above still change the attribute.
  material->SetSurfaceAttribute(a);
  return material;
}

// The choice goes from weak to strong: the inherited material, then the master surface numbered by
// <int>, then a <surface> of the element's own. The result is what child parts inherit.
S3DMaterial* S3DShadeXMLLoader::SelectMaterial(S3DMaterial* material, SXMLDocument* element) {
  const SString name = AttrString(element, u"string", u"material");
  if (SXMLDocument* index = Child(element, u"int")) {
    const SString text = index->GetContentsText();
    Numbers numbers(text);
    int64_t i = 0;
    // A number that is unreadable, negative or past the list leaves the inherited material in
    // place.
    if (numbers.NextInteger(i) && i >= 0 && static_cast<uint64_t>(i) < m_masterSurfaces.GetLength()) {
      if (const SString* surfaceName = m_masterSurfaces.GetAt(static_cast<uint32_t>(i)))
        material = m_materials.GetMaterialAs(surfaceName->GetString(), false);
    }
  }
  if (SXMLDocument* surface = Child(element, u"surface")) {
    // If no material can be made, the one chosen so far is kept.
    if (S3DMaterial* made = MakeSurfaceMaterial(name.GetString(), surface)) material = made;
  }
  return material;
}

SString S3DShadeXMLLoader::UniqueGroupName(Context& context, const char16_t* base) const {
  SString name(base);
  // A free name is returned without a number.
  if (m_meshGroups.Find(base) == nullptr) return name;
  int64_t& next = context.nextNumber[std::u16string(base)];
  // A new entry in the map starts at 0, so the numbering begins with 1: "mesh", "mesh1", "mesh2".
  if (next < 1) next = 1;
  // next stays on the number handed out. The following call finds it taken if a group was stored
  // under it, and otherwise offers it again.
  for (; next <= 65535; ++next) {
    name = base;
    name += SString(next, 0, 10);
    if (m_meshGroups.Find(name.GetString()) == nullptr) return name;
  }
  // Every number taken: the last candidate stays.
  name = base;
  name += SString(int64_t{65535}, 0, 10);
  return name;
}

// Both numbers have to be equal: a group that merely overlaps or encloses the range is not found.
// The result is a position in the table, or -1.
int32_t S3DShadeXMLLoader::FindMeshGroup(int32_t first, int32_t count) const {
  for (uint32_t i = 0; i < m_meshGroups.GetLength(); ++i) {
    const MeshGroup* g = m_meshGroups.GetValueAt(i);
    if (g && g->iFirstPrimitive == first && g->countPrimitive == count) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t S3DShadeXMLLoader::ReadPart(Context& context, const Matrix& given, S3DMaterial* material,
                                    SXMLDocument* element) {
  const SString name = UniqueGroupName(context, AttrString(element, u"string", u"part").GetString());
  Matrix m;
  std::memcpy(m, given, sizeof m);
  if (SXMLDocument* transformation = Child(element, u"transformation")) {
    const SString text = transformation->GetContentsText();
    Numbers numbers(text);
    double values[16];
    int read = 0;
    while (read < 16 && numbers.NextReal(values[read])) ++read;
    // Fewer than 16 readable numbers count as no transformation, and the part keeps its parent's
    // matrix.
    if (read == 16) {
      Matrix t;
      // The file gives the matrix column by column: values[12] to values[14] become t[0][3] to
      // t[2][3], the translation.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t[r][c] = static_cast<float>(values[c * 4 + r]);
      // With column vectors the right factor acts first, so a point goes through this part's
      // matrix and then through those of its parents.
      Multiply(given, t, m);
    }
  }
  material = SelectMaterial(material, element);
  // Primitives are appended as the tree is walked, so everything below this part forms one
  // unbroken range that starts here.
  const int32_t before = static_cast<int32_t>(m_primitives.GetLength());
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* child = element->GetChildAt(i);
    int32_t result = 0;
    if (IsElement(child, u"polygon_mesh")) {
      result = ReadPolygonMesh(context, m, material, child);
    } else if (IsElement(child, u"part")) {
      result = ReadPart(context, m, material, child);
    }
    if (result != 0) return result;
  }
  const int32_t added = static_cast<int32_t>(m_primitives.GetLength()) - before;
  if (added > 0 && context.ranges.count(Context::Range(before, added))) {
    auto* group = new MeshGroup;
    if (group) {
      group->iFirstPrimitive = before;
      group->countPrimitive = added;
      for (int r = 0; r < 3; ++r) group->centre[r] = double(m[r][3]) / double(m[3][3]);
      m_meshGroups.Insert(name.GetString(), group);
    }
  }
  return 0;
}

int32_t S3DShadeXMLLoader::ReadPolygonMesh(Context& context, const Matrix& m, S3DMaterial* material,
                                           SXMLDocument* element) {
  const SString name = UniqueGroupName(context, AttrString(element, u"string", u"mesh").GetString());
  material = SelectMaterial(material, element);
  // A mesh needs a material from itself or from a part above it; without one the whole read fails.
  if (!material) {
    context.Error(SString(u"表面属性が設定されていません"));
    return 1;
  }
  SXMLDocument* vertices = Child(element, u"vertices");
  if (!vertices) {
    context.Error(SString(u"<polygon_mesh> に <vertices> が見つかりません"));
    return 1;
  }
  SXMLDocument* faces = Child(element, u"faces");
  if (!faces) {
    context.Error(SString(u"<polygon_mesh> に <faces> が見つかりません"));
    return 1;
  }
  const char16_t* materialName = m_materials.GetMaterialIdentityOf(material);
  // Null when the material has no type 0 layer. The coordinates below are then neither flipped nor
  // repeated.
  const SurfaceMapping* mapping = materialName ? m_mappings.Find(materialName) : nullptr;

  // Positions: N, then 3N reals.
  std::vector<S4DFloatVector> positions;
  {
    SXMLDocument* list = Child(vertices, u"positions");
    const SString text = list ? list->GetContentsText() : SString();
    Numbers numbers(text);
    int64_t n = 0;
    // A missing <positions> gives an empty text and fails here, the same as an unreadable count.
    if (!numbers.NextInteger(n) || n < 0) return 1;
    // Each vertex takes at least six units of text: a larger count lies.
    if (static_cast<uint64_t>(n) > text.GetTextLength() / 6 + 1) return 1;
    positions.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      double x, y, z;
      if (!numbers.NextReal(x) || !numbers.NextReal(y) || !numbers.NextReal(z)) return 1;
      // The part's matrix is applied now, so the primitives are stored in the coordinates of the
      // whole scene.
      positions.push_back(Transform(m, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
    }
  }
  // Faces: T integers: F, then per face n and n vertex indices, fanned.
  std::vector<uint32_t> indices;       // three per triangle
  std::vector<uint32_t> cornerOf;      // the corner number of each index
  std::vector<uint32_t> cornerVertex;  // the vertex of each corner
  {
    SXMLDocument* list = Child(faces, u"face_vertices");
    const SString text = list ? list->GetContentsText() : SString();
    Numbers numbers(text);
    int64_t t = 0;
    if (!numbers.NextInteger(t) || t < 0) return 1;
    std::vector<int64_t> values;
    // No memory is set aside for t in advance. A count larger than the text holds fails at the
    // first missing number, so values cannot outgrow the text.
    for (int64_t i = 0; i < t; ++i) {
      int64_t v;
      if (!numbers.NextInteger(v)) return 1;
      values.push_back(v);
    }
    size_t at = 0;
    const int64_t faceCount = values.empty() ? 0 : values[at++];
    // Ends at the stated number of faces or at the end of the values, whichever comes first.
    for (int64_t f = 0; f < faceCount && at < values.size(); ++f) {
      const int64_t n = values[at++];
      if (n <= 0) continue;
      const uint32_t firstCorner = static_cast<uint32_t>(cornerVertex.size());
      // A last face that is cut short is used with the corners it still has.
      const size_t available = std::min<size_t>(static_cast<size_t>(n), values.size() - at);
      bool inside = true;
      for (size_t k = 0; k < available; ++k) {
        const int64_t v = values[at + k];
        const bool valid = v >= 0 && static_cast<uint64_t>(v) < positions.size();
        if (!valid) inside = false;
        // A corner with a bad vertex still gets its place, because the texture pairs are matched
        // to corners by number. Leaving it out would shift the pairs of all later faces.
        cornerVertex.push_back(valid ? static_cast<uint32_t>(v) : UINT32_MAX);
      }
      at += available;
      // A face naming a vertex past the positions adds no triangles.
      if (!inside) continue;
      for (size_t j = 2; j < available; ++j) {
        // The last two corners are swapped, so the triangles run against the order in the file:
        // corners 0 1 2 3 give 0 2 1 and 0 3 2.
        for (size_t c : {size_t{0}, j, j - 1}) {
          indices.push_back(cornerVertex[firstCorner + c]);
          cornerOf.push_back(firstCorner + static_cast<uint32_t>(c));
        }
      }
    }
  }
  // Texture coordinates, one per corner; a vertex met with another pair is
  // copied.
  std::vector<S2DFloatVector> uvs;
  {
    std::vector<SXMLDocument*> layers;
    for (uint32_t i = 0; i < faces->GetChildCount(); ++i)
      if (IsElement(faces->GetChildAt(i), u"uv_layer")) layers.push_back(faces->GetChildAt(i));
    SXMLDocument* layer = nullptr;
    if (!layers.empty()) {
      const int32_t wanted = mapping ? mapping->uvLayer : 0;
      // A layer number outside the list falls back to the first layer.
      layer = wanted >= 0 && static_cast<size_t>(wanted) < layers.size() ? layers[wanted] : layers[0];
    }
    std::vector<S2DFloatVector> pairs;
    bool whole = false;
    if (layer) {
      const SString text = layer->GetContentsText();
      Numbers numbers(text);
      int64_t k = 0;
      if (numbers.NextInteger(k) && k >= 0) {
        whole = true;
        // k counts single numbers, two for a pair. With k = 8 and 3 corners, 3 of the 4 pairs are
        // kept.
        const int64_t wantedPairs = std::min<int64_t>(k / 2, static_cast<int64_t>(cornerVertex.size()));
        for (int64_t i = 0; i < k; ++i) {
          double v;
          // One unreadable number discards the layer, and the mesh is then added without texture
          // coordinates.
          if (!numbers.NextReal(v)) {
            whole = false;
            break;
          }
          // Pairs past the corners are read (the count must hold) but unused.
          if (i / 2 < wantedPairs) {
            if (i % 2 == 0) pairs.push_back(S2DFloatVector{static_cast<float>(v), 0.0f});
            else pairs.back().y = static_cast<float>(v);
          }
        }
      }
    }
    if (whole) {
      uvs.assign(positions.size(), S2DFloatVector{0.0f, 0.0f});
      std::vector<uint8_t> used(positions.size(), 0);
      // Starts as each corner's own vertex and changes only where a copy is made. Corners for
      // which the file has no pair keep their vertex.
      std::vector<uint32_t> cornerIndex(cornerVertex);
      for (size_t c = 0; c < pairs.size(); ++c) {
        const uint32_t v = cornerVertex[c];
        // Corners with a bad vertex hold UINT32_MAX and are passed over here.
        if (v >= positions.size()) continue;
        const S2DFloatVector uv = pairs[c];
        // The first pair met for a vertex is stored in place. Later ones are compared with that
        // pair only, so pairs A, B, B at one vertex make two copies, both holding B.
        if (!used[v] || (uvs[v].x == uv.x && uvs[v].y == uv.y)) {
          used[v] = 1;
          uvs[v] = uv;
          continue;
        }
        // positions, uvs and used grow together, so that one index stays valid for all three.
        positions.push_back(positions[v]);
        uvs.push_back(uv);
        used.push_back(1);
        cornerIndex[c] = static_cast<uint32_t>(positions.size() - 1);
      }
      // The triangles were built from vertex numbers before the copies existed. cornerOf leads
      // each index back to its corner and so to the copy made for it.
      for (size_t i = 0; i < indices.size(); ++i) indices[i] = cornerIndex[cornerOf[i]];
      for (S2DFloatVector& uv : uvs) {
        if (mapping) {
          // Flipping comes first, while the picture still spans 0 to 1. With x = 0.25, a flip and
          // 3 repetitions the result is 0.75 * 3 = 2.25. The axes are swapped afterwards, so each
          // repetition count applies to its axis before the swap.
          if (mapping->horizontalFlip) uv.x = 1.0f - uv.x;
          if (mapping->verticalFlip) uv.y = 1.0f - uv.y;
          uv.x *= static_cast<float>(mapping->repetitionX);
          uv.y *= static_cast<float>(mapping->repetitionY);
          if (mapping->swapAxis) std::swap(uv.x, uv.y);
        }
      }
      // Scales the coordinates from fractions of the picture to pixels: 0.5 on a picture 256 wide
      // becomes 128. This follows the swap, so width always goes with the final x.
      if (MGLImageObject* image = material->GetTexture(0)) {
        MGLImageInfo info{};
        if (image->GetImageInfo(&info) == 0) {
          for (S2DFloatVector& uv : uvs) {
            uv.x *= static_cast<float>(info.width);
            uv.y *= static_cast<float>(info.height);
          }
        }
      }
    }
  }
  const int32_t before = static_cast<int32_t>(m_primitives.GetLength());
  Primitive* primitive = AddIndexedTriangleList(material, 0, static_cast<uint32_t>(indices.size() / 3),
                                                static_cast<uint32_t>(positions.size()), positions.data(), nullptr,
                                                uvs.empty() ? nullptr : uvs.data(), nullptr, indices.data());
  if (primitive) {
    const bool smooth = AttrInteger(element, u"flags\\smooth_edges", 1) != 0;
    // Without smoothing the angle is 0 and the cosine passed on is 1; the default of 30 degrees
    // gives about 0.866. No normals were handed to AddIndexedTriangleList, so this call has to
    // supply them.
    const double threshold = smooth ? AttrReal(element, u"threshold", 30.0) : 0.0;
    primitive->SmoothNormals(std::cos(threshold * M_PI / 180.0));
  }
  const int32_t added = static_cast<int32_t>(m_primitives.GetLength()) - before;
  if (added > 0) {
    auto* group = new MeshGroup;
    if (group) {
      group->iFirstPrimitive = before;
      group->countPrimitive = added;
      // The centre is the point the matrix sends the origin to: its translation column divided by
      // m[3][3]. It is not an average of the vertices.
      for (int r = 0; r < 3; ++r) group->centre[r] = double(m[r][3]) / double(m[3][3]);
      m_meshGroups.Insert(name.GetString(), group);
      context.ranges.insert(Context::Range(before, added));
    }
  }
  return 0;
}

}  // namespace MirelGL
