// "SpriteKeyListener": the key listener bridge (keys, characters, input
// method composition, commands) and its class objects. Lifetime, pinning
// and the callback mechanism are those of the other bridges
// (ks_sprite_classes.h, ks_sprite_bridge_calls.h).
#include <string>

#include "kavren/natives/sprite/ks_lettering_classes.h"
#include "kavren/natives/sprite/ks_sprite_bridge_calls.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLSprite;
using MirelGL::MGLSpriteKeyListener;
using namespace bridge_calls;

KS_IMPLEMENT_OWNER_CLASS(KSSpriteKeyListenerClass, KSClass, "Kavren::KSSpriteKeyListenerClass")
KS_IMPLEMENT_OWNER_CLASS(KSSpriteKeyListenerClass::StartCompositionClass, KSClass,
                         "Kavren::KSSpriteKeyListenerClass::StartCompositionClass")
KS_IMPLEMENT_OWNER_CLASS(KSSpriteKeyListenerClass::CompositionStringClass, KSClass,
                         "Kavren::KSSpriteKeyListenerClass::CompositionStringClass")

namespace {

constexpr int32_t kInteger64 = 7;
constexpr int32_t kChar16 = 4;  // the machine's unsigned 16-bit kind ("char")

void DropException(KSContext* context) {
  if (context->HasException()) context->ClearException();
}

// A new object of the nested class by its path; null when it cannot be made.
KSObject* NewNested(KSContext* context, const char16_t* path) {
  KSObject* object = context->NewPointerByClassName(path);
  DropException(context);
  return object;
}

// The named member's object (one reference), or null when it is missing
// or holds no object.
KSObject* MemberObject(KSContext* context, KSObject* object, const char16_t* name) {
  KSObject* member = object->GetMember(context, name);
  DropException(context);
  if (member && !member->GetObject()) {
    context->ReleaseObject(member);
    return nullptr;
  }
  return member;
}

int32_t Int32Member(KSContext* context, KSObject* object, const char16_t* name) {
  const int64_t value = context->GetIntegerMember(object, name, 0, nullptr);
  DropException(context);
  return static_cast<int32_t>(value);
}

}  // namespace

// The face text of the last composition start on this thread (standard
// memory: it outlives bridges and machines, and stays off the engine's
// heap counts).
namespace {
thread_local std::u16string t_face;
}  // namespace

// ---------------------------------------------------------------------------
// The bridge

ZSLRuntimeClass KSSpriteKeyListener::m_RuntimeClass = {"Kavren::KSSpriteKeyListener", &KSGenericObject::m_RuntimeClass,
                                                       nullptr};
const ZSLRuntimeClass* KSSpriteKeyListener::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* KSSpriteKeyListener::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool KSSpriteKeyListener::IsKindOf(const ZSLRuntimeClass* rc) const {
  return IsOwnRecord(&m_RuntimeClass, rc) || rc == &KSScriptOwner::m_RuntimeClass ||
         MGLSpriteKeyListener::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* KSSpriteKeyListener::DynamicCast(const ZSLRuntimeClass* rc) {
  if (IsOwnRecord(&m_RuntimeClass, rc)) return static_cast<ZSLObject*>(static_cast<KSObject*>(this));
  if (rc == &KSScriptOwner::m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<KSScriptOwner*>(this));
  if (MGLSpriteKeyListener::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MGLSpriteKeyListener*>(this));
  return nullptr;
}

KSSpriteKeyListener::KSSpriteKeyListener(KSClass* cls, KSVirtualMachine* machine)
    : KSGenericObject(cls, kKindGenericObject, 0), m_links(machine) {}

KSSpriteKeyListener::~KSSpriteKeyListener() {
  m_links.LeaveSprites([this](MGLSprite* sprite) { sprite->DetachKeyListener(EngineObject()); });
}

// Copies start without face texts.
KSObject* KSSpriteKeyListener::Clone(KSContext* context) {
  auto* copy = new KSSpriteKeyListener(GetClass(), context ? context->GetMachine() : m_links.GetMachine());
  if (copy) copy->m_members.CloneFrom(context, m_members);
  return copy;
}

KSObject* KSSpriteKeyListener::Duplicate(KSContext* context) {
  auto* copy = new KSSpriteKeyListener(GetClass(), context ? context->GetMachine() : m_links.GetMachine());
  if (copy) copy->m_members.DuplicateFrom(context, m_members);
  return copy;
}

bool KSSpriteKeyListener::AcquireCall() { return AcquireBridgeCall(m_nRefCount, m_links.GetMachine()); }
void KSSpriteKeyListener::ReleaseCall() { ReleaseBridgeCall(this, m_links.GetMachine()); }

bool KSSpriteKeyListener::OnKeyDown(MGLSprite* sprite, uint64_t vkey, uint64_t flags) {
  return InvokeCallback(this, m_links.GetMachine(), u"onKeyDown", [&](KSContext* context, KSObject** arguments) {
    arguments[0] = WrapSprite(context, sprite);
    arguments[1] = context->NewInteger(static_cast<int64_t>(vkey), kInteger64);
    arguments[2] = context->NewInteger(static_cast<int64_t>(flags), kInteger64);
    return 3;
  });
}

bool KSSpriteKeyListener::OnKeyUp(MGLSprite* sprite, uint64_t vkey, uint64_t flags) {
  return InvokeCallback(this, m_links.GetMachine(), u"onKeyUp", [&](KSContext* context, KSObject** arguments) {
    arguments[0] = WrapSprite(context, sprite);
    arguments[1] = context->NewInteger(static_cast<int64_t>(vkey), kInteger64);
    arguments[2] = context->NewInteger(static_cast<int64_t>(flags), kInteger64);
    return 3;
  });
}

bool KSSpriteKeyListener::OnChar(MGLSprite* sprite, uint32_t code) {
  return InvokeCallback(this, m_links.GetMachine(), u"onChar", [&](KSContext* context, KSObject** arguments) {
    arguments[0] = WrapSprite(context, sprite);
    arguments[1] = context->NewInteger(static_cast<int64_t>(code & 0xFFFFu), kChar16);
    return 2;
  });
}

bool KSSpriteKeyListener::OnStartComposition(MGLSprite* sprite, StartComposition* start) {
  KSObject* form = nullptr;
  return InvokeCallbackThen(
      this, m_links.GetMachine(), u"onStartComposition",
      [&](KSContext* context, KSObject** arguments) {
        arguments[0] = WrapSprite(context, sprite);
        form = NewNested(context, u"SpriteKeyListener.StartComposition");
        arguments[1] = form;
        return 2;
      },
      [&](KSContext* context, KSObject* result) {
        const bool truth = result->AsBoolean();
        KSObject* object = form ? form->GetObject() : nullptr;
        if (!object || !start) return truth;
        // The record as the script left the form, whatever the answer.
        start->nFlags = static_cast<uint32_t>(context->GetIntegerMember(object, u"nFlags", 0, nullptr));
        DropException(context);
        if (KSObject* point = MemberObject(context, object, u"ptStart")) {
          start->ptStart.x = Int32Member(context, point->GetObject(), u"x");
          start->ptStart.y = Int32Member(context, point->GetObject(), u"y");
          context->ReleaseObject(point);
        }
        if (KSObject* area = MemberObject(context, object, u"rctArea")) {
          start->rctArea.x = Int32Member(context, area->GetObject(), u"x");
          start->rctArea.y = Int32Member(context, area->GetObject(), u"y");
          start->rctArea.w = Int32Member(context, area->GetObject(), u"w");
          start->rctArea.h = Int32Member(context, area->GetObject(), u"h");
          context->ReleaseObject(area);
        }
        if (KSObject* font = MemberObject(context, object, u"fsFontStyle")) {
          MSystem::SString face;
          KSFontStyleClass::ReadFontStyle(context, font->GetObject(), start->fsFontStyle, face);
          if (start->fsFontStyle.strFace && start->fsFontStyle.strFace == face.GetString()) {
            // Into the thread's holder: the local text and the bridge may
            // both be gone when the engine copies the face.
            t_face.assign(face.GetString());
            start->fsFontStyle.strFace = t_face.c_str();
          }
          context->ReleaseObject(font);
        }
        return truth;
      });
}

bool KSSpriteKeyListener::OnEndComposition(MGLSprite* sprite) {
  return InvokeCallback(this, m_links.GetMachine(), u"onEndComposition", [&](KSContext* context, KSObject** arguments) {
    arguments[0] = WrapSprite(context, sprite);
    return 1;
  });
}

bool KSSpriteKeyListener::OnCompositionString(MGLSprite* sprite, const CompositionString* composition) {
  return InvokeCallback(
      this, m_links.GetMachine(), u"onCompositionString", [&](KSContext* context, KSObject** arguments) {
        arguments[0] = WrapSprite(context, sprite);
        KSObject* form = NewNested(context, u"SpriteKeyListener.CompositionString");
        if (KSObject* object = form ? form->GetObject() : nullptr) {
          // The engine's record has no flags word.
          context->SetIntegerMember(object, u"nFlags", 0);
          if (composition) {
            context->SetStringMember(object, u"strComposition", composition->strComposition.GetString());
            context->SetIntegerMember(object, u"nStart", static_cast<uint32_t>(composition->nStart));
            context->SetIntegerMember(object, u"nCount", static_cast<uint32_t>(composition->nCount));
          }
          DropException(context);
        }
        arguments[1] = form;
        return 2;
      });
}

bool KSSpriteKeyListener::OnCommand(MGLSprite* sprite, const char16_t* command, uint64_t param, uint64_t code,
                                    int32_t priority, bool overwritable) {
  return InvokeCallback(this, m_links.GetMachine(), u"onCommand", [&](KSContext* context, KSObject** arguments) {
    arguments[0] = WrapSprite(context, sprite);
    arguments[1] = context->NewString(command ? command : u"");
    arguments[2] = context->NewInteger(static_cast<int64_t>(param), kInteger64);
    arguments[3] = context->NewInteger(static_cast<int64_t>(code), kInteger64);
    arguments[4] = NewSigned32(context, priority);
    arguments[5] = context->NewBoolean(overwritable ? 1 : 0);
    return 6;
  });
}

// ---------------------------------------------------------------------------
// Class objects

namespace {

KSObject* ReturnFalse(KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t) { return context->NewBoolean(0); }

const KSNativeMember kKeyListenerMethods[] = {
    {u"onKeyDown", u"boolean", u"Sprite sprite, long nVirtKey, long nFlags", ReturnFalse, kMemberPlain},
    {u"onKeyUp", u"boolean", u"Sprite sprite, long nVirtKey, long nFlags", ReturnFalse, kMemberPlain},
    {u"onChar", u"boolean", u"Sprite sprite, char codeChar", ReturnFalse, kMemberPlain},
    {u"onStartComposition", u"boolean", u"Sprite sprite, SpriteKeyListener.StartComposition iscForm", ReturnFalse,
     kMemberPlain},
    {u"onEndComposition", u"boolean", u"Sprite sprite", ReturnFalse, kMemberPlain},
    {u"onCompositionString", u"boolean", u"Sprite sprite, SpriteKeyListener.CompositionString icsComp", ReturnFalse,
     kMemberPlain},
    {u"onCommand", u"boolean",
     u"Sprite sprite, String strCmd, long nParam, long nCode, int nPriority, boolean fOverwritable", ReturnFalse,
     kMemberPlain},
};

void AddObjectMember(KSContext* context, KSObject* object, const char16_t* name, const char16_t* className) {
  KSObject* value = NewNested(context, className);
  if (value) context->ReleaseObject(object->CreateMember(context, name, value));
  DropException(context);
}

}  // namespace

void KSSpriteKeyListenerClass::StartCompositionClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  context->CreateIntegerMember(prototype, u"nFlags", 0, 0);
  AddObjectMember(context, prototype, u"ptStart", u"Point");
  AddObjectMember(context, prototype, u"rctArea", u"Rect");
  AddObjectMember(context, prototype, u"fsFontStyle", u"FontStyle");
}

void KSSpriteKeyListenerClass::CompositionStringClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  context->CreateIntegerMember(prototype, u"nFlags", 0, 0);
  context->CreateStringMember(prototype, u"strComposition", u"", 0);
  context->CreateIntegerMember(prototype, u"nStart", 0, 0);
  context->CreateIntegerMember(prototype, u"nCount", 0, 0);
}

void KSSpriteKeyListenerClass::DefineMembers(KSContext* context) {
  if (!context) return;
  DeclareNestedClass(this, context, new StartCompositionClass(GetClass(), u"StartComposition"));
  DeclareNestedClass(this, context, new CompositionStringClass(GetClass(), u"CompositionString"));
  SetPrototypeObject(context, new KSSpriteKeyListener(this, context->GetMachine()));
  MSystem::SParserErrorTracer errors;
  DeclareMethods(this, context, &errors, kKeyListenerMethods, RowCount(kKeyListenerMethods));
}

}  // namespace Kavren
