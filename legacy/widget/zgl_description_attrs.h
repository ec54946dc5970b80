// How the widget and form readers read a description element: the first
// child of a tag (ASCII letters compared without case), attributes as
// integers (decimal, or digits with a radix letter behind them) or texts,
// with the reader's default when the attribute is missing or no number.
#pragma once
#include <cstdint>

#include "zsl/e_description.h"
#include "zsl/e_stream_wide_string.h"

inline const EDescription* zglFindElement(const EDescription* e, const char16_t* tag) {
  return e ? e->GetChild(0, tag) : nullptr;
}

inline int32_t zglAttrInteger(const EDescription* e, const char16_t* name, int32_t defaultValue) {
  const EWideString* value = e ? e->FindAttributeValue(name) : nullptr;
  if (!value) return defaultValue;
  EStreamWideString stream(*value);
  const int32_t radix = stream.GetNumberRadix();
  return radix < 0 ? defaultValue : static_cast<int32_t>(stream.ReadInteger(radix));
}

inline EWideString zglAttrString(const EDescription* e, const char16_t* name, const char16_t* defaultValue) {
  const EWideString* value = e ? e->FindAttributeValue(name) : nullptr;
  if (value) return *value;
  return EWideString(defaultValue ? defaultValue : u"");
}

inline bool zglHasAttr(const EDescription* e, const char16_t* name) {
  return e && e->FindAttributeValue(name) != nullptr;
}
