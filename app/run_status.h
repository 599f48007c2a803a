// Trouble of the current run: anything that makes a comparison's answer incomplete (a
// directory or file of either side that could not be read, a statement of the
// comparison that failed). Batch mode turns it into its exit status.
#pragma once

#include <cstddef>
#include <string_view>

namespace sondmark {

// Records that the answer of the current GO is incomplete. Safe from any thread.
void NoteTrouble();
// True when NoteTrouble was called since the last ResetTrouble.
bool HadTrouble();
// Forgets earlier trouble and the unreadable items; called when a GO starts new jobs.
void ResetTrouble();

// Records a directory or file of A or B that could not be read (path as the walk or the
// checksum pass named it, reason as the system says it), and notes trouble. The first
// time a path is recorded in a GO, "Could not read <path>: <reason><note>" goes to
// standard error, so that each item is named once there however often it is met (both
// walks meet an unreadable directory). Returns true that first time. Safe from any
// thread; UnreadableItemsLock guards the record.
bool NoteUnreadableItem(std::string_view path, std::string_view reason,
                        std::string_view note = {});
// How many different items were recorded since the last ResetTrouble.
std::size_t UnreadableItemCount();

}  // namespace sondmark
