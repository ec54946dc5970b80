// "TextureLibrary" and "MaterialLibrary": the engine's named collections of
// textures and materials, with their ownership moves.
#include "common/mirelgl/mgl_image_object.h"
#include "kavren/natives/image/ks_image_classes.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/render3d/ks_material_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLImageObject;
using MirelGL::S3DMaterial;
using MirelGL::S3DMaterialLibrary;
using MirelGL::S3DTextureLibrary;

KS_NATIVE_CLASS_RECORD(KSTextureLibraryClass, RGenericNativeObjectClass)
KS_NATIVE_CLASS_RECORD(KSMaterialLibraryClass, RGenericNativeObjectClass)

namespace {

using Args = KSContext::SArgList;

const KSWrapperReceiver kTextureLibraryReceiver = {u"TextureLibrary", nullptr, nullptr};
const KSWrapperReceiver kMaterialLibraryReceiver = {u"MaterialLibrary", nullptr, nullptr};
using TextureLibraryThis = KSWrapperThis<S3DTextureLibrary, kTextureLibraryReceiver>;
using MaterialLibraryThis = KSWrapperThis<S3DMaterialLibrary, kMaterialLibraryReceiver>;

// The name argument every library member reads first.
MSystem::SString IdArgument(const Args& args) {
  MSystem::SString id;
  args.GetString(id, 0, nullptr);
  return id;
}

// ---- TextureLibrary -----------------------------------------------------------------

KS_NATIVE(ConstructTextureLibrary) {
  (void)arguments;
  (void)count;
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"TextureLibrary"))
    wrapper->SetNativeObject(new S3DTextureLibrary);
  return nullptr;
}
KS_METHOD_BODY(GetTextureAs, TextureLibraryThis, library) {
  const MSystem::SString id = IdArgument(args);
  MGLImageObject* image = library->GetTextureAs(id.GetString(), false);
  return image ? WrapEngineObject(context, image, u"Image") : nullptr;
}
// The library keeps a new image object sharing every frame of the given
// one: the script's own image stays the script's.
KS_METHOD_BODY(AddTextureAs, TextureLibraryThis, library) {
  const MSystem::SString id = IdArgument(args);
  MGLImageObject* image = ImageOfValue(args.GetObject(1));
  MGLImageObject* shared = image ? image->NewReference(nullptr, static_cast<uint32_t>(-1), 0) : nullptr;
  if (!shared) return context->NewBoolean(0);
  if (library->AddNewTextureAs(id.GetString(), shared) != 0) {
    delete shared;
    return context->NewBoolean(0);
  }
  return context->NewBoolean(1);
}
// True whether or not the name was there.
KS_METHOD_BODY(RemoveTextureAs, TextureLibraryThis, library) {
  const MSystem::SString id = IdArgument(args);
  library->RemoveTextureAs(id.GetString());
  return context->NewBoolean(1);
}
KS_METHOD_BODY(RemoveAllTextures, TextureLibraryThis, library) {
  library->RemoveAllTextures();
  return context->NewBoolean(1);
}

// ---- MaterialLibrary ----------------------------------------------------------------

KS_NATIVE(ConstructMaterialLibrary) {
  (void)arguments;
  (void)count;
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"MaterialLibrary"))
    wrapper->SetNativeObject(new S3DMaterialLibrary);
  return nullptr;
}
KS_METHOD_BODY(GetMaterialAs, MaterialLibraryThis, library) {
  const MSystem::SString id = IdArgument(args);
  S3DMaterial* material = library->GetMaterialAs(id.GetString(), false);
  return material ? WrapEngineObject(context, material, u"Material") : nullptr;
}
// An owned material moves into the library (the wrapper then borrows it);
// a borrowed one is only referred to. A refused move gives the wrapper its
// ownership back.
KS_METHOD_BODY(AddMaterialAs, MaterialLibraryThis, library) {
  const MSystem::SString id = IdArgument(args);
  KSObject* value = args.GetCount() >= 2 ? args.GetObject(1) : nullptr;
  auto* wrapper = ks_cast<KSNativeObject>(value ? value->GetObject() : nullptr);
  MSystem::SObject* object = wrapper ? wrapper->GetNativeObject() : nullptr;
  auto* material = object ? zsl_cast<S3DMaterial>(object) : nullptr;
  if (!material) return context->NewBoolean(0);
  if (!wrapper->IsOwningNativeObject()) return context->NewBoolean(library->AddMaterialAs(id.GetString(), material) == 0);
  MSystem::SObject* taken = wrapper->DetachNativeObject();
  if (taken != material) return context->NewBoolean(0);
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    wrapper->SetNativeReference(material);
  }
  if (library->AddNewMaterialAs(id.GetString(), material) != 0) {
    wrapper->SetNativeObject(material);
    return context->NewBoolean(0);
  }
  return context->NewBoolean(1);
}
KS_METHOD_BODY(RemoveMaterialAs, MaterialLibraryThis, library) {
  const MSystem::SString id = IdArgument(args);
  library->RemoveMaterialAs(id.GetString());
  return context->NewBoolean(1);
}
KS_METHOD_BODY(RemoveAllMaterials, MaterialLibraryThis, library) {
  library->RemoveAllMaterials();
  return context->NewBoolean(1);
}

const KSNativeMember kTextureConstructors[] = {{u"<init>", nullptr, u"", ConstructTextureLibrary, 0}};
const KSNativeMember kTextureMethods[] = {
    {u"getTextureAs", u"Image", u"String id", KSMethod<TextureLibraryThis, KSNoLock, GetTextureAs>, kMemberConst},
    {u"addTextureAs", u"boolean", u"String id, Image texture", KSMethod<TextureLibraryThis, KSNoLock, AddTextureAs>, 0},
    {u"removeTextureAs", u"boolean", u"String id", KSMethod<TextureLibraryThis, KSNoLock, RemoveTextureAs>, 0},
    {u"removeAllTexture", u"boolean", u"", KSMethod<TextureLibraryThis, KSNoLock, RemoveAllTextures>, 0},
};

const KSNativeMember kMaterialConstructors[] = {{u"<init>", nullptr, u"", ConstructMaterialLibrary, 0}};
const KSNativeMember kMaterialMethods[] = {
    {u"getMaterialAs", u"Material", u"String id", KSMethod<MaterialLibraryThis, KSNoLock, GetMaterialAs>, kMemberConst},
    {u"addMaterialAs", u"boolean", u"String id, Material material",
     KSMethod<MaterialLibraryThis, KSNoLock, AddMaterialAs>, 0},
    {u"removeMaterialAs", u"boolean", u"String id", KSMethod<MaterialLibraryThis, KSNoLock, RemoveMaterialAs>, 0},
    {u"removeAllMaterial", u"boolean", u"", KSMethod<MaterialLibraryThis, KSNoLock, RemoveAllMaterials>, 0},
};

}  // namespace

void KSTextureLibraryClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kTextureConstructors, RowCount(kTextureConstructors));
  DeclareMethods(this, context, &tracer, kTextureMethods, RowCount(kTextureMethods));
}

void KSMaterialLibraryClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kMaterialConstructors, RowCount(kMaterialConstructors));
  DeclareMethods(this, context, &tracer, kMaterialMethods, RowCount(kMaterialMethods));
}

}  // namespace Kavren
