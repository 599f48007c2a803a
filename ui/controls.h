// The control identifiers of the main dialog and the counter reset. The window slot
// ResultsListWindow is declared with the window operations (platform/window.h).
#pragma once

#include <atomic>

#include "platform/window.h"

namespace sondmark {

inline constexpr int IDD_MAIN = 101;  // the dialog template; also kDialogHandle
inline constexpr int IDI_SONDMARK = 104;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_STATIC = -1;

inline constexpr int IDC_LOG = 1012;
inline constexpr int IDC_DIR_A = 1016;
inline constexpr int IDC_DIR_B = 1017;
inline constexpr int IDC_PICK_A = 1018;
inline constexpr int IDC_PICK_B = 1019;
inline constexpr int IDC_COPY_SELECTED = 1021;
inline constexpr int IDC_COPY_ALL = 1022;
inline constexpr int IDC_RESULTS = 1023;
inline constexpr int IDC_DIRS_A = 1025;
inline constexpr int IDC_DIRS_B = 1026;
inline constexpr int IDC_FILES_A = 1027;
inline constexpr int IDC_FILES_B = 1028;
inline constexpr int IDC_DIRS2_A = 1029;
inline constexpr int IDC_DIRS2_B = 1031;
inline constexpr int IDC_CHECKSUMS_A = 1032;
inline constexpr int IDC_CHECKSUMS_B = 1036;
inline constexpr int IDC_SWAP = 1037;
inline constexpr int IDC_FULL_CHECKSUMS = 1038;
inline constexpr int IDC_GO = 1040;
inline constexpr int IDC_LABEL_A = 1041;
inline constexpr int IDC_LABEL_B = 1042;
inline constexpr int IDC_CLEAR_DB = 1044;
inline constexpr int IDC_BANNER = 1045;
// Two lines of text that the window adds to the template: the failure line above the
// results list (a side that could not be scanned) and the note beside the copy buttons.
inline constexpr int IDC_FAILURE_LINE = 1046;
inline constexpr int IDC_COPY_NOTE = 1047;
// Two more that the window makes beside the template, in one place at the right end of
// the copy buttons' row: the check's progress bar, shown while a check runs, and the
// count of files found, shown after it.
inline constexpr int IDC_PROGRESS = 1048;
inline constexpr int IDC_FOUND_COUNT = 1049;
// The filter box over the results list, at the right end of the failure line's row: the
// list shows only the rows whose path holds its text.
inline constexpr int IDC_FILTER = 1050;

// The labels of the counter row ("Dirs", "/", "Files", "Checksums Done" of each side) have
// no control id; the window layer registers them under these handles, so that a layout
// pass can move them with their boxes.
inline constexpr WindowHandle kCounterLabelHandles[8] = {2001, 2002, 2003, 2004,
                                                         2005, 2006, 2007, 2008};

static_assert(IDD_MAIN == kDialogHandle);

// Empties, in this order, IDC_LOG, IDC_DIRS_A, IDC_DIRS2_A, IDC_FILES_A, IDC_DIRS_B,
// IDC_DIRS2_B and IDC_FILES_B of the dialog. The "Checksums Done" boxes keep their text.
void ClearCounters(WindowHandle dialog);

}  // namespace sondmark
