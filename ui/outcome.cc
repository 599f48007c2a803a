// The failure line of a run: which side could not be scanned and what the list then
// shows, above the results list and as the log pane's last line.
#include "ui/outcome.h"

#include <cerrno>

#include "app/jobs.h"
#include "platform/dir_enum.h"
#include "platform/system.h"
#include "ui/controls.h"
#include "ui/layout.h"

namespace sondmark {

namespace {

// A number without a system text still gives a readable phrase: 200 would become "error 200". Line
// ends are cut from the end because the result is joined into a single line with more words after
// it.
std::string ErrorText(int error) {
  std::string text = SystemErrorText(error).value_or("error " + std::to_string(error));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Expects a side that failed. notGiven is tested first, because error stays 0 for an empty
// directory text and would name no cause.
std::string SideText(char letter, const SideProblem& problem) {
  std::string text = "Directory ";
  text.push_back(letter);
  if (problem.notGiven) return text + " was not given";
  return text + " could not be read: " + ErrorText(problem.error);
}

}  // namespace

SideProblem ProblemOfDirectory(std::string_view text) {
  SideProblem problem;
  if (text.empty()) {
    // Both flags are set, as FailureLineText returns "" by looking at failed alone; notGiven
    // without failed would go unreported.
    problem.failed = problem.notGiven = true;
    return problem;
  }
  DirectoryChain chain;
  if (const int error = chain.OpenTop(AbsolutePath(text)); error != 0) {
    problem.failed = true;
    problem.error = error;
  }
  return problem;
}

std::string FailureLineText(const SideProblem& a, const SideProblem& b) {
  if (!a.failed && !b.failed) return {};
  // U+2013, the en dash, between what failed and what the list therefore shows.
  constexpr std::string_view kDash = " \xE2\x80\x93 ";
  // The comparison refuses an empty directory text altogether.
  if ((a.failed && b.failed) || a.notGiven || b.notGiven) {
    // Reached when both sides failed or either was not given. With A readable and B empty this
    // gives "Directory B was not given – nothing was compared".
    if (!a.failed) return SideText('B', b) + std::string(kDash) + "nothing was compared";
    if (!b.failed) return SideText('A', a) + std::string(kDash) + "nothing was compared";
    return SideText('A', a) + "; " + SideText('B', b) + std::string(kDash) + "nothing was compared";
  }
  // From here exactly one side failed, and with an errno.
  if (a.failed) return SideText('A', a) + std::string(kDash) + "no file of A was compared";
  return SideText('B', b) + std::string(kDash) + "the list shows every file of A";
}

std::string UnreadableItemsLineText(std::size_t items) {
  if (items == 0) return {};
  return std::to_string(items) + (items == 1 ? " item" : " items") +
         " could not be read \xE2\x80\x93 the list may be incomplete";
}

void ShowRunOutcome(DialogLayout* layout, WindowHandle dialog, std::string_view pathA,
                    std::string_view pathB, std::size_t unreadable) {
  // A side that failed outranks the count: unreadable is looked at only when both directories
  // open. They are opened anew here, so the answer is their state at this moment.
  std::string line = FailureLineText(ProblemOfDirectory(pathA), ProblemOfDirectory(pathB));
  if (line.empty()) line = UnreadableItemsLineText(unreadable);
  if (line.empty()) return;
  WindowOps& windows = Windows();
  windows.SetText(IDC_FAILURE_LINE, line);
  windows.AppendToEdit(IDC_LOG, line + "\n");
  if (layout == nullptr) return;
  // Marked shown before the pass starts, so that the pass already counts the line in.
  layout->SetFailureLineShown(true);
  layout->StartLayoutThread(dialog);
}

void ShowStoppedOutcome(DialogLayout* layout, WindowHandle dialog) {
  WindowOps& windows = Windows();
  windows.SetText(IDC_FAILURE_LINE, kStoppedLine);
  windows.AppendToEdit(IDC_LOG, std::string(kStoppedLine) + "\n");
  if (layout == nullptr) return;
  layout->SetFailureLineShown(true);
  layout->StartLayoutThread(dialog);
}

void ClearRunOutcome(DialogLayout* layout) {
  Windows().SetText(IDC_FAILURE_LINE, "");
  if (layout != nullptr) layout->SetFailureLineShown(false);
}

}  // namespace sondmark
