// Tests of the manifest format: the parsing of hashdeep's lines (names with commas,
// spaces, quotes, line feeds and bytes that are not UTF-8, more hash columns), the errors
// with their line numbers, what the writer puts out read back whole, and the sums.
#include "compare/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondmark {
namespace {

constexpr std::string_view kHeader =
    "%%%% HASHDEEP-1.0\n%%%% size,sha1,filename\n## Invoked from: /home/me\n"
    "## # hashdeep -c sha1 -r /srv/b\n## \n";
constexpr const char* kSumA = "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8";
constexpr const char* kSumAUpper = "86F7E437FAA5A7FCE15D1DDCB9EAEAEA377667B8";

// Returns the entries handed over before an error too; *error is nullopt when the text parsed.
std::vector<ManifestEntry> Parse(std::string_view text, std::optional<std::string>* error) {
  std::vector<ManifestEntry> entries;
  *error = ParseManifest(
      text, [&entries](ManifestEntry&& entry) { entries.push_back(std::move(entry)); });
  return entries;
}

// Each path goes into the text as it is and must come back byte for byte. The two with line feeds
// spread over further lines, which the parser joins on again; the second of them has an empty line
// in the middle.
TEST(ManifestTest, ReadsTheNameAfterTheLastHashColumnWithItsBytes) {
  struct Case {
    std::string line;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"/srv/b/plain.txt", "/srv/b/plain.txt"},
      {"/srv/b/x,y,z.txt", "/srv/b/x,y,z.txt"},
      {"/srv/b/with space \"quoted\" 'too'", "/srv/b/with space \"quoted\" 'too'"},
      {"/srv/b/bad\xff\xfe name", "/srv/b/bad\xff\xfe name"},
      {"/srv/b/ends,", "/srv/b/ends,"},
      {"/srv/b/trailing space ", "/srv/b/trailing space "},
      {"/srv/b/new\nline", "/srv/b/new\nline"},
      {"/srv/b/two\n\nbreaks", "/srv/b/two\n\nbreaks"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> error;
    const std::string text = std::string(kHeader) + "1," + kSumA + "," + c.line + "\n";
    const std::vector<ManifestEntry> entries = Parse(text, &error);
    ASSERT_FALSE(error) << *error << " for " << c.line;
    // Ends the test on a wrong count, as entries[0] needs an entry.
    ASSERT_EQ(entries.size(), 1u) << c.line;
    EXPECT_EQ(entries[0].size, 1);
    EXPECT_EQ(entries[0].sha1, kSumAUpper);
    EXPECT_EQ(entries[0].path, c.path);
  }
}

// With md5 in second place, sha1 has index 2 and the name starts after the third comma, so
// "/b/a,b" keeps its own. The header lines end in CR LF, the file lines in LF alone, since a CR
// there would stay in the name.
TEST(ManifestTest, TakesTheSha1ColumnThatTheHeaderNames) {
  std::optional<std::string> error;
  const std::vector<ManifestEntry> entries =
      Parse(std::string("%%%% HASHDEEP-1.0\r\n%%%% size,md5,sha1,filename\r\n## \r\n") +
                "12,d41d8cd98f00b204e9800998ecf8427e," + kSumA + ",/b/a,b\n" +
                "0,"
                "d41d8cd98f00b204e9800998ecf8427e,da39a3ee5e6b4b0d3255bfef95601890afd80709,/b/e\n",
            &error);
  ASSERT_FALSE(error) << *error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].size, 12);
  EXPECT_EQ(entries[0].sha1, kSumAUpper);
  EXPECT_EQ(entries[0].path, "/b/a,b");
  EXPECT_EQ(entries[1].size, 0);
}

TEST(ManifestTest, NamesTheLineThatDoesNotParse) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string good = std::string("3,") + kSumA + ",/b/good\n";
  // The numbers follow from the text: faults in the header give 1 or 2, a bad line right after
  // kHeader gives 6, and each good line before it adds 1. In "3,,SUM,/b/x" the empty second column
  // is read as the sha1 and SUM falls into the name.
  const std::vector<Case> cases = {
      {"", "manifest line 1: the manifest is empty"},
      {"size,sha1,filename\n", "manifest line 1: not a hashdeep manifest"},
      {"%%%% HASHDEEP-1.0\n", "manifest line 2: the manifest ends inside its header"},
      {"%%%% HASHDEEP-1.0\n## no columns\n", "manifest line 2: no \"%%%% \" list of columns"},
      {"%%%% HASHDEEP-1.0\n%%%% size,md5,filename\n", "manifest line 2: no sha1 column"},
      {"%%%% HASHDEEP-1.0\n%%%% sha1,filename\n", "manifest line 2: no size column"},
      {"%%%% HASHDEEP-1.0\n%%%% size,sha1\n", "manifest line 2: the last column is not filename"},
      {std::string(kHeader) + "garbage\n", "manifest line 6: not a size,sha1,filename line"},
      {std::string(kHeader) + good + "12,abc\n", "manifest line 7: has 2 of the 3 columns"},
      {std::string(kHeader) + good + good + "12,abc,/b/x\n",
       "manifest line 8: the sha1 'abc' is not 40 hex digits"},
      {std::string(kHeader) + "12," + std::string(40, 'g') + ",/b/x\n",
       "manifest line 6: the sha1 'gggggggggggggggggggggggggggggggggggggggg' is not 40 hex digits"},
      {std::string(kHeader) + "99999999999999999999," + kSumA + ",/b/x\n",
       "manifest line 6: the size '99999999999999999999' is not a number of bytes"},
      {std::string(kHeader) + "3,," + kSumA + ",/b/x\n",
       "manifest line 6: the sha1 '' is not 40 hex digits"},
      // A transfer cut inside a line.
      {std::string(kHeader) + good + "3,86f7e437", "manifest line 7: has 2 of the 3 columns"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> error;
    Parse(c.text, &error);
    ASSERT_TRUE(error) << c.text;
    // Compares just the beginning, so a case may leave out the end of a message, as the one for
    // the missing first line does.
    EXPECT_EQ(error->substr(0, c.error.size()), c.error) << c.text;
  }
}

TEST(ManifestTest, WhatTheWriterWritesReadsBackWhole) {
  // The checksums are in upper case because the parser gives them so; the writer puts them out in
  // lower case, which is checked on the text.
  const std::vector<ManifestEntry> files = {
      {5, "F36B4825E5DB2CF7DD2D2593B3F5C24C0311D8B2", "/b/sp ace \"q\",comma"},
      {2, "388AD1C312A488EE9E12998FE097F2258FA8D5EE", "/b/bad\xff\nline"},
  };
  // The line feed in the directory must come out as a backslash and an n. Written raw, "next"
  // would be a line that is neither a comment nor a file line, and the parser would refuse it.
  std::string text = ManifestHeader("/home/me\nnext", "sondmark --write-manifest - /b");
  EXPECT_EQ(text.substr(0, 42), "%%%% HASHDEEP-1.0\n%%%% size,sha1,filename\n");
  EXPECT_NE(text.find("## Invoked from: /home/me\\nnext\n## # sondmark --write-manifest - /b\n"
                      "## \n"),
            std::string::npos);
  for (const ManifestEntry& file : files) text += ManifestLine(file.size, file.sha1, file.path);
  EXPECT_NE(text.find("5,f36b4825e5db2cf7dd2d2593b3f5c24c0311d8b2,/b/sp ace"), std::string::npos);
  std::optional<std::string> error;
  const std::vector<ManifestEntry> entries = Parse(text, &error);
  ASSERT_FALSE(error) << *error;
  ASSERT_EQ(entries.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(entries[i].size, files[i].size);
    EXPECT_EQ(entries[i].sha1, files[i].sha1);
    EXPECT_EQ(entries[i].path, files[i].path);
  }
}

TEST(ManifestTest, ANameWhoseLineReadsAsALineOfItsOwnIsTold) {
  // The second line of this name is a whole file line: size 6, kSumA, name "y".
  const std::string forged = std::string("/b/x\n6,") + kSumA + ",y";
  // The beginning of a line decides: "7," is no whole file line, yet the parser takes it for one
  // and then fails on its columns. With "## comment" the name would end after "fine". The space
  // before the comma in " ,not digits first" keeps that line a part of the name.
  const struct {
    std::string path;
    bool one;
  } cases[] = {
      {"/b/plain, with comma", true},
      {"/b/new\nline", true},
      {"/b/12\n ,not digits first", true},
      {"/b/trailing\n", true},
      {forged, false},
      {"/b/x\n7,", false},
      {"/b/x\nfine\n## comment", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadsBackAsOneName(c.path), c.one) << c.path;
    // The other names would not come back as one entry with the same path.
    if (!c.one) continue;
    std::optional<std::string> error;
    const std::vector<ManifestEntry> entries =
        Parse(std::string(kHeader) + ManifestLine(3, kSumA, c.path), &error);
    ASSERT_EQ(entries.size(), 1u) << c.path;
    EXPECT_EQ(entries[0].path, c.path);
  }
  // What such a name does to a reader: a second file, with the size and checksum it holds.
  std::optional<std::string> error;
  // The first entry is "/b/x" with size 3, the second "y" with size 6.
  EXPECT_EQ(Parse(std::string(kHeader) + ManifestLine(3, kSumA, forged), &error).size(), 2u);
}

TEST(ManifestTest, SumsMatchBySizeAndChecksumTogether) {
  ManifestSums sums;
  sums.Add(1, kSumA);
  EXPECT_TRUE(sums.HasSize(1));
  EXPECT_FALSE(sums.HasSize(2));
  // Added in lower case and found in either, as Key turns both into upper case.
  EXPECT_TRUE(sums.Has(1, kSumAUpper));
  EXPECT_TRUE(sums.Has(1, kSumA));
  EXPECT_FALSE(sums.Has(2, kSumA));  // the same checksum with another size is no copy
  EXPECT_FALSE(sums.Has(1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"));
  EXPECT_FALSE(sums.Has(1, ""));  // a file that could not be hashed
}

}  // namespace
}  // namespace sondmark
