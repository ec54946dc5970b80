// MGLObjectReadGate: while a gate stands, MGLObject::ReadObject on its
// thread creates only the classes its check accepts; a refused record is
// passed over like one of an unknown class. Readers of stored state that
// comes from outside (saved games) use it so that a stream never constructs
// classes they did not mean to read. Gates nest: the inner one holds until
// it goes, then the outer one again.
#pragma once

namespace MirelGL {

class MGLObjectReadGate {
 public:
  using ClassNameCheck = bool (*)(const char16_t* className);

  explicit MGLObjectReadGate(ClassNameCheck check);
  ~MGLObjectReadGate();
  MGLObjectReadGate(const MGLObjectReadGate&) = delete;
  MGLObjectReadGate& operator=(const MGLObjectReadGate&) = delete;

  // The check of the calling thread's innermost gate; null when none.
  static ClassNameCheck Current();

 private:
  ClassNameCheck m_pfnPrevious;
};

}  // namespace MirelGL
