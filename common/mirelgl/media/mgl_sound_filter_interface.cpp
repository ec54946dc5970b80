/*
 * Supplies the class macro's implementation half for the abstract filter stage.
 */
#include "common/mirelgl/media/mgl_sound_filter_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSoundFilterInterface, "MirelGL::MGLSoundFilterInterface")

}  // namespace MirelGL
