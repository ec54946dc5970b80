// Item animations: one cubic segment per key for position, zoom, angle and
// transparency (as a fraction of 256), played by the form's timer pass.
#include <cmath>

#include "common/mirelglx/sprite/mgl_basic_form.h"

namespace MirelGL {

// Plays a chain of cubic segments on one item. The constructor seeds four curves with the item's
// present look, and each key then adds one duration and three values per curve, so the curves and
// the duration list must grow together. On a timer tick, OnTimer finds the segment that holds the
// new time, evaluates the curves there and writes the results to the item. Once the last segment
// of a chain that does not loop is used up, OnFinish puts the item on the curves' final values.
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::ItemAnimation, "MirelGL::MGLBasicForm::ItemAnimation")

namespace {

constexpr float kTransparencyScale = 1.0f / 256.0f;

// A cubic with outlying controls can dip below zero, which must not reach the unsigned cast, so
// negatives become 0. The upper end stays open: 1.1 gives 282.
uint32_t TransparencyFromFraction(float f) { return uint32_t(std::lround(double(f > 0.0f ? f : 0.0f) * 256.0)); }

// Appends a flat segment: three copies of the last value.
template <class Path>
void AppendFlat(Path& path) {
  // Taken by value because Add may move the array's storage. With the previous end and these three
  // copies equal, the segment is constant, since the cubic weights sum to 1.
  const auto last = path[path.GetLength() - 1];
  for (int i = 0; i < 3; ++i) path.Add(last);
}

template <class Path, class Value>
void AppendControls(Path& path, const Value* controls) {
  if (!controls) {
    AppendFlat(path);
    return;
  }
  for (int i = 0; i < 3; ++i) path.Add(controls[i]);
}

}  // namespace

// The seed is the start point of segment 0, and the later code that reads the last entry of a
// curve relies on it being there.
MGLBasicForm::ItemAnimation::ItemAnimation(Item* item) {
  m_refItem.SetReference(item);
  const S2DFloatVector position = item ? item->GetPosition() : S2DFloatVector();
  const S2DFloatVector zoom = item ? item->GetZoom() : S2DFloatVector(1.0f, 1.0f);
  m_position.Add(position);
  m_zoom.Add(zoom);
  m_angle.Add(item ? item->GetAngle() : 0.0f);
  m_transparency.Add(item ? float(item->GetTransparency()) * kTransparencyScale : 0.0f);
}

MGLBasicForm::Item* MGLBasicForm::ItemAnimation::GetItem() const { return zsl_cast<Item>(m_refItem.GetTarget()); }

void MGLBasicForm::ItemAnimation::AddKey(uint32_t msecDuration, const S2DFloatVector* position,
                                         const uint32_t* transparency, const S2DFloatVector* zoom, double easeIn,
                                         double easeOut, double) {
  m_durations.Add(msecDuration);
  const S2DFloatVector lastPosition = m_position[m_position.GetLength() - 1];
  m_position.Append(position ? *position : lastPosition, easeIn, easeOut);
  const S2DFloatVector lastZoom = m_zoom[m_zoom.GetLength() - 1];
  m_zoom.Append(zoom ? *zoom : lastZoom, easeIn, easeOut);
  AppendFlat(m_angle);
  const float lastFade = m_transparency[m_transparency.GetLength() - 1];
  // The fade takes fixed easing values instead of the caller's, and the 0 to 256 input becomes a
  // fraction: 128 is stored as 0.5.
  m_transparency.Append(transparency ? float(*transparency) * kTransparencyScale : lastFade, 1.0f, 1.0f);
}

// Transparency is already a fraction here, unlike in AddKey, and goes in unscaled.
void MGLBasicForm::ItemAnimation::AddKeyWithControls(uint32_t msecDuration, const S2DFloatVector* position,
                                                     const float* transparency, const S2DFloatVector* zoom,
                                                     const float* angle) {
  m_durations.Add(msecDuration);
  AppendControls(m_position, position);
  AppendControls(m_transparency, transparency);
  AppendControls(m_zoom, zoom);
  AppendControls(m_angle, angle);
}

int32_t MGLBasicForm::ItemAnimation::OnFinish(MGLBasicForm*) {
  Item* item = GetItem();
  if (!item) return resultDelete;
  // With no keys the last entries are the seeds, so the item returns to the look it had at
  // construction.
  item->SetPosition(m_position[m_position.GetLength() - 1]);
  item->SetZoom(m_zoom[m_zoom.GetLength() - 1]);
  item->SetAngle(m_angle[m_angle.GetLength() - 1]);
  item->SetTransparency(TransparencyFromFraction(m_transparency[m_transparency.GetLength() - 1]));
  return resultDelete;
}

int32_t MGLBasicForm::ItemAnimation::OnTimer(MGLBasicForm* form, uint32_t msecElapsed) {
  Item* item = GetItem();
  if (!item) return resultDelete;
  // Summed in 64 bits so that a very long elapsed time cannot wrap.
  uint64_t t = uint64_t(m_msecInSegment) + msecElapsed;
  bool wrapped = false;
  for (;;) {
    const uint32_t n = m_durations.GetLength();
    if (m_iSegment >= n) {
      if (!m_bLoop || n == 0) {
        OnFinish(form);
        return resultDelete;
      }
      m_iSegment = 0;
      if (!wrapped) {
        // Past the end once: the rest of the time wraps over the whole loop,
        // so a long advance never walks past the durations again; a loop
        // that takes no time at all ends.
        wrapped = true;
        uint64_t total = 0;
        for (uint32_t i = 0; i < n; ++i) total += m_durations[i];
        if (total == 0) {
          OnFinish(form);
          return resultDelete;
        }
        // With durations 100 and 200 and 750 ms left over, 750 % 300 = 150, which lands 50 ms into
        // segment 1.
        t %= total;
      }
    }
    const uint32_t duration = m_durations[m_iSegment];
    // Leaving only while t is below the duration skips zero-length segments and keeps the division
    // below away from zero, with s under 1.
    if (t < duration) break;
    t -= duration;
    ++m_iSegment;
  }
  m_msecInSegment = uint32_t(t);

  const uint32_t c = m_iSegment;
  const float s = float(t) / float(m_durations[c]);
  const float u = 1.0f - s;
  const double sd = s, ud = u;
  const double b0 = ud * ud * ud, b1 = 3.0 * sd * ud * ud, b2 = 3.0 * sd * sd * ud, b3 = sd * sd * sd;
  const float f0 = u * u * u, f1 = 3.0f * s * u * u, f2 = 3.0f * s * s * u, f3 = s * s * s;

  auto point = [&](const MGLKeyPath2D& path) {
    // Neighbouring segments share an end point, so segment 1 reads entries 3 to 6.
    const S2DFloatVector* p = path.GetData() + 3 * c;
    return S2DFloatVector(float(b0 * p[0].x + b1 * p[1].x + b2 * p[2].x + b3 * p[3].x),
                          float(b0 * p[0].y + b1 * p[1].y + b2 * p[2].y + b3 * p[3].y));
  };
  auto scalar = [&](const MGLKeyPath& path) {
    const float* p = path.GetData() + 3 * c;
    return f0 * p[0] + f1 * p[1] + f2 * p[2] + f3 * p[3];
  };
  item->SetPosition(point(m_position));
  item->SetZoom(point(m_zoom));
  item->SetAngle(scalar(m_angle));
  item->SetTransparency(TransparencyFromFraction(scalar(m_transparency)));
  return resultKeep;
}

}  // namespace MirelGL
