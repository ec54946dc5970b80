/*
 * Builds and examines the records that describe the operands of an expression: a typed value, a
 * constant flag, a kind number and, depending on the kind, functions or a namespace. A record can
 * hold two operand records through shared pointers, so records form trees whose parts may be
 * shared. Destruction and the tests that follow operands use loops instead of recursion, which
 * keeps long operator chains off the call stack. LExprValueList keeps such records as a stack; its
 * purge relies on the shared counts to find records held by nothing but their slot.
 */
#include "vantor/vantor_expr_value.h"

#include <bit>
#include <unordered_set>

#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

LExprValue::LExprValue() = default;

LExprValue::LExprValue(const LType& type, LObject* object, bool constant, bool shareObject, int32_t kind)
    : m_value(type, object), m_flagConstExpr(constant), m_flagShareObject(shareObject), m_kind(kind) {}

LExprValue::LExprValue(int32_t code, uint64_t value, bool constant) : m_value(code, value), m_flagConstExpr(constant) {}

LExprValue::LExprValue(const LValue& value) : m_value(value) {}

// Borrows the list: whoever passes a raw pointer must keep it alive as long as this record and its
// copies. The overload below shares ownership instead.
LExprValue::LExprValue(LClass* cls, LFunctionList* functions)
    : m_value(LType(cls), nullptr), m_kind(exprFunctionList), m_pFuncList(functions) {}

// m_pFuncList is set in both overloads, so readers need only that one pointer. It is read from
// functions before the move, which requires m_pFuncList to be declared ahead of m_spFuncList, as
// members are initialised in declaration order.
LExprValue::LExprValue(LClass* cls, std::shared_ptr<LFunctionList> functions)
    : m_value(LType(cls), nullptr), m_kind(exprFunctionList), m_pFuncList(functions.get()),
      m_spFuncList(std::move(functions)) {}

// The index vector is kept as a pointer and not copied, so it has to outlive the record.
LExprValue::LExprValue(LClass* cls, LClass* searched, const std::vector<int32_t>* indices)
    : m_value(LType(cls), nullptr), m_flagConstExpr(false), m_kind(exprClassFunctions), m_pFuncClass(searched),
      m_pFuncIndices(indices) {}

LExprValue::LExprValue(LNamespace* scope) : m_kind(exprNamespace), m_pNamespace(scope) {
  // Adds the count for the reference that m_pNamespace keeps; the pointer passed in stays the
  // caller's.
  LPtr<LNamespace>::AddRef(scope);
}

// Copies share their operands with the original instead of cloning the tree, so a change made to
// an operand record is seen through both.
LExprValue::LExprValue(const LExprValue& other)
    : m_value(other.m_value), m_flagConstExpr(other.m_flagConstExpr), m_flagShareObject(other.m_flagShareObject),
      m_flagByValue(other.m_flagByValue), m_kind(other.m_kind), m_pFuncList(other.m_pFuncList), m_spFuncList(other.m_spFuncList),
      m_pFuncClass(other.m_pFuncClass), m_pFuncIndices(other.m_pFuncIndices), m_pOperatorDef(other.m_pOperatorDef),
      m_pNamespace(other.m_pNamespace), m_spOperand1(other.m_spOperand1), m_spOperand2(other.m_spOperand2) {}

LExprValue& LExprValue::operator=(const LExprValue& other) {
  // Needed because the operands are moved out below: assigning a record to itself would read them
  // back empty.
  if (this == &other) return *this;
  // The old operands go last, after every field holds the new ones: they
  // may be what other hangs from.
  Shared oldOperand1 = std::move(m_spOperand1), oldOperand2 = std::move(m_spOperand2);
  m_value = other.m_value;
  m_flagConstExpr = other.m_flagConstExpr;
  m_flagShareObject = other.m_flagShareObject;
  m_flagByValue = other.m_flagByValue;
  m_kind = other.m_kind;
  m_pFuncList = other.m_pFuncList;
  m_spFuncList = other.m_spFuncList;
  m_pFuncClass = other.m_pFuncClass;
  m_pFuncIndices = other.m_pFuncIndices;
  m_pOperatorDef = other.m_pOperatorDef;
  m_pNamespace = other.m_pNamespace;
  m_spOperand1 = other.m_spOperand1;
  m_spOperand2 = other.m_spOperand2;
  return *this;
}

// Takes the tree apart with a list of its own, since plain member destruction would nest one
// destructor call per level. A record stripped of its operands is destroyed with nothing left to
// descend into. One that still has another holder is only let go, and its operands stay in place.
LExprValue::~LExprValue() {
  std::vector<Shared> pending;
  if (m_spOperand1) pending.push_back(std::move(m_spOperand1));
  if (m_spOperand2) pending.push_back(std::move(m_spOperand2));
  while (!pending.empty()) {
    Shared at = std::move(pending.back());
    pending.pop_back();
    // The last holder takes the operands out before the record goes.
    if (at.use_count() == 1) {
      if (at->m_spOperand1) pending.push_back(std::move(at->m_spOperand1));
      if (at->m_spOperand2) pending.push_back(std::move(at->m_spOperand2));
    }
  }
}

// Resets the whole value first, so that nothing of the old one remains under the new type. Kind
// and operands are not touched.
void LExprValue::SetType(const LType& type) {
  m_value = LValue();
  m_value.m_type = type;
  m_flagConstExpr = false;
}

// Operands stay attached, and IsConstExpr still looks at them: the record tests as constant only
// if they are constant too.
void LExprValue::SetConstValue(const LValue& value) {
  m_value = value;
  m_flagConstExpr = true;
}

// Picks the narrowest type that holds the value, unsigned for zero and above, signed below. 200
// becomes typeUint8, 256 typeUint16, -1 typeInt8 and -129 typeInt16. 5000000000 exceeds 0xFFFFFFFF
// and keeps typeInt64.
LExprValue::Shared LExprValue::ConstInteger(int64_t value) {
  int32_t code = typeInt64;
  if (value >= 0) {
    if (value <= 0xFF) code = typeUint8;
    else if (value <= 0xFFFF) code = typeUint16;
    else if (value <= 0xFFFFFFFFll) code = typeUint32;
  } else if (value >= -128) {
    code = typeInt8;
  } else if (value >= -32768) {
    code = typeInt16;
  } else if (value >= INT32_MIN) {
    code = typeInt32;
  }
  auto made = std::make_shared<LExprValue>();
  // All 64 bits are stored whatever the code, so -1 is kept sign-extended as 0xFFFFFFFFFFFFFFFF
  // even under typeInt8.
  made->m_value = LValue(code, static_cast<uint64_t>(value));
  made->m_flagByValue = true;
  return made;
}

LExprValue::Shared LExprValue::ConstFloat(double value) {
  auto made = std::make_shared<LExprValue>();
  // The payload holds the bits of a double even under typeFloat, for example 0x3FF0000000000000
  // for 1.0. A reader must not take it for a 32-bit float pattern.
  made->m_value = LValue(typeFloat, std::bit_cast<uint64_t>(value));
  return made;
}

LExprValue::Shared LExprValue::ConstDouble(double value) {
  auto made = std::make_shared<LExprValue>();
  made->m_value = LValue(typeDouble, std::bit_cast<uint64_t>(value));
  return made;
}

LExprValue::Shared LExprValue::ConstObject(const LPtr<LObject>& object) {
  // Detach empties the pointer it is called on, so it is done on a second one; the caller's
  // pointer keeps its own reference.
  LPtr<LObject> held(object);
  auto made = std::make_shared<LExprValue>();
  made->m_value = LValue(held.Detach());
  return made;
}

LExprValue::Shared LExprValue::ConstString(LVirtualMachine* machine, const LString& text) {
  auto made = std::make_shared<LExprValue>();
  // Without a machine the string object is made with a null class.
  made->m_value = LValue(new LStringObj(machine ? machine->GetStringClass() : nullptr, text));
  return made;
}

namespace {

// The object of a constant expression of kind below 6 with an object type.
LObject* ConstObjectOf(const LExprValue& value) {
  // Codes up to typeDouble carry no object. The constant test stands last because it may have to
  // walk the whole operand tree.
  if (value.m_kind >= 6 || value.m_value.m_type.m_code <= typeDouble || !value.IsConstExpr()) return nullptr;
  return value.m_value.m_object.Ptr();
}

// The same object without the constant test.
LObject* ObjectOf(const LExprValue& value) {
  if (value.m_kind >= 6 || value.m_value.m_type.m_code <= typeDouble) return nullptr;
  return value.m_value.m_object.Ptr();
}

}  // namespace

// Null covers every failed condition: wrong kind, not constant, no object, or an object of another
// class. The pointer is borrowed and no reference is added for it.
LClass* LExprValue::GetConstClass() const { return dynamic_cast<LClass*>(ConstObjectOf(*this)); }

LFunctionObj* LExprValue::GetConstFunction() const { return dynamic_cast<LFunctionObj*>(ConstObjectOf(*this)); }

LClass* LExprValue::GetObjectClass() const { return dynamic_cast<LClass*>(ObjectOf(*this)); }

// Unlike the raw getters above, this one gives the caller a counted pointer, so the reference is
// added before the result is built.
LPtr<LFunctionObj> LExprValue::GetObjectFunction() const {
  LFunctionObj* function = dynamic_cast<LFunctionObj*>(ObjectOf(*this));
  LPtr<LFunctionObj>::AddRef(function);
  return LPtr<LFunctionObj>(function);
}

// Turns 0 into 1 and 6 into 7 and leaves other kinds alone. The old kind is returned because
// UnmarkKind is no exact undo: a record that was already 1 stays 1 here, yet UnmarkKind would make
// it 0.
int32_t LExprValue::MarkKind() {
  const int32_t old = m_kind;
  if (m_kind == 0) m_kind = 1;
  else if (m_kind == 6) m_kind = 7;
  return old;
}

int32_t LExprValue::UnmarkKind() {
  const int32_t old = m_kind;
  if (m_kind == 1) m_kind = 0;
  else if (m_kind == 7) m_kind = 6;
  return old;
}

bool LExprValue::IsStoredKind() const {
  return m_kind == 1 || m_kind == 7 || m_kind == 8 || m_kind == 9 || m_flagVariable || IsKind6WithStoredFirst();
}

namespace {

// The first operand of at; null where the walk down the first operands
// comes back to a record it passed (a ring made by a faulty caller). The
// second pointer moves at half the speed and meets the first in a ring.
const LExprValue* NextFirst(const LExprValue* at, const LExprValue*& behind, bool& moveBehind) {
  // In a ring of A and B, started at A with behind at A, the steps go to B and back to A, and the
  // third finds next and behind both at B and returns null. behind and moveBehind belong to a
  // single walk and must start fresh for each.
  const LExprValue* next = at->m_spOperand1.get();
  if (moveBehind) behind = behind->m_spOperand1.get();
  moveBehind = !moveBehind;
  return next == behind ? nullptr : next;
}

}  // namespace

// Looks for the modifier on this record and goes on to the first operand only from kinds 6 and 7.
// Modifiers count only on types above typeDouble. A chain that ends or closes into a ring gives
// false.
bool LExprValue::IsFetchAddrType() const {
  const LExprValue* behind = this;
  bool moveBehind = false;
  for (const LExprValue* at = this; at; at = NextFirst(at, behind, moveBehind)) {
    const LType& type = at->m_value.m_type;
    if (type.m_code > typeDouble && (type.m_modifiers & modifierFetchAddr)) return true;
    if (at->m_kind != 6 && at->m_kind != 7) return false;
  }
  return false;
}

bool LExprValue::IsConstExpr() const {
  if (!m_flagConstExpr) return false;
  // Settles the common case of a record without operands before any container is allocated.
  if (!m_spOperand1 && !m_spOperand2) return true;
  // Walked with a list of its own: long operator chains nest deeply. Each
  // record is visited once: operands shared by several parents would make
  // the paths through a tree exponentially many, and a ring endless.
  std::vector<const LExprValue*> pending{this};
  std::unordered_set<const LExprValue*> seen{this};
  while (!pending.empty()) {
    const LExprValue* at = pending.back();
    pending.pop_back();
    if (!at->m_flagConstExpr) return false;
    for (const LExprValue* operand : {at->m_spOperand1.get(), at->m_spOperand2.get()}) {
      // insert reports true only for a record not met before. With 40 levels whose two operands
      // are the same record, this visits 41 records instead of following 2^40 paths.
      if (operand && seen.insert(operand).second) pending.push_back(operand);
    }
  }
  return true;
}

LPtr<LNamespace> LExprValue::GetNamespace() const { return m_pNamespace; }

// Follows the first operands to the last one: for a holding b holding c it returns c. The record
// itself is not a candidate, so one without a first operand gives null.
LExprValue::Shared LExprValue::GetInnermostFirst() const {
  Shared at = m_spOperand1;
  if (!at) return nullptr;
  const LExprValue* behind = this;
  bool moveBehind = false;
  while (at->m_spOperand1) {
    // A ring has no record whose first operand is empty.
    if (!NextFirst(at.get(), behind, moveBehind)) return nullptr;
    at = at->m_spOperand1;
  }
  return at;
}

// Both slots are overwritten, so an empty argument clears its slot. Taking the operands by value
// keeps them alive while the old ones are released, which matters when a new operand hangs below
// an old one.
void LExprValue::SetKindWith(int32_t kind, Shared operand1, Shared operand2) {
  m_kind = kind;
  m_spOperand1 = std::move(operand1);
  m_spOperand2 = std::move(operand2);
}

// The result refers to the slot inside the list, so it should be copied if it is needed after the
// list changes.
const LExprValue::Shared& LExprValueList::Push(LExprValue::Shared value) {
  push_back(std::move(value));
  return back();
}

const LExprValue::Shared& LExprValueList::PushBoolean(bool value) {
  auto made = std::make_shared<LExprValue>();
  made->m_value = LValue(typeBoolean, value ? 1 : 0);
  return Push(std::move(made));
}

// The type is typeInt64 for any value, whereas ConstInteger would narrow it.
const LExprValue::Shared& LExprValueList::PushLong(int64_t value) {
  auto made = std::make_shared<LExprValue>();
  made->m_value = LValue(typeInt64, static_cast<uint64_t>(value));
  return Push(std::move(made));
}

const LExprValue::Shared& LExprValueList::PushDouble(double value) {
  auto made = std::make_shared<LExprValue>();
  made->m_value = LValue(typeDouble, std::bit_cast<uint64_t>(value));
  return Push(std::move(made));
}

const LExprValue::Shared& LExprValueList::PushConst(const LType& type, LObject* object) {
  return Push(std::make_shared<LExprValue>(type, object, true, false, 0));
}

const LExprValue::Shared& LExprValueList::PushType(const LType& type) {
  auto made = std::make_shared<LExprValue>();
  // SetType clears the constant flag, so the pushed record stands for a type and does not test as
  // constant.
  made->SetType(type);
  return Push(std::move(made));
}

// Compares addresses and not contents. A record pushed twice is found at its lower index.
int32_t LExprValueList::IndexOf(const LExprValue* value) const {
  for (size_t i = 0; i < size(); ++i) {
    if ((*this)[i].get() == value) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t LExprValueList::ReverseIndexOf(const LExprValue* value) const {
  const int32_t index = IndexOf(value);
  // The -1 for a missing record is passed on as it is and must not go through the index
  // conversion.
  return index < 0 ? -1 : GetReverseIndex(index);
}

void LExprValueList::Pop(int32_t n) {
  if (n <= 0) return;
  // The comparison comes before the subtraction, which would wrap in unsigned arithmetic: popping
  // 5 from a list of 3 empties it. The test above has already excluded negative n, so the casts
  // are exact.
  resize(static_cast<size_t>(n) >= size() ? 0 : size() - static_cast<size_t>(n));
}

// Clears slots but does not remove them, so the indices of the remaining records stay valid. The
// result is the number of empty slots at the top, which the caller can hand to Pop.
int32_t LExprValueList::PurgeUnshared() {
  // Passes go forth and back: a record released by clearing its holder's
  // slot is met in the same pass whichever side of the holder it lies, in
  // the two usual shapes of a stack (later records holding earlier ones or
  // the other way), so a long stack needs no pass per record.
  bool forward = true;
  for (bool cleared = true; cleared; forward = !forward) {
    cleared = false;
    const size_t count = size();
    for (size_t i = 0; i < count; i++) {
      auto& slot = (*this)[forward ? i : count - 1 - i];
      // A count of 1 means that the slot is the only holder. If slot 1 holds the record in slot 0
      // as an operand, the first pass skips slot 0 at count 2 and clears slot 1; the backward pass
      // then finds slot 0 at count 1. The third pass clears nothing and ends the loop.
      if (slot && slot.use_count() == 1) {
        slot.reset();
        cleared = true;
      }
    }
  }
  int32_t empty = 0;
  // Stops at the first record from the top, so gaps further down are not counted: empty, record,
  // empty, empty gives 2.
  for (auto at = rbegin(); at != rend() && !*at; ++at) ++empty;
  return empty;
}

}  // namespace Vantor
