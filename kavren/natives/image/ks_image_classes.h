// "Image": the script class of the engine's images (MGLImageObject), with
// its nested structure "Image.BufferInfo" (the 40-byte image description
// record) and its constants.
//
// Rules of the class:
//  - every engine image handed to scripts is wrapped as "Image"; images
//    the class makes ("<init>", "newReference") are owned by their wrapper;
//  - a pixel pointer from "lockBuffer" is a view of engine memory: it is
//    revoked by the matching "unlockBuffer", by disposing the wrapper and
//    by the image's deletion, so no script access reaches unlocked pixels;
//  - engine failures are answers (false, null), never exceptions.
#pragma once

#include "common/mirelgl/mgl_image_object.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSImageClass : public KSWrapperClassOf<MirelGL::MGLImageObject> {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSWrapperClassOf<MirelGL::MGLImageObject>::KSWrapperClassOf;
  void DefineMembers(KSContext* context) override;

  KS_NATIVE_CLASS(BufferInfoClass, KSStructuredPointerClass)
  KS_NATIVE_CLASS(BuildAtlasParamClass, KSStructuredPointerClass)
};

// The members of ks_image_pixels.cpp, declared at their places in the
// class's order: "getReferenceRectOfAtlas" after "normalizeFormat", the
// pixel operations after "writeImage", then the static functions.
void DeclareImageAtlasMethods(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors);
void DeclareImagePixelMethods(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors);
void DeclareImageStaticFunctions(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors);

// The engine image behind a script value (any wrapper whose engine object
// is an image), or null; raises nothing.
MirelGL::MGLImageObject* ImageOfValue(KSObject* value);

// A new "Image" wrapper owning the image (deleted when none can be made),
// or null.
KSObject* NewOwningImage(KSContext* context, MirelGL::MGLImageObject* image);

// A script rectangle made safe for the engine's 32-bit edge sums: one
// reaching past the 32-bit range ends at its last value, and an empty
// one (no width or height) becomes the empty rectangle at the origin.
inline MirelGL::MGLImageRect SafeScriptRect(const MirelGL::MGLImageRect& r) {
  if (r.w <= 0 || r.h <= 0) return MirelGL::MGLImageRect(0, 0, 0, 0);
  MirelGL::MGLImageRect safe = r;
  if (static_cast<int64_t>(r.x) + r.w > INT32_MAX) safe.w = INT32_MAX - r.x;
  if (static_cast<int64_t>(r.y) + r.h > INT32_MAX) safe.h = INT32_MAX - r.y;
  return safe;
}

// The view tag of a lock mode (1 read, 2 write, 3 both).
constexpr uint32_t ImageLockTag(int32_t mode) { return 0x1000u + static_cast<uint32_t>(mode & 3); }

}  // namespace Kavren
