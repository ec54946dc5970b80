// "HttpInputStream" over MSystem::SHttpFile.
#include "kavren/natives/io/ks_http_input_stream.h"

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_date.h"
#include "system/s_http_file.h"
#include "system/s_parser_error.h"

namespace Kavren {

// Gives scripts the HTTP request and response calls, each as a thin native that checks its
// receiver, converts its arguments and forwards to the wrapped HTTP file. Construct installs a new
// file in the wrapper; every later native pins it through KSStreamUse and fetches it with HttpOf.
// Request calls turn the file's result code into a boolean with Truth, while query calls raise a
// script exception on a nonzero result. Body bytes pass through BytesOf and CountToSend, which
// keep the address and length inside the script buffer. The member tables at the end bind script
// signatures to these natives.
KS_IMPLEMENT_OWNER_CLASS(KSHttpInputStreamClass, KSDerivedClassOf<KSFileWrapperClass>,
                         "Kavren::KSHttpInputStreamClass")

namespace {

using MSystem::SHttpFileInterface;

const KSWrapperReceiver kReceiver = {u"HttpInputStream", nullptr, nullptr};

// The receiver's HTTP file, held by use (pinned and locked, KSStreamUse) for
// the native's length: another script thread may close the stream while a
// request runs. Null after raising the receiver text.
SHttpFileInterface* HttpOf(KSContext* context, KSObject* self, KSStreamUse& use) {
  // Checks the wrapper first, which raises by itself on a wrong receiver. The file is then taken
  // from the use and not from the wrapper, so the object returned is the one being held.
  if (!CheckWrapperThis(context, self, &SHttpFileInterface::m_RuntimeClass, kReceiver)) return nullptr;
  MSystem::SFileInterface* file = use.File();
  // The type is tested again on the held file, because what the wrapper showed in the first check
  // may have been closed or replaced since. This test also makes the static_cast below valid.
  if (!file || !AsEngineObject(file)->DynamicCast(&SHttpFileInterface::m_RuntimeClass)) {
    RaiseOnce(context, FormatReceiverError(KSReceiverForm::kBare, kReceiver.scriptName, nullptr).GetString());
    return nullptr;
  }
  return static_cast<SHttpFileInterface*>(file);
}

// The HTTP file reports success as 0, so the sense is inverted: 0 becomes true and any other code
// becomes false. Natives that refuse their arguments pass 1 to get the same false.
KSObject* Truth(KSContext* context, int32_t result) { return context->NewBoolean(result == 0 ? 1 : 0); }

// The bytes a Uint8Pointer (or an ArrayBuffer) offers from its position.
struct SendBytes {
  // Null data means there is nothing to send; available is then 0. The address is borrowed from
  // the script buffer and is good only for the length of the native call.
  const uint8_t* data = nullptr;
  int64_t available = 0;
};
SendBytes BytesOf(KSObject* argument) {
  SendBytes bytes;
  KSObject* target = argument ? argument->GetObject() : nullptr;
  KSArrayBuffer* buffer = ks_cast<KSArrayBuffer>(target);
  uint32_t position = 0;
  // A pointer argument replaces the buffer and brings its own position; a plain ArrayBuffer starts
  // at 0. A null or unrelated argument leaves buffer null.
  if (auto* pointer = ks_cast<KSTypedArrayPointer>(target)) {
    buffer = pointer->GetBuffer();
    position = pointer->GetPosition();
  }
  // A position at or past the end gives the empty result, so the subtraction below cannot wrap.
  // With a 10 byte buffer and position 4, data points at byte 4 and available is 6.
  if (!buffer || !buffer->GetMemory() || position >= buffer->GetSize()) return bytes;
  bytes.data = buffer->GetMemory() + position;
  bytes.available = buffer->GetSize() - position;
  return bytes;
}

// The count to send: -1 is up to the first zero byte within the buffer
// (or all of it); a count beyond the buffer or below -1 is refused.
bool CountToSend(const SendBytes& bytes, int64_t len, int32_t& count) {
  // For the bytes 61 62 63 00 65 a length of -1 becomes 3. Without a zero byte the scan ends at
  // available, so it never reads past the buffer.
  if (len == -1) {
    int64_t n = 0;
    while (n < bytes.available && bytes.data[n]) ++n;
    len = n;
  }
  // Runs after the scan, so a scanned length is held to the int32_t range as well. With 6 bytes
  // available, 6 passes while 7 and -2 are refused, and count is left untouched on refusal.
  if (len < 0 || len > bytes.available || len > INT32_MAX) return false;
  count = int32_t(len);
  return true;
}

KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"InputStream");
  if (!wrapper) return nullptr;
  if (auto* file = new MSystem::SHttpFile) wrapper->SetNativeObject(AsEngineObject(file));
  return nullptr;
}

KSObject* OpenURL(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // Declared before the file is fetched and kept as a local, so the pin and lock last until the
  // request has returned and its result is converted. The other natives follow the same order.
  KSStreamUse use(self);
  SHttpFileInterface* http = HttpOf(context, self, use);
  if (!http) return nullptr;
  KSContext::SArgList args(arguments, uint32_t(count));
  MSystem::SString url, agent, type;
  args.GetString(url, 0, u"");
  args.GetString(agent, 1, u"");
  args.GetString(type, 4, u"");
  const SendBytes bytes = count > 2 ? BytesOf(arguments[2]) : SendBytes{};
  int32_t size = 0;
  // A bad length answers false before any request is opened. The length is looked at only when
  // there are bytes; without them size stays 0.
  if (bytes.data && !CountToSend(bytes, args.GetInteger64(3, -1), size)) return Truth(context, 1);
  // A size of 0 is sent as a null address, so an empty body and no body look the same to
  // OpenRequest.
  return Truth(context, http->OpenRequest(url.GetString(), agent.GetString(), size ? bytes.data : nullptr, size,
                                          type.GetString(), 1));
}

KSObject* SetRequest(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SHttpFileInterface* http = HttpOf(context, self, use);
  if (!http) return nullptr;
  KSContext::SArgList args(arguments, uint32_t(count));
  MSystem::SString url, verb;
  args.GetString(url, 0, u"");
  args.GetString(verb, 1, u"GET");
  // A missing verb has already become GET, the same default that the member table declares.
  return Truth(context, http->SetRequest(url.GetString(), verb.GetString()));
}

KSObject* SetSendURLFormData(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SHttpFileInterface* http = HttpOf(context, self, use);
  if (!http) return nullptr;
  KSContext::SArgList args(arguments, uint32_t(count));
  MSystem::SString text;
  args.GetString(text, 0, u"");
  return Truth(context, http->SetSendText(text.GetString(), args.GetInteger(1, 1)));
}

KSObject* SetSendData(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SHttpFileInterface* http = HttpOf(context, self, use);
  if (!http) return nullptr;
  const SendBytes bytes = count > 0 ? BytesOf(arguments[0]) : SendBytes{};
  int64_t len = -1;
  KSObject* lenArg = count > 1 && arguments[1] ? arguments[1]->GetObject() : nullptr;
  // A length that is present but not an integer is treated as -1, so it falls back to the scan for
  // a zero byte.
  if (lenArg && !lenArg->AsInteger(len)) len = -1;
  // Without bytes the length is ignored and an empty body is handed over; this is not a refusal.
  // It also covers a pointer that stands at the end of its buffer.
  if (!bytes.data) return Truth(context, http->SetSendData(nullptr, 0));
  int32_t size = 0;
  if (!CountToSend(bytes, len, size)) return Truth(context, 1);
  return Truth(context, http->SetSendData(bytes.data, size));
}

KSObject* AddHeader(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SHttpFileInterface* http = HttpOf(context, self, use);
  if (!http) return nullptr;
  MSystem::SString line;
  KSContext::SArgList(arguments, uint32_t(count)).GetString(line, 0, u"");
  return Truth(context, http->AddHeader(line.GetString()));
}

KSObject* Connect(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SHttpFileInterface* http = HttpOf(context, self, use);
  return http ? Truth(context, http->Connect(0)) : nullptr;
}

KSObject* SendRequest(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SHttpFileInterface* http = HttpOf(context, self, use);
  return http ? Truth(context, http->SendRequest()) : nullptr;
}

KSObject* QueryStatusCode(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SHttpFileInterface* http = HttpOf(context, self, use);
  if (!http) return nullptr;
  int32_t status = 0;
  // A failed query raises and does not return a number, so a script cannot mistake the initial 0
  // for a status.
  if (http->QueryStatusCode(status) != 0) return RaiseOnce(context, u"HTTP ステータスコードを取得できません");
  return context->NewInteger(status, 7);
}

KSObject* QueryContentLength(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SHttpFileInterface* http = HttpOf(context, self, use);
  if (!http) return nullptr;
  uint64_t length = 0;
  if (http->QueryContentLength(length) != 0) return RaiseOnce(context, u"HTTP コンテンツ長を取得できません");
  return context->NewInteger(int64_t(length), 7);
}

// The three text queries, one row each.
template <int Which>
KSObject* QueryText(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SHttpFileInterface* http = HttpOf(context, self, use);
  if (!http) return nullptr;
  MSystem::SString text;
  static const char16_t* const kFailures[] = {u"HTTP コンテンツタイプを取得できません",
                                              u"HTTP コンテンツ文字セットを取得できません",
                                              u"HTTP コンテンツ転送エンコーディングを取得できません"};
  const int32_t result = Which == 0   ? http->QueryContentType(text)
                         : Which == 1 ? http->QueryContentCharset(text)
                                      : http->QueryContentTransferEncoding(text);
  if (result != 0) return RaiseOnce(context, kFailures[Which]);
  return context->NewString(text.GetString());
}

template <bool LastModified>
KSObject* QueryDate(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SHttpFileInterface* http = HttpOf(context, self, use);
  if (!http) return nullptr;
  MSystem::SDateTime date{};
  const int32_t result = LastModified ? http->QueryContentLastModified(date) : http->QueryContentDate(date);
  if (result != 0)
    return RaiseOnce(context, LastModified ? u"HTTP コンテンツ更新日時を取得できません" : u"HTTP コンテンツ日付を取得できません");
  // The Date class is looked up by name at each call; if it cannot be found, the script gets null.
  KSClass* cls = context->GetClassByPath(u"Date");
  return cls ? new KSDate(cls, date) : nullptr;
}

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};

// The defaults written in these signatures are repeated as fallbacks in the natives, such as -1
// for len and GET for cmd. Change both together.
const KSNativeMember kMembers[] = {
    {u"openURL", u"boolean",
     u"String url, String agent, Uint8Pointer data = null, int len = -1, String strContentType = null", OpenURL, 0},
    {u"setRequest", u"boolean", u"String url, String cmd = \"GET\"", SetRequest, 0},
    {u"setSendURLFormData", u"boolean", u"String param, int encoding = String.encodingUTF8", SetSendURLFormData, 0},
    {u"setSendData", u"boolean", u"Uint8Pointer b, int len = -1", SetSendData, 0},
    {u"addHeader", u"boolean", u"String strHeader", AddHeader, 0},
    {u"connect", u"boolean", u"", Connect, 0},
    {u"sendRequest", u"boolean", u"", SendRequest, 0},
    {u"queryStatusCode", u"int", u"", QueryStatusCode, 0},
    {u"queryContentLength", u"long", u"", QueryContentLength, 0},
    {u"queryContentType", u"String", u"", QueryText<0>, 0},
    {u"queryContentTypeCharset", u"String", u"", QueryText<1>, 0},
    {u"queryContentTransferEncoding", u"String", u"", QueryText<2>, 0},
    {u"queryContentDate", u"Date", u"", QueryDate<false>, 0},
    {u"queryContentLastModified", u"Date", u"", QueryDate<true>, 0},
};

}  // namespace

void KSHttpInputStreamClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMembers, RowCount(kMembers));
}

// Tests for the interface, not the concrete class that Construct creates, so any HTTP file derived
// from it may be wrapped. Null is refused.
bool KSHttpInputStreamClass::AcceptsNativeObject(MSystem::SObject* object) {
  return object && object->DynamicCast(&SHttpFileInterface::m_RuntimeClass) != nullptr;
}

}  // namespace Kavren
