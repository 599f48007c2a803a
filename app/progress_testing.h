// Test seam of the progress line: its text for given counts, so that the formatting,
// the time left and the byte counts can be checked without a terminal.
// Only the tests' include root holds this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sondmark {

// What the progress line shows.
struct ProgressCounts {
  std::string files[2];      // the texts of the "Files" boxes of A and B
  std::string checksums[2];  // the texts of the "Checksums Done" boxes of A and B
  std::uint64_t bytesRead = 0;
  std::optional<std::uint64_t> bytesToRead;  // known once both sides are selected
  double bytesPerSecond = 0;                 // the recent rate of hashing
  double elapsedSeconds = 0;                 // since the run began
};

// The text of the progress line for counts (no terminal controls, no line end).
std::string ProgressLineText(const ProgressCounts& counts);

}  // namespace sondmark
