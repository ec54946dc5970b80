// The VR view producer as the virtual input reads it: two hand-controller
// records, the primary and the secondary, read and written under the
// producer's own recursive lock.
#pragma once
#include <cstdint>

#include "system/s_critical_section.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLVRViewProducer : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLVRViewProducer, MSystem::SObject)
 public:
  enum : int32_t { controllerPrimary = 0, controllerSecondary = 1, kControllers = 2 };

  // One hand controller, in order.
  struct ControllerRecord {
    enum : uint32_t {
      validData = 0x1,    // flagsValid: the record holds data
      validStick = 0x1,   // flagsStick: stickX and stickY are valid
      buttons1Mask = 0xFFFFF,       // bits 0-19 of buttons1
      buttons2Mask = 0x1F0007,      // bits 0-2 and 16-20 of buttons2
    };
    uint32_t flagsValid;
    uint32_t flagsStick;
    uint32_t buttons1;
    uint32_t buttons2;
    uint32_t reserved[2];  // not read by the input
    float stickX;
    float stickY;
  };

  MGLVRViewProducer() = default;
  ~MGLVRViewProducer() override;

  // The producer's recursive lock.
  void Lock() { m_cs.Lock(); }
  void Unlock() { m_cs.Unlock(); }

  // Call under Lock(); controller is controllerPrimary or controllerSecondary.
  const ControllerRecord& GetController(int32_t controller) const { return m_controllers[controller & 1]; }
  // Takes the lock itself.
  void SetController(int32_t controller, const ControllerRecord& record);

 private:
  MSystem::SCriticalSection m_cs;
  ControllerRecord m_controllers[kControllers] = {};
};

}  // namespace MirelGL
