// Manifests in the format of `hashdeep -c sha1`: the parser of their lines, the writer's
// header and file lines, and the set of sizes and checksums that a comparison asks.
#include "compare/manifest.h"

#include <charconv>
#include <vector>

#include "platform/console.h"

namespace sondmark {

namespace {

constexpr std::string_view kMagicLine = "%%%% HASHDEEP-1.0";
constexpr std::string_view kColumnsPrefix = "%%%% ";

char UpperHex(char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; }

char LowerHex(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether line begins the way a file line does: one digit or more, then a comma.
bool BeginsLikeFileLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsDigit(line[i])) ++i;
  return i > 0 && i < line.size() && line[i] == ',';
}

// Cuts at no more than most - 1 commas and leaves the rest whole as the last part: "3,SUM,/b/a,b"
// with most 3 gives "3", "SUM" and "/b/a,b". Even empty text gives one part, so back() may be
// called on the result. The parts are views into text and live no longer than it.
std::vector<std::string_view> SplitColumns(std::string_view text, std::size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) break;
    parts.push_back(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  parts.push_back(text);
  return parts;
}

}  // namespace

bool IsSha1Text(std::string_view text) {
  if (text.size() != 40) return false;
  for (const char c : text) {
    if (!IsDigit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F')) return false;
  }
  return true;
}

// Returns false so that a caller can return its result directly. The message is never empty, so
// error_ also serves as the flag that stops Line and End, and the first error is the one kept.
bool ManifestParser::Fail(std::string_view what) {
  error_ = "manifest line " + std::to_string(lineNumber_) + ": " + std::string(what);
  return false;
}

void ManifestParser::Flush() {
  if (!pending_) return;
  take_(std::move(*pending_));
  // Moving the entry out leaves the optional engaged; without the reset the next Flush would hand
  // over a moved-from entry.
  pending_.reset();
}

bool ManifestParser::Line(std::string_view line) {
  if (!error_.empty()) return false;
  ++lineNumber_;
  // The file line's name keeps its bytes; a CR is dropped only from the lines that hold
  // no name, where a manifest written with CR LF line ends would leave it.
  std::string_view trimmed = line;
  if (!trimmed.empty() && trimmed.back() == '\r') trimmed.remove_suffix(1);
  if (lineNumber_ == 1) {
    if (trimmed != kMagicLine) return Fail("not a hashdeep manifest (no \"%%%% HASHDEEP-1.0\")");
    return true;
  }
  if (columns_ == 0) {
    if (!trimmed.starts_with(kColumnsPrefix)) return Fail("no \"%%%% \" list of columns");
    const std::vector<std::string_view> names =
        SplitColumns(trimmed.substr(kColumnsPrefix.size()), std::string_view::npos);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == "size" && sizeColumn_ < 0) sizeColumn_ = static_cast<int>(i);
      if (names[i] == "sha1" && sha1Column_ < 0) sha1Column_ = static_cast<int>(i);
    }
    if (names.back() != "filename") return Fail("the last column is not filename");
    if (sizeColumn_ < 0) return Fail("no size column");
    if (sha1Column_ < 0) return Fail("no sha1 column");
    // Set last, as a columns_ other than 0 is what tells later calls that the header was read.
    columns_ = static_cast<int>(names.size());
    return true;
  }
  if (trimmed.starts_with("##")) {
    // A comment ends the name before it; a line after it that is no file line then has nothing to
    // continue and fails.
    Flush();
    return true;
  }
  // Tests and appends line, not trimmed, so that a CR inside a name survives. An empty line comes
  // here too and adds a bare line feed to the name.
  if (!BeginsLikeFileLine(line)) {
    if (!pending_) return Fail("not a size,sha1,filename line");
    pending_->path.append("\n").append(line);
    return true;
  }
  // The entry before is whole now and goes to take_ before this line is checked, so a caller may
  // already hold entries when Line returns false.
  Flush();
  const std::vector<std::string_view> parts =
      SplitColumns(line, static_cast<std::size_t>(columns_));
  if (parts.size() != static_cast<std::size_t>(columns_)) {
    return Fail("has " + std::to_string(parts.size()) + " of the " + std::to_string(columns_) +
                " columns");
  }
  ManifestEntry entry;
  const std::string_view size = parts[static_cast<std::size_t>(sizeColumn_)];
  // from_chars stops at the first character that does not belong to the number, so "12x" is caught
  // by end; it takes a minus sign, which the test for a size below 0 refuses, and it reports a
  // number too large for entry.size in ec.
  const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), entry.size);
  if (size.empty() || ec != std::errc() || end != size.data() + size.size() || entry.size < 0) {
    return Fail("the size '" + EscapeText(size) + "' is not a number of bytes");
  }
  const std::string_view sha1 = parts[static_cast<std::size_t>(sha1Column_)];
  if (!IsSha1Text(sha1)) return Fail("the sha1 '" + EscapeText(sha1) + "' is not 40 hex digits");
  entry.sha1.reserve(40);
  for (const char c : sha1) entry.sha1.push_back(UpperHex(c));
  entry.path = std::string(parts.back());
  // Held back, since the next line may go on with the name.
  pending_ = std::move(entry);
  return true;
}

bool ManifestParser::End() {
  if (!error_.empty()) return false;
  Flush();
  if (columns_ == 0) {
    // Counts the line that was expected but did not come: 1 for empty text, 2 when there was just
    // the first line.
    ++lineNumber_;
    return Fail(lineNumber_ == 1 ? "the manifest is empty" : "the manifest ends inside its header");
  }
  return true;
}

std::optional<std::string> ParseManifest(std::string_view text,
                                         const ManifestParser::TakeEntry& take) {
  ManifestParser parser(take);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!parser.Line(line)) return parser.Error();
    // Without the test for npos, end + 1 would wrap to 0 and the loop would not end. A closing LF
    // leaves text empty, so no empty line is added to the last name.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  if (!parser.End()) return parser.Error();
  return std::nullopt;
}

std::string ManifestHeader(std::string_view invokedFrom, std::string_view commandLine) {
  std::string header;
  header.append(kMagicLine).append("\n");
  header.append(kColumnsPrefix).append("size,sha1,filename\n");
  header.append("## Invoked from: ").append(EscapeText(invokedFrom)).append("\n");
  header.append("## # ").append(EscapeText(commandLine)).append("\n");
  header.append("## \n");
  return header;
}

std::string ManifestLine(std::int64_t size, std::string_view sha1, std::string_view path) {
  std::string line = std::to_string(size);
  line.push_back(',');
  for (const char c : sha1) line.push_back(LowerHex(c));
  line.push_back(',');
  line.append(path).push_back('\n');
  return line;
}

bool ReadsBackAsOneName(std::string_view path) {
  for (std::size_t at = path.find('\n'); at != std::string_view::npos;
       at = path.find('\n', at + 1)) {
    // For a line feed at the very end next is empty, which fits neither form, so the path passes.
    const std::string_view next = path.substr(at + 1);
    if (BeginsLikeFileLine(next) || next.starts_with("##")) return false;
  }
  return true;
}

std::string ManifestSums::Key(std::int64_t size, std::string_view sha1) {
  std::string key;
  key.reserve(40 + 21);
  for (const char c : sha1) key.push_back(UpperHex(c));
  key.push_back(':');
  key.append(std::to_string(size));
  return key;
}

void ManifestSums::Add(std::int64_t size, std::string_view sha1) {
  sizes_.insert(size);
  sums_.insert(Key(size, sha1));
}

bool ManifestSums::Has(std::int64_t size, std::string_view sha1) const {
  // Add stores a checksum unchecked, so its form is tested here: an empty checksum matches
  // nothing, even if one was added.
  return IsSha1Text(sha1) && sums_.contains(Key(size, sha1));
}

}  // namespace sondmark
