// The canvas billboard controller, its standard particle and glyph set.
#include "common/mirelglx/render/composition/canvas/s3d_canvas_billboard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_controller_class.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

// Draws particles, each a point in the scene, as image sprites on a canvas. Timer calls age and
// move them through UpdateParticles, while DrawContent asks each one for its point and sprites,
// projects the point and adds the images to the draw list. Sprites name images by index into the
// controller's entry list, and a glyph set turns characters into such indexes. The controller owns
// the particles added to it, and a critical section guards their list. Passes over the list are
// counted, so removed slots stay null until EndPass closes the outermost pass.
CANVAS_CONTROLLER_CLASS(S3DCanvasBillboardController, "MirelGL::S3DCanvasBillboardController",
                        []() -> ZSLObject* {
                          return static_cast<S3DSceneComposer::Controller*>(new S3DCanvasBillboardController);
                        })
ZSL_IMPLEMENT_NAMED_CLASS(S3DCanvasBillboardController::Particle, "MirelGL::S3DCanvasBillboardController::Particle")
ZSL_IMPLEMENT_NAMED_CLASS(S3DCanvasBillboardParticle, "MirelGL::S3DCanvasBillboardParticle")

namespace {

// A given rect wins over the image's size; without one the entry covers the whole image. A
// non-null scale must point at two floats, x then y.
BillboardImageEntry EntryOf(MGLImageObject* image, const MGLImageRect* rect, const float* scale) {
  BillboardImageEntry e;
  e.image = image;
  if (rect) {
    e.x = rect->x, e.y = rect->y, e.width = rect->w, e.height = rect->h;
  } else if (image) {
    const MGLSize size = image->GetImageSize();
    e.width = size.w, e.height = size.h;
  }
  if (scale) e.scaleX = scale[0], e.scaleY = scale[1];
  return e;
}

}  // namespace

// ---- Glyph set ----

uint32_t S3DCanvasBillboardGlyphSet::LowerBound(char16_t code) const {
  // Needs the map sorted by code and returns the first place whose code is not smaller. With codes
  // 65, 67 and 70, searching 67 gives 1, and searching 68 gives 2, the place to insert it. A code
  // above all others gives the length, so callers test the range before reading.
  uint32_t lo = 0, hi = map.GetLength();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (map.GetAt(mid)->code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The image entry is appended even for a known code, whose glyph is then pointed at it; the old
// entry stays so that other indexes do not shift. The return value is the place in the map, not
// the image index, and a later insertion can move it.
uint32_t S3DCanvasBillboardGlyphSet::AddGlyph(char16_t code, MGLImageObject* image, const MGLImageRect* rect) {
  const int32_t index = static_cast<int32_t>(entries.Add(EntryOf(image, rect, nullptr)));
  const uint32_t at = LowerBound(code);
  if (at < map.GetLength() && map.GetAt(at)->code == code) {
    map[at]->imageIndex = index;
    return at;
  }
  return map.Insert(at, new Glyph{code, index});
}

int32_t S3DCanvasBillboardGlyphSet::FindGlyph(char16_t code) const {
  const uint32_t at = LowerBound(code);
  return at < map.GetLength() && map.GetAt(at)->code == code ? map.GetAt(at)->imageIndex : -1;
}

void S3DCanvasBillboardGlyphSet::ClearGlyphs() {
  // The map holds plain pointers made in AddGlyph, so the glyphs are deleted before the array is
  // cleared.
  for (uint32_t i = 0; i < map.GetLength(); ++i) delete map[i];
  map.Clear();
  entries.Clear();
}

void S3DCanvasBillboardGlyphSet::AppendTo(S3DCanvasBillboardController& controller) const {
  // Glyph indexes count from 0 within the set and SetText uses them unchanged. They match the
  // controller's entries when the set is appended to an empty entry list.
  controller.AddImageEntries(entries.GetData(), entries.GetLength());
}

// ---- Controller ----

S3DCanvasBillboardController::S3DCanvasBillboardController() : S3DCanvasBasicController(u"canvas_billboard") {}

S3DCanvasBillboardController::~S3DCanvasBillboardController() {
  for (uint32_t i = 0; i < m_particles.GetLength(); ++i) delete m_particles[i];
  m_particles.Clear();
}

uint32_t S3DCanvasBillboardController::AddImageEntry(MGLImageObject* image, const MGLImageRect* rect,
                                                     const float* scale) {
  return m_entries.Add(EntryOf(image, rect, scale));
}

uint32_t S3DCanvasBillboardController::AddImageEntries(const BillboardImageEntry* entries, uint32_t n) {
  // The index the first new entry gets; add it to an index within the given array to find that
  // entry in the controller.
  const uint32_t first = m_entries.GetLength();
  for (uint32_t i = 0; i < n; ++i) m_entries.Add(entries[i]);
  return first;
}

// Takes ownership: the particle is deleted when its Update returns 1 or when the controller is
// destroyed, so it must come from new.
void S3DCanvasBillboardController::AddParticle(Particle* particle) {
  if (!particle) return;
  MSystem::SCriticalSection::AutoLock lock(&m_csParticles);
  m_particles.Add(particle);
}

uint32_t S3DCanvasBillboardController::GetParticleCount() {
  MSystem::SCriticalSection::AutoLock lock(&m_csParticles);
  uint32_t n = 0;
  // Slots emptied during a running pass are still in the array, so its length may exceed the
  // number of live particles.
  for (uint32_t i = 0; i < m_particles.GetLength(); ++i) n += m_particles[i] != nullptr;
  return n;
}

void S3DCanvasBillboardController::EndPass() {
  // Packing the array inside a nested pass would shift slots under the outer loop's index, so it
  // waits for the last pass to end. The slots A, null, C then become A, C, in the same order.
  // Callers hold m_csParticles.
  if (--m_nPasses != 0 || !m_bRemoved) return;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_particles.GetLength(); ++i)
    if (m_particles[i]) m_particles[kept++] = m_particles[i];
  m_particles.SetLength(kept);
  m_bRemoved = false;
}

void S3DCanvasBillboardController::OnTimer(void*, ItemSerializer*, uint32_t elapsedMs) { UpdateParticles(elapsedMs); }

void S3DCanvasBillboardController::UpdateParticles(uint32_t elapsedMs) {
  MSystem::SCriticalSection::AutoLock lock(&m_csParticles);
  ++m_nPasses;
  // The count is read each round: particles added during the pass are
  // updated in it.
  for (uint32_t i = 0; i < m_particles.GetLength(); ++i) {
    Particle* p = m_particles[i];
    if (!p || p->Update(this, elapsedMs) != 1) continue;
    // The slot is emptied before the delete, so nothing that reads the list from the destructor
    // meets a dying particle.
    m_particles[i] = nullptr;
    m_bRemoved = true;
    delete p;
  }
  EndPass();
}

void S3DCanvasBillboardController::DrawContent(MGLDrawImageParamList& list) {
  ItemSerializer* owner = GetOwnerSerializer();
  S3DScene* scene = owner ? owner->GetCompositionScene() : nullptr;
  if (!scene) return;
  // The scene's near distance is held between kMinNear and kMaxNear before it serves as the depth
  // limit.
  const double nearest = std::min(kMaxNear, std::max(kMinNear, scene->GetVisibleNearDistance()));
  MSystem::SCriticalSection::AutoLock lock(&m_csParticles);
  ++m_nPasses;
  for (uint32_t i = 0; i < m_particles.GetLength(); ++i) {
    Particle* p = m_particles[i];
    if (!p) continue;
    ParticleSpriteList sprites;
    p->GetSprites(this, sprites);
    if (sprites.count == 0 || !sprites.sprites) continue;
    S3DVector v{sprites.x, sprites.y, sprites.z};
    scene->PointToView(v);
    // Written as a negated comparison so that a depth that is not a number is skipped too.
    if (!(v.z > nearest)) continue;  // behind or too close to the camera
    S2DVector screen, scales;
    scene->ProjectToScreenScaled(screen, scales, v);
    // The controller's own scale times the projection's scale at this point, shared by all sprites
    // of the particle.
    const double l = m_scale[0] * scales.x, m = m_scale[1] * scales.y;
    for (uint32_t s = 0; s < sprites.count; ++s) {
      const BillboardSprite& sprite = sprites.sprites[s];
      // Unsigned: a negative index is past every entry.
      if (static_cast<uint32_t>(sprite.imageIndex) >= m_entries.GetLength()) continue;
      const BillboardImageEntry& e = m_entries[static_cast<uint32_t>(sprite.imageIndex)];
      if (!e.image) continue;
      const float t = static_cast<float>(sprite.scaleX * l), u = static_cast<float>(sprite.scaleY * m);
      // Centres the scaled image on the projected point plus the scaled offset. With t = 2,
      // offsetX = 10, screen.x = 100 and a width of 32, left is 20 + 100 - 32 = 88; the image is
      // 64 wide and its centre lies at 120.
      const float left = static_cast<float>((t * sprite.offsetX + screen.x) - e.width * (t * 0.5f));
      const float top = static_cast<float>((u * sprite.offsetY + screen.y) - e.height * (u * 0.5f));
      const MGLAffine affine(t, 0.0f, 0.0f, u, left, top);
      MGLPaintParam param;
      param.nTransparency = sprite.transparency;
      param.pAffine = &affine;  // the list keeps a copy
      const MGLImageRect rect(e.x, e.y, e.width, e.height);
      list.AddImage(param, e.image, &rect);
    }
  }
  EndPass();
}

// ---- Standard particle ----

S3DCanvasBillboardParticle::S3DCanvasBillboardParticle(const ParticleParameters& parameters, int32_t imageIndex)
    : m_parameters(parameters) {
  SetSprite(imageIndex);
}

void S3DCanvasBillboardParticle::SetSprite(int32_t imageIndex) {
  m_sprites.Clear();
  AddSprite(imageIndex, 0.0f, 0.0f, 1.0f, 1.0f, 0);
}

void S3DCanvasBillboardParticle::SetSpriteRecord(const BillboardSprite& sprite) {
  m_sprites.Clear();
  AddSprite(sprite);
}

int32_t S3DCanvasBillboardParticle::Update(S3DCanvasBillboardController*, uint32_t elapsedMs) {
  // Saturating: a sum past 32 bits is no young age again.
  m_nAge = elapsedMs > UINT32_MAX - m_nAge ? UINT32_MAX : m_nAge + elapsedMs;
  // An expired particle returns before it moves. A life of 0 ends at the first update, whatever
  // the step.
  if (m_nAge >= m_parameters.life) return 1;
  const double t = static_cast<double>(elapsedMs) / 1000.0;
  ParticleParameters& q = m_parameters;
  // Velocities are per second, and the position moves with the velocity from before this step's
  // damping.
  q.x += q.vx * t;
  q.y += q.vy * t;
  q.z += q.vz * t;
  // (1 - damping)^t: the same loss per second whatever the step lengths.
  // The share lost is held to 0 .. 1 (a share that is no number loses
  // nothing): a negative base has no power of a fraction of a second, and
  // a particle never speeds up.
  const double damping = std::isnan(q.damping) ? 0.0 : std::min(1.0, std::max(0.0, q.damping));
  // With damping 0.5, a step of 500 ms keeps about 0.707 of the speed, and two such steps keep
  // 0.5, the same as one step of 1000 ms. A step of 0 ms gives 1 and changes nothing.
  const double k = std::pow(1.0 - damping, t);
  q.vx *= k;
  q.vy *= k;
  q.vz *= k;
  return 0;
}

void S3DCanvasBillboardParticle::GetSprites(S3DCanvasBillboardController*, ParticleSpriteList& out) {
  // Cleared first, so an expired particle reports no sprites and DrawContent skips it.
  out = ParticleSpriteList{};
  if (m_nAge >= m_parameters.life) return;
  // With life 1000, fadeTime 200 and age 950, 50 ms remain: 50 * 256 / 200 = 64, so b is 192. A
  // fadeTime of 0 never reaches the division, because remaining is at least 1. The 64-bit product
  // keeps long times from overflowing.
  const uint32_t remaining = m_parameters.life - m_nAge;
  const int32_t b = remaining < m_parameters.fadeTime
                        ? 256 - static_cast<int32_t>(uint64_t{remaining} * 256 / m_parameters.fadeTime)
                        : 0;
  // The fade goes into a copy, which leaves m_sprites unchanged. The fade value replaces each
  // sprite's own transparency, and out.sprites points into this copy, so it holds until the next
  // GetSprites call.
  m_drawn.SetLength(m_sprites.GetLength());
  for (uint32_t i = 0; i < m_sprites.GetLength(); ++i) {
    m_drawn[i] = m_sprites[i];
    m_drawn[i].transparency = b;
  }
  out.x = static_cast<float>(m_parameters.x);
  out.y = static_cast<float>(m_parameters.y);
  out.z = static_cast<float>(m_parameters.z);
  out.count = m_drawn.GetLength();
  out.sprites = m_drawn.GetData();
}

uint32_t S3DCanvasBillboardParticle::SetText(const S3DCanvasBillboardGlyphSet& glyphs, const char16_t* text,
                                            uint32_t pitch, float scale) {
  // Null text counts as empty and leaves the particle without sprites.
  uint32_t n = 0;
  while (text && text[n]) ++n;
  m_sprites.Clear();
  // Unsigned products, read as unsigned: the text is centred on the point.
  const uint32_t half = pitch * (n ? n - 1 : 0) / 2;
  // Three characters at pitch 20 give half = 20 and offsets of -20, 0 and 20. The offsets are
  // unscaled, since DrawContent multiplies them by the sprite's scale.
  for (uint32_t j = 0; j < n; ++j) {
    const int32_t index = glyphs.FindGlyph(text[j]);
    if (index < 0) continue;  // a gap of one pitch
    const float offset = static_cast<float>(j * pitch) - static_cast<float>(half);
    AddSprite(index, offset, 0.0f, scale, scale, 0);
  }
  // Counts the characters of the text, including those without a glyph.
  return n;
}

}  // namespace MirelGL
