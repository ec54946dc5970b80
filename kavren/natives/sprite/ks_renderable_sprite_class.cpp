// "RenderableSprite": constants, the protected callbacks' default bodies,
// and the engine sprite that calls them.
#include "kavren/natives/sprite/ks_renderable_sprite_class.h"

#include <algorithm>
#include <cstring>

#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/sprite/ks_sprite_bridge_calls.h"
#include "system/s_buffered_file.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLImageRect;
using MirelGL::MGLSprite;
using Sprite = KSRenderableSpriteClass::Sprite;

KS_IMPLEMENT_OWNER_CLASS(KSRenderableSpriteClass, RGenericNativeObjectClass, "Kavren::KSRenderableSpriteClass")
ZSLRuntimeClass Sprite::m_RuntimeClass = {"Kavren::KSRenderableSpriteClass::Sprite", &MGLSprite::m_RuntimeClass,
                                          nullptr};

namespace {

using Args = KSContext::SArgList;

constexpr int32_t kErrorStdOut = 1;
constexpr uint32_t kRectBytes = 16;
constexpr int32_t kMaxArguments = 2;
// The lock times of leaving the parent.
constexpr int64_t kReleaseDetachMs = 200;
constexpr int64_t kDestroyDetachMs = 100;

Sprite* RenderableOf(KSObject* self) {
  MSystem::SObject* object = KSNativeObject::GetNativeObjectOf(self);
  ZSLObject* cast = object ? object->DynamicCast(&Sprite::m_RuntimeClass) : nullptr;
  return cast ? static_cast<Sprite*>(static_cast<MGLSprite*>(cast)) : nullptr;
}

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"RenderableSprite");
  if (wrapper) wrapper->SetNativeObject(static_cast<MGLSprite*>(new Sprite(context, wrapper)));
  return nullptr;
}
KS_NATIVE(SetErrorMode) {
  (void)context;
  if (Sprite* sprite = RenderableOf(self)) sprite->SetErrorMode(Args(arguments, static_cast<uint32_t>(count)).GetInteger(0, 0));
  return nullptr;
}
KS_NATIVE(Nothing) {
  (void)context;
  (void)self;
  (void)arguments;
  (void)count;
  return nullptr;
}
KS_NATIVE(False) {
  (void)self;
  (void)arguments;
  (void)count;
  return context->NewBoolean(0);
}

const KSNativeConstant kConstants[] = {
    {u"s3dMonoview", -1}, {u"s3dRightView", 0}, {u"s3dLeftView", 1}, {u"errorIgnore", 0}, {u"errorStdOut", 1},
};
const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};
const KSNativeMember kMethods[] = {
    {u"setErrorMode", nullptr, u"int error", SetErrorMode, kMemberProtected},
    {u"onTimer", nullptr, u"int msecPast", Nothing, kMemberProtected},
    {u"getRenderRect", u"boolean", u"Rect rect", False, kMemberProtected},
    {u"isHitTest", u"boolean", u"double xLocal, double yLocal", False, kMemberProtected},
};
const KSNativeMember kOnRenderTyped = {u"onRender", nullptr, u"RenderContext render, int s3dView", Nothing,
                                       kMemberProtected};
const KSNativeMember kOnRenderUntyped = {u"onRender", nullptr, u"Object render, int s3dView", Nothing,
                                         kMemberProtected};

}  // namespace

// ---- The engine sprite ------------------------------------------------------------------

Sprite::Sprite(KSContext* constructing, KSObject* script)
    : m_pMachine(constructing->GetMachine()),
      m_pContext(new KSContext(m_pMachine, nullptr)),
      m_nResetCount(m_pMachine->GetResetCount()) {
  m_script.SetReference(script);
  m_pRect = m_pContext->NewObjectByClassName(u"Rect", 1);
  if (m_pContext->HasException()) m_pContext->ClearException();
}

Sprite::~Sprite() {
  DetachSyncTimeout(kDestroyDetachMs);
  {
    MSystem::SCriticalSection::AutoLock call(&m_callLock);
    KSObject* rect = m_pRect;
    m_pRect = nullptr;
    // A sprite that outlives its machine's reset (a window's tree keeps
    // it): the value's class is gone, so it goes without running anything
    // of its class.
    if (m_pMachine->GetResetCount() == m_nResetCount)
      m_pContext->ReleaseObject(rect);
    else
      KSObject::ReleaseWithoutContext(rect);
  }
  m_script.SetReference(nullptr);
  delete m_pContext;
}

const ZSLRuntimeClass* Sprite::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Sprite::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool Sprite::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &KSNativeObject::ObjectListener::m_RuntimeClass;
}
ZSLObject* Sprite::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &KSNativeObject::ObjectListener::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<KSNativeObject::ObjectListener*>(this));
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<MGLSprite*>(this)) : nullptr;
}

bool Sprite::HasScriptObject() const {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return m_script.GetTarget() != nullptr;
}

// The owner lets go: no more callbacks, and the sprite leaves its tree
// before the wrapper's release deletes it. Copies of the owning wrapper
// share its ownership (the language copies values it returns); one of
// them going ends nothing while the script object lives.
void Sprite::OnReleaseOwnership(KSNativeObject* wrapper) {
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    MSystem::SObject* script = m_script.GetTarget();
    if (!script || script != static_cast<MSystem::SObject*>(wrapper)) return;
    m_script.SetReference(nullptr);
  }
  DetachSyncTimeout(kReleaseDetachMs);
}
// Decided: a borrowing wrapper (a temporary of another method, a listener
// argument) going away ends nothing; only the owner's release does.
void Sprite::OnReleaseReference(KSNativeObject*) {}

template <class Make, class Use>
bool Sprite::Call(MSystem::SSyncReference& pin, const char16_t* method, Make make, Use use) {
  bool answer = false;
  {
    // Update, hit test and paint may come from different threads: one at a
    // time in the one context (its values are made under the lock too).
    MSystem::SCriticalSection::AutoLock call(&m_callLock);
    KSObject* arguments[kMaxArguments] = {};
    const int32_t count = make(arguments);
    KSMachineCallback gate(m_pMachine);
    KSObject* script = nullptr;
    if (gate.Entered() && !bridge_calls::MachineRefuses(m_pMachine)) {
      MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
      MSystem::SObject* target = m_script.GetTarget();
      script = target ? static_cast<KSObject*>(target) : nullptr;
      if (script) KSObject::AddRef(script);
      // The script object owns this sprite: a "dispose" in the callback
      // must not free it under the call (the caller drops the pin last).
      if (auto* wrapper = ks_cast<KSNativeObject>(script)) wrapper->PinNativeObject(pin);
    }
    if (script) {
      // A reset meanwhile aborts the call (a script that never returns
      // would keep it waiting for good).
      KSAbortOnClose abortable(m_pMachine, m_pContext);
      KSObject* result = m_pContext->CallMethod(script, method, arguments, count, 1, nullptr);
      const bool raised = m_pContext->HasException();
      if (raised) ReportCallbackException();
      answer = use(raised ? nullptr : result);
      m_pContext->ReleaseObject(result);
      m_pContext->ReleaseObject(script);
    }
    for (int32_t i = 0; i < count; ++i) m_pContext->ReleaseObject(arguments[i]);
  }
  return answer;
}

void Sprite::ReportCallbackException() {
  if (m_nErrorMode.load(std::memory_order_relaxed) != kErrorStdOut) {
    m_pContext->ClearException();
    return;
  }
  MSystem::SParserErrorLogger log;
  m_pContext->ReportException(&log);
  if (m_pContext->HasException()) m_pContext->ClearException();
  for (uint32_t i = 0; i < log.GetErrorCount(); ++i) {
    const MSystem::SParserErrorRecord* record = log.GetErrorAt(i);
    if (!record) continue;
    MSystem::SString text(u"exception:");
    text += record->message;
    text += u"\r\n";
    text += record->fileName;
    text += u"(";
    MSystem::SString line;
    line.Format(u"%d", record->line);
    text += line;
    text += u"):";
    text += record->lineText;
    text += u"\r\n";
    MirelGL::cout.WriteText(text.GetString(), static_cast<int32_t>(text.GetLength()));
  }
  MirelGL::cout.Flush();
}

// Each engine operation declares its pin first, so that it is dropped after
// every use of the sprite: the sprite may be deleted with it.
void Sprite::UpdateFrame(uint32_t msecElapsed) {
  MSystem::SSyncReference pin;
  MGLSprite::UpdateFrame(msecElapsed);
  Call(
      pin, u"onTimer",
      [this, msecElapsed](KSObject** arguments) {
        arguments[0] = m_pContext->NewInteger(static_cast<int64_t>(msecElapsed), 7);
        return 1;
      },
      [](KSObject*) { return false; });
}

bool Sprite::GetRectangle(MGLImageRect* rect) {
  MSystem::SSyncReference pin;
  const bool base = MGLSprite::GetRectangle(rect);
  MGLImageRect own;
  bool got = false;
  {
    MSystem::SCriticalSection::AutoLock call(&m_callLock);
    if (!m_pRect) return base;
    auto make = [this](KSObject** arguments) {
      arguments[0] = KSObject::AddRef(m_pRect);
      return 1;
    };
    got = Call(pin, u"getRenderRect", make, [this, &own](KSObject* result) {
      if (!result || !result->AsBoolean()) return false;
      // Read after the call: the script may have pointed the value at
      // other bytes meanwhile.
      const uint8_t* bytes = StructureRecord(m_pRect, kRectBytes);
      if (!bytes) return false;
      int32_t v[4];
      std::memcpy(v, bytes, sizeof v);
      own = MGLImageRect(v[0], v[1], static_cast<int32_t>(int64_t{v[0]} + v[2] - 1),
                         static_cast<int32_t>(int64_t{v[1]} + v[3] - 1));
      return true;
    });
  }
  if (!got) return base;
  if (!rect) return true;
  if (base) {
    // Edges are inclusive: x, y the left and top, w, h the right and bottom.
    rect->x = std::min(rect->x, own.x);
    rect->y = std::min(rect->y, own.y);
    rect->w = std::max(rect->w, own.w);
    rect->h = std::max(rect->h, own.h);
  } else {
    *rect = own;
  }
  return true;
}

bool Sprite::IsHitSprite(double x, double y) {
  MSystem::SSyncReference pin;
  if (MGLSprite::IsHitSprite(x, y)) return true;
  auto make = [this, x, y](KSObject** arguments) {
    arguments[0] = m_pContext->NewNumber(x);
    arguments[1] = m_pContext->NewNumber(y);
    return 2;
  };
  return Call(pin, u"isHitTest", make, [](KSObject* result) { return result && result->AsBoolean(); });
}

void Sprite::PaintChildren(MirelGL::MGLPaintContextInterface* context, int32_t eye) {
  MSystem::SSyncReference pin;
  MGLSprite::PaintChildren(context, eye);
  MSystem::SCriticalSection::AutoLock call(&m_callLock);
  KSClass* cls = m_pContext->GetClassByPath(u"RenderContext");
  if (!cls) return;
  // Borrowed for this call only.
  auto* wrapper = new KSNativeObject(nullptr, cls);
  wrapper->SetNativeReference(context);
  auto make = [this, wrapper, eye](KSObject** arguments) {
    arguments[0] = KSObject::AddRef(wrapper);
    arguments[1] = m_pContext->NewInteger(eye, 7);
    return 2;
  };
  Call(pin, u"onRender", make, [](KSObject*) { return false; });
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    wrapper->SetNativeReference(nullptr);
  }
  m_pContext->ReleaseObject(wrapper);
}

// ---- The class ---------------------------------------------------------------------------

bool KSRenderableSpriteClass::AcceptsNativeObject(MSystem::SObject* object) {
  return object && object->DynamicCast(&Sprite::m_RuntimeClass);
}

void KSRenderableSpriteClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
  DeclareMethods(this, context, &tracer, context->GetClassByPath(u"RenderContext") ? &kOnRenderTyped : &kOnRenderUntyped,
                 1);
}

}  // namespace Kavren
