// MGLBasicForm as far as the input needs it: the items' notification
// interface and the button item with its pushed state.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_interface_class.h"
#include "common/mirelgl/mgl_object.h"

namespace MirelGL {

class MGLBasicForm {
 public:
  class Item : public MGLObject {
    ZSL_DECLARE_CLASS(Item, MGLObject)
  };

  // Six notifications from form items; the defaults return false or do
  // nothing.
  class ItemInteractive {
    MGL_DECLARE_INTERFACE(ItemInteractive)
   public:
    virtual ~ItemInteractive() = default;
    virtual bool OnItemPushed(Item* item, uint64_t param1, uint64_t param2);
    virtual bool OnItemChanged(Item* item, uint64_t param1, uint64_t param2);
    virtual bool OnItemDoubleClicked(Item* item, uint64_t param1, uint64_t param2);
    virtual void OnItemFocus(Item* item, bool focus);
    virtual bool OnItemCommand(Item* item, const char16_t* command);
    virtual void OnItemDestroy(Item* item);
  };

  class Button : public Item {
    ZSL_DECLARE_CLASS(Button, Item)
   public:
    bool m_bPushed = false;
  };
};

}  // namespace MirelGL
