// A machine with the sprite classes, and the hooks the sprite tests use:
// values a script made kept as machine members (so later scripts name
// them), and the engine sprite behind a kept wrapper, which the tests
// drive as the UI thread would (updates, pointer events).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "kavren/ks_native_object.h"
#include "kavren/natives/ks_native_frame.h"
#include "kavren/natives/natives_test_support.h"

namespace sprite_test {

// Graphics and sprites.
constexpr int32_t kSpriteGroups = 0x50;

// A sprite that records what the bindings ask of its virtual operations.
class RecordingSprite : public MirelGL::MGLSprite {
 public:
  void PostUpdate(const MirelGL::MGLImageRect* rect) override {
    ++posts;
    MGLSprite::PostUpdate(rect);
  }
  void SetScrollPos(int32_t position, int32_t direction) override {
    scrollPos = position;
    scrollDirection = direction;
  }
  bool OnLButtonDown(double x, double y, uint64_t flags) override {
    ++ownLButtonDowns;
    return MGLSprite::OnLButtonDown(x, y, flags);
  }
  int32_t posts = 0;
  int32_t scrollPos = -1;
  int32_t scrollDirection = -1;
  int32_t ownLButtonDowns = 0;
};

class SpriteMachineTest : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return kSpriteGroups; }

  // Runs the text and keeps the value its return gives as the machine
  // member `name`; false (and a failure) when it raised or gave none.
  bool Keep(const char16_t* name, const char16_t* text) {
    Kavren::KSObject* value = Evaluate(text);
    if (!value) return false;
    ctx->ReleaseObject(vm->CreateMember(ctx, name, value));
    // A name the script's own globals took already.
    if (ctx->HasException()) {
      ADD_FAILURE() << "member taken";
      ctx->ClearException();
      return false;
    }
    return true;
  }
  // Keeps a structure array of count elements of the class (zeros).
  bool KeepStructures(const char16_t* name, const char16_t* className, uint32_t count) {
    Kavren::KSObject* array = ctx->NewObjectByClassName(className, count);
    if (!array) return false;
    ctx->ReleaseObject(vm->CreateMember(ctx, name, array));
    return true;
  }
  // Drops the member, releasing the machine's reference to its value.
  void Forget(const char16_t* name) {
    // The context holds the object of the last member access until its
    // next run: one run that touches nothing lets it go.
    kavren_test::RunScript(ctx, u"return 0;");
    ctx->ReleaseObject(vm->DeleteMember(ctx, name));
    if (ctx->HasException()) ctx->ClearException();
  }
  // Keeps a borrowing "Sprite" wrapper of an engine sprite the test owns.
  void KeepSprite(const char16_t* name, MirelGL::MGLSprite* sprite) {
    ctx->ReleaseObject(vm->CreateMember(ctx, name, Kavren::WrapEngineObject(ctx, sprite, u"Sprite")));
  }
  // The engine object a kept member wraps, as T.
  template <class T>
  T* EngineOf(const char16_t* name) {
    Kavren::KSObject* value = vm->GetMember(ctx, name);
    MSystem::SObject* object = value ? Kavren::KSNativeObject::GetNativeObjectOf(value) : nullptr;
    ctx->ReleaseObject(value);
    return object ? static_cast<T*>(object->DynamicCast(&T::m_RuntimeClass)) : nullptr;
  }
  // The engine sprite a kept member wraps.
  MirelGL::MGLSprite* SpriteOf(const char16_t* name) {
    Kavren::KSObject* value = vm->GetMember(ctx, name);
    MSystem::SObject* object = value ? Kavren::KSNativeObject::GetNativeObjectOf(value) : nullptr;
    ctx->ReleaseObject(value);
    return object ? static_cast<MirelGL::MGLSprite*>(object->DynamicCast(&MirelGL::MGLSprite::m_RuntimeClass))
                  : nullptr;
  }
  std::u16string Run(const char16_t* text) { return kavren_test::RunScript(ctx, text); }

 public:
  Kavren::KSContext* Context() const { return ctx; }

 private:
  Kavren::KSObject* Evaluate(const char16_t* text) {
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(text);
    MSystem::SParserErrorTracer tracer;
    Kavren::KSObject* value = nullptr;
    if (script->CompileParser(ctx, parser, &tracer) == 0) {
      Kavren::KSCodeStream stream(script, 0, -1);
      value = ctx->RunCode(stream, nullptr);
    }
    script->Release();
    if (ctx->HasException()) {
      // One copy of the message: begin and end of the same string.
      const std::u16string message = kavren_test::PendingMessage(ctx);
      ADD_FAILURE() << "raised: " << std::string(message.begin(), message.end());
      ctx->ClearException();
      ctx->ReleaseObject(value);
      return nullptr;
    }
    EXPECT_NE(value, nullptr);
    return value;
  }
};

}  // namespace sprite_test
