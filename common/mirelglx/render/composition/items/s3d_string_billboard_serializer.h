// S3DStringBillboardSerializer ("string_billboard"): text drawn in the scene
// as camera-facing quads, one per character cut from a font image (a tile
// grid or separate images), and text particles (short-lived moving texts).
//
// Rules that hold throughout:
// - The character set expression ("0-9A-F", "\-" escapes) names the
//   characters the tiles are given to, row by row from the top-left, then
//   the separate character images in order. Expansion stops at the number
//   of glyph sources, so a file's range cannot grow the set past them; a
//   reversed range adds nothing.
// - A tile size of 0, or an image smaller than one tile, gives no tiles.
// - The character table is sorted by 16-bit code; a later entry for a code
//   replaces the earlier one (InsertCharEntry).
// - "char_image_count" is clamped to 0 .. SceneLimits::kMaxCharImages; descriptors of
//   the character images (index 32 + i) only grow, the property count
//   follows the count.
// - The particle array is guarded by m_lock (recursive): AddParticle from
//   any thread, the timer step and the drawing walk it under the lock. It
//   owns its particles; one added twice is held once.
// - The character table and the glyph list belong to the drawing.
// - The font images belong to the store (or the caller): the item holds
//   each by a reference that the image's death clears, and the drawing
//   first looks the names up again when one died, so the table never
//   hands a freed image to the drawing (a replaced image is taken, a
//   removed one gives no glyphs).
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLImageObject;

class S3DStringBillboardSerializer : public S3DSceneComposer::ItemBasicSerializer {
 public:
  using ZSLBaseClass = S3DSceneComposer::ItemBasicSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  // A text particle; the item owns it once added.
  class Particle : public MSystem::SObject {
   public:
    Particle() = default;
    ~Particle() override = default;
    virtual void Update(S3DScene* scene, S3DStringBillboardSerializer* item, uint32_t elapsedMs) = 0;
    virtual bool IsAlive() = 0;

    MSystem::SString m_text;
    S3DFloatVector m_position{0.0f, 0.0f, 0.0f};
    float m_fpScaleX = 1.0f;
    float m_fpScaleY = 1.0f;
    S3DColor m_color{0xFFFFFF, 0};
  };

  struct CharEntry {
    char16_t code;
    MGLImageObject* image;  // not owned
    int32_t x, y, width, height;
    uint32_t frame;
  };

  enum Align : uint32_t { alignCenter = 0, alignLeft = 1, alignRight = 2 };  // vertical: centre, top, bottom
  enum ZBuffer : uint32_t { zWrite = 0, zNoWrite = 1, zNone = 2 };
  static constexpr uint32_t kStaticPropertyCount = 32;
  static constexpr int32_t kDrawLayer = 14;  // "effect_item"
  static constexpr uint32_t kRenderFlags = 0x20000400u;
  static const PROPERTY_DESCRIPTOR kStringProperties[13];
  static const PROPERTY_DESCRIPTOR_LIST kStringChain;

  // The characters of expr, at most limit of them.
  static void ExpandCharacterSet(const char16_t* expr, uint32_t limit, MSystem::SString& out);
  // The sorted insert: an entry of an equal code replaces the old one.
  static void InsertCharEntry(MSystem::SArray<CharEntry>& table, const CharEntry& entry);
  static const CharEntry* FindCharEntry(const MSystem::SArray<CharEntry>& table, char16_t code);

  S3DStringBillboardSerializer();
  ~S3DStringBillboardSerializer() override;

  // --- properties
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, uint32_t flags) override;
  const PROPERTY_DESCRIPTOR* GetDynamicDescriptor(uint32_t i) const {
    return i < m_descriptors.GetLength() ? &m_descriptors[i] : nullptr;
  }

  // --- the character table and layout
  void ResolveImages();
  void RebuildCharacterTable();
  // Tile font image and separate images set directly (names kept as they
  // are): they stand until a name changes or Notify resolves the names.
  void SetTileFontImage(MGLImageObject* image) {
    m_pTileImage = image;
    m_bImagesDirty = false;
    m_bLayoutDirty = true;
    HoldImages();
  }
  void SetCharImage(uint32_t i, MGLImageObject* image);
  const MSystem::SArray<CharEntry>& GetCharacterTable() const { return m_table; }
  const MSystem::SString& GetExpandedSet() const { return m_expanded; }
  void LayoutText(MSystem::SArray<S3DMeshShaper::GlyphItem>& glyphs, const char16_t* text,
                  const S3DFloatVector& position, float scaleX, float scaleY, const S3DColor& color);
  // The glyph list the last drawing built.
  MSystem::SArray<S3DMeshShaper::GlyphItem>& GetGlyphs() { return m_glyphs; }
  void SetGlyphColor(const S3DColor& color);
  void MoveGlyphs(float dx, float dy);
  // Rebuilds the glyph list as the drawing does (images and table first).
  void BuildGlyphs();

  int32_t GetKerning() const { return m_nKerning; }
  int32_t GetLinePitch() const { return m_nLinePitch; }
  double GetPixelDensity() const { return m_fpPixelDensity; }
  double GetZBias() const { return m_fpZBias; }
  uint32_t GetZBufferOperation() const { return m_nZBuffer; }

  // --- particles
  void AddParticle(Particle* particle);
  uint32_t GetParticleCount();
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  using ItemBasicSerializer::OnTimer;
  void Draw(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) override;

 private:
  S3DSceneComposer::ResourceAssets* ComposerAssets();
  void SetCharImageCount(int32_t count);
  // The references to the tile image and the separate images, taken again
  // after they change; true when one of those images died since.
  void HoldImages();
  bool AnImageDied() const;

  int32_t m_nKerning = 0;
  int32_t m_nLinePitch = 32;
  MSystem::SArray<CharEntry> m_table;
  S3DMeshShaper m_shaper;
  MSystem::SArray<S3DMeshShaper::GlyphItem> m_glyphs;
  MSystem::SArray<Particle*> m_particles;
  MSystem::SCriticalSection m_lock;
  uint32_t m_nHorzAlign = alignCenter;
  uint32_t m_nVertAlign = alignCenter;
  MSystem::SString m_text;
  double m_fpPixelDensity = 100.0;
  double m_fpZBias = 0.0;
  uint32_t m_nZBuffer = zNoWrite;
  bool m_bImagesDirty = true;
  bool m_bLayoutDirty = true;
  MSystem::SString m_expression;
  MSystem::SString m_expanded;
  MSystem::SString m_tileImageName;
  MGLImageObject* m_pTileImage = nullptr;
  int32_t m_nTileWidth = 0;
  int32_t m_nTileHeight = 0;
  int32_t m_nCharImageCount = 0;
  MSystem::SArray<MSystem::SString*> m_charImageNames;
  MSystem::SArray<MGLImageObject*> m_charImages;
  MSystem::SArray<MGLImageObject*> m_heldSeen;  // each held image as it was set
  MSystem::SArray<MSystem::SSmartReference<MGLImageObject>*> m_held;
  MSystem::SArray<PROPERTY_DESCRIPTOR> m_descriptors;
  MSystem::SArray<MSystem::SString*> m_descriptorStrings;  // key, label per descriptor
  PROPERTY_DESCRIPTOR_LIST m_node{&kStringChain, 0, nullptr};
};

// A text that moves along a cubic Bezier path, follows a scale path and
// fades out over its last fade-time milliseconds.
class S3DSimpleStringBillboardParticle : public S3DStringBillboardSerializer::Particle {
 public:
  S3DSimpleStringBillboardParticle(const char16_t* text, const S3DFloatVector& start, const S3DFloatVector& velocity,
                                   float scaleX, float scaleY, uint32_t lifetimeMs, uint32_t fadeMs);
  ~S3DSimpleStringBillboardParticle() override;

  void SetText(const char16_t* text) { m_text.SetString(text ? text : u""); }
  void SetColor(uint32_t color) {
    m_nColor = color;
    m_color.rgbMul = color;
  }
  void SetMotion(const S3DFloatVector& start, const S3DFloatVector& velocity, uint32_t lifetimeMs);
  void SetLifetime(uint32_t lifetimeMs, uint32_t fadeMs) {
    m_nLifetime = lifetimeMs;
    m_nFade = fadeMs;
  }
  void SetPath(const S3DFloatVector* points, uint32_t count);
  void SetScalePath(const S2DFloatVector* points, uint32_t count);

  void Update(S3DScene* scene, S3DStringBillboardSerializer* item, uint32_t elapsedMs) override;
  bool IsAlive() override { return m_nElapsed < m_nLifetime; }
  uint32_t GetElapsed() const { return m_nElapsed; }

 private:
  MSystem::SArray<S3DFloatVector> m_path;
  MSystem::SArray<S2DFloatVector> m_scalePath;
  uint32_t m_nLifetime = 1000;
  uint32_t m_nFade = 500;
  uint32_t m_nElapsed = 0;
  uint32_t m_nColor = 0xFFFFFFFFu;
};

}  // namespace MirelGL
