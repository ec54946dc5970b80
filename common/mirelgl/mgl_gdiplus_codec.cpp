/*
 * Defines the runtime names of the two codec classes and gives them methods that do no coding:
 * decoding and encoding return 1, and the MIME lookup returns false.
 */
#include "common/mirelgl/mgl_gdiplus_codec.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLGdiplusImageDecoder, "MirelGL::MGLGdiplusImageDecoder")
ZSL_IMPLEMENT_NAMED_CLASS(MGLGdiplusImageEncoder, "MirelGL::MGLGdiplusImageEncoder")

int32_t MGLGdiplusImageDecoder::DecodeImage(MGLImageObject*, MSystem::SFileInterface*, uint32_t) { return 1; }

bool MGLGdiplusImageEncoder::GetMIMETypeOfExtension(const char16_t*, MSystem::SString&) { return false; }

int32_t MGLGdiplusImageEncoder::EncodeImage(MSystem::SFileInterface*, MGLImageObject*, const char16_t*, uintptr_t) {
  return 1;
}

}  // namespace MirelGL
