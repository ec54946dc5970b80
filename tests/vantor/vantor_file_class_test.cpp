// The OutputStream and File script classes through their function objects
// and operator routines: chained writes, number texts, streams and files
// sharing one byte file, and objects that hold nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_arrangement.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_date_time.h"
#include "vantor/vantor_pointer.h"
#include "vantor/classes/vantor_file_natives.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_output_stream.h"

namespace vantor_file_class_test {

using namespace Vantor;
using VantorTest::MachineFixture;

// A file that appends what it is given and tells when it goes.
class SinkFile : public LPureFile {
 public:
  // The counter behind closed is not owned and must outlive the file, since the destructor writes
  // to it. Null means nobody counts.
  explicit SinkFile(int* closed = nullptr) : m_closed(closed) {}
  // Runs when the last shared_ptr to the file goes, so the counter tells whether some stream or
  // File still holds it.
  ~SinkFile() override {
    if (m_closed) ++*m_closed;
  }
  uint32_t Read(void*, uint32_t) override { return 0; }
  // Appends whatever the position, as Seek and Truncate do nothing here. Calls are counted apart
  // from bytes, so that even a write of zero bytes would show.
  uint32_t Write(const void* data, uint32_t bytes) override {
    m_bytes.append(static_cast<const char*>(data), bytes);
    m_writes++;
    return bytes;
  }
  int64_t GetLength() override { return int64_t(m_bytes.size()); }
  void GetFilePath(LString& path) override { path = u"sink"; }
  void Flush() override {}
  void Seek(int64_t) override {}
  void Skip(int64_t) override {}
  int64_t GetPosition() override { return 0; }
  void Truncate() override {}
  Vantor::LDirectory* GetDirectory() override { return nullptr; }
  std::string m_bytes;
  int m_writes = 0;
  int* m_closed;
};

// Fixture that calls the script methods and the operator routines directly from C++. Objects made
// through Keep or Holder stay alive in m_objects until TearDown; values returned by a call are
// held by their CallResult instead.
class VantorFileClasses : public MachineFixture {
 protected:
  // The operator routines take three words and no context, while PendingException looks for what
  // they raise in m_context, so that context has to be the thread's current one.
  void SetUp() override {
    MachineFixture::SetUp();
    m_context->SetCurrent();
  }
  // The order matters: natives are let go first, so files close even if something else still
  // refers to their holder, then the objects are released, and both happen while the context and
  // the machine still exist.
  void TearDown() override {
    for (auto& object : m_objects) {
      if (auto* holder = dynamic_cast<LNativeObj*>(object.Ptr())) holder->ReleaseContents();
    }
    m_objects.clear();
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }
  LClass* Class(const char16_t* name) { return m_vm->GetClassAs(name); }
  // Finds the nth overload: the name maps to a list of indices into m_functions. With nth 1,
  // File's <init> gives the constructor that takes a path. An unknown name or too large an nth
  // gives null, which Call reports as a failure.
  LFunctionObj* Method(const char16_t* cls, const char16_t* name, size_t nth = 0) {
    LFunctionTable& table = Class(cls)->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.size() <= nth) return nullptr;
    return table.m_functions[size_t(found->second[nth])].Ptr();
  }
  // Takes over the reference that new created, so the caller must not release the object; the
  // returned pointer is borrowed and good until TearDown.
  LObject* Keep(LObject* object) {
    m_objects.emplace_back(object);
    return object;
  }
  // Makes a script object around native. The native's type is not checked against cls, which lets
  // a case build a holder with nothing in it or with the wrong kind of native.
  LNativeObj* Holder(const char16_t* cls, std::shared_ptr<Object> native) {
    auto* holder = new LNativeObj(Class(cls));
    holder->SetNativeObject(std::move(native));
    Keep(holder);
    return holder;
  }
  // An LValue takes over one reference and drops it when it goes. The added one pays for that;
  // without it each call would use up the reference held by m_objects.
  static LValue Obj(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  // For a method the receiver is the first argument; a static function has none. The vector is
  // held by value, so the arguments' references last until the call has returned.
  LContext::CallResult Call(LFunctionObj* function, std::vector<LValue> arguments) {
    EXPECT_TRUE(function);
    return m_context->SyncCallFunction(function, arguments.data(), int32_t(arguments.size()));
  }
  static std::u16string ExceptionName(const LContext::CallResult& result) {
    return result.exception ? std::u16string(result.exception->m_class->m_name) : u"";
  }
  // Matches the operator code, the right operand's type code and its class exactly. A String and
  // an Object on the right are therefore two different records, and a basic type is found with a
  // null class.
  LBinaryOperatorRoutine Operator(const char16_t* symbol, int32_t code, LClass* rightClass = nullptr) {
    const int32_t op = OperatorCodeOfSymbol(symbol);
    for (const LBinaryOperator& record : Class(u"OutputStream")->m_binaryOperators) {
      if (record.code == op && record.rightType.m_code == code && record.rightType.m_class == rightClass)
        return record.routine;
    }
    return nullptr;
  }
  // The name is copied before ClearException, which may free the object it is read from. Clearing
  // also makes the next check start with nothing pending.
  std::u16string PendingException() {
    LObject* pending = m_context->except;
    std::u16string name = pending ? std::u16string(pending->m_class->m_name) : u"";
    m_context->ClearException();
    return name;
  }
  // The object as an operand word, with no reference added: the caller keeps the object alive
  // during the routine.
  static uint64_t Word(LObject* object) { return reinterpret_cast<uint64_t>(object); }

  std::vector<LPtr<LObject>> m_objects;
};

TEST_F(VantorFileClasses, StreamOperatorsChainAndWriteNumberTexts) {
  auto file = std::make_shared<SinkFile>();
  LNativeObj* stream = Holder(u"OutputStream", std::make_shared<LOutputUTF8Stream>(file));
  LBinaryOperatorRoutine text = Operator(u"<<", typeObject, Class(u"String"));
  LBinaryOperatorRoutine object = Operator(u"<<", typeObject, Class(u"Object"));
  LBinaryOperatorRoutine integer = Operator(u"<<", typeInt64);
  LBinaryOperatorRoutine real = Operator(u"<<", typeDouble);
  ASSERT_TRUE(text && object && integer && real);
  LPtr<LObject> a(m_context->NewString(u"a"));
  // a << "a" << 1 << 0.5, each step giving the same object with one more reference.
  uint64_t step = text(Word(stream), Word(a.Ptr()), 0);
  EXPECT_EQ(step, Word(stream));
  // Gives back the reference that came with the result. The one in m_objects still keeps the
  // stream alive, so step can be the left operand of the next call.
  LPtr<LObject>::Release(stream);
  step = integer(step, 1, 0);
  LPtr<LObject>::Release(stream);
  step = real(step, std::bit_cast<uint64_t>(0.5), 0);
  LPtr<LObject>::Release(stream);
  EXPECT_EQ(step, Word(stream));
  // The texts follow each other with no separator: "a", then "1", then "0.5".
  EXPECT_EQ(file->m_bytes, "a10.5");
  file->m_bytes.clear();
  // bits is the raw operand word and isDouble picks the routine that reads it. The integers need
  // more than 32 bits, a sign, and the one value whose magnitude does not fit in int64. The
  // doubles show that a whole number keeps its point, as in "3.", and that 1e10 is written without
  // an exponent.
  const struct {
    uint64_t bits;
    bool isDouble;
    const char* text;
  } numbers[] = {{5000000000u, false, "5000000000"},
                 {uint64_t(-1), false, "-1"},
                 {uint64_t(std::numeric_limits<int64_t>::min()), false, "-9223372036854775808"},
                 {std::bit_cast<uint64_t>(3.0), true, "3."},
                 {std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN()), true, "nan"},
                 {std::bit_cast<uint64_t>(1e10), true, "10000000000."}};
  for (const auto& n : numbers) {
    // The routine returns the stream with one more reference, which is released in the same
    // statement.
    LPtr<LObject>::Release(reinterpret_cast<LObject*>((n.isDouble ? real : integer)(Word(stream), n.bits, 0)));
    EXPECT_EQ(file->m_bytes, n.text);
    file->m_bytes.clear();
  }
  // Objects by their string form; null writes nothing and still returns the stream.
  LPtr<LObject> number(m_context->NewString(u"日本"));
  LPtr<LObject>::Release(reinterpret_cast<LObject*>(object(Word(stream), Word(number.Ptr()), 0)));
  EXPECT_EQ(file->m_bytes, "\xE6\x97\xA5\xE6\x9C\xAC");
  // The byte text alone could not tell an empty write from none, so the number of calls is
  // compared.
  const int writes = file->m_writes;
  EXPECT_EQ(object(Word(stream), 0, 0), Word(stream));
  LPtr<LObject>::Release(stream);
  EXPECT_EQ(file->m_writes, writes);
}

// A failed operator returns 0 in place of the stream, so unlike the chained case there is no
// reference to release.
TEST_F(VantorFileClasses, StreamOperatorsWithoutAStreamRaise) {
  LBinaryOperatorRoutine integer = Operator(u"<<", typeInt64);
  LBinaryOperatorRoutine object = Operator(u"<<", typeObject, Class(u"Object"));
  ASSERT_TRUE(integer && object);
  LNativeObj* empty = Holder(u"OutputStream", nullptr);
  LNativeObj* wrong = Holder(u"OutputStream", std::make_shared<SinkFile>());
  // Three ways to have no stream: a holder with nothing in it, a holder whose native is a file and
  // not a stream, and a null left operand.
  for (LObject* left : {static_cast<LObject*>(empty), static_cast<LObject*>(wrong), static_cast<LObject*>(nullptr)}) {
    EXPECT_EQ(integer(Word(left), 1, 0), 0u);
    EXPECT_EQ(PendingException(), u"NullPointerException");
    // The right operand is null too. On a working stream that is accepted, so the exception here
    // comes from the left one.
    EXPECT_EQ(object(Word(left), 0, 0), 0u);
    EXPECT_EQ(PendingException(), u"NullPointerException");
  }
}

TEST_F(VantorFileClasses, WriteStringAndGetFile) {
  int closed = 0;
  auto file = std::make_shared<SinkFile>(&closed);
  // A weak pointer lets the case look at the file without being one of its owners, which would
  // keep the closed count at 0.
  std::weak_ptr<SinkFile> seen = file;
  LNativeObj* stream = Holder(u"OutputStream", std::make_shared<LOutputUTF16Stream>(file));
  // From here the stream is the file's sole owner.
  file.reset();
  LContext::CallResult result = Call(Method(u"OutputStream", u"writeString"), {Obj(stream), LValue(m_context->NewString(u"ab"))});
  EXPECT_FALSE(result.exception);
  // Two bytes for each character, low byte first and no byte order mark. The length is given
  // because the text contains zero bytes.
  EXPECT_EQ(seen.lock()->m_bytes, std::string("a\0b\0", 4));
  // Two Files over the one file; closing one leaves the other and the stream working.
  LContext::CallResult first = Call(Method(u"OutputStream", u"getFile"), {Obj(stream)});
  LContext::CallResult second = Call(Method(u"OutputStream", u"getFile"), {Obj(stream)});
  ASSERT_TRUE(first.value.m_object && second.value.m_object);
  EXPECT_NE(first.value.m_object.Ptr(), second.value.m_object.Ptr());
  EXPECT_EQ(first.value.m_object->m_class, Class(u"File"));
  EXPECT_EQ(GetNativeFile(first.value.m_object.Ptr()).get(), seen.lock().get());
  EXPECT_EQ(GetNativeFile(second.value.m_object.Ptr()).get(), seen.lock().get());
  // Drops this File's share of the native file. The File object itself lives on, and now answers
  // with no file.
  static_cast<LNativeObj*>(first.value.m_object.Ptr())->ReleaseContents();
  EXPECT_EQ(GetNativeFile(first.value.m_object.Ptr()), nullptr);
  EXPECT_EQ(GetNativeFile(second.value.m_object.Ptr()).get(), seen.lock().get());
  Call(Method(u"OutputStream", u"writeString"), {Obj(stream), LValue(m_context->NewString(u"c"))});
  EXPECT_EQ(seen.lock()->m_bytes, std::string("a\0b\0c\0", 6));
  // The second File and the stream still own the file at this point.
  EXPECT_EQ(closed, 0);
  static_cast<LNativeObj*>(second.value.m_object.Ptr())->ReleaseContents();
  // The last owner lets go, so the file's destructor runs here and not at TearDown, and the count
  // can be checked.
  stream->ReleaseContents();
  EXPECT_EQ(closed, 1);
}

TEST_F(VantorFileClasses, APlainOutputStreamHoldsNoStream) {
  LNativeObj* plain = Holder(u"OutputStream", nullptr);
  for (const char16_t* name : {u"writeString", u"getFile"}) {
    // The receiver is the sole argument even for writeString: the missing stream raises before a
    // string matters.
    LContext::CallResult result = Call(Method(u"OutputStream", name), {Obj(plain)});
    EXPECT_EQ(ExceptionName(result), u"NullPointerException");
    EXPECT_FALSE(result.value.m_object);
  }
  // Here the receiver itself is null, where the loop above had an object with nothing in it.
  LContext::CallResult result = Call(Method(u"OutputStream", u"writeString"), {LValue()});
  EXPECT_EQ(ExceptionName(result), u"NullPointerException");
}


// ---- File ----

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The temporary stream closes at the end of the statement, so the bytes can be read back by path
// once this returns. Binary mode keeps line ends as they are, and an existing file is replaced.
void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VantorFileClass : public VantorFileClasses {
 protected:
  // A File on which no constructor has run, so it holds no native file until <init> or open is
  // called on it.
  LObject* NewFile() { return Keep(new LNativeObj(Class(u"File"))); }
  // Returns the first overload of the name, or null when the class has none.
  LFunctionObj* Static(const char16_t* name) {
    LFunctionList* list = Class(u"File")->GetFunctionListAs(name);
    return list && !list->m_functions.empty() ? list->m_functions[0].Ptr() : nullptr;
  }
  LValue Str(const std::u16string& text) { return LValue(m_context->NewString(text)); }
  static LValue Int(int64_t value) { return LValue(typeInt64, uint64_t(value)); }
  // A File opened on path (null when it cannot be).
  LObject* Opened(const std::string& path, int64_t flags = 0x1000) {
    // The object goes into m_objects before the constructor runs, so it is released at TearDown
    // even when opening raises and null is returned.
    LObject* file = NewFile();
    LContext::CallResult result = Call(Method(u"File", u"<init>", 1), {Obj(file), Str(Wide(path)), Int(flags)});
    return result.exception ? nullptr : file;
  }
  std::u16string Text(const LValue& value) {
    LString text;
    // A null result gets a text of its own, so it cannot pass where an empty string is expected.
    if (!value.m_object) return u"(null)";
    EXPECT_TRUE(value.m_object->AsString(text));
    return text;
  }
  // A uint8* Pointer over size bytes, window [offset, upper).
  LPointerObj* Buffer(size_t size, uint32_t offset = 0, uint32_t range = 0xFFFFFFFF,
                      std::shared_ptr<LArrayBufStorage>* storage = nullptr) {
    auto bytes = std::make_shared<LArrayBufStorage>(size);
    // Shares the storage with the caller, who can then fill or inspect the bytes behind the
    // Pointer directly.
    if (storage) *storage = bytes;
    auto* pointer = new LPointerObj(m_vm->GetPointerClassOf(LType(typeUint8)));
    pointer->SetPointer(bytes, offset, range);
    Keep(pointer);
    return pointer;
  }
  // Members are destroyed after TearDown, so the native files held by m_objects are let go before
  // the directory object goes.
  TempDir m_dir;
};

TEST_F(VantorFileClass, PathHelpers) {
  struct Row {
    const char16_t *path, *directory, *name, *title, *extension;
  };
  const Row rows[] = {
      {u"a/b/c.txt", u"a/b", u"c.txt", u"c", u"txt"},  {u"c.txt", u"", u"c.txt", u"c", u"txt"},
      {u"/c.txt", u"", u"c.txt", u"c", u"txt"},        {u"a/b/", u"a/b", u"", u"", u""},
      {u"C:\\dir\\x.dat", u"C:\\dir", u"x.dat", u"x", u"dat"},
      {u"a.tar.gz", u"", u"a.tar.gz", u"a.tar", u"gz"}, {u"dir.x/file", u"dir.x", u"file", u"file", u""},
      {u".hidden", u"", u".hidden", u"", u"hidden"},   {u"file.", u"", u"file.", u"file", u""},
      {u"file://a.txt", u"file:/", u"a.txt", u"a", u"txt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.path, r.path + std::char_traits<char16_t>::length(r.path)));
    EXPECT_EQ(Text(Call(Static(u"pathDirectoryOf"), {Str(r.path)}).value), r.directory);
    EXPECT_EQ(Text(Call(Static(u"pathFileNameOf"), {Str(r.path)}).value), r.name);
    EXPECT_EQ(Text(Call(Static(u"pathFileTitleOf"), {Str(r.path)}).value), r.title);
    EXPECT_EQ(Text(Call(Static(u"pathExtensionOf"), {Str(r.path)}).value), r.extension);
  }
  // A separator of 0 means that the argument is left out of the call, which then joins with a
  // slash.
  struct Join {
    const char16_t *base, *offset;
    char16_t separator;
    const char16_t* result;
  };
  // Separators at the end of the base, of either kind and however many, give way to the one asked
  // for: "a\" and "b" with a slash make "a/b", and "///" and "b" make "/b". An offset that starts
  // with a slash, a drive or a scheme replaces the base. When either side is empty, no separator
  // is put in.
  const Join joins[] = {
      {u"a/", u"b", u'/', u"a/b"},   {u"a/", u"b", u'\\', u"a\\b"},          {u"a\\", u"b", u'/', u"a/b"},
      {u"a", u"/b", u'/', u"/b"},    {u"a", u"C:x", u'/', u"C:x"},           {u"a", u"scheme://x", u'/', u"scheme://x"},
      {u"", u"b", u'/', u"b"},       {u"a", u"", u'/', u"a"},                {u"///", u"b", u'/', u"/b"},
      {u"a", u"b", 0, u"a/b"},
  };
  for (const Join& j : joins) {
    std::vector<LValue> arguments = {Str(j.base), Str(j.offset)};
    if (j.separator) arguments.push_back(Int(j.separator));
    EXPECT_EQ(Text(Call(Static(u"catenatePath"), arguments).value), j.result);
  }
  // Null paths count as empty ones and raise nothing.
  EXPECT_EQ(Text(Call(Static(u"catenatePath"), {LValue(), LValue()}).value), u"");
}

TEST_F(VantorFileClass, OpensReadsAndKeepsItsFileOnAFailedOpen) {
  const std::string path = m_dir.Path() + "/a.txt";
  WriteBytes(path, "0123456789");
  LObject* file = Opened(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(int64_t(Call(Method(u"File", u"getLength"), {Obj(file)}).value.m_slot), 10);
  EXPECT_EQ(Text(Call(Method(u"File", u"getFilePath"), {Obj(file)}).value), Wide(path));
  // 100 asked into a 10-byte buffer: at most 10.
  std::shared_ptr<LArrayBufStorage> bytes;
  LPointerObj* ten = Buffer(10, 0, 0xFFFFFFFF, &bytes);
  EXPECT_EQ(int64_t(Call(Method(u"File", u"read"), {Obj(file), Obj(ten), Int(100)}).value.m_slot), 10);
  EXPECT_EQ(std::string(bytes->data(), bytes->data() + 10), "0123456789");
  // The read above left the position at 10. Moving it to 2 gives the refused reads below a
  // position that would show any movement.
  Call(Method(u"File", u"seek"), {Obj(file), Int(2)});
  EXPECT_EQ(int64_t(Call(Method(u"File", u"getPosition"), {Obj(file)}).value.m_slot), 2);
  // At the upper bound, and past it, nothing moves.
  LPointerObj* atEnd = Buffer(10, 10);
  // The window starts at byte 10 of 10, so there is no room and the read returns 0.
  EXPECT_EQ(Call(Method(u"File", u"read"), {Obj(file), Obj(atEnd), Int(5)}).value.m_slot, 0u);
  EXPECT_EQ(Call(Method(u"File", u"read"), {Obj(file), LValue(), Int(5)}).value.m_slot, 0u);
  // Still 2, so the two refused reads did not take bytes from the file and throw them away.
  EXPECT_EQ(int64_t(Call(Method(u"File", u"getPosition"), {Obj(file)}).value.m_slot), 2);
  // A missing file: false, the old file kept.
  LContext::CallResult reopened =
      Call(Method(u"File", u"open"), {Obj(file), Str(Wide(m_dir.Path() + "/missing")), Int(0x1000)});
  EXPECT_EQ(reopened.value.m_slot, 0u);
  // The length is that of the first file: a failed open does not let go of the one already held.
  EXPECT_EQ(int64_t(Call(Method(u"File", u"getLength"), {Obj(file)}).value.m_slot), 10);
  // Closed: the answers of no file.
  Call(Method(u"File", u"close"), {Obj(file)});
  // A closed File raises nothing: length and position are -1, the yes-or-no answers and counts are
  // 0, the path is empty and the stream is null. A null receiver, further down, does raise.
  EXPECT_EQ(int64_t(Call(Method(u"File", u"getLength"), {Obj(file)}).value.m_slot), -1);
  EXPECT_EQ(int64_t(Call(Method(u"File", u"getPosition"), {Obj(file)}).value.m_slot), -1);
  EXPECT_EQ(Call(Method(u"File", u"isSeekable"), {Obj(file)}).value.m_slot, 0u);
  EXPECT_EQ(Call(Method(u"File", u"read"), {Obj(file), Obj(ten), Int(1)}).value.m_slot, 0u);
  EXPECT_EQ(Text(Call(Method(u"File", u"getFilePath"), {Obj(file)}).value), u"");
  EXPECT_FALSE(Call(Method(u"File", u"outStream"), {Obj(file)}).value.m_object);
  // The path constructor that cannot open throws.
  LContext::CallResult failed =
      Call(Method(u"File", u"<init>", 1), {Obj(NewFile()), Str(Wide(m_dir.Path() + "/missing"))});
  EXPECT_EQ(ExceptionName(failed), u"IOException");
  // A receiver that is no holder.
  EXPECT_EQ(ExceptionName(Call(Method(u"File", u"getLength"), {LValue()})), u"NullPointerException");
  // Without flags the path opens for reading (the record's default File.modeRead).
  LObject* byDefault = NewFile();
  ASSERT_FALSE(Call(Method(u"File", u"<init>", 1), {Obj(byDefault), Str(Wide(path))}).exception);
  EXPECT_EQ(Call(Method(u"File", u"read"), {Obj(byDefault), Obj(ten), Int(4)}).value.m_slot, 4u);
  // The same File has just read four bytes, so it is open; the write returns 0 because it was
  // opened for reading.
  EXPECT_EQ(Call(Method(u"File", u"write"), {Obj(byDefault), Obj(ten), Int(4)}).value.m_slot, 0u);
}

TEST_F(VantorFileClass, OutStreamsShareTheFileAndOutliveClose) {
  const std::string path = m_dir.Path() + "/out.txt";
  LObject* file = Opened(path, 0x1A000);
  ASSERT_TRUE(file);
  LContext::CallResult utf8 = Call(Method(u"File", u"outStream"), {Obj(file)});
  // The encoding name in capitals gives an LOutputStringStream and not the UTF-8 stream of the
  // call without a name. The two write different bytes for the same character, as the last check
  // shows.
  LContext::CallResult capitals = Call(Method(u"File", u"outStream"), {Obj(file), Str(u"UTF-8")});
  LContext::CallResult utf16 = Call(Method(u"File", u"outStream"), {Obj(file), Str(u"utf-16")});
  ASSERT_TRUE(utf8.value.m_object && capitals.value.m_object && utf16.value.m_object);
  EXPECT_NE(utf8.value.m_object.Ptr(), capitals.value.m_object.Ptr());
  EXPECT_TRUE(std::dynamic_pointer_cast<LOutputUTF8Stream>(LOutputStream::FromObject(utf8.value.m_object.Ptr())));
  EXPECT_TRUE(
      std::dynamic_pointer_cast<LOutputStringStream>(LOutputStream::FromObject(capitals.value.m_object.Ptr())));
  EXPECT_TRUE(std::dynamic_pointer_cast<LOutputUTF16Stream>(LOutputStream::FromObject(utf16.value.m_object.Ptr())));
  // Three stream objects, one native file underneath: their writes go to one position and land one
  // after the other.
  EXPECT_EQ(LOutputStream::FromObject(utf8.value.m_object.Ptr())->GetFile(),
            LOutputStream::FromObject(capitals.value.m_object.Ptr())->GetFile());
  // The File closed, the streams still write into the file.
  Call(Method(u"File", u"close"), {Obj(file)});
  Call(Method(u"OutputStream", u"writeString"), {Obj(utf8.value.m_object.Ptr()), Str(u"日")});
  Call(Method(u"OutputStream", u"writeString"), {Obj(capitals.value.m_object.Ptr()), Str(u"日")});
  // The File has let go already, so releasing the streams drops the last owners of the native file
  // before it is read back by path.
  for (LContext::CallResult* r : {&utf8, &capitals, &utf16}) static_cast<LNativeObj*>(r->value.m_object.Ptr())->ReleaseContents();
  // Three bytes of UTF-8 from the first stream, then the two Shift-JIS bytes of the same character
  // from the second. The UTF-16 stream was never written to and left nothing, not even a byte
  // order mark.
  EXPECT_EQ(ReadBytes(path), "\xE6\x97\xA5\x93\xFA");
}

TEST_F(VantorFileClass, QueryStateListAndEntries) {
  const std::string path = m_dir.Path() + "/state.bin";
  WriteBytes(path, std::string(1234, 'x'));
  std::shared_ptr<LArrayBufStorage> bytes;
  LPointerObj* small = Buffer(40, 0, 0xFFFFFFFF, &bytes);
  // A known filling, so that a record partly written into the 40 bytes would show. The whole
  // record needs 56.
  std::memset(bytes->data(), 0xAB, 40);
  EXPECT_EQ(Call(Static(u"queryState"), {Obj(small), Str(Wide(path))}).value.m_slot, 0u);
  EXPECT_EQ(bytes->data()[0], 0xAB);
  // 56 bytes at an odd offset: filled in place.
  LPointerObj* record = Buffer(57, 1, 0xFFFFFFFF, &bytes);
  EXPECT_EQ(Call(Static(u"queryState"), {Obj(record), Str(Wide(path))}).value.m_slot, 1u);
  LFileState state;
  // The record begins at an odd address, so it is copied out; reading it through an LFileState
  // pointer would be misaligned.
  std::memcpy(&state, bytes->data() + 1, sizeof state);
  // The fields member tells which of the others were filled in, so it is checked before the size
  // and the attributes are.
  EXPECT_EQ(state.fields & (stateHasAttribute | stateHasFileSize), stateHasAttribute | stateHasFileSize);
  EXPECT_EQ(state.fileSizeInBytes, 1234u);
  EXPECT_EQ(state.attributes & attrDirectory, 0u);
  EXPECT_EQ(Call(Static(u"queryState"), {Obj(record), Str(Wide(m_dir.Path() + "/none"))}).value.m_slot, 0u);
  EXPECT_EQ(Call(Static(u"isExisting"), {Str(Wide(path))}).value.m_slot, 1u);
  EXPECT_EQ(Call(Static(u"isDirectory"), {Str(Wide(m_dir.Path()))}).value.m_slot, 1u);
  // The parent "sub" does not exist yet, so one call has to make both levels.
  EXPECT_EQ(Call(Static(u"createDirectory"), {Str(Wide(m_dir.Path() + "/sub/deeper"))}).value.m_slot, 1u);
  LContext::CallResult listed = Call(Static(u"listFiles"), {Str(Wide(m_dir.Path()))});
  ASSERT_TRUE(listed.value.m_object);
  std::vector<std::u16string> names;
  for (int64_t i = 0; i < listed.value.m_object->GetElementCount(); i++) {
    // GetElementAt hands over a reference, which name releases at the end of the turn.
    LPtr<LObject> name(listed.value.m_object->GetElementAt(i));
    names.push_back(Text(LValue(name.Ptr())));
    // The temporary LValue above took over name's reference and released it, while the array's own
    // kept the string alive. This puts it back, so that name has one to release.
    LPtr<LObject>::AddRef(name.Ptr());
  }
  // The names are searched for and not compared as a list, since a directory listing has no fixed
  // order.
  EXPECT_NE(std::find(names.begin(), names.end(), u"state.bin"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"sub"), names.end());
  EXPECT_EQ(listed.value.m_object->m_class, m_vm->GetArrayClassOf(m_vm->GetStringClass()));
  EXPECT_EQ(Call(Static(u"renameFile"), {Str(Wide(path)), Str(Wide(m_dir.Path() + "/moved.bin"))}).value.m_slot, 1u);
  EXPECT_EQ(Call(Static(u"deleteFile"), {Str(Wide(m_dir.Path() + "/moved.bin"))}).value.m_slot, 1u);
  EXPECT_EQ(Call(Static(u"deleteDirectory"), {Str(Wide(m_dir.Path() + "/sub"))}).value.m_slot, 0u);  // not empty
  EXPECT_EQ(Call(Static(u"deleteFile"), {Str(u"nosuchscheme://x")}).value.m_slot, 0u);
  // An unknown scheme gives an empty array, not null, so a caller can loop over the result without
  // a check.
  EXPECT_EQ(Call(Static(u"listFiles"), {Str(u"nosuchscheme://x")}).value.m_object->GetElementCount(), 0);
}

TEST_F(VantorFileClass, MakeBufferCopiesAndKeepsItsMode) {
  std::shared_ptr<LArrayBufStorage> bytes;
  LPointerObj* source = Buffer(8, 0, 0xFFFFFFFF, &bytes);
  std::memcpy(bytes->data(), "abcdefgh", 8);
  // Five of the source's eight bytes are asked for; the length and the read below must both stop
  // at 5.
  LContext::CallResult readOnly = Call(Static(u"makeBuffer"), {Int(0x1000), Obj(source), Int(5)});
  ASSERT_TRUE(readOnly.value.m_object);
  LObject* file = readOnly.value.m_object.Ptr();
  EXPECT_EQ(file->m_class, Class(u"File"));
  bytes->data()[0] = 'X';  // a copy was taken
  EXPECT_EQ(int64_t(Call(Method(u"File", u"getLength"), {Obj(file)}).value.m_slot), 5);
  std::shared_ptr<LArrayBufStorage> into;
  LPointerObj* target = Buffer(8, 0, 0xFFFFFFFF, &into);
  EXPECT_EQ(Call(Method(u"File", u"write"), {Obj(file), Obj(source), Int(8)}).value.m_slot, 0u);
  EXPECT_EQ(Call(Method(u"File", u"read"), {Obj(file), Obj(target), Int(8)}).value.m_slot, 5u);
  EXPECT_EQ(std::string(into->data(), into->data() + 5), "abcde");
  // Without a source the buffer starts empty.
  LContext::CallResult writeOnly = Call(Static(u"makeBuffer"), {Int(0x2000)});
  ASSERT_TRUE(writeOnly.value.m_object);
  EXPECT_EQ(Call(Method(u"File", u"write"), {Obj(writeOnly.value.m_object.Ptr()), Obj(source), Int(3)}).value.m_slot, 3u);
  // Back to the start, where three bytes lie ahead, so the read of 0 that follows comes from the
  // mode and not from being at the end.
  Call(Method(u"File", u"seek"), {Obj(writeOnly.value.m_object.Ptr()), Int(0)});
  EXPECT_EQ(Call(Method(u"File", u"read"), {Obj(writeOnly.value.m_object.Ptr()), Obj(target), Int(3)}).value.m_slot, 0u);
  // These Files came from calls and are not in m_objects, so TearDown would not release their
  // contents.
  for (LContext::CallResult* r : {&readOnly, &writeOnly}) static_cast<LNativeObj*>(r->value.m_object.Ptr())->ReleaseContents();
}

// queryState fills this record as raw bytes and LFileState reads them, so the script structure and
// the C++ one must agree on every offset.
TEST_F(VantorFileClass, StateStructureLayout) {
  auto* state = dynamic_cast<LClass*>(Class(u"File")->GetLocalClassAs(u"State"));
  ASSERT_TRUE(state);
  // Two 4-byte members and an 8-byte size take the first 16 bytes. The dates follow 12 bytes
  // apart, at 16, 28 and 40.
  const struct {
    const char16_t* name;
    int32_t offset;
  } fields[] = {{u"fields", 0}, {u"attributes", 4}, {u"fileSizeInBytes", 8},
                {u"dateModified", 16}, {u"dateCreated", 28}, {u"dateAccessed", 40}};
  for (const auto& f : fields) {
    LArrangement::Element element;
    ASSERT_TRUE(state->GetPrototypeArrangement().GetElement(element, f.name));
    EXPECT_EQ(element.offset, f.offset);
  }
  // The last date ends at 40 + 12 = 52, and the size is rounded up to 56, a multiple of the 8-byte
  // member's size.
  EXPECT_EQ(state->GetPrototypeArrangement().GetStorageSize(), 56);
  EXPECT_EQ(m_vm->GetClassByPath(u"File.State"), state);
}

}  // namespace
