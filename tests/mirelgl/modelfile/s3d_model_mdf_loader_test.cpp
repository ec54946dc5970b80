// The older model file reader: surfaces and their texture slots, fanned
// polygons, pools, groups, transparency classes, and files cut or
// corrupted at every byte.
#include "common/mirelgl/modelfile/s3d_model_mdf_loader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "system/s_chunk_file.h"
#include "tests/mirelgl/modelfile/mdf_test_support.h"

namespace MirelGL {
namespace s3d_model_mdf_loader_test {

using namespace mdf_test;
using MSystem::SChunkFile;

// A "surfattr" body: 22 words, then texts at the offsets the words give.
Blob SurfaceAttributes(std::vector<uint32_t> w, const std::vector<std::pair<uint32_t, std::u16string>>& texts) {
  // Missing words become zero and words past 22 are dropped, so the fixed part is always 88 bytes
  // and the first text can start at offset 88.
  w.resize(22, 0);
  Blob b;
  for (uint32_t v : w) Put32(b, v);
  for (const auto& [offset, text] : texts) {
    // Gaps are filled with zeros, but a text is always appended at the end. Offsets must therefore
    // rise and leave room for the text before: "sky" with its zero fills 88 to 95, so the next
    // text may start at 96 or later.
    if (b.size() < offset) b.resize(offset, 0);
    PutText16(b, text, true);
  }
  return b;
}

// Names and bodies are independent on purpose: passing fewer bodies than names gives a section
// with a missing surfattr.
Chunk Surfaces(const std::vector<std::u16string>& names, const std::vector<Blob>& bodies) {
  Chunk c{"surface ", {}, {{"surfname", TextList(names), {}}}};
  for (const Blob& b : bodies) c.children.push_back({"surfattr", b, {}});
  return c;
}

Blob Pool(const std::vector<std::array<float, 4>>& v) {
  Blob b;
  for (const auto& e : v)
    for (float f : e) PutF(b, f);
  return b;
}

// A primitive record with flag 0x10: material name, n vertices from the
// given pool positions, and polygons.
Blob Record(uint32_t flags, const std::u16string& material, uint32_t n, uint32_t firstPosition,
            uint32_t firstNormal, const std::vector<std::vector<uint32_t>>& polygons) {
  Blob r;
  Put32(r, flags);
  Put32(r, 0);  // name offset, patched below
  Put32(r, n);
  Put32(r, 0);
  Put32(r, firstPosition);
  Put32(r, firstNormal);
  r.resize(r.size() + 8 * size_t{n}, 0);  // skipped coordinates
  Blob poly;
  for (const auto& p : polygons) {
    // A polygon is its corner count followed by the corners. These count from the record's first
    // vertex, not from the start of the pool.
    Put32(poly, static_cast<uint32_t>(p.size()));
    for (uint32_t i : p) Put32(poly, i);
  }
  // The byte length of the polygon data comes first, then the number of polygons. A single quad
  // gives 20 and 1.
  Put32(r, static_cast<uint32_t>(poly.size()));
  Put32(r, static_cast<uint32_t>(polygons.size()));
  r.insert(r.end(), poly.begin(), poly.end());
  // The name goes last and its offset is written back into the second word. For four vertices and
  // one quad it is 24 + 32 + 8 + 20 = 84.
  const uint32_t nameAt = static_cast<uint32_t>(r.size());
  PutText16(r, material, true);
  std::memcpy(r.data() + 4, &nameAt, 4);
  return r;
}

Chunk Primitives(const std::vector<Blob>& records) {
  Blob b;
  Put32(b, static_cast<uint32_t>(records.size()));
  for (const Blob& r : records) {
    Put32(b, static_cast<uint32_t>(r.size()));
    b.insert(b.end(), r.begin(), r.end());
  }
  return {"primitiv", b, {}};
}

// Four corners of a unit square facing +z, in counter-clockwise order.
const std::vector<std::array<float, 4>> kSquare = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
// The normals agree with the winding of kSquare. The reader turns triangles that face away from
// their normals, so changing either constant alone changes the expected indices.
const std::vector<std::array<float, 4>> kUp = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};

Chunk Model(const std::vector<Blob>& records, const std::vector<std::array<float, 4>>& positions = kSquare,
            const std::vector<std::array<float, 4>>& normals = kUp) {
  return {"model   ", {}, {{"vertexes", Pool(positions), {}}, {"normals ", Pool(normals), {}}, Primitives(records)}};
}

// Fixture that makes its model after the base SetUp and deletes it before the base TearDown, so
// the model's memory stays within the heap comparison.
class MDFLoaderTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  int32_t Read(const Blob& bytes) {
    test_support::MemoryFile file(bytes);
    S3DModelMDFLoader loader;
    return loader.ReadModel(model, &file);
  }
  // Returns a copy, or an empty list if there is no such mesh, so a missing mesh fails a
  // comparison instead of crashing the test.
  std::vector<uint32_t> Indices(int32_t mesh) const {
    const auto* r = model->GetPrimitiveRecord(mesh);
    if (!r) return {};
    return std::vector<uint32_t>(r->indices.GetData(), r->indices.GetData() + r->indices.GetLength());
  }
  S3DModelBuffer* model = nullptr;
};

TEST_F(MDFLoaderTest, QuadIsFannedAndAReversedTriangleIsTurned) {
  // The quad is split from its first corner into (0, 1, 2) and (0, 2, 3). In the second record (0,
  // 2, 1) runs clockwise seen from +z, against its normals, and the polygon of two corners yields
  // no triangle.
  const Blob file = File({Surfaces({u"mat"}, {SurfaceAttributes({}, {})}),
                          Model({Record(0x10, u"mat", 4, 0, 0, {{0, 1, 2, 3}}),
                                 Record(0x10, u"mat", 3, 0, 0, {{0, 2, 1}, {0, 1}})})});
  ASSERT_EQ(Read(file), 0);
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 2u);
  EXPECT_EQ(Indices(0), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(Indices(1), (std::vector<uint32_t>{0, 1, 2}));  // (0, 2, 1) faced away from its normals
  // Both records point into one pool, so there are four positions and not 4 + 3.
  EXPECT_EQ(model->GetPositionCount(), 4u);
  EXPECT_NE(model->GetMaterialLibrary().GetMaterialAs(u"mat", false), nullptr);
}

TEST_F(MDFLoaderTest, SkippedRecordsBadCornersAndPoolOverrunsAddNothingHarmful) {
  // The first two records carry flags that make the reader skip them. Their material does not
  // exist, so looking it up before testing the flags would fail the whole read. The last record
  // starts at position 2 and needs three, but the pool ends at 3.
  const Blob file = File({Surfaces({u"mat"}, {SurfaceAttributes({}, {})}),
                          Model({Record(10, u"missing", 4, 0, 0, {{0, 1, 2}}),   // skipped, no lookup
                                 Record(256, u"missing", 4, 0, 0, {{0, 1, 2}}),  // skipped too
                                 Record(0x10, u"mat", 3, 0, 0, {{0, 1, 7}, {0, 1, 2}}),
                                 Record(0x10, u"mat", 3, 2, 0, {{0, 1, 2}})})});  // positions 2..4 pass the pool
  ASSERT_EQ(Read(file), 0);
  // The record passing the pool hands on null positions, which the vertex
  // buffer refuses: only the third record becomes a mesh.
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 1u);
  EXPECT_EQ(Indices(0), (std::vector<uint32_t>{0, 1, 2}));  // the polygon with corner 7 adds nothing

  // A record whose material is missing fails the read.
  delete model;
  model = new S3DModelBuffer;
  // Without a surface section the library is empty, and flag 0x10 does not skip the record, so its
  // name has to be found and is not.
  const Blob bad = File({Model({Record(0x10, u"nope", 3, 0, 0, {{0, 1, 2}})})});
  EXPECT_EQ(Read(bad), 1);
}

// Images of known pixels for the transparency classes.
MGLImage* Image(int32_t w, int32_t h, uint32_t format, const std::vector<uint32_t>& pixels) {
  // The caller owns the image. If the buffer cannot be made, the image comes back without pixels.
  // The pixel list has to hold w * h words.
  auto* image = new MGLImage;
  MGLImageInfo info;
  info.format = format;
  info.depth = 32;
  info.width = w;
  info.height = h;
  if (image->CreateBuffer(info, 0, 1, 0) != 0) return image;
  MGLImageInfo locked;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&locked, MGLImageObject::lockWrite, nullptr));
  if (p) {
    // Rows are copied one at a time because the image's line pitch may differ from w * 4. The
    // offset is worked out in 64 bits with the sign of the pitch kept.
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(p + int64_t(locked.pitchLine) * y, pixels.data() + size_t(y) * w, size_t(w) * 4);
    image->UnlockBuffer(MGLImageObject::lockWrite);
  }
  return image;
}

TEST_F(MDFLoaderTest, SurfaceWordsMapOntoTheAttributeAndTextureSlots) {
  std::vector<uint32_t> w(22, 0);
  // 0x3000 contains 0x1000 and 0x2000. With 0x2000 set, the text at word 4 becomes an environment
  // texture of type 4 and word 5 is not used, although it points at a valid text.
  w[0] = 0x3000;
  w[2] = 0x00112233;  // base colour multiplier
  w[18] = 0x00445566;  // shade colour multiplier
  w[12] = 77;          // ambient
  w[20] = 5;           // reflection
  w[4] = 88;
  w[5] = 100;
  const Blob env = SurfaceAttributes(w, {{88, u"sky"}, {100, u"glow"}});
  std::vector<uint32_t> w2(22, 0);
  w2[0] = 0x1000;
  w2[4] = 89;  // odd offsets are read byte-wise
  w2[5] = 101;
  // This word sets how strongly the second texture is applied. The 64 is expected back as 0.75,
  // which equals 1 - 64 / 256.
  w2[11] = 64;
  Blob main = SurfaceAttributes(w2, {});
  // This body is built by hand because its texts sit at odd offsets. One byte of padding leads to
  // 89, "base" fills 89 to 96, the two zero bytes pushed below end it, and padding leads on to
  // 101.
  main.resize(89, 0);
  PutText16(main, u"base", false);
  main.push_back(0);
  main.push_back(0);
  main.resize(101, 0);
  // The body ends with this text, so the reader has to stop at the end of the chunk and not search
  // on for a zero.
  PutText16(main, u"lum", false);  // last text without its zero unit
  const Blob file = File({Surfaces({u"env", u"main"}, {env, main})});
  ASSERT_EQ(Read(file), 0);

  S3DMaterial* e = model->GetMaterialLibrary().GetMaterialAs(u"env", false);
  ASSERT_NE(e, nullptr);
  S3DSurfaceAttribute a;
  e->GetSurfaceAttribute(a);
  EXPECT_EQ(a.flagsShading, 0x3000u);
  EXPECT_EQ(a.colorBase.rgbMul, 0x00112233u);
  EXPECT_EQ(a.colorShade.rgbMul, 0x00445566u);
  EXPECT_EQ(a.nAmbient, 77);
  // No word of the body was set for this value, so 256 is what a surface gets when the words are
  // zero.
  EXPECT_EQ(a.nDeepnessPower, 256);
  EXPECT_EQ(a.nReflection, 5u);
  EXPECT_EQ(std::u16string(e->GetTextureIdentity(0).GetString()), u"sky");
  EXPECT_EQ(e->GetTextureIdentity(1).GetTextLength(), 0u);  // w5 ignored with 0x2000
  EXPECT_EQ(e->GetTextureType(0), 4);

  S3DMaterial* m = model->GetMaterialLibrary().GetMaterialAs(u"main", false);
  ASSERT_NE(m, nullptr);
  m->GetSurfaceAttribute(a);
  // The file has no texture section, so "base" names an image that is not there. The name is kept
  // all the same, and the missing image shows in the added 0x400000.
  EXPECT_EQ(a.flagsShading, 0x1000u | 0x400000u);  // no texture found: no class
  EXPECT_EQ(std::u16string(m->GetTextureIdentity(0).GetString()), u"base");
  EXPECT_EQ(std::u16string(m->GetTextureIdentity(1).GetString()), u"lum");
  EXPECT_EQ(m->GetTextureType(0), 0);
  EXPECT_EQ(m->GetTextureType(1), 3);
  EXPECT_FLOAT_EQ(m->GetTextureApplication(1), 0.75f);
}

TEST_F(MDFLoaderTest, ShortSurfaceBodiesReadMissingWordsAsZero) {
  Blob shortBody;
  // Three words make 12 of the usual 88 bytes. Word 2 is the last one present, and the ambient
  // value in word 12 would lie at byte 48, past the end.
  Put32(shortBody, 0x1000);
  Put32(shortBody, 0);
  Put32(shortBody, 0x00ABCDEF);
  const Blob file = File({Surfaces({u"s"}, {shortBody})});
  ASSERT_EQ(Read(file), 0);
  S3DMaterial* s = model->GetMaterialLibrary().GetMaterialAs(u"s", false);
  ASSERT_NE(s, nullptr);
  S3DSurfaceAttribute a;
  s->GetSurfaceAttribute(a);
  EXPECT_EQ(a.colorBase.rgbMul, 0x00ABCDEFu);
  EXPECT_EQ(a.nAmbient, 0);
}

TEST_F(MDFLoaderTest, SecondModelChunkReplacesThePoolsAndPortionsReplaceTheGroups) {
  Blob portion;
  Put32(portion, 2);
  for (const auto& [name, first, count] :
       std::vector<std::tuple<std::u16string, uint32_t, uint32_t>>{{u"body", 0, 1}, {u"arm", 1, 1}}) {
    Put32(portion, static_cast<uint32_t>(name.size()));
    PutText16(portion, name, false);
    Put32(portion, first);
    Put32(portion, count);
  }
  // The first model section has four positions and the second three. A count of 3 shows that the
  // pools were replaced, since adding them up would give 7.
  const Blob file = File({Surfaces({u"mat"}, {SurfaceAttributes({}, {})}),
                          Model({Record(0x10, u"mat", 4, 0, 0, {{0, 1, 2, 3}})}),
                          Model({Record(0x10, u"mat", 3, 0, 0, {{0, 1, 2}})}, {kSquare.begin(), kSquare.begin() + 3},
                                {kUp.begin(), kUp.begin() + 3}),
                          {"portion ", portion, {}}});
  ASSERT_EQ(Read(file), 0);
  EXPECT_EQ(model->GetPositionCount(), 3u);
  EXPECT_EQ(model->GetNormalCount(), 3u);
  ASSERT_NE(model->GetMeshGroupAs(u"arm"), nullptr);
  EXPECT_EQ(model->GetMeshGroupAs(u"arm")->iFirstMesh, 1u);
  EXPECT_EQ(model->GetMeshGroupAs(u"body")->countMesh, 1u);
}

TEST_F(MDFLoaderTest, MissingSectionsAndUndecodableImagesFail) {
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
  };
  // Each row leaves out or spoils one thing. The lying count is 0x7FFFFFFF, low byte first, with
  // no text behind it. The two model rows stop at the first chunk the reader misses.
  const Case cases[] = {
      {"no txt_name", {{"texture ", {}, {{"txtimage", {1, 2, 3}, {}}}}}},
      {"image cannot be decoded", {{"texture ", {}, {{"txt_name", TextList({u"t"}), {}}, {"txtimage", {1, 2, 3}, {}}}}}},
      {"fewer images than names", {{"texture ", {}, {{"txt_name", TextList({u"t"}), {}}}}}},
      {"no surfname", {{"surface ", {}, {}}}},
      {"fewer surfaces than names", {Surfaces({u"a", u"b"}, {SurfaceAttributes({}, {})})}},
      {"lying text count", {{"surface ", {}, {{"surfname", {0xFF, 0xFF, 0xFF, 0x7F}, {}}}}}},
      {"no normals", {{"model   ", {}, {{"vertexes", Pool(kSquare), {}}}}}},
      {"no primitiv", {{"model   ", {}, {{"vertexes", Pool(kSquare), {}}, {"normals ", Pool(kUp), {}}}}}},
  };
  for (const Case& c : cases) {
    delete model;
    model = new S3DModelBuffer;
    EXPECT_EQ(Read(File(c.chunks)), 1) << c.what;
  }
  // This reads into the model of the last row, whose file had no primitiv chunk, so the count of 0
  // below holds for both reads.
  EXPECT_EQ(Read(File({})), 0);  // an empty file is an empty model
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 0u);
  const Blob notAContainer = {'n', 'o', 'p', 'e'};
  EXPECT_EQ(Read(notAContainer), 1);
}

TEST_F(MDFLoaderTest, CutOrCorruptedAtEveryByteNeverCrashes) {
  Blob portion;
  Put32(portion, 1);
  Put32(portion, 1);
  PutText16(portion, u"g", false);
  Put32(portion, 0);
  Put32(portion, 1);
  // The file has surface, model and portion sections, a text behind the fixed words, a quad to fan
  // and a triangle that has to be turned, so damage can strike each of these steps.
  const Blob file = File({Surfaces({u"mat"}, {SurfaceAttributes({0x1000, 0, 0, 0, 88}, {{88, u"t"}})}),
                          Model({Record(0x10, u"mat", 4, 0, 0, {{0, 1, 2, 3}, {2, 1, 0}})}),
                          {"portion ", portion, {}}});
  // The result is ignored, since a cut file may still be readable up to the cut. What counts is
  // that the read returns and its memory is given back.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    delete model;
    model = new S3DModelBuffer;
    Read(Blob(file.begin(), file.begin() + cut));
  }
  for (size_t at = 0; at < file.size(); ++at) {
    // 0xFF flips all bits of the byte and 0x80 just the top one, so 0x10 becomes 0xEF or 0x90. In
    // the high byte of a count or offset either makes the value huge.
    for (uint8_t value : {uint8_t(0xFF), uint8_t(0x80)}) {
      Blob bad = file;
      bad[at] ^= value;
      delete model;
      model = new S3DModelBuffer;
      Read(bad);
      // Some damaged files still load. Whatever meshes they give, each index must stay below the
      // mesh's vertex count, since drawing or editing code would otherwise read past the vertices.
      for (uint32_t m = 0; m < model->GetPrimitiveRecordCount(); ++m) {
        const auto* r = model->GetPrimitiveRecord(static_cast<int32_t>(m));
        for (uint32_t k = 0; k < r->indices.GetLength(); ++k) ASSERT_LT(r->indices[k], r->countVertex) << at;
      }
    }
  }
}

TEST(MDFTransparencyClass, ClassesFollowTheShareOfOpaqueAndEmptyPixels) {
  struct Case {
    const char* what;
    uint32_t format;
    std::vector<uint32_t> pixels;  // 10 pixels, one row
    uint32_t expected;
  };
  // Five pixels have alpha 0xFF and five are entirely zero, with nothing in between.
  std::vector<uint32_t> half(10, 0xFF102030);
  std::fill(half.begin() + 5, half.end(), 0u);
  std::vector<uint32_t> partial(10, 0xFF102030);
  partial[3] = 0x80102030;
  // Fully opaque gives 0x100000, opaque mixed with empty gives 0x200000, and one pixel of alpha
  // 0x80 among ten is enough for 0x300000. The last row uses those same pixels without the alpha
  // flag, so the alpha byte is ignored and the image counts as opaque.
  const Case cases[] = {
      {"all opaque", formatARGB, std::vector<uint32_t>(10, 0xFFFFFFFF), 0x100000},
      {"half opaque, half zero", formatARGB, half, 0x200000},
      {"one in ten partial", formatARGB, partial, 0x300000},
      {"no alpha channel", formatARGB & ~formatFlagAlpha, partial, 0x100000},
  };
  for (const Case& c : cases) {
    MGLImage* image = Image(10, 1, c.format, c.pixels);
    EXPECT_EQ(S3DModelMDFLoader::ClassifyTransparency(image), c.expected) << c.what;
    delete image;
  }
  // An image without a buffer and a null pointer both give 0, which is distinct from the opaque
  // class.
  MGLImage empty;
  EXPECT_EQ(S3DModelMDFLoader::ClassifyTransparency(&empty), 0u);
  EXPECT_EQ(S3DModelMDFLoader::ClassifyTransparency(nullptr), 0u);
}

TEST(MDFLoaderRegistry, KindTwoAndItsTextsCreateTheOlderFormatReader) {
  // The kind number, the extension in mixed case and the MIME type have to lead to the same class.
  // Each call makes a new loader that the caller deletes.
  for (S3DModelLoaderInterface* loader :
       {S3DModelLoaderInterface::CreateLoader(2), S3DModelLoaderInterface::CreateLoaderByExtension(u"Mdf"),
        S3DModelLoaderInterface::CreateLoaderByMimeType(u"application/x-mdf")}) {
    ASSERT_NE(loader, nullptr);
    EXPECT_STREQ(loader->GetClassName(), "MirelGL::S3DModelMDFLoader");
    EXPECT_TRUE(loader->IsKindOf(&S3DModelLoaderInterface::m_RuntimeClass));
    EXPECT_TRUE(loader->IsSupportedExtension(u"MDF"));
    // A longer text that merely starts with "mdf" is refused, so the whole extension is compared.
    EXPECT_FALSE(loader->IsSupportedExtension(u"mdfx"));
    EXPECT_FALSE(loader->IsSupportedExtension(nullptr));
    EXPECT_TRUE(loader->IsSupportedMimeType(u"application/x-mdf"));
    EXPECT_NE(zsl_cast<S3DModelMDFLoader>(loader), nullptr);
    delete loader;
  }
}

}  // namespace
}  // namespace MirelGL
