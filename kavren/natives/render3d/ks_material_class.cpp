// "SurfaceAttribute" and "Material": the record's fields and defaults, the
// material's constants, the attribute copies and the texture slots.
#include <cstring>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "kavren/ks_array.h"
#include "kavren/natives/image/ks_image_classes.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/render3d/ks_material_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLImageObject;
using MirelGL::S3DMaterial;
using MirelGL::S3DSurfaceAttribute;

// The code lets scripts read and change an engine material: its surface attributes for front and
// back, and its texture slots. Attributes travel as raw bytes between a script structure and the
// engine struct, so the field tables must keep the engine's order. The texture natives are
// templates on a face number that picks a row of member pointers in kFaces, which lets front and
// back share one body. Only the setters change the material, and SetTexture checks its slot and
// numbers before it touches anything. The two DefineMembers methods publish the fields, constants
// and methods.
KS_NATIVE_CLASS_RECORD(KSSurfaceAttributeClass, KSStructuredPointerClass)
KS_NATIVE_CLASS_RECORD(KSMaterialClass, RGenericNativeObjectClass)

static_assert(offsetof(S3DSurfaceAttribute, nBackDiffusion) + sizeof(int32_t) == kSurfaceAttributeBytes);

namespace {

using Args = KSContext::SArgList;

const KSWrapperReceiver kMaterialReceiver = {u"Material", nullptr, nullptr};
constexpr char16_t kShortAttributeText[] = u"SurfaceAttribute 引数の有効長が不足しています";
// By face: the front slots' setter, then the back's.
constexpr const char16_t* kTextureRealsText[] = {u"Material.setTexture の引数が不正です",
                                                 u"Material.setBackTexture の引数が不正です"};

using MaterialThis = KSWrapperThis<S3DMaterial, kMaterialReceiver>;

// ---- SurfaceAttribute ---------------------------------------------------------

// Every field but "colorShade" takes its type's default image (Color3D's
// is the identity colour); "colorShade" starts as [0, 0].
const KSNativeField kAttributeFieldsBeforeShade[] = {
    {u"flagsShading", u"long"},
    {u"colorBase", u"Color3D"},
};
// The order of the rows is the memory layout. With 8 bytes for a long or Color3D and 4 for an int
// or float, the three fields before this table fill bytes 0 to 23, "nAmbient" starts at 24 and
// "nBackDiffusion" ends at 124. Moving or inserting a row shifts all that follow it away from
// S3DSurfaceAttribute.
const KSNativeField kAttributeFieldsAfterShade[] = {
    {u"nAmbient", u"int"},
    {u"nDiffusion", u"int"},
    {u"nSpecular", u"int"},
    {u"nSpecularSize", u"int"},
    {u"nTransparency", u"int"},
    {u"nDeepness", u"int"},
    {u"nDeepnessPower", u"int"},
    {u"nReflection", u"int"},
    {u"fpRefraction", u"float"},
    {u"nEmission", u"int"},
    {u"nExFlags", u"int"},
    {u"cosShadeThreshold", u"float"},
    {u"fpToonShadeThreshold", u"float"},
    {u"fpToonShadeBrightness", u"float"},
    {u"rgbSpecularColor", u"int"},
    {u"rgbBorderColor", u"int"},
    {u"fpBorderThicknessA", u"float"},
    {u"fpBorderThicknessB", u"float"},
    {u"fpBackLight", u"float"},
    {u"colorBackLight", u"Color3D"},
    {u"fpRimLight", u"float"},
    {u"fpRimLightDeepness", u"float"},
    {u"rgbRimLightColor", u"int"},
    {u"nBackDiffusion", u"int"},
};

// ---- Material constants ---------------------------------------------------------

const KSNativeConstant kMaterialConstants[] = {
    {u"textureMain", 0},
    {u"textureSub", 1},
    {u"textureDiffusion", 0},
    {u"textureNormal", 2},
    {u"textureHeight", 6},
    {u"textureLuminous", 3},
    {u"textureEnvironment", 4},
    {u"textureAlpha", 5},
    {u"textureSpecular", 7},
    {u"textureTypeMask", 0xFF},
    {u"textureMaxCount", 5},
    {u"shadingMethodNothing", 0},
    {u"shadingMethodGouraud", 2},
    {u"shadingMethodPhong", 4},
    {u"shadingMethodToon", 8},
    {u"shadingTextureTiling", 0x100},
    {u"shadingTextureTriming", 0x200},
    {u"shadingTextureSmoothing", 0x400},
    {u"shadingTextureMapping", 0x1000},
    {u"shadingEnvironmentMapping", 0x2000},
    {u"shadingGEnvironmentMapping", 0x4000},
    {u"shadingNormalTexture", 0x8000},
    {u"shadingLuminousTexture", 0x400000},
    {u"shadingAlphaTexture", 0x800000},
    {u"shadingHeightTexture", 0x40000000},
    {u"shadingRefractEnvMapping", 0x4000000000},
    {u"shadingSpecularMapping", 0x8000000000},
    {u"shadingNormalizedUVScale", 0x10000000000},
    {u"shadingAllLocalTextureMask", 0x108040C0B000},
    {u"shadingSingleSidePlane", 0x10000},
    {u"shadingNoZBuffer", 0x20000},
    {u"shadingZBufferNoWrite", 0x40000},
    {u"shadingDrawOffsetBorder", 0x80000},
    {u"shadingMeshSurfaceOffset", 0x400000000},
    {u"shadingHintPriority0", 0},
    {u"shadingHintPriority1", 0x100000},
    {u"shadingHintPriority2", 0x200000},
    {u"shadingHintPriority3", 0x300000},
    {u"shadingHintMask", 0x300000},
    {u"shadingHintShifter", 20},
    {u"shadingHintNoZSort", 0x200000000},
    {u"shadingNoShadowObject", 0x1000000},
    {u"shadingNoDropShadow", 0x2000000},
    {u"shadingNoReflectObject", 0x4000000},
    {u"shadingGlobalReflectObject", 0x8000000},
    {u"shadingNoFogEffect", 0x10000000},
    {u"shadingVertexAlpha", 0x20000000},
    {u"shadingMakeBlendAdd", 0x800000000},
    {u"shadingEmisiveTarget", 0x1000000000},
    {u"shadingNoDrawOffsetBorder", 0x2000000000},
    {u"shadingAppExtension1", 0x1000000000000},
    {u"shadingAppExtension2", 0x2000000000000},
    {u"shadingAppExtension3", 0x4000000000000},
    {u"shadingAppExtension4", 0x8000000000000},
    {u"shadingExVarietyShade", 1},
    {u"shadingExBackDiffusion", 2},
    {u"shadingExSpecularColor", 4},
    {u"shadingExBorderParam", 8},
    {u"shadingExBackLight", 0x10},
    {u"shadingExRimLight", 0x20},
};

// ---- Surface attribute copies --------------------------------------------------

// The record of argument 0 (a full 128-byte record), or null after
// raising the length text.
uint8_t* AttributeRecord(KSContext* context, const Args& args) {
  // The length asked for is that of the whole record, while the copies below move only the bytes
  // up to the end of nBackDiffusion. On null the exception is already raised, and the callers must
  // leave the material alone.
  uint8_t* bytes = StructureRecord(args.GetObject(0), kSurfaceAttributeRecordBytes);
  if (!bytes) RaiseOnce(context, kShortAttributeText);
  return bytes;
}

// Bytes of the script record beyond nBackDiffusion are not written and keep their content.
void ToRecord(uint8_t* bytes, const S3DSurfaceAttribute& attr) { std::memcpy(bytes, &attr, kSurfaceAttributeBytes); }
// The value is constructed first and then overwritten, so anything past the copied bytes keeps
// what the constructor gave it.
S3DSurfaceAttribute FromRecord(const uint8_t* bytes) {
  S3DSurfaceAttribute attr;
  std::memcpy(static_cast<void*>(&attr), bytes, kSurfaceAttributeBytes);
  return attr;
}

// The argument is the output: the script passes a SurfaceAttribute and finds it filled. The engine
// writes to a local of its own type first, because that type may be larger than the part copied to
// the script record.
KS_METHOD_BODY(GetSurfaceAttribute, MaterialThis, material) {
  if (uint8_t* bytes = AttributeRecord(context, args)) {
    S3DSurfaceAttribute attr;
    material->GetSurfaceAttribute(attr);
    ToRecord(bytes, attr);
  }
  return nullptr;
}
// Reads the back attributes without asking whether they are enabled; a script that cares calls
// "isEnabledBackSurfaceAttribute" as well.
KS_METHOD_BODY(GetBackSurfaceAttribute, MaterialThis, material) {
  if (uint8_t* bytes = AttributeRecord(context, args)) {
    S3DSurfaceAttribute attr;
    material->GetBackSurfaceAttribute(attr);
    ToRecord(bytes, attr);
  }
  return nullptr;
}
KS_METHOD_BODY(IsEnabledBackSurfaceAttribute, MaterialThis, material) {
  return context->NewBoolean(material->IsEnabledBackSurfaceAttribute() ? 1 : 0);
}
// The engine setters notify the material's buffers.
KS_METHOD_BODY(SetSurfaceAttribute, MaterialThis, material) {
  // The bytes are turned into a separate value before the call, so the engine is never given a
  // pointer into script memory. A record that is too short raises and leaves the material
  // unchanged.
  if (const uint8_t* bytes = AttributeRecord(context, args)) material->SetSurfaceAttribute(FromRecord(bytes));
  return nullptr;
}
// Stores the attributes only; this native makes no call to EnableBackSurfaceAttribute, which
// scripts reach through its own method.
KS_METHOD_BODY(SetBackSurfaceAttribute, MaterialThis, material) {
  if (const uint8_t* bytes = AttributeRecord(context, args)) material->SetBackSurfaceAttribute(FromRecord(bytes));
  return nullptr;
}
KS_METHOD_BODY(EnableBackSurfaceAttribute, MaterialThis, material) {
  // An absent argument counts as false and so disables the back attributes.
  material->EnableBackSurfaceAttribute(args.GetBoolean(0, false));
  return nullptr;
}

// ---- Texture slots ----------------------------------------------------------------

// One face's slot readers, so the front and back rows share each native.
struct FaceReaders {
  // Pointers to const member functions for reading; the setter is the one entry that changes the
  // material.
  MGLImageObject* (S3DMaterial::*texture)(int32_t) const;
  uint32_t (S3DMaterial::*flags)(int32_t) const;
  float (S3DMaterial::*application)(int32_t) const;
  float (S3DMaterial::*parameter)(int32_t) const;
  int32_t (S3DMaterial::*find)(int32_t) const;
  void (S3DMaterial::*set)(MGLImageObject*, int32_t, uint32_t, float, float, const char16_t*);
};
// Index 0 is the front and 1 the back, the numbers given as Face in the method table. The entries
// are matched by position, and the application and parameter readers have the same type, so
// swapping those two would still compile.
const FaceReaders kFaces[2] = {
    {&S3DMaterial::GetTexture, &S3DMaterial::GetTextureFlags, &S3DMaterial::GetTextureApplication,
     &S3DMaterial::GetTextureParameter, &S3DMaterial::FindTextureTypeOf, &S3DMaterial::SetTexture},
    {&S3DMaterial::GetBackTexture, &S3DMaterial::GetBackTextureFlags, &S3DMaterial::GetBackTextureApplication,
     &S3DMaterial::GetBackTextureParameter, &S3DMaterial::FindBackTextureTypeOf, &S3DMaterial::SetBackTexture},
};

// An empty slot gives null, not a wrapper around nothing. An absent index means slot 0.
template <int Face>
KS_METHOD_BODY(GetTexture, MaterialThis, material) {
  MGLImageObject* image = (material->*kFaces[Face].texture)(args.GetInteger(0, 0));
  return image ? WrapEngineObject(context, image, u"Image") : nullptr;
}
template <int Face>
KS_METHOD_BODY(GetTextureFlags, MaterialThis, material) {
  return NewUnsigned32(context, (material->*kFaces[Face].flags)(args.GetInteger(0, 0)));
}
// The type is the low byte of the slot's flags: flags of 0x102 with the mask 0xFF give 2, which
// scripts know as "textureNormal".
template <int Face>
KS_METHOD_BODY(GetTextureType, MaterialThis, material) {
  return NewUnsigned32(context, (material->*kFaces[Face].flags)(args.GetInteger(0, 0)) & MirelGL::textureTypeMask);
}
// The engine's float is widened to the double that script numbers use, which loses nothing.
template <int Face>
KS_METHOD_BODY(GetTextureApplication, MaterialThis, material) {
  return context->NewNumber(static_cast<double>((material->*kFaces[Face].application)(args.GetInteger(0, 0))));
}
template <int Face>
KS_METHOD_BODY(GetTextureParameter, MaterialThis, material) {
  return context->NewNumber(static_cast<double>((material->*kFaces[Face].parameter)(args.GetInteger(0, 0))));
}
// The answer goes back signed, unlike the flags, so a negative result from the engine stays
// negative in the script.
template <int Face>
KS_METHOD_BODY(FindTextureTypeOf, MaterialThis, material) {
  return NewSigned32(context, (material->*kFaces[Face].find)(args.GetInteger(0, 0)));
}
// An absent, null or non-image first argument empties the slot; the
// other values are stored all the same, and the texture name is cleared.
template <int Face>
KS_METHOD_BODY(SetTexture, MaterialThis, material) {
  // The index is a slot number, not a texture type; the type travels in the flags. With the 5
  // published as "textureMaxCount", slots 0 to 4 are accepted, while 5 or -1 returns without an
  // exception and without a change.
  const int32_t index = args.GetInteger(1, 0);
  if (index < 0 || index >= MirelGL::textureMaxCount) return nullptr;
  // The application and parameter pass the scene's gate for reals (a NaN,
  // an infinity or a magnitude past its limit raises and changes no slot).
  const double reals[2] = {args.GetNumber(3, 1.0), args.GetNumber(4, 0.0)};
  // Both numbers are judged as doubles, before the casts to float further down, because converting
  // a double outside the range of float is undefined. Nothing has been stored yet, so raising here
  // needs no undo.
  if (MirelGL::S3DJudgeReals(reals, 2) != MirelGL::S3DWriteVerdict::written)
    return RaiseOnce(context, kTextureRealsText[Face], u"IllegalArgumentException");
  // A null image is passed on like any other, since that is how a slot is emptied.
  MGLImageObject* image = ImageOfValue(args.GetObject(0));
  // Read as 64 bits and then cut, so a flag word with its top bit set, such as 0x80000000, arrives
  // whole.
  const auto flags = static_cast<uint32_t>(args.GetInteger64(2, 0));
  (material->*kFaces[Face].set)(image, index, flags, static_cast<float>(reals[0]), static_cast<float>(reals[1]),
                                 nullptr);
  return nullptr;
}

// The material is created only after the receiver check, so a refused constructor call creates
// nothing.
KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"Material"))
    wrapper->SetNativeObject(new S3DMaterial);
  return nullptr;
}

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};

// Shared by the front and back setters. The defaults written here repeat the fallbacks in
// SetTexture (0, 0, 1.0 and 0.0, with "textureDiffusion" being 0), and a change to one needs the
// other.
constexpr char16_t kSlotParameters[] =
    u"Image image, int iTexture = 0, int nFlags = Material.textureDiffusion, float nApply = 1.0, "
    u"float nParam1 = 0.0";

// Front and back rows name the same templates with 0 or 1, so a wrong digit would compile and
// quietly work on the other face. Methods that only read the material carry kMemberConst.
const KSNativeMember kMethods[] = {
    {u"getSurfaceAttribute", nullptr, u"SurfaceAttribute attr",
     KSMethod<MaterialThis, KSNoLock, GetSurfaceAttribute>, kMemberConst},
    {u"getBackSurfaceAttribute", nullptr, u"SurfaceAttribute attr",
     KSMethod<MaterialThis, KSNoLock, GetBackSurfaceAttribute>, kMemberConst},
    {u"isEnabledBackSurfaceAttribute", u"boolean", u"",
     KSMethod<MaterialThis, KSNoLock, IsEnabledBackSurfaceAttribute>, kMemberConst},
    {u"setSurfaceAttribute", nullptr, u"SurfaceAttribute attr",
     KSMethod<MaterialThis, KSNoLock, SetSurfaceAttribute>, 0},
    {u"setBackSurfaceAttribute", nullptr, u"SurfaceAttribute attr",
     KSMethod<MaterialThis, KSNoLock, SetBackSurfaceAttribute>, 0},
    {u"enableBackSurfaceAttribute", nullptr, u"boolean flagBack",
     KSMethod<MaterialThis, KSNoLock, EnableBackSurfaceAttribute>, 0},
    {u"getTexture", u"Image", u"int iTexture = 0", KSMethod<MaterialThis, KSNoLock, GetTexture<0>>, kMemberConst},
    {u"getBackTexture", u"Image", u"int iTexture = 0", KSMethod<MaterialThis, KSNoLock, GetTexture<1>>, kMemberConst},
    {u"getTextureFlags", u"int", u"int iTexture = 0",
     KSMethod<MaterialThis, KSNoLock, GetTextureFlags<0>>, kMemberConst},
    {u"getTextureType", u"int", u"int iTexture = 0", KSMethod<MaterialThis, KSNoLock, GetTextureType<0>>, kMemberConst},
    {u"getBackTextureFlags", u"int", u"int iTexture = 0",
     KSMethod<MaterialThis, KSNoLock, GetTextureFlags<1>>, kMemberConst},
    {u"getBackTextureType", u"int", u"int iTexture = 0",
     KSMethod<MaterialThis, KSNoLock, GetTextureType<1>>, kMemberConst},
    {u"getTextureApplication", u"float", u"int iTexture = 0",
     KSMethod<MaterialThis, KSNoLock, GetTextureApplication<0>>, kMemberConst},
    {u"getBackTextureApplication", u"float", u"int iTexture = 0",
     KSMethod<MaterialThis, KSNoLock, GetTextureApplication<1>>, kMemberConst},
    {u"getTextureParameter", u"float", u"int iTexture = 0",
     KSMethod<MaterialThis, KSNoLock, GetTextureParameter<0>>, kMemberConst},
    {u"getBackTextureParameter", u"float", u"int iTexture = 0",
     KSMethod<MaterialThis, KSNoLock, GetTextureParameter<1>>, kMemberConst},
    {u"findTextureTypeOf", u"int", u"int type", KSMethod<MaterialThis, KSNoLock, FindTextureTypeOf<0>>, kMemberConst},
    {u"findBackTextureTypeOf", u"int", u"int type",
     KSMethod<MaterialThis, KSNoLock, FindTextureTypeOf<1>>, kMemberConst},
    {u"setTexture", nullptr, kSlotParameters, KSMethod<MaterialThis, KSNoLock, SetTexture<0>>, 0},
    {u"setBackTexture", nullptr, kSlotParameters, KSMethod<MaterialThis, KSNoLock, SetTexture<1>>, 0},
};

}  // namespace

// The fields are declared in three steps because "colorShade" needs a default of its own, which
// the table rows have no place for. The steps must stay in this order, as each continues the
// layout where the last one stopped.
void KSSurfaceAttributeClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  // "flagsShading" is a long because some shading constants need more than 32 bits, for example
  // 0x4000000000 for "shadingRefractEnvMapping".
  DeclareFields(this, context, &tracer, kAttributeFieldsBeforeShade, RowCount(kAttributeFieldsBeforeShade));
  KSClass* color = nullptr;
  // Depends on Color3D being known to the context already, since the type is looked up by name.
  if (KSClass::ReadTypeText(context, &tracer, u"Color3D", color) == 0 && color) {
    // The default is given as an array of two integers, one for each word of Color3D. Without it
    // the field would start as the identity {0xFFFFFF, 0}, which leaves a colour as it is, instead
    // of {0, 0}.
    KSObject* zero = context->NewArray(KSArray::kGrowableLimit, context->GetIntegerClass());
    if (auto* array = ks_cast<KSArray>(zero)) {
      array->AppendInteger(context, 0);
      array->AppendInteger(context, 0);
    }
    AddField(context, u"colorShade", color, kAccessPublic, 0, zero, nullptr);
    // The array was needed only for the declaration, so the reference held here is given up.
    if (zero) context->ReleaseObject(zero);
    // An exception raised while making the default is dropped here so that it does not stay
    // pending during the declarations that follow.
    if (context->HasException()) context->ClearException();
  }
  // Continues the layout directly after "colorShade"; declaring these rows earlier would put
  // "nAmbient" in its place.
  DeclareFields(this, context, &tracer, kAttributeFieldsAfterShade, RowCount(kAttributeFieldsAfterShade));
}

void KSMaterialClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  // Declared before the methods because the parameter text of the texture setters uses
  // Material.textureDiffusion as a default. Some constants are masks or shifts for others:
  // "shadingHintPriority2" is 0x200000, and shifting it right by the 20 of "shadingHintShifter"
  // gives 2.
  DeclareConstants(this, context, kMaterialConstants, RowCount(kMaterialConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
