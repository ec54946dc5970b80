// Form items: the item base (transform, painting parameters, mouse
// protocol), the image, the image selector and the button.
#include <cmath>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::Item, "MirelGL::MGLBasicForm::Item")
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::Image, "MirelGL::MGLBasicForm::Image")
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::ImageSelector, "MirelGL::MGLBasicForm::ImageSelector")
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::Button, "MirelGL::MGLBasicForm::Button")

// --- item base -----------------------------------------------------------------------

void MGLBasicForm::Item::Paint(MGLDrawImageParamList*) {}
bool MGLBasicForm::Item::Advance(uint32_t) { return false; }
bool MGLBasicForm::Item::HitTest(const S2DFloatVector&) { return false; }

MGLBasicForm::Item* MGLBasicForm::Item::GetItemAt(S2DFloatVector* local, const S2DFloatVector& point) {
  if (!HitTest(point)) return nullptr;
  S2DFloatVector at;
  if (!FormToLocal(&at, point)) return nullptr;
  if (local) *local = at;
  return this;
}

void MGLBasicForm::Item::OnMouseMove(const S2DFloatVector& point) {
  if (m_pListener) m_pListener->OnMouseMove(this, point);
}
void MGLBasicForm::Item::OnMouseLeave() {
  if (m_pListener) m_pListener->OnMouseLeave(this);
}
bool MGLBasicForm::Item::OnMouseWheel(const S2DFloatVector& point, float delta) {
  return m_pListener ? m_pListener->OnMouseWheel(this, point, delta) : false;
}
bool MGLBasicForm::Item::OnButtonDown(const S2DFloatVector& point, int32_t button) {
  return m_pListener ? m_pListener->OnButtonDown(this, point, button) : false;
}
bool MGLBasicForm::Item::OnButtonUp(const S2DFloatVector& point, int32_t button) {
  return m_pListener ? m_pListener->OnButtonUp(this, point, button) : false;
}

MGLAffine MGLBasicForm::Item::GetTransform() const {
  const double theta = double(m_angle) * 3.14159265358979323846 / 180.0;
  const double c = std::cos(theta), s = std::sin(theta);
  const double zx = m_zoom.x, zy = m_zoom.y, cx = m_center.x, cy = m_center.y;
  MGLAffine m;
  m.a11 = float(c * zx);
  m.a21 = float(s * zx);
  m.a12 = float(-s * zy);
  m.a22 = float(c * zy);
  m.a13 = float(double(m_position.x) - cx * zx * c + cy * zy * s);
  m.a23 = float(double(m_position.y) - cx * zx * s - cy * zy * c);
  return m;
}

bool MGLBasicForm::Item::GetInverseTransform(MGLAffine* inverse) const {
  const MGLAffine m = GetTransform();
  const double d = double(m.a11) * m.a22 - double(m.a12) * m.a21;
  if (!(std::fabs(d) > MGLAffine::kSingular)) {
    *inverse = MGLAffine(0, 0, 0, 0, 0, 0);
    return false;
  }
  const double k = 1.0 / d;
  const double i11 = m.a22 * k, i12 = -m.a12 * k, i21 = -m.a21 * k, i22 = m.a11 * k;
  inverse->a11 = float(i11);
  inverse->a12 = float(i12);
  inverse->a21 = float(i21);
  inverse->a22 = float(i22);
  inverse->a13 = float(-(i11 * m.a13 + i12 * m.a23));
  inverse->a23 = float(-(i21 * m.a13 + i22 * m.a23));
  return true;
}

S2DFloatVector MGLBasicForm::Item::LocalToForm(const S2DFloatVector& point) const {
  const MGLAffine m = GetTransform();
  return S2DFloatVector(float(double(m.a11) * point.x + double(m.a12) * point.y + m.a13),
                        float(double(m.a21) * point.x + double(m.a22) * point.y + m.a23));
}

bool MGLBasicForm::Item::FormToLocal(S2DFloatVector* local, const S2DFloatVector& point) const {
  MGLAffine m;
  const bool ok = GetInverseTransform(&m);
  *local = S2DFloatVector(float(double(m.a11) * point.x + double(m.a12) * point.y + m.a13),
                          float(double(m.a21) * point.x + double(m.a22) * point.y + m.a23));
  return ok;
}

void MGLBasicForm::Item::PreparePaintParam(MGLPaintParam* param, MGLAffine* matrix) const {
  *matrix = GetTransform();
  param->pAffine = matrix;
  param->nTransparency = int32_t(m_nTransparency);
  param->nFlags = paintSmoothStretch | paintDelayable;
  if (m_nColorEffect == effectAdd) {
    param->nFlags |= paintApplyColorAdd;
    param->rgbColorParam = m_rgbEffect;
  } else if (m_nColorEffect == effectMultiply) {
    param->nFlags |= paintApplyColorMul;
    param->rgbColorParam = m_rgbEffect;
  }
}

void MGLBasicForm::Item::InvalidateForms() {
  if (m_pForm) m_pForm->Invalidate();
}

void MGLBasicForm::Item::CaptureMouse() {
  if (m_pForm) m_pForm->SetCaptureItem(this);
}

void MGLBasicForm::Item::ReleaseMouse() {
  if (m_pForm) m_pForm->ReleaseCaptureItem();
}

bool MGLBasicForm::Item::SendCommand(Item* item, int32_t value, const char16_t* param) {
  if (m_pListener && m_pListener->OnCommand(item, value, param)) return true;
  return m_pForm ? m_pForm->NotifyCommand(item, value, param) : false;
}

// --- image ---------------------------------------------------------------------------

MGLBasicForm::Image::~Image() = default;

void MGLBasicForm::Image::ChangeImage(MGLImageObject* image) {
  m_pImage = image;
  m_msecTime = 0;
  m_frameCache.RemoveAll();
  InvalidateForms();
}

void MGLBasicForm::Image::SetImage(MGLImageObject* image) {
  if (image != m_pImage) ChangeImage(image);
}

uint32_t MGLBasicForm::Image::GetCurrentFrame() const {
  if (!m_pImage || m_pImage->GetFrameCount() <= 1) return 0;
  return m_pImage->FrameFromMilliSec(m_msecTime);
}

MGLImageObject* MGLBasicForm::Image::GetPaintImage() {
  if (m_pImage->GetFrameCount() <= 1) return m_pImage;
  const uint32_t frame = m_pImage->FrameFromMilliSec(m_msecTime);
  if (frame >= m_pImage->GetFrameCount()) return m_pImage;
  if (frame >= m_frameCache.GetLength()) m_frameCache.SetLength(frame + 1);
  MGLImageObject* cached = m_frameCache[frame];
  if (!cached) {
    cached = m_pImage->NewReference(nullptr, frame, 0);
    if (!cached) return m_pImage;
    m_frameCache.GetData()[frame] = cached;
  }
  return cached;
}

void MGLBasicForm::Image::Paint(MGLDrawImageParamList* list) {
  if (!m_bVisible || !m_pImage || m_nTransparency >= 256) return;
  MGLPaintParam param;
  MGLAffine matrix;
  PreparePaintParam(&param, &matrix);
  list->AddImage(param, GetPaintImage(), nullptr);
}

bool MGLBasicForm::Image::Advance(uint32_t msecElapsed) {
  if (!m_pImage || m_pImage->GetFrameCount() <= 1) return false;
  const uint32_t length = m_pImage->GetSequenceLength();
  if (length == 0) return false;
  const uint32_t before = m_pImage->FrameFromMilliSec(m_msecTime);
  m_msecTime = uint32_t((uint64_t(m_msecTime) + msecElapsed) % length);
  if (m_pImage->FrameFromMilliSec(m_msecTime) != before) InvalidateForms();
  return true;
}

bool MGLBasicForm::Image::HitTest(const S2DFloatVector& point) {
  if (!m_bVisible || !m_bHitEnabled || !m_pImage || m_nTransparency >= 256) return false;
  S2DFloatVector local;
  if (!FormToLocal(&local, point)) return false;
  return IsHitAt(local);
}

bool MGLBasicForm::Image::IsHitAt(const S2DFloatVector& local) {
  if (!m_pImage || !m_bHitEnabled) return false;
  const MGLSize size = m_pImage->GetImageSize();
  if (!(local.x >= 0.0f && local.x < float(size.w) && local.y >= 0.0f && local.y < float(size.h))) return false;
  if (!m_bAlphaHit) return true;
  uint32_t pixel = 0;
  const int32_t x = int32_t(std::lround(local.x)), y = int32_t(std::lround(local.y));
  if (x >= size.w || y >= size.h) return false;
  if (m_pImage->GetPixel(&pixel, x, y) != 0) return false;
  return (pixel >> 24) >= 0x80;
}

// --- image selector ------------------------------------------------------------------

void MGLBasicForm::ImageSelector::SelectFrame(int32_t index) {
  m_iSelected = index;
  if (!m_pImageSet) return;
  MGLImageObject* image = m_pImageSet->GetImage(index);
  if (image != m_pImage) ChangeImage(image);
}

bool MGLBasicForm::ImageSelector::SelectFrameByName(const char16_t* name, const char16_t* const* fallbacks,
                                                    uint32_t count) {
  if (!m_pImageSet) return false;
  int32_t frame = m_pImageSet->FindFrame(name);
  if (frame >= 0) {
    SelectFrame(frame);
    return true;
  }
  for (uint32_t i = 0; i < count && fallbacks; ++i) {
    frame = m_pImageSet->FindFrame(fallbacks[i]);
    if (frame >= 0) {
      SelectFrame(frame);
      return false;
    }
  }
  SelectFrame(0);
  return false;
}

void MGLBasicForm::ImageSelector::SelectStateImage(int32_t state) {
  static const char16_t* const kNames[3] = {u"normal", u"focus", u"disable"};
  static const char16_t* const kFallback[1] = {u"normal"};
  if (state < 0 || state > 2) return;
  SelectFrameByName(kNames[state], kFallback, 1);
}

// --- button --------------------------------------------------------------------------

namespace {

// The state names; a state's index is the name it stands for.
const char16_t* const kButtonStateNames[MGLBasicForm::Button::stateCount] = {
    u"normal", u"focus", u"pushed", u"pushed_focus", u"pushing", u"disable", u"pushed_disable"};

// The names tried for each state, first found with an image wins; -1 ends.
const int8_t kButtonStateTries[MGLBasicForm::Button::stateCount][4] = {
    {0, -1, -1, -1}, {1, -1, -1, -1}, {2, 1, -1, -1}, {3, 2, 1, -1},
    {4, 1, 2, -1},   {5, -1, -1, -1}, {6, 5, 2, -1}};

}  // namespace

int32_t MGLBasicForm::Button::GetShownState(int32_t state) const {
  if (!m_pImageSet) return state;
  if (state < 0 || state >= stateCount) return 0;
  for (int8_t name : kButtonStateTries[state]) {
    if (name < 0) break;
    const int32_t frame = m_pImageSet->FindFrame(kButtonStateNames[name]);
    if (frame >= 0 && m_pImageSet->GetImage(frame)) return name;
  }
  return 0;
}

void MGLBasicForm::Button::ShowState(int32_t state) {
  if (!m_pImageSet) return;
  const int32_t frame = m_pImageSet->FindFrame(kButtonStateNames[GetShownState(state)]);
  SelectFrame(frame >= 0 ? frame : 0);
}

int32_t MGLBasicForm::Button::GetState() const {
  if (m_bDisabled) return m_bChecked ? stateDisabledChecked : stateDisabled;
  if (m_bPushed) return statePushing;
  if (m_bChecked) return m_bFocused ? stateCheckedFocus : stateChecked;
  return m_bFocused ? stateFocus : stateNormal;
}

int32_t MGLBasicForm::Button::StateFromFlags() const {
  if (m_bPushed) return statePushing;
  if (m_bChecked) return m_bFocused ? stateCheckedFocus : stateChecked;
  return m_bFocused ? stateFocus : stateNormal;
}

void MGLBasicForm::Button::SetDisabled(bool disabled) {
  m_bDisabled = disabled;
  if (disabled) {
    m_bFocused = false;
    m_bPushed = false;
    ShowState(m_bChecked ? stateDisabledChecked : stateDisabled);
  } else {
    ShowState(StateFromFlags());
  }
}

void MGLBasicForm::Button::SetCheck(bool check) {
  if (!m_bCheckMode) return;
  m_bChecked = check;
  ShowState(m_bDisabled ? stateDisabled + (check ? 1 : 0) : StateFromFlags());
}

void MGLBasicForm::Button::OnMouseMove(const S2DFloatVector& point) {
  if (!m_bDisabled) {
    m_bFocused = true;
    ShowState(m_bPushed ? statePushing : m_bChecked ? stateCheckedFocus : stateFocus);
  }
  Item::OnMouseMove(point);
}

void MGLBasicForm::Button::OnMouseLeave() {
  m_bFocused = false;
  m_bPushed = false;
  if (m_bDisabled)
    ShowState(m_bChecked ? stateDisabledChecked : stateDisabled);
  else
    ShowState(m_bChecked ? stateChecked : stateNormal);
  Item::OnMouseLeave();
}

bool MGLBasicForm::Button::OnButtonDown(const S2DFloatVector& point, int32_t button) {
  const bool answer = Item::OnButtonDown(point, button);
  if (m_bDisabled || button != 0) return answer;
  ++m_nPushCount;
  m_bPushed = true;
  if (m_bCheckMode) m_bChecked = !m_bChecked;
  ShowState(statePushing);
  SendCommand(this, 1, nullptr);
  return true;
}

bool MGLBasicForm::Button::OnButtonUp(const S2DFloatVector& point, int32_t button) {
  const bool answer = Item::OnButtonUp(point, button);
  if (m_bDisabled || button != 0) return answer;
  m_bPushed = false;
  if (!m_bCheckMode) m_bChecked = false;
  ShowState(StateFromFlags());
  return true;
}

}  // namespace MirelGL
