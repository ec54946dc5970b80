// MaterialLibrary: named materials with a parent and referenced libraries.
//
// addMaterialAs refers to the material itself (the library keeps it
// alive no longer than its script objects do): an entry whose material
// died counts, reads null and is skipped by lookups. Materials read from a
// document are owned by the library through holders. Materials and
// libraries handed out are non-owning wrappers, a new one per call.
// Indices compare unsigned; parent and reference cycles stop at the
// engine's walk bounds.
#include "common/mirelgl/model/s3d_material_library.h"
#include "common/mirelgl/model/s3d_texture_library.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "vantor/bindings/model/vantor_bind_library_links.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

using MirelGL::S3DMaterial;
using MirelGL::S3DMaterialLibrary;

namespace {

constexpr const char16_t* kMaterialPath = u"Quillon4.Material";
constexpr const char16_t* kMaterialLibraryPath = u"Quillon4.MaterialLibrary";

using LibraryLinks::Required;

template <class Call>
void WithLibrary(LContext& context, Call call) {
  LibraryLinks::WithThis<S3DMaterialLibrary>(context, call);
}

bool Inside(int32_t index, int32_t count) { return index >= 0 && index < count; }

}  // namespace

void Quillon4_MaterialLibrary_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<S3DMaterialLibrary>(arguments);
}

void Quillon4_MaterialLibrary_loadLibraryXML(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DMaterialLibrary& library) {
    const LString path = arguments.NextString();
    auto textures = Required<MirelGL::S3DTextureLibrary>(context, arguments);
    if (!textures) return;
    // The document's first "materials" child; 1 without one or unread.
    ReturnBoolean(context, library.LoadLibraryXMLFile(path.c_str(), textures.object) == 0);
  });
}

void Quillon4_MaterialLibrary_getMaterialAs(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DMaterialLibrary& library) {
    const LString name = arguments.NextString();
    const bool localOnly = uint8_t(arguments.NextInt32()) != 0;
    ReturnEngineObject(context, kMaterialPath, library.GetMaterialAs(name.c_str(), localOnly));
  });
}

void Quillon4_MaterialLibrary_addMaterialAs(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DMaterialLibrary& library) {
    const LString name = arguments.NextString();
    auto material = Required<S3DMaterial>(context, arguments);
    if (!material) return;
    library.AddMaterialAs(name.c_str(), material.object);
    ReturnBoolean(context, true);
  });
}

void Quillon4_MaterialLibrary_removeMaterialAs(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DMaterialLibrary& library) {
    const LString name = arguments.NextString();
    library.RemoveMaterialAs(name.c_str());
    ReturnBoolean(context, true);
  });
}

void Quillon4_MaterialLibrary_removeAllMaterials(LContext& context) {
  WithLibrary(context, [&](LNativeArguments&, S3DMaterialLibrary& library) { library.RemoveAllMaterials(); });
}

void Quillon4_MaterialLibrary_findMaterial(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DMaterialLibrary& library) {
    auto material = Required<S3DMaterial>(context, arguments);
    if (material) ReturnInteger(context, library.FindMaterial(material.object));
  });
}

void Quillon4_MaterialLibrary_getMaterialCount(LContext& context) {
  WithLibrary(context, [&](LNativeArguments&, S3DMaterialLibrary& library) {
    ReturnInteger(context, library.GetMaterialCount());
  });
}

void Quillon4_MaterialLibrary_getMaterialIdentityAt(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DMaterialLibrary& library) {
    const int32_t index = arguments.NextInt32();
    ReturnText(context, Inside(index, library.GetMaterialCount()) ? library.GetMaterialIdentityAt(index) : nullptr);
  });
}

void Quillon4_MaterialLibrary_getMaterialIdentityOf(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DMaterialLibrary& library) {
    auto material = Required<S3DMaterial>(context, arguments);
    if (material) ReturnText(context, library.GetMaterialIdentityOf(material.object));
  });
}

void Quillon4_MaterialLibrary_getMaterialAt(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DMaterialLibrary& library) {
    const int32_t index = arguments.NextInt32();
    ReturnEngineObject(context, kMaterialPath,
                       Inside(index, library.GetMaterialCount()) ? library.GetMaterialAt(index) : nullptr);
  });
}

void Quillon4_MaterialLibrary_setParentLibrary(LContext& context) { LibraryLinks::SetParent<S3DMaterialLibrary>(context); }
void Quillon4_MaterialLibrary_addReferenceLibrary(LContext& context) { LibraryLinks::AddReference<S3DMaterialLibrary>(context); }
void Quillon4_MaterialLibrary_getParentLibrary(LContext& context) { LibraryLinks::GetParent<S3DMaterialLibrary>(context, kMaterialLibraryPath); }
void Quillon4_MaterialLibrary_getReferenceLibraryCount(LContext& context) { LibraryLinks::GetReferenceCount<S3DMaterialLibrary>(context); }
void Quillon4_MaterialLibrary_getReferenceLibraryAt(LContext& context) { LibraryLinks::GetReferenceAt<S3DMaterialLibrary>(context, kMaterialLibraryPath); }
void Quillon4_MaterialLibrary_detachReferenceLibraryAt(LContext& context) { LibraryLinks::DetachReferenceAt<S3DMaterialLibrary>(context); }
void Quillon4_MaterialLibrary_detachReferenceLibraryOf(LContext& context) { LibraryLinks::DetachReferenceOf<S3DMaterialLibrary>(context); }
void Quillon4_MaterialLibrary_detachAllReferenceLibraries(LContext& context) { LibraryLinks::DetachAllReferences<S3DMaterialLibrary>(context); }

}  // namespace Vantor::Binding
