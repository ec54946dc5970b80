// "Dialog" (base "Window") over the system layer's custom dialog, its
// nested "Dialog.ElementInfo" record, and KSDialogWindow, the engine window
// behind a script Dialog that is the custom dialog's listener.
//
// Lifetime: the script Dialog owns its KSDialogWindow (the wrapper's smart
// object); the window refers back to the script object without a
// reference. doModal holds the script object and pins the window for the
// modal run, so a Dialog released while shown keeps both until DoModal
// returns. Events run on the dialog's thread in the window's own context;
// a machine in abort (or reset) gets none. A second doModal while the box
// is shown answers -1 and shows nothing.
#pragma once
#include <atomic>

#include "common/mirelgl/window/mgl_window.h"
#include "kavren/natives/ks_native_frame.h"
#include "system/s_custom_dialog.h"

namespace Kavren {

class KSVirtualMachine;

class KSDialogWindow : public MirelGL::MGLWindow, public MSystem::SCustomDialog::Listener {
 public:
  KSDialogWindow(KSVirtualMachine* machine, KSObject* script);
  ~KSDialogWindow() override;
  KSDialogWindow(const KSDialogWindow&) = delete;
  KSDialogWindow& operator=(const KSDialogWindow&) = delete;

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using MirelGL::MGLWindow::operator new;
  using MirelGL::MGLWindow::operator delete;

  // The dialog box while it is shown: a Dialog parent owns its boxes.
  void* GetWindowHandle() override { return m_dialog.GetDialogHandle(); }
  // The event of an element: "onItemCallback"'s truth.
  virtual bool OnItemCallback(MSystem::SCustomDialog::ControlEntry* entry, int32_t event);
  void OnInitDialog(MSystem::SCustomDialog* dialog) override;
  bool OnClose(MSystem::SCustomDialog* dialog) override;

  MSystem::SCustomDialog& GetDialog() { return m_dialog; }
  // Claims the modal run: false while the box is already shown.
  bool BeginModal() { return !m_modal.exchange(true); }
  void EndModal() { m_modal = false; }
  bool IsModal() const { return m_modal; }
  static bool ItemTrampoline(MSystem::SCustomDialog* dialog, MSystem::SCustomDialog::ControlEntry* entry,
                             int32_t event, intptr_t window);

 private:
  // The script object's method of that name with the arguments, in the own
  // context; its truth (false when refused, missing or raising).
  bool CallEvent(const char16_t* name, KSObject** arguments, int32_t count);

  MSystem::SCustomDialog m_dialog;
  KSVirtualMachine* m_pMachine;
  KSContext* m_pContext;
  KSObject* m_pScript;  // not counted: the script object owns this window
  std::atomic<bool> m_modal{false};
};

class KSDialogClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSDialogClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
  void Initialize(KSContext* context) override;
  void DefineMembers(KSContext* context) override;

  class ElementInfoClass : public KSClass {
    KS_DECLARE_OWNER_CLASS()
   public:
    ElementInfoClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
    void DefineMembers(KSContext* context) override;
  };
};

}  // namespace Kavren
