// "SceneItem" (an item serializer's place in its composition, its
// children, controllers and common transform) and "SceneComposition" (the
// posted timeline frame, children made, removed at once or at the next
// frame).
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "kavren/natives/scene/ks_scene_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::S3DMatrix;
using MirelGL::S3DScene;
using MirelGL::S3DVector;
using MirelGL::S3DSceneComposer;
using Item = S3DSceneComposer::ItemSerializer;
using Common = S3DSceneComposer::CommonSerializer;
using Space = S3DSceneComposer::SpaceSerializer;
using Composition = S3DSceneComposer::Composition;
using Controller = S3DSceneComposer::Controller;
using Args = KSContext::SArgList;
using namespace scene_natives;

// Gives scripts access to a composer's tree: from an item to its parent, composition, children and
// controllers, to its transform and visibility, and to adding and removing items. The scene call
// lock is taken before the receiver is resolved, and the receiver pointer is not used after the
// lock is left. Related engine objects are wrapped under the lock, while numbers and vectors are
// copied into locals and become script values afterwards. Transforms are float records on the
// script side and doubles in the engine, converted by NarrowInto and WidenFrom. Composition
// methods check that the space belongs to the receiver before they change the tree.
KS_IMPLEMENT_OWNER_CLASS(KSSceneItemClass, KSSceneDerivedClass, "Kavren::KSSceneItemClass")
KS_IMPLEMENT_OWNER_CLASS(KSSceneCompositionClass, KSSceneDerivedClass, "Kavren::KSSceneCompositionClass")

namespace {

// Takes no lock itself: the caller must already hold the scene call lock and keep it while using
// the pointer.
Item* ItemThis(KSContext* context, KSObject* self) { return SceneThis<Item>(context, self, u"SceneItem"); }

// Runs read on the receiver under the lock; false when it is none.
template <class Read>
bool ReadItem(KSContext* context, KSObject* self, Read read) {
  // Unlike ItemThis this takes the lock itself, for the duration of read, so read should copy out
  // what it needs and keep no pointers.
  return WithSceneThis<Item>(context, self, u"SceneItem", read);
}
// Stricter than ItemThis: a receiver that is an item but not a composition is refused. As with
// ItemThis, the caller holds the lock.
Composition* CompositionThis(KSContext* context, KSObject* self) {
  return SceneThis<Composition>(context, self, u"SceneComposition");
}

// Serializers are wrapped at their serializer root (a space serializer
// has a second one, its space's).
KSObject* WrapItem(KSContext* context, Item* item, const char16_t* className) {
  // The parameter type matters: from an Item pointer the conversion to SObject has one path, while
  // from a space pointer it would be ambiguous.
  return item ? WrapEngineObject(context, static_cast<MSystem::SObject*>(item), className) : nullptr;
}

// An argument's engine object as a serializer of the class T, or null.
template <class T>
T* SerializerArgument(const Args& args, uint32_t index) {
  // The engine's own cast tests the class, and the language's cast then gets from that object
  // pointer to T across the two roots. A wrong type raises nothing here; it gives null, which the
  // callers handle.
  MSystem::SObject* object = args.GetNativeObject(index);
  return object ? dynamic_cast<T*>(object->DynamicCast(&T::m_RuntimeClass)) : nullptr;
}

// ---- the related objects ----

template <KSObject* (*Get)(KSContext* context, Item& item, const Args& args)>
KSObject* Related(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // One body serves the getters that answer with an engine object. The Get functions below run
  // with the lock held and the item resolved, so they neither lock nor check the receiver.
  const Args args(arguments, uint32_t(count));
  const MirelGL::S3DSceneCallHold lock;
  Item* item = ItemThis(context, self);
  // Wrapped with the lock held: the object cannot go before its wrapper
  // refers to it.
  return item ? Get(context, *item, args) : nullptr;
}

// An item without a parent space gives null through WrapItem.
KSObject* ParentSpace(KSContext* c, Item& item, const Args&) { return WrapItem(c, item.GetParentSpace(), u"SceneItem"); }
KSObject* OwnComposition(KSContext* c, Item& item, const Args&) {
  return WrapItem(c, item.GetComposition(), u"SceneComposition");
}
KSObject* Composer(KSContext* c, Item& item, const Args&) {
  return WrapEngineObject(c, item.GetComposer(), u"SceneComposer");
}
KSObject* Manager(KSContext* c, Item& item, const Args&) {
  return WrapEngineObject(c, item.GetCompositionManager(), u"SceneManager");
}
KSObject* Scene(KSContext* c, Item& item, const Args&) {
  return WrapEngineObject(c, item.GetCompositionScene(), u"Scene");
}
// The path is searched from the composition the item belongs to and not from the item, so two
// items of one composition get the same answer for the same id.
KSObject* SceneItemAs(KSContext* c, Item& item, const Args& args) {
  MSystem::SString id;
  args.GetString(id, 0, u"");
  auto* composition = dynamic_cast<Composition*>(item.GetComposition());
  return composition ? WrapItem(c, composition->FindItemByPath(id.GetString()), u"SceneItem") : nullptr;
}
// The index is cast to unsigned, so -1 reaches GetSubItem as 4294967295. A null answer becomes a
// null result.
KSObject* ChildItemAt(KSContext* c, Item& item, const Args& args) {
  return WrapItem(c, item.GetSubItem(uint32_t(args.GetInteger(0, 0))), u"SceneItem");
}
// Reads the index as ChildItemAt does; a position without a controller gives null.
KSObject* ControllerAt(KSContext* c, Item& item, const Args& args) {
  Controller* controller = item.GetController(uint32_t(args.GetInteger(0, 0)));
  return controller ? WrapEngineObject(c, controller, u"SceneController") : nullptr;
}
// A missing id is searched for as an empty string, and no match gives null.
KSObject* ControllerAs(KSContext* c, Item& item, const Args& args) {
  MSystem::SString id;
  args.GetString(id, 0, u"");
  Controller* controller = item.FindController(id.GetString());
  return controller ? WrapEngineObject(c, controller, u"SceneController") : nullptr;
}

// The member function to call is a template argument, so each count getter is one table row. The
// number is copied out under the lock and turned into a script value after it; a refused receiver
// gives null.
template <uint32_t (Item::*Count)()>
KSObject* Counted(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  uint32_t n = 0;
  if (!ReadItem(context, self, [&](Item& item) { n = (item.*Count)(); })) return nullptr;
  return NewUnsigned32(context, n);
}

KSObject* CreateController(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  MSystem::SString type, id;
  // Argument 0, the position, is read later, at the insertion; both strings are fetched before the
  // lock.
  args.GetString(type, 1, u"");
  args.GetString(id, 2, u"");
  const MirelGL::S3DSceneCallHold lock;
  Item* item = ItemThis(context, self);
  S3DSceneComposer* composer = item ? item->GetComposer() : nullptr;
  // A type the composer does not make gives null here, before anything needs undoing.
  Controller* controller = composer ? composer->CreateController(type.GetString()) : nullptr;
  if (!controller) return nullptr;
  // Named before it is inserted, so the item never holds this controller without its name.
  controller->SetName(id.GetString());
  // A negative answer means the item did not take the controller, which is then deleted here.
  // Otherwise it belongs to the item, and the wrapper returned below merely refers to it.
  if (item->InsertController(uint32_t(args.GetInteger(0, 0)), controller) < 0) {
    // Refused: the controller is still ours.
    delete controller;
    return nullptr;
  }
  return WrapEngineObject(context, controller, u"SceneController");
}

// ---- transforms ----

KSObject* GetGlobalTransformation(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  S3DMatrix matrix(0.0, 0.0, 0.0);
  S3DVector position;
  // Both values are read in one locked stretch, so the matrix and the position belong to the same
  // state of the item.
  if (!ReadItem(context, self, [&](Item& item) { item.GetGlobalTransform(matrix, position); })) return nullptr;
  // A missing or too small argument is skipped.
  if (uint8_t* record = args.GetBufferPointer(0, 36)) NarrowInto(record, &matrix.m[0][0], 9);
  // Twelve bytes are three floats. The two arguments are independent: a null matrix still lets the
  // position be written.
  if (uint8_t* record = args.GetBufferPointer(1, 12)) {
    // NarrowInto reads adjacent doubles, so the components are gathered into an array and nothing
    // depends on how S3DVector is laid out.
    const double xyz[3] = {position.x, position.y, position.z};
    NarrowInto(record, xyz, 3);
  }
  return nullptr;
}

// The item as a common serializer under the lock, or null (the getters
// answer null, the setters do nothing).
template <class Apply>
bool WithCommon(KSContext* context, KSObject* self, Apply apply) {
  const MirelGL::S3DSceneCallHold lock;
  Item* item = ItemThis(context, self);
  // An item of another kind is no error: nothing is raised, and the false result is the sole sign.
  // A refused receiver ends the same way, though its check has already raised.
  auto* common = item ? dynamic_cast<Common*>(item) : nullptr;
  if (!common) return false;
  return apply(*common);
}

// Called after the lock is left, with values already copied out. Nine values ask for a 36-byte
// structure and three for a 12-byte one; a class whose record is smaller gives null.
KSObject* NewFloats(KSContext* context, const char16_t* className, const double* values, uint32_t n) {
  uint8_t* record = nullptr;
  KSObject* value = NewStructure(context, className, 4 * n, record);
  if (value) NarrowInto(record, values, n);
  return value;
}

KSObject* GetItemRotation(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  S3DMatrix m;
  // The comma expression copies the rotation while the lock is held and then reports success,
  // whatever the value is.
  if (!WithCommon(context, self, [&](Common& c) { return m = c.GetRotation(), true; })) return nullptr;
  return NewFloats(context, u"Matrix3D", &m.m[0][0], 9);
}

KSObject* GetItemZoom(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  S3DVector v;
  if (!WithCommon(context, self, [&](Common& c) { return v = c.GetZoom(), true; })) return nullptr;
  // Copied component by component, as in GetGlobalTransformation.
  const double xyz[3] = {v.x, v.y, v.z};
  return NewFloats(context, u"Vector3D", xyz, 3);
}

KSObject* GetItemPosition(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  S3DVector v;
  const bool got = WithCommon(context, self, [&](Common& c) {
    const S3DScene::LocalTransform* transform = c.GetItemTransform();
    // The transform is reached by a pointer into the item, so the position has to be copied before
    // the lock is left. An item without a transform answers null and not a zero vector.
    if (transform) v = transform->position;
    return transform != nullptr;
  });
  if (!got) return nullptr;
  const double xyz[3] = {v.x, v.y, v.z};
  return NewFloats(context, u"Vector3D", xyz, 3);
}

KSObject* IsItemVisible(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  bool visible = false;
  // The result of WithCommon can be ignored: when apply does not run, visible keeps its initial
  // false, and that is the answer.
  WithCommon(context, self, [&](Common& c) { return visible = c.IsItemVisible(); });
  return context->NewBoolean(visible);
}

// The setters: argument 0's record of Floats floats widened; nothing
// without it. The values pass the scene's gate for reals under the lock
// the receiver check holds; one that is not finite or past the limit
// changes nothing and raises IllegalArgumentException naming the method,
// once the lock is left.
template <uint32_t Floats, class Apply>
KSObject* SetFromFloats(KSContext* context, KSObject* self, KSObject** arguments, int32_t count, const char16_t* method,
                        Apply apply) {
  const Args args(arguments, uint32_t(count));
  // Set inside the locked stretch and acted on after it. It stays false when the receiver itself
  // was refused, so no second exception is raised for the same call.
  bool refused = false;
  WithCommon(context, self, [&](Common& c) {
    // Asks for 36 bytes for a rotation and 12 for a vector.
    const uint8_t* record = args.GetBufferPointer(0, 4 * Floats);
    if (!record) return false;
    double values[Floats];
    WidenFrom(record, values, Floats);
    // The values are judged together before apply runs, so one bad component refuses the whole set
    // and no partly changed transform can result.
    refused = MirelGL::S3DJudgeReals(values, Floats) != MirelGL::S3DWriteVerdict::written;
    if (!refused) apply(c, values);
    return !refused;
  });
  if (!refused) return nullptr;
  // For a zoom the text comes out as "SceneItem.setItemZoom の引数が不正です".
  MSystem::SString message(u"SceneItem.");
  message += method;
  message += u" の引数が不正です";
  return RaiseOnce(context, message.GetString(), u"IllegalArgumentException");
}

KSObject* SetItemRotation(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return SetFromFloats<9>(context, self, arguments, count, u"setItemRotation", [](Common& c, const double* v) {
    S3DMatrix m;
    // Copies as many bytes as the matrix array holds, 72 for nine doubles, so the 9 given to
    // SetFromFloats must match the size of m.m.
    std::memcpy(&m.m[0][0], v, sizeof m.m);
    c.SetRotation(m);
  });
}

// Lists the components in x, y, z order, the order GetItemZoom writes them in, so a value read by
// one can be passed to the other.
KSObject* SetItemZoom(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return SetFromFloats<3>(context, self, arguments, count, u"setItemZoom",
                          [](Common& c, const double* v) { c.SetZoom(S3DVector{v[0], v[1], v[2]}); });
}

// Follows SetItemZoom, except that the matching getter can answer null when the item has no
// transform.
KSObject* SetItemPosition(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return SetFromFloats<3>(context, self, arguments, count, u"setItemPosition",
                          [](Common& c, const double* v) { c.SetItemPosition(S3DVector{v[0], v[1], v[2]}); });
}

KSObject* SetItemVisible(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  // A missing or null argument counts as false and so hides the item. The value is worked out
  // before the lock is taken.
  const bool visible = args.GetObject(0) && args.GetObject(0)->AsBoolean();
  WithCommon(context, self, [&](Common& c) { return c.SetItemVisible(visible), true; });
  return nullptr;
}

// ---- composition ----

KSObject* PostTimelineFrame(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  // A missing argument posts frame 0.
  const double frame = args.GetNumber(0, 0.0);
  const MirelGL::S3DSceneCallHold lock;
  if (Composition* composition = CompositionThis(context, self)) composition->PostTimelineFrame(frame);
  return nullptr;
}

KSObject* CreateSpaceChild(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  MSystem::SString type, id;
  // The two strings are read ahead of the lock, but the space in argument 0 is resolved under it,
  // since its engine object could otherwise go before it is used.
  args.GetString(type, 1, u"");
  args.GetString(id, 2, u"");
  const MirelGL::S3DSceneCallHold lock;
  Composition* composition = CompositionThis(context, self);
  S3DSceneComposer* composer = composition ? composition->GetComposer() : nullptr;
  Space* space = composer ? SerializerArgument<Space>(args, 0) : nullptr;
  // A space of another composition would be linked into this one's names.
  if (!space || space->GetComposition() != composition) return nullptr;
  // Created only after the space has been accepted, so the refusals above have no item to clean
  // up. An unknown type gives null.
  Item* item = composer->CreateItem(type.GetString());
  if (!item) return nullptr;
  // The id is handed over together with the link, so the item gets its place and its name in one
  // call.
  composition->AddItemChildOf(space, item, id.GetString());
  return WrapItem(context, item, u"SceneItem");
}

// Whether item hangs under space, a space of composition. A composition
// handed another one's objects would take them out of that one's tree (its
// names keeping them), or queue a request that outlives them there.
bool IsChildHere(Composition* composition, Space* space, Item* item) {
  // The composition is itself a space and is accepted without asking for its owner; another space
  // has to name this composition as its own.
  if (space != composition && space->GetComposition() != composition) return false;
  // A space may stand for another one, and then that one is what its children report as their
  // parent. Comparing with space alone would miss them.
  Space* node = space->GetRepresentedSpace() ? space->GetRepresentedSpace() : space;
  // The common case, settled without walking the list. Only direct children count: an item deeper
  // in the tree is not found by either test.
  if (item->GetParentSpace() == node) return true;
  // An object with no node of its own is known only by the child list.
  for (uint32_t i = 0; i < space->GetChildCount(); ++i)
    if (space->GetChild(i) == item) return true;
  return false;
}

KSObject* RemoveSpaceChild(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  // Declared outside the block so that the script's boolean can be made after the lock has been
  // left.
  bool removed = false;
  {
    // Exclusive: the item is deleted at once, so no frame step may be
    // using it.
    const MirelGL::S3DSceneCallHold lock;
    Composition* composition = CompositionThis(context, self);
    // A refused receiver returns null, as its check has already raised; unsuitable arguments give
    // false instead.
    if (!composition) return nullptr;
    Space* space = SerializerArgument<Space>(args, 0);
    Item* item = SerializerArgument<Item>(args, 1);
    // RemoveChild answers 0 on success. The membership test comes first because it is what keeps
    // another composition's objects out of the call.
    if (space && item && IsChildHere(composition, space, item)) removed = composition->RemoveChild(space, item) == 0;
  }
  return context->NewBoolean(removed);
}

KSObject* DelayRemoveItem(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  const MirelGL::S3DSceneCallHold lock;
  Composition* composition = CompositionThis(context, self);
  if (!composition) return nullptr;
  // Both arguments are resolved under the lock, so neither engine object can go between its check
  // and the posting.
  Space* space = SerializerArgument<Space>(args, 0);
  Item* item = SerializerArgument<Item>(args, 1);
  // Spaces go to the first queue, other items to the second.
  if (space && item && IsChildHere(composition, space, item)) composition->PostDelayRemoveItem(space, item);
  return nullptr;
}

// The left column is what scripts write and the right one the parameter id they receive. The two
// do not always correspond by spelling: paramItemPriority gives "render_priority" and paramIgnore
// gives "space_ignore". Changing either string breaks scripts that use it.
const KSNativeStringConstant kItemConstants[] = {
    {u"paramPosition", u"position"},
    {u"paramRotation", u"rotation"},
    {u"paramZoom", u"zoom"},
    {u"paramTransparency", u"transparency"},
    {u"paramColorMul", u"color_mul"},
    {u"paramColorAdd", u"color_add"},
    {u"paramVisible", u"visible"},
    {u"paramForceToon", u"force_toon"},
    {u"paramForceBorder", u"force_border"},
    {u"paramFreeToon", u"free_toon"},
    {u"paramFreeBorder", u"free_border"},
    {u"paramUseCollision", u"use_collision"},
    {u"paramGlobalSpace", u"global_space"},
    {u"paramCameraShift", u"camera_shift"},
    {u"paramCameraSpace", u"camera_space"},
    {u"paramHideNear", u"hide_near"},
    {u"paramHideFar", u"hide_far"},
    {u"paramItemClass", u"item_class"},
    {u"paramItemPriority", u"render_priority"},
    {u"paramIgnore", u"space_ignore"},
    {u"paramSetLayerSace", u"layered_space"},
    {u"paramLayeredPriority", u"layered_priority"},
    {u"paramLayeredParam", u"layered_param"},
    {u"paramLayeredReflMap", u"layered_refl_map"},
    {u"paramLayeredRefrMap", u"layered_refr_map"},
    {u"paramLayeredField", u"layered_field"},
    {u"paramLayeredStaticItem1", u"layered_static_item1"},
    {u"paramLayeredStaticItem2", u"layered_static_item2"},
    {u"paramLayeredDynamicItem1", u"layered_dynamic_item1"},
    {u"paramLayeredDynamicItem2", u"layered_dynamic_item2"},
    {u"paramLayeredDynamicItem3", u"layered_dynamic_item3"},
    {u"paramLayeredEffectItem", u"layered_effect_item"},
};
// Rows with a null result type are methods without a result. getGlobalTransformation is marked
// const although it writes into its arguments, as the item itself is left unchanged.
const KSNativeMember kItemMethods[] = {
    {u"getParentSpace", u"SceneItem", u"", Related<ParentSpace>, kMemberConst},
    {u"getComposition", u"SceneComposition", u"", Related<OwnComposition>, kMemberConst},
    {u"getComposer", u"SceneComposer", u"", Related<Composer>, kMemberConst},
    {u"getManager", u"SceneManager", u"", Related<Manager>, kMemberConst},
    {u"getScene", u"Scene", u"", Related<Scene>, kMemberConst},
    {u"getSceneItemAs", u"SceneItem", u"String id", Related<SceneItemAs>, kMemberConst},
    {u"getChildItemCount", u"int", u"", Counted<&Item::GetSubItemCount>, kMemberConst},
    {u"getChildItemAt", u"SceneItem", u"int i", Related<ChildItemAt>, kMemberConst},
    {u"getControllerCount", u"int", u"", Counted<&Item::GetControllerCount>, kMemberConst},
    {u"getControllerAt", u"SceneController", u"int i", Related<ControllerAt>, kMemberConst},
    {u"createController", u"SceneController", u"int i, String typeId, String ctrlId", CreateController, 0},
    {u"getControllerAs", u"SceneController", u"String id", Related<ControllerAs>, kMemberConst},
    {u"getGlobalTransformation", nullptr, u"Matrix3D matGlobal, Vector3D vGlobalPos", GetGlobalTransformation,
     kMemberConst},
    {u"getItemRotation", u"Matrix3D", u"", GetItemRotation, kMemberConst},
    {u"setItemRotation", nullptr, u"Matrix3D matRotation", SetItemRotation, 0},
    {u"getItemZoom", u"Vector3D", u"", GetItemZoom, kMemberConst},
    {u"setItemZoom", nullptr, u"Vector3D vZoom", SetItemZoom, 0},
    {u"getItemPosition", u"Vector3D", u"", GetItemPosition, kMemberConst},
    {u"setItemPosition", nullptr, u"Vector3D vPos", SetItemPosition, 0},
    {u"isItemVisible", u"boolean", u"", IsItemVisible, kMemberConst},
    {u"setItemVisible", nullptr, u"boolean flagVisible", SetItemVisible, 0},
};
// The values are not consecutive: no name is given to 1, so the numbers must be kept as written
// and not be replaced by a running count.
const KSNativeConstant kCompositionConstants[] = {
    {u"seekStream", 0},
    {u"seekJump", 2},
    {u"seekJumpReset", 3},
};
// Lists just what a composition adds. The item methods come from the script base "SceneItem", and
// their receiver check accepts a composition because it is an item too.
const KSNativeMember kCompositionMethods[] = {
    {u"postTimelineFrame", nullptr, u"double frame", PostTimelineFrame, 0},
    {u"createSpaceChild", u"SceneItem", u"SceneItem space, String typeId, String itemId", CreateSpaceChild, 0},
    {u"removeSpaceChild", u"boolean", u"SceneItem space, SceneItem item", RemoveSpaceChild, 0},
    {u"delayRemoveItem", nullptr, u"SceneItem space, SceneItem item", DelayRemoveItem, 0},
};

}  // namespace

// A composition passes this test as well, since the engine class derives from the item serializer.
bool KSSceneItemClass::AcceptsNativeObject(MSystem::SObject* object) { return EngineObjectIs<Item>(object); }

// Runs from KSSceneDerivedClass::Initialize once the base "SceneProperty" is set, or from the
// plain initialisation when that base is not found.
void KSSceneItemClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareStringConstants(this, context, kItemConstants, RowCount(kItemConstants));
  DeclareMethods(this, context, &tracer, kItemMethods, RowCount(kItemMethods));
}

// Narrower than the item test: an ordinary item or space is refused.
bool KSSceneCompositionClass::AcceptsNativeObject(MSystem::SObject* object) {
  return EngineObjectIs<Composition>(object);
}

void KSSceneCompositionClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  // Gives this class a prototype of its own; the constants and methods declared next add to those
  // of the base.
  SetWrapperPrototype(this, context);
  DeclareConstants(this, context, kCompositionConstants, RowCount(kCompositionConstants));
  DeclareMethods(this, context, &tracer, kCompositionMethods, RowCount(kCompositionMethods));
}

}  // namespace Kavren
