// The counter reset of the main dialog.
#include "ui/controls.h"

namespace sondmark {

void ClearCounters(WindowHandle dialog) {
  if (dialog == kNoWindow) return;
  WindowOps& windows = Windows();
  for (const int id :
       {IDC_LOG, IDC_DIRS_A, IDC_DIRS2_A, IDC_FILES_A, IDC_DIRS_B, IDC_DIRS2_B, IDC_FILES_B}) {
    windows.SetText(id, std::string{});
  }
}

}  // namespace sondmark
