// B's look-up sets: open-addressing sets of (size, checksum) and (size, mtime) keys over
// the rows of filesB, and the look-up of a row of filesA in them by the rule of its mode.
#include "compare/match_sets.h"

#include <xxhash.h>

#include <algorithm>
#include <cassert>
#include <optional>

namespace sondmark {

namespace {

// A null holders means that the set has no such key. Another holder is asked for first, so kItself
// is given only when there is none.
Found FoundIn(const Holders* holders, FileIdentity file) {
  if (holders == nullptr) return Found::kNothing;
  if (holders->Other(file)) return Found::kCopy;
  return holders->OnlyItself(file) ? Found::kItself : Found::kNothing;
}

// The size of an open-addressing table that holds keys keys at most half full: a power of
// two, at least 1024.
std::size_t TableSizeFor(std::size_t keys) {
  // Being a power of two lets size - 1 serve as the mask that wraps a probe. 512 keys fit 1024
  // slots; 513 need 2048.
  std::size_t size = 1024;
  while (size < keys * 2) size *= 2;
  return size;
}

// Moves the used slots of an open-addressing table into a new one of size slots (a power of
// two), each to the first free slot at or after where its hash points.
template <typename Slot, typename IsUsed, typename HashOf>
void RehashSlots(std::vector<Slot>& slots, std::size_t size, const IsUsed& isUsed,
                 const HashOf& hashOf) {
  // The old slots are moved out first, so that slots can be refilled with free ones while they are
  // read.
  std::vector<Slot> old = std::move(slots);
  slots.assign(size, Slot{});
  const std::size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (!isUsed(slot)) continue;
    // No keys are compared, as those of the old table are distinct already. The probe ends only at
    // a free slot, so size must exceed the number of used slots.
    std::size_t at = hashOf(slot) & mask;
    while (isUsed(slots[at])) at = (at + 1) & mask;
    slots[at] = slot;
  }
}

std::uint64_t KeyFingerprint(std::int64_t size, std::string_view text) {
  std::uint64_t h = XXH3_64bits(text.data(), text.size());  // the text, then the size
  h ^= static_cast<std::uint64_t>(size) * 0x9e3779b97f4a7c15ULL;
  h = (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ULL;
  // The table takes its slot from the low bits, so the high ones are folded into them.
  h ^= h >> 32;
  // A print of 0 marks a free slot in KeySet, so no key may have it.
  return h == 0 ? 1 : h;
}

std::int32_t Micros(std::int64_t nsec) { return static_cast<std::int32_t>(nsec / 1000); }

}  // namespace

// ---- KeySet -------------------------------------------------------------------------

void KeySet::Reserve(std::size_t keys, std::size_t textBytes) {
  // Room for keys more than there are, so that inserting them needs no rehash on the way: 600 into
  // an empty set give 2048 slots. The table never shrinks here.
  const std::size_t size = TableSizeFor(used_ + keys);
  if (size > slots_.size()) Rehash(size);
  keys_.reserve(keys_.size() + keys);
  text_.reserve(text_.size() + keys * textBytes);
}

void KeySet::Insert(std::int64_t size, std::string_view text, FileIdentity file) {
  // Comes before the probe, as a rehash changes mask_ and every position. It makes the first table
  // (0 slots become 1024), and by keeping half the slots free it ensures that the probes here and
  // in Find end. The 513th key takes 1024 slots to 2048.
  if ((used_ + 1) * 2 > slots_.size()) Rehash(std::max<std::size_t>(1024, slots_.size() * 2));
  const std::uint64_t print = KeyFingerprint(size, text);
  for (std::size_t at = print & mask_;; at = (at + 1) & mask_) {
    Slot& slot = slots_[at];
    if (slot.print == 0) {
      slot.print = print;
      slot.key = static_cast<std::uint32_t>(keys_.size());
      // The text is kept as an offset, which stays right when text_ grows and moves; text_.size()
      // must therefore be read before the append.
      keys_.push_back(Key{size, text_.size(), text.size(), Holders{}});
      keys_.back().holders.Add(file);
      text_.append(text);
      ++used_;
      return;
    }
    // The print spares most text comparisons, but two keys can share one, so Equal decides. A key
    // met again gains a holder and takes no slot.
    if (slot.print == print && Equal(keys_[slot.key], size, text)) {
      keys_[slot.key].holders.Add(file);
      return;
    }
  }
}

const Holders* KeySet::Find(std::int64_t size, std::string_view text) const {
  // An empty set may have no slots at all to probe. The pointer returned points into keys_, which
  // a later Insert can move.
  if (used_ == 0) return nullptr;
  const std::uint64_t print = KeyFingerprint(size, text);
  for (std::size_t at = print & mask_;; at = (at + 1) & mask_) {
    const Slot& slot = slots_[at];
    if (slot.print == 0) return nullptr;
    if (slot.print == print && Equal(keys_[slot.key], size, text)) {
      return &keys_[slot.key].holders;
    }
  }
}

bool KeySet::Equal(const Key& key, std::int64_t size, std::string_view text) const {
  return key.size == size && std::string_view(text_).substr(key.textBegin, key.textSize) == text;
}

void KeySet::Rehash(std::size_t size) {
  RehashSlots(
      slots_, size, [](const Slot& slot) { return slot.print != 0; },
      [](const Slot& slot) { return slot.print; });
  // Must follow each change of the slot count, or probes would start at the wrong slots.
  mask_ = size - 1;
}

// ---- TimeSet ------------------------------------------------------------------------

void TimeSet::Insert(std::int64_t size, std::int64_t mtime, std::int64_t nsec, FileIdentity file) {
  // Each row goes in under two keys, so that Look can apply its rule by exact look-ups. A row at
  // second 100 with 5000 ns is kept as any time at 100 and as 100 with 5 microseconds: Look finds
  // it for 100 with nsec 0 and for 100 with 5900 ns, but not with 7000 ns.
  Add(size, mtime, 0, kAnyAtSecond, file);
  if (nsec == 0) {
    Add(size, mtime, 0, kWholeSecond, file);
  } else {
    Add(size, mtime, Micros(nsec), kMicroseconds, file);
  }
}

void TimeSet::Reserve(std::size_t rows) {
  // Twice the rows, for the two keys of each.
  const std::size_t size = TableSizeFor(used_ + 2 * rows);
  if (size > slots_.size()) Rehash(size);
}

Found TimeSet::Look(std::int64_t size, std::int64_t mtime, std::int64_t nsec,
                    FileIdentity file) const {
  if (nsec == 0) return FoundIn(Find(size, mtime, 0, kAnyAtSecond), file);
  // A time with a fraction matches a whole second, which may have lost its fraction, or the same
  // microsecond. The kinds stay apart: 500 ns gives 0 microseconds, yet is not looked up as a
  // whole second of that kind alone. The max relies on the order of Found's values.
  return std::max(FoundIn(Find(size, mtime, 0, kWholeSecond), file),
                  FoundIn(Find(size, mtime, Micros(nsec), kMicroseconds), file));
}

std::uint64_t TimeSet::Hash(std::int64_t size, std::int64_t time, std::int32_t micros, Kind kind) {
  std::uint64_t h = static_cast<std::uint64_t>(size) * 0x9e3779b97f4a7c15ULL;
  h ^= (h >> 29) ^ static_cast<std::uint64_t>(kind);
  h = (h ^ static_cast<std::uint64_t>(time)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(micros))) * 0x94d049bb133111ebULL;
  return h ^ (h >> 32);
}

void TimeSet::Add(std::int64_t size, std::int64_t time, std::int32_t micros, Kind kind,
                  FileIdentity file) {
  if ((used_ + 1) * 2 > slots_.size()) Rehash(std::max<std::size_t>(1024, slots_.size() * 2));
  for (std::size_t at = Hash(size, time, micros, kind) & mask_;; at = (at + 1) & mask_) {
    Slot& slot = slots_[at];
    if (slot.kind == kEmpty) {
      slot = Slot{size, time, Holders{}, micros, kind};
      slot.holders.Add(file);
      ++used_;
      return;
    }
    // The slot holds the whole key, so all four fields are compared and no print is needed.
    if (slot.kind == kind && slot.size == size && slot.time == time && slot.micros == micros) {
      slot.holders.Add(file);
      return;
    }
  }
}

const Holders* TimeSet::Find(std::int64_t size, std::int64_t time, std::int32_t micros,
                             Kind kind) const {
  if (used_ == 0) return nullptr;
  for (std::size_t at = Hash(size, time, micros, kind) & mask_;; at = (at + 1) & mask_) {
    const Slot& slot = slots_[at];
    if (slot.kind == kEmpty) return nullptr;
    if (slot.kind == kind && slot.size == size && slot.time == time && slot.micros == micros) {
      return &slot.holders;
    }
  }
}

void TimeSet::Rehash(std::size_t size) {
  // The hash is not stored in the slot, so it is made again from the slot's fields, which must be
  // the same that Add and Find hash.
  RehashSlots(
      slots_, size, [](const Slot& slot) { return slot.kind != kEmpty; },
      [](const Slot& slot) { return Hash(slot.size, slot.time, slot.micros, slot.kind); });
  mask_ = size - 1;
}

// ---- CopiesInB ----------------------------------------------------------------------

bool CopiesInB::Read(Catalogue& catalogue) {
  return ReadWorkingRows(catalogue, kWorkingTables[1], nullptr,
                         [this](const WorkingRow& row) { Add(row); });
}

void CopiesInB::Reserve(std::size_t rows) {
  checksums_.Reserve(rows, 40);
  if (quick_) allTimes_.reserve(rows);
}

void CopiesInB::Add(const WorkingRow& row) {
  // A row without a checksum counts only in quick mode and only by its time. Rows with a time also
  // go to allTimes_ in that mode, whether they have a checksum or not.
  if (!row.checksum.empty()) {
    checksums_.Insert(row.size, row.checksum, row.file);
  } else if (row.hasTime && quick_) {
    timesWithoutChecksum_.Insert(row.size, row.mtime, row.nsec, row.file);
  }
  if (row.hasTime && quick_) allTimes_.push_back(Time{row.size, row.mtime, row.nsec, row.file});
}

Found CopiesInB::Look(const WorkingRow& row) {
  const bool hasSum = !row.checksum.empty();
  const Found bySum =
      hasSum ? FoundIn(checksums_.Find(row.size, row.checksum), row.file) : Found::kNothing;
  // A copy found by checksum settles it; full mode and rows without a time have nothing else to go
  // by.
  if (bySum == Found::kCopy || !quick_ || !row.hasTime) return bySum;
  if (!hasSum && !allTimes_.empty()) {
    // The set of all times is made when a row of A without a checksum first needs it.
    times_.Reserve(allTimes_.size());
    for (const Time& t : allTimes_) times_.Insert(t.size, t.mtime, t.nsec, t.file);
    // Emptied so that the rows are not inserted again by the next call; this change of state is
    // why Look is not const.
    allTimes_.clear();
    allTimes_.shrink_to_fit();
  }
  // A row with a checksum was already compared with B's checksums, so its time is held only
  // against rows of B that have none. A row without one is held against the times of all. Two
  // files of equal size and time but different checksums are thus no match.
  return std::max(
      bySum,
      (hasSum ? timesWithoutChecksum_ : times_).Look(row.size, row.mtime, row.nsec, row.file));
}

}  // namespace sondmark
