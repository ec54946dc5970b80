// Form items with geometry of their own: the gauge bar, the track bar
// (slider) and the stretch frame.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"

namespace MirelGL {

// Implements three items that compute their own geometry. The gauge bar crops its image to value /
// range. The track bar converts between value and knob position in both directions; mouse input
// goes through ChangeValue, which stores the value, updates the linked gauge, tells the scroll
// listeners and finally sends a command. The stretch frame measures its pieces once in
// SetImageSet, and its size queries and Paint work from those column widths and row heights, so
// the set must be assigned before sizes mean anything.
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::GaugeBar, "MirelGL::MGLBasicForm::GaugeBar")
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::TrackBar, "MirelGL::MGLBasicForm::TrackBar")
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::StretchFrame, "MirelGL::MGLBasicForm::StretchFrame")

// --- gauge bar -----------------------------------------------------------------------

void MGLBasicForm::GaugeBar::SetValue(int32_t value) {
  // Stored without clamping to the range; Paint shows the whole image for a value at or above it.
  m_nValue = uint32_t(value);
  InvalidateForms();
}

void MGLBasicForm::GaugeBar::SetRange(uint32_t range) {
  m_nRange = range;
  InvalidateForms();
}

void MGLBasicForm::GaugeBar::SetDirection(bool vertical, bool inverse) {
  m_bVertical = vertical;
  m_bInverse = inverse;
  InvalidateForms();
}

void MGLBasicForm::GaugeBar::Paint(MGLDrawImageParamList* list) {
  // An empty gauge adds nothing to the list, rather than a rectangle of zero width.
  if (!m_bVisible || !m_pImage || m_nTransparency >= 256 || m_nValue == 0) return;
  MGLPaintParam param;
  MGLAffine matrix;
  PreparePaintParam(&param, &matrix);
  const MGLSize size = m_pImage->GetImageSize();
  MGLImageRect rect(0, 0, size.w, size.h);
  // A range of 0 skips the crop, which also avoids dividing by it. For a 200 pixel wide image at
  // 64 of 256, the width is 50; inverse shows the right-hand 50 pixels and paints them at x = 150,
  // so they stay where they sit in the full image.
  if (m_nRange != 0 && m_nValue < m_nRange) {
    // 64-bit product: a large value times the size must not wrap.
    if (!m_bVertical) {
      rect.w = int32_t(uint64_t(uint32_t(size.w)) * m_nValue / m_nRange);
      if (m_bInverse) {
        rect.x = size.w - rect.w;
        param.ptPaint.x = rect.x;
      }
    } else {
      rect.h = int32_t(uint64_t(uint32_t(size.h)) * m_nValue / m_nRange);
      if (m_bInverse) {
        rect.y = size.h - rect.h;
        param.ptPaint.y = rect.y;
      }
    }
  }
  list->AddImage(param, m_pImage, &rect);
}

// --- track bar -----------------------------------------------------------------------

MGLBasicForm::TrackBar::~TrackBar() = default;

// Sets the value silently: the gauge follows, but no listener or command is triggered. ChangeValue
// is the path that reports.
void MGLBasicForm::TrackBar::SetValue(int32_t value) {
  m_nValue = value;
  InvalidateForms();
  if (GaugeBar* gauge = m_refGauge.Get()) gauge->SetValue(value);
}

// Neither the value nor the linked gauge's range is adjusted, so the gauge needs its own SetRange
// call.
void MGLBasicForm::TrackBar::SetRange(uint32_t range) {
  m_nRange = range;
  InvalidateForms();
}

void MGLBasicForm::TrackBar::AddScrollListener(ScrollListener* listener) {
  if (!listener) return;
  // The array owns the small reference object, and its target can be null later, which ChangeValue
  // checks. Adding a listener twice makes two entries, and RemoveScrollListener takes out only the
  // first.
  m_scrollListeners.Add(new MSystem::SSmartReference<ScrollListener>(listener));
}

void MGLBasicForm::TrackBar::RemoveScrollListener(ScrollListener* listener) {
  for (uint32_t i = 0; i < m_scrollListeners.GetLength(); ++i) {
    if (m_scrollListeners[i]->Get() != listener) continue;
    m_scrollListeners.RemoveAt(i);
    // A walk at or past the removed entry steps back one (wrapping below 0
    // is undone by its next step), so the entry moved into place is told.
    for (Cursor* c = m_pCursors; c; c = c->next)
      if (c->index >= i) --c->index;
    return;
  }
}

MGLSize MGLBasicForm::TrackBar::GetKnobSize() const {
  return m_pImage ? m_pImage->GetImageSize() : MGLSize();
}

// The knob travels the track length minus its own length. With a track of 120, a knob of 20 and a
// range of 100, value 50 puts the knob at 50. Values outside the range are clamped for display
// only; the stored value is untouched.
S2DFloatVector MGLBasicForm::TrackBar::KnobPositionFromValue(int32_t value) const {
  if (m_nRange == 0) return S2DFloatVector();
  const MGLSize knob = GetKnobSize();
  const double v = std::clamp(double(value), 0.0, double(m_nRange));
  if (m_bVertical) return S2DFloatVector(0.0f, float(double(m_rect.h - knob.h) * v / m_nRange));
  return S2DFloatVector(float(double(m_rect.w - knob.w) * v / m_nRange), 0.0f);
}

// The inverse of KnobPositionFromValue: the point is the knob's top-left corner, not the pointer.
// If the knob fills the track there is no travel to divide by, and the current value is kept.
// Clamping comes before the integer cast, so a pointer dragged far outside gives 0 or the range.
int32_t MGLBasicForm::TrackBar::ValueFromKnobPosition(const S2DFloatVector& point) const {
  const MGLSize knob = GetKnobSize();
  double value = m_nValue;
  if (m_bVertical) {
    const int32_t travel = m_rect.h - knob.h;
    if (travel > 0) value = std::round(double(m_nRange) * point.y / travel);
  } else {
    const int32_t travel = m_rect.w - knob.w;
    if (travel > 0) value = std::round(double(m_nRange) * point.x / travel);
  }
  return int32_t(std::clamp(value, 0.0, double(m_nRange)));
}

void MGLBasicForm::TrackBar::ChangeValue(int32_t value) {
  // Stops a drag that stays on the same value from notifying again.
  if (value == m_nValue) return;
  SetValue(value);
  // A listener may remove itself (or others) while being told.
  Cursor cursor{0, m_pCursors};
  // The cursor lives on this stack frame and is linked so that RemoveScrollListener can correct it
  // during the walk. A listener that calls ChangeValue again pushes a second cursor, which is
  // unlinked before the outer walk resumes. The length is read anew at each step, so listeners
  // added meanwhile are told too.
  m_pCursors = &cursor;
  for (; cursor.index < m_scrollListeners.GetLength(); ++cursor.index) {
    if (ScrollListener* listener = m_scrollListeners[cursor.index]->Get()) {
      listener->OnScroll(value);
    }
  }
  m_pCursors = cursor.next;
  SendCommand(this, value, u"overwitable=\"true\"");
}

void MGLBasicForm::TrackBar::SelectBoth(const char16_t* name) {
  static const char16_t* const kFallback[1] = {u"normal"};
  SelectFrameByName(name, kFallback, 1);
  if (ImageSelector* linked = m_refLinked.Get()) linked->SelectFrameByName(name, kFallback, 1);
}

// Hides the base method, which is not virtual: a call through an ImageSelector pointer does not
// reach the linked selector. States outside 0 to 2 are ignored.
void MGLBasicForm::TrackBar::SelectStateImage(int32_t state) {
  static const char16_t* const kNames[3] = {u"normal", u"focus", u"disable"};
  if (state < 0 || state > 2) return;
  SelectBoth(kNames[state]);
}

void MGLBasicForm::TrackBar::SetDisabled(bool disabled) {
  m_bDisabled = disabled;
  SelectBoth(disabled ? u"disable" : u"normal");
  // The drag must end here, because OnButtonUp does nothing of its own for a disabled bar and the
  // mouse would stay captured.
  if (disabled && m_bDragging) {
    m_bDragging = false;
    ReleaseMouse();
  }
}

void MGLBasicForm::TrackBar::Paint(MGLDrawImageParamList* list) {
  if (!m_bVisible || !m_pImage || m_nTransparency >= 256) return;
  MGLPaintParam param;
  MGLAffine matrix;
  PreparePaintParam(&param, &matrix);
  const S2DFloatVector knob = KnobPositionFromValue(m_nValue);
  // Moves the origin by the knob offset taken through the item's own matrix, so the knob follows
  // the track when the item is rotated or zoomed. With a11 = 2 and knob.x = 50, a13 grows by 100.
  matrix.a13 += matrix.a11 * knob.x + matrix.a12 * knob.y;
  matrix.a23 += matrix.a21 * knob.x + matrix.a22 * knob.y;
  list->AddImage(param, GetPaintImage(), nullptr);
}

// Tests the whole track instead of the knob image, so a press beside the knob still reaches
// OnButtonDown. Right and bottom edges are exclusive.
bool MGLBasicForm::TrackBar::HitTest(const S2DFloatVector& point) {
  if (!m_bVisible || !m_bHitEnabled || m_nTransparency >= 256) return false;
  S2DFloatVector local;
  if (!FormToLocal(&local, point)) return false;
  return local.x >= 0.0f && local.x < float(m_rect.w) && local.y >= 0.0f && local.y < float(m_rect.h);
}

void MGLBasicForm::TrackBar::OnMouseMove(const S2DFloatVector& point) {
  if (!m_bDisabled) {
    SelectBoth(u"focus");
    // Subtracting the grab offset turns the pointer back into the knob's corner, which is what
    // ValueFromKnobPosition expects.
    if (m_bDragging) ChangeValue(ValueFromKnobPosition(point - m_grabOffset));
  }
  Item::OnMouseMove(point);
}

void MGLBasicForm::TrackBar::OnMouseLeave() {
  if (!m_bDisabled) SelectBoth(u"normal");
  m_bDragging = false;
  Item::OnMouseLeave();
}

bool MGLBasicForm::TrackBar::OnButtonDown(const S2DFloatVector& point, int32_t button) {
  bool handled = false;
  if (!m_bDisabled && button == 0) {
    const S2DFloatVector knob = KnobPositionFromValue(m_nValue);
    const MGLSize size = GetKnobSize();
    // A press on the knob starts a drag without changing the value. With the knob at 50 and a
    // press at 57 the offset is 7, so moving to 67 puts the corner at 60 and the knob does not
    // jump under the pointer.
    if (point.x >= knob.x && point.x < knob.x + size.w && point.y >= knob.y && point.y < knob.y + size.h) {
      m_bDragging = true;
      m_grabOffset = point - knob;
      CaptureMouse();
    } else {
      // A press elsewhere centres the knob on the pointer: for a knob 20 wide, a press at 70 asks
      // for corner 60. No drag begins.
      ChangeValue(ValueFromKnobPosition(point - S2DFloatVector(float(size.w / 2), float(size.h / 2))));
    }
    handled = true;
  }
  // The base call stands left of the || so that it runs even when the bar has handled the press.
  return Item::OnButtonDown(point, button) || handled;
}

bool MGLBasicForm::TrackBar::OnButtonUp(const S2DFloatVector& point, int32_t button) {
  bool handled = false;
  if (!m_bDisabled && m_bDragging) {
    m_bDragging = false;
    ReleaseMouse();
    handled = true;
  }
  return Item::OnButtonUp(point, button) || handled;
}

// --- stretch frame -------------------------------------------------------------------

const MGLBasicForm::StretchFrame::PartInfo MGLBasicForm::StretchFrame::s_parts[kPartCount] = {
    {u"upper_left", 0, 0},     {u"upper_center_l", 1, 0}, {u"upper_center", 2, 0},   {u"upper_center_r", 3, 0},
    {u"upper_right", 4, 0},    {u"left_upper", 0, 1},     {u"left", 0, 2},           {u"left_under", 0, 3},
    {u"right_upper", 4, 1},    {u"right", 4, 2},          {u"right_under", 4, 3},    {u"under_left", 0, 4},
    {u"under_center_l", 1, 4}, {u"under_center", 2, 4},   {u"under_center_r", 3, 4}, {u"under_right", 4, 4},
    {u"back_frame", -1, -1}};

// A column is as wide as its widest piece and a row as high as its highest, so the sizes are
// cleared first. The background has column -1 and takes no part in the grid. The frame keeps plain
// pointers to the pieces and does not delete them.
void MGLBasicForm::StretchFrame::SetImageSet(MGLBasicFormParser::ImageSet* set) {
  m_pImageSet = set;
  std::fill(std::begin(m_widths), std::end(m_widths), 0);
  std::fill(std::begin(m_heights), std::end(m_heights), 0);
  for (uint32_t part = 0; part < kPartCount; ++part) {
    m_parts[part] = set ? set->GetImage(set->FindFrame(s_parts[part].frameId)) : nullptr;
    if (!m_parts[part] || s_parts[part].column < 0) continue;
    const MGLSize size = m_parts[part]->GetImageSize();
    int32_t& w = m_widths[s_parts[part].column];
    int32_t& h = m_heights[s_parts[part].row];
    w = std::max(w, size.w);
    h = std::max(h, size.h);
  }
}

MGLSize MGLBasicForm::StretchFrame::GetOuterSize(const MGLSize& client) const {
  return MGLSize(client.w + m_innerMargins.x + m_innerMargins.w, client.h + m_innerMargins.y + m_innerMargins.h);
}

// The size undoes GetOuterSize: an outer width of 120 with margins of 10 and 10 gives 100. The
// origin comes from the first column and row instead of the margins.
MGLImageRect MGLBasicForm::StretchFrame::GetClientRect() const {
  return MGLImageRect(m_widths[0], m_heights[0],
                      std::max(MinInnerWidth(), m_size.w - m_innerMargins.w - m_innerMargins.x),
                      std::max(MinInnerHeight(), m_size.h - m_innerMargins.h - m_innerMargins.y));
}

// Uses the border columns and rows instead of the margins, and must agree with innerW and innerH
// in Paint.
MGLImageRect MGLBasicForm::StretchFrame::GetInnerRect() const {
  return MGLImageRect(m_widths[0], m_heights[0], std::max(MinInnerWidth(), m_size.w - m_widths[4] - m_widths[0]),
                      std::max(MinInnerHeight(), m_size.h - m_heights[4] - m_heights[0]));
}

namespace {

// The scale of the stretching cells along one axis and which cells stretch.
double StretchScale(const int32_t* sizes, int32_t inner, bool* sides, bool* middle) {
  *sides = *middle = false;
  // When side cells exist they share the space left by the middle, which keeps its size. For sizes
  // 8, 4, 20, 4, 8 and an inner length of 60, the scale is (60 - 20) / 8 = 5, giving 20 + 20 + 20.
  // Without side cells the middle alone stretches, here by 3.
  double scale = 1.0;
  if (sizes[1] + sizes[3] > 0) {
    *sides = true;
    scale = double(inner - sizes[2]) / double(sizes[1] + sizes[3]);
  } else if (sizes[2] > 0) {
    *middle = true;
    scale = double(inner) / double(sizes[2]);
  }
  // A negative scale would mirror the pieces, so they collapse to nothing instead.
  return scale < 0.0 ? 0.0 : scale;
}

// m with its columns scaled and its origin moved to m (x, y).
MGLAffine PlacedMatrix(const MGLAffine& m, double x, double y, double sx, double sy) {
  // The offset goes through the unscaled m, so x and y are in item units. With m.a11 = 2, x = 10
  // and sx = 3, a11 becomes 6 while the origin moves by 20.
  MGLAffine out = m;
  out.a11 = float(m.a11 * sx);
  out.a21 = float(m.a21 * sx);
  out.a12 = float(m.a12 * sy);
  out.a22 = float(m.a22 * sy);
  out.a13 = float(m.a13 + m.a11 * x + m.a12 * y);
  out.a23 = float(m.a23 + m.a21 * x + m.a22 * y);
  return out;
}

}  // namespace

// Drawn whatever the visible flag holds.
void MGLBasicForm::StretchFrame::Paint(MGLDrawImageParamList* list) {
  const int32_t innerW = std::max(MinInnerWidth(), m_size.w - m_widths[0] - m_widths[4]);
  const int32_t innerH = std::max(MinInnerHeight(), m_size.h - m_heights[0] - m_heights[4]);
  bool colSides, colMiddle, rowSides, rowMiddle;
  const double sx = StretchScale(m_widths, innerW, &colSides, &colMiddle);
  const double sy = StretchScale(m_heights, innerH, &rowSides, &rowMiddle);

  MGLPaintParam param;
  MGLAffine item;
  PreparePaintParam(&param, &item);
  MGLAffine matrix;
  // One matrix serves the background and the border pieces, so it has to be filled in before each
  // AddImage.
  param.pAffine = &matrix;

  if (MGLImageObject* back = m_parts[kBackPart]) {
    const MGLSize size = back->GetImageSize();
    // Guards the divisions below. A 32 pixel wide image in a frame of 200 with margins 5 and 5 is
    // scaled by 190 / 32.
    if (size.w > 0 && size.h > 0) {
      const double w = std::max(m_size.w, GetMinimumWidth()) - m_backMargins.x - m_backMargins.w;
      const double h = std::max(m_size.h, GetMinimumHeight()) - m_backMargins.y - m_backMargins.h;
      matrix = PlacedMatrix(item, m_backMargins.x, m_backMargins.y, w / size.w, h / size.h);
      list->AddImage(param, back, nullptr);
    }
  }

  // Which part (if any) sits in each grid cell.
  int32_t cells[5][5];
  // The nine inner cells have no piece and keep -1; only the background covers them.
  for (auto& row : cells) std::fill(std::begin(row), std::end(row), -1);
  for (uint32_t part = 0; part < kBackPart; ++part) cells[s_parts[part].row][s_parts[part].column] = int32_t(part);

  double y = 0.0;
  for (int32_t row = 0; row < 5; ++row) {
    const bool rowStretch = (row == 1 || row == 3) ? rowSides : (row == 2 && rowMiddle);
    const double scaleY = rowStretch ? sy : 1.0;
    double x = 0.0;
    for (int32_t col = 0; col < 5; ++col) {
      const bool colStretch = (col == 1 || col == 3) ? colSides : (col == 2 && colMiddle);
      const double scaleX = colStretch ? sx : 1.0;
      const int32_t part = cells[row][col];
      if (part >= 0 && m_parts[part]) {
        matrix = PlacedMatrix(item, x, y, scaleX, scaleY);
        list->AddImage(param, m_parts[part], nullptr);
      }
      // Advances for empty cells as well, otherwise the right border would slide left. In the
      // example of StretchScale the columns start at 0, 8, 28, 48 and 68, and the last ends at 76
      // = 8 + 60 + 8.
      x += m_widths[col] * scaleX;
    }
    y += m_heights[row] * scaleY;
  }
}

}  // namespace MirelGL
