// The script class "String": encoding constants, constructors, setString
// and the text methods (search, cut, case, trim, numbers, format and the
// mapping filter).
#include <cstring>

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_compile_budget.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_string_class_internal.h"
#include "system/s_string_format.h"

namespace Kavren {

using MSystem::SString;
using Args = KSContext::SArgList;
using string_class::AsString;
using string_class::Fail;
using string_class::NewText;

namespace {

constexpr int32_t kConst = KSClass::kNativeConst;
constexpr const char16_t* kIndexException = u"IndexOutOfBoundsException";

// A negative count would turn into a huge unsigned one (-1 into 4294967295), so it becomes an
// empty list instead.
Args MakeArgs(KSObject** arguments, int32_t count) {
  return Args(arguments, count > 0 ? static_cast<uint32_t>(count) : 0);
}

KSObject* NewInt(KSContext* context, int64_t value) { return context->NewInteger(value, 7); }

// The text of any this value that has one.
bool ThisText(KSObject* self, SString& text) { return self && self->ToString(text); }

// --- constructors and setString

KSObject* ConstructString(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // The constructors return null on success: KSStringClass::NewInstance then hands out the
  // instance it created, whereas a non-null result would take that instance's place. A this value
  // that is not a String has no text to fill, so it is refused before the arguments are read.
  KSString* string = AsString(self);
  if (!string) return Fail(context, kMessageStringConstructorThis);
  Args args = MakeArgs(arguments, count);
  SString text;
  args.GetString(text, 0, nullptr);
  // Assigning through GetText also drops the zero-free count, which described the old text.
  string->GetText() = text;
  return nullptr;
}

// Units from the typed pointer: count exactly when it fits, else every
// whole unit covered up to the last zero unit (all when none is zero).
KSObject* ConstructUnits(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, kMessageStringConstructorThis);
  Args args = MakeArgs(arguments, count);
  // The text is emptied before anything can go wrong, so a missing pointer, one without data or a
  // buffer that cannot be had leaves an empty String.
  string->GetText() = u"";
  auto* pointer = ks_cast<KSTypedArrayPointer>(args.GetObject(0));
  const uint8_t* bytes = pointer ? pointer->GetDataAddress() : nullptr;
  if (!bytes) return nullptr;
  const uint32_t covered = pointer->GetWindowLength();
  // -1 stands for no count given, and a negative count takes the same path as one that is too
  // large. With 7 covered bytes a count of 3 needs 6 and is used as it is; a count of 4 needs 8,
  // so the zero search below decides.
  const int64_t wanted = args.GetCount() >= 2 ? args.GetInteger64(1, -1) : -1;
  uint32_t units = 0;
  // Doubling as uint64_t cannot wrap, because a non-negative int64_t doubled stays below 2^64.
  if (wanted >= 0 && static_cast<uint64_t>(wanted) * 2 <= covered) {
    units = static_cast<uint32_t>(wanted);
  } else {
    const uint32_t all = covered / 2;
    units = all;
    // Searching backwards keeps zero units that lie inside the text. For the units A 0 B 0 C the
    // zero at index 3 is met first, so units becomes 3 and the text is A 0 B. memcpy reads the
    // unit because bytes need not be aligned for uint16_t.
    for (uint32_t i = all; i > 0; --i) {
      uint16_t unit;
      std::memcpy(&unit, bytes + (i - 1) * 2, 2);
      if (unit == 0) {
        units = i - 1;
        break;
      }
    }
  }
  SString text;
  char16_t* buffer = units ? text.GetBuffer(units) : nullptr;
  if (units && !buffer) return nullptr;
  if (units) {
    std::memcpy(buffer, bytes, size_t{units} * 2);
    // units never exceeds covered / 2, so it fits the int32_t given here.
    text.ReleaseBuffer(static_cast<int32_t>(units));
  }
  string->GetText() = text;
  return nullptr;
}

KSObject* ConstructChars(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, kMessageStringConstructorThis);
  Args args = MakeArgs(arguments, count);
  KSObject* array = args.GetObject(0);
  if (!array) return nullptr;
  const int64_t n = array->GetElementCount();
  const int64_t offset = args.GetInteger64(1, 0);
  int64_t length = args.GetInteger64(2, -1);
  // offset is checked before n - offset is used, and an offset equal to n is allowed and gives an
  // empty text.
  if (offset < 0 || offset > n) return Fail(context, kMessageIndexBeyondRange, kIndexException);
  if (length == -1) length = n - offset;
  // With n 5 and offset 2, a length of -1 has become 3 and passes, while 4 raises the exception.
  // Comparing with n - offset avoids the overflow that offset + length could have, and the upper
  // limit keeps the int32_t cast for ReleaseBuffer exact.
  if (length < 0 || length > n - offset || length > 0x7FFFFFFF)
    return Fail(context, kMessageIndexBeyondRange, kIndexException);
  SString text;
  char16_t* buffer = length ? text.GetBuffer(static_cast<uint32_t>(length)) : nullptr;
  if (length && !buffer) return nullptr;
  for (int64_t i = 0; i < length; ++i) {
    // An element without an integer value stores unit 0.
    const int64_t value = context->GetIntegerElement(array, offset + i, 0, nullptr);
    // Only the low 16 bits are kept: 0x10041 is stored as 0x0041 and -1 as 0xFFFF.
    buffer[i] = static_cast<char16_t>(value & 0xFFFF);
  }
  if (length) text.ReleaseBuffer(static_cast<int32_t>(length));
  // The String is changed only here, after the whole range has been read, so a range error above
  // leaves its former text.
  string->GetText() = text;
  return nullptr;
}

KSObject* SetStringText(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // The text is replaced inside the same object, so other holders of this String see the new text
  // too.
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.setString 関数の this が String ではありません");
  Args args = MakeArgs(arguments, count);
  SString text;
  args.GetString(text, 0, nullptr);
  string->GetText() = text;
  return nullptr;
}

// --- instance methods

KSObject* Length(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.length 関数の this が String ではありません");
  // The length is in UTF-16 units, so a character stored as a surrogate pair counts as 2.
  return NewInt(context, string->GetText().GetTextLength());
}

// The first occurrence of what at or after first; -1 when none.
int64_t FindText(const SString& text, const SString& what, int64_t first) {
  const int64_t length = text.GetTextLength();
  // A start at or past the end finds nothing, even for an empty key, and a negative start is not
  // moved to 0. Replace relies on this when a match ends the text.
  if (first < 0 || first >= length) return -1;
  const int64_t n = what.GetTextLength();
  if (n == 0) return first;
  const char16_t* units = text.GetString();
  const char16_t* key = what.GetString();
  // i + n <= length keeps the compared units inside the text. Searching abcabc for bc from 2 fails
  // at 2 and 3 and returns 4. Comparing bytes is enough, since only equality matters.
  for (int64_t i = first; i + n <= length; ++i) {
    if (std::memcmp(units + i, key, static_cast<size_t>(n) * 2) == 0) return i;
  }
  return -1;
}

KSObject* IndexOf(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.indexOf 関数の this が String ではありません");
  Args args = MakeArgs(arguments, count);
  KSObject* what = args.GetObject(0);
  SString key;
  // A missing or textless search text is found nowhere.
  if (!what || !what->ToString(key)) return NewInt(context, -1);
  return NewInt(context, FindText(string->GetText(), key, args.GetInteger64(1, 0)));
}

KSObject* CharAt(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.charAt 関数の this が String ではありません");
  Args args = MakeArgs(arguments, count);
  const int64_t index = args.GetInteger64(0, 0);
  const SString& text = string->GetText();
  // An index outside the text raises an exception here, while charCodeAt and charLastCodeAt answer
  // 0. For abc the valid indexes are 0 to 2; an empty text has none.
  if (index < 0 || index >= text.GetTextLength()) return Fail(context, kMessageIndexBeyondRange, kIndexException);
  // One unit is copied, so inside a surrogate pair the result is just one half of it.
  return NewText(context, SString(text.GetString() + index, 1));
}

KSObject* CharCodeAt(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.charCodeAt 関数の this が String ではありません");
  Args args = MakeArgs(arguments, count);
  const int64_t index = args.GetInteger64(0, 0);
  const SString& text = string->GetText();
  // A zero unit in the text also reads as 0, so that result alone does not prove that index was
  // outside.
  const bool inside = index >= 0 && index < text.GetTextLength();
  return NewInt(context, inside ? text.GetString()[index] : 0);
}

KSObject* CharLastCodeAt(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.charLastCodeAt 関数の this が String ではありません");
  Args args = MakeArgs(arguments, count);
  const int64_t index = args.GetInteger64(0, 0);
  const SString& text = string->GetText();
  const int64_t length = text.GetTextLength();
  const bool inside = index >= 0 && index < length;
  // Counts back from the end: for abc, index 0 gives units[2], which is c, and index 2 gives a.
  // The subtraction is evaluated only for an index inside the text, so it stays between 0 and
  // length - 1.
  return NewInt(context, inside ? text.GetString()[length - 1 - index] : 0);
}

// Folds a to z to capitals and leaves other letters alone. The direction shows in the order of the
// units between Z and a: folded, a (65) sorts before the underscore (95), though unfolded a (97)
// sorts after it.
char16_t FoldUnit(char16_t unit, bool fold) { return fold && unit >= u'a' && unit <= u'z' ? unit - 32 : unit; }

int64_t CompareUnits(const SString& a, const SString& b, bool fold) {
  // The first unequal units decide, and their difference is the result: abd against abc gives 1.
  // When one text begins with the other the lengths decide, so ab against abcd gives -2. Callers
  // may rely on the sign but not on getting just -1, 0 or 1.
  const uint32_t n = a.GetTextLength() < b.GetTextLength() ? a.GetTextLength() : b.GetTextLength();
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t x = FoldUnit(a.GetString()[i], fold);
    const int64_t y = FoldUnit(b.GetString()[i], fold);
    if (x != y) return x - y;
  }
  // Widened before subtracting, as a uint32_t difference would wrap when a is the shorter text.
  return int64_t{a.GetTextLength()} - int64_t{b.GetTextLength()};
}

KSObject* CompareTo(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.compareTo 関数の this が String ではありません");
  Args args = MakeArgs(arguments, count);
  SString other;
  args.GetString(other, 0, nullptr);
  // Without folding, a (97) against B (66) gives 31, so a capital sorts before a small letter.
  return NewInt(context, CompareUnits(string->GetText(), other, false));
}

KSObject* CompareToIgnoreCase(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.compareToIgnoreCase 関数の this が String ではありません");
  Args args = MakeArgs(arguments, count);
  SString other;
  args.GetString(other, 0, nullptr);
  // With folding, a against B compares 65 with 66 and gives -1, the reverse of what compareTo
  // answers.
  return NewInt(context, CompareUnits(string->GetText(), other, true));
}

KSObject* Replace(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.replace 関数の this が String ではありません");
  Args args = MakeArgs(arguments, count);
  KSObject* oldObject = args.GetObject(0);
  SString oldText;
  const SString& text = string->GetText();
  // A missing, textless or empty old text would match nowhere or forever:
  // this same String.
  if (!oldObject || !oldObject->ToString(oldText) || oldText.IsEmpty()) return KSObject::AddRef(string);
  int64_t found = FindText(text, oldText, 0);
  // Without a match the result is this same object with one more reference, not a copy, so a later
  // change to either is seen through both.
  if (found < 0) return KSObject::AddRef(string);
  SString newText;
  args.GetString(newText, 1, nullptr);
  // The result's length is counted first and its memory taken at once:
  // appends growing by exact sizes would copy the text again for every
  // match, and memory that cannot be had fails the call, not the process.
  uint64_t matches = 0;
  // Steps over a match just as the copying loop below does, so both see the same matches and these
  // never overlap. In aaa the old text aa counts once, at 0, and the last a remains.
  for (int64_t at = found; at >= 0; at = FindText(text, oldText, at + oldText.GetTextLength())) ++matches;
  // Replacing - by ++ in a-b-c gives 5 - 2 * 1 + 2 * 2 = 7. The subtraction cannot go below 0,
  // since the matches are separate parts of the text.
  const uint64_t total = uint64_t{text.GetTextLength()} - matches * oldText.GetTextLength() +
                         matches * newText.GetTextLength();
  SString result;
  // The tests run from left to right: the budget is asked, and total + 1 narrowed to uint32_t,
  // only once the size is known to fit.
  if (total + 1 > UINT32_MAX || !KSCompileBudget::Take(total) || !result.TryReserve(static_cast<uint32_t>(total + 1)))
    return Fail(context, u"String.replace 関数の結果の文字列を確保できません");
  int64_t from = 0;
  // from is the end of the previous match. A round copies the units between it and the next match,
  // then the new text. The new text is never searched itself, so a replacement that contains the
  // old text cannot loop.
  while (found >= 0) {
    result.Append(text.GetString() + from, static_cast<uint32_t>(found - from));
    result.Append(newText.GetString(), newText.GetTextLength());
    from = found + oldText.GetTextLength();
    found = FindText(text, oldText, from);
  }
  // Adds what follows the last match, which is nothing when that match ended the text.
  result.Append(text.GetString() + from, static_cast<uint32_t>(text.GetTextLength() - from));
  return NewText(context, result);
}

KSObject* Substring(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.substring 関数の this が String ではありません");
  Args args = MakeArgs(arguments, count);
  const SString& text = string->GetText();
  const int64_t length = text.GetTextLength();
  int64_t begin = args.GetInteger64(0, 0);
  int64_t end = args.GetInteger64(1, -1);
  // The order of these checks decides the result. For hello, (1, 3) gives el, (-2, 3) gives hel,
  // and both (1, -1) and (1, 99) give ello. A begin of 9 gives an empty text even with an end of
  // 1, because it returns before end is compared with begin; (3, 1) raises the exception.
  if (begin < 0) begin = 0;
  if (begin >= length) return context->NewString(u"");
  if (end < 0 || end > length) end = length;
  if (end < begin) return Fail(context, kMessageIndexOutside, kIndexException);
  return NewText(context, SString(text.GetString() + begin, static_cast<int32_t>(end - begin)));
}

KSObject* ToCharArray(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.toCharArray 関数の this が String ではありません");
  KSObject* array = context->NewArray(2147483647u, context->GetBuiltinClass(kBuiltinChar));
  if (!array) return nullptr;
  const SString& text = string->GetText();
  // One element is set per UTF-16 unit, in order from 0, so a surrogate pair fills two elements.
  for (uint32_t i = 0; i < text.GetTextLength(); ++i) context->SetIntegerElement(array, i, text.GetString()[i]);
  return array;
}

// The methods that take the text of any this value.
using TextEdit = void (*)(SString& text, Args& args);

KSObject* EditText(KSContext* context, KSObject* self, KSObject** arguments, int32_t count, const char16_t* wrongThis,
                   TextEdit edit) {
  // edit works on this copy and the copy becomes a new String, so the this value keeps its own
  // text. wrongThis is the calling method's message for a this value that gives no text.
  SString text;
  if (!ThisText(self, text)) return Fail(context, wrongThis);
  Args args = MakeArgs(arguments, count);
  edit(text, args);
  return NewText(context, text);
}

// Works in place and keeps the length, as one unit replaces one unit. Letters outside a to z,
// accented and full-width ones included, stay as they are.
void UpperEdit(SString& text, Args&) {
  for (uint32_t i = 0; i < text.GetTextLength(); ++i) {
    const char16_t unit = text.GetString()[i];
    if (unit >= u'a' && unit <= u'z') text.SetCharAt(i, unit - 32);
  }
}

// The counterpart of UpperEdit: A (65) becomes a (97), and units outside A to Z stay.
void LowerEdit(SString& text, Args&) {
  for (uint32_t i = 0; i < text.GetTextLength(); ++i) {
    const char16_t unit = text.GetString()[i];
    if (unit >= u'A' && unit <= u'Z') text.SetCharAt(i, unit + 32);
  }
}

void ChopEdit(SString& text, Args& args) {
  // One unit is cut when no count is given. From abcde a count of 2 leaves abc, while 5 or more,
  // or a negative count, leaves nothing. Past the test n is below the length, so at least one unit
  // is kept.
  const int64_t n = args.GetInteger64(0, 1);
  if (n < 0 || n >= text.GetTextLength()) {
    text = u"";
  } else {
    text.SetString(text.GetString(), static_cast<int32_t>(text.GetTextLength() - n));
  }
}

// Units up to 32 count as blank, so tabs, line breaks and zero units go as well as spaces, while
// the full-width space U+3000 stays. Trimming both sides of two spaces moves begin to 2, where the
// second loop stops at once, so nothing is left.
void TrimUnits(SString& text, bool left, bool right) {
  const char16_t* units = text.GetString();
  uint32_t begin = 0;
  uint32_t end = text.GetTextLength();
  if (left) {
    while (begin < end && units[begin] <= 32) ++begin;
  }
  if (right) {
    while (end > begin && units[end - 1] <= 32) --end;
  }
  // units points into the buffer of text, so the kept part is copied out before text is
  // overwritten.
  SString kept(units + begin, static_cast<int32_t>(end - begin));
  text = kept;
}

void TrimEdit(SString& text, Args&) { TrimUnits(text, true, true); }
void TrimRightEdit(SString& text, Args&) { TrimUnits(text, false, true); }
void TrimLeftEdit(SString& text, Args&) { TrimUnits(text, true, false); }

// Makes a function with the native signature that the method table needs, which passes its own
// message and edit on to EditText.
#define KS_TEXT_EDIT(Function, Edit, Message)                                                           \
  KSObject* Function(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) { \
    return EditText(context, self, arguments, count, Message, Edit);                                     \
  }
KS_TEXT_EDIT(ToUpperCase, UpperEdit, u"String.toUpperCase 関数の this が String ではありません")
KS_TEXT_EDIT(ToLowerCase, LowerEdit, u"String.toLowerCase 関数の this が String ではありません")
KS_TEXT_EDIT(ChopRight, ChopEdit, u"String.chopRight 関数の this が String ではありません")
KS_TEXT_EDIT(Trim, TrimEdit, u"String.trim 関数の this が String ではありません")
KS_TEXT_EDIT(TrimRight, TrimRightEdit, u"String.trimRight 関数の this が String ではありません")
KS_TEXT_EDIT(TrimLeft, TrimLeftEdit, u"String.trimLeft 関数の this が String ではありません")
#undef KS_TEXT_EDIT

KSObject* AsIntegerValue(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  int64_t value = 0;
  // A String cannot fail here, because KSString::AsInteger returns true for whatever text it
  // holds; the message serves other kinds of this value.
  if (!self || !self->AsInteger(value)) return Fail(context, u"String を Integer に変換できません");
  return NewInt(context, value);
}

KSObject* AsNumberValue(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  double value = 0;
  // As in AsIntegerValue, the this value converts itself, and KSString::AsDouble does not report
  // failure.
  if (!self || !self->AsDouble(value)) return Fail(context, u"String を Number に変換できません");
  return context->NewNumber(value);
}

KSObject* ParseInt(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  SString text;
  if (!ThisText(self, text)) return Fail(context, u"String.parseInt 関数の this が String ではありません");
  Args args = MakeArgs(arguments, count);
  // Parses the text of the this value, whatever its kind, whereas asInteger asks that value for
  // its integer directly. The radix is 10 when none is given.
  return NewInt(context, text.AsInteger(args.GetInteger(0, 10), true));
}

KSObject* Format(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args = MakeArgs(arguments, count);
  // Past this test there is at least one argument, so count - 1 below cannot be negative. The
  // values to format start right after the format itself.
  if (!args.GetObject(0)) return Fail(context, u"String.format 関数の引数が少なすぎます");
  SString format;
  args.GetString(format, 0, nullptr);
  SString text;
  KSContext::FormatArguments(text, format.GetString(), arguments + 1, static_cast<uint32_t>(count - 1));
  return NewText(context, text);
}

// The replacement pairs of the map's String values, sorted by key; empty
// keys are left out (they would match at one place forever).
KSObject* MappingFilter(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.mappingFilter 関数の this が String ではありません");
  Args args = MakeArgs(arguments, count);
  auto* map = ks_cast<KSDynamicObject>(args.GetObject(0));
  // Without a map there is nothing to replace, and the result is this same String, not a copy.
  if (!map) return KSObject::AddRef(string);
  MSystem::SObjectArray<SString> texts;
  MSystem::SArray<SString::SMappingPair> pairs;
  const int64_t elements = map->GetElementCount();
  for (int64_t i = 0; i < elements; ++i) {
    const char16_t* name = map->GetElementName(i);
    if (!name || !*name) continue;
    SString nameText(name);
    KSObject* value = map->GetElementAt(context, i);
    KSString* replacement = AsString(value);
    // The replacement text is copied before value is released, as replacement points to the same
    // object and must not be used after that. It is then only tested for null, to skip values that
    // are not Strings.
    auto* with = replacement ? new SString(replacement->GetText()) : nullptr;
    KSObject::ReleaseValue(context, value);
    if (!replacement) continue;
    auto* key = new SString(nameText);
    if (!key || !with) {
      delete key;
      delete with;
      return nullptr;
    }
    texts.Add(key);
    texts.Add(with);
    // The pair holds bare pointers into the buffers of key and with, so neither string may be
    // changed or freed until MappingFilter has run.
    pairs.Add(SString::SMappingPair{key->GetString(), with->GetString()});
  }
  // Sorting has to come before the filter call. It reorders the pairs only; the strings they point
  // to stay where they are.
  SString::SortMappingTable(pairs.GetData(), pairs.GetLength());
  return NewText(context, string->GetText().MappingFilter(pairs.GetData(), pairs.GetLength()));
}

}  // namespace

// ---------------------------------------------------------------------------

void KSStringClass::DefineMembers(KSContext* context) {
  if (!context) return;
  static const struct {
    const char16_t* name;
    int64_t value;
  } kConstants[] = {
      {u"encodingUnknown", -1}, {u"encodingShiftJIS", 0}, {u"encodingUTF8", 1},
      {u"encodingISO2022JP", 2}, {u"encodingEUCJP", 3},  {u"encodingUTF16", 4},
  };
  for (const auto& constant : kConstants) context->CreateIntegerMember(this, constant.name, constant.value, 0x400);

  // One tracer serves all the declarations below, those of the codec members included.
  MSystem::SParserErrorTracer tracer;
  static const struct {
    const char16_t* name;
    const char16_t* parameters;
    KSNativeFunction function;
  } kSetters[] = {
      {u"<init>", u"String value", ConstructString},
      {u"<init>", u"Uint16Pointer value", ConstructUnits},
      {u"<init>", u"Uint16Pointer value, int count", ConstructUnits},
      {u"<init>", u"char[] value", ConstructChars},
      {u"<init>", u"char[] value, int offset, int count", ConstructChars},
      {u"setString", u"String str", SetStringText},
  };
  // Entries with the same name are added one after another as overloads, and two parameter lists
  // may share one function: a missing count then reads as -1 and a missing offset as 0. A
  // prototype that could not be made is left out without stopping the rest.
  for (const auto& setter : kSetters) {
    KSFunctionPrototype* prototype = MakeNativePrototype(context, &tracer, setter.parameters, setter.function);
    if (prototype) AddFunctionPrototype(context, setter.name, prototype, true);
  }

  constexpr const char16_t* kCodeText = u"　文字コードを取得します。index が範囲外の場合 0 を返します。";
  static const struct {
    const char16_t* name;
    const char16_t* result;
    const char16_t* parameters;
    KSNativeFunction function;
    bool isStatic;
    const char16_t* description;
  } kMethods[] = {
      {u"length", u"int", u"", Length, false, nullptr},
      {u"indexOf", u"int", u"String str, int first = 0", IndexOf, false, nullptr},
      {u"charAt", u"String", u"int index", CharAt, false, nullptr},
      {u"charCodeAt", u"char", u"int index", CharCodeAt, false, kCodeText},
      {u"charLastCodeAt", u"char", u"int index", CharLastCodeAt, false,
       u"　文字コードを取得します。index が範囲外の場合 0 を返します。\n<param name=\"index\">文字終端を 0 "
       u"として前方向への指標</param>"},
      {u"compareTo", u"int", u"String str", CompareTo, false, nullptr},
      {u"compareToIgnoreCase", u"int", u"String str", CompareToIgnoreCase, false, nullptr},
      {u"replace", u"String", u"String oldStr, String newStr", Replace, false, nullptr},
      {u"substring", u"String", u"int begin", Substring, false,
       u"　begin から終端までの文字列を取得します。\n　begin が負数の場合先頭から、begin "
       u"が文字列長を超えている場合空の文字列を返します。"},
      {u"substring", u"String", u"int begin, int end", Substring, false,
       u"　begin から end までの文字列を取得します。\n　end に指定された指標の文字は含みません。\n　end "
       u"に負数が指定された場合、文字列終端までの文字列を返します。"},
      {u"toCharArray", u"char[]", u"", ToCharArray, false, nullptr},
      {u"toUpperCase", u"String", u"", ToUpperCase, false, nullptr},
      {u"toLowerCase", u"String", u"", ToLowerCase, false, nullptr},
      {u"chopRight", u"String", u"int count = 1", ChopRight, false, nullptr},
      {u"trim", u"String", u"", Trim, false, nullptr},
      {u"trimRight", u"String", u"", TrimRight, false, nullptr},
      {u"trimLeft", u"String", u"", TrimLeft, false, nullptr},
      {u"asInteger", u"long", u"", AsIntegerValue, false, nullptr},
      {u"asNumber", u"double", u"", AsNumberValue, false, nullptr},
      {u"parseInt", u"long", u"int radix = 10", ParseInt, false, nullptr},
      // The format defaults to null so that a call without arguments reaches
      // the function and gets its own message, not a prototype mismatch.
      {u"format", u"String", u"String fmt = null, ...", Format, true, nullptr},
      {u"mappingFilter", u"String", u"HashMap map", MappingFilter, false, nullptr},
  };
  for (const auto& method : kMethods) {
    // Only the branch for methods passes the description on, so one given to a static entry would
    // not be used.
    if (method.isStatic) {
      AddNativeFunction(context, &tracer, method.name, method.result, method.parameters, method.function, 0);
    } else {
      AddNativeMethod(context, &tracer, method.name, method.result, method.parameters, method.function, kConst,
                      method.description);
    }
  }
  DefineCodecMembers(context, &tracer);
}

KSObject* KSStringClass::NewInstance(KSContext* context, KSObject* arguments) {
  if (!context) return nullptr;
  const int64_t count = arguments ? arguments->GetElementCount() : 0;
  // Without arguments the constructor is not called; the new String is simply empty.
  if (count <= 0) return context->NewString(u"");
  if (m_pConstructor) {
    KSObject* instance = context->NewString(u"");
    if (!instance) return nullptr;
    bool matched = false;
    // matched separates a call that no constructor accepted from one that ran and returned null,
    // which is what the constructors above do on success. The mismatch error is raised only when
    // no exception is pending, so an earlier one is not replaced.
    KSObject* result = context->CallFunctionObject(m_pConstructor, instance, arguments, 1, &matched);
    if (!matched && !context->HasException())
      context->ThrowException(kMessageConstructorArgumentsMismatch);
    // A non-null result takes the place of the new instance, which must then be released here
    // because nobody else receives it.
    if (result) {
      context->ReleaseObject(instance);
      return result;
    }
    return instance;
  }
  // From here on there is no constructor function, so the class converts a single argument itself
  // and refuses more than one.
  if (count >= 2) {
    SString message(GetName());
    message += kMessageTooManyConstructorArguments;
    return Fail(context, message.GetString());
  }
  KSObject* first = arguments->GetElementAt(context, 0);
  SString text;
  // text holds its own copy, so first can be released before the outcome is tested, which covers
  // both paths with one release.
  const bool hasText = first && first->ToString(text);
  KSObject::ReleaseValue(context, first);
  if (!hasText) {
    SString message(GetName());
    message += kMessageBadInitialValue;
    return Fail(context, message.GetString());
  }
  return NewText(context, text);
}

KSObject* KSStringClass::NewNullValue(KSContext* context) {
  // Untyped, so that it holds a value of any kind as before, but holding
  // what an assigned value refers to: a String variable given another
  // variable keeps the text it was given, not that variable's holder.
  KSObject* holder = context ? context->NewPointer(nullptr, nullptr) : nullptr;
  if (auto* pointer = ks_cast<KSPointer>(holder)) pointer->MarkTakesObject();
  return holder;
}

bool KSStringClass::IsAssignable(KSObject* value, int32_t mode) {
  // Mode 1 is the converting mode of CastValue, so here it accepts any value; the conversion
  // itself can still give null when the value has no text. In other modes a null, or a reference
  // to nothing, is assignable, and an object must have a class derived from this one.
  if (mode == 1 || !value) return true;
  KSObject* object = value->GetObject();
  return !object || (object->GetClass() && object->GetClass()->IsDerivedFrom(this));
}

KSObject* KSStringClass::CastValue(KSContext* context, KSObject* value, int32_t mode) {
  if (!context) return nullptr;
  if (mode == 1) {
    // In mode 1 a null value becomes the four-letter text null, while in other modes a missing
    // object becomes a null holder.
    if (!value) return context->NewString(u"null");
    SString text;
    if (!value->ToString(text)) return nullptr;
    return NewText(context, text);
  }
  KSObject* object = KSObject::TakeReferredObject(value);
  if (!object) return NewNullValue(context);
  // The reference taken above passes to the caller here. On a class mismatch it is released
  // instead, and null tells the caller that the cast failed.
  if (object->GetClass() && object->GetClass()->IsDerivedFrom(this)) return object;
  KSObject::ReleaseValue(context, object);
  return nullptr;
}

}  // namespace Kavren
