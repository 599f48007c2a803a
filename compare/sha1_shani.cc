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

// Rounds 4 to 79 of the kernels that take several messages at once, as each kernel
// defines SONDMARK_ROUNDS(F, n) (four rounds with round function F on the words n of
// every message) and SONDMARK_NEXT(n0, n1, n2, n3) (the next words n0 of every message
// from n0 to n3, as NextMessage makes them), expanded where the kernel uses it.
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

// The rounds of two messages at once. Each SHA instruction of one message waits for the
// one before it; the other message's instruction fills that wait, so the pair takes
// little more time than one message alone.
void CompressShaNiPair(std::uint32_t* stateA, const std::uint8_t* blocksA, std::uint32_t* stateB,
                       const std::uint8_t* blocksB, std::size_t blockCount) {
  __m128i abcdA, eA, abcdB, eB;
  LoadState(stateA, abcdA, eA);
  LoadState(stateB, abcdB, eB);
  for (; blockCount > 0; --blockCount, blocksA += 64, blocksB += 64) {
    const __m128i abcdSavedA = abcdA, eSavedA = eA, abcdSavedB = abcdB, eSavedB = eB;
    __m128i a0, a1, a2, a3, b0, b1, b2, b3;
    LoadWords(blocksA, a0, a1, a2, a3);
    LoadWords(blocksB, b0, b1, b2, b3);
    // Rounds 0-3 take E straight from the chaining value.
    __m128i previousA = abcdA, previousB = abcdB;
    abcdA = _mm_sha1rnds4_epu32(abcdA, _mm_add_epi32(eA, a0), 0);
    abcdB = _mm_sha1rnds4_epu32(abcdB, _mm_add_epi32(eB, b0), 0);
    // Four rounds of each message with round function F on its words n.
#define SONDMARK_ROUNDS(F, n)            \
  FourRounds<F>(abcdA, previousA, a##n); \
  FourRounds<F>(abcdB, previousB, b##n);
    // The next message words of each message, rotated as in CompressShaNi.
#define SONDMARK_NEXT(n0, n1, n2, n3)              \
  a##n0 = NextMessage(a##n0, a##n1, a##n2, a##n3); \
  b##n0 = NextMessage(b##n0, b##n1, b##n2, b##n3);
    SONDMARK_ROUNDS_4_TO_79
#undef SONDMARK_ROUNDS
#undef SONDMARK_NEXT
    EndBlock(abcdA, eA, previousA, abcdSavedA, eSavedA);
    EndBlock(abcdB, eB, previousB, abcdSavedB, eSavedB);
  }
  StoreState(stateA, abcdA, eA);
  StoreState(stateB, abcdB, eB);
}

// The same for three messages: the third fills what waiting the second leaves, so three
// messages take about 1.4 times the time of one.
void CompressShaNiTriple(std::uint32_t* stateA, const std::uint8_t* blocksA, std::uint32_t* stateB,
                         const std::uint8_t* blocksB, std::uint32_t* stateC,
                         const std::uint8_t* blocksC, std::size_t blockCount) {
  __m128i abcdA, eA, abcdB, eB, abcdC, eC;
  LoadState(stateA, abcdA, eA);
  LoadState(stateB, abcdB, eB);
  LoadState(stateC, abcdC, eC);
  for (; blockCount > 0; --blockCount, blocksA += 64, blocksB += 64, blocksC += 64) {
    const __m128i abcdSavedA = abcdA, eSavedA = eA, abcdSavedB = abcdB, eSavedB = eB;
    const __m128i abcdSavedC = abcdC, eSavedC = eC;
    __m128i a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3;
    LoadWords(blocksA, a0, a1, a2, a3);
    LoadWords(blocksB, b0, b1, b2, b3);
    LoadWords(blocksC, c0, c1, c2, c3);
    __m128i previousA = abcdA, previousB = abcdB, previousC = abcdC;
    abcdA = _mm_sha1rnds4_epu32(abcdA, _mm_add_epi32(eA, a0), 0);
    abcdB = _mm_sha1rnds4_epu32(abcdB, _mm_add_epi32(eB, b0), 0);
    abcdC = _mm_sha1rnds4_epu32(abcdC, _mm_add_epi32(eC, c0), 0);
#define SONDMARK_ROUNDS(F, n)            \
  FourRounds<F>(abcdA, previousA, a##n); \
  FourRounds<F>(abcdB, previousB, b##n); \
  FourRounds<F>(abcdC, previousC, c##n);
#define SONDMARK_NEXT(n0, n1, n2, n3)              \
  a##n0 = NextMessage(a##n0, a##n1, a##n2, a##n3); \
  b##n0 = NextMessage(b##n0, b##n1, b##n2, b##n3); \
  c##n0 = NextMessage(c##n0, c##n1, c##n2, c##n3);
    SONDMARK_ROUNDS_4_TO_79
#undef SONDMARK_ROUNDS
#undef SONDMARK_NEXT
    EndBlock(abcdA, eA, previousA, abcdSavedA, eSavedA);
    EndBlock(abcdB, eB, previousB, abcdSavedB, eSavedB);
    EndBlock(abcdC, eC, previousC, abcdSavedC, eSavedC);
  }
  StoreState(stateA, abcdA, eA);
  StoreState(stateB, abcdB, eB);
  StoreState(stateC, abcdC, eC);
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
