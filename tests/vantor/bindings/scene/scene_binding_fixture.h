// The pieces the scene binding tests share: the null pointer text, the
// classAt native, an object argument with its own reference, the engine
// object behind a script object, and a script fixture calling a function
// of long arguments for its long value.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace scene_binding {

inline constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// classAt(path): the class object of the calling machine at path.
inline void ClassAtNative(LContext& context) {
  LNativeArguments arguments(context);
  const LString path = arguments.NextString();
  LClass* cls = context.m_pVM->GetClassByPath(path.c_str());
  LPtr<LObject>::AddRef(cls);
  context.rval = LValue(static_cast<LObject*>(cls));
}

// An object argument with its own reference.
inline LValue Arg(LObject* object) {
  LPtr<LObject>::AddRef(object);
  return LValue(object);
}

// The engine object a script object wraps, or null.
template <class T>
T* EngineOf(LObject* object) {
  auto* holder = dynamic_cast<LNativeObj*>(object);
  std::shared_ptr<LReference> reference = holder ? ReferenceOf(holder->GetNativeObject()) : nullptr;
  return reference ? reference->GetObjectAs<T>() : nullptr;
}

class LongCallScript : public StructureScript {
 protected:
  using StructureScript::Value;
  // name(values...): its long value; an exception fails the test.
  int64_t Value(const char16_t* name, std::initializer_list<int64_t> values) {
    std::vector<LValue> arguments;
    for (int64_t v : values) arguments.emplace_back(typeInt64, uint64_t(v));
    const auto run = Run(Global(name), arguments.data(), int32_t(arguments.size()));
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
};

}  // namespace scene_binding
}  // namespace VantorCompilerTest
