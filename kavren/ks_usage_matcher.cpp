// The UsageMatcher value and its script class.
#include "kavren/ks_messages.h"
#include "kavren/ks_usage_matcher.h"

#include "kavren/ks_context.h"
#include "kavren/ks_string.h"
#include "kavren/ks_string_parser.h"
#include "system/s_parser_error.h"
#include "system/s_stream.h"

namespace Kavren {

using MSystem::SString;
using MSystem::SStringParser;
using Args = KSContext::SArgList;
using Captures = MSystem::SUsageMatcher::Captures;

ZSL_IMPLEMENT_NAMED_CLASS(KSUsageMatcher, "Kavren::KSUsageMatcher")
KS_IMPLEMENT_OWNER_CLASS(KSUsageMatcherClass, KSClass, "Kavren::KSUsageMatcherClass")

namespace {

// The first error the logger holds, or the empty text.
SString FirstMessage(const MSystem::SParserErrorLogger& logger) {
  // Index 0 is asked for only when the count is not zero, so an empty logger gives the empty text.
  MSystem::SParserErrorRecord* record = logger.GetErrorCount() ? logger.GetErrorAt(0) : nullptr;
  return record ? record->message : SString(u"");
}

// Raises the message only when no exception is pending, so the earliest cause is the one that
// stays. The null it returns lets a native end with "return Fail(...)".
KSObject* Fail(KSContext* context, const char16_t* message, const char16_t* className = nullptr) {
  if (context && !context->HasException()) context->ThrowException(message, className);
  return nullptr;
}

}  // namespace

KSUsageMatcher::KSUsageMatcher(KSClass* cls) : KSObject(cls, kKindOther, 0) {}

KSUsageMatcher::~KSUsageMatcher() {
  m_matcher.ClearUsage();
  m_usage.FreeBuffer();
}

// The usage is compiled straight into m_matcher, so a failure has already replaced the earlier
// tree and the state must be put right before returning. If "A" compiled and a faulty "B" follows,
// the result is non-zero, GetUsage() still gives "A" and the matcher holds "A" compiled again. A
// null usage counts as the empty text.
int32_t KSUsageMatcher::SetUsage(const char16_t* usage, MSystem::SParserErrorInterface* errors) {
  const int32_t result = m_matcher.SetUsage(usage ? usage : u"", errors);
  if (result == 0) {
    m_usage = usage ? usage : u"";
    m_bClean = true;
  } else if (m_bClean) {
    // The half-compiled tree would match texts no usage allowed: the
    // matcher goes back to the last usage that compiled, whose text it
    // keeps.
    MSystem::SParserErrorInterface ignored;
    // The caller already has the errors of the usage that failed, so those of this second compile
    // are dropped and result keeps the first outcome.
    m_matcher.SetUsage(m_usage.GetString(), &ignored);
  } else {
    m_matcher.ClearUsage();  // never compiled: it matches nothing
  }
  return result;
}

int32_t KSUsageMatcher::Parse(SStringParser& parser, Captures* captures, MSystem::SParserErrorInterface* errors) {
  return m_matcher.ParseNext(parser, captures, errors);
}

int32_t KSUsageMatcher::Find(SStringParser& parser, int32_t wildcardType) {
  return m_matcher.FindNext(parser, wildcardType);
}

const char16_t* KSUsageMatcher::GetTypeName() { return u"UsageMatcher"; }
bool KSUsageMatcher::IsString() { return true; }

// Because a matcher answers with its usage text, OpAssign also takes another matcher as its value:
// it reads that text and compiles it anew.
bool KSUsageMatcher::ToString(SString& text) {
  text = m_usage;
  return true;
}

void KSUsageMatcher::AppendText(MSystem::SOutputStream* output, int32_t, const SString&) {
  if (!output) return;
  SString text(u"usage \"");
  text += m_usage;
  text.AppendChar(u'"');
  output->WriteText(text, 1);
}

// m_bClean has to fall together with the text. If it stayed true, the next failed SetUsage would
// compile the empty text again instead of clearing the matcher.
void KSUsageMatcher::ResetForReuse(KSContext* context) {
  m_matcher.ClearUsage();
  m_usage = u"";
  m_bClean = false;
  KSObject::ResetForReuse(context);
}

// The copy compiles the text for itself, so a later SetUsage on one matcher leaves the other
// alone. With an empty text nothing is compiled and the copy keeps m_bClean false.
KSObject* KSUsageMatcher::Duplicate(KSContext*) {
  auto* copy = new KSUsageMatcher(m_pClass);
  if (!copy) return nullptr;
  if (!m_usage.IsEmpty()) {
    MSystem::SParserErrorInterface ignored;
    copy->SetUsage(m_usage.GetString(), &ignored);
  }
  return copy;
}

// Changes the usage inside this object and returns a counted reference to it. A value without text
// raises and gives null; a usage that does not compile raises its first error but still gives the
// reference, with the matcher in the state SetUsage left.
KSObject* KSUsageMatcher::OpAssign(KSContext* context, KSObject* value) {
  SString text;
  if (!value || !value->ToString(text)) return Fail(context, kMessageNotAString);
  MSystem::SParserErrorLogger logger;
  if (SetUsage(text.GetString(), &logger) != 0) Fail(context, FirstMessage(logger).GetString());
  return AddRef(this);
}

// ---------------------------------------------------------------------------
// Native members

namespace {
namespace natives {

// A negative count is taken as no arguments; cast as it is, -1 would become 4294967295.
Args MakeArgs(KSObject** arguments, int32_t count) {
  return Args(arguments, count > 0 ? static_cast<uint32_t>(count) : 0);
}

// Resolves the script's this for the natives below. A null name stands for the constructor; any
// other name goes into the message, so "find" gives one that begins with "UsageMatcher.find". On
// null the exception is already raised and the native just returns.
KSUsageMatcher* ThisMatcher(KSContext* context, KSObject* self, const char16_t* name) {
  auto* matcher = ks_cast<KSUsageMatcher>(self ? self->GetObject() : nullptr);
  if (matcher) return matcher;
  if (!name) {
    Fail(context, u"UsageMatcher 構築関数の this が UsageMatcher ではありません");
  } else {
    SString message(u"UsageMatcher.");
    message += name;
    message += u" 関数の this が UsageMatcher ではありません";
    Fail(context, message.GetString());
  }
  return nullptr;
}

// Parameters into the array: a String each (null for a missing one); a
// store that raises is dropped.
void StoreCaptures(KSContext* context, KSObject* array, const Captures& captures) {
  // The array is optional for parse, so without one the parameters are simply dropped.
  if (!array) return;
  for (uint32_t i = 0; i < captures.GetLength(); ++i) {
    const SString* capture = captures.GetAt(i);
    KSObject* value = nullptr;
    if (capture) {
      value = context->NewString(u"");
      if (KSString* string = ks_cast<KSString>(value))
        string->GetText().SetString(capture->GetString(), static_cast<int32_t>(capture->GetTextLength()));
    } else {
      value = context->NewPointer(nullptr, nullptr);
    }
    // Only an exception raised by this store is cleared; one that was pending before the store is
    // left for the script.
    const bool pendingBefore = context->HasException();
    if (value) context->ReleaseObject(array->SetElementAt(context, i, value));
    if (!pendingBefore && context->HasException()) context->ClearException();
  }
}

// Unlike setUsage, a usage that does not compile raises nothing here: a new object has no earlier
// usage to go back to, so it ends up as a matcher that matches nothing.
KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSUsageMatcher* matcher = ThisMatcher(context, self, nullptr);
  if (!matcher) return nullptr;
  Args args = MakeArgs(arguments, count);
  SString usage;
  args.GetString(usage, 0, nullptr);
  // Compile errors go to the debug output only.
  MSystem::SParserErrorTracer tracer;
  matcher->SetUsage(usage.GetString(), &tracer);
  return nullptr;
}

// Null comes back on success and on failure alike; the pending exception is what tells the two
// apart.
KSObject* SetUsageMethod(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSUsageMatcher* matcher = ThisMatcher(context, self, u"setUsage");
  if (!matcher) return nullptr;
  Args args = MakeArgs(arguments, count);
  SString usage;
  args.GetString(usage, 0, nullptr);
  MSystem::SParserErrorLogger logger;
  if (matcher->SetUsage(usage.GetString(), &logger) != 0) return Fail(context, FirstMessage(logger).GetString());
  return nullptr;
}

// Matches at the parser's index: null text on success (parameters stored),
// else the first message logged (empty when none was).
KSObject* Match(KSContext* context, KSUsageMatcher* matcher, SStringParser& parser, KSObject* array, bool* matched) {
  Captures captures;
  MSystem::SParserErrorLogger logger;
  // The matcher may move the parser before it finds a mismatch, so the index is kept and put back
  // on failure. After a match the parser stays where the matcher left it.
  const uint32_t start = parser.GetPosition();
  const int32_t result = matcher->Parse(parser, &captures, &logger);
  *matched = result == 0;
  if (result == 0) {
    StoreCaptures(context, array, captures);
    return nullptr;
  }
  parser.SetPosition(start);
  return context->NewString(FirstMessage(logger).GetString());
}

// Works on a parser of its own over the text, so matching starts at the beginning and the final
// index is discarded with the parser. Null tells the script that the text matched.
KSObject* Parse(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSUsageMatcher* matcher = ThisMatcher(context, self, u"parse");
  if (!matcher) return nullptr;
  Args args = MakeArgs(arguments, count);
  SString text;
  args.GetString(text, 0, nullptr);
  SStringParser parser(text);
  bool matched = false;
  return Match(context, matcher, parser, args.GetObject(1), &matched);
}

// Works on the script's own parser, so a match moves it on and successive calls can walk through
// one text. A mismatch leaves the index where it was and returns the message.
KSObject* ParseNext(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSUsageMatcher* matcher = ThisMatcher(context, self, u"parseNext");
  if (!matcher) return nullptr;
  Args args = MakeArgs(arguments, count);
  auto* object = ks_cast<KSStringParser>(args.GetObject(0));
  constexpr const char16_t* kNull = u"UsageMatcher.parseNext 関数の引数が null です";
  if (!object) return Fail(context, kNull, u"NullPointerException");
  KSObject* array = args.GetObject(1);
  bool matched = false;
  KSObject* result = Match(context, matcher, object->GetParser(), array, &matched);
  // A match without an array to take the parameters is an error here.
  if (matched && !array) return Fail(context, kNull, u"NullPointerException");
  return result;
}

// Only looks ahead: the index is put back whatever the result, unlike parseNext after a match. An
// empty usage is not handed to the matcher at all and gives -1.
KSObject* Find(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSUsageMatcher* matcher = ThisMatcher(context, self, u"find");
  if (!matcher) return nullptr;
  Args args = MakeArgs(arguments, count);
  auto* object = ks_cast<KSStringParser>(args.GetObject(0));
  if (!object) return Fail(context, u"UsageMatcher.find 関数の引数が null です", u"NullPointerException");
  SStringParser& parser = object->GetParser();
  const uint32_t start = parser.GetPosition();
  const int32_t found = matcher->GetUsage().IsEmpty() ? -1 : matcher->Find(parser, args.GetInteger(1, 0));
  parser.SetPosition(start);
  return context->NewInteger(found, 7);
}

}  // namespace natives
}  // namespace

// The three constants are the script's names for the wildcardType values that find passes on to
// the matcher. A null context defines nothing.
void KSUsageMatcherClass::DefineMembers(KSContext* context) {
  if (!context) return;
  SetPrototypeObject(context, new KSUsageMatcher(this));
  context->CreateIntegerMember(this, u"utWildCardToken", 4, 0x400);
  context->CreateIntegerMember(this, u"utWildCardUsage", 5, 0x400);
  context->CreateIntegerMember(this, u"utWildCardExpression", 6, 0x400);
  MSystem::SParserErrorTracer tracer;
  // A null prototype leaves the member out; what went wrong goes to the tracer, not to the script.
  if (KSFunctionPrototype* prototype = MakeNativePrototype(context, &tracer, u"String usage", natives::Construct))
    AddFunctionPrototype(context, u"<init>", prototype, true);
  if (KSFunctionPrototype* prototype = MakeNativePrototype(context, &tracer, u"String usage", natives::SetUsageMethod))
    AddFunctionPrototype(context, u"setUsage", prototype, true);
  AddNativeMethod(context, &tracer, u"parse", u"String", u"String text, String[] aParams = null", natives::Parse,
                  kNativeConst, nullptr);
  AddNativeMethod(context, &tracer, u"parseNext", u"String", u"StringParser parser, String[] aParams = null",
                  natives::ParseNext, kNativeConst, nullptr);
  AddNativeMethod(context, &tracer, u"find", u"int",
                  u"StringParser parser, int typeWildCard = UsageMatcher.utWildCardToken", natives::Find,
                  kNativeConst, nullptr);
}

}  // namespace Kavren
