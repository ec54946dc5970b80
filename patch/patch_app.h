// CPatchApp: the patch program's run.
#pragma once
#include "patch/patch_dlg.h"

class CPatchApp {
 public:
  // Starts the library, runs the patch dialog modally, closes the library.
  // Returns false: the program has no message loop of its own.
  bool InitInstance();
  // How the dialog ended.
  CPatchDlg::Outcome GetOutcome() const { return m_outcome; }

 private:
  CPatchDlg::Outcome m_outcome = CPatchDlg::outcomeNone;
};
