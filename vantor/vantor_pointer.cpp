#include "vantor/vantor_pointer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "vantor/compiler/vantor_message_text.h"
#include "vantor/compiler/vantor_messages.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_limits.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_numeric.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

LPointerObj::LPointerObj(LClass* pointerClass, std::shared_ptr<LArrayBuffer> buffer, uint32_t offset)
    : LObject(pointerClass), m_buffer(std::move(buffer)), m_offset(offset) {
  if (!m_buffer) return;
  m_data = m_buffer->GetBuffer();
  m_size = m_buffer->GetBufferBytes();
  m_upper = m_size;
  Attach();
}

LPointerObj::LPointerObj(const LPointerObj& other)
    : LObject(other),
      m_buffer(other.m_buffer),
      m_data(other.m_data),
      m_size(other.m_size),
      m_offset(other.m_offset),
      m_lower(other.m_lower),
      m_upper(other.m_upper) {
  Attach();
}

LPointerObj& LPointerObj::operator=(const LPointerObj& other) {
  if (m_buffer != other.m_buffer) {
    Detach();
    m_buffer = other.m_buffer;
    Attach();
  }
  m_data = other.m_data;
  m_size = other.m_size;
  m_offset = other.m_offset;
  m_lower = other.m_lower;
  m_upper = other.m_upper;
  return *this;
}

LPointerObj::~LPointerObj() { Detach(); }

void LPointerObj::SetPointer(std::shared_ptr<LArrayBuffer> buffer, uint32_t offset, uint32_t range) {
  if (buffer != m_buffer) {
    Detach();
    m_buffer = std::move(buffer);
    Attach();
  }
  m_data = m_buffer ? m_buffer->GetBuffer() : nullptr;
  m_size = m_buffer ? m_buffer->GetBufferBytes() : 0;
  m_offset = m_lower = offset;
  m_upper = static_cast<uint32_t>(std::min<uint64_t>(m_size, uint64_t(offset) + range));
}

uint8_t* LPointerObj::GetPointer(int64_t displacement, int64_t bytes) const {
  if (m_revoked && m_revoked->load(std::memory_order_acquire)) return nullptr;
  if (!m_data || bytes < 0 || displacement < INT32_MIN || displacement > INT32_MAX || bytes > UINT32_MAX) return nullptr;
  const int64_t position = int64_t(m_offset) + displacement;
  if (position < int64_t(m_lower) || position + bytes > int64_t(m_upper)) return nullptr;
  return m_data + position;
}

namespace {

template <class T>
T Read(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void Write(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// The x86 truncation to 32 bits: outside the int range 0x80000000.
int32_t DoubleToInt32(double x) {
  const int64_t v = DoubleToInt64(x);
  return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : INT32_MIN;
}

}  // namespace

namespace {

// Object codes are never moved through memory (ClassCastException in the
// current context); other codes outside 0-10 read and write nothing.
bool TypedAccessAllowed(int32_t code) {
  if (code >= typeBoolean && code <= typeDouble) return true;
  if (code > typeDouble && code <= 22) LContext::ThrowRuntimeErrorOnCurrent(msgElementTypeMismatch);
  return false;
}

}  // namespace

int64_t LPointerObj::LoadInteger(int64_t displacement, int32_t code) const {
  if (!TypedAccessAllowed(code)) return 0;
  LBufferAccess access;
  const uint8_t* at = BeginAccess(access) ? GetPointer(displacement, TypeCodeBytes(code)) : nullptr;
  if (!at) {
    access.End();  // nothing open while raising
    LContext::ThrowRuntimeErrorOnCurrent(msgPointerOutOfBuffer);
    return 0;
  }
  switch (code) {
    case typeBoolean: case typeUint8: return Read<uint8_t>(at);
    case typeInt8: return Read<int8_t>(at);
    case typeInt16: return Read<int16_t>(at);
    case typeUint16: return Read<uint16_t>(at);
    case typeInt32: return Read<int32_t>(at);
    case typeUint32: return Read<uint32_t>(at);
    case typeInt64: case typeUint64: return Read<int64_t>(at);
    case typeFloat: return DoubleToInt64(Read<float>(at));
    default: return DoubleToInt64(Read<double>(at));
  }
}

double LPointerObj::LoadDouble(int64_t displacement, int32_t code) const {
  if (!TypedAccessAllowed(code)) return 0.0;
  LBufferAccess access;
  const uint8_t* at = BeginAccess(access) ? GetPointer(displacement, TypeCodeBytes(code)) : nullptr;
  if (!at) {
    access.End();  // nothing open while raising
    LContext::ThrowRuntimeErrorOnCurrent(msgPointerOutOfBuffer);
    return 0.0;
  }
  switch (code) {
    case typeBoolean: case typeUint8: return Read<uint8_t>(at);
    case typeInt8: return Read<int8_t>(at);
    case typeInt16: return Read<int16_t>(at);
    case typeUint16: return Read<uint16_t>(at);
    case typeInt32: return Read<int32_t>(at);
    case typeUint32: return Read<uint32_t>(at);
    case typeInt64: return static_cast<double>(Read<int64_t>(at));
    case typeUint64: return static_cast<double>(Read<uint64_t>(at));
    case typeFloat: return Read<float>(at);
    default: return Read<double>(at);
  }
}

bool LPointerObj::StoreInteger(int64_t displacement, int32_t code, int64_t value) {
  if (!TypedAccessAllowed(code)) return false;
  LBufferAccess access;
  uint8_t* at = BeginAccess(access) ? GetPointer(displacement, TypeCodeBytes(code)) : nullptr;
  if (!at) {
    access.End();  // nothing open while raising
    LContext::ThrowRuntimeErrorOnCurrent(msgPointerOutOfBuffer);
    return false;
  }
  switch (code) {
    case typeBoolean: Write<uint8_t>(at, value != 0); break;
    case typeInt8: case typeUint8: Write<uint8_t>(at, static_cast<uint8_t>(value)); break;
    case typeInt16: case typeUint16: Write<uint16_t>(at, static_cast<uint16_t>(value)); break;
    case typeInt32: case typeUint32: Write<uint32_t>(at, static_cast<uint32_t>(value)); break;
    case typeInt64: case typeUint64: Write<int64_t>(at, value); break;
    case typeFloat: Write<float>(at, static_cast<float>(value)); break;
    default: Write<double>(at, static_cast<double>(value)); break;
  }
  return true;
}

bool LPointerObj::StoreDouble(int64_t displacement, int32_t code, double value) {
  if (!TypedAccessAllowed(code)) return false;
  LBufferAccess access;
  uint8_t* at = BeginAccess(access) ? GetPointer(displacement, TypeCodeBytes(code)) : nullptr;
  if (!at) {
    access.End();  // nothing open while raising
    LContext::ThrowRuntimeErrorOnCurrent(msgPointerOutOfBuffer);
    return false;
  }
  switch (code) {
    case typeBoolean: Write<uint8_t>(at, value != 0.0); break;
    case typeInt8: case typeUint8: Write<uint8_t>(at, static_cast<uint8_t>(DoubleToInt32(value))); break;
    case typeInt16: case typeUint16: Write<uint16_t>(at, static_cast<uint16_t>(DoubleToInt32(value))); break;
    case typeInt32: Write<int32_t>(at, DoubleToInt32(value)); break;
    case typeUint32: Write<uint32_t>(at, static_cast<uint32_t>(DoubleToInt64(value))); break;
    case typeInt64: Write<int64_t>(at, DoubleToInt64(value)); break;
    case typeUint64: Write<uint64_t>(at, DoubleToUInt64(value)); break;
    case typeFloat: Write<float>(at, DoubleToFloat(value)); break;
    default: Write<double>(at, value); break;
  }
  return true;
}

namespace {

// The class's pointed type when it is a primitive.
bool PrimitivePointee(const LClass* cls, int32_t& code) {
  for (; cls; cls = cls->m_superClass) {
    if (const auto* pointer = dynamic_cast<const LPointerClass*>(cls)) {
      code = pointer->m_elementType.m_code;
      return pointer->m_elementType.IsPrimitive();
    }
  }
  return false;
}

}  // namespace

LPointerObj* LPointerObj::GetBufferPointer() {
  LPtr<LObject>::AddRef(this);
  return this;
}

bool LPointerObj::AsInteger(int64_t& value) {
  int32_t code = 0;
  if (!PrimitivePointee(m_class, code) || !GetPointer(0, TypeCodeBytes(code))) return false;
  value = LoadInteger(0, code);
  return true;
}

bool LPointerObj::AsDouble(double& value) {
  int32_t code = 0;
  if (!PrimitivePointee(m_class, code) || !GetPointer(0, TypeCodeBytes(code))) return false;
  value = LoadDouble(0, code);
  return true;
}

bool LPointerObj::AsString(LString& text) { return AsExpression(text, 0, 0); }

namespace {

// Nested pointees written or stored on this thread now: deeper than this,
// a text is "null" and a store fails.
constexpr int32_t kMaxNesting = 256;
thread_local int32_t t_nesting = 0;

struct NestingGuard {
  NestingGuard() { ++t_nesting; }
  ~NestingGuard() { --t_nesting; }
  bool TooDeep() const { return t_nesting > kMaxNesting; }
};

// The pointed type of the class (through its super classes); the plain
// object type when the class is no pointer class.
bool PointeeOf(const LClass* cls, LType& type) {
  for (; cls; cls = cls->m_superClass) {
    if (const auto* pointer = dynamic_cast<const LPointerClass*>(cls)) {
      type = pointer->m_elementType;
      return true;
    }
  }
  return false;
}

// A Pointer of type's pointer class over the same window, or null.
LPtr<LPointerObj> ViewAs(const LPointerObj& from, const LType& type) {
  LVirtualMachine* machine = MachineOf(from.m_class);
  if (!machine) machine = LVirtualMachine::GetCurrent();
  LClass* cls = machine ? machine->GetPointerClassOf(type) : nullptr;
  if (!cls) return LPtr<LPointerObj>();
  LPtr<LPointerObj> view(new LPointerObj(cls));
  if (view) view->CopyPointerFrom(from);
  return view;
}

// A structure's fields in layout order (by offset, then name).
std::vector<std::pair<std::u16string, LArrangement::Element>> FieldsOf(LClass* structure) {
  std::vector<std::pair<std::u16string, LArrangement::Element>> fields(
      structure->m_prototypeArrangement.m_members.begin(), structure->m_prototypeArrangement.m_members.end());
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.second.offset < b.second.offset; });
  return fields;
}

}  // namespace

namespace {

// One outermost expression text of the thread: whether a part passed the
// text cap (the whole text is then "null", not only that part), and the
// texts of pointees of no bytes, which depend on their type and depth only
// (so a tree of empty structures is written once per level).
struct TextWalk {
  bool overflow = false;
  std::map<std::pair<const LClass*, int32_t>, std::u16string> emptyTexts;
  std::map<std::pair<const LClass*, int32_t>, uint64_t> emptyUnits;
};
thread_local TextWalk* t_textWalk = nullptr;

// At least how many units the text of a pointee of no bytes takes at a
// nesting depth (the JSON form's count, the shorter; past the cap the cap
// plus one): a tree whose text must pass the cap is refused before any of
// it is written.
uint64_t EmptyTextUnits(TextWalk& walk, const LType& type, int32_t depth) {
  if (depth > kMaxNesting) return 4;
  const bool dataArray = type.IsDataArray();
  if (!dataArray && !type.IsStructure()) return type.IsPrimitive() ? 1 : 0;
  const std::pair<const LClass*, int32_t> key(type.m_class, depth);
  if (auto known = walk.emptyUnits.find(key); known != walk.emptyUnits.end()) return known->second;
  uint64_t units = 2;
  if (dataArray) {
    auto* cls = dynamic_cast<LDataArrayClass*>(type.GetDataArrayClass());
    LType element;
    if (cls) cls->GetElementType(element);
    const uint64_t count = cls ? cls->GetFirstDimension() : 0;
    if (count) units += count - 1 + count * EmptyTextUnits(walk, element, depth + 1);
  } else if (LClass* cls = type.GetStructureClass()) {
    for (const auto& [name, field] : cls->m_prototypeArrangement.m_members) {
      units += 2 + name.size() + EmptyTextUnits(walk, field.type, depth + 1);
      if (units > kMaxTextUnits) break;
    }
  }
  units = std::min<uint64_t>(units, kMaxTextUnits + 1);
  walk.emptyUnits.emplace(key, units);
  return units;
}

}  // namespace

bool LPointerObj::AsExpression(LString& text, int32_t, int32_t options) {
  const NestingGuard nesting;
  TextWalk own;
  struct Owner {
    TextWalk* own;
    bool outermost;
    ~Owner() {
      if (outermost) t_textWalk = nullptr;
    }
  } owner{&own, t_textWalk == nullptr};
  if (owner.outermost) t_textWalk = &own;
  TextWalk& walk = *t_textWalk;
  LType pointee;
  PointeeOf(m_class, pointee);
  const bool primitive = pointee.IsPrimitive();
  const bool dataArray = !primitive && pointee.IsDataArray();
  const bool structure = !primitive && !dataArray && pointee.IsStructure();
  int64_t bytes = 0;
  if (primitive) bytes = TypeCodeBytes(pointee.m_code);
  else if (dataArray || structure) bytes = pointee.GetDataBytes();
  if (nesting.TooDeep() || !GetPointer(0, bytes)) {
    text = std::u16string(u"null");
    return true;
  }
  const int32_t code = pointee.m_code;
  if (primitive) {
    if (code == typeBoolean) {
      text = std::u16string(LoadInteger(0, code) ? u"true" : u"false");
    } else if (code == typeFloat || code == typeDouble) {
      if (options & kExpressionExactReals)
        FormatExactReal(text, LoadDouble(0, code));
      else
        text.NumberOf(LoadDouble(0, code), 14, true);
    } else if (code == typeUint64) {
      FormatUnsignedForDisplay(text, uint64_t(LoadInteger(0, code)));
    } else {
      FormatIntegerForDisplay(text, LoadInteger(0, code));
    }
    return true;
  }
  const bool json = (options & 1) != 0;
  const std::pair<const LClass*, int32_t> emptyKey(pointee.m_class, t_nesting);
  if (bytes == 0) {
    auto known = walk.emptyTexts.find(emptyKey);
    if (known != walk.emptyTexts.end()) {
      text = known->second;
      return true;
    }
    if (EmptyTextUnits(walk, pointee, t_nesting) > kMaxTextUnits) walk.overflow = true;
    if (walk.overflow) {
      text = std::u16string(u"null");
      return true;
    }
  }
  std::u16string out;
  if (dataArray) {
    auto* cls = dynamic_cast<LDataArrayClass*>(pointee.GetDataArrayClass());
    LType element;
    if (cls) cls->GetElementType(element);
    const uint32_t count = cls ? cls->GetFirstDimension() : 0;
    const int64_t step = element.GetDataBytes();
    LPtr<LPointerObj> view = count ? ViewAs(*this, element) : LPtr<LPointerObj>();
    const std::u16string separator = json ? u"," : u", ";
    out = json ? u"[" : u"[ ";
    if (view && step == 0) {
      // Elements of no bytes all read the same: one text repeated, and a
      // dimension of billions costs no walk.
      LString item;
      view->AsExpression(item, 0, options);
      const uint64_t units = uint64_t(count) * (item.size() + separator.size());
      if (walk.overflow || units > kMaxTextUnits) {
        walk.overflow = true;
        text = std::u16string(u"null");
        return true;
      }
      for (uint32_t i = 0; i < count; i++) {
        if (i) out += separator;
        out += item;
      }
    }
    for (uint32_t i = 0; i < count && view && step != 0; i++) {
      if (i) out += separator;
      LString item;
      // Nested values keep the form asked for (JSON inside JSON).
      view->AsExpression(item, 0, options);
      out += item;
      if (out.size() > kMaxTextUnits || walk.overflow) break;
      view->Move(step);
    }
    out += json ? u"]" : u" ]";
  } else if (structure) {
    LClass* cls = pointee.GetStructureClass();
    out = json ? u"{" : u"{ ";
    bool first = true;
    for (const auto& [name, field] : cls ? FieldsOf(cls) : decltype(FieldsOf(cls)){}) {
      if (!first) out += json ? u"," : u", ";
      first = false;
      if (json) out += u"\"" + name + u"\":";
      else out += name + u": ";
      LPtr<LPointerObj> view = ViewAs(*this, field.type);
      if (!view) continue;
      view->Move(field.offset);
      LString item;
      view->AsExpression(item, 0, options);
      out += item;
      if (out.size() > kMaxTextUnits || walk.overflow) break;
    }
    out += json ? u"}" : u" }";
  } else {
    return false;
  }
  // A part past the cap makes the whole text "null" (left in place, the
  // part's "null" would let the rest go on growing and walking).
  if (out.size() > kMaxTextUnits) walk.overflow = true;
  if (walk.overflow) out = u"null";
  else if (bytes == 0) walk.emptyTexts.emplace(emptyKey, out);
  text = out;
  return true;
}

bool LPointerObj::SetInteger(int64_t value) {
  LType pointee;
  if (!PointeeOf(m_class, pointee) || !pointee.IsPrimitive()) return false;
  if (!GetPointer(0, TypeCodeBytes(pointee.m_code))) return false;
  return StoreInteger(0, pointee.m_code, value);
}

bool LPointerObj::SetDouble(double value) {
  LType pointee;
  if (!PointeeOf(m_class, pointee) || !pointee.IsPrimitive()) return false;
  if (!GetPointer(0, TypeCodeBytes(pointee.m_code))) return false;
  return StoreDouble(0, pointee.m_code, value);
}

bool LPointerObj::StoreValue(const LValue& value) {
  LType pointee;
  if (!PointeeOf(m_class, pointee)) return false;
  return StoreValueAs(0, pointee, value);
}

namespace {

// One StoreValueAs walk: the arrays on the current path and the element
// visits left (a window of n bytes takes at most about n element stores;
// a walk over more, such as one shared sub-array nested at every level,
// ends as failed instead of running for ever).
struct StoreWalk {
  std::vector<const LObject*> path;
  int64_t budget = 0;
};
thread_local StoreWalk* t_storeWalk = nullptr;

bool IsArrayValue(const LValue& value) {
  if (value.m_type.m_code <= typeDouble) return false;
  if (value.m_type.IsArrayObject()) return true;
  const LObject* object = value.m_object.Ptr();
  return object && IsClassOfKind<LArrayClass>(object->m_class);
}

}  // namespace

bool LPointerObj::StoreValueAs(int64_t displacement, const LType& type, const LValue& value) {
  // The outermost store of the thread owns the walk's record.
  StoreWalk own;
  StoreWalk* walk = t_storeWalk;
  if (!walk) {
    own.budget = 2 * (int64_t(m_upper) - int64_t(m_lower)) + 65536;
    walk = t_storeWalk = &own;
  }
  struct Owner {
    StoreWalk* own;
    ~Owner() {
      if (t_storeWalk == own) t_storeWalk = nullptr;
    }
  } owner{&own};
  const NestingGuard nesting;
  if (nesting.TooDeep() || --walk->budget < 0) return false;

  if (IsArrayValue(value)) {
    LObject* array = value.m_type.m_code > typeDouble ? value.m_object.Ptr() : nullptr;
    if (!array) return false;
    if (std::find(walk->path.begin(), walk->path.end(), array) != walk->path.end()) return false;
    LType element = type;
    if (type.IsDataArray()) {
      if (auto* cls = dynamic_cast<LDataArrayClass*>(type.GetDataArrayClass())) cls->GetElementType(element);
    }
    const int64_t step = element.GetDataBytes();
    walk->path.push_back(array);
    bool stored = true;
    const int64_t count = array->GetElementCount();
    for (int64_t i = 0; i < count; i++) {
      // The element is taken (its reference given under the array's flag)
      // before it is visited; no flag is held during the store.
      LPtr<LObject> item(array->GetElementAt(i));
      if (item) {
        LPtr<LObject>::AddRef(item.Ptr());
        if (!StoreValueAs(displacement, element, LValue(item.Ptr()))) stored = false;
      }
      if (walk->budget < 0) {
        stored = false;
        break;
      }
      if (__builtin_add_overflow(displacement, step, &displacement)) {
        stored = false;
        break;
      }
    }
    walk->path.pop_back();
    return stored;
  }
  if (type.IsPrimitive()) {
    const int32_t code = type.m_code;
    if (!GetPointer(displacement, TypeCodeBytes(code))) return false;
    if (type.IsFloating()) return StoreDouble(displacement, code, value.AsDouble());
    return StoreInteger(displacement, code, value.AsInteger());
  }
  if (type.IsStructure()) {
    LClass* structure = type.GetStructureClass();
    LObject* object = value.m_type.m_code > typeDouble ? value.m_object.Ptr() : nullptr;
    if (!structure || !object) return false;
    const LArrangementBuffer& layout = structure->m_prototypeArrangement;
    // Only maps name their elements (a Pointer may count billions of
    // bytes); their names and elements are read once, together, so each
    // element's name is not searched for among all names.
    auto* map = dynamic_cast<LMapObj*>(object);
    if (!map) return object->GetElementCount() <= 0;
    std::map<std::u16string, uint32_t> nameList;
    std::vector<LPtr<LObject>> items;
    map->LockNames();
    map->LockElements();
    try {
      nameList = map->m_names;
      items.reserve(map->m_elements.size());
      for (LObject* element : map->m_elements) {
        LPtr<LObject>::AddRef(element);
        items.emplace_back(element);
      }
    } catch (const std::bad_alloc&) {
      map->UnlockElements();
      map->UnlockNames();
      return false;
    }
    map->UnlockElements();
    map->UnlockNames();
    std::vector<const std::u16string*> names(items.size(), nullptr);
    for (const auto& [text, at] : nameList) {
      if (at < names.size()) names[at] = &text;
    }
    bool stored = true;
    for (size_t i = 0; i < items.size(); i++) {
      if (!names[i]) {
        stored = false;
        continue;
      }
      const LString name(*names[i]);
      LPtr<LObject> item = items[i];
      if (!item) continue;
      LArrangement::Element field;
      if (!layout.GetElement(field, name)) {
        stored = false;
        continue;
      }
      LPtr<LObject>::AddRef(item.Ptr());
      int64_t at = 0;
      if (__builtin_add_overflow(displacement, int64_t(field.offset), &at) ||
          !StoreValueAs(at, field.type, LValue(item.Ptr())))
        stored = false;
      if (walk->budget < 0) return false;
    }
    return stored;
  }
  return false;
}

namespace {

// The receiver and the first argument as Pointers (through their buffer
// pointers), the count from the low 32 bits; the two ranges checked in 64
// bits, each against its own window.
void CopyBetween(LContext& context, bool intoThis) {
  LNativeArguments arguments(context);
  LObject* self = arguments.NextObject();
  LPtr<LObject> selfHold(self);
  LObject* other = arguments.NextObject();
  LPtr<LObject> otherHold(other);
  const uint32_t bytes = uint32_t(arguments.NextInt32());
  LPtr<LPointerObj> thisPointer(self ? self->GetBufferPointer() : nullptr);
  LPtr<LPointerObj> otherPointer(other ? other->GetBufferPointer() : nullptr);
  if (bytes == 0) {
    // No bytes need no address (an empty buffer has none): only both
    // positions inside their windows.
    const auto inside = [](const LPointerObj* p) {
      return p && p->m_offset >= p->m_lower && p->m_offset <= p->m_upper;
    };
    if (!inside(thisPointer.Ptr()) || !inside(otherPointer.Ptr()))
      context.ThrowException(MessageText(msgNullPointer), u"NullPointerException");
    return;
  }
  LBufferAccess thisAccess, otherAccess;
  uint8_t* at = thisPointer && thisPointer->BeginAccess(thisAccess) ? thisPointer->GetPointer(0, bytes) : nullptr;
  uint8_t* there =
      otherPointer && otherPointer->BeginAccess(otherAccess) ? otherPointer->GetPointer(0, bytes) : nullptr;
  if (!at || !there) {
    thisAccess.End();  // nothing open while raising
    otherAccess.End();
    context.ThrowException(MessageText(msgNullPointer), u"NullPointerException");
    return;
  }
  if (intoThis) std::memmove(at, there, bytes);
  else std::memmove(there, at, bytes);
}

}  // namespace

void LPointerObj::method_copy(LContext& context) { CopyBetween(context, true); }

void LPointerObj::method_copyTo(LContext& context) { CopyBetween(context, false); }

LObject* LPointerObj::CastClass(LClass* target) {
  if (!dynamic_cast<LPointerClass*>(target)) return nullptr;
  auto* pointer = new LPointerObj(*this);
  if (pointer) pointer->m_class = target;
  return pointer;
}

LObject* LPointerObj::CloneObject() { return new LPointerObj(*this); }

LObject* LPointerObj::DuplicateObject() { return new LPointerObj(*this); }

void LPointerObj::RefreshPointer() {
  if (!m_buffer) return;
  m_data = m_buffer->GetBuffer();
  m_size = m_buffer->GetBufferBytes();
  if (m_upper > m_size) m_upper = m_size;
}

void LPointerObj::Attach() {
  m_revoked = m_buffer ? m_buffer->GetRevokedFlag() : nullptr;
  if (!m_buffer) return;
  m_buffer->LockList();
  m_previous = nullptr;
  m_next = m_buffer->m_pFirstPointer;
  if (m_next) m_next->m_previous = this;
  // Stored atomically: RefreshPointers reads the head without the lock.
  __atomic_store_n(&m_buffer->m_pFirstPointer, this, __ATOMIC_RELEASE);
  m_buffer->UnlockList();
}

void LPointerObj::Detach() {
  if (!m_buffer) return;
  m_buffer->LockList();
  if (m_previous) m_previous->m_next = m_next;
  else __atomic_store_n(&m_buffer->m_pFirstPointer, m_next, __ATOMIC_RELEASE);
  if (m_next) m_next->m_previous = m_previous;
  m_previous = m_next = nullptr;
  m_buffer->UnlockList();
}

namespace {

// The sum over the hexadecimal digit characters c of -log(n_c / n).
double DigitMeasure(const std::u16string& text) {
  int counts[16] = {};
  int n = 0;
  for (char16_t c : text) {
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    if (digit >= 0) ++counts[digit], ++n;
  }
  if (n == 0) return 0.0;
  // Summed in an order set by the counts alone, so texts with the same
  // spread of digits measure exactly the same.
  std::vector<int> perCharacter;
  for (int count : counts) {
    for (int i = 0; i < count; ++i) perCharacter.push_back(count);
  }
  std::sort(perCharacter.begin(), perCharacter.end());
  double measure = 0.0;
  for (int count : perCharacter) measure -= std::log(double(count) / n);
  return measure;
}

std::u16string Hex(uint64_t value, size_t digits) {
  std::u16string text;
  do {
    text.insert(text.begin(), u"0123456789ABCDEF"[value & 15]);
    value >>= 4;
  } while (value);
  if (text.size() < digits) text.insert(0, digits - text.size(), u'0');
  return text;
}

}  // namespace

void FormatIntegerForDisplay(LString& text, int64_t value) {
  if (value > 0) {
    FormatUnsignedForDisplay(text, uint64_t(value));
    return;
  }
  text.IntegerOf(value, 0, 10);
}

void FormatUnsignedForDisplay(LString& text, uint64_t value) {
  std::u16string decimal;
  uint64_t rest = value;
  do {
    decimal.insert(decimal.begin(), char16_t(u'0' + rest % 10));
    rest /= 10;
  } while (rest);
  if (value > 0 && DigitMeasure(decimal) > DigitMeasure(Hex(value, decimal.size()))) {
    text = u"0x" + Hex(value, 0);
  } else {
    text = decimal;
  }
}

}  // namespace Vantor
