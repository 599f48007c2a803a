// Manifests: the listing of a tree that `hashdeep -c sha1` writes (a "%%%% HASHDEEP-1.0"
// header, "## " comments, then one "size,sha1,filename" line per file), read line by line
// and written, so that a tree that lies elsewhere can stand in for B.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace sondmark {

// One file of a manifest: its size, its SHA-1 as 40 upper-case hex digits (the form the
// catalogue keeps) and its path as the manifest gives it.
struct ManifestEntry {
  std::int64_t size = 0;
  std::string sha1;
  std::string path;
};

// Reads a manifest one line at a time (each line without its LF). The first line must be
// "%%%% HASHDEEP-1.0" and the second the "%%%% " list of columns, which must name size,
// sha1 and, last, filename (other columns, such as md5, are passed over). Lines that begin
// with "##" are comments; a CR before the line end is dropped. A file line is read as its
// columns up to the last, and everything after the column before filename is the name, commas
// included. hashdeep writes a line feed in a name as it is, so a line that follows a file line
// and does not begin like one (digits and a comma) continues that file's name; a line that
// begins like one must be one whole.
class ManifestParser {
 public:
  using TakeEntry = std::function<void(ManifestEntry&&)>;
  explicit ManifestParser(TakeEntry take) : take_(std::move(take)) {}

  // Reads the next line. Returns false, with Error() saying why, when it does not parse;
  // the manifest is then not to be used, and later lines are not read.
  bool Line(std::string_view line);
  // Call after the last line: false when the manifest ended before its header was whole.
  bool End();
  // What was wrong, as "manifest line N: ..." (without a line end); empty while nothing was.
  const std::string& Error() const { return error_; }

 private:
  bool Fail(std::string_view what);
  void Flush();

  TakeEntry take_;
  std::size_t lineNumber_ = 0;
  int columns_ = 0;      // columns of a file line, filename included; 0 before the header
  int sizeColumn_ = -1;  // index of the size column
  int sha1Column_ = -1;  // index of the sha1 column
  std::optional<ManifestEntry> pending_;  // the last file line, whose name may go on
  std::string error_;
};

// Reads a whole manifest held in text (lines ended by LF; a last line without one counts
// too) and hands each entry to take. Returns the error line, or nullopt when it parsed.
std::optional<std::string> ParseManifest(std::string_view text,
                                         const ManifestParser::TakeEntry& take);

// The opening lines of a manifest as `hashdeep -c sha1` writes them: the header, the
// columns, "## Invoked from: " the directory the program was started in, "## # " the
// command line, and "## " (the texts escaped as EscapeText escapes them, so that each
// stays one line). Ends with LF.
std::string ManifestHeader(std::string_view invokedFrom, std::string_view commandLine);

// One file line: size, the checksum in lower case, the path as it is (a line feed in it
// included, as hashdeep writes it), LF.
std::string ManifestLine(std::int64_t size, std::string_view sha1, std::string_view path);

// Whether a path written by ManifestLine reads back as that one name: no line of it after
// the first begins like a file line (digits and a comma), which a reader takes for a file
// of its own (a name can so forge a file line, and a copy), or like a comment ("##"), which
// ends the name there.
bool ReadsBackAsOneName(std::string_view path);

// Whether text is 40 hex digits.
bool IsSha1Text(std::string_view text);

// The sizes and checksums of a manifest, for the comparison against it.
class ManifestSums {
 public:
  void Add(std::int64_t size, std::string_view sha1);
  // Whether a file of this size appears in the manifest.
  bool HasSize(std::int64_t size) const { return sizes_.contains(size); }
  // Whether the manifest has a file of this size and checksum (any letter case).
  bool Has(std::int64_t size, std::string_view sha1) const;

 private:
  static std::string Key(std::int64_t size, std::string_view sha1);
  std::unordered_set<std::int64_t> sizes_;
  std::unordered_set<std::string> sums_;
};

}  // namespace sondmark
