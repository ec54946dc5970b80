// The File class (a held byte file, the file-system statics, path helpers)
// and the OutputStream class (a held text stream and its << operators).
// Both are native holders; their objects hold the file or the stream as a
// shared native object, so a stream keeps its file open after the File
// that made it is closed.
#include "vantor/classes/vantor_file_natives.h"

#include <bit>

#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_output_stream.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

constexpr const char16_t* kNullPointer = u"null ポインタを参照しています";

// A new native holder of the class named, holding native; null when the
// machine has no such class.
LObject* NewHolder(LContext& context, const char16_t* className, std::shared_ptr<Object> native) {
  LVirtualMachine* machine = context.m_pVM;
  LClass* cls = machine ? machine->GetClassAs(className) : nullptr;
  if (!cls) return nullptr;
  auto* holder = new LNativeObj(cls);
  if (!holder) return nullptr;
  holder->SetNativeObject(std::move(native));
  return holder;
}

// ---- OutputStream ----

// The receiver's stream, or NullPointerException and null.
std::shared_ptr<LOutputStream> ReceiverStream(LContext& context, LNativeArguments& arguments) {
  LPtr<LNativeObj> self = arguments.NextNativeObj();
  std::shared_ptr<LOutputStream> stream = LOutputStream::FromObject(self.Ptr());
  if (!stream) context.ThrowException(kNullPointer, u"NullPointerException");
  return stream;
}

void stream_writeString(LContext& context) {
  LNativeArguments arguments(context);
  std::shared_ptr<LOutputStream> stream = ReceiverStream(context, arguments);
  if (stream) stream->Write(arguments.NextString());
}

void stream_getFile(LContext& context) {
  LNativeArguments arguments(context);
  std::shared_ptr<LOutputStream> stream = ReceiverStream(context, arguments);
  if (stream) context.rval = LValue(NewHolder(context, u"File", stream->GetFile()));
}

// The left operand's stream; NullPointerException on the current context
// when it holds none.
std::shared_ptr<LOutputStream> LeftStream(uint64_t left) {
  std::shared_ptr<LOutputStream> stream = LOutputStream::FromObject(reinterpret_cast<LObject*>(left));
  if (!stream) LContext::ThrowExceptionOnCurrent(kNullPointer, u"NullPointerException");
  return stream;
}

uint64_t ReturnLeft(uint64_t left) {
  LPtr<LObject>::AddRef(reinterpret_cast<LObject*>(left));
  return left;
}

// A String or any object: its string form; null writes nothing.
uint64_t OpStreamWriteObject(uint64_t left, uint64_t right, int64_t) {
  std::shared_ptr<LOutputStream> stream = LeftStream(left);
  if (!stream) return 0;
  if (auto* object = reinterpret_cast<LObject*>(right)) {
    LString text;
    if (object->AsString(text)) stream->Write(text);
    else stream->Write(LString());
  }
  return ReturnLeft(left);
}

uint64_t OpStreamWriteLong(uint64_t left, uint64_t right, int64_t) {
  std::shared_ptr<LOutputStream> stream = LeftStream(left);
  if (!stream) return 0;
  *stream << static_cast<int64_t>(right);
  return ReturnLeft(left);
}

uint64_t OpStreamWriteDouble(uint64_t left, uint64_t right, int64_t) {
  std::shared_ptr<LOutputStream> stream = LeftStream(left);
  if (!stream) return 0;
  *stream << std::bit_cast<double>(right);
  return ReturnLeft(left);
}

const LNativeFuncDesc kOutputStreamMembers[] = {
    {u"writeString", stream_writeString, 0, u"public", u"void", u"String str",
     u"文字列をエンコードしてファイルに書き出します", nullptr},
    {u"getFile", stream_getFile, 0, u"public const", u"File", u"", u"出力先のファイルを取得します", nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

const LNativeOperatorDesc kOutputStreamOperators[] = {
    {u"<<", OpStreamWriteObject, 0, u"OutputStream", u"String", u"文字列を書き出します", u"str"},
    {u"<<", OpStreamWriteObject, 0, u"OutputStream", u"Object", u"オブジェクトの文字列表現を書き出します", u"obj"},
    {u"<<", OpStreamWriteLong, 0, u"OutputStream", u"long", u"整数を十進数で書き出します", u"num"},
    {u"<<", OpStreamWriteDouble, 0, u"OutputStream", u"double", u"数値を書き出します", u"num"},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

std::shared_ptr<LPureFile> GetNativeFile(LObject* object) {
  auto* holder = dynamic_cast<LNativeObj*>(object);
  if (!holder) return nullptr;
  std::shared_ptr<Object> native = holder->m_native;
  return std::dynamic_pointer_cast<LPureFile>(native);
}

void LFileClass::ImplementClass() {}

void LOutputStreamClass::ImplementClass() {
  ImplementNativeClass(LNativeClassDesc{kOutputStreamMembers, nullptr, nullptr, kOutputStreamOperators,
                                        u"文字列をエンコードしてファイルに書き出すクラスです。"});
}

}  // namespace Vantor
