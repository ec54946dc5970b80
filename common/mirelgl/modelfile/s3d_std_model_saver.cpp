// The standard model file writer.
#include "common/mirelgl/modelfile/s3d_std_model_saver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_saver_mesh_map.h"
#include "common/mirelgl/modelfile/mgl_string_table_chunk.h"
#include "common/mirelgl/modelfile/s3d_std_model_format.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "system/s_chunk_file.h"
#include "system/s_smart_buffer.h"
#include "system/s_text_encoding.h"
#include "system/s_xml_document.h"
#include "zsl/zsl_bytes.h"

namespace MirelGL {

// Writes a model into a chunk file: WriteModel opens the container, walks a fixed table of
// sections, descends into each tag, runs its writer and ascends again. Most writers wrap the file
// in an Out, which latches the first failure so that a long run of writes needs a single test at
// the end. Names go into a string table at the head of a section or chunk and the records after it
// refer to them by index, so the texts are gathered before any record is written. MapWrittenMeshes
// decides which primitive records are saved and under what number; the mesh, group, morph and bone
// writers each call it, and their indices agree only because the model does not change between
// those calls.
ZSL_IMPLEMENT_NAMED_CLASS(S3DStdModelSaver, "MirelGL::S3DStdModelSaver")

namespace {

using MSystem::SChunkFile;
using MSystem::SString;
namespace F = StdModelFormat;

// Resolves one level only. The libraries, groups, divisions, morph targets and poses are read
// through this; primitive records, vertex pools, bones, the physics palette and the XML documents
// are read from the model passed in.
S3DModelBuffer* DataSource(S3DModelBuffer* model) {
  return model->GetReferenceModel() ? model->GetReferenceModel() : model;
}

using SaverMeshMap::InPool;
using SaverMeshMap::WrittenMeshesByMorphName;

// Writes into a chunk file, remembering the first failure.
struct Out {
  // Borrowed: Out neither opens nor closes the container, it only moves within it.
  SChunkFile* file;
  bool failed = false;
  // Cuts the data into parts of at most 0x40000000 bytes because Write takes a 32-bit count:
  // 0x50000000 bytes go out as 0x40000000 and then 0x10000000. A short write sets failed and drops
  // the rest. Later calls are not blocked by the flag, so loops over items test it themselves.
  void Bytes(const void* data, uint64_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
      const uint32_t part = n > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(n);
      if (file->Write(p, part) != part) {
        failed = true;
        return;
      }
      p += part;
      n -= part;
    }
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    zslStore32(b, v);
    Bytes(b, 4);
  }
  // False means that no chunk was entered, so the caller must not call Close; doing so would
  // ascend out of the enclosing chunk.
  bool Open(const char* tag) {
    if (file->Descend(tag) != 0) {
      failed = true;
      return false;
    }
    return true;
  }
  // Pairs with an Open that returned true. It is also called after failed writes, so that the
  // nesting depth stays right for whatever follows.
  void Close() {
    if (file->Ascend() != 0) failed = true;
  }
  // A whole sub-chunk of bytes.
  void Chunk(const char* tag, const void* data, uint64_t n) {
    if (!Open(tag)) return;
    Bytes(data, n);
    Close();
  }
  // A string's position in the array is the number by which records refer to it.
  void Strings(const MSystem::SPointerArray<SString>& strings) {
    if (!Open(F::tagStrings)) return;
    if (mglWriteStringTableChunk(file, strings) != 0) failed = true;
    Close();
  }
  int32_t Result() const { return failed ? 1 : 0; }
};

// A string list that finds the first occurrence of a text.
struct StringList {
  // The texts in file order. The map beside it holds the lowest index of each text, and both must
  // grow together through Append.
  MSystem::SObjectArray<SString> strings;
  std::unordered_map<std::u16string, uint32_t> first;
  // Adds an entry even when the text is already there. emplace leaves an existing key alone, so
  // appending a, b, a returns 0, 1, 2 while Find for a still gives 0. Null counts as the empty
  // text.
  uint32_t Append(const char16_t* text) {
    const uint32_t at = strings.GetLength();
    strings.Add(new SString(text ? text : u""));
    first.emplace(std::u16string(text ? text : u""), at);
    return at;
  }
  // Returns the index of the existing entry, or appends one. Used for names that are only referred
  // to, where a second copy would merely lengthen the table.
  uint32_t AddUnique(const char16_t* text) {
    const auto found = first.find(std::u16string(text ? text : u""));
    return found != first.end() ? found->second : Append(text);
  }
  // -1 for a text that was never added; stored as an unsigned word this becomes 0xFFFFFFFF.
  int32_t Find(const char16_t* text) const {
    const auto found = first.find(std::u16string(text ? text : u""));
    return found != first.end() ? static_cast<int32_t>(found->second) : -1;
  }
};

void EncodePhysics(const S3DBonePhysicsParameters& p, uint8_t* out) {
  // The order of this list is the order in the file, so a new parameter cannot be inserted in the
  // middle without changing the format. With fewer values than realCount the remaining ones would
  // be written as zero.
  const double reals[F::PhysicsMaterialRecord::realCount] = {
      p.attenuation, p.shrinkable, p.elasticity, p.min_stretch, p.max_stretch, p.hardness, p.effect, p.limited_angle, p.collision_radius,
      p.frictional_resistance};
  for (uint32_t k = 0; k < F::PhysicsMaterialRecord::realCount; ++k)
    zslStore64(out + F::PhysicsMaterialRecord::offReals + 8 * k, std::bit_cast<uint64_t>(reals[k]));
  zslStore32(out + F::PhysicsMaterialRecord::offExFlags1, p.ex_flags1);
  zslStore32(out + F::PhysicsMaterialRecord::offExFlags2, p.ex_flags2);
}

// An XML node in the compact UTF-8 form (no declaration, no indentation).
void WriteCompactXML(Out& out, MSystem::SXMLDocument& node) {
  // The node is rendered into memory first, so a node that fails to render adds no bytes to the
  // chunk.
  MSystem::SSmartBuffer buffer;
  if (node.WriteElement(static_cast<MSystem::SOutputStream*>(&buffer), INT32_MIN / 2, MSystem::encodingUTF8) != 0) {
    out.failed = true;
    return;
  }
  buffer.Seek(0, 0);
  const uint64_t length = buffer.GetLength();
  // An empty rendering is no failure and writes nothing. Cast to unsigned, a negative result of
  // WriteTo becomes a huge number, so it differs from length and is caught by the same test as a
  // short copy.
  if (length && static_cast<uint64_t>(buffer.WriteTo(static_cast<MSystem::SOutputStream*>(out.file))) != length)
    out.failed = true;
}


}  // namespace

bool S3DStdModelSaver::IsSupportedMimeType(const char16_t* mimeType) const {
  return mimeType && SString::CompareTextNoCase(mimeType, F::mimeType) == 0;
}

// Only the type is kept, for use by WriteTextures; the other two arguments are ignored. Null
// clears it, and an empty type is later handed to the encoder manager as null. No type is refused
// here, so an unusable one shows up only when an image is written.
int32_t S3DStdModelSaver::SetImageFormat(const char16_t* mimeType, const char16_t*, const uint32_t*) {
  m_strMimeType.SetString(mimeType ? mimeType : u"");
  return 0;
}

// Gives each primitive record its number in the file, or -1 when it is not written. If the second
// of four records has no material, the map is 0, -1, 1, 2. A null model gives an empty map.
void S3DStdModelSaver::MapWrittenMeshes(S3DModelBuffer* model, MSystem::SArray<int32_t>& map) {
  const uint32_t n = model ? model->GetPrimitiveRecordCount() : 0;
  map.SetLength(n);
  int32_t written = 0;
  // Null only together with a null model, in which case n is 0 and the loop never uses it.
  S3DMaterialLibrary* library = model ? &DataSource(model)->GetMaterialLibrary() : nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    const S3DModelBuffer::PrimitiveRecord* r = model->GetPrimitiveRecord(static_cast<int32_t>(i));
    // These tests are what the writers rely on: WriteMeshes looks up the material's identity and
    // reads n positions from the pool without checking again. Relaxing one of them means adding
    // the check there.
    const bool kept = r && r->pMaterial && library->FindMaterial(r->pMaterial) >= 0 &&
                      InPool(r->iFirstPosition, r->countVertex, model->GetPositionCount());
    map[i] = kept ? written++ : -1;
  }
}

// Returns 1 at once for a null argument, a container that cannot be opened or a section that
// cannot be entered. A failure inside a section is only remembered: the later sections are still
// written and the result is 1, so a non-zero result can leave a partly filled file behind.
int32_t S3DStdModelSaver::WriteModel(MSystem::SFileInterface* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  SChunkFile::Header header;
  header.Initialize(F::formatStandard, F::description);
  SChunkFile chunks;
  if (chunks.Open(file, false, 1, &header) != 0) return 1;
  using Writer = int32_t (S3DStdModelSaver::*)(SChunkFile*, S3DModelBuffer*);
  // The order of the entries is the order of the chunks in the file.
  static constexpr struct {
    const char* tag;
    Writer writer;
  } kSections[] = {
      {F::tagTexture, &S3DStdModelSaver::WriteTextures},         {F::tagMaterial, &S3DStdModelSaver::WriteMaterials},
      {F::tagMesh, &S3DStdModelSaver::WriteMeshes},              {F::tagMeshGroups, &S3DStdModelSaver::WriteMeshGroups},
      {F::tagMorphMeshes, &S3DStdModelSaver::WriteMorphMeshes},  {F::tagMeshDivisions, &S3DStdModelSaver::WriteMeshDivisions},
      {F::tagBones, &S3DStdModelSaver::WriteBones},              {F::tagMarkers, &S3DStdModelSaver::WriteMarkers},
      {F::tagPoses, &S3DStdModelSaver::WritePoses},              {F::tagMetaInfo, &S3DStdModelSaver::WriteMetaInfo},
      {F::tagScene, &S3DStdModelSaver::WriteScene},
  };
  int32_t result = 0;
  for (const auto& section : kSections) {
    // Nothing was entered here, so there is nothing to ascend from; the container is closed and
    // the remaining sections are given up.
    if (chunks.Descend(section.tag) != 0) {
      chunks.Close();
      return 1;
    }
    if ((this->*section.writer)(&chunks, model) != 0) result = 1;
    // Done even when the writer failed, since the next section would otherwise be nested inside
    // this one.
    if (chunks.Ascend() != 0) result = 1;
  }
  // Runs at the top level, after the last section has been left and before the container is
  // closed, so chunks written there are siblings of the sections.
  if (WriteExtraChunks(&chunks, model) != 0) result = 1;
  chunks.Close();
  return result;
}

int32_t S3DStdModelSaver::WriteTextures(SChunkFile* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  Out out{file};
  S3DTextureLibrary& library = DataSource(model)->GetTextureLibrary();
  const int32_t count = library.GetTextureCount();
  for (int32_t i = 0; i < count && !out.failed; ++i) {
    MGLImageObject* image = library.GetTextureAt(i);
    // An entry without an image leaves no chunk and no placeholder. Textures are referred to by
    // name, so the ones after it are not affected.
    if (!image) continue;
    if (!out.Open(F::tagImage)) break;
    // Entry 0 is the texture's identity and entry 1 the type set by SetImageFormat, which may be
    // empty. The order is fixed, as no index is stored for either.
    MSystem::SObjectArray<SString> strings;
    strings.Add(new SString(library.GetTextureIdentityAt(i) ? library.GetTextureIdentityAt(i) : u""));
    strings.Add(new SString(m_strMimeType));
    out.Strings(strings);
    const uint64_t bufferFlags = image->GetBufferFlags();
    F::TextureInfo info;
    // Only these two bits of the buffer flags are carried over, translated into the file's own
    // flags: 0x820 sets both, and other bits are dropped.
    info.flags = ((bufferFlags & 0x20) ? F::TextureInfo::flagMipmap : 0u) |
                 ((bufferFlags & 0x800) ? F::TextureInfo::flagCompressed : 0u);
    uint8_t record[F::TextureInfo::size];
    info.Encode(record);
    out.Chunk(F::tagTextureInfo, record, sizeof record);
    // The image is encoded into memory before its chunk is opened, so the encoder's result is
    // known by then and the whole length can be checked against what was copied.
    MSystem::SSmartBuffer encoded;
    const int32_t written = MGLImageEncoderManager::WriteImage(
        &encoded, image, m_strMimeType.IsEmpty() ? nullptr : m_strMimeType.GetString(), nullptr);
    // An image no encoder takes leaves "img_data" empty and fails the save.
    if (written != 0) out.failed = true;
    if (out.Open(F::tagImageData)) {
      // Encoding leaves the buffer's position behind the data, so it is put back to the start
      // before copying.
      encoded.Seek(0, 0);
      const uint64_t length = encoded.GetLength();
      if (written == 0 && length &&
          static_cast<uint64_t>(encoded.WriteTo(static_cast<MSystem::SOutputStream*>(file))) != length)
        out.failed = true;
      out.Close();
    }
    out.Close();
  }
  return out.Result();
}

int32_t S3DStdModelSaver::WriteMaterials(SChunkFile* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  Out out{file};
  S3DModelBuffer* source = DataSource(model);
  S3DMaterialLibrary& materials = source->GetMaterialLibrary();
  S3DTextureLibrary& textures = source->GetTextureLibrary();
  for (int32_t m = 0; m < materials.GetMaterialCount() && !out.failed; ++m) {
    S3DMaterial* material = materials.GetMaterialAt(m);
    if (!material) continue;
    StringList strings;
    // The material's own identity comes first and so is entry 0. A texture of the same name shares
    // that entry, because the texture names are added with AddUnique.
    strings.Append(materials.GetMaterialIdentityAt(m));
    // Null for an empty slot and also for an image that is not in the texture library; such a slot
    // is then written as unused, since the file could not name its image.
    const auto nameOf = [&](MGLImageObject* image) -> const char16_t* {
      const int32_t index = image ? textures.FindTexture(image) : -1;
      return index >= 0 ? textures.GetTextureIdentityAt(index) : nullptr;
    };
    // The names of both sides are gathered before the table is written. This does not depend on
    // the back surface being enabled, so the table may hold back texture names that no record
    // uses.
    for (int32_t slot = 0; slot < 5; ++slot) {
      for (MGLImageObject* image : {material->GetTexture(slot), material->GetBackTexture(slot)}) {
        const char16_t* name = nameOf(image);
        if (name) strings.AddUnique(name);
      }
    }
    if (!out.Open(F::tagSurface)) break;
    out.Strings(strings.strings);
    // One pass for the face and a second for the back only when its attribute is enabled;
    // otherwise the back chunks are absent, not written with defaults.
    for (int side = 0; side < (material->IsEnabledBackSurfaceAttribute() ? 2 : 1); ++side) {
      const bool back = side == 1;
      uint8_t attribute[F::SurfaceAttributeRecord::size];
      F::SurfaceAttributeRecord::Encode(back ? material->BackSurfaceAttribute() : material->SurfaceAttribute(),
                                        attribute);
      out.Chunk(back ? F::tagBackAttribute : F::tagFaceAttribute, attribute, sizeof attribute);
      F::TextureSlotRecord slots;
      for (uint32_t i = 0; i < F::TextureSlotRecord::slotCount; ++i) {
        const int32_t slot = static_cast<int32_t>(i);
        const char16_t* name = nameOf(back ? material->GetBackTexture(slot) : material->GetTexture(slot));
        if (!name) continue;
        // Found for sure, because the loop above added the name of each slot that nameOf can
        // resolve. The two loops must cover the same slots.
        slots.slots[i].iName = strings.Find(name);
        slots.slots[i].type = back ? material->GetBackTextureFlags(slot) : material->GetTextureFlags(slot);
        slots.slots[i].param1 = back ? material->GetBackTextureApplication(slot) : material->GetTextureApplication(slot);
        slots.slots[i].param2 = back ? material->GetBackTextureParameter(slot) : material->GetTextureParameter(slot);
        // One past the last used slot, not the number of used ones: with slots 0 and 2 filled the
        // count is 3, and slot 1 keeps the record's defaults.
        slots.count = i + 1;
      }
      uint8_t record[F::TextureSlotRecord::size];
      slots.Encode(record);
      out.Chunk(back ? F::tagBackTextures : F::tagFaceTextures, record, sizeof record);
    }
    out.Close();
  }
  return out.Result();
}

int32_t S3DStdModelSaver::WriteMeshes(SChunkFile* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  Out out{file};
  MSystem::SArray<int32_t> map;
  // The records are visited in model order and the skipped ones leave no chunk, so the position of
  // a mesh chunk in the section equals its number in the map.
  MapWrittenMeshes(model, map);
  S3DMaterialLibrary& materials = DataSource(model)->GetMaterialLibrary();
  for (uint32_t i = 0; i < map.GetLength() && !out.failed; ++i) {
    if (map[i] < 0) continue;
    const S3DModelBuffer::PrimitiveRecord* r = model->GetPrimitiveRecord(static_cast<int32_t>(i));
    const int32_t type = r->typePrimitive;
    // Lists and strips have tags of their own; the other types share one tag and are told apart by
    // typePrimitive in the info record.
    if (!out.Open(type == 4 ? F::tagTriangleList : type == 5 ? F::tagTriangleStrip : F::tagPrimitive)) break;
    MSystem::SObjectArray<SString> strings;
    // The lookup cannot give -1 here, since a record whose material is not in the library is
    // marked -1 in the map and was skipped.
    strings.Add(new SString(materials.GetMaterialIdentityAt(materials.FindMaterial(r->pMaterial))));
    out.Strings(strings);
    const uint32_t n = r->countVertex;
    F::MeshInfo info;
    info.countPrimitive = r->countPrimitive;
    info.countVertex = n;
    info.flags = F::MeshInfo::writtenFlags;
    info.density = r->fpDensity;
    info.typePrimitive = static_cast<uint32_t>(type);
    info.countExtendedAttribute = r->countExtendAttribute;
    uint8_t record[F::MeshInfo::size];
    info.Encode(record);
    out.Chunk(F::tagMeshInfo, record, sizeof record);
    // Pool vectors as little-endian words.
    std::vector<uint8_t> bytes;
    // Fills the shared byte buffer and returns its start. The next call of pool or words
    // overwrites it, so each result has to be written out before another is asked for. The caller
    // must have checked that first to first + n lies inside the pool, as the vectors are read
    // without a null test.
    const auto pool = [&](bool normals, int32_t first) {
      bytes.resize(size_t{16} * n);
      for (uint32_t k = 0; k < n; ++k) {
        const S4DFloatVector* v = normals ? model->GetNormal(static_cast<uint32_t>(first) + k)
                                          : model->GetPosition(static_cast<uint32_t>(first) + k);
        const float f[4] = {v->x, v->y, v->z, v->w};
        for (int c = 0; c < 4; ++c) zslStore32(bytes.data() + 16 * k + 4 * c, std::bit_cast<uint32_t>(f[c]));
      }
      return bytes.data();
    };
    out.Chunk(F::tagVertex, pool(false, r->iFirstPosition), uint64_t{16} * n);
    // Normals are optional: a mesh whose normal range does not fit the pool is saved without the
    // chunk and is not a failure.
    if (InPool(r->iFirstNormal, n, model->GetNormalCount()))
      out.Chunk(F::tagNormal, pool(true, r->iFirstNormal), uint64_t{16} * n);
    // Converts to the file's byte order in the same shared buffer as pool. The source must be
    // another array, which is why the pairs below are collected in a vector of their own.
    const auto words = [&](const uint32_t* w, uint64_t count) {
      bytes.resize(count * 4);
      for (uint64_t k = 0; k < count; ++k) zslStore32(bytes.data() + 4 * k, w[k]);
      return bytes.data();
    };
    // Written only when each vertex has a pair. A shorter list leaves the chunk out altogether; a
    // mesh without vertices has none either.
    if (n && r->uvs.GetLength() >= n) {
      std::vector<uint32_t> w(size_t{2} * n);
      for (uint32_t k = 0; k < n; ++k) {
        w[2 * k] = std::bit_cast<uint32_t>(r->uvs[k].x);
        w[2 * k + 1] = std::bit_cast<uint32_t>(r->uvs[k].y);
      }
      out.Chunk(F::tagUV, words(w.data(), w.size()), uint64_t{8} * n);
    }
    if (n && r->colors.GetLength() >= n) {
      std::vector<uint32_t> w(size_t{2} * n);
      for (uint32_t k = 0; k < n; ++k) {
        // Multiply colour first, then add colour, eight bytes per vertex.
        w[2 * k] = r->colors[k].rgbMul;
        w[2 * k + 1] = r->colors[k].rgbAdd;
      }
      out.Chunk(F::tagColor, words(w.data(), w.size()), uint64_t{8} * n);
    }
    // Multiplied in 64 bits: the product of two 32-bit counts could wrap and then pass the length
    // test below with far too small a value.
    const uint64_t attributes = uint64_t{r->countExtendAttribute} * n;
    if (attributes && r->extendAttributes.GetLength() >= attributes)
      out.Chunk(F::tagExtendedAttributes, words(r->extendAttributes.GetData(), attributes), attributes * 4);
    // The whole index list of the type (one, two or three per primitive).
    const uint64_t per = type >= 0 && type < 6 ? F::indicesPerPrimitive[type] : 3;
    // A type outside 0 to 5 counts three indices per primitive, so 10 primitives need 30. If the
    // record holds fewer, the chunk is left out; if it holds more, only the first 30 are written.
    const uint64_t indices = per * r->countPrimitive;
    if (type != 5 && indices && r->indices.GetLength() >= indices)
      out.Chunk(F::tagIndex, words(r->indices.GetData(), indices), indices * 4);
    // An indexed strip's list is its own length (its primitive count is
    // no triangle count); a reader without indices for strips skips it.
    if (type == 5 && r->indices.GetLength() >= 3)
      out.Chunk(F::tagIndex, words(r->indices.GetData(), r->indices.GetLength()), uint64_t{4} * r->indices.GetLength());
    // Each level has its own tag, so a level left out for being empty or short does not shift the
    // others. The sub-list count is in triangles: 20 stands for 60 indices.
    for (uint32_t level = 0; level < 4; ++level) {
      const uint64_t sub = uint64_t{3} * r->countSubList[level];
      if (!sub || r->subIndices[level].GetLength() < sub) continue;
      out.Chunk(F::tagSubIndex[level], words(r->subIndices[level].GetData(), sub), sub * 4);
    }
    out.Close();
  }
  return out.Result();
}

// Groups are ranges over the model's records, and leaving records out shifts them; the ranges are
// recomputed here in file numbers.
int32_t S3DStdModelSaver::WriteMeshGroups(SChunkFile* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  Out out{file};
  MSystem::SArray<int32_t> map;
  MapWrittenMeshes(model, map);
  // before[i] is the number of written meshes below record i. The extra last entry holds the
  // total, so a range ending at the last record can be looked up. For a map of 0, -1, 1, 2 it is
  // 0, 1, 1, 2, 3, and a group of 3 meshes from record 1 becomes 2 meshes from number 1.
  std::vector<uint32_t> before(map.GetLength() + 1, 0);
  for (uint32_t i = 0; i < map.GetLength(); ++i) before[i + 1] = before[i] + (map[i] >= 0 ? 1 : 0);
  const auto& groups = DataSource(model)->GetMeshGroups();
  const uint64_t meshes = map.GetLength();
  MSystem::SObjectArray<SString> names;
  std::vector<F::GroupRecord> records;
  for (uint32_t g = 0; g < groups.GetLength(); ++g) {
    const S3DModelBuffer::MeshGroup* group = groups.GetValueAt(g);
    if (!group) continue;
    // Both ends are clamped to the record count, so a group reaching past the last record is cut
    // short and before is never read outside its bounds.
    const uint64_t first = std::min<uint64_t>(group->iFirstMesh, meshes);
    // Added in 64 bits, because a wrapped sum could fall below first and make the difference of
    // the two counts negative.
    const uint64_t end = std::min<uint64_t>(uint64_t{group->iFirstMesh} + group->countMesh, meshes);
    const uint32_t count = before[end] - before[first];
    // A group that lost all its meshes is dropped together with its name, whereas one that was
    // empty from the start is kept.
    if (group->countMesh > 0 && count == 0) continue;
    // The name is added in step with the record below, after the skips: the n-th string belongs to
    // the n-th group chunk, as the record holds no name index.
    names.Add(new SString(groups.GetTagAt(g)));
    F::GroupRecord record;
    record.iFirstMesh = before[first];
    record.countMesh = count;
    std::copy(group->centre, group->centre + 3, record.centre);
    records.push_back(record);
  }
  out.Strings(names);
  for (const F::GroupRecord& record : records) {
    uint8_t bytes[F::GroupRecord::size];
    record.Encode(bytes);
    out.Chunk(F::tagGroup, bytes, sizeof bytes);
  }
  return out.Result();
}

int32_t S3DStdModelSaver::WriteMorphMeshes(SChunkFile* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  Out out{file};
  MSystem::SArray<int32_t> map;
  MapWrittenMeshes(model, map);
  const auto& targets = DataSource(model)->GetMorphTargets();
  const auto meshesOf = WrittenMeshesByMorphName(model, map);
  MSystem::SObjectArray<SString> names;
  // One name per target, duplicates and missing targets included, so that t itself serves as the
  // name index in the header.
  for (uint32_t t = 0; t < targets.GetLength(); ++t) names.Add(new SString(targets.GetTagAt(t)));
  out.Strings(names);
  std::vector<uint8_t> bytes;
  for (uint32_t t = 0; t < targets.GetLength() && !out.failed; ++t) {
    const S3DModelBuffer::MorphTarget* target = targets.GetValueAt(t);
    const char16_t* id = targets.GetTagAt(t).GetString();
    // A chunk is written even for a null target, with a vertex count of 0 and no delta chunks,
    // which keeps chunks and names in step.
    if (!out.Open(F::tagMesh)) break;
    const uint32_t n = target ? target->countVertex : 0;
    const auto found = meshesOf.find(id ? id : u"");
    // Stands in when no written mesh uses the morph, so that the reference below has a vector to
    // bind to.
    const std::vector<uint32_t> none;
    const std::vector<uint32_t>& meshes = found != meshesOf.end() ? found->second : none;
    F::ListHeader header;
    header.iName = t;
    header.second = n;
    header.third = static_cast<uint32_t>(meshes.size());
    // The header is followed by one word per mesh: three meshes add 12 bytes. Those words are
    // numbers in the file, not record indices of the model.
    bytes.assign(F::ListHeader::size + 4 * meshes.size(), 0);
    header.Encode(bytes.data());
    for (size_t k = 0; k < meshes.size(); ++k) zslStore32(bytes.data() + F::ListHeader::size + 4 * k, meshes[k]);
    out.Chunk(F::tagMeshInfo, bytes.data(), bytes.size());
    if (target && n) {
      // An array shorter than the target's vertex count leaves its chunk out, which is not a
      // failure. Each delta kind is decided on its own, so a target may carry positions without
      // normals.
      const auto vectors = [&](const char* tag, const MSystem::SArray<S4DFloatVector>& a) {
        if (a.GetLength() < n) return;
        bytes.resize(size_t{16} * n);
        for (uint32_t k = 0; k < n; ++k) {
          const float f[4] = {a[k].x, a[k].y, a[k].z, a[k].w};
          for (int c = 0; c < 4; ++c) zslStore32(bytes.data() + 16 * k + 4 * c, std::bit_cast<uint32_t>(f[c]));
        }
        out.Chunk(tag, bytes.data(), bytes.size());
      };
      vectors(F::tagVertex, target->positionDeltas);
      vectors(F::tagNormal, target->normalDeltas);
      if (target->uvDeltas.GetLength() >= n) {
        bytes.resize(size_t{8} * n);
        for (uint32_t k = 0; k < n; ++k) {
          zslStore32(bytes.data() + 8 * k, std::bit_cast<uint32_t>(target->uvDeltas[k].x));
          zslStore32(bytes.data() + 8 * k + 4, std::bit_cast<uint32_t>(target->uvDeltas[k].y));
        }
        out.Chunk(F::tagUV, bytes.data(), bytes.size());
      }
      if (target->colorDeltas.GetLength() >= n) {
        bytes.resize(size_t{8} * n);
        for (uint32_t k = 0; k < n; ++k) {
          zslStore32(bytes.data() + 8 * k, target->colorDeltas[k].rgbMul);
          zslStore32(bytes.data() + 8 * k + 4, target->colorDeltas[k].rgbAdd);
        }
        out.Chunk(F::tagColor, bytes.data(), bytes.size());
      }
      // One float per vertex under the same rule as the deltas: all n of them or no chunk.
      if (target->weights.GetLength() >= n) {
        bytes.resize(size_t{4} * n);
        for (uint32_t k = 0; k < n; ++k) zslStore32(bytes.data() + 4 * k, std::bit_cast<uint32_t>(target->weights[k]));
        out.Chunk(F::tagWeight, bytes.data(), bytes.size());
      }
    }
    out.Close();
  }
  return out.Result();
}

// Goes over the divisions twice: first to collect all texts, since the table precedes the records,
// then to write records that look those texts up. A name added to the record must be added to the
// first pass as well, or it is written as -1.
int32_t S3DStdModelSaver::WriteMeshDivisions(SChunkFile* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  Out out{file};
  const auto& divisions = DataSource(model)->GetMeshDivisions();
  StringList strings;
  // Each division's own entry is remembered because Find returns only the first occurrence: two
  // divisions tagged alike have two entries, and the second would otherwise point at the first
  // one's.
  std::vector<uint32_t> own(divisions.GetLength(), 0);
  for (uint32_t d = 0; d < divisions.GetLength(); ++d) {
    own[d] = strings.Append(divisions.GetTagAt(d).GetString());
    const S3DModelBuffer::MeshDivision* division = divisions.GetValueAt(d);
    if (!division) continue;
    for (uint32_t k = 0; k < division->GetNameCount(); ++k)
      if (const SString* name = division->GetNameAt(k)) strings.AddUnique(name->GetString());
    for (uint32_t k = 0; k < division->GetMemberCount(); ++k) {
      const S3DModelBuffer::MeshDivision::Member* member = division->GetMemberAt(k);
      if (!member) continue;
      strings.AddUnique(member->meshName.GetString());
      for (uint32_t j = 0; j < member->targetNames.GetLength(); ++j)
        if (const SString* name = member->targetNames.GetAt(j)) strings.AddUnique(name->GetString());
    }
  }
  out.Strings(strings.strings);
  std::vector<uint8_t> bytes;
  for (uint32_t d = 0; d < divisions.GetLength() && !out.failed; ++d) {
    const S3DModelBuffer::MeshDivision* division = divisions.GetValueAt(d);
    if (!division) continue;
    if (!out.Open(F::tagMesh)) break;
    // The number of morph names also fixes the width of each member record below.
    const uint32_t k = division->GetNameCount();
    F::ListHeader header;
    header.iName = own[d];
    header.second = division->GetMemberCount();
    header.third = k;
    bytes.assign(F::ListHeader::size + size_t{4} * k, 0);
    header.Encode(bytes.data());
    // A missing name becomes -1, which is 0xFFFFFFFF in the file.
    const auto indexOf = [&](const SString* name) {
      const int32_t i = name ? strings.Find(name->GetString()) : -1;
      return static_cast<uint32_t>(i);
    };
    for (uint32_t j = 0; j < k; ++j) zslStore32(bytes.data() + F::ListHeader::size + 4 * j, indexOf(division->GetNameAt(j)));
    out.Chunk(F::tagDivisionInfo, bytes.data(), bytes.size());
    for (uint32_t m = 0; m < division->GetMemberCount(); ++m) {
      const S3DModelBuffer::MeshDivision::Member* member = division->GetMemberAt(m);
      if (!out.Open(F::tagDivisionMesh)) {
        // Leaves the division's chunk before returning, since WriteModel ascends just once, out of
        // the section.
        out.Close();
        return 1;
      }
      // One word for the mesh name and k words for the targets: with three morph names a record
      // has 16 bytes.
      bytes.assign(4 + size_t{4} * k, 0xFF);
      // A null member still gets its record, filled with -1, because the header has already
      // announced the member count.
      zslStore32(bytes.data(), member ? indexOf(&member->meshName) : 0xFFFFFFFFu);
      // Exactly one name per morph entry; a shorter list ends with -1.
      for (uint32_t j = 0; j < k; ++j)
        zslStore32(bytes.data() + 4 + 4 * j,
                   member && j < member->targetNames.GetLength() ? indexOf(member->targetNames.GetAt(j)) : 0xFFFFFFFFu);
      out.Bytes(bytes.data(), bytes.size());
      out.Close();
    }
    out.Close();
  }
  return out.Result();
}

int32_t S3DStdModelSaver::WriteBones(SChunkFile* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  Out out{file};
  MSystem::SArray<int32_t> map;
  MapWrittenMeshes(model, map);
  const auto& bones = model->GetBoneTable();
  const auto& palette = model->GetPhysicsMaterials();
  // One table serves the whole section: bone names, physics material names, effective bones and
  // the palette, which is written after the bones but draws on the same indices.
  StringList strings;
  for (uint32_t b = 0; b < bones.GetLength(); ++b) {
    strings.Append(bones.GetTagAt(b).GetString());
    const S3DModelBoneSpace* bone = bones.GetValueAt(b);
    if (!bone) continue;
    if (!bone->GetPhysicsMaterialName().IsEmpty()) strings.Append(bone->GetPhysicsMaterialName().GetString());
    for (uint32_t k = 0; k < bone->GetEffectiveBoneCount(); ++k)
      if (const S3DPhysicsEffectiveBone* e = bone->GetEffectiveBoneAt(k)) strings.AddUnique(e->name.GetString());
  }
  for (uint32_t i = 0; i < palette.GetLength(); ++i) strings.AddUnique(palette.GetTagAt(i).GetString());
  out.Strings(strings.strings);
  std::vector<float> weights;
  std::vector<uint8_t> bytes;
  for (uint32_t b = 0; b < bones.GetLength() && !out.failed; ++b) {
    S3DModelBoneSpace* bone = bones.GetValueAt(b);
    if (!bone) continue;
    if (!out.Open(F::tagBone)) break;
    F::BoneInfo info;
    // For bones of equal name this is the index of the first one; the text is the same, so the
    // bone still gets its own name.
    info.iName = static_cast<uint32_t>(strings.Find(bones.GetTagAt(b).GetString()));
    // The parent is stored by name index. A bone directly below the root, or one whose parent has
    // no identity in the model, keeps the record's default for iParent.
    if (S3DModelBoneSpace* parent = bone->GetParentBone(); parent && parent != &model->GetRootBone()) {
      if (const MSystem::SStrSortElement* identity = model->GetBoneIdentityOf(parent))
        info.iParent = strings.Find(identity->m_strTag.GetString());
    }
    const S3DVector& p = bone->GetLocalPosition();
    const S3DVector& h = bone->GetBoneHandle();
    info.position[0] = static_cast<float>(p.x);
    info.position[1] = static_cast<float>(p.y);
    info.position[2] = static_cast<float>(p.z);
    info.handle[0] = static_cast<float>(h.x);
    info.handle[1] = static_cast<float>(h.y);
    info.handle[2] = static_cast<float>(h.z);
    info.flags = bone->GetBoneFlags();
    // -1 marks a bone that names no physics material; its own parameters are written in either
    // case.
    info.iPhysicsReference = bone->GetPhysicsMaterialName().IsEmpty()
                                 ? -1
                                 : strings.Find(bone->GetPhysicsMaterialName().GetString());
    EncodePhysics(bone->GetPhysicsParameters(), info.physics);
    // A raw copy of 16 elements, which holds only while the bind matrix and the record use the
    // same element type and row layout.
    std::memcpy(info.matrix, &bone->GetBindMatrix()->m[0][0], sizeof info.matrix);
    uint8_t record[F::BoneInfo::size];
    info.Encode(record);
    out.Chunk(F::tagBoneInfo, record, sizeof record);
    const S3DBoneIKParameters* ik = bone->GetIKParameters();
    F::IKParameterRecord ikRecord;
    ikRecord.flags = ik->flags;
    ikRecord.weight = ik->weight;
    ikRecord.minBent = ik->minBent;
    ikRecord.maxBent = ik->maxBent;
    std::copy(ik->bendDirection, ik->bendDirection + 3, ikRecord.direction);
    uint8_t ikBytes[F::IKParameterRecord::size];
    ikRecord.Encode(ikBytes);
    out.Chunk(F::tagIKParameters, ikBytes, sizeof ikBytes);
    // A null entry is written with name -1 and weight 0 instead of being skipped, so the records
    // keep their positions. The chunk is present even when the bone has no effective bones.
    bytes.assign(size_t{F::EffectivePhysicsBoneRecord::size} * bone->GetEffectiveBoneCount(), 0);
    for (uint32_t k = 0; k < bone->GetEffectiveBoneCount(); ++k) {
      const S3DPhysicsEffectiveBone* e = bone->GetEffectiveBoneAt(k);
      F::EffectivePhysicsBoneRecord r;
      r.iName = e ? strings.Find(e->name.GetString()) : -1;
      r.weight = e ? e->weight : 0.0;
      r.Encode(bytes.data() + F::EffectivePhysicsBoneRecord::size * k);
    }
    out.Chunk(F::tagEffectivePhysicsBones, bytes.data(), bytes.size());
    // Weight maps of the meshes written, wholly inside the bone's range.
    const uint64_t base = bone->GetWeightBase(), end = base + bone->GetWeightLength();
    uint32_t count = 0;
    const S3DBoneMeshBinding* bindings = bone->GetBindings(count);
    for (uint32_t k = 0; k < count && !out.failed; ++k) {
      const S3DBoneMeshBinding& binding = bindings[k];
      // The index is checked against the map before the map is read. Bindings to meshes that are
      // not written are dropped, since the file has no number for them.
      if (binding.iMesh < 0 || static_cast<uint32_t>(binding.iMesh) >= map.GetLength() || map[binding.iMesh] < 0)
        continue;
      const S3DModelBuffer::PrimitiveRecord* r = model->GetPrimitiveRecord(binding.iMesh);
      const uint32_t n = r->countVertex;
      // With a base of 100 and a length of 50, a mesh of 40 vertices at position 120 would end at
      // 160, past 150, and gets no weight map. The unsigned 64-bit sums cannot wrap here.
      if (uint64_t(r->iFirstPosition) < base || uint64_t(r->iFirstPosition) + n > end) continue;
      weights.assign(n, 0.0f);
      bone->ReadWeights(weights.data(), static_cast<uint32_t>(r->iFirstPosition), n);
      // Two different tests: above counts the weights that a sparse map would keep, while any
      // notes whether some weight is not exactly zero. A mesh of 10 vertices with nothing but tiny
      // weights therefore still gets a map, a sparse one with no entries, and so its matrices are
      // kept.
      uint32_t above = 0;
      bool any = false;
      for (float w : weights) {
        any = any || w != 0.0f;
        if (std::fabs(w) > 1e-7f) ++above;
      }
      if (!any) continue;
      F::WeightMapHeader header;
      header.iMesh = static_cast<uint32_t>(map[binding.iMesh]);
      // A sparse entry takes 8 bytes and a dense one 4, so sparse pays off below half. For 9
      // vertices the limit is 4: three weights give 24 bytes instead of 36, while four are written
      // dense. The dense form keeps the tiny weights too.
      const bool sparse = above < n / 2;
      header.flags = sparse ? F::WeightMapHeader::flagSparse : 0;
      header.count = sparse ? above : n;
      // Both matrices are read as 16 consecutive elements from the first one on.
      for (int e = 0; e < 16; ++e) {
        header.inverseMatrix[e] = (&binding.matrix1.m[0][0])[e];
        header.relativeMatrix[e] = (&binding.matrix2.m[0][0])[e];
      }
      // BodyBytes works from the header, so the flags and the count must be set before this line.
      bytes.assign(F::WeightMapHeader::size + header.BodyBytes(), 0);
      header.Encode(bytes.data());
      uint8_t* body = bytes.data() + F::WeightMapHeader::size;
      if (sparse) {
        uint32_t at = 0;
        for (uint32_t v = 0; v < n; ++v) {
          // Must stay the same test as the one that counted above. The body was sized by that
          // count, and a looser test here would write past its end.
          if (!(std::fabs(weights[v]) > 1e-7f)) continue;
          zslStore32(body + 4 * at, std::bit_cast<uint32_t>(weights[v]));
          // The vertex numbers follow all the weights instead of alternating with them: with three
          // entries the weights lie at bytes 0, 4 and 8 and their vertices at 12, 16 and 20.
          zslStore32(body + 4 * (above + at), v);
          ++at;
        }
      } else {
        for (uint32_t v = 0; v < n; ++v) zslStore32(body + 4 * v, std::bit_cast<uint32_t>(weights[v]));
      }
      out.Chunk(F::tagWeightMap, bytes.data(), bytes.size());
    }
    out.Close();
  }
  // Follows the bone chunks inside the same section and is written even when the palette is empty.
  if (out.Open(F::tagPhysicsPalette)) {
    for (uint32_t i = 0; i < palette.GetLength(); ++i) {
      const S3DModelBuffer::PhysicsMaterial* material = palette.GetValueAt(i);
      if (!material) continue;
      uint8_t record[F::PaletteEntryHeader::size];
      // Present in the table because the palette's names were added after the bones' names; one
      // that a bone already used shares that bone's entry.
      zslStore32(record + F::PaletteEntryHeader::offName,
                 static_cast<uint32_t>(strings.Find(palette.GetTagAt(i).GetString())));
      EncodePhysics(*material, record + F::PaletteEntryHeader::offPhysics);
      out.Chunk(F::tagMaterial, record, sizeof record);
    }
    out.Close();
  }
  return out.Result();
}

int32_t S3DStdModelSaver::WriteMarkers(SChunkFile* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  Out out{file};
  MSystem::SXMLDocument markers;
  model->WriteMarkersXML(markers);
  // The section body is the XML itself, with no word in front of it, unlike the meta and scene
  // sections.
  WriteCompactXML(out, markers);
  return out.Result();
}

int32_t S3DStdModelSaver::WriteClothInfo(SChunkFile*, S3DModelBuffer*) { return 0; }

int32_t S3DStdModelSaver::WritePoses(SChunkFile* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  // The library lays out its own chunks inside the section already entered, and its result is
  // passed on unchanged.
  return DataSource(model)->GetPoseLibrary().WriteLibraryChunks(file);
}

int32_t S3DStdModelSaver::WriteMetaInfo(SChunkFile* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  Out out{file};
  // A zero word precedes the XML, so the text starts 4 bytes into the section and a reader has to
  // step over it.
  out.U32(0);
  WriteCompactXML(out, model->GetMetaInfo());
  return out.Result();
}

int32_t S3DStdModelSaver::WriteScene(SChunkFile* file, S3DModelBuffer* model) {
  if (!file || !model) return 1;
  Out out{file};
  // The same layout as the meta section: one zero word, then the compact XML.
  out.U32(0);
  WriteCompactXML(out, model->GetSceneElement());
  return out.Result();
}

int32_t S3DStdModelSaver::WriteExtraChunks(SChunkFile*, S3DModelBuffer*) { return 0; }

}  // namespace MirelGL
