#include "common/mirelgl/window/mgl_window_display_method.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowDisplayMethod, "MirelGL::MGLWindowDisplayMethod")
ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowGDIDisplayMethod, "MirelGL::MGLWindowGDIDisplayMethod")
ZSL_IMPLEMENT_NAMED_CLASS(MGLAnaglyphGDIDisplayMethod, "MirelGL::MGLAnaglyphGDIDisplayMethod")
ZSL_IMPLEMENT_NAMED_CLASS(MGLInterleavedGDIDisplayMethod, "MirelGL::MGLInterleavedGDIDisplayMethod")
ZSL_IMPLEMENT_NAMED_CLASS(MGLNvidia3DVisionDisplayMethod, "MirelGL::MGLNvidia3DVisionDisplayMethod")

void* MGLNvidia3DVisionDisplayMethod::s_hDirect3D = nullptr;

void MGLWindowDisplayMethod::SetDisplaySize(MGLGenericWindow*, int32_t, int32_t) {}
void MGLWindowDisplayMethod::AttachWindow(MGLGenericWindow*) {}
void MGLWindowDisplayMethod::DetachWindow(MGLGenericWindow*) {}
void MGLWindowDisplayMethod::OnWindowMoved(MGLGenericWindow*) {}
bool MGLWindowDisplayMethod::EnterFullScreen(MGLGenericWindow*, int32_t, int32_t, bool, const char*) { return false; }
void MGLWindowDisplayMethod::LeaveFullScreen(MGLGenericWindow*) {}
bool MGLWindowDisplayMethod::PresentView(MGLGenericWindow*, MGLImageObject*, MGLImageObject*) { return false; }
int32_t MGLWindowDisplayMethod::SetStereoDisplayMode(MGLGenericWindow*, const char16_t*, uint64_t) { return 1; }
bool MGLWindowDisplayMethod::IsStereoView() { return false; }
bool MGLWindowDisplayMethod::IsSupportedStereoDisplayMode(MGLGenericWindow*, const char16_t*) { return false; }

}  // namespace MirelGL
