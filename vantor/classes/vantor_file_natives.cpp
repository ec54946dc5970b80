// The File class (a held byte file, the file-system statics, path helpers)
// and the OutputStream class (a held text stream and its << operators).
// Both are native holders; their objects hold the file or the stream as a
// shared native object, so a stream keeps its file open after the File
// that made it is closed.
#include "vantor/classes/vantor_file_natives.h"

#include <bit>
#include <cstring>
#include <vector>

#include "vantor/classes/vantor_holder_lock.h"
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/compiler/vantor_message_text.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_date_time.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_output_stream.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Connects the script's File and OutputStream objects to native files, streams and directories.
// Instance methods fetch the native object out of the receiver's LNativeObj and work on a shared
// pointer to it, so it stays alive for the length of the call. They are entered in their tables
// through UnderHolderLock, while the stream operators take the same kind of protection themselves
// through NativeHolderMutex. Static functions split a path into scheme and rest or pass it whole
// to LURLSchemer. The tables give names, signatures and default arguments as script text, and the
// ImplementClass methods hand them to the class machinery.
constexpr const char16_t* kNullPointer = MessageText(msgNullPointer);

// A new native holder of the class named, holding native; null when the
// machine has no such class.
LObject* NewHolder(LContext& context, const char16_t* className, std::shared_ptr<Object> native) {
  LVirtualMachine* machine = context.m_pVM;
  // A context without a machine and a machine without the class end alike, with null and the
  // native object released when its pointer goes out of scope.
  LClass* cls = machine ? machine->GetClassAs(className) : nullptr;
  if (!cls) return nullptr;
  auto* holder = new LNativeObj(cls);
  if (!holder) return nullptr;
  // The holder takes over the share passed in, and its own first reference goes to the caller, who
  // puts it straight into a result value.
  holder->SetNativeObject(std::move(native));
  return holder;
}

// ---- OutputStream ----

// The receiver's stream, or NullPointerException and null.
std::shared_ptr<LOutputStream> ReceiverStream(LContext& context, LNativeArguments& arguments) {
  LPtr<LNativeObj> self = arguments.NextNativeObj();
  // One test serves for a missing receiver and for one that holds no stream; callers just stop
  // when they get null, as the exception is already raised.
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
  // Each call makes a new File object around the file the stream writes to. Closing that object
  // drops its own share, and the stream goes on writing.
  if (stream) context.rval = LValue(NewHolder(context, u"File", stream->GetFile()));
}

// The left operand's stream; NullPointerException on the current context
// when it holds none.
std::shared_ptr<LOutputStream> LeftStream(uint64_t left) {
  // Operators get no context argument, so the exception goes to the one current on this thread of
  // execution.
  std::shared_ptr<LOutputStream> stream = LOutputStream::FromObject(reinterpret_cast<LObject*>(left));
  if (!stream) LContext::ThrowExceptionOnCurrent(kNullPointer, u"NullPointerException");
  return stream;
}

uint64_t ReturnLeft(uint64_t left) {
  // The result of << is its left operand with a reference added for the caller. That is what lets
  // out << "a" << 1 work: the second operator receives the word the first returned.
  LPtr<LObject>::AddRef(reinterpret_cast<LObject*>(left));
  return left;
}

// A String or any object: its string form; null writes nothing.
uint64_t OpStreamWriteObject(uint64_t left, uint64_t right, int64_t) {
  // The shared pointer is taken before the string form is asked for, so the stream survives even
  // if script code run by AsString closes or drops its holder.
  std::shared_ptr<LOutputStream> stream = LeftStream(left);
  if (!stream) return 0;
  if (auto* object = reinterpret_cast<LObject*>(right)) {
    // The string form may run script code: taken before the lock.
    LString text;
    object->AsString(text);
    // The mutex is recursive, so a thread that already holds it may enter here again without
    // blocking on itself.
    std::lock_guard<std::recursive_mutex> lock(NativeHolderMutex());
    stream->Write(text);
  }
  return ReturnLeft(left);
}

uint64_t OpStreamWriteLong(uint64_t left, uint64_t right, int64_t) {
  std::shared_ptr<LOutputStream> stream = LeftStream(left);
  if (!stream) return 0;
  // The right word is the number itself, not an object, and is read as signed: a word with all
  // bits set is written as -1.
  std::lock_guard<std::recursive_mutex> lock(NativeHolderMutex());
  *stream << static_cast<int64_t>(right);
  return ReturnLeft(left);
}

uint64_t OpStreamWriteDouble(uint64_t left, uint64_t right, int64_t) {
  std::shared_ptr<LOutputStream> stream = LeftStream(left);
  if (!stream) return 0;
  // The word carries the bit pattern of the double, so it is reinterpreted rather than converted:
  // 0x3FF0000000000000 is written as the number 1, not as a huge integer.
  std::lock_guard<std::recursive_mutex> lock(NativeHolderMutex());
  *stream << std::bit_cast<double>(right);
  return ReturnLeft(left);
}

// A method added here needs the UnderHolderLock wrapper like its neighbours, since the functions
// themselves take no lock. The entry with a null name ends the table.
const LNativeFuncDesc kOutputStreamMembers[] = {
    {u"writeString", UnderHolderLock<stream_writeString>, 0, u"public", u"void", u"String str",
     u"文字列をエンコードしてファイルに書き出します", nullptr},
    {u"getFile", UnderHolderLock<stream_getFile>, 0, u"public const", u"File", u"", u"出力先のファイルを取得します", nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

// String and Object share one routine because it asks any object for its string form. These
// entries are not wrapped; their routines lock for themselves, after the string form has been
// taken.
const LNativeOperatorDesc kOutputStreamOperators[] = {
    {u"<<", OpStreamWriteObject, 0, u"OutputStream", u"String", u"文字列を書き出します", u"str"},
    {u"<<", OpStreamWriteObject, 0, u"OutputStream", u"Object", u"オブジェクトの文字列表現を書き出します", u"obj"},
    {u"<<", OpStreamWriteLong, 0, u"OutputStream", u"long", u"整数を十進数で書き出します", u"num"},
    {u"<<", OpStreamWriteDouble, 0, u"OutputStream", u"double", u"数値を書き出します", u"num"},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}};

// ---- File ----

// The receiver of a File method: its holder, or NullPointerException.
LPtr<LNativeObj> ReceiverFile(LContext& context, LNativeArguments& arguments) {
  LPtr<LNativeObj> self = arguments.NextNativeObj();
  if (!self) context.ThrowException(kNullPointer, u"NullPointerException");
  return self;
}

void ReturnBoolean(LContext& context, bool value) { context.rval = LValue(typeBoolean, value ? 1 : 0); }
// A length or position of -1 keeps its bits through the cast and reads back as -1 in the script.
void ReturnLong(LContext& context, int64_t value) { context.rval = LValue(typeInt64, static_cast<uint64_t>(value)); }
void ReturnString(LContext& context, const LString& text) { context.rval = LValue(context.NewString(text)); }

// The bytes a Pointer argument offers from its position: at most requested,
// clipped to its upper bound; null (and 0) for null or a position outside
// its bounds, through the pointer's own window test.
uint8_t* PointerRange(LPointerObj* pointer, uint64_t requested, uint32_t& count) {
  count = 0;
  if (!pointer) return nullptr;
  const int64_t available = pointer->GetElementCount();
  // The comparison is unsigned. Asking for 10 bytes where 4 are available gives 4, and a request
  // of -1 becomes the largest 64-bit number and so means all that is available.
  const uint64_t n = requested < static_cast<uint64_t>(available) ? requested : static_cast<uint64_t>(available);
  if (n == 0) return nullptr;
  uint8_t* address = pointer->GetPointer(0, static_cast<int64_t>(n));
  // The count is set after the address has passed the pointer's own test, so a null address is
  // returned together with a count of 0.
  if (address) count = static_cast<uint32_t>(n);
  return address;
}

void file_init0(LContext& context) {
  LNativeArguments arguments(context);
  // Checks the receiver and does nothing else, so the object starts without a file; open can give
  // it one later.
  ReceiverFile(context, arguments);
}

void file_init1(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LNativeObj> self = ReceiverFile(context, arguments);
  if (!self) return;
  const LString path = arguments.NextString();
  const uint32_t flags = static_cast<uint32_t>(arguments.NextInt64());
  std::shared_ptr<LPureFile> file = OpenFile(path.c_str(), flags);
  // A constructor has no result to report with, so a failed open raises IOException here, where
  // file_open returns false.
  if (!file) {
    context.ThrowException(MessageText(msgFileOpenFailed), u"IOException");
    return;
  }
  self->SetNativeObject(std::move(file));
}

void file_open(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LNativeObj> self = ReceiverFile(context, arguments);
  if (!self) return;
  const LString path = arguments.NextString();
  const uint32_t flags = static_cast<uint32_t>(arguments.NextInt64());
  std::shared_ptr<LPureFile> file = OpenFile(path.c_str(), flags);
  // A failed open keeps the file held before.
  const bool opened = file != nullptr;
  // The move empties file, which is why opened was worked out beforehand. The file held until now
  // loses this holder's share, but a stream made from it keeps it open.
  if (opened) self->SetNativeObject(std::move(file));
  ReturnBoolean(context, opened);
}

void file_close(LContext& context) {
  LNativeArguments arguments(context);
  // Closing drops the holder's share instead of closing the file by force; streams made from it
  // still write. Closing twice does no harm, as the second call sets null over null.
  if (LPtr<LNativeObj> self = ReceiverFile(context, arguments)) self->SetNativeObject(nullptr);
}

// The receiver's file (null without one), or NullPointerException; self
// tells which.
std::shared_ptr<LPureFile> HeldFile(LContext& context, LNativeArguments& arguments, bool& self) {
  LPtr<LNativeObj> holder = ReceiverFile(context, arguments);
  self = static_cast<bool>(holder);
  // Two kinds of null come back. With self false an exception is raised and the caller sets no
  // result; with self true the object merely holds no file, and the caller answers with a neutral
  // value such as 0, false or -1.
  return self ? GetNativeFile(holder.Ptr()) : nullptr;
}

void file_read(LContext& context) {
  LNativeArguments arguments(context);
  bool self = false;
  std::shared_ptr<LPureFile> file = HeldFile(context, arguments, self);
  if (!self) return;
  LPtr<LPointerObj> buffer = arguments.NextPointerObj();
  uint32_t count = 0;
  // The pointer is read before the byte count because arguments come in the order of the script
  // signature. The count is then clipped to the room behind the pointer, so a read cannot run past
  // its end.
  uint8_t* address = PointerRange(buffer.Ptr(), static_cast<uint64_t>(arguments.NextInt64()), count);
  // No file, a null pointer and an empty range all give 0 without touching the file.
  ReturnLong(context, file && address ? file->Read(address, count) : 0);
}

void file_write(LContext& context) {
  LNativeArguments arguments(context);
  bool self = false;
  std::shared_ptr<LPureFile> file = HeldFile(context, arguments, self);
  if (!self) return;
  LPtr<LPointerObj> buffer = arguments.NextPointerObj();
  uint32_t count = 0;
  // The same clipping as for reading: no more bytes are written than the pointer's bounds hold, so
  // the returned number can be smaller than the one asked for.
  const uint8_t* address = PointerRange(buffer.Ptr(), static_cast<uint64_t>(arguments.NextInt64()), count);
  ReturnLong(context, file && address ? file->Write(address, count) : 0);
}

void file_flush(LContext& context) {
  LNativeArguments arguments(context);
  bool self = false;
  // An object without a file has nothing to flush, and the call passes quietly.
  if (std::shared_ptr<LPureFile> file = HeldFile(context, arguments, self)) file->Flush();
}

void file_seek(LContext& context) {
  LNativeArguments arguments(context);
  bool self = false;
  std::shared_ptr<LPureFile> file = HeldFile(context, arguments, self);
  const int64_t position = arguments.NextInt64();
  // Without a file the call does nothing; no value is returned that could report it.
  if (file) file->Seek(position);
}

void file_skip(LContext& context) {
  LNativeArguments arguments(context);
  bool self = false;
  std::shared_ptr<LPureFile> file = HeldFile(context, arguments, self);
  // The distance is signed and counts from the current position, so a negative one asks for a move
  // backwards.
  const int64_t distance = arguments.NextInt64();
  if (file) file->Skip(distance);
}

void file_isSeekable(LContext& context) {
  LNativeArguments arguments(context);
  bool self = false;
  std::shared_ptr<LPureFile> file = HeldFile(context, arguments, self);
  if (self) ReturnBoolean(context, file && file->IsSeekable());
}

void file_getLength(LContext& context) {
  LNativeArguments arguments(context);
  bool self = false;
  std::shared_ptr<LPureFile> file = HeldFile(context, arguments, self);
  // -1 sets an object without a file apart from an empty file, whose length is 0.
  if (self) ReturnLong(context, file ? file->GetLength() : -1);
}

void file_getPosition(LContext& context) {
  LNativeArguments arguments(context);
  bool self = false;
  std::shared_ptr<LPureFile> file = HeldFile(context, arguments, self);
  if (self) ReturnLong(context, file ? file->GetPosition() : -1);
}

void file_truncate(LContext& context) {
  LNativeArguments arguments(context);
  bool self = false;
  // The length is cut at the file's current position, so a script that wants a certain length
  // seeks there first.
  if (std::shared_ptr<LPureFile> file = HeldFile(context, arguments, self)) file->Truncate();
}

void file_outStream(LContext& context) {
  LNativeArguments arguments(context);
  bool self = false;
  std::shared_ptr<LPureFile> file = HeldFile(context, arguments, self);
  if (!self) return;
  const LString encoding = arguments.NextString();
  if (!file) {
    // The cast selects the object form of LValue, so the script gets a null OutputStream rather
    // than a value of another type.
    context.rval = LValue(static_cast<LObject*>(nullptr));
    return;
  }
  // Exact names only; anything else is the code page.
  std::shared_ptr<LOutputStream> stream;
  // The comparison minds upper and lower case: "UTF-8" matches none of the three names and gets
  // the code page stream. Whichever stream is made keeps its own share of the file.
  if (encoding == u"utf-8") stream = std::make_shared<LOutputUTF8Stream>(file);
  else if (encoding == u"utf-16") stream = std::make_shared<LOutputUTF16Stream>(file);
  else if (encoding == u"utf-32") stream = std::make_shared<LOutputUTF32Stream>(file);
  else stream = std::make_shared<LOutputStringStream>(file);
  // The holder becomes the owner of the stream, and through it of the file, so the File object may
  // be closed or dropped first.
  context.rval = LValue(NewHolder(context, u"OutputStream", std::move(stream)));
}

void file_getFilePath(LContext& context) {
  LNativeArguments arguments(context);
  bool self = false;
  std::shared_ptr<LPureFile> file = HeldFile(context, arguments, self);
  if (!self) return;
  LString path;
  // Without a file the path stays empty, and the script gets an empty string rather than null.
  if (file) file->GetFilePath(path);
  ReturnString(context, path);
}

// The directory of path's URL scheme and where the rest begins; null for a
// scheme nobody registered.
std::shared_ptr<LDirectory> SchemeDirectory(const LString& path, const char16_t*& rest) {
  uint32_t restIndex = 0;
  const LString scheme = SplitURLScheme(path.c_str(), restIndex);
  // rest points into path's own characters, so path must outlive it and must not change meanwhile.
  // An index beyond the end is cut to the length, which makes rest an empty string.
  rest = path.c_str() + (restIndex <= path.size() ? restIndex : path.size());
  return LURLSchemer::s_schemer.FindDirectory(scheme);
}

void file_queryState(LContext& context) {
  LNativeArguments arguments(context);
  uint8_t* record = arguments.NextPointer(sizeof(LFileState));
  const LString path = arguments.NextString();
  const char16_t* rest = nullptr;
  // A null record skips the lookup altogether; directory is then null and the answer false.
  std::shared_ptr<LDirectory> directory = record ? SchemeDirectory(path, rest) : nullptr;
  // The script's record need not be aligned: the directory fills a copy,
  // which goes back only when it succeeded.
  LFileState state;
  // The copy starts out with the script's own bytes, so whatever the directory leaves unset goes
  // back as it was.
  if (record) std::memcpy(&state, record, sizeof state);
  const bool filled = directory && directory->QueryState(&state, rest);
  if (filled) std::memcpy(record, &state, sizeof state);
  ReturnBoolean(context, filled);
}

void file_isExisting(LContext& context) {
  LNativeArguments arguments(context);
  // The temporary string lives until the end of the whole statement, so the pointer into it stays
  // valid during the call.
  ReturnBoolean(context, LURLSchemer::s_schemer.IsExisting(arguments.NextString().c_str()));
}

void file_isDirectory(LContext& context) {
  LNativeArguments arguments(context);
  ReturnBoolean(context, LURLSchemer::s_schemer.IsDirectory(arguments.NextString().c_str()));
}

void file_listFiles(LContext& context) {
  LNativeArguments arguments(context);
  const LString path = arguments.NextString();
  std::vector<LString> names;
  const char16_t* rest = nullptr;
  // A scheme nobody registered leaves names empty, and the script gets an empty array, not null.
  if (std::shared_ptr<LDirectory> directory = SchemeDirectory(path, rest)) directory->ListFiles(names, rest);
  LVirtualMachine* machine = context.m_pVM;
  LPtr<LObject> array(context.NewArray(machine ? machine->GetStringClass() : nullptr));
  if (!array) return;
  int64_t index = 0;
  // SetElementAt hands back an object reference that the caller must give up, hence the Release
  // around it. The index counts up from 0, so each name lands just past the one before.
  for (const LString& name : names) LPtr<LObject>::Release(array->SetElementAt(index++, context.NewString(name)));
  context.rval = LValue(array.Detach());
}

// One body serves the directory operations that take a single path; the member function is fixed
// at compile time, so each table entry gets a native function of its own. An unregistered scheme
// gives false.
template <bool (LDirectory::*Operation)(const char16_t*)>
void PathOperation(LContext& context) {
  LNativeArguments arguments(context);
  const LString path = arguments.NextString();
  const char16_t* rest = nullptr;
  std::shared_ptr<LDirectory> directory = SchemeDirectory(path, rest);
  ReturnBoolean(context, directory && ((*directory).*Operation)(rest));
}

void file_renameFile(LContext& context) {
  LNativeArguments arguments(context);
  const LString from = arguments.NextString();
  const LString to = arguments.NextString();
  // Both paths go to the schemer whole, as the old and the new one may name different schemes and
  // a single directory would not do.
  ReturnBoolean(context, LURLSchemer::s_schemer.RenameFile(from.c_str(), to.c_str()));
}

void file_makeBuffer(LContext& context) {
  LNativeArguments arguments(context);
  const uint32_t flags = static_cast<uint32_t>(arguments.NextInt64());
  LPtr<LPointerObj> source = arguments.NextPointerObj();
  uint32_t count = 0;
  // A null pointer, which is the default argument, leaves bytes null and leads to an empty memory
  // file. Otherwise the bytes are copied into new storage first.
  const uint8_t* bytes = PointerRange(source.Ptr(), static_cast<uint64_t>(arguments.NextInt64()), count);
  auto buffer = bytes ? std::make_shared<LArrayBufStorage>(bytes, count) : std::make_shared<LArrayBufStorage>();
  // A storage that could not get its memory shows a different size: with 16 bytes asked for and a
  // size of 0, the call ends here and no File is made.
  if (buffer->size() != (bytes ? count : 0)) return;  // no memory
  auto file = std::make_shared<LBufferedFile>(flags, nullptr, nullptr, std::move(buffer), nullptr);
  context.rval = LValue(NewHolder(context, u"File", std::move(file)));
}

// The splitting function is a template argument, so the path helpers share this body and differ in
// the table entry alone. They work on the text and never ask the file system.
template <LString (*Split)(const char16_t*)>
void PathPart(LContext& context) {
  LNativeArguments arguments(context);
  ReturnString(context, Split(arguments.NextString().c_str()));
}

void file_catenatePath(LContext& context) {
  LNativeArguments arguments(context);
  const LString base = arguments.NextString();
  const LString offset = arguments.NextString();
  const char16_t separator = static_cast<char16_t>(arguments.NextInt64());
  // An empty part gives back the other one as it stands, with no separator added: an empty base
  // and "a.txt" give "a.txt", not "/a.txt".
  if (base.empty()) return ReturnString(context, offset);
  if (offset.empty()) return ReturnString(context, base);
  LString joined;
  JoinFilePath(joined, base.c_str(), offset.c_str(), separator);
  ReturnString(context, joined);
}

// Both constructors are entered as <init> and told apart by their parameters. The default flags
// are script text naming File.modeRead, which the class must therefore define among its variables.
const LNativeFuncDesc kFileMembers[] = {
    {u"<init>", UnderHolderLock<file_init0>, 0, u"public", u"void", u"", u"ファイルを保持しないオブジェクトを作ります", nullptr},
    {u"<init>", UnderHolderLock<file_init1>, 0, u"public", u"void", u"String path, long flags = File.modeRead",
     u"ファイルを開きます。\n開けない場合には IOException 例外を送出します。", nullptr},
    {u"open", UnderHolderLock<file_open>, 0, u"public", u"boolean", u"String path, long flags = File.modeRead", u"ファイルを開きます",
     nullptr},
    {u"close", UnderHolderLock<file_close>, 0, u"public", u"void", u"", u"ファイルを閉じます", nullptr},
    {u"read", UnderHolderLock<file_read>, 0, u"public", u"uint64", u"void* buf, uint64 bytes",
     u"ファイルから読み込みます。\n読み込んだバイト数を返します。", nullptr},
    {u"write", UnderHolderLock<file_write>, 0, u"public", u"uint64", u"const void* buf, uint64 bytes",
     u"ファイルへ書き出します。\n書き出したバイト数を返します。", nullptr},
    {u"flush", UnderHolderLock<file_flush>, 0, u"public", u"void", u"", u"バッファを書き出します", nullptr},
    {u"seek", UnderHolderLock<file_seek>, 0, u"public", u"void", u"long pos", u"ファイルポインタを移動します", nullptr},
    {u"skip", UnderHolderLock<file_skip>, 0, u"public", u"void", u"long bytes", u"ファイルポインタを相対的に移動します", nullptr},
    {u"isSeekable", UnderHolderLock<file_isSeekable>, 0, u"public const", u"boolean", u"", u"シーク可能か判定します", nullptr},
    {u"getLength", UnderHolderLock<file_getLength>, 0, u"public const", u"long", u"", u"ファイルの長さを取得します", nullptr},
    {u"getPosition", UnderHolderLock<file_getPosition>, 0, u"public const", u"long", u"", u"ファイルポインタを取得します", nullptr},
    {u"truncate", UnderHolderLock<file_truncate>, 0, u"public", u"void", u"", u"現在の位置でファイルを切り詰めます", nullptr},
    {u"outStream", UnderHolderLock<file_outStream>, 0, u"public", u"OutputStream", u"String enc = \"utf-8\"",
     u"ファイルへの出力ストリームを作ります", nullptr},
    {u"getFilePath", UnderHolderLock<file_getFilePath>, 0, u"public", u"String", u"", u"ファイルのパスを取得します", nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

constexpr uint32_t ce = 1;

// These entries have no UnderHolderLock around them: they have no receiver, so there is no held
// object to guard. makeBuffer too works on a holder it has just created itself.
const LNativeFuncDesc kFileStatics[] = {
    {u"queryState", file_queryState, 0, u"public static", u"boolean", u"File.State* state, String path",
     u"ファイルの状態を取得します", nullptr},
    {u"isExisting", file_isExisting, 0, u"public static", u"boolean", u"String path", u"ファイルが存在するか判定します",
     nullptr},
    {u"isDirectory", file_isDirectory, 0, u"public static", u"boolean", u"String path",
     u"ディレクトリか判定します", nullptr},
    {u"listFiles", file_listFiles, 0, u"public static", u"String[]", u"String path",
     u"ディレクトリ内のファイル名を列挙します", nullptr},
    {u"deleteFile", PathOperation<&LDirectory::DeleteFile>, 0, u"public static", u"boolean", u"String path",
     u"ファイルを削除します", nullptr},
    {u"renameFile", file_renameFile, 0, u"public static", u"boolean", u"String pathOld, String pathNew",
     u"ファイル名を変更（移動）します", nullptr},
    {u"createDirectory", PathOperation<&LDirectory::CreateDirectory>, 0, u"public static", u"boolean",
     u"String path", u"ディレクトリを作成します", nullptr},
    {u"deleteDirectory", PathOperation<&LDirectory::DeleteDirectory>, 0, u"public static", u"boolean",
     u"String path", u"ディレクトリを削除します", nullptr},
    {u"makeBuffer", file_makeBuffer, 0, u"public static", u"File",
     u"long flags = File.modeRead, const void* buf = null, uint64 bytes = 0", u"メモリ上のファイルを作ります",
     nullptr},
    {u"pathDirectoryOf", PathPart<PathDirectoryOf>, ce, u"public static", u"String", u"String path",
     u"パスのディレクトリ部分を返します", nullptr},
    {u"pathFileNameOf", PathPart<PathFileNameOf>, ce, u"public static", u"String", u"String path",
     u"パスのファイル名部分を返します", nullptr},
    {u"pathFileTitleOf", PathPart<PathFileTitleOf>, ce, u"public static", u"String", u"String path",
     u"拡張子を除いたファイル名を返します", nullptr},
    {u"pathExtensionOf", PathPart<PathExtensionOf>, ce, u"public static", u"String", u"String path",
     u"拡張子を返します", nullptr},
    {u"catenatePath", file_catenatePath, ce, u"public static", u"String",
     u"String pathBase, String pathOffset, uint deli = '/'", u"パスを連結します", nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

// The name and value are turned into text and joined to an empty u"" literal, which makes them
// UTF-16: modeRead with 0x1000 becomes u"modeRead" and u"0x1000".
#define FILE_LONG(name, value, text) {u"" #name, u"public static const", u"long", u"" #value, nullptr, text}
#define FILE_UINT(name, value, text) {u"" #name, u"public static const", u"uint32", u"" #value, nullptr, text}

// Flags are single bits and the other modes are sums of them: modeReadWrite 0x3000 is 0x1000 +
// 0x2000, and modeCreate 0x1A000 is 0x2000 + 0x8000 + 0x10000. Permissions add up the same way,
// with modeRWXU 448 as 256 + 128 + 64, and the mask 511 as 448 + 56 + 7.
const LNativeVariableDesc kFileVariables[] = {
    FILE_LONG(modeRead, 0x1000, u"読み込み用に開きます"),
    FILE_LONG(modeWrite, 0x2000, u"書き込み用に開きます"),
    FILE_LONG(modeReadWrite, 0x3000, u"読み書き用に開きます"),
    FILE_LONG(modeCreate, 0x1A000, u"書き込み用に新しく作成します（ディレクトリも作成します）"),
    FILE_LONG(modeCreateFlag, 0x8000, u"ファイルを新しく作成します"),
    FILE_LONG(modeCreateDirsFlag, 0x10000, u"ディレクトリも作成します"),
    FILE_LONG(modeStreamingFlag, 0x4000, u"圧縮ファイル等をメモリに展開せずストリームとして開きます"),
    FILE_LONG(modeXOTH, 1, u"その他の実行"),
    FILE_LONG(modeWOTH, 2, u"その他の書き込み"),
    FILE_LONG(modeROTH, 4, u"その他の読み込み"),
    FILE_LONG(modeRWXO, 7, u"その他のすべて"),
    FILE_LONG(modeXGRP, 8, u"グループの実行"),
    FILE_LONG(modeWGRP, 16, u"グループの書き込み"),
    FILE_LONG(modeRGRP, 32, u"グループの読み込み"),
    FILE_LONG(modeRWXG, 56, u"グループのすべて"),
    FILE_LONG(modeXUSR, 64, u"ユーザーの実行"),
    FILE_LONG(modeWUSR, 128, u"ユーザーの書き込み"),
    FILE_LONG(modeRUSR, 256, u"ユーザーの読み込み"),
    FILE_LONG(modeRWXU, 448, u"ユーザーのすべて"),
    FILE_LONG(modePermissionMask, 511, u"許可ビットのマスク"),
    FILE_UINT(stateHasAttribute, 1, u"attributes が有効です"),
    FILE_UINT(stateHasFileSize, 2, u"fileSizeInBytes が有効です"),
    FILE_UINT(stateHasModifiedDate, 4, u"dateModified が有効です"),
    FILE_UINT(stateHasCreatedDate, 8, u"dateCreated が有効です"),
    FILE_UINT(stateHasAccessedDate, 16, u"dateAccessed が有効です"),
    FILE_UINT(attrDirectory, 0x10000, u"ディレクトリです"),
    FILE_UINT(attrHidden, 0x20000, u"隠しファイルです"),
    FILE_LONG(permissionXOTH, 1, u"その他の実行"),
    FILE_LONG(permissionWOTH, 2, u"その他の書き込み"),
    FILE_LONG(permissionROTH, 4, u"その他の読み込み"),
    FILE_LONG(permissionRWXO, 7, u"その他のすべて"),
    FILE_LONG(permissionXGRP, 8, u"グループの実行"),
    FILE_LONG(permissionWGRP, 16, u"グループの書き込み"),
    FILE_LONG(permissionRGRP, 32, u"グループの読み込み"),
    FILE_LONG(permissionRWXG, 56, u"グループのすべて"),
    FILE_LONG(permissionXUSR, 64, u"ユーザーの実行"),
    FILE_LONG(permissionWUSR, 128, u"ユーザーの書き込み"),
    FILE_LONG(permissionRUSR, 256, u"ユーザーの読み込み"),
    FILE_LONG(permissionRWXU, 448, u"ユーザーのすべて"),
    FILE_LONG(permissionMask, 511, u"許可ビットのマスク"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

#undef FILE_LONG
#undef FILE_UINT

// The order and types here have to agree with the native LFileState, because file_queryState
// copies that structure byte for byte to and from the script's record. The fields member tells
// which others count: 7 is 1 + 2 + 4, so attributes, size and modified date are valid.
const LNativeVariableDesc kFileStateVariables[] = {
    {u"fields", u"public", u"uint32", u"0", nullptr, u"有効なフィールドを示すフラグ（stateHas...）"},
    {u"attributes", u"public", u"uint32", u"0", nullptr, u"属性（attrDirectory, attrHidden と許可ビット）"},
    {u"fileSizeInBytes", u"public", u"uint64", u"0", nullptr, u"ファイルのバイト数"},
    {u"dateModified", u"public", u"DateTime", nullptr, nullptr, u"最終更新日時"},
    {u"dateCreated", u"public", u"DateTime", nullptr, nullptr, u"作成日時"},
    {u"dateAccessed", u"public", u"DateTime", nullptr, nullptr, u"最終アクセス日時"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

// Tests the holder first and its content second, so null, an object that is no holder, an empty
// holder and one that holds something other than a file all give null.
std::shared_ptr<LPureFile> GetNativeFile(LObject* object) {
  auto* holder = dynamic_cast<LNativeObj*>(object);
  if (!holder) return nullptr;
  std::shared_ptr<Object> native = holder->GetNativeObject();
  return std::dynamic_pointer_cast<LPureFile>(native);
}

void LFileStateStructure::ImplementClass() {
  // The structure offers data members alone, so the method and operator tables are left null.
  ImplementNativeClass(LNativeClassDesc{nullptr, nullptr, kFileStateVariables, nullptr,
                                        u"ファイルの状態を保持する構造体です。"});
}

void LFileClass::ImplementClass() {
  // File.State first, so that the records below can name it.
  LVirtualMachine* machine = MachineOf(this);
  LFileStateStructure* state = nullptr;
  // A State class that is already there is left alone: state stays null and the block at the end
  // does not implement it a second time.
  if (machine && !GetLocalClassAs(u"State")) {
    state = new LFileStateStructure(machine, this, machine->GetClassClass(), u"State");
    if (state && AddClassAs(u"State", state)) state->AddSuperClass(machine->GetStructureClass());
    LPtr<LClass>::Release(state);  // the namespace holds it
    // Looked up again because the reference was just given up. If the namespace did not take the
    // class, the old pointer may be dangling, and the lookup replaces it.
    state = dynamic_cast<LFileStateStructure*>(GetLocalClassAs(u"State"));
  }
  ImplementNativeClass(LNativeClassDesc{kFileMembers, kFileStatics, kFileVariables, nullptr,
                                        u"ファイルを保持し、ファイルシステムへのインターフェースを提供するクラスです。"});
  // The members of State are filled in after File has its own variables, and the class is
  // completed last, once its members are known.
  if (state) {
    state->ImplementClass();
    state->CompleteClass();
  }
}

void LOutputStreamClass::ImplementClass() {
  // The stream class has no constructor entry or static functions; scripts get their streams from
  // File.outStream, which looks this class up by name.
  ImplementNativeClass(LNativeClassDesc{kOutputStreamMembers, nullptr, nullptr, kOutputStreamOperators,
                                        u"文字列をエンコードしてファイルに書き出すクラスです。"});
}

}  // namespace Vantor
