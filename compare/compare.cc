// FindUnmatchedFiles as a short pipeline of named stages over one comparison's state:
// the rows of the two trees copied into the working tables filesA and filesB, B's look-up
// sets and the first selection, the candidates of the mode, their hashing, the selection
// again, and the report of the files of A that have no copy in B (or, when the run lists
// copies, of those that have one, each with its copy).
#include "compare/compare.h"

#include <malloc.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_health.h"
#include "compare/copies.h"
#include "compare/hashing.h"
#include "compare/match_sets.h"
#include "compare/offline.h"
#include "compare/selection.h"
#include "compare/statements.h"
#include "compare/unkept_change_times.h"
#include "compare/verify.h"
#include "compare/working_tables.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "scan/catalogue_rows.h"
#include "scan/scan.h"

namespace sondmark {

namespace {

// The matching rules. A checksum is missing when it is NULL (never computed) or the
// empty text (cleared by the scan because the file changed after it was taken); a
// missing checksum never equals anything.
//
// Full mode: a row A of filesA has a copy when a row of filesB has its size and its
// checksum text.
// Quick mode: as in full mode, or a row of filesB has its size and its modification
// time while either checksum is missing. Two checksum texts that differ rule a row out
// whatever the times. Two times are equal when their whole seconds are, and, where both
// carry a sub-second part (not 0 or NULL), that part to the microsecond: copies that keep
// nanoseconds (cp -p, rsync -a) match as they are, copies on file systems and in formats
// that keep whole seconds match by seconds, and files written in the same second by one
// extraction are not taken for copies of each other.
// Both modes: a row of filesB counts only when it stands for another file than the row of
// filesA, that is when both have a device and inode (as the scans found them) and these
// differ. A file reached in B through a link to it or to a directory above it, a hard
// link, or a tree inside the other is never its own copy.
//
// The rules run in memory over the working tables' rows: B's rows in look-up sets
// (compare/match_sets.h), each row of A looked up in them (compare/selection.h).

// Hands memory that is not in use back to the system: the pages of the catalogue's cache
// that need no writing (they are read again when wanted) and the free parts of the heap,
// such as those of a released result table, so that a comparison's peak does not stack
// on what earlier work left behind.
void ReleaseMemory() {
  if (sqlite3* db = CatalogueConnection()) sqlite3_db_release_memory(db);
  malloc_trim(0);
}

// Ends a comparison without an answer. A fault of the catalogue (rows that could not be
// stored, a damaged file) is the reason given, whatever step noticed it; the line goes
// to standard error too, so that a batch run's failure is seen where its messages are.
int CompareFailed(RunContext& run, const char* reason) {
  RunStatus& status = run.status;
  const Status fault = CatalogueFault();
  const std::string why = !fault.ok() ? fault.message() : std::string(reason);
  LogTo(run.Events(),
        "Comparison failed (%s): the files in A not anywhere in B are "
        "not known\n",
        why.c_str());
  // A stop was asked for (GO again, a signal, a closed pipe): whoever asked says so.
  if (!fault.ok() || std::string_view(reason) != "stopped") {
    WriteStandardError("Comparison failed (" + why +
                       "): the files in A not anywhere in B are not known\n");
  }
  status.NoteTrouble();
  return -1;
}

// The state of one comparison, passed through its stages.
struct Comparison {
  Comparison(RunContext& context, std::string_view a, std::string_view b, bool fullMode)
      : run(context),
        directories{a, b},
        full(fullMode),
        statements(context.catalogue, context.Events()),
        indexPause(context.catalogue, context.indexPauseFrom),
        unmatchedTables(context.catalogue),
        early(fullMode) {}

  RunContext& run;
  std::string_view directories[2];
  bool full;
  ComparisonStatements statements;
  ChecksumIndexPause indexPause;
  UnmatchedTables unmatchedTables;
  // Rows of the trees: each side's devices whose checksums are not copied, and the rows
  // both working tables hold.
  std::vector<std::int64_t> unkeptDevices[2];
  std::uint64_t copiedRows = 0;
  // B's look-up sets and the first selection, as far as the check of kept tables made
  // them.
  EarlySelection early;
  // The first selection (quick mode: always; full mode: when the check of kept tables gave
  // it), also in kFirstUnmatched in quick mode.
  std::optional<UnmatchedRows> first;
  // Candidates: none known from the check of kept tables, or the selection of the mode.
  NoCandidates none;
  bool anyCandidates = true;
  std::size_t hashed = 0;  // rows handed to the checksum pass
  // Offline: the files of A that B's rows cannot decide, and those that may be B's own
  // files under another device number; both are listed.
  std::size_t undecided = 0;
  std::size_t possiblySelf = 0;
  // Files of A left out of a list of copies because each of their copies in B is a file of
  // A as well.
  std::size_t copiesOnlyInA = 0;
  // The answer: the table of unmatched rows, then the result rows.
  const char* unmatchedKeys = kFinalUnmatched;
  ResultTablePtr result;
  // Why the comparison ended without an answer.
  const char* failure = nullptr;

  // Ends a stage that failed: false, with the reason.
  bool Fail(const char* why) {
    failure = why;
    return false;
  }
  // Ends a stage: false when a statement failed.
  bool Ok() { return !statements.failed() || Fail("a statement failed"); }
  // Ends a stage: false when a statement failed or a stop was asked for.
  bool Go() { return Ok() && (!StopRequested() || Fail("stopped")); }
  bool Go(PassEnd end) {
    if (end == PassEnd::kStopped) return Fail("stopped");
    if (end == PassEnd::kFailed) return Fail("a statement failed");
    return Go();
  }
};

// A line of the report around the list, in the log and on standard error.
void SayAfterList(CheckEvents& events, const std::string& line) {
  events.Log(line + "\n");
  WriteStandardError(line + "\n");
}

// After the list, when count is above 0: the count with the text of one file or of many,
// and whether they are listed ("; it is listed", "; they are not listed").
void SayCountAfterList(CheckEvents& events, std::size_t count, std::string_view one,
                       std::string_view many, bool listed) {
  if (count == 0) return;
  SayAfterList(events, std::to_string(count) + std::string(count == 1 ? one : many) +
                           (count == 1 ? " it is " : " they are ") +
                           (listed ? "listed" : "not listed"));
}

// Rows of A and B: the working tables made anew and filled, or kept as they are; the rows
// of kept tables go into B's look-up sets (B) and are looked up in them (A) as they are
// checked. The scans' last writes may have left the rollback journal of a first scan in
// use, which the copy's writes need ended. Full mode reads again the files of file
// systems that keep no change times; quick mode trusts times by design.
bool RowsOfTrees(Comparison& c) {
  EndBulkJournal(c.run.catalogue, c.run.Events());
  if (c.full) {
    DevicesWithoutChangeTimes(c.run.catalogue, c.directories[0], c.directories[1], c.unkeptDevices);
  }
  c.early.Reserve(c.run.catalogue);
  const TreesToCopy trees{{c.directories[0], c.directories[1]},
                          c.unkeptDevices,
                          [&c](const WorkingRow& row) { c.early.TakeRowOfB(row); },
                          [&c](const WorkingRow& row) { c.early.TakeRowOfA(row); }};
  const CopiedTrees copied = CopyTrees(c.run, c.statements, trees);
  c.copiedRows = copied.rows;
  c.early.Settle(copied);
  return c.Go();
}

// Offline, B was not scanned: the first line of the report says so, how many of B's files
// the catalogue holds and when they were last scanned (as the jobs record it). A B of
// which the catalogue knows nothing makes the answer incomplete.
bool SayBIsAway(Comparison& c) {
  if (!c.run.offline) return true;
  const std::string treeB = TreePathOf(c.directories[1]);
  const std::optional<std::int64_t> rows =
      QueryInteger(c.run.catalogue, "SELECT count(*) FROM filesB");
  if (!rows) {
    c.statements.Fail("the count of the rows of B");
    return c.Ok();
  }
  const std::optional<std::int64_t> lastScan = LastScanOf(c.run.catalogue, treeB);
  const std::string line =
      OfflineHeadline(treeB, static_cast<std::size_t>(std::max<std::int64_t>(0, *rows)), lastScan);
  SayAfterList(c.run.Events(), line);
  // Nothing known of B (never scanned, or a mistyped directory): the list of every file
  // of A answers nothing.
  if (*rows == 0 && !lastScan) c.run.status.NoteTrouble();
  return c.Go();
}

// Verify: the files of the pair with a stored checksum read again (offline, those of A
// only). The look-up sets and the selection that the check of kept tables made hold the
// old checksums: they are let go, and the stages after make them anew.
bool VerifyChecksums(Comparison& c) {
  if (!c.run.verify) return true;
  for (const int side : {0, 1}) {
    if (side == 1 && c.run.offline) continue;
    bool stopped = false;
    if (!VerifyStoredChecksums(c.run, c.statements, side, stopped)) {
      return c.Fail(stopped ? "stopped" : "a statement failed");
    }
  }
  c.early = EarlySelection(c.full);
  return c.Go();
}

// B's look-up sets and the first selection of the mode's rule: quick mode needs it for its
// candidates (and stores it in kFirstUnmatched), reading the tables that the check did not
// hand over; full mode keeps it only when the check gave it whole.
bool FirstSelection(Comparison& c) {
  if (c.early.ready) {
    c.first = c.early.unmatched;
  } else if (!c.full) {
    CopiesInB read(true);
    if (c.early.copiesReady || read.Read(c.run.catalogue)) {
      c.first =
          SelectUnmatched(c.run.catalogue, c.early.copiesReady ? c.early.copies : read, nullptr);
    }
  }
  if (!c.full && (!c.first || !StoreUnmatched(c.run.catalogue, *c.first, kFirstUnmatched))) {
    c.statements.Fail("the selection of unmatched files");
  }
  return c.Ok();
}

// Candidates of the mode: none when the check of kept tables found that no row without a
// checksum has a size that asks for one; in quick mode none when every file of A has a
// copy (no size asks). The sets of the check are let go.
bool CandidatesOfMode(Comparison& c) {
  c.none = TakeNoCandidates(c.early);
  c.early = EarlySelection(c.full);
  if (!c.full && !c.none.known) c.anyCandidates = c.statements.Exists(kQuickCandidatesA);
  return c.Ok();
}

// Hash: the checksum pass over the candidates of both sides; the indexes it paused are
// made again once it is over.
bool HashCandidates(Comparison& c) {
  PassEnd end = PassEnd::kDone;
  if (c.none.known) {
    end = ShowNoCandidates(c.run, c.full, c.none);
  } else if (c.anyCandidates) {
    // Offline, no file of B is read.
    const SideSelection(&selection)[2] =
        c.run.offline ? (c.full ? kOfflineFullSelection : kOfflineQuickSelection)
                      : (c.full ? kFullSelection : kQuickSelection);
    end = HashSides(c.run, c.statements, c.copiedRows, c.full, selection, c.indexPause, &c.hashed);
  }
  if (end == PassEnd::kDone) c.indexPause.Restore();
  return c.Go(end);
}

// Select again: with nothing hashed no checksum has changed, and the first selection
// stands. Otherwise the rule runs again over B's rows as they are now: in full mode over
// every row of A, in quick mode over the rows of A of the hashed sizes (every other file
// of A was matched by a file of B of its size, and no row of that size has changed since).
bool SelectAgain(Comparison& c) {
  std::optional<UnmatchedRows> unmatched;
  if (c.hashed == 0 && c.first) {
    if (!c.full) {
      c.unmatchedKeys = kFirstUnmatched;
      return true;
    }
    unmatched = std::move(c.first);
  } else if (CopiesInB copies(!c.full); copies.Read(c.run.catalogue)) {
    unmatched = SelectUnmatched(c.run.catalogue, copies, c.full ? nullptr : kQuickSizes);
  }
  if (!unmatched || !StoreUnmatched(c.run.catalogue, *unmatched, kFinalUnmatched)) {
    c.statements.Fail("the selection of unmatched files");
  }
  return c.Ok();
}

// Offline: the files of A that B's rows may show as themselves under another device
// number join the unmatched ones, and those that B's rows cannot decide are counted.
bool Undecided(Comparison& c) {
  if (!c.run.offline) return true;
  const std::optional<std::size_t> self = AddPossiblySelf(c.run.catalogue, c.unmatchedKeys);
  const std::optional<std::size_t> undecided = CountUndecided(c.run.catalogue, c.unmatchedKeys);
  if (!self || !undecided) {
    c.statements.Fail("the files that B's rows cannot decide");
    return c.Ok();
  }
  c.possiblySelf = *self;
  c.undecided = *undecided;
  return true;
}

// The result rows of the unmatched files of A, taken from `files`; when the run lists
// copies, the rows of the other files of A instead, each with the copy the rule finds. A
// checksum that could not be stored, or damage met by any statement meanwhile, leaves no
// answer.
bool ResultRows(Comparison& c) {
  if (c.run.listCopies) {
    std::size_t skipped = 0;
    c.result = CopiesOfMatchedFiles(c.run.catalogue, c.statements, c.unmatchedKeys, !c.full,
                                    skipped, c.copiesOnlyInA);
    // The look-ups that decided found a copy of each such file: one the choice of the copy
    // does not find is left out of the list rather than named without a copy.
    if (skipped > 0) {
      LogTo(c.run.Events(), "%zu files of A with a copy were left out: no copy was named\n",
            skipped);
    }
  } else {
    c.result = c.statements.Query(RowsOfUnmatched(c.unmatchedKeys));
  }
  if (c.statements.failed()) return c.Fail("a statement failed");
  if (!c.run.catalogue.Health().Fault().ok()) return c.Fail("the catalogue failed");
  return true;
}

// Report: the result stored in ResultTable and shown, its count logged, and after the list
// what could make it seem wrong (files of A that B reaches only as themselves, items that
// could not be read). Returns the count.
int Report(Comparison& c) {
  const int count = static_cast<int>(c.result->GetSize());
  const bool copies = c.run.listCopies;
  const std::size_t themselves =
      count > 0 || copies ? CountReachedAsThemselves(c.run.catalogue, c.unmatchedKeys) : 0;
  {
    std::lock_guard lock(c.run.catalogue.resultTableLock);
    c.run.catalogue.resultTable = std::move(c.result);
  }
  // The list and the report of a large result need room of their own.
  ReleaseMemory();
  CheckEvents& events = c.run.Events();
  LogTo(
      events,
      copies ? "Found %d files in A with a copy in B\n" : "Found %d files in A not anywhere in B\n",
      count);
  events.ResultReady();
  // After the list: the files of A that B reaches only as themselves, so that a listed file
  // that seems to be in B is not taken for a mistake.
  SayCountAfterList(
      events, themselves, " file of A is reached in B only as itself (links or hard links);",
      " files of A are reached in B only as themselves (links or hard links);", !copies);
  // After a list of copies: the files of A whose copies in B are all files of A too (the
  // trees overlap, or B links into A), which a removal by the list could take with them.
  SayCountAfterList(events, c.copiesOnlyInA,
                    " file of A has its copies in B only among the files of A;",
                    " files of A have their copies in B only among the files of A;", false);
  // After the list, offline: what B's rows could not decide (listed as without a copy, or
  // left out of a list of copies), and the files of A that may be B's own under another
  // device number; the answer is incomplete.
  SayCountAfterList(events, c.undecided, " file could not be decided without B;",
                    " files could not be decided without B;", !copies);
  SayCountAfterList(events, c.possiblySelf,
                    " file of A may be the very file of B's rows under another device number "
                    "(same inode, size and times);",
                    " files of A may be the very files of B's rows under another device number "
                    "(same inode, size and times);",
                    !copies);
  if (c.undecided > 0 || c.possiblySelf > 0) c.run.status.NoteTrouble();
  // After the list: how many directories and files of either side could not be read
  // (each named on standard error and in the log when it was met).
  if (const std::size_t items = c.run.status.UnreadableItemCount(); items > 0) {
    SayAfterList(events, std::to_string(items) + (items == 1 ? " item" : " items") +
                             " could not be read; the list may be incomplete");
  }
  return count;
}

}  // namespace

int FindUnmatchedFiles(RunContext& run, std::string_view directoryA, std::string_view directoryB,
                       bool fullChecksums) {
  {
    std::lock_guard lock(run.catalogue.resultTableLock);
    FreeResultTable(run.catalogue.resultTable);
  }
  ReleaseMemory();
  run.Events().Log("Working out files in A not in B:\n");
  // An empty directory text would make the tree of every catalogued file, of whatever
  // directory, stand for that side.
  if (directoryA.empty() || directoryB.empty()) {
    return CompareFailed(run, "a directory is empty");
  }
  // Rows the scans could not store, or a damaged file, would give a count that looks
  // like an answer.
  if (!run.catalogue.Health().Fault().ok()) {
    return CompareFailed(run, "the catalogue failed");
  }

  Comparison c(run, directoryA, directoryB, fullChecksums);
  if (!RowsOfTrees(c) || !SayBIsAway(c) || !VerifyChecksums(c) || !FirstSelection(c) ||
      !CandidatesOfMode(c) || !HashCandidates(c) || !SelectAgain(c) || !Undecided(c) ||
      !ResultRows(c)) {
    return CompareFailed(run, c.failure);
  }
  return Report(c);
}

}  // namespace sondmark
