// MGLSprite, the node of a window's sprite tree, as far as the windows and
// the virtual input use it: parent link, position and visibility, a timer
// list run on every frame update, and key and command delivery through the
// sprite's key listener with the parent as fallback.
//
// Invariants:
// - The timer list owns its timers; removing a timer (RemoveTimer, or its
//   OnTimer returning true) deletes it, a running one as soon as its
//   OnTimer has returned. The list is changed under the sprite's lock
//   (m_cs); OnTimer runs outside it.
// - Commands nobody handled wait in the command queue, highest priority
//   first and in arrival order within one priority; an overwritable command
//   replaces a queued one of the same name.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "system/s_critical_section.h"
#include "system/s_stream.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLImageObject;

class MGLSprite : public MGLObject {
  ZSL_DECLARE_CLASS(MGLSprite, MGLObject)
 public:
  // Command priorities.
  enum : int32_t {
    commandLow = -5,
    commandBelow = -1,
    commandNormal = 0,
    commandAbove = 1,
  };
  // Attribute: excluded from hit tests.
  enum : uint32_t { attrNoHitTest = 0x40 };

  struct Command {
    MSystem::SString strCommand;
    uint64_t param = 0;
    uint64_t code = 0;
    int32_t priority = 0;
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

  MGLSprite();
  ~MGLSprite() override;

  virtual void UpdateFrame(uint32_t msecElapsed);
  virtual void SetPosition(double x, double y);
  virtual void SetVisible(bool visible);
  virtual void AttachImage(MGLImageObject* image, MGLImageObject* second);

  // Key and command delivery: the sprite's key listener first, then the
  // parent. OnCommand queues what nobody handled and returns true then.
  virtual bool OnKeyDown(uint64_t vkey, uint64_t flags);
  virtual bool OnKeyUp(uint64_t vkey, uint64_t flags);
  virtual bool OnCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                         bool overwritable);

  // The key listener, held through a reference to the object that has it
  // (an SObject answering MGLSpriteKeyListener in its DynamicCast).
  void SetKeyListener(MSystem::SObject* owner) { m_refKeyListener.SetReference(owner); }

  // Timers: AddTimer takes ownership (false when already listed);
  // RemoveTimer deletes the timer when it was listed.
  bool AddTimer(MGLSpriteTimer* timer);
  bool RemoveTimer(MGLSpriteTimer* timer);
  bool HasTimer(MGLSpriteTimer* timer);
  uint32_t GetTimerCount();

  // The oldest waiting command of the highest priority; false when none.
  bool GetNextCommand(Command* command);
  uint32_t GetCommandCount();

  MGLSprite* GetParent() const { return m_pParent; }
  void SetParent(MGLSprite* parent) { m_pParent = parent; }
  double GetX() const { return m_x; }
  double GetY() const { return m_y; }
  bool IsVisible() const { return m_bVisible; }
  uint32_t GetAttribute() const { return m_dwAttribute; }
  void SetAttribute(uint32_t attribute) { m_dwAttribute = attribute; }
  // A point of the window in this sprite's coordinates (offsets only).
  void GlobalToLocal(double* x, double* y) const;

 protected:
  // Puts a command nobody handled into the queue; true.
  bool QueueCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority, bool overwritable);

  MSystem::SCriticalSection m_cs;
  MSystem::SSmartReference<MGLSpriteKeyListener> m_refKeyListener;

 private:
  MGLSprite* m_pParent = nullptr;
  double m_x = 0.0;
  double m_y = 0.0;
  bool m_bVisible = true;
  uint32_t m_dwAttribute = 0;
  MGLImageObject* m_pImage = nullptr;
  MGLImageObject* m_pSecondImage = nullptr;
  std::vector<MGLSpriteTimer*> m_timers;
  MGLSpriteTimer* m_pRunningTimer = nullptr;  // in OnTimer now (update path)
  bool m_bRunningRemoved = false;
  std::vector<Command> m_commands;
};

}  // namespace MirelGL
