// MSystem::SCustomDialog: a modal dialog built at run time from a flat list
// of control descriptions, laid out by the dialog itself in rows.
//
// Layout rules (pixels, dialog client coordinates): controls go left to
// right 8 apart, each row centred vertically on its tallest control (at
// least 8 high); a row ends at a control with kEndRow or at the last
// control; the next row starts row height + 6 lower. The root starts at
// (16, 16); a row's right edge is 16 past its last control, and the widest
// edge is the right margin. A group box lays its members (up to the first
// with kGroupLast) out inside itself from (g, g + 4), g its own height,
// and is sized round them. Column groups line up left edges and carry the
// shift along the rest of the row; stretched controls reach the right
// margin less 16; rows may be centred or right-aligned. The client area is
// (16 + width) x (16 + height + 8).
//
// Entries are owned, in description order; identifiers start at 100 each
// time the dialog opens. Values read back into the entries when the dialog
// closes, so the accessors give the final values after DoModal. Entries'
// values and texts change under m_lock, so the accessors may be called
// from any thread; callbacks and the listener run on the dialog's thread
// without the lock held.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/canvas.h"
#include "system/s_array.h"
#include "system/s_procedure.h"
#include "system/s_string.h"
#include "system/s_thread.h"
#include "zsl/zsl_object.h"

namespace platform {
class Dialog;
class Font;
struct DialogTemplate;
}
namespace MirelGL {
class MGLAbstractWindow;
}

namespace MSystem {

class SCustomDialog : public ZSLObject, public SProcedure {
  ZSL_DECLARE_CLASS(SCustomDialog, ZSLObject)
 public:
  // Control types.
  enum Type : int32_t {
    typeStatic = 1, typeEdit = 2, typeButton = 3, typeCheckBox = 4, typeRadioButton = 5,
    typeGroupBox = 6, typeProgressBar = 7, typeScrollBar = 8, typeDropDownList = 9,
  };
  // Layout and behaviour flags.
  static constexpr uint32_t kEndRow = 0x1;
  static constexpr uint32_t kEndRadioGroup = 0x2;
  static constexpr uint32_t kGroupLast = 0x4;
  static constexpr uint32_t kCenterRow = 0x8;
  static constexpr uint32_t kRightRow = 0x10;
  static constexpr uint32_t kStretch = 0x20;
  static constexpr uint32_t kEndMask = 0x300;  // push buttons: 0x100 -> 0, 0x200 -> 1, 0x300 -> 7
  static constexpr uint32_t kMinimumWidth = 0x400;
  static constexpr uint32_t kColumn0 = 0x1000;  // column groups 0 to 3: 0x1000 << k
  // Edit flags.
  static constexpr uint32_t kEditMultiLine = 0x1;
  static constexpr uint32_t kEditDigitsOnly = 0x2;
  static constexpr uint32_t kEditPassword = 0x4;
  // Callback events.
  static constexpr int32_t kEventPushed = 1;
  static constexpr int32_t kEventChanged = 2;
  static constexpr int32_t kFirstControlId = 100;

  struct ControlEntry;
  // True: handled (a push button's end bits are not acted on).
  using Callback = bool (*)(SCustomDialog* dialog, ControlEntry* entry, int32_t event, intptr_t userData);

  // A control description, filled by the caller (order of fields kept;
  // the pointer fields are 64-bit here).
  struct Control {
    const char16_t* name = nullptr;
    int32_t type = 0;
    uint32_t flags = 0;
    uint32_t editFlags = 0;
    int32_t minimumWidth = 0;
    const char16_t* text = nullptr;
    int32_t value = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    Callback callback = nullptr;
    intptr_t userData = 0;
  };

  // One per control, owned by the dialog: the description with its texts
  // copied (name and text point at the copies).
  struct ControlEntry : Control {
    SString nameString;
    SString textString;
    int32_t controlId = 0;
    bool hasWindow = false;  // set while the dialog shows the control
    bool opensGroup = false;  // a radio button that opens a radio group
    platform::Rect rect{};   // where the layout put it
  };

  class Listener : public ZSLObject {
    ZSL_DECLARE_CLASS(Listener, ZSLObject)
   public:
    virtual void OnInitDialog(SCustomDialog* /*dialog*/) {}
    // True keeps the dialog open (after Esc or the close box).
    virtual bool OnClose(SCustomDialog* /*dialog*/) { return false; }
  };

  // Built for one layout and freed after it.
  struct LayoutNode {
    ControlEntry* entry = nullptr;  // null for the root
    std::vector<std::unique_ptr<LayoutNode>> children;
    int32_t x = 0, y = 0, width = 0, height = 0;
  };
  struct LayoutRow {
    int32_t first = 0, count = 0, right = 0;
    uint32_t flags = 0;
  };

  SCustomDialog() = default;
  ~SCustomDialog() override;
  SCustomDialog(const SCustomDialog&) = delete;
  SCustomDialog& operator=(const SCustomDialog&) = delete;

  void SetControls(const Control* controls, int32_t count);
  int32_t SetCaption(const char16_t* text);
  void SetListener(Listener* listener) { m_pListener = listener; }

  // 0, 1 or 7 from a push button with end bits, 1 when closed, -1 when the
  // dialog cannot be made, 1 when its thread cannot start.
  int32_t DoModal(MirelGL::MGLAbstractWindow* window);

  ControlEntry* FindControl(const char16_t* name);
  int32_t GetInteger(const char16_t* name);
  // The entry's text (valid until the text changes), or null.
  const char16_t* GetText(const char16_t* name);
  void SetInteger(const char16_t* name, int32_t value);
  void SetText(const char16_t* name, const char16_t* text);
  void EnableControl(const char16_t* name, bool enable);
  int32_t ShowMessage(const char16_t* text, const char16_t* caption, int32_t type);
  platform::Dialog* GetDialogHandle();
  void CloseDialog(int32_t result);
  void UpdateValue(ControlEntry* entry);
  void UpdateValues();

  // The dialog's command and scroll handling (the platform dialog calls
  // these on the dialog's thread).
  void OnCommand(int32_t id, int32_t notification);
  void OnHScroll(int32_t code, int32_t position, int32_t id);
  bool OnCloseRequest();

  int32_t GetControlCount() const { return static_cast<int32_t>(m_controls.GetLength()); }
  ControlEntry* GetControl(int32_t i) { return m_controls.GetAt(static_cast<uint32_t>(i)); }

  // Lays the controls out for the font; returns the client size. Exposed
  // for tests of the layout rules.
  bool Layout(const platform::Font* font, int32_t* clientWidth, int32_t* clientHeight);

  // The dialog's thread.
  int32_t Run() override;

 private:
  class Form;
  friend class Form;

  void CreateControl(ControlEntry* entry, const platform::Font* font);
  void LayoutControls(LayoutNode* node, int32_t first, int32_t end, int32_t startX, int32_t startY,
                      const platform::Font* font);
  static void OffsetNode(LayoutNode* node, int32_t dx, int32_t dy);
  ControlEntry* FindById(int32_t id);
  bool Running();
  void SetEntryText(ControlEntry* entry, const char16_t* text);

  SObjectArray<ControlEntry> m_controls;
  SString m_caption;
  Listener* m_pListener = nullptr;
  bool m_bRunning = false;
  SThread m_thread;
  platform::Dialog* m_hDialog = nullptr;  // under m_lock
  void* m_hOwner = nullptr;
  int32_t m_result = 1;
  int32_t m_nextId = kFirstControlId;
  bool m_bRadioGroupOpen = false;
  std::recursive_mutex m_lock;
};

}  // namespace MSystem
