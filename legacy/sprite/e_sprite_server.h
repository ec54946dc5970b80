// ESpriteServer: the container of the old sprite tree.
//
// Invariants: the child list is sorted by ascending priority (a new child
// goes before the children of equal priority) and every child's parent is
// this server; the dirty list holds at most 32 rectangles inside the own
// image, none containing another; dirty state 0 clean, 1 the list holds
// the changed areas, 2 the whole image. UpdateImage takes the listed
// areas (state 0) and redraws them back to front (the highest priority
// first); areas invalidated while it draws are kept for the next one.
// Render contexts are made on first use and kept until DeleteImage or the
// destructor. The lists are changed only by the thread owning the tree;
// the parallel paths only read the children, prepared beforehand. A child
// removed or deleted while the children are drawn (from a PrepareDraw) is
// left out of the rest of that drawing and deleted when it ends.
#pragma once
#include <cstdint>
#include <vector>

#include "legacy/sprite/e_image_sprite.h"
#include "zsl/e_ptr_array.h"

class ESpriteServer : public EImageSprite {
 public:
  using ZSLBaseClass = EImageSprite;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  static constexpr uint32_t kMaxDirty = 32;
  static constexpr uint32_t kMaxContexts = 8;
  static constexpr uint32_t kOcclusionWindow = 16;  // rearmost children tested for occlusion
  static constexpr int64_t kParallelPixels = 65536;
  static constexpr uint32_t kZBufferClear = 0x7F000000;

  ESpriteServer();
  ~ESpriteServer() override;

  ZGL_RECT& GetRectangle(ZGL_RECT& out) override;
  bool GetOpaqueRectangle(ZGL_RECT& out) override;
  void PrepareDraw() override;
  void Render(ZGLRenderContext* context) override;
  void RenderInView(ZGLRenderContext* context, const ZGL_STEREO_VIEW* view) override;
  bool Invalidate(const ZGL_RECT* rect) override;
  bool InvalidateChild(ESprite* child, const ZGL_RECT* rect) override;
  const float* GetViewPoint() override;
  void SetChildPriority(ESprite* child, int32_t priority) override;
  int32_t OnTimeElapsed(uint32_t milliseconds) override;
  bool GetViewTransform(float centre[3], float axisPoint[3], double& angle) override;

  virtual void AddSprite(int32_t priority, ESprite* sprite);
  virtual int32_t RemoveSprite(ESprite* sprite);
  virtual void RemoveAllSprites();
  virtual int32_t DeleteSprite(ESprite* sprite);
  virtual void DeleteAllSprites();
  virtual void UpdateImage();
  virtual void DrawRegion(const ZGL_RECT& rect);
  virtual void DrawRegionTo(ZGL_IMAGE_INFO* target, const ZGL_RECT& rect, const ZGL_STEREO_VIEW* view);
  virtual void DrawChildren(ZGLRenderContext* context, ZGL_IMAGE_INFO* target, const ZGL_RECT& clip,
                            const ZGL_STEREO_VIEW* view, bool prepared);
  virtual void AfterDrawRegion(ZGLRenderContext* context, const ZGL_STEREO_VIEW* view);
  virtual bool IsDirectDraw();

  ZGL_IMAGE_INFO* CreateImage(uint32_t formatType, int32_t width, int32_t height, uint32_t bitsPerPixel,
                              uint32_t creationFlags) override;
  void DeleteImage() override;

  int32_t FindSprite(const ESprite* sprite) const;
  uint32_t GetSpriteCount() const { return m_children.GetCount(); }
  ESprite* GetSpriteAt(uint32_t index) const { return m_children.GetAt(index); }
  bool SetDirectDraw(bool direct);
  void SetBackground(uint32_t colour, bool fill) {
    m_nBackground = colour;
    m_bBackgroundFill = fill;
  }
  uint32_t GetBackgroundColor() const { return m_nBackground; }
  bool IsBackgroundFill() const { return m_bBackgroundFill; }
  void SetBackgroundFill(bool fill) { m_bBackgroundFill = fill; }
  void SetViewPoint(const float point[3]) {
    for (int i = 0; i < 3; ++i) m_viewPoint[i] = point[i];
  }
  const float* GetViewPointRecord() const { return m_viewPoint; }
  uint32_t GetDrawEngineFlags() const { return m_nDrawFlags; }
  void SetDrawEngineFlags(uint32_t flags) { m_nDrawFlags = flags; }
  uint32_t GetRenderContextFlags() const { return m_nRenderFlags; }
  void SetRenderContextFlags(uint32_t flags) { m_nRenderFlags = flags; }
  void CreateZBuffer();
  void DeleteZBuffer() { m_zBuffer.DeleteImage(); }
  ZGLImage& GetZBuffer() { return m_zBuffer; }
  int32_t BeginStereo(const ZGL_STEREO_VIEW& view);
  void SetStereoView(const ZGL_STEREO_VIEW& view) { m_stereoView = view; }
  const ZGL_STEREO_VIEW& GetStereoView() const { return m_stereoView; }
  void EndStereo();
  ZGLImage& GetStereoImage() { return m_stereoImage; }
  void SetViewTransform(const float centre[3], const float axisPoint[3], double angle);
  void EnableViewTransform(bool enable);

  // Read by tests and by derived servers.
  uint32_t GetDirtyState() const { return m_nDirtyState; }
  uint32_t GetDirtyCount() const { return m_nDirtyCount; }
  const ZGL_RECT& GetDirtyAt(uint32_t index) const { return m_dirty[index]; }
  // Rows of one band when a region of height rows is split over n contexts.
  static int32_t BandHeight(int32_t height, uint32_t n);

 protected:
  class BeforeMTDrawProc;
  class MTDrawProc;

  // The ESprite form of Invalidate: tell the parent of rect in its image.
  bool PassOn(const ZGL_RECT* rect) { return ESprite::Invalidate(rect); }
  void DrawDirect(ZGLRenderContext* context, const ZGL_STEREO_VIEW* view);
  ZGLRenderContext* SingleContext();
  static uint32_t ParallelContexts();
  void ClearDirty() { m_nDirtyCount = 0; }
  // While the children are drawn, a removed child's snapshot entry is
  // emptied and a deleted one is deleted when the drawing ends (it may be
  // the child whose PrepareDraw removed it).
  struct DrawingScope {
    explicit DrawingScope(ESpriteServer* s) : server(s) { ++server->m_nDrawing; }
    ~DrawingScope() { server->EndDrawing(); }
    DrawingScope(const DrawingScope&) = delete;
    DrawingScope& operator=(const DrawingScope&) = delete;
    ESpriteServer* server;
  };
  void ForgetDrawn(const ESprite* sprite);  // null: every child
  void Doom(ESprite* sprite);
  void EndDrawing();
  // Forgets the right-half record of a side-by-side pair (it points into the own image).
  void DropRightHalf();

  ZGLImage m_zBuffer;
  float m_viewPoint[3] = {0.0f, 0.0f, 1024.0f};
  bool m_bStereo = false;
  ZGLImage m_stereoImage;
  ZGL_STEREO_VIEW m_stereoView{};
  ZGL_IMAGE_INFO m_rightHalf{};  // the second eye of a side-by-side own image
  EPtrObjArray<ESprite> m_children;  // the priority lives in each child
  ZGLRenderContext* m_pContext = nullptr;
  uint32_t m_nRenderFlags = 3;
  uint32_t m_nDrawFlags = 16;
  EPtrObjArray<ESprite> m_snapshot;
  uint32_t m_nDirtyState = 0;
  ZGL_RECT m_dirty[kMaxDirty];
  uint32_t m_nDirtyCount = 0;
  // Parallel to the snapshot: each child's opaque rectangle, when it has one.
  std::vector<ZGL_RECT> m_opaque;
  std::vector<uint8_t> m_hasOpaque;
  bool m_bBackgroundFill = true;
  bool m_bDirectDraw = false;
  uint32_t m_nBackground = 0;
  ZGL_RECT m_childrenBox{0, 0, -1, -1};
  bool m_bViewTransform = false;
  float m_viewCentre[3] = {0, 0, 0};
  float m_viewAxis[3] = {0, 0, 1024.0f};
  double m_viewAngle = 0;
  ZGLRenderContext* m_parallel[kMaxContexts] = {};
  uint32_t m_nDrawing = 0;
  EPtrObjArray<ESprite> m_doomed;
};
