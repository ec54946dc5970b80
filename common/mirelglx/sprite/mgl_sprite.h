// MGLSprite, the node of the 2D sprite tree: its parameter record, its
// companions (drawer, filters, timers, actions, imager, buffer, listeners),
// its ordered children, ID paths and the tree's sync lock.
//
// Invariants:
// - The children stand in ascending order of priority (the insertion
//   search below places each new child). Each entry is a heap-allocated
//   SSyncReference either to the child itself (not owned) or to an
//   SSmartObject holding it (owned: the entry's release deletes it). An
//   entry whose target is gone, or is no sprite, is skipped by every walk;
//   walks from the last entry to the first remove the empty ones.
// - Every walk over the children registers a ChildWalk at the head of the
//   sprite's walk chain for its whole length; inserting or removing
//   entries adjusts every registered walk (see InsertEntry, RemoveEntries),
//   so callbacks run during a walk may change the list.
// - Filter and timer entries are SSyncReferences like the children's: to
//   the object (not owned) or to an SSmartObject holding it (owned).
// - Every change of the sprite, its lists or its parameters happens under
//   the sync lock (*m_pSyncLock, recursive per thread; by default
//   MSystem::g_mutexGlobal, so a whole tree shares one lock). An operation
//   that also changes the parent takes the child's lock first.
// - A sprite with a parent always leaves it before its fields go: the
//   destructor detaches it, waiting for the lock as long as it takes, so
//   no walk on another thread can reach a destroyed sprite. A sprite its
//   holder deletes leaves before its derived parts go as well
//   (UnlinkBeforeDelete); so do filters and images a holder deletes, whose
//   entries and image references are cleared under the tree lock the
//   walks hold while they use them.
// - Commands a window sprite's tree left unhandled wait in its command
//   queue, highest priority first and in arrival order within one priority;
//   an overwritable command replaces a queued one of the same name. Within
//   the tree a command climbs to the root and then goes down the focus
//   chain (mgl_sprite_input.cpp); nothing is queued there.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_stream.h"
#include "system/s_string.h"
#include "system/s_scoped_locks.h"
#include "system/s_synchronism.h"

namespace MSystem {
class SXMLDocument;
}  // namespace MSystem

namespace MirelGL {

class MGLDrawImageParamList;
class MGLFont;
class MGLPaintContextInterface;
class MGLSpriteDrawer;
class MGLSpriteFilter;
class MGLSpriteMultiView;
class MGLSpriteScrollBar;
class MGLSprite;

// A reference the walks of a sprite use (a filter or timer entry, an
// attached image): it names the sprite's lock, which an object leaving its
// users takes beside the tree lock, so a sprite with a lock of its own (a
// canvas item's, a window sprite's) never walks into a dying object.
template <class Base>
class MGLSpriteUse : public Base {
 public:
  explicit MGLSpriteUse(const MGLSprite* user) : m_pUser(user) {}
  using Base::operator=;
  MSystem::SSharableMutex* GetUserLock() const override;

 private:
  const MGLSprite* m_pUser;
};

class MGLSprite : public MGLObject {
  ZSL_DECLARE_CLASS(MGLSprite, MGLObject)
 public:
  // The sync lock held for a scope: the one guard by which the sprite's
  // own operations, the layers above it and both script layers' calls
  // into a sprite take it (null sprite or failed wait: holds nothing).
  using SyncLock = MSystem::SSyncLockHold<MGLSprite>;

  // Command priorities.
  enum : int32_t {
    commandLow = -5,
    commandBelow = -1,
    commandNormal = 0,
    commandAbove = 1,
    commandHigh = 5,
  };

  // UI flags (the upper 32 bits are not used).
  static constexpr uint64_t uiFlagDisabled = 0x1;
  static constexpr uint64_t uiFlagKeyInput = 0x2;
  static constexpr uint64_t uiFlagNoWheel = 0x4;
  static constexpr uint64_t uiFlagKeyFocus = 0x10;
  static constexpr uint64_t uiFlagCanFocus = 0x20;
  static constexpr uint64_t uiFlagHitTransparent = 0x40;
  static constexpr uint64_t uiFlagNoFocusNavigation = 0x80;
  static constexpr uint64_t uiFlagGroupContinued = 0x100;
  static constexpr uint64_t uiFlagModalFirst = 0x200;
  static constexpr uint64_t uiFlagModalLast = 0x400;

  // Draw flags of every new sprite.
  static uint32_t s_nDefaultDrawFlags;

  // Eyes of the painting passes: -1 no parallax, 0 right (or only), 1 left.
  static constexpr int32_t eyeNone = -1;

  // The time-out of the destructor's first wait for the lock.
  static constexpr int64_t kDestructorLockTimeout = 100;

  struct Command {
    MSystem::SString strCommand;
    uint64_t param = 0;
    uint64_t code = 0;
    int32_t priority = 0;
    bool overwritable = false;
  };

  // The sprite's placement and look (mgl_sprite_parameter.cpp). Stream
  // form, 88 bytes little-endian: nFlags, nSpriteFlags, vDst, vCenter,
  // zAngle, xyCross, nTransparency, paramFilter, paramFilter2,
  // rgbColorParam, vertex count, a zero word. vZoom and pVertices are not
  // stored: reading keeps what the record held.
  struct Parameter {
    static constexpr uint32_t kStreamBytes = 88;

    uint32_t nFlags = 16;
    uint32_t nSpriteFlags = 0;
    S3DVector vDst = {0.0, 0.0, 0.0};
    S2DVector vCenter = {0.0, 0.0};
    S2DVector vZoom = {1.0, 1.0};
    double zAngle = 0.0;
    double xyCross = 90.0;
    int32_t nTransparency = 0;
    int32_t paramFilter = 0;
    int32_t paramFilter2 = 0;
    int32_t rgbColorParam = 0;
    int32_t nVertexCount = 0;
    S2DFloatVector* pVertices = nullptr;  // not owned

    // 0, or 1 when the stream took or gave fewer than 88 bytes (a short
    // read leaves the record as it was).
    ZSLResult Write(MSystem::SOutputStream* stream) const;
    ZSLResult Read(MSystem::SInputStream* stream);
  };

  // Projection screen, parallax and virtual camera a sprite gives its
  // children; created with these defaults by the first of its setters.
  struct Virtual3DParam {
    float vScreen[3] = {320.0f, 240.0f, 512.0f};
    float zScale = 1.0f;
    float pixelAspect = 1.0f;
    float xParallax = 10.0f;
    float zFocusRate = 1.0f;
    float xScreenDelta = 0.0f;
    S3DVector vEye = {0.0, 0.0, 0.0};
    S3DVector vTarget = {0.0, 0.0, 512.0};
  };

  // Supplies and animates the sprite's images; owned by the sprite.
  class Imager : public MGLObject {
    ZSL_DECLARE_CLASS(Imager, MGLObject)
   public:
    // Told the sprite it now serves; the base does nothing.
    virtual void ApplyToSprite(MGLSprite* sprite);
    // Called first in each of the sprite's updates; the base does nothing.
    virtual void UpdateFrame(MGLSprite* sprite, uint32_t msecPast);
  };

  // The off-screen image the children are painted into; owned
  // (mgl_sprite_buffer.cpp). Paints through a render context over a device
  // of its device kind into the image (eye 0) and the left image (eye 1),
  // with an optional depth image. Buffer flags asking for a device render
  // buffer or multisampling make painting target the resolve images, which
  // EndPaint copies into the buffer images.
  //
  // Stream form, 36 bytes: flag word (0x10 | 1 stereo | 2 depth | 4 fill
  // back), device kind, fill colour, buffer flags (8 bytes; 4 when the flag
  // word lacks 0x10), image format, depth, width, height. A record whose
  // side is above kMaxBufferSide, or whose images together would take more
  // than kMaxBufferRecordBytes, fails to read (mgl_input_limits.h).
  class Buffer : public MGLObject {
    ZSL_DECLARE_CLASS(Buffer, MGLObject)
   public:
    static constexpr uint32_t kStreamFlagStereo = 0x1;
    static constexpr uint32_t kStreamFlagDepth = 0x2;
    static constexpr uint32_t kStreamFlagFillBack = 0x4;
    static constexpr uint32_t kStreamFlagWideFlags = 0x10;
    // Device kind of a buffer made by class name.
    static constexpr int32_t kDefaultDeviceKind = 1;

    explicit Buffer(int32_t deviceKind = kDefaultDeviceKind);
    ~Buffer() override;

    MGLObject* Duplicate() override;
    ZSLResult WriteData(MSystem::SFileInterface* file) override;
    ZSLResult ReadData(MSystem::SFileInterface* file) override;

    // 0; 1 when the first image cannot be made (no device, a side above
    // the limits, or the image refused).
    virtual int32_t CreateBuffer(int32_t width, int32_t height, uint32_t format, uint32_t depth, uint64_t flags,
                                 bool zbuffer, bool stereo);
    virtual void CreateResolveTargets();
    // The pixel bytes CreateBuffer takes with these arguments (given a
    // device): every image it makes, as it makes them, device-only ones as
    // if in memory. ReadData holds a record to kMaxBufferRecordBytes by it.
    static uint64_t BufferBytes(int32_t width, int32_t height, uint32_t format, uint32_t depth, uint64_t flags,
                                bool zbuffer, bool stereo);
    // The target image of the eye, attached to the render context.
    virtual MGLImageObject* BeginPaint(int32_t eye, const MGLImageRect* update);
    // Finishes, resolves and detaches; the buffer image of the eye.
    virtual MGLImageObject* EndPaint(int32_t eye);
    virtual void AttachRenderDevice(S3DRenderContextInterface* device, bool owned);
    void SetFillBackColor(uint32_t argb) {
      m_bFillBack = true;
      m_rgbFillBack = argb;
    }
    void DisableFillBack() { m_bFillBack = false; }
    bool IsFillBack() const { return m_bFillBack; }
    uint32_t GetFillBackColor() const { return m_rgbFillBack; }

    S3DRenderContext* GetRenderContext() { return &m_context; }
    int32_t GetDeviceKind() const { return m_nDeviceKind; }
    MGLImage* GetImage() { return &m_image; }
    MGLImage* GetLeftImage() { return &m_imageLeft; }
    MGLImage* GetDepthImage() { return &m_imageDepth; }
    uint64_t GetBufferFlags() const { return m_flagsBuffer; }
    bool IsStereo() const { return m_bStereo; }
    bool HasDepth() const { return m_bDepth; }
    bool IsResolving() const { return m_bResolve; }
    S3DRenderContext* GetResolveContext() { return &m_contextResolve; }
    MGLImage* GetResolveImage() { return &m_imageResolve; }
    MGLImage* GetResolveLeftImage() { return &m_imageResolveLeft; }
    MGLImage* GetResolveDepthImage() { return &m_imageResolveDepth; }

   protected:
    S3DRenderContext m_context;
    int32_t m_nDeviceKind;
    bool m_bStereo = false;
    bool m_bDepth = false;
    bool m_bResolve = false;
    bool m_bFillBack = true;
    uint32_t m_rgbFillBack = 0;
    uint64_t m_flagsBuffer = 0;
    MGLImage m_image;
    MGLImage m_imageLeft;
    MGLImage m_imageDepth;
    S3DRenderContext m_contextResolve;
    MGLImage m_imageResolve;
    MGLImage m_imageResolveLeft;
    MGLImage m_imageResolveDepth;
  };

  // One entry of the action queue; owned (mgl_sprite_action.cpp). Stream
  // form, 28 bytes: type, paused (0 or 1), position, delay, duration, set
  // bits, add bits, 4 bytes each.
  class Action : public MGLObject {
    ZSL_DECLARE_CLASS(Action, MGLObject)
   public:
    static constexpr uint32_t kStreamBytes = 28;

    MGLObject* Duplicate() override;
    ZSLResult WriteData(MSystem::SFileInterface* file) override;
    ZSLResult ReadData(MSystem::SFileInterface* file) override;
    ZSLResult Reset() override;
    // Advances by msecPast and writes the parameters for the new point in
    // time; true when the action has ended.
    virtual bool Progress(Parameter* param, uint32_t msecPast);
    virtual void Finish(Parameter* param);
    // Writes the controlled parameters for t (0 .. 1); the base writes none.
    virtual void Apply(Parameter* param, double t);

    // The setters of a queued action make its sprite replay the whole
    // queue on the next add (the last replay's result no longer holds).
    void SetActionType(int32_t type) {
      m_nActionType = type;
      Changed();
    }
    void SetDuration(uint32_t msecDuration, uint32_t msecDelay) {
      m_msecDuration = msecDuration;
      m_msecDelay = msecDelay;
      Changed();
    }
    void Pause() {
      m_fPaused = true;
      Changed();
    }
    void Restart() {
      m_fPaused = false;
      Changed();
    }

    // The sprite whose queue holds the action: set when it is queued,
    // cleared by that sprite's end; a change of a queued action made from
    // another thread takes this sprite's lock, the one its updates take.
    MGLSprite* GetQueueSprite() const;
    MSystem::SSyncReference m_refQueue;

    int32_t m_nActionType = 0;
    bool m_fPaused = false;
    uint32_t m_msecPosition = 0;
    uint32_t m_msecDelay = 0;
    uint32_t m_msecDuration = 0;
    uint32_t m_flagsSet = 0;
    uint32_t m_flagsAdd = 0;

   protected:
    void CopyActionFields(const Action& source);
    // Tells the queue's sprite, if any, that this action changed.
    void Changed();
  };

  // Action types.
  enum : int32_t { actionOnce = 0, actionLoop = 1, actionTurn = 2 };

  // A live walk over the children (see the invariants). Forward walks run
  // from the first entry, backward walks from the last; Next gives the
  // next entry that is a sprite, or null at the end.
  class ChildWalk {
   public:
    ChildWalk(MGLSprite* sprite, bool backward);
    ~ChildWalk();
    ChildWalk(const ChildWalk&) = delete;
    ChildWalk& operator=(const ChildWalk&) = delete;

    MGLSprite* Next();
    // The index of the entry Next gave last; -1 once that entry is gone.
    int32_t GetCurrentIndex() const { return m_nCurrent; }
    // The walked sprite was destroyed during the walk (by a callback of a
    // child): Next gives nothing more and nothing of the sprite is read.
    bool ListGone() const { return m_pList == nullptr; }

   private:
    friend class MGLSprite;
    ChildWalk* m_pPrev = nullptr;
    ChildWalk* m_pNext = nullptr;
    MGLSprite* m_pList;
    MSystem::SSyncReference* m_pCurrentEntry = nullptr;
    int32_t m_nCurrent = -1;
    int32_t m_nNext;
    bool m_bBackward;
  };

  MGLSprite();
  ~MGLSprite() override;

  // Before a holder deletes the sprite: it leaves its parent (DetachChild,
  // under the parent's lock) and then every other user, while the derived
  // parts still live, so no walk of the parent reaches them dying.
  void UnlinkBeforeDelete() override;

  // Copying and stream form (mgl_sprite_stream.cpp).
  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;

  // Passes the reset to the filters, the timers, the actions, the drawer
  // (a drawer that is one of the filters is attached again instead), the
  // imager and the children; 0.
  ZSLResult Reset() override;

  // ---- Virtual operations, in slot order ----
  virtual void UpdateFrame(uint32_t msecElapsed);
  virtual void OnBeginPaint();
  virtual void OnEndPaint();
  virtual void FlushImage(int32_t eye);
  virtual void Paint(MGLPaintContextInterface* context, const Virtual3DParam* parent3D, int32_t eye);
  virtual void OnAfterPaint(int32_t eye);
  virtual void PaintToList(MGLDrawImageParamList* list, const Virtual3DParam* parent3D, int32_t eye);
  virtual void PaintImage(int32_t eye);
  virtual MGLImageObject* ProcessBufferImage(MGLPaintContextInterface* context, MGLImageObject* work,
                                             MGLImageObject* image);
  // rect in local coordinates, or null for the whole sprite.
  virtual void PostUpdate(const MGLImageRect* rect);
  virtual void DrawSpriteImage(MGLPaintContextInterface* context, const MGLPaintParam& param, MGLImageObject* image);
  virtual void FlushChildren(int32_t eye);
  virtual void PaintChildren(MGLPaintContextInterface* context, int32_t eye);
  virtual void PaintChildrenToList(MGLDrawImageParamList* list, int32_t eye);
  virtual bool GetTransformation(MGLPaintParam* param, MGLAffine* matrix, const Virtual3DParam* parent3D,
                                 int32_t eye);
  virtual bool GetRectangle(MGLImageRect* rect);
  virtual bool LocalToGlobal(MGLDoublePoint* point);
  // {left, top, right, bottom}, inclusive, in x, y, w, h.
  virtual bool LocalToGlobalRect(MGLImageRect* rect);
  virtual bool GlobalToLocal(MGLDoublePoint* point);
  // Nothing for null, a child of this sprite, this sprite or an ancestor.
  virtual void AddChild(MGLSprite* child);
  virtual void AddChildDuplicate(MGLSprite* child);
  // The child, now the caller's; null when it is no child of this sprite.
  virtual MGLSprite* DetachChild(MGLSprite* child);
  virtual bool RemoveChild(MGLSprite* child);
  virtual void ClearChildren();
  virtual void RemoveAllChildren();
  virtual MGLSprite* GetParent();
  virtual MGLSprite* GetHitSpriteAt(MGLDoublePoint* point);
  virtual bool IsHitSprite(double x, double y);
  virtual bool IsHitScrollBar(const MGLDoublePoint& point);
  virtual bool GetKeyFocusCenter(MGLDoublePoint* point);
  virtual int32_t CreateBuffer(int32_t width, int32_t height, uint32_t format, uint32_t depth, uint64_t flags,
                               bool zbuffer, bool stereo, int32_t deviceKind);
  virtual void ReleaseBuffer();
  virtual bool IsBuffered();
  virtual int32_t SetRenderDevice(S3DRenderContextInterface* device);
  virtual MGLPaintContextInterface* GetBufferTarget();
  virtual S3DRenderContextInterface* GetBufferRenderDevice();
  virtual int32_t AttachBufferRenderDevice(S3DRenderContextInterface* device, bool owned);
  virtual Buffer* GetBuffer();
  virtual bool GetFillBackColor(uint32_t* argb);
  virtual int32_t SetFillBackColor(uint32_t argb, bool on);
  virtual bool GetText(MSystem::SString* text);
  virtual void SetText(const char16_t* text);
  // The face (null: keep) and, when not 0, the size.
  virtual void SetTextFont(const char16_t* face, int32_t size);
  virtual bool IsEnabled();
  virtual void SetEnable(bool on);
  virtual int32_t GetScrollPos(int32_t direction);
  virtual void SetScrollPos(int32_t position, int32_t direction);
  virtual int32_t GetScrollRange(int32_t direction);
  virtual void SetScrollRange(int32_t range, int32_t direction);
  virtual int32_t GetScrollPageSize(int32_t direction);
  virtual void SetScrollPageSize(int32_t size, int32_t direction);
  virtual bool IsButtonChecked();
  virtual void CheckButton(bool check);
  virtual int32_t InvokeCommand(MSystem::SXMLDocument* element);
  // One command whose answer may go into result (null: none); the base
  // ignores result and runs the one-argument form, so sprites that answer
  // nothing override only that.
  virtual int32_t InvokeCommand(MSystem::SXMLDocument* element, MSystem::SXMLDocument* result);
  virtual void AttachScrollBar(MGLSpriteScrollBar* scrollBar, int32_t direction);
  virtual void DetachScrollBar(MGLSpriteScrollBar* scrollBar, int32_t direction);
  // The same operations on the descendant an ID path names (FindSpriteByID);
  // a path naming no sprite gives false, 0 or an empty result.
  virtual bool IsSpriteVisible(const char16_t* path);
  virtual bool SetSpriteVisible(const char16_t* path, bool visible);
  virtual int32_t GetSpritePriority(const char16_t* path);
  virtual bool ChangeSpritePriority(const char16_t* path, int32_t priority);
  virtual int32_t GetSpriteTransparency(const char16_t* path);
  virtual bool SetSpriteTransparency(const char16_t* path, int32_t transparency);
  virtual bool GetSpriteRectangle(const char16_t* path, MGLImageRect* rect);
  virtual bool GetSpriteTextRectangle(const char16_t* path, MGLImageRect* rect);
  virtual bool GetSpriteText(const char16_t* path, MSystem::SString* text);
  virtual bool SetSpriteText(const char16_t* path, const char16_t* text);
  virtual bool SetSpriteTextFont(const char16_t* path, const char16_t* face, int32_t size);
  virtual bool SetSpriteImage(const char16_t* path, MGLImageObject* image);
  // The image a container knows by name (a form's image or frame name);
  // the base knows none: false.
  virtual bool SetSpriteImage(const char16_t* path, const char16_t* name);
  virtual bool IsSpriteEnabled(const char16_t* path);
  virtual bool SetSpriteEnable(const char16_t* path, bool on);
  virtual int32_t GetSpriteScrollPos(const char16_t* path, int32_t direction);
  virtual bool SetSpriteScrollPos(const char16_t* path, int32_t position, int32_t direction);
  virtual int32_t GetSpriteScrollRange(const char16_t* path, int32_t direction);
  virtual bool SetSpriteScrollRange(const char16_t* path, int32_t range, int32_t direction);
  virtual int32_t GetSpriteScrollPageSize(const char16_t* path, int32_t direction);
  virtual bool SetSpriteScrollPageSize(const char16_t* path, int32_t size, int32_t direction);
  virtual bool IsSpriteButtonChecked(const char16_t* path);
  virtual bool CheckSpriteButton(const char16_t* path, bool check);
  virtual void SetProjectionScreen(const float screen[3], double zScale, double pixelAspect);
  virtual void SetParallax(double xParallax, double zFocusRate, double xScreenDelta);
  virtual void SetVirtualCamera(const S3DVector& eye, const S3DVector& target);
  virtual int32_t SetMouseCapture();
  virtual int32_t ReleaseMouseCapture();
  virtual void OnReleaseMouseCapture();
  virtual MGLSprite* GetMouseCapture();
  virtual int32_t SetKeyFocus();
  virtual int32_t KillKeyFocus();
  virtual void OnSetKeyFocus();
  virtual void OnKillKeyFocus();
  // Pointer events (mgl_sprite_input.cpp): x and y in this sprite's local
  // coordinates, flags as SpriteEventFlag describes.
  virtual MGLSprite* GetChildAtPoint(MGLDoublePoint* point, double x, double y, uint64_t flags);
  virtual bool OnMouseMove(double x, double y, uint64_t flags);
  virtual void OnMouseLeave(uint64_t flags);
  virtual const char* GetCursorAt(double x, double y, uint64_t flags);
  virtual bool OnMouseWheel(int32_t delta, double x, double y, uint64_t flags);
  virtual bool OnMouseButtonDown(double x, double y, uint64_t flags);
  virtual bool OnMouseButtonUp(double x, double y, uint64_t flags);
  virtual bool OnMouseButtonDblClk(double x, double y, uint64_t flags);
  virtual bool OnLButtonDown(double x, double y, uint64_t flags);
  virtual bool OnLButtonUp(double x, double y, uint64_t flags);
  virtual bool OnLButtonDblClk(double x, double y, uint64_t flags);
  virtual bool OnRButtonDown(double x, double y, uint64_t flags);
  virtual bool OnRButtonUp(double x, double y, uint64_t flags);
  virtual bool OnRButtonDblClk(double x, double y, uint64_t flags);
  virtual bool OnMButtonDown(double x, double y, uint64_t flags);
  virtual bool OnMButtonUp(double x, double y, uint64_t flags);
  virtual bool OnMButtonDblClk(double x, double y, uint64_t flags);
  // Keys, characters and the input method: the key listener first, then
  // the key-focus child. Commands climb to the root with the ID path they
  // passed, and the root offers them down the focus chain.
  virtual bool OnKeyDown(uint64_t vkey, uint64_t flags);
  virtual bool OnKeyUp(uint64_t vkey, uint64_t flags);
  virtual bool OnChar(uint32_t code);
  virtual bool OnStartComposition(MGLSpriteKeyListener::StartComposition* start);
  virtual bool OnEndComposition();
  virtual bool OnComposition(const MGLSpriteKeyListener::CompositionString* composition);
  virtual bool PostCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                           bool overwritable);
  virtual bool OnCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                         bool overwritable);
  virtual bool ExecuteFocusCommand(const char16_t* command, uint64_t param, uint64_t code);
  // 0 acquired, 4 time-out, 1 error (no lock); -1 waits without limit. A
  // thread that holds the lock already only counts one level more.
  virtual int32_t LockSync(int64_t timeoutMs);
  virtual int32_t LockSync(const char* file, int32_t line, int64_t timeoutMs);
  virtual int32_t UnlockSync();
  // Releases every level the calling thread holds; their number.
  virtual int32_t UnlockSyncAll();
  virtual int32_t RelockSync(int32_t count);
  virtual int32_t GetSyncLockCount();
  virtual const char* GetScriptBaseName();
  virtual const char* GetScriptClassName();

  // ---- Key focus moves and XML commands (mgl_sprite_input.cpp) ----
  // Each under the lock; true when the focus moved (or a group edge
  // stopped the search).
  bool MoveNextKeyFocus();
  bool MovePrevKeyFocus();
  bool MoveKeyFocusDirectionOf(double dx, double dy);
  // 1 when the text is no XML document or an element failed, else 0.
  // Every top-level element is run, a failed one included; the commands
  // may write their answers into answers (null: nowhere).
  int32_t InvokeCommands(const char16_t* xml);
  int32_t InvokeCommands(const char16_t* xml, MSystem::SXMLDocument* answers);

  // ---- Children ----
  uint32_t GetChildCount();
  // Null out of range or for an entry that is no sprite.
  MGLSprite* GetChildAt(uint32_t index);
  // The first index whose entry holds the sprite; -1 when absent.
  int32_t IndexOfChild(MGLSprite* child);
  bool IsOwnedChild(MGLSprite* child);
  // Reorders the sprite among its parent's children, keeping its ownership.
  void ChangePriority(int32_t priority);
  int32_t GetPriority() const { return m_nPriority; }
  void SetVisible(bool visible);
  bool IsVisible() const { return m_bVisible != 0; }
  void SetID(const char16_t* id);
  const MSystem::SString& GetID() const { return m_strID; }
  // The descendant an ID path names: segments separated by backslashes,
  // each matched exactly against the IDs of the children in list order; a
  // null or empty path names this sprite, a trailing backslash the child
  // before it.
  MGLSprite* FindSpriteByID(const char16_t* path);
  // Leaves the parent unless the lock cannot be had within timeoutMs: 0,
  // or 4 on time-out (still attached).
  int32_t DetachSyncTimeout(int64_t timeoutMs);
  void SetSyncLock(MSystem::SSharableMutex* lock) { m_pSyncLock = lock; }
  MSystem::SSharableMutex* GetSyncLock() const { return m_pSyncLock; }

  // ---- Companions ----
  // The new drawer is owned (the old one deleted) and told the sprite.
  void SetDrawer(MGLSpriteDrawer* drawer);
  // SetDrawer with a new depth drawer (mgl_sprite_depth_drawer.cpp).
  void SetDepthDrawer();
  MGLSpriteDrawer* GetDrawer() const { return m_bHasDrawer ? m_pDrawer : nullptr; }
  void AddFilter(MGLSpriteFilter* filter);
  void AddOwnedFilter(MGLSpriteFilter* filter);
  void RemoveFilter(MGLSpriteFilter* filter);
  void RemoveAllFilters();
  MGLSpriteFilter* FindFilter(const ZSLRuntimeClass* rc);
  // From *position on; *position moves past the filter found (to the end
  // when none).
  MGLSpriteFilter* FindNextFilter(const ZSLRuntimeClass* rc, uint32_t* position);
  uint32_t GetFilterCount();
  MGLSpriteFilter* GetFilterAt(uint32_t index);
  // AddTimer refers to the timer; AddOwnedTimer owns it (removing its
  // entry deletes it). Both false when the timer is listed already.
  bool AddTimer(MGLSpriteTimer* timer);
  bool AddOwnedTimer(MGLSpriteTimer* timer);
  bool RemoveTimer(MGLSpriteTimer* timer);
  void RemoveAllTimers();
  MGLSpriteTimer* FindTimer(const ZSLRuntimeClass* rc);
  bool HasTimer(MGLSpriteTimer* timer);
  uint32_t GetTimerCount();
  // Listeners: `owner` is the object that has the listener (an SObject
  // answering the listener's record in its DynamicCast). Detaching
  // releases the reference only when it points at that owner.
  void AttachMouseListener(MSystem::SObject* owner);
  void AttachKeyListener(MSystem::SObject* owner);
  void DetachMouseListener(MSystem::SObject* owner);
  void DetachKeyListener(MSystem::SObject* owner);
  MGLSpriteMouseListener* GetMouseListener() const { return m_refMouseListener.Get(); }
  // The mouse listener for one call made outside the lock: read and
  // acquired (MGLSpriteMouseListener::AcquireCall) under the lock; null
  // when none, or when it refused. The caller ends it with ReleaseCall.
  MGLSpriteMouseListener* AcquireMouseListener();
  MGLSpriteKeyListener* GetKeyListener() const { return m_refKeyListener.Get(); }
  // The key listener for one call, as AcquireMouseListener.
  MGLSpriteKeyListener* AcquireKeyListener();
  // The new imager is owned (the old one deleted) and told the sprite.
  void SetImager(Imager* imager);
  Imager* GetImager() const { return m_pImager; }
  // new = (old | set) & ~clear; returns it.
  uint64_t ModifyUIFlag(uint64_t set, uint64_t clear);
  uint64_t GetUIFlag() const { return m_nUIFlags; }
  void SetClickableRect(const MGLImageRect& rect);
  MGLImageRect GetClickableRect() const { return m_rectClickable; }

  // ---- Parameters, images, update state ----
  const Parameter& GetParameter() const { return m_param; }
  // The records themselves, for views that read and write them in place
  // (script Pointers): no lock, no repaint; the caller serialises.
  Parameter* GetParameterBlock() { return &m_param; }
  MGLDoublePoint* GetImageCenterBlock() { return &m_ptImageOrigin; }
  // Null until one of the virtual-3D setters made the record.
  Virtual3DParam* GetVirtual3DBlock() { return m_pVirtual3D; }
  Parameter& GetStartParameter() {
    ForgetReplay();
    return m_paramStart;
  }
  void SetPosition(double x, double y);
  void SetTransparency(int32_t transparency);

  // ---- Update cycle and action queue (mgl_sprite_update.cpp) ----
  // Setters post the old and the new area when the value changes.
  void SetPosition3D(double x, double y, double z);
  void SetPosition3D(const S3DVector& point) { SetPosition3D(point.x, point.y, point.z); }
  void SetCenterPosition(double x, double y);
  void SetZoom(double x, double y);
  void SetRotation(double degrees);
  void ModifyDrawFlags(uint32_t set, uint32_t clear);
  void ModifySpriteFlags(uint32_t set, uint32_t clear);
  // Store and post the whole sprite to itself.
  void SetFilterParameter(int32_t value);
  void SetFilter2Parameter(int32_t value);
  // Copies every member; vertices go into the sprite's own storage.
  void SetParameter(const Parameter& param);
  uint32_t GetDrawParamFlags() const { return m_param.nFlags; }
  uint32_t GetSpriteFlags() const { return m_param.nSpriteFlags; }
  S3DVector GetPosition() const { return m_param.vDst; }
  S2DVector GetPosition2D() const { return {m_param.vDst.x, m_param.vDst.y}; }
  S2DVector GetCenterPosition() const { return m_param.vCenter; }
  MGLDoublePoint GetImageCenter() const { return m_ptImageOrigin; }
  S2DVector GetZoom() const { return m_param.vZoom; }
  double GetRotation() const { return m_param.zAngle; }
  int32_t GetTransparency() const { return m_param.nTransparency; }
  int32_t GetFilterParameter() const { return m_param.paramFilter; }
  int32_t GetFilter2Parameter() const { return m_param.paramFilter2; }
  int32_t GetUpdateState() const { return m_nUpdateState; }

  // ---- Painting (mgl_sprite_paint.cpp) ----
  // The update state is not clean.
  bool HasUpdate() const { return m_nUpdateState != 0; }
  // While the freeze count is positive the buffer is not repainted.
  // Freeze gives the count before; Defrost whether it is now 0 or below.
  int32_t FreezeFrameUpdate();
  bool DefrostFrameUpdate();
  MGLImageRect GetUpdateArea() const { return m_rectUpdate; }

  // The queue owns its actions. Queuing into an empty queue saves the
  // current parameters as the start parameters; every update works from
  // them (see ProcessActions).
  void AddAction(Action* action);
  void InsertAction(Action* action);
  // A linear-or-eased action to the transparency and, when given, the
  // position and zoom; queued with AddAction and returned while the queue
  // still holds it (null when it ended as it was queued: duration 0). The
  // caller holds the lock for as long as it uses the result.
  Action* SetActionLinearTo(uint32_t msecDuration, int32_t transparency, const S2DVector* position,
                            const S2DVector* zoom, double a0 = 0.0, double a1 = 0.0);
  void FlushAction();
  void FlushOnceActions();
  // Whether an action in loop mode once is queued (under the lock).
  bool HasFiniteAction() { return IsAction(); }
  void CancelAction();
  void CancelActionOfType(int32_t type);
  bool IsAction();
  void PauseAllAction();
  void RestartAllAction();
  uint32_t GetActionCount();
  Action* GetActionAt(uint32_t index);
  // Posts the sprite's area to its parent (when visible and attached).
  void PostUpdateSelf();
  void AttachImage(MGLImageObject* image, MGLImageObject* left);
  MGLImageObject* GetAttachedImage() const { return m_refImage.Get(); }
  MGLImageObject* GetAttachedLeftImage() const { return m_refLeftImage.Get(); }

  // ---- Geometry (mgl_sprite_geometry.cpp) ----
  // Moves the centre point to a named place of the image (flags 0x1/0x2
  // left/right, 0x10/0x20 top/bottom, else the middle) plus the offsets,
  // keeping the image where it is on screen; false when unmappable.
  bool RegulateCenter(uint32_t flags, double xOffset, double yOffset);
  // {0, 0} without an image.
  MGLSize GetImageSize();
  // The attached image's information; 1 without an image.
  int32_t GetImageInfo(MGLImageInfo* info);
  // False without a record.
  bool GetProjectionScreen(float screen[3], double* zScale, double* pixelAspect);
  // 0, 1.0 and 0 without a record.
  double GetParallax();
  double GetParallaxFocusRatio();
  double GetParallaxScreenX();
  const Virtual3DParam* GetVirtual3DParam() const { return m_pVirtual3D; }

  // ---- Animation (mgl_sprite_animator.cpp) ----
  // An animator loading the file becomes the imager; the loader's error
  // (sprite unchanged) or 0.
  int32_t LoadImage(const char16_t* path);
  // An animator playing the image (null: none) becomes the imager.
  void AttachAnimation(MGLImageObject* image, const MGLImageRect* rect);
  // Passed to the imager when it is an MGLSpriteAnimator.
  void BeginAnimation(int32_t loop, int32_t loopStart, int32_t loopEnd, int32_t animeStart, int32_t msecDuration);
  void SetLoopAnimation(int32_t loop, int32_t loopStart, int32_t loopEnd);
  MGLSprite* GetKeyFocus() const { return m_refKeyFocus.Get(); }
  MGLSprite* GetHoverChild(uint32_t pointer);
  void SetHoverChild(uint32_t pointer, MGLSprite* child);

  // The oldest waiting command of the highest priority; false when none.
  bool GetNextCommand(Command* command);
  uint32_t GetCommandCount();

 protected:
  // The sprite base's copy into a new, empty sprite t (derived classes'
  // Duplicate make t of their own class and copy their fields after it).
  void CopySpriteTo(MGLSprite* t);
  // Puts a command nobody handled into the queue; true.
  bool QueueCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority, bool overwritable);

  MSystem::SSmartReference<MGLSpriteMouseListener> m_refMouseListener;
  MSystem::SSmartReference<MGLSpriteKeyListener> m_refKeyListener;

 private:
  // Swaps its per-view buffers, update state and image references in.
  friend class MGLSpriteMultiView;

  // Ends a Tab walk: the focus child gets OnKillKeyFocus and this sprite's
  // link to it goes; the links of the parents stay.
  void LeaveKeyFocusGroup(MGLSprite* focus);
  // The entry's sprite, or null when its target is gone or no sprite.
  static MGLSprite* EntrySprite(const MSystem::SSyncReference* entry);
  // The index the priority search gives for priority p.
  uint32_t InsertionIndex(int32_t priority);
  // Inserts an entry referring to target (the child or its holder) at the
  // search's position; false without memory (nothing changed).
  bool InsertChildEntry(MGLSprite* child, MSystem::SObject* target);
  bool IsSelfOrAncestor(MGLSprite* sprite);
  void InsertEntry(uint32_t index, MSystem::SSyncReference* entry);
  // Takes entries [index, index + count) out of the list, adjusting the
  // walks; the entries are the caller's.
  void RemoveEntries(uint32_t index, uint32_t count);
  int32_t FindEntry(const MGLSprite* child);
  // Parent link, hover entry, key focus and capture of a leaving child.
  void ForgetChild(MGLSprite* child);
  // Empties the hover entries and drops focus and capture without telling
  // the children, then clears each child's parent link and removes every
  // entry, deleting owned children or handing them out of their holders.
  void DropAllChildren(bool deleteOwned);
  // Takes the child out of its holder when owned (a held non-sprite is
  // deleted) and frees the entry.
  static void ReleaseEntryKeepingChild(MSystem::SSyncReference* entry);
  static int32_t FindObjectEntry(const MSystem::SPointerArray<MSystem::SSyncReference>& list,
                                 const ZSLObject* object);
  bool AddTimerEntry(MGLSpriteTimer* timer, bool owned);
  // Takes the entries of timers that have died out of the list (under the
  // sprite's lock, which the caller holds) and frees them.
  void DropGoneTimerEntries();
  void AddFilterEntry(MGLSpriteFilter* filter, bool owned);
  bool DrawerIsFilter();
  // Takes the drawer out of an owned filter entry holding it as well, so
  // that only the drawer slot deletes it.
  void UnholdDrawer();
  void DeleteDrawer();
  bool TakeFilterAsDrawer(uint32_t index);
  Virtual3DParam* Virtual3D();
  // Advances every queued action from the start parameters.
  void ProcessActions(uint32_t msecElapsed);
  void QueueAction(Action* action, bool front);
  // Advances the actions from index `from` on over `work` and frees the
  // finished ones in one pass (the queue may hold very many).
  // True when one of them ended (its end state is in `work` only).
  bool ProgressActions(Parameter* work, uint32_t from, uint32_t msecElapsed);
  // Makes `work` the sprite's parameters and repaints what changed.
  void StoreActionResult(const Parameter& work);
  // What the last replay of the queue gave, and what it was made from.
  // Replaying at 0 ms gives that again while none of it has changed, so
  // an appended action is applied to it alone: queuing n actions costs n
  // steps, not n * n / 2 (the queue's change makes the next add replay).
  // Kept only from a 0 ms replay that ended no action: an ended action's
  // state is in the result but not in a replay of the queue left, and an
  // update may leave an action whose 0 ms step applies what the update's
  // step did not (a paused action whose delay it used up).
  struct ActionReplay {
    bool valid = false;
    uint32_t count = 0;
    const Action* last = nullptr;
    const void* vertices = nullptr;
    uint32_t vertexCount = 0;
  };
  void RememberReplay(const Parameter& work);
  bool ReplayHolds();
  void ForgetReplay() { m_actionReplay.valid = false; }
  // The start parameters with their vertex pointer on the sprite's own
  // storage (the storage may have moved since they were saved).
  Parameter WorkingParameters();
  // Finishes the actions chosen (all, or actionOnce only) on a copy of the
  // start parameters and makes it current.
  void FlushActions(bool onceOnly);
  // Paints the children from the last entry to the first, sorting each
  // run of 3D siblings of one priority by depth; paint is Paint or
  // PaintToList on one child.
  template <class PaintOne>
  void WalkChildrenForPaint(int32_t eye, PaintOne paint);
  // The image references on the buffer's images (after a copy or a load).
  void ShowBufferImages();
  // The buffer image of the eye (the left one for eye 1 in stereo).
  MGLImageObject* BufferImageOf(int32_t eye);
  // Steps 11 and 12 of a buffer repaint: filters, then the derived class's
  // post-processing, leaving the result in the buffer image.
  void RunBufferFilters(S3DRenderContextInterface* context, int32_t eye);
  // The transformation LocalToGlobal uses: eye -1, the parent's virtual
  // 3D parameters only in 3D mode.
  bool GetMappingTransformation(MGLAffine* matrix);

  Parameter m_param;
  MSystem::SArray<S2DFloatVector> m_vertices;
  MGLDoublePoint m_ptImageOrigin;
  uint64_t m_nUIFlags = 0;
  MGLImageRect m_rectClickable;
  uint8_t m_bVisible = 1;
  int32_t m_nPriority = 0;
  MSystem::SString m_strID;
  MGLSpriteDrawer* m_pDrawer = nullptr;
  bool m_bHasDrawer = false;
  MSystem::SPointerArray<MSystem::SSyncReference> m_filters;
  MSystem::SPointerArray<MSystem::SSyncReference> m_timers;
  MSystem::SObjectArray<Action> m_actions;
  Parameter m_paramStart;
  ActionReplay m_actionReplay;
  Parameter m_replayWork;
  Parameter m_replayStart;
  MGLSpriteUse<MSystem::SSmartReference<MGLImageObject>> m_refImage{this};
  MGLSpriteUse<MSystem::SSmartReference<MGLImageObject>> m_refLeftImage{this};
  Imager* m_pImager = nullptr;
  Buffer* m_pBuffer = nullptr;
  bool m_bHasBuffer = false;
  int32_t m_nUpdateState = 0;
  MGLImageRect m_rectUpdate{0, 0, -1, -1};
  std::atomic<int32_t> m_nFreezeCount{0};
  Virtual3DParam* m_pVirtual3D = nullptr;
  MSystem::SSmartReference<MGLSprite> m_refParent;
  MSystem::SPointerArray<MSystem::SSyncReference> m_children;
  ChildWalk* m_pFirstWalk = nullptr;
  MSystem::SObjectArray<MSystem::SSmartReference<MGLSprite>> m_hoverChildren;
  MSystem::SSmartReference<MGLSprite> m_refKeyFocus;
  MSystem::SSmartReference<MGLSprite> m_refMouseCapture;
  MSystem::SSharableMutex* m_pSyncLock;
  std::vector<Command> m_commands;
};

template <class Base>
MSystem::SSharableMutex* MGLSpriteUse<Base>::GetUserLock() const {
  return m_pUser->GetSyncLock();
}

}  // namespace MirelGL
