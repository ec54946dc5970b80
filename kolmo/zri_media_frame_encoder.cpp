/*
 * Encodes media frames and decodes them again through one encoder and one decoder that share a
 * header. A difference frame takes two calls: the analysis turns a copy of the frame into
 * residuals and keeps it, then the next difference encode consumes that copy. The image then
 * becomes a spare for the next analysis, so frames of one shape need no new allocation. Initialize
 * must come first, since the decoder is set up from the saved header at the first decode.
 */
#include "kolmo/zri_media_frame_encoder.h"

#include "common/mirelgl/mgl_image.h"
#include "system/s_memory_file.h"

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(ZRIMediaFrameEncoder, "Kolmo::ZRIMediaFrameEncoder")

namespace {

constexpr uint32_t kDecodeBuffer = 0x10000;

}  // namespace

ZRIMediaFrameEncoder::~ZRIMediaFrameEncoder() { Delete(); }

int32_t ZRIMediaFrameEncoder::Initialize(const ZRIImageInfo& header) {
  Delete();
  m_header = header;
  // Rows of a frame on every processor, as the reconstruction decodes.
  m_encoder.SetProcessorCount(0);
  return m_encoder.Initialize(header);
}

void ZRIMediaFrameEncoder::Delete() {
  m_encoder.Delete();
  m_decoder.Delete();
  // Makes the next DecodeFrame initialise the decoder again, from whatever header is current by
  // then.
  m_bDecoderReady = false;
  delete m_pResidual;
  m_pResidual = nullptr;
  delete m_pSpare;
  m_pSpare = nullptr;
}

void ZRIMediaFrameEncoder::SetParameter(const IMAGE_ENCODE_PARAMETER& parameter) {
  m_encoder.SetEncodeParameter(parameter);
}

int32_t ZRIMediaFrameEncoder::EncodeImage(const MirelGL::MGLImageInfo& info, const void* pixels,
                                          MGLEncodeBitStream* bits, uint32_t flags) {
  // A difference frame with no residual waiting is coded from the caller's pixels, with the flags
  // passed on unchanged.
  if (!(flags & kMediaFrameDifference) || !m_pResidual) return m_encoder.EncodeImage(info, pixels, bits, flags);
  // A difference frame codes the residuals its analysis left.
  MirelGL::MGLImage* residual = m_pResidual;
  // Detached before coding, so a residual serves one encode even when that encode fails.
  m_pResidual = nullptr;
  MirelGL::MGLImageBuffer record;
  int32_t result = 1;
  {
    // The inner scope releases the lock before the image becomes the spare, which a later call may
    // delete.
    MirelGL::MGLImageBufferLock lock(residual, record, MirelGL::MGLImageObject::lockRead);
    if (lock.IsLocked()) result = m_encoder.EncodeImage(record.info, record.pixels, bits, flags);
  }
  delete m_pSpare;
  m_pSpare = residual;
  return result;
}

int64_t ZRIMediaFrameEncoder::AnalyzeDifferentialFrame(MirelGL::MGLImage* frame, MirelGL::MGLImage* previous,
                                                       MirelGL::MGLImage* next) {
  // A residual that was analysed but never encoded is recycled here, ahead of the argument checks,
  // so even a failing call discards it.
  if (m_pResidual != nullptr) {
    delete m_pSpare;
    m_pSpare = m_pResidual;
    m_pResidual = nullptr;
  }
  if (!frame || !previous) return -1;
  MirelGL::MGLImageInfo info;
  if (frame->GetImageInfo(&info) != 0) return -1;
  // The spare serves when it has the frame's shape; else a new image.
  MirelGL::MGLImage* residual = m_pSpare;
  // Ownership moves to the local pointer; each failure path below can then delete the image
  // without leaving the member dangling.
  m_pSpare = nullptr;
  MirelGL::MGLImageInfo spare;
  if (residual != nullptr && (residual->GetImageInfo(&spare) != 0 || spare.width != info.width ||
                              spare.height != info.height || spare.format != info.format ||
                              spare.depth != info.depth)) {
    delete residual;
    residual = nullptr;
  }
  if (residual == nullptr) {
    residual = new MirelGL::MGLImage;
    if (residual->CreateImage(info.width, info.height, info.format, info.depth, 0) != 0) {
      delete residual;
      return -1;
    }
  }
  // The analysis works in place on a read-write buffer, so it gets a copy and the caller's frame
  // keeps its pixels.
  if (residual->CopyImage(frame, 0, 0, nullptr) != 0) {
    delete residual;
    return -1;
  }
  int32_t largest = 0;
  int32_t result = 1;
  {
    using MirelGL::MGLImageBufferLock;
    using MirelGL::MGLImageObject;
    MirelGL::MGLImageBuffer current, before, after;
    MGLImageBufferLock lockCurrent(residual, current, MGLImageObject::lockReadWrite);
    MGLImageBufferLock lockBefore(previous, before, MGLImageObject::lockRead);
    // Without a next frame, previous is locked a second time merely to satisfy the common lock
    // test; the analysis then receives null instead of this buffer.
    MGLImageBufferLock lockAfter(next ? next : previous, after, MGLImageObject::lockRead);
    if (lockCurrent.IsLocked() && lockBefore.IsLocked() && lockAfter.IsLocked())
      result = m_encoder.AnalyzeDifferentialFrame(&current, &before, &largest, next ? &after : nullptr);
  }
  // Tested after the scope has closed, so the residual is no longer locked when it is deleted. A
  // failed lock also arrives here, as result starts at 1.
  if (result != 0) {
    delete residual;
    return -1;
  }
  m_pResidual = residual;
  return largest;
}

int32_t ZRIMediaFrameEncoder::DecodeFrame(const uint8_t* coding, uint32_t bytes, uint32_t flags,
                                          MirelGL::MGLImage* reference, MirelGL::MGLImage* output) {
  if (!output || (!coding && bytes)) return 1;
  if (!m_bDecoderReady) {
    if (m_decoder.Initialize(m_header) != 0) return 1;
    m_bDecoderReady = true;
  }
  using MirelGL::MGLImageBufferLock;
  using MirelGL::MGLImageObject;
  const bool difference = (flags & kMediaFrameDifference) != 0;
  MirelGL::MGLImageBuffer target, before;
  MGLImageBufferLock lockTarget(output, target, MGLImageObject::lockReadWrite);
  if (!lockTarget.IsLocked()) return 1;
  // When no reference applies, output stands in so that there is always an image to lock; its
  // buffer is not handed to the decoder as a reference.
  MGLImageBufferLock lockBefore(difference && reference ? reference : output, before, MGLImageObject::lockRead);
  if (!lockBefore.IsLocked()) return 1;
  if (difference && reference)
    m_decoder.SetReferenceImages(&before.info, before.pixels, nullptr, nullptr);
  MSystem::SMemoryReferenceFile input;
  input.AttachMemory(const_cast<uint8_t*>(coding), bytes);
  MGLDecodeBitStream bits(kDecodeBuffer);
  bits.AttachInputStream(&input);
  // The writer's frames lie top line first, as the encoder read them.
  const int32_t result = m_decoder.DecodeImage(target.info, target.pixels, &bits, flags | kZRIDecodeLineOrder);
  // The reference pointers are valid only while lockBefore lives, so they are cleared before
  // returning, whether or not decoding succeeded.
  m_decoder.SetReferenceImages(nullptr, nullptr, nullptr, nullptr);
  return result == 0 ? 0 : 1;
}

int32_t ZRIMediaFrameEncoder::AverageImages(MirelGL::MGLImage* destination, MirelGL::MGLImage* other) {
  if (!destination || !other) return 1;
  using MirelGL::MGLImageBufferLock;
  using MirelGL::MGLImageObject;
  MirelGL::MGLImageBuffer a, b;
  MGLImageBufferLock lockA(destination, a, MGLImageObject::lockReadWrite);
  MGLImageBufferLock lockB(other, b, MGLImageObject::lockRead);
  if (!lockA.IsLocked() || !lockB.IsLocked()) return 1;
  // The destination is also the first source, so the average replaces its pixels in place.
  MGLImageEncoder::AverageImages(&a, &a, &b);
  return 0;
}

}  // namespace Kolmo
