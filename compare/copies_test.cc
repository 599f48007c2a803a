// Tests of the choice of the copy named for a file of A: the rule of each mode, the order
// of preference among several copies, and a file never named as its own copy; and, over
// many generated pairs of rows, agreement with B's look-up sets and with the rule as
// written here on its own.
#include "compare/copies.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compare/match_sets.h"

namespace sondmark {
namespace {

// A row of a working table with its path; id 0 leaves its identity unknown.
struct Row {
  std::int64_t size;
  std::string checksum;  // empty: none
  bool hasTime;
  std::int64_t mtime, nsec;
  std::int64_t id;
  std::string path;

  WorkingRow Working() const {
    WorkingRow row;
    row.size = size;
    row.checksum = checksum;
    row.hasTime = hasTime;
    row.mtime = mtime;
    row.nsec = nsec;
    if (id != 0) row.file = FileIdentity::Of(1, id);
    return row;
  }
};

TEST(PreferredPathTest, ShorterFirstThenByteOrder) {
  EXPECT_TRUE(PreferredPath("/B/zz", "/B/a/b"));
  EXPECT_FALSE(PreferredPath("/B/a/b", "/B/zz"));
  EXPECT_TRUE(PreferredPath("/B/Zz", "/B/az"));     // bytes: 'Z' < 'a'
  EXPECT_TRUE(PreferredPath("/B/az", "/B/\xc3z"));  // bytes above 0x7F sort last
  EXPECT_FALSE(PreferredPath("/B/aa", "/B/aa"));
}

TEST(CopyChooserTest, NamesThePreferredCopyThatTheRuleAccepts) {
  const std::vector<Row> rowsOfB = {
      {10, "s1", true, 100, 0, 11, "/B/long/name1"},
      {10, "s1", false, 0, 0, 12, "/B/zz"},
      {10, "s1", false, 0, 0, 13, "/B/aa"},
      {20, "", true, 200, 0, 14, "/B/t/whole"},
      {20, "", true, 200, 123456789, 15, "/B/micro"},
      {20, "s9", true, 200, 0, 16, "/B/s"},
      {30, "s3", true, 300, 0, 0, "/B/u"},  // identity unknown: never a copy
      {40, "s4", false, 0, 0, 21, "/B/a"},
      {40, "s4", false, 0, 0, 22, "/B/longer"},
      {50, "s5", true, 500, 0, 31, "/B/x"},
      {50, "s5", true, 500, 0, 31, "/B/xy"},  // the same file, reached twice
  };
  struct Case {
    const char* name;
    bool quick;
    Row a;
    const char* copy;  // nullptr: none
  };
  // clang-format off
  const Case cases[] = {
      {"by checksum: shortest, then first in byte order", false, {10, "s1", false, 0, 0, 1, ""}, "/B/aa"},
      {"the same in quick mode", true, {10, "s1", true, 100, 0, 1, ""}, "/B/aa"},
      {"full mode never meets by time", false, {20, "", true, 200, 0, 1, ""}, nullptr},
      {"without a checksum any time at the second", true, {20, "", true, 200, 0, 1, ""}, "/B/s"},
      {"two checksums that differ rule a copy out", true, {20, "sX", true, 200, 0, 1, ""}, "/B/micro"},
      {"microseconds equal", true, {20, "sX", true, 200, 123456000, 1, ""}, "/B/micro"},
      {"microseconds differ: a whole second only", true, {20, "sX", true, 200, 999000000, 1, ""}, "/B/t/whole"},
      {"by checksum whatever the time", true, {20, "s9", true, 999, 0, 1, ""}, "/B/s"},
      {"another second", true, {20, "", true, 201, 0, 1, ""}, nullptr},
      {"no time of its own", true, {20, "", false, 200, 0, 1, ""}, nullptr},
      {"the only copy is of unknown identity", true, {30, "s3", true, 300, 0, 1, ""}, nullptr},
      {"a file of A of unknown identity", false, {10, "s1", false, 0, 0, 0, ""}, nullptr},
      {"never its own copy: the next one", false, {40, "s4", false, 0, 0, 21, ""}, "/B/longer"},
      {"another file takes the first", false, {40, "s4", false, 0, 0, 99, ""}, "/B/a"},
      {"reached twice in B as itself only", true, {50, "s5", true, 500, 0, 31, ""}, nullptr},
      {"another size", true, {11, "s1", true, 100, 0, 1, ""}, nullptr},
  };
  // clang-format on
  for (const bool quick : {false, true}) {
    CopyChooser chooser(quick);
    for (const Row& row : rowsOfB) chooser.Add(row.Working(), row.path);
    chooser.Settle();
    for (const Case& c : cases) {
      if (c.quick != quick) continue;
      const std::optional<std::string_view> copy = chooser.Choose(c.a.Working());
      if (c.copy == nullptr) {
        EXPECT_FALSE(copy) << c.name << ": named " << *copy;
      } else {
        EXPECT_EQ(copy.value_or("(none)"), c.copy) << c.name;
      }
    }
  }
}

TEST(CopyChooserTest, AFileOfAIsNamedOnlyWhenAskedFor) {
  // B reaches into A: /B/in is also a file of A. The list of copies is one to remove the
  // files of A by, so a copy that is a file of A does not make a file of A safe to remove.
  const Row in{10, "s1", false, 0, 0, 11, "/B/in"};
  const Row in2{20, "s2", false, 0, 0, 12, "/B/in2"};
  const Row outside{20, "s2", false, 0, 0, 13, "/B/a/outside"};
  CopyChooser chooser(false);
  chooser.Add(in.Working(), in.path, true);
  chooser.Add(in2.Working(), in2.path, true);
  chooser.Add(outside.Working(), outside.path);
  chooser.Settle();
  const Row onlyInA{10, "s1", false, 0, 0, 1, ""};
  EXPECT_FALSE(chooser.Choose(onlyInA.Working()));
  EXPECT_EQ(chooser.Choose(onlyInA.Working(), true).value_or("(none)"), "/B/in");
  // A copy outside A is named, however much longer its path.
  const Row alsoOutside{20, "s2", false, 0, 0, 1, ""};
  EXPECT_EQ(chooser.Choose(alsoOutside.Working()).value_or("(none)"), "/B/a/outside");
}

// The rule as it reads: same size and identities known and different; then the same
// checksum, or in quick mode the same time while either checksum is missing.
bool Accepts(bool quick, const Row& a, const Row& b) {
  if (a.id == 0 || b.id == 0 || a.id == b.id || a.size != b.size) return false;
  if (!a.checksum.empty() && a.checksum == b.checksum) return true;
  if (!quick || !a.hasTime || !b.hasTime) return false;
  if (!a.checksum.empty() && !b.checksum.empty()) return false;
  return a.mtime == b.mtime && (a.nsec == 0 || b.nsec == 0 || a.nsec / 1000 == b.nsec / 1000);
}

TEST(CopyChooserTest, AgreesWithTheLookUpSetsAndTheRuleOnGeneratedRows) {
  std::mt19937 random(28);
  const auto pick = [&random](int n) { return static_cast<int>(random() % n); };
  const char* const sums[] = {"", "x", "y"};
  const std::int64_t nsecs[] = {0, 1000, 1500, 2000};
  const auto makeRow = [&](int index) {
    return Row{1 + pick(2),
               sums[pick(3)],
               pick(4) != 0,
               5 + pick(2),
               nsecs[pick(4)],
               pick(5),
               "/B/" + std::string(1 + pick(3), 'a' + pick(3)) + std::to_string(index)};
  };
  int named = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<Row> rowsOfB;
    for (int i = pick(8); i > 0; --i) rowsOfB.push_back(makeRow(i));
    for (const bool quick : {false, true}) {
      CopyChooser chooser(quick);
      CopiesInB copies(quick);
      for (const Row& row : rowsOfB) {
        chooser.Add(row.Working(), row.path);
        copies.Add(row.Working());
      }
      chooser.Settle();
      for (int i = 0; i < 8; ++i) {
        const Row a = makeRow(0);
        std::optional<std::string> expected;
        for (const Row& b : rowsOfB) {
          if (Accepts(quick, a, b) && (!expected || PreferredPath(b.path, *expected))) {
            expected = b.path;
          }
        }
        const std::optional<std::string_view> copy = chooser.Choose(a.Working());
        ASSERT_EQ(copy.has_value(), expected.has_value()) << "round " << round;
        if (copy) {
          EXPECT_EQ(*copy, *expected) << "round " << round;
          ++named;
        }
        EXPECT_EQ(copies.Look(a.Working()) == Found::kCopy, expected.has_value())
            << "round " << round;
      }
    }
  }
  // The generated rows meet often enough for the choice to be tried.
  EXPECT_GT(named, 100);
}

}  // namespace
}  // namespace sondmark
