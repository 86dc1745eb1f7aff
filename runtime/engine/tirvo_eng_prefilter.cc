// The window filter of the prefiltered walk (see the header).
#include "runtime/engine/tirvo_eng_prefilter.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define TIRVO_PREFILTER_X86 1
#include <immintrin.h>
#endif

tirvo_eng_prefilter_use tirvo_eng_prefilter_setting = tirvo_eng_prefilter_auto;

void tirvo_eng_set_prefilter(tirvo_eng_prefilter_use use) {
    tirvo_eng_prefilter_setting = use;
}

namespace {

// The 4 bytes at p as the loader numbers windows: the first in the low byte.
uint32_t word_at(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap32(w);
    return w;
}

const uint8_t *filter_scalar(const tirvo_prefilter *pf, const uint8_t *p, const uint8_t *end) {
    if (end - p < 4)
        return p;
    const uint8_t *const last = end - 3;
    for (; p != last; ++p)
        if (tirvo_prefilter_maybe(pf, word_at(p)))
            return p;
    return last;
}

#ifdef TIRVO_PREFILTER_X86

// The first position of `lanes` (bit i: position p + i, whose first hash
// is set) that the second hash lets pass; null when none does.
const uint8_t *second_pass(const tirvo_prefilter *pf, const uint8_t *p, uint32_t lanes) {
    for (; lanes; lanes &= lanes - 1) {
        const uint8_t *q = p + __builtin_ctz(lanes);
        if (tirvo_prefilter_second(pf, word_at(q)))
            return q;
    }
    return nullptr;
}

// Per 16-byte lane: the bytes of the 4-byte windows at offsets 0 to 3.
#define TIRVO_WINDOWS_0_3 0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6

// ---- avx2: 8 positions a vector ----

#define TIRVO_AVX2 __attribute__((target("avx2")))

// What the avx2 filter keeps in registers.
struct avx2_tables {
    __m256i spread, mask, mul, low5;
    __m128i shift;
    const int *bits;
};

TIRVO_AVX2 avx2_tables avx2_tables_of(const tirvo_prefilter *pf) {
    // The upper lane holds the same 16 bytes; its windows start at 4 to 7.
    return {_mm256_setr_epi8(TIRVO_WINDOWS_0_3, 4, 5, 6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10),
            _mm256_set1_epi32(static_cast<int>(pf->mask)),
            _mm256_set1_epi32(static_cast<int>(TIRVO_PREFILTER_HASH)),
            _mm256_set1_epi32(31),
            _mm_cvtsi32_si128(pf->shift),
            reinterpret_cast<const int *>(pf->bits)};
}

// The first hashes of the 8 positions from q.
TIRVO_AVX2 __m256i avx2_hashes(const avx2_tables &t, const uint8_t *q) {
    const __m256i x =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q)));
    const __m256i w = _mm256_and_si256(_mm256_shuffle_epi8(x, t.spread), t.mask);
    return _mm256_srl_epi32(_mm256_mullo_epi32(w, t.mul), t.shift);
}

TIRVO_AVX2 __m256i avx2_gather(const avx2_tables &t, __m256i h) {
    return _mm256_i32gather_epi32(t.bits, _mm256_srli_epi32(h, 5), 4);
}

// The lanes whose bit h & 31 is set in the gathered word g, one bit each.
TIRVO_AVX2 uint32_t avx2_lanes(const avx2_tables &t, __m256i h, __m256i g) {
    const __m256i top = _mm256_sllv_epi32(g, _mm256_sub_epi32(t.low5, _mm256_and_si256(h, t.low5)));
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(top)));
}

TIRVO_AVX2 const uint8_t *filter_avx2(const tirvo_prefilter *pf, const uint8_t *p,
                                      const uint8_t *end) {
    const avx2_tables t = avx2_tables_of(pf);
    // Two vectors a round, so that two gathers are under way at once.
    for (; end - p >= 24; p += 16) {
        const __m256i h0 = avx2_hashes(t, p), h1 = avx2_hashes(t, p + 8);
        const __m256i g0 = avx2_gather(t, h0), g1 = avx2_gather(t, h1);
        if (const uint32_t m = avx2_lanes(t, h0, g0) | avx2_lanes(t, h1, g1) << 8)
            if (const uint8_t *q = second_pass(pf, p, m))
                return q;
    }
    for (; end - p >= 16; p += 8) {
        const __m256i h = avx2_hashes(t, p);
        if (const uint32_t m = avx2_lanes(t, h, avx2_gather(t, h)))
            if (const uint8_t *q = second_pass(pf, p, m))
                return q;
    }
    return filter_scalar(pf, p, end);
}

// ---- avx512: 16 positions a vector ----

__attribute__((target("avx512bw"))) const uint8_t *
filter_avx512(const tirvo_prefilter *pf, const uint8_t *p, const uint8_t *end) {
    const __m512i spread = _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(0xFFFF),
                                                        _mm_setr_epi8(TIRVO_WINDOWS_0_3));
    const __m512i mask = _mm512_set1_epi32(static_cast<int>(pf->mask));
    const __m512i mul = _mm512_set1_epi32(static_cast<int>(TIRVO_PREFILTER_HASH));
    const __m512i low5 = _mm512_set1_epi32(31);
    const __m128i shift = _mm_cvtsi32_si128(pf->shift);
    const auto *bits = static_cast<const void *>(pf->bits);
    const auto all = static_cast<__mmask16>(0xFFFF);
    // Lane L holds the 16 bytes from 4 L: its windows start at 4 L to 4 L + 3.
    for (; end - p >= 28; p += 16) {
        const auto *q = reinterpret_cast<const __m128i *>(p);
        __m512i x = _mm512_zextsi128_si512(_mm_loadu_si128(q));
        x = _mm512_inserti32x4(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4)), 1);
        x = _mm512_inserti32x4(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), 2);
        x = _mm512_inserti32x4(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12)), 3);
        // The masked forms throughout: GCC 12 takes the unmasked ones'
        // undefined pass-through vector for an uninitialised read.
        const __m512i w = _mm512_and_si512(_mm512_shuffle_epi8(x, spread), mask);
        const __m512i h = _mm512_maskz_srl_epi32(all, _mm512_mullo_epi32(w, mul), shift);
        const __m512i g = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), all,
                                                      _mm512_maskz_srli_epi32(all, h, 5), bits, 4);
        const __m512i top =
            _mm512_maskz_sllv_epi32(all, g, _mm512_sub_epi32(low5, _mm512_and_si512(h, low5)));
        if (const __mmask16 m = _mm512_cmplt_epi32_mask(top, _mm512_setzero_si512()))
            if (const uint8_t *q = second_pass(pf, p, m))
                return q;
    }
    return filter_scalar(pf, p, end);
}

#endif

const uint8_t *filter_first(const tirvo_prefilter *pf, const uint8_t *p, const uint8_t *end);

} // namespace

std::atomic<tirvo_eng_prefilter_fn> tirvo_eng_prefilter_in_force{filter_first};

namespace {

// Follows the search path in force at the first filter, then filters.
const uint8_t *filter_first(const tirvo_prefilter *pf, const uint8_t *p, const uint8_t *end) {
    tirvo_eng_prefilter_follow(tirvo_eng_simd_in_force());
    return tirvo_eng_prefilter_in_force.load(std::memory_order_relaxed)(pf, p, end);
}

} // namespace

tirvo_eng_prefilter_fn tirvo_eng_prefilter_of(tirvo_eng_simd simd) {
    if (!tirvo_eng_search_of(simd))
        return nullptr;
    switch (simd) {
#ifdef TIRVO_PREFILTER_X86
    case tirvo_eng_simd_avx2:
        return filter_avx2;
    case tirvo_eng_simd_avx512:
        return filter_avx512;
#endif
    default:
        return filter_scalar;
    }
}

void tirvo_eng_prefilter_follow(tirvo_eng_simd simd) {
    const tirvo_eng_prefilter_fn f = tirvo_eng_prefilter_of(simd);
    tirvo_eng_prefilter_in_force.store(f ? f : filter_scalar, std::memory_order_relaxed);
}
