// Scripts over the engine's declarations with two more natives: fill(o)
// runs the test's filler on a script object, keep(o) keeps one for the
// test to look at (released before the heaps are counted).
#pragma once
#include <functional>

#include "tests/vantor/bindings/image_binding_fixture.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace VantorCompilerTest {

inline std::function<void(LObject&)>& Filler() {
  static std::function<void(LObject&)> filler;
  return filler;
}
inline LPtr<LObject>& Kept() {
  static LPtr<LObject> kept;
  return kept;
}

inline void FillNative(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LObject> object(arguments.NextObject());
  if (object && Filler()) Filler()(*object);
}
inline void KeepNative(LContext& context) {
  LNativeArguments arguments(context);
  Kept() = arguments.NextObject();
}

// wide(word): a boolean whose word is the given one, so a call can pass
// bits above the boolean's byte (what a native may leave in the word).
inline void WideBooleanNative(LContext& context) {
  LNativeArguments arguments(context);
  context.rval = LValue(typeBoolean, uint64_t(arguments.NextInt64()));
}

// 32-bit words in and out of script byte blocks.
inline uint32_t WordAt(const uint8_t* block, size_t index) {
  uint32_t value;
  std::memcpy(&value, block + 4 * index, 4);
  return value;
}
inline void PutWordAt(uint8_t* block, size_t index, uint32_t value) { std::memcpy(block + 4 * index, &value, 4); }
inline float FloatAt(const uint8_t* block, size_t index) {
  float value;
  std::memcpy(&value, block + 4 * index, 4);
  return value;
}

class StructureScript : public ImageScript {
 protected:
  void SetUp() override {
    ImageScript::SetUp();
    m_vm->AddNativeFunction(u"fill", FillNative);
    m_vm->AddNativeFunction(u"keep", KeepNative);
    Filler() = nullptr;
  }
  void TearDown() override {
    Kept().Reset();
    Filler() = nullptr;
    m_instances.clear();
    ImageScript::TearDown();
  }
  void Script(const std::u16string& text) {
    ImageScript::Script(u"native void fill(Object o);\nnative void keep(Object o);\n" + text);
  }
  // A new instance of the class at path (held by the test until it ends).
  LObject* Instance(const char16_t* path) {
    LClass* cls = m_vm->GetClassByPath(path);
    EXPECT_NE(cls, nullptr) << LString(path).ToMultiByte();
    if (!cls) return nullptr;
    m_instances.emplace_back(cls->NewInstance());
    return m_instances.back().Ptr();
  }
  // The engine object behind a kept script object.
  template <class T>
  T* KeptEngine() {
    auto* holder = dynamic_cast<LNativeObj*>(Kept().Ptr());
    std::shared_ptr<LReference> reference = holder ? ReferenceOf(holder->GetNativeObject()) : nullptr;
    return reference ? reference->GetObjectAs<T>() : nullptr;
  }
  void ReleaseInstances() { m_instances.clear(); }

  std::vector<LPtr<LObject>> m_instances;
};

}  // namespace VantorCompilerTest
