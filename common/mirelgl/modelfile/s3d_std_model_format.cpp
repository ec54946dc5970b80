// Field-by-field little-endian reading and writing of the standard model
// file's records.
#include "common/mirelgl/modelfile/s3d_std_model_format.h"

#include <bit>
#include <cstring>

#include "common/mirelgl/model/s3d_bone_physics.h"
#include "zsl/zsl_bytes.h"

namespace MirelGL {
namespace StdModelFormat {
namespace {

// The load helpers do no bounds check: they trust the caller to have compared the available bytes
// with the record size first, which each Decode below does before its first read.
uint32_t U32(const uint8_t* p, uint32_t off) { return zslLoad32(p + off); }
int32_t I32(const uint8_t* p, uint32_t off) { return static_cast<int32_t>(zslLoad32(p + off)); }
// The bits are reinterpreted, not converted: the word 0x3F800000 becomes 1.0f, where a static_cast
// would give about 1.07e9.
float F32(const uint8_t* p, uint32_t off) { return std::bit_cast<float>(zslLoad32(p + off)); }
double F64(const uint8_t* p, uint32_t off) { return std::bit_cast<double>(zslLoad64(p + off)); }
// The store helpers mirror the loads and have no size argument, so an Encode caller must supply a
// buffer that holds the whole record.
void PutU32(uint8_t* p, uint32_t off, uint32_t v) { zslStore32(p + off, v); }
void PutI32(uint8_t* p, uint32_t off, int32_t v) { zslStore32(p + off, static_cast<uint32_t>(v)); }
void PutF32(uint8_t* p, uint32_t off, float v) { zslStore32(p + off, std::bit_cast<uint32_t>(v)); }
void PutF64(uint8_t* p, uint32_t off, double v) { zslStore64(p + off, std::bit_cast<uint64_t>(v)); }

}  // namespace

bool TextureInfo::Decode(const uint8_t* p, uint64_t available) {
  // A null pointer or short buffer fails before a field is assigned, so the object keeps its
  // earlier values. The other Decode methods start the same way.
  if (!p || available < size) return false;
  // Flags are kept as read, including bits that Encode drops.
  flags = U32(p, offFlags);
  return true;
}

void TextureInfo::Encode(uint8_t* p) const {
  // Only these two bits reach the output, so decoding and re-encoding a record with other bits set
  // does not reproduce it byte for byte.
  PutU32(p, offFlags, flags & (flagMipmap | flagCompressed));
  PutU32(p, offReserved, 0);
}

// Reads a 64-bit flag word, then 29 consecutive 32-bit fields through a running offset. The
// statement order below is therefore the file layout: moving, adding or removing one line shifts
// the fields after it, and Encode must change in step.
bool SurfaceAttributeRecord::Decode(S3DSurfaceAttribute& a, const uint8_t* p, uint64_t available) {
  if (!p || available < size) return false;
  a.flagsShading = zslLoad64(p);
  // Starts past the 8 bytes of flagsShading.
  uint32_t o = 8;
  // Takes the next word and advances; i and f go through it too, so the three share one position.
  auto u = [&]() {
    const uint32_t v = U32(p, o);
    o += 4;
    return v;
  };
  auto i = [&]() { return static_cast<int32_t>(u()); };
  auto f = [&]() { return std::bit_cast<float>(u()); };
  a.colorBase.rgbMul = u();
  a.colorBase.rgbAdd = u();
  a.colorShade.rgbMul = u();
  a.colorShade.rgbAdd = u();
  a.nAmbient = i();
  a.nDiffusion = i();
  a.nSpecular = i();
  a.nSpecularSize = i();
  a.nTransparency = i();
  a.nDeepness = i();
  a.nDeepnessPower = i();
  a.nReflection = u();
  a.fpRefraction = f();
  a.nEmission = u();
  a.nExFlags = u();
  a.cosShadeThreshold = f();
  a.fpToonShadeThreshold = f();
  a.fpToonShadeBrightness = f();
  a.rgbSpecularColor = u();
  a.rgbBorderColor = u();
  a.fpBorderThicknessA = f();
  a.fpBorderThicknessB = f();
  a.fpBackLight = f();
  a.colorBackLight.rgbMul = u();
  a.colorBackLight.rgbAdd = u();
  a.fpRimLight = f();
  a.fpRimLightDeepness = f();
  a.rgbRimLightColor = u();
  a.nBackDiffusion = i();
  // Checks that the field list adds up to the declared layout: 8 + 29 * 4 = 124 bytes. The
  // attribute has already been filled in by then, whatever the result.
  return o == attributeBytes;
}

// Writes the same sequence as Decode plus one trailing word, so p must have room for 8 + 30 * 4 =
// 128 bytes.
void SurfaceAttributeRecord::Encode(const S3DSurfaceAttribute& a, uint8_t* p) {
  zslStore64(p, a.flagsShading);
  uint32_t o = 8;
  auto u = [&](uint32_t v) {
    PutU32(p, o, v);
    o += 4;
  };
  auto i = [&](int32_t v) { u(static_cast<uint32_t>(v)); };
  auto f = [&](float v) { u(std::bit_cast<uint32_t>(v)); };
  u(a.colorBase.rgbMul);
  u(a.colorBase.rgbAdd);
  u(a.colorShade.rgbMul);
  u(a.colorShade.rgbAdd);
  i(a.nAmbient);
  i(a.nDiffusion);
  i(a.nSpecular);
  i(a.nSpecularSize);
  i(a.nTransparency);
  i(a.nDeepness);
  i(a.nDeepnessPower);
  u(a.nReflection);
  f(a.fpRefraction);
  u(a.nEmission);
  u(a.nExFlags);
  f(a.cosShadeThreshold);
  f(a.fpToonShadeThreshold);
  f(a.fpToonShadeBrightness);
  u(a.rgbSpecularColor);
  u(a.rgbBorderColor);
  f(a.fpBorderThicknessA);
  f(a.fpBorderThicknessB);
  f(a.fpBackLight);
  u(a.colorBackLight.rgbMul);
  u(a.colorBackLight.rgbAdd);
  f(a.fpRimLight);
  f(a.fpRimLightDeepness);
  u(a.rgbRimLightColor);
  i(a.nBackDiffusion);
  // Decode stops before this word; writing it keeps the output from carrying stale buffer bytes.
  u(0);  // reserved
}

bool TextureSlotRecord::Decode(const uint8_t* p, uint64_t available) {
  if (!p || available < size) return false;
  // The count is stored as read, even above slotCount; only the number of slots filled is limited.
  count = U32(p, 0);
  const uint32_t n = count < slotCount ? count : slotCount;
  for (uint32_t s = 0; s < slotCount; ++s) {
    // Resetting first means that reusing the object leaves no slot from an earlier record: with a
    // count of 1, slot 0 is read and the later ones return to their defaults.
    slots[s] = Slot{};
    if (s >= n) continue;
    const uint8_t* e = p + entryOffset + s * entrySize;
    slots[s].iName = I32(e, offName);
    slots[s].type = U32(e, offType);
    slots[s].param1 = F32(e, offParam1);
    slots[s].param2 = F32(e, offParam2);
  }
  return true;
}

void TextureSlotRecord::Encode(uint8_t* p) const {
  // Clears the whole record so that the entries and fields skipped below come out as zero.
  std::memset(p, 0, size);
  PutU32(p, 0, count);
  // Runs over the entries of the file record, not the slots in memory, and does not look at count:
  // a slot with a valid name is written even if its index is past count.
  for (uint32_t s = 0; s < entryCount; ++s) {
    uint8_t* e = p + entryOffset + s * entrySize;
    // The index test must come first, since it keeps slots[s] from being read out of range.
    if (s >= slotCount || slots[s].iName < 0) {
      // An unused slot gets name -1, because 0 counts as a valid index here; its type and
      // parameters stay zero. Entries beyond slotCount stay zero throughout, name included.
      if (s < slotCount) PutI32(e, offName, -1);
      continue;
    }
    PutI32(e, offName, slots[s].iName);
    PutU32(e, offType, slots[s].type);
    PutF32(e, offParam1, slots[s].param1);
    PutF32(e, offParam2, slots[s].param2);
  }
}

bool MeshInfo::Decode(const uint8_t* p, uint64_t available) {
  if (!p || available < size) return false;
  iMaterialName = U32(p, offMaterial);
  countPrimitive = U32(p, offPrimitiveCount);
  countVertex = U32(p, offVertexCount);
  flags = U32(p, offFlags);
  density = F32(p, offDensity);
  typePrimitive = U32(p, offType);
  countExtendedAttribute = U32(p, offExtendedAttributes);
  return true;
}

void MeshInfo::Encode(uint8_t* p) const {
  PutU32(p, offMaterial, iMaterialName);
  PutU32(p, offPrimitiveCount, countPrimitive);
  PutU32(p, offVertexCount, countVertex);
  PutU32(p, offFlags, flags);
  PutF32(p, offDensity, density);
  PutU32(p, offType, typePrimitive);
  PutU32(p, offExtendedAttributes, countExtendedAttribute);
  // Decode ignores this word, so a value found in a file is replaced by zero on writing.
  PutU32(p, offReserved, 0);
}

bool GroupRecord::Decode(const uint8_t* p, uint64_t available) {
  if (!p || available < size) return false;
  iFirstMesh = U32(p, offFirstMesh);
  countMesh = U32(p, offMeshCount);
  // The three components are doubles, 8 bytes apart: the last one starts at offCentre + 16.
  for (uint32_t k = 0; k < 3; ++k) centre[k] = F64(p, offCentre + 8 * k);
  return true;
}

void GroupRecord::Encode(uint8_t* p) const {
  PutU32(p, offFirstMesh, iFirstMesh);
  PutU32(p, offMeshCount, countMesh);
  for (uint32_t k = 0; k < 3; ++k) PutF64(p, offCentre + 8 * k, centre[k]);
}

bool ListHeader::Decode(const uint8_t* p, uint64_t available) {
  if (!p || available < size) return false;
  iName = U32(p, offName);
  second = U32(p, offSecond);
  third = U32(p, offThird);
  return true;
}

void ListHeader::Encode(uint8_t* p) const {
  // Zeroes the bytes of the record that the three fields do not cover.
  std::memset(p, 0, size);
  PutU32(p, offName, iName);
  PutU32(p, offSecond, second);
  PutU32(p, offThird, third);
}

bool PhysicsMaterialRecord::Decode(S3DBonePhysicsParameters& m, const uint8_t* p, uint64_t available) {
  if (!p || available < size) return false;
  // The table order is the file order and must match the array in Encode. For example,
  // limited_angle has index 7 and so lies at offReals + 56.
  double* reals[realCount] = {&m.attenuation, &m.shrinkable,     &m.elasticity,    &m.min_stretch,
                              &m.max_stretch, &m.hardness,       &m.effect,        &m.limited_angle,
                              &m.collision_radius, &m.frictional_resistance};
  for (uint32_t k = 0; k < realCount; ++k) *reals[k] = F64(p, offReals + 8 * k);
  m.ex_flags1 = U32(p, offExFlags1);
  m.ex_flags2 = U32(p, offExFlags2);
  return true;
}

void PhysicsMaterialRecord::Encode(const S3DBonePhysicsParameters& m, uint8_t* p) {
  const double reals[realCount] = {m.attenuation, m.shrinkable, m.elasticity,    m.min_stretch,      m.max_stretch,
                                   m.hardness,    m.effect,     m.limited_angle, m.collision_radius, m.frictional_resistance};
  for (uint32_t k = 0; k < realCount; ++k) PutF64(p, offReals + 8 * k, reals[k]);
  PutU32(p, offExFlags1, m.ex_flags1);
  PutU32(p, offExFlags2, m.ex_flags2);
}

bool BoneInfo::Decode(const uint8_t* p, uint64_t available) {
  if (!p || available < size) return false;
  iName = U32(p, offName);
  // Read as signed, so a stored 0xFFFFFFFF arrives as -1.
  iParent = I32(p, offParent);
  for (uint32_t k = 0; k < 3; ++k) {
    position[k] = F32(p, offPosition + 4 * k);
    handle[k] = F32(p, offHandle + 4 * k);
  }
  flags = U32(p, offFlags);
  iPhysicsReference = I32(p, offPhysicsReference);
  // This block is copied as raw bytes both here and in Encode, without the per-field conversion
  // the other members get.
  std::memcpy(physics, p + offPhysics, sizeof(physics));
  for (uint32_t k = 0; k < 16; ++k) matrix[k] = F32(p, offMatrix + 4 * k);
  return true;
}

void BoneInfo::Encode(uint8_t* p) const {
  PutU32(p, offName, iName);
  PutI32(p, offParent, iParent);
  for (uint32_t k = 0; k < 3; ++k) {
    PutF32(p, offPosition + 4 * k, position[k]);
    PutF32(p, offHandle + 4 * k, handle[k]);
  }
  // The masked bits are dropped from the output only; the method is const and the record in memory
  // keeps them.
  PutU32(p, offFlags, flags & ~flagClearedOnWrite);
  PutI32(p, offPhysicsReference, iPhysicsReference);
  std::memcpy(p + offPhysics, physics, sizeof(physics));
  for (uint32_t k = 0; k < 16; ++k) PutF32(p, offMatrix + 4 * k, matrix[k]);
}

bool IKParameterRecord::Decode(const uint8_t* p, uint64_t available) {
  if (!p || available < size) return false;
  flags = U32(p, offFlags);
  weight = F32(p, offWeight);
  minBent = F32(p, offMinBent);
  maxBent = F32(p, offMaxBent);
  for (uint32_t k = 0; k < 3; ++k) direction[k] = F32(p, offDirection + 4 * k);
  return true;
}

void IKParameterRecord::Encode(uint8_t* p) const {
  PutU32(p, offFlags, flags);
  PutF32(p, offWeight, weight);
  PutF32(p, offMinBent, minBent);
  PutF32(p, offMaxBent, maxBent);
  for (uint32_t k = 0; k < 3; ++k) PutF32(p, offDirection + 4 * k, direction[k]);
}

bool EffectivePhysicsBoneRecord::Decode(const uint8_t* p, uint64_t available) {
  if (!p || available < size) return false;
  // The stored length is kept for the caller and does not affect how the rest is read.
  length = U32(p, offLength);
  iName = I32(p, offName);
  weight = F64(p, offWeight);
  return true;
}

void EffectivePhysicsBoneRecord::Encode(uint8_t* p) const {
  // Writes the size of this layout rather than the length member, so a length decoded from a file
  // is not carried over.
  PutU32(p, offLength, size);
  PutU32(p, offReserved, 0);
  PutU32(p, offReserved + 4, 0);
  PutI32(p, offName, iName);
  PutF64(p, offWeight, weight);
}

bool WeightMapHeader::Decode(const uint8_t* p, uint64_t available) {
  if (!p || available < size) return false;
  iMesh = U32(p, offMesh);
  count = U32(p, offCount);
  flags = U32(p, offFlags);
  // Both matrices are 16 doubles in stored order, 128 bytes each, with no transposing. One loop
  // serves both because each has its own base offset.
  for (uint32_t k = 0; k < 16; ++k) {
    inverseMatrix[k] = F64(p, offInverse + 8 * k);
    relativeMatrix[k] = F64(p, offRelative + 8 * k);
  }
  return true;
}

void WeightMapHeader::Encode(uint8_t* p) const {
  PutU32(p, offMesh, iMesh);
  PutU32(p, offCount, count);
  PutU32(p, offFlags, flags);
  PutU32(p, offReserved, 0);
  for (uint32_t k = 0; k < 16; ++k) {
    PutF64(p, offInverse + 8 * k, inverseMatrix[k]);
    PutF64(p, offRelative + 8 * k, relativeMatrix[k]);
  }
}

}  // namespace StdModelFormat
}  // namespace MirelGL
