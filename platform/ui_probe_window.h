// A plain window of one colour on the UI thread that records the input it
// receives, for tests of screen capture and input injection that look at
// the program from outside: what reaches it arrives as toolkit events, in
// the order the window got them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UiProbeWindow {
 public:
  struct Event {
    enum Kind { motion, buttonDown, buttonUp, wheel, keyDown, keyUp };
    Kind kind = motion;
    int32_t x = 0;    // motion: position in the window; buttons: 1 left, 2 middle, 3 right, 4 and 5 extra
    int32_t y = 0;    // motion: position; wheel: notches (positive away from the user)
    std::string key;  // key events: the key's name ("A", "Left Shift")
  };

  UiProbeWindow();
  ~UiProbeWindow();
  UiProbeWindow(const UiProbeWindow&) = delete;
  UiProbeWindow& operator=(const UiProbeWindow&) = delete;

  // A shown window without a frame at (x, y) on the screen, filled with
  // 0xRRGGBB. False when the UI thread does not run.
  bool Create(const std::string& titleUtf8, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rgb);
  void Destroy();
  // The X11 window id; 0 without a window or on another video driver.
  uint64_t X11Window() const;
  // Has the X server keep the window's contents off the screen (automatic
  // composite redirection, as a compositing window manager does) until the
  // window goes. False without the Composite extension.
  bool RedirectOffscreen();
  std::vector<Event> Events() const;
  void ClearEvents();

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace platform
