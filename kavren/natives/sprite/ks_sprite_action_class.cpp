// "SpriteAction": the script face of MGLSpriteAction. An action belongs
// to its wrapper until "addAction" moves it into a sprite's queue. Changes
// of a queued action take the sync lock of the sprite whose queue holds it
// (the lock its updates take). The wrapper of a queued action carries a
// borrowing wrapper of that sprite as an attachment, so the lock is taken
// before the action is looked up: an update that ends (and frees) the
// action meanwhile leaves the wrapper stale, never dangling.
#include <vector>

#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "system/s_parser_error.h"
#include "system/s_scoped_locks.h"

namespace Kavren {

using MirelGL::MGLSprite;
using MirelGL::MGLSpriteAction;

// Lets scripts configure a sprite action: its type, its timing, a target to move towards or a
// curve to follow. Each method in the table runs through KSMethod, which takes QueueLock from the
// script object, finds the action and then calls the body. The body reads its arguments, takes
// ActionLock from the action itself and makes one engine call. Curve arguments are first copied
// out of the script's buffer into engine arrays. DefineMembers registers the constants, the
// constructor and the methods.
KS_IMPLEMENT_OWNER_CLASS(KSSpriteActionClass, RGenericNativeObjectClass, "Kavren::KSSpriteActionClass")

namespace {

using Args = KSContext::SArgList;

// The sprite's lock for the change of a queued action; nothing for one
// no queue holds.
struct ActionLock : MGLSprite::SyncLock {
  // Asks the action itself which sprite queues it, whereas QueueLock asks the wrapper. For a
  // queued action both normally name the same sprite, so one thread takes that lock twice and the
  // code relies on it being re-entrant.
  explicit ActionLock(MGLSpriteAction* action) : MGLSprite::SyncLock(action->GetQueueSprite()) {}
};

// The sprite a queued action's wrapper names, or null.
MGLSprite* QueueSpriteOf(KSObject* self) {
  // A null "this", or one that is not a native wrapper, gives null here and so no lock; rejecting
  // such a receiver is left to the lookup of the action that follows.
  auto* wrapper = ks_cast<KSNativeObject>(self ? self->GetObject() : nullptr);
  MSystem::SObject* object = wrapper ? wrapper->FindAttachedEngineObject(&MGLSprite::m_RuntimeClass) : nullptr;
  // The attachment is held as a plain SObject, so DynamicCast supplies the sprite part before the
  // static cast gives it its type.
  return object ? static_cast<MGLSprite*>(object->DynamicCast(&MGLSprite::m_RuntimeClass)) : nullptr;
}

// The lock of that sprite, for the whole native: taken before the
// wrapper's action is looked up.
struct QueueLock : MGLSprite::SyncLock {
  // Uses only the script object and never touches the action, which may already be freed at this
  // point. The unused context parameter is there because KSMethod builds its lock type from a
  // context and a script object.
  QueueLock(KSContext*, KSObject* self) : MGLSprite::SyncLock(QueueSpriteOf(self)) {}
};

const KSWrapperReceiver kActionReceiver = {u"SpriteAction", nullptr, nullptr};

using ActionThis = KSWrapperThis<MGLSpriteAction, kActionReceiver>;

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  // The action is created only once the check has returned a wrapper to own it, so a rejected
  // constructor call allocates nothing.
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"SpriteAction"))
    wrapper->SetNativeObject(new MGLSpriteAction);
  return nullptr;
}

KS_METHOD_BODY(SetActionType, ActionThis, action) {
  ActionLock lock(action);
  // The fallback 0 equals the constant "actionOnce". Other values go to the engine as given.
  action->SetActionType(args.GetInteger(0, 0));
  return nullptr;
}

KS_METHOD_BODY(SetDuration, ActionThis, action) {
  ActionLock lock(action);
  // Argument 0 is the duration and argument 1 the delay, both in milliseconds. The fallback 0 for
  // the delay repeats the default in the method table; the two must stay equal.
  action->SetDuration(static_cast<uint32_t>(args.GetInteger(0, 0)), static_cast<uint32_t>(args.GetInteger(1, 0)));
  return nullptr;
}

// The sprite argument of the "...To" methods, or null after raising
// "SpriteAction.<name> の引数が null です".
MGLSprite* TargetSprite(KSContext* context, const Args& args, const char16_t* name) {
  // The sprite is always argument 0 of these methods. The method name is passed in only for the
  // message, so setMoveTo without a sprite raises "SpriteAction.setMoveTo の引数が null です".
  MGLSprite* sprite = SpriteArgument(args, 0);
  if (!sprite) {
    MSystem::SString text(u"SpriteAction.");
    text += name;
    text += u" の引数が null です";
    RaiseOnce(context, text.GetString());
  }
  return sprite;
}

// Builds one method around a target sprite. The call argument is a whole expression that uses the
// names action, sprite and args of the generated body, so renaming one of them breaks each use
// below. A null sprite returns before ActionLock is taken and leaves the action unchanged.
#define ACTION_TO(Name, script, call)                       \
  KS_METHOD_BODY(Name, ActionThis, action) {                \
    MGLSprite* sprite = TargetSprite(context, args, script); \
    if (!sprite) return nullptr;                            \
    ActionLock lock(action);                                \
    call;                                                   \
    return nullptr;                                         \
  }
// Argument 0 is the sprite, so the numbers start at index 1. Here 1 and 2 are x and y, and 3 and 4
// are the optional a0 and a1, whose 0.0 matches the signature. setRotationTo has a single z, so
// its a0 and a1 move down to 2 and 3.
ACTION_TO(SetMoveTo, u"setMoveTo",
          action->SetMoveTo(sprite, args.GetNumber(1, 0.0), args.GetNumber(2, 0.0), args.GetNumber(3, 0.0),
                            args.GetNumber(4, 0.0)))
ACTION_TO(SetZoomTo, u"setZoomTo",
          action->SetZoomTo(sprite, args.GetNumber(1, 0.0), args.GetNumber(2, 0.0), args.GetNumber(3, 0.0),
                            args.GetNumber(4, 0.0)))
ACTION_TO(SetRotationTo, u"setRotationTo",
          action->SetRotationTo(sprite, args.GetNumber(1, 0.0), args.GetNumber(2, 0.0), args.GetNumber(3, 0.0)))
ACTION_TO(SetTransparencyTo, u"setTransparencyTo",
          action->SetTransparencyTo(sprite, static_cast<uint32_t>(args.GetInteger(1, 0))))
ACTION_TO(SetFilterTo, u"setFilterTo", action->SetFilterTo(sprite, static_cast<uint32_t>(args.GetInteger(1, 0))))
ACTION_TO(SetFilter2To, u"setFilter2To",
          action->SetFilter2To(sprite, static_cast<uint32_t>(args.GetInteger(1, 0))))
#undef ACTION_TO

// The 32-bit floats of a typed-array argument from its position, in
// points of `width` floats (the count rounded down); empty for none.
std::vector<float> CurvePoints(const Args& args, uint32_t width) {
  // The buffer's length comes back in bytes, not in floats. Without a buffer the result is empty,
  // and the setters then pass the engine an empty curve.
  uint32_t bytes = 0;
  const uint8_t* data = args.GetBuffer(0, &bytes);
  std::vector<float> values;
  if (!data) return values;
  // Integer division drops an incomplete last point: 20 bytes at width 2 give 20 / 8 = 2 points,
  // so 4 floats (16 bytes) are copied and the last 4 bytes are ignored.
  const uint32_t points = bytes / (4 * width);
  values.resize(size_t{points} * width);
  // Copying bytes avoids reading floats through a pointer that may not be aligned for them, and
  // leaves the curve independent of the script's buffer.
  std::memcpy(values.data(), data, values.size() * 4);
  return values;
}

// Turns the flat float list into engine points; fill receives a pointer to the first float of each
// one. The loop condition keeps fill from reading past the end: 4 floats at width 2 give points at
// 0 and 2, then stop. The width has to be the one given to CurvePoints and the number of floats
// fill reads.
template <class Point, class Fill>
MSystem::SArray<Point> MakeCurve(const std::vector<float>& values, uint32_t width, Fill fill) {
  MSystem::SArray<Point> curve;
  for (size_t i = 0; i + width <= values.size(); i += width) curve.Add(fill(&values[i]));
  return curve;
}

KS_METHOD_BODY(SetBezierCurve, ActionThis, action) {
  // The script supplies x and y pairs, but the engine's curve takes three-dimensional points, so z
  // is set to 0.
  const auto curve = MakeCurve<MirelGL::S3DVector>(CurvePoints(args, 2), 2, [](const float* v) {
    return MirelGL::S3DVector{v[0], v[1], 0.0};
  });
  ActionLock lock(action);
  action->SetBezierCurve(curve, args.GetBoolean(1, false));
  return nullptr;
}

// Here the call argument is just the name of the engine method, unlike in ACTION_TO, where it is a
// full expression.
#define ACTION_CURVE_2D(Name, call)                                                                      \
  KS_METHOD_BODY(Name, ActionThis, action) {                                                             \
    const auto curve =                                                                                   \
        MakeCurve<MirelGL::S2DVector>(CurvePoints(args, 2), 2, [](const float* v) {                       \
          return MirelGL::S2DVector{v[0], v[1]};                                                         \
        });                                                                                              \
    ActionLock lock(action);                                                                             \
    action->call(curve, args.GetBoolean(1, false));                                                      \
    return nullptr;                                                                                      \
  }
// The same with one float per value, widened to double. A 12-byte buffer gives three values here
// but only one point in the 2D form, where the last 4 bytes are dropped.
#define ACTION_CURVE_1D(Name, call)                                                                         \
  KS_METHOD_BODY(Name, ActionThis, action) {                                                                \
    const auto curve = MakeCurve<double>(CurvePoints(args, 1), 1, [](const float* v) { return double{v[0]}; }); \
    ActionLock lock(action);                                                                                \
    action->call(curve, args.GetBoolean(1, false));                                                         \
    return nullptr;                                                                                         \
  }
// The centre and zoom curves hold pairs; angle, transparency and the two filter parameters are
// single values. The choice has to agree with the signature in the table: Vector2D for pairs,
// Float32Pointer for single values.
ACTION_CURVE_2D(SetCenterCurve, SetCenterCurve)
ACTION_CURVE_2D(SetZoomCurve, SetZoomCurve)
ACTION_CURVE_1D(SetAngleCurve, SetAngleCurve)
ACTION_CURVE_1D(SetTransparencyCurve, SetTransparencyCurve)
ACTION_CURVE_1D(SetFilterParamCurve, SetFilterParamCurve)
ACTION_CURVE_1D(SetFilter2ParamCurve, SetFilter2ParamCurve)
#undef ACTION_CURVE_2D
#undef ACTION_CURVE_1D

const KSNativeConstant kConstants[] = {
    {u"actionOnce", 0},
    {u"actionLoop", 1},
    {u"actionTurn", 2},
};

// The constructor is registered without KSMethod or a lock, as there is no action to find or queue
// to guard yet.
const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr, u"", Construct, 0},
};

// The rows name QueueLock as their lock. A row with KSNoLock would look the action up unguarded,
// and an update on another thread could free it between the lookup and the body's own lock.
// Parameter order in a signature must match the argument indices its body reads, and defaults must
// match the fallbacks there.
const KSNativeMember kMethods[] = {
    {u"setActionType", nullptr, u"int type", KSMethod<ActionThis, QueueLock, SetActionType>, 0},
    {u"setDuration", nullptr, u"int msecDuration, int msecDelay = 0", KSMethod<ActionThis, QueueLock, SetDuration>, 0},
    {u"setMoveTo", nullptr, u"Sprite sprite, double x, double y, double a0 = 0.0, double a1 = 0.0",
     KSMethod<ActionThis, QueueLock, SetMoveTo>, 0},
    {u"setZoomTo", nullptr, u"Sprite sprite, double x, double y, double a0 = 0.0, double a1 = 0.0",
     KSMethod<ActionThis, QueueLock, SetZoomTo>, 0},
    {u"setRotationTo", nullptr, u"Sprite sprite, double z, double a0 = 0.0, double a1 = 0.0",
     KSMethod<ActionThis, QueueLock, SetRotationTo>, 0},
    {u"setTransparencyTo", nullptr, u"Sprite sprite, int nTransparency",
     KSMethod<ActionThis, QueueLock, SetTransparencyTo>, 0},
    {u"setFilterTo", nullptr, u"Sprite sprite, int paramFilter", KSMethod<ActionThis, QueueLock, SetFilterTo>, 0},
    {u"setFilter2To", nullptr, u"Sprite sprite, int paramFilter", KSMethod<ActionThis, QueueLock, SetFilter2To>, 0},
    {u"setBezierCurve", nullptr, u"Vector2D bzCurve, boolean fOffset = false",
     KSMethod<ActionThis, QueueLock, SetBezierCurve>, 0},
    {u"setCenterCurve", nullptr, u"Vector2D bzCurve, boolean fOffset = false",
     KSMethod<ActionThis, QueueLock, SetCenterCurve>, 0},
    {u"setZoomCurve", nullptr, u"Vector2D bzCurve, boolean fOffset = false",
     KSMethod<ActionThis, QueueLock, SetZoomCurve>, 0},
    {u"setAngleCurve", nullptr, u"Float32Pointer bzCurve, boolean fOffset = false",
     KSMethod<ActionThis, QueueLock, SetAngleCurve>, 0},
    {u"setTransparencyCurve", nullptr, u"Float32Pointer bzCurve, boolean fOffset = false",
     KSMethod<ActionThis, QueueLock, SetTransparencyCurve>, 0},
    {u"setFilterParamCurve", nullptr, u"Float32Pointer bzCurve, boolean fOffset = false",
     KSMethod<ActionThis, QueueLock, SetFilterParamCurve>, 0},
    {u"setFilter2ParamCurve", nullptr, u"Float32Pointer bzCurve, boolean fOffset = false",
     KSMethod<ActionThis, QueueLock, SetFilter2ParamCurve>, 0},
};

}  // namespace

void KSSpriteActionClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  // These constants are the values scripts pass to setActionType, which hands the number on
  // without translating it.
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
