// Test engine classes and their bindings (registered by records like every
// engine binding), and a fixture that calls natives on frames built by hand
// on a context's stack.
//
// Probe: a plain engine object that scripts make (owned through a holder);
// its bindings count their engine calls. Shared: an engine-owned SObject
// that bindings hand out without owning. Other: an engine class no probe
// binding accepts.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "system/s_object.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_live_view.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"
#include "zsl/zsl_object.h"

namespace BindingTest {

using namespace Vantor;

struct Counters {
  int32_t constructed = 0;
  int32_t destroyed = 0;
  int32_t engineCalls = 0;
};
Counters& Count();

class Probe : public ZSLObject {
  ZSL_DECLARE_CLASS(Probe, ZSLObject)
 public:
  Probe() { Count().constructed++; }
  ~Probe() override { Count().destroyed++; }

  int32_t number = -1;
  const char16_t* text = nullptr;
  // What echo read, in order.
  int32_t readInt = 99;
  int64_t readLong = 99;
  double readDouble = 99.0;
  std::u16string readString = u"unread";
  bool readObject = true;
  // A bottom-up image of 4 lines of 16 bytes: its first line is the last
  // in memory.
  uint8_t pixels[64] = {};
  LLiveViewList views;
};

class Other : public ZSLObject {
  ZSL_DECLARE_CLASS(Other, ZSLObject)
};

class Shared : public MSystem::SObject {
  ZSL_DECLARE_CLASS(Shared, MSystem::SObject)
 public:
  uint8_t bytes[24] = {1, 2, 3};
};

// The bindings (records in binding_test_engine.cpp).
void Quillon4_Probe_init(LContext& context);
void Quillon4_Probe_getSigned(LContext& context);
void Quillon4_Probe_getUnsigned(LContext& context);
void Quillon4_Probe_getText(LContext& context);
void Quillon4_Probe_echo(LContext& context);
void Quillon4_Probe_getInfo(LContext& context);
void Quillon4_Probe_lockBuffer(LContext& context);
void Quillon4_Probe_unlockBuffer(LContext& context);
void Quillon4_Probe_fill(LContext& context);
void Quillon4_Probe_getShared(LContext& context);
void Quillon4_Shared_view(LContext& context);
void Quillon4_Other_init(LContext& context);
// Other(Probe source): needs its argument before the engine object.
void Quillon4_Other_init_1(LContext& context);
// Probe(int number), reading the receiver with NextNativeObj.
void Quillon4_Probe_init_1(LContext& context);

// What Quillon4_Probe_getShared hands out.
extern Shared* g_shared;
// The class path Quillon4_Probe_getInfo asks for.
extern const char16_t* g_infoPath;
// The class path Quillon4_Probe_getShared hands g_shared out as.
extern const char16_t* g_sharedPath;

inline LStackWord Word(int64_t value) {
  LStackWord word{};
  word.integer = value;
  return word;
}
inline LStackWord Word(double value) {
  LStackWord word{};
  word.number = value;
  return word;
}
inline LStackWord Word(LObject* object) {
  LStackWord word{};
  word.object = object;
  return word;
}

class BindingFixture : public VantorTest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // Pointers raise their exceptions in the thread's current context.
    m_context->SetCurrent();
    Count() = Counters();
    g_shared = nullptr;
    m_probeClass = Class(u"Probe");
    m_otherClass = Class(u"Other");
    m_sharedClass = Class(u"Shared");
  }
  void TearDown() override {
    ClearException();
    m_context->rval = LValue();
    m_objects.clear();
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }

  // A native-object class of the global namespace.
  LClass* Class(const char16_t* name) {
    auto* cls = new LClass(m_vm, nullptr, m_vm->GetClassClass(), name);
    m_vm->m_globalNamespace->AddClassAs(name, cls);
    LPtr<LClass>::Release(cls);
    EXPECT_TRUE(cls->AddSuperClass(m_vm->GetNativeObjectClass()));
    return cls;
  }

  // Runs native on a frame of words; a word left above the top shows that
  // nothing reads past it.
  void Call(void (*native)(LContext&), std::initializer_list<LStackWord> words) {
    LStackBuffer& stack = *m_context->m_stack;
    const int32_t below = stack.m_sp;
    ASSERT_TRUE(stack.PushWord(Word(int64_t(-77))));
    const int32_t base = stack.m_sp;
    for (const LStackWord& word : words) ASSERT_TRUE(stack.PushWord(word));
    ASSERT_TRUE(stack.PushWord(Word(int64_t(1234))));
    stack.PopWords(1);
    const int32_t savedAp = stack.m_ap;
    stack.m_ap = base;
    native(*m_context);
    stack.m_ap = savedAp;
    stack.m_sp = below;
  }

  template <class T>
  T* Keep(T* object) {
    m_objects.emplace_back(object);
    return object;
  }
  // A new script object of cls, constructed by init (null: none).
  LNativeObj* Made(LClass* cls, void (*init)(LContext&)) {
    auto* object = Keep(new LNativeObj(cls));
    if (init) Call(init, {Word(object)});
    return object;
  }
  // A script object whose reference targets object (no owner).
  LNativeObj* Over(LClass* cls, MSystem::SObject* object) {
    auto* holder = Keep(new LNativeObj(cls));
    holder->SetNativeObject(MakeReference(object));
    return holder;
  }
  LObject* String(const char16_t* text) { return Keep(m_context->NewString(text)); }
  // The engine object behind a script object.
  template <class T>
  static T* EngineOf(LNativeObj* object) {
    std::shared_ptr<LReference> reference = ReferenceOf(object->GetNativeObject());
    return reference ? reference->GetObjectAs<T>() : nullptr;
  }

  std::u16string ExceptionClass() const {
    return m_context->except && m_context->except->m_class ? std::u16string(m_context->except->m_class->m_name)
                                                             : u"";
  }
  std::u16string ExceptionText() const {
    auto* exception = dynamic_cast<LExceptionObj*>(m_context->except);
    return exception ? std::u16string(exception->m_message) : u"";
  }
  bool RaisedNull() const {
    return ExceptionClass() == u"NullPointerException" && ExceptionText() == u"null ポインタを参照しています";
  }
  void ClearException() {
    LPtr<LObject>::Release(m_context->except);
    m_context->except = nullptr;
  }
  // The Pointer the last call returned (null when none).
  LPointerObj* ReturnedPointer() const { return dynamic_cast<LPointerObj*>(m_context->rval.m_object.Ptr()); }

  LClass* m_probeClass = nullptr;
  LClass* m_otherClass = nullptr;
  LClass* m_sharedClass = nullptr;
  std::vector<LPtr<LObject>> m_objects;
};

}  // namespace BindingTest
