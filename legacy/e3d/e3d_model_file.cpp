// The model file of E3DPolygonModel: a ZMC container of kind 0x03001200
// with "texture ", "surface " and "model   " records.
//
// File records are 32-bit little-endian words; memory records are the
// widened ones of simd/e3d_records.h. The converters below are the only
// place where the two meet. Every record is read whole and every count,
// length and offset in it is checked against the bytes that are there
// before anything is allocated from it; every write is checked.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "legacy/e3d/e3d_polygon_model.h"
#include "zsl/zmc_file.h"
#include "zsl/zsl_bytes.h"
#include "zsl/zsl_heap.h"

namespace {

// Messages of the writer.
const char kWriteHeader[] = "ZMC ファイルヘッダの書き出しに失敗しました。";
const char kWriteTextureHead[] = "テクスチャレコードヘッダの書き出しに失敗しました。";
const char kWriteSurfaceHead[] = "表面属性レコードヘッダの書き出しに失敗しました。";
const char kWriteModelHead[] = "モデルデータレコードヘッダの書き出しに失敗しました。";
const char kWriteTextureNames[] = "テクスチャ名レコードの書き出しに失敗しました。";
const char kWriteTextureImage[] = "テクスチャ画像レコードの書き出しに失敗しました。";
const char kWriteTextureData[] = "テクスチャ画像データの書き出しに失敗しました。";
const char kWriteSurfaceNames[] = "表面属性名レコードの書き出しに失敗しました。";
const char kWriteSurfaceRecord[] = "表面属性データレコードの書き出しに失敗しました。";
const char kWriteSurfaceData[] = "表面属性データの書き出しに失敗しました。";
const char kWriteVertices[] = "頂点テーブルレコードの書き出しに失敗しました。";
const char kWriteNormals[] = "法線テーブルレコードの書き出しに失敗しました。";
const char kWritePrimitives[] = "プリミティブレコードの書き出しに失敗しました。";
// Serves both a primitive whose size comes out as zero and one that UnresolvePrimitive rejects.
const char kUndefinedPrimitive[] = "定義されていないプリミティブです。";
const char kSurfaceNotFound[] = "表面属性が見つかりません。";
const char kWritePrimitiveData[] = "プリミティブデータの書き出しに失敗しました。";
// Messages of the reader.
const char kNotModelFile[] = "有効なモデルファイルではありません。";
const char kNoTextureNames[] = "テクスチャ名レコードが見つかりません。";
const char kBadTextureNames[] = "テクスチャ名レコードが不正です。";
const char kNoTextureImage[] = "テクスチャ画像レコードが見つかりません。";
const char kTextureLoadFailed[] = "テクスチャ画像の読み込みに失敗しました。";
const char kNoSurfaceNames[] = "表面属性名レコードが見つかりません。";
const char kBadSurfaceNames[] = "表面属性名レコードが不正です。";
// Also returned when the record is there but cannot be read whole.
const char kNoSurfaceRecord[] = "表面属性データレコードが見つかりません。";
const char kNoVertices[] = "頂点テーブルレコードが見つかりません。";
const char kNoNormals[] = "法線テーブルレコードが見つかりません。";
const char kNoPrimitives[] = "プリミティブデータレコードが見つかりません。";
// Covers the whole primitive list: bad sizes, unknown kinds, an unknown surface and a failed
// allocation.
const char kBadPrimitives[] = "プリミティブデータレコードが不正です。";

// A failure is returned as the address of its text, so nonzero means failed and 0 means success.
// The text must have static storage, since the caller gets the pointer after the function has
// ended.
ZSLResult Message(const char* text) { return reinterpret_cast<ZSLResult>(text); }

using Bytes = std::vector<uint8_t>;

// Writes all of n bytes; false when the file takes fewer.
bool Put(ZMCFile* file, const void* data, uint64_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n) {
    // Write takes a 32-bit count, so long data goes out in parts of at most 0x40000000 bytes;
    // 0x50000000 bytes become one such part and one of 0x10000000. With n = 0 nothing is touched
    // and the result is true, which covers empty tables.
    const uint32_t part = n > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(n);
    if (file->Write(p, part) != part) return false;
    p += part;
    n -= part;
  }
  return true;
}
bool Put32(ZMCFile* file, uint32_t v) {
  uint8_t b[4];
  zslStore32(b, v);
  return Put(file, b, 4);
}
// Reads all of n bytes; false on a short read.
bool Get(ZMCFile* file, void* data, uint64_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n) {
    const uint32_t part = n > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(n);
    // After a short read the earlier parts are already in data, so the caller must discard the
    // buffer on false.
    if (file->Read(p, part) != part) return false;
    p += part;
    n -= part;
  }
  return true;
}

// The innermost record whole, followed by two zero bytes so that a name
// running to its end is terminated. The container keeps every record
// inside its source, so the length is bytes that exist.
bool ReadRecord(ZMCFile* file, Bytes& out, uint64_t* length) {
  *length = file->GetLargeLength();
  if (*length > ZSL_HEAP_MAX_PAYLOAD) return false;
  // bytes.size() is therefore *length + 2, while the length handed back leaves the two extra bytes
  // out.
  out.assign(*length + 2, 0);
  return Get(file, out.data(), *length);
}

// Adds two bytes per unit plus, if asked, a zero unit that comes from the zero-filling resize. A
// two-unit name takes 6 bytes terminated and 4 without.
void AppendName(Bytes& out, const EWideString& name, bool terminated) {
  const size_t at = out.size();
  out.resize(at + 2 * size_t(name.GetLength()) + (terminated ? 2 : 0), 0);
  if (name.GetLength()) memcpy(out.data() + at, name.GetString(), 2 * size_t(name.GetLength()));
}

// The zero-terminated name at offset of bytes (which end in two zero
// bytes); false for an odd offset or one without room for a unit.
bool NameAt(const Bytes& bytes, uint64_t offset, EWideString& name) {
  // An offset equal to the record's length still passes and gives an empty name: with 88 bytes of
  // data the vector holds 90, and 88 + 2 fits.
  if ((offset & 1) || offset + 2 > bytes.size()) return false;
  std::u16string units;
  for (uint64_t at = offset; at + 2 <= bytes.size(); at += 2) {
    char16_t unit;
    // Copied bytewise because the buffer is one of bytes and not of char16_t.
    memcpy(&unit, bytes.data() + at, 2);
    if (!unit) break;
    units.push_back(unit);
  }
  name = EWideString(units.c_str(), static_cast<int32_t>(units.size()));
  return true;
}

// {count, then count times {length in units, units}} of length bytes.
bool ParseNames(const Bytes& bytes, uint64_t length, std::vector<EWideString>& names) {
  if (length < 4) return false;
  const uint32_t count = zslLoad32(bytes.data());
  // A name takes at least its 4-byte length word, which bounds the count before the loop: a record
  // of 12 bytes can hold no more than 2 names.
  if (count > (length - 4) / 4) return false;
  uint64_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    // at never passes length, so this unsigned subtraction cannot wrap; the checks here keep it
    // that way.
    if (length - at < 4) return false;
    const uint32_t units = zslLoad32(bytes.data() + at);
    at += 4;
    // Compares by division, since doubling a large 32-bit count could overflow.
    if (units > (length - at) / 2) return false;
    std::u16string text(units, u'\0');
    if (units) memcpy(text.data(), bytes.data() + at, 2 * uint64_t{units});
    names.emplace_back(text.c_str(), static_cast<int32_t>(units));
    at += 2 * uint64_t{units};
  }
  return true;
}

// Takes exactly one of the two arrays, the other being null, and builds the layout ParseNames
// reads. Names carry a length and no terminator: names of 1 and 3 units give 4 + (4 + 2) + (4 + 6)
// = 20 bytes.
Bytes NameList(const EWStrTagArray<ZGLImage>* textures, const EWStrTagArray<E3DSurfaceBlock>* surfaces) {
  Bytes out(4);
  const uint32_t count = textures ? textures->GetCount() : surfaces->GetCount();
  zslStore32(out.data(), count);
  for (uint32_t i = 0; i < count; ++i) {
    const EWideString& name = textures ? textures->GetElementAt(i)->GetTag() : surfaces->GetElementAt(i)->GetTag();
    // Kept as an offset, because resize may move the buffer.
    const size_t at = out.size();
    out.resize(at + 4);
    zslStore32(out.data() + at, static_cast<uint32_t>(name.GetLength()));
    AppendName(out, name, false);
  }
  return out;
}

// Byte offsets of a surface's texture words in the file record and the
// slots its flags make of them.
constexpr uint32_t kTextureWords[4] = {16, 20, 32, 36};
// E3D_SURF_ENV_OWN wins when both flags are set, giving 2 slots and not 4. Reader and writer both
// use this, so they agree on which words are name offsets.
uint32_t TextureSlots(uint32_t flags) {
  if (flags & E3D_SURF_ENV_OWN) return 2;
  if (flags & E3D_SURF_TEXTURED) return 4;
  return 0;
}
// Gives the address of the field, so that callers can loop over the four textures both to read and
// to set them.
const ZGL_IMAGE_INFO** TextureField(E3D_SURFACE_ATTRIBUTE* a, int i) {
  const ZGL_IMAGE_INFO** fields[4] = {&a->texture1, &a->texture2, &a->texture3, &a->texture4};
  return fields[i];
}

// The attribute from its 88 file bytes (texture words as numbers) and back.
void SurfaceFromFile(const uint8_t* f, E3D_SURFACE_ATTRIBUTE* a) {
  // Offsets 0 to 15 are four plain words, and the two floats at 24 and 28 lie between the texture
  // words at 16, 20 and 32, 36. The texture fields get bare numbers here, not addresses;
  // ReadSurfaceRecord then replaces those of the slots in use.
  a->flags = zslLoad32(f);
  a->word1 = zslLoad32(f + 4);
  a->color = zslLoad32(f + 8);
  a->color2 = zslLoad32(f + 12);
  memcpy(&a->farDepth, f + 24, 4);
  memcpy(&a->farScale, f + 28, 4);
  for (int i = 0; i < 4; ++i)
    *TextureField(a, i) = reinterpret_cast<const ZGL_IMAGE_INFO*>(uintptr_t{zslLoad32(f + kTextureWords[i])});
  memcpy(a->carried, f + 40, 48);  // the twelve words from +40 on
}
void SurfaceToFile(const E3D_SURFACE_ATTRIBUTE* a, uint8_t* f) {
  zslStore32(f, a->flags);
  zslStore32(f + 4, a->word1);
  zslStore32(f + 8, a->color);
  zslStore32(f + 12, a->color2);
  memcpy(f + 24, &a->farDepth, 4);
  memcpy(f + 28, &a->farScale, 4);
  // TextureField wants a record it may change, so it works on a copy of the const one.
  E3D_SURFACE_ATTRIBUTE copy = *a;
  // WriteSurfaceRecord overwrites the words of the slots in use with name offsets; the other words
  // keep the number stored here.
  for (int i = 0; i < 4; ++i)
    zslStore32(f + kTextureWords[i], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(*TextureField(&copy, i))));
  memcpy(f + 40, a->carried, 48);
}
// The 48 bytes are copied in one run, so the fields from carried through floatParameter must lie
// together without gaps.
static_assert(offsetof(E3D_SURFACE_ATTRIBUTE, floatParameter) + 4 - offsetof(E3D_SURFACE_ATTRIBUTE, carried) == 48);

uintptr_t Word(const uint8_t* p) { return zslLoad32(p); }
// The result is a file number held in a pointer field. It must not be followed until
// ResolvePrimitive has run on the record.
E3D_FLOAT_VECTOR* Ref(const uint8_t* p) { return reinterpret_cast<E3D_FLOAT_VECTOR*>(Word(p)); }
// The way back from Ref: a pointer field holding a 32-bit file number gives that number again.
uint32_t Low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Body of an unresolved record between the file form (f, from byte 16) and
// the memory form (m); the header, surface and sprite image are done by
// the callers.
void BodyFromFile(const uint8_t* f, E3D_PRIMITIVE_HEADER* m) {
  // The caller must have set kind and count in m and allocated it at its memory size, since both
  // steer the copying and nothing is checked here.
  const uint32_t kind = m->kind;
  if (e3dIsPolygon(kind)) {
    auto* p = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(m);
    for (uint32_t i = 0; i < m->count; ++i) {
      // A vertex takes 16 bytes in the file, two 4-byte references and 8 bytes of data, while in
      // memory the references are full pointers. That is why the vertices are converted one at a
      // time.
      const uint8_t* e = f + 16 + 16 * uint64_t{i};
      p->vertices[i].position = Ref(e);
      p->vertices[i].normal = Ref(e + 4);
      memcpy(&p->vertices[i].data, e + 8, 8);
    }
  } else if (e3dIsMesh(kind)) {
    auto* p = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(m);
    p->positions = Ref(f + 16);
    p->normals = Ref(f + 20);
    // The items are the same in both forms and are copied as a block; the index block follows
    // them. With a count of 4 the items fill bytes 24 to 55 and the index block starts at 56.
    const uint64_t items = 8 * uint64_t{m->count};
    memcpy(p->items, f + 24, items);
    // The block's first word is its length in bytes, that word included. ReadModelRecord has
    // checked it against the record before this copy.
    memcpy(e3dMeshIndexBlock(p), f + 24 + items, zslLoad32(f + 24 + items));
  } else if (kind == E3D_PRIM_PLANE) {
    auto* p = reinterpret_cast<E3D_PRIMITIVE_PLANE*>(m);
    p->origin = Ref(f + 16);
    p->uAxis = Ref(f + 20);
    p->vAxis = Ref(f + 24);
    memcpy(&p->fogDensity, f + 28, 4);
    p->fogColor = zslLoad32(f + 32);
  } else {
    // Any kind left over is taken for a sprite, which holds because ReadModelRecord turns away
    // unknown kinds first. The image word at 40 is left to the caller.
    auto* p = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(m);
    p->position = Ref(f + 16);
    p->size = Ref(f + 20);
    memcpy(&p->hotX, f + 24, 4);
    memcpy(&p->hotY, f + 28, 4);
    memcpy(&p->transparency, f + 32, 4);
    memcpy(&p->rotation, f + 36, 4);
  }
}

// Expects an unresolved record, whose pointer fields hold file numbers; Low would cut a real
// address down to 32 bits. It must keep the same offsets as BodyFromFile.
void BodyToFile(const E3D_PRIMITIVE_HEADER* m, uint8_t* f) {
  const uint32_t kind = m->kind;
  if (e3dIsPolygon(kind)) {
    auto* p = reinterpret_cast<const E3D_PRIMITIVE_POLYGON*>(m);
    for (uint32_t i = 0; i < m->count; ++i) {
      uint8_t* e = f + 16 + 16 * uint64_t{i};
      zslStore32(e, Low(p->vertices[i].position));
      zslStore32(e + 4, Low(p->vertices[i].normal));
      memcpy(e + 8, &p->vertices[i].data, 8);
    }
  } else if (e3dIsMesh(kind)) {
    auto* p = reinterpret_cast<const E3D_PRIMITIVE_MESH_POLY*>(m);
    zslStore32(f + 16, Low(p->positions));
    zslStore32(f + 20, Low(p->normals));
    const uint64_t items = 8 * uint64_t{m->count};
    memcpy(f + 24, p->items, items);
    // The index block lies right behind the last item, so its place depends on count.
    const uint32_t* block = reinterpret_cast<const uint32_t*>(p->items + m->count);
    memcpy(f + 24 + items, block, block[0]);
  } else if (kind == E3D_PRIM_PLANE) {
    auto* p = reinterpret_cast<const E3D_PRIMITIVE_PLANE*>(m);
    zslStore32(f + 16, Low(p->origin));
    zslStore32(f + 20, Low(p->uAxis));
    zslStore32(f + 24, Low(p->vAxis));
    memcpy(f + 28, &p->fogDensity, 4);
    zslStore32(f + 32, p->fogColor);
  } else {
    auto* p = reinterpret_cast<const E3D_PRIMITIVE_SPRITE*>(m);
    zslStore32(f + 16, Low(p->position));
    zslStore32(f + 20, Low(p->size));
    memcpy(f + 24, &p->hotX, 4);
    memcpy(f + 28, &p->hotY, 4);
    memcpy(f + 32, &p->transparency, 4);
    memcpy(f + 36, &p->rotation, 4);
  }
}

bool KnownKind(uint32_t kind) {
  return e3dIsPolygon(kind) || e3dIsMesh(kind) || kind == E3D_PRIM_PLANE || kind == E3D_PRIM_SPRITE;
}

// Returns the index block's length from its first word, or 0 for other kinds, in the form the size
// functions take it.
uint32_t MeshBlockBytes(const E3D_PRIMITIVE_HEADER* m) {
  if (!e3dIsMesh(m->kind)) return 0;
  return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const E3D_PRIMITIVE_MESH_POLY*>(m)->items + m->count);
}

// The elements a record reads, put into their library in name order when
// the batch ends (also when the read fails part way, which keeps what was
// read). One by one in file order, names that fall ever lower would cost a
// move of the whole library each; stably sorted first, equal names keep
// their file order, so the library ends as it would have.
template <class Library, class T>
class SortedBatch {
 public:
  // Keeps a reference to the library, which must outlive the batch, and the member function that
  // inserts into it.
  SortedBatch(Library& library, void (Library::*insert)(const char16_t*, T*)) : m_library(library), m_insert(insert) {}
  SortedBatch(const SortedBatch&) = delete;
  SortedBatch& operator=(const SortedBatch&) = delete;
  // The insertion happens here, so nothing added can be found in the library while the batch is
  // still alive. File order b, a, b is inserted as a, b, b with the two b in their old order.
  ~SortedBatch() {
    std::stable_sort(m_items.begin(), m_items.end(), [](const auto& a, const auto& b) {
      return ETagOrder<EWideString>::Compare(a.first, b.first) < 0;
    });
    for (auto& [name, object] : m_items) (m_library.*m_insert)(name.GetString(), object);
  }
  // Sorted by the name as it is inserted: up to its first zero unit.
  void Add(const EWideString& name, T* object) { m_items.emplace_back(EWideString(name.GetString()), object); }

 private:
  Library& m_library;
  void (Library::*m_insert)(const char16_t*, T*);
  // Until the destructor runs, these pointers are the only hold on the objects added.
  std::vector<std::pair<EWideString, T*>> m_items;
};

// Opens a record for writing; the message when the head cannot be written.
bool Descend(ZMCFile* file, const char* tag) { return file->DescendFile(tag) == ZSL_SUCCESS; }

}  // namespace

ZSLResult E3DPolygonModel::WriteModelFile(ZSLFileObject* file) {
  ZMCFile zmc;
  uint8_t header[ZMC_HEADER_SIZE];
  ZMCFile::SetFileHeader(header, ZMC_KIND_MODEL_OBJECT, nullptr);
  if (zmc.Open(file, header) != ZSL_SUCCESS) return Message(kWriteHeader);
  // The order matters to the reader, which looks up textures by name while it reads surfaces, and
  // surfaces by name while it reads primitives. The libraries must therefore come before what
  // refers to them.
  const struct {
    const char* tag;
    ZSLResult (E3DPolygonModel::*body)(ZMCFile*);
    const char* message;
  } records[] = {
      {"texture ", &E3DPolygonModel::WriteTextureRecord, kWriteTextureHead},
      {"surface ", &E3DPolygonModel::WriteSurfaceRecord, kWriteSurfaceHead},
      {"model   ", &E3DPolygonModel::WriteModelRecord, kWriteModelHead},
  };
  for (const auto& record : records) {
    if (!Descend(&zmc, record.tag)) {
      zmc.Close();
      return Message(record.message);
    }
    // Any nonzero result, including a message address, ends the writing and is passed on after the
    // container is closed.
    if (const ZSLResult r = (this->*record.body)(&zmc)) {
      zmc.Close();
      return r;
    }
    zmc.AscendFile();
  }
  const ZSLResult r = WriteExtendedRecords(&zmc);
  zmc.Close();
  return r;
}

// Writes the names first and then the images in the same order. An image record carries no name of
// its own: the reader pairs the two by position.
ZSLResult E3DPolygonModel::WriteTextureRecord(ZMCFile* file) {
  const Bytes names = NameList(&textures, nullptr);
  if (!Descend(file, "txt_name") || !Put(file, names.data(), names.size())) return Message(kWriteTextureNames);
  file->AscendFile();
  for (uint32_t i = 0; i < textures.GetCount(); ++i) {
    if (!Descend(file, "txtimage")) return Message(kWriteTextureImage);
    ZGLImage* image = textures.GetElementAt(i)->m_pObject;
    // Tested from left to right, so a missing image or one without info is reported before
    // SaveImage is called on it.
    if (!image || !image->GetInfo() || image->SaveImage(file) != 0) return Message(kWriteTextureData);
    file->AscendFile();
  }
  return 0;
}

// A surface record is the fixed part followed by the texture names it uses, with the slot words
// holding their byte offsets.
ZSLResult E3DPolygonModel::WriteSurfaceRecord(ZMCFile* file) {
  const Bytes names = NameList(nullptr, &surfaces);
  if (!Descend(file, "surfname") || !Put(file, names.data(), names.size())) return Message(kWriteSurfaceNames);
  file->AscendFile();
  for (uint32_t i = 0; i < surfaces.GetCount(); ++i) {
    E3D_SURFACE_ATTRIBUTE* a = surfaces.GetElementAt(i)->m_pObject;
    Bytes record(E3D_SURFACE_FILE_SIZE, 0);
    SurfaceToFile(a, record.data());
    const uint32_t slots = TextureSlots(a->flags);
    for (uint32_t s = 0; s < slots; ++s) {
      EWideString name;
      uint32_t offset = 0;
      // A texture without a name in the library is written as offset 0, which the reader takes as
      // no texture. No real name can have that offset, because names start behind the fixed 88
      // bytes: a first name of 4 units lies at 88 and the next at 98.
      if (textures.GetTextureName(name, *TextureField(a, int(s))) == 0) {
        offset = static_cast<uint32_t>(record.size());
        AppendName(record, name, true);
      }
      // Fetches data() again, since AppendName may have moved the buffer.
      zslStore32(record.data() + kTextureWords[s], offset);
    }
    if (!Descend(file, "surfattr")) return Message(kWriteSurfaceRecord);
    if (!Put(file, record.data(), record.size())) return Message(kWriteSurfaceData);
    file->AscendFile();
  }
  return 0;
}

ZSLResult E3DPolygonModel::WriteModelRecord(ZMCFile* file) {
  // Writes the source tables, not the transformed ones, at 16 bytes a vertex.
  if (!Descend(file, "vertexes") || !Put(file, sourceVertices, uint64_t{vertexCount} * 16))
    return Message(kWriteVertices);
  file->AscendFile();
  if (!Descend(file, "normals ") || !Put(file, sourceNormals, uint64_t{normalCount} * 16))
    return Message(kWriteNormals);
  file->AscendFile();
  if (!Descend(file, "primitiv") || !Put32(file, primitives.GetCount())) return Message(kWritePrimitives);
  for (uint32_t i = 0; i < primitives.GetCount(); ++i) {
    const E3D_PRIMITIVE_HEADER* record = primitives.GetAt(i);
    const uint32_t memoryBytes = GetPrimitiveSize(record);
    if (memoryBytes == 0) return Message(kUndefinedPrimitive);
    Bytes copy(memoryBytes);
    // Unresolving changes pointer fields into numbers, so it is done on a copy and the live
    // primitive stays usable.
    memcpy(copy.data(), record, memoryBytes);
    auto* m = reinterpret_cast<E3D_PRIMITIVE_HEADER*>(copy.data());
    if (UnresolvePrimitive(m)) return Message(kUndefinedPrimitive);
    const uint32_t block = MeshBlockBytes(m);
    // The size that follows from kind, count and index block. Bytes the record has beyond it are
    // padding, which is carried over unchanged: a record of 100 bytes with a derived size of 96
    // has 4.
    const uint64_t memoryDerived = e3dMemoryPrimitiveSize(m->kind, m->count, block);
    const uint64_t padding = memoryBytes > memoryDerived ? memoryBytes - memoryDerived : 0;
    const uint64_t fileBytes = e3dFilePrimitiveSize(m->kind, m->count, block) + padding;
    Bytes out(fileBytes, 0);
    zslStore32(out.data(), m->kind);
    zslStore32(out.data() + 8, m->count);
    // Written as the size behind the 16-byte header, which the reader adds 16 to. A zero stays
    // zero and tells the reader to derive the size.
    zslStore32(out.data() + 12, m->extraSize ? static_cast<uint32_t>(fileBytes - 16) : 0);
    BodyToFile(m, out.data());
    if (padding) memcpy(out.data() + (fileBytes - padding), copy.data() + memoryDerived, padding);
    EWideString name;
    if (m->kind == E3D_PRIM_SPRITE) {
      const ZGL_IMAGE_INFO* image = reinterpret_cast<const E3D_PRIMITIVE_SPRITE*>(m)->image;
      uint32_t offset = 0;
      if (image && textures.GetTextureName(name, image) == 0) {
        // The texture name comes right behind the fixed part and the surface name after it. A
        // sprite whose image has no name in the library gets offset 0.
        offset = static_cast<uint32_t>(out.size());
        AppendName(out, name, true);
      }
      zslStore32(out.data() + 40, offset);
    }
    // Unlike a texture, the surface is required: a primitive whose surface is not in the library
    // ends the writing.
    if (surfaces.GetSurfaceName(name, m->surface) != 0) return Message(kSurfaceNotFound);
    zslStore32(out.data() + 4, static_cast<uint32_t>(out.size()));
    AppendName(out, name, true);
    // The leading size counts the names too, so the reader can step from item to item without
    // parsing them.
    if (!Put32(file, static_cast<uint32_t>(out.size())) || !Put(file, out.data(), out.size()))
      return Message(kWritePrimitiveData);
  }
  file->AscendFile();
  return 0;
}

// Adds no records by default. Its result becomes the result of WriteModelFile.
ZSLResult E3DPolygonModel::WriteExtendedRecords(ZMCFile*) { return 0; }

ZSLResult E3DPolygonModel::ReadModelFile(ZSLFileObject* file) {
  ZMCFile zmc;
  // Opening comes before DeleteContents, so a file that is no container leaves the model as it
  // was. After that point the old contents are gone, and a later failure keeps whatever was read.
  if (zmc.Open(file, nullptr) != ZSL_SUCCESS) return Message(kNotModelFile);
  DeleteContents();
  ZSLResult result = 0;
  // A null tag takes the next record of any kind; the loop ends when there is none or when a
  // reader fails.
  while (result == 0 && zmc.DescendFile(nullptr) == ZSL_SUCCESS) {
    const uint8_t* tag = zmc.GetRecordTag();
    if (memcmp(tag, "texture ", 8) == 0) {
      result = ReadTextureRecord(&zmc);
    } else if (memcmp(tag, "surface ", 8) == 0) {
      result = ReadSurfaceRecord(&zmc);
    } else if (memcmp(tag, "model   ", 8) == 0) {
      result = ReadModelRecord(&zmc);
    } else {
      // Other tags are handed over as two 32-bit words, the first four tag bytes in the first.
      result = ReadExtendedRecord(&zmc, zslLoad32(tag), zslLoad32(tag + 4));
    }
    // Leaves the record so that the next descend finds the one after it. After a failure Close
    // follows at once.
    if (result == 0) zmc.AscendFile();
  }
  zmc.Close();
  return result;
}

// Accepts any record without reading it, so files with additional records still load.
ZSLResult E3DPolygonModel::ReadExtendedRecord(ZMCFile*, uint32_t, uint32_t) { return 0; }

ZSLResult E3DPolygonModel::ReadTextureRecord(ZMCFile* file) {
  if (file->DescendFile("txt_name") != ZSL_SUCCESS) return Message(kNoTextureNames);
  Bytes bytes;
  uint64_t length = 0;
  std::vector<EWideString> names;
  const bool whole = ReadRecord(file, bytes, &length);
  // Leaves the name record before judging it, so that the image records can be opened next.
  file->AscendFile();
  if (!whole || !ParseNames(bytes, length, names)) return Message(kBadTextureNames);
  // Must be declared before the loop: its destructor fills the library on each way out, early
  // returns included.
  SortedBatch<E3DTextureLibrary, ZGLImage> batch(textures, &E3DTextureLibrary::InsertTexture);
  for (const EWideString& name : names) {
    if (file->DescendFile("txtimage") != ZSL_SUCCESS) return Message(kNoTextureImage);
    auto* image = new ZGLImage();
    if (image->LoadImage(file, nullptr, 0) != 0) {
      // The image is not in the batch yet, so it has to be deleted here.
      delete image;
      return Message(kTextureLoadFailed);
    }
    file->AscendFile();
    batch.Add(name, image);
  }
  return 0;
}

ZSLResult E3DPolygonModel::ReadSurfaceRecord(ZMCFile* file) {
  if (file->DescendFile("surfname") != ZSL_SUCCESS) return Message(kNoSurfaceNames);
  Bytes bytes;
  uint64_t length = 0;
  std::vector<EWideString> names;
  const bool whole = ReadRecord(file, bytes, &length);
  file->AscendFile();
  if (!whole || !ParseNames(bytes, length, names)) return Message(kBadSurfaceNames);
  SortedBatch<E3DSurfaceLibrary, E3DSurfaceBlock> batch(surfaces, &E3DSurfaceLibrary::InsertSurface);
  for (const EWideString& name : names) {
    if (file->DescendFile("surfattr") != ZSL_SUCCESS) return Message(kNoSurfaceRecord);
    const bool read = ReadRecord(file, bytes, &length);
    file->AscendFile();
    if (!read) return Message(kNoSurfaceRecord);
    // Starts as zeros, so a record shorter than 88 bytes reads as if the missing fields were 0.
    uint8_t fixed[E3D_SURFACE_FILE_SIZE] = {};
    uint64_t fixedLength = length < E3D_SURFACE_FILE_SIZE ? length : E3D_SURFACE_FILE_SIZE;
    memcpy(fixed, bytes.data(), fixedLength);
    const uint32_t slots = TextureSlots(zslLoad32(fixed));
    const ZGL_IMAGE_INFO* found[4] = {};
    for (uint32_t s = 0; s < slots; ++s) {
      const uint32_t offset = zslLoad32(fixed + kTextureWords[s]);
      if (!offset) continue;
      // Names may begin inside the first 88 bytes when the fixed part is shorter, so the lowest
      // offset marks where the fields end. With length 60 and a name at 40, bytes 40 to 59 are
      // text and fixedLength becomes 40.
      if (offset < fixedLength) fixedLength = offset;
      EWideString textureName;
      if (offset < length + 2 && NameAt(bytes, offset, textureName))
        found[s] = textures.FindTexture(textureName.GetString());
    }
    // Clears name text that was copied in as if it were fields. At 88 there is nothing to clear,
    // and at 0 the record was empty and fixed is still all zeros.
    if (fixedLength >= 1 && fixedLength <= 87) memset(fixed + fixedLength, 0, E3D_SURFACE_FILE_SIZE - fixedLength);
    auto* block = new E3DSurfaceBlock();
    SurfaceFromFile(fixed, block);
    // A slot word cleared with the names' bytes stays null.
    for (uint32_t s = 0; s < slots; ++s) *TextureField(block, int(s)) = kTextureWords[s] < fixedLength ? found[s] : nullptr;
    batch.Add(name, block);
  }
  return 0;
}

ZSLResult E3DPolygonModel::ReadModelRecord(ZMCFile* file) {
  // The tables move: primitives of an earlier model record would be left
  // pointing into freed tables, so a model record replaces them.
  DeleteAllPrimitives();
  const struct {
    const char* tag;
    const char* missing;
    bool vertices;
  } tables[] = {{"vertexes", kNoVertices, true}, {"normals ", kNoNormals, false}};
  for (const auto& table : tables) {
    if (file->DescendFile(table.tag) != ZSL_SUCCESS) return Message(table.missing);
    // Counts whole 16-byte entries; a remainder is ignored, so 40 bytes give 2.
    const uint64_t n = file->GetLargeLength() / 16;
    // A table the file does not hold or the heap cannot supply, or a short
    // read, counts as a missing table.
    if (n > UINT32_MAX) return Message(table.missing);
    const uint32_t count = static_cast<uint32_t>(n);
    if ((table.vertices ? SetVertexCount(count) : SetNormalCount(count)) != 0) return Message(table.missing);
    // The file's bytes land in the transformed table, and the commit call below then covers the
    // full range.
    if (!Get(file, table.vertices ? transformedVertices : transformedNormals, n * 16)) return Message(table.missing);
    file->AscendFile();
    if (table.vertices) {
      CommitVertices(0, count);
    } else {
      CommitNormals(0, count);
    }
  }
  if (file->DescendFile("primitiv") != ZSL_SUCCESS) return Message(kNoPrimitives);
  Bytes bytes;
  uint64_t length = 0;
  if (!ReadRecord(file, bytes, &length) || length < 4) return Message(kBadPrimitives);
  const uint32_t count = zslLoad32(bytes.data());
  if (count > (length - 4) / 20) return Message(kBadPrimitives);  // an item is at least 4 + 16 bytes
  uint64_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    // at stays at or below length, so the subtraction cannot wrap.
    if (length - at < 4) return Message(kBadPrimitives);
    const uint32_t size = zslLoad32(bytes.data() + at);
    at += 4;
    if (size < E3D_FILE_HEADER_SIZE || size > length - at) return Message(kBadPrimitives);
    // Each item gets its own copy with two zero bytes behind it, so a name that runs to the item's
    // end stops there and not in the next item.
    Bytes item(bytes.begin() + int64_t(at), bytes.begin() + int64_t(at + size));
    item.push_back(0);
    item.push_back(0);
    at += size;
    const uint8_t* f = item.data();
    const uint32_t kind = zslLoad32(f), primitiveCount = zslLoad32(f + 8), extra = zslLoad32(f + 12);
    if (!KnownKind(kind)) return Message(kBadPrimitives);
    uint32_t block = 0;
    if (e3dIsMesh(kind)) {
      // Computed in 64 bits, because eight times a 32-bit count can exceed 32 bits.
      const uint64_t blockAt = 24 + 8 * uint64_t{primitiveCount};
      if (blockAt + 8 > size) return Message(kBadPrimitives);
      block = zslLoad32(f + blockAt);
      // The test above has shown that blockAt + 8 fits, so size - blockAt cannot wrap. Only now
      // may BodyFromFile copy block bytes.
      if (block < 8 || block > size - blockAt) return Message(kBadPrimitives);
    }
    const uint64_t derived = e3dFilePrimitiveSize(kind, primitiveCount, block);
    // The extra word gives the size behind the 16-byte header. With extra = 60 the record needs 76
    // bytes; if 72 follow from its kind and counts, the other 4 are padding.
    const uint64_t required = extra ? uint64_t{extra} + 16 : derived;
    // The item must hold the required size, and a stated size may not be less than the derived
    // one. This also bounds primitiveCount before memory is allocated for it.
    if (size < required || required < derived) return Message(kBadPrimitives);
    const uint64_t padding = required - derived;
    const uint64_t memoryBytes = e3dMemoryPrimitiveSize(kind, primitiveCount, block) + padding;
    if (memoryBytes > ZSL_HEAP_MAX_PAYLOAD) return Message(kBadPrimitives);
    auto* m = static_cast<E3D_PRIMITIVE_HEADER*>(
        zslHeapAllocate(zslGetGlobalHeap(), memoryBytes, ZSL_HEAP_ZERO_FILL | ZSL_HEAP_NO_MESSAGE));
    if (!m) return Message(kBadPrimitives);
    *m = {kind, nullptr, primitiveCount,
          extra ? static_cast<uint32_t>(memoryBytes - sizeof(E3D_PRIMITIVE_HEADER)) : 0};
    BodyFromFile(f, m);
    // The padding sits at the end of both forms, but at different offsets, because the memory form
    // is wider.
    if (padding) memcpy(reinterpret_cast<uint8_t*>(m) + (memoryBytes - padding), f + derived, padding);
    // The reference fields hold file numbers up to here; a record that cannot be resolved is freed
    // below.
    bool valid = ResolvePrimitive(m, memoryBytes) == 0;
    EWideString name;
    if (valid && kind == E3D_PRIM_SPRITE) {
      const uint32_t w = zslLoad32(f + 40);
      auto* sprite = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(m);
      // A missing or unreadable texture name leaves the sprite without an image and does not
      // reject it.
      sprite->image = w && w < size && NameAt(item, w, name) ? textures.FindTexture(name.GetString()) : nullptr;
    }
    const uint32_t s = zslLoad32(f + 4);
    // An offset equal to size lands on the two added zero bytes and gives an empty name, which is
    // then looked up like any other.
    if (valid) valid = s <= size && NameAt(item, s, name);
    if (valid) m->surface = surfaces.FindSurface(name.GetString());
    if (!valid || !m->surface) {
      // The record is not in primitives yet, so it is freed here. Primitives added earlier stay in
      // the model.
      zslHeapFree(zslGetGlobalHeap(), m, 0);
      return Message(kBadPrimitives);
    }
    // The model's list takes over the record from here.
    primitives.Add(m);
  }
  file->AscendFile();
  return 0;
}
