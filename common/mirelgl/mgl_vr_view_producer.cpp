#include "common/mirelgl/mgl_vr_view_producer.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLVRViewProducer, "MirelGL::MGLVRViewProducer")

MGLVRViewProducer::~MGLVRViewProducer() = default;

void MGLVRViewProducer::SetController(int32_t controller, const ControllerRecord& record) {
  Lock();
  m_controllers[controller & 1] = record;
  Unlock();
}

}  // namespace MirelGL
