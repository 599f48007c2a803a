// The catalogue's health: the faults of the current check, the checks of the file when it
// is opened, moving a damaged file aside, and the per-run marker of an open catalogue.
#include "catalogue/catalogue_health.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_testing.h"
#include "platform/file_state.h"
#include "platform/unique_fd.h"

namespace sondmark {

namespace {

bool IsDamageCode(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void ErrorLog(void*, int code, const char*) {
  // Only the code is used: the message names a line of the library's source.
  if (IsDamageCode(code)) NoteCatalogueFailure(code, sqlite3_errstr(code), false);
}

// A marker file: open, and locked once it is this run's or found left behind.
struct Marker {
  UniqueFd fd;
  std::string path;
};

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string MarkerPrefix(const std::string& path) { return path + ".open-"; }

// The markers of earlier runs that nobody holds any more, locked by us, and whether one
// of them says "damaged".
struct StaleMarkers {
  std::vector<Marker> markers;
  bool damaged = false;
};

// ownPath: this run's own marker, which is no stale one.
StaleMarkers FindStaleMarkers(const std::string& path, const std::string& ownPath) {
  StaleMarkers stale;
  const std::string folder = FolderOf(path);
  const std::string prefix = MarkerPrefix(path);
  const std::string namePrefix = prefix.substr(folder.size() + (folder == "/" ? 0 : 1));
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return stale;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(namePrefix)) continue;
    const std::string markerPath = folder + (folder == "/" ? "" : "/") + std::string(name);
    if (markerPath == ownPath) continue;
    UniqueFd fd(open(markerPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) continue;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its run is still going
    struct stat st {};
    // A run that closed cleanly removes its marker just before letting it go.
    if (fstat(fd.get(), &st) != 0 || st.st_nlink == 0) continue;
    char text[16] = {};
    const ssize_t n = pread(fd.get(), text, sizeof text - 1, 0);
    if (n > 0 && std::string_view(text, static_cast<std::size_t>(n)).starts_with("damaged")) {
      stale.damaged = true;
    }
    stale.markers.push_back(Marker{std::move(fd), markerPath});
  }
  closedir(dir);
  return stale;
}

void RemoveMarkers(std::vector<Marker>& markers) {
  for (Marker& marker : markers) {
    unlink(marker.path.c_str());
    marker.fd.Reset();
  }
  markers.clear();
}

// ---- the seal of a cleanly closed catalogue ----
//
// "<catalogue>.sealed" holds one line: "sondmark catalogue seal 2 <size> <hashes>", the
// file's size in bytes and the 128-bit XXH3 hashes of its first and second halves in
// hexadecimal, one after the other. The hash is of the content, not of times: a write from
// outside in the same clock tick as the close, a restored backup or a bit flipped on the
// disk all change it. The halves are hashed side by side, on two threads, which halves
// the time that opening and closing a large catalogue spend on it; a seal of another
// version (the single hash of version 1) matches nothing, so the check runs once.

std::string SealPath(const std::string& path) { return path + ".sealed"; }

bool Exists(const std::string& path) {
  struct stat st {};
  // Anything but "no such file" counts as there: only a sure absence lets the check go.
  return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The XXH3 hash of the bytes [begin, end) of the open file, read with pread; nothing when
// they cannot all be read.
std::optional<XXH128_hash_t> HashOfRange(int fd, std::uint64_t begin, std::uint64_t end) {
  const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                       &XXH3_freeState);
  if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) return std::nullopt;
  // Reads of up to 1 MiB into a buffer no larger than the range, left unfilled until read
  // into: a small catalogue costs no megabyte of zeroed pages.
  const auto bufferSize =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(end - begin, 1, std::uint64_t{1} << 20));
  const auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
  for (std::uint64_t at = begin; at < end;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, end - at));
    const ssize_t n = pread(fd, buffer.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // an error, or the file ended early
    XXH3_128bits_update(state.get(), buffer.get(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return XXH3_128bits_digest(state.get());
}

// The seal line of the regular file at path, read through once; nothing when it cannot
// be read whole, or changed size while it was read.
std::optional<std::string> SealOfFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t half = size / 2;
  // The first half on a thread of its own when there is enough of it to pay for one.
  constexpr std::uint64_t kThreadFrom = std::uint64_t{4} << 20;
  std::optional<XXH128_hash_t> first;
  std::jthread firstHalf;
  if (half >= kThreadFrom) {
    firstHalf = std::jthread([&] { first = HashOfRange(fd.get(), 0, half); });
  } else {
    first = HashOfRange(fd.get(), 0, half);
  }
  const std::optional<XXH128_hash_t> second = HashOfRange(fd.get(), half, size);
  if (firstHalf.joinable()) firstHalf.join();
  // Nothing past the end: a file that grew meanwhile is not the file that was sealed.
  char probe = 0;
  if (!first || !second || pread(fd.get(), &probe, 1, static_cast<off_t>(size)) != 0) {
    return std::nullopt;
  }
  char line[128];
  std::snprintf(line, sizeof line, "sondmark catalogue seal 2 %llu %016llx%016llx%016llx%016llx\n",
                static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(first->high64),
                static_cast<unsigned long long>(first->low64),
                static_cast<unsigned long long>(second->high64),
                static_cast<unsigned long long>(second->low64));
  return std::string(line);
}

// The text of the seal file of the catalogue at path (at most a line's length), or empty.
std::string ReadSeal(const std::string& path) {
  UniqueFd fd(open(SealPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return {};
  char text[128];
  const ssize_t n = pread(fd.get(), text, sizeof text, 0);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string{};
}

// The seal that the open found fitting, and the file's state (stat) looked at before it was
// read through, for the close to seal a file that has not changed since without reading it
// again.
struct FoundSeal {
  std::string line;
  struct stat state;
};

bool SameFileState(const struct stat& a, const struct stat& b) {
  return Unchanged(StateOf(a), StateOf(b));
}

// Whether the catalogue at path is byte for byte what its seal says, with no write-ahead
// log beside it (whose frames would be part of its content). *found: the seal and the state
// of the file before it was read, when it fits.
bool MatchesSeal(const std::string& path, std::optional<FoundSeal>* found) {
  const std::string seal = ReadSeal(path);
  if (seal.empty() || Exists(path + "-wal")) return false;
  // The size first: a file that grew or shrank is not read through for nothing.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const std::string sizeField = "sondmark catalogue seal 2 " + std::to_string(st.st_size) + " ";
  if (!seal.starts_with(sizeField)) return false;
  const std::optional<std::string> now = SealOfFile(path);
  if (!now || *now != seal) return false;
  *found = FoundSeal{seal, st};
  return true;
}

// The device and inode of the file at path; nothing when it cannot be looked at.
std::optional<std::pair<dev_t, ino_t>> IdentityOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

void CatalogueHealth::WriteOwnMarker(const std::string& path) {
  if (ownMarker_.fd.valid()) return;
  std::uint64_t random = 0;
  if (getrandom(&random, sizeof random, 0) != sizeof random) {
    random =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "%ld-%016llx", static_cast<long>(getpid()),
                static_cast<unsigned long long>(random));
  std::string markerPath = MarkerPrefix(path) + suffix;
  UniqueFd fd(open(markerPath.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
  // Without a marker the next run still finds no seal (this open removes it): it checks in full.
  if (!fd.valid()) return;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || write(fd.get(), "open\n", 5) != 5) {
    unlink(markerPath.c_str());
    return;
  }
  ownMarker_ = CatalogueHealth::Marker{std::move(fd), std::move(markerPath)};
}

// Whether the file's last modification and change lie far enough before now for a later
// write to show in its times: it is not racily clean (platform/file_state.h).
bool CatalogueHealth::UnchangedForAWhile(const struct stat& st) const {
  const std::int64_t forTests = unchangedAgeForTests_.load();
  const FileState state = StateOf(st);
  const std::int64_t now = FileClockNow();
  return forTests >= 0 ? !RacilyClean(state, now, std::chrono::milliseconds(forTests))
                       : !RacilyClean(state, now);
}

void CatalogueHealth::NoteFailure(int code, std::string_view message, bool writing) {
  std::string text;
  if (IsDamageCode(code)) {
    damageSeen_ = true;
    text = "the catalogue is damaged: ";
  } else if (writing || (code & 0xff) == SQLITE_FULL) {
    text = "the catalogue could not be written: ";
  } else {
    return;
  }
  text.append(message);
  std::lock_guard lock(faultLock_);
  if (fault_.ok()) fault_ = Status::FromSqlite(code, std::move(text));
}

void CatalogueHealth::NoteFailure(sqlite3* db, int code, bool writing) {
  // The library's text for the code names the fault; a plain SQL error is better told by
  // the connection's message.
  const char* message =
      (code & 0xff) == SQLITE_ERROR && db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  NoteFailure(code, message ? message : "unknown error", writing);
}

Status CatalogueHealth::Fault() const {
  std::lock_guard lock(faultLock_);
  return fault_;
}

void CatalogueHealth::ResetFault() {
  std::lock_guard lock(faultLock_);
  fault_ = Status();
}

void NoteCatalogueFailure(int code, std::string_view message, bool writing) {
  if (Catalogue* catalogue = CurrentCatalogue())
    catalogue->Health().NoteFailure(code, message, writing);
}

void NoteCatalogueFailure(sqlite3* db, int code, bool writing) {
  if (Catalogue* catalogue = CurrentCatalogue()) catalogue->Health().NoteFailure(db, code, writing);
}

Status CatalogueFault() {
  Catalogue* catalogue = CurrentCatalogue();
  return catalogue != nullptr ? catalogue->Health().Fault() : Status();
}

void ResetCatalogueFault() {
  if (Catalogue* catalogue = CurrentCatalogue()) catalogue->Health().ResetFault();
}

void InstallCatalogueErrorLog() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_LOG, ErrorLog, nullptr); });
}

Result<std::string> MoveCatalogueAside(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d-%H%M%S", &local);
  std::string target = path + ".damaged-" + date;
  struct stat st {};
  for (int n = 2; lstat(target.c_str(), &st) == 0; ++n) {
    target = path + ".damaged-" + date + "-" + std::to_string(n);
  }
  if (rename(path.c_str(), target.c_str()) != 0) return Status::FromErrno(errno);
  for (const char* suffix : {"-wal", "-shm"}) {
    // Its log holds part of its content, and must never be taken for the new file's.
    const std::string from = path + suffix;
    if (rename(from.c_str(), (target + suffix).c_str()) != 0 && errno != ENOENT) {
      unlink(from.c_str());
    }
  }
  return target;
}

std::optional<std::string> CheckCatalogueFile(sqlite3* db, std::string_view pragma) {
  // At most a few problems are listed: one is enough to move the file aside.
  const std::string sql = "PRAGMA " + std::string(pragma) + "(10)";
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  // Each answer row may hold several lines; headings ("*** in database main ***") only
  // say where the lines that follow belong.
  std::vector<std::string> lines;
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      std::string_view rest = text ? text : "";
      while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty() && !line.starts_with("***")) lines.emplace_back(line);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      }
    }
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) return std::string(sqlite3_errstr(rc));
  if (lines.size() == 1 && lines[0] == "ok") return std::nullopt;
  if (lines.empty()) return std::string("no answer");
  // One line, for the log and standard error: the first problem and how many others.
  std::string found = lines[0];
  if (lines.size() > 1) {
    found += " (and " + std::to_string(lines.size() - 1) + " more)";
  }
  return found;
}

int CatalogueHealth::OpenTrusted(const std::string& path, sqlite3** db, CatalogueOpenReport* report,
                                 void (*configure)(sqlite3*),
                                 [[maybe_unused]] const OpenHeld& openHeld) {
  assert(openHeld.owns_lock());
  *db = nullptr;
  openedFile_.reset();
  StaleMarkers stale = FindStaleMarkers(path, ownMarker_.path);
  WriteOwnMarker(path);

  std::string damage;  // why the file at path is moved aside, empty while it is not
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    damage = "it is not a file";
  } else if (stale.damaged) {
    damage = "an earlier run found it damaged";
  }
  bool afterCrash = !stale.markers.empty();
  // Read before anything opens the file; the seal goes at once, since this run is about
  // to change the file (a run that ends without closing it leaves no seal that fits).
  const auto sealStart = std::chrono::steady_clock::now();
  std::optional<FoundSeal> found;
  const bool sealed = damage.empty() && !afterCrash && MatchesSeal(path, &found);
  sealedAtOpen_.reset();
  if (sealed && UnchangedForAWhile(found->state)) {
    sealedAtOpen_ = SealedState{std::move(found->line), found->state};
  }
  unlink(SealPath(path).c_str());
  int rc = SQLITE_OK;
  // At most two files are opened: the one found, and a new one when that was damaged.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!damage.empty()) {
      if (*db != nullptr) {
        sqlite3_close_v2(*db);
        *db = nullptr;
      }
      const Result<std::string> moved = MoveCatalogueAside(path);
      std::string line = "The catalogue " + path;
      line += " is damaged (";
      line += damage;
      if (!moved) {
        line += ") and could not be moved aside: ";
        line += moved.status().message();
        report->movedAside = std::move(line);
        return SQLITE_CANTOPEN;
      }
      line += "): moved aside as ";
      line += *moved;
      line += "; a new one is made and every file is read anew";
      report->movedAside = std::move(line);
      damage.clear();
      afterCrash = false;
    }
    rc = sqlite3_open(path.c_str(), db);
    if (rc != SQLITE_OK) return rc;
    configure(*db);
    // A file that is not a database, or whose size does not hold its pages, opens
    // without complaint; the first read finds out.
    rc = sqlite3_exec(*db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (IsDamageCode(rc)) {
      damage = sqlite3_errstr(rc);
      continue;
    }
    if (rc != SQLITE_OK) return rc;
    if (attempt > 0) break;  // a new file needs no check
    if (sealed) {
      report->checkLine = "Checked the catalogue (unchanged since its last clean close): ok in " +
                          std::to_string(MillisecondsSince(sealStart)) + " ms";
      break;
    }
    // A file that is not as a clean close of this program sealed it was changed by
    // something else: a run that ended without closing it (a disk may have lost writes it
    // had acknowledged), a catalogue from before seals, another program, a restored
    // backup, a flipped bit. The full check reads every page and also compares every index
    // with its table: a changed entry of an index alone passes the quick check, and would
    // give wrong answers from then on. A file made just now by this open checks at once.
    const auto start = std::chrono::steady_clock::now();
    const std::optional<std::string> problems = CheckCatalogueFile(*db, "integrity_check");
    const long long ms = MillisecondsSince(start);
    report->checkLine = std::string("Checked the catalogue") +
                        (afterCrash ? " after a run that did not close it" : "") +
                        " (integrity_check): " + (problems ? "damaged" : "ok") + " in " +
                        std::to_string(ms) + " ms";
    if (!problems) break;
    damage = *problems;
  }
  if (rc == SQLITE_OK) {
    RemoveMarkers(stale.markers);
    if (const auto identity = IdentityOf(path)) {
      openedFile_ = FileIdentity{identity->first, identity->second};
    }
  }
  // The file now open is sound or new: what was found before is past.
  damageSeen_ = false;
  ResetFault();
  return rc;
}

void MarkCatalogueDamaged(const std::string& path) {
  // Nobody holds it, so the next open takes it for a marker left behind, and reads it.
  const std::string markerPath = MarkerPrefix(path) + "checked-" + std::to_string(getpid());
  UniqueFd fd(open(markerPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
  if (fd.valid() && write(fd.get(), "damaged\n", 8) != 8) unlink(markerPath.c_str());
}

bool CatalogueHealth::OpenedInPlace(const std::string& path,
                                    [[maybe_unused]] const OpenHeld& openHeld) const {
  assert(openHeld.owns_lock());
  const auto now = IdentityOf(path);
  return openedFile_ && now && now->first == openedFile_->device &&
         now->second == openedFile_->inode;
}

void CatalogueHealth::SealClosed(const std::string& path, const OpenHeld& openHeld) {
  const std::optional<SealedState> atOpen = std::exchange(sealedAtOpen_, std::nullopt);
  // Only the file that this run's open trusted: one that another program put at the path
  // meanwhile (a batch run that moved this one aside, a restored backup) is not this run's
  // to vouch for, nor is its seal this run's to remove.
  const bool ours = OpenedInPlace(path, openHeld);
  openedFile_.reset();
  if (!ours) return;
  const std::string sealPath = SealPath(path);
  unlink(sealPath.c_str());
  if (damageSeen_.load() || Exists(path + "-wal")) return;
  // A file in the state its open found it in has the seal it had then.
  struct stat st {};
  const bool unchanged = atOpen && stat(path.c_str(), &st) == 0 && SameFileState(st, atOpen->state);
  const std::optional<std::string> seal = unchanged ? atOpen->line : SealOfFile(path);
  if (!seal) return;
  // Written aside and renamed, so that a reader never takes half a line for a seal.
  const std::string partPath = sealPath + ".part-" + std::to_string(getpid());
  UniqueFd fd(open(partPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return;
  const bool written =
      write(fd.get(), seal->data(), seal->size()) == static_cast<ssize_t>(seal->size());
  fd.Reset();
  if (!written || rename(partPath.c_str(), sealPath.c_str()) != 0) unlink(partPath.c_str());
}

void CatalogueHealth::CloseMarker([[maybe_unused]] const OpenHeld& openHeld) {
  assert(openHeld.owns_lock());
  if (!ownMarker_.fd.valid()) return;
  if (damageSeen_.load()) {
    // The next run moves the file aside before it trusts any of it.
    if (ftruncate(ownMarker_.fd.get(), 0) != 0 ||
        pwrite(ownMarker_.fd.get(), "damaged\n", 8, 0) != 8) {
      // Left as "open", the marker still makes the next run check the whole file.
    }
  } else {
    unlink(ownMarker_.path.c_str());
  }
  ownMarker_.fd.Reset();
  ownMarker_.path.clear();
}

void CatalogueHealth::SetUnchangedAge(std::chrono::milliseconds age) {
  unchangedAgeForTests_ = age.count() < 0 ? -1 : age.count();
}

void SetUnchangedAgeForTesting(std::chrono::milliseconds age) {
  if (Catalogue* catalogue = CurrentCatalogue()) catalogue->Health().SetUnchangedAge(age);
}

}  // namespace sondmark
