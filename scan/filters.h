// What a check leaves out of both trees: entries excluded by pattern (and the files named
// Thumbs.db, always), files outside a size range, and directories on another file system
// than their tree's top. The scan applies the patterns and the file system rule; the
// comparison applies the size range.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sondmark {

// One --exclude pattern, read once: a shell glob (fnmatch). One without a "/" is matched
// against an entry's name, one with a "/" against its path below the tree's top ("*" then
// stays within one name); a trailing "/" makes it match directories only, a leading "/"
// is allowed.
struct ExcludePattern {
  explicit ExcludePattern(std::string_view pattern);
  std::string glob;  // the pattern without its trailing and leading "/"
  bool directoriesOnly = false;
  bool onPath = false;  // matched against the path below the top
};

struct ScanFilters {
  std::vector<ExcludePattern> excludes;
  // The sizes that take part, both included. Size 0 never takes part.
  std::uint64_t minSize = 0;
  std::uint64_t maxSize = std::numeric_limits<std::uint64_t>::max();
  // Directories on another device than the tree's top are not entered.
  bool oneFileSystem = false;

  // Adds an --exclude pattern.
  void Exclude(std::string_view pattern) { excludes.emplace_back(pattern); }
  // Whether some pattern is matched against paths below the top, which the walk then makes.
  bool HasPathPatterns() const {
    for (const ExcludePattern& pattern : excludes) {
      if (pattern.onPath) return true;
    }
    return false;
  }

  bool HasSizeBounds() const {
    return minSize > 1 || maxSize != std::numeric_limits<std::uint64_t>::max();
  }
};

// Whether the entry is left out: name is its name, relPath its path below the tree's top
// (names joined by "/"; read only when HasPathPatterns), directory whether it is a
// directory (links followed). Files named exactly "Thumbs.db" are always left out.
bool IsExcluded(const ScanFilters& filters, std::string_view name, std::string_view relPath,
                bool directory);

// A size as the command line gives it: decimal bytes, or with a suffix K, M or G (either
// case) for 1024, 1024^2, 1024^3. Nothing for an empty, malformed or too large text.
std::optional<std::uint64_t> ParseSize(std::string_view text);

}  // namespace sondmark
