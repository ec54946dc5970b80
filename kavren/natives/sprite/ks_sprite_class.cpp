// "Sprite": the constants, "Sprite.Parameter", the constructor and the
// methods of the sprite's own parameters and its place in the tree. The
// content, widget, action and listener methods follow in
// ks_sprite_content.cpp.
#include "system/s_parser_error.h"

#include "kavren/natives/ks_2d_value_classes.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"

namespace Kavren {

using MirelGL::MGLSprite;

// Exposes an engine sprite to scripts as a class. Rows of kMethods pair a script signature with a
// native body, and KSMethod with AnySprite passes `this` through SpriteThis before a body gets the
// engine sprite. A body reads its arguments with a fallback, calls the engine, and answers with a
// new script value or null. Engine sprites go out to scripts through WrapSprite and come back in
// through SpriteArgument. KSSpriteClass::DefineMembers publishes it all, first the prototype and
// the nested parameter class, then constants, constructor and methods.
KS_IMPLEMENT_OWNER_CLASS(KSSpriteClass, RGenericNativeObjectClass, "Kavren::KSSpriteClass")
KS_IMPLEMENT_OWNER_CLASS(KSSpriteClass::ParameterClass, KSClass, "Kavren::KSSpriteClass::ParameterClass")

namespace {

using Args = KSContext::SArgList;

// The class name, message and exception name that SpriteThis passes to the receiver check, so
// methods bound through AnySprite report a bad `this` in the same words.
const KSWrapperReceiver kSpriteReceiver = {u"Sprite", u"null ポインタから Sprite メソッドを呼び出しています",
                                           u"NullPointerException"};

// ---- Parameter records ------------------------------------------------------

// A member object with x, y (and z) numbers: the structure when its class
// is there, else a plain object with those members.
KSObject* NewVectorMember(KSContext* context, const char16_t* className, const double* values, int32_t n) {
  // Indexed by component, so n may be at most 3; with n = 2 only x and y are touched.
  static constexpr const char16_t* kNames[] = {u"x", u"y", u"z"};
  KSObject* vector = context->NewPointerByClassName(className);
  // A failed lookup of the class may leave an exception pending. It is cleared because the plain
  // object below is an accepted substitute, not an error for the script.
  if (context->HasException()) context->ClearException();
  if (!vector) {
    vector = context->NewObject();
    // A fresh plain object has no members yet, so they are created here, while the structure below
    // already has them and is only assigned. The test of vector in the loop covers a failed
    // NewObject, which returns null to the caller.
    for (int32_t i = 0; vector && i < n; ++i) context->CreateNumberMember(vector, kNames[i], values[i], 0);
    return vector;
  }
  for (int32_t i = 0; i < n; ++i) context->SetNumberMember(vector, kNames[i], values[i]);
  return vector;
}

// Adds a member while a prototype is being built. A null value adds nothing, so a vector that
// could not be made leaves its member out. The reference that CreateMember returns is not needed
// and is released at once.
void AddMember(KSContext* context, KSObject* object, const char16_t* name, KSObject* value) {
  if (value) context->ReleaseObject(object->CreateMember(context, name, value));
}

// Reads the named vector member's components into values; a missing
// member or component keeps the value.
void ReadVectorMember(KSContext* context, KSObject* object, const char16_t* name, double* values, int32_t n) {
  static constexpr const char16_t* kNames[] = {u"x", u"y", u"z"};
  KSObject* member = object->GetMember(context, name);
  if (context->HasException()) context->ClearException();
  // The vector is reached through the member, so the member is released only after the last
  // component has been read.
  KSObject* vector = member ? member->GetObject() : nullptr;
  for (int32_t i = 0; vector && i < n; ++i) {
    bool failed = false;
    // The current value is also the fallback. With values {1, 1} and a script vector holding only
    // x = 5, the result is {5, 1}.
    const double value = context->GetNumberMember(vector, kNames[i], values[i], &failed);
    if (!failed) values[i] = value;
  }
  if (context->HasException()) context->ClearException();
  context->ReleaseObject(member);
}

// Fills the vector object already stored in the member instead of replacing it. If the member is
// absent or holds no object, the values are dropped silently, so the object must have been built
// with its vector members first.
void WriteVectorMember(KSContext* context, KSObject* object, const char16_t* name, const double* values, int32_t n) {
  static constexpr const char16_t* kNames[] = {u"x", u"y", u"z"};
  KSObject* member = object->GetMember(context, name);
  if (KSObject* vector = member ? member->GetObject() : nullptr)
    for (int32_t i = 0; i < n; ++i) context->SetNumberMember(vector, kNames[i], values[i]);
  if (context->HasException()) context->ClearException();
  context->ReleaseObject(member);
}

// Falls back to 0 for a missing member, unlike ReadVectorMember, which keeps the caller's value.
// The cast keeps the low 32 bits, so flag words with the top bit set survive the signed type and
// regain their value when SetParameter casts them to uint32_t.
int32_t IntegerMember(KSContext* context, KSObject* object, const char16_t* name) {
  return static_cast<int32_t>(context->GetIntegerMember(object, name, 0, nullptr));
}
double NumberMember(KSContext* context, KSObject* object, const char16_t* name) {
  return context->GetNumberMember(object, name, 0.0, nullptr);
}

// ---- Natives ----------------------------------------------------------------

using AnySprite = KSThisBy<MGLSprite, SpriteThis>;

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"Sprite");
  // The engine sprite is allocated only once the receiver has been accepted, so a refused
  // constructor call creates nothing.
  if (wrapper) wrapper->SetNativeObject(new MGLSprite);
  return nullptr;
}

KS_METHOD_BODY(GetUIFlag, AnySprite, sprite) {
  // The 64 flag bits travel as a signed script long; with bit 63 set the script sees a negative
  // number, but no bit is lost, and ModifyUIFlag casts its arguments back the same way.
  return context->NewInteger(static_cast<int64_t>(sprite->GetUIFlag()), 7);
}

KS_METHOD_BODY(ModifyUIFlag, AnySprite, sprite) {
  const auto add = static_cast<uint64_t>(args.GetInteger64(0, 0));
  // An omitted second argument reads as 0, so the call then only adds flags.
  const auto remove = static_cast<uint64_t>(args.GetInteger64(1, 0));
  return context->NewInteger(static_cast<int64_t>(sprite->ModifyUIFlag(add, remove)), 7);
}

KS_METHOD_BODY(GetClickableRect, AnySprite, sprite) {
  const MirelGL::MGLImageRect r = sprite->GetClickableRect();
  // This rectangle already holds a position and a size, so it is passed on as it is, unlike the
  // edges that GetRectangle has to convert.
  return NewRectValue(context, r.x, r.y, r.w, r.h);
}

KS_METHOD_BODY(SetClickableRect, AnySprite, sprite) {
  // A null or short argument changes nothing.
  MirelGL::MGLImageRect r;
  if (!CopyRecordArgument(args, 0, r)) return nullptr;
  // Taken after the argument has been copied, so no script object is read while the sprite is
  // locked.
  MirelGL::MGLSprite::SyncLock lock(sprite);
  sprite->SetClickableRect(r);
  return nullptr;
}

// Works in three steps: make the script record, take a snapshot of the sprite under its lock, then
// fill the record with the lock released. Script objects are therefore not created or written
// while other threads wait for the sprite.
KS_METHOD_BODY(GetParameter, AnySprite, sprite) {
  KSObject* out = context->CreateInstanceByTypeName(u"Sprite.Parameter");
  if (!out) return nullptr;
  MGLSprite::Parameter p;
  // p.pVertices points to storage that is not this method's own and may change once the lock is
  // gone, so the vertices are copied while it is held.
  MSystem::SArray<MirelGL::S2DFloatVector> vertices;
  {
    MirelGL::MGLSprite::SyncLock lock(sprite);
    p = sprite->GetParameter();
    if (p.nVertexCount > 0 && p.pVertices)
      for (int32_t i = 0; i < p.nVertexCount; ++i) vertices.Add(p.pVertices[i]);
  }
  context->SetIntegerMember(out, u"nFlags", static_cast<int32_t>(p.nFlags));
  context->SetIntegerMember(out, u"nSpriteFlags", static_cast<int32_t>(p.nSpriteFlags));
  context->SetIntegerMember(out, u"nTransparency", p.nTransparency);
  context->SetIntegerMember(out, u"paramFilter", p.paramFilter);
  context->SetIntegerMember(out, u"paramFilter2", p.paramFilter2);
  context->SetIntegerMember(out, u"rgbColorParam", p.rgbColorParam);
  context->SetNumberMember(out, u"zAngle", p.zAngle);
  context->SetNumberMember(out, u"xyCross", p.xyCross);
  const double dst[3] = {p.vDst.x, p.vDst.y, p.vDst.z};
  const double center[2] = {p.vCenter.x, p.vCenter.y};
  const double zoom[2] = {p.vZoom.x, p.vZoom.y};
  // Relies on the vDst, vCenter and vZoom objects that the record gets from the class prototype;
  // WriteVectorMember does not create them.
  WriteVectorMember(context, out, u"vDst", dst, 3);
  WriteVectorMember(context, out, u"vCenter", center, 2);
  WriteVectorMember(context, out, u"vZoom", zoom, 2);
  const uint32_t n = vertices.GetLength();
  // One script block of n consecutive Vector2D elements at 8 bytes each, two floats; three
  // vertices fill 24 bytes. The layout must stay equal to S2DFloatVector, as the data is copied as
  // raw bytes.
  KSObject* pointer = n ? context->NewObjectByClassName(u"Vector2D", n) : nullptr;
  if (context->HasException()) context->ClearException();
  if (uint8_t* record = pointer ? StructureRecord(pointer, n * 8) : nullptr)
    std::memcpy(record, vertices.GetData(), size_t{n} * 8);
  // Without vertices, or when the block could not be made, the member still becomes a Vector2D
  // pointer, only a null one, so scripts find the same type in both cases.
  if (!pointer) pointer = context->NewPointer(nullptr, context->GetClassByPath(u"Vector2D"));
  context->ReleaseObject(out->SetMember(context, u"pVertices", pointer));
  if (context->HasException()) context->ClearException();
  return out;
}

// Replaces the whole parameter set from any object with the right member names. Everything is
// gathered into a local record first and handed to the engine in one call. Missing scalars become
// 0 and missing vectors keep the defaults of a new MGLSprite::Parameter, so a script that wants to
// change one value should start from the result of getParameter.
KS_METHOD_BODY(SetParameter, AnySprite, sprite) {
  KSObject* object = args.GetObject(0);
  object = object ? object->GetObject() : nullptr;
  // A null argument leaves the sprite as it is and raises nothing.
  if (!object) return nullptr;
  MGLSprite::Parameter p;
  p.nFlags = static_cast<uint32_t>(IntegerMember(context, object, u"nFlags"));
  p.nSpriteFlags = static_cast<uint32_t>(IntegerMember(context, object, u"nSpriteFlags"));
  p.nTransparency = IntegerMember(context, object, u"nTransparency");
  p.paramFilter = IntegerMember(context, object, u"paramFilter");
  p.paramFilter2 = IntegerMember(context, object, u"paramFilter2");
  p.rgbColorParam = IntegerMember(context, object, u"rgbColorParam");
  p.zAngle = NumberMember(context, object, u"zAngle");
  p.xyCross = NumberMember(context, object, u"xyCross");
  // Seeded from the default record so that ReadVectorMember has values to keep for absent
  // components.
  double dst[3] = {p.vDst.x, p.vDst.y, p.vDst.z};
  double center[2] = {p.vCenter.x, p.vCenter.y};
  double zoom[2] = {p.vZoom.x, p.vZoom.y};
  ReadVectorMember(context, object, u"vDst", dst, 3);
  ReadVectorMember(context, object, u"vCenter", center, 2);
  ReadVectorMember(context, object, u"vZoom", zoom, 2);
  p.vDst = {dst[0], dst[1], dst[2]};
  p.vCenter = {center[0], center[1]};
  p.vZoom = {zoom[0], zoom[1]};
  MSystem::SArray<MirelGL::S2DFloatVector> vertices;
  KSObject* member = object->GetMember(context, u"pVertices");
  if (context->HasException()) context->ClearException();
  if (auto* pointer = ks_cast<KSStructuredPointer>(member ? member->GetObject() : nullptr)) {
    const int64_t n = pointer->GetElementCount();
    // The bound keeps n * 8 within 32 bits: the largest count, 16777215, gives 134217720 bytes. An
    // empty, oversized or unreadable block is treated as having no vertices, and the other
    // parameters are still applied.
    const uint8_t* data = n > 0 && n < (int64_t{1} << 24) ? pointer->GetAddress(static_cast<uint32_t>(n) * 8) : nullptr;
    if (data) {
      vertices.SetLength(static_cast<uint32_t>(n));
      // SetLength reports no failure here, so the length is compared before copying; if it fell
      // short, the record keeps its default vertex fields.
      if (vertices.GetLength() == static_cast<uint32_t>(n)) {
        std::memcpy(vertices.GetData(), data, static_cast<size_t>(n) * 8);
        p.nVertexCount = static_cast<int32_t>(n);
        // Points into the local array, which therefore has to stay alive until SetParameter has
        // returned. The script memory itself is no longer needed after the copy, so its member can
        // be released before that call.
        p.pVertices = vertices.GetData();
      }
    }
  }
  context->ReleaseObject(member);
  sprite->SetParameter(p);
  return nullptr;
}

// The position, centre and zoom as a new Vector2D.
template <MirelGL::S2DVector (MGLSprite::*Get)() const>
KS_METHOD_BODY(GetVector, AnySprite, sprite) {
  // One body serves three script methods, with the getter chosen as a template argument in
  // kMethods. Both components come from a single call, so they belong to the same state.
  const MirelGL::S2DVector v = (sprite->*Get)();
  const double xy[2] = {v.x, v.y};
  return NewVectorMember(context, u"Vector2D", xy, 2);
}
KS_METHOD_BODY(GetRotation, AnySprite, sprite) {
  return context->NewNumber(sprite->GetRotation());
}
KS_METHOD_BODY(GetTransparency, AnySprite, sprite) {
  return NewUnsigned32(context, static_cast<uint32_t>(sprite->GetTransparency()));
}
KS_METHOD_BODY(GetFilterParameter, AnySprite, sprite) {
  return NewSigned32(context, sprite->GetFilterParameter());
}
KS_METHOD_BODY(GetFilter2Parameter, AnySprite, sprite) {
  return NewSigned32(context, sprite->GetFilter2Parameter());
}
KS_METHOD_BODY(IsVisible, AnySprite, sprite) {
  return context->NewBoolean(sprite->IsVisible());
}
KS_METHOD_BODY(GetPriority, AnySprite, sprite) {
  return NewSigned32(context, sprite->GetPriority());
}
KS_METHOD_BODY(GetID, AnySprite, sprite) {
  // A sprite without an ID yields an empty string, not null.
  return context->NewString(sprite->GetID().GetString() ? sprite->GetID().GetString() : u"");
}
KS_METHOD_BODY(GetRectangle, AnySprite, sprite) {
  MirelGL::MGLImageRect r;  // {left, top, right, bottom}, inclusive
  // When the sprite has no rectangle to report, the script gets null, which callers must tell
  // apart from an empty Rect.
  if (!sprite->GetRectangle(&r)) return nullptr;
  // Both edges belong to the rectangle, hence the + 1: left 10 and right 109 give a width of 100.
  // The subtraction is done in 64 bits so that edges far apart do not overflow before the result
  // is narrowed.
  return NewRectValue(context, r.x, r.y, static_cast<int32_t>(int64_t{r.w} - r.x + 1),
                      static_cast<int32_t>(int64_t{r.h} - r.y + 1));
}

KS_METHOD_BODY(SetPosition, AnySprite, sprite) {
  sprite->SetPosition(args.GetNumber(0, 0.0), args.GetNumber(1, 0.0));
  return nullptr;
}
KS_METHOD_BODY(SetCenterPosition, AnySprite, sprite) {
  sprite->SetCenterPosition(args.GetNumber(0, 0.0), args.GetNumber(1, 0.0));
  return nullptr;
}
KS_METHOD_BODY(SetZoom, AnySprite, sprite) {
  // Omitted factors read as 0.0, not 1.0.
  sprite->SetZoom(args.GetNumber(0, 0.0), args.GetNumber(1, 0.0));
  return nullptr;
}
KS_METHOD_BODY(SetRotation, AnySprite, sprite) {
  // The engine setter posts only when the angle changes.
  const double angle = args.GetNumber(0, 0.0);
  // Held across the comparison and the change, so that no other thread can alter the angle between
  // them. The setters below that compare first follow the same pattern.
  MirelGL::MGLSprite::SyncLock lock(sprite);
  if (angle != sprite->GetRotation()) sprite->SetRotation(angle);
  return nullptr;
}
KS_METHOD_BODY(SetTransparency, AnySprite, sprite) {
  const int32_t value = args.GetInteger(0, 0);
  MirelGL::MGLSprite::SyncLock lock(sprite);
  if (value != sprite->GetTransparency()) sprite->SetTransparency(value);
  return nullptr;
}
KS_METHOD_BODY(SetFilterParameter, AnySprite, sprite) {
  const int32_t value = args.GetInteger(0, 0);
  MirelGL::MGLSprite::SyncLock lock(sprite);
  if (value != sprite->GetFilterParameter()) sprite->SetFilterParameter(value);
  return nullptr;
}
KS_METHOD_BODY(SetFilter2Parameter, AnySprite, sprite) {
  const int32_t value = args.GetInteger(0, 0);
  MirelGL::MGLSprite::SyncLock lock(sprite);
  if (value != sprite->GetFilter2Parameter()) sprite->SetFilter2Parameter(value);
  return nullptr;
}
KS_METHOD_BODY(RegulateCenter, AnySprite, sprite) {
  return context->NewBoolean(sprite->RegulateCenter(static_cast<uint32_t>(args.GetInteger(0, 0)),
                                                    args.GetNumber(1, 0.0), args.GetNumber(2, 0.0)));
}
KS_METHOD_BODY(SetVisible, AnySprite, sprite) {
  const bool visible = args.GetBoolean(0, false);
  MirelGL::MGLSprite::SyncLock lock(sprite);
  if (visible != sprite->IsVisible()) sprite->SetVisible(visible);
  return nullptr;
}
KS_METHOD_BODY(ChangePriority, AnySprite, sprite) {
  sprite->ChangePriority(args.GetInteger(0, 0));
  return nullptr;
}
KS_METHOD_BODY(SetID, AnySprite, sprite) {
  MSystem::SString id;
  args.GetString(id, 0, u"");
  // The engine is given an empty string in place of a null pointer when the script passes no ID.
  sprite->SetID(id.GetString() ? id.GetString() : u"");
  return nullptr;
}
KS_METHOD_BODY(PostUpdate, AnySprite, sprite) {
  sprite->PostUpdate(nullptr);
  return nullptr;
}
KS_METHOD_BODY(FreezeFrameUpdate, AnySprite, sprite) {
  sprite->FreezeFrameUpdate();
  return nullptr;
}
KS_METHOD_BODY(DefrostFrameUpdate, AnySprite, sprite) {
  sprite->DefrostFrameUpdate();
  return nullptr;
}
KS_METHOD_BODY(AddChild, AnySprite, sprite) {
  MGLSprite* child = SpriteArgument(args, 0);
  // Reached for a null argument and equally for an object that wraps something other than a
  // sprite, since SpriteArgument returns null for both.
  if (!child) return RaiseOnce(context, u"Sprite.addChild の引数が null です");
  sprite->AddChild(child);
  return nullptr;
}
KS_METHOD_BODY(DetachChild, AnySprite, sprite) {
  MGLSprite* child = SpriteArgument(args, 0);
  if (!child) return RaiseOnce(context, u"Sprite.detachChild の引数が null です");
  sprite->DetachChild(child);
  return nullptr;
}
KS_METHOD_BODY(DetachAllChildren, AnySprite, sprite) {
  sprite->ClearChildren();
  return nullptr;
}
KS_METHOD_BODY(GetParent, AnySprite, sprite) {
  // Each call makes a new wrapper, so two results for the same parent are different script
  // objects; a sprite without a parent gives null.
  return WrapSprite(context, sprite->GetParent());
}
KS_METHOD_BODY(GetItemAs, AnySprite, sprite) {
  MSystem::SString id;
  args.GetString(id, 0, u"");
  return WrapSprite(context, sprite->FindSpriteByID(id.GetString() ? id.GetString() : u""));
}
KS_METHOD_BODY(GetHitSpriteAt, AnySprite, sprite) {
  MirelGL::MGLDoublePoint point{args.GetNumber(0, 0.0), args.GetNumber(1, 0.0)};
  return WrapSprite(context, sprite->GetHitSpriteAt(&point));
}
KS_METHOD_BODY(IsHitSprite, AnySprite, sprite) {
  return context->NewBoolean(sprite->IsHitSprite(args.GetNumber(0, 0.0), args.GetNumber(1, 0.0)));
}
KS_METHOD_BODY(GetChildCount, AnySprite, sprite) {
  return NewUnsigned32(context, sprite->GetChildCount());
}
KS_METHOD_BODY(GetChildAt, AnySprite, sprite) {
  // Read whole: a long index past 32 bits, or a negative one, is out of
  // range rather than taken modulo 2^32.
  const int64_t index = args.GetInteger64(0, 0);
  // Without this test, 4294967296 would narrow to 0 and return the first child. An index that fits
  // 32 bits but exceeds the child count is left to the engine's GetChildAt.
  if (index < 0 || index > int64_t{UINT32_MAX}) return nullptr;
  return WrapSprite(context, sprite->GetChildAt(static_cast<uint32_t>(index)));
}

// The reg values keep the horizontal choice in bits 1 and 2 and the vertical one in 16 and 32, so
// one of each can be combined: regLeft with regBottom is 33. Both centre values are 0 and so act
// when no bit of their direction is set. The command values are an ordered scale from -5 to 5, not
// bits.
const KSNativeConstant kConstants[] = {
    {u"regCenter", 0},       {u"regLeft", 1},          {u"regRight", 2},       {u"regVCenter", 0},
    {u"regTop", 16},         {u"regBottom", 32},       {u"flagZScale", 1},     {u"scrollDefault", 0},
    {u"scrollHorz", 1},      {u"scrollVert", 2},       {u"commandLow", -5},    {u"commandBelow", -1},
    {u"commandNormal", 0},   {u"commandAbove", 1},     {u"commandHigh", 5},
};

const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr, u"", Construct, 0},
};

constexpr int32_t kConst = kMemberConst;
// A row holds the script name, the return type (null for none), the parameter list, the native and
// its flags. Defaults written in a parameter list must agree with the fallbacks in the body, as
// with nRemoveFlags = 0 and GetInteger64(1, 0). The rows use KSNoLock, so a body that needs
// several engine calls to act as one takes the SyncLock itself.
const KSNativeMember kMethods[] = {
    {u"getUIFlag", u"long", u"", KSMethod<AnySprite, KSNoLock, GetUIFlag>, kConst},
    {u"modifyUIFlag", u"long", u"long nAddFlags, long nRemoveFlags = 0",
     KSMethod<AnySprite, KSNoLock, ModifyUIFlag>, 0},
    {u"getClickableRect", u"Rect", u"", KSMethod<AnySprite, KSNoLock, GetClickableRect>, kConst},
    {u"setClickableRect", nullptr, u"Rect rect", KSMethod<AnySprite, KSNoLock, SetClickableRect>, 0},
    {u"getParameter", u"Sprite.Parameter", u"", KSMethod<AnySprite, KSNoLock, GetParameter>, kConst},
    {u"getPosition", u"Vector2D", u"", KSMethod<AnySprite, KSNoLock, GetVector<&MGLSprite::GetPosition2D>>, kConst},
    {u"getCenterPosition", u"Vector2D", u"",
     KSMethod<AnySprite, KSNoLock, GetVector<&MGLSprite::GetCenterPosition>>, kConst},
    {u"getZoom", u"Vector2D", u"", KSMethod<AnySprite, KSNoLock, GetVector<&MGLSprite::GetZoom>>, kConst},
    {u"getRotation", u"double", u"", KSMethod<AnySprite, KSNoLock, GetRotation>, kConst},
    {u"getTransparency", u"int", u"", KSMethod<AnySprite, KSNoLock, GetTransparency>, kConst},
    {u"getFilterParameter", u"int", u"", KSMethod<AnySprite, KSNoLock, GetFilterParameter>, kConst},
    {u"getFilter2Parameter", u"int", u"", KSMethod<AnySprite, KSNoLock, GetFilter2Parameter>, kConst},
    {u"isVisible", u"boolean", u"", KSMethod<AnySprite, KSNoLock, IsVisible>, kConst},
    {u"getPriority", u"int", u"", KSMethod<AnySprite, KSNoLock, GetPriority>, kConst},
    {u"getID", u"String", u"", KSMethod<AnySprite, KSNoLock, GetID>, kConst},
    {u"getRectangle", u"Rect", u"", KSMethod<AnySprite, KSNoLock, GetRectangle>, kConst},
    {u"setParameter", nullptr, u"Object param", KSMethod<AnySprite, KSNoLock, SetParameter>, 0},
    {u"setPosition", nullptr, u"double x, double y", KSMethod<AnySprite, KSNoLock, SetPosition>, 0},
    {u"setCenterPosition", nullptr, u"double x, double y", KSMethod<AnySprite, KSNoLock, SetCenterPosition>, 0},
    {u"setZoom", nullptr, u"double x, double y", KSMethod<AnySprite, KSNoLock, SetZoom>, 0},
    {u"setRotation", nullptr, u"double zAngle", KSMethod<AnySprite, KSNoLock, SetRotation>, 0},
    {u"setTransparency", nullptr, u"int nTransparency", KSMethod<AnySprite, KSNoLock, SetTransparency>, 0},
    {u"setFilterParameter", nullptr, u"int paramFilter", KSMethod<AnySprite, KSNoLock, SetFilterParameter>, 0},
    {u"setFilter2Parameter", nullptr, u"int paramFilter", KSMethod<AnySprite, KSNoLock, SetFilter2Parameter>, 0},
    {u"regulateCenter", u"boolean", u"int nFlags = 0, double xOffset = 0.0, double yOffset = 0.0",
     KSMethod<AnySprite, KSNoLock, RegulateCenter>, 0},
    {u"setVisible", nullptr, u"boolean visible", KSMethod<AnySprite, KSNoLock, SetVisible>, 0},
    {u"changePriority", nullptr, u"int nPriority", KSMethod<AnySprite, KSNoLock, ChangePriority>, 0},
    {u"setID", nullptr, u"String id", KSMethod<AnySprite, KSNoLock, SetID>, 0},
    {u"postUpdate", nullptr, u"", KSMethod<AnySprite, KSNoLock, PostUpdate>, 0},
    {u"freezeFrameUpdate", nullptr, u"", KSMethod<AnySprite, KSNoLock, FreezeFrameUpdate>, 0},
    {u"defrostFrameUpdate", nullptr, u"", KSMethod<AnySprite, KSNoLock, DefrostFrameUpdate>, 0},
    {u"addChild", nullptr, u"Sprite sprite", KSMethod<AnySprite, KSNoLock, AddChild>, 0},
    {u"detachChild", nullptr, u"Sprite sprite", KSMethod<AnySprite, KSNoLock, DetachChild>, 0},
    {u"detachAllChildren", nullptr, u"", KSMethod<AnySprite, KSNoLock, DetachAllChildren>, 0},
    {u"getParent", u"Sprite", u"", KSMethod<AnySprite, KSNoLock, GetParent>, kConst},
    {u"getItemAs", u"Sprite", u"String id", KSMethod<AnySprite, KSNoLock, GetItemAs>, kConst},
    {u"getHitSpriteAt", u"Sprite", u"double x, double y", KSMethod<AnySprite, KSNoLock, GetHitSpriteAt>, kConst},
    {u"isHitSprite", u"boolean", u"double x, double y", KSMethod<AnySprite, KSNoLock, IsHitSprite>, kConst},
    {u"getChildCount", u"int", u"", KSMethod<AnySprite, KSNoLock, GetChildCount>, kConst},
    {u"getChildAt", u"Sprite", u"int i", KSMethod<AnySprite, KSNoLock, GetChildAt>, kConst},
};

}  // namespace

MGLSprite* SpriteThis(KSContext* context, KSObject* self) {
  return CheckWrapperThisAs<MGLSprite>(context, self, kSpriteReceiver);
}

KSSpriteClassPath::KSSpriteClassPath(MGLSprite* sprite) {
  // The script base names are ASCII class names.
  const char* name = sprite->GetScriptBaseName();
  // The member initializer has already set the text to "Sprite", so returning early leaves that as
  // the path.
  if (!name || !*name) return;
  size_t i = 0;
  // Stops at 63 characters to leave room for the terminator. The cast to unsigned char keeps a
  // byte above 127 from being sign-extended into a different 16-bit code.
  for (; name[i] && i + 1 < sizeof text / sizeof text[0]; ++i) text[i] = static_cast<unsigned char>(name[i]);
  // Needed because the buffer still holds the default text: without it, the name "Box" would read
  // as "Boxite".
  text[i] = 0;
}

KSObject* WrapSprite(KSContext* context, MGLSprite* sprite) {
  if (!sprite) return nullptr;
  // The temporary path lives until the end of this statement, so its text remains valid for the
  // whole call.
  KSObject* wrapper = WrapEngineObject(context, sprite, KSSpriteClassPath(sprite).text);
  // If the named script class gives no wrapper, the sprite is still usable through the base class,
  // only without the methods of its own class.
  return wrapper ? wrapper : WrapEngineObject(context, sprite, u"Sprite");
}

MGLSprite* SpriteArgument(const KSContext::SArgList& args, uint32_t index) {
  MSystem::SObject* object = args.GetNativeObject(index);
  // The runtime class is checked before the cast, so a wrapper of another engine type gives null
  // instead of a wrongly typed pointer. Callers must handle that null.
  return object ? static_cast<MGLSprite*>(object->DynamicCast(&MGLSprite::m_RuntimeClass)) : nullptr;
}

// Builds the prototype that supplies the members of a new "Sprite.Parameter". The names here must
// match those used by GetParameter and SetParameter; a name changed in one place only would be
// missed by the others without an error.
void KSSpriteClass::ParameterClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  const double origin[3] = {0.0, 0.0, 0.0};
  const double unit[2] = {1.0, 1.0};
  context->CreateIntegerMember(prototype, u"nFlags", 16, 0);
  context->CreateIntegerMember(prototype, u"nSpriteFlags", 0, 0);
  AddMember(context, prototype, u"vDst", NewVectorMember(context, u"Vector3D", origin, 3));
  // Only the first two zeros of the shared origin array are used here.
  AddMember(context, prototype, u"vCenter", NewVectorMember(context, u"Vector2D", origin, 2));
  AddMember(context, prototype, u"vZoom", NewVectorMember(context, u"Vector2D", unit, 2));
  context->CreateNumberMember(prototype, u"zAngle", 0.0, 0);
  context->CreateNumberMember(prototype, u"xyCross", 90.0, 0);
  context->CreateIntegerMember(prototype, u"nTransparency", 0, 0);
  context->CreateIntegerMember(prototype, u"paramFilter", 0, 0);
  context->CreateIntegerMember(prototype, u"paramFilter2", 0, 0);
  context->CreateIntegerMember(prototype, u"rgbColorParam", 0, 0);
  AddMember(context, prototype, u"pVertices", context->NewPointer(nullptr, context->GetClassByPath(u"Vector2D")));
  // A member that could not be made does not stop the class from being defined; the exception is
  // dropped so it does not surface in later declarations.
  if (context->HasException()) context->ClearException();
}

void KSSpriteClass::DefineMembers(KSContext* context) {
  if (!context) return;
  // One tracer receives the errors of all the declaration calls below, including those for the
  // content methods.
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  // Declared before the methods because the signature of getParameter names "Sprite.Parameter" as
  // its return type.
  DeclareNestedClass(this, context, new ParameterClass(GetClass(), u"Parameter"));
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
  DeclareSpriteContentMethods(this, context, &tracer);
}

}  // namespace Kavren
