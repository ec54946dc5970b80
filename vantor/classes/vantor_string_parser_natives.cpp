/*
 * Binds the script class's methods to LStringParser: each native reads its arguments from the
 * calling context, runs one parser operation and puts the result back into that context. The
 * constructors first install a new parser in the script object; the instance natives then fetch
 * that same parser, so its position carries over from one call to the next. Most of them go
 * through Instance, which takes the receiver and stops when that fails, while the static natives
 * work on their arguments alone. The table at the end pairs each native with its binding name and
 * wraps it in UnderHolderLock.
 */
#include "vantor/classes/vantor_string_parser_natives.h"

#include <cstring>
#include <memory>

#include "vantor/classes/vantor_holder_lock.h"
#include "vantor/classes/vantor_native_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_file.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_string_parser.h"

namespace Vantor {

namespace {

using NativeFrame::ReturnBoolean;
using NativeFrame::ReturnDouble;
using NativeFrame::ReturnLong;
using NativeFrame::ReturnString;
using NativeFrame::ThrowNull;

// The method's own object and its parser; false (after raising
// NullPointerException) when the object holds no string parser.
struct This {
  // Kept so that the assignment natives can return the object itself.
  LPtr<LObject> object;
  // Shared ownership: the parser outlives the running native even if the object is given another
  // one meanwhile.
  std::shared_ptr<LStringParser> parser;
};

// On false the exception is already raised, so callers just return without setting a result.
bool TakeThis(LContext& context, LNativeArguments& arguments, This& self) {
  return NativeFrame::TakeReceiver(context, arguments, self.object, self.parser);
}

// Lets a script assignment be used as an expression: its value is the object assigned to.
void ReturnThis(LContext& context, This& self) { NativeFrame::ReturnObject(context, self.object); }

// Writes value through an out pointer when the script gave one.
void StoreInt32(uint8_t* out, int32_t value) {
  // memcpy puts no alignment demand on the script's pointer. It writes 4 bytes, the size callers
  // ask for with NextPointer(4).
  if (out) std::memcpy(out, &value, sizeof value);
}

// A new parser as the object's native object, read back as "this": an
// object that cannot hold one raises NullPointerException.
bool Construct(LContext& context, LNativeArguments& arguments, This& self) {
  // Installing comes before TakeThis, which would otherwise find no parser in a new object.
  // Reading it back is also the test that the object accepted it.
  arguments.SetNativeThis(std::make_shared<LStringParser>());
  return TakeThis(context, arguments, self);
}

void Init(LContext& context) {
  LNativeArguments arguments(context);
  This self;
  // The result can be dropped: nothing follows, and a failure has already raised its exception.
  Construct(context, arguments, self);
}

// Builds in two steps: Construct installs an empty parser, then one made from the text argument is
// assigned into it. The text is read only after Construct has succeeded.
void InitText(LContext& context) {
  LNativeArguments arguments(context);
  This self;
  if (!Construct(context, arguments, self)) return;
  *self.parser = LStringParser(arguments.NextString());
}

void AssignParser(LContext& context) {
  LNativeArguments arguments(context);
  This self;
  if (!TakeThis(context, arguments, self)) return;
  // The cast gives an empty pointer both for no native object and for one of another type, so the
  // two cases raise the same exception and leave the target parser as it was.
  std::shared_ptr<LStringParser> source = std::dynamic_pointer_cast<LStringParser>(arguments.NextNativeObject());
  if (!source) return ThrowNull(context);
  *self.parser = *source;
  // The assignment went into the existing parser and did not replace the shared pointer, so
  // whoever else shares this parser sees the new state too.
  ReturnThis(context, self);
}

// Differs from the text constructor in taking the parser the object already has, so an object
// without one raises here instead of getting one.
void AssignText(LContext& context) {
  LNativeArguments arguments(context);
  This self;
  if (!TakeThis(context, arguments, self)) return;
  *self.parser = LStringParser(arguments.NextString());
  ReturnThis(context, self);
}

// The common frame of the instance natives: "this" read (or raised), then
// body(parser, arguments).
template <class Body>
void Instance(LContext& context, Body body) {
  // The receiver must be taken before body runs, since the argument reads are sequential. Both
  // locals live until body returns, so the parser reference passed to it stays valid throughout.
  LNativeArguments arguments(context);
  This self;
  if (!TakeThis(context, arguments, self)) return;
  body(*self.parser, arguments);
}

void ToString(LContext& context) {
  // The parser itself is passed as the string; the current index is not applied here.
  Instance(context, [&](LStringParser& p, LNativeArguments&) { ReturnString(context, p); });
}

void LoadTextFile(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    // Held in a local so that the pointer from c_str() stays valid for the whole call; the other
    // natives that pass text do the same.
    const LString path = a.NextString();
    ReturnBoolean(context, p.LoadTextFile(path.c_str(), nullptr));
  });
}

void ReadTextFile(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    std::shared_ptr<LPureFile> file = std::dynamic_pointer_cast<LPureFile>(a.NextNativeObject());
    // Leaves before the parser is touched, with the exception in place of a boolean result.
    if (!file) return ThrowNull(context);
    ReturnBoolean(context, p.ReadTextFile(file));
  });
}

void GetIndex(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments&) { ReturnLong(context, p.GetIndex()); });
}

void SeekIndex(LContext& context) {
  // The cast turns a negative argument into a large index: -1 reaches SeekIndex as 4294967295. No
  // result is set.
  Instance(context, [&](LStringParser& p, LNativeArguments& a) { p.SeekIndex(uint32_t(a.NextInt32())); });
}

void SkipIndex(LContext& context) {
  // Unlike the seek, the count stays signed, so a negative one reaches SkipIndex as given.
  Instance(context, [&](LStringParser& p, LNativeArguments& a) { ReturnLong(context, p.SkipIndex(a.NextInt32())); });
}

void IsEndOfString(LContext& context) {
  // Uses >= and not ==, so an index beyond the end also counts as the end.
  Instance(context, [&](LStringParser& p, LNativeArguments&) { ReturnBoolean(context, p.GetIndex() >= p.GetEnd()); });
}

void CurrentChar(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments&) { ReturnLong(context, p.CurrentChar()); });
}

void CurrentAt(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    // Unsigned: an offset reaching before the start wraps past the end.
    const uint32_t at = p.GetIndex() + uint32_t(a.NextInt32());
    // With index 2, offset -5 gives 4294967293, which fails the test and yields 0; offset -1 wraps
    // round to 1 and reads that unit. The bounds test must come before p[at].
    ReturnLong(context, at < p.GetEnd() ? p[at] : 0);
  });
}

void NextChar(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments&) {
    // Read before the move, because the result is the unit being left behind.
    const char16_t c = p.CurrentChar();
    // The index stops at the end. For a two-unit text at index 1 the call returns the second unit
    // and moves to 2; further calls stay at 2.
    if (p.GetIndex() < p.GetEnd()) p.SeekIndex(p.GetIndex() + 1);
    ReturnLong(context, c);
  });
}

void PassSpace(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments&) { ReturnBoolean(context, p.PassSpace()); });
}

void CheckNextChars(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    const LString set = a.NextString();
    ReturnLong(context, p.CheckNextChars(set.c_str()));
  });
}

void HasNextChars(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    const LString set = a.NextString();
    ReturnLong(context, p.HasNextChars(set.c_str()));
  });
}

void HasNextString(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    const LString text = a.NextString();
    ReturnBoolean(context, p.HasNextString(text.c_str()));
  });
}

void SeekString(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    const LString text = a.NextString();
    ReturnBoolean(context, p.SeekString(text.c_str()));
  });
}

void HasNextToken(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    const LString token = a.NextString();
    ReturnBoolean(context, p.HasNextToken(token.c_str()));
  });
}

void PassToken(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments&) { ReturnLong(context, p.PassToken()); });
}

void NextToken(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    // Arguments are read in the order the script passes them, so these reads must keep the order
    // of the script method's parameters.
    uint8_t* tokenClass = a.NextPointer(4);
    LString token;
    // The token is scanned even when the script gave no out pointer, because the call is an
    // argument of StoreInt32; only its class is then dropped. It must also run before
    // ReturnString, as it fills token.
    StoreInt32(tokenClass, p.NextToken(token));
    ReturnString(context, token);
  });
}

void NextStringTermBySpace(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments&) {
    LString text;
    p.NextStringTermBySpace(text);
    ReturnString(context, text);
  });
}

void NextStringTermByChars(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    const LString set = a.NextString();
    // The out pointer follows the set in the argument list, so it is read second.
    uint8_t* terminator = a.NextPointer(4);
    LString text;
    StoreInt32(terminator, p.NextStringTermByChars(text, set.c_str()));
    ReturnString(context, text);
  });
}

void NextLine(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    uint8_t* terminator = a.NextPointer(4);
    LString line;
    StoreInt32(terminator, p.NextLine(line));
    ReturnString(context, line);
  });
}

void PassEnclosedString(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    // Only the low 16 bits are kept, so the closing character is a single UTF-16 unit: 0x10029
    // would arrive as 0x29.
    const char16_t closing = char16_t(a.NextInt32());
    const LString stops = a.NextString();
    ReturnBoolean(context, p.PassEnclosedString(closing, stops.c_str()));
  });
}

void NextEnclosedString(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    const char16_t closing = char16_t(a.NextInt32());
    const LString stops = a.NextString();
    // A one-byte flag, unlike the 4-byte out values of the other natives.
    uint8_t* found = a.NextPointer(1);
    LString text;
    // Kept in a local because the outcome goes to the flag while the text is the result: the text
    // is returned even when closed is false, and the flag is what tells the cases apart.
    const bool closed = p.NextEnclosedString(text, closing, stops.c_str());
    if (found) *found = closed ? 1 : 0;
    ReturnString(context, text);
  });
}

void FindLineContainingIndexAt(LContext& context) {
  Instance(context, [&](LStringParser& p, LNativeArguments& a) {
    const uint32_t index = uint32_t(a.NextInt32());
    const char16_t separator = char16_t(a.NextInt32());
    const LStringParser::LineInfo line = p.FindLineContainingIndexAt(index, separator);
    // The result is set in rval directly, as a pointer value made from sizeof line bytes, so the
    // layout of LineInfo is part of what the script sees.
    context.rval = LValue(context.NewPointer(&line, sizeof line));
  });
}

// The static natives read their first argument directly and never raise.
void IsCharSpace(LContext& context) {
  LNativeArguments arguments(context);
  // No receiver is taken, so the first argument read is the character, cut to 16 bits.
  ReturnBoolean(context, LStringParser::IsCharSpace(char16_t(arguments.NextInt32())));
}

void EncodeStringLiteral(LContext& context) {
  LNativeArguments arguments(context);
  const LString text = arguments.NextString();
  // The length is passed along with the pointer, so the extent of the text does not rest on
  // finding a terminating zero.
  ReturnString(context, LStringParser::EncodeStringLiteral(text.c_str(), uint32_t(text.size())));
}

void DecodeStringLiteral(LContext& context) {
  LNativeArguments arguments(context);
  const LString text = arguments.NextString();
  ReturnString(context, LStringParser::DecodeStringLiteral(text.c_str(), uint32_t(text.size())));
}

// Linked at start-up in this order.
LNativeFuncRecord s_records[] = {
    {u"StringParser_<init>", UnderHolderLock<Init>},
    {u"StringParser_<init>_1", UnderHolderLock<InitText>},
    {u"StringParser_operator_smov", UnderHolderLock<AssignParser>},
    {u"StringParser_operator_smov_1", UnderHolderLock<AssignText>},
    {u"StringParser_toString", UnderHolderLock<ToString>},
    {u"StringParser_loadTextFile", UnderHolderLock<LoadTextFile>},
    {u"StringParser_readTextFile", UnderHolderLock<ReadTextFile>},
    {u"StringParser_getIndex", UnderHolderLock<GetIndex>},
    {u"StringParser_seekIndex", UnderHolderLock<SeekIndex>},
    {u"StringParser_skipIndex", UnderHolderLock<SkipIndex>},
    {u"StringParser_isEndOfString", UnderHolderLock<IsEndOfString>},
    {u"StringParser_currentChar", UnderHolderLock<CurrentChar>},
    {u"StringParser_currentAt", UnderHolderLock<CurrentAt>},
    {u"StringParser_nextChar", UnderHolderLock<NextChar>},
    {u"StringParser_passSpace", UnderHolderLock<PassSpace>},
    {u"StringParser_checkNextChars", UnderHolderLock<CheckNextChars>},
    {u"StringParser_hasNextChars", UnderHolderLock<HasNextChars>},
    {u"StringParser_hasNextString", UnderHolderLock<HasNextString>},
    {u"StringParser_seekString", UnderHolderLock<SeekString>},
    {u"StringParser_hasNextToken", UnderHolderLock<HasNextToken>},
    {u"StringParser_passToken", UnderHolderLock<PassToken>},
    {u"StringParser_nextToken", UnderHolderLock<NextToken>},
    {u"StringParser_nextStringTermBySpace", UnderHolderLock<NextStringTermBySpace>},
    {u"StringParser_nextStringTermByChars", UnderHolderLock<NextStringTermByChars>},
    {u"StringParser_nextLine", UnderHolderLock<NextLine>},
    {u"StringParser_passEnclosedString", UnderHolderLock<PassEnclosedString>},
    {u"StringParser_nextEnclosedString", UnderHolderLock<NextEnclosedString>},
    {u"StringParser_isCharSpace", UnderHolderLock<IsCharSpace>},
    {u"StringParser_findLineContainingIndexAt", UnderHolderLock<FindLineContainingIndexAt>},
    {u"StringParser_encodeStringLiteral", UnderHolderLock<EncodeStringLiteral>},
    {u"StringParser_decodeStringLiteral", UnderHolderLock<DecodeStringLiteral>},
};

}  // namespace

// The count is derived from the array, so a record added to the table is included without further
// change. The table has static storage: the caller must not free it, and the pointer stays valid
// while the program runs.
const LNativeFuncRecord* StringParserNativeRecords(size_t& count) {
  count = sizeof s_records / sizeof s_records[0];
  return s_records;
}

}  // namespace Vantor
