/*
 * Supplies the run-time type records of the movie player contract and its frame listener, and the
 * error texts for the script bindings. The texts are looked up by MGLMediaPlayerScriptError
 * without a range check, so the rows must keep that enum's order.
 */
#include "common/mirelgl/media/mgl_media_player_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLMediaPlayerInterface, "MirelGL::MGLMediaPlayerInterface")
MGL_IMPLEMENT_INTERFACE(MGLMediaPlayerFrameNotification, "MirelGL::MGLMediaPlayerFrameNotification")

const char* const g_mediaPlayerScriptErrors[static_cast<uint32_t>(MGLMediaPlayerScriptError::Count)] = {
    "invalid this pointer at MediaPlayer::GetVideoSize",
    "invalid pointer for sizeVideo at MediaPlayer::GetVideoSize",
    "invalid this pointer at MediaPlayer::SetVideoView",
    "invalid pointer for rectVideo at MediaPlayer::SetVideoView",
    "invalid this pointer at MediaPlayer::DrawVideo",
    "invalid pointer for rectDst at MediaPlayer::DrawVideo",
    "invalid this pointer at MediaPlayer::SetNotificationListener",
};

}  // namespace MirelGL
