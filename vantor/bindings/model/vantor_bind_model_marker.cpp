// ModelMarker: a marker of a model (its record and the bone it refers to).
//
// getInfo copies the record field by field into a new 72-byte Pointer (the
// script layout; the engine record holds more after it), so writing the
// result leaves the marker as it is. It takes no lock: a marker is a
// record of a loaded model's data, which nothing changes after the load.
#include <cstddef>

#include "common/mirelgl/model/s3d_model_marker.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_ModelMarker.h"

namespace Vantor::Binding::ModelMarkerBody {

namespace {

constexpr int64_t kMarkerBytes = 72;

// The script record, filled from the landed fields one by one.
struct ScriptMarker {
  int32_t type, shape, colliderIndex;
  float q0, q1, q2, q3;
  float x, y, z;
  float dx, dy, dz;
  float sx, sy, sz;
  float radius, length;
};
static_assert(sizeof(ScriptMarker) == kMarkerBytes);
static_assert(offsetof(ScriptMarker, shape) == 4 && offsetof(ScriptMarker, colliderIndex) == 8 &&
              offsetof(ScriptMarker, q0) == 12 && offsetof(ScriptMarker, x) == 28 && offsetof(ScriptMarker, dx) == 40 &&
              offsetof(ScriptMarker, sx) == 52 && offsetof(ScriptMarker, radius) == 64 &&
              offsetof(ScriptMarker, length) == 68);

}  // namespace

void getInfo(LContext& context, Self& m) {
  const ScriptMarker record = {m.type, m.shape, m.collider_index, m.q0, m.q1, m.q2, m.q3, m.x, m.y, m.z,
                               m.dx, m.dy, m.dz, m.sx, m.sy, m.sz, m.radius, m.length};
  ReturnCopy(context, &record, kMarkerBytes);
}

void getRefBoneId(LContext& context, Self& marker) {
  ReturnText(context, LString(marker.ref_bone.GetString(), marker.ref_bone.GetTextLength()));
}

}  // namespace Vantor::Binding::ModelMarkerBody
