// The argument reader of native calls, on frames built by hand on a
// context's stack: neutral values past the top, the word readers, the typed
// object readers, the held references, the receiver check and SetNativeThis.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <vector>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_pointer.h"

namespace vantor_native_arguments_test {

using namespace Vantor;
using VantorTest::MachineFixture;

LStackWord Word(int64_t value) {
  LStackWord word{};
  word.integer = value;
  return word;
}
LStackWord Word(double value) {
  LStackWord word{};
  word.number = value;
  return word;
}
LStackWord Word(LObject* object) {
  LStackWord word{};
  word.object = object;
  return word;
}

struct Engine : public Object {
  int32_t tag = 0;
};

class VantorNativeArguments : public MachineFixture {
 protected:
  void TearDown() override {
    LPtr<LObject>::Release(m_context->except);
    m_context->except = nullptr;
    m_objects.clear();
    MachineFixture::TearDown();
  }

  // Runs body as a native on a frame of words above one word of a caller;
  // a word left above the top shows that no reader looks past it.
  void Call(std::initializer_list<LStackWord> words, const std::function<void(LContext&)>& body) {
    LStackBuffer& stack = *m_context->m_stack;
    const int32_t below = stack.m_sp;
    ASSERT_TRUE(stack.PushWord(Word(int64_t(-77))));
    const int32_t base = stack.m_sp;
    for (const LStackWord& word : words) ASSERT_TRUE(stack.PushWord(word));
    ASSERT_TRUE(stack.PushWord(Word(int64_t(1234))));
    stack.PopWords(1);
    const int32_t savedAp = stack.m_ap;
    stack.m_ap = base;
    body(*m_context);
    stack.m_ap = savedAp;
    stack.m_sp = below;
  }

  template <class T>
  T* Make(T* object) {
    m_objects.emplace_back(object);
    return object;
  }
  LStringObj* String(const char16_t* text) { return Make(new LStringObj(m_vm->GetStringClass(), text)); }
  LPointerObj* Pointer(std::shared_ptr<LArrayBufStorage> buffer, uint32_t offset, uint32_t range) {
    auto* pointer = Make(new LPointerObj(m_vm->GetBuiltInClassAt(builtInPrimitivePointer + int32_t(typeUint8))));
    pointer->SetPointer(std::move(buffer), offset, range);
    return pointer;
  }
  std::u16string ExceptionClass() const {
    return m_context->except && m_context->except->m_class ? std::u16string(m_context->except->m_class->m_name) : u"";
  }
  std::u16string ExceptionMessage() const {
    auto* exception = dynamic_cast<LExceptionObj*>(m_context->except);
    return exception ? std::u16string(exception->m_message) : u"";
  }

  std::vector<LPtr<LObject>> m_objects;
};

TEST_F(VantorNativeArguments, EveryReaderPastTheTopGivesItsNeutralValue) {
  LObject* self = String(u"self");
  Call({Word(self)}, [&](LContext& context) {
    LNativeArguments arguments(context);
    LPtr<LObject> receiver(arguments.NextObject());
    EXPECT_EQ(receiver.Ptr(), self);
    EXPECT_EQ(arguments.NextInt32(), 0);
    EXPECT_EQ(arguments.NextInt64(), 0);
    EXPECT_EQ(arguments.NextFloat(), 0.0f);
    EXPECT_EQ(arguments.NextDouble(), 0.0);
    EXPECT_EQ(arguments.NextString(), u"");
    EXPECT_EQ(arguments.NextObject(), nullptr);
    EXPECT_FALSE(arguments.NextStringObj());
    EXPECT_FALSE(arguments.NextArray());
    EXPECT_EQ(arguments.NextNativeObject(), nullptr);
    EXPECT_EQ(arguments.NextPointer(0), nullptr);
    // Every read moved on, also past the top.
    EXPECT_EQ(arguments.m_next, 11);
  });
}

TEST_F(VantorNativeArguments, WordReaders) {
  Call({Word(int64_t((1LL << 32) + 5)), Word(int64_t(-1)), Word(int64_t(1LL << 40)), Word(0.1), Word(1e300),
        Word(-2.5)},
       [](LContext& context) {
         LNativeArguments arguments(context);
         EXPECT_EQ(arguments.NextInt32(), 5);
         EXPECT_EQ(arguments.NextInt32(), -1);
         EXPECT_EQ(arguments.NextInt64(), 1LL << 40);
         EXPECT_EQ(arguments.NextFloat(), 0.1f);
         EXPECT_EQ(arguments.NextFloat(), INFINITY);
         EXPECT_EQ(arguments.NextDouble(), -2.5);
       });
}

TEST_F(VantorNativeArguments, TypedReadersTestTheRunTimeKind) {
  auto buffer = std::make_shared<LArrayBufStorage>(8);
  LObject* objects[] = {
      String(u"s"),
      Make(new LStringBufObj(m_vm->GetStringBufClass(), u"b")),
      Make(new LArrayObj(m_vm->GetArrayClass())),
      Make(new LMapObj(m_vm->GetMapClass())),
      Make(new LIntegerObj(m_vm->GetIntegerClass(), 1)),
      Make(new LDoubleObj(m_vm->GetDoubleClass(), 1.5)),
      Pointer(buffer, 0, 8),
      Make(new LNativeObj(m_vm->GetNativeObjectClass())),
      Make(new LExceptionObj(m_vm->GetExceptionClass(), u"e")),
      nullptr,
  };
  // Which reader accepts which object: String, StringBuf, Array, Map,
  // Double, Pointer, NativeObject, Exception (rows in the order above).
  using Reader = bool (*)(LNativeArguments&);
  const Reader readers[] = {
      [](LNativeArguments& a) { return bool(a.NextStringObj()); },
      [](LNativeArguments& a) { return bool(a.NextStringBufObj()); },
      [](LNativeArguments& a) { return bool(a.NextArray()); },
      [](LNativeArguments& a) { return bool(a.NextMap()); },
      [](LNativeArguments& a) { return bool(a.NextDoubleObj()); },
      [](LNativeArguments& a) { return bool(a.NextPointerObj()); },
      [](LNativeArguments& a) { return bool(a.NextNativeObj()); },
      [](LNativeArguments& a) { return bool(a.NextException()); },
  };
  // A map is an array kind of object; native holders and exceptions are
  // generic objects, which are maps.
  const bool accepted[][8] = {
      {1, 0, 0, 0, 0, 0, 0, 0},  // String
      {1, 1, 0, 0, 0, 0, 0, 0},  // StringBuf
      {0, 0, 1, 0, 0, 0, 0, 0},  // Array
      {0, 0, 1, 1, 0, 0, 0, 0},  // Map
      {0, 0, 0, 0, 0, 0, 0, 0},  // Integer
      {0, 0, 0, 0, 1, 0, 0, 0},  // Double
      {0, 0, 0, 0, 0, 1, 0, 0},  // Pointer
      {0, 0, 1, 1, 0, 0, 1, 0},  // NativeObject
      {0, 0, 1, 1, 0, 0, 0, 1},  // Exception
      {0, 0, 0, 0, 0, 0, 0, 0},  // null
  };
  for (size_t row = 0; row < std::size(objects); row++) {
    for (size_t column = 0; column < std::size(readers); column++) {
      Call({Word(objects[row])}, [&](LContext& context) {
        LNativeArguments arguments(context);
        EXPECT_EQ(readers[column](arguments), accepted[row][column]) << "object " << row << ", reader " << column;
        EXPECT_EQ(arguments.m_next, 1);
      });
    }
  }
  Call({Word(objects[2])}, [](LContext& context) {
    LNativeArguments arguments(context);
    EXPECT_FALSE(arguments.NextObjectAs<LStringObj>());
  });
}

TEST_F(VantorNativeArguments, TextsOfObjects) {
  LObject* integer = Make(new LIntegerObj(m_vm->GetIntegerClass(), -5));
  LObject* plain = Make(new LObject(m_vm->GetObjectClass()));
  Call({Word(String(u"abc")), Word(integer), Word(plain), Word(static_cast<LObject*>(nullptr))},
       [](LContext& context) {
         LNativeArguments arguments(context);
         EXPECT_EQ(arguments.NextString(), u"abc");
         EXPECT_EQ(arguments.NextString(), u"-5");
         EXPECT_EQ(arguments.NextString(), u"");
         EXPECT_EQ(arguments.NextString(), u"");
       });
}

TEST_F(VantorNativeArguments, HeldReferencesLastAsLongAsTheReader) {
  auto buffer = std::make_shared<LArrayBufStorage>(8);
  LPointerObj* pointer = Pointer(buffer, 0, 8);
  LStringObj* text = String(u"t");
  auto* holder = Make(new LNativeObj(m_vm->GetNativeObjectClass()));
  auto native = std::make_shared<Engine>();
  holder->SetNativeObject(native);
  const int32_t pointerCount = pointer->m_refCount, textCount = text->m_refCount, holderCount = holder->m_refCount;
  const long nativeUses = native.use_count();
  Call({Word(pointer), Word(text), Word(holder)}, [&](LContext& context) {
    {
      LNativeArguments arguments(context);
      EXPECT_EQ(arguments.NextPointer(8), buffer->data());
      EXPECT_EQ(arguments.NextString(), u"t");
      std::shared_ptr<Object> got = arguments.NextNativeObject();
      EXPECT_EQ(got, native);
      EXPECT_GT(pointer->m_refCount, pointerCount);
      EXPECT_GT(text->m_refCount, textCount);
      EXPECT_GT(holder->m_refCount, holderCount);
    }
    EXPECT_EQ(pointer->m_refCount, pointerCount);
    EXPECT_EQ(text->m_refCount, textCount);
    EXPECT_EQ(holder->m_refCount, holderCount);
  });
  EXPECT_EQ(native.use_count(), nativeUses);
}

TEST_F(VantorNativeArguments, PointersMustHoldTheWholeRange) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  // Positioned 2 bytes before the end of an 8-byte window.
  LPointerObj* pointer = Pointer(buffer, 2, 8);
  pointer->Move(6);
  const struct {
    int64_t bytes;
    bool given;
  } cases[] = {{2, true}, {0, true}, {3, false}, {4, false}, {-1, false}, {int64_t(1) << 40, false}};
  for (const auto& c : cases) {
    Call({Word(pointer)}, [&](LContext& context) {
      LNativeArguments arguments(context);
      EXPECT_EQ(arguments.NextPointer(c.bytes), c.given ? buffer->data() + 8 : nullptr) << c.bytes;
    });
  }
  // An object without a buffer pointer gives none.
  Call({Word(String(u"x"))}, [](LContext& context) {
    LNativeArguments arguments(context);
    EXPECT_EQ(arguments.NextPointer(0), nullptr);
  });
}

TEST_F(VantorNativeArguments, NativeThisOnlyOnHolders) {
  auto* holder = Make(new LNativeObj(m_vm->GetNativeObjectClass()));
  LStringObj* text = String(u"not a holder");
  auto native = std::make_shared<Engine>();
  for (LObject* receiver : {static_cast<LObject*>(holder), static_cast<LObject*>(text)}) {
    Call({Word(receiver)}, [&](LContext& context) {
      LNativeArguments arguments(context);
      arguments.SetNativeThis(native);
      EXPECT_EQ(arguments.m_next, 0);
    });
  }
  EXPECT_EQ(holder->m_native, native);
  EXPECT_EQ(text->m_text, u"not a holder");
  // Without a receiver word nothing happens.
  Call({}, [&](LContext& context) { LNativeArguments(context).SetNativeThis(native); });
}

TEST_F(VantorNativeArguments, AMissingReceiverRaisesAndLeavesTheResult) {
  m_context->rval = LValue(typeInt64, 4242);
  for (LObject* receiver : {static_cast<LObject*>(nullptr), static_cast<LObject*>(String(u"s"))}) {
    Call({Word(receiver)}, [](LContext& context) {
      LNativeArguments arguments(context);
      EXPECT_FALSE(arguments.NextReceiver<LIntegerObj>());
    });
    EXPECT_EQ(ExceptionClass(), u"NullPointerException");
    EXPECT_EQ(ExceptionMessage(), u"null ポインタを参照しています");
    EXPECT_EQ(m_context->rval.m_slot, 4242u);
    LPtr<LObject>::Release(m_context->except);
    m_context->except = nullptr;
  }
}

}  // namespace
