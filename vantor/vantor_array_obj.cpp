/*
 * Keeps counted object references in growable lists, and in maps that add names for the same list
 * slots, and copies, casts, merges and writes them as expression text. A filled slot owns one
 * reference. The element flag guards the list and the name flag the names; both spin and cannot be
 * taken twice by one thread, so elements are cloned, cast and written with the element flag free.
 * Cloning pairs sources with copies in a thread-local list, while text, cast and merge walks use a
 * thread-local path; these end cycles and bound the depth.
 */
#include "vantor/vantor_array_obj.h"

#include <algorithm>
#include <new>
#include <utility>

#include "vantor/compiler/vantor_message_text.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The arrays being cloned on this thread, each with its clone.
thread_local std::vector<std::pair<LObject*, LObject*>> t_cloning;
constexpr size_t kMaxNestedClones = 256;

// The containers on this thread's current walk path.
thread_local std::vector<const LObject*> t_walkPath;
constexpr size_t kMaxWalkDepth = 256;

constexpr const char16_t* kCastText = MessageText(msgElementTypeMismatch);
constexpr const char16_t* kIndexOutOfBoundsText = MessageText(msgIndexOutOfRange);

// The elements with one reference each, read under the flag.
std::vector<LPtr<LObject>> SnapshotOf(LArrayObj& array) {
  std::vector<LPtr<LObject>> elements;
  array.LockElements();
  try {
    // Only this reserve can run out of memory: the appends below fit the room it made, so no
    // counted reference is lost midway. On failure the caller gets an empty list.
    elements.reserve(array.m_elements.size());
    for (LObject* element : array.m_elements) {
      LPtr<LObject>::AddRef(element);
      elements.emplace_back(element);
    }
  } catch (const std::bad_alloc&) {
    elements.clear();
  }
  array.UnlockElements();
  return elements;
}

}  // namespace

LWalkStep::LWalkStep(const LObject* object) {
  // A refused step leaves m_entered false, so its destructor pops nothing. With A holding B and B
  // holding A, the path grows to A, B and the second step for A is refused. The same object twice
  // side by side is entered both times, because its first step has ended by then.
  if (t_walkPath.size() >= kMaxWalkDepth) return;
  if (std::find(t_walkPath.begin(), t_walkPath.end(), object) != t_walkPath.end()) return;
  t_walkPath.push_back(object);
  m_entered = true;
}

LWalkStep::~LWalkStep() {
  // Pops the last entry without looking at it, so steps must end in the reverse order they began,
  // as local variables do.
  if (m_entered) t_walkPath.pop_back();
}

void LArrayObj::CloneElementsOf(LArrayObj& copy, LArrayObj& source) {
  t_cloning.emplace_back(&source, &copy);
  for (LObject*& element : copy.m_elements) {
    if (!element) continue;
    LObject* clone = nullptr;
    // An element whose clone is already under way is tied to that clone. For an array A that holds
    // itself, t_cloning has the pair A and its copy, so the slot in the copy ends up pointing at
    // the copy.
    for (const auto& [from, to] : t_cloning) {
      if (from == element) {
        clone = to;
        break;
      }
    }
    if (clone) {
      LPtr<LObject>::AddRef(clone);
    } else if (t_cloning.size() >= kMaxNestedClones) {
      continue;  // shared: the copy already holds a reference
    } else {
      clone = element->CloneObject();
    }
    // Gives back the reference the copy constructor counted for the original; the slot then owns
    // the reference to the clone.
    LPtr<LObject>::Release(element);
    element = clone;
  }
  t_cloning.pop_back();
}

LObject* LArrayObj::CloneObject() {
  auto* copy = new LArrayObj(*this);
  if (copy) CloneElementsOf(*copy, *this);
  return copy;
}

LObject* LArrayObj::DuplicateObject() { return new LArrayObj(*this); }

LObject* LMapObj::CloneObject() {
  auto* copy = new LMapObj(*this);
  if (copy) CloneElementsOf(*copy, *this);
  return copy;
}

LObject* LMapObj::DuplicateObject() { return new LMapObj(*this); }

LArrayObj::LArrayObj(const LArrayObj& other) : LObject(other), m_maxLength(other.m_maxLength) {
  // Locking writes to the flag, hence the const_cast. The references are counted before the flag
  // is freed, or another thread could release an element between the copy and its count.
  auto& source = const_cast<LArrayObj&>(other);
  source.LockElements();
  m_elements = other.m_elements;
  for (LObject* element : m_elements) LPtr<LObject>::AddRef(element);
  source.UnlockElements();
}

int64_t LArrayObj::GetElementCount() {
  LockElements();
  const int64_t count = static_cast<int64_t>(m_elements.size());
  UnlockElements();
  return count;
}

LObject* LArrayObj::GetElementAt(int64_t index) {
  LockElements();
  LObject* element = nullptr;
  if (index >= 0 && static_cast<uint64_t>(index) < m_elements.size()) {
    element = m_elements[static_cast<size_t>(index)];
    // Counted while the flag is held, so that a removal on another thread cannot release the
    // element first.
    LPtr<LObject>::AddRef(element);
  }
  UnlockElements();
  return element;
}

LObject* LArrayObj::SetElementAt(int64_t index, LObject* object) {
  if (object) {
    LClass* elementClass = GetElementClass();
    // Only the result 1 counts as a fit. An object without class is refused here, whereas
    // LMapObj::FitsElementClass lets it in.
    if (elementClass && (!object->m_class || object->m_class->IsInstanceOf(elementClass) != 1)) {
      LContext::ThrowExceptionOnCurrent(kCastText, u"ClassCastException");
      return object;  // not stored: handed back for release
    }
  }
  LockElements();
  // An index past the end grows the list: with 2 elements and index 5 it becomes 6 long, slots 2
  // to 4 stay null, slot 5 takes the object and null is returned as the previous element.
  if (index < 0 || static_cast<uint64_t>(index) >= m_elements.size()) {
    // Beyond the element cap the nulls up to the index are not made.
    bool grown = index >= 0 && static_cast<uint64_t>(index) < m_maxLength &&
                 static_cast<uint64_t>(index) < kMaxArrayElements;
    if (grown) {
      try {
        m_elements.resize(static_cast<size_t>(index) + 1, nullptr);
      } catch (const std::bad_alloc&) {
        grown = false;
      }
    }
    if (!grown) {
      // The flag is freed first, as releasing the object may lead back to this array. Null is
      // returned because the reference is already given up; after a class mismatch the caller gets
      // the object back and releases it.
      UnlockElements();
      LContext::ThrowExceptionOnCurrent(kIndexOutOfBoundsText, u"IndexOutOfBoundsException");
      LPtr<LObject>::Release(object);
      return nullptr;
    }
  }
  LObject* previous = m_elements[static_cast<size_t>(index)];
  m_elements[static_cast<size_t>(index)] = object;
  UnlockElements();
  return previous;
}

void LArrayObj::RemoveAt(int64_t index) {
  LockElements();
  LObject* removed = nullptr;
  // An index outside the list changes nothing and raises no exception. The slot's reference moves
  // to removed and is released only once the flag is free, since a release that reached this array
  // would otherwise spin for ever.
  if (index >= 0 && static_cast<uint64_t>(index) < m_elements.size()) {
    removed = m_elements[static_cast<size_t>(index)];
    m_elements.erase(m_elements.begin() + index);
  }
  UnlockElements();
  LPtr<LObject>::Release(removed);
}

LClass* LArrayObj::GetElementClass() const {
  auto* arrayClass = dynamic_cast<LArrayClass*>(m_class);
  return arrayClass ? arrayClass->m_elementClass : nullptr;
}

void LArrayObj::GetElementTypeAt(LType& type, int64_t) {
  auto* arrayClass = dynamic_cast<LArrayClass*>(m_class);
  if (!arrayClass) {
    type = LType();
    return;
  }
  LClass* element = arrayClass->m_elementClass;
  if (!element) {
    LVirtualMachine* machine = MachineOf(m_class);
    element = machine ? machine->GetObjectClass() : nullptr;
  }
  type = LType(element);
}

bool LArrayObj::AsString(LString& text) { return AsExpression(text, 0, 0); }

bool LArrayObj::AsExpression(LString& text, int32_t indent, int32_t options) {
  const LWalkStep step(this);
  if (!step) {
    text = std::u16string(u"null");
    return true;
  }
  const bool compact = (options & 1) != 0;
  // The texts are made from a snapshot, since an element's own text may read this array and would
  // spin on a held flag.
  std::vector<LPtr<LObject>> elements = SnapshotOf(*this);
  LString result = std::u16string(compact ? u"[" : u"[ ");
  LString piece;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i) result.append(compact ? u"," : u", ");
    ToExpression(piece, elements[i].Ptr(), indent, options);
    // The sum is taken in 64 bits before appending. A text over the limit is replaced as a whole
    // by null and not cut off in the middle.
    if (uint64_t(result.size()) + piece.size() > kMaxArrayElements) {
      text = std::u16string(u"null");
      return true;
    }
    result.append(piece);
  }
  result.append(compact ? u"]" : u" ]");
  text = std::move(result);
  return true;
}

LObject* LArrayObj::CastClass(LClass* target) {
  if (LObject* cast = LObject::CastClass(target)) return cast;
  auto* arrayClass = dynamic_cast<LArrayClass*>(target);
  if (!arrayClass) return nullptr;
  LClass* elementClass = arrayClass->m_elementClass;
  if (!elementClass) {
    LPtr<LObject>::AddRef(this);
    return this;
  }
  // An array met again inside its own cast cannot be converted.
  const LWalkStep step(this);
  if (!step) return nullptr;
  std::vector<LPtr<LObject>> elements = SnapshotOf(*this);
  // result owns the new array, so an early return below frees it with the casts stored so far;
  // Detach hands that reference to the caller. No flag is needed, as no other thread has the array
  // yet.
  LPtr<LArrayObj> result(new LArrayObj(target));
  if (!result) return nullptr;
  try {
    result->m_elements.reserve(elements.size());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (LPtr<LObject>& element : elements) {
    LObject* cast = nullptr;
    if (element) {
      cast = element->CastClass(elementClass);
      if (!cast) return nullptr;
    }
    result->m_elements.push_back(cast);
  }
  return result.Detach();
}

bool LArrayObj::MergeFrom(LObject* source) {
  if (!source || !dynamic_cast<LArrayClass*>(m_class)) return false;
  LPtr<LObject> cast(source->CastClass(m_class));
  auto* array = dynamic_cast<LArrayObj*>(cast.Ptr());
  if (!array) return false;
  CopyWithClonesFrom(*array);
  return true;
}

bool LArrayObj::ConvertElement(LObject* object, LPtr<LObject>& converted) {
  LClass* elementClass = object ? GetElementClass() : nullptr;
  if (!elementClass) {
    // LPtr takes over a raw pointer without counting it, so the reference is added by hand first.
    // The result of CastClass below already brings its own.
    LPtr<LObject>::AddRef(object);
    converted = LPtr<LObject>(object);
    return true;
  }
  converted = LPtr<LObject>(object->CastClass(elementClass));
  if (converted) return true;
  LContext::ThrowExceptionOnCurrent(kCastText, u"ClassCastException");
  return false;
}

void LArrayObj::CopyWithClonesFrom(LArrayObj& source) {
  std::vector<LPtr<LObject>> elements = SnapshotOf(source);
  // The clones are made with no flag held; a container on the current walk
  // path is shared instead of cloned again.
  std::vector<LObject*> clones(elements.size(), nullptr);
  {
    const LWalkStep step(&source);
    for (size_t i = 0; i < elements.size(); ++i) {
      LObject* element = elements[i].Ptr();
      if (!element) continue;
      // Refused for an element that is the source itself, as step has already put the source on
      // the path, and also once the path is full.
      const LWalkStep inner(element);
      if (step && inner) {
        clones[i] = element->CloneObject();
      } else {
        LPtr<LObject>::AddRef(element);
        clones[i] = element;
      }
    }
  }
  std::vector<LObject*> released;
  LockElements();
  try {
    // Makes room for all references that could be given up, so the push_back calls in the loop
    // below cannot throw while the flag is held. If memory runs out in this block, the list is
    // unchanged and only the clones are released.
    released.reserve(m_elements.size() + clones.size());
    if (m_elements.size() > clones.size()) {
      released.assign(m_elements.begin() + std::ptrdiff_t(clones.size()), m_elements.end());
    }
    m_elements.resize(clones.size(), nullptr);
  } catch (const std::bad_alloc&) {
    UnlockElements();
    ReleaseFlat(clones);
    return;
  }
  // With a, b, c here and x, null in the source, c is already in released and the list is a, b.
  // The loop swaps a for the clone of x and keeps b, so c and a are released.
  for (size_t i = 0; i < clones.size(); ++i) {
    if (!clones[i]) continue;
    if (m_elements[i]) released.push_back(m_elements[i]);
    m_elements[i] = clones[i];
  }
  UnlockElements();
  ReleaseFlat(released);
}

void LArrayObj::RemoveAll() {
  // Released outside the flag: an element's release may reach this array.
  LockElements();
  std::vector<LObject*> removed;
  // The swap empties the array before anything is released, so code reached by a release finds an
  // empty list.
  removed.swap(m_elements);
  UnlockElements();
  ReleaseFlat(removed);
}

}  // namespace Vantor

namespace Vantor {

// The WithoutElements base constructor leaves the list empty; the plain copy constructor would
// read it before the names, under the element flag alone.
LMapObj::LMapObj(const LMapObj& other) : LArrayObj(other, WithoutElements{}) {
  // Names and elements read together: a change between them would leave
  // names at the wrong elements.
  auto& source = const_cast<LMapObj&>(other);
  source.LockNames();
  source.LockElements();
  m_names = other.m_names;
  m_elements = other.m_elements;
  for (LObject* element : m_elements) LPtr<LObject>::AddRef(element);
  source.UnlockElements();
  source.UnlockNames();
}

LObject* LMapObj::GetElementAs(const std::u16string& name) {
  const int64_t index = FindElementAs(name);
  return index < 0 ? nullptr : GetElementAt(index);
}

int64_t LMapObj::FindElementAs(const std::u16string& name) {
  LockNames();
  auto found = m_names.find(name);
  const int64_t index = found == m_names.end() ? -1 : int64_t(found->second);
  UnlockNames();
  return index;
}

bool LMapObj::GetElementNameAt(LString& name, int64_t index) {
  LockNames();
  for (const auto& [text, at] : m_names) {
    // Names are sorted by text and not by index, so this is a linear search. A negative index
    // matches nothing, as the stored index is widened to 64 bits for the comparison.
    if (at == index) {
      std::u16string copy = text;
      UnlockNames();
      name = copy;
      return true;
    }
  }
  UnlockNames();
  return false;
}

LClass* LMapObj::GetMapElementClass() const {
  auto* mapClass = dynamic_cast<LMapClass*>(m_class);
  return mapClass ? mapClass->m_elementClass : nullptr;
}

bool LMapObj::FitsElementClass(LObject* object) {
  if (!object || !object->m_class) return true;
  LClass* elementClass = GetMapElementClass();
  if (!elementClass || object->m_class->IsInstanceOf(elementClass) == 1) return true;
  LContext::ThrowExceptionOnCurrent(kCastText, u"ClassCastException");
  return false;
}

LObject* LMapObj::SetElementAt(int64_t index, LObject* object) {
  LockElements();
  if (index < 0 || static_cast<uint64_t>(index) >= m_elements.size()) {
    UnlockElements();
    LContext::ThrowExceptionOnCurrent(kIndexOutOfBoundsText, u"IndexOutOfBoundsException");
    LPtr<LObject>::Release(object);
    return nullptr;
  }
  UnlockElements();
  // The class check runs with the element flag free, which is why the bounds are tested again
  // after it: the list may have shrunk meanwhile. A bad index is thus reported ahead of a wrong
  // class.
  if (!FitsElementClass(object)) return object;
  LockElements();
  if (static_cast<uint64_t>(index) >= m_elements.size()) {
    UnlockElements();
    LContext::ThrowExceptionOnCurrent(kIndexOutOfBoundsText, u"IndexOutOfBoundsException");
    LPtr<LObject>::Release(object);
    return nullptr;
  }
  LObject* previous = m_elements[static_cast<size_t>(index)];
  m_elements[static_cast<size_t>(index)] = object;
  UnlockElements();
  return previous;
}

LObject* LMapObj::SetElementAs(const std::u16string& name, LObject* object) {
  // The name flag stays held from the search to the append, so two threads cannot both miss a name
  // and append it twice. SetElementAt takes only the element flag, which keeps the order of names
  // before elements.
  LockNames();
  auto found = m_names.find(name);
  if (found != m_names.end()) {
    LObject* previous = SetElementAt(found->second, object);
    UnlockNames();
    return previous;
  }
  if (!FitsElementClass(object)) {
    UnlockNames();
    return object;
  }
  LockElements();
  bool stored = m_elements.size() < m_maxLength && m_elements.size() < kMaxArrayElements;
  if (stored) {
    try {
      // Doubling: a room of one more each time copied every element on
      // every append (100,000 names took over a second).
      if (m_elements.size() == m_elements.capacity())
        m_elements.reserve(std::min<size_t>(std::max<size_t>(16, m_elements.size() * 2), kMaxArrayElements));
      // The new name gets the current count, the slot that push_back fills next. The name goes in
      // first because its node may still fail to allocate, and then neither names nor elements
      // have changed. The room goes from 16 to 32 to 64 and on up to the cap; a full list of 5
      // goes to 16.
      m_names.emplace(name, static_cast<uint32_t>(m_elements.size()));
      m_elements.push_back(object);  // room reserved above
    } catch (const std::bad_alloc&) {
      stored = false;
    }
  }
  UnlockElements();
  UnlockNames();
  if (!stored) {
    LContext::ThrowExceptionOnCurrent(kIndexOutOfBoundsText, u"IndexOutOfBoundsException");
    LPtr<LObject>::Release(object);
  }
  return nullptr;
}

void LMapObj::GetElementTypeAt(LType& type, int64_t) {
  auto* mapClass = dynamic_cast<LMapClass*>(m_class);
  if (!mapClass) {
    type = LType();
    return;
  }
  LClass* element = mapClass->m_elementClass;
  if (!element) {
    LVirtualMachine* machine = MachineOf(m_class);
    element = machine ? machine->GetObjectClass() : nullptr;
  }
  type = LType(element);
}

void LMapObj::GetElementTypeAs(LType& type, const std::u16string&) { LMapObj::GetElementTypeAt(type, 0); }

bool LMapObj::AsString(LString& text) { return AsExpression(text, 0, 0); }

// A namespace is sent to its virtual AsString before a step is entered. LMapObj::AsString only
// leads back here, so that branch relies on the derived class having its own.
bool LMapObj::AsExpression(LString& text, int32_t indent, int32_t options) {
  // Namespaces and classes read as their names, not as their members.
  if (dynamic_cast<LNamespace*>(this)) return AsString(text);
  const LWalkStep step(this);
  if (!step) {
    text = std::u16string(u"null");
    return true;
  }
  const bool compact = (options & 1) != 0;
  // Names and element references read together, written with no flag held.
  std::vector<std::pair<std::u16string, LPtr<LObject>>> entries;
  LockNames();
  LockElements();
  try {
    entries.reserve(m_names.size());
    for (const auto& [name, index] : m_names) {
      // A name can point past the list for a moment, as when CloneFrom has swapped in the names
      // but not yet the elements; it is then written with a null element.
      LObject* element = index < m_elements.size() ? m_elements[index] : nullptr;
      LPtr<LObject>::AddRef(element);
      entries.emplace_back(name, LPtr<LObject>(element));
    }
  } catch (const std::bad_alloc&) {
    entries.clear();
  }
  UnlockElements();
  UnlockNames();
  LString result = std::u16string(compact ? u"{" : u"{ ");
  LString piece;
  bool first = true;
  for (const auto& [name, element] : entries) {
    if (!first) result.append(compact ? u"," : u", ");
    first = false;
    // Only the wide form writes a name bare, and only if it is a valid symbol name: { a: 1 }
    // becomes {"a":1} in compact form.
    if (!compact && LStringParser::IsValidSymbolName(name.c_str())) {
      result.append(name);
    } else {
      result.append(u"\"");
      if (!name.empty()) result.append(LStringParser::EncodeStringLiteral(name.c_str(), uint32_t(name.size())));
      result.append(u"\"");
    }
    result.append(compact ? u":" : u": ");
    ToExpression(piece, element.Ptr(), indent, options);
    if (uint64_t(result.size()) + piece.size() > kMaxArrayElements) {
      text = std::u16string(u"null");
      return true;
    }
    result.append(piece);
  }
  result.append(compact ? u"}" : u" }");
  text = std::move(result);
  return true;
}

LObject* LMapObj::CastClass(LClass* target) {
  if (LObject* cast = LObject::CastClass(target)) return cast;
  auto* mapClass = dynamic_cast<LMapClass*>(target);
  if (!mapClass) return nullptr;
  LClass* elementClass = mapClass->m_elementClass;
  if (!elementClass) {
    LPtr<LObject>::AddRef(this);
    return this;
  }
  const LWalkStep step(this);
  if (!step) return nullptr;
  LPtr<LMapObj> result(new LMapObj(target));
  if (!result) return nullptr;
  std::vector<LPtr<LObject>> elements;
  LockNames();
  LockElements();
  // Names and references are read together under both flags, and the casts wait until both are
  // free. A memory failure is only noted here, so that the flags are freed before the return.
  bool copied = true;
  try {
    result->m_names = m_names;
    elements.reserve(m_elements.size());
    for (LObject* element : m_elements) {
      LPtr<LObject>::AddRef(element);
      elements.emplace_back(element);
    }
    result->m_elements.reserve(m_elements.size());
  } catch (const std::bad_alloc&) {
    copied = false;
  }
  UnlockElements();
  UnlockNames();
  if (!copied) return nullptr;
  for (LPtr<LObject>& element : elements) {
    LObject* cast = nullptr;
    if (element) {
      cast = element->CastClass(elementClass);
      if (!cast) return nullptr;
    }
    // Appended in list order with nulls kept, so the indices in the copied names still fit.
    result->m_elements.push_back(cast);
  }
  return result.Detach();
}

bool LMapObj::MergeFrom(LObject* source) {
  if (!source || !dynamic_cast<LMapClass*>(m_class)) return false;
  LPtr<LObject> cast(source->CastClass(m_class));
  auto* map = dynamic_cast<LMapObj*>(cast.Ptr());
  if (!map) return false;
  CloneFrom(*map);
  return true;
}

void LMapObj::CloneFrom(LMapObj& source) {
  std::map<std::u16string, uint32_t> names;
  source.LockNames();
  try {
    names = source.m_names;
  } catch (const std::bad_alloc&) {
    source.UnlockNames();
    return;
  }
  source.UnlockNames();
  LockNames();
  // After the swap the old names sit in the local map and are freed with it, outside the flag.
  // Until the elements follow, a new name may point past the list, and GetElementAt answers null
  // for it.
  m_names.swap(names);
  UnlockNames();
  CopyWithClonesFrom(source);
  // A name may only point below the count: the source may have shrunk
  // between the two reads.
  const int64_t count = GetElementCount();
  LockNames();
  for (auto at = m_names.begin(); at != m_names.end();) {
    // With 2 elements in the list, a name for index 2 is erased and names for 0 and 1 stay.
    at = at->second >= count ? m_names.erase(at) : std::next(at);
  }
  UnlockNames();
}

void LMapObj::RemoveAt(int64_t index) {
  // The element and the names move under both flags at once; the removed
  // element is released outside them (its release may reach this map).
  LockNames();
  LockElements();
  LObject* removed = nullptr;
  const bool inside = index >= 0 && static_cast<uint64_t>(index) < m_elements.size();
  if (inside) {
    removed = m_elements[static_cast<size_t>(index)];
    m_elements.erase(m_elements.begin() + index);
  }
  UnlockElements();
  for (auto at = m_names.begin(); inside && at != m_names.end();) {
    if (at->second == index) {
      at = m_names.erase(at);
    } else {
      // With a, b, c at 0, 1, 2, removing index 1 erases b and moves c to 1. The name flag is held
      // until the loop ends, so no lookup sees an index that is still to be moved.
      if (at->second > index) --at->second;
      ++at;
    }
  }
  UnlockNames();
  LPtr<LObject>::Release(removed);
}

void LMapObj::RemoveAll() {
  LArrayObj::RemoveAll();
  LockNames();
  m_names.clear();
  UnlockNames();
}

void LMapObj::RemoveAs(const std::u16string& name) {
  // Both calls take the name flag themselves, so it must not be held here.
  const int64_t index = FindElementAs(name);
  if (index >= 0) RemoveAt(index);
}

}  // namespace Vantor
