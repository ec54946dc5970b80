// The 3D material family: "SurfaceAttribute" (the 128-byte script record
// of one engine surface attribute), "Material" (an engine S3DMaterial),
// "TextureLibrary" and "MaterialLibrary" (the engine's named collections).
//
// Rules of these classes:
//  - a surface attribute crosses as its first 124 bytes; the record's last
//    4 bytes (alignment padding) are never read or written;
//  - slot indexes outside 0 to 4 give empty answers and ignored sets;
//  - slot flags are 32 bits read back without sign;
//  - an image handed to a texture library is never stored itself: the
//    library owns a new image object sharing its frames;
//  - "addMaterialAs" moves an owned material into the library (the wrapper
//    borrows it afterwards) and gives it back when the library refuses.
#pragma once

#include "common/mirelgl/model/s3d_material_library.h"
#include "common/mirelgl/model/s3d_texture_library.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

KS_NATIVE_CLASS(KSSurfaceAttributeClass, KSStructuredPointerClass)
using KSMaterialWrapperClass = KSWrapperClassOf<MirelGL::S3DMaterial>;
using KSTextureLibraryWrapperClass = KSWrapperClassOf<MirelGL::S3DTextureLibrary>;
using KSMaterialLibraryWrapperClass = KSWrapperClassOf<MirelGL::S3DMaterialLibrary>;
KS_NATIVE_CLASS(KSMaterialClass, KSMaterialWrapperClass)
KS_NATIVE_CLASS(KSTextureLibraryClass, KSTextureLibraryWrapperClass)
KS_NATIVE_CLASS(KSMaterialLibraryClass, KSMaterialLibraryWrapperClass)

// Bytes of the script record and of the engine attribute it carries.
constexpr uint32_t kSurfaceAttributeRecordBytes = 128;
constexpr uint32_t kSurfaceAttributeBytes = 124;

}  // namespace Kavren
