// The fixed text of a message, from the message list, as a constant: the
// runtime's natives raise the runtime errors with these texts without
// typing them again. The empty text for a code outside the list.
#pragma once
#include "vantor/compiler/vantor_messages.h"

namespace Vantor {

constexpr const char16_t* MessageText(LMessageCode code) {
  switch (code) {
#define VANTOR_MESSAGE_TEXT(name, number, text) \
  case msg##name:                               \
    return text;
    VANTOR_MESSAGE_LIST(VANTOR_MESSAGE_TEXT)
#undef VANTOR_MESSAGE_TEXT
  }
  return u"";
}

}  // namespace Vantor
