// Scan, then compare: generated trees with moved, renamed, deleted, modified-in-place,
// duplicated and empty files, overlapping and missing sides. Full mode must report
// exactly the files of A (size above 0) whose size and SHA-1, as sha1sum computes them,
// occur in no other file of B (another device or inode); quick mode may differ from it only where
// its time rule allows.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <random>

#include "compare/compare.h"
#include "compare/compare_test_support.h"
#include "compare/sha1_testing.h"
#include "scan/scan.h"

namespace sondmark {
namespace {

namespace fs = std::filesystem;
using testing::CatalogueTest;
using testing::ShellQuote;
using testing::TempDir;

struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::string sha1;
  std::pair<dev_t, ino_t> file;  // device and inode
};

// Every regular file of size above 0 under dir, with its size, time, identity and sha1sum
// text.
std::map<std::string, FileFacts> Survey(const std::string& dir) {
  std::map<std::string, FileFacts> files;
  if (!fs::is_directory(dir)) return files;
  const std::string out = testing::RunCommand("find " + ShellQuote(dir) +
                                              " -type f -size +0 -print0 | xargs -0 -r sha1sum");
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    if (line.size() < 43) continue;
    FileFacts facts;
    facts.sha1 = line.substr(0, 40);
    for (char& c : facts.sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string path = line.substr(42);
    struct stat st {};
    stat(path.c_str(), &st);
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.mtime = st.st_mtime;
    facts.file = {st.st_dev, st.st_ino};
    files[path] = facts;
  }
  return files;
}

// The independent answer: the files of A with no other file of the same size and SHA-1 in
// B.
std::set<std::string> Expected(const std::map<std::string, FileFacts>& a,
                               const std::map<std::string, FileFacts>& b) {
  std::set<std::string> unmatched;
  for (const auto& entry : a) {
    const FileFacts& facts = entry.second;
    const bool copy = std::any_of(b.begin(), b.end(), [&facts](const auto& other) {
      return other.second.size == facts.size && other.second.sha1 == facts.sha1 &&
             other.second.file != facts.file;
    });
    if (!copy) unmatched.insert(entry.first);
  }
  return unmatched;
}

class CompareScanTest : public CatalogueTest {
 protected:
  void Scan(int side, const std::string& dir) { ScanTree(run_, side, dir); }

  // Runs the comparison and returns the paths of its FILEFOUND lines.
  std::set<std::string> Found(const std::string& a, const std::string& b, bool full) {
    return FoundOn(run_, a, b, full);
  }
  // The same on run, whose catalogue must be the one in use.
  std::set<std::string> FoundOn(RunContext& run, const std::string& a, const std::string& b,
                                bool full) {
    ::testing::internal::CaptureStdout();
    const int count = FindUnmatchedFiles(run, a, b, full);
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::set<std::string> found;
    std::size_t at = 0;
    while ((at = out.find("\nFILEFOUND ", at)) != std::string::npos) {
      const std::size_t open = out.find('"', at);
      const std::size_t close = out.find("\"\n", open);
      found.insert(out.substr(open + 1, close - open - 1));
      at = close;
    }
    EXPECT_EQ(count, static_cast<int>(found.size()));
    EXPECT_EQ(found, Reported());
    return found;
  }

  // A generated pair of trees: A, and B made from it by moving, renaming, deleting,
  // changing in place (same size, half of them keeping the time), duplicating and
  // adding files; sizes come from a short list so that same-size groups are large.
  void Generate() {
    std::mt19937 random(20240607);
    const std::size_t sizes[] = {0, 1, 7, 64, 100, 4096, 70000};
    auto bytes = [&](std::size_t size) {
      std::string text(size, '\0');
      for (char& c : text) c = static_cast<char>(random());
      return text;
    };
    const char* dirs[] = {"", "x/", "x/y/", "z/", "sub/", "sub/deep/"};
    for (int i = 0; i < 150; ++i) {
      const std::size_t size = sizes[random() % std::size(sizes)];
      // Every tenth file repeats the content of an earlier one of A.
      const bool repeat = i % 10 == 9;
      const std::string content =
          repeat ? testing::ReadFile(contentOf_[random() % contentOf_.size()]) : bytes(size);
      const std::int64_t mtime = 1500000000 + i * 10;
      const std::string rel = std::string(dirs[random() % std::size(dirs)]) + "f " +
                              std::to_string(i) + (i % 3 ? ".txt" : "'s.bin");
      testing::WriteFile(a_.Sub("A/" + rel), content, mtime);
      contentOf_.push_back(a_.Sub("A/" + rel));
      const std::int64_t bTime = random() % 2 ? mtime : mtime + 1;
      switch (random() % 8) {
        case 0:  // deleted from B
          break;
        case 1:  // changed in place: same size, other content
          testing::WriteFile(a_.Sub("B/" + rel), bytes(content.size()), bTime);
          break;
        case 2:  // duplicated
          testing::WriteFile(a_.Sub("B/dup1/" + std::to_string(i)), content, bTime);
          testing::WriteFile(a_.Sub("B/dup2/copy of " + std::to_string(i)), content, mtime + 5);
          break;
        case 3:  // kept where it was
          testing::WriteFile(a_.Sub("B/" + rel), content, bTime);
          break;
        default:  // moved and renamed
          testing::WriteFile(a_.Sub("B/moved/" + std::to_string(i % 7) + "/r" + std::to_string(i)),
                             content, bTime);
      }
    }
    // A size of its own whose only files, one on each side, differ in content but share
    // their time: the quick rule matches them without reading them.
    testing::WriteFile(a_.Sub("A/x/same time.bin"), bytes(333), 1400000000);
    testing::WriteFile(a_.Sub("B/moved/same time.bin"), bytes(333), 1400000000);
    for (int i = 0; i < 20; ++i) {  // files only in B
      testing::WriteFile(a_.Sub("B/extra/e" + std::to_string(i)),
                         bytes(sizes[random() % std::size(sizes)]), 1500000000 + i * 10);
    }
    // Not scanned: holds copies of everything, but the catalogue does not know it.
    for (const std::string& path : contentOf_) {
      testing::WriteFile(a_.Sub("C/" + fs::path(path).filename().string()),
                         testing::ReadFile(path));
    }
    fs::create_directories(a_.Sub("empty"));
  }

  TempDir a_;
  std::vector<std::string> contentOf_;
};

TEST_F(CompareScanTest, ScannedTreesAgainstAnIndependentAnswer) {
  Generate();
  const std::string A = a_.Sub("A"), B = a_.Sub("B"), sub = a_.Sub("A/sub");
  const std::string empty = a_.Sub("empty"), missing = a_.Sub("missing"), C = a_.Sub("C");
  Scan(0, A);
  Scan(1, B);
  Scan(1, empty);
  Scan(1, missing);
  run_.status.ResetTrouble();  // the missing directory's scan noted it
  const std::map<std::string, FileFacts> none;
  struct Case {
    const char* name;
    std::string dirA, dirB;
    bool bScanned;
  };
  const Case cases[] = {
      {"generated trees", A, B, true}, {"A equal to B", A, A, true},
      {"B inside A", A, sub, true},    {"A inside B", sub, A, true},
      {"B empty", A, empty, true},     {"B missing", A, missing, true},
      {"B not scanned", A, C, false},  {"A empty", empty, B, true},
  };
  // Quick mode first, while the catalogue holds no checksums: it may only leave out
  // files that the time rule matched to a file of B of the same size and time.
  for (const bool full : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (full ? " full" : " quick"));
      const auto facts = Survey(c.dirA);
      const auto factsB = c.bScanned ? Survey(c.dirB) : none;
      const std::set<std::string> expected = Expected(facts, factsB);
      const std::set<std::string> found = Found(c.dirA, c.dirB, full);
      if (full) {
        EXPECT_EQ(found, expected);
        continue;
      }
      if (c.dirA == A && c.dirB == B) {
        EXPECT_FALSE(found.contains(a_.Sub("A/x/same time.bin")));
      }
      for (const std::string& path : found) EXPECT_TRUE(expected.contains(path)) << path;
      for (const std::string& path : expected) {
        if (found.contains(path)) continue;
        const FileFacts& f = facts.at(path);
        const bool sameSizeAndTime = std::any_of(factsB.begin(), factsB.end(), [&](const auto& b) {
          return b.second.size == f.size && b.second.mtime == f.mtime && b.second.file != f.file;
        });
        EXPECT_TRUE(sameSizeAndTime) << path;
      }
    }
  }
  // The quick rule let the file of its own size pass unread.
  EXPECT_TRUE(Found(A, B, true).contains(a_.Sub("A/x/same time.bin")));
  EXPECT_FALSE(run_.status.HadTrouble());
  // The first scans left the indexes of sizes and checksums to the comparisons, which made
  // them with the checksums they wrote.
  const ResultTablePtr indexes =
      RunQuery("SELECT group_concat(name, ' ') FROM ( SELECT name FROM sqlite_master WHERE "
               "type = 'index' AND tbl_name = 'files' ORDER BY name )");
  EXPECT_EQ(indexes->Cell(0, 0),
            "dirpath dirpathkeysizechecksum filepath key size sizechecksum sizekeydirpath");
  for (const char* index : {"sizechecksum", "dirpathkeysizechecksum"}) {
    const std::string count = " count(*) FROM files INDEXED BY " + std::string(index) +
                              " WHERE size > 0 AND checksum <> ''";
    EXPECT_EQ(RunQuery(("SELECT" + count).c_str())->Cell(0, 0),
              RunQuery("SELECT count(*) FROM files NOT INDEXED WHERE size > 0 AND checksum <> ''")
                  ->Cell(0, 0))
        << index;
  }

  // Files changed after their checksums were taken: the next scan clears the checksums
  // and the comparison hashes them again.
  const auto before = Survey(A);
  int changed = 0;
  for (const auto& [path, facts] : before) {
    if (changed == 4) break;
    if (facts.size < 2) continue;
    std::string content = testing::ReadFile(path);
    content[0] = static_cast<char>(content[0] ^ 0x55);
    testing::WriteFile(path, content, std::time(nullptr) + 5 + changed++);
  }
  Scan(0, A);
  EXPECT_EQ(Found(A, B, true), Expected(Survey(A), Survey(B)));
}

// The generated pair under every setting of the comparison that changes how it computes
// its answer: A's rows of kept tables held or read again, the candidates taken in one slice
// or in many, the index of sizes and checksums paused or not, and each SHA-1 path; each in
// both modes on a catalogue of its own (so that no checksum of another setting serves), a
// first check and a repeat one (which finds its working tables kept). Full mode gives the
// independent answer every time; quick mode gives one answer everywhere, which differs
// from it only where the time rule allows.
TEST_F(CompareScanTest, EverySettingGivesTheIndependentAnswer) {
  using sha1_internal::Path;
  Generate();
  const std::string A = a_.Sub("A"), B = a_.Sub("B");
  const auto factsA = Survey(A);
  const auto factsB = Survey(B);
  const std::set<std::string> expected = Expected(factsA, factsB);
  const RunContext defaults(catalogue_);
  struct Setting {
    const char* name;
    Path path;
    std::size_t heldRowsLimit;
    std::size_t candidatesPerSlice;
    std::size_t indexPauseFrom;
  };
  const std::size_t held = defaults.heldRowsLimit, slice = defaults.candidatesPerSlice;
  const std::size_t pause = defaults.indexPauseFrom;
  const Setting settings[] = {
      {"the defaults", Path::kAuto, held, slice, pause},
      {"rows of A read again", Path::kAuto, 1, slice, pause},
      {"slices of one candidate", Path::kAuto, held, 1, pause},
      {"slices of seven candidates", Path::kAuto, held, 7, pause},
      {"index paused for every pass", Path::kAuto, held, slice, 0},
      {"portable SHA-1", Path::kPortable, held, slice, pause},
      {"SHA-NI side by side", Path::kShaNi, held, slice, pause},
      {"SHA-NI one message at a time", Path::kShaNiAlone, held, slice, pause},
      {"portable, slices of one, rows read again", Path::kPortable, 1, 1, 0},
  };
  std::optional<std::set<std::string>> quickAnswer;
  int catalogues = 0;
  for (const Setting& setting : settings) {
    if (!sha1_internal::ForcePathForTesting(setting.path)) continue;  // no SHA-NI here
    for (const bool full : {false, true}) {
      Catalogue catalogue;
      catalogue.SetCatalogueFile(a_.Sub("catalogue " + std::to_string(++catalogues)));
      const CatalogueInUse inUse(catalogue);
      ASSERT_EQ(catalogue.OpenCatalogue(), 0);
      RunContext run(catalogue);
      run.events = run_.events;
      run.heldRowsLimit = setting.heldRowsLimit;
      run.candidatesPerSlice = setting.candidatesPerSlice;
      run.indexPauseFrom = setting.indexPauseFrom;
      for (const char* check : {"first check", "repeat check"}) {
        SCOPED_TRACE(std::string(setting.name) + (full ? ", full, " : ", quick, ") + check);
        ScanTree(run, 0, A);
        ScanTree(run, 1, B);
        const std::set<std::string> found = FoundOn(run, A, B, full);
        if (full) {
          EXPECT_EQ(found, expected);
          continue;
        }
        if (!quickAnswer) quickAnswer = found;
        EXPECT_EQ(found, *quickAnswer);
        for (const std::string& path : found) EXPECT_TRUE(expected.contains(path)) << path;
        for (const std::string& path : expected) {
          if (found.contains(path)) continue;
          const FileFacts& f = factsA.at(path);
          EXPECT_TRUE(std::any_of(factsB.begin(), factsB.end(), [&](const auto& b) {
            return b.second.size == f.size && b.second.mtime == f.mtime;
          })) << path;
        }
      }
      EXPECT_FALSE(run.status.HadTrouble());
    }
  }
  sha1_internal::ForcePathForTesting(Path::kAuto);
  EXPECT_GE(catalogues, 2 * 7);  // every setting but the SHA-NI ones runs on any CPU
}

TEST_F(CompareScanTest, FilesOfSizeZeroNeverTakePart) {
  testing::WriteFile(a_.Sub("A/zero"), "", 100);
  testing::WriteFile(a_.Sub("A/one"), "1", 100);
  testing::WriteFile(a_.Sub("B/zero too"), "", 100);
  Scan(0, a_.Sub("A"));
  Scan(1, a_.Sub("B"));
  for (const bool full : {false, true}) {
    EXPECT_EQ(Found(a_.Sub("A"), a_.Sub("B"), full), std::set<std::string>{a_.Sub("A/one")});
  }
  EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_B).text, "");  // nothing of B was a candidate
}

}  // namespace
}  // namespace sondmark
