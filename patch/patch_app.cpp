#include "patch/patch_app.h"

#include "zsl/qln_library.h"

bool CPatchApp::InitInstance() {
  qlnInitializeLibrary();
  {
    CPatchDlg dialog;
    dialog.DoModal();
    m_outcome = dialog.GetOutcome();
  }
  qlnCloseLibrary();
  return false;
}
