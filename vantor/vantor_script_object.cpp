#include "vantor/vantor_script_object.h"

namespace Vantor {

LObject* LObject::GetElementAt(int64_t) { return nullptr; }

LObject* LObject::SetElementAt(int64_t, LObject* object) { return object; }

LObject* LObject::GetElementAs(const std::u16string&) { return nullptr; }

int64_t LObject::FindElementAs(const std::u16string&) { return -1; }

bool LObject::GetElementNameAt(LString&, int64_t) { return false; }

LObject* LObject::SetElementAs(const std::u16string&, LObject* object) { return object; }

bool LObject::AsInteger(int64_t&) { return false; }

bool LObject::AsDouble(double&) { return false; }

bool LObject::AsString(LString& text) {
  text = std::u16string();
  return true;
}

}  // namespace Vantor
