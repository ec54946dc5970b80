// Lightning polylines of the mesh shaper.
#include "common/mirelgl/render3d/s3d_mesh_shaper_thunder.h"

#include <cmath>

#include "common/mirelgl/render3d/s3d_mesh_shaper_support.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

using ThunderContext = S3DMeshShaper::ThunderContext;

void* ThunderContext::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void ThunderContext::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

double ThunderContext::Random(uint32_t& seed, double amplitude) {
  // Unsigned arithmetic wraps as the generator wants; the value reads the
  // new seed as a signed word.
  seed = seed * 251u + 9685387u;
  return static_cast<double>(static_cast<int32_t>(seed)) * amplitude * 4.656612873077393e-10;
}

namespace {

S3DFloatVector Narrow(const S3DVector& v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

}  // namespace

void ThunderContext::Start(uint32_t& seed, const S3DVector& point, const ThunderParameter& param) {
  points.Clear();
  parameters.Clear();
  waveCurrent[0] = Random(seed, param.fpWaveAmplitude);
  waveCurrent[1] = Random(seed, param.fpWaveAmplitude);
  wavePrevious[0] = Random(seed, param.fpWaveAmplitude);
  wavePrevious[1] = Random(seed, param.fpWaveAmplitude);
  fpWaveDistance = 0;
  vLastKey = Narrow(point);
  points.Add({vLastKey.x, vLastKey.y, vLastKey.z, 0.0f});
  parameters.Add(0.0);
  nKeyCount = 1;
}

void ThunderContext::Extend(uint32_t& seed, const S3DVector& point, const ThunderParameter& param) {
  if (nKeyCount == 0) {
    Start(seed, point, param);
    return;
  }
  const S3DFloatVector q = Narrow(point);
  const S3DFloatVector p = vLastKey;
  const S3DFloatVector d{q.x - p.x, q.y - p.y, q.z - p.z};
  const double length = d.Length();
  // NaN coordinates fail this test too, and a segment of infinite length
  // would leave the wave distance NaN for every later point: no such key
  // is added.
  if (!(length >= 1e-7) || !std::isfinite(length)) return;
  S3DFloatMatrix m;
  m.RotateOnVector(d);
  const S3DFloatVector s1 = m.GetColumn(0), s2 = m.GetColumn(1);

  const double joints = std::nearbyint(length / param.fpJointLength);
  const uint32_t n = !(joints >= 1) ? 1 : joints > kMaxJoints ? kMaxJoints : static_cast<uint32_t>(joints);
  const uint32_t at = points.GetLength();
  // Grown only when the room runs out: reserving past the room at every
  // extension copied the whole bolt each time.
  auto room = [at, n](auto& array) {
    return array.GetCapacity() >= at + n ||
           array.TryReserve(MSystem::SArrayStorage::GrownCapacity(array.GetCapacity(), at + n));
  };
  if (uint64_t{at} + n > UINT32_MAX || !room(points) || !room(parameters)) return;
  const double waveLength = param.fpWaveLength;
  // A wave length that is not positive (or NaN) redraws at every point and
  // drifts nowhere, rather than dividing by it.
  const bool waves = waveLength > 0;
  for (uint32_t i = 1; i <= n; ++i) {
    const double f = static_cast<double>(i) / n;
    fpWaveDistance += length / n;
    if (!waves || fpWaveDistance > waveLength) {
      wavePrevious[0] = waveCurrent[0];
      wavePrevious[1] = waveCurrent[1];
      waveCurrent[0] = Random(seed, param.fpWaveAmplitude);
      waveCurrent[1] = Random(seed, param.fpWaveAmplitude);
      // fmod is exact: d - floor(d / L) x L rounds (or overflows, for a
      // tiny L) to a remainder outside [0, L), and the drift below then
      // throws the offsets far past the amplitudes.
      fpWaveDistance = waves ? std::fmod(fpWaveDistance, waveLength) : 0;
    }
    const double j1 = Random(seed, param.fpJointAmplitude);
    const double j2 = Random(seed, param.fpJointAmplitude);
    const double g = waves ? fpWaveDistance / waveLength : 0;
    const double o1 = wavePrevious[0] + (waveCurrent[0] - wavePrevious[0]) * g + j1;
    const double o2 = wavePrevious[1] + (waveCurrent[1] - wavePrevious[1]) * g + j2;
    // Each product rounded to float, summed in float.
    auto axis = [&](float pc, float dc, float a, float b) {
      return pc + static_cast<float>(dc * f) + static_cast<float>(a * o1) + static_cast<float>(b * o2);
    };
    points.Add({axis(p.x, d.x, s1.x, s2.x), axis(p.y, d.y, s1.y, s2.y), axis(p.z, d.z, s1.z, s2.z), 0.0f});
    parameters.Add(nKeyCount + f);
  }
  ++nKeyCount;
  vLastKey = q;
}

void ThunderContext::Build(uint32_t& seed, const ThunderParameter& param, uint32_t countPoint,
                           const S3DVector* pPoints) {
  if (countPoint == 0 || !pPoints) {
    points.Clear();
    parameters.Clear();
    nKeyCount = 0;
    return;
  }
  Start(seed, pPoints[0], param);
  for (uint32_t i = 1; i < countPoint; ++i) Extend(seed, pPoints[i], param);
}

void ThunderContext::DropFirstKey() {
  const uint32_t c = nKeyCount >= 1 ? 1 : 0;
  const uint32_t count = parameters.GetLength();
  uint32_t i = 0;
  while (i < count && parameters[i] < c) ++i;
  points.RemoveBetween(0, i);
  parameters.RemoveBetween(0, i);
  for (uint32_t k = 0; k < parameters.GetLength(); ++k) parameters[k] -= c;
  nKeyCount -= c;
}

int32_t S3DMeshShaper::BuildThunderRibbon(S3DVertexBufferInterface* out, const S3DFloatVector& vView,
                                          const RibbonParameter& style, uint32_t countPoint,
                                          const S4DFloatVector* pPoints, const float* pWidths,
                                          const uint32_t* pAlphas) {
  GridLayout layout;
  GridShape shape;
  if (countPoint < 2 || !out || !pPoints || !pWidths || !style.pCrossColors ||
      CalcRibbonLayout(layout, shape, style, countPoint) == 0)
    return 1;
  PrimitiveBuffer prmbuf;
  if (const int32_t result = shaper::AllocateGridBuffer(out, layout, prmbuf)) return result;
  MakeRibbonVertices(prmbuf, vView, style, countPoint, pPoints, pWidths, nullptr);
  if (pAlphas) {
    // Each point's section of 2 n - 1 vertices across the ribbon.
    const uint64_t section = 2 * uint64_t{style.nCrossPoints} - 1;
    for (uint32_t i = 0; i < countPoint; ++i) {
      const uint32_t a = pAlphas[i] < 256 ? pAlphas[i] : 256;
      for (uint64_t k = 0; k < section; ++k) {
        uint32_t& mul = prmbuf.pColor[i * section + k].rgbMul;
        mul = (mul & 0x00FFFFFFu) | ((mul >> 24) * a >> 8) << 24;
      }
    }
  }
  return AddGridToVertexBuffer(out, prmbuf, shape, layout);
}

}  // namespace MirelGL
