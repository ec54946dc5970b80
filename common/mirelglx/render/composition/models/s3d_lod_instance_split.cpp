// The near/far split of instance runs.
#include "common/mirelglx/render/composition/models/s3d_lod_instance_split.h"

#include <algorithm>
#include <cmath>

namespace MirelGL {

namespace {

constexpr double kPi = 3.14159265358979323846;

S3DVector Unit(const S3DVector& v) {
  S3DVector out;
  return v.GetNormalized(out);
}

// v without its part along the unit vector n.
S3DVector Flatten(const S3DVector& v, const S3DVector& n) { return v - n * v.InnerProduct(n); }

// For the 3x3 part, column c is the image of axis c, so its length is the instance's scale along
// that axis. Reshape relies on this to keep sizes.
S3DVector ColumnOf(const S4DFloatMatrix& t, int c) { return S3DVector{t.m[0][c], t.m[1][c], t.m[2][c]}; }

// Grows a list to hold n (its length only grows: the entries in use are
// counted apart, so a frame writes in place); false when the heap refuses.
template <class T>
bool Prepare(MSystem::SArray<T>& list, uint64_t n) {
  // Tested before the cast below: a count of 2^32 would otherwise narrow to 0 and pass as a tiny
  // request. The world list asks for three floats per entry, so it reaches this limit first.
  if (n > UINT32_MAX) return false;
  if (list.GetLength() >= n) return true;
  if (!list.TryReserve(static_cast<uint32_t>(n))) return false;
  list.SetLength(static_cast<uint32_t>(n));
  return true;
}

}  // namespace

// Maps a turn of +pi..-pi linearly onto 0..255: no turn gives 127.5, which rounds to the even 128,
// and a quarter turn of +pi/2 gives 63.75, so 64.
uint8_t S3DLODInstanceSplit::AlphaOfTurn(float angle) {
  const float v = std::nearbyint((-angle / static_cast<float>(kPi) * 0.5f + 0.5f) * 255.0f);
  // Written as a negated test so that a NaN angle also ends here instead of reaching the integer
  // cast.
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

// Two passes: the first sums the cut runs and grows the lists, the second sorts each instance by
// squared distance into near, LOD or both. Reshape then reworks the LOD copies. The counts are
// zeroed first and set at the end, so a refused allocation returns false with both lists counted
// as empty.
bool S3DLODInstanceSplit::Split(const Settings& s, const Input& in) {
  const uint32_t n = in.transforms && in.records ? in.count : 0;
  m_nNear = m_nLod = m_nOrder = 0;
  const Run whole{0, n};
  const Run* runs = in.runs ? in.runs : &whole;
  const uint32_t runCount = in.runs ? in.runCount : 1;
  // Runs may overlap or repeat: the lists hold the sum of the runs as cut.
  uint64_t total = 0;
  for (uint32_t r = 0; r < runCount; ++r) {
    const uint64_t first = runs[r].first;
    // The start is tested before the subtraction, which would wrap for a run beginning past the
    // end. With n = 100, run {90, 20} adds 10 and run {100, 5} adds nothing.
    if (first < n) total += std::min<uint64_t>(runs[r].count, n - first);
  }
  // Each list is sized for the full total, because a wide band can put every instance in both.
  if (!Prepare(m_lod, total) || !Prepare(m_lodRecords, total) || !Prepare(m_near, total) ||
      !Prepare(m_nearRecords, total) || !Prepare(m_nearOrder, in.withOrder ? total : 0) ||
      !Prepare(m_lodWorld, uint64_t{3} * total))
    return false;
  S4DFloatMatrix* lodT = m_lod.GetData();
  S3DColor* lodR = m_lodRecords.GetData();
  float* lodW = m_lodWorld.GetData();
  S4DFloatMatrix* nearT = m_near.GetData();
  S3DColor* nearR = m_nearRecords.GetData();
  Order* order = m_nearOrder.GetData();
  uint32_t nLod = 0, nNear = 0;
  const S3DVector worldTop = Unit(in.itemMatrix * s.top);
  const S3DVector worldFront = Unit(in.itemMatrix * s.front);
  // Below zero a distance switches at once and a band is none: their
  // squares would stand for positive ones.
  const double distance = s.distance > 0.0 ? s.distance : 0.0;
  const float nearLimit = static_cast<float>(distance * distance);
  const double far = distance + (s.band > 0.0 ? s.band : 0.0);
  // With distance 100 and band 20 the limits are 10000 and 14400: an instance 90 away is near, one
  // 110 away (12100) goes to both lists, one 130 away (16900) is LOD alone.
  const float farLimit = static_cast<float>(far * far);
  const double dipCos = std::cos(s.dip * kPi / 180.0);
  // The item transform in single precision, as the instances are.
  float im[3][3], ip[3], cam[3], top[3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) im[r][c] = static_cast<float>(in.itemMatrix.m[r][c]);
  }
  ip[0] = static_cast<float>(in.itemPosition.x), ip[1] = static_cast<float>(in.itemPosition.y),
  ip[2] = static_cast<float>(in.itemPosition.z);
  cam[0] = static_cast<float>(in.camera.x), cam[1] = static_cast<float>(in.camera.y), cam[2] = static_cast<float>(in.camera.z);
  top[0] = static_cast<float>(worldTop.x), top[1] = static_cast<float>(worldTop.y), top[2] = static_cast<float>(worldTop.z);

  for (uint32_t r = 0; r < runCount; ++r) {
    const uint64_t first = runs[r].first;
    // The sum is taken in 64 bits, so first + count cannot wrap. A run starting past n gets end
    // below first and the loop is skipped.
    const uint64_t end = first + runs[r].count < n ? first + runs[r].count : n;
    for (uint64_t i = first; i < end; ++i) {
      const S4DFloatMatrix& t = in.transforms[i];
      float w[3], d[3];
      for (int k = 0; k < 3; ++k) {
        w[k] = im[k][0] * t.m[0][3] + im[k][1] * t.m[1][3] + im[k][2] * t.m[2][3] + ip[k];
        d[k] = cam[k] - w[k];
      }
      const float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      bool nearToo = true;
      if (d2 > nearLimit) {
        bool wide = true;
        if (s.billboard) {
          const float along = std::fabs(d[0] * top[0] + d[1] * top[1] + d[2] * top[2]);
          // along / sqrt(d2) is the cosine of the angle between the view line and the top axis. At
          // dip 45 and 200 units away the limit is about 141: an along of 150 means too steep a
          // view for a billboard, and the instance stays near however far it is.
          wide = along < static_cast<float>(dipCos) * std::sqrt(d2);
        }
        if (wide) {
          lodT[nLod] = t;
          lodR[nLod] = in.records[i];
          // Kept for Reshape, which needs the world position to aim the billboard at the camera.
          lodW[3 * nLod] = w[0], lodW[3 * nLod + 1] = w[1], lodW[3 * nLod + 2] = w[2];
          ++nLod;
          nearToo = d2 < farLimit;
        }
      }
      if (!nearToo) continue;
      nearT[nNear] = t;
      nearR[nNear] = in.records[i];
      // The index is the place in the input arrays, not in the near list.
      if (in.withOrder) order[nNear] = Order{d2, static_cast<uint32_t>(i)};
      ++nNear;
    }
  }
  m_nLod = nLod;
  m_nNear = nNear;
  m_nOrder = in.withOrder ? nNear : 0;
  if (m_nLod) Reshape(s, in, worldTop, worldFront);
  return m_nNear != 0;
}

void S3DLODInstanceSplit::Reshape(const Settings& s, const Input& in, const S3DVector& worldTop,
                                  const S3DVector& worldFront) {
  const float scale[3] = {static_cast<float>(s.scale.x), static_cast<float>(s.scale.y), static_cast<float>(s.scale.z)};
  // The item matrix is still applied on top of these transforms, so its inverse goes in front of
  // the turn to cancel it.
  const S3DMatrix itemInverse = in.itemMatrix.Inverse();
  const S3DVector up{0.0, -1.0, 0.0};
  const S3DVector right = [&] {
    S3DVector r;
    worldTop.ExteriorProduct(r, worldFront);
    return Unit(r);
  }();
  for (uint32_t i = 0; i < m_nLod; ++i) {
    S4DFloatMatrix& t = m_lod[i];
    float factor[3];
    if (s.billboard) {
      float length[3];
      // Read before the columns are overwritten below; otherwise the instance's own size would be
      // lost.
      for (int c = 0; c < 3; ++c) length[c] = static_cast<float>(ColumnOf(t, c).Length());
      if (s.rotationToAlpha) {
        // The turn about the up axis: the instance's 3x3 part with its up
        // image set upright, then its front against the world front.
        S3DMatrix m;
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) m.m[r][c] = t.m[r][c];
        S3DMatrix upright;
        upright.SetVectorRotation(m * up, up);
        const S3DVector f = upright * m * Unit(s.front);
        const float a = static_cast<float>(std::atan2(f.InnerProduct(right), f.InnerProduct(worldFront)));
        S3DColor& record = m_lodRecords[i];
        // Replaces the top byte alone; the add colour in the low 24 bits stays.
        record.rgbAdd = (record.rgbAdd & 0x00FFFFFFu) | (uint32_t{AlphaOfTurn(a)} << 24);
      }
      const S3DVector world{m_lodWorld[3 * i], m_lodWorld[3 * i + 1], m_lodWorld[3 * i + 2]};
      const S3DVector view = Flatten(in.camera - world, worldTop);
      S3DMatrix turn;
      // Both vectors are flattened against the top axis, so the turn is about that axis and the
      // card does not tilt toward a higher or lower camera.
      turn.SetVectorRotation(Flatten(worldFront, worldTop), view);
      const S3DMatrix local = itemInverse * turn;
      for (int c = 0; c < 3; ++c) {
        factor[c] = length[c] * scale[c];
        for (int r = 0; r < 3; ++r) t.m[r][c] = static_cast<float>(local.m[r][c]) * factor[c];
      }
    } else {
      for (int c = 0; c < 3; ++c) {
        factor[c] = scale[c];
        for (int r = 0; r < 3; ++r) t.m[r][c] *= factor[c];
      }
    }
    // The fourth row takes the same column factors, as a product with a diagonal scale matrix
    // would give. The position column is left alone.
    for (int c = 0; c < 3; ++c) t.m[3][c] *= factor[c];
  }
}

}  // namespace MirelGL
