// DravinGL::DGLGraphicsLayer: the sprite scenario pictures are built from
// (screens and the layers inside them), and its timed move action.
//
// Records, all 32-bit words, stored little-endian after the sprite's own
// data:
//   style length (36), LayerStyle {reserved 0, type, priority, width,
//     height, offset x, offset y, pivot x, pivot y};
//   keeps-parameters word (1 or 0; bit 0 read);
//   parameter length (32), LayerParameter {x, y, zoom x, zoom y, rotation
//     (floats), transparency, filter, filter 2 (integers)};
//   key count n, then n MoveKeys of 44 bytes {LayerParameter, time,
//     start slope, end slope}.
// A longer stored style or parameter record has its excess skipped; a key
// count that the record's remaining bytes cannot hold is refused (1, the
// layer's own records unchanged).
// The move action's form: the base action's seven words, the relative
// flag word, the key count and the keys, with the same key-count check.
//
// Invariants: "@sub" and "$<fadeout>" are owned children of the layer; the
// two references only point at them. The keeps-parameters flag is set only
// by StartMove (and ReadData): from then on moves and parameter tags start
// from the record, where the running absolute move will end.
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "system/s_array.h"
#include "system/s_object.h"

namespace DravinGL {

class DGLGraphicsLayer : public MirelGL::MGLSprite {
  ZSL_DECLARE_CLASS(DGLGraphicsLayer, MirelGL::MGLSprite)
 public:
  enum LayerType : int32_t {
    typeLayer = 0,
    typeSubLayer = 1,
    typeBufLayer = 2,
    typeLayerSet = 3,
    typeFrameBufferVram = 4,
    typeFrameBufferRam = 5,
    typeFrameBufferCpu = 6,
  };
  // The keywords of "layer_type", by value (null: the sub-layer has none).
  static const char16_t* const s_layerTypeNames[7];
  // The image flag of a "fb_vram" buffer.
  static constexpr uint64_t kVramBufferFlag = 0x100;
  // Parameters a move changes: position x, y, z, zoom x, y, rotation,
  // transparency (the sprite action's bits).
  static constexpr uint32_t kMoveFlagMask = 0x3307;
  // Loop modes of a move ("once", "loop", "turn").
  enum : int32_t { loopOnce = 0, loopLoop = 1, loopTurn = 2 };

  struct LayerStyle {
    static constexpr uint32_t kStoredBytes = 36;
    int32_t reserved = 0;
    int32_t type = typeLayer;
    int32_t priority = 0;
    int32_t width = 1280;
    int32_t height = 720;
    int32_t xOffset = 0;
    int32_t yOffset = 0;
    int32_t xPivot = 0;
    int32_t yPivot = 0;
  };

  struct LayerParameter {
    static constexpr uint32_t kStoredBytes = 32;
    float x = 0.0f;
    float y = 0.0f;
    float xZoom = 1.0f;
    float yZoom = 1.0f;
    float rotation = 0.0f;
    int32_t transparency = 0;
    int32_t filter = 0;
    int32_t filter2 = 0;
  };

  struct MoveKey {
    static constexpr uint32_t kStoredBytes = 44;
    LayerParameter param;
    uint32_t time = 1000;
    float startSlope = 1.0f;
    float endSlope = 1.0f;
  };

  // The timed action that runs a layer's keys (see the file's head).
  class LayerMoveAction : public MirelGL::MGLSprite::Action {
    ZSL_DECLARE_CLASS(LayerMoveAction, MirelGL::MGLSprite::Action)
   public:
    MirelGL::MGLObject* Duplicate() override;
    ZSLResult WriteData(MSystem::SFileInterface* file) override;
    ZSLResult ReadData(MSystem::SFileInterface* file) override;
    void Apply(MirelGL::MGLSprite::Parameter* param, double progress) override;

    // Copies the keys; mode flags and duration as StartMove sets them.
    void SetKeys(const MSystem::SArray<MoveKey>& keys, bool relative);
    const MSystem::SArray<MoveKey>& GetKeys() const { return m_keys; }
    bool IsRelative() const { return m_bRelative; }

    bool m_bRelative = false;
    MSystem::SArray<MoveKey> m_keys;
  };

  DGLGraphicsLayer();
  ~DGLGraphicsLayer() override;

  MirelGL::MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void UpdateFrame(uint32_t msecElapsed) override;

  // ---- Style and buffer ----
  void SetLayerStyle(const LayerStyle& style);
  const LayerStyle& GetLayerStyle() const { return m_style; }
  static void ApplyStyleToSprite(MirelGL::MGLSprite* sprite, const LayerStyle& style);
  // producer: makes the render device of a buffer (null: none attached).
  using RenderDeviceProducer = MirelGL::S3DRenderContextInterface* (*)(void* context);
  struct DeviceProducer {
    RenderDeviceProducer pfnMake = nullptr;
    void* context = nullptr;
  };
  static void PrepareBuffer(MirelGL::MGLSprite* sprite, const LayerStyle& style, const DeviceProducer* producer);

  // ---- Parameters ----
  LayerParameter GetLayerParameter();
  static LayerParameter GetSpriteParameter(MirelGL::MGLSprite* sprite);
  void SetLayerParameter(const LayerParameter& param);
  static void ApplyParameterToSprite(MirelGL::MGLSprite* sprite, const LayerParameter& param);
  bool KeepsParameters() const { return m_bKeepParameters; }

  // ---- Moves ----
  void BeginMove(bool offset);
  void AddMoveKey(const MoveKey& key);
  // The eleven values one by one; the new key's index.
  uint32_t AddMoveKey(float x, float y, float xZoom, float yZoom, float rotation, int32_t transparency,
                      int32_t filter, int32_t filter2, uint32_t time, float startSlope, float endSlope);
  uint32_t GetMoveKeyCount() const { return m_keys.GetLength(); }
  const MoveKey* GetMoveKey(uint32_t index) const { return index < m_keys.GetLength() ? &m_keys[index] : nullptr; }
  const MoveKey* GetLastMoveKey() const { return GetMoveKey(m_keys.GetLength() - 1); }
  void StartMove(int32_t loopMode, bool relative);
  bool IsMoving(bool allLayers);
  void FlushMove(bool allLayers, bool allMoves);

  // ---- Images and paths ----
  // 0 on success, non-zero on failure.
  int32_t LoadLayerImage(const char16_t* path, uint32_t msecFade);
  static MirelGL::MGLSprite* FindLayer(MirelGL::MGLSprite* sprite, const char16_t* path);
  DGLGraphicsLayer* GetSubLayer() const { return m_refSub.Get(); }
  DGLGraphicsLayer* GetFadeOutLayer() const { return m_refFadeOut.Get(); }

 private:
  void RelinkSubLayers();

  LayerStyle m_style;
  bool m_bKeepParameters = false;
  LayerParameter m_param;
  MSystem::SArray<MoveKey> m_keys;
  MSystem::SSmartReference<DGLGraphicsLayer> m_refSub;
  MSystem::SSmartReference<DGLGraphicsLayer> m_refFadeOut;
};

}  // namespace DravinGL
