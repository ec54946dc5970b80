// MaterialLibrary: named materials with a parent and referenced libraries.
//
// addMaterialAs refers to the material itself (the library keeps it
// alive no longer than its script objects do): an entry whose material
// died counts, reads null and is skipped by lookups. Materials read from a
// document are owned by the library through holders. Materials and
// libraries handed out are non-owning wrappers, a new one per call.
// Indices compare unsigned; parent and reference cycles stop at the
// engine's walk bounds. No lock, as in the Kavren material library
// natives: a library is a script-made object (or its model's), whose
// calls the script orders.
#include "common/mirelgl/model/s3d_material_library.h"
#include "common/mirelgl/model/s3d_texture_library.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "vantor/bindings/model/vantor_bind_library_links.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_MaterialLibrary.h"

namespace Vantor::Binding::MaterialLibraryBody {

using MirelGL::S3DMaterial;

namespace {

constexpr const char16_t* kMaterialPath = u"Quillon4.Material";
constexpr const char16_t* kMaterialLibraryPath = u"Quillon4.MaterialLibrary";

bool Inside(int32_t index, int32_t count) { return index >= 0 && index < count; }

}  // namespace

// The document's first "materials" child; 1 without one or unread.
bool loadLibraryXML(LContext&, Self& library, const LString& path, MirelGL::S3DTextureLibrary& textures) {
  return library.LoadLibraryXMLFile(path.c_str(), &textures) == 0;
}

void getMaterialAs(LContext& context, Self& library, const LString& name, bool localOnly) {
  ReturnEngineObject(context, kMaterialPath, library.GetMaterialAs(name.c_str(), localOnly));
}

bool addMaterialAs(LContext&, Self& library, const LString& name, S3DMaterial& material) {
  library.AddMaterialAs(name.c_str(), &material);
  return true;
}

bool removeMaterialAs(LContext&, Self& library, const LString& name) {
  library.RemoveMaterialAs(name.c_str());
  return true;
}

void removeAllMaterials(LContext&, Self& library) { library.RemoveAllMaterials(); }

int64_t findMaterial(LContext&, Self& library, S3DMaterial& material) { return library.FindMaterial(&material); }

int64_t getMaterialCount(LContext&, Self& library) { return library.GetMaterialCount(); }

void getMaterialIdentityAt(LContext& context, Self& library, int32_t index) {
  ReturnText(context, Inside(index, library.GetMaterialCount()) ? library.GetMaterialIdentityAt(index) : nullptr);
}

void getMaterialIdentityOf(LContext& context, Self& library, S3DMaterial& material) {
  ReturnText(context, library.GetMaterialIdentityOf(&material));
}

void getMaterialAt(LContext& context, Self& library, int32_t index) {
  ReturnEngineObject(context, kMaterialPath,
                     Inside(index, library.GetMaterialCount()) ? library.GetMaterialAt(index) : nullptr);
}

void setParentLibrary(LContext&, Self& library, Self* parent) { LibraryLinks::SetParent(library, parent); }
int64_t addReferenceLibrary(LContext&, Self& library, Self& other) { return LibraryLinks::AddReference(library, other); }
void getParentLibrary(LContext& context, Self& library) { LibraryLinks::GetParent(context, library, kMaterialLibraryPath); }
int64_t getReferenceLibraryCount(LContext&, Self& library) { return LibraryLinks::GetReferenceCount(library); }
void getReferenceLibraryAt(LContext& context, Self& library, int32_t index) {
  LibraryLinks::GetReferenceAt(context, library, index, kMaterialLibraryPath);
}
void detachReferenceLibraryAt(LContext&, Self& library, int32_t index) { LibraryLinks::DetachReferenceAt(library, index); }
void detachReferenceLibraryOf(LContext&, Self& library, Self& other) { LibraryLinks::DetachReferenceOf(library, other); }
void detachAllReferenceLibraries(LContext&, Self& library) { library.DetachAllReferenceLibraries(); }

}  // namespace Vantor::Binding::MaterialLibraryBody

namespace Vantor::Binding {

void Quillon4_MaterialLibrary_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MirelGL::S3DMaterialLibrary>(arguments);
}

}  // namespace Vantor::Binding
