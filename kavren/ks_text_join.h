// Small text helpers the statement, expression and call code share for
// their messages.
#pragma once
#include "kavren/ks_code.h"
#include "system/s_string.h"

namespace Kavren {

// a + b + c + d, each null part left out.
inline MSystem::SString Joined(const char16_t* a, const char16_t* b, const char16_t* c = nullptr,
                               const char16_t* d = nullptr) {
  MSystem::SString text(a ? a : u"");
  if (b) text += b;
  if (c) text += c;
  if (d) text += d;
  return text;
}

// The symbol's name, "" for no symbol or no name.
inline const char16_t* NameOf(const KSCodeSymbol* symbol) {
  return symbol && symbol->GetName().GetString() ? symbol->GetName().GetString() : u"";
}

}  // namespace Kavren
