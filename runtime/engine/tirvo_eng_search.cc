// The search for the next stop byte (see the header).
#include "runtime/engine/tirvo_eng_search.h"

#include "runtime/engine/tirvo_eng_prefilter.h"
#include "runtime/ground/tirvo_eng_settings.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#define TIRVO_SEARCH_X86 1
#include <immintrin.h>
#endif

namespace {

// The 256-bit bitmap is four 64-bit words: the top two bits of the byte choose the word and the
// low six choose the bit, so 0x41 (65) tests bit 1 of word 1.
bool stops(const tirvo_accel_set *set, uint8_t b) {
    return (set->bits[b >> 6] >> (b & 63)) & 1;
}

// Returns end when no byte of [p, end) is in the set, and also when p equals end.
const uint8_t *search_scalar(const tirvo_accel_set *set, const uint8_t *p, const uint8_t *end) {
    while (p != end && !stops(set, *p))
        ++p;
    return p;
}

#ifdef TIRVO_SEARCH_X86

// ---- sse2: 16 bytes, a compare per stop byte ----

const uint8_t *search_sse2(const tirvo_accel_set *set, const uint8_t *p, const uint8_t *end) {
    const int n = set->n;
    // The exit array below has room for only TIRVO_ACCEL_MAX_EXITS bytes, and fewer than 16 bytes
    // cannot fill a vector, so both cases go byte by byte.
    if (n > TIRVO_ACCEL_MAX_EXITS || end - p < 16)
        return search_scalar(set, p, end);
    // Only the first n entries are filled, each with one stop byte in all 16 lanes.
    __m128i exits[TIRVO_ACCEL_MAX_EXITS];
    for (int i = 0; i < n; ++i)
        exits[i] = _mm_set1_epi8(static_cast<char>(set->bytes[i]));
    // Gives one bit per byte of the 16 at q, set where the byte equals any stop byte.
    const auto stop_lanes = [&exits, n](const uint8_t *q) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
        __m128i hit = _mm_setzero_si128();
        for (int i = 0; i < n; ++i)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, exits[i]));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    // __builtin_ctz of a nonzero mask gives the lowest lane, so the earliest stop in the vector
    // wins.
    for (; end - p >= 16; p += 16)
        if (const unsigned m = stop_lanes(p))
            return p + __builtin_ctz(m);
    // The stretch was a multiple of 16 bytes, and all of it has been searched.
    if (p == end)
        return end;
    // The last 16 bytes; those before p were searched already.
    const uint8_t *q = end - 16;
    // With 40 bytes, the loop searches bytes 0 to 31, leaving p at 32 and q at 24. Lanes 0 to 7
    // hold bytes already found clear, so any hit is at byte 32 or later.
    const unsigned m = stop_lanes(q);
    return m ? q + __builtin_ctz(m) : end;
}

// ---- avx2: 32 bytes (and 16 for short stretches), nibble tables ----

#define TIRVO_AVX2 __attribute__((target("avx2")))

// The tables of a set for 16-byte lanes.
struct lanes16 {
    // lo and hi are the nibble tables, sel picks a bit per high nibble, low4 is the 0x0F mask, top
    // is the 0x80 bit and byte is the single stop byte.
    __m128i lo, hi, sel, low4, top, byte;
};

// The tables of a set for 32-byte vectors.
struct lanes32 {
    __m256i lo, hi, sel, low4, top, byte;
};

// Per high nibble h, the bit that picks h's bytes in a bitmap-form table.
alignas(16) constexpr uint8_t BIT_OF_HIGH[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                 1, 2, 4, 8, 16, 32, 64, 128};

// Builds every field whatever the form; byte reads bytes[0] even for sets held as tables, and each
// form uses only its own fields.
TIRVO_AVX2 lanes16 tables16(const tirvo_accel_set *set) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(set->lo)),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(set->hi)),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(BIT_OF_HIGH)),
            _mm_set1_epi8(0x0F),
            _mm_set1_epi8(static_cast<char>(0x80)),
            _mm_set1_epi8(static_cast<char>(set->bytes[0]))};
}

// A 256-bit byte shuffle looks up only within each 128-bit half, so every 16-byte table is copied
// into both halves.
TIRVO_AVX2 lanes32 tables32(const tirvo_accel_set *set) {
    const lanes16 t = tables16(set);
    return {_mm256_broadcastsi128_si256(t.lo),  _mm256_broadcastsi128_si256(t.hi),
            _mm256_broadcastsi128_si256(t.sel), _mm256_broadcastsi128_si256(t.low4),
            _mm256_broadcastsi128_si256(t.top), _mm256_broadcastsi128_si256(t.byte)};
}

// The stop lanes of the 16 bytes at q, one bit each, in form F.
template <int F>
TIRVO_AVX2 unsigned stop_lanes16(const lanes16 &t, const uint8_t *q) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
    if (F == tirvo_accel_form_byte)
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, t.byte)));
    // The shift works on 16-bit lanes and carries the next byte's low nibble into this byte's top;
    // the mask keeps only the high nibble.
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), t.low4);
    __m128i v;
    // A byte stops when its low-nibble entry and its high-nibble entry share a bucket bit, so
    // their AND is nonzero.
    if (F == tirvo_accel_form_nibbles) {
        v = _mm_and_si128(_mm_shuffle_epi8(t.lo, _mm_and_si128(x, t.low4)),
                          _mm_shuffle_epi8(t.hi, high));
    } else {
        // A shuffle gives 0 for an index with its top bit set: each half's
        // table answers only for its own bytes.
        v = _mm_or_si128(_mm_shuffle_epi8(t.lo, x),
                         _mm_shuffle_epi8(t.hi, _mm_xor_si128(x, t.top)));
        // In the bitmap form, a half's entry for the low nibble holds one bit per high nibble, and
        // sel keeps this byte's bit. For 0xA3 the top bit is set, the XOR gives 0x23, hi[3] is
        // read, and sel[10] = 4 keeps its bit 2.
        v = _mm_and_si128(v, _mm_shuffle_epi8(t.sel, high));
    }
    // The compare marks the zero lanes, which are not stops. Inverting marks the stops, and the
    // AND clears the bits above lane 15 that the inversion sets.
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) &
           0xFFFFu;
}

template <int F>
TIRVO_AVX2 uint32_t stop_lanes32(const lanes32 &t, const uint8_t *q) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
    if (F == tirvo_accel_form_byte)
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, t.byte)));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), t.low4);
    __m256i v;
    if (F == tirvo_accel_form_nibbles) {
        v = _mm256_and_si256(_mm256_shuffle_epi8(t.lo, _mm256_and_si256(x, t.low4)),
                             _mm256_shuffle_epi8(t.hi, high));
    } else {
        v = _mm256_or_si256(_mm256_shuffle_epi8(t.lo, x),
                            _mm256_shuffle_epi8(t.hi, _mm256_xor_si256(x, t.top)));
        v = _mm256_and_si256(v, _mm256_shuffle_epi8(t.sel, high));
    }
    // The movemask fills all 32 bits, so the inverted result needs no mask here.
    return ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

// Stretches shorter than 32 bytes: 16 at a time, then the last 16 again or,
// under 16, byte by byte.
template <int F>
TIRVO_AVX2 const uint8_t *search16(const tirvo_accel_set *set, const uint8_t *p,
                                   const uint8_t *end) {
    // Under 16 bytes, no whole vector fits inside [p, end).
    if (end - p < 16)
        return search_scalar(set, p, end);
    const lanes16 t = tables16(set);
    for (; end - p >= 16; p += 16)
        if (const unsigned m = stop_lanes16<F>(t, p))
            return p + __builtin_ctz(m);
    if (p == end)
        return end;
    const uint8_t *q = end - 16;
    const unsigned m = stop_lanes16<F>(t, q);
    return m ? q + __builtin_ctz(m) : end;
}

template <int F>
TIRVO_AVX2 const uint8_t *search32(const tirvo_accel_set *set, const uint8_t *p,
                                   const uint8_t *end) {
    // A stretch of 16 to 31 bytes still takes 16-byte vectors; a shorter one goes byte by byte.
    if (end - p < 32)
        return search16<F>(set, p, end);
    const lanes32 t = tables32(set);
    for (; end - p >= 32; p += 32)
        if (const uint32_t m = stop_lanes32<F>(t, p))
            return p + __builtin_ctz(m);
    if (p == end)
        return end;
    // The stretch held at least 32 bytes, so q stays inside it; its lanes before p are already
    // known clear.
    const uint8_t *q = end - 32;
    const uint32_t m = stop_lanes32<F>(t, q);
    return m ? q + __builtin_ctz(m) : end;
}

TIRVO_AVX2 const uint8_t *search_avx2(const tirvo_accel_set *set, const uint8_t *p,
                                      const uint8_t *end) {
    // The default case takes the bitmap form and any other form value.
    switch (set->form) {
    case tirvo_accel_form_byte:
        return search32<tirvo_accel_form_byte>(set, p, end);
    case tirvo_accel_form_nibbles:
        return search32<tirvo_accel_form_nibbles>(set, p, end);
    default:
        return search32<tirvo_accel_form_bitmap>(set, p, end);
    }
}

// ---- avx512: 64 bytes, nibble tables, the last partial vector masked ----

#define TIRVO_AVX512 __attribute__((target("avx512bw")))

struct lanes64 {
    __m512i lo, hi, sel, low4, top, byte;
};

// A 16-byte table in every lane. (The unmasked broadcast starts from an
// undefined vector, which GCC 12 takes for an uninitialised read.)
TIRVO_AVX512 __m512i lanes_of(const uint8_t *table) {
    // An all-ones mask copies the table into each of the four 128-bit lanes, which the per-lane
    // 512-bit shuffle needs.
    return _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(0xFFFF),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(table)));
}

TIRVO_AVX512 lanes64 tables64(const tirvo_accel_set *set) {
    return {lanes_of(set->lo),
            lanes_of(set->hi),
            lanes_of(BIT_OF_HIGH),
            _mm512_set1_epi8(0x0F),
            _mm512_set1_epi8(static_cast<char>(0x80)),
            _mm512_set1_epi8(static_cast<char>(set->bytes[0]))};
}

// test_epi8_mask sets a bit wherever the AND of two bytes is nonzero, so it yields the stop mask
// directly, with no compare and no inversion.
template <int F>
TIRVO_AVX512 uint64_t stop_lanes64(const lanes64 &t, __m512i x) {
    if (F == tirvo_accel_form_byte)
        return _mm512_cmpeq_epi8_mask(x, t.byte);
    const __m512i high = _mm512_and_si512(_mm512_srli_epi16(x, 4), t.low4);
    if (F == tirvo_accel_form_nibbles)
        return _mm512_test_epi8_mask(_mm512_shuffle_epi8(t.lo, _mm512_and_si512(x, t.low4)),
                                     _mm512_shuffle_epi8(t.hi, high));
    const __m512i v = _mm512_or_si512(_mm512_shuffle_epi8(t.lo, x),
                                      _mm512_shuffle_epi8(t.hi, _mm512_xor_si512(x, t.top)));
    return _mm512_test_epi8_mask(v, _mm512_shuffle_epi8(t.sel, high));
}

template <int F>
TIRVO_AVX512 const uint8_t *search64(const tirvo_accel_set *set, const uint8_t *p,
                                     const uint8_t *end) {
    // There is no short-stretch case: the masked tail below handles any length, including under 64
    // bytes.
    const lanes64 t = tables64(set);
    for (; end - p >= 64; p += 64)
        if (const uint64_t m =
                stop_lanes64<F>(t, _mm512_loadu_si512(reinterpret_cast<const void *>(p))))
            return p + __builtin_ctzll(m);
    if (p == end)
        return end;
    // The masked load reads only the bytes before end; the lanes beyond
    // are 0 and dropped from the result.
    const uint64_t in = (uint64_t{1} << (end - p)) - 1;
    // The zero lanes are classified like byte 0, which may be in the set, so only the AND with in
    // keeps them out.
    const uint64_t m = stop_lanes64<F>(t, _mm512_maskz_loadu_epi8(in, p)) & in;
    return m ? p + __builtin_ctzll(m) : end;
}

TIRVO_AVX512 const uint8_t *search_avx512(const tirvo_accel_set *set, const uint8_t *p,
                                          const uint8_t *end) {
    switch (set->form) {
    case tirvo_accel_form_byte:
        return search64<tirvo_accel_form_byte>(set, p, end);
    case tirvo_accel_form_nibbles:
        return search64<tirvo_accel_form_nibbles>(set, p, end);
    default:
        return search64<tirvo_accel_form_bitmap>(set, p, end);
    }
}

#endif

// On processors other than x86, only scalar holds; auto and unknown values give false.
bool processor_has(tirvo_eng_simd simd) {
    switch (simd) {
    case tirvo_eng_simd_scalar:
        return true;
#ifdef TIRVO_SEARCH_X86
    case tirvo_eng_simd_sse2:
        // __builtin_cpu_supports reads the processor data that __builtin_cpu_init fills in, so
        // each check calls it first.
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse2");
    case tirvo_eng_simd_avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    case tirvo_eng_simd_avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512bw");
#endif
    default:
        return false;
    }
}

// Declared ahead so that tirvo_eng_search_in_force can start with it, while its body stores into
// that atomic.
const uint8_t *search_first(const tirvo_accel_set *set, const uint8_t *p, const uint8_t *end);

// The path forced last, auto until one is.
std::atomic<tirvo_eng_simd> forced{tirvo_eng_simd_auto};

} // namespace

// The first search of 16 bytes or more picks the path, unless tirvo_eng_set_simd has run before
// it.
std::atomic<tirvo_eng_search_fn> tirvo_eng_search_in_force{search_first};

namespace {

// Chooses the widest path at the first search and then searches with it.
const uint8_t *search_first(const tirvo_accel_set *set, const uint8_t *p, const uint8_t *end) {
    // tirvo_eng_simd_best always names a path the processor has, so the stored pointer is never
    // null. The call then goes through tirvo_eng_search, which loads the new pointer.
    tirvo_eng_search_in_force.store(tirvo_eng_search_of(tirvo_eng_simd_best()),
                                    std::memory_order_relaxed);
    return tirvo_eng_search(set, p, end);
}

} // namespace

const char *tirvo_eng_simd_name(tirvo_eng_simd simd) {
    static const char *const names[] = {"auto", "scalar", "sse2", "avx2", "avx512"};
    // The enum is unsigned, so this single bound keeps the index inside the five names.
    return simd <= tirvo_eng_simd_avx512 ? names[simd] : "unknown";
}

tirvo_eng_simd tirvo_eng_simd_best() {
    // Tries the paths from widest down to sse2; scalar needs no check.
    for (auto s = tirvo_eng_simd_avx512; s > tirvo_eng_simd_scalar;
         s = static_cast<tirvo_eng_simd>(s - 1))
        if (processor_has(s))
            return s;
    return tirvo_eng_simd_scalar;
}

tirvo_eng_simd tirvo_eng_set_simd(tirvo_eng_simd simd) {
    tirvo_eng_simd in_force = simd;
    // Auto and a missing path both resolve to the best path, but only a named path that is missing
    // prints the warning.
    if (simd == tirvo_eng_simd_auto || !processor_has(simd)) {
        in_force = tirvo_eng_simd_best();
        if (simd != tirvo_eng_simd_auto)
            tirvo_eng_say(tirvo_eng_settings.warning_stream,
                          "tirvo: this processor has no %s search, using %s\n",
                          tirvo_eng_simd_name(simd), tirvo_eng_simd_name(in_force));
    }
    // After this, forced never holds auto, so tirvo_eng_simd_in_force returns this path instead of
    // asking the processor.
    forced.store(in_force, std::memory_order_relaxed);
    tirvo_eng_search_in_force.store(tirvo_eng_search_of(in_force), std::memory_order_relaxed);
    // The prefilter gets the same resolved path, never auto.
    tirvo_eng_prefilter_follow(in_force);
    return in_force;
}

tirvo_eng_simd tirvo_eng_simd_in_force() {
    const tirvo_eng_simd simd = forced.load(std::memory_order_relaxed);
    // Until a path is forced, each call asks the processor again.
    return simd == tirvo_eng_simd_auto ? tirvo_eng_simd_best() : simd;
}

tirvo_eng_search_fn tirvo_eng_search_of(tirvo_eng_simd simd) {
    // Null for auto and for any path the processor cannot run, so callers must check the result.
    if (simd == tirvo_eng_simd_auto || !processor_has(simd))
        return nullptr;
    switch (simd) {
#ifdef TIRVO_SEARCH_X86
    case tirvo_eng_simd_sse2:
        return search_sse2;
    case tirvo_eng_simd_avx2:
        return search_avx2;
    case tirvo_eng_simd_avx512:
        return search_avx512;
#endif
    default:
        // Only scalar reaches here, since every other value that passes the check above has its
        // own case.
        return search_scalar;
    }
}
