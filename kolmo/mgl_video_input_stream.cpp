/*
 * Supplies the implementation half of the class macro declared for MGLVideoInputStream.
 */
#include "kolmo/mgl_video_input_stream.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLVideoInputStream, "MirelGL::MGLVideoInputStream")

}  // namespace MirelGL
