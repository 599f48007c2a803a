// The catalogue's health: faults of the current check (rows that could not be stored, a
// damaged file) that make its answer unknown, the checks made when the catalogue is
// opened, the moving aside of a damaged file, and the marker of an open catalogue that
// tells the next run whether this one closed it cleanly.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace sondmark {

// What opening found, for the log lines of OpenCatalogue.
struct CatalogueOpenReport {
  std::string checkLine;   // the check made and how long it took, or empty
  std::string movedAside;  // the line about a damaged file moved aside, or empty
};

// The health of one catalogue (a member of its Catalogue): the faults of the current
// check, the damage seen, this run's marker, and what its open found of the seal and
// the file. The fault and the damage are safe from any thread; the open state (marker,
// seal, file opened) needs the owning catalogue's CatalogueOpenLock.
class CatalogueHealth {
 public:
  // The lock held: the owning catalogue's CatalogueOpenLock.
  using OpenHeld = std::unique_lock<std::mutex>;

  CatalogueHealth() = default;
  CatalogueHealth(const CatalogueHealth&) = delete;
  CatalogueHealth& operator=(const CatalogueHealth&) = delete;

  // Records a failed catalogue statement of the current check. code is SQLite's
  // (extended) result code and message its text. SQLITE_CORRUPT and SQLITE_NOTADB mark
  // the catalogue damaged (also for the next run, see the marker); SQLITE_FULL, and any
  // failure when writing is set (a failed insert, update, delete or commit), mark rows not
  // stored. Other failures of reads are not recorded here.
  void NoteFailure(int code, std::string_view message, bool writing);
  // The same with the connection's current code and message.
  void NoteFailure(sqlite3* db, int code, bool writing);

  // Why the answer of the current check cannot be trusted, as the comparison's failure
  // line says it: the message "the catalogue could not be written: database or disk is
  // full" or "the catalogue is damaged: database disk image is malformed" (the first fault
  // of the check) with its SQLite code; ok when no fault was recorded.
  Status Fault() const;
  // Forgets the faults of the last check (a new GO). Damage stays recorded for the marker.
  void ResetFault();

  // Opens the catalogue file at path for the run and makes sure it can be trusted:
  // something other than a file at path, a file SQLite calls damaged (SQLITE_CORRUPT,
  // SQLITE_NOTADB) or that fails its check, and a file an earlier run found damaged, is
  // moved aside as "<path>.damaged-<date>" (with its -wal and -shm files) and a new one
  // is made. A file that its seal shows byte for byte as the last clean close left it (see
  // SealClosed), after no unclean run, needs no check; any other file (no seal, a seal
  // that does not fit, a run that did not close it) is checked with `PRAGMA
  // integrity_check`, which also compares every index with its table. The seal is removed
  // either way: the file is about to change. configure runs on every connection opened,
  // before it is checked. Returns SQLite's code of the open (the connection, possibly
  // unusable, in *db either way) and fills report. On success the file opened is the one
  // that SealClosed may seal. Writes this run's marker. Needs CatalogueOpenLock, which
  // openHeld holds (asserted in debug builds, as by the members below).
  int OpenTrusted(const std::string& path, sqlite3** db, CatalogueOpenReport* report,
                  void (*configure)(sqlite3*), const OpenHeld& openHeld);

  // Ends this run's marker at a clean close: removed, unless damage was recorded, which
  // the marker then says for the next run. Needs CatalogueOpenLock.
  void CloseMarker(const OpenHeld& openHeld);

  // Whether the file at path is still the one that the last successful OpenTrusted opened
  // (same device and inode): false once another program moved it aside, removed or
  // replaced it. Needs CatalogueOpenLock.
  bool OpenedInPlace(const std::string& path, const OpenHeld& openHeld) const;

  // Seals the catalogue at path, which this process has just closed: its size and a
  // 128-bit hash of all its bytes go into "<path>.sealed". Only the file that this run's
  // open trusted (found sealed, checked in full or made new) is sealed: for another file
  // at path (moved there by another program meanwhile) nothing is done, its seal left as
  // it is. The next open that finds the file byte for byte as sealed (and no marker of an
  // unclean run, no write-ahead log) trusts it without reading it through the check:
  // nothing has written to it since this program left it sound. Nothing is sealed (and an
  // older seal is removed) when damage was recorded or the close left a write-ahead log:
  // another connection is still open, or changes are not all in the file. A file that the
  // open found sealed, and that has kept the device, inode, size and modification and
  // change times it had then, gets that seal again without being read (the open only
  // counts on this for a file that had not been modified for a while: not racily clean by
  // platform/file_state.h, so that a later write shows in its times; a write that did not
  // show would only make the next open run the check). Call after closing the connection
  // and before CloseMarker; needs CatalogueOpenLock. Failures only mean no seal.
  void SealClosed(const std::string& path, const OpenHeld& openHeld);

  // How long before a look at the catalogue's file it must last have been modified for a
  // later write to count as showing in its times; a negative age restores the built-in
  // ones. For tests; not meant to be called while the catalogue is open.
  void SetUnchangedAge(std::chrono::milliseconds age);

 private:
  // The marker of this run's open catalogue: a file "<catalogue>.open-<pid>-<random>"
  // beside it, created at open and held under an exclusive flock while the catalogue is
  // open. A marker that nobody holds was left by a run that ended without closing the
  // catalogue (killed, crashed, power lost); one whose text is "damaged" by a run whose
  // statements found the file damaged. One file per run, so that two programs using the
  // catalogue at once (a window and a batch check) never take each other's open file for
  // a crash.
  struct Marker {
    UniqueFd fd;
    std::string path;
  };
  // The seal that the open found fitting, and the file's state (stat) looked at before it
  // was read through.
  struct SealedState {
    std::string line;
    struct stat state;
  };
  struct FileIdentity {
    dev_t device;
    ino_t inode;
  };

  void WriteOwnMarker(const std::string& path);
  bool UnchangedForAWhile(const struct stat& st) const;

  // FaultLock (faultLock_) guards fault_, the first fault of the current check.
  mutable std::mutex faultLock_;
  Status fault_;
  // Set when a statement found the open catalogue damaged; cleared when a sound file is
  // opened. Read when the catalogue closes, to leave the marker saying so.
  std::atomic<bool> damageSeen_{false};
  // Guarded by the owning catalogue's CatalogueOpenLock: this run's marker; the seal the
  // open found, kept only when the file had been left alone for a while at that look
  // (UnchangedForAWhile), so that any write after it gives the file other times; the
  // device and inode of the file the last successful open trusted (only that file may be
  // sealed at its close).
  Marker ownMarker_;
  std::optional<SealedState> sealedAtOpen_;
  std::optional<FileIdentity> openedFile_;
  // One racy window for both kinds of file system, set by tests (negative: none set).
  std::atomic<std::chrono::milliseconds::rep> unchangedAgeForTests_{-1};
};

// On the current catalogue's health (see CurrentCatalogue in catalogue.h); with no
// catalogue in use, nothing is recorded and the fault is ok. Safe from any thread.
void NoteCatalogueFailure(int code, std::string_view message, bool writing);
void NoteCatalogueFailure(sqlite3* db, int code, bool writing);
Status CatalogueFault();
void ResetCatalogueFault();

// Sets SQLite's error log so that corruption found by any statement, on any thread, is
// recorded as damage of the current catalogue even where the caller goes on without
// looking at the code. Must run before SQLite is first used; later calls, and a call after
// SQLite has started (the library refuses it then), do nothing.
void InstallCatalogueErrorLog();

// Leaves a marker beside the catalogue at path that makes the next open move the file
// aside (for a damage found by a check on demand, which changes nothing itself).
void MarkCatalogueDamaged(const std::string& path);

// Moves the file at path (and its -wal and -shm files) aside as "<path>.damaged-<date>";
// returns the new path, or the rename's failure.
Result<std::string> MoveCatalogueAside(const std::string& path);

// Runs the check pragma ("integrity_check" or "quick_check") on db: nothing when the
// file is sound, else what was found in one line (the first problem and the number of
// others, or the error text).
std::optional<std::string> CheckCatalogueFile(sqlite3* db, std::string_view pragma);

}  // namespace sondmark
