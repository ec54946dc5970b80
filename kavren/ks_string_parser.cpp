// The StringParser value and its script class.
#include "kavren/ks_messages.h"
#include "kavren/ks_string_parser.h"

#include "kavren/ks_context.h"
#include "kavren/ks_string.h"
#include "system/s_file_interface.h"
#include "system/s_parser_error.h"
#include "system/s_stream.h"

namespace Kavren {

using MSystem::SString;
using MSystem::SStringParser;
using Args = KSContext::SArgList;

// Gives scripts a text reader: an inner parser that walks either a String the object holds a
// reference to or a private copy of some text. AttachString, SetOwnText and Release switch between
// these states and change m_pString and m_parser together. Any reading goes through GetParser,
// which attaches the String's present buffer again while keeping index and mark. The native
// functions find the object, call the inner parser and wrap what it returns, and DefineMembers
// publishes them with their constants.
ZSL_IMPLEMENT_NAMED_CLASS(KSStringParser, "Kavren::KSStringParser")
KS_IMPLEMENT_OWNER_CLASS(KSStringParserClass, KSClass, "Kavren::KSStringParserClass")

KSStringParser::KSStringParser(KSClass* cls) : KSObject(cls, kKindOther, 0) {}

// The inner parser lets go of the text before the String is released, since that release may free
// the buffer it points into. No context is at hand in a destructor, hence the release without one.
KSStringParser::~KSStringParser() {
  m_parser.Detach();
  KSObject* string = m_pString;
  m_pString = nullptr;
  ReleaseWithoutContext(string);
}

// An attached String can be changed by the script between two calls, and growth such as
// KSString::AppendTextInPlace may move its buffer, so the buffer is attached afresh on each call.
// A text set by SetOwnText belongs to the inner parser and needs no such step.
SStringParser& KSStringParser::GetParser() {
  if (m_pString) {
    // Index and mark are read before attaching, because attaching starts the parser over on the
    // text.
    const uint32_t index = m_parser.GetPosition();
    const uint32_t mark = m_parser.GetMark();
    m_parser.AttachString(m_pString->GetText());
    // The mark can be set only from the current position, so the parser goes to the mark first and
    // to the index last. With index 7 and mark 3 it moves to 3, marks there and then moves to 7;
    // the other order would leave it reading at the mark.
    m_parser.SetPosition(mark);
    m_parser.MarkPosition();
    m_parser.SetPosition(index);
  }
  return m_parser;
}

void KSStringParser::AttachString(KSContext* context, KSString* string) {
  // The new reference is taken before the old one is dropped at the end. When the String already
  // attached is attached again, its count goes up and then down, and it cannot reach zero in
  // between.
  if (string) AddRef(string);
  KSString* old = m_pString;
  m_pString = string;
  if (string) {
    m_parser.AttachString(string->GetText());
  } else {
    m_parser.Detach();
  }
  ReleaseValue(context, old);
}

// Replaces whatever was read before by a private copy, after which changes to the former String no
// longer show. The length is passed along so that zero units inside the text survive.
void KSStringParser::SetOwnText(KSContext* context, const SString& text) {
  KSString* old = m_pString;
  m_pString = nullptr;
  m_parser.Detach();
  m_parser.SetText(text.GetString(), static_cast<int32_t>(text.GetTextLength()));
  // Released after the copy is made, so the text argument may even be the text of the String being
  // let go.
  ReleaseValue(context, old);
}

// Leaves the object without a text. The member is cleared before the release, so nothing that runs
// during the release can reach the old String through this object.
void KSStringParser::Release(KSContext* context) {
  m_parser.Detach();
  KSString* old = m_pString;
  m_pString = nullptr;
  ReleaseValue(context, old);
}

// The other's text (the same String when one is attached) from the
// other's index, with the mark 0.
void KSStringParser::CopyFrom(KSContext* context, KSStringParser* other) {
  // Copying from itself returns early and so keeps the index and mark; the steps below would lose
  // the mark.
  if (!other || other == this) return;
  SStringParser& source = other->GetParser();
  const uint32_t index = source.GetPosition();
  // An attached String is shared, not duplicated: both parsers then see later changes to it, each
  // with its own index. A private text is copied and the two parsers become independent.
  if (other->m_pString) {
    AttachString(context, other->m_pString);
  } else {
    // A parser without a text may give a null pointer, which an empty literal replaces.
    SetOwnText(context, SString(source.GetText() ? source.GetText() : u"",
                                static_cast<int32_t>(source.GetTextLength())));
  }
  // The index goes in last, since both branches above start the parser over.
  m_parser.SetPosition(index);
}

const char16_t* KSStringParser::GetTypeName() { return u"StringParser"; }

KSObject* KSStringParser::CastToTypeName(const char16_t* name) {
  return name && SString::CompareText(name, u"StringParser") == 0 ? this : nullptr;
}

bool KSStringParser::IsString() { return true; }
bool KSStringParser::IsObject() { return true; }
// The whole text decides, not what is left of it: a parser that has reached the end of a non-empty
// text is still true.
bool KSStringParser::AsBoolean() { return GetParser().GetTextLength() != 0; }

bool KSStringParser::ToString(SString& text) {
  // Takes the text from its start to its end (-1 means no limit), wherever the index stands.
  text = GetParser().SubString(0, -1);
  return true;
}

// Compares whole texts and ignores index and mark, so two parsers at different places in the same
// text are equal. A null operand or one without a text is unequal.
bool KSStringParser::Equals(KSObject* other) {
  if (!other) return false;
  SString text;
  if (!other->ToString(text)) return false;
  return GetParser().SubString(0, -1) == text;
}

// Writes the quoted text and the index: the text ab at index 1 gives "ab", index=1. Quotes inside
// the text are written as they are, so the form is for reading, not for parsing back.
void KSStringParser::AppendText(MSystem::SOutputStream* output, int32_t, const SString&) {
  if (!output) return;
  SStringParser& parser = GetParser();
  SString text(u"\"");
  text += parser.SubString(0, -1);
  text += u"\", index=";
  text += SString(static_cast<int64_t>(parser.GetPosition()), 0, 10);
  output->WriteText(text, 1);
}

void KSStringParser::ResetForReuse(KSContext* context) {
  // The String is given up first, so that an object waiting for reuse does not keep it alive.
  Release(context);
  KSObject::ResetForReuse(context);
}

KSObject* KSStringParser::Duplicate(KSContext* context) {
  auto* copy = new KSStringParser(m_pClass);
  if (!copy) return nullptr;
  // The copy shares an attached String and starts at this parser's index, but moves independently
  // from then on.
  copy->CopyFrom(context, this);
  return copy;
}

// A String is attached by reference, so its later changes show in this parser. Another value gives
// its text as a private copy; a StringParser on the right falls in that group too, which means
// that its index and its attached String are not taken over. Success returns a new reference to
// this object.
KSObject* KSStringParser::OpAssign(KSContext* context, KSObject* value) {
  if (auto* string = ks_cast<KSString>(value)) {
    AttachString(context, string);
    return AddRef(this);
  }
  // The value's text is taken before this parser lets its own go: the
  // value may be this parser itself.
  SString text;
  if (value && value->ToString(text)) {
    SetOwnText(context, text);
    return AddRef(this);
  }
  // A failed assignment leaves nothing to read.
  Release(context);
  // An exception already pending, perhaps raised by the ToString call above, is kept and not
  // overwritten.
  if (context && !context->HasException()) context->ThrowException(kMessageNotAString);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Native members

namespace {
namespace natives {

constexpr int32_t kConst = KSClass::kNativeConst;

Args MakeArgs(KSObject** arguments, int32_t count) {
  // Negative counts are treated as no arguments, because the cast to unsigned would make them
  // huge.
  return Args(arguments, count > 0 ? static_cast<uint32_t>(count) : 0);
}

// Returns null so that a native can raise and leave in one statement. The first exception wins: a
// pending one is not replaced.
KSObject* Fail(KSContext* context, const char16_t* message, const char16_t* className = nullptr) {
  if (context && !context->HasException()) context->ThrowException(message, className);
  return nullptr;
}

KSObject* FailNull(KSContext* context, const char16_t* message) {
  return Fail(context, message, u"NullPointerException");
}

// The this parser, or the wrong-this error of the method (null name: a
// constructor).
KSStringParser* ThisParser(KSContext* context, KSObject* self, const char16_t* name) {
  // The receiver is dereferenced before the cast, since self may be a reference to the parser and
  // not the parser itself. The message is put together only when the cast gives nothing.
  auto* parser = ks_cast<KSStringParser>(self ? self->GetObject() : nullptr);
  if (parser) return parser;
  if (!name) {
    Fail(context, u"StringParser 構築関数の this が StringParser ではありません");
  } else {
    SString message(u"StringParser.");
    message += name;
    message += u" 関数の this が StringParser ではありません";
    Fail(context, message.GetString());
  }
  return nullptr;
}

KSObject* NewInt(KSContext* context, int64_t value) { return context->NewInteger(value, 7); }
KSObject* NewBool(KSContext* context, bool value) { return context->NewBoolean(value ? 1 : 0); }

KSObject* NewText(KSContext* context, const SString& text) {
  // The String is created empty and then filled with an explicit length, because creating it from
  // a bare pointer would cut the text at a zero unit.
  KSObject* result = context->NewString(u"");
  if (KSString* string = ks_cast<KSString>(result))
    string->GetText().SetString(text.GetString(), static_cast<int32_t>(text.GetTextLength()));
  return result;
}

char16_t CharArgument(const Args& args, uint32_t index) {
  // Keeps the low 16 bits, so 0x10041 reads as 0x41; a missing argument reads as 0.
  return static_cast<char16_t>(args.GetInteger64(index, 0) & 0xFFFF);
}

uint32_t FlagsArgument(const Args& args, uint32_t index) { return static_cast<uint32_t>(args.GetInteger(index, 0)); }

// Stores into element 0 of the array argument when there is one; a store
// that raises is discarded.
void StoreInteger(KSContext* context, const Args& args, uint32_t index, int64_t value) {
  if (KSObject* array = args.GetObject(index)) context->SetIntegerElement(array, 0, value);
}

// Every method starts alike: the parser (its String's buffer taken again)
// and the arguments.
#define KS_PARSER_METHOD(Function, Name)                                                                    \
  KSObject* Function(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) { \
    KSStringParser* object = ThisParser(context, self, Name);                                              \
    if (!object) return nullptr;                                                                           \
    Args args = MakeArgs(arguments, count);                                                                \
    (void)args;                                                                                            \
    SStringParser& parser = object->GetParser();                                                           \
    (void)parser;

// KS_PARSER_METHOD opens the function body and leaves it open with object, args and parser in
// scope, and this supplies the closing brace. The parser variable refers to the object's inner
// parser itself, so it stays valid when a body replaces the text.
#define KS_END }

KS_PARSER_METHOD(ConstructFromString, nullptr)
  SString text;
  args.GetString(text, 0, nullptr);
  // The text is copied: a parser built from a String does not follow later changes to it, whereas
  // attachString does.
  object->SetOwnText(context, text);
  // Members without a result return null on success too; a failure shows in the pending exception.
  return nullptr;
KS_END

KS_PARSER_METHOD(ConstructFromParser, nullptr)
  auto* other = ks_cast<KSStringParser>(args.GetObject(0));
  // Also taken when the argument is an object of another class, as the cast then gives null.
  if (!other) return FailNull(context, u"StringParser 構築関数の引数が null です");
  object->CopyFrom(context, other);
  return nullptr;
KS_END

KS_PARSER_METHOD(AttachStringMethod, u"attachString")
  auto* string = ks_cast<KSString>(args.GetObject(0));
  // Checked before anything is changed, so a refused argument leaves the previously attached text
  // and index in place.
  if (!string) return FailNull(context, u"StringParser.attachString 関数の引数が null です");
  object->AttachString(context, string);
  return nullptr;
KS_END

KS_PARSER_METHOD(ReleaseStringMethod, u"releaseString")
  object->Release(context);
  return nullptr;
KS_END

KS_PARSER_METHOD(LoadTextFile, u"loadTextFile")
  SString path;
  args.GetString(path, 0, nullptr);
  SStringParser loaded;
  // The file is read into a local parser. When loading fails, the object keeps its old text and
  // position, and the script gets false instead of an exception.
  if (loaded.LoadTextFile(path.GetString(), args.GetInteger(1, -1)) != 0) return NewBool(context, false);
  object->SetOwnText(context, loaded.SubString(0, -1));
  // SetOwnText carries over only the text, so the file name has to be handed on separately, after
  // the new text is in place.
  object->GetParser().SetFileName(loaded.GetFileName());
  return NewBool(context, true);
KS_END

KS_PARSER_METHOD(ReadTextFile, u"readTextFile")
  auto* file = dynamic_cast<MSystem::SFileInterface*>(args.GetNativeObject(0));
  // Both script overloads of readTextFile end here. The argument has to carry a native object that
  // implements the file interface; one that does not is reported like null.
  if (!file) return Fail(context, u"StringParser.readTextFile の引数が null です");
  SStringParser loaded;
  // A local parser again takes the read, so a failed one returns false with the object's text
  // untouched.
  if (loaded.ReadTextFile(file, args.GetInteger(1, -1)) != 0) return NewBool(context, false);
  object->SetOwnText(context, loaded.SubString(0, -1));
  return NewBool(context, true);
KS_END

KS_PARSER_METHOD(GetLength, u"getLength") return NewInt(context, parser.GetTextLength()); KS_END
KS_PARSER_METHOD(GetIndex, u"getIndex") return NewInt(context, parser.GetPosition()); KS_END

KS_PARSER_METHOD(SeekIndex, u"seekIndex")
  return NewInt(context, parser.SetPosition(static_cast<uint32_t>(args.GetInteger64(0, 0))));
KS_END

KS_PARSER_METHOD(IsIndexOverflow, u"isIndexOverflow") return NewBool(context, parser.IsEnd()); KS_END

KS_PARSER_METHOD(SeekString, u"seekString")
  SString text;
  args.GetString(text, 0, nullptr);
  // An empty search text is answered with false without asking the parser, so the index stays
  // where it is.
  return NewBool(context, !text.IsEmpty() && parser.SeekString(text.GetString()));
KS_END

KS_PARSER_METHOD(SeekAnyCharacters, u"seekAnyCharacters")
  SString units;
  args.GetString(units, 0, nullptr);
  // An empty set of characters is handled like the empty text in SeekString: false, and no
  // movement.
  return NewBool(context, !units.IsEmpty() && parser.SeekAnyCharacter(units.GetString()));
KS_END

KS_PARSER_METHOD(MarkIndex, u"markIndex") parser.SavePosition(); return nullptr; KS_END
KS_PARSER_METHOD(SeekToMark, u"seekToMark") parser.RestorePosition(); return nullptr; KS_END
KS_PARSER_METHOD(ReleaseMark, u"releaseMark") parser.MarkPosition(); return nullptr; KS_END

KS_PARSER_METHOD(SubStringMethod, u"subString")
  return NewText(context, parser.SubString(static_cast<uint32_t>(args.GetInteger64(0, 0)), args.GetInteger(1, -1)));
KS_END

KS_PARSER_METHOD(SubStringFromMark, u"subStringFromMark") return NewText(context, parser.GetMarkedString()); KS_END

KS_PARSER_METHOD(SubStringFrom, u"subStringFrom")
  return NewText(context, parser.GetStringFrom(static_cast<uint32_t>(args.GetInteger64(0, 0))));
KS_END

KS_PARSER_METHOD(GetLineNumberOf, u"getLineNumberOf")
  uint32_t index = static_cast<uint32_t>(args.GetInteger64(0, 0));
  // Limits the index to the end of the text. A script index of -1 arrives as 4294967295 and is cut
  // to the length, so it asks for the line at the end of the text.
  if (index > parser.GetTextLength()) index = parser.GetTextLength();
  uint32_t lineStart = 0;
  const int32_t line = parser.GetLineAt(index, &lineStart);
  // The start index of the line goes back through the optional array, while the line number is the
  // result.
  StoreInteger(context, args, 1, lineStart);
  return NewInt(context, line);
KS_END

KS_PARSER_METHOD(CurrentCharacter, u"currentCharacter") return NewInt(context, parser.CurrentChar()); KS_END

KS_PARSER_METHOD(OffsetAt, u"offsetAt")
  const uint32_t at = parser.GetPosition() + static_cast<uint32_t>(args.GetInteger64(0, 0));
  // The sum is modulo 2^32, which makes negative offsets work: from index 5 an offset of -2 gives
  // 3. An offset of -6 gives 4294967295, an index beyond the text, for which the description in
  // the member table promises 0.
  return NewInt(context, parser.UnitAt(at));
KS_END

KSObject* IsCharacterSpace(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  // A static member: self is ignored and no parser is looked up, so it works without an instance.
  // The next two natives follow the same pattern.
  return NewBool(context, SStringParser::IsSpaceUnit(CharArgument(MakeArgs(arguments, count), 0)));
}

KSObject* IsPunctuation(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  return NewBool(context, SStringParser::IsDelimiter(CharArgument(MakeArgs(arguments, count), 0)));
}

KSObject* IsSpecialMark(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  return NewBool(context, SStringParser::IsSpecialMark(CharArgument(MakeArgs(arguments, count), 0)));
}

KS_PARSER_METHOD(PassSpace, u"passSpace") return NewBool(context, parser.SkipSpace()); KS_END
KS_PARSER_METHOD(SeekToNextLine, u"seekToNextLine") return NewInt(context, parser.PassLine()); KS_END
KS_PARSER_METHOD(PassString, u"passString") parser.SeekSpace(); return nullptr; KS_END

KS_PARSER_METHOD(PassEnclosedString, u"passEnclosedString")
  parser.SeekCharacter(CharArgument(args, 0), FlagsArgument(args, 1));
  return nullptr;
KS_END

KS_PARSER_METHOD(PassToken, u"passToken") return NewInt(context, parser.SkipToken()); KS_END

KS_PARSER_METHOD(PassExpressionTerm, u"passExpressionTerm")
  parser.SkipElement(FlagsArgument(args, 0));
  return nullptr;
KS_END

KS_PARSER_METHOD(PassExpression, u"passExpression")
  SString closers;
  args.GetString(closers, 0, nullptr);
  parser.SkipElementsUntil(closers.GetString(), FlagsArgument(args, 1));
  return nullptr;
KS_END

KS_PARSER_METHOD(GetCharacter, u"getCharacter") return NewInt(context, parser.NextChar()); KS_END

KS_PARSER_METHOD(GetLine, u"getLine")
  uint32_t code = 0;
  // The code starts at 0, so the array receives a defined value even if the parser sets none.
  SString line = parser.NextLine(&code);
  StoreInteger(context, args, 0, code);
  return NewText(context, line);
KS_END

KS_PARSER_METHOD(GetString, u"getString") return NewText(context, parser.NextWord()); KS_END

KS_PARSER_METHOD(GetEnclosedString, u"getEnclosedString")
  char16_t passed = 0;
  // The passed character starts at 0, which is what the script finds in the array if no closing
  // character is reported.
  SString text = parser.NextUntilChar(CharArgument(args, 0), FlagsArgument(args, 1), &passed);
  StoreInteger(context, args, 2, passed);
  return NewText(context, text);
KS_END

KS_PARSER_METHOD(GetToken, u"getToken")
  int32_t type = SStringParser::tokenInvalid;
  // The type starts as tokenInvalid, so a call that reports no token is not taken for tokenNormal,
  // whose value is 0.
  SString text = parser.NextTokenString(&type);
  StoreInteger(context, args, 0, type);
  return NewText(context, text);
KS_END

KS_PARSER_METHOD(GetStringTerm, u"getStringTerm")
  return NewText(context, parser.NextWordOrQuoted(FlagsArgument(args, 0)));
KS_END

KS_PARSER_METHOD(GetExpressionTerm, u"getExpressionTerm")
  return NewText(context, parser.NextElement(FlagsArgument(args, 0)));
KS_END

KS_PARSER_METHOD(GetExpression, u"getExpression")
  SString closers;
  args.GetString(closers, 0, nullptr);
  char16_t passed = 0;
  // Works like getEnclosedString but takes a set of closing characters; the array tells the script
  // which of them ended the expression, or 0.
  SString text = parser.NextUntil(closers.GetString(), FlagsArgument(args, 1), &passed);
  StoreInteger(context, args, 2, passed);
  return NewText(context, text);
KS_END

KS_PARSER_METHOD(HasToComeChar, u"hasToComeChar")
  SString units;
  args.GetString(units, 0, nullptr);
  return NewInt(context, parser.PassCharIn(units.GetString()));
KS_END

KS_PARSER_METHOD(HasToComeString, u"hasToComeString")
  SString text;
  args.GetString(text, 0, nullptr);
  return NewBool(context, parser.PassString(text.GetString()));
KS_END

KS_PARSER_METHOD(HasToComeNoCaseString, u"hasToComeNoCaseString")
  SString text;
  args.GetString(text, 0, nullptr);
  return NewBool(context, parser.PassStringNoCase(text.GetString()));
KS_END

KS_PARSER_METHOD(HasToComeToken, u"hasToComeToken")
  SString text;
  args.GetString(text, 0, nullptr);
  return NewBool(context, parser.HasNextToken(text.GetString()));
KS_END

KS_PARSER_METHOD(IsNextNumber, u"isNextNumber")
  const uint32_t index = parser.GetPosition();
  const int32_t type = parser.IsNumber(FlagsArgument(args, 0));
  // Testing for a number may move the index. Putting it back makes this a pure look ahead, so that
  // nextInteger or nextRealNumber can then read the same number.
  parser.SetPosition(index);
  // The type is reduced to 1 or 0 because numberDefault is 0: returned as it is, an ordinary
  // number would look like a failure to the script.
  return NewInt(context, type != SStringParser::numberInvalid ? 1 : 0);
KS_END

KS_PARSER_METHOD(NextInteger, u"nextInteger") return NewInt(context, parser.NextInteger(args.GetInteger(0, 0))); KS_END

KS_PARSER_METHOD(NextRealNumber, u"nextRealNumber")
  return context->NewNumber(parser.NextReal(args.GetInteger(0, 0)));
KS_END

// The count of numbers the text can still hold: each needs one unit at
// least, so a negative or huge count allocates nothing beyond that.
uint32_t ClampCount(SStringParser& parser, int64_t wanted) {
  // Zero and negative counts leave here, before the cast to unsigned below would turn them into
  // huge ones.
  if (wanted <= 0) return 0;
  // The subtraction is unsigned and relies on the index not being beyond the text length. With 10
  // units and index 4, the limit is 7: a wanted count of 1000000 becomes 7 and a count of 3 stays
  // 3.
  const uint64_t left = uint64_t{parser.GetTextLength() - parser.GetPosition()} + 1;
  return static_cast<uint32_t>(static_cast<uint64_t>(wanted) < left ? wanted : left);
}

// Makes an empty separator text the same as none, passed to the parser as null. The pointer
// belongs to the argument, so the String must outlive the parser call that uses it.
const char16_t* SeparatorsOrNull(const SString& separators) {
  return separators.IsEmpty() ? nullptr : separators.GetString();
}

// kind 0: integers, 1: hexadecimal integers, 2: reals.
KSObject* ParseNumbers(KSContext* context, KSObject* self, KSObject** arguments, int32_t count, int kind,
                       const char16_t* name, const char16_t* nullMessage) {
  KSStringParser* object = ThisParser(context, self, name);
  if (!object) return nullptr;
  Args args = MakeArgs(arguments, count);
  SStringParser& parser = object->GetParser();
  // The limited count bounds the temporary array below, whatever count the script asks for.
  const uint32_t n = ClampCount(parser, args.GetInteger64(1, 0));
  // The hexadecimal form has no flags parameter, so its separators are argument 2 and not 3.
  // Reading argument 2 as flags there would take the separator text for a number.
  const uint32_t flags = kind == 1 ? 0 : FlagsArgument(args, 2);
  SString separators;
  args.GetString(separators, kind == 1 ? 2 : 3, nullptr);
  MSystem::SArray<int64_t> integers;
  MSystem::SArray<double> reals;
  uint32_t read = 0;
  if (n > 0) {
    if (kind == 2) {
      // The room is requested first so that a refusal by the heap can be seen here and ends the
      // call with null; SetLength then stays within what was reserved.
      if (!reals.TryReserve(n)) return nullptr;
      reals.SetLength(n);
      read = parser.NextRealArray(reals.GetData(), n, flags, SeparatorsOrNull(separators));
    } else {
      if (!integers.TryReserve(n)) return nullptr;
      integers.SetLength(n);
      read = kind == 1 ? parser.NextHexIntegerArray(integers.GetData(), n, SeparatorsOrNull(separators))
                       : parser.NextIntegerArray(integers.GetData(), n, flags, SeparatorsOrNull(separators));
    }
  }
  // The array is checked after parsing, so the index has already moved past the numbers when a
  // null array raises.
  KSObject* array = args.GetObject(0);
  if (!array) return FailNull(context, nullMessage);
  // Stores just what was read and leaves further elements alone. For a count of 5 on the text 1,2
  // the limit is 4; if two numbers are read, elements 0 and 1 are written and the result is 2.
  for (uint32_t i = 0; i < read; ++i) {
    if (kind == 2) {
      context->SetNumberElement(array, i, reals[i]);
    } else {
      context->SetIntegerElement(array, i, integers[i]);
    }
  }
  return NewInt(context, read);
}

KSObject* ParseIntegerArray(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // The three array members differ in the kind, the name used for a wrong receiver and the message
  // for a null array; the work is shared in ParseNumbers.
  return ParseNumbers(context, self, arguments, count, 0, u"parseIntegerArray",
                      u"StringParser.parseIntegerArray 関数の引数が null です");
}

KSObject* ParseHexIntegerArray(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return ParseNumbers(context, self, arguments, count, 1, u"parseHexIntegerArray",
                      u"StringParser.parseHexIntegerArray 関数の引数が null です");
}

KSObject* ParseNumberArray(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return ParseNumbers(context, self, arguments, count, 2, u"parseNumberArray",
                      u"StringParser.parseNumberArray 関数の引数が null です");
}

KS_PARSER_METHOD(ParseCommaSeparatedValues, u"parseCommaSeparatedValues")
  MSystem::SObjectArray<SString> fields;
  // Parsing comes before the check of the array, so the index advances even when the null array
  // then raises.
  const int32_t irregular = parser.ParseCommaSeparatedValues(fields);
  KSObject* array = args.GetObject(0);
  if (!array) return FailNull(context, u"StringParser.parseCommaSeparatedValues 関数の引数が null です");
  for (uint32_t k = 0; k < fields.GetLength(); ++k) {
    // A field without a text object is stored as an empty String, which keeps the later fields at
    // their own positions.
    const SString* field = fields.GetAt(k);
    // The store takes the value over; an exception it raises is dropped.
    if (KSObject* value = NewText(context, field ? *field : SString()))
      context->ReleaseObject(array->SetElementAt(context, k, value));
    // Cleared after each field, so one refused store does not stop the rest or surface in the
    // script afterwards.
    if (context->HasException()) context->ClearException();
  }
  // The result is what the parser reports about the record, not the number of fields; a script has
  // to take that from the array.
  return NewInt(context, irregular);
KS_END

#undef KS_PARSER_METHOD
#undef KS_END

}  // namespace natives
}  // namespace

void KSStringParserClass::DefineMembers(KSContext* context) {
  if (!context) return;
  SetPrototypeObject(context, new KSStringParser(this));
  static const struct {
    const char16_t* name;
    int64_t value;
  } kConstants[] = {
      {u"tokenInvalid", -1},        {u"tokenNormal", 0},        {u"tokenPunctuation", 1},
      {u"tokenSpecialMark", 2},     {u"ctrlNoEscInQuote", 1},   {u"ctrlNoEscInDQuote", 2},
      {u"ctrlNoRadixPostfix", 4},   {u"ctrlCStyleNumber", 8},   {u"ctrlEscCSVInDQuote", 16},
      {u"numberInvalid", -1},       {u"numberDefault", 0},      {u"numberInteger", 0},
      {u"numberRadix2", 2},         {u"numberRadix8", 8},       {u"numberRadix10", 10},
      {u"numberRadix16", 16},       {u"numberStyleOct", 264},   {u"numberStyleHex", 272},
      {u"numberRadixMask", 255},    {u"numberFlagReal", 512},
  };
  // The natives pass flags and types between script and parser without translating them, so these
  // values have to agree with those of SStringParser. Control flags combine as bits:
  // ctrlNoEscInQuote with ctrlCStyleNumber is 9. The radix is taken out of a number type by
  // numberRadixMask: 272 & 255 is 16 for numberStyleHex, and 264 & 255 is 8 for numberStyleOct.
  for (const auto& constant : kConstants) context->CreateIntegerMember(this, constant.name, constant.value, 0x400);

  MSystem::SParserErrorTracer tracer;
  // The kind chooses how a row is registered. Rows marked kPrototype are those without a result
  // type, the constructors among them.
  enum Kind { kPrototype, kMethod, kConstMethod, kStatic };
  static const struct {
    const char16_t* name;
    const char16_t* parameters;
    const char16_t* result;
    Kind kind;
    KSNativeFunction function;
    // Passed on for kMethod and kConstMethod rows only; a text given on a row of another kind
    // would not be used.
    const char16_t* description;
  } kMembers[] = {
      {u"<init>", u"String value", nullptr, kPrototype, natives::ConstructFromString, nullptr},
      {u"<init>", u"StringParser value", nullptr, kPrototype, natives::ConstructFromParser, nullptr},
      {u"attachString", u"String str", nullptr, kPrototype, natives::AttachStringMethod, nullptr},
      {u"releaseString", u"", nullptr, kPrototype, natives::ReleaseStringMethod, nullptr},
      {u"loadTextFile", u"String sFilePath, int encoding = String.encodingUnknown", u"boolean", kMethod,
       natives::LoadTextFile, nullptr},
      // InputStream and RandomAccessFile come with the stream classes; until
      // they are there these two do not parse and are left out (traced).
      {u"readTextFile", u"InputStream is, int encoding = String.encodingUnknown", u"boolean", kMethod, natives::ReadTextFile,
       nullptr},
      {u"readTextFile", u"RandomAccessFile raf, int encoding = String.encodingUnknown", u"boolean", kMethod,
       natives::ReadTextFile, nullptr},
      {u"getLength", u"", u"int", kConstMethod, natives::GetLength, nullptr},
      {u"getIndex", u"", u"int", kConstMethod, natives::GetIndex, nullptr},
      {u"seekIndex", u"int index", u"int", kMethod, natives::SeekIndex, nullptr},
      {u"isIndexOverflow", u"", u"boolean", kConstMethod, natives::IsIndexOverflow, nullptr},
      {u"seekString", u"String str", u"boolean", kMethod, natives::SeekString, nullptr},
      {u"seekAnyCharacters", u"String strChars", u"boolean", kMethod, natives::SeekAnyCharacters, nullptr},
      {u"markIndex", u"", nullptr, kPrototype, natives::MarkIndex, nullptr},
      {u"seekToMark", u"", nullptr, kPrototype, natives::SeekToMark, nullptr},
      {u"releaseMark", u"", nullptr, kPrototype, natives::ReleaseMark, nullptr},
      {u"subString", u"int iStart, int nCount = -1", u"String", kMethod, natives::SubStringMethod,
       u"　iStart から nCount 文字分の部分文字列を取得します。"},
      {u"subStringFromMark", u"", u"String", kMethod, natives::SubStringFromMark,
       u"　記憶指標から現在の指標までの部分文字列を取得します。\n　現在の指標の文字は含みません。"},
      {u"subStringFrom", u"int iStart", u"String", kMethod, natives::SubStringFrom,
       u"　iStart 位置から現在の指標までの部分文字列を取得します。\n　現在の指標の文字は含みません。"},
      {u"getLineNumberOf", u"int index, int[] pGetLineIndex = null", u"int", kMethod, natives::GetLineNumberOf, nullptr},
      {u"currentCharacter", u"", u"char", kMethod, natives::CurrentCharacter,
       u"　現在の指標の文字を取得します。指標が範囲を超えている場合 0 を返します。"},
      {u"offsetAt", u"int iOffset", u"char", kMethod, natives::OffsetAt,
       u"　現在の指標から iOffset 番目の文字を取得します。\n　指標が範囲を超えている場合、0 を返します。"},
      {u"isCharacterSpace", u"char c", u"boolean", kStatic, natives::IsCharacterSpace, nullptr},
      {u"isPunctuation", u"char c", u"boolean", kStatic, natives::IsPunctuation, nullptr},
      {u"isSpecialMark", u"char c", u"boolean", kStatic, natives::IsSpecialMark, nullptr},
      {u"passSpace", u"", u"boolean", kMethod, natives::PassSpace,
       u"　現在の指標から空白文字の間、指標を進めます。\n　空白以外の文字を発見した場合、true を返します。"},
      {u"seekToNextLine", u"", u"int", kMethod, natives::SeekToNextLine, nullptr},
      {u"passString", u"", nullptr, kPrototype, natives::PassString, nullptr},
      {u"passEnclosedString", u"char chCloser, int nCtrlFlags = 0", nullptr, kPrototype, natives::PassEnclosedString,
       nullptr},
      {u"passToken", u"", u"int", kMethod, natives::PassToken, nullptr},
      {u"passExpressionTerm", u"int nCtrlFlags = 0", nullptr, kPrototype, natives::PassExpressionTerm, nullptr},
      {u"passExpression", u"String strCloses, int nCtrlFlags = 0", nullptr, kPrototype, natives::PassExpression, nullptr},
      {u"getCharacter", u"", u"char", kMethod, natives::GetCharacter,
       u"　現在の指標の文字を取得し、指標を次の文字へ進めます。"},
      {u"getLine", u"int[] pRetCode = null", u"String", kMethod, natives::GetLine, nullptr},
      {u"getString", u"", u"String", kMethod, natives::GetString, nullptr},
      {u"getEnclosedString", u"char chCloser, int nCtrlFlags = 0, char[] pGetClosed = null", u"String", kMethod,
       natives::GetEnclosedString,
       u"　現在の指標から chCloser 文字を見つけるまでの区間の文字列を取得します。\n　文字列に終端の chCloser "
       u"は含まれませんが。指標は chCloser の次へ移動します。\n　pGetClosed が null でない場合 pGetClosed[0] に "
       u"chCloser が返されます。\n　chCloser が見つからなかった場合、終端までの文字列が返されます。"},
      {u"getToken", u"int[] pGetType = null", u"String", kMethod, natives::GetToken, nullptr},
      {u"getStringTerm", u"int nCtrlFlags = 0", u"String", kMethod, natives::GetStringTerm, nullptr},
      {u"getExpressionTerm", u"int nCtrlFlags = 0", u"String", kMethod, natives::GetExpressionTerm, nullptr},
      {u"getExpression", u"String strCloses, int nCtrlFlags = 0, char[] pGetClosed = null", u"String", kMethod,
       natives::GetExpression, nullptr},
      {u"hasToComeChar", u"String strNext", u"char", kMethod, natives::HasToComeChar,
       u"　現在の指標から空白を除く次の文字が strNext "
       u"に指定した文字列の要素文字のいずれかだった場合、その文字コードを返し、指標をその次の文字へ移動します。\n　"
       u"次の文字が指定文字列のいずれの文字でもなかった場合 0 を返し指標は移動しません。"},
      {u"hasToComeString", u"String strNext", u"boolean", kMethod, natives::HasToComeString, nullptr},
      {u"hasToComeNoCaseString", u"String strNext", u"boolean", kMethod, natives::HasToComeNoCaseString, nullptr},
      {u"hasToComeToken", u"String strNext", u"boolean", kMethod, natives::HasToComeToken, nullptr},
      {u"isNextNumber", u"int nCtrlFlags = 0", u"int", kMethod, natives::IsNextNumber, nullptr},
      {u"nextInteger", u"int type = StringParser.numberInteger", u"long", kMethod, natives::NextInteger, nullptr},
      {u"nextRealNumber", u"int type = StringParser.numberDefault", u"double", kMethod, natives::NextRealNumber, nullptr},
      {u"parseIntegerArray", u"long[] pNumbers, int nCount, int nCtrlFlags = 0, String strSeparator = null", u"int",
       kMethod, natives::ParseIntegerArray, nullptr},
      {u"parseHexIntegerArray", u"long[] pNumbers, int nCount, String strSeparator = null", u"int", kMethod,
       natives::ParseHexIntegerArray, nullptr},
      {u"parseNumberArray", u"double[] pNumbers, int nCount, int nCtrlFlags = 0, String strSeparator = null", u"int",
       kMethod, natives::ParseNumberArray, nullptr},
      {u"parseCommaSeparatedValues", u"String[] aValues", u"int", kMethod, natives::ParseCommaSeparatedValues, nullptr},
  };
  // The readTextFile definitions fail silently until the stream classes
  // exist; one trace line then names what is left out.
  MSystem::SParserErrorInterface silent;
  int32_t dropped = 0;
  for (const auto& member : kMembers) {
    // These rows are recognised by their function, not by name, and are registered with the silent
    // receiver so that a declaration that does not parse leaves no error of its own in the trace.
    if (member.function == natives::ReadTextFile) {
      if (!AddNativeMethod(context, &silent, member.name, member.result, member.parameters, member.function, 0,
                           nullptr))
        ++dropped;
      continue;
    }
    switch (member.kind) {
      case kPrototype:
        // A parameter text that cannot be parsed gives no prototype, and the member is then
        // skipped while the remaining rows are still registered.
        if (KSFunctionPrototype* prototype = MakeNativePrototype(context, &tracer, member.parameters, member.function))
          AddFunctionPrototype(context, member.name, prototype, true);
        break;
      case kStatic:
        AddNativeFunction(context, &tracer, member.name, member.result, member.parameters, member.function, 0);
        break;
      default:
        // Takes both kinds of method with a result; only kConstMethod rows get the const flag.
        AddNativeMethod(context, &tracer, member.name, member.result, member.parameters, member.function,
                        member.kind == kConstMethod ? kNativeConst : 0, member.description);
        break;
    }
  }
  if (dropped) {
    // The tracer expects a parser along with the message. There is no source text to point at
    // here, so an empty one is given, and the line is written once whether one or both rows were
    // dropped.
    SStringParser none;
    tracer.OnError(none, u"StringParser.readTextFile は InputStream / RandomAccessFile クラスが未定義のため定義されません");
  }
}

}  // namespace Kavren
