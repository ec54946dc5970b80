// The OutputStream and File script classes through their function objects
// and operator routines: chained writes, number texts, streams and files
// sharing one byte file, and objects that hold nothing.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/classes/vantor_file_natives.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_output_stream.h"

namespace {

using namespace Vantor;
using VantorTest::MachineFixture;

// A file that appends what it is given and tells when it goes.
class SinkFile : public LPureFile {
 public:
  explicit SinkFile(int* closed = nullptr) : m_closed(closed) {}
  ~SinkFile() override {
    if (m_closed) ++*m_closed;
  }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* data, uint32_t bytes) override {
    m_bytes.append(static_cast<const char*>(data), bytes);
    m_writes++;
    return bytes;
  }
  int64_t GetLength() override { return int64_t(m_bytes.size()); }
  void GetFilePath(LString& path) override { path = u"sink"; }
  std::string m_bytes;
  int m_writes = 0;
  int* m_closed;
};

class VantorFileClasses : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_context->SetCurrent();
  }
  void TearDown() override {
    for (auto& object : m_objects) {
      if (auto* holder = dynamic_cast<LNativeObj*>(object.Ptr())) holder->ReleaseContents();
    }
    m_objects.clear();
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }
  LClass* Class(const char16_t* name) { return m_vm->GetClassAs(name); }
  LFunctionObj* Method(const char16_t* cls, const char16_t* name, size_t nth = 0) {
    LFunctionTable& table = Class(cls)->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.size() <= nth) return nullptr;
    return table.m_functions[size_t(found->second[nth])].Ptr();
  }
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
  static LValue Obj(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  LContext::CallResult Call(LFunctionObj* function, std::vector<LValue> arguments) {
    EXPECT_TRUE(function);
    return m_context->SyncCallFunction(function, arguments.data(), int32_t(arguments.size()));
  }
  static std::u16string ExceptionName(const LContext::CallResult& result) {
    return result.exception ? std::u16string(result.exception->m_class->m_name) : u"";
  }
  LBinaryOperatorRoutine Operator(const char16_t* symbol, int32_t code, LClass* rightClass = nullptr) {
    const int32_t op = OperatorCodeOfSymbol(symbol);
    for (const LBinaryOperator& record : Class(u"OutputStream")->m_binaryOperators) {
      if (record.code == op && record.rightType.m_code == code && record.rightType.m_class == rightClass)
        return record.routine;
    }
    return nullptr;
  }
  std::u16string PendingException() {
    LObject* pending = m_context->except;
    std::u16string name = pending ? std::u16string(pending->m_class->m_name) : u"";
    m_context->ClearException();
    return name;
  }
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
  LPtr<LObject>::Release(stream);
  step = integer(step, 1, 0);
  LPtr<LObject>::Release(stream);
  step = real(step, std::bit_cast<uint64_t>(0.5), 0);
  LPtr<LObject>::Release(stream);
  EXPECT_EQ(step, Word(stream));
  EXPECT_EQ(file->m_bytes, "a10.5");
  file->m_bytes.clear();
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
    LPtr<LObject>::Release(reinterpret_cast<LObject*>((n.isDouble ? real : integer)(Word(stream), n.bits, 0)));
    EXPECT_EQ(file->m_bytes, n.text);
    file->m_bytes.clear();
  }
  // Objects by their string form; null writes nothing and still returns the stream.
  LPtr<LObject> number(m_context->NewString(u"日本"));
  LPtr<LObject>::Release(reinterpret_cast<LObject*>(object(Word(stream), Word(number.Ptr()), 0)));
  EXPECT_EQ(file->m_bytes, "\xE6\x97\xA5\xE6\x9C\xAC");
  const int writes = file->m_writes;
  EXPECT_EQ(object(Word(stream), 0, 0), Word(stream));
  LPtr<LObject>::Release(stream);
  EXPECT_EQ(file->m_writes, writes);
}

TEST_F(VantorFileClasses, StreamOperatorsWithoutAStreamRaise) {
  LBinaryOperatorRoutine integer = Operator(u"<<", typeInt64);
  LBinaryOperatorRoutine object = Operator(u"<<", typeObject, Class(u"Object"));
  ASSERT_TRUE(integer && object);
  LNativeObj* empty = Holder(u"OutputStream", nullptr);
  LNativeObj* wrong = Holder(u"OutputStream", std::make_shared<SinkFile>());
  for (LObject* left : {static_cast<LObject*>(empty), static_cast<LObject*>(wrong), static_cast<LObject*>(nullptr)}) {
    EXPECT_EQ(integer(Word(left), 1, 0), 0u);
    EXPECT_EQ(PendingException(), u"NullPointerException");
    EXPECT_EQ(object(Word(left), 0, 0), 0u);
    EXPECT_EQ(PendingException(), u"NullPointerException");
  }
}

TEST_F(VantorFileClasses, WriteStringAndGetFile) {
  int closed = 0;
  auto file = std::make_shared<SinkFile>(&closed);
  std::weak_ptr<SinkFile> seen = file;
  LNativeObj* stream = Holder(u"OutputStream", std::make_shared<LOutputUTF16Stream>(file));
  file.reset();
  LContext::CallResult result = Call(Method(u"OutputStream", u"writeString"), {Obj(stream), LValue(m_context->NewString(u"ab"))});
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(seen.lock()->m_bytes, std::string("a\0b\0", 4));
  // Two Files over the one file; closing one leaves the other and the stream working.
  LContext::CallResult first = Call(Method(u"OutputStream", u"getFile"), {Obj(stream)});
  LContext::CallResult second = Call(Method(u"OutputStream", u"getFile"), {Obj(stream)});
  ASSERT_TRUE(first.value.m_object && second.value.m_object);
  EXPECT_NE(first.value.m_object.Ptr(), second.value.m_object.Ptr());
  EXPECT_EQ(first.value.m_object->m_class, Class(u"File"));
  EXPECT_EQ(GetNativeFile(first.value.m_object.Ptr()).get(), seen.lock().get());
  EXPECT_EQ(GetNativeFile(second.value.m_object.Ptr()).get(), seen.lock().get());
  static_cast<LNativeObj*>(first.value.m_object.Ptr())->ReleaseContents();
  EXPECT_EQ(GetNativeFile(first.value.m_object.Ptr()), nullptr);
  EXPECT_EQ(GetNativeFile(second.value.m_object.Ptr()).get(), seen.lock().get());
  Call(Method(u"OutputStream", u"writeString"), {Obj(stream), LValue(m_context->NewString(u"c"))});
  EXPECT_EQ(seen.lock()->m_bytes, std::string("a\0b\0c\0", 6));
  EXPECT_EQ(closed, 0);
  static_cast<LNativeObj*>(second.value.m_object.Ptr())->ReleaseContents();
  stream->ReleaseContents();
  EXPECT_EQ(closed, 1);
}

TEST_F(VantorFileClasses, APlainOutputStreamHoldsNoStream) {
  LNativeObj* plain = Holder(u"OutputStream", nullptr);
  for (const char16_t* name : {u"writeString", u"getFile"}) {
    LContext::CallResult result = Call(Method(u"OutputStream", name), {Obj(plain)});
    EXPECT_EQ(ExceptionName(result), u"NullPointerException");
    EXPECT_FALSE(result.value.m_object);
  }
  LContext::CallResult result = Call(Method(u"OutputStream", u"writeString"), {LValue()});
  EXPECT_EQ(ExceptionName(result), u"NullPointerException");
}

}  // namespace
