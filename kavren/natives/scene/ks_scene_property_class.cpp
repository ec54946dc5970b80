// "SceneProperty" (the property table of an item, a controller or a
// composition, and the sequencer of each property) and "SceneController",
// which adds nothing to it.
#include "common/mirelglx/render/s3d_scene_call_hold.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter_property.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "kavren/natives/scene/ks_scene_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using Property = MirelGL::S3DSceneComposer::ParameterProperty;
using Controller = MirelGL::S3DSceneComposer::Controller;
using Sequencer = MirelGL::S3DSceneComposer::Sequencer;
using Args = KSContext::SArgList;
using namespace scene_natives;

// Gives scripts a scene object's property table as methods that take an index, and lets them look
// up, create or reset the sequencer behind an entry. Plain reads go through ReadProperty, which
// fills a local under the lock; the script value is made from that local afterwards. Members that
// change the table or hand out a sequencer take the S3DSceneCallHold themselves before they
// resolve the receiver. Where no receiver is found the script gets null. The controller class has
// none of these methods here: it tests its engine object and sets its prototype.
KS_IMPLEMENT_OWNER_CLASS(KSScenePropertyClass, KSSceneDerivedClass, "Kavren::KSScenePropertyClass")
KS_IMPLEMENT_OWNER_CLASS(KSSceneControllerClass, KSSceneDerivedClass, "Kavren::KSSceneControllerClass")

namespace {

// Returns a bare engine pointer, so a caller takes the S3DSceneCallHold first and keeps it until
// it has finished with the pointer.
Property* PropertyThis(KSContext* context, KSObject* self) {
  return SceneThis<Property>(context, self, u"SceneProperty");
}

// Runs read on the receiver under the lock; false when it is none.
template <class Read>
bool ReadProperty(KSContext* context, KSObject* self, Read read) {
  return WithSceneThis<Property>(context, self, u"SceneProperty", read);
}

// A text of the property holder, copied under the lock.
template <const char16_t* (*Read)(Property& p, uint32_t i)>
KSObject* Text(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MSystem::SString text;
  if (!ReadProperty(context, self, [&](Property& p) { text.SetString(Read(p, IndexOf(arguments, count))); }))
    return nullptr;
  return context->NewString(text.GetString());
}
// Takes an index only to fit the Read parameter of Text; getItemIdentity declares no argument.
const char16_t* Identity(Property& p, uint32_t) { return p.GetName(); }
const char16_t* Key(Property& p, uint32_t i) { return p.GetPropertyKey(i); }
const char16_t* Label(Property& p, uint32_t i) { return p.GetPropertyLabel(i); }
const char16_t* Description(Property& p, uint32_t i) { return p.GetPropertyDescription(i); }

KSObject* SetItemIdentity(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MSystem::SString id;
  // The argument is read before the lock is taken; the empty text is the fallback when it is not
  // given.
  Args(arguments, uint32_t(count)).GetString(id, 0, u"");
  MirelGL::S3DSceneCallHold lock;
  if (Property* property = PropertyThis(context, self)) property->SetName(id.GetString());
  return nullptr;
}

KSObject* GetParameterCount(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  uint32_t properties = 0;
  if (!ReadProperty(context, self, [&](Property& p) { properties = p.GetPropertyCount(); })) return nullptr;
  return NewUnsigned32(context, properties);
}

KSObject* FindParameterID(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MSystem::SString id;
  Args(arguments, uint32_t(count)).GetString(id, 0, u"");
  // The engine's index is passed on signed, so a negative answer reaches the script as it is.
  int32_t index = 0;
  if (!ReadProperty(context, self, [&](Property& p) { index = p.FindProperty(id.GetString()); })) return nullptr;
  return NewSigned32(context, index);
}

KSObject* GetParameterType(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // 0 is also typeMatrix, but this start value is not mistaken for an answer: when the read does
  // not run, the method leaves with null.
  int32_t type = 0;
  if (!ReadProperty(context, self, [&](Property& p) { type = p.GetPropertyType(IndexOf(arguments, count)); }))
    return nullptr;
  return NewSigned32(context, type);
}

// Without sign: bit 31 of the word reads 2147483648.
KSObject* GetParameterAttributes(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint32_t flags = 0;
  if (!ReadProperty(context, self, [&](Property& p) { flags = p.GetPropertyFlags(IndexOf(arguments, count)); }))
    return nullptr;
  return NewUnsigned32(context, flags);
}

KSObject* IsParameterValidation(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  bool enabled = false;
  if (!ReadProperty(context, self, [&](Property& p) { enabled = p.IsPropertyEnabled(IndexOf(arguments, count)); }))
    return nullptr;
  return context->NewBoolean(enabled);
}

// The sequencer wrapped as "SceneSequencer" (not tested against the
// class: a wrapper of something else fails the sequencer's members).
template <bool Create>
KSObject* ParameterSequencer(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MirelGL::S3DSceneCallHold lock;
  Property* property = PropertyThis(context, self);
  if (!property) return nullptr;
  const uint32_t index = IndexOf(arguments, count);
  // With Create false this is a lookup, and an entry without a sequencer gives null; with Create
  // true the engine may make one. That is why, of the two script methods, only
  // getParameterSequencer is declared const in kMethods.
  Sequencer* sequencer = Create ? property->GetOrCreateParameter(index) : property->GetParameter(index);
  // Wrapped with the lock held, so the sequencer cannot go before its
  // wrapper refers to it.
  return sequencer ? WrapEngineObject(context, sequencer, u"SceneSequencer") : nullptr;
}

// The script gets null either way, so it cannot tell from the result whether an entry was reset.
KSObject* RemoveParameterSequencer(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MirelGL::S3DSceneCallHold lock;
  if (Property* property = PropertyThis(context, self)) property->ResetParameter(IndexOf(arguments, count));
  return nullptr;
}

// The attr values are bits that combine, apart from the category, which is a number in bits 12 to
// 15: attrCategoryMask is 61440 (0xF000), and attrCategory3, 12288, masked and shifted right by
// attrCategoryShift gives 3. attrConstant1 to attrConstant7 are a category plus attrConstant, so
// attrConstant3 is 12288 + 1 = 12289. attrNoSerializeFlags is attrEditorCommand plus
// attrReadOnlyParam, 256 + 1024 = 1280. The type values are plain numbers to compare, not bits; 4
// is not among them.
const KSNativeConstant kConstants[] = {
    {u"typeInvalid", -1},
    {u"typeMatrix", 0},
    {u"typePosition", 1},
    {u"typeDirection", 2},
    {u"typeZoom", 3},
    {u"typeColor", 5},
    {u"typeScalar", 6},
    {u"typeInteger", 7},
    {u"typeBoolean", 8},
    {u"typeSelector", 9},
    {u"typeCommand", 10},
    {u"typePose", 11},
    {u"typeBinary", 12},
    {u"typeMatrix4", 13},
    {u"typeVector4", 14},
    {u"typeVector2", 15},
    {u"attrConstant", 1},
    {u"attrNoLocalTransform", 2},
    {u"attrStringEnumeration", 4},
    {u"attrUIOnlyEnumeration", 8},
    {u"attrDynamicValidation", 16},
    {u"attrFlagSetInteger", 32},
    {u"attrUIScalarSlider", 64},
    {u"attrEditUpdateFrame", 128},
    {u"attrEditorCommand", 256},
    {u"attrGlobalTransform", 512},
    {u"attrReadOnlyParam", 1024},
    {u"attrNoSerializeFlags", 1280},
    {u"attrCategory1", 4096},
    {u"attrCategory2", 8192},
    {u"attrCategory3", 12288},
    {u"attrCategory4", 16384},
    {u"attrCategory5", 20480},
    {u"attrCategory6", 24576},
    {u"attrCategory7", 28672},
    {u"attrCategoryMask", 61440},
    {u"attrCategoryShift", 12},
    {u"attrConstant1", 4097},
    {u"attrConstant2", 8193},
    {u"attrConstant3", 12289},
    {u"attrConstant4", 16385},
    {u"attrConstant5", 20481},
    {u"attrConstant6", 24577},
    {u"attrConstant7", 28673},
    {u"attrAppExtension1", 16777216},
    {u"attrAppExtension2", 33554432},
    {u"attrAppExtension3", 67108864},
    {u"attrAppExtension4", 134217728},
    {u"attrAppExtension5", 268435456},
    {u"attrAppExtension6", 536870912},
    {u"attrAppExtension7", 1073741824},
    {u"attrAppExtension8", -2147483648LL},
};
// Each row gives the script name, the result type (null for no result), the parameter text, the
// native and the flags. The position of a parameter in its text is the argument index the native
// reads, so the two change together. kMemberConst stands on the rows that only read; the setter
// and the two rows that create or reset a sequencer have 0.
const KSNativeMember kMethods[] = {
    {u"getItemIdentity", u"String", u"", Text<Identity>, kMemberConst},
    {u"setItemIdentity", nullptr, u"String id", SetItemIdentity, 0},
    {u"getParameterCount", u"int", u"", GetParameterCount, kMemberConst},
    {u"getParameterID", u"String", u"int i", Text<Key>, kMemberConst},
    {u"getParameterFriendlyName", u"String", u"int i", Text<Label>, kMemberConst},
    {u"getParameterDescription", u"String", u"int i", Text<Description>, kMemberConst},
    {u"findParameterID", u"int", u"String id", FindParameterID, kMemberConst},
    {u"getParameterType", u"int", u"int i", GetParameterType, kMemberConst},
    {u"getParameterAttributes", u"int", u"int i", GetParameterAttributes, kMemberConst},
    {u"isParameterValidation", u"boolean", u"int i", IsParameterValidation, kMemberConst},
    {u"getParameterSequencer", u"SceneSequencer", u"int i", ParameterSequencer<false>, kMemberConst},
    {u"createParameterSequencer", u"SceneSequencer", u"int i", ParameterSequencer<true>, 0},
    {u"removeParameterSequencer", nullptr, u"int i", RemoveParameterSequencer, 0},
};

}  // namespace

// Tests for the type that PropertyThis asks of a receiver; if the two differed, a wrapper could be
// accepted here and then fail in the methods.
bool KSScenePropertyClass::AcceptsNativeObject(MSystem::SObject* object) {
  return EngineObjectIs<Property>(object);
}

void KSScenePropertyClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

// Asks for a Controller, not a Property, so an object that is only a property table is not taken
// for this class.
bool KSSceneControllerClass::AcceptsNativeObject(MSystem::SObject* object) {
  return EngineObjectIs<Controller>(object);
}

void KSSceneControllerClass::DefineMembers(KSContext* context) {
  if (context) SetWrapperPrototype(this, context);
}

}  // namespace Kavren
