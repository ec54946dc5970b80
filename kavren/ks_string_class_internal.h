// Shared helpers of the String class's native members (text methods and
// the path, encoding and escape methods).
#pragma once
#include <cstdint>

#include "kavren/ks_context.h"
#include "kavren/ks_string.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"

namespace Kavren {
namespace string_class {

// Raises the message (unless an exception is pending); no result.
inline KSObject* Fail(KSContext* context, const char16_t* message, const char16_t* className = nullptr) {
  if (context && !context->HasException()) context->ThrowException(message, className);
  return nullptr;
}

inline KSString* AsString(KSObject* value) { return ks_cast<KSString>(value ? value->GetObject() : nullptr); }

// A new String holding the text whole (zero units included).
inline KSObject* NewText(KSContext* context, const MSystem::SString& text) {
  KSObject* result = context->NewString(u"");
  if (KSString* string = ks_cast<KSString>(result)) {
    string->GetText().SetString(text.GetString(), static_cast<int32_t>(text.GetTextLength()));
  }
  return result;
}

}  // namespace string_class
}  // namespace Kavren
