#include "common/mirelglx/sprite/mgl_basic_form.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::Item, "MirelGL::MGLBasicForm::Item")
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::Button, "MirelGL::MGLBasicForm::Button")
MGL_IMPLEMENT_INTERFACE(MGLBasicForm::ItemInteractive, "MirelGL::MGLBasicForm::ItemInteractive")

bool MGLBasicForm::ItemInteractive::OnItemPushed(Item*, uint64_t, uint64_t) { return false; }
bool MGLBasicForm::ItemInteractive::OnItemChanged(Item*, uint64_t, uint64_t) { return false; }
bool MGLBasicForm::ItemInteractive::OnItemDoubleClicked(Item*, uint64_t, uint64_t) { return false; }
void MGLBasicForm::ItemInteractive::OnItemFocus(Item*, bool) {}
bool MGLBasicForm::ItemInteractive::OnItemCommand(Item*, const char16_t*) { return false; }
void MGLBasicForm::ItemInteractive::OnItemDestroy(Item*) {}

}  // namespace MirelGL
