// The natives of the Array and Map classes: methods and operator routines.
#include "vantor/classes/vantor_container_natives.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "vantor/compiler/vantor_message_text.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor {

namespace {

// Carries out the script's operations on arrays, maps, native-object holders and exceptions. A
// method reads its receiver and then its arguments in order through LNativeArguments, stops
// without a result when there is no receiver, and leaves any answer in context.rval. The operator
// routines receive bare object words instead and return a word that carries one reference. Direct
// work on an array's elements happens between LockElements and UnlockElements, and exceptions are
// raised after the flag is given up. Ownership moves with the raw pointers: a detached LPtr hands
// its reference to the helper, which stores it or releases it.
constexpr const char16_t* kNullPointerText = MessageText(msgNullPointer);

// The signed value travels as its 64-bit pattern, so an index of -1 is stored with all bits set
// and reads back as -1.
void SetIntegerResult(LContext& context, int64_t value) { context.rval = LValue(typeInt64, uint64_t(value)); }

// Hands the reference over to the result (null allowed).
void SetObjectResult(LContext& context, LObject* object) {
  context.rval = object ? LValue(object) : LValue();
}

// The word is read as an LObject address and its class tested at run time, so null and an object
// of another class both come back as null and callers need one test.
LArrayObj* ArrayOfWord(uint64_t word) { return dynamic_cast<LArrayObj*>(reinterpret_cast<LObject*>(word)); }

// The returned 0 is the null object word, which lets an operator raise and leave in a single
// return statement.
uint64_t RaiseNullOperand() {
  LContext::ThrowExceptionOnCurrent(kNullPointerText, u"NullPointerException");
  return 0;
}

// Inserts object (its reference taken over) at min(index, length).
void InsertElement(LArrayObj& array, uint64_t index, LObject* object) {
  array.LockElements();
  // An index past the end means append. A script index of -1 arrives here as 4294967295, so for an
  // array of 3 elements the minimum is 3 and the object goes last.
  const size_t at = size_t(std::min<uint64_t>(index, array.m_elements.size()));
  bool stored = false;
  if (array.m_elements.size() < kMaxArrayElements) {
    // The exception is caught inside the locked stretch because the flag is given back by a plain
    // call below; one that escaped would leave the array locked.
    try {
      array.m_elements.insert(array.m_elements.begin() + std::ptrdiff_t(at), object);
      stored = true;
    } catch (const std::bad_alloc&) {
    }
  }
  array.UnlockElements();
  if (!stored) {
    LContext::ThrowExceptionOnCurrent(MessageText(msgIndexOutOfRange), u"IndexOutOfBoundsException");
    // This function owns the reference from the moment it is called, so an object that was not
    // stored has to be given back here or it would leak.
    LPtr<LObject>::Release(object);
  }
}

// Appends object (its reference taken over); the index it got, or -1.
int64_t AppendElement(LArrayObj& array, LObject* object) {
  array.LockElements();
  // Read under the same flag as the push, so it is the slot the object really gets even when other
  // threads append to this array.
  int64_t index = int64_t(array.m_elements.size());
  if (array.m_elements.size() < kMaxArrayElements) {
    try {
      array.m_elements.push_back(object);
    } catch (const std::bad_alloc&) {
      index = -1;
    }
  } else {
    index = -1;
  }
  array.UnlockElements();
  if (index < 0) {
    LContext::ThrowExceptionOnCurrent(MessageText(msgIndexOutOfRange), u"IndexOutOfBoundsException");
    LPtr<LObject>::Release(object);
  }
  return index;
}

}  // namespace

void LArrayObj::method_length(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LArrayObj> self = arguments.NextReceiver<LArrayObj>();
  if (!self) return;
  SetIntegerResult(context, self->GetElementCount());
}

void LArrayObj::method_add(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LArrayObj> self = arguments.NextReceiver<LArrayObj>();
  if (!self) return;
  LPtr<LObject> object(arguments.NextObject());
  LPtr<LObject> converted;
  // An element that does not convert ends the call with the array untouched and no result set.
  if (!self->ConvertElement(object.Ptr(), converted)) return;
  const int64_t index = AppendElement(*self, converted.Detach());
  if (index >= 0) SetIntegerResult(context, index);
}

void LArrayObj::method_pop(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LArrayObj> self = arguments.NextReceiver<LArrayObj>();
  if (!self) return;
  self->LockElements();
  LObject* last = nullptr;
  if (!self->m_elements.empty()) {
    // The array's own reference goes over to the result, so no count changes. An empty array
    // leaves last null and the script gets null.
    last = self->m_elements.back();
    self->m_elements.pop_back();
  }
  self->UnlockElements();
  SetObjectResult(context, last);
}

void LArrayObj::method_insert(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LArrayObj> self = arguments.NextReceiver<LArrayObj>();
  if (!self) return;
  // The cast turns a negative index into a very large one, which InsertElement then cuts down to
  // the length.
  const uint32_t index = uint32_t(arguments.NextInt32());
  LPtr<LObject> object(arguments.NextObject());
  LPtr<LObject> converted;
  if (!self->ConvertElement(object.Ptr(), converted)) return;
  InsertElement(*self, index, converted.Detach());
}

void LArrayObj::method_merge(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LArrayObj> self = arguments.NextReceiver<LArrayObj>();
  if (!self) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  LPtr<LArrayObj> source = arguments.NextArray();
  const uint32_t first = uint32_t(arguments.NextInt32());
  const int64_t count = arguments.NextInt64();
  if (!source) return;
  // The source's elements are read first under its own flag, then put in
  // under this array's: one flag at a time, so merging an array into itself
  // cannot wait on its own flag.
  std::vector<LObject*> taken;
  source->LockElements();
  // The range is clipped to what the source holds. With 5 elements, first 3 and count 10, start is
  // 3, n begins as 2 and stays 2; a negative count keeps the whole tail from start on.
  const size_t length = source->m_elements.size();
  const size_t start = std::min<size_t>(first, length);
  size_t n = length - start;
  if (count >= 0) n = size_t(std::min<uint64_t>(n, uint32_t(uint64_t(count))));
  bool copied = true;
  try {
    // The vector gets its memory before any element is counted, so a failed allocation leaves no
    // references to give back.
    taken.assign(source->m_elements.begin() + std::ptrdiff_t(start),
                 source->m_elements.begin() + std::ptrdiff_t(start + n));
    for (LObject* element : taken) LPtr<LObject>::AddRef(element);
  } catch (const std::bad_alloc&) {
    copied = false;
  }
  source->UnlockElements();
  if (!copied || taken.empty()) return;
  // A typed array takes only elements of its element class, cast as an
  // element store casts them; one that does not cast stores nothing.
  if (self->GetElementClass()) {
    for (LObject*& element : taken) {
      if (!element) continue;
      LPtr<LObject> converted;
      // On a failed cast taken holds a mix of converted and original elements, each with one
      // reference, so releasing the whole list is right wherever the loop stopped.
      if (!self->ConvertElement(element, converted)) {
        ReleaseFlat(taken);
        return;
      }
      // The converted object replaces the original in the list, so the reference taken during the
      // copy is dropped and the new one takes its place.
      LPtr<LObject>::Release(element);
      element = converted.Detach();
    }
  }
  self->LockElements();
  bool stored = false;
  if (uint64_t(self->m_elements.size()) + taken.size() <= kMaxArrayElements) {
    try {
      // The position is worked out again under this flag, since the length may have changed after
      // the copy. Merging [a, b, c] into itself at 1 gives a, a, b, c, b, c.
      const size_t at = std::min<size_t>(index, self->m_elements.size());
      self->m_elements.insert(self->m_elements.begin() + std::ptrdiff_t(at), taken.begin(), taken.end());
      stored = true;
    } catch (const std::bad_alloc&) {
    }
  }
  self->UnlockElements();
  if (!stored) {
    LContext::ThrowExceptionOnCurrent(MessageText(msgIndexOutOfRange), u"IndexOutOfBoundsException");
    // None of the elements went in, so the references gathered for them are given back.
    ReleaseFlat(taken);
  }
}

void LArrayObj::method_remove(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LArrayObj> self = arguments.NextReceiver<LArrayObj>();
  if (!self) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  self->LockElements();
  LObject* removed = nullptr;
  // The unsigned comparison covers negative indexes too: -1 becomes 4294967295, which is past the
  // end of an array of 3, so nothing is removed and the result is null.
  if (index < self->m_elements.size()) {
    removed = self->m_elements[index];
    self->m_elements.erase(self->m_elements.begin() + std::ptrdiff_t(index));
  }
  self->UnlockElements();
  SetObjectResult(context, removed);
}

void LArrayObj::method_findPtr(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LArrayObj> self = arguments.NextReceiver<LArrayObj>();
  if (!self) return;
  LPtr<LObject> object(arguments.NextObject());
  self->LockElements();
  // Compares addresses, not contents: two equal strings in separate objects do not match. A null
  // argument finds the first null element, and -1 means no match.
  auto found = std::find(self->m_elements.begin(), self->m_elements.end(), object.Ptr());
  const int64_t index = found == self->m_elements.end() ? -1 : int64_t(found - self->m_elements.begin());
  self->UnlockElements();
  SetIntegerResult(context, index);
}

void LArrayObj::method_clear(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LArrayObj> self = arguments.NextReceiver<LArrayObj>();
  if (!self) return;
  self->RemoveAll();
}

uint64_t OpArrayAssign(uint64_t left, uint64_t right, int64_t) {
  LArrayObj* target = ArrayOfWord(left);
  LArrayObj* source = ArrayOfWord(right);
  if (!target || !source) return RaiseNullOperand();
  if (target != source) {
    // The source is read before the target is emptied: a source held
    // inside the target stays alive through the snapshot.
    LPtr<LObject>::AddRef(source);
    LPtr<LObject> hold(source);
    // A typed target takes only what casts to its element class: the
    // source is cast whole first, and a failed cast leaves the target as
    // it was.
    if (target->GetElementClass() && source->m_class != target->m_class) {
      // Classes that differ need the cast, which yields a separate array object; the target is not
      // touched until that has succeeded.
      LPtr<LObject> cast(source->CastClass(target->m_class));
      auto* typed = dynamic_cast<LArrayObj*>(cast.Ptr());
      if (!typed) {
        LContext::ThrowExceptionOnCurrent(MessageText(msgElementTypeMismatch), u"ClassCastException");
        return 0;
      }
      // Moving the cast array into hold drops the reference to the original source and keeps the
      // new one alive until the copy below is done.
      hold = std::move(cast);
      source = typed;
    }
    target->RemoveAll();
    target->CopyWithClonesFrom(*source);
  }
  LPtr<LObject>::AddRef(target);
  // The cast to LObject comes first because ArrayOfWord reads the word back as an LObject address;
  // the reference added above belongs to the caller.
  return reinterpret_cast<uint64_t>(static_cast<LObject*>(target));
}

uint64_t OpArrayAppend(uint64_t left, uint64_t right, int64_t) {
  LArrayObj* target = ArrayOfWord(left);
  if (!target) return RaiseNullOperand();
  LPtr<LObject> converted;
  if (!target->ConvertElement(reinterpret_cast<LObject*>(right), converted)) return 0;
  if (AppendElement(*target, converted.Detach()) < 0) return 0;
  LPtr<LObject>::AddRef(target);
  return reinterpret_cast<uint64_t>(static_cast<LObject*>(target));
}

uint64_t OpArrayAdd(uint64_t left, uint64_t right, int64_t) {
  LArrayObj* target = ArrayOfWord(left);
  if (!target) return RaiseNullOperand();
  LPtr<LObject> converted;
  if (!target->ConvertElement(reinterpret_cast<LObject*>(right), converted)) return 0;
  LPtr<LArrayObj> result(new LArrayObj(target->m_class));
  if (!result) return 0;
  // The new array takes over the length setting as well as the class. Its elements are filled
  // without its own flag, as no one else can reach it yet.
  result->m_maxLength = target->m_maxLength;
  target->LockElements();
  const bool tooLong = target->m_elements.size() >= kMaxArrayElements;
  bool copied = !tooLong;
  try {
    if (copied) {
      // Room for one more than the target holds is reserved before any reference is counted. For 3
      // elements that is 4 places: the assign fills 3 without allocating, and the push at the end
      // cannot fail.
      result->m_elements.reserve(target->m_elements.size() + 1);
      result->m_elements.assign(target->m_elements.begin(), target->m_elements.end());
      for (LObject* element : result->m_elements) LPtr<LObject>::AddRef(element);
    }
  } catch (const std::bad_alloc&) {
    copied = false;  // nothing was counted: the vector stayed empty
  }
  target->UnlockElements();
  if (!copied) {
    if (tooLong) LContext::ThrowExceptionOnCurrent(MessageText(msgIndexOutOfRange), u"IndexOutOfBoundsException");
    return 0;
  }
  result->m_elements.push_back(converted.Detach());  // room reserved above
  return reinterpret_cast<uint64_t>(static_cast<LObject*>(result.Detach()));
}

void LMapObj::method_size(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LMapObj> self = arguments.NextReceiver<LMapObj>();
  if (!self) return;
  SetIntegerResult(context, self->GetElementCount());
}

void LMapObj::method_has(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LMapObj> self = arguments.NextReceiver<LMapObj>();
  if (!self) return;
  // FindElementAs gives a negative index for a name the map does not hold, so index 0 still counts
  // as found.
  context.rval = LValue(typeBoolean, self->FindElementAs(arguments.NextString()) >= 0 ? 1 : 0);
}

void LMapObj::method_find(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LMapObj> self = arguments.NextReceiver<LMapObj>();
  if (!self) return;
  SetIntegerResult(context, self->FindElementAs(arguments.NextString()));
}

void LMapObj::method_keyAt(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LMapObj> self = arguments.NextReceiver<LMapObj>();
  if (!self) return;
  LString name;
  // The index is widened from its unsigned form, so -1 asks for 4294967295 rather than a negative
  // place. A failed lookup gives an empty string, not null.
  if (!self->GetElementNameAt(name, int64_t(uint32_t(arguments.NextInt32())))) name.clear();
  context.rval = LValue(context.NewString(std::move(name)));
}

void LMapObj::method_removeAt(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LMapObj> self = arguments.NextReceiver<LMapObj>();
  if (!self) return;
  const int64_t index = int64_t(uint32_t(arguments.NextInt32()));
  LObject* removed = nullptr;
  if (index < self->GetElementCount()) {
    // GetElementAt hands out its own reference, so the object outlives RemoveAt and that reference
    // passes to the result.
    removed = self->GetElementAt(index);
    self->RemoveAt(index);
  }
  SetObjectResult(context, removed);
}

void LMapObj::method_removeAs(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LMapObj> self = arguments.NextReceiver<LMapObj>();
  if (!self) return;
  const int64_t index = self->FindElementAs(arguments.NextString());
  LObject* removed = nullptr;
  // A name that is not in the map changes nothing and gives null.
  if (index >= 0) {
    removed = self->GetElementAt(index);
    self->RemoveAt(index);
  }
  SetObjectResult(context, removed);
}

uint64_t OpMapAssign(uint64_t left, uint64_t right, int64_t) {
  auto* target = dynamic_cast<LMapObj*>(reinterpret_cast<LObject*>(left));
  auto* source = dynamic_cast<LMapObj*>(reinterpret_cast<LObject*>(right));
  if (!target || !source) return RaiseNullOperand();
  if (target != source) {
    LPtr<LObject>::AddRef(source);
    // Keeps the source map alive when its last other reference is an element of the target, which
    // RemoveAll is about to drop.
    LPtr<LObject> hold(source);
    target->RemoveAll();
    target->CloneFrom(*source);
  }
  LPtr<LObject>::AddRef(target);
  return reinterpret_cast<uint64_t>(static_cast<LObject*>(target));
}

void LNativeObj::method_dispose(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LNativeObj> self = arguments.NextReceiver<LNativeObj>();
  // Gives up this holder's share. The native object lives on while others share it, and the holder
  // itself remains as one that holds nothing.
  if (self) self->SetNativeObject(nullptr);
}

namespace {

// A holder's native object; none for any other operand, null included.
std::shared_ptr<Object> NativeOfWord(uint64_t word) {
  auto* holder = dynamic_cast<LNativeObj*>(reinterpret_cast<LObject*>(word));
  return holder ? holder->GetNativeObject() : nullptr;
}

}  // namespace

uint64_t OpNativeObjectEqual(uint64_t left, uint64_t right, int64_t) {
  // Compares the native objects, not the holders: two holders sharing one object are equal, and so
  // are null and a disposed holder, as neither holds anything.
  return NativeOfWord(left) == NativeOfWord(right) ? 1 : 0;
}

uint64_t OpNativeObjectNotEqual(uint64_t left, uint64_t right, int64_t) {
  return NativeOfWord(left) == NativeOfWord(right) ? 0 : 1;
}

void LExceptionObj::method_init(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LExceptionObj> self = arguments.NextReceiver<LExceptionObj>();
  if (!self) return;
  self->m_message = arguments.NextString();
}

void LExceptionObj::method_getThrownSource(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LExceptionObj> self = arguments.NextReceiver<LExceptionObj>();
  if (!self) return;
  uint8_t* lineNum = arguments.NextPointer(8);
  LString fileName;
  LStringParser::LineInfo position{};
  // When no source position is known the result is null and the script's line number is left as it
  // was.
  if (!self->GetThrownSource(fileName, position)) {
    context.rval = LValue();
    return;
  }
  // Copied as bytes, so the script's address need not be aligned; a null pointer means the caller
  // wants the file name alone.
  if (lineNum) std::memcpy(lineNum, &position.line, sizeof(position.line));
  context.rval = LValue(context.NewString(fileName));
}

}  // namespace Vantor
