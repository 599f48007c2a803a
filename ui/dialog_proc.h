// The main dialog's behaviour, independent of the window framework: the dialog
// procedure with one handler per message, the start (interactive or batch), the
// commands and the settings file. The window layer forwards its events to Dlg_Proc and
// supplies the few services of DialogHost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace sondmark {

// The messages that the window layer forwards.
enum DialogMessage : unsigned {
  WM_INITDIALOG = 0x0110,
  WM_COMMAND = 0x0111,     // wParam: the control id
  WM_SIZE = 0x0005,        // wParam: client width, lParam: client height
  WM_CLOSE = 0x0010,
  WM_GETMINMAXINFO = 0x0024,
  WM_NOTIFY = 0x004E,      // wParam: the control id, lParam: the notification code
};
inline constexpr std::intptr_t LVN_COLUMNCLICK = -108;
// With LVN_COLUMNCLICK the window layer passes the clicked column in ColumnClicked.
struct ColumnClick {
  int column = -1;
};

// Services of the window layer that only the dialog's own thread uses.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Ends the modal dialog with this result.
  virtual void EndDialog(int result) = 0;
  // The folder picker, starting in startFolder; the chosen folder, or nullopt on cancel.
  virtual std::optional<std::string> PickFolder(const std::string& startFolder) = 0;
  // Puts text on the clipboard.
  virtual void SetClipboardText(const std::string& text) = 0;
  // Positions of the selected rows of the results list, in list order.
  virtual std::vector<int> SelectedResultRows() = 0;
  // Releases the fonts and brushes that the window layer made for the dialog
  // (BannerFont, LabelFont, ButtonBrush); a second call releases nothing.
  virtual void DeleteDialogGdiObjects() {}
};

// Installs the host (not owned); nullptr removes it.
void SetDialogHost(DialogHost* host);

// The dialog procedure. Returns the message's result (see each handler).
std::intptr_t Dlg_Proc(WindowHandle dialog, unsigned message, std::uintptr_t wParam,
                       std::intptr_t lParam, const ColumnClick* click = nullptr);

// Minimum tracking size of the dialog's outer window, in pixels.
inline constexpr int kMinTrackWidth = 800;
inline constexpr int kMinTrackHeight = 300;

}  // namespace sondmark
