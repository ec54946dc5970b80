// Hostile Pointers: layouts of no size repeated billions of times, lying
// windows and typed views of other element sizes, through the expression
// texts, the stores and the argument reader. The machine fixture checks the
// live blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_pointer.h"

namespace vantor_pointer_values_attack_test {

using namespace Vantor;
using VantorTest::MachineFixture;

class VantorPointerValuesAttack : public MachineFixture {
 protected:
  void TearDown() override {
    m_objects.clear();
    MachineFixture::TearDown();
  }

  LClass* Structure(const char16_t* name, std::vector<std::pair<const char16_t*, LType>> fields) {
    auto* cls = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), name);
    m_vm->m_globalNamespace->AddClassAs(name, cls);
    LPtr<LClass>::Release(cls);
    for (const auto& [field, type] : fields) EXPECT_TRUE(cls->m_prototypeArrangement.AddMember(field, type));
    return cls;
  }
  LPointerObj* PointerTo(const LType& type, size_t bytes) {
    auto buffer = std::make_shared<LArrayBufStorage>(bytes ? bytes : 1);
    auto* pointer = new LPointerObj(m_vm->GetPointerClassOf(type));
    m_objects.emplace_back(pointer);
    pointer->SetPointer(std::move(buffer), 0, uint32_t(bytes ? bytes : 1));
    return pointer;
  }
  std::u16string Text(LPointerObj* pointer, int32_t options) {
    LString text;
    EXPECT_TRUE(pointer->AsExpression(text, 0, options));
    return text;
  }

  std::vector<LPtr<LObject>> m_objects;
};

// A structure without fields takes no bytes, so a data array of it may
// have any dimension within an empty window: its text is written without
// a walk over billions of elements, and one past the text cap is "null".
TEST_F(VantorPointerValuesAttack, ArraysOfEmptyStructuresWriteTheirTextAtOnce) {
  LClass* empty = Structure(u"Empty", {});
  const auto arrayOf = [&](const LType& element, uint32_t count) {
    return LType(m_vm->GetDataArrayClassOf(element, {count}));
  };
  const LType few = arrayOf(LType(empty), 3);
  const LType huge = arrayOf(LType(empty), 0xFFFFFFFF);
  const LType hugeOfHuge = arrayOf(huge, 0xFFFFFFFF);
  // A huge array of no bytes inside a structure of four.
  LClass* pair = Structure(u"Pair", {{u"a", LType(typeInt32)}, {u"b", LType(typeInt32)}});
  LClass* holder = Structure(u"Holder", {{u"e", huge}, {u"x", LType(typeInt32)}});
  const struct {
    LType type;
    int32_t options;
    const char16_t* expected;
  } cases[] = {
      {few, 0, u"[ {  }, {  }, {  } ]"},
      {few, 1, u"[{},{},{}]"},
      {huge, 0, u"null"},
      {huge, 1, u"null"},
      {hugeOfHuge, 0, u"null"},
      {arrayOf(few, 2), 1, u"[[{},{},{}],[{},{},{}]]"},
      // A part past the cap makes the whole text "null".
      {LType(holder), 0, u"null"},
      // Nested values keep the JSON form: the text stays JSON.
      {arrayOf(LType(pair), 2), 1, u"[{\"a\":0,\"b\":0},{\"a\":0,\"b\":0}]"},
      {arrayOf(LType(pair), 2), 0, u"[ { a: 0, b: 0 }, { a: 0, b: 0 } ]"},
      {arrayOf(LType(holder), 2), 1, u"null"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.type.m_class);
    EXPECT_EQ(Text(PointerTo(c.type, c.type.GetDataBytes()), c.options), c.expected) << size_t(&c - cases);
  }
}


// copy and copyTo of no bytes: inside both windows (also windows of no
// bytes, as the utf8 export of the empty text gives) nothing happens and
// nothing is raised; a position outside a window or a missing Pointer
// still raises.
TEST_F(VantorPointerValuesAttack, CopiesOfNoBytesNeedOnlyPositionsInsideTheWindows) {
  LFunctionObj* copy = nullptr;
  LFunctionObj* copyTo = nullptr;
  {
    LFunctionTable& table = m_vm->GetPointerClass()->GetFunctionTable();
    copy = table.m_functions[size_t(table.m_names.at(u"copy")[0])].Ptr();
    copyTo = table.m_functions[size_t(table.m_names.at(u"copyTo")[0])].Ptr();
  }
  const auto windowOf = [&](size_t bytes, uint32_t offset, int64_t move) {
    auto* pointer = new LPointerObj(m_vm->GetPointerClassOf(LType(typeUint8)));
    m_objects.emplace_back(pointer);
    pointer->SetPointer(std::make_shared<LArrayBufStorage>(bytes), offset, uint32_t(bytes));
    pointer->Move(move);
    return pointer;
  };
  LPointerObj* empty = windowOf(0, 0, 0);
  LPointerObj* four = windowOf(4, 0, 0);
  LPointerObj* atEnd = windowOf(4, 0, 4);
  LPointerObj* pastEnd = windowOf(4, 0, 5);
  LPointerObj* belowStart = windowOf(4, 2, -1);
  const struct {
    LPointerObj* self;
    LPointerObj* other;
    bool thrown;
  } cases[] = {
      {four, empty, false}, {empty, four, false}, {empty, empty, false}, {atEnd, four, false},
      {four, pastEnd, true}, {pastEnd, four, true}, {belowStart, four, true}, {four, nullptr, true},
  };
  for (const auto& c : cases) {
    for (LFunctionObj* function : {copy, copyTo}) {
      LPtr<LObject>::AddRef(c.self);
      LPtr<LObject>::AddRef(c.other);
      std::vector<LValue> arguments{LValue(c.self), LValue(LType(m_vm->GetPointerClass()), c.other),
                                    LValue(typeInt64, 0)};
      LContext::CallResult result = m_context->SyncCallFunction(function, arguments.data(), 3);
      EXPECT_EQ(bool(result.exception), c.thrown) << size_t(&c - cases);
    }
  }
  EXPECT_EQ(std::vector<uint8_t>(four->m_data, four->m_data + 4), std::vector<uint8_t>(4, 0));
}

// Structures of no bytes nested as a binary tree: a few declarations make
// a text of 2^depth leaves. Small trees are written whole; a deep one is
// "null" as a whole (its text passes the cap) and ends at once.
TEST_F(VantorPointerValuesAttack, TreesOfEmptyStructuresEndAtTheTextCap) {
  std::vector<LClass*> levels{Structure(u"T0", {})};
  for (int depth = 1; depth <= 40; depth++) {
    const std::u16string name = u"T" + std::u16string(LString(int64_t(depth), 0, 10));
    levels.push_back(Structure(name.c_str(), {{u"a", LType(levels.back())}, {u"b", LType(levels.back())}}));
  }
  const struct {
    int depth;
    int32_t options;
    const char16_t* expected;
  } cases[] = {
      {2, 0, u"{ a: { a: {  }, b: {  } }, b: { a: {  }, b: {  } } }"},
      {2, 1, u"{\"a\":{\"a\":{},\"b\":{}},\"b\":{\"a\":{},\"b\":{}}}"},
      {40, 0, u"null"},
      {40, 1, u"null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(PointerTo(LType(levels[size_t(c.depth)]), 0), c.options), c.expected) << c.depth;
  }
  // A deep tree beside a small value: the whole text is "null", never a
  // text with the overflowing part left out.
  LClass* beside = Structure(u"Beside", {{u"t", LType(levels[40])}, {u"x", LType(typeInt32)}});
  EXPECT_EQ(Text(PointerTo(LType(beside), 4), 0), u"null");
  // And the next text on the thread is written normally.
  EXPECT_EQ(Text(PointerTo(LType(levels[1]), 0), 1), u"{\"a\":{},\"b\":{}}");
}
}  // namespace
