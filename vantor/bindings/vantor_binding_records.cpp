#include "vantor/bindings/vantor_binding_records.h"

#include "vantor/compiler/vantor_message_text.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_string.h"

namespace Vantor::Binding {

void RaiseUnbound(LContext& context, const char16_t* name) {
  LString text(name ? name : u"");
  text += u": ";
  text += MessageText(msgNoImplementation);
  context.ThrowException(text.c_str(), kNullPointerClass);
}

}  // namespace Vantor::Binding
