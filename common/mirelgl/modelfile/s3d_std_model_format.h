// The standard model file: a record container whose chunks hold the
// textures, materials, meshes, groups, morph meshes, divisions, bones,
// markers, poses and the meta and scene documents of a model.
//
// Every record below is read and written field by field, little-endian, at
// the offsets given (never by copying a structure), so the layout does not
// depend on the compiler. Decode takes the bytes available and answers
// false when they cannot hold the record; Encode writes exactly size bytes,
// reserved bytes zero.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_surface_attribute.h"

namespace MirelGL {

struct S3DBonePhysicsParameters;

namespace StdModelFormat {

inline constexpr uint32_t formatStandard = 0x03001201;
inline constexpr uint32_t formatOlder = 0x03001200;
inline constexpr const char* description = "Quillon4 standard model file";
inline constexpr const char16_t* extension = u"mdfx";
inline constexpr const char16_t* mimeType = u"application/x-mdfx";
inline constexpr const char16_t* defaultImageMimeType = u"image/x-zri";

// Chunk tags, blank-padded to eight characters.
inline constexpr const char* tagStrings = "strings ";
inline constexpr const char* tagTexture = "texture ";
inline constexpr const char* tagImage = "image   ";
inline constexpr const char* tagTextureInfo = "txt_info";
inline constexpr const char* tagImageData = "img_data";
inline constexpr const char* tagMaterial = "material";
inline constexpr const char* tagSurface = "surface ";
inline constexpr const char* tagFaceAttribute = "faceattr";
inline constexpr const char* tagFaceTextures = "face_txt";
inline constexpr const char* tagBackAttribute = "backattr";
inline constexpr const char* tagBackTextures = "back_txt";
inline constexpr const char* tagMesh = "mesh    ";
inline constexpr const char* tagTriangleList = "itrilist";
inline constexpr const char* tagTriangleStrip = "tristrip";
inline constexpr const char* tagPrimitive = "primitiv";
inline constexpr const char* tagMeshInfo = "meshinfo";
inline constexpr const char* tagVertex = "vertex  ";
inline constexpr const char* tagNormal = "normal  ";
inline constexpr const char* tagUV = "uv_map  ";
inline constexpr const char* tagColor = "color   ";
inline constexpr const char* tagExtendedAttributes = "ex_attr ";
inline constexpr const char* tagIndex = "index   ";
inline constexpr const char* tagSubIndex[4] = {"index1  ", "index2  ", "index3  ", "index4  "};
inline constexpr const char* tagMeshGroups = "mesh_grp";
inline constexpr const char* tagGroup = "group   ";
inline constexpr const char* tagMorphMeshes = "morphmsh";
inline constexpr const char* tagWeight = "weight  ";
inline constexpr const char* tagMeshDivisions = "mesh_div";
inline constexpr const char* tagDivisionInfo = "div_info";
inline constexpr const char* tagDivisionMesh = "div_mesh";
inline constexpr const char* tagBones = "bones   ";
inline constexpr const char* tagBone = "bone    ";
inline constexpr const char* tagBoneInfo = "boneinfo";
inline constexpr const char* tagIKParameters = "ik_param";
inline constexpr const char* tagEffectivePhysicsBones = "efphybon";
inline constexpr const char* tagWeightMap = "weightmp";
inline constexpr const char* tagPhysicsPalette = "physpalt";
inline constexpr const char* tagMarkers = "markinfo";
inline constexpr const char* tagClothInfo = "clothinf";
inline constexpr const char* tagPoses = "poses   ";
inline constexpr const char* tagMetaInfo = "metainfo";
inline constexpr const char* tagScene = "scene   ";

// Primitive type codes and the indices each primitive takes.
inline constexpr uint32_t primitiveTypeCount = 6;
inline constexpr uint32_t indicesPerPrimitive[primitiveTypeCount] = {1, 1, 2, 2, 3, 3};

// "txt_info".
struct TextureInfo {
  static constexpr uint32_t size = 8;
  static constexpr uint32_t flagMipmap = 0x1;
  static constexpr uint32_t flagCompressed = 0x2;
  static constexpr uint32_t offFlags = 0, offReserved = 4;
  uint32_t flags = 0;
  bool Decode(const uint8_t* p, uint64_t available);
  void Encode(uint8_t* p) const;
};
static_assert(TextureInfo::offReserved + 4 == TextureInfo::size);

// "faceattr" / "backattr": the 31 words of the surface attribute (flags
// first, low word then high word), then 4 reserved bytes.
struct SurfaceAttributeRecord {
  static constexpr uint32_t size = 128;
  static constexpr uint32_t attributeBytes = 124;
  static bool Decode(S3DSurfaceAttribute& attribute, const uint8_t* p, uint64_t available);
  static void Encode(const S3DSurfaceAttribute& attribute, uint8_t* p);
};
static_assert(SurfaceAttributeRecord::attributeBytes + 4 == SurfaceAttributeRecord::size);

// "face_txt" / "back_txt": a count, 12 zero bytes and 15 entries of 32
// bytes, of which the first five are the material's slots.
struct TextureSlotRecord {
  static constexpr uint32_t size = 496;
  static constexpr uint32_t entryOffset = 16;
  static constexpr uint32_t entrySize = 32;
  static constexpr uint32_t entryCount = 15;
  static constexpr uint32_t slotCount = 5;
  static constexpr uint32_t offName = 0, offType = 4, offParam1 = 8, offParam2 = 12;
  struct Slot {
    int32_t iName = -1;  // index in the surface's string table; -1 empty
    uint32_t type = 0;
    float param1 = 0.0f;
    float param2 = 0.0f;
  };
  uint32_t count = 0;  // last used slot + 1
  Slot slots[slotCount];
  // Reads the first count entries, at most five; the others stay empty.
  bool Decode(const uint8_t* p, uint64_t available);
  void Encode(uint8_t* p) const;
};
static_assert(TextureSlotRecord::entryOffset + TextureSlotRecord::entrySize * TextureSlotRecord::entryCount ==
              TextureSlotRecord::size);
static_assert(TextureSlotRecord::offParam2 + 4 + 16 == TextureSlotRecord::entrySize);

// "meshinfo" of a mesh.
struct MeshInfo {
  static constexpr uint32_t size = 32;
  static constexpr uint32_t flagDensity = 0x1;
  static constexpr uint32_t writtenFlags = 3;
  static constexpr uint32_t offMaterial = 0, offPrimitiveCount = 4, offVertexCount = 8, offFlags = 12,
                            offDensity = 16, offType = 20, offExtendedAttributes = 24, offReserved = 28;
  uint32_t iMaterialName = 0;
  uint32_t countPrimitive = 0;
  uint32_t countVertex = 0;
  uint32_t flags = 0;
  float density = 0.0f;
  uint32_t typePrimitive = 0;
  uint32_t countExtendedAttribute = 0;
  bool Decode(const uint8_t* p, uint64_t available);
  void Encode(uint8_t* p) const;
};
static_assert(MeshInfo::offReserved + 4 == MeshInfo::size);

// "group   ".
struct GroupRecord {
  static constexpr uint32_t size = 32;
  static constexpr uint32_t offFirstMesh = 0, offMeshCount = 4, offCentre = 8;
  uint32_t iFirstMesh = 0;
  uint32_t countMesh = 0;
  double centre[3] = {0.0, 0.0, 0.0};
  bool Decode(const uint8_t* p, uint64_t available);
  void Encode(uint8_t* p) const;
};
static_assert(GroupRecord::offCentre + 3 * 8 == GroupRecord::size);

// "meshinfo" of a morph mesh (n mesh indices follow it) and "div_info"
// of a division (k morph-entry name indices follow it): three words and
// five zero words.
struct ListHeader {
  static constexpr uint32_t size = 32;
  static constexpr uint32_t offName = 0, offSecond = 4, offThird = 8, offReserved = 12;
  uint32_t iName = 0;
  uint32_t second = 0;  // morph: vertex count; division: split meshes m
  uint32_t third = 0;   // morph: mesh indices n; division: morph entries k
  bool Decode(const uint8_t* p, uint64_t available);
  void Encode(uint8_t* p) const;
};
static_assert(ListHeader::offReserved + 5 * 4 == ListHeader::size);

// The 88-byte physics material of a bone or palette entry, with the values
// a reader assumes for data it does not find: the ten reals of the bone
// physics parameters in member order, then its two flag words.
struct PhysicsMaterialRecord {
  static constexpr uint32_t size = 88;
  static constexpr uint32_t realCount = 10;
  static constexpr uint32_t offReals = 0, offExFlags1 = 80, offExFlags2 = 84;
  static constexpr double defaults[realCount] = {0.995, 0.9, 0.9, 0.95, 1.05, 0.1, 0.5, 120.0, 0.0, 0.001};
  static bool Decode(S3DBonePhysicsParameters& parameters, const uint8_t* p, uint64_t available);
  static void Encode(const S3DBonePhysicsParameters& parameters, uint8_t* p);
};
static_assert(PhysicsMaterialRecord::offReals + 8 * PhysicsMaterialRecord::realCount ==
              PhysicsMaterialRecord::offExFlags1);
static_assert(PhysicsMaterialRecord::offExFlags2 + 4 == PhysicsMaterialRecord::size);

// "boneinfo". The physics material stays as its bytes here.
struct BoneInfo {
  static constexpr uint32_t size = 192;
  static constexpr uint32_t flagPhysics = 0x1;
  static constexpr uint32_t flagNoCollision = 0x10;
  static constexpr uint32_t flagTrackPosition = 0x100;
  static constexpr uint32_t flagOriginalMatrix = 0x200;
  static constexpr uint32_t flagClearedOnWrite = 0x10000;
  static constexpr uint32_t offName = 0, offParent = 4, offPosition = 8, offHandle = 20, offFlags = 32,
                            offPhysicsReference = 36, offPhysics = 40, offMatrix = 128;
  uint32_t iName = 0;
  int32_t iParent = -1;
  float position[3] = {0.0f, 0.0f, 0.0f};
  float handle[3] = {0.0f, 0.0f, 0.0f};
  uint32_t flags = 0;
  int32_t iPhysicsReference = -1;
  uint8_t physics[PhysicsMaterialRecord::size] = {};
  float matrix[16] = {};
  bool Decode(const uint8_t* p, uint64_t available);
  void Encode(uint8_t* p) const;
};
static_assert(BoneInfo::offPhysicsReference + 4 == BoneInfo::offPhysics);
static_assert(BoneInfo::offPhysics + PhysicsMaterialRecord::size == BoneInfo::offMatrix);
static_assert(BoneInfo::offMatrix + 16 * 4 == BoneInfo::size);

// "ik_param".
struct IKParameterRecord {
  static constexpr uint32_t size = 28;
  static constexpr uint32_t offFlags = 0, offWeight = 4, offMinBent = 8, offMaxBent = 12, offDirection = 16;
  uint32_t flags = 0;
  float weight = 0.0f;
  float minBent = 0.0f;
  float maxBent = 0.0f;
  float direction[3] = {0.0f, 0.0f, 0.0f};
  bool Decode(const uint8_t* p, uint64_t available);
  void Encode(uint8_t* p) const;
};
static_assert(IKParameterRecord::offDirection + 3 * 4 == IKParameterRecord::size);

// One record of "efphybon": its length field (24 written; a reader skips
// what lies beyond 24, and stops at a field below 24).
struct EffectivePhysicsBoneRecord {
  static constexpr uint32_t size = 24;
  static constexpr uint32_t offLength = 0, offReserved = 4, offName = 12, offWeight = 16;
  uint32_t length = size;
  int32_t iName = -1;
  double weight = 0.0;
  bool Decode(const uint8_t* p, uint64_t available);
  void Encode(uint8_t* p) const;
};
static_assert(EffectivePhysicsBoneRecord::offWeight + 8 == EffectivePhysicsBoneRecord::size);

// The head of "weightmp"; count f32 weights follow, then (sparse form)
// count u32 vertex indices.
struct WeightMapHeader {
  static constexpr uint32_t size = 272;
  static constexpr uint32_t flagSparse = 0x1;
  static constexpr uint32_t offMesh = 0, offCount = 4, offFlags = 8, offReserved = 12, offInverse = 16,
                            offRelative = 144;
  uint32_t iMesh = 0;
  uint32_t count = 0;
  uint32_t flags = 0;
  double inverseMatrix[16] = {};
  double relativeMatrix[16] = {};
  // The bytes of the weights (and indices) that follow the header, in 64
  // bits.
  uint64_t BodyBytes() const { return uint64_t{count} * ((flags & flagSparse) ? 8u : 4u); }
  bool Decode(const uint8_t* p, uint64_t available);
  void Encode(uint8_t* p) const;
};
static_assert(WeightMapHeader::offInverse + 16 * 8 == WeightMapHeader::offRelative);
static_assert(WeightMapHeader::offRelative + 16 * 8 == WeightMapHeader::size);

// One "material" of "physpalt": the entry's name index, then the physics
// material.
struct PaletteEntryHeader {
  static constexpr uint32_t size = 4 + PhysicsMaterialRecord::size;
  static constexpr uint32_t offName = 0, offPhysics = 4;
};
static_assert(PaletteEntryHeader::offPhysics + PhysicsMaterialRecord::size == PaletteEntryHeader::size);

// True when count records of recordSize bytes fit in the bytes left, in 64
// bits (so a lying count never passes by overflow).
inline bool FitsIn(uint64_t count, uint64_t recordSize, uint64_t bytesLeft) {
  return recordSize == 0 || count <= bytesLeft / recordSize;
}

}  // namespace StdModelFormat
}  // namespace MirelGL
