// IsExcluded and ParseSize: the pattern rule of the exclusions and the size texts of the
// command line.
#include "scan/filters.h"

#include <fnmatch.h>

namespace sondmark {

ExcludePattern::ExcludePattern(std::string_view pattern) {
  directoriesOnly = pattern.size() > 1 && pattern.ends_with('/');
  if (directoriesOnly) pattern.remove_suffix(1);
  // The trailing "/" is gone by now but a leading one still counts: "build/" is matched by name at
  // any depth, while "/build" is matched by path as "build", so only directly below the top.
  onPath = pattern.find('/') != std::string_view::npos;
  if (onPath && pattern.starts_with('/')) pattern.remove_prefix(1);
  glob.assign(pattern);
}

bool IsExcluded(const ScanFilters& filters, std::string_view name, std::string_view relPath,
                bool directory) {
  // Tested before the shortcut for an empty pattern list, so that it holds without patterns too.
  if (!directory && name == "Thumbs.db") return true;
  if (filters.excludes.empty()) return false;
  // fnmatch reads terminated texts: each is made once per entry, the path only when a
  // pattern reads it.
  const std::string nameText(name);
  std::string pathText;
  bool pathMade = false;
  for (const ExcludePattern& pattern : filters.excludes) {
    if (pattern.directoriesOnly && !directory) continue;
    if (pattern.onPath && !pathMade) {
      pathText.assign(relPath);
      pathMade = true;
    }
    if (pattern.onPath ? fnmatch(pattern.glob.c_str(), pathText.c_str(), FNM_PATHNAME) == 0
                       : fnmatch(pattern.glob.c_str(), nameText.c_str(), 0) == 0) {
      return true;
    }
  }
  return false;
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K': unit = 1024; break;
      case 'm':
      case 'M': unit = 1024 * 1024; break;
      case 'g':
      case 'G': unit = 1024 * 1024 * 1024; break;
      default: break;
    }
    // A unit other than 1 means a suffix was read. A bare "K" leaves an empty text, which the next
    // check refuses.
    if (unit != 1) text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 gives exactly the 64-bit maximum and passes; digit 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // The unit can still overflow a number that fitted: 17179869183G passes, 17179869184G would be
  // 2^64.
  if (value > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
  return value * unit;
}

}  // namespace sondmark
