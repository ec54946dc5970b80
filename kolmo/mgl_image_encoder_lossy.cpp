// The lossy path of Kolmo::MGLImageEncoder (transformations 1 and 5). Not
// built yet: lossy headers are refused and lossy encoding fails with 1.
#include "kolmo/mgl_image_encoder.h"

namespace Kolmo {

int32_t MGLImageEncoder::InitializeLossy() { return 1; }

int32_t MGLImageEncoder::EncodeLossyImage(const MirelGL::MGLImageBuffer&, MGLEncodeBitStream*, uint32_t) { return 1; }

void MGLImageEncoder::DeleteLossy() { m_pLossy = nullptr; }

}  // namespace Kolmo
