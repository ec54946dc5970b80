// A media player listener that only counts the frames shown and the ends of
// the stream; safe to read from the test thread while the player runs.
#pragma once
#include <atomic>

#include "common/mirelgl/media/mgl_media_player_interface.h"

namespace media_test {

class CountingListener : public MirelGL::MGLMediaPlayerFrameNotification {
 public:
  void OnUpdateFrame(MirelGL::MGLMediaPlayerInterface*) override { ++updates; }
  void OnEndOfStream(MirelGL::MGLMediaPlayerInterface*) override { ++ends; }
  std::atomic<int> updates{0};
  std::atomic<int> ends{0};
};

}  // namespace media_test
