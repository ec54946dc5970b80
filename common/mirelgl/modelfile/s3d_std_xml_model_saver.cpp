// The XML model file writer.
#include "common/mirelgl/modelfile/s3d_std_xml_model_saver.h"

#include <bit>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_saver_mesh_map.h"
#include "common/mirelgl/modelfile/s3d_xml_model_format.h"
#include "system/s_xml_document.h"

namespace MirelGL {

// Turns a model buffer into one XML document under a "model" root, with the texture images as
// separate files opened through the same file interface. SetImageFormat sets the type, extension
// and encoder words that the texture pass uses, so it has to be called before WriteModel to take
// effect. WriteModel puts the images out first, then lets the section writers fill their elements
// in memory, and writes the finished tree last. Meshes that cannot be expressed in the file are
// left out, which shifts the numbers of those behind them. The sections that refer to meshes by
// number therefore work from the map of MapWrittenMeshes, not from the model's own indices. The
// writers return 0 for success and 1 for failure.
ZSL_IMPLEMENT_NAMED_CLASS(S3DStdXMLModelSaver, "MirelGL::S3DStdXMLModelSaver")

namespace {

using MSystem::SString;
using MSystem::SXMLDocument;
namespace Fmt = XMLModelFormat;

constexpr uint32_t kOpenForWriting = 0x85;  // create, replace, write, create folders

// Textures, materials, mesh groups, morph targets, divisions and poses are fetched through here,
// so a model that borrows them from a reference model still saves them. Mesh records, vertex
// pools, bones and the physics palette are taken from the model itself.
S3DModelBuffer* DataSource(S3DModelBuffer* model) {
  return model->GetReferenceModel() ? model->GetReferenceModel() : model;
}

// The child is attached while still empty and the callers fill it through the returned pointer, so
// the parent must hold this very node and the pointer is good only as long as the tree is.
SXMLDocument* AddElement(SXMLDocument* parent, const char16_t* tag) {
  auto* child = new SXMLDocument;
  if (!child) return nullptr;
  child->SetTag(tag);
  parent->AddChild(child);
  return child;
}

// A child element holding one text node.
void AddTextElement(SXMLDocument* parent, const char16_t* tag, const SString& text) {
  // A child that could not be made is passed over without a result, so the caller cannot tell that
  // the list is absent.
  if (SXMLDocument* child = AddElement(parent, tag)) child->SetContents(text.GetString());
}

using SaverMeshMap::InPool;
using SaverMeshMap::WrittenMeshesByMorphName;

// The mesh's material name, looked up by identity; null when no library
// the model reaches holds it.
const char16_t* MaterialName(S3DModelBuffer* model, const S3DModelBuffer::PrimitiveRecord* record) {
  // A null name decides more than an attribute: MapWrittenMeshes leaves out a mesh whose material
  // has no name, and so WriteMeshes can use the result unchecked.
  if (!record->pMaterial) return nullptr;
  return DataSource(model)->GetMaterialLibrary().GetMaterialIdentityOf(record->pMaterial);
}

// The stored copy of a side document: the node itself when it is that
// element, else its first child element of that name.
const SXMLDocument* StoredElement(const SXMLDocument& stored, const char16_t* tag) {
  if (stored.GetTagType() == SXMLDocument::tagElement) {
    // An element with another name ends the search with null; its children are not looked at. Only
    // a node that is not an element itself is searched one level down.
    return SString::CompareText(stored.GetTagName().GetString(), tag) == 0 ? &stored : nullptr;
  }
  return stored.GetChildTag(SXMLDocument::tagElement, tag);
}

// The whole index list of the record's type: its own, or for a list given
// without indices (vertices drawn in order) the sequence 0, 1, 2 ...
uint64_t IndexCount(const S3DModelBuffer::PrimitiveRecord* r) {
  // The product is taken in 64 bits because a count from the record can pass 32 bits:
  // 2,000,000,000 triangles need 6,000,000,000 indices.
  return uint64_t{Fmt::IndicesPerPrimitive(r->typePrimitive)} * r->countPrimitive;
}
bool IndexListWritable(const S3DModelBuffer::PrimitiveRecord* r) {
  // A list is writable if it holds enough indices, or if the sequence that would replace it stays
  // below the vertex count. Two triangles without indices need 0 to 5: with 6 vertices that works,
  // with 4 the indices 4 and 5 would point past the mesh, and the reader refuses such a mesh.
  const uint64_t n = IndexCount(r);
  return r->indices.GetLength() >= n || n <= r->countVertex;
}


}  // namespace

bool S3DStdXMLModelSaver::IsSupportedMimeType(const char16_t* mimeType) const {
  return mimeType && SString::CompareTextNoCase(mimeType, Fmt::mimeType) == 0;
}

// Null arguments count as empty text, and the settings stay in force for later WriteModel calls
// until this is called again.
int32_t S3DStdXMLModelSaver::SetImageFormat(const char16_t* mimeType, const char16_t* extension,
                                            const uint32_t* encoderWords) {
  m_strMimeType.SetString(mimeType ? mimeType : u"");
  // The extension ends every texture file name: it may not lead elsewhere.
  m_strExtension.SetString(u"");
  for (const char16_t* p = extension ? extension : u""; *p; ++p) {
    const char16_t c = *p;
    // Characters outside this set become an underscore, path separators included, so "a/b" turns
    // into "a_b" and then, with the dot added below, ".a_b". Units from 128 up are kept as they
    // are.
    const bool kept = c >= 128 || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      c == u'.' || c == u'@' || c == u'_';
    m_strExtension.AppendChar(kept ? c : u'_');
  }
  // Both "png" and ".png" end as ".png". An empty extension gets no dot, and the texture files are
  // then named by their stem alone.
  if (!m_strExtension.IsEmpty() && m_strExtension.GetCharAt(0) != u'.') {
    SString dotted(u".");
    dotted += m_strExtension;
    m_strExtension = dotted;
  }
  // A zero first word means that there are no encoder parameters: WriteTextures then hands the
  // encoder a null pointer, whatever the second word holds.
  m_encoderWords[0] = 0;
  if (encoderWords) {
    m_encoderWords[0] = encoderWords[0];
    m_encoderWords[1] = encoderWords[1];
  }
  return 0;
}

// Makes a lower-case file name body from a texture name: "..Body Skin" becomes "body_skin".
// Different names can give the same stem, as "Face" and "face" do, so the caller has to settle
// clashes.
SString S3DStdXMLModelSaver::MakeFileStem(const char16_t* name) {
  SString stem;
  bool leading = true;
  uint32_t units = 0;
  for (const char16_t* p = name ? name : u""; *p; ++p) {
    char16_t c = *p;
    // Dots are dropped only ahead of the first other character, so the stem cannot be "." or ".."
    // or begin with a dot; later dots stay.
    if (leading && c == u'.') continue;
    // A file name holds at most 255 bytes: 64 units (at most 192 bytes of
    // UTF-8) leave room for a number and the extension. A pair is kept
    // whole or left out.
    const bool pair = c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000;
    // The test runs before anything is appended. With 63 units used, a pair would make 65, so the
    // stem ends at 63 instead of holding half a character.
    if (units + (pair ? 2 : 1) > kMaxStemUnits) break;
    units += pair ? 2 : 1;
    if (pair) {
      stem.AppendChar(c);
      // Steps onto the second half of the pair; the loop's own increment then moves past it, so it
      // is not handled again as a single unit.
      c = *++p;
      stem.AppendChar(c);
      leading = false;
      continue;
    }
    leading = false;
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    const bool kept = c >= 128 || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || c == u'.' || c == u'@' ||
                      c == u'_';
    stem.AppendChar(kept ? c : u'_');
  }
  // An empty or null name, or one made of dots alone, leaves nothing to build on, and without this
  // the file name would be the extension only.
  if (stem.IsEmpty()) stem = u"texture";
  return stem;
}

// Gives for each mesh of the model its number in the file, or -1 if it is not written. With four
// meshes of which the second is left out, the map is 0, -1, 1, 2. WriteMeshes must write exactly
// the meshes with a number, in this order; any other condition added there would make groups,
// morph meshes and bone weights point at the wrong mesh. A null model gives an empty map.
void S3DStdXMLModelSaver::MapWrittenMeshes(S3DModelBuffer* model, MSystem::SArray<int32_t>& map) {
  const uint32_t n = model ? model->GetPrimitiveRecordCount() : 0;
  map.SetLength(n);
  int32_t written = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const S3DModelBuffer::PrimitiveRecord* r = model->GetPrimitiveRecord(static_cast<int32_t>(i));
    // The conditions are those WriteMeshes relies on without testing again: a known primitive
    // type, a position range that passes InPool, a material name and, for types other than 5, an
    // index list that can be written. Type 5, the strip, is exempt from the last one because its
    // index list is optional.
    const bool kept = r && (r->typePrimitive == 0 || r->typePrimitive == 2 || r->typePrimitive == 4 ||
                            r->typePrimitive == 5) &&
                      InPool(r->iFirstPosition, r->countVertex, model->GetPositionCount()) && MaterialName(model, r) &&
                      (r->typePrimitive == 5 || IndexListWritable(r));
    map[i] = kept ? written++ : -1;
  }
}

// A result of 1 has two meanings: nothing was written to the document, or it was written although
// some section failed. Null arguments, a failed texture or a missing section element end the call
// before the document is written.
int32_t S3DStdXMLModelSaver::WriteModel(MSystem::SFileInterface* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  SXMLDocument root;
  root.SetTag(u"model");
  SXMLDocument* textures = root.GetOrAddElement(u"textures");
  if (!textures) return 1;
  // Textures come before the table below because their writer also needs the file, and because
  // their failure stops the save while that of a later section does not.
  if (const int32_t result = WriteTextures(textures, model, file)) return result;
  int32_t failed = 0;
  using Writer = int32_t (S3DStdXMLModelSaver::*)(SXMLDocument*, S3DModelBuffer*);
  // The order here is the order of the elements in the file. The entry for bones has no writer
  // because WriteBones takes a third argument and does not fit the pointer type; the loop calls it
  // directly, with mode 0.
  static constexpr struct {
    const char16_t* tag;
    Writer writer;
  } kSections[] = {
      {u"materials", &S3DStdXMLModelSaver::WriteMaterials},     {u"meshs", &S3DStdXMLModelSaver::WriteMeshes},
      {u"mesh_group", &S3DStdXMLModelSaver::WriteMeshGroups},   {u"morph_meshs", &S3DStdXMLModelSaver::WriteMorphMeshes},
      {u"mesh_div", &S3DStdXMLModelSaver::WriteMeshDivisions},  {u"bones", nullptr},
      {u"markers", &S3DStdXMLModelSaver::WriteMarkers},         {u"poses", &S3DStdXMLModelSaver::WritePoses},
  };
  for (const auto& section : kSections) {
    SXMLDocument* element = root.GetOrAddElement(section.tag);
    if (!element) return 1;
    const int32_t result = section.writer ? (this->*section.writer)(element, model) : WriteBones(element, model, 0);
    // The failure is only noted, so the remaining sections are still filled and the document still
    // goes out, with the failed section as far as it got.
    if (result != 0) failed = 1;
  }
  // These two documents are stored in the model as ready XML. A copy is attached to the tree so
  // that the stored node stays with the model; one that is not there leaves no element behind.
  for (const auto& [stored, tag] : {std::pair<SXMLDocument*, const char16_t*>{&model->GetMetaInfo(), u"meta_info"},
                                    {&model->GetSceneElement(), u"scene"}}) {
    if (const SXMLDocument* element = StoredElement(*stored, tag)) {
      if (auto* copy = new SXMLDocument(*element)) root.AddChild(copy);
    }
  }
  SXMLDocument* extensions = root.GetOrAddElement(u"extensions");
  if (!extensions || WriteExtensions(extensions, model) != 0) failed = 1;
  if (root.WriteDocument(static_cast<MSystem::SOutputStream*>(file)) != 0) return 1;
  return failed;
}

int32_t S3DStdXMLModelSaver::WriteTextures(SXMLDocument* element, S3DModelBuffer* model,
                                           MSystem::SFileInterface* file) {
  if (!element || !model || !file) return 1;
  S3DTextureLibrary& library = DataSource(model)->GetTextureLibrary();
  const uint32_t count = library.GetOwnTextureCount();
  for (uint32_t i = 0; i < count; ++i) {
    const char16_t* name = library.GetTextureIdentityAt(static_cast<int32_t>(i));
    MGLImageObject* image = library.GetTextureAt(static_cast<int32_t>(i));
    // A texture without a name or an image is passed over without failing the save, and no entry
    // is written for it.
    if (!name || !*name || !image) continue;
    const SString stem = MakeFileStem(name);
    SString fileName = stem;
    fileName += m_strExtension;
    // An existing file is not replaced while a free number can be found: with "face.png" present,
    // "face1.png" is tried, then "face2.png". This also keeps apart two textures of one save with
    // the same stem, because the first file already exists when the second is named.
    if (file->IsExistingFile(fileName.GetString())) {
      for (uint32_t n = 1; n <= kMaxNameNumber; ++n) {
        fileName = stem;
        fileName += SString(static_cast<int64_t>(n), 0, 10);
        fileName += m_strExtension;
        if (!file->IsExistingFile(fileName.GetString())) break;
      }
    }
    MSystem::SFileInterface* out = file->OpenFile(fileName.GetString(), kOpenForWriting);
    if (!out) return 1;
    const MGLImageEncodeParam param{m_encoderWords[0], m_encoderWords[1]};
    const int32_t written =
        MGLImageEncoderManager::WriteImage(out, image, m_strMimeType.GetString(), m_encoderWords[0] ? &param : nullptr);
    // The stream belongs to this method. It is released before the result is looked at, so a
    // failed encode does not leak it, and before the next texture tests which files exist.
    delete out;
    if (written != 0) return 1;
    SXMLDocument* entry = AddElement(element, u"image");
    if (!entry) return 1;
    // The id keeps the texture's name untouched, while src holds the cleaned and perhaps numbered
    // file name; the two must not be swapped or derived from each other.
    entry->SetAttrString(u"id", name);
    entry->SetAttrString(u"src", fileName.GetString());
    entry->SetAttrString(u"mime", m_strMimeType.GetString());
  }
  return 0;
}

int32_t S3DStdXMLModelSaver::WriteMaterials(SXMLDocument* element, S3DModelBuffer* model) {
  if (!element || !model) return 1;
  S3DModelBuffer* source = DataSource(model);
  // Both libraries must come from the same source, as the materials are written against the
  // texture library passed along here.
  return source->GetMaterialLibrary().WriteLibraryXML(element, &source->GetTextureLibrary());
}

int32_t S3DStdXMLModelSaver::WriteMeshes(SXMLDocument* element, S3DModelBuffer* model) {
  if (!element || !model) return 1;
  MSystem::SArray<int32_t> map;
  MapWrittenMeshes(model, map);
  std::vector<float> values;
  for (uint32_t i = 0; i < map.GetLength(); ++i) {
    // The map alone decides what is skipped. The record pointer and the material name need no null
    // test below, since a mesh with a number has passed both.
    if (map[i] < 0) continue;
    const S3DModelBuffer::PrimitiveRecord* r = model->GetPrimitiveRecord(static_cast<int32_t>(i));
    const int32_t type = r->typePrimitive;
    SXMLDocument* mesh = AddElement(element, type == 4   ? u"indexed_triangle_list"
                                             : type == 5 ? u"triangle_strip"
                                                         : u"primitive");
    if (!mesh) return 1;
    const uint32_t n = r->countVertex;
    mesh->SetAttrString(u"material", MaterialName(model, r));
    mesh->SetAttrInteger(u"polygons", r->countPrimitive);
    mesh->SetAttrInteger(u"vertics", n);
    mesh->SetAttrInteger(u"ex_attr_count", r->countExtendAttribute);
    mesh->SetAttrReal(u"sub_mesh_density", r->fpDensity);
    // The strip is identified by its element name; the other types carry the keyword, which is
    // what tells types 0 and 2 apart under the shared "primitive" name.
    if (type != 5) mesh->SetAttrKeyword(u"primitive_type", Fmt::primitiveTypes, type);

    SString text;
    // The buffer is shared by positions, normals and extended attributes, so it is sized again for
    // each mesh. Each list is formatted before the next one overwrites it.
    values.resize(size_t{3} * n);
    for (uint32_t k = 0; k < n; ++k) {
      const S4DFloatVector* p = model->GetPosition(static_cast<uint32_t>(r->iFirstPosition) + k);
      values[3 * k] = p->x;
      values[3 * k + 1] = p->y;
      values[3 * k + 2] = p->z;
    }
    Fmt::FormatRealList(text, values.data(), 3 * n, 3);
    AddTextElement(mesh, u"vertex", text);
    // Normals are optional: a range that does not fit the pool drops the list, not the mesh.
    if (InPool(r->iFirstNormal, n, model->GetNormalCount())) {
      for (uint32_t k = 0; k < n; ++k) {
        const S4DFloatVector* p = model->GetNormal(static_cast<uint32_t>(r->iFirstNormal) + k);
        values[3 * k] = p->x;
        values[3 * k + 1] = p->y;
        values[3 * k + 2] = p->z;
      }
      text.SetString(u"");
      Fmt::FormatRealList(text, values.data(), 3 * n, 3);
      AddTextElement(mesh, u"normal", text);
    }
    // The pairs are handed over as one run of 2 * n reals starting at the first x, so an element
    // must be exactly two adjacent floats; 3 vertices give 6 reals. The test for n is needed
    // because an empty array has no element 0 to take the address of.
    if (r->uvs.GetLength() >= n && n) {
      text.SetString(u"");
      Fmt::FormatRealList(text, &r->uvs.GetData()[0].x, 2 * n, 4);
      AddTextElement(mesh, u"uv_map", text);
    }
    if (r->colors.GetLength() >= n && n) {
      text.SetString(u"");
      Fmt::FormatColorList(text, &r->colors.GetData()[0].rgbMul, n);
      AddTextElement(mesh, u"color_map", text);
    }
    const uint64_t attributes = uint64_t{r->countExtendAttribute} * n;
    if (r->countExtendAttribute > 0 && attributes > 0 && r->extendAttributes.GetLength() >= attributes) {
      values.resize(attributes);
      // The attributes are stored as 32-bit patterns, so the bits are reinterpreted and not
      // converted: 0x3F800000 becomes 1.0, where a cast would give 1065353216.
      for (uint64_t k = 0; k < attributes; ++k) values[k] = std::bit_cast<float>(r->extendAttributes[static_cast<uint32_t>(k)]);
      text.SetString(u"");
      Fmt::FormatRealList(text, values.data(), static_cast<uint32_t>(attributes), r->countExtendAttribute);
      AddTextElement(mesh, u"ex_attr_elements", text);
    }
    // The whole index list of the type (one, two or three per primitive).
    // The reader refuses a list without one, so a list drawn in order
    // gets its sequence.
    const uint64_t indices = IndexCount(r);
    if (type != 5) {
      std::vector<uint32_t> sequence;
      const uint32_t* list = r->indices.GetData();
      // A stored list that is too short is replaced as a whole, not extended. Two triangles with 3
      // stored indices and 6 vertices are written as 0 1 2 3 4 5; IndexListWritable has already
      // made sure that the sequence stays below the vertex count.
      if (r->indices.GetLength() < indices) {
        sequence.resize(indices);
        for (uint32_t k = 0; k < indices; ++k) sequence[k] = k;
        list = sequence.data();
      }
      text.SetString(u"");
      Fmt::FormatIntegerList(text, list, static_cast<uint32_t>(indices));
      AddTextElement(mesh, u"indexed_list", text);
    } else if (r->indices.GetLength() >= 3) {
      // An indexed strip's list, of its own length.
      text.SetString(u"");
      Fmt::FormatIntegerList(text, r->indices.GetData(), r->indices.GetLength());
      AddTextElement(mesh, u"indexed_list", text);
    }
    static constexpr const char16_t* kLevels[4] = {u"indexed_list1", u"indexed_list2", u"indexed_list3",
                                                   u"indexed_list4"};
    for (uint32_t level = 0; level < 4; ++level) {
      // The stored count is in triangles, so a level of 10 needs 30 indices. Levels are judged one
      // by one: one that is empty or too short is left out, and the others keep their own numbered
      // tag.
      const uint64_t sub = uint64_t{3} * r->countSubList[level];
      if (!sub || r->subIndices[level].GetLength() < sub) continue;
      text.SetString(u"");
      Fmt::FormatIntegerList(text, r->subIndices[level].GetData(), static_cast<uint32_t>(sub));
      AddTextElement(mesh, kLevels[level], text);
    }
  }
  return 0;
}

// Groups are stored as ranges over the model's meshes and have to be recounted over the written
// ones. Skipping keeps the order, so the written meshes of a group are still one unbroken range.
int32_t S3DStdXMLModelSaver::WriteMeshGroups(SXMLDocument* element, S3DModelBuffer* model) {
  if (!element || !model) return 1;
  MSystem::SArray<int32_t> map;
  MapWrittenMeshes(model, map);
  // before[i]: meshes written ahead of mesh i.
  std::vector<uint32_t> before(map.GetLength() + 1, 0);
  // For the map 0, -1, 1, 2 this gives 0, 1, 1, 2, 3. The extra last entry lets a range end at, or
  // start from, the mesh count.
  for (uint32_t i = 0; i < map.GetLength(); ++i) before[i + 1] = before[i] + (map[i] >= 0 ? 1 : 0);
  const auto& groups = DataSource(model)->GetMeshGroups();
  const uint64_t meshes = map.GetLength();
  for (uint32_t g = 0; g < groups.GetLength(); ++g) {
    const S3DModelBuffer::MeshGroup* group = groups.GetValueAt(g);
    if (!group) continue;
    const uint64_t first = std::min<uint64_t>(group->iFirstMesh, meshes);
    // The sum is made in 64 bits so that a large start plus count cannot wrap, then cut to the
    // meshes present. With the map above, a group of 2 meshes from mesh 1 has first 1 and end 3,
    // giving first_mesh 1 and mesh_count 2 - 1 = 1.
    const uint64_t end = std::min<uint64_t>(uint64_t{group->iFirstMesh} + group->countMesh, meshes);
    const uint32_t count = before[end] - before[first];
    // A group that lost all its meshes is dropped, while one that was empty from the start is kept
    // with a count of 0.
    if (group->countMesh > 0 && count == 0) continue;
    SXMLDocument* item = AddElement(element, u"group_item");
    if (!item) return 1;
    item->SetAttrString(u"id", groups.GetTagAt(g).GetString());
    item->SetAttrInteger(u"first_mesh", before[first]);
    item->SetAttrInteger(u"mesh_count", count);
    item->SetAttrReal(u"center_x", group->centre[0]);
    item->SetAttrReal(u"center_y", group->centre[1]);
    item->SetAttrReal(u"center_z", group->centre[2]);
  }
  return 0;
}

int32_t S3DStdXMLModelSaver::WriteMorphMeshes(SXMLDocument* element, S3DModelBuffer* model) {
  if (!element || !model) return 1;
  MSystem::SArray<int32_t> map;
  MapWrittenMeshes(model, map);
  const auto& targets = DataSource(model)->GetMorphTargets();
  // The names are gathered once for all targets, from the same map, so the numbers written to
  // rel_mesh agree with the mesh section.
  const auto meshesOf = WrittenMeshesByMorphName(model, map);
  std::vector<float> values;
  for (uint32_t t = 0; t < targets.GetLength(); ++t) {
    const S3DModelBuffer::MorphTarget* target = targets.GetValueAt(t);
    if (!target) continue;
    const char16_t* id = targets.GetTagAt(t).GetString();
    SXMLDocument* mesh = AddElement(element, u"mesh");
    if (!mesh) return 1;
    const uint32_t n = target->countVertex;
    mesh->SetAttrString(u"id", id);
    mesh->SetAttrInteger(u"vertics", n);
    SString text;
    // An array shorter than the vertex count is left out whole, because a partial list could not
    // be matched to the vertices. The shared text and value buffers are refilled on each call.
    const auto vectors = [&](const MSystem::SArray<S4DFloatVector>& array, const char16_t* tag) {
      if (array.GetLength() < n || !n) return;
      values.resize(size_t{3} * n);
      for (uint32_t k = 0; k < n; ++k) {
        values[3 * k] = array[k].x;
        values[3 * k + 1] = array[k].y;
        values[3 * k + 2] = array[k].z;
      }
      text.SetString(u"");
      Fmt::FormatRealList(text, values.data(), 3 * n, 3);
      AddTextElement(mesh, tag, text);
    };
    vectors(target->positionDeltas, u"vertex");
    vectors(target->normalDeltas, u"normal");
    if (n && target->uvDeltas.GetLength() >= n) {
      text.SetString(u"");
      Fmt::FormatRealList(text, &target->uvDeltas.GetData()[0].x, 2 * n, 4);
      AddTextElement(mesh, u"uv_map", text);
    }
    if (n && target->colorDeltas.GetLength() >= n) {
      text.SetString(u"");
      Fmt::FormatColorList(text, &target->colorDeltas.GetData()[0].rgbMul, n);
      AddTextElement(mesh, u"color_map", text);
    }
    if (n && target->weights.GetLength() >= n) {
      text.SetString(u"");
      Fmt::FormatRealList(text, target->weights.GetData(), n, 4);
      AddTextElement(mesh, u"weight_map", text);
    }
    text.SetString(u"");
    // A target used by the written meshes 0 and 3 gives "0 3 ". One that no written mesh uses
    // still gets its rel_mesh element, with empty text, and a null id is looked up as the empty
    // name.
    if (const auto found = meshesOf.find(id ? id : u""); found != meshesOf.end()) {
      for (const uint32_t written : found->second) {
        text += SString(static_cast<int64_t>(written), 0, 10);
        text.AppendChar(u' ');
      }
    }
    AddTextElement(mesh, u"rel_mesh", text);
  }
  return 0;
}

// Writes each division in two levels: the names of the division itself under morph_entries, then
// one splitted_mesh per member with the target names of that member. Everything is linked by name,
// so no mesh map is needed here.
int32_t S3DStdXMLModelSaver::WriteMeshDivisions(SXMLDocument* element, S3DModelBuffer* model) {
  if (!element || !model) return 1;
  const auto& divisions = DataSource(model)->GetMeshDivisions();
  for (uint32_t d = 0; d < divisions.GetLength(); ++d) {
    const S3DModelBuffer::MeshDivision* division = divisions.GetValueAt(d);
    if (!division) continue;
    SXMLDocument* mesh = AddElement(element, u"mesh");
    if (!mesh) return 1;
    mesh->SetAttrString(u"id", divisions.GetTagAt(d).GetString());
    SXMLDocument* entries = AddElement(mesh, u"morph_entries");
    if (!entries) return 1;
    for (uint32_t k = 0; k < division->GetNameCount(); ++k) {
      const SString* name = division->GetNameAt(k);
      if (!name) continue;
      // An entry that cannot be made is passed over, whereas a missing container ends the section
      // with 1.
      if (SXMLDocument* entry = AddElement(entries, u"entry")) entry->SetAttrString(u"morph_target", name->GetString());
    }
    for (uint32_t k = 0; k < division->GetMemberCount(); ++k) {
      const S3DModelBuffer::MeshDivision::Member* member = division->GetMemberAt(k);
      if (!member) continue;
      SXMLDocument* split = AddElement(mesh, u"splitted_mesh");
      if (!split) return 1;
      split->SetAttrString(u"id", member->meshName.GetString());
      for (uint32_t j = 0; j < member->targetNames.GetLength(); ++j) {
        const SString* name = member->targetNames.GetAt(j);
        if (!name) continue;
        if (SXMLDocument* entry = AddElement(split, u"entry")) entry->SetAttrString(u"morph_target", name->GetString());
      }
    }
  }
  return 0;
}

// Bit 0 of mode restricts the output to bones with the physics flag and leaves out their weight
// maps; the material palette is written in either mode.
int32_t S3DStdXMLModelSaver::WriteBones(SXMLDocument* element, S3DModelBuffer* model, uint32_t mode) {
  if (!element || !model) return 1;
  const bool physicsOnly = (mode & 1) != 0;
  MSystem::SArray<int32_t> map;
  MapWrittenMeshes(model, map);
  const auto& bones = model->GetBoneTable();
  std::vector<float> weights;
  for (uint32_t b = 0; b < bones.GetLength(); ++b) {
    S3DModelBoneSpace* bone = bones.GetValueAt(b);
    if (!bone) continue;
    const uint32_t flags = bone->GetBoneFlags();
    if (physicsOnly && !(flags & S3DModelBoneSpace::flagPhysics)) continue;
    SXMLDocument* entry = AddElement(element, u"bone");
    if (!entry) return 1;
    entry->SetAttrString(u"id", bones.GetTagAt(b).GetString());
    const S3DVector& p = bone->GetLocalPosition();
    const S3DVector& h = bone->GetBoneHandle();
    entry->SetAttrReal(u"x", p.x);
    entry->SetAttrReal(u"y", p.y);
    entry->SetAttrReal(u"z", p.z);
    entry->SetAttrReal(u"handle_x", h.x);
    entry->SetAttrReal(u"handle_y", h.y);
    entry->SetAttrReal(u"handle_z", h.z);
    // Only the bits 0x001, 0x010 and 0x100 reach the file: flags of 0x113 are written as 0x111. A
    // new flag needs its bit added to this mask as well as to the keyword table.
    entry->SetAttrFlags(u"flags", Fmt::boneFlags, flags & 0x111u);
    SString text;
    // The flag guards the pointer: the matrix is dereferenced without a null test, so the two must
    // be set and cleared together.
    if (flags & S3DModelBoneSpace::flagBindMatrix) {
      Fmt::FormatMatrix(text, *bone->GetBindMatrix());
      AddTextElement(entry, u"original_matrix", text);
    }
    if (SXMLDocument* ik = AddElement(entry, u"ik_parameter")) {
      const S3DBoneIKParameters* k = bone->GetIKParameters();
      // The mask keeps bits 0 to 3 and bit 15, so 0x8013 is written as 0x8003.
      ik->SetAttrFlags(u"flags", Fmt::ikFlags, k->flags & 0x800Fu);
      ik->SetAttrReal(u"weight", k->weight);
      ik->SetAttrReal(u"min_bent", k->minBent);
      ik->SetAttrReal(u"max_bent", k->maxBent);
      ik->SetAttrReal(u"bend_dir_x", k->bendDirection[0]);
      ik->SetAttrReal(u"bend_dir_y", k->bendDirection[1]);
      ik->SetAttrReal(u"bend_dir_z", k->bendDirection[2]);
    }
    if (SXMLDocument* physics = AddElement(entry, u"phys_material")) {
      bone->GetPhysicsParameters().Write(*physics);
      physics->SetAttrString(u"ref_id", bone->GetPhysicsMaterialName().GetString());
    }
    if (S3DModelBoneSpace* parent = bone->GetParentBone()) {
      // The parent is stored by its name in the model's bone table, not by position, so bones need
      // no particular order. A parent missing from that table leaves the attribute out, as for a
      // root bone.
      if (const MSystem::SStrSortElement* identity = model->GetBoneIdentityOf(parent))
        entry->SetAttrString(u"parent", identity->m_strTag.GetString());
    }
    if (!physicsOnly) {
      SXMLDocument* maps = AddElement(entry, u"weight_maps");
      if (!maps) return 1;
      // A bone holds weights for one window of the position pool, from base up to but not
      // including end.
      const uint64_t base = bone->GetWeightBase(), end = base + bone->GetWeightLength();
      uint32_t count = 0;
      const S3DBoneMeshBinding* bindings = bone->GetBindings(count);
      for (uint32_t k = 0; k < count; ++k) {
        const S3DBoneMeshBinding& binding = bindings[k];
        // The binding names a mesh by its index in the model. It is tested against the map's
        // length before the lookup, and weights for a mesh that is not in the file are dropped
        // with it.
        if (binding.iMesh < 0 || static_cast<uint32_t>(binding.iMesh) >= map.GetLength() || map[binding.iMesh] < 0)
          continue;
        const S3DModelBuffer::PrimitiveRecord* r = model->GetPrimitiveRecord(binding.iMesh);
        const uint32_t n = r->countVertex;
        // The whole mesh has to lie in the window. With base 100 and length 50, a mesh starting at
        // 120 passes with 30 vertices and is skipped with 31.
        if (r->iFirstPosition < 0 || uint64_t(r->iFirstPosition) < base || uint64_t(r->iFirstPosition) + n > end) continue;
        // The buffer is reset to zero for each binding, so no weight of the previous mesh can
        // remain in it.
        weights.assign(n, 0.0f);
        bone->ReadWeights(weights.data(), static_cast<uint32_t>(r->iFirstPosition), n);
        bool any = false;
        for (float w : weights) any = any || w != 0.0f;
        // A map of nothing but zeros has no influence on the mesh and is left out; a mesh without
        // vertices ends here too.
        if (!any) continue;
        SXMLDocument* weightMap = AddElement(maps, u"weight_map");
        if (!weightMap) return 1;
        // The number written is the one from the map, since the model's own index would be off as
        // soon as an earlier mesh was skipped.
        weightMap->SetAttrInteger(u"target_mesh", map[binding.iMesh]);
        weightMap->SetAttrInteger(u"count", n);
        text.SetString(u"");
        Fmt::FormatMatrix(text, binding.matrix1);
        weightMap->SetAttrString(u"inv_mesh_matrix", text.GetString());
        text.SetString(u"");
        Fmt::FormatMatrix(text, binding.matrix2);
        weightMap->SetAttrString(u"rel_mesh_matrix", text.GetString());
        text.SetString(u"");
        Fmt::FormatRealList(text, weights.data(), n, 5);
        weightMap->SetContents(text.GetString());
      }
    }
    if (bone->GetEffectiveBoneCount() > 0) {
      SXMLDocument* list = AddElement(entry, u"phys_effecive_bones");
      if (!list) return 1;
      for (uint32_t k = 0; k < bone->GetEffectiveBoneCount(); ++k) {
        const S3DPhysicsEffectiveBone* effective = bone->GetEffectiveBoneAt(k);
        if (!effective) continue;
        if (SXMLDocument* e = AddElement(list, u"effecive_bone")) {
          e->SetAttrString(u"bone", effective->name.GetString());
          e->SetAttrReal(u"weight", effective->weight);
        }
      }
    }
  }
  // The palette shares the bones element with the bone entries and follows them. It comes from the
  // model itself and is added even when it holds no material.
  SXMLDocument* palette = element->GetOrAddElement(u"phys_material_palette");
  if (!palette) return 1;
  const auto& materials = model->GetPhysicsMaterials();
  for (uint32_t i = 0; i < materials.GetLength(); ++i) {
    const S3DModelBuffer::PhysicsMaterial* material = materials.GetValueAt(i);
    if (!material) continue;
    if (SXMLDocument* entry = AddElement(palette, u"phys_material")) {
      entry->SetAttrString(u"id", materials.GetTagAt(i).GetString());
      material->Write(*entry);
    }
  }
  return 0;
}

int32_t S3DStdXMLModelSaver::WriteMarkers(SXMLDocument* element, S3DModelBuffer* model) {
  if (!element || !model) return 1;
  return model->WriteMarkersXML(*element);
}

int32_t S3DStdXMLModelSaver::WriteClothEntries(SXMLDocument*, S3DModelBuffer*) { return 0; }

int32_t S3DStdXMLModelSaver::WritePoses(SXMLDocument* element, S3DModelBuffer* model) {
  if (!element || !model) return 1;
  // Poses are taken from the data source like the materials, and the library's result goes
  // straight back to WriteModel, where a value other than 0 marks the save as failed.
  return DataSource(model)->GetPoseLibrary().SaveLibraryXML(element);
}

int32_t S3DStdXMLModelSaver::WriteExtensions(SXMLDocument*, S3DModelBuffer*) { return 0; }

}  // namespace MirelGL
