// Static records of native functions and the two process-wide lists they
// link into before the program's entry point: the function list (every
// record) and the engine index (the engine bindings' records again).
//
// Each record links itself when it is constructed (two pointer stores, no
// allocation), so a list reads from its head in the reverse order of
// linking. Records are never unlinked or changed. A machine copies the
// records into its own native table under their machine names (symbol
// "Quillon4_Image_<init>" → "Quillon4.Image.<init>").
#pragma once
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_string.h"

namespace Vantor {

class LNativeFuncRecord {
 public:
  // Static objects only: links the record at the head of the function list.
  LNativeFuncRecord(const char16_t* name, LNativeFunc function)
      : m_name(name), m_function(function), m_next(Link(this)) {}
  LNativeFuncRecord(const LNativeFuncRecord&) = delete;
  LNativeFuncRecord& operator=(const LNativeFuncRecord&) = delete;

  // Makes record the head; returns the previous head.
  static LNativeFuncRecord* Link(LNativeFuncRecord* record);
  // The machine name of a symbol: "_" becomes "." (with a leading "_",
  // only "__" does), and an operator method name after "operator." becomes
  // "operator " and the operator's symbol, its overload suffix kept.
  static LString ToNativeName(const char16_t* symbol);

  const char16_t* m_name;
  LNativeFunc m_function;
  LNativeFuncRecord* m_next;

  static constinit LNativeFuncRecord* s_pFirst;
};

class LNativeIndexRecord {
 public:
  // Static objects only: links the index record at the head of the engine
  // index.
  explicit LNativeIndexRecord(LNativeFuncRecord* record) : m_record(record), m_next(s_pFirst) { s_pFirst = this; }
  LNativeIndexRecord(const LNativeIndexRecord&) = delete;
  LNativeIndexRecord& operator=(const LNativeIndexRecord&) = delete;

  LNativeFuncRecord* m_record;
  LNativeIndexRecord* m_next;

  static constinit LNativeIndexRecord* s_pFirst;
};

}  // namespace Vantor
