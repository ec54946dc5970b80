// DravinGL::DGLGraphicsProcessor: the "graphics" processor. It owns the
// scenario's screens (numbered top-level graphics layers attached to a host
// sprite) and the named layer styles of the configuration; its tags
// (dravin_graphics_tags.cpp) build, move, filter and delete layers inside
// the current screen.
//
// Invariants:
// - Screen slots are 0 to kMaxScreenIndex; an index from a script or from
//   saved state outside them changes nothing and is traced once.
// - The processor owns its screens (deleted when a slot is reused or
//   cleared and with the processor); the host sprite only refers to them.
// - The current screen is one of the screens or null; it changes only by
//   SelectScreen, DeleteScreen of it, OnClear and LoadState.
// - Saved screens are object streams: reading them creates only the
//   sprite, layer, action, filter and companion classes of one allow-list.
// - The style table is sorted by name (code-unit order) and searched by
//   bisection.
#pragma once
#include <cstdint>

#include "common/dravin/dgl_epic_processor.h"
#include "common/dravin/dravin_graphics_layer.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MirelGL {
class MGLSpriteFilter;
}  // namespace MirelGL

namespace DravinGL {

class DGLGraphicsProcessor : public DGLEpicFuncProcessor {
  ZSL_DECLARE_CLASS(DGLGraphicsProcessor, DGLEpicFuncProcessor)
 public:
  using LayerStyle = DGLGraphicsLayer::LayerStyle;
  using LayerParameter = DGLGraphicsLayer::LayerParameter;
  using DeviceProducer = DGLGraphicsLayer::DeviceProducer;

  static constexpr int32_t kDefaultBasePriority = 100;

  DGLGraphicsProcessor();
  ~DGLGraphicsProcessor() override;

  // ---- Kernel hooks ----
  int32_t SaveState(MSystem::SXMLDocument* element, DGLKernel* kernel) override;
  int32_t LoadState(MSystem::SXMLDocument* element, DGLKernel* kernel) override;
  int32_t ResetState(DGLKernel* kernel) override;
  void LoadConfiguration(MSystem::SXMLDocument* configuration) override;
  void OnFrame() override {}
  void OnStart() override;
  void OnFadeOut(int32_t) override {}
  void OnClear() override;

  // ---- Layer making ----
  virtual DGLGraphicsLayer* CreateLayer(const char16_t* styleName, int32_t layerType);
  virtual MirelGL::MGLSprite* NewLayerObject(const char16_t* className);
  virtual void LoadLayerContent(MirelGL::MGLSprite* sprite, const char16_t* className, DGLThread* thread,
                                DGLCode* element);
  virtual MirelGL::MGLSprite* CreateLayerObject(const char16_t* className, const LayerStyle& style,
                                                DGLThread* thread, DGLCode* element);
  virtual void ApplyLayerAttributes(MirelGL::MGLSprite* sprite, const LayerStyle& style, DGLThread* thread,
                                    DGLCode* element);
  virtual void ReadParameterAttributes(LayerParameter* param, const LayerStyle& style, DGLThread* thread,
                                       DGLCode* element);
  virtual int32_t ReadLayerType(MSystem::SXMLDocument* element, int32_t def);
  virtual MirelGL::MGLSpriteFilter* CreateFilter(const char16_t* name, DGLThread* thread, DGLCode* element);
  virtual int32_t OperateLayer(MirelGL::MGLSprite* sprite, const char16_t* operation, DGLThread* thread,
                               DGLCode* element);

  // ---- Screens and styles ----
  void SetRenderHost(const DeviceProducer* producer, MirelGL::MGLSprite* host, int32_t basePriority);
  MirelGL::MGLSprite* GetRenderHost() const { return m_pHost; }
  int32_t GetBasePriority() const { return m_nBasePriority; }
  const LayerStyle& GetDefaultStyle() const { return m_defaultStyle; }
  LayerStyle GetStyle(const char16_t* name, int32_t layerType);
  const LayerStyle* FindStyle(const char16_t* name) const;
  uint32_t GetStyleCount() const { return m_styles.GetLength(); }
  // False (and one trace) for an index outside the screen slots.
  bool IsScreenIndex(int64_t index);
  void InitScreen(int32_t index, int32_t priority, bool visible, const char16_t* styleName, int32_t layerType);
  void CloneScreen(int32_t index, int32_t source, int32_t priority);
  void SetScreen(int32_t index, DGLGraphicsLayer* layer);
  void DeleteScreen(int32_t index);
  void SwapScreens(int32_t a, int32_t b);
  void SelectScreen(int32_t index);
  void SetScreenPriority(int32_t index, int32_t priority);
  void SetScreenVisible(int32_t index, bool visible);
  DGLGraphicsLayer* GetScreen(int32_t index) const;
  uint32_t GetScreenSlotCount() const { return m_screens.GetLength(); }
  DGLGraphicsLayer* GetCurrentScreen() const { return m_pCurrentScreen; }
  bool IsScreen(const MirelGL::MGLSprite* sprite) const;
  MirelGL::MGLSprite* FindLayer(const char16_t* path);
  DGLGraphicsLayer* FindGraphicsLayer(const char16_t* path);
  MirelGL::MGLSprite* GetTargetSprite(DGLThread* thread, DGLCode* element);

  // ---- Attribute evaluation ----
  int64_t EvaluateIndexAttribute(DGLThread* thread, DGLCode* element, const char16_t* name, int64_t def);
  int64_t EvaluateIntegerAttribute(DGLThread* thread, DGLCode* element, const char16_t* name, int64_t def);
  float EvaluateRealAttribute(DGLThread* thread, DGLCode* element, const char16_t* name, float def);
  bool EvaluateBooleanAttribute(DGLThread* thread, DGLCode* element, const char16_t* name, bool def);
  MSystem::SString ExpandAttribute(DGLThread* thread, DGLCode* element, const char16_t* name);
  int32_t ReadPriorityAttribute(DGLThread* thread, DGLCode* element);

  // ---- Member forms of tags, for applications driving the processor ----
  int32_t ScreenDelete(DGLThread* thread, DGLCode* element);
  int32_t ScreenSwap(DGLThread* thread, DGLCode* element);
  int32_t ScreenSelect(DGLThread* thread, DGLCode* element);
  int32_t LayerDelete(DGLThread* thread, DGLCode* element);
  int32_t LayerParameterTag(DGLThread* thread, DGLCode* element);
  int32_t LayerPreMove(DGLThread* thread, DGLCode* element);
  int32_t LayerStartMove(DGLThread* thread, DGLCode* element);
  int32_t LayerFlushMove(DGLThread* thread, DGLCode* element);
  int32_t LayerAddFilter(DGLThread* thread, DGLCode* element);
  int32_t LayerClearFilter(DGLThread* thread, DGLCode* element);
  int32_t LayerOperate(DGLThread* thread, DGLCode* element);
  int32_t LayerFreeze(DGLThread* thread, DGLCode* element);
  int32_t LayerDefrost(DGLThread* thread, DGLCode* element);

  static EpicFunctionEntry* s_pFirstEpicFunction;

#define DGL_GRAPHICS_TAG(tag) \
  static int32_t epic_##tag(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element);
  DGL_GRAPHICS_TAG(screen_init)
  DGL_GRAPHICS_TAG(screen_clone)
  DGL_GRAPHICS_TAG(screen_delete)
  DGL_GRAPHICS_TAG(screen_swap)
  DGL_GRAPHICS_TAG(screen_select)
  DGL_GRAPHICS_TAG(layer_create)
  DGL_GRAPHICS_TAG(layer_image)
  DGL_GRAPHICS_TAG(layer_delete)
  DGL_GRAPHICS_TAG(layer_exist)
  DGL_GRAPHICS_TAG(layer_parameter)
  DGL_GRAPHICS_TAG(layer_pre_move)
  DGL_GRAPHICS_TAG(layer_add_move)
  DGL_GRAPHICS_TAG(layer_start_move)
  DGL_GRAPHICS_TAG(layer_wait_move)
  DGL_GRAPHICS_TAG(layer_flush_move)
  DGL_GRAPHICS_TAG(layer_add_filter)
  DGL_GRAPHICS_TAG(layer_clear_filter)
  DGL_GRAPHICS_TAG(layer_operate)
  DGL_GRAPHICS_TAG(layer_freeze)
  DGL_GRAPHICS_TAG(layer_defrost)
#undef DGL_GRAPHICS_TAG

 private:
  struct StyleEntry {
    MSystem::SString name;
    LayerStyle style;
  };
  // The slot of name, or where it would go (*found tells).
  uint32_t StyleSlot(const char16_t* name, bool* found) const;
  void StoreStyle(const char16_t* name, const LayerStyle& style);
  void ReadStyleAttributes(LayerStyle* style, MSystem::SXMLDocument* element);
  // Deletes every screen (detached from the host first); the host's lock
  // is the caller's.
  void DeleteAllScreens();
  void Trace(const MSystem::SString& text);

  DeviceProducer m_producer;
  MirelGL::MGLSprite* m_pHost = nullptr;
  int32_t m_nBasePriority = kDefaultBasePriority;
  LayerStyle m_defaultStyle;
  MSystem::SObjectArray<StyleEntry> m_styles;
  bool m_bInitScreen = false;
  int64_t m_nInitScreen = 0;
  LayerStyle m_initScreenStyle;
  MSystem::SPointerArray<DGLGraphicsLayer> m_screens;
  DGLGraphicsLayer* m_pCurrentScreen = nullptr;
};

// The classes a saved screen may hold (the allow-list of its object
// stream); false for any other name.
bool IsSavedScreenClass(const char16_t* className);

}  // namespace DravinGL
