// The older model file reader.
#include "common/mirelgl/modelfile/s3d_model_mdf_loader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_file_reading.h"
#include "common/mirelgl/modelfile/s3d_std_model_format.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "system/s_chunk_file.h"
#include "system/s_string.h"
#include "zsl/zsl_bytes.h"

namespace MirelGL {

// Walks the top-level chunks of a model file in file order and turns them into textures,
// materials, vertex pools, meshes and mesh groups. ReadModel opens the container and ReadChunkFile
// hands each chunk to the reader for its ID. Surfaces find their textures by name and polygon
// records find their materials by name, so those sections have to come earlier in the file unless
// the library already holds the names. In the texture and surface sections a text list comes
// first, and the chunks after it belong to its names by position. A section that fails ends the
// read, and what was added before it stays in the model.
ZSL_IMPLEMENT_NAMED_CLASS(S3DModelMDFLoader, "MirelGL::S3DModelMDFLoader")

namespace {

using Bytes = MSystem::SArray<uint8_t>;

bool ReadRest(MSystem::SChunkFile* file, Bytes& out, uint32_t extra) { return mglReadChunkRest(file, out, extra); }

// A cursor over a body: reads that would pass the end fail.
struct Reader {
  const uint8_t* data;
  uint32_t size;
  uint32_t at = 0;
  // at never passes size, because it is moved only after a check against Left(), so the
  // subtraction cannot wrap.
  uint32_t Left() const { return size - at; }
  bool U32(uint32_t& v) {
    if (Left() < 4) return false;
    v = zslLoad32(data + at);
    at += 4;
    return true;
  }
  // An i32 length (-1: empty), then that many UTF-16LE units.
  bool Text(MSystem::SString& text) {
    // After a failure the cursor may already stand past the length word. A caller that goes on has
    // to place it again, as ReadOtherChunk does.
    uint32_t n = 0;
    if (!U32(n)) return false;
    if (static_cast<int32_t>(n) == -1 || n == 0) {
      text.SetString(u"", 0);
      return true;
    }
    // With 10 bytes left a length of 5 passes and 6 fails. Lengths below -1 are refused here too,
    // so 2 * n cannot wrap further down.
    if (static_cast<int32_t>(n) < 0 || n > Left() / 2) return false;
    MSystem::SArray<char16_t> units;
    units.SetLength(n);
    for (uint32_t k = 0; k < n; ++k) units[k] = static_cast<char16_t>(zslLoad16(data + at + 2 * k));
    at += 2 * n;
    text.SetString(units.GetData(), static_cast<int32_t>(n));
    return true;
  }
};

// A text list: u32 count, then the texts. False when cut short.
bool ReadTextList(MSystem::SChunkFile* file, MSystem::SObjectArray<MSystem::SString>& names) {
  Bytes body;
  if (!ReadRest(file, body, 0)) return false;
  Reader r{body.GetData(), body.GetLength()};
  uint32_t count = 0;
  if (!r.U32(count)) return false;
  if (count > r.Left() / 4) return false;  // every text takes at least its length word
  for (uint32_t i = 0; i < count; ++i) {
    auto* text = new MSystem::SString;
    // The list owns a text only once it is added, so a text that fails is deleted here. Names read
    // before the failure stay in the list, and both callers then give up the section.
    if (!r.Text(*text)) {
      delete text;
      return false;
    }
    names.Add(text);
  }
  return true;
}

// A zero-ended UTF-16LE text at a byte offset of a body (any alignment),
// ended at the body's end at the latest.
MSystem::SString TextAt(const uint8_t* body, uint32_t size, uint32_t offset) {
  MSystem::SString text;
  if (offset >= size) return text;
  // The loop needs both bytes of a unit inside the body. With size 7 and offset 2 it takes the
  // units at 2 and 4 and stops at 6, where only one byte is left. The sum is 64 bits wide so that
  // an offset near the top of the 32-bit range cannot wrap.
  uint32_t n = 0;
  while (uint64_t{offset} + 2 * uint64_t{n} + 1 < size && zslLoad16(body + offset + 2 * n) != 0) ++n;
  MSystem::SArray<char16_t> units;
  units.SetLength(n + 1);
  for (uint32_t k = 0; k < n; ++k) units[k] = static_cast<char16_t>(zslLoad16(body + offset + 2 * k));
  text.SetString(units.GetData(), static_cast<int32_t>(n));
  return text;
}

// The first n names' places in ascending name order, equal names in
// their first order. A library's table moves its tail for every name
// added before others, so adding many entries in file order could take
// quadratic time; in name order each goes to the end.
std::vector<uint32_t> NameOrder(const MSystem::SObjectArray<MSystem::SString>& names, uint32_t n) {
  std::vector<uint32_t> order(n);
  for (uint32_t k = 0; k < n; ++k) order[k] = k;
  // Sorts positions, not the names themselves, so a caller can use each number for the name and
  // for the object stored beside it. The names c, a, b give 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return MSystem::SString::CompareText(names.GetAt(a)->GetString(), names.GetAt(b)->GetString()) < 0;
  });
  return order;
}

// One step only: a reference model of the reference model is not followed.
S3DModelBuffer* DataSource(S3DModelBuffer* model) {
  return model->GetReferenceModel() ? model->GetReferenceModel() : model;
}

// Reads a pool chunk: 16 bytes per vector, a remainder ignored.
bool ReadPool(MSystem::SChunkFile* file, S3DModelBuffer* model, bool normals) {
  Bytes body;
  if (!ReadRest(file, body, 0)) return false;
  const uint32_t n = body.GetLength() / 16;
  if ((normals ? model->SetNormalCount(n) : model->SetPositionCount(n)) != 0) return false;
  for (uint32_t i = 0; i < n; ++i) {
    S4DFloatVector* v = normals ? model->GetNormal(i) : model->GetPosition(i);
    if (!v) return false;
    const uint8_t* p = body.GetData() + 16 * i;
    // Loading a word and casting its bits avoids reading the byte buffer through a float pointer,
    // which the aliasing rules of C++ forbid.
    v->x = std::bit_cast<float>(zslLoad32(p));
    v->y = std::bit_cast<float>(zslLoad32(p + 4));
    v->z = std::bit_cast<float>(zslLoad32(p + 8));
    v->w = std::bit_cast<float>(zslLoad32(p + 12));
  }
  if (normals) {
    model->CommitNormals(0, n);
  } else {
    model->CommitPositions(0, n);
  }
  return true;
}

}  // namespace

// The extension is expected without its point: "MDF" matches, ".mdf" does not, and null gives
// false.
bool S3DModelMDFLoader::IsSupportedExtension(const char16_t* extension) const {
  return extension && MSystem::SString::CompareTextNoCase(extension, u"mdf") == 0;
}

bool S3DModelMDFLoader::IsSupportedMimeType(const char16_t* mimeType) const {
  return mimeType && MSystem::SString::CompareTextNoCase(mimeType, u"application/x-mdf") == 0;
}

int32_t S3DModelMDFLoader::ReadModel(S3DModelBuffer* model, MSystem::SFileInterface* file) {
  if (!model || !file) return 1;
  MSystem::SChunkFile chunks;
  if (chunks.Open(file, false, 0, nullptr) != 0) return 1;
  // Closed below whatever the result is, since a section that fails returns with its chunks still
  // descended into.
  const int32_t result = ReadChunkFile(model, &chunks);
  chunks.Close();
  return result;
}

int32_t S3DModelMDFLoader::ReadChunkFile(S3DModelBuffer* model, MSystem::SChunkFile* file) {
  if (!model || !file) return 1;
  // A null ID takes whichever chunk comes next. When Descend fails, that counts as the end of the
  // file and the read succeeds.
  while (file->Descend(nullptr) == 0) {
    int32_t result;
    // The IDs are eight characters wide, with short names filled up by spaces.
    if (file->IsCurrentChunkID("texture ")) {
      result = ReadTextures(model, file);
    } else if (file->IsCurrentChunkID("surface ")) {
      result = ReadSurfaces(model, file);
    } else if (file->IsCurrentChunkID("model   ")) {
      result = ReadGeometry(model, file);
    } else {
      result = ReadOtherChunk(model, file);
    }
    // Returning here passes over Flush, which runs only after the last chunk has been read.
    if (result != 0) return result;
    file->Ascend();
  }
  model->Flush();
  return 0;
}

int32_t S3DModelMDFLoader::ReadTextures(S3DModelBuffer* model, MSystem::SChunkFile* file) {
  if (!model || !file) return 1;
  if (file->Descend("txt_name") != 0) return 1;
  MSystem::SObjectArray<MSystem::SString> names;
  const bool listed = ReadTextList(file, names);
  // Leaves the list before its result is tested: the image chunks are its siblings, so the next
  // Descend has to start one level up.
  file->Ascend();
  if (!listed) return 1;
  S3DTextureLibrary& library = DataSource(model)->GetTextureLibrary();
  // Added in name order after the loop (see ReadSurfaces); on a failure
  // the images decoded so far are added all the same.
  std::vector<MGLImage*> made;
  made.reserve(names.GetLength());
  const auto addMade = [&]() {
    // After a failure made is shorter than names, so only as many names are ordered as there are
    // images. The library keeps an image it accepts; one it refuses is still owned here and is
    // deleted.
    for (uint32_t k : NameOrder(names, static_cast<uint32_t>(made.size())))
      if (library.AddNewTextureAs(names.GetAt(k)->GetString(), made[k]) != 0) delete made[k];
    made.clear();
  };
  // The image chunk met in round i belongs to name i, so a missing or unreadable one cannot be
  // skipped without shifting the rest, and the section fails.
  for (uint32_t i = 0; i < names.GetLength(); ++i) {
    if (file->Descend("txtimage") != 0) {
      addMade();
      return 1;
    }
    auto* image = new MGLImage;
    if (image->ReadImage(file, nullptr) != 0) {
      delete image;
      addMade();
      return 1;
    }
    file->Ascend();
    image->NormalizeToTexture(0);
    made.push_back(image);
  }
  addMade();
  return 0;
}

uint32_t S3DModelMDFLoader::ClassifyTransparency(MGLImageObject* image) {
  if (!image) return 0;
  MGLImageInfo info;
  if (image->GetImageInfo(&info) != 0) return 0;
  // An image without an alpha channel is settled before the depth is looked at, so here a depth
  // other than 32 still gives the opaque class.
  if (!(info.format & formatFlagAlpha)) return 0x100000;
  if (info.depth != 32 || info.width <= 0 || info.height <= 0) return 0;
  MGLImageInfo locked;
  auto* pixels = static_cast<const uint8_t*>(image->LockBuffer(&locked, 1, nullptr));
  if (!pixels) return 0;
  uint64_t opaque = 0, zero = 0;
  // The walk is bounded by the smaller of the two sizes, so it stays within both the stated image
  // and the locked view.
  const int32_t width = std::min(info.width, locked.width), height = std::min(info.height, locked.height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<int64_t>(y) * locked.pitchLine;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t pixel;
      std::memcpy(&pixel, row + 4 * static_cast<int64_t>(x), 4);
      // The top byte is taken as alpha. A pixel counts as zero only when all 32 bits are 0, so a
      // fully transparent pixel that still has colour falls in neither count and moves the result
      // towards blended.
      if ((pixel >> 24) == 0xFF) ++opaque;
      else if (pixel == 0) ++zero;
    }
  }
  image->UnlockBuffer(1);
  const uint64_t total = uint64_t(uint32_t(width)) * uint32_t(height);
  if (total == 0) return 0;
  if (opaque == total) return 0x100000;
  // Integer percentage of the pixels that are either fully opaque or zero. Of 1000 pixels, 900
  // opaque and 50 zero make 95 and give the cut-out class; 900 and 49 make 94 and give the blended
  // one.
  return (opaque + zero) * 100 / total < 95 ? 0x300000 : 0x200000;
}

int32_t S3DModelMDFLoader::ReadSurfaces(S3DModelBuffer* model, MSystem::SChunkFile* file) {
  if (!model || !file) return 1;
  if (file->Descend("surfname") != 0) return 1;
  MSystem::SObjectArray<MSystem::SString> names;
  const bool listed = ReadTextList(file, names);
  file->Ascend();
  if (!listed) return 1;
  S3DModelBuffer* source = DataSource(model);
  S3DMaterialLibrary& materials = source->GetMaterialLibrary();
  S3DTextureLibrary& textures = source->GetTextureLibrary();
  // The materials go into the library after the loop, in name order
  // (NameOrder); on a failure those read so far are added all the same.
  std::vector<S3DMaterial*> made;
  made.reserve(names.GetLength());
  const auto addMade = [&]() {
    for (uint32_t k : NameOrder(names, static_cast<uint32_t>(made.size())))
      if (materials.AddNewMaterialAs(names.GetAt(k)->GetString(), made[k]) != 0) delete made[k];
    made.clear();
  };
  for (uint32_t i = 0; i < names.GetLength(); ++i) {
    if (file->Descend("surfattr") != 0) {
      addMade();
      return 1;
    }
    Bytes body;
    // Four zero bytes after the body: a last text without its zero unit
    // ends there, at any byte offset.
    const bool read = ReadRest(file, body, 4);
    file->Ascend();
    if (!read) {
      addMade();
      return 1;
    }
    // ReadRest counts the 4 added bytes in the length. They are taken off again so that words and
    // offsets are checked against the bytes of the file alone.
    const uint32_t size = body.GetLength() - 4;
    // Words the body does not hold read as 0.
    uint32_t w[22] = {};
    // A body of 50 bytes fills w[0] to w[11]; its last two bytes make no whole word and are
    // ignored.
    for (uint32_t k = 0; k < 22 && 4 * k + 4 <= size; ++k) w[k] = zslLoad32(body.GetData() + 4 * k);

    auto* material = new S3DMaterial;
    if (!material) {
      addMade();
      return 1;
    }
    S3DSurfaceAttribute attribute;
    material->GetSurfaceAttribute(attribute);
    uint8_t words[StdModelFormat::SurfaceAttributeRecord::size];
    // The attribute passes through its record form so that its first 15 words can be replaced by
    // position. Whatever else it carries keeps the value of a new material.
    StdModelFormat::SurfaceAttributeRecord::Encode(attribute, words);
    // The second and thirteenth words are the constants 0 and 256. Of the file words left out
    // here, w[4] and w[5] are used below as text offsets and w[11] for a weight.
    const uint32_t mapped[15] = {w[0],  0,     w[2],  w[3],  w[18], w[19], w[12], w[13],
                                 w[14], w[15], w[16], w[17], 256,   w[20], w[21]};
    for (uint32_t k = 0; k < 15; ++k) zslStore32(words + 4 * k, mapped[k]);
    StdModelFormat::SurfaceAttributeRecord::Decode(attribute, words, sizeof(words));
    material->SetSurfaceAttribute(attribute);

    // Offset 0 would point at w[0] itself, so it counts as no name.
    const auto inBody = [&](uint32_t offset) { return offset > 0 && offset < size; };
    // Bit 0x2000 is tested first and, with a usable offset, shuts out both layers of the 0x1000
    // branch. With an unusable offset the second test still gets its turn.
    if ((w[0] & 0x2000) && inBody(w[4])) {
      const MSystem::SString name = TextAt(body.GetData(), size, w[4]);
      material->SetTexture(textures.GetTextureAs(name.GetString(), false), 0, 4, 1.0f, 0.0f, name.GetString());
      material->NotifyModified();
    } else if (w[0] & 0x1000) {
      if (inBody(w[4])) {
        const MSystem::SString name = TextAt(body.GetData(), size, w[4]);
        MGLImageObject* texture = textures.GetTextureAs(name.GetString(), false);
        // The name goes along with the pointer, which is null when the lookup found nothing; the
        // test further down allows for that.
        material->SetTexture(texture, 0, 0, 1.0f, 0.0f, name.GetString());
        material->NotifyModified();
        // Fetched again after SetTexture, so that storing the attribute cannot undo a change made
        // by that call.
        material->GetSurfaceAttribute(attribute);
        // Transparency bits that came from the file win. The pixels are examined only when both
        // bits are clear.
        if (texture && !(attribute.flagsShading & 0x300000)) {
          attribute.flagsShading = (attribute.flagsShading & ~uint64_t{0x300000}) | ClassifyTransparency(texture);
          material->SetSurfaceAttribute(attribute);
        }
      }
      if (inBody(w[5])) {
        material->GetSurfaceAttribute(attribute);
        attribute.flagsShading |= 0x400000;
        material->SetSurfaceAttribute(attribute);
        const MSystem::SString name = TextAt(body.GetData(), size, w[5]);
        // w[11] is what is taken off the weight, in 256ths: 0 gives 1.0, 64 gives 0.75 and 256
        // gives 0.
        const float weight = static_cast<float>(static_cast<uint32_t>(256u - w[11])) / 256.0f;
        material->SetTexture(textures.GetTextureAs(name.GetString(), false), 1, 3, weight, 0.0f, name.GetString());
        material->NotifyModified();
      }
    }
    material->NotifyModified();
    made.push_back(material);
  }
  addMade();
  return 0;
}

int32_t S3DModelMDFLoader::ReadGeometry(S3DModelBuffer* model, MSystem::SChunkFile* file) {
  if (!model || !file) return 1;
  // The three chunks are asked for in this order, and a missing one fails the section. The pools
  // have to be filled first because the polygon records point into them.
  if (file->Descend("vertexes") != 0) return 1;
  const bool positions = ReadPool(file, model, false);
  file->Ascend();
  if (!positions) return 1;
  if (file->Descend("normals ") != 0) return 1;
  const bool normals = ReadPool(file, model, true);
  file->Ascend();
  if (!normals) return 1;
  if (file->Descend("primitiv") != 0) return 1;
  Bytes body;
  if (!ReadRest(file, body, 0)) return 1;
  Reader r{body.GetData(), body.GetLength()};
  uint32_t count = 0;
  if (!r.U32(count)) return 1;
  S3DMaterialLibrary& materials = DataSource(model)->GetMaterialLibrary();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!r.U32(length) || length > r.Left()) return 1;
    const uint8_t* rec = body.GetData() + r.at;
    // The cursor passes the whole record before any of it is read, so each continue below goes on
    // at the next record.
    r.at += length;
    // Fields starting at or past the record's end read as 0.
    const auto word = [&](uint64_t off) -> uint32_t { return off + 4 <= length ? zslLoad32(rec + off) : 0; };
    const uint32_t flags = word(0);
    // These records are passed over before their name is looked up, so they need no material.
    if (flags == 256 || flags == 10) continue;
    const MSystem::SString name = TextAt(rec, length, word(4));
    S3DMaterial* material = materials.GetMaterialAs(name.GetString(), false);
    // An unknown material fails the whole section, even for a record that would add no mesh, as
    // the lookup comes before the test of bit 0x10.
    if (!material) return 1;
    if (!(flags & 0x10)) continue;
    const uint32_t n = word(8);
    const uint32_t firstPosition = word(16), firstNormal = word(20);
    // The arrays start after 24 bytes of header; the word at 12 is not read.
    uint64_t at = 24;
    // The position moves on even when the array does not fit. It then lies past the record's end,
    // where word() gives 0, so such a record ends up with no polygons.
    const auto array = [&](uint64_t bytes) -> const uint8_t* {
      const uint8_t* p = (at + bytes <= length) ? rec + at : nullptr;
      at += bytes;
      return p;
    };
    MSystem::SArray<S2DFloatVector> uvs;
    MSystem::SArray<S3DColor> colors;
    const uint64_t arrayBytes = uint64_t{n} * 8;
    if (flags & 0x2) {
      // The array is sized only after its bytes were found in the record, so a huge n cannot cause
      // a huge allocation.
      if (const uint8_t* p = array(arrayBytes)) {
        uvs.SetLength(n);
        for (uint32_t k = 0; k < n; ++k) {
          uvs[k].x = std::bit_cast<float>(zslLoad32(p + 8 * k));
          uvs[k].y = std::bit_cast<float>(zslLoad32(p + 8 * k + 4));
        }
      }
    }
    if (flags & 0x4) {
      if (const uint8_t* p = array(arrayBytes)) {
        colors.SetLength(n);
        for (uint32_t k = 0; k < n; ++k) colors[k] = S3DColor{zslLoad32(p + 8 * k), zslLoad32(p + 8 * k + 4)};
      }
    }
    // With neither array present, 8 bytes per vertex are skipped all the same: for n = 3 the
    // polygon header is at 24 + 24 = 48.
    if (!(flags & 0x6)) at += arrayBytes;
    const uint32_t polygonBytes = word(at);
    const uint32_t polygons = word(at + 4);
    at += 8;
    // Polygon data ends at its stated length and at the record's end.
    const uint64_t end = std::min<uint64_t>(length, at + polygonBytes);
    MSystem::SArray<uint32_t> indices;
    for (uint32_t pgon = 0; pgon < polygons && at + 4 <= end; ++pgon) {
      const uint32_t corners = zslLoad32(rec + at);
      at += 4;
      // at cannot be past end here, since the loop condition left room for the corner count, so
      // the subtraction does not wrap. A polygon that is cut short ends the list.
      if (uint64_t{corners} * 4 > end - at) break;
      const uint8_t* c = rec + at;
      at += uint64_t{corners} * 4;
      if (corners < 3) continue;
      bool inside = true;
      // All corners are checked before the first triangle is added, so a bad polygon leaves no
      // part of itself behind.
      for (uint32_t k = 0; k < corners && inside; ++k) inside = zslLoad32(c + 4 * k) < n;
      if (!inside) continue;
      // Fans the polygon around its first corner: a, b, c, d give a b c and a c d.
      for (uint32_t k = 2; k < corners; ++k) {
        indices.Add(zslLoad32(c));
        indices.Add(zslLoad32(c + 4 * (k - 1)));
        indices.Add(zslLoad32(c + 4 * k));
      }
    }
    // The sum is taken in 64 bits so that a large first index cannot wrap into range. A record
    // without vertices passes null as well.
    const S4DFloatVector* vPositions =
        uint64_t{firstPosition} + n <= model->GetPositionCount() && n ? model->GetPosition(firstPosition) : nullptr;
    const S4DFloatVector* vNormals =
        uint64_t{firstNormal} + n <= model->GetNormalCount() && n ? model->GetNormal(firstNormal) : nullptr;
    model->AddIndexedTriangleList(material, 0, indices.GetLength() / 3, n, vPositions, vNormals,
                                  uvs.GetLength() ? uvs.GetData() : nullptr,
                                  colors.GetLength() ? colors.GetData() : nullptr, indices.GetData());
  }
  file->Ascend();
  model->FixWindingOfAllMeshes();
  return 0;
}

int32_t S3DModelMDFLoader::ReadOtherChunk(S3DModelBuffer* model, MSystem::SChunkFile* file) {
  if (!model || !file) return 1;
  if (!file->IsCurrentChunkID("portion ")) return 0;
  Bytes body;
  if (!ReadRest(file, body, 0)) return 1;
  Reader r{body.GetData(), body.GetLength()};
  uint32_t count = 0;
  if (!r.U32(count)) return 1;
  S3DModelBuffer* source = DataSource(model);
  MSystem::SStrSortObjectArray<S3DModelBuffer::MeshGroup>& table = source->GetMeshGroups();
  // Emptied only once the count has been read, so a chunk without one leaves the old groups in
  // place. A later chunk of this kind replaces the groups of an earlier one.
  table.RemoveAll();
  // A short chunk gives empty names and zeros for the rest; no group is
  // made past the bytes that could hold one.
  MSystem::SObjectArray<MSystem::SString> names;
  MSystem::SObjectArray<S3DModelBuffer::MeshGroup> groups;
  for (uint32_t i = 0; i < count && r.Left() > 0; ++i) {
    auto* name = new MSystem::SString;
    if (!r.Text(*name)) {
      name->SetString(u"", 0);
      // With the cursor at the end both number reads below fail, and the loop stops after this
      // group.
      r.at = r.size;
    }
    names.Add(name);
    auto* group = new S3DModelBuffer::MeshGroup;
    r.U32(group->iFirstMesh);
    r.U32(group->countMesh);
    groups.Add(group);
  }
  // The table is filled in name order at once (NameOrder): inserting one
  // group at a time would move the table's tail for each, also for equal
  // names.
  const std::vector<uint32_t> order = NameOrder(names, names.GetLength());
  table.TryReserve(static_cast<uint32_t>(order.size()));
  for (uint32_t i : order) {
    table.Add(new MSystem::SStrSortElement{MSystem::SString(names.GetAt(i)->GetString()), groups.GetAt(i)});
    groups[i] = nullptr;  // the table owns it now
  }
  return 0;
}

}  // namespace MirelGL
