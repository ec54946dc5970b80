// MGLWindowsAVICapture: records a sprite window with the sound the
// application plays into an AVI file, as a sync window capture whose two
// output streams are the faces of one embedded AVI writer. 24-bit frames
// of the window's client area; the writer's compressor settings carry over
// from one recording to the next.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_windows_avi_writer.h"
#include "common/mirelglx/extra/mgl_sync_window_capture.h"

namespace MirelGL {

class MGLWindowsAVICapture : public MGLSyncWindowCapture {
  ZSL_DECLARE_CLASS(MGLWindowsAVICapture, MGLSyncWindowCapture)
 public:
  MGLWindowsAVICapture() = default;
  // A running recording is stopped first.
  ~MGLWindowsAVICapture() override;

  // Starts recording window into the file at path; 0, or 1 when a
  // recording runs already, the window has no client area, frames per
  // second is 0, or the file or its streams cannot be made.
  int32_t Start(MGLWindowSprite* window, const char16_t* path, bool chooseCompressor, uint32_t flags,
                uint32_t framesPerSecond, const MGLSoundFormat* format);
  // Ends the recording and closes the file; 0.
  int32_t Stop();

  MGLWindowsAVIWriter& GetWriter() { return m_writer; }

 private:
  MGLWindowsAVIWriter m_writer;
};

}  // namespace MirelGL
