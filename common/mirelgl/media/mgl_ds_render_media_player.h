// MirelGL::MGLDSRenderMediaPlayer: the movie player that decodes what the
// engine's own movie player refuses, through the platform's media back end,
// and receives the frames into an engine image through its frame sink
// (Filter, mgl_ds_render_filter.h).
#pragma once
#include <cstdint>

namespace MirelGL {

class MGLDSRenderMediaPlayer {
 public:
  class Filter;

  virtual ~MGLDSRenderMediaPlayer() = default;

  // Called by the frame sink on the streaming thread.
  virtual bool TryLockForFrame() { return true; }
  virtual void UnlockFrame() {}
  virtual void OnRendererEndOfStream() {}
  virtual void PresentFrame() {}
};

}  // namespace MirelGL
