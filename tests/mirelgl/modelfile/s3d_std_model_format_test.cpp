// The standard model file's records: fields at their offsets in
// little-endian order, round trips, short input refused, the slot record's
// empty entries, and the reader's physics defaults.
#include "common/mirelgl/modelfile/s3d_std_model_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mirelgl/model/s3d_bone_physics.h"
#include "system/s_chunk_file.h"

namespace MirelGL {
namespace StdModelFormat {
namespace s3d_std_model_format_test {

// The tests encode records into byte buffers and look at single words through At32, which puts
// four bytes together lowest first and so gives the same answer on any host. Checking offsets this
// way matters because a round trip alone would pass if Encode and Decode shared the same wrong
// offset. Buffers are often filled with 0xEE or 0x55 beforehand, so that a byte left unwritten or
// wrongly carried over shows. At32 does not check its offset, so the buffer must reach at least
// three bytes past it.
uint32_t At32(const std::vector<uint8_t>& b, uint32_t off) {
  return uint32_t{b[off]} | uint32_t{b[off + 1]} << 8 | uint32_t{b[off + 2]} << 16 | uint32_t{b[off + 3]} << 24;
}

TEST(StdModelFormat, TagsAreEightCharactersAndTheHeaderCarriesFormatAndDescription) {
  // A chunk's length stands at byte 8 of its head, right behind the tag, so a tag of another
  // length would not fit the layout.
  for (const char* tag : {tagStrings, tagTexture, tagImage, tagTextureInfo, tagImageData, tagMaterial, tagSurface,
                          tagFaceAttribute, tagFaceTextures, tagBackAttribute, tagBackTextures, tagMesh,
                          tagTriangleList, tagTriangleStrip, tagPrimitive, tagMeshInfo, tagVertex, tagNormal, tagUV,
                          tagColor, tagExtendedAttributes, tagIndex, tagSubIndex[0], tagSubIndex[3], tagMeshGroups,
                          tagGroup, tagMorphMeshes, tagWeight, tagMeshDivisions, tagDivisionInfo, tagDivisionMesh,
                          tagBones, tagBone, tagBoneInfo, tagIKParameters, tagEffectivePhysicsBones, tagWeightMap,
                          tagPhysicsPalette, tagMarkers, tagClothInfo, tagPoses, tagMetaInfo, tagScene}) {
    EXPECT_EQ(std::strlen(tag), 8u) << tag;
  }
  MSystem::SChunkFile::Header header;
  header.Initialize(formatStandard, description);
  EXPECT_EQ(header.GetFormat(), 0x03001201u);
  // The description starts at byte 16 and has 28 characters, which puts its closing zero at byte
  // 44.
  EXPECT_EQ(std::memcmp(header.bytes + 16, "Quillon4 standard model file", 28), 0);
  EXPECT_EQ(header.bytes[16 + 28], 0);
  EXPECT_EQ(formatOlder, 0x03001200u);
}

TEST(StdModelFormat, MeshInfoFieldsSitAtTheirOffsetsLittleEndian) {
  MeshInfo m;
  // The four bytes all differ, so any wrong byte order shows: 04 must come first and 01 last.
  m.iMaterialName = 0x01020304;
  m.countPrimitive = 7;
  m.countVertex = 0xA0B0C0D0;
  m.flags = MeshInfo::writtenFlags;
  m.density = 2.5f;
  m.typePrimitive = 2;
  m.countExtendedAttribute = 3;
  // With this filling, the zero expected at byte 28 proves that Encode writes that word too.
  std::vector<uint8_t> b(MeshInfo::size, 0xEE);
  m.Encode(b.data());
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(b[3], 0x01);
  EXPECT_EQ(At32(b, 4), 7u);
  EXPECT_EQ(At32(b, 8), 0xA0B0C0D0u);
  EXPECT_EQ(At32(b, 12), 3u);
  EXPECT_EQ(At32(b, 16), 0x40200000u);  // 2.5f
  EXPECT_EQ(At32(b, 20), 2u);
  EXPECT_EQ(At32(b, 24), 3u);
  EXPECT_EQ(At32(b, 28), 0u);
  MeshInfo back;
  // Decoding gets exactly the record's size, the smallest length it accepts.
  ASSERT_TRUE(back.Decode(b.data(), b.size()));
  EXPECT_EQ(back.countVertex, m.countVertex);
  EXPECT_EQ(back.density, 2.5f);
  EXPECT_EQ(back.typePrimitive, 2u);
}

TEST(StdModelFormat, EveryRecordRefusesShortOrNullInput) {
  // Large enough for the biggest record in the table, which has 496 bytes.
  const std::vector<uint8_t> b(512, 0);
  struct Case {
    const char* name;
    uint32_t size;
    // The lambdas capture nothing and so convert to plain function pointers, which lets unrelated
    // record types share one table.
    bool (*decode)(const uint8_t*, uint64_t);
  };
  const Case cases[] = {
      {"txt_info", TextureInfo::size, [](const uint8_t* p, uint64_t n) { return TextureInfo{}.Decode(p, n); }},
      {"faceattr", SurfaceAttributeRecord::size,
       [](const uint8_t* p, uint64_t n) {
         S3DSurfaceAttribute a;
         return SurfaceAttributeRecord::Decode(a, p, n);
       }},
      {"face_txt", TextureSlotRecord::size,
       [](const uint8_t* p, uint64_t n) { return TextureSlotRecord{}.Decode(p, n); }},
      {"meshinfo", MeshInfo::size, [](const uint8_t* p, uint64_t n) { return MeshInfo{}.Decode(p, n); }},
      {"group", GroupRecord::size, [](const uint8_t* p, uint64_t n) { return GroupRecord{}.Decode(p, n); }},
      {"list header", ListHeader::size, [](const uint8_t* p, uint64_t n) { return ListHeader{}.Decode(p, n); }},
      {"boneinfo", BoneInfo::size, [](const uint8_t* p, uint64_t n) { return BoneInfo{}.Decode(p, n); }},
      {"ik_param", IKParameterRecord::size,
       [](const uint8_t* p, uint64_t n) { return IKParameterRecord{}.Decode(p, n); }},
      {"efphybon", EffectivePhysicsBoneRecord::size,
       [](const uint8_t* p, uint64_t n) { return EffectivePhysicsBoneRecord{}.Decode(p, n); }},
      {"weightmp", WeightMapHeader::size,
       [](const uint8_t* p, uint64_t n) { return WeightMapHeader{}.Decode(p, n); }},
  };
  for (const Case& c : cases) {
    // All-zero bytes are accepted at the exact size, so the refusals below are due to the length
    // or the pointer and not to the contents. The null case passes the full size, so a length
    // check alone would not catch it.
    EXPECT_TRUE(c.decode(b.data(), c.size)) << c.name;
    EXPECT_FALSE(c.decode(b.data(), c.size - 1)) << c.name;
    EXPECT_FALSE(c.decode(b.data(), 0)) << c.name;
    EXPECT_FALSE(c.decode(nullptr, c.size)) << c.name;
  }
  // A head of 16 bytes and fifteen entries of 32 bytes make 496.
  EXPECT_EQ(TextureSlotRecord::size, 496u);
  EXPECT_EQ(BoneInfo::size, 192u);
  EXPECT_EQ(WeightMapHeader::size, 272u);
  EXPECT_EQ(PaletteEntryHeader::size, 92u);
}

TEST(StdModelFormat, SurfaceAttributeRoundTripsEveryWordWithFlagsFirstAndZeroTail) {
  S3DSurfaceAttribute a;
  // Distinct bits per field so a swapped or skipped field shows.
  uint8_t raw[SurfaceAttributeRecord::size];
  // Steps of 7 do not repeat a value within 256 bytes, so two swapped bytes cannot look alike.
  for (uint32_t i = 0; i < SurfaceAttributeRecord::attributeBytes; ++i) raw[i] = static_cast<uint8_t>(i * 7 + 1);
  std::memset(raw + SurfaceAttributeRecord::attributeBytes, 0x55, 4);  // reserved: ignored
  ASSERT_TRUE(SurfaceAttributeRecord::Decode(a, raw, sizeof(raw)));
  // The flags are a 64-bit word at the start of the record. Its lowest byte is raw[0] = 1 and its
  // highest is raw[7] = 7 x 7 + 1 = 50.
  EXPECT_EQ(a.flagsShading & 0xFF, 1u);
  EXPECT_EQ(a.flagsShading >> 56, 50u);  // byte 7
  uint8_t out[SurfaceAttributeRecord::size];
  std::memset(out, 0xEE, sizeof(out));
  SurfaceAttributeRecord::Encode(a, out);
  EXPECT_EQ(std::memcmp(out, raw, SurfaceAttributeRecord::attributeBytes), 0);
  // The 0x55 bytes read in must not come back: the tail is written as zeros whatever the input
  // held there.
  for (uint32_t i = SurfaceAttributeRecord::attributeBytes; i < SurfaceAttributeRecord::size; ++i) EXPECT_EQ(out[i], 0);

  S3DSurfaceAttribute defaults;
  SurfaceAttributeRecord::Encode(defaults, out);
  // Built from explicit zeros and not by the default constructor, so that equality has to come
  // from what Decode stored.
  S3DSurfaceAttribute back(0, {0, 0}, 0.0f);
  ASSERT_TRUE(SurfaceAttributeRecord::Decode(back, out, sizeof(out)));
  EXPECT_TRUE(back == defaults);
  EXPECT_EQ(At32(std::vector<uint8_t>(out, out + 128), 120), static_cast<uint32_t>(defaults.nBackDiffusion));
}

TEST(StdModelFormat, TextureSlotRecordReadsAtMostFiveEntriesAndWritesEmptySlotsAsMinusOne) {
  TextureSlotRecord r;
  r.count = 2;
  // Slot 0 is left unset although the count of 2 covers it, so an empty slot inside the count is
  // tested as well.
  r.slots[1] = {3, 9, 0.25f, 4.0f};
  std::vector<uint8_t> b(TextureSlotRecord::size, 0xEE);
  r.Encode(b.data());
  EXPECT_EQ(At32(b, 0), 2u);
  for (uint32_t off = 4; off < 16; off += 4) EXPECT_EQ(At32(b, off), 0u);
  for (uint32_t e = 0; e < TextureSlotRecord::entryCount; ++e) {
    const uint32_t base = TextureSlotRecord::entryOffset + e * TextureSlotRecord::entrySize;
    // Entry 1 carries the name 3, the other four of the first five are -1, and the ten entries
    // behind them are plain zeros.
    const uint32_t expectName = e == 1 ? 3u : (e < 5 ? 0xFFFFFFFFu : 0u);
    EXPECT_EQ(At32(b, base), expectName) << e;
    for (uint32_t off = 16; off < 32; off += 4) EXPECT_EQ(At32(b, base + off), 0u) << e;
  }
  // Entry 1 begins at 16 + 32 = 48, and its second word is 4 bytes further on.
  EXPECT_EQ(At32(b, 16 + 32 + 4), 9u);

  // A count above five reads five; entries past the count stay empty.
  std::vector<uint8_t> in(TextureSlotRecord::size, 0);
  in[0] = 9;
  for (uint32_t e = 0; e < 15; ++e) in[16 + e * 32] = static_cast<uint8_t>(e + 1);
  TextureSlotRecord many;
  ASSERT_TRUE(many.Decode(in.data(), in.size()));
  for (uint32_t s = 0; s < 5; ++s) EXPECT_EQ(many.slots[s].iName, static_cast<int32_t>(s + 1));
  // Only the count changes. The names 2 to 5 are still in the bytes and must be ignored.
  in[0] = 1;
  TextureSlotRecord one;
  ASSERT_TRUE(one.Decode(in.data(), in.size()));
  EXPECT_EQ(one.slots[0].iName, 1);
  for (uint32_t s = 1; s < 5; ++s) EXPECT_EQ(one.slots[s].iName, -1);
}

TEST(StdModelFormat, BoneWeightAndPhysicsRecordsRoundTrip) {
  BoneInfo bone;
  bone.iName = 5;
  bone.iParent = -1;
  bone.position[2] = -3.5f;
  bone.handle[0] = 1.0f;
  bone.flags = BoneInfo::flagPhysics | BoneInfo::flagOriginalMatrix | BoneInfo::flagClearedOnWrite;
  bone.iPhysicsReference = 2;
  // The first and last of the 88 physics bytes are marked, and must land at bytes 40 and 127.
  bone.physics[0] = 0xAB;
  bone.physics[87] = 0xCD;
  bone.matrix[15] = 1.0f;
  std::vector<uint8_t> b(BoneInfo::size);
  bone.Encode(b.data());
  EXPECT_EQ(At32(b, 4), 0xFFFFFFFFu);
  EXPECT_EQ(At32(b, 32), 0x201u);  // the held-physics bit is not stored
  EXPECT_EQ(At32(b, 36), 2u);
  EXPECT_EQ(b[40], 0xAB);
  EXPECT_EQ(b[127], 0xCD);
  // The matrix starts at byte 128, so element 15 is at 128 + 15 x 4 = 188. The word is 1.0f.
  EXPECT_EQ(At32(b, 188), 0x3F800000u);
  BoneInfo back;
  ASSERT_TRUE(back.Decode(b.data(), b.size()));
  EXPECT_EQ(back.iParent, -1);
  EXPECT_EQ(back.position[2], -3.5f);
  EXPECT_EQ(back.physics[87], 0xCD);

  WeightMapHeader w;
  w.iMesh = 3;
  // The largest 32-bit count. With flagSparse each entry takes 8 bytes, so the body size needs 64
  // bits.
  w.count = 0xFFFFFFFF;
  w.flags = WeightMapHeader::flagSparse;
  w.inverseMatrix[0] = 2.0;
  w.relativeMatrix[15] = -1.0;
  std::vector<uint8_t> wb(WeightMapHeader::size);
  w.Encode(wb.data());
  WeightMapHeader wr;
  ASSERT_TRUE(wr.Decode(wb.data(), wb.size()));
  EXPECT_EQ(wr.inverseMatrix[0], 2.0);
  EXPECT_EQ(wr.relativeMatrix[15], -1.0);
  EXPECT_EQ(wr.BodyBytes(), uint64_t{0xFFFFFFFF} * 8);  // no 32-bit wrap
  EXPECT_FALSE(FitsIn(wr.count, 8, 1u << 20));
  // Three items of 16 bytes fill 48 exactly, which is allowed, while one byte less is not.
  EXPECT_TRUE(FitsIn(3, 16, 48));
  EXPECT_FALSE(FitsIn(3, 16, 47));
  // In 64 bits this product would wrap to UINT64_MAX - 15, which is below the limit given and
  // would seem to fit. The check therefore has to hold without relying on a wrapped product.
  EXPECT_FALSE(FitsIn(UINT64_MAX / 2, 16, UINT64_MAX - 1));

  EffectivePhysicsBoneRecord e;
  e.length = 99;  // always written as 24
  e.iName = 4;
  e.weight = 0.75;
  std::vector<uint8_t> eb(EffectivePhysicsBoneRecord::size, 0xEE);
  // The words at 4 and 8 must be written as zeros over the 0xEE filling.
  e.Encode(eb.data());
  EXPECT_EQ(At32(eb, 0), 24u);
  EXPECT_EQ(At32(eb, 4), 0u);
  EXPECT_EQ(At32(eb, 8), 0u);
  EXPECT_EQ(At32(eb, 12), 4u);

  // The reader's physics defaults are a new bone's.
  const S3DBonePhysicsParameters p;
  // The order here has to match PhysicsMaterialRecord::defaults, as the two are compared by index.
  const double fresh[] = {p.attenuation, p.shrinkable, p.elasticity, p.min_stretch, p.max_stretch,
                          p.hardness,    p.effect,     p.limited_angle, p.collision_radius, p.frictional_resistance};
  for (uint32_t k = 0; k < PhysicsMaterialRecord::realCount; ++k) EXPECT_EQ(PhysicsMaterialRecord::defaults[k], fresh[k]);
  EXPECT_EQ(p.ex_flags1, 0u);
  EXPECT_EQ(p.ex_flags2, 0u);
}

}  // namespace
}  // namespace StdModelFormat
}  // namespace MirelGL
