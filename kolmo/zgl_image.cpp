// ZGLImage::ZGLImageDecoder: progress of the old layer's image decoding.
#include "kolmo/zgl_image.h"

int32_t ZGLImage::ZGLImageDecoder::OnDecodedBlock(uint32_t, uint32_t, const Kolmo::ZRIBlockRect&) {
  return m_pOwner ? m_pOwner->Progress(BlocksDone(), BlocksInAll()) : 0;
}
