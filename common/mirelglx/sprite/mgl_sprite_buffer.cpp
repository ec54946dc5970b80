// MGLSprite::Buffer: the sprite's off-screen render target (see the class
// comment in mgl_sprite.h for its stream form).
#include <new>

#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_multi_image.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSprite::Buffer, "MirelGL::MGLSprite::Buffer")

namespace {

constexpr uint32_t kStreamBytesWide = 36;    // 8-byte buffer flags
constexpr uint32_t kStreamBytesLegacy = 32;  // 4-byte buffer flags
constexpr uint64_t kResolveFlags =
    MGLImageObject::bufferDeviceRenderBuffer | MGLImageObject::bufferMultisample;

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int32_t CreateImage(MGLImage& image, int32_t width, int32_t height, uint32_t format, uint32_t depth,
                    uint64_t flags) {
  MGLImageInfo info;
  info.format = format;
  info.depth = depth;
  info.width = width;
  info.height = height;
  return image.CreateBuffer(info, flags, 1, 0);
}

// The pixel bytes CreateImage would take; UINT64_MAX when it would fail. A
// device-only image counts as if its pixels were in memory: the device
// keeps them.
uint64_t ImageBytes(int32_t width, int32_t height, uint32_t format, uint32_t depth, uint64_t flags,
                    MGLImageInfo* made = nullptr) {
  flags &= ~MGLImageObject::bufferOnDeviceOnly;
  MGLImageInfo info;
  info.format = format;
  info.depth = depth;
  info.width = width;
  info.height = height;
  return MGLMultiImage::BufferBytes(info, flags, 1, made);
}

// A failed image takes nothing.
uint64_t Taken(uint64_t bytes) { return bytes == UINT64_MAX ? 0 : bytes; }

}  // namespace

MGLSprite::Buffer::Buffer(int32_t deviceKind)
    : m_context(S3DRenderContext::NewRenderContext(deviceKind), true), m_nDeviceKind(deviceKind) {}

MGLSprite::Buffer::~Buffer() {
  // A paint left open still holds the images locked: end it while they live.
  if (m_context.GetTargetImage()) m_context.DetachTargetImage();
  // The resolve context only borrows the render context's device.
  m_contextResolve.SetRenderContext(nullptr, false);
}

// The image, the left and depth images when asked for, and when resolving
// the three resolve targets (made whatever the stereo and depth flags) in the
// format and size the image reports.
uint64_t MGLSprite::Buffer::BufferBytes(int32_t width, int32_t height, uint32_t format, uint32_t depth,
                                        uint64_t flags, bool zbuffer, bool stereo) {
  if (width > kMaxBufferSide || height > kMaxBufferSide ||
      (width > 0 && height > 0 && int64_t(width) * height > kMaxBufferPixels))
    return 0;
  const uint64_t imageFlags = (flags & ~kResolveFlags) | MGLImageObject::bufferNonPowerOf2;
  MGLImageInfo made;
  const uint64_t image = ImageBytes(width, height, format, depth, imageFlags, &made);
  if (image == UINT64_MAX) return 0;
  // Each image is at most 2^31 bytes: the sum cannot overflow.
  uint64_t total = image * (stereo ? 2 : 1);
  if (zbuffer) total += Taken(ImageBytes(width, height, formatDepth, 32, imageFlags));
  if (flags & kResolveFlags) {
    const uint64_t resolveFlags = flags | MGLImageObject::bufferNonPowerOf2;
    total += 2 * Taken(ImageBytes(made.width, made.height, made.format, made.depth, resolveFlags));
    total += Taken(ImageBytes(made.width, made.height, formatDepth, 32, resolveFlags));
  }
  return total;
}

int32_t MGLSprite::Buffer::CreateBuffer(int32_t width, int32_t height, uint32_t format, uint32_t depth,
                                        uint64_t flags, bool zbuffer, bool stereo) {
  m_image.ReleaseBuffer();
  m_imageLeft.ReleaseBuffer();
  m_imageDepth.ReleaseBuffer();
  m_imageResolve.ReleaseBuffer();
  m_imageResolveLeft.ReleaseBuffer();
  m_imageResolveDepth.ReleaseBuffer();
  m_bStereo = false;
  m_bDepth = false;
  m_bResolve = (flags & kResolveFlags) != 0;
  m_flagsBuffer = flags | MGLImageObject::bufferNonPowerOf2;
  // Sizes come from streams and descriptions: refuse what no buffer can be.
  if (width > kMaxBufferSide || height > kMaxBufferSide ||
      (width > 0 && height > 0 && int64_t(width) * height > kMaxBufferPixels))
    return 1;
  // A buffer without a render device could never be painted.
  if (!m_context.GetRenderContext()) return 1;
  const uint64_t imageFlags = (flags & ~kResolveFlags) | MGLImageObject::bufferNonPowerOf2;
  if (CreateImage(m_image, width, height, format, depth, imageFlags) != 0) return 1;
  if (stereo && CreateImage(m_imageLeft, width, height, format, depth, imageFlags) == 0) m_bStereo = true;
  if (zbuffer && CreateImage(m_imageDepth, width, height, formatDepth, 32, imageFlags) == 0) m_bDepth = true;
  if (m_bResolve) CreateResolveTargets();
  return 0;
}

void MGLSprite::Buffer::CreateResolveTargets() {
  if (!m_bResolve) return;
  MGLImageInfo info;
  if (m_image.GetImageInfo(&info) != 0) return;
  CreateImage(m_imageResolve, info.width, info.height, info.format, info.depth, m_flagsBuffer);
  CreateImage(m_imageResolveLeft, info.width, info.height, info.format, info.depth, m_flagsBuffer);
  CreateImage(m_imageResolveDepth, info.width, info.height, formatDepth, 32, m_flagsBuffer);
  if (m_contextResolve.GetRenderContext() != m_context.GetRenderContext())
    m_contextResolve.SetRenderContext(m_context.GetRenderContext(), false);
}

MGLImageObject* MGLSprite::Buffer::BeginPaint(int32_t eye, const MGLImageRect* update) {
  MGLImage* target = m_bResolve ? &m_imageResolve : &m_image;
  if (m_bStereo && eye == 1) target = m_bResolve ? &m_imageResolveLeft : &m_imageLeft;
  MGLImage* depth = nullptr;
  if (m_bDepth) depth = m_bResolve ? &m_imageResolveDepth : &m_imageDepth;
  if (m_flagsBuffer & MGLImageObject::bufferOnDeviceOnly) update = nullptr;
  m_context.AttachTargetImage(target, depth, update);
  m_context.ResetTransformation();
  return target;
}

MGLImageObject* MGLSprite::Buffer::EndPaint(int32_t eye) {
  MGLImage* result = eye == 1 ? &m_imageLeft : &m_image;
  m_context.Finish();
  if (m_bResolve) {
    m_contextResolve.AttachTargetImage(result, &m_imageDepth, nullptr);
    m_contextResolve.CopyTargetImage(&m_context, kS3DCopyColor | kS3DCopyDepth, 0, 0, nullptr);
    m_contextResolve.DetachTargetImage();
  }
  m_context.DetachTargetImage();
  return result;
}

void MGLSprite::Buffer::AttachRenderDevice(S3DRenderContextInterface* device, bool owned) {
  // The resolve context must not keep a device the render context deletes.
  if (m_contextResolve.GetRenderContext() == m_context.GetRenderContext())
    m_contextResolve.SetRenderContext(nullptr, false);
  m_context.SetRenderContext(device, owned);
  if (m_bResolve && m_contextResolve.GetRenderContext() != m_context.GetRenderContext())
    m_contextResolve.SetRenderContext(m_context.GetRenderContext(), false);
}

MGLObject* MGLSprite::Buffer::Duplicate() {
  Buffer* copy = new Buffer(m_nDeviceKind);
  if (!copy) return nullptr;
  copy->m_bFillBack = m_bFillBack;
  copy->m_rgbFillBack = m_rgbFillBack;
  copy->m_flagsBuffer = m_flagsBuffer;
  MGLImageInfo info;
  if (m_image.GetImageInfo(&info) == 0)
    copy->CreateBuffer(info.width, info.height, info.format, info.depth, m_flagsBuffer, m_bDepth, m_bStereo);
  return copy;
}

ZSLResult MGLSprite::Buffer::WriteData(MSystem::SFileInterface* file) {
  if (!file) return 1;
  MGLImageInfo info;
  if (m_image.GetImageInfo(&info) != 0) info = MGLImageInfo();
  const uint32_t flagWord = kStreamFlagWideFlags | (m_bStereo ? kStreamFlagStereo : 0) |
                            (m_bDepth ? kStreamFlagDepth : 0) | (m_bFillBack ? kStreamFlagFillBack : 0);
  uint8_t b[kStreamBytesWide];
  PutU32(b, flagWord);
  PutU32(b + 4, static_cast<uint32_t>(m_nDeviceKind));
  PutU32(b + 8, m_rgbFillBack);
  PutU32(b + 12, static_cast<uint32_t>(m_flagsBuffer));
  PutU32(b + 16, static_cast<uint32_t>(m_flagsBuffer >> 32));
  PutU32(b + 20, info.format);
  PutU32(b + 24, info.depth);
  PutU32(b + 28, static_cast<uint32_t>(info.width));
  PutU32(b + 32, static_cast<uint32_t>(info.height));
  return file->Write(b, kStreamBytesWide) == kStreamBytesWide ? 0 : 1;
}

ZSLResult MGLSprite::Buffer::ReadData(MSystem::SFileInterface* file) {
  if (!file) return 1;
  uint8_t b[kStreamBytesWide];
  if (file->Read(b, 4) != 4) return 1;
  const uint32_t flagWord = GetU32(b);
  const uint32_t rest = ((flagWord & kStreamFlagWideFlags) ? kStreamBytesWide : kStreamBytesLegacy) - 4;
  if (file->Read(b + 4, rest) != rest) return 1;
  const int32_t kind = static_cast<int32_t>(GetU32(b + 4));
  const uint32_t fill = GetU32(b + 8);
  uint64_t flags = GetU32(b + 12);
  const uint8_t* p = b + 16;
  if (flagWord & kStreamFlagWideFlags) {
    flags |= uint64_t(GetU32(p)) << 32;
    p += 4;
  }
  const uint32_t format = GetU32(p);
  const uint32_t depth = GetU32(p + 4);
  const int32_t width = static_cast<int32_t>(GetU32(p + 8));
  const int32_t height = static_cast<int32_t>(GetU32(p + 12));
  const bool zbuffer = (flagWord & kStreamFlagDepth) != 0, stereo = (flagWord & kStreamFlagStereo) != 0;
  // Any sprite file may hold this record: a size no buffer can be, or one
  // whose images together exceed the largest buffer image, fails the read
  // before anything is made.
  if (width > kMaxBufferSide || height > kMaxBufferSide ||
      (width > 0 && height > 0 && int64_t(width) * height > kMaxBufferPixels) ||
      BufferBytes(width, height, format, depth, flags, zbuffer, stereo) > kMaxBufferRecordBytes)
    return 1;
  if (kind != m_nDeviceKind) {
    AttachRenderDevice(S3DRenderContext::NewRenderContext(kind), true);
    m_nDeviceKind = kind;
  }
  m_bFillBack = (flagWord & kStreamFlagFillBack) != 0;
  m_rgbFillBack = fill;
  CreateBuffer(width, height, format, depth, flags, zbuffer, stereo);
  return 0;
}

}  // namespace MirelGL
