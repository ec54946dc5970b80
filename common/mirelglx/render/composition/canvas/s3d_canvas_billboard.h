// S3DCanvasBillboardController ("canvas_billboard"): a cloud of small 2D
// particles drawn on a canvas as billboards of the scene. Each particle has
// a scene position, moves and slows down by itself on every timer step and
// is drawn as image rectangles where the scene's camera and projection put
// it, scaled with its depth and faded at the end of its life. The
// controller keeps the image rectangles the particles name by index;
// S3DCanvasBillboardParticle is the standard particle, and a glyph set maps
// characters to rectangles so a particle can show a short text.
//
// Invariants:
// - The particle lock (recursive) guards the particle array in the timer
//   step, in drawing and in AddParticle: a particle may add particles from
//   its own calls, and a pass visits those added during it.
// - A particle that ends during a pass leaves a null slot; the array is
//   compacted once, when the outermost pass ends, so no running pass skips
//   or repeats a particle.
// - Image entries are not owned; an index past them (compared unsigned) or
//   an entry without an image draws nothing.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composition/canvas/s3d_canvas_controllers.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"

namespace MirelGL {

class MGLImageObject;
class S3DCanvasBillboardController;

struct BillboardImageEntry {
  MGLImageObject* image = nullptr;  // not owned
  int32_t x = 0, y = 0, width = 0, height = 0;
  float scaleX = 1.0f, scaleY = 1.0f;  // kept with the entry, not drawn
};

struct BillboardSprite {
  int32_t imageIndex = 0;
  float offsetX = 0.0f, offsetY = 0.0f;  // centre from the particle's point, scaled like the rectangle
  float scaleX = 1.0f, scaleY = 1.0f;
  int32_t transparency = 0;  // 0 opaque .. 256 invisible
};

// What a particle reports for drawing; the sprites are the particle's own,
// valid until its next call.
struct ParticleSpriteList {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  uint32_t count = 0;
  const BillboardSprite* sprites = nullptr;
};

// The block that sets up a standard particle (its members from position
// to fade time).
struct ParticleParameters {
  double x = 0.0, y = 0.0, z = 0.0;
  double vx = 0.0, vy = 0.0, vz = 0.0;  // units per second
  double damping = 0.9;                 // the share of speed lost per second (used held to 0 .. 1)
  uint32_t life = 1000;                 // milliseconds
  uint32_t fadeTime = 500;
};

// Characters to image rectangles: the map's indices are positions in the
// set's own entries, so they name the controller's entries when the set's
// entries come first there.
struct S3DCanvasBillboardGlyphSet {
  struct Glyph {
    char16_t code;
    int32_t imageIndex;
  };
  S3DCanvasBillboardGlyphSet() = default;
  S3DCanvasBillboardGlyphSet(const S3DCanvasBillboardGlyphSet&) = delete;
  S3DCanvasBillboardGlyphSet& operator=(const S3DCanvasBillboardGlyphSet&) = delete;
  ~S3DCanvasBillboardGlyphSet() { ClearGlyphs(); }

  // The map position of the code, which names a new entry of the image's
  // rectangle (null: the whole image).
  uint32_t AddGlyph(char16_t code, MGLImageObject* image, const MGLImageRect* rect);
  // The image index of the code, or -1.
  int32_t FindGlyph(char16_t code) const;
  void ClearGlyphs();
  void AppendTo(S3DCanvasBillboardController& controller) const;

  MSystem::SArray<Glyph*> map;  // sorted by code, no duplicates
  MSystem::SArray<BillboardImageEntry> entries;

 private:
  // The first map position whose code is not below code.
  uint32_t LowerBound(char16_t code) const;
};

class S3DCanvasBillboardController : public S3DCanvasBasicController {
 public:
  using ZSLBaseClass = S3DCanvasBasicController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // Near distances are held to this range.
  static constexpr double kMinNear = 0.0001;
  static constexpr double kMaxNear = 0.1;

  class Particle : public ZSLObject {
    ZSL_DECLARE_CLASS(Particle, ZSLObject)
   public:
    ~Particle() override = default;
    // 1 when the particle has ended and is to go.
    virtual int32_t Update(S3DCanvasBillboardController* controller, uint32_t elapsedMs) = 0;
    virtual void GetSprites(S3DCanvasBillboardController* controller, ParticleSpriteList& out) = 0;
  };

  S3DCanvasBillboardController();
  ~S3DCanvasBillboardController() override;

  void OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs) override;
  void DrawContent(MGLDrawImageParamList& list) override;

  // The new entry's index; a null rectangle is the whole image, a null
  // scale (1, 1).
  uint32_t AddImageEntry(MGLImageObject* image, const MGLImageRect* rect, const float* scale);
  // The index of the first appended entry.
  uint32_t AddImageEntries(const BillboardImageEntry* entries, uint32_t n);
  void ClearImageEntries() { m_entries.Clear(); }
  uint32_t GetImageEntryCount() const { return m_entries.GetLength(); }
  void SetSpriteScale(const float* pair) {
    m_scale[0] = pair[0];
    m_scale[1] = pair[1];
  }
  const float* GetSpriteScale() const { return m_scale; }
  // Takes the particle (owned from now on).
  void AddParticle(Particle* particle);
  uint32_t GetParticleCount();

  // One timer step of every particle.
  void UpdateParticles(uint32_t elapsedMs);

 private:
  // Counts a pass; the outermost one compacts the array when it ends.
  void EndPass();

  MSystem::SArray<BillboardImageEntry> m_entries;
  float m_scale[2] = {1.0f, 1.0f};
  MSystem::SCriticalSection m_csParticles;
  MSystem::SArray<Particle*> m_particles;
  uint32_t m_nPasses = 0;
  bool m_bRemoved = false;
};

class S3DCanvasBillboardParticle : public S3DCanvasBillboardController::Particle {
  ZSL_DECLARE_CLASS(S3DCanvasBillboardParticle, S3DCanvasBillboardController::Particle)
 public:
  S3DCanvasBillboardParticle() = default;
  S3DCanvasBillboardParticle(const ParticleParameters& parameters, int32_t imageIndex);
  ~S3DCanvasBillboardParticle() override = default;

  int32_t Update(S3DCanvasBillboardController* controller, uint32_t elapsedMs) override;
  void GetSprites(S3DCanvasBillboardController* controller, ParticleSpriteList& out) override;

  void SetSprite(int32_t imageIndex);
  void SetSpriteRecord(const BillboardSprite& sprite);
  int32_t GetFirstSpriteIndex() const { return m_sprites.GetLength() ? m_sprites.GetAt(0).imageIndex : 0; }
  uint32_t AddSprite(const BillboardSprite& sprite) { return m_sprites.Add(sprite); }
  uint32_t AddSprite(int32_t imageIndex, float offsetX, float offsetY, float scaleX, float scaleY,
                     int32_t transparency) {
    return AddSprite(BillboardSprite{imageIndex, offsetX, offsetY, scaleX, scaleY, transparency});
  }
  const MSystem::SArray<BillboardSprite>& GetSpriteList() const { return m_sprites; }
  void SetParameters(const ParticleParameters& parameters) { m_parameters = parameters; }
  const ParticleParameters* GetParameters() const { return &m_parameters; }
  // One sprite per known character of the text, centred on the particle's
  // point pitch pixels apart (unknown characters leave a gap); the text
  // length.
  uint32_t SetText(const S3DCanvasBillboardGlyphSet& glyphs, const char16_t* text, uint32_t pitch, float scale);
  uint32_t GetAge() const { return m_nAge; }

 private:
  ParticleParameters m_parameters;
  MSystem::SArray<BillboardSprite> m_sprites;
  MSystem::SArray<BillboardSprite> m_drawn;
  uint32_t m_nAge = 0;
};

}  // namespace MirelGL
