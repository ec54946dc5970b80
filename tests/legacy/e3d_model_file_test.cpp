// The model file: write, read and write again byte for byte with textures,
// surfaces and every primitive kind; crafted files give their messages;
// a file that takes fewer bytes than written fails at every cut. Both heaps
// end each test as they began.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "legacy/e3d/e3d_polygon_model.h"
#include "support/heap_balance.h"
#include "zsl/e_memory_file.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_bytes.h"

#include "e3d_model_test_support.h"

namespace e3d_model_file_test {

using e3d_test::FullFile;
using e3d_test::FileBytes;
using e3d_test::Read;
using e3d_test::RecordData;
using e3d_test::Text;
using e3d_test::Write;

// Test locals are destroyed before TearDown compares the used blocks of the default and image
// heaps, so a model or library that fails to free what it was handed fails the test even when its
// checks pass.
class E3DModelFileTest : public e3d_test::ImageHeapBalancedTest {};

// The pattern runs over bytes, not pixels, and wraps at 256: with seed 9, byte 4 of row 1 is 9 +
// 28 + 13 = 50. The caller gets a new image that the tests hand to SetTexture and never delete
// themselves.
ZGLImage* Texture(int32_t width, int32_t height, uint8_t seed) {
  auto* image = new ZGLImage();
  ZGL_IMAGE_INFO* info = image->CreateImage(1, width, height, 32, 0);
  // Rows start at multiples of the pitch, which need not equal width * 4.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width * 4; ++x) info->pixels[y * info->pitch + x] = uint8_t(seed + x * 7 + y * 13);
  return image;
}

// Appends a copy of record, whose vertex and normal fields still hold table indices, and lets the
// model turn them into pointers. The tables must therefore already cover these indices, or the
// check on ResolvePrimitive fails.
template <class Record>
E3D_PRIMITIVE_HEADER* AddResolved(E3DPolygonModel& model, const Record& record, uint32_t bytes = sizeof(Record)) {
  E3D_PRIMITIVE_HEADER* r = model.AllocatePrimitive(model.GetPrimitiveCount(), bytes);
  // The smaller of the two sizes is copied, so neither the record nor the allocated space is
  // overrun when bytes differs from sizeof(Record).
  memcpy(r, &record, bytes < sizeof(Record) ? bytes : sizeof(Record));
  EXPECT_EQ(model.ResolvePrimitive(r), 0);
  return r;
}
// An unresolved record keeps a table index in a field of pointer type. This makes such a value; it
// must not be dereferenced before ResolvePrimitive has replaced it.
E3D_FLOAT_VECTOR* I(uintptr_t i) { return reinterpret_cast<E3D_FLOAT_VECTOR*>(i); }

// Two textures, three surfaces (four-slot, two-slot with an unnamed image
// and a raw word, colour) and every kind of primitive.
void Build(E3DPolygonModel& model, ZGLImage& unnamed) {
  model.textures.SetTexture(u"wood", Texture(5, 3, 1));
  model.textures.SetTexture(u"stone", Texture(2, 4, 9));
  ZGL_IMAGE_INFO* wood = model.textures.FindTexture(u"wood");
  ZGL_IMAGE_INFO* stone = model.textures.FindTexture(u"stone");
  const int32_t p[6] = {10, 20, 30, 40, 50, 60};
  // AddTextureSurface fills slots 1 and 3 with wood. Slot 2 is set by hand below and slot 4 stays
  // null, so the file has to carry both used and empty slots. As the first surface it is named
  // attr0.
  E3D_SURFACE_ATTRIBUTE* textured = model.AddTextureSurface(wood, 0x400, p, 3, 1.5f);
  textured->texture2 = stone;
  textured->farDepth = 100.0f;
  textured->farScale = 2.0f;
  auto* two = new E3DSurfaceBlock();
  two->flags = 0x2000;
  two->texture1 = stone;
  two->texture2 = unnamed.GetInfo();
  // Not the address of an image but a plain number in a pointer field; it has to come back from
  // the file as 0x77.
  two->texture3 = reinterpret_cast<const ZGL_IMAGE_INFO*>(uintptr_t{0x77});
  two->carried[1] = 0xABCD;
  model.surfaces.InsertSurface(u"two", two);
  // Two surfaces exist by now, so the numbering gives this one the name attr2, which the reading
  // test looks up.
  E3D_SURFACE_ATTRIBUTE* colour = model.AddColorSurface(0x112233, 0x445566, 0x1001, p, 9, -0.5f);

  // The records below use vertex indices 0 to 3 and normal indices 0 and 1, so the tables must
  // have these sizes before the first AddResolved.
  ASSERT_EQ(model.SetVertexCount(4), 0);
  ASSERT_EQ(model.SetNormalCount(2), 0);
  for (uint32_t i = 0; i < 4; ++i) model.transformedVertices[i] = {float(i), float(i * 2), -float(i), 0};
  model.transformedNormals[0] = {0, 0, 1, 0};
  model.transformedNormals[1] = {1, 0, 0, 0};
  // The values were written to the transformed tables; the commits copy them to the source tables,
  // which the tests compare after reading.
  model.CommitVertices(0, 4);
  model.CommitNormals(0, 2);

  // Kinds 0 to 7 become primitives 0 to 7. Even kinds take the textured surface and odd kinds the
  // colour one.
  for (uint32_t kind = 0; kind < 8; ++kind) {
    // A polygon record is a header followed directly by its entries; the struct lays out three of
    // them so that the whole can be copied as one block.
    struct {
      E3D_PRIMITIVE_HEADER h;
      E3D_POLYGON_VERTEX v[3];
    } polygon{{kind, kind & 1 ? colour : textured, 3, 0}, {}};
    for (uint32_t i = 0; i < 3; ++i) {
      // The modulo keeps the index inside the four vertices while varying it by kind: kind 3 uses
      // vertices 3, 0 and 1.
      polygon.v[i].position = I((i + kind) % 4);
      polygon.v[i].normal = I(i % 2);
      polygon.v[i].data.color = {kind * 100 + i, 0xFF00FF};
    }
    AddResolved(model, polygon);
  }
  // A polygon whose extra size says eight bytes more than its entries.
  struct {
    E3D_PRIMITIVE_HEADER h;
    E3D_POLYGON_VERTEX v[1];
    uint8_t tail[8];
  } padded{{2, colour, 1, sizeof(E3D_POLYGON_VERTEX) + 8}, {{I(3), I(0), {}}}, {1, 2, 3, 4, 5, 6, 7, 8}};
  // This is primitive 8. Its extra size is 24 + 8 = 32, which with the 24-byte header gives the 56
  // bytes of the struct.
  AddResolved(model, padded);
  E3D_PRIMITIVE_PLANE plane{{10, two, 0, 0}, I(1), I(0), I(1), 0.25f, 0x808080};
  AddResolved(model, plane);
  E3D_PRIMITIVE_SPRITE sprite{{256, colour, 0, 0}, I(2), I(1), 2.5f, 3.5f, 7, 0.125f, nullptr};
  // The image is set on the model's copy only. The local sprite keeps its null image, which is why
  // it can be added again as the one without an image.
  reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(AddResolved(model, sprite))->image = stone;
  AddResolved(model, sprite);  // no image
  E3D_TEXTURE_COORD coords[6] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
  // Two columns by one row make 3 * 2 = 6 vertices, one for each texture coordinate. Flag 0x8000
  // also appends six normals, behind the two set above.
  ASSERT_NE(model.AddGridMesh(textured, 2, 1, 0x8000, nullptr, nullptr, coords, nullptr), nullptr);
  E3D_VERTEX_COLOR colours[4] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  // Two strip triangles share an edge and need four vertices, hence four colours; the single list
  // triangle after it adds three more vertices.
  ASSERT_NE(model.AddTriangleStrip(colour, 2, 0, nullptr, nullptr, nullptr, colours), nullptr);
  ASSERT_NE(model.AddTriangleList(two, 1, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
}


// The text is compared byte for byte with the message the reader returns, so both must be in the
// same encoding.
const char kBadPrimitives[] = "プリミティブデータレコードが不正です。";


// The unnamed image is declared before the model whose surface points at it, so it is destroyed
// after the model.
TEST_F(E3DModelFileTest, WriteReadWriteIsByteExact) {
  ZGLImage unnamed;
  unnamed.CreateImage(1, 1, 1, 24, 0);
  E3DPolygonModel model;
  // An ASSERT inside Build only returns from Build; this wrapper is what stops the test itself.
  ASSERT_NO_FATAL_FAILURE(Build(model, unnamed));
  const FileBytes first = Write(model);
  E3DPolygonModel copy;
  ASSERT_EQ(Text(Read(copy, first)), "0");
  // Comparing the second writing with the first covers fields that are not checked one by one
  // below.
  EXPECT_EQ(Write(copy), first);
  // The second reading of the same bytes replaces the first.
  ASSERT_EQ(Text(Read(copy, first)), "0");
  EXPECT_EQ(Write(copy), first);

  ASSERT_EQ(copy.GetPrimitiveCount(), model.GetPrimitiveCount());
  // Four vertices set by hand, six of the grid, four of the strip and three of the list: 17 in
  // all.
  ASSERT_EQ(copy.vertexCount, 4u + 6 + 4 + 3);
  EXPECT_EQ(memcmp(copy.sourceVertices, model.sourceVertices, 16 * copy.vertexCount), 0);
  // The copy's transformed normals are compared with the source normals of the original, so
  // reading must fill the working table too, before any transform has run.
  EXPECT_EQ(memcmp(copy.transformedNormals, model.sourceNormals, 16 * copy.normalCount), 0);
  // References come back as pointers into the new model.
  ZGL_IMAGE_INFO* stone = copy.textures.FindTexture(u"stone");
  ASSERT_NE(stone, nullptr);
  EXPECT_EQ(stone->width, 2);
  // Colour bytes of every pixel (the fourth byte of a colour-only image is
  // not kept).
  const ZGL_IMAGE_INFO* original = model.textures.FindTexture(u"stone");
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 2; ++x)
      EXPECT_EQ(memcmp(stone->pixels + y * stone->pitch + 4 * x, original->pixels + y * original->pitch + 4 * x, 3), 0)
          << x << "," << y;
  E3D_SURFACE_ATTRIBUTE* attr0 = copy.surfaces.FindSurface(u"attr0");
  ASSERT_NE(attr0, nullptr);
  EXPECT_EQ(attr0->texture1, copy.textures.FindTexture(u"wood"));
  EXPECT_EQ(attr0->texture2, stone);
  EXPECT_EQ(attr0->texture3, attr0->texture1);
  EXPECT_EQ(attr0->texture4, nullptr);
  EXPECT_EQ(attr0->farScale, 2.0f);
  EXPECT_EQ(attr0->transparency, 50);
  E3D_SURFACE_ATTRIBUTE* two = copy.surfaces.FindSurface(u"two");
  EXPECT_EQ(two->texture1, stone);
  EXPECT_EQ(two->texture2, nullptr);  // the unnamed image
  EXPECT_EQ(reinterpret_cast<uintptr_t>(two->texture3), 0x77u);
  EXPECT_EQ(two->carried[1], 0xABCDu);
  // Eight polygons, the padded polygon and the plane come first, so the sprite with an image is
  // primitive 10 and the one without is 11.
  auto* sprite = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(copy.GetPrimitive(10));
  ASSERT_EQ(sprite->header.kind, 256u);
  EXPECT_EQ(sprite->image, stone);
  EXPECT_EQ(sprite->position, copy.transformedVertices + 2);
  EXPECT_EQ(sprite->size, copy.transformedNormals + 1);
  EXPECT_EQ(sprite->header.surface, copy.surfaces.FindSurface(u"attr2"));
  EXPECT_EQ(reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(copy.GetPrimitive(11))->image, nullptr);
  auto* plane = reinterpret_cast<E3D_PRIMITIVE_PLANE*>(copy.GetPrimitive(9));
  EXPECT_EQ(plane->fogDensity, 0.25f);
  EXPECT_EQ(plane->vAxis, copy.transformedNormals + 1);
  // Header 24, one entry 24 and the eight tail bytes: the padding beyond the entries survives the
  // file.
  EXPECT_EQ(E3DPolygonModel::GetPrimitiveSize(copy.GetPrimitive(8)), 24u + 24 + 8);
  auto* grid = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(copy.GetPrimitive(12));
  // 0x10 is the grid mesh, bit 0 its normals and bit 1 its texture coordinates.
  EXPECT_EQ(grid->header.kind, 0x13u);
  EXPECT_EQ(grid->items[5].uv.u, 2.0f);
  EXPECT_EQ(grid->normals, copy.transformedNormals + 2);
}

TEST_F(E3DModelFileTest, EmptyModelAndOtherContainers) {
  E3DPolygonModel empty;
  const FileBytes bytes = Write(empty);
  // "texture " holds "txt_name" with count 0 and nothing else.
  const size_t names = RecordData(bytes, "txt_name");
  // A record is an 8-byte tag, an 8-byte length and then its data, so the length lies eight bytes
  // before the offset RecordData returns.
  EXPECT_EQ(zslLoad64(bytes.data() + names - 8), 4u);
  EXPECT_EQ(zslLoad32(bytes.data() + names), 0u);
  E3DPolygonModel model;
  // The model starts with three vertices to show that reading an empty file clears what was there.
  model.SetVertexCount(3);
  EXPECT_EQ(Text(Read(model, bytes)), "0");
  EXPECT_EQ(model.vertexCount, 0u);
  EXPECT_EQ(model.textures.GetCount(), 0u);

  // A ZRI image file reads as an empty model: its records are not ours.
  ZGLImage image;
  image.CreateImage(1, 3, 3, 24, 0);
  EMemoryFile zri;
  zri.Create(0);
  ASSERT_EQ(image.SaveImage(&zri), 0u);
  EXPECT_EQ(Text(Read(model, FileBytes(zri.GetBuffer(), zri.GetBuffer() + zri.GetLength()))), "0");
  EXPECT_EQ(model.GetPrimitiveCount(), 0u);
  EXPECT_EQ(Text(Read(model, FileBytes{1, 2, 3})), "有効なモデルファイルではありません。");

  // A model with a primitive but no surface name cannot be written.
  E3DPolygonModel loose;
  // One vertex and one normal let the sprite resolve, so that the missing surface name is the only
  // thing left to stop the writing.
  loose.SetVertexCount(1);
  E3D_PRIMITIVE_SPRITE sprite{{256, nullptr, 0, 0}, I(0), I(0), 0, 0, 0, 0, nullptr};
  loose.SetNormalCount(1);
  AddResolved(loose, sprite);
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(Text(loose.WriteModelFile(&file)), "表面属性が見つかりません。");
}

TEST_F(E3DModelFileTest, CraftedFilesGiveTheirMessages) {
  ZGLImage unnamed;
  unnamed.CreateImage(1, 1, 1, 24, 0);
  E3DPolygonModel model;
  ASSERT_NO_FATAL_FAILURE(Build(model, unnamed));
  const FileBytes good = Write(model);
  const size_t prims = RecordData(good, "primitiv");
  const size_t firstItem = prims + 4;  // {S, record}: the kind-0 polygon
  // The first word of an item is its size. In the record behind it the kind is at 0, the surface
  // name offset at 4, the count at 8 and the first entry at 16, with its normal index at 20.
  const size_t firstSize = zslLoad32(good.data() + firstItem);
  const size_t verts = RecordData(good, "vertexes");
  const size_t surfNames = RecordData(good, "surfname");
  struct Case {
    const char* what;
    // Each function gets every offset and uses the ones it needs. The lambdas capture nothing, so
    // they convert to this plain function pointer.
    void (*spoil)(FileBytes&, size_t prims, size_t item, size_t itemSize, size_t verts, size_t names);
    // The 2^44-byte vertex length is 2^40 entries of 16 bytes. Its message names the normal table,
    // as the record that can no longer be found behind the vertices.
    std::string message;
  } cases[] = {
      {"vertex index past the table",
       [](FileBytes& b, size_t, size_t item, size_t, size_t, size_t) { zslStore32(b.data() + item + 4 + 16, 17); },
       kBadPrimitives},
      {"normal index past the table",
       [](FileBytes& b, size_t, size_t item, size_t, size_t, size_t) {
         // Kind 0 does not use its normals, so a wrong normal index would go unnoticed without
         // this change of kind.
         zslStore32(b.data() + item + 4, 1);  // kind 1 uses its normals
         zslStore32(b.data() + item + 4 + 20, 100);
       },
       kBadPrimitives},
      {"odd surface name offset",
       [](FileBytes& b, size_t, size_t item, size_t, size_t, size_t) {
         zslStore32(b.data() + item + 8, zslLoad32(b.data() + item + 8) + 1);
       },
       kBadPrimitives},
      {"surface offset past the item",
       [](FileBytes& b, size_t, size_t item, size_t size, size_t, size_t) {
         zslStore32(b.data() + item + 8, uint32_t(size + 2));
       },
       kBadPrimitives},
      {"unknown kind", [](FileBytes& b, size_t, size_t item, size_t, size_t, size_t) { zslStore32(b.data() + item + 4, 9); },
       kBadPrimitives},
      {"item size past the record",
       [](FileBytes& b, size_t, size_t item, size_t, size_t, size_t) { zslStore32(b.data() + item, 0x7FFFFFF0); },
       kBadPrimitives},
      {"item below its entries",
       [](FileBytes& b, size_t, size_t item, size_t, size_t, size_t) { zslStore32(b.data() + item + 4 + 8, 1000); },
       kBadPrimitives},
      {"primitive count of 2^31",
       [](FileBytes& b, size_t prims, size_t, size_t, size_t, size_t) { zslStore32(b.data() + prims, 0x80000000u); },
       kBadPrimitives},
      {"vertex table of 2^40 entries",
       [](FileBytes& b, size_t, size_t, size_t, size_t verts, size_t) { zslStore64(b.data() + verts - 8, uint64_t{1} << 44); },
       "法線テーブルレコードが見つかりません。"},
      {"surface name count past the record",
       [](FileBytes& b, size_t, size_t, size_t, size_t, size_t names) { zslStore32(b.data() + names, 0x40000000); },
       "表面属性名レコードが不正です。"},
      {"surface name length past the record",
       [](FileBytes& b, size_t, size_t, size_t, size_t, size_t names) { zslStore32(b.data() + names + 4, 0x7FFFFFFF); },
       "表面属性名レコードが不正です。"},
  };
  // Every case spoils a fresh copy and reads into a fresh model, so no damage carries over to the
  // next one.
  for (const Case& k : cases) {
    FileBytes bytes = good;
    k.spoil(bytes, prims, firstItem, firstSize, verts, surfNames);
    E3DPolygonModel copy;
    EXPECT_EQ(Text(Read(copy, bytes)), k.message) << k.what;
  }
  // A vertex table of 40 bytes gives two vertices; the rest is not read.
  FileBytes cut = good;
  // 40 bytes hold two whole 16-byte vertices and half a third, which is dropped.
  zslStore64(cut.data() + verts - 8, 40);
  E3DPolygonModel copy;
  Read(copy, cut);
  EXPECT_EQ(copy.vertexCount, 2u);
  // Cut anywhere, a file reads to a message or to what it holds, never past.
  for (size_t end = 0; end < good.size(); end += 5) {
    // A step of 5 shares no factor with 8 or 16, so the cuts fall at every alignment within
    // records. No result is checked; the reads only have to come to an end.
    E3DPolygonModel part;
    Read(part, FileBytes(good.begin(), good.begin() + int64_t(end)));
  }
}

// Records are read in file order: primitives before the surfaces they
// name are invalid, unless a chained library holds those names.
TEST_F(E3DModelFileTest, ModelBeforeSurfacesNeedsTheChain) {
  ZGLImage unnamed;
  unnamed.CreateImage(1, 1, 1, 24, 0);
  E3DPolygonModel model;
  ASSERT_NO_FATAL_FAILURE(Build(model, unnamed));
  const FileBytes good = Write(model);
  // Top-level records after the 64-byte header: texture, surface, model.
  std::vector<FileBytes> records;
  for (size_t at = 64; at + 16 <= good.size();) {
    // The stored length excludes the 16 bytes of tag and length: a record at 64 with 40 bytes of
    // data ends at 120.
    const size_t end = at + 16 + size_t(zslLoad64(good.data() + at + 8));
    records.emplace_back(good.begin() + int64_t(at), good.begin() + int64_t(end));
    at = end;
  }
  ASSERT_EQ(records.size(), 3u);
  FileBytes swapped(good.begin(), good.begin() + 64);
  // Texture, model, surface: the primitives now come before the surface names they need. The
  // 64-byte header can stay, as the total size is the same.
  for (size_t i : {0, 2, 1}) swapped.insert(swapped.end(), records[i].begin(), records[i].end());
  E3DPolygonModel copy;
  EXPECT_EQ(Text(Read(copy, swapped)), kBadPrimitives);
  E3DPolygonModel shared;
  ASSERT_EQ(Text(Read(shared, good)), "0");
  E3DPolygonModel chained;
  // Shared is declared before chained and so outlives it, which matters because chained's
  // primitives will point at shared's surfaces.
  chained.surfaces.next = &shared.surfaces;
  EXPECT_EQ(Text(Read(chained, swapped)), "0");
  EXPECT_EQ(chained.GetPrimitiveCount(), model.GetPrimitiveCount());
  // The file also brings its own attr0, but only after the primitives; they stay bound to the
  // chained library's surface.
  EXPECT_EQ(chained.GetPrimitive(0)->surface, shared.surfaces.FindSurface(u"attr0"));
  EXPECT_EQ(chained.surfaces.next, &shared.surfaces);  // the chain stays
}

TEST_F(E3DModelFileTest, SurfaceNameOffsetsAreCheckedAndBounded) {
  // One surface whose slots 1 and 3 name the texture "t" (names at 88 and
  // 92, the record 96 bytes long): the first offset spoilt in turn.
  E3DPolygonModel model;
  model.textures.SetTexture(u"t", Texture(1, 1, 0));
  const int32_t p[6] = {};
  model.AddTextureSurface(model.textures.FindTexture(u"t"), 0, p, 0, 0);
  const FileBytes good = Write(model);
  const size_t attr = RecordData(good, "surfattr");
  // Pins the layout on which the offsets in the table below depend.
  ASSERT_EQ(zslLoad32(good.data() + attr + 16), 88u);
  // Each name is one two-byte character and a two-byte terminator. So 88 and 92 start a name, 90
  // and 94 hit a terminator, odd offsets split a character, and 96 onwards is past the record.
  struct Case {
    uint32_t offset;
    bool found;
  } cases[] = {{88, true},  {89, false}, {90, false}, {92, true},  {93, false},
               {94, false}, {96, false}, {97, false}, {98, false}, {0xFFFFFFFF, false}};
  for (const Case& k : cases) {
    FileBytes bytes = good;
    zslStore32(bytes.data() + attr + 16, k.offset);
    E3DPolygonModel copy;
    // A bad texture name offset is no error for the file: the read succeeds and only that slot
    // becomes null, unlike a bad surface name offset in a primitive.
    ASSERT_EQ(Text(Read(copy, bytes)), "0") << k.offset;
    E3D_SURFACE_ATTRIBUTE* a = copy.surfaces.FindSurface(u"attr0");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->texture1 != nullptr, k.found) << k.offset;
    EXPECT_EQ(a->texture3, copy.textures.FindTexture(u"t")) << k.offset;
  }
  // A name offset inside the fixed part clears the rest of it.
  FileBytes inside = good;
  zslStore32(inside.data() + attr + 16, 24);
  E3DPolygonModel copy;
  ASSERT_EQ(Text(Read(copy, inside)), "0");
  E3D_SURFACE_ATTRIBUTE* a = copy.surfaces.FindSurface(u"attr0");
  EXPECT_EQ(a->texture1, nullptr);
  // Slot 3 still had a good offset, yet it is null too, because it lies in the cleared part; the
  // colour keeps its value.
  EXPECT_EQ(a->texture3, nullptr);
  EXPECT_EQ(a->color, 0xFFFFFFu);
}

TEST_F(E3DModelFileTest, EveryCutWriteFails) {
  ZGLImage unnamed;
  unnamed.CreateImage(1, 1, 1, 24, 0);
  E3DPolygonModel model;
  ASSERT_NO_FATAL_FAILURE(Build(model, unnamed));
  const size_t total = Write(model).size();
  // Room is always below the full size, so at least one byte is refused on every pass.
  for (size_t room = 0; room < total; room += 3) {
    FullFile file;
    file.Create(0);
    file.room = static_cast<uint32_t>(room);
    // Zero is success and one has no text; a value above one is the address of a message, so each
    // cut must be reported with a message.
    EXPECT_GT(model.WriteModelFile(&file), 1u) << room;
  }
}

}  // namespace e3d_model_file_test
