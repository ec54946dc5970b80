#include "vantor/vantor_boxed_values.h"

#include "vantor/vantor_numeric.h"

namespace Vantor {

bool LIntegerObj::AsInteger(int64_t& value) {
  value = m_value;
  return true;
}

bool LIntegerObj::AsDouble(double& value) {
  value = static_cast<double>(m_value);
  return true;
}

bool LIntegerObj::AsString(LString& text) {
  text.IntegerOf(m_value, 0, 10);
  return true;
}

bool LDoubleObj::AsInteger(int64_t& value) {
  value = DoubleToInt64(m_value);
  return true;
}

bool LDoubleObj::AsDouble(double& value) {
  value = m_value;
  return true;
}

bool LDoubleObj::AsString(LString& text) {
  text.NumberOf(m_value, 14, true);
  return true;
}

bool LStringObj::AsInteger(int64_t& value) {
  bool has = false;
  value = m_text.AsInteger(&has, 10);
  return has;
}

bool LStringObj::AsDouble(double& value) {
  bool has = false;
  value = m_text.AsNumber(&has);
  return has;
}

bool LStringObj::AsString(LString& text) {
  text = m_text;
  return true;
}

bool LStringBufObj::AsInteger(int64_t& value) {
  Lock();
  const bool has = LStringObj::AsInteger(value);
  Unlock();
  return has;
}

bool LStringBufObj::AsDouble(double& value) {
  Lock();
  const bool has = LStringObj::AsDouble(value);
  Unlock();
  return has;
}

bool LStringBufObj::AsString(LString& text) {
  // A copy first: the text may be this object's own.
  Lock();
  LString copy(m_text);
  Unlock();
  text = copy;
  return true;
}

}  // namespace Vantor
