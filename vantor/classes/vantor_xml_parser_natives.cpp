/*
 * Backs the script class XMLDocParser: natives unpack the arguments, call the LXMLDocParserObj
 * held by the receiver and store the result. Parsing goes through the parser's own state, and
 * errors met on the way reach OnError, which collects their text for getErrorMessage. Writing uses
 * static functions of LXMLDocParser, to which the receiver contributes only its strict flag, by
 * way of IndentOf. Parsed nodes are returned through ReturnXMLDocument, so both script classes
 * share one form of result.
 */
#include "vantor/classes/vantor_xml_parser_natives.h"

#include <memory>

#include "vantor/classes/vantor_xml_document_natives.h"
#include "vantor/classes/vantor_holder_lock.h"
#include "vantor/classes/vantor_native_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_output_stream.h"

namespace Vantor {

void LXMLDocParserObj::OnError(const LString& message) {
  LXMLDocParser::OnError(message);
  // Messages pile up in order, each closed by a line feed: errors "a" and "b" leave "a\nb\n".
  m_errorText += message;
  m_errorText.push_back(u'\n');
  m_errorText.OnModified();
}

namespace {

using NativeFrame::ReturnBoolean;
using NativeFrame::ReturnDouble;
using NativeFrame::ReturnLong;
using NativeFrame::ReturnString;
using NativeFrame::ThrowNull;

struct This {
  LPtr<LObject> object;
  // Typed as the derived class because the natives need m_errorText, which the base parser does
  // not have.
  std::shared_ptr<LXMLDocParserObj> parser;
};

bool TakeThis(LContext& context, LNativeArguments& arguments, This& self) {
  return NativeFrame::TakeReceiver(context, arguments, self.object, self.parser);
}

void ReturnThis(LContext& context, This& self) { NativeFrame::ReturnObject(context, self.object); }

// Same contract as the frame of the document natives: the receiver is read first, the body is
// skipped when that fails, and self keeps the parser alive until the body returns.
template <class Body>
void Instance(LContext& context, Body body) {
  LNativeArguments arguments(context);
  This self;
  if (!TakeThis(context, arguments, self)) return;
  body(*self.parser, arguments);
}

// The writer's indent follows the strict flag: none, or the empty text.
const char16_t* IndentOf(const LXMLDocParserObj& parser) { return parser.IsStrictText() ? nullptr : u""; }

// Attaches a new parser and then reads the receiver back. Unlike its counterpart for documents it
// reports success, so InitText reads its text only when there is a parser to take it.
bool Construct(LContext& context, LNativeArguments& arguments, This& self) {
  arguments.SetNativeThis(std::allocate_shared<LXMLDocParserObj>(LObjectAllocator<LXMLDocParserObj>()));
  return TakeThis(context, arguments, self);
}

void Init(LContext& context) {
  LNativeArguments arguments(context);
  This self;
  Construct(context, arguments, self);
}

void InitText(LContext& context) {
  LNativeArguments arguments(context);
  This self;
  if (Construct(context, arguments, self)) self.parser->AttachText(arguments.NextString().c_str());
}

void AssignParser(LContext& context) {
  LNativeArguments arguments(context);
  This self;
  if (!TakeThis(context, arguments, self)) return;
  // Null, or an object whose native parser is not an LXMLDocParserObj, such as a plain
  // StringParser's, ends in the same NullPointerException, with the receiver unchanged.
  std::shared_ptr<LXMLDocParserObj> source =
      std::dynamic_pointer_cast<LXMLDocParserObj>(arguments.NextNativeObject());
  if (!source) return ThrowNull(context);
  *self.parser = *source;
  ReturnThis(context, self);
}

void AssignText(LContext& context) {
  LNativeArguments arguments(context);
  This self;
  if (!TakeThis(context, arguments, self)) return;
  // Only the text is attached here; m_errorText is not cleared, so messages gathered from an
  // earlier text stay ahead of new ones.
  self.parser->AttachText(arguments.NextString().c_str());
  ReturnThis(context, self);
}

void ParseDocument(LContext& context) {
  // The result is wrapped without a null test, so a null node would come back as an object without
  // a node, not as a script null.
  Instance(context, [&](LXMLDocParserObj& p, LNativeArguments&) { ReturnXMLDocument(context, p.ParseDocument()); });
}

// Past the last node: an object without node.
void ParseElement(LContext& context) {
  Instance(context, [&](LXMLDocParserObj& p, LNativeArguments&) { ReturnXMLDocument(context, p.ParseElement()); });
}

void GetErrorCount(LContext& context) {
  // The count comes from the base class, which is why OnError must keep calling the base version;
  // otherwise count and message text would drift apart.
  Instance(context, [&](LXMLDocParserObj& p, LNativeArguments&) { ReturnLong(context, p.GetErrorCount()); });
}

void GetErrorMessage(LContext& context) {
  Instance(context, [&](LXMLDocParserObj& p, LNativeArguments&) { ReturnString(context, p.m_errorText); });
}

void SaveToFile(LContext& context) {
  Instance(context, [&](LXMLDocParserObj& p, LNativeArguments& a) {
    const LString path = a.NextString();
    std::shared_ptr<LXMLDocument> node = std::dynamic_pointer_cast<LXMLDocument>(a.NextNativeObject());
    // Leaves before the width is read and before anything is written, so a null document does not
    // touch the file.
    if (!node) return ThrowNull(context);
    // NextInt32 is the only read from the arguments in this call, and IndentOf looks only at the
    // parser, so their order of evaluation does not matter.
    ReturnBoolean(context, LXMLDocParser::SaveToFile(path.c_str(), node.get(), a.NextInt32(), IndentOf(p)));
  });
}

void Serialize(LContext& context) {
  Instance(context, [&](LXMLDocParserObj& p, LNativeArguments& a) {
    // Holds the script's stream object until the function ends, so it stays referenced while its
    // native stream is being written.
    LPtr<LObject> holder(a.NextObject());
    std::shared_ptr<LOutputStream> stream = LOutputStream::FromObject(holder.Ptr());
    std::shared_ptr<LXMLDocument> node = std::dynamic_pointer_cast<LXMLDocument>(a.NextNativeObject());
    // Both arguments are read before either is tested, so a missing stream and a missing document
    // are reported alike and nothing is written.
    if (!stream || !node) return ThrowNull(context);
    LXMLDocParser::WriteElement(*stream, node.get(), a.NextInt32(), IndentOf(p));
  });
}

void SerializeToString(LContext& context) {
  Instance(context, [&](LXMLDocParserObj& p, LNativeArguments& a) {
    std::shared_ptr<LXMLDocument> node = std::dynamic_pointer_cast<LXMLDocument>(a.NextNativeObject());
    if (!node) return ThrowNull(context);
    ReturnString(context, LXMLDocParser::SerializeToString(node.get(), a.NextInt32(), IndentOf(p)));
  });
}

void IsStrictText(LContext& context) {
  Instance(context, [&](LXMLDocParserObj& p, LNativeArguments&) { ReturnBoolean(context, p.IsStrictText()); });
}

void SetStrictText(LContext& context) {
  // Only the low byte of the argument slot decides: 1 gives true, while 0x100 gives false because
  // its low byte is zero.
  Instance(context, [&](LXMLDocParserObj& p, LNativeArguments& a) { p.SetStrictText((a.NextInt32() & 0xFF) != 0); });
}

void EncodeXMLString(LContext& context) {
  Instance(context, [&](LXMLDocParserObj& p, LNativeArguments& a) {
    const LString text = a.NextString();
    const LString indent = a.NextString();
    // The strict flag overrides the caller's indent, which is then passed as null. The indent
    // argument is still read first, and the local string keeps its characters valid during the
    // call.
    ReturnString(context, LXMLDocParser::EncodeXMLString(text, p.IsStrictText() ? nullptr : indent.c_str()));
  });
}

void DecodeXMLString(LContext& context) {
  Instance(context, [&](LXMLDocParserObj& p, LNativeArguments& a) {
    // Bounded: the reader's entities may be large, and the text may name
    // them many times.
    ReturnString(context, LXMLDocParser::DecodeXMLStringBounded(a.NextString(), p.IsStrictText(), p.GetEntities()));
  });
}

// Linked at start-up in this order.
LNativeFuncRecord s_records[] = {
    {u"XMLDocParser_<init>", UnderHolderLock<Init>},
    {u"XMLDocParser_<init>_1", UnderHolderLock<InitText>},
    {u"XMLDocParser_operator_smov_2", UnderHolderLock<AssignParser>},
    {u"XMLDocParser_operator_smov_3", UnderHolderLock<AssignText>},
    {u"XMLDocParser_parseDocument", UnderHolderLock<ParseDocument>},
    {u"XMLDocParser_parseElement", UnderHolderLock<ParseElement>},
    {u"XMLDocParser_getErrorCount", UnderHolderLock<GetErrorCount>},
    {u"XMLDocParser_getErrorMessage", UnderHolderLock<GetErrorMessage>},
    {u"XMLDocParser_saveToFile", UnderHolderLock<SaveToFile>},
    {u"XMLDocParser_serialize", UnderHolderLock<Serialize>},
    {u"XMLDocParser_serializeToString", UnderHolderLock<SerializeToString>},
    {u"XMLDocParser_isStrictText", UnderHolderLock<IsStrictText>},
    {u"XMLDocParser_setStrictText", UnderHolderLock<SetStrictText>},
    {u"XMLDocParser_encodeXMLString", UnderHolderLock<EncodeXMLString>},
    {u"XMLDocParser_decodeXMLString", UnderHolderLock<DecodeXMLString>},
};

}  // namespace

// The count is derived from the array, so a record added to the table needs no change here; at
// present it is 15.
const LNativeFuncRecord* XMLDocParserNativeRecords(size_t& count) {
  count = sizeof s_records / sizeof s_records[0];
  return s_records;
}

}  // namespace Vantor
