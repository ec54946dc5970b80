// Joysticks and game pads, from SDL's joysticks and game controllers.
//
// Every joystick that appears takes the lowest free joystick number (0 to
// kMaxJoysticks - 1) and keeps it until it goes; one that SDL knows as a
// game controller also takes the lowest free pad number (0 to
// kMaxGamePads - 1), so a pad can be read both ways. The UI thread keeps a
// copy of each device's state from the devices' events; reads take that
// copy and never wait for the UI thread. Joystick support starts (with the
// UI thread, when it does not run) on the first call of any function here.
#pragma once
#include <cstdint>

#include "platform/window.h"

namespace platform {

constexpr int kMaxJoysticks = 16;
constexpr int kMaxGamePads = 4;
// The point-of-view value of a hat in its middle.
constexpr uint32_t kPovCentred = 0xFFFF;

// kMaxJoysticks, or 0 when joysticks cannot be had.
int JoystickSlotCount();

// Axis ranges are 0 to 65535 for every axis.
struct JoystickCaps {
  uint32_t xMin, xMax, yMin, yMax, zMin, zMax, rMin, rMax;
  uint32_t axes;
  uint32_t buttons;
  bool hasZ, hasR, hasPov;
};
// False when no joystick has that number.
bool GetJoystickCaps(int number, JoystickCaps* caps);

struct JoystickState {
  uint32_t x, y, z, r, u, v;  // 0 to 65535; 32768 in the middle; y grows downwards
  uint32_t buttons;           // bit n: button n is held (the first 32)
  uint32_t pov;               // hundredths of a degree clockwise from up, or kPovCentred
};
bool ReadJoystick(int number, JoystickState* state);

// A game pad in the layout of the pad bits below.
struct GamePadState {
  uint32_t packet;  // changes whenever the state does
  uint16_t buttons;
  uint8_t leftTrigger, rightTrigger;           // 0 to 255
  int16_t thumbLX, thumbLY, thumbRX, thumbRY;  // y grows upwards
};
constexpr uint16_t kPadUp = 0x0001;
constexpr uint16_t kPadDown = 0x0002;
constexpr uint16_t kPadLeft = 0x0004;
constexpr uint16_t kPadRight = 0x0008;
constexpr uint16_t kPadStart = 0x0010;
constexpr uint16_t kPadBack = 0x0020;
constexpr uint16_t kPadLeftThumb = 0x0040;
constexpr uint16_t kPadRightThumb = 0x0080;
constexpr uint16_t kPadLeftShoulder = 0x0100;
constexpr uint16_t kPadRightShoulder = 0x0200;
constexpr uint16_t kPadA = 0x1000;
constexpr uint16_t kPadB = 0x2000;
constexpr uint16_t kPadX = 0x4000;
constexpr uint16_t kPadY = 0x8000;
// False when no pad has that number.
bool ReadGamePad(int pad, GamePadState* state);

// While joystick 0 or 1 is captured, its changes are posted to the window:
// MM_JOY1MOVE or MM_JOY2MOVE when it moved by more than its threshold (at
// most one move queued at a time) or its hat turned, MM_JOY1BUTTONDOWN ...
// for its buttons (window_messages.h). False when the joystick is not there,
// the number is not 0 or 1, or another window holds it. The period is not
// used: changes are posted as they come.
bool CaptureJoystick(WindowHandle window, int number, uint32_t periodMs);
bool ReleaseJoystickCapture(int number);
// Moves smaller than this (in 0-65535 units) post nothing.
bool SetJoystickThreshold(int number, uint32_t threshold);

// For tests: joysticks made in software, seen as real ones. Each call
// returns once the change has reached the state copies (and the messages
// of a capture have been posted). AttachTestJoystick returns the device
// (-1 on failure); a game pad has the pad layout above, set whole with
// SetTestGamePad.
int AttachTestJoystick(int axes, int buttons, int hats, bool gamePad);
bool SetTestJoystickAxis(int device, int axis, int16_t value);
bool SetTestJoystickButton(int device, int button, bool down);
// pov: a multiple of 4500 below 36000, or kPovCentred.
bool SetTestJoystickPov(int device, uint32_t pov);
bool SetTestGamePad(int device, const GamePadState& state);
bool DetachTestJoystick(int device);

}  // namespace platform
