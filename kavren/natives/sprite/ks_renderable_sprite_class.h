// "RenderableSprite": a sprite whose update, rectangle, hit test and
// painting are script methods ("onTimer", "getRenderRect", "isHitTest",
// "onRender"), and its engine sprite KSRenderableSpriteClass::Sprite.
//
// Rules of the engine sprite:
//  - every callback runs in the sprite's own context, under the sprite's
//    call lock (update, hit test and paint may come from different threads
//    and share that one context), through its machine's callback gate; a
//    machine in abort or reset is called no more;
//  - the script object is referred to, not counted; each callback counts
//    it for its duration. The owning wrapper's release clears the
//    reference (callbacks end, the sprite leaves its parent); a borrowing
//    wrapper's release changes nothing;
//  - the "RenderContext" wrapper "onRender" gets borrows the frame's paint
//    context for that call only: it is emptied afterwards, so a script that
//    kept it gets the not-this text;
//  - a reset of the machine aborts a callback in progress (one that never
//    returns would keep the reset waiting); after it, the sprite's own
//    values go without running anything of their classes;
//  - a callback's exception never reaches the engine: printed
//    ("exception:" records) with the error mode "errorStdOut", else dropped.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "kavren/natives/ks_native_frame.h"
#include "system/s_critical_section.h"

namespace Kavren {

class KSRenderableSpriteClass : public KSDerivedClassOf<RGenericNativeObjectClass> {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSRenderableSpriteClass(KSClass* cls, const char16_t* name)
      : KSDerivedClassOf<RGenericNativeObjectClass>(cls, name, u"Sprite") {}
  void DefineMembers(KSContext* context) override;
  bool AcceptsNativeObject(MSystem::SObject* object) override;

  class Sprite : public MirelGL::MGLSprite, public KSNativeObject::ObjectListener {
   public:
    // On the machine of the constructing context, for the script object
    // whose "<init>" makes it.
    Sprite(KSContext* constructing, KSObject* script);
    ~Sprite() override;
    Sprite(const Sprite&) = delete;
    Sprite& operator=(const Sprite&) = delete;

    static ZSLRuntimeClass m_RuntimeClass;
    const ZSLRuntimeClass* GetRuntimeClass() const override;
    const char* GetClassName() const override;
    bool IsKindOf(const ZSLRuntimeClass* rc) const override;
    ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
    const char* GetScriptBaseName() override { return "RenderableSprite"; }

    void UpdateFrame(uint32_t msecElapsed) override;
    void PaintChildren(MirelGL::MGLPaintContextInterface* context, int32_t eye) override;
    bool GetRectangle(MirelGL::MGLImageRect* rect) override;
    bool IsHitSprite(double x, double y) override;

    void OnReleaseReference(KSNativeObject* wrapper) override;
    void OnReleaseOwnership(KSNativeObject* wrapper) override;

    void SetErrorMode(int32_t mode) { m_nErrorMode.store(mode, std::memory_order_relaxed); }
    // Whether callbacks still reach a script object.
    bool HasScriptObject() const;

   private:
    // Calls the method in the own context with the arguments make(array)
    // fills (their count; released after the call); the result (null when
    // nothing ran or it raised) goes to use, which answers the callback's
    // result. All of it under the call lock. pin receives the script
    // object's hold on this sprite; the caller drops it after its last use
    // of the sprite (a callback may have disposed it).
    template <class Make, class Use>
    bool Call(MSystem::SSyncReference& pin, const char16_t* method, Make make, Use use);
    void ReportCallbackException();

    KSVirtualMachine* m_pMachine;
    KSContext* m_pContext;
    MSystem::SSyncReference m_script;
    uint32_t m_nResetCount;       // of the machine when made
    KSObject* m_pRect = nullptr;  // one "Rect" value, the same at every call
    std::atomic<int32_t> m_nErrorMode{0};
    MSystem::SCriticalSection m_callLock;
  };
};

}  // namespace Kavren
