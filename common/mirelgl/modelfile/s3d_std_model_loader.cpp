// The standard model file reader.
#include "common/mirelgl/modelfile/s3d_std_model_loader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/mgl_string_table_chunk.h"
#include "common/mirelgl/modelfile/s3d_model_builder.h"
#include "common/mirelgl/modelfile/s3d_model_file_reading.h"
#include "common/mirelgl/modelfile/s3d_model_mdf_loader.h"
#include "common/mirelgl/modelfile/s3d_std_model_format.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "system/s_chunk_file.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"
#include "zsl/zsl_bytes.h"
#include "zsl/zsl_result.h"

namespace MirelGL {

// Reads the chunks of a standard model file into an S3DModelBuffer. ReadModel opens the file and
// picks a reader by its format; ReadChunkFile walks the top-level chunks in file order and hands
// each to the section method of its tag. Sections find each other's results by name or mesh index,
// so textures must come before materials, materials before the meshes that use them, and meshes
// before morph meshes and bones. Named entries such as textures and bones are gathered in a
// NameOrderedAdds and inserted when their section ends. The closing steps for morph meshes and
// bones wait for the last section through a per-thread DeferredFinish.
ZSL_IMPLEMENT_NAMED_CLASS(S3DStdModelLoader, "MirelGL::S3DStdModelLoader")

namespace {

namespace F = StdModelFormat;
using Bytes = MSystem::SArray<uint8_t>;
using MSystem::SChunkFile;
using MSystem::SString;

// Textures, materials, mesh groups and poses belong to the reference model when there is one;
// meshes, bones, morph meshes, divisions and markers go to the model itself. Every section that
// adds or looks up shared entries must go through here, or a mesh would search another material
// library than the one ReadMaterials filled.
S3DModelBuffer* DataSource(S3DModelBuffer* model) {
  return model->GetReferenceModel() ? model->GetReferenceModel() : model;
}

// Loads the word as little-endian and reinterprets its bits, so the value does not depend on the
// byte order of the host.
float F32At(const uint8_t* p) { return std::bit_cast<float>(zslLoad32(p)); }

// A section's string table: text i, or null when the table has no text i.
struct Strings {
  // At returns pointers that lead into these texts, so the table must outlive every use of a name
  // taken from it.
  MSystem::SObjectArray<SString> texts;
  // Null means that there is no such text, and callers then drop the entry or fail the section; a
  // text without characters comes back as an empty string and counts as a name. The bound is
  // tested in 64 bits before the index is narrowed. Callers with signed indices must sort out
  // negative ones first.
  const char16_t* At(uint64_t i) const {
    if (i >= texts.GetLength()) return nullptr;
    const SString* text = texts.GetAt(static_cast<uint32_t>(i));
    if (!text) return nullptr;
    return text->GetString() ? text->GetString() : u"";
  }
  uint32_t Count() const { return texts.GetLength(); }
};

// Searches the next "strings " of the level and reads it; false when there
// is none or it cannot be read.
bool ReadStrings(SChunkFile* file, Strings& strings) {
  if (file->Descend(F::tagStrings) != 0) return false;
  const int32_t read = mglReadStringTableChunk(file, strings.texts);
  // Ascends even when the table could not be read, so the caller is back on the level it started
  // from and can go on to the next chunk.
  file->Ascend();
  return read == 0;
}

// The body of the current chunk into a record of size bytes that holds its
// preset values: the bytes the chunk has replace them, the rest stay. The
// number of bytes the chunk gave, or -1 when it could not be read.
int64_t ReadOver(SChunkFile* file, uint8_t* record, uint32_t size) {
  // Read may give fewer bytes than asked, so the loop goes on until the record is full or nothing
  // more comes. A chunk longer than the record has its tail left unread; the caller's Ascend
  // leaves it behind.
  uint32_t done = 0;
  while (done < size) {
    const uint32_t got = file->Read(record + done, size - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

// The sub-chunk of the tag, searched from the position, read over the
// record; -1 when it is not found.
int64_t FindAndReadOver(SChunkFile* file, const char* tag, uint8_t* record, uint32_t size) {
  // An empty chunk gives 0 and a missing one -1. Callers that test for a negative result therefore
  // accept an empty chunk, with the record at its presets, and refuse only a missing one.
  if (file->Descend(tag) != 0) return -1;
  const int64_t got = ReadOver(file, record, size);
  file->Ascend();
  return got;
}

// Entries gathered while a section is read and put into their table
// afterwards in ascending name order, equal names in file order (the
// order the table's own inserts keep): a sorted table moves its tail for
// every entry added before others, so file order could take quadratic
// time. Whatever is gathered is added also when the section fails.
template <class T>
class NameOrderedAdds {
 public:
  // The callback takes over each value it is handed: it must store it or delete it, since nothing
  // here frees values.
  explicit NameOrderedAdds(std::function<void(const char16_t*, T*)> add) : m_add(std::move(add)) {}
  // Early returns and breaks in a section still insert what was gathered. The scope of the object
  // thus decides when the table is complete: code that looks the entries up must run after that
  // scope has closed.
  ~NameOrderedAdds() { Flush(); }
  NameOrderedAdds(const NameOrderedAdds&) = delete;
  NameOrderedAdds& operator=(const NameOrderedAdds&) = delete;
  // The name is held as an SString because ReadTextures and ReadMaterials take it from a table
  // local to one loop pass, which is gone by the time Flush runs.
  void Add(const char16_t* name, T* value) { m_items.push_back(Item{SString(name), value}); }
  void Flush() {
    std::stable_sort(m_items.begin(), m_items.end(), [](const Item& a, const Item& b) {
      return SString::CompareText(a.name.GetString(), b.name.GetString()) < 0;
    });
    for (Item& item : m_items) m_add(item.name.GetString() ? item.name.GetString() : u"", item.value);
    // Clearing the list makes a second Flush, such as the one from the destructor, add nothing
    // twice.
    m_items.clear();
  }

 private:
  struct Item {
    SString name;
    T* value;
  };
  std::function<void(const char16_t*, T*)> m_add;
  std::vector<Item> m_items;
};

// ---- materials ----

// A surface attribute record over the attribute's defaults.
void ReadSurfaceAttribute(SChunkFile* file, S3DSurfaceAttribute& attribute) {
  uint8_t record[F::SurfaceAttributeRecord::size];
  // Encoding a default attribute first gives presets in the file's own layout. A chunk of 8 bytes
  // then replaces only the two flag words, and the other 29 words decode to their defaults.
  F::SurfaceAttributeRecord::Encode(S3DSurfaceAttribute{}, record);
  ReadOver(file, record, sizeof(record));
  F::SurfaceAttributeRecord::Decode(attribute, record, sizeof(record));
}

// The slots of a texture slot record: missing bytes read as empty slots.
void ReadTextureSlots(SChunkFile* file, F::TextureSlotRecord& slots) {
  uint8_t record[F::TextureSlotRecord::size];
  // With every byte 0xFF a name index that the chunk does not reach is -1, which is an empty slot.
  // An index cut after two bytes keeps 0xFF in its top byte, so it is negative too and is skipped
  // in the same way.
  std::memset(record, 0xFF, sizeof(record));
  ReadOver(file, record, sizeof(record));
  slots.Decode(record, sizeof(record));
}

void FillSlots(S3DMaterial* material, const F::TextureSlotRecord& slots, const Strings& names,
               S3DTextureLibrary& textures, bool back) {
  // The count comes from the file and may be larger than the slots kept, so it is capped: a count
  // of 15 still visits slots 0 to 4 only.
  const uint32_t n = std::min(slots.count, F::TextureSlotRecord::slotCount);
  for (uint32_t i = 0; i < n; ++i) {
    const F::TextureSlotRecord::Slot& slot = slots.slots[i];
    // Tested before the cast to unsigned. An empty slot is skipped rather than ending the loop, so
    // slot 2 can be filled while slot 1 is empty, and the slot number i stays the one from the
    // file.
    if (slot.iName < 0) continue;
    const char16_t* name = names.At(static_cast<uint32_t>(slot.iName));
    if (!name) continue;
    // The image must already be in the library. A name without an image leaves this slot unset and
    // keeps the material.
    MGLImageObject* image = textures.GetTextureAs(name, false);
    if (!image) continue;
    if (back) {
      material->SetBackTexture(image, static_cast<int32_t>(i), slot.type, slot.param1, slot.param2, name);
    } else {
      material->SetTexture(image, static_cast<int32_t>(i), slot.type, slot.param1, slot.param2, name);
    }
    material->NotifyModified();
  }
}

// ---- meshes ----

struct MeshArrays {
  MSystem::SArray<S4DFloatVector> positions;
  MSystem::SArray<S4DFloatVector> normals;
  MSystem::SArray<S2DFloatVector> uvs;
  MSystem::SArray<S3DColor> colors;
  MSystem::SArray<uint32_t> indices;
  MSystem::SArray<uint32_t> attributes;
  MSystem::SArray<uint32_t> subIndices[4];
  // Tells a list that was read from one that was absent. ReadMesh chooses between indexed and
  // plain vertex order by this flag, not by the length of the array.
  bool hasIndices = false;
  bool hasAttributes = false;
};

// n elements of a chunk of little-endian 32-bit words (floats or
// unsigned), read straight into the array; false when the chunk is short
// or cannot be read. On a big-endian host each word is turned round.
template <class T>
bool ReadWords(SChunkFile* file, uint64_t n, MSystem::SArray<T>& out) {
  // The byte turning below works in steps of four and would leave a tail unturned for any other
  // element size.
  static_assert(sizeof(T) % 4 == 0, "elements of 32-bit words");
  const uint64_t length = file->GetLength();
  // The count is checked against the chunk before any memory is taken, so a large count in a small
  // chunk costs nothing. For elements of 16 bytes, 100 of them need 1600 bytes; a chunk of 1599
  // holds only 99 and is refused. The first test keeps the later casts to 32 bits exact.
  if (n > UINT32_MAX || !F::FitsIn(n, sizeof(T), length)) return false;
  // A failed reservation is answered like a short chunk, so the caller drops this one item instead
  // of the whole load.
  if (!out.TryReserve(static_cast<uint32_t>(n))) return false;
  out.SetLength(static_cast<uint32_t>(n));
  auto* bytes = reinterpret_cast<uint8_t*>(out.GetData());
  const uint64_t total = n * sizeof(T);
  uint64_t done = 0;
  file->Seek(0, 0);
  while (done < total) {
    // Read takes a 32-bit length while total can pass 32 bits, so a large array is read in steps
    // of at most 2^30 bytes.
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(total - done, 1u << 30));
    const uint32_t got = file->Read(bytes + done, step);
    if (got == 0) return false;
    done += got;
  }
  if constexpr (std::endian::native != std::endian::little) {
    for (uint64_t at = 0; at < total; at += 4) {
      const uint32_t word = zslLoad32(bytes + at);
      std::memcpy(bytes + at, &word, 4);
    }
  }
  return true;
}

// Guards later use of the indices against the vertex arrays. An empty list passes with any bound,
// while a bound of 0 refuses a list that has any index.
bool AllBelow(const MSystem::SArray<uint32_t>& indices, uint32_t bound) {
  for (uint32_t i = 0; i < indices.GetLength(); ++i)
    if (indices[i] >= bound) return false;
  return true;
}

// The sub-chunks after "vertex  " of a mesh of header h, in any order;
// false when one cannot hold what the header says it holds.
constexpr uint64_t kListOfChunkLength = UINT64_MAX;

// Reads until the level has no more chunks or one of them fails. The Ascend at the end of the loop
// runs after a failure as well, so the file is back on the mesh's level in either case. Chunks
// with other tags are passed over. For the optional arrays a missing chunk is no error: the array
// just stays empty.
bool ReadMeshArrays(SChunkFile* file, const F::MeshInfo& h, uint64_t countIndex, bool indexed, MeshArrays& a) {
  const uint32_t n = h.countVertex;
  bool sound = true;
  while (sound && file->Descend(nullptr) == 0) {
    if (file->IsCurrentChunkID(F::tagNormal)) {
      sound = ReadWords(file, n, a.normals);
    } else if (file->IsCurrentChunkID(F::tagUV)) {
      sound = ReadWords(file, n, a.uvs);
    } else if (file->IsCurrentChunkID(F::tagColor)) {
      sound = ReadWords(file, n, a.colors);
    } else if (file->IsCurrentChunkID(F::tagIndex)) {
      // A strip's list is as long as its chunk.
      if (indexed || countIndex == kListOfChunkLength) {
        // The two forms get their count from different places. A list of 12 triangles must hold
        // the 36 indices its header implies, while a strip chunk of 40 bytes simply yields 10.
        // Every index is then checked against the vertex count.
        const uint64_t count = countIndex == kListOfChunkLength ? file->GetLength() / 4 : countIndex;
        sound = ReadWords(file, count, a.indices) && AllBelow(a.indices, n);
        a.hasIndices = sound;
      }
    } else if (file->IsCurrentChunkID(F::tagExtendedAttributes)) {
      // With no extended attributes in the header the chunk is ignored, whatever it contains.
      if (h.countExtendedAttribute) {
        // The product is formed in 64 bits, so it cannot wrap before ReadWords compares it with
        // the chunk: 2 attributes on 100 vertices need 200 words.
        sound = ReadWords(file, uint64_t{h.countExtendedAttribute} * n, a.attributes);
        a.hasAttributes = sound;
      }
    } else {
      for (uint32_t k = 0; k < 4; ++k) {
        if (!file->IsCurrentChunkID(F::tagSubIndex[k])) continue;
        // For a strip, indexed is false and its sub-index chunks are passed over. ReadMesh uses
        // the lists only for the other kinds.
        if (indexed)
          sound = ReadWords(file, file->GetLength() / 4, a.subIndices[k]) && AllBelow(a.subIndices[k], n);
        break;
      }
    }
    file->Ascend();
  }
  return sound;
}

// One mesh chunk of the given kind (4 list, 5 strip, -1 the header's
// type); nothing is added when it is malformed.
void ReadMesh(S3DModelBuffer* model, SChunkFile* file, S3DMaterialLibrary& materials, int32_t kind) {
  // Reads in the order names, header, positions, remaining arrays, since each step needs the one
  // before: the header names the material by index in the table, and its vertex count sizes every
  // array. Each return leaves the file inside the mesh chunk or back on its level, and the caller
  // ascends. The model is touched only after all arrays have passed their checks.
  Strings names;
  if (!ReadStrings(file, names)) return;
  uint8_t header[F::MeshInfo::size] = {};
  // Only a missing header ends the mesh here; a short one leaves its remaining fields at zero.
  if (FindAndReadOver(file, F::tagMeshInfo, header, sizeof(header)) < 0) return;
  F::MeshInfo h;
  h.Decode(header, sizeof(header));
  const char16_t* materialName = names.At(h.iMaterialName);
  if (!materialName) return;
  S3DMaterial* material = materials.GetMaterialAs(materialName, false);
  // A mesh is added only with a material already in the library, so a file that places a mesh
  // before its material loses that mesh.
  if (!material) return;
  // A type code the table of indices per primitive has no row for
  // names no mesh.
  const uint32_t type = kind < 0 ? h.typePrimitive : static_cast<uint32_t>(kind);
  if (type >= F::primitiveTypeCount) return;
  const bool strip = kind == 5;
  // Formed in 64 bits because the count is free in the file: type 4 with 12 primitives gives 36,
  // while a count of 0xFFFFFFFF gives 12884901885, which would wrap in 32 bits and pass for a
  // smaller number.
  const uint64_t countIndex = uint64_t{F::indicesPerPrimitive[type]} * h.countPrimitive;
  if (file->Descend(F::tagVertex) != 0) return;
  MeshArrays a;
  const bool positions = ReadWords(file, h.countVertex, a.positions);
  file->Ascend();
  if (!positions) return;
  // For a strip the length of the index chunk decides; for the other kinds the count computed
  // above must fit into it.
  if (!ReadMeshArrays(file, h, strip ? kListOfChunkLength : countIndex, !strip, a)) return;
  const uint32_t n = h.countVertex;
  if (strip) {
    // A strip of t triangles reads t + 2 vertices, an indexed one its
    // list's corners.
    if (!a.hasIndices && uint64_t{h.countPrimitive} + 2 > n) return;
  } else if (countIndex > UINT32_MAX || (!a.hasIndices && countIndex > n)) {
    // Without an index list the vertices are taken in order, so they must
    // be there.
    return;
  }
  // An array that was not in the file is passed as null and not as a pointer to an empty array;
  // the model is told in this way that the mesh has no normals, texture coordinates or colours.
  const auto data = [](const auto& array) { return array.GetLength() ? array.GetData() : nullptr; };
  const S4DFloatVector* normals = data(a.normals);
  const S2DFloatVector* uvs = data(a.uvs);
  const S3DColor* colors = data(a.colors);
  const uint32_t* indices = a.hasIndices ? a.indices.GetData() : nullptr;
  // Taken before the add, because the new mesh is known only by its position: with 7 meshes
  // before, it is mesh 7.
  const uint32_t before = model->GetMeshCount();
  int32_t added;
  if (strip && indices) {
    added = model->AddIndexedPrimitive(material, 0, primitiveTriangleStrip, a.indices.GetLength(), n,
                                       a.positions.GetData(), normals, uvs, colors, indices);
  } else if (strip) {
    added = model->AddTriangleStrip(material, 0, h.countPrimitive, a.positions.GetData(), normals, uvs, colors);
  } else if (kind == 4) {
    added = model->AddIndexedTriangleList(material, 0, h.countPrimitive, n, a.positions.GetData(), normals, uvs,
                                          colors, indices);
  } else {
    // The cast of the count is exact, since counts above UINT32_MAX were refused above.
    added = model->AddIndexedPrimitive(material, 0, static_cast<int32_t>(type), static_cast<uint32_t>(countIndex), n,
                                       a.positions.GetData(), normals, uvs, colors, indices);
  }
  // The follow-up calls address the mesh by index. Unless exactly one mesh was added, that index
  // could belong to no mesh, so the extras are left out.
  if (added != 0 || model->GetMeshCount() != before + 1) return;
  const int32_t mesh = static_cast<int32_t>(before);
  if (!strip) {
    // The lists are counted in whole triangles: one of 7 indices gives 2 triangles and its last
    // index is unused, and one with fewer than 3 is not set at all.
    for (uint32_t k = 0; k < 4; ++k)
      if (a.subIndices[k].GetLength() / 3)
        model->UpdateSubIndexedTriangleList(mesh, static_cast<int32_t>(k), 0, a.subIndices[k].GetLength() / 3,
                                            a.subIndices[k].GetData());
    if (h.flags & F::MeshInfo::flagDensity) model->SetSubMeshDensity(mesh, h.density, 0xFFFFFFFFu);
  }
  if (h.countExtendedAttribute && a.hasAttributes)
    model->SetExtendVertexAttribute(mesh, h.countExtendedAttribute, n, a.attributes.GetData());
}

// ---- bones ----

struct BoneRecord {
  // The record outlives the reading of its chunk because the parent index can be resolved only
  // when all bones are in the model.
  F::BoneInfo info;
  // False for a record whose name index has no text; no bone was made for it and LinkBones passes
  // it over.
  bool created = false;
};

S4DFloatMatrix FloatMatrix(const float* m) {
  return S4DFloatMatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13],
                        m[14], m[15]);
}

// The physics material record at p, over the defaults.
S3DBonePhysicsParameters PhysicsAt(const uint8_t* p) {
  S3DBonePhysicsParameters parameters;
  F::PhysicsMaterialRecord::Decode(parameters, p, F::PhysicsMaterialRecord::size);
  return parameters;
}

// A "weightmp" as an entry; false (nothing made) when its mesh is not one
// of the model's or the record cannot hold its count.
bool ReadWeightMap(S3DModelBuffer* model, const Bytes& body, BoneWeightEntry& entry) {
  F::WeightMapHeader h;
  // A successful decode also proves that the body has the 272 header bytes, so the subtraction
  // from its length further down cannot wrap.
  if (!h.Decode(body.GetData(), body.GetLength())) return false;
  const S3DModelBuffer::PrimitiveRecord* record =
      h.iMesh <= INT32_MAX ? model->GetPrimitiveRecord(static_cast<int32_t>(h.iMesh)) : nullptr;
  if (!record || h.iMesh >= model->GetMeshCount()) return false;
  // The needed size is worked out from the count and the form: 100 weights take 400 bytes dense
  // and 800 sparse. All the loops below rely on this check and read without testing again.
  if (h.BodyBytes() > body.GetLength() - F::WeightMapHeader::size) return false;
  entry.iPrimitive = static_cast<int32_t>(h.iMesh);
  for (uint32_t k = 0; k < 16; ++k) {
    // The file holds these matrices in double precision and the entry in single, so they are
    // narrowed here.
    entry.inverseMatrix[k] = static_cast<float>(h.inverseMatrix[k]);
    entry.relativeMatrix[k] = static_cast<float>(h.relativeMatrix[k]);
  }
  const uint8_t* values = body.GetData() + F::WeightMapHeader::size;
  // In the dense form weight i belongs to vertex i of the mesh.
  if (!(h.flags & F::WeightMapHeader::flagSparse)) {
    entry.weights.SetLength(h.count);
    for (uint32_t i = 0; i < h.count; ++i) entry.weights[i] = F32At(values + 4 * i);
    return true;
  }
  // Sparse: count values, then count vertex indices. An index outside the
  // mesh is dropped, so the array never passes the mesh.
  const uint8_t* indices = values + 4 * uint64_t{h.count};
  // A first pass finds the highest usable index so that the array is no longer than needed.
  // Indices 2 and 5 with weights 0.5 and 1.0 in a mesh of 10 vertices give a length of 6 and the
  // weights 0, 0, 0.5, 0, 0, 1.
  uint32_t length = 0;
  for (uint32_t i = 0; i < h.count; ++i) {
    const uint32_t v = zslLoad32(indices + 4 * i);
    // The comparison comes first, so v + 1 cannot overflow: 0xFFFFFFFF is never below a 32-bit
    // vertex count.
    if (v < record->countVertex) length = std::max(length, v + 1);
  }
  entry.weights.SetLength(length);
  std::fill(entry.weights.GetData(), entry.weights.GetData() + length, 0.0f);
  for (uint32_t i = 0; i < h.count; ++i) {
    const uint32_t v = zslLoad32(indices + 4 * i);
    // Length never exceeds the vertex count, so an index dropped in the first pass is dropped here
    // too. When a vertex is listed twice, the later weight stands.
    if (v < length) entry.weights[v] = F32At(values + 4 * i);
  }
  return true;
}

// "efphybon": records while a whole one remains; a length field below 24
// ends the list, one above it skips the bytes beyond 24.
void ReadEffectiveBones(S3DModelBoneSpace* bone, const Bytes& body, const Strings& names) {
  // The loop keeps at no greater than size, which the unsigned subtraction in its condition
  // depends on. In a body of 56 bytes a first record of length 32 leaves 24, enough for one more;
  // a first record of length 40 leaves 16 and the list ends.
  uint64_t at = 0;
  const uint64_t size = body.GetLength();
  while (size - at >= F::EffectivePhysicsBoneRecord::size) {
    F::EffectivePhysicsBoneRecord r;
    r.Decode(body.GetData() + at, size - at);
    // Without this a length of 0 would keep reading the same record for ever.
    if (r.length < F::EffectivePhysicsBoneRecord::size) break;
    const char16_t* name = r.iName >= 0 ? names.At(static_cast<uint32_t>(r.iName)) : nullptr;
    // Added before the skip is checked, so a record whose extra bytes are cut off still counts. An
    // index without a text adds the bone under an empty name.
    bone->AddEffectiveBone(name ? name : u"", r.weight);
    at += r.length;
    // A length reaching past the body would make size - at wrap to a huge number and let the loop
    // read on outside it.
    if (at > size) break;
  }
}

// The bone's sub-chunks after "boneinfo", in any order, then its weights.
void ReadBoneParts(S3DModelBuffer* model, SChunkFile* file, S3DModelBoneSpace* bone, const Strings& names) {
  // The weight maps are gathered first because a bone takes one table for all its meshes, merged
  // when the last sub-chunk has been read.
  std::vector<BoneWeightEntry*> entries;
  while (file->Descend(nullptr) == 0) {
    if (file->IsCurrentChunkID(F::tagIKParameters)) {
      // The bone's present parameters serve as the presets. They are encoded into the record, the
      // chunk is laid over them, and the result is decoded again, so a short chunk changes only
      // the fields it reaches.
      const S3DBoneIKParameters* now = bone->GetIKParameters();
      F::IKParameterRecord r;
      r.flags = now->flags;
      r.weight = now->weight;
      r.minBent = now->minBent;
      r.maxBent = now->maxBent;
      std::copy(now->bendDirection, now->bendDirection + 3, r.direction);
      uint8_t record[F::IKParameterRecord::size];
      r.Encode(record);
      ReadOver(file, record, sizeof(record));
      r.Decode(record, sizeof(record));
      S3DBoneIKParameters ik;
      ik.flags = r.flags;
      ik.weight = r.weight;
      ik.minBent = r.minBent;
      ik.maxBent = r.maxBent;
      std::copy(r.direction, r.direction + 3, ik.bendDirection);
      bone->SetIKParameters(ik);
    } else if (file->IsCurrentChunkID(F::tagEffectivePhysicsBones)) {
      Bytes body;
      if (mglReadChunkRest(file, body, 0)) ReadEffectiveBones(bone, body, names);
    } else if (file->IsCurrentChunkID(F::tagWeightMap)) {
      Bytes body;
      auto* entry = new BoneWeightEntry;
      // A weight map that fails its checks is dropped alone; the bone and its other weight maps
      // stay.
      if (mglReadChunkRest(file, body, 0) && ReadWeightMap(model, body, *entry)) {
        entries.push_back(entry);
      } else {
        delete entry;
      }
    }
    file->Ascend();
  }
  BoneWeightRange range;
  S3DModelBuilder::MergeBoneWeights(range, model, entries.data(), static_cast<uint32_t>(entries.size()));
  if (!range.IsEmpty()) {
    // A negative first normal means that the range has none of its own, and the first vertex is
    // used in its place.
    const int32_t firstNormal = range.iFirstNormal >= 0 ? range.iFirstNormal : range.iFirstVertex;
    bone->SetWeightTable(model, static_cast<uint32_t>(range.iFirstVertex), static_cast<uint32_t>(firstNormal),
                         range.weights.GetLength(), range.weights.GetData());
    // The matrices belong to single meshes and are not part of the merged table, so they are set
    // one mesh at a time.
    for (const BoneWeightEntry* entry : entries)
      bone->SetMeshMatrices(entry->iPrimitive, FloatMatrix(entry->inverseMatrix), FloatMatrix(entry->relativeMatrix));
  } else {
    // A bone without weights has no table to tie it to the model, so the model is set directly.
    bone->SetOwnerModel(model);
  }
  // The entries were used last for the mesh matrices, so they can be freed only here.
  for (BoneWeightEntry* entry : entries) delete entry;
}

// One "bone    ": its record is kept for the linking; the bone (when its
// name is a text) is handed to bones.
void ReadBone(S3DModelBuffer* model, SChunkFile* file, const Strings& names, std::vector<BoneRecord>& records,
              NameOrderedAdds<S3DModelBoneSpace>& bones) {
  uint8_t record[F::BoneInfo::size] = {};
  // The record starts as zeros with the default physics material at offset 40. A "boneinfo" of
  // just 40 bytes thus yields a bone with default physics; with all bytes at zero it would have
  // zero for every physics value instead.
  F::PhysicsMaterialRecord::Encode(S3DBonePhysicsParameters{}, record + F::BoneInfo::offPhysics);
  if (FindAndReadOver(file, F::tagBoneInfo, record, sizeof(record)) < 0) return;
  BoneRecord kept;
  kept.info.Decode(record, sizeof(record));
  const F::BoneInfo& info = kept.info;
  const char16_t* name = names.At(info.iName);
  if (!name) {
    records.push_back(kept);
    return;
  }
  auto* bone = new S3DModelBoneSpace;
  bone->SetLocalPosition(S3DVector{info.position[0], info.position[1], info.position[2]});
  bone->SetBoneHandle(S3DVector{info.handle[0], info.handle[1], info.handle[2]});
  bone->SetBoneFlags(info.flags);
  bone->SetPhysicsParameters(PhysicsAt(info.physics));
  // The matrix bytes count only under this flag. Without it the bone keeps the bind matrix it was
  // made with.
  if (info.flags & F::BoneInfo::flagOriginalMatrix) bone->SetBindMatrix(FloatMatrix(info.matrix));
  if (info.iPhysicsReference >= 0)
    if (const char16_t* reference = names.At(static_cast<uint32_t>(info.iPhysicsReference)))
      bone->SetPhysicsMaterialName(reference);
  ReadBoneParts(model, file, bone, names);
  kept.created = true;
  records.push_back(kept);
  // Handing the bone over also hands over its ownership. It enters the model when ReadBones closes
  // the scope of the list, not here.
  bones.Add(name, bone);
}

// Links the bones in file order. A link below the bone itself or one of
// its descendants is refused by the tree, so the bone stays unattached as
// for a missing parent and no loop is made.
void LinkBones(S3DModelBuffer* model, const std::vector<BoneRecord>& records, const Strings& names) {
  // A separate pass, because a bone may name a parent that follows it in the file. Bones are found
  // by name through the model, so the gathered bones must have been inserted already. Parent -1
  // means the root bone; any other negative index, an index without text or a name without a bone
  // leaves this bone unattached, and the rest are still linked.
  for (const BoneRecord& r : records) {
    if (!r.created) continue;
    const char16_t* name = names.At(r.info.iName);
    S3DModelBoneSpace* bone = name ? model->GetBoneAs(name) : nullptr;
    if (!bone) continue;
    S3DScene::Space* parent = nullptr;
    if (r.info.iParent == -1) {
      parent = &model->GetRootBone();
    } else if (r.info.iParent >= 0) {
      const char16_t* parentName = names.At(static_cast<uint32_t>(r.info.iParent));
      parent = parentName ? model->GetBoneAs(parentName) : nullptr;
    }
    if (parent) parent->AddSpace(bone);
  }
}

// XML text of the rest of the chunk into document.
int32_t ReadXML(SChunkFile* file, MSystem::SXMLDocument& document, MSystem::SParserErrorInterface* receiver) {
  // The chunk file is itself the input stream, so the parser starts at the current position. Any
  // header bytes in front of the text must be read before this call.
  return document.ReadDocument(static_cast<MSystem::SInputStream*>(file), receiver) != 0 ? 1 : 0;
}

// While ReadChunkFile reads a file into a model, the last steps of the
// morph and bone sections (handing the morph meshes to the device,
// binding the bones) run once, after the last section: a file of many
// such sections would otherwise redo them for every section, each time
// over all that was read before (time quadratic in the sections). Per
// thread, so loaders on several threads do not meet.
struct DeferredFinish {
  S3DModelBuffer* model = nullptr;
  bool morphs = false;
  bool bones = false;
};
thread_local DeferredFinish* t_deferred = nullptr;

class DeferredFinishScope {
 public:
  // The scope that was active is kept and put back later, so scopes nested on one thread work like
  // a stack. It has to be saved before the pointer is replaced in the body.
  explicit DeferredFinishScope(S3DModelBuffer* model) : m_previous(t_deferred) {
    m_state.model = model;
    t_deferred = &m_state;
  }
  ~DeferredFinishScope() { Finish(); }
  DeferredFinishScope(const DeferredFinishScope&) = delete;
  DeferredFinishScope& operator=(const DeferredFinishScope&) = delete;
  // Runs the delayed steps at most once: the flags are cleared, so the destructor's call after an
  // explicit one does nothing. A load that ends early also gets here through the destructor, and
  // the sections already read are still completed.
  void Finish() {
    // Restored before the work starts, so finishing steps requested from then on are no longer
    // noted in this scope, whose flags are about to be cleared.
    if (t_deferred == &m_state) t_deferred = m_previous;
    if (m_state.morphs) m_state.model->ApplyMorphMeshes();
    if (m_state.bones) m_state.model->FinishBones();
    m_state.morphs = m_state.bones = false;
  }

 private:
  DeferredFinish m_state;
  DeferredFinish* m_previous;
};

void FinishMorphMeshes(S3DModelBuffer* model) {
  // The model is compared as well, so only the model being read by ReadChunkFile is deferred. A
  // section method called on its own, or for another model, finishes at once.
  if (t_deferred && t_deferred->model == model) {
    t_deferred->morphs = true;
  } else {
    model->ApplyMorphMeshes();
  }
}

// Follows the same rule as FinishMorphMeshes, with its own flag, so a file without bones never
// triggers the bone step.
void FinishBones(S3DModelBuffer* model) {
  if (t_deferred && t_deferred->model == model) {
    t_deferred->bones = true;
  } else {
    model->FinishBones();
  }
}

}  // namespace

// Case does not matter, but the text must be the bare extension: "MDFX" is accepted, ".mdfx" is
// not. Null is answered with false.
bool S3DStdModelLoader::IsSupportedExtension(const char16_t* extension) const {
  return extension && SString::CompareTextNoCase(extension, F::extension) == 0;
}

bool S3DStdModelLoader::IsSupportedMimeType(const char16_t* mimeType) const {
  return mimeType && SString::CompareTextNoCase(mimeType, F::mimeType) == 0;
}

int32_t S3DStdModelLoader::ReadModel(S3DModelBuffer* model, MSystem::SFileInterface* file) {
  if (!model || !file) return 1;
  SChunkFile chunks;
  if (chunks.Open(file, false, 0, nullptr) != 0) return 1;
  int32_t result;
  // Only the older format goes to the other loader. Every other format value is read as the
  // standard one, without a check of its number.
  if (chunks.GetHeader().GetFormat() == F::formatOlder) {
    S3DModelMDFLoader older;
    result = older.ReadChunkFile(model, &chunks);
  } else {
    result = ReadChunkFile(model, &chunks);
  }
  // Reached after a failed read too, since the result is held until the chunk file has been
  // closed.
  chunks.Close();
  return result;
}

int32_t S3DStdModelLoader::ReadChunkFile(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  using Reader = int32_t (S3DStdModelLoader::*)(S3DModelBuffer*, SChunkFile*);
  // Pairs each tag with its section method. A new section needs only a row here; the first
  // matching row is used.
  static const struct {
    const char* tag;
    Reader read;
  } sections[] = {
      {F::tagTexture, &S3DStdModelLoader::ReadTextures},       {F::tagMaterial, &S3DStdModelLoader::ReadMaterials},
      {F::tagMesh, &S3DStdModelLoader::ReadMeshes},            {F::tagMeshGroups, &S3DStdModelLoader::ReadMeshGroups},
      {F::tagMorphMeshes, &S3DStdModelLoader::ReadMorphMeshes}, {F::tagMeshDivisions, &S3DStdModelLoader::ReadMeshDivisions},
      {F::tagBones, &S3DStdModelLoader::ReadBones},            {F::tagMarkers, &S3DStdModelLoader::ReadMarkers},
      {F::tagClothInfo, &S3DStdModelLoader::ReadClothInfo},    {F::tagPoses, &S3DStdModelLoader::ReadPoses},
      {F::tagMetaInfo, &S3DStdModelLoader::ReadMetaInfo},      {F::tagScene, &S3DStdModelLoader::ReadScene},
  };
  // Declared before the loop so that its destructor covers the early return as well.
  DeferredFinishScope finish(model);
  while (file->Descend(nullptr) == 0) {
    // A tag without a row falls to ReadOtherChunk, which accepts it, so unknown chunks are skipped
    // rather than failing the file.
    Reader read = &S3DStdModelLoader::ReadOtherChunk;
    for (const auto& section : sections)
      if (file->IsCurrentChunkID(section.tag)) {
        read = section.read;
        break;
      }
    const int32_t result = (this->*read)(model, file);
    // A failed section ends the load at once with its code. What earlier sections added stays in
    // the model, and the final Flush is not made.
    if (result != 0) return result;
    file->Ascend();
  }
  // Called by hand because the destructor would run only after the Flush below, and the morph and
  // bone steps must come before it.
  finish.Finish();
  model->Flush();
  return 0;
}

int32_t S3DStdModelLoader::ReadTextures(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  S3DTextureLibrary& library = DataSource(model)->GetTextureLibrary();
  // An image that the library does not accept still belongs to the loader and is freed here.
  NameOrderedAdds<MGLImage> adds([&library](const char16_t* name, MGLImage* image) {
    if (library.AddNewTextureAs(name, image) != 0) delete image;
  });
  while (file->Descend(F::tagImage) == 0) {
    Strings names;
    if (ReadStrings(file, names) && names.Count() >= 1) {
      uint8_t info[F::TextureInfo::size] = {};
      // The result is not tested: without the chunk the flags stay zero, which means neither
      // compressed nor with mipmaps.
      FindAndReadOver(file, F::tagTextureInfo, info, sizeof(info));
      F::TextureInfo flags;
      flags.Decode(info, sizeof(info));
      if (file->Descend(F::tagImageData) == 0) {
        const char16_t* name = names.At(0);
        auto* image = new MGLImage;
        // The second text of the table is passed as the image's type; it is null when the table
        // has only one text.
        if (image->ReadImage(file, names.At(1)) == 0) {
          image->NormalizeToTexture((flags.flags & F::TextureInfo::flagCompressed) ? 0x800 : 0);
          // Comes after the normalizing to a texture, so the mipmaps are made from the adjusted
          // image.
          if (flags.flags & F::TextureInfo::flagMipmap) image->NormalizeToMipmapTexture(0);
          image->SetImageName(name);
          adds.Add(name, image);
        } else {
          // A texture that cannot be read is traced and left out. The section goes on, and
          // materials that name it later find no image and leave that slot empty.
          MSystem::SArray<unsigned char> narrow;
          SString(name).ToMultiByte(narrow);
          zslNullTrace("failed to read texture image '%s'\n",
                       narrow.GetLength() ? reinterpret_cast<const char*>(narrow.GetData()) : "");
          delete image;
        }
        file->Ascend();
      }
    }
    file->Ascend();
  }
  return 0;
}

int32_t S3DStdModelLoader::ReadMaterials(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  S3DModelBuffer* source = DataSource(model);
  S3DMaterialLibrary& materials = source->GetMaterialLibrary();
  S3DTextureLibrary& textures = source->GetTextureLibrary();
  NameOrderedAdds<S3DMaterial> adds([&materials](const char16_t* name, S3DMaterial* material) {
    if (materials.AddNewMaterialAs(name, material) != 0) delete material;
  });
  while (file->Descend(F::tagSurface) == 0) {
    Strings names;
    const bool named = ReadStrings(file, names) && names.At(0);
    // The front attribute is required: a surface without a name or without this chunk makes no
    // material. The chunks are looked for one after another in the order front attribute, front
    // textures, back attribute, back textures.
    if (named && file->Descend(F::tagFaceAttribute) == 0) {
      auto* material = new S3DMaterial;
      S3DSurfaceAttribute attribute;
      ReadSurfaceAttribute(file, attribute);
      file->Ascend();
      material->SetSurfaceAttribute(attribute);
      material->NotifyModified();
      F::TextureSlotRecord slots;
      if (file->Descend(F::tagFaceTextures) == 0) {
        ReadTextureSlots(file, slots);
        file->Ascend();
        FillSlots(material, slots, names, textures, false);
      }
      // Back textures are looked for only inside this branch, so a surface without a back
      // attribute has none. The back side is switched on explicitly after its attribute is set.
      if (file->Descend(F::tagBackAttribute) == 0) {
        S3DSurfaceAttribute back;
        ReadSurfaceAttribute(file, back);
        file->Ascend();
        material->SetBackSurfaceAttribute(back);
        material->EnableBackSurfaceAttribute(true);
        material->NotifyModified();
        if (file->Descend(F::tagBackTextures) == 0) {
          ReadTextureSlots(file, slots);
          file->Ascend();
          FillSlots(material, slots, names, textures, true);
        }
      }
      adds.Add(names.At(0), material);
    }
    file->Ascend();
  }
  return 0;
}

int32_t S3DStdModelLoader::ReadMeshes(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  S3DMaterialLibrary& materials = DataSource(model)->GetMaterialLibrary();
  while (file->Descend(nullptr) == 0) {
    int32_t kind = 0;
    if (file->IsCurrentChunkID(F::tagTriangleStrip)) {
      kind = 5;
    } else if (file->IsCurrentChunkID(F::tagTriangleList)) {
      kind = 4;
    } else if (file->IsCurrentChunkID(F::tagPrimitive)) {
      kind = -1;
    }
    // A kind of 0 marks any other chunk, which is passed over. ReadMesh reports nothing back, so a
    // malformed mesh does not stop those after it.
    if (kind) ReadMesh(model, file, materials, kind);
    file->Ascend();
  }
  return 0;
}

int32_t S3DStdModelLoader::ReadMeshGroups(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  Strings names;
  if (!ReadStrings(file, names)) return 1;
  MSystem::SStrSortObjectArray<S3DModelBuffer::MeshGroup>& table = DataSource(model)->GetMeshGroups();
  NameOrderedAdds<S3DModelBuffer::MeshGroup> adds(
      [&table](const char16_t* name, S3DModelBuffer::MeshGroup* group) { table.SetAs(name, group); });
  uint32_t n = 0;
  while (file->Descend(nullptr) == 0) {
    if (file->IsCurrentChunkID(F::tagGroup)) {
      // Groups carry no name index; the nth group takes the nth text. The number rises for each
      // group chunk, even one without a text, so later groups keep their own names.
      const uint32_t index = n++;
      uint8_t record[F::GroupRecord::size] = {};
      ReadOver(file, record, sizeof(record));
      F::GroupRecord r;
      r.Decode(record, sizeof(record));
      if (const char16_t* name = names.At(index)) {
        auto* group = new S3DModelBuffer::MeshGroup;
        group->iFirstMesh = r.iFirstMesh;
        group->countMesh = r.countMesh;
        std::copy(r.centre, r.centre + 3, group->centre);
        adds.Add(name, group);
      }
    }
    file->Ascend();
  }
  return 0;
}

int32_t S3DStdModelLoader::ReadMorphMeshes(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  Strings names;
  if (!ReadStrings(file, names)) return 1;
  int32_t result = 0;
  // The morph-target names of each mesh named so far, so that naming a
  // mesh is not a search of all its names (quadratic in the morph meshes).
  std::unordered_map<uint32_t, std::unordered_set<std::u16string>> named;
  // The set is filled from the mesh's existing names at its first use in this section and then
  // kept in step with each name added. Names given by an earlier section are therefore recognised
  // too and not added again.
  const auto nameOnce = [&named](uint32_t iMesh, S3DModelBuffer::PrimitiveRecord* record, const char16_t* name) {
    auto [at, fresh] = named.try_emplace(iMesh);
    if (fresh)
      for (uint32_t i = 0; i < record->morphTargetNames.GetLength(); ++i)
        if (const SString* own = record->morphTargetNames[i])
          at->second.emplace(own->GetString() ? own->GetString() : u"");
    if (at->second.emplace(name).second) record->morphTargetNames.Add(new SString(name));
  };
  {
    // This block ends before FinishMorphMeshes, so all gathered targets are in the model when they
    // are applied.
    NameOrderedAdds<S3DModelBuffer::MorphTarget> adds(
        [model](const char16_t* name, S3DModelBuffer::MorphTarget* target) { model->AddMorphTargetAs(name, target); });
    while (result == 0 && file->Descend(nullptr) == 0) {
      if (!file->IsCurrentChunkID(F::tagMesh)) {
        file->Ascend();
        continue;
      }
      if (file->Descend(F::tagMeshInfo) != 0) {
        file->Ascend();
        break;
      }
      Bytes info;
      const bool read = mglReadChunkRest(file, info, 0);
      file->Ascend();
      F::ListHeader h;
      if (!read || !h.Decode(info.GetData(), info.GetLength())) {
        result = 1;
        break;
      }
      const char16_t* name = names.At(h.iName);
      if (!name) {
        result = 1;
        break;
      }
      const uint32_t countVertex = h.second;
      // A header that cannot hold its mesh indices is a malformed morph
      // mesh: skipped.
      if (!F::FitsIn(h.third, 4, info.GetLength() - F::ListHeader::size)) {
        file->Ascend();
        continue;
      }
      auto* target = new S3DModelBuffer::MorphTarget;
      target->countVertex = countVertex;
      bool sound = true;
      // Every array is optional, but one that is present must hold an element for each vertex of
      // the header.
      while (sound && file->Descend(nullptr) == 0) {
        if (file->IsCurrentChunkID(F::tagVertex)) {
          sound = ReadWords(file, countVertex, target->positionDeltas);
        } else if (file->IsCurrentChunkID(F::tagNormal)) {
          sound = ReadWords(file, countVertex, target->normalDeltas);
        } else if (file->IsCurrentChunkID(F::tagUV)) {
          sound = ReadWords(file, countVertex, target->uvDeltas);
        } else if (file->IsCurrentChunkID(F::tagColor)) {
          sound = ReadWords(file, countVertex, target->colorDeltas);
        } else if (file->IsCurrentChunkID(F::tagWeight)) {
          sound = ReadWords(file, countVertex, target->weights);
        }
        file->Ascend();
      }
      if (!sound) {
        delete target;
        file->Ascend();
        continue;
      }
      // The meshes naming the morph mesh; a mesh listed again names it
      // once.
      const uint8_t* listed = info.GetData() + F::ListHeader::size;
      for (uint32_t k = 0; k < h.third; ++k) {
        const uint32_t iMesh = zslLoad32(listed + 4 * k);
        S3DModelBuffer::PrimitiveRecord* record =
            iMesh < model->GetMeshCount() ? model->GetPrimitiveRecord(static_cast<int32_t>(iMesh)) : nullptr;
        // An index that is no mesh of the model is ignored, and the target is kept for the other
        // meshes listed.
        if (record) nameOnce(iMesh, record, name);
      }
      adds.Add(name, target);
      file->Ascend();
    }
  }
  if (result == 0) FinishMorphMeshes(model);
  return result;
}

int32_t S3DStdModelLoader::ReadMeshDivisions(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  Strings names;
  if (!ReadStrings(file, names)) return 1;
  using Division = S3DModelBuffer::MeshDivision;
  NameOrderedAdds<Division> adds(
      [model](const char16_t* name, Division* division) { model->AddMeshDivisionAs(name, division); });
  while (file->Descend(nullptr) == 0) {
    if (!file->IsCurrentChunkID(F::tagMesh)) {
      file->Ascend();
      continue;
    }
    if (file->Descend(F::tagDivisionInfo) != 0) return 0;
    Bytes info;
    const bool read = mglReadChunkRest(file, info, 0);
    file->Ascend();
    F::ListHeader h;
    if (!read || !h.Decode(info.GetData(), info.GetLength())) return 1;
    const char16_t* name = names.At(h.iName);
    if (!name) return 1;
    const uint32_t m = h.second, k = h.third;
    // A header that cannot hold its k entry names is a malformed division:
    // skipped.
    if (!F::FitsIn(k, 4, info.GetLength() - F::ListHeader::size)) {
      file->Ascend();
      continue;
    }
    auto* division = new Division;
    const uint8_t* entries = info.GetData() + F::ListHeader::size;
    for (uint32_t e = 0; e < k; ++e) {
      const char16_t* entry = names.At(zslLoad32(entries + 4 * e));
      if (!entry) {
        // On this and the other failing returns the partly filled division is still handed over.
        // It then has an owner, and the model keeps what was read up to that point.
        adds.Add(name, division);
        return 1;
      }
      division->AddName(entry);
    }
    bool malformed = false;
    // The count m is not checked in advance. Each turn needs a chunk of its own and the first
    // missing one ends the section, so a false count cannot keep the loop running.
    for (uint32_t s = 0; s < m && !malformed; ++s) {
      if (file->Descend(F::tagDivisionMesh) != 0) {
        adds.Add(name, division);
        return 1;
      }
      Bytes body;
      const bool got = mglReadChunkRest(file, body, 0);
      file->Ascend();
      // The length test protects both the name word read from the body and the subtraction of 4
      // that follows.
      if (!got || body.GetLength() < 4) {
        adds.Add(name, division);
        return 1;
      }
      // A split mesh whose record cannot hold k names makes the division
      // malformed.
      if (!F::FitsIn(k, 4, body.GetLength() - 4)) {
        malformed = true;
        break;
      }
      const char16_t* meshName = names.At(zslLoad32(body.GetData()));
      // Sized only after the record was shown to hold k words, so k cannot ask for more memory
      // than the file backs up.
      std::vector<const char16_t*> targets(k);
      // The writer ends a member's shorter list of target names with -1:
      // those positions read as empty names.
      for (uint32_t e = 0; e < k; ++e) {
        const uint32_t index = zslLoad32(body.GetData() + 4 + 4 * e);
        // The list stays as long as the division's entry names, position for position. With k = 3
        // the words 4, -1, -1 give text 4 and two empty names. Any other index without a text
        // gives null and fails the section below.
        targets[e] = index == 0xFFFFFFFFu ? u"" : names.At(index);
      }
      if (!meshName || std::find(targets.begin(), targets.end(), nullptr) != targets.end()) {
        adds.Add(name, division);
        return 1;
      }
      Division::Member* member = division->AddMember(meshName);
      // The member's chunk has already been read and left, so going on with the next one keeps the
      // file in step.
      if (!member) continue;
      for (const char16_t* target : targets) member->targetNames.Add(new SString(target));
    }
    if (malformed) {
      delete division;
    } else {
      adds.Add(name, division);
    }
    file->Ascend();
  }
  return 0;
}

int32_t S3DStdModelLoader::ReadBones(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  Strings names;
  if (!ReadStrings(file, names)) return 1;
  std::vector<BoneRecord> records;
  {
    // Both lists end with this block, which puts the bones into the model before LinkBones looks
    // them up by name.
    NameOrderedAdds<S3DModelBoneSpace> bones(
        [model](const char16_t* name, S3DModelBoneSpace* bone) { model->AddBoneAs(name, bone); });
    NameOrderedAdds<S3DBonePhysicsParameters> palette([model](const char16_t* name, S3DBonePhysicsParameters* entry) {
      model->AddPhysicsMaterialAs(name, entry);
    });
    while (file->Descend(nullptr) == 0) {
      if (file->IsCurrentChunkID(F::tagBone)) {
        ReadBone(model, file, names, records, bones);
      } else if (file->IsCurrentChunkID(F::tagPhysicsPalette)) {
        while (file->Descend(F::tagMaterial) == 0) {
          uint8_t record[F::PaletteEntryHeader::size] = {};
          // Works as for a bone: default physics lie under the chunk's bytes, so a short palette
          // entry keeps defaults for what it does not give.
          F::PhysicsMaterialRecord::Encode(S3DBonePhysicsParameters{}, record + F::PaletteEntryHeader::offPhysics);
          ReadOver(file, record, sizeof(record));
          if (const char16_t* name = names.At(zslLoad32(record + F::PaletteEntryHeader::offName)))
            palette.Add(name, new S3DBonePhysicsParameters(PhysicsAt(record + F::PaletteEntryHeader::offPhysics)));
          file->Ascend();
        }
      }
      file->Ascend();
    }
  }
  LinkBones(model, records, names);
  // Comes after the linking, so the bones are bound with their parents in place.
  FinishBones(model);
  return 0;
}

int32_t S3DStdModelLoader::ReadMarkers(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  MSystem::SXMLDocument document;
  if (ReadXML(file, document, nullptr) != 0) return 1;
  // A well-formed document without a "markers" element is no error; the model's markers are then
  // left as they were.
  const int32_t at = document.FindChildTag(MSystem::SXMLDocument::tagElement, u"markers");
  if (at >= 0) model->ReadMarkersXML(*document.GetChildAt(static_cast<uint32_t>(at)));
  return 0;
}

int32_t S3DStdModelLoader::ReadClothInfo(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  MSystem::SXMLDocument document;
  return ReadXML(file, document, nullptr);
}

int32_t S3DStdModelLoader::ReadPoses(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  // The pose library reads its own chunks from the current level, and its result is the result of
  // the section.
  return DataSource(model)->GetPoseLibrary().ReadLibraryChunks(file);
}

int32_t S3DStdModelLoader::ReadMetaInfo(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  // Four reserved bytes stand before the XML. They are read only to move past them; their values
  // are not used.
  uint8_t reserved[4];
  ReadOver(file, reserved, sizeof(reserved));
  MSystem::SParserErrorTracer tracer;
  // Parsed straight into the model's own document, not that of a reference model, with parser
  // messages going to the tracer.
  return ReadXML(file, model->GetMetaInfo(), &tracer);
}

int32_t S3DStdModelLoader::ReadScene(S3DModelBuffer* model, SChunkFile* file) {
  if (!model || !file) return 1;
  uint8_t reserved[4];
  // Moves past the same four bytes as in ReadMetaInfo, so that the parser starts at the text.
  ReadOver(file, reserved, sizeof(reserved));
  MSystem::SParserErrorTracer tracer;
  return ReadXML(file, model->GetSceneElement(), &tracer);
}

int32_t S3DStdModelLoader::ReadOtherChunk(S3DModelBuffer* model, SChunkFile* file) {
  // Answers 0 without reading; the caller's Ascend then leaves the unknown chunk.
  return model && file ? 0 : 1;
}

}  // namespace MirelGL
