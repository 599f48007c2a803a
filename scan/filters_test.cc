// The pattern rule of the exclusions and the size texts of the command line, as tables of
// cases.
#include "scan/filters.h"

#include <gtest/gtest.h>

namespace sondmark {
namespace {

TEST(FiltersTest, PatternsMatchNamesPathsAndDirectoriesOnly) {
  struct Case {
    const char* pattern;
    const char* name;
    const char* relPath;
    bool directory;
    bool excluded;
  };
  const Case cases[] = {
      {"*.tmp", "a.tmp", "x/y/a.tmp", false, true},
      {"*.tmp", "a.tmp.txt", "a.tmp.txt", false, false},
      {"build", "build", "src/build", true, true},
      {"build", "build", "src/build", false, true},
      {"build/", "build", "src/build", true, true},
      {"build/", "build", "src/build", false, false},
      {"src/*.o", "a.o", "src/a.o", false, true},
      {"src/*.o", "a.o", "src/deep/a.o", false, false},   // * stays within one name
      {"src/*.o", "a.o", "other/src/a.o", false, false},  // the path is from the top
      {"/src/gen/", "gen", "src/gen", true, true},
      {"/src/gen/", "gen", "src/gen", false, false},
      {"[ab]?.c", "b1.c", "b1.c", false, true},
      {"", "a", "a", false, false},
  };
  for (const Case& c : cases) {
    ScanFilters filters;
    filters.Exclude(c.pattern);
    EXPECT_EQ(IsExcluded(filters, c.name, c.relPath, c.directory), c.excluded)
        << c.pattern << " on " << c.relPath << (c.directory ? " (directory)" : "");
  }
  // Thumbs.db is left out as a file, with or without patterns, never as a directory.
  const ScanFilters none;
  EXPECT_TRUE(IsExcluded(none, "Thumbs.db", "d/Thumbs.db", false));
  EXPECT_FALSE(IsExcluded(none, "Thumbs.db", "d/Thumbs.db", true));
  EXPECT_FALSE(IsExcluded(none, "thumbs.db", "thumbs.db", false));
}

TEST(FiltersTest, SizesTakeSuffixesOf1024AndRefuseAnythingElse) {
  EXPECT_EQ(ParseSize("0"), 0u);
  EXPECT_EQ(ParseSize("100"), 100u);
  EXPECT_EQ(ParseSize("2k"), 2048u);
  EXPECT_EQ(ParseSize("2K"), 2048u);
  EXPECT_EQ(ParseSize("3M"), 3u * 1024 * 1024);
  EXPECT_EQ(ParseSize("5g"), 5ull * 1024 * 1024 * 1024);
  EXPECT_EQ(ParseSize("18446744073709551615"), 18446744073709551615ull);
  for (const char* wrong : {"", "K", "1x", "-1", "+1", " 1", "1 K", "1.5K", "1KB",
                            "18446744073709551616", "17179869184G"}) {
    EXPECT_EQ(ParseSize(wrong), std::nullopt) << wrong;
  }
}

}  // namespace
}  // namespace sondmark
