// Tests of the progress line's text (the counts of both sides, the bytes hashed of those
// to hash, the rate, the time left and the elapsed time, for given counts) and of the
// recent rate that it shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/progress.h"
#include "app/progress_testing.h"

namespace sondmark {
namespace {

// The 64-bit type matters for the multiples below, such as 1024 * kGiB, which do not fit in 32
// bits.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(ProgressLineTest, ShowsCountsBytesRateAndTimes) {
  struct Case {
    const char* what;
    ProgressCounts counts;
    std::string line;
  };
  // Fixes the box texts, so the cases built with it differ only in bytes, times and rate.
  const auto counts = [](std::uint64_t read, std::optional<std::uint64_t> toRead, double elapsed,
                         double rate) {
    ProgressCounts c;
    c.files[0] = "3(0)/3";
    c.files[1] = "5(1)/5";
    c.checksums[0] = "1/3";
    c.checksums[1] = "0/5";
    c.bytesRead = read;
    c.bytesToRead = toRead;
    c.elapsedSeconds = elapsed;
    c.bytesPerSecond = rate;
    return c;
  };
  ProgressCounts scanning;
  scanning.files[0] = "120 (4)";
  // The elapsed time is cut to whole seconds, so 65.9 reads 1:05, whereas the time left is rounded
  // up.
  scanning.elapsedSeconds = 65.9;
  ProgressCounts controls = counts(0, std::nullopt, 0, 0);
  // A real escape character goes in; the expected line holds it as the four visible characters
  // \x1b.
  controls.files[1] = "7\x1b[2J";
  // Time left is the remaining bytes over the rate: 3 GiB at 0.1 GiB/s is 30 s, and 1023 GiB is
  // 10230 s, or 2:50:30. In the small case, 1047553 bytes at 1023 B/s take 1024.00098 s; the
  // allowance of 0.001 keeps that at 1024 s, 17:04, instead of 17:05. One KiB short of 1 GiB stays
  // in MiB and rounds to 1024.0.
  const Case cases[] = {
      {"nothing yet", ProgressCounts{},
       "A: 0 files, B: 0 files; checksums A 0, B 0; 0 B hashed, 0 B/s; 0:00"},
      {"during the scan of A", scanning,
       "A: 120 (4) files, B: 0 files; checksums A 0, B 0; 0 B hashed, 0 B/s; 1:05"},
      {"bytes before both totals are known: no time left",
       counts(3 * kGiB, std::nullopt, 12, 0.3 * kGiB),
       "A: 3(0)/3 files, B: 5(1)/5 files; checksums A 1/3, B 0/5; 3.0 GiB hashed, 307.2 MiB/s; "
       "0:12"},
      {"both totals known", counts(kGiB, 4 * kGiB, 15, 0.1 * kGiB),
       "A: 3(0)/3 files, B: 5(1)/5 files; checksums A 1/3, B 0/5; 1.0 GiB of 4.0 GiB hashed, "
       "102.4 MiB/s; 0:30 left; 0:15"},
      {"a part of a second left counts as a second", counts(kGiB - 1024, kGiB, 15, 0.1 * kGiB),
       "A: 3(0)/3 files, B: 5(1)/5 files; checksums A 1/3, B 0/5; 1024.0 MiB of 1.0 GiB hashed, "
       "102.4 MiB/s; 0:01 left; 0:15"},
      {"totals known, no rate yet", counts(0, 2 * kGiB, 20, 0),
       "A: 3(0)/3 files, B: 5(1)/5 files; checksums A 1/3, B 0/5; 0 B of 2.0 GiB hashed, 0 B/s; "
       "0:20"},
      {"more read than to read (a file grew)", counts(5 * kGiB, 4 * kGiB, 61, 0.1 * kGiB),
       "A: 3(0)/3 files, B: 5(1)/5 files; checksums A 1/3, B 0/5; 5.0 GiB of 4.0 GiB hashed, "
       "102.4 MiB/s; 0:00 left; 1:01"},
      {"hours", counts(kGiB, 1024 * kGiB, 3725, 0.1 * kGiB),
       "A: 3(0)/3 files, B: 5(1)/5 files; checksums A 1/3, B 0/5; 1.0 GiB of 1.0 TiB hashed, "
       "102.4 MiB/s; 2:50:30 left; 1:02:05"},
      {"small counts in bytes", counts(1023, 1024 * 1024, 1, 1023),
       "A: 3(0)/3 files, B: 5(1)/5 files; checksums A 1/3, B 0/5; 1023 B of 1.0 MiB hashed, "
       "1023 B/s; 17:04 left; 0:01"},
      {"no control character of a box reaches the terminal", controls,
       "A: 3(0)/3 files, B: 7\\x1b[2J files; checksums A 1/3, B 0/5; 0 B hashed, 0 B/s; 0:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressLineText(c.counts), c.line) << c.what;
}

TEST(RecentRateTest, MeasuresOverTheLastSecondsSinceTheCountBegan) {
  struct Sample {
    double seconds;
    std::uint64_t count;
    double rate;
  };
  struct Case {
    const char* what;
    std::vector<Sample> samples;
  };
  // In the slower case, the sample at 10 s drops the one at 0 s, because the next, at 5 s, is
  // already 5 seconds old; the rate is then (5500 - 5000) / 5 = 100. A count of 0 empties the
  // ring, so the third case measures from 10 s: 50 / 1, then 100 / 2.
  const Case cases[] = {
      {"one sample has no rate", {{1, 100, 0}}},
      {"steady", {{0, 0, 0}, {1, 100, 100}, {2, 200, 100}}},
      {"measured from the last sample at 0, not from the start",
       {{0, 0, 0}, {10, 0, 0}, {11, 50, 50}, {12, 100, 50}}},
      {"a slower part shows once the faster one is out of the window",
       {{0, 0, 0}, {5, 5000, 1000}, {10, 5500, 100}, {11, 5600, 100}}},
      {"the count standing still brings the rate down",
       {{0, 0, 0}, {1, 100, 100}, {2, 100, 50}, {3, 100, 100.0 / 3}}},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh object, since Add keeps its samples from call to call.
    RecentRate rate;
    for (const Sample& s : c.samples) {
      EXPECT_DOUBLE_EQ(rate.Add(s.seconds, s.count), s.rate) << c.what << " at " << s.seconds;
    }
  }
  // More samples within the window than the ring holds: the oldest go, the rate holds.
  RecentRate many;
  double last = 0;
  // The 201 samples span 4 s, less than the window, so only the ring's limit of 64 drops any. The
  // last rate covers 63 steps: 630 / 1.26 s = 500.
  for (int i = 0; i <= 200; ++i) last = many.Add(i * 0.02, static_cast<std::uint64_t>(i) * 10);
  // Compared with a tolerance, as multiples of 0.02 are not exact in binary.
  EXPECT_NEAR(last, 500, 1e-6);
}

}  // namespace
}  // namespace sondmark
