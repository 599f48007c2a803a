// B's look-up sets: the rows of filesB held in memory as the matching rules look them up,
// (size, checksum) and (size, mtime) keys each with the files that hold them, so that
// every row of filesA is decided by a look-up or two instead of a join.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compare/working_tables.h"

namespace sondmark {

// The files that the rows of one key of a set stand for, rows of unknown identity left
// out: none (0), one (its fingerprint) or several (all ones).
struct Holders {
  static constexpr std::uint64_t kNone = 0;
  static constexpr std::uint64_t kSeveral = ~std::uint64_t{0};
  std::uint64_t print = kNone;

  void Add(FileIdentity file) {
    if (!file.Known() || print == kSeveral) return;
    if (print == kNone) {
      print = file.print;
    } else if (print != file.print) {
      print = kSeveral;
    }
  }
  // Whether a file other than file holds the key.
  bool Other(FileIdentity file) const {
    return file.Known() && print != kNone && print != file.print;
  }
  // Whether file holds the key and no other file does.
  bool OnlyItself(FileIdentity file) const { return file.Known() && print == file.print; }
};

// What the rules find for a row of filesA: no row of filesB of its key, rows that are only
// the file itself, or another file (a copy). Ordered, so that the best of several
// look-ups is their maximum.
enum class Found : std::uint8_t { kNothing, kItself, kCopy };

// A set of keys (a size and a text), each with the files that hold it: open
// addressing over 64-bit fingerprints, so that a look-up mostly touches one slot, with
// each key kept once (its text in one arena) so that a fingerprint that matches is
// confirmed exactly.
class KeySet {
 public:
  // Makes room for keys more keys of about textBytes bytes of text each, so that they go in
  // without the table and its key store growing on the way.
  void Reserve(std::size_t keys, std::size_t textBytes);
  // Adds the key, held by file.
  void Insert(std::int64_t size, std::string_view text, FileIdentity file);
  // The files that hold the key, or nullptr when the set has no such key.
  const Holders* Find(std::int64_t size, std::string_view text) const;

 private:
  struct Slot {
    std::uint64_t print = 0;  // 0: empty
    std::uint32_t key = 0;
  };
  struct Key {
    std::int64_t size;
    std::size_t textBegin, textSize;
    Holders holders;
  };

  bool Equal(const Key& key, std::int64_t size, std::string_view text) const;
  void Rehash(std::size_t size);

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
  std::vector<Key> keys_;
  std::string text_;
};

// The (size, mtime) pairs of a set of rows, each with the files that hold it, looked up as
// the quick rule compares times: whole seconds equal, and where both carry a sub-second
// part (nanoseconds not 0), that part to the microsecond. Three kinds of key share one
// set: any row at the second (kAnyAtSecond), a row without a sub-second part
// (kWholeSecond), and a row's time to the microsecond (kMicroseconds: the second and its
// microseconds apart, so that no 64-bit time overflows). Open addressing with each key held
// in its slot, so that a look-up mostly touches one cache line.
class TimeSet {
 public:
  void Insert(std::int64_t size, std::int64_t mtime, std::int64_t nsec, FileIdentity file);
  // Makes room for the keys of rows more rows without growing on the way.
  void Reserve(std::size_t rows);
  // What the rows of the set are for a row of this size, time and file.
  Found Look(std::int64_t size, std::int64_t mtime, std::int64_t nsec, FileIdentity file) const;

 private:
  enum Kind : std::uint8_t { kEmpty = 0, kAnyAtSecond, kWholeSecond, kMicroseconds };
  struct Slot {
    std::int64_t size = 0;
    std::int64_t time = 0;
    Holders holders;
    std::int32_t micros = 0;
    Kind kind = kEmpty;
  };
  // Four slots to a cache line.
  static_assert(sizeof(Slot) == 32);

  static std::uint64_t Hash(std::int64_t size, std::int64_t time, std::int32_t micros, Kind kind);
  void Add(std::int64_t size, std::int64_t time, std::int32_t micros, Kind kind, FileIdentity file);
  const Holders* Find(std::int64_t size, std::int64_t time, std::int32_t micros, Kind kind) const;
  void Rehash(std::size_t size);

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

// The rows of filesB as the rule of one mode looks them up: (size, checksum) of the rows
// with a checksum and, for the quick rule, (size, mtime) of all rows and of those without
// one, each key with the files that hold it.
class CopiesInB {
 public:
  explicit CopiesInB(bool quick) : quick_(quick) {}

  // Reads filesB of catalogue. False when a statement fails or a value has another type.
  bool Read(Catalogue& catalogue);
  // Makes room for rows rows of filesB with checksums of SHA-1's 40 letters.
  void Reserve(std::size_t rows);
  // Takes a row of filesB.
  void Add(const WorkingRow& row);
  // What the rows of filesB are for a row of filesA by the rule: kCopy when it has a copy.
  Found Look(const WorkingRow& row);

 private:
  struct Time {
    std::int64_t size, mtime, nsec;
    FileIdentity file;
  };
  bool quick_;
  KeySet checksums_;
  TimeSet timesWithoutChecksum_;
  // The times of every row, until a row of A without a checksum asks; then the set
  // times_.
  std::vector<Time> allTimes_;
  TimeSet times_;
};

}  // namespace sondmark
