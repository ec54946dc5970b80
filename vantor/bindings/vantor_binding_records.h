// The engine bindings' records as the generated record file lays them out
// (tools/gen_vantor_bindings.py, from quillon4_bindings.txt).
//
// Every engine record is on the function list once, on the list of its
// class once and on the engine index once; all three are linked before the
// program's entry point by static initialisers of the one generated file,
// in its definition order, and never change afterwards. The machine walks
// the function list and the engine index (AddNativeFunctions,
// AddEngineNativeFunctions); nothing in the engine walks the class lists.
#pragma once
#include <cstddef>

#include "vantor/vantor_context.h"
#include "vantor/vantor_native_func.h"

namespace Vantor {

// A node that links a record into one more list (a class's list).
class LNativeFuncLink {
 public:
  // Static objects only: links the node at the head of the list.
  LNativeFuncLink(LNativeFuncRecord* record, LNativeFuncLink*& head) : m_record(record), m_next(head) { head = this; }
  LNativeFuncLink(const LNativeFuncLink&) = delete;
  LNativeFuncLink& operator=(const LNativeFuncLink&) = delete;

  LNativeFuncRecord* m_record;
  LNativeFuncLink* m_next;
};

namespace Binding {

// One engine class's list and records, in the description's class order.
struct BindingClassList {
  const char16_t* path;  // "Quillon4.ImageComposition.Layer"
  LNativeFuncLink* const* head;
  const LNativeFuncRecord* records;  // in the class's listed order
  size_t count;
};

// The 67 classes' lists.
const BindingClassList* BindingClassLists(size_t& count);

// What a native declared but not implemented raises: NullPointerException
// with "<name>: 関数の実装が存在しません". The binding functions of a class
// whose own file has not landed yet do only this.
void RaiseUnbound(LContext& context, const char16_t* name);

}  // namespace Binding
}  // namespace Vantor
