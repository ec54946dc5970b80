// The XML model file reader.
#include "common/mirelgl/modelfile/s3d_std_xml_model_loader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_builder.h"
#include "common/mirelgl/modelfile/s3d_xml_model_format.h"
#include "system/s_file.h"
#include "system/s_trace.h"
#include "system/s_xml_document.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DStdXMLModelLoader, "MirelGL::S3DStdXMLModelLoader")

namespace {

using MSystem::SString;
using MSystem::SXMLDocument;
namespace Fmt = XMLModelFormat;

// Read, share reading; a file of the OS only when it is a regular file,
// opened without waiting (a FIFO or device under the name fails the load).
constexpr uint32_t kOpenForReading = MSystem::openRead | MSystem::openShareRead | MSystem::openRegularOnly;

// A folder, pipe or device under a texture's name, asked along the routes
// the texture is opened by: no image (opening a pipe waited for a writer
// that might never come).
bool IsSpecialName(MSystem::SFileInterface* file, const SString& name) {
  // The routes are asked in the order ReadTextures opens them: the model file itself, the default
  // environment, the URL opener, then the plain file system. The first that knows the name
  // decides, and later ones are not asked.
  const char16_t* path = name.GetString();
  MSystem::FILE_STATUS status{};
  bool known = file && file->GetFileStatus(path, status) == 0;
  if (!known && MSystem::SEnvironmentInterface::m_pDefault)
    known = MSystem::SEnvironmentInterface::m_pDefault->GetFileStatus(path, status) == 0;
  if (!known && MSystem::g_pURLOpener) known = MSystem::g_pURLOpener->GetFileStatus(path, status) == 0;
  if (!known) known = MSystem::SFile::PlainGetFileStatus(path, status) == 0;
  // A name that no route knows, or whose status carries no attributes, is not called special; the
  // open attempts in ReadTextures then decide whether it exists.
  return known && (status.dwFlags & MSystem::statusHasAttribute) &&
         (status.dwAttribute & (MSystem::attributeDirectory | MSystem::attributeSpecial));
}

// Picks the model that holds the shared data. When a reference model is set, textures, materials,
// mesh groups, divisions, markers and poses go into it, while primitives, morph targets, bones and
// the physics palette stay with the model being read.
S3DModelBuffer* DataSource(S3DModelBuffer* model) {
  return model->GetReferenceModel() ? model->GetReferenceModel() : model;
}

// A count attribute: negative values count as 0.
uint32_t CountAttr(SXMLDocument* element, const char16_t* name) {
  // Reading as 64 bits lets both ends saturate instead of wrapping: -3 gives 0 and 5000000000
  // gives 4294967295.
  const int64_t v = element->GetAttrInteger(name, 0);
  return v < 0 ? 0u : v > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Callers multiply in 64 bits and saturate here. For 2000000000 vertices, 3 x n is 6000000000 and
// becomes 4294967295, where a 32-bit product would wrap to 1705032704 and cut the list at the
// wrong place.
uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// The name in the ANSI code page for a trace.
void TraceName(const char* format, const SString& name) {
  // The conversion buffer has to live until Trace returns. A null result prints as an empty
  // string, since %s may not be given a null pointer.
  MSystem::SArray<unsigned char> bytes;
  const unsigned char* text = name.ToMultiByte(bytes);
  MSystem::Trace(format, text ? reinterpret_cast<const char*>(text) : "");
}

// A null tag accepts an element of any name. A null node is simply not an element, so callers can
// pass the result of GetChildAt unchecked.
bool IsElement(const SXMLDocument* node, const char16_t* tag) {
  return node && node->GetTagType() == SXMLDocument::tagElement &&
         (!tag || SString::CompareText(node->GetTagName().GetString(), tag) == 0);
}

// The element's own text when its one child is a text or CDATA node.
SString* OwnText(SXMLDocument* element) {
  // An element that is empty, or whose text is mixed with other nodes, gives null; ReadBones then
  // skips that weight map.
  if (!element || element->GetChildCount() != 1) return nullptr;
  SXMLDocument* only = element->GetChildAt(0);
  if (!only || (only->GetTagType() != SXMLDocument::tagText && only->GetTagType() != SXMLDocument::tagCDATA))
    return nullptr;
  return const_cast<SString*>(&only->GetText());
}

// n vectors of 4 floats (w 0) from 3 values each, zero-filled past the list.
std::vector<S4DFloatVector> Vectors(const std::vector<float>& values, uint32_t n) {
  // With n = 3 and 7 values, whole is 2: the first two vectors are filled, the seventh value
  // becomes x of the third, and its y and z stay 0.
  std::vector<S4DFloatVector> out(n, S4DFloatVector{0.0f, 0.0f, 0.0f, 0.0f});
  const size_t whole = std::min<size_t>(n, values.size() / 3);
  for (size_t i = 0; i < whole; ++i) out[i] = S4DFloatVector{values[3 * i], values[3 * i + 1], values[3 * i + 2], 0.0f};
  // The whole < n test keeps the write inside the array: with n = 2 and 7 values the leftover
  // value has no vector to go to and is dropped.
  if (whole < n && values.size() % 3) {
    const size_t r = values.size() % 3;
    out[whole].x = values[3 * whole];
    if (r > 1) out[whole].y = values[3 * whole + 1];
  }
  return out;
}

// Rounding the pair count up keeps an odd last value. With n = 3 and 3 values, the second pair
// gets the third value as x and 0 as y, and the third pair is 0, 0.
std::vector<S2DFloatVector> Pairs(const std::vector<float>& values, uint32_t n) {
  std::vector<S2DFloatVector> out(n, S2DFloatVector{0.0f, 0.0f});
  for (size_t i = 0; i < std::min<size_t>(n, (values.size() + 1) / 2); ++i) {
    out[i].x = values[2 * i];
    if (2 * i + 1 < values.size()) out[i].y = values[2 * i + 1];
  }
  return out;
}

// The words alternate between rgbMul and rgbAdd for each vertex. An odd last word still sets
// rgbMul, and vertices past the list have 0 in both.
std::vector<S3DColor> Colors(const std::vector<uint32_t>& words, uint32_t n) {
  std::vector<S3DColor> out(n, S3DColor{0, 0});
  for (size_t i = 0; i < std::min<size_t>(n, (words.size() + 1) / 2); ++i) {
    out[i].rgbMul = words[2 * i];
    if (2 * i + 1 < words.size()) out[i].rgbAdd = words[2 * i + 1];
  }
  return out;
}

// Requires n to be no more than indices.size(). For n = 0 it returns true, so an empty list passes
// and callers that need a minimum length test it themselves.
bool AllBelow(const std::vector<uint32_t>& indices, size_t n, uint32_t limit) {
  for (size_t i = 0; i < n; ++i)
    if (indices[i] >= limit) return false;
  return true;
}

// Entries go into a name-sorted table in ascending name order (file order
// among equal names, each then landing before the earlier ones): every
// entry then lands at or near the table's end, where adding in file order
// could move the table's tail for each one (quadratic for many entries).
template <class T, class Add>
void AddInNameOrder(std::vector<std::pair<SString, T*>>& items, Add add) {
  // The sort must be stable. Two palette entries of one name have to reach add in file order,
  // because ReadPalette relies on the later one replacing the earlier.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return SString::CompareText(a.first.GetString(), b.first.GetString()) < 0;
  });
  for (auto& item : items) add(item.first.GetString(), item.second);
}

// A bone and the name of its parent, held back until the whole section is read, because a child
// may stand before its parent in the file.
struct PendingLink {
  S3DModelBoneSpace* bone;
  SString parent;
};

}  // namespace

bool S3DStdXMLModelLoader::IsSupportedExtension(const char16_t* extension) const {
  return extension && SString::CompareTextNoCase(extension, Fmt::extension) == 0;
}

bool S3DStdXMLModelLoader::IsSupportedMimeType(const char16_t* mimeType) const {
  return mimeType && SString::CompareTextNoCase(mimeType, Fmt::mimeType) == 0;
}

// Null text is parsed as empty text, so the matrix is set by the same parser in either case.
void S3DStdXMLModelLoader::ParseMatrixText(const char16_t* text, S4DFloatMatrix& matrix) {
  const SString s(text ? text : u"");
  Fmt::ParseMatrixText(&s, matrix);
}

// Parses the whole document first, then hands over its model element. The file is passed along
// because texture names are first opened through it. Returns 1 for a null argument, a document
// that does not parse, or one without a model element.
int32_t S3DStdXMLModelLoader::ReadModel(S3DModelBuffer* model, MSystem::SFileInterface* file) {
  if (!model || !file) return 1;
  SXMLDocument document;
  if (document.ReadDocument(static_cast<MSystem::SInputStream*>(file), document.GetErrorReceiver()) != 0) return 1;
  SXMLDocument* root = document.GetChildTag(SXMLDocument::tagElement, u"model");
  if (!root) return 1;
  return ReadModelElement(model, root, file);
}

// Reads the sections in a fixed order, whatever their order in the document, since later ones look
// up what earlier ones stored. The first nonzero result ends the load and is returned; what was
// read until then stays in the model. An absent section is not an error.
int32_t S3DStdXMLModelLoader::ReadModelElement(S3DModelBuffer* model, SXMLDocument* element,
                                               MSystem::SFileInterface* file) {
  if (!model || !element) return 1;
  using Reader = int32_t (S3DStdXMLModelLoader::*)(S3DModelBuffer*, SXMLDocument*);
  // The table order is the load order. Materials come before meshes because ReadMesh finds its
  // material by name, and meshes come before morph_meshs and bones because both refer to primitive
  // records by index.
  static constexpr struct {
    const char16_t* tag;
    Reader reader;
  } kSections[] = {
      {u"materials", &S3DStdXMLModelLoader::ReadMaterials},    {u"meshs", &S3DStdXMLModelLoader::ReadMeshes},
      {u"mesh_group", &S3DStdXMLModelLoader::ReadMeshGroups},  {u"morph_meshs", &S3DStdXMLModelLoader::ReadMorphMeshes},
      {u"mesh_div", &S3DStdXMLModelLoader::ReadMeshDivisions}, {u"bones", &S3DStdXMLModelLoader::ReadBones},
      {u"markers", &S3DStdXMLModelLoader::ReadMarkers},        {u"cloth_entries", &S3DStdXMLModelLoader::ReadClothEntries},
      {u"poses", &S3DStdXMLModelLoader::ReadPoses},
  };
  // Textures stand outside the table because their reader also needs the file, and they come first
  // because loading the materials is given the texture library.
  if (SXMLDocument* textures = element->GetChildTag(SXMLDocument::tagElement, u"textures")) {
    if (const int32_t result = ReadTextures(model, textures, file)) return result;
  }
  for (const auto& section : kSections) {
    SXMLDocument* child = element->GetChildTag(SXMLDocument::tagElement, section.tag);
    if (!child) continue;
    if (const int32_t result = (this->*section.reader)(model, child)) return result;
  }
  // The meta and scene elements are copied into the model because the parsed document is a local
  // of ReadModel and ends with it.
  if (SXMLDocument* meta = element->GetChildTag(SXMLDocument::tagElement, u"meta_info"))
    model->GetMetaInfo().CopyFrom(*meta);
  if (SXMLDocument* scene = element->GetChildTag(SXMLDocument::tagElement, u"scene"))
    model->GetSceneElement().CopyFrom(*scene);
  if (SXMLDocument* extensions = element->GetChildTag(SXMLDocument::tagElement, u"extensions")) {
    for (uint32_t i = 0; i < extensions->GetChildCount(); ++i) {
      SXMLDocument* child = extensions->GetChildAt(i);
      // Text and other non-element nodes between the extensions are passed over.
      if (!IsElement(child, nullptr)) continue;
      if (const int32_t result = ReadExtension(model, child)) return result;
    }
  }
  return 0;
}

// Loads each image element into the shared texture library under its id. One image that cannot be
// opened or decoded fails the section and so the whole load.
int32_t S3DStdXMLModelLoader::ReadTextures(S3DModelBuffer* model, SXMLDocument* element,
                                           MSystem::SFileInterface* file) {
  if (!model || !element) return 1;
  S3DTextureLibrary& library = DataSource(model)->GetTextureLibrary();
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* image = element->GetChildAt(i);
    if (!IsElement(image, u"image")) continue;
    const SString id = image->GetAttrString(u"id", u"");
    const SString src = image->GetAttrString(u"src", u"");
    const SString mime = image->GetAttrString(u"mime", u"");
    MSystem::SFileInterface* in = nullptr;
    // An empty src or a special name leaves the stream null and takes the same failure path as a
    // name that no route can open.
    if (!src.IsEmpty() && !IsSpecialName(file, src)) {
      if (file) in = file->OpenFile(src.GetString(), kOpenForReading);
      if (!in && MSystem::SEnvironmentInterface::m_pDefault)
        in = MSystem::SEnvironmentInterface::m_pDefault->OpenFile(src.GetString(), kOpenForReading);
      if (!in && MSystem::g_pURLOpener) in = MSystem::g_pURLOpener->OpenFile(src.GetString(), kOpenForReading);
      if (!in) in = MSystem::SFile::NewOpen(src.GetString(), kOpenForReading);
    }
    if (!in) {
      TraceName("falied to open '%s' for texture.\n", src);
      return 1;
    }
    auto* texture = new MGLImage;
    // An absent MIME type is passed as null rather than as an empty string, so ReadImage is not
    // given an empty type name.
    if (!texture || texture->ReadImage(in, mime.IsEmpty() ? nullptr : mime.GetString()) != 0) {
      TraceName("falied to read '%s' for texture.\n", src);
      delete texture;
      delete in;
      return 1;
    }
    // The stream is done with once the image is decoded, and is released here on success as it is
    // above on failure.
    delete in;
    texture->NormalizeToTexture(0);
    // A result of 0 means the library has taken the texture. Otherwise it is still ours and is
    // deleted, and the load goes on with the next image.
    if (library.AddNewTextureAs(id.GetString(), texture) != 0) delete texture;
  }
  return 0;
}

int32_t S3DStdXMLModelLoader::ReadMaterials(S3DModelBuffer* model, SXMLDocument* element) {
  if (!model || !element) return 1;
  // Materials and textures have to come from the same model, so that the texture names in the
  // materials are looked up in the library ReadTextures has just filled.
  S3DModelBuffer* target = DataSource(model);
  return target->GetMaterialLibrary().LoadLibraryXML(element, &target->GetTextureLibrary());
}

int32_t S3DStdXMLModelLoader::ReadMeshes(S3DModelBuffer* model, SXMLDocument* element) {
  if (!model || !element) return 1;
  S3DModelBuffer* target = DataSource(model);
  // The number is the primitive type passed to ReadMesh: 5 for a strip, 4 for a triangle list, and
  // -1 to take the type from the element's primitive_type attribute.
  static constexpr struct {
    const char16_t* tag;
    int32_t kind;
  } kKinds[] = {{u"triangle_strip", 5}, {u"indexed_triangle_list", 4}, {u"primitive", -1}};
  // Shared by all meshes of the section, so that many small meshes with missing vertices cannot
  // together pass kZeroFillBudget.
  uint64_t zeroFilled = 0;
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* mesh = element->GetChildAt(i);
    if (!IsElement(mesh, nullptr)) continue;
    for (const auto& kind : kKinds) {
      // An element whose tag matches none of the kinds is skipped without failing the load.
      if (SString::CompareText(mesh->GetTagName().GetString(), kind.tag) != 0) continue;
      if (const int32_t result = ReadMesh(model, target, mesh, kind.kind, zeroFilled)) return result;
      break;
    }
  }
  return 0;
}

// Turns one mesh element into one primitive record of the model, with the material taken from
// target. The counts in the attributes are only claims: each list is parsed up to its count, and
// every index is compared with the vertex count before the model gets the list.
int32_t S3DStdXMLModelLoader::ReadMesh(S3DModelBuffer* model, S3DModelBuffer* target, SXMLDocument* mesh,
                                       int32_t kind, uint64_t& zeroFilled) {
  const SString materialName = mesh->GetAttrString(u"material", u"");
  S3DMaterial* material = target->GetMaterialLibrary().GetMaterialAs(materialName.GetString(), false);
  if (!material) {
    TraceName("not found '%s' material.\n", materialName);
    return 1;
  }
  const uint32_t polygons = CountAttr(mesh, u"polygons");
  const uint32_t vertices = CountAttr(mesh, u"vertics");
  const uint32_t extended = CountAttr(mesh, u"ex_attr_count");
  // Only the primitive tag, with kind -1, reads the attribute; it falls back to 4, the triangle
  // list.
  const int32_t type = kind >= 0 ? kind : static_cast<int32_t>(mesh->GetAttrKeyword(u"primitive_type", Fmt::primitiveTypes, 4));

  std::vector<float> reals;
  Fmt::ParseRealList(Fmt::FindListValue(*mesh, u"vertex"), Clamp32(3ull * vertices), reals);
  // A count the list does not back may not size an array beyond a small mesh.
  if (reals.size() / 3 < vertices) {
    // With vertices = 100 and 60 values, 20 whole positions are present and 80 are missing. The
    // mesh passes only if 100 is within kZeroFillVertices and the section's running total plus 80
    // is within the budget.
    const uint64_t missing = vertices - reals.size() / 3;
    if (vertices > kZeroFillVertices || zeroFilled + missing > kZeroFillBudget) return 1;
    zeroFilled += missing;
  }
  const std::vector<S4DFloatVector> positions = Vectors(reals, vertices);
  std::vector<S4DFloatVector> normals;
  // An empty normal list counts as no normals. An empty uv_map or color_map, by contrast, still
  // gives one zero entry per vertex.
  if (const SString* text = Fmt::FindListValue(*mesh, u"normal"); text && !text->IsEmpty()) {
    Fmt::ParseRealList(text, Clamp32(3ull * vertices), reals);
    normals = Vectors(reals, vertices);
  }
  std::vector<S2DFloatVector> uvs;
  if (const SString* text = Fmt::FindListValue(*mesh, u"uv_map")) {
    Fmt::ParseRealList(text, Clamp32(2ull * vertices), reals);
    uvs = Pairs(reals, vertices);
  }
  std::vector<S3DColor> colors;
  if (const SString* text = Fmt::FindListValue(*mesh, u"color_map")) {
    std::vector<uint32_t> words;
    Fmt::ParseHexList(text, Clamp32(2ull * vertices), words);
    colors = Colors(words, vertices);
  }
  std::vector<float> attributes;
  // The product is kept in 64 bits. If it passes 32 bits the list is not parsed, attributes stays
  // empty, and the size test near the end of the method leaves the attributes out.
  const uint64_t attributeCount = uint64_t{extended} * vertices;
  if (const SString* text = Fmt::FindListValue(*mesh, u"ex_attr_elements"); text && attributeCount <= UINT32_MAX)
    Fmt::ParseRealList(text, static_cast<uint32_t>(attributeCount), attributes);

  // Null tells the model that the mesh lacks this attribute. The explicit test is needed because
  // data() of an empty vector need not be null.
  const S4DFloatVector* vNormal = normals.empty() ? nullptr : normals.data();
  const S2DFloatVector* vUV = uvs.empty() ? nullptr : uvs.data();
  const S3DColor* vColor = colors.empty() ? nullptr : colors.data();
  // Taken before the mesh is added: the count now is the index the new record will have. The
  // density levels and extended attributes below are stored under it.
  const int32_t iMesh = static_cast<int32_t>(model->GetPrimitiveRecordCount());
  const SString* stripList = kind == 5 ? Fmt::FindListValue(*mesh, u"indexed_list") : nullptr;
  if (stripList) {
    // An indexed strip: its primitive count is its list's length over
    // three, so the list holds at most 3 x polygons + 2 corners.
    std::vector<uint32_t> indices;
    // For polygons = 2 at most 8 corners are read, and 8 / 3 gives 2 again.
    Fmt::ParseIntegerList(stripList, Clamp32(3ull * polygons + 2), indices);
    // Fewer than three corners make no triangle, so such a strip fails the load, as does a corner
    // that points past the vertices.
    if (indices.size() < 3 || !AllBelow(indices, indices.size(), vertices)) return 1;
    if (model->AddIndexedPrimitive(material, 0, primitiveTriangleStrip, static_cast<uint32_t>(indices.size()),
                                   vertices, positions.data(), vNormal, vUV, vColor, indices.data()) != 0)
      return 1;
  } else if (kind == 5) {
    // A plain strip uses its vertices in order and needs two more than it has triangles: 4
    // polygons take 6 vertices. AddTriangleStrip is not told the vertex count, so this must hold
    // before the call. The 64-bit sum keeps a count of 4294967295 from wrapping to 1.
    if (uint64_t{vertices} < uint64_t{polygons} + 2) return 1;
    if (model->AddTriangleStrip(material, 0, polygons, positions.data(), vNormal, vUV, vColor) != 0) return 1;
  } else {
    const SString* list = Fmt::FindListValue(*mesh, u"indexed_list");
    if (!list) return 1;
    // This is the divisor for the count below, so it must be at least 1 for every type that can
    // get here.
    const uint32_t per = Fmt::IndicesPerPrimitive(type);
    std::vector<uint32_t> indices;
    // With 3 indices per primitive, polygons = 10 and 20 values present, the count becomes 6 and
    // the last two values are not used.
    Fmt::ParseIntegerList(list, Clamp32(uint64_t{per} * polygons), indices);
    // A list shorter than its count holds that many whole primitives.
    const uint32_t count = std::min<uint32_t>(polygons, static_cast<uint32_t>(indices.size()) / per);
    if (!AllBelow(indices, size_t{count} * per, vertices)) return 1;
    const int32_t added =
        kind == 4 ? model->AddIndexedTriangleList(material, 0, count, vertices, positions.data(), vNormal, vUV, vColor,
                                                  indices.data())
                  : model->AddIndexedPrimitive(material, 0, type, count * per, vertices, positions.data(), vNormal, vUV,
                                               vColor, indices.data());
    if (added != 0) return 1;
    static constexpr const char16_t* kLevels[4] = {u"indexed_list1", u"indexed_list2", u"indexed_list3",
                                                   u"indexed_list4"};
    // The four reduced lists are optional, and a gap between them is allowed. Each is a triangle
    // list over the same vertices, with at most as many triangles as the polygons attribute says;
    // one index out of range fails the load.
    for (int32_t level = 0; level < 4; ++level) {
      const SString* text = Fmt::FindListValue(*mesh, kLevels[level]);
      if (!text) continue;
      Fmt::ParseIntegerList(text, Clamp32(3ull * polygons), indices);
      const uint32_t triangles = static_cast<uint32_t>(indices.size() / 3);
      if (!AllBelow(indices, size_t{triangles} * 3, vertices)) return 1;
      model->UpdateSubIndexedTriangleList(iMesh, level, 0, triangles, indices.data());
    }
    // Set for each indexed mesh, even one without reduced lists; 4.0 applies when the attribute is
    // absent.
    model->SetSubMeshDensity(iMesh, static_cast<float>(mesh->GetAttrReal(u"sub_mesh_density", 4.0)), 0xFFFFFFFFu);
  }
  // Extended attributes are all or nothing. With 2 per vertex and 3 vertices exactly 6 values are
  // needed; with 5 they are left out and the mesh is still loaded.
  if (extended > 0 && attributeCount > 0 && attributes.size() == attributeCount) {
    std::vector<uint32_t> words(attributes.size());
    // The model takes raw 32-bit words, so the bits of each float are kept: 1.0 becomes
    // 0x3F800000. A numeric cast would store 1 instead.
    for (size_t k = 0; k < attributes.size(); ++k) words[k] = std::bit_cast<uint32_t>(attributes[k]);
    model->SetExtendVertexAttribute(iMesh, extended, vertices, words.data());
  }
  return 0;
}

// Collects the groups first and adds them to the shared model in name order. An item without an id
// is skipped, since groups are stored by name.
int32_t S3DStdXMLModelLoader::ReadMeshGroups(S3DModelBuffer* model, SXMLDocument* element) {
  if (!model || !element) return 1;
  S3DModelBuffer* target = DataSource(model);
  std::vector<std::pair<SString, S3DModelBuffer::MeshGroup*>> made;
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* item = element->GetChildAt(i);
    if (!IsElement(item, u"group_item")) continue;
    const SString id = item->GetAttrString(u"id", u"");
    if (id.IsEmpty()) continue;
    auto* group = new S3DModelBuffer::MeshGroup;
    if (!group) continue;
    group->iFirstMesh = CountAttr(item, u"first_mesh");
    group->countMesh = CountAttr(item, u"mesh_count");
    group->centre[0] = item->GetAttrReal(u"center_x", 0.0);
    group->centre[1] = item->GetAttrReal(u"center_y", 0.0);
    group->centre[2] = item->GetAttrReal(u"center_z", 0.0);
    made.emplace_back(id, group);
  }
  AddInNameOrder(made, [&](const char16_t* name, S3DModelBuffer::MeshGroup* g) { target->AddMeshGroupAs(name, g); });
  return 0;
}

// Builds the morph targets, notes their names in the primitive records they act on, and applies
// them at the end. Unlike ReadMesh, it shortens a target with too few positions instead of failing
// the load.
int32_t S3DStdXMLModelLoader::ReadMorphMeshes(S3DModelBuffer* model, SXMLDocument* element) {
  if (!model || !element) return 1;
  std::vector<float> reals;
  std::vector<uint32_t> words;
  std::vector<std::pair<SString, S3DModelBuffer::MorphTarget*>> made;
  std::unordered_map<uint32_t, std::unordered_set<std::u16string>> namesOf;
  uint64_t zeroFilled = 0;
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* mesh = element->GetChildAt(i);
    if (!IsElement(mesh, u"mesh")) continue;
    const SString id = mesh->GetAttrString(u"id", u"");
    if (id.IsEmpty()) continue;
    uint32_t n = CountAttr(mesh, u"vertics");
    Fmt::ParseRealList(Fmt::FindListValue(*mesh, u"vertex"), Clamp32(3ull * n), reals);
    // A count its list does not back is cut to the values present.
    if (reals.size() / 3 < n) {
      const uint64_t missing = n - reals.size() / 3;
      if (n > kZeroFillVertices || zeroFilled + missing > kZeroFillBudget) {
        // Rounding up keeps a started vector: 7 values give 3 positions, the last with only x from
        // the file. The reduced n then also bounds the normal, uv, color and weight lists, so all
        // arrays agree in length.
        n = static_cast<uint32_t>((reals.size() + 2) / 3);
      } else {
        zeroFilled += missing;
      }
    }
    auto* target = new S3DModelBuffer::MorphTarget;
    if (!target) continue;
    target->countVertex = n;
    // Copies raw bytes, so the element types of array and vector must be the same plain type. The
    // empty case skips memcpy, whose pointers may not be null even for a size of 0.
    const auto fill = [](auto& array, const auto& values) {
      array.SetLength(static_cast<uint32_t>(values.size()));
      if (!values.empty()) std::memcpy(array.GetData(), values.data(), values.size() * sizeof(values[0]));
    };
    // Positions always get n entries. The other arrays are filled only when their list is present
    // and otherwise stay as the constructor left them.
    fill(target->positionDeltas, Vectors(reals, n));
    if (const SString* text = Fmt::FindListValue(*mesh, u"normal")) {
      Fmt::ParseRealList(text, Clamp32(3ull * n), reals);
      fill(target->normalDeltas, Vectors(reals, n));
    }
    if (const SString* text = Fmt::FindListValue(*mesh, u"uv_map")) {
      Fmt::ParseRealList(text, Clamp32(2ull * n), reals);
      fill(target->uvDeltas, Pairs(reals, n));
    }
    if (const SString* text = Fmt::FindListValue(*mesh, u"color_map")) {
      Fmt::ParseHexList(text, Clamp32(2ull * n), words);
      fill(target->colorDeltas, Colors(words, n));
    }
    if (const SString* text = Fmt::FindListValue(*mesh, u"weight_map")) {
      Fmt::ParseRealList(text, n, reals);
      // One weight per vertex; vertices past the end of the list get 0.
      reals.resize(n, 0.0f);
      fill(target->weights, reals);
    }
    made.emplace_back(id, target);
    if (const SString* text = Fmt::FindListValue(*mesh, u"rel_mesh")) {
      // rel_mesh holds indices of primitive records, which is why the meshes must be read before.
      // An index past the last record is skipped.
      const uint32_t meshes = model->GetPrimitiveRecordCount();
      Fmt::ParseIntegerList(text, UINT32_MAX, words);
      for (uint32_t index : words) {
        S3DModelBuffer::PrimitiveRecord* record = index < meshes ? model->GetPrimitiveRecord(static_cast<int32_t>(index)) : nullptr;
        if (!record) continue;
        // A mesh's names as a set, made when the section first names it:
        // searching its list for each name is quadratic in the names.
        auto [names, first] = namesOf.try_emplace(index);
        // On first use the set takes in the names the record already holds, so a name given before
        // this section is not added a second time.
        if (first)
          for (uint32_t k = 0; k < record->morphTargetNames.GetLength(); ++k)
            if (const SString* name = record->morphTargetNames[k]) names->second.emplace(name->GetString());
        // emplace reports false when the name is already there, as when one rel_mesh list repeats
        // an index or two targets share an id.
        if (!names->second.emplace(id.GetString()).second) continue;
        if (auto* name = new SString(id)) record->morphTargetNames.Add(name);
      }
    }
  }
  // Targets go to the model itself, not to the reference model, because the records that name them
  // are the model's own.
  AddInNameOrder(made, [&](const char16_t* name, S3DModelBuffer::MorphTarget* t) { model->AddMorphTargetAs(name, t); });
  // Must follow the adding of all targets: until then the records hold names that have no target
  // in the model yet.
  model->ApplyMorphMeshes();
  return 0;
}

// Reads two levels of names: morph_entries gives those of the division, and the entries inside
// each splitted_mesh give those of that member. A division without an id is kept under an empty
// name, whereas a splitted_mesh without an id is skipped.
int32_t S3DStdXMLModelLoader::ReadMeshDivisions(S3DModelBuffer* model, SXMLDocument* element) {
  if (!model || !element) return 1;
  S3DModelBuffer* target = DataSource(model);
  std::vector<std::pair<SString, S3DModelBuffer::MeshDivision*>> made;
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* mesh = element->GetChildAt(i);
    if (!IsElement(mesh, u"mesh")) continue;
    auto* division = new S3DModelBuffer::MeshDivision;
    if (!division) continue;
    // The pointer is stored before the division is filled. That works because the table receives
    // it only after the loop.
    made.emplace_back(mesh->GetAttrString(u"id", u""), division);
    if (SXMLDocument* entries = mesh->GetChildTag(SXMLDocument::tagElement, u"morph_entries")) {
      for (uint32_t k = 0; k < entries->GetChildCount(); ++k) {
        SXMLDocument* entry = entries->GetChildAt(k);
        if (!IsElement(entry, u"entry")) continue;
        if (const SString* name = entry->GetAttribute(u"morph_target")) division->AddName(name->GetString());
      }
    }
    for (uint32_t k = 0; k < mesh->GetChildCount(); ++k) {
      SXMLDocument* split = mesh->GetChildAt(k);
      if (!IsElement(split, u"splitted_mesh")) continue;
      const SString* id = split->GetAttribute(u"id");
      if (!id) continue;
      S3DModelBuffer::MeshDivision::Member* member = division->AddMember(id->GetString());
      if (!member) continue;
      for (uint32_t j = 0; j < split->GetChildCount(); ++j) {
        SXMLDocument* entry = split->GetChildAt(j);
        if (!IsElement(entry, u"entry")) continue;
        if (const SString* name = entry->GetAttribute(u"morph_target"))
          if (auto* copy = new SString(*name)) member->targetNames.Add(copy);
      }
    }
  }
  AddInNameOrder(made,
                 [&](const char16_t* name, S3DModelBuffer::MeshDivision* d) { target->AddMeshDivisionAs(name, d); });
  return 0;
}

// Serves both a new bone from ReadBones and an existing one from ReadBonePhysics. Flags and
// effective bones are replaced as a whole, while the bind matrix, IK and physics parameters change
// only when their element is present.
void S3DStdXMLModelLoader::ReadBoneProperties(S3DModelBoneSpace* bone, SXMLDocument* element) {
  if (!bone || !element) return;
  uint32_t flags = static_cast<uint32_t>(element->GetAttrFlags(u"flags", Fmt::boneFlags, 0));
  if (const SString* text = Fmt::FindChildText(*element, u"original_matrix")) {
    S4DFloatMatrix matrix;
    Fmt::ParseMatrixText(text, matrix);
    bone->SetBindMatrix(matrix);
    // The presence of a matrix sets this flag, whatever the flags attribute says, so SetBoneFlags
    // has to come after this block.
    flags |= S3DModelBoneSpace::flagBindMatrix;
  }
  bone->SetBoneFlags(flags);
  if (SXMLDocument* ik = element->GetChildTag(SXMLDocument::tagElement, u"ik_parameter")) {
    // Attributes left out take these defaults: full weight 1 and a bend range from 0 to 180.
    S3DBoneIKParameters p;
    p.flags = static_cast<uint32_t>(ik->GetAttrFlags(u"flags", Fmt::ikFlags, 0));
    p.weight = static_cast<float>(ik->GetAttrReal(u"weight", 1.0));
    p.minBent = static_cast<float>(ik->GetAttrReal(u"min_bent", 0.0));
    p.maxBent = static_cast<float>(ik->GetAttrReal(u"max_bent", 180.0));
    p.bendDirection[0] = static_cast<float>(ik->GetAttrReal(u"bend_dir_x", 0.0));
    p.bendDirection[1] = static_cast<float>(ik->GetAttrReal(u"bend_dir_y", 0.0));
    p.bendDirection[2] = static_cast<float>(ik->GetAttrReal(u"bend_dir_z", 0.0));
    bone->SetIKParameters(p);
  }
  if (SXMLDocument* physics = element->GetChildTag(SXMLDocument::tagElement, u"phys_material")) {
    S3DBonePhysicsParameters p;
    Fmt::ReadPhysicsMaterial(*physics, p);
    bone->SetPhysicsParameters(p);
    bone->SetPhysicsMaterialName(physics->GetAttrString(u"ref_id", u"").GetString());
  }
  // Needed when the bone already exists: without it a second reading would append to the old list.
  // It also means that an element without a list leaves the bone with none.
  bone->RemoveAllEffectiveBones();
  if (SXMLDocument* list = element->GetChildTag(SXMLDocument::tagElement, u"phys_effecive_bones")) {
    for (uint32_t i = 0; i < list->GetChildCount(); ++i) {
      SXMLDocument* entry = list->GetChildAt(i);
      if (!IsElement(entry, u"effecive_bone")) continue;
      bone->AddEffectiveBone(entry->GetAttrString(u"bone", u"").GetString(), entry->GetAttrReal(u"weight", 0.0));
    }
  }
}

// Expects a non-null element, which both callers have checked. Without a palette element the
// model's physics materials stay as they are.
void S3DStdXMLModelLoader::ReadPalette(S3DModelBuffer* model, SXMLDocument* element) {
  SXMLDocument* palette = element->GetChildTag(SXMLDocument::tagElement, u"phys_material_palette");
  if (!palette) return;
  std::vector<std::pair<SString, S3DModelBuffer::PhysicsMaterial*>> made;
  for (uint32_t i = 0; i < palette->GetChildCount(); ++i) {
    SXMLDocument* entry = palette->GetChildAt(i);
    if (!IsElement(entry, u"phys_material")) continue;
    auto* material = new S3DModelBuffer::PhysicsMaterial;
    if (!material) continue;
    Fmt::ReadPhysicsMaterial(*entry, *material);
    made.emplace_back(entry->GetAttrString(u"id", u""), material);
  }
  // Equal names in file order: the later one replaces the earlier.
  AddInNameOrder(made,
                 [&](const char16_t* name, S3DModelBuffer::PhysicsMaterial* m) { model->AddPhysicsMaterialAs(name, m); });
}

// Works in stages: create each bone with its properties and weights, add all bones by name, then
// link them to their parents. The meshes must be loaded already, since the weights are merged
// against the primitive records.
int32_t S3DStdXMLModelLoader::ReadBones(S3DModelBuffer* model, SXMLDocument* element) {
  if (!model || !element) return 1;
  std::vector<PendingLink> links;
  std::vector<std::pair<SString, S3DModelBoneSpace*>> made;
  std::vector<float> reals;
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* entry = element->GetChildAt(i);
    if (!IsElement(entry, u"bone")) continue;
    const SString id = entry->GetAttrString(u"id", u"");
    if (id.IsEmpty()) continue;
    auto* bone = new S3DModelBoneSpace;
    if (!bone) continue;
    made.emplace_back(id, bone);
    bone->SetOwnerModel(model);
    bone->SetLocalPosition(S3DVector{entry->GetAttrReal(u"x", 0.0), entry->GetAttrReal(u"y", 0.0),
                                entry->GetAttrReal(u"z", 0.0)});
    bone->SetBoneHandle(S3DVector{entry->GetAttrReal(u"handle_x", 0.0), entry->GetAttrReal(u"handle_y", 0.0),
                                  entry->GetAttrReal(u"handle_z", 0.0)});
    ReadBoneProperties(bone, entry);
    links.push_back(PendingLink{bone, entry->GetAttrString(u"parent", u"")});

    MSystem::SObjectArray<BoneWeightEntry> entries;
    if (SXMLDocument* maps = entry->GetChildTag(SXMLDocument::tagElement, u"weight_maps")) {
      for (uint32_t k = 0; k < maps->GetChildCount(); ++k) {
        SXMLDocument* map = maps->GetChildAt(k);
        if (!IsElement(map, u"weight_map")) continue;
        const SString* text = OwnText(map);
        if (!text) continue;
        auto* weights = new BoneWeightEntry;
        if (!weights) continue;
        // Without target_mesh the index is -1, which the loop that sets the mesh matrices passes
        // over.
        weights->iPrimitive = static_cast<int32_t>(map->GetAttrInteger(u"target_mesh", -1));
        S4DFloatMatrix m;
        Fmt::ParseMatrixText(map->GetAttribute(u"inv_mesh_matrix"), m);
        std::memcpy(weights->inverseMatrix, &m.m[0][0], sizeof weights->inverseMatrix);
        Fmt::ParseMatrixText(map->GetAttribute(u"rel_mesh_matrix"), m);
        std::memcpy(weights->relativeMatrix, &m.m[0][0], sizeof weights->relativeMatrix);
        // The count attribute is an upper limit only. A shorter list gives a shorter weight array,
        // and a missing count gives an empty one.
        Fmt::ParseRealList(text, CountAttr(map, u"count"), reals);
        weights->weights.SetLength(static_cast<uint32_t>(reals.size()));
        if (!reals.empty()) std::memcpy(weights->weights.GetData(), reals.data(), reals.size() * sizeof(float));
        entries.Add(weights);
      }
    }
    BoneWeightRange range;
    // Joins the weight lists of this bone, one per mesh, into a single run with a first vertex, a
    // first normal and one weight array, the form SetWeightTable takes.
    S3DModelBuilder::MergeBoneWeights(range, model, entries.GetData(), entries.GetLength());
    // A bone whose maps yield nothing gets neither a weight table nor mesh matrices.
    if (!range.IsEmpty()) {
      bone->SetWeightTable(model, static_cast<uint32_t>(range.iFirstVertex), static_cast<uint32_t>(range.iFirstNormal),
                         range.weights.GetLength(), range.weights.GetData());
      for (uint32_t k = 0; k < entries.GetLength(); ++k) {
        const BoneWeightEntry* e = entries.GetAt(k);
        // The sign is tested before the cast, so a negative index is recognised as such; an index
        // past the last record is skipped too.
        if (!e || e->iPrimitive < 0 || static_cast<uint32_t>(e->iPrimitive) >= model->GetPrimitiveRecordCount())
          continue;
        S4DFloatMatrix inverse, relative;
        std::memcpy(&inverse.m[0][0], e->inverseMatrix, sizeof e->inverseMatrix);
        std::memcpy(&relative.m[0][0], e->relativeMatrix, sizeof e->relativeMatrix);
        bone->SetMeshMatrices(e->iPrimitive, inverse, relative);
      }
    }
  }
  // All bones must be in the model before the links are resolved, because GetBoneAs finds parents
  // by name.
  AddInNameOrder(made, [&](const char16_t* name, S3DModelBoneSpace* bone) { model->AddBoneAs(name, bone); });
  // Parents resolve in reading order; a link that would make a bone its
  // own ancestor is refused by the tree and the bone stays unattached.
  for (PendingLink& link : links) {
    S3DScene::Space* parent = nullptr;
    if (link.parent.IsEmpty()) {
      // A bone that names no parent hangs directly under the root.
      parent = &model->GetRootBone();
    } else {
      parent = model->GetBoneAs(link.parent.GetString());
    }
    // A parent name that no bone has, or a bone naming itself, leaves the bone unattached and the
    // load goes on.
    if (!parent || parent == link.bone) continue;
    parent->AddSpace(link.bone);
  }
  // These two calls come after the linking, so they see the finished hierarchy.
  model->UpdateBoneNames();
  model->FinishBones();
  ReadPalette(model, element);
  return 0;
}

// Updates bones already in the model, found by id, and then reads the palette. It creates no bones
// and leaves positions, parents and weights alone; an id the model does not have is skipped.
int32_t S3DStdXMLModelLoader::ReadBonePhysics(S3DModelBuffer* model, SXMLDocument* element) {
  if (!model || !element) return 1;
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* entry = element->GetChildAt(i);
    if (!IsElement(entry, u"bone")) continue;
    const SString id = entry->GetAttrString(u"id", u"");
    if (id.IsEmpty()) continue;
    if (S3DModelBoneSpace* bone = model->GetBoneAs(id.GetString())) ReadBoneProperties(bone, entry);
  }
  ReadPalette(model, element);
  return 0;
}

int32_t S3DStdXMLModelLoader::ReadMarkers(S3DModelBuffer* model, SXMLDocument* element) {
  if (!model || !element) return 1;
  // Markers are stored in the shared model, and a failure there becomes the result of the section.
  return DataSource(model)->ReadMarkersXML(*element);
}

// A cloth_entries section is accepted and its content ignored, so its presence does not stop the
// load.
int32_t S3DStdXMLModelLoader::ReadClothEntries(S3DModelBuffer*, SXMLDocument*) { return 0; }

int32_t S3DStdXMLModelLoader::ReadPoses(S3DModelBuffer* model, SXMLDocument* element) {
  if (!model || !element) return 1;
  // Poses go into the pose library of the shared model, whose result is passed on as the section's
  // own.
  return DataSource(model)->GetPoseLibrary().LoadLibraryXML(element);
}

// Returns success for each child of extensions without reading it, so a file that carries
// extensions still loads.
int32_t S3DStdXMLModelLoader::ReadExtension(S3DModelBuffer*, SXMLDocument*) { return 0; }

}  // namespace MirelGL
