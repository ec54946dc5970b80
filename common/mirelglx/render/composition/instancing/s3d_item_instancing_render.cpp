// The render list of an instancing member (view record, culling, billboard
// orientation, depth keys and their order) and the batch dispatch through
// the item's multi-renderers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

namespace {

using ItemSerializer = S3DSceneComposer::ItemSerializer;
using Controller = S3DSceneComposer::Controller;

bool IsOpaque(const S3DColor& c) { return (c.rgbMul >> 24) >= 254; }

double ColumnLength(const S4DFloatMatrix& m, int j) {
  const double a = m.m[0][j], b = m.m[1][j], c = m.m[2][j];
  return std::sqrt(a * a + b * b + c * c);
}

}  // namespace

// Selection sort order in n log n. The sort places the keys of the deepest
// depth first, each time the leftmost one still unplaced, swapping out the
// key at the next position; a displaced key is never of the depth being
// placed (that one would be the leftmost). So, depth by depth from the
// deepest, the keys of one depth go in the order of their current
// positions, and each placement is one swap of the position table. The
// depths are ordered by their ranks (a radix sort for long lists): a rank
// orders numbers from the deepest, gives equal depths (0 and -0 too) one
// rank and puts NaN after every number.
void S3DItemInstancingSerializer::SortByDepth(SortKey* keys, uint32_t count) {
  if (count < 2) return;
  thread_local std::vector<uint64_t> order, spare;
  thread_local std::vector<uint32_t> at, where, group;
  order.resize(count);
  spare.resize(count);
  at.resize(count);
  where.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const float d = keys[i].depth;
    uint32_t rank = 0xFFFFFFFFu;  // NaN
    if (!std::isnan(d)) {
      uint32_t bits;
      const float z = d == 0.0f ? 0.0f : d;
      std::memcpy(&bits, &z, sizeof bits);
      rank = ~((bits & 0x80000000u) ? ~bits : (bits | 0x80000000u));
    }
    order[i] = (uint64_t(rank) << 32) | i;
    at[i] = where[i] = i;
  }
  // Entries {rank, id} in rank order (the order within one rank does not
  // matter: a group is placed by positions). Short lists take a comparison
  // sort, whose cost has no fixed part.
  constexpr uint32_t kRadixFrom = 1024;
  if (count < kRadixFrom) {
    std::sort(order.begin(), order.end());
  } else {
    constexpr int kDigits = 3;
    constexpr uint32_t kShift[kDigits] = {0, 11, 22};
    constexpr uint32_t kBuckets = 2048;
    thread_local std::vector<uint32_t> histogram;
    histogram.assign(kDigits * kBuckets, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t rank = uint32_t(order[i] >> 32);
      for (int g = 0; g < kDigits; ++g) ++histogram[g * kBuckets + ((rank >> kShift[g]) & (kBuckets - 1))];
    }
    // Stable passes from the lowest digit; a digit all keys share is skipped.
    for (int g = 0; g < kDigits; ++g) {
      uint32_t* h = &histogram[g * kBuckets];
      bool single = false;
      for (uint32_t b = 0; b < kBuckets; ++b)
        if (h[b] == count) single = true;
      if (single) continue;
      uint32_t sum = 0;
      for (uint32_t b = 0; b < kBuckets; ++b) {
        const uint32_t n = h[b];
        h[b] = sum;
        sum += n;
      }
      for (uint32_t i = 0; i < count; ++i) {
        const uint64_t e = order[i];
        spare[h[(uint32_t(e >> 32) >> kShift[g]) & (kBuckets - 1)]++] = e;
      }
      order.swap(spare);
    }
  }
  auto rankOf = [](uint64_t e) { return uint32_t(e >> 32); };
  auto idOf = [](uint64_t e) { return uint32_t(e); };
  uint32_t next = 0;
  for (uint32_t g = 0; g < count;) {
    uint32_t end = g + 1;
    while (end < count && rankOf(order[end]) == rankOf(order[g])) ++end;
    if (end == g + 1) {
      // One key of its depth: the usual case, no group list.
      const uint32_t q = where[idOf(order[g])], placed = at[q], displaced = at[next];
      at[next] = placed;
      at[q] = displaced;
      where[placed] = next;
      where[displaced] = q;
      ++next;
      g = end;
      continue;
    }
    group.clear();
    for (uint32_t k = g; k < end; ++k) group.push_back(where[idOf(order[k])]);
    std::sort(group.begin(), group.end());
    for (uint32_t q : group) {
      const uint32_t placed = at[q], displaced = at[next];
      at[next] = placed;
      at[q] = displaced;
      where[placed] = next;
      where[displaced] = q;
      ++next;
    }
    g = end;
  }
  thread_local std::vector<SortKey> copy;
  copy.assign(keys, keys + count);
  for (uint32_t p = 0; p < count; ++p) keys[p] = copy[at[p]];
}

bool S3DItemInstancingSerializer::IsCulled(const S3DFloatVector& p, double r) const {
  if (double(m_fNearDistance) - r > p.z || p.z > double(m_fFarDistance) + r) return true;
  if (m_iCullingMode != cullByFrustum) return false;
  const ViewRecord& v = m_view;
  if (v.focal != 0.0) {
    for (const auto& n : v.planes)
      if (n[0] * p.x + n[1] * p.y + n[2] * p.z > r) return true;
    return false;
  }
  const double sx = p.x * v.scale / v.aspect + v.centreX, rx = r * v.scale / v.aspect;
  const double sy = p.y * v.scale + v.centreY, ry = r * v.scale;
  return v.x0 > sx + rx || sx - rx > v.x0 + v.width || v.y0 > sy + ry || sy - ry > v.y0 + v.height;
}

void S3DItemInstancingSerializer::PrepareCulling(const View& view, double marginAngle) {
  // The view record.
  const S3DScreenProjection& pr = view.projection;
  ViewRecord& v = m_view;
  v.x0 = 0.0;
  v.y0 = 0.0;
  v.width = std::nearbyint(2.0 * double(pr.x));
  v.height = std::nearbyint(2.0 * double(pr.y));
  v.centreX = pr.x;
  v.centreY = pr.y;
  v.focal = pr.focal;
  v.scale = pr.scale;
  v.aspect = pr.aspect;

  if (m_iCullingMode == cullByFrustum) {
    const double e = v.scale * v.focal, s = std::sin(marginAngle);
    const double normals[4][3] = {{0.0, -e, v.y0 - v.centreY - e * s},
                                  {0.0, e, -(v.y0 + v.height - v.centreY + e * s)},
                                  {-e, 0.0, (v.x0 - v.centreX - e * s) * v.aspect},
                                  {e, 0.0, -(v.x0 + v.width - v.centreX + e * s) * v.aspect}};
    for (int i = 0; i < 4; ++i) {
      const double* a = normals[i];
      const double len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      for (int j = 0; j < 3; ++j) v.planes[i][j] = len > 0.0 ? a[j] / len : a[j];
    }
  }
}

void S3DItemInstancingSerializer::BuildRenderList(S3DScene* scene, const S3DMatrix& itemMatrix,
                                                  const S3DVector& itemPosition, double radius, double marginAngle) {
  View view;
  if (scene) {
    view.camera = *scene->GetViewMatrix();
    view.offset = *scene->GetCameraPosition();
    scene->GetCurrentProjection(view.projection);
  }
  BuildRenderList(view, itemMatrix, itemPosition, radius, marginAngle);
}

void S3DItemInstancingSerializer::BuildRenderList(const View& view, const S3DMatrix& itemMatrix,
                                                  const S3DVector& itemPosition, double radius, double marginAngle) {
  const uint32_t n = GetDrawnInstanceCount();
  m_arrayRenderMatrix.SetLength(n);
  m_arrayRenderColor.SetLength(n);
  m_arraySortKey.SetLength(n);
  m_iTransparentStart = int32_t(std::min<uint32_t>(n, INT32_MAX));
  PrepareCulling(view, marginAngle);
  const S3DFloatMatrix M(view.camera * itemMatrix);
  const S3DVector od = view.camera * itemPosition - view.offset;
  const S3DFloatVector o{float(od.x), float(od.y), float(od.z)};

  S3DFloatMatrix bb;
  if (m_fBillboard) {
    const double w = m_qBaseRotation.q0, x = m_qBaseRotation.q1, y = m_qBaseRotation.q2, z = m_qBaseRotation.q3;
    const S3DFloatMatrix rotation(float(w * w + x * x - y * y - z * z), float(2 * (x * y - w * z)),
                                  float(2 * (x * z + w * y)), float(2 * (x * y + w * z)),
                                  float(w * w - x * x + y * y - z * z), float(2 * (y * z - w * x)),
                                  float(2 * (x * z - w * y)), float(2 * (y * z + w * x)),
                                  float(w * w - x * x - y * y + z * z));
    bb = m_matBillboard * rotation;
  }

  // With an order to apply, the visible instances go to the scratch arrays
  // and are gathered into the render list once sorted.
  const bool sorting = m_iSortMode != sortNone;
  if (sorting) {
    m_arraySortMatrix.SetLength(n);
    m_arraySortColor.SetLength(n);
  }
  S4DFloatMatrix* rm = sorting ? m_arraySortMatrix.GetData() : m_arrayRenderMatrix.GetData();
  S3DColor* rc = sorting ? m_arraySortColor.GetData() : m_arrayRenderColor.GetData();
  SortKey* keys = m_arraySortKey.GetData();
  uint32_t k = 0;
  auto take = [&](const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      const S4DFloatMatrix& im = matrices[i];
      const S3DFloatVector p = M * S3DFloatVector{im.m[0][3], im.m[1][3], im.m[2][3]};
      const S3DFloatVector vp{p.x + o.x, p.y + o.y, p.z + o.z};
      if (IsCulled(vp, radius)) continue;
      keys[k] = SortKey{vp.z, int32_t(k)};
      rm[k] = im;
      rc[k] = colors ? colors[i] : S3DColor{0xFFFFFFFFu, 0};
      if (m_fBillboard) {
        const float l0 = float(ColumnLength(im, 0)), l1 = float(ColumnLength(im, 1));
        for (int r = 0; r < 3; ++r) {
          rm[k].m[r][0] = bb.m[r][0] * l0;
          rm[k].m[r][1] = bb.m[r][1] * l1;
          rm[k].m[r][2] = bb.m[r][2] * l1;
        }
      }
      ++k;
    }
  };
  if (!m_fGenerated) take(m_arrayMatrix.GetData(), m_arrayColor.GetData(), m_arrayMatrix.GetLength());
  take(m_arrayGenMatrix.GetData(), m_arrayGenColor.GetData(), m_arrayGenMatrix.GetLength());
  m_arrayRenderMatrix.SetLength(k);
  m_arrayRenderColor.SetLength(k);
  m_arraySortKey.SetLength(k);
  if (!sorting) return;
  m_arraySortMatrix.SetLength(k);
  m_arraySortColor.SetLength(k);
  if (k < 2) {
    if (k) {
      m_arrayRenderMatrix[0] = rm[0];
      m_arrayRenderColor[0] = rc[0];
    }
    return;
  }
  if (m_iSortMode == sortAll) {
    SortByDepth(keys, k);
  } else {
    // Opaque keys to the front, transparent ones behind them.
    uint32_t i = 0, j = k;
    for (;;) {
      while (i < j && IsOpaque(rc[keys[i].index])) ++i;
      while (j > i && !IsOpaque(rc[keys[j - 1].index])) --j;
      if (i + 1 >= j) break;
      const SortKey t = keys[i];
      keys[i] = keys[j - 1];
      keys[j - 1] = t;
    }
    m_iTransparentStart = int32_t(i);
    SortByDepth(keys + i, k - i);
  }
  S4DFloatMatrix* outMatrix = m_arrayRenderMatrix.GetData();
  S3DColor* outColor = m_arrayRenderColor.GetData();
  for (uint32_t p = 0; p < k; ++p) {
    outMatrix[p] = rm[uint32_t(keys[p].index)];
    outColor[p] = rc[uint32_t(keys[p].index)];
  }
}

bool S3DItemInstancingSerializer::DrawInstances(S3DScene* scene, S3DRenderBufferInterface* pass, ItemSerializer* item,
                                                S3DVertexBufferInterface* target, intptr_t extra, uint32_t maskLow,
                                                uint32_t maskHigh, int32_t firstMesh, int32_t endMesh, uint32_t count,
                                                const S4DFloatMatrix* matrices, const S3DColor* colors,
                                                const SortKey* keys, intptr_t extra2) {
  Batch inPlace[kBatchesInPlace] = {};
  inPlace[0] = Batch{0, int32_t(std::min<uint32_t>(count, INT32_MAX))};
  RenderBatch record{target, maskLow, maskHigh, firstMesh, endMesh, count, matrices, colors, keys,
                     extra2, 1,      kBatchesInPlace, inPlace};
  if (item) {
    for (uint32_t i = 0; i < item->GetControllerCount(); ++i) {
      Controller* c = item->GetController(i);
      if (!c || (c->GetControllerFlags() & Controller::ctrlDisabled)) continue;
      auto* renderer = S3DInstancingInterfaceOf<MultiRenderer>(c);
      if (renderer && !renderer->PrepareRender(scene, pass, this, extra, &record)) return false;
    }
  }
  if (!record.target || !record.batches) return true;
  // A batch count beyond the list's capacity reads past the list (16 in
  // place unless a renderer gave its own): only the capacity is read.
  const uint32_t batchCount = std::min(record.batchCount, record.batchCapacity);
  for (uint32_t b = 0; b < batchCount; ++b) {
    const Batch batch = record.batches[b];
    if (batch.first < 0 || batch.count < 0) continue;
    // A batch past the record's arrays is not drawn.
    if (uint64_t(batch.first) + uint64_t(batch.count) > record.count) continue;
    if (batch.count == 0 && !record.target->DrawsWithoutInstances()) continue;
    record.target->RenderBufferTo(pass, record.maskLow, record.maskHigh, record.firstMesh, record.endMesh, batch.count,
                                  record.matrices ? record.matrices + batch.first : nullptr,
                                  record.colors ? record.colors + batch.first : nullptr);
  }
  return true;
}

}  // namespace MirelGL
