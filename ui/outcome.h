// The failure line: when a side of a run could not be scanned (no directory given, or
// its directory missing, not a directory or unreadable), the window says so in plain
// words above the results list and as the log pane's last line, so that an empty or
// full list is never taken for a complete answer. The log file and standard output
// keep their own lines; this text goes to the window only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/window.h"
#include "ui/layout.h"

namespace sondmark {

// Why a side's directory could not be scanned.
struct SideProblem {
  bool failed = false;
  bool notGiven = false;  // the box was empty
  int error = 0;          // errno of opening the directory, when given
};

// What the scan's top directory of this text gives: not given (empty text), or the
// errno of opening it as a directory (made absolute as the scan makes it); no problem
// when it opens.
SideProblem ProblemOfDirectory(std::string_view text);

// The line for the two sides, or "" when neither failed. For example
// "Directory B could not be read: No such file or directory – the list shows every file
// of A".
std::string FailureLineText(const SideProblem& a, const SideProblem& b);

// The line for a run whose two directories were read but some items in them were not
// ("3 items could not be read – the list may be incomplete"), or "" for none.
std::string UnreadableItemsLineText(std::size_t items);

// A run's comparison has ended (called by the compare job with the two directories it
// compared and how many items of either tree its run could not read, before it ends):
// when a side could not be scanned, or else when unreadable is not 0, shows the failure line above
// the results list, appends it to the log pane IDC_LOG as its last line, and marks it shown in
// layout and starts a pass there that makes room for it (no layout, nullptr: the texts only). Any
// thread; makes window requests.
void ShowRunOutcome(DialogLayout* layout, WindowHandle dialog, std::string_view pathA,
                    std::string_view pathB, std::size_t unreadable);

// The failure line of a check that the user stopped.
inline constexpr const char* kStoppedLine = "The check was stopped \xE2\x80\x93 no list is shown";

// A check was stopped before its comparison had ended: shows kStoppedLine as the
// failure line and as the log pane's last line, and starts a pass of layout (when not
// nullptr). Dialog's thread.
void ShowStoppedOutcome(DialogLayout* layout, WindowHandle dialog);

// Hides the failure line (GO); the next pass of layout (when not nullptr) gives its room
// back to the list.
void ClearRunOutcome(DialogLayout* layout);

}  // namespace sondmark
