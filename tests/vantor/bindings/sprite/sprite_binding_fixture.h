// Scripts over the engine's declarations with sprites the test owns: the
// native engineSprite() hands the test's sprite out as the engine hands
// out a sprite it owns (a non-owning script object), and the counting
// sprite records the repaint requests its children post to it. Every test
// deletes its engine sprites before the heaps are counted.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/sprite/vantor_bind_sprite.h"

namespace VantorCompilerTest {

using MirelGL::MGLImageRect;
using MirelGL::MGLSprite;

constexpr char kNull[] = "NullPointerException: null ポインタを参照しています";
// What a Pointer access outside its bounds raised.
inline bool OutOfBounds(const std::string& raised) { return raised.rfind("PointerOutOfBoundsException", 0) == 0; }

// Counts the repaint requests it receives (its children's, its own);
// with `fixed` set its rectangle is `area`.
class CountingSprite : public MGLSprite {
 public:
  bool GetRectangle(MGLImageRect* rect) override {
    if (!fixed) return MGLSprite::GetRectangle(rect);
    *rect = area;
    return true;
  }
  bool OnCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority, bool overwritable) override {
    commands.push_back(command);
    lastParam = param;
    lastCode = code;
    lastPriority = priority;
    lastOverwritable = overwritable;
    return true;
  }
  void PostUpdate(const MGLImageRect* rect) override {
    posts++;
    whole = !rect;
    if (rect) last = *rect;
    MGLSprite::PostUpdate(rect);
  }
  int posts = 0;
  bool whole = false;
  MGLImageRect last;
  bool fixed = false;
  MGLImageRect area;
  std::vector<std::u16string> commands;
  uint64_t lastParam = 0;
  uint64_t lastCode = 0;
  int32_t lastPriority = 0;
  bool lastOverwritable = false;
};

inline CountingSprite*& Counted() {
  static CountingSprite* sprite = nullptr;
  return sprite;
}
inline void PostsNative(LContext& context) {
  Vantor::Binding::ReturnInteger(context, int64_t(Counted() ? Counted()->posts : -1));
}

inline MGLSprite*& EngineSprite() {
  static MGLSprite* sprite = nullptr;
  return sprite;
}

inline void EngineSpriteNative(LContext& context) { Vantor::Binding::ReturnSprite(context, EngineSprite()); }

class SpriteScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"engineSprite", EngineSpriteNative);
    m_vm->AddNativeFunction(u"posts", PostsNative);
    EngineSprite() = nullptr;
    Counted() = nullptr;
  }
  void TearDown() override {
    Kept().Reset();
    EngineSprite() = nullptr;
    Counted() = nullptr;
    for (MGLSprite* sprite : m_owned) delete sprite;
    m_owned.clear();
    StructureScript::TearDown();
  }
  void Script(const std::u16string& text) {
    StructureScript::Script(u"native Quillon4.Sprite engineSprite();\nnative long posts();\n" + text);
  }
  // An engine-owned sprite of the test, handed out by engineSprite().
  template <class T = MGLSprite>
  T* Own() {
    T* sprite = new T;
    m_owned.push_back(sprite);
    EngineSprite() = sprite;
    return sprite;
  }
  // The counting sprite engineSprite() and posts() answer for.
  CountingSprite* OwnCounting() {
    Counted() = Own<CountingSprite>();
    return Counted();
  }
  // Deletes a sprite made by Own before the test ends.
  void Drop(MGLSprite* sprite) {
    for (auto it = m_owned.begin(); it != m_owned.end(); ++it)
      if (*it == sprite) {
        m_owned.erase(it);
        break;
      }
    if (EngineSprite() == sprite) EngineSprite() = nullptr;
    if (Counted() == sprite) Counted() = nullptr;
    delete sprite;
  }
  // The engine sprite behind the kept script object.
  MGLSprite* KeptSprite() { return KeptEngine<MGLSprite>(); }

  std::vector<MGLSprite*> m_owned;
};

}  // namespace VantorCompilerTest
