// TextureLibrary: named images with a parent and referenced libraries.
//
// Images and libraries handed out are non-owning wrappers (a new one per
// call); the library shares the images it is given (its entries follow
// them, an image the script drops reads as none). The combined list (own
// entries, then the parent's, then each reference's) answers the index
// queries; parent and reference cycles stop at the engine's walk bounds.
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_texture_library.h"
#include "common/mirelgl/s3d_render_device.h"
#include "vantor/bindings/vantor_bind_image.h"
#include "vantor/bindings/model/vantor_bind_library_links.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

using MirelGL::MGLImageObject;
using MirelGL::S3DTextureLibrary;

namespace {

constexpr const char16_t* kTextureLibraryPath = u"Quillon4.TextureLibrary";
// Waits above this (and negative ones) are no limit.
constexpr int64_t kLongestWait = 2147483646;

using LibraryLinks::Required;

template <class Call>
void WithLibrary(LContext& context, Call call) {
  LibraryLinks::WithThis<S3DTextureLibrary>(context, call);
}

void ReturnImage(LContext& context, MGLImageObject* image) {
  ReturnEngineObject(context, ImageBinding::kImagePath, image);
}

}  // namespace

void Quillon4_TextureLibrary_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<S3DTextureLibrary>(arguments);
}

void Quillon4_TextureLibrary_getTextureAs(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DTextureLibrary& library) {
    const LString name = arguments.NextString();
    const bool localOnly = uint8_t(arguments.NextInt32()) != 0;
    ReturnImage(context, library.GetTextureAs(name.c_str(), localOnly));
  });
}

void Quillon4_TextureLibrary_addTextureAs(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DTextureLibrary& library) {
    const LString name = arguments.NextString();
    auto image = Required<MGLImageObject>(context, arguments);
    if (!image) return;
    library.AddTextureAs(name.c_str(), image.object);
    ReturnBoolean(context, true);
  });
}

void Quillon4_TextureLibrary_removeTextureAs(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DTextureLibrary& library) {
    const LString name = arguments.NextString();
    library.RemoveTextureAs(name.c_str());
    ReturnBoolean(context, true);
  });
}

void Quillon4_TextureLibrary_removeAllTextures(LContext& context) {
  WithLibrary(context, [&](LNativeArguments&, S3DTextureLibrary& library) { library.RemoveAllTextures(); });
}

void Quillon4_TextureLibrary_findTexture(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DTextureLibrary& library) {
    auto image = Required<MGLImageObject>(context, arguments);
    if (image) ReturnInteger(context, library.FindTexture(image.object));
  });
}

void Quillon4_TextureLibrary_getTextureCount(LContext& context) {
  WithLibrary(context, [&](LNativeArguments&, S3DTextureLibrary& library) {
    ReturnInteger(context, library.GetTextureCount());
  });
}

void Quillon4_TextureLibrary_getTextureIdentityAt(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DTextureLibrary& library) {
    const int32_t index = arguments.NextInt32();
    ReturnText(context, index >= 0 ? library.GetTextureIdentityAt(index) : nullptr);
  });
}

void Quillon4_TextureLibrary_getTextureIdentityOf(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DTextureLibrary& library) {
    auto image = Required<MGLImageObject>(context, arguments);
    if (image) ReturnText(context, library.GetTextureIdentityOf(image.object));
  });
}

void Quillon4_TextureLibrary_getTextureAt(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DTextureLibrary& library) {
    const int32_t index = arguments.NextInt32();
    ReturnImage(context, index >= 0 ? library.GetTextureAt(index) : nullptr);
  });
}

void Quillon4_TextureLibrary_setParentLibrary(LContext& context) { LibraryLinks::SetParent<S3DTextureLibrary>(context); }
void Quillon4_TextureLibrary_addReferenceLibrary(LContext& context) { LibraryLinks::AddReference<S3DTextureLibrary>(context); }
void Quillon4_TextureLibrary_getParentLibrary(LContext& context) { LibraryLinks::GetParent<S3DTextureLibrary>(context, kTextureLibraryPath); }
void Quillon4_TextureLibrary_getReferenceLibraryCount(LContext& context) { LibraryLinks::GetReferenceCount<S3DTextureLibrary>(context); }
void Quillon4_TextureLibrary_getReferenceLibraryAt(LContext& context) { LibraryLinks::GetReferenceAt<S3DTextureLibrary>(context, kTextureLibraryPath); }
void Quillon4_TextureLibrary_detachReferenceLibraryAt(LContext& context) { LibraryLinks::DetachReferenceAt<S3DTextureLibrary>(context); }
void Quillon4_TextureLibrary_detachReferenceLibraryOf(LContext& context) { LibraryLinks::DetachReferenceOf<S3DTextureLibrary>(context); }
void Quillon4_TextureLibrary_detachAllReferenceLibraries(LContext& context) { LibraryLinks::DetachAllReferences<S3DTextureLibrary>(context); }

void Quillon4_TextureLibrary_commitToDevice(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DTextureLibrary& library) {
    auto device = Required<MirelGL::S3DRenderDevice>(context, arguments);
    if (!device) return;
    const int64_t wait = arguments.NextInt64();
    library.CommitToDevice(device.object, wait < 0 || wait > kLongestWait ? -1 : wait);
    ReturnBoolean(context, true);
  });
}

void Quillon4_TextureLibrary_releaseAllDeviceResources(LContext& context) {
  WithLibrary(context, [&](LNativeArguments&, S3DTextureLibrary& library) {
    library.ReleaseAllDeviceResources();
    ReturnBoolean(context, true);
  });
}

}  // namespace Vantor::Binding
