// Hostile use of the File and OutputStream holders and the file-system
// statics: a holder closed by one thread while another uses it, paths that
// are empty, outside the BMP, broken or very long, and Pointer windows that
// lie about their size.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/classes/vantor_file_natives.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_output_stream.h"
#include "vantor/vantor_pointer.h"

namespace vantor_calendar_file_attack_test {

using namespace Vantor;
using VantorTest::MachineFixture;

// A file that takes nothing and reads nothing.
class NullFile : public LPureFile {
 public:
  uint32_t Read(void*, uint32_t) override { return 0; }
  // The class has no fields, so two threads may call it on one instance without racing in the file
  // itself. What the threads share in the closing test is then the holders and the reference
  // counts.
  uint32_t Write(const void*, uint32_t) override { return 0; }
  int64_t GetLength() override { return 0; }
  void GetFilePath(LString& path) override { path = u"null"; }
  void Flush() override {}
  void Seek(int64_t) override {}
  void Skip(int64_t) override {}
  int64_t GetPosition() override { return 0; }
  void Truncate() override {}
  Vantor::LDirectory* GetDirectory() override { return nullptr; }
};

class VantorFileAttack : public MachineFixture {
 protected:
  // The base SetUp goes first because m_context is used right after it.
  void SetUp() override {
    MachineFixture::SetUp();
    m_context->SetCurrent();
  }
  // Teardown runs from the inside out: the holders drop their native objects, then the test drops
  // its references, then the thread's current context is cleared, and the base fixture ends last.
  // The objects belong to the machine, so they have to go before it does.
  void TearDown() override {
    for (auto& object : m_objects) {
      // m_objects also keeps Pointer objects, which have no native contents to release, so the
      // cast picks out the holders.
      if (auto* holder = dynamic_cast<LNativeObj*>(object.Ptr())) holder->ReleaseContents();
    }
    m_objects.clear();
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }
  LClass* Class(const char16_t* name) { return m_vm->GetClassAs(name); }
  // Looks up an overload in two steps: the name gives a list of indices, and the nth of these
  // selects the entry in m_functions. An unknown name or too large an nth gives nullptr, which
  // Call reports.
  LFunctionObj* Method(const char16_t* cls, const char16_t* name, size_t nth = 0) {
    LFunctionTable& table = Class(cls)->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.size() <= nth) return nullptr;
    return table.m_functions[size_t(found->second[nth])].Ptr();
  }
  LFunctionObj* Static(const char16_t* name) {
    LFunctionList* list = Class(u"File")->GetFunctionListAs(name);
    return list && !list->m_functions.empty() ? list->m_functions[0].Ptr() : nullptr;
  }
  // The list takes over the reference the object was created with, so callers may go on using the
  // raw pointer until TearDown.
  LObject* Keep(LObject* object) {
    m_objects.emplace_back(object);
    return object;
  }
  LNativeObj* Holder(const char16_t* cls, std::shared_ptr<Object> native) {
    auto* holder = new LNativeObj(Class(cls));
    holder->SetNativeObject(std::move(native));
    Keep(holder);
    return holder;
  }
  // The value takes over one reference and gives it up when the argument list dies. The extra
  // AddRef pays for that, leaving the reference in m_objects untouched.
  static LValue Obj(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  LValue Str(const std::u16string& text) { return LValue(m_context->NewString(text)); }
  static LValue Int(int64_t value) { return LValue(typeInt64, uint64_t(value)); }
  // A null function is recorded as a failure but does not stop the test; the call still goes ahead
  // and comes back with an exception. The vector keeps the arguments alive until the call returns.
  LContext::CallResult Call(LFunctionObj* function, std::vector<LValue> arguments) {
    EXPECT_TRUE(function);
    return m_context->SyncCallFunction(function, arguments.data(), int32_t(arguments.size()));
  }
  // A uint8* Pointer over size bytes, window [offset, offset + range).
  LPointerObj* Buffer(size_t size, uint32_t offset, uint32_t range, std::shared_ptr<LArrayBufStorage>* storage = nullptr) {
    // The window is not compared with size here, so a test can ask for one that starts or ends
    // beyond the storage.
    auto bytes = std::make_shared<LArrayBufStorage>(size);
    if (storage) *storage = bytes;
    auto* pointer = new LPointerObj(m_vm->GetPointerClassOf(LType(typeUint8)));
    pointer->SetPointer(bytes, offset, range);
    Keep(pointer);
    return pointer;
  }

  std::vector<LPtr<LObject>> m_objects;
  TempDir m_dir;
};

TEST_F(VantorFileAttack, AHolderClosedWhileAnotherThreadUsesIt) {
  // One thread opens and closes the holder over and over while another
  // takes its file and its stream: every share taken stays whole.
  LNativeObj* file = Holder(u"File", nullptr);
  LNativeObj* stream = Holder(u"OutputStream", nullptr);
  std::atomic<bool> stop{false};
  std::thread user([&] {
    while (!stop.load()) {
      // The share lives for the whole if statement, so the file survives the other thread clearing
      // the holder between the check and the write.
      if (std::shared_ptr<LPureFile> held = GetNativeFile(file)) held->Write("x", 1);
      if (std::shared_ptr<LOutputStream> out = LOutputStream::FromObject(stream)) out->Write(LString(u"y"));
    }
  });
  // The loops are not synchronised, so the user may find both holders filled, both empty, or the
  // file already cleared while the stream is still set.
  for (int i = 0; i < 20000; i++) {
    auto opened = std::make_shared<NullFile>();
    file->SetNativeObject(opened);
    stream->SetNativeObject(std::make_shared<LOutputUTF8Stream>(opened));
    file->SetNativeObject(nullptr);
    stream->SetNativeObject(nullptr);
  }
  // The user thread loops until it sees this flag, so it must be set before the join.
  stop = true;
  user.join();
  EXPECT_EQ(GetNativeFile(file), nullptr);
}

TEST_F(VantorFileAttack, StaticsTakeOddPaths) {
  const std::string base = m_dir.Path();
  const std::u16string root(base.begin(), base.end());
  const std::u16string longName(100000, u'a');
  const std::u16string paths[] = {u"",
                                  u"..",
                                  u"/",
                                  root + u"/\U0001F600",
                                  root + u"/\xD800",
                                  root + u"/" + longName,
                                  root + u"/" + std::u16string(3000, u'd') + u"/x",
                                  u"nosuchscheme://",
                                  u"://",
                                  u"file://",
                                  std::u16string(u"a\0b", 3)};
  for (const std::u16string& path : paths) {
    // The length stands in for the path, which may be unprintable or 100,000 characters long.
    SCOPED_TRACE(path.size());
    // The answer differs by path, since ".." and "/" exist and others do not, so these two calls
    // just have to return.
    Call(Static(u"isExisting"), {Str(path)});
    Call(Static(u"isDirectory"), {Str(path)});
    LContext::CallResult listed = Call(Static(u"listFiles"), {Str(path)});
    EXPECT_FALSE(listed.exception);
    std::shared_ptr<LArrayBufStorage> bytes;
    LPointerObj* record = Buffer(56, 0, 56, &bytes);
    Call(Static(u"queryState"), {Obj(record), Str(path)});
    // ".." and "/" name real directories, so for them 0 means the deletion was refused, not that
    // nothing was found.
    EXPECT_EQ(Call(Static(u"deleteFile"), {Str(path)}).value.m_slot, 0u);
    EXPECT_EQ(Call(Static(u"deleteDirectory"), {Str(path)}).value.m_slot, 0u);
    EXPECT_FALSE(Call(Static(u"pathDirectoryOf"), {Str(path)}).exception);
    EXPECT_FALSE(Call(Static(u"pathExtensionOf"), {Str(path)}).exception);
    EXPECT_FALSE(Call(Static(u"catenatePath"), {Str(path), Str(path), Int(0x1002F)}).exception);
    LNativeObj* file = Holder(u"File", nullptr);
    EXPECT_EQ(Call(Method(u"File", u"open"), {Obj(file), Str(path), Int(0x1000)}).value.m_slot, 0u);
  }
  // A name outside the BMP is made, listed under its own name and removed.
  const std::u16string emoji = root + u"/\U0001F600dir";
  EXPECT_EQ(Call(Static(u"createDirectory"), {Str(emoji)}).value.m_slot, 1u);
  EXPECT_EQ(Call(Static(u"isDirectory"), {Str(emoji)}).value.m_slot, 1u);
  LContext::CallResult listed = Call(Static(u"listFiles"), {Str(root)});
  // The loop below reads through this object, so the test must stop here if it is null.
  ASSERT_TRUE(listed.value.m_object);
  // The listing holds "." and ".." beside the name.
  std::vector<std::u16string> names;
  for (int64_t i = 0; i < listed.value.m_object->GetElementCount(); i++) {
    LPtr<LObject> name(listed.value.m_object->GetElementAt(i));
    LString text;
    if (name && name->AsString(text)) names.push_back(text);
  }
  // Three entries also show that the odd paths tried above left nothing behind in the root.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_NE(std::find(names.begin(), names.end(), u"\U0001F600dir"), names.end());
  EXPECT_EQ(Call(Static(u"deleteDirectory"), {Str(emoji)}).value.m_slot, 1u);
}

TEST_F(VantorFileAttack, OpenAnswersTrueAndHoldsTheFileItOpened) {
  const std::string first = m_dir.Path() + "/first.txt", second = m_dir.Path() + "/second.txt";
  LNativeObj* file = Holder(u"File", nullptr);
  // Both rounds use the same holder, so the second open has to replace the first file.
  for (const std::string& path : {first, second}) {
    SCOPED_TRACE(path);
    const std::u16string wide(path.begin(), path.end());
    EXPECT_EQ(Call(Method(u"File", u"open"), {Obj(file), Str(wide), Int(0x1A000)}).value.m_slot, 1u);
    LString held;
    ASSERT_TRUE(GetNativeFile(file));
    GetNativeFile(file)->GetFilePath(held);
    EXPECT_EQ(std::u16string(held), wide);
  }
  // A failed open answers false and keeps the second file.
  EXPECT_EQ(Call(Method(u"File", u"open"), {Obj(file), Str(u""), Int(0x1000)}).value.m_slot, 0u);
  ASSERT_TRUE(GetNativeFile(file));
}

TEST_F(VantorFileAttack, WindowsThatLie) {
  auto sink = std::make_shared<NullFile>();
  const std::string path = m_dir.Path() + "/w.bin";
  LNativeObj* file = Holder(u"File", nullptr);
  ASSERT_EQ(Call(Method(u"File", u"open"), {Obj(file), Str(std::u16string(path.begin(), path.end())), Int(0x1A000)}).value.m_slot, 1u);
  struct Window {
    size_t size;
    uint32_t offset, range;
    int64_t asked;
    // The bytes expected to move: the smallest of range, size - offset and asked, where a negative
    // asked means the whole window and an offset at or past the end gives 0.
    uint64_t written;
  };
  // With offset 8 of 16, range 16 and 100 asked, 8 bytes remain, so 8 are written. In the last row
  // 4 + 0xFFFFFFFF would wrap to 3 in 32 bits; the right answer is the 12 bytes left after the
  // offset.
  const Window windows[] = {
      {16, 0, 16, -1, 16},          {16, 0, 16, INT64_MIN, 16},   {16, 0, 16, INT64_MAX, 16},
      {16, 8, 16, 100, 8},          {16, 16, 16, 1, 0},           {16, 17, 16, 1, 0},
      {16, 0xFFFFFFFF, 16, 1, 0},   {16, 0, 0, 1, 0},             {16, 0, 16, 0, 0},
      {0, 0, 0xFFFFFFFF, 5, 0},     {16, 4, 0xFFFFFFFF, 100, 12},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.offset);
    LPointerObj* pointer = Buffer(w.size, w.offset, w.range);
    EXPECT_EQ(Call(Method(u"File", u"write"), {Obj(file), Obj(pointer), Int(w.asked)}).value.m_slot, w.written);
    // Back to the start, so that the read meets the bytes just written.
    Call(Method(u"File", u"seek"), {Obj(file), Int(0)});
    EXPECT_EQ(Call(Method(u"File", u"read"), {Obj(file), Obj(pointer), Int(w.asked)}).value.m_slot <= w.written, true);
    LContext::CallResult made = Call(Static(u"makeBuffer"), {Int(0x3000), Obj(pointer), Int(w.asked)});
    ASSERT_TRUE(made.value.m_object);
    // The buffer's length shows that makeBuffer limits the window just as write does.
    EXPECT_EQ(int64_t(Call(Method(u"File", u"getLength"), {Obj(made.value.m_object.Ptr())}).value.m_slot), int64_t(w.written));
    // This holder was not passed to Keep, so TearDown will not release its contents.
    static_cast<LNativeObj*>(made.value.m_object.Ptr())->ReleaseContents();
    Call(Method(u"File", u"truncate"), {Obj(file)});
  }
  // queryState into records one byte short, past their end and null.
  for (const Window& w : {Window{55, 0, 55, 0, 0}, Window{56, 1, 56, 0, 0}, Window{56, 57, 56, 0, 0}}) {
    // The record needs 56 whole bytes after the offset: 55 - 0 and 56 - 1 both leave 55, and
    // offset 57 is already past the end.
    LPointerObj* pointer = Buffer(w.size, w.offset, w.range);
    EXPECT_EQ(Call(Static(u"queryState"), {Obj(pointer), Str(std::u16string(path.begin(), path.end()))}).value.m_slot, 0u);
  }
  EXPECT_EQ(Call(Static(u"queryState"), {LValue(), Str(std::u16string(path.begin(), path.end()))}).value.m_slot, 0u);
  // A stream over a file that takes nothing answers 0 and raises nothing.
  LNativeObj* stream = Holder(u"OutputStream", std::make_shared<LOutputUTF8Stream>(sink));
  // The text is a valid surrogate pair followed by a lone low half, so one call has to encode
  // both.
  EXPECT_FALSE(Call(Method(u"OutputStream", u"writeString"), {Obj(stream), Str(u"\xD800\xDC00\xDFFF")}).exception);
}

}  // namespace
