/*
 * Backs the script class XMLDocument with native functions that unpack script arguments, call the
 * LXMLDocument node held by the receiver and store the answer in the context. Most natives go
 * through Instance, which reads the receiver first and skips the body when that fails; the
 * constructors and the assignment do the same steps by hand because they create the node or answer
 * the receiver itself. Arguments come from one forward-moving reader, so the reads must follow the
 * parameter order of the script declaration. Nodes handed back to scripts pass through
 * ReturnXMLDocument, which wraps them in a new script object. Every entry in the record table is
 * wrapped in UnderHolderLock.
 */
#include "vantor/classes/vantor_xml_document_natives.h"

#include <bit>
#include <memory>

#include "vantor/vantor_class.h"
#include "vantor/classes/vantor_holder_lock.h"
#include "vantor/classes/vantor_native_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_virtual_machine.h"
#include "vantor/vantor_xml_document.h"

namespace Vantor {

namespace {

using NativeFrame::ReturnBoolean;
using NativeFrame::ReturnDouble;
using NativeFrame::ReturnLong;
using NativeFrame::ReturnString;
using NativeFrame::ThrowNull;

// The dynamic cast gives null both for a null pointer and for a native object of another type, so
// callers need a single test for the two cases.
std::shared_ptr<LXMLDocument> NodeOf(const std::shared_ptr<Object>& native) {
  return std::dynamic_pointer_cast<LXMLDocument>(native);
}

// The method's own object and its node.
struct This {
  // Kept beside the node so that ReturnThis can answer the very object the script called on, not a
  // new wrapper around its node.
  LPtr<LObject> object;
  // A shared reference, so the node outlives the native's body even if the script object lets go
  // of it meanwhile.
  std::shared_ptr<LXMLDocument> node;
};

// Must run before any other read from arguments, and both fields of self may be used only when it
// returns true.
bool TakeThis(LContext& context, LNativeArguments& arguments, This& self) {
  return NativeFrame::TakeReceiver(context, arguments, self.object, self.node);
}

void ReturnThis(LContext& context, This& self) { NativeFrame::ReturnObject(context, self.object); }

// The common frame of the instance natives: "this" read (or raised), then
// body(node, arguments).
template <class Body>
void Instance(LContext& context, Body body) {
  // The reader lives here and is lent to the body, which therefore goes on from the first argument
  // after the receiver.
  LNativeArguments arguments(context);
  This self;
  if (!TakeThis(context, arguments, self)) return;
  // The body runs before this function returns, which is why the lambdas may capture context by
  // reference.
  body(*self.node, arguments);
}

// An XMLDocument argument's node; raises NullPointerException (false) when
// it has none.
bool NodeArgument(LContext& context, LNativeArguments& arguments, std::shared_ptr<LXMLDocument>& node) {
  // The argument is consumed whether or not it holds a node, so a caller that carried on after
  // false would read the following one.
  node = NodeOf(arguments.NextNativeObject());
  if (!node) ThrowNull(context);
  return bool(node);
}

// Attaches a fresh node first and then reads the receiver back, since TakeThis looks for a node
// that a newly constructed object does not have yet. The result of TakeThis is dropped; a caller
// that needs the node tests self.node.
void Construct(LContext& context, LNativeArguments& arguments, This& self) {
  arguments.SetNativeThis(MakeXMLDocument());
  TakeThis(context, arguments, self);
}

void Init(LContext& context) {
  LNativeArguments arguments(context);
  This self;
  Construct(context, arguments, self);
}

void InitCopy(LContext& context) {
  LNativeArguments arguments(context);
  This self;
  Construct(context, arguments, self);
  std::shared_ptr<LXMLDocument> source;
  // The node is tested first, so a failed construction neither reads the source nor raises a
  // second exception. With a null source the object keeps the new node attached above, and the
  // exception is pending.
  if (!self.node || !NodeArgument(context, arguments, source)) return;
  self.node->CopyFrom(*source);
}

void Assign(LContext& context) {
  LNativeArguments arguments(context);
  This self;
  std::shared_ptr<LXMLDocument> source;
  // Short-circuiting keeps the order receiver, then source, and raises at most one exception. The
  // target is not touched unless both were found.
  if (!TakeThis(context, arguments, self) || !NodeArgument(context, arguments, source)) return;
  self.node->CopyFrom(*source);
  // Answers the receiver, so the value of an assignment expression is the assigned object and not
  // the source.
  ReturnThis(context, self);
}

void GetType(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments&) { ReturnLong(context, n.GetType()); });
}

void SetType(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) { n.SetType(a.NextInt32()); });
}

void GetTag(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments&) { ReturnString(context, n.GetTag()); });
}

void SetTag(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    // Read in a statement of its own because C++ does not fix the order in which the arguments of
    // one call are evaluated; two reads inside one call could swap tag and type. The same pattern
    // recurs in the natives below: at most one read stays inside the final call.
    const LString tag = a.NextString();
    // The type is always written, even if the script left it out: setTag("a") arrives with the
    // declared default 1, so it also turns a node of another type into an element.
    n.SetType(a.NextInt32());
    n.SetTag(tag.c_str());
  });
}

void GetText(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments&) { ReturnString(context, n.GetText()); });
}

void SetText(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    const LString text = a.NextString();
    // The declared default type here is 3, so setText("x") passes type 3 along with the text.
    n.SetText(text.c_str(), a.NextInt32());
  });
}

void HasAttribute(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    // The temporary string lasts until the end of the full expression, so the character pointer
    // stays valid throughout the lookup.
    ReturnBoolean(context, n.HasAttribute(a.NextString().c_str()));
  });
}

void RemoveAttribute(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    ReturnBoolean(context, n.RemoveAttribute(a.NextString().c_str()));
  });
}

void RemoveAllAttributes(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments&) { n.RemoveAllAttributes(); });
}

void GetAttrString(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    const LString name = a.NextString();
    const LString def = a.NextString();
    ReturnString(context, n.GetAttrString(name.c_str(), def.c_str()));
  });
}

void GetAttrInteger(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    const LString name = a.NextString();
    // The default is 64-bit while the radix after it is 32-bit, matching "long def" and "int
    // radix" in the declaration. getAttrInteger("n") therefore reads "n", 0 and 10.
    const int64_t def = a.NextInt64();
    ReturnLong(context, n.GetAttrInteger(name.c_str(), def, a.NextInt32()));
  });
}

void GetAttrNumber(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    const LString name = a.NextString();
    ReturnDouble(context, n.GetAttrNumber(name.c_str(), a.NextDouble()));
  });
}

void SetAttrString(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    const LString name = a.NextString();
    const LString value = a.NextString();
    n.SetAttrString(name.c_str(), value.c_str());
  });
}

void SetAttrInteger(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    const LString name = a.NextString();
    const int64_t value = a.NextInt64();
    n.SetAttrInteger(name.c_str(), value, a.NextInt32());
  });
}

void SetAttrNumber(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    const LString name = a.NextString();
    n.SetAttrNumber(name.c_str(), a.NextDouble());
  });
}

void AddAttrOrder(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) { n.AddAttrOrder(a.NextString().c_str()); });
}

void GetElementCount(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments&) { ReturnLong(context, n.GetElementCount()); });
}

void GetElementAt(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    // The script index is signed and the node's is not: -1 becomes 4294967295, so a negative index
    // reaches the node as a very large one.
    LXMLNodePtr child = n.GetElementAt(uint32_t(a.NextInt32()));
    // A missing child gives a script null, unlike the path natives further down, so the test must
    // come before the wrapping; ReturnXMLDocument would turn a null node into an object without
    // one. The cast makes the null an object value.
    if (child) ReturnXMLDocument(context, std::move(child));
    else context.rval = LValue(static_cast<LObject*>(nullptr));
  });
}

void GetTagAs(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    const LString tag = a.NextString();
    LXMLNodePtr child = n.GetTagAs(tag.c_str(), uint32_t(a.NextInt32()));
    if (child) ReturnXMLDocument(context, std::move(child));
    else context.rval = LValue(static_cast<LObject*>(nullptr));
  });
}

void GetTextElement(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    ReturnString(context, n.GetTextElement(uint32_t(a.NextInt32())));
  });
}

void FindElement(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    const int32_t type = a.NextInt32();
    const LString tag = a.NextString();
    // All three arguments are read in declaration order: type, tag, then the start position, which
    // is converted to unsigned like the indices above.
    ReturnLong(context, n.FindElement(type, tag.c_str(), uint32_t(a.NextInt32())));
  });
}

void FindElementPtr(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    std::shared_ptr<LXMLDocument> element = NodeOf(a.NextNativeObject());
    // A null argument, or one without a node, is answered with -1 and raises nothing, unlike
    // addElement and insertElement.
    ReturnLong(context, element ? n.FindElementPtr(element.get()) : -1);
  });
}

void AddElement(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    std::shared_ptr<LXMLDocument> element;
    // The element is passed as a shared pointer, so the caller's script object and this node can
    // refer to the same child. Nothing is added when the argument has no node.
    if (NodeArgument(context, a, element)) n.AddElement(element);
  });
}

void InsertElement(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    // The index precedes the element in the declaration, so it is read before NodeArgument even
    // though it goes unused when that fails.
    const uint32_t index = uint32_t(a.NextInt32());
    std::shared_ptr<LXMLDocument> element;
    if (NodeArgument(context, a, element)) n.InsertElement(index, element);
  });
}

void CreateTagAs(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    const LString tag = a.NextString();
    ReturnXMLDocument(context, n.CreateTagAs(tag.c_str(), uint32_t(a.NextInt32())));
  });
}

void RemoveElementAt(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) { n.RemoveElementAt(uint32_t(a.NextInt32())); });
}

void RemoveAllElements(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments&) { n.RemoveAllElements(); });
}

// The path natives answer an object even when nothing is found: one
// without node.
void GetTagPathAs(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    ReturnXMLDocument(context, n.GetTagPathAs(a.NextString().c_str()));
  });
}

void CreateTagPathAs(LContext& context) {
  Instance(context, [&](LXMLDocument& n, LNativeArguments& a) {
    ReturnXMLDocument(context, n.CreateTagPathAs(a.NextString().c_str()));
  });
}

// Linked at start-up in this order.
LNativeFuncRecord s_records[] = {
    {u"XMLDocument_<init>", UnderHolderLock<Init>},
    {u"XMLDocument_<init>_1", UnderHolderLock<InitCopy>},
    {u"XMLDocument_operator_smov", UnderHolderLock<Assign>},
    {u"XMLDocument_getType", UnderHolderLock<GetType>},
    {u"XMLDocument_setType", UnderHolderLock<SetType>},
    {u"XMLDocument_getTag", UnderHolderLock<GetTag>},
    {u"XMLDocument_setTag", UnderHolderLock<SetTag>},
    {u"XMLDocument_getText", UnderHolderLock<GetText>},
    {u"XMLDocument_setText", UnderHolderLock<SetText>},
    {u"XMLDocument_hasAttribute", UnderHolderLock<HasAttribute>},
    {u"XMLDocument_removeAttribute", UnderHolderLock<RemoveAttribute>},
    {u"XMLDocument_removeAllAttributes", UnderHolderLock<RemoveAllAttributes>},
    {u"XMLDocument_getAttrString", UnderHolderLock<GetAttrString>},
    {u"XMLDocument_getAttrInteger", UnderHolderLock<GetAttrInteger>},
    {u"XMLDocument_getAttrNumber", UnderHolderLock<GetAttrNumber>},
    {u"XMLDocument_setAttrString", UnderHolderLock<SetAttrString>},
    {u"XMLDocument_setAttrInteger", UnderHolderLock<SetAttrInteger>},
    {u"XMLDocument_setAttrNumber", UnderHolderLock<SetAttrNumber>},
    {u"XMLDocument_addAttrOrder", UnderHolderLock<AddAttrOrder>},
    {u"XMLDocument_getElementCount", UnderHolderLock<GetElementCount>},
    {u"XMLDocument_getElementAt", UnderHolderLock<GetElementAt>},
    {u"XMLDocument_getTagAs", UnderHolderLock<GetTagAs>},
    {u"XMLDocument_getTextElement", UnderHolderLock<GetTextElement>},
    {u"XMLDocument_findElement", UnderHolderLock<FindElement>},
    {u"XMLDocument_findElementPtr", UnderHolderLock<FindElementPtr>},
    {u"XMLDocument_addElement", UnderHolderLock<AddElement>},
    {u"XMLDocument_insertElement", UnderHolderLock<InsertElement>},
    {u"XMLDocument_createTagAs", UnderHolderLock<CreateTagAs>},
    {u"XMLDocument_removeElementAt", UnderHolderLock<RemoveElementAt>},
    {u"XMLDocument_removeAllElements", UnderHolderLock<RemoveAllElements>},
    {u"XMLDocument_getTagPathAs", UnderHolderLock<GetTagPathAs>},
    {u"XMLDocument_createTagPathAs", UnderHolderLock<CreateTagPathAs>},
};

}  // namespace

// Every call makes a new script object around a shared node. Two results for the same node are
// thus different objects, yet a change made through one is visible through the other.
void ReturnXMLDocument(LContext& context, std::shared_ptr<LXMLDocument> node) {
  // Without a machine the class is null, then the object is null, and the result becomes a null
  // object value instead of a crash.
  LClass* cls = context.m_pVM ? context.m_pVM->GetClassByPath(u"XMLDocument") : nullptr;
  LObject* object = cls ? cls->NewInstance() : nullptr;
  // The node is attached before the object is published in rval. When there is no object, the node
  // reference is simply released with the parameter.
  if (object) LNativeObj::SetNativeObject(object, std::move(node));
  context.rval = LValue(object);
}

const LNativeFuncRecord* XMLDocumentNativeRecords(size_t& count) {
  // Works only while s_records is a true array in this scope; through a pointer the division would
  // give a wrong count. The table has static storage, so the returned pointer stays valid after
  // the call.
  count = sizeof s_records / sizeof s_records[0];
  return s_records;
}

}  // namespace Vantor
