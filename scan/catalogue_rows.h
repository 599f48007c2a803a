// Every statement by which a scan changes the table `files`: storing one file's row
// (StoreFileRow with InsertFileRow), the record of which rows of the tree a file pass has
// seen (MarkTreeUnseen), and the sweep after it (RemoveStaleRows). A file's row is
// identified by dirpath and filename compared byte for byte; the NOCASE (dirpath,
// filename) index narrows every lookup.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/file_stamp.h"
#include "scan/scan_context.h"

namespace sondmark {

// The rows of one directory as the file pass found them when it began to read the
// directory, by exact file name, so that a file seen unchanged costs no statement. The
// rows lie sorted by name (byte for byte), their names in one text, so that loading a
// directory costs no allocation per row and finding a file's row none either.
struct DirectoryRows {
  struct Row {
    std::int64_t key = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    bool sizeKnown = false;   // size and mtime were integers (not NULL or text)
    bool stampKnown = false;  // the state was stored (not a row of an older catalogue)
    bool hasChecksum = false;
    bool outdated = false;  // its checksum was taken before the file's last write
    FileStamp stamp;
    bool seen = false;
    std::uint32_t nameBegin = 0;  // the name's bytes in names
    std::uint32_t nameSize = 0;
  };
  std::string dirPath;  // ends with "/"
  bool loaded = false;  // false when the rows could not be read
  std::vector<Row> rows;
  std::string names;

  std::string_view NameOf(const Row& row) const {
    return std::string_view(names).substr(row.nameBegin, row.nameSize);
  }
  // The row of the file named name, or nullptr.
  Row* Find(std::string_view name);
  // Lets go of the rows.
  void Clear();
};

// A file as the file pass found it, and so the row it is to have in `files`. The texts
// are borrowed from the caller for the call.
struct FoundRow {
  std::string_view topPath;  // the top of the scanned tree
  std::string_view dirPath;  // the file's directory, ending with "/"
  std::string_view fileName;
  std::string_view fileType;  // the name's extension with its dot, or empty
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // whole seconds since 1970 (negative before)
  FileStamp stamp;
};

// The rows of one scan of one tree: the statements of the file pass, prepared once and
// reused with bound values, and the record of what the pass has seen. Owned by the scan
// (one per ScanTree call and side); used from that scan's thread only. Its statements
// are always reset after use, so that the shared transaction can be committed at any
// moment by the other side.
class TreeRows {
 public:
  // run: the run whose passes this one must see and whose trouble record it writes; it
  // must outlive the object.
  TreeRows(ScanContext& run, std::string treePath);
  ~TreeRows();
  TreeRows(const TreeRows&) = delete;
  TreeRows& operator=(const TreeRows&) = delete;

  const std::string& TreePath() const { return treePath_; }
  ScanContext& Run() const { return run_; }

  // Announces the file pass to the other scans of the process, and ends it. While two
  // passes over overlapping trees run (one tree inside the other, or the same), both
  // add rows only through the insert that first looks for the row in the same
  // statement; a pass alone skips that look-up for files its directory's rows lack, and
  // holds those new rows back to add them together, sorted by directory and name (see
  // pending_). They are added when the pass ends, when many are held, or at once when
  // an overlapping pass begins (by that pass's thread, under FilePassLock). A pass that
  // ends because a stop was asked for drops the rows it holds: they are not catalogued,
  // and the next scan finds their files new. EndFilePass must be called inside the
  // pass's CatalogueWriteBatch.
  void BeginFilePass();
  void EndFilePass();

  // Reads the rows of one directory (dirPath ends with "/"). On failure the result is
  // not loaded and every file of the directory takes the slower, general path.
  DirectoryRows LoadDirectory(std::string_view dirPath);
  // Ends a directory read completely: its rows that no file matched are stale, and the
  // directory counts as visited, so that the sweep keeps its other rows.
  void FinishDirectory(DirectoryRows& rows);

  // Records a directory of the tree (dirPath ends with "/") that the file pass could not
  // open or read completely: which of its files, and its subdirectories' files, are still
  // there is not known, so the sweep keeps their rows, and the comparison leaves them out
  // (a row nobody could check must never stand for a copy). The tree's own top among them
  // means that nothing of the tree was read.
  void NoteUnreadable(std::string_view dirPath);
  // The directories recorded, each ending with "/", none inside another; sorted.
  std::vector<std::string> UnreadableDirectories() const;
  // Records a directory of the tree (dirPath ends with "/") that the filters keep the file
  // pass out of: the sweep keeps its rows, as an unreadable directory's.
  void LeaveOutDirectory(std::string_view dirPath);
  // Records a file of directory (read in this pass) that the filters keep the file pass
  // from reading: its row, when it has one, counts as seen and is not changed, and its
  // key is kept for LeftOutKeys. Returns false when the directory's rows could not be
  // loaded (the file's row is then unknown; the directory keeps all its rows anyway).
  bool LeaveOutFile(DirectoryRows& directory, std::string_view name);
  // The directories of LeaveOutDirectory (each ending with "/", none inside another,
  // sorted) and the keys of LeaveOutFile, for the comparison to leave out.
  std::vector<std::string> LeftOutDirectories() const;
  const std::vector<std::int64_t>& LeftOutKeys() const { return leftOutKeys_; }
  bool TopUnreadable() const { return unreadable_.contains(prefix_); }
  // The tree had rows (or it could not be told) when MarkTreeUnseen ran.
  bool HadRows() const { return hadRows_; }

 private:
  friend int MarkTreeUnseen(TreeRows& rows);
  friend int RemoveStaleRows(TreeRows& rows);
  friend int StoreFileRow(TreeRows& rows, DirectoryRows* directory, const FoundRow& found,
                          std::string& errorText);
  friend int InsertFileRow(TreeRows& rows, const FoundRow& found, std::string& errorText,
                           bool knownNew);

  struct StaleRow {
    std::int64_t key;
    std::string dirPath;
    std::string fileName;
  };

  // A new row held back by a lone pass: its directory in pendingDirs_, its name and
  // file type in pendingText_.
  struct PendingRow {
    std::uint32_t directory;
    std::uint32_t nameBegin;
    std::uint32_t nameSize;
    std::uint32_t typeSize;  // the type follows the name in pendingText_
    std::int64_t size;
    std::int64_t mtime;
    FileStamp stamp;
  };
  struct PendingDirectory {
    std::string topPath;
    std::string dirPath;
  };

  // Prepares statement on first use; true when it is ready.
  bool Ready(Statement& statement, const char* sql);
  // The lock held: FilePassLock of this pass's run (asserted in debug builds).
  using FilePassHeld = std::unique_lock<std::mutex>;
  // Holds back the new row of a lone pass. Needs FilePassLock (held). Returns false when
  // it cannot (the row must then be added at once).
  bool HoldBack(const FoundRow& found, const FilePassHeld& held);
  // Adds the rows held back, ordered by dirpath and filename as the NOCASE indexes
  // order them, so that the indexes that begin with dirpath take them at their ends
  // rather than at random places. Needs FilePassLock (held); a failed insert notes
  // trouble.
  void AddPendingRows(const FilePassHeld& held);
  void DropPendingRows(const FilePassHeld& held);
  // Asserts that held holds this pass's FilePassLock.
  void AssertFilePassHeld(const FilePassHeld& held) const;

  ScanContext& run_;
  std::string treePath_;
  std::string prefix_;  // treePath_ ending with "/": every dirpath of the tree begins so
  bool inFilePass_ = false;
  bool shared_ = false;         // an overlapping pass runs or ran alongside; FilePassLock guards it
  std::uint64_t inserted_ = 0;  // rows this scan has added
  // Keys above this were added while the scan ran (by either side); the sweep of
  // unvisited directories leaves them alone.
  std::int64_t keysBefore_ = 0;
  // The tree had rows (or it could not be told) when MarkTreeUnseen ran; without any,
  // the sweep has nothing to look for.
  bool hadRows_ = true;
  // The tree had no row when its file pass began, with no overlapping pass in its file
  // pass then: until an overlapping pass begins (shared_), every directory's rows are
  // none, and the pass need not read them. FilePassLock guards it.
  bool emptyAtPass_ = false;
  bool marked_ = false;
  std::unordered_set<std::string> visited_;  // dirpaths read completely
  std::set<std::string> unreadable_;         // dirpaths not read completely
  std::set<std::string> leftOut_;            // dirpaths the filters kept the pass out of
  std::vector<std::int64_t> leftOutKeys_;    // rows of files the filters kept it from
  std::vector<StaleRow> stale_;
  // The keys of rows that the pass matched to a file and found holding a checksum taken
  // before the file's last write; whether a directory's rows could not be read.
  std::vector<std::int64_t> outdatedSeen_;
  bool someDirectoryNotLoaded_ = false;
  // The rows held back (FilePassLock guards them: another pass's thread may add them).
  std::vector<PendingDirectory> pendingDirs_;
  std::string pendingText_;
  std::vector<PendingRow> pending_;

  Statement selectDirectory_;
  Statement insert_;
  Statement insertAlone_;
  Statement insertMany_;
  // The updates by key, indexed by (size changed) * 2 + (checksum cleared).
  Statement updateByKey_[4];
  Statement updateByName_;
};

// Of directories (each ending with "/") sorted in byte order, those that lie inside no
// other: a directory sorts right before those inside it.
std::vector<std::string> OutermostDirectories(std::vector<std::string> sorted);

// Starts the file pass's record of the tree: from now on every row of the tree counts as
// not seen until the file pass finds its file. Nothing is written: the record lives in
// rows, so a row's mtime keeps its meaning (a file written at 1970-01-01 00:00:00 keeps
// its row) and a pass that is stopped leaves every row as it was. Returns 0.
int MarkTreeUnseen(TreeRows& rows);

// Stores one file of the file pass. directory, when given and loaded, holds the rows of
// the file's directory. Returns 1 when a new row was added, 0 when the file was already
// catalogued (its row then gets the file's size, mtime and state, written only when they
// changed; a checksum is cleared when any of them changed, except that a row of an older
// catalogue, which holds no state, keeps it when size and mtime are unchanged), -1 when the insert
// statement could not be prepared for an error in it; then errorText holds "SQL Error in query'%s':
// %s\n". A failed write also returns 0 (the file counts as seen) and notes trouble.
int StoreFileRow(TreeRows& rows, DirectoryRows* directory, const FoundRow& found,
                 std::string& errorText);

// Adds the row of a file unless a row with the same dirpath and filename exists (checked
// in the same statement, so two scans can never add the same file twice). knownNew says
// that the file's directory was read in this pass and had no row for it; a pass that no
// overlapping pass runs alongside then adds the row without the look-up. Returns 1 when
// added, 0 when the row exists or the statement failed, -1 as StoreFileRow. When the row
// turned out to exist, logs "Not inserted, exists: <name> in <dirPath>\n", unless a
// pass over an overlapping tree runs alongside (its scan added the row: no line).
int InsertFileRow(TreeRows& rows, const FoundRow& found, std::string& errorText,
                  bool knownNew = false);

// After a file pass that ran to its end: deletes the tree's rows that the pass did not
// see (rows of directories it read whose file was gone, and every row of a directory it
// did not read), then clears (sets to the empty text) every checksum of the tree's rows
// taken before the file's last write (mtimechecksum < mtime). Rows added while the scan
// ran are kept. Returns 0.
int RemoveStaleRows(TreeRows& rows);

// Sets the write-ahead log again where the end of a bulk batch could not (a statement of
// the other side's scan was reading then); nothing when no batch is open or none was
// left so. The comparison calls it before it writes. Takes the catalogue's
// CatalogueBatchLock. A log that still cannot be set is said to events.
void EndBulkJournal(Catalogue& catalogue, CheckEvents& events = CheckEvents::LogOnly());

// The most rows a catalogue may hold for a first scan's batch to be a bulk batch: the rows
// of other trees are then sorted again into the remade indexes and their pages journaled,
// which costs little below this size.
inline constexpr std::int64_t kBulkCatalogueRows = 10000;

// The shared write transaction of the scans. A transaction belongs to the connection,
// not to a thread, so both sides' file passes join one: the first batch opened runs
// "BEGIN TRANSACTION;", the last one closed "END TRANSACTION;", and no side ever rolls
// back the other's writes. A pass that adds many rows has the connection's page cache
// raised meanwhile (the size indexes take new entries at random places, and a cache
// smaller than them evicts and re-reads pages for every row); the last batch closed
// puts the cache back. A bulk batch, the first opened for the file pass of a tree that
// has no row on a catalogue of at most kBulkCatalogueRows rows, drops the indexes that
// the comparison makes once its checksums are in (kDeferredIndexNames) and writes under
// a rollback journal; the last batch closed commits, with those indexes left out, and
// sets the write-ahead log again: a first scan then costs about a third less.
// The catalogue's CatalogueWriteState holds the count of open batches, the transaction, the
// cache setting and the journal, under its CatalogueBatchLock.
class CatalogueWriteBatch {
 public:
  // run: the scan's, whose catalogue the batch writes through, whose trouble record notes
  // a failed commit and whose events get its failure lines; it must outlive the batch.
  // newTree: the batch holds the file pass of a tree that had no row when its scan began.
  explicit CatalogueWriteBatch(ScanContext& run, bool newTree = false);
  ~CatalogueWriteBatch();
  CatalogueWriteBatch(const CatalogueWriteBatch&) = delete;
  CatalogueWriteBatch& operator=(const CatalogueWriteBatch&) = delete;

 private:
  Catalogue& catalogue_;
  RunStatus& status_;
  CheckEvents& events_;
};

}  // namespace sondmark
