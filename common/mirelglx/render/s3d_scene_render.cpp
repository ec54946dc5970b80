// Frame preparation and the render passes of a scene: lights and their
// scale, shadow maps, the cube map, the phases of one view, the layered
// passes and the effectors.
#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_light.h"
#include "system/s_scoped_locks.h"
#include "system/s_trace.h"

namespace MirelGL {

namespace {

// The shift is done on an unsigned 32-bit value, so a phase must lie in 0 to 31. Callers that take
// a phase from outside test it with IsPhase first.
constexpr uint32_t Bit(int32_t phase) { return uint32_t{1} << phase; }

// The "which" of a clear: 0 colour and depth, 1 colour, 2 depth.
int32_t Clear(S3DRenderContextInterface* context, uint32_t color, int32_t which) {
  static constexpr uint64_t kTargets[3] = {clearTargetColor | clearTargetZBuffer, clearTargetColor,
                                           clearTargetZBuffer};
  return context->FillClearTarget(color, kTargets[which]);
}

// Rounds to the nearest integer and clamps to a byte. The test is written as !(v > 0.0) so that a
// NaN gives 0 as well. With a scale of 0.5, 200 becomes 100; with 1.5, 255 becomes 382 and is
// clamped to 255.
uint8_t ScaleByte(uint32_t value, double scale) {
  const double v = std::nearbyint(double(value) * scale);
  return !(v > 0.0) ? 0 : v > 255.0 ? 255 : uint8_t(v);
}

// The scene computes in double while light entries hold floats, so values pass through these two
// helpers. The w component is given separately because a transform must leave it as it was.
S4DFloatVector Float4(const S3DVector& v, float w) { return {float(v.x), float(v.y), float(v.z), w}; }
S3DVector Double3(const S4DFloatVector& v) { return {v.x, v.y, v.z}; }

}  // namespace

// State of one Render, handed to the layered passes and the effectors.
struct S3DScene::LayerState {
  // Set when Render was given no context and locked m_csRender itself. It tells the end of Render
  // whether to detach the target and unlock.
  bool ownLocked = false;
  bool prepared = false;
  // The main target plus the secondary multi-targets, so 1 to kMaxTargets once PrepareLayerContext
  // has run.
  uint32_t targetCount = 0;
  MGLImageObject* target = nullptr;
  // Borrowed pointers; slots past the scene's secondary multi-targets are null.
  MGLImageObject* multi[kMaxTargets - 1] = {};
  // The image effectors read.
  MGLImageObject* current = nullptr;
  MGLImageObject* depth = nullptr;
  MGLImageObject* zbuffer = nullptr;
  // The target in slot 0 and the entries of multi after it. Effectors get this array with slot 0
  // replaced by the image they are to read.
  MGLImageObject* images[kMaxTargets] = {};
  // This render's multi-target list.
  MSystem::SArray<MGLImageObject*> list;
  // -1 for a single view, 0 or 1 for an eye. PrepareLayerContext uses it to choose the secondary
  // target.
  int32_t view = -1;
};

// ---- Contexts and targets ----

void S3DScene::SetRenderContexts(S3DRenderContextInterface* own, S3DRenderContextInterface* layer,
                                 S3DRenderContextInterface* copy) {
  // Render holds the same lock while it draws with the scene's own context, so the contexts cannot
  // be swapped in the middle of such a frame.
  MSystem::SSectionHold renderLock(m_csRender);
  m_pOwnContext = own ? own : &m_ownContextStore;
  m_pLayerContext = layer ? layer : &m_layerContextStore;
  m_pCopyContext = copy ? copy : &m_copyContextStore;
}

int32_t S3DScene::SetRenderDevice(S3DRenderDevice* device) {
  // The shadow filter was obtained from the old device, and whether one can be had depends on the
  // device. Both answers are dropped so that RenderShadowMap asks the new device.
  if (device != m_pRenderDevice) {
    m_pRenderDevice = device;
    m_pShadowFilter = nullptr;
    m_fShadowFilterUnavailable = false;
  }
  int32_t result = 0;
  // A failure does not stop the loop: the other contexts still get the device, and the first
  // non-zero result is the one returned.
  for (S3DRenderContextInterface* context : {m_pOwnContext, m_pLayerContext, m_pCopyContext}) {
    const int32_t r = context->SetRenderDevice(device, 0, 0);
    if (r && !result) result = r;
  }
  m_root.BroadcastEvent0(reinterpret_cast<intptr_t>(device));
  return result;
}

void S3DScene::SetTargetImages(MGLImageObject* target, MGLImageObject* zbuffer, intptr_t,
                               MGLImageObject* secondaryTarget, MGLImageObject* secondaryZBuffer) {
  m_pTarget = target;
  m_pZBuffer = zbuffer;
  // The secondary images are where the layered passes gather the picture. When they fall back to
  // the primary ones, PrepareLayerContext can find source and destination equal and skip its copy.
  m_pSecondaryTarget = secondaryTarget ? secondaryTarget : target;
  m_pSecondaryZBuffer = secondaryZBuffer ? secondaryZBuffer : zbuffer;
  // With a null target the previous m_rectTarget stays in place.
  if (target) {
    const MGLSize size = target->GetImageSize();
    m_rectTarget = MGLImageRect(0, 0, size.w, size.h);
  }
}

void S3DScene::SetMultiTargetImages(MGLImageObject* const* targets, uint32_t count,
                                    MGLImageObject* const* secondaryTargets) {
  // A null array counts as an empty list. When secondaryTargets is given it must hold count
  // entries too, because both lists are filled by the same index.
  if (!targets) count = 0;
  if (!secondaryTargets) secondaryTargets = targets;
  m_multiTargets.SetLength(count);
  m_secondaryMultiTargets.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) {
    m_multiTargets[i] = targets[i];
    m_secondaryMultiTargets[i] = secondaryTargets[i];
  }
}

void S3DScene::SetLayerBuffers(MGLImageObject* colour, MGLImageObject* depth, MGLImageObject* workColour,
                               MGLImageObject* workDepth) {
  // Slots 0 and 1 hold the colour images, 2 and 3 the depth images, the work image first in each
  // pair. Without a work image the pair holds the same pointer twice, and later code compares
  // pointers to see whether a copy is needed.
  m_pLayerBuffers[0] = workColour ? workColour : colour;
  m_pLayerBuffers[1] = colour;
  m_pLayerBuffers[2] = workDepth ? workDepth : depth;
  m_pLayerBuffers[3] = depth;
}

void S3DScene::SetStereoTargets(MGLImageObject* leftTarget, MGLImageObject* leftSecondary, double x, double y) {
  m_pLeftTarget = leftTarget;
  m_pLeftSecondaryTarget = leftSecondary ? leftSecondary : leftTarget;
  SetParallax(x, y, 0.0);
}

// ---- Preparation ----

int32_t S3DScene::RenderScene(Camera* camera, S3DRenderContextInterface* context) {
  // A non-zero result means that no camera was found. Render and EndRender are then skipped, and
  // the caller gets the code.
  const int32_t result = PrepareToRender(camera, 0, 0);
  if (result == 0) {
    Render(context, -1);
    EndRender();
  }
  return result;
}

int32_t S3DScene::EndRender() {
  SetCurrentCamera(nullptr);
  return 0;
}

void S3DScene::CollectEffectors(MSystem::SArray<DrawLayerEffector*>& sorted, const EffectorList& list) {
  // The lists are read under m_csList. Entries whose object is gone or is not an Effector are left
  // out, so the sorted list holds usable pointers at this moment; PruneFrameLists keeps it so
  // later.
  MSystem::SSectionHold lock(m_csList);
  for (uint32_t i = 0; i < list.GetLength(); ++i) {
    ZSLObject* object = EntryObject(list[i]);
    ZSLObject* cast = object ? object->DynamicCast(&Effector::m_RuntimeClass) : nullptr;
    if (cast) InsertSorted(sorted, static_cast<DrawLayerEffector*>(static_cast<Effector*>(cast)));
  }
}

namespace {

// Keeps the entries of sorted that alive lists: alive answers whether a
// pointer is one of the scene's current members.
template <class T, class Alive>
void KeepAlive(MSystem::SArray<T*>& sorted, const Alive& alive) {
  // Compacts in place and keeps the order. kept cannot pass i, so no unread entry is overwritten:
  // from A, B, C with B gone, C moves to index 1 and the length becomes 2. The entries may point
  // to deleted objects, so alive has to compare addresses and not follow the pointer.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < sorted.GetLength(); ++i)
    if (alive(sorted[i])) sorted[kept++] = sorted[i];
  sorted.SetLength(kept);
}

}  // namespace

void S3DScene::PruneFrameLists() {
  // Run after each step in which scene objects execute their own code, since they may delete
  // effectors or spaces that the frame still lists. The sorted lists hold bare pointers, which are
  // checked here against the current members.
  MSystem::SSectionHold lock(m_csList);
  for (auto* pair : {&m_sortedEffectors, &m_sortedPostEffectors}) {
    const EffectorList& list = pair == &m_sortedEffectors ? m_effectors : m_postEffectors;
    KeepAlive(*pair, [this, &list](DrawLayerEffector* effector) {
      // Borrowed effectors are not in the scene's own lists, so a match in m_borrowedEffectors is
      // enough to keep them.
      for (uint32_t j = 0; j < m_borrowedEffectors.GetLength(); ++j)
        if (m_borrowedEffectors[j] == effector) return true;
      for (uint32_t j = 0; j < list.GetLength(); ++j) {
        ZSLObject* object = EntryObject(list[j]);
        ZSLObject* cast = object ? object->DynamicCast(&Effector::m_RuntimeClass) : nullptr;
        // The cast goes through Effector just as in CollectEffectors. Both sides must be the same
        // base pointer, or the addresses would not compare equal.
        if (cast && static_cast<DrawLayerEffector*>(static_cast<Effector*>(cast)) == effector) return true;
      }
      return false;
    });
  }
  // The tree walk is skipped when no private space is listed, which keeps the repeated calls
  // cheap.
  if (m_privateSpaces.GetLength()) {
    // The spaces still in the tree, gathered with a stack of its own.
    MSystem::SArray<Space*> tree, stack;
    stack.Add(&m_root);
    // Pops the last space, records it and pushes its children, so the whole tree is gathered
    // without recursion. Null child slots are skipped.
    while (uint32_t n = stack.GetLength()) {
      Space* s = stack[n - 1];
      stack.SetLength(n - 1);
      tree.Add(s);
      for (uint32_t i = 0; i < s->m_spaces.GetLength(); ++i)
        if (Space* child = s->m_spaces.GetData()[i]) stack.Add(child);
    }
    KeepAlive(m_privateSpaces, [&tree](Space* space) {
      for (uint32_t j = 0; j < tree.GetLength(); ++j)
        if (tree[j] == space) return true;
      return false;
    });
  }
}

S3DScene::Space* S3DScene::NextPrivateSpace(MSystem::SArray<Space*>& drawn) {
  // The list is pruned and searched again from the start on each call, because drawing the
  // previous space may have removed others. A saved index could then skip a space or run past the
  // end. The caller passes the same drawn array until the result is null.
  PruneFrameLists();
  for (uint32_t i = 0; i < m_privateSpaces.GetLength(); ++i) {
    Space* space = m_privateSpaces[i];
    bool seen = false;
    for (uint32_t j = 0; j < drawn.GetLength() && !seen; ++j) seen = drawn[j] == space;
    if (!seen) {
      drawn.Add(space);
      return space;
    }
  }
  return nullptr;
}

void S3DScene::PhaseEvent(Space* space, int32_t phase) {
  // An event reaches the space when its effective layer mask has the bit of the phase.
  // m_nCurrentPhase keeps this phase after the call returns.
  if (!space || !(space->GetEffectiveLayerMask() & Bit(phase))) return;
  m_nCurrentPhase = phase;
  BeginUpdate();
  space->PrepareToRender(this, phase);
  EndUpdate();
}

double S3DScene::LightContribution(const S3DMatrix& matrix, const S3DVector& position,
                                   const S3DLightEntry& light) const {
  double total = 0.0;
  // Without a current camera the distance is measured from the origin.
  const S3DVector camera = m_pCurrentCamera ? m_vEye : S3DVector{0.0, 0.0, 0.0};
  const double intensity = light.fpBrightness;
  const double exponent = light.fpAttenuationPower;
  switch (light.typeLight & lightTypeMask) {
    case lightTypeVector:
      total += intensity;
      break;
    case lightTypePoint: {
      const S3DVector at = matrix * Double3(light.vecPosition) + position;
      if (exponent > 0.0) {
        const double d = (camera - at).Length();
        // The distance is held at 1e-8 or more, because zero raised to a negative power would be
        // infinite. Brightness 8 at distance 2 with exponent 2 gives 8 * 2^-2 = 2.
        total += intensity * std::pow(d > 1e-8 ? d : 1e-8, -exponent);
      } else {
        total += intensity;
      }
      break;
    }
    case lightTypeSpot: {
      const S3DVector at = matrix * Double3(light.vecPosition) + position;
      S3DVector direction = matrix * Double3(light.vecDirection);
      const double length = direction.Length();
      // A zero direction is left as it is, which avoids a division by zero.
      if (length > 0.0) direction = direction * (1.0 / length);
      const S3DVector toCamera = camera - at;
      const double distance = toCamera.Length();
      // A camera at the light's own position has no direction to test against the cone, so the
      // light adds nothing.
      if (!(distance > 1e-8)) break;
      const double c = toCamera.InnerProduct(direction) / distance;
      // c is the cosine between the light's axis and the camera, so a larger value is nearer the
      // axis. fpAngle is compared as a cosine, and fpAngle + fpGradation is the outer edge.
      if (!(c > double(light.fpAngle + light.fpGradation))) break;
      double factor = 1.0;
      // Reached with a value below fpAngle but above fpAngle + fpGradation, so fpGradation is
      // negative here and the division is defined. With angle 0.9, gradation -0.2 and c 0.8 the
      // factor is 0.1 / -0.2 + 1 = 0.5.
      if (c < light.fpAngle) factor = (light.fpAngle - c) / light.fpGradation + 1.0;
      total += std::pow(distance > 1e-8 ? distance : 1e-8, -exponent) * intensity * factor;
      break;
    }
    default:
      // Ambient and fog lights end here and add nothing to the total.
      break;
  }
  return total;
}

int32_t S3DScene::PrepareToRender(Camera* camera, uint32_t flags, intptr_t) {
  // Kept before the reset below, so the total of the previous frame can still be read while this
  // one is gathered.
  m_fpLastLightTotal = m_fpLightTotal;
  MSystem::SSectionHold lock(m_csList);
  m_pFirstCamera = nullptr;
  ClearFrameLights();
  m_fpLightTotal = 0.0;
  m_privateSpaces.Clear();
  m_sortedEffectors.Clear();
  m_sortedPostEffectors.Clear();
  m_borrowedEffectors.Clear();
  // Released before the collecting and the tree walk, so the list lock is not held here while
  // scene nodes prepare themselves.
  lock.Unlock();
  // Set before the walk because LightContribution measures from the current eye. The argument may
  // be null; a camera is then chosen after the walk.
  SetCurrentCamera(camera);
  CollectEffectors(m_sortedEffectors, m_effectors);
  CollectEffectors(m_sortedPostEffectors, m_postEffectors);
  BeginUpdate();
  PrepareSpace(&m_root, !(m_root.GetFlags() & Space::spaceHidden));
  EndUpdate();
  // A total below 1 is raised to 1, so dim scenes are not brightened. A total of 4 scales the
  // lights by 1 / 2, and a total of 0.25 leaves them at 1.
  const double total = m_fpLightTotal > 1.0 ? m_fpLightTotal : 1.0;
  m_fpLightScale = m_fpLightColorScale = 1.0 / std::sqrt(total);
  // With no camera given, the first one noted during the walk is used. If there is none, the call
  // ends with 1 before light entries, shadow maps or physics are touched.
  if (!camera) {
    camera = m_pFirstCamera;
    if (!camera) return 1;
    SetCurrentCamera(camera);
  }
  m_nCurrentStage = stageMain;
  PhaseEvent(&m_root, phasePrerender);
  PhaseEvent(&m_root, phasePrerender2);
  // The prerender events may have deleted what the frame lists.
  PruneFrameLists();
  uint32_t capacity[kCapacityWords] = {};
  m_pOwnContext->GetRenderingCapacity(capacity);
  // The capacity word is unsigned. A value above the largest int32_t would turn negative in the
  // cast and disable shadow maps, so it is cut off first.
  const int32_t maxMaps = int32_t(capacity[kCapacityShadowMapWord] > 0x7FFFFFFF ? 0x7FFFFFFF
                                                                                 : capacity[kCapacityShadowMapWord]);
  const uint32_t lights = m_lights.GetLength();
  // The entries run parallel to m_lights. The shared index is also the number under which
  // SetLightEntries binds shadow maps, so a dead light keeps its slot as an empty entry.
  m_lightEntries.SetLength(lights);
  m_shadowLights.Clear();
  int32_t shadowMaps = 0;
  for (uint32_t i = 0; i < lights; ++i) {
    Light* light = GetLight(i);
    S3DLightEntry& entry = m_lightEntries[i];
    if (!light) {
      entry = S3DLightEntry();  // died while the frame was prepared: lights nothing
      continue;
    }
    entry = light->GetLightEntry();
    const uint32_t kind = entry.typeLight & lightTypeMask;
    // Fog entries keep their brightness; the other kinds are dimmed by the scale of the whole
    // frame.
    if (kind != lightTypeFog) entry.fpBrightness = float(m_fpLightScale * entry.fpBrightness);
    S3DMatrix matrix;
    S3DVector position;
    light->GetGlobalTransform(matrix, position);
    // Transforms just the parts a kind uses: a point light has a position, a vector light a
    // direction, spot and fog lights both.
    const bool placed = kind == lightTypePoint || kind == lightTypeSpot || kind == lightTypeFog;
    const bool turned = kind == lightTypeVector || kind == lightTypeSpot || kind == lightTypeFog;
    // An ambient light is scaled in its colour as well. Scales within 0.001 of 1 are skipped, and
    // the top byte is preserved: at 0.5, 0xFF804020 becomes 0xFF402010.
    if (kind == lightTypeAmbient && std::fabs(m_fpLightColorScale - 1.0) > 0.001) {
      const uint32_t c = entry.rgbColor;
      entry.rgbColor = (c & 0xFF000000u) | uint32_t(ScaleByte((c >> 16) & 0xFF, m_fpLightColorScale)) << 16 |
                       uint32_t(ScaleByte((c >> 8) & 0xFF, m_fpLightColorScale)) << 8 |
                       ScaleByte(c & 0xFF, m_fpLightColorScale);
    }
    // The origin offset is added to positions, as it is to the camera and the drawn geometry.
    // Directions do not take it, because a shift does not turn them.
    if (placed)
      entry.vecPosition = Float4(matrix * Double3(entry.vecPosition) + position + m_vOriginOffset,
                                 entry.vecPosition.w);
    if (turned) entry.vecDirection = Float4(matrix * Double3(entry.vecDirection), entry.vecDirection.w);
    bool shadowed = false;
    // Bit 0 of flags turns shadow maps off for this frame. The limit counts cascades and not
    // lights: with room for 6 and two lights of 4 cascades, the first takes 4 and the second is
    // offered 2.
    if ((entry.typeLight & lightShadowMapping) && shadowMaps < maxMaps && !(flags & 1)) {
      const int32_t n = RenderShadowMap(light, entry, maxMaps - shadowMaps);
      shadowMaps += n;
      if (n > 0) {
        m_shadowLights.Add(int32_t(i));
        shadowed = true;
      }
    }
    // A light without a finished map loses the flag, so a context is not told to read a shadow
    // that does not exist.
    if (!shadowed) entry.typeLight &= ~lightShadowMapping;
  }
  // Comes after the light loop because RenderView sends m_lightEntries and the shadow maps to the
  // context. A fixed cube map is drawn again when an update was requested, and one that is not
  // fixed is drawn each time.
  if (m_fCubeMap && m_pCubeImage && (m_fCubeMapUpdate || !m_fCubeMapFixed)) {
    RenderCubeMap(m_pCubeImage, m_pCubeDepthImage, m_cubeParameters.position, m_cubeParameters.renderFlagsA,
                  m_cubeParameters.renderFlagsB, m_cubeParameters.phaseMaskLow, m_cubeParameters.phaseMaskHigh);
    m_fCubeMapUpdate = false;
  }
  StepPhysics();
  m_fPhysicsStepped = true;
  // The shadow and cube map passes leave their own stage in this member, so it is set back before
  // the next event.
  m_nCurrentStage = stageMain;
  PhaseEvent(&m_root, phasePrerenderFrame);
  return 0;
}

// ---- Settings handed to contexts ----

S3DScene::Light* S3DScene::GetLight(uint32_t index) const {
  if (index >= m_lights.GetLength()) return nullptr;
  // m_lights holds reference objects and not the lights. A reference whose target is gone gives
  // null, so callers must test the result on each use, even for an index that worked earlier in
  // the frame.
  MSystem::SObject* target = m_lights[index]->GetTarget();
  ZSLObject* cast = target ? target->DynamicCast(&Light::m_RuntimeClass) : nullptr;
  return cast ? static_cast<Light*>(cast) : nullptr;
}

void S3DScene::ClearFrameLights() {
  // Deletes the reference objects, which the scene owns. The lights they refer to are not touched.
  for (uint32_t i = 0; i < m_lights.GetLength(); ++i) delete m_lights[i];
  m_lights.Clear();
}

void S3DScene::SetLightEntries(S3DRenderContextInterface* context) {
  const uint32_t count = m_lightEntries.GetLength();
  // A light that died since the preparation took its shadow images with it.
  for (uint32_t s = 0; s < m_shadowLights.GetLength(); ++s) {
    // These flags are cleared before the entries go to the context below, since the context
    // receives the entries as they stand at that call.
    const int32_t i = m_shadowLights[s];
    if (i >= 0 && uint32_t(i) < count && !GetLight(uint32_t(i)))
      m_lightEntries[uint32_t(i)].typeLight &= ~lightShadowMapping;
  }
  context->SetLightEntries(count ? m_lightEntries.GetData() : nullptr, count);
  for (uint32_t s = 0; s < m_shadowLights.GetLength(); ++s) {
    const int32_t i = m_shadowLights[s];
    if (i < 0 || uint32_t(i) >= count) continue;
    Light* light = GetLight(uint32_t(i));
    if (!light) continue;
    // Once a device filter exists the filtered image is bound, otherwise the plain depth image.
    // RenderShadowMap makes its images by the same choice.
    MGLImageObject* image = m_pShadowFilter ? static_cast<MGLImageObject*>(&light->GetFilterImage())
                                            : static_cast<MGLImageObject*>(&light->GetDepthImage());
    // The same image is passed for each cascade of a light; the record tells the cascades apart.
    for (int32_t j = 0; j < light->GetCascadesRendered(); ++j)
      context->SetShadowMap(i, image, light->GetCascadeRecord(j), nullptr);
  }
}

void S3DScene::ApplyRenderSettings(S3DRenderContextInterface* context, bool forCubeMap) {
  context->EnableFog(m_fFog);
  // Fog values are sent when fog is enabled; otherwise those in the context stay as they are.
  if (m_fFog) context->SetFog(m_fog.color, m_fog.start, m_fog.end);
  const S3DFloatMatrix identity;
  // While the cube map itself is being drawn, both environment slots are emptied, so the image is
  // not read and written at once.
  if (forCubeMap) {
    context->SetEnvironmentMappingMatrix(identity);
    context->SetEnvironmentMappingImage(nullptr, 0);
    context->SetEnvironmentMappingImage(nullptr, envMappingSecondMap);
  } else if (m_fCubeMap && m_pCubeImage) {
    // The cube map takes precedence over a plain environment image, and it is used with the
    // identity matrix.
    context->SetEnvironmentMappingMatrix(identity);
    context->SetEnvironmentMappingImage(m_pCubeImage, 2);
    context->SetEnvironmentMappingImage(m_pCubeImage, 2 | envMappingSecondMap);
  } else if (m_environment.image) {
    context->SetEnvironmentMappingMatrix(m_environment.matrix);
    context->SetEnvironmentMappingImage(m_environment.image, uint32_t(m_environment.mapping));
    context->SetEnvironmentMappingImage(m_environment.image, uint32_t(m_environment.mapping) | envMappingSecondMap);
  } else {
    // With no environment at all both slots are emptied explicitly, because the context may still
    // hold images from an earlier pass.
    context->SetEnvironmentMappingImage(nullptr, 0);
    context->SetEnvironmentMappingImage(nullptr, envMappingSecondMap);
  }
  context->SetOffsetBorderColor(m_offsetBorder.color);
  context->SetOffsetBorderCoefficient(m_offsetBorder.coefficient1, m_offsetBorder.coefficient2);
  context->SetShadingFlag(uint64_t(uint32_t(m_nShadingMethod) | 0x400u));
}

void S3DScene::BindLayerTextures(S3DRenderContextInterface* context, MGLImageObject* layer, MGLImageObject* depth,
                                 int32_t modeA, int32_t modeB) {
  // Mode 1 makes a slot read the layer image. In any other mode the slot gets the scene's usual
  // environment further down, so each call sets both slots and leaves nothing over from the
  // previous one.
  if (modeA == 1) context->SetEnvironmentMappingImage(layer, 3);
  if (modeB == 1) context->SetEnvironmentMappingImage(layer, 3 | envMappingSecondMap);
  context->SetEnvironmentMappingImage(depth, envMappingThirdImage);
  // These stay null and 0 when the scene has neither a cube map nor an environment image, and the
  // calls at the end then empty the slots.
  MGLImageObject* image = nullptr;
  uint32_t kind = 0;
  if (m_fCubeMap && m_pCubeImage) {
    context->SetEnvironmentMappingMatrix(S3DFloatMatrix());
    image = m_pCubeImage;
    kind = 2;
  } else if (m_environment.image) {
    context->SetEnvironmentMappingMatrix(m_environment.matrix);
    image = m_environment.image;
    kind = uint32_t(m_environment.mapping);
  }
  if (modeA != 1) context->SetEnvironmentMappingImage(image, kind);
  if (modeB != 1) context->SetEnvironmentMappingImage(image, kind | envMappingSecondMap);
}

// ---- Drawing phases ----

void S3DScene::RenderPhase(S3DRenderContextInterface* context, Space* space, int32_t phase, int32_t a, int32_t b,
                           uint32_t c) {
  // A phase without its bit in the effective mask costs nothing: no transformation is pushed and
  // m_nCurrentPhase is unchanged.
  if (!space || !(space->GetEffectiveLayerMask() & Bit(phase))) return;
  m_nCurrentPhase = phase;
  context->PushTransformation();
  // The camera set-up adds the same offset to eye and target, so the picture does not move while
  // the coordinates sent to the context are shifted.
  context->AppendMatrixTransformation(S3DMatrix(), m_vOriginOffset, nullptr, 0);
  space->Render(this, context, c, phase, a, b);
  context->PopTransformation();
  context->Flush();
}

void S3DScene::PrepareSpaceLayer(Space* space, int32_t layer) {
  // layer comes from the caller, so IsPhase is tested before Bit uses it as a shift amount.
  if (space && IsPhase(layer) && (space->GetEffectiveLayerMask() & Bit(layer))) space->PrepareToRender(this, layer);
}

void S3DScene::RenderSpaceCollision(Space* space, S3DCollision* collector, uint32_t mask) {
  // Here mask may name several layers, and one in common with the space is enough.
  if (space && (space->GetEffectiveLayerMask() & mask)) space->RenderCollision(this, collector, mask);
}

void S3DScene::RenderSpaceLayer(Space* space, S3DRenderContextInterface* context, int32_t a, int32_t b) {
  // Draws in the phase that RenderPhase or RenderPrivateSpace has put in m_nCurrentPhase. The
  // transformation is left to the caller, since nothing is pushed here.
  if (space && IsPhase(m_nCurrentPhase) && (space->GetEffectiveLayerMask() & Bit(m_nCurrentPhase)))
    space->Render(this, context, 0, m_nCurrentPhase, a, b);
}

void S3DScene::RenderPrivateSpace(S3DRenderContextInterface* context, Space* space, int32_t a, int32_t b,
                                  uint32_t c) {
  if (!space) return;
  // Each bit is one phase to draw, taken from low to high. Bits are removed as they are handled,
  // and the shift in the loop condition ends the loop once no higher bit is left.
  uint32_t remaining = space->GetHiddenLayers();
  S3DMatrix matrix;
  S3DVector position{0.0, 0.0, 0.0};
  // The space is drawn outside the normal walk of the tree, so its owner's global transform has to
  // be fetched. Without an owner the identity and the origin are used.
  if (Space* owner = space->GetOwnerSpace()) owner->GetGlobalTransform(matrix, position);
  position = position + m_vOriginOffset;
  for (int32_t phase = phaseBackscape; phase <= phaseEffect3 && (remaining >> phase); ++phase) {
    if (!(remaining & Bit(phase))) continue;
    remaining &= ~Bit(phase);
    m_nCurrentPhase = phase;
    context->PushTransformation();
    // Replaces the current transformation instead of appending to it, because the matrix is
    // already global. The push and pop around it bring back the caller's.
    context->SetMatrixTransformation(matrix, position, nullptr, 0);
    space->Render(this, context, c, phase, a, b);
    context->PopTransformation();
    context->Flush();
  }
}

void S3DScene::RenderPrivateSpaces(S3DRenderContextInterface* context, int32_t a, int32_t b, uint32_t c) {
  MSystem::SArray<Space*> drawn;
  while (Space* space = NextPrivateSpace(drawn)) RenderPrivateSpace(context, space, a, b, c);
}

// ---- Other cameras ----

void S3DScene::RenderView(S3DRenderContextInterface* context, Camera* camera, bool clear, uint32_t a, uint32_t b,
                          uint32_t maskLow, uint32_t maskHigh) {
  // The cube map is drawn in the middle of preparing a frame, so the frame's own camera has to be
  // current again when this returns.
  Item* remembered = m_pCurrentCamera;
  SetCurrentCamera(camera);
  S3DMatrix view;
  S3DVector position;
  view.SetCameraAngle(position, m_vTarget + m_vOriginOffset, m_vEye + m_vOriginOffset, m_vTop);
  context->SetCamera(view, position);
  SetLightEntries(context);
  context->Begin3DRenderer(0);
  if (clear) Clear(context, m_rgbBack, 0);
  // The two halves form one 64-bit mask, so bit 0 of maskHigh is phase 32. The begin and end
  // events are added whatever the caller asked for.
  uint64_t mask = (uint64_t{maskHigh} << 32 | maskLow) | Bit(phaseBeginFrame) | Bit(phaseEndFrame);
  for (int32_t i = 0; i < kPhaseCount && (mask >> i); ++i) {
    if (!(mask & (uint64_t{1} << i))) continue;
    // Tested before the range check, so this phase draws the private spaces instead of the root.
    // Phases outside the drawing range are sent as events.
    if (i == phaseLayeredSpace)
      RenderPrivateSpaces(context, int32_t(a), int32_t(b), 0);
    else if (i >= phaseBackscape && i <= phaseEffect3)
      RenderPhase(context, &m_root, i, int32_t(a), int32_t(b), 0);
    else
      PhaseEvent(&m_root, i);
  }
  context->End3DRenderer(0);
  context->Finish();
  // The target is released here, so a caller drawing several views must attach one before each, as
  // RenderCubeMap does for its faces.
  context->DetachTargetImage();
  SetCurrentCamera(static_cast<Camera*>(remembered));
}

void S3DScene::RenderCubeMap(MGLImageObject* image, MGLImageObject* depth, const S3DVector& position, uint32_t a,
                             uint32_t b, uint32_t maskLow, uint32_t maskHigh) {
  // Faces: direction and top, in frame order.
  static constexpr double kFaces[6][6] = {
      {-1, 0, 0, 0, -1, 0}, {0, 1, 0, 0, 0, 1},  {0, 0, -1, 0, -1, 0},
      {1, 0, 0, 0, -1, 0},  {0, -1, 0, 0, 0, -1}, {0, 0, 1, 0, -1, 0},
  };
  if (!image) return;
  S3DRenderContextInterface* context = m_pOwnContext;
  MSystem::SSectionHold renderLock(m_csRender);
  context->ResetTransformation();
  context->SetMatrixTransformation(S3DMatrix(), S3DVector{0.0, 0.0, 0.0}, nullptr, 0);
  const MGLSize size = image->GetImageSize();
  // Using half the width as both the screen centre and the focal distance gives a 90 degree view,
  // and six of those close the cube. A face 256 wide gives 128 for both.
  const float half = float(size.w) * 0.5f;
  const float screen[3] = {half, float(size.h) * 0.5f, half};
  context->SetProjectionScreen(screen, 1.0, 1.0);
  context->SetZClipRange(m_projection.zNear, m_projection.zFar);
  context->SetRenderingBufferSize(MGLSize(int32_t(m_nRenderingBufferSize), 0));
  ApplyRenderSettings(context, true);
  m_nCurrentStage = stageCubeMap;
  Camera* camera = new Camera;
  // The temporary camera is placed in the root space for the time of the pass. It must be removed
  // again before it is deleted, or the tree would keep a dangling pointer.
  m_root.AddItem(camera);
  // Drawing selects each of the six frames in turn, so the caller's selection is noted here and
  // put back at the end.
  const uint32_t frame = image->GetSelectedFrame(nullptr);
  for (int32_t k = 0; k < 6; ++k) {
    image->SelectFrame(uint32_t(k), 0);
    context->AttachTargetImage(image, depth, nullptr);
    context->AttachMultiTargetImages(nullptr, 0);
    const double* f = kFaces[k];
    camera->SetCameraPosition(position);
    // The target lies in the direction of the face; the distance of half just has to be non-zero.
    camera->SetCameraTarget(position + S3DVector{f[0], f[1], f[2]} * double(half));
    camera->SetCameraTop(S3DVector{f[3], f[4], f[5]});
    RenderView(context, camera, m_fBackColor, a, b, maskLow, maskHigh);
  }
  m_root.RemoveItem(camera);
  delete camera;
  image->SelectFrame(frame, 0);
}

// ---- One view ----

void S3DScene::SetCameraFromView(S3DRenderContextInterface* context, const ViewTransform* view) {
  if (!view) {
    // In this branch the context computes the view, and the result is read back so that m_matView
    // and m_vCamera match it. The layer context is later given these members.
    context->SetCameraAngleVector(m_vTarget + m_vOriginOffset, m_vEye + m_vOriginOffset, m_vTop);
    context->GetCamera(m_matView, m_vCamera);
  } else {
    S3DMatrix camera;
    S3DVector position;
    camera.SetCameraAngle(position, m_vTarget + m_vOriginOffset, m_vEye + m_vOriginOffset, m_vTop);
    // The eye's record turns and moves the camera's view.
    m_matView = view->matrix * camera;
    // The position needs the same turn as the matrix before the record's own shift is added,
    // otherwise eye and view would disagree.
    m_vCamera = view->matrix * position + view->position;
    context->SetCamera(m_matView, m_vCamera);
  }
  // Must follow each change of m_matView, which is why it stands after both branches.
  m_matInverseView.SetInverse(m_matView);
}

int32_t S3DScene::Render(S3DRenderContextInterface* context, int32_t view) {
  MGLSecondaryViewProducer* producer = MGLSecondaryViewProducer::GetCurrent();
  LayerState state;
  m_nCurrentView = view;
  PhaseEvent(&m_root, phaseBeginFrame);
  PruneFrameLists();
  if (context) {
    // With a context from the caller, the caller's target is used and its viewport defines the
    // size of the picture.
    context->GetViewPort(&m_rectViewport);
  } else {
    m_csRender.Lock();  // held to the end of the frame (state.ownLocked)
    context = m_pOwnContext;
    if (view == 1 && m_pLeftTarget) {
      context->AttachTargetImage(m_pLeftTarget, m_pZBuffer, &m_rectTarget);
    } else {
      context->AttachTargetImage(m_pTarget, m_pZBuffer, &m_rectTarget);
      // Without a left target view 1 is drawn into the main target and treated as view 0 from here
      // on, including the choice of the eye record.
      if (view == 1) view = 0;
    }
    m_rectViewport = m_rectTarget;
    state.ownLocked = true;
  }
  state.view = view;
  // Stored a second time because the view may have been changed just above.
  m_nCurrentView = view;
  // The eye's record: none for a single view.
  ViewTransform record;
  const ViewTransform* eye = nullptr;
  if (view == 0 || view == 1) {
    Camera* camera = static_cast<Camera*>(m_pCurrentCamera);
    // The eye record has three sources in this order: the camera's own pair, the scene's explicit
    // views, and the parallax values.
    ViewTransform* pair = camera && (camera->GetCameraFlags() & Camera::cameraOwnViewPair)
                              ? camera->GetDefaultViewPair()
                              : nullptr;
    if (pair) {
      record = pair[view];
    } else if (m_fParallaxViews) {
      record = m_explicitViews[view];
    } else {
      // The eyes mirror each other in the first and third component and share the second. A
      // parallax of 3, 1, 0 gives 3, 1, 0 for view 0 and -3, 1, 0 for view 1.
      const double sign = view == 1 ? -1.0 : 1.0;
      record.SetParallaxEye(sign * m_fpParallax[0], m_fpParallax[1], sign * m_fpParallax[2]);
    }
    eye = &record;
  }
  context->SetMatrixTransformation(S3DMatrix(), S3DVector{0.0, 0.0, 0.0}, nullptr, 0);
  ScreenProjection projection = m_projection;
  if (Camera* camera = static_cast<Camera*>(m_pCurrentCamera))
    if (camera->GetFocalLength(m_rectViewport.w, projection.focal)) projection.scale = 1.0f;
  // Added after the camera's focal length has been put in, so the offsets apply to the value
  // really in use.
  if (eye) {
    projection.x += eye->offsets[0];
    projection.y += eye->offsets[1];
    projection.focal += eye->offsets[2];
    projection.aspect += eye->offsets[3];
  }
  // LayeredPasses gives the layer context this same projection, so that layers line up with the
  // main picture.
  m_currentProjection = projection;
  const float screen[3] = {projection.x, projection.y, projection.focal};
  context->SetProjectionScreen(screen, projection.scale, projection.aspect);
  context->SetZClipRange(projection.zNear, projection.zFar);
  context->SetRenderingBufferSize(MGLSize(int32_t(m_nRenderingBufferSize), 0));
  // Kept for the frame's readers (GetScenePerspectiveMatrix). The landed
  // secondary view producer has no operation that adjusts it.
  (void)producer;
  S4DFloatMatrix perspective;
  // If the context cannot supply a matrix, the one from before is kept.
  if (context->GetPerspectiveMatrix(perspective)) m_matPerspective = perspective;
  SetCameraFromView(context, eye);
  SetLightEntries(context);
  uint32_t mask = m_nBaseDrawLayerMask | GetCombinedLayerMask(m_sortedEffectors) |
                  GetCombinedLayerMask(m_sortedPostEffectors);
  for (uint32_t i = 0; i < m_privateSpaces.GetLength(); ++i) mask |= m_privateSpaces[i]->GetDrawLayerMask();
  // Copies the highest set bit into all lower ones: 0x12 becomes 0x1B after this step and 0x1F
  // after the next. The targets in use are therefore an unbroken run from the first.
  mask |= mask >> 1;
  mask |= mask >> 2;
  mask |= mask >> 4;
  mask |= mask >> 8;
  mask |= mask >> 16;
  m_nEffectiveDrawLayerMask = mask;
  state.list.SetLength(m_multiTargets.GetLength());
  // Bit 0 stands for the main target, so multi-target j belongs to bit j + 1. The test against 32
  // keeps the shift in range. A mask of 0x7 keeps multi-targets 0 and 1 and sets the others to
  // null.
  for (uint32_t j = 0; j < m_multiTargets.GetLength(); ++j)
    state.list[j] = j + 1 < 32 && (mask & (uint32_t{1} << (j + 1))) ? m_multiTargets[j] : nullptr;
  uint32_t savedCount = 0;
  MGLImageObject* const* saved = context->GetMultiTargetImages(&savedCount);
  MSystem::SArray<MGLImageObject*> savedTargets;
  savedTargets.SetLength(saved ? savedCount : 0);
  // Copied one by one because the returned array belongs to the context, and the attach below may
  // change it.
  for (uint32_t i = 0; i < savedTargets.GetLength(); ++i) savedTargets[i] = saved[i];
  context->AttachMultiTargetImages(state.list.GetData(), state.list.GetLength());
  const uint64_t savedShading = context->GetShadingFlag();
  MSystem::SObject* savedShader = context->GetCustomShader();
  ApplyRenderSettings(context, false);
  context->AttachCustomShader(nullptr);
  context->Begin3DRenderer(0);
  // Without a background colour just the depth is cleared, so what the target already shows stays
  // behind the scene.
  if (m_fBackColor)
    Clear(context, m_rgbBack, 0);
  else
    Clear(context, 0, 2);
  for (int32_t phase = phaseBackscape; phase <= phaseEffectItem; ++phase) RenderPhase(context, &m_root, phase, 0, 0, 0);
  // The phases drawn may have deleted what the frame lists.
  PruneFrameLists();
  const uint32_t layered = Bit(phaseLayeredSpace) | Bit(phaseLayered1) | Bit(phaseLayered2);
  // The layered passes need a work colour image. Without one they are skipped, and the phases
  // after them are drawn as usual.
  if (WorkColour() && (m_sortedEffectors.GetLength() || m_privateSpaces.GetLength() ||
                       (m_root.GetEffectiveLayerMask() & layered)))
    LayeredPasses(context, state);
  RenderPhase(context, &m_root, phaseEffect1, 0, 0, 0);
  RenderPhase(context, &m_root, phaseEffect2, 0, 0, 0);
  PruneFrameLists();
  if (m_sortedPostEffectors.GetLength()) {
    S3DRenderContextInterface* lc = PrepareLayerContext(state, context);
    lc->AttachTargetImage(WorkColour(), nullptr, &m_rectViewport);
    lc->AttachMultiTargetImages(nullptr, 0);
    // The multi-targets are taken off while the post effectors run, and put back for the last
    // effect phase.
    context->AttachMultiTargetImages(nullptr, 0);
    ApplyEffectors(context, lc, m_sortedPostEffectors, state, GetCombinedLayerMask(m_sortedPostEffectors));
    lc->DetachTargetImage();
    context->AttachMultiTargetImages(state.list.GetData(), state.list.GetLength());
  }
  RenderPhase(context, &m_root, phaseEffect3, 0, 0, 0);
  context->End3DRenderer(0);
  context->Finish();
  // From here the context gets back the shading flag, shader and multi-targets it came with, and
  // the shadow, environment and light bindings of this frame are removed.
  context->SetShadingFlag(savedShading);
  context->AttachCustomShader(savedShader);
  context->AttachMultiTargetImages(savedTargets.GetData(), savedTargets.GetLength());
  for (uint32_t s = 0; s < m_shadowLights.GetLength(); ++s) {
    const int32_t i = m_shadowLights[s];
    // The light may have died during the frame, so it is looked up again before its record is
    // used.
    if (Light* light = i >= 0 ? GetLight(uint32_t(i)) : nullptr)
      context->SetShadowMap(i, nullptr, light->GetCascadeRecord(0), nullptr);
  }
  context->SetEnvironmentMappingImage(nullptr, 0);
  context->SetEnvironmentMappingImage(nullptr, envMappingSecondMap);
  context->SetLightEntries(nullptr, 0);
  // Unlocks just what this call locked. The end-of-frame event below then runs without the lock
  // taken here.
  if (state.ownLocked) {
    context->DetachTargetImage();
    m_csRender.Unlock();
  }
  PhaseEvent(&m_root, phaseEndFrame);
  m_nCurrentView = -1;
  m_currentProjection = projection;
  return 0;
}

// ---- Layered passes and effectors ----

S3DRenderContextInterface* S3DScene::PrepareLayerContext(LayerState& state, S3DRenderContextInterface* context) {
  S3DRenderContextInterface* lc = m_pLayerContext;
  // View 1 has its own secondary target if one was set. If no secondary target exists at all, the
  // context's own target is used and the main colour image needs no copy.
  MGLImageObject* target = state.view == 1 && m_pLeftSecondaryTarget ? m_pLeftSecondaryTarget : m_pSecondaryTarget;
  if (!target) target = context->GetTargetImage();
  state.target = target;
  state.zbuffer = m_pSecondaryZBuffer ? m_pSecondaryZBuffer : context->GetTargetZBuffer();
  state.depth = state.zbuffer;
  state.targetCount = 1;
  // Slot 0 is taken by the main target, so at most kMaxTargets - 1 of the secondary multi-targets
  // fit.
  const uint32_t multi = m_secondaryMultiTargets.GetLength() < kMaxTargets - 1 ? m_secondaryMultiTargets.GetLength()
                                                                                : kMaxTargets - 1;
  for (uint32_t j = 0; j < kMaxTargets - 1; ++j) state.multi[j] = j < multi ? m_secondaryMultiTargets[j] : nullptr;
  state.targetCount += multi;
  state.images[0] = target;
  for (uint32_t j = 0; j < kMaxTargets - 1; ++j) state.images[j + 1] = state.multi[j];
  // A second call in the same Render keeps the image chosen by the first.
  if (!state.current) state.current = target;
  context->Finish();
  uint32_t differences = 0;
  uint32_t count = 0;
  MGLImageObject* const* current = context->GetMultiTargetImages(&count);
  for (uint32_t j = 0; j < multi; ++j) {
    // Multi-targets outside the effective mask were not drawn to in this frame, so a difference
    // there does not call for a copy.
    if (!(m_nEffectiveDrawLayerMask & (uint32_t{1} << (j + 1)))) continue;
    MGLImageObject* have = current && j < count ? current[j] : nullptr;
    if (have != state.multi[j]) differences |= kS3DCopyColor;
  }
  if (context->GetTargetImage() != state.target) differences |= kS3DCopyColor;
  if (context->GetTargetZBuffer() != state.depth) differences |= kS3DCopyDepth;
  // Copies the picture drawn so far into the secondary images, limited to the kinds that differ.
  // When the context already draws into them nothing is copied.
  if (differences) {
    lc->AttachTargetImage(state.target, state.depth, &m_rectViewport);
    if (differences & kS3DCopyColor) lc->AttachMultiTargetImages(state.multi, multi);
    lc->CopyTargetImage(context, differences, 0, 0, nullptr);
  }
  state.prepared = true;
  return lc;
}

void S3DScene::DrawEffectorLayer(DrawLayerEffector* effector, S3DRenderContextInterface* context,
                                 LayerState& state) {
  MGLImageObject* images[kMaxTargets];
  images[0] = state.current;
  for (uint32_t j = 1; j < kMaxTargets; ++j) images[j] = state.images[j];
  // The layer's depth image goes through the scene: the interface passes
  // a word in its place.
  MGLImageObject* previous = m_pEffectorDepth;
  m_pEffectorDepth = state.depth;
  effector->DrawLayer(reinterpret_cast<intptr_t>(this), context, images, state.targetCount, 0);
  m_pEffectorDepth = previous;
}

void S3DScene::CopyToWorkColour(S3DRenderContextInterface* lc, LayerState& state) {
  MGLImageObject* work = WorkColour();
  // The layer is drawn into slot 1. If that is also the work image, the result is already in
  // place; otherwise the third context copies it over.
  if (state.current != work && work != m_pLayerBuffers[1]) {
    m_pCopyContext->AttachTargetImage(work, nullptr, nullptr);
    m_pCopyContext->AttachMultiTargetImages(nullptr, 0);
    m_pCopyContext->CopyTargetImage(lc, kS3DCopyColor, 0, 0, nullptr);
    m_pCopyContext->DetachTargetImage();
  }
}

void S3DScene::ApplyEffectors(S3DRenderContextInterface* context, S3DRenderContextInterface* lc,
                              const MSystem::SArray<DrawLayerEffector*>& list, LayerState& state, uint32_t mask) {
  MGLImageObject* entry = state.current;
  MGLImageObject* work = WorkColour();
  // Bit 0 of the combined mask asks for the main picture. It is copied once before the loop, so
  // all effectors in the list then read the same picture and not what the one before them drew.
  if ((mask & 1) && state.current != work) {
    // This way draws through lc, so the caller must have attached the work image to lc beforehand.
    // Both LayeredPasses and Render do so.
    if (work == m_pLayerBuffers[1]) {
      Clear(lc, 0, 1);
      MGLPaintParam param;
      lc->DrawImage(param, state.target, nullptr);
      lc->Finish();
    } else {
      m_pCopyContext->AttachTargetImage(work, nullptr, nullptr);
      m_pCopyContext->AttachMultiTargetImages(nullptr, 0);
      m_pCopyContext->CopyTargetImage(context, kS3DCopyColor, 0, 0, nullptr);
      m_pCopyContext->DetachTargetImage();
    }
    state.current = work;
  }
  for (uint32_t i = 0; i < list.GetLength(); ++i)
    if (list[i]) DrawEffectorLayer(list[i], context, state);
  // Puts back the image that was current on entry, so the change to the work copy ends with this
  // list.
  state.current = entry;
}

void S3DScene::LayeredPhase(S3DRenderContextInterface* context, S3DRenderContextInterface* lc, LayerState& state,
                            int32_t phase) {
  // Taken off for the clear, so that it empties the layer's colour and leaves the multi-targets
  // alone. They are put back for the drawing itself.
  lc->AttachMultiTargetImages(nullptr, 0);
  Clear(lc, 0, 1);
  lc->Finish();
  lc->AttachMultiTargetImages(state.list.GetData(), state.list.GetLength());
  // The layer reads the picture so far and the work depth as textures while it draws into its own
  // image.
  BindLayerTextures(lc, state.current, WorkDepth(), m_nLayerTextureModes[0][phase], m_nLayerTextureModes[1][phase]);
  RenderPhase(lc, &m_root, phase, 0, 0, 0);
  lc->Finish();
  CopyToWorkColour(lc, state);
  LayeredEffector* effector = GetLayeredEffector(phase);
  if (effector) {
    MGLImageObject* images[kMaxTargets];
    images[0] = WorkColour();
    for (uint32_t j = 1; j < kMaxTargets; ++j) images[j] = state.images[j];
    effector->DrawLayered(this, context, images, state.targetCount, reinterpret_cast<intptr_t>(state.depth));
  } else {
    // Without an effector for this phase the finished layer is drawn onto the main target with
    // default paint parameters.
    MGLPaintParam param;
    context->DrawImage(param, WorkColour(), nullptr);
  }
  context->Finish();
}

void S3DScene::LayeredPasses(S3DRenderContextInterface* context, LayerState& state) {
  S3DRenderContextInterface* lc = PrepareLayerContext(state, context);
  MGLImageObject* workDepth = WorkDepth();
  // The layer context tests against the real depth buffer and reads depth as a texture too, so a
  // separate work image receives a copy to read from.
  if (workDepth && workDepth != state.depth) {
    lc->AttachTargetImage(WorkColour(), workDepth, &m_rectViewport);
    lc->CopyTargetImage(context, kS3DCopyDepth, 0, 0, nullptr);
  }
  // When Render uses the scene's own context it already holds this lock, so the section has to
  // allow the same thread to enter it again.
  MSystem::SSectionHold renderLock(m_csRender);
  context->AttachMultiTargetImages(nullptr, 0);
  lc->SetRenderingBufferSize(MGLSize(int32_t(m_nRenderingBufferSize), 0));
  // The depth buffer of the main context is shared, so scene geometry already drawn hides the
  // layers behind it.
  lc->AttachTargetImage(m_pLayerBuffers[1] ? m_pLayerBuffers[1] : WorkColour(), context->GetTargetZBuffer(),
                        &m_rectViewport);
  lc->AttachMultiTargetImages(state.list.GetData(), state.list.GetLength());
  lc->ResetTransformation();
  const float screen[3] = {m_currentProjection.x, m_currentProjection.y, m_currentProjection.focal};
  lc->SetProjectionScreen(screen, m_currentProjection.scale, m_currentProjection.aspect);
  lc->SetZClipRange(m_currentProjection.zNear, m_currentProjection.zFar);
  lc->SetCamera(m_matView, m_vCamera);
  SetLightEntries(lc);
  ApplyRenderSettings(lc, false);
  lc->Begin3DRenderer(0);
  if (m_privateSpaces.GetLength()) {
    // Remember which modes are bound, so the textures are bound again only when a space asks for
    // different ones.
    int32_t modeA = m_nLayerTextureModes[0][phaseLayeredSpace], modeB = m_nLayerTextureModes[1][phaseLayeredSpace];
    BindLayerTextures(lc, state.current, workDepth, modeA, modeB);
    MSystem::SArray<Space*> drawn;
    while (Space* space = NextPrivateSpace(drawn)) {
      if (space->GetFlags() & Space::spaceHidden) continue;
      lc->AttachMultiTargetImages(nullptr, 0);
      Clear(lc, 0, 1);
      lc->Finish();
      int32_t ownA = 0, ownB = 0;
      space->GetLayerOptions(ownA, ownB);
      // A space that leaves an option at 0 takes the scene's mode for this phase.
      if (!ownA) ownA = m_nLayerTextureModes[0][phaseLayeredSpace];
      if (!ownB) ownB = m_nLayerTextureModes[1][phaseLayeredSpace];
      if (ownA != modeA || ownB != modeB) {
        BindLayerTextures(lc, state.current, workDepth, ownA, ownB);
        modeA = ownA;
        modeB = ownB;
      }
      lc->AttachMultiTargetImages(state.list.GetData(), state.list.GetLength());
      RenderPrivateSpace(lc, space, 0, 0, 0);
      lc->Finish();
      CopyToWorkColour(lc, state);
      MGLImageObject* entry = state.current;
      // The space acts as its own effector and reads the layer just drawn, so current points to
      // the work image for this one call.
      state.current = WorkColour();
      DrawEffectorLayer(space, context, state);
      state.current = entry;
    }
  }
  // Drawing the spaces ran scene code, so the effector list is checked again before it is used.
  PruneFrameLists();
  if (m_sortedEffectors.GetLength()) {
    lc->AttachMultiTargetImages(nullptr, 0);
    ApplyEffectors(context, lc, m_sortedEffectors, state, GetCombinedLayerMask(m_sortedEffectors));
  }
  const uint32_t rootMask = m_root.GetEffectiveLayerMask();
  if (rootMask & Bit(phaseLayered1)) LayeredPhase(context, lc, state, phaseLayered1);
  // Bits 25 to 31 start this pass as well. RenderPhase still tests the bit of phaseLayered2
  // itself, so without that bit the clear and the effector run but the root draws nothing.
  if (rootMask & (Bit(phaseLayered2) | 0xFE000000u)) LayeredPhase(context, lc, state, phaseLayered2);
  lc->End3DRenderer(0);
  // The images just read become targets again in later passes, so they must not stay bound as
  // textures.
  lc->SetEnvironmentMappingImage(nullptr, 0);
  lc->SetEnvironmentMappingImage(nullptr, envMappingThirdImage);
  lc->SetEnvironmentMappingImage(nullptr, 3 | envMappingSecondMap);
  lc->DetachTargetImage();
  lc->AttachMultiTargetImages(nullptr, 0);
  lc->SetLightEntries(nullptr, 0);
  renderLock.Unlock();
  context->AttachMultiTargetImages(state.list.GetData(), state.list.GetLength());
}

// ---- Shadow maps ----

S3DCustomShader* S3DGetDeviceFilter(S3DRenderDevice* device, const char16_t* name) {
  if (!device || !name) return nullptr;
  // A shader registered on the device under this name wins over the standard one. The result may
  // be null, and the caller has to handle that.
  if (S3DCustomShader* made = device->GetCustomShaderAs(name)) return made;
  return device->GetStandardShader(name);
}

int32_t S3DScene::RenderShadowMap(ShadowMapBuffer* buffer, const S3DLightEntry& entry, int32_t maxMaps) {
  if (!buffer || maxMaps <= 0) return 0;
  S3DRenderContextInterface* context = m_pOwnContext;
  S3DRenderDevice* device = context->GetRenderDevice(0);
  int32_t n = buffer->GetUsedCascades();
  // The count is the smallest of the cascades in use, the maps still free and kMaxCascades. A
  // light with 4 cascades and 2 maps left gets 2.
  if (n > maxMaps) n = maxMaps;
  const int32_t cascades = n < ShadowMapBuffer::kMaxCascades ? n : ShadowMapBuffer::kMaxCascades;
  int32_t largest = kDefaultLargestTexture;
  if (device) {
    S3DRenderDevice::DeviceFeatures features{};
    device->GetDeviceFeatures(&features);
    if (features.maxTextureSize > 0) largest = features.maxTextureSize;
    // The filter is looked up until one is found or the device is marked as lacking it;
    // SetRenderDevice clears both answers.
    if (!m_pShadowFilter && !m_fShadowFilterUnavailable) {
      // Compared with the full mask, since each of the feature bits is needed and one alone is not
      // enough.
      if ((features.flags & kShadowFilterFeatures) == kShadowFilterFeatures) {
        m_pShadowFilter = S3DGetDeviceFilter(device, u"SHADOWMAP_FILTER_5X5");
        // Asked again next time: nothing is cached or marked.
        if (!m_pShadowFilter) return 0;
      } else {
        // Later lights skip the lookup and their shadows use the unfiltered depth image.
        m_fShadowFilterUnavailable = true;
      }
    }
  }
  const MGLSize size = buffer->GetShadowImageSize(largest);
  MGLImage& colour = buffer->GetColorImage();
  MGLImage& depth = buffer->GetDepthImage();
  // The images are kept from frame to frame and made anew when the size or the number of cascades
  // changes. Each cascade has a frame of its own.
  if (colour.GetImageSize() != size || colour.GetFrameCount() != uint32_t(cascades) ||
      depth.GetImageSize() != size || depth.GetFrameCount() != uint32_t(cascades)) {
    if (colour.CreateImage(size.w, size.h, 0, 32, 0x2140, uint32_t(cascades)) != 0 ||
        depth.CreateImage(size.w, size.h, 0x12005, 32, 0x2140, uint32_t(cascades)) != 0) {
      // Both are released even if just one failed, so a half-made pair is not left behind. The
      // result 0 makes the light go without a shadow.
      colour.ReleaseBuffer();
      depth.ReleaseBuffer();
      return 0;
    }
    colour.SetImageName(u"shadow map color");
    depth.SetImageName(u"shadow map depth");
  }
  MGLImage& filter = buffer->GetFilterImage();
  if (m_pShadowFilter && (filter.GetImageSize() != size || filter.GetFrameCount() != uint32_t(cascades))) {
    if (filter.CreateImage(size.w, size.h, 0x4004003, 128, 0x6100, uint32_t(cascades)) != 0) {
      filter.ReleaseBuffer();
      return 0;
    }
    filter.SetImageName(u"shadow map filtering buffer");
    // A new filter image is filled with ones in each frame before anything reads it.
    for (int32_t f = 0; f < cascades; ++f) {
      filter.SelectFrame(uint32_t(f), 0);
      context->AttachTargetImage(&filter, nullptr, nullptr);
      Clear(context, 0xFFFFFFFFu, 1);
      context->DetachTargetImage();
    }
  }
  int32_t rendered = 0;
  // Reset first, so that a failed or empty run does not leave the count of an earlier frame for
  // SetLightEntries to bind.
  buffer->SetCascadesRendered(0);
  // entry refers into m_lightEntries, while the loop below runs code of scene objects, so the
  // cascades work from a copy.
  const S3DLightEntry light = entry;
  for (int32_t c = 0; c < cascades; ++c) {
    colour.SelectFrame(uint32_t(c), 0);
    depth.SelectFrame(uint32_t(c), 0);
    context->SetRenderingBufferSize(MGLSize(int32_t(m_nRenderingBufferSize), 0));
    context->AttachTargetImage(&colour, &depth, nullptr);
    context->AttachMultiTargetImages(nullptr, 0);
    context->SetShadingFlag(1024);
    const S3DVector target = m_vTarget + m_vOriginOffset, eye = m_vEye + m_vOriginOffset;
    // The set-up answers 0 when the cascade has something to draw.
    if (SetUpShadowCascade(context, buffer->GetCascadeRecord(c), *buffer, light, c, size, target, eye) == 0) {
      m_nCurrentStage = stageShadowMap;
      context->SetLightEntries(nullptr, 0);
      context->Begin3DRenderer(0);
      Clear(context, 0, 2);
      if (m_root.GetEffectiveLayerMask() & Bit(phaseBeginFrame)) PhaseEvent(&m_root, phaseBeginFrame);
      // Starts at phaseField, so the backscape drawn in the main view is not part of a shadow map.
      for (int32_t phase = phaseField; phase <= phaseEffectItem; ++phase)
        RenderPhase(context, &m_root, phase, int32_t(kShadowRenderFlagsA), 0, kShadowRenderFlagsC);
      RenderPrivateSpaces(context, int32_t(kShadowRenderFlagsA), 0, kShadowRenderFlagsC);
      for (int32_t phase = phaseLayered1; phase <= phaseEffect2; ++phase)
        RenderPhase(context, &m_root, phase, int32_t(kShadowRenderFlagsA), 0, kShadowRenderFlagsC);
      if (m_root.GetEffectiveLayerMask() & Bit(phaseEndFrame)) PhaseEvent(&m_root, phaseEndFrame);
      context->End3DRenderer(0);
      context->Finish();
      ++rendered;
      // Stores the index after the last cascade drawn, while rendered counts them. If cascades 0
      // and 2 are drawn this holds 3, so record 2 is still within the range SetLightEntries binds.
      buffer->SetCascadesRendered(c + 1);
    }
    // Also done when the cascade had nothing to draw, so neither image is still a target when the
    // filter reads the depth.
    context->DetachTargetImage();
  }
  if (device && m_pShadowFilter && rendered > 0) {
    ZSLObject* cast = m_pShadowFilter->DynamicCast(&S3DShadowmapDepthFilter5x5Interface::m_RuntimeClass);
    auto* run = reinterpret_cast<S3DShadowmapDepthFilter5x5Interface*>(cast);
    // Starts as a failure, so a shader that does not offer the expected interface is reported like
    // a failed run.
    int32_t result = 1;
    if (run) {
      run->SetInputImage(&depth);
      run->SetOutputImage(&filter);
      run->SetGaussianFilter(buffer->GetShadowParameters().gauss);
      result = run->DispatchEffect(device, 17);
    }
    if (result != 0) {
      MSystem::Trace("Failed to execute shadowmap filter.\n");
      // Returning 0 makes PrepareToRender clear the light's shadow flag, so an unfinished filter
      // image is not used.
      return 0;
    }
  }
  return rendered;
}

}  // namespace MirelGL
