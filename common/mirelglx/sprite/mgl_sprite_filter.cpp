/*
 * Holds the state that sprite filters share: a six-float transform, the two integers it yields and
 * a scratch image made on demand. SetFilterParameter maps the sprite's two values through the
 * transform into p0 and p1, which derived filters read when they apply or draw. WriteData and
 * ReadData carry the transform and the integers but leave out the scratch image.
 */
#include "common/mirelglx/sprite/mgl_sprite_filter.h"

#include <cmath>
#include <cstring>

#include "system/s_file_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteFilter, "MirelGL::MGLSpriteFilter")

namespace {

// Half to even in the default rounding mode; out-of-range values saturate
// so that the conversion is always defined.
int32_t RoundToInt(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::nearbyint(v);
  // INT32_MAX has no exact float, so the test is against 2^31. The lower limit -2^31 is exact and
  // may go through the cast.
  if (r >= 2147483648.0f) return INT32_MAX;
  if (r < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(r);
}

void PutWord(uint8_t* b, uint32_t w) {
  for (int k = 0; k < 4; ++k) b[k] = uint8_t(w >> (8 * k));
}

uint32_t GetWord(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

// m_pWorkImage keeps its null default here, so the copy makes its own image and two destructors do
// not delete the same one.
MGLSpriteFilter::MGLSpriteFilter(const MGLSpriteFilter& other)
    : MGLSpriteDrawer(other), m_p0(other.m_p0), m_p1(other.m_p1) {
  std::memcpy(m_transform, other.m_transform, sizeof(m_transform));
}

MGLSpriteFilter::~MGLSpriteFilter() {
  if (m_bOwnsWorkImage) delete m_pWorkImage;
}

MGLObject* MGLSpriteFilter::Duplicate() { return new MGLSpriteFilter(*this); }

ZSLResult MGLSpriteFilter::WriteData(MSystem::SFileInterface* file) {
  uint8_t b[kStreamBytes];
  for (int i = 0; i < 6; ++i) {
    // The float's bits pass through an integer so that PutWord fixes the byte order, whatever the
    // host's is.
    uint32_t bits;
    std::memcpy(&bits, &m_transform[i], 4);
    PutWord(b + i * 4, bits);
  }
  PutWord(b + 24, static_cast<uint32_t>(m_p0));
  PutWord(b + 28, static_cast<uint32_t>(m_p1));
  return file->Write(b, kStreamBytes) == kStreamBytes ? 0 : 1;
}

ZSLResult MGLSpriteFilter::ReadData(MSystem::SFileInterface* file) {
  uint8_t b[kStreamBytes];
  if (file->Read(b, kStreamBytes) != kStreamBytes) return 1;
  for (int i = 0; i < 6; ++i) {
    const uint32_t bits = GetWord(b + i * 4);
    std::memcpy(&m_transform[i], &bits, 4);
  }
  m_p0 = static_cast<int32_t>(GetWord(b + 24));
  m_p1 = static_cast<int32_t>(GetWord(b + 28));
  return 0;
}

bool MGLSpriteFilter::IsDrawingFilter() { return false; }

MGLImage* MGLSpriteFilter::GetWorkImage(const MGLImageInfo& info) {
  if (!m_pWorkImage) {
    m_pWorkImage = new MGLImage;
    if (!m_pWorkImage) return nullptr;
    m_bOwnsWorkImage = true;
  }
  MGLImageInfo have;
  if (m_pWorkImage->GetImageInfo(&have) != 0 || have.width != info.width || have.height != info.height) {
    if (m_pWorkImage->CreateImage(info.width, info.height, info.format, info.depth, 0, 1, 0) != 0) return nullptr;
  }
  return m_pWorkImage;
}

void MGLSpriteFilter::ApplyFilter(MGLPaintContextInterface*, MGLImageObject*) {}

void MGLSpriteFilter::SetFilterParameter(int32_t a, int32_t b) {
  const float fa = static_cast<float>(a), fb = static_cast<float>(b);
  const float* m = m_transform;
  m_p0 = RoundToInt(m[0] * fa + m[2] * fb + m[4]);
  m_p1 = RoundToInt(m[1] * fa + m[3] * fb + m[5]);
}

void MGLSpriteFilter::UpdateFilter(MGLSprite*, uint32_t) {}

void MGLSpriteFilter::SetParameterTransform(float m0, float m1, float m2, float m3, float m4, float m5) {
  m_transform[0] = m0;
  m_transform[1] = m1;
  m_transform[2] = m2;
  m_transform[3] = m3;
  m_transform[4] = m4;
  m_transform[5] = m5;
}

// 256 is fully transparent and 0 opaque: t0 = 128 over t = 128 gives 256 - 128 * 128 / 256 = 192,
// and t0 = 0 leaves t as it is. The 64-bit product cannot overflow for 32-bit arguments.
int32_t MGLSpriteFilter::CombineTransparency(int32_t t0, int32_t t) {
  return 256 - static_cast<int32_t>((int64_t(256) - t0) * (int64_t(256) - t) / 256);
}

}  // namespace MirelGL
