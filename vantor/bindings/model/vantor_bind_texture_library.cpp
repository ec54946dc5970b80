// TextureLibrary: named images with a parent and referenced libraries.
//
// Images and libraries handed out are non-owning wrappers (a new one per
// call); the library shares the images it is given (its entries follow
// them, an image the script drops reads as none). The combined list (own
// entries, then the parent's, then each reference's) answers the index
// queries; parent and reference cycles stop at the engine's walk bounds.
// No lock, as in the Kavren texture library natives: a library is a
// script-made object (or its model's), whose calls the script orders.
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_texture_library.h"
#include "common/mirelgl/s3d_render_device.h"
#include "vantor/bindings/model/vantor_bind_library_links.h"
#include "vantor/bindings/vantor_bind_image.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_TextureLibrary.h"

namespace Vantor::Binding::TextureLibraryBody {

using MirelGL::MGLImageObject;

namespace {

constexpr const char16_t* kTextureLibraryPath = u"Quillon4.TextureLibrary";
// Waits above this (and negative ones) are no limit.
constexpr int64_t kLongestWait = 2147483646;

void ReturnImage(LContext& context, MGLImageObject* image) {
  ReturnEngineObject(context, ImageBinding::kImagePath, image);
}

}  // namespace

void getTextureAs(LContext& context, Self& library, const LString& name, bool localOnly) {
  ReturnImage(context, library.GetTextureAs(name.c_str(), localOnly));
}

bool addTextureAs(LContext&, Self& library, const LString& name, MGLImageObject& image) {
  library.AddTextureAs(name.c_str(), &image);
  return true;
}

bool removeTextureAs(LContext&, Self& library, const LString& name) {
  library.RemoveTextureAs(name.c_str());
  return true;
}

void removeAllTextures(LContext&, Self& library) { library.RemoveAllTextures(); }

int64_t findTexture(LContext&, Self& library, MGLImageObject& image) { return library.FindTexture(&image); }

int64_t getTextureCount(LContext&, Self& library) { return library.GetTextureCount(); }

void getTextureIdentityAt(LContext& context, Self& library, int32_t index) {
  ReturnText(context, index >= 0 ? library.GetTextureIdentityAt(index) : nullptr);
}

void getTextureIdentityOf(LContext& context, Self& library, MGLImageObject& image) {
  ReturnText(context, library.GetTextureIdentityOf(&image));
}

void getTextureAt(LContext& context, Self& library, int32_t index) {
  ReturnImage(context, index >= 0 ? library.GetTextureAt(index) : nullptr);
}

void setParentLibrary(LContext&, Self& library, Self* parent) { LibraryLinks::SetParent(library, parent); }
int64_t addReferenceLibrary(LContext&, Self& library, Self& other) { return LibraryLinks::AddReference(library, other); }
void getParentLibrary(LContext& context, Self& library) { LibraryLinks::GetParent(context, library, kTextureLibraryPath); }
int64_t getReferenceLibraryCount(LContext&, Self& library) { return LibraryLinks::GetReferenceCount(library); }
void getReferenceLibraryAt(LContext& context, Self& library, int32_t index) {
  LibraryLinks::GetReferenceAt(context, library, index, kTextureLibraryPath);
}
void detachReferenceLibraryAt(LContext&, Self& library, int32_t index) { LibraryLinks::DetachReferenceAt(library, index); }
void detachReferenceLibraryOf(LContext&, Self& library, Self& other) { LibraryLinks::DetachReferenceOf(library, other); }
void detachAllReferenceLibraries(LContext&, Self& library) { library.DetachAllReferenceLibraries(); }

bool commitToDevice(LContext&, Self& library, MirelGL::S3DRenderDevice& device, int64_t wait) {
  library.CommitToDevice(&device, wait < 0 || wait > kLongestWait ? -1 : wait);
  return true;
}

bool releaseAllDeviceResources(LContext&, Self& library) {
  library.ReleaseAllDeviceResources();
  return true;
}

}  // namespace Vantor::Binding::TextureLibraryBody

namespace Vantor::Binding {

void Quillon4_TextureLibrary_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MirelGL::S3DTextureLibrary>(arguments);
}

}  // namespace Vantor::Binding
