// The sub-composition item's instance requests (instancing controllers,
// pushed instances, particles), their per-frame placement as instancing
// instances, and the secondary-view bindings of its instances.
#include <cmath>

#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using Composition = S3DSceneComposer::Composition;

namespace {

// Pushed matrices, controller instances and particles are all reduced to one form (matrix, colour
// pair, whole frame) and gathered in m_requests under the item's lock. PlaceInstancingInstances
// then matches that list against the instancing instances in order, creates or pools instances to
// fit, and empties the list for the next round. Request positions count from m_anchor, the item's
// global position at the previous placement, so GetInverseTransform and the placement must use the
// same anchor. The view functions keep one binding per producer and pass each attach or detach
// down through nested sub-composition items.
constexpr S3DColor kOpaqueWhite = {0xFFFFFFFF, 0};

// The 3x3 part of a request, widened to doubles.
S3DMatrix LinearPart(const S4DFloatMatrix& m) {
  return S3DMatrix(m.m[0][0], m.m[0][1], m.m[0][2], m.m[1][0], m.m[1][1], m.m[1][2], m.m[2][0], m.m[2][1], m.m[2][2]);
}

// Reads three floats and fills the fourth column only. The linear part stays as the default
// constructor leaves it, which is what a particle without a matrix gets.
S4DFloatMatrix Translation(const float* position) {
  S4DFloatMatrix m;
  m.m[0][3] = position[0];
  m.m[1][3] = position[1];
  m.m[2][3] = position[2];
  return m;
}

}  // namespace

// --- requests

void S3DSubCompositionSerializer::AppendRequest(const Request& request) {
  // Beyond the cap the request is dropped for this frame.
  if (SceneLimits::WithinCap(uint64_t{m_requests.GetLength()} + 1, SceneLimits::kMaxInstancingInstances))
    m_requests.Add(request);
}

// Every matrix of one call gets the same frame, the item's current m_fpFrame, whereas the particle
// forms carry a frame for each particle.
void S3DSubCompositionSerializer::AddInstances(const S4DFloatMatrix* matrices, const S3DColor* colors,
                                               uint32_t count, S3DSceneComposer::ItemSerializer*) {
  if (count == 0 || !matrices) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  ++m_nRequestLocks;
  // The range is checked before the cast because converting an out-of-range double to an integer
  // is undefined. 12.9 gives 12, negative values and NaN give 0, and values from UINT32_MAX up are
  // clamped to it.
  const double truncated = std::trunc(m_fpFrame);
  const uint32_t frame =
      truncated > 0.0 ? (truncated < double{UINT32_MAX} ? static_cast<uint32_t>(truncated) : UINT32_MAX) : 0;
  // Testing the cap here as well as in AppendRequest ends the loop once the list is full, instead
  // of running through the rest of a large count. The sum is made in 64 bits so that it cannot
  // wrap.
  for (uint32_t i = 0;
       i < count && SceneLimits::WithinCap(uint64_t{m_requests.GetLength()} + 1, SceneLimits::kMaxInstancingInstances);
       ++i)
    AppendRequest(Request{matrices[i], colors ? colors[i] : kOpaqueWhite, frame});
}

// Seconds are frames * scale / rate: 300 frames with scale 1001 and rate 30000 last 10.01 seconds.
// A zero rate still returns true, with 0 seconds; only a missing composition returns false.
bool S3DSubCompositionSerializer::GetAnimationDuration(double& seconds) {
  seconds = 0.0;
  CompositionInfo* info = m_info.Get();
  if (!info) return false;
  const uint32_t numerator = info->GetFramesPerSec();
  if (numerator)
    seconds = static_cast<double>(info->GetTotalFrames()) * static_cast<double>(info->GetFrameScale()) /
              static_cast<double>(numerator);
  return true;
}

int32_t S3DSubCompositionSerializer::GetFrameCount() {
  CompositionInfo* info = m_info.Get();
  return info ? static_cast<int32_t>(static_cast<uint32_t>(info->GetTotalFrames())) : 0;
}

// Gives the offset that takes a global position to one relative to the anchor; the placement adds
// the anchor back. With the anchor at x = 8, global x = 9 becomes a request at 1.
void S3DSubCompositionSerializer::GetInverseTransform(S3DMatrix& matrix, S3DVector& position) {
  matrix = S3DMatrix();
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  position = S3DVector{-m_anchor.x, -m_anchor.y, -m_anchor.z};
}

// Particles: sizes are the scales, aspects the stretches along the first
// column; orientations turn Z toward their direction and roll about it.
void S3DSubCompositionSerializer::AddBillboards(uint32_t count, const float* positions, const int32_t* frames,
                                                const S3DColor* colors, const float* sizes, const float* orientations,
                                                const float* aspects) {
  if (count == 0 || !positions) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  ++m_nRequestLocks;
  for (uint32_t i = 0;
       i < count && SceneLimits::WithinCap(uint64_t{m_requests.GetLength()} + 1, SceneLimits::kMaxInstancingInstances);
       ++i) {
    const float s = sizes ? sizes[i] : 1.0f;
    // Size 2 with aspect 1.5 scales the first column by 3 and the other two by 2.
    const float sx = aspects ? s * aspects[i] : s;
    // Positions and orientations are both packed four floats to a particle; the fourth float of a
    // position is not read.
    S4DFloatMatrix m = Translation(positions + 4 * size_t{i});
    if (!orientations) {
      m.m[0][0] = sx;
      m.m[1][1] = s;
      m.m[2][2] = s;
    } else {
      // The first three floats are the direction, the fourth is the roll in radians.
      const float* o = orientations + 4 * size_t{i};
      S3DFloatMatrix r;
      r.SetIdentity();
      r.RotateOnVector(S3DFloatVector{o[0], o[1], o[2]});
      const float c = static_cast<float>(std::cos(static_cast<double>(o[3])));
      const float n = static_cast<float>(std::sin(static_cast<double>(o[3])));
      // Mixes the first two columns for the roll and leaves the third, the direction, unturned.
      // With a roll of a quarter turn (c = 0, n = 1) the first column becomes the old second and
      // the second becomes minus the old first. Scaling whole columns applies the size along the
      // particle's own axes, and the translation column is not touched.
      for (int row = 0; row < 3; ++row) {
        const float first = r.m[row][0];
        const float second = r.m[row][1];
        m.m[row][0] = (c * first + n * second) * sx;
        m.m[row][1] = (c * second - n * first) * s;
        m.m[row][2] = r.m[row][2] * s;
      }
    }
    // Negative frames become 0 here; cast directly, -1 would turn into 4294967295.
    const uint32_t frame = frames && frames[i] > 0 ? static_cast<uint32_t>(frames[i]) : 0;
    AppendRequest(Request{m, colors ? colors[i] : kOpaqueWhite, frame});
  }
}

// Indexed particles: each trail's first point is its position; the matrix
// (three rows of four floats) its linear part.
void S3DSubCompositionSerializer::AddInstances(uint32_t count, const float* points, const Trail* trails,
                                               const int32_t* frames, const S3DColor* colors, const float* matrices) {
  if (count == 0 || !points || !trails) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  ++m_nRequestLocks;
  for (uint32_t i = 0;
       i < count && SceneLimits::WithinCap(uint64_t{m_requests.GetLength()} + 1, SceneLimits::kMaxInstancingInstances);
       ++i) {
    // firstPoint counts points, not floats: a value of 5 starts reading at float 20.
    S4DFloatMatrix m = Translation(points + 4 * size_t{trails[i].firstPoint});
    if (matrices) {
      // The fourth float of each matrix row is skipped, since the position has already come from
      // the trail's point.
      const float* r = matrices + 12 * size_t{i};
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) m.m[row][col] = r[4 * row + col];
    }
    const uint32_t frame = frames && frames[i] > 0 ? static_cast<uint32_t>(frames[i]) : 0;
    AppendRequest(Request{m, colors ? colors[i] : kOpaqueWhite, frame});
  }
}

uint32_t S3DSubCompositionSerializer::GetRequestCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_requests.GetLength();
}

// Shows the requests gathered since the last placement, which empties the list. The outputs are
// left unchanged when the index is out of range.
bool S3DSubCompositionSerializer::GetRequest(uint32_t index, S4DFloatMatrix& matrix, S3DColor& color,
                                             uint32_t& frame) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (index >= m_requests.GetLength()) return false;
  matrix = m_requests[index].matrix;
  color = m_requests[index].color;
  frame = m_requests[index].frame;
  return true;
}

void S3DSubCompositionSerializer::OnRenderEvent(S3DScene* scene, int32_t layer) {
  S3DScene::Item::OnRenderEvent(scene, layer);
  // Controllers are asked in one phase only; asking in other phases too would append their
  // instances again.
  if (layer != S3DScene::phasePrerender) return;
  ForEachController(true, [&](S3DSceneComposer::Controller* c) {
    auto* entry = S3DInstancingInterfaceOf<S3DInstancingEntryInterface>(c);
    if (!entry) return;
    const S4DFloatMatrix* matrices = nullptr;
    const S3DColor* colors = nullptr;
    const uint32_t count = entry->GetInstances(matrices, colors);
    AddInstances(matrices, colors, count, this);
  });
}

// --- placement

void S3DSubCompositionSerializer::PlaceInstancingInstances(S3DScene* scene, bool shown) {
  // Held to the end, so requests from other threads wait and land in the emptied list, to be read
  // against the new anchor.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  S3DMatrix g;
  S3DVector p;
  S3DScene::Item::GetGlobalTransform(g, p);
  const S3DMatrix h = g.Inverse();  // nine zeros for a singular matrix
  // The local position h * (request + anchor - p) cancels the item's own transform, leaving
  // request + anchor in global space. With no rotation, anchor x = 8, p.x = 10 and a request at 1,
  // the local x is -1 and the global x is 9. The part shared by all requests is computed once
  // here.
  const S3DVector o = h * S3DVector{m_anchor.x - p.x, m_anchor.y - p.y, m_anchor.z - p.z};
  if (shown) {
    uint32_t mask = S3DScene::Item::GetLayerMask();
    uint32_t placed = 0;
    for (uint32_t i = 0; i < m_requests.GetLength(); ++i) {
      const Request& request = m_requests[i];
      // placed counts the requests that got an instance, so it trails i after a failed creation
      // and the instances in use stay contiguous from index 0.
      Composition* instance = m_instancing.GetAt(placed);
      if (!instance) {
        instance = NewInstance(nullptr);
        if (!instance) continue;  // a failed creation skips the request
        m_instancing.Add(instance);
      }
      ++placed;
      instance->SetLocalMatrix(h * LinearPart(request.matrix));
      const S3DVector t = h * S3DVector{request.matrix.m[0][3], request.matrix.m[1][3], request.matrix.m[2][3]};
      instance->SetLocalPosition(S3DVector{t.x + o.x, t.y + o.y, t.z + o.z});
      S3DScene::LocalTransform& local = instance->GetLocalTransformForWrite();
      // The top byte of rgbMul is opacity, while the transform wants transparency: 0xFF gives 0
      // and 0x40 gives 191.
      local.transparency = 255 - static_cast<int32_t>(request.color.rgbMul >> 24);
      local.color = request.color.rgbMul;
      local.colorAdd = request.color.rgbAdd;
      const double frame = static_cast<double>(request.frame);
      // The mode depends on the direction of the move: an instance at frame 5 asked for 12 goes
      // forward with mode 0, one at 20 goes back with mode 2. One already at the frame is not
      // applied again.
      if (instance->GetCurrentPlayingFrame() < frame)
        instance->ApplyTreeParameters(frame, 0);
      else if (instance->GetCurrentPlayingFrame() > frame)
        instance->ApplyTreeParameters(frame, 2);
      if (scene) {
        // The space is prepared before its effective layer mask is read; the item's own mask then
        // takes in the layers of every placed instance.
        scene->PrepareSpace(instance, shown);
        mask |= instance->GetEffectiveLayerMask();
      }
    }
    // Instances beyond this frame's requests stop and wait in the pool.
    while (m_instancing.GetLength() > placed) {
      const uint32_t last = m_instancing.GetLength() - 1;
      Composition* instance = m_instancing[last];
      m_instancing.RemoveAt(last);
      StopInstance(instance);
      m_pool.Add(instance);
    }
    S3DScene::Item::SetLayerMask(mask);
  }
  // Done for a hidden item too: its requests are dropped rather than saved up, while its
  // instancing instances stay listed as they are.
  m_requests.SetLength(0);
  // Requests made from now on are relative to this position, so it may change only once the old
  // requests are gone.
  m_anchor = p;
}

// --- secondary views

void S3DForwardSecondaryView(Composition* instance, S3DScene* scene,
                             const S3DSubCompositionSerializer::ViewRecord* record,
                             MGLSecondaryViewProducer* producer) {
  // Recurses by way of the items: each one found forwards the call to its own instances, which
  // reach the next nesting level through this function.
  if (!instance) return;
  MSystem::SPointerArray<S3DSceneComposer::ItemSerializer> items;
  instance->EnumerateItems(items, &S3DSubCompositionSerializer::m_RuntimeClass);
  for (uint32_t i = 0; i < items.GetLength(); ++i) {
    auto* item = dynamic_cast<S3DSubCompositionSerializer*>(items[i]);
    if (!item) continue;
    if (record)
      item->AttachSecondaryView(scene, *record, producer);
    else
      item->DetachSecondaryView(scene, producer);
  }
}

void S3DSubCompositionSerializer::AttachSecondaryView(S3DScene* scene, const ViewRecord& record,
                                                      MGLSecondaryViewProducer* producer) {
  // Runs before the lock is taken, because instances are called outside it. Pooled instances are
  // included, so one reused later has already been told of the view.
  ForEachInstance(true, [&](Composition* c) { S3DForwardSecondaryView(c, scene, &record, producer); });
  auto* binding = new ViewBinding;
  binding->record = record;
  binding->producer = producer;
  binding->scene = scene;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_views.GetLength(); ++i) {
    // The producer alone is the key: attaching it again with another scene or record leaves just
    // the newer binding.
    if (m_views[i]->producer.Get() == producer) {
      delete m_views[i];
      m_views[i] = binding;  // one record per producer: the new one replaces it
      return;
    }
  }
  m_views.Add(binding);
}

// The scene is only passed on to the instances, not compared with the binding's. They are told
// even when this item has no binding for the producer and returns -1.
int32_t S3DSubCompositionSerializer::DetachSecondaryView(S3DScene* scene, MGLSecondaryViewProducer* producer) {
  ForEachInstance(true, [&](Composition* c) { S3DForwardSecondaryView(c, scene, nullptr, producer); });
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_views.GetLength(); ++i) {
    if (m_views[i]->producer.Get() == producer) {
      delete m_views[i];
      m_views.RemoveAt(i);
      return 0;
    }
  }
  return -1;
}

uint32_t S3DSubCompositionSerializer::GetViewBindingCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_views.GetLength();
}

bool S3DSubCompositionSerializer::GetViewBinding(uint32_t index, ViewRecord& record,
                                                 MGLSecondaryViewProducer*& producer, S3DScene*& scene) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  ViewBinding* binding = m_views.GetAt(index);
  if (!binding) return false;
  record = binding->record;
  // Plain pointers are handed out; the references stay with the binding, which a later detach or
  // replacement deletes.
  producer = binding->producer.Get();
  scene = binding->scene.Get();
  return true;
}

}  // namespace MirelGL
