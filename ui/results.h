// The results list and the report: ShowResults prints the unmatched files held in
// ResultTable as "FILEFOUND" lines on standard output and fills the results list,
// sorting first by a clicked column.
#pragma once

namespace sondmark {

// column -1: show the rows as the table holds them; 0, 1, 2: the list column whose
// header was clicked (sort by it first; a second click on the same column reverses).
// Takes ResultTableLock while it reads or sorts; nothing happens without rows.
void ShowResults(int column);

}  // namespace sondmark
