// Trouble of the current run: anything that makes a comparison's answer incomplete (a
// directory or file of either side that could not be read, a statement of the
// comparison that failed). Batch mode turns it into its exit status.
#pragma once

namespace sondmark {

// Records that the answer of the current GO is incomplete. Safe from any thread.
void NoteTrouble();
// True when NoteTrouble was called since the last ResetTrouble.
bool HadTrouble();
// Forgets earlier trouble; called when a GO starts new jobs.
void ResetTrouble();

}  // namespace sondmark
