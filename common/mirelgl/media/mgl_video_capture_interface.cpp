/*
 * Invokes the class implementation macros for the capture interface and its nested device record.
 */
#include "common/mirelgl/media/mgl_video_capture_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLVideoCaptureInterface, "MirelGL::MGLVideoCaptureInterface")
ZSL_IMPLEMENT_NAMED_CLASS(MGLVideoCaptureInterface::DeviceInfo, "MirelGL::MGLVideoCaptureInterface::DeviceInfo")

}  // namespace MirelGL
