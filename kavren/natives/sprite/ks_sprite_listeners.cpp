// "SpriteTimer" and "SpriteMouseListener": the bridge objects and the
// callback mechanism (see ks_sprite_classes.h for the lifetime rules).
#include <atomic>
#include <vector>

#include "kavren/ks_callback_gate.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren/natives/ks_2d_value_classes.h"
#include "kavren/natives/sprite/ks_sprite_bridge_calls.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLSprite;
using MSystem::SSyncReference;
using namespace bridge_calls;

// Lets script objects stand as sprite timers and mouse listeners: each bridge object is a script
// object and an engine callback object at once. An engine call enters one of the On... or After...
// handlers, which pack the arguments and hand them to InvokeCallback under a script method name,
// and the script's answer goes back to the sprite as a bool. Each bridge keeps an m_links list of
// the sprites it was noted with, and its destructor uses that list to take itself off them. The
// native functions further down answer script queries from the listener's pointer records, and the
// member tables tie names, signatures and bodies together for DefineMembers.
KS_NATIVE_CLASS_RECORD(KSSpriteTimerClass, KSClass)
KS_NATIVE_CLASS_RECORD(KSSpriteMouseListenerClass, KSClass)

namespace {

using Args = KSContext::SArgList;
constexpr int32_t kInteger64 = 7;

}  // namespace

// ---------------------------------------------------------------------------
// Links to sprites

KSSpriteBridgeLinks::~KSSpriteBridgeLinks() {
  // The list holds plain pointers to heap-made references and owns them, so they have to be
  // deleted by hand. Only the references go here; the sprites they point to are not touched.
  for (uint32_t i = 0; i < m_sprites.GetLength(); ++i) delete m_sprites[i];
}

// Records a sprite at most once, comparing by target address, so noting the same sprite twice
// leaves one entry. The destructors of the timer and the listener work through these links, so a
// sprite that holds the bridge without being noted here would not be told when the bridge goes.
void KSSpriteBridgeLinks::NoteSprite(MGLSprite* sprite) {
  if (!sprite) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  MSystem::SObject* target = sprite;
  // Entries of sprites gone are dropped on the way, so the list stays as
  // long as the living sprites only.
  for (uint32_t i = m_sprites.GetLength(); i-- > 0;) {
    // The walk runs from the end, so RemoveAt(i) moves only entries already looked at. With
    // entries A, gone, B, the walk sees B, removes index 1, then goes on to A at index 0. A match
    // ends the walk at once, and gone entries before it wait for a later call.
    if (m_sprites[i]->GetTarget() == target) return;
    // A reference whose sprite is gone gives a null target. It cannot be taken for the new sprite
    // above, because target is never null at this point.
    if (!m_sprites[i]->GetTarget()) {
      delete m_sprites[i];
      m_sprites.RemoveAt(i);
    }
  }
  if (auto* entry = new SSyncReference(target)) m_sprites.Add(entry);
}

// ---------------------------------------------------------------------------
// SpriteTimer

ZSLRuntimeClass KSSpriteTimer::m_RuntimeClass = {"Kavren::KSSpriteTimer", &KSGenericObject::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* KSSpriteTimer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* KSSpriteTimer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The record's base link leads to KSGenericObject only, so the script owner and the engine timer
// chain need tests of their own. The same three tests stand in DynamicCast; a record accepted in
// one place and not the other would make the type check and the cast disagree.
bool KSSpriteTimer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return IsOwnRecord(&m_RuntimeClass, rc) || rc == &KSScriptOwner::m_RuntimeClass ||
         MirelGL::MGLSpriteTimer::m_RuntimeClass.IsDerivedFrom(rc);
}
// Several bases of this object lead to ZSLObject at different addresses, so each branch casts to
// one chosen base first and only then to ZSLObject. The caller gets the address of the part it
// asked for, and null when no branch knows the record.
ZSLObject* KSSpriteTimer::DynamicCast(const ZSLRuntimeClass* rc) {
  // The script chain first: SObject and ZSLObject give the script part.
  if (IsOwnRecord(&m_RuntimeClass, rc)) return static_cast<ZSLObject*>(static_cast<KSObject*>(this));
  if (rc == &KSScriptOwner::m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<KSScriptOwner*>(this));
  if (MirelGL::MGLSpriteTimer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MirelGL::MGLSpriteTimer*>(this));
  return nullptr;
}

// The machine is handed to the links, and the callbacks and call guards below fetch it from there.
// A new timer starts with no sprites.
KSSpriteTimer::KSSpriteTimer(KSClass* cls, KSVirtualMachine* machine)
    : KSGenericObject(cls, kKindGenericObject, 0), m_links(machine) {}

KSSpriteTimer::~KSSpriteTimer() {
  // Before anything goes: no sprite list keeps this timer, and no sprite
  // can start a call (it acquires under the lock RemoveTimer takes).
  m_links.LeaveSprites([this](MGLSprite* sprite) { sprite->RemoveTimer(this); });
}

// The copy takes the class and the script members but starts with empty links of its own, so it is
// not a timer of any sprite the original serves. Without a context it falls back on the original's
// machine. Duplicate follows the same path and differs only in copying the members through
// DuplicateFrom.
KSObject* KSSpriteTimer::Clone(KSContext* context) {
  auto* copy = new KSSpriteTimer(GetClass(), context ? context->GetMachine() : m_links.GetMachine());
  if (copy) copy->m_members.CloneFrom(context, m_members);
  return copy;
}

KSObject* KSSpriteTimer::Duplicate(KSContext* context) {
  auto* copy = new KSSpriteTimer(GetClass(), context ? context->GetMachine() : m_links.GetMachine());
  if (copy) copy->m_members.DuplicateFrom(context, m_members);
  return copy;
}

// The helper gets the reference count itself along with the machine, as it decides on the count
// whether a call may start. A false result means the call must not be made; after a true one,
// ReleaseCall is the counterpart. The mouse listener uses the same pair.
bool KSSpriteTimer::AcquireCall() { return AcquireBridgeCall(m_nRefCount, m_links.GetMachine()); }
void KSSpriteTimer::ReleaseCall() { ReleaseBridgeCall(this, m_links.GetMachine()); }

// The lambda fills the argument slots and returns how many it filled. Their order has to match the
// onTimer row in kTimerMethods: the sprite, then the milliseconds.
bool KSSpriteTimer::OnTimer(MGLSprite* sprite, uint32_t msecPast) {
  return InvokeCallback(this, m_links.GetMachine(), u"onTimer", [&](KSContext* context, KSObject** arguments) {
    arguments[0] = WrapSprite(context, sprite);
    // Widening the unsigned value keeps it positive: 4294967295 reaches the script as that number
    // and not as -1.
    arguments[1] = context->NewInteger(static_cast<int64_t>(msecPast), kInteger64);
    return 2;
  });
}

// ---------------------------------------------------------------------------
// SpriteMouseListener

ZSLRuntimeClass KSSpriteMouseListener::m_RuntimeClass = {"Kavren::KSSpriteMouseListener",
                                                         &KSGenericObject::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* KSSpriteMouseListener::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* KSSpriteMouseListener::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// Same scheme as the timer, with the engine's mouse listener chain in place of the timer chain.
// Keep these tests in step with DynamicCast below.
bool KSSpriteMouseListener::IsKindOf(const ZSLRuntimeClass* rc) const {
  return IsOwnRecord(&m_RuntimeClass, rc) || rc == &KSScriptOwner::m_RuntimeClass ||
         MirelGL::MGLSpriteMouseStateListener::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* KSSpriteMouseListener::DynamicCast(const ZSLRuntimeClass* rc) {
  if (IsOwnRecord(&m_RuntimeClass, rc)) return static_cast<ZSLObject*>(static_cast<KSObject*>(this));
  if (rc == &KSScriptOwner::m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<KSScriptOwner*>(this));
  if (MirelGL::MGLSpriteMouseStateListener::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MirelGL::MGLSpriteMouseStateListener*>(this));
  return nullptr;
}

KSSpriteMouseListener::KSSpriteMouseListener(KSClass* cls, KSVirtualMachine* machine)
    : KSGenericObject(cls, kKindGenericObject, 0), m_links(machine) {}

// This has to happen in the destructor's body, while the listener part and its overrides still
// exist; once the body ends, a sprite calling in would meet a half-destroyed object. The sprite is
// given EngineObject(), the engine-side pointer, and not the script-side one.
KSSpriteMouseListener::~KSSpriteMouseListener() {
  m_links.LeaveSprites([this](MGLSprite* sprite) { sprite->DetachMouseListener(EngineObject()); });
}

// As with the timer, a copy carries the script members over but is attached to no sprite, since
// its links start empty. Pointer records are not copied here either.
KSObject* KSSpriteMouseListener::Clone(KSContext* context) {
  auto* copy = new KSSpriteMouseListener(GetClass(), context ? context->GetMachine() : m_links.GetMachine());
  if (copy) copy->m_members.CloneFrom(context, m_members);
  return copy;
}

KSObject* KSSpriteMouseListener::Duplicate(KSContext* context) {
  auto* copy = new KSSpriteMouseListener(GetClass(), context ? context->GetMachine() : m_links.GetMachine());
  if (copy) copy->m_members.DuplicateFrom(context, m_members);
  return copy;
}

bool KSSpriteMouseListener::AcquireCall() { return AcquireBridgeCall(m_nRefCount, m_links.GetMachine()); }
void KSSpriteMouseListener::ReleaseCall() { ReleaseBridgeCall(this, m_links.GetMachine()); }

// Shared path of the callbacks that carry a position. The four slots follow the order of
// kPointerParameters: sprite, x, y, flags. A change to one needs the same change to the other.
bool KSSpriteMouseListener::CallPointer(const char16_t* name, MGLSprite* sprite, double x, double y, uint64_t flags) {
  return InvokeCallback(this, m_links.GetMachine(), name, [&](KSContext* context, KSObject** arguments) {
    arguments[0] = WrapSprite(context, sprite);
    arguments[1] = context->NewNumber(x);
    arguments[2] = context->NewNumber(y);
    // The cast to signed keeps all 64 bits. A flags word with its top bit set looks negative to
    // the script, but GetMouseID casts it back to the same unsigned value.
    arguments[3] = context->NewInteger(static_cast<int64_t>(flags), kInteger64);
    return 4;
  });
}

// The pointer's record is updated before the script runs, so a getMousePointAt call made inside
// onMouseMove already sees the new position. Swapping the two lines would show the script the
// previous one.
bool KSSpriteMouseListener::OnMouseMove(MGLSprite* sprite, double x, double y, uint64_t flags) {
  UpdatePointer(x, y, MirelGL::SpriteEventFlag::Pointer(flags));
  return CallPointer(u"onMouseMove", sprite, x, y, flags);
}

// The base class runs first, so when the script's onMouseLeave starts, the queries no longer find
// the leaving pointer. The engine method returns nothing, and InvokeCallback's result is therefore
// dropped.
void KSSpriteMouseListener::OnMouseLeave(MGLSprite* sprite, uint64_t flags) {
  MGLSpriteMouseStateListener::OnMouseLeave(sprite, flags);  // drops the pointer's record
  InvokeCallback(this, m_links.GetMachine(), u"onMouseLeave", [&](KSContext* context, KSObject** arguments) {
    arguments[0] = WrapSprite(context, sprite);
    arguments[1] = context->NewInteger(static_cast<int64_t>(flags), kInteger64);
    return 2;
  });
}

// Has its own lambda because the wheel step sits between the sprite and the position, which makes
// five slots. The signed delta is widened with its sign, so -120 stays -120.
bool KSSpriteMouseListener::OnMouseWheel(MGLSprite* sprite, int32_t delta, double x, double y, uint64_t flags) {
  return InvokeCallback(this, m_links.GetMachine(), u"onMouseWheel", [&](KSContext* context, KSObject** arguments) {
    arguments[0] = WrapSprite(context, sprite);
    arguments[1] = context->NewInteger(delta, kInteger64);
    arguments[2] = context->NewNumber(x);
    arguments[3] = context->NewNumber(y);
    arguments[4] = context->NewInteger(static_cast<int64_t>(flags), kInteger64);
    return 5;
  });
}

// Each use defines one handler that passes its arguments on to CallPointer under the given script
// name. OnMouseMove is written out above because it has to update the pointer's record as well.
#define KS_POINTER_CALLBACK(Engine, script)                                                    \
  bool KSSpriteMouseListener::Engine(MGLSprite* sprite, double x, double y, uint64_t flags) { \
    return CallPointer(script, sprite, x, y, flags);                                           \
  }
// The script name of each line has to be spelled exactly as its row in kMouseListenerMethods,
// since the callback goes by name.
KS_POINTER_CALLBACK(OnLButtonDown, u"onLButtonDown")
KS_POINTER_CALLBACK(OnLButtonUp, u"onLButtonUp")
KS_POINTER_CALLBACK(OnLButtonDblClk, u"onLButtonDblClk")
KS_POINTER_CALLBACK(OnRButtonDown, u"onRButtonDown")
KS_POINTER_CALLBACK(OnRButtonUp, u"onRButtonUp")
KS_POINTER_CALLBACK(OnRButtonDblClk, u"onRButtonDblClk")
KS_POINTER_CALLBACK(OnMButtonDown, u"onMButtonDown")
KS_POINTER_CALLBACK(OnMButtonUp, u"onMButtonUp")
KS_POINTER_CALLBACK(OnMButtonDblClk, u"onMButtonDblClk")
KS_POINTER_CALLBACK(AfterLButtonDown, u"afterLButtonDown")
KS_POINTER_CALLBACK(AfterLButtonUp, u"afterLButtonUp")
KS_POINTER_CALLBACK(AfterLButtonDblClk, u"afterLButtonDblClk")
KS_POINTER_CALLBACK(AfterRButtonDown, u"afterRButtonDown")
KS_POINTER_CALLBACK(AfterRButtonUp, u"afterRButtonUp")
KS_POINTER_CALLBACK(AfterRButtonDblClk, u"afterRButtonDblClk")
KS_POINTER_CALLBACK(AfterMButtonDown, u"afterMButtonDown")
KS_POINTER_CALLBACK(AfterMButtonUp, u"afterMButtonUp")
KS_POINTER_CALLBACK(AfterMButtonDblClk, u"afterMButtonDblClk")
#undef KS_POINTER_CALLBACK

// ---------------------------------------------------------------------------
// Class objects

namespace {

// Stock body for the events that answer a boolean. A script class that leaves such an event out
// therefore answers false for it, where the bare onTimer, which has no body, fails.
KSObject* ReturnFalse(KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t) {
  return context->NewBoolean(0);
}
KSObject* DoNothing(KSContext*, uintptr_t, KSObject*, KSObject**, int32_t) { return nullptr; }

// Unwraps the receiver and casts it to the listener. On a null or foreign receiver it raises and
// returns null, so each caller has to test the result and return null without going on.
KSSpriteMouseListener* ListenerThis(KSContext* context, KSObject* self) {
  auto* listener = ks_cast<KSSpriteMouseListener>(self ? self->GetObject() : nullptr);
  if (!listener) RaiseOnce(context, u"this が SpriteMouseStateListener ではありません");
  return listener;
}

// The pointer index; one past 32 bits or negative is out of every range.
uint32_t IndexArgument(KSObject** arguments, int32_t count) {
  const int64_t index = Args(arguments, static_cast<uint32_t>(count)).GetInteger64(0, 0);
  return index < 0 || index > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(index);
}

KSObject* GetPointerCount(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSSpriteMouseListener* listener = ListenerThis(context, self);
  return listener ? NewUnsigned32(context, listener->GetPointerCount()) : nullptr;
}

KSObject* FindMouseIndexById(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSSpriteMouseListener* listener = ListenerThis(context, self);
  if (!listener) return nullptr;
  // An id keeps its low 32 bits and is not clamped as an index is. An id that a script holds as -1
  // and one it holds as 4294967295 thus name the same pointer.
  const auto id = static_cast<uint32_t>(Args(arguments, static_cast<uint32_t>(count)).GetInteger64(0, 0));
  return NewSigned32(context, listener->FindMouseIndexById(id));
}

// An index the listener refuses gives the script null and raises nothing; only a wrong receiver
// raises. The receiver is tested first in the condition, so the listener is not used when it is
// null.
KSObject* GetMousePointAt(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSSpriteMouseListener* listener = ListenerThis(context, self);
  MirelGL::MGLDoublePoint point;
  if (!listener || !listener->GetMousePointAt(IndexArgument(arguments, count), &point)) return nullptr;
  KSObject* vector = context->CreateInstanceByTypeName(u"Vector2D");
  if (!vector) return nullptr;
  context->SetNumberMember(vector, u"x", point.x);
  context->SetNumberMember(vector, u"y", point.y);
  return vector;
}

KSObject* IsLButtonDownAt(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSSpriteMouseListener* listener = ListenerThis(context, self);
  return listener ? context->NewBoolean(listener->IsLButtonDownAt(IndexArgument(arguments, count))) : nullptr;
}

KSObject* IsRButtonDownAt(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSSpriteMouseListener* listener = ListenerThis(context, self);
  return listener ? context->NewBoolean(listener->IsRButtonDownAt(IndexArgument(arguments, count))) : nullptr;
}

// Returns an array of Vector2D, filled by writing into its memory instead of setting members one
// by one. With no button held it is an empty array, not null.
KSObject* EnumerateLDownPoints(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSSpriteMouseListener* listener = ListenerThis(context, self);
  if (!listener) return nullptr;
  MSystem::SArray<MirelGL::MGLDoublePoint> points;
  const uint32_t n = listener->EnumerateLDownPoints(&points);
  KSObject* array = context->NewObjectByClassName(u"Vector2D", n);
  if (!array || n == 0) return array;
  // Each element takes 8 bytes, two 4-byte floats. For three points 24 bytes are asked for, and
  // the last point lands at offset 16. If the memory cannot be had, the array is returned without
  // the points filled in.
  if (uint8_t* record = StructureRecord(array, n * 8)) {
    for (uint32_t i = 0; i < n; ++i) {
      // The engine's doubles are narrowed to floats to fit the element layout, so very fine
      // fractions are lost here but not in GetMousePointAt, which sets its members from doubles.
      const float xy[2] = {static_cast<float>(points[i].x), static_cast<float>(points[i].y)};
      std::memcpy(record + i * 8, xy, 8);
    }
  }
  return array;
}

// Static, so it needs no listener. It takes the id out of the flags with the same call OnMouseMove
// uses, so the result can be passed to findMouseIndexById.
KSObject* GetMouseID(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  const auto flags = static_cast<uint64_t>(Args(arguments, static_cast<uint32_t>(count)).GetInteger64(0, 0));
  return NewUnsigned32(context, MirelGL::SpriteEventFlag::Pointer(flags));
}

constexpr const char16_t* kPointerParameters = u"Sprite sprite, double xPos, double yPos, long nFlags";

const KSNativeMember kTimerMethods[] = {
    // No body: a script class gives it; calling the bare one fails.
    {u"onTimer", u"boolean", u"Sprite sprite, int msecPast", nullptr, KSClass::kNativeAbstract},
};

// The query rows lead to native bodies and are const; the event rows carry stock bodies that a
// script class overrides. A new event needs a row here and a handler that calls the same name with
// the same argument order.
const KSNativeMember kMouseListenerMethods[] = {
    {u"getPointerCount", u"int", u"", GetPointerCount, kMemberConst},
    {u"findMouseIndexById", u"int", u"int idMouse", FindMouseIndexById, kMemberConst},
    {u"getMousePointAt", u"Vector2D", u"int i", GetMousePointAt, kMemberConst},
    {u"isLButtonDownAt", u"boolean", u"int i", IsLButtonDownAt, kMemberConst},
    {u"isRButtonDownAt", u"boolean", u"int i", IsRButtonDownAt, kMemberConst},
    {u"enumerateLDownPoints", u"Vector2D", u"", EnumerateLDownPoints, kMemberConst},
    {u"onMouseMove", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"onMouseLeave", nullptr, u"Sprite sprite, long nFlags", DoNothing, kMemberPlain},
    {u"onMouseWheel", u"boolean", u"Sprite sprite, int zDelta, double xPos, double yPos, long nFlags", ReturnFalse,
     kMemberPlain},
    {u"onLButtonDown", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"onLButtonUp", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"onLButtonDblClk", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"onRButtonDown", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"onRButtonUp", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"onRButtonDblClk", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"onMButtonDown", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"onMButtonUp", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"onMButtonDblClk", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"afterLButtonDown", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"afterLButtonUp", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"afterLButtonDblClk", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"afterRButtonDown", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"afterRButtonUp", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"afterRButtonDblClk", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"afterMButtonDown", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"afterMButtonUp", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
    {u"afterMButtonDblClk", u"boolean", kPointerParameters, ReturnFalse, kMemberPlain},
};

const KSNativeMember kMouseListenerStatics[] = {
    {u"getMouseID", u"int", u"long nFlags", GetMouseID, 0},
};

}  // namespace

void KSSpriteTimerClass::DefineMembers(KSContext* context) {
  // The prototype is a complete bridge object with the machine set, so a copy made of it through
  // Clone is a bridge object too and not a bare script object.
  SetPrototypeObject(context, new KSSpriteTimer(this, context->GetMachine()));
  MSystem::SParserErrorTracer errors;
  DeclareMethods(this, context, &errors, kTimerMethods, RowCount(kTimerMethods));
}

void KSSpriteMouseListenerClass::DefineMembers(KSContext* context) {
  SetPrototypeObject(context, new KSSpriteMouseListener(this, context->GetMachine()));
  MSystem::SParserErrorTracer errors;
  DeclareMethods(this, context, &errors, kMouseListenerMethods, RowCount(kMouseListenerMethods));
  DeclareStaticFunctions(this, context, &errors, kMouseListenerStatics, RowCount(kMouseListenerStatics));
}

}  // namespace Kavren
