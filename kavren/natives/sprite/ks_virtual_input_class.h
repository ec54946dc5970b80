// "VirtualInput": a window's input as polled events and prioritised
// commands, with filter and input-map tables, over the engine's
// MGLVirtualInput; the nested "VirtualInput.InputEvent" and
// "VirtualInput.Command" are plain value holders copied from their
// prototype objects.
//
// Rules:
//  - a null or missing event argument reads as the all-zero event (device
//    0, number 0, code 0, no command);
//  - a null target of "getInputEvent"/"getCommand" still takes the entry
//    out of its queue and writes nothing;
//  - a member that is missing or does not convert reads 0 (text: empty).
#pragma once
#include <cstddef>

#include "common/mirelgl/window/mgl_virtual_input.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSVirtualInputClass : public KSWrapperClassOf<MirelGL::MGLVirtualInput> {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSWrapperClassOf<MirelGL::MGLVirtualInput>::KSWrapperClassOf;
  void DefineMembers(KSContext* context) override;

  class InputEventClass : public KSClass {
    KS_DECLARE_OWNER_CLASS()
   public:
    InputEventClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
    void DefineMembers(KSContext* context) override;
  };
  class CommandClass : public KSClass {
    KS_DECLARE_OWNER_CLASS()
   public:
    CommandClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
    void DefineMembers(KSContext* context) override;
  };
};

// The integer constants, in declaration order, ended by a row whose name
// is null (not counted in count).
const KSNativeConstant* VirtualInputConstantRows(size_t& count);

}  // namespace Kavren
