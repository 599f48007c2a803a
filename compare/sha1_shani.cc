// SHA-1 compression on the x86 SHA extensions (SHA-NI). This file alone is compiled
// with -msha -msse4.1; it is only called after the run-time CPU check has passed, and
// it includes no header that defines functions shared with other files.
#include "compare/sha1_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace sondmark::sha1_internal {
namespace {

// The next four message words from the previous sixteen (w[i-16..i-13] in a,
// w[i-12..] in b, w[i-8..] in c, w[i-4..] in d).
inline __m128i NextMessage(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(a, b), c), d);
}

// Four rounds with round function F on message words w. previous holds the state as it
// was before the last group of four rounds: its A, rotated, is this group's E.
template <int F>
inline void FourRounds(__m128i& abcd, __m128i& previous, __m128i w) {
  const __m128i e = _mm_sha1nexte_epu32(previous, w);
  previous = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, F);
}

// The chaining value as the instructions take it: A to D in one register (A in the top
// lane), E in the top lane of another.
inline void LoadState(const std::uint32_t* state, __m128i& abcd, __m128i& e) {
  abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
}
inline void StoreState(std::uint32_t* state, __m128i abcd, __m128i e) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

// The sixteen message words of a block: big-endian, four to a register, the first word
// in the top lane.
inline void LoadWords(const std::uint8_t* block, __m128i& w0, __m128i& w1, __m128i& w2,
                      __m128i& w3) {
  // Reverses all sixteen bytes.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  const auto* in = reinterpret_cast<const __m128i*>(block);
  w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), byteSwap);
  w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
  w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
  w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);
}

// The end of a block: E from the state before the last four rounds, then the chaining
// value of the block's start (abcdSaved, eSaved) added.
inline void EndBlock(__m128i& abcd, __m128i& e, __m128i previous, __m128i abcdSaved,
                     __m128i eSaved) {
  e = _mm_sha1nexte_epu32(previous, eSaved);
  abcd = _mm_add_epi32(abcd, abcdSaved);
}

}  // namespace

void CompressShaNi(std::uint32_t* state, const std::uint8_t* blocks, std::size_t blockCount,
                   std::uint32_t* /*work*/) {
  __m128i abcd, e0;
  LoadState(state, abcd, e0);

  for (; blockCount > 0; --blockCount, blocks += 64) {
    const __m128i abcdSaved = abcd;
    const __m128i eSaved = e0;
    __m128i w0, w1, w2, w3;
    LoadWords(blocks, w0, w1, w2, w3);

    // Rounds 0-3 take E straight from the chaining value.
    __m128i previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, w0), 0);
    FourRounds<0>(abcd, previous, w1);
    FourRounds<0>(abcd, previous, w2);
    FourRounds<0>(abcd, previous, w3);
    // clang-format off
    w0 = NextMessage(w0, w1, w2, w3); FourRounds<0>(abcd, previous, w0);  // 16-19
    w1 = NextMessage(w1, w2, w3, w0); FourRounds<1>(abcd, previous, w1);  // 20-23
    w2 = NextMessage(w2, w3, w0, w1); FourRounds<1>(abcd, previous, w2);
    w3 = NextMessage(w3, w0, w1, w2); FourRounds<1>(abcd, previous, w3);
    w0 = NextMessage(w0, w1, w2, w3); FourRounds<1>(abcd, previous, w0);
    w1 = NextMessage(w1, w2, w3, w0); FourRounds<1>(abcd, previous, w1);
    w2 = NextMessage(w2, w3, w0, w1); FourRounds<2>(abcd, previous, w2);  // 40-43
    w3 = NextMessage(w3, w0, w1, w2); FourRounds<2>(abcd, previous, w3);
    w0 = NextMessage(w0, w1, w2, w3); FourRounds<2>(abcd, previous, w0);
    w1 = NextMessage(w1, w2, w3, w0); FourRounds<2>(abcd, previous, w1);
    w2 = NextMessage(w2, w3, w0, w1); FourRounds<2>(abcd, previous, w2);
    w3 = NextMessage(w3, w0, w1, w2); FourRounds<3>(abcd, previous, w3);  // 60-63
    w0 = NextMessage(w0, w1, w2, w3); FourRounds<3>(abcd, previous, w0);
    w1 = NextMessage(w1, w2, w3, w0); FourRounds<3>(abcd, previous, w1);
    w2 = NextMessage(w2, w3, w0, w1); FourRounds<3>(abcd, previous, w2);
    w3 = NextMessage(w3, w0, w1, w2); FourRounds<3>(abcd, previous, w3);  // 76-79
    // clang-format on

    EndBlock(abcd, e0, previous, abcdSaved, eSaved);
  }
  StoreState(state, abcd, e0);
}

// Rounds 4 to 79 of the kernel that takes several messages at once (CompressSideBySide),
// as it defines SONDMARK_ROUNDS(F, n) (four rounds with round function F on the words n of
// every message) and SONDMARK_NEXT(n0, n1, n2, n3) (the next words n0 of every message
// from n0 to n3, as NextMessage makes them).
// clang-format off
#define SONDMARK_ROUNDS_4_TO_79 \
  SONDMARK_ROUNDS(0, 1) SONDMARK_ROUNDS(0, 2) SONDMARK_ROUNDS(0, 3) \
  SONDMARK_NEXT(0, 1, 2, 3) SONDMARK_ROUNDS(0, 0) \
  SONDMARK_NEXT(1, 2, 3, 0) SONDMARK_ROUNDS(1, 1) \
  SONDMARK_NEXT(2, 3, 0, 1) SONDMARK_ROUNDS(1, 2) \
  SONDMARK_NEXT(3, 0, 1, 2) SONDMARK_ROUNDS(1, 3) \
  SONDMARK_NEXT(0, 1, 2, 3) SONDMARK_ROUNDS(1, 0) \
  SONDMARK_NEXT(1, 2, 3, 0) SONDMARK_ROUNDS(1, 1) \
  SONDMARK_NEXT(2, 3, 0, 1) SONDMARK_ROUNDS(2, 2) \
  SONDMARK_NEXT(3, 0, 1, 2) SONDMARK_ROUNDS(2, 3) \
  SONDMARK_NEXT(0, 1, 2, 3) SONDMARK_ROUNDS(2, 0) \
  SONDMARK_NEXT(1, 2, 3, 0) SONDMARK_ROUNDS(2, 1) \
  SONDMARK_NEXT(2, 3, 0, 1) SONDMARK_ROUNDS(2, 2) \
  SONDMARK_NEXT(3, 0, 1, 2) SONDMARK_ROUNDS(3, 3) \
  SONDMARK_NEXT(0, 1, 2, 3) SONDMARK_ROUNDS(3, 0) \
  SONDMARK_NEXT(1, 2, 3, 0) SONDMARK_ROUNDS(3, 1) \
  SONDMARK_NEXT(2, 3, 0, 1) SONDMARK_ROUNDS(3, 2) \
  SONDMARK_NEXT(3, 0, 1, 2) SONDMARK_ROUNDS(3, 3)
// clang-format on

// The rounds of N messages at once. Each SHA instruction of one message waits for the
// one before it; the other messages' instructions fill that wait, so two messages take
// little more time than one alone, three about 1.4 times. Every step is taken for each
// message in turn (SONDMARK_EACH, a loop unrolled whole), so that their instructions
// interleave.
#define SONDMARK_EACH(...) \
  _Pragma("GCC unroll 4") for (std::size_t m = 0; m < N; ++m) { __VA_ARGS__; }
template <std::size_t N>
void CompressSideBySide(std::uint32_t* const (&states)[N], const std::uint8_t* (&blocks)[N],
                        std::size_t blockCount) {
  __m128i abcd[N], e[N];
  SONDMARK_EACH(LoadState(states[m], abcd[m], e[m]))
  for (; blockCount > 0; --blockCount) {
    __m128i abcdSaved[N], eSaved[N], w[N][4], previous[N];
    SONDMARK_EACH(abcdSaved[m] = abcd[m]; eSaved[m] = e[m])
    SONDMARK_EACH(LoadWords(blocks[m], w[m][0], w[m][1], w[m][2], w[m][3]))
    // Rounds 0-3 take E straight from the chaining value.
    SONDMARK_EACH(previous[m] = abcd[m];
                  abcd[m] = _mm_sha1rnds4_epu32(abcd[m], _mm_add_epi32(e[m], w[m][0]), 0))
    // Four rounds of each message with round function F on its words n, and the next
    // message words of each message, rotated as in CompressShaNi.
#define SONDMARK_ROUNDS(F, n) SONDMARK_EACH(FourRounds<F>(abcd[m], previous[m], w[m][n]))
#define SONDMARK_NEXT(n0, n1, n2, n3) \
  SONDMARK_EACH(w[m][n0] = NextMessage(w[m][n0], w[m][n1], w[m][n2], w[m][n3]))
    SONDMARK_ROUNDS_4_TO_79
#undef SONDMARK_ROUNDS
#undef SONDMARK_NEXT
    SONDMARK_EACH(EndBlock(abcd[m], e[m], previous[m], abcdSaved[m], eSaved[m]); blocks[m] += 64)
  }
  SONDMARK_EACH(StoreState(states[m], abcd[m], e[m]))
}
#undef SONDMARK_EACH

void CompressShaNiPair(std::uint32_t* stateA, const std::uint8_t* blocksA, std::uint32_t* stateB,
                       const std::uint8_t* blocksB, std::size_t blockCount) {
  std::uint32_t* const states[2] = {stateA, stateB};
  const std::uint8_t* blocks[2] = {blocksA, blocksB};
  CompressSideBySide<2>(states, blocks, blockCount);
}

void CompressShaNiTriple(std::uint32_t* stateA, const std::uint8_t* blocksA, std::uint32_t* stateB,
                         const std::uint8_t* blocksB, std::uint32_t* stateC,
                         const std::uint8_t* blocksC, std::size_t blockCount) {
  std::uint32_t* const states[3] = {stateA, stateB, stateC};
  const std::uint8_t* blocks[3] = {blocksA, blocksB, blocksC};
  CompressSideBySide<3>(states, blocks, blockCount);
}

}  // namespace sondmark::sha1_internal

#else  // not x86: CpuHasShaNi() is false, so this is never called.

namespace sondmark::sha1_internal {
void CompressShaNi(std::uint32_t* state, const std::uint8_t* blocks, std::size_t blockCount,
                   std::uint32_t* work) {
  CompressPortable(state, blocks, blockCount, work);
}
void CompressShaNiPair(std::uint32_t* stateA, const std::uint8_t* blocksA, std::uint32_t* stateB,
                       const std::uint8_t* blocksB, std::size_t blockCount) {
  std::uint32_t work[16];
  CompressPortable(stateA, blocksA, blockCount, work);
  CompressPortable(stateB, blocksB, blockCount, work);
}
void CompressShaNiTriple(std::uint32_t* stateA, const std::uint8_t* blocksA, std::uint32_t* stateB,
                         const std::uint8_t* blocksB, std::uint32_t* stateC,
                         const std::uint8_t* blocksC, std::size_t blockCount) {
  std::uint32_t work[16];
  CompressPortable(stateA, blocksA, blockCount, work);
  CompressPortable(stateB, blocksB, blockCount, work);
  CompressPortable(stateC, blocksC, blockCount, work);
}
}  // namespace sondmark::sha1_internal

#endif
