// The natives of the String and StringBuf classes: methods, statics and
// operator routines.
#include "vantor/classes/vantor_string_natives.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantor/compiler/vantor_message_text.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"
#include "zsl/zsl_scoped_locks.h"

namespace Vantor {

namespace {

constexpr const char16_t* kNullPointerText = MessageText(msgNullPointer);
constexpr const char16_t* kIndexOutOfBoundsText = MessageText(msgIndexOutOfRange);

// Kind tests: the exact classes first (their type records compared by
// address), the general cast for every other object.
LStringObj* AsStringObj(LObject* object) {
  if (!object) return nullptr;
  const std::type_info* type = &typeid(*object);
  if (type == &typeid(LStringObj) || type == &typeid(LStringBufObj)) return static_cast<LStringObj*>(object);
  return dynamic_cast<LStringObj*>(object);
}

LStringBufObj* AsStringBufObj(LObject* object) {
  if (!object) return nullptr;
  const std::type_info* type = &typeid(*object);
  if (type == &typeid(LStringBufObj)) return static_cast<LStringBufObj*>(object);
  if (type == &typeid(LStringObj)) return nullptr;
  return dynamic_cast<LStringBufObj*>(object);
}

// The text of a String, or a copy of a StringBuf's taken under its lock.
const LString& TextOf(LStringObj& string, LString& copy) {
  if (LStringBufObj* buffer = AsStringBufObj(&string)) {
    buffer->AsString(copy);
    return copy;
  }
  return string.m_text;
}

// Writes the text of a receiver (under the lock for a StringBuf).
void SetTextOf(LStringObj& string, LString&& text) {
  if (LStringBufObj* buffer = AsStringBufObj(&string)) {
    const ZSLLockHold<LStringBufObj> hold(buffer);
    buffer->m_text = std::move(text);
    return;
  }
  string.m_text = std::move(text);
}

LStringObj* StringOfWord(uint64_t word) { return AsStringObj(reinterpret_cast<LObject*>(word)); }

LStringBufObj* StringBufOfWord(uint64_t word) { return AsStringBufObj(reinterpret_cast<LObject*>(word)); }

// The text of a word: a String's own text (a StringBuf's copied under its
// lock), else the empty text.
struct WordText {
  explicit WordText(uint64_t word) {
    if (LStringObj* string = StringOfWord(word)) text = &TextOf(*string, copy);
  }
  LString copy;
  const LString* text = &copy;
};

// Any object's string form; empty for null or an object without one.
LString StringFormOf(uint64_t word) {
  LString text;
  if (auto* object = reinterpret_cast<LObject*>(word)) {
    if (!object->AsString(text)) text.clear();
  }
  return text;
}

uint64_t ObjectResult(LObject* object) { return reinterpret_cast<uint64_t>(object); }

void SetStringResult(LContext& context, LString&& text) { context.rval = LValue(context.NewString(std::move(text))); }

void SetIntegerResult(LContext& context, int64_t value) { context.rval = LValue(typeInt64, uint64_t(value)); }

void RaiseTooLong() { LContext::ThrowExceptionOnCurrent(kIndexOutOfBoundsText, u"IndexOutOfBoundsException"); }

// A new String of the current context's machine, as an object word; null
// without a context or past the length cap.
uint64_t NewStringWord(LContext& context, LString&& text) {
  if (text.size() > kMaxTextUnits) {
    RaiseTooLong();
    return 0;
  }
  return ObjectResult(context.NewString(std::move(text)));
}

// Joins left and right unless the result would pass the cap.
bool JoinTexts(LString& joined, const LString& left, const LString& right) {
  if (uint64_t(left.size()) + right.size() > kMaxTextUnits) return false;
  joined.reserve(left.size() + right.size());
  joined.append(left);
  joined.append(right);
  return true;
}

// A Pointer of the typed class over buffer's whole window.
LObject* TypedPointer(LContext& context, int32_t code, std::shared_ptr<LArrayBuffer> buffer) {
  LVirtualMachine* machine = context.m_pVM;
  LClass* cls = machine ? machine->GetPointerClassOf(LType(code)) : nullptr;
  if (!cls && machine) cls = machine->GetPointerClass();
  auto* pointer = new LPointerObj(cls);
  if (!pointer) return nullptr;
  const uint32_t bytes = buffer ? buffer->GetBufferBytes() : 0;
  pointer->SetPointer(std::move(buffer), 0, bytes);
  return pointer;
}

// The text of a memory constructor: count units of unitBytes bytes at the
// Pointer's position, within its window. A negative length reads up to the
// first zero unit; a position outside the window reads nothing.
template <class Decode>
void ConstructFromMemory(LContext& context, uint32_t unitBytes, Decode decode) {
  LNativeArguments arguments(context);
  LPtr<LStringObj> self = arguments.NextReceiver<LStringObj>();
  if (!self) return;
  LPtr<LPointerObj> pointer = arguments.NextObjectAs<LPointerObj>();
  const int64_t length = arguments.NextInt64();
  if (!pointer) return;
  const uint32_t offset = pointer->m_offset;
  uint64_t available = 0;
  if (offset >= pointer->m_lower && offset <= pointer->m_upper) available = (pointer->m_upper - offset) / unitBytes;
  const uint8_t* data = available ? pointer->GetPointer(0, int64_t(available * unitBytes)) : nullptr;
  if (!data) return;
  uint64_t count = available;
  if (length < 0) {
    for (uint64_t i = 0; i < available; i++) {
      uint32_t unit = 0;
      std::memcpy(&unit, data + i * unitBytes, unitBytes);
      if (unit == 0) {
        count = i;
        break;
      }
    }
  } else {
    count = std::min<uint64_t>(uint32_t(uint64_t(length)), available);
  }
  if (count == 0) return;
  LString text;
  try {
    decode(text, data, size_t(count));
  } catch (const std::bad_alloc&) {
    return;
  }
  SetTextOf(*self, std::move(text));
}

// A search for one pattern's units that is linear in the text and the
// pattern whatever they hold (Knuth-Morris-Pratt): a long pattern that
// nearly matches everywhere costs no rescans. Short patterns, and a table
// that cannot be had, use the library's search.
class UnitSearch {
 public:
  explicit UnitSearch(const std::u16string& pattern) : m_pattern(pattern) {
    const size_t m = pattern.size();
    if (m <= kShortPattern) return;
    try {
      m_border.assign(m, 0);
    } catch (const std::bad_alloc&) {
      return;
    }
    for (size_t i = 1, k = 0; i < m; i++) {
      while (k && pattern[i] != pattern[k]) k = m_border[k - 1];
      if (pattern[i] == pattern[k]) k++;
      m_border[i] = uint32_t(k);
    }
  }

  // The first index at or after from where the pattern stands, or npos.
  size_t Find(const std::u16string& text, size_t from) const {
    const size_t m = m_pattern.size(), n = text.size();
    if (m_border.empty()) return text.find(m_pattern, from);
    if (from > n || n - from < m) return std::u16string::npos;
    for (size_t i = from, k = 0; i < n; i++) {
      while (k && text[i] != m_pattern[k]) k = m_border[k - 1];
      if (text[i] == m_pattern[k]) k++;
      if (k == m) return i + 1 - m;
    }
    return std::u16string::npos;
  }

 private:
  static constexpr size_t kShortPattern = 16;
  const std::u16string& m_pattern;
  std::vector<uint32_t> m_border;
};

// The receiver's text for a method that only reads it; false after
// NullPointerException.
struct ReadSelf {
  explicit ReadSelf(LNativeArguments& arguments) : self(arguments.NextReceiver<LStringObj>()) {
    if (self) text = &TextOf(*self, copy);
  }
  explicit operator bool() const { return bool(self); }
  LPtr<LStringObj> self;
  LString copy;
  const LString* text = nullptr;
};

}  // namespace

void LStringObj::method_init0(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LStringObj> self = arguments.NextReceiver<LStringObj>();
  if (!self) return;
  SetTextOf(*self, arguments.NextString());
}

void LStringObj::method_init1(LContext& context) {
  ConstructFromMemory(context, 1, [](LString& text, const uint8_t* data, size_t count) { text.FromUTF8(data, count); });
}

void LStringObj::method_init2(LContext& context) {
  ConstructFromMemory(context, 2, [](LString& text, const uint8_t* data, size_t count) {
    text.resize(count);
    std::memcpy(text.data(), data, count * 2);
  });
}

void LStringObj::method_init3(LContext& context) {
  ConstructFromMemory(context, 4, [](LString& text, const uint8_t* data, size_t count) {
    std::vector<uint32_t> codes(count);
    std::memcpy(codes.data(), data, count * 4);
    // Values beyond Unicode have no UTF-16 form: the replacement character.
    for (uint32_t& code : codes) {
      if (code > 0x10FFFF) code = 0xFFFD;
    }
    text.FromUTF32(codes);
  });
}

void LStringObj::method_length(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  SetIntegerResult(context, int64_t(self.text->size()));
}

void LStringObj::method_left(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  SetStringResult(context, self.text->Left(uint32_t(arguments.NextInt32())));
}

void LStringObj::method_right(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  SetStringResult(context, self.text->Right(uint32_t(arguments.NextInt32())));
}

void LStringObj::method_middle(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  const uint32_t first = uint32_t(arguments.NextInt32());
  const int64_t count = arguments.NextInt64();
  const uint32_t units = count < 0 ? self.text->GetLength() : uint32_t(uint64_t(count));
  SetStringResult(context, self.text->Middle(first, units));
}

void LStringObj::method_find(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  const LString pattern = arguments.NextString();
  const uint32_t first = uint32_t(arguments.NextInt32());
  int64_t found = -1;
  if (!pattern.empty()) {
    // Units are compared whole: a zero unit inside the pattern counts.
    const size_t at = UnitSearch(pattern).Find(*self.text, std::min<size_t>(first, self.text->size()));
    if (at != std::u16string::npos) found = int64_t(at);
  }
  SetIntegerResult(context, found);
}

void LStringObj::method_upper(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  SetStringResult(context, self.text->GetUpper());
}

void LStringObj::method_lower(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  SetStringResult(context, self.text->GetLower());
}

void LStringObj::method_trim(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  SetStringResult(context, self.text->GetTrim());
}

void LStringObj::method_chop(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  LString text(*self.text);
  text.Chop(uint32_t(arguments.NextInt32()));
  SetStringResult(context, std::move(text));
}

void LStringObj::method_charAt(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  SetIntegerResult(context, self.text->GetAt(uint32_t(arguments.NextInt32())));
}

void LStringObj::method_backAt(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  SetIntegerResult(context, self.text->BackAt(uint32_t(arguments.NextInt32())));
}

namespace {

// The keys of replace as an automaton over their units (edges in one hash
// table keyed by the node and the unit, failure links as in Aho-Corasick):
// one pass over the text finds every key occurrence by its start, so a
// long key that nearly matches everywhere costs no rescans.
class KeyAutomaton {
 public:
  KeyAutomaton() : m_key(1, -1), m_depth(1, 0), m_children(1) {}

  void Add(const std::u16string& key, int32_t order) {
    int32_t node = 0;
    for (char16_t unit : key) {
      auto [edge, added] = m_edges.try_emplace(EdgeOf(node, unit), int32_t(m_key.size()));
      if (added) {
        m_children[size_t(node)].emplace_back(unit, edge->second);
        m_key.push_back(-1);
        m_depth.push_back(m_depth[size_t(node)] + 1);
        m_children.emplace_back();
      }
      node = edge->second;
    }
    if (m_key[size_t(node)] < 0) m_key[size_t(node)] = order;
    m_longest = std::max<size_t>(m_longest, key.size());
  }

  // Failure links (the longest proper suffix that is a path) and output
  // links (the next node on that chain where a key ends), breadth first.
  void Build() {
    m_fail.assign(m_key.size(), 0);
    m_output.assign(m_key.size(), -1);
    std::vector<int32_t> queue{0};
    for (size_t next = 0; next < queue.size(); next++) {
      const int32_t node = queue[next];
      for (const auto& [unit, child] : m_children[size_t(node)]) {
        int32_t fail = 0;
        if (node != 0) {
          fail = Step(m_fail[size_t(node)], unit);
        }
        m_fail[size_t(child)] = fail;
        m_output[size_t(child)] = m_key[size_t(fail)] >= 0 ? fail : m_output[size_t(fail)];
        queue.push_back(child);
      }
    }
  }

  // The state after unit.
  int32_t Step(int32_t state, char16_t unit) const {
    for (;;) {
      auto edge = m_edges.find(EdgeOf(state, unit));
      if (edge != m_edges.end()) return edge->second;
      if (state == 0) return 0;
      state = m_fail[size_t(state)];
    }
  }

  // Calls found(start, order) for every key ending at the unit at end,
  // reached in state.
  template <class Found>
  void Occurrences(int32_t state, size_t end, Found&& found) const {
    for (int32_t node = m_key[size_t(state)] >= 0 ? state : m_output[size_t(state)]; node > 0;
         node = m_output[size_t(node)])
      found(end + 1 - size_t(m_depth[size_t(node)]), m_key[size_t(node)]);
  }

  size_t Longest() const { return m_longest; }

 private:
  static uint64_t EdgeOf(int32_t node, char16_t unit) { return (uint64_t(uint32_t(node)) << 16) | unit; }
  std::unordered_map<uint64_t, int32_t> m_edges;
  std::vector<int32_t> m_key;
  std::vector<int32_t> m_depth;
  std::vector<std::vector<std::pair<char16_t, int32_t>>> m_children;
  std::vector<int32_t> m_fail;
  std::vector<int32_t> m_output;
  size_t m_longest = 0;
};

}  // namespace

void LStringObj::method_replace(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  LPtr<LMapObj> map = arguments.NextMap();
  const LString& text = *self.text;
  if (!map) {
    SetStringResult(context, LString(text));
    return;
  }
  // The keys in element order (the first name of an index in name order);
  // empty names would match everywhere without advancing and are skipped.
  std::vector<std::pair<uint32_t, std::u16string>> named;
  map->LockNames();
  named.reserve(map->m_names.size());
  for (const auto& [name, index] : map->m_names) {
    if (!name.empty()) named.emplace_back(index, name);
  }
  map->UnlockNames();
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  named.erase(std::unique(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              named.end());
  KeyAutomaton keys;
  for (size_t k = 0; k < named.size(); k++) keys.Add(named[k].second, int32_t(k));
  keys.Build();
  // The earliest key starting at each of the last Longest() positions fed
  // (a ring: a start is settled once the units of the longest key past it
  // are fed, and its slot is reused only after that).
  const size_t ring = std::max<size_t>(keys.Longest(), 1);
  std::vector<int32_t> earliest(ring, -1);
  size_t fed = 0;
  int32_t state = 0;
  const auto feed = [&](size_t upto) {
    for (; fed < upto; fed++) {
      earliest[fed % ring] = -1;
      state = keys.Step(state, text[fed]);
      keys.Occurrences(state, fed, [&](size_t start, int32_t order) {
        int32_t& best = earliest[start % ring];
        if (best < 0 || order < best) best = order;
      });
    }
  };
  // Each key's replacement, read when it first matches.
  std::vector<LString> replacements(named.size());
  std::vector<bool> read(named.size(), false);

  LString result;
  const size_t n = text.size();
  size_t copied = 0;
  for (size_t at = 0; at < n;) {
    feed(std::min(n, at + ring));
    const int32_t found = earliest[at % ring];
    const size_t matched = found < 0 ? named.size() : size_t(found);
    if (matched == named.size()) {
      at++;
      continue;
    }
    if (!read[matched]) {
      read[matched] = true;
      LPtr<LObject> element(map->GetElementAs(named[matched].second));
      if (!element || !element->AsString(replacements[matched])) replacements[matched].clear();
    }
    const LString& replacement = replacements[matched];
    if (uint64_t(result.size()) + (at - copied) + replacement.size() > kMaxTextUnits) {
      RaiseTooLong();
      return;
    }
    result.append(text, copied, at - copied);
    result.append(replacement);
    at += named[matched].second.size();
    copied = at;
  }
  if (uint64_t(result.size()) + (n - copied) > kMaxTextUnits) {
    RaiseTooLong();
    return;
  }
  result.append(text, copied, n - copied);
  SetStringResult(context, std::move(result));
}

void LStringObj::method_utf8(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  auto buffer = std::make_shared<LArrayBufStorage>();
  try {
    self.text->ToUTF8(*buffer);
    buffer->shrink_to_fit();
  } catch (const std::bad_alloc&) {
    return;
  }
  if (buffer->size() > 0x7FFFFFFF) return;
  context.rval = LValue(TypedPointer(context, typeUint8, std::move(buffer)));
}

void LStringObj::method_utf16(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  const LString& text = *self.text;
  if (text.empty() || text.size() > 0x7FFFFFFF / 2) {
    context.rval = LValue(static_cast<LObject*>(nullptr));
    return;
  }
  auto buffer = std::make_shared<LArrayBufStorage>(text.data(), text.size() * 2);
  if (buffer->size() != text.size() * 2) return;
  context.rval = LValue(TypedPointer(context, typeUint16, std::move(buffer)));
}

void LStringObj::method_utf32(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  std::vector<uint32_t> codes;
  try {
    self.text->ToUTF32(codes);
  } catch (const std::bad_alloc&) {
    return;
  }
  if (codes.empty() || codes.size() > 0x7FFFFFFF / 4) {
    context.rval = LValue(static_cast<LObject*>(nullptr));
    return;
  }
  auto buffer = std::make_shared<LArrayBufStorage>(codes.data(), codes.size() * 4);
  if (buffer->size() != codes.size() * 4) return;
  context.rval = LValue(TypedPointer(context, typeUint32, std::move(buffer)));
}

void LStringObj::method_asInteger(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  uint8_t* has = arguments.NextPointer(1);
  const int32_t radix = arguments.NextInt32();
  bool digits = false;
  const int64_t value = self.text->AsInteger(&digits, radix);
  if (has) *has = digits ? 1 : 0;
  SetIntegerResult(context, value);
}

void LStringObj::method_asNumber(LContext& context) {
  LNativeArguments arguments(context);
  ReadSelf self(arguments);
  if (!self) return;
  uint8_t* has = arguments.NextPointer(1);
  bool digits = false;
  const double value = self.text->AsNumber(&digits);
  if (has) *has = digits ? 1 : 0;
  context.rval = LValue(typeDouble, std::bit_cast<uint64_t>(value));
}

void LStringObj::method_integerOf(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t value = arguments.NextInt64();
  const int32_t prec = arguments.NextInt32();
  const int32_t radix = arguments.NextInt32();
  SetStringResult(context, LString(value, prec, radix));
}

void LStringObj::method_numberOf(LContext& context) {
  LNativeArguments arguments(context);
  const double value = arguments.NextDouble();
  const int32_t prec = arguments.NextInt32();
  const bool exponent = uint8_t(arguments.NextInt32()) != 0;
  SetStringResult(context, LString(value, prec, exponent));
}

void LStringBufObj::method_init(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LStringBufObj> self = arguments.NextReceiver<LStringBufObj>();
  if (!self) return;
  SetTextOf(*self, arguments.NextString());
}

void LStringBufObj::method_set(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LStringBufObj> self = arguments.NextReceiver<LStringBufObj>();
  if (!self) return;
  SetTextOf(*self, arguments.NextString());
  LPtr<LObject>::AddRef(self.Ptr());
  context.rval = LValue(static_cast<LObject*>(self.Ptr()));
}

void LStringBufObj::method_setIntegerOf(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LStringBufObj> self = arguments.NextReceiver<LStringBufObj>();
  if (!self) return;
  const int64_t value = arguments.NextInt64();
  const int32_t prec = arguments.NextInt32();
  const int32_t radix = arguments.NextInt32();
  SetTextOf(*self, LString(value, prec, radix));
  LPtr<LObject>::AddRef(self.Ptr());
  context.rval = LValue(static_cast<LObject*>(self.Ptr()));
}

void LStringBufObj::method_setNumberOf(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LStringBufObj> self = arguments.NextReceiver<LStringBufObj>();
  if (!self) return;
  const double value = arguments.NextDouble();
  const int32_t prec = arguments.NextInt32();
  const bool exponent = uint8_t(arguments.NextInt32()) != 0;
  SetTextOf(*self, LString(value, prec, exponent));
  LPtr<LObject>::AddRef(self.Ptr());
  context.rval = LValue(static_cast<LObject*>(self.Ptr()));
}

void LStringBufObj::method_setAt(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LStringBufObj> self = arguments.NextReceiver<LStringBufObj>();
  if (!self) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  const uint32_t code = uint16_t(arguments.NextInt32());
  const ZSLLockHold<LStringBufObj> hold(self.Ptr());
  self->m_text.SetAt(index, code);
}

void LStringBufObj::method_resize(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LStringBufObj> self = arguments.NextReceiver<LStringBufObj>();
  if (!self) return;
  const uint32_t length = uint32_t(arguments.NextInt32());
  if (length > kMaxTextUnits) {
    context.ThrowException(kIndexOutOfBoundsText, u"IndexOutOfBoundsException");
    return;
  }
  const ZSLLockHold<LStringBufObj> hold(self.Ptr());
  try {
    self->m_text.resize(length, u'\0');
  } catch (const std::bad_alloc&) {
    // A failed allocation leaves the text as it was.
  }
}

namespace {

int32_t CompareWords(uint64_t left, uint64_t right) {
  // An operand met twice is one text: a StringBuf read twice could change
  // between the reads and differ from itself.
  if (left == right) return 0;
  const WordText a(left), b(right);
  // Unsigned units over the common length, then the shorter first.
  const int c = a.text->compare(*b.text);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

uint64_t OpStringEqual(uint64_t left, uint64_t right, int64_t) { return CompareWords(left, right) == 0; }
uint64_t OpStringNotEqual(uint64_t left, uint64_t right, int64_t) { return CompareWords(left, right) != 0; }
uint64_t OpStringLess(uint64_t left, uint64_t right, int64_t) { return CompareWords(left, right) < 0; }
uint64_t OpStringLessEqual(uint64_t left, uint64_t right, int64_t) { return CompareWords(left, right) <= 0; }
uint64_t OpStringGreater(uint64_t left, uint64_t right, int64_t) { return CompareWords(left, right) > 0; }
uint64_t OpStringGreaterEqual(uint64_t left, uint64_t right, int64_t) { return CompareWords(left, right) >= 0; }

uint64_t OpStringAddString(uint64_t left, uint64_t right, int64_t) {
  LContext* context = LContext::GetCurrent();
  if (!context) return 0;
  LStringObj* a = StringOfWord(left);
  LStringObj* b = StringOfWord(right);
  if (a && !b) {
    LPtr<LObject>::AddRef(a);
    return ObjectResult(a);
  }
  // The same StringBuf on both sides is read once (one text twice).
  const WordText leftText(left);
  const WordText rightText(left == right ? 0 : right);
  LString joined;
  if (!JoinTexts(joined, *leftText.text, left == right ? *leftText.text : *rightText.text)) {
    RaiseTooLong();
    return 0;
  }
  return NewStringWord(*context, std::move(joined));
}

namespace {

uint64_t AddText(uint64_t left, const LString& right) {
  LContext* context = LContext::GetCurrent();
  if (!context) return 0;
  LString joined;
  if (!JoinTexts(joined, *WordText(left).text, right)) {
    RaiseTooLong();
    return 0;
  }
  return NewStringWord(*context, std::move(joined));
}

}  // namespace

uint64_t OpStringAddLong(uint64_t left, uint64_t right, int64_t) {
  return AddText(left, LString(int64_t(right), 0, 10));
}

uint64_t OpStringAddDouble(uint64_t left, uint64_t right, int64_t) {
  return AddText(left, LString(std::bit_cast<double>(right), 0, false));
}

uint64_t OpStringAddObject(uint64_t left, uint64_t right, int64_t) {
  // A String joined with itself reads its text once.
  if (left == right && StringOfWord(left)) return OpStringAddString(left, right, 0);
  return AddText(left, StringFormOf(right));
}

uint64_t OpStringRepeat(uint64_t left, uint64_t right, int64_t) {
  LContext* context = LContext::GetCurrent();
  if (!context) return 0;
  const int32_t n = int32_t(uint32_t(right));
  LStringObj* string = StringOfWord(left);
  if (!string || n == 0) return ObjectResult(context->NewString(u""));
  const WordText word(left);
  const LString& text = *word.text;
  const uint64_t times = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
  if (uint64_t(text.size()) * times > kMaxTextUnits) {
    RaiseTooLong();
    return 0;
  }
  LString repeated;
  try {
    repeated = text.Repeat(n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return ObjectResult(context->NewString(std::move(repeated)));
}

uint64_t OpStringSplit(uint64_t left, uint64_t right, int64_t) {
  LContext* context = LContext::GetCurrent();
  if (!context || !StringOfWord(left)) return 0;
  const WordText word(left);
  const LString& text = *word.text;
  // The text split by itself is read once.
  const LString separator = left == right ? text : StringFormOf(right);
  LClass* stringClass = context->m_pVM ? context->m_pVM->GetStringClass() : nullptr;
  LPtr<LObject> made(context->NewArray(stringClass));
  auto* array = dynamic_cast<LArrayObj*>(made.Ptr());
  if (!array) return 0;
  // The array is new and not shared yet: its list is filled directly.
  std::vector<LObject*>& elements = array->m_elements;
  try {
    if (separator.empty()) {
      elements.push_back(new LStringObj(stringClass, text));
    } else {
      const size_t m = separator.size();
      const UnitSearch search(separator);
      size_t start = 0;
      for (size_t found; (found = search.Find(text, start)) != std::u16string::npos; start = found + m)
        elements.push_back(new LStringObj(stringClass, LString(text.data() + start, found - start)));
      if (start < text.size())
        elements.push_back(new LStringObj(stringClass, LString(text.data() + start, text.size() - start)));
    }
  } catch (const std::bad_alloc&) {
    // Out of memory: no array (the pieces made so far go with it).
    return 0;
  }
  return ObjectResult(made.Detach());
}

uint64_t OpStringBufAssign(uint64_t left, uint64_t right, int64_t) {
  LStringBufObj* buffer = StringBufOfWord(left);
  if (!buffer) {
    LContext::ThrowExceptionOnCurrent(kNullPointerText, u"NullPointerException");
    return 0;
  }
  LString text;
  auto* object = reinterpret_cast<LObject*>(right);
  if (!object || !object->AsString(text)) text.clear();
  {
    const ZSLLockHold<LStringBufObj> hold(buffer);
    buffer->m_text = std::move(text);
  }
  LPtr<LObject>::AddRef(buffer);
  return ObjectResult(buffer);
}

uint64_t OpStringBufAppend(uint64_t left, uint64_t right, int64_t) {
  LStringBufObj* buffer = StringBufOfWord(left);
  if (!buffer) {
    LContext::ThrowExceptionOnCurrent(kNullPointerText, u"NullPointerException");
    return 0;
  }
  // A String's text is appended in place (it never changes); any other
  // object's string form is taken first, outside the lock.
  auto* object = reinterpret_cast<LObject*>(right);
  LString form;
  const LString* text = nullptr;
  if (object == buffer) {
    // Its own text appended in one hold of the flag: no other change comes
    // between the read and the append.
    bool tooLong = false;
    {
      const ZSLLockHold<LStringBufObj> hold(buffer);
      if (uint64_t(buffer->m_text.size()) * 2 > kMaxTextUnits) {
        tooLong = true;
      } else {
        try {
          buffer->m_text.append(buffer->m_text);
        } catch (const std::bad_alloc&) {
        }
      }
    }
    if (tooLong) {
      RaiseTooLong();
      return 0;
    }
  } else if (LStringObj* string = AsStringObj(object); string && !AsStringBufObj(object)) {
    text = &string->m_text;
  } else if (object && object->AsString(form)) {
    text = &form;
  }
  if (text && !text->empty()) {
    bool tooLong = false;
    {
      const ZSLLockHold<LStringBufObj> hold(buffer);
      if (uint64_t(buffer->m_text.size()) + text->size() > kMaxTextUnits) {
        tooLong = true;
      } else {
        try {
          buffer->m_text.append(*text);
        } catch (const std::bad_alloc&) {
        }
      }
    }
    if (tooLong) {
      RaiseTooLong();
      return 0;
    }
  }
  LPtr<LObject>::AddRef(buffer);
  return ObjectResult(buffer);
}

}  // namespace Vantor
