// Internals shared by the SHA-1 engine and its SHA-NI compression function: the
// multi-block compression functions and the names of the paths that tests pick from.
// Nothing here is inline code: sha1_shani.cc is compiled with SHA and SSE4.1 enabled,
// so it must not emit copies of functions that other files call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sondmark::sha1_internal {

// Compresses blockCount whole 64-byte blocks starting at blocks into state. blocks
// needs no particular alignment. work is sixteen words of scratch for the portable
// path (each block turned into big-endian words, then the rolling message schedule).
using CompressFunction = void (*)(std::uint32_t* state, const std::uint8_t* blocks,
                                  std::size_t blockCount, std::uint32_t* work);

void CompressPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t blockCount,
                      std::uint32_t* work);
// Runs only where CpuHasShaNi() is true. work is not used.
void CompressShaNi(std::uint32_t* state, const std::uint8_t* blocks, std::size_t blockCount,
                   std::uint32_t* work);

// Compresses blockCount whole blocks of each of two messages into their states, side by
// side (in little more time than one message alone). Runs only where CpuHasShaNi() is
// true.
void CompressShaNiPair(std::uint32_t* stateA, const std::uint8_t* blocksA, std::uint32_t* stateB,
                       const std::uint8_t* blocksB, std::size_t blockCount);
// The same for three messages, in about 1.4 times the time of one.
void CompressShaNiTriple(std::uint32_t* stateA, const std::uint8_t* blocksA, std::uint32_t* stateB,
                         const std::uint8_t* blocksB, std::uint32_t* stateC,
                         const std::uint8_t* blocksC, std::size_t blockCount);

// True when the CPU has the SHA extensions together with SSSE3 and SSE4.1.
bool CpuHasShaNi();

// The compression functions that tests may choose between (compare/sha1_testing.h);
// kAuto: the one chosen for this CPU. kShaNi hashes two or three messages side by side
// where it can, kShaNiAlone one message at a time.
enum class Path { kAuto, kPortable, kShaNi, kShaNiAlone };

}  // namespace sondmark::sha1_internal
