// MGLMediaPlayerInterface: the contract of every movie player, the audio
// player's twenty operations followed by the six video ones, in that slot
// order. MGLMediaPlayerFrameNotification: the listener a player tells of
// each new current frame and of the end of the media (also at the end of
// each loop pass, before rewinding); it is called from the thread that
// makes the frame current and may call back into the player.
//
// View flags of SetVideoView: 0 paints each frame into the window's render
// context at the view rectangle, bit 0 posts a window update, bit 1 updates
// the window at once; higher bits and the second flag word belong to the
// implementing player.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/mgl_interface_class.h"

namespace MirelGL {

class MGLAbstractWindow;
class MGLPaintContextInterface;
class MGLVideoInputStream;
class MGLMediaPlayerFrameNotification;

class MGLMediaPlayerInterface : public MGLAudioPlayerInterface {
  ZSL_DECLARE_CLASS(MGLMediaPlayerInterface, MGLAudioPlayerInterface)
 public:
  enum : uint32_t {
    viewPostUpdate = 0x1,    // post a window update per frame
    viewUpdateWindow = 0x2,  // update the window at once per frame
  };

  // 0 with the frame size, 1 when there is no video.
  virtual int32_t GetVideoSize(MGLSize* size) = 0;
  // window null: no view. The rectangle is in the window's client area.
  virtual int32_t SetVideoView(MGLAbstractWindow* window, const MGLImageRect* view, uint32_t viewFlags,
                               uint32_t flags2) = 0;
  // Paints the current frame scaled into the rectangle; the flags and the
  // parameter go to the paint context's image drawing unchanged. 1 when
  // there is nothing to draw.
  virtual int32_t DrawVideo(MGLPaintContextInterface* target, const MGLImageRect* dst, uint32_t drawFlags,
                            uint32_t drawParam) = 0;
  // null removes the listener; answers the one set before.
  virtual MGLMediaPlayerFrameNotification* SetNotificationListener(MGLMediaPlayerFrameNotification* listener) = 0;
  // A stream over the same media, owned by the player; null when none.
  virtual MGLVideoInputStream* GetVideoStream() = 0;
  virtual void ReleaseVideoStream(MGLVideoInputStream* stream) = 0;
};

class MGLMediaPlayerFrameNotification {
  MGL_DECLARE_INTERFACE(MGLMediaPlayerFrameNotification)
 public:
  virtual ~MGLMediaPlayerFrameNotification() = default;
  virtual void OnUpdateFrame(MGLMediaPlayerInterface* player) = 0;
  virtual void OnEndOfStream(MGLMediaPlayerInterface* player) = 0;
};

// The error texts of the script bindings of the video operations, one row
// per failed check.
enum class MGLMediaPlayerScriptError : uint32_t {
  GetVideoSizeThis,
  GetVideoSizeSize,
  SetVideoViewThis,
  SetVideoViewRect,
  DrawVideoThis,
  DrawVideoRect,
  SetNotificationListenerThis,
  Count,
};

extern const char* const g_mediaPlayerScriptErrors[static_cast<uint32_t>(MGLMediaPlayerScriptError::Count)];

inline const char* GetMediaPlayerScriptError(MGLMediaPlayerScriptError error) {
  return g_mediaPlayerScriptErrors[static_cast<uint32_t>(error)];
}

}  // namespace MirelGL
