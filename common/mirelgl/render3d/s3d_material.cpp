/*
 * Stores a material's front and back attributes and texture slots, marks renderer buffers when
 * these change, and reads texture colours on the CPU. A change is stored first and then flagged by
 * NotifyModified; the derived data is rebuilt only when GetMaterialBuffer next calls Refresh. For
 * sampling, GetColorAt, GetLuminousAt and SampleAllTextures choose front slots by type and hand
 * them to SampleTexture, which brings the coordinates inside the image and reads the pixels under
 * the image's own lock. A static table supplies the attributes of the six default materials, which
 * are built at startup.
 */
#include "common/mirelgl/render3d/s3d_material.h"

#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_image_sampler.h"
#include "common/mirelgl/render3d/s3d_texture_library_referencer.h"
#include "system/s_xml_document.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DMaterialBuffer, "MirelGL::S3DMaterialBuffer")
ZSL_IMPLEMENT_NAMED_CLASS(S3DMaterial, "MirelGL::S3DMaterial")

S3DMaterialBuffer::~S3DMaterialBuffer() = default;

namespace {

using AutoLock = MSystem::SCriticalSection::AutoLock;

// The fields in which the six default materials differ from a new surface
// attribute made from flags, base colour and refraction.
struct DefaultMaterialRow {
  uint64_t flagsShading;
  uint32_t rgbBaseMul;
  uint32_t rgbBaseAdd;
};

constexpr uint64_t kOneSided = shadingMethodGouraud | shadingSingleSidePlane;

// Rows 3 to 5 repeat the colours of rows 0 to 2 without the single-side flag. The table is
// constexpr, so it is ready when g_defaultMaterials is constructed from it before main.
constexpr DefaultMaterialRow kDefaultMaterialRows[kDefaultMaterials] = {
    {kOneSided, 0x00000000, 0x00FFFFFF},
    {kOneSided, 0x00000000, 0x00000000},
    {kOneSided, 0x00FFFFFF, 0x00000000},
    {shadingMethodGouraud, 0x00000000, 0x00FFFFFF},
    {shadingMethodGouraud, 0x00000000, 0x00000000},
    {shadingMethodGouraud, 0x00FFFFFF, 0x00000000},
};

// The index is not checked; it must be 0 to kDefaultMaterials - 1.
S3DSurfaceAttribute DefaultAttribute(int32_t index) {
  const DefaultMaterialRow& row = kDefaultMaterialRows[index];
  return S3DSurfaceAttribute(row.flagsShading, {row.rgbBaseMul, row.rgbBaseAdd}, 0.0f);
}

// The identity getters return references, so an index out of range needs a string that outlives
// the call.
const MSystem::SString kNoIdentity;

// A double to an integer coordinate: NaN gives 0 and the value is clamped
// to the 32-bit range first, so the conversion is defined.
int32_t ToCoordinate(double value) {
  if (std::isnan(value)) return 0;
  if (value <= -2147483648.0) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// A coordinate wrapped by the power of two not below the size, then kept
// inside (the wrap reaches past the end of a size that is not a power of
// two), or clamped to the size.
int32_t Place(int32_t c, int32_t size, bool tiled) {
  // Example with tiling: for size 4 the mask is 3, so 5 becomes 1 and -1 becomes 3. For size 5 the
  // mask is 7, so -1 becomes 7 and the clamp below brings it to 4. The size must be at least 1, or
  // the clamp would return -1; Readable is checked before each call.
  if (tiled) {
    const uint32_t p = mglRoundUpToPowerOf2(static_cast<uint32_t>(size));
    c = static_cast<int32_t>(static_cast<uint32_t>(c) & (p - 1));  // p = 0 past 2^31: no wrap
  }
  if (c < 0) return 0;
  return c >= size ? size - 1 : c;
}

// Pixels a texel can be read from: 32 bits deep, at least one of them.
bool Readable(const MGLImageInfo& info) { return info.depth == 32 && info.width > 0 && info.height > 0; }

}  // namespace

S3DMaterial g_defaultMaterials[kDefaultMaterials] = {
    S3DMaterial(DefaultAttribute(0)), S3DMaterial(DefaultAttribute(1)), S3DMaterial(DefaultAttribute(2)),
    S3DMaterial(DefaultAttribute(3)), S3DMaterial(DefaultAttribute(4)), S3DMaterial(DefaultAttribute(5)),
};

// The buffer list keeps its null initialiser. Sharing the other material's buffers would make both
// destructors delete them.
S3DMaterial::S3DMaterial(const S3DMaterial& other) : MSystem::SObject() { CopyFrom(other); }

S3DMaterial& S3DMaterial::operator=(const S3DMaterial& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

// Holds both locks, so the attributes and slots are taken as one consistent set. Buffers already
// attached to this material stay attached, and their modified flags are not touched.
void S3DMaterial::CopyFrom(const S3DMaterial& other) {
  MSystem::SCriticalSection::AutoLock lockOther(&other.m_csMaterial);
  MSystem::SCriticalSection::AutoLock lock(&m_csMaterial);
  m_attrFront = other.m_attrFront;
  m_attrBack = other.m_attrBack;
  m_fpSubTextureZ = other.m_fpSubTextureZ;
  m_bBackEnabled = other.m_bBackEnabled;
  for (int32_t i = 0; i < textureMaxCount; ++i) {
    m_slotsFront[i] = other.m_slotsFront[i];
    m_slotsBack[i] = other.m_slotsBack[i];
  }
}

S3DMaterial::~S3DMaterial() { DeleteAllMaterialBuffers(); }

// Copies under the lock, so a concurrent SetSurfaceAttribute cannot leave the caller with half of
// an old record and half of a new one. SurfaceAttribute() hands out a reference instead and gives
// no such guarantee.
void S3DMaterial::GetSurfaceAttribute(S3DSurfaceAttribute& out) const {
  MSystem::SCriticalSection::AutoLock lock(&m_csMaterial);
  out = m_attrFront;
}

void S3DMaterial::GetBackSurfaceAttribute(S3DSurfaceAttribute& out) const {
  MSystem::SCriticalSection::AutoLock lock(&m_csMaterial);
  out = m_attrBack;
}

void S3DMaterial::SetSurfaceAttribute(const S3DSurfaceAttribute& attr) {
  {
    MSystem::SCriticalSection::AutoLock lock(&m_csMaterial);
    m_attrFront = attr;
  }
  // Must follow the store. If the buffers were flagged first, a Refresh on another thread could
  // read the old attribute, clear the flag and miss this change.
  NotifyModified();
}

void S3DMaterial::SetBackSurfaceAttribute(const S3DSurfaceAttribute& attr) {
  {
    MSystem::SCriticalSection::AutoLock lock(&m_csMaterial);
    m_attrBack = attr;
  }
  NotifyModified();
}

// The lock covers only the reading of the slot. The slot does not own its image, so the caller has
// to keep the image alive while using the pointer.
MGLImageObject* S3DMaterial::GetTexture(int32_t i) const {
  MSystem::SCriticalSection::AutoLock lock(&m_csMaterial);
  return Front(i) ? Front(i)->pImage.Get() : nullptr;
}

MGLImageObject* S3DMaterial::GetBackTexture(int32_t i) const {
  MSystem::SCriticalSection::AutoLock lock(&m_csMaterial);
  return Back(i) ? Back(i)->pImage.Get() : nullptr;
}

void S3DMaterial::EnableBackSurfaceAttribute(bool flag) {
  m_bBackEnabled = flag;
  NotifyModified();
}

namespace {

// The caller holds the material's lock, so a reader that takes it too never meets a half-filled
// slot.
void FillSlot(S3DMaterial::TextureSlot& slot, MGLImageObject* image, uint32_t type, float application,
              float parameter, const char16_t* identity) {
  slot.pImage = image;
  // The identity may be null; the literal keeps the string from being assigned from a null
  // pointer.
  slot.strIdentity = identity ? identity : u"";
  slot.nTypeFlags = type;
  slot.fpApplication = application;
  slot.fpParameter = parameter;
}

}  // namespace

// A null image empties the slot, but the type, factors and identity are still stored. FindTypeIn
// then passes over the slot until it has an image.
void S3DMaterial::SetTexture(MGLImageObject* image, int32_t i, uint32_t type, float application, float parameter,
                             const char16_t* identity) {
  if (!InRange(i)) return;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_csMaterial);
    FillSlot(m_slotsFront[i], image, type, application, parameter, identity);
  }
  NotifyModified();
}

void S3DMaterial::SetBackTexture(MGLImageObject* image, int32_t i, uint32_t type, float application,
                                 float parameter, const char16_t* identity) {
  if (!InRange(i)) return;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_csMaterial);
    FillSlot(m_slotsBack[i], image, type, application, parameter, identity);
  }
  NotifyModified();
}

// The reference points into the slot, so a later SetTexture on the same index changes the text the
// caller sees; copy it to keep it.
const MSystem::SString& S3DMaterial::GetTextureIdentity(int32_t i) const {
  return InRange(i) ? m_slotsFront[i].strIdentity : kNoIdentity;
}

const MSystem::SString& S3DMaterial::GetBackTextureIdentity(int32_t i) const {
  return InRange(i) ? m_slotsBack[i].strIdentity : kNoIdentity;
}

void S3DMaterial::SetTextureApplication(int32_t i, float value) {
  if (!InRange(i)) return;
  m_slotsFront[i].fpApplication = value;
  NotifyModified();
}

void S3DMaterial::SetBackTextureApplication(int32_t i, float value) {
  if (!InRange(i)) return;
  m_slotsBack[i].fpApplication = value;
  NotifyModified();
}

void S3DMaterial::SetTextureParameter(int32_t i, float value) {
  if (!InRange(i)) return;
  m_slotsFront[i].fpParameter = value;
  NotifyModified();
}

void S3DMaterial::SetBackTextureParameter(int32_t i, float value) {
  if (!InRange(i)) return;
  m_slotsBack[i].fpParameter = value;
  NotifyModified();
}

// The image test matters because an unused slot has type 0, which is textureMain, and would
// otherwise be found as a main texture.
int32_t S3DMaterial::FindTypeIn(const Slots& slots, int32_t type) {
  for (int32_t i = 0; i < textureMaxCount; ++i)
    if (slots[i].pImage && static_cast<int32_t>(slots[i].nTypeFlags & textureTypeMask) == type) return i;
  return -1;
}

// Compares pointers only. A null image therefore finds the first empty slot, which is how
// FindEmptyTextureSlot uses it.
int32_t S3DMaterial::IndexOfImageIn(const Slots& slots, const MGLImageObject* image) {
  for (int32_t i = 0; i < textureMaxCount; ++i)
    if (slots[i].pImage.Get() == image) return i;
  return -1;
}

// Binds images by name for slots that so far have only an identity, as after ReadXML without a
// library. Slots without an identity keep the image they have, and a null library changes nothing.
void S3DMaterial::ResolveTextures(S3DTextureLibraryReferencer* library) {
  if (!library) return;
  for (Slots* slots : {&m_slotsFront, &m_slotsBack})
    for (TextureSlot& slot : *slots)
      if (!slot.strIdentity.IsEmpty()) slot.pImage = library->GetTextureAs(slot.strIdentity.GetString(), false);
}

// Looks for the image itself, not its name, so a slot with an identity but no image is ignored.
// With a null library the result is true only if no slot has an image.
bool S3DMaterial::AreTexturesInLibrary(S3DTextureLibraryReferencer* library) const {
  for (const Slots* slots : {&m_slotsFront, &m_slotsBack})
    for (const TextureSlot& slot : *slots)
      if (slot.pImage && (!library || library->FindTexture(slot.pImage.Get()) < 0)) return false;
  return true;
}

// Only sets flags, so several changes in a row cost a single re-derivation at the next Refresh.
void S3DMaterial::NotifyModified() {
  AutoLock lock(&m_csMaterial);
  for (S3DMaterialBuffer* b = m_pFirstBuffer; b; b = b->m_pNext) b->m_bModified = true;
}

// The buffer must come from new, because DeleteAllMaterialBuffers deletes it. It must not be
// attached to a second material: it has one next link, and both owners would delete it.
void S3DMaterial::AttachMaterialBuffer(S3DMaterialBuffer* buffer) {
  if (!buffer) return;
  AutoLock lock(&m_csMaterial);
  // Attached again, it would close the list into a ring and be deleted twice.
  for (S3DMaterialBuffer* b = m_pFirstBuffer; b; b = b->m_pNext)
    if (b == buffer) return;
  // New buffers go to the front, so of two buffers of the same kind GetMaterialBuffer returns the
  // one attached last.
  buffer->m_pNext = m_pFirstBuffer;
  m_pFirstBuffer = buffer;
}

S3DMaterialBuffer* S3DMaterial::GetMaterialBuffer(void* /*renderer*/) {
  AutoLock lock(&m_csMaterial);
  for (S3DMaterialBuffer* b = m_pFirstBuffer; b; b = b->m_pNext) {
    if (b->m_nKind == S3DMaterialBuffer::kindConvertedAttribute) {
      // Called on every request; Refresh itself checks the modified flag. It runs under the
      // material's lock, which is recursive, so it can call locking getters such as
      // GetSurfaceAttribute. The returned buffer still belongs to the material.
      b->Refresh(this);
      return b;
    }
  }
  return nullptr;
}

void S3DMaterial::DeleteAllMaterialBuffers() {
  AutoLock lock(&m_csMaterial);
  while (S3DMaterialBuffer* b = m_pFirstBuffer) {
    // Unlinked before the delete, so the list never leads to a destroyed buffer.
    m_pFirstBuffer = b->m_pNext;
    delete b;
  }
}

const char16_t* S3DMaterial::TextureTypeToKeyword(int64_t type) {
  return MSystem::GetKeywordOfValue(g_s3dTextureKeywords, type);
}

int32_t S3DMaterial::KeywordToTextureType(const char16_t* keyword) {
  return static_cast<int32_t>(MSystem::GetKeywordValue(g_s3dTextureKeywords, keyword, 0));
}

uint64_t S3DMaterial::TextureTypeToShadingFlag(int32_t type) {
  // The type is used as a table index, and a slot's type byte can hold values beyond the last row.
  if (type < 0 || type >= kS3DTextureTypeCount) return 0;
  return g_s3dTextureTypes[type].flagShading;
}

int32_t S3DMaterial::ShadingFlagToTextureType(uint64_t flags) {
  // The lowest type number wins when several flags are set: normal and luminous together give
  // textureNormal. The main type is not tested, being the fallback.
  for (int32_t type = textureNormal; type < kS3DTextureTypeCount; ++type)
    if (flags & g_s3dTextureTypes[type].flagShading) return type;
  return textureMain;
}

bool S3DMaterial::SampleTexture(MGLImageObject* image, uint32_t& colour, const S3DSurfaceAttribute& attr, double u,
                                double v) {
  if (!image) return false;
  MGLImageInfo info;
  image->GetImageInfo(&info);
  if (!Readable(info)) return false;
  const bool tiled = (attr.flagsShading & shadingTextureTiling) != 0;
  MGLImageBuffer locked;
  if (attr.flagsShading & shadingTextureSmoothing) {
    // Whole numbers fall exactly on texels. For u = 2.25, x0 is 2 and fx is 64, so texel 2 weighs
    // 192/256 and texel 3 weighs 64/256.
    const int32_t x0 = ToCoordinate(std::floor(u)), y0 = ToCoordinate(std::floor(v));
    // The fractions x 256 in 0..256 (NaN counts as 0).
    auto fraction = [](double f) {
      // A fraction of 0.999 rounds to 256 and gives the far texel all the weight. An infinite
      // coordinate yields a NaN fraction and so weight 0.
      const double w = std::nearbyint(f * 256.0);
      return w > 0.0 ? (w < 256.0 ? static_cast<uint32_t>(w) : 256u) : 0u;
    };
    const uint32_t fx = fraction(u - std::floor(u)), fy = fraction(v - std::floor(v));
    // Locks the whole image, since with tiling the neighbouring texels may lie at opposite edges.
    MGLImageBufferLock lock(image, locked, MGLImageObject::lockRead);
    if (!lock.IsLocked() || !locked.pixels || !Readable(locked.info)) return false;
    // Placed in what the lock gave: a re-layout since GetImageInfo may
    // have made the image smaller.
    const int32_t w = locked.info.width, h = locked.info.height;
    // In a tiled image 4 wide, u = 3.5 blends columns 3 and 0; when clamped, both are column 3.
    // The INT32_MAX test avoids signed overflow in x0 + 1.
    const int32_t xa = Place(x0, w, tiled), xb = Place(x0 == INT32_MAX ? x0 : x0 + 1, w, tiled);
    const int32_t ya = Place(y0, h, tiled), yb = Place(y0 == INT32_MAX ? y0 : y0 + 1, h, tiled);
    auto texel = [&](int32_t x, int32_t y) {
      uint32_t c;
      // The offset is computed in 64 bits because row times pitch can exceed 32 bits in a large
      // image.
      std::memcpy(&c, locked.pixels + int64_t{y} * locked.info.pitchLine + int64_t{x} * 4, 4);
      return c;
    };
    using S = S3DImageSampler;
    // Blends along x in both rows, then along y between the rows. Each pair of weights adds up to
    // 256.
    const uint32_t top = S::AddChannels(S::ScaleChannels(texel(xa, ya), 256 - fx), S::ScaleChannels(texel(xb, ya), fx));
    const uint32_t bottom =
        S::AddChannels(S::ScaleChannels(texel(xa, yb), 256 - fx), S::ScaleChannels(texel(xb, yb), fx));
    colour = S::AddChannels(S::ScaleChannels(top, 256 - fy), S::ScaleChannels(bottom, fy));
    return true;
  }
  // Takes the nearest texel; in the default rounding mode halves go to the even one, so 2.5 reads
  // texel 2 and 3.5 reads texel 4.
  const int32_t x = Place(ToCoordinate(std::nearbyint(u)), info.width, tiled);
  const int32_t y = Place(ToCoordinate(std::nearbyint(v)), info.height, tiled);
  // Only the one texel is locked, so the locked pixels begin with it and no offset is added below.
  const MGLImageRect rect(x, y, 1, 1);
  MGLImageBufferLock lock(image, locked, MGLImageObject::lockRead, &rect);
  if (!lock.IsLocked() || !locked.pixels || !Readable(locked.info)) return false;
  std::memcpy(&colour, locked.pixels, 4);
  return true;
}

bool S3DMaterial::GetColorAt(double u, double v, uint32_t& colour) const {
  const int32_t i = FindTextureTypeOf(textureMain);
  // If the main texture cannot be read the result is false; the shade colour is not used in its
  // place.
  if (i >= 0) return SampleTexture(m_slotsFront[i].pImage.Get(), colour, m_attrFront, u, v);
  const uint32_t mul = m_attrFront.colorShade.rgbMul;
  // For a multiplier of 0x00FF8040 the mean is (64 + 128 + 255) / 3 = 149, giving alpha 106. The
  // mean never exceeds 255, so the subtraction cannot wrap.
  const uint32_t mean = ((mul & 0xFF) + ((mul >> 8) & 0xFF) + ((mul >> 16) & 0xFF)) / 3;
  colour = (m_attrFront.colorShade.rgbAdd & 0x00FFFFFF) | ((255 - mean) << 24);
  return true;
}

bool S3DMaterial::GetLuminousAt(double u, double v, uint32_t& colour) const {
  // SampleTexture leaves the colour untouched when it fails, so this also settles what the caller
  // gets with a false result.
  colour = 0;
  const int32_t i = FindTextureTypeOf(textureLuminous);
  if (i < 0) return true;
  return SampleTexture(m_slotsFront[i].pImage.Get(), colour, m_attrFront, u, v);
}

// If two slots have the same type, the last one read successfully wins, whereas GetColorAt uses
// the first.
void S3DMaterial::SampleAllTextures(double u, double v, S3DMaterialSample& sample) const {
  sample.Reset();
  for (const TextureSlot& slot : m_slotsFront) {
    if (!slot.pImage) continue;
    const int32_t type = static_cast<int32_t>(slot.nTypeFlags & textureTypeMask);
    uint32_t* target = nullptr;
    switch (type) {
      case textureMain: target = &sample.rgbMain; break;
      case textureNormal: target = &sample.rgbNormal; break;
      case textureLuminous: target = &sample.rgbLuminous; break;
      case textureHeight: target = &sample.rgbHeight; break;
      case textureSpecular: target = &sample.rgbSpecular; break;
      // Goes on to the next slot, so target is never null below.
      default: continue;
    }
    // On failure the field keeps its value and its flag bit is not set by this slot, which lets
    // the caller tell a default from a sampled colour.
    if (!SampleTexture(slot.pImage.Get(), *target, m_attrFront, u, v)) continue;
    if (type == textureLuminous) sample.fpLuminousApply = slot.fpApplication;
    sample.flags |= 1u << type;
  }
}

}  // namespace MirelGL
